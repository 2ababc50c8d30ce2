// The renderer: paints the cells on the sysop's terminal (/dev/tty) through ncursesw, CP437 as
// Unicode glyphs and PC colours as curses colour pairs, only the cells that changed.
//
// The alternate screen is not used. The batch loop runs velmoran, then a door on the same
// terminal, then velmoran again: on one screen the door's output follows the menu as it did on
// the PC, and the sysop's scrollback keeps what was there. Switching screens on every pass
// would flash between two unrelated pictures instead.
#include "platform/screen.h"
#include "platform/sysoplog.h"
#include "platform/tty.h"

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <curses.h>
#include <term.h>

constexpr int kRenderMinGapMs = 40;   // a busy stream is repainted at most this often
constexpr int kRenderResetLen = 64;   // the terminal-reset text kept for a fatal signal

static SCREEN *render_scr = nullptr;      // the ncurses screen on /dev/tty
static FILE *render_out = nullptr;        // /dev/tty for output
static FILE *render_in = nullptr;         // /dev/tty for ncurses's input side (never read)
static int render_fd = -1;                // descriptor of render_out
static int render_active = 0;             // 1 while painting
static int render_suspended = 0;          // 1 while the terminal is given away
static int render_colours16 = 0;          // the terminal has 16 colours and pairs enough
static int render_has_colour = 0;         // the terminal has colours at all
static attr_t render_blink = 0;           // A_BLINK when the terminal can blink
static ScreenCell render_painted[kScreenRows][kScreenCols]; // what the terminal shows
static int render_painted_valid = 0;      // render_painted is true of the terminal
static int render_cur_row = -1;           // where the terminal's cursor was put
static int render_cur_col = -1;
static int render_cur_shown = 1;          // what the terminal's cursor was last set to
static struct timespec render_last;       // time of the last paint
static int render_hooks_done = 0;         // the exit hook installed
static char render_reset[kRenderResetLen]; // what a fatal signal writes to the terminal
static size_t render_reset_len = 0;
static int render_blank_from = -1;        // rows from here down are blanked at close (-1: none)
static int render_pending_fd = -1;        // the sysop's terminal, opened; ncurses not yet started
static int render_top = 0;                // PC rows above the terminal's top (a short terminal)
static int render_short_told = 0;         // the short terminal was logged

// PC colour number (blue 1, green 2, cyan 3, red 4 ...) to curses colour.
static const short pc_to_curses[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                      COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// Colour pair of a foreground (0..15 or 0..7) and background (0..7).
static short render_pair(int fg, int bg)
{
    return static_cast<short>(1 + fg * 8 + bg);
}

// Builds every pair the attributes can name.
static void render_init_colours()
{
    render_has_colour = has_colors() ? 1 : 0;
    if (!render_has_colour)
        return;
    start_color();
    render_colours16 = COLORS >= 16 && COLOR_PAIRS > 16 * 8 ? 1 : 0;
    int fgs = render_colours16 ? 16 : 8;
    for (int fg = 0; fg < fgs; fg++) {
        short cfg = static_cast<short>(pc_to_curses[fg & 7] + (fg >= 8 ? 8 : 0));
        for (int bg = 0; bg < 8; bg++)
            init_pair(render_pair(fg, bg), cfg, pc_to_curses[bg]);
    }
}

// Paints one cell.
static void render_cell(int r, int c, ScreenCell cell)
{
    int fg = cell.attr & 0x0F;
    int bg = (cell.attr >> 4) & 7;
    attr_t a = A_NORMAL;
    short pair = 0;
    if (render_has_colour) {
        if (render_colours16) {
            pair = render_pair(fg, bg);
        } else {
            pair = render_pair(fg & 7, bg);
            if (fg & 8)
                a |= A_BOLD;
        }
    } else {
        if (fg & 8)
            a |= A_BOLD;
        if (bg != 0)
            a |= A_REVERSE;
    }
    if (cell.attr & 0x80)
        a |= render_blink;
    wchar_t wc[2] = {static_cast<wchar_t>(screen_cell_glyph(cell)), 0};
    cchar_t cc;
    setcchar(&cc, wc, a, pair, nullptr);
    mvwadd_wch(stdscr, r - render_top, c, &cc);
}

// Milliseconds since the last paint.
static long render_ms_since_last()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long>((now.tv_sec - render_last.tv_sec) * 1000 +
                             (now.tv_nsec - render_last.tv_nsec) / 1000000);
}

