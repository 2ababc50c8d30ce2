// The control file velmoran.ctl: read at start with its checks, the full-screen form, and the
// rewrite that keeps velmoran.cto while the new file is written.
#include <cstdio>
#include <cstring>

#include "platform/dosfs.h"
#include "setup/setup.h"

char bbsname[kBbsNameLen];  // line 1: the BBS name
char clrmenyn[kYnLen];      // line 2: clear the screen between menus, "y"/"n"
char showmain[kYnLen];      // line 3: list the main menu on submenus, "y"/"n"
char dspdir[kDspDirLen];    // line 4: display directory
char menfiledir[kDirLen];   // line 5: menu file directory
char batfiledir[kDirLen];   // line 6: batch file directory
char hvhomedir[kHomeDirLen]; // line 7: home directory

static const char kCtlName[] = "velmoran.ctl";
static const char kCtoName[] = "velmoran.cto";
constexpr int kCtlValueRead = 41; // a name or directory line is taken up to 40 characters
constexpr int kCtlYnRead = 9;     // a yes/no line up to 8
constexpr int kCtlFileLen = 512;  // the whole file as written

constexpr int kValCol = 37; // first column of every value

// 1 when d is empty or ends with a backslash or a slash.
int ctl_dir_ok(const char *d)
{
    size_t n = strlen(d);
    return n == 0 || d[n - 1] == '\\' || d[n - 1] == '/';
}

// 1 when v is exactly "y", "n" or empty.
int ctl_yn_ok(const char *v)
{
    return v[0] == 0 || ((v[0] == 'y' || v[0] == 'n') && v[1] == 0);
}

// The seven current settings, one a line.
int ctl_format(char *buf, size_t len)
{
    int n = snprintf(buf, len, "%s\n%s\n%s\n%s\n%s\n%s\n%s\n", bbsname, clrmenyn, showmain, dspdir,
                     menfiledir, batfiledir, hvhomedir);
    return n < 0 || static_cast<size_t>(n) >= len ? -1 : n;
}

// Writes the current settings; the old file is velmoran.cto until the new one is in place.
void writectlinfo()
{
    char text[kCtlFileLen];
    if (ctl_format(text, sizeof text) < 0)
        return;
    dos_remove(kCtoName);
    DosReplace r;
    if (dos_replace_begin(&r, kCtlName, kCtoName, 1) != 0) {
        con_puts("Cannot open velmoran.ctl\n");
        return;
    }
    if (dos_puts(text, r.out) != 0 || dos_replace_commit(&r) != 0) {
        dos_replace_abort(&r);
        con_puts("Cannot open velmoran.ctl\n");
        return;
    }
    dos_remove(kCtoName);
}

// One field of the form: where it is, what it edits, its help and where the keys lead.
struct CtlField {
    const char *label;
    int row;
    int width;              // 40 or 1 columns
    const char *help[3];
    int nhelp;
    int up, down, enter;    // next field; enter 0 finishes the form
};

static const CtlField ctl_fields[7] = {
    {"BBS Name", 3, 40, {"This should be the name of your BBS"}, 1, 7, 2, 2},
    {"Clear screen between menus (Y/N)", 5, 1,
     {"Do you want Halvoria to clear the screen between menus?\r\n"}, 1, 1, 3, 3},
    {"List main menu on submenus (Y/N)", 7, 1,
     {"You have the option of having Halvoria list \"Q - Quit to Main Menu\" on\r\n",
      "each submenu.  This seems to make the option more noticable to the callers\r\n",
      "and keeps them from returning to the BBS just to change menus."},
     3, 2, 4, 4},
    {"Display directory", 9, 40,
     {"What directory do you want the display files to be in?\r\n",
      "This is where all the ASCII, ANSI, and RIP display files will\r\n",
      "be kept. ( .BBS .CLR and .RIP)\r\n"},
     3, 3, 5, 5},
    {"Menu file directory", 11, 40,
     {"This is the directory where all the .MEN files will be kept.\r\n"}, 1, 4, 6, 6},
    {"Batch file directory", 13, 40,
     {"This is the directory where all the .bat files used to run your doors\r\n",
      "will be kept."},
     2, 5, 7, 7},
    {"Halvoria Home directory", 15, 40,
     {"This is the Halvoria Home directory. This is where all the \r\n",
      "Halvoria files are kept and where the KESTA.BAT file should be run\r\n",
      "from.  This MUST be correct!"},
     3, 6, 1, 0},
};

// Writes a label of the form in white on red, blinking when blink is set.
static void ctl_label(const CtlField *f, int blink)
{
    con_textcolor(WHITE | (blink ? BLINK : 0));
    con_textbackground(RED);
    con_gotoxy(2, f->row);
    con_puts(f->label);
}

// Blinks the label of field i and shows msg below it until Enter or Escape.
static void ctl_error(int i, const char *msg)
{
    ctl_label(&ctl_fields[i], 1);
    twin_message(36, ctl_fields[i].row, msg);
    ctl_label(&ctl_fields[i], 0);
}

