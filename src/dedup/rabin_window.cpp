#include "rabin_window.hpp"

#include <endian.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace q4dedup {

// Constant-initialised: the process-wide client session builds its window
// before main, possibly before this file's dynamic initialisers run.
constinit const std::array<uint8_t, 256> bytemsb = [] {
  std::array<uint8_t, 256> t{};
  for (int i = 1; i < 256; ++i) t[i] = static_cast<uint8_t>(t[i >> 1] + 1);
  return t;
}();

int fls32(uint32_t v) {
  if (v & 0xff000000u) return 24 + bytemsb[v >> 24];
  if (v & 0x00ff0000u) return 16 + bytemsb[v >> 16];
  if (v & 0x0000ff00u) return 8 + bytemsb[v >> 8];
  return bytemsb[v];
}

int fls64(uint64_t v) {
  uint32_t h = static_cast<uint32_t>(v >> 32);
  if (h) return 32 + fls32(h);
  return fls32(static_cast<uint32_t>(v));
}

uint64_t polymod(uint64_t nh, uint64_t nl, uint64_t d) {
  int k = fls64(d) - 1;
  d <<= 63 - k;
  if (nh) {
    if (nh & (uint64_t(1) << 63)) nh ^= d;
    for (int i = 62; i >= 0; --i) {
      if (nh & (uint64_t(1) << i)) {
        nh ^= d >> (63 - i);
        nl ^= d << (i + 1);
      }
    }
  }
  for (int i = 63; i >= k; --i) {
    if (nl & (uint64_t(1) << i)) nl ^= d >> (63 - i);
  }
  return nl;
}

uint64_t polygcd(uint64_t x, uint64_t y) {
  for (;;) {
    if (!y) return x;
    x = polymod(0, x, y);
    if (!x) return y;
    y = polymod(0, y, x);
  }
}

void polymult(uint64_t* php, uint64_t* plp, uint64_t x, uint64_t y) {
  uint64_t ph = 0;
  uint64_t pl = (x & 1) ? y : 0;
  for (int i = 1; i < 64; ++i) {
    if (x & (uint64_t(1) << i)) {
      ph ^= y >> (64 - i);
      pl ^= y << i;
    }
  }
  if (php) *php = ph;
  if (plp) *plp = pl;
}

uint64_t polymmult(uint64_t x, uint64_t y, uint64_t d) {
  uint64_t h = 0;
  uint64_t l = 0;
  polymult(&h, &l, x, y);
  return polymod(h, l, d);
}

bool polyirreducible(uint64_t f) {
  uint64_t u = 2;
  int m = (fls64(f) - 1) >> 1;
  for (int i = 0; i < m; ++i) {
    u = polymmult(u, u, f);
    if (polygcd(f, u ^ 2) != 1) return false;
  }
  return true;
}

namespace {
// The client's parameters.
constexpr uint64_t kClientMask = 0xfff;
constexpr uint64_t kClientPattern = 0xabc;
}  // namespace

rabinpoly::rabinpoly(uint64_t p) : poly(p) { calcT(); }

void rabinpoly::calcT() {
  int xshift = fls64(poly) - 1;
  shift = xshift - 8;
  uint64_t t1 = polymod(0, uint64_t(1) << xshift, poly);
  for (uint64_t j = 0; j < 256; ++j) {
    T[j] = polymmult(j, t1, poly) | (j << xshift);
  }
}

window::window(uint64_t poly, uint32_t window_size)
    : rabinpoly(poly), size(static_cast<int32_t>(window_size)) {
  uint64_t s = 1;
  for (int32_t i = 1; i < size; ++i) s = append8(s, 0);
  for (uint64_t j = 0; j < 256; ++j) U[j] = polymmult(j, s, poly);
  for (int j = 0; j < 256; ++j) U2[j] = append8(U[j], 0);
  for (int j = 0; j < 256; ++j) U2x[j] = U2[j] ^ (kClientPattern << 8) ^ kClientPattern;
  for (int n = 0; n < 16; ++n) {
    const uint64_t vt[2] = {T[n], T[n << 4]};
    const uint64_t vu[2] = {U2x[n], U2[n << 4]};
    for (int h = 0; h < 2; ++h) {
      T_lo32[h][n] = static_cast<uint32_t>(vt[h]);
      T_hi32[h][n] = static_cast<uint32_t>(vt[h] >> 32);
      U2x_lo32[h][n] = static_cast<uint32_t>(vu[h]);
      U2x_hi32[h][n] = static_cast<uint32_t>(vu[h] >> 32);
    }
    const uint64_t entries[4] = {T[n], T[n << 4], U2x[n], U2[n << 4]};
    for (int t = 0; t < 4; ++t) {
      for (int k = 0; k < 8; ++k) {
        byte_tables[t][k][n] = byte_tables[t][k][n + 16] = static_cast<uint8_t>(entries[t] >> (8 * k));
      }
    }
  }
  if (fls64(poly) == 64) {  // degree 63, the client's
    const uint64_t x64 = polymod(1, 0, poly);
    uint64_t k = x64;
    for (int m = 6; m >= 0; --m) {
      fold[m] = k;
      k = polymmult(k, x64, poly);
    }
    // Long division of x^126 by poly.
    uint64_t nh = uint64_t(1) << 62, nl = 0, q = 0;
    for (int i = 126; i >= 63; --i) {
      const bool bit = i >= 64 ? (nh >> (i - 64) & 1) : (nl >> i & 1);
      if (!bit) continue;
      q |= uint64_t(1) << (i - 63);
      // nh:nl ^= poly << (i - 63)
      const int sh = i - 63;
      nl ^= poly << sh;
      if (sh > 0) nh ^= poly >> (64 - sh);
    }
    barrett = q;
  }
  buf = std::make_unique<uint8_t[]>(window_size);  // value-initialised: all 0
}

