// RIP graphics: the test that finds out whether the caller's terminal speaks RIPscrip, the
// choice of a menu's or a door's display file (text for everyone, a RIP screen for RIP callers),
// and RIP screens and RIP control files sent raw to the caller.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kit/kit.h"
#include "menu/velmoran.h"
#include "platform/sysoplog.h"
#include "platform/clock.h"
#include "platform/screen.h"

constexpr int kRipAnswerLen = 25;    // characters of the terminal's answer kept
constexpr int kRipChunk = 5;         // bytes sent to the caller at a time
constexpr int kDispPathLen = 96;     // dspdir (50) + base (19) + level (5) + extension

// How long the terminal has to answer the query. The DOS program counted 900,000 polls of its
// receive count, which on the PCs it ran on took a few seconds; a RIP terminal answers within
// one round trip of the line (well under a second even over a slow modem or a distant telnet
// link), and a caller whose terminal stays silent should not wait long. Three seconds, for a
// terminal that answers nothing: one that answers the cursor question sent after the query has
// answered the query first, so the wait ends with that answer.
constexpr int64_t kRipWaitTicks = (int64_t)(3 * kTicksPerSecond);

static const char kRipQuery[] = "\x1b[!";
static const char kRipName[] = "RIPSCRIP";

// The kinds of display file, in the order the names are looked for.
enum { KIND_BBS = 0, KIND_CLR = 1, KIND_RIP = 2, KIND_COUNT = 3 };
static const char *const kLevelExt[KIND_COUNT] = {".BBS", ".CLR", ".RIP"};
static const char *const kPlainExt[KIND_COUNT] = {".bbs", ".clr", ".rip"};

// dir + base + middle + ext into out.
static void disp_name(char *out, const char *base, const char *middle, const char *ext)
{
    snprintf(out, kDispPathLen, "%s%s%s%s", dspdir, base, middle, ext);
}

// The system's message for a failed open, for the sysop; the log names the file too.
static void open_error(const char *path)
{
    int e = errno;
    char msg[128];
    snprintf(msg, sizeof msg, "Error: %s\n", strerror(e));
    local_msg(msg);
    sysoplog(kLogWarning, "cannot open the display file %s: %s; not shown", path, strerror(e));
}

// A read error while sending: the display cannot go on, and neither can the run.
[[noreturn]] static void read_failed()
{
    local_msg_logged(kLogError, "Read Failed.\n");
    exit(1);
}

// Reads up to kRipChunk bytes as text: NUL-terminated, so a NUL inside ends the chunk.
// Returns the bytes read (0 at the end); a read error ends the run.
static long read_chunk(DosFile *f, char *buf)
{
    long n = dos_read(f, buf, kRipChunk);
    if (n < 0)
        read_failed();
    buf[n] = 0;
    return n;
}

// Sends the rest of f to the caller only, in chunks.
static void send_raw(DosFile *f)
{
    char buf[kRipChunk + 1];
    while (read_chunk(f, buf) > 0)
        ck_transmit_data(buf);
}

