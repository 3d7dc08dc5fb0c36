// The chunking transaction of one section: its life, its buffer dimensioning, the chunk
// step, and the manifests and chunk-data buffers it builds for the servers.
#include <algorithm>
#include <cstdlib>

#include "chunker_private.hpp"

namespace {

constexpr const char* kSrc = "objectstoreclient/lib/src/mod_chunker/ClientChunker";
constexpr std::uint32_t kFixedBlockMax = 65535;  // chunk sizes are 16-bit

// Modes other than fixed-block pass whatever FixedBlockSizeUsed holds. The start of a transaction
// and the dimensioning both call this before the size is used as a divisor or stored in a record.
bool fixed_block_size_ok(const OSCMN_sObjectStorageModeType* m) {
    return m->DedupeMode != OSCMN_DEDUPEMODE_FIXED_BLOCK_DEDUPE ||
           (m->FixedBlockSizeUsed != 0 && m->FixedBlockSizeUsed <= kFixedBlockMax);
}

// There is no default case, so a value outside the enum falls out of the switch and yields
// "Unknown" for the log text.
const char* reason_name(OSCLTCHK_ePopulateServerSectionManifestReasonType r) {
    switch (r) {
        case OSCLTCHK_POPULATE_SERVER_SECTION_MANIFEST_FOR_BID:
            return "OSCLTCHK_POPULATE_SERVER_SECTION_MANIFEST_FOR_BID";
        case OSCLTCHK_POPULATE_SERVER_SECTION_MANIFEST_FOR_MATCH:
            return "OSCLTCHK_POPULATE_SERVER_SECTION_MANIFEST_FOR_MATCH";
        case OSCLTCHK_POPULATE_SERVER_SECTION_MANIFEST_FOR_UNMATCHED_CHUNKS:
            return "OSCLTCHK_POPULATE_SERVER_SECTION_MANIFEST_FOR_UNMATCHED_CHUNKS";
    }
    return "Unknown";
}

// Frees what the transaction owns: its record table, its copy of the log context and itself. The
// log context lives inside the struct, so it is cleaned before the struct is freed. The table
// pointer may still be null, as after a failed allocation, because free accepts null. The byte
// stream, session options and TTTD state are not touched; they stay with the caller.
void release(OSCLTCHK_sChunkingContextType* c) {
    std::free(c->pChunkManifestBuffer);
    osCltTbl_CleanTubeLogContext(&c->LogContext);
    std::free(c);
}

}  // namespace

// Checks the arguments, then builds a zeroed context holding a table of maximumChunks records. No
// byte is cut here; osCltChk_Chunk does that. The context keeps the given pointers to the stream
// bytes, session options and log context without copying what they point at, so these must outlive
// the transaction. On success the caller owns the context and ends it with
// osCltChk_EndTransaction.
std::int32_t osCltChk_StartTransaction(const OSCLTTBL_sLogContextType* pLogContext,
                                       const OSCMN_sBufferType* pByteStreamBuffer,
                                       std::uint8_t chunkingTransactionId, tttd_state tttdState,
                                       std::uint32_t maximumChunks,
                                       const OSCMN_sObjectStorageModeType* pObjectStorageMode,
                                       const OSCLT_sSessionOptionsType* pSessionOptions,
                                       const OSCLTCA_sExternalChunkerType* pExternalChunker,
                                       std::uint16_t varFixChunkSize,
                                       OSCLTCHK_sChunkingContextType** ppChunkingContext) {
    const auto* log = pLogContext;
    // Cleared before the checks, so a caller that passed a valid pointer finds null there after
    // any failure.
    if (ppChunkingContext != nullptr) *ppChunkingContext = nullptr;
    if (pLogContext == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "The log context handle is null.");
    if (pByteStreamBuffer == nullptr || pByteStreamBuffer->pBufferLocation == nullptr)
        CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "The given buffer is null.");
    if (pByteStreamBuffer->BufferSize == 0)
        CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "The buffer size must be greater than zero.");
    if (pObjectStorageMode == nullptr)
        CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "The object storage mode pointer is null.");
    if (pSessionOptions == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "The session options pointer is null.");
    if (ppChunkingContext == nullptr)
        CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "The chunking context pointer is null.");
    const bool variable = pObjectStorageMode->DedupeMode == OSCMN_DEDUPEMODE_VARIABLE_BLOCK_DEDUPE;
    // A chunker struct without a callback counts as no external chunker, so it is accepted in the
    // other storage modes and beside a VarFix size.
    const bool external = pExternalChunker != nullptr && pExternalChunker->fCallbackFunction != nullptr;
    if (external && !variable)
        CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "External chunkers can only be used in variable block mode");
    if (varFixChunkSize != 0 && !variable)
        CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "VarFix chunker can only be used in variable block mode");
    if (external && varFixChunkSize != 0)
        CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "VarFix chunker and External chunker are mutually exclusive");
    // A block of 0 would divide by zero and one above 65,535 bytes does not fit a chunk record.
    if (!fixed_block_size_ok(pObjectStorageMode))
        CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "Invalid fixed block size %u.", pObjectStorageMode->FixedBlockSizeUsed);

    chk::Timer callTimer;
    // Zeroed memory is relied on later: the stream offset, record count and call metrics start at
    // 0, and a null callback in ExternalChunker means that none was given.
    auto* c = static_cast<OSCLTCHK_sChunkingContextType*>(std::calloc(1, sizeof(OSCLTCHK_sChunkingContextType)));
    if (c == nullptr)
        CHK_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE, "Failed to allocate %u bytes of memory.",
                 static_cast<unsigned>(sizeof(OSCLTCHK_sChunkingContextType)));
    if (osCltTbl_CopyTubeLogContext(&c->LogContext, pLogContext) != 0) {
        // A plain free, since release would also clean a log context whose copy did not succeed.
        std::free(c);
        CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "Unable to copy log context.");
    }
    // The caller's own log context is kept beside the copy because osCltChk_EndTransaction must
    // still report a failure after the copy has been destroyed.
    c->pOriginalLogContext = pLogContext;
    osCltTbl_SetTubeLogSessionInfo(&c->LogContext, OSCLTTBL_CHUNK_MODULE, "CH");
    chk::count(c, chk::kStartTransaction);
    c->ChunkingTransactionId = chunkingTransactionId;
    // Copies the descriptor, that is the address and size, not the bytes. Chunk records later
    // refer to the stream by offset from this address.
    c->ByteStreamBuffer = *pByteStreamBuffer;
    chk::count(c, chk::kStartTransactionManBuf);
    chk::Timer tableTimer;
    const std::size_t tableBytes = std::size_t{maximumChunks} * sizeof(OSCLTCHK_sChunkMetadataRecordType);
    // With maximumChunks 0 one record is still requested, because calloc may return null for a
    // zero size and that would look like a failure. MaximumChunks itself stays 0, so the chunk
    // step still refuses to add a record.
    c->pChunkManifestBuffer =
        static_cast<OSCLTCHK_sChunkMetadataRecordType*>(std::calloc(maximumChunks == 0 ? 1 : maximumChunks,
                                                                    sizeof(OSCLTCHK_sChunkMetadataRecordType)));
    if (c->pChunkManifestBuffer == nullptr) {
        // Logged through the caller's context, as is the failure below, because release destroys
        // the copy held in c.
        osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__, "Failed to allocate %u bytes of memory.",
                     static_cast<unsigned>(tableBytes));
        release(c);
        return chk::fail(log, kSrc, __func__, OSCLT_CLTERR_MALLOC_FAILURE);
    }
    chk::add_time(c, chk::kStartTransactionManBuf, tableTimer.micros());
    c->MaximumChunks = maximumChunks;
    c->ObjectStorageMode = *pObjectStorageMode;
    c->pSessionOptions = pSessionOptions;
    // Without an external chunker the field keeps its zeroes, and the chunk step tests the
    // callback pointer to choose its branch.
    if (external) c->ExternalChunker = *pExternalChunker;
    c->VarFixChunkSize = varFixChunkSize;
    c->TttdState = tttdState;
    c->LastPerformedOperation = START_TRANSACTION_OPERATION;
    chk::add_time(c, chk::kStartTransaction, callTimer.micros());
    *ppChunkingContext = c;
    return 0;
}

