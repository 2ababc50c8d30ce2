// The telnet filter. Negotiation follows the simple rule that avoids loops: answer only when an
// option changes state. We do ECHO and SUPPRESS-GO-AHEAD (which puts clients in character
// mode) and BINARY when asked; we let the caller do SUPPRESS-GO-AHEAD and BINARY; everything
// else is refused. While the caller's character set is to be found out we also do CHARSET and
// let the caller do CHARSET and TTYPE: a client that agrees to UTF-8 or to CP437 says which
// its terminal takes, and its terminal type may say so too.
#include "platform/telnet.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

enum { kTsData, kTsIac, kTsOpt, kTsSb, kTsSbIac };

enum { kCsRequest = 1, kCsAccepted = 2, kCsRejected = 3, kCsTtableIs = 4, kCsTtableRejected = 5 };
enum { kTtypeIs = 0, kTtypeSend = 1 };

// Options we agree to do, and options we let the caller do.
static int we_do(const TelnetState *t, uint8_t opt)
{
    return opt == kTelOptEcho || opt == kTelOptSGA || opt == kTelOptBinary ||
           (opt == kTelOptCharset && t->charset_welcome);
}
static int they_may(const TelnetState *t, uint8_t opt)
{
    return opt == kTelOptSGA || opt == kTelOptBinary ||
           ((opt == kTelOptCharset || opt == kTelOptTtype) && t->charset_welcome);
}

static int bit_get(const uint8_t *set, uint8_t opt)
{
    return (set[opt >> 3] >> (opt & 7)) & 1;
}

static void bit_put(uint8_t *set, uint8_t opt, int on)
{
    if (on)
        set[opt >> 3] = (uint8_t)(set[opt >> 3] | (1u << (opt & 7)));
    else
        set[opt >> 3] = (uint8_t)(set[opt >> 3] & ~(1u << (opt & 7)));
}

// Queues IAC verb opt; a full reply buffer drops the answer rather than growing.
static void reply3(TelnetState *t, uint8_t verb, uint8_t opt)
{
    if (t->reply_len + 3 > sizeof t->reply)
        return;
    t->reply[t->reply_len++] = kTelIAC;
    t->reply[t->reply_len++] = verb;
    t->reply[t->reply_len++] = opt;
}

// Queues IAC SB opt, the bytes, IAC SE (an IAC among the bytes doubled); dropped when the
// reply buffer has no room for all of it.
static void reply_sb(TelnetState *t, uint8_t opt, const uint8_t *b, size_t n)
{
    size_t need = 5;
    for (size_t i = 0; i < n; i++)
        need += b[i] == kTelIAC ? 2 : 1;
    if (t->reply_len + need > sizeof t->reply)
        return;
    t->reply[t->reply_len++] = kTelIAC;
    t->reply[t->reply_len++] = kTelSB;
    t->reply[t->reply_len++] = opt;
    for (size_t i = 0; i < n; i++) {
        t->reply[t->reply_len++] = b[i];
        if (b[i] == kTelIAC)
            t->reply[t->reply_len++] = kTelIAC;
    }
    t->reply[t->reply_len++] = kTelIAC;
    t->reply[t->reply_len++] = kTelSE;
}

// Our CHARSET REQUEST: UTF-8 first, the PC's own set after it.
static void charset_request(TelnetState *t)
{
    static const char kList[] = "\x01;UTF-8;IBM437;CP437";
    t->charset_requested = 1;
    reply_sb(t, kTelOptCharset, reinterpret_cast<const uint8_t *>(kList), sizeof kList - 1);
}

// Asks for the next terminal type while the client may still have another.
static void ttype_send(TelnetState *t)
{
    static const uint8_t kSend[] = {kTtypeSend};
    if (t->ttype_sends >= kTelnetTtypeAsks)
        return;
    t->ttype_sends++;
    reply_sb(t, kTelOptTtype, kSend, sizeof kSend);
}

