// runbat FILE [ARGS]: runs a DOS batch file. The exit status tells a host how the call ended:
// 0 the batch file ran to its end, 2 no batch file to run, 3 the home is busy with another
// call, 4 the caller hung up, 128 + N stopped by signal N (130: Ctrl-C between programs). A
// runbat run inside a call (a door's batch file started as a program) ends with the last
// ERRORLEVEL instead, as a CALLed file would leave it for the file that called it.
#include <sys/auxv.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "dropfix/dropfix.h"
#include "platform/batch/batch.h"
#include "platform/cli.h"
#include "platform/homelock.h"
#include "platform/sysoplog.h"
#include "platform/tty.h"

// Set for everything a call's runbat starts: a runbat run from inside the call (a door's own
// batch file started as a program) is part of that call and takes no lock of its own.
static const char kCallLockedEnv[] = "HALVORIA_CALL_LOCKED";

static const char kUsage[] =
    "Usage: runbat FILE [ARGS]\n"
    "Runs the DOS batch file FILE (FILE.BAT when FILE has no extension) with %1.. = ARGS,\n"
    "as the BBS runs KESTA.BAT for a caller. One call per home: the home is locked for the\n"
    "whole call. Programs of the installation (velmoran, dropfix, lockout, ...) are found\n"
    "beside runbat first, then in the current directory, then on PATH.\n"
    "\n"
    "Exit status: 0 the batch file ran to its end; 2 no such batch file (or usage);\n"
    "3 the home is busy with another call; 4 the caller hung up; 128+N stopped by signal N\n"
    "(130: Ctrl-C between programs). Inside a call: the last ERRORLEVEL.\n";

// Ctrl-C while no program runs: the loop stops at the next line.
static void on_sigint(int) { batch_interrupt = 1; }
// SIGTERM or SIGHUP (the host ends the call): the loop stops at the next line, said in the log.
static void on_stop(int sig) { batch_stop_signal = sig; }

// Finds the batch file runbat was given: as named, then with .bat.
static int find_top(const char *name, char *out, size_t size)
{
    if (dos_exists(name))
        return dosfs_resolve(name, out, size);
    const char *base = strrchr(name, '/');
    const char *bs = strrchr(name, '\\');
    if (bs && (!base || bs > base))
        base = bs;
    base = base ? base + 1 : name;
    if (strchr(base, '.'))
        return -1;
    char withext[kDosPathMax];
    if (snprintf(withext, sizeof withext, "%s.bat", name) >= static_cast<int>(sizeof withext))
        return -1;
    if (!dos_exists(withext))
        return -1;
    return dosfs_resolve(withext, out, size);
}

// Takes the home's lock for the call (or the one a parent passed). kRunbatBusy when another
// call holds it, after telling the caller and the log; 0 otherwise.
static int lock_home()
{
    int home_lock = homelock_adopt(nullptr);
    if (home_lock < 0)
        home_lock = homelock_take(nullptr);
    if (home_lock < 0 && errno == EWOULDBLOCK) {
        long holder = 0;
        homelock_busy(nullptr, &holder);
        sysoplog(kLogWarning, "refused: this home is busy with another call (process %ld)",
                 holder);
        fputs("\r\nThis node is busy. Please call again.\r\n", stdout);
        fflush(stdout);
        return kRunbatBusy;
    }
    if (home_lock < 0)
        sysoplog(kLogWarning, "cannot lock this home (%s): %s; going on without the lock",
                 kHomeLockName, strerror(errno));
    // The lock's descriptor stays open to the end of the process, however it ends.
    return 0;
}

// The programs this executable also is, each installed as a link to it: started under its name
// it is that program, and a batch file's line that runs it runs it without loading it again.
static const struct {
    const char *name;
    BatchTwinFn fn;
} kTwins[] = {
    {"dropfix", dropfix_program},
};

// Runs the batch file named on the command line with the arguments after it.
int main(int argc, char **argv)
{
    for (const auto &t : kTwins)
        batch_twin(t.name, t.fn);
    // The name it was started as is the path the exec was given (a link's own name), which
    // argv[0] need not be.
    const char *started = reinterpret_cast<const char *>(getauxval(AT_EXECFN));
    if (const char *as = batch_twin_name(started ? started : argv[0]))
        for (const auto &t : kTwins)
            if (strcmp(as, t.name) == 0)
                return t.fn(argc, argv);
    if (cli_help_or_version(argc, argv, "runbat", kUsage))
        return 0;
    sysoplog_open("runbat");
    if (argc < 2) {
        fputs(kUsage, stderr);
        return kRunbatNoBatch;
    }
    int in_call = getenv(kCallLockedEnv) != nullptr;
    char host[kDosPathMax];
    if (find_top(argv[1], host, sizeof host) != 0) {
        fprintf(stderr, "runbat: cannot find batch file %s\n", argv[1]);
        sysoplog(kLogError, "cannot find batch file %s", argv[1]);
        return kRunbatNoBatch;
    }
    dos_program_start();
    batch_log_home();
    // One call per home: the lock is held from here to the end of the call, and goes with the
    // process however it ends.
    if (!in_call) {
        if (lock_home() != 0)
            return kRunbatBusy;
        setenv(kCallLockedEnv, "1", 1);
    }
    static BatchCtx top;
    if (batch_ctx_init(&top, host, argv[1], argv + 2, argc - 2) != 0) {
        fprintf(stderr, "runbat: cannot start %s\n", argv[1]);
        sysoplog(kLogError, "cannot start batch file %s", host);
        return kRunbatNoBatch;
    }
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_sigint;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sa.sa_handler = on_stop;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    batch_reset();
    batch_hold_open();
    batch_line_slot = tty_restore_record(isatty(0) ? 0 : 1);
    if (!in_call)
        sysoplog(kLogNotice, "call starts: batch file %s", host); // its drop file is not in yet
    int flow = batch_run(&top);
    fflush(stdout);
    int status = in_call ? batch_errorlevel : 0;
    if (flow == BATCH_HANGUP) {
        status = kRunbatHangup;
        batch_log(kLogNotice, "call ends: the caller hung up; %s stopped (status %d)",
                  dos_name_part(host), status);
    } else if (flow == BATCH_ABORT) {
        int sig = batch_stop_signal ? static_cast<int>(batch_stop_signal) : SIGINT;
        status = 128 + sig;
        batch_log(kLogWarning, "call ends: stopped by %s; %s ended (status %d)",
                  sig == SIGINT ? "Ctrl-C (SIGINT)" : sig == SIGTERM ? "SIGTERM" : "SIGHUP",
                  dos_name_part(host), status);
    } else if (!in_call) {
        batch_log(kLogNotice, "call ends: %s ran to its end (status 0)", dos_name_part(host));
    }
    return status;
}
