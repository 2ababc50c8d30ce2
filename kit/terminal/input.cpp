// Keys from the sysop's keyboard and from the caller, line input, prompts with a default answer,
// the "More" paging prompt, and stacked commands: a caller may answer several prompts ahead in
// one line, the answers separated by blanks or ";". Every poll also lets the host layer check
// the time left and redraw the status line, so the waiting loops are where a call can end.
#include <cstring>

#include "kit/kit.h"
#include "kit/terminal/line.h"
#include "platform/clock.h"
#include "platform/pump.h"
#include "platform/screen.h"

int16_t ck_key_source;        // 0 none, 1 local keyboard, 2 caller
int16_t ck_scan_code;         // last extended key's scan code, in the high byte
char ck_cmdline[kCmdlineLen]; // last answer, upper-cased; first byte marks tokenizing
char ck_par[kCmdlineLen];     // the current token of ck_cmdline
uint8_t ck_DOTS;              // echo mask for line input (0: echo as typed)
int16_t status_refresh;       // redraw the status line at the next poll
int16_t ctrlk_seen;           // the caller's last byte was Ctrl-K
int16_t ctrlk_check;          // Ctrl-K checking on
int16_t par_pending;          // tokenizing of ck_cmdline is under way
int16_t scan_prefix;          // the caller sent NUL: the next byte is a scan code

static int par_pos; // where the next token is looked for in ck_cmdline

constexpr int kCR = 13;
constexpr int kBS = 8;
constexpr int kScanNext = 14; // after the NUL prefix: the scan code follows still later
enum { kMsgEnter = 2, kMsgNone = 7, kMsgYes = 8, kMsgNo = 9, kMsgMoreChoices = 10, kMsgMore = 11 };

// Entry n of the general messages, through the pointer a door program may have replaced.
static const char *gen_msg(int n)
{
    if (!ck_gen_msgs || !ck_gen_msgs[n]) return "";
    return ck_gen_msgs[n];
}

// A wait loop found nothing: hand the processor back until the next tick that can change
// something, or a device event.
void kit_idle()
{
    pump_idle();
}

// The same for a loop with a deadline: back at tick `tick` at the latest.
void kit_idle_until(int64_t tick)
{
    pump_idle_until(tick);
}

// One poll of both key sources; 0 when neither has a key.
int ck_inkey()
{
    pump(0);
    ck_check_time_left();
    if (status_refresh) refresh_status();
    ck_key_source = 0;
    if (ck_keystat()) {
        ck_key_source = 1;
        return last_local_key;
    }
    return ck_sio_getbyte();
}

// One poll of the local keyboard only.
int ck_getkey()
{
    if (ck_keystat()) {
        ck_key_source = 1;
        return last_local_key;
    }
    return 0;
}

// One byte from the caller, or 0. A NUL starts an extended key: the byte after it is its
// scan code, which reads as a carriage return with the code kept in ck_scan_code.
uint8_t ck_sio_getbyte()
{
    if (ck_r_count() == 0) return 0;
    uint8_t b = rx_get();
    ck_key_source = 2;
    if (scan_prefix) {
        if (b == kScanNext) return 0;
        ck_scan_code = (int16_t)(b << 8);
        scan_prefix = 0;
        return kCR;
    }
    if (b == 0) {
        scan_prefix = 1;
        return 0;
    }
    return b;
}

// Takes one key; 1 when it was key.
int ck_check_keypress(int key)
{
    return ck_inkey() == key ? 1 : 0;
}

// Takes one key; 1 when it was a carriage return.
int ck_check_CR()
{
    return ck_check_keypress(kCR);
}

// Waits for a key and returns it; 1 as soon as the call is ending.
int ck_wait_keypress()
{
    for (;;) {
        if (ck_DUMP_USER == 1) return 1;
        int key = ck_inkey();
        if (key) return key;
        if (ck_key_source == 0) kit_idle();
    }
}

// The FOSSIL's Ctrl-C/Ctrl-K call (10h) with AL = al; returns its AX.
static uint16_t fossil_ctrlk(int al)
{
    Int14Regs r = {};
    r.ax = (uint16_t)(0x1000 | (al & 0xFF));
    r.dx = (uint16_t)ck_port;
    fossil_int14(&r);
    return r.ax;
}

// Looks between polls of the descriptors at most; a poll also comes whenever the coarse clock
// has moved on, so a key that arrives is seen within a few milliseconds at the latest. The
// count only matters on a clock that stands still (a test's frozen time).
constexpr int kLooksPerPoll = 1024;
constexpr int kLooksPerClock = 8; // looks between readings of the clock