// The caller's WILL/WONT/DO/DONT for opt.
static void negotiate(TelnetState *t, uint8_t verb, uint8_t opt)
{
    switch (verb) {
    case kTelDO:
        if (bit_get(t->us, opt)) {
            // The answer to our WILL CHARSET: now we may ask.
            if (opt == kTelOptCharset && !t->charset_requested)
                charset_request(t);
            return;
        }
        if (we_do(t, opt)) {
            bit_put(t->us, opt, 1);
            reply3(t, kTelWILL, opt);
            if (opt == kTelOptCharset && !t->charset_requested)
                charset_request(t);
        } else {
            reply3(t, kTelWONT, opt);
        }
        return;
    case kTelDONT:
        if (!bit_get(t->us, opt))
            return;
        bit_put(t->us, opt, 0);
        reply3(t, kTelWONT, opt);
        return;
    case kTelWILL:
        if (bit_get(t->him, opt))
            return;
        if (they_may(t, opt)) {
            bit_put(t->him, opt, 1);
            // WILL TTYPE answering our DO needs no DO back; then the first SEND.
            if (!(opt == kTelOptTtype && t->ttype_asked))
                reply3(t, kTelDO, opt);
            if (opt == kTelOptTtype)
                ttype_send(t);
        } else {
            reply3(t, kTelDONT, opt);
        }
        if (opt == kTelOptTtype)
            t->ttype_asked = 0;
        return;
    default: // WONT
        if (opt == kTelOptTtype)
            t->ttype_asked = 0; // the answer to our DO: nothing to confirm
        if (!bit_get(t->him, opt))
            return;
        bit_put(t->him, opt, 0);
        reply3(t, kTelDONT, opt);
        return;
    }
}

// Case-insensitive comparison of n bytes at a with the text b (which has no more than n).
static int name_is(const uint8_t *a, size_t n, const char *b)
{
    size_t k = strlen(b);
    if (k != n)
        return 0;
    for (size_t i = 0; i < n; i++)
        if (toupper(a[i]) != toupper((unsigned char)b[i]))
            return 0;
    return 1;
}

// Which of our two a character set's name stands for: kCharsetAgreed*.
static int charset_of(const uint8_t *name, size_t n)
{
    if (name_is(name, n, "UTF-8") || name_is(name, n, "UTF8"))
        return kCharsetAgreedUtf8;
    if (name_is(name, n, "IBM437") || name_is(name, n, "CP437") || name_is(name, n, "437"))
        return kCharsetAgreedCp437;
    return kCharsetAgreedNone;
}

// The client's CHARSET REQUEST (after the command byte): its list, after an optional
// "[TTABLE]" and version, is a separator and names. UTF-8 is taken before CP437; a list with
// neither is rejected.
static void charset_answer(TelnetState *t, const uint8_t *b, size_t n)
{
    static const char kTtable[] = "[TTABLE]";
    size_t tl = sizeof kTtable - 1;
    if (n >= tl + 1 && memcmp(b, kTtable, tl) == 0) {
        b += tl + 1;
        n -= tl + 1;
    }
    int best = kCharsetAgreedNone;
    const uint8_t *best_name = nullptr;
    size_t best_len = 0;
    if (n >= 2) {
        uint8_t sep = b[0];
        size_t i = 1;
        while (i < n) {
            size_t j = i;
            while (j < n && b[j] != sep)
                j++;
            int cs = charset_of(b + i, j - i);
            if (cs != kCharsetAgreedNone && (best == kCharsetAgreedNone || cs == kCharsetAgreedUtf8)) {
                best = cs;
                best_name = b + i;
                best_len = j - i;
            }
            i = j + 1;
        }
    }
    uint8_t out[1 + kTelnetSbLen];
    if (best == kCharsetAgreedNone) {
        out[0] = kCsRejected;
        reply_sb(t, kTelOptCharset, out, 1);
        return;
    }
    out[0] = kCsAccepted;
    memcpy(out + 1, best_name, best_len);
    reply_sb(t, kTelOptCharset, out, 1 + best_len);
    t->charset = best;
}

// 1 when a terminal type names UTF-8: in its name, or as the UTF-8 bit (4) of the "MTTS n"
// that MUD clients send as their last type.
static int ttype_says_utf8(const char *s)
{
    for (const char *p = s; *p; p++)
        if (strncasecmp(p, "UTF-8", 5) == 0 || strncasecmp(p, "UTF8", 4) == 0)
            return 1;
    if (strncasecmp(s, "MTTS ", 5) == 0)
        return (atoi(s + 5) & 4) != 0;
    return 0;
}

