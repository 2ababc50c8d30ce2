// A fake clock for the programs a test runs: libfaketime preloaded into the dynamic ones, and
// HALVORIA_CLOCK, in the same notation, for the statically linked ones.
#pragma once
#include <cstdint>
#include <map>
#include <string>

// libfaketime wherever the distribution put it; "" when it is not installed.
std::string tu_faketime_lib();

// Adds to env a clock frozen at `when` ("@when": running on from there), read as UTC. The
// monotonic clock stays real so tick waits keep their pace.
void tu_add_faketime(std::map<std::string, std::string> &env, const std::string &when);

// Adds to env a clock that runs from now at a rate ("+0 x60": sixty times as fast), the
// monotonic clock and so the programs' timer tick too.
void tu_add_faketime_fast(std::map<std::string, std::string> &env, const std::string &rate);

// Adds to env a clock read as UTC from the timestamp in clock_file at every call, so a test can
// move it on while the programs run.
void tu_add_faketime_file(std::map<std::string, std::string> &env, const std::string &clock_file);

// Sets the clock in clock_file to `when` (seconds since the epoch, written as UTC). The file is
// written beside it and renamed over it, so a program never reads a half-written clock.
void tu_set_faketime_clock(const std::string &clock_file, int64_t when);

// The semaphore and shared memory that libfaketime keeps for a tree of processes. Left to
// itself, every faked process whose environment names none creates a pair named after its
// pid, and a process that is killed or replaced by exec leaves its pair behind; a later
// process with the same pid then finds the name taken and libfaketime ends it at start.
// Handing the programs of a call one pair of their own avoids both. The pair is named
// /PREFIX_sem_PID_TAG and /PREFIX_shm_PID_TAG, made on construction and removed on
// destruction; FAKETIME_SHARED takes "sem shm".
struct TuFaketimeShared {
    std::string sem, shm;
    TuFaketimeShared(const std::string &prefix, int tag);
    ~TuFaketimeShared();
    TuFaketimeShared(const TuFaketimeShared &) = delete;
    TuFaketimeShared &operator=(const TuFaketimeShared &) = delete;
};
