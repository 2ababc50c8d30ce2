// PCBOARD.SYS: the binary drop file in its two layouts, kept open and locked against other
// programs while the door runs, its image written back over it at closing.
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kit/host/host.h"
#include "platform/dosfs.h"

uint8_t conf_joined[kConfMapLen + 1];  // conferences joined (bitmap), NUL after it
uint8_t conf_scanned[kConfMapLen + 1]; // conferences scanned (bitmap), NUL after it
uint8_t *dropfile_image;               // the whole file, written back at closing
long dropfile_size;                    // its length in bytes
static DosFile *dropfile_handle;       // open read and write, locked, until closing

// Offsets of the fields both layouts share, and of the layout test.
constexpr int kPcbSwitches = 0;        // four on/off switches: screen, printer, bell, alarm
constexpr int kPcbSysopFlag = 8;
constexpr int kPcbCallerFrom = 9;      // bytes 9-28 blank: no caller on the node
constexpr int kPcbCallerLen = 20;
constexpr int kPcbLayoutColon = 114;   // ':' of the event time in the current layout
constexpr int kPcbMinutesLeft = 109;   // current layout
constexpr int kPcbCredit = 78;         // current layout
constexpr int kPcb12Credit = 119;      // older layout

// A byte of the image; bytes past the end of a short file read as 0.
static uint8_t pcb_byte(long offset)
{
    if (offset < 0 || offset >= dropfile_size)
        return 0;
    return dropfile_image[offset];
}

// A 16-bit little-endian number of the image.
static int16_t pcb_word(long offset)
{
    return static_cast<int16_t>(pcb_byte(offset) | (pcb_byte(offset + 1) << 8));
}

// An on/off field: "-1" on, " 0" off; bit 0 of the first character decides.
static int16_t pcb_onoff(long offset)
{
    return static_cast<int16_t>(pcb_byte(offset) & 1);
}

// A blank-padded text field taken up to its first blank (or the end of the field).
static void pcb_text(char *dst, size_t dstlen, long offset, int len)
{
    size_t n = 0;
    for (int i = 0; i < len && n + 1 < dstlen; i++) {
        uint8_t c = pcb_byte(offset + i);
        if (c == ' ' || c == 0)
            break;
        dst[n++] = static_cast<char>(c);
    }
    dst[n] = 0;
}

// The full name: up to three blank-separated words of the field, joined by single blanks.
static void pcb_fullname(long offset)
{
    constexpr int kNameField = 25;
    size_t n = 0;
    int words = 0;
    int i = 0;
    while (i < kNameField && words < 3) {
        while (i < kNameField && pcb_byte(offset + i) == ' ')
            i++;
        if (i >= kNameField || pcb_byte(offset + i) == 0)
            break;
        if (words > 0 && n + 1 < sizeof ck_fullname)
            ck_fullname[n++] = ' ';
        while (i < kNameField && pcb_byte(offset + i) != ' ' && pcb_byte(offset + i) != 0) {
            if (n + 1 < sizeof ck_fullname)
                ck_fullname[n++] = static_cast<char>(pcb_byte(offset + i));
            i++;
        }
        words++;
    }
    ck_fullname[n] = 0;
}

// Integer part of a Microsoft Binary Format single: 24-bit mantissa with the sign bit standing
// for the hidden leading 1, exponent biased so that value = mantissa * 2^(exponent - 152).
int32_t mbf_to_int(const uint8_t *b)
{
    int exponent = b[3];
    if (exponent == 0)
        return 0;
    int negative = (b[2] & 0x80) != 0;
    int64_t mantissa = b[0] | (b[1] << 8) | ((b[2] | 0x80) << 16);
    int shift = exponent - 152;
    int64_t value;
    if (shift >= 0)
        value = shift > 7 ? INT32_MAX : mantissa << shift; // beyond 2^31: no time of day
    else
        value = shift <= -24 ? 0 : mantissa >> -shift;
    if (value > INT32_MAX)
        value = INT32_MAX;
    return static_cast<int32_t>(negative ? -value : value);
}

// The MBF seconds at offset of the image, as whole minutes.
static int16_t pcb_mbf_minutes(long offset)
{
    uint8_t b[4];
    for (int i = 0; i < 4; i++)
        b[i] = pcb_byte(offset + i);
    return static_cast<int16_t>(mbf_to_int(b) / 60);
}

