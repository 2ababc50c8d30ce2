// Reading BULLETIN.DAT while nodes may be counting into it, and the rows made of its records.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <algorithm>

#include "doorstats/doorstats.h"
#include "platform/dosfs.h"

// Read a chunk at a time, each under its own shared lock, so that a menu counting a run waits
// for one chunk at most, never for the whole file.
constexpr int kReadChunk = kBullRecLen * 512;
constexpr int kCtlLineLen = 82;     // one line of velmoran.ctl with its line end
constexpr int kCtlMenuDirLine = 5;  // the menu directory, where the menu keeps bulletin.dat
constexpr int kMenuDirLen = 41;     // the menu's menfiledir

static const char kBullName[] = "bulletin.dat";
static const char kMonthNames[kMonths][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

int doorstats_read(const char *path, std::string *bytes, std::vector<std::string> *notes)
{
    bytes->clear();
    DosFile *f = dos_open(path, DOS_READ, 0, DOS_DENY_NONE);
    if (!f)
        return errno == ENOENT ? DS_READ_MISSING : DS_READ_FAILED;
    // The menu rewrites a record in place under an exclusive lock of the whole file; a shared
    // lock of the chunk being read waits for that rewrite and holds the next one off only while
    // the chunk is read. Chunks are whole records, so no record is seen half rewritten.
    int rc = DS_READ_OK;
    static char buf[kReadChunk];
    for (long at = 0;; at += kReadChunk) {
        if (at >= kReadMaxBytes) {
            if (notes) {
                long len = dos_length(f);
                notes->push_back("the file is " + std::to_string(len) + " bytes: only its first " +
                                 std::to_string(kReadMaxBytes / kBullRecLen) +
                                 " records are read (the menu keeps one record per door)");
            }
            break;
        }
        if (dos_lock_range_shared(f, at, kReadChunk) != 0 || dos_seek(f, at, SEEK_SET) != 0) {
            rc = DS_READ_FAILED;
            break;
        }
        long n = dos_read(f, buf, sizeof buf);
        int saved = errno;
        dos_unlock_range(f, at, kReadChunk);
        errno = saved;
        if (n < 0) {
            rc = DS_READ_FAILED;
            break;
        }
        bytes->append(buf, (size_t)n);
        if (n < kReadChunk)
            break;
    }
    int saved = errno;
    dos_close(f);
    errno = saved;
    return rc;
}

static int32_t get_le32(const uint8_t *p)
{
    return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 |
                     (uint32_t)p[3] << 24);
}

static int16_t get_le16(const uint8_t *p)
{
    return (int16_t)((uint16_t)p[0] | (uint16_t)(p[1] << 8));
}

// The record's name up to its NUL, control characters as '?' so that no byte of the file can
// act on a terminal the statistics are shown on.
static std::string rec_name(const uint8_t *rec, int *unended)
{
    size_t n = strnlen((const char *)rec, kBullNameLen);
    *unended = n == (size_t)kBullNameLen;
    std::string s((const char *)rec, n);
    for (char &c : s)
        if ((unsigned char)c < 32 || c == 127)
            c = '?';
    return s;
}

// A count as the statistics use it, with a note when it is outside the format (negative) or
// can grow no further.
static int64_t take_count(int32_t v, const DoorRow &row, const char *what, DoorStats *st)
{
    char note[160];
    if (v < 0) {
        snprintf(note, sizeof note, "record %d (%s): the count of %s is negative (%ld), taken as 0",
                 row.record, row.name.c_str(), what, (long)v);
        st->notes.push_back(note);
        return 0;
    }
    if (v == INT32_MAX) {
        snprintf(note, sizeof note,
                 "record %d (%s): the count of %s is at its largest (%ld); runs after it are "
                 "not counted",
                 row.record, row.name.c_str(), what, (long)v);
        st->notes.push_back(note);
    }
    return v;
}

