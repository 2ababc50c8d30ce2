// The user numbers the door server gives: a board's caller keeps the number of the first call,
// so doors that keep scores by DOOR.SYS's user record number know the caller again. One line a
// caller, "TAG<tab>alias<tab>number"; a new caller is added by a rewrite under a lock, through a
// temporary file that is synced and renamed over the old one, so the record is always whole.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>

#include "doorserver/doorserver.h"

constexpr int kUsersLockTries = 500; // 10 ms apart: five seconds for another call's lookup

// Takes the lock beside the record; the descriptor, or -1.
static int users_lock(const char *path)
{
    char lock[kServePathMax];
    if (snprintf(lock, sizeof lock, "%s.lock", path) >= static_cast<int>(sizeof lock))
        return -1;
    int fd = open(lock, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return -1;
    struct flock fl;
    memset(&fl, 0, sizeof fl);
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    for (int i = 0; i < kUsersLockTries; i++) {
        if (fcntl(fd, F_OFD_SETLK, &fl) == 0)
            return fd;
        if (errno != EAGAIN && errno != EACCES)
            break;
        struct timespec ts = {0, 10 * 1000 * 1000};
        nanosleep(&ts, nullptr);
    }
    close(fd);
    return -1;
}

// Reads "TAG\talias\tnumber" from line; 0, or -1 for a line that is not one.
static int users_split(char *line, char **tag, char **alias, long *number)
{
    line[strcspn(line, "\r\n")] = 0;
    char *t1 = strchr(line, '\t');
    char *t2 = t1 ? strchr(t1 + 1, '\t') : nullptr;
    if (!t2)
        return -1;
    *t1 = *t2 = 0;
    char *end = nullptr;
    *number = strtol(t2 + 1, &end, 10);
    if (end == t2 + 1 || *number < 1)
        return -1;
    *tag = line;
    *alias = t1 + 1;
    return 0;
}

long users_number(const char *path, const char *tag, const char *alias)
{
    int lock = users_lock(path);
    if (lock < 0)
        return -1;
    long found = -1, highest = 0;
    FILE *in = fopen(path, "re");
    char tmp[kServePathMax];
    snprintf(tmp, sizeof tmp, "%s.tmp%ld", path, static_cast<long>(getpid()));
    FILE *out = nullptr;
    char line[kUserLineMax];
    if (in) {
        while (fgets(line, sizeof line, in)) {
            char copy[kUserLineMax];
            memcpy(copy, line, sizeof copy);
            char *t, *a;
            long n;
            if (users_split(copy, &t, &a, &n) != 0)
                continue;
            if (n > highest)
                highest = n;
            if (strcasecmp(t, tag) == 0 && strcasecmp(a, alias) == 0) {
                found = n;
                break;
            }
        }
    }
    if (found < 0) {
        // A new caller: the old lines, then the new one, renamed into place in one step.
        found = highest + 1;
        int fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        out = fd >= 0 ? fdopen(fd, "w") : nullptr;
        if (fd >= 0 && !out)
            close(fd);
        int bad = !out;
        if (out && in) {
            rewind(in);
            size_t k;
            char buf[4096];
            while ((k = fread(buf, 1, sizeof buf, in)) > 0)
                bad |= fwrite(buf, 1, k, out) != k;
            bad |= ferror(in);
        }
        if (out) {
            bad |= fprintf(out, "%s\t%s\t%ld\n", tag, alias, found) < 0;
            bad |= fflush(out) != 0 || fsync(fileno(out)) != 0;
            bad |= fclose(out) != 0;
        }
        if (bad || rename(tmp, path) != 0) {
            unlink(tmp);
            found = -1;
        }
    }
    if (in)
        fclose(in);
    close(lock);
    return found;
}
