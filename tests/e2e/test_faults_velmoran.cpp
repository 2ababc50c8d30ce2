// velmoran choosing a door with each of its file operations failing or killed in turn:
// DORTORUN.BAT, SECTIME.TMP and BULLETIN.DAT stay whole, and each failure shows its message.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/homes.h"
#include "test_faults_support.h"

namespace {

using faults::Op;

const char kNoDortorun[] = "Unable to open DORTORUN.BAT!! Notify Sysop!";
const char kNoSectime[] = "Cannot open SECTIME.TMP file.";
const char kNoBullOpen[] = "Cannot open BULLETIN.DAT file.";
const char kNoBullWrite[] = "Cannot write BULLETIN.DAT file.";
const char kExitBat[] = "@echo off\r\necho Returning To BBS";
const char kOldSectime[] = "1797933600\r\n1\r\nvelmoran.men\r\nvelm\r\n";

// One BULLETIN.DAT record: the name, 5 runs in December 2026, 9 in all.
std::string bull_record(const char *name)
{
    std::string rec(116, '\0');
    memcpy(&rec[0], name, strlen(name));
    rec[40 + 6 * 11] = 5;
    rec[40 + 6 * 11 + 4] = static_cast<char>(2026 & 0xff);
    rec[40 + 6 * 11 + 5] = static_cast<char>(2026 >> 8);
    rec[112] = 9;
    return rec;
}

// What one run left, and what it showed.
struct Outcome {
    int exit_code = -1;
    std::string raw;
    bool refused = false;     // the door's DORTORUN.BAT could not be written
    std::string bat_refused;  // DORTORUN.BAT when that was shown
    int pid = -1;             // the run's process
};

struct VelmoranFaults : ::testing::Test {
    TempDir home{"hvfvelm"};
    std::string log = home / "ops.log";
    std::string old_bull = bull_record("MENUS") + bull_record("DICE");
    std::string new_bat, new_st, new_bull;

