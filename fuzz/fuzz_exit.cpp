// exit() for the targets linked with --wrap=exit: inside fz_catch_exit it returns to the
// target, so the program's "cannot go on" paths are fuzzed in-process; elsewhere (libFuzzer's
// own exit at the end of a run) it is the real exit.
#include "fuzz/fuzz_support.h"

extern "C" [[noreturn]] void __real_exit(int code);

// The wrapped exit.
extern "C" [[noreturn]] void __wrap_exit(int code)
{
    if (fz_exit_armed) {
        fz_exit_armed = 0;
        fz_exit_code = code;
        longjmp(fz_exit_jump, 1);
    }
    __real_exit(code);
}
