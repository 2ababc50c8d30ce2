// SECTIME.TMP across runs: what credits reads at start-up and what whichmen leaves behind.
#include "menu/menu_fixture.h"
#include "platform/clock.h"

#include <cstdlib>
#include <string>

namespace {

struct SectimeTest : MenuTest {
    void SetUp() override
    {
        MenuTest::SetUp();
        ck_DUMP_USER = 1; // the opening screen's ENTER pause returns at once
    }
    // The opening screen stays on the local screen: with the caller dropped nothing clears it.
    static bool banner_shown() { return screen().find("Halvoria v2.7") != std::string::npos; }
};

TEST_F(SectimeTest, CreditsReadsTheCall)
{
    struct {
        const char *name;
        const char *file; // nullptr: no SECTIME.TMP
        const char *menu, *menubeg_want, *before_want;
        int rip;
        bool opening;
    } cases[] = {
        {"first_pass", "1700000000\r\n0\r\ngames.men\r\ngame\r\n", "games.men", "game", "0\n", 0, true},
        {"later_pass", "1700000000\r\n1\r\nvelmoran.men\r\nvelm\r\n", "velmoran.men", "velm", "1\n", 0, false},
        {"rip_caller", "1700000000\r\n2\r\ngames.men\r\ngame\r\n", "games.men", "game", "2\n", 1, false},
        {"no_display_name", "1700000000\r\n1\r\ngames.men\r\n\r\n", "games.men", "", "1\n", 0, false},
        {"lf_only", "1\n1\nx.men\nx\n", "x.men", "x", "1\n", 0, false},
        {"long_line_skipped_whole", "17000000001234567890123456789012345\r\n1\r\ngames.men\r\ngame\r\n",
         "games.men", "game", "1\n", 0, false},
        {"no_file", nullptr, "velmoran.men", "velm", "", 0, true},
    };
    for (const auto &c : cases) {
        std::remove((home / "SECTIME.TMP").c_str());
        if (c.file)
            put("SECTIME.TMP", c.file);
        menu_reset();
        screen_reset();
        EXPECT_STREQ(credits(), c.menu) << c.name;
        EXPECT_STREQ(menubeg, c.menubeg_want) << c.name;
        EXPECT_STREQ(before, c.before_want) << c.name;
        EXPECT_EQ(RIP, c.rip) << c.name;
        EXPECT_EQ(banner_shown(), c.opening) << c.name;
    }
}

TEST_F(SectimeTest, LocalCallerIsNeverAskedAboutRip)
{
    ck_local = 1;
    RIP = 0;
    opencredit();
    EXPECT_EQ(RIP, 0);
    EXPECT_NE(g_caller.find("\x1b[1;35m\r\n\r\n\r\n\r\n                          Halvoria v2.7"
                            "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\x1b[1;33m"),
              std::string::npos);
}

TEST_F(SectimeTest, WhichmenRecordsTheMenu)
{
    struct {
        const char *name;
        std::string old;
        int rip;
        std::string want;
    } cases[] = {
        // The first pass is over once a door is handed over: a dropfix run stopped before its
        // charge must not bring the opening screen back.
        {"first_pass_ends", "1700000000\r\n0\r\nvelmoran.men\r\nvelm\r\n", 0,
         "1700000000\r\n1\r\ngames.men\r\ngame\r\n"},
        {"keeps_time_and_pass", "1700000000\r\n1\r\nvelmoran.men\r\nvelm\r\n", 0,
         "1700000000\r\n1\r\ngames.men\r\ngame\r\n"},
        {"rip_caller_gets_2", "1700000000\r\n1\r\nvelmoran.men\r\nvelm\r\n", 1,
         "1700000000\r\n2\r\ngames.men\r\ngame\r\n"},
        {"negative_time_copied", "-61\r\n1\r\nvelmoran.men\r\nvelm\r\n", 0, "-61\r\n1\r\ngames.men\r\ngame\r\n"},
        {"lines_without_ends", "42\r\n1", 0, "42\r\n1\r\ngames.men\r\ngame\r\n"},
    };
    for (const auto &c : cases) {
        put("SECTIME.TMP", c.old);
        RIP = c.rip;
        snprintf(menfile, sizeof menfile, "games.men");
        snprintf(menubeg, sizeof menubeg, "game");
        whichmen();
        EXPECT_EQ(get("SECTIME.TMP"), c.want) << c.name;
        EXPECT_EQ(get("SECTIME.OLD"), c.old) << c.name;
    }
}

// Without SECTIME.TMP at start-up (the dropfix run that makes it was stopped), a door handed
// over writes the file the loop expects, counting from when this run started; a whichmen with
// no start-up behind it still writes nothing.
TEST_F(SectimeTest, WhichmenWithoutFileStartsOneFromTheRunsStart)
{
    snprintf(menfile, sizeof menfile, "games.men");
    whichmen();
    EXPECT_FALSE(tu_exists(home / "SECTIME.TMP"));
    EXPECT_FALSE(tu_exists(home / "SECTIME.OLD"));

    int64_t before = clock_unix_seconds();
    menu_reset();
    EXPECT_STREQ(credits(), "velmoran.men");
    int64_t after = clock_unix_seconds();
    snprintf(menfile, sizeof menfile, "games.men");
    snprintf(menubeg, sizeof menubeg, "game");
    whichmen();
    std::string st = get("SECTIME.TMP");
    long long at = atoll(st.c_str());
    EXPECT_GE(at, before);
    EXPECT_LE(at, after);
    EXPECT_EQ(st.substr(st.find('\r')), "\r\n1\r\ngames.men\r\ngame\r\n");
    EXPECT_FALSE(tu_exists(home / "SECTIME.OLD"));
}

TEST_F(SectimeTest, RoundTripThroughTheNextRun)
{
    put("SECTIME.TMP", "100\r\n1\r\nvelmoran.men\r\nvelm\r\n");
    snprintf(menfile, sizeof menfile, "games.men");
    menubeg[0] = 0;
    whichmen();
    menu_reset();
    EXPECT_STREQ(credits(), "games.men");
    EXPECT_STREQ(menubeg, "");
}

TEST_F(MenuTest, ClearScreenForms)
{
    struct {
        int rip, ric;
        std::string caller;
        int rip_on_screen_after;
    } cases[] = {
        {1, 0, "\r\n\r\n\n\r!|*\n\r\n\r", 0},
        {1, 1, "\r\n\r\n", 1},
        {0, 0, "", 1},
    };
    for (const auto &c : cases) {
        screen_reset();
        ck_s_puts("old text");
        g_caller.clear();
        RIP = c.rip;
        RIC_on_screen = c.ric;
        RIP_on_screen = 1;
        clear_screen();
        EXPECT_EQ(g_caller.substr(0, c.caller.size()), c.caller) << c.rip << c.ric;
        if (c.rip == 1 && c.ric == 0) // the reset is all the caller gets
            EXPECT_EQ(g_caller, c.caller);
        else // the kit's clear follows
            EXPECT_GT(g_caller.size(), c.caller.size()) << c.rip << c.ric;
        EXPECT_EQ(RIP_on_screen, c.rip_on_screen_after);
        EXPECT_EQ(screen().find("old text"), std::string::npos) << c.rip << c.ric;
    }
}

} // namespace
