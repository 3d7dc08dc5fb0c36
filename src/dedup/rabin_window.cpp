#include "rabin_window.hpp"

#include <endian.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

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

}  // namespace

size_t window::find_match(const uint8_t* p, size_t a, size_t e, uint64_t mask, uint64_t pattern,
                          uint64_t* found) const {
  const auto sz = static_cast<size_t>(size);
  if (shift == 55 && sz == 64 && mask == kClientMask && pattern == kClientPattern) {
    uint64_t f = 0;
    size_t i = find_match_with<55, 64, kClientMask, kClientPattern>(T, U2, U2x, p, a, e, f);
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
