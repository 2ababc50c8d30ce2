// The console ANSI driver: bytes a program writes to the local screen, over the screen cells,
// taken byte by byte and as held console writes applied in bulk; both must end the same.
#include <cstdlib>

#include "tests/support/console_twin.h"

// One input: two bytes choose the start (hook, window, cursor), one how the writes are cut.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    ConsoleStart start = console_start_of(data[0], data[1]);
    if (console_twin_differs(data + 3, size - 3, start, data[2]) != 0)
        abort(); // the bulk path left another screen than the bytes one at a time
    int row = -1, col = -1;
    bios_get_cursor(&row, &col);
    if (row < 0 || row >= kScreenRows || col < 0 || col >= kScreenCols)
        abort(); // the cursor must stay on the screen whatever was sent
    return 0;
}
