// One connection from its first byte to the exec of the node's loop: where the connection is,
// who the caller is (rlogin handshake, telnet name prompt, SSH account or key), a free node,
// its drop file, and the loop started in that node's home holding the node's lock.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "doorserver/doorserver.h"
#include "platform/dosfs.h"
#include "platform/homelock.h"
#include "platform/sysoplog.h"

constexpr int kHelloMs = 10000;       // the whole rlogin handshake
constexpr int kWinsizeMs = 150;       // a window-size message sent right behind it
constexpr int kSettingMax = 512;
constexpr int kDropMax = 8192;

enum ServeMode { SERVE_TELNET, SERVE_RLOGIN, SERVE_SSH };

// The board's settings file, doorserver.cfg in the board's home: "key = value" lines.
struct ServeSettings {
    int guest;                     // telnet = guest: the fixed guest drop file, no name asked
    char guest_file[kSettingMax];  // guest = PATH
    char boards[kSettingMax];      // boards = PATH (boards.lst)
    char users[kSettingMax];       // users = PATH (users.dat)
    char name[64];                 // name = the board's name (DOOR32.SYS line 4)
    char sysop[16];                // sysop = DOOR.SYS line 35
    int minutes;                   // minutes = the time of a call
    int security;                  // security = the callers' level
};

static ServeSettings settings;
static char board[PATH_MAX];

static const char kBusy[] = "\r\nAll nodes of this board are busy. Please call again later.\r\n";
static const char kRefused[] =
    "\r\nAccess denied: this board is not let in, or its password is wrong.\r\n";
static const char kMalformed[] = "\r\nAccess denied: the rlogin handshake was not understood.\r\n";
static const char kTrouble[] = "\r\nThis board cannot take your call just now. Please call again "
                               "later.\r\n";

// A path of the settings: a relative one is taken from the board's home.
static void setting_path(char *out, size_t size, const char *value)
{
    int n = value[0] == '/' ? snprintf(out, size, "%s", value)
                            : snprintf(out, size, "%s/%s", board, value);
    if (n < 0 || static_cast<size_t>(n) >= size)
        out[0] = 0; // a path that does not fit names nothing
}

// Reads doorserver.cfg; a missing file leaves the defaults.
static void read_settings()
{
    memset(&settings, 0, sizeof settings);
    setting_path(settings.boards, sizeof settings.boards, "boards.lst");
    setting_path(settings.users, sizeof settings.users, "users.dat");
    snprintf(settings.name, sizeof settings.name, "Halvoria");
    snprintf(settings.sysop, sizeof settings.sysop, "Sysop");
    settings.minutes = 60;
    settings.security = 10;
    char path[PATH_MAX + 32];
    snprintf(path, sizeof path, "%s/doorserver.cfg", board);
    FILE *f = fopen(path, "re");
    if (!f)
        return;
    char line[kSettingMax + 64];
    while (fgets(line, sizeof line, f)) {
        line[strcspn(line, "\r\n")] = 0;
        char *key = line + strspn(line, " \t");
        if (*key == '#' || *key == 0)
            continue;
        char *eq = strchr(key, '=');
        if (!eq)
            continue;
        char *end = eq;
        while (end > key && (end[-1] == ' ' || end[-1] == '\t'))
            end--;
        *end = 0;
        char *val = eq + 1 + strspn(eq + 1, " \t");
        size_t vl = strlen(val);
        while (vl > 0 && (val[vl - 1] == ' ' || val[vl - 1] == '\t'))
            val[--vl] = 0;
        if (strcasecmp(key, "telnet") == 0)
            settings.guest = strcasecmp(val, "guest") == 0;
        else if (strcasecmp(key, "guest") == 0)
            setting_path(settings.guest_file, sizeof settings.guest_file, val);
        else if (strcasecmp(key, "boards") == 0)
            setting_path(settings.boards, sizeof settings.boards, val);
        else if (strcasecmp(key, "users") == 0)
            setting_path(settings.users, sizeof settings.users, val);
        else if (strcasecmp(key, "name") == 0)
            doorserver_clean_name(val, settings.name, sizeof settings.name - 1);
        else if (strcasecmp(key, "sysop") == 0)
            doorserver_clean_name(val, settings.sysop, sizeof settings.sysop - 1);
        else if (strcasecmp(key, "minutes") == 0 && atoi(val) > 0 && atoi(val) <= 9999)
            settings.minutes = atoi(val);
        else if (strcasecmp(key, "security") == 0 && atoi(val) >= 0 && atoi(val) <= 9999)
            settings.security = atoi(val);
        else
            sysoplog(kLogWarning, "%s: unknown setting \"%s\" ignored", path, key);
    }
    fclose(f);
}

