// Port selection, opening and closing: the command line's PORT: specification, the standard
// COM ports and the Linux device behind each, and the hooking of the tick, Ctrl-Break,
// status-row and local console services for as long as the door is open.
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kit/terminal/line.h"
#include "platform/pump.h"
#include "platform/screen.h"
#include "platform/serial_ports.h"
#include "platform/sysoplog.h"
#include "platform/tty.h"

uint16_t ck_uart_base; // I/O base of the UART
int16_t ck_irq;        // its IRQ line, 0..15

uint8_t irq_vector;            // the IRQ's interrupt number
uint8_t pic_mask_bit;          // its bit in its interrupt controller's mask
uint8_t eoi_cmd;               // its specific end-of-interrupt command
int16_t port_from_cmdline;     // the command line named address and IRQ
int16_t ck_line_notice = 1;
char line_chosen[kLineChosenLen];
static uint8_t vectors_hooked; // tick, Ctrl-Break, status rows and console are in place
int16_t fossil_init_fn = 0x1C00;  // the AX that initialised the FOSSIL (1C00h or 0400h)
int16_t digi_baseline;            // Digiboard function 12h right after opening
static uint8_t saved_lcr, saved_mcr; // the UART's LCR and MCR as opening found them
const char *port_sysfs_root = "/sys/class/tty"; // where PORT:addr:irq is looked up

constexpr int kSpecCopyLen = 15;   // characters of an argument looked at
constexpr int kSpecColonSpan = 12; // colons are counted among these
constexpr int kSpecField2 = 5;     // just past "PORT:"
constexpr int kSpecAddrLen = 4;    // characters of the address used
constexpr int kSpecIrqLen = 2;     // digits of the IRQ used

enum { kPortBadSpec = 7, kPortNoDriver = 8 };

// The standard ports, COM1..COM4.
struct StdPort {
    uint16_t base;
    int16_t irq;
};
static const StdPort std_ports[4] = {{0x3F8, 4}, {0x2F8, 3}, {0x3E8, 4}, {0x2E8, 3}};

// Interrupt number, mask bit and end-of-interrupt for an IRQ; 0 when it names no line.
static int irq_setup(int irq)
{
    if (irq >= 0 && irq <= 7) {
        eoi_cmd = (uint8_t)(0x60 + irq);
        irq_vector = (uint8_t)(irq + 8);
        pic_mask_bit = (uint8_t)(1u << irq);
        return 1;
    }
    if (irq >= 8 && irq <= 15) {
        eoi_cmd = (uint8_t)(0x60 + irq - 8);
        irq_vector = (uint8_t)(irq + 0x68);
        pic_mask_bit = (uint8_t)(1u << (irq - 8));
        return 1;
    }
    return 0;
}

// The address field: each character shifted in as a hex digit, with no check of its own.
static uint16_t spec_address(const char *field)
{
    unsigned value = 0;
    for (int i = 0; i < kSpecAddrLen && field[i]; i++) {
        int c = (unsigned char)field[i];
        int digit = c > '9' ? c - 55 : c - '0';
        value = ((value << 4) | (unsigned)digit) & 0xFFFFu;
    }
    return (uint16_t)value;
}

// The decimal value of the first two characters of the IRQ field (empty reads as 0).
static int spec_irq(const char *field)
{
    char digits[kSpecIrqLen + 1] = {};
    for (int i = 0; i < kSpecIrqLen && field[i]; i++)
        digits[i] = field[i];
    return atoi(digits);
}

