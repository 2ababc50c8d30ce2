// The loop as a forkpty host runs it: the caller's line is a pty that is the loop's controlling
// terminal and its standard input and output, DOOR.SYS (LF line ends, as Linux hosts write it)
// names COM1 and HALVORIA_COM1=stdio hands the pty over. Nothing of the sysop's screen may reach
// the caller, and whichever way velmoran ends, the next program on the line finds the modes the
// host set: a shell after the loop reads the caller's line with the caller's Enter.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "support/faketime.h"
#include "support/homes.h"
#include "support/ptyterm.h"
#include "support/testutil.h"

namespace {

const char kMainPrompt[] = "Select Door, e<X>it, or <ENTER> to Relist ->";

// The modes of a terminal as text that names what differs.
std::string modes_of(int fd)
{
    struct termios t;
    if (tcgetattr(fd, &t) != 0)
        return "tcgetattr failed";
    char buf[512];
    int n = snprintf(buf, sizeof buf, "iflag=%o oflag=%o cflag=%o lflag=%o ispeed=%u ospeed=%u cc=",
                     t.c_iflag, t.c_oflag, t.c_cflag, t.c_lflag, cfgetispeed(&t), cfgetospeed(&t));
    for (int i = 0; i < NCCS && n < static_cast<int>(sizeof buf) - 4; i++)
        n += snprintf(buf + n, sizeof buf - n, "%02x", t.c_cc[i]);
    return buf;
}

// The pid of the process named comm in session sid, or -1.
pid_t find_in_session(const char *comm, pid_t sid)
{
    pid_t found = -1;
    DIR *d = opendir("/proc");
    if (!d)
        return -1;
    while (struct dirent *e = readdir(d)) {
        pid_t pid = static_cast<pid_t>(atoi(e->d_name));
        if (pid <= 0)
            continue;
        std::string stat = tu_read(std::string("/proc/") + e->d_name + "/stat");
        size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        if (stat.substr(open + 1, close - open - 1) != comm)
            continue;
        int ppid = 0, pgrp = 0, session = 0;
        char state = 0;
        if (sscanf(stat.c_str() + close + 1, " %c %d %d %d", &state, &ppid, &pgrp, &session) == 4 &&
            session == sid && state != 'Z') {
            found = pid;
            break;
        }
    }
    closedir(d);
    return found;
}

// How velmoran is made to end at the main menu.
enum class WayOut { kTypedX, kTimeOut, kSignal, kDoorCrash };

struct PtyHostCase {
    const char *name;
    WayOut way;
    int sig = 0; // kSignal: what velmoran gets
};
void PrintTo(const PtyHostCase &c, std::ostream *os) { *os << c.name; }

struct PtyHost : ::testing::TestWithParam<PtyHostCase> {
    TempDir home{"hvptyhost"};
    PtyTerm t;
    std::string host_modes;

    // The example home with the BBS's DOOR.SYS as a Linux host writes it, and a door that
    // crashes after leaving the line raw.
    void SetUp() override
    {
        ASSERT_TRUE(tu_copy_home("examples/home", home.path));
        std::string ds = tu_read(home / "bbs/door.sys"), lf;
        for (char c : ds)
            if (c != '\r')
                lf += c;
        ASSERT_EQ(lf.compare(0, 6, "COM0:\n"), 0);
        tu_write(home / "bbs/door.sys", "COM1:" + lf.substr(5));
        tu_write(home / "velmoran.men", tu_read(home / "velmoran.men") + "Crash,crash.bat,10,N\r\n");
        tu_write(home / "doors/crash.bat", "sh doors/crash.sh\r\n");
        tu_write(home / "doors/crash.sh", "stty raw -echo -opost\nkill -SEGV $$\n");
    }

