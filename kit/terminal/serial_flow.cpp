// The caller's line: the main flow's side of the driver. Modem status, sending (direct or
// through the transmit queue, with Ctrl-K aborts and the waits for room), taking received
// bytes, the drain at close, and the driver's reset for tests.
#include <csignal>
#include <cstring>

#include "kit/terminal/line.h"
#include "platform/clock.h"
#include "platform/pump.h"

// Modem status: bit 0 set means do not send now, 3 means the carrier is lost. Raising the
// lines keeps RTS down while the receive queue is full, so bytes the caller's side holds back
// are not pulled in only to be thrown away.
int modem_status()
{
    uint8_t msr;
    if (!own_driver()) {
        msr = (uint8_t)drv(0x03);
    } else {
        if (!line_dev)
            return 0;
        outb(UART_MCR, rts_dropped ? 0x09 : 0x0B);
        dtr_state = 1;
        msr = inb(UART_MSR);
    }
    dsr_state = (msr & kMsrDSR) ? 1 : 0;
    if (msr & kMsrCTS) {
        tx_held = 0;
        if (msr & kMsrDCD) {
            dcd_state = 1;
            return 0;
        }
        dcd_state = 0;
        return carrier_check == 1 ? 3 : 0;
    }
    tx_held = 1;
    if (msr & kMsrDCD) {
        dcd_state = 1;
        return 1;
    }
    dcd_state = 0;
    return 3;
}

// One byte straight to the line, past the queue.
void send_direct(int c)
{
    char b = (char)(c & 0xFF);
    if (remote_tap)
        remote_tap(&b, 1);
    if (!own_driver()) {
        drv(0x01, c);
        return;
    }
    if (!line_dev)
        return;
    cli();
    outb(UART_THR, (uint8_t)b);
    sti();
}

// Waits until the transmitter can take a byte; never once the keyboard timeout has struck. A
// UART's holding register empties within a byte time whatever the caller does, but a stream
// whose caller stopped reading never has room again, and this wait runs inside the tick
// handler: it gives up after a few pauses, so the handler (and with it the keyboard time-out)
// is never held. 1 when the transmitter can take the byte.
int wait_thre()
{
    if (!own_driver() || !line_dev)
        return 1;
    for (int pass = 0; !(inb(UART_LSR) & kLsrTHRE); pass++) {
        if (kbd_timed_out || line_dev->hung_up || pass == kThreWaitPasses)
            return 0;
        line_wait_raw(kDrainPauseMs);
    }
    return 1;
}

// Pauses up to ms, ending early when done() says so.
static void line_pause(int ms, int (*done)())
{
    int left = ms;
    while (left > 0) {
        if (done && done())
            return;
        int step = left < kDrainPauseMs ? left : kDrainPauseMs;
        line_wait(step);
        left -= step;
    }
}

static int queue_empty()
{
    return ck_tqueue_len() == 0;
}

static int pause_over()
{
    return !xoff_paused || ck_DUMP_USER == 1;
}

// Waits until the transmit queue is empty and the transmitter idle, giving up after five
// passes without progress. 1 when it gave up.
int wait_tx_drain()
{
    if (!own_driver()) {
        tx_held = 0;
        return 0;
    }
    int tries = 0;
    for (;;) {
        if (carrier_check == 1 && (carrier_lost & 0xFF)) // step 2
            break;
        // After the keyboard time-out no writer waits for the transmitter: a caller who stopped
        // reading would otherwise hold the close for passes as long as the queue.
        if (kbd_timed_out == 1)
            break;
        ck_check_keypress(0); // step 3
        if (ck_DUMP_USER == 1)
            break;
        if (tx_running == 1) { // step 4
            if (ck_tqueue_len() != 0) {
                if (line_dev && (inb(UART_MSR) & kMsrCTS)) {
                    tries = 0;
                    line_wait(kDrainPauseMs); // the handler drains meanwhile
                    continue;
                }
                goto pass;
            }
        }
        // step 6
        if (!line_dev || (inb(UART_LSR) & kLsrTHRE))
            break;
    pass: // step 5
        ck_check_keypress(0);
        tries++;
        for (int i = 0; i < tx_wait_tries; i++) {
            line_pause(kDrainPauseMs, queue_empty);
            ck_check_keypress(0);
            if (ck_DUMP_USER == 1)
                goto done;
            if (ck_tqueue_len() == 0)
                goto thre;
        }
        if (tries == kDrainPasses) {
            tx_held = 1;
            return 1;
        }
        continue;
    thre:
        if (!line_dev || (inb(UART_LSR) & kLsrTHRE))
            break;
        goto pass;
    }
done:
    tx_held = 0;
    return 0;
}

