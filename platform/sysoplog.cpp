// The sysop log: every program of the loop reports here, one whole line per event, so that a
// sysop at 3 a.m. finds in the journal (or in HALVORIA_LOG) what happened to which caller on
// which node, and why.
#include "platform/sysoplog.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/clock.h"
#include "platform/tty.h"

namespace {

// What the caller's line is, as far as the log knows it.
enum CallerLine {
    kCallerUnknown, // not said: standard error that is a socket, or the terminal on standard
                    // input or output, may be the caller's and is kept off
    kCallerFd,      // on caller_fd
    kCallerNone,    // a local login: nobody is on a line
};

struct LogState {
    char prog[kSysopLogProgLen];     // the program's name
    char node[kSysopLogNodeLen];     // the node, "-" when not known
    char caller[kSysopLogCallerLen]; // the caller's name, "-" when not known
    char home[kSysopLogHomeLen];     // the home, "-" when not known
    int file_fd;                     // HALVORIA_LOG, opened O_APPEND; -1 when unset or failed
    char file_path[kSysopLogHomeLen]; // what file_fd was opened from
    CallerLine line;                 // what the caller's line is
    int caller_fd;                   // with kCallerFd
    int hold;                        // 1: lines for standard error wait in held
    int held_first, held_count;      // the ring of held lines
    char held[kSysopLogHeld][kSysopLogLine];
};

LogState st = {"halvoria", "-", "-", "-", -1, "", kCallerUnknown, -1, 0, 0, 0, {}};

void write_all(int fd, const char *p, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return; // a full disk or a closed pipe loses the log line, never the call
        p += w;
        n -= static_cast<size_t>(w);
    }
}

void hold_line(const char *line, size_t len)
{
    int slot = (st.held_first + st.held_count) % kSysopLogHeld;
    if (st.held_count == kSysopLogHeld)
        st.held_first = (st.held_first + 1) % kSysopLogHeld;
    else
        st.held_count++;
    size_t n = len < kSysopLogLine - 1 ? len : kSysopLogLine - 1;
    memcpy(st.held[slot], line, n);
    st.held[slot][n] = 0;
    if (n && st.held[slot][n - 1] != '\n')
        st.held[slot][n - 1] = '\n';
}

// Copies src into dst (size bytes) with control bytes and quotes as '?', so one line stays one.
void copy_clean(char *dst, size_t size, const char *src)
{
    size_t i = 0;
    for (; src && src[i] && i + 1 < size; i++) {
        unsigned char c = static_cast<unsigned char>(src[i]);
        dst[i] = (c < 0x20 || c == 0x7f || c == '"') ? '?' : static_cast<char>(c);
    }
    dst[i] = 0;
}

int same_file(int a, int b)
{
    struct stat sa, sb;
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

int is_socket(int fd)
{
    struct stat s;
    return fstat(fd, &s) == 0 && S_ISSOCK(s.st_mode);
}

} // namespace

void sysoplog_open(const char *program)
{
    if (program && *program) {
        const char *base = strrchr(program, '/');
        copy_clean(st.prog, sizeof st.prog, base ? base + 1 : program);
    }
    sysoplog_set_node(getenv("HALVORIA_NODE"));
    sysoplog_set_caller(getenv("HALVORIA_CALLER"));
    char cwd[kSysopLogHomeLen];
    if (getcwd(cwd, sizeof cwd))
        sysoplog_set_home(cwd);
    const char *path = getenv("HALVORIA_LOG");
    if (st.file_fd >= 0 && (!path || strcmp(path, st.file_path) != 0)) {
        close(st.file_fd);
        st.file_fd = -1;
    }
    if (path && *path && st.file_fd < 0) {
        st.file_fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0640);
        if (st.file_fd >= 0)
            snprintf(st.file_path, sizeof st.file_path, "%s", path);
        else if (sysoplog_to_stderr())
            fprintf(stderr, "%s: cannot open the log HALVORIA_LOG=%s: %s\n", st.prog, path,
                    strerror(errno));
    }
}

