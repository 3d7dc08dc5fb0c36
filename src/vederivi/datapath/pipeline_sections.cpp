// Sections written or read by callers that chunk their own data: a ring of open section
// transactions, opened by match / get-manifest and completed in order by store / get-chunks.
#include <cstdlib>

#include "pipeline_private.hpp"
#include "vederivi/osclt_dump.h"

namespace {

constexpr const char* kSrc = "objectstoreclient/lib/src/mod_pipeline/ClientPipelineSection";

using Ctx = pln::Ctx;
using Session = OSCLTPLNPRV_sRawReadWritePipelineContextType;
using Slot = OSCLTPLNPRV_sSectionTransactionType;

// Any mode other than read-sections selects the write session, so the entry points compare
// PipelineMode with the mode they serve before they rely on what this returns.
Session& sec(Ctx* p) {
    return p->PipelineMode == OSCLTPLNPRV_READ_SECTIONS_MODE ? p->SessionUnion.ReadSectionSession
                                                             : p->SessionUnion.WriteSectionSession;
}

// Freeing a null pointer does nothing, and the descriptors are reset afterwards, so a second call
// is harmless. The memory comes from pln::allocate and is released with std::free, so the two must
// stay a matching pair.
void free_buffers(Session& r) {
    std::free(r.TransportManifestBuffer.pBufferLocation);
    std::free(r.TransportChunkDataBuffer.pBufferLocation);
    r.TransportManifestBuffer = OSCMN_sBufferType{0, nullptr};
    r.TransportChunkDataBuffer = OSCMN_sBufferType{0, nullptr};
}

// The ring wraps at the agreed overlap, not at the capacity of the slot array. With
// OverlappingTransactionsMax 3 the indexes run 0, 1, 2, 0; with 1 the index stays at 0. The sum is
// made in int, so it can't overflow the byte before the comparison.
std::uint8_t next_index(const Session& r, std::uint8_t i) {
    return static_cast<std::uint8_t>(i + 1 >= r.OverlappingTransactionsMax ? 0 : i + 1);
}

// Ends the chunking transaction of a slot and frees the slot; -1000 when the end fails.
std::int32_t end_slot(Ctx* p, Slot& slot, const char* func) {
    std::int32_t rc = 0;
    // A null context means the transaction never started, as start_slot_transaction leaves it
    // after a failure. There is then nothing to end, and the ended count stays level with the
    // started count.
    if (slot.pSectionChunkingTransactionContext != nullptr) {
        if (osCltChk_EndTransaction(&slot.pSectionChunkingTransactionContext,
                                    &p->PipelineAPICallMetrics.ChunkingAPICallMetrics) != 0) {
            osCltTbl_Log(&p->LogContext, OSCLT_LOG_LEVEL_ERROR, kSrc, func, __LINE__,
                         "Failed to end transaction. Error : %d.", OSCLT_ERR_INTERNAL_ERROR);
            rc = OSCLT_ERR_INTERNAL_ERROR;
        }
        // Counted whether or not the end call succeeded, whereas completed() returns before its
        // own count when the end fails.
        sec(p).LowBandwidthStatistics.NumberOfTransactionsEnded += 1;
    }
    // The slot is cleared even after a failed end, so IsConfigured is false again and check_open
    // can accept the slot for the next attempt. The ring indexes need no change, because opened()
    // hasn't advanced them yet.
    slot = Slot{};
    return rc;
}

// A failed open: the slot's transaction ended and the slot left free.
std::int32_t fail_open(Ctx* p, Slot& slot, std::int32_t status, const char* func) {
    // A failure to end the transaction replaces the status that caused the cleanup, so the caller
    // then sees the internal error and not the first cause.
    if (end_slot(p, slot, func) != 0) status = OSCLT_ERR_INTERNAL_ERROR;
    return chk::fail(&p->LogContext, kSrc, func, status);
}

// The checks shared by match and get-manifest once the mode is known: room in the ring,
// the free slot really free and the offset where the last open section ends.
std::int32_t check_open(Ctx* p, std::uint64_t sectionOffset, const char* offsetText) {
    const auto* log = &p->LogContext;
    Session& r = sec(p);
    // The count, not the indexes, tells a full ring from an empty one. With a maximum of 2, two
    // opens move NextFreeSlotIndex 0, 1, 0, which equals NextIncompleteSlotIndex just as it does
    // when nothing is open.
    if (r.NumActiveSectionTransactions >= r.OverlappingTransactionsMax)
        CHK_FAIL(log, OSCLT_CLTERR_TOO_MANY_ACTIVE_TRANSACTIONS,
                 "Too many active transactions. OverlappingTransactionsMax : %u, NumActiveSectionTransactions : %u.",
                 r.OverlappingTransactionsMax, r.NumActiveSectionTransactions);
    Slot& slot = r.SectionTransaction[r.NextFreeSlotIndex];
    // The count has just said there is room, so a configured slot here means the count and the
    // indexes have drifted apart. That is reported as an internal error and not as a mistake of
    // the caller.
    if (slot.IsConfigured) {
        LOG_SECTION_TRANSACTION_TYPE_ERROR(log, &slot);
        CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "Configured slot reported as free. transactionSlotIndex : %u.",
                 r.NextFreeSlotIndex);
    }
    // Sections must follow each other without gap or overlap. If the pipeline starts at 0 and a
    // section of 1000 bytes is opened, the next open must name offset 1000. A failed open leaves
    // the expected offset alone, so the same offset can be tried again.
    if (sectionOffset != r.NextTransactionOffset)
        CHK_FAIL(log, OSCLT_ERR_PIPELINE_TRANSACTION_INCONSISTENCY, offsetText,
                 static_cast<unsigned long>(r.NextTransactionOffset));
    return 0;
}

