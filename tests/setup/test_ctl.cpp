// The control file: its bytes, the start-up reading and checks, and the form's rules.
#include <gtest/gtest.h>

#include "setup_test.h"

namespace {

std::vector<std::string> seen; // screen text at each key wait
void snap() { seen.push_back(sscreen()); }

struct CtlTest : ::testing::Test {
    SetupDir d;
    void SetUp() override
    {
        seen.clear();
        twin_before_key = snap;
    }
    std::string ctl() { return tu_read(d / "velmoran.ctl"); }
};

const std::string kGood = "My BBS\r\nn\r\ny\r\nc:\\dsp\\\r\nc:\\men\\\r\nc:\\bat\\\r\nc:\\hv\\\r\n";

TEST_F(CtlTest, WrittenOneValueALineWithNoBackupLeft)
{
    tu_write(d / "velmoran.ctl", "old\r\n");
    scopy(bbsname, "My BBS", sizeof bbsname);
    scopy(clrmenyn, "n", sizeof clrmenyn);
    scopy(showmain, "y", sizeof showmain);
    scopy(dspdir, "c:\\dsp\\", sizeof dspdir);
    scopy(menfiledir, "c:\\men\\", sizeof menfiledir);
    scopy(batfiledir, "c:\\bat\\", sizeof batfiledir);
    scopy(hvhomedir, "c:\\hv\\", sizeof hvhomedir);
    writectlinfo();
    EXPECT_EQ(ctl(), kGood);
    EXPECT_FALSE(tu_exists(d / "velmoran.cto"));
}

TEST_F(CtlTest, ReadAtStartWithDefaultsAndFullWidthValues)
{
    std::string name40(40, 'N'), dir40 = std::string(39, 'd') + "\\";
    tu_write(d / "VELMORAN.CTL", name40 + "\r\n\r\n\r\n" + dir40 + "\r\n\r\n\r\nc:\\hv\\\r\nextra\r\n");
    getctlinfo();
    EXPECT_EQ(twin_key_script_left(), 0);
    EXPECT_TRUE(seen.empty()); // no form
    EXPECT_EQ(std::string(bbsname), name40);
    EXPECT_STREQ(clrmenyn, "y");
    EXPECT_STREQ(showmain, "n");
    EXPECT_EQ(std::string(dspdir), dir40);
    EXPECT_STREQ(menfiledir, "");
    EXPECT_STREQ(hvhomedir, "c:\\hv\\");
}

TEST_F(CtlTest, AFailingValueOpensTheFormWithEmptySettings)
{
    const char *bad[] = {
        "B\r\nY\r\nn\r\n\r\n\r\n\r\n\r\n",          // "Y" is not "y"
        "B\r\ny\r\nn\r\nc:\\doors\r\n\r\n\r\n\r\n",  // no final backslash
    };
    for (const char *b : bad) {
        setup_reset();
        twin_before_key = snap;
        seen.clear();
        tu_write(d / "velmoran.ctl", b);
        script("\x1b");
        getctlinfo();
        ASSERT_FALSE(seen.empty());
        EXPECT_NE(seen[0].find("Edit Control File"), std::string::npos);
        EXPECT_STREQ(bbsname, "");
        EXPECT_STREQ(clrmenyn, "");
        EXPECT_EQ(ctl(), b); // Escape writes nothing
    }
}

TEST_F(CtlTest, ShortFileEndsSetup)
{
    tu_write(d / "velmoran.ctl", "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n");
    EXPECT_EXIT(getctlinfo(), ::testing::ExitedWithCode(1), "Error reading control file!");
}

TEST_F(CtlTest, MissingFileAndEscapeEndsSetupWithoutAFile)
{
    script("My BBS\x1b");
    EXPECT_EXIT(getctlinfo(), ::testing::ExitedWithCode(1), "");
    EXPECT_FALSE(tu_exists(d / "velmoran.ctl"));
}

TEST_F(CtlTest, MissingFileFormWritesLowerCasedValuesAndDefaults)
{
    script("\rY\r\rC:\\DSP\\\rMENUS/\r\rC:\\HV\\\r");
    getctlinfo();
    EXPECT_EQ(twin_key_script_left(), 0);
    EXPECT_EQ(ctl(), "This BBS\r\ny\r\nn\r\nc:\\dsp\\\r\nmenus/\r\n\r\nc:\\hv\\\r\n");
    EXPECT_STREQ(menfiledir, "menus/");
    EXPECT_FALSE(tu_exists(d / "velmoran.cto"));
}

TEST_F(CtlTest, WrongValuesAreShownInBoxesAndTheFormStartsAgain)
{
    tu_write(d / "velmoran.ctl", kGood);
    getctlinfo();
    // Field 2 "x", display directory without its backslash; Enter through to the end.
    script("\r\bx\r\r\b\r\r\r\r" "\r\r" "\r\bn\r\r\\\r\r\r\r");
    EXPECT_EQ(editctlinfo(), 0);
    EXPECT_EQ(twin_key_script_left(), 0);
    int yn = -1, dir = -1;
    for (size_t i = 0; i < seen.size(); i++) {
        if (yn < 0 && seen[i].find("Must be Y or N") != std::string::npos)
            yn = static_cast<int>(i);
        if (dir < 0 && seen[i].find("Directory must end with \"\\\" or be blank") != std::string::npos)
            dir = static_cast<int>(i);
    }
    ASSERT_GE(yn, 0);
    ASSERT_GT(dir, yn); // line 2 first, then the directory
    EXPECT_EQ(seen[yn].find("Directory must end"), std::string::npos);
    EXPECT_EQ(ctl(), "My BBS\r\nn\r\ny\r\nc:\\dsp\\\r\nc:\\men\\\r\nc:\\bat\\\r\nc:\\hv\\\r\n");
}

TEST_F(CtlTest, WrongValueBlinksItsLabel)
{
    tu_write(d / "velmoran.ctl", kGood);
    getctlinfo();
    uint8_t during = 0;
    script("\r\bx\r\r\r\r\r\r" "\x1b" "\x1b");
    static uint8_t *p;
    p = &during;
    twin_before_key = [] {
        if (sscreen().find("Must be Y or N") != std::string::npos)
            *p = screen_cells[4][1].attr;
    };
    EXPECT_EQ(editctlinfo(), 1);
    EXPECT_EQ(during, WHITE | BLINK | (RED << 4));
    EXPECT_EQ(screen_cells[4][1].attr, WHITE | (RED << 4));
}

TEST_F(CtlTest, EscapeKeepsEverythingAndFieldsWrapAround)
{
    tu_write(d / "velmoran.ctl", kGood);
    getctlinfo();
    script("New name{DN}\by\x1b");
    EXPECT_EQ(editctlinfo(), 1);
    EXPECT_STREQ(bbsname, "My BBS");
    EXPECT_STREQ(clrmenyn, "n");
    EXPECT_EQ(ctl(), kGood);
    // Up in field 1 is field 7; Down in field 7 is field 1; Enter in field 7 finishes.
    script("{UP}\b\b\b\b\b\bd:\\{DN}\b\b\b\b\b\bAB{UP}\r");
    EXPECT_EQ(editctlinfo(), 0);
    EXPECT_STREQ(bbsname, "AB");
    EXPECT_STREQ(hvhomedir, "d:\\");
}

} // namespace
