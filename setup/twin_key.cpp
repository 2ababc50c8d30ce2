// Keys for the window kit: BIOS key words from the platform keyboard. Every wait paints the
// screen first and then sleeps in the pump, so an idle setup costs no CPU.
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "platform/pump.h"
#include "setup/setup.h"

static int pending_scan = -1;            // con_getch: scan code still to hand out
static volatile sig_atomic_t hung_up = 0; // the sysop's terminal went away (SIGHUP/SIGTERM)
static int signals_set = 0;              // handlers installed

constexpr int kKeyScriptLen = 512;       // key words a script may hold
static uint16_t key_script[kKeyScriptLen]; // keys handed out before the keyboard's own
static int key_script_len = 0;
static int key_script_pos = 0;
void (*twin_before_key)() = nullptr;       // called at every key wait (tests look at the screen)

// Only notes the signal; the key wait takes it.
static void on_hangup(int)
{
    hung_up = 1;
}

// Installs the hang-up handlers once.
static void key_signals()
{
    if (signals_set)
        return;
    signals_set = 1;
    struct sigaction sa {};
    sa.sa_handler = on_hangup;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGHUP, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

// Restores the terminal and ends the program.
void twin_exit(int code, const char *msg)
{
    con_setcursortype(TWIN_NORMALCURSOR);
    screen_render_close();
    keyboard_close();
    if (msg && *msg)
        fputs(msg, stderr);
    exit(code);
}

// Keys to be read before any from the keyboard (in-process tests drive forms this way; the
// keyboard's own queue holds only a BIOS buffer's worth).
void twin_key_script(const uint16_t *keys, int n)
{
    key_script_len = 0;
    key_script_pos = 0;
    for (int i = 0; i < n && i < kKeyScriptLen; i++)
        key_script[key_script_len++] = keys[i];
}

// Key words of the script not read yet.
int twin_key_script_left()
{
    return key_script_len - key_script_pos;
}

// Waits for a key and returns its key word.
int readkey()
{
    if (twin_before_key)
        twin_before_key();
    if (key_script_pos < key_script_len)
        return key_script[key_script_pos++];
    key_signals();
    while (!keyboard_key_waiting()) {
        if (hung_up)
            twin_exit(1, nullptr);
        if (keyboard_fd() < 0)
            twin_exit(1, "setup: no keyboard to read from\n");
        screen_render_flush();
        pump(-1);
    }
    return keyboard_read_key();
}

// A character without echo; an extended key comes as 0 and then its scan code.
int con_getch()
{
    if (pending_scan >= 0) {
        int s = pending_scan;
        pending_scan = -1;
        return s;
    }
    int k = readkey();
    int ch = k & 0xFF;
    if (ch == 0) {
        pending_scan = (k >> 8) & 0xFF;
        return 0;
    }
    return ch;
}

// Forgets a half-read extended key.
void twin_key_reset()
{
    pending_scan = -1;
    hung_up = 0;
    key_script_len = key_script_pos = 0;
    twin_before_key = nullptr;
}
