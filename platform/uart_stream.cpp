// A socket or pipe seen as a UART. Carrier is "the connection is open", CTS is "the stream can
// take more", lowering DTR hangs it up. THR writes collect in a buffer that is written when the
// pump finds the descriptor writable or the buffer fills, so a busy line costs a few syscalls
// per buffer. CTS only says whether the buffer has room, so the driver may hand over a run of
// bytes after one look at it (tx_run) instead of one THR write after each look. RTS is honoured
// as a modem honours it: while it is low the descriptor is not read, so the caller's bytes wait
// in the socket or pipe (and TCP slows the caller down) instead of being thrown away. For a
// caller whose terminal expects UTF-8 the link translates: CP437's upper half goes out as UTF-8
// after the driver's queues, typed UTF-8 comes in as CP437 before them, so nothing that counts
// bytes in the kit sees the difference. The buffer, the reads, the writes and the open and close
// stay in one file a little over 600 lines: all of them move the same two cursors of the one
// UartLink, and apart they would trade their small helpers through a header.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/cp437.h"
#include "platform/uart_link.h"

UartLink *link_of(UartDevice *d)
{
    return static_cast<UartLink *>(d->impl);
}

static size_t out_free(UartLink *l)
{
    return kLinkOutLen - (l->out_len - l->out_pos);
}

// Moves the unwritten rest to the front so the buffer's tail has room.
static void out_compact(UartLink *l)
{
    if (l->out_pos == 0)
        return;
    memmove(l->out, l->out + l->out_pos, l->out_len - l->out_pos);
    l->out_len -= l->out_pos;
    l->out_pos = 0;
}

// Appends bytes for the descriptor (room has been checked or is made by a flush).
static void out_put(UartDevice *d, const uint8_t *b, size_t n)
{
    UartLink *l = link_of(d);
    if (d->hung_up)
        return;
    if (kLinkOutLen - l->out_len < n) {
        out_compact(l);
        if (kLinkOutLen - l->out_len < n)
            link_flush(d);
        out_compact(l);
        if (kLinkOutLen - l->out_len < n)
            return; // cannot happen while writers wait for CTS; dropping beats blocking
    }
    memcpy(l->out + l->out_len, b, n);
    l->out_len += n;
}

// Telnet answers go out ahead of anything written later.
static void out_replies(UartDevice *d)
{
    UartLink *l = link_of(d);
    uint8_t buf[kTelnetReplyLen];
    size_t n = telnet_take_reply(&l->tel, buf, sizeof buf);
    if (n)
        out_put(d, buf, n);
}

// CTS, DSR and DCD from the link: all down once it has hung up.
void link_refresh_lines(UartDevice *d)
{
    UartLink *l = link_of(d);
    uint8_t lines;
    if (d->hung_up)
        lines = kMsrCTS; // writes are dropped: nobody must wait for them
    else
        lines = (uint8_t)(kMsrDSR | kMsrDCD | (out_free(l) >= kLinkBurstRoom ? kMsrCTS : 0));
    if (l->modem_lines && !d->hung_up)
        return; // the tty device reads the real lines itself
    uart_core_set_lines(d, lines);
}

// The link is gone: carrier drops, nothing more is read or written.
void link_hang_up(UartDevice *d)
{
    UartLink *l = link_of(d);
    if (d->hung_up)
        return;
    d->hung_up = 1;
    l->out_pos = l->out_len = 0;
    l->in_count = 0;
    link_refresh_lines(d);
    uart_core_tx_done(d);
}

// Writes what the descriptor takes now. 0, or -1 when the link turned out to be gone.
int link_flush(UartDevice *d)
{
    UartLink *l = link_of(d);
    if (d->hung_up)
        return -1;
    int had_room = out_free(l) >= kLinkBurstRoom;
    while (l->out_len > l->out_pos) {
        size_t n = l->out_len - l->out_pos;
        ssize_t w;
        if (l->is_socket) {
            w = send(l->out_fd, l->out + l->out_pos, n, MSG_DONTWAIT | MSG_NOSIGNAL);
        } else {
            // POLLOUT on a pipe promises PIPE_BUF bytes; more could block.
            struct pollfd p = {l->out_fd, POLLOUT, 0};
            int ready = poll(&p, 1, 0);
            if (ready > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) {
                link_hang_up(d);
                return -1;
            }
            if (ready <= 0 || !(p.revents & POLLOUT))
                break;
            w = write(l->out_fd, l->out + l->out_pos, n > 4096 ? 4096 : n);
        }
        if (w > 0) {
            l->out_pos += (size_t)w;
            continue;
        }
        if (w < 0 && (errno == EINTR))
            continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        link_hang_up(d); // EPIPE, ECONNRESET, EIO: the caller is gone
        return -1;
    }
    if (l->out_pos == l->out_len)
        l->out_pos = l->out_len = 0;
    link_refresh_lines(d);
    if (!had_room && out_free(l) >= kLinkBurstRoom)
        uart_core_tx_done(d);
    return 0;
}

