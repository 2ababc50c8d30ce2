// dropfix with a disk that fails or a process killed at each of its file operations in turn:
// DOOR.SYS, SECTIME.TMP and SFDOORS.DAT are never lost or partial, and each failure gets its
// own message.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/homes.h"
#include "test_faults_support.h"

namespace {

using faults::Op;

constexpr long long kRef = 1797933600;           // 2026-12-22 10:00:00 UTC
const char kCharge[] = "2026-12-22 10:02:10";   // two minutes later: 2 minutes charged
const char kCannotModify[] = "Cannot modify DOOR.SYS file.\n";
const char kCannotSectime[] = "Cannot open SECTIME.TMP file.\n";
const char kCannotSfdoors[] = "Cannot create SFDOORS.DAT file.\n";

std::string sectime(long long ref, int pass, const char *menu, const char *disp)
{
    return std::to_string(ref) + "\r\n" + std::to_string(pass) + "\r\n" + menu + "\r\n" + disp +
           "\r\n";
}

struct DropfixFaults : ::testing::Test {
    TempDir dir{"hvfdrop"};
    std::string log = dir / "ops.log";
    std::string old_ds = tu_read(tu_src("tests/dropfix/fixtures/door.sys"));
    std::string old_st = sectime(kRef, 0, "velmoran.men", "velm");
    std::string new_ds, new_st, new_sf;

