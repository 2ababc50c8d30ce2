// setup: the sysop's full-screen configuration program. One header for the whole program, in
// sections by the file that defines each name.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/screen.h"

// ---- twin_cell.cpp: direct cell writes, frames, save and restore, scrolls ---------------------

constexpr uint8_t kAttrBox = 9;      // box borders and normal items: light blue on black
constexpr uint8_t kAttrHigh = 0x40;  // the highlighted item: black on red
constexpr uint8_t kAttrScroll = 7;   // lines a box scroll brings in

extern ScreenCell *vid_mem; // the first cell of the text screen; set by every popup

void write_string(int x, int y, const char *p, int attrib);
void write_char(int x, int y, char ch, int attrib);
void draw_border(int startx, int starty, int endx, int endy);
void save_video(int startx, int endx, int starty, int endy, unsigned char *buf_ptr);
void restore_video(int startx, int endx, int starty, int endy, unsigned char *buf_ptr);
void goto_xy(int x, int y);
int video_mode();
void scrollscr(int updown, int upleftr, int upleftc, int botrightr, int botrightc);
void scrollup(int upleftr, int upleftc, int botrightr, int botrightc);
void scrolldown(int upleftr, int upleftc, int botrightr, int botrightc);

// ---- twin_console.cpp: the text console (windows, colours, formatted output) -----------------

enum TwinColor {
    BLACK = 0, BLUE = 1, GREEN = 2, CYAN = 3, RED = 4, MAGENTA = 5, BROWN = 6, LIGHTGRAY = 7,
    DARKGRAY = 8, LIGHTBLUE = 9, LIGHTGREEN = 10, LIGHTCYAN = 11, LIGHTRED = 12,
    LIGHTMAGENTA = 13, YELLOW = 14, WHITE = 15, BLINK = 128
};
enum TwinCursor { TWIN_NOCURSOR = 0, TWIN_NORMALCURSOR = 2 };

extern uint8_t con_attr;     // attribute of console output and clears
extern int con_left, con_top, con_right, con_bottom; // current window, 1-based, inclusive
extern int con_cursor_shape; // TWIN_NOCURSOR or TWIN_NORMALCURSOR

void con_window(int left, int top, int right, int bottom);
void con_clrscr();
void con_textcolor(int c);
void con_textbackground(int c);
void con_gotoxy(int x, int y);   // relative to the window, 1-based
int con_wherex();
int con_wherey();
void con_putch(char ch);
void con_puts(const char *s);
void con_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void con_setcursortype(int shape);
// A form's screen: all of the window in white on blue, rows 1..19 again, the full screen as the
// window, and the title at column col of row 1 on red (left current for the labels).
void con_form_screen(int col, const char *title);
void con_reset();

// ---- twin_key.cpp: keys through the platform keyboard, waiting in the pump ----------------------

int readkey();   // BIOS key word: scan code high, character low (0 for an extended key)
int con_getch(); // character without echo; an extended key gives 0, then its scan code
// Ends setup: the normal cursor back, the renderer and keyboard closed, msg (if any) on
// standard error once the terminal is the sysop's again.
[[noreturn]] void twin_exit(int code, const char *msg);
void twin_key_reset();
// Key words handed out before the keyboard's own (in-process tests), and how many are left.
void twin_key_script(const uint16_t *keys, int n);
int twin_key_script_left();
extern void (*twin_before_key)(); // called at every key wait, before the key is taken

// ---- twin_popup.cpp: selection boxes ----------------------------------------------------------

int popup(const char *const *menu, const char *keys, int count, int x, int y, int border,
          int width, int maxitem);
void display_menu(const char *const *menu, int x, int y, int count);
int get_resp(int x, int y, int count, const char *const *menu, const char *keys, int width,
             int maxitem);
void scrnclear();
// A one-item message box with a frame that waits for Enter or Escape.
void twin_message(int x, int y, const char *msg);

