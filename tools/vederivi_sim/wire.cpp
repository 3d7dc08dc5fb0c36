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

// The frame header, its digests and the compressed-buffer format are this side's own,
// written from the wire format: only the record codecs are shared with the library, so a
// fault of the library's framing is not mirrored here and shows in the end-to-end tests.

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

constexpr std::uint32_t kHeader = 32;
// Regions of the compressed-buffer format as this side writes it.
constexpr std::uint32_t kCompressRegion = 262144;
// Frames up to this size go out uncompressed (but for server properties).
constexpr std::uint32_t kCompressMinimum = 5120;
constexpr std::uint8_t kPayloadUnchecked = 1;  // flag bit: the payload is not digested
constexpr std::uint8_t kCompressed = 2;        // flag bit: body and payload compressed
constexpr std::uint8_t kStored = 0, kLzo = 6;  // region algorithms
constexpr std::uint32_t kRegionRecord = 17;

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

void put_be32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

using Md5 = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

Md5 md5_start() {
    Md5 md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (md && EVP_DigestInit_ex(md.get(), EVP_md5(), nullptr) != 1) md.reset();
    return md;
}

bool md5_add(Md5& md, const std::uint8_t* bytes, std::size_t n) {
    return md && (n == 0 || EVP_DigestUpdate(md.get(), bytes, n) == 1);
}

bool md5_end(Md5& md, std::uint8_t out[16]) {
    std::uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    if (!md || EVP_DigestFinal_ex(md.get(), digest, &len) != 1 || len != 16) return false;
    std::memcpy(out, digest, 16);
    return true;
}

// The digest below version 5: with H the frame from byte 16 to the end of the body and P
// the digested payload, MD5(H | MD5(H | P)).
bool legacy_digest(const std::uint8_t* frame, std::uint32_t bodyEnd, const std::uint8_t* payload,
                   std::uint32_t payloadSize, std::uint8_t out[16]) {
    std::uint8_t inner[16];
    Md5 a = md5_start();
    if (!md5_add(a, frame + 16, bodyEnd - 16) || !md5_add(a, payload, payloadSize) || !md5_end(a, inner)) return false;
    Md5 b = md5_start();
    return md5_add(b, frame + 16, bodyEnd - 16) && md5_add(b, inner, 16) && md5_end(b, out);
}

// MD5 of each payload region, in order, on the pool.
bool region_digests(const std::uint8_t* payload, std::uint32_t payloadSize, WorkPool& pool,
                    std::vector<std::uint8_t>* digests) {
    digests->assign(std::size_t{region_count(payloadSize)} * 16, 0);
    std::atomic<bool> ok{true};
    pool.run(region_count(payloadSize), [&](std::size_t i) {
        if (!payload_region_digest(payload, payloadSize, i, digests->data())) ok.store(false, std::memory_order_relaxed);
    });
    return ok.load();
}

// The digest of a frame from version 5 on: MD5 of the body, then of each payload region's
// MD5, then of the header's second half.
bool frame_digest(const std::uint8_t* frame, std::uint32_t bodyEnd, std::span<const std::uint8_t> regionDigests,
                  std::uint8_t out[16]) {
    Md5 md = md5_start();
    return md5_add(md, frame + kHeader, bodyEnd - kHeader) &&
           md5_add(md, regionDigests.data(), regionDigests.size()) && md5_add(md, frame + 16, 16) &&
           md5_end(md, out);
}

}  // namespace

bool request_digest_ok(const std::uint8_t* frame, std::uint32_t bodyEnd, const std::uint8_t* payload,
                       std::uint32_t payloadSize, WorkPool& pool) {
    const std::uint8_t version = frame[31];
    const bool payloadUnchecked = (frame[29] & kPayloadUnchecked) != 0;
    if (version >= 8 && payloadUnchecked) return true;
    const std::uint32_t digestedPayload = payloadUnchecked ? 0 : payloadSize;
    std::uint8_t digest[16];
    if (version < 5) {
        return legacy_digest(frame, bodyEnd, payload, digestedPayload, digest) && std::memcmp(digest, frame, 16) == 0;
    }
    std::vector<std::uint8_t> digests;
    return region_digests(payload, digestedPayload, pool, &digests) && request_digest_ok(frame, bodyEnd, digests);
}

bool payload_digested_by_region(const std::uint8_t* header, std::uint32_t payloadSize) {
    return header[31] >= 5 && payloadSize > 0 && (header[29] & kPayloadUnchecked) == 0;
}

