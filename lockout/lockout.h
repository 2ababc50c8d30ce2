// lockout DROPFILE LISTBASE: refuses a door to the callers named in LISTBASE.LST. The caller's
// name comes from the drop file, whose kind is told by its name as the door kit tells it.
#pragma once
#include <cstddef>

constexpr int kLockLineMax = 512;  // longest line read from a drop file or a list
constexpr int kLockNameMax = 2 * kLockLineMax + 2; // longest caller name (two lines joined)

// Results of lockout_caller_name.
enum LockNameResult {
    LOCK_NAME_OK = 0,
    LOCK_NAME_UNREADABLE = 1, // the drop file cannot be opened or read
    LOCK_NAME_MISSING = 2,    // it holds no caller name (too short, blank, or GENERIC.SYS)
    LOCK_NAME_UNKNOWN = 3,    // the file name is of no drop-file kind we know
};

// ---- lockout.cpp ----------------------------------------------------------------------------

// Reads the caller's name from the drop file: DOOR.SYS line 10, DOOR32.SYS line 6,
// DORINFOx.DEF lines 7 and 8,
// CALLINFO.BBS line 1, PCBOARD.SYS offset 84 (or 14 in the older layout). A LockNameResult.
int lockout_caller_name(const char *dropfile, char *out, size_t size);
// 1 when name is a line of the list (any case, blanks around ignored), 0 when it is not,
// -1 when the list cannot be read.
int lockout_listed(const char *listpath, const char *name);
// The whole program: the exit code (1 refuses the door).
int lockout_main(int argc, char **argv);
