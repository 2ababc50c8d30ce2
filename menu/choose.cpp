// The caller's choice and the launch: the prompt, what each answer does, and DORTORUN.BAT.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kit/ck.h"
#include "menu/velmoran.h"
#include "platform/doorslot.h"
#include "platform/sysoplog.h"

static const char kDortorun[] = "DORTORUN.BAT";
static const char kNoDortorun[] = "Unable to open DORTORUN.BAT!! Notify Sysop!";
static const char kDoorInUse[] = "That door is in use by another caller. Please try it again "
                                 "later.";

// The callers the door being written may have at once (0: any), from the menu directory's
// side file: DORTORUN.BAT then starts with the guard that holds a slot for the door's run.
static int door_limit = 0;

// What the (already upper-cased) choice asks for; *n gets the entry number of CHOICE_NUMBER.
int parse_choice(const char *choice, int maxdoor, int *n)
{
    *n = 0;
    if (strcmp(choice, "X") == 0)
        return CHOICE_EXIT;
    if (strcmp(choice, "Q") == 0)
        return CHOICE_MAIN;
    if (strcmp(choice, "R") == 0)
        return CHOICE_REDISPLAY;
    if (choice[0] == 0)
        return CHOICE_RELIST;
    int v = menu_level(choice);
    if (v < 1 || v > maxdoor)
        return CHOICE_INVALID;
    *n = v;
    return CHOICE_NUMBER;
}

// hvhomedir with a drive letter ("C:\DOORS\") or a host path ("/home/bbs/doors/"): make that
// drive and directory current, without the final separator. Anything else changes nothing.
void go_home()
{
    int drive = hvhomedir[0] && hvhomedir[1] == ':';
    if (!drive && hvhomedir[0] != '/')
        return;
    char dir[sizeof hvhomedir];
    menu_copy(dir, sizeof dir, hvhomedir);
    size_t n = strlen(dir);
    if (n > 1 && (dir[n - 1] == '\\' || dir[n - 1] == '/'))
        dir[n - 1] = 0;
    if (drive && dos_chdrive(dir[0]) != 0)
        return;
    dos_chdir(dir);
}

// Writes bytes to the new DORTORUN.BAT; 0, or -1 once any write failed.
static int bat_write(DosReplace *r, const void *p, size_t n)
{
    if (n == 0)
        return 0;
    return dos_write(r->out, p, n) == static_cast<long>(n) ? 0 : -1;
}

// Writes DORTORUN.BAT for leaving: the loop does not run it, it only replaces a door command.
int write_exit_bat()
{
    DosReplace r;
    // The loop runs it at once or not at all: it need not outlast a power cut.
    if (dos_replace_begin_flags(&r, kDortorun, nullptr, 0, DOS_REPLACE_SCRATCH) != 0)
        return -1;
    static const char kText[] = "@echo off\r\necho Returning To BBS";
    if (bat_write(&r, kText, strlen(kText)) != 0) {
        dos_replace_abort(&r);
        return -1;
    }
    return dos_replace_commit(&r);
}

// Writes DORTORUN.BAT for a door: our own lines, then the door's batch file line by line,
// guarded by lockout when the entry asks for it.
int write_door_bat(DosFile *bat, const char *file)
{
    DosReplace r;
    if (dos_replace_begin_flags(&r, kDortorun, nullptr, 1, DOS_REPLACE_SCRATCH) != 0)
        return -1;
    int lock = strcmp(lockyn, "Y") == 0;
    int bad = 0;
    char line[kWheredsLen + 128];
    snprintf(line, sizeof line, "@ECHO OFF\n");
    bad |= bat_write(&r, line, strlen(line));
    char slots[kDoorSlotPathMax];
    int guard = door_limit > 0 && doorslot_path(menfiledir, file, slots, sizeof slots) == 0;
    if (guard) {
        static char gline[kDoorSlotPathMax + 64];
        int gn = snprintf(gline, sizeof gline, "doorslot %d %s\nIf ERRORLEVEL 1 GOTO SKIPIT\n",
                          door_limit, slots);
        bad |= gn < 0 || static_cast<size_t>(gn) >= sizeof gline;
        bad |= bat_write(&r, gline, strlen(gline));
    }
    if (lock) {
        const char *dot = strchr(file, '.');
        int base = dot ? static_cast<int>(dot - file) : static_cast<int>(strlen(file));
        snprintf(line, sizeof line, "lockout %s %s%.*s\nIf ERRORLEVEL 1 GOTO SKIPIT\n",
                 whereds, menfiledir, base, file);
        bad |= bat_write(&r, line, strlen(line));
    }
    // Both files in text mode, as DOS copied them: every line leaves with CR LF, whichever
    // line end it came with, and a Ctrl-Z ends the door's file.
    char last = '\n';
    char buf[4096];
    long copied = 0;
    for (;;) {
        long got = dos_read(bat, buf, sizeof buf);
        if (got < 0)
            bad = 1;
        if (got <= 0)
            break;
        copied += got;
        if (copied > kDoorBatMax) {
            dos_replace_abort(&r);
            errno = EFBIG;
            return -2;
        }
        last = buf[got - 1];
        bad |= bat_write(&r, buf, static_cast<size_t>(got));
    }
    if (lock || guard) {
        // A batch file without a final line end would glue the label to its last command,
        // and GOTO SKIPIT would find no label: end that line first.
        if (last != '\n')
            bad |= bat_write(&r, "\n", 1);
        bad |= bat_write(&r, ":SKIPIT", 7);
    }
    if (bad) {
        dos_replace_abort(&r);
        return -1;
    }
    return dos_replace_commit(&r);
}