static int looks_since_poll = kLooksPerPoll; // the first look always polls
static int64_t last_poll_ms;                  // coarse clock at the last poll

// Something a look would see at once: a FOSSIL or Digiboard driver (asked every time), a byte
// from the caller queued, a local key, a status redraw.
static int look_has_news()
{
    return fossil_mode || digi_mode || rq_count != 0 || keyboard_key_waiting() || status_refresh;
}

// Whether a look for Ctrl-K has anything to find: news as above, or the time to ask the
// descriptors again. With the kit's own driver nothing else moves between polls, so a look that
// is not due would find nothing. Between the chunks of a fast display a poll for every chunk
// would cost more than the output itself.
int ctrlk_look_due()
{
    if (look_has_news()) return 1;
    // Even the coarse clock costs more than a chunk's worth of work: it is read every few looks.
    if (++looks_since_poll % kLooksPerClock != 0 && looks_since_poll < kLooksPerPoll) return 0;
    int64_t now = clock_coarse_ms();
    if (looks_since_poll < kLooksPerPoll && now == last_poll_ms) return 0;
    looks_since_poll = 0;
    last_poll_ms = now;
    return 1;
}

int ctrlk_free_looks()
{
    static_assert(kLooksPerPoll % kLooksPerClock == 0, "a poll falls on a clock reading");
    if (look_has_news()) return 0;
    // The looks up to the next one that reads the clock.
    int next = looks_since_poll + 1;
    return next >= kLooksPerPoll ? 0 : (kLooksPerClock - next % kLooksPerClock) % kLooksPerClock;
}

void ctrlk_skip_looks(int n)
{
    looks_since_poll += n;
}

// The look itself: takes one key; nonzero when the caller asked to abort the output under way.
// A FOSSIL keeps the Ctrl-K out of the receive buffer, so it is asked, and its transmitter is
// stopped.
int ctrlk_look()
{
    if (ck_check_keypress(kCtrlK)) return 1;
    if (fossil_mode) {
        ctrlk_seen = (int16_t)fossil_ctrlk(0);
        if (ctrlk_seen) fossil_ctrlk(2);
    }
    return ctrlk_seen;
}

// Nonzero when the caller asked to abort the output under way. Never waits.
int ck_check_CTRL_K()
{
    if (!ctrlk_look_due()) return ctrlk_seen;
    return ctrlk_look();
}

// Ctrl-K from the caller aborts output from now on.
void ck_CtrlK_ON()
{
    ctrlk_check = 1;
    looks_since_poll = kLooksPerPoll; // the first look of an output polls
    if (fossil_mode) fossil_ctrlk(1);
}

// Ctrl-K aborts nothing, and a request seen is forgotten (a FOSSIL's transmitter runs again).
void ck_CtrlK_OFF()
{
    ctrlk_check = 0;
    ctrlk_seen = 0;
    if (fossil_mode) fossil_ctrlk(0);
}

// Reads a line of at most max characters into buf (max + 1 bytes), echoing on both screens.
// Returns at once with what was typed when the call ends.
void ck_input(char *buf, int max)
{
    if (!buf || max < 0) return;
    par_pending = 0;
    ck_purge_buffer(buf, max + 1);
    int len = 0;
    status_refresh = 0;
    while (ck_DUMP_USER != 1) {
        int c = ck_inkey() & 0xFF;
        if (ck_key_source == 1 && local_ext_key == 1) {
            ck_key_source = 0;
            c = kCR;
        }
        if (c == kCR) return;
        if (c == 0) {
            if (ck_key_source == 0) kit_idle();
            continue;
        }
        if (c == kBS) {
            if (len > 0) {
                ck_back_space(1);
                buf[--len] = 0;
            }
            continue;
        }
        if (c < 32) continue;
        if (len >= max) {
            ck_s_puts("\a");
            continue;
        }
        buf[len++] = (char)c;
        if (ck_DOTS) {
            ck_s_putc(ck_DOTS);
        } else {
            char echo[2] = {(char)c, 0};
            ck_s_puts(echo);
        }
    }
}

// Sets n bytes of buf to 0.
void ck_purge_buffer(char *buf, int n)
{
    if (buf && n > 0) memset(buf, 0, (size_t)n);
}

// Reads an answer into ck_cmdline, upper-cased.
void ck_get_cmdline()
{
    ck_input(ck_cmdline, kCmdlineLen - 1);
    for (char *p = ck_cmdline; *p; p++)
        if (*p >= 'a' && *p <= 'z') *p = (char)(*p - 'a' + 'A');
}

// Reads an answer, then erases it and n more characters (the prompt) from both screens.
void ck_get_cmdline_raw(int n)
{
    ck_get_cmdline();
    ck_back_space((int)strlen(ck_cmdline) + n);
}

