// Rabin fingerprints over GF(2) polynomials held in 64-bit words, and the
// sliding window the backup path uses to find content-defined chunk
// boundaries.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstddef>
#include <memory>

namespace q4dedup {

// How window::find_match scans for the client's window and test: one
// portable scalar scan, or runs side by side in 256-bit registers: eight by
// the AVX-512 instruction set's 256-bit form, or 32 by AVX2.
enum class ScanPath { kPortable, kAvx512, kAvx2 };
// Whether this machine can take the path.
bool scan_path_supported(ScanPath path);
// Makes find_match use path (supported, or kPortable) and returns the one in
// use before. Without a call, the fastest supported path is used: AVX-512,
// then AVX2, then the portable scan.
ScanPath set_scan_path(ScanPath path);

// bytemsb[i] is the bit length of i (0 for 0, 8 for 128..255).
extern const std::array<uint8_t, 256> bytemsb;

// Position of the highest set bit counted from 1; 0 for 0.
int fls32(uint32_t v);
int fls64(uint64_t v);

// Remainder of (nh * x^64 + nl) divided by d; d must not be 0.
uint64_t polymod(uint64_t nh, uint64_t nl, uint64_t d);
uint64_t polygcd(uint64_t x, uint64_t y);
// The 127-bit product x * y; either output may be null.
void polymult(uint64_t* php, uint64_t* plp, uint64_t x, uint64_t y);
// (x * y) mod d.
uint64_t polymmult(uint64_t x, uint64_t y, uint64_t d);
bool polyirreducible(uint64_t f);

class rabinpoly {
 public:
  explicit rabinpoly(uint64_t p);

  // Fingerprint of the byte string of p followed by m.
  uint64_t append8(uint64_t p, uint8_t m) const {
    return ((p << 8) | m) ^ T[p >> shift];
  }

 protected:
  void calcT();

  int32_t shift = 0;
  uint64_t T[256] = {};
  const uint64_t poly;

  friend struct RabinTablesAccess;
};

class window : public rabinpoly {
 public:
  window(uint64_t poly, uint32_t size);
  window(const window&) = delete;
  window& operator=(const window&) = delete;

  // Slides m in, drops the oldest byte and returns the new fingerprint.
  uint64_t slide8(uint8_t m) {
    if (++bufpos >= size) bufpos = 0;
    uint8_t om = buf[bufpos];
    buf[bufpos] = m;
    return fingerprint = append8(fingerprint ^ U[om], m);
  }

  // Slides p[0, n) in one byte at a time, as slide8 does, and stops after the
  // first byte i (counted from 1) with i >= first_test whose fingerprint f has
  // (f & mask) == pattern. Returns the bytes slid; matched tells whether the
  // last of them matched.
  size_t slide_until(const uint8_t* p, size_t n, size_t first_test, uint64_t mask, uint64_t pattern,
                     bool& matched) {
    // The state lives in registers for the loop; one byte costs two table
    // look-ups, and the test a compare.
    uint64_t fp = fingerprint;
    int32_t pos = bufpos;
    uint8_t* ring = buf.get();
    const int32_t sz = size;
    size_t i = 0;
    auto step = [&](uint8_t m) {
      if (++pos >= sz) pos = 0;
      uint8_t om = ring[pos];
      ring[pos] = m;
      fp = append8(fp ^ U[om], m);
    };
    size_t untested = first_test > 0 ? std::min(n, first_test - 1) : 0;
    for (; i < untested; ++i) step(p[i]);
    matched = false;
    for (; i < n;) {
      step(p[i++]);
      if ((fp & mask) == pattern) {
        matched = true;
        break;
      }
    }
    fingerprint = fp;
    bufpos = pos;
    return i;
  }

  // The first i in [a, e) whose window p[i - size + 1, i] has a fingerprint f
  // with (f & mask) == pattern, or e when there is none; a >= size - 1, so
  // every window lies in p. found, when given, receives that f when there is
  // one. The window itself is not touched. Positions are
  // scanned as several independent runs, so that the table look-ups of one
  // run overlap with those of the others.
  size_t find_match(const uint8_t* p, size_t a, size_t e, uint64_t mask, uint64_t pattern,
                    uint64_t* found = nullptr) const;

  // Puts the window in the state that sliding in p[n - size, n) gives;
  // n >= size.
  void load(const uint8_t* p, size_t n);
  // The same, given the fingerprint of those bytes.
  void load(const uint8_t* p, size_t n, uint64_t f);

 protected:
  int32_t size;
  uint64_t fingerprint = 0;
  int32_t bufpos = -1;
  uint64_t U[256] = {};
  // U2[b] = append8(U[b], 0): the oldest byte's removal after one more
  // append, so a slide needs one table look-up in its dependency chain.
  uint64_t U2[256] = {};
  // U2 with the client's match pattern folded in, for find_match's fast scan.
  uint64_t U2x[256] = {};
  // Each table is linear in its index (U2x up to a constant), so T[b] is
  // T[b & 15] ^ T[b & 0xf0], and U2x[b] is U2x[b & 15] ^ U2[b & 0xf0]. The
  // AVX-512 scan keeps a fingerprint's two 32-bit halves apart, so a look-up
  // of four index bits is one permute of a register pair per half:
  // [0][n] for the low nibble n, [1][n] for n << 4.
  uint32_t T_lo32[2][16] = {};
  uint32_t T_hi32[2][16] = {};
  uint32_t U2x_lo32[2][16] = {};
  uint32_t U2x_hi32[2][16] = {};
  // The same look-ups byte by byte, for the AVX2 scan, which keeps each
  // byte of the fingerprints in a register of its own: [table][byte k][n]
  // is byte k of T[n], T[n << 4], U2x[n] and U2[n << 4]; entries 16 to 31
  // repeat 0 to 15 for the register's upper half.
  uint8_t byte_tables[4][8][32] = {};
  // For a window's fingerprint by carry-less products: x^(64 * (7 - m)) mod
  // poly for its m-th eight bytes, m < 7, and floor(x^126 / poly) for the
  // reduction.
  uint64_t fold[7] = {};
  uint64_t barrett = 0;
  std::unique_ptr<uint8_t[]> buf;

  friend struct RabinTablesAccess;
};

// The chunker the client session carries: a 64-byte window over the
// client's polynomial. It is never reset; see slide8.
class Q4DedupChunker {
 public:
  static constexpr uint64_t kPolynomial = 0xbfe6b8a5bf378d83ULL;
  static constexpr uint32_t kWindowSize = 64;

  Q4DedupChunker() : rabinWindow(kPolynomial, kWindowSize) {}
  Q4DedupChunker(const Q4DedupChunker&) = delete;
  Q4DedupChunker& operator=(const Q4DedupChunker&) = delete;

  uint64_t consume(uint8_t byte) { return rabinWindow.slide8(byte); }

  window rabinWindow;
};

}  // namespace q4dedup
