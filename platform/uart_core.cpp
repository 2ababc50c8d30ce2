// The 8250/16550 register model every caller's-line device shares: interrupt identification
// with the chip's priorities, the receive FIFO, transmitter-empty and modem-status interrupts,
// and OUT2 gating the interrupt line as it does on a PC. The backend behind it decides when
// bytes arrive, when the transmitter has room and what the modem lines say.
#include <cstring>

#include "platform/uart.h"

// Receive capacity: the whole FIFO while it is on, one holding register otherwise.
static int rx_capacity(UartDevice *d)
{
    return (d->fcr & 1) ? kUartFifoLen : 1;
}

// Lets the backend top up the receive FIFO.
static void rx_refill(UartDevice *d)
{
    if (d->rx_pull && d->rx_count < rx_capacity(d))
        d->rx_pull(d);
}

// The pending source with the highest priority, as IIR reports it (kIirNone when none).
static uint8_t pending_source(UartDevice *d)
{
    if ((d->ier & kIerLine) && d->lsr_errors)
        return kIirLine;
    if ((d->ier & kIerRx) && d->rx_count > 0)
        return kIirRx;
    if ((d->ier & kIerThre) && d->thre_irq)
        return kIirThre;
    if ((d->ier & kIerModem) && d->msr_delta)
        return kIirModem;
    return kIirNone;
}

// Power-on state: everything off, transmitter empty. Every device's registers are this model's.
void uart_core_init(UartDevice *d, int has_fifo)
{
    d->read = uart_core_read;
    d->write = uart_core_write;
    d->irq_pending = uart_core_irq_pending;
    d->ier = 0;
    d->lcr = 0x03;
    d->mcr = 0;
    d->scr = 0;
    d->fcr = 0;
    d->msr_lines = 0;
    d->msr_seen = 0;
    d->msr_delta = 0;
    d->lsr_errors = 0;
    d->has_fifo = has_fifo;
    d->thre_irq = 0;
    memset(d->rx_fifo, 0, sizeof d->rx_fifo);
    d->rx_head = 0;
    d->rx_count = 0;
}

// One register read, with the side effects the chip has.
uint8_t uart_core_read(UartDevice *d, int reg)
{
    switch (reg & 7) {
    case UART_RBR: {
        if (d->rx_count == 0) {
            rx_refill(d);
            if (d->rx_count == 0)
                return 0;
        }
        uint8_t b = d->rx_fifo[d->rx_head];
        d->rx_head = (d->rx_head + 1) % kUartFifoLen;
        d->rx_count--;
        rx_refill(d);
        return b;
    }
    case UART_IER:
        return d->ier;
    case UART_IIR: {
        rx_refill(d);
        uint8_t src = pending_source(d);
        if (src == kIirThre)
            d->thre_irq = 0; // reading IIR clears a transmitter-empty interrupt
        return (uint8_t)(src | ((d->fcr & 1) ? kIirFifo : 0));
    }
    case UART_LCR:
        return d->lcr;
    case UART_MCR:
        return d->mcr;
    case UART_LSR: {
        rx_refill(d);
        uint8_t v = d->lsr_errors;
        d->lsr_errors = 0;
        if (d->rx_count > 0)
            v |= kLsrDR;
        if (d->tx_room(d)) {
            v |= kLsrTHRE;
            if (!d->tx_idle || d->tx_idle(d))
                v |= kLsrTEMT;
        }
        return v;
    }
    case UART_MSR: {
        if (d->lines_in)
            d->lines_in(d);
        uint8_t v = (uint8_t)(d->msr_lines | d->msr_delta);
        d->msr_delta = 0;
        d->msr_seen = d->msr_lines;
        return v;
    }
    default:
        return d->scr;
    }
}

// One register write.
void uart_core_write(UartDevice *d, int reg, uint8_t value)
{
    switch (reg & 7) {
    case UART_THR:
        d->thre_irq = 0;
        d->tx_byte(d, value);
        if (d->tx_room(d))
            d->thre_irq = 1; // the byte left at once: empty again
        break;
    case UART_IER: {
        uint8_t old = d->ier;
        d->ier = value & 0x0F;
        // Switching the transmitter-empty interrupt on while empty raises it.
        if (!(old & kIerThre) && (d->ier & kIerThre) && d->tx_room(d))
            d->thre_irq = 1;
        break;
    }
    case UART_FCR:
        if (!d->has_fifo)
            break;
        if (value & 2) {
            d->rx_count = 0;
            d->rx_head = 0;
        }
        d->fcr = (uint8_t)(value & 0xC9);
        if (!(value & 1)) {
            d->fcr = 0;
            if (d->rx_count > 1) { // leaving FIFO mode keeps the oldest byte only
                d->rx_count = 1;
            }
        }
        break;
    case UART_LCR:
        d->lcr = value;
        break;
    case UART_MCR:
        d->mcr = (uint8_t)(value & 0x1F);
        if (d->lines_out)
            d->lines_out(d, d->mcr);
        break;
    case UART_LSR:
    case UART_MSR:
        break;
    default:
        d->scr = value;
        break;
    }
}

// An interrupt reaches the controller only through OUT2, as on a PC.
int uart_core_irq_pending(UartDevice *d)
{
    if (!(d->mcr & kMcrOUT2))
        return 0;
    rx_refill(d);
    return pending_source(d) != kIirNone;
}

// A byte has arrived on the line; a full FIFO loses it and flags an overrun.
int uart_core_rx_push(UartDevice *d, uint8_t b)
{
    if (d->rx_count >= rx_capacity(d)) {
        d->lsr_errors |= kLsrOE;
        return 0;
    }
    d->rx_fifo[(d->rx_head + d->rx_count) % kUartFifoLen] = b;
    d->rx_count++;
    return 1;
}

// Bytes the receive FIFO can take now.
int uart_core_rx_room(UartDevice *d)
{
    return rx_capacity(d) - d->rx_count;
}

// The unread bytes of the receive FIFO, handed back in the order they arrived.
size_t uart_core_rx_take_back(UartDevice *d, uint8_t *out, size_t max)
{
    size_t n = 0;
    while (d->rx_count > 0 && n < max) {
        out[n++] = d->rx_fifo[d->rx_head];
        d->rx_head = (d->rx_head + 1) % kUartFifoLen;
        d->rx_count--;
    }
    return n;
}

// The modem lines changed: gather the deltas the next MSR read reports.
void uart_core_set_lines(UartDevice *d, uint8_t lines)
{
    lines &= 0xF0;
    uint8_t diff = (uint8_t)(lines ^ d->msr_lines);
    uint8_t delta = 0;
    if (diff & kMsrCTS)
        delta |= kMsrDCTS;
    if (diff & kMsrDSR)
        delta |= kMsrDDSR;
    if (diff & kMsrDCD)
        delta |= kMsrDDCD;
    if ((d->msr_lines & kMsrRI) && !(lines & kMsrRI))
        delta |= kMsrTERI;
    d->msr_delta |= delta;
    d->msr_lines = lines;
}

// A run of THR writes: the device takes what fits; empty again if room is left after them.
size_t uart_core_write_run(UartDevice *d, const uint8_t *b, size_t n)
{
    d->thre_irq = 0;
    size_t taken = d->tx_run(d, b, n);
    if (d->tx_room(d))
        d->thre_irq = 1;
    return taken;
}

// The transmitter has room again.
void uart_core_tx_done(UartDevice *d)
{
    d->thre_irq = 1;
}
