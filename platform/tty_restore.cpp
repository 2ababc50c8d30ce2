// One way back for every terminal a program changes. A record is taken before the first change
// and kept on a descriptor of its own; the orderly close puts it back and forgets it, and
// whatever is still recorded when the program ends (exit(), a crash, a kill) is put back by
// the same function, from an exit hook or a signal handler.
#include "platform/tty.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

// A terminal as it was before this program changed it.
struct TtyRestoreSlot {
    int fd;                // our own descriptor on it, or -1 when the slot is free
    struct termios modes;  // its modes then
    int flags;             // its file status flags then (O_NONBLOCK among them)
};

static TtyRestoreSlot restore_slots[kTtyRestoreSlots];
static int restore_slots_ready = 0; // every slot marked free
static int restore_guarded = 0; // exit and signal hooks installed
void (*tty_restore_farewell)() = nullptr;

// Modes and flags of slot s back on its terminal.
static void restore_apply(const TtyRestoreSlot &s)
{
    tcsetattr(s.fd, TCSANOW, &s.modes);
    fcntl(s.fd, F_SETFL, s.flags);
}

int tty_restore_record(int fd)
{
    if (!restore_slots_ready) {
        for (TtyRestoreSlot &s : restore_slots)
            s.fd = -1;
        restore_slots_ready = 1;
    }
    if (fd < 0 || !isatty(fd))
        return -1;
    for (int i = 0; i < kTtyRestoreSlots; i++) {
        TtyRestoreSlot &s = restore_slots[i];
        if (s.fd >= 0)
            continue;
        struct termios m;
        int fl = fcntl(fd, F_GETFL);
        if (tcgetattr(fd, &m) != 0 || fl < 0)
            return -1;
        int own = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        if (own < 0)
            return -1;
        s.modes = m;
        s.flags = fl;
        s.fd = own; // last: a signal handler sees a slot only once it is whole
        return i;
    }
    return -1;
}

const struct termios *tty_restore_modes(int slot)
{
    if (slot < 0 || slot >= kTtyRestoreSlots || restore_slots[slot].fd < 0)
        return nullptr;
    return &restore_slots[slot].modes;
}

void tty_restore_reapply(int slot)
{
    if (slot >= 0 && slot < kTtyRestoreSlots && restore_slots[slot].fd >= 0)
        restore_apply(restore_slots[slot]);
}

void tty_restore_put_back(int slot)
{
    if (slot < 0 || slot >= kTtyRestoreSlots || restore_slots[slot].fd < 0)
        return;
    TtyRestoreSlot &s = restore_slots[slot];
    restore_apply(s);
    int fd = s.fd;
    s.fd = -1;
    close(fd);
}

void tty_restore_all()
{
    if (!restore_slots_ready)
        return;
    for (const TtyRestoreSlot &s : restore_slots)
        if (s.fd >= 0)
            restore_apply(s);
}

// A fatal or terminating signal: the terminals back, then the signal's own end.
static void restore_on_signal(int sig)
{
    if (tty_restore_farewell)
        tty_restore_farewell();
    tty_restore_all();
    signal(sig, SIG_DFL);
    raise(sig);
}

void tty_restore_guard()
{
    if (restore_guarded)
        return;
    restore_guarded = 1;
    atexit(tty_restore_all);
    const int fatal[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
    for (int sig : fatal)
        signal(sig, restore_on_signal);
    // These only where the program has no handler of its own: the kit takes SIGHUP as carrier
    // loss and setup takes SIGTERM and SIGHUP as the sysop leaving, each ending in order.
    const int polite[] = {SIGTERM, SIGQUIT, SIGHUP};
    for (int sig : polite) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_DFL)
            signal(sig, restore_on_signal);
    }
}
