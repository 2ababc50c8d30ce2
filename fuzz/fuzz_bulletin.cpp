// BULLETIN.DAT: one run of a door counted into whatever the file holds.
#include <fuzzer/FuzzedDataProvider.h>

#include <ctime>
#include <string>

#include "fuzz/fuzz_menu_start.h"

// One input: the date, the door's name, BULLETIN.DAT.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz_first_input();
    fz_menu_start();
    FuzzedDataProvider in(data, size);
    struct tm now = {};
    now.tm_year = in.ConsumeIntegralInRange<int>(70, 200);
    now.tm_mon = in.ConsumeIntegralInRange<int>(0, 11);
    now.tm_mday = in.ConsumeIntegralInRange<int>(1, 31);
    now.tm_hour = in.ConsumeIntegralInRange<int>(0, 23);
    now.tm_min = in.ConsumeIntegralInRange<int>(0, 59);
    std::string door = in.ConsumeRandomLengthString(kMenuLineLen);
    std::string file = in.ConsumeRemainingBytesAsString();
    fz_put_text("BULLETIN.DAT", file);
    int rc = bull_count_run("BULLETIN.DAT", door.c_str(), &now);
    if (rc != 0 && rc != 1 && rc != 2)
        abort();
    kit_reset_all();
    return 0;
}
