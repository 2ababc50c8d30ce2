// Opening and closing the door: result codes, the port specification rule, the goodbye, and
// PCBOARD.SYS locked while open and written back whole at closing.
#include <gtest/gtest.h>

#include <climits>

#include <cstring>
#include <string>

#include "kit/host/host.h"
#include "platform/dosfs.h"
#include "platform/screen.h"
#include "support/testutil.h"
#include "test_dropfile_fields.h"

namespace {

std::string fixture(const char *rel)
{
    return tu_src("tests/kit/fixtures/") + rel;
}

// The local screen's rows joined, for looking for a text.
std::string screen_text()
{
    std::string all;
    char row[kScreenCols + 1];
    for (int r = 0; r < kScreenRows; r++) {
        screen_row_text(r, row, sizeof row);
        all += row;
        all += '\n';
    }
    return all;
}

// Opens the door on a copy of a fixture in dir. Returns ck_open_door's result.
int open_copy(const TempDir &dir, const char *rel, const char *name, const char *option_a,
              char *path, size_t pathlen)
{
    kit_reset_all();
    screen_reset();
    pin_clock(10, 0);
    tu_write(dir / name, tu_read(fixture(rel)));
    snprintf(path, pathlen, "%s", (dir / name).c_str());
    return ck_open_door(path, option_a, nullptr);
}

TEST(Door, MessageTablesAreWritableWithTheInitialTexts)
{
    kit_reset_all();
    EXPECT_STREQ(ck_logoff_msgs[0], "Returning to system, Please wait...      \r\n");
    EXPECT_STREQ(ck_logoff_msgs[4], "\r\n\a Returning to system, time Expired!");
    EXPECT_STREQ(ck_gen_msgs[1], "Warning, Time adjusted due to upcoming event!");
    EXPECT_STREQ(ck_gen_msgs[11], "More: ");
    snprintf(ck_logoff_msgs[0], kMsgLen, "%s", "Returning to BBS . . .\n\r");
    door_reset();
    EXPECT_STREQ(ck_logoff_msgs[0], "Returning to system, Please wait...      \r\n");
}

TEST(Door, LocalLoginIgnoresThePortSpecificationAndSaysGoodbye)
{
    TempDir dir;
    char path[1024];
    ASSERT_EQ(open_copy(dir, "doorsys_local/DOOR.SYS", "door.sys", "PORT:bad", path, sizeof path), 0);
    EXPECT_EQ(ck_local, 1);
    EXPECT_STREQ(ck_todays_date_MMDDYY, "01/15/24");
    EXPECT_STREQ(time_opened, "10:00:00");
    EXPECT_NE(work_buffer, nullptr);
    EXPECT_NE(strstr(path, "/DOOR.SYS"), nullptr);

    snprintf(ck_logoff_msgs[0], kMsgLen, "%s", "Returning to BBS . . .\n\r");
    ck_close_door();
    EXPECT_NE(screen_text().find("Returning to BBS . . ."), std::string::npos);
    EXPECT_EQ(work_buffer, nullptr);
    screen_reset();
    ck_close_door(); // a second close says nothing
    EXPECT_EQ(screen_text().find("Returning"), std::string::npos);
}

TEST(Door, CarrierLostGoodbyeKeepsTheDropFlag)
{
    TempDir dir;
    char path[1024];
    ASSERT_EQ(open_copy(dir, "generic/GENERIC.SYS", "GENERIC.SYS", nullptr, path, sizeof path), 0);
    carrier_lost = 1;
    ck_DUMP_USER = 1;
    ck_display = 0;
    ck_close_door();
    EXPECT_EQ(ck_option, 1);
    EXPECT_EQ(ck_display, 1);
    EXPECT_EQ(ck_DUMP_USER, 1);
    EXPECT_NE(screen_text().find("CARRIER LOST!!"), std::string::npos);
}

TEST(Door, BadPortSpecificationLeavesPcboardUntouchedAndUnlocked)
{
    TempDir dir;
    char path[1024];
    const char *specs[] = {"PORT:3F8", "port:2f8:16"};
    for (const char *spec : specs) {
        std::string before = tu_read(fixture("pcboard128/PCBOARD.SYS"));
        EXPECT_EQ(open_copy(dir, "pcboard128/PCBOARD.SYS", "PCBOARD.SYS", spec, path, sizeof path),
                  CK_OPEN_BADPORT)
            << spec;
        EXPECT_EQ(pcboard_is_open(), 0);
        DosFile *f = dos_open((dir / "PCBOARD.SYS").c_str(), DOS_RDWR, 0, DOS_DENY_ALL);
        EXPECT_NE(f, nullptr) << spec;
        if (f != nullptr)
            dos_close(f);
        EXPECT_EQ(tu_read(dir / "PCBOARD.SYS"), before);
    }
}

TEST(Door, PcboardLockedWhileOpenAndWrittenBackWhole)
{
    TempDir dir;
    char path[1024];
    std::string before = tu_read(fixture("pcboard_local/PCBOARD.SYS"));
    ASSERT_EQ(open_copy(dir, "pcboard_local/PCBOARD.SYS", "pcboard.sys", nullptr, path, sizeof path), 0);
    EXPECT_EQ(ck_time_credit_old, 10);

    // A second door on the same node cannot open the file.
    char second[1024];
    snprintf(second, sizeof second, "%s", (dir / "pcboard.sys").c_str());
    EXPECT_EQ(dos_open(second, DOS_RDWR, 0, DOS_DENY_ALL), nullptr);

    pin_clock(10, 5);
    ck_check_time_left();                            // 45 - 5 minutes into offset 109
    ck_printer = static_cast<int16_t>(toggle_pcb_flag(ck_printer, 2));
    pcboard_set_sysop_flag('X');
    ck_time_credit = 3;
    ck_close_door();

    std::string after = tu_read(dir / "pcboard.sys");
    ASSERT_EQ(after.size(), before.size());
    std::string want = before;
    want.replace(2, 2, "-1");
    want[8] = 'X';
    want.replace(78, 2, std::string("\x0d\x00", 2));  // credit 10 + 3
    want.replace(109, 2, std::string("\x28\x00", 2)); // 40 minutes left
    EXPECT_EQ(after, want);

    DosFile *f = dos_open(second, DOS_RDWR, 0, DOS_DENY_ALL);
    EXPECT_NE(f, nullptr);
    if (f != nullptr)
        dos_close(f);
}

// The credit written back is held at the ends of its 16-bit field instead of wrapping into a
// debt, and words or switches put at offsets at the ends of int's range touch nothing.
TEST(Door, PcboardCreditHeldAtTheFieldsEndsAndOffsetsAnywhere)
{
    struct Case {
        int16_t gained;
        const char *bytes; // offset 78, low byte first
    } cases[] = {
        {32767, "\xff\x7f"},  // 10 + 32767 holds at 32767
        {-32768, "\x0a\x80"}, // 10 - 32768 = -32758 fits: kept
        {3, "\x0d\x00"},
    };
    for (const auto &c : cases) {
        TempDir dir;
        char path[1024];
        std::string before = tu_read(fixture("pcboard_local/PCBOARD.SYS"));
        ASSERT_EQ(open_copy(dir, "pcboard_local/PCBOARD.SYS", "pcboard.sys", nullptr, path, sizeof path), 0);
        put_pcb_word(0x4141, INT_MAX);
        put_pcb_word(0x4141, INT_MIN);
        toggle_pcb_flag(1, INT_MAX);
        ck_time_credit = c.gained;
        pcboard_write_back();
        std::string after = tu_read(dir / "pcboard.sys");
        ASSERT_EQ(after.size(), before.size());
        EXPECT_EQ(after.substr(78, 2), std::string(c.bytes, 2)) << c.gained;
        after.replace(78, 2, before.substr(78, 2));
        EXPECT_EQ(after, before) << c.gained;
        kit_reset_all();
    }
}

} // namespace