// Reads an answer again for as long as an unclaimed local function or cursor key ended it.
void get_answer()
{
    do {
        ck_cmdline[0] = 0;
        ck_get_cmdline();
    } while (local_ext_key == 1 && ck_DUMP_USER != 1);
}

// The question in yellow, its default in light green, then back to the colour before.
void ck_prompt_def(const char *text, const char *deftext)
{
    int attr = get_local_attr();
    ck_color(14);
    ck_s_puts(text);
    ck_color(10);
    ck_s_puts(deftext);
    ck_color(attr);
}

// A prompt with a default, then the answer.
void ck_get_def(const char *text, const char *deftext)
{
    ck_prompt_def(text, deftext);
    get_answer();
}

// A prompt with a default and "(Enter=none)? ", then the answer.
void ck_get_defn(const char *text, const char *deftext)
{
    ck_prompt_def(text, deftext);
    ck_s_putstd(gen_msg(kMsgNone));
    get_answer();
}

// A prompt whose default is "(Enter=none)? ", then the answer.
void ck_get_defen(const char *text)
{
    ck_prompt_def(text, gen_msg(kMsgNone));
    get_answer();
}

// A yes/no prompt with the default named, then the answer.
void ck_get_defyn(const char *text, int yes)
{
    ck_prompt_def(text, gen_msg(yes ? kMsgYes : kMsgNo));
    get_answer();
}

// " Press (Enter) to continue: ", a wait for Enter (or the end of the call), then the prompt
// is blanked again from its end back to one column before its start.
void ck_force_enter()
{
    const char *prompt = gen_msg(kMsgEnter);
    ck_s_putstd(prompt);
    while (ck_DUMP_USER != 1) {
        if (ck_check_CR()) break;
        if (ck_key_source == 0) kit_idle();
    }
    const char *step = ansi_mode ? " \x1b[2D" : " \b\b";
    int n = (int)strlen(prompt) + 1;
    for (int i = 0; i < n; i++)
        ck_s_putstd(step);
}

// The paging prompt: 0 nonstop, 1 continue, 2 stop. A stacked answer leaves its rest in
// ck_cmdline for the application.
int ck_nomore()
{
    int len = (int)(strlen(gen_msg(kMsgMore)) + strlen(gen_msg(kMsgMoreChoices)));
    ck_get_def(gen_msg(kMsgMore), gen_msg(kMsgMoreChoices));
    ck_back_space((int)strlen(ck_cmdline) + len);
    if (ck_cmdline[0] == 'N' && ck_cmdline[1] == 'S') return 0;
    if (!ck_get_nextpar()) return 1;
    if (ck_par[0] == 'N' || ctrlk_seen) return 2;
    return 1;
}

// 1 for a character that separates stacked answers.
static int is_par_delim(char c)
{
    return c == ' ' || c == ';';
}

// The next stacked token of ck_cmdline into ck_par; 1 when one was taken. The first byte of
// ck_cmdline then marks whether more may follow, so a used-up line reads as empty.
int ck_get_nextpar()
{
    if (ck_cmdline[0] == 0) return 0;
    int pos = par_pending ? par_pos : 0;
    if (pos < 0 || pos >= kCmdlineLen) pos = kCmdlineLen - 1;
    ck_cmdline[kCmdlineLen - 1] = 0;
    while (ck_cmdline[pos] && is_par_delim(ck_cmdline[pos]))
        pos++;
    int result = 0;
    if (ck_cmdline[pos]) {
        int end = pos;
        while (ck_cmdline[end] && !is_par_delim(ck_cmdline[end]))
            end++;
        int len = end - pos;
        memcpy(ck_par, ck_cmdline + pos, (size_t)len);
        ck_par[len] = 0;
        if (ck_cmdline[end]) {
            ck_cmdline[end] = 0;
            end++;
        }
        par_pos = end;
        par_pending = 1;
        result = 1;
    } else {
        par_pending = 0;
        par_pos = 0;
        ck_par[0] = 0;
    }
    ck_cmdline[0] = (char)result;
    return result;
}

// Back to the state before any door was opened.
void input_reset()
{
    ck_key_source = 0;
    ck_scan_code = 0;
    memset(ck_cmdline, 0, sizeof ck_cmdline);
    memset(ck_par, 0, sizeof ck_par);
    ck_DOTS = 0;
    status_refresh = 0;
    ctrlk_seen = 0;
    ctrlk_check = 0;
    par_pending = 0;
    scan_prefix = 0;
    par_pos = 0;
    looks_since_poll = kLooksPerPoll;
}
