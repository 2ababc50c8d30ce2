// The drop file the door server writes for its caller, in the form the node's KESTA.BAT copies:
// DOOR.SYS of 52 lines (its line 1 COM1:, the connection on standard input and output), or
// DOOR32.SYS naming the connection's descriptor.
#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "doorserver/doorserver.h"
#include "platform/dosfs.h"

// Appends one CR LF line to out.
static void add_line(char *out, size_t size, size_t *len, int *bad, const char *fmt, ...)
    __attribute__((format(printf, 5, 6)));
// Formats straight into the free tail of out and moves *len only once the whole line fits, so a
// failed call leaves the length at the last complete line.
static void add_line(char *out, size_t size, size_t *len, int *bad, const char *fmt, ...)
{
    // A failure sticks: later calls add nothing, which lets dropwrite_text make its calls
    // unchecked and test bad once at the end.
    if (*bad)
        return;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(out + *len, size - *len, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length it wanted, so a cut line shows here. Room is kept for CR, LF
    // and the NUL: with 10 bytes left, 7 characters fit and 8 do not.
    if (n < 0 || static_cast<size_t>(n) + 2 >= size - *len) {
        *bad = 1;
        return;
    }
    *len += static_cast<size_t>(n);
    out[(*len)++] = '\r';
    out[(*len)++] = '\n';
    out[*len] = 0;
}

// Returns the byte count without the closing NUL, or -1 when a line did not fit; out may then hold
// part of the text.
int dropwrite_text(const ServeCaller *c, int node, int door32, char *out, size_t size)
{
    size_t len = 0;
    int bad = 0;
    out[0] = 0;
    if (door32) {
        add_line(out, size, &len, &bad, "%d", c->comm_type);
        add_line(out, size, &len, &bad, "%d", c->comm_handle);
        add_line(out, size, &len, &bad, "%ld", c->speed);
        add_line(out, size, &len, &bad, "%.63s", c->bbsname);
        add_line(out, size, &len, &bad, "%ld", c->user_number);
        add_line(out, size, &len, &bad, "%s", c->name);
        add_line(out, size, &len, &bad, "%s", c->alias);
        add_line(out, size, &len, &bad, "%d", c->security);
        add_line(out, size, &len, &bad, "%d", c->minutes);
        add_line(out, size, &len, &bad, "%d", c->ansi ? 1 : 0);
        add_line(out, size, &len, &bad, "%d", node);
        return bad ? -1 : static_cast<int>(len);
    }
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    char date[32], clock[16];
    snprintf(date, sizeof date, "%02d/%02d/%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year % 100);
    snprintf(clock, sizeof clock, "%02d:%02d", tm.tm_hour, tm.tm_min);
    // Only the rlogin handshake sets a speed, so telnet and SSH callers arrive with 0 and get
    // 38400 here; the DOOR32.SYS branch writes the 0 as it is.
    long speed = c->speed > 0 ? c->speed : 38400;
    const char *lines[52];
    char num[8][24];
    snprintf(num[0], sizeof num[0], "%ld", speed);
    snprintf(num[1], sizeof num[1], "%d", node);
    snprintf(num[2], sizeof num[2], "%d", c->security);
    snprintf(num[3], sizeof num[3], "%d", c->minutes * 60);
    snprintf(num[4], sizeof num[4], "%d", c->minutes);
    snprintf(num[5], sizeof num[5], "%d", c->page_length);
    snprintf(num[6], sizeof num[6], "%ld", c->user_number);
    const char *const fixed[52] = {
        "COM1:", num[0], "8", num[1], num[0], "Y", "N", "N", "N", c->name, c->location,
        "", "", "", num[2], "1", date, num[3], num[4], c->ansi ? "GR" : "NG", num[5], "N",
        "", "0", "12/31/99", num[6], "Z", "0", "0", "0", "9999", "01/01/70", "", "",
        c->sysop, c->alias, "00:00", "Y", c->ansi ? "Y" : "N", "Y", "7", "0", date, clock,
        "00:00", "9999", "0", "0", "0", "", "0", "0"};
    memcpy(lines, fixed, sizeof lines);
    for (const char *l : lines)
        add_line(out, size, &len, &bad, "%s", l);
    return bad ? -1 : static_cast<int>(len);
}

int dropwrite_file(const ServeNode *node, const char *text, size_t len)
{
    // The node's KESTA.BAT reads it from its own home, as a path there or a full one.
    if (dos_chdir(node->dir) != 0)
        return -1;
    char host[kDosPathMax];
    if (dosfs_resolve(node->dropfile, host, sizeof host) != 0)
        return -1;
    char *slash = strrchr(host, '/');
    // For a file directly under the root, cutting at the slash would leave an empty path, so mkdir
    // is skipped.
    if (slash && slash != host) {
        *slash = 0;
        // Makes the last directory only; its parents must exist. EEXIST is the usual case after
        // the first call.
        if (mkdir(host, 0750) != 0 && errno != EEXIST)
            return -1;
        *slash = '/';
    }
    DosReplace r;
    if (dos_replace_begin_flags(&r, node->dropfile, nullptr, 0, DOS_REPLACE_SCRATCH) != 0)
        return -1;
    // A short count is a failure too, so a partly written text is aborted and never committed.
    if (dos_write(r.out, text, len) != static_cast<long>(len)) {
        dos_replace_abort(&r);
        return -1;
    }
    return dos_replace_commit(&r);
}
