// The caller's line: the kit's own interrupt-driven UART driver (receive and transmit queues,
// RTS/CTS, Ctrl-S pausing, Ctrl-K aborts, carrier), and the FOSSIL and Digiboard forms of every
// operation. The serial handler is a plain function: the pump runs it when the device's
// descriptor is ready, and serial_poll runs it whenever the device says an interrupt is
// pending, so every kit wait is also where the "interrupt" is taken.
#include <csignal>
#include <cstring>

#include "kit/terminal/line.h"
#include "platform/clock.h"
#include "platform/pump.h"

int16_t ck_FOSSIL;      // 1: the caller is reached through a FOSSIL
int16_t ck_Digiboard;   // 1: the caller is reached through a Digiboard port
int16_t port_active;    // bit 0: a serial port is in use
int16_t fossil_mode;    // FOSSIL back end
int16_t digi_mode;      // Digiboard back end
int16_t tx_held;        // CTS low at the last read, or waiting for the transmitter gave up
int16_t kbd_timed_out;  // the keyboard timeout ended the call: no writer waits any more
int16_t tx_running;     // transmitter-empty interrupts are feeding the port
int16_t carrier_check = 1; // carrier loss is acted on in the transmit paths
void (*remote_tap)(const char *bytes, size_t n) = nullptr;

UartDevice *line_dev;   // the register-level device of the own driver, or null
uint8_t ier_value;      // IER last chosen: 0x0D idle, 0x0B sending
int16_t fifo_burst = 1; // bytes per transmitter-empty interrupt: 15 with a FIFO
uint8_t rts_dropped;    // RTS is down because the receive queue is nearly full
uint8_t xoff_paused;    // the caller sent Ctrl-S
uint8_t resume_tx;      // a pause has just ended: the transmitter must be restarted
int16_t tq_full;        // refused bytes; nonzero while a writer waits for room
int16_t dsr_state, dcd_state, dtr_state; // last known DSR, carrier and DTR, 0 or 1
int16_t tx_wait_tries;  // 55 ms pauses per pass of wait_tx_drain

uint8_t rq_buf[kRqLen];  // receive queue
int16_t rq_head, rq_tail, rq_count;
uint8_t tq_buf[kTqLen];  // transmit queue
int16_t tq_head, tq_tail, tq_count;

static volatile sig_atomic_t line_sighup; // SIGHUP arrived: the caller's terminal hung up
static int16_t in_isr;          // serial_isr is running (it never nests)
static int16_t gone_seen;       // line_gone has acted for this call
struct LineWatch {
    int fd;
    short events;
};
static LineWatch line_watches[2] = {{-1, 0}, {-1, 0}}; // what the pump watches for the device

constexpr int kCtrlK = 11, kCtrlS = 19;
constexpr int kRtsDropAt = 96, kRtsRaiseAt = 64;
constexpr int kTqLast = kTqLen - 1;
constexpr int kPasteTries = 200;      // passes while the caller holds us when the queue is empty
constexpr int kPauseMs = 200, kDrainPauseMs = 55;
constexpr int kDrainPasses = 5;
constexpr int kThreWaitPasses = 2; // pauses wait_thre allows: many byte times at 300 bps

// "Interrupts off/on" around the main flow's changes of shared counters. No handler runs
// inside the main flow's code, so they mark the sections and nothing more.
static inline void cli() {}
static inline void sti() {}

static uint8_t inb(int reg)
{
    return line_dev->read(line_dev, reg);
}

static void outb(int reg, uint8_t v)
{
    line_dev->write(line_dev, reg, v);
}

// A FOSSIL or Digiboard call with AH = fn, AL = al; returns AX.
static uint16_t drv(int fn, int al = 0)
{
    Int14Regs r = {};
    r.ax = (uint16_t)((fn << 8) | (al & 0xFF));
    r.dx = (uint16_t)ck_port;
    if (fossil_mode)
        fossil_int14(&r);
    else
        digi_int14(&r);
    return r.ax;
}

