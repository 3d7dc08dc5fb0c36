// The fake teaming data calls (see fake_teaming.hpp).
#include "fake_teaming.hpp"

#include <lzo/lzo1x.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace fake_teaming {
namespace {

// Stands in for the teaming data calls with an in-memory store that tests fill, steer and inspect.
// A Guard publishes its Store through this pointer; each data call dereferences it unchecked and
// holds the store's mutex, so a Guard must be alive around them. Knobs can force a status or
// distort a reply, while counters and logs keep what was called. Section writes take two steps:
// the match call leaves a pending manifest, and the store call with the same transaction id turns
// it into chunks and object bytes. Scratch pad calls work on separate partitions in the same
// Store.
Store* g_store = nullptr;

// What a match call leaves for the store call: where the section goes, how long it is, and the
// full chunk list, including chunks the store already had.
struct Pending {
    std::uint64_t offset;
    std::uint32_t size;
    // The sizes here add up to the size field, since the match call refuses a section where they
    // don't. The store call relies on that when it copies chunks into the object.
    std::vector<ChunkRef> manifest;
};
// Keyed by section transaction id. The data calls touch it with the store's mutex held. A second
// match with the same id replaces the first entry.
std::map<std::uint8_t, Pending> g_pending;

// A SHA-1 is already uniform: its first eight bytes serve as the set's hash.
struct HashOfHash {
    std::size_t operator()(const Hash& h) const {
        std::uint64_t v = 0;
        std::memcpy(&v, h.data(), sizeof v);
        return static_cast<std::size_t>(v);
    }
};

// Looks up the status a test has set for a call name; a name without an entry means 0, success.
// Expects the caller to hold the store's mutex. The name must match the test's key exactly, or the
// forced failure never happens.
std::int32_t knob_status(Store& s, const char* call) {
    auto it = s.knobs.status.find(call);
    return it == s.knobs.status.end() ? 0 : it->second;
}

// Splits a transport manifest into records of 22 bytes: a 20-byte SHA-1, then the chunk size as
// two bytes, high byte first. Size bytes 0x10 0x00 give 4096. A tail shorter than a record is
// ignored, so 50 bytes yield two records.
std::vector<ChunkRef> parse_manifest(const std::uint8_t* p, std::uint32_t bytes) {
    std::vector<ChunkRef> v;
    for (std::uint32_t o = 0; o + 22 <= bytes; o += 22) {
        ChunkRef r;
        std::memcpy(r.hash.data(), p + o, 20);
        r.size = static_cast<std::uint16_t>(p[o + 20] << 8 | p[o + 21]);
        v.push_back(r);
    }
    return v;
}

// Writes the same 22-byte record that parse_manifest reads; the two must change together.
void put_ref(std::vector<std::uint8_t>& out, const ChunkRef& r) {
    out.insert(out.end(), r.hash.begin(), r.hash.end());
    out.push_back(static_cast<std::uint8_t>(r.size >> 8));
    out.push_back(static_cast<std::uint8_t>(r.size));
}

// Every chunk of the object in order, with its object offset.
std::vector<std::pair<std::uint64_t, ChunkRef>> object_chunks(Store& s) {
    // Offsets are rebuilt, not stored: each section starts at its map key and each chunk begins
    // where the one before it ended. A section at 8192 with chunks of 4096 and 100 bytes gives
    // 8192 and 12288.
    std::vector<std::pair<std::uint64_t, ChunkRef>> v;
    for (const auto& [offset, refs] : s.sections) {
        std::uint64_t o = offset;
        for (const auto& r : refs) {
            v.emplace_back(o, r);
            o += r.size;
        }
    }
    return v;
}

}  // namespace

// Used both to name chunks when a test fills the store and to check chunk data that arrives, so
// both sides agree on the key.
Hash sha1(const std::uint8_t* p, std::size_t n) {
    Hash h{};
    SHA1(p, n, h.data());
    return h;
}

// Replaces the object with the given chunks, joined in order and listed as one section at offset
// 0. Chunks of 4096 and 100 bytes make an object of 4196 bytes. The chunk index is only added to,
// so chunks of an earlier object still count as present in a later match.
void Store::put_object(const std::vector<std::vector<std::uint8_t>>& chunkBytes) {
    std::vector<ChunkRef> refs;
    object.clear();
    for (const auto& c : chunkBytes) {
        // A chunk's size travels in 16 bits, so a chunk may hold at most 65535 bytes for its
        // reference to be right.
        ChunkRef r{sha1(c.data(), c.size()), static_cast<std::uint16_t>(c.size())};
        chunks[r.hash] = c;
        refs.push_back(r);
        object.insert(object.end(), c.begin(), c.end());
    }
    sections.clear();
    sections[0] = refs;
}

// Makes this guard's store the current one. Pending sections live outside the Store, so they are
// cleared here; otherwise a transaction id left by an earlier test could be stored into this one.
Guard::Guard() {
    g_store = &store;
    g_pending.clear();
}
// After this, a data call has no store to work on, so calls must have finished before the guard
// goes away.
Guard::~Guard() { g_store = nullptr; }

}  // namespace fake_teaming

using fake_teaming::g_store;

// Match step of a section write: takes the section's manifest from the chunking context, works out
// which chunks the store lacks, reports those back to the context and remembers the section for
// the store call. The section counts as pending only once all of this has succeeded.
std::int32_t osCltTeamData_ObjectMatchSection(OSCLTTEAM_sClientTeamingDataContextType*, const OSCMN_sCredentialsType*,
                                              OSCLTCHK_sChunkingContextType* pChunkingTransactionContext,
                                              std::uint8_t sectionTransactionId, std::uint64_t sectionOffsetBytes,
                                              std::uint32_t sectionSizeBytes, OSCMN_sBufferType* pTransportManifestBuffer,
                                              OSCLTBIDPRV_sPreviousOperationDetails*, std::uint32_t* pNumSectionChunks,
                                              std::uint32_t* pNumUnmatchedChunks,
                                              OSCLTPLNPRV_sLowBWPipelineStatisticsType* pStats) {
    auto& s = *g_store;
    std::lock_guard<std::mutex> lock(s.mu);
    // Counted before the forced status is looked up, so attempts that a knob makes fail are
    // counted too. The statistics counter at the end moves only on success.
    ++s.matchCalls;
    if (auto st = fake_teaming::knob_status(s, "MatchSection"); st != 0) return st;
    // A copy of the buffer descriptor: the manifest is read back through the copy, and a change to
    // its size field would not reach the caller's.
    OSCMN_sBufferType out = *pTransportManifestBuffer;
    std::uint32_t bytes = 0, records = 0;
    if (auto rc = osCltChk_PopulateServerSectionManifestBuffer(pChunkingTransactionContext,
                                                               OSCLTCHK_POPULATE_SERVER_SECTION_MANIFEST_FOR_MATCH, 1,
                                                               20, &out, &bytes, &records);
        rc != 0)
        return rc;
    auto manifest = fake_teaming::parse_manifest(out.pBufferLocation, bytes);
    // Summed in 64 bits so that many chunks can't wrap. Chunks of 4096 and 100 bytes fit only a
    // section of exactly 4196 bytes.
    std::uint64_t total = 0;
    for (const auto& r : manifest) total += r.size;
    if (total != sectionSizeBytes) return OSCLT_ERR_PIPELINE_TRANSACTION_INCONSISTENCY;
    // The store lists each chunk it lacks once, in section order. A hashed set: an ordered
    // one costs a tree walk of 20-byte compares per chunk, which the benchmarks would time.
    std::vector<fake_teaming::ChunkRef> missing;
    std::unordered_set<fake_teaming::Hash, fake_teaming::HashOfHash> listed;
    listed.reserve(manifest.size());
    for (const auto& r : manifest) {
        // The insert fails for a hash already listed, which drops repeats. For a section A B A C
        // with B already stored, the reply lists A and C.
        if (s.chunks.count(r.hash) != 0 || !listed.insert(r.hash).second) continue;
        missing.push_back(r);
    }
    // Lets a test check a client against a reply that isn't in section order.
    if (s.knobs.unmatchedBackwards) std::reverse(missing.begin(), missing.end());
    std::vector<std::uint8_t> reply;
    reply.reserve(1);  // an empty reply still has its buffer
    for (const auto& r : missing) fake_teaming::put_ref(reply, r);
    // The context learns here which chunks it has to send; the store call later takes their data
    // from the same context.
    if (auto rc = osCltChk_MarkNewServerChunks(pChunkingTransactionContext, reply.data(),
                                               static_cast<std::uint32_t>(reply.size()),
                                               static_cast<std::uint32_t>(missing.size()), nullptr, nullptr);
        rc != 0)
        return rc;
    // Keeps the whole manifest, not just the missing chunks, because the store call rebuilds the
    // section from all of them.
    fake_teaming::g_pending[sectionTransactionId] = {sectionOffsetBytes, sectionSizeBytes, manifest};
    *pNumSectionChunks = records;
    *pNumUnmatchedChunks = static_cast<std::uint32_t>(missing.size());
    pStats->MatchSectionManifestCallCount += 1;
    return 0;
}

