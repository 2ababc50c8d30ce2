// The lockout check that DORTORUN.BAT runs before a door: the caller's name from the drop
// file against the door's list of refused callers. A lockout that cannot tell who the caller
// is refuses the door: letting an unknown caller through would defeat the list.
#include "lockout/lockout.h"

#include <poll.h>
#include <strings.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/dosfs.h"
#include "platform/sysoplog.h"
#include "platform/tty.h"

constexpr int kPcbReadMax = 129;    // PCBOARD.SYS bytes we look at
constexpr int kPcbNameLen = 25;     // width of the full-name field
constexpr int kPcbNameNew = 84;     // its offset in the current layout
constexpr int kPcbNameOld = 14;     // and in the older one
constexpr int kPcbLayoutMark = 114; // a ':' here (the event time) marks the current layout

static const char kRefused[] = "You are not allowed to use this door.\r\n";
// How long the refusal stays on the caller's screen unless a key comes first: the menu clears
// the screen as soon as it starts again.
constexpr int kRefusalShownMs = 5000;

// 1 for the blanks trimmed around names.
static int is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Trims blanks from both ends of s in place.
static char *trim(char *s)
{
    while (is_blank(*s))
        s++;
    size_t n = strlen(s);
    while (n > 0 && is_blank(s[n - 1]))
        s[--n] = 0;
    return s;
}

// Reads one whole line into buf (its first size - 1 bytes; the rest is dropped). Returns 1,
// 2 when the line was longer than buf, or 0 at the end of the file.
static int next_line(DosFile *f, char *buf, int size)
{
    if (!dos_gets(buf, size, f))
        return 0;
    size_t n = strlen(buf);
    if (n > 0 && buf[n - 1] == '\n')
        return 1;
    char rest[kLockLineMax];
    int longer = 0;
    while (dos_gets(rest, sizeof rest, f)) {
        longer = 1;
        size_t k = strlen(rest);
        if (k > 0 && rest[k - 1] == '\n')
            break;
    }
    return longer ? 2 : 1;
}

// Reads line n (from 1) of a text file into buf; 0, or -1 when the file has fewer lines.
static int line_at(DosFile *f, int n, char *buf, int size)
{
    for (int i = 1; i <= n; i++)
        if (next_line(f, buf, size) == 0)
            return -1;
    return 0;
}

// Copies the trimmed text into out; LOCK_NAME_MISSING when it is empty.
static int take_name(char *text, char *out, size_t size)
{
    char *t = trim(text);
    if (*t == 0)
        return LOCK_NAME_MISSING;
    snprintf(out, size, "%s", t);
    return LOCK_NAME_OK;
}

// The name in a text drop file: line first, joined with line second when second is not 0.
static int text_name(const char *dropfile, int first, int second, char *out, size_t size)
{
    DosFile *f = dos_open(dropfile, DOS_READ, 1);
    if (!f)
        return LOCK_NAME_UNREADABLE;
    char a[kLockLineMax], b[kLockLineMax];
    int rc = LOCK_NAME_MISSING;
    if (line_at(f, first, a, sizeof a) == 0) {
        if (second == 0) {
            rc = take_name(a, out, size);
        } else if (line_at(f, second - first, b, sizeof b) == 0) {
            char joined[2 * kLockLineMax + 2];
            snprintf(joined, sizeof joined, "%s %s", trim(a), trim(b));
            rc = take_name(joined, out, size);
        }
    }
    dos_close(f);
    return rc;
}

// The name in PCBOARD.SYS: up to three blank-separated words of the field, one blank apart,
// as the door kit reads it.
static int pcboard_name(const char *dropfile, char *out, size_t size)
{
    DosFile *f = dos_open(dropfile, DOS_READ, 0);
    if (!f)
        return LOCK_NAME_UNREADABLE;
    unsigned char img[kPcbReadMax];
    long n = dos_read(f, img, sizeof img);
    dos_close(f);
    if (n < 0)
        return LOCK_NAME_UNREADABLE;
    int at = n > kPcbLayoutMark && img[kPcbLayoutMark] == ':' ? kPcbNameNew : kPcbNameOld;
    if (n < at + kPcbNameLen)
        return LOCK_NAME_MISSING;
    char field[kPcbNameLen + 1];
    memcpy(field, img + at, kPcbNameLen);
    field[kPcbNameLen] = 0;
    char name[kPcbNameLen + 1];
    size_t len = 0;
    int words = 0;
    char *p = field;
    while (words < 3) {
        while (*p == ' ')
            p++;
        if (*p == 0)
            break;
        if (words > 0)
            name[len++] = ' ';
        while (*p && *p != ' ')
            name[len++] = *p++;
        words++;
    }
    name[len] = 0;
    return take_name(name, out, size);
}

// 1 when the upper-cased file name contains key.
static int path_has(const char *upper, const char *key) { return strstr(upper, key) != nullptr; }