    // The files as before a charging run; leftovers of killed runs stay.
    void restore()
    {
        tu_write(dir / "DOOR.SYS", old_ds);
        tu_write(dir / "SECTIME.TMP", old_st);
        for (const char *n : {"doorsys.old", "SECTIME.OLD", "SFDOORS.DAT"})
            unlink((dir / n).c_str());
    }
    RunResult run(const std::map<std::string, std::string> &fault, const char *when = kCharge,
                  const std::vector<std::string> &args = {})
    {
        std::map<std::string, std::string> env = fault;
        tu_add_faketime(env, when);
        std::vector<std::string> argv{tu_bin("dropfix")};
        argv.insert(argv.end(), args.begin(), args.end());
        return tu_run(argv, dir.path, "", env, 10);
    }
    // A clean charging run: the new contents and the operations it makes.
    std::vector<Op> clean_charge()
    {
        restore();
        RunResult r = run(faults::fault_env(0, "", log));
        EXPECT_EQ(r.exit_code, 0) << r.err;
        new_ds = tu_read(dir / "DOOR.SYS");
        new_st = tu_read(dir / "SECTIME.TMP");
        new_sf = tu_read(dir / "SFDOORS.DAT");
        EXPECT_NE(new_ds, old_ds);
        EXPECT_EQ(new_st, sectime(kRef + 120, 1, "velmoran.men", "velm"));
        EXPECT_FALSE(new_sf.empty());
        std::vector<Op> ops = faults::read_log(log);
        unlink(log.c_str());
        return ops;
    }
    // What every run must leave: each file old or new, backups whole, and the reference never
    // moved on without the minutes charged.
    void check_files(const std::string &what)
    {
        std::string ds = tu_read(dir / "DOOR.SYS"), st = tu_read(dir / "SECTIME.TMP");
        ASSERT_TRUE(ds == old_ds || ds == new_ds) << what << ": DOOR.SYS is\n" << ds;
        ASSERT_TRUE(st == old_st || st == new_st) << what << ": SECTIME.TMP is\n" << st;
        ASSERT_FALSE(st == new_st && ds == old_ds) << what << ": reference moved, nothing charged";
        if (tu_exists(dir / "SFDOORS.DAT")) {
            ASSERT_EQ(tu_read(dir / "SFDOORS.DAT"), new_sf) << what;
        }
        if (tu_exists(dir / "doorsys.old")) {
            ASSERT_EQ(tu_read(dir / "doorsys.old"), old_ds) << what;
        }
        if (tu_exists(dir / "SECTIME.OLD")) {
            ASSERT_EQ(tu_read(dir / "SECTIME.OLD"), old_st) << what;
        }
    }
};

// The message a failing operation on this file must give, "" when the failure is harmless.
const char *charge_message(const Op &op)
{
    if (op.name == "." || op.kind == "remove")
        return ""; // the directory sync and the removal of the backups are not needed for safety
    if (op.name == "doorsys.old" || op.name == "DOOR.SYS")
        return kCannotModify;
    if (op.name == "SECTIME.OLD" || op.name == "SECTIME.TMP" || op.name == "SECTIME.CHG")
        return kCannotSectime;
    if (op.name == "SFDOORS.DAT")
        return kCannotSfdoors;
    return "?";
}

TEST_F(DropfixFaults, ChargeWithEachOperationFailingOnce)
{
    std::vector<Op> ops = clean_charge();
    ASSERT_GE(ops.size(), 10u);
    for (size_t i = 1; i <= ops.size(); i++) {
        restore();
        RunResult r = run(faults::fault_env(static_cast<int>(i), "fail", log));
        std::string what = "fail at " + std::to_string(i) + " (" + ops[i - 1].kind + " " +
                           ops[i - 1].name + ")";
        check_files(what);
        EXPECT_TRUE(faults::temps_in(dir.path).empty()) << what;
        const char *msg = charge_message(ops[i - 1]);
        ASSERT_STRNE(msg, "?") << what;
        if (!*msg) {
            EXPECT_EQ(r.exit_code, 0) << what << "\n" << r.err;
            EXPECT_EQ(tu_read(dir / "DOOR.SYS"), new_ds) << what;
            EXPECT_EQ(r.err.find("Cannot"), std::string::npos) << what << "\n" << r.err;
            // A note whose removal failed waits for the next run to discard it, which would
            // put one operation more in front of the next failure.
            unlink((dir / "SECTIME.CHG").c_str());
            continue;
        }
        EXPECT_EQ(r.exit_code, 1) << what;
        EXPECT_NE(r.err.find(msg), std::string::npos) << what << "\n" << r.err;
        // A charge that failed changed nothing; only SFDOORS.DAT can fail after it.
        bool charged = std::string(msg) == kCannotSfdoors;
        EXPECT_EQ(tu_read(dir / "DOOR.SYS"), charged ? new_ds : old_ds) << what;
        EXPECT_EQ(tu_read(dir / "SECTIME.TMP"), charged ? new_st : old_st) << what;
        EXPECT_FALSE(tu_exists(dir / "SFDOORS.DAT")) << what; // no stale minutes for the door
    }
}

TEST_F(DropfixFaults, ChargeOnADiskThatFillsUp)
{
    std::vector<Op> ops = clean_charge();
    for (size_t i = 1; i <= ops.size(); i++) {
        restore();
        RunResult r = run(faults::fault_env(static_cast<int>(i), "full", log));
        std::string what = "full from " + std::to_string(i);
        check_files(what);
        EXPECT_TRUE(faults::temps_in(dir.path).empty()) << what;
        bool done = tu_read(dir / "SFDOORS.DAT") == new_sf;
        EXPECT_EQ(r.exit_code, done ? 0 : 1) << what << "\n" << r.err;
        if (!done) {
            EXPECT_NE(r.err.find("Cannot "), std::string::npos) << what;
        }
    }
}

TEST_F(DropfixFaults, ChargeKilledBeforeEachOperation)
{
    std::vector<Op> ops = clean_charge();
    // What a run 3 min 15 s after the reference leaves when it finds whatever the killed run
    // left: 3 minutes charged in all, never 5 (the killed run's 2 charged again) nor 1.
    restore();
    ASSERT_EQ(run({}, "2026-12-22 10:03:15").exit_code, 0);
    const std::string after_ds = tu_read(dir / "DOOR.SYS");
    const std::string after_st = tu_read(dir / "SECTIME.TMP");
    ASSERT_EQ(after_st, sectime(kRef + 180, 1, "velmoran.men", "velm"));
    int between = 0;
    for (size_t i = 1; i <= ops.size() + 1; i++) {
        restore();
        RunResult r = run(faults::fault_env(static_cast<int>(i), "kill", log));
        std::string what = "kill at " + std::to_string(i) +
                           (i <= ops.size() ? " (" + ops[i - 1].kind + " " + ops[i - 1].name + ")"
                                            : " (never)");
        EXPECT_EQ(r.exit_code, i <= ops.size() ? 128 + 9 : 0) << what;
        check_files(what);
        if (tu_read(dir / "DOOR.SYS") == new_ds && tu_read(dir / "SECTIME.TMP") == old_st)
            between++;
        RunResult next = run({}, "2026-12-22 10:03:15");
        EXPECT_EQ(next.exit_code, 0) << what << "\n" << next.err;
        EXPECT_EQ(tu_read(dir / "DOOR.SYS"), after_ds) << what << ": charged wrongly";
        EXPECT_EQ(tu_read(dir / "SECTIME.TMP"), after_st) << what;
        EXPECT_FALSE(tu_exists(dir / "SECTIME.CHG")) << what;
        // The killed run's temporaries are gone too: that process is no more.
        EXPECT_TRUE(faults::temps_in(dir.path).empty()) << what;
    }
    // A kill right between the two renames leaves DOOR.SYS charged with the reference where it
    // was; the next run finishes the charge from SECTIME.CHG instead of charging again.
    EXPECT_EQ(between, 1);
}

// The menu runs between a killed dropfix and the next one, and writes SECTIME.TMP (the menu
// chosen, the RIP state) with the old reference: the next run still moves the reference on
// from the note, keeping what the menu wrote.
TEST_F(DropfixFaults, ChargeKilledBetweenRenamesThenTheMenuWrites)
{
    std::vector<Op> ops = clean_charge();
    size_t at = 0;
    for (size_t i = 0; i + 1 < ops.size(); i++)
        if (ops[i].kind == "rename" && ops[i].name == "DOOR.SYS")
            at = i + 2; // the rename of SECTIME.TMP that follows
    ASSERT_GT(at, 0u);
    restore();
    ASSERT_EQ(run({}, "2026-12-22 10:03:15").exit_code, 0);
    const std::string after_ds = tu_read(dir / "DOOR.SYS"); // 3 minutes charged
    restore();
    run(faults::fault_env(static_cast<int>(at), "kill", log));
    ASSERT_EQ(tu_read(dir / "DOOR.SYS"), new_ds);
    ASSERT_EQ(tu_read(dir / "SECTIME.TMP"), old_st);
    tu_write(dir / "SECTIME.TMP", sectime(kRef, 2, "games.men", "game"));
    RunResult r = run({}, "2026-12-22 10:03:15");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("SECTIME.TMP brought up to date"), std::string::npos) << r.err;
    EXPECT_EQ(tu_read(dir / "SECTIME.TMP"), sectime(kRef + 180, 2, "games.men", "game"));
    EXPECT_EQ(tu_read(dir / "DOOR.SYS"), after_ds);
    RunResult again = run({}, "2026-12-22 10:03:15");
    EXPECT_EQ(tu_read(dir / "SECTIME.TMP"), sectime(kRef + 180, 2, "games.men", "game"));
    EXPECT_EQ(again.err.find("brought up to date"), std::string::npos) << again.err;
}

