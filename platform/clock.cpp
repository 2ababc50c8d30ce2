// The wall clock (time() and localtime_r, so faketime moves it) and the PC's timer tick, counted
// from the monotonic clock or, for tests, from a virtual source that only they move.
#include "platform/clock.h"

#include <time.h>

static int tick_virtual = 0;            // 1: the virtual source is in use
static int64_t tick_virtual_count = 0;  // virtual ticks passed
static int tick_started = 0;            // the monotonic origin has been taken
static struct timespec tick_origin;     // monotonic time of tick 0

constexpr int64_t kPitHz = 1193182;     // the timer chip's input clock
constexpr int64_t kPitDivisor = 65536;  // its divisor for the tick

// Seconds since 1970 as time() gives them.
int64_t clock_unix_seconds()
{
    return static_cast<int64_t>(time(nullptr));
}

// Local broken-down time of now.
void clock_local_now(struct tm *out)
{
    time_t now = time(nullptr);
    localtime_r(&now, out);
}

// A cheap monotonic reading in milliseconds that moves in steps of the kernel's tick (a few
// ms); for deciding that something is due again, not for measuring.
int64_t clock_coarse_ms()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Monotonic nanoseconds since the tick origin, taking the origin on first use.
static int64_t tick_elapsed_ns()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (!tick_started) {
        tick_origin = now;
        tick_started = 1;
    }
    return (static_cast<int64_t>(now.tv_sec) - tick_origin.tv_sec) * 1000000000LL +
           (now.tv_nsec - tick_origin.tv_nsec);
}

// Ticks in ns nanoseconds, without overflow for any uptime.
static int64_t ticks_of_ns(int64_t ns)
{
    int64_t sec = ns / 1000000000LL;
    int64_t rem = ns % 1000000000LL;
    return (sec * kPitHz + rem * kPitHz / 1000000000LL) / kPitDivisor;
}

// Ticks since the source started.
int64_t tick_now()
{
    if (tick_virtual)
        return tick_virtual_count;
    return ticks_of_ns(tick_elapsed_ns());
}

// Milliseconds (rounded up) until the next tick begins.
int tick_ms_until_next()
{
    if (tick_virtual)
        return -1;
    return tick_ms_until(ticks_of_ns(tick_elapsed_ns()) + 1);
}

// Milliseconds (rounded up) until tick `next` begins; at most a day, which no wait needs.
int tick_ms_until(int64_t next)
{
    if (tick_virtual)
        return -1;
    int64_t ns = tick_elapsed_ns();
    // Start of tick `next` in ns: next * 65536 / 1193182 seconds.
    int64_t next_ns = (next * kPitDivisor / kPitHz) * 1000000000LL +
                      (next * kPitDivisor % kPitHz) * 1000000000LL / kPitHz;
    int64_t wait = next_ns - ns;
    if (wait <= 0)
        return 0;
    constexpr int64_t kDayMs = 86400000;
    int64_t ms = (wait + 999999) / 1000000;
    return static_cast<int>(ms < kDayMs ? ms : kDayMs);
}

// Switches between the virtual source and the monotonic clock.
void tick_source_virtual(int on)
{
    tick_virtual = on ? 1 : 0;
}

// The virtual source moves on by n ticks.
void tick_source_advance(int64_t n)
{
    if (n > 0)
        tick_virtual_count += n;
}

// Back to the monotonic source, counting from now.
void clock_reset()
{
    tick_virtual = 0;
    tick_virtual_count = 0;
    tick_started = 0;
}
