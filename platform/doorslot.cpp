// Door slots: the side file of limits, the slot file's byte locks, and the hand-over of a held
// slot to runbat. Byte-range OFD locks are POSIX locks on a shared file system too, so nodes on
// several machines would share the count without a change.
#include "platform/doorslot.h"
#include "platform/fdpass.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dosfs.h"

constexpr int kLimitLineMax = 256;

// The side file's path in menudir.
static int limit_path(const char *menudir, char *out, size_t size)
{
    int n = snprintf(out, size, "%s%s", menudir, kDoorLimitName);
    return n < 0 || static_cast<size_t>(n) >= size ? -1 : 0;
}

// Splits "FILE,COUNT": 0 with the count, or -1 for a line that is not one.
static int limit_line(char *line, char **file, int *count)
{
    line[strcspn(line, "\r\n")] = 0;
    char *comma = strrchr(line, ',');
    if (!comma || comma == line)
        return -1;
    *comma = 0;
    char *end = nullptr;
    long v = strtol(comma + 1, &end, 10);
    if (end == comma + 1 || v < 0 || v > kDoorLimitMax)
        return -1;
    *file = line;
    *count = static_cast<int>(v);
    return 0;
}

int doorslot_limit(const char *menudir, const char *file)
{
    char path[kDoorSlotPathMax];
    if (limit_path(menudir, path, sizeof path) != 0 || !dos_exists(path))
        return 0;
    DosFile *f = dos_open(path, DOS_READ, 1);
    if (!f)
        return 0;
    char line[kLimitLineMax];
    int limit = 0;
    while (dos_getline(line, sizeof line, f)) {
        char *name;
        int count;
        if (limit_line(line, &name, &count) == 0 && dosfs_namecmp(name, file) == 0) {
            limit = count;
            break;
        }
    }
    dos_close(f);
    return limit;
}

int doorslot_set_limit(const char *menudir, const char *file, int limit)
{
    char path[kDoorSlotPathMax];
    if (limit < 0 || limit > kDoorLimitMax || !*file || strchr(file, ',') ||
        limit_path(menudir, path, sizeof path) != 0)
        return -1;
    if (limit == 0 && (!dos_exists(path) || doorslot_limit(menudir, file) == 0))
        return 0; // nothing to remove
    DosReplace r;
    if (dos_replace_begin(&r, path, nullptr, 1) != 0)
        return -1;
    int bad = 0;
    char line[kLimitLineMax], copy[kLimitLineMax];
    while (r.old && dos_getline(line, sizeof line, r.old)) {
        memcpy(copy, line, sizeof copy);
        char *name;
        int count;
        if (limit_line(copy, &name, &count) == 0 && dosfs_namecmp(name, file) == 0)
            continue;
        line[strcspn(line, "\r\n")] = 0;
        if (line[0])
            bad |= dos_puts(line, r.out) != 0 || dos_puts("\n", r.out) != 0;
    }
    if (limit > 0) {
        snprintf(line, sizeof line, "%s,%d\n", file, limit);
        bad |= dos_puts(line, r.out) != 0;
    }
    if (bad) {
        dos_replace_abort(&r);
        return -1;
    }
    return dos_replace_commit(&r);
}

int doorslot_path(const char *menudir, const char *file, char *out, size_t size)
{
    const char *dot = strchr(file, '.');
    int base = dot ? static_cast<int>(dot - file) : static_cast<int>(strlen(file));
    int n = snprintf(out, size, "%s%.*s.RUN", menudir, base, file);
    return n < 0 || static_cast<size_t>(n) >= size ? -1 : 0;
}

// The slot file, opened (made when missing) for locking.
static int slot_open(const char *path)
{
    char host[kDosPathMax];
    if (dosfs_resolve(path, host, sizeof host) != 0) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return open(host, O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0666);
}

static struct flock slot_byte(short type, int slot)
{
    struct flock fl;
    memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = slot;
    fl.l_len = 1;
    return fl;
}

int doorslot_free(const char *path, int limit)
{
    int fd = slot_open(path);
    if (fd < 0)
        return -1;
    int free_slots = 0;
    for (int i = 0; i < limit; i++) {
        struct flock fl = slot_byte(F_WRLCK, i);
        if (fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type == F_UNLCK)
            free_slots++;
    }
    close(fd);
    return free_slots;
}

int doorslot_take(const char *path, int limit)
{
    int fd = slot_open(path);
    if (fd < 0)
        return -1;
    for (int i = 0; i < limit; i++) {
        struct flock fl = slot_byte(F_WRLCK, i);
        if (fcntl(fd, F_OFD_SETLK, &fl) == 0)
            return fd;
        if (errno != EAGAIN && errno != EACCES) {
            int e = errno;
            close(fd);
            errno = e;
            return -1;
        }
    }
    close(fd);
    errno = EWOULDBLOCK;
    return -1;
}

int doorslot_hand_over(int fd)
{
    const char *v = getenv(kHoldFdEnv);
    if (!v || !*v)
        return -1;
    char *end = nullptr;
    long sock = strtol(v, &end, 10);
    if (*end || sock < 0 || sock > 65535)
        return -1;
    return fdpass_send(static_cast<int>(sock), "H", 1, fd);
}