static int own_driver()
{
    return !fossil_mode && !digi_mode;
}

// 1 when bytes for the caller have somewhere to go.
static int line_open()
{
    return (ck_local & 1) == 0 && (port_active & 1) != 0;
}

// The end of every string sent: a Ctrl-K request survives only while checking is on.
static void ctrlk_settle()
{
    if (ctrlk_check == 0)
        ctrlk_seen = 0;
}

static void ier_set(uint8_t v)
{
    ier_value = v;
    outb(UART_IER, v);
}

// IER 0 then the sending value: the UART raises the transmitter-empty interrupt again.
static void ier_kick()
{
    ier_value = 0x0B;
    outb(UART_IER, 0);
    outb(UART_IER, 0x0B);
}

void rts_raise()
{
    outb(UART_MCR, 0x0B);
}

void rts_drop()
{
    outb(UART_MCR, 0x09);
}

// A descriptor hung up (or SIGHUP): carrier is gone for good. A hang-up cannot come back, so
// the call ends now rather than after the ten carrier reads a modem's dropout would need, and
// nothing is left for the close to send or to hang up.
void line_gone()
{
    if (gone_seen)
        return;
    gone_seen = 1;
    carrier_lost = 1;
    ck_option = 1;
    ck_DUMP_USER = 1;
    port_active = 0;
}

static void line_fd_ready(int fd, short revents, void *);

// Tells the pump which of the device's descriptors to watch, for which events.
static void line_watch_update()
{
    for (int slot = 0; slot < 2; slot++) {
        short ev = 0;
        int fd = line_dev ? line_dev->watch(line_dev, slot, &ev) : -1;
        LineWatch &w = line_watches[slot];
        if (fd == w.fd && ev == w.events)
            continue;
        if (w.fd >= 0 && w.fd != fd)
            pump_unwatch_fd(w.fd);
        if (fd >= 0)
            pump_watch_fd(fd, ev, line_fd_ready, nullptr);
        w.fd = fd;
        w.events = ev;
    }
}

// Runs the serial handler while the device has an interrupt pending, then updates what the
// pump watches. The kit calls it wherever it waits for the line.
void serial_poll()
{
    if (line_sighup)
        line_gone();
    if (!line_dev || in_isr)
        return;
    for (int guard = 0; guard < 64 && line_dev->irq_pending(line_dev); guard++)
        serial_isr();
    if (line_dev->hung_up)
        line_gone();
    line_watch_update();
}

// The pump found one of the device's descriptors ready.
static void line_fd_ready(int fd, short revents, void *)
{
    if (!line_dev)
        return;
    line_dev->service(line_dev, fd, revents);
    serial_poll();
}

// Bytes the device holds back while deferring go out now; the watches follow.
static void line_flush_deferred()
{
    if (!line_dev || !line_dev->tx_defer || !line_dev->tx_flush)
        return;
    line_dev->tx_flush(line_dev);
    line_watch_update();
}

int32_t line_waits; // times the driver waited for the line: how a sender tells a slow one

// A caller who stops reading keeps every sender waiting for the line, never at a key poll; the
// time check runs here too, so the minutes still run out. The pump keeps the tick handler's
// rules (keyboard time-out, carrier) going. A call already ending keeps its first reason.
void line_wait_clock()
{
    if (ck_DUMP_USER != 1)
        ck_check_time_left();
}

// Waits for the line (and everything else the pump serves) up to ms. Nothing deferred is left
// behind while waiting.
static void line_wait_raw(int ms)
{
    serial_poll();
    if (ms != 0) {
        line_waits++;
        line_flush_deferred();
    }
    pump(ms);
    serial_poll();
}

// The main flow's wait for the line: the clock's rules are kept while it lasts.
static void line_wait(int ms)
{
    line_wait_raw(ms);
    if (ms != 0)
        line_wait_clock();
}

