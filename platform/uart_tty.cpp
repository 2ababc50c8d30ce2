// A Linux tty as the caller's line: raw mode with the speed, character size and parity left as
// the BBS set them, CLOCAL on, kernel flow control off (the driver does RTS/CTS itself), MCR
// mapped to DTR and RTS through TIOCMSET, MSR read through TIOCMGET, LSR from what the
// descriptor can read and whether its output queue has drained. What opening changed is put
// back at close. A pty has no modem lines: it is treated like a stream (carrier while open).
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/tty.h"
#include "platform/uart_link.h"

struct TtyState {
    int restore_slot;       // termios and flags as we found them (tty_restore), or -1
};

static TtyState *tty_of(UartDevice *d)
{
    return static_cast<TtyState *>(link_of(d)->tty);
}

// MSR from the real modem lines (a stream's rule when there are none).
static void tty_lines_in(UartDevice *d)
{
    UartLink *l = link_of(d);
    if (!l->modem_lines || d->hung_up) {
        link_refresh_lines(d);
        return;
    }
    int bits = 0;
    if (ioctl(l->in_fd, TIOCMGET, &bits) != 0) {
        link_refresh_lines(d);
        return;
    }
    uint8_t lines = 0;
    if (bits & TIOCM_CTS)
        lines |= kMsrCTS;
    if (bits & TIOCM_DSR)
        lines |= kMsrDSR;
    if (bits & TIOCM_RNG)
        lines |= kMsrRI;
    if (bits & TIOCM_CD)
        lines |= kMsrDCD;
    uart_core_set_lines(d, lines);
}

// DTR and RTS follow MCR. Without modem lines, lowering DTR ends the link as for a stream.
static void tty_lines_out(UartDevice *d, uint8_t mcr)
{
    UartLink *l = link_of(d);
    link_rts(d, mcr);
    int dtr = (mcr & kMcrDTR) != 0;
    if (!l->modem_lines) {
        if (l->dtr_was && !dtr && !d->hung_up) {
            link_flush(d);
            link_hang_up(d);
        }
        l->dtr_was = dtr;
        return;
    }
    int bits = 0;
    if (ioctl(l->in_fd, TIOCMGET, &bits) == 0) {
        bits &= ~(TIOCM_DTR | TIOCM_RTS);
        if (dtr)
            bits |= TIOCM_DTR;
        if (mcr & kMcrRTS)
            bits |= TIOCM_RTS;
        ioctl(l->in_fd, TIOCMSET, &bits);
    }
    l->dtr_was = dtr;
}

// TEMT: our buffer is empty and so is the kernel's output queue.
static int tty_tx_idle(UartDevice *d)
{
    UartLink *l = link_of(d);
    if (d->hung_up)
        return 1;
    if (l->out_len != l->out_pos)
        return 0;
    int queued = 0;
    if (ioctl(l->out_fd, TIOCOUTQ, &queued) != 0)
        return 1;
    return queued == 0;
}

// Buffered output goes out (briefly), then termios and flags as they were.
static void tty_close(UartDevice *d)
{
    TtyState *t = tty_of(d);
    link_drain(d);
    tty_restore_put_back(t->restore_slot);
    free(t);
    link_free(d);
}

// The line discipline out of the way, the line's own settings kept.
static void tty_make_raw(struct termios *t)
{
    t->c_iflag &= ~(tcflag_t)(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                              IXOFF | IXANY | IMAXBEL);
    t->c_oflag &= ~(tcflag_t)OPOST;
    t->c_lflag &= ~(tcflag_t)(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t->c_cflag |= (tcflag_t)(CLOCAL | CREAD);
    t->c_cflag &= ~(tcflag_t)CRTSCTS;
    t->c_cc[VMIN] = 1;
    t->c_cc[VTIME] = 0;
}

static UartDevice *tty_device_new(int fd, int owns);

// Opens the tty at path (our own descriptor), or takes fd as it is (a BBS's pty on stdio).
UartDevice *uart_tty_open(const char *path, int fd)
{
    if (!path)
        return tty_device_new(fd, 0);
    fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    return tty_device_new(fd, 1);
}

UartDevice *uart_tty_adopt(int fd)
{
    return tty_device_new(fd, 1);
}

// The tty device on fd; owns: fd is closed when opening fails and at close.
static UartDevice *tty_device_new(int fd, int owns)
{
    if (fd < 0 || !isatty(fd)) {
        if (owns)
            close(fd);
        return nullptr;
    }
    TtyState *t = static_cast<TtyState *>(calloc(1, sizeof(TtyState)));
    UartDevice *d = t ? link_device_new(fd, fd, owns) : nullptr;
    if (!d) {
        free(t);
        if (owns)
            close(fd);
        return nullptr;
    }
    UartLink *l = link_of(d);
    l->tty = t;
    // Recorded before the change, so that every way out of the program puts the line back as
    // the host left it, for the next program on it.
    t->restore_slot = tty_restore_record(fd);
    if (const struct termios *found = tty_restore_modes(t->restore_slot)) {
        struct termios raw = *found;
        tty_make_raw(&raw);
        tty_restore_guard();
        tcsetattr(fd, TCSANOW, &raw);
    }
    int bits = 0;
    l->modem_lines = ioctl(fd, TIOCMGET, &bits) == 0;
    if (l->modem_lines) {
        d->mcr = (uint8_t)(((bits & TIOCM_DTR) ? kMcrDTR : 0) | ((bits & TIOCM_RTS) ? kMcrRTS : 0));
        l->dtr_was = (bits & TIOCM_DTR) != 0;
    }
    if (l->modem_lines) {
        d->tx_run = nullptr; // real CTS: the driver looks at it before every byte
        d->rx_holds = 0;     // and RTS is a wire to a real modem
    }
    d->lines_evented = !l->modem_lines;
    d->kind = "tty";
    d->lines_in = tty_lines_in;
    d->lines_out = tty_lines_out;
    d->tx_idle = tty_tx_idle;
    d->close = tty_close;
    tty_lines_in(d);
    d->msr_seen = d->msr_lines;
    d->msr_delta = 0;
    return d;
}