// The control file form: 1 when left with Escape, 0 when the settings were changed and written.
int editctlinfo()
{
    char w_name[kBbsNameLen], w_clr[kYnLen], w_show[kYnLen], w_dsp[kDspDirLen];
    char w_men[kDirLen], w_bat[kDirLen], w_home[kHomeDirLen];
    char *work[7] = {w_name, w_clr, w_show, w_dsp, w_men, w_bat, w_home};
    const size_t worklen[7] = {kBbsNameLen, kYnLen, kYnLen, kDspDirLen, kDirLen, kDirLen,
                               kHomeDirLen};
    const char *cur[7] = {bbsname, clrmenyn, showmain, dspdir, menfiledir, batfiledir, hvhomedir};
    for (int i = 0; i < 7; i++)
        scopy(work[i], cur[i], worklen[i]);

    con_window(1, 1, kScreenCols, kScreenRows);
    con_form_screen(32, "Edit Control File");
    for (int i = 0; i < 7; i++)
        ctl_label(&ctl_fields[i], 0);

    int failed = 0;
    int escaped = 0;
    for (;;) {
        if (failed) {
            static const char kYnMsg[] = "Must be Y or N";
            static const char kDirMsg[] = "Directory must end with \"\\\" or be blank";
            for (int i = 1; i <= 2; i++)
                if (!ctl_yn_ok(work[i]))
                    ctl_error(i, kYnMsg);
            for (int i = 3; i <= 6; i++)
                if (!ctl_dir_ok(work[i]))
                    ctl_error(i, kDirMsg);
        }
        con_textcolor(WHITE);
        con_textbackground(MAGENTA);
        for (int i = 0; i < 7; i++) {
            con_gotoxy(kValCol, ctl_fields[i].row);
            con_printf("%*s", ctl_fields[i].width, "");
        }
        for (int i = 0; i < 7; i++) {
            con_gotoxy(kValCol, ctl_fields[i].row);
            con_puts(work[i]);
        }
        int field = 1, stop = 0;
        while (!stop) {
            const CtlField *f = &ctl_fields[field - 1];
            help_area(f->help, f->nhelp);
            edit_field(work[field - 1], worklen[field - 1], kValCol, kValCol + f->width - 1,
                       f->row);
            if (field >= 2)
                slower(work[field - 1]);
            stop = form_step(&field, f->up, f->down, f->enter);
        }
        if (stop == kOutEscape) {
            escaped = 1;
            break;
        }
        int ok = ctl_yn_ok(w_clr) && ctl_yn_ok(w_show);
        for (int i = 3; i <= 6; i++)
            ok = ok && ctl_dir_ok(work[i]);
        if (ok)
            break;
        failed = 1;
    }
    if (!w_clr[0])
        scopy(w_clr, "y", sizeof w_clr);
    if (!w_name[0])
        scopy(w_name, "This BBS", sizeof w_name);
    if (!w_show[0])
        scopy(w_show, "n", sizeof w_show);
    if (escaped)
        return 1;
    char *dst[7] = {bbsname, clrmenyn, showmain, dspdir, menfiledir, batfiledir, hvhomedir};
    const size_t dstlen[7] = {kBbsNameLen, kYnLen, kYnLen, kDspDirLen, kDirLen, kDirLen,
                              kHomeDirLen};
    for (int i = 0; i < 7; i++)
        scopy(dst[i], work[i], dstlen[i]);
    writectlinfo();
    return 0;
}

// Reads the control file at start; a missing or failing file opens the form instead.
void getctlinfo()
{
    if (!dos_exists(kCtlName)) {
        if (editctlinfo() == 1)
            twin_exit(1, nullptr);
        writectlinfo();
        return;
    }
    DosFile *f = dos_open(kCtlName, DOS_READ, 1);
    if (!f) {
        con_puts("Cannot open velmoran.ctl.\n");
        return;
    }
    char v[7][kCtlValueRead];
    for (int i = 0; i < 7; i++) {
        int n = (i == 1 || i == 2) ? kCtlYnRead : kCtlValueRead;
        if (!menline_read(f, v[i], n, 0)) {
            dos_close(f);
            twin_exit(1, "Error reading control file!\n");
        }
    }
    dos_close(f);
    if (!v[1][0])
        scopy(v[1], "y", sizeof v[1]);
    if (!v[2][0])
        scopy(v[2], "n", sizeof v[2]);
    int ok = ctl_yn_ok(v[1]) && ctl_yn_ok(v[2]);
    for (int i = 3; i <= 6; i++)
        ok = ok && ctl_dir_ok(v[i]);
    if (!ok) {
        editctlinfo();
        return;
    }
    scopy(bbsname, v[0], sizeof bbsname);
    scopy(clrmenyn, v[1], sizeof clrmenyn);
    scopy(showmain, v[2], sizeof showmain);
    scopy(dspdir, v[3], sizeof dspdir);
    scopy(menfiledir, v[4], sizeof menfiledir);
    scopy(batfiledir, v[5], sizeof batfiledir);
    scopy(hvhomedir, v[6], sizeof hvhomedir);
}

// Empty settings, as at start.
void ctl_reset()
{
    bbsname[0] = clrmenyn[0] = showmain[0] = 0;
    dspdir[0] = menfiledir[0] = batfiledir[0] = hvhomedir[0] = 0;
}
