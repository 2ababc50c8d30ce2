// Display files: a text file (plain, or with the sysop's ANSI codes in it) to the caller and the
// local screen, in small chunks so Ctrl-K and the sysop's keys are seen often, page by page when
// the caller has a page length, with the "More" prompt between pages.
#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include "kit/host/host.h"
#include "kit/kit.h"
#include "kit/terminal/line.h"
#include "platform/cpu_features.h"
#include "platform/dosfs.h"
#include "platform/screen.h"

char ck_error_msg11[64] = "ERROR: Unable to open file!\a\r\n";

constexpr int kBlockLen = 2000;     // bytes read from the file at a time
constexpr int kChunkChars = 254;    // characters gathered before they must be sent
constexpr int kLineCols = 81;       // a line without a line feed wraps after this many bytes
constexpr uint8_t kTab = 9;
constexpr uint8_t kCtrlZ = 26;

constexpr int kReadBlocks = 32;     // blocks read from the file in one go
// Sends kept together between looks at the line: up to all that was read in one go, which a
// stream socket then takes straight from read_ahead.
constexpr long kBatchLen = kReadBlocks * kBlockLen;
constexpr int kCalmSends = 64;      // sends in a row without a wait before they are kept together

// The file as read, tabs and Ctrl-Zs already replaced.
static char read_ahead[kReadBlocks * kBlockLen];
static int read_ahead_nul; // a NUL is somewhere in what read_ahead holds
static long read_ahead_at; // where in the file read_ahead starts

// What the caller has been sent and the local screen is yet to take: stretches of the file, read
// again when anything looks at the screen (at the latest when the display ends). At full speed
// nobody sees the screens in between, and the local screen's work then waits until the caller
// has the last byte, instead of holding up every send.
struct Owed {
    long from;
    long len;
};
constexpr int kOwedMax = 16;
static Owed owed[kOwedMax];
static int owed_count;
static int owed_fd = -1;
static int owed_kept = 0; // owed_fd is our own copy, kept past the display for a lazy payer
static void owe_local(const char *p, long n);

// Where the file is opened for reading and writing, as the kit always asked. A file that the
// sysop made read-only (or that lies on a read-only mount) is still shown: the kit never writes
// through the handle, and refusing it would only hide the sysop's screen.
static DosFile *open_display(const char *path)
{
    DosFile *f = dos_open(path, DOS_RDWR, 0, DOS_DENY_NONE);
    if (f || (errno != EACCES && errno != EROFS && errno != EPERM))
        return f;
    return dos_open(path, DOS_READ, 0, DOS_DENY_NONE);
}

// The state of one display: where the chunk stands, the column and the lines of this page, and
// the sends since the last look at the line (a stretch of read_ahead).
struct DisplayRun {
    char chunk[kChunkChars + 1];
    int chunk_len;       // characters in the chunk buffer
    int sent_to;         // chunk characters already sent
    int column;          // bytes since the last line end
    int lines;           // lines since the last page break
    int paging;          // 1 while the More prompt is due every ck_page_length lines
    char *batch;         // where the sends kept together start in read_ahead
    long batch_len;      // their length
    int calm;            // sends in a row that went out without the line making the driver wait
};

// The sends kept together go to both screens as one string (they hold no NUL). While the line
// makes the driver wait, every send goes out on its own, as the chunks always did: the sysop's
// screen is then never further ahead of the caller than a chunk and the transmit queue, and a
// Ctrl-K stops both at the same place. Only a line that has taken kCalmSends sends in a row
// without a wait gets them kept together.
static void batch_out(DisplayRun *d)
{
    if (d->batch_len == 0)
        return;
    int32_t waits = line_waits;
    if (ck_display == 1 && owed_fd >= 0)
        owe_local(d->batch, d->batch_len);
    else if (ck_display == 1)
        dos_write_console(d->batch, (size_t)d->batch_len);
    if (carrier_lost == 0)
        remote_write(d->batch, (size_t)d->batch_len);
    d->batch_len = 0;
    if (line_waits != waits)
        d->calm = 0;
    else if (d->calm < kCalmSends)
        d->calm++;
}

// 1 when any of the n bytes is a tab, a Ctrl-Z or a NUL: the bytes that are not sent as they
// stand. Thirty-two at a time, as most screens hold none of them.
#define HAS_SPECIAL_BODY                                                                          \
    typedef uint8_t Bytes32 __attribute__((vector_size(32)));                                     \
    Bytes32 any = {};                                                                             \
    long k = 0;                                                                                   \
    for (; k + 32 <= n; k += 32) {                                                                \
        Bytes32 v;                                                                                \
        memcpy(&v, buf + k, sizeof v);                                                            \
        any |= (Bytes32)((v == 0) | (v == kTab) | (v == kCtrlZ));                                 \
    }                                                                                             \
    uint8_t seen = 0;                                                                             \
    for (int j = 0; j < 32; j++)                                                                  \
        seen |= any[j];                                                                           \
    for (; k < n; k++)                                                                            \
        seen |= (uint8_t)(buf[k] == 0 || buf[k] == kTab || buf[k] == kCtrlZ);                     \
    return seen != 0;

