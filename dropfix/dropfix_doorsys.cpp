// The DOOR.SYS rewrite: lines 18 and 19 get the seconds and minutes left, the rest stays.
#include "dropfix/dropfix.h"

constexpr int kSecondsLine = 18; // seconds remaining
constexpr int kMinutesLine = 19; // minutes remaining

// Builds the charged DOOR.SYS. Every byte outside lines 18 and 19 is copied as it was, so a
// file written with LF alone by a Linux host stays that way and nothing after line 19 moves.
// The two new lines take the line ends of the lines they replace.
int doorsys_rewrite(const LineImage *in, int64_t charged, OutBuf *out)
{
    out_reset(out);
    if (in->count < kDoorsysLinesNeeded) return -1;
    // A damaged SECTIME.TMP can ask for a charge near the end of the range: the minutes
    // and seconds left are held at its ends rather than wrapped to the other sign.
    int64_t minutes, seconds;
    if (__builtin_sub_overflow(line_number(in, kMinutesLine), charged, &minutes))
        minutes = charged > 0 ? INT64_MIN : INT64_MAX;
    if (__builtin_mul_overflow(minutes, 60, &seconds))
        seconds = minutes < 0 ? INT64_MIN : INT64_MAX;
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
