// CALLINFO.BBS through the kit's reader.
#include "fuzz/fuzz_dropfile.h"

// One input: one CALLINFO.BBS.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz_read_dropfile("CALLINFO.BBS", data, size);
    return 0;
}
