// The prompt under each listing, byte for byte as the caller gets it: the time line, the four
// forms of the prompt and the order of their colour changes, and what follows the answer.
#include "menu/menu_fixture.h"
#include "platform/clock.h"
#include "platform/pump.h"

namespace {

struct PromptTest : MenuTickTest {
    void SetUp() override
    {
        MenuTickTest::SetUp();
        ck_time_credit = 3;
        snprintf(bbsname, sizeof bbsname, "T");
        make_title();
        snprintf(clrmenyn, sizeof clrmenyn, "n");
        put("velmoran.men", "Door,d.bat,10,N\r\nSub,sub.men,10,N\r\n");
        put("sub.men", "Inner,i.bat,10,N\r\n");
    }
    void TearDown() override
    {
        kit_reset_all();
        pump_reset();
        clock_reset();
        MenuTest::TearDown();
    }
    void type(const std::string &keys)
    {
        for (unsigned char c : keys)
            keyboard_push_key(c);
    }
};

TEST_F(PromptTest, FormsAndColourOrder)
{
    const std::string yellow = "\x1b[1;33m", red = "\x1b[1;31m";
    struct {
        const char *name;
        bool submenu;
        int rip, ric;
        std::string prompt;
    } cases[] = {
        {"main", false, 0, 0, yellow + "  Select Door, e<X>it, or <ENTER> to Relist ->"},
        {"main_rip_without_buttons", false, 1, 0,
         yellow + "  Select Door, e<X>it, or <ENTER> to Relist ->"},
        {"main_with_buttons", false, 1, 1,
         yellow + "  Select Door,\r\ne<X>it to BBS,  <R>edisplay all, or <ENTER> to Relist ->"},
        {"sub", true, 0, 0,
         yellow + "  Select Door,\r\n<ENTER> to Relist, e<X>it to BBS or <" + red + "Q" + yellow +
             ">uit to Main Menu ->"},
        {"sub_with_buttons", true, 1, 1,
         yellow + "  Select Door, <R>edisplay all,\r\n<ENTER> to Relist, e<X>it to BBS or <" + red +
             "Q" + yellow + ">uit to Main Menu ->"},
    };
    for (const auto &c : cases) {
        set_main_menu();
        if (c.submenu) {
            snprintf(menfile, sizeof menfile, "sub.men");
            menubeg[0] = 0;
            set_menu_path();
        }
        RIP = c.rip;
        RIC_on_screen = c.ric;
        g_caller.clear();
        type("1\r");
        EXPECT_EQ(whichdoor(), 1) << c.name;
        std::string left = std::to_string(ck_mins_left_system() + 3);
        std::string want = "\x1b[1;34mTime left - " + left + "." + c.prompt + "1\r\n";
        size_t at = g_caller.find("\x1b[1;34mTime left - ");
        ASSERT_NE(at, std::string::npos) << c.name << ": " << g_caller;
        EXPECT_EQ(g_caller.substr(at), want) << c.name;
    }
}

// A refused answer: the echo, a new line, then the message in light cyan on its own line,
// before the menu is listed again.
TEST_F(PromptTest, InvalidSelectionThenTheMenuAgain)
{
    set_main_menu();
    type("7\r2\r");
    g_caller.clear();
    EXPECT_EQ(whichdoor(), 2);
    std::string refused = "->7\r\n\r\n\x1b[1;36mInvalid Selection!\r\n\x1b[1;35m";
    EXPECT_NE(g_caller.find(refused), std::string::npos) << g_caller;
    size_t first = g_caller.find("Time left");
    EXPECT_NE(g_caller.find("Time left", first + 1), std::string::npos);
}

} // namespace
