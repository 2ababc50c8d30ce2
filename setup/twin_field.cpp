// The one-line field editor of the forms and the help area shown above each field.
#include <cctype>
#include <cstring>

#include "setup/setup.h"

char theline[kLineLen]; // the text getfld edits
int16_t out = 0;        // how getfld ended: 1 Up, 2 Down, 5 Enter, 6 Escape

// Bounded copy: at most n - 1 bytes and always a terminator.
void scopy(char *dst, const char *src, size_t n)
{
    if (n == 0)
        return;
    size_t i = 0;
    for (; i + 1 < n && src[i]; i++)
        dst[i] = src[i];
    dst[i] = 0;
}

// Lower-cases the ASCII letters of s.
void slower(char *s)
{
    for (; *s; s++)
        if (*s >= 'A' && *s <= 'Z')
            *s = static_cast<char>(*s - 'A' + 'a');
}

// Edits theline on row begy from column begx; typing stops at column endx. The field ends on
// Up, Down, Enter or Escape, which out tells; theline keeps the edited text in every case.
void getfld(int begx, int endx, int begy)
{
    con_setcursortype(TWIN_NORMALCURSOR);
    con_gotoxy(begx, begy);
    con_puts(theline);
    int len = static_cast<int>(strlen(theline));
    if (begx + len > endx)
        con_gotoxy(endx + 1, begy);
    else
        con_gotoxy(begx + len, begy);
    out = 0;
    while (out == 0) {
        int c = con_getch();
        if (c == 0) {
            c = con_getch();
            if (c == 72)
                out = kOutUp;
            else if (c == 80)
                out = kOutDown;
        } else if (c == 8) {
            if (len > 0) {
                theline[--len] = 0;
                int x = con_wherex();
                if (x > begx)
                    x--;
                con_gotoxy(x, begy);
                con_putch(' ');
                con_gotoxy(x, begy);
            }
        } else if (c == 13) {
            out = kOutEnter;
        } else if (c == 27) {
            out = kOutEscape;
        } else {
            if (con_wherex() <= endx && c != ',' && len < kLineLen - 1) {
                theline[len++] = static_cast<char>(c);
                theline[len] = 0;
                con_putch(static_cast<char>(c));
            }
            if (con_wherex() < begx)
                con_gotoxy(begx, begy);
        }
    }
    con_setcursortype(TWIN_NOCURSOR);
}

// Rows 20 to 25 in yellow on black with the help texts, then the field colours.
void help_area(const char *const *texts, int n)
{
    con_window(1, 20, kScreenCols, kScreenRows);
    con_textcolor(YELLOW);
    con_textbackground(BLACK);
    con_clrscr();
    for (int i = 0; i < n; i++)
        con_puts(texts[i]);
    con_window(1, 1, kScreenCols, kScreenRows);
    con_textcolor(WHITE);
    con_textbackground(MAGENTA);
}

// Puts dst into theline, edits it in place and copies it back.
void edit_field(char *dst, size_t dstlen, int begx, int endx, int y)
{
    scopy(theline, dst, sizeof theline);
    getfld(begx, endx, y);
    scopy(dst, theline, dstlen);
}

// Moves *field along the link that `out` names; 0 while the form goes on, else how it ended.
int form_step(int *field, int up, int down, int enter)
{
    if (out == kOutUp)
        *field = up;
    else if (out == kOutDown)
        *field = down;
    else if (out == kOutEnter && enter)
        *field = enter;
    else if (out == kOutEnter || out == kOutEscape)
        return out;
    return 0;
}

// The editor's state as at start.
void twin_field_reset()
{
    theline[0] = 0;
    out = 0;
}
