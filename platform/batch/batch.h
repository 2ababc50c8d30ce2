// runbat: the DOS batch interpreter that runs KESTA.BAT, DORTORUN.BAT and the doors' own batch
// files on Linux. Only what those files use: @, ECHO, REM, labels and GOTO, CALL, IF [NOT]
// ERRORLEVEL / EXIST / ==, DEL, COPY, CD, drive changes, %0-%9, %% and %NAME%; every other
// line runs a program found in the current directory or on PATH, without a shell.
#pragma once
#include <csignal>
#include <cstddef>

#include "platform/dosfs.h"

constexpr int kBatchLineMax = 1024;  // longest batch line accepted (DOS took 127)
constexpr int kBatchParams = 10;     // %0 to %9
constexpr int kBatchMaxArgv = 64;    // words of one program's command line
constexpr int kBatchMaxDepth = 16;   // nested CALLs before we refuse
constexpr int kBatchLabelSig = 8;    // significant characters of a label

// One running batch file: what %0-%9 name and where the next line starts.
struct BatchCtx {
    char path[kDosPathMax];          // host path of the file, fixed when it was started
    char params[kBatchLineMax];      // %0 to %9, NUL-separated inside this buffer
    const char *param[kBatchParams]; // pointers into params; nullptr when absent
    long offset;                     // byte offset of the next line; -1 after a Ctrl-Z
};

// What a command asks of the loop that runs the current batch file.
enum BatchFlow {
    BATCH_NEXT = 0,  // go on with the next line
    BATCH_END = 1,   // the current batch file ends (a CALLer continues)
    BATCH_ABORT = 2, // every batch file ends (Ctrl-C between programs)
    BATCH_HANGUP = 3, // every batch file ends: the caller's line has hung up
};

// ---- batch_run.cpp: the interpreter state and loop ---------------------------------------

extern int batch_echo;                        // ECHO ON (1) or OFF (0); shared by nested files
extern int batch_errorlevel;                  // exit code of the last program run
extern int batch_depth;                       // CALL nesting of the file running now
extern volatile sig_atomic_t batch_interrupt; // set by SIGINT while no program runs
extern volatile sig_atomic_t batch_stop_signal; // SIGTERM or SIGHUP arrived: stop at the next line

// runbat's exit statuses besides 0 (ran to its end) and 128 + a signal.
constexpr int kRunbatNoBatch = 2; // no batch file to run (or no arguments)
constexpr int kRunbatBusy = 3;    // the home is busy with another call
constexpr int kRunbatHangup = 4;  // the caller hung up and the batch file was stopped
// The ERRORLEVEL of a command that is found nowhere, and of a program that cannot be started:
// non-zero, so that a loop's "IF ERRORLEVEL 1" ends it instead of spinning.
constexpr int kBatchNotFound = 127;
constexpr int kBatchCannotRun = 126;

// Sets up ctx for the batch file at host path, with %0 = name and %1.. = args.
int batch_ctx_init(BatchCtx *ctx, const char *hostpath, const char *name, char *const *args,
                   int nargs);