// Store step of a section write: has the context compress and lay out its new chunks, checks them,
// adds them to the chunk index and then rebuilds the section's bytes in the object. It needs a
// successful match with the same transaction id first. Errors after that lookup leave the pending
// entry in place.
std::int32_t osCltTeamData_ObjectStoreSection(OSCLTTEAM_sClientTeamingDataContextType*, const OSCMN_sCredentialsType*,
                                              OSCLTCHK_sChunkingContextType* c, std::uint8_t sectionTransactionId,
                                              std::uint64_t, std::uint32_t, std::uint32_t, std::uint32_t,
                                              OSCMN_sBufferType* pChunkBuffer, std::uint8_t* pNumberOfSectionsStored,
                                              std::uint8_t* pLastCompletedSectionTransactionId,
                                              OSCLTPLNPRV_sLowBWPipelineStatisticsType* pStats) {
    auto& s = *g_store;
    std::lock_guard<std::mutex> lock(s.mu);
    ++s.storeCalls;
    if (auto st = fake_teaming::knob_status(s, "StoreSection"); st != 0) return st;
    // Offset, size and manifest come from this entry; the unnamed section arguments of the call
    // are not looked at.
    auto it = fake_teaming::g_pending.find(sectionTransactionId);
    if (it == fake_teaming::g_pending.end()) return OSCLT_ERR_PIPELINE_TRANSACTION_INCONSISTENCY;
    // Compression has to come before the chunk data buffer is filled, since that buffer carries
    // its result. Thread count and compression are knobs, so a test can run the same section in
    // different ways.
    if (auto rc = osCltChk_CompressNewChunks(c, s.knobs.threadCount, s.knobs.compress); rc != 0) return rc;
    osCltChk_DumpChunkRecords(c);
    OSCMN_sBufferType out = *pChunkBuffer;
    std::uint32_t bytes = 0, records = 0;
    if (auto rc = osCltChk_PopulateServerSectionChunkDataBuffer(c, &out, &bytes, &records, 0, nullptr); rc != 0)
        return rc;
    // Without kept data, the payload is only counted, frame headers included, and the section is
    // reported as stored. Chunk index, object and section list stay as they were, so a later match
    // lists the same chunks as missing again. The knobs that distort the answer don't apply on
    // this path.
    if (!s.knobs.keepData) {
        s.compressedBytesReceived += bytes;
        fake_teaming::g_pending.erase(it);
        *pNumberOfSectionsStored = 1;
        *pLastCompletedSectionTransactionId = sectionTransactionId;
        return 0;
    }
    // Each chunk is checked as a store would: data decompressed within bounds, SHA-1 redone.
    std::map<fake_teaming::Hash, std::uint16_t> sizes;
    // Maps each hash of the section to its uncompressed size. It serves twice: to refuse chunks
    // the section doesn't name, and to bound the decompressed size.
    for (const auto& r : it->second.manifest) sizes[r.hash] = r.size;
    const std::uint8_t* p = out.pBufferLocation;
    std::uint32_t o = 0;
    while (o < bytes) {
        // A frame is a 23-byte header, then the data: 20 bytes of SHA-1, two bytes of data length
        // with the high byte first, and one byte for the algorithm. Fewer than 23 bytes left can't
        // hold a header.
        if (o + 23 > bytes) return OSCLT_ERR_PIPELINE_CHUNK_DATA_PAYLOAD_INCONSISTENCY;
        fake_teaming::Hash h;
        std::memcpy(h.data(), p + o, 20);
        const std::uint16_t len = static_cast<std::uint16_t>(p[o + 20] << 8 | p[o + 21]);
        const std::uint8_t alg = p[o + 22];
        // The length is that of the data as sent, so compressed if the algorithm says so. In a
        // payload of 100 bytes, a first frame may carry at most 77.
        if (o + 23 + len > bytes || sizes.count(h) == 0) return OSCLT_ERR_PIPELINE_CHUNK_DATA_PAYLOAD_INCONSISTENCY;
        std::vector<std::uint8_t> data;
        // Algorithm 0 means the data is sent as it is; 6 means LZO1X. Other values are refused.
        if (alg == 0) {
            data.assign(p + o + 23, p + o + 23 + len);
        } else if (alg == 6) {
            data.resize(sizes[h]);
            // Holds the room available on entry and the bytes produced on return. The buffer has
            // exactly the manifest's size, so a chunk that would grow larger makes the
            // decompressor fail, and a shorter one fails the comparison after it.
            lzo_uint outLen = data.size();
            if (lzo1x_decompress_safe(p + o + 23, len, data.data(), &outLen, nullptr) != LZO_E_OK ||
                outLen != sizes[h])
                return OSCLT_ERR_PIPELINE_CHUNK_DATA_PAYLOAD_INCONSISTENCY;
        } else {
            return OSCLT_ERR_PIPELINE_CHUNK_DATA_PAYLOAD_INCONSISTENCY;
        }
        // The hash is taken over the uncompressed bytes, so it covers both the transfer and the
        // decompression. For uncompressed data it is also what catches a wrong length.
        if (fake_teaming::sha1(data.data(), data.size()) != h) return OSCLT_ERR_PIPELINE_CHUNK_DATA_PAYLOAD_INCONSISTENCY;
        // Chunks enter the index one by one, so those before a bad frame stay there when the call
        // fails. The per-hash count lets a test see whether a chunk was sent more than once.
        s.chunks[h] = std::move(data);
        s.chunkStores[h] += 1;
        // Here only the chunk data counts, without the 23 header bytes.
        s.compressedBytesReceived += len;
        o += 23 + len;
    }
    // The section's bytes, from the chunk index.
    const auto& pend = it->second;
    std::uint64_t at = pend.offset;
    // Grows the object when the section ends past it and never shrinks it. A gap between the old
    // end and the section reads as zeros.
    if (s.object.size() < pend.offset + pend.size) s.object.resize(pend.offset + pend.size);
    for (const auto& r : pend.manifest) {
        auto ch = s.chunks.find(r.hash);
        // Chunks the match found present come from earlier stores, the others from the frames
        // above. One that was reported missing but not sent is caught here. The size check keeps
        // the copy within the chunk.
        if (ch == s.chunks.end() || ch->second.size() != r.size) return OSCLT_ERR_PIPELINE_TRANSACTION_INCONSISTENCY;
        std::memcpy(s.object.data() + at, ch->second.data(), r.size);
        at += r.size;
    }
    // Recorded under its offset, so storing the same offset again replaces the older manifest. The
    // manifest read call takes its chunks from this map.
    s.sections[pend.offset] = pend.manifest;
    // The local reference points into this entry, so it must be erased only after its last use.
    // The two results then follow the knobs; the id is cut to 8 bits, so id 255 with a delta of 1
    // is reported as 0.
    fake_teaming::g_pending.erase(it);
    *pNumberOfSectionsStored = s.knobs.sectionsStored;
    *pLastCompletedSectionTransactionId = static_cast<std::uint8_t>(sectionTransactionId + s.knobs.lastIdDelta);
    pStats->StoreSectionCallCount += 1;
    return 0;
}

