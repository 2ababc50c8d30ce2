// The pump: the one place the single-threaded programs wait. It stands where the PC's
// interrupts stood: device conditions and timer ticks are turned into plain handler calls.
#pragma once
#include <cstdint>

// ---- pump.cpp ------------------------------------------------------------------------------

constexpr int kPumpMaxFds = 8;

using pump_fd_fn = void (*)(int fd, short revents, void *ctx);
using pump_tick_fn = void (*)();

// Watches fd for the poll() events given; fn runs from pump() when they are ready. A
// descriptor that has hung up must be unwatched by its owner (a hung-up tty polls ready
// forever). Returns 0, or -1 when the table is full.
int pump_watch_fd(int fd, short events, pump_fd_fn fn, void *ctx);
void pump_unwatch_fd(int fd);

// The timer handler, run once for every tick that has passed since the last pump (ticks that
// pass while suspended are dropped, not replayed).
void pump_set_tick_handler(pump_tick_fn fn);
void pump_suspend_ticks(int on);

// Waits up to timeout_ms (0: do not wait, -1: until something happens) for a watched
// descriptor or the next timer tick, then runs the handlers that are due. A signal ends the
// wait early. Returns the number of handler calls made.
int pump(int timeout_ms);

// Waits until the next timer tick at most (what a key poll that found nothing does). With the
// virtual tick source it does not wait: it moves the source on by one tick and runs what is
// due, so a test's wait loop walks through virtual time.
int pump_idle();

void pump_reset();
