// The dropfix program under a faked clock: a whole call, SFDOORS.DAT's source, failures, and
// kills at random instants.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <sys/socket.h>

#include "support/faketime.h"
#include "support/ptyterm.h"
#include "support/testutil.h"

extern char **environ;

namespace
{

const char *kStart = "2026-12-22 10:00:00"; // 1797933600 in UTC
constexpr long long kStartSecs = 1797933600;

// The environment of a run with the clock frozen at `when` (UTC).
std::map<std::string, std::string> clock_env(const std::string &when)
{
    std::map<std::string, std::string> env;
    tu_add_faketime(env, when);
    return env;
}

// Runs dropfix in dir with the clock frozen at `when`.
RunResult dropfix_at(const std::string &dir, const std::string &when,
                     const std::vector<std::string> &args = {})
{
    std::vector<std::string> argv{tu_bin("dropfix")};
    argv.insert(argv.end(), args.begin(), args.end());
    return tu_run(argv, dir, "", clock_env(when), 10);
}

std::vector<std::string> split_lines(const std::string &s, const std::string &eol = "\r\n")
{
    std::vector<std::string> v;
    size_t pos = 0;
    while (pos < s.size()) {
        size_t e = s.find(eol, pos);
        if (e == std::string::npos) {
            v.push_back(s.substr(pos));
            break;
        }
        v.push_back(s.substr(pos, e - pos));
        pos = e + eol.size();
    }
    return v;
}

std::string join_lines(const std::vector<std::string> &v, const std::string &eol = "\r\n")
{
    std::string s;
    for (const auto &l : v)
        s += l + eol;
    return s;
}

std::string fixture()
{
    return tu_read(tu_src("tests/dropfix/fixtures/door.sys"));
}

// The fixture with lines 18 and 19 as given and any other lines replaced.
std::string doorsys_with(long minutes, std::map<int, std::string> more = {})
{
    auto v = split_lines(fixture());
    v[17] = std::to_string(minutes * 60);
    v[18] = std::to_string(minutes);
    for (const auto &[n, text] : more)
        v[n - 1] = text;
    return join_lines(v);
}

std::string sectime(long long ref, int pass, const char *menu, const char *disp)
{
    return std::to_string(ref) + "\r\n" + std::to_string(pass) + "\r\n" + menu + "\r\n" + disp +
           "\r\n";
}

const char *kCharged = "\nDROPFIX v1.4: Updating DOOR.SYS.\n             Updating SFDOORS.DAT\n";

// dropfix never writes to the caller's line: with no sysop's terminal (as here) its messages
// are lines of the sysop log on standard error. Their texts, one a line, without the events
// of the log's own (the charge, the call's start).
std::string said(const std::string &err)
{
    std::string out;
    for (size_t at = 0; at < err.size();) {
        size_t end = err.find('\n', at);
        if (end == std::string::npos)
            end = err.size();
        std::string line = err.substr(at, end - at);
        at = end + 1;
        size_t prog = line.find(" dropfix[");
        size_t colon = prog == std::string::npos ? prog : line.find(": ", prog);
        if (colon == std::string::npos) {
            out += "(not a log line) " + line + "\n";
            continue;
        }
        std::string msg = line.substr(colon + 2);
        if (msg.rfind("charged ", 0) != 0 && msg.rfind("SECTIME.TMP started", 0) != 0)
            out += msg + "\n";
    }
    return out;
}

// The messages as the local screen shows them, as said() gives them back.
std::string norm(const std::string &screen)
{
    std::string out;
    for (size_t at = 0; at < screen.size();) {
        size_t end = screen.find('\n', at);
        if (end == std::string::npos)
            end = screen.size();
        std::string line = screen.substr(at, end - at);
        at = end + 1;
        line.erase(0, line.find_first_not_of(' '));
        if (!line.empty())
            out += line + "\n";
    }
    return out;
}

class DropfixProgram : public testing::Test
{
  protected:
    void SetUp() override
    {
        if (tu_faketime_lib().empty()) GTEST_SKIP() << "libfaketime not installed";
        ASSERT_FALSE(fixture().empty());
    }
    TempDir dir{"dropfix"};
};

TEST_F(DropfixProgram, WholeCallChargesExactlyTheElapsedWholeMinutes)
{
    std::string ds = fixture();
    tu_write(dir / "DOOR.SYS", ds);

    RunResult r = dropfix_at(dir.path, kStart, {"games.men", "game"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(said(r.err), "DROPFIX v1.4: Creating temporary data file.\n");
    EXPECT_NE(r.err.find("notice: SECTIME.TMP started for the call (start menu games.men)"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "") << "nothing may reach the caller's side";
    EXPECT_EQ(tu_read(dir / "SECTIME.TMP"), sectime(kStartSecs, 0, "games.men", "game"));
    EXPECT_EQ(tu_read(dir / "DOOR.SYS"), ds);
    EXPECT_FALSE(tu_exists(dir / "SFDOORS.DAT"));

    const std::string kBack = std::string(kCharged).insert(
        strlen("\nDROPFIX v1.4: Updating DOOR.SYS.\n"),
        "SECTIME.TMP lies ahead of the clock: nothing charged, counting again from now.\n");
    struct Pass {
        const char *when;
        long minutes_left; // line 19 afterwards (45 at the start)
        long long ref;     // SECTIME.TMP line 1 afterwards, seconds after the start
        const char *tod;   // SFDOORS.DAT line 8
        std::string err = kCharged;
    } passes[] = {
        {"2026-12-22 10:02:10", 43, 120, "36130"}, // menus, 130 s: 2 minutes, 10 s carried
        {"2026-12-22 10:03:09", 42, 180, "36189"}, // door, 59 s + 10 carried: 1 minute
        {"2026-12-22 10:03:59", 42, 180, "36239"}, // menus, 59 s: nothing, nothing moves
        {"2026-12-22 10:10:30", 35, 600, "36630"}, // door, 7 min 30 s
        // Clock set back 2 min 30 s: nothing given back, counting restarts at the new now.
        {"2026-12-22 10:08:00", 35, 480, "36480", kBack},
        {"2026-12-22 10:09:10", 34, 540, "36550"}, // and goes on from there
    };
    for (const auto &p : passes) {
        SCOPED_TRACE(p.when);
        // Arguments on a charging run change nothing.
        r = dropfix_at(dir.path, p.when, {"other.men", "oth"});
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(said(r.err), norm(p.err));
        EXPECT_NE(r.err.find("caller=\"JOHN SMITH\""), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("since the last charge; " + std::to_string(p.minutes_left) + " left"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(tu_read(dir / "DOOR.SYS"), doorsys_with(p.minutes_left));
        EXPECT_EQ(tu_read(dir / "SECTIME.TMP"),
                  sectime(kStartSecs + p.ref, 1, "games.men", "game"));
        auto sf = split_lines(tu_read(dir / "SFDOORS.DAT"));
        ASSERT_EQ(sf.size(), 33u);
        EXPECT_EQ(sf[6], std::to_string(p.minutes_left));
        EXPECT_EQ(sf[7], p.tod);
        EXPECT_EQ(sf[14], p.tod);
        EXPECT_FALSE(tu_exists(dir / "doorsys.old"));
        EXPECT_FALSE(tu_exists(dir / "SECTIME.OLD"));
    }
}

// A DOOR32.SYS of a telnet node as a Windows-era host writes it (CR LF, socket handle 436).
std::vector<std::string> door32_lines(long minutes)
{
    return {"2", "436", "38400", "Mystic BBS v1.12 A47", "37", "Jonathan Q Public", "Joq",
            "100", std::to_string(minutes), "1", "3"};
}

TEST_F(DropfixProgram, Door32CallIsChargedToLine9)
{
    // On a board whose host writes DOOR32.SYS (and whose KESTA.BAT leaves no DOOR.SYS in the
    // home), line 9 is charged by the same rule as DOOR.SYS line 19; every other byte stays.
    tu_write(dir / "DOOR32.SYS", join_lines(door32_lines(45)));
    RunResult r = dropfix_at(dir.path, kStart);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(tu_read(dir / "DOOR32.SYS"), join_lines(door32_lines(45)));
    struct Pass {
        const char *when;
        long minutes_left;
        long long ref;
    } passes[] = {
        {"2026-12-22 10:02:10", 43, 120}, // menus, 130 s: 2 minutes, 10 s carried
        {"2026-12-22 10:03:09", 42, 180}, // a door, 59 s + 10 carried
        {"2026-12-22 10:10:30", 35, 600},
    };
    for (const auto &p : passes) {
        SCOPED_TRACE(p.when);
        r = dropfix_at(dir.path, p.when);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(said(r.err), "DROPFIX v1.4: Updating DOOR32.SYS.\nUpdating SFDOORS.DAT\n");
        EXPECT_EQ(tu_read(dir / "DOOR32.SYS"), join_lines(door32_lines(p.minutes_left)));
        EXPECT_EQ(tu_read(dir / "SECTIME.TMP"),
                  sectime(kStartSecs + p.ref, 1, "velmoran.men", "velm"));
        EXPECT_FALSE(tu_exists(dir / "DOOR.SYS")) << "no DOOR.SYS is made up";
        EXPECT_FALSE(tu_exists(dir / "door32.old"));
    }
    // SFDOORS.DAT: what DOOR32.SYS carries, and the documented defaults for the rest.
    const std::vector<std::string> want = {
        "37", "Jonathan Q Public", "", "Jonathan", "38400", "1", "35", "36630", "", "TRUE",
        "100", "0", "0", "2000", "36630", "0", "FALSE", "FALSE", "TRUE", "38400", "FALSE",
        "0", "1", "3", "20", "0", "0", "0", "0", "0", "", "", "1000"};
    EXPECT_EQ(split_lines(tu_read(dir / "SFDOORS.DAT")), want);
}

TEST_F(DropfixProgram, Door32OddFormsAndWhichFileIsCharged)
{
    // LF alone, no final line end, a local login: the file keeps its own ends; SFDOORS.DAT
    // takes the port 0 and the file's line end.
    tu_write(dir / "DOOR32.SYS", "0\n0\n0\nHost\n1\nThe Sysop\nSysop\n255\n1440\n0\n0");
    tu_write(dir / "SECTIME.TMP", sectime(kStartSecs, 1, "velmoran.men", "velm"));
    RunResult r = dropfix_at(dir.path, "2026-12-22 10:05:00");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(tu_read(dir / "DOOR32.SYS"), "0\n0\n0\nHost\n1\nThe Sysop\nSysop\n255\n1435\n0\n0");
    auto sf = split_lines(tu_read(dir / "SFDOORS.DAT"), "\n");
    ASSERT_EQ(sf.size(), 33u);
    EXPECT_EQ(sf[5], "0");
    EXPECT_EQ(sf[9], "FALSE");
    EXPECT_EQ(tu_read(dir / "SFDOORS.DAT").find('\r'), std::string::npos);

    // Fewer than 9 lines: nothing changes, SECTIME.TMP included, and the sysop is told.
    const std::string st = tu_read(dir / "SECTIME.TMP");
    tu_write(dir / "DOOR32.SYS", "2\r\n5\r\n38400\r\n");
    r = dropfix_at(dir.path, "2026-12-22 10:09:00");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("DOOR32.SYS has fewer than 9 lines; not changed."), std::string::npos);
    EXPECT_EQ(tu_read(dir / "DOOR32.SYS"), "2\r\n5\r\n38400\r\n");
    EXPECT_EQ(tu_read(dir / "SECTIME.TMP"), st);

    // With a DOOR.SYS in the home as well, DOOR.SYS is the call's file, as it always was.
    tu_write(dir / "DOOR32.SYS", join_lines(door32_lines(45)));
    tu_write(dir / "DOOR.SYS", doorsys_with(45));
    r = dropfix_at(dir.path, "2026-12-22 10:09:00");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(tu_read(dir / "DOOR.SYS"), doorsys_with(41));
    EXPECT_EQ(tu_read(dir / "DOOR32.SYS"), join_lines(door32_lines(45)));
}

// A DOOR32.SYS line 3 so long that SFDOORS.DAT's two copies of it cannot be held: the charge
// stands, SFDOORS.DAT is not written, and the run says so and fails. Just below that length
// the run succeeds.
TEST_F(DropfixProgram, Door32SpeedTooLongForSfdoorsFailsAloud)
{
    for (size_t speed : {size_t(32000), size_t(40000)}) {
        SCOPED_TRACE(speed);
        auto lines = door32_lines(45);
        lines[2] = std::string(speed, '9');
        tu_write(dir / "DOOR32.SYS", join_lines(lines));
        tu_write(dir / "SECTIME.TMP", sectime(kStartSecs, 1, "velmoran.men", "velm"));
        RunResult r = dropfix_at(dir.path, "2026-12-22 10:02:10");
        lines[8] = "43";
        EXPECT_EQ(tu_read(dir / "DOOR32.SYS"), join_lines(lines));
        if (speed == 32000) {
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(split_lines(tu_read(dir / "SFDOORS.DAT"))[4], lines[2]);
        } else {
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_NE(r.err.find("Cannot create SFDOORS.DAT file: DOOR32.SYS lines are too long."),
                      std::string::npos) << r.err;
            EXPECT_FALSE(tu_exists(dir / "SFDOORS.DAT"));
        }
    }
}

// SECTIME.TMP with a first line that is no time, or one ahead of the clock: the caller keeps
// every minute, is given none, and the next charge counts from this run.
TEST_F(DropfixProgram, ReferenceThatIsNoTimeOrAheadRestartsAtNow)
{
    const std::string unusable =
        "SECTIME.TMP holds no usable time: nothing charged, counting again from now.\n";
    const std::string ahead =
        "SECTIME.TMP lies ahead of the clock: nothing charged, counting again from now.\n";
    struct Case {
        const char *what;
        std::string file;
        const std::string &msg;
    } cases[] = {
        {"empty", "", unusable},
        {"empty line 1", "\r\n1\r\ngames.men\r\ngame\r\n", unusable},
        {"junk", "junk\r\n1\r\ngames.men\r\ngame\r\n", unusable},
        {"twenty nines", "99999999999999999999\r\n1\r\ngames.men\r\ngame\r\n", unusable},
        {"an hour ahead", sectime(kStartSecs + 3600, 1, "games.men", "game"), ahead},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        tu_write(dir / "DOOR.SYS", fixture());
        tu_write(dir / "SECTIME.TMP", c.file);
        RunResult r = dropfix_at(dir.path, kStart);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_NE(r.err.find(c.msg), std::string::npos) << r.err;
        EXPECT_EQ(tu_read(dir / "DOOR.SYS"), doorsys_with(45));
        auto st = split_lines(tu_read(dir / "SECTIME.TMP"));
        ASSERT_GE(st.size(), 1u);
        EXPECT_EQ(st[0], std::to_string(kStartSecs));
        // The next charge counts from there: 2 min 10 s later, 2 minutes.
        r = dropfix_at(dir.path, "2026-12-22 10:02:10");
        EXPECT_EQ(said(r.err), norm(kCharged));
        EXPECT_EQ(tu_read(dir / "DOOR.SYS"), doorsys_with(43));
    }
}

TEST_F(DropfixProgram, KeepsARipCallerAndAnLfOnlyDoorsys)
{
    std::string lf = fixture();
    for (size_t at; (at = lf.find("\r\n")) != std::string::npos;)
        lf.replace(at, 2, 1, '\n');
    tu_write(dir / "DOOR.SYS", lf);
    tu_write(dir / "SECTIME.TMP", sectime(kStartSecs, 2, "velmoran.men", "velm"));
    RunResult r = dropfix_at(dir.path, "2026-12-22 10:01:30");
    EXPECT_EQ(r.exit_code, 0);
    auto v = split_lines(lf, "\n");
    v[17] = "2640";
    v[18] = "44";
    EXPECT_EQ(tu_read(dir / "DOOR.SYS"), join_lines(v, "\n"));
    EXPECT_EQ(tu_read(dir / "SECTIME.TMP"), sectime(kStartSecs + 60, 2, "velmoran.men", "velm"));
    std::string sf = tu_read(dir / "SFDOORS.DAT");
    EXPECT_EQ(sf.find('\r'), std::string::npos);
    EXPECT_EQ(split_lines(sf, "\n").size(), 33u);
}

TEST_F(DropfixProgram, SfdoorsComesFromLine34OrIsBuiltNew)
{
    mkdir((dir / "gen").c_str(), 0755);
    const std::string bbs = "u1\r\nNAME\r\npw\r\nfirst\r\n2400\r\n1\r\n99\r\n1234\r\nX\r\n";
    struct Case {
        const char *what;
        std::string line34;
        bool copied;
    } cases[] = {
        {"the BBS's copy in its general directory", dir / "GEN/", true},
        {"line 34 is this directory: built new", dir.path + "/", false},
        {"no copy there: built new", dir / "nowhere/", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        tu_write(dir / "gen/sfdoors.dat", bbs);
        tu_write(dir / "SFDOORS.DAT", bbs);
        tu_write(dir / "DOOR.SYS", doorsys_with(45, {{34, c.line34}}));
        tu_write(dir / "SECTIME.TMP", sectime(kStartSecs, 1, "velmoran.men", "velm"));
        RunResult r = dropfix_at(dir.path, "2026-12-22 10:02:10");
        EXPECT_EQ(r.exit_code, 0);
        std::string sf = tu_read(dir / "SFDOORS.DAT");
        if (c.copied) {
            EXPECT_EQ(sf, "u1\r\nNAME\r\npw\r\nfirst\r\n2400\r\n1\r\n43\r\n36130\r\nX\r\n");
        } else {
            auto v = split_lines(sf);
            ASSERT_EQ(v.size(), 33u);
            EXPECT_EQ(v[0], "42");
            EXPECT_EQ(v[8], c.line34);
        }
        EXPECT_EQ(tu_read(dir / "gen/sfdoors.dat"), bbs) << "the BBS's own file is never changed";
    }
}

TEST_F(DropfixProgram, FailuresSayWhatAndLoseNothing)
{
    const std::string st = sectime(kStartSecs, 1, "velmoran.men", "velm");
    const std::string ten = "COM1:\n2400\n8\n1\n2400\nY\nN\nY\nY\nJOE\n";
    const std::string big_src = dir / "big/";
    mkdir(big_src.c_str(), 0755);
    tu_write(dir / "big/sfdoors.dat", std::string(70000, 'x'));
    struct Case {
        const char *what;
        const char *doorsys; // nullptr: none; "" : the fixture
        std::string doorsys_text;
        bool sfdoors_dir; // SFDOORS.DAT here is a directory
        std::string err;
        bool charged;
    } cases[] = {
        {"no DOOR.SYS", nullptr, "", false,
         "\nDROPFIX v1.4: Updating DOOR.SYS.\nCannot open DOOR.SYS file.\n", false},
        {"DOOR.SYS of ten lines", "ten", ten, false,
         "\nDROPFIX v1.4: Updating DOOR.SYS.\nDOOR.SYS has fewer than 19 lines; not changed.\n",
         false},
        {"the BBS's copy cannot be read", "big", doorsys_with(45, {{34, big_src}}), false,
         std::string(kCharged) + "Cannot open " + big_src + "sfdoors.dat file.\n", true},
        {"SFDOORS.DAT cannot be created", "dir", fixture(), true,
         std::string(kCharged) + "Cannot create SFDOORS.DAT file.\n", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir d{"dropfix"};
        if (c.doorsys) tu_write(d / "DOOR.SYS", c.doorsys_text);
        tu_write(d / "SECTIME.TMP", st);
        if (c.sfdoors_dir)
            mkdir((d / "SFDOORS.DAT").c_str(), 0755);
        else
            tu_write(d / "SFDOORS.DAT", "stale\r\n");
        RunResult r = dropfix_at(d.path, "2026-12-22 10:02:10");
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(said(r.err), norm(c.err));
        if (c.charged) {
            EXPECT_EQ(split_lines(tu_read(d / "DOOR.SYS"))[18], "43");
            EXPECT_EQ(tu_read(d / "SECTIME.TMP"),
                      sectime(kStartSecs + 120, 1, "velmoran.men", "velm"));
            if (!c.sfdoors_dir) {
                EXPECT_FALSE(tu_exists(d / "SFDOORS.DAT")) << "no stale minutes for the door";
            }
        } else {
            EXPECT_EQ(tu_read(d / "DOOR.SYS"), c.doorsys_text);
            EXPECT_EQ(tu_exists(d / "DOOR.SYS"), c.doorsys != nullptr);
            EXPECT_EQ(tu_read(d / "SECTIME.TMP"), st);
            EXPECT_EQ(tu_read(d / "SFDOORS.DAT"), "stale\r\n");
            EXPECT_FALSE(tu_exists(d / "doorsys.old"));
        }
    }
}

double now_us()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// Starts dropfix in dir with the frozen clock; returns its pid.
pid_t spawn_dropfix(const std::string &dir, const std::vector<std::string> &envs,
                    const char *arg1 = nullptr)
{
    std::string bin = tu_bin("dropfix");
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        // The run's own settings replace inherited ones of the same name (the first of two
        // entries is the one a program sees).
        std::vector<char *> env;
        for (char **e = environ; *e; e++) {
            bool replaced = false;
            for (const auto &s : envs) {
                size_t eq = s.find('=');
                if (strncmp(*e, s.c_str(), eq + 1) == 0)
                    replaced = true;
            }
            if (!replaced)
                env.push_back(*e);
        }
        for (const auto &s : envs)
            env.push_back(const_cast<char *>(s.c_str()));
        env.push_back(nullptr);
        char *argv[] = {const_cast<char *>(bin.c_str()), const_cast<char *>(arg1), nullptr};
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 2);
        execve(bin.c_str(), argv, env.data());
        _exit(127);
    }
    return pid;
}

TEST_F(DropfixProgram, KilledAtAnyInstantLeavesOldOrNewContent)
{
    const std::string old_ds = fixture();
    const std::string old_st = sectime(kStartSecs, 0, "velmoran.men", "velm");
    std::vector<std::string> envs, later;
    for (const auto &[k, v] : clock_env("2026-12-22 10:02:10"))
        envs.push_back(k + "=" + v);
    for (const auto &[k, v] : clock_env("2026-12-22 10:03:15"))
        later.push_back(k + "=" + v);

    auto restore = [&] {
        tu_write(dir / "DOOR.SYS", old_ds);
        tu_write(dir / "SECTIME.TMP", old_st);
        unlink((dir / "doorsys.old").c_str());
        unlink((dir / "SECTIME.OLD").c_str());
        unlink((dir / "SFDOORS.DAT").c_str());
        unlink((dir / "SECTIME.CHG").c_str());
    };

    // One whole run gives the new contents and how long a run takes.
    restore();
    double t0 = now_us();
    pid_t pid = spawn_dropfix(dir.path, envs);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    double run_us = now_us() - t0;
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string new_ds = tu_read(dir / "DOOR.SYS");
    const std::string new_st = tu_read(dir / "SECTIME.TMP");
    ASSERT_EQ(new_ds, doorsys_with(43));
    ASSERT_EQ(new_st, sectime(kStartSecs + 120, 1, "velmoran.men", "velm"));

    // Kill at a random instant within the span of a run (at least 0 to 3 ms).
    long window = static_cast<long>(run_us);
    if (window < 3000) window = 3000;
    std::mt19937 rng(12345);
    std::uniform_int_distribution<long> delay(0, window);
    int runs = 0, killed = 0, old_old = 0, new_old = 0, new_new = 0;
    while (runs < 150) {
        restore();
        pid = spawn_dropfix(dir.path, envs);
        usleep(static_cast<useconds_t>(delay(rng)));
        kill(pid, SIGKILL);
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        runs++;
        if (WIFSIGNALED(status)) killed++;
        std::string ds = tu_read(dir / "DOOR.SYS");
        std::string st = tu_read(dir / "SECTIME.TMP");
        ASSERT_TRUE(ds == old_ds || ds == new_ds) << "run " << runs << ": DOOR.SYS is\n" << ds;
        ASSERT_TRUE(st == old_st || st == new_st) << "run " << runs << ": SECTIME.TMP is\n" << st;
        // The reference never moves on without the minutes having been charged.
        ASSERT_FALSE(st == new_st && ds == old_ds) << "run " << runs;
        if (ds == old_ds)
            old_old++;
        else if (st == old_st)
            new_old++;
        else
            new_new++;
        // The next run, 3 min 15 s after the reference, charges 3 minutes in all whatever the
        // killed one left: never the killed run's minutes twice, never fewer.
        pid = spawn_dropfix(dir.path, later);
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_EQ(tu_read(dir / "DOOR.SYS"), doorsys_with(42)) << "run " << runs;
        ASSERT_EQ(tu_read(dir / "SECTIME.TMP"), sectime(kStartSecs + 180, 1, "velmoran.men", "velm"))
            << "run " << runs;
        ASSERT_FALSE(tu_exists(dir / "SECTIME.CHG")) << "run " << runs;
    }
    printf("kill runs %d (killed %d): old/old %d, new/old %d, new/new %d, run %.0f us\n", runs,
           killed, old_old, new_old, new_new, run_us);
    EXPECT_GT(killed, 0) << "no run was interrupted";
    EXPECT_GT(old_old, 0);
    EXPECT_GT(new_new, 0);
}

// The first run of a call: SECTIME.TMP is there whole or not at all. An empty one would be
// read as a reference of 0 and charge the caller decades.
TEST_F(DropfixProgram, KilledWhileCreatingLeavesNoPartialSectime)
{
    std::vector<std::string> envs;
    for (const auto &[k, v] : clock_env(kStart))
        envs.push_back(k + "=" + v);
    const std::string want = sectime(kStartSecs, 0, "games.men", "");
    double t0 = now_us();
    pid_t first = spawn_dropfix(dir.path, envs, "games.men");
    int first_status;
    ASSERT_EQ(waitpid(first, &first_status, 0), first);
    long window = static_cast<long>(now_us() - t0);
    ASSERT_EQ(tu_read(dir / "SECTIME.TMP"), want);
    std::mt19937 rng(54321);
    std::uniform_int_distribution<long> delay(0, window < 3000 ? 3000 : window);
    int runs = 0, absent = 0, whole = 0;
    double deadline = now_us() + 3e6;
    while (runs < 150 && now_us() < deadline) {
        unlink((dir / "SECTIME.TMP").c_str());
        pid_t pid = spawn_dropfix(dir.path, envs, "games.men");
        usleep(static_cast<useconds_t>(delay(rng)));
        kill(pid, SIGKILL);
        int status;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        runs++;
        if (!tu_exists(dir / "SECTIME.TMP")) {
            absent++;
            continue;
        }
        ASSERT_EQ(tu_read(dir / "SECTIME.TMP"), want) << "run " << runs;
        whole++;
    }
    printf("creation kill runs %d: absent %d, whole %d\n", runs, absent, whole);
    EXPECT_GT(absent, 0);
    EXPECT_GT(whole, 0);
}

// dropfix on the caller's own line, as hosts hand it over with standard error there too: a
// forkpty host's pty (the controlling terminal) and an inetd-style socket. Not a byte of its
// messages reaches the caller; the log has them. A local login's terminal is the sysop's and
// shows them.
TEST(DropfixLine, MessagesNeverReachTheCallersLine)
{
    std::string charged = sectime(static_cast<long long>(time(nullptr)) - 130, 1, "velmoran.men", "velm");
    struct Case {
        const char *what;
        const char *line1;
        bool on_pty;
        bool shown;
    } cases[] = {
        {"forkpty host, remote caller", "COM1:", true, false},
        {"local login on the sysop's terminal", "COM0:", true, true},
        {"socket on 0, 1 and 2", "COM1:", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir d{"dropfix_line"};
        tu_write(d / "DOOR.SYS", doorsys_with(45, {{1, c.line1}}));
        tu_write(d / "SECTIME.TMP", charged);
        std::map<std::string, std::string> env = {{"HALVORIA_LOG", d / "sysop.log"}};
        std::string got;
        if (c.on_pty) {
            PtyTerm t;
            ASSERT_TRUE(t.start({tu_bin("dropfix")}, d.path, env));
            ASSERT_TRUE(t.wait_exit(5000));
            EXPECT_EQ(t.exit_code, 0);
            got = t.raw;
        } else {
            int sv[2];
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
            pid_t pid = fork();
            if (pid == 0) {
                if (chdir(d.path.c_str()) != 0)
                    _exit(126);
                for (int fd = 0; fd < 3; fd++)
                    dup2(sv[1], fd);
                close(sv[0]);
                close(sv[1]);
                setenv("HALVORIA_LOG", (d / "sysop.log").c_str(), 1);
                execl(tu_bin("dropfix").c_str(), "dropfix", static_cast<char *>(nullptr));
                _exit(127);
            }
            close(sv[1]);
            char buf[4096];
            for (ssize_t n; (n = read(sv[0], buf, sizeof buf)) > 0;)
                got.append(buf, static_cast<size_t>(n));
            close(sv[0]);
            int st = -1;
            waitpid(pid, &st, 0);
            EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
        }
        EXPECT_EQ(got.find("DROPFIX v1.4: Updating DOOR.SYS.") != std::string::npos, c.shown) << got;
        if (!c.shown) {
            EXPECT_EQ(got, "");
        }
        std::string log = tu_read(d / "sysop.log");
        EXPECT_NE(log.find("notice: DROPFIX v1.4: Updating DOOR.SYS."), std::string::npos) << log;
        EXPECT_NE(log.find("charged 2 minute(s) to DOOR.SYS since the last charge; 43 left"),
                  std::string::npos)
            << log;
    }
}

} // namespace
