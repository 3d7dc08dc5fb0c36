// Frame header, digests and compression at protocol versions 4, 5, 7 and 8. Expected
// digests are computed here with OpenSSL directly, from the documented formulas.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "vederivi/osclt_protocol.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// EXPECT is used because a gtest ASSERT can only return from a void function. A failed digest is
// reported, and the caller still gets 16 bytes back.
Bytes md5(const Bytes& data) {
    Bytes out(16);
    unsigned len = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_md5(), nullptr), 1);
    return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The range is half open, so slice(buf, 16, 32) yields the 16 header bytes that take part in the
// digests.
Bytes slice(const std::uint8_t* p, std::size_t from, std::size_t to) { return Bytes(p + from, p + to); }

// Version 5+: MD5(body || MD5 of each 64 KiB payload region || header bytes 16..31).
Bytes expected_mt(const Bytes& body, const std::uint8_t* payload, std::size_t payloadLen, const Bytes& hdr16) {
    Bytes all = body;
    // A payload of 200000 bytes gives three full regions and one of 3392 bytes, so four digests
    // are appended. An empty payload appends none, which leaves MD5(body || header bytes).
    for (std::size_t off = 0; off < payloadLen; off += 65536) {
        Bytes region(payload + off, payload + std::min(payloadLen, off + 65536));
        auto d = md5(region);
        all.insert(all.end(), d.begin(), d.end());
    }
    all.insert(all.end(), hdr16.begin(), hdr16.end());
    return md5(all);
}

// Version 4: MD5(H || MD5(H || P)), H = header bytes 16.. up to the end of the body.
Bytes expected_v4(const Bytes& h, const Bytes& payload) { return md5(cat({h, md5(cat({h, payload}))})); }

// Each of the upper bytes is widened before its shift. As a promoted int, a first byte of 0x80 or
// more would be shifted into the sign bit.
std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Compressible but not trivial content.
Bytes pattern(std::size_t n, std::uint32_t seed) {
    // Runs of seven equal letters step through 'a' to 'w' and repeat after 161 bytes. With seed 3
    // the first seven bytes are 'd' and the next seven 'e'.
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i / 7 + seed) % 23 + 'a');
    return b;
}

// One message, framed in place: the header fills bytes 0 to 31, the opcode is at 32, the request
// marker at 33 and the pattern starts at 34. Both sizes go to the framer by pointer and shrink
// when it compresses, so a test that needs the original content or lengths must copy them before
// calling frame().
struct Frame {
    static constexpr std::uint32_t kBufferSize = 64 * 1024;
    // The vector is larger than the kBufferSize that frame() states, which keeps the compression
    // allowance behind the stated end.
    Bytes buffer = Bytes(kBufferSize + OSCLTPRV_BODY_COMPRESSION_OVERHEAD_ALLOWANCE);
    std::uint32_t headerBodySize = 0;
    Bytes payload;
    std::uint32_t payloadSize = 0;

    Frame(std::uint8_t opcode, std::size_t bodyLen, std::size_t payloadLen) {
        buffer[32] = opcode;
        buffer[33] = OS_PROTOCOL_REQUEST;
        Bytes body = pattern(bodyLen, 3);
        std::memcpy(buffer.data() + 34, body.data(), body.size());
        headerBodySize = static_cast<std::uint32_t>(34 + bodyLen);
        payload = pattern(payloadLen, 11);
        // Set before the resize below, so payloadSize keeps the true length while payload.size()
        // becomes the capacity handed to the framer.
        payloadSize = static_cast<std::uint32_t>(payloadLen);
        payload.resize(payloadLen + 4096);  // room for growth of incompressible regions
    }
    std::int32_t frame(std::uint8_t version, bool compress, bool noPayloadChecksums, std::uint32_t threads,
                       OSCMN_sTransportStatisticsType* stats) {
        // Without a payload both the data and the size pointer are null, although the capacity
        // argument is still 4096.
        const bool hasPayload = payloadSize > 0;
        return osCltTrnPrv_FrameHeader(nullptr, version, threads, kBufferSize, buffer.data(), &headerBodySize,
                                       hasPayload ? payload.data() : nullptr, hasPayload ? &payloadSize : nullptr,
                                       static_cast<std::uint32_t>(payload.size()), 0x01020304, 9,
                                       version >= 5 ? RPD_OS_DATAJOB_PROTOCOL : RPC_OS_PROTOCOL, noPayloadChecksums,
                                       compress, stats);
    }
};

struct FrameCase {
    std::uint8_t version;
    bool withPayload;
    bool compress;
};

