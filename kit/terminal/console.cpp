// A sysop console attached from another terminal. When a call has no sysop terminal of its own
// (a host's pty is the caller's line, a socket, a service), the home's console socket is
// listened on from the pump; a console program of the board's account (or root) passes its
// terminal over it, and from then on the renderer paints on that terminal and the keyboard
// reads it exactly as a local one: nothing else in the kit knows the difference. It goes when
// the console program goes, on its detach key, or when this run ends.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kit/kit.h"
#include "platform/clock.h"
#include "platform/console_sock.h"
#include "platform/fdpass.h"
#include "platform/pump.h"
#include "platform/screen.h"
#include "platform/sysoplog.h"
#include "platform/tty.h"

constexpr int kHelloWaitMs = 500; // a console says hello at once; longer is someone else

const char *(*ck_console_where)() = nullptr;

static int listen_fd = -1;               // the home's socket, or -1
static char sock_path[kConsolePathLen];  // its name, removed at the end
static int conn_fd = -1;                 // the attached console's connection, or -1
static int term_fd = -1;                 // its terminal, as passed
static long conn_uid = -1;               // whose it is
static time_t conn_since = 0;            // when it attached
static int listen_atexit = 0;

constexpr int kWatchMax = 4; // consoles that only watch
struct WatchConn {
    int conn = -1; // its connection
    int tty = -1;  // its terminal, opened afresh
};
static WatchConn watch_conns[kWatchMax];

// One line to a console (best effort: it may be gone).
static void tell(int s, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
static void tell(int s, const char *fmt, ...)
{
    char line[kConsoleReplyLen];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(line, sizeof line - 1, fmt, ap);
    va_end(ap);
    if (n < 0)
        return;
    if (n > static_cast<int>(sizeof line) - 2)
        n = static_cast<int>(sizeof line) - 2;
    line[n++] = '\n';
    ssize_t w = send(s, line, static_cast<size_t>(n), MSG_NOSIGNAL | MSG_DONTWAIT);
    (void)w;
}

// Turns a console away: why, in one line, and its connection and terminal (-1: none) closed.
static void refuse(int s, int tty, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
static void refuse(int s, int tty, const char *fmt, ...)
{
    char why[kConsoleReplyLen];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(why, sizeof why, fmt, ap);
    va_end(ap);
    if (tty >= 0)
        close(tty);
    tell(s, "no %s", why);
    close(s);
}

// The renderer and the keyboard let go of the console's terminal.
static void detach(const char *why)
{
    if (conn_fd < 0)
        return;
    keyboard_detach_fn = nullptr;
    keyboard_close();
    screen_render_close();
    tty_console_fd = -1;
    screen_lazy = 1;
    close(term_fd);
    term_fd = -1;
    pump_unwatch_fd(conn_fd);
    tell(conn_fd, "bye %s", why);
    close(conn_fd);
    conn_fd = -1;
    sysoplog(kLogNotice, "console of uid %ld detached (%s)", conn_uid, why);
}

// A watcher goes (its connection ended, or this run ends).
static void unwatch(WatchConn &w, const char *why)
{
    if (w.conn < 0)
        return;
    screen_watch_remove(w.tty);
    close(w.tty);
    pump_unwatch_fd(w.conn);
    tell(w.conn, "bye %s", why);
    close(w.conn);
    w = WatchConn{};
}

// 1 when a console's connection ended or failed; what a console says after its hello is
// read and ignored.
static int conn_gone(int fd, short revents)
{
    char buf[64];
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (revents & (POLLHUP | POLLERR))
        n = 0;
    return !(n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR)));
}

static void on_watch_conn(int fd, short revents, void *)
{
    if (!conn_gone(fd, revents))
        return;
    for (WatchConn &w : watch_conns)
        if (w.conn == fd)
            unwatch(w, "gone");
}

// A console that watches: painted from the cells, never read.
static void add_watcher(int s, int tty)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/self/fd/%d", tty);
    int own = open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (own < 0) { // root's terminal: only the descriptor is ours (see tty_open_sysop)
        own = tty;
        tty = -1;
        fcntl(own, F_SETFL, fcntl(own, F_GETFL) | O_NONBLOCK);
    }
    if (tty >= 0)
        close(tty);
    for (WatchConn &w : watch_conns) {
        if (w.conn >= 0 || own < 0)
            continue;
        if (screen_watch_add(own) != 0)
            break;
        w.conn = s;
        w.tty = own;
        pump_watch_fd(s, POLLIN, on_watch_conn, nullptr);
        tell(s, "ok");
        screen_watch_flush();
        return;
    }
    if (own >= 0)
        close(own);
    refuse(s, -1, "this call has as many watching consoles as it takes");
}

static void on_detach_key()
{
    detach("detached");
}

// The console's connection.
static void on_conn(int fd, short revents, void *)
{
    if (conn_gone(fd, revents))
        detach("gone");
}

// Answers a question about the call in one line: caller, where, minutes left, idle seconds.
static void answer_query(int s)
{
    const char *where = ck_console_where ? ck_console_where() : "";
    int idle = idle_minutes * 60 + idle_seconds;
    tell(s, "caller=%s\twhere=%s\tleft=%d\tidle=%d\tconsole=%s", ck_fullname, where ? where : "",
         ck_mins_left_system() + ck_time_credit, idle, conn_fd >= 0 ? "yes" : "no");
}

