// The door installer: the listing of the current menu file with each entry's kind, the option
// boxes that fit the kind, moving between the main menu and its submenus, and the offer to
// create a menu file that is not there yet.
#include <cstdio>
#include <cstring>

#include "platform/dosfs.h"
#include "setup/setup.h"

char mendirnam[kPathLen];  // path of the current menu file: menfiledir + menfile
char tempfile[kPathLen];   // its temporary copy during a rewrite
char mendspf[kMendspfLen]; // display field of the submenu entry we came in through

static const char kMainMenu[] = "velmoran.men";
constexpr int kListVisible = 19; // rows of the listing box

static char list_rows[kListRows][kListRowLen]; // the listing's row texts
static const char *test[kListRows];             // the rows as popup items

// Makes mendirnam from the menu file directory and menfile.
static void set_mendirnam()
{
    snprintf(mendirnam, sizeof mendirnam, "%s%s", menfiledir, menfile);
}

// A yes/no question in a frame from column 14, row 3 to column right, row 8: 1 for Y.
int ask_yes_no(int right, const char *question)
{
    draw_border(14, 3, right, 8);
    con_window(16, 5, right, 8);
    con_textcolor(WHITE);
    con_textbackground(BLACK);
    con_clrscr();
    con_puts(question);
    con_puts("Enter Y or N.\n\r");
    con_gotoxy(24, 3);
    con_putch(' ');
    con_gotoxy(24, 3);
    int c;
    for (;;) {
        c = con_getch();
        if (c == 0) {
            con_getch();
            continue;
        }
        if (c == 'y' || c == 'Y' || c == 'n' || c == 'N')
            break;
    }
    return c == 'y' || c == 'Y';
}

// The installer's title, the current menu file at the top right and the start hint.
static void doors_screen()
{
    con_window(1, 1, kScreenCols, kScreenRows);
    con_textcolor(YELLOW);
    con_textbackground(BLACK);
    con_clrscr();
    con_gotoxy(26, 1);
    con_puts("-= Install/Configure Doors =-");
    show_menfile();
    con_textcolor(WHITE);
    con_textbackground(BLACK);
    set_mendirnam();
    con_gotoxy(1, 25);
    if (strcmp(menfile, kMainMenu) != 0) {
        con_textcolor(LIGHTMAGENTA);
        con_printf("%79s\r", "");
        con_puts("To start Halvoria from this menu use: ");
        con_textcolor(LIGHTCYAN);
        con_printf("call kesta %s %s", menfile, mendspf);
        con_textcolor(WHITE);
    } else {
        con_printf("%75s", "");
    }
}

// The installer loop, from the main menu file until the sysop leaves.
void doorinstall()
{
    snprintf(tempfile, sizeof tempfile, "%stemp1234.tmp", menfiledir);
    for (;;) {
        doors_screen();
        if (!dos_exists(mendirnam)) {
            char q[kListRowLen + 64];
            snprintf(q, sizeof q, "The file \"%s\" does not exist.  Create it?\n\r", menfile);
            int yes = ask_yes_no(69, q);
            con_textcolor(WHITE);
            con_textbackground(BLACK);
            con_clrscr();
            con_window(1, 1, kScreenCols, kScreenRows);
            if (yes) {
                addanentry();
            } else if (strcmp(menfile, kMainMenu) == 0) {
                return;
            } else {
                scopy(menfile, kMainMenu, sizeof menfile);
                set_mendirnam();
            }
            continue;
        }
        int choice = listmenfile(1);
        if (choice < 0)
            return;
        if (choice == 0) {
            if (otheropt() == 1)
                return;
            continue;
        }
        switch (menordoor(choice)) {
        case 0: coptions(choice); break;
        case 1: doptions(choice); break;
        case 2: odoptions(choice); break;
        case 3: ocoptions(choice); break;
        default: break;
        }
    }
}

// Lists the current menu file in a box. mainyn 1: 0 other options, k entry k, -1 Escape, -2
// no file or no box. Otherwise: k entry k, 0 Escape, -1 no box, -2 no file.
int listmenfile(int mainyn)
{
    DosFile *f = dos_open(mendirnam, DOS_READ, 1);
    if (!f) {
        con_printf("\nCannot open %s.\n", mendirnam);
        return -2;
    }
    int n = 0;
    if (mainyn == 1)
        scopy(list_rows[n++], "===> Other options <===", kListRowLen);
    char line[kMenLineRead];
    // Entries past the row store are read but not listed, so the numbers shown stay right.
    while (menline_read(f, line, sizeof line, 1))
        if (n < kListRows)
            menline_row(line, list_rows[n++], kListRowLen);
    dos_close(f);
    for (int i = 0; i < n; i++)
        test[i] = list_rows[i];
    int visible = n < kListVisible ? n : kListVisible;
    con_window(1, 3, kScreenCols, 24);
    con_textcolor(WHITE);
    con_textbackground(BLACK);
    con_clrscr();
    con_window(1, 1, kScreenCols, kScreenRows);
    int choice = popup(test, "", visible, 11, 2, 1, 55, n);
    return mainyn == 1 ? choice : choice + 1;
}