class FrameMatrix : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FrameMatrix, HeaderDigestAndBitFlips) {
    const auto c = GetParam();
    Frame f(12, 6000, c.withPayload ? 200000 : 0);
    // These copies and the total must be taken before framing, because compression overwrites the
    // buffers and updates both sizes. The body starts at the opcode, so it has 6002 bytes here,
    // not 6000.
    const Bytes body(f.buffer.begin() + 32, f.buffer.begin() + f.headerBodySize);
    const Bytes originalPayload(f.payload.begin(), f.payload.begin() + f.payloadSize);
    const std::uint64_t totalBefore = f.headerBodySize + f.payloadSize;
    OSCMN_sTransportStatisticsType stats{};

    const std::int32_t rc = f.frame(c.version, c.compress, false, 4, &stats);
    if (c.compress && c.version < 5) {
        // Compression decided below version 5 fails once bytes 16 to 28 are written.
        EXPECT_EQ(rc, -9210);
        EXPECT_EQ(be32(&f.buffer[24]), 0x01020304u);
        EXPECT_EQ(f.buffer[28], 9);
        EXPECT_EQ(f.buffer[29], 0);
        // A failed call must leave the counters alone, so a message that was not framed is not
        // counted.
        EXPECT_EQ(stats.TotalFramedBytes, 0u);
        return;
    }
    ASSERT_EQ(rc, 0);
    // Read after framing, so with compression this is the compressed length. The total at byte 16
    // and the payload length at byte 20 both describe the bytes as sent.
    const std::uint32_t sentPayload = c.withPayload ? f.payloadSize : 0;
    EXPECT_EQ(be32(&f.buffer[16]), f.headerBodySize + sentPayload);
    EXPECT_EQ(be32(&f.buffer[20]), sentPayload);
    EXPECT_EQ(be32(&f.buffer[24]), 0x01020304u);
    EXPECT_EQ(f.buffer[28], 9);
    // Byte 29 holds flags: 2 marks a compressed message, and 1, tested further down, marks
    // disabled payload checksums.
    EXPECT_EQ(f.buffer[29], c.compress ? 2 : 0);
    // Byte 30 takes the protocol argument and stays 5 for versions 7 and 8. Only byte 31 follows
    // the exact version.
    EXPECT_EQ(f.buffer[30], c.version >= 5 ? 5 : 4);
    EXPECT_EQ(f.buffer[31], c.version);
    // Framed bytes count the message before compression, transmitted bytes what is left after it.
    // Without compression the two are equal.
    EXPECT_EQ(stats.TotalFramedBytes, totalBefore);
    EXPECT_EQ(stats.TotalBytesTransmitted, f.headerBodySize + sentPayload);
    if (c.compress) {
        EXPECT_LT(f.headerBodySize, 32 + body.size());
        if (c.withPayload) {
            EXPECT_LT(sentPayload, originalPayload.size());
        }
    }

    const Bytes hdr16 = slice(f.buffer.data(), 16, 32);
    Bytes digest = slice(f.buffer.data(), 0, 16);
    if (c.version < 5) {
        EXPECT_EQ(digest, expected_v4(cat({hdr16, body}), originalPayload));
        ASSERT_EQ(osCltTrnPrv_ValidateChecksum(nullptr, f.buffer.data(), f.headerBodySize + sentPayload,
                                               f.payload.data(), sentPayload),
                  0);
    } else {
        // The receiver restores the body first; the payload is digested as sent.
        if (c.compress) {
            // The version 5 digest is taken over the uncompressed body, so validating the
            // compressed form would fail. The header keeps the sent sizes, because its bytes 16 to
            // 31 are digested as transmitted.
            std::uint32_t restored = 0;
            ASSERT_EQ(osCltBufferCompress_Decompress(nullptr, f.buffer.data() + 32, Frame::kBufferSize - 32,
                                                     f.headerBodySize - 32, &restored),
                      0);
            ASSERT_EQ(restored, body.size());
            // The validators find the body length from the total minus the payload, so the total
            // passed from here on must include the restored body.
            f.headerBodySize = 32 + restored;
        }
        EXPECT_EQ(slice(f.buffer.data(), 32, f.headerBodySize), body);
        EXPECT_EQ(digest, expected_mt(body, f.payload.data(), sentPayload, hdr16));
        // 1 and 16 are the ends of the accepted range of thread counts.
        for (std::uint32_t threads : {1u, 16u})
            ASSERT_EQ(osCltTrnPrv_ValidateChecksumMT(nullptr, threads, f.buffer.data(), f.headerBodySize + sentPayload,
                                                     f.payload.data(), sentPayload),
                      0);
        if (c.compress && c.withPayload) {
            std::uint32_t restored = 0;
            ASSERT_EQ(osCltBufferCompress_Decompress(nullptr, f.payload.data(), static_cast<std::uint32_t>(f.payload.size()),
                                                     sentPayload, &restored),
                      0);
            EXPECT_EQ(Bytes(f.payload.begin(), f.payload.begin() + restored), originalPayload);
            // Put the sent form back for the bit flips below.
            std::uint32_t again = 0;
            // The buffer now holds the original payload, while the digest covers the compressed
            // one. Compressing again must give the same length as before, or the checks below
            // would run on other bytes than those digested.
            ASSERT_EQ(osCltBufferCompress_Compress(nullptr, f.payload.data(), static_cast<std::uint32_t>(f.payload.size()),
                                                   restored, 262144, 2, &again),
                      0);
            ASSERT_EQ(again, sentPayload);
        }
    }

