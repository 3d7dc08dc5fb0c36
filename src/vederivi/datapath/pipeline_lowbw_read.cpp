// Low-bandwidth read: each section is rebuilt on the client from its manifest and its
// distinct chunks, each fetched once however often it occurs.
#include <array>
#include <cstdlib>
#include <new>
#include <unordered_map>

#include "pipeline_private.hpp"

namespace {

// A chunk's digest as a key: a section lists thousands of chunks, and finding each one
// among the distinct ones by a scan would cost the square of their number.
using HashKey = std::array<std::uint8_t, OSCLT_SHA1_HASH_LENGTH>;
// Uses the leading bytes of the digest as the bucket hash. Digests that agree in those bytes
// merely share a bucket, since the map still compares whole keys. The copy avoids reading a size_t
// from a byte array that may not be aligned for one.
struct HashKeyHash {
    std::size_t operator()(const HashKey& k) const {
        std::size_t h;  // the digest's bytes are uniform already
        std::memcpy(&h, k.data(), sizeof h);
        return h;
    }
};
using HashIndex = std::unordered_map<HashKey, std::uint32_t, HashKeyHash>;

HashKey key_of(const std::uint8_t* hash) {
    HashKey k;
    std::memcpy(k.data(), hash, k.size());
    return k;
}

constexpr const char* kSrc = "objectstoreclient/lib/src/mod_pipeline/ClientPipelinePrivate";

using Ctx = pln::Ctx;
using Session = OSCLTPLNPRV_sLowBWReadPipelineContextType;

Session& lbr(Ctx* p) { return p->SessionUnion.LowBandwidthReadSession; }

// Also serves a Start that failed halfway, where some pointers are null. It does not touch
// pReadAhead, which End drops before calling this.
void free_buffers(Ctx* p) {
    Session& r = lbr(p);
    for (OSCMN_sBufferType* b : {&r.Buffer, &r.TransportManifestBuffer, &r.TransportChunkDataBuffer}) {
        std::free(b->pBufferLocation);
        *b = OSCMN_sBufferType{0, nullptr};
    }
    std::free(r.pSectionChunkManifestArray);
    std::free(r.pUnmatchedChunkManifestArray);
    std::free(r.pUnmatchedChunkArray);
    r.pSectionChunkManifestArray = r.pUnmatchedChunkManifestArray = nullptr;
    r.pUnmatchedChunkArray = nullptr;
}

// Rebuilds one section within an open transaction: fetch the manifest, reduce it to distinct
// chunks, fetch those, then lay them out in manifest order. On entry pPayload->BufferSize is the
// room at its location; on success it is the number of bytes written.
std::int32_t rebuild(Ctx* p, std::uint64_t offset, OSCLTCHK_sChunkingContextType* c, OSCMN_sBufferType* pPayload,
                     bool* pPartialData) {
    Session& r = lbr(p);
    const auto* log = &p->LogContext;
    std::uint32_t actualSize = 0, numChunks = 0;
    std::int32_t rc = osCltTeamData_ObjectGetSectionManifest(
        p->pTeamingDataContext, p->pClientCredentials, c, r.SectionTransactionId, offset, p->DataBufferSize, true, &actualSize, &numChunks, pPartialData, &r.TransportManifestBuffer,
        &r.LowBandwidthStatistics);
    if (rc != 0) CHK_FAIL(log, rc, "Failed to get section manifest. callStatus : %d", rc);
    // The manifest and chunk arrays were allocated with MaximumSectionChunks entries, so a larger
    // count must be refused before anything is copied into them.
    if (numChunks > r.MaximumSectionChunks)
        CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR,
                 "numChunksInSection (%u) returned from server bigger than MaximumSectionChunks (%u).", numChunks,
                 r.MaximumSectionChunks);
    if (actualSize > pPayload->BufferSize)
        CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "actualSectionSize (%u) returned from server bigger than maxSectionSize (%u).",
                 actualSize, pPayload->BufferSize);
    std::uint32_t listed = 0;
    rc = osCltChk_PopulateClientSectionManifestBuffer(c, r.MaximumSectionChunks, r.pSectionChunkManifestArray, &listed,
                                                      false);
    if (rc != 0)
        CHK_FAIL(log, rc, "Failed to populate the external manifest array from chunking context, callStatus : %d.", rc);
    // The count in the reply and the count in the chunking context must agree, or the section
    // would be rebuilt from an incomplete list.
    if (listed != numChunks)
        CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR,
                 "Number of chunks in section : %u mismatch with number of chunks returned from chunking context : %u.",
                 numChunks, listed);
    // The distinct chunks, first occurrence kept.
    std::uint32_t distinct = 0;
    HashIndex index;
    // The map may throw; turning that into an error code lets the function return normally, so its
    // caller still ends the transaction.
    try {
        index.reserve(listed);
        for (std::uint32_t k = 0; k < listed; ++k) {
            const auto& m = r.pSectionChunkManifestArray[k];
            // An insert succeeds only for a digest not seen before, so a manifest of A, B, A, C
            // leaves A, B, C in the unmatched array and distinct at 3. There can be no more
            // distinct chunks than listed ones, so the array, which has the same capacity, cannot
            // overflow.
            if (index.emplace(key_of(m.Hash.Hash), distinct).second) r.pUnmatchedChunkManifestArray[distinct++] = m;
        }
    } catch (const std::bad_alloc&) {
        CHK_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE, "Failed to allocate the index of %u chunks.", listed);
    }
    rc = osCltTeamData_ObjectGetSectionChunks(p->pTeamingDataContext, p->pClientCredentials, c, r.SectionTransactionId,
                                              offset, actualSize, distinct,
                                              r.pUnmatchedChunkManifestArray, &r.TransportManifestBuffer,
                                              &r.TransportChunkDataBuffer, &r.LowBandwidthStatistics);
    if (rc != 0) CHK_FAIL(log, rc, "Failed to get section chunks. callStatus : %d", rc);
    std::uint32_t copiedChunks = 0;
    rc = osCltChk_PopulateClientSectionChunkDataBuffer(c, r.MaximumSectionChunks, r.pUnmatchedChunkArray, nullptr,
                                                       &copiedChunks);
    if (rc != 0)
        CHK_FAIL(log, rc, "Failed to populate the external chunk data buffer from chunking context, callStatus : %d.",
                 rc);
    // Each distinct chunk asked for must have come back; the lookup below works on exactly this
    // many records.
    if (copiedChunks != distinct)
        CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "numberOfChunksCopied (%u) mismatch with requested unmatchedManifestArraySize (%u).",
                 copiedChunks, distinct);
    // The fetched chunks by digest (the first of equal ones, as a scan would find it).
    index.clear();
    try {
        // Runs from the last record to the first, so for equal digests the lowest position is
        // written last and stays. The test comes before the decrement, which keeps the unsigned
        // counter valid: 3 records give 2, 1, 0, and none gives no turn.
        for (std::uint32_t j = distinct; j-- > 0;) index[key_of(r.pUnmatchedChunkArray[j].ChunkManifest.Hash.Hash)] = j;
    } catch (const std::bad_alloc&) {
        CHK_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE, "Failed to allocate the index of %u chunks.", distinct);
    }
    // The write position in the payload. For chunks A, B, A of 4, 6 and 4 bytes it goes 0, 4, 10
    // and ends at 14, with A copied twice from the single fetched record.
    std::uint32_t at = 0;
    for (std::uint32_t k = 0; k < listed; ++k) {
        const auto& m = r.pSectionChunkManifestArray[k];
        const auto found = index.find(key_of(m.Hash.Hash));
        const OSCLT_sChunkType* chunk = found != index.end() ? &r.pUnmatchedChunkArray[found->second] : nullptr;
        // Looking chunks up by digest means the order in which they were returned does not matter,
        // but a listed digest without a record ends the rebuild.
        if (chunk == nullptr)
            CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "Failed to find matching unique manifest record for manifest record %u.",
                     k);
        // Tested before the copy and added in 64 bits, so the sum cannot wrap and slip under the
        // limit. With room for 1000 bytes, 900 written and a chunk of 200, the sum of 1100 is
        // refused.
        if (std::uint64_t{at} + chunk->ChunkData.ChunkDataSize > pPayload->BufferSize)
            CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR,
                     "Data buffer overrun detected. Chunk : %u. Buffer size : %u, current offset : %u, chunk size : %u",
                     k, pPayload->BufferSize, at, static_cast<unsigned>(chunk->ChunkData.ChunkDataSize));
        std::memcpy(pPayload->pBufferLocation + at, chunk->ChunkData.pChunkData, chunk->ChunkData.ChunkDataSize);
        at += chunk->ChunkData.ChunkDataSize;
    }
    pPayload->BufferSize = at;
    // The chunk sizes must add up to the section size announced with the manifest; a shorter or
    // longer result is an error even though it fitted the buffer.
    if (at != actualSize)
        CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "(%u) mismatch with requested section size (%u).", at, actualSize);
    // The id advances only after a complete rebuild, so a section that failed leaves it for the
    // next attempt. It is one byte wide and goes from 255 back to 0.
    r.SectionTransactionId = static_cast<std::uint8_t>(r.SectionTransactionId + 1);
    return 0;
}

