// The BIOS video services on the cells, with and without the video hook's window rule.
#include <gtest/gtest.h>

#include <string>

#include "platform/screen.h"

// Text of a row with trailing blanks cut.
static std::string row_text(int r)
{
    char buf[kScreenCols + 1];
    screen_row_text(r, buf, sizeof buf);
    return buf;
}

// Each row r gets its own label ("r05") in attribute 0x1F, cursor home.
static void label_rows()
{
    screen_reset();
    char label[8];
    for (int r = 0; r < kScreenRows; r++) {
        snprintf(label, sizeof label, "r%02d", r);
        for (int c = 0; label[c]; c++)
            screen_cells[r][c] = ScreenCell{static_cast<uint8_t>(label[c]), 0x1F};
    }
}

// Feeds a string through the teletype.
static void teletype(const char *s)
{
    while (*s)
        bios_teletype(static_cast<uint8_t>(*s++));
}

TEST(ScreenBios, TeletypeKeepsCellAttributeAndActsOnControls)
{
    screen_reset();
    screen_cells[0][1].attr = 0x4E;
    teletype("ab\bX\a\a");
    EXPECT_EQ(row_text(0), "aX");
    EXPECT_EQ(screen_cells[0][0].attr, 7);
    EXPECT_EQ(screen_cells[0][1].attr, 0x4E); // the cell's own attribute stays
    EXPECT_EQ(screen_bell_count, 2);
    teletype("\r\b\b");
    EXPECT_EQ(screen_cursor_col, 0); // no wrap back from column 0
    EXPECT_EQ(screen_cursor_row, 0);
    teletype("\n");
    EXPECT_EQ(screen_cursor_row, 1);
    EXPECT_EQ(screen_cursor_col, 0); // LF keeps the column
}

TEST(ScreenBios, TeletypeWrapsAtColumn80)
{
    screen_reset();
    bios_set_cursor(3, 78);
    teletype("xyz");
    EXPECT_EQ(screen_cells[3][78].ch, 'x');
    EXPECT_EQ(screen_cells[3][79].ch, 'y');
    EXPECT_EQ(row_text(4), "z");
    EXPECT_EQ(screen_cursor_row, 4);
    EXPECT_EQ(screen_cursor_col, 1);
}

TEST(ScreenBios, LineFeedOnLastRowScrollsWholeScreenWithHookOff)
{
    label_rows();
    bios_set_cursor(24, 5);
    teletype("\n");
    EXPECT_EQ(row_text(0), "r01");
    EXPECT_EQ(row_text(23), "r24");
    EXPECT_EQ(row_text(24), "");
    EXPECT_EQ(screen_cells[24][0].attr, 7);
    EXPECT_EQ(screen_cursor_row, 24);
}

TEST(ScreenBios, HookKeepsStatusRowsStillOnLineFeedAndWrap)
{
    label_rows();
    screen_hook_on = 1;
    bios_set_cursor(22, 0);
    teletype("\n");
    EXPECT_EQ(row_text(0), "r01");
    EXPECT_EQ(row_text(21), "r22");
    EXPECT_EQ(row_text(22), "");
    EXPECT_EQ(row_text(23), "r23");
    EXPECT_EQ(row_text(24), "r24");
    EXPECT_EQ(screen_cursor_row, 22);
    // A line feed while the cursor stands on a status row scrolls the window too.
    screen_cursor_row = 24;
    teletype("\n");
    EXPECT_EQ(row_text(0), "r02");
    EXPECT_EQ(row_text(24), "r24");
    EXPECT_EQ(screen_cursor_row, 24);
    // Wrapping on the window's last row goes through the same rule.
    bios_set_cursor(22, 79);
    teletype("AB");
    EXPECT_EQ(row_text(21).substr(79), "A");
    EXPECT_EQ(row_text(22), "B");
    EXPECT_EQ(row_text(23), "r23");
}

TEST(ScreenBios, ScrollRegionsAndClampWithHook)
{
    struct Case {
        int hook, lines, top, bottom;
        const char *row2, *row4, *row23;
    };
    const Case cases[] = {
        {0, 1, 2, 4, "r03", "", "r23"},      // a region scrolls inside itself
        {0, 0, 2, 4, "", "", "r23"},         // 0 lines blanks the region
        {0, 9, 2, 4, "", "", "r23"},         // more lines than rows: blank too
        {0, 1, 2, 24, "r03", "r05", "r24"},  // no hook: the status rows move
        {1, 1, 2, 24, "r03", "r05", "r23"},  // hook: the bottom clamps to row 22
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.hook << " " << k.lines << " " << k.top << "-" << k.bottom);
        label_rows();
        screen_hook_on = k.hook;
        bios_scroll_up(k.lines, 0x30, k.top, 0, k.bottom, 79);
        EXPECT_EQ(row_text(1), "r01");
        EXPECT_EQ(row_text(2), k.row2);
        EXPECT_EQ(row_text(4), k.row4);
        EXPECT_EQ(row_text(23), k.row23);
    }
    label_rows();
    bios_scroll_up(1, 0x30, 0, 0, 24, 79);
    EXPECT_EQ(screen_cells[24][0].attr, 0x30); // the new line takes the given attribute
    label_rows();
    bios_scroll_down(2, 0x07, 1, 0, 5, 2);
    EXPECT_EQ(row_text(1), "");
    EXPECT_EQ(row_text(3), "r01");
    EXPECT_EQ(row_text(5), "r03");
    EXPECT_EQ(row_text(6), "r06");
    bios_scroll_up(1, 7, 5, 0, 3, 79); // an empty region does nothing
    EXPECT_EQ(row_text(3), "r01");
}

