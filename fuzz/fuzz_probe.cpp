// The answers to the cursor-position probe on a remote line: any bytes while the probe waits.
// What is kept back is only the terminal's answers (ESC [ digits ; digits R); every other byte
// comes out, in order, and the decision is one of the two character sets.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "fuzz/fuzz_line.h"

char progname[21] = "fuzz";

static void no_utf8(UartDevice *, int) {}

// 1 when every byte of part comes, in order, within whole.
static int within(const std::string &part, const std::string &whole)
{
    size_t at = 0;
    for (char c : part) {
        at = whole.find(c, at);
        if (at == std::string::npos)
            return 0;
        at++;
    }
    return 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    int rip = in.ConsumeBool();
    std::string bytes = in.ConsumeRemainingBytesAsString();
    fz_line_start("");
    fz_line_dev->set_utf8 = no_utf8; // a line that can translate, as a socket's can
    charset_open();
    if (ck_charset_probe() != 1)
        fz_fail("the probe did not go out on a remote line");
    std::string out, kept;
    char buf[64];
    for (unsigned char b : bytes) {
        int n = ck_charset_take(b, buf);
        if (n < 0 || n > (int)sizeof buf)
            fz_fail("more bytes handed on than held");
        out.append(buf, (size_t)n);
    }
    if (!within(out, bytes))
        fz_fail("bytes handed on that were not typed, or out of order");
    // What was kept back is answers, or the start of one cut off by the end of the wait.
    size_t at = 0;
    for (unsigned char c : bytes) {
        if (at < out.size() && (unsigned char)out[at] == c) {
            at++;
            continue;
        }
        kept += (char)c;
    }
    for (char c : kept)
        if (!(c == '\x1b' || c == '[' || c == ';' || c == 'R' || (c >= '0' && c <= '9')))
            fz_fail("a byte that is no part of an answer was kept back");
    int cs = ck_charset_decide(rip);
    if (cs != CK_CHARSET_CP437 && cs != CK_CHARSET_UTF8)
        fz_fail("no character set decided");
    if (rip && cs != CK_CHARSET_CP437)
        fz_fail("a RIP terminal left CP437");
    fz_line_end();
    return 0;
}
