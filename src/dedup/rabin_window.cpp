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
  for (int j = 0; j < 8; ++j) {
    T_mid[j] = T[j << 3];
    U2_mid[j] = U2[j << 3];
  }
  for (int j = 0; j < 4; ++j) {
    T_top[j] = T[j << 6];
    U2_top[j] = U2[j << 6];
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
// Eight runs side by side, four 64-bit lanes in each of two 256-bit
// registers: lane k tests positions s + k * run + j, j in (0, run]. Each
// round starts every lane afresh from its window's bytes (by carry-less
// products, far cheaper than 64 steps), so rounds carry nothing but the last
// fingerprint. The tables are linear in their index, so
// a look-up is three permutes over the index's bits 0-2, 3-5 and 6-7, and
// no step waits on a load. 512-bit registers would halve the permutes but
// slow the core's clock, SHA-1 of the chunks included.
// Each lane's bytes are read 64 at a time and turned so that register m
// holds the m-th eight bytes of four lanes; a block's entering bytes are the
// next block's leaving ones.
struct VectorTables {
  const uint64_t* T;   // T[0, 8), and the scalar table for hits
  const uint64_t* U2x; // U2x[0, 8), and the scalar table for hits
  const uint64_t* T_mid;   // T[i << 3]
  const uint64_t* T_top;   // T[i << 6], four
  const uint64_t* U2_mid;  // U2[i << 3]
  const uint64_t* U2_top;  // U2[i << 6], four
  const uint64_t* fold;
  uint64_t barrett;
  uint64_t poly;
};

#define KX_AVX512VL __attribute__((target("avx512f,avx512vl,pclmul")))

// The fingerprint of the 64 bytes at w, the window's polynomial modulo
// poly: eight carry-less products fold it to 126 bits, and a Barrett step
// (two more) reduces those.
KX_AVX512VL inline uint64_t window_fingerprint(const VectorTables& tb, const uint8_t* w) {
  uint64_t q;
  std::memcpy(&q, w + 56, 8);
  __m128i acc = _mm_cvtsi64_si128(static_cast<long long>(be64toh(q)));
#pragma GCC unroll 7
  for (size_t m = 0; m < 7; ++m) {
    std::memcpy(&q, w + 8 * m, 8);
    const __m128i prod = _mm_clmulepi64_si128(_mm_cvtsi64_si128(static_cast<long long>(be64toh(q))),
                                              _mm_cvtsi64_si128(static_cast<long long>(tb.fold[m])), 0x00);
    acc = _mm_xor_si128(acc, prod);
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

// The 4 x 4 words r[0, 4) turned: c[m] holds r[k]'s word m in lane k.
KX_AVX512VL inline void transpose4(const __m256i* r, __m256i* c) {
  const __m256i t0 = _mm256_unpacklo_epi64(r[0], r[1]);
  const __m256i t1 = _mm256_unpackhi_epi64(r[0], r[1]);
  const __m256i t2 = _mm256_unpacklo_epi64(r[2], r[3]);
  const __m256i t3 = _mm256_unpackhi_epi64(r[2], r[3]);
  c[0] = _mm256_permute2x128_si256(t0, t2, 0x20);
  c[1] = _mm256_permute2x128_si256(t1, t3, 0x20);
  c[2] = _mm256_permute2x128_si256(t0, t2, 0x31);
  c[3] = _mm256_permute2x128_si256(t1, t3, 0x31);
}

// v[h][m] = the m-th eight bytes of lanes 4h to 4h + 3, lane k reading the
// 64 bytes at p + k * run.
KX_AVX512VL inline void load_lanes(const uint8_t* p, size_t run, __m256i (*v)[8]) {
#pragma GCC unroll 2
  for (size_t h = 0; h < 2; ++h) {
    __m256i lo[4], hi[4];
#pragma GCC unroll 4
    for (size_t k = 0; k < 4; ++k) {
      const uint8_t* q = p + (4 * h + k) * run;
      lo[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
      hi[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 32));
    }
    transpose4(lo, v[h]);
    transpose4(hi, v[h] + 4);
  }
}

KX_AVX512VL inline __m256i load(const uint64_t* t) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t)); }

struct VectorRegs {
  __m256i t_lo0, t_lo1, t_mid0, t_mid1, t_top;
  __m256i u_lo0, u_lo1, u_mid0, u_mid1, u_top;
  __m256i low_byte;
};

// One position further for four lanes: entering bytes in win, leaving ones
// in wout, both at bit 8b.
template <int Shift>
KX_AVX512VL inline __m256i vector_step(const VectorRegs& r, __m256i g, __m256i win, __m256i wout, unsigned b) {
  const __m256i t1 = _mm256_permutex2var_epi64(r.t_lo0, _mm256_srli_epi64(g, Shift), r.t_lo1);
  const __m256i t2 = _mm256_permutex2var_epi64(r.t_mid0, _mm256_srli_epi64(g, Shift + 3), r.t_mid1);
  const __m256i t3 = _mm256_permutexvar_epi64(_mm256_srli_epi64(g, Shift + 6), r.t_top);
  // (g << 8) ^ (win >> 8b & 0xff)
  const __m256i x = _mm256_ternarylogic_epi64(_mm256_slli_epi64(g, 8), _mm256_srli_epi64(win, 8 * b), r.low_byte, 0x78);
  const __m256i y = _mm256_ternarylogic_epi64(t1, t2, t3, 0x96);
  const __m256i u1 = _mm256_permutex2var_epi64(r.u_lo0, _mm256_srli_epi64(wout, 8 * b), r.u_lo1);
  const __m256i u2 = _mm256_permutex2var_epi64(r.u_mid0, _mm256_srli_epi64(wout, 8 * b + 3), r.u_mid1);
  const __m256i u3 = _mm256_permutexvar_epi64(_mm256_srli_epi64(wout, 8 * b + 6), r.u_top);
  const __m256i z = _mm256_ternarylogic_epi64(u1, u2, u3, 0x96);
  return _mm256_ternarylogic_epi64(x, y, z, 0x96);
}

