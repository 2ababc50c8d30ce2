// The caller's clock: minutes left, events, the time check.
#include "kit/host/host.h"

int ck_mins_left_system() { return 0; }
void ck_check_time_left() {}
int ck_event_minutes() { return 0; }
int ck_mins_before_event() { return 0; }
int ck_check_event() { return 0; }
void ck_wait(int seconds) { (void)seconds; }
int minutes_of(const char *hhmm) { (void)hhmm; return 0; }
int minutes_since_open() { return 0; }
void clock_texts_refresh() {}
void clock_texts_open() {}
void event_setup() {}
void pcb12_minutes_left() {}
void event_warning() {}
void timekeep_now(struct tm *out) { (void)out; }
void timekeep_set_test_clock(const struct tm *t) { (void)t; }
void timekeep_reset() {}
