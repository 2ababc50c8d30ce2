// The sysop's keys through the keyboard poll: which keys each drop-file kind takes, the
// PCBoard switches and sysop flag into the image, the screen toggle, F8, the shell (timer
// suspended, its ticks dropped) and chat.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kit/host/status.h"
#include "support/kitfixture.h"
#include "support/testutil.h"

namespace {

constexpr int kKitMinute = 59 * 19; // ticks

enum : uint16_t {
    kF3 = 0x3D00, kF4 = 0x3E00, kF5 = 0x3F00, kF7 = 0x4100, kF8 = 0x4200, kF9 = 0x4300,
    kF10 = 0x4400, kF1 = 0x3B00, kAltH = 0x2300, kAltN = 0x3100, kAltX = 0x2D00,
};

std::string remote; // what the kit handed to the caller's line

void tap(const char *bytes, size_t n)
{
    remote.append(bytes, n);
}

// One key through the poll, as a wait loop would see it.
int press(uint16_t key)
{
    keyboard_push_key(key);
    return ck_keystat();
}

struct Sysop : KitTest {
    TempDir dir{"hvsysop"};
    std::string file; // the drop file as the test copied it
    void SetUp() override
    {
        KitTest::SetUp();
        kit_pin_clock(13, 50);
        remote.clear();
    }
    // Reads a fixture and draws the status rows as opening does; the tick handler runs from
    // the pump and the caller's side is captured.
    void open(const char *rel)
    {
        std::string sub = dir / "in";
        mkdir(sub.c_str(), 0755);
        const char *name = strrchr(rel, '/') + 1;
        file = sub + "/" + name;
        tu_write(file, tu_read(tu_src("tests/kit/fixtures/") + rel));
        char path[512];
        snprintf(path, sizeof path, "%s", file.c_str());
        ASSERT_EQ(door_read_dropfile(path), 0) << rel;
        ck_display = 1;
        clock_texts_open();
        screen_hook_on = 1;
        pump_set_tick_handler(timer_handler);
        remote_tap = tap;
        clear_status();
        status_drawing = 0;
        refresh_status();
    }
};

TEST_F(Sysop, WhichKeysEachKindTakes)
{
    struct Case {
        const char *file;
        int board_keys; // F3 F4 F7 Alt-N Alt-X taken
    } cases[] = {
        {"doorsys52_crlf/DOOR.SYS", 0}, {"callinfo/CALLINFO.BBS", 0},
        {"pcboard150/PCBOARD.SYS", 1},  {"rbbs1/DORINFO1.DEF", 1},
        {"generic/GENERIC.SYS", 1},     {"host_door32_crlf/DOOR32.SYS", 0},
    };
    const uint16_t board[] = {kF3, kF4, kF7, kAltN, kAltX};
    for (const Case &c : cases) {
        SetUp();
        open(c.file);
        for (uint16_t k : board) {
            idle_minutes = 3;
            int got = press(k);
            EXPECT_EQ(got, c.board_keys ? 0 : 2) << c.file << " key " << std::hex << k;
            EXPECT_EQ(idle_minutes, 0) << "a key counts as input, taken or not";
            if (!c.board_keys) {
                EXPECT_EQ(last_local_key, static_cast<int16_t>(k));
            }
        }
        EXPECT_EQ(press(kF1), 2) << c.file;
        EXPECT_EQ(ck_scan_code, static_cast<int16_t>(kF1));
        TearDown();
    }
}

TEST_F(Sysop, NoFkeysLeavesOnlyAltH)
{
    open("pcboard150/PCBOARD.SYS");
    ck_NO_FKEYS = 1;
    const uint16_t fkeys[] = {kF3, kF4, kF5, kF7, kF8, kF9, kF10, kAltN, kAltX};
    for (uint16_t k : fkeys)
        EXPECT_EQ(press(k), 2) << std::hex << k;
    EXPECT_EQ(ck_DUMP_USER, 0);
    EXPECT_EQ(press(kAltH), 0);
    EXPECT_EQ(status_mode, STATUS_HELP);
    EXPECT_NE(kit_row_cells(24).find("N=Next X=DOS"), std::string::npos);
}

TEST_F(Sysop, F8SendsTheCallerBack)
{
    open("doorsys52_crlf/DOOR.SYS");
    EXPECT_EQ(press(kF8), 0);
    EXPECT_EQ(ck_DUMP_USER, 1);
    EXPECT_EQ(ck_option, 3);
    EXPECT_STREQ(ck_logoff_msgs[ck_option], "\r\n\aSysop has requested your return to the board...");
}

TEST_F(Sysop, SysopFlagBlinksAtColumn74AndGoesIntoThePcboardImage)
{
    open("pcboard150/PCBOARD.SYS");
    auto flag_cell = [] { return screen_cells[23][kSysopFlagCol - 1]; };
    ASSERT_EQ(flag_cell().ch, ' ');

    EXPECT_EQ(press(kAltX), 0);
    EXPECT_EQ(flag_cell().ch, 'X');
    EXPECT_EQ(flag_cell().attr, 0xF0);
    EXPECT_EQ(pcboard_sysop_flag(), 'X');
    EXPECT_EQ(window_bottom, 22);

    press(kAltX); // the same key again takes the flag off
    EXPECT_EQ(flag_cell().ch, ' ');
    EXPECT_EQ(flag_cell().attr, 0x70);
    EXPECT_EQ(pcboard_sysop_flag(), ' ');
    // The next minute's redraw shows the flag as the image holds it: still off.
    refresh_status();
    EXPECT_EQ(flag_cell().ch, ' ');
    EXPECT_EQ(pcboard_sysop_flag(), ' ');

    press(kAltX);
    press(kAltN); // N replaces X
    EXPECT_EQ(flag_cell().ch, 'N');
    EXPECT_EQ(pcboard_sysop_flag(), 'N');
    refresh_status();
    EXPECT_EQ(flag_cell().ch, 'N');
    EXPECT_EQ(flag_cell().attr, 0xF0);

    pcboard_write_back();
    EXPECT_EQ(tu_read(file)[8], 'N');
}

TEST_F(Sysop, SwitchTogglesShowOnTheStatusLineAndGoIntoTheImage)
{
    open("pcboard150/PCBOARD.SYS"); // display on, page bell on, printer and alarm off
    ASSERT_EQ(kit_row_cells(25).substr(18, 3), "(B)");
    press(kF3);
    EXPECT_EQ(ck_printer, 1);
    EXPECT_EQ(kit_row_cells(25).substr(18, 6), "(B)(P)");
    press(kF7);
    EXPECT_EQ(ck_callalarm, 1);
    EXPECT_EQ(ck_silent, 1); // follows the alarm's new value
    EXPECT_EQ(kit_row_cells(25).substr(18, 9), "(A)(B)(P)");
    press(kF4);
    EXPECT_EQ(ck_pagebell, 0);
    EXPECT_EQ(kit_row_cells(25).substr(18, 9), "(A)(P)   ");
    press(kF7);
    EXPECT_EQ(ck_callalarm, 0);
    EXPECT_EQ(ck_silent, 0);
    pcboard_write_back();
    EXPECT_EQ(tu_read(file).substr(0, 8), "-1-1 0 0");

    // A text drop file has no image: only the global changes.
    SetUp();
    open("rbbs1/DORINFO1.DEF");
    std::string before = kit_row_cells(25);
    press(kF3);
    EXPECT_EQ(ck_printer, 1);
    EXPECT_EQ(kit_row_cells(25), before); // the switches are shown for PCBoard and GENERIC.SYS only
}

TEST_F(Sysop, F9TwiceLeavesScreenDisplayOnAndAFreshStatusLine)
{
    open("pcboard150/PCBOARD.SYS");
    ck_set_r_c(5, 1);
    ck_s_puts("old text");
    EXPECT_EQ(press(kF9), 0);
    EXPECT_EQ(ck_display, 0);
    for (int r = 1; r <= 25; r++)
        ASSERT_EQ(kit_row_cells(r), std::string(80, ' ')) << r;
    ck_s_puts("not mirrored");
    status_refresh = 1;
    ck_inkey();
    EXPECT_EQ(kit_row_cells(1), std::string(80, ' '));
    EXPECT_EQ(kit_row_cells(24), std::string(80, ' '));

    EXPECT_EQ(press(kF9), 0);
    EXPECT_EQ(ck_display, 1);
    EXPECT_EQ(kit_row_cells(1).substr(0, 20), "<Screen Display On> ");
    EXPECT_EQ(kit_row_cells(24).substr(0, 12), "300 (19200E)");
    EXPECT_EQ(kit_row_cells(25).substr(45, 10), "ALT-H=Help");
    EXPECT_EQ(window_bottom, 22);
    pcboard_write_back();
    EXPECT_EQ(tu_read(file).substr(0, 2), "-1"); // off and on again
}

// The shell as the tests run it: what the kit looked like while it ran, and ten kit minutes
// passing on the tick source and the clock.
struct ShellSeen {
    int ran = 0;
    int16_t timer_suspended = 0;
    int window_bottom = 0;
    std::string path;
} shell_seen;

int fake_shell(const char *path)
{
    shell_seen.ran++;
    shell_seen.timer_suspended = timer_suspended;
    shell_seen.window_bottom = window_bottom;
    shell_seen.path = path;
    tick_source_advance(10 * kKitMinute); // nothing pumps while the shell runs
    kit_pin_clock(14, 2);
    return 0;
}

TEST_F(Sysop, ShellStopsTheTimerAndDropsItsTicks)
{
    open("doorsys52_crlf/DOOR.SYS");
    ck_set_kybd_time(2, 5);
    shell_seen = ShellSeen{};
    sysop_shell_runner = fake_shell;
    tick_source_advance(4 * kKitMinute); // four idle minutes before the sysop shells out
    pump(0);
    ASSERT_EQ(idle_minutes, 4);
    remote.clear();

    EXPECT_EQ(press(kF5), 0);
    pump(0); // the shell's ten minutes are not replayed now
    EXPECT_EQ(shell_seen.ran, 1);
    EXPECT_EQ(shell_seen.timer_suspended, 1);
    EXPECT_EQ(shell_seen.window_bottom, 24);
    EXPECT_EQ(ck_DUMP_USER, 0);
    EXPECT_EQ(timer_suspended, 0);
    EXPECT_EQ(idle_minutes, 0);
    EXPECT_EQ(window_bottom, 22);
    size_t out = remote.find("Sysop has exited to DOS, please standby ...");
    size_t back = remote.find("Sysop has returned. Thanks for waiting. ");
    ASSERT_NE(out, std::string::npos) << remote;
    ASSERT_NE(back, std::string::npos) << remote;
    EXPECT_LT(out, back);
    // The status clock shows the time after the shell.
    EXPECT_EQ(kit_row_cells(24).substr(68, 11), "14:02 13:50");

    // The timer counts again: the idle limit comes five kit minutes after the shell.
    tick_source_advance(5 * kKitMinute - 1);
    pump(0);
    EXPECT_EQ(ck_DUMP_USER, 0);
    tick_source_advance(1);
    pump(0);
    EXPECT_EQ(ck_DUMP_USER, 1);
    EXPECT_EQ(ck_option, 2);
}

TEST_F(Sysop, ShellPathAndNoShellWithoutTheSysopsTerminal)
{
    const char *keep_comspec = getenv("COMSPEC");
    const char *keep_shell = getenv("SHELL");
    std::string saved_comspec = keep_comspec ? keep_comspec : "";
    std::string saved_shell = keep_shell ? keep_shell : "";
    struct Case {
        const char *comspec, *shell, *want;
    } cases[] = {
        {"/opt/dos/command", "/bin/bash", "/opt/dos/command"},
        {nullptr, "/bin/bash", "/bin/bash"},
        {"", "", "/bin/sh"},
        {nullptr, nullptr, "/bin/sh"},
    };
    for (const Case &c : cases) {
        c.comspec ? setenv("COMSPEC", c.comspec, 1) : unsetenv("COMSPEC");
        c.shell ? setenv("SHELL", c.shell, 1) : unsetenv("SHELL");
        EXPECT_STREQ(sysop_shell_path(), c.want);
    }
    keep_comspec ? setenv("COMSPEC", saved_comspec.c_str(), 1) : unsetenv("COMSPEC");
    keep_shell ? setenv("SHELL", saved_shell.c_str(), 1) : unsetenv("SHELL");

    // No sysop's keyboard: the caller's line is all there is, and it never gets a shell.
    ASSERT_LT(keyboard_fd(), 0);
    TempDir d{"hvshell"};
    std::string marker = d / "ran";
    std::string script = d / "shell.sh";
    tu_write(script, "#!/bin/sh\ntouch " + marker + "\n");
    chmod(script.c_str(), 0755);
    EXPECT_EQ(sysop_shell_spawn(script.c_str()), -1);
    EXPECT_FALSE(tu_exists(marker));
}

TEST_F(Sysop, ChatEchoesTheSysopsKeysUntilEsc)
{
    open("doorsys52_crlf/DOOR.SYS");
    ck_set_ANSI(1);
    remote.clear();
    // F10, then h i CR, F1 (no character: ignored), F10 again, a, Esc.
    const uint16_t keys[] = {kF10, 0x2368, 0x1769, 0x1C0D, kF1, kF10, 0x1E61, 0x011B};
    for (uint16_t k : keys)
        keyboard_push_key(k);
    EXPECT_EQ(ck_keystat(), 0);
    EXPECT_EQ(chat_active, 0);
    const std::string banner = "Press (ESC) to end chat mode. Sysop chat active. ";
    size_t start = remote.find(banner);
    ASSERT_NE(start, std::string::npos) << remote;
    EXPECT_EQ(remote.find(banner, start + 1), std::string::npos) << "F10 in chat nests no chat";
    EXPECT_EQ(remote.rfind("\x1b[2J\x1b[H", start), 0u);
    size_t typed = remote.find("hi\r\na");
    EXPECT_NE(typed, std::string::npos) << remote;
    EXPECT_NE(remote.find("\x1b[2J\x1b[H\r\nSysop chat ended. ", typed), std::string::npos)
        << remote;
    EXPECT_EQ(ck_DUMP_USER, 0);
}

TEST_F(Sysop, F8EndsAChat)
{
    open("doorsys52_crlf/DOOR.SYS");
    keyboard_push_key(kF10);
    keyboard_push_key(0x1E61);
    keyboard_push_key(kF8);
    keyboard_push_key(0x3062); // never read: the call is over
    EXPECT_EQ(ck_keystat(), 0);
    EXPECT_EQ(ck_DUMP_USER, 1);
    EXPECT_EQ(ck_option, 3);
    EXPECT_NE(remote.find("a\r\nSysop chat ended. "), std::string::npos) << remote;
    EXPECT_EQ(remote.find("b"), std::string::npos);
}

} // namespace
