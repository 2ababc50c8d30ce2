// The text console of the window kit: a current window, a current attribute, and output that
// wraps at the window's right edge and scrolls it at the bottom. Labels, values and help texts
// of every form go through here; boxes write cells directly (twin_cell.cpp).
#include <cstdarg>
#include <cstdio>

#include "setup/setup.h"

uint8_t con_attr = LIGHTGRAY;   // attribute of console output and clears
int con_left = 1;               // window's first column (1-based)
int con_top = 1;                // window's first row
int con_right = kScreenCols;    // window's last column
int con_bottom = kScreenRows;   // window's last row
int con_cursor_shape = TWIN_NORMALCURSOR; // what the sysop's cursor should look like

constexpr int kConPrintLen = 512; // longest formatted text of one con_printf

// Keeps v inside lo..hi.
static int clampi(int v, int lo, int hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

// Sets the window (1-based, inclusive); a bad rectangle is ignored, as the console did.
void con_window(int left, int top, int right, int bottom)
{
    if (left < 1 || top < 1 || right > kScreenCols || bottom > kScreenRows || left > right ||
        top > bottom)
        return;
    con_left = left;
    con_top = top;
    con_right = right;
    con_bottom = bottom;
    bios_set_cursor(con_top - 1, con_left - 1);
}

// Blanks the window in the current attribute and homes the cursor.
void con_clrscr()
{
    bios_scroll_up(0, con_attr, con_top - 1, con_left - 1, con_bottom - 1, con_right - 1);
    bios_set_cursor(con_top - 1, con_left - 1);
}

// Foreground: the low four bits and the blink bit.
void con_textcolor(int c)
{
    con_attr = static_cast<uint8_t>((con_attr & 0x70) | (c & 0x8F));
}

// Background: bits 0 to 2.
void con_textbackground(int c)
{
    con_attr = static_cast<uint8_t>((con_attr & 0x8F) | ((c & 7) << 4));
}

// Moves the cursor to column x, row y of the window; outside the window nothing happens.
void con_gotoxy(int x, int y)
{
    int col = con_left + x - 1;
    int row = con_top + y - 1;
    if (x < 1 || y < 1 || col > con_right || row > con_bottom)
        return;
    bios_set_cursor(row - 1, col - 1);
}

// Cursor column inside the window, from 1.
int con_wherex()
{
    return screen_cursor_col + 1 - con_left + 1;
}

// Cursor row inside the window, from 1.
int con_wherey()
{
    return screen_cursor_row + 1 - con_top + 1;
}

// Moves one row down in the same column, scrolling the window at its bottom.
static void con_linefeed(int *row)
{
    if (*row < con_bottom)
        (*row)++;
    else
        bios_scroll_up(1, con_attr, con_top - 1, con_left - 1, con_bottom - 1, con_right - 1);
}

// One character at the cursor: LF, CR, BS and BEL act, everything else is a cell.
void con_putch(char ch)
{
    int row = clampi(screen_cursor_row + 1, con_top, con_bottom);
    int col = clampi(screen_cursor_col + 1, con_left, con_right + 1);
    switch (ch) {
    case '\n':
        con_linefeed(&row);
        break;
    case '\r':
        col = con_left;
        break;
    case '\b':
        if (col > con_left)
            col--;
        break;
    case '\a':
        screen_render_bell();
        break;
    default:
        if (col > con_right) {
            col = con_left;
            con_linefeed(&row);
        }
        screen_cells[row - 1][col - 1].ch = static_cast<uint8_t>(ch);
        screen_cells[row - 1][col - 1].attr = con_attr;
        col++;
        if (col > con_right) {
            col = con_left;
            con_linefeed(&row);
        }
        break;
    }
    bios_set_cursor(row - 1, col - 1);
}

// A text at the cursor.
void con_puts(const char *s)
{
    for (; *s; s++)
        con_putch(*s);
}

// Formatted text at the cursor, cut at kConPrintLen.
void con_printf(const char *fmt, ...)
{
    char buf[kConPrintLen];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    con_puts(buf);
}

// Hidden or the normal underline: the sysop sees a cursor only where typing goes.
void con_setcursortype(int shape)
{
    con_cursor_shape = shape;
    bios_set_cursor_shape(shape != TWIN_NOCURSOR);
}

// Clears the window and then the form area in white on blue and puts the title on red.
void con_form_screen(int col, const char *title)
{
    con_textcolor(WHITE);
    con_textbackground(BLUE);
    con_clrscr();
    con_window(1, 1, kScreenCols, 19);
    con_clrscr();
    con_window(1, 1, kScreenCols, kScreenRows);
    con_textbackground(RED);
    con_gotoxy(col, 1);
    con_puts(title);
}

// The console as a fresh program finds it.
void con_reset()
{
    con_attr = LIGHTGRAY;
    con_left = 1;
    con_top = 1;
    con_right = kScreenCols;
    con_bottom = kScreenRows;
    con_cursor_shape = TWIN_NORMALCURSOR;
}
