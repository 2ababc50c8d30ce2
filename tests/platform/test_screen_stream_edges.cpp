// Held console writes at their edges: starts the first differential test does not make
// (a window that does not begin on the top row, the driver in the middle of a sequence, a held
// buffer cut on every byte around its end), services called between full buffers of a long
// held run, and long parameters around the vector scan's sixteen-byte load.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/console_twin.h"

constexpr size_t kBuf = 64 * 1024; // the held buffer's size, where a held run is applied

// Something the program does between two console writes; the byte path does it at the same
// place in the stream.
enum EdgeService {
    kSvcNone,
    kSvcGetCursor,   // 03h
    kSvcSetCursor,   // 02h to a row in the window
    kSvcWriteCells,  // 09h, three cells
    kSvcTeletype,    // 0Eh, one printable
    kSvcRowText,     // the cells read for a test
    kSvcWindow,      // the window's last row moved, as the kit does it (sync first)
    kSvcScroll,      // 06h of a region
    kSvcCount
};

// One service, with what it takes from a seed.
static void edge_service(int svc, uint32_t seed)
{
    int row = 0, col = 0;
    char text[kScreenCols + 1];
    switch (svc) {
    case kSvcGetCursor: bios_get_cursor(&row, &col); break;
    case kSvcSetCursor: bios_set_cursor(static_cast<int>(seed % 23), static_cast<int>(seed % 80)); break;
    case kSvcWriteCells: bios_write_char_attr('Z', 0x4E, 3); break;
    case kSvcTeletype: bios_teletype('t'); break;
    case kSvcRowText: screen_row_text(static_cast<int>(seed % 25), text, sizeof text); break;
    case kSvcWindow:
        screen_sync();
        window_bottom = static_cast<uint8_t>(10 + seed % 15);
        break;
    case kSvcScroll: bios_scroll_up(1, 0x17, 2, 0, 20, 79); break;
    default: break;
    }
}

// A held piece: its length, and the service done after it.
struct EdgePiece {
    size_t len;
    int svc;
    int look; // screen_apply_held after it (somebody looked)
};

// The same bytes two ways from start (window_top as given, prefix fed byte by byte first, so
// the driver may begin in a sequence); pieces cut the held way and place the services. 0 when
// both agree, 1 when they differ after the data, 2 when only the probe shows it.
static int edge_twin(const std::string &prefix, const std::string &data, const ConsoleStart &st,
                       int top, const std::vector<EdgePiece> &pieces)
{
    static ConsoleState byte_way, held_way, byte_probe;
    const uint8_t *p = reinterpret_cast<const uint8_t *>(data.data());

    console_begin(st);
    window_top = static_cast<uint8_t>(top);
    for (char c : prefix)
        dos_display_char(static_cast<uint8_t>(c));
    size_t at = 0;
    uint32_t seed = 7;
    for (const EdgePiece &pc : pieces) {
        for (size_t k = 0; k < pc.len && at < data.size(); k++)
            dos_display_char(p[at++]);
        edge_service(pc.svc, seed = seed * 1103515245u + 12345u);
    }
    while (at < data.size())
        dos_display_char(p[at++]);
    byte_way = console_state();
    console_probe();
    byte_probe = console_state();

    console_begin(st);
    window_top = static_cast<uint8_t>(top);
    for (char c : prefix)
        dos_display_char(static_cast<uint8_t>(c));
    screen_hold(1);
    at = 0;
    seed = 7;
    for (const EdgePiece &pc : pieces) {
        size_t k = pc.len < data.size() - at ? pc.len : data.size() - at;
        dos_write_console(data.data() + at, k);
        at += k;
        edge_service(pc.svc, seed = seed * 1103515245u + 12345u);
        if (pc.look)
            screen_apply_held();
    }
    if (at < data.size())
        dos_write_console(data.data() + at, data.size() - at);
    screen_hold(0);
    held_way = console_state();
    if (!(held_way == byte_way))
        return 1;
    console_probe();
    held_way = console_state();
    return held_way == byte_probe ? 0 : 2;
}

