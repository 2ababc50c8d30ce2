// runbat FILE [ARGS]: runs a DOS batch file. The exit status is the last ERRORLEVEL, 130 when
// Ctrl-C stopped the batch between programs, or 1 when the caller's line hung up.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "platform/batch/batch.h"
#include "platform/homelock.h"
#include "platform/sysoplog.h"
#include "platform/tty.h"

// Set for everything a call's runbat starts: a runbat run from inside the call (a door's own
// batch file started as a program) is part of that call and takes no lock of its own.
static const char kCallLockedEnv[] = "HALVORIA_CALL_LOCKED";
// The exit status of a runbat that found its home busy with another call.
constexpr int kRunbatBusy = 3;

// Ctrl-C while no program runs: the loop stops at the next line.
static void on_sigint(int) { batch_interrupt = 1; }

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

// Runs the batch file named on the command line with the arguments after it.
int main(int argc, char **argv)
{
    if (argc < 2) {
        fputs("Usage: runbat FILE [ARGS]\n", stderr);
        return 1;
    }
    char host[kDosPathMax];
    if (find_top(argv[1], host, sizeof host) != 0) {
        fprintf(stderr, "runbat: cannot find batch file %s\n", argv[1]);
        return 1;
    }
    dos_program_start();
    sysoplog_open("runbat");
    // One call per home: the lock is held from here to the end of the call, and goes with the
    // process however it ends.
    int home_lock = -1;
    if (!getenv(kCallLockedEnv)) {
        home_lock = homelock_adopt(nullptr);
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
        setenv(kCallLockedEnv, "1", 1);
    }
    static BatchCtx top;
    if (batch_ctx_init(&top, host, argv[1], argv + 2, argc - 2) != 0) {
        fprintf(stderr, "runbat: cannot start %s\n", argv[1]);
        return 1;
    }
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_sigint;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    batch_reset();
    batch_hold_open();
    batch_line_slot = tty_restore_record(isatty(0) ? 0 : 1);
    int flow = batch_run(&top);
    fflush(stdout);
    if (flow == BATCH_HANGUP)
        return 1; // as every program of the loop ends when the caller's line drops
    return flow == BATCH_ABORT ? 130 : batch_errorlevel;
}
