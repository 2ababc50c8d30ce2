// The drop-file writer: the caller record read from the call's own drop file through the door
// kit's readers, written out in the form the next door reads. A file of the kind the call
// started with keeps its own lines (only the line ends become CR LF); the lines it lacks, and
// every line of another kind, come from the record, with the defaults in the README's table
// for what the record does not hold.
#include "dropout/dropout.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "kit/host/host.h"
#include "platform/dosfs.h"

constexpr int kDoorsysLines = 52;
constexpr int kDoor32Lines = 11;
constexpr int kDorinfoLines = 13;
constexpr int kComPorts = 4;                 // COM1..COM4
constexpr long kSourceMax = 65536;           // largest source drop file copied line by line
constexpr int kBufMax = kOutLinesMax * (kOutLineMax + 2);

static const char kDefaultBbs[] = "Halvoria"; // the BBS id when the call's file names none

// ---- kinds and the call's drop file ------------------------------------------------------------

// The kind a name stands for: DOOR32.SYS, DOOR.SYS or DORINFOx.DEF, in any case.
OutKind dropout_kind(const char *name)
{
    char upper[kOutPathMax];
    const char *n = dos_name_part(name);
    size_t i = 0;
    for (; n[i] != 0 && i + 1 < sizeof upper; i++)
        upper[i] = static_cast<char>(toupper(static_cast<unsigned char>(n[i])));
    upper[i] = 0;
    if (strstr(upper, "DOOR32.SYS"))
        return OUT_DOOR32;
    if (strstr(upper, "DOOR.SYS"))
        return OUT_DOORSYS;
    if (strstr(upper, "DORINFO"))
        return OUT_DORINFO;
    return OUT_UNKNOWN;
}

// The file dropfix charges: DOOR.SYS, or DOOR32.SYS on a board whose home holds no DOOR.SYS.
const char *dropout_default_source()
{
    if (dos_exists("DOOR.SYS"))
        return "DOOR.SYS";
    if (dos_exists("DOOR32.SYS"))
        return "DOOR32.SYS";
    return nullptr;
}

// ---- the caller's line, as the next door is told of it ----------------------------------------

// The COM number of a DOOR32.SYS caller for a door that opens its own port: the handle of a
// serial node when it is a COM number, else COM1, the port Linux hosts name for remote nodes.
static int door32_com_number()
{
    if (ck_comm_type == 1 && ck_comm_handle >= 1 && ck_comm_handle <= kComPorts)
        return static_cast<int>(ck_comm_handle);
    return 1;
}

// The COM number for DOOR.SYS line 1 and DORINFO line 4: 0 for a local login.
static int com_number(int source_is_door32)
{
    if (ck_local & 1)
        return 0;
    if (source_is_door32)
        return door32_com_number();
    return ck_port >= 1 && ck_port <= 9 ? ck_port : 1;
}