// Wraps rebuild in a chunking transaction. Each call opens its own and closes it again before
// returning, whether or not the rebuild worked.
std::int32_t osCltPlnPrv_GetManifestAndChunks(Ctx* p, std::uint64_t offset, OSCMN_sBufferType* pPayload,
                                              bool* pPartialData) {
    if (p == nullptr) CHK_FAIL(nullptr, OSCLT_CLTERR_NULL_PARAMETER, "The given pipeline context is null.");
    const auto* log = &p->LogContext;
    if (pPayload == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "The given data payload is null.");
    if (pPartialData == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "The given pPartialData is null.");
    Session& r = lbr(p);
    OSCLTCHK_sChunkingContextType* c = nullptr;
    // A copy of the descriptor is handed over, so the session's own size and pointer stay as they
    // were whatever happens to this one.
    OSCMN_sBufferType data = r.TransportChunkDataBuffer;
    std::int32_t rc = osCltChk_StartTransaction(log, &data, r.SectionTransactionId, nullptr, r.MaximumSectionChunks,
                                                &p->ObjectStorageMode, p->pSessionOptions, nullptr, 0, &c);
    // The caller gets the general internal error; the code the chunker gave appears only in the
    // log.
    if (rc != 0) CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "Failed to start transaction %u, error %d.", 0u, rc);
    r.LowBandwidthStatistics.NumberOfTransactionsStarted += 1;
    // The result is held rather than returned at once, because the transaction has to be ended
    // after a failure as well.
    std::int32_t status = rebuild(p, offset, c, pPayload, pPartialData);
    if (osCltChk_EndTransaction(&c, &p->PipelineAPICallMetrics.ChunkingAPICallMetrics) != 0) {
        osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__, "Failed to end transaction. Error : %d.",
                     OSCLT_ERR_INTERNAL_ERROR);
        // A failure to end the transaction is reported only if the rebuild succeeded, so the
        // earlier cause is not hidden.
        if (status == 0) status = OSCLT_ERR_INTERNAL_ERROR;
    }
    r.LowBandwidthStatistics.NumberOfTransactionsEnded += 1;
    return status;
}