namespace {

// Independent runs interleaved, and positions per run and round. More runs
// overlap more table look-ups, but compute further past the first hit.
constexpr size_t kRuns = 3;
constexpr size_t kRunBytes = 512;
constexpr size_t kGroup = 8;  // positions per run and turn of the unrolled loop
constexpr size_t kNone = SIZE_MAX;
static_assert(kRunBytes % kGroup == 0);

// The fingerprint of the window that ends at i, from nothing.
template <int Shift>
uint64_t fingerprint_at(const uint64_t* T, size_t size, const uint8_t* p, size_t i) {
  uint64_t f = 0;
  for (size_t j = i + 1 - size; j <= i; ++j) f = ((f << 8) | p[j]) ^ T[f >> Shift];
  return f;
}

// One position further: f = (f << 8 | entering) ^ xored[leaving] ^
// T[f >> Shift], the entering byte being the top byte of w, which is shifted
// on to the next. The fingerprint-free share is summed apart, so the chain
// from one fingerprint to the next is one load and one xor; written out, as
// compilers spend a register copy more per position on it.
template <int Shift>
inline void step(uint64_t& f, uint64_t& w, uint8_t leaving, const uint64_t* T, const uint64_t* xored) {
#if defined(__x86_64__)
  uint64_t idx;
  asm("mov %[f], %[idx]\n\t"
      "shr %[shift], %[idx]\n\t"
      "shld $8, %[w], %[f]\n\t"
      "shl $8, %[w]\n\t"
      "xor (%[x],%[out],8), %[f]\n\t"
      "xor (%[t],%[idx],8), %[f]"
      : [f] "+&r"(f), [w] "+&r"(w), [idx] "=&r"(idx)
      : [out] "r"(uint64_t{leaving}), [x] "r"(xored), [t] "r"(T), [shift] "i"(Shift),
        "m"(*reinterpret_cast<const uint64_t(*)[256]>(T)), "m"(*reinterpret_cast<const uint64_t(*)[256]>(xored))
      : "cc");
#else
  const uint64_t bytes = ((f << 8) | (w >> 56)) ^ xored[leaving];
  w <<= 8;
  f = bytes ^ T[f >> Shift];
#endif
}

// Positions s + k * kRunBytes + j, j in (0, kRunBytes], of runs k in
// [0, kRuns), scanned together; returns the first whose window matches, or
// kNone. carried holds the fingerprint at s on entry (tested already), and
// on return the one at the match or, without one, at s + kRuns * kRunBytes. Each run's last position is the
// next run's start, so no start needs a test of its own. The runs carry
// f ^ Pattern, and xored is U2 with the pattern's shares folded in
// (xored[b] = U2[b] ^ Pattern << 8 ^ Pattern), so the test is one bit test.
// A function of its own keeps the runs' values in registers.
template <int Shift, size_t Size, uint64_t Mask, uint64_t Pattern>
__attribute__((noinline)) size_t scan_runs(const uint64_t* T, const uint64_t* xored, const uint8_t* p, size_t s,
                                           uint64_t& carried) {
  static_assert((Mask & (Mask + 1)) == 0 && (Pattern & ~Mask) == 0, "a low-bit mask");
  static_assert((Pattern << 8 >> Shift) == 0, "the pattern stays below the indexed bits");
  uint64_t f[kRuns];
  f[0] = carried;
  // The other runs' starts from nothing, side by side so their chains overlap.
#pragma GCC unroll 8
  for (size_t k = 1; k < kRuns; ++k) f[k] = 0;
  for (const uint8_t* q = p + s + 1 - Size; q != p + s + 1; ++q) {
#pragma GCC unroll 8
    for (size_t k = 1; k < kRuns; ++k) f[k] = ((f[k] << 8) | q[k * kRunBytes]) ^ T[f[k] >> Shift];
  }
#pragma GCC unroll 8
  for (size_t k = 1; k < kRuns; ++k) f[k] ^= Pattern;
  size_t first[kRuns];
  uint64_t first_f[kRuns];
#pragma GCC unroll 8
  for (size_t k = 0; k < kRuns; ++k) first[k] = kNone;
  const uint8_t* in = p + s + 1;  // entering byte of offset 1 of run 0
  const uint8_t* out = in - Size;  // the byte it pushes out of the window
  for (size_t j = 1; j < kRunBytes; j += kGroup, in += kGroup, out += kGroup) {
    // The group's entering bytes, first on top.
    uint64_t w[kRuns];
#pragma GCC unroll 8
    for (size_t k = 0; k < kRuns; ++k) {
      std::memcpy(&w[k], in + k * kRunBytes, 8);
      w[k] = be64toh(w[k]);
    }
#pragma GCC unroll 8
    for (size_t m = 0; m < kGroup; ++m) {
#pragma GCC unroll 8
      for (size_t k = 0; k < kRuns; ++k) step<Shift>(f[k], w[k], out[k * kRunBytes + m], T, xored);
      // The first run holds the earliest positions: its hit ends the search.
      if ((f[0] & Mask) == 0) [[unlikely]] {
        carried = f[0];
        return s + j + m;
      }
#pragma GCC unroll 8
      for (size_t k = 1; k < kRuns; ++k) {
        // Hits are rare: keep them branches (the empty statement stops the
        // compiler from turning each into conditional moves on every byte).
        if ((f[k] & Mask) == 0) [[unlikely]] {
          asm volatile("" ::: "memory");
          if (first[k] == kNone) {
            first[k] = k * kRunBytes + j + m;
            first_f[k] = f[k];
          }
        }
      }
    }
  }
  for (size_t k = 1; k < kRuns; ++k) {
    if (first[k] != kNone) {
      carried = first_f[k];
      return s + first[k];
    }
  }
  carried = f[kRuns - 1];
  return kNone;
}

// The scan of window::find_match with the window size, shift and test fixed
// at compile time: a shift by a register costs several micro-operations, and
// a low-bit mask turns the test into one bit test.
template <int Shift, size_t Size, uint64_t Mask, uint64_t Pattern>
size_t find_match_with(const uint64_t* T, const uint64_t* U2, const uint64_t* xored, const uint8_t* p, size_t a,
                       size_t e, uint64_t& f) {
  auto hit = [](uint64_t v) { return ((v - Pattern) & Mask) == 0; };
  if (a >= e) return e;
  size_t s = a;
  f = fingerprint_at<Shift>(T, Size, p, s);
  if (hit(f)) return s;
  // A round tests positions s + 1 to s + kRuns * kRunBytes.
  if (e - s > kRuns * kRunBytes) {
    f ^= Pattern;
    do {
      size_t found = scan_runs<Shift, Size, Mask, Pattern>(T, xored, p, s, f);
      if (found != kNone) {
        f ^= Pattern;
        return found;
      }
      s += kRuns * kRunBytes;
    } while (e - s > kRuns * kRunBytes);
    f ^= Pattern;
  }
  for (size_t i = s + 1; i < e; ++i) {
    f = ((f << 8) | p[i]) ^ T[f >> Shift] ^ U2[p[i - Size]];
    if (hit(f)) return i;
  }
  return e;
}


#if defined(__x86_64__)
// GCC 12's intrinsic headers start some results from an "undefined" value
// it then warns about.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// Eight runs side by side, one per 32-bit lane of a 256-bit register pair
// that holds the fingerprints' high and low halves: lane k tests positions
// s + k * run + j, j in (0, run]. Each round starts every lane afresh from
// its window's bytes (by carry-less products, far cheaper than 64 steps), so
// rounds carry nothing but the last fingerprint. The tables are linear in
// their index, so a look-up is two permutes of sixteen 32-bit entries per
// half, over the index's low and high four bits, and no step waits on a
// load. Halves in 32-bit lanes need a third fewer permutes per byte than
// 64-bit lanes, and the permute port is what bounds the scan. 512-bit
// registers would halve them again but slow the core's clock, SHA-1 of the
// chunks included.
// Each lane's bytes are read 64 at a time and turned so that register m
// holds the m-th four bytes of the eight lanes; a block's entering bytes are
// the next block's leaving ones.
struct VectorTables {
  const uint64_t* T;    // the scalar tables, for hits
  const uint64_t* U2x;
  const uint32_t (*t_lo)[16];
  const uint32_t (*t_hi)[16];
  const uint32_t (*u_lo)[16];
  const uint32_t (*u_hi)[16];
  const uint64_t* fold;
  uint64_t barrett;
  uint64_t poly;
};

#define KX_AVX512VL __attribute__((target("avx512f,avx512vl,pclmul")))
// What both vector scans share needs no more than AVX2, so either inlines it.
#define KX_AVX2 __attribute__((target("avx2,pclmul")))

// The fingerprint of the 64 bytes at w, the window's polynomial modulo
// poly: eight carry-less products fold it to 126 bits, and a Barrett step
// (two more) reduces those. The words are read two at a time and turned
// big-end first in the register; fold_pairs holds fold[2i], fold[2i + 1].
KX_AVX2 inline uint64_t window_fingerprint(const VectorTables& tb, const __m128i (&fold_pairs)[4], const uint8_t* w) {
  const __m128i reverse = _mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
  __m128i x[4];
#pragma GCC unroll 4
  for (size_t i = 0; i < 4; ++i) {
    x[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 16 * i)), reverse);
  }
  // The last word, the lowest, as it is; fold_pairs[3] is fold[6] and 0.
  __m128i acc = _mm_xor_si128(_mm_srli_si128(x[3], 8), _mm_clmulepi64_si128(x[3], fold_pairs[3], 0x00));
