// The caller's clock: clock texts, minutes since the door opened, the event adjustment and the
// time check that ends a call when the minutes run out.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "kit/host/host.h"
#include "platform/clock.h"
#include "platform/pump.h"

constexpr int kMinutesPerDay = 1440;
constexpr int kClockTextLen = 16; // room for a clock text before it is cut to its field

static int test_clock_set;          // 1: the clock is pinned by a test
static struct tm test_clock;        // the pinned time
static int64_t opened_stamp;        // the wall clock's fields when the door opened, as seconds

// The time of day the kit goes by: the system's local clock, or the pinned one of a test.
void timekeep_now(struct tm *out)
{
    if (test_clock_set)
        *out = test_clock;
    else
        clock_local_now(out);
}

// Pins the kit's clock to t (tests); nullptr lets it follow the system clock again.
void timekeep_set_test_clock(const struct tm *t)
{
    if (t == nullptr) {
        test_clock_set = 0;
        return;
    }
    test_clock = *t;
    test_clock_set = 1;
}

// HH:MM:SS of t into out (9 bytes).
static void format_time(char *out, size_t n, const struct tm *t)
{
    char text[kClockTextLen];
    snprintf(text, sizeof text, "%02d:%02d:%02d", t->tm_hour % 100, t->tm_min % 100,
             t->tm_sec % 100);
    bounded_copy(out, n, text, 8);
}

// The wall clock's date and time fields as one count of seconds, taken as they read (no time
// zone, no summer time), so that a later reading of a clock that only went forward is larger.
static int64_t stamp_of(const struct tm *t)
{
    struct tm copy = *t;
    return static_cast<int64_t>(timegm(&copy));
}

// ck_system_time_HHMMSS from the clock; the clock's stamp, when asked for.
static void refresh_texts(int64_t *stamp)
{
    struct tm now;
    timekeep_now(&now);
    format_time(ck_system_time_HHMMSS, sizeof ck_system_time_HHMMSS, &now);
    if (stamp)
        *stamp = stamp_of(&now);
}

// ck_system_time_HHMMSS from the clock.
void clock_texts_refresh()
{
    refresh_texts(nullptr);
}

// Opening: the date as MM/DD/YY, the time, and the moment the door opened.
void clock_texts_open()
{
    struct tm now;
    timekeep_now(&now);
    int year = now.tm_year < 100 ? now.tm_year : now.tm_year - 100;
    char date[kClockTextLen];
    snprintf(date, sizeof date, "%02d/%02d/%02d", (now.tm_mon + 1) % 100, now.tm_mday % 100,
             ((year % 100) + 100) % 100);
    bounded_copy(ck_todays_date_MMDDYY, sizeof ck_todays_date_MMDDYY, date, 8);
    format_time(ck_system_time_HHMMSS, sizeof ck_system_time_HHMMSS, &now);
    bounded_copy(time_opened, sizeof time_opened, ck_system_time_HHMMSS, 8);
    opened_stamp = stamp_of(&now);
}

// Minutes after midnight of an HH:MM text: the first two characters and the two after the
// separator. A text too short for the minutes reads them as 0.
int minutes_of(const char *hhmm)
{
    int hours = text_to_int(hhmm, 2);
    int minutes = 0;
    if (hhmm[0] != 0 && hhmm[1] != 0 && hhmm[2] != 0)
        minutes = text_to_int(hhmm + 3, 2);
    return hours * 60 + minutes;
}

// A difference of clock minutes, wrapped once over midnight.
static int wrap_minutes(int diff)
{
    return diff < 0 ? diff + kMinutesPerDay : diff;
}

// Clock minutes since the door opened (refreshing the clock text). A clock set back behind the
// opening moment counts no minutes, rather than a day less the step (the wrap over midnight
// would take it for one) that would end the call at once; it never gives any back either.
int minutes_since_open()
{
    int64_t now;
    refresh_texts(&now);
    if (now < opened_stamp)
        return 0;
    return wrap_minutes(minutes_of(ck_system_time_HHMMSS) - minutes_of(time_opened));
}

// Minutes the caller has left on the system clock, credit not counted.
int ck_mins_left_system()
{
    return ck_min_left - minutes_since_open();
}

// The time check of every input poll: keep PCBOARD.SYS's minutes left current and drop the
// caller at the first poll after the minutes (with this run's credit) have gone below 0.
void ck_check_time_left()
{
    int left = ck_mins_left_system();
    if (!(dropfile_is_text & 1) && ck_PCB12 != 1 && pcboard_is_open())
        put_pcb_word(left, 109);
    if (ck_time_credit + left < 0) {
        ck_DUMP_USER = 1;
        ck_option = 4;
    }
}

// The event time as minutes after midnight.
int ck_event_minutes()
{
    return minutes_of(ck_event_time);
}

// Minutes from the clock text as last refreshed to the event.
int ck_mins_before_event()
{
    return wrap_minutes(ck_event_minutes() - minutes_of(ck_system_time_HHMMSS));
}

// Minutes by which the caller's time would run past the event (0 when it does not).
int ck_check_event()
{
    int before = ck_mins_before_event();
    return ck_min_left > before ? ck_min_left - before : 0;
}

// Tells the caller the time was cut for the event.
void event_warning()
{
    ck_newline();
    ck_color(12);
    ck_s_putstd(ck_gen_msgs[1]);
}

// Opening: cut the minutes for an event that may not slide (current PCBOARD.SYS only), and
// put the drop file's credit aside so this run's credit starts from 0.
void event_setup()
{
    if (ck_event_active == 1 && ck_event_slide != 1 && ck_PCB12 != 1 &&
        !(dropfile_is_text & 1)) {
        int x = ck_check_event();
        if (x != 0) {
            ck_min_left = static_cast<int16_t>(ck_min_left - x);
            event_warning();
        }
    }
    ck_time_credit_old = ck_time_credit;
    ck_time_credit = 0;
}

// Older PCBOARD.SYS layout: minutes left from the time allowed less the time since logon.
void pcb12_minutes_left()
{
    clock_texts_refresh();
    int used = wrap_minutes(minutes_of(ck_system_time_HHMMSS) - minutes_of(ck_time_logged));
    ck_min_left = static_cast<int16_t>(ck_time_limit - used);
}

// Monotonic milliseconds, for measuring a wait.
static int64_t monotonic_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Pauses for seconds * 1000 milliseconds (a 16-bit product), letting the pump run the
// handlers meanwhile.
void ck_wait(int seconds)
{
    uint16_t ms = static_cast<uint16_t>(seconds * 1000);
    int64_t until = monotonic_ms() + ms;
    for (;;) {
        int64_t left = until - monotonic_ms();
        if (left <= 0)
            break;
        pump(static_cast<int>(left));
    }
}

// Back to the initial state (the clock follows the system again).
void timekeep_reset()
{
    test_clock_set = 0;
    memset(&test_clock, 0, sizeof test_clock);
    opened_stamp = 0;
}