// Reads the caller's name from the drop file. The kind is told by the file's own name, as
// the door kit tells it: a DOOR.SYS kept in a directory named PCBOARD is a DOOR.SYS.
int lockout_caller_name(const char *dropfile, char *out, size_t size)
{
    const char *name = dos_name_part(dropfile);
    char upper[kDosPathMax];
    size_t i = 0;
    for (; name[i] && i + 1 < sizeof upper; i++)
        upper[i] = static_cast<char>(toupper(static_cast<unsigned char>(name[i])));
    upper[i] = 0;
    if (size > 0)
        out[0] = 0;
    if (path_has(upper, "PCBOARD"))
        return pcboard_name(dropfile, out, size);
    if (path_has(upper, "CALLINFO.BBS"))
        return text_name(dropfile, 1, 0, out, size);
    if (path_has(upper, "DORINFO"))
        return text_name(dropfile, 7, 8, out, size);
    if (path_has(upper, "DOOR.SYS"))
        return text_name(dropfile, 10, 0, out, size);
    if (path_has(upper, "DOOR32.SYS"))
        return text_name(dropfile, 6, 0, out, size);
    if (path_has(upper, "GENERIC.SYS"))
        return dos_exists(dropfile) ? LOCK_NAME_MISSING : LOCK_NAME_UNREADABLE;
    return LOCK_NAME_UNKNOWN;
}

// Looks for name in the list.
int lockout_listed(const char *listpath, const char *name)
{
    DosFile *f = dos_open(listpath, DOS_READ, 1);
    if (!f)
        return -1;
    char line[kLockLineMax];
    int found = 0;
    int r;
    while ((r = next_line(f, line, sizeof line)) != 0) {
        if (r == 1 && strcasecmp(trim(line), name) == 0) {
            found = 1;
            break;
        }
    }
    dos_close(f);
    return found;
}

// Keeps the refusal on the caller's screen until the caller presses a key (which is taken
// here, so that it chooses nothing in the menu) or kRefusalShownMs pass. Only when standard
// input is the caller's line as hosts hand it over: a socket, or a terminal (a pty or the
// local login's), which is read a key at a time meanwhile and given its modes back.
static void hold_refusal()
{
    struct stat st;
    if (fstat(0, &st) != 0 || (!S_ISSOCK(st.st_mode) && !isatty(0)))
        return;
    int slot = -1;
    if (isatty(0)) {
        if (tcgetpgrp(0) != getpgrp())
            return; // not ours to read (a background job): reading would stop us
        slot = tty_restore_record(0);
        const struct termios *was = slot >= 0 ? tty_restore_modes(slot) : nullptr;
        if (!was)
            return;
        struct termios t = *was;
        t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        tcsetattr(0, TCSANOW, &t);
    }
    struct pollfd p = {0, POLLIN, 0};
    if (poll(&p, 1, kRefusalShownMs) > 0 && (p.revents & POLLIN)) {
        char key[64];
        ssize_t n = read(0, key, sizeof key); // the key, and whatever came with it
        (void)n;
    }
    if (slot >= 0)
        tty_restore_put_back(slot);
}

// The program.
int lockout_main(int argc, char **argv)
{
    sysoplog_open("lockout");
    if (argc != 3) {
        fputs("Usage: lockout DROPFILE LISTBASE\n", stderr);
        return 1;
    }
    char list[kDosPathMax];
    if (snprintf(list, sizeof list, "%s.LST", argv[2]) >= static_cast<int>(sizeof list)) {
        fputs("lockout: list name too long\n", stderr);
        return 1;
    }
    if (!dos_exists(list))
        return 0; // no list: nobody is refused
    char name[kLockNameMax];
    int rc = lockout_caller_name(argv[1], name, sizeof name);
    if (rc != LOCK_NAME_OK) {
        const char *why = rc == LOCK_NAME_UNREADABLE ? "cannot read"
                          : rc == LOCK_NAME_UNKNOWN  ? "does not know the drop file kind of"
                                                     : "finds no caller name in";
        sysoplog(kLogError, "refused: lockout %s the drop file %s; the door (list %s) is refused",
                 why, argv[1], list);
        return 1;
    }
    sysoplog_set_caller(name);
    char node[kLockLineMax];
    const char *file = dos_name_part(argv[1]);
    int node_line = strcasestr(file, "DOOR32.SYS") ? 11 : strcasestr(file, "DOOR.SYS") ? 4 : 0;
    if (node_line && text_name(argv[1], node_line, 0, node, sizeof node) == LOCK_NAME_OK)
        sysoplog_set_node(node);
    int listed = lockout_listed(list, name);
    if (listed < 0) {
        sysoplog(kLogError, "refused: lockout cannot read %s; the door is refused", list);
        return 1;
    }
    if (listed) {
        sysoplog(kLogWarning, "refused: the caller is listed in %s; the door is refused", list);
        fputs(kRefused, stdout);
        fflush(stdout);
        hold_refusal();
        return 1;
    }
    return 0;
}