    // The host starts the loop on the pty in modes of its own, then a shell reads the line.
    void start()
    {
        std::map<std::string, std::string> env = {
            {"HALVORIA_COM1", "stdio"},
            {"PATH", std::string(HALVORIA_BUILD_DIR) + ":/usr/bin:/bin"}};
        if (GetParam().way == WayOut::kTimeOut) {
            if (tu_faketime_lib().empty())
                GTEST_SKIP() << "libfaketime not installed";
            // Sixty times faster ticks: the five idle kit minutes pass in about 5 s.
            tu_add_faketime_fast(env, "+0 x60");
        }
        t.cp437_output = true;
        ASSERT_TRUE(t.start({"/bin/sh", "-c",
                             "read -r go; runbat KESTA.BAT; echo \"loop-rc=$?\"; printf 'name? '; "
                             "read -r x; echo \"got:[$x]\"; read -r y"},
                            home.path, env));
        // Modes of the host's choosing, not only the kernel's defaults.
        struct termios m;
        ASSERT_EQ(tcgetattr(t.master, &m), 0);
        m.c_lflag &= ~static_cast<tcflag_t>(ECHOCTL);
        m.c_cc[VERASE] = 8;
        m.c_cc[VKILL] = 0x19;
        ASSERT_EQ(tcsetattr(t.master, TCSANOW, &m), 0);
        host_modes = modes_of(t.master);
        t.send("go\r");
    }

