// Shared by the fault tests: the injector's environment, its operation log, our temporaries on
// disk, and a pty run that stops waiting as soon as the program is gone.
#pragma once
#include <dirent.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/faketime.h"
#include "support/ptyterm.h"
#include "support/testutil.h"

namespace faults {

// One mutating operation of a clean run, as the injector logged it.
struct Op {
    std::string kind; // create, write, fsync, rename, remove
    std::string name; // the file's name with our temporary prefix taken off ("." for a directory)
};

// The operations logged at path, in order.
inline std::vector<Op> read_log(const std::string &path)
{
    std::vector<Op> ops;
    std::ifstream in(path);
    std::string n, kind, file;
    while (in >> n >> kind >> file) {
        size_t slash = file.rfind('/');
        std::string base = slash == std::string::npos ? file : file.substr(slash + 1);
        if (base.rfind(".hvtmp.", 0) == 0) {
            // ".hvtmp.<pid>.<n>.<name>"
            size_t a = base.find('.', 7);
            size_t b = a == std::string::npos ? a : base.find('.', a + 1);
            if (b != std::string::npos)
                base = base.substr(b + 1);
        }
        ops.push_back({kind, base});
    }
    return ops;
}

// Names of our temporaries in dir.
inline std::set<std::string> temps_in(const std::string &dir)
{
    std::set<std::string> s;
    DIR *d = opendir(dir.c_str());
    if (!d)
        return s;
    while (struct dirent *e = readdir(d))
        if (strncmp(e->d_name, ".hvtmp.", 7) == 0)
            s.insert(e->d_name);
    closedir(d);
    return s;
}

// The injector's variables for hitting operation `at` in `mode`; at 0 logs to `log` instead.
inline std::map<std::string, std::string> fault_env(int at, const char *mode, const std::string &log)
{
    if (at == 0)
        return {{"HALVORIA_FAULT_LOG", log}};
    return {{"HALVORIA_FAULT_AT", std::to_string(at)}, {"HALVORIA_FAULT_MODE", mode}};
}

// Waits until text shows in what the program wrote after byte `from`, or until it has exited.
// True when the text came.
inline bool wait_raw(PtyTerm &t, const std::string &text, size_t from = 0, int timeout_ms = 4000)
{
    for (int waited = 0; waited < timeout_ms; waited += 10) {
        if (t.raw.find(text, from) != std::string::npos)
            return true;
        if (t.wait_exit(0))
            return t.raw.find(text, from) != std::string::npos;
        t.pump(10);
    }
    return false;
}

// Types keys one at a time; a lone Escape is given time to be one. Stops if the program ends.
inline void type_keys(PtyTerm &t, const std::string &keys)
{
    for (size_t i = 0; i < keys.size(); i++) {
        if (t.wait_exit(0))
            return;
        if (keys[i] == '\x1b' && i + 1 < keys.size() && keys[i + 1] == '[') {
            t.send(keys.substr(i, 3));
            i += 2;
        } else {
            t.send(std::string(1, keys[i]));
            if (keys[i] == '\x1b') {
                t.pump(150);
                continue;
            }
        }
        t.pump(2);
    }
}

// 1 when this machine lets us run a program as a mapped non-root user (where a directory's
// permission bits are obeyed even though the tests run as root).
inline bool can_drop_root()
{
    RunResult r = tu_run({"unshare", "--map-user=1000", "--map-group=1000", "sh", "-c",
                          "test \"$(id -u)\" = 1000"},
                         "/", "", {}, 5);
    return r.exit_code == 0;
}

} // namespace faults