// The transaction's view of the chunk-data buffer (bufferSize bytes, up to an aligned
// section) is nominal: a section's bytes only ever come in through the loads, which bound
// them by the exchange buffer's own size, so the buffer keeps the agreed chunk-data size.
std::int32_t start_slot_transaction(Ctx* p, Slot& slot, std::uint32_t bufferSize, const char* func) {
    Session& r = sec(p);
    OSCMN_sBufferType data{bufferSize, r.TransportChunkDataBuffer.pBufferLocation};
    // The transaction gets the session's next id, which the slot receives only later in opened().
    // The id must not advance in between, or the slot would record a different one from that of
    // its transaction.
    const std::int32_t rc = osCltChk_StartTransaction(&p->LogContext, &data, r.NextSectionTransactionId, nullptr,
                                                      r.MaximumSectionChunks, &p->ObjectStorageMode, p->pSessionOptions,
                                                      nullptr, 0, &slot.pSectionChunkingTransactionContext);
    if (rc != 0) {
        osCltTbl_Log(&p->LogContext, OSCLT_LOG_LEVEL_ERROR, kSrc, func, __LINE__, "Failed to start transaction %u, error %d.",
                     r.NextSectionTransactionId, rc);
        // Forced to null so that fail_open, which the callers run next, doesn't try to end a
        // transaction that never started. The caller gets the internal error; the original rc
        // appears only in the log.
        slot.pSectionChunkingTransactionContext = nullptr;
        return OSCLT_ERR_INTERNAL_ERROR;
    }
    r.LowBandwidthStatistics.NumberOfTransactionsStarted += 1;
    return 0;
}

// The bookkeeping of a section opened in the free slot.
void opened(Ctx* p, Slot& slot, std::uint64_t offset, std::uint32_t size, std::uint32_t chunks,
            std::uint32_t unmatched) {
    // Runs after the last check that can refuse an open, so a failed match or get-manifest leaves
    // the ring, the id and the expected offset as they were.
    Session& r = sec(p);
    slot.IsConfigured = true;
    slot.SectionTransactionId = r.NextSectionTransactionId;
    slot.SectionOffset = offset;
    slot.SectionSize = size;
    slot.NumChunksInSection = chunks;
    slot.NumUnmatchedChunksInSection = unmatched;
    r.NumActiveSectionTransactions += 1;
    // The id is one byte and wraps from 255 to 0. Sections still open stay distinguishable,
    // because the ring holds far fewer of them than there are ids.
    r.NextSectionTransactionId = static_cast<std::uint8_t>(r.NextSectionTransactionId + 1);
    // For a write this is the caller's section size, for a read the size actually delivered. A
    // read that asked for 1000 bytes at offset 0 and got 900 makes 900 the next valid offset.
    r.NextTransactionOffset += size;
    r.NextFreeSlotIndex = next_index(r, r.NextFreeSlotIndex);
    // Bytes are counted when the section opens, so a section that is abandoned later has been
    // counted too.
    r.PipelineStatistics.BytesProcessedByPipeline += size;
}

// The bookkeeping of the oldest section completed.
std::int32_t completed(Ctx* p, Slot& slot, std::uint32_t size, const char* func) {
    Session& r = sec(p);
    // Nothing moves until the transaction has ended. On failure the slot, the active count and the
    // completion offset keep their values, and the section is still the oldest open one.
    if (osCltChk_EndTransaction(&slot.pSectionChunkingTransactionContext,
                                &p->PipelineAPICallMetrics.ChunkingAPICallMetrics) != 0) {
        osCltTbl_Log(&p->LogContext, OSCLT_LOG_LEVEL_ERROR, kSrc, func, __LINE__, "Failed to end transaction. Error : %d.",
                     OSCLT_ERR_INTERNAL_ERROR);
        return chk::fail(&p->LogContext, kSrc, func, OSCLT_ERR_INTERNAL_ERROR);
    }
    r.LowBandwidthStatistics.NumberOfTransactionsEnded += 1;
    // This offset follows completions, while NextTransactionOffset follows opens; the bytes
    // between them belong to open sections. Starting at 0, opens of 1000 and 500 put the open
    // offset at 1500, and completing the first moves this one to 1000.
    p->DataBufferObjectOffset += size;
    slot = Slot{};
    r.NumActiveSectionTransactions -= 1;
    r.NextIncompleteSlotIndex = next_index(r, r.NextIncompleteSlotIndex);
    return 0;
}

// What store and get-chunks name in their order refusals.
struct CompletionTexts {
    // A printf format with one %lu, for the expected offset.
    const char* offset;
    // A printf format with two %lu: the offset given, then the one recorded in the slot.
    const char* slotOffset;
    // A printf format with two %u: the size given, then the one recorded in the slot.
    const char* slotSize;
};

