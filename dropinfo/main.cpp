// dropinfo FILE: shows a sysop what the door kit reads from a drop file, one name=value line
// per global of the caller record, without opening a port or drawing anything.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kit/host/host.h"
#include "platform/cli.h"
#include "platform/dosfs.h"

static const char kUsage[] =
    "usage: dropinfo FILE\n"
    "Shows what Halvoria reads from the drop file FILE (DOOR.SYS, DOOR32.SYS, DORINFOx.DEF,\n"
    "CALLINFO.BBS, PCBOARD.SYS, GENERIC.SYS), one name=value line per field; passwords show\n"
    "as <set> or <empty>.\n"
    "Exit status: 0 shown; 1 FILE cannot be opened (or usage); 2 it cannot be read or names\n"
    "no caller (the reason on standard error); 3 it is no known drop file.\n";

char progname[21] = "dropinfo";

constexpr int kPathLen = 1024; // longest drop-file path taken from the command line
constexpr int kSectimeLineLen = 24; // a line of SECTIME.TMP (its values are far shorter)

// How a row's value is shown.
enum InfoType : uint8_t {
    IT_TEXT,   // NUL-terminated text
    IT_I16,    // 16-bit signed
    IT_I32,    // 32-bit signed
    IT_U8,     // 8-bit unsigned
    IT_RAW6,   // 6 characters without a terminator
    IT_HEX4,   // 4 raw bytes in hexadecimal
    IT_SECRET, // text shown only as <set> or <empty>
    IT_CONF,   // the conference list pointer
};

// One global of the record.
struct InfoRow {
    const char *name;
    InfoType type;
    const void *value;
};

