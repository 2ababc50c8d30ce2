// One call per home: the lock a call holds on its home (a node) from its start to its end.
#pragma once

// ---- homelock.cpp --------------------------------------------------------------------------

// The lock file in a home. The lock is an open-file-description lock (F_OFD_SETLK) on the whole
// file: it lives as long as any descriptor of that open file, is inherited across fork and exec,
// goes with the last descriptor however the process ends (SIGKILL included), can be tested
// without being taken (F_OFD_GETLK), and is a POSIX lock where a shared file system has them.
constexpr const char *kHomeLockName = ".halvoria.lock";
// The environment variable a program that took the lock (the door server) names its descriptor
// in, so the loop it starts adopts that lock instead of waiting on it.
constexpr const char *kHomeLockFdEnv = "HALVORIA_HOME_LOCK_FD";
constexpr int kHomeLockPathLen = 4096;

// Takes the lock of home (a directory; null or "" is the current directory) without waiting.
// The descriptor (close-on-exec) with the lock held; -1 with errno EWOULDBLOCK when another
// call holds it, or another errno when the lock file cannot be made or locked. The holder's
// process number is written into the file, for the sysop's tools to show.
int homelock_take(const char *home);
// The lock a parent took for this process: the descriptor kHomeLockFdEnv names when it is a
// locked lock file of home, made close-on-exec and the variable removed; else -1.
int homelock_adopt(const char *home);
// Whether a call holds home's lock, asked without taking it: 1 held, 0 free, -1 unknown (no
// lock file, or it cannot be read). *pid (may be null) gets the process number written in the
// file by its holder, 0 when none.
int homelock_busy(const char *home, long *pid);
