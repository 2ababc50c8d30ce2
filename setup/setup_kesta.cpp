// KESTA.BAT, the batch loop the BBS runs: the builder screen, its two directory fields and
// the 17 lines it writes.
#include <cstdio>
#include <cstring>

#include "platform/dosfs.h"
#include "setup/setup.h"

char bbs[kBbsDirLen]; // the BBS home directory, as typed; kept for the whole run
char hv[kHvDirLen];   // the Halvoria directory, as typed; kept for the whole run

constexpr int kKestaLen = 1024; // the whole batch file
constexpr int kFieldCol = 26;   // first column of both fields
constexpr int kFieldEnd = 78;   // last column: 53 characters
constexpr int kBbsRow = 5, kHvRow = 7;

// The drop file a BBS value names: the BBS home directory as typed (ending in a backslash) is
// a DOOR.SYS board; a value that ends in the drop file's own name (C:\BBS\DOOR32.SYS) names
// the board's kind, and the directory is what comes before the name. 1 for DOOR32.SYS, 0 for
// DOOR.SYS, -1 when the value is neither; dir gets the directory, with its final backslash.
int kesta_dropfile(const char *b, char *dir, size_t dirlen)
{
    size_t n = strlen(b);
    scopy(dir, b, dirlen);
    if (n > 0 && (b[n - 1] == '\\' || b[n - 1] == '/'))
        return 0;
    const char *name = dos_name_part(b);
    if (name == b)
        return -1; // a name with no directory before it
    int kind = dosfs_namecmp(name, "DOOR32.SYS") == 0 ? 1
               : dosfs_namecmp(name, "DOOR.SYS") == 0 ? 0
                                                       : -1;
    if (kind >= 0 && static_cast<size_t>(name - b) < dirlen)
        dir[name - b] = 0;
    return kind;
}

// The 17 lines with b, h and h without its final character put in. A DOOR32.SYS board (whose
// b names the drop file) gets DOOR32.SYS copied in and read, and one line more, which takes
// away a DOOR.SYS left in the home, so that dropfix charges the DOOR32.SYS the menu reads.
int kesta_format(const char *b_value, const char *h, char *buf, size_t len)
{
    char b[kBbsDirLen];
    int door32 = kesta_dropfile(b_value, b, sizeof b);
    char c[kHvDirLen];
    scopy(c, h, sizeof c);
    size_t hl = strlen(c);
    if (hl > 0)
        c[hl - 1] = 0;
    const char *kind = door32 == 1 ? "DOOR32.SYS" : "DOOR.SYS";
    const char *name = door32 == 1 ? "door32.sys" : "door.sys";
    int n = snprintf(buf, len,
                     "@echo off\n"
                     "REM\n"
                     "REM If you need to convert your BBS's output file to %s using\n"
                     "REM a conversion program, do it here.\n"
                     "REM\n"
                     "copy %s%s %s%s\n"
                     "IF EXIST SECTIME.TMP DEL SECTIME.TMP\n"
                     "%s"
                     ":TOP\n"
                     "dropfix %%1 %%2\n"
                     "velmoran %s%s\n"
                     "IF ERRORLEVEL 1 GOTO EXIT\n"
                     "cd %s\n"
                     "dropfix\n"
                     "call dortorun.bat\n"
                     "cd %s\n"
                     "GOTO TOP\n"
                     ":EXIT\n",
                     kind, b, name, h, name, door32 == 1 ? "IF EXIST door.sys DEL door.sys\n" : "", h,
                     name, c, c);
    return n < 0 || static_cast<size_t>(n) >= len ? -1 : n;
}

// Writes kesta.bat in the current directory; an existing one becomes kestaold.tmp.
int kesta_write(const char *b, const char *h)
{
    char text[kKestaLen];
    if (kesta_format(b, h, text, sizeof text) < 0)
        return -1;
    const char *backup = nullptr;
    if (dos_exists("kesta.bat")) {
        dos_remove("kestaold.tmp");
        backup = "kestaold.tmp";
    }
    DosReplace r;
    if (dos_replace_begin(&r, "kesta.bat", backup, 1) != 0)
        return -1;
    if (dos_puts(text, r.out) != 0) {
        dos_replace_abort(&r);
        return -1;
    }
    return dos_replace_commit(&r);
}

