// velmoran with a remote caller: the connection handed over on standard input and output (a
// socket pair, or a loopback TCP socket that speaks telnet), and the caller hanging up at any
// moment of the call.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/homes.h"
#include "support/testutil.h"

namespace {

// Starts velmoran in home with fd as its standard input and output, no controlling terminal.
pid_t start_velmoran(const std::string &home, int fd, const char *telnet)
{
    return tu_start_on_line(tu_bin("velmoran"), {"velmoran", "door.sys"}, home, fd, telnet, false);
}

// Reads what arrives for up to ms (less if the peer ends). False when the peer closed.
bool take(int fd, std::string *out, int ms)
{
    int64_t until = tu_now_ms() + ms;
    for (;;) {
        int left = (int)(until - tu_now_ms());
        if (left <= 0)
            return true;
        if (tu_read_some(fd, out, left) < 0)
            return false;
    }
}

// Waits for pid up to ms; its exit status, or -1 (then it is killed).
int wait_exit(pid_t pid, int ms)
{
    int rc = tu_wait_exit(pid, ms);
    if (rc < 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    return rc;
}

TEST(Remote, CallerOnStdioSeesTheMenuAndKeysWork)
{
    TempDir home("hv_remote");
    tu_make_com1_home(home.path);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    pid_t pid = start_velmoran(home.path, sv[1], nullptr);
    close(sv[1]);
    std::string got;
    take(sv[0], &got, 1500);
    EXPECT_NE(got.find("Testing For RIP Graphics"), std::string::npos) << got;
    EXPECT_EQ(got.find("\xff\xfb"), std::string::npos) << "no telnet on a socket pair";
    // Whatever the menu asks next, Enter and a few answers move it on without a hang.
    ASSERT_EQ(write(sv[0], "\r", 1), 1);
    take(sv[0], &got, 1500);
    EXPECT_GT(got.size(), 60u);
    close(sv[0]);
    EXPECT_EQ(wait_exit(pid, 5000), 1);
}

TEST(Remote, TelnetOnLoopbackTcp)
{
    TempDir home("hv_telnet");
    tu_make_com1_home(home.path);
    int c = -1, s = -1;
    ASSERT_TRUE(tu_loopback_pair(&c, &s));
    pid_t pid = start_velmoran(home.path, s, nullptr);
    close(s);
    std::string got;
    take(c, &got, 1000);
    EXPECT_EQ(got.compare(0, 6, "\xff\xfb\x01\xff\xfb\x03"), 0) << "WILL ECHO, WILL SGA first";
    // The caller's side of the negotiation, a subnegotiation and CR LF: none of it may
    // confuse the menu, and every answer comes once.
    std::string in = "\xff\xfd\x01\xff\xfd\x03\xff\xfb\x1f\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0\r\n";
    ASSERT_EQ(write(c, in.data(), in.size()), (ssize_t)in.size());
    take(c, &got, 1500);
    EXPECT_NE(got.find("\xff\xfe\x1f"), std::string::npos) << "DONT NAWS";
    EXPECT_EQ(got.find("\xff\xfb\x01", 6), std::string::npos) << "DO ECHO is not answered twice";
    close(c);
    EXPECT_EQ(wait_exit(pid, 5000), 1);
}

// A hundred calls, each hung up at a random moment: every one ends with exit code 1 within
// five seconds of the hang-up. Run a batch at a time so the whole costs seconds.
TEST(Remote, HangUpAtAnyMomentEndsTheCall)
{
    constexpr int kCalls = 100, kBatch = 25;
    TempDir base("hv_hangup");
    srand(12345);
    int failures = 0;
    for (int first = 0; first < kCalls; first += kBatch) {
        struct Call {
            pid_t pid;
            int fd;
            int delay_ms;
            int keys;
            int64_t hung_at;
            std::string home;
        };
        std::vector<Call> calls;
        for (int i = first; i < first + kBatch; i++) {
            Call k;
            k.home = base / std::string("c").append(std::to_string(i));
            mkdir(k.home.c_str(), 0755);
            tu_make_com1_home(k.home);
            int sv[2];
            socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
            k.pid = start_velmoran(k.home, sv[1], nullptr);
            close(sv[1]);
            k.fd = sv[0];
            fcntl(k.fd, F_SETFL, O_NONBLOCK);
            k.delay_ms = rand() % 2500;
            k.keys = rand() % 3;
            k.hung_at = 0;
            calls.push_back(k);
        }
        int64_t start = tu_now_ms();
        size_t open_calls = calls.size();
        while (open_calls > 0) {
            for (Call &k : calls) {
                if (k.fd < 0)
                    continue;
                char buf[4096];
                while (read(k.fd, buf, sizeof buf) > 0) {
                }
                if (tu_now_ms() - start >= k.delay_ms) {
                    if (k.keys == 1)
                        (void)!write(k.fd, "\r", 1);
                    if (k.keys == 2)
                        (void)!write(k.fd, "1\r", 2);
                    close(k.fd);
                    k.fd = -1;
                    k.hung_at = tu_now_ms();
                    open_calls--;
                }
            }
            usleep(5000);
        }
        for (Call &k : calls) {
            int rc = wait_exit(k.pid, (int)(5000 - (tu_now_ms() - k.hung_at)));
            int64_t took = tu_now_ms() - k.hung_at;
            if (rc != 1 || took > 5000) {
                failures++;
                ADD_FAILURE() << "call hung up after " << k.delay_ms << " ms (keys " << k.keys
                              << "): exit " << rc << " after " << took << " ms";
            }
        }
    }
    EXPECT_EQ(failures, 0);
}

} // namespace
