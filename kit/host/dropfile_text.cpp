// Text drop files: reading the file, cutting it into lines, and the field conversions the
// readers of each kind share.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kit/host/host.h"
#include "platform/dosfs.h"

DropLines drop_text;

// Bounded copy of at most n characters of src (stopping at its end) into dst of dstlen bytes.
void bounded_copy(char *dst, size_t dstlen, const char *src, size_t n)
{
    if (dstlen == 0)
        return;
    size_t i = 0;
    while (i < n && i + 1 < dstlen && src[i] != 0) {
        dst[i] = src[i];
        i++;
    }
    dst[i] = 0;
}

// Where the digits of a number in the first n characters of s start, after leading blanks
// and a sign; *sign is -1 or 1.
static int number_start(const char *s, int n, int *sign)
{
    int i = 0;
    while (i < n && s[i] != 0 && isspace(static_cast<unsigned char>(s[i])))
        i++;
    *sign = 1;
    if (i < n && (s[i] == '-' || s[i] == '+')) {
        if (s[i] == '-')
            *sign = -1;
        i++;
    }
    return i;
}

// The standard text-to-int conversion over at most n characters, kept to 16 bits as the
// record's numbers are.
int16_t text_to_int(const char *s, int n)
{
    int sign;
    int i = number_start(s, n, &sign);
    uint32_t value = 0;
    while (i < n && s[i] >= '0' && s[i] <= '9') {
        value = value * 10u + static_cast<uint32_t>(s[i] - '0');
        value &= 0xFFFFu;
        i++;
    }
    if (sign < 0)
        value = (0x10000u - value) & 0xFFFFu;
    return static_cast<int16_t>(static_cast<uint16_t>(value));
}

// The same conversion for a count of minutes: a value past the 16-bit range is held at its
// end, so 99999 minutes stay a large positive count instead of wrapping to a negative one.
int16_t text_to_int_sat(const char *s, int n)
{
    int sign;
    int i = number_start(s, n, &sign);
    long value = 0;
    while (i < n && s[i] >= '0' && s[i] <= '9') {
        if (value <= INT16_MAX + 1L)
            value = value * 10 + (s[i] - '0');
        i++;
    }
    value *= sign;
    if (value > INT16_MAX)
        value = INT16_MAX;
    if (value < INT16_MIN)
        value = INT16_MIN;
    return static_cast<int16_t>(value);
}

// Cuts the image (len bytes, with room for a terminator after it) into lines in place. A CR LF
// pair or a lone LF ends a line (both are counted); a lone CR stays part of its line.
static void cut_lines(char *data, long len)
{
    drop_text.count = 0;
    dropfile_lines = 0;
    long start = 0;
    long i = 0;
    while (i < len) {
        long end_len = 0;
        if (data[i] == '\r' && i + 1 < len && data[i + 1] == '\n')
            end_len = 2;
        else if (data[i] == '\n')
            end_len = 1;
        if (end_len == 0) {
            i++;
            continue;
        }
        data[i] = 0;
        if (drop_text.count < kDropMaxLines)
            drop_text.line[drop_text.count++] = data + start;
        if (dropfile_lines < INT16_MAX)
            dropfile_lines++;
        i += end_len;
        start = i;
    }
    data[len] = 0;
    if (start < len && drop_text.count < kDropMaxLines)
        drop_text.line[drop_text.count++] = data + start;
}

// Releases the image and forgets its lines.
static void release_lines()
{
    free(drop_text.data);
    drop_text.data = nullptr;
    drop_text.count = 0;
}

// The reader of the kind ck_open_door chose.
static int read_fields()
{
    if (ck_GAP)
        return read_doorsys();
    if (ck_RBBS)
        return read_dorinfo();
    if (ck_WILDCAT)
        return read_callinfo();
    if (ck_GENERIC)
        return read_generic();
    if (ck_DOOR32)
        return read_door32();
    return 0;
}

// Reads the text drop file at path into the caller record of the kind already chosen.
int read_text_dropfile(const char *path)
{
    DosFile *f = dos_open(path, DOS_READ, 0, DOS_DENY_NONE);
    if (f == nullptr)
        return 1;
    long len = dos_length(f);
    if (len < 0) {
        dos_close(f);
        return 2;
    }
    char *data = static_cast<char *>(malloc(static_cast<size_t>(len) + 2));
    if (data == nullptr) {
        dos_close(f);
        return 9;
    }
    long got = len > 0 ? dos_read(f, data, static_cast<size_t>(len)) : 0;
    dos_close(f);
    if (got <= 1) {
        free(data);
        return 2;
    }
    // A final Ctrl-Z is the old end-of-file mark; anywhere else it is data.
    if (data[got - 1] == 26)
        got--;
    release_lines();
    drop_text.data = data;
    cut_lines(data, got);

    ck_display = 1;
    ck_PCB = 0;
    ck_PCB12 = 0;
    int rc = read_fields();
    release_lines();
    if (rc != 0)
        return rc;

    // The door's own opening time stands for the logon time, whatever the file said.
    clock_texts_refresh();
    bounded_copy(ck_time_logged, sizeof ck_time_logged, ck_system_time_HHMMSS, 5);
    dropfile_is_text = 1;
    return 0;
}

