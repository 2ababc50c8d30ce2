// Long streams through the console driver. While a display file streams out its bytes are held
// and applied only when something may look at the screen: the pump, a BIOS call, the end of the
// stream. Of a long run only what is still on the screen at the end is drawn; the lines that
// scroll away before anyone could see them are followed for the cursor and the colour but not
// painted. Cells, cursor and driver state end exactly as the bytes one at a time leave them.
// A full buffer is applied on the program's own thread: at several GB/s the scan and the replay
// of the last screenful cost less than handing the buffer to another thread would.
#include <cstring>

#include "platform/screen.h"
#include "platform/screen_ansi.h"
#include "platform/screen_scan.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

constexpr size_t kHeldMax = 64 * 1024; // bytes held before they are applied regardless

size_t screen_held_len;                               // bytes held
alignas(kScanBlock) static uint8_t held[kHeldMax + kScanBlock];
static int hold_on;                                   // 1 while console writes are held
void (*screen_owed)();                                // the source of bytes owed, or none

// A point where a replay may start: just after a byte whose line feed scrolled the window.
struct StreamMark {
    size_t pos; // the byte after it
    int col;    // the cursor column there
};

// The bytes of a 64-byte block that do not go straight into cells (controls and DEL), as bits.
static inline uint64_t control_bits(const uint8_t *block)
{
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i del = _mm_set1_epi8(static_cast<char>(kDel));
    uint64_t bits = 0;
    for (int k = 0; k < 4; k++) {
        __m128i v = _mm_load_si128(reinterpret_cast<const __m128i *>(block + 16 * k));
        __m128i printable = _mm_cmpeq_epi8(_mm_max_epu8(v, space), v);
        __m128i ok = _mm_andnot_si128(_mm_cmpeq_epi8(v, del), printable);
        bits |= static_cast<uint64_t>(~_mm_movemask_epi8(ok) & 0xFFFF) << (16 * k);
    }
    return bits;
#else
    uint64_t bits = 0;
    for (int k = 0; k < 64; k++)
        bits |= static_cast<uint64_t>(block[k] < 0x20 || block[k] == kDel) << k;
    return bits;
#endif
}

// Finds the control bytes of held bytes block by block, keeping the last block's bits.
struct ControlScan {
    const uint8_t *p; // the held bytes (block-aligned, with a block to spare)
    size_t block;     // offset of the block whose bits are kept (SIZE_MAX: none yet)
    uint64_t bits;
};

// The first control byte at or after i, or end when there is none before it.
static inline size_t next_control(ControlScan *cs, size_t i, size_t end)
{
    size_t block = i & ~(kScanBlock - 1);
    while (block < end) {
        if (block != cs->block) {
            cs->block = block;
            cs->bits = control_bits(cs->p + block);
        }
        uint64_t bits = block < i ? cs->bits & (~0ULL << (i - block)) : cs->bits;
        if (bits) {
            size_t at = block + static_cast<size_t>(__builtin_ctzll(bits));
            return at < end ? at : end;
        }
        block += kScanBlock;
    }
    return end;
}

// A row-keeping sequence at p (p[0] is ESC): ESC [ then digits and semicolons, then m, C, D or
// K, whole within avail bytes. Its length, or 0 for any other sequence or one cut short.
// *final gets its final byte and *resets whether its first parameter is absent or 0 (an SGR
// that leaves the attribute independent of what it was).
static inline size_t row_seq(const uint8_t *p, size_t avail, uint8_t *final, int *resets)
{
    if (avail < 3 || p[1] != '[')
        return 0;
    size_t k = 0;           // parameter bytes
    size_t first = 0;       // bytes of the first parameter
    int zeros = 1;          // the first parameter is all '0'
#if defined(__SSE2__)
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 2));
    __m128i d = _mm_sub_epi8(v, _mm_set1_epi8('0'));
    __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d);
    __m128i semi = _mm_cmpeq_epi8(v, _mm_set1_epi8(';'));
    unsigned param = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(digit, semi)));
    k = static_cast<size_t>(__builtin_ctz(~param | 0x10000u));
    if (k < 16) {
        unsigned semis = static_cast<unsigned>(_mm_movemask_epi8(semi));
        unsigned zero = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(d, _mm_setzero_si128())));
        first = static_cast<size_t>(__builtin_ctz(semis | (1u << k)));
        unsigned want = (1u << first) - 1;
        zeros = (zero & want) == want;
    } else
#endif
    {
        k = 0;
        while (2 + k < avail && ((p[2 + k] >= '0' && p[2 + k] <= '9') || p[2 + k] == ';'))
            k++;
        first = 0;
        while (first < k && p[2 + first] != ';')
            first++;
        zeros = 1;
        for (size_t j = 0; j < first; j++)
            zeros &= p[2 + j] == '0';
    }
    size_t len = k + 3;
    if (len > avail)
        return 0;
    uint8_t f = p[len - 1];
    if (f != 'm' && f != 'C' && f != 'D' && f != 'K')
        return 0;
    *final = f;
    *resets = zeros;
    return len;
}