    // Through the opening screens to the main menu.
    void to_menu()
    {
        ASSERT_TRUE(t.wait_raw("Press (Enter) to continue")) << t.screen();
        t.send("\r");
        size_t from = t.raw.find("Press (Enter) to continue") + 1;
        ASSERT_TRUE(t.wait_raw("Press (Enter) to continue", from)) << t.screen();
        t.send("\r");
        ASSERT_TRUE(t.wait_raw(kMainPrompt)) << t.screen();
    }
};

TEST_P(PtyHost, CallerSeesNoSysopScreenAndTheLineGoesBackAsTheHostSetIt)
{
    ASSERT_NO_FATAL_FAILURE(start());
    if (IsSkipped())
        return;
    ASSERT_NO_FATAL_FAILURE(to_menu());

    // A door that reads a line gets the caller's Enter, in the host's modes.
    size_t from = t.raw.size();
    t.send("6\r");
    ASSERT_TRUE(t.wait_raw("Press ENTER to return: ", from)) << t.screen();
    EXPECT_EQ(modes_of(t.master), host_modes) << "while a door runs";
    from = t.raw.size();
    t.send("\r");
    ASSERT_TRUE(t.wait_raw(kMainPrompt, from)) << t.screen();

    switch (GetParam().way) {
    case WayOut::kTypedX:
        t.send("x\r");
        break;
    case WayOut::kTimeOut:
        ASSERT_TRUE(t.wait_raw("Automatic disconnect, Keyboard Timeout!", from, 30000))
            << t.screen();
        break;
    case WayOut::kSignal: {
        pid_t v = find_in_session("velmoran", t.pid);
        ASSERT_GT(v, 0);
        kill(v, GetParam().sig);
        break;
    }
    case WayOut::kDoorCrash:
        // The door leaves the line raw and dies; the loop goes on to the menu, then X.
        from = t.raw.size();
        t.send("7\r");
        ASSERT_TRUE(t.wait_raw(kMainPrompt, from)) << t.screen();
        t.send("x\r");
        break;
    }
    ASSERT_TRUE(t.wait_raw("name? ", from)) << t.screen();
    EXPECT_EQ(modes_of(t.master), host_modes) << "after the loop";
    from = t.raw.size();
    t.send("abc\r");
    EXPECT_TRUE(t.wait_raw("got:[abc]\r\n", from)) << t.raw.substr(from);

    // The sysop's status rows and ncurses' screen switches never went down the caller's line.
    EXPECT_EQ(t.raw.find("ALT-H=Help"), std::string::npos);
    EXPECT_EQ(t.raw.find("\033[?1049"), std::string::npos);
    t.send("\r");
    EXPECT_TRUE(t.wait_exit());
}

INSTANTIATE_TEST_SUITE_P(WaysOut, PtyHost,
                         ::testing::Values(PtyHostCase{"TypedX", WayOut::kTypedX},
                                           PtyHostCase{"TimeOut", WayOut::kTimeOut},
                                           PtyHostCase{"Sigterm", WayOut::kSignal, SIGTERM},
                                           PtyHostCase{"Sighup", WayOut::kSignal, SIGHUP},
                                           PtyHostCase{"VelmoranCrash", WayOut::kSignal, SIGSEGV},
                                           PtyHostCase{"Sigkill", WayOut::kSignal, SIGKILL},
                                           PtyHostCase{"DoorCrash", WayOut::kDoorCrash}),
                         [](const auto &p) { return std::string(p.param.name); });

// The sysop's own terminal: velmoran on a local login and setup paint it and read its keys in
// raw mode; however they end, the shell that started them gets its modes back.
struct SysopWayOut {
    const char *name;
    const char *program; // velmoran or setup
    const char *screen;  // what shows once it is running
    int sig;             // 0: velmoran's X
};
void PrintTo(const SysopWayOut &c, std::ostream *os) { *os << c.name; }

struct SysopTerminal : ::testing::TestWithParam<SysopWayOut> {};

TEST_P(SysopTerminal, GetsItsModesBackHoweverTheProgramEnds)
{
    const SysopWayOut &w = GetParam();
    TempDir home("hvsysoptty");
    ASSERT_TRUE(tu_copy_home("examples/home", home.path));
    // A later pass of the call: straight to the menu.
    tu_write(home / "SECTIME.TMP", "1700000000\r\n1\r\nvelmoran.men\r\nvelm\r\n");
    PtyTerm t;
    std::string run = std::string(w.program) == "velmoran" ? tu_bin("velmoran") + " door.sys" : tu_bin("setup");
    ASSERT_TRUE(t.start({"/bin/sh", "-c",
                         "read -r go; " + run + "; echo \"rc=$?\"; printf 'name? '; read -r x; "
                         "echo \"got:[$x]\"; read -r y"},
                        home.path));
    struct termios m;
    ASSERT_EQ(tcgetattr(t.master, &m), 0);
    m.c_lflag &= ~static_cast<tcflag_t>(ECHOCTL);
    m.c_cc[VERASE] = 8;
    ASSERT_EQ(tcsetattr(t.master, TCSANOW, &m), 0);
    std::string host_modes = modes_of(t.master);
    t.send("go\r");
    ASSERT_TRUE(t.wait_for(w.screen, 10000)) << t.screen();
    EXPECT_NE(modes_of(t.master), host_modes) << "raw while it runs";
    if (w.sig == 0) {
        t.send("x\r");
    } else {
        pid_t p = find_in_session(w.program, t.pid);
        ASSERT_GT(p, 0);
        kill(p, w.sig);
    }
    ASSERT_TRUE(t.wait_for("name?", 10000)) << t.screen();
    EXPECT_EQ(modes_of(t.master), host_modes);
    t.send("abc\r");
    EXPECT_TRUE(t.wait_for("got:[abc]")) << t.screen();
    t.send("\r");
    EXPECT_TRUE(t.wait_exit());
}

INSTANTIATE_TEST_SUITE_P(
    WaysOut, SysopTerminal,
    ::testing::Values(SysopWayOut{"VelmoranX", "velmoran", kMainPrompt, 0},
                      SysopWayOut{"VelmoranSigterm", "velmoran", kMainPrompt, SIGTERM},
                      SysopWayOut{"VelmoranSighup", "velmoran", kMainPrompt, SIGHUP},
                      SysopWayOut{"VelmoranCrash", "velmoran", kMainPrompt, SIGSEGV},
                      SysopWayOut{"SetupSigterm", "setup", "-= Halvoria Setup Program v1.7 =-", SIGTERM},
                      SysopWayOut{"SetupCrash", "setup", "-= Halvoria Setup Program v1.7 =-", SIGSEGV}),
    [](const auto &p) { return std::string(p.param.name); });

} // namespace
