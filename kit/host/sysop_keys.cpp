// The sysop's keys: every extended local key is offered here first (ck_keystat). A row of the
// table says which scan code a key has, when it works, and what it does.
#include "kit/host/status.h"
#include "platform/screen.h"

// When a key works.
enum KeyWhen {
    KEY_ALWAYS,   // even with ck_NO_FKEYS
    KEY_FKEYS,    // unless ck_NO_FKEYS
    KEY_BOARD,    // unless ck_NO_FKEYS, and not with DOOR.SYS or CALLINFO.BBS
};

struct SysopKey {
    uint8_t scan;      // BIOS scan code (high byte of the key word)
    KeyWhen when;
    void (*fn)();
};

// Offsets of the on/off switches in the PCBOARD.SYS image.
constexpr int kPcbDisplay = 0;
constexpr int kPcbPrinter = 2;
constexpr int kPcbPageBell = 4;
constexpr int kPcbCallAlarm = 6;

// Flips a sysop switch between 0 and 1, into the PCBOARD.SYS image as well, and shows it.
static void toggle_switch(int16_t *sw, int offset)
{
    int16_t old = *sw;
    *sw = old != 0 ? 0 : 1;
    if (dropfile_is_pcboard())
        toggle_pcb_flag(old, offset);
    refresh_status();
}

// Alt-H.
static void key_alt_h()
{
    cycle_status();
}

// F8: the caller goes back to the board.
static void key_f8()
{
    ck_option = 3;
    ck_DUMP_USER = 1;
}

// F10, but not from inside a chat already under way: the sysop is in it.
static void key_f10()
{
    if (chat_active)
        return;
    sysop_chat();
}

// Alt-X, Alt-N.
static void key_alt_x() { set_sysop_flag(FLAG_KEY_X); }
static void key_alt_n() { set_sysop_flag(FLAG_KEY_N); }

// F3, F4, F7: printer, page bell, call alarm; ck_silent follows the call alarm's new value.
static void key_f3() { toggle_switch(&ck_printer, kPcbPrinter); }
static void key_f4() { toggle_switch(&ck_pagebell, kPcbPageBell); }
static void key_f7()
{
    ck_silent = ck_callalarm != 0 ? 0 : 1;
    toggle_switch(&ck_callalarm, kPcbCallAlarm);
}

// Alt-U and Alt-D: five minutes more (up) or less (down) for the caller.
static void key_up() { sysop_give_time(1); }
static void key_down() { sysop_give_time(-1); }

static const SysopKey sysop_key_table[] = {
    {0x23, KEY_ALWAYS, key_alt_h},
    {0x3F, KEY_FKEYS, sysop_shell},
    {0x42, KEY_FKEYS, key_f8},
    {0x43, KEY_FKEYS, screen_toggle},
    {0x44, KEY_FKEYS, key_f10},
    {0x16, KEY_FKEYS, key_up},
    {0x20, KEY_FKEYS, key_down},
    {0x2D, KEY_BOARD, key_alt_x},
    {0x31, KEY_BOARD, key_alt_n},
    {0x3D, KEY_BOARD, key_f3},
    {0x41, KEY_BOARD, key_f7},
    {0x3E, KEY_BOARD, key_f4},
};

// Takes a sysop key (scan code high, character 0 low): 1 when it was one, 0 to hand it on.
int sysop_keys(uint16_t key)
{
    sysop_flag_key = FLAG_KEY_OTHER;
    uint8_t scan = (uint8_t)(key >> 8);
    for (const SysopKey &k : sysop_key_table) {
        if (k.scan != scan)
            continue;
        if (k.when != KEY_ALWAYS && ck_NO_FKEYS == 1)
            return 0;
        if (k.when == KEY_BOARD && (ck_GAP == 1 || ck_DOOR32 == 1 || ck_WILDCAT == 1))
            return 0;
        k.fn();
        return 1;
    }
    return 0;
}

// F9: the local screen off (blank, nothing mirrored) or on again with a fresh status line.
void screen_toggle()
{
    int16_t old = ck_display;
    ck_display = old != 0 ? 0 : 1;
    if (dropfile_is_pcboard())
        toggle_pcb_flag(old, kPcbDisplay);
    if (ck_display == 0) {
        ck_clear_screen();
        return;
    }
    ck_set_r_c(1, 1);
    if (ck_gen_msgs != nullptr && ck_gen_msgs[0] != nullptr)
        local_puts_dos(ck_gen_msgs[0]);
    clear_status();
    refresh_status();
}

// Back to the initial state.
void sysop_keys_reset()
{
    chat_active = 0;
    sysop_shell_runner = sysop_shell_spawn;
}
