// mknodes HOME COUNT DROPFILE: the homes of a board with several nodes. HOME is a configured
// Halvoria home; it stays the one shared set of menus, display files, batch files,
// BULLETIN.DAT and log. Each node gets HOME/node<n> holding only its own velmoran.ctl (the
// shared directories named from there), KESTA.BAT (copying that node's drop file) and, when
// HOME logs, a log.log naming the same log; the files of a call are made there by the loop.
#pragma once
#include <cstddef>

constexpr int kNodesMax = 99;        // node numbers 1..99
constexpr int kCtlLines = 7;         // values of velmoran.ctl
constexpr int kCtlValueMax = 40;     // the widest value velmoran reads from a line
constexpr int kLogPathMax = 79;      // the widest log path velmoran reads from log.log
constexpr int kNodeTextMax = 256;    // a value or line built here, before its width is checked
constexpr int kNodePathMax = 4096;   // a path on this machine
constexpr int kHomeMax = 1024;       // the shared home's full path
constexpr int kKestaMax = 2048;      // a node's whole KESTA.BAT

// ---- mknodes.cpp ----------------------------------------------------------------------------

// A directory value of HOME's velmoran.ctl as a node's home must hold it: empty (HOME itself)
// becomes "..\", a relative one gets "..\" before it, one that starts at the root or with a
// drive is kept. 0, or -1 when the result does not fit size.
int mknodes_shared_dir(const char *value, char *out, size_t size);
// The node's own home directory value (line 7): empty stays empty (the current directory, where
// the node's KESTA.BAT runs), anything else gets "node<n>\" after it.
int mknodes_home_dir(const char *value, int node, char *out, size_t size);
// DROPFILE with every "{N}" replaced by the node's number. 0, or -1 when it does not fit.
int mknodes_dropfile(const char *pattern, int node, char *out, size_t size);
// The node's KESTA.BAT: the loop as setup writes it, copying dropfile into the current
// directory (the node's home, where the host starts it) and coming back to nodedir after each
// door (a DOOR32.SYS board when dropfile's name is DOOR32.SYS). It first sets HALVORIA_SHARED
// to the shared home with a final slash, for door batch files that name their programs from
// there (the demo home's do). Length, or -1.
int mknodes_kesta(const char *dropfile, const char *shared, const char *nodedir, char *buf,
                  size_t size);
// The whole program: 0, or 1 with a message on standard error and nothing written.
// What --help prints, and a wrong call to stderr.
extern const char kMknodesUsage[];
int mknodes_main(int argc, char **argv);
