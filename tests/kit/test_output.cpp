// Output primitives: the colour table and its rules, cursor and clear sequences, which half of
// each primitive runs (local mirror, caller's line) and which local writer it uses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/kitfixture.h"

namespace
{

std::string &remote = kit_remote; // what the kit handed to the caller's line

struct Output : KitLocalTest {
    void SetUp() override
    {
        KitLocalTest::SetUp();
        ck_graphics = 1;
    }
};

TEST_F(Output, ColourTableIsByteForByte)
{
    static const char *const expected[17] = {
        "\x1b[0m",    "\x1b[34;40m", "\x1b[0;32m", "\x1b[0;36m", "\x1b[0;31m",   "\x1b[0;35m",
        "\x1b[0;33m", "\x1b[0;37m",  "\x1b[1;30m", "\x1b[1;34m", "\x1b[1;32m",   "\x1b[1;36m",
        "\x1b[1;31m", "\x1b[1;35m",  "\x1b[1;33m", "\x1b[1;37m", "\x1b[0;30;47m"};
    for (int i = 0; i < 17; i++)
        EXPECT_STREQ(color_codes[i], expected[i]) << "colour " << i;
}

TEST_F(Output, ColourRules)
{
    struct Case {
        int colour;
        int16_t graphics;
        int attr;         // local_attr afterwards
        const char *sent; // to the caller
    } cases[] = {
        {12, 1, 12, "\x1b[1;31m"},
        {0, 1, 0, "\x1b[0m"},
        {16, 1, 16, "\x1b[0;30;47m"},
        {17, 1, 7, "\x1b[0;37m"},
        {-1, 1, 7, "\x1b[0;37m"},
        {12, 2, 7, "\x1b[0;37m"},
        {12, 0, 7, ""},
        {14, 3, 14, "\x1b[1;33m"},
    };
    for (const Case &c : cases) {
        remote.clear();
        set_local_attr(0x4F);
        ck_graphics = c.graphics;
        ck_color(c.colour);
        EXPECT_EQ(get_local_attr(), c.attr) << "colour " << c.colour << " graphics " << c.graphics;
        EXPECT_EQ(remote, c.sent) << "colour " << c.colour << " graphics " << c.graphics;
    }
}

TEST_F(Output, ColourReachesTheLocalAnsiDriver)
{
    ck_color(12);
    EXPECT_EQ(ansi_driver_attr, 0x0C);
    ck_s_putstd("R");
    EXPECT_EQ(screen_cells[0][0].ch, 'R');
    EXPECT_EQ(screen_cells[0][0].attr, 0x0C);
    ck_color(16);
    EXPECT_EQ(ansi_driver_attr, 0x70);
}

TEST_F(Output, CursorPositionBounds)
{
    struct Case {
        int16_t ansi;
        int row, col;
        const char *sent;
    } cases[] = {
        {1, 3, 12, "\x1b[3;12H"},
        {1, 25, 80, "\x1b[25;80H"},
        {1, 1, 1, "\x1b[1;1H"},
        {1, 26, 1, ""},
        {1, 1, 81, ""},
        {1, 0, 5, ""},
        {1, 5, 0, ""},
        {0, 3, 12, ""},
    };
    for (const Case &c : cases) {
        remote.clear();
        ck_set_ANSI(c.ansi);
        ck_pos_cursor(c.row, c.col);
        EXPECT_EQ(remote, c.sent) << c.row << "," << c.col << " ansi " << c.ansi;
    }
}

TEST_F(Output, CursorPositionMovesTheLocalCursorThroughTheDriver)
{
    ck_set_ANSI(1);
    ck_pos_cursor(3, 12);
    EXPECT_EQ(screen_cursor_row, 2);
    EXPECT_EQ(screen_cursor_col, 11);
    ck_clear_row(3);
    EXPECT_EQ(remote, "\x1b[3;12H\x1b[3;1H\x1b[K");
    ck_set_ANSI(0);
    remote.clear();
    ck_clear_row(3);
    ck_clear_eol();
    EXPECT_EQ(remote, "");
}

TEST_F(Output, ClearScreenForms)
{
    // With ANSI: the caller also gets a home, the local screen is cleared by the driver.
    local_puts("dirty");
    ck_set_ANSI(1);
    ck_clr_screen();
    EXPECT_EQ(remote, "\x1b[2J\x1b[H");
    EXPECT_EQ(kit_row_text(0), "");
    EXPECT_EQ(screen_cursor_row, 0);
    EXPECT_EQ(screen_cursor_col, 0);

    // Without ANSI: one form feed to the caller; the local screen clears whatever ck_display.
    remote.clear();
    local_puts("dirty");
    ck_display = 0;
    ck_set_ANSI(0);
    ck_clr_screen();
    EXPECT_EQ(remote, "\f");
    EXPECT_EQ(kit_row_text(0), "");

    // A call being dropped gets nothing at all.
    remote.clear();
    local_puts("kept");
    ck_DUMP_USER = 1;
    ck_clr_screen();
    EXPECT_EQ(remote, "");
    EXPECT_EQ(kit_row_text(0), "kept");
}

TEST_F(Output, BackSpaceErasesOnBothScreens)
{
    ck_s_puts("abc");
    ck_back_space(2);
    EXPECT_EQ(remote, "abc\b \b\b \b");
    EXPECT_EQ(kit_row_text(0), "a");
    EXPECT_EQ(screen_cursor_col, 1);
    remote.clear();
    ck_back_space(0);
    ck_back_space(-3);
    EXPECT_EQ(remote, "");
}

TEST_F(Output, WhichHalvesEachPrimitiveUses)
{
    // Only the value 1 mirrors locally.
    ck_display = 2;
    ck_s_puts("x");
    ck_s_putstd("y");
    ck_s_putc('z');
    EXPECT_EQ(remote, "xyz");
    EXPECT_EQ(kit_row_text(0), "");

    // Carrier lost: strings stay local, a single character still goes out.
    ck_display = 1;
    remote.clear();
    carrier_lost = 1;
    ck_s_puts("ab");
    ck_s_putc(0x141); // only the low byte
    EXPECT_EQ(remote, "A");
    EXPECT_EQ(kit_row_text(0), "abA");
    carrier_lost = 0;

    // Local only.
    remote.clear();
    ck_s_putsn("cd");
    EXPECT_EQ(remote, "");
    EXPECT_EQ(kit_row_text(0), "abAcd");

    // A list of strings is the same as each in turn; an empty list sends nothing.
    ck_s_putv("12", "34", static_cast<const char *>(nullptr));
    ck_s_putv(static_cast<const char *>(nullptr));
    EXPECT_EQ(remote, "1234");
    EXPECT_EQ(kit_row_text(0), "abAcd1234");

    int16_t before = ck_linenum;
    ck_newline();
    EXPECT_EQ(ck_linenum, before + 1);
    EXPECT_EQ(remote, "1234\r\n");
    EXPECT_EQ(screen_cursor_row, 1);
}

TEST_F(Output, BiosWriterShowsEscapesAsCharacters)
{
    set_local_attr(0x1E);
    ck_s_puts("\x1b[31mX");
    EXPECT_EQ(screen_cells[0][0].ch, 0x1B);
    EXPECT_EQ(kit_row_text(0).substr(1), "[31mX");
    EXPECT_EQ(screen_cells[0][5].attr, 0x1E);
    EXPECT_EQ(ansi_driver_attr, 7);
}

} // namespace
