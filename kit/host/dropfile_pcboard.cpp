// PCBOARD.SYS: the binary drop file, kept open and locked, written back at closing.
#include "kit/host/host.h"

uint8_t conf_joined[kConfMapLen + 1];
uint8_t conf_scanned[kConfMapLen + 1];
uint8_t *dropfile_image;
long dropfile_size;
int read_pcboard_sys(const char *path) { (void)path; return 1; }
void put_pcb_word(int value, int offset) { (void)value; (void)offset; }
int toggle_pcb_flag(int value, int offset) { (void)offset; return value ? 0 : 1; }
void pcboard_write_back() {}
void pcboard_release() {}
void pcboard_set_sysop_flag(char c) { (void)c; }
char pcboard_sysop_flag() { return ' '; }
int pcboard_is_open() { return 0; }
int32_t mbf_to_int(const uint8_t *b) { (void)b; return 0; }
