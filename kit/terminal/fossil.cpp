// The FOSSIL stand-in: the interrupt 14h calls of the driver table, answered for the
// connection the BBS handed over on standard input and output. Carrier is "the connection is
// open", lowering DTR hangs it up. The port helpers here also serve the Digiboard stand-in.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "kit/terminal/line.h"
#include "platform/pump.h"
#include "platform/serial_ports.h"

constexpr int kCtrlC = 3;
constexpr int kRxHighWater = kPort14RxLen * 3 / 4; // RTS drops here so nothing is lost
constexpr int kSendWaitMs = 10000;  // a send that cannot go within this gives up
constexpr int kFlushLimitMs = 10000;

static Int14Port fossil;            // the FOSSIL's one port

// Milliseconds of the monotonic clock, for the bounds of the waits.
static int64_t clock_monotonic_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

static void port14_fd_ready(int fd, short revents, void *ctx);

// What the pump watches for p follows the device's wishes.
static void port14_rewatch(Int14Port *p)
{
    for (int slot = 0; slot < 2; slot++) {
        short ev = 0;
        int fd = p->dev ? p->dev->watch(p->dev, slot, &ev) : -1;
        if (p->watched[slot] >= 0 && p->watched[slot] != fd)
            pump_unwatch_fd(p->watched[slot]);
        if (fd >= 0)
            pump_watch_fd(fd, ev, port14_fd_ready, p);
        p->watched[slot] = fd;
    }
}

// Moves what the device received into the driver's buffer, watching for Ctrl-C/Ctrl-K.
static void port14_take(Int14Port *p)
{
    UartDevice *d = p->dev;
    while (p->rx_count < kPort14RxLen && (d->read(d, UART_LSR) & kLsrDR)) {
        uint8_t b = d->read(d, UART_RBR);
        idle_reset();
        if (p->check_ctrlk && (b == kCtrlC || b == kCtrlK)) {
            p->ctrlk_flag = 1;
            continue;
        }
        p->rx[(p->rx_head + p->rx_count) % kPort14RxLen] = b;
        p->rx_count++;
    }
    uint8_t mcr = (uint8_t)(p->dtr ? 0x0B : 0x08);
    if (p->dtr && p->rx_count >= kRxHighWater)
        mcr = 0x09;
    if (d->read(d, UART_MCR) != mcr)
        d->write(d, UART_MCR, mcr);
}

// After any work on the device: take input, notice a hang-up, update the watches.
void port14_settle(Int14Port *p)
{
    if (!p->dev)
        return;
    port14_take(p);
    if (p->dev->hung_up)
        line_gone();
    port14_rewatch(p);
}

static void port14_fd_ready(int fd, short revents, void *ctx)
{
    Int14Port *p = static_cast<Int14Port *>(ctx);
    if (!p->dev)
        return;
    p->dev->service(p->dev, fd, revents);
    port14_settle(p);
}

char port14_why[kSerialWhyLen]; // why the last port14_open failed

// Opens the device at path for p. 0, or -1 when it is not there.
int port14_open(Int14Port *p, const char *path)
{
    if (p->dev)
        return 0;
    memset(p, 0, sizeof *p);
    p->watched[0] = p->watched[1] = -1;
    p->dev = serial_port_open(path, port14_why, kSerialWhyLen);
    if (!p->dev)
        return -1;
    UartDevice *d = p->dev;
    d->write(d, UART_FCR, 0xC1);
    d->write(d, UART_IER, 0);
    d->write(d, UART_MCR, 0x0B);
    p->dtr = 1;
    port14_settle(p);
    return 0;
}

// Gives the device up (output still buffered gets a moment to go).
void port14_close(Int14Port *p)
{
    if (!p->dev)
        return;
    for (int &fd : p->watched) {
        if (fd >= 0)
            pump_unwatch_fd(fd);
        fd = -1;
    }
    UartDevice *d = p->dev;
    p->dev = nullptr;
    d->close(d);
}

// Sends b once the transmitter has room, waiting up to wait_ms. A hung-up line swallows it.
int port14_send(Int14Port *p, uint8_t b, int wait_ms)
{
    UartDevice *d = p->dev;
    if (!d)
        return 0;
    if (p->tx_stopped || d->hung_up)
        return 1;
    int64_t until = clock_monotonic_ms() + wait_ms;
    while (!(d->read(d, UART_LSR) & kLsrTHRE)) {
        int64_t left = until - clock_monotonic_ms();
        if (left <= 0 || ck_DUMP_USER == 1)
            return 0;
        pump(left < 55 ? (int)left : 55);
        port14_settle(p);
        line_wait_clock();
        if (!p->dev || p->dev->hung_up)
            return 1;
    }
    d->write(d, UART_THR, b);
    port14_rewatch(p);
    return 1;
}

