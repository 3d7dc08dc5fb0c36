#include "rabin_window.hpp"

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
  buf = std::make_unique<uint8_t[]>(window_size);  // value-initialised: all 0
}

}  // namespace q4dedup