// Writes raw bytes at any offset, growing the object with zeros as needed: 50 bytes at 120 into an
// object of 100 make it 170 long, with zeros from 100 to 119. Section list and chunk index are not
// updated, so manifest reads don't follow such writes.
std::int32_t osCltTeamData_ObjectWriteBytes(OSCLTTEAM_sClientTeamingDataContextType*, const OSCMN_sCredentialsType*,
                                            std::uint64_t objectOffset, const OSCMN_sBufferType* pDataPayload,
                                            std::uint32_t containingBufferSize) {
    auto& s = *g_store;
    std::lock_guard<std::mutex> lock(s.mu);
    ++s.writeCalls;
    if (auto st = fake_teaming::knob_status(s, "WriteBytes"); st != 0) return st;
    // The payload may not claim more bytes than the buffer around it holds.
    if (containingBufferSize < pDataPayload->BufferSize) return OSCLT_ERR_INTERNAL_ERROR;
    if (s.object.size() < objectOffset + pDataPayload->BufferSize) s.object.resize(objectOffset + pDataPayload->BufferSize);
    std::memcpy(s.object.data() + objectOffset, pDataPayload->pBufferLocation, pDataPayload->BufferSize);
    return 0;
}

namespace {
// Shared tail of the object and parent reads: copies up to the wanted bytes and sets the payload
// size to what was read. With 1000 bytes held, 200 wanted at offset 900 give 100 and the partial
// flag. The caller must hold the store's mutex.
std::int32_t read_from(fake_teaming::Store& s, const std::vector<std::uint8_t>& bytes, std::uint64_t offset,
                       std::uint64_t wanted, bool* pPartialData, OSCMN_sBufferType* pDataPayload,
                       std::uint32_t containingBufferSize) {
    *pPartialData = false;
    // An offset exactly at the end is already past the extent, so an empty source fails at offset
    // 0. This test must come first, as it keeps the subtraction below from wrapping.
    if (offset >= bytes.size()) return OSCLT_ERR_PAST_EXTENT;
    if (wanted > containingBufferSize) return OSCLT_ERR_INTERNAL_ERROR;
    std::uint64_t n = std::min<std::uint64_t>(wanted, bytes.size() - offset);
    if (n < wanted) *pPartialData = true;
    // Simulates a server that returns less than it could. The flag set just above is overwritten,
    // so a test chooses whether the short read is announced. With a cap of 64, a read of 100 gives
    // 64; reads at or below the cap are unaffected.
    if (s.knobs.readCap != 0 && n > s.knobs.readCap) {
        n = s.knobs.readCap;
        *pPartialData = s.knobs.readCapFlagged;
    }
    std::memcpy(pDataPayload->pBufferLocation, bytes.data() + offset, n);
    // The overreport knob claims one byte more than was copied, to test how a client handles a
    // size that doesn't match.
    pDataPayload->BufferSize = static_cast<std::uint32_t>(n + (s.knobs.readOverreport ? 1 : 0));
    return 0;
}
}  // namespace

// The payload's size field is the request on entry and the result on return. The offset is logged
// before any forced status, so failed reads and retries show up in the log too.
std::int32_t osCltTeamData_ObjectReadBytes(OSCLTTEAM_sClientTeamingDataContextType*, const OSCMN_sCredentialsType*,
                                           std::uint64_t offsetBytes, bool* pPartialData,
                                           OSCMN_sBufferType* pDataPayload, std::uint32_t containingBufferSize,
                                           std::uint64_t* pTotalTimeInGetExtentRegionsCall) {
    auto& s = *g_store;
    std::lock_guard<std::mutex> lock(s.mu);
    ++s.readCalls;
    s.readOffsets.push_back(offsetBytes);
    if (auto st = fake_teaming::knob_status(s, "ReadBytes"); st != 0) return st;
    // Fails reads at one exact offset, whereas the status knob fails them all. This lets a test
    // break a transfer midway.
    if (const auto at = s.knobs.readStatusAt.find(offsetBytes); at != s.knobs.readStatusAt.end()) return at->second;
    *pTotalTimeInGetExtentRegionsCall += 1;
    return read_from(s, s.object, offsetBytes, pDataPayload->BufferSize, pPartialData, pDataPayload,
                     containingBufferSize);
}

// Reads from a parent object, found by its key, instead of the current object. It differs from the
// plain read in one main point: past the parent's end it succeeds with no data.
std::int32_t osCltTeamData_ObjectReadParentExtentBytes(OSCLTTEAM_sClientTeamingDataContextType*,
                                                       const OSCMN_sCredentialsType*,
                                                       const OSCMN_sObjectKeyExtentType* pParentObjectKeyExtent,
                                                       bool* pPartialData, OSCMN_sBufferType* pDataPayload,
                                                       std::uint32_t containingBufferSize,
                                                       std::uint64_t* pTotalTimeInGetExtentRegionsCall) {
    auto& s = *g_store;
    std::lock_guard<std::mutex> lock(s.mu);
    ++s.parentReadCalls;
    if (auto st = fake_teaming::knob_status(s, "ReadParentExtentBytes"); st != 0) return st;
    *pTotalTimeInGetExtentRegionsCall += 1;
    // The key comes with its own length, so it is built from that rather than from a terminator.
    const std::string key(pParentObjectKeyExtent->ObjectKey.String, pParentObjectKeyExtent->ObjectKey.StringSize);
    auto it = s.parents.find(key);
    if (it == s.parents.end()) return OSCLT_ERR_INTERNAL_ERROR;
    // Asks for the smaller of extent and buffer: an extent of 65536 bytes with a buffer of 4096
    // wants 4096. That cut alone doesn't raise the partial flag; only the parent's end or the read
    // cap does.
    const std::uint64_t wanted = std::min<std::uint64_t>(pParentObjectKeyExtent->ObjectExtent.Size, pDataPayload->BufferSize);
    const std::int32_t rc = read_from(s, it->second, pParentObjectKeyExtent->ObjectExtent.Offset, wanted, pPartialData,
                                      pDataPayload, containingBufferSize);
    // Turns the error into an empty, partial success, so the caller sees a parent that ends before
    // the extent rather than a failure.
    if (rc == OSCLT_ERR_PAST_EXTENT) {
        pDataPayload->BufferSize = 0;
        *pPartialData = true;
        return 0;
    }
    return rc;
}

