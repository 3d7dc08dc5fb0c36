// Building the 64 member records and their texts in the merge tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace team_records {

// 64 records, one per member index, every byte zero.
template <class T>
std::vector<T> zeroed(std::size_t n = 64) {
    std::vector<T> v(n);
    for (auto& r : v) std::memset(&r, 0, sizeof r);
    return v;
}

// A counted text field (StringSize and String).
template <class S>
void set_text(S& s, const std::string& t) {
    std::memset(&s, 0, sizeof s);
    std::memcpy(s.String, t.data(), t.size());
    s.StringSize = static_cast<std::uint32_t>(t.size());
}

// A text with its size kept apart (credentials fields).
template <std::size_t N>
void set_counted(std::uint32_t& size, char (&out)[N], const std::string& t) {
    std::memset(out, 0, N);
    std::memcpy(out, t.data(), t.size());
    size = static_cast<std::uint32_t>(t.size());
}

}  // namespace team_records
