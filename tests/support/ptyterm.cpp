// A program on a pseudo-terminal whose output goes through libvterm, so tests read the screen
// a person at that terminal would see.
#include "support/ptyterm.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <vterm.h>

#include "platform/screen.h"
#include "support/testutil.h"
#include "support/vtcell.h"

// libvterm's answers to the program's queries go back as if typed.
static void pt_vterm_output(const char *s, size_t len, void *user)
{
    PtyTerm *t = static_cast<PtyTerm *>(user);
    if (t->answer_queries && t->master >= 0) {
        size_t off = 0;
        while (off < len) {
            ssize_t n = write(t->master, s + off, len - off);
            if (n <= 0)
                break;
            off += static_cast<size_t>(n);
        }
    }
}

bool PtyTerm::start(const std::vector<std::string> &argv, const std::string &cwd,
                    const std::map<std::string, std::string> &env, int rows, int cols,
                    int stdin_fd, int stdout_fd)
{
    if (argv.empty() || pid > 0)
        return false;
    struct winsize ws;
    memset(&ws, 0, sizeof ws);
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0)
        return false;
    fflush(nullptr);
    pid = fork();
    if (pid < 0) {
        close(master);
        close(slave);
        master = -1;
        return false;
    }
    if (pid == 0) {
        close(master);
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(stdin_fd >= 0 ? stdin_fd : slave, 0);
        dup2(stdout_fd >= 0 ? stdout_fd : slave, 1);
        dup2(slave, 2);
        if (slave > 2)
            close(slave);
        signal(SIGINT, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        signal(SIGHUP, SIG_DFL);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(126);
        setenv("TERM", "xterm-256color", 1);
        for (const auto &kv : env)
            setenv(kv.first.c_str(), kv.second.c_str(), 1);
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(slave);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    vt = vterm_new(rows, cols);
    vterm_set_utf8(vt, 1);
    vterm_output_set_callback(vt, pt_vterm_output, this);
    VTermScreen *scr = vterm_obtain_screen(vt);
    vterm_screen_enable_altscreen(scr, 1);
    vterm_screen_reset(scr, 1);
    vterm_state_set_bold_highbright(vterm_obtain_state(vt), 1);
    return true;
}

PtyTerm::~PtyTerm()
{
    if (pid > 0 && exit_code < 0) {
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    if (master >= 0)
        close(master);
    if (vt)
        vterm_free(vt);
}

void PtyTerm::send(const std::string &keys)
{
    tu_write_all(master, keys);
}

void PtyTerm::pump(int ms)
{
    if (master < 0 || !vt)
        return;
    long long deadline = tu_now_ms() + ms;
    for (;;) {
        char buf[4096];
        ssize_t n = read(master, buf, sizeof buf);
        if (n > 0) {
            raw.append(buf, static_cast<size_t>(n));
            if (cp437_output) {
                std::string u;
                for (ssize_t i = 0; i < n; i++) {
                    uint8_t b = static_cast<uint8_t>(buf[i]);
                    if (b >= 0x80)
                        tu_utf8(u, cp437_unicode[b]);
                    else
                        u += static_cast<char>(b);
                }
                vterm_input_write(vt, u.data(), u.size());
            } else {
                vterm_input_write(vt, buf, static_cast<size_t>(n));
            }
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        long long left = deadline - tu_now_ms();
        if (left <= 0)
            return;
        if (n == 0 || (n < 0 && errno != EAGAIN)) {
            // No writer left (EIO once the child and its children have closed the pty).
            struct timespec ts = {0, 0};
            ts.tv_nsec = static_cast<long>((left < 10 ? left : 10) * 1000000);
            nanosleep(&ts, nullptr);
            continue;
        }
        struct pollfd p = {master, POLLIN, 0};
        poll(&p, 1, static_cast<int>(left));
    }
}

bool PtyTerm::wait_for(const std::string &text, int timeout_ms)
{
    long long deadline = tu_now_ms() + timeout_ms;
    for (;;) {
        pump(0);
        if (screen().find(text) != std::string::npos)
            return true;
        long long left = deadline - tu_now_ms();
        if (left <= 0)
            return false;
        pump(static_cast<int>(left < 20 ? left : 20));
    }
}

bool PtyTerm::wait_raw(const std::string &text, size_t from, int timeout_ms)
{
    for (int waited = 0; waited < timeout_ms; waited += 10) {
        if (raw.find(text, from) != std::string::npos)
            return true;
        pump(10);
    }
    return false;
}

bool PtyTerm::wait_exit(int timeout_ms)
{
    if (pid <= 0)
        return false;
    if (exit_code >= 0)
        return true;
    long long deadline = tu_now_ms() + timeout_ms;
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            pump(50); // what was still in the pty
            return true;
        }
        long long left = deadline - tu_now_ms();
        if (left <= 0)
            return false;
        pump(static_cast<int>(left < 20 ? left : 20));
    }
}

std::string PtyTerm::row(int r) const
{
    std::string out;
    if (!vt)
        return out;
    int rows = 0, cols = 0;
    vterm_get_size(vt, &rows, &cols);
    if (r < 0 || r >= rows)
        return out;
    VTermScreen *scr = vterm_obtain_screen(vt);
    for (int c = 0; c < cols; c++) {
        VTermScreenCell cell;
        VTermPos pos = {r, c};
        vterm_screen_get_cell(scr, pos, &cell);
        if (cell.chars[0] == 0) {
            out += ' ';
        } else {
            for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i]; i++)
                tu_utf8(out, cell.chars[i]);
        }
        if (cell.width > 1)
            c += cell.width - 1;
    }
    size_t end = out.find_last_not_of(' ');
    out.erase(end == std::string::npos ? 0 : end + 1);
    return out;
}

int PtyTerm::find_row(const std::string &text) const
{
    int rows = 0, cols = 0;
    if (vt)
        vterm_get_size(vt, &rows, &cols);
    for (int r = 0; r < rows; r++)
        if (row(r).find(text) != std::string::npos)
            return r;
    return -1;
}

std::string PtyTerm::screen() const
{
    std::string out;
    if (!vt)
        return out;
    int rows = 0, cols = 0;
    vterm_get_size(vt, &rows, &cols);
    for (int r = 0; r < rows; r++) {
        if (r)
            out += '\n';
        out += row(r);
    }
    return out;
}

int PtyTerm::fg(int r, int c) const
{
    return tu_vt_index(tu_vt_cell(vt, r, c).fg, 7);
}

int PtyTerm::bg(int r, int c) const
{
    return tu_vt_index(tu_vt_cell(vt, r, c).bg, 0);
}

bool PtyTerm::bold(int r, int c) const
{
    return tu_vt_cell(vt, r, c).attrs.bold != 0;
}

// PC colour number to the terminal's palette index (bright colours are 8..15).
static int pt_pc_palette(int pc)
{
    static const int base[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return base[pc & 7] + (pc & 8);
}

bool PtyTerm::shows_pc(int r, int c, int pc) const
{
    int f = fg(r, c);
    return f == pt_pc_palette(pc) || (f == pt_pc_palette(pc & 7) && bold(r, c));
}

bool PtyTerm::blink(int r, int c) const
{
    return tu_vt_cell(vt, r, c).attrs.blink != 0;
}

void PtyTerm::cursor(int *r, int *c) const
{
    VTermPos pos = {0, 0};
    if (vt)
        vterm_state_get_cursorpos(vterm_obtain_state(vt), &pos);
    if (r)
        *r = pos.row;
    if (c)
        *c = pos.col;
}
