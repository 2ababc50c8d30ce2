// The fault injector in process: its count, the Nth operation failing once or for good, and a
// rewrite that reports a failure exactly when it left the old content.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/dosfs.h"
#include "support/testutil.h"

namespace {

struct FaultEnv : ::testing::Test {
    TempDir dir{"hvfault"};
    std::string cwd;
    void SetUp() override
    {
        char buf[4096];
        cwd = getcwd(buf, sizeof buf) ? buf : "/";
        ASSERT_EQ(chdir(dir.path.c_str()), 0);
    }
    void TearDown() override
    {
        unsetenv("HALVORIA_FAULT_AT");
        unsetenv("HALVORIA_FAULT_MODE");
        unsetenv("HALVORIA_FAULT_LOG");
        dosfs_fault_reset();
        (void)!chdir(cwd.c_str());
    }
    void arm(int at, const char *mode, const char *log = nullptr)
    {
        unsetenv("HALVORIA_FAULT_LOG");
        setenv("HALVORIA_FAULT_AT", std::to_string(at).c_str(), 1);
        setenv("HALVORIA_FAULT_MODE", mode, 1);
        if (log)
            setenv("HALVORIA_FAULT_LOG", log, 1);
        dosfs_fault_reset();
    }
    int temps() const
    {
        int n = 0;
        DIR *d = opendir(".");
        while (struct dirent *e = readdir(d))
            n += dosfs_is_temp_name(e->d_name);
        closedir(d);
        return n;
    }
};

// A rewrite with a backup: 0 when it went through.
int rewrite(const char *text, int flags = 0)
{
    DosReplace r;
    if (dos_replace_begin_flags(&r, "DATA.TXT", "data.bak", 1, flags) != 0)
        return -1;
    if (dos_puts(text, r.out) != 0) {
        dos_replace_abort(&r);
        return -1;
    }
    return dos_replace_commit(&r);
}

int count_lines(const std::string &path)
{
    std::ifstream in(path);
    std::string l;
    int n = 0;
    while (std::getline(in, l))
        n++;
    return n;
}

TEST_F(FaultEnv, LogCountsEveryOperationAndNothingFailsWithoutAnIndex)
{
    tu_write("DATA.TXT", "old\r\n");
    std::string log = dir / "ops.log";
    setenv("HALVORIA_FAULT_LOG", log.c_str(), 1);
    dosfs_fault_reset();
    ASSERT_EQ(rewrite("new\n"), 0);
    // backup: create, write, fsync, rename, dir sync; new file: create, write, fsync, rename,
    // dir sync.
    EXPECT_EQ(count_lines(log), 10);
    ASSERT_EQ(dos_remove("data.bak"), 0);
    EXPECT_EQ(count_lines(log), 11);
    EXPECT_EQ(tu_read("DATA.TXT"), "new\r\n");
}

// A scratch rewrite (or scratch backup) leaves out the syncs of what it marks, and nothing
// else: the same creates, writes and renames, and the same new content.
TEST_F(FaultEnv, ScratchRewritesLeaveOutOnlyTheirSyncs)
{
    struct Case {
        int flags;
        int ops; // operations logged
    } cases[] = {
        {0, 10},
        {DOS_REPLACE_SCRATCH_BACKUP, 8},                      // backup: create, write, rename
        {DOS_REPLACE_SCRATCH, 8},                             // new file: create, write, rename
        {DOS_REPLACE_SCRATCH | DOS_REPLACE_SCRATCH_BACKUP, 6},
    };
    for (const Case &c : cases) {
        tu_write("DATA.TXT", "old\r\n");
        unlink("data.bak");
        std::string log = dir / ("ops" + std::to_string(c.flags) + ".log");
        setenv("HALVORIA_FAULT_LOG", log.c_str(), 1);
        dosfs_fault_reset();
        ASSERT_EQ(rewrite("new\n", c.flags), 0) << c.flags;
        EXPECT_EQ(count_lines(log), c.ops) << c.flags;
        EXPECT_EQ(tu_read("DATA.TXT"), "new\r\n") << c.flags;
        EXPECT_EQ(tu_read("data.bak"), "old\r\n") << c.flags;
        EXPECT_EQ(temps(), 0) << c.flags;
    }
}

TEST_F(FaultEnv, EachOperationFailingOnceOrForGood)
{
    for (const char *mode : {"fail", "full"}) {
        for (int at = 1; at <= 10; at++) {
            tu_write("DATA.TXT", "old\r\n");
            unlink("data.bak");
            arm(at, mode);
            int rc = rewrite("new\n");
            int err = errno;
            std::string what = std::string(mode) + " at " + std::to_string(at);
            std::string now = tu_read("DATA.TXT");
            // A directory sync (5: after the backup, 10: after the new file) may fail alone
            // without harm; on a full disk everything after it fails too.
            bool through = at == 10 || (at == 5 && std::string(mode) == "fail");
            EXPECT_EQ(now, through ? "new\r\n" : "old\r\n") << what;
            EXPECT_EQ(rc, through ? 0 : -1) << what;
            EXPECT_EQ(temps(), 0) << what;
            if (tu_exists("data.bak")) {
                EXPECT_EQ(tu_read("data.bak"), "old\r\n") << what;
            }
            if (rc != 0) {
                EXPECT_EQ(err, ENOSPC) << what;
            }
        }
    }
    // A full disk keeps failing writes, but a name can still be removed.
    arm(1, "full");
    EXPECT_EQ(dos_open("OTHER.TXT", DOS_WRITE, 0), nullptr);
    EXPECT_EQ(dos_open("OTHER.TXT", DOS_WRITE, 0), nullptr);
    EXPECT_EQ(dos_remove("DATA.TXT"), 0);
}

TEST_F(FaultEnv, KilledRewriteLeavesAHiddenTemporaryTheNextOneIgnores)
{
    tu_write("DATA.TXT", "old\r\n");
    pid_t pid = fork();
    if (pid == 0) {
        arm(7, "kill"); // the write of the new content
        rewrite("new\n");
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(tu_read("DATA.TXT"), "old\r\n");
    EXPECT_EQ(temps(), 1);
    int seen = dos_find("*.*", [](const char *, void *) { return 0; }, nullptr);
    EXPECT_EQ(seen, 2); // DATA.TXT and data.bak, not the temporary
    ASSERT_EQ(rewrite("again\n"), 0);
    EXPECT_EQ(tu_read("DATA.TXT"), "again\r\n");
}

} // namespace
