// The wall clock and the PC's timer tick.
#pragma once
#include <cstdint>
#include <ctime>

// ---- clock.cpp ---------------------------------------------------------------------------

// Seconds since 1 January 1970: the real clock's, or HALVORIA_CLOCK's.
int64_t clock_unix_seconds();
// The local broken-down time of now.
void clock_local_now(struct tm *out);
// Monotonic milliseconds from the kernel's coarse clock: cheap, moving in steps of a few ms.
int64_t clock_coarse_ms();

// The tick source: 18.2065 ticks a second from the monotonic clock, or a virtual source that
// only tests move.
constexpr double kTicksPerSecond = 1193182.0 / 65536.0;
int64_t tick_now();                  // ticks since the source started
int tick_ms_until_next();            // milliseconds until the next tick is due (0 when due now;
                                     // -1 with the virtual source: waiting brings none)
int tick_ms_until(int64_t tick);     // milliseconds until tick begins (0 when it has; -1 virtual)
int tick_ms_real(int ms);            // ms of the tick's time in real ms (fewer under a faster
                                     // HALVORIA_CLOCK)
void tick_source_virtual(int on);    // 1: ticks move only through tick_source_advance
void tick_source_advance(int64_t n); // virtual source: n more ticks have passed
void clock_reset();
