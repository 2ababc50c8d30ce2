// The door kit's public header: every ck_ global and function a door program may use, listed
// under the file that owns it. Widths are those of the caller record: "text n" is char[n + 1].
// "int" in the record is 16 bits (int16_t); functions return plain int.
#pragma once
#include <cstdint>

// ---- kit/host/caller.cpp: the caller record -----------------------------------------------

// Drop-file kind: after a successful open one of them is 1 (the older PCBOARD.SYS layout sets
// both ck_PCB and ck_PCB12).
extern int16_t ck_PCB, ck_PCB12, ck_WILDCAT, ck_GAP, ck_RBBS, ck_GENERIC;
extern int16_t ck_DOOR32;          // DOOR32.SYS

// The caller's user record, fields in this order.
struct ck_user_record {
    char name[26];       // text 25
    char city[25];       // text 24; shown on the status line
    char password[13];   // text 12
    char data_phone[14]; // text 13
    char home_phone[14]; // text 13
    char last_date[6];   // YYMMDD, no terminator
    char last_time[6];   // text 5, HH:MM
    char expert[2];      // text 1
    char protocol[2];    // text 1
    uint8_t security;    // security level, low 8 bits
    int16_t calls;       // number of calls
    uint8_t page_length; // lines per page
    char comment[31];    // text 30
    char expire_date[6]; // YYMMDD, no terminator
    uint8_t last_conf;   // last conference
};
extern ck_user_record ck_user;

// Caller and connection.
extern char ck_fullname[26];       // caller's full name
extern char ck_firstname[16];      // first word of the name
extern char ck_password[13];       // caller's password
extern char ck_security_level[6];  // level as the drop file wrote it
extern int16_t ck_user_record;     // record number in the BBS user file; 1 shows as SYSOP
extern char ck_caller_bday[9];     // birth date
extern char ck_sysop_alias[16];    // alias line of DOOR.SYS
extern int16_t ck_expert;          // expert mode flag
extern char ck_protocol[16];       // default transfer protocol
extern char ck_language[5];        // language extension
extern char *ck_conferences;       // conference list, in an allocated block (or nullptr)
extern int16_t ck_current_conf;    // conference the caller came from
extern uint8_t ck_name_in_use;     // 0 or 1, CALLINFO.BBS
extern char ck_monitor_type[6];    // colour/monochrome word of CALLINFO.BBS
extern char ck_aport[2];           // port digit as written in the drop file
extern int16_t ck_port;            // COM number (0 none); FOSSIL/Digiboard port numbers replace it
extern char ck_baud_rate[6];       // connect speed text, or "Local"
extern char ck_bps_open[6];        // DTE speed text
extern int16_t ck_parity;          // code of the data-bits character ('7' or '8')
extern int16_t ck_error_connection;// error-correcting connection flag
extern int16_t ck_local;           // 1: local login, no port (tested by bit 0)
extern char ck_node[4];            // node number text; starts as three blanks
extern char ck_netchat[2];         // node-chat status character
extern int16_t ck_graphics;        // colour/graphics (bit 0: colours honoured; nonzero: sent)
extern int16_t ck_non_ibm;         // terminal lacks the PC character set
extern int16_t ck_ansi_ng;         // ANSI allowed without graphics
extern int16_t ck_record_lock;     // BBS uses record locking
extern char ck_default_color[3];   // BBS default colour number
extern int16_t ck_comm_type;       // DOOR32.SYS line 1: 0 local, 1 serial, 2 telnet
constexpr int16_t ck_COMM_NOT_A_NUMBER = INT16_MIN; // line 1 holds no number (e.g. "telnet")
extern int32_t ck_comm_handle;     // DOOR32.SYS line 2: the descriptor or port number (-1 none)

// Time (kit/host/timekeep.cpp uses them).
extern int16_t ck_min_left;        // minutes left at opening, less the event adjustment
extern int16_t ck_time_credit;     // credit gained during this run (starts 0)
extern int16_t ck_time_credit_old; // credit the drop file brought in
extern int16_t ck_time_limit;      // minutes allowed for the call (PCBOARD.SYS)
extern int16_t ck_time_on;         // minute of the day of logon (PCBOARD.SYS)
extern int16_t ck_prev_used;       // minutes used earlier today
extern int16_t ck_time_added;      // conference add time
extern char ck_time_logged[6];     // HH:MM the door opened (text files) or logon (PCBOARD.SYS)
extern char ck_last_called[6];     // HH:MM of the last call
extern char ck_event_time[6];      // HH:MM of the next BBS event
extern int16_t ck_event_active, ck_event_slide;
extern char ck_min_remaining[6];   // as written in the drop file; starts "12345"
extern char ck_sec_remaining[6];   // as written in the drop file; starts "12345"
extern char ck_max_sec[6];
extern char ck_system_time_HHMMSS[9]; // current time, refreshed by the time functions
extern char ck_todays_date_MMDDYY[9]; // date, taken when the door opens

