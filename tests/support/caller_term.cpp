// The caller's terminal on a socket: a telnet client's half of the protocol, CP437 turned into
// UTF-8, and libvterm for the screen.
#include "support/caller_term.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <vterm.h>

#include "platform/screen.h"
#include "support/testutil.h"
#include "support/vtcell.h"

namespace
{

constexpr uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250,
                  kSe = 240;
constexpr uint8_t kOptBinary = 0, kOptEcho = 1, kOptSga = 3, kOptTtype = 24, kOptCharset = 42;

enum { kCtData, kCtIac, kCtOpt, kCtSb, kCtSbIac };

} // namespace

int pc_colour(int ansi_index)
{
    static const int kPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    if (ansi_index < 0 || ansi_index > 15) return -1;
    return kPc[ansi_index & 7] + (ansi_index & 8);
}

bool CallerTerm::open(int sock, bool speak_telnet, int rows, int cols)
{
    if (sock < 0 || vt) return false;
    fd = sock;
    telnet = speak_telnet;
    vt = vterm_new(rows, cols);
    vterm_set_utf8(vt, 1);
    vterm_output_set_callback(vt, vt_output, this);
    VTermScreen *scr = vterm_obtain_screen(vt);
    vterm_screen_reset(scr, 1);
    vterm_state_set_bold_highbright(vterm_obtain_state(vt), 1);
    return true;
}

CallerTerm::~CallerTerm()
{
    if (fd >= 0) close(fd);
    if (vt) vterm_free(vt);
}

void CallerTerm::type(const std::string &keys)
{
    if (!telnet) {
        tu_write_all(fd, keys);
        return;
    }
    std::string out;
    for (char ch : keys) {
        out += ch;
        if (static_cast<uint8_t>(ch) == kIac) out += ch;
        if (ch == '\r') out += '\0';
    }
    tu_write_all(fd, out);
}

void CallerTerm::send_raw(const std::string &bytes)
{
    tu_write_all(fd, bytes);
}

// The terminal's answers to what it was asked (the cursor position) go back as it would send
// them, when it is one that answers.
void CallerTerm::vt_output(const char *s, size_t len, void *user)
{
    CallerTerm *t = static_cast<CallerTerm *>(user);
    if (t->answer_queries && t->fd >= 0) tu_write_all(t->fd, std::string(s, len));
}

// A subnegotiation from the server, IAC SB first: a client that does CHARSET accepts UTF-8;
// one with a terminal type tells it.
void CallerTerm::subneg(const std::string &cmd)
{
    if (cmd.size() < 4) return;
    uint8_t opt = static_cast<uint8_t>(cmd[2]);
    std::string head = {static_cast<char>(kIac), static_cast<char>(kSb), static_cast<char>(opt)};
    std::string tail = {static_cast<char>(kIac), static_cast<char>(kSe)};
    if (opt == kOptCharset && charset_utf8 && cmd[3] == 1 &&
        cmd.find("UTF-8") != std::string::npos)
        tu_write_all(fd, head + "\x02UTF-8" + tail);
    if (opt == kOptTtype && !ttype.empty() && cmd[3] == 1)
        tu_write_all(fd, head + std::string(1, '\0') + ttype + tail);
}

// A client that takes the server's echo and go-ahead suppression (and binary), does nothing
// else itself, and answers only changes of state, as the telnet client does.
void CallerTerm::answer(uint8_t verb, uint8_t opt)
{
    std::string reply;
    if (verb == kWill && !him_on[opt]) {
        bool ok = opt == kOptEcho || opt == kOptSga || opt == kOptBinary ||
                  (opt == kOptCharset && charset_utf8);
        him_on[opt] = ok;
        reply = {static_cast<char>(kIac), static_cast<char>(ok ? kDo : kDont),
                 static_cast<char>(opt)};
    } else if (verb == kWont && him_on[opt]) {
        him_on[opt] = false;
        reply = {static_cast<char>(kIac), static_cast<char>(kDont), static_cast<char>(opt)};
    } else if (verb == kDo) {
        bool ok = opt == kOptTtype && !ttype.empty();
        reply = {static_cast<char>(kIac), static_cast<char>(ok ? kWill : kWont),
                 static_cast<char>(opt)};
    }
    if (!reply.empty()) tu_write_all(fd, reply);
}

// Bytes from the wire: telnet commands out (and answered), the data to the screen.
void CallerTerm::take(const uint8_t *buf, size_t n)
{
    wire.append(reinterpret_cast<const char *>(buf), n);
    if (!telnet) {
        feed(std::string(reinterpret_cast<const char *>(buf), n));
        return;
    }
    std::string out;
    for (size_t i = 0; i < n; i++) {
        uint8_t b = buf[i];
        switch (tel_state) {
        case kCtData:
            if (b == kIac) {
                tel_state = kCtIac;
                tel_cmd.assign(1, static_cast<char>(b));
            } else {
                out += static_cast<char>(b);
            }
            break;
        case kCtIac:
            if (b == kIac) {
                out += static_cast<char>(b);
                tel_state = kCtData;
                break;
            }
            tel_cmd += static_cast<char>(b);
            if (b >= kWill) {
                tel_state = kCtOpt;
            } else if (b == kSb) {
                tel_state = kCtSb;
            } else {
                commands.push_back(tel_cmd);
                tel_state = kCtData;
            }
            break;
        case kCtOpt:
            tel_cmd += static_cast<char>(b);
            commands.push_back(tel_cmd);
            answer(static_cast<uint8_t>(tel_cmd[1]), b);
            tel_state = kCtData;
            break;
        case kCtSb:
            tel_cmd += static_cast<char>(b);
            if (b == kIac) tel_state = kCtSbIac;
            break;
        default:
            tel_cmd += static_cast<char>(b);
            if (b == kSe) {
                commands.push_back(tel_cmd);
                subneg(tel_cmd);
                tel_state = kCtData;
            } else {
                tel_state = kCtSb;
            }
            break;
        }
    }
    feed(out);
}

