// The PC text screen as cells, the cursor, and the BIOS video services (interrupt 10h) with the
// video hook's window rule that keeps the status rows still.
#include "platform/screen.h"
#include "platform/screen_ansi.h"

#include <cstring>

ScreenCell screen_cells[kScreenRows][kScreenCols]; // the text buffer of display page 0
int screen_cursor_row = 0;                         // cursor row, 0-based
int screen_cursor_col = 0;                         // cursor column, 0-based
int screen_cursor_visible = 1;                     // cursor shown (01h: normal or hidden)

uint8_t window_top = 0;        // first row that scrolls (fixed)
uint8_t window_left = 0;       // first column of the scroll window (fixed)
uint8_t window_right = 79;     // last column of the scroll window (fixed)
uint8_t window_bottom = 22;    // last row that scrolls while the hook is on
uint8_t last_clamped_row = 0;  // last row below the window a cursor move asked for
int screen_hook_on = 0;        // 1 while the video and DOS hooks are installed
int screen_bell_count = 0;     // BELs seen by the teletype
void (*screen_hook_attr_fn)(uint8_t attr) = nullptr; // 09h attribute seen by the hook

constexpr uint8_t kBlankAttr = 7; // attribute of cells a clear or scroll brings in

// Keeps v inside lo..hi.
static int clampi(int v, int lo, int hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

// Blanks one row segment with the given attribute.
static void blank_cells(int row, int left, int right, uint8_t attr)
{
    for (int c = left; c <= right; c++) {
        screen_cells[row][c].ch = ' ';
        screen_cells[row][c].attr = attr;
    }
}

// Clamps a scroll's region to the screen and its line count to the region (0, or more lines
// than it has, blanking all of it). 0 when nothing of the region is left.
static int scroll_region(int *lines, int *top, int *left, int *bottom, int *right)
{
    *top = clampi(*top, 0, kScreenRows - 1);
    *bottom = clampi(*bottom, 0, kScreenRows - 1);
    *left = clampi(*left, 0, kScreenCols - 1);
    *right = clampi(*right, 0, kScreenCols - 1);
    if (*top > *bottom || *left > *right)
        return 0;
    int height = *bottom - *top + 1;
    if (*lines <= 0 || *lines >= height)
        *lines = height;
    return 1;
}

// The BIOS's own scroll up (function 06h) on a region, lines 0 blanking the whole region.
static void raw_scroll_up(int lines, uint8_t attr, int top, int left, int bottom, int right)
{
    if (!scroll_region(&lines, &top, &left, &bottom, &right))
        return;
    size_t width = static_cast<size_t>(right - left + 1) * sizeof(ScreenCell);
    for (int r = top; r + lines <= bottom; r++)
        memmove(&screen_cells[r][left], &screen_cells[r + lines][left], width);
    for (int r = bottom - lines + 1; r <= bottom; r++)
        blank_cells(r, left, right, attr);
}

// The BIOS's own scroll down (function 07h).
static void raw_scroll_down(int lines, uint8_t attr, int top, int left, int bottom, int right)
{
    if (!scroll_region(&lines, &top, &left, &bottom, &right))
        return;
    size_t width = static_cast<size_t>(right - left + 1) * sizeof(ScreenCell);
    for (int r = bottom; r - lines >= top; r--)
        memmove(&screen_cells[r][left], &screen_cells[r - lines][left], width);
    for (int r = top; r < top + lines; r++)
        blank_cells(r, left, right, attr);
}

// The hook's one-line scroll of the window (rows window_top..window_bottom).
void screen_scroll_window()
{
    screen_sync();
    raw_scroll_up(1, kBlankAttr, window_top, window_left, window_bottom, window_right);
}

// A line feed as the BIOS teletype does it: down a row, the whole screen scrolling at row 24;
// with the hook on, a line feed on or below the window's last row scrolls only the window.
static void teletype_lf()
{
    if (screen_hook_on && screen_cursor_row >= window_bottom) {
        screen_scroll_window();
        return;
    }
    if (screen_cursor_row >= kScreenRows - 1)
        raw_scroll_up(1, kBlankAttr, 0, 0, kScreenRows - 1, kScreenCols - 1);
    else
        screen_cursor_row++;
}

// 02h: cursor position. With the hook on, a row below the window lands on its last row, and
// each new such row scrolls the window once.
void bios_set_cursor(int row, int col)
{
    screen_sync();
    if (screen_hook_on && row > window_bottom) {
        if (row != last_clamped_row) {
            screen_scroll_window();
            last_clamped_row = static_cast<uint8_t>(row);
        }
        row = window_bottom;
    }
    screen_cursor_row = clampi(row, 0, kScreenRows - 1);
    screen_cursor_col = clampi(col, 0, kScreenCols - 1);
}

// 01h: the cursor shown as the normal underline or hidden.
void bios_set_cursor_shape(int visible)
{
    screen_cursor_visible = visible ? 1 : 0;
}

// 03h: the cursor position.
void bios_get_cursor(int *row, int *col)
{
    screen_sync();
    if (row)
        *row = screen_cursor_row;
    if (col)
        *col = screen_cursor_col;
}

// 08h: the character and attribute under the cursor.
void bios_read_char_attr(uint8_t *ch, uint8_t *attr)
{
    screen_sync();
    const ScreenCell &cell = screen_cells[screen_cursor_row][screen_cursor_col];
    if (ch)
        *ch = cell.ch;
    if (attr)
        *attr = cell.attr;
}

// 09h: count copies of a character and attribute from the cursor on; the cursor stays. The
// hook records the attribute for the kit's local writer.
void bios_write_char_attr(uint8_t ch, uint8_t attr, int count)
{
    screen_sync();
    if (screen_hook_on && screen_hook_attr_fn)
        screen_hook_attr_fn(attr);
    int r = screen_cursor_row;
    int c = screen_cursor_col;
    for (int i = 0; i < count && r < kScreenRows; i++) {
        screen_cells[r][c].ch = ch;
        screen_cells[r][c].attr = attr;
        if (++c >= kScreenCols) {
            c = 0;
            r++;
        }
    }
}

// A printable byte at the cursor with the given attribute, then the cursor moves on; past the
// last column it goes to the next line through the line-feed rule.
void screen_put_advance(uint8_t ch, uint8_t attr)
{
    screen_sync();
    screen_cells[screen_cursor_row][screen_cursor_col].ch = ch;
    screen_cells[screen_cursor_row][screen_cursor_col].attr = attr;
    if (++screen_cursor_col >= kScreenCols) {
        screen_cursor_col = 0;
        teletype_lf();
    }
}

// Printable bytes from the cursor with attr, as screen_put_advance one at a time: straight into
// the row up to its last column, which takes the wrapping path.
void screen_put_run(const uint8_t *p, size_t n, uint8_t attr)
{
    while (n > 0) {
        size_t room = static_cast<size_t>(kScreenCols - 1 - screen_cursor_col);
        size_t k = n < room ? n : room;
        ScreenCell *cell = &screen_cells[screen_cursor_row][screen_cursor_col];
        for (size_t i = 0; i < k; i++)
            cell[i] = ScreenCell{p[i], attr};
        screen_cursor_col += static_cast<int>(k);
        p += k;
        n -= k;
        if (n > 0) {
            screen_put_advance(*p++, attr);
            n--;
        }
    }
}

// Rows top..bottom, all columns, as a scroll of all their lines leaves them.
void screen_blank_rows(int top, int bottom)
{
    for (int r = top; r <= bottom; r++)
        blank_cells(r, 0, kScreenCols - 1, kBlankAttr);
}

// Teletype control bytes: 1 when ch was one (CR, LF, BS, BEL) and has acted.
int screen_teletype_control(uint8_t ch)
{
    screen_sync();
    switch (ch) {
    case '\r':
        screen_cursor_col = 0;
        return 1;
    case '\n':
        teletype_lf();
        return 1;
    case '\b':
        if (screen_cursor_col > 0)
            screen_cursor_col--;
        return 1;
    case '\a':
        screen_bell_count++;
        screen_render_bell();
        return 1;
    default:
        return 0;
    }
}

// 0Eh: teletype output; other bytes keep the attribute already in the cell.
void bios_teletype(uint8_t ch)
{
    screen_sync();
    if (screen_teletype_control(ch))
        return;
    screen_put_advance(ch, screen_cells[screen_cursor_row][screen_cursor_col].attr);
}

// 06h: scroll a region up (lines 0 blanks it). The hook keeps the bottom inside the window.
void bios_scroll_up(int lines, uint8_t attr, int top, int left, int bottom, int right)
{
    screen_sync();
    if (screen_hook_on && bottom >= window_bottom)
        bottom = window_bottom;
    raw_scroll_up(lines, attr, top, left, bottom, right);
}

// 07h: scroll a region down.
void bios_scroll_down(int lines, uint8_t attr, int top, int left, int bottom, int right)
{
    screen_sync();
    raw_scroll_down(lines, attr, top, left, bottom, right);
}

// Blank screen, cursor home, window 0..22 with the hook off.
void screen_reset()
{
    screen_stream_reset();
    for (int r = 0; r < kScreenRows; r++)
        blank_cells(r, 0, kScreenCols - 1, kBlankAttr);
    screen_cursor_row = 0;
    screen_cursor_col = 0;
    screen_cursor_visible = 1;
    window_top = 0;
    window_left = 0;
    window_right = 79;
    window_bottom = 22;
    last_clamped_row = 0;
    screen_hook_on = 0;
    screen_bell_count = 0;
    screen_hook_attr_fn = nullptr;
}

// The characters of one row with trailing blanks cut, NUL-terminated within outlen.
void screen_row_text(int row, char *out, size_t outlen)
{
    screen_sync();
    if (!out || outlen == 0)
        return;
    out[0] = 0;
    if (row < 0 || row >= kScreenRows)
        return;
    size_t n = 0;
    size_t last = 0; // length up to the last non-blank
    for (int c = 0; c < kScreenCols && n + 1 < outlen; c++) {
        out[n++] = static_cast<char>(screen_cells[row][c].ch);
        if (screen_cells[row][c].ch != ' ')
            last = n;
    }
    out[last] = 0;
}
