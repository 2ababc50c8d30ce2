// The text window kit: box geometry, the selection loop's keys, and the field editor's rules.
#include <gtest/gtest.h>

#include "setup_test.h"

namespace {

std::vector<std::string> shots;      // screen text at each key wait
std::vector<std::vector<uint8_t>> shot_attrs; // attributes of column snap_col at each key wait
int snap_col = 27;

void snap()
{
    std::string full; // every row all 80 columns wide, so a cell is at row * 81 + column
    for (int r = 0; r < kScreenRows; r++) {
        for (int c = 0; c < kScreenCols; c++)
            full += static_cast<char>(screen_cells[r][c].ch);
        full += '\n';
    }
    shots.push_back(full);
    std::vector<uint8_t> a;
    for (int r = 0; r < kScreenRows; r++)
        a.push_back(screen_cells[r][snap_col].attr);
    shot_attrs.push_back(a);
}

struct TwinTest : ::testing::Test {
    SetupDir d;
    void SetUp() override
    {
        shots.clear();
        shot_attrs.clear();
        snap_col = 27;
        twin_before_key = snap;
    }
};

const char *const kMain[4] = {"Install/configure doors", "Edit Control File",
                              "Create new KESTA.BAT file", "Quit to DOS"};

TEST_F(TwinTest, BoxFrameAndItemsThenScreenRestored)
{
    for (int r = 0; r < kScreenRows; r++)
        for (int c = 0; c < kScreenCols; c++)
            screen_cells[r][c] = ScreenCell{static_cast<uint8_t>('a' + (r + c) % 26), 0x1E};
    ScreenCell before[kScreenRows][kScreenCols];
    memcpy(before, screen_cells, sizeof before);

    script("\r");
    EXPECT_EQ(popup(kMain, "iecq", 4, 26, 2, 1, 0, 4), 0);
    ASSERT_EQ(shots.size(), 1u);
    const std::string &s = shots[0];
    auto at = [&](int r, int c) { return static_cast<uint8_t>(s[r * 81 + c]); };
    EXPECT_EQ(at(2, 26), 0xDA);
    EXPECT_EQ(at(2, 52), 0xBF);
    EXPECT_EQ(at(7, 26), 0xC0);
    EXPECT_EQ(at(7, 52), 0xD9);
    EXPECT_EQ(at(2, 40), 0xC4);
    EXPECT_EQ(at(5, 26), 0xB3);
    EXPECT_EQ(at(5, 52), 0xB3);
    EXPECT_EQ(s.substr(3 * 81 + 27, 23), "Install/configure doors");
    EXPECT_EQ(s.substr(6 * 81 + 27, 11), "Quit to DOS");
    // The blanked inside keeps the colours that were under the box.
    EXPECT_EQ(at(6, 45), ' ');
    EXPECT_EQ(at(2, 53), static_cast<uint8_t>('a' + (2 + 53) % 26)); // just outside
    EXPECT_EQ(shot_attrs[0][3], kAttrHigh);  // item 0 highlighted
    EXPECT_EQ(shot_attrs[0][4], kAttrBox);
    EXPECT_EQ(memcmp(before, screen_cells, sizeof before), 0);
}

TEST_F(TwinTest, ShortItemsLeaveTheUnderlyingColoursRightOfThem)
{
    for (int c = 0; c < kScreenCols; c++)
        screen_cells[5][c].attr = 0x1F;
    const char *items[2] = {"ab", "cd"};
    script("\r");
    popup(items, "", 2, 10, 3, 1, 30, 2);
    // Row 5 holds item 1 at columns 11..12; column 27 is inside the 30-wide box.
    EXPECT_EQ(shot_attrs[0][5], 0x1F);
    EXPECT_EQ(shots[0][5 * 81 + 41], static_cast<char>(0xB3)); // right frame at 10 + 31
}

TEST_F(TwinTest, BoxesThatCannotBeShown)
{
    const char *items[22];
    for (auto &i : items)
        i = "Create new KESTA.BAT file";
    script("\r");
    EXPECT_EQ(popup(items, "", 22, 26, 2, 1, 0, 22), -2);
    EXPECT_NE(sscreen().find("menu won't fit"), std::string::npos);
    EXPECT_EQ(popup(items, "", 4, 80, 2, 1, 0, 4), -2);
    EXPECT_NE(sscreen().find("range error"), std::string::npos);
    EXPECT_EQ(twin_key_script_left(), 1); // no key was waited for
}

TEST_F(TwinTest, SelectionKeys)
{
    struct Case {
        const char *keys;
        int want;
    } cases[] = {
        {"E", 1},              // hot keys ignore case
        {"q", 3},
        {"{DN}{DN}c", 2},      // whatever is highlighted
        {"\x1b", -1},
        {" \r", 1},            // Space moves down
        {"{UP}\r", 0},         // no wrap at the top
        {"{DN}{DN}{DN}{DN}{DN}\r", 3}, // nor at the bottom
        {"x{LT}{RT}\r", 0},    // other keys do nothing
        {"{END}{UP}\r", 2},
        {"{DN}{DN}{HOME}\r", 0},
        {"{PGDN}\r", 3},
        {"{END}{PGUP}\r", 0},
    };
    for (const Case &c : cases) {
        script(c.keys);
        EXPECT_EQ(popup(kMain, "iecq", 4, 26, 2, 1, 0, 4), c.want) << c.keys;
    }
}

TEST_F(TwinTest, OneItemMessageBoxWaitsForEnterOrEscape)
{
    const char *msg[1] = {"Must be Y or N"};
    script("{UP}{DN} {PGUP}{PGDN}{HOME}{END}\r");
    EXPECT_EQ(popup(msg, "", 1, 36, 5, 1, 0, 1), 0);
    EXPECT_EQ(shots.size(), 8u);
    script("{DN}\x1b");
    EXPECT_EQ(popup(msg, "", 1, 36, 5, 1, 0, 1), -1);
}

// Thirty items seen through nineteen rows.
struct ScrollTest : TwinTest {
    char texts[30][8];
    const char *items[30];
    ScrollTest()
    {
        for (int i = 0; i < 30; i++) {
            snprintf(texts[i], sizeof texts[i], "item%02d", i);
            items[i] = texts[i];
        }
    }
    int run(const std::string &keys)
    {
        snap_col = 21;
        script(keys);
        return popup(items, "", 19, 20, 2, 1, 10, 30);
    }
    // Item text on box row k (0-based) of screen shot n.
    std::string shown(size_t n, int k) { return shots[n].substr((3 + k) * 81 + 21, 6); }
};

TEST_F(ScrollTest, DownPastTheLastRowScrolls)
{
    std::string keys;
    for (int i = 0; i < 19; i++)
        keys += "{DN}";
    EXPECT_EQ(run(keys + "\r"), 19);
    EXPECT_EQ(shown(19, 0), "item01");
    EXPECT_EQ(shown(19, 18), "item19");
    EXPECT_EQ(shot_attrs[19][3 + 18], kAttrHigh);
}

TEST_F(ScrollTest, EndThenPageUpTwice)
{
    EXPECT_EQ(run("{END}{PGUP}{PGUP}\r"), 0);
    // After End: items 11..29, 29 highlighted on the last row.
    EXPECT_EQ(shown(1, 0), "item11");
    EXPECT_EQ(shown(1, 18), "item29");
    EXPECT_EQ(shot_attrs[1][3 + 18], kAttrHigh);
    // First PgUp: the highlight goes to the first row, item 11, without a redraw.
    EXPECT_EQ(shown(2, 0), "item11");
    EXPECT_EQ(shot_attrs[2][3], kAttrHigh);
    // Second PgUp: items 0..18.
    EXPECT_EQ(shown(3, 0), "item00");
    EXPECT_EQ(shown(3, 18), "item18");
    EXPECT_EQ(run("{END}{PGUP}\r"), 11);
    EXPECT_EQ(run("{PGDN}\r"), 18);       // to the last row first
    EXPECT_EQ(run("{PGDN}{PGDN}\r"), 29); // then a page, capped at the last item
    EXPECT_EQ(shown(shots.size() - 1, 18), "item29");
}

TEST_F(ScrollTest, PagesMoveByTheRowsLessOne)
{
    // Three rows onto thirty items: a page from the first or last row is two items.
    struct {
        const char *keys;
        int want;
    } cases[] = {
        {"{END}{PGUP}{PGUP}\r", 25}, // 29, 27 on the first row, then 25
        {"{PGDN}{PGDN}\r", 4},       // 2 on the last row, then 4
        {"{PGDN}{PGDN}{PGUP}\r", 2}, // from 4 on the last row back to the first row: 2
    };
    for (const auto &c : cases) {
        script(c.keys);
        EXPECT_EQ(popup(items, "", 3, 20, 2, 1, 10, 30), c.want) << c.keys;
    }
}

struct FieldCase {
    int begx, endx;
    const char *start;
    const char *keys;
    const char *want;
    int out;
};

TEST_F(TwinTest, FieldEditing)
{
    const FieldCase cases[] = {
        {10, 10, "", "ab\r", "a", kOutEnter},          // a one-column field takes one character
        {10, 20, "", "\b\bx\r", "x", kOutEnter},       // Backspace on empty does nothing
        {10, 20, "", "a,b\r", "ab", kOutEnter},        // never a comma
        {10, 20, "", "ab{LT}{RT}{HOME}c\r", "abc", kOutEnter}, // no cursor movement
        {10, 20, "ab", "c{UP}", "abc", kOutUp},
        {10, 20, "ab", "{DN}", "ab", kOutDown},
        {10, 20, "ab", "\bz\x1b", "az", kOutEscape},   // Escape keeps the edited text
        {10, 12, "", "abcd\r", "abc", kOutEnter},      // typing stops at the last column
        {10, 13, "abcdefgh", "x\r", "abcdefgh", kOutEnter}, // cursor past the field: refused
        {10, 13, "abcdefgh", "\bx\r", "abcdefgx", kOutEnter}, // back in the field: taken
    };
    for (const FieldCase &c : cases) {
        scopy(theline, c.start, sizeof theline);
        script(c.keys);
        getfld(c.begx, c.endx, 4);
        EXPECT_STREQ(theline, c.want) << c.keys;
        EXPECT_EQ(out, c.out) << c.keys;
        EXPECT_EQ(twin_key_script_left(), 0) << c.keys;
    }
}

TEST_F(TwinTest, FieldShowsWhatIsTypedAndBlanksWhatIsErased)
{
    con_textcolor(WHITE);
    con_textbackground(MAGENTA);
    scopy(theline, "dir", sizeof theline);
    script("s\b\bx\r");
    getfld(37, 76, 9);
    EXPECT_STREQ(theline, "dix");
    EXPECT_EQ(srow(8).substr(36), "dix");
    EXPECT_EQ(screen_cells[8][37].attr, 0x5F);
}

} // namespace
