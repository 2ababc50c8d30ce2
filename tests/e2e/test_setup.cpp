// setup as the sysop meets it: the real program on an 80x25 pty, its screen read through
// libvterm, and the files it writes compared byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/ptyterm.h"
#include "support/testutil.h"

namespace {

const char kUp[] = "\x1b[A", kDown[] = "\x1b[B";

struct SetupE2E : ::testing::Test {
    TempDir home{"hvsetup"};
    PtyTerm t;

    void start()
    {
        ASSERT_TRUE(t.start({tu_bin("setup")}, home.path));
    }
    // Types keys one at a time, as a person would; a lone Escape is given time to be one.
    void type(const std::string &keys)
    {
        for (size_t i = 0; i < keys.size(); i++) {
            if (keys[i] == '\x1b' && i + 1 < keys.size() && keys[i + 1] == '[') {
                t.send(keys.substr(i, 3));
                i += 2;
            } else {
                t.send(std::string(1, keys[i]));
                if (keys[i] == '\x1b') {
                    t.pump(150);
                    continue;
                }
            }
            t.pump(5);
        }
    }
    void expect(const std::string &text)
    {
        EXPECT_TRUE(t.wait_for(text)) << "missing \"" << text << "\" on:\n" << t.screen();
    }
    std::string file(const char *name) { return tu_read(home / name); }
    // Whether the terminal's cursor is shown: the last of xterm's hide and show sequences.
    bool cursor_shown() const
    {
        size_t hide = t.raw.rfind("\x1b[?25l"), show = t.raw.rfind("\x1b[?25h");
        if (hide == std::string::npos)
            return true;
        return show != std::string::npos && show > hide;
    }
    void quit()
    {
        expect("-= Halvoria Setup Program v1.7 =-");
        type("q");
        ASSERT_TRUE(t.wait_exit());
        EXPECT_EQ(t.exit_code, 0);
    }
};

const char kCtl[] = "Test BBS\r\nn\r\ny\r\n\r\n\r\nbats\\\r\n\r\n";

TEST_F(SetupE2E, FirstRunWithoutAControlFile)
{
    start();
    expect("Edit Control File");
    expect("This should be the name of your BBS");
    EXPECT_EQ(t.bg(2, 1), 1);  // label: white on red
    EXPECT_EQ(t.fg(2, 1), 15);
    EXPECT_EQ(t.bg(2, 36), 5); // field: white on magenta
    int r = 0, c = 0;
    t.cursor(&r, &c);
    EXPECT_EQ(r, 2);
    EXPECT_EQ(c, 36);
    EXPECT_TRUE(cursor_shown()); // in a field
    type("My BBS\rY\r\rC:\\Display\\\r");
    expect("This is the directory where all the .MEN files will be kept.");
    type("Menus/\r\r\r");
    expect("-= Halvoria Setup Program v1.7 =-");
    EXPECT_FALSE(cursor_shown()); // hidden outside the fields
    quit();
    EXPECT_TRUE(cursor_shown()); // the sysop's terminal gets its cursor back
    EXPECT_EQ(file("velmoran.ctl"), "My BBS\r\ny\r\nn\r\nc:\\display\\\r\nmenus/\r\n\r\n\r\n");
    EXPECT_FALSE(tu_exists(home / "velmoran.cto"));
}

TEST_F(SetupE2E, FirstRunLeftWithEscapeWritesNothing)
{
    start();
    expect("Edit Control File");
    type("Half\x1b");
    ASSERT_TRUE(t.wait_exit());
    EXPECT_EQ(t.exit_code, 1);
    EXPECT_FALSE(tu_exists(home / "velmoran.ctl"));
}

TEST_F(SetupE2E, KestaWithWrongThenRightDirectories)
{
    tu_write(home / "velmoran.ctl", kCtl);
    tu_write(home / "kesta.bat", "old\r\n");
    start();
    expect("Create new KESTA.BAT file");
    type("c");
    expect("This is where your BBS puts the DOOR.SYS file.");
    type("C:\\BBS\r\r");
    expect("Directory must end with \"\\\"");
    type("\r");
    expect("You must enter a directory name");
    type("\r");
    expect("This is where your BBS puts the DOOR.SYS file.");
    type("\\\rD:\\VM\\\r");
    quit();
    EXPECT_EQ(file("kesta.bat"),
              "@echo off\r\nREM\r\n"
              "REM If you need to convert your BBS's output file to DOOR.SYS using\r\n"
              "REM a conversion program, do it here.\r\nREM\r\n"
              "copy C:\\BBS\\door.sys D:\\VM\\door.sys\r\n"
              "IF EXIST SECTIME.TMP DEL SECTIME.TMP\r\n:TOP\r\ndropfix %1 %2\r\n"
              "velmoran D:\\VM\\door.sys\r\nIF ERRORLEVEL 1 GOTO EXIT\r\ncd D:\\VM\r\ndropfix\r\n"
              "call dortorun.bat\r\ncd D:\\VM\r\nGOTO TOP\r\n:EXIT\r\n");
    EXPECT_EQ(file("kestaold.tmp"), "old\r\n");
}

TEST_F(SetupE2E, MenuBuiltFromNothingWithASubmenu)
{
    tu_write(home / "velmoran.ctl", kCtl);
    start();
    expect("Install/configure doors");
    type("i");
    expect("The file \"velmoran.men\" does not exist.  Create it?");
    type("y");
    expect("Create/Modify Entry");
    type("Games\rgames.men\r10\r\rgamesx\r");
    expect("10   Games (submenu)");
    type(std::string(kDown) + "\r");
    expect("Go to this submenu");
    type("g");
    expect("The file \"games.men\" does not exist.  Create it?");
    expect("To start Halvoria from this menu use: call kesta games.men game");
    type("y");
    expect("Create/Modify Entry");
    type("Tradewars\rtw.bat\r20\r\by\rtw\r");
    expect("20   Tradewars");
    expect("games.men");
    type("\r");
    expect("Back to main door menu");
    type("b");
    expect("10   Games (submenu)");
    EXPECT_EQ(t.screen().find("To start Halvoria"), std::string::npos);
    type("\x1b");
    quit();
    EXPECT_EQ(file("velmoran.men"), "Games,games.men,10,N,game\r\n");
    EXPECT_EQ(file("games.men"), "Tradewars,tw.bat,20,Y,tw\r\n");
    EXPECT_FALSE(tu_exists(home / "temp1234.tmp"));
}

TEST_F(SetupE2E, EntriesInsertedEditedDeletedAndTakenOffline)
{
    tu_write(home / "velmoran.ctl", kCtl);
    mkdir((home / "bats").c_str(), 0755);
    tu_write(home / "bats/old.bat", "door\r\n");
    tu_write(home / "velmoran.men",
             "Alpha,alpha.bat,10,N\r\nOld door,old.bat,20,N\r\nGames,games.men,10,N,game\r\n");
    start();
    type("i");
    expect("20   Old door");
    // Insert before entry 1.
    type(std::string(kDown) + "\r");
    expect("Insert before this entry");
    type("i");
    expect("Create/Modify Entry");
    type("First\rfirst.bat\r5\r\r\r");
    expect("5    First");
    // Edit entry 2 (Alpha): new security.
    type(std::string(kDown) + kDown + "\re");
    expect("Create/Modify Entry");
    type("\r\r\b\b15\r\r\r");
    expect("15   Alpha");
    // Take entry 4 (Games) offline.
    type(std::string(kDown) + kDown + kDown + kDown + "\r");
    expect("Take entry offline");
    type("t");
    expect("9999 Games (offline submenu)");
    // Delete entry 3 (Old door); its batch file exists, so setup asks, and Y deletes it.
    type(std::string(kDown) + kDown + kDown + "\rd");
    expect("Do you wish to delete the file \"old.bat\"?");
    type("y");
    expect("9999 Games (offline submenu)");
    EXPECT_EQ(t.screen().find("Old door"), std::string::npos);
    type("\x1b");
    quit();
    EXPECT_EQ(file("velmoran.men"),
              "First,first.bat,5,N\r\nAlpha,alpha.bat,15,N\r\nGames,games.men,9999,N,game\r\n");
    EXPECT_FALSE(tu_exists(home / "bats/old.bat"));
    EXPECT_FALSE(tu_exists(home / "temp1234.tmp"));
}

} // namespace
