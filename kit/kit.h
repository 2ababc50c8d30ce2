// The door kit's internal header: state and functions shared between the kit's own files.
// Door programs include ck.h only.
#pragma once
#include <cstddef>
#include <cstdint>
#include "kit/ck.h"

// ---- kit/host/caller.cpp --------------------------------------------------------------------

extern uint8_t dropfile_is_text;   // 1 when a text drop file was read (0 for PCBOARD.SYS)
extern int16_t dropfile_lines;     // line ends found in a text drop file
extern char time_opened[9];        // HH:MM:SS when the door opened

// ---- kit/host/dropfile_text.cpp, dropfile_*.cpp ------------------------------------------------

// A text drop file cut into lines: pointers into one buffer, each line NUL-terminated.
constexpr int kDropMaxLines = 64;
struct DropLines {
    char *data;                    // the file image (owned)
    int count;                     // lines found
    const char *line[kDropMaxLines];
};
// Reads the file at path (already the host's resolution of the drop-file path) and cuts it.
// Returns 0, 1 (cannot open), 2 (cannot read, empty, one byte) or 9 (no memory).
int read_text_dropfile(const char *path);
int read_pcboard_sys(const char *path);
void put_pcb_word(int value, int offset);
int toggle_pcb_flag(int value, int offset);
void pcboard_write_back();         // closing: the image over the file, then close and unlock
void pcboard_set_sysop_flag(char c); // image offset 8
char pcboard_sysop_flag();
int pcboard_is_open();
void dropfile_reset();

// ---- kit/host/timekeep.cpp --------------------------------------------------------------------

int minutes_of(const char *hhmm);
int minutes_since_open();
void clock_texts_refresh();        // ck_system_time_HHMMSS from the clock
void clock_texts_open();           // date, time and time_opened at opening
void event_setup();
void pcb12_minutes_left();
void event_warning();
void timekeep_reset();

// ---- kit/host/status.cpp -------------------------------------------------------------------------

extern int16_t status_mode;
void status_reset();

// The line state the sysop's port status screen shows. The serial driver defines it; until
// it does, kit/host/status_lines.cpp has a weak stand-in built on what the kit can read.
struct PortLineState {
    int16_t dsr, dcd, dtr;   // last known DSR, carrier and DTR: 0 or 1
    int16_t xoff_paused;     // the caller sent Ctrl-S
    int16_t tq_full;         // nonzero while a writer waits for room
    int16_t fifo_burst;      // 15 with a working FIFO, else 1
};
void port_line_state(PortLineState *out);

// ---- kit/terminal/output.cpp ------------------------------------------------------------------

extern int16_t ansi_mode;          // caller's terminal understands ANSI cursor control
extern int16_t carrier_lost;       // while nonzero ck_transmit_data sends nothing
extern const char *const color_codes[17];
void s_putstd_len(const char *s, size_t n); // ck_s_putstd of n bytes
void output_reset();

// ---- kit/terminal/input.cpp --------------------------------------------------------------------

extern int16_t status_refresh;     // redraw the status line at the next poll
extern int16_t ctrlk_seen;         // the caller's last byte was Ctrl-K
extern int16_t ctrlk_check;        // Ctrl-K checking on
extern int16_t par_pending;
extern int16_t scan_prefix;
void get_answer();
void kit_idle();                   // a wait loop found nothing: yield to the pump until the next tick
                                   // that matters (a second at most)
void kit_idle_until(int64_t tick); // the same, with a deadline in ticks
int ctrlk_look_due();              // a look for Ctrl-K could find something now
int ctrlk_look();                  // the look itself (takes one key), due or not
// How many ctrlk_look_due calls in a row from now would answer 0 without reading the clock,
// and the count moved on by n such calls without making them.
int ctrlk_free_looks();
void ctrlk_skip_looks(int n);
void input_reset();

// ---- kit/terminal/local.cpp ---------------------------------------------------------------------

extern int16_t last_local_key;
extern int16_t local_ext_key;
extern uint8_t local_attr;
extern int16_t status_drawing;
void local_putc(int c);
void local_puts(const char *s);
// After a display whose file the local screen still owes: the local halves of what is written
// next wait behind that debt (the caller's halves go at once) until something looks.
void local_defer_behind_debt();
void local_puts_dos(const char *s);
void set_local_attr(int attr);
int get_local_attr();
int get_cursor_row();
int get_cursor_col();
void window_release();
void window_reserve();
void idle_reset();
void local_reset();

// ---- kit/terminal/timer.cpp ----------------------------------------------------------------------

extern int16_t timer_suspended;
extern uint8_t idle_seconds, idle_minutes;    // time without input (kit seconds, kit minutes)
extern uint8_t warn_minutes, limit_minutes;   // ck_set_kybd_time's values (2 and 5)
extern int16_t speaker_on;                    // 1 while a beep sounds (4 ticks)
void timer_handler();              // run by the pump once a tick
int64_t timer_quiet_ticks();       // ticks the handler can run through unseen (-1: all)
void beep();
void speaker_off();
void timer_install();              // the pump's tick handler, SIGINT as Ctrl-Break
void timer_remove();
void timer_reset();

// ---- kit/terminal/serial*.cpp --------------------------------------------------------------------

extern int16_t port_active;        // bit 0: a serial port is in use
extern int16_t fossil_mode, digi_mode;
extern int16_t tx_held;
extern int16_t kbd_timed_out;
extern int16_t tx_running;
extern int16_t carrier_check;      // carrier loss is acted on in the transmit paths
int line_carrier_evented();        // carrier is there, and its loss would wake the pump
// Sees every byte the kit hands to the caller's line, whether or not a port is active (tests).
extern void (*remote_tap)(const char *bytes, size_t n);
void send_direct(int c);           // one byte straight to the line, past the queue
int wait_thre();                   // until the transmitter can take a byte (0: it gave up)
void remote_puts(const char *s);
void remote_write(const char *s, size_t n); // n bytes, as remote_puts sends a string
void remote_putc(int c);
uint8_t rx_get();
int modem_status();
void serial_reset();

// ---- kit/terminal/charset.cpp --------------------------------------------------------------------

// HALVORIA_CHARSET as opening read it.
enum { CHARSET_AUTO = 0, CHARSET_FORCE_CP437 = 1, CHARSET_FORCE_UTF8 = 2 };
extern int16_t charset_mode;
int charset_mode_of(const char *env);  // the setting's text (null: unset) as a charset_mode
void charset_open();               // serial_open: the setting read and put on the line
void charset_reset();

// ---- kit/terminal/port.cpp ----------------------------------------------------------------------

extern uint8_t irq_vector;         // interrupt number of ck_irq
extern uint8_t pic_mask_bit;       // ck_irq's bit in its interrupt controller's mask
extern uint8_t eoi_cmd;            // its specific end-of-interrupt command
extern int16_t port_from_cmdline;  // the command line named address and IRQ
int parse_port_spec(const char *first, const char *second, int *error_code);
void serial_open(int com);
void serial_close();
void uart_init();
void port_reset();

// Every module's reset, for in-process tests (kit/host/door.cpp).
void kit_reset_all();

// ---- kit/terminal/console.cpp: a sysop console attached from another terminal ----------------

// Offers the call to a console when there is no sysop terminal of its own: the socket of this
// home (see platform/console_sock.h) is listened on from the pump. Safe to call again.
void console_listen();
// A console attached now paints and takes keys; detach it (telling it why) and stop listening.
void console_stop(const char *why);
int console_attached();
void console_reset();
