// SFDOORS.DAT: built new from DOOR.SYS, or updated from the BBS's copy in its general directory.
#include "dropfix/dropfix.h"

#include "platform/clock.h"
#include "platform/dosfs.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <ctime>

constexpr int kGenDirLine = 34;   // DOOR.SYS: the BBS's general directory
constexpr int kMinutesLine = 19;  // DOOR.SYS: minutes remaining
constexpr int kCopyKeptLines = 6; // an existing SFDOORS.DAT keeps its lines 1 to 6
constexpr int kCopyTimeLine = 8;  // and gets S in place of its line 8

// One line of a new SFDOORS.DAT: where its text comes from.
enum SfKind {
    SF_LINE,      // DOOR.SYS line `arg` with its own line end
    SF_TEXT,      // the constant `text`
    SF_TOD,       // S, the time of day in seconds
    SF_FIRSTWORD, // the first word of DOOR.SYS line `arg`
    SF_PORT,      // the port digit(s) of DOOR.SYS line `arg` (COMn:)
    SF_GRAPHICS,  // "TRUE" when DOOR.SYS line `arg` is "GR"
    SF_SAMESPEED, // "TRUE" when DOOR.SYS lines 2 and 5 hold the same text
    SF_KBYTES,    // DOOR.SYS line `arg` followed by "000", or "0" for "0000"
};

struct SfRow {
    SfKind kind;
    int arg;
    const char *text;
};

// clang-format off
static const SfRow sf_rows[kSfdoorsLines] = {
    {SF_LINE, 26, nullptr},       // user record number
    {SF_LINE, 10, nullptr},       // full name
    {SF_LINE, 14, nullptr},       // password
    {SF_FIRSTWORD, 10, nullptr},  // first name
    {SF_LINE, 2, nullptr},        // caller's baud rate
    {SF_PORT, 1, nullptr},        // port number
    {SF_LINE, 19, nullptr},       // minutes remaining, as just charged
    {SF_TOD, 0, nullptr},
    {SF_LINE, 34, nullptr},       // general directory
    {SF_GRAPHICS, 20, nullptr},
    {SF_LINE, 15, nullptr},       // security level
    {SF_LINE, 28, nullptr},       // total uploads
    {SF_LINE, 29, nullptr},       // total downloads
    {SF_TEXT, 0, "2000"},
    {SF_TOD, 0, nullptr},
    {SF_TEXT, 0, "0"},
    {SF_TEXT, 0, "FALSE"},
    {SF_TEXT, 0, "FALSE"},
    {SF_SAMESPEED, 0, nullptr},
    {SF_LINE, 5, nullptr},        // port speed
    {SF_TEXT, 0, "FALSE"},
    {SF_LINE, 24, nullptr},       // conference exited from
    {SF_TEXT, 0, "1"},
    {SF_LINE, 4, nullptr},        // node number
    {SF_TEXT, 0, "20"},
    {SF_TEXT, 0, "0"},
    {SF_KBYTES, 31, nullptr},     // daily download limit
    {SF_KBYTES, 30, nullptr},     // downloaded today
    {SF_TEXT, 0, "0"},
    {SF_TEXT, 0, "0"},
    {SF_LINE, 12, nullptr},       // home phone
    {SF_LINE, 11, nullptr},       // city
    {SF_TEXT, 0, "1000"},
};
// clang-format on

// Seconds since midnight.
long sfdoors_time_of_day(int hour, int min, int sec)
{
    return (static_cast<long>(hour) * 60 + min) * 60 + sec;
}

// 1 when DOOR.SYS line n holds exactly the text s.
static int line_is(const LineImage *ds, int n, const char *s)
{
    long len;
    const char *t = line_text(ds, n, &len);
    return static_cast<size_t>(len) == strlen(s) && memcmp(t, s, static_cast<size_t>(len)) == 0;
}

// Writes one table row's text (without its line end, except for SF_LINE).
static void sf_row(const SfRow *row, const LineImage *ds, long tod, const char *eol, OutBuf *out)
{
    long len;
    const char *t;
    switch (row->kind) {
    case SF_LINE:
        out_line(out, ds, row->arg, eol);
        return;
    case SF_TEXT:
        out_str(out, row->text);
        break;
    case SF_TOD:
        out_number(out, tod);
        break;
    case SF_FIRSTWORD: {
        t = line_text(ds, row->arg, &len);
        long i = 0;
        while (i < len && t[i] == ' ')
            i++;
        long j = i;
        while (j < len && t[j] != ' ')
            j++;
        out_put(out, t + i, j - i);
        break;
    }
    case SF_PORT: {
        t = line_text(ds, row->arg, &len);
        const char *m = static_cast<const char *>(memchr(t, 'M', static_cast<size_t>(len)));
        if (m) {
            long i = m - t + 1;
            long j = i;
            while (j < len && t[j] != ':')
                j++;
            out_put(out, t + i, j - i);
        }
        break;
    }
    case SF_GRAPHICS:
        out_str(out, line_is(ds, row->arg, "GR") ? "TRUE" : "FALSE");
        break;
    case SF_SAMESPEED: {
        long l5;
        const char *t5 = line_text(ds, 5, &l5);
        t = line_text(ds, 2, &len);
        out_str(out, len == l5 && memcmp(t, t5, static_cast<size_t>(len)) == 0 ? "TRUE" : "FALSE");
        break;
    }
    case SF_KBYTES:
        t = line_text(ds, row->arg, &len);
        if (len == 1 && t[0] == '0') {
            out_str(out, "0");
        } else {
            out_put(out, t, len);
            out_str(out, "000");
        }
        break;
    }
    out_str(out, eol);
}

