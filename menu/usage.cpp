// The traces a door run leaves: a line in the sysop's log file (named in log.log) and the
// door's monthly and total counts in BULLETIN.DAT; and the opening bulletin of a call.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "kit/ck.h"
#include "menu/velmoran.h"
#include "platform/clock.h"
#include "platform/sysoplog.h"

constexpr int kLogPathLen = 80;      // the first line of log.log: up to 79 characters
constexpr int kLogLineLen = 128;     // ten blanks, the words, a description and the line end
constexpr int kBullPathLen = 64;     // menfiledir (40) + "bulletin.dat"

// BULLETIN.DAT: 116-byte records, little-endian, no header.
constexpr int kBullRecLen = 116;
constexpr int kBullNameLen = 40;     // the description in upper case, NUL-ended
constexpr int kBullMonthAt = 40;     // twelve slots of times (int32) and year (int16)
constexpr int kBullSlotLen = 6;
constexpr int kBullTotalAt = 112;    // int32: every run ever

static const char kLogLog[] = "log.log";
static const char kBullName[] = "bulletin.dat";
static const char kBullOpenMsg[] = "Cannot open BULLETIN.DAT file.\n";
// The longest a caller waits for BULLETIN.DAT: another node counts in far less, and a sysop's
// tool that holds it longer must not hold the caller.
constexpr int kBullLockWaitMs = 500;

// A little-endian signed 32-bit value at p.
static int32_t get_le32(const uint8_t *p)
{
    return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 |
                     (uint32_t)p[3] << 24);
}

// A little-endian signed 16-bit value at p.
static int16_t get_le16(const uint8_t *p)
{
    return (int16_t)((uint16_t)p[0] | (uint16_t)(p[1] << 8));
}

// v at p, little-endian, 32 bits.
static void put_le32(uint8_t *p, int32_t v)
{
    uint32_t u = (uint32_t)v;
    for (int i = 0; i < 4; i++)
        p[i] = (uint8_t)(u >> (8 * i));
}

// v at p, little-endian, 16 bits.
static void put_le16(uint8_t *p, int16_t v)
{
    uint16_t u = (uint16_t)v;
    p[0] = (uint8_t)u;
    p[1] = (uint8_t)(u >> 8);
}

// Appends the door's line to the log file that log.log names; no log.log, no log.
void logfile(const char *nameofdoor)
{
    if (!dos_exists(kLogLog))
        return;
    DosFile *f = dos_open(kLogLog, DOS_READ, 1, DOS_DENY_NONE);
    if (!f) {
        menu_fatal("Unable to open log.log", strerror(errno));
    }
    char path[kLogPathLen];
    if (!dos_gets(path, sizeof path, f))
        path[0] = 0;
    dos_close(f);
    path[strcspn(path, "\n")] = 0;

    DosFile *log = dos_open(path, DOS_APPEND, 1, DOS_DENY_NONE);
    if (!log) {
        char msg[kLogPathLen + 32];
        snprintf(msg, sizeof msg, "Unable to open %s", path);
        menu_fatal(msg, strerror(errno));
    }
    // One write, so lines from several nodes sharing one log never interleave.
    char line[kLogLineLen];
    int n = snprintf(line, sizeof line, "          Door Executed - %s\n", nameofdoor);
    if (n >= (int)sizeof line)
        n = (int)sizeof line - 1;
    dos_write(log, line, (size_t)n);
    dos_close(log);
}

// One more run on a count. A count at its largest stays there: wrapping would turn the
// busiest door's figure negative.
static int32_t count_up(int32_t v)
{
    return v == INT32_MAX ? v : v + 1;
}

// Adds one run of the month to a record (a fresh one, or one read from the file).
static void count_run(uint8_t *rec, const struct tm *now)
{
    uint8_t *slot = rec + kBullMonthAt + kBullSlotLen * now->tm_mon;
    int16_t year = (int16_t)(now->tm_year + 1900);
    if (get_le16(slot + 4) == year) {
        put_le32(slot, count_up(get_le32(slot)));
    } else {
        put_le16(slot + 4, year);
        put_le32(slot, 1);
    }
    put_le32(rec + kBullTotalAt, count_up(get_le32(rec + kBullTotalAt)));
}