// The fields of the current layout.
static void read_current_layout()
{
    ck_error_connection = pcb_onoff(9);
    uint8_t g = pcb_byte(11);
    if (g == '7') {
        ck_non_ibm = 1;
    } else {
        ck_graphics = static_cast<int16_t>(g & 1);
        ansi_mode = static_cast<int16_t>(ansi_mode | ck_graphics);
    }
    ck_netchat[0] = static_cast<char>(pcb_byte(12));
    ck_netchat[1] = 0;
    pcb_text(ck_bps_open, sizeof ck_bps_open, 13, 5);
    pcb_text(ck_baud_rate, sizeof ck_baud_rate, 18, 5);
    ck_user_record = pcb_word(23);
    pcb_text(ck_firstname, sizeof ck_firstname, 25, 15);
    pcb_text(ck_password, sizeof ck_password, 40, 12);
    ck_time_on = pcb_word(52);
    ck_prev_used = static_cast<int16_t>(-pcb_word(54));
    pcb_text(ck_time_logged, sizeof ck_time_logged, 56, 5);
    ck_time_limit = pcb_word(61);
    ck_dload_limit = pcb_word(63);
    ck_current_conf = pcb_byte(65);
    for (int i = 0; i < kConfMapLen; i++) {
        conf_joined[i] = pcb_byte(66 + i);
        conf_scanned[i] = pcb_byte(71 + i);
    }
    conf_joined[kConfMapLen] = 0;
    conf_scanned[kConfMapLen] = 0;
    ck_time_added = pcb_word(76);
    ck_time_credit = pcb_word(kPcbCredit);
    pcb_text(ck_language, sizeof ck_language, 80, 4);
    pcb_fullname(84);
    ck_min_left = pcb_word(kPcbMinutesLeft);

    // Node 255 means the node number did not fit: it is the file's last word instead.
    int node = pcb_byte(111);
    if (node == 255 && dropfile_size >= 2)
        node = static_cast<uint16_t>(pcb_word(dropfile_size - 2));
    char node_text[8];
    snprintf(node_text, sizeof node_text, "%d", node);
    bounded_copy(ck_node, sizeof ck_node, node_text, 3);

    pcb_text(ck_event_time, sizeof ck_event_time, 112, 5);
    ck_event_active = pcb_onoff(117);
    ck_event_slide = pcb_onoff(119);
    for (int i = 0; i < 4; i++)
        ck_mem_msg[i] = pcb_byte(121 + i);
    uint8_t port = pcb_byte(125);
    ck_aport[0] = static_cast<char>(port);
    ck_aport[1] = 0;
    ck_port = static_cast<int16_t>(port - '0');
    int16_t ansi = static_cast<int16_t>(pcb_byte(128) & 1);
    ck_ansi_ng = static_cast<int16_t>(ck_ansi_ng | ansi);
    ansi_mode = static_cast<int16_t>(ansi_mode | ansi);
}

// The fields of the older layout.
static void read_older_layout()
{
    ck_PCB12 = 1;
    pcb_text(ck_baud_rate, sizeof ck_baud_rate, 10, 4);
    if (ck_baud_rate[0] == 'L') {
        bounded_copy(ck_baud_rate, sizeof ck_baud_rate, "Local", 5);
        ck_port = 0;
    } else {
        ck_port = 1;
    }
    pcb_fullname(14);
    pcb_text(ck_firstname, sizeof ck_firstname, 41, 15);
    ck_graphics = pcb_onoff(56);
    ansi_mode = static_cast<int16_t>(ansi_mode | ck_graphics);
    pcb_text(ck_password, sizeof ck_password, 58, 12);
    ck_user_record = pcb_word(70);
    ck_time_on = pcb_mbf_minutes(72);
    ck_time_limit = pcb_mbf_minutes(76);
    pcb_text(ck_time_logged, sizeof ck_time_logged, 84, 5);
    ck_current_conf = pcb_word(89);
    ck_time_added = pcb_word(109);
    ck_time_credit = pcb_word(kPcb12Credit);
    pcb_text(ck_language, sizeof ck_language, 121, 4);
    ck_error_connection = static_cast<int16_t>(pcb_byte(125) & 1);
    ck_netchat[0] = static_cast<char>(pcb_byte(127));
    ck_netchat[1] = 0;
}

