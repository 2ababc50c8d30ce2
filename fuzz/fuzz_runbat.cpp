// runbat's built-in commands run for real on a batch file of any bytes: ECHO, REM, GOTO, IF
// (ERRORLEVEL, EXIST, string compares, NOT), DEL, COPY, CD and SET, in a scratch directory with a
// few files to act on. Nothing outside it is ever named: a line that, once expanded, holds a
// path separator, a drive or ".." is not run, no program can be found (no PATH, no executable
// file), and a batch file that a command would start ends at once (the Ctrl-C flag is set).
#include <fuzzer/FuzzedDataProvider.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/batch/batch.h"

constexpr int kLinesPerInput = 256; // a file whose GOTOs loop is cut off here

// 1 when the expanded line could name something outside the scratch directory.
static int leaves_home(const char *s)
{
    return strpbrk(s, "/\\:") != nullptr || strstr(s, "..") != nullptr;
}

extern char **environ;

// SET changes this process's environment; every input starts from the same one, or the names
// earlier inputs set would pile up and expand in later ones.
static std::vector<std::string> start_env;

static void restore_env()
{
    clearenv();
    for (const std::string &e : start_env) {
        size_t eq = e.find('=');
        setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
}

// One input: ERRORLEVEL, the arguments (%1 to %9), and then the batch file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (fz_first_input()) {
        unsetenv("PATH");
        setenv("HVFUZZ", "from the environment", 1);
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0)
            dup2(null, 1); // what ECHO prints
        // The interpreter's messages ("Syntax error", ...) would be most of the log; they go
        // through the stdio stream, the sanitizers' reports straight to descriptor 2.
        if (FILE *quiet = fopen("/dev/null", "w"))
            stderr = quiet;
        for (char **e = environ; e && *e; e++)
            start_env.push_back(*e);
    }
    restore_env();
    if (chdir(fz_home) != 0)
        abort();
    fz_clear_home();
    batch_reset();
    batch_interrupt = 1; // a batch file started from a line returns before its first line
    FuzzedDataProvider in(data, size);
    batch_errorlevel = in.ConsumeIntegralInRange<int>(0, 255);
    std::string argtext[kBatchParams];
    char *args[kBatchParams];
    int nargs = in.ConsumeIntegralInRange<int>(0, kBatchParams - 1);
    for (int i = 0; i < nargs; i++) {
        argtext[i] = in.ConsumeRandomLengthString(40);
        args[i] = argtext[i].data();
    }
    std::string file = in.ConsumeRemainingBytesAsString();
    fz_put_text("FUZZ.BAT", file);
    fz_put_text("A.TXT", "a\r\n");
    fz_put_text("B.DAT", "b\r\n");

    static BatchCtx ctx;
    if (batch_ctx_init(&ctx, "FUZZ.BAT", "fuzz", args, nargs) != 0)
        return 0;
    static char raw[kBatchLineMax];
    static char line[kBatchLineMax];
    for (int n = 0; n < kLinesPerInput; n++) {
        int r = batch_read_line(&ctx, raw, sizeof raw);
        if (r == 0 || r < 0)
            break;
        if (r == 2)
            continue;
        char *s = batch_skip_blanks(raw);
        while (*s == '@')
            s = batch_skip_blanks(s + 1);
        if (*s == ':' || *s == 0)
            continue;
        if (batch_expand(&ctx, s, line, sizeof line) != 0 || leaves_home(line))
            continue;
        char *cmd = batch_skip_blanks(line);
        int flow = BATCH_NEXT;
        if (!batch_internal(&ctx, cmd, &flow))
            continue; // a program: never run here
        if (flow != BATCH_NEXT)
            break;
        if (batch_errorlevel < 0 || batch_errorlevel > 255)
            abort(); // no built-in command sets ERRORLEVEL
    }
    if (chdir(fz_home) != 0)
        abort();
    return 0;
}
