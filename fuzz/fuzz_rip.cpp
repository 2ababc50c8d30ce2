// The RIP test: whatever a caller's terminal answers to the RIPscrip query (in any pieces, with
// NULs, at any time of the wait), then the caller's answer to the question that follows. Exits
// come back here (fuzz_exit.cpp).
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "fuzz/fuzz_line.h"
#include "fuzz/fuzz_menu_start.h"

// One input: the caller's bytes, the answer and what follows it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz_first_input();
    fz_clear_home();
    fz_menu_start();
    FuzzedDataProvider in(data, size);
    size_t early = in.ConsumeIntegralInRange<size_t>(0, 32);
    std::string typed = in.ConsumeRemainingBytesAsString();
    fz_line_start(typed);
    RIP = 0;
    RIC_on_screen = 0;
    fz_line_feed(early);
    int result = -1;
    int code = fz_catch_exit([&] { result = check_for_RIP(); });
    if (code == -1) {
        if (result != 0 && result != 1)
            fz_fail("RIP test result out of range");
        if (result == 1 && (RIP != 1 || RIC_on_screen != 1))
            fz_fail("RIP taken without its flags");
        if (result == 0 && RIP != 0)
            fz_fail("RIP refused but left on");
    } else if (code != 1) {
        fz_fail("the RIP test ended the program with a code other than 1");
    }
    fz_line_end();
    return 0;
}
