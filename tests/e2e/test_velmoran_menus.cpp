// velmoran on an 80x25 pty as callers of different levels, menus and control files meet it:
// what the local screen shows, the exit code, and the files left for the batch loop.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/homes.h"
#include "support/ptyterm.h"
#include "support/testutil.h"

namespace {

// A local-login DOOR.SYS whose caller has the given security level and 45 minutes left.
std::string door_sys(const std::string &level)
{
    return tu_local_door_sys(level, 45);
}

const char kMainPrompt[] = "Select Door, e<X>it, or <ENTER> to Relist ->";
const char kSubPrompt[] = "<ENTER> to Relist, e<X>it to BBS or <Q>uit to Main Menu ->";

struct VelmoranMenus : ::testing::Test {
    TempDir home{"hvrvel"};
    PtyTerm t;

    void SetUp() override
    {
        tu_write(home / "door.sys", door_sys("10"));
        // Line 2 "n": nothing clears the screen between menus, so earlier output stays visible.
        tu_write(home / "velmoran.ctl", "Odd BBS\r\nn\r\ny\r\ndisp\\\r\nmenus\\\r\nbats\\\r\n\r\n");
        mkdir((home / "menus").c_str(), 0755);
        mkdir((home / "bats").c_str(), 0755);
        mkdir((home / "disp").c_str(), 0755);
        tu_write(home / "SECTIME.TMP", "1700000000\r\n1\r\nvelmoran.men\r\nvelm\r\n");
    }

    void start() { ASSERT_TRUE(t.start({tu_bin("velmoran"), "door.sys"}, home.path)); }

    // The lowest row that holds text, or -1.
    int last_row(const std::string &text) const
    {
        for (int r = 24; r >= 0; r--)
            if (t.row(r).find(text) != std::string::npos)
                return r;
        return -1;
    }

    // Reads output until ok() holds or about timeout_ms have passed.
    template <class F> bool wait_until(F ok, int timeout_ms = 5000)
    {
        for (int waited = 0; waited < timeout_ms; waited += 50) {
            if (ok())
                return true;
            t.pump(50);
        }
        return ok();
    }