// BBS information.
extern char ck_BBSname[64];
extern char ck_sysop_name[26];
extern char ck_main_dir[82];
extern char ck_gen_dir[82];

// Statistics and limits, as the drop file wrote them.
extern char ck_upload_total[6], ck_dload_total[6], ck_daily_bytes[6], ck_daily_files[6];
extern char ck_total_doors[6], ck_msgs_left[6], ck_door_opened[6];
extern char ck_max_files[5];
extern char ck_download_Kbytes[11], ck_upload_Kbytes[11], ck_high_msg[11];
extern char ck_last_file_scan[9];
extern int16_t ck_dload_limit;
extern uint8_t ck_mem_msg[4];      // raw bytes from PCBOARD.SYS

// Sysop switches.
extern int16_t ck_display;         // local mirroring: only the value 1 turns it on
extern int16_t ck_printer, ck_pagebell, ck_callalarm;
extern char ck_sysop_next[2];      // PCBoard sysop flag: blank, N or X

// Call control.
extern int16_t ck_DUMP_USER;       // 1: the caller is to be dropped
extern uint8_t ck_option;          // reason: 0 normal, 1 carrier, 2 keyboard, 3 sysop, 4 time
extern int16_t ck_FORCEOFFHOOK;    // 1: take the modem off hook after carrier loss
extern int16_t ck_logoff_color;    // colour of the goodbye (13)
extern int16_t ck_silent;          // 1: no local beeps
extern int16_t ck_NO_FKEYS;        // 1: only Alt-H of the sysop keys works
extern int16_t ck_NO_STATUS;       // 1: no status line, no hooks
extern uint8_t ck_page_length;     // lines per page of display files (23); 0 no paging
extern int16_t ck_USERSFILE;       // must be 0

// The application's name and version, shown on the status line; the program defines it.
extern char progname[21];

// Puts every global of the record back to its initial value (tests).
void caller_reset();

// ---- kit/host/door.cpp: opening and closing the door ------------------------------------------

constexpr int kMsgLen = 96;            // room of each writable message text
constexpr int kLogoffMsgs = 6;
constexpr int kGenMsgs = 12;
extern char **ck_logoff_msgs;          // indexed by ck_option
extern char **ck_gen_msgs;

// Result codes of ck_open_door.
enum {
    CK_OPEN_OK = 0,
    CK_OPEN_NOFILE = 1,    // drop file cannot be opened
    CK_OPEN_NOREAD = 2,    // cannot be read, or holds no caller
    CK_OPEN_UNKNOWN = 3,   // the path names no known drop file
    CK_OPEN_BADPORT = 7,   // malformed port specification
    CK_OPEN_NODRIVER = 8,  // FOSSIL or Digiboard driver not there
    CK_OPEN_NOMEM = 9,     // not enough memory
};
int ck_open_door(char *path, const char *option_a, const char *option_b);
// Why ck_open_door gave rc, for the sysop after the drop file's name ("names no caller ...").
const char *ck_open_door_why(int rc);
void ck_close_door();
void ck_force_offhook();
void door_reset();

// ---- kit/host/timekeep.cpp: the caller's clock ---------------------------------------------

int ck_mins_left_system();
void ck_check_time_left();
int ck_event_minutes();
int ck_mins_before_event();
int ck_check_event();
void ck_wait(int seconds);

// ---- kit/host/status.cpp: the sysop console ---------------------------------------------------

int sysop_keys(uint16_t key);   // 1 when taken
void refresh_status();
void clear_status();
// Where the caller is, for the sysop's node list (the door program names it: its menu, say).
extern const char *(*ck_console_where)();

// ---- kit/terminal/output.cpp: output to the caller and the local screen -----------------------

extern int16_t ck_linenum;
void ck_s_puts(const char *s);
void ck_s_putstd(const char *s);
void ck_s_putc(int c);
void ck_s_putsn(const char *s);
void ck_s_putv(const char *first, ...); // strings ended by a null pointer
void ck_transmit_data(const char *s);
void ck_newline();
void ck_back_space(int n);
void ck_clear_eol();
void ck_clear_row(int row);
void ck_pos_cursor(int row, int col);
void ck_clr_screen();
void ck_set_ANSI(int flag);
void ck_color(int colour);

