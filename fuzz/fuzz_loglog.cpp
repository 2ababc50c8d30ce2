// log.log: its first line of any bytes names the usage log, to which a door's run is appended
// with the door's description of any bytes. Exits come back here (fuzz_exit.cpp). Nothing
// outside the scratch directory is ever named: separators, drives and ".." are made plain
// characters before the file is written.
#include <fuzzer/FuzzedDataProvider.h>

#include <dirent.h>

#include <string>

#include "fuzz/fuzz_menu_start.h"

[[noreturn]] static void fail(const char *why)
{
    fprintf(stderr, "fuzz: %s\n", why);
    abort();
}

// The text of a file in the scratch directory ("" when there is none).
static std::string read_all(const char *name)
{
    std::string s;
    fz_read(name, &s);
    return s;
}

// One input: the description, then log.log.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz_first_input();
    fz_clear_home();
    fz_menu_start();
    FuzzedDataProvider in(data, size);
    std::string desc = in.ConsumeRandomLengthString(200);
    std::string loglog = in.ConsumeRemainingBytesAsString();
    for (char &c : loglog)
        if (c == '/' || c == '\\' || c == ':')
            c = '_';
    for (size_t at; (at = loglog.find("..")) != std::string::npos;)
        loglog[at] = '_';
    fz_put_text("log.log", loglog);

    int code = fz_catch_exit([&] { logfile(desc.c_str()); });
    if (code != -1 && code != 1)
        fail("logfile ended the program with a code other than 1");
    if (code == -1) {
        // The line, as one write at the end of some file here (log.log itself may be named):
        // the start of the description, before any line end or NUL in it.
        std::string line = "          Door Executed - " + desc.substr(0, desc.find_first_of(std::string("\n\0", 2)));
        if (line.size() > 60)
            line.resize(60);
        int found = 0;
        DIR *d = opendir(".");
        while (struct dirent *e = d ? readdir(d) : nullptr) {
            if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
                continue;
            std::string s = read_all(e->d_name);
            if (s.find(line) != std::string::npos)
                found = 1;
        }
        if (d)
            closedir(d);
        if (!found)
            fail("the door's line is in no file");
    }
    kit_reset_all();
    return 0;
}
