// Crash-safe rewrites: a backup under the system's own name, then new content renamed into place.
#include "platform/dosfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

constexpr const char *kTempPrefix = ".hvtmp."; // our temporaries; directory searches skip them
constexpr int kTempNameMax = 255;              // longest name a Linux directory takes
constexpr int kTempTries = 64;                 // fresh names tried before giving up

constexpr int kSweptMax = 8;                   // directories remembered as swept

static unsigned temp_counter;                   // makes names unique within one process
static char swept[kSweptMax][kDosPathMax];      // directories this process has swept
static int swept_count;                         // entries of swept in use

// 1 when a directory entry is one of our temporaries.
int dosfs_is_temp_name(const char *name)
{
    return name && strncmp(name, kTempPrefix, strlen(kTempPrefix)) == 0;
}

// The pid in one of our temporaries' names, or 0 when the name has none.
static long temp_owner(const char *name)
{
    const char *s = name + strlen(kTempPrefix);
    char *end = nullptr;
    long pid = strtol(s, &end, 10);
    if (end == s || *end != '.' || pid <= 0)
        return 0;
    return pid;
}

// Removes the temporaries in a host directory whose process is gone: a process killed, or
// stopped by a file-size limit, in the middle of a rewrite leaves one behind. A temporary
// whose process still runs (or whose pid a process has taken since) is left alone; so is
// this process's own. Returns the number removed.
int dosfs_sweep_dir(const char *hostdir)
{
    DIR *d = opendir(hostdir[0] ? hostdir : ".");
    if (!d)
        return 0;
    int removed = 0;
    long self = static_cast<long>(getpid());
    while (struct dirent *e = readdir(d)) {
        if (!dosfs_is_temp_name(e->d_name))
            continue;
        long pid = temp_owner(e->d_name);
        if (pid == 0 || pid == self)
            continue;
        if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
            continue;
        struct stat st;
        if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (unlinkat(dirfd(d), e->d_name, 0) == 0)
            removed++;
    }
    closedir(d);
    return removed;
}

// Sweeps the directory of a temporary about to be made there, once per process.
static void sweep_once(const char *hostpath, int dirlen)
{
    char dir[kDosPathMax], key[PATH_MAX];
    snprintf(dir, sizeof dir, "%.*s", dirlen, hostpath);
    // Known by its real name: "" and "./" are the same directory, and after a change of
    // directory "" is another one.
    if (!realpath(dir[0] ? dir : ".", key))
        return;
    for (int i = 0; i < swept_count; i++)
        if (strcmp(swept[i], key) == 0)
            return;
    if (swept_count < kSweptMax)
        snprintf(swept[swept_count++], sizeof swept[0], "%s", key);
    dosfs_sweep_dir(key);
}

// SIGXFSZ caught and let go: the write that crossed the limit fails with EFBIG all the same.
static void on_file_size_limit(int) {}

// What every program that rewrites files does first. A file-size limit (ulimit -f) fails the
// write that crosses it with EFBIG instead of killing the process with SIGXFSZ, so the
// rewrite gives up and removes its temporary like any other failed write; and temporaries
// that killed runs left in the current directory go. The signal is caught rather than ignored
// because a caught signal is back at its default in every program started from here, where an
// ignored one would stay ignored.
void dos_program_start(int sweep)
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_file_size_limit;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGXFSZ, &sa, nullptr);
    if (sweep)
        sweep_once("", 0);
}

// Forgets which directories were swept, for in-process tests.
void dosfs_sweep_reset()
{
    swept_count = 0;
}

