// dropfix with a SECTIME.TMP or DOOR.SYS no host writes: numbers at the ends of their range
// give a well-defined charge instead of an overflow.
#include "dropfix/dropfix.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace
{

// DOOR.SYS of 20 CR LF lines with line 19 set (line 18 the seconds of it).
std::unique_ptr<LineImage> doorsys_with_minutes(const std::string &l19)
{
    std::string s;
    for (int i = 1; i <= 20; i++)
        s += (i == 18 ? "0" : i == 19 ? l19 : std::string("L").append(std::to_string(i))) + "\r\n";
    auto img = std::make_unique<LineImage>();
    memcpy(img->data, s.data(), s.size());
    img->len = static_cast<long>(s.size());
    img->data[img->len] = 0;
    lines_cut(img.get());
    return img;
}

// Lines 18 and 19 of a rewritten DOOR.SYS.
std::string lines_18_19(const OutBuf &ob)
{
    std::string s(ob.data, static_cast<size_t>(ob.len));
    size_t at = 0;
    for (int i = 1; i < 18; i++)
        at = s.find("\r\n", at) + 2;
    size_t end = s.find("\r\n", s.find("\r\n", at) + 2);
    return s.substr(at, end - at);
}

TEST(DropfixExtremes, ReferenceAtTheEndsOfItsRangeIsChargedWithoutOverflow)
{
    // The rule itself, asked about references no SECTIME.TMP reaches it with any more (charge_plan
    // turns them away first): the difference from the clock is held at the ends of the range.
    const int64_t now = 1797933600;
    struct Case {
        int64_t reference, minutes, new_reference;
    } cases[] = {
        {INT64_MIN, INT64_MAX / 60, now - INT64_MAX % 60},
        {INT64_MIN + 1, INT64_MAX / 60, now - INT64_MAX % 60},
        {INT64_MAX, (now - INT64_MAX) / 60, now - (now - INT64_MAX) % 60},
        {now - 61, 1, now - 1},
    };
    for (const auto &c : cases) {
        int64_t minutes = 0, new_reference = 0;
        charge_rule(now, c.reference, &minutes, &new_reference);
        EXPECT_EQ(minutes, c.minutes) << c.reference;
        EXPECT_EQ(new_reference, c.new_reference) << c.reference;
    }
}

TEST(DropfixExtremes, ReferenceThatIsNoTimeOrLiesAheadChargesNothing)
{
    // A damaged line 1 once read as 0 (thirty million minutes charged) or as the end of the
    // range; a clock set back gave minutes back. Each now charges nothing, gives nothing back,
    // and counting starts again from now.
    const int64_t now = 1797933600;
    struct Case {
        const char *line1;
        int kind;
        int64_t minutes, new_reference;
    } cases[] = {
        {"", CHARGE_UNREADABLE, 0, now},
        {"junk", CHARGE_UNREADABLE, 0, now},
        {"1797933480x", CHARGE_UNREADABLE, 0, now},
        {"0", CHARGE_UNREADABLE, 0, now},
        {"-5", CHARGE_UNREADABLE, 0, now},
        {"99999999999999999999", CHARGE_UNREADABLE, 0, now},
        {"1797937200", CHARGE_AHEAD, 0, now},      // an hour ahead
        {"1797933601", CHARGE_AHEAD, 0, now},      // a second ahead
        {"1797933600", CHARGE_ELAPSED, 0, now},    // now itself
        {" +1797933470 \r", CHARGE_ELAPSED, 2, now - 10},
        {"1797933480", CHARGE_ELAPSED, 2, now},
    };
    for (const auto &c : cases) {
        Sectime st{};
        snprintf(st.line1, sizeof st.line1, "%s", c.line1);
        st.reference_ok = sectime_parse_reference(st.line1, &st.reference) == 0;
        int64_t minutes = 99, new_reference = 0;
        EXPECT_EQ(charge_plan(now, &st, &minutes, &new_reference), c.kind) << c.line1;
        EXPECT_EQ(minutes, c.minutes) << c.line1;
        EXPECT_EQ(new_reference, c.new_reference) << c.line1;
    }
}

TEST(DropfixExtremes, MinutesAreHeldAtTheEndsOfWhatTheFieldHolds)
{
    // Doors read line 19 as a 16-bit count: a charge that leaves more (or less) than it holds
    // writes its end, so the menu never sees 99999 minutes wrap to a negative count, and the
    // widest charge either way cannot wrap the seconds line to the other sign.
    struct Case {
        const char *l19;
        int64_t charged;
        std::string want;
    } cases[] = {
        {"-99999999999999999999", INT64_MAX / 60, "-1966080\r\n-32768"},
        {"99999999999999999999", INT64_MIN / 60, "1966020\r\n32767"},
        {"99999", 0, "1966020\r\n32767"},
        {"32768", 1, "1966020\r\n32767"},
        {"32768", 2, "1965960\r\n32766"},
        {"-32760", 100, "-1966080\r\n-32768"},
        {"45", 2, "2580\r\n43"},
    };
    static OutBuf out;
    for (const auto &c : cases) {
        auto img = doorsys_with_minutes(c.l19);
        ASSERT_EQ(doorsys_rewrite(img.get(), c.charged, &out), 0) << c.l19;
        EXPECT_EQ(lines_18_19(out).substr(0, c.want.size()), c.want) << c.l19 << " - " << c.charged;
    }
}

} // namespace
