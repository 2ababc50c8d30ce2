// The caller record: every ck_ global the drop-file readers fill and door programs read.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kit/kit.h"

// Drop-file kind.
int16_t ck_PCB, ck_PCB12, ck_WILDCAT, ck_GAP, ck_RBBS, ck_GENERIC;
int16_t ck_DOOR32;

// The caller's user record (the variable of the same name hides the tag, so say "struct").
struct ck_user_record ck_user;

// Caller and connection.
char ck_fullname[26];
char ck_firstname[16];
char ck_password[13];
char ck_security_level[6];
int16_t ck_user_record;
char ck_caller_bday[9];
char ck_sysop_alias[16];
int16_t ck_expert;
char ck_protocol[16];
char ck_language[5];
char *ck_conferences;
int16_t ck_current_conf;
uint8_t ck_name_in_use;
char ck_monitor_type[6];
char ck_aport[2];
int16_t ck_port;
char ck_baud_rate[6];
char ck_bps_open[6];
int16_t ck_parity;
int16_t ck_error_connection;
int16_t ck_local;
char ck_node[4] = "   ";
char ck_netchat[2];
int16_t ck_graphics;
int16_t ck_non_ibm;
int16_t ck_ansi_ng;
int16_t ck_record_lock;
char ck_default_color[3];
int16_t ck_comm_type;
int32_t ck_comm_handle = -1;

// Set by the door program around the prompt it reads.
void (*ck_after_sysop)();

// Time.
int16_t ck_min_left;
int16_t ck_time_credit;
int16_t ck_time_credit_old;
int16_t ck_time_limit;
int16_t ck_time_on;
int16_t ck_prev_used;
int16_t ck_time_added;
char ck_time_logged[6];
char ck_last_called[6];
char ck_event_time[6];
int16_t ck_event_active, ck_event_slide;
char ck_min_remaining[6] = "12345";
char ck_sec_remaining[6] = "12345";
char ck_max_sec[6];
char ck_system_time_HHMMSS[9];
char ck_todays_date_MMDDYY[9];

// BBS information.
char ck_BBSname[64];
char ck_sysop_name[26];
char ck_main_dir[82];
char ck_gen_dir[82];

// Statistics and limits.
char ck_upload_total[6], ck_dload_total[6], ck_daily_bytes[6], ck_daily_files[6];
char ck_total_doors[6], ck_msgs_left[6], ck_door_opened[6];
char ck_max_files[5];
char ck_download_Kbytes[11], ck_upload_Kbytes[11], ck_high_msg[11];
char ck_last_file_scan[9];
int16_t ck_dload_limit;
uint8_t ck_mem_msg[4];

// Sysop switches.
int16_t ck_display;
int16_t ck_printer, ck_pagebell, ck_callalarm;
char ck_sysop_next[2];

// Call control.
int16_t ck_DUMP_USER;
uint8_t ck_option;
int16_t ck_FORCEOFFHOOK;
int16_t ck_logoff_color = 13;
int16_t ck_silent;
int16_t ck_NO_FKEYS;
int16_t ck_NO_STATUS;
uint8_t ck_page_length = 23;
int16_t ck_USERSFILE;

// Kit-internal drop-file state.
uint8_t dropfile_is_text;
int16_t dropfile_lines;
char time_opened[9];

// Clears a text field to the empty string.
static void clear_text(char *s, size_t n)
{
    memset(s, 0, n);
}

