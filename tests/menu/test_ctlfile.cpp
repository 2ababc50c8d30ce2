// The control file reader, the title line and the logoff message of the two ways out.
#include "menu/menu_fixture.h"

namespace {

struct CtlCase {
    const char *name;
    std::string file;
    const char *values[7]; // bbsname, clrmenyn, showmain, dspdir, menfiledir, batfiledir, hvhomedir
};

const std::string k40 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn";

const CtlCase kCtlCases[] = {
    {"seven_values", "My BBS\r\nn\r\ny\r\ndisp\\\r\nmenus\\\r\nbats\\\r\nC:\\DOORS\\\r\n",
     {"My BBS", "n", "y", "disp\\", "menus\\", "bats\\", "C:\\DOORS\\"}},
    {"empty_lines_take_defaults", "\r\n\r\n\r\n\r\n\r\n\r\n\r\n", {"", "y", "n", "", "", "", ""}},
    {"upper_case_Y_is_kept_as_read", "B\r\nY\r\nY\r\n\r\n\r\n\r\n\r\n", {"B", "Y", "Y", "", "", "", ""}},
    {"blank_lines_are_values", "  \r\n \r\n \r\n\r\n\r\n\r\n\r\n", {"  ", " ", " ", "", "", "", ""}},
    {"lf_only_and_no_final_line_end", "B\nn\nn\n\n\n\nhome/", {"B", "n", "n", "", "", "", "home/"}},
    {"lines_after_seven_not_read", "B\r\nn\r\nn\r\n\r\n\r\n\r\n\r\nextra\r\n", {"B", "n", "n", "", "", "", ""}},
    {"forty_characters_read_whole", k40 + "\r\nn\r\nn\r\n" + k40 + "\r\n\r\n\r\n\r\n",
     {k40.c_str(), "n", "n", k40.c_str(), "", "", ""}},
    {"longer_line_still_one_value", k40 + "XYZ\r\nn\r\nn\r\n\r\n\r\n\r\n\r\n", {k40.c_str(), "n", "n", "", "", "", ""}},
    // Only LF ends a control-file line, in its skipped rest too.
    {"longer_line_with_a_cr_in_its_rest", k40 + "XYZ\rmore\r\nn\r\nn\r\n\r\n\r\n\r\n\r\n",
     {k40.c_str(), "n", "n", "", "", "", ""}},
    {"no_final_backslash_glued", "B\r\nn\r\nn\r\n\r\nC:\\MENUS\r\n\r\n\r\n", {"B", "n", "n", "", "C:\\MENUS", "", ""}},
};

struct CtlFileTest : MenuTest, ::testing::WithParamInterface<CtlCase> {};

TEST_P(CtlFileTest, ReadsSevenValues)
{
    const CtlCase &c = GetParam();
    put("velmoran.ctl", c.file);
    getctlinfo();
    const char *got[7] = {bbsname, clrmenyn, showmain, dspdir, menfiledir, batfiledir, hvhomedir};
    for (int i = 0; i < 7; i++)
        EXPECT_STREQ(got[i], c.values[i]) << "line " << i + 1;
}

INSTANTIATE_TEST_SUITE_P(Table, CtlFileTest, ::testing::ValuesIn(kCtlCases),
                         [](const ::testing::TestParamInfo<CtlCase> &p) { return std::string(p.param.name); });

TEST_F(MenuTest, ControlFileMenuDirectoryGluesToMenuName)
{
    put("velmoran.ctl", "B\r\nn\r\nn\r\n\r\nC:\\MENUS\r\n\r\n\r\n");
    getctlinfo();
    set_main_menu();
    EXPECT_STREQ(mendirnam, "C:\\MENUSvelmoran.men");
}

TEST_F(MenuTest, ControlFileStopsTheRun)
{
    struct {
        const char *file; // nullptr: no file at all
        const char *message;
    } cases[] = {
        {nullptr, "No .CTL File Found!"},
        {"B\r\nn\r\nn\r\n\r\n\r\n\r\n", "Error reading control file!"},
        {"", "Error reading control file!"},
    };
    for (const auto &c : cases) {
        if (c.file)
            put("velmoran.ctl", c.file);
        ForkResult r = run_forked([] { getctlinfo(); });
        EXPECT_EQ(r.code, 1) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

TEST_F(MenuTest, ControlFileFoundInAnyCase)
{
    put("VELMORAN.CTL", "Upper\r\nn\r\nn\r\n\r\n\r\n\r\n\r\n");
    getctlinfo();
    EXPECT_STREQ(bbsname, "Upper");
}

TEST_F(MenuTest, TitleIsCentred)
{
    struct {
        std::string bbs;
        int blanks;
    } cases[] = {{"Sixchr", 34}, {"", 37}, {k40, 17}};
    for (const auto &c : cases) {
        snprintf(bbsname, sizeof bbsname, "%s", c.bbs.c_str());
        make_title();
        EXPECT_EQ(std::string(temporname), c.bbs + " Doors");
        EXPECT_EQ(std::string(bbsnamedor), std::string(c.blanks, ' ') + c.bbs + " Doors");
    }
}

TEST_F(MenuTest, LogoffMessageFollowsTheWayOut)
{
    ASSERT_NE(ck_logoff_msgs, nullptr);
    menu_kit_settings();
    EXPECT_STREQ(ck_logoff_msgs[0], "Loading . . .\n\r");
    EXPECT_EQ(ck_FORCEOFFHOOK, 1);
    EXPECT_EQ(ck_silent, 1);
    back_to_BBS();
    EXPECT_STREQ(ck_logoff_msgs[0], "Returning to BBS . . .\n\r");
    EXPECT_STREQ(exit_msg, "Returning to BBS . . .\n\r");
}

TEST_F(MenuTest, LeavingResetsARipScreen)
{
    RIP = 1;
    RIP_on_screen = 1;
    back_to_BBS();
    EXPECT_EQ(RIP_on_screen, 0);
    EXPECT_EQ(RIC_on_screen, 0);
    EXPECT_NE(g_caller.find("!|*"), std::string::npos) << g_caller;

    g_caller.clear();
    RIP = 0;
    RIC_on_screen = 1;
    back_to_BBS();
    EXPECT_EQ(g_caller.find("!|*"), std::string::npos);
}

} // namespace
