// The telnet filter of a caller's line on a TCP socket: commands and subnegotiations are taken
// out of what the caller sends and answered, CR LF and CR NUL arrive as one CR, and every 0xFF
// sent is doubled. Asked to, it learns the client's character set (CHARSET, RFC 2066) and
// terminal type (TTYPE, RFC 1091).
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/uart.h"

constexpr uint8_t kTelIAC = 255, kTelDONT = 254, kTelDO = 253, kTelWONT = 252, kTelWILL = 251,
                  kTelSB = 250, kTelSE = 240;
constexpr uint8_t kTelOptBinary = 0, kTelOptEcho = 1, kTelOptSGA = 3, kTelOptTtype = 24,
                  kTelOptCharset = 42;
constexpr int kTelnetReplyLen = 256;   // answers waiting to go out
constexpr int kTelnetSbLen = 64;       // bytes of one subnegotiation kept (the rest dropped)
constexpr int kTelnetTtypeLen = kCharsetTtypeLen;
constexpr int kTelnetTtypeAsks = 3;    // TTYPE SENDs at most: name, type, MTTS of a MUD client

struct TelnetState {
    int state;                 // where the parser stands (telnet.cpp)
    uint8_t verb;              // WILL/WONT/DO/DONT waiting for its option
    int after_cr;              // the last data byte was CR: a following LF or NUL is dropped
    uint8_t us[32];            // bit per option we have on
    uint8_t him[32];           // bit per option the caller has on
    uint8_t reply[kTelnetReplyLen];
    size_t reply_len;          // answers for the caller, taken by telnet_take_reply
    uint8_t sb[kTelnetSbLen];  // the subnegotiation being read: option first
    size_t sb_len;
    int charset_welcome;       // the client may offer CHARSET and TTYPE (we may learn them)
    int charset_requested;     // our CHARSET REQUEST has gone out
    int ttype_asked;           // we sent DO TTYPE and wait for WILL or WONT
    int ttype_sends;           // TTYPE SENDs made
    int charset;               // kCharsetAgreed*: what the client agreed to
    int ttype_utf8;            // a terminal type the client sent names UTF-8
    char ttype[kTelnetTtypeLen]; // the last terminal type the client sent
};

void telnet_init(TelnetState *t);
// Queues our opening offers (WILL ECHO, WILL SUPPRESS-GO-AHEAD) as a reply.
void telnet_greet(TelnetState *t);
// From now on the client may offer CHARSET and TTYPE; with ask, they are also asked for now
// (WILL CHARSET, DO TTYPE) and the answers queued as a reply.
void telnet_ask_charset(TelnetState *t, int ask);
// Filters n bytes from the caller into out (room for n); returns the data bytes kept. Answers
// to the caller's negotiation are queued as a reply.
size_t telnet_rx(TelnetState *t, const uint8_t *in, size_t n, uint8_t *out);
// Moves queued answers into out (room max); returns the bytes moved.
size_t telnet_take_reply(TelnetState *t, uint8_t *out, size_t max);
// One data byte as it goes out: 0xFF becomes IAC IAC. Returns 1 or 2.
size_t telnet_tx(uint8_t b, uint8_t out[2]);
int telnet_option_on(const TelnetState *t, int ours, uint8_t opt);