// Adds the transaction's metrics to the caller's, frees the context and sets the caller's handle
// to null. A null metrics pointer gives an error status, but the context is freed all the same, so
// the call must not be repeated after that error.
std::int32_t osCltChk_EndTransaction(OSCLTCHK_sChunkingContextType** ppChunkingContext,
                                     OSCLTCHK_sChunkingAPICallMetricsType* pChunkingAPICallMetrics) {
    if (ppChunkingContext == nullptr)
        CHK_FAIL(nullptr, OSCLT_CLTERR_NULL_PARAMETER, "The given pChunkingContext pointer is null.");
    OSCLTCHK_sChunkingContextType* c = *ppChunkingContext;
    if (c == nullptr) CHK_FAIL(nullptr, OSCLT_CLTERR_NULL_PARAMETER, "The given pChunkingContext is null.");
    // Read before release, since c no longer exists when the failure is reported at the end.
    const OSCLTTBL_sLogContextType* orig = c->pOriginalLogContext;
    std::int32_t status = 0;
    if (pChunkingAPICallMetrics == nullptr) {
        osCltTbl_Log(&c->LogContext, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                     "The given pChunkingAPICallMetrics is null.");
        status = OSCLT_CLTERR_NULL_PARAMETER;
    } else {
        chk::Timer t;
        // This call's own count and time go in before the loop, so that the totals handed out
        // include them.
        chk::count(c, chk::kEndTransaction);
        chk::add_time(c, chk::kEndTransaction, t.micros());
        for (std::uint32_t k = 0; k < OSCLTCHK_API_CALL_METRICS; ++k) {
            // Added, not assigned, so one metrics struct can gather several transactions. The
            // caller must give it defined values before the first of them.
            pChunkingAPICallMetrics->APICallCount[k] += c->ChunkingAPICallMetrics.APICallCount[k];
            pChunkingAPICallMetrics->APICallDuration[k] += c->ChunkingAPICallMetrics.APICallDuration[k];
        }
    }
    release(c);
    *ppChunkingContext = nullptr;
    if (status != 0) return chk::fail(orig, kSrc, __func__, status);
    return 0;
}

// Works out, for a section of dataBufferSize bytes, how many chunk records can be needed and how
// large the two transport buffers must be. The worst case is every chunk having the smallest size,
// so the count divides by MinChunkSize. MaximumChunks is a fitting value for the parameter of that
// name in osCltChk_StartTransaction.
std::int32_t osCltChk_CalculateDimensioningForStorageMode(const OSCLTTBL_sLogContextType* pLogContext,
                                                          std::uint32_t dataBufferSize,
                                                          const OSCMN_sObjectStorageModeType* pObjectStorageMode,
                                                          OSCLTCHK_sBufferDimensionsType* pDimensions) {
    const auto* log = pLogContext;
    if (dataBufferSize == 0) CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "Invalid data buffer size.");
    if (pObjectStorageMode == nullptr) CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "pObjectStorageMode is NULL.");
    if (pDimensions == nullptr) CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "pDimensions is NULL.");
    *pDimensions = OSCLTCHK_sBufferDimensionsType{};
    std::uint32_t extraChunk = 0;
    switch (pObjectStorageMode->DedupeMode) {
        case OSCMN_DEDUPEMODE_NONE:
        case OSCMN_DEDUPEMODE_VARIABLE_BLOCK_DEDUPE:
            pDimensions->MinChunkSize = OSCLTPRV_SECTION_AVERAGE_MIN_CHUNK_SIZE;
            pDimensions->MaxChunkSize = OSCLTPRV_SECTION_AVERAGE_MAX_CHUNK_SIZE;
            // The last chunk of a section may be shorter than the minimum, which the division does
            // not count, so one more record is reserved.
            extraChunk = 1;
            break;
        case OSCMN_DEDUPEMODE_FIXED_BLOCK_DEDUPE:
            if (!fixed_block_size_ok(pObjectStorageMode))
                CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "Invalid fixed block size %u.",
                         pObjectStorageMode->FixedBlockSizeUsed);
            pDimensions->MinChunkSize = pDimensions->MaxChunkSize = pObjectStorageMode->FixedBlockSizeUsed;
            break;
        default:
            CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "Unexpected storage mode : %u.",
                     static_cast<unsigned>(pObjectStorageMode->DedupeMode));
    }
    // With fixed blocks of 8,192 bytes, a buffer of 1,048,576 bytes gives 128 chunks. In the other
    // two modes the same division by the minimum size gets 1 added.
    pDimensions->MaximumChunks = dataBufferSize / pDimensions->MinChunkSize + extraChunk;
    pDimensions->TransportManifestBufferSize = pDimensions->MaximumChunks * OSCLTCHK_CHUNK_MANIFEST_RECORD_SIZE + 10240;
    // Room for the whole section uncompressed, one further chunk of the largest size, a head for
    // each possible chunk and a fixed reserve.
    pDimensions->TransportChunkDataBufferSize =
        dataBufferSize + pDimensions->MaxChunkSize + pDimensions->MaximumChunks * OSCLTCHK_CHUNK_RECORD_SIZE + 10240;
    return 0;
}

