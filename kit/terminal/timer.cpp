// The tick handler (carrier watch, status refresh, keyboard inactivity, the beep's length), the
// beep itself, and Ctrl-Break. The pump runs timer_handler once for every tick that passed;
// Ctrl-Break is SIGINT, whose handler does nothing but mark the caller to be dropped.
#include <csignal>
#include <cstring>

#include "kit/kit.h"
#include "platform/pump.h"
#include "platform/screen.h"

int16_t timer_suspended;   // 1: the handler does nothing (also its re-entry guard)
uint8_t idle_seconds;      // kit seconds without input
uint8_t idle_minutes;      // kit minutes without input
uint8_t warn_minutes = 2;  // idle minutes before the warning beeps
uint8_t limit_minutes = 5; // idle minutes before the call ends
int16_t speaker_on;        // 1 while a beep sounds

constexpr int kTicksPerKitSecond = 19;
constexpr int kKitSecondsPerMinute = 59;
constexpr int kCarrierFirstRead = 10;
constexpr int kCarrierReadEvery = 9;
constexpr int kNoCarrierReads = 9; // more reads than this without carrier: it is gone
constexpr int kSpeakerTicks = 4;
constexpr char kBell = 7;

static int16_t tick_count;                            // ticks since the last kit second
static int16_t carrier_countdown = kCarrierFirstRead; // ticks to the next carrier read
static int16_t nocarrier_count;                       // reads without carrier, for the whole call
static uint8_t minute_ticks;                          // kit seconds towards the status refresh
static int16_t speaker_ticks = kSpeakerTicks;         // ticks the current beep has left
static int16_t speaker_gate;                          // the local bell has sounded for this beep

static struct sigaction old_sigint; // what SIGINT did before the door opened
static int16_t sigint_hooked;

// The caller is to be dropped: one store, safe from a signal handler.
static void break_handler(int)
{
    *static_cast<volatile int16_t *>(&ck_DUMP_USER) = 1;
}

// One kit second has passed: status refresh once a kit minute, and the inactivity rule.
static void kit_second()
{
    if (++minute_ticks >= kKitSecondsPerMinute) {
        minute_ticks = 0;
        status_refresh = 1;
    }
    if (++idle_seconds < kKitSecondsPerMinute) return;
    idle_seconds = 0;
    idle_minutes++;
    if (idle_minutes < warn_minutes) return;
    if (idle_minutes != limit_minutes) {
        beep();
        return;
    }
    kbd_timed_out = 1;
    ck_option = 2;
    beep();
    ck_DUMP_USER = 1;
}

// Reads the carrier every 9 ticks; the tenth read without it ends the call. 1 when it did.
static int carrier_watch()
{
    if (ck_local & 1) return 0;
    if (--carrier_countdown > 0) return 0;
    carrier_countdown = kCarrierReadEvery;
    if (ck_check_cd()) return 0;
    if (++nocarrier_count <= kNoCarrierReads) return 0;
    carrier_lost = 1;
    ck_option = 1;
    ck_DUMP_USER = 1;
    return 1;
}

// Run once a tick.
void timer_handler()
{
    if (timer_suspended == 1) return;
    timer_suspended = 1;
    if (carrier_lost != 1) {
        tick_count++;
        if (!carrier_watch() && tick_count > kTicksPerKitSecond - 1) {
            tick_count = 0;
            kit_second();
        }
    }
    if (speaker_on == 1 && --speaker_ticks <= 0) {
        speaker_ticks = kSpeakerTicks;
        speaker_on = 0;
        speaker_off();
    }
    timer_suspended = 0;
}

// Ticks from now through which timer_handler changes nothing that shows: no carrier read that
// could find the carrier gone, no kit second that ends a status minute or an idle minute, no
// beep to stop. -1: none at all while nothing else happens. The pump sleeps through them and
// runs them all when it wakes, so every count stays what it would have been.
int64_t timer_quiet_ticks()
{
    if (timer_suspended == 1)
        return -1;
    if (speaker_on == 1)
        return speaker_ticks > 1 ? speaker_ticks - 1 : 0;
    if (carrier_lost == 1)
        return -1; // only the speaker step runs
    int64_t quiet = -1;
    if ((ck_local & 1) == 0 && !line_carrier_evented())
        quiet = carrier_countdown > 1 ? carrier_countdown - 1 : 0;
    // The first kit second comes when tick_count passes 18, the others every 19 ticks; the one
    // that completes a status minute or an idle minute is the first that shows.
    int64_t to_second = kTicksPerKitSecond - tick_count;
    int to_status = kKitSecondsPerMinute - minute_ticks;
    int to_idle = kKitSecondsPerMinute - idle_seconds;
    int seconds = to_status < to_idle ? to_status : to_idle;
    if (to_second < 1)
        to_second = 1;
    if (seconds < 1)
        seconds = 1;
    int64_t shows = to_second + (int64_t)(seconds - 1) * kTicksPerKitSecond; // tick of that second
    if (quiet < 0 || shows - 1 < quiet)
        quiet = shows - 1;
    return quiet;
}

// A short tone for the sysop (unless silent or not watching) and a bell for the caller.
void beep()
{
    if (ck_display == 1 && ck_silent != 1) {
        speaker_on = 1;
        if (!speaker_gate) {
            speaker_gate = 1;
            screen_render_bell();
        }
    }
    if ((ck_local & 1) == 0 && tx_running != 1 && wait_thre())
        send_direct(kBell); // a line that cannot take it now does not get it
}

// The tone stops; the next beep may sound the terminal's bell again.
void speaker_off()
{
    speaker_gate = 0;
}

// The pump's tick handler and Ctrl-Break. SIGINT comes without SA_RESTART so that a wait in the
// pump ends at once and the loop sees ck_DUMP_USER.
void timer_install()
{
    pump_set_tick_handler(timer_handler);
    pump_set_tick_quiet(timer_quiet_ticks);
    if (sigint_hooked) return;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = break_handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    if (sigaction(SIGINT, &sa, &old_sigint) == 0) sigint_hooked = 1;
}

// The tick handler and the Ctrl-Break handler are taken away again.
void timer_remove()
{
    pump_set_tick_handler(nullptr);
    pump_set_tick_quiet(nullptr);
    if (!sigint_hooked) return;
    sigaction(SIGINT, &old_sigint, nullptr);
    sigint_hooked = 0;
}

// Back to the state before any door was opened.
void timer_reset()
{
    timer_remove();
    timer_suspended = 0;
    idle_seconds = 0;
    idle_minutes = 0;
    warn_minutes = 2;
    limit_minutes = 5;
    speaker_on = 0;
    tick_count = 0;
    carrier_countdown = kCarrierFirstRead;
    nocarrier_count = 0;
    minute_ticks = 0;
    speaker_ticks = kSpeakerTicks;
    speaker_gate = 0;
}