    // Captures by reference, so each call sees the buffer with the byte flipped at that moment.
    auto validate = [&] {
        return c.version < 5 ? osCltTrnPrv_ValidateChecksum(nullptr, f.buffer.data(), f.headerBodySize + sentPayload,
                                                            f.payload.data(), sentPayload)
                             : osCltTrnPrv_ValidateChecksumMT(nullptr, 3, f.buffer.data(),
                                                              f.headerBodySize + sentPayload, f.payload.data(),
                                                              sentPayload);
    };
    // The spots are the edges of the covered range: first and last digested header byte, first and
    // last body byte, plus byte 27 at the end of a field. A damaged size field must also surface
    // as a digest mismatch.
    std::vector<std::uint8_t*> spots = {&f.buffer[16], &f.buffer[27], &f.buffer[31], &f.buffer[32],
                                        &f.buffer[f.headerBodySize - 1]};
    if (c.withPayload) {
        spots.push_back(&f.payload[0]);
        spots.push_back(&f.payload[sentPayload - 1]);
    }
    // The second XOR undoes the first, so each spot is tested alone. The final validate()
    // returning 0 proves that everything was put back.
    for (std::uint8_t* spot : spots) {
        *spot ^= 0x10;
        EXPECT_EQ(validate(), -9300);
        *spot ^= 0x10;
    }
    f.buffer[3] ^= 1;  // the digest bytes themselves are not covered, but must match
    EXPECT_EQ(validate(), -9300);
    f.buffer[3] ^= 1;
    EXPECT_EQ(validate(), 0);
}

INSTANTIATE_TEST_SUITE_P(Versions, FrameMatrix,
                         ::testing::Values(FrameCase{4, false, false}, FrameCase{4, true, false},
                                           FrameCase{4, true, true}, FrameCase{5, false, false},
                                           FrameCase{5, true, false}, FrameCase{5, false, true},
                                           FrameCase{5, true, true}, FrameCase{7, true, false},
                                           FrameCase{7, true, true}, FrameCase{8, false, false},
                                           FrameCase{8, true, false}, FrameCase{8, true, true}));

TEST(VederiviFrame, DigestDoesNotDependOnThreadCount) {
    // 20 regions exceed the largest thread count and do not divide evenly by 3, 8 or 16, so the
    // threads get unequal shares and the region digests must still be joined in payload order.
    const Bytes payload = pattern(20 * 65536 - 100, 5);  // 20 regions, the last one shorter
    Bytes frame(32 + 40);
    for (std::size_t i = 32; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i);
    Bytes buffer = cat({frame, payload});  // frame size counts header + body + payload
    const Bytes expected = expected_mt(Bytes(frame.begin() + 32, frame.end()), payload.data(), payload.size(),
                                       Bytes(16, 0));
    for (std::uint32_t threads : {1u, 3u, 8u, 16u}) {
        // The test does not initialise the context, so the call under test has to.
        EVP_MD_CTX* md = EVP_MD_CTX_new();
        ASSERT_EQ(osCltTrnPrv_MessageBodyPlusPayloadChecksumMT(nullptr, threads, buffer.data(),
                                                               static_cast<std::uint32_t>(buffer.size()),
                                                               payload.data(),
                                                               static_cast<std::uint32_t>(payload.size()), md),
                  0);
        const std::uint8_t zeros[16] = {};
        Bytes out(16);
        unsigned len = 0;
        // The function leaves the digest open after the body and the region digests. The caller
        // adds header bytes 16 to 31, here sixteen zeros as in the expected value, and finishes
        // it.
        EVP_DigestUpdate(md, zeros, 16);
        EVP_DigestFinal_ex(md, out.data(), &len);
        EVP_MD_CTX_free(md);
        EXPECT_EQ(out, expected) << threads;
    }
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    // 72 is 32 header bytes plus 40 body bytes with no payload. Thread counts just outside 1 to 16
    // and a null context are refused.
    EXPECT_EQ(osCltTrnPrv_MessageBodyPlusPayloadChecksumMT(nullptr, 0, buffer.data(), 72, nullptr, 0, md), -1000);
    EXPECT_EQ(osCltTrnPrv_MessageBodyPlusPayloadChecksumMT(nullptr, 17, buffer.data(), 72, nullptr, 0, md), -1000);
    EXPECT_EQ(osCltTrnPrv_MessageBodyPlusPayloadChecksumMT(nullptr, 1, buffer.data(), 72, nullptr, 0, nullptr), -1000);
    EVP_MD_CTX_free(md);
}

