// Menu files and the door listing: reading and splitting menu lines, the two-column listing.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kit/ck.h"
#include "menu/velmoran.h"

constexpr int kCellLen = 200;       // a cell: number, description (up to a whole line), padding
constexpr int kCellWidth = 37;      // number and description are padded to this width
constexpr int kPauseCells = 36;     // mode 0 pauses after this many cells

// Reads one physical line into buf without its line end; a line longer than buf is cut and
// the rest of it skipped, so the next call starts at the next line. -1 at end of file.
int menu_getline(DosFile *f, char *buf, size_t len)
{
    // Taken by length: a NUL byte inside a line ends its text but not the line.
    long got = dos_getline_len(buf, static_cast<int>(len), f);
    if (got <= 0)
        return -1;
    size_t n = static_cast<size_t>(got);
    if (buf[n - 1] == '\n') {
        buf[n - 1] = 0;
        return 0;
    }
    if (n + 1 < len)
        return 0; // last line of the file, without a line end
    menu_skip_line(f, 1);
    return 0;
}

// Reads chunks until one ends a line, so the next read starts at the next line. lone_cr: the
// file is read as menu files are (a lone CR ends a line too, and a NUL in the rest of the line
// does not hide its end); otherwise as the control file and SECTIME.TMP are, where only LF does.
void menu_skip_line(DosFile *f, int lone_cr)
{
    char skip[128];
    for (;;) {
        long k;
        if (lone_cr) {
            k = dos_getline_len(skip, sizeof skip, f);
        } else {
            if (!dos_gets(skip, sizeof skip, f))
                return;
            k = static_cast<long>(strlen(skip));
        }
        if (k <= 0 || skip[k - 1] == '\n')
            return;
    }
}

// Cuts the text at the next comma: returns the text after it, or nullptr when there is none.
static char *cut_at_comma(char *s)
{
    char *c = strchr(s, ',');
    if (!c)
        return nullptr;
    *c = 0;
    return c + 1;
}

// Splits "desc,file,level,lock[,disp]" in place. Missing fields point at "".
int menu_split(char *line, MenuEntry *e)
{
    static const char kEmpty[] = "";
    e->desc = line;
    e->file = e->level = e->lock = e->disp = kEmpty;
    e->fields = 1;
    char *p = cut_at_comma(line);
    if (!p)
        return e->fields;
    e->file = p;
    e->fields = 2;
    p = cut_at_comma(p);
    if (!p)
        return e->fields;
    e->level = p;
    e->fields = 3;
    p = cut_at_comma(p);
    if (!p)
        return e->fields;
    e->lock = p;
    e->fields = 4;
    p = cut_at_comma(p);
    if (!p || !*p)
        return e->fields;
    e->disp = p;
    e->fields = 5;
    return e->fields;
}

// Leading blanks, an optional sign, then digits up to the first non-digit; no digits is 0.
int16_t menu_level(const char *s)
{
    while (isspace(static_cast<unsigned char>(*s)))
        s++;
    int neg = 0;
    if (*s == '+' || *s == '-')
        neg = *s++ == '-';
    long v = 0;
    while (isdigit(static_cast<unsigned char>(*s))) {
        if (v < 100000)
            v = v * 10 + (*s - '0');
        s++;
    }
    if (neg)
        v = -v;
    if (v > 32767)
        v = 32767;
    if (v < -32768)
        v = -32768;
    return static_cast<int16_t>(v);
}

// A submenu's file name has the extension "men" (after its first period) in any letter case.
int is_submenu(const char *file)
{
    const char *dot = strchr(file, '.');
    return dot && dosfs_namecmp(dot + 1, "men") == 0;
}

// The cell of entry i: the number padded to 4, the description, blanks up to 37, 2 more blanks.
// Nothing is cut off: a longer number or description makes a longer cell.
void make_cell(char *out, size_t outlen, int i, const char *desc)
{
    if (snprintf(out, outlen, "%-4d%s", i, desc) < 0)
        out[0] = 0;
    size_t len = strlen(out);
    while (len < kCellWidth && len + 1 < outlen)
        out[len++] = ' ';
    for (int k = 0; k < 2 && len + 1 < outlen; k++)
        out[len++] = ' ';
    out[len] = 0;
}

// Where the listing goes: mode 0 both screens, mode 2 the local screen only.
static void list_puts(int mode, const char *s)
{
    if (mode == 0)
        ck_s_puts(s);
    else
        ck_s_putsn(s);
}

// Ends a listing row.
static void list_eol(int mode)
{
    if (mode == 0)
        ck_newline();
    else
        ck_s_putsn("\n\r");
}

// Shows the current menu (display file and/or listing); returns its number of lines.
int showmenu()
{
    int shown = show_file(menubeg, 1);
    return listdoors(shown);
}

// Opens the current menu, falling back to the main menu when a submenu cannot be opened.
static DosFile *open_current_menu()
{
    DosFile *f = dos_open(mendirnam, DOS_READ, 1, DOS_DENY_NONE);
    if (f)
        return f;
    ck_s_putv("Cannot open ", mendirnam, " file!", nullptr);
    ck_newline();
    if (strcmp(menfile, kMainMenu) == 0) {
        back_to_BBS();
        exit(1);
    }
    set_main_menu();
    f = dos_open(mendirnam, DOS_READ, 1, DOS_DENY_NONE);
    if (f)
        return f;
    ck_s_putv("Cannot open ", mendirnam, " file!", nullptr);
    ck_newline();
    back_to_BBS();
    exit(1);
}

// Lists the current menu in mode showem (0 listed, 1 display file only, 2 RIP screen shown)
// and returns the number of lines read, hidden ones included.
int listdoors(int showem)
{
    DosFile *f = open_current_menu();
    int mode = showem == 1 || showem == 2 ? showem : 0;
    if (mode == 1) {
        ck_newline();
        ck_color(12);
    } else {
        ck_color(13);
        list_puts(mode, bbsnamedor);
        list_eol(mode);
        list_eol(mode);
        ck_color(12);
    }
    int16_t level = menu_level(ck_security_level);
    int i = 0;
    int right = 0;   // the next cell goes into the right column
    int since_pause = 0;
    char line[kMenuLineLen];
    char cell[kCellLen];
    while (menu_getline(f, line, sizeof line) == 0) {
        i++;
        if (mode == 1)
            continue;
        MenuEntry e;
        // Lines with fewer than three fields are no entries: counted, never shown.
        if (menu_split(line, &e) < 3 || level < menu_level(e.level))
            continue;
        ck_color(is_submenu(e.file) ? 10 : 12);
        make_cell(cell, sizeof cell, i, e.desc);
        list_puts(mode, cell);
        if (right)
            list_eol(mode);
        right = !right;
        if (mode == 0 && ++since_pause == kPauseCells) {
            ck_color(14);
            ck_force_enter();
            ck_color(12);
            since_pause = 0;
        }
    }
    dos_close(f);
    if (mode == 1)
        return i;
    if (strcmp(showmain, "y") == 0 && strcmp(menfile, kMainMenu) != 0) {
        ck_color(11);
        list_puts(mode, "Q   Quit to Main Menu");
        if (right)
            list_eol(mode);
        right = !right;
    }
    if (right)
        list_eol(mode);
    list_eol(mode);
    return i;
}
