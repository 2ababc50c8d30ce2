// Menu lines and the two-column door listing.
#include "menu/menu_fixture.h"

namespace {

// A cell as the listing builds it: number padded to 4, description, blanks to 37, 2 more.
std::string cell(const std::string &num, const std::string &desc)
{
    std::string s = num;
    s.resize(4, ' ');
    s += desc;
    if (s.size() < 37)
        s.resize(37, ' ');
    return s + "  ";
}

std::string trim(std::string s)
{
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

struct ListingTest : MenuTest {
    void SetUp() override
    {
        MenuTest::SetUp();
        snprintf(bbsname, sizeof bbsname, "Test");
        make_title();
    }
    // Makes menu file name current with the given content.
    void menu(const char *name, const std::string &content)
    {
        put(name, content);
        snprintf(menfile, sizeof menfile, "%s", name);
        set_menu_path();
    }
};

TEST(MenuLine, SplitsFields)
{
    struct {
        const char *line;
        int fields;
        const char *desc, *file, *level, *lock, *disp;
    } cases[] = {
        {"Games,GAMES.MEN,10,N,game", 5, "Games", "GAMES.MEN", "10", "N", "game"},
        {"Door,door.bat,20,Y", 4, "Door", "door.bat", "20", "Y", ""},
        {"Door,door.bat,20,Y,", 4, "Door", "door.bat", "20", "Y", ""},
        {"Door,door.bat,5", 3, "Door", "door.bat", "5", "", ""},
        {"Door,,5,N", 4, "Door", "", "5", "N", ""},
        {"nothing", 1, "nothing", "", "", "", ""},
    };
    for (const auto &c : cases) {
        char buf[kMenuLineLen];
        snprintf(buf, sizeof buf, "%s", c.line);
        MenuEntry e;
        EXPECT_EQ(menu_split(buf, &e), c.fields) << c.line;
        EXPECT_STREQ(e.desc, c.desc) << c.line;
        EXPECT_STREQ(e.file, c.file) << c.line;
        EXPECT_STREQ(e.level, c.level) << c.line;
        EXPECT_STREQ(e.lock, c.lock) << c.line;
        EXPECT_STREQ(e.disp, c.disp) << c.line;
    }
}

TEST(MenuLine, LevelsReadAsNumbers)
{
    struct {
        const char *text;
        int value;
    } cases[] = {{"10", 10}, {"  25", 25}, {"-3", -3}, {"+7", 7}, {"12ab", 12},
                 {"abc", 0}, {"", 0}, {"9999", 9999}, {"99999", 32767}};
    for (const auto &c : cases)
        EXPECT_EQ(menu_level(c.text), c.value) << c.text;
    EXPECT_TRUE(is_submenu("GAMES.MEN"));
    EXPECT_TRUE(is_submenu("games.Men"));
    EXPECT_FALSE(is_submenu("games.bat"));
    EXPECT_FALSE(is_submenu("men"));
    EXPECT_FALSE(is_submenu("a.men.bak"));
}

TEST_F(ListingTest, TwoColumnsHiddenEntriesKeepNumbers)
{
    menu("velmoran.men",
         "Alpha,a.bat,10,N\r\n"
         "Secret,s.bat,20,N\r\n"
         "Games,GAMES.MEN,10,N,game\r\n"
         "Exact Level,e.bat,10,N\r\n"
         "Offline,o.bat,9999,N\r\n");
    EXPECT_EQ(listdoors(0), 5);
    EXPECT_EQ(row(0), std::string(35, ' ') + "Test Doors");
    EXPECT_EQ(row(1), "");
    EXPECT_EQ(row(2), cell("1", "Alpha") + trim(cell("3", "Games")));
    EXPECT_EQ(row(3), trim(cell("4", "Exact Level")));
    EXPECT_EQ(row(4), "");
    // The caller sees the same listing, with the colours as ANSI sequences.
    std::string want = "\x1b[1;35m" + std::string(35, ' ') + "Test Doors\r\n\r\n\x1b[1;31m"
                       "\x1b[1;31m" + cell("1", "Alpha") + "\x1b[1;32m" + cell("3", "Games") +
                       "\r\n\x1b[1;31m" + cell("4", "Exact Level") + "\r\n\r\n";
    EXPECT_EQ(g_caller, want);
}

TEST_F(ListingTest, LoneCrEndsAMenuLineAsLfDoes)
{
    const char *files[] = {
        "Alpha,a.bat,10,N\rBravo,b.bat,10,N\rGames,GAMES.MEN,10,N,game\r",
        "Alpha,a.bat,10,N\nBravo,b.bat,10,N\r\nGames,GAMES.MEN,10,N,game",
        "Alpha,a.bat,10,N\rBravo,b.bat,10,N\nGames,GAMES.MEN,10,N,game\r\n",
    };
    for (const char *f : files) {
        menu("velmoran.men", f);
        EXPECT_EQ(listdoors(0), 3) << testing::PrintToString(f);
        EXPECT_EQ(row(2), cell("1", "Alpha") + trim(cell("2", "Bravo"))) << testing::PrintToString(f);
        EXPECT_EQ(row(3), trim(cell("3", "Games"))) << testing::PrintToString(f);
    }
}

TEST_F(ListingTest, CellColours)
{
    ListingTest::menu("games.men", "Door,d.bat,10,N\r\nSub,SUB.MEN,10,N\r\nSub2,sub.men,10,N\r\n");
    snprintf(showmain, sizeof showmain, "y");
    listdoors(0);
    EXPECT_EQ(screen_cells[0][37].attr, 13);  // title
    EXPECT_EQ(screen_cells[2][0].attr, 12);   // door
    EXPECT_EQ(screen_cells[2][39].attr, 10);  // submenu, upper-case name
    EXPECT_EQ(screen_cells[3][0].attr, 10);   // submenu, lower-case name
    EXPECT_EQ(row(3), cell("3", "Sub2") + "Q   Quit to Main Menu");
    EXPECT_EQ(screen_cells[3][39].attr, 11);  // the Q entry
}

TEST_F(ListingTest, QuitEntryRules)
{
    struct {
        const char *menfile;
        const char *showmain;
        bool listed;
    } cases[] = {
        {"games.men", "y", true},
        {"velmoran.men", "y", false},
        {"games.men", "Y", false},
        {"games.men", "n", false},
    };
    for (const auto &c : cases) {
        screen_reset();
        g_caller.clear();
        menu(c.menfile, "Door,d.bat,10,N\r\n");
        snprintf(showmain, sizeof showmain, "%s", c.showmain);
        listdoors(0);
        EXPECT_EQ(g_caller.find("Q   Quit to Main Menu") != std::string::npos, c.listed)
            << c.menfile << " showmain=" << c.showmain;
        if (c.listed) { // the Q cell takes the right column beside the one door, unpadded
            EXPECT_EQ(row(2), cell("1", "Door") + "Q   Quit to Main Menu");
        }
    }
}

TEST_F(ListingTest, LongDescriptionWidensItsCell)
{
    std::string desc(40, 'D');
    menu("velmoran.men", desc + ",d.bat,10,N\r\nNext,n.bat,10,N\r\n");
    listdoors(0);
    std::string left = "1   " + desc + "  ";
    EXPECT_EQ(left.size(), 46u);
    EXPECT_EQ(screen_cells[2][46].ch, '2');
    EXPECT_EQ(row(2), left + trim(cell("2", "Next")));
}

TEST_F(ListingTest, EmptyMenuListsHeaderOnly)
{
    menu("velmoran.men", "");
    EXPECT_EQ(listdoors(0), 0);
    EXPECT_EQ(g_caller, "\x1b[1;35m" + std::string(35, ' ') + "Test Doors\r\n\r\n\x1b[1;31m\r\n");
}

TEST_F(ListingTest, DisplayFileModeOnlyCounts)
{
    menu("velmoran.men", "A,a.bat,10,N\r\nB,b.bat,50,N\r\nC,c.bat,10,N\r\n");
    EXPECT_EQ(listdoors(1), 3);
    EXPECT_EQ(g_caller, "\r\n\x1b[1;31m");
    EXPECT_EQ(screen().find("A"), std::string::npos);
}

TEST_F(ListingTest, RipModeListsLocallyOnly)
{
    menu("velmoran.men", "A,a.bat,10,N\r\nB,b.bat,10,N\r\nC,c.bat,10,N\r\n");
    EXPECT_EQ(listdoors(2), 3);
    EXPECT_EQ(row(0), std::string(35, ' ') + "Test Doors");
    EXPECT_EQ(row(2), cell("1", "A") + trim(cell("2", "B")));
    EXPECT_EQ(row(3), trim(cell("3", "C")));
    // The caller gets colour changes only: the RIP screen stands in for the list.
    EXPECT_EQ(g_caller.find("Test Doors"), std::string::npos);
    EXPECT_EQ(g_caller.find("1   A"), std::string::npos);
}

TEST_F(ListingTest, MalformedLinesCountedNotShown)
{
    menu("velmoran.men", "A,a.bat,10,N\r\n\r\njunk\r\n" + std::string(300, 'x') + "\r\nB,b.bat,10,N\r\n");
    EXPECT_EQ(listdoors(0), 5);
    EXPECT_EQ(row(2), cell("1", "A") + trim(cell("5", "B")));
}

TEST_F(ListingTest, MissingSubmenuFallsBackToMain)
{
    menu("velmoran.men", "Main Door,m.bat,10,N\r\n");
    snprintf(menfile, sizeof menfile, "gone.men");
    snprintf(menubeg, sizeof menubeg, "gone");
    set_menu_path();
    EXPECT_EQ(listdoors(0), 1);
    EXPECT_STREQ(menfile, "velmoran.men");
    EXPECT_STREQ(menubeg, "velm");
    EXPECT_STREQ(mendirnam, "velmoran.men");
    EXPECT_EQ(g_caller.rfind("Cannot open gone.men file!\r\n", 0), 0u) << g_caller;
}

TEST_F(ListingTest, MissingMainMenuEndsTheRun)
{
    set_main_menu();
    ForkResult r = run_forked([] { listdoors(0); });
    EXPECT_EQ(r.code, 1);
}

} // namespace
