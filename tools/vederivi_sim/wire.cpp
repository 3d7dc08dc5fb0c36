#include "wire.hpp"

#include <openssl/evp.h>

#include <lzo/lzo1x.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "vederivi/osclt_protocol_sim.h"
#include "work_pool.hpp"

namespace vederivi_sim::wire {

std::uint32_t credentials_size(std::uint8_t version) {
    return osclt_codec::record_size(osclt_layouts::kClientCredentialsSecureMode, version);
}

std::uint32_t server_properties_size(std::uint8_t version) {
    return osclt_codec::record_size(osclt_layouts::kServerProperties, version);
}

bool valid_counted(std::uint32_t size, const std::string& field) {
    if (field.empty() || size >= field.size() || field.back() != '\0') return false;
    if (std::strlen(field.c_str()) != size) return false;
    for (std::size_t i = size; i < field.size(); ++i)
        if (field[i] != '\0') return false;
    return true;
}

namespace {

// MD5 of each payload region, in order, on the pool.
bool region_digests(const std::uint8_t* payload, std::uint32_t payloadSize, WorkPool& pool,
                    std::vector<std::uint8_t>* digests) {
    const std::uint32_t regions = (payloadSize + OSCMNI_MT_CHECKSUM_REGION_SIZE - 1) / OSCMNI_MT_CHECKSUM_REGION_SIZE;
    digests->assign(std::size_t{regions} * 16, 0);
    std::atomic<bool> ok{true};
    pool.run(regions, [&](std::size_t i) {
        const std::size_t from = i * OSCMNI_MT_CHECKSUM_REGION_SIZE;
        const std::size_t n = std::min<std::size_t>(OSCMNI_MT_CHECKSUM_REGION_SIZE, payloadSize - from);
        if (!region_digest(payload + from, n, digests->data() + 16 * i)) ok.store(false, std::memory_order_relaxed);
    });
    return ok.load();
}

// The digest of a frame from version 5 on: MD5 of the body, then of each payload region's
// MD5, then of the header's second half.
bool frame_digest(const std::uint8_t* frame, std::uint32_t bodyEnd, std::span<const std::uint8_t> regionDigests,
                  std::uint8_t out[16]) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    if (!md || EVP_DigestInit_ex(md.get(), EVP_md5(), nullptr) != 1 ||
        EVP_DigestUpdate(md.get(), frame + 32, bodyEnd - 32) != 1 ||
        EVP_DigestUpdate(md.get(), regionDigests.data(), regionDigests.size()) != 1 ||
        EVP_DigestUpdate(md.get(), frame + 16, 16) != 1 || EVP_DigestFinal_ex(md.get(), digest, &len) != 1 || len != 16)
        return false;
    std::memcpy(out, digest, 16);
    return true;
}

void put_be32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

}  // namespace

bool request_digest_ok(const std::uint8_t* frame, std::uint32_t bodyEnd, const std::uint8_t* payload,
                       std::uint32_t payloadSize, WorkPool& pool) {
    const std::uint8_t version = frame[31];
    const bool payloadUnchecked =
        (frame[29] & OSCLTTRNPRV_FRAME_HEADER_FLAGS_PAYLOAD_CHECKSUMS_DISABLED_BIT_MASK) != 0;
    if (version >= 8 && payloadUnchecked) return true;
    // The check services take one buffer for header and body; the payload follows apart.
    const std::uint32_t digestedPayload = payloadUnchecked ? 0 : payloadSize;
    const std::uint32_t frameSize = bodyEnd + digestedPayload;
    if (version < 5)
        return osCltTrnPrv_ValidateChecksum(nullptr, frame, frameSize, payload, digestedPayload) == 0;
    if (digestedPayload == 0)
        return osCltTrnPrv_ValidateChecksumMT(nullptr, kWorkerThreads, frame, frameSize, payload, 0) == 0;
    std::vector<std::uint8_t> digests;
    return region_digests(payload, digestedPayload, pool, &digests) && request_digest_ok(frame, bodyEnd, digests);
}

bool payload_digested_by_region(const std::uint8_t* header, std::uint32_t payloadSize) {
    return header[31] >= 5 && payloadSize > 0 &&
           (header[29] & OSCLTTRNPRV_FRAME_HEADER_FLAGS_PAYLOAD_CHECKSUMS_DISABLED_BIT_MASK) == 0;
}

bool region_digest(const std::uint8_t* bytes, std::size_t n, std::uint8_t* digest) {
    unsigned len = 0;
    return EVP_Digest(bytes, n, digest, &len, EVP_md5(), nullptr) == 1 && len == 16;
}

