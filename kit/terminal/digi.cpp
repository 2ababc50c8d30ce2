// The Digiboard stand-in: the interrupt 14h calls of the driver table, with Digiboard's own
// function numbers, answered for /dev/ttyD<n> (port n counted from 0).
#include <cstdio>
#include <cstring>

#include "kit/terminal/line.h"

constexpr int kDigiSendWaitMs = 2000;  // a send that cannot go within this reports a time-out
constexpr uint16_t kDigiIdleCount = 0x4000; // function 12h when all output has gone
constexpr int kDigiPathLen = 32;

static Int14Port digi;              // the one port opened
static int digi_port = -1;          // its number
static const char digi_ident[] = "DIGI stand-in for /dev/ttyD";
static const char digi_absent[] = "NONE";

// Opens /dev/ttyD<port> unless it is open already. 0, or -1.
static int digi_open(int port)
{
    if (digi.dev && digi_port == port)
        return 0;
    port14_close(&digi);
    char path[kDigiPathLen];
    snprintf(path, sizeof path, "/dev/ttyD%d", port);
    if (port14_open(&digi, path) != 0)
        return -1;
    digi_port = port;
    return 0;
}

// Modem status with DTR's state in bit 0, and the line status above it.
static uint16_t digi_status()
{
    uint8_t msr = (uint8_t)((port14_msr(&digi) & 0xF0) | (digi.dtr ? 1 : 0));
    return (uint16_t)((port14_lsr(&digi) << 8) | msr);
}

// The driver's answer to one call: AH the function, AL its argument, DX the port.
void digi_int14(Int14Regs *r)
{
    int fn = r->ax >> 8;
    int al = r->ax & 0xFF;
    if (r->ax == 0x06FF) {
        r->es_bx = digi_open(r->dx) == 0 ? digi_ident : digi_absent;
        r->ax = 0;
        return;
    }
    switch (fn) {
    case 0x01:
        r->ax = port14_send(&digi, (uint8_t)al, kDigiSendWaitMs) ? digi_status() & 0x7FFF : 0x8000;
        return;
    case 0x02: {
        int b = port14_recv(&digi);
        r->ax = b < 0 ? 0x8000 : (uint16_t)b;
        return;
    }
    case 0x03:
        r->ax = digi_status();
        return;
    case 0x05:
        r->ax = (uint16_t)(digi_status() & 0x80);
        return;
    case 0x0A:
        port14_settle(&digi);
        r->ax = (uint16_t)digi.rx_count;
        return;
    case 0x0B:
        port14_dtr(&digi, 0);
        r->ax = 0;
        return;
    case 0x13:
        port14_dtr(&digi, 1);
        r->ax = 0;
        return;
    case 0x0C:
        r->ax = (uint16_t)(port14_msr(&digi) & 0x80);
        return;
    case 0x10:
        digi.rx_count = 0;
        digi.rx_head = 0;
        r->ax = 0;
        return;
    case 0x12:
        r->ax = (port14_lsr(&digi) & kLsrTEMT) ? kDigiIdleCount : (uint16_t)(kDigiIdleCount - 1);
        return;
    default: // 2001h, 09h, 11h: nothing the kit relies on
        r->ax = 0;
        return;
    }
}

// The descriptor the Digiboard port is on, or -1.
UartDevice *digi_device()
{
    return digi.dev;
}

int digi_fd()
{
    if (!digi.dev)
        return -1;
    short ev;
    return digi.dev->watch(digi.dev, 0, &ev);
}

// Closed, and every setting back at the start.
void digi_reset()
{
    port14_close(&digi);
    memset(&digi, 0, sizeof digi);
    digi.watched[0] = digi.watched[1] = -1;
    digi_port = -1;
}
