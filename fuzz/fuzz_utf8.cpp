// The caller's line in UTF-8. Out: CP437 coded by utf8_run, through the vector path where this
// processor has it and through the word and byte loops alone, each against a coding made here
// from the code point table, in buffers of any room. In: typed bytes decoded by utf8_in_byte;
// well-formed text gives each character's CP437 code (or "?"), and any bytes at all leave the
// decoder ready for the next character.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/uart_link.h"

// A code point as UTF-8.
static void put_utf8(std::string &s, uint32_t cp)
{
    if (cp < 0x80) {
        s += (char)cp;
    } else if (cp < 0x800) {
        s += (char)(0xC0 | cp >> 6);
        s += (char)(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += (char)(0xE0 | cp >> 12);
        s += (char)(0x80 | (cp >> 6 & 0x3F));
        s += (char)(0x80 | (cp & 0x3F));
    } else {
        s += (char)(0xF0 | cp >> 18);
        s += (char)(0x80 | (cp >> 12 & 0x3F));
        s += (char)(0x80 | (cp >> 6 & 0x3F));
        s += (char)(0x80 | (cp & 0x3F));
    }
}

// The text coded by utf8_run into a buffer of room bytes (plus its slack), emptied whenever
// utf8_run stops short, as the link's buffer is.
static std::string coded(const std::string &src, size_t room)
{
    std::vector<uint8_t> buf(room + kUtf8Slack + 64);
    std::string out;
    const uint8_t *p = (const uint8_t *)src.data(), *end = p + src.size();
    while (p < end) {
        uint8_t *o = utf8_run(&p, end, buf.data(), buf.data() + room);
        out.append((const char *)buf.data(), (size_t)(o - buf.data()));
    }
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int said = 0;
    if (!said) {
        said = 1;
        fprintf(stderr, "fuzz_utf8: vector path %s\n",
                utf8_vector_path() ? "runs here and is compared" : "absent on this processor");
    }
    FuzzedDataProvider in(data, size);
    size_t room = in.ConsumeIntegralInRange<size_t>(0, 300);
    std::string cp437 = in.ConsumeRandomLengthString(4096);
    std::string want;
    for (unsigned char c : cp437)
        put_utf8(want, c < 0x80 ? c : cp437_unicode[c]);
    utf8_vectors_on = 1;
    if (coded(cp437, room) != want)
        abort();
    utf8_vectors_on = 0;
    if (coded(cp437, room) != want)
        abort();
    utf8_vectors_on = 1;

    // Well-formed text: each character's code, "?" for one CP437 lacks.
    UartLink link;
    memset(&link, 0, sizeof link);
    std::string typed, expect;
    int chars = in.ConsumeIntegralInRange<int>(0, 64);
    for (int i = 0; i < chars; i++) {
        uint32_t cp = in.ConsumeIntegralInRange<uint32_t>(0, 0x10FFFF);
        if (cp >= 0xD800 && cp <= 0xDFFF)
            cp = 0xFFFD;
        put_utf8(typed, cp);
        int c = cp < 0x80 ? (int)cp : cp437_from_unicode(cp);
        expect += c >= 0 ? (char)c : '?';
    }
    std::string got;
    uint8_t out[4];
    for (unsigned char b : typed) {
        size_t n = utf8_in_byte(&link, b, out);
        got.append((const char *)out, n);
    }
    if (got != expect || link.in_need != 0)
        abort();
    // Any bytes: at most two out for one in, and an ASCII byte after them comes out as itself.
    std::string noise = in.ConsumeRemainingBytesAsString();
    for (unsigned char b : noise)
        if (utf8_in_byte(&link, b, out) > 2)
            abort();
    size_t n = utf8_in_byte(&link, 'A', out);
    if (n == 0 || out[n - 1] != 'A')
        abort();
    return 0;
}
