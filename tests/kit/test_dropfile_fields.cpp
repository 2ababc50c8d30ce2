// Test helpers: the caller-record globals looked up by name, fixture reading.
#include "test_dropfile_fields.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "kit/host/host.h"

namespace {
enum FieldType { F_TEXT, F_I16, F_I32, F_U8, F_RAW6 };
struct FieldRow {
    const char *name;
    FieldType type;
    const void *p;
};
const FieldRow field_rows[] = {
    {"ck_PCB", F_I16, &ck_PCB},
    {"ck_PCB12", F_I16, &ck_PCB12},
    {"ck_WILDCAT", F_I16, &ck_WILDCAT},
    {"ck_GAP", F_I16, &ck_GAP},
    {"ck_RBBS", F_I16, &ck_RBBS},
    {"ck_GENERIC", F_I16, &ck_GENERIC},
    {"ck_DOOR32", F_I16, &ck_DOOR32},
    {"ck_comm_type", F_I16, &ck_comm_type},
    {"ck_comm_handle", F_I32, &ck_comm_handle},
    {"dropfile_lines", F_I16, &dropfile_lines},
    {"ck_fullname", F_TEXT, ck_fullname},
    {"ck_firstname", F_TEXT, ck_firstname},
    {"ck_password", F_TEXT, ck_password},
    {"ck_security_level", F_TEXT, ck_security_level},
    {"ck_user_record", F_I16, &ck_user_record},
    {"ck_caller_bday", F_TEXT, ck_caller_bday},
    {"ck_sysop_alias", F_TEXT, ck_sysop_alias},
    {"ck_expert", F_I16, &ck_expert},
    {"ck_protocol", F_TEXT, ck_protocol},
    {"ck_language", F_TEXT, ck_language},
    {"ck_current_conf", F_I16, &ck_current_conf},
    {"ck_name_in_use", F_U8, &ck_name_in_use},
    {"ck_monitor_type", F_TEXT, ck_monitor_type},
    {"ck_aport", F_TEXT, ck_aport},
    {"ck_port", F_I16, &ck_port},
    {"ck_baud_rate", F_TEXT, ck_baud_rate},
    {"ck_bps_open", F_TEXT, ck_bps_open},
    {"ck_parity", F_I16, &ck_parity},
    {"ck_error_connection", F_I16, &ck_error_connection},
    {"ck_local", F_I16, &ck_local},
    {"ck_node", F_TEXT, ck_node},
    {"ck_netchat", F_TEXT, ck_netchat},
    {"ck_graphics", F_I16, &ck_graphics},
    {"ck_non_ibm", F_I16, &ck_non_ibm},
    {"ck_ansi_ng", F_I16, &ck_ansi_ng},
    {"ansi_mode", F_I16, &ansi_mode},
    {"ck_record_lock", F_I16, &ck_record_lock},
    {"ck_default_color", F_TEXT, ck_default_color},
    {"ck_user.name", F_TEXT, ck_user.name},
    {"ck_user.city", F_TEXT, ck_user.city},
    {"ck_user.password", F_TEXT, ck_user.password},
    {"ck_user.data_phone", F_TEXT, ck_user.data_phone},
    {"ck_user.home_phone", F_TEXT, ck_user.home_phone},
    {"ck_user.last_date", F_RAW6, ck_user.last_date},
    {"ck_user.last_time", F_TEXT, ck_user.last_time},
    {"ck_user.expert", F_TEXT, ck_user.expert},
    {"ck_user.protocol", F_TEXT, ck_user.protocol},
    {"ck_user.security", F_U8, &ck_user.security},
    {"ck_user.calls", F_I16, &ck_user.calls},
    {"ck_user.page_length", F_U8, &ck_user.page_length},
    {"ck_user.comment", F_TEXT, ck_user.comment},
    {"ck_user.expire_date", F_RAW6, ck_user.expire_date},
    {"ck_user.last_conf", F_U8, &ck_user.last_conf},
    {"ck_min_left", F_I16, &ck_min_left},
    {"ck_time_credit", F_I16, &ck_time_credit},
    {"ck_time_limit", F_I16, &ck_time_limit},
    {"ck_time_on", F_I16, &ck_time_on},
    {"ck_prev_used", F_I16, &ck_prev_used},
    {"ck_time_added", F_I16, &ck_time_added},
    {"ck_time_logged", F_TEXT, ck_time_logged},
    {"ck_last_called", F_TEXT, ck_last_called},
    {"ck_event_time", F_TEXT, ck_event_time},
    {"ck_event_active", F_I16, &ck_event_active},
    {"ck_event_slide", F_I16, &ck_event_slide},
    {"ck_min_remaining", F_TEXT, ck_min_remaining},
    {"ck_sec_remaining", F_TEXT, ck_sec_remaining},
    {"ck_max_sec", F_TEXT, ck_max_sec},
    {"ck_BBSname", F_TEXT, ck_BBSname},
    {"ck_sysop_name", F_TEXT, ck_sysop_name},
    {"ck_main_dir", F_TEXT, ck_main_dir},
    {"ck_gen_dir", F_TEXT, ck_gen_dir},
    {"ck_upload_total", F_TEXT, ck_upload_total},
    {"ck_dload_total", F_TEXT, ck_dload_total},
    {"ck_daily_bytes", F_TEXT, ck_daily_bytes},
    {"ck_daily_files", F_TEXT, ck_daily_files},
    {"ck_total_doors", F_TEXT, ck_total_doors},
    {"ck_msgs_left", F_TEXT, ck_msgs_left},
    {"ck_door_opened", F_TEXT, ck_door_opened},
    {"ck_max_files", F_TEXT, ck_max_files},
    {"ck_download_Kbytes", F_TEXT, ck_download_Kbytes},
    {"ck_upload_Kbytes", F_TEXT, ck_upload_Kbytes},
    {"ck_high_msg", F_TEXT, ck_high_msg},
    {"ck_last_file_scan", F_TEXT, ck_last_file_scan},
    {"ck_dload_limit", F_I16, &ck_dload_limit},
    {"ck_display", F_I16, &ck_display},
    {"ck_printer", F_I16, &ck_printer},
    {"ck_pagebell", F_I16, &ck_pagebell},
    {"ck_callalarm", F_I16, &ck_callalarm},
    {"ck_sysop_next", F_TEXT, ck_sysop_next},
    {"ck_page_length", F_U8, &ck_page_length},
};
} // namespace

std::string record_field(const std::string &name)
{
    if (name == "ck_conferences")
        return ck_conferences != nullptr ? ck_conferences : "(null)";
    for (const FieldRow &r : field_rows) {
        if (name != r.name)
            continue;
        switch (r.type) {
        case F_TEXT:
            return static_cast<const char *>(r.p);
        case F_I16:
            return std::to_string(*static_cast<const int16_t *>(r.p));
        case F_I32:
            return std::to_string(*static_cast<const int32_t *>(r.p));
        case F_U8:
            return std::to_string(*static_cast<const uint8_t *>(r.p));
        case F_RAW6:
            return std::string(static_cast<const char *>(r.p), 6).c_str();
        }
    }
    return "?";
}

void pin_clock(int hour, int minute, int second)
{
    struct tm t;
    memset(&t, 0, sizeof t);
    t.tm_year = 124;
    t.tm_mon = 0;
    t.tm_mday = 15;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    timekeep_set_test_clock(&t);
}

int read_drop(const std::string &path)
{
    kit_reset_all();
    pin_clock(13, 45, 7);
    char buf[1024];
    snprintf(buf, sizeof buf, "%s", path.c_str());
    return door_read_dropfile(buf);
}
