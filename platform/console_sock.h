// Where a call's sysop console meets it: a UNIX socket per home in a directory only the
// board's account can reach, and the few messages the console program and velmoran exchange
// over it. The attaching terminal itself crosses as a descriptor (SCM_RIGHTS).
#pragma once
#include <sys/types.h>

#include <cstddef>

// ---- console_sock.cpp ----------------------------------------------------------------------

constexpr int kConsolePathLen = 108;  // sun_path's size
constexpr int kConsoleTermLen = 64;   // the console's TERM, with its terminator
constexpr int kConsoleReplyLen = 512; // one reply line
// Ctrl-] detaches a console: none of the sysop keys, and the key telnet users already know.
constexpr unsigned char kConsoleDetachKey = 0x1D;
// The environment variable that names the meeting directory instead of the usual places.
constexpr const char *kConsoleDirEnv = "HALVORIA_CONSOLE_DIR";

// What a console asks for.
enum ConsoleAsk : char {
    kConsoleAttach = 'k', // paint on my terminal and take its keys (the descriptor comes along)
    kConsoleQuery = 'q',  // tell me about the call, one line, and hang up
    kConsoleWatch = 'w',  // paint on my terminal, but my keys are my own (the descriptor comes)
};

// The hello a console sends first (with the terminal's descriptor for kConsoleAttach).
struct ConsoleHello {
    char magic[4]; // "HVC1"
    char ask;      // ConsoleAsk
    char term[kConsoleTermLen];
};

// The meeting directories of account uid, the usual one first: HALVORIA_CONSOLE_DIR when set,
// else /run/user/UID/halvoria where the account's runtime directory exists, then
// /tmp/halvoria-UID. n: how many were written (at most 2).
int console_dirs(uid_t uid, char out[2][kConsolePathLen]);
// Makes (or checks) the directory velmoran listens in: a real directory, owned by this account,
// reachable by nobody else. 0, or -1 with *why saying what is wrong.
int console_dir_ready(const char *dir, const char **why);
// The socket of home (resolved to its real path) in dir. 0, or -1 when the path is too long or
// home does not exist.
int console_sock_path(const char *dir, const char *home, char *out, size_t size);
// The peer's account on a connected UNIX socket, or -1.
long console_peer_uid(int s);
// Connects to the console socket of home (trying every directory of the accounts that may hold
// it: ours, then the home's owner). The socket, or -1 with errno from the last try (ENOENT:
// no call is listening).
int console_connect(const char *home);
