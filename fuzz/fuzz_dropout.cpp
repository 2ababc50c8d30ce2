// dropout on any arguments beside any call's drop file: it ends with a code, and a drop file it
// writes is one of whole lines, with no byte of the source that could end or split a line.
#include <unistd.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dropout/dropout.h"
#include "fuzz/fuzz_dropfile.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fz_quiet_program(argc, argv, "2");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (fz_first_input())
        kit_reset_all();
    fz_clear_home();
    FuzzedDataProvider in(data, size);
    static const char *const kinds[] = {"DOOR.SYS", "door32.sys", "DORINFO1.DEF", "dorinfo3.def",
                                        "CALLINFO.BBS", "x"};
    std::string kind = in.ConsumeBool() ? kinds[in.ConsumeIntegralInRange<int>(0, 5)]
                                        : in.ConsumeRandomLengthString(16);
    std::string out = in.ConsumeBool() ? "OUT.SYS" : in.ConsumeRandomLengthString(32);
    int nargs = in.ConsumeIntegralInRange<int>(1, 4);
    const char *source = in.ConsumeBool() ? "DOOR.SYS" : "DOOR32.SYS";
    fz_put_text(source, in.ConsumeRemainingBytesAsString());
    std::vector<std::string> args = {"dropout", kind, out, source};
    args.resize((size_t)nargs);
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = dropout_main((int)args.size(), argv.data());
    if (rc == 0 && out == "OUT.SYS") {
        std::string s;
        if (fz_read("OUT.SYS", &s) != 0)
            abort(); // success reported, nothing written
        for (size_t i = 0; i < s.size(); i++)
            if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r'))
                abort(); // a bare line feed from the source splits a line
    }
    kit_reset_all();
    return 0;
}
