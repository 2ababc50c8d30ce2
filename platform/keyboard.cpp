// The local keyboard (interrupt 16h): the sysop's terminal in raw mode, its bytes decoded into
// BIOS key words (scan code high, character low) in a small queue.
#include "platform/console_sock.h"
#include "platform/screen.h"
#include "platform/tty.h"

#include <fcntl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

constexpr int kKeyQueueLen = 256;  // key words held (the BIOS buffer held about 15)
constexpr int kKeySeqLen = 16;     // bytes of one escape sequence kept while it arrives
constexpr int kKeyEscWaitMs = 50;  // a lone Esc is decided when nothing follows this soon
constexpr int kKeyReadLen = 256;   // bytes taken from the terminal per read

static uint16_t key_queue[kKeyQueueLen]; // decoded key words
static int key_head = 0;                 // next to read
static int key_count = 0;                // words waiting
static char key_seq[kKeySeqLen];         // an escape sequence (or UTF-8 character) arriving
static int key_seq_len = 0;
static struct timespec key_seq_started;  // when its first byte came
static int key_fd = -1;                  // the terminal, or -1
static int key_atexit_done = 0;
static int tty_orig_slot = -1;           // the sysop's own modes, from the first user's open (tty_restore)
static int tty_orig_users = 0;           // keyboard and renderer holding the terminal
void (*keyboard_detach_fn)() = nullptr;  // an attached console's way out, or none
static int key_detach_seen = 0;          // its key came in the bytes just read

// Key words the queue can still take from the terminal, keeping room for a held sequence
// decided into single keys.
static int key_room()
{
    return kKeyQueueLen - key_count - kKeySeqLen;
}

// Alt scan codes of the letters a..z.
static const uint8_t alt_letter_scan[26] = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

// Scan codes of the US keyboard for the printable ASCII characters 20h..7Eh.
static const uint8_t ascii_scan[95] = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28, 0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29};

struct KeySeq {
    const char *bytes; // after the Esc
    uint16_t key;
};

// Terminal sequences (xterm, vt220, the Linux console) and the PC keys they stand for.
static const KeySeq key_seqs[] = {
    {"OP", 0x3B00},   {"OQ", 0x3C00},   {"OR", 0x3D00},   {"OS", 0x3E00},
    {"[11~", 0x3B00}, {"[12~", 0x3C00}, {"[13~", 0x3D00}, {"[14~", 0x3E00},
    {"[15~", 0x3F00}, {"[17~", 0x4000}, {"[18~", 0x4100}, {"[19~", 0x4200},
    {"[20~", 0x4300}, {"[21~", 0x4400}, {"[[A", 0x3B00},  {"[[B", 0x3C00},
    {"[[C", 0x3D00},  {"[[D", 0x3E00},  {"[[E", 0x3F00},  {"[A", 0x4800},
    {"[B", 0x5000},   {"[C", 0x4D00},   {"[D", 0x4B00},   {"OA", 0x4800},
    {"OB", 0x5000},   {"OC", 0x4D00},   {"OD", 0x4B00},   {"[H", 0x4700},
    {"OH", 0x4700},   {"[1~", 0x4700},  {"[7~", 0x4700},  {"[F", 0x4F00},
    {"OF", 0x4F00},   {"[4~", 0x4F00},  {"[8~", 0x4F00},  {"[2~", 0x5200},
    {"[3~", 0x5300},  {"[5~", 0x4900},  {"[6~", 0x5100},
};

// Queues a key word; a full queue drops it, as the BIOS did.
void keyboard_push_key(uint16_t key)
{
    if (key_count >= kKeyQueueLen)
        return;
    key_queue[(key_head + key_count) % kKeyQueueLen] = key;
    key_count++;
}

// 01h: a key word is waiting.
int keyboard_key_waiting()
{
    return key_count > 0;
}

// 00h: the next key word, or 0 when none.
uint16_t keyboard_read_key()
{
    if (key_count == 0)
        return 0;
    uint16_t k = key_queue[key_head];
    key_head = (key_head + 1) % kKeyQueueLen;
    key_count--;
    return k;
}

// The key word of one ordinary byte (not the start of a sequence).
static uint16_t key_of_byte(uint8_t b)
{
    switch (b) {
    case 13:
        return 0x1C0D;
    case 27:
        return 0x011B;
    case 8:
    case 127:
        return 0x0E08;
    case 9:
        return 0x0F09;
    case 10:
        return 0x240A;
    default:
        break;
    }
    if (b >= 1 && b <= 26)
        return static_cast<uint16_t>((alt_letter_scan[b - 1] << 8) | b);
    if (b >= 0x20 && b <= 0x7E)
        return static_cast<uint16_t>((ascii_scan[b - 0x20] << 8) | b);
    return b;
}

