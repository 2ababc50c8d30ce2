// SECTIME.CHG: the charge being put in place. A charging run renames the charged DOOR.SYS and
// the advanced SECTIME.TMP into place one after the other; a run killed between the two would
// leave the minutes charged and the reference where it was, and the next run would charge the
// same minutes again. The note written before the first rename lets that next run finish the
// job instead.
#include "dropfix/dropfix.h"

#include "platform/dosfs.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static const char kPendingName[] = "SECTIME.CHG";

static LineImage pending_img; // the note as found
static LineImage pending_ds;  // DOOR.SYS as found by the recovery
static OutBuf pending_out;    // the note or the finished SECTIME.TMP being written

// 64-bit FNV-1a over the bytes: enough to tell the charged DOOR.SYS from the one before it.
uint64_t pending_fingerprint(const char *data, long len)
{
    uint64_t h = UINT64_C(14695981039346656037);
    for (long i = 0; i < len; i++) {
        h ^= static_cast<unsigned char>(data[i]);
        h *= UINT64_C(1099511628211);
    }
    return h;
}

// The note's three lines: "<drop file> <length> <fingerprint>" (DOOR.SYS or DOOR32.SYS), line
// 1 before, the new reference.
void pending_text(const Pending *p, OutBuf *ob)
{
    char head[kNumTextMax * 3];
    snprintf(head, sizeof head, "%s %ld %016" PRIx64 "\n", p->dropname, p->doorsys_len,
             p->doorsys_sum);
    out_reset(ob);
    out_str(ob, head);
    out_str(ob, p->line1);
    out_str(ob, "\n");
    out_number(ob, p->new_reference);
    out_str(ob, "\n");
}

// Reads a note back from its bytes: 0, or -1 when they are not a note this program wrote.
int pending_parse(const char *text, long len, Pending *p)
{
    static LineImage img;
    if (len < 0 || len > kImageMax) return -1;
    memcpy(img.data, text, static_cast<size_t>(len));
    img.len = len;
    img.data[len] = 0;
    lines_cut(&img);
    if (img.count < 3) return -1;
    long n;
    const char *head = line_text(&img, 1, &n);
    char buf[kNumTextMax * 3];
    if (n <= 0 || n >= static_cast<long>(sizeof buf)) return -1;
    memcpy(buf, head, static_cast<size_t>(n));
    buf[n] = 0;
    char *end = nullptr;
    // Only the names this program charges: the note never makes it read another file.
    size_t name_len;
    if (strncmp(buf, "DOOR.SYS ", 9) == 0)
        name_len = 8;
    else if (strncmp(buf, "DOOR32.SYS ", 11) == 0)
        name_len = 10;
    else
        return -1;
    memcpy(p->dropname, buf, name_len);
    p->dropname[name_len] = 0;
    const char *len_at = buf + name_len + 1;
    p->doorsys_len = strtol(len_at, &end, 10);
    if (end == len_at || *end != ' ' || p->doorsys_len < 0) return -1;
    const char *sum = end + 1;
    p->doorsys_sum = strtoull(sum, &end, 16);
    if (end == sum || *end != 0) return -1;
    const char *l1 = line_text(&img, 2, &n);
    if (n >= kSectimeLineMax || memchr(l1, 0, static_cast<size_t>(n))) return -1;
    memcpy(p->line1, l1, static_cast<size_t>(n));
    p->line1[n] = 0;
    const char *ref = line_text(&img, 3, &n);
    if (n <= 0 || n >= static_cast<long>(sizeof buf)) return -1;
    memcpy(buf, ref, static_cast<size_t>(n));
    buf[n] = 0;
    p->new_reference = strtoll(buf, &end, 10);
    if (end == buf || *end != 0) return -1;
    return 0;
}

// Puts the note on the disk, whole, before the charged DOOR.SYS is renamed into place.
int pending_write(const Pending *p)
{
    pending_text(p, &pending_out);
    DosReplace r;
    // Text mode, as SECTIME.TMP itself: line 1 comes back exactly as it was read from there.
    // Not synced, as the files it belongs to are not (see commit_pair).
    if (pending_out.overflow ||
        dos_replace_begin_flags(&r, kPendingName, nullptr, 1, DOS_REPLACE_SCRATCH) != 0)
        return -1;
    if (dos_write(r.out, pending_out.data, static_cast<size_t>(pending_out.len)) !=
            pending_out.len ||
        dos_replace_commit(&r) != 0) {
        dos_replace_abort(&r);
        return -1;
    }
    return 0;
}

void pending_remove()
{
    if (dos_exists(kPendingName)) dos_remove(kPendingName);
}

// The recovery rule. With a note on the disk:
// - DOOR.SYS is not the charged one: the killed run stopped before its charge; forget the note.
// - DOOR.SYS is the charged one and SECTIME.TMP line 1 is still the one before: the run stopped
//   between its two renames; move the reference on as it would have (the menu may have written
//   lines 2 to 4 meanwhile, and keeps them), then forget the note.
// - line 1 has moved on: the run got through; forget the note.
int pending_recover()
{
    if (!dos_exists(kPendingName)) return 0;
    Pending p;
    if (lines_load(&pending_img, kPendingName) != LOAD_OK ||
        pending_parse(pending_img.data, pending_img.len, &p) != 0) {
        pending_remove();
        return 0;
    }
    if (lines_load(&pending_ds, p.dropname) != LOAD_OK || pending_ds.len != p.doorsys_len ||
        pending_fingerprint(pending_ds.data, pending_ds.len) != p.doorsys_sum) {
        pending_remove();
        return 0;
    }
    Sectime st;
    if (sectime_read(&st) != 0) return 1;
    if (strcmp(st.line1, p.line1) != 0) {
        pending_remove();
        return 0;
    }
    sectime_advanced_text(&st, p.new_reference, &pending_out);
    DosReplace r;
    if (pending_out.overflow || dos_replace_begin(&r, "SECTIME.TMP", nullptr, 1) != 0) return 1;
    if (dos_write(r.out, pending_out.data, static_cast<size_t>(pending_out.len)) !=
            pending_out.len ||
        dos_replace_commit(&r) != 0) {
        dos_replace_abort(&r);
        return 1;
    }
    char msg[96];
    snprintf(msg, sizeof msg,
             "%s was charged by a run that was stopped; SECTIME.TMP brought up to date.\n",
             p.dropname);
    dropfix_say(msg);
    pending_remove();
    return 0;
}
