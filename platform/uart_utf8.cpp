// The caller's line in UTF-8: CP437 coded as UTF-8 on the way out, typed UTF-8 decoded to
// CP437 on the way in. The link (uart_stream.cpp) decides when; this is only the coding.
#include <bit>
#include <cstring>

#include "platform/cp437.h"
#include "platform/cpu_features.h"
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

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define HALVORIA_UTF8_AVX512 1
#include <immintrin.h>

// The upper half split by byte of its UTF-8 (a two-byte character has 0 as its third), so that
// a vector looks up sixteen codes at once.
struct Utf8Planes {
    alignas(64) uint8_t b[3][128];
};

static const Utf8Planes &utf8_planes()
{
    static const Utf8Planes planes = [] {
        Utf8Planes t{};
        for (int c = 0; c < 128; c++)
            for (int k = 0; k < 3; k++)
                t.b[k][c] = (uint8_t)(cp437_utf8[c] >> (8 * k));
        return t;
    }();
    return planes;
}

// Sixteen codes a step where the processor can permute and compress bytes: each code's three
// possible bytes are looked up side by side, interleaved, and the ones its length has no use
// for squeezed out (a code's first byte always stays: it may be a NUL). Writes up to 64 bytes
// at o while o + 64 stays within stop + kUtf8Slack; the rest is left to the word loop.
__attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2"))) static uint8_t *
utf8_run_avx512(const uint8_t **srcp, const uint8_t *end, uint8_t *o, const uint8_t *stop)
{
    static_assert(kUtf8Slack < 64, "the step writes 64 bytes");
    const Utf8Planes &t = utf8_planes();
    const __m512i lo0 = _mm512_load_si512(t.b[0]), hi0 = _mm512_load_si512(t.b[0] + 64);
    const __m512i lo1 = _mm512_load_si512(t.b[1]), hi1 = _mm512_load_si512(t.b[1] + 64);
    const __m512i lo2 = _mm512_load_si512(t.b[2]), hi2 = _mm512_load_si512(t.b[2] + 64);
    alignas(64) uint8_t order[64];
    for (int i = 0; i < 64; i++)
        order[i] = (uint8_t)(i < 48 ? (i % 3) * 16 + i / 3 : 63);
    const __m512i interleave = _mm512_load_si512(order);
    for (int i = 0; i < 64; i++)
        order[i] = (uint8_t)(i & 15);
    const __m512i spread = _mm512_load_si512(order); // the low sixteen again in every lane
    constexpr uint64_t kFirsts = 0x249249249249ull; // bit 3i for each of the sixteen codes
    const uint8_t *src = *srcp;
    const uint8_t *last = stop + kUtf8Slack - 64;
    while (end - src >= 16 && o <= last) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src));
        __mmask64 high = (uint16_t)_mm_movemask_epi8(x);
        if (high == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(o), x);
            o += 16, src += 16;
            continue;
        }
        __m512i idx = _mm512_zextsi128_si512(x); // bit 7 is ignored: codes 80h-FFh index 0-127
        __m512i c0 = _mm512_permutex2var_epi8(lo0, idx, hi0);
        __m512i c1 = _mm512_maskz_permutex2var_epi8(high, lo1, idx, hi1);
        __m512i c2 = _mm512_maskz_permutex2var_epi8(high, lo2, idx, hi2);
        c0 = _mm512_mask_blend_epi8(high, _mm512_zextsi128_si512(x), c0);
        // The three sets of sixteen side by side, then each code's bytes together. (The maskz
        // forms with every lane set are the plain permutes without the compiler's false alarm
        // about their undefined start.)
        __m512i v = _mm512_mask_blend_epi8(0xFFFF0000ull, c0,
                                           _mm512_maskz_permutexvar_epi8(~0ull, spread, c1));
        v = _mm512_mask_blend_epi8(0xFFFF00000000ull, v,
                                   _mm512_maskz_permutexvar_epi8(~0ull, spread, c2));
        v = _mm512_maskz_permutexvar_epi8(~0ull, interleave, v);
        uint64_t keep = (_mm512_test_epi8_mask(v, v) | kFirsts) & ((1ull << 48) - 1);
        _mm512_storeu_si512(o, _mm512_maskz_compress_epi8(keep, v));
        o += std::popcount(keep);
        src += 16;
    }
    *srcp = src;
    return o;
}
#endif

// CP437 bytes from src (up to end) into UTF-8 at o while o stays at or below stop, which
// leaves kUtf8Slack bytes of the buffer after it. The vectors above take what they can first.
// Then eight bytes are looked at together: all ASCII, they are copied as a block; otherwise
// each goes through the line's table with one four-byte store (the bytes past its length are
// the next one's to overwrite), with no branch on which half it is in. Returns the new o.
uint8_t *utf8_run(const uint8_t **srcp, const uint8_t *end, uint8_t *o, const uint8_t *stop)
{
    constexpr uint64_t kHighBits = 0x8080808080808080ull;
#if HALVORIA_UTF8_AVX512
    static const int wide = cpu_has_avx512vbmi2();
    if (wide)
        o = utf8_run_avx512(srcp, end, o, stop);
#endif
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
