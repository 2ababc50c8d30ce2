// Crash-safe rewrites: a backup under the system's own name, then new content renamed into place.
#include "platform/dosfs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

constexpr const char *kTempPrefix = ".hvtmp."; // our temporaries; directory searches skip them
constexpr int kTempNameMax = 255;              // longest name a Linux directory takes
constexpr int kTempTries = 64;                 // fresh names tried before giving up

static unsigned temp_counter; // makes names unique within one process

// 1 when a directory entry is one of our temporaries.
int dosfs_is_temp_name(const char *name)
{
    return name && strncmp(name, kTempPrefix, strlen(kTempPrefix)) == 0;
}

// Creates a fresh temporary beside hostpath: ".hvtmp.<pid>.<n>.<name>" in the same directory,
// so that the final rename never crosses a file system and two processes never share a name.
int dosfs_temp_beside(const char *hostpath, char *out, size_t outlen, unsigned mode)
{
    const char *slash = strrchr(hostpath, '/');
    int dirlen = slash ? static_cast<int>(slash - hostpath + 1) : 0;
    const char *base = slash ? slash + 1 : hostpath;
    for (int tries = 0; tries < kTempTries; tries++) {
        char name[kTempNameMax + 1];
        int n = snprintf(name, sizeof name, "%s%ld.%u.", kTempPrefix, static_cast<long>(getpid()),
                         temp_counter++);
        if (n < 0 || n >= static_cast<int>(sizeof name))
            return -1;
        // The target's name only helps a sysop see what a leftover was; cut it to fit.
        snprintf(name + n, sizeof name - static_cast<size_t>(n), "%s", base);
        int w = snprintf(out, outlen, "%.*s%s", dirlen, hostpath, name);
        if (w < 0 || w >= static_cast<int>(outlen)) {
            errno = ENAMETOOLONG;
            return -1;
        }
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
    if (!r || !target)
        return -1;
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

    // dos_copy goes through its own temporary, so the backup is never seen half-written.
    if (backup && exists && dos_copy(r->target, backup) != 0)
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
    if (!failed && dos_fsync(r->out) != 0)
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
