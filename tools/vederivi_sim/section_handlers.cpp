// Section mode as the appliance answers it: manifests of 22-byte records (SHA-1, u16
// size) matched against the member's chunk store, chunk data of 23-byte record heads
// (SHA-1, u16 stored size, u8 algorithm) and the bytes, a section written to the object
// once all its chunks are held, and manifests and chunks read back from what is held.
#include <openssl/sha.h>

#include <lzo/lzo1x.h>

#include <algorithm>
#include <mutex>
#include <span>
#include <unordered_set>
#include <string>
#include <vector>

#include "handlers.hpp"

namespace vederivi_sim {
namespace {

using Sha1 = ApplianceModel::Sha1;
using ChunkRef = ApplianceModel::ChunkRef;

constexpr std::uint16_t kStatusInvalidFrame = 2;
constexpr std::uint32_t kManifestRecord = 22;
constexpr std::uint32_t kChunkHead = 23;
constexpr std::uint8_t kNoCompression = 0;
constexpr std::uint8_t kLzo = 6;
constexpr std::uint8_t kDataVersion = 1;

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
void put_ref(std::vector<std::uint8_t>& out, const ChunkRef& c) {
    out.insert(out.end(), c.sha.begin(), c.sha.end());
    out.push_back(static_cast<std::uint8_t>(c.size >> 8));
    out.push_back(static_cast<std::uint8_t>(c.size));
}

// A manifest payload of `count` records; false (and a violation) when it does not add up.
bool parse_manifest(Simulator::Impl& sim, Request& r, std::uint64_t count, std::vector<ChunkRef>* out) {
    if (r.payload.size() != count * kManifestRecord) {
        sim.violate(r, "manifest of " + std::to_string(r.payload.size()) + " bytes for " + std::to_string(count) +
                           " records");
        return false;
    }
    out->clear();
    for (std::size_t at = 0; at < r.payload.size(); at += kManifestRecord) {
        ChunkRef c{};
        std::copy_n(r.payload.begin() + static_cast<std::ptrdiff_t>(at), 20, c.sha.begin());
        c.size = be16(r.payload.data() + at + 20);
        out->push_back(c);
    }
    return true;
}

// Payload id of 44, 45, 55 and 56: the section transaction id.
void handle_seek_sections(Simulator::Impl& sim, Request& r, Reply& out, bool forWrite) {
    const std::uint8_t v = r.conn.version;
    std::uint64_t offset = 0, truncate = 0, raw = 0, reserved = 0, section = 0, manifest = 0, chunkData = 0,
                  overlap = 0;
    bool ok = take_u(sim, r, 8, &offset, "seek offset");
    if (ok && forWrite) ok = take_u(sim, r, 1, &truncate, "truncate") && take_u(sim, r, 1, &raw, "raw write");
    if (ok && !forWrite && v >= 6) ok = take_u(sim, r, 1, &raw, "raw read") && take_u(sim, r, 1, &reserved, "reserved");
    ok = ok && take_u(sim, r, 4, &section, "section size") && take_u(sim, r, 4, &manifest, "manifest size") &&
         take_u(sim, r, 4, &chunkData, "chunk data size") && take_u(sim, r, 2, &overlap, "overlapping sections");
    if (!ok) {
        out.status = kStatusInvalidFrame;
        return;
    }
    if (truncate > 1 || raw > 1) sim.violate(r, "flag not a boolean");
    if (reserved != 0 || (forWrite && v == 4 && raw != 0)) sim.violate(r, "reserved byte not 0");
    sim.expect_end(r, body_start(v) + (forWrite || v >= 6 ? 24 : 22));
    if (!job_open(r, out)) return;
    DataSession& d = r.conn.data;
    if (truncate == 1) {
        if (const std::int32_t rc = r.member.model.truncate_bytes(d.store, d.object, offset); rc != 0) {
            refuse(out, rc);
            return;
        }
    }
    std::uint64_t maxOverlap = 0;
    {
        std::lock_guard lock(r.member.mutex);
        maxOverlap = r.member.config.properties.ServerCapabilities.MaximumRawReadWriteOverlappingSections;
    }
    d.mode = forWrite ? DataSession::Mode::WriteSections : DataSession::Mode::ReadSections;
    d.position = offset;
    d.pending.clear();
    out.fields.u32(section);
    out.fields.u32(manifest);
    out.fields.u32(chunkData);
    out.fields.u16(maxOverlap != 0 ? std::min(overlap, maxOverlap) : overlap);
}

void handle_seek_write_sections(Simulator::Impl& sim, Request& r, Reply& out) { handle_seek_sections(sim, r, out, true); }
void handle_seek_read_sections(Simulator::Impl& sim, Request& r, Reply& out) { handle_seek_sections(sim, r, out, false); }

void handle_match(Simulator::Impl& sim, Request& r, Reply& out) {
    const std::uint8_t v = r.conn.version;
    std::uint64_t txn = 0, offset = 0, size = 0, chunks = 0, version = 0, manifestSize = 0;
    bool ok = take_u(sim, r, 1, &txn, "transaction id") && take_reserved(sim, r) &&
              take_u(sim, r, 8, &offset, "section offset") && take_u(sim, r, 4, &size, "section size") &&
              take_u(sim, r, 4, &chunks, "section chunks") && take_u(sim, r, 1, &version, "manifest version") &&
              take_reserved(sim, r) && take_u(sim, r, 4, &manifestSize, "manifest size");
    if (!ok) {
        out.status = kStatusInvalidFrame;
        return;
    }
    sim.expect_end(r, body_start(v) + 24);
    check_payload_id(sim, r, txn);
    if (manifestSize != r.payload.size()) sim.violate(r, "manifest size field differs from the payload");
    DataSession::Pending p{offset, static_cast<std::uint32_t>(size), {}, 0, {}};
    if (!parse_manifest(sim, r, chunks, &p.chunks)) {
        out.status = kStatusInvalidFrame;
        return;
    }
    std::uint64_t total = 0;
    for (const ChunkRef& c : p.chunks) total += c.size;
    if (total != size) sim.violate(r, "manifest covers " + std::to_string(total) + " of " + std::to_string(size));
    if (!in_mode(r, out, DataSession::Mode::WriteSections)) return;
    // The chunks this member lacks, each named once, in section order.
    std::unordered_set<Sha1, ApplianceModel::ShaHash> named;
    std::uint32_t unmatched = 0;
    p.sizes.reserve(p.chunks.size());
    for (const ChunkRef& c : p.chunks) {
        p.sizes[c.sha] = c.size;
        if (r.member.model.has_chunk(c.sha) || !named.insert(c.sha).second) continue;
        put_ref(out.payload, c);
        ++unmatched;
    }
    r.conn.data.position = offset + size;
    r.conn.data.pending[static_cast<std::uint8_t>(txn)] = std::move(p);
    out.fields.u8(txn);
    out.fields.u8(0);
    out.fields.u32(unmatched);
    out.fields.u8(kDataVersion);
    out.fields.u8(0);
    out.fields.u32(out.payload.size());
}

bool lzo_ready() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = lzo_init() == LZO_E_OK; });
    return ready;
}

