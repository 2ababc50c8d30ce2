// DORINFO1.DEF through the kit's reader.
#include "fuzz/fuzz_dropfile.h"

// One input: one DORINFO1.DEF.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz_read_dropfile("DORINFO1.DEF", data, size);
    return 0;
}
