// libFuzzer harness: the frame checks of both ends of the Vederivi wire, held against
// each other. The appliance simulator frames, digests, compresses and expands with code
// of its own; the library has its frame writer, digest checks and decompressor. On the
// same bytes they must agree:
//   - a reply the simulator frames (any version, with or without payload digest and
//     compression) is the frame the library's writer makes, and the library's checks
//     accept it and give the body and payload back;
//   - with one byte of it flipped, both digest checks give the same verdict;
//   - a compressed buffer of appliance bytes that the simulator expands, the library
//     expands too, to the same bytes.
//
// Input: byte 0 the version (modulo 12) and flags (bit 4 payload not digested, bit 5
// compressed); byte 1 the flipped byte's place; bytes 2 and 3 the body length; then the
// body (its first byte the operation code) and the payload, which is also the compressed
// buffer.
//
// Seeds (corpus/frame_checks): small and multi-region payloads, server properties, and
// compressed buffers with stored and LZO regions.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "vederivi/osclt_protocol.h"
#include "vederivi/osclt_runtime.h"
#include "wire.hpp"
#include "work_pool.hpp"

namespace {

using vederivi_sim::wire::Framed;
constexpr std::uint32_t kRoom = 10240;

void check(bool ok) {
    if (!ok) std::abort();
}

Framed library_frame(std::uint8_t version, bool unchecked, bool compress, const std::vector<std::uint8_t>& body,
                     std::span<const std::uint8_t> payload, bool* ok) {
    Framed out;
    out.frame.assign(32 + body.size() + kRoom, 0);
    std::memcpy(out.frame.data() + 32, body.data(), body.size());
    out.payload.assign(payload.begin(), payload.end());
    out.payload.resize(payload.size() + kRoom);
    auto frameSize = static_cast<std::uint32_t>(32 + body.size());
    auto payloadSize = static_cast<std::uint32_t>(payload.size());
    OSCMN_sTransportStatisticsType stats{};
    *ok = osCltTrnPrv_FrameHeader(nullptr, version, 4, frameSize, out.frame.data(), &frameSize,
                                  payload.empty() ? nullptr : out.payload.data(), payload.empty() ? nullptr : &payloadSize,
                                  static_cast<std::uint32_t>(out.payload.size()), 77, 0, 5, unchecked, compress,
                                  &stats) == 0;
    out.frame.resize(frameSize);
    out.payload.resize(payload.empty() ? 0 : payloadSize);
    return out;
}

// The library's verdict on a received frame (body already expanded), as its reply
// reader makes it.
bool library_digest_ok(const std::uint8_t* frame, std::uint32_t bodyEnd, const std::uint8_t* payload,
                       std::uint32_t payloadSize) {
    const std::uint8_t version = frame[31];
    const bool unchecked = (frame[29] & 1) != 0;
    const std::uint32_t digested = unchecked ? 0 : payloadSize;
    if (version < 5) return osCltTrnPrv_ValidateChecksum(nullptr, frame, bodyEnd + digested, payload, digested) == 0;
    if (version >= 8 && unchecked) return true;
    return osCltTrnPrv_ValidateChecksumMT(nullptr, 4, frame, bodyEnd + digested, payload, digested) == 0;
}

// The library's decompressor over a copy with room for the expanded bytes.
bool library_expand(const std::uint8_t* bytes, std::uint32_t n, std::uint32_t limit, std::vector<std::uint8_t>* out) {
    out->assign(std::max(n, limit), 0);
    std::memcpy(out->data(), bytes, n);
    std::uint32_t expanded = 0;
    if (osCltBufferCompress_Decompress(nullptr, out->data(), static_cast<std::uint32_t>(out->size()), n, &expanded) != 0)
        return false;
    out->resize(expanded);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) return 0;
    static vederivi_sim::WorkPool pool(2);
    const std::uint8_t version = data[0] % 12;
    const bool unchecked = (data[0] & 0x10) != 0;
    const bool compress = (data[0] & 0x20) != 0 && version >= 5;
    const std::size_t bodySize = std::min<std::size_t>((std::size_t{data[2]} << 8 | data[3]) + 1, size - 4);
    const std::vector<std::uint8_t> body(data + 4, data + 4 + bodySize);
    const std::span<const std::uint8_t> payload(data + 4 + bodySize, size - 4 - bodySize);

    // Framing: the simulator's frame is the library's, and reads back through its checks.
    Framed own;
    check(vederivi_sim::wire::frame_reply(version, 5, 77, unchecked, compress, body, {payload.begin(), payload.end()},
                                          pool, &own));
    bool libraryOk = false;
    const Framed library = library_frame(version, unchecked, compress, body, payload, &libraryOk);
    check(libraryOk && own.frame == library.frame && own.payload == library.payload);
    std::vector<std::uint8_t> frame = own.frame;
    auto bodyEnd = static_cast<std::uint32_t>(frame.size());
    const bool compressed = (frame[29] & 2) != 0;
    if (compressed) {
        std::vector<std::uint8_t> expanded;
        check(library_expand(frame.data() + 32, bodyEnd - 32, static_cast<std::uint32_t>(bodySize), &expanded));
        frame.resize(32);
        frame.insert(frame.end(), expanded.begin(), expanded.end());
        bodyEnd = static_cast<std::uint32_t>(frame.size());
    }
    check(std::equal(body.begin(), body.end(), frame.begin() + 32, frame.end()));
    const auto sent = static_cast<std::uint32_t>(own.payload.size());
    check(library_digest_ok(frame.data(), bodyEnd, own.payload.data(), sent));
    check(vederivi_sim::wire::request_digest_ok(frame.data(), bodyEnd, own.payload.data(), sent, pool));
    if (compressed && !payload.empty()) {
        std::vector<std::uint8_t> expanded;
        check(library_expand(own.payload.data(), sent, static_cast<std::uint32_t>(payload.size()), &expanded));
        check(std::equal(payload.begin(), payload.end(), expanded.begin(), expanded.end()));
    }

    // One flipped byte of header, body or payload: the same verdict from both checks.
    std::vector<std::uint8_t> sentPayload = own.payload;
    const std::size_t place = data[1] * (frame.size() + sentPayload.size()) / 256;
    std::uint8_t& flipped = place < frame.size() ? frame[place] : sentPayload[place - frame.size()];
    flipped ^= static_cast<std::uint8_t>(1 + data[0] % 255);
    check(library_digest_ok(frame.data(), bodyEnd, sentPayload.data(), sent) ==
          vederivi_sim::wire::request_digest_ok(frame.data(), bodyEnd, sentPayload.data(), sent, pool));

    // Appliance bytes as a compressed buffer: what the simulator expands, the library
    // expands to the same bytes.
    const auto n = static_cast<std::uint32_t>(payload.size());
    constexpr std::uint32_t kLimit = 1u << 20;
    std::vector<std::uint8_t> ours;
    if (vederivi_sim::wire::expand_payload(payload.data(), n, kLimit, pool, &ours)) {
        std::vector<std::uint8_t> theirs;
        check(library_expand(payload.data(), n, kLimit, &theirs) && theirs == ours);
    }
    return 0;
}