TEST_F(DropfixFaults, CreationFailingOrKilledAtEachOperation)
{
    const std::string want = sectime(kRef, 0, "games.men", "");
    unlink((dir / "SECTIME.TMP").c_str());
    RunResult clean = run(faults::fault_env(0, "", log), "2026-12-22 10:00:00", {"games.men"});
    ASSERT_EQ(clean.exit_code, 0);
    ASSERT_EQ(tu_read(dir / "SECTIME.TMP"), want);
    std::vector<Op> ops = faults::read_log(log);
    ASSERT_GE(ops.size(), 3u); // create, write, rename: a file made afresh each call, unsynced
    for (const char *mode : {"fail", "kill"}) {
        for (size_t i = 1; i <= ops.size(); i++) {
            unlink((dir / "SECTIME.TMP").c_str());
            RunResult r = run(faults::fault_env(static_cast<int>(i), mode, log),
                              "2026-12-22 10:00:00", {"games.men"});
            std::string what = std::string(mode) + " at " + std::to_string(i);
            bool there = tu_exists(dir / "SECTIME.TMP");
            if (there) {
                EXPECT_EQ(tu_read(dir / "SECTIME.TMP"), want) << what;
            }
            if (std::string(mode) == "kill") {
                EXPECT_EQ(r.exit_code, 128 + 9) << what;
                continue;
            }
            EXPECT_TRUE(faults::temps_in(dir.path).empty()) << what;
            // Only the directory sync after the rename may fail without harm.
            EXPECT_EQ(there, ops[i - 1].name == ".") << what;
            EXPECT_EQ(r.exit_code, there ? 0 : 1) << what;
            if (!there) {
                EXPECT_NE(r.err.find(kCannotSectime), std::string::npos) << what << r.err;
            }
        }
    }
}

