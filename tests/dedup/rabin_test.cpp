// Rabin fingerprint window: the published vectors and split independence.
#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <set>
#include <vector>

#include "q4dedup_client.hpp"
#include "rabin_window.hpp"

namespace q4dedup {
struct RabinTablesAccess {
  static int32_t shift(const window& w) { return w.shift; }
  static uint64_t T(const window& w, int i) { return w.T[i]; }
  static uint64_t U(const window& w, int i) { return w.U[i]; }
};
}  // namespace q4dedup

using q4dedup::RabinTablesAccess;

namespace {

// Makes find_match scan by one path for the guard's life.
class ScanPathGuard {
 public:
  explicit ScanPathGuard(q4dedup::ScanPath path) : before_(q4dedup::set_scan_path(path)) {}
  ~ScanPathGuard() { q4dedup::set_scan_path(before_); }
  ScanPathGuard(const ScanPathGuard&) = delete;
  ScanPathGuard& operator=(const ScanPathGuard&) = delete;

 private:
  q4dedup::ScanPath before_;
};

// The scans this machine can run; each must find what sliding finds.
std::vector<q4dedup::ScanPath> scan_paths() {
  std::vector<q4dedup::ScanPath> paths{q4dedup::ScanPath::kPortable};
  for (auto p : {q4dedup::ScanPath::kAvx512, q4dedup::ScanPath::kAvx2}) {
    if (q4dedup::scan_path_supported(p)) paths.push_back(p);
  }
  return paths;
}

const char* path_name(q4dedup::ScanPath p) {
  switch (p) {
    case q4dedup::ScanPath::kPortable:
      return "portable";
    case q4dedup::ScanPath::kAvx512:
      return "avx512";
    case q4dedup::ScanPath::kAvx2:
      return "avx2";
  }
  return "?";
}

}  // namespace

TEST(Rabin, PolynomialArithmetic) {
  EXPECT_EQ(q4dedup::fls64(0), 0);
  EXPECT_EQ(q4dedup::fls64(1), 1);
  EXPECT_EQ(q4dedup::fls64(0xbfe6b8a5bf378d83ULL), 64);
  EXPECT_EQ(q4dedup::fls32(0x00010000u), 17);
  EXPECT_EQ(q4dedup::polymod(0, 0x8, 0x7), 0x1u);
  EXPECT_EQ(q4dedup::polymmult(0x2, 0x4, 0xb), 0x3u);
  uint64_t h = 9, l = 9;
  q4dedup::polymult(&h, &l, uint64_t(1) << 63, 0x3);
  EXPECT_EQ(h, 0x1u);
  EXPECT_EQ(l, 0x8000000000000000ULL);
  q4dedup::polymult(&h, &l, 0x3, 0x3);
  EXPECT_EQ(h, 0u);
  EXPECT_EQ(l, 0x5u);
  q4dedup::polymult(nullptr, &l, 0x3, 0x3);  // either output may be absent
  EXPECT_EQ(q4dedup::polygcd(0x5, 0x3), 0x3u);
  EXPECT_TRUE(q4dedup::polyirreducible(0xbfe6b8a5bf378d83ULL));
  EXPECT_TRUE(q4dedup::polyirreducible(0x7));
  EXPECT_FALSE(q4dedup::polyirreducible(0x5));
}

TEST(Rabin, TablesOfTheClientPolynomial) {
  q4dedup::Q4DedupChunker c;
  const auto& w = c.rabinWindow;
  EXPECT_EQ(RabinTablesAccess::shift(w), 55);
  EXPECT_EQ(RabinTablesAccess::T(w, 0), 0u);
  EXPECT_EQ(RabinTablesAccess::T(w, 1), 0xbfe6b8a5bf378d83ULL);
  EXPECT_EQ(RabinTablesAccess::T(w, 2), 0x7fcd714b7e6f1b06ULL);
  EXPECT_EQ(RabinTablesAccess::T(w, 255), 0xcb87fd289db983edULL);
  EXPECT_EQ(RabinTablesAccess::U(w, 0), 0u);
  EXPECT_EQ(RabinTablesAccess::U(w, 1), 0x7f73212393268de0ULL);
  EXPECT_EQ(RabinTablesAccess::U(w, 255), 0x42b35577e7f1a5fbULL);
}

TEST(Rabin, WindowVectors) {
  q4dedup::Q4DedupChunker abc;
  uint64_t fp = 0;
  for (char ch : std::string("abc")) fp = abc.consume(static_cast<uint8_t>(ch));
  EXPECT_EQ(fp, 0x616263u);

  q4dedup::Q4DedupChunker fresh;
  for (int i = 0; i < 64; ++i) fp = fresh.consume(static_cast<uint8_t>(i));
  EXPECT_EQ(fp, 0x69aada036c53c691ULL);

  // Any history is forgotten once 64 bytes have passed.
  std::mt19937 rng(7);
  for (int i = 0; i < 1000; ++i) abc.consume(static_cast<uint8_t>(rng()));
  for (int i = 0; i < 64; ++i) fp = abc.consume(static_cast<uint8_t>(i));
  EXPECT_EQ(fp, 0x69aada036c53c691ULL);
}

