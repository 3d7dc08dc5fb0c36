// An encoder of scratchpad record frames of the tests' own, to check the library's
// frames against and to build replies.
#pragma once

#include <lzo/lzo1x.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace spf {

using Bytes = std::vector<std::uint8_t>;

// A frame as the wire carries it: 40-byte big-endian header, then the data.
inline Bytes frame(std::uint16_t id, std::uint64_t offset, std::uint32_t start, std::uint32_t logical, std::uint32_t physical,
            std::uint8_t alg, std::uint8_t enc, const Bytes& data) {
    Bytes f;
    auto be = [&](std::uint64_t v, int n) {
        for (int k = n - 1; k >= 0; --k) f.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
    };
    be(id, 2);
    be(offset, 8);
    be(start, 4);
    be(logical, 4);
    be(physical, 4);
    f.push_back(alg);
    f.push_back(enc);
    f.insert(f.end(), 16, 0);
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

inline Bytes lzo(const Bytes& in) {
    Bytes out(in.size() + in.size() / 16 + 64 + 3);
    std::vector<std::uint8_t> work(LZO1X_1_MEM_COMPRESS);
    lzo_uint n = out.size();
    lzo1x_1_compress(in.data(), in.size(), out.data(), &n, work.data());
    out.resize(n);
    return out;
}

// n random bytes whose first ones recur at 1000, as many as make lzo()'s form exactly
// `shorter` bytes shorter than n: a block kept plain by a hair (0) or compressed by one (1).
inline Bytes shorter_by(std::size_t n, std::size_t shorter, std::uint32_t seed) {
    std::mt19937 g(seed);
    Bytes base(n);
    for (auto& x : base) x = static_cast<std::uint8_t>(g());
    for (std::size_t len = 4; len < 400; ++len) {
        Bytes b = base;
        std::copy_n(base.begin(), len, b.begin() + 1000);
        if (lzo(b).size() + shorter == n) return b;
    }
    return {};
}

}  // namespace spf