// Line n of the file counted from 1; a line the file does not have reads as empty.
const char *drop_line(int n)
{
    if (n < 1 || n > drop_text.count)
        return "";
    return drop_text.line[n - 1];
}

// copy n: the line's first n characters into dst, which holds n + 1 bytes.
void drop_copy(char *dst, int n, int line)
{
    bounded_copy(dst, static_cast<size_t>(n) + 1, drop_line(line), static_cast<size_t>(n));
}

// number n: the decimal value of the line's first n characters.
int16_t drop_number(int n, int line)
{
    return text_to_int(drop_line(line), n);
}

// flag: bit 0 of the first character (Y 1, N 0); an empty line is 0.
int16_t drop_flag(int line)
{
    return static_cast<int16_t>(static_cast<unsigned char>(drop_line(line)[0]) & 1);
}

// date: MM/DD/YY taken from the end of the line (separators ignored), stored as YYMMDD. A line
// too short to hold a date leaves the field as it is.
void drop_date(char *dst6, int line)
{
    const char *s = drop_line(line);
    size_t len = strlen(s);
    if (len < 8)
        return;
    const char *mm = s + len - 8;
    const char *dd = s + len - 5;
    const char *yy = s + len - 2;
    dst6[0] = yy[0];
    dst6[1] = yy[1];
    dst6[2] = mm[0];
    dst6[3] = mm[1];
    dst6[4] = dd[0];
    dst6[5] = dd[1];
}

// port: COMn, with or without the colon; the fourth character is the port digit. A line too
// short to hold one gives no port.
void drop_port(int line)
{
    const char *s = drop_line(line);
    if (strlen(s) < 4) {
        ck_aport[0] = 0;
        ck_port = 0;
        return;
    }
    ck_aport[0] = s[3];
    ck_aport[1] = 0;
    ck_port = static_cast<int16_t>(s[3] - '0');
}

// The conference list: the whole line in a block of its own, with room to spare.
int drop_conferences(int line)
{
    const char *s = drop_line(line);
    size_t len = strlen(s);
    char *block = static_cast<char *>(malloc(len + 5));
    if (block == nullptr)
        return 9;
    memcpy(block, s, len + 1);
    free(ck_conferences);
    ck_conferences = block;
    return 0;
}

// A full-name line: the name, the user record's name, and the first word as the first name.
void drop_fullname(int line)
{
    drop_copy(ck_fullname, 25, line);
    bounded_copy(ck_user.name, sizeof ck_user.name, ck_fullname, 25);
    size_t i = 0;
    while (i < 14 && ck_fullname[i] != 0 && ck_fullname[i] != ' ') {
        ck_firstname[i] = ck_fullname[i];
        i++;
    }
    ck_firstname[i] = 0;
}

// The security level: the text as written, and its value (low 8 bits) in the user record.
void drop_security(int line)
{
    ck_user.security = static_cast<uint8_t>(drop_number(5, line) & 0xFF);
    drop_copy(ck_security_level, 5, line);
}

// Minutes remaining: the text as written, and the number the clock counts down from.
void drop_minutes(int line)
{
    drop_copy(ck_min_remaining, 5, line);
    ck_min_left = text_to_int_sat(ck_min_remaining, 5);
}

// The password, for the record and the user record.
void drop_password(int line)
{
    drop_copy(ck_password, 12, line);
    bounded_copy(ck_user.password, sizeof ck_user.password, ck_password, 12);
}

// Lines per page, for the record and the user record.
void drop_page_length(int line)
{
    uint8_t n = static_cast<uint8_t>(drop_number(3, line));
    ck_user.page_length = n;
    ck_page_length = n;
}

// A port line where port 0 means a local login. Returns 1 for a local login.
int drop_port_local(int line)
{
    drop_port(line);
    if (ck_port == 0 && ck_aport[0] == '0') {
        bounded_copy(ck_baud_rate, sizeof ck_baud_rate, "Local", 5);
        return 1;
    }
    return 0;
}

// Back to the initial state.
void dropfile_reset()
{
    release_lines();
    pcboard_release();
}