// One byte from the buffer, or -1.
int port14_recv(Int14Port *p)
{
    if (p->dev)
        port14_settle(p);
    if (p->rx_count == 0)
        return -1;
    uint8_t b = p->rx[p->rx_head];
    p->rx_head = (p->rx_head + 1) % kPort14RxLen;
    p->rx_count--;
    if (p->dev)
        port14_take(p);
    return b;
}

// Modem status as the drivers report it: carrier and DSR while connected; CTS is always up
// (the driver buffers, so the kit never has to hold back).
uint8_t port14_msr(Int14Port *p)
{
    if (!p->dev || p->dev->hung_up)
        return kMsrCTS | 0x08;
    uint8_t msr = p->dev->read(p->dev, UART_MSR);
    return (uint8_t)((msr & (kMsrDCD | kMsrDSR)) | kMsrCTS | 0x08);
}

// Line status: data waiting in the buffer, room to send, all sent.
uint8_t port14_lsr(Int14Port *p)
{
    uint8_t v = 0;
    if (p->rx_count > 0)
        v |= kLsrDR;
    if (!p->dev || p->dev->hung_up)
        return (uint8_t)(v | kLsrTHRE | kLsrTEMT);
    return (uint8_t)(v | (p->dev->read(p->dev, UART_LSR) & (kLsrTHRE | kLsrTEMT)));
}

// Waits until everything sent has left; 1 when limit_ms passed first.
int port14_drain(Int14Port *p, int limit_ms)
{
    int64_t until = clock_monotonic_ms() + limit_ms;
    while (p->dev && !(port14_lsr(p) & kLsrTEMT)) {
        int64_t left = until - clock_monotonic_ms();
        if (left <= 0)
            return 1;
        pump(left < 55 ? (int)left : 55);
        port14_settle(p);
    }
    return 0;
}

// DTR follows on; dropping it hangs a stream up.
void port14_dtr(Int14Port *p, int on)
{
    p->dtr = on ? 1 : 0;
    if (!p->dev)
        return;
    p->dev->write(p->dev, UART_MCR, (uint8_t)(on ? 0x0B : 0x08));
    port14_settle(p);
}


// The FOSSIL's answer to one call: AH the function, AL its argument, DX the port.
void fossil_int14(Int14Regs *r)
{
    int fn = r->ax >> 8;
    int al = r->ax & 0xFF;
    Int14Port *p = &fossil;
    switch (fn) {
    case 0x1C:
    case 0x04: // initialise: the stand-in is there when the handed-over connection is
        if (port14_open(p, kSerialStdio) != 0) {
            r->ax = 0;
            return;
        }
        r->ax = 0x1954;
        r->bx = 0x051B; // revision 5, highest function 1Bh
        return;
    case 0x1D:
    case 0x05:
        port14_close(p);
        r->ax = 0;
        return;
    case 0x01:
        port14_send(p, (uint8_t)al, kSendWaitMs);
        r->ax = (uint16_t)((port14_lsr(p) << 8) | port14_msr(p));
        return;
    case 0x02: {
        int b = port14_recv(p);
        r->ax = b < 0 ? 0x8000 : (uint16_t)b;
        return;
    }
    case 0x03:
        if (p->dev)
            port14_settle(p);
        r->ax = (uint16_t)((port14_lsr(p) << 8) | port14_msr(p));
        return;
    case 0x06:
        port14_dtr(p, al & 1);
        r->ax = 0;
        return;
    case 0x08:
        port14_drain(p, kFlushLimitMs);
        r->ax = 0;
        return;
    case 0x0A:
        p->rx_count = 0;
        p->rx_head = 0;
        r->ax = 0;
        return;
    case 0x0C:
        if (p->dev)
            port14_settle(p);
        r->ax = p->rx_count ? p->rx[p->rx_head] : 0xFFFF;
        return;
    case 0x10:
        r->ax = (uint16_t)p->ctrlk_flag;
        p->ctrlk_flag = 0;
        p->check_ctrlk = al & 1;
        p->tx_stopped = (al & 2) ? 1 : 0;
        return;
    default:
        r->ax = 0;
        return;
    }
}

// The device the FOSSIL serves, or null.
UartDevice *fossil_device()
{
    return fossil.dev;
}

// The descriptor the FOSSIL serves, or -1.
int fossil_fd()
{
    if (!fossil.dev)
        return -1;
    short ev;
    return fossil.dev->watch(fossil.dev, 0, &ev);
}

// Closed, and every setting back at the start.
void fossil_reset()
{
    port14_close(&fossil);
    memset(&fossil, 0, sizeof fossil);
    fossil.watched[0] = fossil.watched[1] = -1;
}
