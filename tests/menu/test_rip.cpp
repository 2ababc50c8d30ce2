// RIP graphics: which display file a caller gets (level-specific and "all" names, graphics and
// RIP callers, names in any letter case), RIP screens and RIP control files sent raw in small
// chunks, and the RIP test against a terminal on the simulated line that answers, stays silent,
// answers too late or too long, and a caller who declines.
#include <string>
#include <vector>

#include "kit/terminal/line.h"
#include "menu/menu_fixture.h"
#include "support/kitfixture.h"
#include "platform/clock.h"
#include "platform/pump.h"

namespace
{

struct ShowCase {
    const char *name;
    std::vector<const char *> files; // each holds its own name as its text
    const char *level;
    int graphics, rip, check_security;
    const char *base;
    int result;
    const char *to_caller;           // the file whose text the caller gets ("" none)
    int rip_screen;                  // a RIP screen went out
};

struct ShowFile : MenuTickTest {
    void SetUp() override
    {
        MenuTickTest::SetUp();
        menu_door_open = 1; // the sysop's messages go to the local screen
    }
};

TEST_F(ShowFile, ChoosesTheFileForLevelGraphicsAndRip)
{
    const ShowCase cases[] = {
        {"own level first", {"velm10.CLR", "velmall.clr"}, "10", 1, 0, 1, "velm", 1, "velm10.CLR", 0},
        {"all for another level", {"velm10.CLR", "velmall.clr"}, "20", 1, 0, 1, "velm", 1,
         "velmall.clr", 0},
        {"level per kind", {"velm10.BBS", "velmall.clr"}, "10", 1, 0, 1, "velm", 1, "velmall.clr", 0},
        {"plain caller gets .BBS", {"velmall.bbs", "velmall.clr"}, "10", 0, 0, 1, "velm", 1,
         "velmall.bbs", 0},
        {"plain caller never .CLR", {"velmall.clr"}, "10", 0, 0, 1, "velm", 0, "", 0},
        {"plain RIP caller gets .RIP alone", {"velmall.clr", "velmall.rip"}, "10", 0, 1, 1, "velm",
         2, "velmall.rip", 1},
        {"RIP caller: RIP screen beside the text", {"velmall.clr", "velmall.rip"}, "10", 1, 1, 1,
         "velm", 1, "velmall.rip", 1},
        {"no RIP: .RIP ignored", {"velmall.rip"}, "10", 1, 0, 1, "velm", 0, "", 0},
        {"level .RIP first", {"velmall.rip", "velm10.RIP"}, "10", 0, 1, 1, "velm", 2,
         "velm10.RIP", 1},
        {"door screen: plain name", {"hello10.BBS", "helloall.bbs", "hello.bbs"}, "10", 1, 0, 0,
         "hello", 1, "hello.bbs", 0},
        {"door screen: no level names", {"hello10.BBS", "helloall.bbs"}, "10", 1, 0, 0, "hello", 0,
         "", 0},
        {"names in other case on disk", {"VELM10.clr", "VelmAll.CLR"}, "10", 1, 0, 1, "velm", 1,
         "VELM10.clr", 0},
        {"odd case, plain name", {"OPENBULL.BBS"}, "10", 1, 0, 0, "openbull", 1, "OPENBULL.BBS", 0},
        {"nothing there", {}, "10", 1, 1, 0, "hello", 0, "", 0},
    };
    for (const ShowCase &c : cases) {
        TempDir d("hvshow");
        ASSERT_EQ(chdir(d.path.c_str()), 0);
        for (const char *f : c.files)
            tu_write(d / f, std::string("[") + f + "]");
        snprintf(ck_security_level, sizeof ck_security_level, "%s", c.level);
        ck_graphics = (int16_t)c.graphics;
        RIP = c.rip;
        RIP_on_screen = 0;
        RIC_on_screen = 1; // menu buttons up: no control file gets in the way here
        g_caller.clear();
        EXPECT_EQ(show_file(c.base, c.check_security), c.result) << c.name;
        for (const char *f : c.files) {
            bool got = g_caller.find(std::string("[") + f + "]") != std::string::npos;
            EXPECT_EQ(got, std::string(f) == c.to_caller) << c.name << ": " << f;
        }
        EXPECT_EQ(RIP_on_screen, c.rip_screen) << c.name;
        ASSERT_EQ(chdir(home.path.c_str()), 0);
    }
}

TEST_F(ShowFile, SysopSeesTheTextWhileTheCallerGetsTheRipScreen)
{
    put("velmall.clr", "\x1b[1;33mMAIN MENU\x1b[0m\r\n1  Guess");
    put("velmall.rip", "!|*!|c0F!|@0A0AMAIN|#");
    RIP = 1;
    RIC_on_screen = 1;
    EXPECT_EQ(show_file("velm", 1), 1);
    EXPECT_EQ(g_caller, "!|*!|c0F!|@0A0AMAIN|#");
    EXPECT_NE(screen().find("MAIN MENU"), std::string::npos);
    EXPECT_NE(screen().find("1  Guess"), std::string::npos);
    EXPECT_EQ(screen().find("\x1b"), std::string::npos) << "the colours were interpreted";
    EXPECT_EQ(RIP_on_screen, 1);
    EXPECT_EQ(RIC_on_screen, 0);
}

TEST_F(ShowFile, MenuButtonsWhenTheMenuHasNoRipScreen)
{
    put("allmenus.ric", "<buttons>");
    put("velmall.clr", "text");
    RIP = 1;
    RIC_on_screen = 0;
    EXPECT_EQ(show_file("velm", 1), 1);
    EXPECT_EQ(g_caller.find("<buttons>"), 0u);
    EXPECT_NE(g_caller.find("text"), std::string::npos);
    EXPECT_EQ(RIC_on_screen, 1);

    // A menu without a display base name gets them too, and nothing else.
    RIC_on_screen = 0;
    g_caller.clear();
    EXPECT_EQ(show_file("", 1), 0);
    EXPECT_EQ(g_caller, "<buttons>");
    // Already up: not sent again.
    g_caller.clear();
    EXPECT_EQ(show_file("", 1), 0);
    EXPECT_EQ(g_caller, "");
}

TEST_F(ShowFile, ControlFilesAndTheirFallBacks)
{
    put("guess.ric", "<guess>");
    put("alldoors.ric", "<doors>");
    put("allmenus.ric", "<menus>");
    struct Case {
        const char *base;
        int menu, rip, ric_before;
        const char *sent;
        int ric_after, rip_screen_after;
    } cases[] = {
        {"guess", 0, 1, 0, "<guess>", 0, 1},
        {"nodoor", 0, 1, 0, "<doors>", 0, 1},
        {"", 0, 1, 1, "<doors>", 1, 1},
        {"games", 1, 1, 0, "<menus>", 1, 0},
        {"games", 1, 1, 1, "", 1, 1},
        {"guess", 0, 0, 0, "", 0, 1},
    };
    for (const Case &c : cases) {
        RIP = c.rip;
        RIC_on_screen = c.ric_before;
        RIP_on_screen = 1;
        g_caller.clear();
        display_RIC(c.base, c.menu);
        EXPECT_EQ(g_caller, c.sent) << c.base << " menu " << c.menu;
        EXPECT_EQ(RIC_on_screen, c.ric_after) << c.base;
        EXPECT_EQ(RIP_on_screen, c.rip_screen_after) << c.base;
    }
    // Neither the file nor its fall-back: nothing.
    ASSERT_EQ(unlink((home / "alldoors.ric").c_str()), 0);
    RIP = 1;
    g_caller.clear();
    display_RIC("nodoor", 0);
    EXPECT_EQ(g_caller, "");
}

TEST_F(ShowFile, RawFilesGoInFiveByteChunksEachEndedByANul)
{
    put("z.rip", std::string("ab\0cdefgh\0ij", 12));
    put("z.clr", std::string("TEX\0Zshown", 10));
    RIP = 1;
    display_RIP("", "z.rip");
    EXPECT_EQ(g_caller, "abefghij");
    EXPECT_NE(screen().find("RIP Screen displayed to Remote Terminal."), std::string::npos);
    g_caller.clear();
    display_RIP("z.clr", "z.rip");
    EXPECT_EQ(g_caller, "abefghij");
    EXPECT_NE(screen().find("TEXshown"), std::string::npos);
    // Not a RIP caller: nothing at all.
    RIP = 0;
    g_caller.clear();
    display_RIP("", "z.rip");
    EXPECT_EQ(g_caller, "");
}

// ---- the RIP test on the simulated line ---------------------------------------------------

constexpr uint8_t kUp = kMsrCTS | kMsrDSR | kMsrDCD;

UartDevice *g_dev;
std::string g_answer;   // what the terminal sends, once the query has gone out
int g_answer_delay;     // ticks after the query before it starts to arrive
int g_ticks;
int g_drop_at;          // tick at which the call ends (0 never)

// A tick: the terminal's bytes move along the wire, the line's handler takes them, the kit's
// timer runs.
void line_tick()
{
    g_ticks++;
    if (g_ticks == g_answer_delay && !g_answer.empty())
        uart_sim_send(g_dev, g_answer.data(), g_answer.size());
    uart_sim_clock(g_dev, 4);
    serial_poll();
    if (g_drop_at && g_ticks >= g_drop_at)
        ck_DUMP_USER = 1;
    timer_handler();
}

struct RipTest : ShowFile {
    void SetUp() override
    {
        ShowFile::SetUp();
        g_dev = kit_sim_line(kUp, 1);
        g_answer.clear();
        g_answer_delay = 1;
        g_ticks = 0;
        g_drop_at = 0;
        pump_set_tick_handler(line_tick);
        ck_set_kybd_time(1, 1); // a question nobody answers ends the call, not the test run
    }
    void TearDown() override
    {
        kit_reset_all();
        pump_reset();
        clock_reset();
        MenuTest::TearDown();
    }
    static void type(const char *keys)
    {
        for (const char *p = keys; *p; p++)
            keyboard_push_key((unsigned char)*p);
    }
};

TEST_F(RipTest, TerminalsAndCallers)
{
    const std::string quest = "RIP terminal detected.  Use RIP graphics? <Y/n> ";
    struct Case {
        const char *name;
        std::string answer;
        int delay;          // ticks after the query
        const char *keys;   // the caller's answer to the question
        int result, asked, reset;
    } cases[] = {
        {"lower case with version", "ripscrip015400", 1, "\r", 1, 1, 0},
        {"upper case, answered late in the wait", "RIPSCRIP015400", 40, "y\r", 1, 1, 0},
        {"mixed case, caller declines", "RipScrip015400", 1, "n\r", 0, 1, 1},
        {"caller declines in upper case", "RIPSCRIP", 1, "N\r", 0, 1, 1},
        {"other answer taken as yes", "RIPSCRIP", 1, "no\r", 1, 1, 0},
        {"a byte before it", "\x1b" "RIPSCRIP015400", 1, "\r", 0, 0, 0},
        {"something else", "VT102", 1, "\r", 0, 0, 0},
        {"no answer", "", 1, "\r", 0, 0, 0},
        {"answer after the wait", "RIPSCRIP015400", 70, "\r", 0, 0, 0},
    };
    for (const Case &c : cases) {
        RIP = 0;
        RIC_on_screen = 0;
        RIP_on_screen = 0;
        g_caller.clear();
        keyboard_reset();
        ck_flush_RQUEUE();
        g_answer = c.answer;
        g_answer_delay = c.delay;
        g_ticks = 0;
        type(c.keys);
        EXPECT_EQ(check_for_RIP(), c.result) << c.name;
        EXPECT_EQ(g_caller.find("Testing For RIP Graphics, One Moment Please\r\n\x1b[!"), 0u)
            << c.name;
        EXPECT_EQ(g_caller.find(quest) != std::string::npos, c.asked == 1) << c.name;
        EXPECT_EQ(g_caller.find("!|*") != std::string::npos, c.reset == 1) << c.name;
        EXPECT_EQ(RIP, c.result) << c.name;
        EXPECT_EQ(RIC_on_screen, c.result) << c.name;
        EXPECT_LE(g_ticks, 60) << c.name << ": the wait is bounded";
    }
}

TEST_F(RipTest, AnswerLongerThanTheBufferIsCutAndTheRestDropped)
{
    // All of it is waiting at the first look: 25 characters fill the answer; the rest, which
    // would otherwise answer the question with N, is dropped.
    std::string answer = "RIPSCRIP" + std::string(40, '7') + "N\r";
    uart_sim_send(g_dev, answer.data(), answer.size());
    for (int i = 0; i < 20; i++) {
        uart_sim_clock(g_dev, 4);
        serial_poll();
    }
    ASSERT_EQ(ck_r_count(), (int)answer.size());
    type("\r");
    EXPECT_EQ(check_for_RIP(), 1);
    EXPECT_EQ(RIP, 1);
    EXPECT_EQ(ck_r_count(), 0);
}

TEST_F(RipTest, AskripScreenComesBeforeTheQuestion)
{
    put("askrip.bbs", "<what RIP is>");
    g_answer = "RIPSCRIP015400";
    type("\r");
    EXPECT_EQ(check_for_RIP(), 1);
    size_t screen_at = g_caller.find("<what RIP is>");
    ASSERT_NE(screen_at, std::string::npos);
    EXPECT_LT(screen_at, g_caller.find("Use RIP graphics?"));
}

TEST_F(RipTest, CallDroppedDuringTheWaitEndsTheRun)
{
    g_drop_at = 5;
    ForkResult r = run_forked([] {
        check_for_RIP();
        _exit(7); // never reached when the drop is noticed
    });
    EXPECT_EQ(r.code, 1);
}

} // namespace
