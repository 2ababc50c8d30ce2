// The entry form and the operations on a menu file, driven by key scripts in-process.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "setup_test.h"

namespace {

std::vector<std::string> seen;
void snap() { seen.push_back(sscreen()); }

// Index of the first screen that shows text, or -1.
int first_with(const std::string &text)
{
    for (size_t i = 0; i < seen.size(); i++)
        if (seen[i].find(text) != std::string::npos)
            return static_cast<int>(i);
    return -1;
}

struct EntryTest : ::testing::Test {
    SetupDir d;
    void SetUp() override
    {
        seen.clear();
        twin_before_key = snap;
        scopy(menfile, "velmoran.men", sizeof menfile);
        scopy(mendirnam, "velmoran.men", sizeof mendirnam);
        scopy(tempfile, "temp1234.tmp", sizeof tempfile);
    }
    std::string men() { return tu_read(d / "velmoran.men"); }
    void done()
    {
        EXPECT_EQ(twin_key_script_left(), 0);
        EXPECT_FALSE(tu_exists(d / "temp1234.tmp"));
    }
};

TEST_F(EntryTest, AddCreatesTheFileAndAppliesTheFieldRules)
{
    // Lockout y is upper-cased; security 007 becomes 7.
    script("Tradewars\rTW.BAT\r007\r\by\rtw\r");
    addanentry();
    done();
    EXPECT_EQ(men(), "Tradewars,TW.BAT,7,Y,tw\r\n");
    // An empty description and display file: "<No description>" and exactly four fields.
    script("\ra.bat\r-5\r\r\r");
    addanentry();
    done();
    EXPECT_EQ(men(), "Tradewars,TW.BAT,7,Y,tw\r\n<No description>,a.bat,-5,N\r\n");
}

TEST_F(EntryTest, EscapeTouchesNothing)
{
    script("Half typed\rx.bat\x1b");
    addanentry();
    done();
    EXPECT_FALSE(tu_exists(d / "velmoran.men"));
    EXPECT_STREQ(descript, "Half typed");
}

TEST_F(EntryTest, FailedChecksShowTheirBoxesInOrder)
{
    // No period in the file name, security "abc", a period in the display file.
    script("D\rnoext\rabc\r\rx.y\r" "\r\r\r"
           "\r.bat\r5\r\r\b\b\b\r");
    addanentry();
    done();
    int file = first_with("File name must have an extention");
    int sec = first_with("You must enter a minimum security level");
    int disp = first_with("No periods allowed in display file name");
    ASSERT_GE(file, 0);
    EXPECT_GT(sec, file);
    EXPECT_GT(disp, sec);
    EXPECT_EQ(first_with("No comma's allowed"), -1);
    EXPECT_EQ(men(), "D,noext.bat,5,N\r\n");
}

TEST_F(EntryTest, EditKeepsTheNumberingAndCutsASubmenuDisplayName)
{
    tu_write(d / "velmoran.men", "Games,games.men,10,N,menuabcd\r\nDoor,d.bat,5,x\r\n");
    script("\r\r\r\r\r");
    editanentry(1);
    done();
    EXPECT_EQ(men(), "Games,games.men,10,N,menu\r\nDoor,d.bat,5,x\r\n");
    // A lockout other than Y or N comes back as N until Y or N is typed.
    script("\r\r\r\bx\r\r\r");
    editanentry(2);
    done();
    EXPECT_EQ(men(), "Games,games.men,10,N,menu\r\nDoor,d.bat,5,N\r\n");
}

TEST_F(EntryTest, FieldsWrapAroundAndEnterInTheLastFieldFinishes)
{
    tu_write(d / "velmoran.men", "A,a.bat,1,N\r\n");
    // Up in field 1 is field 5; Down in field 5 is field 1.
    script("{UP}disp{DN}\b{UP}\r");
    editanentry(1);
    done();
    EXPECT_EQ(men(), "<No description>,a.bat,1,N,disp\r\n");
}

TEST_F(EntryTest, DoorLimitIsOneFormLineKeptBesideTheMenuFile)
{
    tu_write(d / "velmoran.men", "Games,games.men,10,N\r\nTrade Wars,TW.BAT,10,N\r\n"
                                 "Dice,dice.bat,10,N\r\n");
    std::string menu = men();
    script("\b1\r");
    doorlimit(2);
    done();
    EXPECT_EQ(tu_read(d / "DOORLIM.DAT"), "TW.BAT,1\r\n");
    EXPECT_NE(first_with("Callers at once for TW.BAT (0 = any)"), -1);
    // Not a number: told, and asked again; the other door's line is kept.
    script("\bx\r\r\b3\r");
    doorlimit(3);
    done();
    EXPECT_NE(first_with("Type a number from 0 to 99"), -1);
    EXPECT_EQ(tu_read(d / "DOORLIM.DAT"), "TW.BAT,1\r\ndice.bat,3\r\n");
    // Escape changes nothing; 0 takes the door's line out; a submenu has no limit.
    script("\b9\x1b");
    doorlimit(2);
    script("\b0\r");
    doorlimit(2);
    doorlimit(1);
    done();
    EXPECT_EQ(tu_read(d / "DOORLIM.DAT"), "dice.bat,3\r\n");
    EXPECT_EQ(men(), menu);
}

TEST_F(EntryTest, InsertAndDeleteRenumber)
{
    tu_write(d / "velmoran.men", "one,1.bat,1,N\r\ntwo,2.bat,2,N\r\nthree,3.bat,3,N\r\n");
    script("zero\r0.bat\r1\r\r\r");
    insanentry(1);
    done();
    EXPECT_EQ(men(), "zero,0.bat,1,N\r\none,1.bat,1,N\r\ntwo,2.bat,2,N\r\nthree,3.bat,3,N\r\n");
    // Asked which entry: the listing without "Other options"; entry 3 is "two".
    script("{DN}{DN}\rmid\rm.bat\r2\r\r\r");
    insanentry(0);
    done();
    EXPECT_NE(first_with("Insert before which entry?"), -1);
    EXPECT_EQ(first_with("Other options"), -1);
    EXPECT_EQ(men(), "zero,0.bat,1,N\r\none,1.bat,1,N\r\nmid,m.bat,2,N\r\ntwo,2.bat,2,N\r\n"
                     "three,3.bat,3,N\r\n");
    deleteanentry(3);
    done();
    EXPECT_EQ(men(), "zero,0.bat,1,N\r\none,1.bat,1,N\r\ntwo,2.bat,2,N\r\nthree,3.bat,3,N\r\n");
}

// The form's top row as the sysop sees it: the title on red and the current menu file in a
// light grey box on blue at the right.
TEST_F(EntryTest, FormTitleRowNamesTheMenuFile)
{
    static ScreenCell top[kScreenCols];
    twin_before_key = [] { memcpy(top, screen_cells[0], sizeof top); };
    script("\x1b");
    addanentry();
    done();
    std::string row(kScreenCols, ' ');
    for (int c = 0; c < kScreenCols; c++)
        row[c] = static_cast<char>(top[c].ch);
    EXPECT_EQ(row.substr(31, 19), "Create/Modify Entry");
    EXPECT_EQ(top[31].attr, 0x4F);
    EXPECT_EQ(row.substr(67, 13), "velmoran.men ");
    for (int c = 67; c < 79; c++)
        EXPECT_EQ(top[c].attr, 0x17) << "column " << c;
}

// An entry that is not there: a menu file that will not open says so, a missing line is passed
// over in silence, and neither writes a file or changes the current menu.
TEST_F(EntryTest, EntryOfAMissingFileOrLine)
{
    struct Case {
        const char *name;
        void (*op)();
    } cases[] = {
        {"edit", [] { editanentry(2); }},
        {"delete", [] { deleteanentry(2); }},
        {"submenu", [] { changemenfile(2); }},
        {"kind", [] { EXPECT_EQ(menordoor(2), -1); }},
    };
    for (const Case &c : cases) {
        for (int have_file = 0; have_file <= 1; have_file++) {
            std::remove((d / "velmoran.men").c_str());
            if (have_file)
                tu_write(d / "velmoran.men", "one,1.bat,1,N\r\n");
            screen_reset();
            c.op();
            done();
            bool said = sscreen().find("Cannot open velmoran.men.") != std::string::npos;
            EXPECT_EQ(said, !have_file) << c.name << " file " << have_file;
            EXPECT_EQ(tu_exists(d / "velmoran.men"), have_file != 0) << c.name;
            if (have_file) {
                EXPECT_EQ(men(), "one,1.bat,1,N\r\n") << c.name;
            }
            EXPECT_STREQ(menfile, "velmoran.men") << c.name;
        }
    }
}

TEST_F(EntryTest, DeleteAsksAboutTheNamedFile)
{
    scopy(batfiledir, "bat/", sizeof batfiledir);
    scopy(menfiledir, "", sizeof menfiledir);
    mkdir((d / "bat").c_str(), 0755);
    tu_write(d / "bat/TW.BAT", "door\r\n");
    tu_write(d / "games.men", "x,x.bat,1,N\r\n");
    tu_write(d / "velmoran.men", "Tradewars,tw.bat,20,N\r\nGames,games.men,10,N\r\nGone,gone.bat,5,N\r\n");
    script("x{DN}n");
    deleteanentry(1);
    done();
    EXPECT_NE(first_with("Do you wish to delete the file \"tw.bat\"?"), -1);
    EXPECT_TRUE(tu_exists(d / "bat/TW.BAT"));
    script("Y");
    deleteanentry(1); // the submenu's file is looked for in the menu file directory
    done();
    EXPECT_FALSE(tu_exists(d / "games.men"));
    seen.clear();
    deleteanentry(1); // no such file: no question
    done();
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(men(), "");
}

TEST_F(EntryTest, ListingRowsKindsAndScrolling)
{
    tu_write(d / "velmoran.men", "Games,games.men,10,N\r\nTradewars,tw.bat,20,N\r\nOld door,old.bat,9999,N\r\n");
    script("\x1b");
    EXPECT_EQ(listmenfile(1), -1);
    ASSERT_EQ(seen.size(), 1u);
    const std::string &s = seen[0];
    EXPECT_NE(s.find("===> Other options <==="), std::string::npos);
    EXPECT_NE(s.find("10   Games (submenu)"), std::string::npos);
    EXPECT_NE(s.find("20   Tradewars"), std::string::npos);
    EXPECT_NE(s.find("9999 Old door (offline)"), std::string::npos);
    EXPECT_EQ(menordoor(1), 0);
    EXPECT_EQ(menordoor(2), 1);
    EXPECT_EQ(menordoor(3), 2);

    std::string many;
    for (int i = 1; i <= 25; i++)
        many += "Door" + std::to_string(i) + ",d" + std::to_string(i) + ".bat,1,N\r\n";
    tu_write(d / "velmoran.men", many);
    seen.clear();
    script("{END}\r");
    EXPECT_EQ(listmenfile(1), 25);
    EXPECT_NE(seen[0].find("1    Door18 "), std::string::npos);
    EXPECT_EQ(seen[0].find("Door19"), std::string::npos); // 19 rows: Other options and 1..18
    EXPECT_NE(seen[1].find("1    Door25"), std::string::npos);
}

} // namespace