// Cuts the stream from where the last call stopped up to endOffset and appends one record per
// chunk. endOffset counts from the start of the stream buffer, not from the last cut, and must not
// lie below the offset already reached, since the distance is unsigned. Until isEndOfData is set,
// a tail too short for a sure cut is left for the next call, and *pOffsetReached tells where it
// begins.
std::int32_t osCltChk_Chunk(OSCLTCHK_sChunkingContextType* c, std::uint32_t endOffset, bool isEndOfData,
                            std::uint32_t* pOffsetReached) {
    if (c == nullptr) CHK_FAIL(nullptr, OSCLT_CLTERR_NULL_PARAMETER, "The given pChunkingContext is null.");
    const auto* log = &c->LogContext;
    if (pOffsetReached == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "The given pOffsetReached is null.");
    // Counted ahead of the checks below, so calls that are refused or have nothing to chunk are
    // counted too. Time is added just for calls that run to the end.
    chk::count(c, chk::kChunk);
    chk::Timer timer;
    // Returns without writing *pOffsetReached or changing the transaction's state.
    if (endOffset == 0) {
        OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "No bytes to chunk");
        return 0;
    }
    // Hashing is an accepted earlier step, so chunking and hashing may alternate while a section
    // is still being filled.
    if (auto rc = chk::require_state(c, kSrc, __func__,
                                     {START_TRANSACTION_OPERATION, CHUNK_OPERATION, HASH_CHUNKS_OPERATION});
        rc != 0)
        return rc;
    const OSCMN_sObjectStorageModeType& mode = c->ObjectStorageMode;
    const bool fixedBlock = mode.DedupeMode == OSCMN_DEDUPEMODE_FIXED_BLOCK_DEDUPE;
    // The bytes that must lie ahead before a cut is made while more data may come. With fixed
    // blocks of 4,096 and endOffset 10,000, cuts fall at 4,096 and 8,192; the 1,808 bytes left are
    // fewer than 4,096, so the call stops at 8,192. If the data ends there, they become the last
    // chunk.
    const std::uint32_t runOff = fixedBlock              ? mode.FixedBlockSizeUsed
                                 : c->VarFixChunkSize != 0 ? c->VarFixChunkSize
                                                           : OSCLTPRV_SECTION_AVERAGE_MAX_CHUNK_SIZE;
    const std::uint8_t* buffer = c->ByteStreamBuffer.pBufferLocation;
    std::uint32_t o = c->ByteStreamBufferOffset;
    std::uint32_t count = c->ChunkManifestRecordCount;  // this step is its only writer
    // Writes the record at the current offset, then moves the offset on. It does not check the
    // table, so each path must make sure of a free record first. The count is published after the
    // record is filled, so whoever goes by it finds complete records, and the context's offset
    // moves along, so a later failure leaves records and offset in step.
    auto append = [&](std::uint32_t size) {
        OSCLTCHK_sChunkMetadataRecordType& rec = c->pChunkManifestBuffer[count];
        rec = OSCLTCHK_sChunkMetadataRecordType{};
        rec.ChunkOffset = o;
        rec.UncompressedSize = static_cast<std::uint16_t>(size);
        chk::publish_record_count(c, ++count);
        o += size;
        c->ByteStreamBufferOffset = o;
    };
    for (;;) {
        const std::uint32_t n = endOffset - o;
        if (n < runOff && !isEndOfData) break;
        std::size_t s = 0;
        if (fixedBlock) {
            // At the end of data this yields the short last block, and then 0 once nothing is
            // left, which leads to the exit below.
            s = n < runOff ? n : mode.FixedBlockSizeUsed;
        } else if (c->ExternalChunker.fCallbackFunction != nullptr) {
            // The callback sees the stream from the current cut onward. A result of 0 means it
            // found no cut, and TTTD then chooses one. Larger results must pass both checks below,
            // because the size goes into a 16-bit field and must describe bytes that were offered.
            s = c->ExternalChunker.fCallbackFunction(c->ExternalChunker.pCallbackContext, buffer + o, n);
            if (s > OSCLTPRV_SECTION_AVERAGE_MAX_CHUNK_SIZE)
                CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR,
                         "External chunker callback returned a chunk size (%zu) greater than the maximum (%u)", s,
                         OSCLTPRV_SECTION_AVERAGE_MAX_CHUNK_SIZE);
            // A cut past the bytes offered would describe bytes that are not there.
            if (s > n)
                CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR,
                         "External chunker callback returned a chunk size (%zu) greater than the bytes offered (%u)",
                         s, n);
            if (s == 0) s = tttd_get_break(c->TttdState, buffer + o, n);
        } else if (c->VarFixChunkSize != 0 && n >= runOff) {
            s = c->VarFixChunkSize;
        } else {
            // From a chunk boundary TTTD cuts many chunks at once, faster than one by one.
            std::uint32_t lengths[2048];
            // The number of cuts asked for is held to the records still free, so the appends below
            // need no check of their own. The comparison keeps the subtraction from wrapping when
            // the table is full.
            const std::uint32_t room = count < c->MaximumChunks ? c->MaximumChunks - count : 0;
            const std::size_t k =
                tttd_cut_lengths(c->TttdState, buffer + o, n, lengths, std::min<std::size_t>(std::size(lengths), room));
            if (k != 0) {
                for (std::size_t j = 0; j < k; ++j) append(lengths[j]);
                continue;
            }
            // Reached when the batch gave no cut, for instance because the table has no room. The
            // single cut then passes through the common checks below, which report a full table.
            s = tttd_get_break(c->TttdState, buffer + o, n);
        }
        // No cut was found. While more data may come this is an error, since at least runOff bytes
        // were on offer. At the end of data the remaining bytes, if any, become the last chunk.
        if (s == 0) {
            if (!isEndOfData)
                CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "Unexpectedly failed to find a chunk.");
            if (o < endOffset) {
                if (count >= c->MaximumChunks)
                    CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR,
                             "Unable to add the current chunk record to the internal manifest buffer.");
                append(endOffset - o);
            }
            break;
        }
        // The table is full. The offset reached is still handed back, and the records appended so
        // far stay valid up to it.
        if (count >= c->MaximumChunks) {
            *pOffsetReached = o;
            CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR,
                     "Unable to add the current chunk record to the internal manifest buffer. %u %u, %u", count,
                     c->MaximumChunks, o);
        }
        append(static_cast<std::uint32_t>(s));
    }
    *pOffsetReached = o;
    // Set even when no chunk was cut because too few bytes had arrived.
    chk::set_state(c, CHUNK_OPERATION);
    chk::add_time(c, chk::kChunk, timer.micros());
    OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "WRITEBYTESLOWBW: Chunked up to offset %u in Buffer %u", o,
                 static_cast<unsigned>(c->ChunkingTransactionId));
    OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "pOffsetReached: %u", o);
    return 0;
}

