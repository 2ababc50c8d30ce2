// Alt-U and Alt-D: the sysop gives the caller minutes or takes them. The running count
// changes at once, and so does the drop file the call goes on with: the minutes DOOR.SYS (lines
// 18 and 19) or DOOR32.SYS (line 9) hold are what the loop's next charge starts from, so a gift
// outlives this run. The file is rewritten whole, crash-safe, its bytes otherwise untouched.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kit/host/status.h"
#include "platform/dosfs.h"
#include "platform/sysoplog.h"

constexpr int kSysopTimeStep = 5;      // minutes a key gives or takes
constexpr long kDropFileMax = 64 * 1024;

char dropfile_path[kDosPathMax];       // the drop file as the door opened it

// The file's line n (from 1) replaced by its number plus delta; 0, or -1 when it has no such
// line or the line holds no number.
static int add_to_line(char *text, long len, char *out, long *outlen, long outsize, int n, long delta)
{
    long at = 0;
    for (int line = 1; line < n; line++) {
        const char *nl = static_cast<const char *>(memchr(text + at, '\n', static_cast<size_t>(len - at)));
        if (!nl)
            return -1;
        at = nl - text + 1;
    }
    long end = at;
    while (end < len && text[end] != '\r' && text[end] != '\n')
        end++;
    char num[32];
    long k = end - at < 31 ? end - at : 31;
    memcpy(num, text + at, static_cast<size_t>(k));
    num[k] = 0;
    char *stop = nullptr;
    long v = strtol(num, &stop, 10);
    if (stop == num)
        return -1;
    long nv = v + delta;
    int w = snprintf(num, sizeof num, "%ld", nv);
    long total = at + w + (len - end);
    if (total > outsize)
        return -1;
    memcpy(out, text, static_cast<size_t>(at));
    memcpy(out + at, num, static_cast<size_t>(w));
    memcpy(out + at + w, text + end, static_cast<size_t>(len - end));
    *outlen = total;
    return 0;
}

// The drop file's minutes moved by delta. 0, or -1 (told in the log).
static int dropfile_add_minutes(int delta)
{
    int lines[2] = {0, 0};
    long deltas[2] = {0, 0};
    if (ck_GAP == 1) {
        lines[0] = 18, deltas[0] = delta * 60L;
        lines[1] = 19, deltas[1] = delta;
    } else if (ck_DOOR32 == 1) {
        lines[0] = 9, deltas[0] = delta;
    } else {
        return 0; // the other drop files carry the minutes back on their own, or not at all
    }
    DosReplace r;
    if (dropfile_path[0] == 0 || dos_replace_begin(&r, dropfile_path, nullptr, 0) != 0) {
        sysoplog(kLogError, "the minutes given could not be written to %s", dropfile_path);
        return -1;
    }
    static char a[kDropFileMax], b[kDropFileMax];
    long len = r.old ? dos_read(r.old, a, sizeof a) : -1;
    int ok = len > 0 && len < kDropFileMax;
    char *cur = a, *next = b;
    for (int i = 0; ok && i < 2 && lines[i]; i++) {
        long outlen = 0;
        ok = add_to_line(cur, len, next, &outlen, kDropFileMax, lines[i], deltas[i]) == 0;
        char *t = cur;
        cur = next;
        next = t;
        len = outlen;
    }
    if (!ok || dos_write(r.out, cur, static_cast<size_t>(len)) != len) {
        dos_replace_abort(&r);
        sysoplog(kLogError, "the minutes given could not be written to %s: it holds no minutes "
                            "where they belong", dropfile_path);
        return -1;
    }
    if (dos_replace_commit(&r) != 0) {
        sysoplog(kLogError, "the minutes given could not be written to %s", dropfile_path);
        return -1;
    }
    return 0;
}

// Alt-U (+) or Alt-D (-): the caller's minutes, here and in the drop file.
void sysop_give_time(int sign)
{
    int delta = sign > 0 ? kSysopTimeStep : -kSysopTimeStep;
    int sum = ck_min_left + delta;
    ck_min_left = static_cast<int16_t>(sum > INT16_MAX ? INT16_MAX : sum < INT16_MIN ? INT16_MIN : sum);
    dropfile_add_minutes(delta);
    sysoplog(kLogNotice, "the sysop %s %d minutes: %d left", delta > 0 ? "gave" : "took",
             delta > 0 ? delta : -delta, ck_mins_left_system() + ck_time_credit);
    refresh_status();
}