// Tokens of screens and of everything that ends a run, long parameters among them.
static const char *const kEdgeTokens[] = {
    "\r\n", "\n", "\n", "\r", "\b", "\033[0m", "\033[1;31m", "\033[;44m", "\033[7m", "\033[27m",
    "\033[5C", "\033[C", "\033[2D", "\033[K", "\033[1K", "\033[H", "\033[3;7H", "\033[2J", "\033[s",
    "\033[u", "\033[A", "\033[12B", "\t", "\a", "\x7f", "\033", "\033[", "\033[1;", "x",
    "hello world ", "\xdb\xb2\xb1\xb0", "                                        ", "\033[0J",
    "\033[00000000000000m", "\033[000000000000000m", "\033[0000000000000000m",
    "\033[00000000000000000m", "\033[0000000000000000001m", "\033[000000000000001;7m",
    "\033[1;1;1;1;1;1;1;1;1;1;1;0m", "\033[;;;;;;;;;;;;;;;;;;;;C", "\033[0000000000000000003D",
    "\033[0000000000000000002K", "\033[?7h", "\033[1\r", "\033[2\n", "\033[3\b", "\033\033[m",
    "\033x", "\033[\033[31m", nullptr /* a NUL */, "\x1a", "\x0e",
    "12345678901234567890;;", "[1m", "mCDK;;0",
};

static std::string edge_random(uint32_t *seed, size_t bytes)
{
    std::string s;
    constexpr size_t kTok = sizeof kEdgeTokens / sizeof kEdgeTokens[0];
    while (s.size() < bytes) {
        *seed = *seed * 1103515245u + 12345u;
        size_t t = (*seed >> 16) % kTok;
        if (!kEdgeTokens[t])
            s.push_back('\0');
        else
            s += kEdgeTokens[t];
    }
    return s;
}

// Plain text with line feeds: a long screen the replay skips most of.
static std::string edge_lines(size_t bytes, uint32_t seed)
{
    std::string s;
    int i = 0;
    while (s.size() < bytes) {
        seed = seed * 1103515245u + 12345u;
        s += "\033[1;3" + std::to_string(i % 8) + "m";
        s += std::string(static_cast<size_t>((seed >> 16) % 95), static_cast<char>('A' + i % 26));
        s += (seed >> 24) % 4 == 0 ? "\n" : "\r\n";
        i++;
    }
    return s;
}

// A start from a seed, with the window's top row anywhere, the window inverted too.
static ConsoleStart edge_start(uint32_t seed, int *top)
{
    ConsoleStart st = console_start_of(static_cast<uint8_t>(seed >> 3), static_cast<uint8_t>(seed >> 11));
    static const int tops[] = {0, 0, 3, 12, 20, 23};
    *top = tops[(seed >> 19) % 6];
    return st;
}

// Windows that begin below the top row, cursors above and below them, and a driver already in
// a sequence: random screens in random pieces.
TEST(ConsoleStreamEdges, OtherStartsEndAsByteByByte)
{
    static const char *const prefixes[] = {"", "\033", "\033[", "\033[1;3", "\033[12", "\033[?",
                                           "\033[0000000000000000000"};
    uint32_t seed = 99;
    for (int round = 0; round < 400; round++) {
        int top = 0;
        seed = seed * 1103515245u + 12345u;
        ConsoleStart st = edge_start(seed, &top);
        size_t bytes = 200 + static_cast<size_t>(round) * 13;
        std::string data = round % 2 ? edge_random(&seed, bytes) : edge_lines(bytes, seed);
        std::vector<EdgePiece> pieces;
        for (size_t at = 0; at < data.size();) {
            seed = seed * 1103515245u + 12345u;
            size_t len = 1 + (seed >> 9) % 400;
            pieces.push_back(EdgePiece{len, 0, (seed >> 25) % 3 == 0});
            at += len;
        }
        const char *prefix = prefixes[round % 7];
        int d = edge_twin(prefix, data, st, top, pieces);
        ASSERT_EQ(d, 0) << "round " << round << " top " << top << " prefix " << round % 7
                        << (d == 1 ? ": screen" : ": probe");
    }
}

// Every kind of byte placed on each of the last and first bytes of a held buffer (and of the
// buffers after it), so that a sequence or a line end straddles the buffer's fills.
TEST(ConsoleStreamEdges, BufferEdgesEndAsByteByByte)
{
    static const char *const edge[] = {"\033[1;31m", "\033[12C", "\033[K", "\033[2J", "\033[5;5H",
                                       "\r\n", "\a", "\t", "\033[0000000000000000000m",
                                       "\033[;;;;;;;;;;;;;;;;;;;;;D"};
    int failures = 0;
    for (const char *e : edge) {
        for (size_t back = 0; back < 24 && failures < 5; back++) {
            std::string data = edge_lines(2 * kBuf + 3000, static_cast<uint32_t>(back));
            for (size_t k = 1; k <= 2; k++) {
                size_t at = k * kBuf - back;
                memcpy(&data[at], e, strlen(e)); // overwrite in place, the length kept
            }
            for (int hook = 0; hook < 2; hook++) {
                ConsoleStart st = console_start_of(static_cast<uint8_t>(hook), 5);
                // Whole writes of odd sizes: buffer boundaries fall where the bytes put them.
                std::vector<EdgePiece> pieces;
                for (size_t at = 0; at < data.size(); at += 4093)
                    pieces.push_back(EdgePiece{4093, 0, 0});
                int d = edge_twin("", data, st, 0, pieces);
                EXPECT_EQ(d, 0) << "edge " << e + 1 << " back " << back << " hook " << hook;
                failures += d != 0;
            }
        }
    }
}