bool payload_region_digest(const std::uint8_t* payload, std::size_t payloadSize, std::size_t i, std::uint8_t* digests) {
    const std::size_t from = i * kDigestRegion;
    return region_digest(payload + from, std::min<std::size_t>(kDigestRegion, payloadSize - from), digests + 16 * i);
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
    struct Region {
        std::uint8_t algorithm;
        std::uint32_t from, size, to, expanded;
    };
    if (n < 2) return false;
    const std::uint32_t count = (std::uint32_t{compressed[0]} << 8) | compressed[1];
    if (count == 0 || 2 + std::uint64_t{kRegionRecord} * count > n) return false;
    std::vector<Region> regions(count);
    std::uint64_t total = 0;
    bool anyLzo = false;
    // The library restores in place, which only a table laid out as a compressor lays it
    // out allows: regions after the table, in order, apart, those moving toward the end
    // last. It refuses any other, and so does this.
    std::uint64_t nextFree = 2 + std::uint64_t{kRegionRecord} * count;
    bool towardEnd = false;
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint8_t* p = compressed + 2 + kRegionRecord * k;
        Region& r = regions[k];
        r = {p[0], be32(p + 5), be32(p + 1), be32(p + 13), be32(p + 9)};
        if (r.to != total || std::uint64_t{r.from} + r.size > n) return false;
        if (r.from < nextFree || (r.from >= r.to && towardEnd)) return false;
        nextFree = std::uint64_t{r.from} + r.size;
        towardEnd = towardEnd || r.from < r.to;
        if (r.algorithm == kStored ? r.size != r.expanded : r.algorithm != kLzo || r.size == 0) return false;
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
        if (r.algorithm == kStored) {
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

bool expand_body(std::vector<std::uint8_t>& frame, std::uint32_t n, WorkPool& pool, std::uint32_t* expanded) {
    if (frame.size() < kHeader + std::size_t{n}) return false;
    std::vector<std::uint8_t> body;
    if (!expand_payload(frame.data() + kHeader, n, frame.size() - kHeader, pool, &body)) return false;
    std::memcpy(frame.data() + kHeader, body.data(), body.size());
    *expanded = static_cast<std::uint32_t>(body.size());
    return true;
}

bool compress_buffer(const std::uint8_t* bytes, std::uint32_t n, WorkPool& pool, std::vector<std::uint8_t>* out) {
    out->clear();
    if (n == 0) return true;
    if (!lzo_ready()) return false;
    const std::uint32_t count = (n + kCompressRegion - 1) / kCompressRegion;
    // Each region's LZO1X-1 form, kept only when strictly shorter than the region.
    std::vector<std::vector<std::uint8_t>> packed(count);
    std::atomic<bool> ok{true};
    pool.run(count, [&](std::size_t k) {
        const std::uint32_t from = static_cast<std::uint32_t>(k) * kCompressRegion;
        const std::uint32_t size = std::min(kCompressRegion, n - from);
        std::vector<std::uint8_t> work(LZO1X_1_MEM_COMPRESS);
        std::vector<std::uint8_t>& dst = packed[k];
        dst.resize(size + size / 16 + 64 + 3);
        lzo_uint got = dst.size();
        if (lzo1x_1_compress(bytes + from, size, dst.data(), &got, work.data()) != LZO_E_OK) {
            ok.store(false, std::memory_order_relaxed);
            return;
        }
        if (got < size) {
            dst.resize(got);
        } else {
            dst.clear();
        }
    });
    if (!ok.load()) return false;
    std::uint64_t total = 2 + std::uint64_t{kRegionRecord} * count;
    for (std::uint32_t k = 0; k < count; ++k)
        total += packed[k].empty() ? std::min(kCompressRegion, n - k * kCompressRegion) : packed[k].size();
    if (total > UINT32_MAX) return false;
    out->resize(static_cast<std::size_t>(total));
    std::uint8_t* table = out->data();
    table[0] = static_cast<std::uint8_t>(count >> 8);
    table[1] = static_cast<std::uint8_t>(count);
    std::uint32_t at = 2 + kRegionRecord * count;
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint32_t from = k * kCompressRegion;
        const std::uint32_t size = std::min(kCompressRegion, n - from);
        const bool stored = packed[k].empty();
        const std::uint32_t sent = stored ? size : static_cast<std::uint32_t>(packed[k].size());
        std::uint8_t* r = table + 2 + kRegionRecord * k;
        r[0] = stored ? kStored : kLzo;
        put_be32(r + 1, sent);
        put_be32(r + 5, at);
        put_be32(r + 9, size);
        put_be32(r + 13, from);
        std::memcpy(out->data() + at, stored ? bytes + from : packed[k].data(), sent);
        at += sent;
    }
    return true;
}

namespace {

// Header and body into out->frame, in the order a frame is made: the compression
// decision, the payload compressed, the digest begun over the uncompressed body and the
// payload's region digests, the body compressed, the header fields, the digest finished.
// The payload is replaced by what is sent.
bool frame_into(std::uint8_t version, std::uint8_t protocol, std::uint32_t exchangeId, bool checksumsDisabled,
                bool compress, const std::vector<std::uint8_t>& body, std::vector<std::uint8_t>* payload,
                WorkPool& pool, Framed* out) {
    if (body.empty()) return false;
    const std::uint32_t payloadIn = payload != nullptr ? static_cast<std::uint32_t>(payload->size()) : 0;
    const std::uint64_t total = kHeader + std::uint64_t{body.size()} + payloadIn;
    const std::uint8_t opcode = body[0];
    const bool properties = opcode == 35 || opcode == 38;
    const bool compressing = version >= 5 && compress && (properties || total > kCompressMinimum);
    if (compressing && payloadIn > 0) {
        std::vector<std::uint8_t> packed;
        if (!compress_buffer(payload->data(), payloadIn, pool, &packed)) return false;
        payload->swap(packed);
    }
    const std::uint32_t payloadSize = payload != nullptr ? static_cast<std::uint32_t>(payload->size()) : 0;
    const std::uint32_t digested = checksumsDisabled ? 0 : payloadSize;
    const bool noDigest = version >= 8 && checksumsDisabled;
    Md5 md(nullptr, &EVP_MD_CTX_free);
    if (version >= 5 && !noDigest) {
        std::vector<std::uint8_t> regions;
        md = md5_start();
        if (!region_digests(digested ? payload->data() : nullptr, digested, pool, &regions) ||
            !md5_add(md, body.data(), body.size()) || !md5_add(md, regions.data(), regions.size()))
            return false;
    }
    out->frame.assign(kHeader, 0);
    if (compressing) {
        std::vector<std::uint8_t> packed;
        if (!compress_buffer(body.data(), static_cast<std::uint32_t>(body.size()), pool, &packed)) return false;
        out->frame.insert(out->frame.end(), packed.begin(), packed.end());
    } else {
        out->frame.insert(out->frame.end(), body.begin(), body.end());
    }
    std::uint8_t* f = out->frame.data();
    const auto bodyEnd = static_cast<std::uint32_t>(out->frame.size());
    put_be32(f + 16, bodyEnd + payloadSize);
    put_be32(f + 20, payloadSize);
    put_be32(f + 24, exchangeId);
    f[28] = 0;
    f[29] = static_cast<std::uint8_t>((checksumsDisabled ? kPayloadUnchecked : 0) | (compressing ? kCompressed : 0));
    f[30] = protocol;
    f[31] = version;
    if (version < 5) return legacy_digest(f, bodyEnd, digested ? payload->data() : nullptr, digested, f);
    if (noDigest) return true;
    return md5_add(md, f + 16, 16) && md5_end(md, f);
}

}  // namespace

bool frame_reply(std::uint8_t version, std::uint8_t protocol, std::uint32_t exchangeId,
                 bool checksumsDisabled, bool compress, const std::vector<std::uint8_t>& body,
                 std::vector<std::uint8_t> payload, WorkPool& pool, Framed* out) {
    out->payload = std::move(payload);
    return frame_into(version, protocol, exchangeId, checksumsDisabled, compress, body, &out->payload, pool, out);
}

bool frame_reply_over(std::uint8_t version, std::uint8_t protocol, std::uint32_t exchangeId,
                      bool checksumsDisabled, const std::vector<std::uint8_t>& body,
                      std::span<const std::uint8_t> payload, WorkPool& pool, Framed* out,
                      const std::vector<std::uint8_t>* digests) {
    const auto payloadSize = static_cast<std::uint32_t>(payload.size());
    out->payload.clear();
    // The header is written as for no payload, then given the payload's sizes and
    // digested with the payload where it lies: the frame is never compressed.
    if (!frame_into(version, protocol, exchangeId, checksumsDisabled, false, body, nullptr, pool, out)) return false;
    std::uint8_t* f = out->frame.data();
    const auto bodyEnd = static_cast<std::uint32_t>(out->frame.size());
    put_be32(f + 16, bodyEnd + payloadSize);
    put_be32(f + 20, payloadSize);
    const std::uint32_t digested = checksumsDisabled ? 0 : payloadSize;
    if (version < 5) return legacy_digest(f, bodyEnd, payload.data(), digested, f);
    if (version >= 8 && checksumsDisabled) return true;
    if (digests != nullptr && digests->size() == std::size_t{region_count(digested)} * 16)
        return frame_digest(f, bodyEnd, *digests, f);
    std::vector<std::uint8_t> made;
    return region_digests(payload.data(), digested, pool, &made) && frame_digest(f, bodyEnd, made, f);
}

bool redigest(std::uint8_t version, bool checksumsDisabled, Framed& framed, WorkPool& pool) {
    std::uint8_t* f = framed.frame.data();
    const auto bodyEnd = static_cast<std::uint32_t>(framed.frame.size());
    const std::uint32_t digested = checksumsDisabled ? 0 : static_cast<std::uint32_t>(framed.payload.size());
    if (version < 5) return legacy_digest(f, bodyEnd, framed.payload.data(), digested, f);
    if (version >= 8 && checksumsDisabled) {
        std::memset(f, 0, 16);
        return true;
    }
    std::vector<std::uint8_t> digests;
    return region_digests(framed.payload.data(), digested, pool, &digests) && frame_digest(f, bodyEnd, digests, f);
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
