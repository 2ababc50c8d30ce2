// How many callers may run a door at once. Most door games keep one game file and allow one
// caller; the sysop says so per door, in a side file of the menu directory (the menu file's
// lines have no room for it). A caller running the door holds one slot: an OFD lock on one
// byte of the door's slot file in the menu directory, which every node shares. The lock goes
// with its last descriptor however the door's run ends.
#pragma once
#include <cstddef>

// ---- doorslot.cpp --------------------------------------------------------------------------

// The side file in the menu directory: lines "BATCHFILE,COUNT" (TW2002.BAT,1); a door not in
// it, or with COUNT 0, may run for any number of callers.
constexpr const char *kDoorLimitName = "DOORLIM.DAT";
constexpr int kDoorLimitMax = 99;     // the most slots a door can have
constexpr int kDoorSlotPathMax = 4096;
// The descriptor runbat passes every program it runs, a socket on which a program hands runbat
// a descriptor to hold until the batch file that ran the program ends (the slot of a door
// held for the door's run, though the guard that took it has ended).
constexpr const char *kHoldFdEnv = "HALVORIA_HOLD_FD";

// The limit of the door whose batch file is file, from menudir's side file (menudir a DOS
// directory value ending in a separator, or ""): 0 for none.
int doorslot_limit(const char *menudir, const char *file);
// Sets it (0 removes the door's line), rewriting the side file crash-safe. 0, or -1.
int doorslot_set_limit(const char *menudir, const char *file, int limit);
// The door's slot file: menudir + the batch file's name up to its first period + ".RUN".
int doorslot_path(const char *menudir, const char *file, char *out, size_t size);
// The slots of the door that nobody holds, asked without taking one; -1 when the slot file
// cannot be made.
int doorslot_free(const char *path, int limit);
// Takes a free slot: the descriptor (close-on-exec) holding it; -1 with errno EWOULDBLOCK
// when all limit slots are held, or another errno.
int doorslot_take(const char *path, int limit);
// Hands fd to the runbat that runs this program (kHoldFdEnv). 0, or -1 when there is none.
int doorslot_hand_over(int fd);
