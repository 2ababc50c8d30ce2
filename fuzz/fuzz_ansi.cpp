// The console ANSI driver: bytes a program writes to the local screen, over the screen cells.
#include <cstdlib>

#include "platform/screen.h"

// One input: bytes through DOS function 02h, then the same as one console write.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    screen_reset();
    ansi_driver_reset();
    for (size_t i = 0; i < size; i++)
        dos_display_char(data[i]);
    int row = -1, col = -1;
    bios_get_cursor(&row, &col);
    if (row < 0 || row >= kScreenRows || col < 0 || col >= kScreenCols)
        abort(); // the cursor must stay on the screen whatever was sent
    dos_write_console(reinterpret_cast<const char *>(data), size);
    bios_get_cursor(&row, &col);
    if (row < 0 || row >= kScreenRows || col < 0 || col >= kScreenCols)
        abort();
    char text[kScreenCols + 1];
    for (int r = 0; r < kScreenRows; r++)
        screen_row_text(r, text, sizeof text);
    return 0;
}