// Applies p[a, b), a run of the bytes run_follow accepts, exactly, the driver in text state.
static void run_exact(ControlScan *cs, size_t a, size_t b)
{
    const uint8_t *p = cs->p;
    while (a < b) {
        size_t c = next_control(cs, a, b);
        if (c > a)
            screen_put_run(p + a, c - a, ansi_driver_attr);
        if (c >= b)
            return;
        uint8_t final = 0;
        int resets = 0;
        size_t len = p[c] == kEsc ? row_seq(p + c, b - c, &final, &resets) : 0;
        if (len > 0) {
            ansi_apply_seq(p + c, len);
            a = c + len;
        } else {
            dos_display_char(p[c]);
            a = c + 1;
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
        int resets = 0;
        size_t len = row_seq(p + at, to - at, &final, &resets);
        if (final == 'm')
            ansi_apply_seq(p + at, len);
        from = at + len;
    }
}

// Follows the run from p[a] that keeps to the cursor's row but for line feeds (printable
// bytes, CR, LF, BS, and ESC [ ... m, C, D, K), for the cursor alone (from row and *colp), up
// to the first byte of another kind or b. Returns where the run ends, *colp the column there.
// When the run scrolled the rows down to bottom more times than they hold (height), *mark is
// the replay point: what came before it is out of sight.
static size_t run_follow(ControlScan *cs, size_t a, size_t b, int row, int *colp, int bottom,
                         int height, StreamMark *mark, int *found)
{
    constexpr size_t kRing = 32; // marks of the last scrolls kept (at least the rows)
    static_assert(kRing >= kScreenRows, "the ring must hold a mark for every row");
    const uint8_t *p = cs->p;
    StreamMark ring[kRing];
    size_t scrolls = 0;
    int col = *colp;
    size_t i = a;
    // A line feed before pos (written or from a wrap): down a row, or a scroll at the bottom.
    auto line_feed = [&](size_t pos) {
        if (row < bottom) {
            row++;
            return;
        }
        ring[scrolls % kRing] = StreamMark{pos, col};
        scrolls++;
    };
    while (i < b) {
        size_t c = next_control(cs, i, b);
        size_t left = c - i;
        // Writing the last column wraps at once.
        while (left >= static_cast<size_t>(kScreenCols - col)) {
            size_t room = static_cast<size_t>(kScreenCols - col);
            i += room;
            left -= room;
            col = 0;
            line_feed(i);
        }
        col += static_cast<int>(left);
        i = c;
        if (c >= b)
            break;
        uint8_t ch = p[c];
        if (ch == '\n') {
            i = c + 1;
            line_feed(i);
        } else if (ch == '\r') {
            col = 0;
            i = c + 1;
        } else if (ch == kEsc) {
            uint8_t final = 0;
            int resets = 0;
            size_t len = row_seq(p + c, b - c, &final, &resets);
            if (len == 0)
                break;
            if (final == 'C' || final == 'D')
                col = ansi_seq_column(p + c, len, col);
            i = c + len;
        } else if (ch == '\b') {
            col -= col > 0;
            i = c + 1;
        } else {
            break;
        }
    }
    *colp = col;
    *found = 0;
    if (height > 0 && scrolls >= static_cast<size_t>(height)) {
        *mark = ring[(scrolls - static_cast<size_t>(height)) % kRing];
        *found = 1;
    }
    return i;
}

// Where the run from p[a] that run_follow would accept ends (the driver in text state at a),
// found whole blocks at a time.
static size_t run_scan(const uint8_t *p, size_t a, size_t n)
{
    size_t end = screen_scan_blocks(p, a, n);
    // A sequence begun before the end but bad or cut short there ends the run at its ESC.
    const void *hit = end > a ? memrchr(p + a, kEsc, end - a) : nullptr;
    if (hit) {
        size_t at = static_cast<size_t>(static_cast<const uint8_t *>(hit) - p);
        uint8_t final = 0;
        int resets = 0;
        if (row_seq(p + at, end - at, &final, &resets) == 0)
            end = at;
    }
    return end;
}

// The start of the last SGR before x (in a run run_follow accepts, from a) that resets the
// attribute, or a when there is none.
static size_t last_reset(const uint8_t *p, size_t a, size_t x)
{
    size_t to = x;
    while (to > a) {
        const void *hit = memrchr(p + a, kEsc, to - a);
        if (!hit)
            break;
        size_t at = static_cast<size_t>(static_cast<const uint8_t *>(hit) - p);
        uint8_t final = 0;
        int resets = 0;
        if (row_seq(p + at, x - at, &final, &resets) != 0 && final == 'm' && resets)
            return at;
        to = at;
    }
    return a;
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

// Starts the replay of a run at x, just after a line feed that scrolled, with at least a
// screenful of scrolls to come: the rows start blank there, with the cursor on the bottom row at
// col and the colour the run had reached (followed from the last reset before x).
static void replay_from(const uint8_t *p, size_t a, size_t x, int top, int bottom, int col)
{
    run_colours(p, last_reset(p, a, x), x);
    screen_blank_rows(top, bottom);
    screen_cursor_row = bottom;
    screen_cursor_col = col;
}

// The held bytes p[0, n) through the driver as dos_display_char one at a time would take them.
// A run with a screenful of line feeds more than it needs to reach the bottom is replayed from
// the line feed that leaves exactly a screenful of scrolls; the column there is followed from
// the last CR before it. Other runs are followed byte by byte for their replay point.
static void apply_bytes(const uint8_t *p, size_t n)
{
    ControlScan cs = {p, SIZE_MAX, 0};
    size_t i = 0;
    while (i < n) {
        if (!ansi_in_text()) {
            dos_display_char(p[i++]);
            continue;
        }
        int top = 0, bottom = 0;
        int skippable = scroll_rows(&top, &bottom);
        int height = bottom - top + 1;
        size_t j = run_scan(p, i, n);
        // Enough line feeds to reach the bottom and then scroll a screenful: the one with
        // height - 1 after it is where the replay starts.
        size_t lf_at = j, replay_lf = 0;
        int need = skippable ? bottom - screen_cursor_row + height : 0, got = 0;
        while (got < need) {
            const void *hit = memrchr(p + i, '\n', lf_at - i);
            if (!hit)
                break;
            lf_at = static_cast<size_t>(static_cast<const uint8_t *>(hit) - p);
            if (++got == height)
                replay_lf = lf_at;
        }
        if (skippable && got == need) {
            lf_at = replay_lf;
            const void *cr = memrchr(p + i, '\r', lf_at - i);
            size_t from = cr ? static_cast<size_t>(static_cast<const uint8_t *>(cr) - p) + 1 : i;
            int col = cr ? 0 : screen_cursor_col;
            StreamMark unused = {};
            int found = 0;
            run_follow(&cs, from, lf_at, 0, &col, kScreenRows, 0, &unused, &found);
            replay_from(p, i, lf_at + 1, top, bottom, col);
            i = lf_at + 1;
        } else if (skippable) {
            StreamMark mark = {};
            int found = 0, col = screen_cursor_col;
            run_follow(&cs, i, j, screen_cursor_row, &col, bottom, height, &mark, &found);
            if (found) {
                replay_from(p, i, mark.pos, top, bottom, mark.col);
                i = mark.pos;
            }
        }
        run_exact(&cs, i, j);
        i = j;
        if (i < n)
            dos_display_char(p[i++]); // a byte of another kind: the driver's own path
    }
}

// The owed bytes into the held ones, before anything else is written or looked at.
static void pay_owed()
{
    if (!screen_owed)
        return;
    void (*feed)() = screen_owed;
    screen_owed = nullptr;
    feed();
}

void screen_owe(void (*feed)())
{
    if (screen_owed && screen_owed != feed)
        pay_owed();
    screen_owed = feed;
}

uint8_t *screen_hold_room(size_t *room)
{
    if (screen_held_len == kHeldMax) {
        size_t n = screen_held_len;
        screen_held_len = 0;
        apply_bytes(held, n);
    }
    *room = kHeldMax - screen_held_len;
    return held + screen_held_len;
}

void screen_hold_took(size_t n)
{
    screen_held_len += n;
}

// Applies what is held, and what is owed after it.
void screen_apply_held()
{
    pay_owed();
    size_t n = screen_held_len;
    screen_held_len = 0;
    apply_bytes(held, n);
}

int screen_lazy;

// While on, console writes are held; switching off applies them (nobody looking: later).
void screen_hold(int on)
{
    if (!on && !screen_lazy)
        screen_apply_held();
    hold_on = on ? 1 : 0;
}

void screen_hold_stop()
{
    hold_on = 0;
}

// Function 40h on handles 1 and 2: the bytes as through function 02h, held while holding.
// Applied bytes pass through the held buffer too, which the scans need.
void dos_write_console(const char *buf, size_t n)
{
    if (!buf)
        return;
    pay_owed();
    const uint8_t *p = reinterpret_cast<const uint8_t *>(buf);
    while (n > 0) {
        size_t room = 0;
        uint8_t *to = screen_hold_room(&room);
        size_t k = n < room ? n : room;
        memcpy(to, p, k);
        screen_hold_took(k);
        p += k;
        n -= k;
    }
    if (!hold_on)
        screen_apply_held();
}

// Nothing held, nothing holding.
void screen_stream_reset()
{
    screen_lazy = 0;
    screen_held_len = 0;
    hold_on = 0;
    screen_owed = nullptr;
}