// The checks shared by store and get-chunks: the mode, an open section in the slot due
// next, and the section given being that one. 0 and the slot, or a status.
std::int32_t oldest_slot(Ctx* p, OSCLTPLNPRV_eClientPipelineModeType mode, std::uint64_t sectionOffset,
                         std::uint32_t sectionSize, const CompletionTexts& texts, const char* func, Slot** out) {
    const auto* log = &p->LogContext;
    // The mode must be settled first, since sec() picks a union member by it and the ring fields
    // of the wrong member would mean nothing.
    if (p->PipelineMode != mode) return pln::wrong_mode(p, mode, func);
    Session& r = sec(p);
    if (r.NumActiveSectionTransactions == 0)
        CHK_FAIL(log, OSCLT_ERR_PIPELINE_TRANSACTION_INCONSISTENCY,
                 "No active transactions. NumActiveSectionTransactions : %u.", r.NumActiveSectionTransactions);
    // The slot is taken from the ring position and not searched for by offset, which is what
    // forces sections to complete in the order they were opened.
    Slot& slot = r.SectionTransaction[r.NextIncompleteSlotIndex];
    // The active count is above zero, so a free slot here means the ring's own bookkeeping
    // disagrees, hence the internal error.
    if (!slot.IsConfigured)
        CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "Free slot reported as configured. transactionSlotIndex : %u.",
                 r.NextIncompleteSlotIndex);
    const auto bad = OSCLT_ERR_PIPELINE_TRANSACTION_INCONSISTENCY;
    // The section must start where the last completed one ended. Naming the second open section
    // while the first is still pending is refused here.
    if (sectionOffset != p->DataBufferObjectOffset)
        CHK_FAIL(log, bad, texts.offset, static_cast<unsigned long>(p->DataBufferObjectOffset));
    // The offset already agrees with the pipeline's completion offset, so this fails only when the
    // slot and that offset have come apart.
    if (sectionOffset != slot.SectionOffset)
        CHK_FAIL(log, bad, texts.slotOffset, static_cast<unsigned long>(sectionOffset),
                 static_cast<unsigned long>(slot.SectionOffset));
    // The size must be the one recorded at open. For reads that is the actual size get-manifest
    // returned, not the nominal size that was requested.
    if (sectionSize != slot.SectionSize) CHK_FAIL(log, bad, texts.slotSize, sectionSize, slot.SectionSize);
    *out = &slot;
    return 0;
}

// The shared body of both start calls: it checks the arguments, creates the context, allocates the
// two transport buffers and sets up an empty ring. The context is handed to the caller in the last
// step, so a failure after its creation can free it here without leaving the caller a pointer to
// it.
std::int32_t start_sections(const pln::StartArgs& args, OSCLTPLNPRV_eClientPipelineModeType mode,
                            std::uint32_t maxManifestDataSize, std::uint32_t maxChunkDataBufferSize,
                            std::uint32_t maxSectionChunks, std::uint32_t overlappingTransactionsMax, Ctx** pp) {
    const bool write = mode == OSCLTPLNPRV_WRITE_SECTIONS_MODE;
    const pln::Slot callSlot = write ? pln::kStartWriteSection : pln::kStartReadSection;
    const auto* log = args.pLogContext;
    if (auto rc = pln::check_start_args(args, pp); rc != 0) return rc;
    // The ring has four slots; a larger agreed overlap would run past it.
    if (overlappingTransactionsMax < 1 || overlappingTransactionsMax > OSCLTPLNPRV_MAX_SECTION_TRANSACTIONS)
        CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "Invalid overlappingTransactionsMax value : %u.",
                 overlappingTransactionsMax);
    // Started after the argument checks, so the recorded time covers the set-up work alone.
    chk::Timer timer;
    Ctx* p = nullptr;
    // The transport buffers don't exist yet, so this return has nothing of its own to release.
    // Later failures must go through the fail lambda.
    if (auto rc = pln::start_context(args, mode, write ? "PWS" : "PRS", callSlot, &p); rc != 0) return rc;
    Session& r = sec(p);
    // The order matters: the log context and the session r both live inside the pipeline context,
    // so logging and freeing the buffers come before free_context. The status passed in is
    // returned unchanged.
    auto fail = [&](std::int32_t status) {
        chk::fail(&p->LogContext, kSrc, "start_sections", status);
        free_buffers(r);
        pln::free_context(&p);
        return status;
    };
    // The manifest buffer is allocated first. If the chunk-data buffer then fails, fail releases
    // the first one as well.
    for (auto [buffer, size] : {std::pair{&r.TransportManifestBuffer, maxManifestDataSize},
                                std::pair{&r.TransportChunkDataBuffer, maxChunkDataBufferSize}}) {
        buffer->pBufferLocation = pln::allocate(size);
        if (buffer->pBufferLocation == nullptr) {
            osCltTbl_Log(&p->LogContext, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                         "Failed to allocate %u bytes of memory.", size);
            return fail(OSCLT_CLTERR_MALLOC_FAILURE);
        }
        // Set only once the memory exists, so a descriptor doesn't announce a size it has no
        // memory for.
        buffer->BufferSize = size;
    }
    r.MaximumSectionChunks = maxSectionChunks;
    OSCLTCHK_sBufferDimensionsType dims{};
    if (auto rc = osCltChk_CalculateDimensioningForStorageMode(&p->LogContext, args.dataBufferSize,
                                                               &p->ObjectStorageMode, &dims);
        rc != 0)
        return fail(rc);
    // A section may run past the agreed size by up to one maximum chunk, so that its end can fall
    // on a chunk boundary. An agreed size of 1,048,576 with a maximum chunk of 131,072 gives a
    // limit of 1,179,648.
    r.MaximumSectionSize = args.dataBufferSize + dims.MaxChunkSize;
    // An empty ring is a zero count with both indexes equal. If the indexes started apart, the
    // first completion would look at a slot that was never opened.
    r.NextSectionTransactionId = 0;
    r.NumActiveSectionTransactions = 0;
    r.NextFreeSlotIndex = 0;
    r.NextIncompleteSlotIndex = 0;
    r.NextTransactionOffset = args.startOffset;
    // The range check above keeps the value within the slot count, so narrowing it to one byte
    // loses nothing.
    r.OverlappingTransactionsMax = static_cast<std::uint8_t>(overlappingTransactionsMax);
    pln::add_call_time(p, callSlot, timer);
    *pp = p;
    return 0;
}