// A file-size limit (ulimit -f) below DOOR.SYS's size: the write that crosses it fails like a
// full disk, instead of the limit's signal killing dropfix with a partial temporary left.
TEST_F(DropfixFaults, FileSizeLimitFailsTheRewriteCleanly)
{
    restore();
    std::string big = old_ds;
    for (int i = 0; i < 100; i++)
        big += "padding line " + std::to_string(i) + " of a long DOOR.SYS\r\n";
    tu_write(dir / "DOOR.SYS", big);
    std::map<std::string, std::string> env;
    tu_add_faketime(env, kCharge);
    RunResult r =
        tu_run({"prlimit", "--fsize=2048", tu_bin("dropfix")}, dir.path, "", env, 10);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find(kCannotModify), std::string::npos) << r.err;
    EXPECT_EQ(tu_read(dir / "DOOR.SYS"), big);
    EXPECT_EQ(tu_read(dir / "SECTIME.TMP"), old_st);
    EXPECT_TRUE(faults::temps_in(dir.path).empty());
}

// A home directory the program may not write in (the permission bits obeyed by a mapped
// non-root user): nothing is charged, nothing is lost, and the first failure is reported.
TEST_F(DropfixFaults, ReadOnlyHomeDirectory)
{
    if (!faults::can_drop_root())
        GTEST_SKIP() << "no user namespace to drop root in";
    restore();
    chmod(dir.path.c_str(), 0555);
    std::map<std::string, std::string> env;
    tu_add_faketime(env, kCharge);
    RunResult r = tu_run({"unshare", "--map-user=1000", "--map-group=1000", tu_bin("dropfix")},
                         dir.path, "", env, 10);
    chmod(dir.path.c_str(), 0755);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find(kCannotModify), std::string::npos) << r.err;
    EXPECT_EQ(tu_read(dir / "DOOR.SYS"), old_ds);
    EXPECT_EQ(tu_read(dir / "SECTIME.TMP"), old_st);
    EXPECT_TRUE(faults::temps_in(dir.path).empty());
}

