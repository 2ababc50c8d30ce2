// mknodes on any arguments and any velmoran.ctl and log.log in the home it is given: it ends
// 0 or 1, and whatever KESTA.BAT it writes holds only what a batch line reads back as written:
// no control bytes but line ends, no % but the loop's own %1 %2, no redirection or quote.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "mknodes/mknodes.h"

// Removes the node homes a run made (their files are plain files).
static void clear_nodes()
{
    DIR *d = opendir(".");
    if (!d)
        return;
    std::vector<std::string> dirs;
    while (struct dirent *e = readdir(d))
        if (strncmp(e->d_name, "node", 4) == 0)
            dirs.push_back(e->d_name);
    closedir(d);
    for (const std::string &n : dirs) {
        if (DIR *nd = opendir(n.c_str())) {
            while (struct dirent *e = readdir(nd))
                if (e->d_name[0] != '.')
                    unlink((n + "/" + e->d_name).c_str());
            closedir(nd);
        }
        rmdir(n.c_str());
    }
}

// The KESTA.BAT of node n breaks no batch rule.
static void check_kesta(int n)
{
    std::string path = "node" + std::to_string(n) + "/KESTA.BAT";
    std::string s;
    if (fz_read(path.c_str(), &s) != 0)
        return;
    for (size_t i = 0; i < s.size(); i++) {
        unsigned char c = (unsigned char)s[i];
        if ((c < 32 && c != '\r' && c != '\n') || c == 127 || c == '>' || c == '<' || c == '|' ||
            c == '"')
            abort();
        if (c == '%' && !(i + 1 < s.size() && (s[i + 1] == '1' || s[i + 1] == '2')))
            abort();
    }
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fz_quiet_program(argc, argv, "3");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz_first_input();
    clear_nodes();
    fz_clear_home();
    FuzzedDataProvider in(data, size);
    fz_put_text("velmoran.ctl", in.ConsumeRandomLengthString(400));
    if (in.ConsumeBool())
        fz_put_text("log.log", in.ConsumeRandomLengthString(120));
    std::string count = in.ConsumeBool() ? std::to_string(in.ConsumeIntegralInRange<int>(-1, 4))
                                         : in.ConsumeRandomLengthString(8);
    std::string drop = in.ConsumeRandomLengthString(300);
    std::string extra = in.ConsumeRemainingBytesAsString();
    std::string home = fz_home;
    std::vector<std::string> args = {"mknodes", home, count, drop};
    if (!extra.empty() && extra[0] == 'x')
        args.push_back(extra);
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    fflush(stdout);
    int rc = mknodes_main((int)args.size(), argv.data());
    fflush(stdout);
    if (rc != 0 && rc != 1)
        abort();
    for (int n = 1; n <= 4; n++)
        check_kesta(n);
    if (rc != 0 && access("node1/KESTA.BAT", F_OK) == 0)
        abort(); // a refusal wrote something
    return 0;
}
