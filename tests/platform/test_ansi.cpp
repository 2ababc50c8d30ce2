// The console ANSI driver behind the DOS display-character path.
#include <gtest/gtest.h>

#include <string>

#include "platform/screen.h"

static std::string row_text(int r)
{
    char buf[kScreenCols + 1];
    screen_row_text(r, buf, sizeof buf);
    return buf;
}

static void fresh()
{
    screen_reset();
    ansi_driver_reset();
}

// Fills every row with dots in attribute 0x1F so clears show.
static void dots()
{
    for (int r = 0; r < kScreenRows; r++)
        for (int c = 0; c < kScreenCols; c++)
            screen_cells[r][c] = ScreenCell{'.', 0x1F};
}

TEST(AnsiDriver, SgrSetsTheAttributeOfWrittenCharacters)
{
    struct Case {
        const char *in;
        uint8_t attr; // of the 'x' written after the sequences
    };
    const Case cases[] = {
        {"x", 0x07},
        {"\033[1;31mx", 0x0C},             // bright red
        {"\033[0;32mx", 0x02},             // green
        {"\033[34;40mx", 0x01},            // blue on black
        {"\033[0;30;47mx", 0x70},          // black on light grey
        {"\033[1;33;44mx", 0x1E},          // yellow on blue
        {"\033[5;36mx", 0x83},             // blink cyan
        {"\033[1;31m\033[mx", 0x07},       // no parameters: reset
        {"\033[1;31m\033[;32mx", 0x02},    // an empty parameter is 0
        {"\033[1;35;22mx", 0x05},          // bold off
        {"\033[5;25mx", 0x07},             // blink off
        {"\033[33;41m\033[39;49mx", 0x07}, // default colours
        {"\033[1;31;46m\033[7mx", 0x4B},   // reverse swaps the colours
        {"\033[1;31;46m\033[7;7mx", 0x4B}, // ... once
        {"\033[1;31;46m\033[7m\033[27mx", 0x3C},
        {"\033[99;1mx", 0x0F},             // unknown parameters are ignored
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(k.in)));
        fresh();
        dos_display_string(k.in);
        EXPECT_EQ(row_text(0), "x");
        EXPECT_EQ(screen_cells[0][0].attr, k.attr);
        EXPECT_EQ(screen_cursor_col, 1);
    }
}

TEST(AnsiDriver, CursorMovesAndUnknownSequences)
{
    struct Case {
        const char *in;
        int row, col; // where the one 'x' lands
    };
    const Case cases[] = {
        {"\033[5;10Hx", 4, 9},
        {"\033[5;10fx", 4, 9},
        {"\033[3;3H\033[Hx", 0, 0},
        {"\033[3;3H\033[2Ax", 0, 2},   // stops at the top
        {"\033[3;3H\033[Bx", 3, 2},    // no count: 1
        {"\033[3;3H\033[5Cx", 2, 7},
        {"\033[3;3H\033[9Dx", 2, 0},   // stops at the left edge
        {"\033[3;3H\033[90C\033[Dx", 2, 78}, // stops at the right edge
        {"\033[3;3H\033[s\033[10;10H\033[ux", 2, 2},
        {"\033[3;3H\033[?25lx", 2, 2}, // unknown finals are swallowed whole
        {"\033[3;3H\033[1;2;3zx", 2, 2},
        {"\033[3;3H\033[0;0Hx", 0, 0}, // 0 counts as 1
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(k.in)));
        fresh();
        dos_display_string(k.in);
        EXPECT_EQ(screen_cells[k.row][k.col].ch, 'x');
        EXPECT_EQ(screen_cursor_row, k.row);
        EXPECT_EQ(screen_cursor_col, k.col + 1);
        int marks = 0;
        for (int r = 0; r < kScreenRows; r++)
            for (int c = 0; c < kScreenCols; c++)
                marks += screen_cells[r][c].ch != ' ';
        EXPECT_EQ(marks, 1);
    }
    // A position beyond the screen clamps to its last cell; writing there wraps and scrolls.
    fresh();
    dos_display_string("\033[99;99Hx");
    EXPECT_EQ(screen_cells[23][79].ch, 'x');
    EXPECT_EQ(screen_cursor_row, 24);
    EXPECT_EQ(screen_cursor_col, 0);
}

