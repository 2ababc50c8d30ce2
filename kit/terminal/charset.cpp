// The caller's character set. The kit speaks CP437; a caller whose terminal expects UTF-8 is
// served by the line device, which translates after the transmit queue and before the receive
// queue. What is decided here is only whether it does, once per call: forced by
// HALVORIA_CHARSET, or found out at the opening screen from what a telnet client agreed to and
// from a cursor-position probe sent beside the RIP query, so it costs no wait of its own.
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "kit/terminal/line.h"

int16_t ck_charset;                // CK_CHARSET_CP437 or CK_CHARSET_UTF8
int16_t charset_mode;              // CHARSET_AUTO, or forced

// The probe: the cursor position asked for, one UTF-8 character that is one cell wide on any
// terminal that takes UTF-8 (U+00E4, not of ambiguous width, neither byte a C1 control), the
// position asked again. A UTF-8 terminal moves one column; a CP437 one shows two glyphs. Then
// carriage return and blanks over whatever a terminal showed of the probe, the RIP query
// before it included, and back to the line's start, where the probe began.
static const char kProbe[] = "\x1b[6n\xc3\xa4\x1b[6n\r                \r";
constexpr int kCprCount = 2;       // answers the probe asks for
// With the character set forced there is nothing to find out, but one cursor question still
// tells when the terminal has answered all that was asked before it: a terminal answers in the
// order it was asked, so the wait for the RIP answer can end there. The blanks cover what a
// terminal that shows escapes made of both questions.
static const char kMarker[] = "\x1b[6n\r       \r";

static int16_t probing;            // the probe went out and no decision is made yet
static int cpr_got;                // answers come in
static int cpr_want;               // answers asked for: kCprCount, or 1 for the marker
static int cpr_row[kCprCount], cpr_col[kCprCount];
constexpr int kHeldLen = kCkCharsetHeld - 1; // held back at most: so they and one byte fit out
static char held[kHeldLen];        // bytes that may be the start of an answer
static int held_len;

// The device the caller's bytes pass through: the own driver's, or the stand-in's.
static UartDevice *caller_device()
{
    if (line_dev)
        return line_dev;
    if (fossil_mode)
        return fossil_device();
    if (digi_mode)
        return digi_device();
    return nullptr;
}

// A remote caller on a line that can translate.
static int remote_line()
{
    UartDevice *d = caller_device();
    return (ck_local & 1) == 0 && (port_active & 1) && d && d->set_utf8;
}

int charset_mode_of(const char *env)
{
    if (env && strcasecmp(env, "cp437") == 0)
        return CHARSET_FORCE_CP437;
    if (env && (strcasecmp(env, "utf8") == 0 || strcasecmp(env, "utf-8") == 0))
        return CHARSET_FORCE_UTF8;
    return CHARSET_AUTO; // unset, "auto", and anything unknown: finding out is the safe choice
}

// ck_charset and the line's translation, a forced setting and a local login winning.
static void charset_apply(int charset)
{
    if (charset_mode == CHARSET_FORCE_CP437)
        charset = CK_CHARSET_CP437;
    else if (charset_mode == CHARSET_FORCE_UTF8)
        charset = CK_CHARSET_UTF8;
    if (!remote_line())
        charset = CK_CHARSET_CP437;
    ck_charset = (int16_t)(charset == CK_CHARSET_UTF8 ? CK_CHARSET_UTF8 : CK_CHARSET_CP437);
    UartDevice *d = caller_device();
    if (d && d->set_utf8)
        d->set_utf8(d, ck_charset == CK_CHARSET_UTF8);
}

// The line is open: the setting read once; a forced UTF-8 translates from the first byte, auto
// lets a telnet client tell its character set from now on.
void charset_open()
{
    charset_mode = (int16_t)charset_mode_of(getenv("HALVORIA_CHARSET"));
    ck_charset = CK_CHARSET_CP437;
    if (!remote_line())
        return;
    UartDevice *d = caller_device();
    if (charset_mode == CHARSET_FORCE_UTF8)
        charset_apply(CK_CHARSET_UTF8);
    else if (charset_mode == CHARSET_AUTO && d->charset_ask)
        d->charset_ask(d, 0);
}

