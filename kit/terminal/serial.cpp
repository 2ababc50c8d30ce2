// The caller's line: the kit's own interrupt-driven UART driver (receive and transmit queues,
// RTS/CTS, Ctrl-S pausing, Ctrl-K aborts, carrier), and the FOSSIL and Digiboard forms of every
// operation. This file holds the driver's state and its ties to the device, the pump and the
// signals; the handler is in serial_isr.cpp, the queues in serial_queue.cpp, the main flow's
// side in serial_flow.cpp. The serial handler is a plain function: the pump runs it when the
// device's descriptor is ready, and serial_poll runs it whenever the device says an interrupt
// is pending, so every kit wait is also where the "interrupt" is taken.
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

volatile sig_atomic_t line_sighup; // SIGHUP arrived: the caller's terminal hung up
int16_t in_isr;          // serial_isr is running (it never nests)
int16_t gone_seen;       // line_gone has acted for this call
struct LineWatch {
    int fd;
    short events;
};
static LineWatch line_watches[2] = {{-1, 0}, {-1, 0}}; // what the pump watches for the device


uint8_t inb(int reg)
{
    return line_dev->read(line_dev, reg);
}

void outb(int reg, uint8_t v)
{
    line_dev->write(line_dev, reg, v);
}

// A FOSSIL or Digiboard call with AH = fn, AL = al; returns AX.
uint16_t drv(int fn, int al)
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

int own_driver()
{
    return !fossil_mode && !digi_mode;
}

// 1 when bytes for the caller have somewhere to go.
int line_open()
{
    return (ck_local & 1) == 0 && (port_active & 1) != 0;
}

// The end of every string sent: a Ctrl-K request survives only while checking is on.
void ctrlk_settle()
{
    if (ctrlk_check == 0)
        ctrlk_seen = 0;
}

void ier_set(uint8_t v)
{
    ier_value = v;
    outb(UART_IER, v);
}

// IER 0 then the sending value: the UART raises the transmitter-empty interrupt again.
void ier_kick()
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

// The line took what it held and can take more now, while the transmit queue still has bytes
// for it: 1 when the handler moved some of them. A wait then would only sleep, as no event of
// the descriptor is pending to end it early: the socket took everything it was given, and it
// is not watched for room while the buffer in front of it is empty. A reader that came late
// would find the display stalled for a whole pause at the first moment it caught up.
static int line_moves_now()
{
    if (!line_dev || tq_count == 0 || xoff_paused || !(inb(UART_LSR) & kLsrTHRE))
        return 0;
    int before = tq_count;
    tx_kick();
    serial_poll();
    return tq_count < before;
}

// Waits for the line (and everything else the pump serves) up to ms. Nothing deferred is left
// behind while waiting.
void line_wait_raw(int ms)
{
    serial_poll();
    if (ms != 0) {
        line_waits++;
        line_flush_deferred();
        if (line_moves_now())
            ms = 0;
    }
    pump(ms);
    serial_poll();
}

// The main flow's wait for the line: the clock's rules are kept while it lasts.
void line_wait(int ms)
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
