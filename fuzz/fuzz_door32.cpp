// DOOR32.SYS through the kit's reader.
#include "fuzz/fuzz_dropfile.h"

// One input: one DOOR32.SYS.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz_read_dropfile("DOOR32.SYS", data, size);
    return 0;
}
