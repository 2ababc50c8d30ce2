// The terminals a program of the loop meets: which of them is the caller's line, and what a
// program changed on them, put back on every way out.
#pragma once
#include <termios.h>

// ---- tty_owner.cpp: whose terminal is /dev/tty ----------------------------------------------

// 1 when fd is a terminal and the controlling terminal of this process's session, that is the
// terminal /dev/tty opens. A host that runs doors on a pty (forkpty) makes the caller's line
// exactly that.
int tty_is_controlling(int fd);
// Opens /dev/tty for the sysop (extra_flags are added to O_RDWR | O_NOCTTY | O_CLOEXEC) unless
// there is no controlling terminal or caller_fd (-1: the caller is on no descriptor) is it.
// The descriptor, or -1.
int tty_open_sysop(int caller_fd, int extra_flags);
