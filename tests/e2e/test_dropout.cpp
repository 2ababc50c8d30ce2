// dropout end to end: each kind it writes from each kind a call starts with, read back by
// dropinfo (the kit's own readers); the call's own lines kept for a file of the same kind;
// the caller's line as the next door is told of it; and the files it refuses to write.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/faketime.h"
#include "support/testutil.h"

namespace {

std::string fixture(const char *rel)
{
    return tu_src("tests/kit/fixtures/") + rel;
}

std::map<std::string, std::string> dropinfo(const std::string &path)
{
    RunResult r = tu_run({tu_bin("dropinfo"), path}, "/");
    EXPECT_EQ(r.exit_code, 0) << path << ": " << r.err;
    std::map<std::string, std::string> m;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos)
            m[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return m;
}

std::vector<std::string> crlf_lines(const std::string &s)
{
    std::vector<std::string> v;
    size_t at = 0;
    while (at < s.size()) {
        size_t e = s.find("\r\n", at);
        if (e == std::string::npos) {
            v.push_back("<no CR LF>" + s.substr(at));
            break;
        }
        v.push_back(s.substr(at, e - at));
        at = e + 2;
    }
    return v;
}

TEST(Dropout, EachKindFromEachKindReadsBackTheSameCaller)
{
    // The fields a door needs most survive every crossing: DOOR.SYS -> DOOR32.SYS and back,
    // and DORINFO1.DEF from either.
    struct Source {
        const char *fixture, *name;
        std::map<std::string, std::string> caller;
    };
    const Source sources[] = {
        {"doorsys52_crlf/DOOR.SYS", "DOOR.SYS",
         {{"ck_fullname", "JOHN SMITH"}, {"ck_security_level", "100"}, {"ck_min_left", "60"},
          {"ck_node", "1"}, {"ck_local", "0"}, {"ck_graphics", "1"}}},
        {"host_door32_crlf/DOOR32.SYS", "DOOR32.SYS",
         {{"ck_fullname", "Jonathan Q. Householder-S"}, {"ck_security_level", "100"},
          {"ck_min_left", "58"}, {"ck_node", "3"}, {"ck_local", "0"}, {"ck_graphics", "1"}}},
        {"host_door32_local/DOOR32.SYS", "DOOR32.SYS",
         {{"ck_fullname", "The Sysop"}, {"ck_security_level", "255"}, {"ck_min_left", "1440"},
          {"ck_node", "0"}, {"ck_local", "1"}, {"ck_graphics", "1"}}},
        {"doorsys_local/DOOR.SYS", "DOOR.SYS",
         {{"ck_fullname", "JOHN SMITH"}, {"ck_local", "1"}, {"ck_graphics", "0"}}},
    };
    const char *kinds[] = {"DOOR.SYS", "DOOR32.SYS", "DORINFO1.DEF"};
    const size_t lines_of[] = {52, 11, 13};
    for (const Source &src : sources) {
        TempDir home("dropout");
        tu_write(home / src.name, tu_read(fixture(src.fixture)));
        mkdir((home / "door").c_str(), 0755);
        for (size_t k = 0; k < 3; k++) {
            std::string what = std::string(src.fixture) + " -> " + kinds[k];
            std::string out = home / "door/" + kinds[k];
            RunResult r = tu_run({tu_bin("dropout"), kinds[k], "door/" + std::string(kinds[k])},
                                 home.path, "", {{"HALVORIA_COM1", ""}});
            ASSERT_EQ(r.exit_code, 0) << what << ": " << r.err;
            EXPECT_EQ(r.out, "") << what << ": nothing may reach the caller";
            auto lines = crlf_lines(tu_read(out));
            EXPECT_EQ(lines.size(), lines_of[k]) << what;
            auto got = dropinfo(out);
            for (const auto &[name, value] : src.caller) {
                // DORINFO's name is two lines joined; its node is the file name's digit.
                if (k == 2 && name == "ck_node")
                    continue;
                EXPECT_EQ(got[name], value) << what << ": " << name;
            }
        }
    }
}

TEST(Dropout, SameKindKeepsTheCallsOwnLines)
{
    // A DOOR.SYS from a DOOR.SYS call is the call's file with CR LF ends: even fields longer
    // than the record holds stay whole. A 31-line file gets the rest of the 52 lines.
    TempDir home("dropout");
    std::string src = tu_read(fixture("host_telnet_lf/DOOR.SYS"));
    tu_write(home / "DOOR.SYS", src);
    mkdir((home / "d").c_str(), 0755);
    RunResult r = tu_run({tu_bin("dropout"), "door.sys", "d/DOOR.SYS"}, home.path);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string want = src;
    for (size_t at = 0; (at = want.find('\n', at)) != std::string::npos; at += 2)
        want.replace(at, 1, "\r\n");
    EXPECT_EQ(tu_read(home / "d/DOOR.SYS"), want);

    std::vector<std::string> short31 = crlf_lines(tu_read(fixture("doorsys31/DOOR.SYS")));
    tu_write(home / "DOOR.SYS", tu_read(fixture("doorsys31/DOOR.SYS")));
    r = tu_run({tu_bin("dropout"), "DOOR.SYS", "d/DOOR.SYS"}, home.path);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto lines = crlf_lines(tu_read(home / "d/DOOR.SYS"));
    ASSERT_EQ(lines.size(), 52u);
    for (size_t i = 0; i < short31.size(); i++)
        EXPECT_EQ(lines[i], short31[i]) << "line " << i + 1;
    EXPECT_EQ(lines[36], "00:00") << "no event time: none";
}

TEST(Dropout, TheCallersLineAsTheNextDoorIsToldOfIt)
{
    // DOOR32.SYS lines 1 and 2 from a DOOR.SYS call: a socket on standard input is telnet on
    // handle 0, a COM port naming a device is that port's number, a local login is 0 0; a
    // DOOR32.SYS call's own handle is passed on for the door to inherit.
    TempDir home("dropout");
    tu_write(home / "DOOR.SYS", tu_read(fixture("doorsys52_crlf/DOOR.SYS")));
    RunResult r = tu_run({tu_bin("dropout"), "DOOR32.SYS", "out32.sys", "DOOR.SYS"}, home.path);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto lines = crlf_lines(tu_read(home / "out32.sys"));
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[0] + " " + lines[1], "1 1") << "COM1 on a device: the port number";

    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(sv[1], 0);
        chdir(home.path.c_str());
        execl(tu_bin("dropout").c_str(), "dropout", "DOOR32.SYS", "sock32.sys", "DOOR.SYS",
              static_cast<char *>(nullptr));
        _exit(127);
    }
    close(sv[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    close(sv[0]);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    lines = crlf_lines(tu_read(home / "sock32.sys"));
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[0] + " " + lines[1], "2 0") << "a socket on standard input";

    tu_write(home / "DOOR.SYS", tu_read(fixture("doorsys_local/DOOR.SYS")));
    r = tu_run({tu_bin("dropout"), "DOOR32.SYS", "local32.sys"}, home.path);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    lines = crlf_lines(tu_read(home / "local32.sys"));
    EXPECT_EQ(lines[0] + " " + lines[1] + " " + lines[2], "0 0 0");

    unlink((home / "DOOR.SYS").c_str());
    tu_write(home / "DOOR32.SYS", tu_read(fixture("host_door32_lf/door32.sys")));
    r = tu_run({tu_bin("dropout"), "DOORINFO", "x"}, home.path);
    EXPECT_EQ(r.exit_code, 1) << "no such kind";
    r = tu_run({tu_bin("dropout"), "DORINFO1.DEF", "DORINFO1.DEF"}, home.path);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    lines = crlf_lines(tu_read(home / "DORINFO1.DEF"));
    EXPECT_EQ(lines[3], "COM1");
    EXPECT_EQ(lines[4], "11520 BAUD,N,8,1") << "the record's five places";
}

