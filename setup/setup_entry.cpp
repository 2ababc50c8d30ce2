// The "Create/Modify Entry" form and the five operations on the entries of the current menu
// file: add, insert, edit, delete and take offline. Each change is one rewrite of the file.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/dosfs.h"
#include "setup/setup.h"

char descript[kDescLen];     // field 1: description
char batmenfile[kBatMenLen]; // field 2: batch or menu file name
char optsec[kOptSecLen];     // field 3: minimum security level
char lockyn[kLockLen];       // field 4: lockout "Y" or "N"

constexpr int kEntryCol = 38;     // first column of every field
constexpr int kEntryLineLen = 128; // an entry line as built (at most 61 characters plus room)

// One field of the form.
struct EntryField {
    const char *label;
    int row;
    int endx;       // last column typed into (field 5: the door width)
    int blanks;     // width of the value area
    const char *help[5];
    int nhelp;
    int up, down, enter; // next field; enter 0 finishes
};

static const EntryField kEntryFields[5] = {
    {"Entry Description", 5, 69, 32,
     {"What you enter in this field is what will be displayed in the default menus.\r\n"}, 1, 5,
     2, 2},
    {"File Name (ending in .BAT or .MEN)", 7, 49, 12,
     {"This is for the name of the file for this entry.  This must either be the name\r\n",
      "name of a batch file or the name of a .MEN file.  The file you name here\n\r",
      "doesn't have to exist now but you must create it before attempting to use\n\r",
      "this option in Halvoria.\n\r"},
     4, 1, 3, 3},
    {"Minimum Security Level", 9, 41, 4,
     {"This is for the minimum security level required to run this option from \r\n",
      "Halvoria.  If you want to delete an option from the config file but don't\r\n",
      "want all the options after it to be renumbered, set this to a security level\r\n",
      "that is above the highest level on your board (like 9999)."},
     4, 2, 4, 4},
    {"Use lockout file (Y/N)", 11, 39, 1,
     {"If this field is set to Y, Halvoria will look for a file with the same \r\n",
      "name as item #2 but with the extention .LST.  That means that if you put \r\n",
      "TEST.BAT on line 2, Halvoria would look for TEST.LST. This is a straight\r\n",
      "text file listing people you want locked out of this door.  List each user on\r\n",
      "a seperate line.  This file should be in the same directory as your .MEN files."},
     5, 3, 5, 5},
    {"Name of Display File(No extension!)", 13, 45, 8, {}, 0, 4, 1, 0},
};

// The value buffers of the five fields and their sizes.
static char *entry_value(int i, size_t *len)
{
    static char *const vals[5] = {descript, batmenfile, optsec, lockyn, graphbegin};
    static const size_t lens[5] = {kDescLen, kBatMenLen, kOptSecLen, kLockLen, kGraphLen};
    *len = lens[i];
    return vals[i];
}

// Writes value i over its blanked area in white on magenta.
static void entry_show(int i)
{
    size_t len;
    const char *v = entry_value(i, &len);
    con_textcolor(WHITE);
    con_textbackground(MAGENTA);
    con_gotoxy(kEntryCol, kEntryFields[i].row);
    con_printf("%*s", kEntryFields[i].blanks, "");
    con_gotoxy(kEntryCol, kEntryFields[i].row);
    con_puts(v);
}

// The display-file explanation in the help rows, for a submenu or a door entry.
static void entry_display_block(int menu)
{
    con_window(1, 20, kScreenCols, kScreenRows);
    con_textcolor(YELLOW);
    con_textbackground(BLACK);
    con_clrscr();
    con_window(1, 1, kScreenCols, kScreenRows);
    if (menu) {
        graphbegin[4] = 0;
        con_gotoxy(kEntryCol, 13);
        con_textcolor(WHITE);
        con_textbackground(MAGENTA);
        con_puts("    ");
        con_textbackground(BLUE);
        con_puts("    ");
        con_textbackground(MAGENTA);
        con_gotoxy(kEntryCol, 13);
        con_puts(graphbegin);
        con_gotoxy(1, 20);
        con_textcolor(YELLOW);
        con_textbackground(BLACK);
        con_puts("                                   Menus                                    \r\n");
        con_puts(" <name><sec>.BBS/CLR/RIP - Menus displayed to caller with security level <sec>\r\n");
        con_puts(" <name>ALL.BBS/CLR/RIP Menus displayed when none of the above are found     \n\r");
        con_puts("                                                                            \r\n");
        con_puts("                                                                            \r\n ");
        con_textcolor(LIGHTCYAN);
        con_puts("            LEAVE BLANK IF YOU INTEND TO USE THE DEFAULT MENUS!        ");
    } else {
        con_gotoxy(kEntryCol, 13);
        con_textcolor(WHITE);
        con_textbackground(MAGENTA);
        con_puts("        ");
        con_gotoxy(kEntryCol, 13);
        con_puts(graphbegin);
        con_gotoxy(1, 20);
        con_textcolor(YELLOW);
        con_textbackground(BLACK);
        con_puts("                                  Doors                                     \r\n");
        con_puts(" <name>.BBS/CLR/RIP =  Displayed to caller before running door.             \r\n");
        con_puts("                       Can be used to give callers special info on the door.\n\r");
        con_puts(" <name>.RIC = RIP control file to be used while in the door.  This can be a \r\n");
        con_puts("              keyboard so users can use their mouse while in a door.        \r\n");
        con_textcolor(LIGHTCYAN);
        con_puts("           LEAVE BLANK IF YOU DON'T INTEND TO USE A DISPLAY FILE!    ");
    }
    con_textcolor(WHITE);
    con_textbackground(MAGENTA);
}

