// console NODE|HOME: attaches this terminal to the call on a node as its sysop's screen and
// keyboard. The terminal itself goes to the menu over the home's console socket, and the menu
// paints and reads it as a local one; between the menu's runs (a door, the loop's other
// programs) this program says what the node is doing and attaches again when the menu is
// back. Ctrl-] detaches; the call goes on.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/cli.h"
#include "platform/console_sock.h"
#include "platform/fdpass.h"
#include "platform/nodeinfo.h"
#include "platform/sysoplog.h"

constexpr int kRetryMs = 50;         // how often the menu's socket is looked for between runs
constexpr int kAnswerWaitMs = 2000;  // the menu answers a hello at its next wait

static struct termios own_modes;     // this terminal's modes as the sysop had them
static int own_flags = 0;            // and its descriptor's flags (the menu may share them)
static int own_modes_kept = 0;
static volatile sig_atomic_t stop_signal = 0;

static void put_modes_back()
{
    if (own_modes_kept) {
        tcsetattr(0, TCSANOW, &own_modes);
        fcntl(0, F_SETFL, own_flags);
    }
}

static void on_signal(int sig)
{
    stop_signal = sig;
}

// Keys one at a time, no echo, no signals: only the detach key means anything here.
static void raw_modes()
{
    struct termios t = own_modes;
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG | IEXTEN);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(0, TCSANOW, &t);
}

static const char kUsage[] =
    "Usage: console [--watch] [--board DIR] NODE|HOME\n"
    "Attaches this terminal to the call on a node as its sysop's screen and keyboard:\n"
    "NODE is a node's number (the home DIR/nodeNODE that mknodes made; DIR is the\n"
    "current directory unless --board names it), HOME a node's home directory.\n"
    "Ctrl-] detaches; the call goes on. --watch only watches: the keys stay here\n"
    "(another console may have the call's keys).\n";

static void usage(FILE *to) { fputs(kUsage, to); }