// Parses one argument that holds "PORT"; 0 or the error code.
static int parse_one_spec(char *copy)
{
    int colons = 0;
    for (int i = 0; i < kSpecColonSpan && copy[i]; i++) {
        if (copy[i] == ':') {
            copy[i] = 0;
            colons++;
        }
    }
    if (colons != 2) {
        ck_local = 1;
        return kPortBadSpec;
    }
    const char *field2 = copy + kSpecField2;
    const char *field3 = field2 + strlen(field2) + 1;
    if (field2[0] == 'F') {
        ck_port = (int16_t)(field3[0] - '0' - 1);
        Int14Regs r = {};
        r.ax = (uint16_t)fossil_init_fn;
        r.dx = (uint16_t)ck_port;
        fossil_int14(&r);
        if (r.ax != 0x1954) {
            fossil_init_fn = 0x0400;
            r = Int14Regs{};
            r.ax = 0x0400;
            r.dx = (uint16_t)ck_port;
            fossil_int14(&r);
        }
        if (r.ax != 0x1954) {
            fossil_mode = 0;
            ck_local = 1;
            sysoplog(kLogWarning, "PORT:F serves the connection on standard input and output: %s",
                     port14_why);
            return kPortNoDriver;
        }
        fossil_mode = 1;
        ck_FOSSIL = 1;
        port_active = 1;
        return 0;
    }
    if (field2[0] == 'D') {
        ck_port = (int16_t)(field3[0] - '0');
        Int14Regs r = {};
        r.ax = 0x06FF;
        r.dx = (uint16_t)ck_port;
        digi_int14(&r);
        char id[5] = {};
        for (int i = 0; i < 4 && r.es_bx && r.es_bx[i] && r.es_bx[i] != ' '; i++)
            id[i] = r.es_bx[i];
        if (strcmp(id, "DIGI") != 0) {
            ck_local = 1;
            sysoplog(kLogWarning, "PORT:D:%d serves /dev/ttyD%d: %s", ck_port, ck_port,
                     port14_why);
            return kPortNoDriver;
        }
        const uint16_t calls[3] = {0x2001, 0x0900, 0x1200};
        for (uint16_t ax : calls) {
            r = Int14Regs{};
            r.ax = ax;
            r.dx = (uint16_t)ck_port;
            digi_int14(&r);
        }
        digi_baseline = (int16_t)r.ax;
        digi_mode = 1;
        ck_Digiboard = 1;
        port_active = 1;
        return 0;
    }
    ck_uart_base = spec_address(field2);
    int irq = spec_irq(field3);
    if (!irq_setup(irq)) {
        ck_local = 1;
        return kPortBadSpec;
    }
    ck_irq = (int16_t)irq;
    port_from_cmdline = 1;
    ck_local = 0;
    return 0;
}

// The command line's port specification, looked for in first and then second. 0 when there
// is none or it is good; 1 with *error_code 7 (malformed) or 8 (driver not there).
int parse_port_spec(const char *first, const char *second, int *error_code)
{
    const char *args[2] = {first, second};
    for (const char *arg : args) {
        // Room for the copy, its terminator and a third field that starts just past it.
        char copy[kSpecCopyLen + 2] = {};
        if (arg)
            for (int i = 0; i < kSpecCopyLen && arg[i]; i++)
                copy[i] = (char)toupper((unsigned char)arg[i]);
        if (!strstr(copy, "PORT")) continue;
        int code = parse_one_spec(copy);
        if (code == 0) return 0;
        if (error_code) *error_code = code;
        return 1;
    }
    return 0;
}

// The video hook's record of an 09h write: the kit's local attribute follows it.
static void hook_attr(uint8_t attr)
{
    set_local_attr(attr);
}

// ---- which device is the caller's line --------------------------------------------------

constexpr int kChoiceSourceLen = 96;
constexpr int kChoiceNoticeLen = 640;

// The device a rule chose and what the sysop is told about it.
struct LineChoice {
    char path[kSerialPathLen];       // a device, or "stdio"
    char source[kChoiceSourceLen];   // what decided, for every message
    char notice[kChoiceNoticeLen];   // said on standard error when the choice was a guess
};

// A rule of the port choice: 1 when it decides (c filled), 0 when it does not apply, -1 when it
// decides that there is no line (c->source says why).
typedef int (*LineRule)(int com, LineChoice *c);

