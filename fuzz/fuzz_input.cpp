// The kit's line input from a remote caller: answers typed a few bytes at a time, stacked
// answers taken apart, the NUL that starts an extended key, the paging and Enter prompts, a
// masked field of any width, and Ctrl-K against output under way.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_line.h"

char progname[21] = "fuzz";

constexpr int kOpsMax = 12; // operations of one input

enum FuzzOp {
    OP_CMDLINE,  // an answer, then every stacked token of it
    OP_NOMORE,   // the "More" prompt
    OP_ENTER,    // the Enter prompt
    OP_YESNO,    // a yes/no question with a default
    OP_FIELD,    // ck_input into a buffer exactly as wide as asked, masked or not
    OP_CTRLK,    // output that Ctrl-K may stop
    OP_KEY,      // one key
    OP_COUNT
};

// 1 when the text is a NUL-terminated string of fewer than n bytes.
static int bounded(const char *s, size_t n)
{
    return memchr(s, 0, n) != nullptr;
}

// Every stacked token of ck_cmdline: each bounded, none holding a separator, and the line used
// up after at most as many tokens as it has bytes.
static void take_tokens()
{
    for (int n = 0; ck_get_nextpar(); n++) {
        if (n > kCmdlineLen)
            fz_fail("more tokens than bytes");
        if (!bounded(ck_par, sizeof ck_par))
            fz_fail("token not terminated");
        if (ck_par[0] == 0 || strpbrk(ck_par, " ;"))
            fz_fail("empty token or one holding a separator");
    }
    if (ck_get_nextpar())
        fz_fail("a used-up line gave another token");
}

// One input: the operations, then the caller's bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    int ops[kOpsMax];
    int nops = in.ConsumeIntegralInRange<int>(1, kOpsMax);
    for (int i = 0; i < nops; i++)
        ops[i] = in.ConsumeIntegralInRange<int>(0, OP_COUNT - 1);
    int width = in.ConsumeIntegralInRange<int>(0, kCmdlineLen - 1);
    uint8_t mask = in.ConsumeBool() ? '*' : 0;
    size_t early = in.ConsumeIntegralInRange<size_t>(0, 64); // typed before the first prompt
    std::string bytes = in.ConsumeRemainingBytesAsString();

    fz_line_start(bytes);
    fz_line_feed(early);
    for (int i = 0; i < nops && ck_DUMP_USER != 1; i++) {
        switch (ops[i]) {
        case OP_CMDLINE:
            ck_get_cmdline();
            if (!bounded(ck_cmdline, sizeof ck_cmdline))
                fz_fail("answer not terminated");
            for (const char *p = ck_cmdline; *p; p++)
                if (*p >= 'a' && *p <= 'z')
                    fz_fail("answer not upper-cased");
            take_tokens();
            break;
        case OP_NOMORE: {
            int r = ck_nomore();
            if (r < 0 || r > 2)
                fz_fail("paging answer out of range");
            take_tokens();
            break;
        }
        case OP_ENTER:
            ck_force_enter();
            break;
        case OP_YESNO:
            ck_get_defyn("Go on ", 1);
            take_tokens();
            break;
        case OP_FIELD: {
            // Exactly width + 1 bytes, so a write past them is a sanitizer finding.
            std::unique_ptr<char[]> buf(new char[static_cast<size_t>(width) + 1]);
            ck_DOTS = mask;
            ck_input(buf.get(), width);
            ck_DOTS = 0;
            if (strnlen(buf.get(), static_cast<size_t>(width) + 1) > static_cast<size_t>(width))
                fz_fail("field longer than asked");
            break;
        }
        case OP_CTRLK:
            ck_CtrlK_ON();
            for (int k = 0; k < 8 && !ck_check_CTRL_K(); k++)
                ck_s_puts("Output the caller may stop with Ctrl-K.\r\n");
            ck_CtrlK_OFF();
            if (ctrlk_seen || ctrlk_check)
                fz_fail("Ctrl-K still in force after checking stopped");
            break;
        case OP_KEY:
            ck_wait_keypress();
            break;
        }
    }
    fz_line_end();
    return 0;
}