// The time line and the prompt of the current menu.
static void show_prompt()
{
    char left[16];
    snprintf(left, sizeof left, "%d", ck_mins_left_system() + ck_time_credit);
    ck_color(9);
    ck_s_putv("Time left - ", left, ".", nullptr);
    ck_color(14);
    int buttons = RIP == 1 && RIC_on_screen == 1;
    if (strcmp(menfile, kMainMenu) == 0) {
        if (buttons) {
            ck_s_puts("  Select Door,");
            ck_newline();
            ck_s_puts("e<X>it to BBS,  <R>edisplay all, or <ENTER> to Relist ->");
        } else {
            ck_s_puts("  Select Door, e<X>it, or <ENTER> to Relist ->");
        }
        return;
    }
    ck_s_puts("  Select Door,");
    if (buttons)
        ck_s_puts(" <R>edisplay all,");
    ck_newline();
    ck_s_puts("<ENTER> to Relist, e<X>it to BBS or <");
    ck_color(12);
    ck_s_puts("Q");
    ck_color(14);
    ck_s_puts(">uit to Main Menu ->");
}

// The prompt drawn again on a line of its own, with what the caller had typed so far.
static void redraw_prompt()
{
    ck_newline();
    show_prompt();
    ck_s_puts(ck_cmdline);
}

// Lists the current menu and reads choices until one is usable: an entry number, or -1 after
// making the main menu current. Leaving ends the program here.
int whichdoor()
{
    char choice[kChoiceLen];
    for (;;) {
        int maxdoor = showmenu();
        show_prompt();
        // After the sysop's chat or shell the caller gets the prompt again, with what was typed.
        ck_after_sysop = redraw_prompt;
        ck_get_cmdline();
        ck_after_sysop = nullptr;
        menu_copy(choice, sizeof choice, ck_cmdline);
        ck_newline();
        if (strcmp(clrmenyn, "y") == 0)
            clear_screen();
        int n;
        int what = parse_choice(choice, maxdoor, &n);
        if (what == CHOICE_EXIT) {
            go_home();
            if (write_exit_bat() != 0) {
                ck_newline();
                ck_s_puts(kNoDortorun);
            }
            back_to_BBS();
            exit(1);
        }
        if (what == CHOICE_MAIN) {
            if (strcmp(clrmenyn, "y") == 0)
                clear_screen();
            set_main_menu();
            return -1;
        }
        if (ck_DUMP_USER == 1) {
            back_to_BBS();
            exit(1);
        }
        if (what == CHOICE_REDISPLAY)
            RIC_on_screen = 0;
        if (what == CHOICE_INVALID) {
            ck_newline();
            ck_color(11);
            ck_s_puts("Invalid Selection!");
            ck_newline();
        }
        if (what == CHOICE_NUMBER)
            return n;
    }
}

// Shows a door's display file and RIP control file before it runs.
static void door_screens(const char *disp)
{
    if (disp[0]) {
        if (show_file(disp, 0) != 0)
            ck_force_enter();
        RIC_on_screen = 0;
        clear_screen();
        display_RIC(disp, 0);
    } else {
        RIC_on_screen = 0;
        clear_screen();
        display_RIC("alldoors", 0);
    }
}