bool request_digest_ok(const std::uint8_t* frame, std::uint32_t bodyEnd, std::span<const std::uint8_t> regionDigests) {
    std::uint8_t digest[16];
    return frame_digest(frame, bodyEnd, regionDigests, digest) && std::memcmp(digest, frame, 16) == 0;
}

bool lzo_ready() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = lzo_init() == LZO_E_OK; });
    return ready;
}

bool expand_payload(const std::uint8_t* compressed, std::uint32_t n, std::uint64_t limit, WorkPool& pool,
                    std::vector<std::uint8_t>* out) {
    std::span<const std::uint8_t> view;
    if (!expand_payload(compressed, n, limit, pool, out, &view)) return false;
    if (view.data() != out->data()) {
        out->assign(view.begin(), view.end());
    } else {
        out->resize(view.size());
    }
    return true;
}

bool expand_payload(const std::uint8_t* compressed, std::uint32_t n, std::uint64_t limit, WorkPool& pool,
                    std::vector<std::uint8_t>* room, std::span<const std::uint8_t>* out) {
    // u16 region count, then 17-byte records: algorithm, compressed size and offset,
    // uncompressed size and offset; uncompressed regions follow each other from 0.
    constexpr std::uint32_t kRecord = 17;
    constexpr std::uint8_t kNone = 0, kLzo = 6;
    struct Region {
        std::uint8_t algorithm;
        std::uint32_t from, size, to, expanded;
    };
    if (n < 2) return false;
    const std::uint32_t count = (std::uint32_t{compressed[0]} << 8) | compressed[1];
    if (count == 0 || 2 + std::uint64_t{kRecord} * count > n) return false;
    const auto be32 = [](const std::uint8_t* p) {
        return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
    };
    std::vector<Region> regions(count);
    std::uint64_t total = 0;
    bool anyLzo = false;
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint8_t* p = compressed + 2 + kRecord * k;
        Region& r = regions[k];
        r = {p[0], be32(p + 5), be32(p + 1), be32(p + 13), be32(p + 9)};
        if (r.to != total || std::uint64_t{r.from} + r.size > n) return false;
        if (r.algorithm == kNone ? r.size != r.expanded : r.algorithm != kLzo || r.size == 0) return false;
        anyLzo = anyLzo || r.algorithm == kLzo;
        total += r.expanded;
    }
    if (total > limit || (anyLzo && !lzo_ready())) return false;
    // Regions all stored as they were and lying one after the other are the payload
    // already: nothing to copy.
    const bool inPlace = !anyLzo && std::all_of(regions.begin(), regions.end(), [&](const Region& r) {
        return r.from == regions.front().from + r.to;
    });
    if (inPlace) {
        *out = {compressed + regions.front().from, static_cast<std::size_t>(total)};
        return true;
    }
    // Grown only: shrinking and growing again would clear the bytes every time.
    if (room->size() < total) room->resize(static_cast<std::size_t>(total));
    *out = {room->data(), static_cast<std::size_t>(total)};
    std::atomic<bool> ok{true};
    pool.run(count, [&](std::size_t k) {
        const Region& r = regions[k];
        if (r.algorithm == kNone) {
            if (r.size > 0) std::memcpy(room->data() + r.to, compressed + r.from, r.size);
            return;
        }
        lzo_uint got = r.expanded;
        if (lzo1x_decompress_safe(compressed + r.from, r.size, room->data() + r.to, &got, nullptr) != LZO_E_OK ||
            got != r.expanded)
            ok.store(false, std::memory_order_relaxed);
    });
    return ok.load();
}

namespace {

// Header and body into out->frame; the payload is compressed in place when asked and
// `room` allows, and *payloadSize is then what is sent.
bool frame_into(std::uint8_t version, std::uint8_t protocol, std::uint32_t exchangeId, bool checksumsDisabled,
                bool compress, const std::vector<std::uint8_t>& body, std::uint8_t* payload,
                std::uint32_t* payloadSize, std::uint32_t room, Framed* out) {
    const std::uint32_t bodyEnd = OSCLTTRN_FRAME_HEADER_LENGTH + static_cast<std::uint32_t>(body.size());
    // Only a body that is compressed in place needs the room to grow.
    out->frame.assign(bodyEnd + (compress ? OSCLTPRV_BODY_COMPRESSION_OVERHEAD_ALLOWANCE : 0), 0);
    std::memcpy(out->frame.data() + OSCLTTRN_FRAME_HEADER_LENGTH, body.data(), body.size());
    const bool hasPayload = *payloadSize > 0;
    std::uint32_t frameSize = bodyEnd;
    OSCMN_sTransportStatisticsType stats{};
    const std::int32_t rc = osCltTrnPrv_FrameHeader(
        nullptr, version, kWorkerThreads, bodyEnd, out->frame.data(), &frameSize, hasPayload ? payload : nullptr,
        hasPayload ? payloadSize : nullptr, room, exchangeId, 0, protocol, checksumsDisabled, compress && version >= 5,
        &stats);
    if (rc != 0) return false;
    out->frame.resize(frameSize);
    return true;
}

}  // namespace

