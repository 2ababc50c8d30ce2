// The PC's text screen: 80x25 cells of a CP437 byte and an attribute, a cursor, the BIOS video
// services, the video hook's window rule, the DOS display-character path with a console ANSI
// driver, and the renderer that paints the cells on the sysop's terminal.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/cp437.h"

constexpr int kScreenRows = 25;
constexpr int kScreenCols = 80;

struct ScreenCell {
    uint8_t ch;   // CP437 character
    uint8_t attr; // PC attribute: blink, background (3 bits), bright, foreground (3 bits)
};

// The glyph a terminal shows for a cell. A cell never written holds NUL, a blank on the PC: a
// blank there too, so that what the sysop copies from the terminal is plain text.
inline uint32_t screen_cell_glyph(ScreenCell cell)
{
    return cp437_unicode[cell.ch == 0 ? ' ' : cell.ch];
}

// ---- screen_bios.cpp: cells, cursor and the BIOS services (interrupt 10h) ---------------------

extern ScreenCell screen_cells[kScreenRows][kScreenCols];
extern int screen_cursor_row; // 0-based
extern int screen_cursor_col; // 0-based

// The scroll window that keeps the status rows still (the video hook's state). While
// screen_hook_on is 0 the BIOS services act as on a bare PC (the whole screen scrolls).
extern uint8_t window_top, window_left, window_right, window_bottom, last_clamped_row;
extern int screen_hook_on;

void bios_set_cursor(int row, int col);                 // 02h (hook: rows below the window)
void bios_get_cursor(int *row, int *col);               // 03h
// 01h reduced to the two shapes in use: 1 the normal underline, 0 hidden. The renderer shows
// the terminal's cursor accordingly.
void bios_set_cursor_shape(int visible);
extern int screen_cursor_visible; // 1 unless hidden through bios_set_cursor_shape
void bios_read_char_attr(uint8_t *ch, uint8_t *attr);   // 08h: the cell at the cursor
void bios_write_char_attr(uint8_t ch, uint8_t attr, int count); // 09h: cursor does not move
void bios_teletype(uint8_t ch);                         // 0Eh: CR, LF, BS, BEL act; others advance
void bios_scroll_up(int lines, uint8_t attr, int top, int left, int bottom, int right); // 06h
void bios_scroll_down(int lines, uint8_t attr, int top, int left, int bottom, int right); // 07h

// The video hook's record of the attribute of every 09h call (the kit points it at its own
// attribute keeper when it installs the hook); nullptr: nobody listens.
extern void (*screen_hook_attr_fn)(uint8_t attr);

// Shared by the BIOS and DOS paths: the window's one-line scroll, a printable byte written with
// attr at the cursor (advancing, wrapping at column 80 through the line-feed rule), and the
// teletype control bytes (returns 1 when ch was CR, LF, BS or BEL and has acted).
void screen_scroll_window();
void screen_put_advance(uint8_t ch, uint8_t attr);
int screen_teletype_control(uint8_t ch);

// Called by bios_teletype for BEL: the local beep (renderer bell). Tests may count it.
extern int screen_bell_count;

void screen_reset(); // blank cells with attribute 7, cursor home, window 0..22, hook off

// Row text of the cells (the characters only), for tests and debugging.
void screen_row_text(int row, char *out, size_t outlen);

// ---- screen_dos.cpp: DOS display character (int 21h 02h) and the console ANSI driver -----------

// One byte through DOS function 02h: the ANSI driver interprets ESC [ ... sequences (SGR
// colours, cursor moves, clears, save/restore), other bytes go to bios_teletype with the
// driver's current attribute, and the hook's line-feed rule applies.
void dos_display_char(uint8_t ch);
void dos_display_string(const char *s);
extern uint8_t ansi_driver_attr; // the ANSI driver's current attribute (starts 07h)
void ansi_driver_reset();

// ---- screen_stream.cpp: long streams through the driver -------------------------------------