// Esc followed by one byte: Alt with a letter or digit, else Esc and that key.
static void key_alt(uint8_t b)
{
    if (b >= 'A' && b <= 'Z')
        b = static_cast<uint8_t>(b - 'A' + 'a');
    if (b >= 'a' && b <= 'z') {
        keyboard_push_key(static_cast<uint16_t>(alt_letter_scan[b - 'a'] << 8));
        return;
    }
    if (b >= '1' && b <= '9') {
        keyboard_push_key(static_cast<uint16_t>((0x78 + (b - '1')) << 8));
        return;
    }
    if (b == '0') {
        keyboard_push_key(0x8100);
        return;
    }
    keyboard_push_key(0x011B);
    keyboard_push_key(key_of_byte(b));
}

// Length of a UTF-8 character from its lead byte (0: not a lead byte).
static int utf8_len(uint8_t b)
{
    if (b >= 0xC2 && b <= 0xDF)
        return 2;
    if (b >= 0xE0 && b <= 0xEF)
        return 3;
    if (b >= 0xF0 && b <= 0xF4)
        return 4;
    return 0;
}

// A whole UTF-8 character typed: its CP437 code when the PC has one (scan code 0), else none.
static void key_utf8(const char *s, int n)
{
    const uint8_t *u = reinterpret_cast<const uint8_t *>(s);
    uint32_t cp = u[0] & (0x7F >> n);
    for (int i = 1; i < n; i++)
        cp = (cp << 6) | (u[i] & 0x3F);
    int c = cp437_from_unicode(cp);
    if (c >= 0)
        keyboard_push_key(static_cast<uint16_t>(c));
}

// What the held bytes are: 1 complete (handled and cleared), 0 a prefix still arriving.
static int key_seq_try()
{
    const uint8_t first = static_cast<uint8_t>(key_seq[0]);
    if (first != 27) {
        int need = utf8_len(first);
        if (key_seq_len < need)
            return 0;
        key_utf8(key_seq, need);
        key_seq_len = 0;
        return 1;
    }
    if (key_seq_len == 1)
        return 0;
    const char *rest = key_seq + 1;
    int restlen = key_seq_len - 1;
    char intro = rest[0];
    if (intro != '[' && intro != 'O') {
        key_alt(static_cast<uint8_t>(intro));
        key_seq_len = 0;
        return 1;
    }
    // The sequence's end: for ESC O one more byte; for ESC [ a final byte 40h..7Eh (ESC [ [
    // takes one letter more, the Linux console's function keys).
    int complete = 0;
    if (intro == 'O') {
        complete = restlen >= 2;
    } else if (restlen >= 2 && rest[1] == '[') {
        complete = restlen >= 3;
    } else {
        for (int i = 1; i < restlen; i++) {
            uint8_t b = static_cast<uint8_t>(rest[i]);
            if (b >= 0x40 && b <= 0x7E) {
                complete = 1;
                restlen = i + 1;
                break;
            }
        }
    }
    if (!complete) {
        if (key_seq_len >= kKeySeqLen)
            key_seq_len = 0; // no terminal sends this much: dropped
        return key_seq_len == 0;
    }
    for (const KeySeq &s : key_seqs) {
        if (strlen(s.bytes) == static_cast<size_t>(restlen) && memcmp(s.bytes, rest, restlen) == 0) {
            keyboard_push_key(s.key);
            break;
        }
    }
    // Unknown sequences (modified keys, reports) are swallowed whole.
    key_seq_len = 0;
    return 1;
}

// Decides held bytes that nothing completed in time: a lone Esc, or Esc and what followed.
static void key_seq_expire()
{
    if (key_seq_len == 0)
        return;
    if (key_seq[0] == 27) {
        if (key_seq_len == 1)
            keyboard_push_key(0x011B);
        else
            key_alt(static_cast<uint8_t>(key_seq[1]));
        for (int i = 2; i < key_seq_len; i++)
            keyboard_push_key(key_of_byte(static_cast<uint8_t>(key_seq[i])));
    }
    key_seq_len = 0;
}

// One byte from the terminal.
static void key_byte(uint8_t b)
{
    if (key_seq_len > 0) {
        int utf8_held = key_seq[0] != 27;
        if (utf8_held && (b & 0xC0) != 0x80) {
            key_seq_len = 0; // broken UTF-8 is dropped; b starts afresh
        } else if (!utf8_held && (b == 27 || b < 0x20)) {
            key_seq_expire(); // Esc Esc, or a control key inside: what came before was keys
        } else {
            key_seq[key_seq_len++] = static_cast<char>(b);
            key_seq_try();
            return;
        }
    }
    if (b == 27 || utf8_len(b) > 0) {
        key_seq[0] = static_cast<char>(b);
        key_seq_len = 1;
        clock_gettime(CLOCK_MONOTONIC, &key_seq_started);
        return;
    }
    if (b >= 0x80)
        return; // a stray continuation byte
    if (b == kConsoleDetachKey && keyboard_detach_fn) {
        key_detach_seen = 1;
        return;
    }
    keyboard_push_key(key_of_byte(b));
}