static const InfoRow info_rows[] = {
    {"ck_PCB", IT_I16, &ck_PCB},
    {"ck_PCB12", IT_I16, &ck_PCB12},
    {"ck_WILDCAT", IT_I16, &ck_WILDCAT},
    {"ck_GAP", IT_I16, &ck_GAP},
    {"ck_RBBS", IT_I16, &ck_RBBS},
    {"ck_GENERIC", IT_I16, &ck_GENERIC},
    {"ck_DOOR32", IT_I16, &ck_DOOR32},
    {"dropfile_lines", IT_I16, &dropfile_lines},
    {"ck_fullname", IT_TEXT, ck_fullname},
    {"ck_firstname", IT_TEXT, ck_firstname},
    {"ck_password", IT_SECRET, ck_password},
    {"ck_security_level", IT_TEXT, ck_security_level},
    {"ck_user_record", IT_I16, &ck_user_record},
    {"ck_caller_bday", IT_TEXT, ck_caller_bday},
    {"ck_sysop_alias", IT_TEXT, ck_sysop_alias},
    {"ck_expert", IT_I16, &ck_expert},
    {"ck_protocol", IT_TEXT, ck_protocol},
    {"ck_language", IT_TEXT, ck_language},
    {"ck_conferences", IT_CONF, &ck_conferences},
    {"ck_current_conf", IT_I16, &ck_current_conf},
    {"ck_name_in_use", IT_U8, &ck_name_in_use},
    {"ck_monitor_type", IT_TEXT, ck_monitor_type},
    {"ck_aport", IT_TEXT, ck_aport},
    {"ck_port", IT_I16, &ck_port},
    {"ck_baud_rate", IT_TEXT, ck_baud_rate},
    {"ck_bps_open", IT_TEXT, ck_bps_open},
    {"ck_parity", IT_I16, &ck_parity},
    {"ck_error_connection", IT_I16, &ck_error_connection},
    {"ck_local", IT_I16, &ck_local},
    {"ck_node", IT_TEXT, ck_node},
    {"ck_netchat", IT_TEXT, ck_netchat},
    {"ck_graphics", IT_I16, &ck_graphics},
    {"ck_non_ibm", IT_I16, &ck_non_ibm},
    {"ck_ansi_ng", IT_I16, &ck_ansi_ng},
    {"ck_record_lock", IT_I16, &ck_record_lock},
    {"ck_default_color", IT_TEXT, ck_default_color},
    {"ck_comm_type", IT_I16, &ck_comm_type},
    {"ck_comm_handle", IT_I32, &ck_comm_handle},
    {"ck_user.name", IT_TEXT, ck_user.name},
    {"ck_user.city", IT_TEXT, ck_user.city},
    {"ck_user.password", IT_SECRET, ck_user.password},
    {"ck_user.data_phone", IT_TEXT, ck_user.data_phone},
    {"ck_user.home_phone", IT_TEXT, ck_user.home_phone},
    {"ck_user.last_date", IT_RAW6, ck_user.last_date},
    {"ck_user.last_time", IT_TEXT, ck_user.last_time},
    {"ck_user.expert", IT_TEXT, ck_user.expert},
    {"ck_user.protocol", IT_TEXT, ck_user.protocol},
    {"ck_user.security", IT_U8, &ck_user.security},
    {"ck_user.calls", IT_I16, &ck_user.calls},
    {"ck_user.page_length", IT_U8, &ck_user.page_length},
    {"ck_user.comment", IT_TEXT, ck_user.comment},
    {"ck_user.expire_date", IT_RAW6, ck_user.expire_date},
    {"ck_user.last_conf", IT_U8, &ck_user.last_conf},
    {"ck_min_left", IT_I16, &ck_min_left},
    {"ck_time_credit", IT_I16, &ck_time_credit},
    {"ck_time_credit_old", IT_I16, &ck_time_credit_old},
    {"ck_time_limit", IT_I16, &ck_time_limit},
    {"ck_time_on", IT_I16, &ck_time_on},
    {"ck_prev_used", IT_I16, &ck_prev_used},
    {"ck_time_added", IT_I16, &ck_time_added},
    {"ck_time_logged", IT_TEXT, ck_time_logged},
    {"ck_last_called", IT_TEXT, ck_last_called},
    {"ck_event_time", IT_TEXT, ck_event_time},
    {"ck_event_active", IT_I16, &ck_event_active},
    {"ck_event_slide", IT_I16, &ck_event_slide},
    {"ck_min_remaining", IT_TEXT, ck_min_remaining},
    {"ck_sec_remaining", IT_TEXT, ck_sec_remaining},
    {"ck_max_sec", IT_TEXT, ck_max_sec},
    {"ck_system_time_HHMMSS", IT_TEXT, ck_system_time_HHMMSS},
    {"ck_todays_date_MMDDYY", IT_TEXT, ck_todays_date_MMDDYY},
    {"time_opened", IT_TEXT, time_opened},
    {"ck_BBSname", IT_TEXT, ck_BBSname},
    {"ck_sysop_name", IT_TEXT, ck_sysop_name},
    {"ck_main_dir", IT_TEXT, ck_main_dir},
    {"ck_gen_dir", IT_TEXT, ck_gen_dir},
    {"ck_upload_total", IT_TEXT, ck_upload_total},
    {"ck_dload_total", IT_TEXT, ck_dload_total},
    {"ck_daily_bytes", IT_TEXT, ck_daily_bytes},
    {"ck_daily_files", IT_TEXT, ck_daily_files},
    {"ck_total_doors", IT_TEXT, ck_total_doors},
    {"ck_msgs_left", IT_TEXT, ck_msgs_left},
    {"ck_door_opened", IT_TEXT, ck_door_opened},
    {"ck_max_files", IT_TEXT, ck_max_files},
    {"ck_download_Kbytes", IT_TEXT, ck_download_Kbytes},
    {"ck_upload_Kbytes", IT_TEXT, ck_upload_Kbytes},
    {"ck_high_msg", IT_TEXT, ck_high_msg},
    {"ck_last_file_scan", IT_TEXT, ck_last_file_scan},
    {"ck_dload_limit", IT_I16, &ck_dload_limit},
    {"ck_mem_msg", IT_HEX4, ck_mem_msg},
    {"ck_display", IT_I16, &ck_display},
    {"ck_printer", IT_I16, &ck_printer},
    {"ck_pagebell", IT_I16, &ck_pagebell},
    {"ck_callalarm", IT_I16, &ck_callalarm},
    {"ck_sysop_next", IT_TEXT, ck_sysop_next},
    {"ck_page_length", IT_U8, &ck_page_length},
};

