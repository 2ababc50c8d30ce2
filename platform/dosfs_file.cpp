// DOS file handles: open with a sharing mode, text and binary reads and writes, record locks.
#include "platform/dosfs.h"

#include <fcntl.h>
#include <time.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

constexpr int kDosReadBuf = 4096;  // read-ahead per handle
constexpr int kDosXlatBuf = 1024;  // text-mode write chunk after "\n" -> "\r\n"
constexpr int kCtrlZ = 0x1A;       // end of a DOS text file

struct DosFile {
    int fd;                        // host descriptor
    DosOpenMode mode;              // as opened
    int text;                      // 1: CR LF and Ctrl-Z translation
    int err;                       // a write has failed since open
    int zseen;                     // text: Ctrl-Z reached, nothing more to read
    size_t pos, len;               // unread window of buf is [pos, len)
    unsigned char buf[kDosReadBuf];
};

// Wraps an open descriptor in a DosFile; takes ownership of fd.
DosFile *dosfs_wrap_fd(int fd, DosOpenMode mode, int text)
{
    DosFile *f = static_cast<DosFile *>(calloc(1, sizeof(DosFile)));
    if (!f) {
        close(fd);
        errno = ENOMEM;
        return nullptr;
    }
    f->fd = fd;
    f->mode = mode;
    f->text = text ? 1 : 0;
    return f;
}

// 1 when a write through f has failed since it was opened.
int dosfs_write_failed(DosFile *f)
{
    return f ? f->err : 1;
}

// Opens a file with DOS mode and sharing semantics.
DosFile *dos_open(const char *dospath, DosOpenMode mode, int text, DosShare share)
{
    char host[kDosPathMax];
    if (dosfs_resolve(dospath, host, sizeof host) != 0) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    int flags = O_CLOEXEC;
    int truncate_after_lock = 0;
    switch (mode) {
    case DOS_READ: flags |= O_RDONLY; break;
    case DOS_RDWR: flags |= O_RDWR; break;
    case DOS_APPEND: flags |= O_WRONLY | O_CREAT | O_APPEND; break;
    case DOS_WRITE:
        flags |= O_WRONLY | O_CREAT;
        // Truncating before the lock is granted would wipe a file someone else holds.
        if (share == DOS_DENY_ALL)
            truncate_after_lock = 1;
        else
            flags |= O_TRUNC;
        break;
    default: errno = EINVAL; return nullptr;
    }
    if ((flags & O_CREAT) && dosfs_fault("create", host) != 0)
        return nullptr;
    int fd = open(host, flags, 0666);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        errno = EISDIR;
        return nullptr;
    }
    if (share == DOS_DENY_ALL) {
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            int e = errno;
            close(fd);
            errno = e; // EWOULDBLOCK: someone else holds it
            return nullptr;
        }
        if (truncate_after_lock && ftruncate(fd, 0) != 0) {
            int e = errno;
            close(fd);
            errno = e;
            return nullptr;
        }
    }
    return dosfs_wrap_fd(fd, mode, text);
}