// One write of exactly a buffer, one of a byte more, one that ends a byte short: the write that
// fills the buffer and the next one that hands it over.
TEST(ConsoleStreamEdges, WritesOfExactlyABuffer)
{
    std::string data = edge_lines(5 * kBuf, 3);
    for (size_t first : {kBuf, kBuf - 1, kBuf + 1, 2 * kBuf, 3 * kBuf, 4 * kBuf + 17}) {
        for (int hook = 0; hook < 2; hook++) {
            ConsoleStart st = console_start_of(static_cast<uint8_t>(hook | 2), 22);
            std::vector<EdgePiece> pieces = {EdgePiece{first, 0, 0}, EdgePiece{1, 0, 0},
                                               EdgePiece{kBuf, 0, 0}};
            EXPECT_EQ(edge_twin("", data, st, 0, pieces), 0) << "first " << first << " hook " << hook;
        }
    }
}

// Services between writes of a held run that fills the buffer several times over: every one
// sees the stream up to where it was called and nothing after it.
TEST(ConsoleStreamEdges, ServicesBetweenFullBuffers)
{
    uint32_t seed = 4242;
    for (int round = 0; round < 60; round++) {
        seed = seed * 1103515245u + 12345u;
        std::string data = round % 2 ? edge_lines(6 * kBuf, seed) : edge_random(&seed, 6 * kBuf);
        std::vector<EdgePiece> pieces;
        for (size_t at = 0; at < data.size();) {
            seed = seed * 1103515245u + 12345u;
            size_t len = (seed >> 8) % (3 * kBuf) + 1;
            int svc = static_cast<int>((seed >> 4) % kSvcCount);
            pieces.push_back(EdgePiece{len, svc, 0});
            at += len;
        }
        int top = 0;
        ConsoleStart st = edge_start(seed, &top);
        int d = edge_twin("", data, st, top, pieces);
        ASSERT_EQ(d, 0) << "round " << round << (d == 1 ? ": screen" : ": probe");
    }
}

// A reset while bytes are held leaves nothing held behind: the next write lands on a clean
// screen.
TEST(ConsoleStreamEdges, ResetWhileBytesAreHeld)
{
    std::string data = edge_lines(4 * kBuf, 11);
    for (int round = 0; round < 20; round++) {
        screen_reset();
        ansi_driver_reset();
        screen_hold(1);
        dos_write_console(data.data(), data.size());
        EXPECT_GT(screen_held_len, 0u);
        screen_reset();
        ansi_driver_reset();
        EXPECT_EQ(screen_held_len, 0u);
        dos_write_console("ok", 2);
        char text[kScreenCols + 1];
        screen_row_text(0, text, sizeof text);
        EXPECT_STREQ(text, "ok");
        for (int r = 1; r < kScreenRows; r++) {
            screen_row_text(r, text, sizeof text);
            ASSERT_STREQ(text, "") << "row " << r;
        }
    }
}

// Line feeds just short of, exactly at and just past what the replay needs (the rows down to
// the window's bottom and a screenful more), from every row of the window: the replay must
// start only where the rows it blanks are all gone by the end.
TEST(ConsoleStreamEdges, LineCountsAroundAScreenful)
{
    struct Window {
        int hook, top, bottom;
    };
    const Window windows[] = {{0, 0, 24}, {1, 0, 22}, {1, 3, 22}, {1, 0, 10}, {1, 12, 24}};
    for (const Window &w : windows) {
        int height = w.bottom - w.top + 1;
        for (int row = w.top; row <= w.bottom; row++) {
            int need = w.bottom - row + height;
            for (int lfs = need - 2; lfs <= need + 2; lfs++) {
                for (int cr = 0; cr < 2; cr++) {
                    std::string data = "\033[1;32m";
                    for (int i = 0; i < lfs; i++) {
                        data += 'L';
                        data += std::to_string(i);
                        data += cr ? "\r\n" : "\n";
                    }
                    data += "end";
                    ConsoleStart st = {w.hook, w.top, w.bottom, 0, kScreenCols - 1, row, 7};
                    int d = edge_twin("", data, st, w.top, {EdgePiece{data.size(), 0, 0}});
                    ASSERT_EQ(d, 0) << "hook " << w.hook << " window " << w.top << ".." << w.bottom
                                    << " row " << row << " line feeds " << lfs << " cr " << cr;
                }
            }
        }
    }
}
