// The caller's line under load: a large text sent through the kit's own driver to a socket,
// against plain write()s of the same bytes (what cat does) to the same kind of socket. A child
// reads and counts on the far side in both runs; three runs of each, medians compared.
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "kit/terminal/line.h"

char progname[21] = "line_bench";

static double now_s()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

// The reader on the far side, the same for both runs: reads to the end (the writer's end is
// closed in it, so the end comes) and reports the bytes it counted through a pipe.
static pid_t start_reader(int fd, int writer, int *count_fd)
{
    int p[2];
    if (pipe(p) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(writer);
        close(p[0]);
        static char buf[65536];
        unsigned long long got = 0;
        ssize_t r;
        while ((r = read(fd, buf, sizeof buf)) > 0)
            got += (unsigned long long)r;
        if (write(p[1], &got, sizeof got) != (ssize_t)sizeof got)
            _exit(1);
        _exit(0);
    }
    close(p[1]);
    *count_fd = p[0];
    return pid;
}

// Waits for the reader; the bytes it counted.
static size_t finish_reader(pid_t pid, int count_fd)
{
    unsigned long long got = 0;
    if (read(count_fd, &got, sizeof got) != (ssize_t)sizeof got)
        got = 0;
    close(count_fd);
    waitpid(pid, nullptr, 0);
    return (size_t)got;
}

// Plain writes of total bytes, 128 KiB at a time (what cat does); MB/s as the reader got them.
static double run_plain(const std::string &big, size_t total)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        return -1;
    int count_fd;
    pid_t r = start_reader(sv[1], sv[0], &count_fd);
    close(sv[1]);
    double t0 = now_s();
    size_t sent = 0;
    while (sent < total) {
        size_t n = big.size() < total - sent ? big.size() : total - sent;
        ssize_t w = write(sv[0], big.data(), n);
        if (w <= 0)
            break;
        sent += (size_t)w;
    }
    close(sv[0]);
    size_t got = finish_reader(r, count_fd);
    double secs = now_s() - t0;
    return got == total ? (double)got / secs / 1e6 : -1;
}

// The same bytes as ck_transmit_data strings through the kit's driver on a stream device.
static double run_kit(const std::string &chunk, size_t rounds)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        return -1;
    kit_reset_all();
    int count_fd;
    pid_t r = start_reader(sv[1], sv[0], &count_fd);
    close(sv[1]);
    line_attach(uart_stream_open(sv[0], sv[0], 0, 0));
    ck_local = 0;
    ck_display = 0;
    ck_min_left = 2880;
    port_active = 1;
    uart_init();
    double t0 = now_s();
    for (size_t i = 0; i < rounds; i++)
        ck_transmit_data(chunk.c_str());
    tx_wait_tries = 50;
    wait_tx_drain();
    UartDevice *d = line_dev;
    line_attach(nullptr);
    d->close(d);
    close(sv[0]);
    size_t got = finish_reader(r, count_fd);
    double secs = now_s() - t0;
    return got == rounds * chunk.size() ? (double)got / secs / 1e6 : -1;
}

static double median3(double *v)
{
    double a = v[0], b = v[1], c = v[2];
    if (a > b) std::swap(a, b);
    if (b > c) std::swap(b, c);
    if (a > b) std::swap(a, b);
    return b;
}

int main(int argc, char **argv)
{
    size_t mb = argc > 1 ? (size_t)atoi(argv[1]) : 64;
    std::string line = "The quick brown fox jumps over the lazy dog; \x1b[1;33mcolour\x1b[0m 0123456789\r\n";
    std::string chunk;
    while (chunk.size() < 4000)
        chunk += line;
    size_t rounds = (mb << 20) / chunk.size();
    size_t total = rounds * chunk.size();
    std::string big;
    while (big.size() < 131072)
        big += chunk;

    // Three runs of each, taken in turn, so both see the same state of the machine.
    double plain[3], kit[3];
    for (int i = 0; i < 3; i++) {
        plain[i] = run_plain(big, total);
        kit[i] = run_kit(chunk, rounds);
        if (plain[i] <= 0 || kit[i] <= 0) {
            fprintf(stderr, "run %d: the reader did not get every byte\n", i + 1);
            return 1;
        }
        printf("run %d: plain write %.1f MB/s, kit driver %.1f MB/s\n", i + 1, plain[i], kit[i]);
    }
    double p = median3(plain), k = median3(kit);
    printf("bytes: %zu per run\nplain write: %.1f MB/s (median of 3)\nkit driver:  %.1f MB/s (median of 3)\n"
           "ratio: %.2f (target >= 0.50): %s\n",
           total, p, k, k / p, k / p >= 0.5 ? "met" : "NOT met");
    return 0;
}
