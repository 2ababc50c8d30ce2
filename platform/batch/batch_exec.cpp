// Finding and running the programs a batch line names. A program gets its words as separate
// arguments through vfork and execve (or, for runbat's twins, a fork): no shell ever sees a batch line, so nothing that a caller
// typed or a drop file holds can become a command. The child stays in our process group, so
// it is in the terminal's foreground whenever we are, and the terminal's Ctrl-C is its own.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/prctl.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/batch/batch.h"
#include "platform/clock.h"
#include "platform/fdpass.h"
#include "platform/doorslot.h"
#include "platform/sysoplog.h"
#include "platform/tty.h"

// The programs of the installation that batch files call by name. They lie beside runbat
// (the build directory, or the installation's own directory such as /usr/lib/halvoria), which
// need not be on the PATH a host gives its doors.
static const char *const kOwnPrograms[] = {"velmoran", "dropfix", "lockout",   "dropout",
                                           "doorslot", "dropinfo", "runbat",   "setup",
                                           "mknodes",  "doorstats", "halvoria"};

// runbat's own directory, from /proc/self/exe; "" when it cannot be told.
static const char *own_dir()
{
    static char dir[PATH_MAX];
    static int done;
    if (!done) {
        done = 1;
        ssize_t n = readlink("/proc/self/exe", dir, sizeof dir - 1);
        dir[n > 0 ? n : 0] = 0;
        char *slash = strrchr(dir, '/');
        if (slash)
            *slash = 0;
        else
            dir[0] = 0;
    }
    return dir;
}

// 1 when name ends with the extension ext (".BAT"), in any case.
static int has_ext(const char *name, const char *ext)
{
    size_t n = strlen(name), e = strlen(ext);
    return n > e && strcasecmp(name + n - e, ext) == 0;
}

// 1 when word names a program of the installation (any case, with or without .exe or .com).
static int own_program(const char *word)
{
    size_t n = strlen(word);
    if (has_ext(word, ".exe") || has_ext(word, ".com"))
        n -= 4;
    for (const char *p : kOwnPrograms)
        if (strlen(p) == n && strncasecmp(word, p, n) == 0)
            return 1;
    return 0;
}

// Checks one candidate DOS path; a BatchFound, with the host path in out.
static int try_candidate(const char *dospath, char *out, size_t size)
{
    char host[kDosPathMax];
    struct stat st;
    if (dosfs_resolve(dospath, host, sizeof host) != 0)
        return FOUND_NONE;
    if (stat(host, &st) != 0 || !S_ISREG(st.st_mode))
        return FOUND_NONE;
    int kind;
    if (has_ext(host, ".bat"))
        kind = access(host, R_OK) == 0 ? FOUND_BATCH : FOUND_NONE;
    else
        kind = access(host, X_OK) == 0 ? FOUND_PROGRAM : FOUND_NONE;
    if (kind != FOUND_NONE && snprintf(out, size, "%s", host) >= static_cast<int>(size))
        return FOUND_NONE;
    return kind;
}

// Tries the name forms of word inside dir ("" for the word as a path of its own).
static int try_dir(const char *dir, const char *word, char *out, size_t size)
{
    char cand[3][kDosPathMax];
    int n = 0;
    const char *base = dos_name_part(word);
    snprintf(cand[n++], kDosPathMax, "%s", word);
    if (!strchr(base, '.'))
        snprintf(cand[n++], kDosPathMax, "%s.bat", word);
    if (has_ext(base, ".com") || has_ext(base, ".exe"))
        snprintf(cand[n++], kDosPathMax, "%.*s", static_cast<int>(strlen(word) - 4), word);
    for (int i = 0; i < n; i++) {
        char path[kDosPathMax];
        int len = *dir ? snprintf(path, sizeof path, "%s/%s", dir, cand[i])
                       : snprintf(path, sizeof path, "%s", cand[i]);
        if (len >= static_cast<int>(sizeof path))
            continue;
        int kind = try_candidate(path, out, size);
        if (kind != FOUND_NONE)
            return kind;
    }
    return FOUND_NONE;
}