// The number no longer names a line (the menu changed since it was listed): refuse it as an
// invalid selection, so the menu is listed again and nothing else is run.
static int no_such_entry()
{
    ck_newline();
    ck_color(11);
    ck_s_puts("Invalid Selection!");
    ck_newline();
    return 1;
}

// Acts on entry n: 0 a door is in DORTORUN.BAT, 3 a submenu is current, 1 the entry is refused.
int runit(int n)
{
    DosFile *f = dos_open(mendirnam, DOS_READ, 1, DOS_DENY_NONE);
    if (!f) {
        char msg[kMenuPathLen + 40];
        snprintf(msg, sizeof msg, "Cannot open %s file.(runit)\n", mendirnam);
        menu_fatal(msg, strerror(errno));
    }
    char line[kMenuLineLen];
    int i = 0;
    while (i < n && menu_getline(f, line, sizeof line) == 0)
        i++;
    dos_close(f);
    if (n < 1 || i < n)
        return no_such_entry();
    MenuEntry e;
    if (menu_split(line, &e) < 4)
        return no_such_entry();
    if (menu_level(e.level) > menu_level(ck_security_level)) {
        ck_newline();
        ck_s_puts("Invalid Option!!!");
        ck_newline();
        return 1;
    }
    if (is_submenu(e.file)) {
        // A name that does not fit would open some other file: treat it as no entry.
        if (strlen(e.file) >= sizeof menfile || strlen(e.disp) >= sizeof menubeg)
            return no_such_entry();
        menu_copy(menfile, sizeof menfile, e.file);
        set_menu_path();
        menu_copy(menubeg, sizeof menubeg, e.disp);
        return 3;
    }
    // A door every slot of which is held: the caller stays at the menu. The guard in
    // DORTORUN.BAT takes the slot, so two callers picking the last one at once are settled there.
    door_limit = doorslot_limit(menfiledir, e.file);
    char slots[kDoorSlotPathMax];
    if (door_limit > 0 && doorslot_path(menfiledir, e.file, slots, sizeof slots) == 0 &&
        doorslot_free(slots, door_limit) == 0) {
        ck_newline();
        ck_color(11);
        ck_s_puts(kDoorInUse);
        ck_newline();
        ck_force_enter();
        door_limit = 0;
        return 1;
    }
    menu_copy(lockyn, sizeof lockyn, e.lock);
    int16_t gone_before = ck_DUMP_USER;
    door_screens(e.disp);
    // A caller who hung up at the door's screen is gone: end the call here instead of handing
    // the loop a door for nobody (runbat cannot always see the line go: on a DOOR32.SYS board
    // it is not its standard input). The choice itself was taken with the caller still there.
    if (ck_DUMP_USER == 1 && gone_before != 1) {
        back_to_BBS();
        exit(1);
    }
    char path[256];
    snprintf(path, sizeof path, "%s%s", batfiledir, e.file);
    go_home();
    DosFile *bat = nullptr;
    if (strlen(path) < sizeof batdirnam) {
        menu_copy(batdirnam, sizeof batdirnam, path);
        // Only a regular file of sane size: the sysop may point outside the batch directory,
        // but a device would never end and a FIFO would hold the caller with no writer.
        bat = dos_open_regular(batdirnam, 1, kDoorBatMax);
    }
    int wrote = bat ? write_door_bat(bat, e.file) : -2;
    door_limit = 0;
    if (bat)
        dos_close(bat);
    if (wrote == -2) {
        sysoplog(kLogError, "Unable to open %s!! Notify Sysop!: entry %d of %s names it (%s)",
                 path, n, mendirnam,
                 strlen(path) >= sizeof batdirnam ? "the path is too long"
                 : errno == EFBIG || errno == EINVAL ? "not a regular file of at most 1 MiB"
                                                     : strerror(errno));
        ck_newline();
        ck_s_putv("Unable to open ", path, "!! Notify Sysop!", nullptr);
        ck_newline();
        ck_force_enter();
        return 1;
    }
    if (wrote != 0) {
        ck_newline();
        ck_s_puts(kNoDortorun);
        return 1;
    }
    whichmen();
    sysoplog(kLogNotice, "door chosen: %s (entry %d of %s, %s%s)", e.desc, n, mendirnam, batdirnam,
             strcmp(lockyn, "Y") == 0 ? ", behind lockout" : "");
    ck_newline();
    ck_s_putv("Running ", e.desc, nullptr);
    logfile(e.desc);
    updatebull(e.desc);
    ck_newline();
    return 0;
}