// A command-line PORT:address:irq is the /dev/ttyS* with that port and irq.
static int rule_cmdline(int, LineChoice *c)
{
    if (!port_from_cmdline)
        return 0;
    snprintf(c->source, sizeof c->source, "PORT:%X:%d on the command line", ck_uart_base, ck_irq);
    if (serial_port_match(port_sysfs_root, ck_uart_base, ck_irq, c->path, sizeof c->path) == 0)
        return 1;
    sysoplog(kLogError, "%s names no serial port: nothing in %s has port %X and irq %d",
             c->source, port_sysfs_root, ck_uart_base, ck_irq);
    return -1;
}

// HALVORIA_COMn names the device (or stdio) for COM n.
static int rule_setting(int com, LineChoice *c)
{
    char name[16];
    snprintf(name, sizeof name, "HALVORIA_COM%d", com);
    const char *value = getenv(name);
    if (!value || !value[0])
        return 0;
    snprintf(c->path, sizeof c->path, "%s", value);
    snprintf(c->source, sizeof c->source, "%s=%.*s", name, kChoiceSourceLen / 2, value);
    return 1;
}

// With no setting, a caller handed over on standard input (a socket, as every telnet host
// does it, or a pty that is our own terminal, as a forkpty host does it) is the caller: a
// standard port there would only be a modem nobody is on. Said once, with how to choose.
static int rule_stdio_guess(int com, LineChoice *c)
{
    const char *kind = serial_stdio_kind();
    int socket = kind && (strcmp(kind, "a socket") == 0 || kind == kSerialListening);
    if (!kind || (!socket && !tty_is_controlling(0)))
        return 0;
    snprintf(c->path, sizeof c->path, "%s", kSerialStdio);
    snprintf(c->source, sizeof c->source, "%s on standard input; HALVORIA_COM%d is not set", kind,
             com);
    snprintf(c->notice, sizeof c->notice,
             "the drop file names COM%d and HALVORIA_COM%d is not set: the caller is served on "
             "standard input and output (%s). Set HALVORIA_COM%d=stdio to keep this, or to the "
             "caller's device (such as /dev/ttyS%d)",
             com, com, kind, com, com - 1);
    return 1;
}

// Otherwise COM n is the standard device. Said once too: on many machines it is there, and
// answers, with nobody behind it.
static int rule_standard(int com, LineChoice *c)
{
    snprintf(c->path, sizeof c->path, "/dev/ttyS%d", com - 1);
    snprintf(c->source, sizeof c->source, "the standard device; HALVORIA_COM%d is not set", com);
    snprintf(c->notice, sizeof c->notice,
             "the drop file names COM%d and HALVORIA_COM%d is not set: the caller is served on "
             "the standard device %s. Set HALVORIA_COM%d to the caller's device to keep this or "
             "choose another, or to stdio when the caller is on standard input and output",
             com, com, c->path, com);
    return 1;
}

// The rules in the order they are asked; the first that applies decides.
static const LineRule line_rules[] = {rule_cmdline, rule_setting, rule_stdio_guess, rule_standard};

int stderr_is_stdin()
{
    struct stat in, err;
    return fstat(0, &in) == 0 && fstat(2, &err) == 0 && in.st_dev == err.st_dev &&
           in.st_ino == err.st_ino;
}

// 1 when standard error is the caller's own line: a notice there would reach the caller, not
// the sysop.
static int stderr_is_caller(const LineChoice *c)
{
    return strcmp(c->path, kSerialStdio) == 0 && stderr_is_stdin();
}

// The advice after every message about a line that cannot be the caller.
static void say_no_line(int com, const LineChoice *c, const char *why)
{
    sysoplog(kLogError,
             "COM%d is %s (%s): %s; the call ends. Set HALVORIA_COM%d to the caller's "
             "device, or to stdio when the caller is on standard input and output",
             com, c->path, c->source, why, com);
}

