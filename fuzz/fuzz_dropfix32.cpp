// dropfix's whole charging run on a board whose host writes DOOR32.SYS: any DOOR32.SYS (one of
// its lines may be stretched to tens of kilobytes, past what SFDOORS.DAT can carry twice) and
// any SECTIME.TMP. A run ends 0 or 1; one that ends 0 leaves SFDOORS.DAT beside a DOOR32.SYS.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <string>

#include "dropfix/dropfix.h"
#include "fuzz/fuzz_support.h"

// One input: SECTIME.TMP, which line to stretch and how far, DOOR32.SYS.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz_first_input();
    fz_clear_home();
    dropfix_reset();
    dropfix_msg_fd = -1;
    FuzzedDataProvider in(data, size);
    fz_put_text("SECTIME.TMP", in.ConsumeRandomLengthString(64));
    int stretch_line = in.ConsumeIntegralInRange<int>(0, 12); // 0: none
    size_t stretch = in.ConsumeIntegralInRange<size_t>(0, kImageMax);
    std::string file = in.ConsumeRemainingBytesAsString();
    if (stretch_line > 0) {
        // The line's first byte repeated: a long speed, name or minutes.
        size_t at = 0;
        for (int n = 1; n < stretch_line && at != std::string::npos; n++) {
            at = file.find('\n', at);
            if (at != std::string::npos)
                at++;
        }
        if (at != std::string::npos && at <= file.size()) {
            char c = at < file.size() && file[at] != '\r' && file[at] != '\n' ? file[at] : '9';
            file.insert(at, std::string(stretch, c));
        }
    }
    fz_put_text("DOOR32.SYS", file);
    const char *argv[] = {"dropfix", nullptr};
    int rc = dropfix_run(1, argv);
    if (rc != 0 && rc != 1)
        abort();
    if (rc == 0 && access("SECTIME.TMP", F_OK) == 0 && access("DOOR32.SYS", F_OK) != 0)
        abort(); // the call's drop file went missing
    return 0;
}
