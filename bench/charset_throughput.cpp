// The caller's line with translation on: a large CP437 screen (frames, shading, colours, text)
// shown by velmoran to a telnet caller on loopback TCP, the line translating it to UTF-8
// (HALVORIA_CHARSET=utf8), against the same screen sent as it is (HALVORIA_CHARSET=cp437).
// Each run is timed from the spawn of velmoran to the last byte of the screen at the caller's
// end; every byte between the screen's markers is checked against the file (CP437) or against
// the file turned into UTF-8 here, by a table of its own. Target: the translated screen at least
// 0.8 of the untranslated one in screens per second (medians of the runs, the two taking turns).
//   bench_charset_throughput [--size_mb=N] [--runs=N]
//
// How it could flatter us: loopback TCP has no bandwidth limit of a real link, where the UTF-8
// screen's extra bytes (each frame character takes three) would weigh more; the screen's mix
// (about a fifth of its bytes in the upper half) decides how many bytes grow; the caller here
// reads as fast as it can.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/cp437.h"

namespace
{

constexpr const char *kStart = "<<SCREEN-START>>";
constexpr const char *kEnd = "<<SCREEN-END>>";
constexpr double kWaitS = 120;   // one run at the very most

std::string g_home;
std::string g_screen;            // the file as the sysop drew it
std::string g_utf8;              // the same as a UTF-8 terminal must get it

double now_s()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

// An ANSI screen of about mb megabytes: coloured lines of frames, shading and text.
std::string make_screen(int mb)
{
    std::string s = std::string("\x1b[0m") + kStart + "\r\n";
    static const char *const colours[] = {"\x1b[1;31m", "\x1b[0;32m", "\x1b[1;33m", "\x1b[0;36m",
                                          "\x1b[1;35m", "\x1b[0;37m", "\x1b[1;34m", "\x1b[44;1;37m"};
    for (int i = 0; s.size() < (size_t)mb * 1024 * 1024; i++) {
        s += colours[i % 8];
        s += "\xc9\xcd\xcd\xcd\xbb \xb0\xb1\xb2\xdb";
        s += colours[(i + 3) % 8];
        char line[96];
        snprintf(line, sizeof line, " line %07d of the big screen, caf\x82 \x9c%d ", i, i % 100);
        s += line;
        s += "\xdb\xb2\xb1\xb0\x1b[0m\r\n";
    }
    s += kEnd;
    s += "\r\n";
    return s;
}

// The screen as UTF-8, encoded here from the code points (not with the line's own table).
std::string to_utf8(const std::string &cp437)
{
    std::string out;
    for (unsigned char c : cp437) {
        if (c < 0x80) {
            out += (char)c;
            continue;
        }
        uint32_t cp = cp437_unicode[c];
        if (cp < 0x800) {
            out += (char)(0xC0 | (cp >> 6));
        } else {
            out += (char)(0xE0 | (cp >> 12));
            out += (char)(0x80 | ((cp >> 6) & 0x3F));
        }
        out += (char)(0x80 | (cp & 0x3F));
    }
    return out;
}

int write_file(const std::string &path, const std::string &data)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return -1;
    size_t n = fwrite(data.data(), 1, data.size(), f);
    return fclose(f) == 0 && n == data.size() ? 0 : -1;
}

// The embedded home, the caller on COM1 (stdio), a later pass of the call (no opening screens),
// the big screen as the main menu's display file.
int make_home(int mb)
{
    char tmpl[] = "/tmp/hv-bench-charset.XXXXXX";
    if (!mkdtemp(tmpl))
        return -1;
    g_home = tmpl;
    std::string cmd = "cp -r '" HALVORIA_SOURCE_DIR "/examples/home/.' '" + g_home + "'";
    if (system(cmd.c_str()) != 0)
        return -1;
    cmd = "sed -i '1s/.*/COM1:\\r/' '" + g_home + "/door.sys'";
    if (system(cmd.c_str()) != 0)
        return -1;
    g_screen = make_screen(mb);
    g_utf8 = to_utf8(g_screen);
    for (const char *other : {"velmall.bbs", "velmall.rip", "velm10.CLR", "velm10.BBS"})
        unlink((g_home + "/" + other).c_str());
    return write_file(g_home + "/velmall.clr", g_screen) |
           write_file(g_home + "/SECTIME.TMP", "0\r\n1\r\nvelmoran.men\r\nvelm\r\n");
}

// A loopback TCP connection: [0] the caller's end, [1] the end velmoran gets.
int tcp_pair(int out[2])
{
    int ls = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(ls, (sockaddr *)&a, sizeof a) != 0 || listen(ls, 1) != 0 ||
        getsockname(ls, (sockaddr *)&a, &len) != 0)
        return -1;
    out[0] = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(out[0], (sockaddr *)&a, sizeof a) != 0)
        return -1;
    out[1] = accept(ls, nullptr, nullptr);
    close(ls);
    return out[1] >= 0 ? 0 : -1;
}

