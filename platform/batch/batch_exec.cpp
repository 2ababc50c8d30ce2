// Finding and running the programs a batch line names. A program gets its words as separate
// arguments through fork and execv: no shell ever sees a batch line, so nothing that a caller
// typed or a drop file holds can become a command. The child stays in our process group, so
// it is in the terminal's foreground whenever we are, and the terminal's Ctrl-C is its own.
#include <fcntl.h>
#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/batch/batch.h"
#include "platform/tty.h"

// 1 when name ends with the extension ext (".BAT"), in any case.
static int has_ext(const char *name, const char *ext)
{
    size_t n = strlen(name), e = strlen(ext);
    return n > e && strcasecmp(name + n - e, ext) == 0;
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
    int kind = try_dir(".", word, out, size);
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

extern char **environ;

// Runs one program and waits for it. Started with posix_spawn rather than fork and exec: the
// child shares this process's memory until its exec, so nothing of it is copied only to be
// thrown away (a call's loop starts five programs, a busy board many calls a second); a
// program that cannot be started comes back as the spawn's error.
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
    // The child gets the default for the two signals ignored here while it runs.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGQUIT);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, hostpath, nullptr, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    int result = -1;
    if (rc != 0) {
        errno = rc;
    } else {
        int st = 0;
        pid_t w;
        do
            w = waitpid(pid, &st, 0);
        while (w < 0 && errno == EINTR);
        if (w == pid && WIFEXITED(st)) {
            result = WEXITSTATUS(st);
        } else if (w == pid && WIFSIGNALED(st)) {
            result = 128 + WTERMSIG(st);
            tty_restore_reapply(batch_line_slot);
        }
    }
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
        return BATCH_NEXT;
    }
    if (kind == FOUND_PROGRAM) {
        int r = batch_spawn(host, argv);
        if (r < 0)
            batch_warn("Bad command or file name");
        else
            batch_errorlevel = r;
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
    }
    free(sub);
    return flow;
}