// While on, a buffering device writes only whole buffers (or when the driver waits), so a
// long display does not cost a write for every string; off writes what is held back.
void line_defer(int on)
{
    if (!line_dev)
        return;
    if (!on) {
        serial_poll();
        line_flush_deferred();
    }
    line_dev->tx_defer = on ? 1 : 0;
    line_watch_update();
}

// SIGHUP: only marked here; the main flow acts at its next poll.
static void sighup_handler(int)
{
    line_sighup = 1;
    *static_cast<volatile int16_t *>(&ck_DUMP_USER) = 1;
}

// A write to a vanished reader must come back as EPIPE, not kill the door. A handler (not
// SIG_IGN) so that programs started later get the default again.
static void sigpipe_handler(int)
{
}

static struct sigaction old_sighup, old_sigpipe;
static int16_t signals_hooked;

void line_signals_on()
{
    if (signals_hooked)
        return;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = sighup_handler;
    sigaction(SIGHUP, &sa, &old_sighup);
    sa.sa_handler = sigpipe_handler;
    sa.sa_flags = SA_RESTART;
    sigaction(SIGPIPE, &sa, &old_sigpipe);
    signals_hooked = 1;
}

void line_signals_off()
{
    if (!signals_hooked)
        return;
    sigaction(SIGHUP, &old_sighup, nullptr);
    sigaction(SIGPIPE, &old_sigpipe, nullptr);
    signals_hooked = 0;
}

// The device of the own driver (port.cpp opens it); null detaches it.
void line_attach(UartDevice *d)
{
    if (!d) {
        for (LineWatch &w : line_watches) {
            if (w.fd >= 0)
                pump_unwatch_fd(w.fd);
            w = LineWatch{-1, 0};
        }
    }
    line_dev = d;
    gone_seen = 0;
    line_sighup = 0;
    if (d)
        line_watch_update();
}

// ---- the serial interrupt handler ---------------------------------------------------------

// One received byte: Ctrl-K, Ctrl-S and the pause rules, then the queue and RTS.
static void receive_step(uint8_t lsr)
{
    if (!(lsr & kLsrDR))
        return;
    uint8_t c = inb(UART_RBR);
    idle_reset();
    if (c == kCtrlK) {
        ctrlk_seen = 1;
        if (ctrlk_check) {
            ier_set(0x0D);
            tq_head = tq_tail = tq_count = 0;
            tx_running = 0;
        }
    } else {
        ctrlk_seen = 0;
        if (c == kCtrlS) {
            xoff_paused = 1;
        } else if (xoff_paused) {
            xoff_paused = 0;
            resume_tx = 1;
        } else if (resume_tx) {
            resume_tx = 0;
            xoff_paused = 0;
        } else {
            if (rts_dropped) {
                if (rq_count >= kRtsDropAt) {
                    rts_drop();
                    return;
                }
                rts_dropped = 0;
            }
            rq_buf[rq_head] = c;
            rq_head = (int16_t)((rq_head + 1) % kRqLen);
            rq_count++;
            if (rq_count >= kRtsDropAt) {
                rts_dropped = 1;
                rts_drop();
                return;
            }
        }
    }
    rts_raise();
}

// A device whose CTS only says its buffer has room takes the queue in its contiguous pieces
// after one look at CTS and carrier; a second look when it filled up records the hold. The
// queue ends up empty or the device full, either way the transmitter stops, as the per-byte
// burst leaves it.
static void transmit_run()
{
    if (!(modem_status() & 1)) {
        while (tq_count > 0) {
            int piece = tq_tail + tq_count <= kTqLen ? tq_count : kTqLen - tq_tail;
            size_t took = uart_core_write_run(line_dev, tq_buf + tq_tail, (size_t)piece);
            tq_tail = (int16_t)((tq_tail + (int)took) % kTqLen);
            tq_count = (int16_t)(tq_count - (int)took);
            if ((int)took < piece) {
                modem_status();
                break;
            }
        }
    }
    ier_set(0x0D);
    tx_running = 0;
}

