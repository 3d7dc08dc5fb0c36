// An encoder of scratchpad record frames of the tests' own, to check the library's
// frames against and to build replies.
#pragma once

#include <lzo/lzo1x.h>

#include <cstdint>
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

}  // namespace spf