// Edits field i (0-based) with its own rules; out tells how it ended.
static void entry_edit(int i)
{
    const EntryField *f = &kEntryFields[i];
    size_t len;
    char *v = entry_value(i, &len);
    if (i == 3) {
        do {
            if (strcmp(lockyn, "Y") != 0 && strcmp(lockyn, "N") != 0)
                scopy(lockyn, "N", sizeof lockyn);
            help_area(f->help, f->nhelp);
            edit_field(lockyn, sizeof lockyn, kEntryCol, f->endx, f->row);
            for (char *p = lockyn; *p; p++)
                *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
            entry_show(3);
        } while (strcmp(lockyn, "Y") != 0 && strcmp(lockyn, "N") != 0);
        return;
    }
    if (i == 4) {
        int menu = menline_is_menu_name(batmenfile);
        entry_display_block(menu);
        edit_field(v, len, kEntryCol, menu ? kEntryCol + 3 : f->endx, f->row);
        return;
    }
    help_area(f->help, f->nhelp);
    edit_field(v, len, kEntryCol, f->endx, f->row);
    if (i == 2) {
        menline_norm_sec(optsec, sizeof optsec);
        entry_show(2);
    }
}

// A label of the form.
static void entry_label(int i)
{
    con_textcolor(WHITE);
    con_textbackground(RED);
    con_gotoxy(2, kEntryFields[i].row);
    con_puts(kEntryFields[i].label);
}

// The entry form: edits the five fields in place; out is 6 when it was left with Escape.
void getentryinfo()
{
    con_window(1, 1, kScreenCols, kScreenRows);
    con_form_screen(32, "Create/Modify Entry");
    show_menfile();
    for (int i = 0; i < 5; i++)
        entry_label(i);

    int failed = 0;
    for (;;) {
        if (failed) {
            if (!strchr(batmenfile, '.'))
                twin_message(37, 7, "File name must have an extention");
            if (strchr(descript, ','))
                twin_message(10, 10, "No comma's allowed in the description");
            if (!optsec[0])
                twin_message(37, 9, "You must enter a minimum security level");
            if (strchr(graphbegin, '.'))
                twin_message(37, 11, "No periods allowed in display file name");
        }
        for (int i = 0; i < 5; i++)
            entry_show(i);
        int field = 1, stop = 0;
        while (!stop) {
            const EntryField *f = &kEntryFields[field - 1];
            entry_edit(field - 1);
            stop = form_step(&field, f->up, f->down, f->enter);
        }
        if (stop == kOutEscape)
            break;
        if (!strchr(graphbegin, '.') && optsec[0] && strchr(batmenfile, '.') &&
            !strchr(descript, ','))
            break;
        failed = 1;
    }
    if (!descript[0])
        scopy(descript, "<No description>", sizeof descript);
}

// Clears the five fields for a new entry, lockout "N".
static void entry_clear()
{
    descript[0] = batmenfile[0] = optsec[0] = graphbegin[0] = 0;
    scopy(lockyn, "N", sizeof lockyn);
}

// The entry line of the five fields.
static void entry_line(char *buf, size_t len)
{
    menline_build(buf, len, descript, batmenfile, optsec, lockyn, graphbegin);
}

// Says what stopped a rewrite.
static void rewrite_report(int rc)
{
    if (rc == -1)
        con_printf("Cannot open %s.\n", mendirnam);
    else if (rc == -2)
        con_printf("Cannot open copy of %s.\n", tempfile);
}

