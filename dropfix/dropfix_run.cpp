// The program: create SECTIME.TMP at the start of a call, otherwise charge and refresh.
#include "dropfix/dropfix.h"

#include "platform/clock.h"
#include "platform/dosfs.h"
#include "platform/sysoplog.h"


#include <cstdio>

static LineImage run_doorsys; // the call's drop file as found
static OutBuf run_newdoorsys; // the drop file charged
static OutBuf run_newsectime; // SECTIME.TMP advanced

// A message naming the call's drop file: before, the name, after ("Cannot open ", "DOOR.SYS",
// " file.\n").
static void say_about(const char *before, const char *name, const char *after)
{
    char msg[128];
    snprintf(msg, sizeof msg, "%s%s%s", before, name, after);
    dropfix_say(msg);
}

// Writes a prepared buffer into a rewrite's temporary file: 0 or -1.
static int put_all(DosReplace *r, const OutBuf *ob)
{
    if (ob->overflow) return -1;
    return dos_write(r->out, ob->data, static_cast<size_t>(ob->len)) == ob->len ? 0 : -1;
}

// Closes a rewrite's files: 0 or -1. Nothing here is synced. DOOR.SYS (or DOOR32.SYS),
// SECTIME.TMP and the note are the call's own working copies: the loop copies the BBS's drop
// file in and starts SECTIME.TMP afresh at every call, and a power cut ends the call, so
// nothing reads what they held after one. Against a kill the renames are what counts, and a
// killed process's writes are in the page cache for the next run to find.
static int close_pair_file(DosReplace *r)
{
    int failed = 0;
    if (dos_close(r->out) != 0) failed = 1;
    r->out = nullptr;
    dos_close(r->old);
    r->old = nullptr;
    return failed ? -1 : 0;
}

// Puts DOOR.SYS and SECTIME.TMP in place with two renames and nothing else between them. The
// note SECTIME.CHG goes on the disk first: a run killed between the two renames leaves it,
// and the next run finishes the job from it (pending_recover) instead of charging the same
// minutes again. Returns 0; 1 when neither file changed because of DOOR.SYS, 3 because of
// SECTIME.TMP; 2 when DOOR.SYS changed and SECTIME.TMP did not.
static int commit_pair(DosReplace *ds, DosReplace *sc, const Pending *note)
{
    int failed = close_pair_file(ds) != 0 ? 1 : 0;
    if (!failed && close_pair_file(sc) != 0) failed = 3;
    if (!failed && pending_write(note) != 0) failed = 3;
    if (!failed && dos_rename(ds->temp, ds->target) != 0) {
        failed = 1;
        pending_remove();
    }
    if (failed) {
        dos_replace_abort(sc);
        dos_replace_abort(ds);
        return failed;
    }
    ds->temp[0] = 0;
    if (dos_rename(sc->temp, sc->target) != 0) {
        dos_replace_abort(sc);
        return 2;
    }
    sc->temp[0] = 0;
    pending_remove();
    return 0;
}

// The message for a reference that charged nothing, or nullptr.
static const char *restart_message(int kind)
{
    if (kind == CHARGE_UNREADABLE)
        return "SECTIME.TMP holds no usable time: nothing charged, counting again from now.\n";
    if (kind == CHARGE_AHEAD)
        return "SECTIME.TMP lies ahead of the clock: nothing charged, counting again from now.\n";
    return nullptr;
}

// Puts the drop file back as it was found (the bytes read at the start), by a rewrite of its
// own: 0 or -1.
static int put_back_found(const DropfixKind *kind)
{
    DosReplace r;
    if (dos_replace_begin_flags(&r, kind->name, nullptr, 0, DOS_REPLACE_SCRATCH) != 0) return -1;
    if (dos_write(r.out, run_doorsys.data, static_cast<size_t>(run_doorsys.len)) !=
            run_doorsys.len ||
        dos_replace_commit(&r) != 0) {
        dos_replace_abort(&r);
        return -1;
    }
    return 0;
}