// A listener that passes the accepted connection as a socket of its own (systemd's
// LISTEN_FDS, as systemd-socket-activate --accept does) has it moved to standard input and
// output, where the loop takes its caller.
static void take_passed_connection()
{
    const char *fds = getenv("LISTEN_FDS");
    const char *pid = getenv("LISTEN_PID");
    if (!fds || !pid || strcmp(fds, "1") != 0 || atol(pid) != static_cast<long>(getpid()))
        return;
    dup2(3, 0);
    dup2(3, 1);
    close(3);
    unsetenv("LISTEN_FDS");
    unsetenv("LISTEN_PID");
    unsetenv("LISTEN_FDNAMES");
}

// The address the caller's connection comes from, or "" when it cannot be told.
static void peer_address(char *out, size_t size)
{
    out[0] = 0;
    struct sockaddr_storage ss;
    socklen_t len = sizeof ss;
    if (getpeername(0, reinterpret_cast<struct sockaddr *>(&ss), &len) == 0) {
        if (ss.ss_family == AF_INET)
            inet_ntop(AF_INET, &reinterpret_cast<struct sockaddr_in *>(&ss)->sin_addr, out,
                      static_cast<socklen_t>(size));
        else if (ss.ss_family == AF_INET6)
            inet_ntop(AF_INET6, &reinterpret_cast<struct sockaddr_in6 *>(&ss)->sin6_addr, out,
                      static_cast<socklen_t>(size));
        if (out[0])
            return;
    }
    // socat hands its EXEC a socket pair and says where the caller is.
    const char *s = getenv("SOCAT_PEERADDR");
    if (s)
        snprintf(out, size, "%s", s);
}

// One byte from the caller within ms: 1, 0 when the time ran out, -1 when the line closed.
static int read_byte(uint8_t *b, int ms)
{
    struct pollfd p = {0, POLLIN, 0};
    int r;
    do
        r = poll(&p, 1, ms);
    while (r < 0 && errno == EINTR);
    if (r <= 0)
        return r < 0 ? -1 : 0;
    ssize_t k;
    do
        k = read(0, b, 1);
    while (k < 0 && errno == EINTR);
    return k == 1 ? 1 : -1;
}

