// Tar headers written independently of the analyser, as the POSIX and GNU layouts give
// them: a header, its checksum, and data padded to whole records.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace targen {

inline std::string tar_header(const std::string& name, char type, uint64_t size,
                              const char* magic =
                                  "ustar\0"
                                  "00",
                              int64_t mtime = 1600000000) {
    std::string h(512, '\0');
    std::memcpy(&h[0], name.data(), std::min<size_t>(name.size(), 100));
    std::memcpy(&h[100], "0000644", 7);
    char b[16];
    snprintf(b, sizeof b, "%011llo", static_cast<unsigned long long>(size));
    std::memcpy(&h[124], b, 11);
    if (mtime >= 0) {
        snprintf(b, sizeof b, "%011llo", static_cast<unsigned long long>(mtime));
        std::memcpy(&h[136], b, 11);
    } else {  // base-256 two's complement
        const uint64_t v = static_cast<uint64_t>(mtime);
        for (int i = 0; i < 12; ++i) h[147 - i] = static_cast<char>(i < 8 ? (v >> (8 * i)) & 0xFF : 0xFF);
    }
    h[156] = type;
    std::memcpy(&h[257], magic, 8);
    return h;
}
inline std::string with_checksum(std::string h) {
    unsigned sum = 0;
    std::memset(&h[148], ' ', 8);
    for (unsigned char c : h) sum += c;
    char b[16];
    snprintf(b, sizeof b, "%06o", sum);
    std::memcpy(&h[148], b, 7);
    return h;
}
inline std::string padded(const std::string& d) {
    // Built in place and returned whole: GCC 12 misreads the move of a short, resized
    // by-value parameter as an out-of-bounds copy.
    std::string out = d;
    out.resize((d.size() + 511) / 512 * 512, '\0');
    return out;
}

}  // namespace targen