// Up to fifo_burst bytes from the transmit queue, each after a look at CTS and carrier.
static void transmit_burst()
{
    if (xoff_paused || tq_count == 0) {
        ier_set(0x0D);
        tx_running = 0;
        return;
    }
    if (line_dev->tx_run) {
        transmit_run();
        return;
    }
    int sent = 0;
    while (sent < fifo_burst && tq_count > 0) {
        if (modem_status() & 1)
            break;
        outb(UART_THR, tq_buf[tq_tail]);
        tq_tail = (int16_t)((tq_tail + 1) % kTqLen);
        tq_count--;
        sent++;
    }
    tx_running = 1;
    if (sent == fifo_burst)
        return;
    ier_set(0x0D);
    tx_running = 0;
}

// The transmitter-empty case of the service loop.
static void thre_case(uint8_t lsr)
{
    if ((lsr & kLsrTHRE) && ier_value == 0x0B && (inb(UART_MSR) & kMsrCTS)) {
        transmit_burst();
        if (xoff_paused)
            ier_set(0x0D);
    } else {
        ier_set(0x0D);
    }
}

// The serial handler: services every pending condition, then rewrites IER so that a
// condition still pending raises a fresh interrupt.
void serial_isr()
{
    if (!line_dev || in_isr)
        return;
    in_isr = 1;
    uint8_t iir = inb(UART_IIR);
    uint8_t lsr = inb(UART_LSR);
    while (!(iir & 1)) {
        int received = 1;
        switch (iir & 6) {
        case 4:
            receive_step(lsr);
            break;
        case 2:
            thre_case(lsr);
            receive_step(lsr);
            break;
        case 6: {
            uint8_t l = inb(UART_LSR);
            if (l & 0x1E)
                inb(UART_MSR);
            received = 0;
            break;
        }
        default: {
            uint8_t msr = inb(UART_MSR);
            if (msr & kMsrCTS) {
                ier_kick();
                if (xoff_paused) {
                    xoff_paused = 0;
                    resume_tx = 1;
                }
                thre_case(lsr);
                receive_step(lsr);
            } else {
                ier_set(0x0D);
                receive_step(lsr);
            }
            break;
        }
        }
        if (received && resume_tx) {
            resume_tx = 0;
            ier_kick();
        }
        lsr = inb(UART_LSR);
        iir = inb(UART_IIR);
    }
    // The interrupt controller's end-of-interrupt has no counterpart: the pump polls again.
    outb(UART_IER, 0);
    outb(UART_IER, ier_value);
    in_isr = 0;
}

// ---- queues --------------------------------------------------------------------------------

// One byte into the transmit queue; refused at the last slot while unsent data lies below it,
// and whenever the queue is full: with the reader parked on the last slot, the wrap rule
// alone would let the writer run over unsent bytes.
static void tq_put(uint8_t c)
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
static int tq_accepts()
{
    return !((tq_head == kTqLast && tq_tail < kTqLast && tq_count != 0) || tq_count >= kTqLast);
}

// As many of the n bytes at s as tq_put would take one by one, copied in pieces that stop at
// the last slot (which has its own rule); the transmitter is kicked once, as after each byte.
static int tq_put_run(const char *s, int n)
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
static int tq_free()
{
    if (!(port_active & 1))
        return 0;
    cli();
    int n = kTqLast - tq_count;
    sti();
    return n;
}

// Restarts the transmitter-empty interrupt unless it is on.
static void tx_kick()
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

// ---- the main flow's side ------------------------------------------------------------------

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
    if (!line_dev || !line_dev->tx_run || end - s < kTqLen || tq_count != 0 || tq_full ||
        !(port_active & 1))
        return s;
    serial_poll(); // the handler first: a Ctrl-K or Ctrl-S already in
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
