// GENERIC.SYS through the kit's reader.
#include "fuzz/fuzz_dropfile.h"

// One input: one GENERIC.SYS.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz_read_dropfile("GENERIC.SYS", data, size);
    return 0;
}