// A terminal smaller than the PC's 80x25 showed less than the call: said once we are done.
static void size_note()
{
    struct winsize ws = {};
    if (ioctl(0, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0)
        return;
    if (ws.ws_row < 25)
        printf("This terminal has %d rows: the top %d row(s) of the caller's screen were not shown "
               "(the status rows were). 80x25 shows it all.\r\n",
               ws.ws_row, 25 - ws.ws_row);
    if (ws.ws_col < 80)
        printf("This terminal has %d columns: the caller's screen was cut at the right. 80x25 "
               "shows it all.\r\n",
               ws.ws_col);
}

// The whole screen cleared, then one message.
static void show(const char *text)
{
    printf("\x1b[0m\x1b[H\x1b[2J%s", text);
    fflush(stdout);
}

static void clock_text(time_t t, char *out, size_t size)
{
    if (t == 0) {
        snprintf(out, size, "?");
        return;
    }
    struct tm tm;
    localtime_r(&t, &tm);
    strftime(out, size, "%H:%M:%S", &tm);
}

// What the node is doing while the menu is not running, for the screen.
static void between_text(const char *label, const NodeInfo &ni, char *out, size_t size)
{
    char since[16], on[16];
    clock_text(ni.where_since, since, sizeof since);
    clock_text(ni.on_since, on, sizeof on);
    const char *who = ni.caller[0] ? ni.caller : "the caller";
    int n;
    if (ni.where[0])
        n = snprintf(out, size, "Node %.64s: %s is in a door: %s\r\n  chosen at %s, on since %s.\r\n",
                     label, who, ni.where, since, on);
    else
        n = snprintf(out, size, "Node %.64s: %s is between the loop's programs, on since %s.\r\n",
                     label, who, on);
    if (n > 0 && static_cast<size_t>(n) < size)
        snprintf(out + n, size - static_cast<size_t>(n),
                 "\r\nThe console attaches again when the menu is back. Ctrl-] detaches.\r\n");
}

static time_t attached_at = 0; // when the menu last took this terminal
static int watch_only = 0;      // --watch: painted, but the keys stay here (only Ctrl-] counts)

// One attach: 0 the menu ended its run (look again), 1 detached or refused (we are done),
// 2 nobody listens.
static int attach_once(const char *home, const char *label, int *status)
{
    int s = console_connect(home);
    if (s < 0) {
        if (errno == EACCES || errno == EPERM) {
            fprintf(stderr, "console: %s: permission denied: only the account the call runs under "
                            "and root may attach to it\n", label);
            sysoplog(kLogWarning, "console refused: uid %ld may not reach the call on %s",
                     static_cast<long>(getuid()), home);
            *status = 1;
            return 1;
        }
        return 2;
    }
    // The menu takes the terminal with the modes it finds as the sysop's own (its shell gets
    // them): ours, not the raw ones of the screen between runs.
    put_modes_back();
    ConsoleHello hello = {};
    memcpy(hello.magic, "HVC1", 4);
    hello.ask = watch_only ? kConsoleWatch : kConsoleAttach;
    const char *term = getenv("TERM");
    snprintf(hello.term, sizeof hello.term, "%s", term && *term ? term : "vt100");
    if (fdpass_send(s, &hello, sizeof hello, 0) != 0) {
        close(s);
        return 2;
    }
    char line[kConsoleReplyLen];
    int len = 0;
    int attached = 0;
    int said_bye = 0;
    for (;;) {
        struct pollfd p[2] = {{s, POLLIN, 0}, {0, POLLIN, 0}};
        int wait = attached ? -1 : kAnswerWaitMs;
        // A watcher's keys are its own: only the detach key means anything.
        int rc = poll(p, attached && watch_only ? 2 : 1, wait);
        if (rc > 0 && attached && watch_only && (p[1].revents & POLLIN)) {
            char key[64];
            ssize_t k = read(0, key, sizeof key);
            if (k <= 0 || memchr(key, kConsoleDetachKey, static_cast<size_t>(k))) {
                close(s);
                put_modes_back();
                printf("\x1b[0m\x1b[H\x1b[2JStopped watching node %s; the call goes on.\r\n", label);
                size_note();
                *status = 0;
                return 1;
            }
            continue;
        }
        if (rc > 0 && !(p[0].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        if (rc < 0 && errno == EINTR) {
            if (stop_signal)
                break;
            continue;
        }
        if (rc == 0) {
            close(s);
            return 0; // it did not answer: the run is ending, or busy; look again
        }
        ssize_t n = recv(s, line + len, sizeof line - 1 - static_cast<size_t>(len), 0);
        if (n <= 0)
            break;
        len += static_cast<int>(n);
        line[len] = 0;
        char *nl;
        while ((nl = strchr(line, '\n')) != nullptr) {
            *nl = 0;
            if (strcmp(line, "ok") == 0) {
                attached = 1;
                attached_at = time(nullptr);
                if (watch_only)
                    raw_modes();
            } else if (strncmp(line, "no ", 3) == 0) {
                put_modes_back();
                fprintf(stderr, "console: %s: %s\n", label, line + 3);
                close(s);
                *status = 1;
                return 1;
            } else if (strcmp(line, "bye detached") == 0) {
                close(s);
                put_modes_back();
                printf("\x1b[0m\x1b[H\x1b[2JDetached from node %s; the call goes on.\r\n", label);
                size_note();
                *status = 0;
                return 1;
            } else if (strncmp(line, "bye ", 4) == 0) {
                said_bye = 1; // the menu's run ended (a door, or the call's end): look again
            }
            size_t rest = strlen(nl + 1);
            memmove(line, nl + 1, rest + 1);
            len = static_cast<int>(rest);
        }
    }
    close(s);
    if (stop_signal) {
        *status = 1;
        return 1;
    }
    // Gone without a word (killed): its status rows are still on this terminal, and nobody
    // else will take them away.
    if (attached && (!said_bye || watch_only)) {
        printf("\x1b[0m\x1b[24;1H\x1b[J");
        fflush(stdout);
    }
    return 0;
}

int main(int argc, char **argv)
{
    if (cli_help_or_version(argc, argv, "console", kUsage))
        return 0;
    sysoplog_open("console");
    sysoplog_caller_fd(-1); // no caller here: this terminal is the sysop's
    const char *board = nullptr;
    const char *target = nullptr;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            usage(stdout);
            return 0;
        }
        if (strcmp(argv[i], "--watch") == 0) {
            watch_only = 1;
            continue;
        }
        if (strcmp(argv[i], "--board") == 0 && i + 1 < argc) {
            board = argv[++i];
            continue;
        }
        if (target) {
            usage(stderr);
            return 2;
        }
        target = argv[i];
    }
    if (!target) {
        usage(stderr);
        return 2;
    }
    char home[PATH_MAX];
    int numeric = target[0] != 0 && strspn(target, "0123456789") == strlen(target);
    if (numeric)
        snprintf(home, sizeof home, "%s/node%s", board ? board : ".", target);
    else
        snprintf(home, sizeof home, "%s", target);
    struct stat st;
    if (stat(home, &st) != 0 || !S_ISDIR(st.st_mode)) {
        fprintf(stderr, "console: %s: no such home%s\n", home,
                numeric ? " (run in the board's home, or name it with --board)" : "");
        return 1;
    }
    if (!isatty(0) || tcgetattr(0, &own_modes) != 0) {
        fprintf(stderr, "console: standard input is no terminal: a console attaches a terminal\n");
        return 2;
    }
    own_flags = fcntl(0, F_GETFL);
    own_modes_kept = 1;
    atexit(put_modes_back);
    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    const char *label = numeric ? target : home;

    int status = 0;
    int ever = 0;
    char shown[1024] = "";
    while (!stop_signal) {
        int r = attach_once(home, label, &status);
        if (r == 1)
            return status;
        if (r == 0) {
            ever = 1;
            shown[0] = 0;
            continue;
        }
        NodeInfo ni;
        nodeinfo_read(home, &ni, 0);
        if (ni.busy != 1) {
            put_modes_back();
            time_t now = time(nullptr);
            char at[16];
            clock_text(now, at, sizeof at);
            if (ever)
                printf("\x1b[0m\r\nThe call on node %s ended at %s.\r\n", label, at);
            if (ever)
                size_note();
            else
                printf("No call on node %s (%s).\r\n", label, home);
            return 0;
        }
        ever = 1;
        // A DORTORUN.BAT older than the menu's run we saw is an earlier door's: this run ended
        // without choosing one (the caller is leaving).
        if (attached_at && ni.where_since < attached_at)
            ni.where[0] = 0;
        char text[1024];
        between_text(label, ni, text, sizeof text);
        raw_modes();
        // Nothing to tell while the loop only passes between its programs, or the call ends:
        // the last screen stays until there is.
        if (!ni.where[0] && attached_at)
            text[0] = 0;
        if (text[0] && strcmp(text, shown) != 0) {
            show(text);
            snprintf(shown, sizeof shown, "%s", text);
        }
        struct pollfd p = {0, POLLIN, 0};
        if (poll(&p, 1, kRetryMs) == 1) {
            char key[64];
            ssize_t n = read(0, key, sizeof key);
            if (n <= 0 || memchr(key, kConsoleDetachKey, static_cast<size_t>(n))) {
                put_modes_back();
                printf("\x1b[0m\r\nDetached from node %s; the call goes on.\r\n", label);
                return 0;
            }
        }
    }
    put_modes_back();
    return 1;
}