// The device for COM com by the first rule that decides, opened. Null when there is none or
// it cannot be the caller's line; the sysop has been told which and why. c keeps the choice.
static UartDevice *open_line_device(int com, LineChoice *c)
{
    memset(c, 0, sizeof *c);
    int rc = 0;
    for (LineRule rule : line_rules)
        if ((rc = rule(com, c)) != 0)
            break;
    if (rc < 0)
        return nullptr;
    char why[kSerialWhyLen];
    UartDevice *d = serial_port_open(c->path, why, sizeof why);
    if (!d) {
        say_no_line(com, c, why);
        return nullptr;
    }
    if (c->notice[0] && ck_line_notice && !stderr_is_caller(c))
        sysoplog(kLogNotice, "%s", c->notice);
    return d;
}

// The descriptor the caller is on, so the local screen and keyboard keep off it.
static int caller_fd()
{
    if (fossil_mode)
        return fossil_fd();
    if (digi_mode)
        return digi_fd();
    if (line_dev) {
        short ev;
        return line_dev->watch(line_dev, 0, &ev);
    }
    return -1;
}

// Opens the way to the caller for COM number com, then hooks the tick, Ctrl-Break, the status
// rows and the local console. A local login gets the hooks all the same. A device that cannot
// be opened is a port without carrier: the door closes at once.
void serial_open(int com)
{
    snprintf(line_chosen, sizeof line_chosen, "%s",
             (ck_local & 0xFF) == 1 ? "none: a local login"
             : fossil_mode          ? "PORT:F, standard input and output"
             : digi_mode            ? "PORT:D, a multiport board's device"
                                    : "no COM port the kit knows");
    if ((ck_local & 0xFF) != 1 && !fossil_mode && !digi_mode) {
        int known = 1;
        UartDevice *handed = nullptr;
        int door32 = door32_line(&com, &handed);
        if (!port_from_cmdline) {
            if (com >= 1 && com <= 4) {
                ck_uart_base = std_ports[com - 1].base;
                ck_irq = std_ports[com - 1].irq;
                irq_setup(ck_irq);
            } else {
                port_active = 0;
                known = 0;
            }
        }
        if (known) {
            line_signals_on();
            LineChoice choice;
            if (door32) {
                // DOOR32.SYS named the line itself; the rules below are for COM ports.
                memset(&choice, 0, sizeof choice);
                snprintf(choice.path, sizeof choice.path, "handle %ld",
                         static_cast<long>(ck_comm_handle));
                snprintf(choice.source, sizeof choice.source, "DOOR32.SYS lines 1 and 2");
                line_attach(handed);
            } else {
                line_attach(open_line_device(com, &choice));
            }
            snprintf(line_chosen, sizeof line_chosen, "COM%d, %s (%s)", com, choice.path,
                     choice.source);
            ck_raise_dtr();
            if (line_dev && !ck_check_cd()) {
                if (door32)
                    sysoplog(kLogError, "the caller's line that DOOR32.SYS names (%s) has no "
                                        "carrier: the connection is gone; the call ends",
                             choice.path);
                else
                    say_no_line(com, &choice, "no carrier (DCD is low) when the port was opened");
            }
            if (!line_dev || !ck_check_cd()) {
                ck_DUMP_USER = 1;
                carrier_lost = 1;
                port_active = 0;
                ck_lower_dtr();
            } else {
                port_active = 1;
                saved_lcr = line_dev->read(line_dev, UART_LCR);
                saved_mcr = line_dev->read(line_dev, UART_MCR);
                uart_init();
                serial_poll(); // the handler is in place: the pump watches the device
            }
        }
    } else if (fossil_mode || digi_mode) {
        line_signals_on();
    }
    rts_dropped = 0;
    xoff_paused = 0;
    tq_full = 0;
    ctrlk_seen = 0;
    carrier_check = 1;
    charset_open();

    timer_install();
    if (ck_NO_STATUS == 0) {
        screen_sync();
        screen_hook_on = 1;
        screen_hook_attr_fn = hook_attr;
    }
    // The pump reads the keyboard once it is open; the renderer paints at every wait.
    int fd = caller_fd();
    // The log keeps off the caller's line; a local login has nobody on one. A line that could
    // not be opened leaves the log to judge standard error itself.
    if (fd >= 0 || (ck_local & 0xFF) == 1)
        sysoplog_caller_fd(fd);
    screen_render_open(fd);
    keyboard_open(fd);
    vectors_hooked = 1;
}

