// doorstats: any BULLETIN.DAT as a table, as CSV and as the callers' opening bulletin; now and
// then the bytes are read from a file of any size up to 4 GiB (sparse past the bytes given),
// which is read no further than its bound.
#include <fcntl.h>
#include <unistd.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "doorstats/doorstats.h"
#include "fuzz/fuzz_support.h"

// One input: the window's last month, the lines the bulletin may take, BULLETIN.DAT.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    int year = in.ConsumeIntegralInRange<int>(1980, 9999);
    int month = in.ConsumeIntegralInRange<int>(0, 11);
    int lines = in.ConsumeIntegralInRange<int>(kAnsiMinLines, 60);
    bool sized = in.ConsumeIntegralInRange<int>(0, 63) == 0;
    int64_t length = in.ConsumeIntegralInRange<int64_t>(0, INT64_C(1) << 32);
    std::string file = in.ConsumeRemainingBytesAsString();
    if (sized) {
        fz_first_input();
        fz_put_text("bulletin.dat", file);
        if ((int64_t)file.size() < length && truncate("bulletin.dat", (off_t)length) != 0)
            abort();
        std::string got;
        if (doorstats_read("bulletin.dat", &got) != DS_READ_OK)
            abort();
        if ((long)got.size() > kReadMaxBytes ||
            got.size() != (size_t)std::min<int64_t>(std::max<int64_t>(length, (int64_t)file.size()),
                                                    kReadMaxBytes))
            abort();
        file = got;
    }
    DoorStats st;
    doorstats_build(file, year, month, &st);
    size_t records = 0;
    static const char kZeros[kBullRecLen] = {};
    for (size_t r = 0; r < file.size() / kBullRecLen; r++)
        records += memcmp(file.data() + r * kBullRecLen, kZeros, kBullRecLen) != 0;
    if (st.rows.size() != records)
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
