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
// 1 when a write to fd would stop this process: fd is a terminal whose foreground is another
// process group (we run in the background, as a command started with &) and it stops such
// writers (stty tostop). A line for the sysop is better lost than the call stopped.
int tty_write_stops(int fd);

// ---- tty_restore.cpp: one way back for every terminal a program changes -----------------------

// Whatever a program changes on a terminal it does not own (the caller's line, the sysop's
// terminal) is recorded here before the change, and put back by one path that every way out
// takes: the orderly close, exit(), and a fatal or terminating signal.
constexpr int kTtyRestoreSlots = 8; // terminals one program may have changed at once

// Records fd's modes and file status flags as they are now (on a descriptor of its own, so the
// record outlives fd). The slot, or -1 when fd is no terminal or every slot is taken.
int tty_restore_record(int fd);
const struct termios *tty_restore_modes(int slot); // the modes recorded in slot
void tty_restore_reapply(int slot);  // puts slot's modes back, keeps the record
void tty_restore_put_back(int slot); // puts them back and forgets the record
// Puts every recorded terminal back; safe in a signal handler.
void tty_restore_all();
// Makes exit() and the fatal signals (and SIGTERM, SIGQUIT and SIGHUP where nobody handles
// them) pass through tty_restore_all. Once; the recorders call it.
void tty_restore_guard();
// Written to the terminal on a fatal signal before its modes go back (the renderer's colours
// off and cursor on); safe in a signal handler.
extern void (*tty_restore_farewell)();