// The shared body of both end calls. It ends the transactions still open, lets end_fold finish the
// figures when that is allowed, and frees the buffers and the context. Once end_begin has returned
// a context there is no early return, so the cleanup runs whatever the status is.
std::int32_t end_sections(Ctx** pp, std::uint64_t* pObjectOffset, OSCMN_sClientPipelineStatisticsType* pStats,
                          OSCLTPLN_sPipelineAPICallMetricsType* pMetrics, OSCLTPLNPRV_eClientPipelineModeType mode) {
    const pln::Slot callSlot = mode == OSCLTPLNPRV_WRITE_SECTIONS_MODE ? pln::kEndWriteSection : pln::kEndReadSection;
    bool foldAllowed = false;
    std::int32_t status = 0;
    chk::Timer timer;
    Ctx* p = pln::end_begin(pp, true, pObjectOffset, pStats, pMetrics, callSlot, mode, &foldAllowed, &status);
    // Without a context there is nothing to end or free, and end_begin has already put the reason
    // in status.
    if (p == nullptr) return status;
    const auto* log = &p->LogContext;
    Session& r = sec(p);
    // Visits slots by position and not from the oldest on, since order doesn't matter for sections
    // that are being given up. Slots beyond the agreed overlap are never used, so the loop can
    // stop there.
    for (std::uint8_t i = 0; i < r.OverlappingTransactionsMax; ++i) {
        Slot& slot = r.SectionTransaction[i];
        if (!slot.IsConfigured) continue;
        OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "Ending active transaction : %u", static_cast<unsigned>(i));
        LOG_SECTION_TRANSACTION_TYPE_INFO(log, &slot);
        // An open section makes the end call report abandonment, but a status that end_begin has
        // already set takes precedence.
        if (status == 0) status = OSCLT_CLTERR_ABANDONED_ACTIVE_TRANSACTIONS;
        if (slot.pSectionChunkingTransactionContext != nullptr &&
            osCltChk_EndTransaction(&slot.pSectionChunkingTransactionContext,
                                    &p->PipelineAPICallMetrics.ChunkingAPICallMetrics) != 0) {
            osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                         "Unable to end transaction (%u) on failure, err=%d.", static_cast<unsigned>(i),
                         OSCLT_ERR_INTERNAL_ERROR);
            // Unlike abandonment, a transaction that can't be ended overrides any earlier status.
            // The loop still goes on to the remaining slots.
            status = OSCLT_ERR_INTERNAL_ERROR;
        }
        slot = Slot{};
    }
    r.NumActiveSectionTransactions = 0;
    if (foldAllowed) {
        const std::int32_t rc = pln::end_fold(p, callSlot, timer, pObjectOffset, pStats, pMetrics);
        // The result of the fold counts only if nothing failed before it, so an abandonment status
        // isn't hidden by a successful fold.
        if (status == 0) status = rc;
    }
    // Must come before the context is freed, because log points into it. The same holds for
    // free_buffers, which works through the session inside the context.
    if (status != 0) chk::fail(log, kSrc, __func__, status);
    free_buffers(r);
    pln::free_context(pp);
    return status;
}

}  // namespace

// Opens a pipeline whose sections each go through match and then store. overlappingTransactionsMax
// is how many matched sections may wait for their store at once; with 1, match and store have to
// alternate.
std::int32_t osCltPln_StartWriteSectionPipeline(
    const OSCLTTBL_sLogContextType* pLogContext, const OSCMN_sCredentialsType* pClientCredentials,
    const OSCLT_sSessionOptionsType* pSessionOptions, OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
    const OSCMN_sObjectStorageModeType* pObjectStorageMode, std::uint32_t sectionSize, std::uint32_t maxManifestDataSize,
    std::uint32_t maxChunkDataBufferSize, std::uint32_t maxSectionChunks, std::uint32_t overlappingTransactionsMax,
    std::uint64_t writeOffset, std::uint32_t threadCount, OSCLTPLN_sClientPipelineContextType** pp) {
    // StartArgs is filled by position. threadCount and sectionSize have the same type, so swapping
    // them would compile without complaint and change the agreed section size.
    const pln::StartArgs args{pLogContext,       pClientCredentials, pSessionOptions, pTeamingDataContext,
                              pObjectStorageMode, threadCount,        sectionSize,     writeOffset};
    return start_sections(args, OSCLTPLNPRV_WRITE_SECTIONS_MODE, maxManifestDataSize, maxChunkDataBufferSize,
                          maxSectionChunks, overlappingTransactionsMax, pp);
}

// Opens a pipeline whose sections each go through get-manifest and then get-chunks, with the same
// ring rules as the write side.
std::int32_t osCltPln_StartReadSectionPipeline(
    const OSCLTTBL_sLogContextType* pLogContext, const OSCMN_sCredentialsType* pClientCredentials,
    const OSCLT_sSessionOptionsType* pSessionOptions, OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
    const OSCMN_sObjectStorageModeType* pObjectStorageMode, std::uint32_t sectionSize, std::uint32_t maxManifestDataSize,
    std::uint32_t maxChunkDataBufferSize, std::uint32_t maxSectionChunks, std::uint32_t overlappingTransactionsMax,
    std::uint64_t readOffset, std::uint32_t threadCount, OSCLTPLN_sClientPipelineContextType** pp) {
    const pln::StartArgs args{pLogContext,       pClientCredentials, pSessionOptions, pTeamingDataContext,
                              pObjectStorageMode, threadCount,        sectionSize,     readOffset};
    return start_sections(args, OSCLTPLNPRV_READ_SECTIONS_MODE, maxManifestDataSize, maxChunkDataBufferSize,
                          maxSectionChunks, overlappingTransactionsMax, pp);
}