// ---- twin_field.cpp: the field editor and the help area ----------------------------------------

constexpr int kLineLen = 81;
extern char theline[kLineLen]; // the text getfld edits
extern int16_t out;            // how getfld ended: 1 Up, 2 Down, 5 Enter, 6 Escape
constexpr int kOutUp = 1, kOutDown = 2, kOutEnter = 5, kOutEscape = 6;

void getfld(int begx, int endx, int begy);
// The help area: rows 20..25 in yellow on black with the texts, then white on magenta.
void help_area(const char *const *texts, int n);
// Edits dst (of size dstlen) through theline on row y from column begx to endx.
void edit_field(char *dst, size_t dstlen, int begx, int endx, int y);
// After a form field's edit: moves *field along the link that `out` names (enter 0 finishes).
// 0 while the form goes on, else kOutEnter or kOutEscape.
int form_step(int *field, int up, int down, int enter);
void twin_field_reset();

// Bounded copy: at most n - 1 bytes and always a terminator.
void scopy(char *dst, const char *src, size_t n);
// Lower-cases s in place (ASCII letters only, as DOS does).
void slower(char *s);

// ---- setup_ctl.cpp: the control file ------------------------------------------------------------

constexpr int kBbsNameLen = 41, kYnLen = 5, kDspDirLen = 51, kDirLen = 41, kHomeDirLen = 51;
extern char bbsname[kBbsNameLen];
extern char clrmenyn[kYnLen];
extern char showmain[kYnLen];
extern char dspdir[kDspDirLen];
extern char menfiledir[kDirLen];
extern char batfiledir[kDirLen];
extern char hvhomedir[kHomeDirLen];

void getctlinfo();
int editctlinfo();
void writectlinfo();
// 1 when a directory value is empty or ends with a backslash (a final '/' counts too).
int ctl_dir_ok(const char *d);
// 1 when a yes/no value is "y", "n" or empty.
int ctl_yn_ok(const char *v);
// The seven lines of the control file as they are written (LF line ends; text mode adds CR).
int ctl_format(char *buf, size_t len);
void ctl_reset();

// ---- setup_kesta.cpp: KESTA.BAT ------------------------------------------------------------------

constexpr int kBbsDirLen = 81, kHvDirLen = 60;
extern char bbs[kBbsDirLen]; // the BBS home directory
extern char hv[kHvDirLen];   // the Halvoria directory

void firstscreen();
void newdorbat();
// The 17 lines of KESTA.BAT for BBS directory b and Halvoria directory h (LF line ends).
// Returns the length, or -1 when buf is too small.
int kesta_format(const char *b, const char *h, char *buf, size_t len);
// The kind of board a BBS value names: 0 DOOR.SYS (a directory, or one ending in DOOR.SYS),
// 1 DOOR32.SYS (a value ending in DOOR32.SYS), -1 neither; dir gets the directory part.
int kesta_dropfile(const char *b, char *dir, size_t dirlen);
// Writes kesta.bat in the current directory, the old one kept as kestaold.tmp. 0 or -1.
int kesta_write(const char *b, const char *h);
void kesta_reset();

// ---- setup_menu.cpp: the main menu --------------------------------------------------------------

constexpr int kMenFileLen = 20, kGraphLen = 10;
extern char menfile[kMenFileLen];
extern char graphbegin[kGraphLen];
int setup_main();

// ---- setup_line.cpp: menu file lines ----------------------------------------------------------

constexpr int kMenLineRead = 80;   // a menu line is looked at up to 79 characters
constexpr int kMenLineMax = 256;   // whole lines held when taking one apart

