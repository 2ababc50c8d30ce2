// The caller's line as hosts hand it over, run on the real velmoran: a burst the caller types
// ahead arrives whole, whatever port the drop file names the sysop is told what was chosen or
// why it cannot be the caller, and a caller who stops reading cannot hold the node past the
// clock's rules.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "support/faketime.h"
#include "support/homes.h"
#include "support/ptyterm.h"
#include "support/testutil.h"

namespace {

// velmoran in a home with line as its standard input and output, in a session of its own, its
// standard error kept in a file. The environment is this one without any HALVORIA_COMn or
// HALVORIA_TELNET, plus env.
struct LineCall {
    int fd = -1; // the caller's end
    pid_t pid = -1;
    std::string got, err_file;

    void start(const std::string &home, int line, int caller,
               const std::map<std::string, std::string> &env = {},
               const std::vector<std::string> &args = {"door.sys"})
    {
        fd = caller;
        err_file = home + "/.stderr";
        std::vector<std::string> argv = {tu_bin("velmoran")};
        argv.insert(argv.end(), args.begin(), args.end());
        pid = fork();
        if (pid == 0) {
            setsid();
            dup2(line, 0);
            dup2(line, 1);
            int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(err, 2);
            for (int other = 3; other < 1024; other++)
                close(other);
            if (chdir(home.c_str()) != 0)
                _exit(120);
            for (const char *name : {"HALVORIA_COM1", "HALVORIA_COM2", "HALVORIA_COM3",
                                     "HALVORIA_COM4", "HALVORIA_TELNET"})
                unsetenv(name);
            for (const auto &kv : env)
                setenv(kv.first.c_str(), kv.second.c_str(), 1);
            std::vector<char *> a;
            for (const std::string &s : argv)
                a.push_back(const_cast<char *>(s.c_str()));
            a.push_back(nullptr);
            execv(a[0], a.data());
            _exit(121);
        }
        close(line);
    }
    // Reads until text has arrived after position from (or ms pass). True when it did.
    bool wait_for(const std::string &text, size_t from = 0, int ms = 8000)
    {
        int64_t until = tu_now_ms() + ms;
        while (got.find(text, from) == std::string::npos) {
            int left = (int)(until - tu_now_ms());
            if (left <= 0 || tu_read_some(fd, &got, left) < 0)
                return false;
        }
        return true;
    }
    // Reads whatever comes for ms.
    void take(int ms)
    {
        int64_t until = tu_now_ms() + ms;
        for (int left = ms; left > 0; left = (int)(until - tu_now_ms()))
            if (tu_read_some(fd, &got, left) < 0)
                return;
    }
    void send(const std::string &s) { tu_write_all(fd, s); }
    // The exit status once velmoran ends within ms while the caller reads on (read) or not;
    // -1 when it did not (then it is killed).
    int finish(int ms, bool read = true)
    {
        int64_t until = tu_now_ms() + ms;
        while (tu_now_ms() < until) {
            if (read)
                take(20);
            else
                usleep(20000);
            int st;
            if (waitpid(pid, &st, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
        }
        return -1;
    }
    std::string err() const { return tu_read(err_file); }
    ~LineCall()
    {
        if (pid > 0) {
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (fd >= 0)
            close(fd);
    }
};

// The caller's end and the line's end of a connection of the given kind ("listen": the line
// is a socket that only listens, as a host that forgot to accept hands over).
void connect_line(const char *kind, int *caller, int *line)
{
    if (kind[0] == 'l') {
        *line = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_EQ(listen(*line, 1), 0);
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        close(sv[1]);
        *caller = sv[0]; // nobody calls
        return;
    }
    if (kind[0] == 't') {
        ASSERT_TRUE(tu_loopback_pair(caller, line));
        return;
    }
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    *caller = sv[0];
    *line = sv[1];
}

// A later pass of a call (no opening screens, no RIP) straight to the main menu's prompt. The
// position in got just past the prompt.
size_t to_the_prompt(LineCall &c)
{
    EXPECT_TRUE(c.wait_for("to Relist ->")) << c.got;
    return c.got.size();
}

// A home whose call is on a later pass: velmoran goes straight to the menu.
void later_pass_home(const std::string &home)
{
    tu_make_com1_home(home);
    tu_write(home + "/SECTIME.TMP", "1700000000\r\n1\r\nvelmoran.men\r\nvelm\r\n");
}

// A burst typed at the prompt before the menu reads any of it: every byte is echoed, up to the
// line's 127 characters (the rest ring the bell), on a socket pair and on telnet alike.
TEST(CallerLine, TypedAheadBurstAtThePromptEchoesWhole)
{
    struct Case {
        const char *kind;
        size_t typed, echoed;
    } cases[] = {{"pair", 100, 100}, {"pair", 127, 127}, {"tcp", 127, 127}, {"tcp", 300, 127}};
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.kind) + " " + std::to_string(k.typed));
        TempDir home("hv_burst");
        later_pass_home(home.path);
        int caller = -1, line = -1;
        connect_line(k.kind, &caller, &line);
        LineCall c;
        c.start(home.path, line, caller, {{"HALVORIA_COM1", "stdio"}});
        size_t from = to_the_prompt(c);
        std::string typed;
        for (size_t i = 0; i < k.typed; i++)
            typed += (char)('a' + i % 26);
        c.send(typed);
        std::string want = typed.substr(0, k.echoed);
        ASSERT_TRUE(c.wait_for(want, from, 5000)) << c.got.substr(from);
        c.take(300);
        std::string after = c.got.substr(from);
        EXPECT_EQ(after.find(want + want.substr(0, 1)), std::string::npos) << "nothing twice";
        EXPECT_EQ((size_t)std::count(after.begin(), after.end(), '\a'), k.typed - k.echoed);
        c.send(std::string(k.echoed, '\b') + "x\r");
        EXPECT_EQ(c.finish(8000), 1);
    }
}

// How a caller who stops reading is ended, and with which message.
struct StallCase {
    const char *name;
    int minutes;       // left in DOOR.SYS
    bool big_screen;   // the menu's screen is 12 MB; else Enters relist the menu
    bool keep_typing;  // Enter every 50 ms all along
    const char *message;
};

// A caller who stops reading: pressing Enter again and again (each relists the menu), or at a
// menu whose screen is 12 MB. Once the connection is full velmoran waits for the line, and the
// clock's rules still end the call with their own message on the sysop's screen and exit code
// 1 while the connection is still full: with one minute left, the time limit two clock minutes
// on; with an hour left, the keyboard time-out (ticks sixty times faster), which a caller who
// keeps pressing Enter does not put off once the menu has stopped reading them.
void run_stalled_call(const StallCase &k)
{
    SCOPED_TRACE(k.name);
    TempDir home("hv_stall");
    later_pass_home(home.path);
    std::string ds = tu_local_door_sys("10", k.minutes);
    tu_write(home / "door.sys", "COM1:" + ds.substr(ds.find("\r\n")));
    if (k.big_screen) {
        std::string line = "\x1b[1;33m a screen nobody reads to the end, line after line  \r\n";
        std::string big;
        while (big.size() < 12u << 20)
            big += line;
        tu_write(home / "velmall.clr", big);
    }
    std::string clock = home / ".clock";
    int64_t start = 1798192810; // 2026-12-25 10:00:10 UTC
    std::map<std::string, std::string> env = {{"HALVORIA_COM1", "stdio"}};
    if (k.minutes == 1) {
        tu_set_faketime_clock(clock, start);
        tu_add_faketime_file(env, clock);
    } else {
        tu_add_faketime_fast(env, "+0 x60");
    }
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    PtyTerm t;
    ASSERT_TRUE(t.start({tu_bin("velmoran"), "door.sys"}, home.path, env, 25, 80, sv[1], sv[1]));
    close(sv[1]);
    std::string got;
    for (int64_t until = tu_now_ms() + 8000;
         got.find("to Relist ->") == std::string::npos && tu_now_ms() < until;) {
        if (k.big_screen && got.size() > 4096)
            break; // the screen is under way
        tu_read_some(sv[0], &got, 100);
    }
    if (!k.big_screen) {
        ASSERT_NE(got.find("to Relist ->"), std::string::npos) << got;
        tu_write_all(sv[0], std::string(3000, '\r'));
    }
    // From here on the caller reads nothing: the connection fills and velmoran waits.
    int64_t typing_until = tu_now_ms() + 1500;
    if (k.minutes == 1) {
        t.pump(1500);
        ASSERT_LT(tu_wait_exit(t.pid, 0), 0) << "still in the call";
        tu_set_faketime_clock(clock, start + 120);
    } else if (k.keep_typing) {
        typing_until += 30000;
    }
    bool ended = false;
    for (int64_t until = tu_now_ms() + 30000; !ended && tu_now_ms() < until;) {
        if (tu_now_ms() < typing_until)
            (void)!send(sv[0], "\r", 1, MSG_DONTWAIT);
        ended = t.wait_exit(50);
    }
    ASSERT_TRUE(ended) << t.screen();
    EXPECT_EQ(t.exit_code, 1);
    EXPECT_NE(t.screen().find(k.message), std::string::npos) << t.screen();
    int unread = 0;
    ioctl(sv[0], FIONREAD, &unread);
    EXPECT_GT(unread, 0) << "the caller never read";
    close(sv[0]);
}

TEST(CallerLine, CallerWhoStopsReadingIsEndedByTheTimeLimit)
{
    if (tu_faketime_lib().empty())
        GTEST_SKIP() << "libfaketime not installed";
    for (const StallCase &k : {StallCase{"enters", 1, false, false, "time Expired!"},
                               StallCase{"big screen", 1, true, false, "time Expired!"}})
        run_stalled_call(k);
}

TEST(CallerLine, CallerWhoStopsReadingIsEndedByTheKeyboardTimeout)
{
    if (tu_faketime_lib().empty())
        GTEST_SKIP() << "libfaketime not installed";
    for (const StallCase &k : {StallCase{"big screen", 60, true, false, "Keyboard Timeout!"},
                               StallCase{"enters all along", 60, false, true, "Keyboard Timeout!"}})
        run_stalled_call(k);
}

// Which line velmoran serves when the drop file names COM1, and what the sysop reads on
// standard error. A socket on standard input with no HALVORIA_COM1 is the caller (said once,
// with how to choose); a named device that cannot be the caller is refused with the device,
// the setting and the reason, and the call ends with exit code 1. A lock file of the host that
// started us (a getty that became the BBS) does not keep us off the line.
TEST(CallerLine, ThePortChosenForCom1AndWhatTheSysopIsTold)
{
    struct Case {
        const char *name;
        const char *kind;    // how the caller is connected: "pair" or "tcp"
        const char *setting; // HALVORIA_COM1 (nullptr: unset; "PTY": a pty of the test's)
        const char *hold;    // how that pty is held: "lock file" (another process's), "our
                             // lock file" (the test's, an ancestor's), "flock", or nullptr
        const char *said;    // on standard error
        bool served;         // the caller gets the menu
    } cases[] = {
        {"socket pair, no setting", "pair", nullptr, nullptr,
         "served on standard input and output (a socket)", true},
        {"telnet socket, no setting", "tcp", nullptr, nullptr,
         "served on standard input and output (a socket)", true},
        {"listening socket, no setting", "listen", nullptr, nullptr,
         "COM1 is stdio (a listening socket on standard input; HALVORIA_COM1 is not set): "
         "standard input is a listening socket",
         false},
        {"no such device", "pair", "/nonexistent/ttyS9", nullptr,
         "COM1 is /nonexistent/ttyS9 (HALVORIA_COM1=/nonexistent/ttyS9): no such device", false},
        {"no line at all", "pair", "/dev/null", nullptr,
         "COM1 is /dev/null (HALVORIA_COM1=/dev/null): not a serial line", false},
        {"held by another process's lock file", "pair", "PTY", "lock file",
         "): in use by process ", false},
        {"held by an flock", "pair", "PTY", "flock", "): in use: another program holds a lock",
         false},
        {"locked by the host that started us", "pair", "PTY", "our lock file", "", true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        TempDir home("hv_port");
        // What is guessed is said on the first pass of a call only: those cases start one.
        const bool guessed = !k.setting && k.served;
        if (guessed)
            tu_make_com1_home(home.path);
        else
            later_pass_home(home.path);
        std::map<std::string, std::string> env;
        int master = -1, slave = -1;
        pid_t holder = -1;
        std::string lock, device, hold = k.hold ? k.hold : "";
        if (k.setting && std::string(k.setting) == "PTY") {
            char name[64];
            ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
            device = name;
            if (hold == "flock") {
                ASSERT_EQ(flock(slave, LOCK_EX), 0);
            } else {
                pid_t owner = getpid();
                if (hold == "lock file") {
                    holder = fork();
                    if (holder == 0) {
                        pause();
                        _exit(0);
                    }
                    owner = holder;
                }
                lock = "/run/lock/LCK.." + device.substr(5);
                std::replace(lock.begin() + 10, lock.end(), '/', '_');
                char pid[16];
                snprintf(pid, sizeof pid, "%10d\n", (int)owner);
                tu_write(lock, pid);
                if (tu_read(lock) != pid)
                    GTEST_SKIP() << "cannot write " << lock;
            }
            env["HALVORIA_COM1"] = device;
        } else if (k.setting) {
            env["HALVORIA_COM1"] = k.setting;
        }
        int caller = -1, line = -1;
        connect_line(k.kind, &caller, &line);
        LineCall c;
        if (master >= 0) { // the caller is on the pty; standard input is a bystander
            close(caller);
            caller = dup(master);
        }
        c.start(home.path, line, caller, env);
        if (guessed) { // through the opening screens to the menu
            size_t from = 0;
            for (int64_t until = tu_now_ms() + 10000;
                 c.got.find("to Relist ->") == std::string::npos && tu_now_ms() < until;) {
                size_t at = c.got.find("Press (Enter) to continue", from);
                if (at == std::string::npos) {
                    c.take(50);
                    continue;
                }
                from = at + 1;
                c.send("\r");
            }
        }
        if (k.served) {
            ASSERT_TRUE(c.wait_for("to Relist ->")) << c.got << c.err();
            c.send("x\r");
        }
        EXPECT_EQ(c.finish(8000), 1);
        std::string err = c.err();
        EXPECT_NE(err.find(k.said), std::string::npos) << err;
        if (!device.empty() && !k.served) {
            EXPECT_NE(err.find("COM1 is " + device + " (HALVORIA_COM1=" + device + ")"),
                      std::string::npos)
                << err;
        }
        // The advice comes once, in one line of the sysop log; the sysop's own choice that
        // works gets none, only the call's own lines.
        size_t advice = 0;
        for (size_t at = 0; (at = err.find("Set HALVORIA_COM1", at)) != std::string::npos; at++)
            advice++;
        if (k.served && !device.empty()) {
            EXPECT_EQ(advice, 0u) << "the sysop's own choice, and it works: " << err;
            EXPECT_EQ(err.find(" warning: "), std::string::npos) << err;
            EXPECT_EQ(err.find(" error: "), std::string::npos) << err;
        } else {
            EXPECT_EQ(advice, 1u) << "said once: " << err;
            EXPECT_NE(err.find("velmoran["), std::string::npos) << "a line of the log: " << err;
        }
        EXPECT_EQ(c.got.find("to Relist ->") != std::string::npos, k.served) << c.got;
        if (!lock.empty())
            unlink(lock.c_str());
        if (holder > 0) {
            kill(holder, SIGKILL);
            waitpid(holder, nullptr, 0);
        }
        if (master >= 0) {
            close(master);
            close(slave);
        }
    }
}

// A forkpty host: the caller's pty is velmoran's controlling terminal and its standard input,
// output and error, and DOOR.SYS says COM1 with no HALVORIA_COM1 (on a machine that has a
// /dev/ttyS0). The pty is the caller, and the notice about the choice, which would reach the
// caller there, is not written.
TEST(CallerLine, ForkptyCallerWithoutSettingIsServedOnThePty)
{
    TempDir home("hv_ptycom1");
    later_pass_home(home.path);
    PtyTerm t;
    t.cp437_output = true;
    ASSERT_TRUE(t.start({tu_bin("velmoran"), "door.sys"}, home.path, {{"HALVORIA_COM1", ""}}));
    ASSERT_TRUE(t.wait_for("to Relist ->", 8000)) << t.screen();
    // The caller's bytes, not the sysop's screen painted on a line nobody calls on: that would
    // carry the status rows.
    EXPECT_EQ(t.raw.find("ALT-H=Help"), std::string::npos) << t.screen();
    EXPECT_EQ(t.raw.find("HALVORIA_COM1"), std::string::npos) << t.screen();
    t.send("x\r");
    ASSERT_TRUE(t.wait_exit(8000)) << t.screen();
    EXPECT_EQ(t.exit_code, 1);
}

} // namespace
