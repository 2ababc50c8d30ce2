// The block scan of the local screen's long streams: where a run of bytes that keep to the
// cursor's row (printable bytes, CR, LF, BS and the row-keeping sequences) ends, found a whole
// 64-byte block at a time, with the widest vectors the processor has.
#include "platform/screen_scan.h"

#include "platform/cpu_features.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// What the run scan needs of a 64-byte block, as bits: bytes a run cannot hold (control bytes
// but CR, LF, BS and ESC, DEL, and an ESC not followed by '['), the ESCs followed by '[',
// parameter bytes (digits and ';'), and the finals of the row-keeping sequences (m, C, D, K).
struct ScanBits {
    uint64_t bad, open, param, final;
};

#if defined(__SSE2__)
// The 16 compare results of each quarter of a block as the bits of one word.
static inline uint64_t bits_of(const __m128i q[4])
{
    return static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(q[0]))) |
           static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(q[1]))) << 16 |
           static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(q[2]))) << 32 |
           static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(q[3]))) << 48;
}
#endif

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define HALVORIA_SCAN_AVX2 1
#include <immintrin.h>

// The byte classes of the wider vectors, from two table lookups, one by each half of the byte,
// whose bits are ANDed.
enum : uint8_t { kBad0 = 1, kBad1 = 2, kBadDel = 4, kPar = 8, kFinM = 16, kFinCdk = 32 };
// By the low half of the byte: which classes it allows.
alignas(16) static const uint8_t kClassLo[16] = {
    kBad0 | kBad1 | kPar, kBad0 | kBad1 | kPar, kBad0 | kBad1 | kPar,
    kBad0 | kBad1 | kPar | kFinCdk, kBad0 | kBad1 | kPar | kFinCdk, kBad0 | kBad1 | kPar,
    kBad0 | kBad1 | kPar, kBad0 | kBad1 | kPar, kBad1 | kPar, kBad0 | kBad1 | kPar,
    kBad1, kBad0 | kPar | kFinCdk, kBad0 | kBad1, kBad1 | kFinM, kBad0 | kBad1,
    kBad0 | kBad1 | kBadDel};
// By the high half: 0x0_ and 0x1_ controls (but CR, LF, BS, ESC), digits and ';' (0x3_),
// C D K (0x4_), m (0x6_), DEL (0x7_).
alignas(16) static const uint8_t kClassHi[16] = {kBad0, kBad1, 0, kPar, kFinCdk, 0, kFinM, kBadDel,
                                                 0,     0,     0, 0,    0,       0, 0,     0};

// The same classes for 32 bytes with 32-byte vectors, where the processor has them.
__attribute__((target("avx2"))) static inline void classify32(const uint8_t *q, uint32_t *bad,
                                                               uint32_t *open, uint32_t *par,
                                                               uint32_t *fin)
{
    const __m256i lo_table = _mm256_broadcastsi128_si256(
        _mm_load_si128(reinterpret_cast<const __m128i *>(kClassLo)));
    const __m256i hi_table = _mm256_broadcastsi128_si256(
        _mm_load_si128(reinterpret_cast<const __m128i *>(kClassHi)));
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i zero = _mm256_setzero_si256();
    __m256i x = _mm256_load_si256(reinterpret_cast<const __m256i *>(q));
    __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q + 1));
    __m256i cls = _mm256_and_si256(
        _mm256_shuffle_epi8(lo_table, _mm256_and_si256(x, nibble)),
        _mm256_shuffle_epi8(hi_table, _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble)));
    __m256i esc = _mm256_cmpeq_epi8(x, _mm256_set1_epi8(static_cast<char>(kEsc)));
    __m256i bracket = _mm256_cmpeq_epi8(next, _mm256_set1_epi8('['));
    __m256i fine =
        _mm256_cmpeq_epi8(_mm256_and_si256(cls, _mm256_set1_epi8(kBad0 | kBad1 | kBadDel)), zero);
    *bad = ~static_cast<uint32_t>(_mm256_movemask_epi8(fine)) |
           static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_andnot_si256(bracket, esc)));
    *open = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(esc, bracket)));
    *par = ~static_cast<uint32_t>(_mm256_movemask_epi8(
        _mm256_cmpeq_epi8(_mm256_and_si256(cls, _mm256_set1_epi8(kPar)), zero)));
    *fin = ~static_cast<uint32_t>(_mm256_movemask_epi8(
        _mm256_cmpeq_epi8(_mm256_and_si256(cls, _mm256_set1_epi8(kFinM | kFinCdk)), zero)));
}

