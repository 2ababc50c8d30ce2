// Text drop files: reading the file and cutting it into lines.
#include "kit/host/host.h"

DropLines drop_text;
// Reads and cuts a text drop file.
int read_text_dropfile(const char *path) { (void)path; return 1; }
// Line n of the file.
const char *drop_line(int n) { (void)n; return ""; }
void drop_copy(char *dst, int n, int line) { (void)n; (void)line; dst[0] = 0; }
int16_t drop_number(int n, int line) { (void)n; (void)line; return 0; }
int16_t drop_flag(int line) { (void)line; return 0; }
void drop_date(char *dst6, int line) { (void)dst6; (void)line; }
void drop_port(int line) { (void)line; }
int drop_conferences(int line) { (void)line; return 0; }
void drop_fullname(int line) { (void)line; }
int16_t text_to_int(const char *s, int n) { (void)s; (void)n; return 0; }
void bounded_copy(char *dst, size_t dstlen, const char *src, size_t n) { (void)dstlen; (void)src; (void)n; dst[0] = 0; }
// Back to the initial state.
void dropfile_reset() {}
