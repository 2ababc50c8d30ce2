// The caller's clock on a pinned clock: minutes left over midnight, the drop at time out, the
// event cut, the older PCBOARD.SYS layout, and the minutes kept current in the image.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

#include "kit/host/host.h"
#include "support/testutil.h"
#include "test_dropfile_fields.h"

namespace {

// Opens the clocks at hh:mm as ck_open_door's step 6 does.
void open_clock_at(int hh, int mm, int ss = 0)
{
    pin_clock(hh, mm, ss);
    clock_texts_open();
}

TEST(Timekeep, ClockTexts)
{
    struct Case {
        int year, mon, day, hh, mm, ss;
        const char *date, *time;
    };
    const Case cases[] = {
        {99, 11, 31, 23, 59, 58, "12/31/99", "23:59:58"},
        {124, 0, 5, 7, 3, 9, "01/05/24", "07:03:09"},
        {100, 1, 29, 0, 0, 0, "02/29/00", "00:00:00"},
    };
    for (const Case &c : cases) {
        kit_reset_all();
        struct tm t;
        memset(&t, 0, sizeof t);
        t.tm_year = c.year;
        t.tm_mon = c.mon;
        t.tm_mday = c.day;
        t.tm_hour = c.hh;
        t.tm_min = c.mm;
        t.tm_sec = c.ss;
        timekeep_set_test_clock(&t);
        clock_texts_open();
        EXPECT_STREQ(ck_todays_date_MMDDYY, c.date);
        EXPECT_STREQ(ck_system_time_HHMMSS, c.time);
        EXPECT_STREQ(time_opened, c.time);
    }
    kit_reset_all();
}

TEST(Timekeep, MinutesOfAndEventDistance)
{
    EXPECT_EQ(minutes_of("14:05"), 845);
    EXPECT_EQ(minutes_of("00:00:59"), 0);
    EXPECT_EQ(minutes_of("9"), 540); // short text: no minutes, no read past it
    EXPECT_EQ(minutes_of(""), 0);

    kit_reset_all();
    snprintf(ck_event_time, sizeof ck_event_time, "%s", "00:10");
    open_clock_at(23, 50);
    EXPECT_EQ(ck_mins_before_event(), 20); // over midnight
    ck_min_left = 30;
    EXPECT_EQ(ck_check_event(), 10);
    ck_min_left = 20;
    EXPECT_EQ(ck_check_event(), 0);
}

// The kit's clock pinned at hh:mm:ss of the given day of January 2024.
void pin_day(int day, int hh, int mm, int ss = 0)
{
    struct tm t;
    memset(&t, 0, sizeof t);
    t.tm_year = 124;
    t.tm_mday = day;
    t.tm_hour = hh;
    t.tm_min = mm;
    t.tm_sec = ss;
    timekeep_set_test_clock(&t);
}

TEST(Timekeep, MinutesLeftAcrossMidnightCountClockMinutes)
{
    kit_reset_all();
    ck_min_left = 10;
    pin_day(15, 23, 58);
    clock_texts_open();
    pin_day(16, 0, 3);
    EXPECT_EQ(ck_mins_left_system(), 5);
    EXPECT_STREQ(ck_system_time_HHMMSS, "00:03:00");

    // Clock minutes, not elapsed seconds: one second later is already a minute used.
    open_clock_at(10, 59, 59);
    pin_clock(11, 0, 0);
    EXPECT_EQ(ck_mins_left_system(), 9);
}

// A clock set back while the door is open (by hand, or a time service putting it right) counts
// no minutes until it is past the opening again, and never gives any back: the wrap over
// midnight would have taken the step for a day and ended the call at once.
TEST(Timekeep, ClockSetBackCountsNoMinutes)
{
    struct Case {
        int day, hh, mm;
        int left; // of 30
    } cases[] = {
        {15, 9, 50, 30}, // ten minutes back
        {14, 10, 5, 30}, // a day back
        {15, 10, 0, 30},
        {15, 10, 5, 25}, // on again past the opening
        {16, 9, 55, 30 - 1435},
    };
    for (const Case &c : cases) {
        kit_reset_all();
        ck_min_left = 30;
        pin_day(15, 10, 0);
        clock_texts_open();
        pin_day(c.day, c.hh, c.mm);
        EXPECT_EQ(ck_mins_left_system(), c.left) << c.day << " " << c.hh << ":" << c.mm;
        ck_check_time_left();
        EXPECT_EQ(ck_DUMP_USER, c.left < 0 ? 1 : 0) << c.day << " " << c.hh << ":" << c.mm;
    }
    kit_reset_all();
}

TEST(Timekeep, CallerDroppedAtTheFirstPollBelowZero)
{
    kit_reset_all();
    ck_min_left = 1;
    open_clock_at(12, 0, 30);
    pin_clock(12, 1, 59);
    ck_check_time_left();
    EXPECT_EQ(ck_DUMP_USER, 0); // 0 minutes left: still in
    pin_clock(12, 2, 0);
    ck_check_time_left();
    EXPECT_EQ(ck_DUMP_USER, 1);
    EXPECT_EQ(ck_option, 4);
}

TEST(Timekeep, DoorSysCreditIsSetAsideAndNoEventCut)
{
    ASSERT_EQ(read_drop(tu_src("tests/kit/fixtures/doorsys52_crlf/DOOR.SYS")), 0);
    open_clock_at(2, 0); // the file's event is at 02:30, 60 minutes left
    event_setup();
    EXPECT_EQ(ck_min_left, 60);
    EXPECT_EQ(ck_time_credit_old, -10);
    EXPECT_EQ(ck_time_credit, 0);
    EXPECT_EQ(ck_mins_left_system() + ck_time_credit, 60);
}

TEST(Timekeep, PcboardEventCut)
{
    struct Case {
        const char *slide;
        int min_left;
    };
    const Case cases[] = {{" 0", 10}, {"-1", 30}};
    for (const Case &c : cases) {
        TempDir dir;
        std::string img = tu_read(tu_src("tests/kit/fixtures/pcboard128/PCBOARD.SYS"));
        img.replace(109, 2, std::string("\x1e\x00", 2)); // 30 minutes left
        img.replace(119, 2, c.slide);
        tu_write(dir / "PCBOARD.SYS", img);
        ASSERT_EQ(read_drop(dir / "PCBOARD.SYS"), 0);
        open_clock_at(13, 50); // event 14:00, active
        EXPECT_EQ(ck_check_event(), 20);
        event_setup();
        EXPECT_EQ(ck_min_left, c.min_left) << "slide " << c.slide;
        EXPECT_EQ(ck_time_credit_old, 10);
        pcboard_release();
    }
}

TEST(Timekeep, OlderPcboardLayoutMinutesFromTheLimit)
{
    ASSERT_EQ(read_drop(tu_src("tests/kit/fixtures/pcboard_old/PCBOARD.SYS")), 0);
    open_clock_at(10, 20); // logon 10:00, 60 minutes allowed
    pcb12_minutes_left();
    EXPECT_EQ(ck_min_left, 40);
    pcboard_release();
}

TEST(Timekeep, TimeCheckKeepsPcboardMinutesCurrent)
{
    struct Case {
        const char *file;
        long offset;
        int want;
    };
    // Current layout: minutes written at 109. Older layout: 109 is the time added, untouched.
    const Case cases[] = {{"pcboard128/PCBOARD.SYS", 109, 40}, {"pcboard_old/PCBOARD.SYS", 109, 7}};
    for (const Case &c : cases) {
        TempDir dir;
        tu_write(dir / "PCBOARD.SYS", tu_read(tu_src((std::string("tests/kit/fixtures/") + c.file).c_str())));
        ASSERT_EQ(read_drop(dir / "PCBOARD.SYS"), 0);
        ck_min_left = 45;
        open_clock_at(10, 0);
        pin_clock(10, 5);
        ck_check_time_left();
        int16_t word = static_cast<int16_t>(dropfile_image[c.offset] | (dropfile_image[c.offset + 1] << 8));
        EXPECT_EQ(word, c.want) << c.file;
        pcboard_release();
    }
}

} // namespace