__attribute__((target("avx2"))) static inline ScanBits scan_bits_avx2(const uint8_t *block)
{
    uint32_t bad0, open0, par0, fin0, bad1, open1, par1, fin1;
    classify32(block, &bad0, &open0, &par0, &fin0);
    classify32(block + 32, &bad1, &open1, &par1, &fin1);
    ScanBits b;
    b.bad = bad0 | static_cast<uint64_t>(bad1) << 32;
    b.open = open0 | static_cast<uint64_t>(open1) << 32;
    b.param = par0 | static_cast<uint64_t>(par1) << 32;
    b.final = fin0 | static_cast<uint64_t>(fin1) << 32;
    return b;
}

// The same classes for a whole block in one 64-byte vector, where the processor has them; the
// comparisons give the block's bits directly.
__attribute__((target("avx512f,avx512bw"))) static inline ScanBits scan_bits_avx512(
    const uint8_t *block)
{
    // (The maskz broadcasts with every lane set are the plain ones without the compiler's false
    // alarm about their undefined start.)
    const __m512i lo_table = _mm512_maskz_broadcast_i32x4(
        0xFFFF, _mm_load_si128(reinterpret_cast<const __m128i *>(kClassLo)));
    const __m512i hi_table = _mm512_maskz_broadcast_i32x4(
        0xFFFF, _mm_load_si128(reinterpret_cast<const __m128i *>(kClassHi)));
    const __m512i nibble = _mm512_set1_epi8(0x0F);
    __m512i x = _mm512_load_si512(block);
    __m512i next = _mm512_loadu_si512(block + 1);
    __m512i cls = _mm512_and_si512(
        _mm512_shuffle_epi8(lo_table, _mm512_and_si512(x, nibble)),
        _mm512_shuffle_epi8(hi_table, _mm512_and_si512(_mm512_srli_epi16(x, 4), nibble)));
    uint64_t esc = _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8(static_cast<char>(kEsc)));
    uint64_t bracket = _mm512_cmpeq_epi8_mask(next, _mm512_set1_epi8('['));
    ScanBits b;
    b.bad = _mm512_test_epi8_mask(cls, _mm512_set1_epi8(kBad0 | kBad1 | kBadDel)) |
            (esc & ~bracket);
    b.open = esc & bracket;
    b.param = _mm512_test_epi8_mask(cls, _mm512_set1_epi8(kPar));
    b.final = _mm512_test_epi8_mask(cls, _mm512_set1_epi8(kFinM | kFinCdk));
    return b;
}
#endif

static inline ScanBits scan_bits(const uint8_t *block)
{
    ScanBits b;
#if defined(__SSE2__)
    __m128i bad[4], open[4], par[4], fin[4];
    for (int k = 0; k < 4; k++) {
        __m128i x = _mm_load_si128(reinterpret_cast<const __m128i *>(block + 16 * k));
        __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(block + 16 * k + 1));
        __m128i ctl = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(0x1F)), x),
                                   _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(kDel))));
        __m128i esc = _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(kEsc)));
        __m128i bracket = _mm_cmpeq_epi8(next, _mm_set1_epi8('['));
        __m128i ok = _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\n')),
                                  _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\r')),
                                               _mm_cmpeq_epi8(x, _mm_set1_epi8('\b'))));
        // An ESC is fine only with '[' after it; other controls never.
        __m128i esc_ok = _mm_and_si128(esc, bracket);
        bad[k] = _mm_andnot_si128(_mm_or_si128(ok, esc_ok), ctl);
        open[k] = esc_ok;
        __m128i d = _mm_sub_epi8(x, _mm_set1_epi8('0'));
        par[k] = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d),
                              _mm_cmpeq_epi8(x, _mm_set1_epi8(';')));
        __m128i cd = _mm_sub_epi8(x, _mm_set1_epi8('C'));
        fin[k] = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(cd, _mm_set1_epi8(1)), cd),
                              _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('m')),
                                           _mm_cmpeq_epi8(x, _mm_set1_epi8('K'))));
    }
    b.bad = bits_of(bad);
    b.open = bits_of(open);
    b.param = bits_of(par);
    b.final = bits_of(fin);
