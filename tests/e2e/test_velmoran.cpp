// velmoran as the sysop and a local caller meet it: the real program on an 80x25 pty.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <string>

#include "support/homes.h"
#include "support/ptyterm.h"
#include "support/testutil.h"

namespace {

struct VelmoranTest : ::testing::Test {
    TempDir home{"hvvelm"};
    PtyTerm t;

    void SetUp() override
    {
        tu_write(home / "door.sys", tu_local_door_sys());
        tu_write(home / "velmoran.ctl", "Test BBS\r\nn\r\ny\r\n\r\n\r\nbats\\\r\n\r\n");
        tu_write(home / "velmoran.men",
                 "Alpha Door,alpha.bat,10,N\r\n"
                 "Staff Only,staff.bat,50,N\r\n"
                 "Games,GAMES.MEN,10,N\r\n"
                 "Locked Door,locked.bat,10,Y\r\n");
        tu_write(home / "games.men", "Dice,dice.bat,10,N\r\n");
        mkdir((home / "bats").c_str(), 0755);
        tu_write(home / "bats/alpha.bat", "sh doors/alpha.sh\r\n");
        tu_write(home / "bats/dice.bat", "sh doors/dice.sh\r\n");
        tu_write(home / "bats/locked.bat", "sh doors/locked.sh");
        // A later pass of the call: no opening screen.
        tu_write(home / "SECTIME.TMP", "1700000000\r\n1\r\nvelmoran.men\r\nvelm\r\n");
    }

