// The interpreter loop: read a line, drop '@', skip labels, replace parameters, echo it while
// ECHO is on, then run it as an internal command or a program.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/batch/batch.h"
#include "platform/sysoplog.h"
#include "platform/tty.h"

int batch_echo = 1;                        // DOS starts a batch file with ECHO ON
int batch_errorlevel = 0;                  // what IF ERRORLEVEL tests
int batch_depth = 0;                       // 0 for the file runbat was given
volatile sig_atomic_t batch_interrupt = 0; // Ctrl-C arrived while no program ran
volatile sig_atomic_t batch_stop_signal = 0; // SIGTERM or SIGHUP arrived

static char log_home[kDosPathMax]; // the call's home, where its drop file is copied
static time_t log_since;           // a drop file changed before this is a former call's

// Puts the interpreter state back to its start values.
void batch_reset()
{
    batch_echo = 1;
    batch_errorlevel = 0;
    batch_depth = 0;
    batch_interrupt = 0;
    batch_stop_signal = 0;
}

// Prints text and DOS's line end to standard output.
void batch_say(const char *text)
{
    fputs(text, stdout);
    fputs("\r\n", stdout);
    fflush(stdout);
}

// Prints an interpreter message to standard error.
void batch_warn(const char *text)
{
    if (tty_write_stops(2))
        return; // a background job on a terminal that stops its writers: the call goes on
    // DOS showed these on the PC's console, never to the caller; where standard error is the
    // caller's line (an inetd socket, a forkpty host's pty) they would reach the caller.
    if (!sysoplog_to_stderr())
        return;
    fputs(text, stderr);
    fputs("\r\n", stderr);
    fflush(stderr);
}

void batch_log_home()
{
    if (!getcwd(log_home, sizeof log_home))
        log_home[0] = 0;
    // A second back: file times may lag the clock by a tick.
    log_since = time(nullptr) - 1;
}

// Line n (from 1) of text, without its line end, into out; "" when the text is shorter.
static void nth_line(const char *text, int n, char *out, size_t size)
{
    const char *p = text;
    for (int i = 1; i < n && p; i++) {
        p = strchr(p, '\n');
        if (p)
            p++;
    }
    size_t len = p ? strcspn(p, "\r\n") : 0;
    if (len >= size)
        len = size - 1;
    if (len)
        memcpy(out, p, len);
    out[len] = 0;
}

// The caller's name and node from the drop file the loop copied into the home for this call.
// A drop file not written since runbat started is a former caller's and names nobody.
static void log_caller_from_home()
{
    static const struct {
        const char *name;
        int name_line, node_line;
    } kinds[] = {{"DOOR.SYS", 10, 4}, {"DOOR32.SYS", 6, 11}};
    if (!log_home[0])
        return;
    for (const auto &k : kinds) {
        char dos[kDosPathMax + 16], host[kDosPathMax];
        snprintf(dos, sizeof dos, "%s/%s", log_home, k.name);
        if (dosfs_resolve(dos, host, sizeof host) != 0)
            continue;
        int fd = open(host, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat st;
        char text[2048];
        ssize_t n = 0;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_ctime >= log_since)
            n = read(fd, text, sizeof text - 1);
        close(fd);
        if (n <= 0)
            continue;
        text[n] = 0;
        char name[kSysopLogCallerLen], node[kSysopLogNodeLen];
        nth_line(text, k.name_line, name, sizeof name);
        nth_line(text, k.node_line, node, sizeof node);
        sysoplog_set_caller(name);
        sysoplog_set_node(node);
        return;
    }
}

void batch_log(int level, const char *fmt, ...)
{
    log_caller_from_home();
    va_list ap;
    va_start(ap, fmt);
    sysoplog_v(level, fmt, ap);
    va_end(ap);
}