TEST(Dropout, TheDemoBoardGivesARealSpeedOnAComPort)
{
    // The demo's BBS drop file as it ships (a local login) and with line 1 COM1:, as the README
    // has the sysop change it for a telnet caller: the speed a host writes in line 2 reaches
    // the next door's DORINFO1.DEF and DOOR32.SYS, and a local login stays at 0.
    struct Case {
        const char *line1, *baud, *dorinfo_speed, *door32_speed;
    } cases[] = {
        {"COM0:", "Local", "0 BAUD,N,8,1", "0"},
        {"COM1:", "19200", "19200 BAUD,N,8,1", "19200"},
    };
    std::string demo = tu_read(tu_src("examples/home/bbs/door.sys"));
    ASSERT_EQ(demo.rfind("COM0:\r\n", 0), 0u);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line1);
        TempDir home("dropout_demo");
        tu_write(home / "DOOR.SYS", c.line1 + demo.substr(demo.find('\r')));
        EXPECT_EQ(dropinfo(home / "DOOR.SYS")["ck_baud_rate"], c.baud);
        RunResult r = tu_run({tu_bin("dropout"), "DORINFO1.DEF", "DORINFO1.DEF"}, home.path);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        auto lines = crlf_lines(tu_read(home / "DORINFO1.DEF"));
        ASSERT_EQ(lines.size(), 13u);
        EXPECT_EQ(lines[4], c.dorinfo_speed);
        r = tu_run({tu_bin("dropout"), "DOOR32.SYS", "DOOR32.SYS"}, home.path);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        lines = crlf_lines(tu_read(home / "DOOR32.SYS"));
        ASSERT_EQ(lines.size(), 11u);
        EXPECT_EQ(lines[2], c.door32_speed);
    }
}

