// SECTIME.TMP: what one run of the menu leaves for the next (the current menu, the pass state,
// RIP or a UTF-8 terminal), and the opening screen of a new call. Line 2 carries the caller's
// terminal: "2" a RIP terminal, "3" one that takes UTF-8 (the caller's line translates), any
// other value CP437. dropfix keeps every value but "0", so the choice made on the first pass
// holds for the whole call, and the next call's new file starts it afresh.
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>

#include "kit/ck.h"
#include "menu/velmoran.h"
#include "platform/clock.h"

static const char kSectime[] = "SECTIME.TMP";
static const char kSectimeOld[] = "SECTIME.OLD";

// The menu file name credits() hands to main.
static char start_menu[kMenuNameLen];

// When this run found no SECTIME.TMP: the moment it started, so that a door handed to the loop
// still has the time in the menus charged (the dropfix run that should have made the file was
// stopped before it could). 0 when the file was there.
static int64_t started_without;

void sectime_reset()
{
    started_without = 0;
}

// Reads one line of SECTIME.TMP: its first kSectimeValue characters, the line end kept when
// there was one ("\n"); the rest of an over-long line is skipped. 0, or -1 at end of file.
static int sectime_getline(DosFile *f, char *out, size_t outlen)
{
    char buf[kSectimeValue + 2];
    if (!dos_gets(buf, sizeof buf, f))
        return -1;
    size_t n = strlen(buf);
    int ended = n > 0 && buf[n - 1] == '\n';
    if (!ended && n > kSectimeValue) {
        menu_skip_line(f, 0);
        ended = 1;
    }
    if (ended) {
        if (buf[n - 1] == '\n')
            n--;
        if (n > kSectimeValue)
            n = kSectimeValue;
        buf[n++] = '\n';
        buf[n] = 0;
    }
    menu_copy(out, outlen, buf);
    return 0;
}

// The line without its line end.
static void drop_eol(char *s)
{
    size_t n = strlen(s);
    if (n > 0 && s[n - 1] == '\n')
        s[n - 1] = 0;
}

// 1 on the first pass of a call: no SECTIME.TMP yet, or its pass line still "0". The menu runs
// once a door, and what is said to the sysop once a call is said on this pass only.
int sectime_first_pass()
{
    DosFile *f = dos_exists(kSectime) ? dos_open(kSectime, DOS_READ, 1, DOS_DENY_NONE) : nullptr;
    if (!f)
        return 1;
    char l1[kBeforeLen], l2[kBeforeLen];
    int first = sectime_getline(f, l1, sizeof l1) != 0 || sectime_getline(f, l2, sizeof l2) != 0;
    dos_close(f);
    if (!first) {
        drop_eol(l2);
        first = strcmp(l2, "0") == 0;
    }
    return first;
}

// Reads SECTIME.TMP at start-up: returns the menu to start in and sets menubeg, before and
// RIP. The first pass of a call (and a run without the file) shows the opening screen.
const char *credits()
{
    if (!dos_exists(kSectime)) {
        started_without = clock_unix_seconds();
        opencredit();
        menu_copy(menubeg, sizeof menubeg, kMainMenuBeg);
        menu_copy(start_menu, sizeof start_menu, kMainMenu);
        return start_menu;
    }
    DosFile *f = dos_open(kSectime, DOS_READ, 1, DOS_DENY_NONE);
    if (!f) {
        menu_fatal("Cannot open SECTIME.TMP file.\n", strerror(errno));
    }
    char lines[4][kBeforeLen];
    for (auto &l : lines)
        if (sectime_getline(f, l, sizeof l) != 0)
            l[0] = 0;
    dos_close(f);
    menu_copy(before, sizeof before, lines[1]);
    char pass[kBeforeLen];
    menu_copy(pass, sizeof pass, lines[1]);
    drop_eol(pass);
    drop_eol(lines[2]);
    drop_eol(lines[3]);
    if (lines[2][0]) {
        menu_copy(start_menu, sizeof start_menu, lines[2]);
        menu_copy(menubeg, sizeof menubeg, lines[3]);
    } else {
        // No menu recorded: the file is not one we wrote, so start in the main menu.
        menu_copy(start_menu, sizeof start_menu, kMainMenu);
        menu_copy(menubeg, sizeof menubeg, kMainMenuBeg);
    }
    RIP = strcmp(pass, "2") == 0;
    if (strcmp(pass, "0") == 0) {
        opencredit();
    } else {
        // A later pass: the call's character set as its first pass found it.
        ck_set_charset(strcmp(pass, "3") == 0 ? CK_CHARSET_UTF8 : CK_CHARSET_CP437);
        clear_screen();
    }
    return start_menu;
}