// Opens a write section. The caller's manifest is loaded into a new chunking transaction, the
// match call reports how many chunks are unmatched, and their records are copied back so that the
// caller knows which data to pass to store. Once the slot's transaction exists, each failure goes
// through fail_open, which ends it and frees the slot.
std::int32_t osCltPln_MatchSectionManifestInWriteSectionPipeline(
    OSCLTPLN_sClientPipelineContextType* p, std::uint64_t sectionOffset, std::uint32_t sectionSize,
    std::uint32_t sectionManifestArraySize, const OSCLT_sChunkManifestType* pSectionManifestArray,
    std::uint32_t unmatchedManifestArraySize, OSCLT_sChunkManifestType* pUnmatchedManifestArray,
    std::uint32_t* pNumUnmatchedManifestRecordsReturned) {
    (void)unmatchedManifestArraySize;  // the public call has required it to equal the section's array size
    if (p == nullptr) CHK_FAIL(nullptr, OSCLT_CLTERR_NULL_PARAMETER, "The given pipeline context is null.");
    const auto* log = &p->LogContext;
    if (pSectionManifestArray == nullptr || pUnmatchedManifestArray == nullptr ||
        pNumUnmatchedManifestRecordsReturned == nullptr)
        CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "The given manifest arrays are not valid.");
    chk::Timer timer;
    // Counted before the mode and size checks, so refused calls are included. The call time is
    // added only on success.
    p->PipelineAPICallMetrics.APICallCount[pln::kMatchInWriteSection] += 1;
    Session& r = p->SessionUnion.WriteSectionSession;
    // The limits are read only in write mode, since in another mode the union member behind r
    // isn't the one in use. A wrong mode skips this block and is refused right after it.
    if (p->PipelineMode == OSCLTPLNPRV_WRITE_SECTIONS_MODE) {
        if (sectionSize > r.MaximumSectionSize)
            CHK_FAIL(log, OSCLT_CLTERR_INVALID_SECTION_SIZE,
                     "sectionSize (%u) greater than agreed section size (%u) + max chunk size (%u).", sectionSize,
                     p->DataBufferSize, r.MaximumSectionSize - p->DataBufferSize);
        if (sectionManifestArraySize > r.MaximumSectionChunks)
            CHK_FAIL(log, OSCLT_CLTERR_TOO_MANY_CHUNKS_IN_SECTION,
                     "sectionManifestArraySize (%u) greater than maximum section chunks (%u).",
                     sectionManifestArraySize, r.MaximumSectionChunks);
    }
    if (p->PipelineMode != OSCLTPLNPRV_WRITE_SECTIONS_MODE)
        return pln::wrong_mode(p, OSCLTPLNPRV_WRITE_SECTIONS_MODE, __func__);
    if (auto rc = check_open(p, sectionOffset, "Unexpected match section offset, expected offset : %lu"); rc != 0)
        return rc;
    // The slot check_open has just found free. It isn't marked as configured until opened(), so up
    // to then the ring still regards it as free.
    Slot& slot = r.SectionTransaction[r.NextFreeSlotIndex];
    if (auto rc = start_slot_transaction(p, slot, sectionSize, __func__); rc != 0) return fail_open(p, slot, rc, __func__);
    OSCLTCHK_sChunkingContextType* c = slot.pSectionChunkingTransactionContext;
    if (auto rc = osCltChk_LoadClientSectionManifest(c, sectionSize, sectionManifestArraySize, pSectionManifestArray);
        rc != 0) {
        osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                     "Failed to update external manifest in chunking context, callStatus : %d.", rc);
        return fail_open(p, slot, rc, __func__);
    }
    std::uint32_t chunks = 0, unmatched = 0;
    if (auto rc = osCltTeamData_ObjectMatchSection(p->pTeamingDataContext, p->pClientCredentials, c,
                                                   r.NextSectionTransactionId, sectionOffset, sectionSize,
                                                   &r.TransportManifestBuffer, &p->PreviousOperationDetails, &chunks,
                                                   &unmatched, &r.LowBandwidthStatistics);
        rc != 0) {
        osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__, "Failed to match the section, callStatus : %d.",
                     rc);
        return fail_open(p, slot, rc, __func__);
    }
    // The unmatched chunks are a subset of those the caller listed, and they have to fit an array
    // of that same size. For 10 listed chunks, a count of 11 is refused before anything is copied.
    if (unmatched > sectionManifestArraySize) {
        osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                     "Unexpected unmatched chunk count : %u. Chunks in section : %u.", unmatched, chunks);
        return fail_open(p, slot, OSCLT_ERR_INTERNAL_ERROR, __func__);
    }
    std::uint32_t copied = 0;
    // The last argument is true here and false in get-manifest, in line with what each call
    // compares the copied count to: the unmatched chunks here, the whole section there.
    if (auto rc = osCltChk_PopulateClientSectionManifestBuffer(c, sectionManifestArraySize, pUnmatchedManifestArray,
                                                               &copied, true);
        rc != 0) {
        osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                     "Failed to populate the external manifest array from chunking context, callStatus : %d.", rc);
        return fail_open(p, slot, rc, __func__);
    }
    // The count from the match call and the count from the chunking context must agree, because
    // store later insists on exactly this number. On failure the caller's array may already have
    // been written, but the returned record count hasn't.
    if (copied != unmatched) {
        osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                     "Number of unmatched chunks in section  : %u mismatch with number of chunks returned from "
                     "chunking context : %u.",
                     unmatched, copied);
        return fail_open(p, slot, OSCLT_ERR_INTERNAL_ERROR, __func__);
    }
    opened(p, slot, sectionOffset, sectionSize, chunks, unmatched);
    *pNumUnmatchedManifestRecordsReturned = unmatched;
    pln::add_call_time(p, pln::kMatchInWriteSection, timer);
    return 0;
}