// Cuts a stretch of the buffer ahead of the true chunking, starting at `from` as if a chunk began
// there. It works on a scratch TTTD state and touches no transaction; chunk_joining later decides
// which cuts hold. The scratch state is changed, so it must not be the one a transaction is using.
// Results of an earlier guess in *out are discarded.
void chk::guess_cuts(tttd_state scratch, const std::uint8_t* buffer, std::uint32_t from, std::uint32_t end,
                     GuessedCuts* out) {
    out->from = from;
    out->ends.clear();
    out->atBreak.clear();
    // The guess starts as if no largest-size cut came before it. That is why chunk_joining accepts
    // it only from a cut where the true state is in the same position.
    tttd_set_consecutive_max(scratch, 0);
    const std::size_t maxBreak = tttd_get_max_break_size(scratch);
    std::uint32_t lengths[2048];
    for (std::uint32_t at = from; end > at;) {
        const std::size_t k = tttd_cut_lengths(scratch, buffer + at, end - at, lengths, std::size(lengths));
        // A tail in which no cut is found is left out of the guess; the plain chunk step deals
        // with it later.
        if (k == 0) break;
        for (std::size_t j = 0; j < k; ++j) {
            // Ends are offsets in the whole buffer: from 100,000 with lengths 12,000 and 9,000
            // they are 112,000 and 121,000.
            at += lengths[j];
            out->ends.push_back(at);
            // False for a chunk of the largest size, whose end was set by the limit and adds to
            // the run of largest-size cuts.
            out->atBreak.push_back(lengths[j] < maxBreak);
        }
    }
    // Kept so that the true state can be set to what it would be had it made these cuts itself.
    out->consecutiveMax = tttd_consecutive_max(scratch);
}

// Chunks up to endOffset like the plain step, but takes over guessed cuts once the true ones meet
// them. It assumes a transaction cut by TTTD alone, and a guess made on the same buffer with a
// state set up alike. The end of data is not handled here: the tail needs a later osCltChk_Chunk
// call with isEndOfData set.
std::int32_t chk::chunk_joining(OSCLTCHK_sChunkingContextType* c, std::uint32_t endOffset, const GuessedCuts& guess,
                                std::uint32_t* pOffsetReached) {
    const std::uint32_t runOff = OSCLTPRV_SECTION_AVERAGE_MAX_CHUNK_SIZE;
    const std::size_t maxBreak = tttd_get_max_break_size(c->TttdState);
    // The true cuts up to the guessed start, then one at a time until one meets a guessed
    // cut or passes the last of them.
    std::uint32_t target = std::max(c->ByteStreamBufferOffset, guess.from) + runOff;
    std::size_t g = 0;
    for (;;) {
        // Too few bytes are left to look for a meeting point, so the plain step at the end does
        // the rest.
        if (target > endOffset) break;
        // The step goes on cutting while at least runOff bytes remain before target, that is while
        // its offset is not above target minus runOff. The first target thus carries it past the
        // guessed start, and each later one gives at least one more cut.
        if (auto rc = osCltChk_Chunk(c, target, false, pOffsetReached); rc != 0) return rc;
        const std::uint32_t o = c->ByteStreamBufferOffset;
        const std::uint32_t n = c->ChunkManifestRecordCount;
        while (g < guess.ends.size() && guess.ends[g] < o) ++g;
        // The true cuts have passed the last guessed one, so nothing of the guess can be used.
        if (g == guess.ends.size()) break;
        // Meeting at the same offset is not enough: a run of largest-size cuts is part of the TTTD
        // state and may change the cuts that follow. Both chunks ending here must therefore be
        // shorter than the largest size. The test of n guards the index when there is no record
        // yet.
        const bool trueAtBreak = n != 0 && c->pChunkManifestBuffer[n - 1].UncompressedSize < maxBreak;
        if (guess.ends[g] == o && guess.atBreak[g] && trueAtBreak) {
            // Both cuts leave a fresh state with no largest-size cuts behind it.
            std::size_t taken = guess.ends.size() - g - 1;
            if (taken > c->MaximumChunks - std::min(c->MaximumChunks, n)) break;  // the plain step tells of it
            std::uint32_t count = n;
            // The chunk ending at the meeting point is already recorded, so copying starts with
            // the next. With ends 112,000, 121,000 and 135,000 and a meeting at the first, two
            // records are added: offset 112,000 with size 9,000, and offset 121,000 with size
            // 14,000.
            for (std::size_t j = g + 1; j < guess.ends.size(); ++j) {
                OSCLTCHK_sChunkMetadataRecordType& rec = c->pChunkManifestBuffer[count];
                rec = OSCLTCHK_sChunkMetadataRecordType{};
                rec.ChunkOffset = guess.ends[j - 1];
                rec.UncompressedSize = static_cast<std::uint16_t>(guess.ends[j] - guess.ends[j - 1]);
                chk::publish_record_count(c, ++count);
            }
            // If the meeting point was the last guessed cut, offset and state are right already.
            // Otherwise both must move together to the end of the last record taken over, or the
            // next cut would start from the wrong place or with the wrong run count.
            if (taken != 0) {
                c->ByteStreamBufferOffset = guess.ends.back();
                tttd_set_consecutive_max(c->TttdState, guess.consecutiveMax);
            }
            break;
        }
        target = o + runOff + 1;
    }
    // Cuts what lies beyond the guess, or everything still open if no meeting was found, and sets
    // *pOffsetReached for the records taken over as well.
    return osCltChk_Chunk(c, endOffset, false, pOffsetReached);
}

