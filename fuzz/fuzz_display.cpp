// The display sender: a display file of any bytes shown to a remote caller who, meanwhile,
// types whatever comes (Ctrl-K to stop, Ctrl-S and Ctrl-Q, answers to the "More" prompt), with
// paging on or off and a stacked NS before it.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <string>

#include "fuzz/fuzz_line.h"

char progname[21] = "fuzz";

// One input: the page length, an NS typed ahead or not, how much the caller typed before the
// file starts, the caller's bytes, and then the file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz_first_input();
    FuzzedDataProvider in(data, size);
    int page = in.ConsumeIntegralInRange<int>(0, 30);
    int nonstop = in.ConsumeBool();
    size_t early = in.ConsumeIntegralInRange<size_t>(0, 64);
    std::string typed = in.ConsumeRandomLengthString(256);
    std::string file = in.ConsumeRemainingBytesAsString();
    fz_put_text("SHOW.CLR", file);

    fz_line_start(typed);
    ck_page_length = static_cast<uint8_t>(page);
    if (nonstop)
        snprintf(ck_cmdline, sizeof ck_cmdline, "NS");
    fz_line_feed(early);
    int attr = get_local_attr();
    int rc = ck_display_file("SHOW.CLR");
    if (rc != 0)
        fz_fail("an existing display file was not shown");
    if (get_local_attr() != attr)
        fz_fail("the local attribute was not put back");
    for (int i = 0; i < kCmdlineLen; i++)
        if (ck_cmdline[i])
            fz_fail("the answer line was not cleared");
    if (ctrlk_check || ctrlk_seen)
        fz_fail("Ctrl-K checking left on");
    if (ck_display_file("MISSING.CLR") != 1)
        fz_fail("a missing display file was not reported");
    fz_line_end();
    return 0;
}
