// One call per home. A second caller into a busy home must be told so and leave the first
// call's files alone; a killed loop must never leave its home locked for good, which is why the
// lock is a lock on an open file and not a file that exists.
#include "platform/homelock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static int lock_path(const char *home, char *out, size_t size)
{
    int n = (home && *home) ? snprintf(out, size, "%s/%s", home, kHomeLockName)
                            : snprintf(out, size, "%s", kHomeLockName);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return 0;
}

static struct flock whole_file(short type)
{
    struct flock fl;
    memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    return fl;
}

int homelock_take(const char *home)
{
    char path[kHomeLockPathLen];
    if (lock_path(home, path, sizeof path) != 0)
        return -1;
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0644);
    if (fd < 0)
        return -1;
    struct flock fl = whole_file(F_WRLCK);
    if (fcntl(fd, F_OFD_SETLK, &fl) != 0) {
        int e = errno;
        close(fd);
        errno = (e == EAGAIN || e == EACCES) ? EWOULDBLOCK : e;
        return -1;
    }
    char pid[32];
    int n = snprintf(pid, sizeof pid, "%ld\n", static_cast<long>(getpid()));
    if (ftruncate(fd, 0) == 0 && pwrite(fd, pid, static_cast<size_t>(n), 0) < 0) {
        // the number is for show; the lock is what counts
    }
    return fd;
}

int homelock_adopt(const char *home)
{
    const char *v = getenv(kHomeLockFdEnv);
    if (!v || !*v)
        return -1;
    char *end = nullptr;
    long fd = strtol(v, &end, 10);
    unsetenv(kHomeLockFdEnv);
    if (*end || fd < 0 || fd > 65535)
        return -1;
    char path[kHomeLockPathLen];
    struct stat want, got;
    if (lock_path(home, path, sizeof path) != 0 || stat(path, &want) != 0 ||
        fstat(static_cast<int>(fd), &got) != 0 || want.st_dev != got.st_dev ||
        want.st_ino != got.st_ino)
        return -1;
    // Held by this open file? Asking F_OFD_GETLK on it reports no conflict with itself, so ask
    // through a second open of the file: a conflict there is our lock or another's, and the
    // descriptor we were given is ours.
    int probe = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (probe < 0)
        return -1;
    struct flock fl = whole_file(F_WRLCK);
    int held_elsewhere = fcntl(probe, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
    close(probe);
    struct flock mine = whole_file(F_WRLCK);
    if (!held_elsewhere || fcntl(static_cast<int>(fd), F_OFD_SETLK, &mine) != 0)
        return -1; // not locked at all, or locked by another open file than the one given
    fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
}

int homelock_busy(const char *home, long *pid)
{
    if (pid)
        *pid = 0;
    char path[kHomeLockPathLen];
    if (lock_path(home, path, sizeof path) != 0)
        return -1;
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0)
        return -1;
    struct flock fl = whole_file(F_WRLCK);
    int rc = fcntl(fd, F_OFD_GETLK, &fl);
    int held = rc == 0 && fl.l_type != F_UNLCK;
    if (held && pid) {
        char buf[32];
        ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
        if (n > 0) {
            buf[n] = 0;
            *pid = strtol(buf, nullptr, 10);
        }
    }
    close(fd);
    return rc != 0 ? -1 : held;
}