#else
    b = ScanBits{0, 0, 0, 0};
    for (int k = 0; k < 64; k++) {
        uint8_t x = block[k];
        uint64_t bit = 1ULL << k;
        int ctl = x < 0x20 || x == kDel;
        int open = x == kEsc && block[k + 1] == '[';
        int ok = x == '\n' || x == '\r' || x == '\b' || open;
        b.bad |= ctl && !ok ? bit : 0;
        b.open |= open ? bit : 0;
        b.param |= (x >= '0' && x <= '9') || x == ';' ? bit : 0;
        b.final |= x == 'm' || x == 'C' || x == 'D' || x == 'K' ? bit : 0;
    }
#endif
    return b;
}

// One block's share of the run scan: the bits of the bytes a run cannot hold, of those at or
// after a and before n. A sequence's parameters run from two bytes after its ESC to the first
// byte that is not a parameter, its final; carrying a one along the parameter bits finds every
// final of a block at once. *open and *carry hand on what a sequence begun before the block's
// end leaves for the next.
static inline uint64_t block_bad(const ScanBits &s, size_t block, size_t a, size_t n,
                                 uint64_t *open, uint64_t *carry)
{
    uint64_t valid = ~0ULL;
    if (block < a)
        valid &= ~0ULL << (a - block);
    if (n - block < kScanBlock)
        valid &= (1ULL << (n - block)) - 1;
    uint64_t start = (s.open << 2) | (*open >> 62); // the byte after ESC [
    uint64_t sum = 0;
    uint64_t c1 = __builtin_add_overflow(s.param, start & s.param, &sum);
    uint64_t c2 = __builtin_add_overflow(sum, *carry, &sum);
    *carry = c1 | c2;
    *open = s.open;
    uint64_t finals = (sum & ~s.param) | (start & ~s.param);
    return (s.bad | (finals & ~s.final)) & valid;
}

// The first byte at or after a (and before n) that a run cannot hold, or n.
// (One body for each width: a block's bits can only be inlined into a function built for the
// same instructions, and the plain loop must still run where they are missing.)
#define SCAN_BLOCKS_BODY(bits_of_block)                                                           \
    uint64_t open = 0, carry = 0;                                                                 \
    for (size_t block = a & ~(kScanBlock - 1); block < n; block += kScanBlock) {                  \
        uint64_t bad = block_bad(bits_of_block(p + block), block, a, n, &open, &carry);           \
        if (bad)                                                                                  \
            return block + static_cast<size_t>(__builtin_ctzll(bad));                             \
    }                                                                                             \
    return n;

static size_t scan_blocks(const uint8_t *p, size_t a, size_t n)
{
    SCAN_BLOCKS_BODY(scan_bits)
}

#if HALVORIA_SCAN_AVX2
__attribute__((target("avx2"))) static size_t scan_blocks_avx2(const uint8_t *p, size_t a,
                                                               size_t n)
{
    SCAN_BLOCKS_BODY(scan_bits_avx2)
}

__attribute__((target("avx512f,avx512bw"))) static size_t scan_blocks_avx512(const uint8_t *p,
                                                                           size_t a, size_t n)
{
    SCAN_BLOCKS_BODY(scan_bits_avx512)
}
#endif

size_t screen_scan_blocks(const uint8_t *p, size_t a, size_t n)
{
#if HALVORIA_SCAN_AVX2
    static const int wide = cpu_has_avx512bw() ? 2 : cpu_has_avx2();
    return wide == 2 ? scan_blocks_avx512(p, a, n)
           : wide    ? scan_blocks_avx2(p, a, n)
                     : scan_blocks(p, a, n);
#else
    return scan_blocks(p, a, n);
#endif
}
