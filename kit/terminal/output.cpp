// Output to the caller and the local screen: every write of the kit and its door program goes
// through these primitives. Each has a local half (the sysop's screen, only while ck_display is
// exactly 1) and a remote half (the caller's line); they differ in which local writer they use.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kit/kit.h"
#include "platform/screen.h"

int16_t ck_linenum;   // counts ck_newline calls; the kit never reads it
int16_t ansi_mode;    // the caller's terminal understands ANSI cursor control
int16_t carrier_lost; // while nonzero nothing more goes out through ck_transmit_data

// The colour sequences, indexed by colour number 0..16.
const char *const color_codes[17] = {
    "\x1b[0m",    "\x1b[34;40m", "\x1b[0;32m", "\x1b[0;36m", "\x1b[0;31m",    "\x1b[0;35m",
    "\x1b[0;33m", "\x1b[0;37m",  "\x1b[1;30m", "\x1b[1;34m", "\x1b[1;32m",    "\x1b[1;36m",
    "\x1b[1;31m", "\x1b[1;35m",  "\x1b[1;33m", "\x1b[1;37m", "\x1b[0;30;47m",
};

// After a display the local screen may still owe the file (it is paid when something looks at
// the cells). The local halves of the lines written then wait behind that debt, so that the
// caller's prompt is not held up by the replay of the whole file; whoever looks next pays the
// file and these lines in order, and the sysop's screen is painted once, in its latest state.
enum TailKind : uint8_t { kTailBios, kTailDos, kTailChar };
struct TailHead {
    uint8_t kind;   // which local writer
    uint8_t attr;   // local_attr when it was written
    uint16_t len;   // bytes after the head
    int16_t status; // status_drawing when it was written
};
constexpr size_t kTailMax = 4096; // past this the debt is paid and the writes go straight on
alignas(TailHead) static uint8_t tail[kTailMax];
static size_t tail_len;
static void (*tail_before)(); // the debt the lines wait behind (nullptr: only held bytes)

// The room an entry of n bytes takes, heads kept aligned.
static size_t tail_step(size_t n)
{
    return (sizeof(TailHead) + n + alignof(TailHead) - 1) & ~(alignof(TailHead) - 1);
}

static void pay_tail()
{
    if (tail_before)
        tail_before();
    tail_before = nullptr;
    uint8_t attr = local_attr;
    int16_t status = status_drawing;
    size_t at = 0, end = tail_len;
    tail_len = 0;
    while (at < end) {
        TailHead h;
        memcpy(&h, tail + at, sizeof h);
        const char *p = reinterpret_cast<const char *>(tail + at + sizeof h);
        local_attr = h.attr;
        status_drawing = h.status;
        if (h.kind == kTailDos)
            dos_write_console(p, h.len);
        else
            for (uint16_t i = 0; i < h.len; i++)
                local_putc(static_cast<unsigned char>(p[i]));
        at += tail_step(h.len);
    }
    local_attr = attr;
    status_drawing = status;
}

// Puts the local half of a write behind the debt when there is one; 0 when it must be written
// now (no debt, or no room: the debt is then paid first).
static int tail_add(TailKind kind, const char *s, size_t n)
{
    if (screen_owed != pay_tail)
        return 0;
    size_t need = tail_step(n);
    if (n > UINT16_MAX || tail_len + need > kTailMax) {
        screen_sync();
        return 0;
    }
    TailHead h = {kind, local_attr, static_cast<uint16_t>(n), status_drawing};
    memcpy(tail + tail_len, &h, sizeof h);
    memcpy(tail + tail_len + sizeof h, s, n);
    tail_len += need;
    return 1;
}

void local_defer_behind_debt()
{
    if (screen_owed == pay_tail || (!screen_owed && !screen_held_len))
        return;
    tail_before = screen_owed;
    tail_len = 0;
    screen_owed = pay_tail;
}

// Room for ESC [ rr ; cc H and the terminator, with some to spare.
constexpr int kCursorSeqLen = 16;
static char cursor_seq[kCursorSeqLen];

// A string on both screens, locally through the BIOS writer.
void ck_s_puts(const char *s)
{
    if (!s) return;
    if (screen_lazy || screen_owed == pay_tail) { // the caller first, the local screen after
        ck_transmit_data(s);
        if (ck_display == 1 && !tail_add(kTailBios, s, strlen(s))) local_puts(s);
        return;
    }
    if (ck_display == 1) local_puts(s);
    ck_transmit_data(s);
}