#pragma GCC unroll 3
  for (size_t i = 0; i < 3; ++i) {
    acc = _mm_xor_si128(_mm_xor_si128(acc, _mm_clmulepi64_si128(x[i], fold_pairs[i], 0x00)),
                        _mm_clmulepi64_si128(x[i], fold_pairs[i], 0x11));
  }
  const auto lo = static_cast<uint64_t>(_mm_cvtsi128_si64(acc));
  const auto hi = static_cast<uint64_t>(_mm_extract_epi64(acc, 1));
  const uint64_t top = hi << 1 | lo >> 63;  // the value divided by x^63
  const __m128i t = _mm_clmulepi64_si128(_mm_cvtsi64_si128(static_cast<long long>(top)),
                                         _mm_cvtsi64_si128(static_cast<long long>(tb.barrett)), 0x00);
  const uint64_t quotient = static_cast<uint64_t>(_mm_extract_epi64(t, 1)) << 1 |
                            static_cast<uint64_t>(_mm_cvtsi128_si64(t)) >> 63;
  const __m128i qp = _mm_clmulepi64_si128(_mm_cvtsi64_si128(static_cast<long long>(quotient)),
                                          _mm_cvtsi64_si128(static_cast<long long>(tb.poly)), 0x00);
  return (lo ^ static_cast<uint64_t>(_mm_cvtsi128_si64(qp))) & ~(uint64_t(1) << 63);
}