// 1 when descriptor fd is a socket.
static int is_socket(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// DOOR32.SYS lines 1 and 2 for a call that did not start with DOOR32.SYS: where this loop has
// the caller. A socket on standard input is a telnet node on handle 0, a tty there a serial
// line on handle 0; a COM port that names a device (no HALVORIA_COMn=stdio) is that port's
// number, which a door opens itself.
static void comm_of_call(int source_is_door32, int *type, long *handle)
{
    if (source_is_door32) {
        *type = ck_comm_type;
        *handle = ck_comm_handle;
        return;
    }
    if (ck_local & 1) {
        *type = 0;
        *handle = 0;
        return;
    }
    char var[32];
    snprintf(var, sizeof var, "HALVORIA_COM%d", ck_port);
    const char *dev = getenv(var);
    int on_stdio = dev != nullptr && strcmp(dev, "stdio") == 0;
    if (is_socket(0)) {
        *type = 2;
        *handle = 0;
    } else if (on_stdio || isatty(0)) {
        *type = isatty(0) ? 1 : 2;
        *handle = 0;
    } else {
        *type = 1;
        *handle = ck_port;
    }
}

// ---- the lines of each kind -------------------------------------------------------------------

// Line n (from 1) of out: text, or dflt when text is empty.
static void put(OutLines *out, int n, const char *text, const char *dflt = "")
{
    snprintf(out->line[n - 1], kOutLineMax, "%s", text != nullptr && text[0] ? text : dflt);
}

// Line n: a number.
static void put_num(OutLines *out, int n, long v)
{
    snprintf(out->line[n - 1], kOutLineMax, "%ld", v);
}

// Line n: Y for a set flag (bit 0), N otherwise.
static void put_yn(OutLines *out, int n, int flag)
{
    put(out, n, (flag & 1) ? "Y" : "N");
}

// Line n: a date the record keeps as YYMMDD, written MM/DD/YY; none is 00/00/00.
static void put_date(OutLines *out, int n, const char *yymmdd)
{
    if (memchr(yymmdd, 0, 6) != nullptr) {
        put(out, n, "00/00/00");
        return;
    }
    snprintf(out->line[n - 1], kOutLineMax, "%.2s/%.2s/%.2s", yymmdd + 2, yymmdd + 4, yymmdd);
}

// The node number without the blanks the record starts with; none is node 1.
static const char *node_text()
{
    static char node[sizeof ck_node];
    const char *s = ck_node;
    while (*s == ' ')
        s++;
    snprintf(node, sizeof node, "%s", *s ? s : "1");
    size_t len = strlen(node);
    while (len > 0 && node[len - 1] == ' ')
        node[--len] = 0;
    return node;
}

// The connect speed as digits: "0" for a local login, the port speed when the connect speed
// is a word (a host that writes TELNET there), else the speed line of a telnet node.
static const char *speed_digits()
{
    if (ck_local & 1)
        return "0";
    if (isdigit(static_cast<unsigned char>(ck_baud_rate[0])))
        return ck_baud_rate;
    if (isdigit(static_cast<unsigned char>(ck_bps_open[0])))
        return ck_bps_open;
    return "38400";
}

// Text up to the first blank into first, the rest (blanks before it skipped) into rest.
static void split_name(const char *name, char *first, size_t nfirst, char *rest, size_t nrest)
{
    while (*name == ' ')
        name++;
    size_t i = 0;
    while (name[i] != 0 && name[i] != ' ')
        i++;
    snprintf(first, nfirst, "%.*s", static_cast<int>(i), name);
    const char *r = name + i;
    while (*r == ' ')
        r++;
    snprintf(rest, nrest, "%s", r);
}

// DOOR.SYS, 52 lines.
static void doorsys_lines(int source_is_door32, OutLines *out)
{
    out->count = kDoorsysLines;
    char text[kOutLineMax];
    snprintf(text, sizeof text, "COM%d:", com_number(source_is_door32));
    put(out, 1, text);
    put(out, 2, speed_digits());
    put(out, 3, ck_parity == '7' ? "7" : "8");
    put(out, 4, node_text());
    put(out, 5, (ck_local & 1) ? "0" : ck_bps_open, speed_digits());
    put_yn(out, 6, ck_display);
    put_yn(out, 7, ck_printer);
    put_yn(out, 8, ck_pagebell);
    put_yn(out, 9, ck_callalarm);
    put(out, 10, ck_fullname);
    put(out, 11, ck_user.city);
    put(out, 12, ck_user.home_phone);
    put(out, 13, ck_user.data_phone);
    put(out, 14, ck_password);
    put(out, 15, ck_security_level, "0");
    put_num(out, 16, ck_user.calls);
    put_date(out, 17, ck_user.last_date);
    put_num(out, 18, ck_min_left * 60L);
    put_num(out, 19, ck_min_left);
    put(out, 20, ck_non_ibm ? "7E" : (ck_graphics & 1) ? "GR" : "NG");
    put_num(out, 21, ck_page_length);
    put_yn(out, 22, ck_expert);
    put(out, 23, ck_conferences);
    put_num(out, 24, ck_current_conf);
    put_date(out, 25, ck_user.expire_date);
    put_num(out, 26, ck_user_record);
    put(out, 27, ck_protocol, "Z");
    put(out, 28, ck_upload_total, "0");
    put(out, 29, ck_dload_total, "0");
    put(out, 30, ck_daily_bytes, "0");
    put_num(out, 31, ck_dload_limit);
    put(out, 32, ck_caller_bday, "00/00/00");
    put(out, 33, ck_main_dir);
    put(out, 34, ck_gen_dir);
    put(out, 35, ck_sysop_name);
    put(out, 36, ck_sysop_alias);
    put(out, 37, ck_event_time, "00:00");
    put_yn(out, 38, ck_error_connection);
    put_yn(out, 39, ck_ansi_ng);
    put_yn(out, 40, ck_record_lock);
    put(out, 41, ck_default_color, "7");
    put_num(out, 42, ck_time_credit);
    put(out, 43, ck_last_file_scan, "00/00/00");
    put(out, 44, ck_time_logged, "00:00");
    put(out, 45, ck_last_called, "00:00");
    put(out, 46, ck_daily_files, "0");
    // Lines 47 to 49 go back into the lines the kit took them from.
    put(out, 47, ck_max_files, "0");
    put(out, 48, ck_download_Kbytes, "0");
    put(out, 49, ck_upload_Kbytes, "0");
    put(out, 50, ck_user.comment);
    put(out, 51, ck_total_doors, "0");
    put(out, 52, ck_msgs_left, "0");
}

// DOOR32.SYS, 11 lines.
static void door32_lines(int source_is_door32, OutLines *out)
{
    out->count = kDoor32Lines;
    int type;
    long handle;
    comm_of_call(source_is_door32, &type, &handle);
    put_num(out, 1, type);
    put_num(out, 2, handle);
    put(out, 3, speed_digits());
    put(out, 4, ck_BBSname, kDefaultBbs);
    put_num(out, 5, ck_user_record);
    put(out, 6, ck_fullname);
    put(out, 7, ck_sysop_alias, ck_fullname);
    put(out, 8, ck_security_level, "0");
    put_num(out, 9, ck_min_left);
    put(out, 10, (ck_graphics & 1) ? "1" : "0");
    put(out, 11, node_text());
}

// DORINFO1.DEF, 13 lines as today's hosts write it.
static void dorinfo_lines(int source_is_door32, OutLines *out)
{
    out->count = kDorinfoLines;
    char first[kOutLineMax], rest[kOutLineMax], text[kOutLineMax];
    put(out, 1, ck_BBSname, kDefaultBbs);
    split_name(ck_sysop_name, first, sizeof first, rest, sizeof rest);
    put(out, 2, first, "Sysop");
    put(out, 3, rest);
    snprintf(text, sizeof text, "COM%d", com_number(source_is_door32));
    put(out, 4, text);
    snprintf(text, sizeof text, "%s BAUD,N,8,1", speed_digits());
    put(out, 5, text);
    put(out, 6, "0");
    split_name(ck_fullname, first, sizeof first, rest, sizeof rest);
    put(out, 7, first);
    put(out, 8, rest);
    put(out, 9, ck_user.city);
    // Bit 1 is colour graphics, as the kit's own reader and RBBS take it.
    put(out, 10, (ck_graphics & 1) ? "2" : "0");
    put(out, 11, ck_security_level, "0");
    put_num(out, 12, ck_min_left);
    put(out, 13, "-1");
}

// The lines of kind from the record.
void dropout_lines(OutKind kind, int source_is_door32, OutLines *out)
{
    memset(out, 0, sizeof *out);
    switch (kind) {
    case OUT_DOORSYS:
        doorsys_lines(source_is_door32, out);
        break;
    case OUT_DOOR32:
        door32_lines(source_is_door32, out);
        break;
    case OUT_DORINFO:
        dorinfo_lines(source_is_door32, out);
        break;
    case OUT_UNKNOWN:
        break;
    }
}

// ---- the program ------------------------------------------------------------------------------

// The source's own lines over the ones made from the record, for a file of the same kind.
static int keep_source_lines(const char *source, OutLines *out)
{
    DosFile *f = dos_open(source, DOS_READ, 0);
    if (f == nullptr)
        return -1;
    static char data[kSourceMax + 1];
    long len = dos_read(f, data, kSourceMax);
    dos_close(f);
    if (len <= 0)
        return -1;
    if (data[len - 1] == 26)
        len--;
    int n = 0;
    long start = 0;
    for (long i = 0; i <= len && n < out->count; i++) {
        if (i < len && data[i] != '\n')
            continue;
        if (i == len && i == start)
            break;
        long end = i > start && i < len && data[i - 1] == '\r' ? i - 1 : i;
        snprintf(out->line[n], kOutLineMax, "%.*s", static_cast<int>(end - start), data + start);
        n++;
        start = i + 1;
    }
    return 0;
}

// 1 when the two DOS paths name the same existing file (or, same_dir, sit in one directory).
static int same_place(const char *a, const char *b, int same_dir)
{
    char ha[kDosPathMax], hb[kDosPathMax];
    if (dosfs_resolve(a, ha, sizeof ha) != 0 || dosfs_resolve(b, hb, sizeof hb) != 0)
        return 0;
    if (same_dir) {
        for (char *h : {ha, hb}) {
            char *slash = strrchr(h, '/');
            if (slash == nullptr)
                snprintf(h, kDosPathMax, ".");
            else if (slash == h)
                h[1] = 0;
            else
                *slash = 0;
        }
    }
    struct stat sa, sb;
    if (stat(ha, &sa) != 0 || stat(hb, &sb) != 0)
        return 0;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Writes the lines with CR LF through a temporary renamed into place: 0 or -1.
static int write_lines(const char *path, const OutLines *out)
{
    static char buf[kBufMax];
    long len = 0;
    for (int i = 0; i < out->count; i++) {
        int n = snprintf(buf + len, static_cast<size_t>(kBufMax - len), "%s\r\n", out->line[i]);
        if (n < 0 || n >= kBufMax - len)
            return -1;
        len += n;
    }
    DosReplace r;
    if (dos_replace_begin(&r, path, nullptr, 0) != 0)
        return -1;
    if (dos_write(r.out, buf, static_cast<size_t>(len)) != len) {
        dos_replace_abort(&r);
        return -1;
    }
    return dos_replace_commit(&r);
}

const char kDropoutUsage[] =
    "usage: dropout KIND FILE [SOURCE]\n"
    "  KIND: DOOR.SYS, DOOR32.SYS or DORINFO1.DEF; SOURCE: the call's drop file\n"
    "  (default DOOR.SYS, else DOOR32.SYS, in the current directory)\n"
    "Exit status: 0 written; 1 arguments, a file that cannot be opened or written, a refusal;\n"
    "2 the source holds no caller; 3 the source is no known drop file.\n";

int dropout_main(int argc, char **argv)
{
    if (argc < 3 || argc > 4) {
        fputs(kDropoutUsage, stderr);
        return 1;
    }
    OutKind kind = dropout_kind(argv[1]);
    if (kind == OUT_UNKNOWN) {
        fprintf(stderr, "dropout: %s is no kind written here (DOOR.SYS, DOOR32.SYS, "
                        "DORINFO1.DEF)\n", argv[1]);
        return 1;
    }
    const char *source = argc == 4 ? argv[3] : dropout_default_source();
    if (source == nullptr) {
        fputs("dropout: no DOOR.SYS or DOOR32.SYS in the current directory; name the call's "
              "drop file\n", stderr);
        return 1;
    }
    char path[kOutPathMax];
    if (strlen(source) >= sizeof path || strlen(argv[2]) >= sizeof path) {
        fputs("dropout: path too long\n", stderr);
        return 1;
    }
    snprintf(path, sizeof path, "%s", source);
    int rc = door_read_dropfile(path);
    if (rc != 0) {
        fprintf(stderr, "dropout: %s %s\n", source, door_read_why(rc));
        return rc;
    }
    pcboard_release();
    if (ck_PCB12) {
        clock_texts_open();
        pcb12_minutes_left();
    }
    int from_door32 = ck_DOOR32 == 1;
    OutKind from = ck_GAP ? OUT_DOORSYS : from_door32 ? OUT_DOOR32 : ck_RBBS ? OUT_DORINFO
                                                                            : OUT_UNKNOWN;

    // The call's own file is never written over: its lines would be cut to the record's widths.
    if (same_place(argv[2], source, 0)) {
        fprintf(stderr, "dropout: %s is the call's own drop file; not written\n", argv[2]);
        return 1;
    }
    // A DOOR.SYS beside the DOOR32.SYS the loop charges would be charged in its place.
    if (kind == OUT_DOORSYS && from == OUT_DOOR32 && same_place(argv[2], source, 1)) {
        fprintf(stderr, "dropout: a DOOR.SYS beside %s would be charged instead of it; write it "
                        "into the door's own directory\n", source);
        return 1;
    }

    static OutLines out;
    dropout_lines(kind, from_door32, &out);
    if (from == kind)
        keep_source_lines(source, &out);
    if (write_lines(argv[2], &out) != 0) {
        fprintf(stderr, "dropout: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
