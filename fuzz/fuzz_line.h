// The caller's side for the targets that read from the line: a simulated UART that the caller's
// bytes reach a few at a time whenever the kit looks at its descriptors (a descriptor that is
// always ready makes every pump run ours at once, so no wait costs real time), and a caller who
// hangs up once every byte is typed, so every wait of the kit ends. Ticks are virtual: one
// passes each time the kit idles.
#pragma once
#include <poll.h>
#include <sys/eventfd.h>

#include <string>

#include "fuzz/fuzz_support.h"
#include "kit/host/host.h"
#include "kit/kit.h"
#include "kit/terminal/line.h"
#include "platform/clock.h"
#include "platform/pump.h"
#include "platform/screen.h"
#include "platform/uart.h"

constexpr int kFzBurst = 8;          // bytes that arrive at one tick, at most
constexpr int kFzQuietTicks = 4;     // ticks after the last byte before the caller hangs up
constexpr int kFzPumpsMax = 200000; // a wait that outlasts this many looks is a hang

// A broken rule: says which, then stops as a finding.
[[noreturn]] inline void fz_fail(const char *why)
{
    fprintf(stderr, "fuzz: %s\n", why);
    abort();
}

inline UartDevice *fz_line_dev;
inline std::string fz_line_bytes; // what the caller types
inline size_t fz_line_at;         // how much of it has arrived
inline int fz_line_quiet;         // ticks since the last byte arrived
inline int fz_line_pumps;         // looks of this input
inline int fz_line_ready = -1;    // the descriptor that is always ready

// Puts up to n more of the caller's bytes on the wire and into the kit's receive queue. A burst
// ends after a carriage return, so a typed answer and the next one arrive apart.
inline void fz_line_feed(size_t n)
{
    for (size_t i = 0; i < n && fz_line_at < fz_line_bytes.size(); i++) {
        char c = fz_line_bytes[fz_line_at++];
        uart_sim_send(fz_line_dev, &c, 1);
        uart_sim_clock(fz_line_dev, 1);
        serial_poll();
        fz_line_quiet = 0;
        if (c == '\r')
            break;
    }
}

// Every look at the descriptors: what the kit sent is taken away, the next burst arrives, and a
// caller with nothing left to type hangs up.
inline void fz_line_pumped(int, short, void *)
{
    char sink[4096];
    while (uart_sim_sent(fz_line_dev, sink, sizeof sink) > 0) {
    }
    fz_line_feed(kFzBurst);
    if (fz_line_at >= fz_line_bytes.size() && ++fz_line_quiet > kFzQuietTicks)
        ck_DUMP_USER = 1;
    if (++fz_line_pumps > kFzPumpsMax)
        fz_fail("the kit went on waiting although the caller had hung up");
}

// A remote call on the simulated line, with the caller's bytes still to come.
inline void fz_line_start(const std::string &bytes)
{
    kit_reset_all();
    screen_reset();
    ansi_driver_reset();
    keyboard_reset();
    pump_reset();
    clock_reset();
    tick_source_virtual(1);
    fz_line_dev = uart_sim_open(1);
    uart_sim_lines(fz_line_dev, kMsrCTS | kMsrDSR | kMsrDCD);
    uart_sim_instant_tx(fz_line_dev, 1);
    line_attach(fz_line_dev);
    ck_local = 0;
    ck_display = 1;
    ck_graphics = 1;
    port_active = 1;
    uart_init();
    serial_poll();
    ck_min_left = 2880; // the time check never ends these calls
    fz_line_bytes = bytes;
    fz_line_at = 0;
    fz_line_quiet = 0;
    fz_line_pumps = 0;
    if (fz_line_ready < 0) {
        fz_line_ready = eventfd(1, EFD_CLOEXEC);
        if (fz_line_ready < 0)
            fz_fail("no eventfd");
    }
    pump_watch_fd(fz_line_ready, POLLIN, fz_line_pumped, nullptr);
}

// The call over: the device given back and every module at its start again.
inline void fz_line_end()
{
    kit_reset_all();
    pump_reset();
    clock_reset();
}
