// Long streams through the console driver. While a display file streams out its bytes are held
// and applied only when something may look at the screen: the pump, a BIOS call, the end of the
// stream. Of a long run only what is still on the screen at the end is drawn; the lines that
// scroll away before anyone could see them are followed for the cursor and the colour but not
// painted. Cells, cursor and driver state end exactly as the bytes one at a time leave them.
#include <cstring>

#include "platform/screen.h"
#include "platform/screen_ansi.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

constexpr size_t kHeldMax = 64 * 1024; // bytes held before they are applied regardless
constexpr size_t kNoReset = SIZE_MAX;  // no resetting SGR seen in the run
constexpr uint8_t kEsc = 27;
constexpr uint8_t kDel = 127;

size_t screen_held_len;          // bytes held now
static uint8_t held[kHeldMax];   // the held bytes
static int hold_on;              // 1 while console writes are held

// A point where a replay may start: just after a byte whose line feed scrolled the window.
struct StreamMark {
    size_t pos;      // the byte after it
    int col;         // the cursor column there
    size_t sgr_from; // start of the last resetting SGR before pos, or kNoReset
};

// The part of p[0, n) that goes straight into cells: printable bytes, DEL excepted.
static size_t text_run(const uint8_t *p, size_t n)
{
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i del = _mm_set1_epi8(static_cast<char>(kDel));
    for (; i + 16 <= n; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        __m128i printable = _mm_cmpeq_epi8(_mm_max_epu8(v, space), v);
        __m128i ok = _mm_andnot_si128(_mm_cmpeq_epi8(v, del), printable);
        unsigned bad = ~static_cast<unsigned>(_mm_movemask_epi8(ok)) & 0xFFFFu;
        if (bad)
            return i + static_cast<size_t>(__builtin_ctz(bad));
    }
#endif
    while (i < n && p[i] >= 0x20 && p[i] != kDel)
        i++;
    return i;
}

// Applies p[a, b), a run of the bytes run_follow accepts, exactly, the driver in text state.
static void run_exact(const uint8_t *p, size_t a, size_t b)
{
    while (a < b) {
        uint8_t c = p[a];
        if (c >= 0x20 && c != kDel) {
            size_t k = text_run(p + a, b - a);
            screen_put_run(p + a, k, ansi_driver_attr);
            a += k;
        } else if (c == kEsc) {
            uint8_t final = 0;
            size_t len = ansi_row_seq(p + a, b - a, &final);
            ansi_apply_seq(p + a, len);
            a += len;
        } else {
            dos_display_char(c);
            a++;
        }
    }
}

// The colour changes of p[from, to) (a run run_follow accepted), in order.
static void run_colours(const uint8_t *p, size_t from, size_t to)
{
    while (from < to) {
        const void *hit = memchr(p + from, kEsc, to - from);
        if (!hit)
            return;
        size_t at = static_cast<size_t>(static_cast<const uint8_t *>(hit) - p);
        uint8_t final = 0;
        size_t len = ansi_row_seq(p + at, to - at, &final);
        if (final == 'm')
            ansi_apply_seq(p + at, len);
        from = at + len;
    }
}