// Puts every global of the record back to its initial value.
void caller_reset()
{
    ck_PCB = ck_PCB12 = ck_WILDCAT = ck_GAP = ck_RBBS = ck_GENERIC = 0;
    ck_DOOR32 = 0;
    ck_comm_type = 0;
    ck_comm_handle = -1;
    memset(&ck_user, 0, sizeof ck_user);

    clear_text(ck_fullname, sizeof ck_fullname);
    clear_text(ck_firstname, sizeof ck_firstname);
    clear_text(ck_password, sizeof ck_password);
    clear_text(ck_security_level, sizeof ck_security_level);
    ck_user_record = 0;
    clear_text(ck_caller_bday, sizeof ck_caller_bday);
    clear_text(ck_sysop_alias, sizeof ck_sysop_alias);
    ck_expert = 0;
    clear_text(ck_protocol, sizeof ck_protocol);
    clear_text(ck_language, sizeof ck_language);
    free(ck_conferences);
    ck_conferences = nullptr;
    ck_current_conf = 0;
    ck_name_in_use = 0;
    clear_text(ck_monitor_type, sizeof ck_monitor_type);
    clear_text(ck_aport, sizeof ck_aport);
    ck_port = 0;
    clear_text(ck_baud_rate, sizeof ck_baud_rate);
    clear_text(ck_bps_open, sizeof ck_bps_open);
    ck_parity = 0;
    ck_error_connection = 0;
    ck_local = 0;
    snprintf(ck_node, sizeof ck_node, "%s", "   ");
    clear_text(ck_netchat, sizeof ck_netchat);
    ck_graphics = ck_non_ibm = ck_ansi_ng = ck_record_lock = 0;
    clear_text(ck_default_color, sizeof ck_default_color);

    ck_min_left = ck_time_credit = ck_time_credit_old = 0;
    ck_time_limit = ck_time_on = ck_prev_used = ck_time_added = 0;
    clear_text(ck_time_logged, sizeof ck_time_logged);
    clear_text(ck_last_called, sizeof ck_last_called);
    clear_text(ck_event_time, sizeof ck_event_time);
    ck_event_active = ck_event_slide = 0;
    snprintf(ck_min_remaining, sizeof ck_min_remaining, "%s", "12345");
    snprintf(ck_sec_remaining, sizeof ck_sec_remaining, "%s", "12345");
    clear_text(ck_max_sec, sizeof ck_max_sec);
    clear_text(ck_system_time_HHMMSS, sizeof ck_system_time_HHMMSS);
    clear_text(ck_todays_date_MMDDYY, sizeof ck_todays_date_MMDDYY);

    clear_text(ck_BBSname, sizeof ck_BBSname);
    clear_text(ck_sysop_name, sizeof ck_sysop_name);
    clear_text(ck_main_dir, sizeof ck_main_dir);
    clear_text(ck_gen_dir, sizeof ck_gen_dir);

    clear_text(ck_upload_total, sizeof ck_upload_total);
    clear_text(ck_dload_total, sizeof ck_dload_total);
    clear_text(ck_daily_bytes, sizeof ck_daily_bytes);
    clear_text(ck_daily_files, sizeof ck_daily_files);
    clear_text(ck_total_doors, sizeof ck_total_doors);
    clear_text(ck_msgs_left, sizeof ck_msgs_left);
    clear_text(ck_door_opened, sizeof ck_door_opened);
    clear_text(ck_max_files, sizeof ck_max_files);
    clear_text(ck_download_Kbytes, sizeof ck_download_Kbytes);
    clear_text(ck_upload_Kbytes, sizeof ck_upload_Kbytes);
    clear_text(ck_high_msg, sizeof ck_high_msg);
    clear_text(ck_last_file_scan, sizeof ck_last_file_scan);
    ck_dload_limit = 0;
    memset(ck_mem_msg, 0, sizeof ck_mem_msg);

    ck_display = ck_printer = ck_pagebell = ck_callalarm = 0;
    clear_text(ck_sysop_next, sizeof ck_sysop_next);

    ck_DUMP_USER = 0;
    ck_option = 0;
    ck_FORCEOFFHOOK = 0;
    ck_logoff_color = 13;
    ck_silent = 0;
    ck_NO_FKEYS = 0;
    ck_NO_STATUS = 0;
    ck_page_length = 23;
    ck_USERSFILE = 0;

    dropfile_is_text = 0;
    dropfile_lines = 0;
    clear_text(time_opened, sizeof time_opened);
}