static int render_start();

// Paints the cells that changed and places the cursor.
void screen_render_flush()
{
    if (render_pending_fd >= 0 && !render_start())
        return;
    if (!render_active || render_suspended)
        return;
    screen_sync(); // the cells are read directly: held bytes first
    // A terminal shorter than the PC's 25 rows shows the bottom ones: the status rows stay in
    // sight and the caller's top rows are the ones left out.
    int rows = LINES < kScreenRows ? LINES : kScreenRows;
    render_top = kScreenRows - rows;
    int cols = COLS < kScreenCols ? COLS : kScreenCols;
    int changed = 0;
    for (int r = render_top; r < kScreenRows; r++) {
        for (int c = 0; c < cols; c++) {
            ScreenCell cell = screen_cells[r][c];
            ScreenCell &old = render_painted[r][c];
            if (render_painted_valid && old.ch == cell.ch && old.attr == cell.attr)
                continue;
            render_cell(r, c, cell);
            old = cell;
            changed = 1;
        }
    }
    render_painted_valid = 1;
    if (render_cur_shown != screen_cursor_visible) {
        curs_set(screen_cursor_visible);
        render_cur_shown = screen_cursor_visible;
        changed = 1;
    }
    if (changed || render_cur_row != screen_cursor_row || render_cur_col != screen_cursor_col) {
        int cr = screen_cursor_row - render_top;
        cr = cr < 0 ? 0 : cr;
        int cc = screen_cursor_col < cols ? screen_cursor_col : cols - 1;
        wmove(stdscr, cr, cc);
        wrefresh(stdscr);
        render_cur_row = screen_cursor_row;
        render_cur_col = screen_cursor_col;
    }
    clock_gettime(CLOCK_MONOTONIC, &render_last);
}

int screen_render_painting()
{
    return (render_active || render_pending_fd >= 0) && !render_suspended;
}

// Paints when the last paint is long enough ago (a stream that never waits still shows).
void screen_render_maybe_flush()
{
    if ((render_active || render_pending_fd >= 0) && !render_suspended &&
        render_ms_since_last() >= kRenderMinGapMs)
        screen_render_flush();
}

// A fatal signal: colours off and the cursor shown, before the modes go back.
static void render_farewell()
{
    if (render_fd >= 0 && render_reset_len > 0) {
        ssize_t n = write(render_fd, render_reset, render_reset_len);
        (void)n;
    }
}

// At exit the terminal is handed back.
static void render_atexit()
{
    screen_render_close();
}

// Fatal signals go through the one restore path (tty_restore); the exit hook is in place since
// screen_render_open.
static void render_install_hooks()
{
    tty_restore_farewell = render_farewell;
    tty_restore_guard();
}

// A terminfo string, or nullptr when the terminal has none.
static const char *render_cap(const char *name)
{
    char *s = tigetstr(name);
    if (s == nullptr || s == reinterpret_cast<char *>(-1))
        return nullptr;
    return s;
}

// Wide characters need a UTF-8 character type; the C locale gets C.UTF-8.
static void render_locale()
{
    if (!setlocale(LC_CTYPE, ""))
        setlocale(LC_CTYPE, "C.UTF-8");
    if (strcmp(nl_langinfo(CODESET), "UTF-8") != 0)
        setlocale(LC_CTYPE, "C.UTF-8");
}