void doorstats_build(const std::string &bytes, int end_year, int end_month, DoorStats *st)
{
    st->rows.clear();
    st->notes.clear();
    st->end_year = end_year;
    st->end_month = end_month;
    memset(st->month_sum, 0, sizeof st->month_sum);
    st->total_sum = 0;

    // The window: the twelve months up to and including the end month, oldest first.
    int win_year[kMonths], win_month[kMonths];
    for (int i = 0; i < kMonths; i++) {
        int m = end_year * kMonths + end_month - (kMonths - 1) + i;
        win_year[i] = m / kMonths;
        win_month[i] = m % kMonths;
    }

    size_t whole = bytes.size() / kBullRecLen;
    static const uint8_t kZeros[kBullRecLen] = {};
    size_t empty = 0;
    for (size_t r = 0; r < whole; r++) {
        const uint8_t *rec = (const uint8_t *)bytes.data() + r * kBullRecLen;
        // A record of zero bytes is no door (the menu never writes one): a hole in the file.
        if (memcmp(rec, kZeros, kBullRecLen) == 0) {
            empty++;
            continue;
        }
        DoorRow row;
        row.record = (int)r + 1;
        int unended = 0;
        row.name = rec_name(rec, &unended);
        if (unended)
            st->notes.push_back("record " + std::to_string(row.record) +
                                ": the name has no end within its 40 bytes");
        row.window = 0;
        for (int i = 0; i < kMonths; i++) {
            const uint8_t *slot = rec + kBullMonthAt + kBullSlotLen * win_month[i];
            row.month[i] = 0;
            // A slot holds the latest year the door ran in that month; an older year lies
            // outside the window and counts only in the total.
            if (get_le16(slot + 4) == win_year[i]) {
                char what[16];
                snprintf(what, sizeof what, "%s %d", kMonthNames[win_month[i]], win_year[i]);
                row.month[i] = take_count(get_le32(slot), row, what, st);
            }
            row.window += row.month[i];
            st->month_sum[i] += row.month[i];
        }
        row.total = take_count(get_le32(rec + kBullTotalAt), row, "all runs", st);
        st->total_sum += row.total;
        st->rows.push_back(row);
    }
    if (empty)
        st->notes.push_back(std::to_string(empty) + " records of zero bytes (no door) left out");
    size_t tail = bytes.size() % kBullRecLen;
    if (tail != 0)
        st->notes.push_back("the file ends in a partial record of " + std::to_string(tail) +
                            " bytes, left out (the menu writes its next new door over it)");

    std::stable_sort(st->rows.begin(), st->rows.end(), [](const DoorRow &a, const DoorRow &b) {
        if (a.total != b.total)
            return a.total > b.total;
        if (a.window != b.window)
            return a.window > b.window;
        return a.name < b.name;
    });
}

// Reads one physical line of f into line (at most outlen - 1 bytes, no line end); the rest of
// an over-long line is skipped, as the menu's reader skips it. 0, or -1 at the end.
static int ctl_line(DosFile *f, char *line, size_t outlen)
{
    if (!dos_gets(line, (int)outlen, f))
        return -1;
    size_t n = strlen(line);
    if (n > 0 && line[n - 1] == '\n') {
        line[n - 1] = 0;
        return 0;
    }
    char rest[kCtlLineLen];
    while (dos_gets(rest, sizeof rest, f)) {
        size_t k = strlen(rest);
        if (k > 0 && rest[k - 1] == '\n')
            break;
    }
    return 0;
}

void doorstats_default_path(char *out, size_t outlen)
{
    char dir[kMenuDirLen] = "";
    DosFile *f = dos_exists("velmoran.ctl") ? dos_open("velmoran.ctl", DOS_READ, 1) : nullptr;
    if (f) {
        char line[kCtlLineLen] = "";
        for (int i = 1; i <= kCtlMenuDirLine; i++) {
            if (ctl_line(f, line, sizeof line) != 0) {
                line[0] = 0;
                break;
            }
        }
        // As long as the menu keeps it: a longer value is cut where the menu cuts it.
        size_t n = strnlen(line, sizeof dir - 1);
        memcpy(dir, line, n);
        dir[n] = 0;
        dos_close(f);
    }
    snprintf(out, outlen, "%s%s", dir, kBullName);
}
