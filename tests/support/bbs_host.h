// A BBS host of our own, as Linux BBS hosts hand a caller to a door: it listens on a loopback
// TCP port, takes one caller, writes the node's DOOR.SYS and starts the door's command on the
// caller, either on a pty it made (forkpty, the pty the command's controlling terminal and its
// standard input and output, the host itself speaking telnet to the caller) or on the caller's
// TCP socket itself. When the command ends the host says so to the caller and hangs up.
#pragma once
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "support/homes.h"

enum BbsHostMode {
    kHostForkpty, // the command on a pty; the host bridges it to the caller's socket
    kHostSocket,  // the caller's socket is the command's standard input and output
};

struct BbsHost : TuSession {
    int port = 0;       // where callers connect
    std::string report; // written when the call is over: "exit=N modes=same|changed"
    // Standard error on the caller's line too, as inetd and most forkpty hosts leave it; else
    // it goes to door_sys_path + ".stderr".
    bool stderr_on_line = false;

    // Listens, then serves one caller in a process of its own: door_sys goes to door_sys_path
    // when the caller connects, and argv runs in cwd with env added to the host's own.
    bool start(BbsHostMode mode, const std::vector<std::string> &argv, const std::string &cwd,
               const std::map<std::string, std::string> &env, const std::string &door_sys_path,
               const std::string &door_sys);
};

// An LF-only DOOR.SYS as Linux hosts write it for a telnet node: line 1 COM1:, a colour caller
// of level 10 with the given minutes.
std::string tu_host_door_sys(int minutes);

// A loopback port that was free a moment ago.
int tu_free_port();

// True once something listens on 127.0.0.1:port (seen in /proc/net/tcp, so no connection is
// used up finding out).
bool tu_wait_listening(int port, int ms);
