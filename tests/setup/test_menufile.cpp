// Menu file lines and rewrites: listing rows, the security rule, and each change through the
// temporary copy with the numbering of the other lines kept.
#include <gtest/gtest.h>

#include "setup_test.h"

namespace {

TEST(MenuLine, ListingRows)
{
    struct {
        const char *line, *row;
    } cases[] = {
        {"Games,games.men,10,N", "10   Games (submenu)"},
        {"Tradewars,tw.bat,20,N", "20   Tradewars"},
        {"Old door,old.bat,9999,N", "9999 Old door (offline)"},
        {"Arcade,ARCADE.MEN,9999,N,arc", "9999 Arcade (offline submenu)"},
        {"Big,big.bat,12345,Y", "12345Big"},
        {"Seven,seven.bat,7", "7    Seven"},
    };
    for (const auto &c : cases) {
        char row[kListRowLen];
        menline_row(c.line, row, sizeof row);
        EXPECT_STREQ(row, c.row) << c.line;
    }
}

TEST(MenuLine, SecurityIsStoredAsItsNumber)
{
    struct {
        const char *typed, *stored;
    } cases[] = {{"007", "7"}, {"-5", "-5"}, {"12ab", "12"}, {"abc", ""}, {"0", ""},
                 {"9999", "9999"}, {" 42", "42"}, {"", ""}, {"40000", "-25536"}};
    for (const auto &c : cases) {
        char sec[kOptSecLen];
        scopy(sec, c.typed, sizeof sec);
        menline_norm_sec(sec, sizeof sec);
        EXPECT_STREQ(sec, c.stored) << c.typed;
    }
}

TEST(MenuLine, EntryLinesAndTheirFields)
{
    char buf[128];
    menline_build(buf, sizeof buf, "Games", "games.men", "10", "N", "game");
    EXPECT_STREQ(buf, "Games,games.men,10,N,game");
    menline_build(buf, sizeof buf, "Door", "d.bat", "5", "Y", "");
    EXPECT_STREQ(buf, "Door,d.bat,5,Y"); // no trailing comma

    char d[kDescLen], f[kBatMenLen], s[kOptSecLen], l[kLockLen], g[kGraphLen];
    menline_split5("A,b.bat,3", d, sizeof d, f, sizeof f, s, sizeof s, l, sizeof l, g, sizeof g);
    EXPECT_STREQ(f, "b.bat");
    EXPECT_STREQ(s, "3");
    EXPECT_STREQ(l, "");
    EXPECT_STREQ(g, "");
    EXPECT_EQ(menline_is_menu_name("GAMES.MEN"), 1);
    EXPECT_EQ(menline_is_menu_name("games.men x"), 1);
    EXPECT_EQ(menline_is_menu_name("games.bat"), 0);
    EXPECT_EQ(menline_is_menu_name("games"), 0);
}

struct RewriteTest : ::testing::Test {
    SetupDir d;
    const std::string five = "one,1.bat,1,N\r\ntwo,2.bat,2,N\r\nthree,3.bat,3,N\r\n"
                             "four,4.bat,4,N\r\nfive,5.bat,5,N\r\n";
    int rw(int op, int which, const char *line, char *removed = nullptr, size_t rl = 0)
    {
        return menu_rewrite("m.men", "temp1234.tmp", op, which, line, removed, rl);
    }
};

TEST_F(RewriteTest, EachChangeKeepsTheOtherLines)
{
    struct {
        int op, which;
        const char *line;
        std::string want;
    } cases[] = {
        {MEN_INSERT, 1, "new,n.bat,9,N",
         "new,n.bat,9,N\r\none,1.bat,1,N\r\ntwo,2.bat,2,N\r\nthree,3.bat,3,N\r\nfour,4.bat,4,N\r\n"
         "five,5.bat,5,N\r\n"},
        {MEN_DELETE, 3, "",
         "one,1.bat,1,N\r\ntwo,2.bat,2,N\r\nfour,4.bat,4,N\r\nfive,5.bat,5,N\r\n"},
        {MEN_REPLACE, 5, "V,v.bat,8,Y",
         "one,1.bat,1,N\r\ntwo,2.bat,2,N\r\nthree,3.bat,3,N\r\nfour,4.bat,4,N\r\nV,v.bat,8,Y\r\n"},
        {MEN_APPEND, 0, "six,6.bat,6,N", five + "six,6.bat,6,N\r\n"},
    };
    for (const auto &c : cases) {
        tu_write(d / "m.men", five);
        EXPECT_EQ(rw(c.op, c.which, c.line), 0);
        EXPECT_EQ(tu_read(d / "m.men"), c.want);
        EXPECT_FALSE(tu_exists(d / "temp1234.tmp"));
    }
}

TEST_F(RewriteTest, LongLinesAndAMissingLastLineEndDoNotShiftTheNumbers)
{
    std::string longline = "long," + std::string(300, 'x') + ".bat,1,N";
    tu_write(d / "M.MEN", longline + "\r\nb,b.bat,2,N\r\nlast,l.bat,3,N");
    char removed[kMenLineMax];
    EXPECT_EQ(rw(MEN_DELETE, 2, "", removed, sizeof removed), 0);
    EXPECT_STREQ(removed, "b,b.bat,2,N");
    EXPECT_EQ(tu_read(d / "M.MEN"), longline + "\r\nlast,l.bat,3,N");
    EXPECT_EQ(rw(MEN_APPEND, 0, "z,z.bat,4,N"), 0);
    EXPECT_EQ(tu_read(d / "M.MEN"), longline + "\r\nlast,l.bat,3,N\r\nz,z.bat,4,N\r\n");
    EXPECT_EQ(rw(MEN_REPLACE, 9, "no,such.bat,1,N"), 1); // no such line: content unchanged
    EXPECT_EQ(tu_read(d / "M.MEN"), longline + "\r\nlast,l.bat,3,N\r\nz,z.bat,4,N\r\n");
}

TEST_F(RewriteTest, LoneCrEndsALineAsVelmoranReadsIt)
{
    tu_write(d / "m.men", "one,1.bat,1,N\rtwo,2.bat,2,N\rthree,3.bat,3,N\r");
    char line[kMenLineMax];
    ASSERT_EQ(menline_get((d / "m.men").c_str(), 2, line, sizeof line), 0);
    EXPECT_STREQ(line, "two,2.bat,2,N");
    EXPECT_EQ(rw(MEN_DELETE, 2, ""), 0);
    EXPECT_EQ(tu_read(d / "m.men"), "one,1.bat,1,N\r\nthree,3.bat,3,N\r\n");
}

// A NUL byte inside a line (a damaged file) neither cuts that line short in the rewrite nor
// glues the next line to it: every other line comes back byte for byte, numbered as velmoran
// numbers them.
TEST_F(RewriteTest, NulByteInsideALineLosesNothing)
{
    const std::string one("one\0tail,1.bat,1,N\r\n", 20);
    tu_write(d / "m.men", one + "two,2.bat,2,N\r\nthree,3.bat,3,N\r\n");
    char line[kMenLineMax];
    ASSERT_EQ(menline_get((d / "m.men").c_str(), 2, line, sizeof line), 0);
    EXPECT_STREQ(line, "two,2.bat,2,N");
    EXPECT_EQ(rw(MEN_DELETE, 2, ""), 0);
    EXPECT_EQ(tu_read(d / "m.men"), one + "three,3.bat,3,N\r\n");
}

TEST_F(RewriteTest, MissingFileIsReportedAndNothingLeftBehind)
{
    EXPECT_EQ(rw(MEN_APPEND, 0, "a,a.bat,1,N"), -2);
    EXPECT_FALSE(tu_exists(d / "m.men"));
    EXPECT_FALSE(tu_exists(d / "temp1234.tmp"));
}

TEST_F(RewriteTest, TakeOfflineKeepsEverythingAfterTheSecurity)
{
    tu_write(d / "m.men", "Games,games.men,10,N,game\r\nA,a.bat,5\r\n");
    scopy(mendirnam, "m.men", sizeof mendirnam);
    scopy(tempfile, "temp1234.tmp", sizeof tempfile);
    putoffline(1);
    putoffline(2);
    EXPECT_EQ(tu_read(d / "m.men"), "Games,games.men,9999,N,game\r\nA,a.bat,9999\r\n");
    EXPECT_FALSE(tu_exists(d / "temp1234.tmp"));
}

} // namespace