// The section at offset, rebuilt into dest (a buffer of Buffer's size).
std::int32_t refill(Ctx* p, std::uint64_t offset, std::uint8_t* dest, std::uint32_t* got, bool* partial) {
    // States the full capacity anew for each section, since a rebuild overwrites this field with
    // the bytes it produced. The session's Buffer entry keeps its size that way.
    OSCMN_sBufferType payload{lbr(p).Buffer.BufferSize, dest};
    const std::int32_t rc = osCltPlnPrv_GetManifestAndChunks(p, offset, &payload, partial);
    *got = rc == 0 ? payload.BufferSize : 0;
    return rc;
}

}  // namespace

// Allocates everything a section needs up front, so that reads reuse the same buffers. Ownership
// of the context passes to the caller through *pp, which is set only on success.
std::int32_t osCltPln_StartLowBWReadPipeline(
    const OSCLTTBL_sLogContextType* pLogContext, const OSCMN_sCredentialsType* pClientCredentials,
    const OSCLT_sSessionOptionsType* pSessionOptions, OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
    const OSCMN_sObjectStorageModeType* pObjectStorageMode, std::uint32_t dataBufferSize,
    std::uint32_t maxManifestDataSize, std::uint32_t maxChunkDataBufferSize, std::uint32_t maxSectionChunks,
    std::uint64_t readOffset, bool bufferedMode, std::uint32_t threadCount, OSCLTPLN_sClientPipelineContextType** pp) {
    const pln::StartArgs args{pLogContext,       pClientCredentials, pSessionOptions, pTeamingDataContext,
                              pObjectStorageMode, threadCount,        dataBufferSize,  readOffset};
    if (auto rc = pln::check_start_args(args, pp); rc != 0) return rc;
    chk::Timer timer;
    Ctx* p = nullptr;
    if (auto rc = pln::start_context(args, OSCLTPLNPRV_LOW_BANDWIDTH_READ_MODE, "PLBR", pln::kStartLowBWRead, &p);
        rc != 0)
        return rc;
    std::int32_t status = 0;
    Session& r = lbr(p);
    OSCLTCHK_sBufferDimensionsType d{};
    // This mode is refused when the context already exists, so the error goes into status and
    // leaves through the shared cleanup below instead of returning here.
    if (!bufferedMode) {
        osCltTbl_Log(&p->LogContext, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                     "Low bandwidth read pipeline not implemented for unbuffered mode.");
        status = OSCLT_ERR_INTERNAL_ERROR;
    } else {
        r.BufferedMode = true;
        status = osCltChk_CalculateDimensioningForStorageMode(&p->LogContext, dataBufferSize, pObjectStorageMode, &d);
    }
    // Does nothing and yields null once status is set. The calls below can therefore follow one
    // another without tests between them, and the first failure is the one reported.
    auto alloc = [&](std::uint64_t size) -> std::uint8_t* {
        std::uint8_t* m = status == 0 ? pln::allocate(size) : nullptr;
        if (status == 0 && m == nullptr) {
            osCltTbl_Log(&p->LogContext, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                         "Failed to allocate %u bytes of memory.", static_cast<unsigned>(size));
            status = OSCLT_CLTERR_MALLOC_FAILURE;
        }
        return m;
    };
    // Room for the requested size plus one chunk of the largest size for this storage mode:
    // 1000000 and 25000 would give 1025000. If the dimensioning failed, d is still zero, but alloc
    // then allocates nothing.
    const std::uint64_t bufferSize = std::uint64_t{dataBufferSize} + d.MaxChunkSize;
    r.Buffer = OSCMN_sBufferType{static_cast<std::uint32_t>(bufferSize), alloc(bufferSize)};
    r.TransportManifestBuffer = OSCMN_sBufferType{maxManifestDataSize, alloc(maxManifestDataSize)};
    r.TransportChunkDataBuffer = OSCMN_sBufferType{maxChunkDataBufferSize, alloc(maxChunkDataBufferSize)};
    // This array and the two after it have one entry per permitted chunk; the same number is saved
    // as MaximumSectionChunks, the limit rebuild tests against. Changing one without the other
    // would break that test.
    r.pSectionChunkManifestArray = reinterpret_cast<OSCLT_sChunkManifestType*>(
        alloc(std::uint64_t{maxSectionChunks} * sizeof(OSCLT_sChunkManifestType)));
    r.pUnmatchedChunkManifestArray = reinterpret_cast<OSCLT_sChunkManifestType*>(
        alloc(std::uint64_t{maxSectionChunks} * sizeof(OSCLT_sChunkManifestType)));
    r.pUnmatchedChunkArray =
        reinterpret_cast<OSCLT_sChunkType*>(alloc(std::uint64_t{maxSectionChunks} * sizeof(OSCLT_sChunkType)));
    // The one exit for each failure since the context was made. The buffers go first, as they are
    // found through the context.
    if (status != 0) {
        chk::fail(&p->LogContext, kSrc, __func__, status);
        free_buffers(p);
        pln::free_context(&p);
        return status;
    }
    r.SectionTransactionId = 0;
    r.MaximumSectionChunks = maxSectionChunks;
    pln::add_call_time(p, pln::kStartLowBWRead, timer);
    *pp = p;
    return 0;
}

