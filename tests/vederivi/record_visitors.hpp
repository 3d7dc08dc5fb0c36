// Visitors over a record's wire fields, for tests. A record's field list (in the
// *_wire.hpp headers) is typed from the wire tables and calls, in wire order:
//   num(member, width[, max])  an integer or enumeration in `width` bytes (max: largest valid value)
//   flag(member)               a one-byte bool
//   text(member, n)            a string n: the u32 size, then n bytes
//   uuid(member)               a u32 16, then the 16 bytes
//   prefix(size)               a u32 size written from a constant
//   status(member)             a job status code: the u16 protocol status on the wire
// Emit writes the expected bytes, Fill gives every field a distinct valid value, and
// Expect copies the fields a version carries into the record a reader should give back.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

#include "wire_writer.hpp"

namespace wire_test {

// Job status codes a filled record uses and the protocol statuses they travel as.
struct StatusPair {
    std::int32_t code;
    std::uint16_t status;
};
inline constexpr StatusPair kStatusPairs[] = {{0, 0}, {-1907, 2310}, {-1908, 2307}, {-2200, 2404}, {-2217, 2514}};

struct Emit {
    WireWriter w;
    template <class T>
    void num(const T& m, int width, std::uint64_t = ~0ull) {
        w.uint(static_cast<std::uint64_t>(m), width);
    }
    void flag(const bool& m) { w.u8(*reinterpret_cast<const std::uint8_t*>(&m)); }
    template <class S>
    void text(const S& s, std::size_t n) {
        w.u32(s.StringSize).raw(s.String, n);
    }
    void text(const std::uint32_t& size, const char* chars, std::size_t n) { w.u32(size).raw(chars, n); }
    template <class U>
    void uuid(const U& u) {
        w.uuid(u.UUID);
    }
    void prefix(std::uint32_t size) { w.u32(size); }
    void status(const std::int32_t& code) {
        std::uint16_t status = 9999;
        for (const auto& p : kStatusPairs)
            if (p.code == code) status = p.status;
        w.u16(status);
    }
};

struct Fill {
    std::uint64_t n = 0;
    static std::uint64_t distinct(std::uint64_t k, int width) {
        const std::uint64_t v = 0x1122334455667788ull + k * 0x0102030405060709ull;
        return width >= 8 ? v : v & ((1ull << (8 * width)) - 1);
    }
    template <class T>
    void num(T& m, int width, std::uint64_t max = ~0ull) {
        ++n;
        m = static_cast<T>(max == ~0ull ? distinct(n, width) : n % (max + 1));
    }
    void flag(bool& m) { m = (++n & 1) != 0; }
    template <class S>
    void text(S& s, std::size_t) {
        set_text(s, "t" + std::to_string(++n) + "-text");
    }
    void text(std::uint32_t& size, char* chars, std::size_t n0) {
        const std::string t = "c" + std::to_string(++n) + "-chars";
        std::memset(chars, 0, n0);
        std::memcpy(chars, t.data(), t.size());
        size = static_cast<std::uint32_t>(t.size());
    }
    template <class U>
    void uuid(U& u) {
        ++n;
        for (int i = 0; i < 16; ++i) u.UUID[i] = static_cast<std::uint8_t>(n * 16 + i + 1);
    }
    void prefix(std::uint32_t) {}
    void status(std::int32_t& code) { code = kStatusPairs[++n % std::size(kStatusPairs)].code; }
};

// Copies each visited member of `from` into the same place of `to` (same record type).
struct Expect {
    const void* from;
    void* to;
    template <class T>
    void copy(const T& m) {
        const auto off = reinterpret_cast<const char*>(&m) - static_cast<const char*>(from);
        std::memcpy(static_cast<char*>(to) + off, &m, sizeof m);
    }
    template <class T>
    void num(const T& m, int, std::uint64_t = ~0ull) {
        copy(m);
    }
    void flag(const bool& m) { copy(m); }
    template <class S>
    void text(const S& s, std::size_t) {
        copy(s);
    }
    void text(const std::uint32_t& size, const char* chars, std::size_t n) {
        copy(size);
        const auto off = chars - static_cast<const char*>(from);
        std::memcpy(static_cast<char*>(to) + off, chars, n);
    }
    template <class U>
    void uuid(const U& u) {
        copy(u);
    }
    void prefix(std::uint32_t) {}
    void status(const std::int32_t& code) { copy(code); }
};

// A heap record with every byte set to `fill` (records run to tens of kilobytes).
template <class R>
std::unique_ptr<R> blank(std::uint8_t fill = 0) {
    static_assert(std::is_trivially_copyable_v<R>);
    auto r = std::make_unique<R>();
    std::memset(static_cast<void*>(r.get()), fill, sizeof(R));
    return r;
}

// A record with a distinct valid value in every field any version carries.
template <class R, class Visit>
std::unique_ptr<R> filled(Visit visit) {
    auto r = blank<R>();
    Fill f;
    visit(f, *r, 11);
    return r;
}

template <class R, class Visit>
Bytes emit(Visit visit, const R& r, int version) {
    Emit e;
    visit(e, r, version);
    return e.w.b;
}

}  // namespace wire_test

namespace wire_test {

// Finds the wire offset of one member (for a string or UUID, of its size u32).
struct Locate {
    const void* target;
    std::size_t pos = 0;
    std::size_t found = ~std::size_t{0};
    void at(const void* m, std::size_t width) {
        if (m == target && found == ~std::size_t{0}) found = pos;
        pos += width;
    }
    template <class T>
    void num(const T& m, int width, std::uint64_t = ~0ull) {
        at(&m, width);
    }
    void flag(const bool& m) { at(&m, 1); }
    template <class S>
    void text(const S& s, std::size_t n) {
        at(&s, 4 + n);
    }
    void text(const std::uint32_t& size, const char*, std::size_t n) { at(&size, 4 + n); }
    template <class U>
    void uuid(const U& u) {
        at(&u, 20);
    }
    void prefix(std::uint32_t) { pos += 4; }
    void status(const std::int32_t& code) { at(&code, 2); }
};

template <class R, class Visit>
std::size_t wire_offset(Visit visit, const R& r, int version, const void* member) {
    Locate l{member};
    visit(l, r, version);
    return l.found;
}

}  // namespace wire_test