// A charging run. Both new files are written in full before either is put in place, and the
// two renames follow each other directly: at every instant DOOR.SYS and SECTIME.TMP hold their
// old or their new content, and a failure on the way leaves both as they were. No backup
// copies are made: the old files stay whole under their own names until the renames, and the
// one failure that needs the old drop file back (the second rename refused) writes it from the
// bytes read at the start. Backups an older run left under the backup names are removed.
int dropfix_charge()
{
    Sectime st;
    if (pending_recover() != 0 || sectime_read(&st) != 0) {
        dropfix_say("Cannot open SECTIME.TMP file.\n");
        return 1;
    }
    const DropfixKind *kind = dropfix_kind();
    say_about("\nDROPFIX v1.4: Updating ", kind->name, ".\n");
    int64_t now = clock_unix_seconds();
    int64_t minutes, new_reference;
    const char *restart = restart_message(charge_plan(now, &st, &minutes, &new_reference));
    if (restart) dropfix_say(restart);

    int loaded = lines_load(&run_doorsys, kind->name);
    if (loaded == LOAD_CANNOT_OPEN) {
        say_about("Cannot open ", kind->name, " file.\n");
        return 1;
    }
    // A file we cannot charge is left exactly as it is, and so is SECTIME.TMP: the time not
    // charged now is charged by the next run that finds a usable DOOR.SYS.
    if (loaded == LOAD_TOO_LARGE) {
        say_about("", kind->name, " is too large to update.\n");
        return 1;
    }
    if (kind->rewrite(&run_doorsys, minutes, &run_newdoorsys) != 0) {
        say_about("", kind->name,
                  kind == &dropfix_door32 ? " has fewer than 9 lines; not changed.\n"
                                          : " has fewer than 19 lines; not changed.\n");
        return 1;
    }
    sectime_advanced_text(&st, new_reference, &run_newsectime);

    DosReplace ds;
    const int flags = DOS_REPLACE_SCRATCH; // close_pair_file syncs nothing (see there)
    if (dos_replace_begin_flags(&ds, kind->name, nullptr, 0, flags) != 0) {
        say_about("Cannot modify ", kind->name, " file.\n");
        return 1;
    }
    if (!ds.old) {
        dos_replace_abort(&ds);
        say_about("Cannot open ", kind->name, " file.\n");
        return 1;
    }
    if (put_all(&ds, &run_newdoorsys) != 0) {
        dos_replace_abort(&ds);
        say_about("Cannot modify ", kind->name, " file.\n");
        return 1;
    }

    DosReplace sc;
    if (dos_replace_begin_flags(&sc, "SECTIME.TMP", nullptr, 1, flags) != 0) {
        dos_replace_abort(&ds);
        dropfix_say("Cannot open SECTIME.TMP file.\n");
        return 1;
    }
    if (!sc.old) {
        dos_replace_abort(&sc);
        dos_replace_abort(&ds);
        dropfix_say("Cannot open SECTIME.OLD file.\n");
        return 1;
    }
    if (put_all(&sc, &run_newsectime) != 0) {
        dos_replace_abort(&sc);
        dos_replace_abort(&ds);
        dropfix_say("Cannot open SECTIME.TMP file.\n");
        return 1;
    }

    Pending note;
    snprintf(note.dropname, sizeof note.dropname, "%s", kind->name);
    note.doorsys_len = run_newdoorsys.len;
    note.doorsys_sum = pending_fingerprint(run_newdoorsys.data, run_newdoorsys.len);
    snprintf(note.line1, sizeof note.line1, "%s", st.line1);
    note.new_reference = new_reference;
    int rc = commit_pair(&ds, &sc, &note);
    if (rc == 1) {
        say_about("Cannot modify ", kind->name, " file.\n");
        return 1;
    }
    if (rc == 3) {
        dropfix_say("Cannot open SECTIME.TMP file.\n");
        return 1;
    }
    if (rc == 2) {
        // DOOR.SYS is charged but the reference did not move: put the old DOOR.SYS back, or
        // the same minutes would be charged again by the next run. Should that fail too, the
        // note stays and the next run moves the reference on from it.
        if (put_back_found(kind) == 0) pending_remove();
        dropfix_say("Cannot open SECTIME.TMP file.\n");
        return 1;
    }
    // velmoran's SECTIME.OLD goes with the charge, as it always did.
    if (dos_exists(kind->backup))
        dos_remove(kind->backup);
    if (dos_exists("SECTIME.OLD"))
        dos_remove("SECTIME.OLD");
    dropfix_call_line(1);
    int minutes_line = kind == &dropfix_door32 ? 9 : 19;
    int64_t left = charged_minutes(line_number(&run_doorsys, minutes_line), minutes);
    sysoplog(kLogNotice, "charged %lld minute(s) to %s since the last charge; %lld left",
             static_cast<long long>(minutes), kind->name, static_cast<long long>(left));
    return sfdoors_update(kind);
}

// Main: create or charge.
int dropfix_run(int argc, const char *const *argv)
{
    if (!dos_exists("SECTIME.TMP")) {
        pending_remove(); // a note from an earlier call belongs to no charge of this one
        return sectime_create(argc > 1 ? argc - 1 : 0, argv + 1);
    }
    return dropfix_charge();
}

// Module globals back to their initial values, for in-process tests.
void dropfix_reset()
{
    dropfix_msg_fd = 2;
    run_doorsys.len = 0;
    lines_cut(&run_doorsys);
    out_reset(&run_newdoorsys);
    out_reset(&run_newsectime);
}
