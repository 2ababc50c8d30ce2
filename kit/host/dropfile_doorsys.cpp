// DOOR.SYS: the 52-line drop file (and its short 31 and 35 line forms).
#include <cstring>

#include "kit/host/host.h"

// How a line is taken.
enum DoorConv : uint8_t {
    DC_COPY,   // first n characters into text
    DC_NUMBER, // value of the first n characters into num
    DC_FLAG,   // bit 0 of the first character into num
    DC_SPECIAL // the row's function
};

// One line of the file.
struct DoorField {
    int8_t line;
    DoorConv conv;
    int8_t n;
    char *text;
    int16_t *num;
    int (*special)(int line);
};

// Line 1: the port; COM0: is a local login and its speed line means nothing.
static int door_port(int line)
{
    drop_port_local(line);
    return 0;
}

// Line 2: the connect speed, unless line 1 made this a local login.
static int door_speed(int line)
{
    if (!(ck_port == 0 && ck_aport[0] == '0'))
        drop_copy(ck_baud_rate, 5, line);
    return 0;
}

// Line 3: the data bits as a character code.
static int door_parity(int line)
{
    ck_parity = static_cast<int16_t>(static_cast<unsigned char>(drop_line(line)[0]));
    return 0;
}

// Line 10: the caller's name.
static int door_name(int line)
{
    drop_fullname(line);
    return 0;
}

// Line 11: where the caller is calling from.
static int door_city(int line)
{
    drop_copy(ck_user.city, 24, line);
    return 0;
}

// Line 12: home phone.
static int door_home_phone(int line)
{
    drop_copy(ck_user.home_phone, 13, line);
    return 0;
}

// Line 13: data phone.
static int door_data_phone(int line)
{
    drop_copy(ck_user.data_phone, 13, line);
    return 0;
}

// Line 14: the password, for the record and the user record.
static int door_password(int line)
{
    drop_password(line);
    return 0;
}

// Line 15: the security level as text and, low 8 bits, as a number.
static int door_security(int line)
{
    drop_security(line);
    return 0;
}

// Line 16: number of calls.
static int door_calls(int line)
{
    ck_user.calls = drop_number(5, line);
    return 0;
}

// Line 17: date of the last call.
static int door_last_date(int line)
{
    drop_date(ck_user.last_date, line);
    return 0;
}

// Line 19: minutes remaining, as text and as the number the clock counts down from.
static int door_minutes(int line)
{
    drop_minutes(line);
    return 0;
}

// Line 20: GR, NG or 7E. The second character's code decides; a line without one is plain
// text on a PC character set.
static int door_graphics(int line)
{
    const char *s = drop_line(line);
    if (s[0] == 0 || s[1] == 0) {
        ck_graphics = 0;
        ck_non_ibm = 0;
    } else {
        unsigned c = static_cast<unsigned char>(s[1]);
        ck_graphics = (c & 1) == 0 ? 1 : 0;
        ck_non_ibm = (c & 2) == 0 ? 1 : 0;
    }
    ansi_mode = static_cast<int16_t>(ansi_mode | ck_graphics);
    return 0;
}

// Line 21: page length.
static int door_page_length(int line)
{
    drop_page_length(line);
    return 0;
}

// Line 22: expert mode.
static int door_expert(int line)
{
    ck_expert = drop_flag(line);
    drop_copy(ck_user.expert, 1, line);
    return 0;
}

// Line 23: the conferences joined.
static int door_conferences(int line)
{
    return drop_conferences(line);
}

// Line 24: the conference the caller came from.
static int door_conf(int line)
{
    ck_current_conf = drop_number(3, line);
    ck_user.last_conf = static_cast<uint8_t>(ck_current_conf);
    return 0;
}

// Line 25: expiration date.
static int door_expire(int line)
{
    drop_date(ck_user.expire_date, line);
    return 0;
}

// Line 27: default protocol, one letter for the user record.
static int door_protocol(int line)
{
    drop_copy(ck_user.protocol, 1, line);
    drop_copy(ck_protocol, 15, line);
    return 0;
}

// Line 39: ANSI without graphics.
static int door_ansi_ng(int line)
{
    ck_ansi_ng = drop_flag(line);
    ansi_mode = static_cast<int16_t>(ansi_mode | ck_ansi_ng);
    return 0;
}

// Line 42: credit minutes, held at the ends of the range as the minutes left are.
static int door_credit(int line)
{
    ck_time_credit = text_to_int_sat(drop_line(line), 5);
    return 0;
}

// Line 45: time of the last call, for the record and the user record.
static int door_last_called(int line)
{
    drop_copy(ck_last_called, 5, line);
    bounded_copy(ck_user.last_time, sizeof ck_user.last_time, ck_last_called, 5);
    return 0;
}

// Line 50: the sysop's comment on the caller.
static int door_comment(int line)
{
    drop_copy(ck_user.comment, 30, line);
    return 0;
}