// Reads what the descriptor has (after POLLIN), through the telnet filter.
static void link_read(UartDevice *d)
{
    UartLink *l = link_of(d);
    size_t room = l->in_count < kLinkInLen ? kLinkInLen - l->in_count : 0;
    if (room == 0)
        return;
    uint8_t raw[kLinkReadChunk];
    // Decoding UTF-8 may give one byte more than it took (the "?" of a character cut short by
    // the first byte read): the ring has room for it.
    size_t want = room < sizeof raw ? room : sizeof raw;
    ssize_t r;
    if (l->is_socket)
        r = recv(l->in_fd, raw, want, MSG_DONTWAIT);
    else
        r = read(l->in_fd, raw, want);
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    if (r <= 0) {
        link_hang_up(d);
        return;
    }
    uint8_t data[kLinkReadChunk];
    size_t n = (size_t)r;
    const uint8_t *src = raw;
    if (l->telnet) {
        n = telnet_rx(&l->tel, raw, n, data);
        src = data;
        out_replies(d);
    }
    for (size_t i = 0; i < n; i++) {
        if (l->utf8) {
            uint8_t got[2];
            size_t k = utf8_in_byte(l, src[i], got);
            for (size_t j = 0; j < k; j++) {
                l->in[(l->in_head + l->in_count) % kLinkInRing] = got[j];
                l->in_count++;
            }
            continue;
        }
        l->in[(l->in_head + l->in_count) % kLinkInRing] = src[i];
        l->in_count++;
    }
}

// The receive FIFO has room: hand on what arrived, while RTS says the driver can take it.
static void link_rx_pull(UartDevice *d)
{
    UartLink *l = link_of(d);
    if (!(d->mcr & kMcrRTS))
        return;
    while (l->in_count > 0 && uart_core_rx_room(d) > 0) {
        uart_core_rx_push(d, l->in[l->in_head]);
        l->in_head = (l->in_head + 1) % kLinkInRing;
        l->in_count--;
    }
}

// RTS as the driver last wrote it. On a link with no modem behind it this program is the
// modem: RTS dropping takes back what the receive FIFO held and the driver had not read, so the
// driver's rule for a full queue (throw the byte away) never meets a byte on such a line.
void link_rts(UartDevice *d, uint8_t mcr)
{
    UartLink *l = link_of(d);
    if (!d->rx_holds || (mcr & kMcrRTS) || d->hung_up)
        return;
    uint8_t back[kUartFifoLen];
    size_t n = uart_core_rx_take_back(d, back, sizeof back);
    for (size_t i = n; i > 0; i--) {
        l->in_head = (l->in_head + kLinkInRing - 1) % kLinkInRing;
        l->in[l->in_head] = back[i - 1];
        l->in_count++;
    }
}

// 1 while the descriptor is to be read: room in the ring, and RTS up where we are the modem.
static int link_reading(UartDevice *d)
{
    UartLink *l = link_of(d);
    if (l->in_count >= kLinkInLen)
        return 0;
    return !d->rx_holds || (d->mcr & kMcrRTS);
}

static int link_tx_room(UartDevice *d)
{
    return d->hung_up || out_free(link_of(d)) >= kLinkBurstRoom;
}

static int link_tx_idle(UartDevice *d)
{
    UartLink *l = link_of(d);
    return d->hung_up || l->out_len == l->out_pos;
}

// A THR write: into the buffer (0xFF doubled on a telnet link, the upper half as UTF-8 for a
// UTF-8 caller, which never holds 0xFF); a full buffer is written out.
static void link_tx_byte(UartDevice *d, uint8_t b)
{
    UartLink *l = link_of(d);
    if (d->hung_up)
        return;
    uint8_t bytes[kCp437Utf8Max] = {b, 0, 0};
    size_t n = 1;
    if (l->utf8 && b >= 0x80)
        n = utf8_out(b, bytes);
    else if (l->telnet)
        n = telnet_tx(b, bytes);
    out_put(d, bytes, n);
    if (out_free(l) < kLinkBurstRoom) {
        link_flush(d);
        link_refresh_lines(d);
    }
}