// The kind of entry `which`: 0 submenu, 1 door, 2 offline door, 3 offline submenu; -1 when the
// file cannot be read or has no such line.
int menordoor(int which)
{
    char line[kMenLineRead];
    if (menline_get_current(which, line, sizeof line) != 0)
        return -1;
    MenListFields f;
    menline_split_list(line, &f);
    return menline_kind(f.ext, f.sec);
}

// One option box: its items and hot keys.
struct OptBox {
    const char *items[6];
    int count;
    const char *keys;
};

static const OptBox kOptBoxes[5] = {
    {{"Edit this entry", "Delete this entry", "Insert before this entry", "Add an entry",
      "Take entry offline", "Go to this submenu"}, 6, "ediatg"},
    {{"Edit this entry", "Delete this entry", "Insert before this entry", "Add an entry",
      "Take entry offline", "Limit callers at once"}, 6, "ediatl"},
    {{"Edit this entry", "Delete this entry", "Insert before this entry", "Add an entry",
      "Limit callers at once"}, 5, "edial"},
    {{"Edit this entry", "Delete this entry", "Insert before this entry", "Add an entry",
      "Go to this submenu"}, 5, "ediag"},
    {{"Add an entry", "Insert an entry", "Back to main door menu", "Quit to main setup menu"}, 4,
     "aibq"},
};

// Shows box b and returns the hot key of the choice, or 0 for Escape or no box.
static char option_choice(int b)
{
    const OptBox *o = &kOptBoxes[b];
    scrnclear();
    int choice = popup(o->items, o->keys, o->count, 27, 2, 1, 0, o->count);
    return choice >= 0 && choice < o->count ? o->keys[choice] : 0;
}

// Carries out an entry operation chosen by its letter.
static void entry_action(char key, int which)
{
    switch (key) {
    case 'e': editanentry(which); break;
    case 'd': deleteanentry(which); break;
    case 'i': insanentry(which); break;
    case 'a': addanentry(); break;
    case 't': putoffline(which); break;
    case 'g': changemenfile(which); break;
    case 'l': doorlimit(which); break;
    default: break;
    }
}

// The submenu box.
void coptions(int which)
{
    entry_action(option_choice(0), which);
}

// The door box.
void doptions(int which)
{
    entry_action(option_choice(1), which);
}

// The offline door box.
void odoptions(int which)
{
    entry_action(option_choice(2), which);
}

// The offline submenu box.
void ocoptions(int which)
{
    entry_action(option_choice(3), which);
}

// The other-options box: 1 for "Quit to main setup menu", 0 otherwise.
int otheropt()
{
    switch (option_choice(4)) {
    case 'a': addanentry(); return 0;
    case 'i': insanentry(0); return 0;
    case 'b': scopy(menfile, kMainMenu, sizeof menfile); return 0;
    case 'q': return 1;
    default: return 0;
    }
}

// Makes the submenu of entry `which` current.
void changemenfile(int which)
{
    char line[kMenLineRead];
    if (menline_get_current(which, line, sizeof line) != 0)
        return;
    char d[kDescLen], file[kMenFileLen], sec[kOptSecLen], lock[kLockLen], disp[kMendspfLen];
    menline_split5(line, d, sizeof d, file, sizeof file, sec, sizeof sec, lock, sizeof lock, disp,
                   sizeof disp);
    scopy(mendspf, disp, sizeof mendspf);
    scopy(menfile, file, sizeof menfile);
}

// Blanks the box at the right of row 1 and writes the menu file's name into it.
void show_menfile()
{
    con_gotoxy(68, 1);
    con_textcolor(LIGHTGRAY);
    con_textbackground(BLUE);
    con_printf("%12s", "");
    con_gotoxy(68, 1);
    con_puts(menfile);
}

// The installer's state as at start.
void doors_reset()
{
    mendirnam[0] = tempfile[0] = mendspf[0] = 0;
}
