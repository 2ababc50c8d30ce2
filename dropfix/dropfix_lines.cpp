// File images cut into lines that keep their own line ends, output buffers, and messages.
#include "dropfix/dropfix.h"

#include "platform/dosfs.h"
#include "platform/sysoplog.h"
#include "platform/tty.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

constexpr char kCtrlZ = 0x1A; // a DOS editor's end-of-file mark

int dropfix_msg_fd = 2; // where the local screen's messages go

// Reads a whole file in binary and locates its lines.
int lines_load(LineImage *img, const char *dospath)
{
    img->len = 0;
    lines_cut(img);
    DosFile *f = dos_open(dospath, DOS_READ, 0);
    if (!f) return LOAD_CANNOT_OPEN;
    long total = 0;
    int result = LOAD_OK;
    for (;;) {
        if (total == kImageMax) {
            // One byte more than we keep means the file is too large to rewrite safely.
            char probe;
            long n = dos_read(f, &probe, 1);
            if (n != 0) result = n < 0 ? LOAD_CANNOT_OPEN : LOAD_TOO_LARGE;
            break;
        }
        long n = dos_read(f, img->data + total, static_cast<size_t>(kImageMax - total));
        if (n < 0) {
            result = LOAD_CANNOT_OPEN;
            break;
        }
        if (n == 0) break;
        total += n;
    }
    dos_close(f);
    if (result != LOAD_OK) return result;
    img->len = total;
    img->data[total] = 0;
    lines_cut(img);
    return LOAD_OK;
}

// Locates the lines of data[0..len): CR LF or a lone LF ends a line.
void lines_cut(LineImage *img)
{
    img->cutlen = img->len;
    if (img->cutlen > 0 && img->data[img->cutlen - 1] == kCtrlZ) img->cutlen--;
    img->count = 0;
    long pos = 0;
    while (pos < img->cutlen && img->count < kLinesIndexed) {
        const char *lf = static_cast<const char *>(
            memchr(img->data + pos, '\n', static_cast<size_t>(img->cutlen - pos)));
        int n = img->count++;
        img->start[n] = pos;
        if (!lf) {
            img->textlen[n] = img->cutlen - pos;
            img->endlen[n] = 0;
            pos = img->cutlen;
            break;
        }
        long at = lf - img->data;
        int crlf = at > pos && img->data[at - 1] == '\r';
        img->textlen[n] = at - pos - crlf;
        img->endlen[n] = 1 + crlf;
        pos = at + 1;
    }
    img->rest = pos;
}

// Line n's text without its line end.
const char *line_text(const LineImage *img, int n, long *len)
{
    if (n < 1 || n > img->count) {
        *len = 0;
        return "";
    }
    *len = img->textlen[n - 1];
    return img->data + img->start[n - 1];
}

// Line n's own line end.
const char *line_end(const LineImage *img, int n)
{
    if (n < 1 || n > img->count) return "";
    switch (img->endlen[n - 1]) {
    case 2:
        return "\r\n";
    case 1:
        return "\n";
    default:
        return "";
    }
}

// The line end that the file itself uses first.
const char *line_style(const LineImage *img)
{
    for (int n = 1; n <= img->count; n++) {
        const char *e = line_end(img, n);
        if (*e) return e;
    }
    return "\r\n";
}

