// doorstats: any BULLETIN.DAT as a table, as CSV and as the callers' opening bulletin.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <string>

#include "doorstats/doorstats.h"

// One input: the window's last month, the lines the bulletin may take, BULLETIN.DAT.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    int year = in.ConsumeIntegralInRange<int>(1980, 9999);
    int month = in.ConsumeIntegralInRange<int>(0, 11);
    int lines = in.ConsumeIntegralInRange<int>(kAnsiMinLines, 60);
    std::string file = in.ConsumeRemainingBytesAsString();
    DoorStats st;
    doorstats_build(file, year, month, &st);
    if (st.rows.size() != file.size() / kBullRecLen)
        abort();
    doorstats_table(st);
    doorstats_csv(st);
    std::string screen = doorstats_ansi(st, lines);
    // The screen fits what it promises, and no byte of the file can act on a terminal: the
    // only control bytes are our own colour sequences and line ends.
    if (doorstats_kit_lines(screen) > lines)
        abort();
    size_t line_start = 0;
    for (size_t i = 0; i < screen.size(); i++) {
        unsigned char c = (unsigned char)screen[i];
        if (c == '\n') {
            if (i - line_start > 81 || screen[i - 1] != '\r')
                abort();
            line_start = i + 1;
        } else if (c == 0x1b) {
            if (i + 1 >= screen.size() || screen[i + 1] != '[')
                abort();
        } else if ((c < 32 && c != '\r') || c == 127) {
            abort();
        }
    }
    return 0;
}
