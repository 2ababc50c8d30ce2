// Batch files as runbat reads them: lines, labels, replaceable parameters and words, without
// running anything. A GOTO is followed, so label search runs on the file's own labels.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/batch/batch.h"

constexpr int kLinesPerInput = 256; // a file whose GOTOs loop is cut off here

// One input: the arguments (%1 to %9) and then the batch file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (fz_first_input())
        setenv("HVFUZZ", "from the environment", 1);
    batch_reset();
    FuzzedDataProvider in(data, size);
    std::string argtext[kBatchParams];
    char *args[kBatchParams];
    int nargs = in.ConsumeIntegralInRange<int>(0, kBatchParams);
    for (int i = 0; i < nargs; i++) {
        argtext[i] = in.ConsumeRandomLengthString(200);
        args[i] = argtext[i].data();
    }
    std::string file = in.ConsumeRemainingBytesAsString();
    fz_put_text("FUZZ.BAT", file);

    static BatchCtx ctx;
    if (batch_ctx_init(&ctx, "FUZZ.BAT", "fuzz", args, nargs) != 0)
        return 0; // arguments too long for the parameter area: refused, as runbat does
    static char line[kBatchLineMax];
    static char expanded[kBatchLineMax];
    static char words[kBatchLineMax];
    for (int n = 0; n < kLinesPerInput; n++) {
        int r = batch_read_line(&ctx, line, sizeof line);
        if (r == 0 || r == -1)
            break;
        if (strlen(line) >= sizeof line)
            abort();
        if (r == 2)
            continue;
        if (batch_expand(&ctx, line, expanded, sizeof expanded) != 0)
            continue;
        if (strlen(expanded) >= sizeof expanded)
            abort();
        char *cmd = batch_skip_blanks(expanded);
        if (*cmd == '@')
            cmd = batch_skip_blanks(cmd + 1);
        if (*cmd == ':')
            continue;
        snprintf(words, sizeof words, "%s", cmd);
        char *argv[kBatchMaxArgv];
        int count = batch_split(words, argv, kBatchMaxArgv);
        if (count > kBatchMaxArgv)
            abort();
        char *rest = nullptr;
        for (const char *name : {"ECHO", "CD", "REM", "CALL", "IF", "DEL", "COPY"})
            batch_is_command(cmd, name, 1, &rest);
        if (batch_is_command(cmd, "GOTO", 0, &rest)) {
            char *label = batch_word(rest, &rest);
            if (*label == ':')
                label++;
            if (batch_goto(&ctx, label) != 0)
                break;
        }
    }
    return 0;
}