// Finds a program word.
int batch_find(const char *word, char *out, size_t size)
{
    if (*word == 0 || strlen(word) >= kDosPathMax - 8)
        return FOUND_NONE;
    if (strpbrk(word, "/\\:"))
        return try_dir("", word, out, size);
    int kind = FOUND_NONE;
    if (own_program(word) && *own_dir())
        kind = try_dir(own_dir(), word, out, size);
    if (kind == FOUND_NONE)
        kind = try_dir(".", word, out, size);
    if (kind != FOUND_NONE)
        return kind;
    const char *path = getenv("PATH");
    if (!path)
        return FOUND_NONE;
    for (const char *p = path;;) {
        const char *colon = strchr(p, ':');
        size_t n = colon ? static_cast<size_t>(colon - p) : strlen(p);
        char dir[kDosPathMax];
        if (n < sizeof dir) {
            if (n == 0)
                snprintf(dir, sizeof dir, ".");
            else
                snprintf(dir, sizeof dir, "%.*s", static_cast<int>(n), p);
            kind = try_dir(dir, word, out, size);
            if (kind != FOUND_NONE)
                return kind;
        }
        if (!colon)
            return FOUND_NONE;
        p = colon + 1;
    }
}

int batch_line_slot = -1;

// What programs handed over to hold, with the CALL depth of the batch file that ran each.
struct BatchHeld {
    int fd;
    int depth;
};
static int hold_sock = -1; // our end of the hand-over socket
static BatchHeld held[kBatchHeldMax];
static int nheld = 0;

void batch_hold_open()
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, sv) != 0)
        return;
    // Programs get the other end: open across exec, and named to them.
    fcntl(sv[1], F_SETFD, 0);
    fcntl(sv[0], F_SETFL, fcntl(sv[0], F_GETFL) | O_NONBLOCK);
    hold_sock = sv[0];
    char v[16];
    snprintf(v, sizeof v, "%d", sv[1]);
    setenv(kHoldFdEnv, v, 1);
}

void batch_hold_collect()
{
    if (hold_sock < 0)
        return;
    for (;;) {
        char byte;
        int fd = -1;
        if (fdpass_recv(hold_sock, &byte, 1, &fd, MSG_DONTWAIT) <= 0)
            return;
        if (fd < 0)
            continue;
        if (nheld < kBatchHeldMax)
            held[nheld++] = {fd, batch_depth};
        else
            close(fd);
    }
}

void batch_hold_release(int depth)
{
    int kept = 0;
    for (int i = 0; i < nheld; i++) {
        if (held[i].depth > depth)
            close(held[i].fd);
        else
            held[kept++] = held[i];
    }
    nheld = kept;
}

extern char **environ;

// The child's half of batch_spawn, between vfork and exec: it runs on the parent's memory, so it
// makes system calls only. SIGINT and SIGQUIT, which the parent ignores while the child runs, go
// back to their defaults (the kernel's exec resets every caught signal itself), and the signal
// mask the parent had comes back. An exec that fails leaves its errno in *failed.
// What either child does last before the program: SIGINT and SIGQUIT back at their defaults,
// and the signal mask the parent had. System calls only, for the vfork child's sake.
static void child_signals(const sigset_t *mask)
{
    struct sigaction dfl;
    memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGINT, &dfl, nullptr);
    sigaction(SIGQUIT, &dfl, nullptr);
    sigprocmask(SIG_SETMASK, mask, nullptr);
}

[[noreturn]] static void spawn_child(const char *hostpath, char *const *argv,
                                     const sigset_t *mask, volatile int *failed)
{
    child_signals(mask);
    execve(hostpath, argv, environ);
    *failed = errno;
    _exit(127);
}

// ---- twins: programs runbat's executable also is ---------------------------------------

struct BatchTwin {
    const char *name; // the program's name
    BatchTwinFn fn;   // its whole run: argc, argv in, exit status out
};
static BatchTwin twins[kBatchTwinMax];
static int twin_count;

void batch_twin(const char *name, BatchTwinFn fn)
{
    if (twin_count < kBatchTwinMax)
        twins[twin_count++] = BatchTwin{name, fn};
}

// The twin whose name is the last component of path, or nullptr.
static const BatchTwin *twin_named(const char *path)
{
    const char *base = strrchr(path, '/');
    base = base ? base + 1 : path;
    for (int i = 0; i < twin_count; i++)
        if (strcmp(base, twins[i].name) == 0)
            return &twins[i];
    return nullptr;
}

