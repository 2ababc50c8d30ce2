// The box side of the text window kit: characters and attributes written straight into the
// screen's cells, frames in the CP437 line characters, save and restore of what a box covers.
#include <cstring>

#include "setup/setup.h"

ScreenCell *vid_mem = &screen_cells[0][0]; // first cell of the text buffer

constexpr int kCells = kScreenRows * kScreenCols;

constexpr uint8_t kTopLeft = 0xDA, kTopRight = 0xBF, kBottomLeft = 0xC0, kBottomRight = 0xD9;
constexpr uint8_t kHoriz = 0xC4, kVert = 0xB3;

// The cell at column x, row y, or nullptr when that lies outside the buffer.
static ScreenCell *cell_at(int x, int y)
{
    int off = y * kScreenCols + x;
    if (x < 0 || y < 0 || off < 0 || off >= kCells)
        return nullptr;
    return vid_mem + off;
}

// Writes p from (x, y) on; a long text runs on into the next row, as in the text buffer.
void write_string(int x, int y, const char *p, int attrib)
{
    int off = y * kScreenCols + x;
    if (x < 0 || y < 0)
        return;
    for (; *p && off < kCells; p++, off++) {
        vid_mem[off].ch = static_cast<uint8_t>(*p);
        vid_mem[off].attr = static_cast<uint8_t>(attrib);
    }
}

// Writes one cell.
void write_char(int x, int y, char ch, int attrib)
{
    ScreenCell *c = cell_at(x, y);
    if (!c)
        return;
    c->ch = static_cast<uint8_t>(ch);
    c->attr = static_cast<uint8_t>(attrib);
}

// A single-line frame with its corners at the four positions, in the box attribute.
void draw_border(int startx, int starty, int endx, int endy)
{
    for (int i = startx + 1; i < endx; i++) {
        write_char(i, starty, static_cast<char>(kHoriz), kAttrBox);
        write_char(i, endy, static_cast<char>(kHoriz), kAttrBox);
    }
    for (int i = starty + 1; i < endy; i++) {
        write_char(startx, i, static_cast<char>(kVert), kAttrBox);
        write_char(endx, i, static_cast<char>(kVert), kAttrBox);
    }
    write_char(startx, starty, static_cast<char>(kTopLeft), kAttrBox);
    write_char(endx, starty, static_cast<char>(kTopRight), kAttrBox);
    write_char(startx, endy, static_cast<char>(kBottomLeft), kAttrBox);
    write_char(endx, endy, static_cast<char>(kBottomRight), kAttrBox);
}

// Saves the cells column by column and blanks their characters (attributes stay).
void save_video(int startx, int endx, int starty, int endy, unsigned char *buf_ptr)
{
    for (int i = startx; i < endx; i++) {
        for (int j = starty; j < endy; j++) {
            ScreenCell *c = cell_at(i, j);
            if (!c)
                continue;
            *buf_ptr++ = c->ch;
            *buf_ptr++ = c->attr;
            c->ch = ' ';
        }
    }
}

// Puts back what save_video took, in the same order.
void restore_video(int startx, int endx, int starty, int endy, unsigned char *buf_ptr)
{
    for (int i = startx; i < endx; i++) {
        for (int j = starty; j < endy; j++) {
            ScreenCell *c = cell_at(i, j);
            if (!c)
                continue;
            c->ch = *buf_ptr++;
            c->attr = *buf_ptr++;
        }
    }
}

// Moves the hardware cursor (0-based column and row).
void goto_xy(int x, int y)
{
    bios_set_cursor(y, x);
}

// The screen is always an 80x25 colour text screen here: mode 3.
int video_mode()
{
    return 3;
}

// One line up (6) or down (7) in the rectangle; the new line is blank in attribute 7.
void scrollscr(int updown, int upleftr, int upleftc, int botrightr, int botrightc)
{
    if (updown == 6)
        bios_scroll_up(1, kAttrScroll, upleftr, upleftc, botrightr, botrightc);
    else
        bios_scroll_down(1, kAttrScroll, upleftr, upleftc, botrightr, botrightc);
}

// Scrolls the rectangle up by one line.
void scrollup(int upleftr, int upleftc, int botrightr, int botrightc)
{
    scrollscr(6, upleftr, upleftc, botrightr, botrightc);
}

// Scrolls the rectangle down by one line.
void scrolldown(int upleftr, int upleftc, int botrightr, int botrightc)
{
    scrollscr(7, upleftr, upleftc, botrightr, botrightc);
}
