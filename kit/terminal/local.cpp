// The sysop's side of the terminal layer: the local writers, cursor and attribute, the window
// that keeps the two status rows still, and the local keyboard poll that offers function keys
// to the sysop console first.
#include <cstring>

#include "kit/kit.h"
#include "platform/screen.h"

int16_t last_local_key; // what ck_keystat found: a character, or an unclaimed key word
int16_t local_ext_key;  // 1 after an extended key the sysop console did not take
uint8_t local_attr = 7; // attribute of characters written by local_putc
int16_t status_drawing; // the status rows are being drawn: wrap inside them

constexpr int kLastCol = kScreenCols - 1;
constexpr int kStatusRow = kScreenRows - 1; // the second status row, where a wrap lands
constexpr int kWindowBottomFull = kScreenRows - 1;
constexpr int kWindowBottomStatus = kScreenRows - 3;
constexpr uint8_t kClearAttr = 7;

// One character on the local screen: control bytes act through the teletype, others are written
// with local_attr and the cursor moves on, wrapping into the status row while it is drawn.
void local_putc(int c)
{
    uint8_t b = (uint8_t)(c & 0xFF);
    if (b < 32) {
        bios_teletype(b);
        return;
    }
    bios_write_char_attr(b, local_attr, 1);
    int row = 0, col = 0;
    bios_get_cursor(&row, &col);
    col++;
    if (col <= kLastCol) {
        bios_set_cursor(row, col);
        return;
    }
    if (status_drawing == 0) {
        bios_teletype('\r');
        bios_teletype('\n');
    } else {
        ck_set_r_c(kStatusRow + 1, 1);
    }
}

// A string through local_putc.
void local_puts(const char *s)
{
    if (!s) return;
    for (; *s; s++)
        local_putc((unsigned char)*s);
}

// A string through the DOS display-character path, so the console ANSI driver reads it.
void local_puts_dos(const char *s)
{
    if (!s) return;
    dos_write_console(s, strlen(s));
}

// The attribute local_putc writes with (low byte only).
void set_local_attr(int attr)
{
    local_attr = (uint8_t)(attr & 0xFF);
}

// The attribute local_putc writes with.
int get_local_attr()
{
    return local_attr;
}

// Cursor to row, column counted from 1; no range check, the BIOS rules apply.
void ck_set_r_c(int row, int col)
{
    bios_set_cursor(row - 1, col - 1);
}

// Cursor row counted from 1.
int get_cursor_row()
{
    int row = 0, col = 0;
    bios_get_cursor(&row, &col);
    return row + 1;
}

// Cursor column counted from 1.
int get_cursor_col()
{
    int row = 0, col = 0;
    bios_get_cursor(&row, &col);
    return col + 1;
}

// Blanks the whole local screen and asks for the status line to be drawn again.
void ck_clear_screen()
{
    window_release();
    bios_set_cursor(0, 0);
    bios_scroll_up(0, kClearAttr, 0, 0, kScreenRows - 1, kLastCol);
    status_refresh = 1;
}

// The whole screen scrolls (status rows being drawn, or the sysop's shell).
void window_release()
{
    screen_sync(); // held output first: it scrolls in the window as it was
    window_bottom = (uint8_t)kWindowBottomFull;
    bios_set_cursor(kWindowBottomStatus, 0);
}

// The window ends on the cursor's row again, at most the row above the status rows.
void window_reserve()
{
    int row = 0, col = 0;
    bios_get_cursor(&row, &col);
    if (row > kWindowBottomStatus) {
        bios_set_cursor(kWindowBottomStatus, col);
        bios_get_cursor(&row, &col);
    }
    window_bottom = (uint8_t)row;
}

// One poll of the local keyboard: 0 nothing (or a key the sysop console took), 1 an ordinary
// key, 2 an extended key for the application.
int ck_keystat()
{
    ck_scan_code = 0;
    local_ext_key = 0;
    if (!keyboard_key_waiting()) {
        last_local_key = 0;
        return 0;
    }
    uint16_t key = keyboard_read_key();
    if ((key & 0xFF) != 0) {
        last_local_key = (int16_t)(key & 0xFF);
        idle_reset();
        return 1;
    }
    ck_scan_code = (int16_t)key;
    local_ext_key = 1;
    if (sysop_keys(key)) {
        local_ext_key = 0;
        ck_scan_code = 0;
        ck_key_source = 1;
        last_local_key = 0;
        idle_reset();
        return 0;
    }
    last_local_key = (int16_t)key;
    idle_reset();
    return 2;
}

// Input was seen: the inactivity count starts again.
void idle_reset()
{
    idle_seconds = 0;
    idle_minutes = 0;
}

// Minutes without input before the warning beeps and before the call is ended.
void ck_set_kybd_time(int warn, int limit)
{
    warn_minutes = (uint8_t)(warn & 0xFF);
    limit_minutes = (uint8_t)(limit & 0xFF);
    idle_reset();
}

// Back to the state before any door was opened.
void local_reset()
{
    last_local_key = 0;
    local_ext_key = 0;
    local_attr = 7;
    status_drawing = 0;
}