// A program's write to standard output or error (int 21h 40h on handles 1 and 2). While held (a
// display file streaming out) the bytes are kept and applied when something may look at the
// screen: every service here and the renderer apply them first. Applying a long run draws only what
// is still on the screen at its end; the result is exactly that of the bytes one at a time.
void dos_write_console(const char *buf, size_t n);
void screen_hold(int on);  // 1: hold console writes; 0: apply them and stop holding
void screen_hold_stop();    // stop holding; what is held and owed waits for the next look
// 1 while nobody looks at the local screen (no sysop terminal, no console attached): held and
// owed bytes then stay pending when holding stops, and are applied only when something reads
// or writes the cells (a console attaching, a BIOS call, the next local write), never on the
// way to the caller's next bytes.
extern int screen_lazy;
void screen_apply_held();
extern size_t screen_held_len;     // bytes held, not yet on the cells
// Bytes owed: a writer that has the bytes elsewhere (a display file) names a feed that puts them
// through screen_hold_room/screen_hold_took; it is called, once, before any other console write
// and whenever anything looks, so the cells still take every byte in order. A second writer's
// debt pays the first one's.
extern void (*screen_owed)();
void screen_owe(void (*feed)());
uint8_t *screen_hold_room(size_t *room); // where held bytes go next (room > 0), applying when full
void screen_hold_took(size_t n);         // n bytes put there
inline void screen_sync()
{
    if (screen_held_len || screen_owed)
        screen_apply_held();
}

// ---- screen_render.cpp: the ncursesw renderer ------------------------------------------------

// Starts painting the cells on the sysop's terminal (/dev/tty). Nothing is painted, and the
// cells are still kept, when there is no terminal or when /dev/tty is the caller's own line
// (caller_fd names it; -1 when the caller is not on a descriptor). Returns 1 when painting.
int screen_render_open(int caller_fd);
void screen_render_close();
// Puts the renderer's exit hook in place now: a terminal that attaches later (a console) is
// then still painted when the door's own close, whose hook comes after, runs at exit.
void screen_render_exit_hook();
// Rows row..24 are left blank on the terminal when the renderer closes (the status rows go
// with the program that drew them); the cells keep what they hold.
void screen_render_blank_from(int row);
void screen_render_flush();   // paint what changed since the last flush (the pump calls it)
void screen_render_maybe_flush(); // the same, at most every few tens of ms (a busy stream)
int screen_render_painting();     // 1 while a flush would paint a terminal
void screen_render_suspend(); // give the terminal back (the sysop's shell)
void screen_render_resume();
void screen_render_bell();

// ---- screen_watch.cpp: terminals that only watch --------------------------------------------

// A watching terminal (a descriptor of its own, non-blocking) is painted from the cells at every
// flush with what changed; -1 when there is no room for another.
int screen_watch_add(int fd);
void screen_watch_remove(int fd);
int screen_watch_count();
void screen_watch_flush();

// CP437 to Unicode: cp437_unicode, in cp437.h.

// ---- keyboard.cpp: the local keyboard (interrupt 16h) ----------------------------------------

// Keys from the sysop's terminal as BIOS key words: scan code high, character low. F1..F10
// are 3Bh..44h with character 0, Alt-letters their Alt scan codes with 0, arrows 48h 50h 4Bh
// 4Dh, Home 47h, End 4Fh, PgUp 49h, PgDn 51h, Ins 52h, Del 53h.
int keyboard_open(int caller_fd); // same rule as screen_render_open; 1 when reading a terminal
void keyboard_close();
int keyboard_fd();                // descriptor the pump watches, or -1
int keyboard_has_room();          // 1 when the queue can take another read's keys
int keyboard_key_waiting();       // 01h: 1 when a key word is ready
uint16_t keyboard_read_key();     // 00h: takes the next key word (0 when none)
void keyboard_push_key(uint16_t key);    // tests and the pump: queue a key word
void keyboard_feed(const char *bytes, size_t n); // terminal bytes to key words (tests too)
void keyboard_reset();
// Called (from keyboard_service) when an attached console's detach key comes; while null, that
// key is an ordinary one.
extern void (*keyboard_detach_fn)();
// The pump's side: ms until a held lone Esc must be decided (-1: none held), and the work when
// the keyboard descriptor is readable or that time has come (reads what is there, decodes).
int keyboard_pending_ms();
void keyboard_service();
// The terminal's modes. The first of keyboard and renderer to open the terminal records the
// sysop's own modes (hold), the last to close puts them back (release); restore puts them back
// for a while (a shell) and raw makes an open keyboard's terminal raw again.
int tty_modes_hold(int fd);
void tty_modes_release(int fd);
void keyboard_mode_restore();
void keyboard_mode_raw();
