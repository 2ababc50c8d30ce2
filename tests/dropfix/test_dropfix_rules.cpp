// dropfix's rules in-process: the charge, the DOOR.SYS rewrite, SFDOORS.DAT's lines.
#include "dropfix/dropfix.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/testutil.h"

namespace
{

std::unique_ptr<LineImage> image_of(const std::string &bytes)
{
    auto img = std::make_unique<LineImage>();
    memcpy(img->data, bytes.data(), bytes.size());
    img->len = static_cast<long>(bytes.size());
    img->data[img->len] = 0;
    lines_cut(img.get());
    return img;
}

// Line n of an image as a string, without its line end.
std::string line_str(const LineImage *img, int n)
{
    long len;
    const char *t = line_text(img, n, &len);
    return std::string(t, static_cast<size_t>(len));
}

std::string text_of(const OutBuf &ob)
{
    return std::string(ob.data, static_cast<size_t>(ob.len));
}

// Lines joined, each followed by eol.
std::string joined(const std::vector<std::string> &lines, const std::string &eol)
{
    std::string s;
    for (const auto &l : lines)
        s += l + eol;
    return s;
}

// n numbered lines "L1".."Ln" with lines 18 and 19 set.
std::vector<std::string> doorsys_lines(int n, const std::string &l18, const std::string &l19)
{
    std::vector<std::string> v;
    for (int i = 1; i <= n; i++)
        v.push_back(i == 18 ? l18 : i == 19 ? l19 : std::string("L").append(std::to_string(i)));
    return v;
}

TEST(DropfixCharge, WholeMinutesTruncateTowardZeroAndCarryTheRest)
{
    struct Case {
        int64_t elapsed, minutes, moved; // moved: new reference minus old
    } cases[] = {
        {0, 0, 0},        {59, 0, 0},  {60, 1, 60},    {61, 1, 60},      {130, 2, 120},
        {3599, 59, 3540}, {-59, 0, 0}, {-61, -1, -60}, {-130, -2, -120},
    };
    const int64_t ref = 1797933600; // 2026-12-22 10:00:00 UTC
    for (const auto &c : cases) {
        int64_t minutes = 99, newref = 0;
        charge_rule(ref + c.elapsed, ref, &minutes, &newref);
        EXPECT_EQ(minutes, c.minutes) << "elapsed " << c.elapsed;
        EXPECT_EQ(newref - ref, c.moved) << "elapsed " << c.elapsed;
    }
    // Two passes of 40 seconds: nothing, then one minute, and the second pass's 20 seconds wait.
    int64_t m1, r1, m2, r2;
    charge_rule(ref + 40, ref, &m1, &r1);
    charge_rule(ref + 80, r1, &m2, &r2);
    EXPECT_EQ(m1, 0);
    EXPECT_EQ(m2, 1);
    EXPECT_EQ(r2, ref + 60);
}

TEST(DropfixDoorsys, RewritesLines18And19KeepingEveryOtherByte)
{
    struct Case {
        const char *what;
        std::string in;
        int64_t charged;
        std::string out;
    } cases[] = {
        {"CR LF", joined(doorsys_lines(52, "2700", "45"), "\r\n"), 2,
         joined(doorsys_lines(52, "2580", "43"), "\r\n")},
        {"LF only stays LF only", joined(doorsys_lines(35, "2700", "45"), "\n"), 2,
         joined(doorsys_lines(35, "2580", "43"), "\n")},
        {"overstayed goes negative", joined(doorsys_lines(31, "60", "1"), "\r\n"), 3,
         joined(doorsys_lines(31, "-120", "-2"), "\r\n")},
        {"clock set back gives minutes back", joined(doorsys_lines(31, "600", "10"), "\r\n"), -2,
         joined(doorsys_lines(31, "720", "12"), "\r\n")},
        {"each line keeps its own end",
         joined(doorsys_lines(17, "", ""), "\r\n") + "900\n15\r\nL20\n", 1,
         joined(doorsys_lines(17, "", ""), "\r\n") + "840\n14\r\nL20\n"},
        {"a last line 19 without an end gets the file's end",
         joined(doorsys_lines(18, "900", ""), "\n") + "15", 0,
         joined(doorsys_lines(19, "900", "15"), "\n")},
        {"trailing Ctrl-Z stays", joined(doorsys_lines(20, "0", " 30"), "\r\n") + "\x1a", 5,
         joined(doorsys_lines(20, "1500", "25"), "\r\n") + "\x1a"},
        {"lines past the indexed ones are copied", joined(doorsys_lines(200, "0", "7"), "\r\n"), 0,
         joined(doorsys_lines(200, "420", "7"), "\r\n")},
    };
    static OutBuf out;
    for (const auto &c : cases) {
        auto img = image_of(c.in);
        ASSERT_EQ(doorsys_rewrite(img.get(), c.charged, &out), 0) << c.what;
        EXPECT_EQ(text_of(out), c.out) << c.what;
    }
}

TEST(DropfixDoorsys, RefusesAFileWithoutLine19)
{
    static OutBuf out;
    const std::string cases[] = {
        "",
        joined(doorsys_lines(18, "2700", ""), "\r\n"),
        // 18 lines and a Ctrl-Z: the mark is not a 19th line.
        joined(doorsys_lines(18, "2700", ""), "\r\n") + "\x1a",
        // Lone CRs do not end lines.
        std::string(40, '\r'),
    };
    for (const auto &in : cases) {
        auto img = image_of(in);
        EXPECT_EQ(doorsys_rewrite(img.get(), 1, &out), -1) << testing::PrintToString(in);
    }
}

TEST(DropfixSectime, CreationTextFollowsTheArguments)
{
    struct Case {
        std::vector<const char *> args;
        const char *tail;
    } cases[] = {
        {{}, "velmoran.men\nvelm\n"},
        {{"games.men"}, "games.men\n\n"},
        {{"games.men", "game"}, "games.men\ngame\n"},
        {{"games.men", "game", "extra"}, "games.men\ngame\n"},
    };
    static OutBuf ob;
    for (const auto &c : cases) {
        sectime_creation_text(1797933600, static_cast<int>(c.args.size()), c.args.data(), &ob);
        EXPECT_EQ(text_of(ob), std::string("1797933600\n0\n") + c.tail);
    }
}

TEST(DropfixSectime, AdvancedTextTurnsANewCallIntoOneAndKeepsRip)
{
    static OutBuf ob;
    Sectime st{};
    snprintf(st.menu, sizeof st.menu, "games.men");
    snprintf(st.display, sizeof st.display, "%s", "");
    const int64_t pass_in[] = {0, 1, 2};
    const char *pass_out[] = {"1", "1", "2"};
    for (int i = 0; i < 3; i++) {
        st.pass = pass_in[i];
        sectime_advanced_text(&st, -5, &ob);
        EXPECT_EQ(text_of(ob), std::string("-5\n") + pass_out[i] + "\ngames.men\n\n");
    }
}

// The 52-line fixture with line 19 already charged to 43, at 10:02:10.
TEST(DropfixSfdoors, NewFileFromDoorsysByteForByte)
{
    std::string ds = tu_read(tu_src("tests/dropfix/fixtures/door.sys"));
    ASSERT_FALSE(ds.empty());
    auto img = image_of(ds);
    static OutBuf out;
    ASSERT_EQ(doorsys_rewrite(img.get(), 2, &out), 0);
    auto charged = image_of(text_of(out));
    sfdoors_build_new(charged.get(), sfdoors_time_of_day(10, 2, 10), &out);
    const char *expect[kSfdoorsLines] = {
        "42",
        "JOHN SMITH",
        "SECRET",
        "JOHN",
        "19200",
        "2",
        "43",
        "36130",
        "C:\\BBS\\GEN\\",
        "TRUE",
        "30",
        "3",
        "17",
        "2000",
        "36130",
        "0",
        "FALSE",
        "FALSE",
        "FALSE",
        "38400",
        "FALSE",
        "1",
        "1",
        "1",
        "20",
        "0",
        "25000",
        "0",
        "0",
        "0",
        "217-555-0100",
        "SPRINGFIELD, IL",
        "1000",
    };
    EXPECT_EQ(text_of(out),
              joined(std::vector<std::string>(expect, expect + kSfdoorsLines), "\r\n"));
}

TEST(DropfixSfdoors, DerivedLines)
{
    // Line 4 (first word), 6 (port), 10 (graphics), 19 (same speed), 27 and 28 (K limits).
    struct Case {
        const char *l1, *l2, *l5, *l10, *l20, *l30, *l31;
        const char *first, *port, *gr, *same, *k31, *k30;
    } cases[] = {
        {"COM2:", "2400", "2400", "  JOHN SMITH", "GR", "0", "25", "JOHN", "2", "TRUE", "TRUE",
         "25000", "0"},
        {"COM0:", "Local", "38400", "CHER", "NG", "00", "0", "CHER", "0", "FALSE", "FALSE", "0",
         "00000"},
        {"COM12:", "9600", "19200", "", "7E", "5", "100", "", "12", "FALSE", "FALSE", "100000",
         "5000"},
        {"COM3", "300", "300 ", "A B", "GR ", "", "", "A", "3", "FALSE", "FALSE", "000", "000"},
    };
    static OutBuf out;
    for (const auto &c : cases) {
        std::vector<std::string> v = doorsys_lines(35, "0", "0");
        v[0] = c.l1;
        v[1] = c.l2;
        v[4] = c.l5;
        v[9] = c.l10;
        v[19] = c.l20;
        v[29] = c.l30;
        v[30] = c.l31;
        auto img = image_of(joined(v, "\r\n"));
        sfdoors_build_new(img.get(), 0, &out);
        auto sf = image_of(text_of(out));
        ASSERT_EQ(sf->count, kSfdoorsLines);
        auto line = [&](int n) { return line_str(sf.get(), n); };
        EXPECT_EQ(line(4), c.first) << c.l10;
        EXPECT_EQ(line(6), c.port) << c.l1;
        EXPECT_EQ(line(10), c.gr) << c.l20;
        EXPECT_EQ(line(19), c.same) << c.l2 << "/" << c.l5;
        EXPECT_EQ(line(27), c.k31) << c.l31;
        EXPECT_EQ(line(28), c.k30) << c.l30;
    }
}

TEST(DropfixSfdoors, LineEndsFollowDoorsys)
{
    // An LF-only DOOR.SYS gives an LF-only SFDOORS.DAT, and a DOOR.SYS too short for the
    // later lines still gives 33 lines, the missing values empty.
    static OutBuf out;
    auto lf = image_of(joined(doorsys_lines(19, "60", "1"), "\n"));
    sfdoors_build_new(lf.get(), 7, &out);
    std::string s = text_of(out);
    EXPECT_EQ(s.find('\r'), std::string::npos);
    auto sf = image_of(s);
    EXPECT_EQ(sf->count, kSfdoorsLines);
    EXPECT_EQ(line_str(sf.get(), 7), "1");
    EXPECT_EQ(line_str(sf.get(), 8), "7");
    EXPECT_EQ(line_str(sf.get(), 9), "") << "missing line 34";
}

TEST(DropfixSfdoors, CopyReplacesLines7And8Only)
{
    static OutBuf out;
    auto ds = image_of(joined(doorsys_lines(52, "2580", "43"), "\r\n"));
    struct Case {
        const char *what;
        std::string src, expect;
    } cases[] = {
        {"whole file", "1\r\nNAME\r\npw\r\nfirst\r\n2400\r\n1\r\n99\r\n1234\r\nrest\r\nmore\r\n",
         "1\r\nNAME\r\npw\r\nfirst\r\n2400\r\n1\r\n43\r\n36130\r\nrest\r\nmore\r\n"},
        {"LF-only source keeps LF for S", "a\nb\nc\nd\ne\nf\ng\nh\ni",
         "a\nb\nc\nd\ne\nf\n43\r\n36130\ni"},
        {"short source keeps lines 7 and 8 in place", "a\r\nb\r\n",
         "a\r\nb\r\n\r\n\r\n\r\n\r\n43\r\n36130\r\n"},
    };
    for (const auto &c : cases) {
        auto src = image_of(c.src);
        sfdoors_build_copy(src.get(), ds.get(), 36130, &out);
        EXPECT_EQ(text_of(out), c.expect) << c.what;
    }
}

TEST(DropfixSfdoors, SourcePathIsLine34ThenTheName)
{
    char path[kSrcPathMax];
    std::vector<std::string> v = doorsys_lines(35, "0", "0");
    v[33] = "C:\\BBS\\GEN\\";
    auto img = image_of(joined(v, "\r\n"));
    sfdoors_source_path(img.get(), path, sizeof path);
    EXPECT_STREQ(path, "C:\\BBS\\GEN\\sfdoors.dat");
    auto short_img = image_of(joined(doorsys_lines(20, "0", "0"), "\n"));
    sfdoors_source_path(short_img.get(), path, sizeof path);
    EXPECT_STREQ(path, "sfdoors.dat");
}

} // namespace
