// Console writes held and applied in bulk (a display file streaming out) against the same bytes
// one at a time: the screen and the driver's state must come out the same.
#include <gtest/gtest.h>

#include <string>

#include "support/console_twin.h"

// An ANSI screen of the kind sysops draw: coloured lines of box and shade characters, CR LF.
static std::string art(int lines, const char *line_end)
{
    static const char *const colours[] = {"\033[1;31m", "\033[0;32m", "\033[44;1;37m", "\033[m",
                                          "\033[0;36m", "\033[;35m", "\033[00;33m", "\033[7m"};
    std::string s;
    for (int i = 0; i < lines; i++) {
        s += colours[i % 8];
        s += "\xc9\xcd\xcd\xbb \xb0\xb1\xb2\xdb";
        s += colours[(i * 5 + 3) % 8];
        s += " line " + std::to_string(i) + " of the screen ";
        s += "\xdb\xb2\xb1\xb0\033[0m";
        s += line_end;
    }
    return s;
}

// Runs every start kind over data; fails with the start and the way it differed.
static void expect_same_everywhere(const std::string &data)
{
    const uint8_t *p = reinterpret_cast<const uint8_t *>(data.data());
    for (int a = 0; a < 256; a += 9) {
        for (int b : {0, 5, 21, 22, 23, 24}) {
            ConsoleStart st = console_start_of(static_cast<uint8_t>(a), static_cast<uint8_t>(b));
            int d = console_twin_differs(p, data.size(), st, static_cast<uint32_t>(a * 31 + b));
            ASSERT_EQ(d, 0) << "start " << a << "/" << b << (d == 1 ? ": screen" : ": probe");
        }
    }
}

TEST(ConsoleStream, HeldStreamsEndAsByteByByte)
{
    struct Case {
        const char *name;
        std::string data;
    };
    std::string long_lines;
    for (int i = 0; i < 40; i++)
        long_lines += std::string(static_cast<size_t>(60 + i * 7), static_cast<char>('A' + i % 26)) +
                      "\033[1;3" + std::to_string(i % 8) + "m" + "\r\n";
    std::string moves;
    for (int i = 0; i < 60; i++)
        moves += "\033[" + std::to_string(i % 90) + "Cx\033[3D\bq\033[K\033[1K\033[2K\r\n"
                 "\033[12;" + std::to_string(i) + "mtext\n";
    std::string moves_lf; // columns carried from line to line
    for (int i = 0; i < 200; i++)
        moves_lf += "\033[" + std::to_string(i % 7) + "Cab\033[" + std::to_string(i % 3) + "D\b\n";
    std::string one_line; // no line feed at all: only wraps scroll
    for (int i = 0; i < 800; i++)
        one_line += "\033[" + std::to_string(i % 9) + "Cword\033[2D\033[1;3" + std::to_string(i % 8) + "m";
    std::string cut_short = art(30, "\r\n") + "\033[1;3";
    const Case cases[] = {
        {"art, CR LF, past the held buffer", art(3000, "\r\n")},
        {"art, LF only", art(200, "\n")},
        {"art, CR only", art(50, "\r")},
        {"lines that wrap", long_lines},
        {"moves, erases and backspaces", moves},
        {"moves on lines without CR", moves_lf},
        {"one line that wraps and wraps", one_line},
        {"a clear and a home in the middle", art(80, "\r\n") + "\033[2J\033[H" + art(80, "\r\n")},
        {"saved and restored cursor", art(40, "\r\n") + "\033[s" + art(60, "\r\n") + "\033[uZ"},
        {"cursor moves up and to a row", art(60, "\r\n") + "\033[5A\033[30;2Hx\033[B" + art(30, "\r\n")},
        {"bells, tabs and DEL", art(40, "\r\n") + "\a\t\x7f" + art(40, "\r\n") + "\a"},
        {"a sequence cut at the end", cut_short},
        {"unknown and private sequences", art(30, "\r\n") + "\033[?25h\033[=3h\033[1:2m\033(B" +
                                              art(30, "\r\n")},
        {"many and long parameters", art(30, "\r\n") + "\033[1;2;3;4;5;6;7;8;9;31;44m" +
                                         "\033[0000000000000000000000001m" +
                                         "\033[123456789C" + art(30, "\r\n")},
        {"ESC inside a sequence", art(30, "\r\n") + "\033[1\033[31mx\033\033[m" + art(30, "\r\n")},
        {"NUL and controls", std::string(art(30, "\r\n") + "\x01\x02\x1c", 0) + art(30, "\r\n")},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        expect_same_everywhere(k.data);
    }
}

// Random mixtures of the pieces a screen is made of, the kinds a run may hold and those that
// end one, in random pieces.
TEST(ConsoleStream, RandomMixturesEndAsByteByByte)
{
    static const char *const tokens[] = {
        "\r\n", "\n", "\r", "\b", "\033[0m", "\033[1;31m", "\033[;44m", "\033[7m", "\033[27m",
        "\033[5C", "\033[C", "\033[2D", "\033[K", "\033[2K", "\033[H", "\033[3;7H", "\033[2J",
        "\033[s", "\033[u", "\033[A", "\033[B", "\t", "\a", "\x7f", "\033", "\033[", "\033[1;",
        "x", "hello ", "\xdb\xb2\xb1\xb0", "                                        ", "\033[0J",
    };
    uint32_t seed = 12345;
    for (int round = 0; round < 300; round++) {
        std::string data;
        int n = 50 + round * 7;
        for (int i = 0; i < n; i++) {
            seed = seed * 1103515245u + 12345u;
            data += tokens[(seed >> 16) % (sizeof tokens / sizeof tokens[0])];
        }
        seed = seed * 1103515245u + 12345u;
        ConsoleStart st = console_start_of(static_cast<uint8_t>(seed >> 8), static_cast<uint8_t>(seed >> 20));
        int d = console_twin_differs(reinterpret_cast<const uint8_t *>(data.data()), data.size(), st,
                                     seed);
        ASSERT_EQ(d, 0) << "round " << round << (d == 1 ? ": screen" : ": probe");
    }
}

// While writes are held, any service that looks at the screen sees them first.
TEST(ConsoleStream, ServicesSeeHeldBytes)
{
    screen_reset();
    ansi_driver_reset();
    screen_hold(1);
    dos_write_console("ab\033[1;31mc", 10);
    int row = -1, col = -1;
    bios_get_cursor(&row, &col);
    EXPECT_EQ(row, 0);
    EXPECT_EQ(col, 3);
    uint8_t ch = 0, attr = 0;
    bios_set_cursor(0, 2);
    bios_read_char_attr(&ch, &attr);
    EXPECT_EQ(ch, 'c');
    EXPECT_EQ(attr, 0x0C);
    dos_write_console("d", 1);
    char text[kScreenCols + 1];
    screen_row_text(0, text, sizeof text);
    EXPECT_STREQ(text, "abd");
    screen_hold(0);
    EXPECT_EQ(screen_held_len, 0u);
}
