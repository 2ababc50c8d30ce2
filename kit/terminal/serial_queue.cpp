// The caller's line: the receive and transmit queues shared by the serial handler and the main
// flow, with the rules that keep the writer off unsent bytes and the reader off the writer.
#include <csignal>
#include <cstring>

#include "kit/terminal/line.h"
#include "platform/clock.h"
#include "platform/pump.h"

// One byte into the transmit queue; refused at the last slot while unsent data lies below it,
// and whenever the queue is full: with the reader parked on the last slot, the wrap rule
// alone would let the writer run over unsent bytes.
void tq_put(uint8_t c)
{
    if ((tq_head == kTqLast && tq_tail < kTqLast && tq_count != 0) || tq_count >= kTqLast) {
        tq_full++;
        if (!xoff_paused && tx_held != 1)
            ier_kick();
        return;
    }
    tq_buf[tq_head] = c;
    tq_head = (int16_t)((tq_head + 1) % kTqLen);
    cli();
    tq_count++;
    sti();
    if (dtr_state != 0 || !(inb(UART_IER) & kIerThre))
        ier_kick();
}

// 1 when tq_put would take a byte now.
int tq_accepts()
{
    return !((tq_head == kTqLast && tq_tail < kTqLast && tq_count != 0) || tq_count >= kTqLast);
}

// As many of the n bytes at s as tq_put would take one by one, copied in pieces that stop at
// the last slot (which has its own rule); the transmitter is kicked once, as after each byte.
int tq_put_run(const char *s, int n)
{
    int put = 0;
    while (put < n && tq_accepts()) {
        int piece = n - put;
        if (piece > kTqLast - tq_count)
            piece = kTqLast - tq_count;
        int to_end = tq_head == kTqLast ? 1 : kTqLast - tq_head;
        if (piece > to_end)
            piece = to_end;
        memcpy(tq_buf + tq_head, s + put, (size_t)piece);
        tq_head = (int16_t)((tq_head + piece) % kTqLen);
        cli();
        tq_count = (int16_t)(tq_count + piece);
        sti();
        put += piece;
    }
    if (put > 0 && (dtr_state != 0 || !(inb(UART_IER) & kIerThre)))
        ier_kick();
    return put;
}

// Room in the transmit queue.
int tq_free()
{
    if (!(port_active & 1))
        return 0;
    cli();
    int n = kTqLast - tq_count;
    sti();
    return n;
}

// Restarts the transmitter-empty interrupt unless it is on.
void tx_kick()
{
    if (!(inb(UART_IER) & kIerThre))
        ier_kick();
}

// Bytes waiting from the caller.
int ck_r_count()
{
    if (fossil_mode)
        return (uint16_t)(drv(0x0C) + 1);
    if (digi_mode)
        return (int16_t)drv(0x0A);
    serial_poll();
    return rq_count;
}

// Bytes waiting to go to the caller.
int ck_tqueue_len()
{
    if (digi_mode)
        return (int16_t)drv(0x12);
    return tq_count;
}

// Forgets what the caller sent and nobody read yet. RTS comes back with the next byte, but a
// line that honours RTS at once sends no next byte while it is low: there it comes back now.
void ck_flush_RQUEUE()
{
    if (fossil_mode) {
        drv(0x0A);
        return;
    }
    if (digi_mode) {
        drv(0x10);
        return;
    }
    cli();
    rq_head = rq_tail = rq_count = 0;
    int held = rts_dropped && line_dev && line_dev->rx_holds;
    rts_dropped = 0;
    if (held)
        rts_raise();
    sti();
}

// Forgets what was queued for the caller and not sent yet.
void ck_flush_TQUEUE()
{
    if (fossil_mode)
        return;
    if (digi_mode) {
        drv(0x11);
        return;
    }
    cli();
    tq_head = tq_tail = tq_count = 0;
    sti();
}

// Nonzero while the caller's carrier is present. With no line there is nothing to lose.
int ck_check_cd()
{
    if (fossil_mode)
        return drv(0x03) & 0x80;
    if (digi_mode)
        return drv(0x0C) & 0x80;
    if (!line_dev)
        return 1;
    return inb(UART_MSR) & kMsrDCD;
}

// 1 while the carrier is present and its loss can only come as a hang-up the pump wakes for
// (a socket, a pipe, a pty): the timer's carrier reads then cannot find anything new. A real
// serial port's carrier is read on the wire, and a Digiboard's through its driver.
int line_carrier_evented()
{
    UartDevice *d = fossil_mode ? fossil_device() : digi_mode ? nullptr : line_dev;
    return d && d->lines_evented && !d->hung_up && !line_sighup && carrier_lost != 1;
}

// Drops DTR (and RTS and OUT2), which hangs up a modem and ends a stream.
void ck_lower_dtr()
{
    if (fossil_mode) {
        drv(0x06, 0);
        dtr_state = 0;
        return;
    }
    if (digi_mode) {
        drv(0x0B);
        dtr_state = (int16_t)(drv(0x03) & 1);
        return;
    }
    if (!line_dev)
        return;
    outb(UART_MCR, (uint8_t)(inb(UART_MCR) & 0xF4));
    dtr_state = 0;
}

// Brings the line back up as at opening.
void ck_raise_dtr()
{
    if (fossil_mode) {
        drv(0x06, 1);
        dtr_state = 1;
        return;
    }
    if (digi_mode) {
        drv(0x13);
        dtr_state = (int16_t)(drv(0x03) & 1);
        return;
    }
    if (!line_dev)
        return;
    uart_init();
    dtr_state = 1;
}

// Suspends the timer's work and the carrier checks (also ck_debug_on).
void ck_carrier_off()
{
    cli();
    timer_suspended = 1;
    carrier_check = 0;
    sti();
}

// Resumes them (also ck_debug_off).
void ck_carrier_on()
{
    cli();
    timer_suspended = 0;
    carrier_check = 1;
    sti();
}

void ck_debug_on()
{
    ck_carrier_off();
}

void ck_debug_off()
{
    ck_carrier_on();
}

