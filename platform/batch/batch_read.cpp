// Reading a batch file line by line. LF, CR LF and a lone CR each end a line. As DOS did, the file is opened again for every line at
// the offset where the last one ended, so a file rewritten between lines (DORTORUN.BAT is
// rewritten on every pass of the loop) is read as it is now, and no file stays open while a
// program runs.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

#include "platform/batch/batch.h"

constexpr char kCtrlZ = 26;

// Reads up to size bytes at offset from fd; the count, or -1 on error.
static long read_at(int fd, char *buf, size_t size, long offset)
{
    size_t got = 0;
    while (got < size) {
        ssize_t k = pread(fd, buf + got, size - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
        if (k < 0)
            return -1;
        if (k == 0)
            break;
        got += static_cast<size_t>(k);
    }
    return static_cast<long>(got);
}

// The offset just past a line end whose first byte is at `at`: a CR takes the LF after it
// along, so CR LF is one line end and a lone CR (as some editors write) is one too.
static long past_end(int fd, const char *buf, long n, long i, long at)
{
    if (buf[i] != '\r')
        return at + 1;
    char next;
    if (i + 1 < n)
        next = buf[i + 1];
    else if (read_at(fd, &next, 1, at + 1) != 1)
        return at + 1;
    return next == '\n' ? at + 2 : at + 1;
}

// Finds the end of an overlong line from offset on: the offset after its line end, or -1 at
// a Ctrl-Z or the end of the file.
static long skip_rest(int fd, long offset)
{
    char chunk[512];
    for (;;) {
        long n = read_at(fd, chunk, sizeof chunk, offset);
        if (n <= 0)
            return -1;
        for (long i = 0; i < n; i++) {
            if (chunk[i] == '\n' || chunk[i] == '\r')
                return past_end(fd, chunk, n, i, offset + i);
            if (chunk[i] == kCtrlZ)
                return -1;
        }
        offset += n;
    }
}

// Reads the next line of ctx into buf.
int batch_read_line(BatchCtx *ctx, char *buf, size_t size)
{
    if (size < 2)
        return -1;
    buf[0] = 0;
    if (ctx->offset < 0)
        return 0;
    int fd = open(ctx->path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    long n = read_at(fd, buf, size - 1, ctx->offset);
    if (n < 0) {
        close(fd);
        return -1;
    }
    if (n == 0) {
        close(fd);
        ctx->offset = -1;
        return 0;
    }
    long end = -1;   // index of the LF, CR or Ctrl-Z that ends the line
    int ctrlz = 0;
    for (long i = 0; i < n; i++) {
        if (buf[i] == '\n' || buf[i] == '\r' || buf[i] == kCtrlZ) {
            end = i;
            ctrlz = buf[i] == kCtrlZ;
            break;
        }
    }
    int result = 1;
    if (end >= 0) {
        long next = ctrlz ? -1 : past_end(fd, buf, n, end, ctx->offset + end);
        buf[end] = 0;
        ctx->offset = next;
        if (ctrlz && end == 0) {
            close(fd);
            return 0;
        }
    } else if (n < static_cast<long>(size) - 1) {
        buf[n] = 0; // the last line, without a line end
        ctx->offset = -1;
    } else {
        buf[n] = 0;
        ctx->offset = skip_rest(fd, ctx->offset + n);
        result = 2;
    }
    close(fd);
    return result;
}

// Compares two label names on their significant characters, case-insensitively.
static int label_equal(const char *a, const char *b)
{
    for (int i = 0; i < kBatchLabelSig; i++) {
        char ca = batch_is_blank(a[i]) ? 0 : a[i];
        char cb = batch_is_blank(b[i]) ? 0 : b[i];
        if (toupper(static_cast<unsigned char>(ca)) != toupper(static_cast<unsigned char>(cb)))
            return 0;
        if (ca == 0)
            return 1;
    }
    return 1;
}

// Searches the file of ctx from its start for the label.
int batch_goto(BatchCtx *ctx, const char *label)
{
    while (*label == ':')
        label++;
    if (*label == 0 || batch_is_blank(*label))
        return -1;
    BatchCtx scan = *ctx;
    scan.offset = 0;
    char line[kBatchLineMax];
    for (;;) {
        int r = batch_read_line(&scan, line, sizeof line);
        if (r == 0 || r < 0)
            return -1;
        if (r == 2)
            continue;
        char *s = batch_skip_blanks(line);
        if (*s != ':')
            continue;
        s++;
        if (label_equal(s, label)) {
            ctx->offset = scan.offset;
            return 0;
        }
    }
}