// Writes chunk hashes into the caller's buffer in section order. For a bid it writes the first
// numKeyHashBytes of a sample of the hashes; for a match, a full record of every chunk; for
// unmatched chunks, a full record of those marked new. A full record is the hash followed by the
// uncompressed size in big-endian order.
std::int32_t osCltChk_PopulateServerSectionManifestBuffer(OSCLTCHK_sChunkingContextType* c,
                                                         OSCLTCHK_ePopulateServerSectionManifestReasonType reason,
                                                         std::uint64_t sparseness, std::uint64_t numKeyHashBytes,
                                                         OSCMN_sBufferType* pManifestBuffer,
                                                         std::uint32_t* pBytesAdded, std::uint32_t* pRecordsAdded) {
    if (c == nullptr) CHK_FAIL(nullptr, OSCLT_CLTERR_NULL_PARAMETER, "The given pChunkingContext is null.");
    const auto* log = &c->LogContext;
    if (pManifestBuffer == nullptr || pManifestBuffer->pBufferLocation == nullptr)
        CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "pManifestBuffer is null.");
    if (pBytesAdded == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "Bytes added is null.");
    if (pRecordsAdded == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "Chunk records added is null.");
    const unsigned long sp = static_cast<unsigned long>(sparseness);
    const unsigned long kb = static_cast<unsigned long>(numKeyHashBytes);
    if (sparseness == 0) CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "sparseness is zero.");
    if (sparseness > 128) CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "sparseness %lu is more than 128.", sp);
    // The mask below is built by doubling, which works out exactly for powers of two alone.
    if ((sparseness & (sparseness - 1)) != 0)
        CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "sparseness %lu is not a power of 2.", sp);
    if (numKeyHashBytes < 1 || numKeyHashBytes > OSCLT_SHA1_HASH_LENGTH)
        CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "numKeyHashBytes %lu out of range (1..%u).", kb, OSCLT_SHA1_HASH_LENGTH);
    if (reason > OSCLTCHK_POPULATE_SERVER_SECTION_MANIFEST_FOR_UNMATCHED_CHUNKS)
        CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "Did not expect %d as reason for calling %s.\n", static_cast<int>(reason),
                 "osCltChk_PopulateServerSectionManifestBuffer");
    // Outside a bid nothing may be sampled or shortened, because full records carry the whole
    // hash.
    if (reason != OSCLTCHK_POPULATE_SERVER_SECTION_MANIFEST_FOR_BID) {
        if (sparseness != 1)
            CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "sparseness passed as %lu but expected 1 when called for reason %s",
                     sp, reason_name(reason));
        if (numKeyHashBytes != OSCLT_SHA1_HASH_LENGTH)
            CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR,
                     "numKeyHashBytes passed as %lu but expected 20 when called for reason %s", kb, reason_name(reason));
    }
    chk::count(c, chk::kPopulateServerSectionManifestBuffer);
    chk::Timer timer;
    if (auto rc = chk::require_state(c, kSrc, __func__, {HASH_CHUNKS_OPERATION, MARK_NEW_CLIENT_CHUNKS_OPERATION});
        rc != 0)
        return rc;
    const std::uint32_t n = chk::record_count(c);
    // Chunks may have been cut after the last hashing; their records would hold no hash yet, so
    // the two counts must agree.
    if (n != c->ChunkHashedCount)
        CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "ChunkManifestRecordCount (%u) != ChunkHashedCount (%u).", n,
                 c->ChunkHashedCount);
    // 0xFF shifted left once per doubling from the sparseness to 256, kept to 8 bits.
    std::uint32_t hashMask = 0xFF;
    // Sparseness 1 shifts eight times and leaves 0, so every chunk is taken. Sparseness 64 shifts
    // twice and leaves 0xFC, so the last hash byte must be 0 to 3, which is 4 of 256 values or one
    // in 64. Sparseness 128 leaves 0xFE.
    for (std::uint64_t s = sparseness; s < 256; s <<= 1) hashMask = (hashMask << 1) & 0xFF;
    *pBytesAdded = 0;
    *pRecordsAdded = 0;
    std::uint8_t* out = pManifestBuffer->pBufferLocation;
    for (std::uint32_t k = 0; k < n; ++k) {
        const OSCLTCHK_sChunkMetadataRecordType& rec = c->pChunkManifestBuffer[k];
        std::uint32_t len = 0;
        switch (reason) {
            case OSCLTCHK_POPULATE_SERVER_SECTION_MANIFEST_FOR_BID:
                // Selection depends on the hash alone, so equal chunks are chosen alike wherever
                // they stand in a section.
                if ((rec.ChunkHash[OSCLT_SHA1_HASH_LENGTH - 1] & hashMask) != 0) continue;
                len = static_cast<std::uint32_t>(numKeyHashBytes);
                break;
            case OSCLTCHK_POPULATE_SERVER_SECTION_MANIFEST_FOR_MATCH:
                len = OSCLTCHK_CHUNK_MANIFEST_RECORD_SIZE;
                break;
            case OSCLTCHK_POPULATE_SERVER_SECTION_MANIFEST_FOR_UNMATCHED_CHUNKS:
                if (!rec.IsNewChunkData) continue;
                len = OSCLTCHK_CHUNK_MANIFEST_RECORD_SIZE;
                break;
        }
        // Asks for the room of a full record even when a bid adds fewer bytes, so a bid buffer
        // needs that much free space at its last entry. The sum is made in 64 bits so that it
        // cannot wrap.
        if (std::uint64_t{*pBytesAdded} + OSCLTCHK_CHUNK_MANIFEST_RECORD_SIZE > pManifestBuffer->BufferSize)
            CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "Buffer overflow detected, %d bytes will be inserted into a buffer of size %d.",
                     static_cast<int>(*pBytesAdded + OSCLTCHK_CHUNK_MANIFEST_RECORD_SIZE),
                     static_cast<int>(pManifestBuffer->BufferSize));
        std::uint8_t* p = out + *pBytesAdded;
        if (len == OSCLTCHK_CHUNK_MANIFEST_RECORD_SIZE) {
            std::memcpy(p, rec.ChunkHash, OSCLT_SHA1_HASH_LENGTH);
            chk::put_be16(p + OSCLT_SHA1_HASH_LENGTH, rec.UncompressedSize);
        } else {
            std::memcpy(p, rec.ChunkHash, len);
        }
        *pBytesAdded += len;
        *pRecordsAdded += 1;
    }
    // A bid leaves the state as it was, so a manifest for matching can still be built from the
    // same hashed section. The other two reasons move the transaction on.
    if (reason == OSCLTCHK_POPULATE_SERVER_SECTION_MANIFEST_FOR_MATCH)
        chk::set_state(c, POPULATE_MANIFEST_BUFFER_OPERATION);
    else if (reason == OSCLTCHK_POPULATE_SERVER_SECTION_MANIFEST_FOR_UNMATCHED_CHUNKS)
        chk::set_state(c, POPULATE_UNMATCHED_MANIFEST_BUFFER_OPERATION);
    chk::add_time(c, chk::kPopulateServerSectionManifestBuffer, timer.micros());
    OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "bytesAdded: %u", *pBytesAdded);
    OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "chunkRecordsAdded: %u", *pRecordsAdded);
    return 0;
}