std::int32_t osCltPln_ReadFromLowBWReadPipeline(OSCLTPLN_sClientPipelineContextType* p, OSCMN_sBufferType* pDataRead) {
    chk::Timer timer;
    bool done = false;
    // The context may be null here, so the size is read only after a test, and the session is not
    // touched until this call has let the read go on.
    if (auto rc = pln::byte_call_start(p, pDataRead, true, pln::kReadFromLowBW, OSCLTPLNPRV_LOW_BANDWIDTH_READ_MODE,
                                       p == nullptr ? 0 : p->DataBufferSize, &done);
        rc != 0 || done)
        return rc;
    Session& r = lbr(p);
    // The shared buffered reader works on this session's buffer, leftover count and statistics,
    // all passed in; refill is how it obtains another section.
    const std::int32_t status = pln::buffered_read(
        p, pDataRead,
        {r.Buffer.pBufferLocation, r.BytesInDataBufferFromPreviousTransportReadBytesCall, r.ReadStatistics,
         r.Buffer.BufferSize, r.Buffer.BufferSize, r.pReadAhead},
        refill);
    // Partial data is an outcome for the caller to see, not a breakdown, so it is timed like a
    // good read and its code is passed on. Other errors return without being timed.
    if (status != 0 && status != OSCLT_ERR_PARTIAL_DATA) return status;
    pln::add_call_time(p, pln::kReadFromLowBW, timer);
    return status;
}