// Lists the chunks that cover a range of the object, puts that manifest in the transport buffer
// and loads it into the chunking context. The actual size can differ from the requested one,
// because chunks are never split.
std::int32_t osCltTeamData_ObjectGetSectionManifest(
    OSCLTTEAM_sClientTeamingDataContextType*, const OSCMN_sCredentialsType*, OSCLTCHK_sChunkingContextType* c,
    std::uint8_t, std::uint64_t sectionOffsetBytes, std::uint32_t sectionSizeBytes, bool, std::uint32_t* pActualSectionSize,
    std::uint32_t* pNumSectionChunks, bool* pPartialData, OSCMN_sBufferType* pTransportManifestBuffer,
    OSCLTPLNPRV_sLowBWPipelineStatisticsType* pStats) {
    auto& s = *g_store;
    std::lock_guard<std::mutex> lock(s.mu);
    ++s.manifestCalls;
    if (auto st = fake_teaming::knob_status(s, "GetSectionManifest"); st != 0) return st;
    *pPartialData = false;
    if (sectionOffsetBytes >= s.object.size()) return OSCLT_ERR_PAST_EXTENT;
    std::vector<std::uint8_t> manifest;
    std::uint32_t size = 0, count = 0;
    bool started = false;
    for (const auto& [o, r] : fake_teaming::object_chunks(s)) {
        if (o < sectionOffsetBytes) continue;
        // The first chunk at or after the offset must start right there. With chunks starting at
        // 0, 4096 and 8192, an offset of 5000 meets 8192 first and is refused.
        if (!started && o != sectionOffsetBytes) return OSCLT_ERR_INTERNAL_ERROR;  // not a chunk boundary
        started = true;
        // Tested before a chunk is added, so the last one may overshoot: with 5000 bytes requested
        // and chunks of 4096, two are listed and the size is 8192.
        if (size >= sectionSizeBytes) break;  // the end moves on to the next chunk boundary
        fake_teaming::put_ref(manifest, r);
        size += r.size;
        ++count;
    }
    // Partial means the object ended before the requested size was reached. A section that ends
    // with the object but is long enough is not partial.
    if (sectionOffsetBytes + size >= s.object.size()) *pPartialData = size < sectionSizeBytes;
    if (manifest.size() > pTransportManifestBuffer->BufferSize) return OSCLT_ERR_INTERNAL_ERROR;
    std::memcpy(pTransportManifestBuffer->pBufferLocation, manifest.data(), manifest.size());
    // The context always gets the true count. The knob that puts the count off by one changes only
    // the number returned to the caller, so the two disagree on purpose.
    if (auto rc = osCltChk_LoadServerSectionManifest(c, size, count, pTransportManifestBuffer->pBufferLocation); rc != 0)
        return rc;
    *pActualSectionSize = size;
    *pNumSectionChunks = count + (s.knobs.manifestCountOff ? 1 : 0);
    pStats->GetSectionManifestCallCount += 1;
    return 0;
}

// Sends the chunks a client lacks: marks them in the context, gets their manifest back from it,
// builds one frame for each and loads the frames into the context as a server's reply. The frame
// layout is the one the section store call checks.
std::int32_t osCltTeamData_ObjectGetSectionChunks(
    OSCLTTEAM_sClientTeamingDataContextType*, const OSCMN_sCredentialsType*, OSCLTCHK_sChunkingContextType* c,
    std::uint8_t, std::uint64_t, std::uint32_t, std::uint32_t n, const OSCLT_sChunkManifestType* pArray,
    OSCMN_sBufferType* pTransportManifestBuffer, OSCMN_sBufferType* pTransportChunkDataBuffer,
    OSCLTPLNPRV_sLowBWPipelineStatisticsType* pStats) {
    auto& s = *g_store;
    std::lock_guard<std::mutex> lock(s.mu);
    ++s.chunkCalls;
    if (auto st = fake_teaming::knob_status(s, "GetSectionChunks"); st != 0) return st;
    // Must come before the manifest is filled, which asks for just the unmatched chunks.
    if (auto rc = osCltChk_MarkNewClientChunks(c, n, pArray); rc != 0) return rc;
    OSCMN_sBufferType req = *pTransportManifestBuffer;
    std::uint32_t bytes = 0, records = 0;
    if (auto rc = osCltChk_PopulateServerSectionManifestBuffer(
            c, OSCLTCHK_POPULATE_SERVER_SECTION_MANIFEST_FOR_UNMATCHED_CHUNKS, 1, 20, &req, &bytes, &records);
        rc != 0)
        return rc;
    std::vector<std::uint8_t> reply;
    // Kept across the loop, so each lookup is handed the position the one before it left.
    std::uint32_t searchPos = 0;
    for (const auto& r : fake_teaming::parse_manifest(req.pBufferLocation, bytes)) {
        OSCLT_sSHA1HashType h;
        std::memcpy(h.Hash, r.hash.data(), 20);
        bool found = false;
        std::uint32_t offset = 0;
        osCltChk_GetChunkOffsetGivenChunkHash(c, &h, &searchPos, &found, &offset);
        // A requested hash must belong to the section the context has loaded; one that the context
        // knows but the store lacks gives a different error below.
        if (!found) return OSCLT_ERR_PIPELINE_MANIFEST_PAYLOAD_INCONSISTENCY;
        auto ch = s.chunks.find(r.hash);
        if (ch == s.chunks.end()) return OSCLT_ERR_INTERNAL_ERROR;
        ++s.chunksRequested;
        // Copies, so that the faults below spoil the reply but not the store's index.
        auto hash = r.hash;
        auto len = static_cast<std::uint16_t>(ch->second.size());
        std::uint8_t alg = 0;
        // The hash fault flips one bit, so data and hash disagree. The length fault sends one byte
        // less, 4095 for a chunk of 4096. The algorithm fault marks plain bytes as LZO. Each chunk
        // in the reply gets the fault.
        if (s.knobs.chunkFault == fake_teaming::ChunkFault::Hash) hash[0] ^= 1;
        if (s.knobs.chunkFault == fake_teaming::ChunkFault::Length) len = static_cast<std::uint16_t>(len - 1);
        if (s.knobs.chunkFault == fake_teaming::ChunkFault::Algorithm) alg = 6;
        reply.insert(reply.end(), hash.begin(), hash.end());
        reply.push_back(static_cast<std::uint8_t>(len >> 8));
        reply.push_back(static_cast<std::uint8_t>(len));
        reply.push_back(alg);
        // Copies by the declared length, so even a shortened chunk leaves the next frame where a
        // reader expects it.
        reply.insert(reply.end(), ch->second.begin(), ch->second.begin() + len);
    }
    if (reply.size() > pTransportChunkDataBuffer->BufferSize) return OSCLT_ERR_INTERNAL_ERROR;
    std::memcpy(pTransportChunkDataBuffer->pBufferLocation, reply.data(), reply.size());
    // Describes the bytes in use, while the buffer's full size is passed separately. The caller's
    // own descriptor is left as it was.
    OSCMN_sBufferType data{static_cast<std::uint32_t>(reply.size()), pTransportChunkDataBuffer->pBufferLocation};
    if (auto rc = osCltChk_LoadServerSectionChunkData(c, n, &data, pTransportChunkDataBuffer->BufferSize); rc != 0)
        return rc;
    pStats->GetSectionChunksCallCount += 1;
    return 0;
}

