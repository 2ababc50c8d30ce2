// Small helpers shared by the test binaries: scratch directories, files, running programs.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

// A fresh scratch directory under /tmp, removed by the destructor.
struct TempDir {
    std::string path;
    explicit TempDir(const char *tag = "hv");
    ~TempDir();
    std::string operator/(const std::string &name) const { return path + "/" + name; }
};

void tu_write(const std::string &path, const std::string &data);
std::string tu_read(const std::string &path); // whole file, or "" when missing
bool tu_exists(const std::string &path);
std::string tu_bin(const char *program);      // path of a built program
std::string tu_src(const char *relpath);      // path inside the source tree

struct RunResult {
    int exit_code = -1;      // the program's exit code, or 128 + signal
    std::string out, err;
    bool timed_out = false;
};
// Runs argv[0] with the rest as arguments, in cwd, with env added to the environment,
// stdin fed from input, output captured. Kills it after timeout_s seconds.
RunResult tu_run(const std::vector<std::string> &argv, const std::string &cwd,
                 const std::string &input = "", const std::map<std::string, std::string> &env = {},
                 int timeout_s = 20);

// Runs fn in a forked child and returns its exit code (the child's verdict), or -1 when the
// child could not run or did not exit normally.
int tu_in_child(const std::function<int()> &fn);

// A parameterized case's name for ctest from the sentence that describes it: its index (so
// names stay unique) and its first words, letters and digits only.
std::string tu_case_name(size_t index, const char *what);

// Milliseconds on the monotonic clock.
int64_t tu_now_ms();
// Appends code point cp to out as UTF-8.
void tu_utf8(std::string &out, uint32_t cp);
// Writes all of s to fd, giving up after two seconds without room.
void tu_write_all(int fd, const std::string &s);
// Waits up to ms for fd to be readable and appends one read's worth to out. 1 when bytes came,
// 0 when the time ran out, -1 when the far end closed (or the read failed).
int tu_read_some(int fd, std::string *out, int ms);