// A run of THR writes for a UTF-8 caller: the same bytes as one tx_byte each while CTS stays
// up (a byte goes in while kLinkBurstRoom is free, give or take the eight looked at together).
static size_t link_tx_run_utf8(UartDevice *d, const uint8_t *b, size_t n)
{
    static_assert(kLinkBurstRoom > kUtf8Slack, "room for the slack");
    UartLink *l = link_of(d);
    const uint8_t *src = b, *end = b + n;
    while (src < end && !d->hung_up) {
        if (out_free(l) < kLinkBurstRoom) {
            link_flush(d);
            if (d->hung_up || out_free(l) < kLinkBurstRoom)
                break; // CTS low: the rest waits for the descriptor
        }
        if (kLinkOutLen - l->out_len < kLinkBurstRoom)
            out_compact(l);
        // Writing stops where the slack might not fit the buffer's tail, or where less than
        // kLinkBurstRoom would be free.
        uint8_t *stop = l->out + kLinkOutLen - kUtf8Slack;
        uint8_t *full = l->out + l->out_pos + (kLinkOutLen - kLinkBurstRoom);
        if (full < stop)
            stop = full;
        uint8_t *o = utf8_run(&src, end, l->out + l->out_len, stop);
        l->out_len = (size_t)(o - l->out);
    }
    if (d->hung_up)
        return n;
    if (out_free(l) < kLinkBurstRoom)
        link_flush(d);
    link_refresh_lines(d);
    return (size_t)(src - b);
}

// A run of THR writes: the same bytes as one tx_byte each while CTS stays up, copied in pieces
// between the 0xFF bytes a telnet link doubles. Returns the bytes taken (all once hung up:
// they are dropped, as single writes are).
static size_t link_tx_run(UartDevice *d, const uint8_t *b, size_t n)
{
    UartLink *l = link_of(d);
    if (l->utf8)
        return link_tx_run_utf8(d, b, n);
    size_t done = 0;
    while (done < n && !d->hung_up) {
        // A long run goes to the socket from where it lies once what is buffered has gone
        // ahead of it: a copy through the buffer would only cost a pass over every byte. What
        // the socket does not take now is buffered as usual.
        int direct = l->is_socket && n - done >= kLinkDirectMin;
        if (direct && l->out_len != l->out_pos) {
            link_flush(d);
            if (d->hung_up)
                break;
        }
        if (direct && l->out_len == l->out_pos) {
            size_t span = n - done;
            if (l->telnet) {
                const void *ff = memchr(b + done, 0xFF, span);
                if (ff)
                    span = (size_t)(static_cast<const uint8_t *>(ff) - (b + done));
            }
            if (span >= kLinkDirectMin) {
                ssize_t w = send(l->out_fd, b + done, span, MSG_DONTWAIT | MSG_NOSIGNAL);
                if (w > 0) {
                    done += (size_t)w;
                    continue;
                }
                if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    link_hang_up(d); // EPIPE, ECONNRESET: the caller is gone
                    break;
                }
            }
        }
        if (out_free(l) < kLinkBurstRoom) {
            link_flush(d);
            if (d->hung_up || out_free(l) < kLinkBurstRoom)
                break; // CTS low: the rest waits for the descriptor
        }
        // Bytes that go in while at least kLinkBurstRoom is free before each of them.
        size_t span = out_free(l) - kLinkBurstRoom + 1;
        if (span > n - done)
            span = n - done;
        if (kLinkOutLen - l->out_len < span + 1) // a doubled 0xFF takes one more
            out_compact(l);
        const uint8_t *src = b + done;
        if (l->telnet) {
            const void *ff = memchr(src, 0xFF, span);
            if (ff) {
                size_t plain = (size_t)(static_cast<const uint8_t *>(ff) - src);
                memcpy(l->out + l->out_len, src, plain);
                l->out_len += plain;
                l->out[l->out_len++] = 0xFF;
                l->out[l->out_len++] = 0xFF;
                done += plain + 1;
                continue;
            }
        }
        memcpy(l->out + l->out_len, src, span);
        l->out_len += span;
        done += span;
    }
    if (d->hung_up)
        return n;
    if (out_free(l) < kLinkBurstRoom)
        link_flush(d);
    link_refresh_lines(d);
    return done;
}