// DOOR32.SYS goes through the same rewrite: with each operation failing or the program
// killed before it, DOOR32.SYS and SECTIME.TMP hold old or new content, never one charged
// without the other moved on (but for the one kill between the renames), and its backup is
// whole.
TEST_F(DropfixFaults, Door32ChargeFailingOrKilledAtEachOperation)
{
    const std::string old_d32 = "2\r\n436\r\n38400\r\nHost 1\r\n37\r\nJo Public\r\nJo\r\n100\r\n45\r\n1\r\n3\r\n";
    const std::string new_d32 = "2\r\n436\r\n38400\r\nHost 1\r\n37\r\nJo Public\r\nJo\r\n100\r\n43\r\n1\r\n3\r\n";
    auto restore32 = [&] {
        unlink((dir / "DOOR.SYS").c_str());
        tu_write(dir / "DOOR32.SYS", old_d32);
        tu_write(dir / "SECTIME.TMP", old_st);
        for (const char *n : {"door32.old", "SECTIME.OLD", "SFDOORS.DAT"})
            unlink((dir / n).c_str());
    };
    restore32();
    RunResult clean = run(faults::fault_env(0, "", log));
    ASSERT_EQ(clean.exit_code, 0) << clean.err;
    ASSERT_EQ(tu_read(dir / "DOOR32.SYS"), new_d32);
    const std::string new_sectime = tu_read(dir / "SECTIME.TMP");
    std::vector<Op> ops = faults::read_log(log);
    unlink(log.c_str());
    ASSERT_GE(ops.size(), 10u);
    int between = 0;
    for (const char *mode : {"fail", "kill"}) {
        for (size_t i = 1; i <= ops.size(); i++) {
            restore32();
            RunResult r = run(faults::fault_env(static_cast<int>(i), mode, log));
            std::string what = std::string(mode) + " at " + std::to_string(i) + " (" +
                               ops[i - 1].kind + " " + ops[i - 1].name + ")";
            std::string d = tu_read(dir / "DOOR32.SYS"), st = tu_read(dir / "SECTIME.TMP");
            ASSERT_TRUE(d == old_d32 || d == new_d32) << what << ": DOOR32.SYS is\n" << d;
            ASSERT_TRUE(st == old_st || st == new_sectime) << what;
            ASSERT_FALSE(st == new_sectime && d == old_d32) << what;
            if (d == new_d32 && st == old_st)
                between++;
            if (tu_exists(dir / "door32.old")) {
                ASSERT_EQ(tu_read(dir / "door32.old"), old_d32) << what;
            }
            EXPECT_FALSE(tu_exists(dir / "DOOR.SYS")) << what;
            if (std::string(mode) == "kill") {
                // The next run at the same moment leaves the one charge: none lost, none twice.
                RunResult again = run({});
                EXPECT_EQ(again.exit_code, 0) << what << "\n" << again.err;
                EXPECT_EQ(tu_read(dir / "DOOR32.SYS"), new_d32) << what;
                EXPECT_EQ(tu_read(dir / "SECTIME.TMP"), new_sectime) << what;
            }
            if (std::string(mode) == "fail") {
                EXPECT_TRUE(faults::temps_in(dir.path).empty()) << what;
                if (r.exit_code != 0) {
                    EXPECT_NE(r.err.find("Cannot "), std::string::npos) << what << "\n" << r.err;
                }
            }
        }
    }
    EXPECT_LE(between, 1);
}

} // namespace

