// Whole calls: the BBS runs KESTA.BAT through runbat on the sysop's terminal (an 80x25 pty) and
// the real dropfix, velmoran and lockout meet in files, passing the caller from menu to door and
// back until X. One fake clock, a libfaketime timestamp file, is shared by every program of the
// call; the test moves it on while the caller sits in a menu, and the test door moves it on to
// stand for minutes spent in the door. After every pass the files are read back.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "support/faketime.h"
#include "support/kesta.h"
#include "support/ptyterm.h"
#include "support/testutil.h"

namespace {

constexpr int64_t kT0 = 1766311200; // 2025-12-21 10:00:00 UTC, when the call starts
const char kMainPrompt[] = "Select Door, e<X>it, or <ENTER> to Relist ->";
const char kSubPrompt[] = "<ENTER> to Relist, e<X>it to BBS or <Q>uit to Main Menu ->";
const char kRefused[] = "You are not allowed to use this door.";
const char kNeutral[] = "@echo off\r\necho Returning To BBS";

// A local-login DOOR.SYS of 52 lines: COM0:, level 10, the given minutes left.
std::string door_sys(int minutes)
{
    const std::string lines[52] = {
        "COM0:", "0", "8", "1", "19200", "Y", "N", "Y", "Y", "Loop Caller", "Town", "555-0100",
        "555-0101", "PW", "10", "3", "12/21/25", std::to_string(minutes * 60),
        std::to_string(minutes), "GR", "23", "N", "1", "1", "12/31/99", "2", "Z", "0", "0", "0",
        "9999", "01/01/80", "C:\\BBS\\", "C:\\BBS\\GEN\\", "Sysop", "Alias", "00:00", "N", "Y",
        "N", "7", "0", "12/20/25", "10:00", "09:00", "99", "0", "0", "0", "Comment", "0", "0"};
    std::string s;
    for (const std::string &l : lines)
        s += l + "\r\n";
    return s;
}

// Splits CR LF text into lines (a last line without a line end counts too).
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos) {
            out.push_back(text.substr(at));
            break;
        }
        out.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return out;
}

// SECTIME.TMP as the loop leaves it.
std::string sectime(int64_t reference, int pass, const std::string &menu, const std::string &disp)
{
    return std::to_string(reference) + "\r\n" + std::to_string(pass) + "\r\n" + menu + "\r\n" +
           disp + "\r\n";
}

// A fresh tag for each call's libfaketime pair (see TuFaketimeShared).
int next_shared_tag()
{
    static int seq = 0;
    return seq++;
}

// The environment that gives every program of a call the one clock in clock_file, read as
// UTC.
std::map<std::string, std::string> call_env(const std::string &clock_file,
                                            const TuFaketimeShared &shared)
{
    std::map<std::string, std::string> env = {{"FAKETIME_SHARED", shared.sem + " " + shared.shm}};
    tu_add_faketime_file(env, clock_file);
    return env;
}

// Seconds since midnight of a moment.
int64_t time_of_day(int64_t t) { return t % 86400; }

// One pass of the loop: the time spent in the menu, the choice, the door it runs and what the
// files must hold while the door runs and when the caller is back at the menu.
struct Pass {
    int menu_s;            // seconds the caller spends at the menu before choosing
    const char *choice;    // what is typed
    const char *tag;       // the door's tag (its batch file runs spend.sh TAG SECONDS)
    int door_s;            // seconds the door spends
    int at_door_minutes;   // DOOR.SYS line 19 while the door runs
    int at_door_ref;       // SECTIME.TMP line 1 then, as seconds after the call's start
    int back_minutes;      // DOOR.SYS line 19 back at the menu
    int back_ref;          // SECTIME.TMP line 1 then
    const char *menu;      // SECTIME.TMP lines 3 and 4: the menu the door was chosen from
    const char *disp;
    const char *cwd = "";  // where the door runs, under the home ("" for the home itself)
    int door_exit = 0;     // the door's exit code
};

struct LoopCall : ::testing::Test {
    TempDir root{"hvloop"};
    std::string hv, bbs, snap, clock_file, spend;
    int64_t clock_now = kT0;
    TuFaketimeShared shared{"hvloop", next_shared_tag()};
    PtyTerm t;

