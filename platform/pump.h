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

// How many ticks after the last one handled the handler would go through without changing
// anything anybody sees (0: the next may; -1: none, as long as nothing else happens). The pump
// sleeps through them instead of waking for each, and runs the handler for every one of them
// when it wakes, so what the handler counts is what a tick every 55 ms would have counted.
using pump_quiet_fn = int64_t (*)();
void pump_set_tick_quiet(pump_quiet_fn fn);

// The longest sleep however quiet the ticks: what is not counted in ticks (the wall clock's
// minutes, a clock a test moves) is looked at again within it.
constexpr int kPumpMaxSleepMs = 1000;
void pump_suspend_ticks(int on);

// Waits up to timeout_ms (0: do not wait, -1: until something happens) for a watched
// descriptor or the next timer tick, then runs the handlers that are due. A signal ends the
// wait early. Returns the number of handler calls made.
int pump(int timeout_ms);

// Waits until a tick that may change something, an event, or kPumpMaxSleepMs at most (what a
// key poll that found nothing does); without a quiet function, until the next tick. With the
// virtual tick source it does not wait: it moves the source on by one tick and runs what is
// due, so a test's wait loop walks through virtual time.
int pump_idle();
// The same, but waking at the start of tick `until` at the latest (a wait with a deadline).
int pump_idle_until(int64_t until);

void pump_reset();