    void SetUp() override
    {
        tu_write(home / "door.sys", tu_local_door_sys());
        tu_write(home / "velmoran.ctl", "Test BBS\r\nn\r\ny\r\n\r\n\r\nbats\\\r\n\r\n");
        tu_write(home / "velmoran.men", "Games,GAMES.MEN,10,N,game\r\n");
        tu_write(home / "games.men", "Dice,dice.bat,10,N\r\n");
        mkdir((home / "bats").c_str(), 0755);
        tu_write(home / "bats/dice.bat", "sh doors/dice.sh\r\n");
    }
    // The rewritten files as before the call; leftovers of killed runs stay.
    void restore()
    {
        tu_write(home / "DORTORUN.BAT", kExitBat);
        tu_write(home / "SECTIME.TMP", kOldSectime);
        tu_write(home / "bulletin.dat", old_bull);
        unlink((home / "SECTIME.OLD").c_str());
    }
    // Goes into the Games submenu and picks Dice; when the door cannot be made ready, notes the
    // files at that moment and leaves with X.
    Outcome pick(const std::map<std::string, std::string> &fault,
                 const std::vector<std::string> &wrap = {})
    {
        std::map<std::string, std::string> env = fault;
        tu_add_faketime(env, "@2026-12-22 10:00:00");
        std::vector<std::string> argv = wrap;
        argv.push_back(tu_bin("velmoran"));
        argv.push_back("door.sys");
        PtyTerm t;
        Outcome o;
        if (!t.start(argv, home.path, env))
            return o;
        o.pid = t.pid;
        if (faults::wait_raw(t, "or <ENTER> to Relist ->")) { // the main menu: Games is 1
            t.send("1\r");
            if (faults::wait_raw(t, ">uit to Main Menu ->")) {
                size_t mark = t.raw.size();
                t.send("1\r");
                if (faults::wait_raw(t, kNoDortorun, mark)) {
                    o.refused = true;
                    o.bat_refused = tu_read(home / "DORTORUN.BAT");
                    t.send("x\r");
                }
            }
        }
        t.wait_exit(4000);
        o.exit_code = t.exit_code;
        o.raw = t.raw;
        return o;
    }
    std::vector<Op> clean_pick()
    {
        restore();
        Outcome o = pick(faults::fault_env(0, "", log));
        EXPECT_EQ(o.exit_code, 0) << o.raw;
        new_bat = tu_read(home / "DORTORUN.BAT");
        new_st = tu_read(home / "SECTIME.TMP");
        new_bull = tu_read(home / "bulletin.dat");
        EXPECT_EQ(new_bat, "@ECHO OFF\r\nsh doors/dice.sh\r\n");
        EXPECT_EQ(new_st, "1797933600\r\n1\r\nGAMES.MEN\r\ngame\r\n");
        EXPECT_EQ(new_bull.size(), old_bull.size());
        EXPECT_NE(new_bull, old_bull);
        std::vector<Op> ops = faults::read_log(log);
        unlink(log.c_str());
        return ops;
    }
    // Each file old or new, and never a later one changed before an earlier one.
    void check_files(const std::string &what)
    {
        std::string bat = tu_read(home / "DORTORUN.BAT"), st = tu_read(home / "SECTIME.TMP");
        std::string bull = tu_read(home / "bulletin.dat");
        ASSERT_TRUE(bat == kExitBat || bat == new_bat) << what << ": DORTORUN.BAT is\n" << bat;
        ASSERT_TRUE(st == kOldSectime || st == new_st) << what << ": SECTIME.TMP is\n" << st;
        ASSERT_TRUE(bull == old_bull || bull == new_bull) << what << ": BULLETIN.DAT changed";
        if (tu_exists(home / "SECTIME.OLD")) {
            ASSERT_EQ(tu_read(home / "SECTIME.OLD"), kOldSectime) << what;
        }
        if (st == new_st) {
            ASSERT_EQ(bat, new_bat) << what;
        }
        if (bull == new_bull) {
            ASSERT_EQ(st, new_st) << what;
        }
    }
};

TEST_F(VelmoranFaults, DoorChosenWithEachOperationFailingOnce)
{
    std::vector<Op> ops = clean_pick();
    ASSERT_GE(ops.size(), 10u);
    for (size_t i = 1; i <= ops.size(); i++) {
        restore();
        Outcome o = pick(faults::fault_env(static_cast<int>(i), "fail", log));
        const Op &op = ops[i - 1];
        std::string what = "fail at " + std::to_string(i) + " (" + op.kind + " " + op.name + ")";
        check_files(what);
        EXPECT_TRUE(faults::temps_in(home.path).empty()) << what;
        std::string st = tu_read(home / "SECTIME.TMP"), bull = tu_read(home / "bulletin.dat");
        if (op.name == "DORTORUN.BAT") {
            // Refused: the menu comes back with nothing else touched, and X still neutralises.
            EXPECT_TRUE(o.refused) << what << o.raw;
            EXPECT_EQ(o.bat_refused, kExitBat) << what;
            EXPECT_EQ(st, kOldSectime) << what;
            EXPECT_EQ(bull, old_bull) << what;
            EXPECT_EQ(o.exit_code, 1) << what;
        } else if (op.name == "SECTIME.OLD" || op.name == "SECTIME.TMP") {
            EXPECT_NE(o.raw.find(kNoSectime), std::string::npos) << what;
            EXPECT_EQ(st, kOldSectime) << what;
            EXPECT_EQ(bull, old_bull) << what;
            EXPECT_EQ(o.exit_code, 1) << what;
        } else if (op.name == "bulletin.dat") {
            bool open = op.kind == "create";
            EXPECT_NE(o.raw.find(open ? kNoBullOpen : kNoBullWrite), std::string::npos) << what;
            EXPECT_EQ(bull, old_bull) << what;
            EXPECT_EQ(o.exit_code, open ? 1 : 0) << what;
        } else {
            // Only the sync of a directory after a rename may fail without harm.
            ASSERT_EQ(op.name, ".") << what;
            EXPECT_EQ(o.exit_code, 0) << what;
            EXPECT_EQ(bull, new_bull) << what;
        }
    }
}

TEST_F(VelmoranFaults, DoorChosenKilledBeforeEachOperation)
{
    std::vector<Op> ops = clean_pick();
    int leftovers = 0;
    for (size_t i = 1; i <= ops.size(); i++) {
        restore();
        Outcome o = pick(faults::fault_env(static_cast<int>(i), "kill", log));
        std::string what = "kill at " + std::to_string(i);
        EXPECT_EQ(o.exit_code, 128 + 9) << what;
        check_files(what);
        // Each run sweeps what the killed ones before it left: at most this one's are here.
        std::set<std::string> left = faults::temps_in(home.path);
        leftovers += left.empty() ? 0 : 1;
        for (const auto &t : left)
            EXPECT_NE(t.find(std::string(".").append(std::to_string(o.pid)).append(".")), std::string::npos) << what << t;
    }
    // The hidden leftovers of killed runs change nothing for the next run, which removes them:
    // their processes are gone.
    EXPECT_GT(leftovers, 0);
    restore();
    Outcome o = pick({});
    EXPECT_EQ(o.exit_code, 0);
    EXPECT_EQ(tu_read(home / "DORTORUN.BAT"), new_bat);
    EXPECT_EQ(tu_read(home / "SECTIME.TMP"), new_st);
    EXPECT_EQ(tu_read(home / "bulletin.dat"), new_bull);
    EXPECT_TRUE(faults::temps_in(home.path).empty());
}

// The home directory cannot be written in: the door is refused with the message, X too, and
// nothing is touched.
TEST_F(VelmoranFaults, ReadOnlyHomeDirectory)
{
    if (!faults::can_drop_root())
        GTEST_SKIP() << "no user namespace to drop root in";
    restore();
    chmod(home.path.c_str(), 0555);
    Outcome o = pick({}, {"unshare", "--map-user=1000", "--map-group=1000"});
    chmod(home.path.c_str(), 0755);
    EXPECT_TRUE(o.refused) << o.raw;
    EXPECT_EQ(o.exit_code, 1);
    size_t first = o.raw.find(kNoDortorun);
    EXPECT_NE(o.raw.find(kNoDortorun, first + 1), std::string::npos) << "X gave no message";
    EXPECT_EQ(tu_read(home / "DORTORUN.BAT"), kExitBat);
    EXPECT_EQ(tu_read(home / "SECTIME.TMP"), kOldSectime);
    EXPECT_EQ(tu_read(home / "bulletin.dat"), old_bull);
    EXPECT_TRUE(faults::temps_in(home.path).empty());
}

} // namespace
