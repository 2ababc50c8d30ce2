// dropout KIND FILE [SOURCE]: writes a drop file for the door about to run (DOOR.SYS of 52
// lines, DOOR32.SYS or DORINFO1.DEF) from the call's own drop file, with the caller's minutes
// as dropfix last charged them. Run from a door's batch file, where the current directory is
// still the home.
#pragma once
#include <cstddef>

constexpr int kOutLineMax = 512;   // longest line written (the conference list is cut there)
constexpr int kOutLinesMax = 52;   // lines of the longest kind written
constexpr int kOutPathMax = 1024;  // longest path taken from the command line

// The kinds written.
enum OutKind { OUT_DOORSYS, OUT_DOOR32, OUT_DORINFO, OUT_UNKNOWN };

// A drop file as lines without their ends.
struct OutLines {
    int count;
    char line[kOutLinesMax][kOutLineMax];
};

// ---- dropout.cpp ------------------------------------------------------------------------------

// The kind a KIND argument (or a file name) names, in any case: DOOR.SYS, DOOR32.SYS,
// DORINFOx.DEF.
OutKind dropout_kind(const char *name);
// The call's drop file in the current directory: DOOR.SYS, else DOOR32.SYS (the file dropfix
// charges). Null when there is neither.
const char *dropout_default_source();
// Fills out with the lines of kind made from the caller record the kit has read.
void dropout_lines(OutKind kind, int source_is_door32, OutLines *out);
// The whole program: the exit code.
int dropout_main(int argc, char **argv);
// The usage text (--help on standard output, a wrong command line on standard error).
extern const char kDropoutUsage[];