std::int32_t osCltPln_EndLowBWReadPipeline(OSCLTPLN_sClientPipelineContextType** pp, std::uint64_t* pObjectOffset,
                                           OSCMN_sClientPipelineStatisticsType* pStats,
                                           OSCLTPLN_sPipelineAPICallMetricsType* pMetrics) {
    bool foldAllowed = false;
    std::int32_t status = 0;
    chk::Timer timer;
    Ctx* p = pln::end_begin(pp, true, pObjectOffset, pStats, pMetrics, pln::kEndLowBWRead,
                            OSCLTPLNPRV_LOW_BANDWIDTH_READ_MODE, &foldAllowed, &status);
    if (p == nullptr) return status;
    Session& r = lbr(p);
    // The read-ahead is dropped first, while the context and the buffers are still there.
    pln::drop_read_ahead(&r.pReadAhead);
    // Bytes still held over in the buffer are added to the object offset before end_fold is given
    // the context; the count is then cleared so that they cannot be added twice.
    p->DataBufferObjectOffset += r.BytesInDataBufferFromPreviousTransportReadBytesCall;
    r.BytesInDataBufferFromPreviousTransportReadBytesCall = 0;
    // The closing figures are gathered even when status holds an error, as long as end_begin
    // allowed it. A failure here is reported only if there was none before.
    if (foldAllowed) {
        const std::int32_t rc = pln::end_fold(p, pln::kEndLowBWRead, timer, pObjectOffset, pStats, pMetrics);
        if (status == 0) status = rc;
    }
    // Runs on failures too, so a context that end_begin returned is released whatever the status;
    // the buffers must go before the context that points to them.
    free_buffers(p);
    pln::free_context(pp);
    return status;
}