// Opens for reading only a regular file of at most maxlen bytes. The open does not wait for a
// FIFO's writer (O_NONBLOCK, cleared again at once); a device, FIFO, directory or socket
// gives EINVAL and a longer file EFBIG, both without a byte read.
DosFile *dos_open_regular(const char *dospath, int text, long maxlen)
{
    char host[kDosPathMax];
    if (dosfs_resolve(dospath, host, sizeof host) != 0) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    int fd = open(host, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return nullptr;
    struct stat st;
    int e = 0;
    if (fstat(fd, &st) != 0)
        e = errno;
    else if (!S_ISREG(st.st_mode))
        e = EINVAL;
    else if (st.st_size > maxlen)
        e = EFBIG;
    else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        e = errno;
    if (e) {
        close(fd);
        errno = e;
        return nullptr;
    }
    return dosfs_wrap_fd(fd, DOS_READ, text);
}

// Closes the handle (its lock goes with it): 0, or -1 when a write or the close failed.
int dos_close(DosFile *f)
{
    if (!f)
        return -1;
    int rc = f->err ? -1 : 0;
    if (close(f->fd) != 0)
        rc = -1;
    free(f);
    return rc;
}

// Makes sure the read window holds a byte: 1, 0 at end of file, -1 on error.
static int fill(DosFile *f)
{
    if (f->pos < f->len)
        return 1;
    f->pos = f->len = 0;
    for (;;) {
        ssize_t n = read(f->fd, f->buf, sizeof f->buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        f->len = static_cast<size_t>(n);
        return n > 0 ? 1 : 0;
    }
}

// Next byte as stored, -1 at end, -2 on error.
static int raw_getc(DosFile *f)
{
    int r = fill(f);
    if (r <= 0)
        return r == 0 ? -1 : -2;
    return f->buf[f->pos++];
}

// Next byte of the text: CR LF gives '\n', a lone CR stays, Ctrl-Z ends it. -1 end, -2 error.
static int text_getc(DosFile *f)
{
    if (f->zseen)
        return -1;
    int c = raw_getc(f);
    if (c == kCtrlZ) {
        f->pos--; // the file position stays on the Ctrl-Z, as on DOS
        f->zseen = 1;
        return -1;
    }
    if (c == '\r') {
        int r = fill(f);
        if (r < 0)
            return -2;
        if (r > 0 && f->buf[f->pos] == '\n') {
            f->pos++;
            return '\n';
        }
    }
    return c;
}

// Drops read-ahead so the descriptor's position is the caller's position again.
static int drop_readahead(DosFile *f)
{
    if (f->pos < f->len) {
        off_t back = static_cast<off_t>(f->len - f->pos);
        if (lseek(f->fd, -back, SEEK_CUR) < 0)
            return -1;
    }
    f->pos = f->len = 0;
    return 0;
}

// fgets on a DOS file: at most n - 1 bytes, the line end kept as "\n"; the bytes taken go to
// *got (a NUL among them is kept). With lone_cr set, a CR that no LF follows ends a line too
// (text mode only).
static char *gets_upto(char *buf, int n, DosFile *f, int lone_cr, long *got = nullptr)
{
    if (got)
        *got = 0;
    if (!f || !buf || n <= 0)
        return nullptr;
    int i = 0;
    while (i < n - 1) {
        int c = f->text ? text_getc(f) : raw_getc(f);
        if (c < 0)
            break;
        if (c == '\r' && lone_cr && f->text)
            c = '\n'; // text_getc gives '\r' only for a CR without its LF
        buf[i++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    buf[i] = 0;
    if (got)
        *got = i;
    if (i == 0 && n > 1)
        return nullptr;
    return buf;
}

char *dos_gets(char *buf, int n, DosFile *f)
{
    return gets_upto(buf, n, f, 0);
}

char *dos_getline(char *buf, int n, DosFile *f)
{
    return gets_upto(buf, n, f, 1);
}

long dos_getline_len(char *buf, int n, DosFile *f)
{
    long got = 0;
    gets_upto(buf, n, f, 1, &got);
    return got;
}

// Writes all n bytes to the descriptor, retrying short writes.
static int write_all(DosFile *f, const char *p, size_t n)
{
    while (n > 0) {
        if (dosfs_fault_fd("write", f->fd) != 0) {
            f->err = 1;
            return -1;
        }
        ssize_t w = write(f->fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            if (w == 0)
                errno = EIO;
            f->err = 1;
            return -1;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return 0;
}

// Writes n bytes, turning "\n" into "\r\n" in text mode. Returns n or -1.
long dos_write(DosFile *f, const void *buf, size_t n)
{
    if (!f || (!buf && n))
        return -1;
    if (f->mode == DOS_READ) {
        errno = EBADF;
        return -1;
    }
    if (drop_readahead(f) != 0)
        return -1;
    f->zseen = 0;
    const char *s = static_cast<const char *>(buf);
    if (!f->text)
        return write_all(f, s, n) == 0 ? static_cast<long>(n) : -1;
    char x[kDosXlatBuf];
    size_t xl = 0;
    for (size_t i = 0; i < n; i++) {
        if (xl + 2 > sizeof x) {
            if (write_all(f, x, xl) != 0)
                return -1;
            xl = 0;
        }
        if (s[i] == '\n')
            x[xl++] = '\r';
        x[xl++] = s[i];
    }
    if (xl && write_all(f, x, xl) != 0)
        return -1;
    return static_cast<long>(n);
}

// fputs on a DOS file: 0 or -1.
int dos_puts(const char *s, DosFile *f)
{
    if (!s)
        return -1;
    return dos_write(f, s, strlen(s)) < 0 ? -1 : 0;
}

// Reads up to n bytes (text mode translated): count, 0 at end, -1 on error.
long dos_read(DosFile *f, void *buf, size_t n)
{
    if (!f || (!buf && n))
        return -1;
    unsigned char *d = static_cast<unsigned char *>(buf);
    size_t got = 0;
    while (got < n) {
        if (f->text) {
            int c = text_getc(f);
            if (c == -2)
                return got ? static_cast<long>(got) : -1;
            if (c < 0)
                break;
            d[got++] = static_cast<unsigned char>(c);
            continue;
        }
        if (f->pos >= f->len && n - got >= sizeof f->buf) {
            // A large binary read goes straight to the caller's buffer: one system call for
            // the whole of it instead of one per read-ahead window.
            ssize_t r = read(f->fd, d + got, n - got);
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0)
                return got ? static_cast<long>(got) : -1;
            if (r == 0)
                break;
            got += static_cast<size_t>(r);
            continue;
        }
        int r = fill(f);
        if (r < 0)
            return got ? static_cast<long>(got) : -1;
        if (r == 0)
            break;
        size_t take = f->len - f->pos;
        if (take > n - got)
            take = n - got;
        memcpy(d + got, f->buf + f->pos, take);
        f->pos += take;
        got += take;
    }
    return static_cast<long>(got);
}

// Moves the file position: 0 or -1.
int dos_seek(DosFile *f, long offset, int whence)
{
    if (!f)
        return -1;
    if (whence == SEEK_CUR)
        offset -= static_cast<long>(f->len - f->pos);
    f->pos = f->len = 0;
    f->zseen = 0;
    return lseek(f->fd, static_cast<off_t>(offset), whence) < 0 ? -1 : 0;
}

// The position as the caller sees it (read-ahead not counted).
long dos_tell(DosFile *f)
{
    if (!f)
        return -1;
    off_t at = lseek(f->fd, 0, SEEK_CUR);
    if (at < 0)
        return -1;
    return static_cast<long>(at) - static_cast<long>(f->len - f->pos);
}

// Size of the file in bytes.
long dos_length(DosFile *f)
{
    struct stat st;
    if (!f || fstat(f->fd, &st) != 0)
        return -1;
    return static_cast<long>(st.st_size);
}

// 1 when nothing more can be read (text mode: also at a Ctrl-Z).
int dos_eof(DosFile *f)
{
    if (!f)
        return 1;
    if (f->text && f->zseen)
        return 1;
    if (fill(f) <= 0)
        return 1;
    return f->text && f->buf[f->pos] == kCtrlZ;
}

// Puts what was written through f on the disk: 0 or -1.
int dos_fsync(DosFile *f)
{
    if (!f)
        return -1;
    if (dosfs_fault_fd("fsync", f->fd) != 0)
        return -1;
    return fsync(f->fd) == 0 ? 0 : -1;
}

// The host descriptor, for poll() or fsync().
int dos_fd(DosFile *f)
{
    return f ? f->fd : -1;
}

// The fcntl record lock of type over len bytes from offset.
static struct flock range_of(long offset, long len, short type)
{
    struct flock fl;
    memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = static_cast<off_t>(len);
    return fl;
}

// Sets or clears an fcntl record lock, waiting for a conflicting one to go.
static int record_lock(DosFile *f, long offset, long len, short type)
{
    if (!f || offset < 0 || len < 0)
        return -1;
    struct flock fl = range_of(offset, len, type);
    int cmd = (type == F_UNLCK) ? F_SETLK : F_SETLKW;
    for (;;) {
        if (fcntl(f->fd, cmd, &fl) == 0)
            return 0;
        if (errno != EINTR)
            return -1;
    }
}

// Blocking exclusive lock of a byte range (records of a shared file).
int dos_lock_range(DosFile *f, long offset, long len)
{
    return record_lock(f, offset, len, F_WRLCK);
}

// Exclusive lock of a byte range, waiting at most ms milliseconds for another holder to let
// go: 0, or -1 (errno EAGAIN when the time ran out).
int dos_lock_range_within(DosFile *f, long offset, long len, int ms)
{
    if (!f || offset < 0 || len < 0)
        return -1;
    struct flock fl = range_of(offset, len, F_WRLCK);
    constexpr int kStepMs = 5;
    for (int waited = 0;; waited += kStepMs) {
        if (fcntl(f->fd, F_SETLK, &fl) == 0)
            return 0;
        if (errno != EAGAIN && errno != EACCES && errno != EINTR)
            return -1;
        if (waited >= ms) {
            errno = EAGAIN;
            return -1;
        }
        struct timespec step = {0, kStepMs * 1000000L};
        nanosleep(&step, nullptr);
    }
}

// Blocking shared lock of a byte range, for a reader that must not see a record half rewritten.
int dos_lock_range_shared(DosFile *f, long offset, long len)
{
    return record_lock(f, offset, len, F_RDLCK);
}

// Releases a byte range locked with dos_lock_range.
int dos_unlock_range(DosFile *f, long offset, long len)
{
    return record_lock(f, offset, len, F_UNLCK);
}
