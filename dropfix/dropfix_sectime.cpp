// SECTIME.TMP: created at the start of a call, read and advanced on every charge.
#include "dropfix/dropfix.h"

#include "platform/clock.h"
#include "platform/dosfs.h"
#include "platform/sysoplog.h"

#include <cstdlib>
#include <cstring>

// Whole minutes of the difference and the reference moved on by exactly those minutes. C++
// division truncates toward zero and its remainder takes the dividend's sign, which is the
// rule: a clock set back gives minutes back and keeps a negative remainder.
void charge_rule(int64_t now, int64_t reference, int64_t *minutes, int64_t *new_reference)
{
    // A reference no clock gives (a damaged first line reads as up to 19 digits) would
    // overflow the difference: it is held at the widest difference there is instead.
    int64_t elapsed;
    if (__builtin_sub_overflow(now, reference, &elapsed))
        elapsed = reference < 0 ? INT64_MAX : INT64_MIN;
    *minutes = elapsed / 60;
    *new_reference = now - elapsed % 60;
}

// Line 1 as a reference time: blanks, an optional '+', digits, blanks, and nothing else. The
// clock never gives 0 or less, so those, a sign of minus, junk and a count too long for the
// clock (more than 18 digits) are no reference at all. What the standard conversion would make
// of them (0, or the end of the range) is how a damaged file once charged decades of minutes.
int sectime_parse_reference(const char *text, int64_t *reference)
{
    constexpr int kDigitsMax = 18; // years beyond any clock, and no overflow on the way
    const char *s = text;
    while (*s == ' ' || *s == '\t') s++;
    if (*s == '+') s++;
    int64_t v = 0;
    int digits = 0;
    while (*s >= '0' && *s <= '9') {
        if (++digits > kDigitsMax) return -1;
        v = v * 10 + (*s++ - '0');
    }
    while (*s == ' ' || *s == '\t' || *s == '\r') s++;
    if (digits == 0 || *s != 0 || v <= 0) return -1;
    *reference = v;
    return 0;
}

// The charge of one run. A reference that is no time, or one ahead of the clock (the clock was
// set back since it was written), charges nothing and gives nothing back: counting starts
// again from now, and the caller loses at most the seconds not yet charged.
int charge_plan(int64_t now, const Sectime *st, int64_t *minutes, int64_t *new_reference)
{
    *minutes = 0;
    *new_reference = now;
    if (!st->reference_ok) return CHARGE_UNREADABLE;
    if (st->reference > now) return CHARGE_AHEAD;
    charge_rule(now, st->reference, minutes, new_reference);
    return CHARGE_ELAPSED;
}

// Reads one line into buf without its line end; the rest of an overlong line is skipped.
// Returns 0, or -1 at end of file.
static int read_line(DosFile *f, char *buf, int n)
{
    buf[0] = 0;
    if (!dos_gets(buf, n, f)) return -1;
    size_t len = strlen(buf);
    int ended = len > 0 && buf[len - 1] == '\n';
    if (ended) buf[--len] = 0;
    while (!ended) {
        char skip[kSectimeLineMax];
        if (!dos_gets(skip, sizeof skip, f)) break;
        size_t k = strlen(skip);
        ended = k > 0 && skip[k - 1] == '\n';
    }
    return 0;
}

// Reads the four lines of SECTIME.TMP. Missing lines read as empty; a line 1 that is no time
// leaves reference_ok at 0.
int sectime_read(Sectime *st)
{
    memset(st, 0, sizeof *st);
    DosFile *f = dos_open("SECTIME.TMP", DOS_READ, 1);
    if (!f) return -1;
    read_line(f, st->line1, sizeof st->line1);
    st->reference_ok = sectime_parse_reference(st->line1, &st->reference) == 0;
    char line[kSectimeLineMax];
    read_line(f, line, sizeof line);
    st->pass = strtoll(line, nullptr, 10);
    read_line(f, st->menu, sizeof st->menu);
    read_line(f, st->display, sizeof st->display);
    dos_close(f);
    return 0;
}

// The four lines of a new call's SECTIME.TMP: now, "0", and the start menu.
void sectime_creation_text(int64_t now, int argc, const char *const *args, OutBuf *ob)
{
    out_reset(ob);
    out_number(ob, now);
    out_str(ob, "\n0\n");
    if (argc >= 1) {
        out_str(ob, args[0]);
        out_str(ob, "\n");
        out_str(ob, argc >= 2 ? args[1] : "");
        out_str(ob, "\n");
    } else {
        out_str(ob, "velmoran.men\nvelm\n");
    }
}

// The four lines after a charge: the new reference, the pass state, the menu unchanged.
void sectime_advanced_text(const Sectime *st, int64_t new_reference, OutBuf *ob)
{
    out_reset(ob);
    out_number(ob, new_reference);
    out_str(ob, "\n");
    out_number(ob, st->pass == 0 ? 1 : st->pass);
    out_str(ob, "\n");
    out_str(ob, st->menu);
    out_str(ob, "\n");
    out_str(ob, st->display);
    out_str(ob, "\n");
}

// The first run of a call. The file appears whole or not at all: a kill between creating and
// writing must never leave an empty SECTIME.TMP, which the next run would read as a reference
// time of 0 and charge decades of minutes.
int sectime_create(int argc, const char *const *args)
{
    static OutBuf ob;
    int64_t now = clock_unix_seconds();
    DosReplace r;
    // Written afresh at every call start: nothing needs it after a power cut.
    if (dos_replace_begin_flags(&r, "SECTIME.TMP", nullptr, 1, DOS_REPLACE_SCRATCH) != 0) {
        dropfix_say("Cannot open SECTIME.TMP file.\n");
        return 1;
    }
    dropfix_say("\nDROPFIX v1.4: Creating temporary data file.\n");
    sectime_creation_text(now, argc, args, &ob);
    if (ob.overflow || dos_write(r.out, ob.data, static_cast<size_t>(ob.len)) != ob.len ||
        dos_replace_commit(&r) != 0) {
        dos_replace_abort(&r);
        dropfix_say("Cannot open SECTIME.TMP file.\n");
        return 1;
    }
    dropfix_call_line(1);
    sysoplog(kLogNotice, "SECTIME.TMP started for the call (start menu %s)",
             argc > 0 ? args[0] : "velmoran.men");
    return 0;
}