TEST(VederiviFrame, PayloadChecksumsDisabled) {
    for (std::uint8_t version : {7, 8}) {
        Frame f(12, 100, 1000);
        const Bytes body(f.buffer.begin() + 32, f.buffer.begin() + f.headerBodySize);
        OSCMN_sTransportStatisticsType stats{};
        ASSERT_EQ(f.frame(version, false, true, 2, &stats), 0);
        EXPECT_EQ(f.buffer[29], 1);
        // With payload checksums off, version 8 writes no digest at all and leaves 16 zero bytes,
        // while version 7 still digests the body and header without any region digests.
        if (version == 8) {
            EXPECT_EQ(slice(f.buffer.data(), 0, 16), Bytes(16, 0));
        } else {
            EXPECT_EQ(slice(f.buffer.data(), 0, 16), md5(cat({body, slice(f.buffer.data(), 16, 32)})));
            // The payload is not covered: flipping it changes nothing.
            f.payload[10] ^= 1;
            EXPECT_EQ(osCltTrnPrv_ValidateChecksumMT(nullptr, 2, f.buffer.data(), f.headerBodySize, nullptr, 0), 0);
        }
    }
}

TEST(VederiviFrame, CompressionThresholdAndServerProperties) {
    struct Case {
        std::uint8_t opcode;
        std::size_t body;
        std::size_t payload;
        bool enabled;
        bool expectCompressed;
    };
    // The size that counts is 34 + body + payload before compression: 34 + 4086 + 1000 = 5120
    // stays plain and 5121 is compressed. The server properties requests skip the threshold, but
    // not the enabled switch.
    const Case cases[] = {
        {12, 5120 - 34 - 1000, 1000, true, false},  // exactly 5120 bytes
        {12, 5121 - 34 - 1000, 1000, true, true},   // one more
        {12, 9000, 0, false, false},
        {RPC_GetServerProperties, 66, 0, true, true},  // 100 bytes, compressed on request
        {RPD_GetServerProperties, 66, 0, true, true},
        {RPC_GetServerProperties, 66, 0, false, false},
    };
    for (const auto& c : cases) {
        Frame f(c.opcode, c.body, c.payload);
        OSCMN_sTransportStatisticsType stats{};
        ASSERT_EQ(f.frame(5, c.enabled, false, 1, &stats), 0) << int(c.opcode) << " " << c.body;
        // Masks out the compression bit, so other flags in byte 29 would not disturb the check.
        EXPECT_EQ((f.buffer[29] & 2) != 0, c.expectCompressed) << int(c.opcode) << " " << c.body;
    }
}

TEST(VederiviFrame, FailuresOfTheHeader) {
    OSCMN_sTransportStatisticsType stats{};
    Frame f(12, 10, 0);
    // The statistics pointer is required, even though everything else in this call is valid.
    EXPECT_EQ(osCltTrnPrv_FrameHeader(nullptr, 5, 1, Frame::kBufferSize, f.buffer.data(), &f.headerBodySize, nullptr,
                                      nullptr, 0, 1, 0, 5, false, false, nullptr),
              -1000);
    // Header fields must fit in the frame buffer.
    EXPECT_EQ(osCltTrnPrv_FrameHeader(nullptr, 4, 1, 26, f.buffer.data(), &f.headerBodySize, nullptr, nullptr, 0, 1, 0,
                                      4, false, false, &stats),
              -9215);
    // Thread counts outside 1..16 make the version 5 digest fail.
    Frame g(12, 10, 70000);
    // The framer reports the digest failure under its own code, -9210, the same one that
    // compression below version 5 gives. Called directly, the validator returns -1000 for a bad
    // thread count.
    EXPECT_EQ(g.frame(5, false, false, 0, &stats), -9210);
    EXPECT_EQ(g.frame(5, false, false, 17, &stats), -9210);
    EXPECT_EQ(osCltTrnPrv_ValidateChecksumMT(nullptr, 17, g.buffer.data(), g.headerBodySize, nullptr, 0), -1000);
    EXPECT_EQ(stats.TotalFramedBytes, 0u);
    // A received frame claiming more payload than bytes is refused, not read past.
    EXPECT_EQ(osCltTrnPrv_ValidateChecksum(nullptr, g.buffer.data(), 20, g.payload.data(), 100), -1000);
    EXPECT_EQ(osCltTrnPrv_ValidateChecksumMT(nullptr, 1, g.buffer.data(), 40, g.payload.data(), 100), -1000);
}

}  // namespace
