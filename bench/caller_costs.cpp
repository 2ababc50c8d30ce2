// What a caller and a sysop pay, measured from the outside against a baseline in the same run:
//
//   bench_caller_costs display [RUNS]   a display file to a telnet caller on TCP, velmoran against
//                                       cat, at 64 KiB, 2 MiB and 16 MiB, with and without a
//                                       sysop terminal (a pty that is the controlling terminal);
//                                       timed from the spawn to the file's last byte received
//                                       (and to the first byte), every byte checked; peak
//                                       resident memory of both from wait4
//   bench_caller_costs loop [PASSES]    one pass of the batch loop (dropfix, velmoran to its
//                                       prompt and a choice, dropfix) against three /bin/true
//                                       starts, spawned the same way from this driver, taking turns
//   bench_caller_costs idle [SECONDS]   velmoran at the menu prompt with a telnet caller, without
//                                       and with a sysop terminal, against an idle sleep: CPU from
//                                       /proc/PID/schedstat, wake-ups from the context switches
//                                       of every thread
//
// Every program is started with posix_spawn and waited for with wait4, the baselines exactly
// like velmoran; nothing else is forked. RUNS alternating pairs (each pair starts with the other
// one), medians and ranges printed. SIZES (e.g. "64K,2M") narrows the display sizes.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/cp437.h"

extern char **environ;

namespace
{

constexpr int kReadLen = 256 * 1024;
constexpr double kGiveUpS = 60.0; // one display of the biggest file, at the very most
constexpr int kIAC = 255, kSB = 250, kSE = 240, kWILL = 251, kWONT = 252, kDO = 253, kDONT = 254;

std::string g_build = HALVORIA_BUILD_DIR;
std::string g_home; // scratch home
std::string g_baseline; // BENCH_BASELINE: another build's velmoran in cat's place, or none

double now_s()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

[[noreturn]] void die(const char *what)
{
    fprintf(stderr, "bench_caller_costs: %s\n", what);
    exit(1);
}

int run_cmd(const std::string &cmd)
{
    return system(cmd.c_str());
}

std::string read_file(const std::string &path)
{
    std::string s;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return s;
    char buf[8192];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    fclose(f);
    return s;
}

void write_file(const std::string &path, const std::string &data)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f || fwrite(data.data(), 1, data.size(), f) != data.size())
        die(("cannot write " + path).c_str());
    fclose(f);
}

// An ANSI screen of about bytes: coloured lines of CP437 art and text.
std::string make_screen(size_t bytes)
{
    std::string s = "\x1b[0m<<DISPLAY-START>>\r\n";
    static const char *const colours[] = {"\x1b[1;31m", "\x1b[0;32m",   "\x1b[1;33m",
                                          "\x1b[0;36m", "\x1b[1;35m",   "\x1b[0;37m",
                                          "\x1b[1;34m", "\x1b[44;1;37m"};
    for (int i = 0; s.size() < bytes - 32; i++) {
        s += colours[i % 8];
        s += "\xc9\xcd\xcd\xcd\xbb \xb0\xb1\xb2\xdb";
        s += colours[(i + 3) % 8];
        char line[96];
        snprintf(line, sizeof line, " line %07d of the big screen, all for the caller  ", i);
        s += line;
        s += "\xdb\xb2\xb1\xb0\x1b[0m\r\n";
    }
    s += "<<DISPLAY-END>>\r\n";
    return s;
}

// The scratch home: the embedded one, the caller on COM1 (stdio), a later pass of the call (no
// opening screens); screen (if any) as the main menu's display file.
std::string g_scratch; // the directory that holds it

void make_home(const std::string &source_home)
{
    char tmpl[] = "/tmp/hv-bench-caller.XXXXXX";
    if (!mkdtemp(tmpl)) die("cannot make a scratch home");
    g_scratch = tmpl;
    g_home = g_scratch + "/HV"; // the soak home's control file names C:\HV
    if (mkdir(g_home.c_str(), 0755) != 0) die("cannot make a scratch home");
    if (run_cmd("cp -r '" + source_home + "/.' '" + g_home + "'") != 0) die("cannot copy the home");
    std::string ds = read_file(g_home + "/door.sys");
    size_t eol = ds.find('\n');
    if (eol != std::string::npos) write_file(g_home + "/door.sys", "COM1:\r" + ds.substr(eol));
    write_file(g_home + "/SECTIME.TMP", "0\r\n1\r\nvelmoran.men\r\nvelm\r\n");
}

// Everything one spawn needs: standard input and output, and optionally a pty slave that becomes
// the controlling terminal of the new session.
struct Spawned {
    pid_t pid = -1;
    double t0 = 0;
};

Spawned spawn(const std::vector<std::string> &args, int in_fd, int out_fd, const char *pty_slave,
              const std::vector<std::string> &env_extra, const std::string *cwd = nullptr)
{
    posix_spawn_file_actions_t fa;
    posix_spawnattr_t at;
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&at);
    posix_spawnattr_setflags(&at,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&at, &all);
    posix_spawnattr_setsigmask(&at, &none);
    // In a new session, the first terminal opened becomes the controlling one.
    if (pty_slave) posix_spawn_file_actions_addopen(&fa, 3, pty_slave, O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&fa, in_fd, 0);
    posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
    // BENCH_STDERR=FILE keeps what the programs say there.
    const char *err = getenv("BENCH_STDERR");
    posix_spawn_file_actions_addopen(&fa, 2, err ? err : "/dev/null", O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    if (pty_slave) posix_spawn_file_actions_addclose(&fa, 3);
    posix_spawn_file_actions_addchdir_np(&fa, cwd ? cwd->c_str() : g_home.c_str());
    std::vector<std::string> envs;
    for (char **e = environ; *e; e++) {
        int replaced = 0;
        for (const std::string &x : env_extra)
            replaced |= strncmp(*e, x.c_str(), x.find('=') + 1) == 0;
        if (strncmp(*e, "HALVORIA_", 9) != 0 && strncmp(*e, "TERM=", 5) != 0 && !replaced)
            envs.push_back(*e);
    }
    envs.push_back("TERM=xterm-256color");
    for (const std::string &e : env_extra)
        envs.push_back(e);
    if (const char *more = getenv("BENCH_ENV")) // one more NAME=VALUE for the programs
        envs.push_back(more);
    std::vector<char *> argv, envp;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    for (std::string &e : envs)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    Spawned s;
    s.t0 = now_s();
    if (posix_spawn(&s.pid, argv[0], &fa, &at, argv.data(), envp.data()) != 0) s.pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&at);
    return s;
}