KX_AVX2 inline void load_fold_pairs(const VectorTables& tb, __m128i (&fold_pairs)[4]) {
#pragma GCC unroll 3
  for (size_t i = 0; i < 3; ++i) {
    fold_pairs[i] = _mm_set_epi64x(static_cast<long long>(tb.fold[2 * i + 1]), static_cast<long long>(tb.fold[2 * i]));
  }
  fold_pairs[3] = _mm_set_epi64x(0, static_cast<long long>(tb.fold[6]));
}

// The 8 x 8 words r[0, 8) turned: c[m] holds r[k]'s word m in lane k.
KX_AVX512VL inline void transpose8(const __m256i* r, __m256i* c) {
  __m256i t[8], u[8];
#pragma GCC unroll 4
  for (size_t k = 0; k < 8; k += 2) {
    t[k] = _mm256_unpacklo_epi32(r[k], r[k + 1]);
    t[k + 1] = _mm256_unpackhi_epi32(r[k], r[k + 1]);
  }
  // u[4h + i] holds words i and i + 4 of rows 4h to 4h + 3.
#pragma GCC unroll 2
  for (size_t h = 0; h < 8; h += 4) {
    u[h] = _mm256_unpacklo_epi64(t[h], t[h + 2]);
    u[h + 1] = _mm256_unpackhi_epi64(t[h], t[h + 2]);
    u[h + 2] = _mm256_unpacklo_epi64(t[h + 1], t[h + 3]);
    u[h + 3] = _mm256_unpackhi_epi64(t[h + 1], t[h + 3]);
  }
#pragma GCC unroll 4
  for (size_t i = 0; i < 4; ++i) {
    c[i] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x20);
    c[i + 4] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x31);
  }
}

// v[m] = the m-th four bytes of the eight lanes, lane k reading the 64
// bytes at p + k * run.
KX_AVX512VL inline void load_lanes(const uint8_t* p, size_t run, __m256i* v) {
#pragma GCC unroll 2
  for (size_t h = 0; h < 2; ++h) {
    __m256i r[8];
#pragma GCC unroll 8
    for (size_t k = 0; k < 8; ++k) r[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k * run + 32 * h));
    transpose8(r, v + 8 * h);
  }
}

KX_AVX512VL inline __m256i load(const uint32_t* t) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t)); }

struct VectorRegs {
  __m256i t_lo[2][2], t_hi[2][2], u_lo[2][2], u_hi[2][2];  // [nibble][register]
  __m256i low_byte;
};

// A table of sixteen 32-bit entries looked up by the low four bits of idx.
KX_AVX512VL inline __m256i lookup(const __m256i (&t)[2], __m256i idx) {
  return _mm256_permutex2var_epi32(t[0], idx, t[1]);
}

