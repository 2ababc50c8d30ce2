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

// Where the processor can permute and compress bytes: twenty-one codes a step, each repeated
// in three lanes (63 of 64), each lane looked up in the plane of its place, and the lanes a
// code's length has no use for squeezed out (a code's first byte always stays: it may be a NUL).
// A run of ASCII in front of the next upper-half code is copied as it stands. Writes up to 64
// bytes at o while o + 64 stays within stop + kUtf8Slack; the rest is left to the word loop.
__attribute__((target("avx2,avx512f,avx512bw,avx512vbmi,avx512vbmi2"))) static uint8_t *
utf8_run_avx512(const uint8_t **srcp, const uint8_t *end, uint8_t *o, const uint8_t *stop)
{
    static_assert(kUtf8Slack < 64, "the step writes 64 bytes");
    constexpr int kCodes = 21;      // codes a step: three lanes each
    constexpr int kCopyFrom = 16;   // ASCII bytes in front that are copied rather than coded
    const Utf8Planes &t = utf8_planes();
    const __m512i lo0 = _mm512_load_si512(t.b[0]), hi0 = _mm512_load_si512(t.b[0] + 64);
    const __m512i lo1 = _mm512_load_si512(t.b[1]), hi1 = _mm512_load_si512(t.b[1] + 64);
    const __m512i lo2 = _mm512_load_si512(t.b[2]), hi2 = _mm512_load_si512(t.b[2] + 64);
    static constexpr auto kThrice = [] {
        struct alignas(64) Order {
            uint8_t at[64];
        } r{};
        for (int i = 0; i < 64; i++)
            r.at[i] = (uint8_t)(i < 3 * kCodes ? i / 3 : kCodes - 1);
        return r;
    }();
    const __m512i thrice = _mm512_load_si512(kThrice.at);
    constexpr uint64_t kLanes = (1ull << (3 * kCodes)) - 1;
    constexpr uint64_t kFirsts = 0x1249249249249249ull & kLanes; // lane 3i: code i's first byte
    constexpr uint64_t kSeconds = kFirsts << 1, kThirds = kFirsts << 2;
    const uint8_t *src = *srcp;
    const uint8_t *last = stop + kUtf8Slack - 64;
    while (end - src >= 32 && o <= last) {
        __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src));
        uint32_t high = (uint32_t)_mm256_movemask_epi8(x);
        int ascii = high ? __builtin_ctz(high) : 32;
        if (ascii >= kCopyFrom) {
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(o), x);
            o += ascii, src += ascii;
            continue;
        }
        // Bit 7 is ignored by the lookups: codes 80h-FFh index 0-127 of each plane. Only the
        // low 21 lanes of x are looked at, so its upper half may hold anything. (The maskz form
        // with every lane set is the plain permute without the compiler's false alarm about
        // its undefined start.)
        __m512i x3 = _mm512_maskz_permutexvar_epi8(~0ull, thrice, _mm512_castsi256_si512(x));
        __mmask64 upper = _mm512_movepi8_mask(x3);
        // A first byte looked up where its code is in the upper half and kept as it stands
        // where not; the other two looked up for the upper half only, 0 elsewhere.
        __m512i v = _mm512_mask2_permutex2var_epi8(lo0, x3, upper, hi0);
        __m512i second = _mm512_maskz_permutex2var_epi8(upper, lo1, x3, hi1);
        __m512i third = _mm512_maskz_permutex2var_epi8(upper & kThirds, lo2, x3, hi2);
        v = _mm512_mask_blend_epi8(kSeconds, v, second);
        v = _mm512_mask_blend_epi8(kThirds, v, third);
        // Every first byte stays, every second of the upper half, a third where there is one.
        uint64_t keep = kFirsts | (upper & kSeconds) |
                        _mm512_mask_test_epi8_mask(upper & kThirds, third, third);
        _mm512_storeu_si512(o, _mm512_maskz_compress_epi8(keep, v));
        o += std::popcount(keep);
        src += kCodes;
    }
    *srcp = src;
    return o;
}
#endif

int utf8_vectors_on = 1;

int utf8_vector_path()
{
#if HALVORIA_UTF8_AVX512
    return cpu_has_avx512vbmi2();
#else
    return 0;
#endif
}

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
    if (wide && utf8_vectors_on)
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