    void start() { ASSERT_TRUE(t.start({tu_bin("velmoran"), "door.sys"}, home.path)); }

};

const char kMainPrompt[] = "Select Door, e<X>it, or <ENTER> to Relist ->";

TEST_F(VelmoranTest, MenuInTwoColumnsWithTitleAndColours)
{
    start();
    ASSERT_TRUE(t.wait_for(kMainPrompt)) << t.screen();
    int title = t.find_row("Test BBS Doors");
    ASSERT_GE(title, 0) << t.screen();
    EXPECT_EQ(t.row(title), std::string(33, ' ') + "Test BBS Doors");
    EXPECT_TRUE(t.shows_pc(title, 33, 13));
    // Entry 2 is above the caller's level: hidden, and the numbers keep their gap.
    std::string cells = std::string("1   Alpha Door") + std::string(25, ' ') + "3   Games";
    EXPECT_EQ(t.row(title + 2).substr(0, cells.size()), cells) << t.screen();
    EXPECT_EQ(t.row(title + 3), "4   Locked Door");
    EXPECT_TRUE(t.shows_pc(title + 2, 0, 12));  // a door
    EXPECT_TRUE(t.shows_pc(title + 2, 39, 10)); // a submenu
    EXPECT_EQ(t.screen().find("Staff Only"), std::string::npos);
    int prompt = t.find_row(kMainPrompt);
    // The real clock: a clock minute may turn while the menu comes up.
    std::string left = t.row(prompt).substr(0, 17);
    EXPECT_TRUE(left == "Time left - 60.  " || left == "Time left - 59.  ") << t.row(prompt);
    EXPECT_TRUE(t.shows_pc(prompt, 0, 9));
    EXPECT_TRUE(t.shows_pc(prompt, 17, 14));
    EXPECT_EQ(t.row(prompt - 1), ""); // an empty line before the prompt
    t.send("x\r");
    ASSERT_TRUE(t.wait_exit());
}

TEST_F(VelmoranTest, ChoosingADoorWritesDortorunAndExits0)
{
    start();
    ASSERT_TRUE(t.wait_for(kMainPrompt)) << t.screen();
    t.send("4\r");
    ASSERT_TRUE(t.wait_exit()) << t.screen();
    EXPECT_EQ(t.exit_code, 0);
    EXPECT_EQ(tu_read(home / "DORTORUN.BAT"),
              "@ECHO OFF\r\nlockout DOOR.SYS locked\r\nIf ERRORLEVEL 1 GOTO SKIPIT\r\n"
              "sh doors/locked.sh\r\n:SKIPIT");
    EXPECT_NE(t.raw.find("Running Locked Door"), std::string::npos);
    EXPECT_NE(t.raw.find("Loading . . ."), std::string::npos);
    EXPECT_EQ(t.raw.find("Returning to BBS"), std::string::npos);
    EXPECT_EQ(tu_read(home / "SECTIME.TMP"), "1700000000\r\n1\r\nvelmoran.men\r\nvelm\r\n");
    EXPECT_EQ(tu_read(home / "SECTIME.OLD"), "1700000000\r\n1\r\nvelmoran.men\r\nvelm\r\n");
}

TEST_F(VelmoranTest, ExitShowsReturningAndNeutralisesDortorun)
{
    tu_write(home / "DORTORUN.BAT", "@ECHO OFF\r\nsh doors/alpha.sh\r\n");
    start();
    ASSERT_TRUE(t.wait_for(kMainPrompt)) << t.screen();
    t.send("x\r");
    ASSERT_TRUE(t.wait_exit()) << t.screen();
    EXPECT_EQ(t.exit_code, 1);
    EXPECT_NE(t.raw.find("Returning to BBS . . ."), std::string::npos);
    EXPECT_EQ(tu_read(home / "DORTORUN.BAT"), "@echo off\r\necho Returning To BBS");
}

TEST_F(VelmoranTest, SubmenuQuitAndTheNextRunStartsWhereTheDoorWasChosen)
{
    start();
    ASSERT_TRUE(t.wait_for(kMainPrompt)) << t.screen();
    t.send("3\r");
    ASSERT_TRUE(t.wait_for(">uit to Main Menu ->")) << t.screen();
    EXPECT_GE(t.find_row("Q   Quit to Main Menu"), 0) << t.screen();
    EXPECT_GE(t.find_row("<ENTER> to Relist, e<X>it to BBS or <Q>uit to Main Menu ->"), 0);
    t.send("q\r");
    ASSERT_TRUE(t.wait_for("1   Alpha Door")) << t.screen();
    t.send("3\r");
    ASSERT_TRUE(t.wait_for("1   Dice")) << t.screen();
    t.send("1\r");
    ASSERT_TRUE(t.wait_exit()) << t.screen();
    EXPECT_EQ(t.exit_code, 0);
    EXPECT_EQ(tu_read(home / "DORTORUN.BAT"), "@ECHO OFF\r\nsh doors/dice.sh\r\n");
    EXPECT_EQ(tu_read(home / "SECTIME.TMP"), "1700000000\r\n1\r\nGAMES.MEN\r\n\r\n");

    PtyTerm again;
    ASSERT_TRUE(again.start({tu_bin("velmoran"), "door.sys"}, home.path));
    ASSERT_TRUE(again.wait_for("1   Dice")) << again.screen();
    ASSERT_TRUE(again.wait_for(">uit to Main Menu ->")) << again.screen();
    again.send("x\r");
    ASSERT_TRUE(again.wait_exit());
    EXPECT_EQ(again.exit_code, 1);
}

TEST_F(VelmoranTest, InvalidChoicesRelist)
{
    start();
    ASSERT_TRUE(t.wait_for(kMainPrompt)) << t.screen();
    t.send("9\r");
    ASSERT_TRUE(t.wait_for("Invalid Selection!")) << t.screen();
    t.send("2\r"); // hidden by the caller's level
    ASSERT_TRUE(t.wait_for("Invalid Option!!!")) << t.screen();
    t.send("x \r");
    ASSERT_TRUE(t.wait_for(kMainPrompt));
    t.send("x\r");
    ASSERT_TRUE(t.wait_exit());
    EXPECT_EQ(t.exit_code, 1);
}

TEST_F(VelmoranTest, PauseAfterThirtySixCells)
{
    std::string menu;
    for (int i = 1; i <= 40; i++)
        menu += "Door " + std::to_string(i) + ",d.bat,10,N\r\n";
    tu_write(home / "velmoran.men", menu);
    start();
    ASSERT_TRUE(t.wait_for("Press (Enter) to continue")) << t.screen();
    t.pump(200);
    EXPECT_GE(t.find_row("36  Door 36"), 0) << t.screen();
    EXPECT_LT(t.find_row("37  Door 37"), 0) << t.screen();
    EXPECT_EQ(t.screen().find("Time left"), std::string::npos);
    t.send("\r");
    ASSERT_TRUE(t.wait_for(kMainPrompt)) << t.screen();
    EXPECT_GE(t.find_row("39  Door 39"), 0) << t.screen();
    t.send("x\r");
    ASSERT_TRUE(t.wait_exit());
}

TEST_F(VelmoranTest, OpeningScreenOnTheFirstPass)
{
    tu_write(home / "SECTIME.TMP", "1700000000\r\n0\r\nvelmoran.men\r\nvelm\r\n");
    start();
    ASSERT_TRUE(t.wait_for("Halvoria v2.7")) << t.screen();
    ASSERT_TRUE(t.wait_for("Press (Enter) to continue")) << t.screen();
    EXPECT_EQ(t.screen().find("Alpha Door"), std::string::npos);
    t.send("\r");
    ASSERT_TRUE(t.wait_for(kMainPrompt)) << t.screen();
    t.send("x\r");
    ASSERT_TRUE(t.wait_exit());
}

TEST_F(VelmoranTest, MissingControlFileStops)
{
    std::remove((home / "velmoran.ctl").c_str());
    start();
    ASSERT_TRUE(t.wait_exit()) << t.screen();
    EXPECT_EQ(t.exit_code, 1);
    EXPECT_NE(t.raw.find("No .CTL File Found!"), std::string::npos) << t.raw;
    EXPECT_NE(t.raw.find("Returning to BBS . . ."), std::string::npos);
}

TEST(VelmoranCommandLine, NoArgumentGivesUsageOnStderr)
{
    TempDir dir("hvvelm");
    RunResult r = tu_run({tu_bin("velmoran")}, dir.path);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("\nIncorrect Syntax!\nVELMORAN DOOR.SYS (or full path and name to door info file)\n", 0), 0u)
        << r.err;
    EXPECT_NE(r.err.find("velmoran[", 60), std::string::npos) << r.err; // and a line of the log
}