void sysoplog_set_caller(const char *name)
{
    if (name && *name)
        copy_clean(st.caller, sizeof st.caller, name);
}

void sysoplog_set_node(const char *node)
{
    if (node && *node)
        copy_clean(st.node, sizeof st.node, node);
}

void sysoplog_set_home(const char *home)
{
    if (home && *home)
        copy_clean(st.home, sizeof st.home, home);
}

void sysoplog_caller_fd(int fd)
{
    st.line = fd >= 0 ? kCallerFd : kCallerNone;
    st.caller_fd = fd;
}

int sysoplog_to_stderr()
{
    if (fcntl(2, F_GETFL) < 0 || tty_write_stops(2))
        return 0;
    if (st.line == kCallerFd)
        return st.caller_fd != 2 && !same_file(2, st.caller_fd);
    if (is_socket(2))
        return 0;
    if (st.line == kCallerNone)
        return 1;
    // Not told: a terminal shared with standard input or output may be a forkpty host's pty,
    // which is the caller's.
    if (isatty(2) && ((isatty(0) && same_file(0, 2)) || (isatty(1) && same_file(1, 2))))
        return 0;
    return !same_file(0, 2) && !same_file(1, 2);
}

void sysoplog_hold_stderr(int on)
{
    st.hold = on ? 1 : 0;
    if (on)
        return;
    for (; st.held_count > 0; st.held_count--) {
        const char *l = st.held[st.held_first];
        write_all(2, l, strlen(l));
        st.held_first = (st.held_first + 1) % kSysopLogHeld;
    }
    st.held_first = 0;
}

int sysoplog_heard() { return st.file_fd >= 0 || sysoplog_to_stderr(); }

void sysoplog_v(int level, const char *fmt, va_list ap)
{
    static const char *const names[] = {"error", "warning", "notice"};
    const char *lv = (level >= 0 && level <= kLogNotice) ? names[level] : "notice";
    char msg[kSysopLogLine];
    vsnprintf(msg, sizeof msg, fmt, ap);
    for (char *p = msg; *p; p++)
        if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7f)
            *p = '?';
    struct tm tm;
    time_t now = static_cast<time_t>(clock_unix_seconds());
    localtime_r(&now, &tm);
    char line[kSysopLogLine + kSysopLogHomeLen + 160];
    int n = snprintf(line, sizeof line - 1,
                     "%04d-%02d-%02d %02d:%02d:%02d node=%s caller=\"%s\" home=%s %s[%ld] %s: %s",
                     tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                     tm.tm_sec, st.node, st.caller, st.home, st.prog,
                     static_cast<long>(getpid()), lv, msg);
    if (n < 0)
        return;
    size_t len = static_cast<size_t>(n) < sizeof line - 1 ? static_cast<size_t>(n)
                                                          : sizeof line - 2;
    line[len++] = '\n';
    int saved = errno;
    if (st.file_fd >= 0) {
        // One write: O_APPEND keeps the lines of many nodes whole.
        if (write(st.file_fd, line, len) < 0) {
            // a full disk loses the log line, never the call
        }
    }
    if (sysoplog_to_stderr()) {
        if (st.hold)
            hold_line(line, len);
        else
            write_all(2, line, len);
    }
    errno = saved;
}

void sysoplog(int level, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    sysoplog_v(level, fmt, ap);
    va_end(ap);
}

void sysoplog_reset()
{
    if (st.file_fd >= 0)
        close(st.file_fd);
    st.file_fd = -1;
    snprintf(st.prog, sizeof st.prog, "halvoria");
    snprintf(st.node, sizeof st.node, "-");
    snprintf(st.caller, sizeof st.caller, "-");
    snprintf(st.home, sizeof st.home, "-");
    st.file_path[0] = 0;
    st.line = kCallerUnknown;
    st.caller_fd = -1;
    st.hold = st.held_first = st.held_count = 0;
}
