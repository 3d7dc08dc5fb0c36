// A log file to read the codecs' lines from, and the checks every wire record passes at
// every version it exists in: the writer's exact bytes, the read-back, the size constant,
// one byte short in both directions and a wrong record size in both directions.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "record_visitors.hpp"
#include "vederivi/osclt_protocol_records_ext.h"

namespace wire_test {

constexpr std::uint32_t kBody = OSCLTTRN_FRAME_MAIN_BODY_OFFSET;
constexpr std::size_t kNoProbe = ~std::size_t{0};

template <class R>
using FramerFn = std::int32_t (*)(const OSCLTTBL_sLogContextType*, OSCLTTRN_ProtocolVersionType, std::uint32_t,
                                  std::uint8_t*, std::uint8_t**, std::uint32_t, const R*);
template <class R>
using UnframerFn = std::int32_t (*)(const OSCLTTBL_sLogContextType*, OSCLTTRN_ProtocolVersionType, std::uint8_t*,
                                    std::uint8_t**, std::uint32_t, std::uint32_t, R*);

// Size constant of a record for versions 4 to 11; 0 where the version has no such record.
using Sizes = std::array<std::uint32_t, 8>;
constexpr Sizes every(std::uint32_t n) { return {n, n, n, n, n, n, n, n}; }

// A frame buffer: the header room, then the record's bytes.
inline Bytes framed(const Bytes& record) {
    Bytes buf(kBody, 0);
    buf.insert(buf.end(), record.begin(), record.end());
    return buf;
}

class RecordCodec : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vdv_records_XXXXXX";
        const int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        close(fd);
        path_ = tmpl;
        auto levels = OSCLT_SESSION_LOG_LEVEL_ERROR;
        ASSERT_EQ(osCltTbl_InitTubeLogContext(&ctx_, OSCLTTBL_TRANSPORTDATA_MODULE, "TD", 1, "records", path_.c_str(),
                                              &levels, 1u << 26),
                  0);
    }
    void TearDown() override { unlink(path_.c_str()); }

    std::string log() const {
        std::ifstream in(path_, std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    bool logged(const std::string& text) const { return log().find(text) != std::string::npos; }

    // The checks of every record at every version; `adjust` sets what a reader stores
    // into members the version does not carry.
    template <class R, class Visit, class Adjust>
    void every_version(const char* name, FramerFn<R> framer, UnframerFn<R> unframer, Visit visit, Sizes sizes,
                       Adjust adjust) {
        const auto rec = filled<R>(visit);
        for (int ver = 4; ver <= 11; ++ver) {
            const std::uint32_t size = sizes[ver - 4];
            if (size == 0) continue;
            SCOPED_TRACE(std::string(name) + " version " + std::to_string(ver));
            const auto v = static_cast<OSCLTTRN_ProtocolVersionType>(ver);
            const Bytes want = emit(visit, *rec, ver);
            EXPECT_EQ(want.size(), size);

            Bytes buf(kBody + size, 0);
            std::uint8_t* cur = buf.data() + kBody;
            const auto bufSize = static_cast<std::uint32_t>(buf.size());
            ASSERT_EQ(framer(&ctx_, v, bufSize, buf.data(), &cur, size, rec.get()), 0);
            EXPECT_EQ(cur, buf.data() + buf.size());
            ASSERT_TRUE(Bytes(buf.begin() + kBody, buf.end()) == want);

            auto expect = blank<R>(0xA5);
            Expect copier{rec.get(), expect.get()};
            visit(copier, *rec, ver);
            adjust(*expect, ver);
            auto back = blank<R>(0xA5);
            cur = buf.data() + kBody;
            ASSERT_EQ(unframer(&ctx_, v, buf.data(), &cur, size, bufSize, back.get()), 0);
            EXPECT_EQ(cur, buf.data() + buf.size());
            EXPECT_EQ(std::memcmp(back.get(), expect.get(), sizeof(R)), 0);

            // One byte short, and a record size that is not the record's.
            Bytes spare(kBody + size + 8, 0);
            cur = spare.data() + kBody;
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
    void every_version(const char* name, FramerFn<R> framer, UnframerFn<R> unframer, Visit visit, Sizes sizes) {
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
    Outcome read_patched(UnframerFn<R> unframer, Visit visit, int ver, std::size_t at, const Bytes& put,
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

    OSCLTTBL_sLogContextType ctx_{};
    std::string path_;
};

inline Bytes be32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v)};
}

}  // namespace wire_test
