// CALLINFO.BBS: the long drop file of one value per line with its speed as a code digit.
#include <cstring>

#include "kit/host/host.h"

// The speed texts of the code digit on line 2.
static const char *const callinfo_speeds[] = {"2400", "300", "1200", "9600", "19200", "Local"};
constexpr int kCallinfoSpeeds = 6;

// Line 2: the speed code; 5 is a local login, an unknown code leaves the speed alone.
static void callinfo_speed(int line)
{
    const char *s = drop_line(line);
    int code = s[0] - '0';
    if (code < 0 || code >= kCallinfoSpeeds)
        return;
    bounded_copy(ck_baud_rate, sizeof ck_baud_rate, callinfo_speeds[code], 5);
    if (code == 5) {
        ck_local = 1;
        ck_port = 0;
    }
}

// Line 6: COLOR or MONO; the first letter's distance from M tells them apart.
static void callinfo_monitor(int line)
{
    const char *s = drop_line(line);
    unsigned diff = (static_cast<unsigned char>(s[0]) - static_cast<unsigned>('M')) & 0xFFu;
    ck_graphics = static_cast<int16_t>((diff >> 1) & 1);
    ansi_mode = static_cast<int16_t>(ansi_mode | ck_graphics);
    drop_copy(ck_monitor_type, 5, line);
}

// Takes the fields of CALLINFO.BBS.
int read_callinfo()
{
    drop_fullname(1);
    callinfo_speed(2);
    drop_copy(ck_user.city, 24, 3);
    drop_security(4);
    drop_minutes(5);
    callinfo_monitor(6);
    drop_password(7);
    ck_user_record = drop_number(5, 8);
    ck_user.calls = drop_number(5, 9);
    drop_copy(ck_time_logged, 5, 10);
    int rc = drop_conferences(12);
    if (rc != 0)
        return rc;
    drop_copy(ck_daily_files, 5, 13);
    drop_copy(ck_max_sec, 5, 14);
    drop_copy(ck_daily_bytes, 5, 15);
    ck_dload_limit = drop_number(5, 16);
    drop_copy(ck_user.home_phone, 13, 17);
    ck_expert = drop_flag(19);
    drop_copy(ck_protocol, 15, 20);
    drop_copy(ck_last_file_scan, 8, 21);
    ck_user.calls = drop_number(5, 22);
    drop_page_length(23);
    drop_copy(ck_high_msg, 10, 24);
    drop_copy(ck_upload_total, 5, 25);
    drop_copy(ck_dload_total, 5, 26);
    ck_parity = static_cast<int16_t>(static_cast<unsigned char>(drop_line(27)[0]));
    if (drop_line(29)[0] == 'L') {
        ck_local = 1;
        bounded_copy(ck_baud_rate, sizeof ck_baud_rate, "Local", 5);
    } else {
        ck_local = 0;
    }
    drop_port(31);
    drop_copy(ck_caller_bday, 8, 32);
    drop_copy(ck_bps_open, 5, 33);
    ck_name_in_use = drop_line(34)[0] == 'F' ? 0 : 1;
    ck_error_connection = drop_flag(35);
    drop_copy(ck_node, 3, 38);
    drop_copy(ck_door_opened, 5, 39);
    return 0;
}
