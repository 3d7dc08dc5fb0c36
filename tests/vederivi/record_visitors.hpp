// What the job records' field lists need beyond record_check.hpp's visitors: the job
// status code (a u16 protocol status on the wire, a library code in memory), a visitor
// that finds a member's wire offset, and heap records (the job records run to tens of
// kilobytes).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>

#include "record_check.hpp"

namespace wire_test {

// Job status codes a filled record uses and the protocol statuses they travel as.
struct StatusPair {
    std::int32_t code;
    std::uint16_t status;
};
inline constexpr StatusPair kStatusPairs[] = {{0, 0}, {-1907, 2310}, {-1908, 2307}, {-2200, 2404}, {-2217, 2514}};

inline void status(Writer& v, std::int32_t& code) {
    std::uint16_t s = 9999;
    for (const auto& p : kStatusPairs)
        if (p.code == code) s = p.status;
    v.w.u16(s);
}
inline void status(Filler& v, std::int32_t& code) {
    code = kStatusPairs[v.next() % std::size(kStatusPairs)].code;
}
inline void status(Marker& v, std::int32_t& code) { v.add(code); }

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
    void u8(T& x, std::uint64_t = 255) { at(&x, 1); }
    template <class T>
    void u16(T& x) { at(&x, 2); }
    template <class T>
    void u32(T& x) { at(&x, 4); }
    template <class T>
    void u64(T& x) { at(&x, 8); }
    void boolean(bool& b) { at(&b, 1); }
    template <class S>
    void str(S& s) { str(s.StringSize, s.String); }
    template <std::size_t N>
    void str(std::uint32_t& size, char (&)[N]) { at(&size, 4 + N); }
    void uuid(OSCMN_sTeamingUUIDType& u) { at(&u, 20); }
    void prefix(std::uint32_t) { pos += 4; }
};
inline void status(Locate& v, std::int32_t& code) { v.at(&code, 2); }

// A heap record with every byte set to `fill`.
template <class R>
std::unique_ptr<R> blank(std::uint8_t fill = 0) {
    static_assert(std::is_trivially_copyable_v<R>);
    auto r = std::make_unique<R>();
    std::memset(static_cast<void*>(r.get()), fill, sizeof(R));
    return r;
}

// A record with a distinct valid value in every member any version carries.
template <class R, class Visit>
std::unique_ptr<R> filled(Visit visit) {
    auto r = blank<R>();
    Filler f{1000};
    visit(f, *r, 11);
    return r;
}

template <class R, class Visit>
Bytes emit(Visit visit, const R& r, int version) {
    auto copy = std::make_unique<R>(r);
    Writer w;
    visit(w, *copy, version);
    return w.w.b;
}

// `to` with the members of `from` that the version carries.
template <class R, class Visit>
void copy_carried(Visit visit, const R& from, R& to, int version) {
    auto probe = std::make_unique<R>(from);
    Marker m{probe.get(), {}};
    visit(m, *probe, version);
    for (const auto& [at, n] : m.ranges)
        std::memcpy(reinterpret_cast<std::uint8_t*>(&to) + at, reinterpret_cast<const std::uint8_t*>(&from) + at, n);
}

template <class R, class Visit>
std::size_t wire_offset(Visit visit, const R& r, int version, const void* member) {
    // Offsets are the same in a copy; the target is moved along with it.
    auto copy = std::make_unique<R>(r);
    const auto delta = static_cast<const char*>(member) - reinterpret_cast<const char*>(&r);
    Locate l{reinterpret_cast<const char*>(copy.get()) + delta};
    visit(l, *copy, version);
    return l.found;
}

}  // namespace wire_test