// Asks the caller's terminal whether it speaks RIPscrip, then asks the caller whether to use
// it. 1 when both said yes.
int check_for_RIP()
{
    ck_s_puts("Testing For RIP Graphics, One Moment Please");
    ck_newline();
    ck_transmit_data(kRipQuery);
    // The test of the caller's character set waits with this one: its answers are taken out
    // of what arrives before the rest counts as the RIP answer.
    ck_charset_probe();

    char answer[kRipAnswerLen + 1];
    int len = 0;
    int matched = 0;
    answer[0] = 0;
    int64_t deadline = tick_now() + kRipWaitTicks;
    while (len < kRipAnswerLen && tick_now() < deadline && !ck_charset_answered()) {
        if (ck_DUMP_USER == 1)
            exit(1);
        while (ck_r_count() > 0) {
            char got[kCkCharsetHeld];
            int n = ck_charset_take(ck_sio_getbyte(), got);
            for (int i = 0; i < n; i++) {
                char c = got[i];
                if (len >= kRipAnswerLen || c == 0)
                    continue; // a full answer takes no more; what follows it in this poll is dropped
                answer[len++] = (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
                answer[len] = 0;
                if (strcmp(answer, kRipName) == 0)
                    matched = 1;
            }
        }
        if (len < kRipAnswerLen && !ck_charset_answered())
            kit_idle_until(deadline);
    }
    // A RIP terminal is a CP437 terminal, whatever its caller answers next.
    ck_charset_decide(matched);
    if (!matched)
        return 0;

    RIP = 1;
    show_file("askrip", 0);
    ck_newline();
    ck_color(10);
    ck_s_puts("RIP terminal detected.  Use RIP graphics? <Y/n> ");
    ck_cmdline[0] = 0;
    ck_get_cmdline();
    ck_newline();
    if (strcmp(ck_cmdline, "N") == 0) {
        clear_screen();
        RIP = 0;
        return 0;
    }
    RIC_on_screen = 1;
    return 1;
}

// Shows a text file: with a RIP companion the caller gets the RIP screen and the sysop the
// text, otherwise both get the text.
static void show_text(const char *text, const char *rip, int companion)
{
    if (companion)
        display_RIP(text, rip);
    else
        ck_display_file(text);
}

// Shows the display file for base name file_begining (a menu's screens when check_security
// is 1). 0 nothing shown, 1 a text file shown, 2 only a RIP screen shown.
int show_file(const char *file_begining, int check_security)
{
    if (!file_begining || file_begining[0] == 0) {
        if (check_security == 1 && RIP == 1)
            display_RIC("allmenus", 1);
        return 0;
    }
    // The plain names, then (for a menu) those of the caller's security level, which win.
    char name[2 * KIND_COUNT][kDispPathLen];
    const char *names[2 * KIND_COUNT];
    int have[2 * KIND_COUNT];
    int count = check_security == 1 ? 2 * KIND_COUNT : KIND_COUNT;
    for (int k = 0; k < KIND_COUNT; k++) {
        disp_name(name[k], file_begining, check_security == 1 ? "all" : "", kPlainExt[k]);
        disp_name(name[KIND_COUNT + k], file_begining, ck_security_level, kLevelExt[k]);
    }
    for (int k = 0; k < count; k++)
        names[k] = name[k];
    dos_exists_each(names, count, have);
    if (check_security == 1) {
        for (int k = 0; k < KIND_COUNT; k++) {
            if (have[KIND_COUNT + k]) {
                menu_copy(name[k], kDispPathLen, name[KIND_COUNT + k]);
                have[k] = 1;
            }
        }
    }
    if (!have[KIND_RIP] && check_security == 1 && RIP == 1)
        display_RIC("allmenus", 1);

    int companion = have[KIND_RIP] && RIP == 1;
    if (ck_graphics == 1 && have[KIND_CLR]) {
        show_text(name[KIND_CLR], name[KIND_RIP], companion);
        return 1;
    }
    if (have[KIND_BBS]) {
        show_text(name[KIND_BBS], name[KIND_RIP], companion);
        return 1;
    }
    if (companion) {
        display_RIP("", name[KIND_RIP]);
        return 2;
    }
    return 0;
}

// Sends the RIP file to the caller. With a text file, the sysop sees that text meanwhile.
void display_RIP(const char *clrfile, const char *ripfile)
{
    if (RIP != 1)
        return;
    int with_text = clrfile && clrfile[0] != 0;
    DosFile *text = nullptr;
    if (with_text) {
        text = dos_open(clrfile, DOS_READ, 0, DOS_DENY_NONE);
        if (!text) {
            open_error(clrfile);
            return;
        }
    }
    DosFile *rip = dos_open(ripfile, DOS_READ, 0, DOS_DENY_NONE);
    if (!rip) {
        open_error(ripfile);
        if (text)
            dos_close(text);
        return;
    }
    RIC_on_screen = 0;
    RIP_on_screen = 1;
    if (!with_text) {
        local_msg("\nRIP Screen displayed to Remote Terminal.\n");
        send_raw(rip);
        dos_close(rip);
        return;
    }
    char tbuf[kRipChunk + 1];
    char rbuf[kRipChunk + 1];
    long tn = 1, rn = 1;
    while (tn > 0 || rn > 0) {
        if (tn > 0) {
            tn = read_chunk(text, tbuf);
            if (tn > 0 && ck_display == 1)
                dos_write_console(tbuf, strlen(tbuf));
        }
        if (rn > 0) {
            rn = read_chunk(rip, rbuf);
            if (rn > 0)
                ck_transmit_data(rbuf);
        }
    }
    dos_close(text);
    dos_close(rip);
}

// Sends a RIP control file (the mouse buttons of a menu, or of a door when menu is 0).
void display_RIC(const char *file_begining, int menu)
{
    if (RIP != 1)
        return;
    if (menu == 1 && RIC_on_screen == 1)
        return;
    char path[kDispPathLen];
    disp_name(path, file_begining ? file_begining : "", "", ".ric");
    if (!dos_exists(path)) {
        disp_name(path, menu == 1 ? "allmenus" : "alldoors", "", ".ric");
        if (!dos_exists(path))
            return;
    }
    DosFile *f = dos_open(path, DOS_READ, 0, DOS_DENY_NONE);
    if (!f) {
        open_error(path);
        return;
    }
    local_msg("\nShowing RIC file to Remote Terminal.\n");
    if (menu == 1) {
        RIP_on_screen = 0;
        RIC_on_screen = 1;
    }
    send_raw(f);
    dos_close(f);
}
