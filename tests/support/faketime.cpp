#include "support/faketime.h"

#include <fcntl.h>
#include <glob.h>
#include <gtest/gtest.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "support/testutil.h"

std::string tu_faketime_lib()
{
    std::string lib;
    glob_t g;
    if (glob("/usr/lib/*/faketime/libfaketime.so.1", 0, nullptr, &g) == 0 && g.gl_pathc > 0)
        lib = g.gl_pathv[0];
    globfree(&g);
    return lib;
}

// libfaketime keeps a shared-memory pair per process, named after its pid, and a process a
// test kills leaves its pair behind; a later process that gets the same pid then fails to
// start. The pairs of processes that are gone are cleared before each faked run is set up.
static void clear_stale_pairs()
{
    for (const char *pattern : {"/dev/shm/faketime_shm_*", "/dev/shm/sem.faketime_sem_*"}) {
        glob_t g;
        if (glob(pattern, 0, nullptr, &g) == 0) {
            for (size_t i = 0; i < g.gl_pathc; i++) {
                std::string name = g.gl_pathv[i];
                std::string pid = name.substr(name.rfind('_') + 1);
                struct stat st;
                if (stat(("/proc/" + pid).c_str(), &st) != 0)
                    unlink(name.c_str());
            }
        }
        globfree(&g);
    }
}

// The preload, the real monotonic clock and UTC that every faked clock shares. A sanitizer
// build would refuse to start with libfaketime preloaded ahead of its runtime; that order is
// harmless here, so the check is turned off on top of the options this process has.
static void add_common(std::map<std::string, std::string> &env)
{
    clear_stale_pairs();
    const char *asan = getenv("ASAN_OPTIONS");
    // Values go in as whole strings, moved: GCC 12 at -O3 takes assigning a short literal to
    // a string for an overlapping copy (-Wrestrict) that cannot happen.
    env.insert_or_assign("LD_PRELOAD", tu_faketime_lib());
    env.insert_or_assign("FAKETIME_DONT_FAKE_MONOTONIC", std::string("1"));
    env.insert_or_assign("TZ", std::string("UTC"));
    std::string opts = asan ? asan : "";
    if (!opts.empty())
        opts += ':';
    opts += "verify_asan_link_order=0";
    env.insert_or_assign("ASAN_OPTIONS", opts);
}

// libfaketime reaches the shell doors and tools of a call; the loop's own programs are linked
// statically, beyond a preload, and read the same clock from HALVORIA_CLOCK.
void tu_add_faketime(std::map<std::string, std::string> &env, const std::string &when)
{
    add_common(env);
    env.insert_or_assign("FAKETIME", when);
    env.insert_or_assign("HALVORIA_CLOCK", when);
}

void tu_add_faketime_fast(std::map<std::string, std::string> &env, const std::string &rate)
{
    tu_add_faketime(env, rate);
    env.erase("FAKETIME_DONT_FAKE_MONOTONIC");
}

void tu_add_faketime_file(std::map<std::string, std::string> &env, const std::string &clock_file)
{
    add_common(env);
    env.insert_or_assign("FAKETIME_TIMESTAMP_FILE", clock_file);
    env.insert_or_assign("FAKETIME_NO_CACHE", std::string("1"));
    env.insert_or_assign("HALVORIA_CLOCK", "file:" + clock_file);
}

void tu_set_faketime_clock(const std::string &clock_file, int64_t when)
{
    time_t tt = static_cast<time_t>(when);
    struct tm tm;
    gmtime_r(&tt, &tm);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S\n", &tm);
    tu_write(clock_file + ".new", text);
    std::rename((clock_file + ".new").c_str(), clock_file.c_str());
}

TuFaketimeShared::TuFaketimeShared(const std::string &prefix, int tag)
{
    std::string id = std::to_string(getpid()) + "_" + std::to_string(tag);
    sem = "/" + prefix + "_sem_" + id;
    shm = "/" + prefix + "_shm_" + id;
    sem_t *s = sem_open(sem.c_str(), O_CREAT | O_EXCL, 0600, 1);
    if (s != SEM_FAILED)
        sem_close(s);
    int fd = shm_open(shm.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
    if (fd >= 0) {
        if (ftruncate(fd, 4096) != 0)
            ADD_FAILURE() << "cannot size " << shm;
        close(fd);
    }
}

TuFaketimeShared::~TuFaketimeShared()
{
    sem_unlink(sem.c_str());
    shm_unlink(shm.c_str());
}
