// What every fuzz target shares: a scratch directory of its own process as the current
// directory (the programs read their files by relative name), files written into it, and the
// exit() of a fatal read error turned into a return to the target.
#pragma once
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

inline char fz_home[256];

// Removes every entry of the scratch directory (the targets create plain files only).
inline void fz_clear_home()
{
    DIR *d = opendir(fz_home);
    if (d == nullptr)
        return;
    char path[sizeof fz_home + 300];
    while (struct dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        snprintf(path, sizeof path, "%s/%s", fz_home, e->d_name);
        unlink(path);
    }
    closedir(d);
}

// Leaves nothing behind when the fuzzer ends.
inline void fz_remove_home()
{
    fz_clear_home();
    if (chdir("/") == 0)
        rmdir(fz_home);
}

// Creates the scratch directory of this process and makes it current. Aborts when it
// cannot: nothing could be tested.
inline void fz_init_home()
{
    // Memory-backed when there is such a place: the crash-safe rewrites fsync every file.
    const char *base = getenv("HVFUZZ_TMP");
    if (base == nullptr || *base == 0)
        base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    snprintf(fz_home, sizeof fz_home, "%s/hvfuzz-%ld", base, static_cast<long>(getpid()));
    mkdir(fz_home, 0700);
    if (chdir(fz_home) != 0) {
        perror(fz_home);
        abort();
    }
    fz_clear_home();
    atexit(fz_remove_home);
}

// Writes the bytes as the file name in the scratch directory, replacing what was there.
inline void fz_put(const char *name, const uint8_t *data, size_t n)
{
    int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
        perror(name);
        abort();
    }
    size_t done = 0;
    while (done < n) {
        ssize_t k = write(fd, data + done, n - done);
        if (k <= 0) {
            perror(name);
            abort();
        }
        done += static_cast<size_t>(k);
    }
    close(fd);
}

// The same for bytes the target already holds as a string.
inline void fz_put_text(const char *name, const std::string &text)
{
    fz_put(name, reinterpret_cast<const uint8_t *>(text.data()), text.size());
}

// The whole of a file (a name in the scratch home) into *out; 0, or -1 when it cannot be opened.
inline int fz_read(const char *name, std::string *out)
{
    out->clear();
    FILE *f = fopen(name, "rb");
    if (!f)
        return -1;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out->append(buf, n);
    fclose(f);
    return 0;
}

// Makes the scratch directory on the target's first input: 1 then, 0 for every later one.
inline int fz_first_input()
{
    static int ready = 0;
    if (ready)
        return 0;
    fz_init_home();
    ready = 1;
    return 1;
}

// Set while a call that may exit() runs; fuzz_exit.cpp jumps back here instead of exiting.
inline jmp_buf fz_exit_jump;
inline int fz_exit_armed = 0;
inline int fz_exit_code = -1;

// Runs fn(arg); returns -1 when it returned, or the code it passed to exit().
template <typename Fn>
inline int fz_catch_exit(Fn fn)
{
    fz_exit_code = -1;
    fz_exit_armed = 1;
    if (setjmp(fz_exit_jump) == 0)
        fn();
    fz_exit_armed = 0;
    return fz_exit_code;
}

// The programs' own messages go to standard error (and output): closed for them by libFuzzer,
// which keeps its reports on a copy, so a million refusals do not fill its log.
inline void fz_quiet_program(int *argc, char ***argv, const char *mask)
{
    static std::string flag;
    static char *args[64];
    flag = std::string("-close_fd_mask=") + mask;
    int n = *argc < 62 ? *argc : 62;
    for (int i = 0; i < n; i++)
        args[i] = (*argv)[i];
    args[n++] = flag.data();
    args[n] = nullptr;
    *argc = n;
    *argv = args;
}
