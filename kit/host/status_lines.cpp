// What each status mode draws on rows 24 and 25: the node field, the normal lines, the key
// help, the port status and the blank rows. draw_status (status.cpp) has released the window
// and set status_drawing, so writing past column 80 of row 24 lands on row 25.
#include <cstdio>
#include <cstring>

#include "kit/host/status.h"
#include "platform/screen.h"

constexpr int kLine1Width = 67;      // node text plus line 1, so the time starts in column 69
constexpr int kLine1WidthNoNode = 68;
constexpr int kHelpColumn = 45;      // "ALT-H=Help" starts right after this many characters
constexpr int kProgEndColumn = 79;   // progname ends here
constexpr int kTimeLen = 5;          // HH:MM
constexpr int kCharsetColumn = 57;   // a UTF-8 call's mark starts after this many characters
constexpr int kPortCharsetCol = 34;  // the port status's character set, on row 24

// Appends s to line (holding len characters) without passing kStatusLineLen.
static void line_add(char *line, int *len, const char *s)
{
    while (*s && *len < kStatusLineLen)
        line[(*len)++] = *s++;
    line[*len] = 0;
}

// Pads line with blanks up to width characters.
static void line_pad(char *line, int *len, int width)
{
    if (width > kStatusLineLen)
        width = kStatusLineLen;
    while (*len < width)
        line[(*len)++] = ' ';
    line[*len] = 0;
}

// Row 24 from column 1: the node number and a blank; light cyan except for the kinds whose
// node field is part of the grey bar.
void draw_node_field()
{
    ck_set_r_c(kStatusRow1, 1);
    set_local_attr(ck_PCB12 == 1 || ck_GENERIC == 1 ? kAttrStatus : kAttrNode);
    local_puts(ck_node);
    if (ck_node[0] != 0)
        local_putc(' ');
}

// Line 1 after the node field (speed, name, city, the times) and line 2 on row 25 (date,
// security, the switches, the help hint, progname), then the sysop flag.
void draw_normal_lines()
{
    char *l1 = status_line1;
    int n1 = 0;
    l1[0] = 0;
    if (ck_GENERIC != 1) {
        line_add(l1, &n1, "(");
        line_add(l1, &n1, ck_baud_rate);
        line_add(l1, &n1, ck_error_connection != 0 && ck_local == 0 ? "E) " : ") ");
    }
    line_add(l1, &n1, ck_user_record == 1 ? "SYSOP" : ck_fullname);
    if (ck_user.city[0] != 0) {
        line_add(l1, &n1, " - ");
        line_add(l1, &n1, ck_user.city);
    }
    int node_len = (int)strlen(ck_node);
    int width = node_len > 0 ? kLine1Width - node_len : kLine1WidthNoNode;
    if (n1 > width) {
        n1 = width; // a name too long for the bar gives way to the times
        l1[n1] = 0;
    }
    line_pad(l1, &n1, width);
    // The logon time is padded to its five places, so the last blank always fills column 80.
    char times[kStatusLineLen + 1];
    snprintf(times, sizeof times, "%.*s %-5.5s ", kTimeLen, ck_system_time_HHMMSS,
             ck_time_logged);
    line_add(l1, &n1, times);
    local_puts(l1);

    char *l2 = status_line2;
    int n2 = 0;
    l2[0] = 0;
    line_add(l2, &n2, ck_todays_date_MMDDYY);
    if (ck_GAP == 1 || ck_DOOR32 == 1 || ck_WILDCAT == 1 || ck_RBBS == 1) {
        line_add(l2, &n2, "  Sec=");
        line_add(l2, &n2, ck_security_level);
    }
    line_add(l2, &n2, "          ");
    if (ck_PCB == 1 || ck_GENERIC == 1) {
        if (ck_callalarm != 0)
            line_add(l2, &n2, "(A)");
        if (ck_pagebell != 0)
            line_add(l2, &n2, "(B)");
        if (ck_printer != 0)
            line_add(l2, &n2, "(P)");
    }
    line_pad(l2, &n2, kHelpColumn);
    line_add(l2, &n2, "ALT-H=Help");
    // A caller whose line translates to UTF-8 is marked between the help hint and progname,
    // where the rows of every other call stay blank.
    static const char kUtf8Mark[] = "UTF-8";
    int prog_col = kProgEndColumn - (int)strnlen(progname, sizeof progname);
    if (ck_charset == CK_CHARSET_UTF8 && kCharsetColumn + (int)sizeof kUtf8Mark <= prog_col) {
        line_pad(l2, &n2, kCharsetColumn);
        line_add(l2, &n2, kUtf8Mark);
    }
    line_pad(l2, &n2, prog_col);
    line_add(l2, &n2, progname);
    ck_set_r_c(kStatusRow2, 1);
    local_puts(l2);

    // A redraw shows the flag as the image holds it: an Alt-N or Alt-X that switched the flag
    // off stays off, instead of being switched on again by the next minute's refresh.
    show_sysop_flag(0);
}

