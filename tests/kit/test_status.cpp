// The sysop's status rows in the cell buffer: the normal lines for every drop-file kind, the
// key help, the port status, the blank rows, and the rows staying put while text floods past.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kit/host/status.h"
#include "support/kitfixture.h"
#include "support/testutil.h"

namespace {

std::string fixture(const char *rel)
{
    return tu_src("tests/kit/fixtures/") + rel;
}

// An 80-column row of blanks with texts put in at 1-based columns.
std::string row_of(const std::vector<std::pair<int, std::string>> &parts)
{
    std::string r(kScreenCols, ' ');
    for (const auto &p : parts)
        r.replace(static_cast<size_t>(p.first - 1), p.second.size(), p.second);
    return r;
}

uint8_t attr(int row, int col)
{
    return screen_cells[row - 1][col - 1].attr;
}

struct Status : KitTest {
    TempDir dir{"hvstat"};
    void SetUp() override
    {
        KitTest::SetUp();
        kit_pin_clock(13, 50);
    }
    // Reads a fixture as opening does, with the hook on, and draws the status rows as opening
    // does. 0, or the reader's code.
    int open(const char *rel, bool force_display = false)
    {
        std::string sub = dir / "in";
        mkdir(sub.c_str(), 0755);
        const char *name = strrchr(rel, '/') + 1;
        tu_write(sub + "/" + name, tu_read(fixture(rel)));
        char path[512];
        snprintf(path, sizeof path, "%s/%s", sub.c_str(), name);
        int rc = door_read_dropfile(path);
        if (rc != 0)
            return rc;
        if (force_display)
            ck_display = 1;
        clock_texts_open();
        screen_hook_on = 1;
        set_local_attr(7);
        ck_set_r_c(5, 10);
        clear_status();
        status_drawing = 0;
        refresh_status();
        return 0;
    }
};

TEST_F(Status, NormalLinesOfEachDropFileKind)
{
    struct Case {
        const char *file;
        bool force_display;
        std::string row24, row25;
        int node_len;        // cells of the node field (number and blank)
        uint8_t node_attr;
    };
    const std::string help = "ALT-H=Help";
    const Case cases[] = {
        {"doorsys52_crlf/DOOR.SYS", false,
         row_of({{1, "1 (38400E) JOHN SMITH - ANYTOWN, USA"}, {69, "13:50 13:50"}}),
         row_of({{1, "01/15/24  Sec=100"}, {46, help}, {72, "test_kit"}}), 2, 0x0B},
        // A local login never shows the E, whatever the drop file says of error correction.
        {"doorsys_local/DOOR.SYS", false,
         row_of({{1, "1 (Local) JOHN SMITH - ANYTOWN, USA"}, {69, "13:50 13:50"}}),
         row_of({{1, "01/15/24  Sec=100"}, {46, help}, {72, "test_kit"}}), 2, 0x0B},
        // DOOR32.SYS shows as DOOR.SYS does: its speed, the name (the file has no city, so
        // none), the level; a real name longer than the field is cut as the record cuts it.
        {"host_door32_crlf/DOOR32.SYS", false,
         row_of({{1, "3 (38400) Jonathan Q. Householder-S"}, {69, "13:50 13:50"}}),
         row_of({{1, "01/15/24  Sec=100"}, {46, help}, {72, "test_kit"}}), 2, 0x0B},
        {"host_door32_local/DOOR32.SYS", false,
         row_of({{1, "0 (Local) SYSOP"}, {69, "13:50 13:50"}}),
         row_of({{1, "01/15/24  Sec=255"}, {46, help}, {72, "test_kit"}}), 2, 0x0B},
        {"rbbs1/DORINFO1.DEF", false,
         // The speed is the line's first five characters, "2400 " here.
         row_of({{1, "1 (2400 ) MARY JONES - SPRINGFIELD, IL"}, {69, "13:50 13:50"}}),
         row_of({{1, "01/15/24  Sec=30"}, {46, help}, {72, "test_kit"}}), 2, 0x0B},
        {"callinfo/CALLINFO.BBS", false,
         row_of({{1, "7 (9600E) ANN WHITE - BOSTON, MA"}, {69, "13:50 13:50"}}),
         row_of({{1, "01/15/24  Sec=50"}, {46, help}, {72, "test_kit"}}), 2, 0x0B},
        // No speed for GENERIC.SYS and no caller's name (it names the sysop); its node is
        // the record's three blanks, in grey.
        {"generic/GENERIC.SYS", false, row_of({{69, "13:50 13:50"}}),
         row_of({{1, "01/15/24"}, {46, help}, {72, "test_kit"}}), 4, 0x70},
        // PCBOARD.SYS: no security, the page bell switched on, the logon time.
        {"pcboard150/PCBOARD.SYS", false,
         row_of({{1, "300 (19200E) JOHN Q SMITH"}, {69, "13:50 10:00"}}),
         row_of({{1, "01/15/24"}, {19, "(B)"}, {46, help}, {72, "test_kit"}}), 4, 0x0B},
        // The older layout: grey node field, the call alarm, and the image's sysop flag N.
        {"pcboard_old/PCBOARD.SYS", true,
         row_of({{5, "(2400E) JANE DOE"}, {69, "13:50N10:00"}}),
         row_of({{1, "01/15/24"}, {19, "(A)"}, {46, help}, {72, "test_kit"}}), 4, 0x70},
    };
    for (const Case &c : cases) {
        SetUp();
        ASSERT_EQ(open(c.file, c.force_display), 0) << c.file;
        EXPECT_EQ(kit_row_cells(24), c.row24) << c.file;
        EXPECT_EQ(kit_row_cells(25), c.row25) << c.file;
        for (int col = 1; col <= 80; col++) {
            uint8_t want = col <= c.node_len ? c.node_attr : 0x70;
            if (c.row24[static_cast<size_t>(col - 1)] == 'N' && col == kSysopFlagCol)
                want = 0xF0;
            EXPECT_EQ(attr(24, col), want) << c.file << " row 24 col " << col;
            EXPECT_EQ(attr(25, col), 0x70) << c.file << " row 25 col " << col;
        }
        // The drawing leaves the cursor, the attribute and the window as they were.
        EXPECT_EQ(get_cursor_row(), 5);
        EXPECT_EQ(get_cursor_col(), 10);
        EXPECT_EQ(get_local_attr(), 7);
        EXPECT_EQ(window_bottom, 22);
        EXPECT_EQ(status_drawing, 0);
        TearDown();
    }
}

TEST_F(Status, RecordOneIsTheSysopAndTheTimeKeepsItsColumn)
{
    ASSERT_EQ(open("doorsys52_crlf/DOOR.SYS"), 0);
    ck_user_record = 1;
    ck_node[0] = 0; // no node: line 1 starts in column 1, the time still in column 69
    kit_pin_clock(14, 7);
    refresh_status();
    EXPECT_EQ(kit_row_cells(24), row_of({{1, "(38400E) SYSOP - ANYTOWN, USA"}, {69, "14:07 13:50"}}));
    EXPECT_EQ(attr(24, 1), 0x70);
    EXPECT_STREQ(ck_system_time_HHMMSS, "14:07:00");
}

TEST_F(Status, DisplayOffOrNoStatusDrawsNothing)
{
    for (int which = 0; which < 2; which++) {
        SetUp();
        ASSERT_EQ(open("doorsys52_crlf/DOOR.SYS"), 0);
        screen_reset();
        screen_hook_on = 1;
        if (which == 0)
            ck_display = 0;
        else
            ck_NO_STATUS = 1;
        status_refresh = 1;
        refresh_status();
        cycle_status();
        EXPECT_EQ(kit_row_cells(24), std::string(80, ' ')) << which;
        EXPECT_EQ(kit_row_cells(25), std::string(80, ' ')) << which;
        EXPECT_EQ(status_refresh, 0);
        TearDown();
    }
}

TEST_F(Status, AltHStepsThroughHelpAndPortStatusAndBack)
{
    ASSERT_EQ(open("doorsys52_crlf/DOOR.SYS"), 0);
    const std::string normal24 = kit_row_cells(24), normal25 = kit_row_cells(25);
    const uint16_t alt_h = 0x2300;

    keyboard_push_key(alt_h);
    EXPECT_EQ(ck_keystat(), 0); // taken by the console
    EXPECT_EQ(kit_row_cells(24), row_of({{1, "1  Alt ->  N=Next X=DOS H=Com port status"}}));
    EXPECT_EQ(kit_row_cells(25), row_of({{3, " F3=Print F4=Page F5=Shell F7=CallAlarm F8=Exit Door "
                                     "F9=Screen F10=Chat"}}));
    EXPECT_EQ(attr(24, 1), 0x0B);
    EXPECT_EQ(attr(24, 3), 0x70);
    EXPECT_EQ(attr(25, 1), 0x70);

    keyboard_push_key(alt_h);
    EXPECT_EQ(ck_keystat(), 0);
    // No UART is present: CTS reads as clear to send, the other lines as the driver says.
    PortLineState st;
    port_line_state(&st);
    auto digit = [](int v) { return std::string(1, v ? '1' : '0'); };
    EXPECT_EQ(kit_row_cells(24), row_of({{1, "1  DTE Baud: 38400"},
                                 {20, " ErrCorr: Yes"},
                                 {34, " Charset: CP437"},
                                 {50, " CTS: 1 DCD: " + digit(st.dcd)}}));
    EXPECT_EQ(kit_row_cells(25), row_of({{3, " Carrier : 38400"},
                                 {20, st.fifo_burst == 15 ? " Uart   : 16550A FIFO enabled"
                                                          : " Uart   : 8250/16450"},
                                 {50, " DSR: " + digit(st.dsr) + " DTR: " + digit(st.dtr)}}));

    keyboard_push_key(alt_h);
    EXPECT_EQ(ck_keystat(), 0);
    EXPECT_EQ(kit_row_cells(24), normal24);
    EXPECT_EQ(kit_row_cells(25), normal25);
    EXPECT_EQ(status_mode, STATUS_NORMAL);
    EXPECT_EQ(window_bottom, 22);
}

TEST_F(Status, PortStatusOfALocalLoginAndTheRefreshThatEndsIt)
{
    ASSERT_EQ(open("doorsys_local/DOOR.SYS"), 0);
    status_mode = STATUS_HELP;
    cycle_status();
    PortLineState st;
    port_line_state(&st);
    std::string dsr(1, st.dsr ? '1' : '0'), dtr(1, st.dtr ? '1' : '0');
    EXPECT_EQ(kit_row_cells(25), row_of({{3, " Carrier : Local"},
                                 {20, " Uart   : N/A"},
                                 {50, " DSR: " + dsr + " DTR: " + dtr}}));
    // The minute's refresh puts the normal lines back.
    refresh_status();
    EXPECT_EQ(kit_row_cells(25).substr(0, 17), "01/15/24  Sec=100");
}

TEST_F(Status, BlankRowsAreGreyAndDoNotScroll)
{
    ASSERT_EQ(open("doorsys52_crlf/DOOR.SYS"), 0);
    ck_set_r_c(10, 1);
    local_puts("KEEP");
    ck_set_r_c(11, 3);
    clear_status();
    EXPECT_EQ(kit_row_cells(24), std::string(80, ' '));
    EXPECT_EQ(kit_row_cells(25), std::string(80, ' '));
    for (int col = 1; col <= 80; col++) {
        EXPECT_EQ(attr(24, col), 0x70);
        EXPECT_EQ(attr(25, col), 0x70);
    }
    EXPECT_EQ(kit_row_cells(10).substr(0, 4), "KEEP");
    EXPECT_EQ(get_cursor_row(), 11);
    EXPECT_EQ(get_cursor_col(), 3);
    EXPECT_EQ(status_line1[0], 0);
    EXPECT_EQ(status_line2[0], 0);
}

TEST_F(Status, FloodOfOutputLeavesTheStatusRowsIntact)
{
    ASSERT_EQ(open("doorsys52_crlf/DOOR.SYS"), 0);
    const std::string row24 = kit_row_cells(24), row25 = kit_row_cells(25);
    std::vector<uint8_t> attrs;
    for (int col = 1; col <= 80; col++)
        attrs.push_back(attr(24, col));
    ck_set_ANSI(1);
    ck_set_r_c(1, 1);
    for (int i = 0; i < 200; i++) {
        std::string n = std::to_string(i);
        ck_s_puts(("kit line " + n + "\r\n").c_str());
        ck_s_putstd(("\x1b[1;33mdos line " + n + "\x1b[0m\r\n").c_str());
        std::string prog = "program line " + n + "\n";
        dos_write_console(prog.data(), prog.size());
        // A display file that goes for the bottom rows and clears the screen.
        local_puts_dos("\x1b[25;1Hbottom row text\r\n");
        local_puts_dos("\x1b[24;70Hwide text that runs past the last column ...\r\n");
        if (i % 50 == 0)
            local_puts_dos("\x1b[2J");
        std::string long_line(200, 'x');
        local_puts(long_line.c_str());
        local_putc('\n');
    }
    EXPECT_EQ(kit_row_cells(24), row24);
    EXPECT_EQ(kit_row_cells(25), row25);
    for (int col = 1; col <= 80; col++)
        EXPECT_EQ(attr(24, col), attrs[static_cast<size_t>(col - 1)]) << col;
    EXPECT_LE(get_cursor_row(), 23);
    // The lines did scroll: the window's last row holds the latest text.
    EXPECT_EQ(kit_row_cells(23), std::string(80, ' '));
    EXPECT_EQ(kit_row_cells(22).substr(0, 40), std::string(40, 'x'));
}

TEST_F(Status, ClearScreenBlanksEverythingAndAsksForTheStatusLine)
{
    ASSERT_EQ(open("doorsys52_crlf/DOOR.SYS"), 0);
    set_local_attr(0x1E);
    ck_set_r_c(3, 3);
    local_puts("TEXT");
    ck_clear_screen();
    for (int r = 1; r <= 25; r++) {
        EXPECT_EQ(kit_row_cells(r), std::string(80, ' ')) << r;
        for (int col = 1; col <= 80; col++)
            ASSERT_EQ(attr(r, col), 7) << r << "," << col;
    }
    EXPECT_EQ(get_cursor_row(), 1);
    EXPECT_EQ(get_cursor_col(), 1);
    EXPECT_EQ(status_refresh, 1);
    EXPECT_EQ(window_bottom, 24);
    // The next poll draws the status line again, and the window shrinks back.
    keyboard_push_key('a');
    ck_inkey();
    EXPECT_EQ(kit_row_cells(24).substr(0, 10), "1 (38400E)");
    EXPECT_EQ(window_bottom, 22);
}

} // namespace

// A call whose line translates to UTF-8 is marked on row 25 between the help hint and
// progname, and the port status names its character set.
TEST_F(Status, AUtf8CallIsMarkedOnTheStatusRows)
{
    ASSERT_EQ(open("doorsys52_crlf/DOOR.SYS"), 0);
    ck_charset = CK_CHARSET_UTF8;
    refresh_status();
    EXPECT_EQ(kit_row_cells(25), row_of({{1, "01/15/24  Sec=100"}, {46, "ALT-H=Help"},
                                         {58, "UTF-8"}, {72, "test_kit"}}));
    status_mode = STATUS_HELP;
    cycle_status();
    EXPECT_EQ(kit_row_cells(24).substr(33, 15), " Charset: UTF-8");
    ck_charset = CK_CHARSET_CP437;
    refresh_status();
    EXPECT_EQ(kit_row_cells(25), row_of({{1, "01/15/24  Sec=100"}, {46, "ALT-H=Help"},
                                         {72, "test_kit"}}));
}
