// The sysop's console attached to calls that have no sysop terminal of their own: a host's pty
// that is the caller's line (forkpty) and the caller's socket itself. The console runs on a pty
// of its own, as a sysop's terminal elsewhere on the machine; the caller is a telnet client's
// side of a TCP connection. Every wait is bounded.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/console_sock.h"
#include "support/bbs_host.h"
#include "support/caller_term.h"
#include "support/homes.h"
#include "support/ptyterm.h"
#include "support/testutil.h"

namespace
{

const char kMainPrompt[] = "Select Door, e<X>it, or <ENTER> to Relist ->";

// Line n (from 1) of a text file, without its line end.
std::string file_line(const std::string &path, int n)
{
    std::string s = tu_read(path);
    size_t at = 0;
    for (int i = 1; i < n && at != std::string::npos; i++) {
        at = s.find('\n', at);
        if (at != std::string::npos)
            at++;
    }
    if (at == std::string::npos)
        return "";
    size_t end = s.find_first_of("\r\n", at);
    return s.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// A call on a host, with the console's meeting directory of its own.
struct Call {
    TempDir root{"hv_con"};
    std::string home = root / "home";
    std::string meet = root / "meet";
    BbsHost host;
    CallerTerm caller;

    std::map<std::string, std::string> env() const
    {
        return {{"PATH", std::string(HALVORIA_BUILD_DIR) + ":/usr/bin:/bin"},
                {"HALVORIA_COM1", "stdio"},
                {"HALVORIA_CONSOLE_DIR", meet}};
    }
    bool start(BbsHostMode mode, bool copy_home = true)
    {
        if (copy_home && !tu_copy_home("examples/home", home))
            return false;
        if (!host.start(mode, {"runbat", "KESTA.BAT"}, home, env(), home + "/bbs/door.sys",
                        tu_host_door_sys(60)))
            return false;
        return call_in();
    }
    // The caller connects to the host.
    bool call_in()
    {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(host.port));
        if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
            return false;
        return caller.open(fd, true);
    }
    // A console on a terminal of its own; argv_front goes before the program (setpriv ...).
    bool attach(PtyTerm &t, std::vector<std::string> argv_front = {},
                const std::vector<std::string> &options = {})
    {
        argv_front.push_back(tu_bin("console"));
        argv_front.insert(argv_front.end(), options.begin(), options.end());
        argv_front.push_back(home);
        return t.start(argv_front, root.path, {{"HALVORIA_CONSOLE_DIR", meet}});
    }
};

// The menu running in home, from /proc (0: none).
long menu_pid(const std::string &home)
{
    char want[PATH_MAX];
    if (!realpath(home.c_str(), want))
        return 0;
    long found = 0;
    if (DIR *d = opendir("/proc")) {
        while (struct dirent *e = readdir(d)) {
            long pid = atol(e->d_name);
            if (pid <= 0)
                continue;
            std::string base = std::string("/proc/") + e->d_name;
            char cwd[PATH_MAX];
            ssize_t n = readlink((base + "/cwd").c_str(), cwd, sizeof cwd - 1);
            if (n <= 0)
                continue;
            cwd[n] = 0;
            std::string comm = tu_read(base + "/comm");
            if (strcmp(cwd, want) == 0 && comm == "velmoran\n")
                found = pid;
        }
        closedir(d);
    }
    return found;
}

// Both screens pumped until pred holds on the console or ms pass.
template <class Pred> bool until(Call &c, PtyTerm &con, Pred pred, int ms = 10000)
{
    for (int64_t end = tu_now_ms() + ms; tu_now_ms() < end;) {
        c.caller.pump(10);
        con.pump(10);
        if (pred())
            return true;
    }
    return pred();
}

bool both_show(Call &c, PtyTerm &con, const std::string &text)
{
    return until(c, con, [&] {
        return c.caller.screen().find(text) != std::string::npos &&
               con.screen().find(text) != std::string::npos;
    });
}

bool caller_shows(Call &c, PtyTerm &con, const std::string &text)
{
    return until(c, con, [&] { return c.caller.screen().find(text) != std::string::npos; });
}

bool console_shows(Call &c, PtyTerm &con, const std::string &text)
{
    return until(c, con, [&] { return con.screen().find(text) != std::string::npos; });
}

// The console shows the caller's screen row for row, and the status rows below it.
void expect_same_screen(Call &c, PtyTerm &con, const std::string &name)
{
    // The caller's screen settles a moment after the last byte the console painted.
    until(c, con, [&] {
        for (int r = 0; r < 23; r++)
            if (con.row(r) != c.caller.row(r))
                return false;
        return true;
    }, 3000);
    for (int r = 0; r < 23; r++)
        EXPECT_EQ(con.row(r), c.caller.row(r)) << "row " << r << "\n" << con.screen();
    EXPECT_NE(con.row(23).find(name), std::string::npos) << con.screen();
    EXPECT_NE(con.row(24).find("ALT-H=Help"), std::string::npos) << con.screen();
    EXPECT_NE(con.row(24).find("Halvoria v2.7"), std::string::npos) << con.screen();
    EXPECT_TRUE(con.shows_pc(24, 45, 0) && con.bg(24, 45) == 7) << "status rows black on grey";
}

void whole_console_session(BbsHostMode mode)
{
    Call c;
    ASSERT_TRUE(c.start(mode));
    ASSERT_TRUE(c.caller.wait_for("Press (Enter) to continue", 20000)) << c.caller.screen();
    std::string name = file_line(c.home + "/bbs/door.sys", 10);

    PtyTerm con;
    ASSERT_TRUE(c.attach(con));
    ASSERT_TRUE(console_shows(c, con, "ALT-H=Help")) << con.screen();
    expect_same_screen(c, con, name);
    c.caller.type("\r");
    ASSERT_TRUE(both_show(c, con, "Opening Bulletin")) << con.screen();
    c.caller.type("\r");
    ASSERT_TRUE(both_show(c, con, kMainPrompt)) << con.screen();
    expect_same_screen(c, con, name);

    // Alt-U: five minutes more, in the drop file the loop's next charge starts from.
    ASSERT_EQ(file_line(c.home + "/door.sys", 19), "60");
    con.send("\x1bu");
    ASSERT_TRUE(until(c, con, [&] { return file_line(c.home + "/door.sys", 19) == "65"; }))
        << tu_read(c.home + "/door.sys");
    EXPECT_EQ(file_line(c.home + "/door.sys", 18), "3900");

    // Chat both ways.
    con.send("\x1b[21~");
    ASSERT_TRUE(both_show(c, con, "Sysop chat active")) << c.caller.screen();
    con.send("hello caller");
    ASSERT_TRUE(caller_shows(c, con, "hello caller")) << c.caller.screen();
    c.caller.type("hi sysop");
    ASSERT_TRUE(console_shows(c, con, "hi sysop")) << con.screen();
    con.send("\x1b");
    ASSERT_TRUE(both_show(c, con, "Sysop chat ended")) << con.screen();

    // Ctrl-] detaches; the call goes on as it was.
    con.send("\x1d");
    ASSERT_TRUE(con.wait_exit(5000)) << con.screen();
    EXPECT_EQ(con.exit_code, 0);
    EXPECT_NE(con.screen().find("Detached"), std::string::npos) << con.screen();
    c.caller.type("\r");
    ASSERT_TRUE(c.caller.wait_for(kMainPrompt, 10000)) << c.caller.screen();
    // The five minutes given, less one when the clock's minute has turned since the menu began.
    EXPECT_TRUE(c.caller.screen().find("Time left - 65.") != std::string::npos ||
                c.caller.screen().find("Time left - 64.") != std::string::npos)
        << c.caller.screen();

    // A console follows the caller through a door and back.
    PtyTerm con2;
    ASSERT_TRUE(c.attach(con2));
    ASSERT_TRUE(console_shows(c, con2, kMainPrompt)) << con2.screen();

    // A second console is told who has the keys; with --watch it shows the same screen, its
    // keys go nowhere, and Ctrl-] stops it.
    PtyTerm third, watcher;
    ASSERT_TRUE(c.attach(third));
    ASSERT_TRUE(third.wait_exit(5000)) << third.screen();
    EXPECT_EQ(third.exit_code, 1);
    EXPECT_NE(third.raw.find("has had this call's keys since"), std::string::npos) << third.raw;
    ASSERT_TRUE(c.attach(watcher, {}, {"--watch"}));
    EXPECT_TRUE(until(c, watcher, [&] {
        con2.pump(0);
        return watcher.screen() == con2.screen();
    })) << watcher.screen() << "\n----\n" << con2.screen();
    size_t had = c.caller.data.size();
    watcher.send("6\r");
    watcher.send("\x1d");
    ASSERT_TRUE(watcher.wait_exit(5000)) << watcher.screen();
    EXPECT_EQ(watcher.exit_code, 0);
    c.caller.pump(100);
    EXPECT_EQ(c.caller.data.size(), had) << "a watcher's keys reached the call";
    c.caller.type("6\r");
    ASSERT_TRUE(caller_shows(c, con2, "Press ENTER to return")) << c.caller.screen();
    ASSERT_TRUE(console_shows(c, con2, "is in a door")) << con2.screen();
    EXPECT_NE(con2.screen().find("hello.sh"), std::string::npos) << con2.screen();
    EXPECT_NE(con2.screen().find(name), std::string::npos) << con2.screen();
    c.caller.type("\r");
    ASSERT_TRUE(until(c, con2, [&] {
        return con2.screen().find(kMainPrompt) != std::string::npos &&
               con2.screen().find("ALT-H=Help") != std::string::npos;
    })) << con2.screen();
    // The charge after the door started from the minutes given, not from the BBS's 60.
    int left = atoi(file_line(c.home + "/door.sys", 19).c_str());
    EXPECT_GE(left, 64);
    EXPECT_LE(left, 65);

    c.caller.type("x\r");
    ASSERT_TRUE(console_shows(c, con2, "ended")) << con2.screen();
    ASSERT_TRUE(con2.wait_exit(5000));
    EXPECT_EQ(con2.exit_code, 0);
    // The goodbye was painted there too, and the status rows went with velmoran.
    EXPECT_NE(con2.screen().find("Returning to BBS"), std::string::npos) << con2.screen();
    EXPECT_EQ(con2.screen().find("ALT-H=Help"), std::string::npos) << con2.screen();
    EXPECT_EQ(c.caller.data.find("ALT-H=Help"), std::string::npos) << "status rows reached the caller";
}

TEST(ConsoleAttach, ForkptyHostedCall)
{
    whole_console_session(kHostForkpty);
}

TEST(ConsoleAttach, SocketHostedCall)
{
    whole_console_session(kHostSocket);
}

// Another account is told no, and the refusal is in the sysop log; the call is untouched.
TEST(ConsoleAttach, AnotherAccountIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a console as another account";
    Call c;
    ASSERT_TRUE(c.start(kHostSocket));
    ASSERT_TRUE(c.caller.wait_for("Press (Enter) to continue", 20000)) << c.caller.screen();
    chmod(c.root.path.c_str(), 0755); // the home is visible; the meeting place is not
    struct stat st;
    ASSERT_EQ(stat(c.meet.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    PtyTerm other;
    ASSERT_TRUE(c.attach(other, {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}));
    ASSERT_TRUE(other.wait_exit(5000)) << other.screen();
    EXPECT_EQ(other.exit_code, 1);
    EXPECT_NE(other.raw.find("permission denied"), std::string::npos) << other.raw;
    EXPECT_NE(other.raw.find("console refused: uid 65534"), std::string::npos) << other.raw;
    c.caller.type("\r");
    EXPECT_TRUE(c.caller.wait_for("Opening Bulletin", 10000)) << c.caller.screen();
}

// A run killed with its socket in place: the next run on the home takes the name over, and a
// console attached when the menu is killed gets its terminal back and hears that the call ended.
TEST(ConsoleAttach, KilledRunLeavesNothingInTheWay)
{
    Call c;
    ASSERT_TRUE(tu_copy_home("examples/home", c.home));
    mkdir(c.meet.c_str(), 0700);
    char path[kConsolePathLen];
    ASSERT_EQ(console_sock_path(c.meet.c_str(), c.home.c_str(), path, sizeof path), 0);
    int stale = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", path);
    ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    close(stale); // the name stays, nobody listens: what a killed run leaves

    ASSERT_TRUE(c.start(kHostSocket, false));
    ASSERT_TRUE(c.caller.wait_for("Press (Enter) to continue", 20000)) << c.caller.screen();
    PtyTerm con;
    ASSERT_TRUE(c.attach(con));
    ASSERT_TRUE(console_shows(c, con, "ALT-H=Help")) << con.screen();
    // The menu killed: the loop ends the call, and the console says so.
    long victim = 0;
    for (int64_t end = tu_now_ms() + 5000; !victim && tu_now_ms() < end; usleep(20000))
        victim = menu_pid(c.home);
    ASSERT_GT(victim, 0);
    kill(static_cast<pid_t>(victim), SIGKILL);
    ASSERT_TRUE(console_shows(c, con, "ended")) << con.screen();
    ASSERT_TRUE(con.wait_exit(5000));
    EXPECT_EQ(con.exit_code, 0);
    EXPECT_EQ(con.screen().find("ALT-H=Help"), std::string::npos) << con.screen();
}

// Root attaches to a call of another account: the terminal's device is not that account's to
// open, so the descriptor passed is used as it came; keys and screen work all the same.
TEST(ConsoleAttach, RootAttachesToAnotherAccountsCall)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    Call c;
    ASSERT_TRUE(tu_copy_home("examples/home", c.home));
    mkdir(c.meet.c_str(), 0700);
    // The call's account may not reach the build (a checkout in a 0700 directory): it runs
    // copies of the programs from a directory of the call's own.
    std::string bin = c.root / "bin";
    std::string own = "mkdir -p '" + bin + "' && cd '" + HALVORIA_BUILD_DIR + "' && cp " +
                      HALVORIA_PROGRAM_LIST + " '" + bin + "' && chown -R 65534:65534 '" +
                      c.home + "' '" + c.meet + "' && chmod 0755 '" + c.root.path + "' '" + bin +
                      "'";
    ASSERT_EQ(system(own.c_str()), 0);
    std::map<std::string, std::string> env = c.env();
    env["PATH"] = bin + ":/usr/bin:/bin";
    ASSERT_TRUE(c.host.start(kHostSocket,
                             {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                              "runbat", "KESTA.BAT"},
                             c.home, env, c.home + "/bbs/door.sys", tu_host_door_sys(60)));
    ASSERT_TRUE(c.call_in());
    ASSERT_TRUE(c.caller.wait_for("Press (Enter) to continue", 20000)) << c.caller.screen();
    PtyTerm con;
    ASSERT_TRUE(c.attach(con));
    ASSERT_TRUE(console_shows(c, con, "ALT-H=Help")) << con.screen();
    con.send("\x1b[21~");
    ASSERT_TRUE(both_show(c, con, "Sysop chat active")) << c.caller.screen();
    con.send("from root");
    ASSERT_TRUE(caller_shows(c, con, "from root")) << c.caller.screen();
    con.send("\x1b");
    ASSERT_TRUE(both_show(c, con, "Sysop chat ended")) << con.screen();
    con.send("\x1d");
    ASSERT_TRUE(con.wait_exit(5000)) << con.screen();
    EXPECT_EQ(con.exit_code, 0);
}

} // namespace