TEST(Rabin, SameValuesForAnySplitOfTheInput) {
  std::mt19937 rng(11);
  std::vector<uint8_t> data(5000);
  for (auto& b : data) b = static_cast<uint8_t>(rng());

  q4dedup::Q4DedupChunker whole;
  std::vector<uint64_t> expected;
  for (uint8_t b : data) expected.push_back(whole.consume(b));

  // Feed the same bytes in random runs through one window per split.
  for (int split = 0; split < 5; ++split) {
    q4dedup::Q4DedupChunker c;
    std::vector<uint64_t> got;
    size_t pos = 0;
    while (pos < data.size()) {
      size_t n = std::min<size_t>(data.size() - pos, 1 + rng() % 300);
      for (size_t i = 0; i < n; ++i) got.push_back(c.consume(data[pos + i]));
      pos += n;
    }
    EXPECT_EQ(got, expected);
  }
  // The value at each position is that of the last 64 bytes alone.
  for (size_t end : {64u, 65u, 1000u, 4999u}) {
    q4dedup::Q4DedupChunker c;
    uint64_t fp = 0;
    for (size_t i = end + 1 - 64; i <= end; ++i) fp = c.consume(data[i]);
    EXPECT_EQ(fp, expected[end]) << end;
  }
}

TEST(Rabin, FindMatchAgreesWithSlidingByteByByte) {
  std::mt19937 rng(12);
  std::vector<uint8_t> random(40000);
  for (auto& b : random) b = static_cast<uint8_t>(rng());
  // Dense matches: a phrase repeated, with a match of the client's test at
  // one phase, so every run of the scan meets several, sometimes several
  // runs in one turn.
  std::vector<uint8_t> dense;
  for (uint32_t seed = 1; dense.empty(); ++seed) {
    std::mt19937 r(seed);
    std::vector<uint8_t> phrase(97);
    for (auto& b : phrase) b = static_cast<uint8_t>(r());
    std::vector<uint8_t> stream;
    while (stream.size() < 30000) stream.insert(stream.end(), phrase.begin(), phrase.end());
    q4dedup::Q4DedupChunker c;
    bool any = false;
    for (size_t i = 0; i < stream.size(); ++i) any |= i >= 63 && (c.consume(stream[i]) & 0xfff) == 0xabc;
    if (any) dense = stream;
  }

  struct Case {
    uint64_t mask, pattern;  // the client's test, and another one
  };
  for (const auto* data : {&random, &dense}) {
    // Every position's fingerprint, by slide8.
    q4dedup::Q4DedupChunker ref;
    std::vector<uint64_t> fp;
    for (uint8_t b : *data) fp.push_back(ref.consume(b));
    for (q4dedup::ScanPath path : scan_paths()) {
      ScanPathGuard guard(path);
      for (Case c : {Case{0xfff, 0xabc}, Case{0x3ff, 0x155}}) {
        if (data == &dense && c.mask != 0xfff) continue;  // dense for the client's test only
        q4dedup::Q4DedupChunker w;
        // Every match from position 63 on, found one after another.
        std::vector<size_t> expected, got;
        for (size_t i = 63; i < data->size(); ++i) {
          if ((fp[i] & c.mask) == c.pattern) expected.push_back(i);
        }
        ASSERT_GT(expected.size(), 5u);
        for (size_t i = 63; i < data->size(); ++i) {
          uint64_t found = 0;
          i = w.rabinWindow.find_match(data->data(), i, data->size(), c.mask, c.pattern, &found);
          if (i < data->size()) {
            got.push_back(i);
            EXPECT_EQ(found, fp[i]) << i;
          }
        }
        EXPECT_EQ(got, expected) << std::hex << c.mask << " " << path_name(path);
        // Ranges ending at every distance from a start, around the scan's
        // runs and rounds: the first match, or the end; a start may match.
        for (size_t a : {size_t{63}, size_t{1000}, size_t{5000}, expected[0], expected[1]}) {
          for (size_t len = 1; len < 2200; len += (len < 80 ? 1 : 7)) {
            const size_t e = a + len;
            size_t want = e;
            for (size_t i = a; i < e; ++i) {
              if ((fp[i] & c.mask) == c.pattern) {
                want = i;
                break;
              }
            }
            uint64_t found = 0;
            ASSERT_EQ(w.rabinWindow.find_match(data->data(), a, e, c.mask, c.pattern, &found), want)
                << a << "+" << len << " " << path_name(path);
            if (want < e) {
              EXPECT_EQ(found, fp[want]);
            }
          }
        }
        // load leaves the window as sliding the last 64 bytes would.
        w.rabinWindow.load(data->data(), 30000);
        EXPECT_EQ(w.consume((*data)[30000]), fp[30000]);
        w.rabinWindow.load(data->data(), 20000, fp[19999]);
        EXPECT_EQ(w.consume((*data)[20000]), fp[20000]);
      }
    }
  }
}

