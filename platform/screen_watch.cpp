// Terminals that only watch the local screen (a second console): painted with plain ANSI and
// UTF-8 from the cells, only what changed, never waited on. A watcher that cannot take a paint
// at once misses it and is painted whole at the next one; its keys are not read here.
#include "platform/screen.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

constexpr int kWatchers = 4;

// Plain zero-initialised state: the table is in use before any constructor could run (a
// program's static initialisers may already paint).
struct Watcher {
    int used;                                    // 1 while fd is a watching terminal
    int fd;
    int rows;                                    // its height (the bottom rows are shown)
    int valid;                                   // painted mirrors what it shows
    ScreenCell painted[kScreenRows][kScreenCols];
};

static Watcher watchers[kWatchers];

// PC colour numbers to ANSI ones.
static const int pc_ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

int screen_watch_add(int fd)
{
    for (Watcher &w : watchers) {
        if (w.used)
            continue;
        w.used = 1;
        w.fd = fd;
        w.valid = 0;
        struct winsize ws = {};
        w.rows = ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_row < kScreenRows
                     ? ws.ws_row
                     : kScreenRows;
        return 0;
    }
    return -1;
}

void screen_watch_remove(int fd)
{
    for (Watcher &w : watchers)
        if (w.used && w.fd == fd) {
            w.used = 0;
            w.valid = 0;
        }
}

int screen_watch_count()
{
    int n = 0;
    for (const Watcher &w : watchers)
        n += w.used;
    return n;
}

// The cell's SGR: colours, brightness and blink from the scratch.
static void cell_sgr(std::string &out, uint8_t attr)
{
    char buf[48];
    int fg = attr & 7, bg = (attr >> 4) & 7;
    snprintf(buf, sizeof buf, "\x1b[0;%d;%d%s%sm", (attr & 8) ? 90 + pc_ansi[fg] : 30 + pc_ansi[fg],
             40 + pc_ansi[bg], (attr & 8) ? ";1" : "", (attr & 0x80) ? ";5" : "");
    out += buf;
}

// The UTF-8 form of a code point.
static void put_utf8(std::string &out, uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void screen_watch_flush()
{
    if (screen_watch_count() == 0)
        return;
    screen_sync();
    for (Watcher &w : watchers) {
        if (!w.used)
            continue;
        std::string out;
        int top = kScreenRows - w.rows;
        if (!w.valid)
            out += "\x1b[0m\x1b[H\x1b[2J";
        int last_attr = -1, at_r = -1, at_c = -1;
        for (int r = top; r < kScreenRows; r++) {
            for (int c = 0; c < kScreenCols; c++) {
                ScreenCell cell = screen_cells[r][c];
                if (w.valid && w.painted[r][c].ch == cell.ch && w.painted[r][c].attr == cell.attr)
                    continue;
                if (at_r != r || at_c != c) {
                    char mv[48];
                    snprintf(mv, sizeof mv, "\x1b[%d;%dH", r - top + 1, c + 1);
                    out += mv;
                }
                if (cell.attr != last_attr) {
                    cell_sgr(out, cell.attr);
                    last_attr = cell.attr;
                }
                put_utf8(out, screen_cell_glyph(cell));
                at_r = r;
                at_c = c + 1;
            }
        }
        if (out.empty() && w.valid)
            continue;
        char mv[48];
        int cr = screen_cursor_row - top;
        snprintf(mv, sizeof mv, "\x1b[0m\x1b[%d;%dH", cr < 0 ? 1 : cr + 1, screen_cursor_col + 1);
        out += mv;
        ssize_t n = write(w.fd, out.data(), out.size());
        if (n == static_cast<ssize_t>(out.size())) {
            memcpy(w.painted, screen_cells, sizeof w.painted);
            w.valid = 1;
        } else {
            w.valid = 0; // a part went, or none: all of it next time
        }
    }
}
