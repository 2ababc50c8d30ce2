// SECTIME.TMP: created at the start of a call, read and advanced on every charge.
#include "dropfix/dropfix.h"

#include "platform/clock.h"
#include "platform/dosfs.h"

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

// Reads the four lines of SECTIME.TMP. Missing lines read as empty.
int sectime_read(Sectime *st)
{
    memset(st, 0, sizeof *st);
    DosFile *f = dos_open("SECTIME.TMP", DOS_READ, 1);
    if (!f) return -1;
    char line[kSectimeLineMax];
    read_line(f, line, sizeof line);
    st->reference = strtoll(line, nullptr, 10);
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
    if (dos_replace_begin(&r, "SECTIME.TMP", nullptr, 1) != 0) {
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
    return 0;
}
