// lockout run as the real program: which callers a list refuses, how each drop-file kind
// gives the name, and that a caller who cannot be identified is refused.
#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "support/ptyterm.h"
#include "support/testutil.h"

namespace {

const char kRefused[] = "You are not allowed to use this door.\r\n";

// A text file of the given lines, CR LF ended.
std::string lines(const std::vector<std::string> &l)
{
    std::string text;
    for (const std::string &s : l)
        text += s + "\r\n";
    return text;
}

// A DOOR.SYS whose line 10 is name.
std::string door_sys(const std::string &name)
{
    std::vector<std::string> l(52, "0");
    l[0] = "COM1:";
    l[9] = name;
    return lines(l);
}

// A PCBOARD.SYS image: the current layout (a ':' at 114, name at 84) or the older one (name
// at 14), name blank-padded to 25.
std::string pcboard_sys(const std::string &name, bool current)
{
    std::string img(130, ' ');
    std::string field = name + std::string(25 - name.size(), ' ');
    img.replace(current ? 84 : 14, 25, field);
    if (current) {
        img.replace(9, 2, " 0"); // error corrected off, then the rest of the record
        img.replace(112, 5, "23:00");
    }
    return img;
}

// The drop file path as the menu writes it into DORTORUN.BAT: upper-cased.
std::string upper(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

struct Case {
    const char *what;
    const char *dropname;   // file name of the drop file ("" for none written)
    std::string drop;       // its content
    const char *listname;   // file name of the list on disk (nullptr: no list)
    std::string list;
    int status;
    bool refused_message;   // the caller is told on standard output
    bool sysop_message;     // an error is logged: the caller cannot be told
};

const std::vector<Case> kCases = {
    {"listed caller, any case, blanks around", "DOOR.SYS", door_sys("John Smith"), "TEST.LST",
     lines({"Jane Doe", "  jOHN smith\t "}), 1, true, false},
    {"DOOR.SYS in a directory named PCBOARD: still line 10", "pcboard/DOOR.SYS",
     door_sys("John Smith"), "TEST.LST", lines({"john smith"}), 1, true, false},
    {"door.sys under dorinfo/: still line 10", "dorinfo/door.sys", door_sys("Mary Jones"),
     "TEST.LST", lines({"John Smith"}), 0, false, false},
    {"DOOR32.SYS: line 6, LF alone", "door32.sys",
     "2\n5\n38400\nHost 1.0\n3\nJohn Smith\nJS\n10\n60\n1\n1\n", "TEST.LST",
     lines({"JOHN SMITH"}), 1, true, false},
    {"DOOR32.SYS of another caller", "DOOR32.SYS",
     lines({"2", "5", "38400", "Host 1.0", "3", "Mary Jones", "John Smith", "10", "60", "1", "1"}),
     "TEST.LST", lines({"John Smith"}), 0, false, false},
    {"unlisted caller", "DOOR.SYS", door_sys("John Smith"), "TEST.LST", lines({"Jane Doe", "John"}), 0,
     false, false},
    {"a longer list line is not the name", "DOOR.SYS", door_sys("John"), "TEST.LST",
     lines({"John Smith"}), 0, false, false},
    {"list with LF lines and no final line end, found in another case", "door.sys",
     door_sys("John Smith"), "test.lst", "a\nJohn Smith", 1, true, false},
    {"no list: nobody is refused, even with no drop file", "", "", nullptr, "", 0, false, false},
    {"DORINFO1.DEF: lines 7 and 8", "DORINFO1.DEF",
     lines({"BBS", "JOE", "SYSOP", "COM1", "2400 BAUD,N,8,1", " 0", "JOHN", "SMITH", "TOWN", "1", "10", "60"}),
     "TEST.LST", lines({"john smith"}), 1, true, false},
    {"CALLINFO.BBS: line 1", "CALLINFO.BBS", lines({"JOHN SMITH", "5", "TOWN"}), "TEST.LST",
     lines({"John Smith"}), 1, true, false},
    {"PCBOARD.SYS, current layout: offset 84", "PCBOARD.SYS", pcboard_sys("JOHN   SMITH", true),
     "TEST.LST", lines({"john smith"}), 1, true, false},
    {"PCBOARD.SYS, older layout: offset 14", "PCBOARD.SYS", pcboard_sys("JOHN SMITH", false), "TEST.LST",
     lines({"john smith"}), 1, true, false},
    {"PCBOARD.SYS of another caller", "PCBOARD.SYS", pcboard_sys("MARY JONES", true), "TEST.LST",
     lines({"john smith"}), 0, false, false},
    {"drop file missing: refused, told to the sysop only", "", "", "TEST.LST", lines({"x"}), 1, false,
     true},
    {"DOOR.SYS too short to hold a name: refused", "DOOR.SYS", lines({"COM1:", "2400"}), "TEST.LST",
     lines({"x"}), 1, false, true},
    {"GENERIC.SYS holds no name: refused", "GENERIC.SYS", lines({"SYSOP", "COM1:", "30"}), "TEST.LST",
     lines({"x"}), 1, false, true},
};

// Names a case by what it shows.
void PrintTo(const Case &c, std::ostream *os) { *os << c.what; }

class LockoutTable : public ::testing::TestWithParam<Case> {};

TEST_P(LockoutTable, Decides)
{
    const Case &c = GetParam();
    TempDir t("lockout");
    mkdir((t / "menus").c_str(), 0755);
    std::string drop = t / (*c.dropname ? c.dropname : "DOOR.SYS");
    if (strchr(c.dropname, '/'))
        mkdir(drop.substr(0, drop.rfind('/')).c_str(), 0755);
    if (*c.dropname)
        tu_write(drop, c.drop);
    if (c.listname)
        tu_write(t / "menus/" + c.listname, c.list);
    RunResult r = tu_run({tu_bin("lockout"), upper(drop), upper(t / "menus") + "/TEST"}, t.path);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, c.status) << c.what;
    EXPECT_EQ(r.out, c.refused_message ? kRefused : "") << c.what;
    // Every refusal is a line of the sysop log; one that is no caller's listing is an error.
    EXPECT_EQ(r.err.find(" error: refused: lockout ") != std::string::npos, c.sysop_message)
        << c.what << "\nstderr: " << r.err;
    if (c.refused_message) {
        EXPECT_NE(r.err.find("warning: refused: the caller is listed in"), std::string::npos)
            << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Callers, LockoutTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &p) { return tu_case_name(p.index, p.param.what); });

TEST(Lockout, WrongArgumentCountRefuses)
{
    TempDir t("lockout");
    RunResult r = tu_run({tu_bin("lockout"), "DOOR.SYS"}, t.path);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("Usage"), std::string::npos);
}