// The sequence the killing soak found. The first dropfix run of a call is killed, so velmoran
// starts without SECTIME.TMP; the caller spends 100 s in the menus and picks a door; the run
// after the menu is killed at each of its operations in turn (or not at all), the door takes
// 130 s, and the next run is made whole. The menus' time is charged with the door's (3 minutes
// for 230 s), the menu the door came from is kept, and the first pass stays over: before, the
// run after the menu made SECTIME.TMP afresh (the menus' minutes lost, the menu forgotten) and
// a killed run after the door left its pass state "0", so the caller got the opening screen
// again instead of the menu.
TEST(DropfixKillSequence, FirstRunKilledThenEachStepOfTheNextKilled)
{
    if (tu_faketime_lib().empty())
        GTEST_SKIP() << "libfaketime not installed";
    TempDir dir("hvfseq");
    const std::string ds0 = tu_local_door_sys("10", 45);
    auto dropfix = [&](const char *when, int kill_at, const std::string &log = "") {
        std::map<std::string, std::string> env = faults::fault_env(kill_at, "kill", log);
        if (kill_at == 0 && log.empty())
            env.clear();
        tu_add_faketime(env, when);
        return tu_run({tu_bin("dropfix")}, dir.path, "", env, 10);
    };
    // How many operations each run makes, from clean runs.
    auto ops_of = [&](const char *when) {
        std::string log = dir / "ops.log";
        unlink(log.c_str());
        dropfix(when, 0, log);
        size_t n = faults::read_log(log).size();
        unlink(log.c_str());
        return n;
    };
    tu_write(dir / "velmoran.ctl", "Kill BBS\r\nn\r\ny\r\n\r\n\r\n\r\n\r\n");
    tu_write(dir / "velmoran.men", "Games,games.men,0,N\r\n");
    tu_write(dir / "games.men", "Dice,dice.bat,0,N\r\n");
    tu_write(dir / "dice.bat", "echo dice\r\n");
    tu_write(dir / "DOOR.SYS", ds0);
    const size_t create_ops = ops_of("2026-12-22 10:00:00");
    const size_t charge_ops = ops_of("2026-12-22 10:01:40");
    ASSERT_GE(create_ops, 3u);
    ASSERT_GE(charge_ops, 10u);

    for (size_t k = 1; k <= create_ops; k++) {
        SCOPED_TRACE("first run killed at " + std::to_string(k));
        for (const char *n : {"SECTIME.TMP", "SECTIME.CHG", "DOOR.SYS", "DORTORUN.BAT"})
            unlink((dir / n).c_str());
        tu_write(dir / "DOOR.SYS", ds0);
        dropfix("2026-12-22 10:00:00", static_cast<int>(k));
        if (tu_exists(dir / "SECTIME.TMP"))
            continue; // killed after the file was in place: nothing was lost
        // velmoran, the caller 100 s in the menus: into Games, Dice chosen.
        std::map<std::string, std::string> env;
        tu_add_faketime(env, "2026-12-22 10:00:00");
        PtyTerm t;
        ASSERT_TRUE(t.start({tu_bin("velmoran"), "DOOR.SYS"}, dir.path, env));
        ASSERT_TRUE(t.wait_for("Press (Enter) to continue")) << t.screen();
        t.send("\r");
        ASSERT_TRUE(t.wait_for("to Relist ->")) << t.screen();
        t.send("1\r");
        ASSERT_TRUE(t.wait_for("<Q>uit to Main Menu ->")) << t.screen();
        t.send("1\r");
        ASSERT_TRUE(t.wait_exit()) << t.screen();
        ASSERT_EQ(t.exit_code, 0);
        const std::string st_menu = tu_read(dir / "SECTIME.TMP");
        ASSERT_EQ(st_menu, "1797933600\r\n1\r\ngames.men\r\n\r\n");
        for (size_t j = 1; j <= charge_ops + 1; j++) {
            SCOPED_TRACE("run after the menu killed at " + std::to_string(j));
            tu_write(dir / "DOOR.SYS", ds0);
            tu_write(dir / "SECTIME.TMP", st_menu);
            unlink((dir / "SECTIME.CHG").c_str());
            dropfix("2026-12-22 10:01:40", static_cast<int>(j)); // j past the end: whole
            EXPECT_NE(tu_read(dir / "SECTIME.TMP").find("\r\n1\r\ngames.men\r\n\r\n"),
                      std::string::npos) << "the first pass came back";
            RunResult r = dropfix("2026-12-22 10:03:50", 0);
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(tu_read(dir / "DOOR.SYS"), tu_local_door_sys("10", 42));
            EXPECT_EQ(tu_read(dir / "SECTIME.TMP"), "1797933780\r\n1\r\ngames.men\r\n\r\n");
        }
    }
}
