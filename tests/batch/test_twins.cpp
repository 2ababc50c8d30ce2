// Programs runbat's executable also is (dropfix): a batch line that runs runbat's own file under
// such a name runs the program in a child of runbat, which must find what an exec would have
// left it; any other file of that name is started as usual.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>

#include "platform/batch/batch.h"
#include "support/testutil.h"

namespace
{

int cloexec_fd = -1; // opened close-on-exec before the spawn: an exec would close it
int kept_fd = -1;    // opened without: an exec keeps it
int child_pid = -1;

void on_term(int) {}

// The twin: each thing an exec would have done that is not so sets a bit of the exit status.
int probe(int argc, char **argv)
{
    int bad = 0;
    if (fcntl(cloexec_fd, F_GETFD) >= 0)
        bad |= 1; // the close-on-exec descriptor is still open
    if (fcntl(kept_fd, F_GETFD) < 0)
        bad |= 2; // the inherited one is gone
    struct sigaction sa;
    sigaction(SIGTERM, nullptr, &sa);
    if (sa.sa_handler != SIG_DFL)
        bad |= 4; // runbat's handler is still there
    sigaction(SIGINT, nullptr, &sa);
    if (sa.sa_handler != SIG_DFL)
        bad |= 8; // SIGINT stays ignored
    sigaction(SIGPIPE, nullptr, &sa);
    if (sa.sa_handler != SIG_IGN)
        bad |= 16; // an ignored signal stays ignored through an exec
    sigset_t mask;
    sigprocmask(SIG_SETMASK, nullptr, &mask);
    if (sigismember(&mask, SIGTERM) || sigismember(&mask, SIGCHLD))
        bad |= 32; // the mask blocked for the spawn leaked into the child
    if (getpid() == child_pid)
        bad |= 64; // not a child of its own
    if (argc != 2 || strcmp(argv[0], "probe") != 0 || strcmp(argv[1], "x") != 0)
        bad |= 128;
    return bad;
}

TEST(Twins, ATwinRunsInAChildThatFindsWhatAnExecWouldLeave)
{
    TempDir dir("twins");
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    std::string link = dir / "probe";
    ASSERT_EQ(symlink(self, link.c_str()), 0);
    batch_twin("probe", probe);
    child_pid = getpid();
    cloexec_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    kept_fd = open("/dev/null", O_RDONLY);
    struct sigaction sa = {}, old_term = {}, old_pipe = {};
    sa.sa_handler = on_term;
    sigaction(SIGTERM, &sa, &old_term);
    sa.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &sa, &old_pipe);
    char a0[] = "probe", a1[] = "x";
    char *argv[] = {a0, a1, nullptr};
    // Run in this process's fork, the probe answers; started by exec it would have been this
    // whole test program, which ends otherwise.
    EXPECT_EQ(batch_spawn(link.c_str(), argv), 0);
    // Another file of the name is no twin: started as a program.
    std::string other = dir / "sub";
    mkdir(other.c_str(), 0755);
    tu_write(other + "/probe", "#!/bin/sh\nexit 7\n");
    chmod((other + "/probe").c_str(), 0755);
    EXPECT_EQ(batch_spawn((other + "/probe").c_str(), argv), 7);
    sigaction(SIGTERM, &old_term, nullptr);
    sigaction(SIGPIPE, &old_pipe, nullptr);
    close(cloexec_fd);
    close(kept_fd);
}

TEST(Twins, TheNameAFileIsStartedAsFollowsItsLinks)
{
    TempDir dir("twinname");
    batch_twin("dropfix", probe);
    tu_write(dir / "runbat", "");
    ASSERT_EQ(symlink("runbat", (dir / "dropfix").c_str()), 0);
    ASSERT_EQ(symlink((dir / "dropfix").c_str(), (dir / "fixdrop").c_str()), 0);
    ASSERT_EQ(symlink("loop2", (dir / "loop1").c_str()), 0);
    ASSERT_EQ(symlink("loop1", (dir / "loop2").c_str()), 0);
    struct Row {
        std::string path;
        const char *want;
    } rows[] = {
        {dir / "dropfix", "dropfix"},
        {dir / "fixdrop", "dropfix"}, // a sysop's own name for the link
        {dir / "runbat", nullptr},
        {dir / "loop1", nullptr},
        {"dropfix", "dropfix"},
        {"DROPFIX", nullptr}, // not the installation's file of that name
    };
    for (const Row &r : rows) {
        const char *got = batch_twin_name(r.path.c_str());
        EXPECT_STREQ(got, r.want) << r.path;
    }
}

} // namespace