// Takes a server's list of chunks it lacks and marks them new in the record table. The list must
// keep the order of the section, because the search runs forward only. It may be called again for
// a further server: the marks add up over the calls, while pFlagArray shows what this one list
// named.
std::int32_t osCltChk_MarkNewServerChunks(OSCLTCHK_sChunkingContextType* c, const std::uint8_t* pUnmatchedManifest,
                                          std::uint32_t unmatchedManifestSize, std::uint32_t numUnmatchedRecords,
                                          std::uint32_t* pNumNewlyMarked, bool* pFlagArray) {
    if (c == nullptr) CHK_FAIL(nullptr, OSCLT_CLTERR_NULL_PARAMETER, "The given pChunkingContext is null.");
    const auto* log = &c->LogContext;
    if (pUnmatchedManifest == nullptr)
        CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "The unmatched manifest buffer is null.");
    // The count and the flags belong together: both are given or neither is.
    if ((pNumNewlyMarked == nullptr) != (pFlagArray == nullptr))
        CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER,
                 "pNumNewUnmatchedManifestRecordCount (%p) or pUnmatchedChunkFlagArray (%p) is null.",
                 static_cast<void*>(pNumNewlyMarked), static_cast<void*>(pFlagArray));
    chk::count(c, chk::kMarkNewServerChunks);
    chk::Timer timer;
    if (auto rc = chk::require_state(c, kSrc, __func__, {POPULATE_MANIFEST_BUFFER_OPERATION, MARK_NEW_CHUNKS_OPERATION});
        rc != 0)
        return rc;
    if (std::uint64_t{numUnmatchedRecords} * OSCLTCHK_CHUNK_MANIFEST_RECORD_SIZE != unmatchedManifestSize)
        CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR,
                 "The unmatched manifest buffer size (%u) and the number of unmatched manifest records do not match "
                 "(%u * %u = %u).",
                 unmatchedManifestSize, numUnmatchedRecords, OSCLTCHK_CHUNK_MANIFEST_RECORD_SIZE,
                 numUnmatchedRecords * OSCLTCHK_CHUNK_MANIFEST_RECORD_SIZE);
    const std::uint32_t n = c->ChunkManifestRecordCount;
    // The array must have an entry for each chunk record of the section, not for each record in
    // the list.
    if (pFlagArray != nullptr) std::memset(pFlagArray, 0, n * sizeof(bool));
    std::uint32_t q = 0;
    std::uint32_t marked = 0;
    // With section hashes A, B, A, C and a list of B, C, the search stops at 1 and then at 3. A
    // list of C, B fails, since B lies behind the search by then. The position stays on a match,
    // so the same record repeated at once finds the same chunk and is counted a single time.
    for (std::uint32_t k = 0; k < numUnmatchedRecords; ++k) {
        const std::uint8_t* in = pUnmatchedManifest + std::size_t{k} * OSCLTCHK_CHUNK_MANIFEST_RECORD_SIZE;
        while (q < n && !chk::same_hash(c->pChunkManifestBuffer[q].ChunkHash, in)) ++q;
        if (q == n) {
            chk::HashText h(in);
            CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "Unable to find chunk %u (%s) in buffer.", k, h.text);
        }
        OSCLTCHK_sChunkMetadataRecordType& rec = c->pChunkManifestBuffer[q];
        const std::uint16_t size = chk::get_be16(in + OSCLT_SHA1_HASH_LENGTH);
        // The same hash with another size means that the two sides do not describe the same chunk.
        if (size != rec.UncompressedSize)
            CHK_FAIL(log, OSCLT_ERR_PIPELINE_TRANSACTION_INCONSISTENCY,
                     "Internal chunk (%u) size : %u mismatch with External chunk (%u) size : %u.", q,
                     static_cast<unsigned>(rec.UncompressedSize), k, static_cast<unsigned>(size));
        // Set also for a chunk marked by an earlier list, whereas the count below takes in just
        // the first marking.
        if (pFlagArray != nullptr) pFlagArray[q] = true;
        if (!rec.IsNewChunkData) {
            rec.IsNewChunkData = true;
            ++marked;
        }
    }
    if (pNumNewlyMarked != nullptr) *pNumNewlyMarked = marked;
    c->UnmatchedChunkCount += marked;
    chk::set_state(c, MARK_NEW_CHUNKS_OPERATION);
    chk::add_time(c, chk::kMarkNewServerChunks, timer.micros());
    return 0;
}