// Only logs the flush and reports sizes; the store has nothing to write out. The results are
// cleared before the status is looked up, so a failed flush leaves zeros rather than old values.
std::int32_t osCltTeamData_ObjectFlush(OSCLTTEAM_sClientTeamingDataContextType*, const OSCMN_sCredentialsType*,
                                       std::uint64_t writeOffset, const OSCMN_sClientPipelineStatisticsType*,
                                       bool checkpointOnly, bool keepOutstandingTransactions,
                                       std::uint64_t* pObjectDataSize, std::uint64_t* pObjectDataStored,
                                       OSCMN_sJobStatisticsType* pJobStatistics) {
    auto& s = *g_store;
    std::lock_guard<std::mutex> lock(s.mu);
    ++s.flushCalls;
    *pObjectDataSize = 0;
    *pObjectDataStored = 0;
    *pJobStatistics = OSCMN_sJobStatisticsType{};
    const std::int32_t st = fake_teaming::knob_status(s, "Flush");
    // Logged with its status, so a test can tell failed flushes from good ones. A negative flush
    // size on the store then means the object's real size is reported; zero or more is reported as
    // given.
    s.flushes.push_back({writeOffset, checkpointOnly, keepOutstandingTransactions, st});
    if (st != 0) return st;
    *pObjectDataSize = s.flushSize < 0 ? s.object.size() : static_cast<std::uint64_t>(s.flushSize);
    return 0;
}

namespace {

// Logs a seek and returns its forced status. The first name selects the knob, the second goes into
// the log. Failed seeks are logged as well. The truncate flag is only recorded: no seek shortens
// the object. The caller must hold the store's mutex.
std::int32_t record_seek(fake_teaming::Store& s, const char* knob, const char* call, std::uint64_t offset,
                         bool truncate, bool raw, std::uint32_t requested) {
    const std::int32_t st = fake_teaming::knob_status(s, knob);
    s.seeks.push_back({call, offset, truncate, raw, requested, st});
    return st;
}

// An agreed size of 0 means the store accepts what was requested; another value replaces it,
// larger or smaller, so tests can make a client adapt its buffers.
std::uint32_t agreed(const fake_teaming::Store& s, std::uint32_t requested) {
    return s.agreedSize != 0 ? s.agreedSize : requested;
}

// Common body of the two section seeks. Only the section size is negotiated; manifest size, chunk
// data size and overlap come back as requested. It takes the mutex itself, so its callers must not
// hold it. On a forced failure the results are not written.
std::int32_t seek_sections(const char* knob, const char* call, std::uint64_t offset, bool truncate, bool raw,
                           std::uint32_t section, std::uint32_t manifest, std::uint32_t chunks, std::uint16_t overlap,
                           std::uint32_t* pSection, std::uint32_t* pManifest, std::uint32_t* pChunks,
                           std::uint16_t* pOverlap) {
    auto& s = *g_store;
    std::lock_guard<std::mutex> lock(s.mu);
    if (auto st = record_seek(s, knob, call, offset, truncate, raw, section); st != 0) return st;
    *pSection = agreed(s, section);
    *pManifest = manifest;
    *pChunks = chunks;
    *pOverlap = overlap;
    return 0;
}

}  // namespace

// Logged as a raw seek, since this mode writes bytes without chunking.
std::int32_t osCltTeamData_ObjectSeekToWriteBytes(OSCLTTEAM_sClientTeamingDataContextType*, const OSCMN_sCredentialsType*,
                                                  std::uint64_t seekToWriteOffset, bool truncate,
                                                  std::uint32_t requestedDataBufferSize,
                                                  std::uint32_t* pAgreedDataBufferSize) {
    auto& s = *g_store;
    std::lock_guard<std::mutex> lock(s.mu);
    if (auto st = record_seek(s, "SeekToWriteBytes", "WriteBytes", seekToWriteOffset, truncate, true,
                              requestedDataBufferSize);
        st != 0)
        return st;
    *pAgreedDataBufferSize = agreed(s, requestedDataBufferSize);
    return 0;
}

// Truncate is logged as false, as a read has no such option.
std::int32_t osCltTeamData_ObjectSeekToReadBytes(OSCLTTEAM_sClientTeamingDataContextType*, const OSCMN_sCredentialsType*,
                                                 std::uint64_t seekToReadOffset, std::uint32_t requestedDataBufferSize,
                                                 std::uint32_t* pAgreedDataBufferSize) {
    auto& s = *g_store;
    std::lock_guard<std::mutex> lock(s.mu);
    if (auto st = record_seek(s, "SeekToReadBytes", "ReadBytes", seekToReadOffset, false, true, requestedDataBufferSize);
        st != 0)
        return st;
    *pAgreedDataBufferSize = agreed(s, requestedDataBufferSize);
    return 0;
}

// Takes no lock here: seek_sections does, and std::mutex can't be locked twice by one thread.
std::int32_t osCltTeamData_ObjectSeekToWriteSections(
    OSCLTTEAM_sClientTeamingDataContextType*, const OSCMN_sCredentialsType*, std::uint64_t seekToWriteOffset,
    bool truncate, bool isForRawWrite, std::uint32_t requestedSectionSize, std::uint32_t requestedMaximumManifestDataSize,
    std::uint32_t requestedMaximumChunkDataSize, std::uint16_t requestedMaximumOverlappingSectionTransactions,
    std::uint32_t* pAgreedSectionSize, std::uint32_t* pAgreedMaximumManifestDataSize,
    std::uint32_t* pAgreedMaximumChunkDataSize, std::uint16_t* pAgreedMaximumOverlappingSectionTransactions) {
    return seek_sections("SeekToWriteSections", "WriteSections", seekToWriteOffset, truncate, isForRawWrite,
                         requestedSectionSize, requestedMaximumManifestDataSize, requestedMaximumChunkDataSize,
                         requestedMaximumOverlappingSectionTransactions, pAgreedSectionSize,
                         pAgreedMaximumManifestDataSize, pAgreedMaximumChunkDataSize,
                         pAgreedMaximumOverlappingSectionTransactions);
}

