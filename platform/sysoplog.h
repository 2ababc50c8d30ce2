// The sysop log: one line per event a sysop needs, from every program of the loop, in one format.
#pragma once
#include <cstdarg>

// ---- sysoplog.cpp --------------------------------------------------------------------------

// A line reads
//   2027-01-03 09:15:02 node=3 caller="Demo Caller" home=/srv/bbs/node3 velmoran[1234] error: ...
// time first (local time), then the node, the caller and the home ("-" where not known), the
// program and its process, the level and the message. Each line is written whole with one
// write() on an O_APPEND descriptor, so the lines of many nodes never mix.
//
// Where it goes: to standard error unless that is the caller's line (a socket, a pty that is the
// caller's, or the descriptor sysoplog_caller_fd named), and to the file HALVORIA_LOG names when
// it is set. Never to the caller.
enum SysopLogLevel {
    kLogError = 0,  // something failed: the call, or what the sysop asked, did not go on
    kLogWarning = 1, // something is wrong but the call went on
    kLogNotice = 2, // an event of the call (starts, a door chosen, a door ended, ends)
};

constexpr int kSysopLogLine = 1024;    // the longest line written; longer messages are cut
constexpr int kSysopLogProgLen = 24;   // the program's name in a line
constexpr int kSysopLogNodeLen = 16;   // the node in a line
constexpr int kSysopLogCallerLen = 64; // the caller's name in a line
constexpr int kSysopLogHomeLen = 512;  // the home in a line

// Names the program (argv[0]'s last component is fine) and takes the node and caller from
// HALVORIA_NODE and HALVORIA_CALLER where they are set, and the home from the current directory.
// Opens HALVORIA_LOG. Safe to call again (after a chdir, say).
void sysoplog_open(const char *program);
// The caller's name and the node, once a program knows them (a drop file read). Null or ""
// leaves the value as it was.
void sysoplog_set_caller(const char *name);
void sysoplog_set_node(const char *node);
void sysoplog_set_home(const char *home);
// The descriptor the caller is on (-1: none): standard error that is the same open file is the
// caller's line, and the log keeps off it.
void sysoplog_caller_fd(int fd);
// 1 when standard error takes the log's lines (it is not the caller's line).
int sysoplog_to_stderr();
// While a full-screen program paints on the terminal that standard error is (the sysop's
// screen of a local login), lines for standard error are held (the last kSysopLogHeld of them)
// and written when it lets go: sysoplog_hold_stderr(1) before the first paint, (0) after the
// terminal is given back.
constexpr int kSysopLogHeld = 32;
void sysoplog_hold_stderr(int on);
// 1 when the log reaches anyone at all: standard error or the HALVORIA_LOG file.
int sysoplog_heard();

// One line. The message has no line end; control bytes in it are shown as '?'.
void sysoplog(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void sysoplog_v(int level, const char *fmt, va_list ap) __attribute__((format(printf, 2, 0)));

// Back to the initial state (no program, no file, the caller's line unknown), for tests.
void sysoplog_reset();