// Back to the one screen after ncurses switched to the alternate one. Leaving it puts the
// cursor back where it was when ncurses entered it, and shows the terminal's old text: ncurses
// believes in a clear screen with the cursor at home, so both are made true, or its first rows
// land a row low and the old text stays in the cells it thinks blank.
static void render_leave_alt_screen()
{
    if (const char *rmcup = render_cap("rmcup"))
        fputs(rmcup, render_out);
    if (const char *cup = render_cap("cup"))
        fputs(tiparm(cup, 0, 0), render_out);
    if (const char *clear = render_cap("clear"))
        fputs(clear, render_out);
    else if (const char *ed = render_cap("ed"))
        fputs(ed, render_out);
    fflush(render_out);
}

// After endwin: the terminal's cursor where the PC's is.
static void render_cursor_to_pc()
{
    int row = screen_cursor_row - render_top;
    if (const char *cup = render_cap("cup")) {
        fputs(tiparm(cup, row < 0 ? 0 : row, screen_cursor_col), render_out);
        fflush(render_out);
    }
}

// The TERM of the sysop's terminal: an attached console's own, else ours.
static const char *render_term()
{
    if (tty_console_fd >= 0)
        return tty_console_term;
    return getenv("TERM");
}

// Rows from row to the bottom are left blank on the terminal at close (-1: none).
void screen_render_blank_from(int row)
{
    render_blank_from = row;
}

// Starts painting on /dev/tty unless there is none, it cannot be driven, or it is the caller.
// Finds the sysop's terminal; 1 when there is one to paint. ncurses itself is started at the
// first paint, which comes at the pump's first wait (or a busy stream's first repaint): the
// caller's first screen goes out before the sysop's, which follows a few ms later.
int screen_render_open(int caller_fd)
{
    if (render_active || render_pending_fd >= 0)
        return 1;
    const char *term = render_term();
    if (!term || !*term)
        return 0;
    int fd = tty_open_sysop(caller_fd, 0);
    if (fd < 0)
        return 0;
    render_pending_fd = fd;
    clock_gettime(CLOCK_MONOTONIC, &render_last);
    screen_render_exit_hook();
    return 1;
}

// The exit hook now, not at the first paint: exit hooks run last first, and the door's own
// close, registered after this, must find the terminal still painted.
void screen_render_exit_hook()
{
    if (!render_hooks_done) {
        render_hooks_done = 1;
        atexit(render_atexit);
    }
}

// Starts ncurses on the terminal screen_render_open found; 0 when it cannot paint there.
static int render_start()
{
    int fd = render_pending_fd;
    render_pending_fd = -1;
    const char *term = render_term();
    if (fd < 0 || !term || !*term)
        return 0;
    int fd_in = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    render_out = fdopen(fd, "w");
    render_in = fd_in >= 0 ? fdopen(fd_in, "r") : nullptr;
    if (!render_out || !render_in) {
        if (render_out)
            fclose(render_out);
        else
            close(fd);
        if (render_in)
            fclose(render_in);
        else if (fd_in >= 0)
            close(fd_in);
        render_out = render_in = nullptr;
        return 0;
    }
    render_locale();
    tty_modes_hold(fd);
    render_scr = newterm(term, render_out, render_in);
    if (!render_scr || !render_cap("cup")) {
        if (render_scr) {
            endwin();
            delscreen(render_scr);
        }
        render_scr = nullptr;
        tty_modes_release(fd);
        fclose(render_out);
        fclose(render_in);
        render_out = render_in = nullptr;
        return 0;
    }
    render_fd = fd;
    // ncurses gives back at endwin the modes it found; when the keyboard already made the
    // terminal raw, what it must give back is the sysop's own modes from before.
    if (keyboard_fd() >= 0) {
        keyboard_mode_restore();
        def_shell_mode();
        keyboard_mode_raw();
        def_prog_mode();
    }
    // One screen for the whole loop: leave the alternate screen if newterm entered it, and
    // keep ncurses from entering it again at every resume.
    // ncurses holds what newterm emitted (the alternate-screen switch among it) in its own
    // buffer: push that out first so that the way back comes after it.
    doupdate();
    render_leave_alt_screen();
    enter_ca_mode = nullptr;
    exit_ca_mode = nullptr;
    nonl();
    leaveok(stdscr, FALSE);
    scrollok(stdscr, FALSE);
    render_init_colours();
    render_blink = render_cap("blink") ? A_BLINK : 0;
    snprintf(render_reset, sizeof render_reset, "%s%s\r\n", render_cap("sgr0") ? render_cap("sgr0") : "",
             render_cap("cnorm") ? render_cap("cnorm") : "");
    render_reset_len = strlen(render_reset);
    render_active = 1;
    render_suspended = 0;
    render_painted_valid = 0;
    render_cur_row = render_cur_col = -1;
    render_cur_shown = 1; // a fresh screen shows the cursor
    render_install_hooks();
    // Log lines for standard error wait while it is the terminal painted here.
    if (tty_is_controlling(2))
        sysoplog_hold_stderr(1);
    wclear(stdscr);
    if (LINES < kScreenRows && !render_short_told) {
        render_short_told = 1;
        sysoplog(kLogWarning, "the sysop's terminal has %d rows, not 25: its top %d row(s) of the "
                              "caller's screen are not shown (the status rows are)",
                 LINES, kScreenRows - LINES);
    }
    return 1;
}

