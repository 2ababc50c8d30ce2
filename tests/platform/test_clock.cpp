// HALVORIA_CLOCK: the clock runbat, dropfix and velmoran read instead of the real one.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/clock.h"
#include "platform/sysoplog.h"
#include "support/testutil.h"

namespace
{

struct OtherClockTest : testing::Test {
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
        clock_reset();
    }
    void TearDown() override
    {
        unsetenv("HALVORIA_CLOCK");
        clock_reset();
    }
    // The clock under spec, read once.
    int64_t read_with(const std::string &spec)
    {
        setenv("HALVORIA_CLOCK", spec.c_str(), 1);
        clock_reset();
        return clock_unix_seconds();
    }
};

constexpr int64_t kAt = 1797933600; // 2026-12-22 10:00:00 UTC

TEST_F(OtherClockTest, EachFormNamesItsClock)
{
    int64_t real = static_cast<int64_t>(time(nullptr));
    struct Row {
        const char *spec;
        int64_t want;   // -1: the real clock
        int64_t slack;  // seconds the reading may be off by
    } rows[] = {
        {"2026-12-22 10:00:00", kAt, 0},
        {"@2026-12-22 10:00:00", kAt, 1},
        {"  2026-12-22 10:00:00", kAt, 0},
        {"+3600", real + 3600, 2},
        {"-90", real - 90, 2},
        {"+0 x60", real, 2},
        {"2026-12-22 10:00:00 x2", kAt, 0},
        {"no clock at all", -1, 2},
        {"+", -1, 2},
        {"+0 x0", -1, 2},
        {"2026-12-22", -1, 2},
    };
    for (const Row &r : rows) {
        int64_t got = read_with(r.spec);
        int64_t want = r.want < 0 ? static_cast<int64_t>(time(nullptr)) : r.want;
        EXPECT_LE(std::llabs(got - want), r.slack) << '"' << r.spec << "\" read " << got;
    }
    unsetenv("HALVORIA_CLOCK");
    clock_reset();
    EXPECT_LE(std::llabs(clock_unix_seconds() - static_cast<int64_t>(time(nullptr))), 1);
}

// A form the programs cannot read is told to the sysop log (never to standard error as such,
// which may be the caller's line), naming the setting.
TEST_F(OtherClockTest, AFormItCannotReadIsToldToTheSysopLog)
{
    TempDir dir("clocklog");
    std::string log = dir / "sysop.log";
    setenv("HALVORIA_LOG", log.c_str(), 1);
    sysoplog_reset();
    sysoplog_open("clocktest");
    read_with("tomorrow");
    unsetenv("HALVORIA_LOG");
    sysoplog_reset();
    EXPECT_NE(tu_read(log).find("clocktest[" + std::to_string(getpid()) +
                                "] warning: HALVORIA_CLOCK=\"tomorrow\" is no clock"),
              std::string::npos)
        << tu_read(log);
}

// A clock file is read at every reading, so the clock moves when the file does; a file that is
// away for a moment (being replaced) leaves the last reading standing.
TEST_F(OtherClockTest, AClockFileMovesTheClockAtEveryReading)
{
    TempDir dir("clock");
    std::string file = dir / "clock";
    tu_write(file, "2026-12-22 10:00:00\n");
    EXPECT_EQ(read_with("file:" + file), kAt);
    tu_write(file, "2026-12-22 10:02:00\n");
    EXPECT_EQ(clock_unix_seconds(), kAt + 120);
    struct tm tm;
    clock_local_now(&tm);
    EXPECT_EQ(tm.tm_min, 2);
    tu_write(file, "+0\r\n");
    EXPECT_LE(std::llabs(clock_unix_seconds() - static_cast<int64_t>(time(nullptr))), 2);
    tu_write(file, "2026-12-22 10:05:00\n");
    EXPECT_EQ(clock_unix_seconds(), kAt + 300);
    unlink(file.c_str());
    EXPECT_EQ(clock_unix_seconds(), kAt + 300);
    tu_write(file, "junk\n");
    EXPECT_EQ(clock_unix_seconds(), kAt + 300);
}

// A faster clock speeds the tick as well, and shortens the waits for it by as much, so that a
// wait that must see ticks pass sees them.
TEST_F(OtherClockTest, AFasterClockSpeedsTheTickAndShortensItsWaits)
{
    read_with("+0 x1000");
    int64_t first = tick_now();
    usleep(20000); // 20 s of the faster clock: 364 ticks
    int64_t passed = tick_now() - first;
    EXPECT_GE(passed, 300);
    EXPECT_LE(tick_ms_until_next(), 1);
    EXPECT_EQ(tick_ms_real(1000), 1);
    unsetenv("HALVORIA_CLOCK");
    clock_reset();
    EXPECT_EQ(tick_ms_real(1000), 1000);
}

} // namespace
