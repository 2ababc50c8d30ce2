// The caller's line for a terminal that takes UTF-8: CP437's upper half goes out as UTF-8 (byte
// by byte and in runs, plain and telnet), control bytes and escapes unchanged, and what the
// caller types in UTF-8 comes in as CP437 or "?".
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/uart.h"
#include "platform/uart_link.h"
#include "support/testutil.h"
#include "support/uart_service.h"

namespace
{

// A UTF-8 caller's line on a socket pair: the device on sv[0], the caller on sv[1].
struct Line {
    int sv[2] = {-1, -1};
    UartDevice *d = nullptr;
    explicit Line(int telnet)
    {
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        d = uart_stream_open(sv[0], sv[0], telnet, 0);
        EXPECT_NE(d, nullptr);
        d->write(d, UART_FCR, 0xC1);
        d->write(d, UART_MCR, 0x0B);
        d->write(d, UART_IER, 0x0D);
        d->set_utf8(d, 1);
        if (telnet) { // the greeting out of the way
            tu_service(d);
            std::string greet;
            tu_read_some(sv[1], &greet, 200);
        }
    }
    ~Line()
    {
        if (d)
            d->close(d);
        close(sv[0]);
        close(sv[1]);
    }
    // Everything the caller receives until want bytes came (or a pause).
    std::string received(size_t want)
    {
        std::string got;
        while (got.size() < want) {
            tu_service(d, 10);
            if (tu_read_some(sv[1], &got, 200) <= 0)
                break;
        }
        return got;
    }
    // What the kit reads after the caller typed bytes (each string one write).
    std::string typed(std::initializer_list<std::string> writes)
    {
        for (const std::string &w : writes) {
            tu_write_all(sv[1], w);
            tu_service(d, 200);
        }
        std::string got;
        while (d->read(d, UART_LSR) & kLsrDR)
            got += (char)d->read(d, UART_RBR);
        return got;
    }
};

// An independent decoder for what the caller receives: the code points, one per character.
std::u32string decode(const std::string &s)
{
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        unsigned char b = (unsigned char)s[i];
        int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t cp = n == 1 ? b : b & (0x7F >> n);
        for (int k = 1; k < n && i + k < s.size(); k++)
            cp = (cp << 6) | ((unsigned char)s[i + k] & 0x3F);
        out += cp;
        i += (size_t)n;
    }
    return out;
}

// Every code 00h-FFh, with what a UTF-8 terminal must get for it: the code as it is below 80h,
// its PC glyph above.
std::string all_codes(std::u32string *want)
{
    std::string codes;
    for (int c = 0; c < 256; c++) {
        codes += (char)c;
        *want += c < 0x80 ? (char32_t)c : (char32_t)cp437_unicode[c];
    }
    return codes;
}

TEST(CharsetLine, EveryUpperCodeGoesOutAsItsGlyphByteByByteAndInRuns)
{
    for (int telnet = 0; telnet <= 1; telnet++) {
        SCOPED_TRACE(telnet ? "telnet" : "plain stream");
        std::u32string want;
        std::string codes = all_codes(&want);
        {
            Line l(telnet);
            for (char c : codes)
                l.d->write(l.d, UART_THR, (uint8_t)c);
            std::string got = l.received(128 + 2 * 128);
            EXPECT_EQ(decode(got), want);
            EXPECT_EQ(got.find('\xff'), std::string::npos) << "0xFF goes as U+00A0, never IAC";
        }
        {
            Line l(telnet);
            size_t took = uart_core_write_run(l.d, (const uint8_t *)codes.data(), codes.size());
            EXPECT_EQ(took, codes.size());
            EXPECT_EQ(decode(l.received(128 + 2 * 128)), want);
        }
    }
    // A few glyphs spelled out, so the table itself is checked against the PC's.
    struct {
        uint8_t code;
        const char *utf8;
    } rows[] = {{0xC9, "\xe2\x95\x94"}, {0xCD, "\xe2\x95\x90"}, {0xB0, "\xe2\x96\x91"},
                {0xDB, "\xe2\x96\x88"}, {0x80, "\xc3\x87"},     {0xE1, "\xc3\x9f"},
                {0xFF, "\xc2\xa0"},     {0x9C, "\xc2\xa3"}};
    Line l(0);
    for (auto &r : rows) {
        l.d->write(l.d, UART_THR, r.code);
        EXPECT_EQ(l.received(strlen(r.utf8)), r.utf8) << std::hex << (int)r.code;
    }
}