// One position further for the eight lanes, the fingerprints' halves in hi
// and lo: the entering bytes in win, the leaving ones in wout, both at bit
// 8b. The index is the fingerprint's bits 55 to 62, hi's 23 to 30.
template <unsigned B>
KX_AVX512VL inline void vector_step(const VectorRegs& r, __m256i& hi, __m256i& lo, __m256i win, __m256i wout) {
  const __m256i ia = _mm256_srli_epi32(hi, 23);
  const __m256i ib = _mm256_srli_epi32(hi, 27);
  const __m256i oa = _mm256_srli_epi32(wout, 8 * B);
  const __m256i ob = _mm256_srli_epi32(wout, 8 * B + 4);
  // What the leaving byte takes out, with the entering one put in.
  const __m256i uh = _mm256_xor_si256(lookup(r.u_hi[0], oa), lookup(r.u_hi[1], ob));
  const __m256i ul = _mm256_ternarylogic_epi32(_mm256_srli_epi32(win, 8 * B), r.low_byte, lookup(r.u_lo[0], oa), 0x6a);
  const __m256i ul2 = _mm256_xor_si256(ul, lookup(r.u_lo[1], ob));
  // (g << 8) ^ T[g >> 55] ^ the above.
  const __m256i h1 = _mm256_ternarylogic_epi32(_mm256_slli_epi32(hi, 8), _mm256_srli_epi32(lo, 24),
                                               lookup(r.t_hi[0], ia), 0x96);
  const __m256i l1 = _mm256_ternarylogic_epi32(_mm256_slli_epi32(lo, 8), lookup(r.t_lo[0], ia),
                                               lookup(r.t_lo[1], ib), 0x96);
  hi = _mm256_ternarylogic_epi32(h1, lookup(r.t_hi[1], ib), uh, 0x96);
  lo = _mm256_xor_si256(l1, ul2);
}

template <int Shift, size_t Size, uint64_t Mask, uint64_t Pattern>
KX_AVX512VL size_t scan_round_avx512(const VectorTables& tb, const uint8_t* p, size_t s, size_t run, bool test_start,
                                     uint64_t& f) {
  static_assert(Size == 64 && Shift == 55, "the blocks and the index split assume a 64-byte window of degree 63");
  static_assert(Mask <= 0xffffffffu, "the test reads the low halves");
  VectorRegs r;
#pragma GCC unroll 2
  for (size_t h = 0; h < 2; ++h) {
    r.t_lo[h][0] = load(tb.t_lo[h]);
    r.t_lo[h][1] = load(tb.t_lo[h] + 8);
    r.t_hi[h][0] = load(tb.t_hi[h]);
    r.t_hi[h][1] = load(tb.t_hi[h] + 8);
    r.u_lo[h][0] = load(tb.u_lo[h]);
    r.u_lo[h][1] = load(tb.u_lo[h] + 8);
    r.u_hi[h][0] = load(tb.u_hi[h]);
    r.u_hi[h][1] = load(tb.u_hi[h] + 8);
  }
  r.low_byte = _mm256_set1_epi32(0xff);
  const __m256i mask = _mm256_set1_epi32(static_cast<int>(Mask));

  // Each lane's start from nothing: its window's 64 bytes, which are also
  // the first block's leaving ones.
  __m256i blocks[2][16];
  __m256i* out = blocks[0];
  __m256i* in = blocks[1];
  const uint8_t* start = p + s + 1 - Size;
  load_lanes(start, run, out);
  __m128i fold_pairs[4];
  load_fold_pairs(tb, fold_pairs);
  alignas(32) uint64_t g[8];
#pragma GCC unroll 8
  for (size_t k = 0; k < 8; ++k) g[k] = window_fingerprint(tb, fold_pairs, start + k * run) ^ Pattern;
  if (test_start && (g[0] & Mask) == 0) {
    f = g[0] ^ Pattern;
    return s;
  }
  const __m256i g0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(g));
  const __m256i g1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(g + 4));
  __m256i lo = _mm256_permutex2var_epi32(g0, _mm256_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14), g1);
  __m256i hi = _mm256_permutex2var_epi32(g0, _mm256_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15), g1);

  alignas(32) uint32_t group_hi[8], group_lo[8];
  size_t first = kNone;
  uint64_t first_f = 0;
  unsigned seen = 0;  // lanes with a hit already
  for (size_t j = 0; j < run; j += Size) {
    load_lanes(p + s + 1 + j, run, in);
#pragma GCC unroll 8
    for (unsigned m = 0; m < 16; m += 2) {
      _mm256_store_si256(reinterpret_cast<__m256i*>(group_hi), hi);
      _mm256_store_si256(reinterpret_cast<__m256i*>(group_lo), lo);
      // Lanes without a hit so far in the group: each test ands its lanes in.
      __mmask8 miss = 0xff;
#pragma GCC unroll 2
      for (unsigned h = 0; h < 2; ++h) {
        vector_step<0>(r, hi, lo, in[m + h], out[m + h]);
        miss = _mm256_mask_test_epi32_mask(miss, lo, mask);
        vector_step<1>(r, hi, lo, in[m + h], out[m + h]);
        miss = _mm256_mask_test_epi32_mask(miss, lo, mask);
        vector_step<2>(r, hi, lo, in[m + h], out[m + h]);
        miss = _mm256_mask_test_epi32_mask(miss, lo, mask);
        vector_step<3>(r, hi, lo, in[m + h], out[m + h]);
        miss = _mm256_mask_test_epi32_mask(miss, lo, mask);
      }
      const unsigned fresh = ~unsigned{miss} & 0xffu & ~seen;
      if (fresh) [[unlikely]] {
        // The group again, one lane at a time, for each new lane's first hit.
        const size_t group = j + 4 * m;
        for (unsigned k = 0; k < 8; ++k) {
          if (!(fresh >> k & 1)) continue;
          uint64_t h = uint64_t{group_hi[k]} << 32 | group_lo[k];
          const uint8_t* lin = p + s + 1 + k * run + group;
          for (size_t n = 0; n < 8; ++n) {
            const uint8_t leaving = lin[static_cast<ptrdiff_t>(n) - static_cast<ptrdiff_t>(Size)];
            h = ((h << 8) | lin[n]) ^ tb.T[h >> Shift] ^ tb.U2x[leaving];
            if ((h & Mask) == 0) {
              const size_t at = s + k * run + group + 1 + n;
              if (at < first) {
                first = at;
                first_f = h ^ Pattern;
              }
              break;
            }
          }
          // The lowest lane's hit is the earliest position there can be.
          if (k == 0) {
            f = first_f;
            return first;
          }
        }
        seen |= fresh;
      }
    }
    std::swap(in, out);
  }
  if (first != kNone) {
    f = first_f;
    return first;
  }
  f = (uint64_t{static_cast<uint32_t>(_mm256_extract_epi32(hi, 7))} << 32 |
       static_cast<uint32_t>(_mm256_extract_epi32(lo, 7))) ^ Pattern;
  return kNone;
}

