// The caller's line: the serial handler. What an interrupt from the UART did on the PC: bytes
// received (Ctrl-K, Ctrl-S, the receive queue and RTS), the transmitter fed from the queue while
// CTS allows, and the modem lines watched. The pump runs it when the device's descriptor is
// ready and serial_poll whenever the device says an interrupt is pending.
#include <csignal>
#include <cstring>

#include "kit/terminal/line.h"
#include "platform/clock.h"
#include "platform/pump.h"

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