    void SetUp() override
    {
        if (tu_faketime_lib().empty())
            GTEST_SKIP() << "libfaketime not installed";
        hv = root / "HV";
        bbs = root / "BBS";
        snap = root / "snap";
        clock_file = root / "clock";
        spend = tu_src("tests/e2e/doors/spend.sh");
        for (const std::string &d : {hv, bbs, snap, hv + "/doors"})
            mkdir(d.c_str(), 0755);
        set_clock(kT0);
        tu_write(bbs + "/DOOR.SYS", door_sys(60));
        tu_write(hv + "/KESTA.BAT", tu_kesta_bat("C:\\BBS\\", "C:\\HV\\"));
        tu_write(hv + "/velmoran.ctl", "Loop Test BBS\r\nn\r\nn\r\n\r\n\r\ndoors\\\r\nC:\\HV\\\r\n");
        tu_write(hv + "/velmoran.men",
                 "Alpha,alpha.bat,10,N\r\n"
                 "Bravo,bravo.bat,10,N\r\n"
                 "Games,games.men,10,N,game\r\n"
                 "Locked,locked.bat,10,Y\r\n"
                 "Open Lock,open.bat,10,Y\r\n"
                 "Bare,bare.bat,10,N\r\n");
        tu_write(hv + "/games.men", "Dice,dice.bat,10,N\r\n");
        door_bat("alpha", "alpha 130");
        door_bat("bravo", "bravo 45");
        door_bat("dice", "dice 61");
        door_bat("locked", "locked 300");
        // Batch files whose last line has no line end.
        tu_write(hv + "/doors/open.bat", "sh " + spend + " open 59");
        tu_write(hv + "/doors/bare.bat", "sh " + spend + " bare 90");
        // The caller is on the list of the locked door only.
        tu_write(hv + "/locked.lst", "Someone Else\r\nLoop Caller\r\n");
        tu_write(hv + "/open.lst", "Someone Else\r\n");
    }

    // A door's batch file in the batch directory: the test door with the given arguments.
    void door_bat(const std::string &name, const std::string &args)
    {
        tu_write(hv + "/doors/" + name + ".bat", door_line(args) + "\r\n");
    }
    std::string door_line(const std::string &args) const { return "sh " + spend + " " + args; }

    // Sets the call's clock (the programs read it as UTC).
    void set_clock(int64_t when)
    {
        clock_now = when;
        tu_set_faketime_clock(clock_file, when);
    }

