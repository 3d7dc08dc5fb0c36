// Section mode as the appliance answers it: manifests of 22-byte records (SHA-1, u16
// size) matched against the member's chunk store, chunk data of 23-byte record heads
// (SHA-1, u16 stored size, u8 algorithm) and the bytes, a section written to the object
// once all its chunks are held, and manifests and chunks read back from what is held.
#include <openssl/sha.h>

#include <lzo/lzo1x.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "handlers.hpp"

namespace vederivi_sim {
namespace {

using Sha1 = ApplianceModel::Sha1;
using ChunkRef = ApplianceModel::ChunkRef;

// Used when the fields can't be read, and also when a manifest or chunk data doesn't add up; other
// failures are reported through refuse().
constexpr std::uint16_t kStatusInvalidFrame = 2;
// 20 bytes of SHA-1 and 2 of size, as put_ref writes them and parse_manifest reads them.
constexpr std::uint32_t kManifestRecord = 22;
// A manifest record plus the algorithm byte; the stored bytes follow directly.
constexpr std::uint32_t kChunkHead = 23;
constexpr std::uint8_t kNoCompression = 0;
// Accepted from the client in handle_store. handle_get_chunks sends its chunks uncompressed.
constexpr std::uint8_t kLzo = 6;
constexpr std::uint8_t kDataVersion = 1;

// High byte first, the order put_ref writes: 10 00 reads as 4096.
std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
// Appends one manifest record. Two bytes are written for the size, so just its low 16 bits reach
// the client.
void put_ref(std::vector<std::uint8_t>& out, const ChunkRef& c) {
    out.insert(out.end(), c.sha.begin(), c.sha.end());
    out.push_back(static_cast<std::uint8_t>(c.size >> 8));
    out.push_back(static_cast<std::uint8_t>(c.size));
}

// A manifest payload of `count` records; false (and a violation) when it does not add up.
bool parse_manifest(Simulator::Impl& sim, Request& r, std::uint64_t count, std::vector<ChunkRef>* out) {
    // Count comes from a u32 field, so the 64-bit product can't overflow; three records need
    // exactly 66 bytes. Equality here is what lets the loop below copy whole records without
    // further bounds tests.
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
    // The two bytes after the offset differ by direction and version: truncate and raw for a
    // write, raw and reserved for a read from version 6, nothing for an older read. Fields that
    // are not in the body keep their 0.
    if (ok && forWrite) ok = take_u(sim, r, 1, &truncate, "truncate") && take_u(sim, r, 1, &raw, "raw write");
    if (ok && !forWrite && v >= 6) ok = take_u(sim, r, 1, &raw, "raw read") && take_u(sim, r, 1, &reserved, "reserved");
    ok = ok && take_u(sim, r, 4, &section, "section size") && take_u(sim, r, 4, &manifest, "manifest size") &&
         take_u(sim, r, 4, &chunkData, "chunk data size") && take_u(sim, r, 2, &overlap, "overlapping sections");
    if (!ok) {
        out.status = kStatusInvalidFrame;
        return;
    }
    if (truncate > 1 || raw > 1) sim.violate(r, "flag not a boolean");
    // In a version 4 write the raw byte still counts as reserved, so it has to be 0 there.
    if (reserved != 0 || (forWrite && v == 4 && raw != 0)) sim.violate(r, "reserved byte not 0");
    // 8 for the offset, three sizes of 4 and 2 for the overlap make 22; the two flag bytes bring
    // it to 24.
    sim.expect_end(r, body_start(v) + (forWrite || v >= 6 ? 24 : 22));
    if (!job_open(r, out)) return;
    DataSession& d = r.conn.data;
    // Truncate stays 0 on a read, so this is reached from a write seek alone. It runs before the
    // session is touched: if the model refuses, mode, position and pending sections are as before.
    if (truncate == 1) {
        if (const std::int32_t rc = r.member.model.truncate_bytes(d.store, d.object, offset); rc != 0) {
            refuse(out, rc);
            return;
        }
    }
    std::uint64_t maxOverlap = 0;
    {
        // The configuration is shared, so the limit is copied out under the member's mutex and the
        // lock dropped at once.
        std::lock_guard lock(r.member.mutex);
        maxOverlap = r.member.config.properties.ServerCapabilities.MaximumRawReadWriteOverlappingSections;
    }
    // The other handlers test this mode through in_mode, so a seek in the right direction has to
    // come before match and store, or before the two get requests.
    d.mode = forWrite ? DataSession::Mode::WriteSections : DataSession::Mode::ReadSections;
    d.position = offset;
    // Sections matched before the seek but not yet stored are forgotten; a store for one of them
    // is then refused as out of sequence.
    d.pending.clear();
    out.fields.u32(section);
    out.fields.u32(manifest);
    out.fields.u32(chunkData);
    // The sizes go back as asked, but the overlap is cut to the configured maximum, where 0 means
    // no limit: 8 asked with a maximum of 4 gives 4, with a maximum of 0 gives 8.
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
    // 1 + 1 + 8 + 4 + 4 + 1 + 1 + 4 bytes, the reserved ones included.
    sim.expect_end(r, body_start(v) + 24);
    check_payload_id(sim, r, txn);
    if (manifestSize != r.payload.size()) sim.violate(r, "manifest size field differs from the payload");
    // What handle_store needs later: the section's place and size, its chunks, a running count of
    // fresh chunks starting at 0, and the size by SHA-1 filled in below.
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
    ShaTable<bool>& named = r.conn.sha_scratch;
    // The table belongs to the connection and handle_store uses it too, so it still holds the last
    // request's entries until cleared.
    named.clear();
    named.reserve(p.chunks.size());
    std::uint32_t unmatched = 0;
    p.sizes.reserve(p.chunks.size());
    std::vector<Sha1> shas(p.chunks.size());
    for (std::size_t i = 0; i < p.chunks.size(); ++i) shas[i] = p.chunks[i].sha;
    std::vector<bool> held;
    r.member.model.held_chunks(shas, &held);  // one look at the store for the whole manifest
    for (std::size_t i = 0; i < p.chunks.size(); ++i) {
        // Sizes are recorded before the skip below, for held chunks as well, because the client
        // may send a held chunk and read_chunk_heads looks its size up here. If a SHA-1 occurs
        // twice, the later size stands.
        const ChunkRef& c = p.chunks[i];
        *p.sizes.try_emplace(c.sha).first = c.size;
        // Skips what is held and what was already listed: for a manifest A B A C with B held, the
        // reply names A and C and unmatched is 2.
        if (held[i] || !named.try_emplace(c.sha).second) continue;
        put_ref(out.payload, c);
        ++unmatched;
    }
    r.conn.data.position = offset + size;
    // Keyed by transaction id, so a second match with the same id replaces the first. The section
    // waits here until handle_store finds it complete or a new seek clears the map. p is moved
    // from and must not be used below.
    r.conn.data.pending[static_cast<std::uint8_t>(txn)] = std::move(p);
    out.fields.u8(txn);
    out.fields.u8(0);
    out.fields.u32(unmatched);
    out.fields.u8(kDataVersion);
    out.fields.u8(0);
    out.fields.u32(out.payload.size());
}

// One chunk record of a chunk-data payload: where its stored bytes lie, how they are
// stored, the size its section's manifest gives it, and where it is expanded to.
struct ChunkRecord {
    Sha1 sha{};
    // Points into the request's payload, which must stay unchanged until the checks are done.
    const std::uint8_t* data = nullptr;
    std::uint32_t stored = 0;
    std::uint8_t algorithm = 0;
    // Stays 0 when the SHA-1 is not in the section's manifest.
    std::uint32_t expected = 0;
    bool fresh = false;           // first of its SHA-1 in the payload and not held
    std::uint8_t* to = nullptr;   // its room in the chunk store, or in scratch memory
    std::string why;              // why its bytes are refused; empty when they pass
};

// Reads the record heads in order up to the first that does not fit in the payload;
// `*why` then says why and `*records` holds the ones before it. Returns the bytes the
// records read take.
std::size_t read_chunk_heads(std::span<const std::uint8_t> payload, std::uint64_t count,
                             const DataSession::Pending& p, std::vector<ChunkRecord>* records, std::string* why) {
    records->clear();
    std::size_t at = 0;
    // Count is the client's claim, but each round uses up at least the 23 bytes of a head or
    // returns, so the payload bounds the loop.
    for (std::uint64_t i = 0; i < count; ++i) {
        ChunkRecord c;
        // The record's size comes from the section's manifest.
        if (payload.size() - at >= 20) {
            std::copy_n(payload.begin() + static_cast<std::ptrdiff_t>(at), 20, c.sha.begin());
            // A SHA-1 the manifest lacks leaves expected at 0, and check_chunk then refuses the
            // record if it yields any bytes.
            if (const std::uint32_t* s = p.sizes.find(c.sha); s != nullptr) c.expected = *s;
        }
        if (payload.size() - at < kChunkHead) {
            *why = "chunk record head past the payload";
            return at;
        }
        const std::uint8_t* head = payload.data() + at;
        c.stored = be16(head + 20);
        c.algorithm = head[22];
        // The head is known to fit by now, so the subtraction can't wrap. A stored size of 100
        // needs 123 bytes in all, and that is how far the position moves below.
        if (payload.size() - at - kChunkHead < c.stored) {
            *why = "chunk data past the payload";
            return at;
        }
        c.data = head + kChunkHead;
        records->push_back(c);
        at += kChunkHead + c.stored;
    }
    return at;
}

// Expands one record into its room and checks it; sets c.why when it fails.
void check_chunk(ChunkRecord& c, bool verify) {
    // Runs on several records at once, so it writes to nothing but its own record and the room
    // that record was given.
    std::span<const std::uint8_t> bytes;
    if (c.algorithm == kNoCompression) {
        // Uncompressed bytes are checked where they lie in the payload and copied after they pass.
        bytes = {c.data, c.stored};
    } else if (c.algorithm == kLzo && wire::lzo_ready()) {
        // n goes in as the size of the room and comes out as the bytes written. The decompressor
        // stops at that limit, so the manifest's size bounds the write; a chunk that expands to
        // 4000 bytes where 4096 are expected is refused.
        lzo_uint n = c.expected;
        if (lzo1x_decompress_safe(c.data, c.stored, c.to, &n, nullptr) != LZO_E_OK || n != c.expected) {
            c.why = "chunk does not expand to its size";
            return;
        }
        bytes = {c.to, c.expected};
    } else {
        c.why = "chunk compression algorithm " + std::to_string(c.algorithm);
        return;
    }
    // Starting from the claimed SHA-1 makes the comparison below succeed when verify is off; the
    // size is still checked then.
    Sha1 digest = c.sha;
    if (verify) SHA1(bytes.data(), bytes.size(), digest.data());
    if (digest != c.sha || bytes.size() != c.expected) {
        c.why = "chunk bytes do not match their SHA-1 or size";
        return;
    }
    // Stored bytes of a new chunk go to its room; expanded ones are there already.
    if (c.fresh && c.algorithm == kNoCompression && c.stored > 0) std::memcpy(c.to, c.data, c.stored);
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
    // Ten fields: 1 + 1 + 8 + 4 + 4 + 4 + 4 + 1 + 1 + 4.
    sim.expect_end(r, body_start(v) + 32);
    check_payload_id(sim, r, txn);
    if (dataSize != r.payload.size()) sim.violate(r, "chunk data size field differs from the payload");
    if (!in_mode(r, out, DataSession::Mode::WriteSections)) return;
    DataSession& d = r.conn.data;
    // The id alone is not enough: offset and size must also be those of the match, or the chunks
    // would be judged by another section's manifest.
    const auto p = d.pending.find(static_cast<std::uint8_t>(txn));
    if (p == d.pending.end() || p->second.offset != offset || p->second.size != size) {
        sim.violate(r, "store of a section that was not matched");
        refuse(out, OSCLT_ERR_JOB_SEQUENCING_ERROR);
        return;
    }
    bool verify = true;
    {
        // Copied once under the lock, so the parallel checks read a local value and all of them
        // see the same setting.
        std::lock_guard lock(r.member.mutex);
        verify = r.member.config.verify_chunks;
    }
    // Records are checked as if one after the other: the chunks before the first that
    // fails are held, and that one's reason is reported. The checks themselves run side
    // by side, each chunk expanded straight into the room it will be held in.
    std::vector<ChunkRecord> records;
    std::string headWhy;
    // A head that doesn't fit is not reported yet: the records before it are still checked and
    // kept first, and headWhy waits until then.
    const std::size_t used = read_chunk_heads(r.payload, inPayload, p->second, &records, &headWhy);
    {
        std::vector<Sha1> shas(records.size());
        for (std::size_t i = 0; i < records.size(); ++i) shas[i] = records[i].sha;
        std::vector<bool> held;
        r.member.model.held_chunks(shas, &held);
        ShaTable<bool>& seen = r.conn.sha_scratch;
        seen.clear();
        seen.reserve(records.size());
        std::vector<std::uint32_t> freshSizes;
        std::size_t scratch = 0;
        for (std::size_t i = 0; i < records.size(); ++i) {
            ChunkRecord& c = records[i];
            // Just the first record of a SHA-1 that is not held gets room in the store. For A, B,
            // A with B held, the first A is fresh; the other two are checked all the same.
            // Compressed ones among them need scratch memory to expand into, uncompressed ones
            // need none.
            c.fresh = !held[i] && seen.try_emplace(c.sha).second;
            if (c.fresh) freshSizes.push_back(c.expected);
            else if (c.algorithm != kNoCompression) scratch += c.expected;
        }
        std::vector<std::uint8_t*> room;
        r.member.model.reserve_chunk_room(freshSizes, &room);
        // Must be done before pointers into the buffer are handed out below, since growing it may
        // move it. It is kept on the connection and grows when a request needs more.
        if (r.conn.chunk_scratch.size() < scratch) r.conn.chunk_scratch.resize(scratch);
        std::size_t nextFresh = 0, nextScratch = 0;
        for (ChunkRecord& c : records) {
            if (c.fresh) {
                // Rooms come back in the order of freshSizes, which was filled in record order, so
                // walking the records again pairs them up.
                c.to = room[nextFresh++];
                if (c.to == nullptr) {
                    refuse(out, OSCLT_ERR_INTERNAL_ERROR_ON_SERVER);
                    return;
                }
            } else if (c.algorithm != kNoCompression) {
                // Successive slices, so checks running side by side don't write over each other:
                // expected sizes of 4000 and 3000 start at 0 and 4000.
                c.to = r.conn.chunk_scratch.data() + nextScratch;
                nextScratch += c.expected;
            }
        }
    }
    // The reasons are read right below, so the run has to be finished with all records when it
    // returns.
    sim.work_pool().run(records.size(), [&](std::size_t i) { check_chunk(records[i], verify); });
    // Counts the records before the first failure. If the third of five fails, passed is 2, and
    // the last two are not kept even though their own checks succeeded.
    std::size_t passed = 0;
    while (passed < records.size() && records[passed].why.empty()) ++passed;
    std::vector<ChunkRef> fresh;
    std::vector<std::uint8_t*> freshAt;
    for (std::size_t i = 0; i < passed; ++i)
        if (records[i].fresh) {
            fresh.push_back({records[i].sha, records[i].expected});
            freshAt.push_back(records[i].to);
        }
    // Done before the failure is reported, so the good chunks stay held although the request
    // fails. The result is added up over the stores of one section and handed to place_section.
    p->second.fresh += r.member.model.adopt_chunks(fresh, freshAt);
    if (passed < records.size() || !headWhy.empty()) {
        // A failed record lies before the head that didn't fit, so its reason goes first.
        sim.violate(r, passed < records.size() ? records[passed].why : headWhy);
        out.status = kStatusInvalidFrame;
        return;
    }
    // All records passed here; leftover bytes are noted, but the section is still stored.
    if (used != r.payload.size()) sim.violate(r, "chunk data after the last record");
    // The section is stored once every chunk of its manifest is held.
    bool lacking = false;
    if (const std::int32_t rc = r.member.model.place_section(d.store, d.object, offset, p->second.chunks, d.job_id,
                                                             size, p->second.fresh, &lacking);
        rc != 0) {
        refuse(out, rc);
        return;
    }
    std::uint8_t stored = 0;
    if (!lacking) {
        // A lacking section stays pending instead, so a further store with the same id can bring
        // the rest. After the erase p is invalid and must not be used.
        d.pending.erase(p);
        stored = 1;
    } else if (all == 1) {
        sim.violate(r, "all chunks said provided, yet the section lacks some");
    }
    out.fields.u8(txn);
    out.fields.u8(0);
    out.fields.u8(stored);
    // The id is repeated when the section was stored: id 7 answers 7, 0, 1, 7, or 7, 0, 0, 0 while
    // chunks are lacking.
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
    // 1 + 1 + 8 + 4 + 1 + 1 bytes.
    sim.expect_end(r, body_start(v) + 16);
    check_payload_id(sim, r, txn);
    if (!in_mode(r, out, DataSession::Mode::ReadSections)) return;
    DataSession& d = r.conn.data;
    std::vector<ChunkRef> chunks;
    if (const std::int32_t rc = r.member.model.section_chunks(d.store, d.object, offset, size, &chunks); rc != 0) {
        refuse(out, rc);
        return;
    }
    // Summed from the chunks because they need not cover exactly the size asked; the position and
    // the end flag go by this sum.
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
    // Set when the section came out shorter than asked because the object ends. With an object of
    // 10000 bytes, 4096 asked at 8000 gives 2000 and the flag; 4096 asked at 5904 is filled
    // completely, so the flag is 0 although the end is reached.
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
    // The client sends back records in the manifest's own format, so the same parser serves here
    // as in handle_match.
    if (!parse_manifest(sim, r, count, &wanted)) {
        out.status = kStatusInvalidFrame;
        return;
    }
    if (!in_mode(r, out, DataSession::Mode::ReadSections)) return;
    for (const ChunkRef& c : wanted) {
        // Together with the algorithm byte this makes the 23-byte head that read_chunk_heads also
        // expects. Chunks go out in the order asked, and one asked for twice is sent twice.
        put_ref(out.payload, c);
        out.payload.push_back(kNoCompression);
        if (!r.member.model.append_chunk(c.sha, c.size, &out.payload)) {
            // The head just written and any chunks before it are dropped, so a refusal carries no
            // half-built data.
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

// The rows are static, so the span outlives the call.
std::span<const OpcodeRow> section_handlers() {
    return kRows;
}

}  // namespace vederivi_sim
