// Display throughput to a remote caller: a large ANSI screen shown by velmoran (paging off, as
// the menu program runs the kit) to a caller on a socket handed over as standard input and
// output, against `cat` of the same file into the same kind of socket. Both are timed from the
// first byte of the file to its last, as the caller's end of the socket receives them.
// Target: velmoran at least half of cat's bytes per second (medians of seven runs each, the
// two taking turns).
//   bench_display_throughput [--size_mb=N] [benchmark flags]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

constexpr const char *kStart = "<<DISPLAY-START>>";
constexpr const char *kEnd = "<<DISPLAY-END>>";
constexpr int kReadLen = 65536;
constexpr int kWaitMs = 60000;   // one display of the whole file, at the very most
constexpr int kRuns = 7;         // runs of each; the median counts

std::string g_home;              // scratch home with the large screen
size_t g_file_bytes;
double g_rate[2];                // bytes per second, median of the runs: [0] velmoran, [1] cat

double now_s()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

// An ANSI screen of about mb megabytes: coloured lines of CP437 art and text, markers at both
// ends so the reader knows where the file starts and stops.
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
        snprintf(line, sizeof line, " line %07d of the big screen, all for the caller  ", i);
        s += line;
        s += "\xdb\xb2\xb1\xb0\x1b[0m\r\n";
    }
    s += kEnd;
    s += "\r\n";
    return s;
}

// The scratch home: the embedded one, the caller on COM1 (stdio), a later pass of the call
// (no opening screens), and the big screen as the main menu's display file.
int make_home(int mb)
{
    char tmpl[] = "/tmp/hv-bench-display.XXXXXX";
    if (!mkdtemp(tmpl))
        return -1;
    g_home = tmpl;
    std::string cmd = "cp -r '" HALVORIA_SOURCE_DIR "/examples/home/.' '" + g_home + "'";
    if (system(cmd.c_str()) != 0)
        return -1;
    std::string doorsys;
    FILE *f = fopen((g_home + "/door.sys").c_str(), "rb");
    if (!f)
        return -1;
    char buf[4096];
    size_t n = fread(buf, 1, sizeof buf, f);
    fclose(f);
    doorsys.assign(buf, n);
    size_t eol = doorsys.find('\n');
    if (eol == std::string::npos)
        return -1;
    doorsys = "COM1:\r" + doorsys.substr(eol);
    std::string screen = make_screen(mb);
    g_file_bytes = screen.size();
    struct {
        const char *name;
        const std::string &data;
    } files[] = {{"door.sys", doorsys}, {"velmall.clr", screen}};
    for (auto &w : files) {
        f = fopen((g_home + "/" + w.name).c_str(), "wb");
        if (!f || fwrite(w.data.data(), 1, w.data.size(), f) != w.data.size())
            return -1;
        fclose(f);
    }
    // Other display files of the main menu must not stand in front of it.
    for (const char *other : {"velmall.bbs", "velmall.rip", "velm10.CLR", "velm10.BBS"})
        unlink((g_home + "/" + other).c_str());
    f = fopen((g_home + "/SECTIME.TMP").c_str(), "wb");
    if (!f)
        return -1;
    fputs("0\r\n1\r\nvelmoran.men\r\nvelm\r\n", f);
    fclose(f);
    return 0;
}

// Starts argv with fd as standard input and output, in its own session (no terminal).
pid_t start(const char *const *argv, int fd, int velmoran)
{
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    setsid();
    dup2(fd, 0);
    dup2(fd, 1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    if (chdir(g_home.c_str()) != 0)
        _exit(120);
    if (velmoran) {
        setenv("HALVORIA_COM1", "stdio", 1);
        unsetenv("HALVORIA_TELNET");
    }
    execv(argv[0], const_cast<char *const *>(argv));
    _exit(121);
}

// Reads the caller's end until the end marker (or the peer closes); the seconds from the
// first byte of the file to its last. -1 when the file never came whole.
double receive(int fd)
{
    std::string tail;
    static char buf[kReadLen];
    double t0 = -1, t1 = -1;
    double give_up = now_s() + kWaitMs / 1000.0;
    size_t keep = strlen(kEnd) + strlen(kStart);
    while (t1 < 0 && now_s() < give_up) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0)
            continue;
        ssize_t r = read(fd, buf, sizeof buf);
        if (r <= 0)
            break;
        tail.append(buf, (size_t)r);
        if (t0 < 0 && tail.find(kStart) != std::string::npos)
            t0 = now_s();
        if (t0 >= 0 && tail.find(kEnd) != std::string::npos)
            t1 = now_s();
        if (tail.size() > keep)
            tail.erase(0, tail.size() - keep);
    }
    return (t0 < 0 || t1 < 0) ? -1 : t1 - t0;
}