namespace {

// The client's chunker, one byte at a time with bitwise polynomial
// arithmetic: each position's fingerprint is that of its last 64 bytes
// modulo the client polynomial, and a chunk ends at the first tested match
// from its 2048th byte or at its 65536th.
class ReferenceChunker {
 public:
  ReferenceChunker() {
    for (uint64_t b = 0; b < 256; ++b) {
      uint64_t f = b;
      for (int i = 0; i < 63; ++i) f = times_x8(f);
      out_[b] = f;
    }
  }

  // The fingerprint of the 64 bytes that end at p[i].
  uint64_t fingerprint(const std::vector<uint8_t>& p, size_t i) const {
    uint64_t f = 0;
    for (size_t j = i - 63; j <= i; ++j) f = times_x8(f) ^ p[j];
    return f;
  }

  std::vector<size_t> chunk_sizes(const std::vector<uint8_t>& d) const {
    std::vector<size_t> sizes;
    uint64_t f = 0;
    size_t len = 0;
    for (size_t i = 0; i < d.size(); ++i) {
      if (i >= 64) f ^= out_[d[i - 64]];
      f = times_x8(f) ^ d[i];
      ++len;
      if ((len >= 2048 && (f & 0xfff) == 0xabc) || len == 65536) {
        sizes.push_back(len);
        len = 0;
      }
    }
    if (len) sizes.push_back(len);
    return sizes;
  }

 private:
  static constexpr uint64_t kPoly = 0xbfe6b8a5bf378d83ULL;  // degree 63
  static uint64_t times_x8(uint64_t f) {
    for (int i = 0; i < 8; ++i) {
      f <<= 1;
      if (f >> 63) f ^= kPoly;
    }
    return f;
  }
  uint64_t out_[256];
};

// Sizes the library's chunker cuts from d fed in calls of `step` bytes.
std::vector<size_t> library_chunk_sizes(const std::vector<uint8_t>& d, size_t step) {
  q4dedup::Q4DedupChunker chunker;
  std::vector<size_t> sizes;
  size_t len = 0;
  for (size_t off = 0; off < d.size();) {
    const size_t end = std::min(d.size(), off + step);
    while (off < end) {
      bool ended = false;
      size_t n = q4dedup::chunk_extent(chunker, len, d.data() + off, end - off, ended);
      off += n;
      len += n;
      if (ended) {
        sizes.push_back(len);
        len = 0;
      }
    }
  }
  if (len) sizes.push_back(len);
  return sizes;
}

}  // namespace

TEST(Rabin, ChunkerCutsWhereAByteByByteWalkCuts) {
  ReferenceChunker ref;
  {
    // The reference agrees with the published window vector.
    std::vector<uint8_t> v(64);
    for (int i = 0; i < 64; ++i) v[i] = static_cast<uint8_t>(i);
    q4dedup::Q4DedupChunker c;
    uint64_t fp = 0;
    for (uint8_t b : v) fp = c.consume(b);
    ASSERT_EQ(fp, 0x69aada036c53c691ULL);
  }
  std::mt19937_64 rng(21);
  std::vector<uint8_t> random(300000);
  for (auto& b : random) b = static_cast<uint8_t>(rng());
  // Repetitive: a short random phrase repeated, long runs of one byte (cut
  // only by the size limit), and a period near the window's length.
  std::vector<uint8_t> repetitive;
  for (int i = 0; i < 150; ++i) repetitive.insert(repetitive.end(), random.begin(), random.begin() + 997);
  repetitive.insert(repetitive.end(), 140000, 0);
  for (int i = 0; i < 2000; ++i) repetitive.insert(repetitive.end(), random.begin() + 5000, random.begin() + 5063);
  repetitive.insert(repetitive.end(), random.begin(), random.begin() + 20000);

  for (const auto* d : {&random, &repetitive}) {
    const std::vector<size_t> expected = ref.chunk_sizes(*d);
    ASSERT_GT(expected.size(), 8u);
    // Call sizes at every remainder of the scan's eight-byte groups and
    // around the window, the scan's runs and rounds, and the size limits.
    std::vector<size_t> steps;
    for (size_t s = 1; s <= 17; ++s) steps.push_back(s);
    for (size_t s : {63, 64, 65, 511, 512, 513, 1535, 1536, 1537, 2047, 2048, 2559, 2560, 2561, 4097, 4160, 65535, 65537}) {
      steps.push_back(s);
    }
    steps.push_back(d->size());
    for (q4dedup::ScanPath path : scan_paths()) {
      ScanPathGuard guard(path);
      for (size_t step : steps) {
        EXPECT_EQ(library_chunk_sizes(*d, step), expected) << "calls of " << step << " " << path_name(path);
      }
    }
  }
}