// A modem command: straight to the line, each byte waited for; carrier loss is not acted on
// from here on (the command usually hangs up).
void ck_transmit_modem(const char *s)
{
    if (!s)
        return;
    ck_flush_TQUEUE();
    carrier_check = 0;
    tx_wait_tries = 5;
    for (; *s; s++) {
        send_direct((unsigned char)*s);
        wait_tx_drain();
    }
}

// A Ctrl-K abort is in force.
static int ctrlk_abort()
{
    return ctrlk_check && ctrlk_seen;
}

// The queue refused a byte on a device that takes runs: the handler moves what it can now, as
// the interrupt would have while the bytes were queued, and a full descriptor is waited for
// (flow control, not a spin). 1 when the queue takes bytes again; 0 leaves it to the rules.
static int tq_make_room()
{
    if (!line_dev || !line_dev->tx_run)
        return 0;
    serial_poll();
    for (int tries = 0; tries < 2; tries++) {
        if (line_dev->hung_up || (ck_DUMP_USER & 1) || ctrlk_abort() || xoff_paused)
            return 0;
        if (tq_accepts())
            return 1;
        if (tries > 0 || (inb(UART_LSR) & kLsrTHRE))
            return 0;
        line_wait(kDrainPauseMs); // the descriptor is full: until it can take more
    }
    return 0;
}

// A device that takes runs gets a string straight away while nothing waits in the queue and
// the line may send: the queue would pass it on at once anyway, but only 2047 bytes a time and
// through the handler for each. What the device does not take goes through the queue.
static const char *direct_run(const char *s, const char *end)
{
    if (!line_dev || !line_dev->tx_run || end - s < kTqLen || tq_full || !(port_active & 1))
        return s;
    // The handler first: a Ctrl-K or Ctrl-S already in, and what the queue holds handed to the
    // device, which takes it ahead of the string when it can.
    serial_poll();
    if (ctrlk_abort() || xoff_paused || tq_count != 0 || (modem_status() & 1))
        return s;
    size_t took = uart_core_write_run(line_dev, (const uint8_t *)s, (size_t)(end - s));
    serial_poll();
    return s + took;
}

// The own driver's string sender (the bytes s..end): queue full means waiting as the rules say.
static void remote_puts_own(const char *s, const char *end)
{
    s = direct_run(s, end);
    if (s >= end)
        return;
    if (tq_free() == 0)
        tq_full = 1; // step 2: wait before the first byte
    while (s < end || tq_full) {
        if (!tq_full) {
            if (ctrlk_abort())
                return;
            s += tq_put_run(s, (int)(end - s > 32767 ? 32767 : end - s));
            if (s >= end)
                break;
            if (tq_make_room())
                continue;
            tq_put((uint8_t)*s);
            if (tq_full == 0) {
                s++;
                continue;
            }
        }
        // Step 5: the queue is full.
        line_wait(0);
        int n = ck_tqueue_len();
        if (n == 0)
            n = kPasteTries;
        int ran_out = 1;
        for (int i = 0; i < n; i++) {
            if (ck_DUMP_USER & 1)
                return;
            if (ctrlk_abort() || !xoff_paused) {
                ran_out = 0;
                break;
            }
            line_pause(kPauseMs, pause_over);
            ck_check_keypress(0);
            tx_kick();
        }
        if (ran_out && modem_status() == 3)
            goto lost;
        // Step 6.
        tq_full = 0;
        ck_DUMP_USER = 0;
        tx_held = 0;
        carrier_lost = 0;
        if (ctrlk_abort())
            return;
        do {
            if (kbd_timed_out == 1 || (ck_DUMP_USER & 1))
                return;
            if (modem_status() == 3)
                goto lost;
            tx_kick();
            line_wait(tx_running == 1 ? kDrainPauseMs : 0);
            if (line_dev && line_dev->hung_up && carrier_check == 1)
                goto lost;
        } while (tx_running == 1 && ctrlk_seen == 0);
        tq_full = 0;
        if (tq_count != 0 && tq_head == kTqLast && !(inb(UART_LSR) & kLsrTHRE))
            line_wait(kDrainPauseMs); // nothing moved: let the descriptor drain first
        if (s >= end)
            break;
        if (ctrlk_abort())
            return;
        tq_put((uint8_t)*s);
        if (tq_full == 0)
            s++;
    }
    return;
lost:
    tx_held = 1;
    ck_DUMP_USER = 1;
    carrier_lost = 1;
}

