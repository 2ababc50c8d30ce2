// The caller's line at register level: what the kit's UART driver reads and writes in place of
// an 8250/16550 at an I/O base. Three devices implement it: a simulated UART for tests, a Linux
// tty, and a stream (socket or pipe) seen as a UART. All share one register model (uart_core).
#pragma once
#include <cstddef>
#include <cstdint>

// Register offsets from the port base.
enum {
    UART_RBR = 0, UART_THR = 0, UART_IER = 1, UART_IIR = 2, UART_FCR = 2,
    UART_LCR = 3, UART_MCR = 4, UART_LSR = 5, UART_MSR = 6, UART_SCR = 7,
};

constexpr uint8_t kIerRx = 0x01, kIerThre = 0x02, kIerLine = 0x04, kIerModem = 0x08;
constexpr uint8_t kIirNone = 0x01, kIirModem = 0x00, kIirThre = 0x02, kIirRx = 0x04,
                  kIirLine = 0x06, kIirTimeout = 0x0C, kIirFifo = 0xC0;
constexpr uint8_t kLsrDR = 0x01, kLsrOE = 0x02, kLsrPE = 0x04, kLsrFE = 0x08, kLsrBI = 0x10,
                  kLsrTHRE = 0x20, kLsrTEMT = 0x40;
constexpr uint8_t kMsrDCTS = 0x01, kMsrDDSR = 0x02, kMsrTERI = 0x04, kMsrDDCD = 0x08,
                  kMsrCTS = 0x10, kMsrDSR = 0x20, kMsrRI = 0x40, kMsrDCD = 0x80;
constexpr uint8_t kMcrDTR = 0x01, kMcrRTS = 0x02, kMcrOUT1 = 0x04, kMcrOUT2 = 0x08;

constexpr int kUartFifoLen = 16;   // a 16550A's receive FIFO

// What a telnet client said of its character set: agreed to one through the CHARSET option,
// or (nothing agreed) sent a terminal type that names UTF-8.
enum { kCharsetAgreedNone = 0, kCharsetAgreedUtf8 = 1, kCharsetAgreedCp437 = 2, kCharsetTypeUtf8 = 3 };
constexpr int kCharsetTtypeLen = 41;   // a terminal type with its terminator (RFC 1091: 40)

struct UartDevice {
    // ---- the interface the driver uses --------------------------------------------------
    uint8_t (*read)(UartDevice *d, int reg);
    void (*write)(UartDevice *d, int reg, uint8_t value);
    int (*irq_pending)(UartDevice *d);                  // 1: the driver's handler should run
    int (*watch)(UartDevice *d, int slot, short *events); // slot 0/1: fd for the pump, or -1
    void (*service)(UartDevice *d, int fd, short revents); // the pump found fd ready
    void (*close)(UartDevice *d);                       // puts back what opening changed; frees d
    // The caller's character set, on a device that carries a terminal's bytes (null on one
    // that does not: the simulated UART). set_utf8: 1 turns CP437's upper half into UTF-8 on
    // the way out and typed UTF-8 into CP437 on the way in, 0 carries bytes as they are.
    // charset_ask: on a telnet link, lets the caller's client tell its character set
    // (CHARSET) and terminal type (TTYPE), and with ask 1 asks for them now. charset_hint: what the client said: kCharsetAgreed* as the
    // result, the terminal type into ttype (empty when none came).
    void (*set_utf8)(UartDevice *d, int on);
    void (*charset_ask)(UartDevice *d, int ask);
    int (*charset_hint)(UartDevice *d, char *ttype, size_t len);
    const char *kind;      // "sim", "tty" or "stream"
    int hung_up;           // the link is gone for good (a descriptor hung up)
    int lines_evented;     // 1: carrier goes only with a hang-up the pump is woken for (a
                           // stream, a pty), so nobody has to read the lines to notice
    // 1: this program is the caller's modem (a socket, pipe or pty), so RTS is honoured at once:
    // while it is low nothing more is taken from the descriptor and what the receive FIFO held
    // goes back to wait there. 0: a real UART or the simulated one, where RTS is a wire.
    int rx_holds;

