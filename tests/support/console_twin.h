// The console driver taken two ways from the same start: byte by byte through function 02h,
// and as console writes held and applied in pieces. Whatever the bytes, the two must leave the
// same screen and the same driver state; a probe after them shows state the cells would hide
// (the saved cursor, a sequence under way, the colour, reverse).
#pragma once
#include <cstdint>
#include <cstring>

#include "platform/screen.h"
#include "platform/screen_ansi.h"

// Where a comparison starts: the hook and its window, the cursor.
struct ConsoleStart {
    int hook;          // the video hook on
    int top;           // its window's first row
    int bottom;        // its window's last row
    int left, right;   // its window's columns
    int row, col;      // the cursor
};

// Everything the driver leaves that a later byte or the sysop could see.
struct ConsoleState {
    ScreenCell cells[kScreenRows][kScreenCols];
    int row, col, reversed, text, bells, clamped;
    uint8_t attr;
};

inline bool operator==(const ConsoleState &a, const ConsoleState &b)
{
    return memcmp(a.cells, b.cells, sizeof a.cells) == 0 && a.row == b.row && a.col == b.col &&
           a.reversed == b.reversed && a.text == b.text && a.bells == b.bells &&
           a.clamped == b.clamped && a.attr == b.attr;
}

// A start from two bytes of choice: hook on or off, a window from the top row or lower down,
// full-width or narrow, the cursor anywhere (outside the window too).
inline ConsoleStart console_start_of(uint8_t a, uint8_t b)
{
    static const int bottoms[] = {22, 24, 10, 0};
    static const int tops[] = {0, 0, 3, 7};
    ConsoleStart s;
    s.hook = a & 1;
    s.bottom = bottoms[(a >> 1) & 3];
    s.top = tops[(b >> 6) & 3] <= s.bottom ? tops[(b >> 6) & 3] : 0;
    s.left = (a & 8) ? 5 : 0;
    s.right = (a & 16) ? 70 : kScreenCols - 1;
    s.row = b % kScreenRows;
    s.col = (a >> 5) * 11 % kScreenCols;
    return s;
}

// The screen as the start says, every cell marked so that a skipped or missed write shows.
inline void console_begin(const ConsoleStart &s)
{
    screen_reset();
    ansi_driver_reset();
    for (int r = 0; r < kScreenRows; r++)
        for (int c = 0; c < kScreenCols; c++)
            screen_cells[r][c] = ScreenCell{static_cast<uint8_t>('a' + (r * kScreenCols + c) % 26),
                                            static_cast<uint8_t>(r * 7 + c)};
    screen_hook_on = s.hook;
    window_top = static_cast<uint8_t>(s.top);
    window_bottom = static_cast<uint8_t>(s.bottom);
    window_left = static_cast<uint8_t>(s.left);
    window_right = static_cast<uint8_t>(s.right);
    screen_cursor_row = s.row;
    screen_cursor_col = s.col;
}

inline ConsoleState console_state()
{
    ConsoleState st;
    memcpy(st.cells, screen_cells, sizeof st.cells);
    st.row = screen_cursor_row;
    st.col = screen_cursor_col;
    st.reversed = ansi_reverse_state();
    st.text = ansi_in_text();
    st.bells = screen_bell_count;
    st.clamped = last_clamped_row;
    st.attr = ansi_driver_attr;
    return st;
}

// Bytes that make hidden state visible: they end a sequence under way, go back to the saved
// cursor and write there in the current colour, then with the colours swapped.
inline void console_probe()
{
    for (const char *p = "5m\033[uQ\033[7mR\nS"; *p; p++)
        dos_display_char(static_cast<uint8_t>(*p));
}

// Takes data both ways from start. Held pieces are cut where split (a seed) says, with the
// screen looked at between some of them. 0 when both ways agree, 1 when they differ after the
// data, 2 when only the probe shows a difference.
inline int console_twin_differs(const uint8_t *data, size_t n, const ConsoleStart &start,
                                uint32_t split)
{
    static ConsoleState byte_way, held_way; // large: not on the stack
    console_begin(start);
    for (size_t i = 0; i < n; i++)
        dos_display_char(data[i]);
    byte_way = console_state();
    console_probe();
    ConsoleState byte_probe = console_state();

    console_begin(start);
    screen_hold(1);
    size_t at = 0;
    while (at < n) {
        split = split * 1103515245u + 12345u;
        size_t piece = 1 + (split >> 8) % 700;
        if (piece > n - at)
            piece = n - at;
        dos_write_console(reinterpret_cast<const char *>(data + at), piece);
        at += piece;
        if ((split >> 20) % 4 == 0)
            screen_apply_held(); // somebody looked
    }
    screen_hold(0);
    held_way = console_state();
    if (!(held_way == byte_way))
        return 1;
    console_probe();
    held_way = console_state();
    return held_way == byte_probe ? 0 : 2;
}