// Opens PCBOARD.SYS for the door: locked, read whole into the image, fields taken.
int read_pcboard_sys(const char *path)
{
    pcboard_release();
    DosFile *f = dos_open(path, DOS_RDWR, 0, DOS_DENY_ALL);
    if (f == nullptr)
        return 1;
    long len = dos_length(f);
    if (len <= 1) {
        dos_close(f);
        return 2;
    }
    uint8_t *image = static_cast<uint8_t *>(malloc(static_cast<size_t>(len)));
    if (image == nullptr) {
        dos_close(f);
        return 9;
    }
    long got = dos_read(f, image, static_cast<size_t>(len));
    if (got <= 1 || dos_seek(f, 0, SEEK_SET) != 0) {
        free(image);
        dos_close(f);
        return 2;
    }
    dropfile_handle = f;
    dropfile_image = image;
    dropfile_size = got;
    ck_PCB = 1;

    ck_display = pcb_onoff(kPcbSwitches);
    ck_printer = pcb_onoff(kPcbSwitches + 2);
    ck_pagebell = pcb_onoff(kPcbSwitches + 4);
    ck_callalarm = pcb_onoff(kPcbSwitches + 6);
    ck_sysop_next[0] = static_cast<char>(pcb_byte(kPcbSysopFlag));
    ck_sysop_next[1] = 0;

    int blank = 1;
    for (int i = 0; i < kPcbCallerLen; i++)
        if (pcb_byte(kPcbCallerFrom + i) != ' ')
            blank = 0;
    if (blank) {
        // Nobody on the node: let the file go at once rather than hold the lock to exit.
        pcboard_release();
        return 2;
    }
    if (pcb_byte(kPcbLayoutColon) == ':')
        read_current_layout();
    else
        read_older_layout();
    return 0;
}

// Stores a 16-bit value in the image; bytes past the end of a short file are not written.
void put_pcb_word(int value, int offset)
{
    if (dropfile_image == nullptr)
        return;
    // In long: an offset at the end of int's range must not wrap on the way to the check.
    for (long i = 0; i < 2; i++)
        if (offset + i >= 0 && offset + i < dropfile_size)
            dropfile_image[offset + i] = static_cast<uint8_t>((value >> (8 * i)) & 0xFF);
}

// Flips an on/off switch of the image: " 0" when value was on, "-1" when off. The new value.
int toggle_pcb_flag(int value, int offset)
{
    const char *text = value != 0 ? " 0" : "-1";
    if (dropfile_image != nullptr)
        for (long i = 0; i < 2; i++)
            if (offset + i >= 0 && offset + i < dropfile_size)
                dropfile_image[offset + i] = static_cast<uint8_t>(text[i]);
    return value != 0 ? 0 : 1;
}

// Closing: the credit into the image, the whole image over the file from its first byte, and
// the file closed (which lets the lock go). Write failures are not reported.
void pcboard_write_back()
{
    if (dropfile_handle == nullptr)
        return;
    // The sum is held at the ends of the 16-bit field: wrapping would turn a large credit
    // into a large debt for the next door.
    int sum = ck_time_credit_old + ck_time_credit;
    ck_time_credit_old = static_cast<int16_t>(sum > INT16_MAX ? INT16_MAX : sum < INT16_MIN ? INT16_MIN : sum);
    ck_time_credit = 0;
    put_pcb_word(ck_time_credit_old, ck_PCB12 ? kPcb12Credit : kPcbCredit);
    if (dos_seek(dropfile_handle, 0, SEEK_SET) == 0)
        dos_write(dropfile_handle, dropfile_image, static_cast<size_t>(dropfile_size));
    pcboard_release();
}

// Closes and unlocks the file, writing nothing, and drops the image.
void pcboard_release()
{
    if (dropfile_handle != nullptr)
        dos_close(dropfile_handle);
    dropfile_handle = nullptr;
    free(dropfile_image);
    dropfile_image = nullptr;
    dropfile_size = 0;
}

// The sysop-flag character of the image (Alt-N, Alt-X).
void pcboard_set_sysop_flag(char c)
{
    if (dropfile_image != nullptr && kPcbSysopFlag < dropfile_size)
        dropfile_image[kPcbSysopFlag] = static_cast<uint8_t>(c);
}

// The sysop-flag character as the image holds it now.
char pcboard_sysop_flag()
{
    return static_cast<char>(pcb_byte(kPcbSysopFlag));
}

// 1 while PCBOARD.SYS is held open for the door.
int pcboard_is_open()
{
    return dropfile_handle != nullptr ? 1 : 0;
}