TEST(AnsiDriver, ClearsUseTheDriverAttribute)
{
    const std::string dots80(80, '.');
    struct Case {
        const char *in;
        int hook;
        const char *row1, *row2, *row3, *row23;
        int crow, ccol;
    };
    const Case cases[] = {
        {"\033[3;5H\033[K", 0, "all", "....", "all", "all", 2, 4},
        {"\033[3;5H\033[1K", 0, "all", "     ...", "all", "all", 2, 4},
        {"\033[3;5H\033[2K", 0, "all", "", "all", "all", 2, 4},
        {"\033[3;5H\033[J", 0, "all", "....", "", "", 2, 4},
        {"\033[3;5H\033[J", 1, "all", "....", "", "all", 2, 4}, // nor does a clear to the end
        {"\033[3;5H\033[2J", 0, "", "", "", "", 0, 0},
        {"\033[3;5H\033[2J", 1, "", "", "", "all", 0, 0}, // the hook keeps the status rows
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(k.in)) + (k.hook ? " hook" : ""));
        fresh();
        dots();
        screen_hook_on = k.hook;
        dos_display_string("\033[44m");
        dos_display_string(k.in);
        const char *want[] = {k.row1, k.row2, k.row3, k.row23};
        const int rows[] = {1, 2, 3, 23};
        for (int i = 0; i < 4; i++) {
            std::string w = want[i];
            if (w == "all")
                w = dots80;
            else if (w.size() > 4 && w[0] == ' ')
                w = std::string(5, ' ') + std::string(75, '.');
            EXPECT_EQ(row_text(rows[i]), w) << "row " << rows[i];
        }
        EXPECT_EQ(screen_cursor_row, k.crow);
        EXPECT_EQ(screen_cursor_col, k.ccol);
    }
    fresh();
    dots();
    dos_display_string("\033[1;36;44m\033[2J");
    EXPECT_EQ(screen_cells[10][10].attr, 0x1B);
    EXPECT_EQ(screen_cells[10][10].ch, ' ');
}

TEST(AnsiDriver, LineFeedsThroughDosScrollOnlyTheWindow)
{
    fresh();
    screen_hook_on = 1;
    for (int c = 0; c < 6; c++)
        screen_cells[23][c] = ScreenCell{static_cast<uint8_t>("STATUS"[c]), 0x70};
    std::string many;
    for (int i = 0; i < 40; i++)
        many += "line " + std::to_string(i) + "\r\n";
    dos_write_console(many.data(), many.size());
    EXPECT_EQ(row_text(21), "line 39");
    EXPECT_EQ(row_text(22), "");
    EXPECT_EQ(row_text(23), "STATUS");
    EXPECT_EQ(screen_cursor_row, 22);
    // Hook off: the same output moves the whole screen.
    fresh();
    for (int c = 0; c < 6; c++)
        screen_cells[23][c] = ScreenCell{static_cast<uint8_t>("STATUS"[c]), 0x70};
    dos_write_console(many.data(), many.size());
    EXPECT_EQ(row_text(23), "line 39");
    EXPECT_EQ(screen_cursor_row, 24);
}

TEST(AnsiDriver, ControlBytesAndTabs)
{
    fresh();
    dos_display_string("\033[31mab\tc\x01\b\bZ\a");
    EXPECT_EQ(row_text(0), "ab      Z\x01");
    EXPECT_EQ(screen_cells[0][8].attr, 0x04);
    EXPECT_EQ(screen_cells[0][3].attr, 0x04); // tab blanks take the colour
    EXPECT_EQ(screen_bell_count, 1);
    // NUL is a blank-looking glyph written at the cursor, not a sequence breaker.
    fresh();
    const char with_nul[] = {'a', 0, 'b'};
    dos_write_console(with_nul, 3);
    EXPECT_EQ(screen_cells[0][1].ch, 0);
    EXPECT_EQ(screen_cells[0][2].ch, 'b');
}
