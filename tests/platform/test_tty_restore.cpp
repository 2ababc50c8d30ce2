// One way back for a terminal: what a program changed (modes and the non-blocking flag of the
// shared open file) is put back by the orderly close and by a terminating signal alike.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "platform/tty.h"

namespace {

// What a program does to the line it serves: raw and non-blocking. 0 when done.
int make_raw_nonblocking(int fd)
{
    struct termios t;
    if (tcgetattr(fd, &t) != 0)
        return -1;
    cfmakeraw(&t);
    if (tcsetattr(fd, TCSANOW, &t) != 0)
        return -1;
    return fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

bool same_modes(const struct termios &a, const struct termios &b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

enum class Back { kPutBack, kExit, kSigterm, kCrash };

struct RestoreCase {
    const char *name;
    Back back;
};
void PrintTo(const RestoreCase &c, std::ostream *os) { *os << c.name; }

struct TtyRestore : ::testing::TestWithParam<RestoreCase> {};

TEST_P(TtyRestore, ModesAndFlagsComeBack)
{
    int m = -1, s = -1;
    ASSERT_EQ(openpty(&m, &s, nullptr, nullptr, nullptr), 0);
    struct termios host;
    ASSERT_EQ(tcgetattr(s, &host), 0);
    int host_fl = fcntl(s, F_GETFL);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The program: records, changes, then leaves the way the case says.
        int slot = tty_restore_record(s);
        if (slot < 0)
            _exit(100);
        tty_restore_guard();
        if (make_raw_nonblocking(s) != 0)
            _exit(102);
        switch (GetParam().back) {
        case Back::kPutBack:
            tty_restore_put_back(slot);
            _exit(0);
        case Back::kExit:
            exit(0);
        case Back::kSigterm:
            raise(SIGTERM);
            break;
        case Back::kCrash:
            raise(SIGSEGV);
            break;
        }
        _exit(101);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_FALSE(WIFEXITED(st) && WEXITSTATUS(st) >= 100) << "the child could not record or change the terminal";
    struct termios now;
    ASSERT_EQ(tcgetattr(s, &now), 0);
    EXPECT_TRUE(same_modes(now, host));
    EXPECT_EQ(fcntl(s, F_GETFL), host_fl); // the same open file, shared with the program
    close(m);
    close(s);
}

INSTANTIATE_TEST_SUITE_P(WaysBack, TtyRestore,
                         ::testing::Values(RestoreCase{"PutBack", Back::kPutBack},
                                           RestoreCase{"Exit", Back::kExit},
                                           RestoreCase{"Sigterm", Back::kSigterm},
                                           RestoreCase{"Crash", Back::kCrash}),
                         [](const auto &p) { return std::string(p.param.name); });

} // namespace