// One display: seconds from the spawn to the screen's last byte at the caller, -1 when the
// screen did not arrive whole and exact; velmoran's own CPU seconds (user and system) in *cpu.
double display_once(int utf8, double *cpu)
{
    int sv[2];
    if (tcp_pair(sv) != 0)
        return -1;
    std::string velmoran = HALVORIA_BUILD_DIR "/velmoran";
    double t0 = now_s();
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        dup2(sv[1], 0);
        dup2(sv[1], 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        if (chdir(g_home.c_str()) != 0)
            _exit(120);
        setenv("HALVORIA_COM1", "stdio", 1);
        setenv("HALVORIA_CHARSET", utf8 ? "utf8" : "cp437", 1);
        unsetenv("HALVORIA_TELNET");
        execl(velmoran.c_str(), "velmoran", "door.sys", (char *)nullptr);
        _exit(121);
    }
    close(sv[1]);
    const std::string &want = utf8 ? g_utf8 : g_screen;
    std::string got;
    got.reserve(want.size() + 65536);
    static char buf[65536];
    double t1 = -1;
    size_t end_len = strlen(kEnd), from = 0;
    while (t1 < 0 && now_s() < t0 + kWaitS) {
        struct pollfd p = {sv[0], POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0)
            continue;
        ssize_t r = read(sv[0], buf, sizeof buf);
        if (r <= 0)
            break;
        got.append(buf, (size_t)r);
        size_t look = from > end_len ? from - end_len : 0;
        if (got.find(kEnd, look) != std::string::npos)
            t1 = now_s();
        from = got.size();
    }
    if (write(sv[0], "X\r\0", 3) != 3)
        t1 = -1;
    close(sv[0]);
    struct rusage ru = {};
    int reaped = 0;
    for (int i = 0; i < 500 && !reaped; i++) {
        reaped = wait4(pid, nullptr, WNOHANG, &ru) == pid;
        if (!reaped)
            usleep(10000);
    }
    if (!reaped) {
        kill(pid, SIGKILL);
        wait4(pid, nullptr, 0, &ru);
    }
    *cpu = (double)(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           (double)(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    // Every byte of the screen, from its start marker to the end of its last line.
    size_t start = got.find(std::string("\x1b[0m") + kStart);
    if (t1 < 0 || start == std::string::npos || got.compare(start, want.size(), want) != 0) {
        fprintf(stderr, "%s: the screen did not arrive whole and exact\n", utf8 ? "utf8" : "cp437");
        return -1;
    }
    return t1 - t0;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    int mb = 16, runs = 7;
    for (int i = 1; i < argc; i++) {
        if (strncmp(argv[i], "--size_mb=", 10) == 0)
            mb = atoi(argv[i] + 10);
        else if (strncmp(argv[i], "--runs=", 7) == 0)
            runs = atoi(argv[i] + 7);
    }
    signal(SIGPIPE, SIG_IGN);
    if (mb < 1 || runs < 1 || make_home(mb) != 0) {
        fprintf(stderr, "cannot make the scratch home\n");
        return 1;
    }
    std::vector<double> secs[2], cpus[2];
    int failed = 0;
    for (int run = 0; run < runs && !failed; run++)
        for (int k = 0; k < 2; k++) {
            int utf8 = (run + k) % 2;
            double cpu = 0;
            double s = display_once(utf8, &cpu);
            if (s <= 0) {
                failed = 1;
                break;
            }
            secs[utf8].push_back(s);
            cpus[utf8].push_back(cpu);
        }
    std::string cmd = "rm -rf '" + g_home + "'";
    if (system(cmd.c_str()) != 0)
        fprintf(stderr, "could not remove %s\n", g_home.c_str());
    if (failed)
        return 1;
    double mb_in = (double)g_screen.size() / 1048576.0;
    double t_raw = median(secs[0]), t_utf8 = median(secs[1]);
    auto lo_hi = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return std::make_pair(v.front(), v.back());
    };
    auto [raw_lo, raw_hi] = lo_hi(secs[0]);
    auto [u_lo, u_hi] = lo_hi(secs[1]);
    double ratio = t_raw / t_utf8;
    printf("screen of %.1f MB CP437 (%.1f MB as UTF-8), %d runs each, from spawn to last byte:\n"
           "  untranslated %.1f ms (%.1f-%.1f), %.0f MB/s of screen\n"
           "  translated   %.1f ms (%.1f-%.1f), %.0f MB/s of screen\n"
           "  ratio %.2f (target 0.80): %s\n"
           "  velmoran's CPU: untranslated %.1f ms, translated %.1f ms (ratio %.2f)\n",
           mb_in, (double)g_utf8.size() / 1048576.0, runs, t_raw * 1e3, raw_lo * 1e3, raw_hi * 1e3,
           mb_in / t_raw, t_utf8 * 1e3, u_lo * 1e3, u_hi * 1e3, mb_in / t_utf8, ratio,
           ratio >= 0.8 ? "met" : "NOT met", median(cpus[0]) * 1e3, median(cpus[1]) * 1e3,
           median(cpus[0]) / median(cpus[1]));
    return 0;
}
