// The demo home as Linux BBS hosts start doors, with the commands the README gives, played by
// Debian's telnet client: a host that makes a pty for the loop (forkpty) and speaks telnet
// itself, a host that hands the loop the caller's socket, systemd-socket-activate as a
// stand-alone node (and a second caller into its busy home), socat started in the background
// of an interactive shell, and a home without its control file. And the demo's doors on a
// serial line. Loopback only; every wait is bounded.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "support/bbs_host.h"
#include "support/caller_term.h"
#include "support/homes.h"
#include "support/ptyterm.h"
#include "support/testutil.h"

namespace
{

const char kMainPrompt[] = "Select Door, e<X>it, or <ENTER> to Relist ->";
const char kSubPrompt[] = ">uit to Main Menu ->";
// The sysop's status rows say this; it never belongs in the caller's stream.
const char kStatusText[] = "ALT-H=Help";

// A copy of the demo home whose BBS writes DOOR.SYS for COM1.
void make_home(const std::string &dir)
{
    ASSERT_TRUE(tu_copy_home("examples/home", dir));
}

// The environment every recipe gives the loop: the built programs first on PATH, the caller on
// standard input and output.
std::map<std::string, std::string> loop_env()
{
    return {{"PATH", std::string(HALVORIA_BUILD_DIR) + ":/usr/bin:/bin"},
            {"HALVORIA_COM1", "stdio"}};
}

// What both the telnet client's screen and a serial caller's screen give a test.
struct Screen {
    virtual ~Screen() = default;
    virtual void keys(const std::string &k) = 0;
    virtual bool wait(const std::string &text, int ms) = 0;
    virtual const std::string &bytes() const = 0;
    virtual std::string show() const = 0;
    virtual void pump(int ms) = 0;
};

struct TelnetScreen : Screen {
    PtyTerm t;
    void keys(const std::string &k) override { t.send(k); }
    bool wait(const std::string &text, int ms) override { return t.wait_for(text, ms); }
    const std::string &bytes() const override { return t.raw; }
    std::string show() const override { return t.screen(); }
    void pump(int ms) override { t.pump(ms); }
};

// The caller at the far end of a serial line; the sysop's terminal is read at the same time,
// or the local screen's output would fill its pty and stop the program.
struct SerialScreen : Screen {
    CallerTerm c;
    PtyTerm *sysop = nullptr;
    void keys(const std::string &k) override { c.type(k); }
    bool wait(const std::string &text, int ms) override
    {
        for (int64_t until = tu_now_ms() + ms; tu_now_ms() < until; pump(20))
            if (c.screen().find(text) != std::string::npos)
                return true;
        return false;
    }
    const std::string &bytes() const override { return c.data; }
    std::string show() const override { return c.screen(); }
    void pump(int ms) override
    {
        sysop->pump(0);
        c.pump(ms);
    }
};

// True once text has arrived after byte from of what the caller received.
bool arrived(Screen &s, const std::string &text, size_t from, int ms = 10000)
{
    for (int64_t until = tu_now_ms() + ms; tu_now_ms() < until; s.pump(20))
        if (s.bytes().find(text, from) != std::string::npos)
            return true;
    return s.bytes().find(text, from) != std::string::npos;
}

// The menu with its prompt, once gone has been cleared away.
bool menu_shown(Screen &s, const char *prompt, const std::string &gone)
{
    for (int64_t until = tu_now_ms() + 10000; tu_now_ms() < until; s.pump(20)) {
        std::string sc = s.show();
        if (sc.find(prompt) != std::string::npos && sc.find(gone) == std::string::npos)
            return true;
    }
    return false;
}

// A whole call on the demo home, as a caller plays it: the opening screens, a door that waits
// for Enter, the guessing door (typed digits echoed back, found by halving), the dice door in
// the submenu (Enter rolls again, Q and Enter leave), and out with X.
void play_demo_call(Screen &s)
{
    ASSERT_TRUE(arrived(s, "Press (Enter) to continue", 0, 20000)) << s.show();
    size_t from = s.bytes().size();
    s.keys("\r");
    ASSERT_TRUE(arrived(s, "Opening Bulletin", from)) << s.show();
    ASSERT_TRUE(arrived(s, "Press (Enter) to continue", from)) << s.show();
    s.keys("\r");
    ASSERT_TRUE(menu_shown(s, kMainPrompt, "Opening Bulletin")) << s.show();

    from = s.bytes().size();
    s.keys("6\r");
    ASSERT_TRUE(arrived(s, "Press ENTER to return: ", from)) << s.show();
    s.keys("\r");
    ASSERT_TRUE(menu_shown(s, kMainPrompt, "Hello from a Halvoria door!")) << s.show();

    from = s.bytes().size();
    s.keys("1\r");
    // The door's own screen first, read before the door starts.
    ASSERT_TRUE(arrived(s, "Press (Enter) to continue", from)) << s.show();
    s.keys("\r");
    ASSERT_TRUE(arrived(s, "Guess 1: ", from)) << s.show();
    int lo = 1, hi = 100;
    bool right = false;
    for (int n = 1; n <= 7 && !right; n++) {
        int g = (lo + hi) / 2;
        size_t at = s.bytes().size();
        s.keys(std::to_string(g) + "\r");
        for (int64_t until = tu_now_ms() + 10000; tu_now_ms() < until; s.pump(20)) {
            const std::string &b = s.bytes();
            if (b.find("Higher.", at) != std::string::npos) {
                lo = g + 1;
                break;
            }
            if (b.find("Lower.", at) != std::string::npos) {
                hi = g - 1;
                break;
            }
            if (b.find("Right!", at) != std::string::npos) {
                right = true;
                break;
            }
        }
        // The door echoes what the caller typed on the line of its prompt.
        EXPECT_NE(s.bytes().find(std::to_string(g), at), std::string::npos) << s.show();
    }
    EXPECT_TRUE(right) << s.show();
    ASSERT_TRUE(menu_shown(s, kMainPrompt, "I am thinking of a number")) << s.show();

    s.keys("4\r");
    ASSERT_TRUE(menu_shown(s, kSubPrompt, kMainPrompt)) << s.show();
    from = s.bytes().size();
    s.keys("2\r");
    ASSERT_TRUE(arrived(s, "ENTER to roll again, Q to quit: ", from)) << s.show();
    size_t second = s.bytes().size();
    s.keys("\r");
    ASSERT_TRUE(arrived(s, "You rolled", second)) << s.show();
    ASSERT_TRUE(arrived(s, "ENTER to roll again, Q to quit: ", second)) << s.show();
    s.keys("q\r");
    ASSERT_TRUE(menu_shown(s, kSubPrompt, "You rolled")) << s.show();
    s.keys("q\r");
    ASSERT_TRUE(menu_shown(s, kMainPrompt, kSubPrompt)) << s.show();
    from = s.bytes().size();
    s.keys("x\r");
    ASSERT_TRUE(arrived(s, "Returning to BBS", from)) << s.show();
    EXPECT_EQ(s.bytes().find(kStatusText), std::string::npos)
        << "the sysop's status rows reached the caller";
    // dropfix ran before and after every door, and none of it reached the caller; nor did the
    // batch loop's own console messages (its COPY of the drop file).
    for (const char *never :
         {"DROPFIX", "Updating SFDOORS.DAT", "temporary data file", "file(s) copied", "node="})
        EXPECT_EQ(s.bytes().find(never), std::string::npos) << never;
}

// The host's report once it has hung up, or "" when it did not within ms.
std::string host_report(const BbsHost &h, int ms)
{
    for (int64_t until = tu_now_ms() + ms; tu_now_ms() < until; usleep(20000))
        if (tu_exists(h.report))
            return tu_read(h.report);
    return "";
}

// The telnet client's view of a call on a host.
void telnet_call(int port, const std::string &cwd, const char *bye)
{
    TelnetScreen s;
    s.t.cp437_output = true;
    ASSERT_TRUE(s.t.start({"telnet", "127.0.0.1", std::to_string(port)}, cwd));
    play_demo_call(s);
    if (bye) {
        ASSERT_TRUE(s.wait(bye, 10000)) << s.show();
    }
    ASSERT_TRUE(s.wait("foreign host", 10000)) << s.show();
    EXPECT_TRUE(s.t.wait_exit(5000));
}

// The host makes a pty, makes it the loop's controlling terminal and standard input and output,
// and bridges it to the caller's telnet connection. The loop ends with the caller's X (1), and
// the pty's modes are as the host set them.
TEST(HostRecipe, ForkptyWithStdio)
{
    TempDir home("hv_hpty");
    make_home(home.path);
    BbsHost h;
    ASSERT_TRUE(h.start(kHostForkpty, {"runbat", "KESTA.BAT"}, home.path, loop_env(),
                        home / "bbs/door.sys", tu_host_door_sys(60)));
    telnet_call(h.port, home.path, "Back at the BBS.");
    EXPECT_EQ(host_report(h, 10000), "exit=0 modes=same\n") << tu_read(home / "bbs/door.sys.stderr");
}

// The host hands the loop the caller's TCP socket as standard input and output; velmoran
// speaks telnet on it.
TEST(HostRecipe, SocketOnStdio)
{
    TempDir home("hv_hsock");
    make_home(home.path);
    BbsHost h;
    ASSERT_TRUE(h.start(kHostSocket, {"runbat", "KESTA.BAT"}, home.path, loop_env(),
                        home / "bbs/door.sys", tu_host_door_sys(60)));
    telnet_call(h.port, home.path, "Back at the BBS.");
    EXPECT_EQ(host_report(h, 10000), "exit=0\n") << tu_read(home / "bbs/door.sys.stderr");
}

// Both hosts again with standard error on the caller's line as well, as inetd and forkpty
// hosts leave it: nothing meant for the sysop (the loop's COPY count, dropfix's lines, the
// log) reaches the caller.
TEST(HostRecipe, StandardErrorOnTheLineTellsTheCallerNothing)
{
    for (BbsHostMode mode : {kHostForkpty, kHostSocket}) {
        SCOPED_TRACE(mode == kHostForkpty ? "forkpty" : "socket");
        TempDir home("hv_herr");
        make_home(home.path);
        BbsHost h;
        h.stderr_on_line = true;
        ASSERT_TRUE(h.start(mode, {"runbat", "KESTA.BAT"}, home.path, loop_env(),
                            home / "bbs/door.sys", tu_host_door_sys(60)));
        telnet_call(h.port, home.path, "Back at the BBS.");
        EXPECT_EQ(host_report(h, 10000).rfind("exit=0", 0), 0u);
    }
}

// Without HALVORIA_COM1 the same two hosts still reach the caller: velmoran serves standard
// input and output itself, and on a socket says so on standard error.
TEST(HostRecipe, NoComSettingNeeded)
{
    const struct {
        BbsHostMode mode;
        const char *report;
        const char *said; // what standard error must hold once ("" for nothing to look for)
    } cases[] = {{kHostForkpty, "exit=0 modes=same\n", ""},
                 {kHostSocket, "exit=0\n",
                  "HALVORIA_COM1 is not set: the caller is served on standard input and output"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode == kHostForkpty ? "forkpty" : "socket");
        TempDir home("hv_hnocom");
        make_home(home.path);
        std::map<std::string, std::string> env = loop_env();
        env.erase("HALVORIA_COM1");
        BbsHost h;
        ASSERT_TRUE(h.start(c.mode, {"runbat", "KESTA.BAT"}, home.path, env, home / "bbs/door.sys",
                            tu_host_door_sys(60)));
        telnet_call(h.port, home.path, "Back at the BBS.");
        std::string err = tu_read(home / "bbs/door.sys.stderr");
        EXPECT_EQ(host_report(h, 10000), c.report) << err;
        if (*c.said) { // said, and once a call, though the menu runs again after every door
            EXPECT_NE(err.find(c.said), std::string::npos) << err;
            EXPECT_EQ(err.find(c.said, err.find(c.said) + 1), std::string::npos) << err;
        }
    }
}

// A node of its own on a TCP port, no BBS in front: systemd-socket-activate accepts the call
// and starts the loop on the socket, with the README's command.
TEST(HostRecipe, SystemdSocketActivateInetd)
{
    if (system("command -v systemd-socket-activate >/dev/null") != 0)
        GTEST_SKIP() << "systemd-socket-activate not installed";
    TempDir home("hv_hssa");
    make_home(home.path);
    tu_write(home / "bbs/door.sys", tu_host_door_sys(60));
    int port = tu_free_port();
    std::string listen = "127.0.0.1:" + std::to_string(port);
    // It finds the command on its own PATH, and hands the loop only what -E names.
    std::string path = "PATH=" + std::string(HALVORIA_BUILD_DIR) + ":/usr/bin:/bin";
    std::string runbat = tu_bin("runbat");
    TuSession ssa;
    ssa.pid = fork();
    if (ssa.pid == 0) {
        setsid();
        int log = open((home / "ssa.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(log, 1);
        dup2(log, 2);
        if (chdir(home.path.c_str()) != 0)
            _exit(120);
        execlp("systemd-socket-activate", "systemd-socket-activate", "-l", listen.c_str(),
               "--inetd", "-a", "-E", path.c_str(), "-E", "HALVORIA_COM1=stdio", runbat.c_str(),
               "KESTA.BAT", (char *)nullptr);
        _exit(121);
    }
    ASSERT_TRUE(tu_wait_listening(port, 5000)) << tu_read(home / "ssa.log");
    telnet_call(port, home.path, nullptr);
    EXPECT_NE(tu_read(home / "ssa.log").find("died with code 0"), std::string::npos)
        << tu_read(home / "ssa.log");
}

// The README's socat listener started with & from an interactive shell: the loop runs in a
// background process group of the shell's terminal. Taking that terminal for the sysop's
// screen would stop velmoran (SIGTTOU) with the caller on a blank screen; it serves the call
// without one instead, and the log says why. The shell's terminal stops background writers
// too (stty tostop), so not even a line for the sysop may be written there.
TEST(HostRecipe, SocatInTheBackgroundOfAnInteractiveShell)
{
    if (system("command -v socat >/dev/null && command -v bash >/dev/null") != 0)
        GTEST_SKIP() << "socat or bash not installed";
    TempDir home("hv_hbg");
    make_home(home.path);
    tu_write(home / "bbs/door.sys", tu_host_door_sys(60));
    int port = tu_free_port();
    std::map<std::string, std::string> env = loop_env();
    env["HALVORIA_LOG"] = home / "sysop.log";
    PtyTerm shell;
    ASSERT_TRUE(shell.start({"bash", "--norc", "--noprofile", "-i"}, home.path, env));
    shell.send("stty tostop; set -m; socat TCP-LISTEN:" + std::to_string(port) +
               ",bind=127.0.0.1,reuseaddr,fork,max-children=1 EXEC:\"runbat KESTA.BAT\",nofork "
               "&\r");
    ASSERT_TRUE(tu_wait_listening(port, 5000)) << shell.screen();
    telnet_call(port, home.path, nullptr);
    std::string log = tu_read(home / "sysop.log");
    EXPECT_NE(log.find("velmoran["), std::string::npos) << log;
    EXPECT_NE(log.find("no sysop screen or keys: the terminal (/dev/tty) has another process "
                       "group in its foreground"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("call ends: the caller left"), std::string::npos) << log;
    EXPECT_NE(log.find("call ends: KESTA.BAT ran to its end (status 0)"), std::string::npos) << log;
    shell.send("kill %1; exit\r");
    EXPECT_TRUE(shell.wait_exit(5000)) << shell.screen();
}

// One call per home: the stand-alone recipe accepts callers in parallel, and a second caller
// into the same home is told it is busy and let go, while the first call goes on unchanged
// (its files, its menus, its doors) to its end.
TEST(HostRecipe, SecondCallerIntoABusyHomeIsToldSoAndTheFirstGoesOn)
{
    if (system("command -v systemd-socket-activate >/dev/null") != 0)
        GTEST_SKIP() << "systemd-socket-activate not installed";
    TempDir home("hv_hbusy");
    make_home(home.path);
    tu_write(home / "bbs/door.sys", tu_host_door_sys(60));
    int port = tu_free_port();
    std::string listen = "127.0.0.1:" + std::to_string(port);
    std::string path = "PATH=" + std::string(HALVORIA_BUILD_DIR) + ":/usr/bin:/bin";
    std::string log = "HALVORIA_LOG=" + (home / "sysop.log");
    std::string runbat = tu_bin("runbat");
    TuSession ssa;
    ssa.pid = fork();
    if (ssa.pid == 0) {
        setsid();
        int out = open((home / "ssa.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(out, 2);
        if (chdir(home.path.c_str()) != 0)
            _exit(120);
        execlp("systemd-socket-activate", "systemd-socket-activate", "-l", listen.c_str(),
               "--inetd", "-a", "-E", path.c_str(), "-E", "HALVORIA_COM1=stdio", "-E", log.c_str(),
               runbat.c_str(), "KESTA.BAT", (char *)nullptr);
        _exit(121);
    }
    ASSERT_TRUE(tu_wait_listening(port, 5000)) << tu_read(home / "ssa.log");
    TelnetScreen first;
    first.t.cp437_output = true;
    ASSERT_TRUE(first.t.start({"telnet", "127.0.0.1", std::to_string(port)}, home.path));
    ASSERT_TRUE(arrived(first, "Press (Enter) to continue", 0, 20000)) << first.show();

    TelnetScreen second;
    ASSERT_TRUE(second.t.start({"telnet", "127.0.0.1", std::to_string(port)}, home.path));
    ASSERT_TRUE(second.wait("This node is busy. Please call again.", 10000)) << second.show();
    ASSERT_TRUE(second.wait("foreign host", 10000)) << second.show();
    EXPECT_EQ(second.bytes().find("Opening Bulletin"), std::string::npos);

    play_demo_call(first);
    ASSERT_TRUE(first.wait("foreign host", 10000)) << first.show();
    std::string sysop = tu_read(home / "sysop.log");
    EXPECT_NE(sysop.find("warning: refused: this home is busy with another call"), std::string::npos)
        << sysop;
    size_t ends = sysop.find("call ends: KESTA.BAT ran to its end (status 0)");
    EXPECT_NE(ends, std::string::npos) << sysop;
    EXPECT_EQ(sysop.find("call ends: KESTA.BAT", ends + 1), std::string::npos) << "one call ran";
}

// A home that cannot run the menu, on a socket host (no sysop's screen at all): what only the
// local screen was told reaches the host's log (standard error) and HALVORIA_LOG, with the
// caller and node, and the loop ends at once.
TEST(HostRecipe, MissingControlFileIsLoggedOnASocketHost)
{
    TempDir home("hv_hnoctl");
    make_home(home.path);
    unlink((home / "velmoran.ctl").c_str());
    std::map<std::string, std::string> env = loop_env();
    env["HALVORIA_LOG"] = home / "sysop.log";
    BbsHost h;
    ASSERT_TRUE(h.start(kHostSocket, {"runbat", "KESTA.BAT"}, home.path, env,
                        home / "bbs/door.sys", tu_host_door_sys(60)));
    TelnetScreen s;
    s.t.cp437_output = true;
    ASSERT_TRUE(s.t.start({"telnet", "127.0.0.1", std::to_string(h.port)}, home.path));
    ASSERT_TRUE(s.wait("foreign host", 10000)) << s.show();
    EXPECT_EQ(s.bytes().find("No .CTL File Found!"), std::string::npos) << "a sysop's message";
    EXPECT_EQ(host_report(h, 10000), "exit=0\n");
    for (const std::string &where : {home / "sysop.log", home / "bbs/door.sys.stderr"}) {
        std::string log = tu_read(where);
        EXPECT_NE(log.find("node=1 caller=\"Test Caller\""), std::string::npos) << log;
        EXPECT_NE(log.find("velmoran["), std::string::npos) << log;
        EXPECT_NE(log.find("error: No .CTL File Found!: no velmoran.ctl in the home; the call ends"),
                  std::string::npos)
            << where << ": " << log;
    }
}

// A serial line: velmoran serves COM1 on the device HALVORIA_COM1 names (a pty standing for
// the port), the loop itself runs on the sysop's terminal, and the demo's doors find the
// caller on that device. The caller's terminal sends a bare CR for Enter.
TEST(DemoDoors, SerialLine)
{
    TempDir home("hv_hser");
    make_home(home.path);
    int caller = -1, port = -1;
    struct winsize ws = {25, 80, 0, 0};
    ASSERT_EQ(openpty(&caller, &port, nullptr, nullptr, &ws), 0);
    std::string dev = ttyname(port);
    // The port's own modes, as a getty or the BBS left them; the test keeps it open so that the
    // line stays up between the programs of the loop.
    tu_write(home / "bbs/door.sys", tu_host_door_sys(60));
    std::map<std::string, std::string> env = loop_env();
    env["HALVORIA_COM1"] = dev;
    PtyTerm sysop;
    ASSERT_TRUE(sysop.start({tu_bin("runbat"), "KESTA.BAT"}, home.path, env));
    SerialScreen s;
    s.sysop = &sysop;
    ASSERT_TRUE(s.c.open(caller, false));
    play_demo_call(s);
    ASSERT_TRUE(sysop.wait_exit(10000)) << sysop.screen();
    EXPECT_EQ(sysop.exit_code, 0);
    close(port);
}

} // namespace