// A string for the caller; waits while the line is full.
void remote_puts(const char *s)
{
    if (s)
        remote_write(s, strlen(s));
}

// n bytes for the caller, as remote_puts sends a string of them.
void remote_write(const char *s, size_t n)
{
    if (!s)
        return;
    const char *end = s + n;
    if (remote_tap)
        remote_tap(s, n);
    if (line_open()) {
        if (own_driver()) {
            if (line_dev)
                remote_puts_own(s, end);
        } else {
            for (; s < end; s++) {
                uint16_t ax = drv(0x01, (unsigned char)*s);
                if (digi_mode && (ax & 0x8000)) {
                    if (ck_DUMP_USER == 1)
                        break;
                    s--; // time-out: the same byte again
                }
            }
        }
    }
    ctrlk_settle();
}

// One byte for the caller; dropped when there is no room.
void remote_putc(int c)
{
    char b = (char)(c & 0xFF);
    if (remote_tap)
        remote_tap(&b, 1);
    if (!line_open())
        return;
    if (fossil_mode) {
        drv(0x01, c);
        return;
    }
    if (digi_mode) {
        if (drv(0x03) & 0x2000)
            drv(0x01, c);
        return;
    }
    if (!line_dev || tq_free() == 0)
        return;
    int16_t before = tq_full;
    tq_put((uint8_t)b);
    tq_full = before; // a refusal at the wrap point drops the byte; no writer waits for it
}

// One received byte (only after ck_r_count reported some).
uint8_t rx_get()
{
    if (!own_driver()) {
        idle_reset();
        return (uint8_t)drv(0x02);
    }
    cli();
    int16_t n = rq_count;
    sti();
    if (n == 0)
        return 0;
    uint8_t c = rq_buf[rq_tail];
    rq_tail = (int16_t)((rq_tail + 1) % kRqLen);
    cli();
    rq_count--;
    sti();
    if (rts_dropped && rq_count <= kRtsRaiseAt) {
        cli();
        rts_dropped = 0;
        if (line_dev)
            rts_raise();
        sti();
    }
    return c;
}

// The port status screen's view of the line.
void port_line_state(PortLineState *out)
{
    out->dsr = dsr_state;
    out->dcd = dcd_state;
    out->dtr = dtr_state;
    out->xoff_paused = xoff_paused;
    out->tq_full = tq_full;
    out->fifo_burst = fifo_burst;
}

// Back to the state before any door was opened.
void serial_reset()
{
    // A device still attached belongs to nobody after a reset: give it back.
    if (line_dev) {
        UartDevice *d = line_dev;
        line_attach(nullptr);
        d->close(d);
    }
    line_signals_off();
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
    ier_value = 0;
    fifo_burst = 1;
    rts_dropped = xoff_paused = resume_tx = 0;
    tq_full = 0;
    dsr_state = dcd_state = dtr_state = 0;
    tx_wait_tries = 0;
    rq_head = rq_tail = rq_count = 0;
    tq_head = tq_tail = tq_count = 0;
    in_isr = 0;
    gone_seen = 0;
    line_sighup = 0;
}
