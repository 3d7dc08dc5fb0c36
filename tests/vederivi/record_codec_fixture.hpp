// A log file to read the codecs' lines from, and the checks every wire record passes at
// every version it exists in: the writer's exact bytes, the read-back, the size constant,
// one byte short in both directions and a wrong record size in both directions.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "record_check.hpp"
#include "record_visitors.hpp"
#include "vederivi/osclt_protocol_records_ext.h"

namespace wire_test {

constexpr std::size_t kNoProbe = ~std::size_t{0};


// Size constant of a record for versions 4 to 11; 0 where the version has no such record.
using Sizes = std::array<std::uint32_t, 8>;
constexpr Sizes every(std::uint32_t n) { return {n, n, n, n, n, n, n, n}; }

// A frame buffer: the header room, then the record's bytes.
inline Bytes framed(const Bytes& record) {
    Bytes buf(kBody + record.size(), 0);
    std::copy(record.begin(), record.end(), buf.begin() + kBody);
    return buf;
}

class RecordCodec : public RecordTest {
protected:
    bool logged(const std::string& text) const { return log().find(text) != std::string::npos; }

    // The round trip of record_check.hpp at every version, then one byte short and a
    // record size that is not the record's, in both directions; `adjust` sets what a
    // reader stores into members the version does not carry.
    template <class R, class Visit, class Adjust>
    void every_version(const char* name, Framer<R> framer, Unframer<R> unframer, Visit visit, Sizes sizes,
                       Adjust adjust) {
        SCOPED_TRACE(name);
        std::uint32_t each[8];
        std::copy(sizes.begin(), sizes.end(), each);
        round_trip(framer, unframer, visit, each, adjust);
        const auto rec = filled<R>(visit);
        auto back = blank<R>();
        for (int ver = 4; ver <= 11; ++ver) {
            SCOPED_TRACE("version " + std::to_string(ver));
            const std::uint32_t size = sizes[ver - 4];
            const auto v = static_cast<OSCLTTRN_ProtocolVersionType>(ver);
            Bytes buf = framed(emit(visit, *rec, ver));
            const auto bufSize = static_cast<std::uint32_t>(buf.size());
            Bytes spare(bufSize + 8, 0);
            std::uint8_t* cur = spare.data() + kBody;
            EXPECT_EQ(framer(&ctx_, v, bufSize - 1, spare.data(), &cur, size, rec.get()), -9215);
            EXPECT_EQ(cur, spare.data() + kBody);
            EXPECT_EQ(framer(&ctx_, v, bufSize + 8, spare.data(), &cur, size + 1, rec.get()), -9219);
            EXPECT_EQ(cur, spare.data() + kBody);
            cur = buf.data() + kBody;
            EXPECT_EQ(unframer(&ctx_, v, buf.data(), &cur, size, bufSize - 1, back.get()), -9216);
            EXPECT_EQ(cur, buf.data() + kBody);
            EXPECT_EQ(unframer(&ctx_, v, buf.data(), &cur, size - 1, bufSize, back.get()), -9220);
            EXPECT_EQ(cur, buf.data() + kBody);
        }
    }
    template <class R, class Visit>
    void every_version(const char* name, Framer<R> framer, Unframer<R> unframer, Visit visit, Sizes sizes) {
        every_version(name, framer, unframer, visit, sizes, [](R&, int) {});
    }

    // Reads a filled record's wire form with `put` written at `at`; reports whether the
    // cursor stayed and whether the 8 bytes of the record at `untouchedAt` kept their fill.
    struct Outcome {
        std::int32_t rc;
        bool cursorKept;
        bool untouched;
    };
    template <class R, class Visit>
    Outcome read_patched(Unframer<R> unframer, Visit visit, int ver, std::size_t at, const Bytes& put,
                         std::size_t untouchedAt = kNoProbe) {
        const auto rec = filled<R>(visit);
        Bytes wire = emit(visit, *rec, ver);
        std::memcpy(wire.data() + at, put.data(), put.size());
        Bytes buf = framed(wire);
        auto back = blank<R>(0xA5);
        std::uint8_t* cur = buf.data() + kBody;
        const std::int32_t rc = unframer(&ctx_, static_cast<OSCLTTRN_ProtocolVersionType>(ver), buf.data(), &cur,
                                         static_cast<std::uint32_t>(wire.size()),
                                         static_cast<std::uint32_t>(buf.size()), back.get());
        bool untouched = true;
        if (untouchedAt != kNoProbe) {
            const auto* p = reinterpret_cast<const std::uint8_t*>(back.get()) + untouchedAt;
            for (int i = 0; i < 8; ++i) untouched = untouched && p[i] == 0xA5;
        }
        return {rc, cur == buf.data() + kBody, untouched};
    }

};

inline Bytes be32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v)};
}

}  // namespace wire_test