// UTF-8 for CP437 text, from the code points (not from the line's tables).
std::string encoded(const std::string &cp437)
{
    std::string out;
    for (unsigned char c : cp437) {
        uint32_t cp = c < 0x80 ? c : cp437_unicode[c];
        if (cp < 0x80) {
            out += (char)cp;
        } else if (cp < 0x800) {
            out += (char)(0xC0 | (cp >> 6));
            out += (char)(0x80 | (cp & 0x3F));
        } else {
            out += (char)(0xE0 | (cp >> 12));
            out += (char)(0x80 | ((cp >> 6) & 0x3F));
            out += (char)(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

// Runs of every length from several starts in screens of different mixes: the run's coding
// looks at many bytes together and must be right wherever a run starts, ends or mixes the
// halves (a NUL among frame characters is a byte of its own, not a gap).
TEST(CharsetLine, RunsOfEveryLengthAndMixComeOutWhole)
{
    static const char kFrames[] = "\xc9\xcd\xcd\xbb ab\xb0\xb1\xdb";
    struct Mix {
        const char *name;
        int (*code)(unsigned i);
    } mixes[] = {
        {"frames and text", [](unsigned i) { return kFrames[i % 10] & 0xFF; }},
        {"upper half only", [](unsigned i) { return (int)(0x80 + (i * 37) % 128); }},
        {"NULs among frames", [](unsigned i) { return i % 3 == 1 ? 0 : 0xC4 + (int)(i % 7); }},
        {"every code", [](unsigned i) { return (int)((i * 91) & 0xFF); }},
        {"a high byte in long text",
         [](unsigned i) { return i % 41 == 40 ? 0x82 : 'a' + (int)(i % 26); }},
    };
    for (const Mix &m : mixes) {
        SCOPED_TRACE(m.name);
        std::string screen;
        for (unsigned i = 0; i < 200; i++)
            screen += (char)m.code(i);
        for (size_t start : {0u, 1u, 7u, 15u, 16u, 17u}) {
            for (size_t len = 1; start + len <= screen.size(); len += (len < 40 ? 1 : 13)) {
                std::string part = screen.substr(start, len), want = encoded(part);
                Line l(0);
                ASSERT_EQ(uart_core_write_run(l.d, (const uint8_t *)part.data(), len), len);
                ASSERT_EQ(l.received(want.size()), want) << "start " << start << ", " << len;
            }
        }
    }
}

// A long screen of frames and escapes in runs that fill the line's buffer: what arrives is the
// whole screen translated, nothing lost or doubled where a run stopped for room.
TEST(CharsetLine, LongRunsStopForRoomAndLoseNothing)
{
    std::string screen, want;
    for (int i = 0; screen.size() < 600000; i++) {
        screen += "\x1b[1;34m\xc9\xcd\xcd\xbb \xb0\xb1\xb2\xdb line ";
        want += "\x1b[1;34m\xe2\x95\x94\xe2\x95\x90\xe2\x95\x90\xe2\x95\x97 "
                "\xe2\x96\x91\xe2\x96\x92\xe2\x96\x93\xe2\x96\x88 line ";
        screen += std::to_string(i) + "\r\n";
        want += std::to_string(i) + "\r\n";
    }
    Line l(1);
    std::string got;
    size_t sent = 0;
    while (sent < screen.size() || got.size() < want.size()) {
        if (sent < screen.size())
            sent += uart_core_write_run(l.d, (const uint8_t *)screen.data() + sent,
                                        screen.size() - sent);
        tu_service(l.d, 5);
        if (tu_read_some(l.sv[1], &got, sent < screen.size() ? 5 : 300) <= 0 &&
            sent == screen.size())
            break;
    }
    EXPECT_EQ(sent, screen.size());
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
}

TEST(CharsetLine, TypedUtf8ComesInAsCp437OrAQuestionMark)
{
    struct Case {
        const char *name;
        std::initializer_list<std::string> writes;
        std::string want;
    } cases[] = {
        {"ASCII and escapes as they are", {"ab\x1b[A\r"}, "ab\x1b[A\r"},
        {"letters the PC has", {"\xc3\xa9\xc3\xb1\xc3\x87"}, "\x82\xa4\x80"},
        {"a frame glyph and the no-break space", {"\xe2\x95\x94\xc2\xa0"}, "\xc9\xff"},
        {"a character the PC lacks", {"\xe2\x82\xac"}, "?"},
        {"a glyph of the control range is no control key", {"\xe2\x98\xba\xe2\x99\x82"}, "??"},
        {"split across two reads", {"\xe2\x95", "\x94x"}, "\xc9x"},
        {"cut short by the next key", {"\xc3" "A"}, "?A"},
        {"a stray continuation and invalid leads", {"\x80\xc0\xaf\xff"}, "????"},
        {"overlong and surrogate forms", {"\xe0\x80\xaf\xed\xa0\x80"}, "??"},
        {"a character beyond the plane", {"\xf0\x9f\x98\x80"}, "?"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Line l(0);
        EXPECT_EQ(l.typed(c.writes), c.want);
    }
    // Through telnet first: IAC IAC is one 0xFF byte (no UTF-8), CR NUL one CR.
    Line t(1);
    EXPECT_EQ(t.typed({std::string("\xc3\xa9\r\0", 4), "\xff\xff"}), "\x82\r?");
}

TEST(CharsetLine, OffAgainCarriesBytesAsTheyAre)
{
    Line l(0);
    l.d->set_utf8(l.d, 0);
    l.d->write(l.d, UART_THR, 0xC9);
    EXPECT_EQ(l.received(1), "\xc9");
    EXPECT_EQ(l.typed({"\xc3\xa9"}), "\xc3\xa9");
}

} // namespace

// utf8_run's vector path against its word and byte loops on the same random text in buffers of
// the same room (emptied whenever a run stops short, as the link's is), every length from
// nothing to a few hundred bytes and every mix of halves: the two give the same bytes. It runs
// only where the processor has the path (AVX-512 VBMI2); elsewhere the fuzz target utf8
// compares the loops against a coding of its own.
static std::string coded_by_runs(const std::string &src, size_t room)
{
    std::vector<uint8_t> buf(room + kUtf8Slack + 64);
    std::string out;
    const uint8_t *p = (const uint8_t *)src.data(), *end = p + src.size();
    while (p < end) {
        uint8_t *o = utf8_run(&p, end, buf.data(), buf.data() + room);
        out.append((const char *)buf.data(), (size_t)(o - buf.data()));
    }
    return out;
}

TEST(CharsetLine, VectorPathCodesAsThePlainLoops)
{
    if (!utf8_vector_path())
        GTEST_SKIP() << "this processor has no AVX-512 VBMI2: the vector path cannot run here";
    uint64_t seed = 0x9E3779B97F4A7C15ull;
    auto next = [&seed] {
        seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
        return seed;
    };
    for (int round = 0; round < 20000; round++) {
        size_t len = next() % 400;
        int upper_share = (int)(next() % 101); // percent of bytes from the upper half
        std::string src(len, 0);
        for (char &c : src) {
            uint64_t r = next();
            c = (char)((int)(r % 100) < upper_share ? 0x80 | (r >> 8 & 0x7F) : r >> 8 & 0x7F);
        }
        size_t room = next() % 600;
        utf8_vectors_on = 1;
        std::string vec = coded_by_runs(src, room);
        utf8_vectors_on = 0;
        std::string plain = coded_by_runs(src, room);
        utf8_vectors_on = 1;
        ASSERT_EQ(vec, plain) << "round " << round << ", " << len << " bytes, room " << room;
    }
}