// ---- kit/terminal/input.cpp: keys, line input and prompts -------------------------------------

constexpr int kCmdlineLen = 128;
extern int16_t ck_key_source;          // 0 none, 1 local keyboard, 2 caller
extern int16_t ck_scan_code;           // last extended key's scan code in the high byte
extern char ck_cmdline[kCmdlineLen];   // last answer line, upper-cased; stacked commands
extern char ck_par[kCmdlineLen];       // the current token
extern uint8_t ck_DOTS;                // echo mask (0: echo as typed)
int ck_inkey();
int ck_getkey();
uint8_t ck_sio_getbyte();
int ck_check_keypress(int key);
int ck_check_CR();
int ck_wait_keypress();
int ck_check_CTRL_K();
void ck_CtrlK_ON();
void ck_CtrlK_OFF();
void ck_input(char *buf, int max);
void ck_purge_buffer(char *buf, int n);
void ck_get_cmdline();
void ck_get_cmdline_raw(int n);
void ck_prompt_def(const char *text, const char *deftext);
void ck_get_def(const char *text, const char *deftext);
void ck_get_defn(const char *text, const char *deftext);
void ck_get_defen(const char *text);
void ck_get_defyn(const char *text, int yes);
void ck_force_enter();
int ck_nomore();
int ck_get_nextpar();

// ---- kit/terminal/display.cpp: display files --------------------------------------------------

extern char ck_error_msg11[64];        // "ERROR: Unable to open file!\a\r\n"
int ck_display_file(const char *path); // 0 shown, 1 cannot be opened

// ---- kit/terminal/local.cpp: the local screen and keyboard ------------------------------------

void ck_set_r_c(int row, int col);
void ck_clear_screen();
int ck_keystat();
void ck_set_kybd_time(int warn, int limit);

// ---- kit/terminal/serial*.cpp: the caller's line -----------------------------------------------

extern int16_t ck_FOSSIL, ck_Digiboard;
int ck_r_count();
int ck_tqueue_len();
void ck_flush_RQUEUE();
void ck_flush_TQUEUE();
int ck_check_cd();
void ck_lower_dtr();
void ck_raise_dtr();
void ck_transmit_modem(const char *s);
void ck_carrier_off();
void ck_carrier_on();
void ck_debug_on();
void ck_debug_off();

// ---- kit/terminal/charset.cpp: the caller's character set ----------------------------------

// The caller's character set for this call: CK_CHARSET_CP437 (bytes go as they are) or
// CK_CHARSET_UTF8 (the line turns CP437's upper half into UTF-8 and typed UTF-8 into CP437).
// HALVORIA_CHARSET=cp437 or utf8 forces it; auto (the default) finds it out at the opening
// screen. A local login is never translated.
enum { CK_CHARSET_CP437 = 0, CK_CHARSET_UTF8 = 1 };
extern int16_t ck_charset;
void ck_set_charset(int charset);     // a forced setting and a local login win over it
// The opening screen's test of the caller's terminal, beside the RIP query: 1 when it was sent
// (HALVORIA_CHARSET=auto and a remote caller; a forced setting sends one cursor question
// instead, whose answer only tells that the terminal answered). Each received byte goes through
// ck_charset_take until the wait ends: the bytes of the terminal's answers are kept back, the
// rest come out in out (room for kCkCharsetHeld) and their count is returned. Then
// ck_charset_decide sets ck_charset from the answers (rip: the caller takes RIP, which stays
// CP437) and returns it.
constexpr int kCkCharsetHeld = 16;
int ck_charset_probe();
int ck_charset_take(int byte, char *out);
int ck_charset_decide(int rip);
// 1 once the terminal has answered every cursor question: by then it has answered everything
// asked before them, the RIP query included.
int ck_charset_answered();
const char *ck_charset_name();        // "CP437" or "UTF-8"

// ---- kit/terminal/port.cpp: port selection ----------------------------------------------------

extern uint16_t ck_uart_base;
// Called once the sysop's chat (F10) or shell (F5) has given the caller back, to draw again
// what the caller was at, such as the prompt being answered; null draws nothing.
extern void (*ck_after_sysop)();
extern int16_t ck_line_notice;     // 1: say on stderr how the caller's line was guessed (once a call)
extern int16_t ck_irq;
