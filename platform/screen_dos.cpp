// The DOS display-character path (int 21h function 02h and writes to handles 1 and 2) with a
// console ANSI driver in front of it, as a sysop's CONFIG.SYS would have installed.
#include "platform/screen.h"
#include "platform/screen_ansi.h"

uint8_t ansi_driver_attr = 7; // the driver's current attribute

constexpr int kAnsiMaxParams = 8; // numeric parameters kept of one sequence (more are dropped)

enum AnsiState { kAnsiText, kAnsiEsc, kAnsiCsi };

static AnsiState ansi_state = kAnsiText;  // where the parser stands
static int ansi_params[kAnsiMaxParams];   // parameters of the sequence being read
static int ansi_nparams = 0;              // parameters started (0: none yet)
static int ansi_saved_row = 0;            // cursor saved by ESC[s
static int ansi_saved_col = 0;
static int ansi_reversed = 0;             // ESC[7m in force: colours swapped

// The n-th parameter, or def when it is absent or 0 where 0 means the default.
static int ansi_param(int n, int def)
{
    if (n >= ansi_nparams || ansi_params[n] <= 0)
        return def;
    return ansi_params[n];
}

// Keeps v inside lo..hi.
static int ansi_clamp(int v, int lo, int hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

// ANSI colour order (black red green yellow blue magenta cyan white) to the PC's.
static const uint8_t ansi_to_pc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// One SGR parameter applied to the driver's attribute.
static void ansi_sgr_one(int p)
{
    uint8_t a = ansi_driver_attr;
    if (p == 0) {
        a = 7;
        ansi_reversed = 0;
    } else if (p == 1) {
        a = static_cast<uint8_t>(a | 0x08);
    } else if (p == 5) {
        a = static_cast<uint8_t>(a | 0x80);
    } else if (p == 7 || p == 27) {
        // Reverse swaps the colours once; asking again while reversed changes nothing.
        int fg = a & 7, bg = (a >> 4) & 7;
        if ((p == 7) != (ansi_reversed != 0)) {
            a = static_cast<uint8_t>((a & 0x88) | (fg << 4) | bg);
            ansi_reversed = p == 7;
        }
    } else if (p == 22) {
        a = static_cast<uint8_t>(a & ~0x08);
    } else if (p == 25) {
        a = static_cast<uint8_t>(a & ~0x80);
    } else if (p >= 30 && p <= 37) {
        a = static_cast<uint8_t>((a & 0xF8) | ansi_to_pc[p - 30]);
    } else if (p == 39) {
        a = static_cast<uint8_t>((a & 0xF8) | 7);
    } else if (p >= 40 && p <= 47) {
        a = static_cast<uint8_t>((a & 0x8F) | (ansi_to_pc[p - 40] << 4));
    } else if (p == 49) {
        a = static_cast<uint8_t>(a & 0x8F);
    }
    ansi_driver_attr = a;
}

// ESC [ ... m: every parameter in order; none at all is 0.
static void ansi_sgr()
{
    if (ansi_nparams == 0) {
        ansi_sgr_one(0);
        return;
    }
    for (int i = 0; i < ansi_nparams; i++)
        ansi_sgr_one(ansi_params[i] < 0 ? 0 : ansi_params[i]);
}

// ESC [ row ; col H (and f): 1-based, clamped to the screen, through the BIOS.
static void ansi_cup()
{
    int row = ansi_clamp(ansi_param(0, 1), 1, kScreenRows);
    int col = ansi_clamp(ansi_param(1, 1), 1, kScreenCols);
    bios_set_cursor(row - 1, col - 1);
}

// ESC [ n A/B/C/D: relative moves that stop at the screen's edges.
static void ansi_move(int drow, int dcol)
{
    int n = ansi_param(0, 1);
    int row = ansi_clamp(screen_cursor_row + drow * n, 0, kScreenRows - 1);
    int col = ansi_clamp(screen_cursor_col + dcol * n, 0, kScreenCols - 1);
    bios_set_cursor(row, col);
}

static void ansi_up() { ansi_move(-1, 0); }
static void ansi_down() { ansi_move(1, 0); }
static void ansi_right() { ansi_move(0, 1); }
static void ansi_left() { ansi_move(0, -1); }

// Blanks part of a row with the driver's attribute.
static void ansi_blank(int row, int from, int to)
{
    for (int c = from; c <= to; c++) {
        screen_cells[row][c].ch = ' ';
        screen_cells[row][c].attr = ansi_driver_attr;
    }
}

// ESC [ n J: 2 clears the screen (through the BIOS scroll, so the hook keeps the status rows)
// and homes the cursor; 0 and 1 clear from and to the cursor.
static void ansi_erase_display()
{
    int mode = ansi_nparams > 0 && ansi_params[0] > 0 ? ansi_params[0] : 0;
    if (mode == 2) {
        bios_scroll_up(0, ansi_driver_attr, 0, 0, kScreenRows - 1, kScreenCols - 1);
        bios_set_cursor(0, 0);
    } else if (mode == 0) {
        // A console driver clears through the BIOS scroll, which the hook keeps off the status
        // rows; the rows below the window are cleared only when no hook guards them.
        int last = screen_hook_on ? window_bottom : kScreenRows - 1;
        ansi_blank(screen_cursor_row, screen_cursor_col, kScreenCols - 1);
        for (int r = screen_cursor_row + 1; r <= last; r++)
            ansi_blank(r, 0, kScreenCols - 1);
    } else if (mode == 1) {
        for (int r = 0; r < screen_cursor_row; r++)
            ansi_blank(r, 0, kScreenCols - 1);
        ansi_blank(screen_cursor_row, 0, screen_cursor_col);
    }
}

// ESC [ K: from the cursor to the end of the line (1: from the start, 2: the whole line).
static void ansi_erase_line()
{
    int mode = ansi_nparams > 0 && ansi_params[0] > 0 ? ansi_params[0] : 0;
    if (mode == 0)
        ansi_blank(screen_cursor_row, screen_cursor_col, kScreenCols - 1);
    else if (mode == 1)
        ansi_blank(screen_cursor_row, 0, screen_cursor_col);
    else if (mode == 2)
        ansi_blank(screen_cursor_row, 0, kScreenCols - 1);
}

// ESC [ s and ESC [ u.
static void ansi_save() { ansi_saved_row = screen_cursor_row; ansi_saved_col = screen_cursor_col; }
static void ansi_restore() { bios_set_cursor(ansi_saved_row, ansi_saved_col); }

struct AnsiFinal {
    char final;
    void (*fn)();
};

// The sequences the driver knows; any other final byte ends its sequence unseen.
static const AnsiFinal ansi_finals[] = {
    {'m', ansi_sgr},   {'H', ansi_cup},           {'f', ansi_cup},
    {'A', ansi_up},    {'B', ansi_down},          {'C', ansi_right},
    {'D', ansi_left},  {'J', ansi_erase_display}, {'K', ansi_erase_line},
    {'s', ansi_save},  {'u', ansi_restore},
};

// A digit or ';' of a sequence's parameters.
static void ansi_param_byte(uint8_t ch)
{
    if (ch >= '0' && ch <= '9') {
        if (ansi_nparams == 0)
            ansi_nparams = 1;
        int &p = ansi_params[ansi_nparams - 1];
        if (p < 0)
            p = 0;
        if (p < 10000)
            p = p * 10 + (ch - '0');
        return;
    }
    if (ansi_nparams == 0)
        ansi_nparams = 1;
    if (ansi_nparams < kAnsiMaxParams)
        ansi_params[ansi_nparams++] = -1;
}

// No parameters yet: what ESC [ starts with.
static void ansi_params_clear()
{
    ansi_nparams = 0;
    for (int &p : ansi_params)
        p = -1;
}

// The sequence ending in final acts on the parameters gathered; an unknown one does nothing.
static void ansi_final(uint8_t final)
{
    for (const AnsiFinal &f : ansi_finals) {
        if (f.final == static_cast<char>(final)) {
            f.fn();
            return;
        }
    }
}

// A byte inside ESC [ ...: digits and ';' build parameters, a final byte acts.
static void ansi_csi_byte(uint8_t ch)
{
    if ((ch >= '0' && ch <= '9') || ch == ';') {
        ansi_param_byte(ch);
        return;
    }
    if (ch < 0x40 || ch > 0x7E) {
        // Intermediate and private bytes ('?', '=', ' ' ...) are part of the sequence.
        if (ch >= 0x20)
            return;
        ansi_state = kAnsiText; // a control byte abandons the sequence
        return;
    }
    ansi_state = kAnsiText;
    ansi_final(ch);
}

// A byte that is not part of a sequence.
static void ansi_text_byte(uint8_t ch)
{
    if (ch == '\t') {
        // The console expands a tab to the next multiple of eight columns.
        do
            screen_put_advance(' ', ansi_driver_attr);
        while (screen_cursor_col % 8 != 0);
        return;
    }
    if (ch < 32 || ch == 127) {
        bios_teletype(ch);
        return;
    }
    screen_put_advance(ch, ansi_driver_attr);
}

// Function 02h: one byte through the ANSI driver.
void dos_display_char(uint8_t ch)
{
    screen_sync();
    // Most bytes of a display file are plain text short of the row's end: straight into the
    // cell; the last column (a wrap) and everything else take the full path.
    if (ansi_state == kAnsiText && ch >= 32 && ch != 127 && screen_cursor_col < kScreenCols - 1) {
        ScreenCell &cell = screen_cells[screen_cursor_row][screen_cursor_col];
        cell.ch = ch;
        cell.attr = ansi_driver_attr;
        screen_cursor_col++;
        return;
    }
    switch (ansi_state) {
    case kAnsiText:
        if (ch == 27) {
            ansi_state = kAnsiEsc;
            return;
        }
        ansi_text_byte(ch);
        return;
    case kAnsiEsc:
        if (ch == '[') {
            ansi_state = kAnsiCsi;
            ansi_params_clear();
            return;
        }
        ansi_state = kAnsiText;
        if (ch != 27)
            ansi_text_byte(ch);
        else
            ansi_state = kAnsiEsc;
        return;
    case kAnsiCsi:
        ansi_csi_byte(ch);
        return;
    }
}

// Each byte of a NUL-terminated string through function 02h.
void dos_display_string(const char *s)
{
    if (!s)
        return;
    while (*s)
        dos_display_char(static_cast<uint8_t>(*s++));
}

// ---- what the stream writer needs of the driver ----------------------------------------------

// 1 when no sequence is under way.
int ansi_in_text()
{
    return ansi_state == kAnsiText;
}

// The parameters of a whole sequence p (ESC [ parameters final), built as the byte-by-byte
// parser builds them.
static void ansi_seq_params(const uint8_t *p, size_t len)
{
    ansi_params_clear();
    for (size_t i = 2; i + 1 < len; i++)
        ansi_param_byte(p[i]);
}

// Acts on a whole m, C, D or K sequence, exactly as its bytes one at a time would.
void ansi_apply_seq(const uint8_t *p, size_t len)
{
    ansi_seq_params(p, len);
    ansi_final(p[len - 1]);
}

// The cursor column after the whole C or D sequence p from column col.
int ansi_seq_column(const uint8_t *p, size_t len, int col)
{
    ansi_seq_params(p, len);
    int n = ansi_param(0, 1);
    int dcol = p[len - 1] == 'C' ? n : (p[len - 1] == 'D' ? -n : 0);
    return ansi_clamp(col + dcol, 0, kScreenCols - 1);
}

// Whether ESC[7m is in force (the attribute's colours swapped).
int ansi_reverse_state()
{
    return ansi_reversed;
}

// The driver as after boot: light grey on black, no sequence pending.
void ansi_driver_reset()
{
    screen_stream_reset();
    ansi_driver_attr = 7;
    ansi_state = kAnsiText;
    ansi_nparams = 0;
    ansi_saved_row = 0;
    ansi_saved_col = 0;
    ansi_reversed = 0;
}
