// The host layer's own shared names: what its files (and the dropinfo tool) use beyond kit.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>

#include "kit/kit.h"

// ---- kit/host/door.cpp ------------------------------------------------------------------------

constexpr int kWorkBufLen = 2048;  // the kit's work buffer (display files read through it)
extern char *work_buffer;          // allocated while the door is open
extern int16_t door_is_open;       // 1 from a successful ck_open_door to ck_close_door

// Upper-cases path in place, picks the drop-file kind from it, reads the file and derives
// ck_local from the speed. Returns 0 or the open result code (1, 2, 3, 9).
int door_read_dropfile(char *path);
const char *door_read_why(int rc); // why it refused, for a message after the file's name

// ---- kit/host/dropfile_text.cpp ---------------------------------------------------------------

extern DropLines drop_text;        // the text drop file being read (lines valid while reading)
const char *drop_line(int n);      // line n counted from 1; "" for a line the file lacks
void drop_copy(char *dst, int n, int line);         // first n characters (dst holds n + 1)
int16_t drop_number(int n, int line);               // text-to-int of the first n characters
int16_t drop_flag(int line);                        // bit 0 of the first character
void drop_date(char *dst6, int line);               // MM/DD/YY counted from the end -> YYMMDD
void drop_port(int line);                           // COMn[:] -> ck_aport, ck_port
int drop_conferences(int line);                     // whole line into ck_conferences; 0 or 9
void drop_fullname(int line);                       // name line: fullname, user name, first name
void drop_security(int line);                       // security level: text and low 8 bits
void drop_minutes(int line);                        // minutes remaining: text and ck_min_left
void drop_password(int line);                       // password of the record and user record
void drop_page_length(int line);                    // page length of the record and user record
int drop_port_local(int line);                      // port; port 0 is "Local". 1 when local
constexpr int kDropJoinLen = 80;                    // part of a line taken when two are joined
int16_t text_to_int(const char *s, int n);          // atoi over at most n characters, 16-bit
int16_t text_to_int_sat(const char *s, int n);      // the same, held at the 16-bit ends
void bounded_copy(char *dst, size_t dstlen, const char *src, size_t n);

// ---- kit/host/dropfile_*.cpp: one reader per kind, run on drop_text -------------------------

int read_doorsys();
int read_dorinfo();
int read_callinfo();
int read_generic();
int read_door32();

// ---- kit/host/dropfile_pcboard.cpp ------------------------------------------------------------

constexpr int kConfMapLen = 5;
extern uint8_t conf_joined[kConfMapLen + 1];
extern uint8_t conf_scanned[kConfMapLen + 1];
extern uint8_t *dropfile_image;
extern long dropfile_size;
void pcboard_release();            // close and unlock without writing anything back
int32_t mbf_to_int(const uint8_t *b); // integer part of a Microsoft Binary Format single

// ---- kit/host/timekeep.cpp --------------------------------------------------------------------

// The clock the kit reads. Tests may pin it (nullptr goes back to the system clock).
void timekeep_now(struct tm *out);
void timekeep_set_test_clock(const struct tm *t);