#undef KX_AVX512VL

// The AVX2 scan. Without two-table permutes, a look-up of sixteen 32-bit
// entries costs two permutes and a blend, and the scan above would run no
// faster than the portable one. Bytes look up sixteen entries in one
// shuffle, so this scan keeps byte k of 32 lanes' fingerprints in register
// k: appending a byte is renaming registers, and a step is four shuffles
// per byte of the fingerprint (two nibbles each of the index and of the
// leaving byte). Lane k tests positions s + 32k + j, j in (0, 32], and
// starts from its window's bytes as above; the 1024 bytes that enter, and
// the 1024 that leave, are turned so that register j holds the lanes' j-th.
constexpr size_t kByteLanes = 32;
constexpr size_t kByteRound = kByteLanes * kByteLanes;

// x[0, 16) turned as two 16 x 16 byte matrices, one per 128-bit half: four
// rounds of interleaving rows i and i + 8 rotate a byte's row and column
// bits by one place each.
KX_AVX2 inline void transpose16_halves(__m256i* x) {
  for (int round = 0; round < 4; ++round) {
    __m256i y[16];
#pragma GCC unroll 8
    for (size_t i = 0; i < 8; ++i) {
      y[2 * i] = _mm256_unpacklo_epi8(x[i], x[i + 8]);
      y[2 * i + 1] = _mm256_unpackhi_epi8(x[i], x[i + 8]);
    }
#pragma GCC unroll 16
    for (size_t i = 0; i < 16; ++i) x[i] = y[i];
  }
}

// c[j] holds byte j of the 32 rows of 32 bytes at p, row k in byte k.
KX_AVX2 inline void load_columns(const uint8_t* p, __m256i* c) {
  __m256i lo[16], hi[16];
#pragma GCC unroll 16
  for (size_t i = 0; i < 16; ++i) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * (i + 16)));
    lo[i] = _mm256_permute2x128_si256(a, b, 0x20);
    hi[i] = _mm256_permute2x128_si256(a, b, 0x31);
  }
  transpose16_halves(lo);
  transpose16_halves(hi);
#pragma GCC unroll 16
  for (size_t i = 0; i < 16; ++i) {
    c[i] = lo[i];
    c[16 + i] = hi[i];
  }
}

// byte_tables[t][k] as a register.
KX_AVX2 inline __m256i byte_table(const uint8_t (*bt)[8][32], size_t t, size_t k) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bt[t][k]));
}

