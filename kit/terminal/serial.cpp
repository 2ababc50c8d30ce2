// The caller's line as the rest of the kit sees it. With no port in use (a local login, or a
// COM number that names no port) every sender drops its bytes, the receive side reports
// nothing, and the line controls have nothing to act on.
#include <cstring>

#include "kit/kit.h"

int16_t ck_FOSSIL;         // 1: the caller is reached through a FOSSIL
int16_t ck_Digiboard;      // 1: the caller is reached through a Digiboard port
int16_t port_active;       // bit 0: a serial port is in use
int16_t fossil_mode;       // FOSSIL back end
int16_t digi_mode;         // Digiboard back end
int16_t tx_held;           // CTS low at the last read, or waiting for the transmitter gave up
int16_t kbd_timed_out;     // the keyboard timeout ended the call: no writer waits any more
int16_t tx_running;        // transmitter-empty interrupts are feeding the port
int16_t carrier_check = 1; // carrier loss is acted on in the transmit paths
void (*remote_tap)(const char *bytes, size_t n) = nullptr;

static int16_t dtr_state; // last DTR state set, for the port status screen

// 1 when bytes for the caller have somewhere to go.
static int line_open()
{
    return (ck_local & 1) == 0 && (port_active & 1) != 0;
}

// The end of every string sent: a Ctrl-K request survives only while checking is on.
static void ctrlk_settle()
{
    if (ctrlk_check == 0) ctrlk_seen = 0;
}

// Bytes waiting from the caller.
int ck_r_count()
{
    return 0;
}

// Bytes waiting to go to the caller.
int ck_tqueue_len()
{
    return 0;
}

// Forgets what the caller sent and nobody read yet.
void ck_flush_RQUEUE() {}

// Forgets what was queued for the caller and not sent yet.
void ck_flush_TQUEUE() {}

// Nonzero while the caller's carrier is present. With no line there is nothing to lose, so it
// reads as present and the carrier watch never ends a call on a port that does not exist.
int ck_check_cd()
{
    return 1;
}

// Drops DTR (and RTS and OUT2), which hangs up a modem.
void ck_lower_dtr()
{
    if (!line_open()) return;
    dtr_state = 0;
}

// Brings the line back up as at opening.
void ck_raise_dtr()
{
    if (!line_open()) return;
    uart_init();
    dtr_state = 1;
}

// A modem command: straight to the line, waiting for each byte; carrier loss is not acted on
// from here on (the command usually hangs up).
void ck_transmit_modem(const char *s)
{
    if (!s) return;
    ck_flush_TQUEUE();
    carrier_check = 0;
    for (; *s; s++) {
        send_direct((unsigned char)*s);
        wait_thre();
    }
}

// Suspends the timer's work and the carrier checks (also ck_debug_on).
void ck_carrier_off()
{
    timer_suspended = 1;
    carrier_check = 0;
}

// Resumes them (also ck_debug_off).
void ck_carrier_on()
{
    timer_suspended = 0;
    carrier_check = 1;
}

// Same as ck_carrier_off.
void ck_debug_on()
{
    ck_carrier_off();
}

// Same as ck_carrier_on.
void ck_debug_off()
{
    ck_carrier_on();
}

// One byte straight to the line, bypassing the queue.
void send_direct(int c)
{
    char b = (char)(c & 0xFF);
    if (remote_tap) remote_tap(&b, 1);
}

// Waits until the transmitter can take a byte; never once the keyboard timeout has struck.
void wait_thre() {}

// A string for the caller; waits while the line is full.
void remote_puts(const char *s)
{
    if (s && remote_tap) remote_tap(s, strlen(s));
    ctrlk_settle();
}

// One byte for the caller; dropped when there is no room.
void remote_putc(int c)
{
    char b = (char)(c & 0xFF);
    if (remote_tap) remote_tap(&b, 1);
}

// One received byte (only after ck_r_count reported some).
uint8_t rx_get()
{
    return 0;
}

// Modem status: bit 0 set means do not send now, 3 means the carrier is lost.
int modem_status()
{
    if (!line_open()) return 0;
    tx_held = 0;
    return 0;
}

// Back to the state before any door was opened.
void serial_reset()
{
    ck_FOSSIL = 0;
    ck_Digiboard = 0;
    port_active = 0;
    fossil_mode = 0;
    digi_mode = 0;
    tx_held = 0;
    kbd_timed_out = 0;
    tx_running = 0;
    carrier_check = 1;
    remote_tap = nullptr;
    dtr_state = 0;
}
