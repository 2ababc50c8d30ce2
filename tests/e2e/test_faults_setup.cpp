// setup's three rewrites (KESTA.BAT, velmoran.ctl, a menu file) with each file operation failing
// or killed in turn: the file holds its old or its new content and setup carries on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_faults_support.h"

namespace {

using faults::Op;

const char kCtl[] = "Test BBS\r\nn\r\ny\r\n\r\n\r\nbats\\\r\n\r\n";
const char kTitle[] = "-= Halvoria Setup Program v1.7 =-";
const char kMenu[] = "Alpha,alpha.bat,10,N\r\nGames,games.men,10,N,game\r\n";

// One rewrite driven from the main menu: the file, its old content, the keys, the text that
// shows the change was made, and the message for a failure.
struct Writer {
    const char *name;
    const char *file;
    const char *old;
    const char *keys_in;  // keys from the main menu up to the change
    const char *done;     // shown once the change is made
    const char *backup;   // the backup name kept while it is written
    const char *failure;  // the message when the new file cannot be made
};

const Writer kWriters[] = {
    {"kesta", "kesta.bat", "old\r\n", "cC:\\BBS\\\rD:\\VM\\\r", kTitle, "kestaold.tmp",
     "Cannot create KESTA.BAT"},
    {"ctl", "velmoran.ctl", kCtl, "e\b\b\bXYZ\r\r\r\r\r\r\r", kTitle, "velmoran.cto",
     "Cannot open velmoran.ctl\n"},
    {"menu", "velmoran.men", kMenu, "i\x1b[B\rt", "9999", "temp1234.tmp",
     "Cannot open velmoran.men."},
};

struct SetupFaults : ::testing::TestWithParam<Writer> {
    TempDir home{"hvfsetup"};
    std::string log = home / "ops.log";
    std::string new_content;

    void restore()
    {
        const Writer &w = GetParam();
        if (strcmp(w.file, "velmoran.ctl") != 0)
            tu_write(home / "velmoran.ctl", kCtl);
        tu_write(home / w.file, w.old);
        unlink((home / w.backup).c_str());
    }
    // Runs setup through the change and back out; the terminal's bytes.
    std::string run(const std::map<std::string, std::string> &fault,
                    const std::vector<std::string> &wrap = {}, int *exit_code = nullptr)
    {
        const Writer &w = GetParam();
        std::vector<std::string> argv = wrap;
        argv.push_back(tu_bin("setup"));
        PtyTerm t;
        if (!t.start(argv, home.path, fault))
            return "";
        if (faults::wait_raw(t, kTitle)) {
            size_t mark = t.raw.size();
            faults::type_keys(t, w.keys_in);
            // The change is shown, or the failure; then back to the main menu and out.
            for (int waited = 0; waited < 800 && !t.wait_exit(0); waited += 10) {
                if (t.raw.find(w.done, mark) != std::string::npos ||
                    t.raw.find(w.failure, mark) != std::string::npos)
                    break;
                t.pump(10);
            }
            if (strcmp(w.name, "menu") == 0)
                faults::type_keys(t, "\x1b");
            faults::wait_raw(t, kTitle, mark, 1000);
            faults::type_keys(t, "q");
        }
        t.wait_exit(3000);
        if (exit_code)
            *exit_code = t.exit_code;
        return t.raw;
    }
    std::vector<Op> clean_run()
    {
        restore();
        std::string raw = run(faults::fault_env(0, "", log));
        new_content = tu_read(home / GetParam().file);
        EXPECT_NE(new_content, GetParam().old) << raw;
        std::vector<Op> ops = faults::read_log(log);
        unlink(log.c_str());
        return ops;
    }
    void check_file(const std::string &what)
    {
        const Writer &w = GetParam();
        std::string now = tu_read(home / w.file);
        ASSERT_TRUE(now == w.old || now == new_content) << what << ": " << w.file << " is\n" << now;
        if (tu_exists(home / w.backup)) {
            ASSERT_EQ(tu_read(home / w.backup), w.old) << what << ": " << w.backup;
        }
    }
};

TEST_P(SetupFaults, EachOperationFailingOnce)
{
    std::vector<Op> ops = clean_run();
    ASSERT_GE(ops.size(), 5u);
    for (size_t i = 1; i <= ops.size(); i++) {
        restore();
        int code = -1;
        std::string raw = run(faults::fault_env(static_cast<int>(i), "fail", log), {}, &code);
        std::string what = "fail at " + std::to_string(i) + " (" + ops[i - 1].kind + " " +
                           ops[i - 1].name + ")";
        check_file(what);
        EXPECT_TRUE(faults::temps_in(home.path).empty()) << what;
        // setup goes on to its main menu and ends normally either way. Its message for a
        // failed rewrite is written to the console but the main menu's clear follows before the
        // screen is refreshed, so the terminal never receives it: not asserted here.
        EXPECT_EQ(code, 0) << what;
        EXPECT_NE(raw.rfind(kTitle), raw.find(kTitle)) << what << ": no main menu after";
    }
}

TEST_P(SetupFaults, KilledBeforeEachOperation)
{
    std::vector<Op> ops = clean_run();
    int leftovers = 0;
    for (size_t i = 1; i <= ops.size(); i++) {
        restore();
        int code = -1;
        run(faults::fault_env(static_cast<int>(i), "kill", log), {}, &code);
        std::string what = "kill at " + std::to_string(i);
        EXPECT_EQ(code, 128 + 9) << what;
        check_file(what);
        leftovers += faults::temps_in(home.path).empty() ? 0 : 1;
    }
    // Leftovers are hidden, do not disturb the next run, and go with it: their processes are
    // gone. (Each killed run already swept those of the runs before it.)
    EXPECT_GT(leftovers, 0);
    restore();
    run({});
    EXPECT_EQ(tu_read(home / GetParam().file), new_content);
    EXPECT_TRUE(faults::temps_in(home.path).empty());
}

// A home directory setup may not write in: the old file stays, nothing is left behind.
TEST_P(SetupFaults, ReadOnlyHomeDirectory)
{
    const Writer &w = GetParam();
    if (!faults::can_drop_root())
        GTEST_SKIP() << "no user namespace to drop root in";
    restore();
    chmod(home.path.c_str(), 0555);
    std::string raw = run({}, {"unshare", "--map-user=1000", "--map-group=1000"});
    chmod(home.path.c_str(), 0755);
    EXPECT_EQ(tu_read(home / w.file), w.old);
    EXPECT_TRUE(faults::temps_in(home.path).empty());
}

INSTANTIATE_TEST_SUITE_P(Rewrites, SetupFaults, ::testing::ValuesIn(kWriters),
                         [](const ::testing::TestParamInfo<Writer> &p) { return p.param.name; });

} // namespace