void ck_set_charset(int charset)
{
    charset_apply(charset);
}

int ck_charset_probe()
{
    if (!remote_line())
        return 0;
    probing = 1;
    cpr_got = 0;
    held_len = 0;
    if (charset_mode != CHARSET_AUTO) {
        cpr_want = 1;
        ck_transmit_data(kMarker);
        return 0;
    }
    cpr_want = kCprCount;
    UartDevice *d = caller_device();
    if (d->charset_ask)
        d->charset_ask(d, 1);
    ck_transmit_data(kProbe);
    return 1;
}

int ck_charset_answered()
{
    return probing && cpr_got >= cpr_want;
}

// A whole answer in held: ESC [ row ; col R. 1 when it parses.
static int cpr_parse()
{
    int row = 0, col = 0, semis = 0, digits = 0;
    for (int i = 2; i < held_len - 1; i++) {
        char c = held[i];
        if (c == ';') {
            if (++semis > 1 || digits == 0)
                return 0;
            digits = 0;
        } else {
            int *v = semis ? &col : &row;
            if (*v > 999)
                return 0;
            *v = *v * 10 + (c - '0');
            digits++;
        }
    }
    if (semis != 1 || digits == 0)
        return 0;
    if (cpr_got < cpr_want) {
        cpr_row[cpr_got] = row;
        cpr_col[cpr_got] = col;
        cpr_got++;
    }
    return 1;
}

// Hands on what was held back; the bytes handed on.
static int release(char *out)
{
    int n = held_len;
    memcpy(out, held, (size_t)n);
    held_len = 0;
    return n;
}

int ck_charset_take(int byte, char *out)
{
    char c = (char)byte;
    if (!probing) {
        out[0] = c;
        return 1;
    }
    int fits = held_len < kHeldLen;
    if ((held_len == 0 && c == '\x1b') || (held_len == 1 && c == '[') ||
        (held_len >= 2 && fits && ((c >= '0' && c <= '9') || c == ';'))) {
        held[held_len++] = c;
        return 0;
    }
    if (held_len >= 2 && fits && c == 'R') {
        held[held_len++] = c;
        if (cpr_parse()) {
            held_len = 0;
            return 0;
        }
        return release(out);
    }
    // Not an answer after all: what was held comes out as it came, then this byte (held
    // afresh when it may begin an answer).
    int n = release(out);
    if (c == '\x1b') {
        held[held_len++] = c;
        return n;
    }
    out[n++] = c;
    return n;
}

int ck_charset_decide(int rip)
{
    if (!probing)
        return ck_charset;
    probing = 0;
    held_len = 0; // an answer cut off by the end of the wait is dropped with the rest of it
    int charset = CK_CHARSET_CP437;
    UartDevice *d = caller_device();
    char ttype[kCharsetTtypeLen];
    int hint = d && d->charset_hint ? d->charset_hint(d, ttype, sizeof ttype) : kCharsetAgreedNone;
    int moved = -1; // columns the probe's character took, -1 when the answers did not come
    if (cpr_want == kCprCount && cpr_got == kCprCount)
        moved = cpr_row[1] != cpr_row[0] ? kCprCount : cpr_col[1] - cpr_col[0];
    // A RIP terminal stays CP437; otherwise what the client agreed, then the probe, then the
    // terminal type; nothing clear is CP437.
    if (rip)
        charset = CK_CHARSET_CP437;
    else if (hint == kCharsetAgreedUtf8 || hint == kCharsetAgreedCp437)
        charset = hint == kCharsetAgreedUtf8 ? CK_CHARSET_UTF8 : CK_CHARSET_CP437;
    else if (moved >= 1)
        charset = moved == 1 ? CK_CHARSET_UTF8 : CK_CHARSET_CP437;
    else if (hint == kCharsetTypeUtf8)
        charset = CK_CHARSET_UTF8;
    charset_apply(charset);
    return ck_charset;
}

const char *ck_charset_name()
{
    return ck_charset == CK_CHARSET_UTF8 ? "UTF-8" : "CP437";
}

void charset_reset()
{
    ck_charset = CK_CHARSET_CP437;
    charset_mode = CHARSET_AUTO;
    probing = 0;
    cpr_got = 0;
    cpr_want = 0;
    held_len = 0;
}