// Waits for pid (killing it after limit_s); its peak resident memory in KiB, -1 on failure.
long reap(pid_t pid, double limit_s, int *status_out = nullptr)
{
    double give_up = now_s() + limit_s;
    struct rusage ru;
    int status = 0;
    for (;;) {
        pid_t r = wait4(pid, &status, WNOHANG, &ru);
        if (r == pid) break;
        if (now_s() > give_up) {
            kill(pid, SIGKILL);
            wait4(pid, &status, 0, &ru);
            return -1;
        }
        usleep(2000);
    }
    if (status_out) *status_out = status;
    return ru.ru_maxrss;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// "low-high" of v, scaled, two decimals.
std::string range(std::vector<double> v, double scale)
{
    std::sort(v.begin(), v.end());
    if (v.empty()) return "-";
    char buf[64];
    snprintf(buf, sizeof buf, "%.2f-%.2f", v.front() * scale, v.back() * scale);
    return buf;
}

// ---- the telnet caller ---------------------------------------------------------------------

// What the caller's end has received, telnet commands taken out and answered as a plain client
// answers them (yes to ECHO, SGA and BINARY, no to everything else).
struct Caller {
    int fd = -1;
    int state = 0; // 0 data, 1 after IAC, 2 option byte of verb, 3 in SB, 4 SB after IAC
    int verb = 0;
    std::string data;     // what the caller's terminal got outside the file (the last 64 KiB)
    size_t got = 0;       // data bytes received in all
    double first_at = -1; // when the first data byte came
    // The file expected somewhere in the stream: compared as it arrives, never kept.
    const std::string *expect = nullptr;
    size_t head_len = 24; // its first bytes mark where it starts
    int found = 0;        // 0 looking for it, 1 comparing, 2 all of it came
    size_t matched = 0;   // file bytes compared
    int bad = 0;          // some differed
    double done_at = -1;  // when its last byte came

    void keep(const char *p, size_t n)
    {
        data.append(p, n);
        if (data.size() > 65536) data.erase(0, data.size() - 65536);
    }
    void compare(const char *p, size_t n)
    {
        size_t k = std::min(n, expect->size() - matched);
        if (memcmp(p, expect->data() + matched, k) != 0) bad = 1;
        matched += k;
        if (matched == expect->size()) {
            found = 2;
            done_at = now_s();
            keep(p + k, n - k);
        }
    }
    // A run of data bytes as the caller's terminal gets them.
    void take(const char *p, size_t n)
    {
        if (n == 0) return;
        if (first_at < 0) first_at = now_s();
        got += n;
        if (!expect || found == 2) {
            keep(p, n);
        } else if (found == 1) {
            compare(p, n);
        } else {
            data.append(p, n);
            size_t at = data.find(expect->data(), 0, head_len);
            if (at == std::string::npos) {
                if (data.size() > 65536) data.erase(0, data.size() - head_len);
                return;
            }
            found = 1;
            std::string rest = data.substr(at);
            data.erase(at);
            compare(rest.data(), rest.size());
        }
    }

    // Both programs' bytes go through the same parse (cat's hold no IAC), so the reader costs
    // them alike: data runs are found with memchr and appended whole.
    void feed(const unsigned char *p, size_t n)
    {
        std::string answer;
        for (size_t i = 0; i < n; i++) {
            int c = p[i];
            switch (state) {
            case 0: {
                const void *iac = memchr(p + i, kIAC, n - i);
                size_t run = iac ? (size_t)((const unsigned char *)iac - (p + i)) : n - i;
                take((const char *)p + i, run);
                i += run;
                if (i < n) state = 1;
                break;
            }
            case 1:
                if (c == kIAC) {
                    char ff = (char)c;
                    take(&ff, 1);
                    state = 0;
                } else if (c >= kWILL) {
                    verb = c;
                    state = 2;
                } else if (c == kSB) {
                    state = 3;
                } else {
                    state = 0;
                }
                break;
            case 2: {
                int yes = c == 0 || c == 1 || c == 3;
                if (verb == kWILL)
                    answer += {(char)kIAC, (char)(yes ? kDO : kDONT), (char)c};
                else if (verb == kDO)
                    answer += {(char)kIAC, (char)(yes && c != 1 ? kWILL : kWONT), (char)c};
                state = 0;
                break;
            }
            case 3:
                state = c == kIAC ? 4 : 3;
                break;
            case 4:
                state = c == kSE ? 0 : 3;
                break;
            }
        }
        if (!answer.empty() && write(fd, answer.data(), answer.size()) < 0) return;
    }
};

int g_listen = -1; // the BBS's TCP port on the loopback
struct sockaddr_in g_addr;

void listen_loopback()
{
    g_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    g_addr = {};
    g_addr.sin_family = AF_INET;
    g_addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof g_addr;
    if (g_listen < 0 || bind(g_listen, (struct sockaddr *)&g_addr, sizeof g_addr) != 0 ||
        listen(g_listen, 4) != 0 || getsockname(g_listen, (struct sockaddr *)&g_addr, &len) != 0)
        die("cannot listen on the loopback");
}

// A fresh connection: [0] the caller's end, [1] the BBS's end that the program gets.
void connect_caller(int out[2])
{
    int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (c < 0 || connect(c, (struct sockaddr *)&g_addr, sizeof g_addr) != 0) die("cannot connect");
    int s = accept4(g_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (s < 0) die("cannot accept");
    int one = 1;
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (getenv("BENCH_NODELAY")) setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    out[0] = c;
    out[1] = s;
}

// A pty for the sysop's terminal, 80x25: the master, and the slave's name. The slave stays
// open here too (*keep) until the trial ends, so the master never reads as hung up while the
// program has it closed for a moment.
int open_sysop_pty(std::string *slave, int *keep)
{
    int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0) die("no pty");
    slave->assign(ptsname(m));
    struct winsize ws = {25, 80, 0, 0};
    *keep = open(slave->c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (*keep < 0) die("no pty slave");
    ioctl(*keep, TIOCSWINSZ, &ws);
    return m;
}

// Reads the caller's end (and drains the sysop's pty) until until() says done or the peer
// closes; every byte goes through the caller. Returns 0 when until() was met.
template <class Until> int pump_caller(Caller *c, int pty_master, double give_up, Until until)
{
    static thread_local unsigned char buf[kReadLen];
    while (!until()) {
        if (now_s() > give_up) return -1;
        struct pollfd p[2] = {{c->fd, POLLIN, 0}, {pty_master, POLLIN, 0}};
        int n = poll(p, pty_master >= 0 ? 2 : 1, 1000);
        if (n <= 0) continue;
        if (p[0].revents) {
            ssize_t r = read(c->fd, buf, sizeof buf);
            if (r <= 0) {
                if (getenv("BENCH_DEBUG"))
                    fprintf(stderr, "read %zd errno %d revents %x\n", r, errno, p[0].revents);
                return -1;
            }
            c->feed(buf, (size_t)r);
        }
        if (pty_master >= 0 && p[1].revents) {
            ssize_t r = read(pty_master, buf, sizeof buf);
            if (r <= 0) pty_master = -1; // the terminal went away with the program
        }
    }
    return 0;
}

// ---- display --------------------------------------------------------------------------------

struct Trial {
    double first = -1; // spawn to the first byte of any kind the caller got
    double last = -1;  // spawn to the file's last byte
    double prompt = -1; // spawn to the menu prompt's last byte after the file (velmoran only)
    long zero_win = -1; // zero-window advertisements the kernel counted meanwhile (all sockets)
    long rss_kib = -1; // velmoran's peak resident memory (VmHWM) once the file is shown
};

// VmHWM of a running process in KiB. wait4's ru_maxrss cannot be used: a child spawned from this
// driver inherits the driver's own peak at exec, and the driver holds the file.
long vm_hwm_kib(pid_t pid)
{
    std::string st = read_file("/proc/" + std::to_string(pid) + "/status");
    size_t k = st.find("VmHWM:");
    return k == std::string::npos ? -1 : atol(st.c_str() + k + 6);
}

// LATE=MS: the caller's reader starts that long after the spawn, as a caller on a real link
// reads late; until then the BBS side's sends fill the socket buffers.
double g_late_s = 0;

// The kernel's count of zero-window advertisements (TcpExt TCPWantZeroWindowAdv): the receiver
// closing its window on a sender that filled it. System-wide, so other work may add to it.
long zero_window_advs()
{
    std::string st = read_file("/proc/net/netstat");
    size_t head = st.find("TcpExt:");
    size_t vals = head == std::string::npos ? head : st.find("TcpExt:", head + 7);
    if (vals == std::string::npos) return -1;
    std::string names = st.substr(head, st.find('\n', head) - head);
    std::string nums = st.substr(vals, st.find('\n', vals) - vals);
    size_t at = names.find(" TCPWantZeroWindowAdv ");
    if (at == std::string::npos) return -1;
    int field = (int)std::count(names.begin(), names.begin() + (long)at + 1, ' ');
    size_t pos = 0;
    for (int i = 0; i < field && pos != std::string::npos; i++)
        pos = nums.find(' ', pos + 1);
    return pos == std::string::npos ? -1 : atol(nums.c_str() + pos + 1);
}

int g_utf8 = 0; // UTF8=1: a caller on a UTF-8 terminal (velmoran translates, cat gets the file
                // already in UTF-8, as a sysop would keep it for such callers)

// The file as a UTF-8 caller's terminal gets it: CP437's upper half translated.
std::string as_utf8(const std::string &file)
{
    std::string out;
    out.reserve(file.size() * 2);
    for (unsigned char c : file) {
        if (c < 0x80) {
            out.push_back((char)c);
            continue;
        }
        uint32_t u = cp437_utf8[c - 0x80];
        for (uint32_t k = 0; k < (u >> 24); k++)
            out.push_back((char)(u >> (8 * k)));
    }
    return out;
}

// BENCH_WRAP's words in front of args: the measured program run under a profiler or tracer.
void wrap_args(std::vector<std::string> *args)
{
    const char *wrap = getenv("BENCH_WRAP");
    if (!wrap) return;
    std::vector<std::string> w;
    for (const char *p = wrap; *p;) {
        const char *e = strchr(p, ' ');
        w.emplace_back(p, e ? (size_t)(e - p) : strlen(p));
        p = e ? e + 1 : p + strlen(p);
    }
    args->insert(args->begin(), w.begin(), w.end());
}

// One display of file (already the main menu's screen) through velmoran (which 0) or the
// baseline (1): cat, or another build's velmoran.
// Checks that the caller got the file's every byte, in order and unchanged (in UTF-8 for a UTF-8
// caller).
Trial display_once(int which, const std::string &file, int with_tty)
{
    Trial t;
    int sv[2];
    connect_caller(sv);
    std::string slave;
    int keep = -1;
    int pm = with_tty ? open_sysop_pty(&slave, &keep) : -1;
    // The baseline is cat, or with BENCH_BASELINE=DIR that build's velmoran, run the same way.
    const int menu = which == 0 || !g_baseline.empty();
    std::vector<std::string> args =
        which == 0  ? std::vector<std::string>{g_build + "/velmoran", "door.sys"}
        : menu      ? std::vector<std::string>{g_baseline + "/velmoran", "door.sys"}
                    : std::vector<std::string>{"/bin/cat", g_utf8 ? "velmall.utf8" : "velmall.clr"};
    // BENCH_WRAP="/usr/bin/perf record -o FILE --" runs velmoran under a profiler.
    if (which == 0) wrap_args(&args);
    Spawned s =
        spawn(args, sv[1], sv[1], with_tty ? slave.c_str() : nullptr,
              {"HALVORIA_COM1=stdio", g_utf8 ? "HALVORIA_CHARSET=utf8" : "HALVORIA_CHARSET=cp437"});
    close(sv[1]);
    if (s.pid < 0) die("cannot spawn");
    Caller c;
    c.fd = sv[0];
    static std::string utf8_of;
    if (g_utf8 && utf8_of.size() < file.size()) utf8_of = as_utf8(file);
    c.expect = g_utf8 ? &utf8_of : &file;
    long zw0 = zero_window_advs();
    if (g_late_s > 0) {
        double start_at = s.t0 + g_late_s;
        while (now_s() < start_at)
            usleep(200);
    }
    int rc = pump_caller(&c, pm, now_s() + kGiveUpS, [&]() { return c.found == 2 || c.bad; });
    if (c.first_at > 0) t.first = c.first_at - s.t0;
    if (c.done_at > 0) t.last = c.done_at - s.t0;
    if (rc != 0 || c.bad || t.last < 0) {
        fprintf(stderr, "%s: the file did not arrive whole (%zu of %zu bytes%s)\n",
                which == 0 ? "velmoran" : menu ? "the baseline's velmoran" : "cat", c.matched,
                file.size(),
                c.bad ? ", bytes differ" : "");
        int status = 0;
        reap(s.pid, 2, &status);
        fprintf(stderr, "its wait status: %d (signal %d, exit %d)\n", status,
                WIFSIGNALED(status) ? WTERMSIG(status) : 0,
                WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        exit(1);
    }
    if (menu) {
        // The peak is read at the menu prompt, once the sysop's screen has been painted too.
        // The prompt after the file is what the caller waits for.
        if (pump_caller(&c, pm, now_s() + 10, [&]() {
                return c.data.find("Relist ->") != std::string::npos;
            }) == 0)
            t.prompt = now_s() - s.t0;
        t.zero_win = zero_window_advs() - zw0;
        pump_caller(&c, pm, now_s() + 0.1, [&]() { return false; });
        t.rss_kib = vm_hwm_kib(s.pid);
        // Leave at the prompt; the rest of the call is not timed.
        const char bye[] = "X\r";
        if (write(sv[0], bye, 3) != 3) // CR NUL: Enter on a telnet line
            die("the caller could not answer");
        pump_caller(&c, pm, now_s() + 10, [&]() { return false; });
    } else {
        t.zero_win = zero_window_advs() - zw0;
        pump_caller(&c, pm, now_s() + 10, [&]() { return false; });
    }
    reap(s.pid, 10);
    close(sv[0]);
    if (pm >= 0) close(pm), close(keep);
    return t;
}

struct SizeCase {
    const char *name;
    size_t bytes;
};

int cmd_display(int runs)
{
    std::vector<SizeCase> sizes = {{"64K", 64 * 1024}, {"2M", 2 << 20}, {"16M", 16 << 20}};
    if (const char *only = getenv("SIZES")) {
        std::vector<SizeCase> keep;
        for (const SizeCase &sc : sizes)
            if (strstr(only, sc.name)) keep.push_back(sc);
        sizes = keep;
    }
    make_home(HALVORIA_SOURCE_DIR "/examples/home");
    // Other display files of the main menu must not stand in front of the big one.
    for (const char *other : {"velmall.bbs", "velmall.rip", "velm10.CLR", "velm10.BBS"})
        unlink((g_home + "/" + other).c_str());
    listen_loopback();
    g_utf8 = getenv("UTF8") && atoi(getenv("UTF8")) == 1;
    printf("display file to a telnet caller on TCP (%s), %d alternating pairs per case, medians "
           "[ranges]\n",
           g_utf8 ? "a UTF-8 terminal: velmoran translates" : "a CP437 terminal", runs);
    g_baseline = getenv("BENCH_BASELINE") ? getenv("BENCH_BASELINE") : "";
    if (!g_baseline.empty()) printf("baseline: %s/velmoran in cat's place\n", g_baseline.c_str());
    // LATE=3,6,12,25: each case again with the caller's reader starting that many ms late.
    std::vector<double> lates = {0};
    if (const char *l = getenv("LATE")) {
        lates.clear();
        for (const char *p = l; *p;) {
            lates.push_back(atof(p) / 1e3);
            const char *comma = strchr(p, ',');
            p = comma ? comma + 1 : p + strlen(p);
        }
    }
    printf("%-4s %-4s %-4s | %-24s | %-24s | %-24s | %-5s | %-5s | %-9s | %-13s | %s\n", "size",
           "term", "late", "velmoran to last byte ms", "velmoran to prompt ms",
           g_baseline.empty() ? "cat to last byte ms" : "baseline to last byte ms", "last",
           "promp", "0-win v/c", "1st byte v/c", "VmHWM MiB");
    for (const SizeCase &sc : sizes) {
        std::string file = make_screen(sc.bytes);
        write_file(g_home + "/velmall.clr", file);
        if (g_utf8) write_file(g_home + "/velmall.utf8", as_utf8(file));
        for (double late : lates)
            for (int tty = 0; tty <= 1; tty++) {
                if (const char *only = getenv("TERMINAL"); only && atoi(only) != tty)
                    continue; // TERMINAL=0 or 1 runs only that half
                g_late_s = late;
                display_once(0, file, tty); // warm the caches once, untimed
                display_once(1, file, tty);
                std::vector<double> last[2], first[2], rss[2], prompt[2], zw[2];
                for (int r = 0; r < runs; r++)
                    for (int k = 0; k < 2; k++) {
                        int which = (r + k) % 2;
                        Trial t = display_once(which, file, tty);
                        last[which].push_back(t.last);
                        prompt[which].push_back(t.prompt > 0 ? t.prompt : t.last);
                        first[which].push_back(t.first);
                        rss[which].push_back((double)t.rss_kib);
                        zw[which].push_back((double)t.zero_win);
                    }
                // Each pair's own ratio: two runs a second apart see the same machine, where
                // the medians of each side alone move with whatever else the machine did
                // meanwhile. The baseline's time is always to its last byte (cat has no prompt;
                // a baseline velmoran is timed like cat).
                std::vector<double> pairs, prompt_pairs;
                for (int r = 0; r < runs; r++) {
                    pairs.push_back(last[1][r] / last[0][r]);
                    prompt_pairs.push_back(last[1][r] / prompt[0][r]);
                }
                double zsum[2] = {0, 0};
                for (int k = 0; k < 2; k++)
                    for (double z : zw[k])
                        zsum[k] += z;
                printf("%-4s %-4s %4.0f | %7.2f [%-14s] | %7.2f [%-14s] | %7.2f [%-14s] | %5.2f | "
                       "%5.2f | %4.0f/%-4.0f | %5.2f / %5.2f | %.2f [%s]\n",
                       sc.name, tty ? "pty" : "none", late * 1e3, median(last[0]) * 1e3,
                       range(last[0], 1e3).c_str(), median(prompt[0]) * 1e3,
                       range(prompt[0], 1e3).c_str(), median(last[1]) * 1e3,
                       range(last[1], 1e3).c_str(), median(pairs), median(prompt_pairs), zsum[0],
                       zsum[1], median(first[0]) * 1e3, median(first[1]) * 1e3,
                       median(rss[0]) / 1024, range(rss[0], 1.0 / 1024).c_str());
                fflush(stdout);
            }
    }
    printf("last, promp: the median over the pairs of %s time to its last byte over velmoran's "
           "to the file's last byte, and to the prompt after it (1.00 is as fast; the goal is "
           "0.9); 0-win: zero-window advertisements counted by the kernel during all the runs "
           "of each side (system-wide)\n",
           g_baseline.empty() ? "cat's" : "the baseline's");
    run_cmd("rm -rf '" + g_scratch + "'");
    return 0;
}

// ---- the loop pass ----------------------------------------------------------------------------

// Runs one program to its end with stdin from in_fd; seconds from spawn to reaped.
double run_timed(const std::vector<std::string> &args, int in_fd, int out_fd)
{
    Spawned s =
        spawn(args, in_fd, out_fd, nullptr,
              {"HALVORIA_COM1=stdio", "HALVORIA_TELNET=0", "HALVORIA_DRIVE_C=" + g_scratch});
    if (s.pid < 0) die("cannot spawn");
    int status = 0;
    struct rusage ru;
    if (wait4(s.pid, &status, 0, &ru) != s.pid) die("wait4");
    double t = now_s() - s.t0;
    if (!WIFEXITED(status) ||
        (WEXITSTATUS(status) != 0 && args[0].find("true") == std::string::npos)) {
        fprintf(stderr, "%s ended with status %d\n", args[0].c_str(), status);
        exit(1);
    }
    return t;
}

int cmd_loop(int passes)
{
    make_home(HALVORIA_SOURCE_DIR "/tests/e2e/soak/home");
    write_file(g_home + "/door.sys", read_file(HALVORIA_SOURCE_DIR "/tests/e2e/soak/bbs/DOOR.SYS"));
    char stamp[64];
    snprintf(stamp, sizeof stamp, "%lld\r\n1\r\nvelmoran.men\r\nvelm\r\n",
             (long long)time(nullptr));
    write_file(g_home + "/SECTIME.TMP", stamp);
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    int keys[2];
    if (pipe2(keys, O_CLOEXEC) != 0) die("pipe");
    std::string dropfix = g_build + "/dropfix", velmoran = g_build + "/velmoran";
    auto pass = [&]() {
        if (write(keys[1], "1\r", 2) != 2) die("keys");
        double a = run_timed({dropfix}, null, null);
        double b = run_timed({velmoran, "door.sys"}, keys[0], null);
        double c = run_timed({dropfix}, null, null);
        return std::vector<double>{a + b + c, a, b, c};
    };
    auto trues = [&]() {
        double t = 0;
        for (int i = 0; i < 3; i++)
            t += run_timed({"/bin/true"}, null, null);
        return t;
    };
    for (int i = 0; i < 5; i++) { // warm the caches, untimed
        pass();
        trues();
    }
    std::vector<double> p, d1, v, d2, t;
    for (int i = 0; i < passes; i++) {
        if (i % 2 == 0) {
            auto r = pass();
            t.push_back(trues());
            p.push_back(r[0]), d1.push_back(r[1]), v.push_back(r[2]), d2.push_back(r[3]);
        } else {
            t.push_back(trues());
            auto r = pass();
            p.push_back(r[0]), d1.push_back(r[1]), v.push_back(r[2]), d2.push_back(r[3]);
        }
    }
    printf(
        "loop pass, %d passes taking turns with three /bin/true starts, medians [ranges] in ms\n",
        passes);
    printf("pass %.2f [%s] = dropfix %.2f + velmoran %.2f + dropfix %.2f; 3 x /bin/true %.2f [%s]; "
           "ratio %.2f (goal: at most 3)\n",
           median(p) * 1e3, range(p, 1e3).c_str(), median(d1) * 1e3, median(v) * 1e3,
           median(d2) * 1e3, median(t) * 1e3, range(t, 1e3).c_str(), median(p) / median(t));
    run_cmd("rm -rf '" + g_scratch + "'");
    return 0;
}

// ---- idle -----------------------------------------------------------------------------------

// CPU nanoseconds of pid (all threads), and its context switches (every thread, both kinds).
void proc_costs(pid_t pid, double *cpu_ns, long *switches)
{
    std::string sched = read_file("/proc/" + std::to_string(pid) + "/schedstat");
    *cpu_ns = atof(sched.c_str());
    *switches = 0;
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (int tid = pid; tid < pid + 64; tid++) {
        std::string st = read_file(tasks + "/" + std::to_string(tid) + "/status");
        if (st.empty()) continue;
        for (const char *key : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"}) {
            size_t k = st.find(key);
            if (k != std::string::npos) *switches += atol(st.c_str() + k + strlen(key));
        }
        if (tid != pid) {
            std::string ts = read_file(tasks + "/" + std::to_string(tid) + "/schedstat");
            *cpu_ns += atof(ts.c_str());
        }
    }
}

int cmd_idle(int secs)
{
    make_home(HALVORIA_SOURCE_DIR "/examples/home");
    listen_loopback();
    printf("idle at the menu prompt for %d s, a telnet caller on TCP; CPU from schedstat\n", secs);
    for (int tty = 0; tty <= 2; tty++) {
        int sv[2];
        connect_caller(sv);
        std::string slave;
        int keep = -1;
        int pm = tty == 1 ? open_sysop_pty(&slave, &keep) : -1;
        Spawned s =
            tty == 2 ? spawn({"/bin/sleep", std::to_string(secs + 30)}, sv[1], sv[1], nullptr, {})
                     : spawn({g_build + "/velmoran", "door.sys"}, sv[1], sv[1],
                             tty ? slave.c_str() : nullptr, {"HALVORIA_COM1=stdio"});
        close(sv[1]);
        Caller c;
        c.fd = sv[0];
        if (tty != 2 && pump_caller(&c, pm, now_s() + 10, [&]() {
                            return c.data.find("Relist ->") != std::string::npos;
                        }) != 0)
            die("no menu prompt within 10 s");
        // Settle: the prompt's own drawing is not idle time.
        pump_caller(&c, pm, now_s() + 1, [&]() { return false; });
        double cpu0, cpu1;
        long sw0, sw1;
        proc_costs(s.pid, &cpu0, &sw0);
        double w0 = now_s();
        pump_caller(&c, pm, w0 + secs, [&]() { return false; });
        proc_costs(s.pid, &cpu1, &sw1);
        if (const char *dump = getenv("BENCH_SMAPS"); dump && tty != 2)
            run_cmd("cat /proc/" + std::to_string(s.pid) + "/smaps > " + dump +
                    std::to_string(tty));
        double wall = now_s() - w0;
        const char *what = tty == 0   ? "velmoran, no terminal"
                           : tty == 1 ? "velmoran, sysop pty"
                                      : "sleep";
        printf("%-22s %.4f%% of a core (%.2f ms CPU in %.1f s), %.2f wake-ups a second (%ld)\n",
               what, 100.0 * (cpu1 - cpu0) / 1e9 / wall, (cpu1 - cpu0) / 1e6, wall,
               (double)(sw1 - sw0) / wall, sw1 - sw0);
        fflush(stdout);
        if (tty != 2 && write(sv[0], "X\r", 3) != 3) die("the caller could not answer");
        pump_caller(&c, pm, now_s() + 5, [&]() { return false; });
        if (tty == 2) kill(s.pid, SIGTERM);
        reap(s.pid, 10);
        close(sv[0]);
        if (pm >= 0) close(pm), close(keep);
    }
    run_cmd("rm -rf '" + g_scratch + "'");
    return 0;
}

// ---- a caller's terminal that answers the cursor question -----------------------------------

// Answers every cursor question that arrived since *seen as a CP437 terminal does (the probe's
// character shows as two glyphs): "\x1b[1;1R", then "\x1b[1;3R". Keys as a telnet client
// sends them: CR as CR NUL.
void answer_cursor(Caller *c, size_t *seen, int *answered)
{
    for (size_t at; (at = c->data.find("\x1b[6n", *seen)) != std::string::npos;) {
        *seen = at + 4;
        const char *a = (*answered)++ % 2 == 0 ? "\x1b[1;1R" : "\x1b[1;3R";
        if (write(c->fd, a, strlen(a)) < 0) return;
    }
}

void type_keys(int fd, const char *keys)
{
    std::string out;
    for (const char *p = keys; *p; p++) {
        out += *p;
        if (*p == '\r') out += '\0';
    }
    if (write(fd, out.data(), out.size()) < 0) return;
}

// ---- first pass against a later pass ----------------------------------------------------------

// velmoran alone on a telnet caller's TCP line, from the spawn to the first prompt the caller
// must answer: on a first pass the opening screen's "Press (Enter)" after the RIP test, on a
// later pass the menu prompt. The terminal answers the cursor question (ANSWER=0: answers
// nothing, and the first pass waits out the RIP test's bound).
int cmd_firstpass(int runs)
{
    make_home(HALVORIA_SOURCE_DIR "/examples/home");
    listen_loopback();
    int answers = !getenv("ANSWER") || atoi(getenv("ANSWER")) != 0;
    std::string charset = getenv("CHARSET") ? getenv("CHARSET") : "auto";
    printf("spawn to the first prompt, a telnet caller on TCP whose terminal %s, "
           "HALVORIA_CHARSET=%s, %d alternating pairs, medians [ranges] in ms\n",
           answers ? "answers the cursor question" : "answers nothing", charset.c_str(), runs);
    auto once = [&](int first) {
        write_file(g_home + "/SECTIME.TMP", first ? "0\r\n0\r\nvelmoran.men\r\nvelm\r\n"
                                                  : "0\r\n1\r\nvelmoran.men\r\nvelm\r\n");
        int sv[2];
        connect_caller(sv);
        Spawned sp = spawn({g_build + "/velmoran", "door.sys"}, sv[1], sv[1], nullptr,
                           {"HALVORIA_COM1=stdio", "HALVORIA_CHARSET=" + charset});
        close(sv[1]);
        Caller c;
        c.fd = sv[0];
        size_t seen = 0;
        int answered = 0;
        const char *prompt = first ? "Press (Enter) to continue" : "Relist ->";
        int rc = pump_caller(&c, -1, now_s() + 10, [&]() {
            if (answers) answer_cursor(&c, &seen, &answered);
            return c.data.find(prompt) != std::string::npos;
        });
        double t = now_s() - sp.t0;
        if (rc != 0) die("no prompt within 10 s");
        // Out: Enter through the opening screens, X at the menu.
        for (int k = 0; k < 6; k++) {
            type_keys(sv[0], c.data.find("Relist ->") != std::string::npos ? "X\r" : "\r");
            pump_caller(&c, -1, now_s() + 0.3, [&]() { return false; });
            int status;
            if (waitpid(sp.pid, &status, WNOHANG) == sp.pid) {
                sp.pid = -1;
                break;
            }
        }
        if (sp.pid > 0) kill(sp.pid, SIGKILL), reap(sp.pid, 5);
        close(sv[0]);
        return t;
    };
    once(1), once(0); // warm the caches, untimed
    std::vector<double> firsts, laters, diffs;
    for (int r = 0; r < runs; r++) {
        double a, b;
        if (r % 2 == 0)
            a = once(1), b = once(0);
        else
            b = once(0), a = once(1);
        firsts.push_back(a), laters.push_back(b), diffs.push_back(a - b);
    }
    printf("first pass %.1f [%s] ms; later pass %.1f [%s] ms; first minus later, pair by pair: "
           "%.1f [%s] ms (goal: within 100)\n",
           median(firsts) * 1e3, range(firsts, 1e3).c_str(), median(laters) * 1e3,
           range(laters, 1e3).c_str(), median(diffs) * 1e3, range(diffs, 1e3).c_str());
    run_cmd("rm -rf '" + g_scratch + "'");
    return 0;
}

// ---- calls a second on many nodes ------------------------------------------------------------

// One node: a drive C: of its own with the call's home (C:\HV, the batch loop) and the BBS's
// directory (C:\BBS), and a listening port of its own on the loopback.
struct Node {
    std::string root, hv;
    int listen_fd = -1;
    struct sockaddr_in addr = {};
};

std::string g_calls_dir;         // where the nodes' drives are made (CALLS_DIR)
std::string g_call_bytes;        // what one whole call sent its caller, for the baseline
const int kCallStarts = 6;       // processes of one call: runbat, dropfix three times, velmoran twice

void make_node(Node *n, int i)
{
    n->root = g_calls_dir + "/node" + std::to_string(i);
    n->hv = n->root + "/HV";
    if (run_cmd("mkdir -p '" + n->root + "/BBS' && cp -r '" HALVORIA_SOURCE_DIR
                "/tests/e2e/soak/home' '" + n->hv + "' && cp '" HALVORIA_SOURCE_DIR
                "/tests/e2e/soak/bbs/DOOR.SYS' '" + n->root + "/BBS/'") != 0)
        die("cannot make a node");
    // The door is a batch file of echoes: the call's processes are the loop's own.
    write_file(n->hv + "/doors/alpha.bat", "@echo off\r\necho DOOR alpha DONE\r\n");
    n->listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    n->addr.sin_family = AF_INET;
    n->addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof n->addr;
    if (n->listen_fd < 0 || bind(n->listen_fd, (struct sockaddr *)&n->addr, sizeof n->addr) != 0 ||
        listen(n->listen_fd, 4) != 0 ||
        getsockname(n->listen_fd, (struct sockaddr *)&n->addr, &len) != 0)
        die("cannot listen on the loopback");
}

void node_connect(Node *n, int out[2])
{
    int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (c < 0 || connect(c, (struct sockaddr *)&n->addr, sizeof n->addr) != 0) die("connect");
    int s = accept4(n->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (s < 0) die("accept");
    int one = 1;
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    out[0] = c;
    out[1] = s;
}

struct CallTimes {
    double total = -1;  // connect to the line closed and the call's process reaped
    double prompt = -1; // connect to the first prompt the caller must answer
    double cpu = 0;     // CPU seconds of the call's processes (wait4: the started one and all
                        // it waited for)
    std::string got;    // every data byte the caller got (when asked to keep them)
};

// One whole call through the batch loop: the RIP test answered by the terminal, Enter through
// the opening screens, door 1 at the menu, X at the menu of the pass after the door.
CallTimes real_call(Node *n, int keep)
{
    CallTimes t;
    int sv[2];
    double t0 = now_s();
    node_connect(n, sv);
    std::string drive = "HALVORIA_DRIVE_C=" + n->root;
    std::string path = "PATH=" + g_build + ":/usr/bin:/bin";
    std::vector<std::string> args = {g_build + "/runbat", "C:\\HV\\KESTA.BAT"};
    if (keep) wrap_args(&args); // CALLS=1 and BENCH_WRAP: the recorded call under a tracer
    Spawned sp = spawn(args, sv[1], sv[1], nullptr, {"HALVORIA_COM1=stdio", drive, path}, &n->hv);
    close(sv[1]);
    if (sp.pid < 0) die("cannot spawn runbat");
    Caller c;
    c.fd = sv[0];
    size_t seen = 0, enter_from = 0, menu_from = 0;
    int answered = 0, menus = 0;
    int rc = pump_caller(&c, -1, t0 + 30, [&]() {
        answer_cursor(&c, &seen, &answered);
        size_t at = c.data.find("Press (Enter) to continue", enter_from);
        if (at != std::string::npos) {
            if (t.prompt < 0) t.prompt = now_s() - t0;
            enter_from = at + 1;
            type_keys(c.fd, "\r");
        }
        at = c.data.find("Relist ->", menu_from);
        if (at != std::string::npos) {
            menu_from = at + 1;
            type_keys(c.fd, menus++ == 0 ? "1\r" : "X\r");
        }
        return false;
    });
    int status = 0;
    struct rusage ru = {};
    if (rc == 0 || menus != 2) { // the caller's end should have read the close
        fprintf(stderr, "a call in %s did not end; the caller's screen ended with:\n%s\n",
                n->root.c_str(), c.data.substr(c.data.size() > 2000 ? c.data.size() - 2000 : 0).c_str());
        kill(-sp.pid, SIGKILL);
    }
    wait4(sp.pid, &status, 0, &ru);
    t.total = now_s() - t0;
    t.cpu = (double)(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
            (double)(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    if (!WIFEXITED(status) || menus != 2 || t.prompt < 0) {
        fprintf(stderr, "a call in %s did not go through (status %d, %d menus)\n", n->root.c_str(),
                status, menus);
        exit(1);
    }
    if (keep) t.got = c.data;
    close(sv[0]);
    return t;
}

// The baseline of one call: the same process starts the same way, one spawned from here and
// the rest by it (sh in runbat's place: /bin/true for dropfix's three runs and the later pass,
// cat of the bytes a real call sent for the first pass), on the same kind of line; every byte is
// checked at the caller's end.
CallTimes baseline_call(Node *n, const std::string &bytes_file)
{
    CallTimes t;
    int sv[2];
    double t0 = now_s();
    node_connect(n, sv);
    std::string script = "/bin/true; /bin/cat '" + bytes_file + "'; /bin/true; /bin/true; /bin/true";
    Spawned sp = spawn({"/bin/sh", "-c", script}, sv[1], sv[1], nullptr, {}, &n->hv);
    close(sv[1]);
    if (sp.pid < 0) die("cannot spawn");
    Caller c;
    c.fd = sv[0];
    pump_caller(&c, -1, t0 + 30, [&]() {
        if (t.prompt < 0 && c.data.find("Press (Enter) to continue") != std::string::npos)
            t.prompt = now_s() - t0;
        return false;
    });
    int status;
    struct rusage ru = {};
    wait4(sp.pid, &status, 0, &ru);
    t.total = now_s() - t0;
    t.cpu = (double)(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
            (double)(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    if (c.data != g_call_bytes) die("the baseline's caller did not get the call's bytes");
    close(sv[0]);
    return t;
}

struct RateRun {
    double calls_per_s = 0;
    std::vector<double> prompts, cpus;
};

// nodes nodes calling back to back for secs seconds, each node on a thread of its own.
RateRun rate_run(std::vector<Node> &nodes, int count, double secs, int baseline,
                 const std::string &bytes_file)
{
    std::atomic<long> calls{0};
    std::vector<std::vector<double>> prompts((size_t)count), cpus((size_t)count);
    double end = now_s() + secs;
    std::vector<std::thread> threads;
    double t0 = now_s();
    for (int i = 0; i < count; i++)
        threads.emplace_back([&, i]() {
            while (now_s() < end) {
                CallTimes t = baseline ? baseline_call(&nodes[(size_t)i], bytes_file)
                                       : real_call(&nodes[(size_t)i], 0);
                prompts[(size_t)i].push_back(t.prompt);
                cpus[(size_t)i].push_back(t.cpu);
                calls++;
            }
        });
    for (std::thread &th : threads)
        th.join();
    RateRun r;
    r.calls_per_s = (double)calls.load() / (now_s() - t0);
    for (auto &v : prompts)
        r.prompts.insert(r.prompts.end(), v.begin(), v.end());
    for (auto &v : cpus)
        r.cpus.insert(r.cpus.end(), v.begin(), v.end());
    return r;
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, (size_t)(p * (double)v.size()))];
}

// bench_caller_costs calls [SECONDS]: NODES (default 1,8,32,64,128) nodes calling back to back
// on the file system of CALLS_DIR (default /tmp), whole calls against their baseline, taking
// turns twice; calls a second and connect-to-prompt.
int cmd_calls(int secs)
{
    g_calls_dir = getenv("CALLS_DIR") ? getenv("CALLS_DIR") : "/tmp";
    char tmpl[4096];
    snprintf(tmpl, sizeof tmpl, "%s/hv-bench-calls.XXXXXX", g_calls_dir.c_str());
    if (!mkdtemp(tmpl)) die("cannot make the nodes' directory");
    g_calls_dir = tmpl;
    std::vector<int> counts = {1, 8, 32, 64, 128};
    if (const char *c = getenv("NODES")) {
        counts.clear();
        for (const char *p = c; *p;) {
            counts.push_back(atoi(p));
            const char *comma = strchr(p, ',');
            p = comma ? comma + 1 : p + strlen(p);
        }
    }
    int most = *std::max_element(counts.begin(), counts.end());
    std::vector<Node> nodes((size_t)most);
    for (int i = 0; i < most; i++)
        make_node(&nodes[(size_t)i], i);
    // What a call sends, from a real one, for the baseline's cat.
    real_call(&nodes[0], 0);
    g_call_bytes = real_call(&nodes[0], 1).got;
    std::string bytes_file = g_calls_dir + "/call.bytes";
    write_file(bytes_file, g_call_bytes);
    std::string fs = read_file("/proc/self/mounts");
    printf("whole calls through the batch loop (%d process starts, %zu bytes to the caller) "
           "against %d process starts, one of them cat of those bytes; nodes' drives in %s; "
           "%d s a turn, two turns each\n",
           kCallStarts, g_call_bytes.size(), kCallStarts, g_calls_dir.c_str(), secs);
    printf("%-5s | %-19s | %-19s | %-5s | %-27s | %-13s | %s\n", "nodes", "calls/s v (2 turns)",
           "calls/s b (2 turns)", "ratio", "prompt p50/p99 ms velmoran", "baseline",
           "CPU ms a call v / b (median)");
    for (int count : counts) {
        RateRun v[2], b[2];
        for (int turn = 0; turn < 2; turn++) {
            if (turn == 0) {
                v[turn] = rate_run(nodes, count, secs, 0, bytes_file);
                b[turn] = rate_run(nodes, count, secs, 1, bytes_file);
            } else {
                b[turn] = rate_run(nodes, count, secs, 1, bytes_file);
                v[turn] = rate_run(nodes, count, secs, 0, bytes_file);
            }
        }
        std::vector<double> vp = v[0].prompts, bp = b[0].prompts;
        vp.insert(vp.end(), v[1].prompts.begin(), v[1].prompts.end());
        bp.insert(bp.end(), b[1].prompts.begin(), b[1].prompts.end());
        std::vector<double> vc = v[0].cpus, bc = b[0].cpus;
        vc.insert(vc.end(), v[1].cpus.begin(), v[1].cpus.end());
        bc.insert(bc.end(), b[1].cpus.begin(), b[1].cpus.end());
        double vr = (v[0].calls_per_s + v[1].calls_per_s) / 2,
               br = (b[0].calls_per_s + b[1].calls_per_s) / 2;
        printf("%5d | %8.1f %8.1f   | %8.1f %8.1f   | %5.2f | %6.1f / %6.1f             | "
               "%5.1f / %5.1f | %.2f / %.2f\n",
               count, v[0].calls_per_s, v[1].calls_per_s, b[0].calls_per_s, b[1].calls_per_s,
               vr / br, percentile(vp, 0.5) * 1e3, percentile(vp, 0.99) * 1e3,
               percentile(bp, 0.5) * 1e3, percentile(bp, 0.99) * 1e3, median(vc) * 1e3,
               median(bc) * 1e3);
        fflush(stdout);
    }
    printf("ratio: velmoran's calls a second over the baseline's, the means of the two turns "
           "(the goal at 64 nodes: 0.8 on tmpfs, 0.5 on ext4)\n");
    for (Node &n : nodes)
        close(n.listen_fd);
    run_cmd("rm -rf '" + g_calls_dir + "'");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    signal(SIGPIPE, SIG_IGN);
    if (const char *b = getenv("HALVORIA_BENCH_BUILD")) g_build = b;
    std::string what = argc > 1 ? argv[1] : "";
    int n = argc > 2 ? atoi(argv[2]) : 0;
    if (what == "display") return cmd_display(n > 0 ? n : 15);
    if (what == "loop") return cmd_loop(n > 0 ? n : 100);
    if (what == "idle") return cmd_idle(n > 0 ? n : 60);
    if (what == "firstpass") return cmd_firstpass(n > 0 ? n : 15);
    if (what == "calls") return cmd_calls(n > 0 ? n : 5);
    fprintf(stderr, "usage: bench_caller_costs display [RUNS] | loop [PASSES] | idle [SECONDS] | "
                    "firstpass [RUNS] | calls [SECONDS]\n");
    return 2;
}