// The refusal stays on the caller's screen: lockout waits for a key (and takes it, so that it
// chooses nothing in the menu) or a few seconds before the menu clears the screen. On a
// terminal, read a key at a time meanwhile and given its modes back; a caller who hangs up on
// a socket ends the wait at once.
TEST(Lockout, RefusalStaysOnTheScreenUntilAKey)
{
    TempDir t("lockout");
    tu_write(t / "DOOR.SYS", door_sys("John Smith"));
    tu_write(t / "TEST.LST", lines({"john smith"}));

    PtyTerm pty;
    ASSERT_TRUE(pty.start({tu_bin("lockout"), "DOOR.SYS", "TEST"}, t.path));
    ASSERT_TRUE(pty.wait_for("You are not allowed to use this door.", 3000)) << pty.screen();
    EXPECT_FALSE(pty.wait_exit(700)) << "gone before the caller could read it";
    pty.send("x"); // one key, no Enter
    ASSERT_TRUE(pty.wait_exit(1500));
    EXPECT_EQ(pty.exit_code, 1);
    EXPECT_EQ(pty.screen().find("x"), std::string::npos) << "the key is not echoed";

    for (bool hang_up : {false, true}) {
        SCOPED_TRACE(hang_up ? "hangs up" : "a key");
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        pid_t pid = fork();
        if (pid == 0) {
            if (chdir(t.path.c_str()) != 0)
                _exit(126);
            dup2(sv[1], 0);
            dup2(sv[1], 1);
            close(sv[0]);
            close(sv[1]);
            execl(tu_bin("lockout").c_str(), "lockout", "DOOR.SYS", "TEST", static_cast<char *>(nullptr));
            _exit(127);
        }
        close(sv[1]);
        std::string got;
        char buf[256];
        while (got.find("\r\n") == std::string::npos) {
            ssize_t n = read(sv[0], buf, sizeof buf);
            if (n <= 0)
                break;
            got.append(buf, static_cast<size_t>(n));
        }
        EXPECT_EQ(got, "You are not allowed to use this door.\r\n");
        usleep(300000);
        EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "gone before the caller could read it";
        int64_t t0 = tu_now_ms();
        if (hang_up)
            close(sv[0]);
        else
            tu_write_all(sv[0], "\r");
        int st = -1;
        waitpid(pid, &st, 0);
        EXPECT_LT(tu_now_ms() - t0, 1000);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1);
        if (!hang_up)
            close(sv[0]);
    }
}

} // namespace