// The twin path is started as, following its links (at most a few: a loop names none).
static const BatchTwin *twin_of_path(const char *path)
{
    constexpr int kLinksFollowed = 8;
    char at[PATH_MAX];
    snprintf(at, sizeof at, "%s", path);
    for (int hop = 0; hop <= kLinksFollowed; hop++) {
        if (const BatchTwin *t = twin_named(at))
            return t;
        char to[PATH_MAX];
        ssize_t n = readlink(at, to, sizeof to - 1);
        if (n <= 0)
            return nullptr;
        to[n] = 0;
        if (to[0] == '/') {
            snprintf(at, sizeof at, "%s", to);
        } else {
            char *slash = strrchr(at, '/');
            char dir[PATH_MAX];
            snprintf(dir, sizeof dir, "%.*s", slash ? static_cast<int>(slash - at + 1) : 0, at);
            if (snprintf(at, sizeof at, "%s%s", dir, to) >= static_cast<int>(sizeof at))
                return nullptr;
        }
    }
    return nullptr;
}

const char *batch_twin_name(const char *path)
{
    const BatchTwin *t = twin_of_path(path);
    return t ? t->name : nullptr;
}

// The twin that the program at hostpath is, when that file is runbat's own executable.
static const BatchTwin *twin_to_run(const char *hostpath)
{
    static int self_known = 0;     // 1: self_st holds runbat's own file, -1: it cannot be told
    static struct stat self_st;
    if (twin_count == 0)
        return nullptr;
    if (self_known == 0)
        self_known = stat("/proc/self/exe", &self_st) == 0 ? 1 : -1;
    struct stat st;
    if (self_known != 1 || stat(hostpath, &st) != 0 || st.st_dev != self_st.st_dev ||
        st.st_ino != self_st.st_ino)
        return nullptr;
    return twin_of_path(hostpath);
}

// Closes the descriptors marked close-on-exec, as the exec a twin's child does without would.
static void close_cloexec_fds()
{
    DIR *d = opendir("/proc/self/fd");
    if (!d)
        return;
    int own = dirfd(d);
    int fds[256], n = 0;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        int fd = atoi(e->d_name);
        if (fd > 2 && fd != own && n < static_cast<int>(sizeof fds / sizeof fds[0]))
            fds[n++] = fd;
    }
    closedir(d);
    for (int i = 0; i < n; i++) {
        int flags = fcntl(fds[i], F_GETFD);
        if (flags >= 0 && (flags & FD_CLOEXEC))
            close(fds[i]);
    }
}

// The child's half of a twin's run: it starts from runbat's state, so first everything an
// exec would have given it afresh: every caught signal back at its default and the two
// ignored for the child at theirs too, the close-on-exec descriptors closed, the signal mask
// runbat had, and runbat's modules (the log, the fault counts, the directories swept, the
// names found by case, the clock) as a new program finds them; then the program's name for
// ps and top. It ends with _exit: runbat's exit handlers (the caller's line modes put back) are
// runbat's own.
[[noreturn]] static void twin_child(const BatchTwin *t, char *const *argv, const sigset_t *mask)
{
    for (int sig = 1; sig < NSIG; sig++) {
        struct sigaction sa;
        if (sigaction(sig, nullptr, &sa) != 0)
            continue;
        if ((sa.sa_flags & SA_SIGINFO) || (sa.sa_handler != SIG_DFL && sa.sa_handler != SIG_IGN)) {
            memset(&sa, 0, sizeof sa);
            sa.sa_handler = SIG_DFL;
            sigaction(sig, &sa, nullptr);
        }
    }
    close_cloexec_fds();
    child_signals(mask);
    sysoplog_reset();
    dosfs_fault_reset();
    dosfs_sweep_reset();
    dosfs_case_cache_reset();
    clock_reset();
    prctl(PR_SET_NAME, t->name, 0, 0, 0);
    int argc = 0;
    while (argv[argc])
        argc++;
    int rc = t->fn(argc, const_cast<char **>(argv));
    fflush(nullptr);
    _exit(rc & 0xff);
}