// Completes the oldest matched section: the caller's unmatched chunks are loaded into the
// transaction begun by match, the section is stored, and the reply is checked against the slot
// before the ring moves on.
std::int32_t osCltPln_StoreSectionInWriteSectionPipeline(OSCLTPLN_sClientPipelineContextType* p,
                                                         std::uint64_t sectionOffset, std::uint32_t sectionSize,
                                                         std::uint32_t unmatchedChunkArraySize,
                                                         const OSCLT_sChunkType* pUnmatchedChunkArray,
                                                         const OSCMN_sBufferType* pUnmatchedChunkDataBuffer) {
    if (p == nullptr) CHK_FAIL(nullptr, OSCLT_CLTERR_NULL_PARAMETER, "The given pipeline context is null.");
    const auto* log = &p->LogContext;
    // Null arrays are accepted when there are no unmatched chunks. A section that matched
    // completely still needs its store call, as that is what completes it and frees its slot.
    if (unmatchedChunkArraySize != 0 && (pUnmatchedChunkArray == nullptr || pUnmatchedChunkDataBuffer == nullptr))
        CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "The given chunk arrays are not valid.");
    chk::Timer timer;
    p->PipelineAPICallMetrics.APICallCount[pln::kStoreInWriteSection] += 1;
    Slot* s = nullptr;
    if (auto rc = oldest_slot(p, OSCLTPLNPRV_WRITE_SECTIONS_MODE, sectionOffset, sectionSize,
                              {"Unexpected store section offset, expected offset : %lu",
                               "sectionOffset (%lu) mismatch with previous match section request value (%lu).",
                               "sectionSize (%u) mismatch with previous match section request value (%u)."},
                              __func__, &s);
        rc != 0)
        return rc;
    Session& r = p->SessionUnion.WriteSectionSession;
    Slot& slot = *s;
    const auto bad = OSCLT_ERR_PIPELINE_TRANSACTION_INCONSISTENCY;
    // The count must be exactly the one match returned: after 3 unmatched chunks, passing 2 or 4
    // is refused. get-chunks is looser and accepts fewer.
    if (unmatchedChunkArraySize != slot.NumUnmatchedChunksInSection)
        CHK_FAIL(log, bad, "unmatchedChunkDataArraySize (%u) mismatch with previous match section request value (%u).",
                 unmatchedChunkArraySize, slot.NumUnmatchedChunksInSection);
    // Takes the place of a null data buffer, so the load call gets a valid descriptor with size 0.
    const OSCMN_sBufferType none{0, nullptr};
    // From here until completed() a failure returns without touching the slot. The section stays
    // open as the oldest one, and its transaction is left for the end call to close.
    if (auto rc = osCltChk_LoadClientSectionChunkData(slot.pSectionChunkingTransactionContext, unmatchedChunkArraySize,
                                                      pUnmatchedChunkArray,
                                                      pUnmatchedChunkDataBuffer != nullptr ? pUnmatchedChunkDataBuffer
                                                                                           : &none);
        rc != 0)
        CHK_FAIL(log, rc, "Failed to update external chunk data into chunking context, callStatus : %d.", rc);
    std::uint8_t stored = 0, lastId = 0;
    // The offset passed is the pipeline's completion offset, which oldest_slot has already shown
    // to equal sectionOffset.
    if (auto rc = osCltTeamData_ObjectStoreSection(p->pTeamingDataContext, p->pClientCredentials,
                                                   slot.pSectionChunkingTransactionContext, slot.SectionTransactionId,
                                                   p->DataBufferObjectOffset, slot.SectionSize, slot.NumChunksInSection,
                                                   slot.NumUnmatchedChunksInSection, &r.TransportChunkDataBuffer,
                                                   &stored, &lastId, &r.LowBandwidthStatistics);
        rc != 0)
        CHK_FAIL(log, rc, "Failed to store the section. Error : %d.", rc);
    // One call sends one section, so any other stored count means the reply doesn't belong to this
    // request.
    if (stored != 1)
        CHK_FAIL(log, bad,
                 "Transaction sanity check failed. Unexpected value for numberOfSectionsStored : %u, expected : %u.",
                 stored, 1u);
    // The id in the reply must be that of the oldest slot; otherwise the ring would advance past a
    // section that wasn't confirmed.
    if (lastId != slot.SectionTransactionId)
        CHK_FAIL(log, bad,
                 "Transaction sanity check failed. Unexpected value for lastCompletedSectionTransactionId : %u. "
                 "expected : %u",
                 lastId, slot.SectionTransactionId);
    if (auto rc = completed(p, slot, sectionSize, __func__); rc != 0) return rc;
    pln::add_call_time(p, pln::kStoreInWriteSection, timer);
    return 0;
}

// Sections matched but not yet stored are given up here, and the call then returns a non-zero
// status.
std::int32_t osCltPln_EndWriteSectionPipeline(OSCLTPLN_sClientPipelineContextType** pp, std::uint64_t* pObjectOffset,
                                              OSCMN_sClientPipelineStatisticsType* pStats,
                                              OSCLTPLN_sPipelineAPICallMetricsType* pMetrics) {
    return end_sections(pp, pObjectOffset, pStats, pMetrics, OSCLTPLNPRV_WRITE_SECTIONS_MODE);
}