namespace {

// The chunk records of the new chunks laid out in the byte-stream buffer itself, ending a
// head per new chunk past the section, so that no page past what they need is touched
// (the room past them, up to `room`, must hold what compressing the payload in place
// adds); *start is where they begin. Chunk k's record ends where chunk k+1's begins and
// lies at or past chunk k's own bytes, so copying from the last chunk to the first
// overwrites only bytes already copied.
std::int32_t lay_out_in_place(OSCLTCHK_sChunkingContextType* c, std::uint32_t room, const bool* pFlagArray,
                              std::uint32_t* start, std::uint32_t* used, std::uint32_t* records) {
    const auto* log = &c->LogContext;
    const std::uint32_t n = c->ChunkManifestRecordCount;
    // The first pass adds up sizes and checks them before a byte is moved, so a refusal here
    // leaves the stream intact. The sums are 64-bit so that the checks cannot be fooled by
    // wrapping.
    std::uint64_t total = 0, count = 0, sectionEnd = 0;
    for (std::uint32_t k = 0; k < n; ++k) {
        const OSCLTCHK_sChunkMetadataRecordType& rec = c->pChunkManifestBuffer[k];
        // Taken over all records, including those not sent, since the layout ends past the whole
        // section.
        sectionEnd = std::max<std::uint64_t>(sectionEnd, std::uint64_t{rec.ChunkOffset} + rec.UncompressedSize);
        if (!rec.IsNewChunkData || (pFlagArray != nullptr && !pFlagArray[k])) continue;
        // A compressed size above the uncompressed one would let a record begin before its own
        // chunk's bytes and overwrite chunks not yet copied.
        if (rec.CompressedSize == 0 || rec.CompressedSize > rec.UncompressedSize) {
            chk::HashText h(rec.ChunkHash);
            CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR,
                     "The chunk size is 0 for chunk %u (%s). UncompressedSize=%u, CompressedSize=%u", k, h.text,
                     static_cast<unsigned>(rec.UncompressedSize), static_cast<unsigned>(rec.CompressedSize));
        }
        total += OSCLTCHK_CHUNK_RECORD_SIZE + rec.CompressedSize;
        ++count;
    }
    const std::uint64_t end = sectionEnd + OSCLTCHK_CHUNK_RECORD_SIZE * count;
    // The first test keeps the start of the layout from falling below the buffer; the second keeps
    // its end, with the room for compression, inside it.
    if (total > end || end + chk::in_place_compression_room(total) > room)
        CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "Buffer overflow detected, inserting %lu bytes in a buffer of size %u.",
                 static_cast<unsigned long>(total), room);
    std::uint8_t* const buffer = c->ByteStreamBuffer.pBufferLocation;
    std::uint64_t at = end;
    // Take chunks of 1,000, 2,000 and 3,000 bytes, the first and third new with 400 and 1,500
    // compressed bytes, and a head of H bytes. The layout ends at 6,000 + 2H. The third chunk's
    // record begins at 4,500 + H and the first's at 4,100, which becomes *start.
    for (std::uint32_t k = n; k-- > 0;) {
        const OSCLTCHK_sChunkMetadataRecordType& rec = c->pChunkManifestBuffer[k];
        if (!rec.IsNewChunkData || (pFlagArray != nullptr && !pFlagArray[k])) continue;
        at -= OSCLTCHK_CHUNK_RECORD_SIZE + rec.CompressedSize;
        std::uint8_t* p = buffer + at;
        // The payload moves before the head is written, because the head may land on this chunk's
        // own bytes. Source and target can overlap, hence memmove.
        std::memmove(p + OSCLTCHK_CHUNK_RECORD_SIZE, buffer + rec.ChunkOffset, rec.CompressedSize);
        std::memcpy(p, rec.ChunkHash, OSCLT_SHA1_HASH_LENGTH);
        chk::put_be16(p + OSCLT_SHA1_HASH_LENGTH, rec.CompressedSize);
        p[OSCLT_SHA1_HASH_LENGTH + 2] = rec.CompressionAlogrithm;
    }
    *start = static_cast<std::uint32_t>(at);
    *used = static_cast<std::uint32_t>(total);
    *records = static_cast<std::uint32_t>(count);
    return 0;
}

}  // namespace

