// The caller's line inside the kit: the own UART driver's queues and flags (serial*.cpp), the
// device and port opening (port.cpp), and the FOSSIL and Digiboard stand-ins (fossil.cpp,
// digi.cpp). Kit-internal; kit.h keeps the names the rest of the kit uses.
#pragma once
#include <csignal>
#include <cstdint>

#include "kit/kit.h"
#include "platform/uart.h"

// ---- kit/terminal/serial*.cpp: the own driver ------------------------------------------------

constexpr int kRqLen = 128;          // receive queue
constexpr int kTqLen = 2048;         // transmit queue
extern UartDevice *line_dev;         // the own driver's device, or null
extern uint8_t ier_value;            // 0x0D idle, 0x0B sending
extern int16_t fifo_burst;           // bytes per transmitter-empty interrupt (15 or 1)
extern uint8_t rts_dropped, xoff_paused, resume_tx;
extern int16_t tq_full;
extern int16_t dsr_state, dcd_state, dtr_state;
extern int16_t tx_wait_tries;
extern uint8_t rq_buf[kRqLen];
extern int16_t rq_head, rq_tail, rq_count;
extern uint8_t tq_buf[kTqLen];
extern int16_t tq_head, tq_tail, tq_count;

void serial_isr();                   // the serial handler
void serial_poll();                  // runs it while the device has an interrupt pending
void line_attach(UartDevice *d);     // the device the driver talks to (null: none)
// port_door32.cpp: the line DOOR32.SYS lines 1 and 2 name. 1 when they decide (*dev the line,
// null when unusable: told on standard error), 0 when COM *com is chosen the usual way.
int door32_line(int *com, UartDevice **dev);
void line_signals_on();              // SIGHUP is carrier loss, SIGPIPE becomes EPIPE
void line_signals_off();
int wait_tx_drain();
void rts_raise();
void rts_drop();
void line_defer(int on);             // 1: a buffering device writes whole buffers only
void line_wait_clock();              // a wait on the line: the time limit is checked as at a key poll
extern int32_t line_waits;           // times the driver waited for the line to take more

// ---- inside the driver: serial.cpp, serial_isr.cpp, serial_queue.cpp, serial_flow.cpp -------

constexpr int kCtrlK = 11, kCtrlS = 19;
constexpr int kRtsDropAt = 96, kRtsRaiseAt = 64; // receive queue marks for RTS
constexpr int kTqLast = kTqLen - 1;
constexpr int kPasteTries = 200;     // passes while the caller holds us when the queue is empty
constexpr int kPauseMs = 200, kDrainPauseMs = 55;
constexpr int kDrainPasses = 5;
constexpr int kThreWaitPasses = 2;   // pauses wait_thre allows: many byte times at 300 bps

// "Interrupts off/on" around the main flow's changes of shared counters. No handler runs
// inside the main flow's code, so they mark the sections and nothing more.
static inline void cli() {}
static inline void sti() {}

// serial.cpp: the device, the pump and the signals
extern volatile sig_atomic_t line_sighup; // SIGHUP arrived: the caller's terminal hung up
extern int16_t in_isr;               // serial_isr is running (it never nests)
extern int16_t gone_seen;            // line_gone has acted for this call
uint8_t inb(int reg);                // a UART register of the own driver's device
void outb(int reg, uint8_t v);
uint16_t drv(int fn, int al = 0);    // a FOSSIL or Digiboard call with AH = fn, AL = al; AX
int own_driver();                    // 1: the own UART driver serves the line
int line_open();                     // 1 when bytes for the caller have somewhere to go
void ctrlk_settle();                 // the end of every string sent
void ier_set(uint8_t v);
void ier_kick();                     // the UART raises the transmitter-empty interrupt again
void line_wait_raw(int ms);          // waits for the line up to ms, nothing deferred left behind
void line_wait(int ms);              // the same, keeping the clock's rules
// serial_queue.cpp: the transmit queue
void tq_put(uint8_t c);              // one byte in, by the rule that keeps unsent bytes safe
int tq_accepts();                    // 1 when tq_put would take a byte now
int tq_put_run(const char *s, int n); // as many of the n bytes as tq_put would take
int tq_free();                       // room in the transmit queue
void tx_kick();                      // restarts the transmitter-empty interrupt unless on

// ---- kit/terminal/fossil.cpp, digi.cpp: interrupt 14h stand-ins -----------------------------

struct Int14Regs {
    uint16_t ax, bx, cx, dx;
    const char *es_bx;               // a far pointer the driver hands back (06FFh)
};
void fossil_int14(Int14Regs *r);
void digi_int14(Int14Regs *r);
int fossil_fd();                     // the caller's descriptor it serves, or -1
int digi_fd();
UartDevice *digi_device();           // the device it serves, or null
void fossil_reset();
void digi_reset();

// ---- kit/terminal/port.cpp -----------------------------------------------------------------

constexpr int kLineChosenLen = 512;
// The caller's line serial_open chose and what decided it, for the sysop log.
extern char line_chosen[kLineChosenLen];

extern int16_t fossil_init_fn;       // 1C00h or 0400h
extern int16_t digi_baseline;
extern const char *port_sysfs_root;  // /sys/class/tty (tests point it elsewhere)
// 1 when standard error is standard input's own file: a notice there would reach the caller.
int stderr_is_stdin();

// ---- kit/terminal/fossil.cpp: a caller's port behind an interrupt 14h driver ------------------

constexpr int kPort14RxLen = 1024;   // the driver's own receive buffer
struct Int14Port {
    UartDevice *dev;                 // the device it serves, or null
    uint8_t rx[kPort14RxLen];
    int rx_head, rx_count;
    int watched[2];                  // descriptors the pump watches for it
    int check_ctrlk;                 // Ctrl-C/Ctrl-K checking on (FOSSIL 10h)
    int ctrlk_flag;                  // one arrived since the last 10h
    int tx_stopped;                  // 10h bit 1: bytes sent are dropped
    int dtr;                         // DTR as last set
};
// 0, or -1 with port14_why saying why the device cannot be the caller's line.
int port14_open(Int14Port *p, const char *path);
extern char port14_why[];            // why the last port14_open failed, for the sysop
void port14_close(Int14Port *p);
int port14_send(Int14Port *p, uint8_t b, int wait_ms); // 1 sent, 0 timed out
int port14_recv(Int14Port *p);       // a byte, or -1 when none came
uint8_t port14_msr(Int14Port *p);    // CTS, DSR, carrier as a FOSSIL reports them
uint8_t port14_lsr(Int14Port *p);    // data ready, THRE, TEMT
int port14_drain(Int14Port *p, int limit_ms); // until sent; 1 when it had to give up
void port14_dtr(Int14Port *p, int on);
void port14_settle(Int14Port *p);   // take input, notice a hang-up, update the watches
void line_gone();                    // serial.cpp: the link hung up, the call ends now
UartDevice *fossil_device();         // fossil.cpp: the device the FOSSIL serves, or null