// Line n as a number: leading blanks, an optional sign, digits up to the first non-digit.
int64_t line_number(const LineImage *img, int n)
{
    long len;
    const char *s = line_text(img, n, &len);
    long i = 0;
    while (i < len && (s[i] == ' ' || s[i] == '\t'))
        i++;
    int neg = 0;
    if (i < len && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
    int64_t v = 0;
    constexpr int64_t kLimit = INT64_C(1) << 50; // far past any minute count; stops overflow
    while (i < len && s[i] >= '0' && s[i] <= '9' && v < kLimit)
        v = v * 10 + (s[i++] - '0');
    return neg ? -v : v;
}

// Empties an output buffer.
void out_reset(OutBuf *ob)
{
    ob->len = 0;
    ob->overflow = 0;
}

// Appends n bytes; what does not fit marks the buffer as overflowed.
void out_put(OutBuf *ob, const char *s, long n)
{
    if (n <= 0) return;
    if (n > kOutMax - ob->len) {
        ob->overflow = 1;
        return;
    }
    memcpy(ob->data + ob->len, s, static_cast<size_t>(n));
    ob->len += n;
}

// Appends a NUL-terminated text.
void out_str(OutBuf *ob, const char *s)
{
    out_put(ob, s, static_cast<long>(strlen(s)));
}

// Appends line n of img with its own line end, or fallback_end when it has none.
void out_line(OutBuf *ob, const LineImage *img, int n, const char *fallback_end)
{
    long len;
    const char *s = line_text(img, n, &len);
    out_put(ob, s, len);
    const char *e = line_end(img, n);
    out_str(ob, *e ? e : fallback_end);
}

// Appends a signed decimal number.
void out_number(OutBuf *ob, int64_t v)
{
    char buf[kNumTextMax];
    snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
    out_str(ob, buf);
}

// The first lines of the call's drop file, read once: the caller's line, name and node.
constexpr int kCallLines = 11;
constexpr int kCallLineMax = 64;
static char call_lines[kCallLines][kCallLineMax];

const char *dropfix_call_line(int n)
{
    static int read_once;
    if (!read_once) {
        read_once = 1;
        const DropfixKind *kind = dropfix_kind();
        DosFile *f = dos_exists(kind->name) ? dos_open(kind->name, DOS_READ, 1, DOS_DENY_NONE)
                                            : nullptr;
        for (int i = 0; f && i < kCallLines && dos_gets(call_lines[i], kCallLineMax, f); i++)
            call_lines[i][strcspn(call_lines[i], "\r\n")] = 0;
        if (f) dos_close(f);
        int door32 = kind == &dropfix_door32;
        sysoplog_set_caller(call_lines[door32 ? 5 : 9]);
        sysoplog_set_node(call_lines[door32 ? 10 : 3]);
    }
    return n >= 1 && n <= kCallLines ? call_lines[n - 1] : "";
}

// Writes all of msg to fd (a short write is retried; nothing else can be done).
static void write_all(int fd, const char *msg)
{
    size_t left = strlen(msg);
    while (left > 0) {
        ssize_t n = write(fd, msg, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        msg += n;
        left -= static_cast<size_t>(n);
    }
}

// 1 when the call's drop file says the caller is not on standard input: a local login (line 1
// COM0: of DOOR.SYS, comm type 0 of DOOR32.SYS), or a COM port whose HALVORIA_COMn names a
// device of its own (a serial caller, the loop on the sysop's terminal).
static int caller_elsewhere()
{
    const DropfixKind *kind = dropfix_kind();
    char line[32];
    snprintf(line, sizeof line, "%s", dropfix_call_line(1));
    if (kind == &dropfix_door32) return line[0] == '0';
    if (strncasecmp(line, "COM", 3) != 0 || !isdigit(static_cast<unsigned char>(line[3]))) return 0;
    if (line[3] == '0') return 1;
    char name[] = "HALVORIA_COMn";
    name[sizeof name - 2] = line[3];
    const char *dev = getenv(name);
    return dev && *dev && strcmp(dev, "stdio") != 0;
}

// The sysop's terminal for dropfix's messages, or -1. Standard input that is our own terminal
// is the caller's line on a forkpty host, unless the drop file puts the caller elsewhere.
static int sysop_terminal()
{
    static int fd = -2;
    if (fd == -2) {
        int on_stdin = tty_is_controlling(0);
        fd = on_stdin && !caller_elsewhere() ? -1 : tty_open_sysop(on_stdin ? -1 : 0, 0);
    }
    return fd;
}

// How much a message matters to the sysop log: failures are errors, a charge given up is a
// warning, the progress lines are the call's events.
static int message_level(const char *msg)
{
    if (strstr(msg, "Cannot ") || strstr(msg, "too large") || strstr(msg, "fewer than"))
        return kLogError;
    if (strstr(msg, "nothing charged") || strstr(msg, "stopped;"))
        return kLogWarning;
    return kLogNotice;
}

// A message for the sysop: on the sysop's terminal when there is one that is not the caller's
// (and the log does not already reach it), and in the sysop log. Never on the caller's line.
void dropfix_say(const char *msg)
{
    if (dropfix_msg_fd != 2) { // a test's own descriptor
        write_all(dropfix_msg_fd, msg);
        return;
    }
    int level = message_level(msg);
    dropfix_call_line(1); // the log's lines name the caller
    int term = sysop_terminal();
    if (term >= 0 && !(sysoplog_to_stderr() && tty_is_controlling(2)))
        write_all(term, msg);
    char text[kDropfixMsgMax];
    const char *s = msg + strspn(msg, "\n ");
    snprintf(text, sizeof text, "%s", s);
    text[strcspn(text, "\n")] = 0;
    sysoplog(level, "%s", text);
}