// One chunk record of a chunk-data payload at `at`; its bytes as stored, expanded.
// Uncompressed bytes are seen where they lie; compressed ones are expanded into `room`.
bool take_chunk(const std::vector<std::uint8_t>& payload, std::size_t* at, std::uint32_t expectedSize, bool verify,
                Sha1* sha, std::vector<std::uint8_t>* room, std::span<const std::uint8_t>* bytes, std::string* why) {
    if (payload.size() - *at < kChunkHead) {
        *why = "chunk record head past the payload";
        return false;
    }
    const std::uint8_t* p = payload.data() + *at;
    std::copy_n(p, 20, sha->begin());
    const std::uint32_t stored = be16(p + 20);
    const std::uint8_t algorithm = p[22];
    if (payload.size() - *at - kChunkHead < stored) {
        *why = "chunk data past the payload";
        return false;
    }
    const std::uint8_t* data = p + kChunkHead;
    if (algorithm == kNoCompression) {
        *bytes = {data, stored};
    } else if (algorithm == kLzo && lzo_ready()) {
        room->resize(expectedSize);
        lzo_uint n = expectedSize;
        if (lzo1x_decompress_safe(data, stored, room->data(), &n, nullptr) != LZO_E_OK || n != expectedSize) {
            *why = "chunk does not expand to its size";
            return false;
        }
        *bytes = *room;
    } else {
        *why = "chunk compression algorithm " + std::to_string(algorithm);
        return false;
    }
    Sha1 digest = *sha;
    if (verify) SHA1(bytes->data(), bytes->size(), digest.data());
    if (digest != *sha || bytes->size() != expectedSize) {
        *why = "chunk bytes do not match their SHA-1 or size";
        return false;
    }
    *at += kChunkHead + stored;
    return true;
}