// Opens a read section and returns its chunk manifest, from which the caller works out which
// chunks it still needs. The section's real size is known only from the reply, so the caller must
// use *pActualSectionSize, both for get-chunks and to work out the next offset.
std::int32_t osCltPln_GetSectionManifestFromReadSectionPipeline(
    OSCLTPLN_sClientPipelineContextType* p, std::uint64_t sectionOffset, std::uint32_t requestedNominalSectionSize,
    bool alignSectionEndToChunkBoundary, std::uint32_t sectionManifestArraySize,
    OSCLT_sChunkManifestType* pSectionManifestArray, std::uint32_t* pNumSectionManifestRecordsReturned,
    std::uint32_t* pActualSectionSize) {
    if (p == nullptr) CHK_FAIL(nullptr, OSCLT_CLTERR_NULL_PARAMETER, "The given pipeline context is null.");
    const auto* log = &p->LogContext;
    if (pSectionManifestArray == nullptr || pNumSectionManifestRecordsReturned == nullptr ||
        pActualSectionSize == nullptr)
        CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "The given manifest outputs are not valid.");
    chk::Timer timer;
    p->PipelineAPICallMetrics.APICallCount[pln::kGetManifestInReadSection] += 1;
    Session& r = p->SessionUnion.ReadSectionSession;
    if (p->PipelineMode == OSCLTPLNPRV_READ_SECTIONS_MODE) {
        // The request is limited to the agreed size. The extra maximum chunk is allowed only in
        // the result, when the end is moved to a chunk boundary.
        if (requestedNominalSectionSize > p->DataBufferSize)
            CHK_FAIL(log, OSCLT_CLTERR_INVALID_SECTION_SIZE, "requestedSectionSize (%u) greater than agreed section size (%u).",
                     requestedNominalSectionSize, p->DataBufferSize);
        // The chunk count isn't known before the reply, so the array must have room for the agreed
        // maximum. With a maximum of 100, an array of 80 is refused even if the section would turn
        // out to have 50 chunks.
        if (sectionManifestArraySize < r.MaximumSectionChunks)
            CHK_FAIL(log, OSCLT_CLTERR_CHUNK_MANIFEST_ARRAY_TOO_SMALL,
                     "sectionManifestArraySize (%u) smaller than maximum section chunks (%u).", sectionManifestArraySize,
                     r.MaximumSectionChunks);
    }
    if (p->PipelineMode != OSCLTPLNPRV_READ_SECTIONS_MODE)
        return pln::wrong_mode(p, OSCLTPLNPRV_READ_SECTIONS_MODE, __func__);
    if (auto rc = check_open(p, sectionOffset, "Unexpected get manifest section offset, expected offset : %lu"); rc != 0)
        return rc;
    Slot& slot = r.SectionTransaction[r.NextFreeSlotIndex];
    // The largest size the reply may have. With an agreed size of 1000 and a maximum chunk of 200,
    // this is 1200 for an aligned end and 1000 otherwise.
    const std::uint32_t max = alignSectionEndToChunkBoundary ? r.MaximumSectionSize : p->DataBufferSize;
    if (auto rc = start_slot_transaction(p, slot, max, __func__); rc != 0) return fail_open(p, slot, rc, __func__);
    OSCLTCHK_sChunkingContextType* c = slot.pSectionChunkingTransactionContext;
    std::uint32_t actual = 0, chunks = 0;
    bool partial = false;
    // A copy of the descriptor over the same memory: should the call change the size in it, the
    // session's descriptor keeps the allocated size for later sections.
    OSCMN_sBufferType manifest = r.TransportManifestBuffer;
    if (auto rc = osCltTeamData_ObjectGetSectionManifest(p->pTeamingDataContext, p->pClientCredentials, c,
                                                         r.NextSectionTransactionId, sectionOffset,
                                                         requestedNominalSectionSize, alignSectionEndToChunkBoundary,
                                                         &actual, &chunks, &partial, &manifest, &r.LowBandwidthStatistics);
        rc != 0) {
        osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__, "Failed to get section manifest. callStatus : %d",
                     rc);
        return fail_open(p, slot, rc, __func__);
    }
    // The caller's array was required to hold at least MaximumSectionChunks records, so this bound
    // also guarantees that the manifest fits in it.
    if (chunks > r.MaximumSectionChunks) {
        osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                     "numChunksInSection (%u) returned from server bigger than MaximumSectionChunks (%u).", chunks,
                     r.MaximumSectionChunks);
        return fail_open(p, slot, OSCLT_ERR_INTERNAL_ERROR, __func__);
    }
    // The size must be bounded before opened() uses it to advance the expected offset of the next
    // section.
    if (actual > max) {
        osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                     "actualSectionSize (%u) returned from server bigger than maxSectionSize (%u).", actual, max);
        osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                     "AgreedSectionSize (%u), AgreedSectionSize + MaxChunkSize (%u), alignSectionEndToChunkBoundary is %s",
                     p->DataBufferSize, r.MaximumSectionSize, alignSectionEndToChunkBoundary ? "Yes" : "No");
        return fail_open(p, slot, OSCLT_ERR_INTERNAL_ERROR, __func__);
    }
    std::uint32_t copied = 0;
    if (auto rc = osCltChk_PopulateClientSectionManifestBuffer(c, sectionManifestArraySize, pSectionManifestArray,
                                                               &copied, false);
        rc != 0)
        return fail_open(p, slot, rc, __func__);
    if (copied != chunks) {
        osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                     "Number of chunks in section : %u mismatch with number of chunks returned from chunking context : "
                     "%u.",
                     chunks, copied);
        return fail_open(p, slot, OSCLT_ERR_INTERNAL_ERROR, __func__);
    }
    // The unmatched count is recorded as 0 because the caller chooses the chunks later; get-chunks
    // checks its request against the section's full chunk count.
    opened(p, slot, sectionOffset, actual, chunks, 0);
    *pNumSectionManifestRecordsReturned = chunks;
    *pActualSectionSize = actual;
    pln::add_call_time(p, pln::kGetManifestInReadSection, timer);
    // A partial result is still an opened section: the slot is in use and the outputs are set.
    // Despite the non-zero status, the caller must complete it with get-chunks for the actual
    // size, or the ring stays occupied.
    if (partial) {
        OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "Requested section size %u, got %u at offset %lu. Returning partial data.",
                     requestedNominalSectionSize, actual, static_cast<unsigned long>(p->DataBufferObjectOffset));
        return OSCLT_ERR_PARTIAL_DATA;
    }
    return 0;
}

