// dropinfo end to end: what the kit reads from real drop files, under a fixed clock, with the
// exit codes of opening and PCBOARD.SYS left as it was and unlocked.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>

#include "support/faketime.h"
#include "support/testutil.h"

namespace {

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
    std::map<std::string, std::string> fixed_clock;
    tu_add_faketime(fixed_clock, "@2024-01-15 13:50:00");
    return tu_run({tu_bin("dropinfo"), path}, cwd, "", fixed_clock, 10);
}

// A fixture and the fields dropinfo must show for it.
struct FieldCase {
    const char *file;
    std::map<std::string, std::string> want;
};

// Runs dropinfo on a fixture and checks every field of want; the run, for what a test checks
// beside them.
RunResult expect_fields(const FieldCase &c, const std::string &cwd)
{
    RunResult r = dropinfo(fixture(c.file), cwd);
    EXPECT_FALSE(r.timed_out) << c.file;
    EXPECT_EQ(r.exit_code, 0) << c.file << ": " << r.err;
    auto got = parse(r.out);
    for (const auto &[name, value] : c.want) {
        EXPECT_TRUE(got.count(name)) << c.file << ": " << name;
        EXPECT_EQ(got[name], value) << c.file << ": " << name;
    }
    return r;
}

TEST(Dropinfo, PrintsTheRecordOfEachKind)
{
    if (tu_faketime_lib().empty())
        GTEST_SKIP() << "libfaketime not installed";
    TempDir dir;
    const FieldCase cases[] = {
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
    for (const FieldCase &c : cases) {
        RunResult r = expect_fields(c, dir.path);
        // A password never reaches the output in the clear.
        EXPECT_EQ(r.out.find("SECRET"), std::string::npos) << c.file;
    }
}

// Drop files laid out as today's hosts write them (tests/kit/fixtures/make_host_fixtures.py):
// what the sysop looks for first. Fields keep their widths: a six-digit speed shows five.
TEST(Dropinfo, FilesAsHostsWriteThem)
{
    if (tu_faketime_lib().empty())
        GTEST_SKIP() << "libfaketime not installed";
    TempDir dir;
    const FieldCase cases[] = {
        {"host_telnet_lf/DOOR.SYS",
         {{"dropfile_lines", "52"}, {"ck_fullname", "Jane Q Public"}, {"ck_firstname", "Jane"},
          {"ck_security_level", "255"}, {"ck_min_left", "90"}, {"ck_port", "1"},
          {"ck_local", "0"}, {"ck_baud_rate", "11520"}, {"ck_graphics", "1"}, {"ck_node", "12"},
          {"ck_sysop_name", "The Sysop"}, {"ck_gen_dir", "/home/bbs/gen/"},
          {"ck_time_logged", "13:50"}, {"minutes_left_now", "90"}}},
        {"host_modem_crlf/DOOR.SYS",
         {{"ck_fullname", "BOB ROBERTS"}, {"ck_firstname", "BOB"}, {"ck_security_level", "50"},
          {"ck_min_left", "38"}, {"ck_port", "2"}, {"ck_baud_rate", "14400"},
          {"ck_bps_open", "57600"}, {"ck_graphics", "0"}, {"ck_ansi_ng", "1"},
          {"ck_non_ibm", "0"}, {"ck_node", "3"}, {"ck_user.comment", "Regular"},
          {"ck_msgs_left", "1120"}}},
        // 31 fields padded to 52: read as a 52-line file whose last fields are empty.
        {"host_pad31_lf/DOOR.SYS",
         {{"dropfile_lines", "52"}, {"ck_fullname", "Jane Q Public"}, {"ck_min_left", "90"},
          {"ck_dload_limit", "10240"}, {"ck_sysop_name", ""}, {"ck_time_credit_old", "0"},
          {"ck_node", "12"}}},
        {"host_rbbs_lf/dorinfo3.def",
         {{"ck_RBBS", "1"}, {"ck_fullname", "JANE PUBLIC"}, {"ck_firstname", "JANE"},
          {"ck_security_level", "255"}, {"ck_min_left", "90"}, {"ck_port", "1"},
          {"ck_baud_rate", "11520"}, {"ck_graphics", "0"}, {"ck_ansi_ng", "1"},
          {"ck_node", "3"}, {"ck_sysop_name", "Sam Sysop"},
          {"ck_BBSname", "The Halvoria Test System"}}},
        // A handle and an empty last-name line: joined with the one blank all the same.
        {"host_rbbs_handle/DORINFO1.DEF",
         {{"ck_fullname", "NIGHTOWL "}, {"ck_firstname", "NIGHTOWL"}, {"ck_local", "1"},
          {"ck_port", "0"}, {"ck_baud_rate", "Local"}, {"ck_graphics", "1"}, {"ck_node", "1"},
          {"ck_security_level", "10"}, {"ck_min_left", "60"}}},
        {"host_callinfo_local/CALLINFO.BBS",
         {{"ck_WILDCAT", "1"}, {"ck_fullname", "CARL LOCAL"}, {"ck_firstname", "CARL"},
          {"ck_security_level", "99"}, {"ck_min_left", "120"}, {"ck_local", "1"},
          {"ck_port", "0"}, {"ck_baud_rate", "Local"}, {"ck_graphics", "0"},
          {"ck_monitor_type", "MONO"}, {"ck_node", "1"}, {"ck_user.calls", "501"}}},
        {"host_generic_lf/GENERIC.SYS",
         {{"ck_GENERIC", "1"}, {"ck_sysop_name", "Sam Sysop"}, {"ck_port", "1"},
          {"ck_baud_rate", ""}, {"ck_min_left", "75"}, {"ck_node", "   "}}},
        // A word where the connect speed goes is taken as it stands, and the port is the
        // port byte's.
        {"host_pcb147_word/PCBOARD.SYS",
         {{"ck_PCB", "1"}, {"ck_PCB12", "0"}, {"ck_fullname", "ALICE COOPER"},
          {"ck_firstname", "ALICE"}, {"ck_baud_rate", "TCPIP"}, {"ck_local", "0"},
          {"ck_port", "1"}, {"ck_graphics", "1"}, {"ck_node", "4"}, {"ck_min_left", "60"},
          {"ck_security_level", ""}}},
        // A word with a capital L in it is no local login: only a speed of "Local" is one.
        {"host_pcb_telnet/PCBOARD.SYS",
         {{"ck_baud_rate", "TELNE"}, {"ck_local", "0"}, {"ck_port", "1"},
          {"ck_fullname", "BOB DYLAN"}, {"ck_node", "5"}}},
        {"host_pcb151_node/PCBOARD.SYS",
         {{"ck_fullname", "DAVID LEE ROTH"}, {"ck_firstname", "DAVID"}, {"ck_node", "258"},
          {"ck_port", "2"}, {"ck_baud_rate", "33600"}, {"ck_min_left", "33"}}},
    };
    for (const FieldCase &c : cases) {
        std::string image = tu_read(fixture(c.file));
        expect_fields(c, dir.path);
        EXPECT_EQ(tu_read(fixture(c.file)), image) << c.file;
    }
}

// DOOR32.SYS as hosts publish it: the name, level, minutes, node and local flag a sysop
// checks first, and how the caller's line is named.
TEST(Dropinfo, Door32AsHostsWriteIt)
{
    if (tu_faketime_lib().empty())
        GTEST_SKIP() << "libfaketime not installed";
    TempDir dir;
    const FieldCase cases[] = {
        {"host_door32_crlf/DOOR32.SYS",
         {{"ck_DOOR32", "1"}, {"ck_fullname", "Jonathan Q. Householder-S"},
          {"ck_security_level", "100"}, {"ck_min_left", "58"}, {"ck_node", "3"},
          {"ck_local", "0"}, {"ck_comm_type", "2"}, {"ck_comm_handle", "436"},
          {"ck_sysop_alias", "Joq"}, {"ck_user_record", "37"}, {"minutes_left_now", "58"}}},
        {"host_door32_lf/door32.sys",
         {{"ck_fullname", "Sam Sysop"}, {"ck_security_level", "255"}, {"ck_min_left", "120"},
          {"ck_node", "12"}, {"ck_local", "0"}, {"ck_comm_handle", "5"}}},
        {"host_door32_nofinal/DOOR32.SYS",
         {{"ck_fullname", "BOB ROBERTS"}, {"ck_security_level", "50"}, {"ck_min_left", "38"},
          {"ck_node", "7"}, {"ck_local", "0"}, {"ck_comm_type", "1"}}},
        {"host_door32_stdio/DOOR32.SYS",
         {{"ck_fullname", "Jane Q Public"}, {"ck_security_level", "20"},
          {"ck_min_left", "32767"}, {"ck_node", "1"}, {"ck_local", "0"},
          {"ck_comm_handle", "-1"}, {"minutes_left_now", "32767"}}},
        {"host_door32_local/DOOR32.SYS",
         {{"ck_fullname", "The Sysop"}, {"ck_security_level", "255"}, {"ck_min_left", "1440"},
          {"ck_node", "0"}, {"ck_local", "1"}, {"ck_baud_rate", "Local"}}},
    };
    for (const FieldCase &c : cases)
        expect_fields(c, dir.path);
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

// The call's character set: a local login never translates, HALVORIA_CHARSET forces it, and
// otherwise SECTIME.TMP in the node's home tells what the opening screen found.
TEST(Dropinfo, CharsetOfTheCall)
{
    struct Case {
        const char *name, *file, *env, *sectime, *charset, *by;
    } cases[] = {
        {"remote, new call", "doorsys52_lf/door.sys", nullptr, nullptr, "auto", "the opening screen"},
        {"remote, not yet tested", "doorsys52_lf/door.sys", nullptr, "1\r\n0\r\n", "auto",
         "the opening screen"},
        {"remote, a UTF-8 terminal", "doorsys52_lf/door.sys", nullptr, "1\r\n3\r\n", "UTF-8",
         "SECTIME.TMP"},
        {"remote, a RIP terminal", "doorsys52_lf/door.sys", nullptr, "1\r\n2\r\n", "CP437",
         "SECTIME.TMP"},
        {"forced", "doorsys52_lf/door.sys", "utf8", "1\r\n1\r\n", "UTF-8", "HALVORIA_CHARSET"},
        {"local login", "doorsys_local/DOOR.SYS", "utf8", "1\r\n3\r\n", "CP437", "local login"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.sectime)
            tu_write(dir / "SECTIME.TMP", std::string(c.sectime) + "velmoran.men\r\nvelm\r\n");
        std::map<std::string, std::string> env;
        if (c.env)
            env["HALVORIA_CHARSET"] = c.env;
        RunResult r = tu_run({tu_bin("dropinfo"), fixture(c.file)}, dir.path, "", env, 10);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        auto got = parse(r.out);
        EXPECT_EQ(got["charset"], c.charset);
        EXPECT_EQ(got["charset_by"], c.by);
    }
}