// A new entry after the last, creating the menu file when there is none.
void addanentry()
{
    entry_clear();
    getentryinfo();
    if (out == kOutEscape)
        return;
    char line[kEntryLineLen];
    entry_line(line, sizeof line);
    if (dos_exists(mendirnam)) {
        rewrite_report(menu_rewrite(mendirnam, tempfile, MEN_APPEND, 0, line, nullptr, 0));
        return;
    }
    // A new file appears whole or not at all.
    DosReplace r;
    if (dos_replace_begin(&r, mendirnam, nullptr, 1) != 0) {
        con_printf("Cannot open %s.\n", mendirnam);
        return;
    }
    if (dos_puts(line, r.out) != 0 || dos_puts("\n", r.out) != 0 || dos_replace_commit(&r) != 0) {
        dos_replace_abort(&r);
        con_printf("Cannot open %s.\n", mendirnam);
    }
}

// A new entry before entry deleteline; 0 or less asks which.
void insanentry(int deleteline)
{
    if (deleteline <= 0) {
        con_gotoxy(28, 2);
        con_puts("Insert before which entry?\n\r");
        deleteline = listmenfile(0);
        if (deleteline <= 0)
            return;
    }
    entry_clear();
    getentryinfo();
    if (out == kOutEscape)
        return;
    char line[kEntryLineLen];
    entry_line(line, sizeof line);
    rewrite_report(menu_rewrite(mendirnam, tempfile, MEN_INSERT, deleteline, line, nullptr, 0));
}

// Changes entry deleteline through the form.
void editanentry(int deleteline)
{
    entry_clear();
    lockyn[0] = 0;
    char old[kMenLineMax];
    if (menline_get_current(deleteline, old, sizeof old) != 0)
        return;
    menline_split5(old, descript, sizeof descript, batmenfile, sizeof batmenfile, optsec,
                   sizeof optsec, lockyn, sizeof lockyn, graphbegin, sizeof graphbegin);
    getentryinfo();
    if (out == kOutEscape)
        return;
    char line[kEntryLineLen];
    entry_line(line, sizeof line);
    rewrite_report(menu_rewrite(mendirnam, tempfile, MEN_REPLACE, deleteline, line, nullptr, 0));
}

// The offline form of a line: security 9999, everything after the third comma kept. Returns
// -1 when it would not fit: a cut line would be another entry, so the line is left alone.
static int offline_line(const char *old, char *buf, size_t len, char *file, size_t fl)
{
    char d[kMenLineMax], sec[kMenLineMax], rest[kMenLineMax];
    int has_rest = 0;
    menline_split_rest(old, d, sizeof d, file, fl, sec, sizeof sec, rest, sizeof rest, &has_rest);
    int n = has_rest ? snprintf(buf, len, "%s,%s,9999,%s", d, file, rest)
                     : snprintf(buf, len, "%s,%s,9999", d, file);
    return n < 0 || static_cast<size_t>(n) >= len ? -1 : 0;
}

// Sets the security of entry deleteline to 9999.
void putoffline(int deleteline)
{
    char old[kMenLineMax], line[kMenLineMax + 8], file[kMenLineMax];
    if (menline_get_current(deleteline, old, sizeof old) != 0)
        return;
    if (offline_line(old, line, sizeof line, file, sizeof file) != 0)
        return;
    rewrite_report(menu_rewrite(mendirnam, tempfile, MEN_REPLACE, deleteline, line, nullptr, 0));
}

// Removes entry deleteline, and on request the batch or menu file it names.
void deleteanentry(int deleteline)
{
    int kind = menordoor(deleteline);
    char removed[kMenLineMax];
    int rc = menu_rewrite(mendirnam, tempfile, MEN_DELETE, deleteline, "", removed,
                          sizeof removed);
    rewrite_report(rc);
    if (rc == 0) {
        char d[kMenLineMax], file[kMenLineMax], sec[kMenLineMax], rest[kMenLineMax];
        int has_rest = 0;
        menline_split_rest(removed, d, sizeof d, file, sizeof file, sec, sizeof sec, rest,
                           sizeof rest, &has_rest);
        char path[kPathLen + kMenLineMax];
        const char *dir = (kind == 0 || kind == 3) ? menfiledir : batfiledir;
        snprintf(path, sizeof path, "%s%s", dir, file);
        if (file[0] && dos_exists(path)) {
            char q[kMenLineMax + 48];
            snprintf(q, sizeof q, "Do you wish to delete the file \"%s\"?\n\r", file);
            if (ask_yes_no(64, q))
                dos_remove(path);
            con_window(1, 1, kScreenCols, kScreenRows);
        }
    }
    dos_remove(tempfile);
}

// The entry fields as at start.
void entry_reset()
{
    descript[0] = batmenfile[0] = optsec[0] = lockyn[0] = 0;
}