// A string on both screens, locally through DOS so the console ANSI driver interprets it.
void ck_s_putstd(const char *s)
{
    if (s) s_putstd_len(s, strlen(s));
}

// n bytes on both screens as ck_s_putstd shows a string of them (a long run, its length known).
void s_putstd_len(const char *s, size_t n)
{
    if (!s) return;
    if (screen_lazy || screen_owed == pay_tail) {
        if (carrier_lost == 0) remote_write(s, n);
        if (ck_display == 1 && !tail_add(kTailDos, s, n)) dos_write_console(s, n);
        return;
    }
    if (ck_display == 1) dos_write_console(s, n);
    if (carrier_lost == 0) remote_write(s, n);
}

// One character on both screens; the caller's half ignores carrier_lost and never waits.
void ck_s_putc(int c)
{
    int b = c & 0xFF;
    if (screen_lazy || screen_owed == pay_tail) {
        remote_putc(b);
        char ch = static_cast<char>(b);
        if (ck_display == 1 && !tail_add(kTailChar, &ch, 1)) local_putc(b);
        return;
    }
    if (ck_display == 1) local_putc(b);
    remote_putc(b);
}

// A string on the local screen only.
void ck_s_putsn(const char *s)
{
    if (!s) return;
    if (ck_display == 1) local_puts(s);
}

// Several strings, ended by a null pointer, each as ck_s_puts.
void ck_s_putv(const char *first, ...)
{
    va_list ap;
    va_start(ap, first);
    for (const char *s = first; s; s = va_arg(ap, const char *))
        ck_s_puts(s);
    va_end(ap);
}

// The caller's half of a string: nothing once the carrier is gone.
void ck_transmit_data(const char *s)
{
    if (!s || carrier_lost != 0) return;
    remote_puts(s);
}

// Carriage return and line feed on both screens.
void ck_newline()
{
    ck_s_puts("\r\n");
    ck_linenum++;
}

// Erases n characters left of the cursor on both screens.
void ck_back_space(int n)
{
    for (int i = 0; i < n; i++)
        ck_s_puts("\b \b");
}

// Clears from the cursor to the end of the line, when the caller has ANSI.
void ck_clear_eol()
{
    if (ansi_mode != 0) ck_s_putstd("\x1b[K");
}

// Clears one row (counted from 1), when the caller has ANSI.
void ck_clear_row(int row)
{
    if (ansi_mode == 0) return;
    ck_pos_cursor(row, 1);
    ck_clear_eol();
}

// Moves the cursor on both screens to row 1..25, column 1..80; anything else sends nothing.
void ck_pos_cursor(int row, int col)
{
    if (ansi_mode == 0 || row < 1 || row > kScreenRows || col < 1 || col > kScreenCols) return;
    snprintf(cursor_seq, sizeof cursor_seq, "\x1b[%d;%dH", row, col);
    ck_s_putstd(cursor_seq);
}

// Clears both screens. Today's terminals, unlike the PC's ANSI driver, leave the cursor where it
// was on ESC[2J, so the caller also gets ESC[H; the local driver homes by itself.
void ck_clr_screen()
{
    if (ck_DUMP_USER != 0) return;
    if (ansi_mode != 0) {
        int later = screen_lazy || screen_owed == pay_tail;
        if (ck_display == 1 && !later) local_puts_dos("\x1b[2J");
        ck_transmit_data("\x1b[2J\x1b[H");
        if (ck_display == 1 && later && !tail_add(kTailDos, "\x1b[2J", 4)) local_puts_dos("\x1b[2J");
        return;
    }
    ck_transmit_data("\f");
    local_puts_dos("\x1b[2J");
}

// Whether the caller's terminal understands ANSI cursor control.
void ck_set_ANSI(int flag)
{
    ansi_mode = (int16_t)flag;
}

// Selects a colour (0..16) on both screens; out of range or colours off means 7.
void ck_color(int colour)
{
    if ((ck_graphics & 1) == 0 || colour < 0 || colour > 16) colour = 7;
    set_local_attr(colour);
    if (ck_graphics != 0) ck_s_putstd(color_codes[colour]);
}

// Back to the state before any door was opened.
void output_reset()
{
    tail_len = 0;
    tail_before = nullptr;
    ck_linenum = 0;
    ansi_mode = 0;
    carrier_lost = 0;
    cursor_seq[0] = 0;
}