void handle_store(Simulator::Impl& sim, Request& r, Reply& out) {
    const std::uint8_t v = r.conn.version;
    std::uint64_t txn = 0, offset = 0, size = 0, chunks = 0, inSection = 0, inPayload = 0, version = 0, all = 0,
                  dataSize = 0;
    bool ok = take_u(sim, r, 1, &txn, "transaction id") && take_reserved(sim, r) &&
              take_u(sim, r, 8, &offset, "section offset") && take_u(sim, r, 4, &size, "section size") &&
              take_u(sim, r, 4, &chunks, "section chunks") && take_u(sim, r, 4, &inSection, "unmatched in section") &&
              take_u(sim, r, 4, &inPayload, "unmatched in payload") && take_u(sim, r, 1, &version, "data version") &&
              take_u(sim, r, 1, &all, "all chunks provided") && take_u(sim, r, 4, &dataSize, "chunk data size");
    if (!ok) {
        out.status = kStatusInvalidFrame;
        return;
    }
    sim.expect_end(r, body_start(v) + 32);
    check_payload_id(sim, r, txn);
    if (dataSize != r.payload.size()) sim.violate(r, "chunk data size field differs from the payload");
    if (!in_mode(r, out, DataSession::Mode::WriteSections)) return;
    DataSession& d = r.conn.data;
    const auto p = d.pending.find(static_cast<std::uint8_t>(txn));
    if (p == d.pending.end() || p->second.offset != offset || p->second.size != size) {
        sim.violate(r, "store of a section that was not matched");
        refuse(out, OSCLT_ERR_JOB_SEQUENCING_ERROR);
        return;
    }
    bool verify = true;
    {
        std::lock_guard lock(r.member.mutex);
        verify = r.member.config.verify_chunks;
    }
    std::size_t at = 0;
    std::vector<std::uint8_t> room;
    for (std::uint64_t i = 0; i < inPayload; ++i) {
        Sha1 sha{};
        std::span<const std::uint8_t> bytes;
        std::string why;
        // The record's size comes from the section's manifest.
        std::uint32_t expected = 0;
        if (r.payload.size() - at >= 20) {
            std::copy_n(r.payload.begin() + static_cast<std::ptrdiff_t>(at), 20, sha.begin());
            if (const auto s = p->second.sizes.find(sha); s != p->second.sizes.end()) expected = s->second;
        }
        if (!take_chunk(r.payload, &at, expected, verify, &sha, &room, &bytes, &why)) {
            sim.violate(r, why);
            out.status = kStatusInvalidFrame;
            return;
        }
        if (r.member.model.put_chunk(sha, bytes)) p->second.fresh += bytes.size();
    }
    if (at != r.payload.size()) sim.violate(r, "chunk data after the last record");
    // The section is stored once every chunk of its manifest is held.
    const bool complete = r.member.model.holds_all(p->second.chunks);
    std::uint8_t stored = 0;
    if (complete) {
        if (const std::int32_t rc = r.member.model.store_section(d.store, d.object, offset, p->second.chunks); rc != 0) {
            refuse(out, rc);
            return;
        }
        r.member.model.count_job_bytes(d.job_id, size, p->second.fresh, 0);
        d.pending.erase(p);
        stored = 1;
    } else if (all == 1) {
        sim.violate(r, "all chunks said provided, yet the section lacks some");
    }
    out.fields.u8(txn);
    out.fields.u8(0);
    out.fields.u8(stored);
    out.fields.u8(stored != 0 ? txn : 0);
}