// Gathers the new chunks, or those among them flagged in pFlagArray, into records of hash,
// compressed size, compression algorithm and payload. On success the caller's descriptor is
// changed to cover just the records, so a caller that must free or refill the buffer has to keep
// its first address and size.
std::int32_t osCltChk_PopulateServerSectionChunkDataBuffer(OSCLTCHK_sChunkingContextType* c,
                                                           OSCMN_sBufferType* pChunkDataBuffer,
                                                           std::uint32_t* pBytesAdded, std::uint32_t* pRecordsAdded,
                                                           std::uint32_t numSetFlags, const bool* pFlagArray) {
    if (c == nullptr) CHK_FAIL(nullptr, OSCLT_CLTERR_NULL_PARAMETER, "The given pChunkingContext is null.");
    const auto* log = &c->LogContext;
    if (pChunkDataBuffer == nullptr || pChunkDataBuffer->pBufferLocation == nullptr)
        CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "pChunkBuffer is null.");
    if (pBytesAdded == nullptr || pRecordsAdded == nullptr)
        CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "pChunkBuffer is null.");
    chk::count(c, chk::kPopulateServerSectionChunkData);
    chk::Timer timer;
    // Filling is itself an accepted earlier step, so a separate buffer can be filled for each of
    // several servers from one compressed section.
    if (auto rc =
            chk::require_state(c, kSrc, __func__, {COMPRESS_NEW_CHUNKS_OPERATION, POPULATE_CHUNK_BUFFER_OPERATION});
        rc != 0)
        return rc;
    const std::uint32_t n = c->ChunkManifestRecordCount;
    if (c->UnmatchedChunkCount > n)
        CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "UnmatchedChunkCount (%u) > ChunkManifestRecordCount (%u).",
                 c->UnmatchedChunkCount, n);
    std::uint32_t capacity = pChunkDataBuffer->BufferSize;
    std::uint8_t* out = pChunkDataBuffer->pBufferLocation;
    std::uint32_t used = 0;
    std::uint32_t records = 0;
    // This layout overwrites chunk bytes in the stream, which the copying branch reads by chunk
    // offset, so no later fill may depend on the stream's old contents.
    if (out == c->ByteStreamBuffer.pBufferLocation) {
        // The stream's own buffer: the records are laid out at its end, last first, each
        // over bytes already copied (the caller gives room past the section for every head
        // and for compressing the payload in place).
        std::uint32_t start = 0;
        if (auto rc = lay_out_in_place(c, capacity, pFlagArray, &start, &used, &records); rc != 0) return rc;
        out += start;
        capacity -= start;
    } else if (c->UnmatchedChunkCount != 0 && n != 0) {
        for (std::uint32_t k = 0; k < n; ++k) {
            const OSCLTCHK_sChunkMetadataRecordType& rec = c->pChunkManifestBuffer[k];
            if (!rec.IsNewChunkData || (pFlagArray != nullptr && !pFlagArray[k])) continue;
            // A new chunk without a compressed size has not been through the compression step, so
            // there is no payload length to copy.
            if (rec.CompressedSize == 0) {
                chk::HashText h(rec.ChunkHash);
                CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR,
                         "The chunk size is 0 for chunk %u (%s). UncompressedSize=%u, CompressedSize=%u", k, h.text,
                         static_cast<unsigned>(rec.UncompressedSize), static_cast<unsigned>(rec.CompressedSize));
            }
            // Computed in 64 bits and compared before writing, so used stays within capacity and
            // the narrowing below loses nothing.
            const std::uint64_t need = std::uint64_t{used} + OSCLTCHK_CHUNK_RECORD_SIZE + rec.CompressedSize;
            if (need > capacity)
                CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR,
                         "Buffer overflow detected, inserting %lu bytes in a buffer of size %u.",
                         static_cast<unsigned long>(need), capacity);
            std::uint8_t* p = out + used;
            std::memcpy(p, rec.ChunkHash, OSCLT_SHA1_HASH_LENGTH);
            chk::put_be16(p + OSCLT_SHA1_HASH_LENGTH, rec.CompressedSize);
            p[OSCLT_SHA1_HASH_LENGTH + 2] = rec.CompressionAlogrithm;
            // The compressed bytes are read from the chunk's own place in the stream, where they
            // start at its offset and may be fewer than the original bytes.
            std::memcpy(p + OSCLTCHK_CHUNK_RECORD_SIZE, c->ByteStreamBuffer.pBufferLocation + rec.ChunkOffset,
                        rec.CompressedSize);
            used = static_cast<std::uint32_t>(need);
            ++records;
        }
    }
    // With flags, the caller's numSetFlags must equal the number of flagged chunks that are marked
    // new; without them, all marked chunks must have been written. A mismatch fails before the
    // outputs and the descriptor are changed.
    const std::uint32_t expected = pFlagArray != nullptr ? numSetFlags : c->UnmatchedChunkCount;
    if (records != expected)
        CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "recordCount (%u) > UnmatchedChunkCount (%u).", records, expected);
    *pBytesAdded = used;
    *pRecordsAdded = records;
    // For the in-place layout this address lies inside the stream buffer, at the first record, and
    // is not its beginning.
    pChunkDataBuffer->pBufferLocation = out;
    pChunkDataBuffer->BufferSize = used;
    chk::set_state(c, POPULATE_CHUNK_BUFFER_OPERATION);
    chk::add_time(c, chk::kPopulateServerSectionChunkData, timer.micros());
    OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "bytesAdded: %u", used);
    OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "chunkRecordsAdded: %u", records);
    return 0;
}

std::int32_t osCltChk_GetChunkingTransactionId(OSCLTCHK_sChunkingContextType* c,
                                               std::uint8_t* pReturnedChunkingTransactionId) {
    if (c == nullptr) CHK_FAIL(nullptr, OSCLT_CLTERR_NULL_PARAMETER, "The given pChunkingContext is null.");
    if (pReturnedChunkingTransactionId == nullptr)
        CHK_FAIL(&c->LogContext, OSCLT_CLTERR_NULL_PARAMETER, "The given pReturnedChunkingTransactionId is null.");
    *pReturnedChunkingTransactionId = c->ChunkingTransactionId;
    return 0;
}

// Gives the number of chunks cut so far; it can still grow while osCltChk_Chunk is being called.
std::int32_t osCltChk_GetChunkManifestRecordCount(OSCLTCHK_sChunkingContextType* c,
                                                  std::uint32_t* pReturnedChunkManifestRecordCount) {
    if (c == nullptr) CHK_FAIL(nullptr, OSCLT_CLTERR_NULL_PARAMETER, "The given pChunkingContext is null.");
    if (pReturnedChunkManifestRecordCount == nullptr)
        CHK_FAIL(&c->LogContext, OSCLT_CLTERR_NULL_PARAMETER, "The given pReturnedChunkManifestRecordCount is null.");
    *pReturnedChunkManifestRecordCount = chk::record_count(c);
    return 0;
}

std::int32_t osCltChk_DumpChunkRecords(OSCLTCHK_sChunkingContextType* c) {
    if (c == nullptr) CHK_FAIL(nullptr, OSCLT_CLTERR_NULL_PARAMETER, "The given pChunkingContext is null.");
    const auto* log = &c->LogContext;
    // Tested first so that no hash is turned into text when the records would not be logged.
    if (!osCltTbl_CheckWillLog(log, OSCLT_LOG_LEVEL_EXTENDED_DEBUG)) return 0;
    const std::uint32_t n = chk::record_count(c);
    for (std::uint32_t k = 0; k < n; ++k) {
        const OSCLTCHK_sChunkMetadataRecordType& rec = c->pChunkManifestBuffer[k];
        chk::HashText h(rec.ChunkHash);
        osCltTbl_Log(log, OSCLT_LOG_LEVEL_EXTENDED_DEBUG, kSrc, __func__, __LINE__,
                     "Chunk = %u, Hash = %s, IsNewChunk = %c Size = (Compressed %u / Uncompressed %u)", k, h.text,
                     rec.IsNewChunkData ? 'y' : 'n', static_cast<unsigned>(rec.CompressedSize),
                     static_cast<unsigned>(rec.UncompressedSize));
    }
    return 0;
}