// A drop file that cannot be a caller is refused at once: "Error opening door!" as ever, and
// the log names the file and why.
TEST(VelmoranCommandLine, DropFileThatIsNoCallerIsRefusedWithTheReason)
{
    struct Case {
        const char *name, *content; // content nullptr: no such file
        const char *why;
    } cases[] = {
        {"nosuch.txt", "", "the drop file nosuch.txt is no known drop file"},
        {"DOOR.SYS", nullptr, "the drop file DOOR.SYS cannot be opened"},
        {"DOOR.SYS", "garbage\n", "the drop file DOOR.SYS names no caller (line 10, the caller's name, is empty)"},
        {"DOOR.SYS", "garbage\n\n\n\n\n\n\n\n\nJane Caller\n",
         "the drop file DOOR.SYS names no caller's line (line 1 is no COM port such as COM1:)"},
        {"door32.sys", "2\n0\n38400\nX\n1\n\n", "the drop file door32.sys names no caller (line 6"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        TempDir dir("hvvelm");
        tu_write(dir / "velmoran.ctl", "B\r\nn\r\nn\r\n\r\n\r\n\r\n\r\n");
        if (c.content)
            tu_write(dir / c.name, c.content);
        int64_t t0 = tu_now_ms();
        RunResult r = tu_run({tu_bin("velmoran"), c.name}, dir.path, "", {{"HALVORIA_COM1", "stdio"}});
        EXPECT_LT(tu_now_ms() - t0, 2000);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("Error opening door!\n", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(std::string("error: Error opening door!: refused: ") + c.why), std::string::npos)
            << r.err;
    }
}

// The embedded home runs as the BBS would run it: KESTA.BAT through runbat, a door from the
// menu, back to the same menu, and out.
TEST(VelmoranHome, KestaLoopRunsADoorAndComesBack)
{
    TempDir dir("hvhome");
    ASSERT_TRUE(tu_copy_home("examples/home", dir.path + "/"));
    // The files the BBS and the sysop hand over keep their DOS form.
    std::string door = tu_read(dir / "door.sys");
    EXPECT_EQ(door.rfind("COM0:\r\n", 0), 0u);
    size_t lines = 0;
    for (size_t p = 0; (p = door.find("\r\n", p)) != std::string::npos; p += 2)
        lines++;
    EXPECT_EQ(lines, 52u);
    EXPECT_EQ(door.find("\n\n"), std::string::npos);

    const char *path = getenv("PATH");
    std::map<std::string, std::string> env = {
        {"PATH", std::string(HALVORIA_BUILD_DIR) + ":" + (path ? path : "/usr/bin:/bin")}};
    PtyTerm t;
    ASSERT_TRUE(t.start({tu_bin("runbat"), "KESTA.BAT"}, dir.path, env));
    ASSERT_TRUE(t.wait_for("Halvoria v2.7")) << t.screen();
    ASSERT_TRUE(t.wait_for("Press (Enter) to continue")) << t.screen();
    t.send("\r");
    // The opening bulletin follows the opening screen on the first pass of a call.
    ASSERT_TRUE(t.wait_for("Opening Bulletin")) << t.screen();
    ASSERT_TRUE(t.wait_for("Press (Enter) to continue")) << t.screen();
    t.send("\r");
    ASSERT_TRUE(t.wait_for(kMainPrompt)) << t.screen();
    EXPECT_NE(t.screen().find("Halvoria Demo BBS Doors"), std::string::npos);
    t.send("6\r");
    ASSERT_TRUE(t.wait_for("Hello from a Halvoria door!", 10000)) << t.screen();
    t.send("\r");
    ASSERT_TRUE(t.wait_for(kMainPrompt, 10000)) << t.screen();
    // No opening screen again; the status line's program name on row 25 is not it.
    for (int r = 0; r < 23; r++)
        EXPECT_EQ(t.row(r).find("Halvoria v2.7"), std::string::npos) << "row " << r;
    t.send("x\r");
    ASSERT_TRUE(t.wait_exit(10000)) << t.screen();
    EXPECT_EQ(tu_read(dir / "DORTORUN.BAT"), "@echo off\r\necho Returning To BBS");
    std::string sectime = tu_read(dir / "SECTIME.TMP");
    EXPECT_NE(sectime.find("\r\n1\r\nvelmoran.men\r\nvelm\r\n"), std::string::npos) << sectime;
}

} // namespace