// Positions s + 1 to s + kByteRound, as scan_round_avx512 does for its lanes.
template <int Shift, size_t Size, uint64_t Mask, uint64_t Pattern>
KX_AVX2 size_t scan_round_avx2(const VectorTables& tb, const uint8_t (*bt)[8][32], const uint8_t* p, size_t s,
                               bool test_start, uint64_t& f) {
  static_assert(Size == 64 && Shift == 55, "the index split assumes a 64-byte window of degree 63");
  static_assert(Mask == 0xfff, "the test reads the low byte and a half");
  const uint8_t* start = p + s + 1 - Size;
  __m128i fold_pairs[4];
  load_fold_pairs(tb, fold_pairs);
  uint64_t g[kByteLanes];
  for (size_t k = 0; k < kByteLanes; ++k) g[k] = window_fingerprint(tb, fold_pairs, start + k * kByteLanes) ^ Pattern;
  if (test_start && (g[0] & Mask) == 0) {
    f = g[0] ^ Pattern;
    return s;
  }
  alignas(32) uint8_t slices[8][kByteLanes];
  for (size_t k = 0; k < kByteLanes; ++k) {
#pragma GCC unroll 8
    for (size_t b = 0; b < 8; ++b) slices[b][k] = static_cast<uint8_t>(g[k] >> (8 * b));
  }
  __m256i fb[8];
#pragma GCC unroll 8
  for (size_t b = 0; b < 8; ++b) fb[b] = _mm256_load_si256(reinterpret_cast<const __m256i*>(slices[b]));
  __m256i in[kByteLanes], out[kByteLanes];
  load_columns(p + s + 1, in);
  load_columns(start, out);

  const __m256i nibble = _mm256_set1_epi8(0x0f);
  const __m256i one = _mm256_set1_epi8(1);
  // Per lane, the least of each position's low byte and next nibble: 0
  // where one matched.
  __m256i least = _mm256_set1_epi8(-1);
  for (size_t j = 0; j < kByteLanes; ++j) {
    // The index, bits 55 to 62: byte 7 shifted up one and byte 6's top bit.
    const __m256i ix = _mm256_or_si256(_mm256_add_epi8(fb[7], fb[7]),
                                       _mm256_and_si256(_mm256_srli_epi16(fb[6], 7), one));
    const __m256i ia = _mm256_and_si256(ix, nibble);
    const __m256i ib = _mm256_and_si256(_mm256_srli_epi16(fb[7], 3), nibble);
    const __m256i oa = _mm256_and_si256(out[j], nibble);
    const __m256i ob = _mm256_and_si256(_mm256_srli_epi16(out[j], 4), nibble);
    // Byte k takes byte k - 1 (the entering one for k = 0), highest first.
#pragma GCC unroll 8
    for (size_t up = 0; up < 8; ++up) {
      const size_t k = 7 - up;
      const __m256i t = _mm256_xor_si256(_mm256_shuffle_epi8(byte_table(bt, 0, k), ia),
                                         _mm256_shuffle_epi8(byte_table(bt, 1, k), ib));
      const __m256i u = _mm256_xor_si256(_mm256_shuffle_epi8(byte_table(bt, 2, k), oa),
                                         _mm256_shuffle_epi8(byte_table(bt, 3, k), ob));
      fb[k] = _mm256_xor_si256(_mm256_xor_si256(k > 0 ? fb[k - 1] : in[j], t), u);
    }
    least = _mm256_min_epu8(least, _mm256_or_si256(fb[0], _mm256_and_si256(fb[1], nibble)));
  }
  auto lanes = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(least, _mm256_setzero_si256())));
  // The lowest lane with a match holds the earliest; its positions again,
  // one at a time.
  for (; lanes != 0; lanes &= lanes - 1) {
    const auto k = static_cast<size_t>(__builtin_ctz(lanes));
    uint64_t h = g[k];
    for (size_t n = 1; n <= kByteLanes; ++n) {
      const size_t at = s + k * kByteLanes + n;
      h = ((h << 8) | p[at]) ^ tb.T[h >> Shift] ^ tb.U2x[p[at - Size]];
      if ((h & Mask) == 0) {
        f = h ^ Pattern;
        return at;
      }
    }
  }
  uint64_t last = 0;
#pragma GCC unroll 8
  for (size_t b = 0; b < 8; ++b) {
    last |= uint64_t{static_cast<uint8_t>(_mm256_extract_epi8(fb[b], kByteLanes - 1))} << (8 * b);
  }
  f = last ^ Pattern;
  return kNone;
}

template <int Shift, size_t Size, uint64_t Mask, uint64_t Pattern>
KX_AVX2 size_t find_match_avx2(const VectorTables& tb, const uint8_t (*bt)[8][32], const uint64_t* U2, const uint8_t* p,
                               size_t a, size_t e, uint64_t& f) {
  if (a >= e) return e;
  size_t s = a;
  bool test_start = true;
  for (; e - 1 - s >= kByteRound; s += kByteRound, test_start = false) {
    const size_t found = scan_round_avx2<Shift, Size, Mask, Pattern>(tb, bt, p, s, test_start, f);
    if (found != kNone) return found;
  }
  // The rest, fewer than a round's positions, by the portable scan, which
  // tests s again: it did not match, or it is the start.
  return find_match_with<Shift, Size, Mask, Pattern>(tb.T, U2, tb.U2x, p, s, e, f);
}
#undef KX_AVX2
#pragma GCC diagnostic pop

bool cpu_has_avx512() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
         __builtin_cpu_supports("pclmul");
}