static int has_special_plain(const char *buf, long n)
{
    HAS_SPECIAL_BODY
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same with one instruction for each 32 bytes, where the processor has them.
__attribute__((target("avx2"))) static int has_special_avx2(const char *buf, long n)
{
    HAS_SPECIAL_BODY
}
#endif

static int has_special(const char *buf, long n)
{
#if defined(__x86_64__) && defined(__GNUC__)
    static const int avx2 = cpu_has_avx2();
    if (avx2)
        return has_special_avx2(buf, n);
#endif
    return has_special_plain(buf, n);
}

// File bytes as the display sends them: a tab as a blank and a Ctrl-Z as the string's end, a
// loop the compiler turns into vector code.
static void plain_bytes(char *buf, long n)
{
    for (long k = 0; k < n; k++) {
        uint8_t b = (uint8_t)buf[k];
        b = b == kTab ? (uint8_t)' ' : b;
        b = b == kCtrlZ ? (uint8_t)0 : b;
        buf[k] = (char)b;
    }
}

// The local screen takes what it is owed, as the file holds it now. Bytes the file no longer has
// (cut short meanwhile) are left out.
static void pay_local()
{
    for (int i = 0; i < owed_count; i++) {
        long from = owed[i].from, left = owed[i].len;
        while (left > 0) {
            size_t room = 0;
            uint8_t *to = screen_hold_room(&room);
            size_t want = left < (long)room ? (size_t)left : room;
            ssize_t got = pread(owed_fd, to, want, from);
            if (got <= 0)
                break;
            char *bytes = reinterpret_cast<char *>(to);
            if (has_special(bytes, got))
                plain_bytes(bytes, got);
            screen_hold_took((size_t)got);
            from += got;
            left -= got;
        }
    }
    owed_count = 0;
    if (owed_kept) {
        close(owed_fd);
        owed_fd = -1;
        owed_kept = 0;
    }
}

// n bytes of read_ahead from p for the local screen, owed rather than copied.
static void owe_local(const char *p, long n)
{
    long from = read_ahead_at + (p - read_ahead);
    if (owed_count > 0 && owed[owed_count - 1].from + owed[owed_count - 1].len == from) {
        owed[owed_count - 1].len += n;
    } else {
        if (owed_count == kOwedMax)
            screen_sync();
        owed[owed_count++] = Owed{from, n};
    }
    screen_owe(pay_local);
}

// After a send: looks for the caller's Ctrl-K. 1 when the caller asked to stop. Until a look
// could find something the sends are kept together and go out as one string: nothing between
// them could have stopped the display, so the caller gets the same bytes with the same places
// to stop.
static int after_send(DisplayRun *d)
{
    d->sent_to = d->chunk_len;
    idle_reset();
    if (ctrlk_look_due()) {
        batch_out(d);
        if (ctrlk_look()) {
            ctrlk_seen = 1;
            return 1;
        }
    } else if (d->calm < kCalmSends || d->batch_len > kBatchLen) {
        batch_out(d);
    }
    if (d->chunk_len >= kChunkChars) {
        d->chunk_len = 0;
        d->sent_to = 0;
    }
    return 0;
}

// Sends what the chunk gathered since the last send, as a string: up to a NUL.
static int send_chunk(DisplayRun *d)
{
    batch_out(d);
    d->chunk[d->chunk_len] = 0;
    ck_s_putstd(d->chunk + d->sent_to);
    return after_send(d);
}

// Sends n bytes of read_ahead that need no page counting, as far as a NUL: they join the sends
// kept together when they follow on from them.
static int send_plain(DisplayRun *d, char *in, long n)
{
    long k = read_ahead_nul ? (long)strnlen(in, (size_t)n) : n;
    if (d->batch_len > 0 && d->batch + d->batch_len != in)
        batch_out(d);
    if (d->batch_len == 0)
        d->batch = in;
    d->batch_len += k;
    d->chunk_len += (int)n;
    return after_send(d);
}

// Asks at a page break. 1 when the caller answered stop. The page is on its way before the
// prompt waits for an answer.
static int page_break(DisplayRun *d)
{
    d->lines = 0;
    batch_out(d);
    line_defer(0);
    screen_hold(0);
    int answer = ck_nomore();
    screen_hold(1);
    line_defer(1);
    if (answer == 0)
        d->paging = 0;
    return answer == 2 ? 1 : 0;
}

// Shows one block; 1 when the display is to end (caller, end of call, or a stop answer). The
// bytes up to the next send (a full chunk, the block's end, or a page's last line) are gathered
// in one run: nothing in between can end the display.
static int show_block(DisplayRun *d, char *block, long n)
{
    long i = 0;
    while (i < n) {
        if (ck_DUMP_USER == 1 || ctrlk_seen == 1)
            return 1;
        int check_page = d->paging && ck_page_length != 0;
        int page_due = check_page && d->lines >= ck_page_length;
        long stop = kChunkChars - d->chunk_len;
        if (stop > n - i)
            stop = n - i;
        if (page_due)
            stop = 1; // the page is already full: the next byte ends it
        if (!check_page) {
            // Whole chunks go as one send while they are kept together anyway and none of the
            // looks after them would be due: the caller gets the same bytes, and a Ctrl-K the
            // same places to stop.
            if (d->chunk_len == 0 && !read_ahead_nul && d->calm >= kCalmSends) {
                long chunks = (n - i) / kChunkChars;
                long room = (kBatchLen - d->batch_len) / kChunkChars;
                long free = ctrlk_free_looks() + 1L;
                chunks = chunks < room ? chunks : room;
                chunks = chunks < free ? chunks : free;
                if (chunks > 1) {
                    stop = chunks * kChunkChars;
                    ctrlk_skip_looks((int)chunks - 1);
                }
            }
            if (send_plain(d, block + i, stop))
                return 1;
            i += stop;
            if (d->paging)
                status_refresh = 0;
            continue;
        }
        char *out = d->chunk + d->chunk_len;
        long k = 0;
        while (k < stop) {
            char b = block[i + k];
            out[k++] = b;
            if (b == '\n' || ++d->column > kLineCols) {
                d->lines++;
                d->column = 0;
                if (check_page && d->lines >= ck_page_length) {
                    page_due = 1;
                    break;
                }
            }
        }
        d->chunk_len += (int)k;
        i += k;
        if (send_chunk(d))
            return 1;
        // The page break is looked at before the block end, so a page that ends on the last
        // byte of a block (or of the file) still gets its prompt.
        if (page_due) {
            if (page_break(d))
                return 1;
        } else if (d->paging) {
            status_refresh = 0;
        }
    }
    status_refresh = 0;
    return 0;
}

// Shows the file at path on both screens. 0 when shown (or stopped), 1 when it cannot be
// opened. The local attribute, ck_cmdline and Ctrl-K checking are put back at every return.
int ck_display_file(const char *path)
{
    ck_newline();
    int attr = get_local_attr();
    DisplayRun d;
    memset(&d, 0, sizeof d);
    d.paging = 1;
    if (ck_get_nextpar() && strncmp(ck_par, "NS", 2) == 0)
        d.paging = 0;

    int result = 0;
    DosFile *f = path ? open_display(path) : nullptr;
    if (!f) {
        ck_s_puts(ck_error_msg11);
        result = 1;
    } else {
        if (ck_page_length == 0)
            d.paging = 0;
        ck_CtrlK_ON();
        // The caller's line writes whole buffers while the file streams; what is left goes out
        // at the end, and before any wait.
        line_defer(1);
        // The local screen takes the stream the same way: applied when somebody may look.
        screen_sync(); // an earlier display's debt first: the owed list is this one's
        screen_hold(1);
        // The file is read many blocks at a time and shown block by block, so a long screen
        // costs a system call for every kReadBlocks blocks, not for each one.
        long got = 0, at = 0;
        read_ahead_at = 0;
        owed_count = 0;
        // Only a regular file can be read again; anything else is copied as it is sent.
        struct stat st;
        owed_fd = fstat(dos_fd(f), &st) == 0 && S_ISREG(st.st_mode) ? dos_fd(f) : -1;
        for (;;) {
            if (at >= got) {
                batch_out(&d); // the sends kept together point into read_ahead
                read_ahead_at += got;
                got = dos_read(f, read_ahead, sizeof read_ahead);
                at = 0;
                if (got <= 0)
                    break;
                // Most screens hold none of them: looking is cheaper than rewriting.
                read_ahead_nul = 0;
                if (has_special(read_ahead, got)) {
                    plain_bytes(read_ahead, got);
                    read_ahead_nul = memchr(read_ahead, 0, (size_t)got) != nullptr;
                }
            }
            long n = got - at < kBlockLen ? got - at : kBlockLen;
            if (show_block(&d, read_ahead + at, n))
                break;
            at += n;
        }
        batch_out(&d);
        // The caller's last bytes go first: the sysop's screen may still have held or owed
        // bytes to apply, and is never ahead of the caller that way.
        line_defer(0);
        // The local screen is paid when something looks at it (the renderer at the next wait, a
        // console attaching, a BIOS call), from a descriptor of its own: the menu's lines after
        // the file reach the caller without waiting for the replay, and a sysop terminal is
        // painted once, in the latest state, not in every state on the way.
        screen_hold_stop();
        int kept = -1;
        if (screen_owed == pay_local && owed_fd >= 0)
            kept = fcntl(owed_fd, F_DUPFD_CLOEXEC, 0);
        if (kept >= 0) {
            owed_fd = kept;
            owed_kept = 1;
        } else {
            screen_sync();
            owed_fd = -1;
        }
        local_defer_behind_debt();
        dos_close(f);
    }
    set_local_attr(attr);
    ck_purge_buffer(ck_cmdline, kCmdlineLen);
    par_pending = 0;
    ck_CtrlK_OFF();
    return result;
}