// The builder's screen with the current values.
void firstscreen()
{
    con_form_screen(29, "Create new KESTA.BAT file");
    con_gotoxy(2, kBbsRow);
    con_puts("BBS Home Directory");
    con_gotoxy(2, kHvRow);
    con_puts("Halvoria Directory");
    con_textbackground(MAGENTA);
    con_gotoxy(kFieldCol, kBbsRow);
    con_printf("%53s", "");
    con_gotoxy(kFieldCol, kHvRow);
    con_printf("%53s", "");
    con_gotoxy(kFieldCol, kBbsRow);
    con_puts(bbs);
    con_gotoxy(kFieldCol, kHvRow);
    con_puts(hv);
    con_textcolor(LIGHTGRAY);
    con_textbackground(BLUE);
    con_gotoxy(3, 11);
    static const char *const kExplain[] = {
        "This information will be used to create the file called KESTA.BAT which\n\r",
        "  is used to run Halvoria.  You should still check this file to make\n\r",
        "  sure it is suitable for your particular situation.  Feel free to edit \n\r",
        "  this file to meet your needs but make sure the main part of it stays as is.\n\r",
        "  If your BBS doesn't support the DOOR.SYS file then you can add a line at the \n\r",
        "  begining of the KESTA.BAT file to run a door conversion program to convert \n\r",
        "  from your BBS's format to the DOOR.SYS format.  If a KESTA.BAT file already\n\r",
        "  exists in the current directory it will be renamed KESTAOLD.TMP",
    };
    for (const char *t : kExplain)
        con_puts(t);
}

// A label of the builder, blinking when blink is set.
static void kesta_label(int row, int blink)
{
    con_textcolor(WHITE | (blink ? BLINK : 0));
    con_textbackground(RED);
    con_gotoxy(2, row);
    con_puts(row == kBbsRow ? "BBS Home Directory" : "Halvoria Directory");
}

// The message box for a wrong directory value (nothing when it is right); 1 when wrong. The
// BBS value may also end in the name of the board's drop file, DOOR.SYS or DOOR32.SYS.
static int kesta_check(const char *v, int row)
{
    size_t n = strlen(v);
    if (n > 0 && (v[n - 1] == '\\' || v[n - 1] == '/'))
        return 0;
    char dir[kBbsDirLen];
    if (row == kBbsRow && kesta_dropfile(v, dir, sizeof dir) >= 0)
        return 0;
    kesta_label(row, 1);
    twin_message(25, row, n == 0 ? "You must enter a directory name" : "Directory must end with \"\\\"");
    kesta_label(row, 0);
    return 1;
}

// Asks for the two directories and writes KESTA.BAT.
void newdorbat()
{
    static const char *const kBbsHelp[] = {
        "This is where your BBS puts the DOOR.SYS file.  If your BBS \r\n",
        "puts the DOOR.SYS file in a directory other than your main BBS \r\n",
        "directory then put that other directory here instead.",
    };
    static const char *const kHvHelp[] = {
        "This is the Halvoria Home directory. This is where all the \r\n",
        "Halvoria files are kept and where the KESTA.BAT file should be run\r\n",
        "from.",
    };
    firstscreen();
    for (;;) {
        int field = 1, stop = 0;
        while (!stop) {
            if (field == 1) {
                help_area(kBbsHelp, 3);
                edit_field(bbs, sizeof bbs, kFieldCol, kFieldEnd, kBbsRow);
                if (out == kOutEscape)
                    stop = kOutEscape;
                else if (out == kOutUp || out == kOutDown || out == kOutEnter)
                    field = 2;
            } else {
                help_area(kHvHelp, 3);
                edit_field(hv, sizeof hv, kFieldCol, kFieldEnd, kHvRow);
                if (out == kOutEscape || out == kOutEnter)
                    stop = out;
                else if (out == kOutUp || out == kOutDown)
                    field = 1;
            }
        }
        if (stop == kOutEscape)
            return;
        int wrong = kesta_check(bbs, kBbsRow);
        wrong += kesta_check(hv, kHvRow);
        if (!wrong)
            break;
    }
    if (kesta_write(bbs, hv) != 0) {
        con_textcolor(WHITE);
        con_textbackground(BLUE);
        con_puts("Cannot create KESTA.BAT\r\n");
    }
}

// Empty directories, as at start.
void kesta_reset()
{
    bbs[0] = 0;
    hv[0] = 0;
}
