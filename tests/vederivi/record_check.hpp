// Test support for wire records: each record's wire table is typed once, as a visit
// function that walks the record's members in wire order for a protocol version, e.g.
//
//   template <class V> void visit(V& v, OSCMN_sDateType& d, int) {
//       v.u8(d.Second, 59); ... v.u16(d.Year);
//   }
//
// and three visitors use it: Writer (the expected bytes), Filler (a distinct, valid value
// in every member) and Marker (which members the version carries). None of them knows
// the codec's layout tables.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "vederivi/osclt_protocol.h"
#include "wire_writer.hpp"

namespace wire_test {

constexpr std::uint32_t kBody = OSCLTTRN_FRAME_MAIN_BODY_OFFSET;

// Writes the expected bytes.
struct Writer {
    WireWriter w;
    template <class T>
    void u8(T& x, std::uint64_t = 255) { w.u8(static_cast<std::uint64_t>(x)); }
    template <class T>
    void u16(T& x) { w.u16(static_cast<std::uint64_t>(x)); }
    template <class T>
    void u32(T& x) { w.u32(static_cast<std::uint64_t>(x)); }
    template <class T>
    void u64(T& x) { w.u64(static_cast<std::uint64_t>(x)); }
    void boolean(bool& b) { w.boolean(b); }
    template <class S>
    void str(S& s) { str(s.StringSize, s.String); }
    template <std::size_t N>
    void str(std::uint32_t& size, char (&text)[N]) { w.u32(size).raw(text, N); }
    template <std::size_t N>
    void bytes(std::uint8_t (&b)[N]) { w.raw(b, N); }
    void uuid(OSCMN_sTeamingUUIDType& u) { w.u32(16).raw(u.UUID, 16); }
    void zeros(std::size_t n) { w.zeros(n); }
    void prefix(std::uint32_t size) { w.u32(size); }
    template <class T>
    void one_of(T& x, int width, std::initializer_list<std::uint64_t>) { w.uint(static_cast<std::uint64_t>(x), width); }
};

// Gives every member a value of its own that passes its checks.
struct Filler {
    std::uint64_t n;
    std::uint64_t next() { return (++n) * 0x9E3779B97F4A7C15ull; }
    template <class T>
    void u8(T& x, std::uint64_t max = 255) { x = static_cast<T>(next() % (max + 1)); }
    template <class T>
    void u16(T& x) { x = static_cast<T>(next() & 0xFFFF); }
    template <class T>
    void u32(T& x) { x = static_cast<T>(next() & 0xFFFFFFFF); }
    template <class T>
    void u64(T& x) { x = static_cast<T>(next()); }
    void boolean(bool& b) { b = (next() >> 40) & 1; }
    template <class S>
    void str(S& s) { str(s.StringSize, s.String); }
    template <std::size_t N>
    void str(std::uint32_t& size, char (&text)[N]) {
        const std::string t = 't' + std::to_string(next() % 100000);
        std::memset(text, 0, N);
        std::memcpy(text, t.data(), t.size());
        size = static_cast<std::uint32_t>(t.size());
    }
    template <std::size_t N>
    void bytes(std::uint8_t (&b)[N]) {
        for (auto& x : b) x = static_cast<std::uint8_t>(next() >> 32);
    }
    void uuid(OSCMN_sTeamingUUIDType& u) { bytes(u.UUID); }
    void zeros(std::size_t) {}
    void prefix(std::uint32_t) {}
    // A member whose check admits a few values only.
    template <class T>
    void one_of(T& x, int, std::initializer_list<std::uint64_t> values) {
        x = static_cast<T>(values.begin()[next() % values.size()]);
    }
};

// Notes the byte ranges of the members a version carries.
struct Marker {
    const void* base;
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    template <class T>
    void add(const T& x) { add_bytes(&x, sizeof x); }
    void add_bytes(const void* p, std::size_t n) {
        ranges.emplace_back(static_cast<const std::uint8_t*>(p) - static_cast<const std::uint8_t*>(base), n);
    }
    template <class T>
    void u8(T& x, std::uint64_t = 255) { add(x); }
    template <class T>
    void u16(T& x) { add(x); }
    template <class T>
    void u32(T& x) { add(x); }
    template <class T>
    void u64(T& x) { add(x); }
    void boolean(bool& b) { add(b); }
    template <class S>
    void str(S& s) { str(s.StringSize, s.String); }
    template <std::size_t N>
    void str(std::uint32_t& size, char (&text)[N]) {
        add(size);
        add_bytes(text, N);
    }
    template <std::size_t N>
    void bytes(std::uint8_t (&b)[N]) { add_bytes(b, N); }
    void uuid(OSCMN_sTeamingUUIDType& u) { add(u); }
    void zeros(std::size_t) {}
    void prefix(std::uint32_t) {}
    template <class T>
    void one_of(T& x, int, std::initializer_list<std::uint64_t>) { add(x); }
};

template <class T>
using Framer = std::int32_t (*)(const OSCLTTBL_sLogContextType*, OSCLTTRN_ProtocolVersionType, std::uint32_t,
                                std::uint8_t*, std::uint8_t**, std::uint32_t, const T*);
template <class T>
using Unframer = std::int32_t (*)(const OSCLTTBL_sLogContextType*, OSCLTTRN_ProtocolVersionType, std::uint8_t*,
                                  std::uint8_t**, std::uint32_t, std::uint32_t, T*);

// A record with every member zeroed (padding too, so whole records compare with memcmp),
// then filled by its visit function at the highest version.
template <class T, class Visit>
T filled(Visit visit, std::uint64_t seed) {
    T r;
    std::memset(&r, 0, sizeof r);
    Filler f{seed};
    visit(f, r, 11);
    return r;
}

template <class T, class Visit>
Bytes expected_bytes(Visit visit, T r, int version) {
    Writer w;
    visit(w, r, version);
    return w.w.b;
}

// Log-capturing fixture with frame/unframe helpers that place the record at the body.
class RecordTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vdv_records_XXXXXX";
        const int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        close(fd);
        path_ = tmpl;
        auto levels = OSCLT_SESSION_LOG_LEVEL_ERROR;
        ASSERT_EQ(osCltTbl_InitTubeLogContext(&ctx_, OSCLTTBL_TRANSPORTDATA_MODULE, "TD", 1, "records", path_.c_str(),
                                              &levels, 1u << 24),
                  0);
    }
    void TearDown() override { unlink(path_.c_str()); }
    std::string log() const {
        std::ifstream in(path_, std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // Frames into a buffer of exactly room bytes after the body offset; returns the code
    // and leaves the written bytes in out. The cursor must move only on success.
    template <class T>
    std::int32_t frame(Framer<T> f, const T& r, int version, std::uint32_t recordSize, std::uint32_t room,
                       Bytes& out) {
        Bytes buf(kBody + room, 0xEE);
        std::uint8_t* cursor = buf.data() + kBody;
        const std::int32_t rc = f(&ctx_, static_cast<std::uint8_t>(version), static_cast<std::uint32_t>(buf.size()),
                                  buf.data(), &cursor, recordSize, &r);
        EXPECT_EQ(cursor, rc == 0 ? buf.data() + kBody + recordSize : buf.data() + kBody);
        out.assign(buf.begin() + kBody, buf.end());
        return rc;
    }
    template <class T>
    std::int32_t frame(Framer<T> f, const T& r, int version, std::uint32_t recordSize, Bytes& out) {
        return frame(f, r, version, recordSize, recordSize, out);
    }
    // Unframes wire (all of it valid frame bytes) with the given record size.
    template <class T>
    std::int32_t unframe(Unframer<T> u, const Bytes& wire, int version, std::uint32_t recordSize, T& out) {
        Bytes buf(kBody, 0);
        buf.insert(buf.end(), wire.begin(), wire.end());
        std::uint8_t* cursor = buf.data() + kBody;
        const std::int32_t rc = u(&ctx_, static_cast<std::uint8_t>(version), buf.data(), &cursor, recordSize,
                                  static_cast<std::uint32_t>(buf.size()), &out);
        EXPECT_EQ(cursor, rc == 0 ? buf.data() + kBody + recordSize : buf.data() + kBody);
        return rc;
    }
    template <class T>
    std::int32_t unframe(Unframer<T> u, const Bytes& wire, int version, T& out) {
        return unframe(u, wire, version, static_cast<std::uint32_t>(wire.size()), out);
    }

    // At every version from 4 to 11: a record with a distinct value in every member is
    // written as exactly the visit's bytes, of the record's size constant; the bytes read
    // back into a record holding other values give the written members, while members
    // the version lacks keep their values or take the value defaults() stores for them.
    template <class T, class Visit, class Defaults>
    void round_trip(Framer<T> f, Unframer<T> u, Visit visit, const std::uint32_t (&sizes)[8], Defaults defaults) {
        const T sample = filled<T>(visit, 1000);
        const T old = filled<T>(visit, 5000);
        for (int version = 4; version <= 11; ++version) {
            SCOPED_TRACE("version " + std::to_string(version));
            const Bytes want = expected_bytes(visit, sample, version);
            ASSERT_EQ(want.size(), sizes[version - 4]);
            Bytes got;
            ASSERT_EQ(frame(f, sample, version, sizes[version - 4], got), 0);
            ASSERT_EQ(got, want);

            T back = old;
            ASSERT_EQ(unframe(u, want, version, back), 0);
            T expect = old;
            T probe = sample;
            Marker m{&probe, {}};
            visit(m, probe, version);
            for (const auto& [at, n] : m.ranges)
                std::memcpy(reinterpret_cast<std::uint8_t*>(&expect) + at,
                            reinterpret_cast<const std::uint8_t*>(&sample) + at, n);
            defaults(expect, version);
            EXPECT_EQ(0, std::memcmp(&back, &expect, sizeof(T)));
        }
    }
    template <class T, class Visit>
    void round_trip(Framer<T> f, Unframer<T> u, Visit visit, const std::uint32_t (&sizes)[8]) {
        round_trip(f, u, visit, sizes, [](T&, int) {});
    }

    OSCLTTBL_sLogContextType ctx_{};
    std::string path_;
};

}  // namespace wire_test
