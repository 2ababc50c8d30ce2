// The descriptor side shared by the stream and tty devices: buffered reads and writes on one
// or two descriptors, hang-up detection, the telnet filter. Internal to platform/uart_*.cpp.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/cp437.h"
#include "platform/telnet.h"
#include "platform/uart.h"

constexpr size_t kLinkInLen = 4096;     // bytes read and not yet in the receive FIFO
// The ring also takes back a full receive FIFO when RTS drops with kLinkInLen already waiting,
// and the one byte more that decoding a UTF-8 caller's read may give.
constexpr size_t kLinkInRing = kLinkInLen + kUartFifoLen + 1;
constexpr size_t kLinkOutLen = 65536;   // THR writes waiting for the descriptor
constexpr size_t kLinkBurstRoom = 64;   // room that counts as "can take more" (a burst, doubled)
constexpr size_t kLinkDirectMin = 16384; // a run this long goes to an idle socket unbuffered
constexpr size_t kLinkReadChunk = 2048; // one read()

struct UartLink {
    int in_fd, out_fd;        // may be the same descriptor
    int owns_fds;             // close them at close
    int is_socket;            // sends can say MSG_DONTWAIT and MSG_NOSIGNAL
    int nodelay_was;          // TCP_NODELAY as the host left it, put back at close (-1: untouched)
    int telnet;               // the telnet filter is on
    TelnetState tel;
    uint8_t in[kLinkInRing];  // received data, ring
    size_t in_head, in_count;
    uint8_t out[kLinkOutLen]; // bytes for the descriptor
    size_t out_pos, out_len;  // out[out_pos..out_len) still to write
    int dtr_was;              // DTR as last written through MCR
    int modem_lines;          // the tty has real modem lines (TIOCMGET works)
    int utf8;                 // the caller's terminal takes UTF-8 (set_utf8)
    uint32_t in_cp;           // a typed UTF-8 character arriving: its bits so far
    uint32_t in_min;          // the least code point its length may carry (longer is overlong)
    int in_need;              // its continuation bytes still to come; 0 between characters
    void *tty;                // the tty device's own state, or null
};

UartLink *link_of(UartDevice *d);
// Sets up d as a device on the link's descriptors; the caller fills the UartLink afterwards.
UartDevice *link_device_new(int in_fd, int out_fd, int owns_fds);
void link_refresh_lines(UartDevice *d);   // CTS/DSR/DCD from the link's state
void link_hang_up(UartDevice *d);          // the link is gone for good
int link_flush(UartDevice *d);             // writes what it can without waiting; -1 when gone
void link_free(UartDevice *d);
void link_drain(UartDevice *d);             // closing: what is buffered goes out, a second at most
void link_rts(UartDevice *d, uint8_t mcr);  // MCR written: RTS low holds input on a modem-less link

// ---- platform/uart_utf8.cpp: the line's UTF-8 coding -----------------------------------------

// CP437's upper half as UTF-8 at o; returns the bytes written (2 or 3).
inline size_t utf8_out(uint8_t c, uint8_t *o)
{
    uint32_t u = cp437_utf8[c - 0x80];
    o[0] = (uint8_t)u;
    o[1] = (uint8_t)(u >> 8);
    o[2] = (uint8_t)(u >> 16);
    return u >> 24;
}

// One typed byte of UTF-8 in, 0 to 2 CP437 bytes out (a broken character becomes "?").
size_t utf8_in_byte(UartLink *l, uint8_t b, uint8_t *out);
// CP437 from *srcp (up to end) as UTF-8 at o while o stays at or below stop, which must leave
// kUtf8Slack bytes of the buffer after it; returns the new o.
constexpr size_t kUtf8Slack = 8 * kCp437Utf8Max + 8;
uint8_t *utf8_run(const uint8_t **srcp, const uint8_t *end, uint8_t *o, const uint8_t *stop);
// 1 when this processor takes utf8_run's vector path; utf8_vectors_on 0 keeps it to the word
// and byte loops, so that the two can be compared on the same input.
int utf8_vector_path();
extern int utf8_vectors_on;