// Terminal bytes to key words.
void keyboard_feed(const char *bytes, size_t n)
{
    if (!bytes)
        return;
    for (size_t i = 0; i < n; i++)
        key_byte(static_cast<uint8_t>(bytes[i]));
}

// Milliseconds until held bytes must be decided, -1 when none are held.
int keyboard_pending_ms()
{
    if (key_seq_len == 0)
        return -1;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    int64_t ms = (static_cast<int64_t>(now.tv_sec) - key_seq_started.tv_sec) * 1000 +
                 (now.tv_nsec - key_seq_started.tv_nsec) / 1000000;
    if (ms >= kKeyEscWaitMs)
        return 0;
    return static_cast<int>(kKeyEscWaitMs - ms);
}

// Reads what the terminal has, then decides a lone Esc whose time has come.
void keyboard_service()
{
    if (key_fd >= 0) {
        char buf[kKeyReadLen];
        for (;;) {
            // Only as many bytes as the queue can take, with room for a held sequence decided
            // into single keys: the rest waits in the terminal, so a paste loses nothing.
            int room = key_room();
            if (room <= 0)
                break;
            size_t want = room < kKeyReadLen ? static_cast<size_t>(room) : sizeof buf;
            ssize_t n = read(key_fd, buf, want);
            if (n > 0) {
                keyboard_feed(buf, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                keyboard_close(); // the terminal went away: no more keys
            break;
        }
    }
    if (keyboard_pending_ms() == 0)
        key_seq_expire();
    if (key_detach_seen) {
        key_detach_seen = 0;
        if (keyboard_detach_fn)
            keyboard_detach_fn();
    }
}

// The first user of the terminal records the sysop's modes; later users share them.
int tty_modes_hold(int fd)
{
    if (tty_orig_users == 0) {
        tty_orig_slot = tty_restore_record(fd);
        if (tty_orig_slot < 0)
            return -1;
        tty_restore_guard();
    }
    tty_orig_users++;
    return 0;
}

// The last user gone, the sysop's modes go back on the terminal.
void tty_modes_release(int fd)
{
    (void)fd;
    if (tty_orig_users <= 0)
        return;
    if (--tty_orig_users == 0) {
        tty_restore_put_back(tty_orig_slot);
        tty_orig_slot = -1;
    }
}

// Puts the sysop's modes back for now (a shell); safe in a signal handler.
void keyboard_mode_restore()
{
    if (tty_orig_users > 0)
        tty_restore_reapply(tty_orig_slot);
}

// Raw input: bytes as typed, no echo; Ctrl-C still raises SIGINT (Ctrl-Break), while the
// job-control and quit keys are plain keys.
void keyboard_mode_raw()
{
    const struct termios *orig = tty_restore_modes(tty_orig_slot);
    if (key_fd < 0 || tty_orig_users <= 0 || orig == nullptr)
        return;
    struct termios t = *orig;
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
    t.c_lflag |= ISIG;
    // An attached console's terminal belongs to another session: Ctrl-C there would signal
    // the console program, not this one, so it is a plain key.
    if (tty_console_fd >= 0)
        t.c_lflag &= ~static_cast<tcflag_t>(ISIG);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    t.c_cflag |= CS8;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    t.c_cc[VQUIT] = _POSIX_VDISABLE;
    t.c_cc[VSUSP] = _POSIX_VDISABLE;
    tcsetattr(key_fd, TCSANOW, &t);
}

// At exit the terminal gets its modes back.
static void keyboard_atexit()
{
    keyboard_close();
}

// Opens /dev/tty for keys unless it is the caller's own line.
int keyboard_open(int caller_fd)
{
    if (key_fd >= 0)
        return 1;
    int fd = tty_open_sysop(caller_fd, O_NONBLOCK);
    if (fd < 0)
        return 0;
    if (tty_modes_hold(fd) != 0) {
        close(fd);
        return 0;
    }
    key_fd = fd;
    keyboard_mode_raw();
    if (!key_atexit_done) {
        atexit(keyboard_atexit);
        key_atexit_done = 1;
    }
    return 1;
}

// Gives the terminal its modes back and stops reading it.
void keyboard_close()
{
    if (key_fd < 0)
        return;
    int fd = key_fd;
    key_fd = -1;
    tty_modes_release(fd);
    close(fd);
}

// The descriptor the pump watches.
int keyboard_fd()
{
    return key_fd;
}

// 1 when the queue has room for what one read may bring: a full one leaves the bytes in the
// terminal, and the pump must not wake for them until keys are taken.
int keyboard_has_room()
{
    return key_room() > 0;
}

// Empty queue, nothing held (an open terminal stays open).
void keyboard_reset()
{
    key_head = 0;
    key_count = 0;
    key_seq_len = 0;
}
