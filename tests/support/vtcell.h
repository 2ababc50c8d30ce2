// What the test terminals share of libvterm's screen: a cell read safely and a colour's index.
#pragma once
#include <vterm.h>

#include <cstring>

// The cell at r, c (a blank default cell when there is no terminal or it is off the screen).
inline VTermScreenCell tu_vt_cell(VTerm *vt, int r, int c)
{
    VTermScreenCell cell;
    memset(&cell, 0, sizeof cell);
    if (vt) {
        VTermPos pos = {r, c};
        vterm_screen_get_cell(vterm_obtain_screen(vt), pos, &cell);
    }
    return cell;
}

// Palette index of a colour; a default colour counts as def, an RGB one as -1.
inline int tu_vt_index(const VTermColor &col, int def)
{
    if (VTERM_COLOR_IS_DEFAULT_FG(&col) || VTERM_COLOR_IS_DEFAULT_BG(&col))
        return def;
    if (VTERM_COLOR_IS_INDEXED(&col))
        return col.indexed.idx;
    return -1;
}