// Follows the run from p[a] that keeps to the cursor's row but for line feeds (printable
// bytes, CR, LF, BS, and ESC [ ... m, C, D, K), for the cursor alone, up to the first byte of
// another kind or b. Returns where the run ends. When the run scrolled the rows top..bottom
// more times than they hold, *mark is the replay point: what came before it is out of sight.
static size_t run_follow(const uint8_t *p, size_t a, size_t b, int bottom, int height,
                         StreamMark *mark, int *found)
{
    StreamMark ring[kScreenRows]; // the marks of the last scrolls
    long scrolls = 0;
    int row = screen_cursor_row;
    int col = screen_cursor_col;
    size_t sgr_from = kNoReset;
    size_t i = a;
    // A line feed at pos (written or from a wrap): down a row, or a scroll at the bottom.
    auto line_feed = [&](size_t pos) {
        if (row < bottom) {
            row++;
            return;
        }
        ring[scrolls % kScreenRows] = StreamMark{pos, col, sgr_from};
        scrolls++;
    };
    while (i < b) {
        uint8_t c = p[i];
        if (c >= 0x20 && c != kDel) {
            size_t k = text_run(p + i, b - i);
            size_t left = k;
            size_t pos = i;
            // Writing the last column wraps at once.
            while (left >= static_cast<size_t>(kScreenCols - col)) {
                size_t room = static_cast<size_t>(kScreenCols - col);
                pos += room;
                left -= room;
                col = 0;
                line_feed(pos);
            }
            col += static_cast<int>(left);
            i += k;
        } else if (c == '\r') {
            col = 0;
            i++;
        } else if (c == '\n') {
            i++;
            line_feed(i);
        } else if (c == '\b') {
            if (col > 0)
                col--;
            i++;
        } else if (c == kEsc) {
            uint8_t final = 0;
            size_t len = ansi_row_seq(p + i, b - i, &final);
            if (len == 0)
                break;
            if (final == 'm') {
                if (ansi_seq_resets(p + i, len))
                    sgr_from = i;
            } else if (final != 'K') {
                col = ansi_seq_column(p + i, len, col);
            }
            i += len;
        } else {
            break;
        }
    }
    *found = 0;
    if (height > 0 && scrolls >= height) {
        *mark = ring[(scrolls - height) % kScreenRows];
        *found = 1;
    }
    return i;
}

// The rows a line feed at the bottom scrolls (the window while the hook is on, else the whole
// screen), when they span the full width and hold the cursor; 0 when a run cannot be skipped.
static int scroll_rows(int *top, int *bottom)
{
    *top = 0;
    *bottom = kScreenRows - 1;
    if (screen_hook_on) {
        if (window_left != 0 || window_right != kScreenCols - 1 || window_top > window_bottom ||
            window_bottom >= kScreenRows)
            return 0;
        *top = window_top;
        *bottom = window_bottom;
    }
    return screen_cursor_row >= *top && screen_cursor_row <= *bottom;
}

// Bytes through the driver as dos_display_char one at a time would take them.
static void apply_bytes(const uint8_t *p, size_t n)
{
    size_t i = 0;
    while (i < n) {
        if (!ansi_in_text()) {
            dos_display_char(p[i++]);
            continue;
        }
        int top = 0, bottom = 0;
        int skippable = scroll_rows(&top, &bottom);
        StreamMark mark = {};
        int found = 0;
        size_t j = run_follow(p, i, n, bottom, skippable ? bottom - top + 1 : 0, &mark, &found);
        if (found) {
            // The rows were scrolled through whole after the mark: they start blank there,
            // with the cursor on the bottom row and the colour the run had reached.
            run_colours(p, mark.sgr_from == kNoReset ? i : mark.sgr_from, mark.pos);
            screen_blank_rows(top, bottom);
            screen_cursor_row = bottom;
            screen_cursor_col = mark.col;
            i = mark.pos;
        }
        run_exact(p, i, j);
        i = j;
        if (i < n)
            dos_display_char(p[i++]); // a byte of another kind: the driver's own path
    }
}

// Applies what is held.
void screen_apply_held()
{
    size_t n = screen_held_len;
    screen_held_len = 0;
    apply_bytes(held, n);
}

// While on, console writes are held; switching off applies them.
void screen_hold(int on)
{
    if (!on)
        screen_apply_held();
    hold_on = on ? 1 : 0;
}

// Function 40h on handles 1 and 2: the bytes as through function 02h, held while holding.
void dos_write_console(const char *buf, size_t n)
{
    if (!buf || n == 0)
        return;
    const uint8_t *p = reinterpret_cast<const uint8_t *>(buf);
    if (hold_on) {
        if (n > kHeldMax - screen_held_len)
            screen_apply_held();
        if (n <= kHeldMax - screen_held_len) {
            memcpy(held + screen_held_len, p, n);
            screen_held_len += n;
            return;
        }
    }
    screen_sync();
    apply_bytes(p, n);
}

// Nothing held, nothing holding.
void screen_stream_reset()
{
    screen_held_len = 0;
    hold_on = 0;
}