// The opening screen of a new call, with the RIP test for a remote caller.
void opencredit()
{
    clear_screen();
    if (ck_local == 0)
        RIP = check_for_RIP();
    clear_screen();
    ck_color(13);
    for (int k = 0; k < 4; k++)
        ck_newline();
    ck_s_puts("                          Halvoria v2.7");
    for (int k = 0; k < 8; k++)
        ck_newline();
    ck_color(14);
    ck_force_enter();
    ck_newline();
    ck_newline();
    clear_screen();
}

// Writes a line with its line end (one is added when the old line had none).
static int put_line(DosFile *f, const char *s)
{
    if (dos_puts(s, f) != 0)
        return -1;
    size_t n = strlen(s);
    if (n == 0 || s[n - 1] != '\n')
        return dos_puts("\n", f);
    return 0;
}

// Line 2 as a door is handed over: the caller's terminal, else the pass state, where a first
// pass ("0") is over now. dropfix would make it "1" with its charge, but a dropfix run that is
// stopped leaves it, and the next menu would greet the caller again as a new call.
static const char *pass_line(const char *l2)
{
    if (RIP == 1)
        return "2\n";
    if (ck_charset == CK_CHARSET_UTF8)
        return "3\n";
    return strcmp(l2, "0\n") == 0 || strcmp(l2, "0") == 0 ? "1\n" : l2;
}

// The four lines into r's new file (the reference, the pass state as a door is handed over,
// the current menu and its beginning) and the file put in place: 0, or -1 (r is done with).
static int put_sectime(DosReplace *r, const char *l1, const char *l2)
{
    int bad = put_line(r->out, l1);
    bad |= put_line(r->out, pass_line(l2));
    bad |= put_line(r->out, menfile);
    bad |= put_line(r->out, menubeg);
    if (bad || dos_replace_commit(r) != 0) {
        if (bad)
            dos_replace_abort(r);
        return -1;
    }
    return 0;
}

// Writes the SECTIME.TMP the loop's first dropfix run would have made at `at`, with the current
// menu and the RIP state: the next run charges the menus from there, as from any reference.
static void sectime_start(int64_t at)
{
    char l1[32];
    snprintf(l1, sizeof l1, "%lld\n", static_cast<long long>(at));
    DosReplace r;
    if (dos_replace_begin_flags(&r, kSectime, nullptr, 1, DOS_REPLACE_SCRATCH) != 0) {
        menu_fatal("Cannot open SECTIME.TMP file.\n");
    }
    if (put_sectime(&r, l1, "0\n") != 0)
        menu_fatal("Cannot open SECTIME.TMP file.\n");
}

// Records the current menu and the RIP state for the next run. SECTIME.OLD keeps the previous
// copy; the rewrite is crash-safe, so SECTIME.TMP always holds a whole file.
void whichmen()
{
    if (!dos_exists(kSectime)) {
        if (started_without > 0)
            sectime_start(started_without);
        return;
    }
    DosReplace r;
    // Neither is synced: nothing reads SECTIME.OLD (dropfix only removes it), and SECTIME.TMP
    // is the call's own, made afresh at every call start; a power cut ends the call.
    // SECTIME.OLD is the old file itself under a second name: SECTIME.TMP is only ever rewritten
    // by rename, so nothing changes it in place.
    const int flags = DOS_REPLACE_SCRATCH | DOS_REPLACE_SCRATCH_BACKUP | DOS_REPLACE_LINK_BACKUP;
    if (dos_replace_begin_flags(&r, kSectime, kSectimeOld, 1, flags) != 0) {
        menu_fatal("Cannot open SECTIME.TMP file.\n", strerror(errno));
    }
    if (!r.old) {
        dos_replace_abort(&r);
        menu_fatal("Cannot open SECTIME.OLD file.\n");
    }
    char l1[kBeforeLen], l2[kBeforeLen];
    if (sectime_getline(r.old, l1, sizeof l1) != 0)
        l1[0] = 0;
    if (sectime_getline(r.old, l2, sizeof l2) != 0)
        l2[0] = 0;
    if (put_sectime(&r, l1, l2) != 0)
        menu_fatal("Cannot open SECTIME.TMP file.\n", strerror(errno));
}