std::int32_t osCltTeamData_ObjectSeekToReadSections(
    OSCLTTEAM_sClientTeamingDataContextType*, const OSCMN_sCredentialsType*, std::uint64_t seekToReadOffset,
    bool isForRawRead, std::uint32_t requestedSectionSize, std::uint32_t requestedMaximumManifestDataSize,
    std::uint32_t requestedMaximumChunkDataSize, std::uint16_t requestedMaximumOverlappingSectionTransactions,
    std::uint32_t* pAgreedSectionSize, std::uint32_t* pAgreedMaximumManifestDataSize,
    std::uint32_t* pAgreedMaximumChunkDataSize, std::uint16_t* pAgreedMaximumOverlappingSectionTransactions) {
    return seek_sections("SeekToReadSections", "ReadSections", seekToReadOffset, false, isForRawRead,
                         requestedSectionSize, requestedMaximumManifestDataSize, requestedMaximumChunkDataSize,
                         requestedMaximumOverlappingSectionTransactions, pAgreedSectionSize,
                         pAgreedMaximumManifestDataSize, pAgreedMaximumChunkDataSize,
                         pAgreedMaximumOverlappingSectionTransactions);
}

// No size is agreed here; the log's requested field holds the number of cached parent extents
// instead.
std::int32_t osCltTeamData_ObjectSeekToCloneExtents(OSCLTTEAM_sClientTeamingDataContextType*,
                                                    const OSCMN_sCredentialsType*, std::uint64_t seekToCloneOffset,
                                                    bool truncate, std::uint32_t maximumCachedParentObjectExtents) {
    auto& s = *g_store;
    std::lock_guard<std::mutex> lock(s.mu);
    return record_seek(s, "SeekToCloneExtents", "CloneExtents", seekToCloneOffset, truncate, false,
                       maximumCachedParentObjectExtents);
}

// Has no offset of its own, so 0 is logged. Raw is the opposite of low bandwidth mode.
std::int32_t osCltTeamData_ObjectSeekToReadParentExtents(OSCLTTEAM_sClientTeamingDataContextType*,
                                                         const OSCMN_sCredentialsType*, bool useLowBandwidthMode,
                                                         std::uint32_t requestedDataBufferSize,
                                                         std::uint32_t* pAgreedDataBufferSize) {
    auto& s = *g_store;
    std::lock_guard<std::mutex> lock(s.mu);
    if (auto st = record_seek(s, "SeekToReadParentExtents", "ReadParentExtents", 0, false, !useLowBandwidthMode,
                              requestedDataBufferSize);
        st != 0)
        return st;
    *pAgreedDataBufferSize = agreed(s, requestedDataBufferSize);
    return 0;
}

// Logs the open, then describes the parent. An unknown key still opens, with the data size left at
// its default; it is the later parent read that fails for such a key.
std::int32_t osCltTeamData_ObjectOpenParent(OSCLTTEAM_sClientTeamingDataContextType*, const OSCMN_sCredentialsType*,
                                            const OSCMN_sKeyType* pParentObjectKey, OSCMN_sObjectType* pParentObject) {
    auto& s = *g_store;
    std::lock_guard<std::mutex> lock(s.mu);
    const std::string key(pParentObjectKey->String, pParentObjectKey->StringSize);
    s.parentCalls.push_back("open " + key);
    if (auto st = fake_teaming::knob_status(s, "OpenParent"); st != 0) return st;
    *pParentObject = OSCMN_sObjectType{};
    pParentObject->Key = *pParentObjectKey;
    auto it = s.parents.find(key);
    if (it != s.parents.end()) pParentObject->DataSize = it->second.size();
    return 0;
}

// Logs the close in the same list as the opens, so a test can check their order and pairing. A
// close without an open is not refused here.
std::int32_t osCltTeamData_ObjectCloseParent(OSCLTTEAM_sClientTeamingDataContextType*, const OSCMN_sCredentialsType*,
                                             const OSCMN_sKeyType* pParentObjectKey) {
    auto& s = *g_store;
    std::lock_guard<std::mutex> lock(s.mu);
    s.parentCalls.push_back("close " + std::string(pParentObjectKey->String, pParentObjectKey->StringSize));
    return fake_teaming::knob_status(s, "CloseParent");
}

// Answers that the full extent was examined and holds no regions, without looking at the object.
// The region array is therefore left unwritten.
std::int32_t osCltTeamData_TeamedObjectGetExtentRegions(
    OSCLTTEAM_sClientTeamingDataContextType*, const OSCMN_sCredentialsType*, const OSCMN_sExtentType* pTeamedObjectExtent,
    std::uint32_t, const OSCMN_sKeyType*, bool* pPartialData, bool* pPartialResults,
    OSCMN_sExtentType* pActualTeamedObjectExtent, std::uint32_t* pNumTeamedObjectRegions,
    OSCLT_sTeamedObjectRegionType*, std::uint64_t* pTotalTimeInGetExtentRegionsCall) {
    auto& s = *g_store;
    std::lock_guard<std::mutex> lock(s.mu);
    ++s.regionCalls;
    if (auto st = fake_teaming::knob_status(s, "GetExtentRegions"); st != 0) return st;
    *pPartialData = false;
    *pPartialResults = false;
    *pActualTeamedObjectExtent = *pTeamedObjectExtent;
    *pNumTeamedObjectRegions = 0;
    *pTotalTimeInGetExtentRegionsCall += 1;
    return 0;
}

// Computes no checksum: it returns a default one, also when a failure is forced.
std::int32_t osCltTeamData_VerifyExtent(OSCLTTEAM_sClientTeamingDataContextType*, const OSCMN_sCredentialsType*,
                                        const OSCMN_sExtentType*, OSCMN_eChecksumAlgorithmType,
                                        OSCMN_sVerifyChecksumType* pExtentChecksum) {
    auto& s = *g_store;
    std::lock_guard<std::mutex> lock(s.mu);
    ++s.verifyCalls;
    *pExtentChecksum = OSCMN_sVerifyChecksumType{};
    return fake_teaming::knob_status(s, "VerifyExtent");
}

std::int32_t osCltTeamData_GetTransportStatistics(OSCLTTEAM_sClientTeamingDataContextType*,
                                                  OSCMN_sTransportStatisticsType* pReturnedTransportStatistics) {
    auto& s = *g_store;
    std::lock_guard<std::mutex> lock(s.mu);
    *pReturnedTransportStatistics = OSCMN_sTransportStatisticsType{};
    return fake_teaming::knob_status(s, "GetTransportStatistics");
}

// Logs the clone and answers from the knobs; no bytes move from parent to child. The results are
// filled in even when the status is a failure, so a test can pair an error with the flags and the
// bad parent extent that explain it.
std::int32_t osCltTeamData_ObjectCloneExtent(OSCLTTEAM_sClientTeamingDataContextType*, const OSCMN_sCredentialsType*,
                                             std::uint32_t cloneExtentCacheSize,
                                             std::uint32_t numParentObjectKeyExtentRecords,
                                             const OSCMN_sObjectKeyExtentType* pParentObjectKeyExtentArray,
                                             const OSCMN_sExtentType* pChildObjectExtent, bool* pParentPartialData,
                                             bool* pParentPastExtent, bool* pParentNotOpen, std::uint64_t* pBytesCloned,
                                             OSCMN_sObjectKeyExtentType* pBadParentObjectKeyExtent) {
    auto& s = *g_store;
    std::lock_guard<std::mutex> lock(s.mu);
    s.clones.push_back({cloneExtentCacheSize,
                        {pParentObjectKeyExtentArray, pParentObjectKeyExtentArray + numParentObjectKeyExtentRecords},
                        *pChildObjectExtent});
    // The default answer is the sum of the parent extents: 4096 and 8192 give 12288 bytes cloned.
    // A knob of zero or more replaces it, for example to simulate a clone that stopped early.
    std::uint64_t all = 0;
    for (std::uint32_t k = 0; k < numParentObjectKeyExtentRecords; ++k) all += pParentObjectKeyExtentArray[k].ObjectExtent.Size;
    *pBytesCloned = s.knobs.cloneBytes < 0 ? all : static_cast<std::uint64_t>(s.knobs.cloneBytes);
    *pParentPartialData = s.knobs.clonePartial;
    *pParentPastExtent = s.knobs.clonePastEnd;
    *pParentNotOpen = s.knobs.cloneNotOpen;
    *pBadParentObjectKeyExtent = s.knobs.cloneBad;
    return fake_teaming::knob_status(s, "CloneExtent");
}