// Completes the oldest read section: the caller names the chunks it lacks, their data is fetched
// into the section's transaction and then copied to the caller's chunk array and data buffer.
std::int32_t osCltPln_GetSectionChunksFromReadSectionPipeline(
    OSCLTPLN_sClientPipelineContextType* p, std::uint64_t sectionOffset, std::uint32_t sectionSize,
    std::uint32_t unmatchedManifestArraySize, const OSCLT_sChunkManifestType* pUnmatchedManifestArray,
    std::uint32_t unmatchedChunkArraySize, OSCLT_sChunkType* pUnmatchedChunkArray,
    OSCMN_sBufferType* pUnmatchedChunkDataBuffer) {
    if (p == nullptr) CHK_FAIL(nullptr, OSCLT_CLTERR_NULL_PARAMETER, "The given pipeline context is null.");
    const auto* log = &p->LogContext;
    // A caller that lacks no chunks may pass null arrays, but it still has to make this call,
    // since only a completion frees the slot and moves the offset on.
    if (unmatchedManifestArraySize != 0 &&
        (pUnmatchedManifestArray == nullptr || pUnmatchedChunkArray == nullptr || pUnmatchedChunkDataBuffer == nullptr))
        CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "The given chunk arrays are not valid.");
    chk::Timer timer;
    p->PipelineAPICallMetrics.APICallCount[pln::kGetChunksInReadSection] += 1;
    Slot* s = nullptr;
    if (auto rc = oldest_slot(p, OSCLTPLNPRV_READ_SECTIONS_MODE, sectionOffset, sectionSize,
                              {"Unexpected get chunks section offset, expected offset : %lu",
                               "sectionOffset (%lu) mismatch with previous getmanifest request value (%lu).",
                               "sectionSize (%u) mismatch with previous getmanifest request value (%u)."},
                              __func__, &s);
        rc != 0)
        return rc;
    Session& r = p->SessionUnion.ReadSectionSession;
    Slot& slot = *s;
    const auto bad = OSCLT_ERR_PIPELINE_TRANSACTION_INCONSISTENCY;
    // Any number up to the section's own chunk count is accepted. After a manifest of 8 chunks, 0
    // to 8 are valid and 9 is refused.
    if (unmatchedManifestArraySize > slot.NumChunksInSection)
        CHK_FAIL(log, bad,
                 "unmatchedManifestArraySize (%u) greater than NumChunksInSection (%u) returned from previous get "
                 "manifest request.",
                 unmatchedManifestArraySize, slot.NumChunksInSection);
    // A copy again, so the session's descriptor keeps the allocated size whatever the call does to
    // this one.
    OSCMN_sBufferType chunkData = r.TransportChunkDataBuffer;
    if (auto rc = osCltTeamData_ObjectGetSectionChunks(p->pTeamingDataContext, p->pClientCredentials,
                                                       slot.pSectionChunkingTransactionContext, slot.SectionTransactionId,
                                                       sectionOffset, sectionSize, unmatchedManifestArraySize,
                                                       pUnmatchedManifestArray, &r.TransportManifestBuffer, &chunkData,
                                                       &r.LowBandwidthStatistics);
        rc != 0)
        CHK_FAIL(log, rc, "Failed to get section chunks. callStatus : %d", rc);
    // The copy step works on a local descriptor, so the caller's BufferSize stays as it was if
    // that step or the count check fails. A null buffer becomes an empty one.
    OSCMN_sBufferType out = pUnmatchedChunkDataBuffer != nullptr ? *pUnmatchedChunkDataBuffer : OSCMN_sBufferType{0, nullptr};
    std::uint32_t copied = 0;
    if (auto rc = osCltChk_PopulateClientSectionChunkDataBuffer(slot.pSectionChunkingTransactionContext,
                                                                unmatchedChunkArraySize, pUnmatchedChunkArray, &out,
                                                                &copied);
        rc != 0)
        CHK_FAIL(log, rc, "Failed to populate the external chunk data buffer from chunking context, callStatus : %d.", rc);
    // Fewer chunks than requested would leave a gap in the caller's data, so a mismatch is an
    // error and the section stays open.
    if (copied != unmatchedManifestArraySize)
        CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR,
                 "numberOfChunksCopied (%u) mismatch with requested unmatchedManifestArraySize (%u).", copied,
                 unmatchedManifestArraySize);
    // The caller's descriptor takes the size the copy step left in out. This happens before
    // completed(), so it has changed even if ending the transaction then fails.
    if (pUnmatchedChunkDataBuffer != nullptr) pUnmatchedChunkDataBuffer->BufferSize = out.BufferSize;
    if (auto rc = completed(p, slot, sectionSize, __func__); rc != 0) return rc;
    pln::add_call_time(p, pln::kGetChunksInReadSection, timer);
    return 0;
}

// Sections whose chunks were never fetched, including those the caller didn't need any data from,
// count as abandoned here.
std::int32_t osCltPln_EndReadSectionPipeline(OSCLTPLN_sClientPipelineContextType** pp, std::uint64_t* pObjectOffset,
                                             OSCMN_sClientPipelineStatisticsType* pStats,
                                             OSCLTPLN_sPipelineAPICallMetricsType* pMetrics) {
    return end_sections(pp, pObjectOffset, pStats, pMetrics, OSCLTPLNPRV_READ_SECTIONS_MODE);
}