// A whole subnegotiation from the caller: option in sb[0], the rest after it.
static void subnegotiation(TelnetState *t)
{
    if (t->sb_len < 2)
        return;
    const uint8_t *b = t->sb + 2;
    size_t n = t->sb_len - 2;
    if (t->sb[0] == kTelOptCharset && t->charset_welcome) {
        switch (t->sb[1]) {
        case kCsRequest:
            charset_answer(t, b, n);
            break;
        case kCsAccepted:
            t->charset = charset_of(b, n);
            break;
        case kCsRejected:
            break;
        case kCsTtableIs: {
            static const uint8_t kNo[] = {kCsTtableRejected};
            reply_sb(t, kTelOptCharset, kNo, sizeof kNo);
            break;
        }
        default:
            break;
        }
        return;
    }
    if (t->sb[0] == kTelOptTtype && t->sb[1] == kTtypeIs && bit_get(t->him, kTelOptTtype)) {
        char name[kTelnetTtypeLen];
        size_t k = 0;
        for (size_t i = 0; i < n && k + 1 < sizeof name; i++)
            if (b[i] >= 0x20 && b[i] < 0x7F)
                name[k++] = (char)b[i];
        name[k] = 0;
        int repeat = strcmp(name, t->ttype) == 0;
        memcpy(t->ttype, name, k + 1);
        if (ttype_says_utf8(name))
            t->ttype_utf8 = 1;
        // The same type twice is the end of the client's list.
        if (!repeat)
            ttype_send(t);
    }
}

// A fresh connection: nothing agreed yet.
void telnet_init(TelnetState *t)
{
    memset(t, 0, sizeof *t);
    t->state = kTsData;
}

// Our offers; the options count as on from now (a DONT turns them off again).
void telnet_greet(TelnetState *t)
{
    bit_put(t->us, kTelOptEcho, 1);
    reply3(t, kTelWILL, kTelOptEcho);
    bit_put(t->us, kTelOptSGA, 1);
    reply3(t, kTelWILL, kTelOptSGA);
}

// Lets the client tell its character set and terminal type, and asks for them.
void telnet_ask_charset(TelnetState *t, int ask)
{
    t->charset_welcome = 1;
    if (!ask)
        return;
    if (!bit_get(t->us, kTelOptCharset)) {
        bit_put(t->us, kTelOptCharset, 1);
        reply3(t, kTelWILL, kTelOptCharset);
    }
    if (!bit_get(t->him, kTelOptTtype) && !t->ttype_asked) {
        t->ttype_asked = 1;
        reply3(t, kTelDO, kTelOptTtype);
    }
}

// The caller's bytes: data kept, commands answered or dropped.
size_t telnet_rx(TelnetState *t, const uint8_t *in, size_t n, uint8_t *out)
{
    size_t kept = 0;
    for (size_t i = 0; i < n; i++) {
        uint8_t b = in[i];
        switch (t->state) {
        case kTsData:
            if (b == kTelIAC) {
                t->state = kTsIac;
                break;
            }
            if (t->after_cr && (b == '\n' || b == 0)) {
                t->after_cr = 0;
                break;
            }
            t->after_cr = b == '\r';
            out[kept++] = b;
            break;
        case kTsIac:
            t->state = kTsData;
            if (b == kTelIAC) {
                t->after_cr = 0;
                out[kept++] = kTelIAC;
            } else if (b >= kTelWILL) {
                t->verb = b;
                t->state = kTsOpt;
            } else if (b == kTelSB) {
                t->state = kTsSb;
                t->sb_len = 0;
            }
            break; // NOP, GA, AYT and the rest are dropped
        case kTsOpt:
            negotiate(t, t->verb, b);
            t->state = kTsData;
            break;
        case kTsSb:
            if (b == kTelIAC)
                t->state = kTsSbIac;
            else if (t->sb_len < sizeof t->sb)
                t->sb[t->sb_len++] = b;
            break;
        default: // kTsSbIac
            if (b == kTelSE) {
                t->state = kTsData;
                subnegotiation(t);
            } else {
                t->state = kTsSb;
                if (b == kTelIAC && t->sb_len < sizeof t->sb)
                    t->sb[t->sb_len++] = b;
            }
            break;
        }
    }
    return kept;
}

// Takes the queued answers.
size_t telnet_take_reply(TelnetState *t, uint8_t *out, size_t max)
{
    size_t n = t->reply_len < max ? t->reply_len : max;
    memcpy(out, t->reply, n);
    memmove(t->reply, t->reply + n, t->reply_len - n);
    t->reply_len -= n;
    return n;
}

// One data byte for the wire.
size_t telnet_tx(uint8_t b, uint8_t out[2])
{
    out[0] = b;
    if (b != kTelIAC)
        return 1;
    out[1] = kTelIAC;
    return 2;
}

// 1 when opt is on for us (ours = 1) or for the caller.
int telnet_option_on(const TelnetState *t, int ours, uint8_t opt)
{
    return bit_get(ours ? t->us : t->him, opt);
}