// Waits for pid; kills it when it will not go.
void finish(pid_t pid)
{
    for (int i = 0; i < 500; i++) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// One display through velmoran (which = 0) or cat (which = 1): bytes per second, or -1 when
// the file did not arrive whole.
double display_once(int which)
{
    std::string velmoran = HALVORIA_BUILD_DIR "/velmoran";
    std::string file = g_home + "/velmall.clr";
    const char *vargv[] = {velmoran.c_str(), "door.sys", nullptr};
    const char *cargv[] = {"/bin/cat", file.c_str(), nullptr};
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        return -1;
    pid_t pid = start(which == 0 ? vargv : cargv, sv[1], which == 0);
    close(sv[1]);
    double secs = receive(sv[0]);
    if (which == 0 && write(sv[0], "X\r", 2) != 2)
        secs = -1;
    close(sv[0]);
    finish(pid);
    return secs > 0 ? (double)g_file_bytes / secs : -1;
}

// The median of n rates (a handful: insertion sort).
double median(double *v, int n)
{
    for (int i = 1; i < n; i++)
        for (int j = i; j > 0 && v[j - 1] > v[j]; j--) {
            double t = v[j];
            v[j] = v[j - 1];
            v[j - 1] = t;
        }
    return n > 0 ? v[n / 2] : 0;
}

// The runs of the two alternate, each pair in turn starting with the other, so that a machine
// that gets busier or quieter during the benchmark weighs on both alike.
void BM_velmoran_vs_cat(benchmark::State &state)
{
    double rates[2][kRuns];
    int nruns = 0;
    for (auto _ : state) {
        double secs_total = 0;
        for (int k = 0; k < 2; k++) {
            int which = (nruns + k) % 2;
            double rate = display_once(which);
            if (rate <= 0) {
                state.SkipWithError("the file did not arrive whole");
                return;
            }
            if (nruns < kRuns)
                rates[which][nruns] = rate;
            secs_total += (double)g_file_bytes / rate;
        }
        state.SetIterationTime(secs_total);
        nruns++;
    }
    int n = nruns < kRuns ? nruns : kRuns;
    g_rate[0] = median(rates[0], n);
    g_rate[1] = median(rates[1], n);
    state.counters["velmoran_MBps"] = g_rate[0] / 1048576.0;
    state.counters["cat_MBps"] = g_rate[1] / 1048576.0;
}

BENCHMARK(BM_velmoran_vs_cat)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kRuns);

} // namespace

int main(int argc, char **argv)
{
    int mb = 16;
    for (int i = 1; i < argc; i++)
        if (strncmp(argv[i], "--size_mb=", 10) == 0)
            mb = atoi(argv[i] + 10);
    signal(SIGPIPE, SIG_IGN);
    if (mb < 1 || make_home(mb) != 0) {
        fprintf(stderr, "cannot make the scratch home\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::string cmd = "rm -rf '" + g_home + "'";
    if (system(cmd.c_str()) != 0)
        fprintf(stderr, "could not remove %s\n", g_home.c_str());
    if (g_rate[0] > 0 && g_rate[1] > 0) {
        double ratio = g_rate[0] / g_rate[1];
        printf("display of %.1f MB, median of %d runs: velmoran %.1f MB/s, cat %.1f MB/s, ratio %.2f "
               "(target 0.50): "
               "%s\n",
               (double)g_file_bytes / 1048576.0, kRuns, g_rate[0] / 1048576.0, g_rate[1] / 1048576.0,
               ratio, ratio >= 0.5 ? "met" : "NOT met");
    }
    return 0;
}