namespace {

// Random bytes whose positions from 64 on meet the client's test exactly at
// hits (no two adjacent). A fingerprint's low 16 bits are p[i] ^ p[i - 1] << 8
// ^ a share of the bytes before, so p[i - 1]'s low nibble and p[i] put a hit
// at i; any other hit is undone by flipping a bit of its last byte, or of the
// high nibble of p[i - 1] when a hit follows.
std::vector<uint8_t> bytes_with_hits(const ReferenceChunker& ref, size_t n, const std::set<size_t>& hits,
                                     uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> p(n);
  for (auto& b : p) b = static_cast<uint8_t>(rng());
  const auto is_hit = [](uint64_t f) { return (f & 0xfff) == 0xabc; };
  for (size_t i = 63; i < n; ++i) {
    if (hits.count(i + 1)) {
      p[i] ^= static_cast<uint8_t>(((ref.fingerprint(p, i + 1) ^ 0xabc) >> 8) & 0xf);
      if (is_hit(ref.fingerprint(p, i))) p[i] ^= 0x10;
    } else if (hits.count(i)) {
      p[i] ^= static_cast<uint8_t>((ref.fingerprint(p, i) ^ 0xabc) & 0xff);
    } else if (is_hit(ref.fingerprint(p, i))) {
      p[i] ^= 1;
    }
  }
  return p;
}

}  // namespace

// Hits placed where the vector scans split their work: a lane's first and
// last position, an eight-position group's edges, a round's last position
// and the next round's first, for lanes of 128 and, near the end, of 64
// bytes; and several lanes hit in one group, a later lane earlier in it.
TEST(Rabin, FindMatchAtTheScansBorders) {
  const ReferenceChunker ref;
  constexpr size_t a = 100;  // the start; offsets below are from it
  const std::vector<std::vector<size_t>> cases = {
      {0},    {1},    {7},    {8},    {9},        {64},       {65},      {127},      {128},
      {129},  {383},  {384},  {385},  {448},      {449},      {512},     {513},      {896},
      {897},  {1023}, {1024}, {1025}, {1026},     {2048},     {2049},    {3072},     {3073},
      {5 * 128 + 3, 2 * 128 + 60}, {7 * 128 + 2, 128 + 6}, {7 * 128 + 1, 1}, {3 * 128 + 5, 3 * 128 + 7, 6 * 128 + 1},
  };
  for (const auto& offsets : cases) {
    std::set<size_t> hits;
    for (size_t o : offsets) hits.insert(a + o);
    const std::vector<uint8_t> p = bytes_with_hits(ref, a + 4200, hits, static_cast<uint32_t>(offsets[0]));
    const size_t first = *hits.begin();
    const std::vector<size_t> ends = {first,    first + 1, first + 2, a + 520,  a + 700, a + 1024,
                                      a + 1025, a + 1026,  a + 1030,  a + 1600, a + 2100, a + 4100};
    for (q4dedup::ScanPath path : scan_paths()) {
      ScanPathGuard guard(path);
      q4dedup::Q4DedupChunker w;
      for (size_t e : ends) {
        if (e <= a) continue;
        const size_t want = first < e ? first : e;
        // Exactly the bytes up to e, so that a sanitized build sees any read past it.
        const std::vector<uint8_t> upto(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(e));
        uint64_t found = 0;
        EXPECT_EQ(w.rabinWindow.find_match(upto.data(), a, e, 0xfff, 0xabc, &found), want)
            << "hit at +" << offsets[0] << ", end +" << e - a << " " << path_name(path);
        if (want < e) {
          EXPECT_EQ(found, ref.fingerprint(p, want)) << path_name(path);
        }
      }
      // Every hit in turn, each search starting past the last.
      std::vector<size_t> got;
      for (size_t i = a; i < p.size(); ++i) {
        i = w.rabinWindow.find_match(p.data(), i, p.size(), 0xfff, 0xabc);
        if (i < p.size()) got.push_back(i);
      }
      EXPECT_EQ(got, std::vector<size_t>(hits.begin(), hits.end())) << offsets[0] << " " << path_name(path);
    }
  }
}