static void link_tx_flush(UartDevice *d)
{
    link_flush(d);
}

// The caller's character set: from now on every byte goes out and comes in translated, or not.
static void link_set_utf8(UartDevice *d, int on)
{
    UartLink *l = link_of(d);
    l->utf8 = on ? 1 : 0;
    l->in_need = 0;
}

// Lets a telnet client tell its character set and terminal type, and asks for them; nothing
// on a plain stream.
static void link_charset_ask(UartDevice *d, int ask)
{
    UartLink *l = link_of(d);
    if (!l->telnet || d->hung_up)
        return;
    telnet_ask_charset(&l->tel, ask);
    out_replies(d);
}

// What the telnet client said of its character set and terminal type so far.
static int link_charset_hint(UartDevice *d, char *ttype, size_t len)
{
    UartLink *l = link_of(d);
    if (len > 0)
        ttype[0] = 0;
    if (!l->telnet)
        return kCharsetAgreedNone;
    if (len > 0) {
        size_t k = strnlen(l->tel.ttype, sizeof l->tel.ttype);
        if (k >= len)
            k = len - 1;
        memcpy(ttype, l->tel.ttype, k);
        ttype[k] = 0;
    }
    if (l->tel.charset == kCharsetAgreedNone && l->tel.ttype_utf8)
        return kCharsetTypeUtf8;
    return l->tel.charset;
}

// DTR dropping hangs a stream up: a socket is shut down for both sides.
static void link_lines_out(UartDevice *d, uint8_t mcr)
{
    UartLink *l = link_of(d);
    link_rts(d, mcr);
    int dtr = (mcr & kMcrDTR) != 0;
    if (l->dtr_was && !dtr && !d->hung_up) {
        link_flush(d);
        if (l->is_socket)
            shutdown(l->out_fd, SHUT_RDWR);
        link_hang_up(d);
    }
    l->dtr_was = dtr;
}

// Slot 0: the input descriptor (and output, when they are one); slot 1: a separate output.
static int link_watch(UartDevice *d, int slot, short *events)
{
    UartLink *l = link_of(d);
    *events = 0;
    if (d->hung_up)
        return -1;
    int pending_out = l->out_len > l->out_pos;
    // Deferred bytes are written when the buffer fills or on tx_flush; the descriptor is
    // waited for only once it could not take a full buffer.
    if (d->tx_defer && out_free(l) >= kLinkBurstRoom)
        pending_out = 0;
    if (slot == 0) {
        // A half-closed socket is noticed when it is read; asking for POLLRDHUP while not
        // reading would wake the pump for it again and again.
        if (link_reading(d))
            *events |= (short)(POLLIN | (l->is_socket ? POLLRDHUP : 0));
        if (l->out_fd == l->in_fd && pending_out)
            *events |= POLLOUT;
        return l->in_fd;
    }
    if (slot == 1 && l->out_fd != l->in_fd) {
        if (pending_out)
            *events |= POLLOUT;
        return l->out_fd; // watched even when idle: POLLERR tells of a reader gone
    }
    return -1;
}

// The pump found one of the descriptors ready.
static void link_service(UartDevice *d, int fd, short revents)
{
    UartLink *l = link_of(d);
    if (d->hung_up)
        return;
    if (fd == l->out_fd && (revents & POLLOUT))
        link_flush(d);
    if (fd == l->in_fd && (revents & (POLLIN | POLLHUP | POLLERR | POLLRDHUP))) {
        // A hang-up is read through even while input is held: what is left is kept (or found
        // to be the end) rather than polled for again.
        int gone = (revents & (POLLHUP | POLLERR)) != 0;
        if (link_reading(d) || (gone && l->in_count < kLinkInLen))
            link_read(d);
        else if (gone)
            link_hang_up(d);
    } else if (revents & (POLLHUP | POLLERR | POLLNVAL)) {
        link_hang_up(d);
    }
    if (!d->hung_up && l->telnet && l->tel.reply_len)
        out_replies(d);
}