TEST(Dropout, RefusesWhatWouldHurtTheCall)
{
    TempDir home("dropout");
    const std::string d32 = tu_read(fixture("host_door32_crlf/DOOR32.SYS"));
    struct Case {
        std::vector<std::string> args;
        int code;
        const char *says;
    };
    const Case cases[] = {
        {{"DOOR32.SYS", "door32.sys"}, 1, "the call's own drop file"},
        {{"DOOR.SYS", "DOOR.SYS"}, 1, "would be charged instead"},
        {{"DOOR.SYS", "nodir/DOOR.SYS"}, 1, "cannot write"},
        {{"DOOR.SYS", "x.sys", "missing/DOOR.SYS"}, 1, "cannot be opened"},
        {{"DOOR.SYS", "x.sys", "notes.txt"}, 3, "no known drop file"},
        {{"DOOR.SYS"}, 1, "usage"},
    };
    for (const Case &c : cases) {
        tu_write(home / "DOOR32.SYS", d32);
        tu_write(home / "notes.txt", "COM1:\r\n");
        std::vector<std::string> argv{tu_bin("dropout")};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        RunResult r = tu_run(argv, home.path);
        std::string what = c.args.size() > 1 ? c.args[1] : c.args[0];
        EXPECT_EQ(r.exit_code, c.code) << what;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << what << ": " << r.err;
        EXPECT_EQ(tu_read(home / "DOOR32.SYS"), d32) << what;
        EXPECT_FALSE(tu_exists(home / "DOOR.SYS")) << what;
        EXPECT_FALSE(tu_exists(home / "x.sys")) << what;
    }
}

TEST(Dropout, MinutesAsDropfixLastChargedThem)
{
    // A DOOR32.SYS board: dropfix charges line 9, and the DOOR.SYS written for the next door
    // carries the minutes as they stand, in line 19 and as seconds in line 18.
    if (tu_faketime_lib().empty())
        GTEST_SKIP() << "libfaketime not installed";
    TempDir home("dropout");
    tu_write(home / "DOOR32.SYS", tu_read(fixture("host_door32_crlf/DOOR32.SYS")));
    std::map<std::string, std::string> env;
    tu_add_faketime(env, "@2026-12-22 10:00:00");
    ASSERT_EQ(tu_run({tu_bin("dropfix")}, home.path, "", env).exit_code, 0);
    env.clear();
    tu_add_faketime(env, "@2026-12-22 10:07:30");
    RunResult r = tu_run({tu_bin("dropfix")}, home.path, "", env);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    mkdir((home / "door").c_str(), 0755);
    r = tu_run({tu_bin("dropout"), "DOOR.SYS", "door/DOOR.SYS"}, home.path);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto lines = crlf_lines(tu_read(home / "door/DOOR.SYS"));
    ASSERT_EQ(lines.size(), 52u);
    EXPECT_EQ(lines[18], "51");
    EXPECT_EQ(lines[17], "3060");
    EXPECT_EQ(dropinfo(home / "door/DOOR.SYS")["ck_min_left"], "51");
}

} // namespace
