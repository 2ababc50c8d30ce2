// The DOOR.SYS rewrite: lines 18 and 19 get the seconds and minutes left, the rest stays.
#include "dropfix/dropfix.h"

constexpr int kSecondsLine = 18; // seconds remaining
constexpr int kMinutesLine = 19; // minutes remaining

// The minutes left after a charge, held at the ends of what a door reads from the field (a
// 16-bit count): 99999 minutes stay the largest count rather than wrapping to a negative one
// in the menu, and a damaged SECTIME.TMP's absurd charge cannot wrap to the other sign.
int64_t charged_minutes(int64_t left, int64_t charged)
{
    int64_t minutes;
    if (__builtin_sub_overflow(left, charged, &minutes))
        minutes = charged > 0 ? INT64_MIN : INT64_MAX;
    if (minutes > INT16_MAX)
        minutes = INT16_MAX;
    if (minutes < INT16_MIN)
        minutes = INT16_MIN;
    return minutes;
}

// Builds the charged DOOR.SYS. Every byte outside lines 18 and 19 is copied as it was, so a
// file written with LF alone by a Linux host stays that way and nothing after line 19 moves.
// The two new lines take the line ends of the lines they replace.
int doorsys_rewrite(const LineImage *in, int64_t charged, OutBuf *out)
{
    out_reset(out);
    if (in->count < kDoorsysLinesNeeded) return -1;
    int64_t minutes = charged_minutes(line_number(in, kMinutesLine), charged);
    int64_t seconds = minutes * 60;
    const char *style = line_style(in);

    out_put(out, in->data, in->start[kSecondsLine - 1]);
    out_number(out, seconds);
    const char *e18 = line_end(in, kSecondsLine);
    out_str(out, *e18 ? e18 : style);
    out_number(out, minutes);
    const char *e19 = line_end(in, kMinutesLine);
    out_str(out, *e19 ? e19 : style);
    long after =
        in->start[kMinutesLine - 1] + in->textlen[kMinutesLine - 1] + in->endlen[kMinutesLine - 1];
    out_put(out, in->data + after, in->len - after);
    return out->overflow ? -1 : 0;
}
