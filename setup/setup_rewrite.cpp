// Rewriting a menu file with one change. The old content is kept as temp1234.tmp while the new
// file is written beside it and renamed into place, so the menu file always exists with either
// its old or its new content; the copy is deleted when the rewrite is over.
#include <cstring>

#include "platform/dosfs.h"
#include "setup/setup.h"

constexpr int kCopyChunk = 256; // bytes copied per read; long lines pass through in pieces

// Writes a line and its line end.
static void put_line(DosFile *f, const char *line)
{
    dos_puts(line, f);
    dos_puts("\n", f);
}

// Appends up to the room left in dst.
static void append_bounded(char *dst, size_t dl, const char *src, size_t n)
{
    size_t have = strlen(dst);
    size_t room = dl > have + 1 ? dl - have - 1 : 0;
    if (n > room)
        n = room;
    memcpy(dst + have, src, n);
    dst[have + n] = 0;
}

// One rewrite. 0 done, 1 done but line `which` was not there, -1 the new file cannot be
// made, -2 the old content cannot be read.
int menu_rewrite(const char *path, const char *temp, int op, int which, const char *newline,
                 char *removed, size_t removedlen)
{
    if (removed && removedlen)
        removed[0] = 0;
    dos_remove(temp);
    DosReplace r;
    if (dos_replace_begin(&r, path, temp, 1) != 0)
        return -1;
    if (!r.old) {
        dos_replace_abort(&r);
        dos_remove(temp);
        return -2;
    }
    char chunk[kCopyChunk];
    int n = 1, at_start = 1, skipping = 0, found = 0, last_end = 1;
    // A chunk is taken by its length: a NUL byte inside a line is copied like any other, and
    // never cuts the line or glues it to the next one.
    long l;
    while ((l = dos_getline_len(chunk, sizeof chunk, r.old)) > 0) {
        if (at_start) {
            if (op == MEN_INSERT && n == which) {
                put_line(r.out, newline);
                found = 1;
            }
            skipping = (op == MEN_REPLACE || op == MEN_DELETE) && n == which;
            if (skipping) {
                found = 1;
                if (op == MEN_REPLACE)
                    put_line(r.out, newline);
            }
        }
        int end = chunk[l - 1] == '\n';
        if (!skipping)
            dos_write(r.out, chunk, static_cast<size_t>(l));
        else if (removed)
            append_bounded(removed, removedlen, chunk, static_cast<size_t>(end ? l - 1 : l));
        last_end = end;
        if (end)
            n++;
        at_start = end;
    }
    if (op == MEN_APPEND) {
        if (!last_end)
            dos_puts("\n", r.out); // a last line without its end must not swallow the new one
        put_line(r.out, newline);
        found = 1;
    }
    if (dos_replace_commit(&r) != 0) {
        dos_remove(temp);
        return -1;
    }
    dos_remove(temp);
    return found ? 0 : 1;
}
