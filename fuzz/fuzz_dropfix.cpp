// dropfix's charge of DOOR.SYS: the reference a SECTIME.TMP can hold, the clock, the charging
// rule and the rewrite of lines 18 and 19, then SFDOORS.DAT built from the same file.
#include <fcntl.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <string>

#include "dropfix/dropfix.h"
#include "fuzz/fuzz_support.h"

static LineImage doorsys;
static OutBuf out;

// One input: the clock, the reference, DOOR.SYS.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz_first_input();
    dropfix_reset();
    dropfix_msg_fd = -1;
    FuzzedDataProvider in(data, size);
    // The clock of any machine this runs on: from 1970 to well past 2100.
    int64_t now = in.ConsumeIntegralInRange<int64_t>(0, INT64_C(1) << 33);
    // Any first line SECTIME.TMP can hold.
    Sectime st{};
    std::string line1 = in.ConsumeRandomLengthString(kSectimeLineMax - 1);
    snprintf(st.line1, sizeof st.line1, "%s", line1.c_str());
    st.reference_ok = sectime_parse_reference(st.line1, &st.reference) == 0;
    std::string file = in.ConsumeRemainingBytesAsString();
    fz_put_text("DOOR.SYS", file);

    int64_t minutes = 0, new_reference = 0;
    charge_plan(now, &st, &minutes, &new_reference);
    if (minutes < 0 || new_reference > now) abort(); // nothing is ever given back
    if (lines_load(&doorsys, "DOOR.SYS") != LOAD_OK)
        return 0;
    if (doorsys_rewrite(&doorsys, minutes, &out) == 0 && out.len > kOutMax)
        abort();
    sfdoors_build_new(&doorsys, sfdoors_time_of_day(23, 59, 59), &out);
    sfdoors_build_copy(&doorsys, &doorsys, sfdoors_time_of_day(0, 0, 0), &out);
    char src[kSrcPathMax];
    sfdoors_source_path(&doorsys, src, sizeof src);
    for (int n = 1; n <= kLinesIndexed + 1; n++)
        line_number(&doorsys, n);
    return 0;
}