bool frame_reply(std::uint8_t version, std::uint8_t protocol, std::uint32_t exchangeId,
                 bool checksumsDisabled, bool compress, const std::vector<std::uint8_t>& body,
                 std::vector<std::uint8_t> payload, Framed* out) {
    std::uint32_t payloadSize = static_cast<std::uint32_t>(payload.size());
    out->payload = std::move(payload);
    if (payloadSize > 0 && compress) out->payload.resize(payloadSize + OSCLTPRV_BODY_COMPRESSION_OVERHEAD_ALLOWANCE);
    if (!frame_into(version, protocol, exchangeId, checksumsDisabled, compress, body, out->payload.data(),
                    &payloadSize, static_cast<std::uint32_t>(out->payload.size()), out))
        return false;
    out->payload.resize(payloadSize);
    return true;
}

bool frame_reply_over(std::uint8_t version, std::uint8_t protocol, std::uint32_t exchangeId,
                      bool checksumsDisabled, const std::vector<std::uint8_t>& body,
                      std::span<const std::uint8_t> payload, WorkPool& pool, Framed* out) {
    std::uint32_t payloadSize = static_cast<std::uint32_t>(payload.size());
    out->payload.clear();
    if (version < 5 || payloadSize == 0 || checksumsDisabled)
        // Without compression the frame writer only reads the payload.
        return frame_into(version, protocol, exchangeId, checksumsDisabled, false, body,
                          const_cast<std::uint8_t*>(payload.data()), &payloadSize, payloadSize, out);
    // Large read replies: the header is written as for no payload, given the payload's
    // sizes, and digested with the payload regions on the pool instead of on threads
    // started for each frame.
    std::uint32_t none = 0;
    if (!frame_into(version, protocol, exchangeId, false, false, body, nullptr, &none, 0, out)) return false;
    std::uint8_t* f = out->frame.data();
    const auto bodyEnd = static_cast<std::uint32_t>(out->frame.size());
    put_be32(f + 16, bodyEnd + payloadSize);
    put_be32(f + 20, payloadSize);
    std::vector<std::uint8_t> digests;
    return region_digests(payload.data(), payloadSize, pool, &digests) && frame_digest(f, bodyEnd, digests, f);
}

bool redigest(std::uint8_t version, bool checksumsDisabled, Framed& framed) {
    std::vector<std::uint8_t>& f = framed.frame;
    const std::uint32_t bodyEnd = static_cast<std::uint32_t>(f.size());
    const std::uint32_t payloadSize = static_cast<std::uint32_t>(framed.payload.size());
    const std::uint32_t digested = checksumsDisabled ? 0 : payloadSize;
    if (version < 5) {
        // The checksum writer wants header, body and payload in one buffer.
        std::vector<std::uint8_t> whole(f);
        whole.insert(whole.end(), framed.payload.begin(), framed.payload.begin() + digested);
        if (osCltTrnPrv_FrameChecksum(nullptr, whole.data(), bodyEnd + digested, whole.data() + bodyEnd,
                                      digested) != 0)
            return false;
        std::memcpy(f.data(), whole.data(), 16);
        return true;
    }
    if (version >= 8 && checksumsDisabled) {
        std::memset(f.data(), 0, 16);
        return true;
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!md || osCltTrnPrv_MessageBodyPlusPayloadChecksumMT(nullptr, kWorkerThreads, f.data(), bodyEnd + digested,
                                                            digested ? framed.payload.data() : nullptr,
                                                            digested, md.get()) != 0)
        return false;
    unsigned len = 0;
    return EVP_DigestUpdate(md.get(), f.data() + 16, 16) == 1 &&
           EVP_DigestFinal_ex(md.get(), f.data(), &len) == 1;
}

std::string hex_upper(const std::uint8_t* bytes, std::size_t n) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out(2 * n, '0');
    for (std::size_t i = 0; i < n; ++i) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    return out;
}

}  // namespace vederivi_sim::wire
