// Whose terminal is /dev/tty. The question is asked of the caller's descriptor itself: an fd
// opened on /dev/tty stats as the generic device (5,0), never as the pty or serial line behind
// it, so comparing device numbers with it can never find the caller.
#include "platform/tty.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/sysoplog.h"

// 1 when fd is our session's controlling terminal.
int tty_is_controlling(int fd)
{
    if (fd < 0 || !isatty(fd))
        return 0;
    pid_t ours = getsid(0);
    pid_t its = tcgetsid(fd);
    return ours >= 0 && its == ours ? 1 : 0;
}

int tty_write_stops(int fd)
{
    struct termios t;
    if (!isatty(fd) || tcgetpgrp(fd) == getpgrp() || tcgetattr(fd, &t) != 0)
        return 0;
    return (t.c_lflag & TOSTOP) ? 1 : 0;
}

// /dev/tty for the sysop's screen and keys, never when it is the caller's line.
int tty_open_sysop(int caller_fd, int extra_flags)
{
    if (caller_fd >= 0 && tty_is_controlling(caller_fd))
        return -1;
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | extra_flags);
    if (fd < 0)
        return -1;
    if (!isatty(fd)) {
        close(fd);
        return -1;
    }
    // Started in the background of an interactive shell (a host command ending in &): the
    // terminal is the shell's, and taking it over would stop us (SIGTTOU, SIGTTIN) with the
    // caller waiting. So there is no sysop screen then.
    if (tcgetpgrp(fd) != getpgrp()) {
        static int said;
        if (!said) {
            said = 1;
            sysoplog(kLogWarning, "no sysop screen or keys: the terminal (/dev/tty) has another "
                                  "process group in its foreground (this program runs in the "
                                  "background, as a command started with &)");
        }
        close(fd);
        return -1;
    }
    return fd;
}