// Takes the console's terminal: from here on it is the sysop's.
static void attach(int s, int tty, const ConsoleHello &hello, long uid)
{
    tty_console_fd = tty;
    memcpy(tty_console_term, hello.term, sizeof tty_console_term);
    tty_console_term[sizeof tty_console_term - 1] = 0;
    if (!screen_render_open(-1)) {
        tty_console_fd = -1;
        refuse(s, tty, "this terminal cannot be painted (TERM=%s)", tty_console_term);
        return;
    }
    keyboard_open(-1);
    screen_lazy = 0;
    conn_fd = s;
    term_fd = tty;
    conn_uid = uid;
    conn_since = static_cast<time_t>(clock_unix_seconds());
    keyboard_detach_fn = on_detach_key;
    pump_watch_fd(s, POLLIN, on_conn, nullptr);
    tell(s, "ok");
    // The whole screen at once, not at the next wait.
    screen_render_flush();
    sysoplog(kLogNotice, "console of uid %ld attached", uid);
}

// A console knocks: who it is, what it wants.
static void on_listen(int fd, short, void *)
{
    int s = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (s < 0)
        return;
    long uid = console_peer_uid(s);
    if (uid < 0 || (uid != 0 && uid != static_cast<long>(geteuid()))) {
        refuse(s, -1, "only the board's account and root may attach to this call");
        sysoplog(kLogWarning, "console refused: uid %ld may not attach (only uid %ld and root)", uid,
                 static_cast<long>(geteuid()));
        return;
    }
    struct pollfd p = {s, POLLIN, 0};
    ConsoleHello hello = {};
    int tty = -1;
    ssize_t n = -1;
    if (poll(&p, 1, kHelloWaitMs) == 1)
        n = fdpass_recv(s, &hello, sizeof hello, &tty, 0);
    if (n != static_cast<ssize_t>(sizeof hello) || memcmp(hello.magic, "HVC1", 4) != 0) {
        refuse(s, tty, "that is not a console's hello");
        return;
    }
    if (hello.ask == kConsoleWatch && tty >= 0 && isatty(tty)) {
        add_watcher(s, tty);
        return;
    }
    if (hello.ask == kConsoleQuery) {
        if (tty >= 0)
            close(tty);
        answer_query(s);
        close(s);
        return;
    }
    if (tty < 0 || !isatty(tty)) {
        refuse(s, tty, "a console must pass a terminal");
        return;
    }
    if (conn_fd >= 0) {
        char since[32];
        struct tm tm;
        localtime_r(&conn_since, &tm);
        strftime(since, sizeof since, "%H:%M", &tm);
        refuse(s, tty, "another console (uid %ld) has had this call's keys since %s (--watch only "
                       "watches)", conn_uid, since);
        return;
    }
    attach(s, tty, hello, uid);
}

// The socket goes with the process however it ends normally; a killed run leaves it, and the
// next run on this home finds nobody listening and takes the name over.
static void console_atexit()
{
    console_stop("exit");
}

void console_listen()
{
    if (listen_fd >= 0)
        return;
    char dirs[2][kConsolePathLen];
    int n = console_dirs(geteuid(), dirs);
    const char *why = "";
    int d = 0;
    for (; d < n; d++)
        if (console_dir_ready(dirs[d], &why) == 0)
            break;
    if (d == n) {
        sysoplog(kLogWarning, "no sysop console for this call: %s: %s", dirs[n - 1], why);
        return;
    }
    if (console_sock_path(dirs[d], ".", sock_path, sizeof sock_path) != 0) {
        sysoplog(kLogWarning, "no sysop console for this call: the socket's name is too long");
        return;
    }
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0)
        return;
    struct sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", sock_path);
    int bound = bind(s, reinterpret_cast<struct sockaddr *>(&a), sizeof a) == 0;
    if (!bound && errno == EADDRINUSE) {
        // Left by a run that was killed, unless someone still answers there.
        int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int alive = probe >= 0 && connect(probe, reinterpret_cast<struct sockaddr *>(&a), sizeof a) == 0;
        if (probe >= 0)
            close(probe);
        if (alive) {
            sysoplog(kLogWarning, "no sysop console for this call: %s is another run's", sock_path);
            close(s);
            return;
        }
        unlink(sock_path);
        bound = bind(s, reinterpret_cast<struct sockaddr *>(&a), sizeof a) == 0;
    }
    if (!bound || listen(s, 4) != 0 || pump_watch_fd(s, POLLIN, on_listen, nullptr) != 0) {
        sysoplog(kLogWarning, "no sysop console for this call: %s: %s", sock_path, strerror(errno));
        if (bound)
            unlink(sock_path);
        close(s);
        return;
    }
    listen_fd = s;
    screen_render_exit_hook();
    if (!listen_atexit) {
        listen_atexit = 1;
        atexit(console_atexit);
    }
}

void console_stop(const char *why)
{
    screen_watch_flush(); // the last picture, the goodbye among it
    for (WatchConn &w : watch_conns)
        unwatch(w, why);
    detach(why);
    if (listen_fd >= 0) {
        pump_unwatch_fd(listen_fd);
        close(listen_fd);
        listen_fd = -1;
        unlink(sock_path);
    }
}

int console_attached()
{
    return conn_fd >= 0;
}

void console_reset()
{
    console_stop("reset");
    ck_console_where = nullptr;
}
