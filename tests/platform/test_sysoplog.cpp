// The sysop log's lines and where they go; the home lock taken, refused, adopted and asked about.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cctype>

#include "platform/homelock.h"
#include "platform/sysoplog.h"
#include "support/testutil.h"

// A line carries time, node, caller, home, program, level and a message with no line break.
TEST(SysopLog, LineCarriesTimeNodeCallerHomeAndStaysOneLine)
{
    TempDir d;
    std::string log = d / "halvoria.log";
    setenv("HALVORIA_LOG", log.c_str(), 1);
    setenv("HALVORIA_NODE", "3", 1);
    sysoplog_reset();
    sysoplog_open("/usr/lib/halvoria/velmoran");
    sysoplog_caller_fd(-1);
    sysoplog_set_caller("Demo \"Caller\"");
    sysoplog_set_home("/srv/bbs/node3");
    sysoplog(kLogError, "cannot open %s: %s", "DOOR.SYS\nforged line", "No such file");
    sysoplog_reset();
    unsetenv("HALVORIA_LOG");
    unsetenv("HALVORIA_NODE");
    std::string text = tu_read(log);
    // "YYYY-MM-DD HH:MM:SS " then the fixed fields; the pid between the brackets.
    ASSERT_GT(text.size(), 20u);
    const char *shape = "dddd-dd-dd dd:dd:dd ";
    for (int i = 0; shape[i]; i++)
        EXPECT_TRUE(shape[i] == 'd' ? isdigit(static_cast<unsigned char>(text[i])) != 0
                                    : text[i] == shape[i])
            << text;
    std::string pid = std::to_string(getpid());
    EXPECT_EQ(text.substr(20), "node=3 caller=\"Demo ?Caller?\" home=/srv/bbs/node3 velmoran[" +
                                   pid + "] error: cannot open DOOR.SYS?forged line: No such "
                                         "file\n")
        << text;
}

// Lines from many processes at once arrive whole, none mixed into another.
TEST(SysopLog, ManyWritersKeepLinesWhole)
{
    TempDir d;
    std::string log = d / "many.log";
    constexpr int kWriters = 8, kLines = 200;
    for (int w = 0; w < kWriters; w++) {
        if (fork() == 0) {
            setenv("HALVORIA_LOG", log.c_str(), 1);
            sysoplog_reset();
            sysoplog_open("writer");
            sysoplog_caller_fd(2); // keep standard error out of it
            std::string pad(300, static_cast<char>('a' + w));
            for (int i = 0; i < kLines; i++)
                sysoplog(kLogNotice, "w%d %s", w, pad.c_str());
            _exit(0);
        }
    }
    for (int w = 0; w < kWriters; w++)
        wait(nullptr);
    std::string text = tu_read(log);
    int count = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        ASSERT_NE(nl, std::string::npos);
        std::string one = text.substr(at, nl - at);
        size_t m = one.find("] notice: w");
        ASSERT_NE(m, std::string::npos) << one;
        int w = one[m + 11] - '0';
        ASSERT_TRUE(w >= 0 && w < kWriters) << one;
        EXPECT_EQ(one.substr(m + 13), std::string(300, static_cast<char>('a' + w))) << one;
        count++;
        at = nl + 1;
    }
    EXPECT_EQ(count, kWriters * kLines);
}

// Standard error takes the log unless it is the caller's line.
TEST(SysopLog, StandardErrorOnlyWhenItIsNotTheCaller)
{
    int verdict = tu_in_child([] {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
            return 100;
        int bad = 0;
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 0);
        dup2(devnull, 1);
        int p[2];
        if (pipe(p) != 0)
            return 101;
        dup2(p[1], 2); // a pipe: the host's log (socat's stderr, the journal)
        sysoplog_reset();
        if (!sysoplog_to_stderr())
            bad |= 1;
        sysoplog_caller_fd(p[1]); // the same pipe named as the caller's: kept off
        if (sysoplog_to_stderr())
            bad |= 2;
        sysoplog_reset();
        dup2(sv[0], 2); // a socket on standard error is the caller's (inetd gives 0, 1 and 2)
        if (sysoplog_to_stderr())
            bad |= 4;
        return bad;
    });
    EXPECT_EQ(verdict, 0);
}

// The lock is taken once; a second taker is refused with EWOULDBLOCK; it goes with a SIGKILL.
TEST(HomeLock, OneHolderAndFreedByAKill)
{
    TempDir d;
    int fd = homelock_take(d.path.c_str());
    ASSERT_GE(fd, 0);
    long pid = 0;
    EXPECT_EQ(homelock_busy(d.path.c_str(), &pid), 1);
    EXPECT_EQ(pid, static_cast<long>(getpid()));
    errno = 0;
    EXPECT_EQ(homelock_take(d.path.c_str()), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    close(fd);
    EXPECT_EQ(homelock_busy(d.path.c_str(), nullptr), 0);

    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    if (child == 0) {
        int cfd = homelock_take(d.path.c_str());
        char c = cfd >= 0 ? 'y' : 'n';
        if (write(ready[1], &c, 1) != 1)
            _exit(1);
        pause();
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    EXPECT_EQ(homelock_busy(d.path.c_str(), nullptr), 1);
    EXPECT_EQ(homelock_take(d.path.c_str()), -1);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    int again = homelock_take(d.path.c_str());
    EXPECT_GE(again, 0);
    close(again);
}

// A lock handed down through exec and the variable is adopted; a descriptor of another file,
// or a lock file nobody locked, is not.
TEST(HomeLock, AdoptedOnlyWhenItIsThisHomesHeldLock)
{
    TempDir d, other;
    int fd = homelock_take(d.path.c_str());
    ASSERT_GE(fd, 0);
    int plain = open((other / "x").c_str(), O_RDWR | O_CREAT, 0644);
    struct Row {
        int fd;
        int adopted;
    } rows[] = {{fd, 1}, {plain, 0}};
    for (const Row &r : rows) {
        setenv(kHomeLockFdEnv, std::to_string(r.fd).c_str(), 1);
        int got = homelock_adopt(d.path.c_str());
        EXPECT_EQ(got >= 0, r.adopted == 1) << r.fd;
        EXPECT_EQ(getenv(kHomeLockFdEnv), nullptr);
    }
    EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    close(fd);
    close(plain);
}