    // Starts the call as the BBS does: KESTA.BAT in the home directory, with args after it.
    void start(const std::vector<std::string> &args = {})
    {
        std::vector<std::string> argv = {tu_bin("runbat"), "C:\\HV\\KESTA.BAT"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::map<std::string, std::string> env = call_env(clock_file, shared);
        env["PATH"] = std::string(HALVORIA_BUILD_DIR) + ":/usr/bin:/bin";
        env["HALVORIA_DRIVE_C"] = root.path;
        env["LOOP_SNAP"] = snap;
        env["LOOP_HOME"] = hv;
        ASSERT_TRUE(t.start(argv, hv, env));
    }

    // The file of that DOS name in dir, in whatever case it was written: "" when missing. Two
    // files whose names differ only in case would be two copies of one DOS file: a fault.
    static std::string read_dos(const std::string &dir, const char *name)
    {
        std::string found;
        int count = 0;
        if (DIR *d = opendir(dir.c_str())) {
            while (struct dirent *e = readdir(d))
                if (strcasecmp(e->d_name, name) == 0) {
                    found = dir + "/" + e->d_name;
                    count++;
                }
            closedir(d);
        }
        EXPECT_LE(count, 1) << name << " exists in " << count << " spellings in " << dir;
        return count ? tu_read(found) : "";
    }
    std::string home_file(const char *name) const { return read_dos(hv, name); }
    bool home_has(const char *name) const
    {
        bool has = false;
        if (DIR *d = opendir(hv.c_str())) {
            while (struct dirent *e = readdir(d))
                has = has || strcasecmp(e->d_name, name) == 0;
            closedir(d);
        }
        return has;
    }

    // Reads the terminal until text has arrived after byte offset from of everything written.
    bool wait_raw(const std::string &text, size_t from, int timeout_ms = 10000)
    {
        for (int waited = 0; waited < timeout_ms; waited += 10) {
            if (t.raw.find(text, from) != std::string::npos)
                return true;
            t.pump(10);
        }
        return t.raw.find(text, from) != std::string::npos;
    }

    // Waits until the menu shows prompt and no longer shows gone (what the last door or
    // lockout left on the screen, which a fresh velmoran clears away).
    bool wait_menu(const char *prompt, const std::string &gone = "", int timeout_ms = 10000)
    {
        for (int waited = 0; waited < timeout_ms; waited += 10) {
            std::string s = t.screen();
            if (s.find(prompt) != std::string::npos && (gone.empty() || s.find(gone) == std::string::npos))
                return true;
            t.pump(10);
        }
        return false;
    }

    // DOOR.SYS lines 18 and 19 must be minutes left in seconds and minutes; the other lines
    // are the BBS's, unchanged.
    void expect_door_sys(const std::string &text, int minutes, const char *where) const
    {
        std::vector<std::string> got = lines_of(text), want = lines_of(door_sys(60));
        ASSERT_EQ(got.size(), want.size()) << where;
        for (size_t i = 0; i < want.size(); i++) {
            if (i == 17)
                EXPECT_EQ(got[i], std::to_string(minutes * 60)) << where << ": line 18";
            else if (i == 18)
                EXPECT_EQ(got[i], std::to_string(minutes)) << where << ": line 19";
            else
                EXPECT_EQ(got[i], want[i]) << where << ": line " << i + 1;
        }
    }

    // The menu's time line shows what DOOR.SYS holds.
    void expect_time_left(int minutes)
    {
        std::string s = t.screen();
        EXPECT_NE(s.find("Time left - " + std::to_string(minutes) + "."), std::string::npos) << s;
    }

    // The door's copies of the files, taken while it ran (its run number n).
    std::string snapshot(const std::string &tag, int n, const char *name) const
    {
        return tu_read(snap + "/" + tag + "." + std::to_string(n) + "." + name);
    }
    // The text DORTORUN.BAT holds for a door: the lockout guard when lock is set, then the
    // door's batch file (its last line ended, whether or not the file ended it).
    std::string dortorun(const std::string &args, bool lock = false) const
    {
        if (!lock)
            return "@ECHO OFF\r\n" + door_line(args) + "\r\n";
        std::string list = args.substr(0, args.find(' '));
        return "@ECHO OFF\r\nlockout C:\\HV\\DOOR.SYS " + list +
               "\r\nIf ERRORLEVEL 1 GOTO SKIPIT\r\n" + door_line(args) + "\r\n:SKIPIT";
    }

    // The door's next run number: one more than the copies it has left.
    int next_run(const std::string &tag) const
    {
        int run = 1;
        while (tu_exists(snap + "/" + tag + "." + std::to_string(run) + ".pwd"))
            run++;
        return run;
    }

    // Opens the call: the opening screen of the first pass, then the first menu.
    void open_call(const char *prompt)
    {
        ASSERT_TRUE(wait_raw("Press (Enter) to continue", 0)) << t.screen();
        t.send("\r");
        ASSERT_TRUE(wait_menu(prompt)) << t.screen();
        EXPECT_EQ(t.raw.find("Press (Enter) to continue", t.raw.find("Press (Enter) to continue") + 1),
                  std::string::npos);
    }

    // Runs one pass from the menu through the door and back, checking the files while the
    // door runs and at the menu again. back is the prompt of the menu the door was chosen from.
    void door_pass(const Pass &p, const char *back, const std::string &expect_dortorun)
    {
        SCOPED_TRACE(std::string("door ") + p.tag + " after " + std::to_string(p.menu_s) + " s");
        set_clock(clock_now + p.menu_s);
        int run = next_run(p.tag);
        std::string done = std::string("DOOR ") + p.tag + "." + std::to_string(run) + " DONE";
        size_t from = t.raw.size();
        t.send(std::string(p.choice) + "\r");
        ASSERT_TRUE(wait_raw(done, from)) << t.screen();
        // While the door runs: the menu time is charged, and the door finds its own command.
        EXPECT_EQ(snapshot(p.tag, run, "err"), "") << "the door could not copy the files";
        expect_door_sys(snapshot(p.tag, run, "DOOR.SYS"), p.at_door_minutes, "in the door");
        EXPECT_EQ(snapshot(p.tag, run, "SECTIME.TMP"), sectime(kT0 + p.at_door_ref, 1, p.menu, p.disp));
        EXPECT_EQ(snapshot(p.tag, run, "DORTORUN.BAT"), expect_dortorun);
        std::vector<std::string> sf = lines_of(snapshot(p.tag, run, "SFDOORS.DAT"));
        EXPECT_EQ(sf.size(), 33u);
        if (sf.size() >= 8) {
            EXPECT_EQ(sf[6], std::to_string(p.at_door_minutes));
            EXPECT_EQ(sf[7], std::to_string(time_of_day(clock_now)));
        }
        std::string args = std::string(p.tag) + " " + std::to_string(p.door_s);
        if (p.door_exit)
            args.append(" ").append(std::to_string(p.door_exit));
        EXPECT_EQ(snapshot(p.tag, run, "pwd"), (*p.cwd ? hv + "/" + p.cwd : hv) + " " + args + "\n");
        clock_now += p.door_s; // the door moved the clock on
        // Back at the same menu, without the opening screen: the door's time is charged too.
        ASSERT_TRUE(wait_menu(back, done)) << t.screen();
        expect_door_sys(home_file("DOOR.SYS"), p.back_minutes, "back at the menu");
        EXPECT_EQ(home_file("SECTIME.TMP"), sectime(kT0 + p.back_ref, 1, p.menu, p.disp));
        EXPECT_EQ(home_file("DORTORUN.BAT"), expect_dortorun);
        expect_time_left(p.back_minutes);
        EXPECT_EQ(t.raw.find("Press (Enter) to continue", from), std::string::npos);
    }

    // Leaves with X: the loop runs to its end (status 0) and the door command is gone.
    void leave()
    {
        t.send("x\r");
        ASSERT_TRUE(t.wait_exit(10000)) << t.screen();
        EXPECT_EQ(t.exit_code, 0);
        EXPECT_EQ(home_file("DORTORUN.BAT"), kNeutral);
        EXPECT_FALSE(home_has("doorsys.old"));
        EXPECT_EQ(tu_read(bbs + "/DOOR.SYS"), door_sys(60)); // the BBS's own file is never touched
    }
};



TEST_F(LoopCall, SeveralDoorsInARowChargeExactlyTheWholeMinutesSpent)
{
    // Left from an earlier call: KESTA.BAT must start this one afresh.
    tu_write(hv + "/SECTIME.TMP", sectime(kT0 - 7200, 1, "games.men", "game"));
    tu_write(hv + "/door.sys", door_sys(5));
    // Bravo leaves the home directory and fails; the loop must neither mind nor lose the files.
    tu_write(hv + "/doors/bravo.bat", "cd doors\r\n" + door_line("bravo 45 7") + "\r\n");
    door_bat("back", "back -100");
    tu_write(hv + "/velmoran.men", tu_read(hv + "/velmoran.men") + "Back In Time,back.bat,10,N\r\n");
    // 40 s in the menu then 130 s in a door: 0 minutes and then 2, with 50 s carried; and so on.
    // The last door sets the clock back 100 s, to 75 s before the reference: nothing is given
    // back, and counting starts again at the clock's new now.
    const Pass passes[] = {
        {40, "1", "alpha", 130, 60, 0, 58, 120, "velmoran.men", "velm"},
        {70, "2", "bravo", 45, 56, 240, 56, 240, "velmoran.men", "velm", "doors", 7},
        {20, "1", "alpha", 130, 55, 300, 53, 420, "velmoran.men", "velm"},
        {10, "7", "back", -100, 53, 420, 53, 345, "velmoran.men", "velm"},
        // The clock goes back 100 s while the caller is at the menu: the menu neither ends the
        // call nor gives time, dropfix restarts the count, and the door's 130 s cost 2 minutes.
        {-100, "1", "alpha", 130, 53, 245, 51, 365, "velmoran.men", "velm"},
    };
    start();
    ASSERT_TRUE(wait_raw("Press (Enter) to continue", 0)) << t.screen();
    EXPECT_EQ(home_file("SECTIME.TMP"), sectime(kT0, 0, "velmoran.men", "velm"));
    expect_door_sys(home_file("DOOR.SYS"), 60, "copied from the BBS");
    open_call(kMainPrompt);
    expect_time_left(60);
    for (const Pass &p : passes) {
        std::string bat = tu_read(hv + "/doors/" + p.tag + ".bat");
        door_pass(p, kMainPrompt, "@ECHO OFF\r\n" + bat);
    }
    leave();
    // 7 minutes were charged before the clock went back, none for the steps back, 2 after; the
    // last menu run is not charged.
    expect_door_sys(home_file("DOOR.SYS"), 51, "after X");
    EXPECT_EQ(home_file("SECTIME.TMP"), sectime(kT0 + 365, 1, "velmoran.men", "velm"));
    EXPECT_EQ(next_run("alpha"), 4);
}

TEST_F(LoopCall, SubmenuStartAndBackToTheMenuEachDoorWasChosenFrom)
{
    start({"games.men", "game"});
    ASSERT_TRUE(wait_raw("Press (Enter) to continue", 0)) << t.screen();
    EXPECT_EQ(home_file("SECTIME.TMP"), sectime(kT0, 0, "games.men", "game"));
    open_call(kSubPrompt);
    EXPECT_NE(t.screen().find("1   Dice"), std::string::npos) << t.screen();
    door_pass({30, "1", "dice", 61, 60, 0, 59, 60, "games.men", "game"}, kSubPrompt, dortorun("dice 61"));
    // Q to the main menu, a door there, then the submenu through its entry and a door in it.
    set_clock(clock_now + 29);
    t.send("q\r");
    ASSERT_TRUE(wait_menu(kMainPrompt)) << t.screen();
    door_pass({0, "1", "alpha", 130, 58, 120, 56, 240, "velmoran.men", "velm"}, kMainPrompt,
              dortorun("alpha 130"));
    t.send("3\r");
    ASSERT_TRUE(wait_menu(kSubPrompt)) << t.screen();
    door_pass({0, "1", "dice", 61, 56, 240, 55, 300, "games.men", "game"}, kSubPrompt, dortorun("dice 61"));
    leave();
    EXPECT_EQ(home_file("SECTIME.TMP"), sectime(kT0 + 300, 1, "games.men", "game"));
}

TEST_F(LoopCall, LockedOutCallerStaysInTheMenuAndUnendedBatchFilesRun)
{
    start();
    open_call(kMainPrompt);
    // The locked door: lockout refuses, the door never runs, and the caller is back in the menu.
    set_clock(clock_now + 50);
    size_t from = t.raw.size();
    t.send("4\r");
    ASSERT_TRUE(wait_raw(kRefused, from)) << t.screen();
    // The refusal stays on the screen until the caller presses a key.
    t.pump(300);
    EXPECT_NE(t.screen().find(kRefused), std::string::npos) << t.screen();
    t.send(" ");
    ASSERT_TRUE(wait_menu(kMainPrompt, kRefused)) << t.screen();
    EXPECT_EQ(next_run("locked"), 1);
    EXPECT_EQ(home_file("DORTORUN.BAT"), dortorun("locked 300", true));
    expect_door_sys(home_file("DOOR.SYS"), 60, "after the refusal");
    EXPECT_EQ(home_file("SECTIME.TMP"), sectime(kT0, 1, "velmoran.men", "velm"));
    expect_time_left(60);
    // Doors whose batch files lack the last line end: one behind a lockout that lets the
    // caller in, one without.
    door_pass({20, "5", "open", 59, 59, 60, 58, 120, "velmoran.men", "velm"}, kMainPrompt,
              dortorun("open 59", true));
    std::string bare = dortorun("bare 90");
    door_pass({0, "6", "bare", 90, 58, 120, 57, 180, "velmoran.men", "velm"}, kMainPrompt,
              bare.substr(0, bare.size() - 2));
    leave();
}

TEST_F(LoopCall, XAtTheFirstMenuChargesNothing)
{
    tu_write(hv + "/DORTORUN.BAT", dortorun("alpha 130")); // left from an earlier call
    start();
    open_call(kMainPrompt);
    set_clock(clock_now + 100);
    leave();
    EXPECT_EQ(home_file("DOOR.SYS"), door_sys(60));
    EXPECT_EQ(home_file("SECTIME.TMP"), sectime(kT0, 0, "velmoran.men", "velm"));
    EXPECT_FALSE(home_has("SFDOORS.DAT"));
    EXPECT_EQ(next_run("alpha"), 1);
}

// The embedded home as the demo runs it: copied to a fresh directory, KESTA.BAT run there with
// the programs and the home on PATH. A person plays it through: a door, a locked-but-allowed
// door, a submenu door, and out.
TEST(LoopHome, DemoHomePlaysThroughTheLoop)
{
    if (tu_faketime_lib().empty())
        GTEST_SKIP() << "libfaketime not installed";
    TempDir home("hvhome");
    std::filesystem::copy(tu_src("examples/home"), home.path, std::filesystem::copy_options::recursive);
    // Its KESTA.BAT is the builder's text for a home that is the current directory, with the
    // BBS's DOOR.SYS in its bbs folder: every call starts from the BBS's copy.
    ASSERT_EQ(tu_read(home / "KESTA.BAT"), tu_kesta_bat(".\\bbs\\", ".\\"));
    std::string bbs_door_sys = tu_read(home / "bbs/door.sys");
    tu_write(home / "door.sys", "stale copy of an earlier call\r\n");
    TempDir clock("hvhomeclock");
    tu_write(clock / "clock", "2025-12-21 10:00:00\n");
    TuFaketimeShared shared{"hvloop", next_shared_tag()};
    std::map<std::string, std::string> env = call_env(clock / "clock", shared);
    env["PATH"] = std::string(HALVORIA_BUILD_DIR) + ":" + home.path + ":/usr/bin:/bin";
    PtyTerm t;
    ASSERT_TRUE(t.start({tu_bin("runbat"), "KESTA.BAT"}, home.path, env));
    // The menu with prompt, once what the door left on the screen has been cleared away.
    auto wait_menu = [&t](const char *prompt, const std::string &gone) {
        for (int waited = 0; waited < 10000; waited += 10) {
            std::string s = t.screen();
            if (s.find(prompt) != std::string::npos && (gone.empty() || s.find(gone) == std::string::npos))
                return true;
            t.pump(10);
        }
        return false;
    };
    ASSERT_TRUE(t.wait_raw("Press (Enter) to continue", 0)) << t.screen();
    t.send("\r");
    // Then the opening bulletin, once a call.
    size_t bulletin = t.raw.size();
    ASSERT_TRUE(t.wait_raw("Opening Bulletin", 0)) << t.screen();
    ASSERT_TRUE(t.wait_raw("Press (Enter) to continue", bulletin)) << t.screen();
    t.send("\r");
    ASSERT_TRUE(wait_menu(kMainPrompt, "Press (Enter)")) << t.screen();
    EXPECT_NE(t.screen().find("Halvoria Demo BBS Doors"), std::string::npos) << t.screen();

    struct Step {
        const char *choice, *door_says, *keys, *gone, *back;
    };
    const Step steps[] = {
        {"6", "Press ENTER to return: ", "\r", "Hello from a Halvoria door!", kMainPrompt},
        {"3", "Press ENTER to return: ", "\r", "The time on this BBS is 10:00:00", kMainPrompt},
        {"4", nullptr, nullptr, "", kSubPrompt},
        {"2", "ENTER to roll again, Q to quit: ", "q\r", "You rolled", kSubPrompt},
    };
    for (const Step &st : steps) {
        SCOPED_TRACE(std::string("choice ") + st.choice);
        size_t from = t.raw.size();
        t.send(std::string(st.choice) + "\r");
        if (st.door_says) {
            ASSERT_TRUE(t.wait_raw(st.door_says, from)) << t.screen();
            EXPECT_NE(t.raw.find(st.gone, from), std::string::npos) << t.screen();
            t.send(st.keys);
        }
        ASSERT_TRUE(wait_menu(st.back, st.gone)) << t.screen();
    }
    EXPECT_EQ(tu_read(home / "DORTORUN.BAT"), "@ECHO OFF\r\nsh %HALVORIA_SHARED%doors/dice.sh\r\n");
    t.send("x\r");
    ASSERT_TRUE(t.wait_exit(10000)) << t.screen();
    EXPECT_EQ(t.exit_code, 0);
    EXPECT_EQ(tu_read(home / "DORTORUN.BAT"), kNeutral);
    // The clock stood still: nothing charged, the call ends in the submenu it was last in.
    std::string ds = tu_read(home / "door.sys");
    EXPECT_EQ(ds, bbs_door_sys);
    EXPECT_EQ(tu_read(home / "bbs/door.sys"), bbs_door_sys) << "the BBS's own file is never touched";
    std::vector<std::string> st = lines_of(LoopCall::read_dos(home.path, "SECTIME.TMP"));
    ASSERT_EQ(st.size(), 4u);
    EXPECT_EQ(st[0], "1766311200");
    EXPECT_EQ(st[1], "1");
    EXPECT_EQ(st[2], "games.men");
}

} // namespace
