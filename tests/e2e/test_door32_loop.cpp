// A DOOR32.SYS board: the host accepts the telnet caller (the Debian telnet client on a pty),
// keeps the socket open as a descriptor whose number it writes in DOOR32.SYS line 2, and runs
// KESTA.BAT as setup writes it for such a board, standard input and output elsewhere. The
// whole call goes over that descriptor: velmoran's menus, the doors (which find the socket by
// the same number, and get a DOOR.SYS of their own from dropout), and the minutes charged to
// line 9 across them. Then the handles DOOR32.SYS may name that are no socket of ours.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/faketime.h"
#include "support/homes.h"
#include "support/kesta.h"
#include "support/ptyterm.h"
#include "support/testutil.h"

namespace {

constexpr int kHandle = 7;          // where the host keeps the caller's socket
constexpr int kStartMinutes = 90;   // DOOR32.SYS line 9 at the start of the call

std::string door32_sys(int comm, long handle, int minutes)
{
    return std::to_string(comm) + "\r\n" + std::to_string(handle) +
           "\r\n38400\r\nTest Host 1.0\r\n12\r\nJane Public\r\nJanie\r\n20\r\n" +
           std::to_string(minutes) + "\r\n1\r\n4\r\n";
}

// The host of one node: the listening socket the caller's telnet connects to.
struct Host : TuSession {
    int listen_fd = -1;
    int port = 0;
    ~Host()
    {
        if (listen_fd >= 0)
            close(listen_fd);
    }
    bool listen_here()
    {
        listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(listen_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            listen(listen_fd, 1) != 0)
            return false;
        socklen_t len = sizeof a;
        getsockname(listen_fd, reinterpret_cast<sockaddr *>(&a), &len);
        port = ntohs(a.sin_port);
        return true;
    }
    // Accepts the caller and runs the loop with the socket at descriptor kHandle (not
    // close-on-exec) and nothing of the caller on standard input, output or error.
    bool run_loop(const std::string &home, const std::map<std::string, std::string> &env,
                  int handle = kHandle)
    {
        struct pollfd p = {listen_fd, POLLIN, 0};
        if (poll(&p, 1, 10000) != 1)
            return false;
        int caller = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (caller < 0)
            return false;
        pid = fork();
        if (pid == 0) {
            setsid();
            int null = open("/dev/null", O_RDWR);
            int log = open((home + "/host.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(null, 0);
            dup2(null, 1);
            dup2(log, 2);
            dup2(caller, handle); // dup2 clears close-on-exec: the loop inherits it
            if (chdir(home.c_str()) != 0)
                _exit(120);
            std::string path = std::string(HALVORIA_BUILD_DIR) + ":" + getenv("PATH");
            setenv("PATH", path.c_str(), 1);
            for (const char *v : {"HALVORIA_TELNET", "HALVORIA_COM1"})
                unsetenv(v);
            for (const auto &kv : env)
                setenv(kv.first.c_str(), kv.second.c_str(), 1);
            execlp("runbat", "runbat", "KESTA.BAT", static_cast<char *>(nullptr));
            _exit(121);
        }
        close(caller); // the host's own copy: the loop holds the line now
        return pid > 0;
    }
};

// Waits until the caller's terminal has been sent text (the menu clears the screen right after
// a door, so the screen may no longer show it).
bool wait_sent(PtyTerm &c, const std::string &text, int ms)
{
    for (int64_t until = tu_now_ms() + ms; tu_now_ms() < until; c.pump(20))
        if (c.raw.find(text) != std::string::npos)
            return true;
    return false;
}

TEST(Door32Loop, WholeCallOnAnInheritedSocketWithARealTelnetClient)
{
    if (tu_faketime_lib().empty())
        GTEST_SKIP() << "libfaketime not installed";
    TempDir t("hv_d32");
    std::string home = t / "hv", bbs = t / "bbs";
    ASSERT_TRUE(tu_copy_home("tests/e2e/door32/home", home));
    mkdir(bbs.c_str(), 0755);
    tu_write(bbs + "/DOOR32.SYS", door32_sys(2, kHandle, kStartMinutes));
    tu_write(home + "/KESTA.BAT", tu_kesta_door32_bat(bbs + "/", home + "/"));
    tu_write(home + "/DOOR.SYS", "a stale DOOR.SYS the loop must take away\r\n");
    std::string clock = t / "clock";
    tu_write(clock, "2026-12-22 10:00:00\n");
    std::map<std::string, std::string> env;
    tu_add_faketime_file(env, clock);

    Host host;
    ASSERT_TRUE(host.listen_here());
    PtyTerm c;
    c.cp437_output = true;
    ASSERT_TRUE(c.start({"telnet", "127.0.0.1", std::to_string(host.port)}, t.path));
    ASSERT_TRUE(host.run_loop(home, env)) << "the caller never connected";

    ASSERT_TRUE(c.wait_for("Press (Enter) to continue", 15000)) << c.screen();
    // An Enter typed while the opening screen still waits for its RIP answer may be taken as
    // that answer: it is typed again until the menu shows.
    bool at_menu = false;
    for (int i = 0; i < 6 && !at_menu; i++) {
        c.send("\r");
        at_menu = c.wait_for("Time left - 90", 1500);
    }
    ASSERT_TRUE(at_menu) << c.screen();
    EXPECT_NE(c.screen().find("1   Alpha Door"), std::string::npos) << c.screen();

    // Alpha: the menus took no whole minute, the door five.
    c.send("1\r");
    ASSERT_TRUE(wait_sent(c, "DOOR alpha on handle 7: DOOR32.SYS 90, DOOR.SYS 90 minutes", 8000))
        << c.raw;
    ASSERT_TRUE(c.wait_for("Time left - 85", 8000)) << c.screen();
    // Bravo: seven more; the door finds the minutes the first door left.
    c.send("2\r");
    ASSERT_TRUE(wait_sent(c, "DOOR bravo on handle 7: DOOR32.SYS 85, DOOR.SYS 85 minutes", 8000))
        << c.raw;
    ASSERT_TRUE(c.wait_for("Time left - 78", 8000)) << c.screen();

    c.send("x\r");
    ASSERT_TRUE(c.wait_for("Returning to BBS", 8000)) << c.screen();
    EXPECT_GE(host.wait_exit(10000), 0) << tu_read(home + "/host.log");
    // The loop has let the caller go: telnet sees the connection closed.
    ASSERT_TRUE(c.wait_for("foreign host", 8000)) << c.screen();

    std::string d32 = tu_read(home + "/door32.sys");
    if (d32.empty())
        d32 = tu_read(home + "/DOOR32.SYS");
    EXPECT_EQ(d32, door32_sys(2, kHandle, 78)) << "line 9 charged, every other line as it was";
    EXPECT_FALSE(tu_exists(home + "/DOOR.SYS")) << "the stale DOOR.SYS was taken away";
    EXPECT_EQ(tu_read(home + "/doors/alpha/runs"), "7 90\n");
    EXPECT_EQ(tu_read(home + "/doors/bravo/runs"), "7 85\n");
    EXPECT_EQ(tu_read(home + "/doors/alpha/err"), "");
    std::string log = tu_read(home + "/host.log");
    EXPECT_EQ(log.find("standard input and output"), std::string::npos) << log;
}

// The demo home on a DOOR32.SYS board: its shell doors find the caller's socket by the handle
// in line 2 and talk and listen there (standard input and output are /dev/null).
TEST(Door32Loop, DemoDoorsTalkOnTheHandle)
{
    TempDir t("hv_d32demo");
    std::string home = t / "hv", bbs = t / "bbs";
    ASSERT_TRUE(tu_copy_home("examples/home", home));
    mkdir(bbs.c_str(), 0755);
    tu_write(bbs + "/DOOR32.SYS", door32_sys(2, kHandle, kStartMinutes));
    tu_write(home + "/KESTA.BAT", tu_kesta_door32_bat(bbs + "/", home + "/"));

    Host host;
    ASSERT_TRUE(host.listen_here());
    PtyTerm c;
    c.cp437_output = true;
    ASSERT_TRUE(c.start({"telnet", "127.0.0.1", std::to_string(host.port)}, t.path));
    ASSERT_TRUE(host.run_loop(home, {})) << "the caller never connected";
    ASSERT_TRUE(c.wait_for("Press (Enter) to continue", 15000)) << c.screen();
    // Enter past the opening screen and the bulletin; one typed while the opening screen
    // still waits for its RIP answer may be taken as that answer, and is typed again.
    bool at_menu = false;
    for (int i = 0; i < 8 && !at_menu; i++) {
        size_t at = c.raw.size();
        c.send("\r");
        for (int64_t until = tu_now_ms() + 1500; tu_now_ms() < until && !at_menu; c.pump(20)) {
            at_menu = c.raw.find("to Relist ->", at) != std::string::npos;
            if (c.raw.find("Press (Enter) to continue", at) != std::string::npos)
                break;
        }
    }
    ASSERT_TRUE(at_menu) << c.screen();

    // Say Hello tells which line it is on and waits for Enter.
    size_t from = c.raw.size();
    c.send("6\r");
    ASSERT_TRUE(c.wait_raw("This door talks to you on DOOR32.SYS handle 7.", from, 8000))
        << c.raw.substr(from) << tu_read(home + "/host.log");
    ASSERT_TRUE(c.wait_raw("Press ENTER to return: ", from, 8000)) << c.screen();
    from = c.raw.size();
    c.send("\r");
    ASSERT_TRUE(c.wait_raw("to Relist ->", from, 8000)) << c.screen();

    // Guess the Number (after its display) reads what the caller types there, echoed by the
    // door.
    from = c.raw.size();
    c.send("1\r");
    ASSERT_TRUE(c.wait_raw("Press (Enter) to continue", from, 8000)) << c.screen();
    from = c.raw.size();
    c.send("\r");
    ASSERT_TRUE(c.wait_raw("Guess 1: ", from, 8000)) << c.screen();
    from = c.raw.size();
    c.send("x\r");
    ASSERT_TRUE(c.wait_raw("x\r\nA number, please.", from, 8000)) << c.raw.substr(from);
    from = c.raw.size();
    c.send("200\r");
    ASSERT_TRUE(c.wait_raw("200\r\nLower.", from, 8000)) << c.raw.substr(from);
    for (int i = 2; i <= 7; i++)
        c.send("0\r");
    ASSERT_TRUE(c.wait_raw("Out of tries", from, 8000)) << c.raw.substr(from);
    ASSERT_TRUE(c.wait_raw("to Relist ->", from, 8000)) << c.screen();

    c.send("x\r");
    ASSERT_TRUE(c.wait_for("Returning to BBS", 8000)) << c.screen();
    EXPECT_GE(host.wait_exit(10000), 0) << tu_read(home + "/host.log");
    std::string log = tu_read(home + "/host.log");
    EXPECT_EQ(log.find("standard input and output"), std::string::npos) << log;
}

// The demo's door on each line DOOR32.SYS can name, run by itself in a home holding only that
// DOOR32.SYS: what it says reaches the caller there, and the caller's Enter ends it. A handle
// above 9, which /bin/sh cannot name, runs the door under bash; a serial handle is the caller's
// tty; a handle not open here leaves the door on standard input and output, as the menu does.
TEST(Door32Loop, DemoDoorOnEachLineDoor32Names)
{
    struct Case {
        const char *what;
        int comm, handle;
        bool tty;          // the line is a pty at the handle, not a socket
        bool at_handle;    // the line is put at the handle (else on standard input and output)
        const char *line;  // what the door says it talks on
        const char *enter; // what the caller's Enter is on that line
    } cases[] = {
        {"a telnet socket at 4", 2, 4, false, true, "DOOR32.SYS handle 4", "\r\n"},
        {"a telnet socket at 12", 2, 12, false, true, "DOOR32.SYS handle 12", "\r\n"},
        {"the caller's tty at 5", 1, 5, true, true, "DOOR32.SYS handle 5", "\r"},
        {"a handle not open", 2, 63, false, false, "standard input and output", "\r"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t("hv_d32door");
        ASSERT_TRUE(tu_copy_home("examples/home", t.path));
        unlink((t / "door.sys").c_str());
        tu_write(t / "door32.sys", door32_sys(c.comm, c.handle, 30));
        int mine = -1, theirs = -1;
        if (c.tty) {
            ASSERT_EQ(openpty(&mine, &theirs, nullptr, nullptr, nullptr), 0);
        } else {
            int sv[2];
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
            mine = sv[0];
            theirs = sv[1];
        }
        std::string err = t / "err.log";
        pid_t pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_RDWR);
            int log = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(c.at_handle ? null : theirs, 0);
            dup2(c.at_handle ? null : theirs, 1);
            dup2(log, 2);
            if (c.at_handle)
                dup2(theirs, c.handle);
            if (chdir(t.path.c_str()) != 0)
                _exit(120);
            execl("/bin/sh", "sh", "doors/hello.sh", static_cast<char *>(nullptr));
            _exit(121);
        }
        close(theirs);
        std::string got;
        bool asked = false;
        for (int64_t until = tu_now_ms() + 5000; tu_now_ms() < until && !asked;) {
            if (tu_read_some(mine, &got, 100) < 0)
                break;
            asked = got.find("Press ENTER to return: ") != std::string::npos;
        }
        EXPECT_TRUE(asked) << got << tu_read(err);
        EXPECT_NE(got.find(std::string("This door talks to you on ") + c.line + "."),
                  std::string::npos)
            << got;
        tu_write_all(mine, c.enter);
        int status = -1;
        for (int64_t until = tu_now_ms() + 5000; tu_now_ms() < until; usleep(10000))
            if (waitpid(pid, &status, WNOHANG) == pid)
                break;
        if (!WIFEXITED(status)) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        close(mine);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the Enter ended the door";
        EXPECT_EQ(tu_read(err), "");
    }
}

// What the test puts at descriptor 5 for a case: the menu file (a regular file), or a socket
// that can carry no caller.
enum Fd5 { kFile, kTcpListening, kUnixListening, kUdpConnected, kUnixDatagram, kSeqpacket };

// Opens the socket of that kind (the far end, when there is one, kept in *peer); -1 on failure.
int socket_of(Fd5 kind, int *peer)
{
    *peer = -1;
    int sv[2];
    switch (kind) {
    case kTcpListening: {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 1) != 0)
            return -1;
        return fd;
    }
    case kUnixListening: {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un a = {};
        a.sun_family = AF_UNIX; // an abstract name: nothing on disk
        snprintf(a.sun_path + 1, sizeof a.sun_path - 1, "hv_d32_%d", static_cast<int>(getpid()));
        socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 +
                                               strlen(a.sun_path + 1));
        if (bind(fd, reinterpret_cast<sockaddr *>(&a), len) != 0 || listen(fd, 1) != 0)
            return -1;
        return fd;
    }
    case kUdpConnected: {
        int far = socket(AF_INET, SOCK_DGRAM, 0), fd = socket(AF_INET, SOCK_DGRAM, 0);
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(far, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            getsockname(far, reinterpret_cast<sockaddr *>(&a), &len) != 0 ||
            connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
            return -1;
        *peer = far;
        return fd;
    }
    case kUnixDatagram:
    case kSeqpacket:
        if (socketpair(AF_UNIX, kind == kSeqpacket ? SOCK_SEQPACKET : SOCK_DGRAM, 0, sv) != 0)
            return -1;
        *peer = sv[1];
        return sv[0];
    case kFile:
        break;
    }
    return -1;
}