    // ---- the register model (uart_core.cpp) ---------------------------------------------
    uint8_t ier, lcr, mcr, scr, fcr;
    uint8_t msr_lines;     // CTS, DSR, RI, DCD as they are now
    uint8_t msr_seen;      // the lines as the last MSR read reported them (for the deltas)
    uint8_t msr_delta;     // delta bits gathered since the last MSR read
    uint8_t lsr_errors;    // OE/PE/FE/BI waiting to be read
    int has_fifo;          // 16550A: FCR bit 0 switches the FIFOs on
    int thre_irq;          // transmitter-empty interrupt waiting
    uint8_t rx_fifo[kUartFifoLen];
    int rx_head, rx_count; // FIFO read position and fill (1 slot while the FIFO is off)

    // ---- the backend ----------------------------------------------------------------------
    int (*tx_room)(UartDevice *d);              // THR can take a byte now
    int (*tx_idle)(UartDevice *d);              // everything written has left the device
    void (*tx_byte)(UartDevice *d, uint8_t b);
    void (*lines_out)(UartDevice *d, uint8_t mcr); // DTR/RTS changed
    void (*lines_in)(UartDevice *d);            // refresh msr_lines before MSR is read
    void (*rx_pull)(UartDevice *d);             // room in the FIFO: move waiting bytes in
    // A run of THR writes at once, for a device whose CTS is "the buffer can take more" rather
    // than a wire checked before every byte; takes what fits and returns how many. Null on a
    // device that needs the per-byte look at CTS (a real UART, the simulated one).
    size_t (*tx_run)(UartDevice *d, const uint8_t *b, size_t n);
    void (*tx_flush)(UartDevice *d);            // hands buffered bytes on now (null: none kept)
    int tx_defer;          // 1: buffered bytes wait for a full buffer or tx_flush, not the pump
    void *impl;            // the backend's own state
};

// ---- uart_core.cpp: the register model shared by every device ------------------------------

void uart_core_init(UartDevice *d, int has_fifo);
uint8_t uart_core_read(UartDevice *d, int reg);
void uart_core_write(UartDevice *d, int reg, uint8_t value);
int uart_core_irq_pending(UartDevice *d);
int uart_core_rx_push(UartDevice *d, uint8_t b); // a byte arrived; 0 when lost (overrun)
int uart_core_rx_room(UartDevice *d);            // bytes the receive FIFO can still take
// Empties the receive FIFO into out, oldest first, for a device that takes back what the driver
// has not read; returns how many (at most max).
size_t uart_core_rx_take_back(UartDevice *d, uint8_t *out, size_t max);
void uart_core_set_lines(UartDevice *d, uint8_t lines); // new CTS/DSR/RI/DCD; deltas gathered
void uart_core_tx_done(UartDevice *d);           // the backend made room: THRE again
// THR writes of a run through tx_run: as many as the device takes (returned), THRE as after
// the last of them. Only for a device with tx_run.
size_t uart_core_write_run(UartDevice *d, const uint8_t *b, size_t n);

// ---- uart_sim.cpp: a simulated 8250/16550 with scripted modem lines and a byte clock ---------

constexpr int kUartSimWireLen = 8192;  // bytes on their way in, and sent bytes kept for tests
UartDevice *uart_sim_open(int has_fifo);
void uart_sim_send(UartDevice *d, const void *bytes, size_t n); // the caller types these
// One byte time per step: a byte on the wire reaches the receive FIFO, the transmitter
// finishes the byte it was shifting out. Returns the steps taken.
int uart_sim_clock(UartDevice *d, int steps);
void uart_sim_lines(UartDevice *d, uint8_t msr_lines); // script CTS/DSR/RI/DCD
size_t uart_sim_sent(UartDevice *d, char *out, size_t max); // sent bytes so far (taken)
size_t uart_sim_wire_left(UartDevice *d);       // bytes not yet arrived
int uart_sim_instant_tx(UartDevice *d, int on); // 1: a written byte leaves at once

// ---- uart_tty.cpp: a Linux tty -------------------------------------------------------------

// Opens path (or takes fd when path is null) as the caller's line: raw mode keeping speed,
// character size and parity; CLOCAL; no kernel flow control. Null when it is not a tty.
UartDevice *uart_tty_open(const char *path, int fd);
// The same for a tty descriptor opened by the caller, which the device now owns (closed at close).
UartDevice *uart_tty_adopt(int fd);

// ---- uart_stream.cpp: a socket or pipe seen as a UART ----------------------------------------

// in_fd and out_fd may be the same descriptor. telnet: 1 speak telnet, 0 not, -1 guess (a TCP
// socket speaks telnet; HALVORIA_TELNET=0/1 overrides the guess). The descriptors are left open
// at close unless owns_fds.
UartDevice *uart_stream_open(int in_fd, int out_fd, int telnet, int owns_fds);