// A main-menu screen far longer than the local screen's buffers (a local caller gets no More
// prompts): the sysop's screen ends on the file's last lines, in their colours, exactly as the
// bytes one at a time would have left it.
TEST(VelmoranLongScreen, EndsOnItsLastLinesOnTheSysopsScreen)
{
    TempDir home{"hvlong"};
    tu_write(home / "door.sys", tu_local_door_sys());
    tu_write(home / "velmoran.ctl", "Test BBS\r\nn\r\ny\r\n\r\n\r\nbats\\\r\n\r\n");
    tu_write(home / "velmoran.men", "Alpha Door,alpha.bat,10,N\r\n");
    tu_write(home / "SECTIME.TMP", "1700000000\r\n1\r\nvelmoran.men\r\nvelm\r\n");
    std::string screen;
    for (int i = 0; i < 4000; i++)
        screen += "\x1b[1;3" + std::to_string(1 + i % 6) + "m\xdb\xb2 line " + std::to_string(i) +
                  " \x1b[0;36mof the long screen\x1b[0m\r\n";
    screen += "\x1b[1;33mTHE LAST LINE\x1b[0m\r\n";
    tu_write(home / "velmall.clr", screen);
    PtyTerm t;
    ASSERT_TRUE(t.start({tu_bin("velmoran"), "door.sys"}, home.path));
    ASSERT_TRUE(t.wait_for(kMainPrompt, 20000)) << t.screen();
    int last = t.find_row("THE LAST LINE");
    ASSERT_GT(last, 0) << t.screen();
    EXPECT_TRUE(t.shows_pc(last, 0, 14));
    for (int k = 1; k <= 20; k++) {
        int i = 4000 - k;
        EXPECT_EQ(t.row(last - k), "\u2588\u2593 line " + std::to_string(i) + " of the long screen");
        // ESC[1;31m to ESC[1;36m: bright red, green, yellow, blue, magenta, cyan.
        static const int pc[6] = {12, 10, 14, 9, 13, 11};
        EXPECT_TRUE(t.shows_pc(last - k, 0, pc[i % 6])) << i;
        EXPECT_TRUE(t.shows_pc(last - k, 10 + (int)std::to_string(i).size(), 3)) << i;
    }
    // The long screen was applied on the program's own thread: velmoran has no other, so
    // Ctrl-Break and a hang-up always end the wait they come in.
    int others = 0;
    DIR *tasks = opendir(("/proc/" + std::to_string(t.pid) + "/task").c_str());
    ASSERT_NE(tasks, nullptr);
    while (struct dirent *e = readdir(tasks))
        if (e->d_name[0] != '.' && std::to_string(t.pid) != e->d_name)
            others++;
    closedir(tasks);
    EXPECT_EQ(others, 0);
    t.send("x\r");
    ASSERT_TRUE(t.wait_exit());
}