// Sets up a batch file context.
int batch_ctx_init(BatchCtx *ctx, const char *hostpath, const char *name, char *const *args,
                   int nargs)
{
    char real[kDosPathMax];
    // An absolute path, so that a CD inside the file does not lose the file itself.
    if (!realpath(hostpath, real))
        return -1;
    snprintf(ctx->path, sizeof ctx->path, "%s", real);
    for (int i = 0; i < kBatchParams; i++)
        ctx->param[i] = nullptr;
    size_t used = 0;
    for (int i = 0; i < kBatchParams && i <= nargs; i++) {
        const char *v = i == 0 ? name : args[i - 1];
        size_t n = strlen(v);
        if (used + n + 1 > sizeof ctx->params)
            return -1;
        memcpy(ctx->params + used, v, n + 1);
        ctx->param[i] = ctx->params + used;
        used += n + 1;
    }
    ctx->offset = 0;
    return 0;
}

// Runs one command line.
int batch_command(BatchCtx *ctx, char *cmd)
{
    cmd = batch_skip_blanks(cmd);
    if (*cmd == 0)
        return BATCH_NEXT;
    int flow = BATCH_NEXT;
    if (batch_internal(ctx, cmd, &flow))
        return flow;
    return batch_program(ctx, cmd, 0);
}

// Asks standard input, without reading from it, whether the caller has gone. Only a socket or
// a tty is the caller's line: a pipe or file at its end is just input that ran out. A socket
// whose far end has shut its side (POLLRDHUP) has hung up even with typed-ahead bytes unread,
// as it would be once velmoran read them; a tty that hung up polls POLLHUP.
int batch_caller_gone()
{
    static int kind = -1; // 0 neither, 1 socket, 2 tty; stdin never changes under us
    if (kind < 0) {
        struct stat st;
        kind = 0;
        if (fstat(0, &st) == 0 && S_ISSOCK(st.st_mode))
            kind = 1;
        else if (isatty(0))
            kind = 2;
    }
    if (kind == 0)
        return 0;
    struct pollfd p = {0, static_cast<short>(POLLIN | (kind == 1 ? POLLRDHUP : 0)), 0};
    if (poll(&p, 1, 0) <= 0)
        return 0;
    return (p.revents & (POLLHUP | POLLERR | POLLNVAL | POLLRDHUP)) != 0;
}

// Shows a line as DOS echoed it: the prompt, then the line.
static void echo_line(const char *cmd)
{
    char cwd[kDosPathMax];
    batch_cwd_text(cwd, sizeof cwd);
    fputs(cwd, stdout);
    fputs(">", stdout);
    batch_say(cmd);
}

// Runs a batch file to its end.
int batch_run(BatchCtx *ctx)
{
    char raw[kBatchLineMax];
    char line[kBatchLineMax];
    for (;;) {
        if (batch_interrupt) {
            batch_warn("^C");
            return BATCH_ABORT;
        }
        if (batch_stop_signal)
            return BATCH_ABORT;
        if (batch_caller_gone()) {
            batch_warn("Caller hung up: batch ended.");
            return BATCH_HANGUP;
        }
        int r = batch_read_line(ctx, raw, sizeof raw);
        if (r == 0)
            return BATCH_END;
        if (r < 0) {
            batch_warn("Batch file missing");
            return BATCH_END;
        }
        if (r == 2) {
            batch_warn("Line too long");
            continue;
        }
        char *s = batch_skip_blanks(raw);
        int quiet = 0;
        while (*s == '@') {
            quiet = 1;
            s = batch_skip_blanks(s + 1);
        }
        if (*s == ':' || *s == 0)
            continue; // a label, or an empty line
        if (batch_expand(ctx, s, line, sizeof line) != 0) {
            batch_warn("Line too long");
            continue;
        }
        char *cmd = batch_skip_blanks(line);
        if (*cmd == 0)
            continue;
        if (batch_echo && !quiet)
            echo_line(cmd);
        int flow = batch_command(ctx, cmd);
        if (flow != BATCH_NEXT)
            return flow;
    }
}
