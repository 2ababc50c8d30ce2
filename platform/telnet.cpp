// The telnet filter. Negotiation follows the simple rule that avoids loops: answer only when an
// option changes state. We do ECHO and SUPPRESS-GO-AHEAD (which puts clients in character
// mode) and BINARY when asked; we let the caller do SUPPRESS-GO-AHEAD and BINARY; everything
// else is refused.
#include "platform/telnet.h"

#include <cstring>

enum { kTsData, kTsIac, kTsOpt, kTsSb, kTsSbIac };

// Options we agree to do, and options we let the caller do.
static int we_do(uint8_t opt)
{
    return opt == kTelOptEcho || opt == kTelOptSGA || opt == kTelOptBinary;
}
static int they_may(uint8_t opt)
{
    return opt == kTelOptSGA || opt == kTelOptBinary;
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

// The caller's WILL/WONT/DO/DONT for opt.
static void negotiate(TelnetState *t, uint8_t verb, uint8_t opt)
{
    switch (verb) {
    case kTelDO:
        if (bit_get(t->us, opt))
            return;
        if (we_do(opt)) {
            bit_put(t->us, opt, 1);
            reply3(t, kTelWILL, opt);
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
        if (they_may(opt)) {
            bit_put(t->him, opt, 1);
            reply3(t, kTelDO, opt);
        } else {
            reply3(t, kTelDONT, opt);
        }
        return;
    default: // WONT
        if (!bit_get(t->him, opt))
            return;
        bit_put(t->him, opt, 0);
        reply3(t, kTelDONT, opt);
        return;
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
            }
            break; // NOP, GA, AYT and the rest are dropped
        case kTsOpt:
            negotiate(t, t->verb, b);
            t->state = kTsData;
            break;
        case kTsSb:
            if (b == kTelIAC)
                t->state = kTsSbIac;
            break;
        default: // kTsSbIac
            t->state = b == kTelSE ? kTsData : kTsSb;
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
