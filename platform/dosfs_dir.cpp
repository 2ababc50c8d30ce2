// DOS directory services: delete, rename, change directory and drive, copy, wildcard search.
#include "platform/dosfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

constexpr int kCopyBuf = 16384;     // bytes moved per read in dos_copy
constexpr int kDriveVarLen = 32;    // "HALVORIA_DRIVE_X" and its terminator

// Deletes a file: 0 or -1.
int dos_remove(const char *dospath)
{
    char host[kDosPathMax];
    if (dosfs_resolve(dospath, host, sizeof host) != 0) {
        errno = ENAMETOOLONG;
        return -1;
    }
    if (dosfs_fault("remove", host) != 0)
        return -1;
    return unlink(host) == 0 ? 0 : -1;
}

// Renames a file, replacing an existing target (whatever its case on disk): 0 or -1.
int dos_rename(const char *from, const char *to)
{
    char hfrom[kDosPathMax], hto[kDosPathMax];
    if (dosfs_resolve(from, hfrom, sizeof hfrom) != 0 || dosfs_resolve(to, hto, sizeof hto) != 0) {
        errno = ENAMETOOLONG;
        return -1;
    }
    if (dosfs_fault("rename", hto) != 0)
        return -1;
    return rename(hfrom, hto) == 0 ? 0 : -1;
}

// Changes the current directory; "C:\DOORS" goes through the drive mapping.
int dos_chdir(const char *dospath)
{
    char host[kDosPathMax];
    if (dosfs_resolve(dospath, host, sizeof host) != 0) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return chdir(host) == 0 ? 0 : -1;
}

// Makes a drive current: its mapped directory when HALVORIA_DRIVE_x is set, else nothing.
int dos_chdrive(char letter)
{
    if (!isalpha(static_cast<unsigned char>(letter))) {
        errno = EINVAL;
        return -1;
    }
    char var[kDriveVarLen];
    snprintf(var, sizeof var, "HALVORIA_DRIVE_%c", toupper(static_cast<unsigned char>(letter)));
    const char *base = getenv(var);
    if (!base || !base[0])
        return 0;
    return chdir(base) == 0 ? 0 : -1;
}

// The last component of a host path.
static const char *base_name(const char *path)
{
    const char *s = strrchr(path, '/');
    return s ? s + 1 : path;
}

static int copy_file(const char *from, const char *to, int sync);

// Copies a file byte for byte. The target appears complete or not at all: the bytes go to a
// temporary beside it that is renamed into place. A directory as target receives the file
// under its own name, as COPY does.
int dos_copy(const char *from, const char *to)
{
    return copy_file(from, to, 1);
}

// The same, left to the system to write out when it likes.
int dos_copy_scratch(const char *from, const char *to)
{
    return copy_file(from, to, 0);
}

// The copy; sync puts the copy and its name on the disk before it returns.
static int copy_file(const char *from, const char *to, int sync)
{
    char hfrom[kDosPathMax], hto[kDosPathMax], tmp[kDosPathMax];
    if (dosfs_resolve(from, hfrom, sizeof hfrom) != 0 || dosfs_resolve(to, hto, sizeof hto) != 0) {
        errno = ENAMETOOLONG;
        return -1;
    }
    struct stat st;
    if (stat(hto, &st) == 0 && S_ISDIR(st.st_mode)) {
        char joined[kDosPathMax];
        int n = snprintf(joined, sizeof joined, "%s/%s", hto, base_name(hfrom));
        if (n < 0 || n >= static_cast<int>(sizeof joined)) {
            errno = ENAMETOOLONG;
            return -1;
        }
        if (dosfs_resolve(joined, hto, sizeof hto) != 0)
            return -1;
    }
    int in = open(hfrom, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return -1;
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(in);
        errno = EISDIR;
        return -1;
    }
    int out = dosfs_temp_beside(hto, tmp, sizeof tmp, st.st_mode & 0777);
    if (out < 0) {
        int e = errno;
        close(in);
        errno = e;
        return -1;
    }
    int rc = -1;
    char buf[kCopyBuf];
    for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            goto out;
        if (n == 0)
            break;
        for (ssize_t off = 0; off < n;) {
            if (dosfs_fault_fd("write", out) != 0)
                goto out;
            ssize_t w = write(out, buf + off, static_cast<size_t>(n - off));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                goto out;
            off += w;
        }
    }
    if (sync && (dosfs_fault_fd("fsync", out) != 0 || fsync(out) != 0))
        goto out;
    if (close(out) != 0) {
        out = -1;
        goto out;
    }
    out = -1;
    if (dosfs_fault("rename", hto) != 0 || rename(tmp, hto) != 0)
        goto out;
    if (sync)
        dosfs_fsync_dir(hto);
    rc = 0;
out:
    int e = errno;
    if (out >= 0)
        close(out);
    if (rc != 0)
        unlink(tmp);
    close(in);
    errno = e;
    return rc;
}

// DOS wildcard match, ASCII case-insensitive: '*' any run, '?' one character. A pattern
// ending in ".*" also takes a name with no extension ("*.*" is every file, "DOOR.*" finds DOOR),
// and one ending in "." takes only such names ("*." lists files without an extension).
static int wild_match(const char *pat, const char *name)
{
    const char *star_p = nullptr, *star_n = nullptr;
    const char *p = pat, *n = name;
    while (*n) {
        unsigned char pc = static_cast<unsigned char>(*p);
        unsigned char nc = static_cast<unsigned char>(*n);
        if (pc == '*') {
            star_p = ++p;
            star_n = n;
            continue;
        }
        if (pc && (pc == '?' || tolower(pc) == tolower(nc))) {
            p++;
            n++;
            continue;
        }
        if (star_p) {
            p = star_p;
            n = ++star_n;
            continue;
        }
        return 0;
    }
    while (*p == '*')
        p++;
    if (!*p)
        return 1;
    return (strcmp(p, ".*") == 0 || strcmp(p, ".") == 0) && strchr(name, '.') == nullptr;
}

// Searches the pattern's directory for regular files whose names match its last component.
// Names are collected and sorted first, so the order is stable and fn may delete or create
// files while the search runs.
int dos_find(const char *dospattern, dos_find_fn fn, void *ctx)
{
    if (!dospattern || !fn)
        return 0;
    char dirpart[kDosPathMax], host[kDosPathMax];
    const char *last = dospattern;
    for (const char *s = dospattern; *s; s++)
        if (*s == '/' || *s == '\\' || (s == dospattern + 1 && *s == ':'))
            last = s + 1;
    size_t dl = static_cast<size_t>(last - dospattern);
    if (dl >= sizeof dirpart)
        return 0;
    memcpy(dirpart, dospattern, dl);
    dirpart[dl] = 0;
    if (dl == 0) {
        snprintf(host, sizeof host, ".");
    } else if (dosfs_resolve(dirpart, host, sizeof host) != 0) {
        return 0;
    }
    if (!host[0])
        snprintf(host, sizeof host, ".");
    const char *pat = last;
    if (!*pat)
        return 0;

    DIR *d = opendir(host);
    if (!d)
        return 0;
    std::vector<std::string> names;
    struct dirent *e;
    while ((e = readdir(d)) != nullptr) {
        if (e->d_name[0] == '.' || dosfs_is_temp_name(e->d_name))
            continue;
        if (!wild_match(pat, e->d_name))
            continue;
        std::string full = std::string(host) + "/" + e->d_name;
        struct stat st;
        if (stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        names.push_back(e->d_name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    int count = 0;
    for (const std::string &nm : names) {
        count++;
        if (fn(nm.c_str(), ctx) != 0)
            break;
    }
    return count;
}