// Returns one record for each requested partition, in request order. Partitions the store doesn't
// know get zeros rather than an error. The response array must have room for all requested ids.
std::int32_t osCltTeamData_ScratchPadStat(OSCLTTEAM_sClientTeamingDataContextType*, const OSCMN_sCredentialsType*,
                                          const OSCMN_sKeyType*, std::uint16_t partitionCount,
                                          const std::uint16_t* pPartitionIdArray,
                                          OSCMNI_sScratchPadPartitionStatType* pStatResponseArray,
                                          std::uint16_t* pNumPartitionStatRecordsReturned) {
    auto& s = *g_store;
    std::lock_guard<std::mutex> lock(s.mu);
    ++s.spStatCalls;
    if (auto st = fake_teaming::knob_status(s, "ScratchPadStat"); st != 0) return st;
    std::uint16_t n = 0;
    for (std::uint16_t k = 0; k < partitionCount; ++k) {
        const auto it = s.spPartitions.find(pPartitionIdArray[k]);
        fake_teaming::SpStat st = it == s.spPartitions.end() ? fake_teaming::SpStat{0, 0, 0} : it->second;
        // Partition data, where it has a record size, takes priority over the figures set by hand.
        // The size test also keeps the division below from dividing by zero.
        if (const auto d = s.spData.find(pPartitionIdArray[k]); d != s.spData.end() && d->second.recordSize != 0) {
            const std::uint64_t size = d->second.bytes.size(), R = d->second.recordSize;
            // Rounds up to whole records: 10000 bytes in records of 4096 are 3 blocks, which the
            // record below reports as 12288 physical bytes.
            st = {size, (size + R - 1) / R, d->second.recordSize};
        }
        pStatResponseArray[n++] = {pPartitionIdArray[k], st.logicalSize, st.blocks * st.blockSize, st.blocks, st.blockSize};
    }
    // Two distortions: records in reverse order, and a count that is one too low although the
    // array is filled. A client should match by partition id, not by position, to cope with the
    // first.
    if (s.knobs.spStatSwapped) std::reverse(pStatResponseArray, pStatResponseArray + n);
    *pNumPartitionStatRecordsReturned = static_cast<std::uint16_t>(n - (s.knobs.spStatShort && n > 0 ? 1 : 0));
    return 0;
}