// velmoran alone on DOOR32.SYS files whose handle is no socket of ours: -1 (the caller on
// standard input and output, said on standard error), a regular file, a closed descriptor,
// sockets that cannot carry a caller, a comm type that is no number. Those refused end at once,
// with the reason and the handle said, and nothing reaches a socket's far end.
TEST(Door32Loop, HandlesThatNameNoSocket)
{
    TempDir t("hv_d32h");
    ASSERT_TRUE(tu_copy_home("tests/e2e/door32/home", t.path));
    struct Case {
        const char *what;
        const char *comm;
        long handle;
        Fd5 fd5;
        bool served;          // the menu reaches the caller on standard input and output
        const char *says;     // on standard error
    };
    const Case cases[] = {
        {"handle -1", "2", -1, kFile, true, "handle -1 is no descriptor of its own"},
        {"handle 0", "2", 0, kFile, true, "handle 0 is no descriptor of its own"},
        {"a descriptor not open", "2", 63, kFile, true, "handle 63 is not open here"},
        {"a regular file", "2", 5, kFile, false,
         "handle 5: that descriptor is open but is no socket"},
        {"serial, no such port", "1", 77, kFile, false, "no open terminal and no COM port 1 to 4"},
        // Handle 2 is standard error here, no tty: COM2, which HALVORIA_COM2 puts on stdio.
        {"serial, COM port 2", "1", 2, kFile, true, ""},
        {"comm type 9", "9", 5, kFile, false, "no comm type of DOOR32.SYS"},
        {"comm type as text", "telnet", 5, kFile, false,
         "line 1 is no comm type number, handle 5"},
        {"a listening TCP socket", "2", 5, kTcpListening, false,
         "handle 5: that descriptor is a listening socket"},
        {"a listening UNIX socket", "2", 5, kUnixListening, false,
         "handle 5: that descriptor is a listening socket"},
        {"a connected UDP socket", "2", 5, kUdpConnected, false,
         "handle 5: that descriptor is a datagram socket"},
        {"a UNIX datagram socket", "2", 5, kUnixDatagram, false,
         "handle 5: that descriptor is a datagram socket"},
        {"a seqpacket socket", "2", 5, kSeqpacket, false,
         "handle 5: that descriptor is a seqpacket socket"},
    };
    for (const Case &c : cases) {
        std::string d32 = door32_sys(2, c.handle, 30);
        tu_write(t / "DOOR32.SYS", std::string(c.comm) + d32.substr(1));
        int peer = -1;
        int at5 = c.fd5 == kFile ? open((t / "velmoran.men").c_str(), O_RDONLY)
                                 : socket_of(c.fd5, &peer);
        ASSERT_GE(at5, 0) << c.what;
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        std::string err = t / "err.log";
        int64_t started = tu_now_ms();
        pid_t pid = fork();
        if (pid == 0) {
            int log = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(sv[1], 0);
            dup2(sv[1], 1);
            dup2(log, 2);
            dup2(at5, 5);
            setenv("HALVORIA_COM2", "stdio", 1);
            setsid();
            if (chdir(t.path.c_str()) != 0)
                _exit(120);
            execl(tu_bin("velmoran").c_str(), "velmoran", "DOOR32.SYS",
                  static_cast<char *>(nullptr));
            _exit(121);
        }
        close(sv[1]);
        close(at5);
        std::string got;
        bool menu = false;
        for (int64_t until = tu_now_ms() + 8000; tu_now_ms() < until;) {
            int r = tu_read_some(sv[0], &got, 200);
            if (r < 0)
                break;
            if (got.find("Press (Enter) to continue") != std::string::npos && !menu) {
                menu = true;
                tu_write_all(sv[0], "\rx\r");
            }
        }
        // Hanging up ends a call that is still waiting, whatever it waits for.
        close(sv[0]);
        int status = 0;
        int64_t give_up = tu_now_ms() + 5000;
        while (waitpid(pid, &status, WNOHANG) == 0 && tu_now_ms() < give_up)
            usleep(20000);
        if (tu_now_ms() >= give_up) {
            ADD_FAILURE() << c.what << ": velmoran still runs after the caller hung up";
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        EXPECT_EQ(menu, c.served) << c.what << ": " << got;
        EXPECT_TRUE(WIFEXITED(status)) << c.what;
        if (!c.served) {
            EXPECT_EQ(WEXITSTATUS(status), 1) << c.what;
            EXPECT_LT(tu_now_ms() - started, 4000) << c.what << ": the refusal waited";
        }
        if (peer >= 0) {
            char buf[512];
            EXPECT_LE(recv(peer, buf, sizeof buf, MSG_DONTWAIT), 0)
                << c.what << ": bytes went to the far end";
            close(peer);
        }
        std::string said = tu_read(err);
        EXPECT_NE(said.find(c.says), std::string::npos) << c.what << ": " << said;
    }
}

// A caller who hangs up at a door's own screen, at its "Press (Enter)" prompt, is gone: the
// call ends there (exit 1, no door handed to the loop), on each kind of line velmoran serves: a
// socket named by DOOR32.SYS, a socket on standard input and output, an inherited tty.
TEST(Door32Loop, HangUpAtADoorsEnterPromptEndsTheCall)
{
    TempDir t("hv_d32e");
    ASSERT_TRUE(tu_copy_home("tests/e2e/door32/home", t.path));
    tu_write(t / "velmoran.men", "Alpha Door,alpha.bat,10,N,warn\r\n");
    tu_write(t / "warn.bbs", "THIS DOOR IS LOUD\r\n");
    struct Case {
        const char *what;
        int comm;
        long handle;
        bool tty;
    } cases[] = {
        {"a socket named by its handle", 2, 5, false},
        {"a socket on standard input and output", 2, -1, false},
        {"an inherited tty", 1, 5, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        unlink((t / "DORTORUN.BAT").c_str());
        tu_write(t / "DOOR32.SYS", door32_sys(c.comm, c.handle, 30));
        int ours = -1, theirs = -1;
        if (c.tty) {
            ASSERT_EQ(openpty(&ours, &theirs, nullptr, nullptr, nullptr), 0);
        } else {
            int sv[2];
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
            ours = sv[0], theirs = sv[1];
        }
        pid_t pid = fork();
        if (pid == 0) {
            close(ours); // the caller's end is the test's alone: closing it is the hang-up
            setsid();
            int null = open("/dev/null", O_RDWR);
            int log = open((t / "err.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(c.handle == -1 ? theirs : null, 0);
            dup2(c.handle == -1 ? theirs : null, 1);
            dup2(log, 2);
            dup2(theirs, 5);
            if (chdir(t.path.c_str()) != 0)
                _exit(120);
            execl(tu_bin("velmoran").c_str(), "velmoran", "DOOR32.SYS",
                  static_cast<char *>(nullptr));
            _exit(121);
        }
        close(theirs);
        std::string got;
        auto wait_text = [&](const char *text, size_t from) {
            for (int64_t until = tu_now_ms() + 8000; tu_now_ms() < until;) {
                if (got.find(text, from) != std::string::npos)
                    return true;
                if (tu_read_some(ours, &got, 100) < 0)
                    break;
            }
            return got.find(text, from) != std::string::npos;
        };
        ASSERT_TRUE(wait_text("Press (Enter) to continue", 0)) << got;
        tu_write_all(ours, "\r");
        ASSERT_TRUE(wait_text("to Relist ->", 0)) << got;
        size_t from = got.size();
        tu_write_all(ours, "1\r");
        ASSERT_TRUE(wait_text("THIS DOOR IS LOUD", from)) << got;
        ASSERT_TRUE(wait_text("Press (Enter) to continue", from)) << got;
        close(ours); // the caller hangs up here
        int status = 0;
        int64_t give_up = tu_now_ms() + 5000;
        while (waitpid(pid, &status, WNOHANG) == 0 && tu_now_ms() < give_up)
            usleep(20000);
        if (tu_now_ms() >= give_up) {
            ADD_FAILURE() << "velmoran still runs after the caller hung up";
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        EXPECT_EQ(tu_read(t / "DORTORUN.BAT").find("alpha"), std::string::npos)
            << "the door was handed to the loop";
        EXPECT_EQ(got.find("Running Alpha Door", from), std::string::npos);
    }
}

// A serial node handed over as an inherited tty (a pty here, standing for the port the host
// opened): the menu runs on it, and its modes are as the host left them once velmoran ends.
TEST(Door32Loop, SerialNodeOnAnInheritedTty)
{
    TempDir t("hv_d32t");
    ASSERT_TRUE(tu_copy_home("tests/e2e/door32/home", t.path));
    tu_write(t / "DOOR32.SYS", door32_sys(1, 5, 30));
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    struct termios before;
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    std::string err = t / "err.log";
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        int null = open("/dev/null", O_RDWR);
        int log = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(null, 0);
        dup2(null, 1);
        dup2(log, 2);
        dup2(slave, 5);
        if (chdir(t.path.c_str()) != 0)
            _exit(120);
        execl(tu_bin("velmoran").c_str(), "velmoran", "DOOR32.SYS", static_cast<char *>(nullptr));
        _exit(121);
    }
    std::string got;
    bool menu = false, prompt = false;
    int64_t enter_at = 0;
    for (int64_t until = tu_now_ms() + 15000; tu_now_ms() < until;) {
        if (tu_read_some(master, &got, 200) < 0)
            break;
        if (got.find("Press (Enter) to continue") != std::string::npos)
            menu = true;
        // An Enter typed while the opening screen still waits for its RIP answer may be taken
        // as that answer: it is typed again until the menu's prompt shows.
        if (menu && !prompt && tu_now_ms() >= enter_at) {
            tu_write_all(master, "\r");
            enter_at = tu_now_ms() + 1000;
        }
        if (menu && !prompt && got.find("Time left - ") != std::string::npos) {
            prompt = true;
            tu_write_all(master, "x\r");
        }
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            break;
        }
    }
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    EXPECT_TRUE(prompt) << got << "\n" << tu_read(err);
    struct termios after;
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag) << "the tty's modes are put back";
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(fcntl(slave, F_GETFL) & O_NONBLOCK, 0);
    close(master);
    close(slave);
}

} // namespace
