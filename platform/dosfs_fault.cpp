// Fault injection for the dosfs writers: the Nth mutating file operation of the process fails or
// kills the process, so tests can prove that every rewrite survives a full disk or a crash at
// each step. Driven by the environment, read once; a process without it pays one branch.
#include "platform/dosfs.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

constexpr int kFaultLine = kDosPathMax + 64; // one line of the operation log

enum FaultMode {
    FAULT_UNREAD = -1, // the environment has not been looked at yet
    FAULT_OFF = 0,     // nothing asked for (the normal case)
    FAULT_ON = 1,      // counting: a log, a fault index, or both
};
enum FaultKind {
    KIND_FAIL = 0,     // only operation N fails (ENOSPC)
    KIND_FULL = 1,     // operation N and every later create, write and fsync fail (ENOSPC)
    KIND_KILL = 2,     // SIGKILL right before operation N
};

static int fault_state = FAULT_UNREAD;
static long fault_at;       // 1-based index of the operation to hit; 0: none
static int fault_kind;      // a FaultKind
static int fault_full;      // KIND_FULL has struck: the disk stays full
static long fault_count;    // operations seen so far
static int fault_log = -1;  // HALVORIA_FAULT_LOG, opened for appending

// Reads HALVORIA_FAULT_AT, HALVORIA_FAULT_MODE and HALVORIA_FAULT_LOG.
static void fault_read_env()
{
    fault_state = FAULT_OFF;
    const char *at = getenv("HALVORIA_FAULT_AT");
    const char *mode = getenv("HALVORIA_FAULT_MODE");
    const char *log = getenv("HALVORIA_FAULT_LOG");
    if (at && at[0]) {
        char *end = nullptr;
        long n = strtol(at, &end, 10);
        if (end && *end == 0 && n > 0)
            fault_at = n;
    }
    fault_kind = KIND_FAIL;
    if (mode && strcmp(mode, "kill") == 0)
        fault_kind = KIND_KILL;
    else if (mode && strcmp(mode, "full") == 0)
        fault_kind = KIND_FULL;
    if (log && log[0])
        fault_log = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fault_at > 0 || fault_log >= 0)
        fault_state = FAULT_ON;
}

// Appends "N op path" to the operation log, in one write so that processes sharing it never mix.
static void fault_note(const char *op, const char *path)
{
    char line[kFaultLine];
    int n = snprintf(line, sizeof line, "%ld %s %s\n", fault_count, op, path ? path : "-");
    if (n < 0)
        return;
    if (n >= static_cast<int>(sizeof line))
        n = static_cast<int>(sizeof line) - 1;
    ssize_t w = write(fault_log, line, static_cast<size_t>(n));
    (void)w;
}

// Called by dosfs right before each create, write, fsync, rename and remove.
int dosfs_fault(const char *op, const char *path)
{
    if (fault_state == FAULT_OFF)
        return 0;
    if (fault_state == FAULT_UNREAD) {
        fault_read_env();
        if (fault_state == FAULT_OFF)
            return 0;
    }
    fault_count++;
    if (fault_log >= 0)
        fault_note(op, path);
    if (fault_full) {
        // A full disk still lets names be removed and renamed.
        if (strcmp(op, "rename") == 0 || strcmp(op, "remove") == 0)
            return 0;
        errno = ENOSPC;
        return -1;
    }
    if (fault_count != fault_at)
        return 0;
    if (fault_kind == KIND_KILL) {
        kill(getpid(), SIGKILL);
        pause(); // SIGKILL cannot be caught: nothing after this runs
    }
    if (fault_kind == KIND_FULL)
        fault_full = 1;
    errno = ENOSPC;
    return -1;
}

// The same for an open descriptor: only a log needs its name, looked up when one is kept.
int dosfs_fault_fd(const char *op, int fd)
{
    if (fault_state == FAULT_OFF)
        return 0;
    char path[kDosPathMax] = "-";
    if (fault_state == FAULT_UNREAD)
        fault_read_env();
    if (fault_log >= 0) {
        char link[64];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        ssize_t n = readlink(link, path, sizeof path - 1);
        path[n > 0 ? n : 0] = 0;
    }
    return dosfs_fault(op, path);
}

// Forgets what was read and counted, so the next operation reads the environment again.
void dosfs_fault_reset()
{
    if (fault_log >= 0)
        close(fault_log);
    fault_log = -1;
    fault_state = FAULT_UNREAD;
    fault_at = 0;
    fault_kind = KIND_FAIL;
    fault_full = 0;
    fault_count = 0;
}
