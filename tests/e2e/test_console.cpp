// The sysop's console as the sysop sees it: velmoran on an 80x25 pty (a local login, so the
// pty is the sysop's terminal), the status rows read back through a terminal emulator, and
// the sysop's keys typed at it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>

#include "support/faketime.h"
#include "support/ptyterm.h"
#include "support/testutil.h"

namespace {

const char kPrompt[] = "Select Door, e<X>it, or <ENTER> to Relist ->";
const char kAltH[] = "\x1bh";
const char kF5[] = "\x1b[15~";
const char kF8[] = "\x1b[19~";
const char kF9[] = "\x1b[20~";
const char kF10[] = "\x1b[21~";

// An 80-column row of blanks with texts put in at 1-based columns, trailing blanks cut as
// PtyTerm::row gives them.
std::string row_of(const std::map<int, std::string> &parts)
{
    std::string r(80, ' ');
    for (const auto &p : parts)
        r.replace(static_cast<size_t>(p.first - 1), p.second.size(), p.second);
    while (!r.empty() && r.back() == ' ')
        r.pop_back();
    return r;
}

struct Console : ::testing::Test {
    TempDir home{"hvcons"};
    PtyTerm t;
    std::map<std::string, std::string> env;

    void SetUp() override
    {
        // The example home's local login and menus; a later pass of the call, so no opening
        // screen and no RIP question.
        const char *files[] = {"door.sys", "velmoran.ctl", "velmoran.men", "games.men"};
        for (const char *f : files)
            tu_write(home / f, tu_read(tu_src("examples/home/") + f));
        tu_write(home / "SECTIME.TMP", "1700000000\r\n1\r\nvelmoran.men\r\nvelm\r\n");
        if (!tu_faketime_lib().empty())
            tu_add_faketime(env, "@2024-01-15 13:50:05");
    }

    void start()
    {
        ASSERT_TRUE(t.start({tu_bin("velmoran"), "door.sys"}, home.path, env));
        ASSERT_TRUE(t.wait_for(kPrompt)) << t.screen();
        t.pump(100);
    }

    // Waits until row r reads want (the screen is repainted as the program gets to it).
    bool wait_row(int r, const std::string &want, int timeout_ms = 5000)
    {
        for (int waited = 0; waited < timeout_ms; waited += 20) {
            if (t.row(r) == want)
                return true;
            t.pump(20);
        }
        return t.row(r) == want;
    }

