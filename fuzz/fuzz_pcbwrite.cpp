// The PCBOARD.SYS write-back: a PCBOARD.SYS of any bytes read as a door opening does, the sysop's
// switches flipped and words put at any offset a door program may name, a credit of any size
// gained meanwhile, then the image written over the file at closing. The file keeps its size,
// reads again (unless a change blanked the caller's field, which any reader takes for an empty
// node), and the credit it carries is the sum held at the ends of the field.
#include <fuzzer/FuzzedDataProvider.h>

#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <string>

#include "fuzz/fuzz_support.h"
#include "kit/host/host.h"

char progname[21] = "fuzz";

constexpr int kOpsMax = 16; // changes to the image of one input

[[noreturn]] static void fail(const char *why)
{
    fprintf(stderr, "fuzz: %s\n", why);
    abort();
}

static long size_of(const char *name)
{
    struct stat st;
    return stat(name, &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// Bytes 9-28 of the file all blanks (or past its end): no caller on the node.
static bool caller_blank(const char *name)
{
    FILE *f = fopen(name, "rb");
    if (f == nullptr)
        return false;
    unsigned char b[29];
    size_t got = fread(b, 1, sizeof b, f);
    fclose(f);
    for (size_t i = 9; i < sizeof b; i++)
        if (i >= got || b[i] != ' ')
            return false;
    return true;
}

// One input: the changes, the credit gained, then the file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (fz_first_input())
        kit_reset_all();
    FuzzedDataProvider in(data, size);
    int nops = in.ConsumeIntegralInRange<int>(0, kOpsMax);
    int kind[kOpsMax], value[kOpsMax], offset[kOpsMax];
    for (int i = 0; i < nops; i++) {
        kind[i] = in.ConsumeIntegralInRange<int>(0, 2);
        value[i] = in.ConsumeIntegral<int>();
        // Mostly inside the file, now and then anywhere at all.
        offset[i] = in.ConsumeBool() ? in.ConsumeIntegral<int>() : in.ConsumeIntegralInRange<int>(-4, 400);
    }
    int16_t credit = in.ConsumeIntegral<int16_t>();
    std::string file = in.ConsumeRemainingBytesAsString();
    fz_put_text("PCBOARD.SYS", file);
    long before = size_of("PCBOARD.SYS");

    char path[] = "PCBOARD.SYS";
    if (door_read_dropfile(path) != 0 || !pcboard_is_open()) {
        kit_reset_all();
        return 0;
    }
    for (int i = 0; i < nops; i++) {
        if (kind[i] == 0)
            put_pcb_word(value[i], offset[i]);
        else if (kind[i] == 1)
            toggle_pcb_flag(value[i], offset[i]);
        else
            pcboard_set_sysop_flag(static_cast<char>(value[i]));
    }
    int16_t old = ck_time_credit_old;
    ck_time_credit = credit;
    pcboard_write_back();
    long sum = static_cast<long>(old) + credit;
    long want = sum > INT16_MAX ? INT16_MAX : sum < INT16_MIN ? INT16_MIN : sum;
    if (ck_time_credit_old != want)
        fail("the credit written back wrapped instead of holding at the end of the field");
    if (pcboard_is_open())
        fail("the file stayed open after the write-back");
    if (size_of("PCBOARD.SYS") != before)
        fail("the write-back changed the file's size");
    kit_reset_all();
    int reread = door_read_dropfile(path);
    if (reread != 0 && !(reread == 2 && caller_blank("PCBOARD.SYS")))
        fail("the written-back file no longer reads");
    pcboard_release();
    kit_reset_all();
    return 0;
}
