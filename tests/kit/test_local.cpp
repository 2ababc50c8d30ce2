// The local screen and keyboard: the BIOS writer's wrap rule, the status rows kept still, the
// whole-screen clear, the window's release and reserve, the keyboard poll, and the hooks that a
// local login's opening installs and its closing takes away.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "support/kitfixture.h"

namespace
{

struct Local : KitTest {
    void SetUp() override
    {
        KitTest::SetUp();
        ck_display = 1;
        ck_local = 1;
        ck_min_left = 2880;
    }
};

TEST_F(Local, LastColumnWrapsToNextLineOrIntoTheStatusRow)
{
    set_local_attr(0x1F);
    ck_set_r_c(6, 80);
    local_putc('x');
    EXPECT_EQ(screen_cells[5][79].ch, 'x');
    EXPECT_EQ(screen_cells[5][79].attr, 0x1F);
    EXPECT_EQ(get_cursor_row(), 7);
    EXPECT_EQ(get_cursor_col(), 1);

    window_release();
    status_drawing = 1;
    ck_set_r_c(24, 80);
    local_putc('y');
    EXPECT_EQ(screen_cells[23][79].ch, 'y');
    EXPECT_EQ(get_cursor_row(), 25);
    EXPECT_EQ(get_cursor_col(), 1);
}

TEST_F(Local, StatusRowsStayWhileTextScrolls)
{
    screen_hook_on = 1;
    window_release();
    status_drawing = 1;
    ck_set_r_c(24, 1);
    local_puts("STATUS ONE");
    ck_set_r_c(25, 1);
    local_puts("STATUS TWO");
    window_reserve();
    status_drawing = 0;
    EXPECT_EQ(window_bottom, 22);

    ck_set_r_c(1, 1);
    for (int i = 0; i < 40; i++) {
        ck_s_puts("kit line\r\n");
        ck_s_putstd("dos line\r\n");
    }
    EXPECT_EQ(kit_row_text(23), "STATUS ONE");
    EXPECT_EQ(kit_row_text(24), "STATUS TWO");
    EXPECT_EQ(kit_row_text(21), "dos line");
    EXPECT_EQ(kit_row_text(20), "kit line");
}

TEST_F(Local, ClearScreenBlanksAllRowsAndAsksForTheStatusLine)
{
    screen_hook_on = 1;
    for (int r = 0; r < kScreenRows; r++)
        for (int c = 0; c < kScreenCols; c++)
            screen_cells[r][c] = ScreenCell{'#', 0x4E};
    ck_set_r_c(10, 10);
    ck_clear_screen();
    for (int r = 0; r < kScreenRows; r++)
        for (int c = 0; c < kScreenCols; c++) {
            ASSERT_EQ(screen_cells[r][c].ch, ' ') << r << "," << c;
            ASSERT_EQ(screen_cells[r][c].attr, 7) << r << "," << c;
        }
    EXPECT_EQ(get_cursor_row(), 1);
    EXPECT_EQ(get_cursor_col(), 1);
    EXPECT_EQ(status_refresh, 1);
    EXPECT_EQ(window_bottom, 24);

    // Drawing the status rows ends with the cursor on them; reserving brings the bottom back.
    ck_set_r_c(25, 40);
    window_reserve();
    EXPECT_EQ(window_bottom, 22);
    EXPECT_EQ(get_cursor_row(), 23);
    EXPECT_EQ(get_cursor_col(), 40);
}

TEST_F(Local, KeyboardPoll)
{
    // Nothing waiting.
    EXPECT_EQ(ck_keystat(), 0);
    EXPECT_EQ(last_local_key, 0);

    // An ordinary key; it counts as input.
    idle_minutes = 3;
    idle_seconds = 40;
    keyboard_push_key(0x1E61); // 'a' with its scan code
    EXPECT_EQ(ck_keystat(), 1);
    EXPECT_EQ(last_local_key, 'a');
    EXPECT_EQ(ck_scan_code, 0);
    EXPECT_EQ(idle_minutes, 0);
    EXPECT_EQ(idle_seconds, 0);

    // An extended key the sysop console leaves alone goes to the application whole.
    keyboard_push_key(0x4800);
    EXPECT_EQ(ck_keystat(), 2);
    EXPECT_EQ(last_local_key, 0x4800);
    EXPECT_EQ(ck_scan_code, 0x4800);
    EXPECT_EQ(local_ext_key, 1);

    // The next poll clears what the last extended key left.
    EXPECT_EQ(ck_keystat(), 0);
    EXPECT_EQ(ck_scan_code, 0);
    EXPECT_EQ(local_ext_key, 0);
}

TEST_F(Local, KeyboardIdleTimesAreTakenAsBytes)
{
    idle_minutes = 4;
    ck_set_kybd_time(0x103, 0x205);
    EXPECT_EQ(warn_minutes, 3);
    EXPECT_EQ(limit_minutes, 5);
    EXPECT_EQ(idle_minutes, 0);
}

// Opening a local login installs the tick, Ctrl-Break and status-row hooks, and the video hook
// keeps local_attr in step with every write of a character and attribute; closing (twice, as exit
// handlers may) takes them away. Run in a child without a controlling terminal, so no sysop's
// terminal is painted.
TEST_F(Local, LocalLoginOpenAndCloseHooks)
{
    EXPECT_EXIT(
        {
            setsid();
            kit_reset_all();
            screen_reset();
            ck_local = 1;
            ck_display = 1;
            serial_open(0);
            if (screen_hook_on != 1 || port_active != 0 || ck_DUMP_USER != 0) _exit(2);
            set_local_attr(7);
            bios_write_char_attr('Y', 0x0E, 1);
            if (local_attr != 0x0E) _exit(3);
            struct sigaction sa;
            sigaction(SIGINT, nullptr, &sa);
            if (sa.sa_handler == SIG_DFL || sa.sa_handler == SIG_IGN || (sa.sa_flags & SA_RESTART))
                _exit(4);
            serial_close();
            serial_close();
            sigaction(SIGINT, nullptr, &sa);
            if (screen_hook_on != 0 || sa.sa_handler != SIG_DFL) _exit(5);
            bios_write_char_attr('Z', 0x4F, 1);
            if (local_attr != 0x0E) _exit(6);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(Local, NoStatusLeavesTheScreenUnhooked)
{
    ck_NO_STATUS = 1;
    EXPECT_EXIT(
        {
            setsid();
            serial_open(0);
            _exit(screen_hook_on == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