// 1 when the record's name is exactly name.
static int rec_is(const uint8_t *rec, const char *name)
{
    size_t n = strnlen((const char *)rec, kBullNameLen);
    return n == strlen(name) && memcmp(rec, name, n) == 0;
}

// Finds name's record in f (already locked) and counts one run in it, or adds a record for it.
// 0, or -1 when the record could not be written.
static int bull_update(DosFile *f, const char *name, const struct tm *now)
{
    // Read many records at a time: the search runs under the lock every node waits for, so it
    // must be quick even on a file far larger than any board's.
    static uint8_t chunk[kBullRecLen * 512];
    uint8_t rec[kBullRecLen];
    long at = 0;
    int found = 0;
    for (;;) {
        long n = dos_read(f, chunk, sizeof chunk);
        long whole = n > 0 ? n / kBullRecLen : 0;
        for (long i = 0; i < whole && !found; i++) {
            if (rec_is(chunk + i * kBullRecLen, name)) {
                memcpy(rec, chunk + i * kBullRecLen, kBullRecLen);
                found = 1;
            } else {
                at += kBullRecLen;
            }
        }
        // The end, or a trailing partial record, which a new record replaces.
        if (found || n != static_cast<long>(sizeof chunk))
            break;
    }
    if (!found) {
        memset(rec, 0, sizeof rec);
        memcpy(rec, name, strlen(name));
    }
    count_run(rec, now);
    if (dos_seek(f, at, SEEK_SET) != 0)
        return -1;
    return dos_write(f, rec, kBullRecLen) == kBullRecLen ? 0 : -1;
}

// Counts one run of the door (its description, in any letter case) at the date now in the
// BULLETIN.DAT at path. Several nodes may share the file: the whole search and rewrite is done
// under one lock. 0, 1 when the file cannot be created or opened, 2 when it cannot be written,
// 3 when another program held it past kBullLockWaitMs (nothing was counted).
int bull_count_run(const char *path, const char *nameofdoor, const struct tm *now)
{
    char name[kBullNameLen];
    size_t i = 0;
    for (; nameofdoor[i] && i < sizeof name - 1; i++) {
        char c = nameofdoor[i];
        name[i] = (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
    }
    name[i] = 0;
    DosFile *f = dos_open(path, DOS_APPEND, 0, DOS_DENY_NONE);
    if (!f)
        return 1;
    dos_close(f);
    f = dos_open(path, DOS_RDWR, 0, DOS_DENY_NONE);
    if (!f)
        return 1;
    // The lock covers the whole file and whatever is appended to it, so two nodes can neither
    // both miss a record and add it twice nor count over each other's rewrite.
    if (dos_lock_range_within(f, 0, 0, kBullLockWaitMs) != 0) {
        dos_close(f);
        return 3;
    }
    int bad = bull_update(f, name, now) != 0;
    if (dos_close(f) != 0)
        bad = 1;
    return bad ? 2 : 0;
}

// Counts one run of the door today in the menu directory's BULLETIN.DAT.
void updatebull(const char *nameofdoor)
{
    char path[kBullPathLen];
    snprintf(path, sizeof path, "%s%s", menfiledir, kBullName);
    struct tm now;
    clock_local_now(&now);
    int r = bull_count_run(path, nameofdoor, &now);
    if (r == 1) {
        local_msg(kBullOpenMsg);
        sysoplog(kLogError, "cannot open %s: %s; the call ends", path, strerror(errno));
        exit(1);
    }
    // The door is ready to run: a count that could not be written costs the caller nothing.
    if (r == 2) {
        local_msg("Cannot write BULLETIN.DAT file.\n");
        sysoplog(kLogWarning, "cannot write %s: %s; the door runs uncounted", path,
                 strerror(errno));
    }
    if (r == 3)
        sysoplog(kLogWarning, "%s is held by another program for over %d ms: this run of %s is "
                              "not counted in it (the door runs, the usage log has it)",
                 path, kBullLockWaitMs, nameofdoor);
}

// The opening bulletin, on the first pass of a call only.
void openbullet()
{
    if (strcmp(before, "0\n") != 0)
        return;
    int shown = show_file("openbull", 0);
    if (shown != 0)
        ck_force_enter();
    RIC_on_screen = 0;
    clear_screen();
}