// Resets and starts the UART: pending conditions cleared, FIFO detected, interrupts and the
// modem lines on.
void uart_init()
{
    if (!line_dev)
        return;
    line_dev->write(line_dev, UART_IER, 0);
    line_dev->read(line_dev, UART_RBR);
    line_dev->read(line_dev, UART_MSR);
    line_dev->read(line_dev, UART_LSR);
    line_dev->write(line_dev, UART_FCR, 0xC1);
    fifo_burst = (line_dev->read(line_dev, UART_IIR) & 0x80) ? 15 : 1;
    ier_value = 0x0D;
    line_dev->write(line_dev, UART_IER, 0x0D);
    line_dev->write(line_dev, UART_MCR, 0x0B);
}

// Lets what is queued go (within the drain's limit), then puts the UART back as opening
// found it and gives the device up.
static void close_own_driver()
{
    int n = ck_tqueue_len();
    tx_wait_tries = (int16_t)(n ? n : 1);
    carrier_check = 1;
    ck_carrier_on();
    wait_tx_drain();
    serial_poll();
    line_dev->write(line_dev, UART_IER, 0);
    line_dev->read(line_dev, UART_RBR);
    line_dev->write(line_dev, UART_LCR, saved_lcr);
    line_dev->write(line_dev, UART_MCR, (carrier_lost & 1) ? (uint8_t)(saved_mcr & 0x09) : saved_mcr);
    if (fifo_burst != 1) {
        line_dev->write(line_dev, UART_FCR, 1);
        line_dev->write(line_dev, UART_FCR, 0);
    }
}

// Gives the line back and takes every hook away, leaving the sysop's terminal as it was. Safe
// to call again (closing runs from exit handlers too).
void serial_close()
{
    if ((ck_local & 1) == 0 && (port_active & 1)) {
        if (fossil_mode) {
            Int14Regs r = {};
            r.ax = 0x0800;
            r.dx = (uint16_t)ck_port;
            fossil_int14(&r);
            r = Int14Regs{};
            r.ax = (uint16_t)(fossil_init_fn + 0x0100);
            r.dx = (uint16_t)ck_port;
            fossil_int14(&r);
        } else if (digi_mode) {
            for (;;) {
                Int14Regs r = {};
                r.ax = 0x1200;
                r.dx = (uint16_t)ck_port;
                digi_int14(&r);
                if ((int16_t)r.ax >= digi_baseline || ck_DUMP_USER == 1)
                    break;
                pump(55);
            }
        } else if (line_dev) {
            close_own_driver();
        }
    }
    port_active = 0;
    if (line_dev) {
        UartDevice *d = line_dev;
        line_attach(nullptr);
        d->close(d);
    }
    fossil_reset();
    digi_reset();
    line_signals_off();
    if (vectors_hooked) {
        timer_remove();
        if (ck_NO_STATUS != 1) {
            screen_sync();
            screen_hook_on = 0;
            screen_hook_attr_fn = nullptr;
        }
        keyboard_close();
        screen_render_flush();
        if (ck_NO_STATUS == 0)
            screen_render_blank_from(kScreenRows - 2); // the status rows go with the door
        screen_render_close();
        vectors_hooked = 0;
    }
    speaker_off();
}

// Back to the state before any door was opened.
void port_reset()
{
    if (vectors_hooked || line_dev)
        serial_close();
    ck_uart_base = 0;
    ck_irq = 0;
    irq_vector = 0;
    pic_mask_bit = 0;
    eoi_cmd = 0;
    port_from_cmdline = 0;
    ck_line_notice = 1;
    vectors_hooked = 0;
    fossil_init_fn = 0x1C00;
    digi_baseline = 0;
    saved_lcr = saved_mcr = 0;
    port_sysfs_root = "/sys/class/tty";
}