template <int Shift, size_t Size, uint64_t Mask, uint64_t Pattern>
KX_AVX512VL size_t scan_round_avx512(const VectorTables& tb, const uint8_t* p, size_t s, size_t run, bool test_start,
                                     uint64_t& f) {
  static_assert(Size == 64 && Shift == 55, "the blocks and the index split assume a 64-byte window of degree 63");
  VectorRegs r;
  r.t_lo0 = load(tb.T);
  r.t_lo1 = load(tb.T + 4);
  r.t_mid0 = load(tb.T_mid);
  r.t_mid1 = load(tb.T_mid + 4);
  r.t_top = load(tb.T_top);
  r.u_lo0 = load(tb.U2x);
  r.u_lo1 = load(tb.U2x + 4);
  r.u_mid0 = load(tb.U2_mid);
  r.u_mid1 = load(tb.U2_mid + 4);
  r.u_top = load(tb.U2_top);
  r.low_byte = _mm256_set1_epi64x(0xff);
  const __m256i mask = _mm256_set1_epi64x(static_cast<long long>(Mask));

  // Each lane's start from nothing: its window's 64 bytes, which are also
  // the first block's leaving ones.
  __m256i blocks[2][2][8];
  __m256i(*out)[8] = blocks[0];
  __m256i(*in)[8] = blocks[1];
  const uint8_t* start = p + s + 1 - Size;
  load_lanes(start, run, out);
  __m256i g0 = _mm256_set_epi64x(
      static_cast<long long>(window_fingerprint(tb, start + 3 * run)),
      static_cast<long long>(window_fingerprint(tb, start + 2 * run)),
      static_cast<long long>(window_fingerprint(tb, start + run)), static_cast<long long>(window_fingerprint(tb, start)));
  __m256i g1 = _mm256_set_epi64x(static_cast<long long>(window_fingerprint(tb, start + 7 * run)),
                                 static_cast<long long>(window_fingerprint(tb, start + 6 * run)),
                                 static_cast<long long>(window_fingerprint(tb, start + 5 * run)),
                                 static_cast<long long>(window_fingerprint(tb, start + 4 * run)));
  const __m256i pattern = _mm256_set1_epi64x(static_cast<long long>(Pattern));
  g0 = _mm256_xor_si256(g0, pattern);
  g1 = _mm256_xor_si256(g1, pattern);
  if (test_start) {
    const auto first_g = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm256_castsi256_si128(g0)));
    if ((first_g & Mask) == 0) {
      f = first_g ^ Pattern;
      return s;
    }
  }

  alignas(32) uint64_t group_start[8];
  size_t first = kNone;
  uint64_t first_f = 0;
  unsigned seen = 0;  // lanes with a hit already
  for (size_t j = 0; j < run; j += Size) {
    load_lanes(p + s + 1 + j, run, in);
#pragma GCC unroll 8
    for (unsigned m = 0; m < 8; ++m) {
      _mm256_store_si256(reinterpret_cast<__m256i*>(group_start), g0);
      _mm256_store_si256(reinterpret_cast<__m256i*>(group_start + 4), g1);
      // Lanes without a hit so far in the group: each test ands its lanes in.
      __mmask8 miss0 = 0xf, miss1 = 0xf;
#pragma GCC unroll 8
      for (unsigned b = 0; b < 8; ++b) {
        g0 = vector_step<Shift>(r, g0, in[0][m], out[0][m], b);
        g1 = vector_step<Shift>(r, g1, in[1][m], out[1][m], b);
        miss0 = _mm256_mask_test_epi64_mask(miss0, g0, mask);
        miss1 = _mm256_mask_test_epi64_mask(miss1, g1, mask);
      }
      const unsigned fresh = ~(miss0 | unsigned{miss1} << 4) & 0xffu & ~seen;
      if (fresh) [[unlikely]] {
        // The group again, one lane at a time, for each new lane's first hit.
        const size_t group = j + 8 * m;
        for (unsigned k = 0; k < 8; ++k) {
          if (!(fresh >> k & 1)) continue;
          uint64_t h = group_start[k];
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
  f = static_cast<uint64_t>(_mm256_extract_epi64(g1, 3)) ^ Pattern;
  return kNone;
}

#undef KX_AVX512VL
#pragma GCC diagnostic pop

bool cpu_has_avx512() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
         __builtin_cpu_supports("pclmul");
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
    v = static_cast<int>(scan_path_supported(ScanPath::kAvx512) ? ScanPath::kAvx512 : ScanPath::kPortable);
    g_scan_path.store(v, std::memory_order_relaxed);
  }
  return static_cast<ScanPath>(v);
}

}  // namespace

bool scan_path_supported(ScanPath path) {
  if (path == ScanPath::kPortable) return true;
#if defined(__x86_64__)
  return cpu_has_avx512();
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
    if (current_scan_path() == ScanPath::kAvx512) {
      const VectorTables tb{T, U2x, T_mid, T_top, U2_mid, U2_top, fold, barrett, poly};
      i = find_match_avx512<55, 64, kClientMask, kClientPattern>(tb, p, a, e, f);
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
