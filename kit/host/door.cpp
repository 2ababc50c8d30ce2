// Opening and closing the door: the message tables, ck_open_door, ck_close_door and taking the
// modem off hook.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kit/host/host.h"
#include "kit/host/status.h"
#include "kit/terminal/line.h"
#include "platform/dosfs.h"
#include "platform/sysoplog.h"

// The texts as the kit starts with them. The tables are writable copies, filled before main
// runs, so a door program may overwrite a text or point an entry at its own.
#define LOGOFF_TEXTS                                                                           \
    "Returning to system, Please wait...      \r\n", "\r\n\aCARRIER LOST!!",                   \
        "\r\n\aAutomatic disconnect, Keyboard Timeout!",                                      \
        "\r\n\aSysop has requested your return to the board...",                              \
        "\r\n\a Returning to system, time Expired!",                                          \
        "Thanks for calling ...                   \r\n"
#define GEN_TEXTS                                                                              \
    "<Screen Display On>", "Warning, Time adjusted due to upcoming event!",                    \
        " Press (Enter) to continue: ", "Press (ESC) to end chat mode. Sysop chat active. ",   \
        "\r\nSysop chat ended. ", "Sysop has exited to DOS, please standby ...",               \
        "Sysop has returned. Thanks for waiting. ", "(Enter=none)? ", "(Enter=yes) ",          \
        "(Enter=no) ", " (Enter) or (Y)es, (N)o, (NS)nonstop? ", "More: "

static const char logoff_initial[kLogoffMsgs][kMsgLen] = {LOGOFF_TEXTS};
static const char gen_initial[kGenMsgs][kMsgLen] = {GEN_TEXTS};
static char logoff_text[kLogoffMsgs][kMsgLen] = {LOGOFF_TEXTS};
static char gen_text[kGenMsgs][kMsgLen] = {GEN_TEXTS};
static char *logoff_ptrs[kLogoffMsgs] = {logoff_text[0], logoff_text[1], logoff_text[2],
                                         logoff_text[3], logoff_text[4], logoff_text[5]};
static char *gen_ptrs[kGenMsgs] = {gen_text[0], gen_text[1], gen_text[2],  gen_text[3],
                                   gen_text[4], gen_text[5], gen_text[6],  gen_text[7],
                                   gen_text[8], gen_text[9], gen_text[10], gen_text[11]};

char **ck_logoff_msgs = logoff_ptrs;
char **ck_gen_msgs = gen_ptrs;

// Puts the initial texts back and points the public pointers at the kit's own tables.
static void messages_init()
{
    memcpy(logoff_text, logoff_initial, sizeof logoff_text);
    memcpy(gen_text, gen_initial, sizeof gen_text);
    for (int i = 0; i < kLogoffMsgs; i++)
        logoff_ptrs[i] = logoff_text[i];
    for (int i = 0; i < kGenMsgs; i++)
        gen_ptrs[i] = gen_text[i];
    ck_logoff_msgs = logoff_ptrs;
    ck_gen_msgs = gen_ptrs;
}

char *work_buffer;
int16_t door_is_open;

// The drop-file kinds, tried in this order against the file's own name, upper-cased.
enum DropKind {
    KIND_PCBOARD,
    KIND_CALLINFO,
    KIND_DORINFO,
    KIND_DOORSYS,
    KIND_DOOR32,
    KIND_GENERIC
};
// A text drop file that names no caller, or a COM port that is no port, is no call: a door
// opened on it would wait on a port nobody is on. name_line and port_line are the lines that
// hold each (0: the kind has none).
struct KindRow {
    const char *marker;
    DropKind kind;
    int name_line, port_line;
};
static const KindRow drop_kinds[] = {
    {"PCBOARD", KIND_PCBOARD, 0, 0},      {"CALLINFO.BBS", KIND_CALLINFO, 1, 31},
    {"DORINFO", KIND_DORINFO, 7, 4},      {"DOOR.SYS", KIND_DOORSYS, 10, 1},
    {"DOOR32.SYS", KIND_DOOR32, 6, 0},    {"GENERIC.SYS", KIND_GENERIC, 0, 2},
};

// Why the last file door_read_dropfile read cannot be a caller ("" when it can).
static char no_caller_why[120];

