// A simulated 8250/16550 for tests: the caller's bytes wait on a wire and reach the receive
// FIFO one per byte time, the transmitter shifts one byte out per byte time, and the modem
// lines are whatever the test scripts. Nothing here waits: the test turns the byte clock.
#include <cstdlib>
#include <cstring>

#include "platform/uart.h"

constexpr int kSimTxFifoLen = 16;

struct UartSim {
    uint8_t wire[kUartSimWireLen];  // bytes on their way in
    size_t wire_head, wire_count;
    uint8_t tx_fifo[kSimTxFifoLen]; // written and not yet shifted out
    int tx_head, tx_count;
    int shifting;                   // a byte is in the shift register
    uint8_t shift_byte;
    char sent[kUartSimWireLen];     // bytes that left, for the test to take
    size_t sent_count;
    int instant;                    // a written byte leaves at once
};

static UartSim *sim_of(UartDevice *d)
{
    return static_cast<UartSim *>(d->impl);
}

// A byte has left the UART.
static void sim_emit(UartSim *s, uint8_t b)
{
    if (s->sent_count < sizeof s->sent)
        s->sent[s->sent_count++] = (char)b;
}

// THRE: the transmit FIFO (or holding register) is empty.
static int sim_tx_room(UartDevice *d)
{
    return sim_of(d)->tx_count == 0;
}

// TEMT: the shift register is empty too.
static int sim_tx_idle(UartDevice *d)
{
    UartSim *s = sim_of(d);
    return s->tx_count == 0 && !s->shifting;
}

// A THR write: into the FIFO (16 deep with FIFOs on, else the one holding register).
static void sim_tx_byte(UartDevice *d, uint8_t b)
{
    UartSim *s = sim_of(d);
    if (s->instant) {
        sim_emit(s, b);
        return;
    }
    int cap = (d->fcr & 1) ? kSimTxFifoLen : 1;
    if (s->tx_count >= cap)
        return; // written over a full FIFO: lost, as on the chip
    s->tx_fifo[(s->tx_head + s->tx_count) % kSimTxFifoLen] = b;
    s->tx_count++;
}

// Nothing for the pump to watch.
static int sim_watch(UartDevice *, int, short *events)
{
    if (events)
        *events = 0;
    return -1;
}

static void sim_service(UartDevice *, int, short)
{
}

static void sim_close(UartDevice *d)
{
    free(d->impl);
    free(d);
}

// A simulated UART, with or without a working FIFO; modem lines all low until scripted.
UartDevice *uart_sim_open(int has_fifo)
{
    UartDevice *d = static_cast<UartDevice *>(calloc(1, sizeof(UartDevice)));
    UartSim *s = static_cast<UartSim *>(calloc(1, sizeof(UartSim)));
    if (!d || !s) {
        free(d);
        free(s);
        return nullptr;
    }
    uart_core_init(d, has_fifo);
    d->watch = sim_watch;
    d->service = sim_service;
    d->close = sim_close;
    d->kind = "sim";
    d->tx_room = sim_tx_room;
    d->tx_idle = sim_tx_idle;
    d->tx_byte = sim_tx_byte;
    d->impl = s;
    return d;
}

// The caller types these: they go on the wire and arrive with the byte clock.
void uart_sim_send(UartDevice *d, const void *bytes, size_t n)
{
    UartSim *s = sim_of(d);
    const uint8_t *p = static_cast<const uint8_t *>(bytes);
    for (size_t i = 0; i < n && s->wire_count < kUartSimWireLen; i++) {
        s->wire[(s->wire_head + s->wire_count) % kUartSimWireLen] = p[i];
        s->wire_count++;
    }
}

// Byte times pass: one byte arrives and one leaves per step.
int uart_sim_clock(UartDevice *d, int steps)
{
    UartSim *s = sim_of(d);
    int n = 0;
    for (; n < steps; n++) {
        if (s->wire_count > 0) {
            uart_core_rx_push(d, s->wire[s->wire_head]);
            s->wire_head = (s->wire_head + 1) % kUartSimWireLen;
            s->wire_count--;
        }
        if (s->shifting) {
            sim_emit(s, s->shift_byte);
            s->shifting = 0;
        }
        if (s->tx_count > 0) {
            s->shift_byte = s->tx_fifo[s->tx_head];
            s->tx_head = (s->tx_head + 1) % kSimTxFifoLen;
            s->tx_count--;
            s->shifting = 1;
            if (s->tx_count == 0)
                uart_core_tx_done(d);
        }
    }
    return n;
}

// The modem's lines as the test wants them (CTS, DSR, RI, DCD bits of MSR).
void uart_sim_lines(UartDevice *d, uint8_t msr_lines)
{
    uart_core_set_lines(d, msr_lines);
}

// Takes the bytes sent so far.
size_t uart_sim_sent(UartDevice *d, char *out, size_t max)
{
    UartSim *s = sim_of(d);
    size_t n = s->sent_count < max ? s->sent_count : max;
    memcpy(out, s->sent, n);
    memmove(s->sent, s->sent + n, s->sent_count - n);
    s->sent_count -= n;
    return n;
}

// Bytes still on the wire.
size_t uart_sim_wire_left(UartDevice *d)
{
    return sim_of(d)->wire_count;
}

// A transmitter that never holds a byte back (for tests that only watch what was sent).
int uart_sim_instant_tx(UartDevice *d, int on)
{
    int old = sim_of(d)->instant;
    sim_of(d)->instant = on;
    return old;
}
