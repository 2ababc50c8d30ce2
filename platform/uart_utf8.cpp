// The caller's line in UTF-8: CP437 coded as UTF-8 on the way out, typed UTF-8 decoded to
// CP437 on the way in. The link (uart_stream.cpp) decides when; this is only the coding.
#include <bit>
#include <cstring>

#include "platform/cp437.h"
#include "platform/uart_link.h"

// One typed character taken apart: a byte of UTF-8 in, what the kit gets out (0 or 1 bytes,
// or 2 when a broken character gives way to a byte that starts afresh). A character CP437 has
// becomes its code; one it lacks, and any byte that is no part of a well-formed character,
// become "?".
size_t utf8_in_byte(UartLink *l, uint8_t b, uint8_t *out)
{
    size_t n = 0;
    if (l->in_need > 0) {
        if ((b & 0xC0) == 0x80) {
            l->in_cp = (l->in_cp << 6) | (b & 0x3Fu);
            if (--l->in_need > 0)
                return 0;
            uint32_t cp = l->in_cp;
            int c = -1;
            if (cp >= l->in_min && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF))
                c = cp437_from_unicode(cp);
            out[0] = c >= 0 ? (uint8_t)c : (uint8_t)'?';
            return 1;
        }
        l->in_need = 0; // cut short: the character is lost, the byte starts afresh
        out[n++] = '?';
    }
    if (b < 0x80) {
        out[n++] = b;
    } else if (b >= 0xC2 && b <= 0xDF) {
        l->in_need = 1, l->in_cp = b & 0x1Fu, l->in_min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        l->in_need = 2, l->in_cp = b & 0x0Fu, l->in_min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        l->in_need = 3, l->in_cp = b & 0x07u, l->in_min = 0x10000;
    } else {
        out[n++] = '?';
    }
    return n;
}

// CP437 bytes from src (up to end) into UTF-8 at o while o stays at or below stop, which
// leaves kUtf8Slack bytes of the buffer after it. Eight bytes are looked at together: all
// ASCII, they are copied as a block; otherwise each goes through the line's table with one
// four-byte store (the bytes past its length are the next one's to overwrite), with no branch
// on which half it is in. Returns the new o.
uint8_t *utf8_run(const uint8_t **srcp, const uint8_t *end, uint8_t *o, const uint8_t *stop)
{
    constexpr uint64_t kHighBits = 0x8080808080808080ull;
    const uint8_t *src = *srcp;
    if constexpr (std::endian::native == std::endian::little) {
        while (end - src >= 8 && o <= stop) {
            uint64_t w;
            memcpy(&w, src, 8);
            if ((w & kHighBits) == 0) {
                memcpy(o, &w, 8);
                o += 8;
            } else {
                for (int k = 0; k < 8; k++) {
                    uint32_t u = cp437_utf8_line[src[k]];
                    memcpy(o, &u, 4);
                    o += u >> 24;
                }
            }
            src += 8;
        }
    }
    while (src < end && o <= stop) {
        uint8_t c = *src++;
        if (c < 0x80)
            *o++ = c;
        else
            o += utf8_out(c, o);
    }
    *srcp = src;
    return o;
}