// CP437 into UTF-8 for libvterm: bytes 80h-FFh become their PC glyphs; control codes stay.
// A RIP terminal answers the RIP query where the query stands in the stream: ahead of its
// answers to whatever was asked after it, as a terminal handles what it is sent in order.
void CallerTerm::feed(const std::string &cp437)
{
    size_t from = 0;
    for (size_t i = 0; i < cp437.size() && !rip_answer.empty(); i++) {
        static const char kQuery[] = "\x1b[!";
        rip_seen = cp437[i] == kQuery[rip_seen] ? rip_seen + 1 : cp437[i] == '\x1b' ? 1 : 0;
        if (rip_seen == 3) {
            show(cp437.substr(from, i + 1 - from));
            tu_write_all(fd, rip_answer);
            from = i + 1;
            rip_seen = 0;
        }
    }
    show(from == 0 ? cp437 : cp437.substr(from));
}

void CallerTerm::show(const std::string &cp437)
{
    data += cp437;
    if (utf8) {
        vterm_input_write(vt, cp437.data(), cp437.size());
        return;
    }
    std::string u;
    for (char ch : cp437) {
        uint8_t b = static_cast<uint8_t>(ch);
        if (b >= 0x80)
            tu_utf8(u, cp437_unicode[b]);
        else
            u += ch;
    }
    if (!u.empty()) vterm_input_write(vt, u.data(), u.size());
}

void CallerTerm::pump(int ms)
{
    long long until = tu_now_ms() + ms;
    while (fd >= 0 && !closed) {
        long long left = until - tu_now_ms();
        struct pollfd p = {fd, POLLIN, 0};
        int r = poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
        if (r <= 0) {
            if (left <= 0) return;
            continue;
        }
        uint8_t buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            closed = true;
            return;
        }
        take(buf, static_cast<size_t>(n));
    }
}

bool CallerTerm::wait_for(const std::string &text, int timeout_ms)
{
    long long until = tu_now_ms() + timeout_ms;
    for (;;) {
        if (screen().find(text) != std::string::npos) return true;
        long long left = until - tu_now_ms();
        if (left <= 0 || closed) return false;
        pump(left < 20 ? static_cast<int>(left) : 20);
    }
}

bool CallerTerm::wait_closed(int timeout_ms)
{
    long long until = tu_now_ms() + timeout_ms;
    while (!closed) {
        long long left = until - tu_now_ms();
        if (left <= 0) return false;
        pump(static_cast<int>(left));
    }
    return true;
}

std::string CallerTerm::row(int r) const
{
    std::string out;
    if (!vt) return out;
    int rows = 0, cols = 0;
    vterm_get_size(vt, &rows, &cols);
    if (r < 0 || r >= rows) return out;
    for (int c = 0; c < cols; c++) {
        VTermScreenCell cell = tu_vt_cell(vt, r, c);
        if (cell.chars[0] == 0) out += ' ';
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i]; i++)
            tu_utf8(out, cell.chars[i]);
    }
    size_t end = out.find_last_not_of(' ');
    out.erase(end == std::string::npos ? 0 : end + 1);
    return out;
}

std::string CallerTerm::screen() const
{
    std::string out;
    int rows = 0, cols = 0;
    if (vt) vterm_get_size(vt, &rows, &cols);
    for (int r = 0; r < rows; r++) {
        if (r) out += '\n';
        out += row(r);
    }
    return out;
}

int CallerTerm::find_row(const std::string &text) const
{
    int rows = 0, cols = 0;
    if (vt) vterm_get_size(vt, &rows, &cols);
    for (int r = 0; r < rows; r++)
        if (row(r).find(text) != std::string::npos) return r;
    return -1;
}

uint32_t CallerTerm::glyph(int r, int c) const
{
    return tu_vt_cell(vt, r, c).chars[0];
}

int CallerTerm::fg(int r, int c) const
{
    return tu_vt_index(tu_vt_cell(vt, r, c).fg, 7);
}

int CallerTerm::pc_fg(int r, int c) const
{
    return pc_colour(fg(r, c));
}

int CallerTerm::bg(int r, int c) const
{
    return tu_vt_index(tu_vt_cell(vt, r, c).bg, 0);
}

void CallerTerm::cursor(int *r, int *c) const
{
    VTermPos pos = {0, 0};
    if (vt) vterm_state_get_cursorpos(vterm_obtain_state(vt), &pos);
    if (r) *r = pos.row;
    if (c) *c = pos.col;
}

int CallerTerm::count_command(const std::string &cmd) const
{
    int n = 0;
    for (const std::string &c : commands)
        n += c == cmd;
    return n;
}
