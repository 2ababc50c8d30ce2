// The main menu of setup: the three functions and the way out.
#include "setup/setup.h"

char menfile[kMenFileLen];    // the current menu file of the door installer
char graphbegin[kGraphLen];   // display-file field of the entry being edited

static const char *const kMainItems[4] = {
    "Install/configure doors",
    "Edit Control File",
    "Create new KESTA.BAT file",
    "Quit to DOS",
};

// Reads the control file and runs the main menu until Quit or Escape; the exit code.
int setup_main()
{
    con_setcursortype(TWIN_NOCURSOR);
    getctlinfo();
    for (;;) {
        con_window(1, 1, kScreenCols, kScreenRows);
        con_textcolor(YELLOW);
        con_textbackground(BLACK);
        con_clrscr();
        scopy(menfile, "velmoran.men", sizeof menfile);
        graphbegin[0] = 0;
        con_gotoxy(22, 1);
        con_puts("-= Halvoria Setup Program v1.7 =-");
        int choice = popup(kMainItems, "iecq", 4, 26, 2, 1, 0, 4);
        if (choice == 0)
            doorinstall();
        else if (choice == 1)
            editctlinfo();
        else if (choice == 2)
            newdorbat();
        else
            break;
    }
    con_setcursortype(TWIN_NORMALCURSOR);
    return 0;
}

// Every module of setup as at start.
void setup_reset()
{
    con_reset();
    twin_key_reset();
    twin_field_reset();
    ctl_reset();
    kesta_reset();
    doors_reset();
    entry_reset();
    menfile[0] = 0;
    graphbegin[0] = 0;
    vid_mem = &screen_cells[0][0];
}