// Runs one program and waits for it. Started with vfork rather than fork: the child shares this
// process's memory until its exec, so nothing of it is copied only to be thrown away (a call's
// loop starts five programs, a busy board many calls a second); and rather than posix_spawn,
// whose child resets every one of the 64 signals one system call at a time and which maps a
// stack of its own, a fifth of a start. Every signal is blocked from the vfork until the
// child's exec, so no handler of this process runs in the child. A program that cannot be
// started comes back as -1 with the exec's errno.
int batch_spawn(const char *hostpath, char *const *argv)
{
    fflush(stdout);
    fflush(stderr);
    struct sigaction ign, old_int, old_quit;
    memset(&ign, 0, sizeof ign);
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    sigaction(SIGINT, &ign, &old_int);
    sigaction(SIGQUIT, &ign, &old_quit);
    sigset_t all, mask;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &mask);
    volatile int failed = 0;
    // A twin runs in a fork of this process: nothing to load, and nothing of runbat's that
    // the child changes reaches runbat.
    const BatchTwin *twin = twin_to_run(hostpath);
    pid_t pid = twin ? fork() : vfork();
    if (pid == 0 && twin)
        twin_child(twin, argv, &mask);
    if (pid == 0)
        spawn_child(hostpath, argv, &mask, &failed);
    int spawn_errno = errno;
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    int result = -1;
    if (pid < 0) {
        errno = spawn_errno;
    } else {
        int st = 0;
        pid_t w;
        do
            w = waitpid(pid, &st, 0);
        while (w < 0 && errno == EINTR);
        if (failed != 0) {
            errno = failed;
        } else if (w == pid && WIFEXITED(st)) {
            result = WEXITSTATUS(st);
        } else if (w == pid && WIFSIGNALED(st)) {
            result = 128 + WTERMSIG(st);
            tty_restore_reapply(batch_line_slot);
        }
    }
    batch_hold_collect();
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    return result;
}

// Runs a program or batch file line.
int batch_program(BatchCtx *ctx, char *cmd, int call)
{
    char *argv[kBatchMaxArgv + 1];
    int argc = batch_split(cmd, argv, kBatchMaxArgv);
    if (argc < 0) {
        batch_warn("Too many parameters");
        return BATCH_NEXT;
    }
    if (argc == 0)
        return BATCH_NEXT;
    argv[argc] = nullptr;
    char host[kDosPathMax];
    int kind = batch_find(argv[0], host, sizeof host);
    if (kind == FOUND_NONE) {
        batch_warn("Bad command or file name");
        batch_errorlevel = kBatchNotFound;
        const char *path = getenv("PATH");
        int own = own_program(argv[0]);
        batch_log(kLogError,
                  "%s: %s: not found %s%s%sin the current directory or on PATH (%s); ERRORLEVEL %d",
                  dos_name_part(ctx->path), argv[0], own ? "beside runbat (" : "",
                  own ? own_dir() : "", own ? "), " : "", path ? path : "unset", kBatchNotFound);
        return BATCH_NEXT;
    }
    if (kind == FOUND_PROGRAM) {
        int r = batch_spawn(host, argv);
        if (r < 0) {
            int e = errno;
            batch_warn("Bad command or file name");
            batch_errorlevel = kBatchCannotRun;
            batch_log(kLogError, "%s: %s: cannot run %s: %s; ERRORLEVEL %d",
                      dos_name_part(ctx->path), argv[0], host, strerror(e), kBatchCannotRun);
        } else {
            batch_errorlevel = r;
        }
        return BATCH_NEXT;
    }
    if (!call) {
        // A batch file run without CALL takes the place of this one for good.
        if (batch_ctx_init(ctx, host, argv[0], argv + 1, argc - 1) != 0) {
            batch_warn("Batch file missing");
            return BATCH_END;
        }
        return BATCH_NEXT;
    }
    if (batch_depth + 1 >= kBatchMaxDepth) {
        batch_warn("Batch files nested too deeply");
        return BATCH_NEXT;
    }
    BatchCtx *sub = static_cast<BatchCtx *>(malloc(sizeof(BatchCtx)));
    if (!sub) {
        batch_warn("Insufficient memory");
        return BATCH_NEXT;
    }
    int flow = BATCH_NEXT;
    if (batch_ctx_init(sub, host, argv[0], argv + 1, argc - 1) != 0) {
        batch_warn("Batch file missing");
    } else {
        batch_depth++;
        int sub_flow = batch_run(sub);
        flow = sub_flow == BATCH_ABORT || sub_flow == BATCH_HANGUP ? sub_flow : BATCH_NEXT;
        batch_depth--;
        batch_hold_release(batch_depth);
        // The menu writes the chosen door into DORTORUN.BAT: its end is the door's.
        if (flow == BATCH_NEXT && strcasecmp(dos_name_part(host), "DORTORUN.BAT") == 0)
            batch_log(kLogNotice, "door ends: DORTORUN.BAT ran to its end; ERRORLEVEL %d",
                      batch_errorlevel);
    }
    free(sub);
    return flow;
}