// The lines in file order. Lines 47 to 49 fill globals whose names say otherwise: the record
// has always been filled this way and door programs read them as such.
static const DoorField door_fields[] = {
    {1, DC_SPECIAL, 0, nullptr, nullptr, door_port},
    {2, DC_SPECIAL, 0, nullptr, nullptr, door_speed},
    {3, DC_SPECIAL, 0, nullptr, nullptr, door_parity},
    {4, DC_COPY, 3, ck_node, nullptr, nullptr},
    {5, DC_COPY, 5, ck_bps_open, nullptr, nullptr},
    {6, DC_FLAG, 0, nullptr, &ck_display, nullptr},
    {7, DC_FLAG, 0, nullptr, &ck_printer, nullptr},
    {8, DC_FLAG, 0, nullptr, &ck_pagebell, nullptr},
    {9, DC_FLAG, 0, nullptr, &ck_callalarm, nullptr},
    {10, DC_SPECIAL, 0, nullptr, nullptr, door_name},
    {11, DC_SPECIAL, 0, nullptr, nullptr, door_city},
    {12, DC_SPECIAL, 0, nullptr, nullptr, door_home_phone},
    {13, DC_SPECIAL, 0, nullptr, nullptr, door_data_phone},
    {14, DC_SPECIAL, 0, nullptr, nullptr, door_password},
    {15, DC_SPECIAL, 0, nullptr, nullptr, door_security},
    {16, DC_SPECIAL, 0, nullptr, nullptr, door_calls},
    {17, DC_SPECIAL, 0, nullptr, nullptr, door_last_date},
    {18, DC_COPY, 5, ck_sec_remaining, nullptr, nullptr},
    {19, DC_SPECIAL, 0, nullptr, nullptr, door_minutes},
    {20, DC_SPECIAL, 0, nullptr, nullptr, door_graphics},
    {21, DC_SPECIAL, 0, nullptr, nullptr, door_page_length},
    {22, DC_SPECIAL, 0, nullptr, nullptr, door_expert},
    {23, DC_SPECIAL, 0, nullptr, nullptr, door_conferences},
    {24, DC_SPECIAL, 0, nullptr, nullptr, door_conf},
    {25, DC_SPECIAL, 0, nullptr, nullptr, door_expire},
    {26, DC_NUMBER, 5, nullptr, &ck_user_record, nullptr},
    {27, DC_SPECIAL, 0, nullptr, nullptr, door_protocol},
    {28, DC_COPY, 5, ck_upload_total, nullptr, nullptr},
    {29, DC_COPY, 5, ck_dload_total, nullptr, nullptr},
    {30, DC_COPY, 5, ck_daily_bytes, nullptr, nullptr},
    {31, DC_NUMBER, 5, nullptr, &ck_dload_limit, nullptr},
    {32, DC_COPY, 8, ck_caller_bday, nullptr, nullptr},
    {33, DC_COPY, 81, ck_main_dir, nullptr, nullptr},
    {34, DC_COPY, 81, ck_gen_dir, nullptr, nullptr},
    {35, DC_COPY, 15, ck_sysop_name, nullptr, nullptr},
    {36, DC_COPY, 15, ck_sysop_alias, nullptr, nullptr},
    {37, DC_COPY, 5, ck_event_time, nullptr, nullptr},
    {38, DC_FLAG, 0, nullptr, &ck_error_connection, nullptr},
    {39, DC_SPECIAL, 0, nullptr, nullptr, door_ansi_ng},
    {40, DC_FLAG, 0, nullptr, &ck_record_lock, nullptr},
    {41, DC_COPY, 2, ck_default_color, nullptr, nullptr},
    {42, DC_SPECIAL, 0, nullptr, nullptr, door_credit},
    {43, DC_COPY, 8, ck_last_file_scan, nullptr, nullptr},
    {44, DC_COPY, 5, ck_time_logged, nullptr, nullptr},
    {45, DC_SPECIAL, 0, nullptr, nullptr, door_last_called},
    {46, DC_COPY, 5, ck_daily_files, nullptr, nullptr},
    {47, DC_COPY, 4, ck_max_files, nullptr, nullptr},
    {48, DC_COPY, 10, ck_download_Kbytes, nullptr, nullptr},
    {49, DC_COPY, 10, ck_upload_Kbytes, nullptr, nullptr},
    {50, DC_SPECIAL, 0, nullptr, nullptr, door_comment},
    {51, DC_COPY, 5, ck_total_doors, nullptr, nullptr},
    {52, DC_COPY, 5, ck_msgs_left, nullptr, nullptr},
};

// Takes the fields of DOOR.SYS from the cut file; the line count picks the form.
int read_doorsys()
{
    int last = 52;
    if (dropfile_lines == 31)
        last = 31;
    else if (dropfile_lines == 35)
        last = 35;

    for (const DoorField &f : door_fields) {
        if (f.line > last)
            break;
        switch (f.conv) {
        case DC_COPY:
            drop_copy(f.text, f.n, f.line);
            break;
        case DC_NUMBER:
            *f.num = drop_number(f.n, f.line);
            break;
        case DC_FLAG:
            *f.num = drop_flag(f.line);
            break;
        case DC_SPECIAL: {
            int rc = f.special(f.line);
            if (rc != 0)
                return rc;
            break;
        }
        }
    }
    ck_prev_used = 0;
    return 0;
}