// 1 when s holds nothing but blanks.
static int blank(const char *s)
{
    while (*s == ' ' || *s == '\t')
        s++;
    return *s == 0;
}

// 1 when the file just read names no caller or no caller's line (see KindRow).
static int caller_missing(const KindRow &l)
{
    if (l.name_line && blank(ck_fullname)) {
        snprintf(no_caller_why, sizeof no_caller_why,
                 "names no caller (line %d, the caller's name, is empty)", l.name_line);
        return 1;
    }
    if (l.port_line && ck_aport[0] && (ck_aport[0] < '0' || ck_aport[0] > '9')) {
        snprintf(no_caller_why, sizeof no_caller_why,
                 "names no caller's line (line %d is no COM port such as COM1:)", l.port_line);
        return 1;
    }
    return 0;
}

// Upper-cases path in place, picks the kind from the file's name, reads the file and tells a
// local login by its speed text. Returns 0 or the open result code.
int door_read_dropfile(char *path)
{
    no_caller_why[0] = 0;
    for (char *p = path; *p != 0; p++)
        *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));

    // Only the name counts: a DOOR.SYS kept under .../PCBOARD/ or .../DORINFO/ is a DOOR.SYS.
    const char *name = dos_name_part(path);
    const KindRow *row = nullptr;
    const char *found = nullptr;
    for (const KindRow &k : drop_kinds) {
        found = strstr(name, k.marker);
        if (found != nullptr) {
            row = &k;
            break;
        }
    }
    if (row == nullptr)
        return CK_OPEN_UNKNOWN;

    int rc;
    switch (row->kind) {
    case KIND_PCBOARD:
        rc = read_pcboard_sys(path);
        break;
    case KIND_CALLINFO:
        ck_WILDCAT = 1;
        rc = read_text_dropfile(path);
        break;
    case KIND_DORINFO:
        ck_RBBS = 1;
        // The node is the character after "DORINFO": DORINFO1.DEF is node 1.
        ck_node[0] = found[7];
        ck_node[1] = 0;
        rc = read_text_dropfile(path);
        break;
    case KIND_DOORSYS:
        ck_GAP = 1;
        rc = read_text_dropfile(path);
        break;
    case KIND_DOOR32:
        ck_DOOR32 = 1;
        rc = read_text_dropfile(path);
        break;
    default:
        ck_GENERIC = 1;
        rc = read_text_dropfile(path);
        break;
    }
    if (rc != 0)
        return rc;
    if (caller_missing(*row))
        return CK_OPEN_NOREAD;

    // "Local" is the only speed text that means a local login. Hosts on Linux write words such
    // as TELNET or RLOGIN where the speed goes; their capital L must not make a remote caller
    // local, so the letter counts only where "Local" has it.
    ck_local = ck_baud_rate[0] == 'L' ? 1 : 0;
    return CK_OPEN_OK;
}

// Why door_read_dropfile refused a file, for a message on standard error after its name.
const char *door_read_why(int rc)
{
    switch (rc) {
    case CK_OPEN_NOFILE:
        return "cannot be opened";
    case CK_OPEN_NOREAD:
        return no_caller_why[0] ? no_caller_why : "cannot be read or holds no caller";
    case CK_OPEN_UNKNOWN:
        return "is no known drop file (PCBOARD.SYS, CALLINFO.BBS, DORINFOx.DEF, DOOR.SYS, "
               "DOOR32.SYS, GENERIC.SYS)";
    case CK_OPEN_NOMEM:
        return "does not fit in memory";
    default:
        return "cannot be used";
    }
}

const char *ck_open_door_why(int rc)
{
    switch (rc) {
    case CK_OPEN_BADPORT:
        return "cannot be opened: the port specification is malformed";
    case CK_OPEN_NODRIVER:
        return "cannot be opened: the port specification's driver is not there";
    default:
        return door_read_why(rc);
    }
}

// The drop file's kind as the sysop knows it.
static const char *kind_name()
{
    return ck_GAP ? "DOOR.SYS" : ck_DOOR32 ? "DOOR32.SYS" : ck_RBBS ? "DORINFOx.DEF"
         : ck_WILDCAT ? "CALLINFO.BBS" : ck_GENERIC ? "GENERIC.SYS" : "PCBOARD.SYS";
}

