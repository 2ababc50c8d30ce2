// The caller's line under load: a large text sent through the kit's own driver to a socket,
// against plain write()s of the same bytes (what cat does) to the same kind of socket. A child
// reads and discards on the far side in both runs.
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kit/terminal/line.h"

char progname[21] = "line_bench";

static double now_s()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

// A reader that drains fd to the end (the writer's end closed in it, so the end comes).
static pid_t start_reader(int fd, int writer)
{
    pid_t pid = fork();
    if (pid == 0) {
        close(writer);
        char buf[65536];
        while (read(fd, buf, sizeof buf) > 0) {
        }
        _exit(0);
    }
    return pid;
}

int main(int argc, char **argv)
{
    size_t mb = argc > 1 ? (size_t)atoi(argv[1]) : 64;
    std::string line = "The quick brown fox jumps over the lazy dog; \x1b[1;33mcolour\x1b[0m 0123456789\r\n";
    std::string chunk;
    while (chunk.size() < 4000)
        chunk += line;
    size_t total = mb << 20;
    size_t rounds = total / chunk.size();

    // Plain writes, 128 KiB at a time.
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    pid_t r = start_reader(sv[1], sv[0]);
    close(sv[1]);
    std::string big;
    while (big.size() < 131072)
        big += chunk;
    double t0 = now_s();
    size_t sent = 0;
    while (sent < rounds * chunk.size()) {
        size_t n = big.size();
        if (n > rounds * chunk.size() - sent)
            n = rounds * chunk.size() - sent;
        ssize_t w = write(sv[0], big.data(), n);
        if (w <= 0)
            break;
        sent += (size_t)w;
    }
    close(sv[0]);
    waitpid(r, nullptr, 0);
    double plain = (double)sent / (now_s() - t0) / 1e6;

    // Through the kit.
    kit_reset_all();
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    r = start_reader(sv[1], sv[0]);
    close(sv[1]);
    line_attach(uart_stream_open(sv[0], sv[0], 0, 0));
    ck_local = 0;
    ck_display = 0;
    ck_min_left = 2880;
    port_active = 1;
    uart_init();
    t0 = now_s();
    for (size_t i = 0; i < rounds; i++)
        ck_transmit_data(chunk.c_str());
    tx_wait_tries = 50;
    wait_tx_drain();
    UartDevice *d = line_dev;
    line_attach(nullptr);
    d->close(d);
    close(sv[0]);
    waitpid(r, nullptr, 0);
    double kit = (double)(rounds * chunk.size()) / (now_s() - t0) / 1e6;

    printf("bytes: %zu\nplain write: %.1f MB/s\nkit driver:  %.1f MB/s\nratio: %.2f (target >= 0.50)\n",
           rounds * chunk.size(), plain, kit, kit / plain);
    return 0;
}