// The sysop's keys, in two lines.
void draw_key_help()
{
    local_puts(" Alt ->  N=Next X=DOS H=Com port status");
    ck_set_r_c(kStatusRow2, 3);
    local_puts(" F3=Print F4=Page F5=Shell F7=CallAlarm F8=Exit Door F9=Screen F10=Chat");
}

// At row, col: text with the digits a and b in its 7th and 14th characters.
static void draw_two_lines_state(int row, int col, const char *text, int a, int b)
{
    char field[16];
    snprintf(field, sizeof field, "%s", text);
    field[6] = a ? '1' : '0';
    field[13] = b ? '1' : '0';
    ck_set_r_c(row, col);
    local_puts(field);
}

// The line as just read: speeds, error correction, the caller's character set, the UART, the
// modem lines, and the alarms for a paused or full transmitter.
void draw_port_status()
{
    modem_status();
    PortLineState st;
    port_line_state(&st);

    local_puts(" DTE Baud: ");
    local_puts(ck_bps_open);
    ck_set_r_c(kStatusRow1, 20);
    local_puts(" ErrCorr: ");
    local_puts(ck_error_connection != 0 ? "Yes" : "No");
    ck_set_r_c(kStatusRow1, kPortCharsetCol);
    local_puts(" Charset: ");
    local_puts(ck_charset_name());
    ck_set_r_c(kStatusRow2, 3);
    local_puts(" Carrier : ");
    local_puts(ck_baud_rate);
    ck_set_r_c(kStatusRow2, 20);
    local_puts(" Uart   : ");
    if (ck_baud_rate[0] == 'L')
        local_puts("N/A");
    else if (st.fifo_burst == 15)
        local_puts("16550A FIFO enabled");
    else
        local_puts("8250/16450");
    draw_two_lines_state(kStatusRow1, 50, " CTS:   DCD:  ", tx_held == 0, st.dcd);
    draw_two_lines_state(kStatusRow2, 50, " DSR:   DTR:  ", st.dsr, st.dtr);
    if (st.xoff_paused) {
        set_local_attr(kAttrAlarm);
        ck_set_r_c(kStatusRow2, 67);
        local_puts("FLOW");
        set_local_attr(kAttrStatus);
    }
    if (st.tq_full != 0) {
        set_local_attr(kAttrAlarm);
        ck_set_r_c(kStatusRow1, 67);
        local_puts("TQUEUE FULL");
        set_local_attr(kAttrStatus);
    }
}

// Both rows grey and empty. The last cell is written without moving the cursor, so the
// screen does not scroll.
void draw_blank_rows()
{
    set_local_attr(kAttrStatus);
    ck_set_r_c(kStatusRow1, 1);
    for (int i = 0; i < kScreenCols; i++)
        local_putc(' ');
    ck_set_r_c(kStatusRow2, 1);
    for (int i = 0; i < kScreenCols - 1; i++)
        local_putc(' ');
    bios_write_char_attr(' ', kAttrStatus, 1);
}

// Until the serial driver reports its own line state: what the rest of the kit can tell,
// the carrier as ck_check_cd reads it and DTR and DSR up while a port is in use.
__attribute__((weak)) void port_line_state(PortLineState *out)
{
    int up = (port_active & 1) != 0;
    out->dsr = (int16_t)up;
    out->dcd = (int16_t)(ck_check_cd() != 0);
    out->dtr = (int16_t)up;
    out->xoff_paused = 0;
    out->tq_full = 0;
    out->fifo_burst = 1;
}
