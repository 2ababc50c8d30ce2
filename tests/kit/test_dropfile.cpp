// Drop-file readers: each fixture as a BBS host writes it gives the caller record listed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kit/host/host.h"
#include "platform/dosfs.h"
#include "support/testutil.h"
#include "test_dropfile_fields.h"

namespace {

std::string fixture(const char *rel)
{
    return tu_src("tests/kit/fixtures/") + rel;
}

void expect_fields(const FieldList &want, const std::string &what)
{
    for (const auto &[name, value] : want)
        EXPECT_EQ(record_field(name), value) << what << ": " << name;
}

struct FixtureCase {
    const char *file;
    FieldList want;
};

// Fields every form of the 52-line test DOOR.SYS shares (lines 1 to 31).
const FieldList doorsys_first31 = {
    {"ck_GAP", "1"}, {"ck_PCB", "0"}, {"ck_baud_rate", "38400"}, {"ck_port", "1"},
    {"ck_aport", "1"}, {"ck_local", "0"}, {"ck_parity", "56"}, {"ck_node", "1"},
    {"ck_bps_open", "38400"}, {"ck_display", "1"}, {"ck_printer", "1"}, {"ck_pagebell", "0"},
    {"ck_callalarm", "0"}, {"ck_fullname", "JOHN SMITH"}, {"ck_firstname", "JOHN"},
    {"ck_user.name", "JOHN SMITH"}, {"ck_user.city", "ANYTOWN, USA"},
    {"ck_user.home_phone", "555-123-4567"}, {"ck_user.data_phone", "555-987-6543"},
    {"ck_password", "SECRET"}, {"ck_user.password", "SECRET"}, {"ck_security_level", "100"},
    {"ck_user.security", "100"}, {"ck_user.calls", "42"}, {"ck_user.last_date", "240115"},
    {"ck_sec_remaining", "3600"}, {"ck_min_remaining", "60"}, {"ck_min_left", "60"},
    {"ck_graphics", "1"}, {"ck_non_ibm", "0"}, {"ck_page_length", "24"},
    {"ck_user.page_length", "24"}, {"ck_expert", "0"}, {"ck_user.expert", "N"},
    {"ck_conferences", "1,2,3"}, {"ck_current_conf", "1"}, {"ck_user.last_conf", "1"},
    {"ck_user.expire_date", "991231"}, {"ck_user_record", "17"}, {"ck_user.protocol", "Z"},
    {"ck_protocol", "Z"}, {"ck_upload_total", "5"}, {"ck_dload_total", "10"},
    {"ck_daily_bytes", "200"}, {"ck_dload_limit", "1024"}, {"ck_prev_used", "0"},
    // The logon time is the moment of reading, never what line 44 says.
    {"ck_time_logged", "13:45"},
};

// Lines 32 to 52 of the same file.
const FieldList doorsys_last21 = {
    {"ck_caller_bday", "03/04/85"}, {"ck_main_dir", "C:\\BBS\\"},
    {"ck_gen_dir", "C:\\BBS\\GEN\\"}, {"ck_sysop_name", "SYSOP BOB"},
    {"ck_sysop_alias", "JOHNNY"}, {"ck_event_time", "02:30"}, {"ck_error_connection", "1"},
    {"ck_ansi_ng", "1"}, {"ck_record_lock", "0"}, {"ck_default_color", "7"},
    {"ck_time_credit", "-10"}, {"ck_last_file_scan", "01/14/24"}, {"ck_last_called", "09:12"},
    {"ck_user.last_time", "09:12"}, {"ck_daily_files", "999"}, {"ck_max_files", "3"},
    {"ck_download_Kbytes", "123456"}, {"ck_upload_Kbytes", "654321"},
    {"ck_user.comment", "Nice caller"}, {"ck_total_doors", "12"}, {"ck_msgs_left", "34"},
    {"ck_event_active", "0"},
};

// What a short form leaves empty.
const FieldList doorsys_last21_empty = {
    {"ck_caller_bday", ""}, {"ck_sysop_name", ""}, {"ck_event_time", ""},
    {"ck_time_credit", "0"}, {"ck_msgs_left", ""}, {"ck_sysop_alias", ""},
};

TEST(DoorSys, FormsAndLineEnds)
{
    struct Case {
        const char *file;
        const char *lines;
        FieldList rest;
    };
    const Case cases[] = {
        {"doorsys52_crlf/DOOR.SYS", "52", doorsys_last21},
        {"doorsys52_lf/door.sys", "52", doorsys_last21},
        {"doorsys31/DOOR.SYS", "31", doorsys_last21_empty},
        {"doorsys31_pad/DOOR.SYS", "52", doorsys_last21_empty},
        {"doorsys35/DOOR.SYS", "35",
         {{"ck_caller_bday", "03/04/85"}, {"ck_sysop_name", "SYSOP BOB"},
          {"ck_sysop_alias", ""}, {"ck_event_time", ""}, {"ck_msgs_left", ""}}},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(read_drop(fixture(c.file)), 0) << c.file;
        EXPECT_EQ(record_field("dropfile_lines"), c.lines) << c.file;
        expect_fields(doorsys_first31, c.file);
        expect_fields(c.rest, c.file);
    }
}

TEST(DoorSys, LocalLoginSevenBitAndNoFinalLineEnd)
{
    ASSERT_EQ(read_drop(fixture("doorsys_local/DOOR.SYS")), 0);
    expect_fields({{"ck_baud_rate", "Local"}, {"ck_local", "1"}, {"ck_port", "0"},
                   {"ck_graphics", "0"}, {"ck_non_ibm", "1"}, {"dropfile_lines", "51"},
                   {"ck_msgs_left", "34"}},
                  "local");
}

// Builds a DOOR.SYS from lines joined by CR LF in dir and reads it.
int read_doorsys_lines(const TempDir &dir, const std::vector<std::string> &lines)
{
    std::string data;
    for (const std::string &l : lines)
        data += l + "\r\n";
    tu_write(dir / "DOOR.SYS", data);
    return read_drop(dir / "DOOR.SYS");
}

TEST(DoorSys, GraphicsLine)
{
    TempDir dir;
    struct Case {
        const char *line;
        const char *graphics, *non_ibm;
    };
    const Case cases[] = {{"GR", "1", "0"}, {"NG", "0", "0"}, {"7E", "0", "1"}, {"", "0", "0"}};
    for (const Case &c : cases) {
        std::vector<std::string> lines(52, "");
        lines[0] = "COM0:";
        lines[9] = "A Caller";
        lines[19] = c.line;
        ASSERT_EQ(read_doorsys_lines(dir, lines), 0);
        EXPECT_EQ(record_field("ck_graphics"), c.graphics) << c.line;
        EXPECT_EQ(record_field("ck_non_ibm"), c.non_ibm) << c.line;
        EXPECT_EQ(record_field("ansi_mode"), c.graphics) << c.line;
    }
}

TEST(DoorSys, LineCuttingRules)
{
    TempDir dir;
    // A lone CR stays in its line, an inner Ctrl-Z is data, a final one is dropped.
    tu_write(dir / "DOOR.SYS", "COM0:\r\n0\r\n8\r\n1\r\n0\r\nY\r\nN\r\nN\r\nN\r\nANN\rLEE\x1aX\r\nCITY\x1a");
    ASSERT_EQ(read_drop(dir / "DOOR.SYS"), 0);
    EXPECT_EQ(record_field("ck_fullname"), "ANN\rLEE\x1aX");
    EXPECT_EQ(record_field("ck_user.city"), "CITY");
    EXPECT_EQ(record_field("dropfile_lines"), "10");
    // Lines the file does not have are empty fields, not bytes past the data.
    EXPECT_EQ(record_field("ck_password"), "");
    EXPECT_EQ(record_field("ck_min_left"), "0");
    EXPECT_EQ(record_field("ck_conferences"), "");
}

TEST(DoorSys, OverlongFieldsAreCutAndNumbersReadAsTextToInt)
{
    TempDir dir;
    std::vector<std::string> lines(52, "");
    lines[0] = "COM2:";
    lines[1] = "115200";
    lines[9] = "BARTHOLOMEW JONATHAN-FITZGERALD SMYTHE";
    lines[14] = "  25x";
    lines[18] = "-5";
    lines[41] = "+12abc";
    ASSERT_EQ(read_doorsys_lines(dir, lines), 0);
    expect_fields({{"ck_baud_rate", "11520"}, {"ck_port", "2"},
                   {"ck_fullname", "BARTHOLOMEW JONATHAN-FITZ"}, {"ck_firstname", "BARTHOLOMEW"},
                   {"ck_security_level", "  25x"}, {"ck_user.security", "25"},
                   {"ck_min_left", "-5"}, {"ck_time_credit", "12"}},
                  "overlong");
}

TEST(DropFile, OtherTextKinds)
{
    const FixtureCase cases[] = {
        {"rbbs1/DORINFO1.DEF",
         {{"ck_RBBS", "1"}, {"ck_node", "1"}, {"ck_BBSname", "HALVORIA TEST BBS"},
          {"ck_sysop_name", "JOE BLOW"}, {"ck_port", "2"}, {"ck_baud_rate", "2400 "},
          {"ck_local", "0"}, {"ck_firstname", "MARY"}, {"ck_fullname", "MARY JONES"},
          {"ck_user.city", "SPRINGFIELD, IL"}, {"ck_graphics", "1"}, {"ck_ansi_ng", "1"},
          {"ck_non_ibm", "0"}, {"ck_security_level", "30"}, {"ck_min_left", "45"},
          {"ck_time_logged", "13:45"}, {"ck_display", "1"}}},
        {"rbbs_dot/DORINFO.DEF",
         {{"ck_node", "."}, {"ck_baud_rate", "Local"}, {"ck_local", "1"}, {"ck_graphics", "0"},
          {"ck_non_ibm", "1"}, {"ck_ansi_ng", "0"}, {"ck_sysop_name", "SYS OP"}}},
        {"callinfo/CALLINFO.BBS",
         {{"ck_WILDCAT", "1"}, {"ck_fullname", "ANN WHITE"}, {"ck_firstname", "ANN"},
          {"ck_baud_rate", "9600"}, {"ck_user.city", "BOSTON, MA"}, {"ck_security_level", "50"},
          {"ck_min_left", "75"}, {"ck_graphics", "1"}, {"ck_monitor_type", "COLOR"},
          {"ck_password", "PASSW"}, {"ck_user_record", "321"}, {"ck_user.calls", "101"},
          {"ck_time_logged", "13:45"}, {"ck_conferences", "1 2 5"}, {"ck_daily_files", "20"},
          {"ck_max_sec", "3600"}, {"ck_daily_bytes", "512"}, {"ck_dload_limit", "2048"},
          {"ck_user.home_phone", "617-555-0100"}, {"ck_expert", "1"}, {"ck_protocol", "ZMODEM"},
          {"ck_last_file_scan", "02/01/24"}, {"ck_page_length", "25"}, {"ck_high_msg", "8000"},
          {"ck_upload_total", "3"}, {"ck_dload_total", "4"}, {"ck_parity", "56"},
          {"ck_local", "0"}, {"ck_port", "2"}, {"ck_caller_bday", "07/04/76"},
          {"ck_bps_open", "19200"}, {"ck_name_in_use", "1"}, {"ck_error_connection", "1"},
          {"ck_node", "7"}, {"ck_door_opened", "2"}}},
        {"generic/GENERIC.SYS",
         {{"ck_GENERIC", "1"}, {"ck_sysop_name", "SYSOP SAM"}, {"ck_baud_rate", "Local"},
          {"ck_local", "1"}, {"ck_min_left", "30"}}},
    };
    for (const FixtureCase &c : cases) {
        ASSERT_EQ(read_drop(fixture(c.file)), 0) << c.file;
        expect_fields(c.want, c.file);
    }
}

TEST(Door32, FilesAsHostsWriteThem)
{
    // CR LF, LF alone, no final line end, handle -1, a local login
    // (tests/kit/fixtures/make_host_fixtures.py). The file carries no password, city or
    // switches: those stay empty.
    const FixtureCase cases[] = {
        {"host_door32_crlf/DOOR32.SYS",
         {{"ck_DOOR32", "1"}, {"ck_GAP", "0"}, {"dropfile_lines", "11"}, {"ck_comm_type", "2"},
          {"ck_comm_handle", "436"}, {"ck_baud_rate", "38400"}, {"ck_bps_open", "38400"},
          {"ck_local", "0"}, {"ck_port", "1"}, {"ck_BBSname", "Mystic BBS v1.12 A47"},
          {"ck_user_record", "37"}, {"ck_fullname", "Jonathan Q. Householder-S"},
          {"ck_firstname", "Jonathan"}, {"ck_user.name", "Jonathan Q. Householder-S"},
          {"ck_sysop_alias", "Joq"}, {"ck_security_level", "100"}, {"ck_user.security", "100"},
          {"ck_min_remaining", "58"}, {"ck_min_left", "58"}, {"ck_graphics", "1"},
          {"ansi_mode", "1"}, {"ck_non_ibm", "0"}, {"ck_node", "3"}, {"ck_password", ""},
          {"ck_user.city", ""}, {"ck_display", "1"}, {"ck_printer", "0"},
          {"ck_time_credit", "0"}, {"ck_time_logged", "13:45"}}},
        {"host_door32_lf/door32.sys",
         {{"ck_DOOR32", "1"}, {"dropfile_lines", "11"}, {"ck_comm_handle", "5"},
          {"ck_baud_rate", "11520"}, {"ck_fullname", "Sam Sysop"}, {"ck_user_record", "1"},
          {"ck_security_level", "255"}, {"ck_min_left", "120"}, {"ck_graphics", "1"},
          {"ck_node", "12"}, {"ck_local", "0"}}},
        {"host_door32_nofinal/DOOR32.SYS",
         {{"dropfile_lines", "10"}, {"ck_comm_type", "1"}, {"ck_comm_handle", "2"},
          {"ck_fullname", "BOB ROBERTS"}, {"ck_sysop_alias", "BOBBY"},
          {"ck_min_left", "38"}, {"ck_graphics", "0"}, {"ansi_mode", "0"}, {"ck_node", "7"}}},
        {"host_door32_stdio/DOOR32.SYS",
         {{"ck_comm_type", "2"}, {"ck_comm_handle", "-1"}, {"ck_fullname", "Jane Q Public"},
          {"ck_security_level", "20"}, {"ck_min_remaining", "99999"}, {"ck_min_left", "32767"},
          {"ck_graphics", "1"}, {"ck_node", "1"}, {"ck_local", "0"}}},
        {"host_door32_local/DOOR32.SYS",
         {{"ck_comm_type", "0"}, {"ck_baud_rate", "Local"}, {"ck_bps_open", "0"},
          {"ck_local", "1"}, {"ck_port", "0"}, {"ck_aport", "0"}, {"ck_fullname", "The Sysop"},
          {"ck_min_left", "1440"}, {"ck_graphics", "1"}, {"ck_node", "0"}}},
    };
    for (const FixtureCase &c : cases) {
        ASSERT_EQ(read_drop(fixture(c.file)), 0) << c.file;
        expect_fields(c.want, c.file);
    }
}

TEST(Door32, OddLines)
{
    // Emulation numbers past the published ones are plain text; a handle that is no number
    // names nothing; a file of a few lines leaves the rest empty.
    TempDir dir;
    struct Case {
        std::string data;
        FieldList want;
    };
    const Case cases[] = {
        {"2\r\n7\r\n38400\r\nX\r\n1\r\nA B\r\nA\r\n10\r\n30\r\n5\r\n1\r\n",
         {{"ck_graphics", "0"}, {"ck_comm_handle", "7"}}},
        {"2\r\nsock\r\n38400\r\nX\r\n1\r\nA B\r\nA\r\n10\r\n30\r\n-1\r\n1\r\n",
         {{"ck_graphics", "0"}, {"ck_comm_handle", "-1"}}},
        {"2\r\n99999999999\r\n38400\r\nX\r\n1\r\nA B\r\n",
         {{"ck_comm_handle", "-1"}, {"ck_min_left", "0"}, {"ck_node", ""}}},
        {"0\n0\n38400\nX\n1\nA B\n", {{"ck_local", "1"}, {"ck_baud_rate", "Local"}}},
    };
    for (const Case &c : cases) {
        tu_write(dir / "DOOR32.SYS", c.data);
        ASSERT_EQ(read_drop(dir / "DOOR32.SYS"), 0) << c.data;
        expect_fields(c.want, c.data);
    }
}

TEST(DropFile, PcboardLayouts)
{
    const FieldList current = {
        {"ck_PCB", "1"}, {"ck_PCB12", "0"}, {"ck_display", "1"}, {"ck_printer", "0"},
        {"ck_pagebell", "1"}, {"ck_callalarm", "0"}, {"ck_sysop_next", " "},
        {"ck_error_connection", "1"}, {"ck_graphics", "1"}, {"ck_netchat", "A"},
        {"ck_bps_open", "38400"}, {"ck_baud_rate", "19200"}, {"ck_user_record", "1234"},
        {"ck_firstname", "JOHN"}, {"ck_password", "SECRET"}, {"ck_time_on", "600"},
        {"ck_prev_used", "15"}, {"ck_time_logged", "10:00"}, {"ck_time_limit", "90"},
        {"ck_dload_limit", "5120"}, {"ck_current_conf", "2"}, {"ck_time_added", "5"},
        {"ck_time_credit", "10"}, {"ck_language", "SPA"}, {"ck_fullname", "JOHN Q SMITH"},
        {"ck_min_left", "45"}, {"ck_event_time", "14:00"}, {"ck_event_active", "1"},
        {"ck_event_slide", "0"}, {"ck_aport", "1"}, {"ck_port", "1"}, {"ck_local", "0"},
    };
    const FixtureCase cases[] = {
        {"pcboard128/PCBOARD.SYS", {{"ck_node", "3"}, {"ck_ansi_ng", "0"}}},
        {"pcboard150/PCBOARD.SYS", {{"ck_node", "300"}, {"ck_ansi_ng", "1"}}},
    };
    for (const FixtureCase &c : cases) {
        ASSERT_EQ(read_drop(fixture(c.file)), 0) << c.file;
        expect_fields(current, c.file);
        expect_fields(c.want, c.file);
        EXPECT_EQ(memcmp(conf_joined, "\1\2\3\4\5", 6), 0);
        EXPECT_EQ(memcmp(conf_scanned, "\6\7\10\11\12", 6), 0);
        EXPECT_EQ(memcmp(ck_mem_msg, "\x11\x22\x33\x44", 4), 0);
        pcboard_release();
    }

    ASSERT_EQ(read_drop(fixture("pcboard_local/PCBOARD.SYS")), 0);
    expect_fields({{"ck_baud_rate", "Local"}, {"ck_local", "1"}, {"ck_port", "0"}}, "local");
    pcboard_release();

    ASSERT_EQ(read_drop(fixture("pcboard_old/PCBOARD.SYS")), 0);
    expect_fields({{"ck_PCB", "1"}, {"ck_PCB12", "1"}, {"ck_display", "0"},
                   {"ck_callalarm", "1"}, {"ck_sysop_next", "N"}, {"ck_baud_rate", "2400"},
                   {"ck_port", "1"}, {"ck_fullname", "JANE DOE"}, {"ck_firstname", "JANE"},
                   {"ck_graphics", "1"}, {"ck_password", "PASS"}, {"ck_user_record", "77"},
                   {"ck_time_on", "600"}, {"ck_time_limit", "60"}, {"ck_time_logged", "10:00"},
                   {"ck_current_conf", "3"}, {"ck_time_added", "7"}, {"ck_time_credit", "4"},
                   {"ck_language", "DEU"}, {"ck_error_connection", "1"}, {"ck_netchat", "U"},
                   {"ck_node", "   "}},
                  "older layout");
    pcboard_release();
}

// A copy of a fixture image in dir, with bytes replaced at offset and cut to size (-1 keeps it).
std::string pcboard_variant(const TempDir &dir, const char *rel, long offset,
                            const std::string &bytes, long size = -1)
{
    std::string img = tu_read(fixture(rel));
    img.replace(static_cast<size_t>(offset), bytes.size(), bytes);
    if (size >= 0)
        img.resize(static_cast<size_t>(size));
    tu_write(dir / "PCBOARD.SYS", img);
    return dir / "PCBOARD.SYS";
}

TEST(DropFile, PcboardOddImages)
{
    TempDir dir;
    // Older layout speed beginning with L is completed to "Local".
    ASSERT_EQ(read_drop(pcboard_variant(dir, "pcboard_old/PCBOARD.SYS", 10, "Loca")), 0);
    expect_fields({{"ck_baud_rate", "Local"}, {"ck_port", "0"}, {"ck_local", "1"}}, "old L");
    pcboard_release();

    // A file cut short: the missing bytes read as 0, nothing is read past the image.
    ASSERT_EQ(read_drop(pcboard_variant(dir, "pcboard150/PCBOARD.SYS", 0, "", 120)), 0);
    expect_fields({{"ck_min_left", "45"}, {"ck_event_time", "14:00"}, {"ck_ansi_ng", "0"},
                   {"ck_event_slide", "0"}},
                  "short");
    EXPECT_EQ(dropfile_size, 120);
    pcboard_release();

    // A graphics byte of 7: a 7-bit terminal, the graphics flag untouched.
    ASSERT_EQ(read_drop(pcboard_variant(dir, "pcboard128/PCBOARD.SYS", 11, "7")), 0);
    expect_fields({{"ck_non_ibm", "1"}, {"ck_graphics", "0"}}, "7-bit");
    pcboard_release();
}

TEST(DropFile, OpenFailures)
{
    TempDir dir;
    tu_write(dir / "DOOR.SYS", "");
    EXPECT_EQ(read_drop(dir / "DOOR.SYS"), 2);
    tu_write(dir / "DOOR.SYS", "C");
    EXPECT_EQ(read_drop(dir / "DOOR.SYS"), 2);
    EXPECT_EQ(read_drop(dir / "GENERIC.SYS"), 1);
    EXPECT_EQ(read_drop(dir / "CALLER.TXT"), 3);
    EXPECT_EQ(record_field("ck_GAP"), "0");

    // No caller on the node: 2, and the file is not left locked.
    std::string path = dir / "PCBOARD.SYS";
    tu_write(path, tu_read(fixture("pcboard_nocaller/PCBOARD.SYS")));
    EXPECT_EQ(read_drop(path), 2);
    DosFile *f = dos_open(path.c_str(), DOS_RDWR, 0, DOS_DENY_ALL);
    EXPECT_NE(f, nullptr);
    if (f != nullptr)
        dos_close(f);
}

TEST(DropFile, KindFromTheFileNameNotItsDirectories)
{
    // The file's own name decides, in any case; a directory named after another kind (as a
    // sysop who keeps each host's files apart names them) does not.
    TempDir dir;
    struct Case {
        const char *dirs;    // directories under the temporary one
        const char *name;    // the drop file's name in the last of them
        const char *fixture; // what it holds
        FieldList want;
    };
    const Case cases[] = {
        {"pcboard", "door.sys", "doorsys52_crlf/DOOR.SYS",
         {{"ck_GAP", "1"}, {"ck_PCB", "0"}, {"ck_fullname", "JOHN SMITH"}, {"ck_local", "0"}}},
        {"dorinfo", "DOOR.SYS", "doorsys52_crlf/DOOR.SYS",
         {{"ck_GAP", "1"}, {"ck_RBBS", "0"}, {"ck_node", "1"}, {"ck_local", "0"}}},
        {"callinfo.bbs", "Door.Sys", "doorsys52_crlf/DOOR.SYS", {{"ck_GAP", "1"}, {"ck_WILDCAT", "0"}}},
        {"door.sys", "dorinfo1.def", "rbbs1/DORINFO1.DEF", {{"ck_RBBS", "1"}, {"ck_GAP", "0"}, {"ck_node", "1"}}},
        {"bbs/pcboard", "PCBOARD.SYS", "pcboard128/PCBOARD.SYS", {{"ck_PCB", "1"}, {"ck_node", "3"}}},
    };
    for (const Case &c : cases) {
        std::string sub = dir.path;
        std::string rel = c.dirs;
        for (size_t at = 0; at <= rel.size();) {
            size_t slash = rel.find('/', at);
            if (slash == std::string::npos)
                slash = rel.size();
            sub.append("/").append(rel.substr(at, slash - at));
            mkdir(sub.c_str(), 0755);
            at = slash + 1;
        }
        tu_write(sub + "/" + c.name, tu_read(fixture(c.fixture)));
        char path[512];
        snprintf(path, sizeof path, "%s/%s", sub.c_str(), c.name);
        kit_reset_all();
        ASSERT_EQ(door_read_dropfile(path), 0) << c.dirs << "/" << c.name;
        expect_fields(c.want, std::string(c.dirs) + "/" + c.name);
        // The caller's string is upper-cased in place; the file is still found.
        std::string upper = sub + "/" + c.name;
        for (char &ch : upper)
            ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
        EXPECT_STREQ(path, upper.c_str());
        pcboard_release();
    }
    // A directory that names a kind does not make an unknown file known.
    std::string sub = dir / "door.sys.d";
    mkdir(sub.c_str(), 0755);
    tu_write(sub + "/CALLER.TXT", "x\r\n");
    EXPECT_EQ(read_drop(sub + "/CALLER.TXT"), 3);
}

TEST(DropFile, MinutesPastTheFieldAreHeldNotWrapped)
{
    // A host that writes 99999 for an unlimited caller: the minutes (and a credit) past what
    // the 16-bit count holds are held at its end, for every text kind that carries minutes.
    TempDir dir;
    struct Case {
        const char *minutes;
        const char *min_left;
    };
    const Case cases[] = {{"99999", "32767"}, {"32768", "32767"}, {"32767", "32767"},
                          {"-99999", "-9999"}, {"65536", "32767"}, {"60", "60"}};
    for (const Case &c : cases) {
        std::vector<std::string> lines(52, "");
        lines[0] = "COM0:";
        lines[9] = "A Caller";
        lines[18] = c.minutes;
        lines[41] = c.minutes;
        ASSERT_EQ(read_doorsys_lines(dir, lines), 0);
        EXPECT_EQ(record_field("ck_min_left"), c.min_left) << "DOOR.SYS " << c.minutes;
        EXPECT_EQ(record_field("ck_time_credit"), c.min_left) << "DOOR.SYS " << c.minutes;

        tu_write(dir / "GENERIC.SYS", std::string("SYSOP\r\nCOM0:\r\n") + c.minutes + "\r\n");
        ASSERT_EQ(read_drop(dir / "GENERIC.SYS"), 0);
        EXPECT_EQ(record_field("ck_min_left"), c.min_left) << "GENERIC.SYS " << c.minutes;
    }
}

TEST(DropFile, MbfSingles)
{
    struct Case {
        uint8_t b[4];
        int32_t want;
    };
    const Case cases[] = {
        {{0x00, 0x00, 0x00, 0x00}, 0},      {{0x12, 0x34, 0x56, 0x00}, 0},
        {{0x00, 0x00, 0x00, 0x81}, 1},      {{0x00, 0x00, 0x00, 0x80}, 0},      // 0.5
        {{0x00, 0x00, 0x80, 0x82}, -2},     {{0x00, 0xA0, 0x0C, 0x90}, 36000},
        {{0x00, 0xB0, 0x0C, 0x90}, 36016}, {{0x00, 0x00, 0x61, 0x8C}, 3600},
        {{0x00, 0x00, 0x40, 0x82}, 3},      // 3.0
        {{0x00, 0x00, 0x60, 0x82}, 3},      // 3.5 truncated
    };
    for (const Case &c : cases)
        EXPECT_EQ(mbf_to_int(c.b), c.want) << int(c.b[3]);
}

} // namespace
