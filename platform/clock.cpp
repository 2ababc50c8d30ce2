// The wall clock and the PC's timer tick, counted from the monotonic clock or, for tests, from a
// virtual source that only they move. HALVORIA_CLOCK runs the programs on another clock (a
// sysop trying out a time limit or an event without waiting for it, the suite letting minutes
// pass). It takes libfaketime's notation, so one setting can serve these programs, which are
// linked statically and so beyond a preloaded library's reach, and the shell doors of a call,
// which are not:
//   "2026-12-22 10:00:00"    the clock stands there (local time)
//   "@2026-12-22 10:00:00"   the clock starts there when the program first reads it, and runs on
//   "+90" or "-3600"         seconds away from the real clock
//   any of these, then " x60": the clock (and the PC's tick with it) runs sixty times as fast
//   "file:PATH"              the notation is read from PATH's first line at every reading, so
//                            something outside may move the clock while the program runs
#include "platform/clock.h"
#include "platform/sysoplog.h"

#include <sys/syscall.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

static int tick_virtual = 0;            // 1: the virtual source is in use
static int64_t tick_virtual_count = 0;  // virtual ticks passed
static int tick_started = 0;            // the monotonic origin has been taken
static int64_t tick_origin_ns;          // monotonic time of tick 0

constexpr int64_t kPitHz = 1193182;     // the timer chip's input clock
constexpr int64_t kPitDivisor = 65536;  // its divisor for the tick

constexpr int kClockSpecLen = 128; // the longest notation read from HALVORIA_CLOCK or its file

// A notation read: where its clock stands when the program first read it, and how it runs on.
struct ClockSpec {
    int64_t at = 0; // seconds since 1970 at the program's first reading
    int runs = 1;   // 0: it stands still there
    double rate = 1;
};

// The other clock, once HALVORIA_CLOCK has been read.
struct OtherClock {
    int looked = 0;             // HALVORIA_CLOCK has been read
    int on = 0;                 // 1: the wall clock is another one
    char file[kClockSpecLen];   // "file:" notation: where it is read at every reading ("" none)
    ClockSpec spec;             // the notation in use (a file's, the last one read)
    int64_t real_start_ns = 0;  // the real clock when the program first read this one
};
static OtherClock other;

// A real clock through the kernel itself: a library preloaded to fake the clocks (a dynamic
// program under libfaketime) must not move it a second time.
static int64_t real_ns(clockid_t id)
{
    struct timespec ts = {};
    syscall(SYS_clock_gettime, id, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// Reads a notation into *out; 0, or -1 when it names no clock.
static int parse_spec(const char *text, ClockSpec *out)
{
    const char *p = text;
    while (*p == ' ')
        p++;
    ClockSpec c;
    if (const char *x = strstr(p, " x")) {
        char *end = nullptr;
        c.rate = strtod(x + 2, &end);
        if (end == x + 2 || c.rate <= 0)
            return -1;
    }
    if (*p == '+' || *p == '-') {
        char *end = nullptr;
        long long off = strtoll(p, &end, 10);
        if (end == p + 1)
            return -1;
        c.at = other.real_start_ns / 1000000000LL + off;
        *out = c;
        return 0;
    }
    c.runs = *p == '@';
    if (c.runs)
        p++;
    struct tm tm = {};
    if (sscanf(p, "%d-%d-%d %d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
               &tm.tm_min, &tm.tm_sec) != 6)
        return -1;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    tm.tm_isdst = -1;
    time_t at = mktime(&tm);
    if (at == static_cast<time_t>(-1))
        return -1;
    c.at = static_cast<int64_t>(at);
    *out = c;
    return 0;
}

// The first line of the clock file, read into other.spec; 0, or -1 when it holds no clock
// (being replaced this moment: the last one stands).
static int read_clock_file()
{
    char text[kClockSpecLen];
    int fd = open(other.file, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0)
        return -1;
    text[n] = 0;
    text[strcspn(text, "\r\n")] = 0;
    return parse_spec(text, &other.spec);
}

// Reads HALVORIA_CLOCK once; a notation it cannot take is said once and the real clock kept.
static void other_clock_look()
{
    if (other.looked)
        return;
    other.looked = 1;
    const char *env = getenv("HALVORIA_CLOCK");
    if (!env || !*env)
        return;
    other.real_start_ns = real_ns(CLOCK_REALTIME);
    other.spec.at = other.real_start_ns / 1000000000LL; // until a clock file is first read
    if (strncmp(env, "file:", 5) == 0) {
        snprintf(other.file, sizeof other.file, "%s", env + 5);
        other.on = 1;
        read_clock_file();
        return;
    }
    if (parse_spec(env, &other.spec) != 0) {
        // Through the sysop log, which keeps it off standard error when that is the caller's
        // line; its time stamp reads the real clock, this one being settled as off.
        sysoplog(kLogWarning,
                 "HALVORIA_CLOCK=\"%s\" is no clock (\"2026-12-22 10:00:00\", "
                 "\"@2026-12-22 10:00:00\", \"+90\", \" x60\" after one, or \"file:PATH\"); "
                 "the real clock is used", env);
        return;
    }
    other.on = 1;
}

// How much faster than the real clock the tick runs: HALVORIA_CLOCK's rate, else 1.
static double tick_rate()
{
    other_clock_look();
    return other.on ? other.spec.rate : 1;
}

// Seconds since 1970: the real clock's, or HALVORIA_CLOCK's.
int64_t clock_unix_seconds()
{
    other_clock_look();
    if (!other.on)
        return static_cast<int64_t>(time(nullptr));
    if (other.file[0])
        read_clock_file();
    const ClockSpec &c = other.spec;
    if (!c.runs)
        return c.at;
    double elapsed_s = static_cast<double>(real_ns(CLOCK_REALTIME) - other.real_start_ns) / 1e9;
    return c.at + static_cast<int64_t>(elapsed_s * c.rate);
}

// Local broken-down time of now.
void clock_local_now(struct tm *out)
{
    time_t now = static_cast<time_t>(clock_unix_seconds());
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

// Monotonic nanoseconds since the tick origin, taking the origin on first use; faster by
// HALVORIA_CLOCK's rate when it has one (then read from the kernel itself, as real_ns says).
static int64_t tick_elapsed_ns()
{
    double rate = tick_rate();
    int64_t now;
    if (rate != 1) {
        now = real_ns(CLOCK_MONOTONIC);
    } else {
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        now = static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
    }
    if (!tick_started) {
        tick_origin_ns = now;
        tick_started = 1;
    }
    return static_cast<int64_t>(static_cast<double>(now - tick_origin_ns) * rate);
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
    double rate = tick_rate();
    if (rate != 1) // a faster clock: the wait is that much shorter
        wait = static_cast<int64_t>(static_cast<double>(wait) / rate) + 1;
    constexpr int64_t kDayMs = 86400000;
    int64_t ms = (wait + 999999) / 1000000;
    return static_cast<int>(ms < kDayMs ? ms : kDayMs);
}

// Milliseconds of the tick's time as real milliseconds: a wait that must see a number of
// ticks pass is that much shorter when HALVORIA_CLOCK runs faster.
int tick_ms_real(int ms)
{
    double rate = tick_rate();
    if (rate == 1 || ms <= 0)
        return ms;
    int real = static_cast<int>(static_cast<double>(ms) / rate);
    return real > 0 ? real : 1;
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
    other = OtherClock();
}
