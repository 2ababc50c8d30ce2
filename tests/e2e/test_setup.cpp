// setup as the sysop meets it: the real program on an 80x25 pty, its screen read through
// libvterm, and the files it writes compared byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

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

// The whole first-run form pasted at once, over 200 characters in one write: every key
// arrives, in order, though setup takes keys one at a time.
TEST_F(SetupE2E, AFormPastedAtOnceArrivesWhole)
{
    start();
    expect("Edit Control File");
    const std::string name = "The Pasted Bulletin Board System Name!";
    const std::string disp = "c:\\display\\files\\for\\the\\whole\\boards\\";
    const std::string menus = "menus/of/the/board/kept/here/for/all/x/";
    const std::string bats = "c:\\batch\\files\\of\\every\\door\\here\\abc\\";
    const std::string own = "c:\\home\\of\\velmoran\\and\\its\\files\\abc\\";
    const std::string paste =
        name + "\rY\rN\r" + disp + "\r" + menus + "\r" + bats + "\r" + own + "\r";
    ASSERT_GE(paste.size(), 200u);
    t.send(paste);
    expect("-= Halvoria Setup Program v1.7 =-");
    quit();
    EXPECT_EQ(file("velmoran.ctl"), name + "\r\ny\r\nn\r\n" + disp + "\r\n" + menus + "\r\n" +
                                        bats + "\r\n" + own + "\r\n");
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

namespace {

// A BBS's local-login DOOR.SYS of 52 lines: COM0:, level 10, an hour left.
std::string bbs_door_sys()
{
    const char *const lines[52] = {
        "COM0:", "0", "8", "1", "19200", "Y", "N", "Y", "Y", "Setup Caller", "Town", "555-0100",
        "555-0101", "PW", "10", "3", "12/21/25", "3600", "60", "GR", "23", "N", "1", "1",
        "12/31/99", "2", "Z", "0", "0", "0", "9999", "01/01/80", "C:\\BBS\\", "C:\\BBS\\GEN\\",
        "Sysop", "Alias", "00:00", "N", "Y", "N", "7", "0", "12/20/25", "10:00", "09:00", "99", "0",
        "0", "0", "Comment", "0", "0"};
    std::string s;
    for (const char *l : lines)
        s += std::string(l) + "\r\n";
    return s;
}

// The sysop builds everything with setup under C:\HV (C: is the test's root), then the BBS
// runs the KESTA.BAT that setup wrote, and the real dropfix, velmoran and lockout take the
// caller through a door of the main menu and a locked door of the submenu.
struct SetupThenLoop : SetupE2E {
    TempDir root{"hvsetuploop"};
    std::string hv, bbs, snap, door, own_home;

    void SetUp() override
    {
        hv = root / "HV";
        bbs = root / "BBS";
        snap = root / "snap";
        door = root / "door.sh";
        for (const std::string &d : {hv, bbs, snap, hv + "/doors"})
            mkdir(d.c_str(), 0755);
        own_home = home.path;
        home.path = hv; // setup runs in the Halvoria directory
        tu_write(bbs + "/DOOR.SYS", bbs_door_sys());
        // The door keeps the loop's files as it finds them and says where it ran.
        tu_write(door, "for f in DORTORUN.BAT dortorun.bat; do [ -e \"$f\" ] && cp \"$f\" \"$SNAP/$1.dortorun\"; done\n"
                       "for f in SECTIME.TMP sectime.tmp; do [ -e \"$f\" ] && cp \"$f\" \"$SNAP/$1.sectime\"; done\n"
                       "printf '\\r\\nDOOR %s DONE in %s\\r\\n' \"$1\" \"$(pwd)\"\n");
        tu_write(hv + "/doors/hello.bat", "sh " + door + " hello\r\n");
        tu_write(hv + "/doors/dice.bat", "sh " + door + " dice\r\n");
        tu_write(hv + "/dice.lst", "Someone Else\r\n");
    }
    void TearDown() override { home.path = own_home; }

    bool wait_raw(PtyTerm &p, const std::string &text, size_t from)
    {
        for (int waited = 0; waited < 10000; waited += 10) {
            if (p.raw.find(text, from) != std::string::npos)
                return true;
            p.pump(10);
        }
        return false;
    }
    // Starts a call as the BBS does, with the caller on the sysop's terminal (a local login).
    void call(PtyTerm &p, const std::vector<std::string> &args)
    {
        std::vector<std::string> argv = {tu_bin("runbat"), "C:\\HV\\KESTA.BAT"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::map<std::string, std::string> env = {
            {"PATH", std::string(HALVORIA_BUILD_DIR) + ":/usr/bin:/bin"},
            {"HALVORIA_DRIVE_C", root.path},
            {"SNAP", snap}};
        ASSERT_TRUE(p.start(argv, hv, env));
        ASSERT_TRUE(wait_raw(p, "Press (Enter) to continue", 0)) << p.screen();
        p.send("\r");
    }
};

const char kMainPrompt[] = "Select Door, e<X>it, or <ENTER> to Relist ->";
const char kSubPrompt[] = "<ENTER> to Relist, e<X>it to BBS or <Q>uit to Main Menu ->";

TEST_F(SetupThenLoop, FilesWrittenBySetupCarryTheCallerThroughTheLoop)
{
    start();
    expect("Edit Control File");
    type("Setup Loop BBS\rn\ry\r\r\rC:\\HV\\DOORS\\\rC:\\HV\\\r");
    expect("-= Halvoria Setup Program v1.7 =-");
    type("c");
    expect("This is where your BBS puts the DOOR.SYS file.");
    type("C:\\BBS\\\rC:\\HV\\\r");
    expect("-= Halvoria Setup Program v1.7 =-");
    type("i");
    expect("The file \"velmoran.men\" does not exist.  Create it?");
    type("y");
    expect("Create/Modify Entry");
    type("Hello\rhello.bat\r10\r\r\r");
    expect("10   Hello");
    type("\r");
    expect("Quit to main setup menu");
    type("a");
    expect("Create/Modify Entry");
    type("Games\rgames.men\r10\r\rgame\r");
    expect("10   Games (submenu)");
    type(std::string(kDown) + kDown + "\rg");
    expect("The file \"games.men\" does not exist.  Create it?");
    type("y");
    expect("Create/Modify Entry");
    type("Dice\rdice.bat\r10\r\by\r\r");
    expect("10   Dice");
    type("\x1b");
    quit();
    EXPECT_EQ(file("velmoran.ctl"),
              "Setup Loop BBS\r\nn\r\ny\r\n\r\n\r\nc:\\hv\\doors\\\r\nc:\\hv\\\r\n");
    EXPECT_EQ(file("velmoran.men"), "Hello,hello.bat,10,N\r\nGames,games.men,10,N,game\r\n");
    EXPECT_EQ(file("games.men"), "Dice,dice.bat,10,Y\r\n");
    ASSERT_NE(file("kesta.bat").find("copy C:\\BBS\\door.sys C:\\HV\\door.sys\r\n"),
              std::string::npos);

    PtyTerm c;
    call(c, {});
    ASSERT_TRUE(c.wait_for(kMainPrompt, 10000)) << c.screen();
    EXPECT_NE(c.screen().find("Setup Loop BBS"), std::string::npos) << c.screen();
    size_t from = c.raw.size();
    c.send("1\r");
    ASSERT_TRUE(wait_raw(c, "DOOR hello DONE in " + hv, from)) << c.screen();
    EXPECT_EQ(tu_read(snap + "/hello.dortorun"), "@ECHO OFF\r\nsh " + door + " hello\r\n");
    EXPECT_NE(tu_read(snap + "/hello.sectime").find("\r\nvelmoran.men\r\nvelm\r\n"),
              std::string::npos);
    ASSERT_TRUE(c.wait_for(kMainPrompt, 10000)) << c.screen();
    c.send("2\r");
    ASSERT_TRUE(c.wait_for(kSubPrompt, 10000)) << c.screen();
    EXPECT_NE(c.screen().find("Q   Quit to Main Menu"), std::string::npos) << c.screen();
    from = c.raw.size();
    c.send("1\r");
    ASSERT_TRUE(wait_raw(c, "DOOR dice DONE in " + hv, from)) << c.screen();
    EXPECT_EQ(tu_read(snap + "/dice.dortorun"),
              "@ECHO OFF\r\nlockout C:\\HV\\DOOR.SYS dice\r\nIf ERRORLEVEL 1 GOTO SKIPIT\r\nsh " +
                  door + " dice\r\n:SKIPIT");
    EXPECT_NE(tu_read(snap + "/dice.sectime").find("\r\ngames.men\r\ngame\r\n"),
              std::string::npos);
    ASSERT_TRUE(c.wait_for(kSubPrompt, 10000)) << c.screen();
    c.send("x\r");
    ASSERT_TRUE(c.wait_exit(10000)) << c.screen();
    EXPECT_EQ(c.exit_code, 0);

    // The start line the installer showed for the submenu: the next call begins there.
    PtyTerm sub;
    call(sub, {"games.men", "game"});
    ASSERT_TRUE(sub.wait_for(kSubPrompt, 10000)) << sub.screen();
    EXPECT_NE(sub.screen().find("Dice"), std::string::npos) << sub.screen();
    sub.send("x\r");
    ASSERT_TRUE(sub.wait_exit(10000)) << sub.screen();
    EXPECT_EQ(sub.exit_code, 0);
}

} // namespace
