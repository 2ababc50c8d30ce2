// Homes copied from the source tree and programs started in them with a caller's line on their
// standard input and output, as a BBS hands a door its caller.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// Copies the folder src_rel of the source tree into dir, as cp -r does. True when it worked.
bool tu_copy_home(const char *src_rel, const std::string &dir);

// The embedded example home in dir, its DOOR.SYS naming COM1, which HALVORIA_COM1=stdio hands
// over.
void tu_make_com1_home(const std::string &dir);

// A local-login DOOR.SYS of 52 lines (COM0:, colour) whose caller has the given security level
// (line 15) and minutes left (lines 18 and 19).
std::string tu_local_door_sys(const std::string &level = "10", int minutes = 60);

// Starts bin with argv (argv[0] first) in home, in a session of its own, fd as its standard
// input and output, its errors dropped and every other descriptor closed (so a caller's end
// closes only when the test closes it). HALVORIA_COM1 is stdio, HALVORIA_TELNET is telnet (unset
// for nullptr), and with build_path the built programs come first on PATH. The child's pid.
pid_t tu_start_on_line(const std::string &bin, const std::vector<std::string> &argv,
                       const std::string &home, int fd, const char *telnet, bool build_path);

// The exit status of pid (128 + signal when killed) once it ended within ms, else -1; a child
// still running is left running.
int tu_wait_exit(pid_t pid, int ms);

// A loopback TCP connection made through a listener of its own on a free port: the caller's
// end in *client, the end a BBS would hand over in *server. False when a step failed.
bool tu_loopback_pair(int *client, int *server);

// A child that leads a session of its own, killed with its session when the test lets go.
struct TuSession {
    pid_t pid = -1;
    // Its exit status once it ended within ms, else -1.
    int wait_exit(int ms);
    ~TuSession();
};
