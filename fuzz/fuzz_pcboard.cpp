// PCBOARD.SYS through the kit's reader.
#include "fuzz/fuzz_dropfile.h"

// One input: one PCBOARD.SYS.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz_read_dropfile("PCBOARD.SYS", data, size);
    return 0;
}
