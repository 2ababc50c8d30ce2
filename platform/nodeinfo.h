// What a node is doing, for the sysop's tools (the console between runs, the node list), read
// only: the home lock asked without taking it, the call's own files, and the menu's answer on
// its console socket when it runs. Nothing here takes a lock a call waits on.
#pragma once
#include <ctime>

// ---- nodeinfo.cpp --------------------------------------------------------------------------

constexpr int kNodeTextLen = 128;
constexpr int kNodeUnknown = -32768; // a number nobody could tell

struct NodeInfo {
    int busy;                    // 1 a call holds the home, 0 none, -1 cannot tell
    long pid;                    // the call's first program (the lock's holder), 0 unknown
    time_t on_since;             // when that program started (0 unknown)
    int in_menu;                 // 1 when the menu answered: where is its menu file
    char caller[kNodeTextLen];   // the caller's name ("" unknown)
    char where[kNodeTextLen];    // the menu file, or the door's command from DORTORUN.BAT
    time_t where_since;          // when the door was chosen (0 unknown, or in the menu)
    int left;                    // minutes left, kNodeUnknown when nobody can tell
    int idle;                    // seconds without the caller's input, kNodeUnknown unknown
    int console;                 // 1 when a console is attached to the menu
};

// Fills *out for home. ask_ms: how long the menu may take to answer (0: do not ask).
void nodeinfo_read(const char *home, NodeInfo *out, int ask_ms);
// The door's command in a DORTORUN.BAT's text: its first line that is not @ECHO, the lockout
// check or its IF ERRORLEVEL line. Empty when there is none (the file written on leaving).
void nodeinfo_door_command(const char *bat, char *out, int size);