// The link's state with its buffers, in pages of its own: they arrive zeroed and are only
// faulted in as the line uses them, where clearing them on the heap would touch every one
// before the caller's first byte.
static UartLink *link_alloc()
{
    void *p = mmap(nullptr, sizeof(UartLink), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                   -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<UartLink *>(p);
}

static void link_release(UartLink *l)
{
    if (l)
        munmap(l, sizeof(UartLink));
}

void link_free(UartDevice *d)
{
    UartLink *l = link_of(d);
    if (l->owns_fds) {
        close(l->in_fd);
        if (l->out_fd != l->in_fd)
            close(l->out_fd);
    }
    link_release(l);
    free(d);
}

// Closing a stream: what is buffered goes out if it can within a moment.
void link_drain(UartDevice *d)
{
    UartLink *l = link_of(d);
    for (int tries = 0; tries < 20 && !d->hung_up && l->out_len > l->out_pos; tries++) {
        struct pollfd p = {l->out_fd, POLLOUT, 0};
        poll(&p, 1, 50);
        link_flush(d);
    }
}

static void link_close(UartDevice *d)
{
    link_drain(d);
    UartLink *l = link_of(d);
    if (l->nodelay_was == 0) {
        int off = 0;
        setsockopt(l->out_fd, IPPROTO_TCP, TCP_NODELAY, &off, sizeof off);
    }
    link_free(d);
}

// Our own buffer already gathers the bytes into large writes; the kernel's holding back of a
// small one until the last is acknowledged (Nagle) only delays the end of a screen, and with
// the caller's delayed acknowledgement by some 40 ms. It goes back as it was at close.
static void link_nodelay(UartLink *l)
{
    int was = 0;
    socklen_t len = sizeof was;
    if (getsockopt(l->out_fd, IPPROTO_TCP, TCP_NODELAY, &was, &len) != 0 || was)
        return;
    int on = 1;
    if (setsockopt(l->out_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0)
        l->nodelay_was = 0;
}

// 1 when fd is a stream socket of the internet families.
static int is_tcp_socket(int fd)
{
    struct sockaddr_storage ss;
    socklen_t len = sizeof ss;
    if (getsockname(fd, reinterpret_cast<struct sockaddr *>(&ss), &len) != 0)
        return 0;
    int type = 0;
    socklen_t tlen = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &tlen) != 0 || type != SOCK_STREAM)
        return 0;
    return ss.ss_family == AF_INET || ss.ss_family == AF_INET6;
}

static int is_socket(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

UartDevice *link_device_new(int in_fd, int out_fd, int owns_fds)
{
    UartDevice *d = static_cast<UartDevice *>(calloc(1, sizeof(UartDevice)));
    UartLink *l = link_alloc();
    if (!d || !l) {
        free(d);
        link_release(l);
        return nullptr;
    }
    uart_core_init(d, 1);
    d->watch = link_watch;
    d->service = link_service;
    d->close = link_close;
    d->kind = "stream";
    d->tx_room = link_tx_room;
    d->tx_idle = link_tx_idle;
    d->tx_byte = link_tx_byte;
    d->lines_out = link_lines_out;
    d->rx_pull = link_rx_pull;
    d->tx_run = link_tx_run;
    d->tx_flush = link_tx_flush;
    d->rx_holds = 1;
    d->set_utf8 = link_set_utf8;
    d->charset_ask = link_charset_ask;
    d->charset_hint = link_charset_hint;
    d->impl = l;
    l->in_fd = in_fd;
    l->out_fd = out_fd;
    l->owns_fds = owns_fds;
    l->is_socket = is_socket(out_fd) && is_socket(in_fd);
    l->nodelay_was = -1;
    telnet_init(&l->tel);
    return d;
}

// A stream as the caller's line.
UartDevice *uart_stream_open(int in_fd, int out_fd, int telnet, int owns_fds)
{
    if (in_fd < 0 || out_fd < 0 || fcntl(in_fd, F_GETFD) < 0 || fcntl(out_fd, F_GETFD) < 0)
        return nullptr;
    UartDevice *d = link_device_new(in_fd, out_fd, owns_fds);
    if (!d)
        return nullptr;
    UartLink *l = link_of(d);
    if (telnet < 0) {
        const char *env = getenv("HALVORIA_TELNET");
        if (env && (env[0] == '0' || env[0] == '1'))
            telnet = env[0] - '0';
        else
            telnet = is_tcp_socket(in_fd);
    }
    l->telnet = telnet;
    d->lines_evented = 1;
    if (is_tcp_socket(out_fd))
        link_nodelay(l);
    if (telnet) {
        telnet_greet(&l->tel);
        out_replies(d);
    }
    link_refresh_lines(d);
    d->msr_seen = d->msr_lines;
    d->msr_delta = 0;
    return d;
}