// A window-size message the client sent right behind the handshake is taken off the line;
// anything else stays for the loop. We never ask for one (no urgent 0x80), so a client that
// follows the protocol sends no more of them.
static void strip_winsize(int *rows)
{
    uint8_t buf[kRloginWinsize];
    ssize_t k = recv(0, buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT);
    if (k == 0 || (k < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
        return; // closed, or not a socket: nothing to take off
    int r = 0, c = 0;
    if (k > 0 && rlogin_winsize(buf, static_cast<size_t>(k), &r, &c) == 0)
        return; // the caller's own bytes
    if (k < kRloginWinsize) {
        // Nothing yet, or the first part of one: the kernel wakes us once a whole message
        // could be there (the low-water mark), or when the time is up.
        int low = kRloginWinsize, old = 1;
        socklen_t len = sizeof old;
        int marked = getsockopt(0, SOL_SOCKET, SO_RCVLOWAT, &old, &len) == 0 &&
                     setsockopt(0, SOL_SOCKET, SO_RCVLOWAT, &low, sizeof low) == 0;
        struct pollfd p = {0, POLLIN, 0};
        int ready = poll(&p, 1, kWinsizeMs);
        if (marked)
            setsockopt(0, SOL_SOCKET, SO_RCVLOWAT, &old, sizeof old);
        if (ready <= 0)
            return;
        k = recv(0, buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT);
        if (k <= 0 || rlogin_winsize(buf, static_cast<size_t>(k), &r, &c) != 1)
            return;
    }
    ssize_t got = recv(0, buf, sizeof buf, 0);
    (void)got;
    if (r >= 10 && r <= 200)
        *rows = r;
}

// The rlogin caller: handshake, board and secret. 0 with c filled, or 1 (refused and told).
static int rlogin_caller(ServeCaller *c, char *tag, size_t tagsize, char *term, size_t termsize)
{
    uint8_t buf[kRloginHelloMax + 1];
    size_t n = 0, used = 0;
    RloginHello h;
    int r = RLOGIN_MORE;
    const char *why = nullptr;
    while (r == RLOGIN_MORE) {
        if (n >= sizeof buf) {
            r = RLOGIN_TOO_LONG;
            break;
        }
        int got = read_byte(&buf[n], kHelloMs);
        if (got <= 0) {
            why = got == 0 ? "timed out" : "the connection closed";
            break;
        }
        n++;
        r = rlogin_parse(buf, n, &h, &used);
    }
    if (r != RLOGIN_DONE) {
        if (!why)
            why = r == RLOGIN_NO_NUL      ? "it does not start with a NUL"
                  : r == RLOGIN_TOO_LONG  ? "a field is longer than 64 bytes"
                  : r == RLOGIN_BAD_BYTES ? "a field holds control bytes"
                                          : "it is incomplete";
        sysoplog(kLogWarning, "rlogin refused: malformed handshake (%s, after %zu bytes)", why,
                 n);
        doorserver_say(kMalformed); // a caller who has gone reads nothing, and nothing is lost
        return 1;
    }
    ssize_t w = write(1, "", 1); // the NUL that says the handshake was read
    (void)w;
    char alias[kRloginUserMax + 1];
    if (rlogin_split_user(h.client_user, tag, tagsize, alias, sizeof alias) != 0) {
        sysoplog(kLogWarning, "rlogin refused: the client-user field is not [TAG]alias");
        doorserver_say(kMalformed);
        return 1;
    }
    char peer[INET6_ADDRSTRLEN + 8];
    peer_address(peer, sizeof peer);
    BoardEntry e;
    int check = board_check(settings.boards, tag, h.server_user, peer, &e);
    static const char *const kWhy[] = {
        "", "no board with this tag in the boards file", "wrong secret",
        "the board calls from an address the boards file does not name",
        "the boards file cannot be read", "the boards file holds no hash for it (see "
                                           "doorserver --hash-secret)"};
    if (check != BOARD_OK) {
        sysoplog(check >= BOARD_NO_FILE ? kLogError : kLogWarning,
                 "rlogin refused: board \"%s\" from %s: %s (%s)", tag, peer[0] ? peer : "-",
                 kWhy[check], settings.boards);
        doorserver_say(check >= BOARD_NO_FILE ? kTrouble : kRefused);
        return 1;
    }
    doorserver_clean_name(alias, c->name, sizeof c->name - 1);
    doorserver_clean_name(alias, c->alias, sizeof c->alias - 1);
    doorserver_clean_name(tag, c->location, sizeof c->location - 1);
    c->speed = h.speed;
    // The loop's TERM: only a name as terminfo spells them, so no caller's text becomes a path.
    term[0] = 0;
    size_t tl = strlen(h.terminal);
    if (tl > 0 && tl < termsize && tl <= 32 &&
        strspn(h.terminal, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.+-_") ==
            tl)
        snprintf(term, termsize, "%s", h.terminal);
    c->ansi = strcasecmp(h.terminal, "dumb") != 0;
    strip_winsize(&c->page_length);
    return 0;
}

// Copies the board's fixed guest drop file; its text in out, the length or -1.
static int guest_text(char *out, size_t size)
{
    FILE *f = fopen(settings.guest_file, "rbe");
    if (!f)
        return -1;
    size_t n = fread(out, 1, size, f);
    int bad = ferror(f) || n == size;
    fclose(f);
    return bad ? -1 : static_cast<int>(n);
}

// Takes a free node for the caller (who: null while the name is not known yet). 0, or the exit
// status (3 every node busy, 1 no node at all) with the caller told and the sysop log written.
static int take_node(const char *who, ServeNode *node)
{
    char why[kServePathMax + 128];
    int took = nodes_take(board, node, why, sizeof why);
    if (took != 0) {
        if (who)
            sysoplog(took > 0 ? kLogWarning : kLogError, "caller \"%s\" refused: %s", who, why);
        else
            sysoplog(took > 0 ? kLogWarning : kLogError, "caller refused: %s", why);
        doorserver_say(took > 0 ? kBusy : kTrouble);
        node->number = 0;
        return took > 0 ? 3 : 1;
    }
    char nodetext[16];
    snprintf(nodetext, sizeof nodetext, "%d", node->number);
    sysoplog_set_node(nodetext);
    sysoplog_set_home(node->dir);
    return 0;
}

// 1 when the caller gave no name (how: doorserver_ask_name's status), told and logged.
static int no_name(const char *kind, int how)
{
    if (how == 0)
        return 0;
    if (how == 2) {
        sysoplog(kLogNotice, "%s caller typed no name in two minutes: the connection is closed",
                 kind);
        doorserver_say("\r\nNo name was typed in two minutes. Goodbye.\r\n");
    } else {
        sysoplog(kLogNotice, "%s caller left without giving a name", kind);
    }
    return 1;
}

static void usage()
{
    fputs("Usage: doorserver [--telnet | --rlogin | --ssh [--ask] [--keys FILE]] BOARD\n"
          "       doorserver --hash-secret < SECRET\n"
          "  BOARD is a home mknodes made nodes in; the caller is on standard input and output\n"
          "  (or the one socket systemd passes)\n",
          stderr);
}

// Reads a secret on standard input and prints the line the boards file keeps for it.
static int hash_secret()
{
    char secret[256];
    if (!fgets(secret, sizeof secret, stdin)) {
        fputs("doorserver: give the secret on standard input\n", stderr);
        return 1;
    }
    secret[strcspn(secret, "\r\n")] = 0;
    char hash[kBoardHashMax];
    if (!secret[0] || board_hash_secret(secret, hash, sizeof hash) != 0) {
        fputs("doorserver: cannot hash that secret\n", stderr);
        return 1;
    }
    printf("%s\n", hash);
    return 0;
}

int doorserver_main(int argc, char **argv)
{
    int mode = SERVE_TELNET, ask = 0;
    const char *keys = nullptr, *where = nullptr;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--hash-secret") == 0)
            return hash_secret();
        if (strcmp(argv[i], "--telnet") == 0)
            mode = SERVE_TELNET;
        else if (strcmp(argv[i], "--rlogin") == 0)
            mode = SERVE_RLOGIN;
        else if (strcmp(argv[i], "--ssh") == 0)
            mode = SERVE_SSH;
        else if (strcmp(argv[i], "--ask") == 0)
            ask = 1;
        else if (strcmp(argv[i], "--keys") == 0 && i + 1 < argc)
            keys = argv[++i];
        else if (argv[i][0] != '-' && !where)
            where = argv[i];
        else {
            usage();
            return 2;
        }
    }
    if (!where) {
        usage();
        return 2;
    }
    take_passed_connection();
    sysoplog_open("doorserver");
    sysoplog_caller_fd(0);
    if (!realpath(where, board)) {
        sysoplog(kLogError, "no board %s: %s", where, strerror(errno));
        doorserver_say(kTrouble);
        return 1;
    }
    // Until a node is taken, the board is the home its lines name, not the listener's directory.
    sysoplog_set_home(board);
    read_settings();

    ServeCaller c;
    memset(&c, 0, sizeof c);
    c.ansi = 1;
    c.page_length = 24;
    c.security = settings.security;
    c.minutes = settings.minutes;
    snprintf(c.sysop, sizeof c.sysop, "%s", settings.sysop);
    snprintf(c.bbsname, sizeof c.bbsname, "%s", settings.name);
    char tag[kRloginTagMax + 1] = "-", term[kRloginTermMax + 1] = "";
    int guest = 0;
    ServeNode node;
    memset(&node, 0, sizeof node);
    int refused = mode != SERVE_RLOGIN ? take_node(nullptr, &node) : 0;
    if (refused)
        return refused;
    if (mode == SERVE_RLOGIN) {
        if (rlogin_caller(&c, tag, sizeof tag, term, sizeof term) != 0)
            return 1;
    } else if (mode == SERVE_TELNET && settings.guest && settings.guest_file[0]) {
        guest = 1;
        snprintf(c.name, sizeof c.name, "guest");
    } else if (mode == SERVE_TELNET) {
        // HALVORIA_TELNET=0 (a bridge that speaks no telnet) holds for the prompt too.
        const char *tv = getenv("HALVORIA_TELNET");
        int telnet = !(tv && strcmp(tv, "0") == 0);
        if (no_name("telnet", doorserver_ask_name(telnet, c.name, sizeof c.name - 1)))
            return 1;
    } else {
        snprintf(tag, sizeof tag, "ssh");
        if (no_name("SSH", doorserver_ssh_name(ask, keys, c.name, sizeof c.name - 1)))
            return 1;
    }
    if (!c.alias[0])
        snprintf(c.alias, sizeof c.alias, "%.15s", c.name);
    if (!c.location[0])
        snprintf(c.location, sizeof c.location, "%.24s", settings.name);
    sysoplog_set_caller(c.name);

    // A board caller's node is taken once the board is let in; a caller who types a name holds
    // it from the start, as at a BBS's login, and hears at once when the board is full.
    refused = node.number == 0 ? take_node(c.name, &node) : 0;
    if (refused)
        return refused;

    c.user_number = users_number(settings.users, tag, c.name);
    if (c.user_number < 1) {
        sysoplog(kLogError, "cannot keep the caller's user number in %s: %s", settings.users,
                 strerror(errno));
        doorserver_say(kTrouble);
        return 1;
    }
    // The connection under a number of its own for a DOOR32.SYS, which names it.
    struct stat st;
    int conn = fcntl(0, F_DUPFD, 3);
    c.comm_type = (fstat(0, &st) == 0 && S_ISSOCK(st.st_mode)) ? 2 : 1;
    c.comm_handle = conn;
    static char text[kDropMax];
    int len = guest ? guest_text(text, sizeof text)
                    : dropwrite_text(&c, node.number, node.door32, text, sizeof text);
    if (len < 0 || dropwrite_file(&node, text, static_cast<size_t>(len)) != 0) {
        sysoplog(kLogError, "cannot write %s for node %d: %s", guest ? settings.guest_file
                 : node.dropfile, node.number, strerror(errno));
        doorserver_say(kTrouble);
        return 1;
    }
    if (!node.door32 && conn >= 0)
        close(conn);

    // The loop adopts the node's lock: it must outlive this exec, and only this one.
    int fl = fcntl(node.lock_fd, F_GETFD);
    fcntl(node.lock_fd, F_SETFD, fl & ~FD_CLOEXEC);
    char fdtext[16];
    snprintf(fdtext, sizeof fdtext, "%d", node.lock_fd);
    setenv(kHomeLockFdEnv, fdtext, 1);
    char nodetext[16];
    snprintf(nodetext, sizeof nodetext, "%d", node.number);
    setenv("HALVORIA_NODE", nodetext, 1);
    setenv("HALVORIA_CALLER", c.name, 1);
    setenv("HALVORIA_COM1", "stdio", 0);
    setenv("HALVORIA_TELNET", mode == SERVE_TELNET ? "1" : "0", 0);
    if (term[0])
        setenv("TERM", term, 1);
    unsetenv("HALVORIA_CALL_LOCKED");

    char self[PATH_MAX], runbat[PATH_MAX + 16];
    ssize_t sn = readlink("/proc/self/exe", self, sizeof self - 1);
    self[sn > 0 ? sn : 0] = 0;
    char *slash = strrchr(self, '/');
    if (slash)
        *slash = 0;
    snprintf(runbat, sizeof runbat, "%s/runbat", self);
    // The loop's programs (dropfix, velmoran, lockout, doorslot) are the ones installed beside
    // this one, whatever the listener's PATH holds.
    const char *path = getenv("PATH");
    static char newpath[PATH_MAX * 2];
    snprintf(newpath, sizeof newpath, "%s:%s", self, path && *path ? path : "/usr/bin:/bin");
    setenv("PATH", newpath, 1);
    if (chdir(node.dir) != 0) {
        sysoplog(kLogError, "cannot enter %s: %s", node.dir, strerror(errno));
        doorserver_say(kTrouble);
        return 1;
    }
    // Where the call comes from; behind sshd, the client sshd names first in SSH_CONNECTION.
    char peer[INET6_ADDRSTRLEN + 8];
    const char *ssh_from = mode == SERVE_SSH ? getenv("SSH_CONNECTION") : nullptr;
    if (ssh_from)
        snprintf(peer, sizeof peer, "%.*s", static_cast<int>(strcspn(ssh_from, " ")), ssh_from);
    else
        peer_address(peer, sizeof peer);
    sysoplog(kLogNotice, "%s caller \"%s\"%s%s on node %d (user %ld), from %s",
             mode == SERVE_RLOGIN ? "rlogin" : mode == SERVE_SSH ? "SSH" : "telnet", c.name,
             mode == SERVE_RLOGIN ? " of board " : "", mode == SERVE_RLOGIN ? tag : "",
             node.number, c.user_number, peer[0] ? peer : "an unknown address");
    char *args[] = {runbat, const_cast<char *>("KESTA.BAT"), nullptr};
    execv(runbat, args);
    sysoplog(kLogError, "cannot run %s: %s", runbat, strerror(errno));
    doorserver_say(kTrouble);
    return 1;
}
