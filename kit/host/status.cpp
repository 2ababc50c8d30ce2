// The sysop's status display on the two bottom rows of the local screen: what status_mode
// says is drawn there, with the window released for the drawing and reserved again after it,
// so nothing the door writes afterwards can scroll the rows away.
#include <cstring>

#include "kit/host/status.h"
#include "platform/screen.h"

int16_t status_mode = STATUS_NORMAL;       // what the status rows show
int16_t sysop_flag_key = FLAG_KEY_OTHER;   // N, X, or any other sysop key last
char status_line1[kStatusLineLen + 1];     // the normal lines as last drawn
char status_line2[kStatusLineLen + 1];

// PCBOARD.SYS (either layout) is the drop file: the only kind with an image to write to.
int dropfile_is_pcboard()
{
    return (dropfile_is_text & 1) == 0 && ck_PCB == 1;
}

// Draws what status_mode says. The cursor, the attribute and ck_graphics are put back
// afterwards; status_drawing stays set for the caller to clear.
void draw_status()
{
    if (ck_NO_STATUS == 1)
        return;
    int16_t graphics = ck_graphics;
    ck_graphics = 1;
    int row = get_cursor_row();
    int col = get_cursor_col();
    int attr = get_local_attr();

    status_drawing = 1;
    window_release();
    if (status_mode != STATUS_BLANK) {
        draw_node_field();
        set_local_attr(kAttrStatus);
    }
    switch (status_mode) {
    case STATUS_NORMAL:
        clock_texts_refresh();
        draw_normal_lines();
        break;
    case STATUS_HELP:
        draw_key_help();
        break;
    case STATUS_PORT:
        draw_port_status();
        break;
    case STATUS_FLAG:
        status_mode = STATUS_NORMAL;
        show_sysop_flag(1);
        break;
    case STATUS_BLANK:
        draw_blank_rows();
        break;
    default:
        status_mode = STATUS_NORMAL;
        clock_texts_refresh();
        draw_normal_lines();
        break;
    }
    window_reserve();
    ck_set_r_c(row, col);
    set_local_attr(attr);
    ck_graphics = graphics;
}

// The normal lines again; whatever the rows showed (help, port status) gives way to them.
void refresh_status()
{
    if (ck_NO_STATUS != 1 && status_drawing != 1 && ck_display == 1) {
        status_mode = STATUS_NORMAL;
        draw_status();
        status_drawing = 0;
    }
    status_refresh = 0;
}

// Blanks the status rows, keeping the mode for the next drawing.
void clear_status()
{
    if (ck_NO_STATUS != 1 && ck_display == 1 && status_drawing != 1) {
        int16_t kept = status_mode;
        status_mode = STATUS_BLANK;
        draw_status();
        status_mode = kept;
    }
    status_line1[0] = 0;
    status_line2[0] = 0;
    status_refresh = 0;
    status_drawing = 0;
}

// Alt-H: normal lines, key help, port status, and round again.
void cycle_status()
{
    if (status_drawing == 1 || ck_display != 1)
        return;
    clear_status();
    status_mode++;
    draw_status();
    status_drawing = 0;
}

// Alt-N (0) and Alt-X (1): the flag changes at once, in one drawing of its own.
void set_sysop_flag(int code)
{
    sysop_flag_key = (int16_t)code;
    if (status_drawing == 1)
        return;
    status_mode = STATUS_FLAG;
    draw_status();
    status_drawing = 0;
}

// The PCBoard sysop flag at row 24, column 74. change 0 shows the image's flag; change 1
// applies the last Alt-N or Alt-X: that key's letter goes on, or off when it is already shown,
// and the image takes the new flag for the write-back at closing.
void show_sysop_flag(int change)
{
    if (ck_display != 1 || !dropfile_is_pcboard())
        return;
    ck_set_r_c(kStatusRow1, kSysopFlagCol);
    char c;
    if (!change) {
        c = pcboard_sysop_flag();
    } else {
        char letter = sysop_flag_key == FLAG_KEY_N ? 'N' : 'X';
        uint8_t shown = 0, shown_attr = 0;
        bios_read_char_attr(&shown, &shown_attr);
        c = shown == (uint8_t)letter ? ' ' : letter;
        pcboard_set_sysop_flag(c);
    }
    if (c != ' ')
        set_local_attr(kAttrAlarm);
    local_putc((unsigned char)c);
}

// Back to the initial state.
void status_reset()
{
    status_mode = STATUS_NORMAL;
    sysop_flag_key = FLAG_KEY_OTHER;
    status_line1[0] = 0;
    status_line2[0] = 0;
    sysop_keys_reset();
}