bool cpu_has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("pclmul");
}

// Positions per lane and round of the vector scan: longer runs spend less
// on each lane's start, shorter ones compute less past a hit (a round
// of 8 x 128 tested best against 64 to 512 on random data).
constexpr size_t kLaneBytes = 128;
constexpr size_t kMinLaneBytes = 64;
static_assert(kLaneBytes % 64 == 0);

template <int Shift, size_t Size, uint64_t Mask, uint64_t Pattern>
size_t find_match_avx512(const VectorTables& tb, const uint8_t* p, size_t a, size_t e, uint64_t& f) {
  auto hit = [](uint64_t v) { return ((v - Pattern) & Mask) == 0; };
  if (a >= e) return e;
  size_t s = a;
  bool test_start = true;
  for (;;) {
    const size_t run = std::min(kLaneBytes, (e - 1 - s) / (8 * 64) * 64);
    if (run < kMinLaneBytes) break;
    size_t found = scan_round_avx512<Shift, Size, Mask, Pattern>(tb, p, s, run, test_start, f);
    if (found != kNone) return found;
    s += 8 * run;
    test_start = false;
  }
  if (test_start) {
    f = fingerprint_at<Shift>(tb.T, Size, p, s);
    if (hit(f)) return s;
  }
  // The last few positions, one after another; U2x carries the pattern.
  uint64_t g = f ^ Pattern;
  for (size_t i = s + 1; i < e; ++i) {
    g = ((g << 8) | p[i]) ^ tb.T[g >> Shift] ^ tb.U2x[p[i - Size]];
    if ((g & Mask) == 0) {
      f = g ^ Pattern;
      return i;
    }
  }
  return e;
}
#endif

// -1 until the first scan picks the fastest path.
std::atomic<int> g_scan_path{-1};

ScanPath current_scan_path() {
  int v = g_scan_path.load(std::memory_order_relaxed);
  if (v < 0) {
    ScanPath best = ScanPath::kPortable;
    for (ScanPath path : {ScanPath::kAvx2, ScanPath::kAvx512}) {
      if (scan_path_supported(path)) best = path;
    }
    v = static_cast<int>(best);
    g_scan_path.store(v, std::memory_order_relaxed);
  }
  return static_cast<ScanPath>(v);
}

}  // namespace

bool scan_path_supported(ScanPath path) {
  if (path == ScanPath::kPortable) return true;
#if defined(__x86_64__)
  return path == ScanPath::kAvx512 ? cpu_has_avx512() : cpu_has_avx2();
#else
  return false;
#endif
}

ScanPath set_scan_path(ScanPath path) {
  ScanPath before = current_scan_path();
  if (!scan_path_supported(path)) path = ScanPath::kPortable;
  g_scan_path.store(static_cast<int>(path), std::memory_order_relaxed);
  return before;
}

size_t window::find_match(const uint8_t* p, size_t a, size_t e, uint64_t mask, uint64_t pattern,
                          uint64_t* found) const {
  const auto sz = static_cast<size_t>(size);
  if (shift == 55 && sz == 64 && mask == kClientMask && pattern == kClientPattern) {
    uint64_t f = 0;
    size_t i;
#if defined(__x86_64__)
    const ScanPath path = current_scan_path();
    if (path != ScanPath::kPortable) {
      const VectorTables tb{T, U2x, T_lo32, T_hi32, U2x_lo32, U2x_hi32, fold, barrett, poly};
      i = path == ScanPath::kAvx512
              ? find_match_avx512<55, 64, kClientMask, kClientPattern>(tb, p, a, e, f)
              : find_match_avx2<55, 64, kClientMask, kClientPattern>(tb, byte_tables, U2, p, a, e, f);
    } else
#endif
    {
      i = find_match_with<55, 64, kClientMask, kClientPattern>(T, U2, U2x, p, a, e, f);
    }
    if (found && i < e) *found = f;
    return i;
  }
  // Anything else: one run through the window's own arithmetic.
  if (a >= e) return e;
  uint64_t f = 0;
  for (size_t j = a + 1 - sz; j <= a; ++j) f = append8(f, p[j]);
  for (size_t i = a;;) {
    if ((f & mask) == pattern) {
      if (found) *found = f;
      return i;
    }
    if (++i >= e) return e;
    f = append8(f ^ U[p[i - sz]], p[i]);
  }
}

void window::load(const uint8_t* p, size_t n) {
  const size_t sz = static_cast<size_t>(size);
  uint64_t f = 0;
  for (size_t j = 0; j < sz; ++j) {
    buf[j] = p[n - sz + j];
    f = append8(f, buf[j]);
  }
  fingerprint = f;
  bufpos = size - 1;
}

void window::load(const uint8_t* p, size_t n, uint64_t f) {
  std::memcpy(buf.get(), p + n - static_cast<size_t>(size), static_cast<size_t>(size));
  fingerprint = f;
  bufpos = size - 1;
}

}  // namespace q4dedup
