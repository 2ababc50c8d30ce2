// KESTA.BAT: the 17 lines, the old file kept as KESTAOLD.TMP, and the builder's checks.
#include <gtest/gtest.h>

#include "setup_test.h"

namespace {

std::vector<std::string> seen;
void snap() { seen.push_back(sscreen()); }

const char kKesta[] =
    "@echo off\r\n"
    "REM\r\n"
    "REM If you need to convert your BBS's output file to DOOR.SYS using\r\n"
    "REM a conversion program, do it here.\r\n"
    "REM\r\n"
    "copy C:\\BBS\\door.sys D:\\VM\\door.sys\r\n"
    "IF EXIST SECTIME.TMP DEL SECTIME.TMP\r\n"
    ":TOP\r\n"
    "dropfix %1 %2\r\n"
    "velmoran D:\\VM\\door.sys\r\n"
    "IF ERRORLEVEL 1 GOTO EXIT\r\n"
    "cd D:\\VM\r\n"
    "dropfix\r\n"
    "call dortorun.bat\r\n"
    "cd D:\\VM\r\n"
    "GOTO TOP\r\n"
    ":EXIT\r\n";

struct KestaTest : ::testing::Test {
    SetupDir d;
    void SetUp() override
    {
        seen.clear();
        twin_before_key = snap;
    }
};

TEST_F(KestaTest, SeventeenLinesAndTheOldFileKept)
{
    EXPECT_EQ(kesta_write("C:\\BBS\\", "D:\\VM\\"), 0);
    EXPECT_EQ(tu_read(d / "kesta.bat"), kKesta);
    EXPECT_FALSE(tu_exists(d / "kestaold.tmp")); // no old file: nothing kept
    tu_write(d / "KESTAOLD.TMP", "older\r\n");
    tu_write(d / "kesta.bat", "previous\r\n");
    EXPECT_EQ(kesta_write("C:\\BBS\\", "C:\\"), 0);
    EXPECT_EQ(tu_read(d / "kestaold.tmp"), "previous\r\n"); // replaces the older one
    EXPECT_FALSE(tu_exists(d / "KESTAOLD.TMP"));
    std::string k = tu_read(d / "kesta.bat");
    EXPECT_NE(k.find("\r\ncd C:\r\ndropfix\r\ncall dortorun.bat\r\ncd C:\r\n"), std::string::npos);
    EXPECT_NE(k.find("copy C:\\BBS\\door.sys C:\\door.sys\r\n"), std::string::npos);
}

TEST_F(KestaTest, WrongDirectoriesAreRefusedThenTheFileIsWritten)
{
    // BBS directory without backslash, Halvoria directory empty; then both put right.
    script("C:\\BBS\r\r" "\r\r" "\\\rD:\\VM\\\r");
    newdorbat();
    EXPECT_EQ(twin_key_script_left(), 0);
    int first = -1, second = -1;
    for (size_t i = 0; i < seen.size(); i++) {
        if (first < 0 && seen[i].find("Directory must end with \"\\\"") != std::string::npos)
            first = static_cast<int>(i);
        if (second < 0 && seen[i].find("You must enter a directory name") != std::string::npos)
            second = static_cast<int>(i);
    }
    ASSERT_GE(first, 0);
    EXPECT_GT(second, first); // the BBS directory's box comes first
    EXPECT_EQ(tu_read(d / "kesta.bat"), kKesta);
}

TEST_F(KestaTest, EscapeWritesNothingAndTheValuesStay)
{
    script("C:\\BBS\\{DN}D:\\VM\\{UP}\x1b");
    newdorbat();
    EXPECT_FALSE(tu_exists(d / "kesta.bat"));
    EXPECT_STREQ(bbs, "C:\\BBS\\");
    EXPECT_STREQ(hv, "D:\\VM\\");
    // Opened again, the builder shows them; Enter in field 1 writes nothing yet.
    seen.clear();
    script("\r\x1b");
    newdorbat();
    EXPECT_NE(seen[0].find("BBS Home Directory      C:\\BBS\\"), std::string::npos);
    EXPECT_NE(seen[0].find("Halvoria Directory      D:\\VM\\"), std::string::npos);
    EXPECT_FALSE(tu_exists(d / "kesta.bat"));
}

TEST_F(KestaTest, ABbsValueEndingInItsDropFileNamesTheBoardsKind)
{
    // C:\BBS\DOOR32.SYS: the loop copies and reads DOOR32.SYS and takes away a DOOR.SYS left
    // in the home, so that dropfix charges the file the menu reads.
    script("C:\\BBS\\NODE1\\Door32.Sys\rD:\\VM\\\r");
    newdorbat();
    EXPECT_EQ(twin_key_script_left(), 0);
    EXPECT_EQ(tu_read(d / "kesta.bat"),
              "@echo off\r\nREM\r\n"
              "REM If you need to convert your BBS's output file to DOOR32.SYS using\r\n"
              "REM a conversion program, do it here.\r\nREM\r\n"
              "copy C:\\BBS\\NODE1\\door32.sys D:\\VM\\door32.sys\r\n"
              "IF EXIST SECTIME.TMP DEL SECTIME.TMP\r\nIF EXIST door.sys DEL door.sys\r\n"
              ":TOP\r\ndropfix %1 %2\r\nvelmoran D:\\VM\\door32.sys\r\nIF ERRORLEVEL 1 GOTO EXIT\r\n"
              "cd D:\\VM\r\ndropfix\r\ncall dortorun.bat\r\ncd D:\\VM\r\nGOTO TOP\r\n:EXIT\r\n");

    // Ending in DOOR.SYS is the loop as ever, from that directory.
    EXPECT_EQ(kesta_write("C:\\BBS\\DOOR.SYS", "D:\\VM\\"), 0);
    EXPECT_EQ(tu_read(d / "kesta.bat"), kKesta);

    struct Case {
        const char *value;
        int kind;
        const char *dir;
    } cases[] = {
        {"C:\\BBS\\", 0, "C:\\BBS\\"},          {"/srv/bbs/door32.sys", 1, "/srv/bbs/"},
        {"C:DOOR32.SYS", 1, "C:"},              {"DOOR32.SYS", -1, ""},
        {"C:\\BBS\\CALLINFO.BBS", -1, ""},      {"C:\\BBS\\DOOR32.SYS.BAK", -1, ""},
    };
    for (const Case &c : cases) {
        char dir[kBbsDirLen];
        EXPECT_EQ(kesta_dropfile(c.value, dir, sizeof dir), c.kind) << c.value;
        if (c.kind >= 0) {
            EXPECT_STREQ(dir, c.dir) << c.value;
        }
    }
    // Any other name is still a directory without its backslash.
    seen.clear();
    script("C:\\BBS\\CALLINFO.BBS\rD:\\VM\\\r\r\x1b");
    newdorbat();
    bool refused = false;
    for (const std::string &screen : seen)
        refused = refused || screen.find("Directory must end with \"\\\"") != std::string::npos;
    EXPECT_TRUE(refused);
}

} // namespace