// The next temporary name beside hostpath (dirlen bytes of it are the directory):
// ".hvtmp.<pid>.<n>.<name>", so that two processes never share one. 0, or -1.
static int temp_name(const char *hostpath, int dirlen, char *out, size_t outlen)
{
    char name[kTempNameMax + 1];
    int n = snprintf(name, sizeof name, "%s%ld.%u.", kTempPrefix, static_cast<long>(getpid()),
                     temp_counter++);
    if (n < 0 || n >= static_cast<int>(sizeof name))
        return -1;
    // The target's name only helps a sysop see what a leftover was; cut it to fit.
    snprintf(name + n, sizeof name - static_cast<size_t>(n), "%s", hostpath + dirlen);
    int w = snprintf(out, outlen, "%.*s%s", dirlen, hostpath, name);
    if (w < 0 || w >= static_cast<int>(outlen)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return 0;
}

// Creates a fresh temporary beside hostpath, in the same directory so that the final rename
// never crosses a file system.
int dosfs_temp_beside(const char *hostpath, char *out, size_t outlen, unsigned mode)
{
    const char *slash = strrchr(hostpath, '/');
    int dirlen = slash ? static_cast<int>(slash - hostpath + 1) : 0;
    sweep_once(hostpath, dirlen);
    for (int tries = 0; tries < kTempTries; tries++) {
        if (temp_name(hostpath, dirlen, out, outlen) != 0)
            return -1;
        if (dosfs_fault("create", out) != 0)
            return -1;
        int fd = open(out, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
        if (fd >= 0)
            return fd;
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

// Gives the file at hostpath a second name, to: linked under a fresh temporary name beside to,
// then renamed over it, so to always holds a whole file (its old one or this one). 0, or -1
// with nothing changed.
static int link_as(const char *hostpath, const char *to)
{
    char hto[kDosPathMax], name[kDosPathMax];
    if (dosfs_resolve(to, hto, sizeof hto) != 0) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const char *slash = strrchr(hto, '/');
    int dirlen = slash ? static_cast<int>(slash - hto + 1) : 0;
    for (int tries = 0; tries < kTempTries; tries++) {
        if (temp_name(hto, dirlen, name, sizeof name) != 0)
            return -1;
        if (dosfs_fault("link", name) != 0)
            return -1;
        if (link(hostpath, name) == 0)
            break;
        if (errno != EEXIST)
            return -1;
        name[0] = 0;
    }
    if (!name[0]) {
        errno = EEXIST;
        return -1;
    }
    if (dosfs_fault("rename", hto) != 0 || rename(name, hto) != 0) {
        int e = errno;
        unlink(name);
        errno = e;
        return -1;
    }
    return 0;
}

// The backup of a rewrite: the old file linked under the backup's name where asked for and
// possible, otherwise copied (through the copy's own temporary).
static int make_backup(const char *hostpath, const char *backup, int flags)
{
    if (flags & DOS_REPLACE_LINK_BACKUP) {
        if (link_as(hostpath, backup) == 0)
            return 0;
        // No hard links here (EPERM, ENOTSUP, EXDEV, EMLINK): a copy does the same job. A
        // failure the copy would meet too (a full disk, an injected fault) is reported.
        if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != EXDEV &&
            errno != EMLINK)
            return -1;
    }
    return (flags & DOS_REPLACE_SCRATCH_BACKUP) ? dos_copy_scratch(hostpath, backup)
                                                : dos_copy(hostpath, backup);
}

// fsyncs the directory holding hostpath, so that a rename in it survives a power cut.
int dosfs_fsync_dir(const char *hostpath)
{
    char dir[kDosPathMax];
    const char *slash = strrchr(hostpath, '/');
    if (!slash)
        snprintf(dir, sizeof dir, ".");
    else if (slash == hostpath)
        snprintf(dir, sizeof dir, "/");
    else
        snprintf(dir, sizeof dir, "%.*s", static_cast<int>(slash - hostpath), hostpath);
    if (dosfs_fault("fsync", dir) != 0)
        return -1;
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int rc = fsync(fd);
    close(fd);
    return rc == 0 ? 0 : -1;
}

// Starts a rewrite: backup copied into place, old content open, temporary open for the new.
int dos_replace_begin(DosReplace *r, const char *target, const char *backup, int text)
{
    return dos_replace_begin_flags(r, target, backup, text, 0);
}

// The same, with the syncs that flags leave out.
int dos_replace_begin_flags(DosReplace *r, const char *target, const char *backup, int text,
                            int flags)
{
    if (!r || !target)
        return -1;
    r->flags = flags;
    r->old = nullptr;
    r->out = nullptr;
    r->temp[0] = 0;
    if (dosfs_resolve(target, r->target, sizeof r->target) != 0) {
        errno = ENAMETOOLONG;
        return -1;
    }
    struct stat st;
    int exists = stat(r->target, &st) == 0;
    if (!exists && errno != ENOENT)
        return -1;
    if (exists && !S_ISREG(st.st_mode)) {
        errno = EISDIR;
        return -1;
    }
    unsigned mode = exists ? (st.st_mode & 0777) : 0666;

    // The backup is never seen half-written: a rename puts either kind in place.
    if (backup && exists && make_backup(r->target, backup, flags) != 0)
        return -1;
    if (exists) {
        r->old = dos_open(r->target, DOS_READ, text);
        if (!r->old)
            return -1;
    }
    int fd = dosfs_temp_beside(r->target, r->temp, sizeof r->temp, mode);
    if (fd < 0) {
        int e = errno;
        dos_close(r->old);
        r->old = nullptr;
        r->temp[0] = 0;
        errno = e;
        return -1;
    }
    // Keep the target's own permissions rather than what the umask would give a new file.
    if (exists)
        (void)fchmod(fd, static_cast<mode_t>(mode));
    r->out = dosfs_wrap_fd(fd, DOS_WRITE, text);
    if (!r->out) {
        dos_replace_abort(r);
        return -1;
    }
    return 0;
}

// Puts the new content in place: flush, fsync, rename over the target, fsync the directory.
int dos_replace_commit(DosReplace *r)
{
    if (!r || !r->out || !r->temp[0])
        return -1;
    int failed = dosfs_write_failed(r->out);
    int sync = !(r->flags & DOS_REPLACE_SCRATCH);
    if (!failed && sync && dos_fsync(r->out) != 0)
        failed = 1;
    if (dos_close(r->out) != 0)
        failed = 1;
    r->out = nullptr;
    if (r->old) {
        dos_close(r->old);
        r->old = nullptr;
    }
    int e = errno;
    if (!failed && (dosfs_fault("rename", r->target) != 0 || rename(r->temp, r->target) != 0)) {
        e = errno;
        failed = 1;
    }
    if (failed) {
        unlink(r->temp);
        r->temp[0] = 0;
        errno = e;
        return -1;
    }
    r->temp[0] = 0;
    if (sync)
        dosfs_fsync_dir(r->target);
    return 0;
}

// Gives up a rewrite: the target stays as it was and the temporary goes.
void dos_replace_abort(DosReplace *r)
{
    if (!r)
        return;
    if (r->out) {
        dos_close(r->out);
        r->out = nullptr;
    }
    if (r->old) {
        dos_close(r->old);
        r->old = nullptr;
    }
    if (r->temp[0]) {
        unlink(r->temp);
        r->temp[0] = 0;
    }
}
