// A small big-endian byte writer for tests: it writes the expected wire form of a record
// field by field, typed from the wire tables, independent of the codec's layout tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace wire_test {

using Bytes = std::vector<std::uint8_t>;

struct WireWriter {
    Bytes b;

    std::size_t size() const { return b.size(); }
    WireWriter& uint(std::uint64_t v, int width) {
        for (int i = width - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    WireWriter& u8(std::uint64_t v) { return uint(v, 1); }
    WireWriter& u16(std::uint64_t v) { return uint(v, 2); }
    WireWriter& u32(std::uint64_t v) { return uint(v, 4); }
    WireWriter& u64(std::uint64_t v) { return uint(v, 8); }
    WireWriter& boolean(bool v) { return u8(v ? 1 : 0); }
    WireWriter& zeros(std::size_t n) {
        b.insert(b.end(), n, 0);
        return *this;
    }
    WireWriter& raw(const void* p, std::size_t n) {
        const auto* q = static_cast<const std::uint8_t*>(p);
        b.insert(b.end(), q, q + n);
        return *this;
    }
    // string N: the u32 size, then the text padded with zeros to N bytes.
    WireWriter& str(const std::string& text, std::size_t n) {
        u32(text.size());
        for (std::size_t i = 0; i < n; ++i) b.push_back(i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
        return *this;
    }
    // A teaming UUID: a u32 holding 16, then the 16 bytes as they are.
    WireWriter& uuid(const std::uint8_t (&bytes)[16]) { return u32(16).raw(bytes, 16); }
    WireWriter& append(const Bytes& more) {
        b.insert(b.end(), more.begin(), more.end());
        return *this;
    }
    // A nested record behind its u32 size.
    WireWriter& sized(const Bytes& record) { return u32(record.size()).append(record); }
};

// Overwrites width bytes at offset with v, big-endian.
inline void put_be(Bytes& b, std::size_t offset, std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i) b[offset + i] = static_cast<std::uint8_t>(v >> (8 * (width - 1 - i)));
}

inline std::uint64_t get_be(const Bytes& b, std::size_t offset, int width) {
    std::uint64_t v = 0;
    for (int i = 0; i < width; ++i) v = (v << 8) | b[offset + i];
    return v;
}

// Fills a counted-string member (size then characters) with a text.
template <class S>
void set_text(S& s, const std::string& text) {
    std::memset(&s, 0, sizeof s);
    s.StringSize = static_cast<std::uint32_t>(text.size());
    std::memcpy(s.String, text.data(), text.size());
}

template <class S>
std::string text_of(const S& s) {
    return std::string(s.String, s.StringSize);
}

}  // namespace wire_test
