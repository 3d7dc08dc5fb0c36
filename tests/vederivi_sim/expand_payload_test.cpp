// The simulator frames, digests, compresses and expands with code of its own, written
// apart from the library's. The library's services are the reference each is held to:
// the same bytes out of a buffer the library compressed and a refusal wherever the
// library refuses a damaged one; the same verdict on frames the library digested; the
// very frames the library's frame writer makes of the same body and payload.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "vederivi/osclt_protocol.h"
#include "vederivi/osclt_runtime.h"
#include "wire.hpp"
#include "work_pool.hpp"

namespace {

// About 1.3 MiB: runs that compress, stretches of noise that do not.
std::vector<std::uint8_t> contents() {
    std::vector<std::uint8_t> out(1300000);
    std::uint32_t x = 99;
    for (std::size_t i = 0; i < out.size(); ++i) {
        x = x * 1103515245 + 12345;
        out[i] = (i / 4096) % 3 == 0 ? static_cast<std::uint8_t>(x >> 24) : static_cast<std::uint8_t>(i / 100);
    }
    return out;
}

void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
std::uint32_t get32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

TEST(ExpandPayload, AgreesWithTheLibraryDecompressor) {
    const std::vector<std::uint8_t> plain = contents();
    std::uint32_t room = 0;
    ASSERT_EQ(osCltBufferCompress_CalculateDimensioning(nullptr, static_cast<std::uint32_t>(plain.size()), &room), 0);
    std::vector<std::uint8_t> packed(room);
    std::memcpy(packed.data(), plain.data(), plain.size());
    std::uint32_t n = 0;
    ASSERT_EQ(osCltBufferCompress_Compress(nullptr, packed.data(), room, static_cast<std::uint32_t>(plain.size()),
                                           OSCLTBUFFERCOMP_MIN_REGION_SIZE, 4, &n),
              0);
    packed.resize(n);
    const std::uint32_t regions = (std::uint32_t{packed[0]} << 8) | packed[1];
    ASSERT_GE(regions, 8u);
    std::uint32_t lzo = 0;  // a region the compressor shrank
    while (lzo < regions && packed[2 + 17 * lzo] != 6) ++lzo;
    ASSERT_LT(lzo, regions);
    const std::size_t rec = 2 + 17 * lzo;  // algorithm, csize, coffset, usize, uoffset

    struct Case {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> damage;
        std::uint64_t limit;
    };
    const std::uint64_t enough = plain.size();
    const Case cases[] = {
        {"as compressed", [](auto&) {}, enough},
        {"one byte over the limit", [](auto&) {}, enough - 1},
        {"no regions", [](auto& b) { b[0] = b[1] = 0; }, enough},
        {"table past the bytes", [](auto& b) { b.resize(20); }, enough},
        {"unknown algorithm", [&](auto& b) { b[rec] = 3; }, enough},
        {"region past the bytes", [&](auto& b) { put32(b, rec + 5, static_cast<std::uint32_t>(b.size())); }, enough},
        {"regions out of order", [&](auto& b) { put32(b, rec + 13, get32(b, rec + 13) + 1); }, enough},
        {"expands short", [&](auto& b) { put32(b, rec + 9, get32(b, rec + 9) + 1); }, enough + 1},
        {"stream cut", [&](auto& b) { put32(b, rec + 1, get32(b, rec + 1) - 5); }, enough},
        {"empty compressed region", [&](auto& b) { put32(b, rec + 1, 0); }, enough},
        // Two stored regions whose bytes overlap: expanded in place, the second one's
        // move would overwrite the first one's bytes before they moved.
        {"regions over each other",
         [](auto& b) {
             b.assign(56, 0);
             b[1] = 2;
             const std::uint32_t records[2][4] = {{10, 36, 10, 0}, {10, 40, 10, 10}};
             for (int k = 0; k < 2; ++k)
                 for (int f = 0; f < 4; ++f) put32(b, 3 + 17 * k + 4 * f, records[k][f]);
             for (std::size_t i = 36; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i);
         },
         enough},
        // The last region moved past its place in the expanded bytes: it moves toward the
        // start after regions that move toward the end, whose restored bytes cover its own.
        {"toward the start after toward the end",
         [&](auto& b) {
             const std::size_t last = 2 + 17 * (regions - 1);
             const std::uint32_t size = get32(b, last + 1), from = get32(b, last + 5), to = get32(b, last + 13);
             ASSERT_LT(from, to);
             b.resize(to + 1 + size);
             std::memmove(b.data() + to + 1, b.data() + from, size);
             put32(b, last + 5, to + 1);
         },
         enough},
    };
    vederivi_sim::WorkPool pool(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> damaged = packed;
        c.damage(damaged);
        const auto size = static_cast<std::uint32_t>(damaged.size());
        std::vector<std::uint8_t> reference(std::max<std::uint64_t>(size, c.limit));
        std::memcpy(reference.data(), damaged.data(), size);
        std::uint32_t expanded = 0;
        const bool libraryOk = osCltBufferCompress_Decompress(nullptr, reference.data(),
                                                              static_cast<std::uint32_t>(reference.size()), size,
                                                              &expanded) == 0;
        std::vector<std::uint8_t> out;
        const bool ok = vederivi_sim::wire::expand_payload(damaged.data(), size, c.limit, pool, &out);
        EXPECT_EQ(ok, libraryOk);
        if (ok && libraryOk) {
            reference.resize(expanded);
            EXPECT_EQ(out, reference);
        }
        if (std::string(c.name) == "as compressed") {
            EXPECT_TRUE(ok);
            EXPECT_EQ(out, plain);
        } else {
            EXPECT_FALSE(ok);
        }
    }
}

// Payloads one after the other through the same room, as a connection expands them:
// noise the compressor stores as it is (read in place), then compressible bytes and
// smaller ones (expanded into a room that only grows) come out as they went in.
TEST(ExpandPayload, StoredAndCompressedPayloadsThroughOneRoom) {
    const std::vector<std::uint8_t> mixed = contents();
    std::vector<std::uint8_t> noise(900000);
    std::uint32_t x = 7;
    for (std::uint8_t& b : noise) {
        x = x * 1103515245 + 12345;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    const std::vector<std::uint8_t> smallMixed(mixed.begin(), mixed.begin() + 70000);
    vederivi_sim::WorkPool pool(3);
    std::vector<std::uint8_t> room;
    const std::vector<std::uint8_t>* const inputs[] = {&noise, &mixed, &smallMixed, &noise};
    for (const auto* plain : inputs) {
        SCOPED_TRACE(plain->size());
        std::uint32_t size = 0;
        ASSERT_EQ(osCltBufferCompress_CalculateDimensioning(nullptr, static_cast<std::uint32_t>(plain->size()), &size),
                  0);
        std::vector<std::uint8_t> packed(size);
        std::memcpy(packed.data(), plain->data(), plain->size());
        std::uint32_t n = 0;
        ASSERT_EQ(osCltBufferCompress_Compress(nullptr, packed.data(), size, static_cast<std::uint32_t>(plain->size()),
                                               OSCLTBUFFERCOMP_MIN_REGION_SIZE, 4, &n),
                  0);
        packed.resize(n);
        std::span<const std::uint8_t> view;
        ASSERT_TRUE(vederivi_sim::wire::expand_payload(packed.data(), n, plain->size(), pool, &room, &view));
        EXPECT_TRUE(std::equal(view.begin(), view.end(), plain->begin(), plain->end()));
        std::vector<std::uint8_t> copied{1, 2, 3};
        ASSERT_TRUE(vederivi_sim::wire::expand_payload(packed.data(), n, plain->size(), pool, &copied));
        EXPECT_EQ(copied, *plain);
    }
}

TEST(RequestDigest, AgreesWithTheLibraryCheck) {
    vederivi_sim::WorkPool pool(3);
    for (const std::uint8_t version : {4, 9}) {
        for (const std::uint32_t size : {1u, 65536u, 65537u, 300000u}) {
            SCOPED_TRACE("version " + std::to_string(version) + ", " + std::to_string(size) + " payload bytes");
            vederivi_sim::wire::Framed framed;
            framed.frame.assign(32 + 40, 0);
            for (std::size_t i = 32; i < framed.frame.size(); ++i) framed.frame[i] = static_cast<std::uint8_t>(i * 5);
            framed.frame[31] = version;
            framed.payload.resize(size);
            for (std::size_t i = 0; i < size; ++i) framed.payload[i] = static_cast<std::uint8_t>(i * 131 + i / 7);
            ASSERT_TRUE(vederivi_sim::wire::redigest(version, false, framed, pool));
            const auto bodyEnd = static_cast<std::uint32_t>(framed.frame.size());
            const auto check = [&](bool want) {
                const bool ours = vederivi_sim::wire::request_digest_ok(framed.frame.data(), bodyEnd,
                                                                        framed.payload.data(), size, pool);
                const bool library =
                    (version < 5 ? osCltTrnPrv_ValidateChecksum(nullptr, framed.frame.data(), bodyEnd + size,
                                                                framed.payload.data(), size)
                                 : osCltTrnPrv_ValidateChecksumMT(nullptr, 4, framed.frame.data(), bodyEnd + size,
                                                                  framed.payload.data(), size)) == 0;
                EXPECT_EQ(ours, library);
                EXPECT_EQ(ours, want);
            };
            check(true);
            framed.payload[size - 1] ^= 1;  // the last region
            check(false);
            framed.payload[size - 1] ^= 1;
            framed.frame[40] ^= 1;  // the body
            check(false);
            framed.frame[40] ^= 1;
            framed.frame[20] ^= 1;  // the header's digested half
            check(false);
        }
    }
}

// The library's frame writer over a copy of body and payload, with room for growth.
vederivi_sim::wire::Framed library_frame(std::uint8_t version, bool checksumsDisabled, bool compress,
                                         const std::vector<std::uint8_t>& body, std::span<const std::uint8_t> payload) {
    constexpr std::uint32_t kRoom = 10240;
    vederivi_sim::wire::Framed out;
    out.frame.assign(32 + body.size() + kRoom, 0);
    std::memcpy(out.frame.data() + 32, body.data(), body.size());
    out.payload.assign(payload.begin(), payload.end());
    out.payload.resize(payload.size() + kRoom);
    auto frameSize = static_cast<std::uint32_t>(32 + body.size());
    auto payloadSize = static_cast<std::uint32_t>(payload.size());
    OSCMN_sTransportStatisticsType stats{};
    EXPECT_EQ(osCltTrnPrv_FrameHeader(nullptr, version, 4, frameSize, out.frame.data(), &frameSize,
                                      payload.empty() ? nullptr : out.payload.data(),
                                      payload.empty() ? nullptr : &payloadSize,
                                      static_cast<std::uint32_t>(out.payload.size()), 0x1234567, 0, 2,
                                      checksumsDisabled, compress, &stats),
              0);
    out.frame.resize(frameSize);
    out.payload.resize(payload.empty() ? 0 : payloadSize);
    return out;
}

// Replies, whether sent from the model's bytes (digested on the pool) or from a payload
// of their own (compressed when asked), must be the very frames the library's frame
// writer makes of the same body and payload.
TEST(ReplyFrames, SameFramesAsTheLibraryWriter) {
    vederivi_sim::WorkPool pool(3);
    const std::vector<std::uint8_t> bytes = contents();
    const std::vector<std::uint8_t> body = {47, 2, 0, 0, 0, 0, 0, 0, 5, 0x40, 0};
    struct Case {
        std::uint8_t version;
        bool checksumsDisabled;
        std::size_t size;
    };
    const Case cases[] = {{9, false, 1},      {9, false, 65535},  {9, false, 65536}, {9, false, 65537},
                          {9, false, 350001}, {9, false, 1048576}, {5, false, 200000}, {7, true, 70000},
                          {9, true, 70000},   {4, false, 70000},   {4, true, 70000},  {9, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE("version " + std::to_string(c.version) + (c.checksumsDisabled ? " unchecked " : " ") +
                     std::to_string(c.size) + " payload bytes");
        const std::span<const std::uint8_t> payload(bytes.data() + 17, c.size);
        const vederivi_sim::wire::Framed library = library_frame(c.version, c.checksumsDisabled, false, body, payload);
        vederivi_sim::wire::Framed over, own;
        ASSERT_TRUE(vederivi_sim::wire::frame_reply_over(c.version, 2, 0x1234567, c.checksumsDisabled, body, payload,
                                                         pool, &over));
        ASSERT_TRUE(vederivi_sim::wire::frame_reply(c.version, 2, 0x1234567, c.checksumsDisabled, false, body,
                                                    {payload.begin(), payload.end()}, pool, &own));
        EXPECT_EQ(over.frame, library.frame);
        EXPECT_TRUE(over.payload.empty());
        EXPECT_EQ(own.frame, library.frame);
        EXPECT_EQ(own.payload, library.payload);
    }
}

// Compression as the frame writer decides it: frames over 5120 bytes, and server
// properties whatever their size; both ends' bytes equal, and what the simulator sends
// reads back through the library's checks and decompressor.
TEST(ReplyFrames, CompressedLikeTheLibraryWriter) {
    vederivi_sim::WorkPool pool(3);
    const std::vector<std::uint8_t> bytes = contents();
    struct Case {
        const char* name;
        std::uint8_t opcode;
        std::size_t bodySize;
        std::size_t payloadSize;
        bool compressed;
    };
    const Case cases[] = {
        {"exactly 5120 bytes", 47, 5088 - 300, 300, false},
        {"5121 bytes", 47, 5089 - 300, 300, true},
        {"server properties of 100 bytes", 38, 68, 0, true},
        {"large payload of many regions", 47, 40, 1048577, true},
        {"large body, no payload", 20, 9000, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> body(bytes.begin() + 1000, bytes.begin() + 1000 + static_cast<long>(c.bodySize));
        body[0] = c.opcode;
        body[1] = 1;
        const std::span<const std::uint8_t> payload(bytes.data() + 200000, c.payloadSize);
        const vederivi_sim::wire::Framed library = library_frame(9, false, true, body, payload);
        vederivi_sim::wire::Framed own;
        ASSERT_TRUE(vederivi_sim::wire::frame_reply(9, 2, 0x1234567, false, true, body,
                                                    {payload.begin(), payload.end()}, pool, &own));
        EXPECT_EQ((own.frame[29] & 2) != 0, c.compressed);
        EXPECT_EQ(own.frame, library.frame);
        EXPECT_EQ(own.payload, library.payload);

        // The library's reader: body, then payload, expanded; the digest over the
        // expanded body and the payload as sent.
        std::vector<std::uint8_t> frame = own.frame;
        auto bodyEnd = static_cast<std::uint32_t>(frame.size());
        std::vector<std::uint8_t> payloadIn = own.payload;
        if (c.compressed) {
            frame.resize(32 + c.bodySize + 10240);
            std::uint32_t expanded = 0;
            ASSERT_EQ(osCltBufferCompress_Decompress(nullptr, frame.data() + 32,
                                                     static_cast<std::uint32_t>(frame.size() - 32), bodyEnd - 32,
                                                     &expanded),
                      0);
            bodyEnd = 32 + expanded;
        }
        EXPECT_EQ(std::vector<std::uint8_t>(frame.begin() + 32, frame.begin() + bodyEnd), body);
        EXPECT_EQ(osCltTrnPrv_ValidateChecksumMT(nullptr, 4, frame.data(),
                                                 bodyEnd + static_cast<std::uint32_t>(payloadIn.size()),
                                                 payloadIn.data(), static_cast<std::uint32_t>(payloadIn.size())),
                  0);
        if (c.compressed && c.payloadSize > 0) {
            payloadIn.resize(c.payloadSize + 10240);
            std::uint32_t expanded = 0;
            ASSERT_EQ(osCltBufferCompress_Decompress(nullptr, payloadIn.data(),
                                                     static_cast<std::uint32_t>(payloadIn.size()),
                                                     static_cast<std::uint32_t>(own.payload.size()), &expanded),
                      0);
            payloadIn.resize(expanded);
        }
        EXPECT_EQ(payloadIn, std::vector<std::uint8_t>(payload.begin(), payload.end()));
    }
}

}  // namespace