// Writes n characters of s (stopping at a NUL), control characters as \xHH so that every
// value stays on its own line.
static void put_text(const char *s, size_t n)
{
    for (size_t i = 0; i < n && s[i] != 0; i++) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 32 || c == 127)
            printf("\\x%02X", c);
        else
            putchar(c);
    }
}

// Prints one row as name=value.
static void put_row(const InfoRow &r)
{
    printf("%s=", r.name);
    switch (r.type) {
    case IT_TEXT:
        put_text(static_cast<const char *>(r.value), static_cast<size_t>(-1));
        break;
    case IT_I16:
        printf("%d", *static_cast<const int16_t *>(r.value));
        break;
    case IT_I32:
        printf("%ld", static_cast<long>(*static_cast<const int32_t *>(r.value)));
        break;
    case IT_U8:
        printf("%u", *static_cast<const uint8_t *>(r.value));
        break;
    case IT_RAW6:
        put_text(static_cast<const char *>(r.value), 6);
        break;
    case IT_HEX4: {
        const uint8_t *b = static_cast<const uint8_t *>(r.value);
        printf("%02X%02X%02X%02X", b[0], b[1], b[2], b[3]);
        break;
    }
    case IT_SECRET:
        // A password is never shown, even to the sysop's own terminal.
        printf("%s", static_cast<const char *>(r.value)[0] != 0 ? "<set>" : "<empty>");
        break;
    case IT_CONF: {
        const char *conf = *static_cast<char *const *>(r.value);
        if (conf != nullptr)
            put_text(conf, static_cast<size_t>(-1));
        break;
    }
    }
    putchar('\n');
}

// The character set the caller's line has in this call, and what decided it: a local login is
// never translated, HALVORIA_CHARSET forces it, and otherwise it is found out at the opening
// screen and kept in line 2 of SECTIME.TMP in the current directory (the node's home), "3"
// for a terminal that takes UTF-8.
static void put_charset()
{
    const char *value = "auto", *by = "the opening screen";
    int mode = charset_mode_of(getenv("HALVORIA_CHARSET"));
    char pass[kSectimeLineLen] = "";
    DosFile *f = dos_exists("SECTIME.TMP") ? dos_open("SECTIME.TMP", DOS_READ, 1, DOS_DENY_NONE)
                                           : nullptr;
    if (f) {
        if (!dos_gets(pass, sizeof pass, f) || !dos_gets(pass, sizeof pass, f))
            pass[0] = 0;
        dos_close(f);
        pass[strcspn(pass, "\r\n")] = 0;
    }
    if (ck_local & 1) {
        value = "CP437", by = "local login";
    } else if (mode != CHARSET_AUTO) {
        value = mode == CHARSET_FORCE_UTF8 ? "UTF-8" : "CP437", by = "HALVORIA_CHARSET";
    } else if (f && strcmp(pass, "0") != 0) {
        value = strcmp(pass, "3") == 0 ? "UTF-8" : "CP437", by = "SECTIME.TMP";
    }
    printf("charset=%s\ncharset_by=%s\n", value, by);
}

// Reads the drop file as the door would, runs the time set-up, prints the record.
int main(int argc, char **argv)
{
    if (cli_help_or_version(argc, argv, "dropinfo", kUsage))
        return 0;
    if (argc != 2) {
        fputs(kUsage, stderr);
        return 1;
    }
    char path[kPathLen];
    if (strlen(argv[1]) >= sizeof path) {
        fprintf(stderr, "dropinfo: path too long\n");
        return 1;
    }
    snprintf(path, sizeof path, "%s", argv[1]);

    int rc = door_read_dropfile(path);
    if (rc != 0) {
        fprintf(stderr, "dropinfo: %s %s\n", argv[1], door_read_why(rc));
        return rc;
    }
    clock_texts_open();
    event_setup();
    if (ck_PCB12)
        pcb12_minutes_left();

    for (const InfoRow &r : info_rows)
        put_row(r);
    printf("minutes_left_now=%d\n", ck_mins_left_system() + ck_time_credit);
    put_charset();

    // Nothing was changed: PCBOARD.SYS is let go as it was found.
    pcboard_release();
    return 0;
}
