// SECTIME.TMP: the menu's reader at start-up and its rewrite when a door is chosen, and
// dropfix's reader with the charge of the time since its reference.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "dropfix/dropfix.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_menu_start.h"

static OutBuf out;

// One input: the clock, SECTIME.TMP.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz_first_input();
    fz_clear_home();
    FuzzedDataProvider in(data, size);
    int64_t now = in.ConsumeIntegralInRange<int64_t>(0, INT64_C(1) << 33);
    std::string file = in.ConsumeRemainingBytesAsString();
    fz_put_text("SECTIME.TMP", file);

    // dropfix reads the file as the batch loop left it.
    dropfix_reset();
    dropfix_msg_fd = -1;
    Sectime st;
    if (sectime_read(&st) == 0) {
        int64_t minutes = 0, new_reference = 0;
        charge_plan(now, &st, &minutes, &new_reference);
        // Whatever the file holds, a charge never credits minutes and never goes past the
        // whole minutes since a reference that lies behind the clock.
        if (minutes < 0 || (minutes > 0 && (!st.reference_ok || st.reference > now ||
                                             minutes > (now - st.reference) / 60)))
            abort();
        sectime_advanced_text(&st, new_reference, &out);
    }

    // Then the menu reads it and writes it again.
    fz_menu_start();
    fz_catch_exit([] {
        const char *start = credits();
        if (strlen(start) >= kMenuNameLen)
            abort();
        menu_copy(menfile, sizeof menfile, start);
        whichmen();
    });

    kit_reset_all();
    return 0;
}
