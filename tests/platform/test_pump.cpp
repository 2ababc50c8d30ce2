// The pump and the tick source.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>

#include "platform/clock.h"
#include "platform/pump.h"
#include "platform/screen.h"

static int ticks_seen = 0;
static void count_tick()
{
    ticks_seen++;
}

struct PumpTest : testing::Test {
    void SetUp() override
    {
        pump_reset();
        clock_reset();
        keyboard_reset();
        ticks_seen = 0;
    }
    void TearDown() override
    {
        pump_reset();
        clock_reset();
    }
};

struct FdSeen {
    int calls = 0;
    int fd = -1;
    short revents = 0;
    char byte = 0;
};
static void on_readable(int fd, short revents, void *ctx)
{
    FdSeen *s = static_cast<FdSeen *>(ctx);
    s->calls++;
    s->fd = fd;
    s->revents = revents;
    if (read(fd, &s->byte, 1) != 1)
        s->byte = 0;
}

TEST_F(PumpTest, RunsHandlerOfAReadyDescriptorOnly)
{
    int a[2], b[2];
    ASSERT_EQ(pipe(a), 0);
    ASSERT_EQ(pipe(b), 0);
    FdSeen sa, sb;
    ASSERT_EQ(pump_watch_fd(a[0], POLLIN, on_readable, &sa), 0);
    ASSERT_EQ(pump_watch_fd(b[0], POLLIN, on_readable, &sb), 0);
    ASSERT_EQ(write(b[1], "k", 1), 1);
    EXPECT_EQ(pump(1000), 1);
    EXPECT_EQ(sa.calls, 0);
    EXPECT_EQ(sb.calls, 1);
    EXPECT_EQ(sb.fd, b[0]);
    EXPECT_TRUE(sb.revents & POLLIN);
    EXPECT_EQ(sb.byte, 'k');
    EXPECT_EQ(pump(0), 0); // nothing more ready, no wait
    pump_unwatch_fd(b[0]);
    ASSERT_EQ(write(b[1], "j", 1), 1);
    EXPECT_EQ(pump(0), 0);
    EXPECT_EQ(sb.calls, 1);
    // The table has a bound.
    int full = 0;
    for (int i = 0; i < kPumpMaxFds + 2; i++)
        full += pump_watch_fd(100 + i, POLLIN, on_readable, &sa) != 0;
    EXPECT_GT(full, 0);
    for (int fd : {a[0], a[1], b[0], b[1]})
        close(fd);
}

TEST_F(PumpTest, VirtualTicksRunOncePerTickAndSuspendedOnesAreDropped)
{
    tick_source_virtual(1);
    EXPECT_EQ(tick_ms_until_next(), -1);
    pump_set_tick_handler(count_tick);
    tick_source_advance(5);
    EXPECT_EQ(pump(0), 5);
    EXPECT_EQ(ticks_seen, 5);
    EXPECT_EQ(pump(0), 0);
    tick_source_advance(1121); // a kit minute at once: all of it
    pump(0);
    EXPECT_EQ(ticks_seen, 5 + 1121);
    pump_suspend_ticks(1);
    tick_source_advance(30);
    pump(0);
    EXPECT_EQ(ticks_seen, 1126);
    pump_suspend_ticks(0);
    tick_source_advance(2);
    pump(0);
    EXPECT_EQ(ticks_seen, 1128); // the 30 suspended ones are not replayed
    EXPECT_EQ(pump_idle(), 1);    // idle moves the virtual source one tick
    EXPECT_EQ(ticks_seen, 1129);
    EXPECT_EQ(tick_now(), 5 + 1121 + 30 + 2 + 1);
}

static int reentries = 0;
static void pumping_tick()
{
    ticks_seen++;
    reentries += pump(0); // a handler that pumps runs no ticks itself
}

TEST_F(PumpTest, TickHandlerThatPumpsIsNotReentered)
{
    tick_source_virtual(1);
    reentries = 0;
    pump_set_tick_handler(pumping_tick);
    tick_source_advance(3);
    pump(0);
    EXPECT_EQ(ticks_seen, 3);
    EXPECT_EQ(reentries, 0);
}

TEST_F(PumpTest, MonotonicSourceTicksAtTheTimerRate)
{
    pump_set_tick_handler(count_tick);
    int64_t t0 = tick_now();
    int ms = tick_ms_until_next();
    EXPECT_GE(ms, 0);
    EXPECT_LE(ms, 55);
    // Waiting in pump_idle comes back within about a tick, with the tick counted.
    for (int i = 0; i < 10 && ticks_seen == 0; i++)
        pump_idle();
    EXPECT_GE(ticks_seen, 1);
    EXPECT_GE(tick_now(), t0 + 1);
}

static int64_t quiet_answer;
static int64_t quiet_ticks()
{
    return quiet_answer;
}

// A quiet handler lets the pump sleep past the ticks it calls quiet (and never longer than
// kPumpMaxSleepMs when they all are), and every tick that passed still runs it once.
TEST_F(PumpTest, QuietTicksAreSleptThroughAndStillCounted)
{
    int64_t set_from = tick_now();
    pump_set_tick_handler(count_tick);
    int64_t set_by = tick_now();
    pump_set_tick_quiet(quiet_ticks);
    struct Case {
        int64_t quiet;
        int64_t at_least; // ticks that must have passed when pump_idle returns
    } cases[] = {{0, 1}, {5, 6}, {-1, kPumpMaxSleepMs * 18 / 1000}};
    for (const Case &c : cases) {
        quiet_answer = c.quiet;
        int64_t t0 = tick_now();
        pump_idle(); // nothing is watched: only the sleep can end it
        pump_idle(); // and the first may have begun just before a tick
        int64_t passed = tick_now() - t0;
        EXPECT_GE(passed, c.at_least) << c.quiet;
        // Every tick since the handler was set has run it once: the pump has run the ticks up
        // to one between the two readings around it.
        int64_t from = tick_now();
        pump(0);
        int64_t by = tick_now();
        EXPECT_GE(ticks_seen, from - set_by) << c.quiet;
        EXPECT_LE(ticks_seen, by - set_from) << c.quiet;
    }
}

static void on_alarm(int) {}

TEST_F(PumpTest, SignalEndsTheWaitEarly)
{
    struct sigaction sa, old;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_alarm; // no SA_RESTART: poll sees EINTR
    sigaction(SIGALRM, &sa, &old);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    FdSeen s;
    pump_watch_fd(p[0], POLLIN, on_readable, &s);
    struct itimerval it;
    memset(&it, 0, sizeof it);
    it.it_value.tv_usec = 20000;
    setitimer(ITIMER_REAL, &it, nullptr);
    EXPECT_EQ(pump(-1), 0); // would wait for ever without the signal
    EXPECT_EQ(s.calls, 0);
    sigaction(SIGALRM, &old, nullptr);
    close(p[0]);
    close(p[1]);
}

TEST(Clock, WallClockAgreesWithLocaltime)
{
    int64_t s = clock_unix_seconds();
    struct tm tm;
    clock_local_now(&tm);
    time_t back = mktime(&tm);
    EXPECT_LE(s, static_cast<int64_t>(back));
    EXPECT_LE(static_cast<int64_t>(back) - s, 2);
    EXPECT_GE(tm.tm_year, 100);
}