// Opens the door for the caller: drop file, port, clocks, status line. See ck.h for codes.
int ck_open_door(char *path, const char *option_a, const char *option_b)
{
    set_local_attr(7);
    int rc = door_read_dropfile(path);
    if (rc != 0)
        return rc;
    // From here every line of the log names the caller.
    sysoplog_set_caller(ck_fullname);
    char node[sizeof ck_node];
    snprintf(node, sizeof node, "%s", ck_node + strspn(ck_node, " "));
    node[strcspn(node, " ")] = 0;
    sysoplog_set_node(node);
    snprintf(dropfile_path, kDosPathMax, "%s", path);

    if (!ck_local) {
        int error_code = 0;
        if (parse_port_spec(option_b != nullptr ? option_b : "",
                            option_a != nullptr ? option_a : "", &error_code) != 0) {
            // The door does not open: let PCBOARD.SYS go untouched now rather than at exit.
            pcboard_release();
            return error_code;
        }
    }

    free(work_buffer);
    work_buffer = static_cast<char *>(malloc(kWorkBufLen));
    if (work_buffer == nullptr) {
        pcboard_release();
        return CK_OPEN_NOMEM;
    }

    clock_texts_open();
    serial_open(ck_port);
    if (ck_line_notice)
        sysoplog(kLogNotice,
                 "call starts: drop file %s (%s), %d minutes left; the caller's line: %s", path,
                 kind_name(), ck_min_left, line_chosen);

    clear_status();
    ck_cmdline[0] = 0;
    status_drawing = 0;
    refresh_status();

    event_setup();
    ck_newline();
    if (ck_PCB12)
        pcb12_minutes_left();
    door_is_open = 1;
    return CK_OPEN_OK;
}

// Closes the door: PCBOARD.SYS written back, the goodbye for the reason set, the port given
// back. A second call does nothing.
void ck_close_door()
{
    if (!door_is_open)
        return;
    door_is_open = 0;

    if (!(dropfile_is_text & 1))
        pcboard_write_back();

    // A held transmitter would keep the goodbye (and the close) waiting on queued bytes, and
    // a Ctrl-S pause left standing would keep the goodbye itself from being sent.
    if (tx_held) {
        ck_flush_TQUEUE();
        xoff_paused = 0;
    }

    int to_caller = carrier_lost != 1;
    if (to_caller) {
        ck_newline();
        if (ck_graphics != 0)
            ck_color(ck_logoff_color);
    } else if (tx_held != 1) {
        ck_option = 1;
        ck_display = 1;
        if (ck_FORCEOFFHOOK == 1)
            ck_force_offhook();
    }

    if (ck_option < kLogoffMsgs && ck_logoff_msgs != nullptr &&
        ck_logoff_msgs[ck_option] != nullptr) {
        if (to_caller)
            ck_s_putstd(ck_logoff_msgs[ck_option]);
        else
            local_puts_dos(ck_logoff_msgs[ck_option]);
    }

    // serial_close lets the output drain unless the call is being dropped.
    int16_t dump = ck_DUMP_USER;
    if (!digi_mode)
        ck_DUMP_USER = 0;
    serial_close();
    ck_DUMP_USER = dump;

    free(work_buffer);
    work_buffer = nullptr;
}

// Takes the modem off hook so that it answers the next call busy.
void ck_force_offhook()
{
    if (!(port_active & 1))
        return;
    ck_lower_dtr();
    ck_wait(2);
    ck_raise_dtr();
    ck_wait(1);
    ck_transmit_modem("ATH1\r");
}

// Back to the initial state: message texts, work buffer, open flag.
void door_reset()
{
    messages_init();
    free(work_buffer);
    work_buffer = nullptr;
    door_is_open = 0;
}

// Every module's reset, for in-process tests.
void kit_reset_all()
{
    output_reset();
    input_reset();
    local_reset();
    timer_reset();
    serial_reset();
    port_reset();
    charset_reset();
    caller_reset();
    dropfile_reset();
    timekeep_reset();
    status_reset();
    door_reset();
}
