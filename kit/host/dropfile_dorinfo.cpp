// DORINFOx.DEF: the short drop file whose node digit is in its name.
#include <cstdio>

#include "kit/host/host.h"

// Two lines joined with one blank, cut to n characters, into dst (n + 1 bytes).
static void join_lines(char *dst, int n, int first, int second)
{
    char joined[2 * kDropJoinLen + 2];
    snprintf(joined, sizeof joined, "%.*s %.*s", kDropJoinLen, drop_line(first), kDropJoinLen,
             drop_line(second));
    bounded_copy(dst, static_cast<size_t>(n) + 1, joined, static_cast<size_t>(n));
}

// Takes the fields of DORINFOx.DEF; lines after 12 are not read.
int read_dorinfo()
{
    drop_copy(ck_BBSname, 63, 1);
    join_lines(ck_sysop_name, 25, 2, 3);

    if (!drop_port_local(4))
        drop_copy(ck_baud_rate, 5, 5);

    drop_copy(ck_firstname, 15, 7);
    join_lines(ck_fullname, 25, 7, 8);
    drop_copy(ck_user.city, 24, 9);

    // Graphics number: 0 plain text, bit 0 ANSI, bit 1 colour graphics.
    int16_t g = drop_number(5, 10);
    if (g == 0)
        ck_non_ibm = 1;
    int16_t ansi = static_cast<int16_t>(g & 1);
    ck_ansi_ng = static_cast<int16_t>(ck_ansi_ng | ansi);
    ansi_mode = static_cast<int16_t>(ansi_mode | ansi);
    ck_graphics = static_cast<int16_t>((g >> 1) & 1);
    ansi_mode = static_cast<int16_t>(ansi_mode | ck_graphics);

    drop_security(11);
    drop_minutes(12);
    return 0;
}