void handle_get_manifest(Simulator::Impl& sim, Request& r, Reply& out) {
    const std::uint8_t v = r.conn.version;
    std::uint64_t txn = 0, offset = 0, size = 0, align = 0;
    bool ok = take_u(sim, r, 1, &txn, "transaction id") && take_reserved(sim, r) &&
              take_u(sim, r, 8, &offset, "section offset") && take_u(sim, r, 4, &size, "section size") &&
              take_u(sim, r, 1, &align, "align") && take_reserved(sim, r);
    if (!ok) {
        out.status = kStatusInvalidFrame;
        return;
    }
    sim.expect_end(r, body_start(v) + 16);
    check_payload_id(sim, r, txn);
    if (!in_mode(r, out, DataSession::Mode::ReadSections)) return;
    DataSession& d = r.conn.data;
    std::vector<ChunkRef> chunks;
    if (const std::int32_t rc = r.member.model.section_chunks(d.store, d.object, offset, size, &chunks); rc != 0) {
        refuse(out, rc);
        return;
    }
    std::uint64_t actual = 0;
    for (const ChunkRef& c : chunks) {
        put_ref(out.payload, c);
        actual += c.size;
    }
    const std::uint64_t objectSize = r.member.model.object(d.store, d.object)->DataSize;
    d.position = offset + actual;
    out.fields.u8(txn);
    out.fields.u8(0);
    out.fields.u32(actual);
    out.fields.u32(chunks.size());
    out.fields.u8(kDataVersion);
    out.fields.u8(actual < size && offset + actual >= objectSize ? 1 : 0);
    out.fields.u32(out.payload.size());
}

void handle_get_chunks(Simulator::Impl& sim, Request& r, Reply& out) {
    const std::uint8_t v = r.conn.version;
    std::uint64_t txn = 0, offset = 0, size = 0, count = 0, version = 0, all = 0, manifestSize = 0;
    bool ok = take_u(sim, r, 1, &txn, "transaction id") && take_reserved(sim, r) &&
              take_u(sim, r, 8, &offset, "section offset") && take_u(sim, r, 4, &size, "section size") &&
              take_u(sim, r, 4, &count, "chunks asked") && take_u(sim, r, 1, &version, "manifest version") &&
              take_u(sim, r, 1, &all, "all requested") && take_u(sim, r, 4, &manifestSize, "manifest size");
    if (!ok) {
        out.status = kStatusInvalidFrame;
        return;
    }
    sim.expect_end(r, body_start(v) + 24);
    check_payload_id(sim, r, txn);
    if (manifestSize != r.payload.size()) sim.violate(r, "manifest size field differs from the payload");
    std::vector<ChunkRef> wanted;
    if (!parse_manifest(sim, r, count, &wanted)) {
        out.status = kStatusInvalidFrame;
        return;
    }
    if (!in_mode(r, out, DataSession::Mode::ReadSections)) return;
    for (const ChunkRef& c : wanted) {
        put_ref(out.payload, c);
        out.payload.push_back(kNoCompression);
        if (!r.member.model.append_chunk(c.sha, c.size, &out.payload)) {
            out.payload.clear();
            refuse(out, OSCLT_ERR_INTERNAL_ERROR_ON_SERVER);
            return;
        }
    }
    out.fields.u8(txn);
    out.fields.u8(0);
    out.fields.u32(wanted.size());
    out.fields.u8(kDataVersion);
    out.fields.u8(0);
    out.fields.u32(out.payload.size());
}

constexpr OpcodeRow kRows[] = {
    {Port::Data, 41, 4, true, handle_seek_write_sections, "RPD_ObjectSeekToWriteSections"},
    {Port::Data, 44, 4, true, handle_match, "RPD_ObjectMatchSection"},
    {Port::Data, 45, 4, true, handle_store, "RPD_ObjectStoreSection"},
    {Port::Data, 54, 5, true, handle_seek_read_sections, "RPD_ObjectSeekToReadSections"},
    {Port::Data, 55, 5, true, handle_get_manifest, "RPD_ObjectGetSectionManifest"},
    {Port::Data, 56, 5, true, handle_get_chunks, "RPD_ObjectGetSectionChunks"},
};

}  // namespace

std::span<const OpcodeRow> section_handlers() {
    return kRows;
}

}  // namespace vederivi_sim