    void leave()
    {
        t.send("x\r");
        ASSERT_TRUE(t.wait_exit()) << t.screen();
        EXPECT_EQ(t.exit_code, 1);
        // The status rows go with velmoran: the next program on the terminal finds them empty.
        EXPECT_EQ(t.row(23), "") << t.screen();
        EXPECT_EQ(t.row(24), "") << t.screen();
    }
};

TEST_F(Console, StatusRowsOnTheSysopsScreen)
{
    start();
    std::string row24 = t.row(23);
    ASSERT_EQ(row24.substr(0, 40), "1 (Local) Demo Caller - Springfield, IL ") << t.screen();
    if (!tu_faketime_lib().empty()) {
        EXPECT_EQ(row24, row_of({{1, "1 (Local) Demo Caller - Springfield, IL"},
                                 {69, "13:50 13:50"}}));
    }
    EXPECT_EQ(t.row(24), row_of({{1, "01/15/24  Sec=10"}, {46, "ALT-H=Help"},
                                 {67, "Halvoria v2.7"}}))
        << t.screen();
    // The node in light cyan, the rest black on light grey.
    EXPECT_EQ(t.fg(23, 0), 14);
    EXPECT_EQ(t.bg(23, 2), 7);
    EXPECT_EQ(t.fg(23, 2), 0);
    EXPECT_EQ(t.bg(24, 79), 7);
    leave();
}

TEST_F(Console, AltHThreeTimesComesBackToTheNormalLines)
{
    start();
    const std::string row24 = t.row(23), row25 = t.row(24);
    t.send(kAltH);
    ASSERT_TRUE(wait_row(23, "1  Alt ->  N=Next X=DOS H=Com port status")) << t.screen();
    EXPECT_EQ(t.row(24), "   F3=Print F4=Page F5=Shell F7=CallAlarm F8=Exit Door F9=Screen F10=Chat");
    t.send(kAltH);
    ASSERT_TRUE(t.wait_for("DTE Baud:")) << t.screen();
    EXPECT_EQ(t.row(24).substr(0, 32), row_of({{3, " Carrier : Local"}, {20, " Uart   : N/A"}}));
    t.send(kAltH);
    ASSERT_TRUE(wait_row(23, row24)) << t.screen();
    EXPECT_EQ(t.row(24), row25);
    // The keys were the sysop's: the prompt still waits for the caller's answer, empty.
    leave();
}

TEST_F(Console, F9TwiceShowsScreenDisplayOnAndAFreshStatusLine)
{
    start();
    const std::string row25 = t.row(24);
    t.send(kF9);
    ASSERT_TRUE(wait_row(23, "")) << t.screen();
    for (int r = 0; r < 25; r++)
        EXPECT_EQ(t.row(r), "") << r << "\n" << t.screen();
    t.send(kF9);
    ASSERT_TRUE(t.wait_for("<Screen Display On>")) << t.screen();
    EXPECT_EQ(t.row(0), "<Screen Display On>");
    ASSERT_TRUE(wait_row(24, row25)) << t.screen();
    EXPECT_EQ(t.row(23).substr(0, 21), "1 (Local) Demo Caller");
    leave();
}

TEST_F(Console, F8EndsTheCallWithTheSysopsMessage)
{
    start();
    t.send(kF8);
    ASSERT_TRUE(t.wait_exit()) << t.screen();
    EXPECT_EQ(t.exit_code, 1);
    // Painted on the sysop's terminal before the renderer gave the terminal back.
    EXPECT_NE(t.raw.find("Sysop has requested your return to the board..."), std::string::npos)
        << t.screen();
}

TEST_F(Console, F8DuringAPausedListingEndsTheCall)
{
    std::string menu;
    for (int i = 1; i <= 40; i++)
        menu += "Door " + std::to_string(i) + ",d.bat,10,N\r\n";
    tu_write(home / "velmoran.men", menu);
    ASSERT_TRUE(t.start({tu_bin("velmoran"), "door.sys"}, home.path, env));
    ASSERT_TRUE(t.wait_for("Press (Enter) to continue")) << t.screen();
    t.send(kF8);
    ASSERT_TRUE(t.wait_exit()) << t.screen();
    EXPECT_EQ(t.exit_code, 1);
    EXPECT_NE(t.raw.find("Sysop has requested your return to the board..."), std::string::npos);
}

TEST_F(Console, F10ChatsUntilEsc)
{
    start();
    t.send(kF10);
    ASSERT_TRUE(t.wait_for("Press (ESC) to end chat mode. Sysop chat active.")) << t.screen();
    EXPECT_EQ(t.row(0), "Press (ESC) to end chat mode. Sysop chat active.");
    t.send("hello sysop\r");
    ASSERT_TRUE(t.wait_for("hello sysop")) << t.screen();
    t.send("\x1b");
    ASSERT_TRUE(t.wait_for("Sysop chat ended.")) << t.screen();
    EXPECT_EQ(t.screen().find("hello sysop"), std::string::npos); // the screen was cleared
    // and the caller is given the menu's prompt again, to go on from
    ASSERT_TRUE(t.wait_for(kPrompt)) << t.screen();
    EXPECT_GT(t.find_row(kPrompt), t.find_row("Sysop chat ended.")) << t.screen();
    EXPECT_EQ(t.row(23).substr(0, 21), "1 (Local) Demo Caller");
    leave();
}

TEST_F(Console, F5RunsTheShellAndComesBack)
{
    std::string marker = home / "shell-ran";
    std::string script = home / "fakeshell.sh";
    tu_write(script, "#!/bin/sh\necho IN THE SHELL\ntouch '" + marker + "'\n");
    chmod(script.c_str(), 0755);
    env["COMSPEC"] = script;
    start();
    t.send(kF5);
    ASSERT_TRUE(t.wait_for("Sysop has returned. Thanks for waiting.")) << t.screen();
    // The caller's prompt again below it.
    auto prompt_again = [&] {
        std::string sc = t.screen();
        size_t back = sc.find("Sysop has returned.");
        return back != std::string::npos && sc.rfind(kPrompt) != std::string::npos &&
               sc.rfind(kPrompt) > back;
    };
    for (int64_t until = tu_now_ms() + 3000; !prompt_again() && tu_now_ms() < until;)
        t.pump(20);
    EXPECT_GT(t.screen().rfind(kPrompt), t.screen().find("Sysop has returned.")) << t.screen();
    EXPECT_TRUE(tu_exists(marker));
    EXPECT_NE(t.raw.find("IN THE SHELL"), std::string::npos);
    EXPECT_NE(t.screen().find("Sysop has exited to DOS, please standby ..."), std::string::npos);
    // The whole screen was painted again, status rows included, and keys still work.
    EXPECT_EQ(t.row(23).substr(0, 21), "1 (Local) Demo Caller") << t.screen();
    EXPECT_EQ(t.row(24).substr(45, 10), "ALT-H=Help");
    t.send(kAltH);
    ASSERT_TRUE(t.wait_for("N=Next X=DOS")) << t.screen();
    leave();
}

TEST_F(Console, AfterTheShellTheSysopsScreenKeepsWhatCameLaterAndLosesTheStatusRows)
{
    std::string script = home / "fakeshell.sh";
    tu_write(script, "#!/bin/sh\necho IN THE SHELL\n");
    chmod(script.c_str(), 0755);
    env["COMSPEC"] = script;
    mkdir((home / "doors").c_str(), 0755);
    tu_write(home / "doors/hello.bat", "sh doors/hello.sh\r\n");
    struct WayOut {
        const char *keys, *shown, *gone; // what ends velmoran, what its end leaves, what not
        int exit_code;
    };
    const WayOut ways[] = {
        {"x\r", "Returning to BBS . . .", kPrompt, 1},                       // leaving
        {"6\r", "Running Say Hello", "Sysop has exited to DOS", 0},         // a door chosen
    };
    for (const WayOut &w : ways) {
        SCOPED_TRACE(w.keys);
        PtyTerm c;
        ASSERT_TRUE(c.start({tu_bin("velmoran"), "door.sys"}, home.path, env));
        ASSERT_TRUE(c.wait_for(kPrompt)) << c.screen();
        c.send(kF5);
        ASSERT_TRUE(c.wait_for("Sysop has returned. Thanks for waiting.")) << c.screen();
        ASSERT_TRUE(c.wait_for("ALT-H=Help")) << c.screen();
        c.send(w.keys);
        ASSERT_TRUE(c.wait_exit()) << c.screen();
        EXPECT_EQ(c.exit_code, w.exit_code);
        // The screen as velmoran left it, not the one from before the shell.
        EXPECT_NE(c.screen().find(w.shown), std::string::npos) << c.screen();
        EXPECT_EQ(c.screen().find(w.gone), std::string::npos) << c.screen();
        EXPECT_EQ(c.row(23), "") << c.screen();
        EXPECT_EQ(c.row(24), "") << c.screen();
    }
}

TEST_F(Console, CtrlCInTheShellEndsTheShellNotTheCall)
{
    std::string marker = home / "shell-finished";
    std::string script = home / "slowshell.sh";
    tu_write(script, "#!/bin/sh\necho SLOW SHELL\nsleep 10\ntouch '" + marker + "'\n");
    chmod(script.c_str(), 0755);
    env["COMSPEC"] = script;
    start();
    t.send(kF5);
    ASSERT_TRUE(t.wait_for("SLOW SHELL")) << t.screen();
    t.send("\x03");
    ASSERT_TRUE(t.wait_for("Sysop has returned. Thanks for waiting.", 3000)) << t.screen();
    EXPECT_FALSE(tu_exists(marker));
    EXPECT_FALSE(t.wait_exit(300)) << "the door went on after the shell";
    leave();
}

TEST_F(Console, AltXOnPcboardBlinksAndIsWrittenBackAtClosing)
{
    tu_write(home / "PCBOARD.SYS", tu_read(tu_src("tests/kit/fixtures/pcboard_local/PCBOARD.SYS")));
    ASSERT_TRUE(t.start({tu_bin("velmoran"), "PCBOARD.SYS"}, home.path, env));
    ASSERT_TRUE(t.wait_for(kPrompt)) << t.screen();
    ASSERT_TRUE(t.wait_for("ALT-H=Help")) << t.screen();
    t.send("\x1bx");
    auto flag = [&] { return t.row(23).size() > 73 ? t.row(23)[73] : '?'; };
    for (int waited = 0; waited < 3000 && flag() != 'X'; waited += 20)
        t.pump(20);
    EXPECT_EQ(flag(), 'X') << t.row(23);
    EXPECT_TRUE(t.blink(23, 73));
    t.send("\x1b[13~"); // F3: the printer switch, shown as (P)
    ASSERT_TRUE(t.wait_for("(P)")) << t.screen();
    leave();
    std::string image = tu_read(home / "PCBOARD.SYS");
    ASSERT_GT(image.size(), 8u);
    EXPECT_EQ(image.substr(2, 2), "-1");
    EXPECT_EQ(image[8], 'X');
}

TEST_F(Console, CtrlBreakEndsTheCallInOrder)
{
    start();
    t.send("\x03");
    ASSERT_TRUE(t.wait_exit()) << t.screen();
    EXPECT_EQ(t.exit_code, 1);
    EXPECT_NE(t.raw.find("Returning to BBS"), std::string::npos) << t.screen();
}

TEST_F(Console, IdleSysopIsDisconnectedAfterTheKeyboardTimeout)
{
    if (tu_faketime_lib().empty())
        GTEST_SKIP() << "libfaketime not installed";
    // Sixty times faster ticks: five kit minutes (about 5 min 8 s) pass in about 5 s.
    tu_add_faketime_fast(env, "+0 x60");
    start();
    ASSERT_TRUE(t.wait_exit(20000)) << t.screen();
    EXPECT_EQ(t.exit_code, 1);
    size_t msg = t.raw.find("Automatic disconnect, Keyboard Timeout!");
    ASSERT_NE(msg, std::string::npos) << t.screen();
    // velmoran is silent: the warnings ring no local bell; the only bell is the message's own.
    size_t prompt = t.raw.find(kPrompt);
    ASSERT_NE(prompt, std::string::npos);
    EXPECT_EQ(t.raw.find('\a', prompt), t.raw.rfind('\a', msg)) << "bells before the message";
}

// What a new sysop meets on a terminal that was in use: the old text is gone from every row at
// the first paint (row 1 included), cells never written reach the terminal as plain blanks, and
// after F8 the shell's next output starts a line of its own.
TEST_F(Console, FirstPaintClearsTheTerminalAndTheShellStartsAfterTheGoodbye)
{
    std::string script = "printf 'OLD TEXT ON ROW ONE\\n'; " + tu_bin("velmoran") + " door.sys; echo AFTER";
    ASSERT_TRUE(t.start({"/bin/sh", "-c", script}, home.path, env));
    ASSERT_TRUE(t.wait_for(kPrompt)) << t.screen();
    t.pump(100);
    EXPECT_EQ(t.screen().find("OLD TEXT"), std::string::npos) << t.screen();
    size_t painted = t.raw.find("OLD TEXT ON ROW ONE") + 19;
    EXPECT_EQ(t.raw.find("\xe2\x80\x87", painted), std::string::npos) << "NUL cells as U+2007";
    t.send(kF8);
    ASSERT_TRUE(t.wait_exit()) << t.screen();
    int r = t.find_row("AFTER");
    ASSERT_GE(r, 0) << t.screen();
    EXPECT_EQ(t.row(r), "AFTER") << t.screen();
}

// A terminal of 24 rows shows the bottom 24 of the PC's 25: both status rows stay in sight.
TEST_F(Console, ShortTerminalKeepsTheStatusRows)
{
    ASSERT_TRUE(t.start({tu_bin("velmoran"), "door.sys"}, home.path, env, 24, 80));
    ASSERT_TRUE(t.wait_for(kPrompt)) << t.screen();
    for (int waited = 0; waited < 3000 && t.row(23).find("ALT-H=Help") == std::string::npos; waited += 20)
        t.pump(20);
    EXPECT_NE(t.row(23).find("ALT-H=Help"), std::string::npos) << t.screen();
    EXPECT_NE(t.row(22).find("(Local)"), std::string::npos) << t.screen();
    t.send("x\r");
    ASSERT_TRUE(t.wait_exit()) << t.screen();
}

} // namespace