// Runs the batch file of ctx to its end; returns BATCH_END, BATCH_ABORT or BATCH_HANGUP.
int batch_run(BatchCtx *ctx);
// 1 when standard input is a socket or a tty (the caller's line, as a BBS hands it over) and
// has hung up. A socket caller sends no SIGHUP, so the loop asks between lines.
int batch_caller_gone();
// Runs one command line (already expanded, '@' removed) in ctx; returns a BatchFlow.
int batch_command(BatchCtx *ctx, char *cmd);
// Prints text to standard output with DOS's CR LF after it.
void batch_say(const char *text);
// Prints an interpreter message (for the sysop) to standard error, CR LF ended.
void batch_warn(const char *text);
// Remembers the current directory as the call's home, where the caller's drop file will be.
void batch_log_home();
// One line of the sysop log, with the caller's name and node from the home's DOOR.SYS (or
// DOOR32.SYS) when one was written since runbat started.
void batch_log(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void batch_reset();

// ---- batch_read.cpp: lines and labels ------------------------------------------------------

// Reads the line at ctx->offset into buf (line end removed) and moves past it. Returns 1 for a
// line, 0 at the end of the file (or a Ctrl-Z), -1 when the file is gone, 2 for a line that
// does not fit in size - 1 bytes with its LF (skipped whole; buf holds its start).
int batch_read_line(BatchCtx *ctx, char *buf, size_t size);
// Moves ctx to the line after label (":NAME"; first 8 characters, any case). 0, or -1 when
// the label is not in the file.
int batch_goto(BatchCtx *ctx, const char *label);

// ---- batch_expand.cpp: replaceable parameters and words ------------------------------------

// Replaces %0-%9, %% and %NAME% in line; 0, or -1 when the result does not fit in size.
int batch_expand(const BatchCtx *ctx, const char *line, char *out, size_t size);
// 1 for the blanks that separate words on a batch line.
int batch_is_blank(char c);
// Skips blanks.
char *batch_skip_blanks(char *s);
// Cuts the first word off s in place: returns it, and sets *rest to what follows its blanks.
char *batch_word(char *s, char **rest);
// Splits s in place into at most max words; returns the count, or -1 when there are more.
int batch_split(char *s, char **words, int max);
// Case-insensitive: 1 when s begins with the command name cmd followed by a delimiter that
// ends a command word (a blank or the end; and for ECHO and CD also '.', '\' and '/').
int batch_is_command(const char *s, const char *cmd, int dot_ok, char **rest);

// ---- batch_commands.cpp: the internal commands ---------------------------------------------

// Runs cmd when its first word is an internal command; *flow gets the result. Returns 1 when
// the line was an internal command, 0 when it names a program.
int batch_internal(BatchCtx *ctx, char *cmd, int *flow);
// The current directory as the prompt and CD show it: "C:\DIR" inside a mapped drive,
// otherwise the host path.
void batch_cwd_text(char *out, size_t size);

// ---- batch_exec.cpp: finding and running programs ------------------------------------------

enum BatchFound {
    FOUND_NONE = 0,    // no such program
    FOUND_PROGRAM = 1, // an executable file
    FOUND_BATCH = 2,   // a .bat file, run by the interpreter
};
// Finds a program word as DOS did: the current directory then PATH (a word with a directory
// is looked up only there), case-insensitively; as given, then with .bat, then without a .com
// or .exe suffix. The installation's own programs (velmoran, dropfix, ...) are looked for
// beside runbat first, so that a host's short PATH still finds them. Puts the host path in
// out and returns a BatchFound.
int batch_find(const char *word, char *out, size_t size);
// Runs the program at host path with argv (argv[0] the word as written), in the foreground of
// the same terminal. Returns its exit code (128 + signal when killed), or -1 when it could
// not be started (ERRORLEVEL is then left alone).
int batch_spawn(const char *hostpath, char *const *argv);
// A program runbat's executable also is (dropfix): the installation's file of that name is a
// link to runbat. A batch line that runs that very file (the same file as runbat's own
// executable) runs fn in a child of runbat, as the program would run after an exec, without
// loading a program again; any other file of the name (a sysop's own) is started as usual.
typedef int (*BatchTwinFn)(int argc, char **argv);
constexpr int kBatchTwinMax = 4;
void batch_twin(const char *name, BatchTwinFn fn);
// The name among the twins that path is started as: its own file name, or that of a link it
// points at, followed link by link ("fixdrop" -> dropfix -> runbat is dropfix); nullptr for
// none (runbat itself).
const char *batch_twin_name(const char *path);
// The caller's line as the host handed it over (a tty_restore slot, -1 when the line is no
// terminal): a program killed by a signal cannot put back what it changed on it, so
// batch_spawn does, and the next program of the loop finds the host's modes.
extern int batch_line_slot;
// Descriptors the programs of a batch file hand runbat to hold (a door's slot, taken by the
// guard DORTORUN.BAT runs first): held until the batch file that ran the program ends.
constexpr int kBatchHeldMax = 16;
// Makes the socket the programs hand them over on, named to them in HALVORIA_HOLD_FD.
void batch_hold_open();
// Takes what the program that just ended handed over.
void batch_hold_collect();
// Closes what programs of batch files deeper than depth handed over.
void batch_hold_release(int depth);
// Runs one command line naming a program or batch file; call = 1 for CALL (a batch file
// nests and returns), 0 otherwise (a batch file replaces the current one).
int batch_program(BatchCtx *ctx, char *cmd, int call);