// The fields the listing looks at: description, base name, extension, security.
struct MenListFields {
    char descr[kMenLineMax];
    char base[kMenLineMax];
    char ext[kMenLineMax];
    char sec[kMenLineMax];
};
void menline_split_list(const char *line, MenListFields *f);
// The kind of an entry: 0 submenu, 1 door, 2 offline door, 3 offline submenu.
int menline_kind(const char *ext, const char *sec);
// The listing row of one line (security padded to 5, description, marker).
void menline_row(const char *line, char *row, size_t rowlen);
// The five fields of an entry line (a missing field is empty); each dst bounded by its size.
void menline_split5(const char *line, char *descr, size_t dl, char *file, size_t fl, char *sec,
                    size_t sl, char *lock, size_t ll, char *disp, size_t dsl);
// Description, file name, security and whatever followed the third comma (has_rest set when
// there was a third comma).
void menline_split_rest(const char *line, char *descr, size_t dl, char *file, size_t fl,
                        char *sec, size_t sl, char *rest, size_t rl, int *has_rest);
// An entry line without its line end.
void menline_build(char *buf, size_t len, const char *descr, const char *file, const char *sec,
                   const char *lock, const char *disp);
// The security field as the form stores it: the 16-bit value in decimal, "0" as empty.
void menline_norm_sec(char *sec, size_t len);
// 1 when the file name's extension (after its first period, up to a blank) is "men".
int menline_is_menu_name(const char *file);
// Reads one whole physical line (any length) into buf, keeping at most n - 1 bytes without the
// line end; lone_cr 1 lets a CR alone end a line (menu files). Returns 0 at end of file, 1 otherwise.
struct DosFile;
int menline_read(DosFile *f, char *buf, int n, int lone_cr);
// Line `which` (from 1) of a menu file: 0 found, 1 not there, -1 the file cannot be opened.
int menline_get(const char *path, int which, char *buf, int n);
// Line `which` of the current menu file (mendirnam), a file that will not open said on the
// console: 0 found, else nonzero.
int menline_get_current(int which, char *buf, int n);

// ---- setup_rewrite.cpp: rewriting a menu file through its temporary copy -----------------------

enum MenRewriteOp { MEN_APPEND = 0, MEN_INSERT = 1, MEN_REPLACE = 2, MEN_DELETE = 3 };
// Rewrites menu file path through temp: the line newline (no line end) appended, inserted
// before line `which`, put instead of it, or line `which` left out (its text in removed when
// that is not null). 0 done, -1 the menu file cannot be created, -2 the copy cannot be read.
int menu_rewrite(const char *path, const char *temp, int op, int which, const char *newline,
                 char *removed, size_t removedlen);

// ---- setup_doors.cpp: the door installer --------------------------------------------------------

constexpr int kPathLen = 61, kMendspfLen = 15, kListRows = 96, kListRowLen = 81;
extern char mendirnam[kPathLen];
extern char tempfile[kPathLen];
extern char mendspf[kMendspfLen];

void doorinstall();
// The current menu file's name in its box at the right of row 1, light grey on blue.
void show_menfile();
int listmenfile(int mainyn);
int menordoor(int which);
void coptions(int which);
void doptions(int which);
void odoptions(int which);
void ocoptions(int which);
int otheropt();
void changemenfile(int which);
// Asks a yes/no question in a frame; 1 for Y, 0 for N.
int ask_yes_no(int right, const char *question);
void doors_reset();

// ---- setup_entry.cpp: the entry form and the entry operations ----------------------------------

constexpr int kDescLen = 41, kBatMenLen = 20, kOptSecLen = 10, kLockLen = 5;
extern char descript[kDescLen];
extern char batmenfile[kBatMenLen];
extern char optsec[kOptSecLen];
extern char lockyn[kLockLen];

void getentryinfo();
void addanentry();
void insanentry(int deleteline);
void editanentry(int deleteline);
void deleteanentry(int deleteline);
void putoffline(int deleteline);
// How many callers door entry `which` may have at once (0 any): one form line, kept in the
// menu directory's side file, since the menu line has no room for it.
void doorlimit(int which);
void entry_reset();

// Puts every module of setup back to its starting state (for in-process tests).
void setup_reset();
