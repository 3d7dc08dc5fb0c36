// Writes SIDF index records for the tests from the format's own description: the
// record marker, the fixed part, the name section with its name spaces, the data and
// further sections.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sidfgen {

inline std::string le(uint64_t v, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

// MS-DOS date and time of 2020-01-02 03:04:06.
inline const uint32_t kDos = (40u << 25) | (1u << 21) | (2u << 16) | (3u << 11) | (4u << 5) | 3u;
inline const std::string kMarker("\0\0\xff\xff\xff\xff\0\0", 8);

// One index record as the format lays it out: fixed part, name section, data, and
// optional further sections.
inline std::string record(bool dir, const std::string& name, uint32_t ns_type, const std::string& data,
                   const std::vector<std::string>& sections = {}, int key = 3, int count = 2) {
    std::string names;
    names += le(0, 2) + le(0, 2) + le(1, 1) + le(static_cast<uint64_t>(key), 1) + std::string(static_cast<size_t>(key), 'k');
    names += le(ns_type, 4) + le(0, 4) + le(static_cast<uint64_t>(count), 1) + std::string(4u * static_cast<size_t>(count), 'p');
    names += le(name.size(), 2) + name + '\0';
    const std::string name_section = le(kDos, 4) + le(kDos, 4) + names;
    std::string r = kMarker + le(dir ? 1 : 0, 1) + le(0, 1) + le(data.size(), 4) + le(name_section.size(), 2) +
                    name_section + data;
    for (const auto& s : sections) r += le(0, 1) + le(0, 1) + le(s.size() - 2, 4) + le(2, 2) + s;
    return r;
}

}  // namespace sidfgen