TEST(ScreenBios, SetCursorBelowWindowScrollsOncePerNewRow)
{
    label_rows();
    bios_set_cursor(24, 3); // hook off: as asked
    EXPECT_EQ(screen_cursor_row, 24);
    screen_hook_on = 1;
    bios_set_cursor(20, 1);
    EXPECT_EQ(row_text(0), "r00");
    bios_set_cursor(23, 7);
    EXPECT_EQ(screen_cursor_row, 22);
    EXPECT_EQ(screen_cursor_col, 7);
    EXPECT_EQ(last_clamped_row, 23);
    EXPECT_EQ(row_text(0), "r01");
    bios_set_cursor(23, 0); // the same row again: no further scroll
    EXPECT_EQ(row_text(0), "r01");
    bios_set_cursor(24, 0); // a new row: one more
    EXPECT_EQ(row_text(0), "r02");
    EXPECT_EQ(row_text(23), "r23");
    EXPECT_EQ(screen_cursor_row, 22);
    window_bottom = 24; // released: the status rows are reachable
    bios_set_cursor(24, 0);
    EXPECT_EQ(screen_cursor_row, 24);
}

// Attributes seen by the hook's 09h record.
static int hook_attr_seen = -1;
static void record_attr(uint8_t a)
{
    hook_attr_seen = a;
}

TEST(ScreenBios, WriteAndReadCharAttr)
{
    screen_reset();
    screen_hook_attr_fn = record_attr;
    hook_attr_seen = -1;
    bios_set_cursor(2, 78);
    bios_write_char_attr(0xDB, 0x2C, 3);
    EXPECT_EQ(screen_cursor_row, 2);
    EXPECT_EQ(screen_cursor_col, 78); // the cursor does not move
    EXPECT_EQ(screen_cells[3][0].ch, 0xDB); // count runs on into the next row
    EXPECT_EQ(hook_attr_seen, -1);          // hook off: nobody told
    uint8_t ch = 0, attr = 0;
    bios_read_char_attr(&ch, &attr);
    EXPECT_EQ(ch, 0xDB);
    EXPECT_EQ(attr, 0x2C);
    screen_hook_attr_fn = record_attr;
    screen_hook_on = 1;
    bios_write_char_attr('x', 0x1E, 1);
    EXPECT_EQ(hook_attr_seen, 0x1E);
    bios_set_cursor(24, 79); // (the hook clamps it to row 22)
    screen_hook_on = 0;
    bios_set_cursor(24, 79);
    bios_write_char_attr('y', 7, 5); // stops at the end of the screen
    EXPECT_EQ(screen_cells[24][79].ch, 'y');
    int r = 0, c = 0;
    bios_get_cursor(&r, &c);
    EXPECT_EQ(r, 24);
    EXPECT_EQ(c, 79);
}

TEST(Cp437, GlyphTable)
{
    EXPECT_EQ(cp437_unicode[0x01], 0x263Au);
    EXPECT_EQ(cp437_unicode[0x03], 0x2665u);
    EXPECT_EQ(cp437_unicode[0x1B], 0x2190u);
    EXPECT_EQ(cp437_unicode[0x41], 0x41u);
    EXPECT_EQ(cp437_unicode[0x7F], 0x2302u);
    EXPECT_EQ(cp437_unicode[0x80], 0x00C7u);
    EXPECT_EQ(cp437_unicode[0xB0], 0x2591u);
    EXPECT_EQ(cp437_unicode[0xC9], 0x2554u);
    EXPECT_EQ(cp437_unicode[0xE1], 0x00DFu);
    EXPECT_EQ(cp437_unicode[0xFE], 0x25A0u);
    for (int i = 0; i < 256; i++) {
        uint32_t u = cp437_unicode[i];
        EXPECT_FALSE(u < 0x20 || (u >= 0x7F && u < 0xA0)) << i; // no control codes
        for (int j = 0; j < i; j++)
            EXPECT_NE(cp437_unicode[j], u) << j << " " << i;
    }
}