    // Leaves by X and expects exit code 1.
    void leave()
    {
        t.send("x\r");
        ASSERT_TRUE(t.wait_exit()) << t.screen();
        EXPECT_EQ(t.exit_code, 1);
    }
};

// Each caller sees the entries up to the own level, numbered by their lines; a hidden number
// typed anyway is refused as an option, a visible door is written to DORTORUN.BAT.
TEST_F(VelmoranMenus, ListingFollowsTheCallersLevel)
{
    tu_write(home / "menus/velmoran.men",
             "Low,low.bat,5,N\r\n"
             "Mid,mid.bat,15,N\r\n"
             "High,high.bat,20,Y\r\n"
             "Offline,off.bat,9999,N\r\n"
             "Ten,ten.bat,10,N\r\n");
    tu_write(home / "bats/low.bat", "echo low\r\n");
    tu_write(home / "bats/high.bat", "echo high\n");
    struct {
        const char *level;
        std::vector<std::string> rows; // the listing rows under the title
        const char *hidden;            // a number the caller may not use ("" none)
        const char *door;              // a visible door to run
        const char *dortorun;
    } cases[] = {
        {"5", {"1   Low"}, "5", "1", "@ECHO OFF\r\necho low\r\n"},
        {"15", {"1   Low" + std::string(32, ' ') + "2   Mid", "5   Ten"}, "3", "1",
         "@ECHO OFF\r\necho low\r\n"},
        {"20",
         {"1   Low" + std::string(32, ' ') + "2   Mid", "3   High" + std::string(31, ' ') + "5   Ten"},
         "4", "3",
         "@ECHO OFF\r\nlockout DOOR.SYS menus\\high\r\nIf ERRORLEVEL 1 GOTO SKIPIT\r\n"
         "echo high\r\n:SKIPIT"},
        {"9999",
         {"1   Low" + std::string(32, ' ') + "2   Mid",
          "3   High" + std::string(31, ' ') + "4   Offline", "5   Ten"},
         "", "1", "@ECHO OFF\r\necho low\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.level);
        tu_write(home / "door.sys", door_sys(c.level));
        std::remove((home / "DORTORUN.BAT").c_str());
        PtyTerm p;
        ASSERT_TRUE(p.start({tu_bin("velmoran"), "door.sys"}, home.path));
        ASSERT_TRUE(p.wait_for(kMainPrompt)) << p.screen();
        int title = -1;
        for (int r = 0; r < 25 && title < 0; r++)
            if (p.row(r).find("Odd BBS Doors") != std::string::npos)
                title = r;
        ASSERT_GE(title, 0) << p.screen();
        for (size_t k = 0; k < c.rows.size(); k++)
            EXPECT_EQ(p.row(title + 2 + (int)k), c.rows[k]) << p.screen();
        EXPECT_EQ(p.row(title + 2 + (int)c.rows.size()), "") << p.screen();
        if (c.hidden[0]) {
            p.send(std::string(c.hidden) + "\r");
            ASSERT_TRUE(p.wait_for("Invalid Option!!!")) << p.screen();
            p.pump(100);
            EXPECT_FALSE(tu_exists(home / "DORTORUN.BAT"));
        }
        p.send(std::string(c.door) + "\r");
        ASSERT_TRUE(p.wait_exit()) << p.screen();
        EXPECT_EQ(p.exit_code, 0);
        EXPECT_EQ(tu_read(home / "DORTORUN.BAT"), c.dortorun);
    }
}

// A submenu with a display name shows its screen in place of the listing; one without is
// listed as text with the Q entry; Q, 0, letters and a trailing blank behave as they should.
TEST_F(VelmoranMenus, SubmenusWithAndWithoutDisplayNames)
{
    tu_write(home / "menus/velmoran.men",
             "Pictures,PICS.MEN,10,N,pics\r\n"
             "Plain,plain.men,10,N\r\n");
    tu_write(home / "menus/PICS.MEN", "Painter,paint.bat,10,N\r\n");
    tu_write(home / "menus/plain.men", "Chess,chess.bat,10,N\r\nRoot,root.bat,90,N\r\n");
    tu_write(home / "disp/picsall.bbs", "PICTURE MENU: press 1 to paint\r\n");
    tu_write(home / "bats/paint.bat", "echo paint\r\n");
    start();
    ASSERT_TRUE(t.wait_for(kMainPrompt)) << t.screen();
    t.send("2\r");
    ASSERT_TRUE(t.wait_for(kSubPrompt)) << t.screen();
    int chess = t.find_row("1   Chess");
    ASSERT_GE(chess, 0) << t.screen();
    EXPECT_EQ(t.row(chess), "1   Chess" + std::string(30, ' ') + "Q   Quit to Main Menu");
    EXPECT_TRUE(t.shows_pc(chess, 39, 11));
    EXPECT_EQ(t.screen().find("Root"), std::string::npos);
    EXPECT_EQ(t.row(chess - 2), std::string(33, ' ') + "Odd BBS Doors");
    // Each refused answer: its echo on the prompt row, a blank row, the message, the title.
    for (std::string bad : {"0", "abc", "q -"}) {
        t.send(bad + "\r");
        auto relisted = [&] {
            int title = last_row("Odd BBS Doors");
            return title >= 3 && t.row(title - 1) == "Invalid Selection!" &&
                   t.row(title - 2) == "" && t.row(title - 3) == kSubPrompt + bad &&
                   last_row(kSubPrompt) > title;
        };
        ASSERT_TRUE(wait_until(relisted)) << bad << "\n" << t.screen();
    }
    t.send("Q\r");
    ASSERT_TRUE(t.wait_for(kMainPrompt)) << t.screen();
    t.send("1\r");
    ASSERT_TRUE(t.wait_for("PICTURE MENU")) << t.screen();
    ASSERT_TRUE(t.wait_for(">uit to Main Menu ->")) << t.screen();
    t.pump(100);
    // The display file stands in for the listing.
    int pic = t.find_row("PICTURE MENU");
    for (int r = pic; r < 23; r++)
        EXPECT_EQ(t.row(r).find("Painter"), std::string::npos) << t.screen();
    t.send("1\r");
    ASSERT_TRUE(t.wait_exit()) << t.screen();
    EXPECT_EQ(t.exit_code, 0);
    EXPECT_EQ(tu_read(home / "DORTORUN.BAT"), "@ECHO OFF\r\necho paint\r\n");
    EXPECT_EQ(tu_read(home / "SECTIME.TMP"), "1700000000\r\n1\r\nPICS.MEN\r\npics\r\n");
}

// A submenu file that is gone: the message, then the main menu is current and listed, and a
// door chosen from it is recorded under the main menu.
TEST_F(VelmoranMenus, MissingSubmenuFallsBackToTheMainMenu)
{
    tu_write(home / "menus/velmoran.men", "Lost,LOST.MEN,10,N,lost\r\nDoor,door.bat,10,N\r\n");
    tu_write(home / "bats/door.bat", "echo door\r\n");
    start();
    ASSERT_TRUE(t.wait_for(kMainPrompt)) << t.screen();
    t.send("1\r");
    ASSERT_TRUE(t.wait_for("Cannot open menus\\LOST.MEN file!")) << t.screen();
    ASSERT_TRUE(t.wait_for(kMainPrompt)) << t.screen();
    ASSERT_TRUE(wait_until([&] {
        int msg = last_row("Cannot open menus\\LOST.MEN file!");
        return msg >= 0 && t.row(msg + 1) == std::string(33, ' ') + "Odd BBS Doors" &&
               t.row(msg + 3) == "1   Lost" + std::string(31, ' ') + "2   Door" && last_row(kMainPrompt) == msg + 5;
    })) << t.screen();
    t.send("2\r");
    ASSERT_TRUE(t.wait_exit()) << t.screen();
    EXPECT_EQ(t.exit_code, 0);
    EXPECT_EQ(tu_read(home / "SECTIME.TMP"), "1700000000\r\n1\r\nvelmoran.men\r\nvelm\r\n");

    // A later run that starts in the lost submenu lands in the main menu the same way.
    tu_write(home / "SECTIME.TMP", "1700000000\r\n1\r\nLOST.MEN\r\nlost\r\n");
    PtyTerm again;
    ASSERT_TRUE(again.start({tu_bin("velmoran"), "door.sys"}, home.path));
    ASSERT_TRUE(again.wait_for("Cannot open menus\\LOST.MEN file!")) << again.screen();
    ASSERT_TRUE(again.wait_for(kMainPrompt)) << again.screen();
    again.send("x\r");
    ASSERT_TRUE(again.wait_exit());
    EXPECT_EQ(again.exit_code, 1);
}

// Stops before any menu: each with its message on the sysop's screen, the goodbye of a caller
// who goes back to the BBS, and exit code 1.
TEST_F(VelmoranMenus, StopsOnMissingMenuAndBadControlFiles)
{
    struct {
        const char *name;
        const char *ctl;  // nullptr: no control file
        bool main_menu;
        const char *shown;
    } cases[] = {
        {"no_main_menu", "Odd BBS\r\nn\r\ny\r\ndisp\\\r\nmenus\\\r\nbats\\\r\n\r\n", false,
         "Cannot open menus\\velmoran.men file!"},
        {"six_lines", "Odd BBS\r\nn\r\ny\r\ndisp\\\r\nmenus\\\r\nbats\\\r\n", true,
         "Error reading control file!"},
        {"empty_file", "", true, "Error reading control file!"},
        {"no_file", nullptr, true, "No .CTL File Found!"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::remove((home / "velmoran.ctl").c_str());
        std::remove((home / "menus/velmoran.men").c_str());
        std::remove((home / "DORTORUN.BAT").c_str());
        if (c.ctl)
            tu_write(home / "velmoran.ctl", c.ctl);
        if (c.main_menu)
            tu_write(home / "menus/velmoran.men", "Door,door.bat,10,N\r\n");
        PtyTerm p;
        ASSERT_TRUE(p.start({tu_bin("velmoran"), "door.sys"}, home.path));
        ASSERT_TRUE(p.wait_exit()) << p.screen();
        EXPECT_EQ(p.exit_code, 1);
        EXPECT_NE(p.raw.find(c.shown), std::string::npos) << p.raw;
        EXPECT_NE(p.raw.find("Returning to BBS . . ."), std::string::npos);
        EXPECT_EQ(p.raw.find("Time left"), std::string::npos);
        EXPECT_FALSE(tu_exists(home / "DORTORUN.BAT"));
    }
}

// A control file of seven lines without a final line end, and lines after the seventh, are
// read as seven values.
TEST_F(VelmoranMenus, ControlFileOfSevenLinesIsEnough)
{
    tu_write(home / "menus/velmoran.men", "Door,door.bat,10,N\r\n");
    for (const char *ctl : {"Odd BBS\r\nn\r\ny\r\ndisp\\\r\nmenus\\\r\nbats\\\r\n",
                            "Odd BBS\r\nn\r\ny\r\ndisp\\\r\nmenus\\\r\nbats\\\r\n\r\nextra\r\n"}) {
        std::string ctlfile = ctl;
        if (ctlfile.find("extra") == std::string::npos)
            ctlfile += "home"; // line 7 without a line end
        tu_write(home / "velmoran.ctl", ctlfile);
        PtyTerm p;
        ASSERT_TRUE(p.start({tu_bin("velmoran"), "door.sys"}, home.path));
        ASSERT_TRUE(p.wait_for(kMainPrompt)) << p.screen();
        EXPECT_NE(p.screen().find("1   Door"), std::string::npos) << p.screen();
        p.send("x\r");
        ASSERT_TRUE(p.wait_exit());
        EXPECT_EQ(p.exit_code, 1);
    }
}

// A new call as the batch loop starts it: the opening screen, then the main menu in colour in
// two columns under the centred title; a door exits 0, and X on the next run exits 1.
TEST_F(VelmoranMenus, NewCallerFromOpeningScreenToADoorAndOut)
{
    tu_write(home / "velmoran.ctl", "The Forty Character Bulletin Board Syst\r\n\r\n\r\n"
                                    "disp\\\r\nmenus\\\r\nbats\\\r\n\r\n");
    tu_write(home / "menus/velmoran.men",
             "First Door,first.bat,10,N\r\n"
             "Games,GAMES.MEN,10,N\r\n"
             "Third Door,third.bat,10,Y,third\r\n");
    tu_write(home / "bats/third.bat", "cd doors\r\nrun third\r\n");
    tu_write(home / "SECTIME.TMP", "1700000000\r\n0\r\nvelmoran.men\r\nvelm\r\n");
    start();
    ASSERT_TRUE(t.wait_for("Halvoria v2.7")) << t.screen();
    ASSERT_TRUE(t.wait_for("Press (Enter) to continue")) << t.screen();
    int banner = t.find_row("Halvoria v2.7");
    EXPECT_EQ(banner, 4) << t.screen();
    EXPECT_EQ(t.row(banner), std::string(26, ' ') + "Halvoria v2.7");
    EXPECT_TRUE(t.shows_pc(banner, 26, 13));
    t.send("\r");
    ASSERT_TRUE(t.wait_for(kMainPrompt)) << t.screen();
    // 39 characters + " Doors" = 45: (80 - 45) / 2 = 17 blanks.
    int title = t.find_row("Bulletin Board Syst Doors");
    ASSERT_GE(title, 0) << t.screen();
    EXPECT_EQ(t.row(title), std::string(17, ' ') + "The Forty Character Bulletin Board Syst Doors");
    EXPECT_TRUE(t.shows_pc(title, 17, 13));
    EXPECT_EQ(t.row(title + 1), "");
    EXPECT_EQ(t.row(title + 2), "1   First Door" + std::string(25, ' ') + "2   Games");
    EXPECT_EQ(t.row(title + 3), "3   Third Door");
    EXPECT_TRUE(t.shows_pc(title + 2, 0, 12));
    EXPECT_TRUE(t.shows_pc(title + 2, 39, 10));
    EXPECT_TRUE(t.shows_pc(title + 3, 0, 12));
    EXPECT_EQ(t.row(title + 4), "");
    int prompt = t.find_row(kMainPrompt);
    EXPECT_EQ(prompt, title + 5);
    // The real clock: a clock minute may turn while the menu comes up.
    EXPECT_TRUE(t.row(prompt) == std::string("Time left - 45.  ") + kMainPrompt ||
                t.row(prompt) == std::string("Time left - 44.  ") + kMainPrompt)
        << t.row(prompt);
    t.send("3\r");
    ASSERT_TRUE(t.wait_exit()) << t.screen();
    EXPECT_EQ(t.exit_code, 0);
    EXPECT_EQ(tu_read(home / "DORTORUN.BAT"),
              "@ECHO OFF\r\nlockout DOOR.SYS menus\\third\r\nIf ERRORLEVEL 1 GOTO SKIPIT\r\n"
              "cd doors\r\nrun third\r\n:SKIPIT");
    // The first pass ends with the choice, whether or not a dropfix run charges after it.
    EXPECT_EQ(tu_read(home / "SECTIME.TMP"), "1700000000\r\n1\r\nvelmoran.men\r\nvelm\r\n");
    EXPECT_NE(t.raw.find("Loading . . ."), std::string::npos);

    PtyTerm again;
    ASSERT_TRUE(again.start({tu_bin("velmoran"), "door.sys"}, home.path));
    ASSERT_TRUE(again.wait_for(kMainPrompt)) << again.screen(); // no opening screen again
    EXPECT_EQ(again.raw.find("Press (Enter) to continue"), std::string::npos);
    again.send("x\r");
    ASSERT_TRUE(again.wait_exit()) << again.screen();
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_EQ(tu_read(home / "DORTORUN.BAT"), "@echo off\r\necho Returning To BBS");
    EXPECT_NE(again.raw.find("Returning to BBS . . ."), std::string::npos);
}

} // namespace