// Hands the terminal back: the cursor where the PC's was, colours off, modes restored.
void screen_render_close()
{
    if (render_pending_fd >= 0) {
        close(render_pending_fd); // never painted: nothing of the terminal was changed
        render_pending_fd = -1;
    }
    if (!render_active)
        return;
    screen_render_flush();
    if (render_blank_from >= 0 && render_blank_from < kScreenRows) {
        // The program's own rows (the status rows) go with it: the next program on this
        // terminal, a door in the loop or the sysop's shell, finds them empty.
        wattrset(stdscr, A_NORMAL);
        wmove(stdscr, render_blank_from, 0);
        wclrtobot(stdscr);
        wmove(stdscr, screen_cursor_row, screen_cursor_col);
        wrefresh(stdscr);
    }
    render_blank_from = -1;
    render_active = 0;
    endwin();
    render_cursor_to_pc();
    // What comes next on this terminal (the shell's prompt, the next program) starts a line of
    // its own, not after the last text the call left there.
    if (screen_cursor_col != 0) {
        fputs("\r\n", render_out);
        fflush(render_out);
    }
    delscreen(render_scr);
    render_scr = nullptr;
    keyboard_mode_raw(); // endwin put back the sysop's modes; an open keyboard stays raw
    tty_modes_release(render_fd);
    fclose(render_out);
    fclose(render_in);
    render_out = render_in = nullptr;
    render_fd = -1;
    render_reset_len = 0;
    sysoplog_hold_stderr(0);
}

// Gives the terminal to a shell: cooked modes, ncurses out of the way.
void screen_render_suspend()
{
    if (!render_active || render_suspended)
        return;
    screen_render_flush();
    endwin();
    // endwin leaves the cursor where the alternate screen's switch last saved it; the shell
    // starts where the PC's cursor is.
    render_cursor_to_pc();
    keyboard_mode_restore();
    render_suspended = 1;
}

// Takes the terminal back from the shell and repaints it whole.
void screen_render_resume()
{
    if (!render_active || !render_suspended)
        return;
    render_suspended = 0;
    // ncurses comes back from endwin by entering the alternate screen, whatever we told it:
    // leave it again at once, as at opening, or everything painted from now on would vanish
    // with the next endwin and the picture from before the shell come back.
    doupdate();
    render_leave_alt_screen();
    clearok(curscr, TRUE);
    render_painted_valid = 0;
    render_cur_row = render_cur_col = -1;
    screen_render_flush();
    keyboard_mode_raw(); // after the refresh, which put back ncurses's own modes
}

// The local bell for a BEL through the teletype.
void screen_render_bell()
{
    if (render_pending_fd >= 0)
        render_start();
    if (render_active && !render_suspended)
        beep();
}
