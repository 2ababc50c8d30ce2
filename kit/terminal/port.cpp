// Port selection, opening and closing: the command line's PORT: specification, the standard
// COM ports and the Linux device behind each, and the hooking of the tick, Ctrl-Break,
// status-row and local console services for as long as the door is open.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "kit/terminal/line.h"
#include "platform/pump.h"
#include "platform/screen.h"
#include "platform/serial_ports.h"

uint16_t ck_uart_base; // I/O base of the UART
int16_t ck_irq;        // its IRQ line, 0..15

uint8_t irq_vector;            // the IRQ's interrupt number
uint8_t pic_mask_bit;          // its bit in its interrupt controller's mask
uint8_t eoi_cmd;               // its specific end-of-interrupt command
int16_t port_from_cmdline;     // the command line named address and IRQ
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

// The Linux device for the port opening has chosen: the sysfs match of a command-line address
// and IRQ, else COM com's name. Null when there is none or it cannot be opened.
static UartDevice *open_line_device(int com)
{
    char path[kSerialPathLen];
    if (port_from_cmdline) {
        if (serial_port_match(port_sysfs_root, ck_uart_base, ck_irq, path, sizeof path) != 0)
            return nullptr;
    } else if (serial_port_path(com, path, sizeof path) != 0) {
        return nullptr;
    }
    return serial_port_open(path);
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
            line_attach(door32 ? handed : open_line_device(com));
            ck_raise_dtr();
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
    vectors_hooked = 0;
    fossil_init_fn = 0x1C00;
    digi_baseline = 0;
    saved_lcr = saved_mcr = 0;
    port_sysfs_root = "/sys/class/tty";
}
