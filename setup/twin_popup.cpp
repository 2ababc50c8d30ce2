// Selection boxes: a framed list drawn over whatever is on the screen, a key loop with hot
// keys, paging and scrolling, and the covered cells put back before the choice is returned.
#include <cctype>
#include <cstring>

#include "setup/setup.h"

constexpr int kSaveBufLen = 2 * kScreenRows * kScreenCols; // a box never covers more

// Writes items 0..count-1 at column x, rows y on, in the box attribute.
void display_menu(const char *const *menu, int x, int y, int count)
{
    for (int i = 0; i < count; i++)
        write_string(x, y + i, menu[i], kAttrBox);
}

// Blanks the item rows of a box in the console colours and writes count items from first.
static void redraw_items(const char *const *menu, int x, int y, int count, int width, int first)
{
    if (width > 0) {
        con_window(x + 2, y + 2, x + width + 1, y + count + 1);
        con_clrscr();
        con_window(1, 1, kScreenCols, kScreenRows);
    }
    display_menu(menu + first, x + 1, y + 1, count);
}

// The key loop of a box whose corner is at (x, y): the chosen index, or -1 for Escape.
int get_resp(int x, int y, int count, const char *const *menu, const char *keys, int width,
             int maxitem)
{
    int first = y + 1, last = y + count;
    int s = 0, r = first;
    if (count < 1 || maxitem < 1)
        first = last = r = y + 1;
    for (;;) {
        if (maxitem > 0) {
            goto_xy(x + 1, r);
            write_string(x + 1, r, menu[s], kAttrHigh);
        }
        int key = readkey();
        if (maxitem > 0)
            write_string(x + 1, r, menu[s], kAttrBox);
        int ch = key & 0xFF;
        int scan = (key >> 8) & 0xFF;
        if (ch != 0) {
            int lc = tolower(ch);
            const char *hit = keys ? strchr(keys, lc) : nullptr;
            if (hit)
                return static_cast<int>(hit - keys);
            if (ch == 13)
                return maxitem > 0 ? s : -1;
            if (ch == 27)
                return -1;
            if (ch != 32)
                continue;
            scan = 80; // Space moves down
        }
        if (maxitem < 1)
            continue;
        switch (scan) {
        case 80: // Down
            if (s >= maxitem - 1)
                break;
            s++;
            if (r < last)
                r++;
            else
                scrollup(first, x + 1, last, x + width);
            break;
        case 72: // Up
            if (s == 0)
                break;
            s--;
            if (r > first)
                r--;
            else
                scrolldown(first, x + 1, last, x + width);
            break;
        case 71: // Home
            s = 0;
            redraw_items(menu, x, y, count, width, 0);
            r = first;
            break;
        case 79: // End
            s = maxitem - 1;
            redraw_items(menu, x, y, count, width, maxitem - count);
            r = last;
            break;
        case 73: // PgUp
            if (r != first) {
                s -= r - first;
                r = first;
            } else {
                s = s - (count - 1) > 0 ? s - (count - 1) : 0;
                redraw_items(menu, x, y, count, width, s);
            }
            break;
        case 81: // PgDn
            if (r != last) {
                s += last - r;
                r = last;
            } else {
                s = s + (count - 1) < maxitem - 1 ? s + (count - 1) : maxitem - 1;
                redraw_items(menu, x, y, count, width, s - count + 1);
            }
            break;
        default:
            break;
        }
    }
}

// Shows a box at (x, y), lets the sysop choose and removes it: the index, -1 for Escape, -2
// when the box cannot be shown.
int popup(const char *const *menu, const char *keys, int count, int x, int y, int border,
          int width, int maxitem)
{
    unsigned char save[kSaveBufLen]; // what the box covers, frame included
    if (y < 0 || y > kScreenRows - 1 || x < 0 || x > kScreenCols - 1) {
        con_puts("range error");
        return -2;
    }
    int mode = video_mode();
    if (mode != 2 && mode != 3 && mode != 7)
        twin_exit(1, "video must be in 80 column text mode");
    vid_mem = &screen_cells[0][0];

    int len = 0;
    for (int i = 0; i < count; i++) {
        int l = static_cast<int>(strlen(menu[i]));
        if (l > len)
            len = l;
    }
    int endx = x + len + 1;
    if (width + x + 1 > endx)
        endx = width + x + 1;
    else
        width = endx - x - 1;
    int endy = y + count + 1;
    if (endy + 1 > kScreenRows - 1 || endx + 1 > kScreenCols - 1) {
        con_puts("menu won't fit");
        return -2;
    }
    save_video(x, endx + 1, y, endy + 1, save);
    if (border)
        draw_border(x, y, endx, endy);
    display_menu(menu, x + 1, y + 1, count);
    int choice = get_resp(x, y, count, menu, keys, width, maxitem);
    restore_video(x, endx + 1, y, endy + 1, save);
    return choice;
}

// Clears rows 3 to 25 to white on black; the window is the whole screen afterwards.
void scrnclear()
{
    con_window(1, 3, kScreenCols, kScreenRows);
    con_textcolor(WHITE);
    con_textbackground(BLACK);
    con_clrscr();
    con_window(1, 1, kScreenCols, kScreenRows);
}

// A framed one-line message that stays until Enter or Escape.
void twin_message(int x, int y, const char *msg)
{
    const char *items[1] = {msg};
    popup(items, "", 1, x, y, 1, 0, 1);
}