namespace {

// Reads an unsigned number of n bytes, high byte first: 0x01 0x02 gives 258. The result holds 8
// bytes at most.
std::uint64_t be_at(const std::uint8_t* p, int n) {
    std::uint64_t v = 0;
    for (int k = 0; k < n; ++k) v = v << 8 | p[k];
    return v;
}
// Reverse of be_at: appends the low n bytes of the value, high byte first. 258 in four bytes
// becomes 0 0 1 2; higher bytes that don't fit are dropped.
void be_put(std::vector<std::uint8_t>& out, std::uint64_t v, int n) {
    for (int k = n - 1; k >= 0; --k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}
// Partitions 128 to 255 hold records of variable physical size; for the others a header's physical
// size is the record size. Reading and writing both depend on this split.
bool variable_block(std::uint16_t id) { return id >= 128 && id <= 255; }

}  // namespace

namespace fake_teaming {
// Sets a partition's content directly, without frames. Frames logged by earlier writes stay.
void Store::put_sp(std::uint16_t id, std::uint32_t recordSize, std::vector<std::uint8_t> bytes) {
    auto& part = spData[id];
    part.recordSize = recordSize;
    part.bytes = std::move(bytes);
}
}  // namespace fake_teaming

// Applies every frame to its partition, as the store does.
std::int32_t osCltTeamData_ScratchPadWrite(OSCLTTEAM_sClientTeamingDataContextType*, const OSCMN_sCredentialsType*,
                                           std::uint32_t recordsCount, const OSCMN_sBufferType* pRecordsPayload,
                                           std::uint32_t containingBufferSize) {
    auto& s = *g_store;
    std::lock_guard<std::mutex> lock(s.mu);
    ++s.spWriteCalls;
    if (auto st = fake_teaming::knob_status(s, "ScratchPadWrite"); st != 0) return st;
    // Checked before the payload is counted or parsed, so the frame loop can trust the payload
    // size as its limit.
    if (pRecordsPayload->BufferSize > containingBufferSize) return OSCLT_ERR_INTERNAL_ERROR;
    s.spBytesReceived += pRecordsPayload->BufferSize;
    // Benchmarks that keep no data stop here, after the bytes are counted; the frames and their
    // number are then not checked.
    if (!s.knobs.keepData) return 0;
    const std::uint8_t* p = pRecordsPayload->pBufferLocation;
    std::uint32_t at = 0, n = 0;
    while (at < pRecordsPayload->BufferSize) {
        // Each frame starts with a 40-byte header. Comparing what is left, rather than adding to
        // the position, can't wrap.
        if (pRecordsPayload->BufferSize - at < 40) return OSCLT_ERR_INTERNAL_ERROR;
        const std::uint8_t* h = p + at;
        // Header fields, high byte first: partition id at 0, record offset at 2, start within the
        // record at 10, logical size at 14, physical size at 18, then one byte for the algorithm.
        // Byte 23 must be zero.
        const auto id = static_cast<std::uint16_t>(be_at(h, 2));
        const std::uint64_t offset = be_at(h + 2, 8);
        const auto start = static_cast<std::uint32_t>(be_at(h + 10, 4));
        const auto logical = static_cast<std::uint32_t>(be_at(h + 14, 4));
        const auto physical = static_cast<std::uint32_t>(be_at(h + 18, 4));
        const std::uint8_t alg = h[22];
        const bool var = variable_block(id);
        // How many bytes follow depends on the partition. In a variable one with logical 65536 and
        // physical 20000, 20000 follow. In a fixed one with logical 100 and physical 4096, 100
        // follow and 4096 is the record size.
        const std::uint32_t dataBytes = var ? physical : logical;
        if (pRecordsPayload->BufferSize - at - 40 < dataBytes || h[23] != 0) return OSCLT_ERR_INTERNAL_ERROR;
        std::vector<std::uint8_t> plain(h + 40, h + 40 + dataBytes);
        if (alg == 6) {
            plain.assign(logical, 0);
            // Room on entry, bytes produced on return. The data must expand to exactly the logical
            // size.
            lzo_uint outLen = logical;
            if (lzo1x_decompress_safe(h + 40, dataBytes, plain.data(), &outLen, nullptr) != LZO_E_OK || outLen != logical)
                return OSCLT_ERR_INTERNAL_ERROR;
        } else if (alg != 0 || (var && physical != logical)) {
            return OSCLT_ERR_INTERNAL_ERROR;
        }
        // The first frame for an id creates its partition. Each frame sets the record size again,
        // which is always 65536 for variable partitions.
        auto& part = s.spData[id];
        part.recordSize = var ? 65536 : physical;
        // The offset must be a multiple of the record size and the piece must stay within its
        // record. With records of 4096, a start of 4000 and 100 bytes ends at 4100 and is refused.
        if (offset % part.recordSize != 0 || start + logical > part.recordSize) return OSCLT_ERR_INTERNAL_ERROR;
        const std::uint64_t first = offset + start;
        // Writes may overwrite or append but not leave a gap: with 5000 bytes held, a write at
        // 5000 appends and one at 5001 is refused.
        if (first > part.bytes.size()) return OSCLT_ERR_SPARSE_WRITE_NOT_SUPPORTED;
        if (first + logical > part.bytes.size()) part.bytes.resize(first + logical);
        std::copy(plain.begin(), plain.end(), part.bytes.begin() + static_cast<std::ptrdiff_t>(first));
        // Keeps the frame as it came, header included, so a test can examine what was sent. Frames
        // refused above are not kept.
        part.frames.emplace_back(h, h + 40 + dataBytes);
        at += 40 + dataBytes;
        ++n;
    }
    // The declared count is compared at the end, when the frames have already been applied.
    return n == recordsCount ? 0 : OSCLT_ERR_INTERNAL_ERROR;
}

// Returns one framed record for each requested offset, using the 40-byte header that the write
// call parses. Unknown partitions and offsets at or past the end are skipped without an error, so
// the returned count can be lower than the number requested.
std::int32_t osCltTeamData_ScratchPadRead(OSCLTTEAM_sClientTeamingDataContextType*, const OSCMN_sCredentialsType*,
                                          const OSCMN_sKeyType*, std::uint32_t partitionOffsetArraySize,
                                          const OSCMNI_sScratchPadPartitionOffsetType* pPartitionOffsetArray,
                                          OSCMN_sBufferType* pRecordsPayload, std::uint32_t* pNumRecordsReturned,
                                          bool* pPartialData) {
    auto& s = *g_store;
    std::lock_guard<std::mutex> lock(s.mu);
    ++s.spReadCalls;
    s.spReadRequestSizes.push_back(partitionOffsetArraySize);
    if (auto st = fake_teaming::knob_status(s, "ScratchPadRead"); st != 0) return st;
    std::vector<std::uint8_t> out;
    std::uint32_t n = 0;
    *pPartialData = false;
    for (std::uint32_t k = 0; k < partitionOffsetArraySize; ++k) {
        const auto& e = pPartitionOffsetArray[k];
        const auto it = s.spData.find(e.PartitionId);
        if (it == s.spData.end() || e.Offset >= it->second.bytes.size()) continue;
        const auto& part = it->second;
        // The last record may be short: of 10000 bytes in records of 4096, offset 8192 gives 1808.
        const auto logical =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(part.recordSize, part.bytes.size() - e.Offset));
        // Stops at the first record that doesn't fit and raises the partial flag. Records already
        // framed are still returned, and no later, smaller one is tried, which keeps the reply in
        // request order.
        if (out.size() + 40 + logical > pRecordsPayload->BufferSize) {
            *pPartialData = true;
            break;
        }
        be_put(out, e.PartitionId, 2);
        be_put(out, e.Offset, 8);
        // The start within the record is 0, as the data is read from the requested offset itself.
        be_put(out, 0, 4);
        be_put(out, logical, 4);
        // Follows the rule of the write call: the data length for variable partitions, the record
        // size for the others.
        be_put(out, variable_block(e.PartitionId) ? logical : part.recordSize, 4);
        // Completes the header: 2 + 8 + 4 + 4 + 4 bytes so far and 18 zeros make 40. The algorithm
        // byte is among them, so the data counts as uncompressed.
        out.insert(out.end(), 18, 0);
        const auto from = part.bytes.begin() + static_cast<std::ptrdiff_t>(e.Offset);
        out.insert(out.end(), from, from + logical);
        ++n;
    }
    // Cuts bytes off the end to simulate a broken reply, at most as many as there are. The record
    // count is not lowered, so it still includes a cut record.
    out.resize(out.size() - std::min<std::size_t>(out.size(), s.knobs.spShortFrames));
    std::copy(out.begin(), out.end(), pRecordsPayload->pBufferLocation);
    // The size field was the buffer's capacity until here and now becomes the reply's length. The
    // loop above kept the reply within that capacity.
    pRecordsPayload->BufferSize = static_cast<std::uint32_t>(out.size());
    *pNumRecordsReturned = n;
    return 0;
}

std::int32_t osCltTeamData_ScratchPadSync(OSCLTTEAM_sClientTeamingDataContextType*, const OSCMN_sCredentialsType*,
                                          std::uint16_t partitionCount, const std::uint16_t* pPartitionIdArray) {
    auto& s = *g_store;
    std::lock_guard<std::mutex> lock(s.mu);
    if (auto st = fake_teaming::knob_status(s, "ScratchPadSync"); st != 0) return st;
    // Writes are visible at once, so a sync has nothing to do but be logged. Unlike the read and
    // write counters, this log gets an entry only when no failure is forced.
    s.spSyncs.emplace_back(pPartitionIdArray, pPartitionIdArray + partitionCount);
    return 0;
}

std::int32_t osCltTeamData_ScratchPadTruncate(OSCLTTEAM_sClientTeamingDataContextType*, const OSCMN_sCredentialsType*,
                                              std::uint32_t partitionOffsetArraySize,
                                              const OSCMNI_sScratchPadPartitionOffsetType* pPartitionOffsetArray) {
    auto& s = *g_store;
    std::lock_guard<std::mutex> lock(s.mu);
    ++s.spTruncateCalls;
    if (auto st = fake_teaming::knob_status(s, "ScratchPadTruncate"); st != 0) return st;
    for (std::uint32_t k = 0; k < partitionOffsetArraySize; ++k) {
        const auto& e = pPartitionOffsetArray[k];
        // Logged as requested, even when the partition is already shorter. Looking up the
        // partition below creates an empty one if the id is new.
        s.spTruncates.push_back(e);
        auto& part = s.spData[e.PartitionId];
        // Only shortens: of 10000 bytes, an offset of 4096 keeps the first 4096, while 20000
        // changes nothing. Without this test, the resize would add zeros.
        if (e.Offset < part.bytes.size()) part.bytes.resize(e.Offset);
    }
    return 0;
}

// Hands out the capabilities a test has put in the store. On a forced failure the caller's
// structure is left unwritten.
std::int32_t osCltTeamData_GetCachedServerCapabilities(OSCLTTEAM_sClientTeamingDataContextType*,
                                                       OSCMN_sServerCapabilitiesType* pReturnedServerCapabilities) {
    auto& s = *g_store;
    std::lock_guard<std::mutex> lock(s.mu);
    if (auto st = fake_teaming::knob_status(s, "GetCachedServerCapabilities"); st != 0) return st;
    *pReturnedServerCapabilities = s.capabilities;
    return 0;
}
