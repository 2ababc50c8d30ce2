// The caller's choices and what an entry makes of DORTORUN.BAT.
#include "menu/menu_fixture.h"

namespace {

TEST(Choice, ParsedInOrder)
{
    struct {
        const char *typed; // as ck_get_cmdline hands it over: upper case
        int what;
        int n;
    } cases[] = {
        {"", CHOICE_RELIST, 0},      {"X", CHOICE_EXIT, 0},      {"Q", CHOICE_MAIN, 0},
        {"R", CHOICE_REDISPLAY, 0},  {"3", CHOICE_NUMBER, 3},    {"5", CHOICE_NUMBER, 5},
        {"3ABC", CHOICE_NUMBER, 3},  {" 2", CHOICE_NUMBER, 2},   {"6", CHOICE_INVALID, 0},
        {"0", CHOICE_INVALID, 0},    {"-1", CHOICE_INVALID, 0},  {"ABC", CHOICE_INVALID, 0},
        {"X ", CHOICE_INVALID, 0},   {"XX", CHOICE_INVALID, 0},  {"QUIT", CHOICE_INVALID, 0},
        {"1X", CHOICE_NUMBER, 1},
    };
    for (const auto &c : cases) {
        int n = -7;
        EXPECT_EQ(parse_choice(c.typed, 5, &n), c.what) << '"' << c.typed << '"';
        EXPECT_EQ(n, c.n) << '"' << c.typed << '"';
    }
}

struct RunitTest : MenuTest {
    void SetUp() override
    {
        MenuTest::SetUp();
        snprintf(whereds, sizeof whereds, "C:\\BBS\\DOOR.SYS");
        snprintf(menfiledir, sizeof menfiledir, "menus\\");
        snprintf(batfiledir, sizeof batfiledir, "bats\\");
        ASSERT_EQ(mkdir((home / "menus").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((home / "bats").c_str(), 0755), 0);
        set_main_menu();
    }
    void menu(const std::string &content) { put("menus/velmoran.men", content); }
};

TEST_F(RunitTest, DortorunBytes)
{
    const std::string guard = "lockout C:\\BBS\\DOOR.SYS menus\\TEST\r\nIf ERRORLEVEL 1 GOTO SKIPIT\r\n";
    struct {
        const char *name;
        const char *lock;
        std::string bat;
        std::string want;
    } cases[] = {
        {"lockout", "Y", "sh doors/t.sh\r\n", "@ECHO OFF\r\n" + guard + "sh doors/t.sh\r\n:SKIPIT"},
        {"no_lockout", "N", "sh doors/t.sh\r\n", "@ECHO OFF\r\nsh doors/t.sh\r\n"},
        {"lower_case_y_is_no", "y", "sh doors/t.sh\r\n", "@ECHO OFF\r\nsh doors/t.sh\r\n"},
        {"empty_batch", "N", "", "@ECHO OFF\r\n"},
        {"empty_batch_lockout", "Y", "", "@ECHO OFF\r\n" + guard + ":SKIPIT"},
        // Copied in text mode: a bare LF leaves as CR LF, a Ctrl-Z ends the door's file.
        {"line_ends_made_dos", "N", "one\ntwo\r\nthree", "@ECHO OFF\r\none\r\ntwo\r\nthree"},
        {"ctrl_z_ends_the_copy", "N", "one\r\n\x1atrash\r\n", "@ECHO OFF\r\none\r\n"},
        {"bare_lf_before_label", "Y", "one\n", "@ECHO OFF\r\n" + guard + "one\r\n:SKIPIT"},
        {"label_on_its_own_line", "Y", "one\r\ntwo", "@ECHO OFF\r\n" + guard + "one\r\ntwo\r\n:SKIPIT"},
    };
    for (const auto &c : cases) {
        menu(std::string("Test Door,TEST.BAT,10,") + c.lock + "\r\n");
        put("bats/TEST.BAT", c.bat);
        EXPECT_EQ(runit(1), 0) << c.name;
        EXPECT_EQ(get("DORTORUN.BAT"), c.want) << c.name;
        EXPECT_STREQ(lockyn, c.lock) << c.name;
        EXPECT_STREQ(batdirnam, "bats\\TEST.BAT") << c.name;
    }
    EXPECT_NE(g_caller.find("Running Test Door"), std::string::npos);
}

TEST_F(RunitTest, LoneCrEndsAMenuLine)
{
    menu("One,ONE.BAT,10,N\rTwo,TWO.BAT,10,N\rGames,GAMES.MEN,10,N,game\r");
    put("bats/TWO.BAT", "two\r\n");
    EXPECT_EQ(runit(2), 0);
    EXPECT_STREQ(batdirnam, "bats\\TWO.BAT");
    EXPECT_EQ(get("DORTORUN.BAT"), "@ECHO OFF\r\ntwo\r\n");
    EXPECT_EQ(runit(3), 3);
    EXPECT_STREQ(menfile, "GAMES.MEN");
    EXPECT_STREQ(menubeg, "game");
}

// The batch field names something that is not a door's batch file: a device (which never
// ends), a FIFO (which would hold the caller with no writer), a huge file, a directory. Each is
// refused as a missing one is, before a byte of DORTORUN.BAT is written. A file outside the
// batch directory is still the sysop's to name.
TEST_F(RunitTest, BatchFieldNamingADeviceFifoOrHugeFileIsRefused)
{
    ASSERT_EQ(mkfifo((home / "bats/fifo.bat").c_str(), 0644), 0);
    put("bats/huge.bat", std::string(kDoorBatMax + 1, 'x'));
    put("bats/edge.bat", std::string(kDoorBatMax - 2, 'x') + "\r\n");
    ASSERT_EQ(mkdir((home / "bats/dir.bat").c_str(), 0755), 0);
    put("outside.bat", "echo outside\r\n");
    std::string up;
    for (int i = 0; i < 12; i++) // past the root from any scratch directory
        up += "../";
    struct {
        std::string file;
        int result;
    } cases[] = {
        {up + "dev/zero", 1},
        {up + "dev/null", 1},
        {"fifo.bat", 1},
        {"huge.bat", 1},
        {"dir.bat", 1},
        {"edge.bat", 0},
        {"../outside.bat", 0},
    };
    ck_DUMP_USER = 1; // lets the ENTER pause return at once
    for (const auto &c : cases) {
        unlink((home / "DORTORUN.BAT").c_str());
        menu("Door," + c.file + ",10,N\r\n");
        g_caller.clear();
        EXPECT_EQ(runit(1), c.result) << c.file;
        if (c.result == 1) {
            EXPECT_NE(g_caller.find("Unable to open bats\\" + c.file + "!! Notify Sysop!"),
                      std::string::npos)
                << c.file << ": " << g_caller;
            EXPECT_FALSE(tu_exists(home / "DORTORUN.BAT")) << c.file;
        } else {
            EXPECT_TRUE(tu_exists(home / "DORTORUN.BAT")) << c.file;
        }
    }
    EXPECT_EQ(get("DORTORUN.BAT"), "@ECHO OFF\r\necho outside\r\n");
}

TEST_F(RunitTest, BatchFileFoundInAnyCase)
{
    menu("Door,Door.Bat,10,N\r\n");
    put("bats/door.bat", "echo hi\r\n");
    EXPECT_EQ(runit(1), 0);
    EXPECT_EQ(get("DORTORUN.BAT"), "@ECHO OFF\r\necho hi\r\n");
}

TEST_F(RunitTest, SubmenuBecomesCurrent)
{
    menu("Door,d.bat,10,N\r\nGames,GAMES.MEN,10,N,game\r\nPlain,plain.men,10,N\r\n");
    EXPECT_EQ(runit(2), 3);
    EXPECT_STREQ(menfile, "GAMES.MEN");
    EXPECT_STREQ(menubeg, "game");
    EXPECT_STREQ(mendirnam, "menus\\GAMES.MEN");
    set_main_menu();
    EXPECT_EQ(runit(3), 3);
    EXPECT_STREQ(menfile, "plain.men");
    EXPECT_STREQ(menubeg, "");
    EXPECT_FALSE(tu_exists(home / "DORTORUN.BAT"));
}

TEST_F(RunitTest, RefusalsWriteNothing)
{
    menu("Above,above.bat,11,N\r\nShort,short.bat\r\nGone,gone.bat,10,N\r\n");
    put("bats/above.bat", "echo no\r\n");
    ck_DUMP_USER = 1; // lets the ENTER pause of a missing batch file return at once
    struct {
        int n;
        const char *shown;
    } cases[] = {
        {1, "Invalid Option!!!"},                                // level above the caller's
        {2, "Invalid Selection!"},                               // no lockout field
        {3, "Unable to open bats\\gone.bat!! Notify Sysop!"},    // batch file missing
        {4, "Invalid Selection!"},                               // the menu shrank since listed
    };
    for (const auto &c : cases) {
        g_caller.clear();
        EXPECT_EQ(runit(c.n), 1) << c.n;
        EXPECT_NE(g_caller.find(c.shown), std::string::npos) << c.n << ": " << g_caller;
        EXPECT_FALSE(tu_exists(home / "DORTORUN.BAT")) << c.n;
        EXPECT_STREQ(menfile, "velmoran.men");
    }
}

TEST_F(RunitTest, MissingMenuEndsTheRun)
{
    ForkResult r = run_forked([] { runit(1); });
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("Cannot open menus\\velmoran.men file.(runit)"), std::string::npos) << r.err;
}

TEST_F(RunitTest, HomeDirectoryTakesTheBatchFile)
{
    TempDir doors("hvdoors");
    ASSERT_EQ(mkdir((doors / "bats").c_str(), 0755), 0);
    tu_write(doors / "bats/d.bat", "echo from home\r\n");
    menu("Door,d.bat,10,N\r\n");
    // Without a drive the directory stays where it is.
    snprintf(hvhomedir, sizeof hvhomedir, "doors\\");
    put("bats/d.bat", "echo here\r\n");
    EXPECT_EQ(runit(1), 0);
    EXPECT_EQ(get("DORTORUN.BAT"), "@ECHO OFF\r\necho here\r\n");
    // A host path counts as a drive: the batch file is written there, and the door's batch
    // file is found from there.
    snprintf(menfiledir, sizeof menfiledir, "%s/menus/", home.path.c_str());
    set_main_menu();
    snprintf(hvhomedir, sizeof hvhomedir, "%s/", doors.path.c_str());
    EXPECT_EQ(runit(1), 0);
    EXPECT_EQ(tu_read(doors / "DORTORUN.BAT"), "@ECHO OFF\r\necho from home\r\n");
}

TEST_F(RunitTest, LeavingNeutralisesDortorun)
{
    put("DORTORUN.BAT", "@ECHO OFF\r\nsh doors/old.sh\r\n");
    ASSERT_EQ(write_exit_bat(), 0);
    EXPECT_EQ(get("DORTORUN.BAT"), "@echo off\r\necho Returning To BBS");
}

} // namespace
