// The tick handler's keyboard inactivity rule, its kit minute, the beep on both ends, the
// suspend word, and Ctrl-Break ending a wait for input.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/kitfixture.h"

namespace
{

constexpr int kKitMinute = 59 * 19; // ticks

std::string &remote = kit_remote; // what the kit handed to the caller's line

struct Timer : KitLocalTest {
    void SetUp() override
    {
        KitLocalTest::SetUp();
        ck_silent = 0;
        ck_min_left = 2880;
    }
};

// Runs the handler tick by tick until the call ends (or max ticks); the ticks at which a beep
// started, and the tick of the end, come back.
struct TickRun {
    std::vector<int> beeps;
    int ended = -1;
};
TickRun run_ticks(int max)
{
    TickRun r;
    for (int t = 1; t <= max; t++) {
        int16_t before = speaker_on;
        timer_handler();
        if (!before && speaker_on) r.beeps.push_back(t);
        if (ck_DUMP_USER == 1) {
            r.ended = t;
            break;
        }
    }
    return r;
}

TEST_F(Timer, KeyboardInactivity)
{
    struct Case {
        int warn, limit;
        std::vector<int> beeps; // in kit minutes
    } cases[] = {
        {2, 5, {2, 3, 4, 5}}, // warnings from minute 2, and the beep of the disconnect
        {5, 5, {5}},          // no warning at all
        {1, 3, {1, 2, 3}},
    };
    for (const Case &c : cases) {
        kit_reset_all();
        remote_tap = kit_remote_tap;
        ck_display = 1;
        ck_local = 1;
        ck_set_kybd_time(c.warn, c.limit);
        TickRun r = run_ticks(10 * kKitMinute);
        std::vector<int> want;
        for (int m : c.beeps)
            want.push_back(m * kKitMinute);
        EXPECT_EQ(r.beeps, want) << "warn " << c.warn << " limit " << c.limit;
        EXPECT_EQ(r.ended, c.limit * kKitMinute) << "warn " << c.warn << " limit " << c.limit;
        EXPECT_EQ(ck_option, 2);
        EXPECT_EQ(kbd_timed_out, 1);
    }
}

TEST_F(Timer, InputRestartsTheCount)
{
    ck_set_kybd_time(2, 5);
    TickRun first = run_ticks(3 * kKitMinute);
    ASSERT_EQ(first.ended, -1);
    keyboard_push_key('a');
    EXPECT_EQ(ck_keystat(), 1);
    TickRun rest = run_ticks(10 * kKitMinute);
    EXPECT_EQ(rest.ended, 5 * kKitMinute);
}

TEST_F(Timer, StatusRefreshOnceAKitMinute)
{
    run_ticks(kKitMinute - 1);
    EXPECT_EQ(status_refresh, 0);
    run_ticks(1);
    EXPECT_EQ(status_refresh, 1);
}

TEST_F(Timer, SuspendedOrCarrierLostCountsNothing)
{
    ck_set_kybd_time(1, 1);
    timer_suspended = 1;
    EXPECT_EQ(run_ticks(3 * kKitMinute).ended, -1);
    EXPECT_EQ(status_refresh, 0);
    timer_suspended = 0;
    carrier_lost = 1;
    EXPECT_EQ(run_ticks(3 * kKitMinute).ended, -1);
    carrier_lost = 0;
    EXPECT_EQ(run_ticks(3 * kKitMinute).ended, kKitMinute);
}

TEST_F(Timer, BeepLengthAndWhoHearsIt)
{
    // The local tone lasts four ticks.
    beep();
    EXPECT_EQ(speaker_on, 1);
    EXPECT_EQ(remote, ""); // a local login sends no bell
    for (int i = 0; i < 3; i++)
        timer_handler();
    EXPECT_EQ(speaker_on, 1);
    timer_handler();
    EXPECT_EQ(speaker_on, 0);

    // Silent, or local display off: no tone, but a remote caller still gets the bell byte.
    struct Case {
        int16_t silent, display, local;
        int16_t tone;
        const char *sent;
    } cases[] = {
        {1, 1, 0, 0, "\a"},
        {0, 2, 0, 0, "\a"},
        {0, 1, 0, 1, "\a"},
        {1, 1, 1, 0, ""},
    };
    for (const Case &c : cases) {
        speaker_on = 0;
        remote.clear();
        ck_silent = c.silent;
        ck_display = c.display;
        ck_local = c.local;
        beep();
        EXPECT_EQ(speaker_on, c.tone) << c.silent << c.display << c.local;
        EXPECT_EQ(remote, c.sent) << c.silent << c.display << c.local;
    }
}

// What the tick handler leaves for anybody to see.
struct Seen {
    int16_t refresh, speaker, dump;
    uint8_t idle_min;
    bool operator==(const Seen &) const = default;
};
Seen seen_now()
{
    return {status_refresh, speaker_on, ck_DUMP_USER, idle_minutes};
}

// The pump sleeps through the ticks timer_quiet_ticks calls quiet: none of them may change
// anything, and the one after them is the one that does.
TEST_F(Timer, QuietTicksChangeNothingAndTheNextOneDoes)
{
    struct Case {
        const char *name;
        int warm;     // ticks run first
        int input_at; // a key after this many of them (-1: none)
        int warn, limit;
        int beep;     // a beep sounds before the count
    } cases[] = {
        {"fresh: the status minute and the idle minute end together", 0, -1, 2, 5, 0},
        {"input mid-minute: the status minute ends first", 500, 400, 2, 5, 0},
        {"mid-second", 7, -1, 2, 5, 0},
        {"warning minute next: its beep", kKitMinute + 3, -1, 2, 5, 0},
        {"disconnect next", 4 * kKitMinute + 100, -1, 2, 5, 0},
        {"a beep sounding: its end", 30, -1, 2, 5, 1},
    };
    for (const Case &c : cases) {
        timer_reset();
        ck_DUMP_USER = 0;
        ck_set_kybd_time(c.warn, c.limit);
        for (int t = 0; t < c.warm; t++) {
            if (t == c.input_at) idle_reset();
            timer_handler();
        }
        if (c.beep) beep();
        status_refresh = 0;
        int64_t quiet = timer_quiet_ticks();
        ASSERT_GE(quiet, 0) << c.name;
        Seen before = seen_now();
        for (int64_t t = 0; t < quiet; t++) {
            timer_handler();
            ASSERT_EQ(seen_now(), before) << c.name << ": tick " << t + 1 << " of " << quiet;
        }
        timer_handler();
        EXPECT_NE(seen_now(), before) << c.name << ": tick " << quiet + 1;
    }
    // Suspended: nothing at all, however long.
    timer_reset();
    timer_suspended = 1;
    EXPECT_EQ(timer_quiet_ticks(), -1);
}

// Ctrl-Break while the kit waits for a line: the wait ends, the call is marked to be dropped,
// and the reason is left alone. Real ticks, so the input loop really sleeps in the pump.
TEST_F(Timer, CtrlBreakEndsLineInput)
{
    struct sigaction before;
    sigaction(SIGINT, nullptr, &before);
    tick_source_virtual(0);
    timer_install();
    std::thread breaker([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
        kill(getpid(), SIGINT);
    });
    char buf[8] = "";
    auto start = std::chrono::steady_clock::now();
    ck_input(buf, 7);
    auto took = std::chrono::steady_clock::now() - start;
    breaker.join();
    EXPECT_EQ(ck_DUMP_USER, 1);
    EXPECT_EQ(ck_option, 0);
    EXPECT_LT(took, std::chrono::seconds(5));
    timer_remove();
    struct sigaction after;
    sigaction(SIGINT, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

// The idle rule ends a wait for input through the pump's own ticks.
TEST_F(Timer, IdleCallerIsDisconnectedFromLineInput)
{
    ck_set_kybd_time(2, 5);
    timer_install();
    char buf[8];
    keyboard_push_key('h');
    ck_input(buf, 7);
    EXPECT_STREQ(buf, "h");
    EXPECT_EQ(ck_DUMP_USER, 1);
    EXPECT_EQ(ck_option, 2);
    EXPECT_GE(tick_now(), 5 * kKitMinute);
    EXPECT_LE(tick_now(), 5 * kKitMinute + 2);
    timer_remove();
}

} // namespace