// A new SFDOORS.DAT. Values carried from DOOR.SYS keep their own line ends; the lines made
// here use the line end that DOOR.SYS uses, so an LF-only host gets an LF-only file.
void sfdoors_build_new(const LineImage *ds, long tod, OutBuf *out)
{
    out_reset(out);
    const char *eol = line_style(ds);
    for (int i = 0; i < kSfdoorsLines; i++)
        sf_row(&sf_rows[i], ds, tod, eol, out);
}

// The BBS's own SFDOORS.DAT with the minutes remaining and the time of day brought up to date;
// every other byte as it was. Missing early lines are written empty so that lines 7 and 8
// stay in their places.
void sfdoors_build_copy(const LineImage *src, const LineImage *ds, long tod, OutBuf *out)
{
    out_reset(out);
    const char *eol = src->count > 0 ? line_style(src) : line_style(ds);
    for (int n = 1; n <= kCopyKeptLines; n++)
        out_line(out, src, n, eol);
    out_line(out, ds, kMinutesLine, eol);
    out_number(out, tod);
    const char *e8 = line_end(src, kCopyTimeLine);
    out_str(out, *e8 ? e8 : eol);
    if (src->count >= kCopyTimeLine) {
        long after = src->start[kCopyTimeLine - 1] + src->textlen[kCopyTimeLine - 1] +
                     src->endlen[kCopyTimeLine - 1];
        out_put(out, src->data + after, src->len - after);
    }
}

// Line 34 without its line end, then "sfdoors.dat".
void sfdoors_source_path(const LineImage *ds, char *out, size_t outlen)
{
    long len;
    const char *t = line_text(ds, kGenDirLine, &len);
    snprintf(out, outlen, "%.*s%s", static_cast<int>(len), t, "sfdoors.dat");
}

// 1 when the two DOS paths name the same existing file.
static int same_file(const char *a, const char *b)
{
    char ha[kDosPathMax], hb[kDosPathMax];
    if (dosfs_resolve(a, ha, sizeof ha) != 0 || dosfs_resolve(b, hb, sizeof hb) != 0) return 0;
    struct stat sa, sb;
    if (stat(ha, &sa) != 0 || stat(hb, &sb) != 0) return 0;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

static LineImage sf_doorsys; // DOOR.SYS as just rewritten (or made from DOOR32.SYS)
static LineImage sf_door32;  // DOOR32.SYS as just rewritten
static LineImage sf_source;  // the BBS's SFDOORS.DAT
static OutBuf sf_out;        // the new SFDOORS.DAT

// Writes the bytes of SFDOORS.DAT through a temporary, so that a door never finds it half
// written. Built afresh on every charging run, it need not outlast a power cut. Returns 0 or
// -1 (nothing left behind on -1).
static int write_sfdoors(const OutBuf *ob)
{
    DosReplace r;
    if (ob->overflow ||
        dos_replace_begin_flags(&r, "SFDOORS.DAT", nullptr, 0, DOS_REPLACE_SCRATCH) != 0)
        return -1;
    if (dos_write(r.out, ob->data, static_cast<size_t>(ob->len)) != ob->len) {
        dos_replace_abort(&r);
        return -1;
    }
    return dos_replace_commit(&r);
}

// Refreshes SFDOORS.DAT after a charge. The old file is taken away first, as a door must not
// find stale minutes after a failure; when line 34 names this directory that also means the
// file is always built new. The new one replaces it in a single rename.
int sfdoors_update(const DropfixKind *kind)
{
    struct tm tm;
    clock_local_now(&tm);
    long tod = sfdoors_time_of_day(tm.tm_hour, tm.tm_min, tm.tm_sec);

    int loaded = kind == &dropfix_door32 ? lines_load(&sf_door32, kind->name)
                                         : lines_load(&sf_doorsys, kind->name);
    if (loaded != LOAD_OK) {
        dos_remove("SFDOORS.DAT");
        char msg[64];
        snprintf(msg, sizeof msg, "Cannot open %s file.\n", kind->name);
        dropfix_say(msg);
        return 1;
    }
    if (kind == &dropfix_door32 && door32_as_doorsys(&sf_door32, &sf_doorsys) != 0) {
        dos_remove("SFDOORS.DAT");
        dropfix_say("Cannot create SFDOORS.DAT file: DOOR32.SYS lines are too long.\n");
        return 1;
    }
    dropfix_say("             Updating SFDOORS.DAT\n");

    char src[kSrcPathMax];
    sfdoors_source_path(&sf_doorsys, src, sizeof src);
    int copy = dos_exists(src) && !same_file(src, "SFDOORS.DAT");
    if (copy) {
        if (lines_load(&sf_source, src) != LOAD_OK) {
            dos_remove("SFDOORS.DAT");
            char msg[kSrcPathMax + 32];
            snprintf(msg, sizeof msg, "Cannot open %s file.\n", src);
            dropfix_say(msg);
            return 1;
        }
        sfdoors_build_copy(&sf_source, &sf_doorsys, tod, &sf_out);
    } else {
        sfdoors_build_new(&sf_doorsys, tod, &sf_out);
    }
    if (write_sfdoors(&sf_out) != 0) {
        dos_remove("SFDOORS.DAT");
        dropfix_say("Cannot create SFDOORS.DAT file.\n");
        return 1;
    }
    return 0;
}
