// dropinfo end to end: what the kit reads from real drop files, under a fixed clock, with the
// exit codes of opening and PCBOARD.SYS left as it was and unlocked.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <glob.h>
#include <sys/file.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>

#include "support/testutil.h"

namespace {

// libfaketime wherever the distribution put it; "" when it is not installed.
std::string faketime_lib()
{
    glob_t g;
    std::string lib;
    if (glob("/usr/lib/*/faketime/libfaketime.so.1", 0, nullptr, &g) == 0 && g.gl_pathc > 0)
        lib = g.gl_pathv[0];
    globfree(&g);
    return lib;
}

std::string fixture(const char *rel)
{
    return tu_src("tests/kit/fixtures/") + rel;
}

// name=value lines of dropinfo's output.
std::map<std::string, std::string> parse(const std::string &out)
{
    std::map<std::string, std::string> m;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos)
            m[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return m;
}

RunResult dropinfo(const std::string &path, const std::string &cwd)
{
    const std::map<std::string, std::string> fixed_clock = {
        {"FAKETIME", "@2024-01-15 13:50:00"},
        {"FAKETIME_DONT_FAKE_MONOTONIC", "1"},
        {"LD_PRELOAD", faketime_lib()},
    };
    return tu_run({tu_bin("dropinfo"), path}, cwd, "", fixed_clock, 10);
}

TEST(Dropinfo, PrintsTheRecordOfEachKind)
{
    if (faketime_lib().empty())
        GTEST_SKIP() << "libfaketime not installed";
    TempDir dir;
    struct Case {
        const char *file;
        std::map<std::string, std::string> want;
    };
    const Case cases[] = {
        {"doorsys52_lf/door.sys",
         {{"ck_fullname", "JOHN SMITH"}, {"ck_security_level", "100"}, {"ck_min_left", "60"},
          {"ck_port", "1"}, {"ck_baud_rate", "38400"}, {"ck_user.name", "JOHN SMITH"},
          {"ck_user.last_date", "240115"}, {"ck_password", "<set>"},
          {"ck_user.password", "<set>"}, {"ck_time_credit_old", "-10"}, {"ck_time_credit", "0"},
          {"ck_time_logged", "13:50"}, {"ck_todays_date_MMDDYY", "01/15/24"},
          {"time_opened", "13:50:00"}, {"ck_conferences", "1,2,3"}}},
        {"doorsys_local/DOOR.SYS",
         {{"ck_baud_rate", "Local"}, {"ck_local", "1"}, {"ck_port", "0"}}},
        {"rbbs1/DORINFO1.DEF", {{"ck_node", "1"}, {"ck_sysop_name", "JOE BLOW"}}},
        {"callinfo/CALLINFO.BBS", {{"ck_WILDCAT", "1"}, {"ck_baud_rate", "9600"}}},
        {"generic/GENERIC.SYS", {{"ck_GENERIC", "1"}, {"ck_min_left", "30"}}},
        // Event 14:00 that may not slide, 45 minutes left at 13:50: cut to 10.
        {"pcboard150/PCBOARD.SYS",
         {{"ck_node", "300"}, {"ck_fullname", "JOHN Q SMITH"}, {"ck_min_left", "10"},
          {"ck_time_credit_old", "10"}, {"ck_mem_msg", "11223344"}, {"ck_password", "<set>"}}},
        // Logon 10:00 with 60 minutes allowed: at 13:50 the caller is far over.
        {"pcboard_old/PCBOARD.SYS", {{"ck_PCB12", "1"}, {"ck_min_left", "-170"}}},
    };
    for (const Case &c : cases) {
        RunResult r = dropinfo(fixture(c.file), dir.path);
        ASSERT_FALSE(r.timed_out) << c.file;
        EXPECT_EQ(r.exit_code, 0) << c.file << ": " << r.err;
        auto got = parse(r.out);
        for (const auto &[name, value] : c.want)
            EXPECT_EQ(got[name], value) << c.file << ": " << name;
        // A password never reaches the output in the clear.
        EXPECT_EQ(r.out.find("SECRET"), std::string::npos) << c.file;
    }
}

TEST(Dropinfo, ExitCodesOfOpening)
{
    TempDir dir;
    tu_write(dir / "DOOR.SYS", "x");
    tu_write(dir / "notes.txt", "COM1:\r\n");
    struct Case {
        std::string path;
        int code;
    };
    const Case cases[] = {
        {dir / "GENERIC.SYS", 1}, // missing
        {dir / "DOOR.SYS", 2},    // one byte
        {fixture("pcboard_nocaller/PCBOARD.SYS"), 2},
        {dir / "notes.txt", 3},
    };
    for (const Case &c : cases) {
        RunResult r = dropinfo(c.path, dir.path);
        EXPECT_EQ(r.exit_code, c.code) << c.path;
        EXPECT_EQ(r.out, "") << c.path;
        EXPECT_NE(r.err.find("dropinfo:"), std::string::npos) << c.path;
    }
}

TEST(Dropinfo, PcboardHeldByAnotherDoorIsRefusedAndLeftAlone)
{
    TempDir dir;
    std::string path = dir / "PCBOARD.SYS";
    std::string image = tu_read(fixture("pcboard128/PCBOARD.SYS"));
    tu_write(path, image);

    // Another door holds the node's file.
    int fd = open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    RunResult held = dropinfo(path, dir.path);
    EXPECT_EQ(held.exit_code, 1);
    close(fd);

    // Free again: read, and neither changed nor left locked by dropinfo.
    RunResult r = dropinfo(path, dir.path);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(tu_read(path), image);
    fd = open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    close(fd);
}

} // namespace
