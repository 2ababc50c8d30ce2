// lockout's readers: the caller's name from each kind of drop file, then the list searched
// for it.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "fuzz/fuzz_support.h"
#include "lockout/lockout.h"

static const char *const kDropNames[] = {"DOOR.SYS",    "DORINFO1.DEF", "CALLINFO.BBS",
                                         "PCBOARD.SYS", "GENERIC.SYS",  "DOOR32.SYS"};

// One input: the kind, the list's lines, the drop file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz_first_input();
    fz_clear_home();
    FuzzedDataProvider in(data, size);
    const char *name = kDropNames[in.ConsumeIntegralInRange<size_t>(0, 5)];
    std::string list = in.ConsumeRandomLengthString(4096);
    std::string drop = in.ConsumeRemainingBytesAsString();
    fz_put_text("LISTBASE.LST", list);
    fz_put_text(name, drop);

    char caller[kLockNameMax];
    int rc = lockout_caller_name(name, caller, sizeof caller);
    if (strlen(caller) >= sizeof caller)
        abort();
    if (rc == LOCK_NAME_OK && lockout_listed("LISTBASE.LST", caller) < 0)
        abort(); // the list was just written: it must be readable
    return 0;
}
