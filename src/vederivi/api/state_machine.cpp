// The data-session state machine: every data operation arrives here as an event, is checked
// against the session's state and starts, feeds, flushes or ends the pipeline of the mode.
// Checkpoints make written data durable; a failure that leaves the session in doubt makes
// the session unusable until it is closed.
#include <algorithm>
#include <cinttypes>

#include "../datapath/chunker_private.hpp"
#include "../runtime/log_lines.hpp"
#include "state_machine_private.hpp"
#include "vederivi/osclt_catmap_types.h"
#include "vederivi/osclt_dump.h"
#include "vederivi/osclt_services.h"
#include "vederivi/osclt_teaming.h"

namespace {

// Runs a data session as a set of modes, with CurrentState naming the mode and
// pClientPipelineContext holding its pipeline. osCltDataPrv_ObjectDataSessionStateMachine tests
// the session and the event, then hands over to seek, forward, flush, move_to_idle or
// close_in_error. A seek needs an idle session, so a caller changes modes by moving to idle first.
// Failures that leave the session in doubt go through hard_failure, which also marks the scratch
// pad, and the next event reads that mark back. osCltDataPrv_EndClientPipeline ends and flushes a
// pipeline outside this dispatch and leaves CurrentState alone.
constexpr const char* kSrc = "objectstoreclient/lib/src/mod_data/ClientDataInterfacePrivate";

using Ctx = OSCLT_sClientDataSessionContextType;
using Log = OSCLTTBL_sLogContextType;
using Params = OSCLTDATAPRV_sGenericEventParamsType;
using State = OSCLTDATAPRV_eDataSessionStateType;
using Pipeline = OSCLTPLN_sClientPipelineContextType;

// The log formats use %lu, which takes an unsigned long, and std::uint64_t is a different type on
// some platforms.
unsigned long ul(std::uint64_t v) { return static_cast<unsigned long>(v); }

// Logs the failure and hands the same status back, so a caller can log and return in one
// statement. It changes nothing in the session.
std::int32_t goto_line(const Log* log, std::int32_t status) {
    OSCLT_LOG_FAIL(log, status);
    return status;
}

void error_state_line(const Log* log) { OSCLT_LOG_ERROR(log, "-----> Putting Session into Error State."); }

// Marks the session in two places: CurrentState and the scratch pad. The state machine copies the
// scratch pad's mark into CurrentState at the next event, so resetting CurrentState alone does not
// bring a session back. The status is returned unchanged.
std::int32_t hard_failure(const Log* log, Ctx* d, std::int32_t status) {
    d->CurrentState = OSCLTDATAPRV_ERROR_STATE;
    osCltSP_SetErrorState(d->pScratchPadContext);
    error_state_line(log);
    return status;
}

// Every failed operation: the GOTO line, then a hard failure moves to the error state and a
// soft one is returned with the state kept.
std::int32_t classify(const Log* log, Ctx* d, std::int32_t status) {
    if (status == 0) return 0;
    goto_line(log, status);
    // The result of hard_failure can be dropped because it is the same status. A caller that wants
    // to go on after a soft error has to ask is_soft_data_session_error again, since the return
    // value is non-zero in both cases.
    if (!is_soft_data_session_error(status)) hard_failure(log, d, status);
    return status;
}

// Goes to the error state without asking whether the code is soft, for conditions that mean the
// session's own bookkeeping no longer holds.
std::int32_t internal_error(const Log* log, Ctx* d) {
    goto_line(log, OSCLT_ERR_INTERNAL_ERROR);
    return hard_failure(log, d, OSCLT_ERR_INTERNAL_ERROR);
}

const OSCMN_sCredentialsType* creds(const Ctx* d) { return &d->ClientCredentialsInternal.ClientCredentials; }

// Takes a plain integer because it is given session states by move_to_idle and pipeline modes by
// osCltDataPrv_EndClientPipeline. That works only while the two enumerations give the same mode
// the same number, so they have to be changed together.
bool is_read_mode(std::uint32_t mode) {
    return mode == OSCLTDATAPRV_LOW_BW_READ_STATE || mode == OSCLTDATAPRV_HIGH_BW_READ_STATE ||
           mode == OSCLTDATAPRV_READ_SECTIONS_STATE || mode == OSCLTDATAPRV_HIGH_BW_READ_PARENT_EXTENT_STATE;
}

// The pipeline time field a checkpoint of the state adds to.
std::uint64_t* pipeline_time_field(Ctx* d, State s) {
    auto& st = d->ClientPipelineStatistics;
    switch (s) {
        case OSCLTDATAPRV_LOW_BW_WRITE_STATE: return &st.TotalTimeInLowBWWritePipeline;
        case OSCLTDATAPRV_HIGH_BW_WRITE_STATE: return &st.TotalTimeInHighBWWritePipeline;
        case OSCLTDATAPRV_LOW_BW_READ_STATE: return &st.TotalTimeInLowBWReadPipeline;
        case OSCLTDATAPRV_HIGH_BW_READ_STATE: return &st.TotalTimeInHighBWReadPipeline;
        case OSCLTDATAPRV_WRITE_SECTIONS_STATE: return &st.TotalTimeInWriteSectionPipeline;
        case OSCLTDATAPRV_READ_SECTIONS_STATE: return &st.TotalTimeInReadSectionPipeline;
        case OSCLTDATAPRV_CLONE_EXTENT_STATE: return &st.TotalTimeInCloneExtentPipeline;
        case OSCLTDATAPRV_HIGH_BW_READ_PARENT_EXTENT_STATE: return &st.TotalTimeInHighBWReadParentExtentPipeline;
        // A state without a time field is no error: checkpoint then adds its time to
        // TotalFlushTime alone.
        default: return nullptr;
    }
}

// Where a checkpoint puts its results. The pointers go straight to the store's flush, so they
// point at the caller's variables in a flush and at locals in a move to idle.
struct CheckpointOut {
    std::uint64_t* pObjectDataSize;
    std::uint64_t* pObjectDataStored;
    OSCMN_sJobStatisticsType* pJobStatistics;
};

// Makes the object durable up to endOffset (OSCLTDATAPRV_OBJECT_FLUSH_AND_RESET_IMPLICIT_CHECKPOINTING).
// Failures are returned unclassified.
std::int32_t checkpoint(const Log* log, Ctx* d, State s, std::uint64_t endOffset, bool checkpointOnly,
                        bool keepOutstandingTransactions, const CheckpointOut& out) {
    // WIP partitions are flushed ahead of the object. A failure here returns before the store is
    // asked for anything, so NewDataSinceLastFlush keeps its count and the read-child flag stays
    // set.
    if (d->pWIPContext != nullptr && d->pWIPContext->WIPMode) {
        if (const std::int32_t rc = osCltWIP_SPFlush(d); rc != 0) {
            OSCLT_LOG_ERROR(log, "Failed to flush WIP Partitions. Error : %d", rc);
            return rc;
        }
    }
    // Started after the WIP flush, so the time measured below is that of the store's flush alone.
    chk::Timer timer;
    const std::int32_t rc = osCltTeamData_ObjectFlush(d->pTeamingDataContext, creds(d), endOffset,
                                                      &d->ClientPipelineStatistics, checkpointOnly,
                                                      keepOutstandingTransactions, out.pObjectDataSize,
                                                      out.pObjectDataStored, out.pJobStatistics);
    // Cleared even on failure, so a failed checkpoint is not retried at once by the implicit flush.
    d->NewDataSinceLastFlush = 0;
    // From here on the object was flushed. A failed flush leaves
    // FlushNeededOnTransitionToReadChild as it was and adds no time to the statistics.
    if (rc != 0) return rc;
    d->FlushNeededOnTransitionToReadChild = false;
    const std::uint64_t us = timer.micros();
    // The same time goes into two counters: a flush of 1500 microseconds in the low-bandwidth
    // write state adds 1500 to TotalTimeInLowBWWritePipeline and 1500 to TotalFlushTime. The two
    // must not be summed as if they were separate work.
    if (std::uint64_t* field = pipeline_time_field(d, s); field != nullptr) *field += us;
    d->ClientPipelineStatistics.TotalFlushTime += us;
    return 0;
}

// Does nothing for a session without a WIP context, so callers need no test of their own.
void trace_wip(const Log* log, const Ctx* d) {
    if (d->pWIPContext == nullptr) return;
    OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_TRACE, "WIP ObjectOffset : %lu. WIP ObjectSize : %lu.",
                 ul(d->pWIPContext->ObjectOffset), ul(d->pWIPContext->ObjectSize));
}

// Before a checkpoint: a WIP writer can never have written past the object's end.
std::int32_t wip_offsets_check(const Log* log, Ctx* d) {
    const auto* w = d->pWIPContext;
    // Equal values pass, as a writer standing at the end of the object is normal: size 8192 with
    // offset 8192 is accepted, size 8192 with offset 12288 is an internal error that makes the
    // session unusable.
    if (w != nullptr && w->WIPWriteMode && w->ObjectSize < w->ObjectOffset) {
        OSCLT_LOG_ERROR(log, "WIP ObjectSize : %lu. WIP ObjectOffset : %lu. Mismatch.", ul(w->ObjectSize),
                        ul(w->ObjectOffset));
        return internal_error(log, d);
    }
    return 0;
}

// After a checkpoint: the WIP view of the size must be the store's.
std::int32_t wip_size_check(const Log* log, Ctx* d, std::uint64_t objectSize) {
    const auto* w = d->pWIPContext;
    // Any difference counts, in either direction. With 8192 in the WIP context and 4096 reported
    // by the store, the two no longer describe the same object, and the session goes to the error
    // state.
    if (w != nullptr && w->WIPWriteMode && w->ObjectSize != objectSize) {
        OSCLT_LOG_ERROR(log, "WIP ObjectSize : %lu. Pipeline ObjectSize : %lu. Mismatch.", ul(w->ObjectSize),
                        ul(objectSize));
        return internal_error(log, d);
    }
    return 0;
}

// Bytes a clone pipeline's end reported: the WIP position and the throughput totals grow.
std::int32_t account_cloned(const Log* log, Ctx* d, std::uint64_t bytesCloned) {
    // The WIP position moves before the statistics call, so it stays correct when that call fails.
    // Offset and size grow by the same amount: offset 4096 and size 4096 with 1024 cloned bytes
    // become 5120 and 5120, which keeps wip_offsets_check satisfied.
    if (d->pWIPContext != nullptr) {
        d->pWIPContext->ObjectOffset += bytesCloned;
        d->pWIPContext->ObjectSize += bytesCloned;
    }
    OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_TRACE, "CHANGED bytesCloned : %lu.", ul(bytesCloned));
    // Zero-initialised so that the increment touches BytesCloned and no other counter.
    OSCLTSTATS_sClientThroughputStatisticsType delta{};
    delta.ThroughputStats.BytesCloned = bytesCloned;
    const std::int32_t rc = osCltStats_SafeIncStats(d->pClientStatsContext, &delta);
    if (rc != 0) OSCLT_LOG_ERROR(log, "Unable to update stats counters. Error : %d", rc);
    // The error is returned unclassified, because the callers differ in what they do with it:
    // move_to_idle and flush classify it at once, while close_in_error and
    // osCltDataPrv_EndClientPipeline merge it with their own status.
    return rc;
}

// Turns this one code into 0 and lets every other code through. end_pipeline applies it to the two
// section modes alone, so in the other modes the same code stays a failure.
std::int32_t ignore_abandoned(const Log* log, std::int32_t rc) {
    if (rc != OSCLT_CLTERR_ABANDONED_ACTIVE_TRANSACTIONS) return rc;
    OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_INFO,
                 "Received abandoned active transactions error, ignoring it for now. callStatus = %d.", rc);
    return 0;
}

// Ends the pipeline of a mode other than clone; -3109 of the section modes is no failure.
// State 9's end reports no offset: *pEndOffset stays 0.
std::int32_t end_pipeline(const Log* log, Ctx* d, std::uint32_t mode, std::uint64_t* pEndOffset) {
    // The end calls get the address of the context's pointer, not the pointer, so they can change
    // it. Code that needs something from the pipeline has to read it before the end, as flush does
    // with the clone cache size.
    auto** pp = &d->pClientPipelineContext;
    auto* st = &d->ClientPipelineStatistics;
    auto* mt = &d->PipelineAPICallMetrics;
    // The mode may be a session state or a PipelineMode value, with the same need for equal
    // numbering as in is_read_mode. The clone mode falls into the default and gives an internal
    // error; its end has other outputs and goes through end_clone_pipeline.
    switch (mode) {
        case OSCLTDATAPRV_LOW_BW_WRITE_STATE: return osCltPln_EndLowBWWritePipeline(pp, pEndOffset, st, mt);
        case OSCLTDATAPRV_HIGH_BW_WRITE_STATE: return osCltPln_EndHighBWWritePipeline(pp, pEndOffset, st, mt);
        case OSCLTDATAPRV_LOW_BW_READ_STATE: return osCltPln_EndLowBWReadPipeline(pp, pEndOffset, st, mt);
        case OSCLTDATAPRV_HIGH_BW_READ_STATE: return osCltPln_EndHighBWReadPipeline(pp, pEndOffset, st, mt);
        case OSCLTDATAPRV_WRITE_SECTIONS_STATE:
            return ignore_abandoned(log, osCltPln_EndWriteSectionPipeline(pp, pEndOffset, st, mt));
        case OSCLTDATAPRV_READ_SECTIONS_STATE:
            return ignore_abandoned(log, osCltPln_EndReadSectionPipeline(pp, pEndOffset, st, mt));
        case OSCLTDATAPRV_HIGH_BW_READ_PARENT_EXTENT_STATE:
            return osCltPln_EndHighBWReadParentExtentPipeline(pp, st, mt);
        default: return OSCLT_ERR_INTERNAL_ERROR;
    }
}

// Returns the raw status, and the callers treat it differently: flush remembers three codes and
// carries on, whereas close_in_error only logs it. pBad may be null, as it is when the session
// moves to idle or closes.
std::int32_t end_clone_pipeline(Ctx* d, std::uint64_t* pBytesCloned, OSCMN_sObjectKeyExtentType* pBad,
                                std::uint64_t* pEndOffset) {
    return osCltPln_EndCloneExtentPipeline(&d->pClientPipelineContext, pBytesCloned, pBad, pEndOffset,
                                           &d->ClientPipelineStatistics, &d->PipelineAPICallMetrics);
}

// The write pipelines hand buffered bytes to worker threads: once a worker has failed, or a
// write has taken part of the caller's bytes before failing, those bytes are lost.
bool worker_failed(const Pipeline* p) {
    if (p == nullptr) return false;
    // PipelineMode says which member of SessionUnion is in use, so it has to be tested before a
    // thread context is read. The low-bandwidth writer has three workers to ask and the
    // high-bandwidth writer one; other modes report no worker failure.
    switch (p->PipelineMode) {
        case OSCLTPLNPRV_LOW_BANDWIDTH_WRITE_MODE: {
            const auto& w = p->SessionUnion.LowBandwidthWriteSession;
            return w.ChunkThreadContext.ThreadErrorCode != 0 || w.HashThreadContext.ThreadErrorCode != 0 ||
                   w.MatchStoreThreadContext.ThreadErrorCode != 0;
        }
        case OSCLTPLNPRV_HIGH_BANDWIDTH_WRITE_MODE:
            return p->SessionUnion.HighBandwidthWriteSession.WriteThreadContext.ThreadErrorCode != 0;
        default: return false;
    }
}

// The object offset at which the pipeline's data buffer starts plus the fill within it: 65536 +
// 100 gives 65636. write_bytes compares the value before and after a call to see whether any bytes
// were taken.
std::uint64_t position(const Pipeline* p) { return p == nullptr ? 0 : p->DataBufferObjectOffset + p->DataBufferOffset; }

// Covers the two byte-writing modes. The write-sections state is left out, so WRITE_BYTES is
// refused there, and a failed end of its pipeline is classified as soft or hard instead of being
// hard in every case.
bool is_write_state(State s) {
    return s == OSCLTDATAPRV_LOW_BW_WRITE_STATE || s == OSCLTDATAPRV_HIGH_BW_WRITE_STATE;
}

// ---------------------------------------------------------------------------
// Seeks from idle
// ---------------------------------------------------------------------------
std::int32_t start_low_write(const Log* log, Ctx* d, std::uint64_t offset) {
    return osCltPln_StartLowBWWritePipeline(
        log, creds(d), &d->SessionOptions, d->pTeamingDataContext, &d->ObjectStorageModeOnOpen,
        d->CurrentAgreedDataBufferSize, d->CurrentAgreedMaximumManifestDataSize, d->CurrentAgreedMaximumChunkDataSize,
        d->CurrentAgreedMaximumSectionChunks, offset, d->SessionOptions.ThreadCount, &d->ExternalChunker,
        d->VarFixChunkSize, &d->ClientLowBWPipelineBuffers, &d->pClientPipelineContext);
}

// Serves both the first start after a seek and the restart after a flush. The buffer size is the
// one agreed with the store, so CurrentAgreedDataBufferSize must be set first.
std::int32_t start_high_write(const Log* log, Ctx* d, std::uint64_t offset) {
    return osCltPln_StartHighBWWritePipeline(log, creds(d), &d->SessionOptions, d->pTeamingDataContext,
                                             &d->ObjectStorageModeOnOpen, d->CurrentAgreedDataBufferSize, offset,
                                             OSCLTPLNPRV_HIGH_BANDWIDTH_BUFFERED_ASYNCHRONOUS_MODE,
                                             d->SessionOptions.ThreadCount, &d->pClientPipelineContext);
}

// The cache size is a parameter because the session context does not keep it: a seek takes it from
// the event, and a flush from the pipeline it is about to end.
std::int32_t start_clone(const Log* log, Ctx* d, std::uint32_t cacheSize, std::uint64_t offset) {
    return osCltPln_StartCloneExtentPipeline(log, creds(d), &d->SessionOptions, d->pTeamingDataContext,
                                             &d->ObjectStorageModeOnOpen, cacheSize, offset,
                                             d->SessionOptions.ThreadCount, &d->pClientPipelineContext);
}

// A low-bandwidth write whose pieces could hold no byte would loop for ever in the writer.
std::int32_t check_piece_limit(const Log* log, const Ctx* d, std::uint32_t bufferSize, std::uint16_t varFixChunkSize) {
    // The buffer size is passed in and not read from the context, so that seek_low_write can test
    // the requested size first and the agreed size later.
    if (write_piece_limit(d, OSCLTDATAPRV_LOW_BW_WRITE_STATE, bufferSize, varFixChunkSize) > 0) return 0;
    OSCLT_LOG_ERROR(log, "Data buffer size %u leaves no room for a write (VarFix chunk size %u, block size %u).",
                    bufferSize, varFixChunkSize, d->ObjectStorageModeOnOpen.FixedBlockSizeUsed);
    return OSCLT_ERR_INVALID_BUFFER_SIZE;
}

using SectionSeek = std::int32_t (*)(OSCLTTEAM_sClientTeamingDataContextType*, const OSCMN_sCredentialsType*,
                                     std::uint64_t, bool, bool, std::uint32_t, std::uint32_t, std::uint32_t,
                                     std::uint16_t, std::uint32_t*, std::uint32_t*, std::uint32_t*, std::uint16_t*);

// The store's read-section seek takes no truncate flag.
std::int32_t seek_read_sections_on_store(OSCLTTEAM_sClientTeamingDataContextType* team,
                                         const OSCMN_sCredentialsType* credentials, std::uint64_t offset, bool,
                                         bool raw, std::uint32_t size, std::uint32_t manifest, std::uint32_t chunks,
                                         std::uint16_t overlap, std::uint32_t* pSize, std::uint32_t* pManifest,
                                         std::uint32_t* pChunks, std::uint16_t* pOverlap) {
    return osCltTeamData_ObjectSeekToReadSections(team, credentials, offset, raw, size, manifest, chunks, overlap, pSize,
                                                  pManifest, pChunks, pOverlap);
}

// The sizes of a section-based mode (low-bandwidth bytes or caller-made sections): buffer
// dimensions for the storage mode, the store's agreement to them, and the chunks a section
// may then hold.
std::int32_t negotiate_sections(const Log* log, Ctx* d, bool write, std::uint64_t offset, bool truncate, bool raw,
                                std::uint32_t size, std::uint32_t overlapWanted, std::uint16_t* pOverlap) {
    // The manifest and chunk buffer sizes are worked out from the requested size and are only a
    // proposal; the store's answer goes into the CurrentAgreed fields, and those are what the
    // pipelines are started with.
    OSCLTCHK_sBufferDimensionsType dims{};
    if (auto rc = osCltChk_CalculateDimensioningForStorageMode(log, size, &d->ObjectStorageModeOnOpen, &dims); rc != 0)
        return rc;
    const SectionSeek seekOnStore = write ? osCltTeamData_ObjectSeekToWriteSections : seek_read_sections_on_store;
    // Clamped before the cast, which would otherwise wrap: a wish for 70000 overlapping sections
    // becomes 65535, where a bare cast would give 4464.
    const auto overlap = static_cast<std::uint16_t>(std::min<std::uint32_t>(overlapWanted, 0xFFFF));
    chk::Timer timer;
    if (auto rc = seekOnStore(d->pTeamingDataContext, creds(d), offset, truncate, raw, size,
                              dims.TransportManifestBufferSize, dims.TransportChunkDataBufferSize, overlap,
                              &d->CurrentAgreedDataBufferSize, &d->CurrentAgreedMaximumManifestDataSize,
                              &d->CurrentAgreedMaximumChunkDataSize, pOverlap);
        rc != 0)
        return rc;
    auto& st = d->ClientPipelineStatistics;
    (write ? st.TotalSeekToWriteSectionsTime : st.TotalSeekToReadSectionsTime) += timer.micros();
    // Worked out from the agreed sizes, so it has to follow the store's answer. Using the
    // requested sizes could allow more chunks than the agreed manifest has room for.
    d->CurrentAgreedMaximumSectionChunks =
        osCltData_GetMaximumSectionChunks(d->CurrentAgreedDataBufferSize, d->CurrentAgreedMaximumManifestDataSize);
    return 0;
}

// Checks, negotiates, checks again and then starts the pipeline. The first check comes before the
// store is involved, so a hopeless buffer size is refused without a seek that might truncate the
// object. One overlapping section is asked for, and the overlap the store answers with is not used
// further.
std::int32_t seek_low_write(const Log* log, Ctx* d, const OSCLTDATAPRV_sSeekToWriteBytesLowEventParamsType& e) {
    if (auto rc = check_piece_limit(log, d, e.DataBufferSize, e.VarFixChunkSize); rc != 0) return rc;
    std::uint16_t overlap = 0;
    if (auto rc = negotiate_sections(log, d, true, e.SeekToOffset, e.Truncate, false, e.DataBufferSize, 1, &overlap);
        rc != 0)
        return rc;
    // The store may agree to less than was asked.
    if (auto rc = check_piece_limit(log, d, d->CurrentAgreedDataBufferSize, e.VarFixChunkSize); rc != 0) return rc;
    if (auto rc = osCltPln_StartLowBWWritePipeline(
            log, creds(d), &d->SessionOptions, d->pTeamingDataContext, &d->ObjectStorageModeOnOpen,
            d->CurrentAgreedDataBufferSize, d->CurrentAgreedMaximumManifestDataSize,
            d->CurrentAgreedMaximumChunkDataSize, d->CurrentAgreedMaximumSectionChunks, e.SeekToOffset,
            d->SessionOptions.ThreadCount, &e.ExternalChunker, e.VarFixChunkSize, &d->ClientLowBWPipelineBuffers,
            &d->pClientPipelineContext);
        rc != 0)
        return rc;
    // Saved after a successful start, so a failed seek leaves the earlier values in place.
    // start_low_write needs the chunker and the chunk size when a flush restarts the pipeline;
    // pCAStatistics is the caller's pointer and is dropped again on the move to idle.
    d->pCAStatistics = e.pCAStatistics;
    d->ExternalChunker = e.ExternalChunker;
    d->VarFixChunkSize = e.VarFixChunkSize;
    return 0;
}

// Needs no section dimensions: the store answers with one buffer size, which start_high_write then
// reads from the context. Only a successful seek adds to the seek time.
std::int32_t seek_high_write(const Log* log, Ctx* d, const OSCLTDATAPRV_sSeekToWriteBytesHighEventParamsType& e) {
    chk::Timer timer;
    if (auto rc = osCltTeamData_ObjectSeekToWriteBytes(d->pTeamingDataContext, creds(d), e.SeekToOffset, e.Truncate,
                                                       e.DataBufferSize, &d->CurrentAgreedDataBufferSize);
        rc != 0)
        return rc;
    d->ClientPipelineStatistics.TotalSeekToWriteBytesTime += timer.micros();
    return start_high_write(log, d, e.SeekToOffset);
}

// Shares negotiate_sections with the writer but passes false for both truncate and raw, since the
// data comes out as bytes and the object must not be changed. As in the writer, the agreed overlap
// is not used.
std::int32_t seek_low_read(const Log* log, Ctx* d, const OSCLTDATAPRV_sSeekToReadBytesLowEventParamsType& e) {
    std::uint16_t overlap = 0;
    if (auto rc = negotiate_sections(log, d, false, e.SeekToOffset, false, false, e.DataBufferSize, 1, &overlap);
        rc != 0)
        return rc;
    return osCltPln_StartLowBWReadPipeline(log, creds(d), &d->SessionOptions, d->pTeamingDataContext,
                                           &d->ObjectStorageModeOnOpen, d->CurrentAgreedDataBufferSize,
                                           d->CurrentAgreedMaximumManifestDataSize,
                                           d->CurrentAgreedMaximumChunkDataSize, d->CurrentAgreedMaximumSectionChunks,
                                           e.SeekToOffset, true, d->SessionOptions.ThreadCount,
                                           &d->pClientPipelineContext);
}

// The pipeline is started with the buffer size the store agreed to, which may differ from the one
// in the event.
std::int32_t seek_high_read(const Log* log, Ctx* d, const OSCLTDATAPRV_sSeekToReadBytesHighEventParamsType& e) {
    chk::Timer timer;
    if (auto rc = osCltTeamData_ObjectSeekToReadBytes(d->pTeamingDataContext, creds(d), e.SeekToOffset,
                                                      e.DataBufferSize, &d->CurrentAgreedDataBufferSize);
        rc != 0)
        return rc;
    d->ClientPipelineStatistics.TotalSeekToReadBytesTime += timer.micros();
    return osCltPln_StartHighBWReadPipeline(log, creds(d), &d->SessionOptions, d->pTeamingDataContext,
                                            &d->ObjectStorageModeOnOpen, d->CurrentAgreedDataBufferSize,
                                            e.SeekToOffset, true, d->SessionOptions.ThreadCount,
                                            &d->pClientPipelineContext);
}

// Caller-made sections, written or read.
std::int32_t seek_sections(const Log* log, Ctx* d, bool write, std::uint64_t offset, bool truncate,
                           std::uint32_t nominalSize, std::uint32_t overlapWanted, std::uint32_t* pMaximumSectionChunks) {
    std::uint16_t overlap = 0;
    if (auto rc = negotiate_sections(log, d, write, offset, truncate, true, nominalSize, overlapWanted, &overlap);
        rc != 0)
        return rc;
    // Optional output, filled before the pipeline is started. The caller therefore has to look at
    // the returned status and not at this value to know whether the seek worked.
    if (pMaximumSectionChunks != nullptr) *pMaximumSectionChunks = d->CurrentAgreedMaximumSectionChunks;
    // The two start functions share a signature, so the one call below serves both directions.
    // Unlike the byte modes, it also passes on the overlap agreed with the store.
    const auto start = write ? osCltPln_StartWriteSectionPipeline : osCltPln_StartReadSectionPipeline;
    return start(log, creds(d), &d->SessionOptions, d->pTeamingDataContext, &d->ObjectStorageModeOnOpen,
                 d->CurrentAgreedDataBufferSize, d->CurrentAgreedMaximumManifestDataSize,
                 d->CurrentAgreedMaximumChunkDataSize, d->CurrentAgreedMaximumSectionChunks, overlap, offset,
                 d->SessionOptions.ThreadCount, &d->pClientPipelineContext);
}

// Nothing is negotiated here: the store and the pipeline both get the cache size as the caller
// gave it.
std::int32_t seek_clone(const Log* log, Ctx* d, const OSCLTDATAPRV_sSeekToCloneExtentsEventParamsType& e) {
    chk::Timer timer;
    if (auto rc = osCltTeamData_ObjectSeekToCloneExtents(d->pTeamingDataContext, creds(d), e.SeekToOffset, e.Truncate,
                                                         e.CloneExtentCacheSize);
        rc != 0)
        return rc;
    d->ClientPipelineStatistics.TotalSeekToCloneExtentsTime += timer.micros();
    return start_clone(log, d, e.CloneExtentCacheSize, e.SeekToOffset);
}

// Takes no offset, because each later read names the parent extent it wants in its own event.
std::int32_t seek_read_parents(const Log* log, Ctx* d,
                               const OSCLTDATAPRV_sSeekToReadParentExtentsHighEventParamsType& e) {
    chk::Timer timer;
    if (auto rc = osCltTeamData_ObjectSeekToReadParentExtents(d->pTeamingDataContext, creds(d), false,
                                                              e.DataBufferSize, &d->CurrentAgreedDataBufferSize);
        rc != 0)
        return rc;
    d->ClientPipelineStatistics.TotalSeekToReadParentExtentsTime += timer.micros();
    return osCltPln_StartHighBWReadParentExtentPipeline(log, creds(d), &d->SessionOptions, d->pTeamingDataContext,
                                                        &d->ObjectStorageModeOnOpen, e.DataBufferSize,
                                                        d->SessionOptions.ThreadCount, &d->pClientPipelineContext);
}

// Starts the mode an event asks for. The caller has already made sure that the session is idle, so
// no earlier pipeline can be overwritten. On a soft failure the session stays idle and another
// seek may follow; on a hard one classify moves it to the error state.
std::int32_t seek(const Log* log, Ctx* d, OSCLTDATAPRV_eDataSessionEventType event, Params* p) {
    std::int32_t rc = 0;
    switch (event) {
        case OSCLTDATAPRV_SEEK_TO_WRITE_BYTES_LOW_BW: rc = seek_low_write(log, d, p->SeekToWriteBytesLowParams); break;
        case OSCLTDATAPRV_SEEK_TO_WRITE_BYTES_HIGH_BW: rc = seek_high_write(log, d, p->SeekToWriteBytesHighParams); break;
        case OSCLTDATAPRV_SEEK_TO_READ_BYTES_LOW_BW: rc = seek_low_read(log, d, p->SeekToReadBytesLowParams); break;
        case OSCLTDATAPRV_SEEK_TO_READ_BYTES_HIGH_BW: rc = seek_high_read(log, d, p->SeekToReadBytesHighParams); break;
        case OSCLTDATAPRV_SEEK_TO_WRITE_SECTIONS: {
            const auto& e = p->SeekToWriteSectionsParams;
            rc = seek_sections(log, d, true, e.SeekToOffset, e.Truncate, e.NominalSectionSize,
                               e.MaximumOverlappingSections, e.pMaximumSectionChunks);
            break;
        }
        case OSCLTDATAPRV_SEEK_TO_READ_SECTIONS: {
            const auto& e = p->SeekToReadSectionsParams;
            rc = seek_sections(log, d, false, e.SeekToOffset, false, e.NominalSectionSize, e.MaximumOverlappingSections,
                               e.pMaximumSectionChunks);
            break;
        }
        case OSCLTDATAPRV_SEEK_TO_CLONE_EXTENTS: rc = seek_clone(log, d, p->SeekToCloneExtentsParams); break;
        case OSCLTDATAPRV_SEEK_TO_READ_PARENT_EXTENTS_HIGH_BW:
            rc = seek_read_parents(log, d, p->SeekToReadParentExtentsHighParams);
            break;
        default: return internal_error(log, d);  // event 8: never entered
    }
    if (rc != 0) return classify(log, d, rc);
    // Works because each seek event has the same number as the state it leads to. Adding or moving
    // a value in one enumeration without the other would put the session in the wrong state here.
    // The state is set last, so it never names a mode whose pipeline failed to start.
    d->CurrentState = static_cast<State>(event);
    return 0;
}

// ---------------------------------------------------------------------------
// Move to idle
// ---------------------------------------------------------------------------
std::int32_t move_to_idle(const Log* log, Ctx* d, bool doNotCheckpoint) {
    const State s = d->CurrentState;
    std::uint64_t endOffset = 0;
    std::int32_t softEnd = 0;
    if (s == OSCLTDATAPRV_CLONE_EXTENT_STATE) {
        if (d->pClientPipelineContext == nullptr)
            OSCLT_LOG_ERROR(log, "pClientDataSessionContext->pClientPipelineContext is NULL");
        std::uint64_t bytesCloned = 0;
        const std::int32_t rc = end_clone_pipeline(d, &bytesCloned, nullptr, &endOffset);
        if (rc != 0) {
            OSCLT_LOG_ERROR(log, "Error : %d", rc);
            // classify logs the error and moves the session if it is hard. A soft one falls
            // through, because the bytes cloned before it still have to be counted and
            // checkpointed.
            if (classify(log, d, rc) != 0 && !is_soft_data_session_error(rc)) return rc;
            softEnd = rc;
        }
        // Called after a soft end error too, so the WIP position covers what was cloned. A soft
        // statistics error is logged and does not change the returned status.
        if (auto st = account_cloned(log, d, bytesCloned); st != 0 && classify(log, d, st) != 0 &&
                                                            !is_soft_data_session_error(st))
            return st;
    } else {
        const std::int32_t rc = end_pipeline(log, d, s, &endOffset);
        if (rc != 0) {
            // Bytes still buffered in a write pipeline are lost whatever the code says.
            if (is_write_state(s)) {
                goto_line(log, rc);
                return hard_failure(log, d, rc);
            }
            if (classify(log, d, rc) != 0 && !is_soft_data_session_error(rc)) return rc;
            // The pipeline is gone either way: the session goes on to idle and its checkpoint.
            softEnd = rc;
        }
    }
    if (s != OSCLTDATAPRV_HIGH_BW_READ_PARENT_EXTENT_STATE) {
        if (auto rc = wip_offsets_check(log, d); rc != 0) return rc;
    }
    trace_wip(log, d);
    OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_TRACE, "Pipeline ObjectOffset : %lu, Pipeline ObjectSize : %lu.", ul(endOffset),
                 ul(endOffset));
    if (auto rc = osCltDataPrv_ResetDataStatistics(d, &d->ClientPipelineStatistics); rc != 0)
        return classify(log, d, rc);
    if (!doNotCheckpoint) {
        std::uint64_t size = 0, stored = 0;
        OSCMN_sJobStatisticsType job{};
        // For read modes the end offset is a read position, so checkpointOnly is true. After
        // reading the first 4096 bytes of a 1 MB object, endOffset is 4096, and committing that as
        // the end of a write would cut the object there.
        if (auto rc = checkpoint(log, d, s, endOffset, is_read_mode(s), false, {&size, &stored, &job}); rc != 0)
            return classify(log, d, rc);
        if (s != OSCLTDATAPRV_HIGH_BW_READ_PARENT_EXTENT_STATE) {
            if (auto rc = wip_size_check(log, d, size); rc != 0) return rc;
        }
    } else {
        OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_TRACE, "Pipeline ObjectOffset : %lu.", ul(endOffset));
    }
    // Reached only after the checkpoint succeeded or was skipped on request. After a failed
    // checkpoint the function has already returned, and the state is then the old mode or the
    // error state.
    d->CurrentState = OSCLTDATAPRV_IDLE_STATE;
    // The pointer came from the caller with the seek and is not kept beyond the mode it was given
    // for.
    d->pCAStatistics = nullptr;
    return softEnd;
}

// ---------------------------------------------------------------------------
// Flush
// ---------------------------------------------------------------------------
std::int32_t flush_tail(const Log* log, Ctx* d, State s, std::uint64_t endOffset, bool checkpointOnly, bool keep,
                        const OSCLTDATAPRV_sFlushEventParamsType& f, bool wipChecks) {
    if (wipChecks) {
        if (auto rc = wip_offsets_check(log, d); rc != 0) return rc;
    }
    if (auto rc = osCltDataPrv_ResetDataStatistics(d, &d->ClientPipelineStatistics); rc != 0)
        return classify(log, d, rc);
    *f.pClientPipelineStatistics = d->ClientPipelineStatistics;
    // The caller's statistics were copied just before this call, so the time the checkpoint adds
    // goes into the session's counters but is not in that copy.
    if (auto rc = checkpoint(log, d, s, endOffset, checkpointOnly, keep,
                             {f.pObjectDataSize, f.pObjectDataStored, f.pJobStatistics});
        rc != 0)
        return classify(log, d, rc);
    if (wipChecks) {
        // The size was written through the caller's pointer by the checkpoint above, which is one
        // reason flush insists on non-null outputs.
        if (auto rc = wip_size_check(log, d, *f.pObjectDataSize); rc != 0) return rc;
    }
    return 0;
}

// Makes data durable and keeps the mode. The write and clone pipelines are ended, checkpointed and
// started again at the offset they ended on; the other modes keep their pipeline running and have
// just its statistics and offset read. The dispatcher refuses idle sessions beforehand.
std::int32_t flush(const Log* log, Ctx* d, const OSCLTDATAPRV_sFlushEventParamsType& f) {
    // These four outputs are required and written without further tests. pBytesCloned and
    // pBadParentObjectKeyExtent concern the clone mode and may be null.
    if (f.pObjectDataSize == nullptr || f.pObjectDataStored == nullptr || f.pJobStatistics == nullptr ||
        f.pClientPipelineStatistics == nullptr) {
        OSCLT_LOG_ERROR(log, "Invalid generic event parameter.");
        return internal_error(log, d);
    }
    const State s = d->CurrentState;
    std::uint64_t endOffset = 0;
    switch (s) {
        case OSCLTDATAPRV_LOW_BW_WRITE_STATE:
        case OSCLTDATAPRV_HIGH_BW_WRITE_STATE: {
            // Ending the pipeline pushes out its buffered bytes. If that fails they are lost, so
            // even a code that counts as soft elsewhere is a hard failure here.
            if (const std::int32_t rc = end_pipeline(log, d, s, &endOffset); rc != 0) {
                goto_line(log, rc);
                return hard_failure(log, d, rc);
            }
            if (auto rc = flush_tail(log, d, s, endOffset, false, false, f, true); rc != 0) return rc;
            // Restarted where the old pipeline ended: after 10000 bytes written from offset 0,
            // endOffset is 10000 and the next write continues there. CurrentState needs no change,
            // since the mode is the same. classify passes a 0 straight through.
            const std::int32_t rc = s == OSCLTDATAPRV_LOW_BW_WRITE_STATE ? start_low_write(log, d, endOffset)
                                                                          : start_high_write(log, d, endOffset);
            return classify(log, d, rc);
        }
        case OSCLTDATAPRV_CLONE_EXTENT_STATE: {
            const Pipeline* p = d->pClientPipelineContext;
            // Read before the pipeline is ended, because the session context has no other record
            // of the cache size and start_clone needs it for the restart.
            const std::uint32_t cacheSize = p != nullptr ? p->SessionUnion.CloneExtentSession.CloneExtentCacheSize : 0;
            std::uint64_t bytesCloned = 0;
            std::int32_t remembered = 0;
            const std::int32_t rc = end_clone_pipeline(d, &bytesCloned, f.pBadParentObjectKeyExtent, &endOffset);
            // These three codes do not stop the flush. What was cloned is still counted and
            // checkpointed, the pipeline is restarted, and the code is returned at the very end,
            // so the caller gets the error from a session that is ready for more clones.
            if (rc == OSCLT_ERR_PARTIAL_DATA || rc == OSCLT_ERR_PAST_EXTENT || rc == OSCLT_ERR_PARENT_NOT_OPEN) {
                OSCLT_LOG_ERROR(log, "Ignored soft error while ending clone pipeline. Error : %d", rc);
                remembered = rc;
            } else if (rc != 0) {
                return classify(log, d, rc);
            }
            // Filled for a remembered error as well, so the caller can tell how far the clone got.
            if (f.pBytesCloned != nullptr) *f.pBytesCloned = bytesCloned;
            if (auto st = account_cloned(log, d, bytesCloned); st != 0) return classify(log, d, st);
            if (auto st = flush_tail(log, d, s, endOffset, false, false, f, true); st != 0) return st;
            if (auto st = start_clone(log, d, cacheSize, endOffset); st != 0) return classify(log, d, st);
            if (remembered != 0) goto_line(log, remembered);
            return remembered;
        }
        default: {
            // Checkpoint only without keeping transactions is the starting point, and it stands
            // for the high-bandwidth and parent reads. Both read modes that negotiate sections
            // also keep their transactions. Write sections is the one mode here that commits new
            // data up to endOffset, so checkpointOnly turns false.
            bool checkpointOnly = true, keep = false;
            switch (s) {
                case OSCLTDATAPRV_LOW_BW_READ_STATE: keep = true; break;
                case OSCLTDATAPRV_WRITE_SECTIONS_STATE: checkpointOnly = false; keep = true; break;
                case OSCLTDATAPRV_READ_SECTIONS_STATE: keep = true; break;
                default: break;  // 4 and 9: checkpoint only
            }
            // The pipeline stays alive in these modes, so the end offset comes from this call and
            // not from an end.
            if (auto rc = osCltPln_ResetPipelineStatistics(d->pClientPipelineContext, 0, &endOffset,
                                                           &d->ClientPipelineStatistics, &d->PipelineAPICallMetrics);
                rc != 0)
                return classify(log, d, rc);
            return flush_tail(log, d, s, endOffset, checkpointOnly, keep, f,
                              s != OSCLTDATAPRV_HIGH_BW_READ_PARENT_EXTENT_STATE);
        }
    }
}

// ---------------------------------------------------------------------------
// Forwarded operations
// ---------------------------------------------------------------------------
void hand_hints(Ctx* d) {
    auto& h = d->pClientPipelineContext->PreviousOperationDetails;
    h.childOffset = d->ChildOffset;
    h.doNotBidSmallWriteAfterClone = d->doNotBidSmallWriteAfterClone;
}

// Sends bytes to the writer of the current mode and decides whether a failure can be survived. A
// soft error keeps the session usable only if no worker has failed and none of the caller's bytes
// were taken, because only then can the same write be repeated.
std::int32_t write_bytes(const Log* log, Ctx* d, const OSCLTDATAPRV_sWriteBytesEventParamsType& e) {
    Pipeline* p = d->pClientPipelineContext;
    if (p == nullptr) {
        OSCLT_LOG_ERROR(log, "pClientDataSessionContext->pClientPipelineContext is NULL");
        return internal_error(log, d);
    }
    // Taken before the call, as the pipeline moves on while it accepts bytes.
    const std::uint64_t before = position(p);
    std::int32_t rc;
    if (d->CurrentState == OSCLTDATAPRV_LOW_BW_WRITE_STATE) {
        hand_hints(d);
        rc = osCltPln_WriteToLowBWWritePipeline(p, e.pSuppliedData);
        // The pipeline may change the hint while writing, so it is copied back for the next
        // operation. After a failure the session keeps its earlier value.
        if (rc == 0) d->doNotBidSmallWriteAfterClone = p->PreviousOperationDetails.doNotBidSmallWriteAfterClone;
    } else {
        rc = osCltPln_WriteToHighBWWritePipeline(p, e.pSuppliedData);
    }
    if (rc == 0) return 0;
    // If the position went from 65636 to 65700, 64 bytes were taken before the failure and a
    // repeat would write them twice. Such a partial write is therefore hard whatever its code
    // says.
    if (worker_failed(p) || position(p) != before) {
        goto_line(log, rc);
        return hard_failure(log, d, rc);
    }
    return classify(log, d, rc);
}

// Calls the pipeline or store function for one event and classifies the result. The dispatcher has
// already matched the event to the state, so no state is refused here; the state is read again
// only to choose between the low- and high-bandwidth functions.
std::int32_t forward(const Log* log, Ctx* d, OSCLTDATAPRV_eDataSessionEventType event, Params* p) {
    Pipeline* pl = d->pClientPipelineContext;
    std::int32_t rc = 0;
    switch (event) {
        case OSCLTDATAPRV_WRITE_BYTES: return write_bytes(log, d, p->WriteBytesParams);
        case OSCLTDATAPRV_READ_BYTES:
            rc = d->CurrentState == OSCLTDATAPRV_LOW_BW_READ_STATE
                     ? osCltPln_ReadFromLowBWReadPipeline(pl, p->ReadBytesParams.pRequestedData)
                     : osCltPln_ReadFromHighBWReadPipeline(pl, p->ReadBytesParams.pRequestedData);
            break;
        case OSCLTDATAPRV_MATCH_SECTION_MANIFEST: {
            const auto& e = p->MatchSectionManifestParams;
            // The same exchange of hints as in write_bytes, because matching a manifest also
            // depends on what the previous operation was.
            if (pl != nullptr) hand_hints(d);
            rc = osCltPln_MatchSectionManifestInWriteSectionPipeline(
                pl, e.SectionOffset, e.SectionSize, e.SectionManifestArraySize, e.pSectionManifestArray,
                e.UnmatchedManifestArraySize, e.pUnmatchedManifestArray, e.pNumUnmatchedManifestRecordsReturned);
            if (rc == 0) d->doNotBidSmallWriteAfterClone = pl->PreviousOperationDetails.doNotBidSmallWriteAfterClone;
            break;
        }
        case OSCLTDATAPRV_STORE_SECTION: {
            const auto& e = p->StoreSectionParams;
            rc = osCltPln_StoreSectionInWriteSectionPipeline(pl, e.SectionOffset, e.SectionSize,
                                                             e.UnmatchedChunkArraySize, e.pUnmatchedChunkArray,
                                                             e.pUnmatchedChunkDataBuffer);
            break;
        }
        case OSCLTDATAPRV_GET_SECTION_MANIFEST: {
            const auto& e = p->GetSectionManifestParams;
            rc = osCltPln_GetSectionManifestFromReadSectionPipeline(
                pl, e.SectionOffset, e.RequestedNominalSectionSize, e.AlignSectionEndToChunkBoundary,
                e.SectionManifestArraySize, e.pSectionManifestArray, e.pNumSectionManifestRecordsReturned,
                e.pActualSectionSize);
            break;
        }
        case OSCLTDATAPRV_GET_SECTION_CHUNKS: {
            const auto& e = p->GetSectionChunksParams;
            rc = osCltPln_GetSectionChunksFromReadSectionPipeline(
                pl, e.SectionOffset, e.SectionSize, e.UnmatchedManifestArraySize, e.pUnmatchedManifestArray,
                e.UnmatchedChunkArraySize, e.pUnmatchedChunkArray, e.pUnmatchedChunkDataBuffer);
            break;
        }
        case OSCLTDATAPRV_CLONE_EXTENT: {
            const auto& e = p->CloneExtentParams;
            rc = osCltPln_CloneParentExtentInToCloneExtentPipeline(pl, e.pParentObjectKeyExtent, e.pBytesCloned,
                                                                   e.pBadParentObjectKeyExtent);
            // Leaves a note for the operation that follows: the next low-bandwidth write or
            // manifest match gets this flag through hand_hints, and the pipeline's answer then
            // replaces it.
            if (rc == 0) d->doNotBidSmallWriteAfterClone = true;
            break;
        }
        case OSCLTDATAPRV_READ_PARENT_EXTENT: {
            const auto& e = p->ReadParentExtentParams;
            rc = osCltPln_ReadParentExtentFromHighBWReadParentExtentPipeline(pl, e.pParentObjectKeyExtent,
                                                                             e.pRequestedData);
            break;
        }
        // Opening and closing a parent are allowed in idle too, where there is no pipeline, so
        // these calls get the session context instead of the pipeline pointer.
        case OSCLTDATAPRV_OPEN_PARENT: rc = osCltDataPrv_OpenParent(log, d, p); break;
        case OSCLTDATAPRV_CLOSE_PARENT: rc = osCltDataPrv_CloseParent(log, d, p); break;
        case OSCLTDATAPRV_TEAMED_OBJECT_GET_EXTENT_REGIONS: {
            const auto& e = p->TeamedObjectGetExtentRegionsParams;
            // Asks the store directly and does not go through the pipeline. The time counter is
            // passed by pointer, so it is the call that updates it.
            rc = osCltTeamData_TeamedObjectGetExtentRegions(
                d->pTeamingDataContext, creds(d), e.pObjectExtent, e.TeamedObjectRegionArraySize, e.pParentObjectKey,
                e.pPartialData, e.pPartialResults, e.pActualObjectExtent, e.pNumTeamedObjectRegionRecordsReturned,
                e.pTeamedObjectRegionArray, &d->ClientPipelineStatistics.TotalGetExtentRegionsTime);
            break;
        }
        case OSCLTDATAPRV_VERIFY_EXTENT: {
            const auto& e = p->VerifyExtentParams;
            rc = osCltTeamData_VerifyExtent(d->pTeamingDataContext, creds(d), e.pObjectExtent, e.Algorithm,
                                            e.pChecksum);
            break;
        }
        default: return internal_error(log, d);
    }
    return classify(log, d, rc);
}

// ---------------------------------------------------------------------------
// Close in the error state: the pipeline is ended without any checkpoint.
// ---------------------------------------------------------------------------
std::int32_t close_in_error(const Log* log, Ctx* d) {
    Pipeline* p = d->pClientPipelineContext;
    if (p == nullptr) return 0;
    std::int32_t status = 0;
    std::uint64_t endOffset = 0;
    // The mode has to come from the pipeline, since CurrentState now says error and no longer
    // tells which pipeline is running.
    const std::uint32_t mode = p->PipelineMode;
    switch (mode) {
        case OSCLTPLNPRV_LOW_BANDWIDTH_WRITE_MODE:
        case OSCLTPLNPRV_HIGH_BANDWIDTH_WRITE_MODE:
        case OSCLTPLNPRV_LOW_BANDWIDTH_READ_MODE:
        case OSCLTPLNPRV_HIGH_BANDWIDTH_READ_MODE:
        case OSCLTPLNPRV_WRITE_SECTIONS_MODE:
        case OSCLTPLNPRV_READ_SECTIONS_MODE:
        case OSCLTPLNPRV_HIGH_BANDWIDTH_READ_PARENT_EXTENT_MODE: status = end_pipeline(log, d, mode, &endOffset); break;
        case OSCLTPLNPRV_CLONE_EXTENT_MODE: {
            std::uint64_t bytesCloned = 0;
            // Logged but not returned: the status of a clone close is that of the statistics
            // update below. endOffset is used for the trace line and is not committed.
            if (const std::int32_t rc = end_clone_pipeline(d, &bytesCloned, nullptr, &endOffset); rc != 0)
                OSCLT_LOG_ERROR(log, "Error : %d", rc);
            trace_wip(log, d);
            OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_TRACE, "Pipeline ObjectOffset : %lu.", ul(endOffset));
            status = account_cloned(log, d, bytesCloned);
            break;
        }
        default:
            OSCLT_LOG_ERROR(log, "Unknown pipeline type: %d", static_cast<int>(mode));
            status = OSCLT_ERR_INTERNAL_ERROR;
    }
    if (status != 0) {
        OSCLT_LOG_ERROR(log, "Unable to end pipeline. Error : %d", status);
    } else if (const std::int32_t rc = osCltDataPrv_ResetDataStatistics(d, &d->ClientPipelineStatistics); rc != 0) {
        OSCLT_LOG_ERROR(log, "Failed to update statistics. Error : %d", rc);
        status = rc;
    }
    return classify(log, d, status);
}

// For events that break the order of calls, such as a seek in a mode that was not left through
// idle. This is an internal error and makes the session unusable, in contrast to refuse.
std::int32_t bad_transition(const Log* log, Ctx* d, State s, std::uint32_t event) {
    OSCLT_LOG_ERROR(log, "Invalid state transition request, Current State : %u, event : %u.", static_cast<unsigned>(s),
                    event);
    return internal_error(log, d);
}

// For operations that do not fit the current mode, such as a read while writing. Nothing was
// started, so the status is returned without classification and the session carries on in its
// mode.
std::int32_t refuse(const Log* log, std::int32_t status) { return goto_line(log, status); }

}  // namespace

// Lets code outside this source put a session in the error state with the same two marks
// hard_failure sets. The status comes back unchanged, also for a null session, so it can stand in
// a return statement.
std::int32_t enter_data_session_error_state(OSCLT_sClientDataSessionContextType* pClientDataSessionContext,
                                            std::int32_t status) {
    if (pClientDataSessionContext == nullptr) return status;
    return hard_failure(&pClientDataSessionContext->LogContext, pClientDataSessionContext, status);
}

// The single entry for data events. The tests run in a fixed order: arguments, the scratch pad's
// error mark, the range of state and event, the error state, and last the rules for each event.
// Later steps rely on the earlier ones, so an event added here needs both a case in the switch and
// a handler in forward or seek.
std::int32_t osCltDataPrv_ObjectDataSessionStateMachine(const OSCLTTBL_sLogContextType* pLogContext,
                                                        OSCLT_sClientDataSessionContextType* d,
                                                        OSCLTDATAPRV_eDataSessionEventType event, Params* p) {
    const Log* log = pLogContext;
    if (d == nullptr) {
        OSCLT_LOG_ERROR(log, "Invalid data session context.");
        return goto_line(log, OSCLT_ERR_INTERNAL_ERROR);
    }
    if (p == nullptr) {
        OSCLT_LOG_ERROR(log, "Invalid generic event parameter.");
        return internal_error(log, d);
    }
    // An error marked in the scratch pad overrides CurrentState, so it has to be read before the
    // state is used for anything.
    if (osCltSP_IsInErrorState(d->pScratchPadContext)) d->CurrentState = OSCLTDATAPRV_ERROR_STATE;
    const State s = d->CurrentState;
    if (s > OSCLTDATAPRV_ERROR_STATE) {
        OSCLT_LOG_ERROR(log, "Data state machine is in invalid state : %d.", static_cast<int>(s));
        return internal_error(log, d);
    }
    // An idle session keeps no cached extent records: the count goes back to 0 before the event is
    // handled, so a new mode does not start with records from the last one.
    if (s == OSCLTDATAPRV_IDLE_STATE && d->pCatMapContext != nullptr) d->pCatMapContext->NumberExtentRecordCached = 0;
    if (event >= OSCLTDATAPRV_EVENT_COUNT) {
        OSCLT_LOG_ERROR(log, "Invalid data state machine event: %d", static_cast<int>(event));
        return internal_error(log, d);
    }
    // Closing is the one event accepted here. Everything else gets the same error, including a
    // move to idle, so that call cannot be used to recover. hard_failure runs again so that both
    // marks are set whichever of them was found.
    if (s == OSCLTDATAPRV_ERROR_STATE) {
        if (event == OSCLTDATAPRV_CLOSE_OBJECT_DATA_SESSION) return close_in_error(log, d);
        OSCLT_LOG_ERROR(log, "Data state machine is in error state : %d.", static_cast<int>(s));
        goto_line(log, OSCLT_CLTERR_DATA_SESSION_IN_ERROR_STATE);
        return hard_failure(log, d, OSCLT_CLTERR_DATA_SESSION_IN_ERROR_STATE);
    }
    // seek never enters this state, so finding it means the session context is damaged.
    if (s == OSCLTDATAPRV_LOW_BW_READ_PARENT_EXTENT_STATE) return internal_error(log, d);

    const bool idle = s == OSCLTDATAPRV_IDLE_STATE;
    switch (event) {
        case OSCLTDATAPRV_MOVE_TO_IDLE:
            // Moving an idle session to idle does nothing and succeeds, so callers may do it
            // before a seek without looking at the state.
            if (idle) return 0;
            return move_to_idle(log, d, p->MoveToIdleParams.DoNotCheckpoint);
        case OSCLTDATAPRV_SEEK_TO_WRITE_BYTES_LOW_BW:
        case OSCLTDATAPRV_SEEK_TO_WRITE_BYTES_HIGH_BW:
        case OSCLTDATAPRV_SEEK_TO_READ_BYTES_LOW_BW:
        case OSCLTDATAPRV_SEEK_TO_READ_BYTES_HIGH_BW:
        case OSCLTDATAPRV_SEEK_TO_WRITE_SECTIONS:
        case OSCLTDATAPRV_SEEK_TO_READ_SECTIONS:
        case OSCLTDATAPRV_SEEK_TO_CLONE_EXTENTS:
        case OSCLTDATAPRV_SEEK_TO_READ_PARENT_EXTENTS_LOW_BW:
        case OSCLTDATAPRV_SEEK_TO_READ_PARENT_EXTENTS_HIGH_BW:
            // Starting a second pipeline would overwrite the pointer to the first one together
            // with its buffered data, so the mode has to be left first.
            if (!idle) return bad_transition(log, d, s, event);
            return seek(log, d, event, p);
        case OSCLTDATAPRV_WRITE_BYTES:
            if (!is_write_state(s)) return refuse(log, OSCLT_ERR_NOT_IN_WRITE_MODE);
            return forward(log, d, event, p);
        case OSCLTDATAPRV_READ_BYTES:
            if (s != OSCLTDATAPRV_LOW_BW_READ_STATE && s != OSCLTDATAPRV_HIGH_BW_READ_STATE)
                return refuse(log, OSCLT_ERR_NOT_IN_READ_MODE);
            return forward(log, d, event, p);
        case OSCLTDATAPRV_MATCH_SECTION_MANIFEST:
        case OSCLTDATAPRV_STORE_SECTION:
            if (s != OSCLTDATAPRV_WRITE_SECTIONS_STATE) return refuse(log, OSCLT_ERR_NOT_IN_WRITE_SECTIONS_MODE);
            return forward(log, d, event, p);
        case OSCLTDATAPRV_GET_SECTION_MANIFEST:
        case OSCLTDATAPRV_GET_SECTION_CHUNKS:
            if (s != OSCLTDATAPRV_READ_SECTIONS_STATE) return refuse(log, OSCLT_ERR_NOT_IN_READ_SECTIONS_MODE);
            return forward(log, d, event, p);
        case OSCLTDATAPRV_CLONE_EXTENT:
            if (s != OSCLTDATAPRV_CLONE_EXTENT_STATE) return refuse(log, OSCLT_ERR_NOT_IN_CLONE_MODE);
            return forward(log, d, event, p);
        case OSCLTDATAPRV_READ_PARENT_EXTENT:
            if (s != OSCLTDATAPRV_HIGH_BW_READ_PARENT_EXTENT_STATE) return refuse(log, OSCLT_ERR_NOT_IN_READ_PARENT_MODE);
            return forward(log, d, event, p);
        // No test of the state: parents may be opened and closed in idle and in each working mode.
        case OSCLTDATAPRV_OPEN_PARENT:
        case OSCLTDATAPRV_CLOSE_PARENT: return forward(log, d, event, p);
        case OSCLTDATAPRV_FLUSH:
            if (idle) return refuse(log, OSCLT_CLTERR_DATA_SESSION_IN_IDLE_STATE);
            return flush(log, d, p->FlushParams);
        case OSCLTDATAPRV_CLOSE_OBJECT_DATA_SESSION:
            // A close expects the session to be idle already, with its data checkpointed by the
            // move to idle, so there is nothing left to do. In any working mode it is a bad
            // transition and puts the session in the error state.
            if (idle) return 0;
            return bad_transition(log, d, s, event);
        case OSCLTDATAPRV_TEAMED_OBJECT_GET_EXTENT_REGIONS:
            if (idle) return refuse(log, OSCLT_CLTERR_DATA_SESSION_IN_IDLE_STATE);
            return forward(log, d, event, p);
        case OSCLTDATAPRV_VERIFY_EXTENT:
            if (s != OSCLTDATAPRV_LOW_BW_READ_STATE && s != OSCLTDATAPRV_HIGH_BW_READ_STATE)
                return refuse(log, OSCLT_ERR_NOT_IN_READ_MODE);
            return forward(log, d, event, p);
    }
    // Reached by an event that is below the count but has no case above.
    return internal_error(log, d);
}

// Lends out the session's pipeline pointer; the session keeps ownership. Null with status 0 is a
// normal answer when no pipeline has been started. The pointer should not be kept across a flush,
// since the write and clone modes replace their pipeline there.
std::int32_t osCltDataPrv_GetClientPipelineContext(const OSCLTTBL_sLogContextType* pLogContext,
                                                   OSCLT_sClientDataSessionContextType* d,
                                                   OSCLTPLN_sClientPipelineContextType** ppClientPipelineContext) {
    const Log* log = pLogContext;
    if (d == nullptr) {
        OSCLT_LOG_ERROR(log, "Invalid data session context.");
        return goto_line(log, OSCLT_ERR_INTERNAL_ERROR);
    }
    if (ppClientPipelineContext == nullptr) {
        OSCLT_LOG_ERROR(log, "Invalid parameter : ppClientPipelineContext is NULL.");
        return goto_line(log, OSCLT_CLTERR_NULL_PARAMETER);
    }
    *ppClientPipelineContext = d->pClientPipelineContext;
    if (d->pClientPipelineContext == nullptr)
        OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "Pipeline context is not initialized yet.");
    return 0;
}

// Ends whatever pipeline is present and flushes the object, working from PipelineMode and not from
// CurrentState. Errors are logged and returned without classification, so this function does not
// itself move the session to the error state; that is left to the caller.
std::int32_t osCltDataPrv_EndClientPipeline(OSCLT_sClientDataSessionContextType* d) {
    if (d == nullptr) {
        OSCLT_LOG_ERROR(nullptr, "Invalid parameter : pClientDataSessionContext is NULL.");
        return goto_line(nullptr, OSCLT_CLTERR_NULL_PARAMETER);
    }
    const Log* log = &d->LogContext;
    std::int32_t status = 0;
    if (d->pWIPContext != nullptr && d->pWIPContext->WIPMode) {
        if (const std::int32_t rc = osCltWIP_SPFlush(d); rc != 0) {
            OSCLT_LOG_ERROR(log, "Unable to Flush WIP partitions Error : %d", rc);
            // Kept while the work goes on, so the pipeline is still ended. It is returned at the
            // bottom, or earlier if the pipeline is a clone or a later step fails with a code of
            // its own.
            status = rc;
        }
    }
    std::uint64_t endOffset = 0;
    // A read pipeline's end offset is its read position: committing it as the write end
    // would cut the object there.
    bool checkpointOnly = false;
    if (Pipeline* p = d->pClientPipelineContext; p != nullptr) {
        const std::uint32_t mode = p->PipelineMode;
        checkpointOnly = is_read_mode(mode);
        switch (mode) {
            case OSCLTPLNPRV_LOW_BANDWIDTH_WRITE_MODE:
            case OSCLTPLNPRV_HIGH_BANDWIDTH_WRITE_MODE:
            case OSCLTPLNPRV_LOW_BANDWIDTH_READ_MODE:
            case OSCLTPLNPRV_HIGH_BANDWIDTH_READ_MODE:
            case OSCLTPLNPRV_WRITE_SECTIONS_MODE:
            case OSCLTPLNPRV_READ_SECTIONS_MODE:
            case OSCLTPLNPRV_HIGH_BANDWIDTH_READ_PARENT_EXTENT_MODE:
                // Returns before the flush, as the end offset of a pipeline that failed to end is
                // no basis for a commit. The statistics are refreshed first, and that call's own
                // result is ignored in favour of the original error.
                if (const std::int32_t rc = end_pipeline(log, d, mode, &endOffset); rc != 0) {
                    goto_line(log, rc);
                    osCltDataPrv_ResetDataStatistics(d, &d->ClientPipelineStatistics);
                    return rc;
                }
                break;
            case OSCLTPLNPRV_CLONE_EXTENT_MODE: {
                std::uint64_t bytesCloned = 0;
                if (const std::int32_t rc = end_clone_pipeline(d, &bytesCloned, nullptr, &endOffset); rc != 0) {
                    OSCLT_LOG_ERROR(log, "Error : %d", rc);
                    status = rc;
                }
                trace_wip(log, d);
                // The first error wins: a statistics failure is recorded only if nothing has gone
                // wrong before it.
                if (const std::int32_t rc = account_cloned(log, d, bytesCloned); rc != 0 && status == 0) status = rc;
                // Also catches a WIP flush error from above, so a clone with either kind of
                // failure is not flushed, while its cloned bytes have already been counted.
                if (status != 0) {
                    goto_line(log, status);
                    osCltDataPrv_ResetDataStatistics(d, &d->ClientPipelineStatistics);
                    return status;
                }
                break;
            }
            default:
                OSCLT_LOG_ERROR(log, "Unknown pipeline type: %d", static_cast<int>(mode));
                status = OSCLT_ERR_INTERNAL_ERROR;
        }
    }
    trace_wip(log, d);
    std::uint64_t size = 0, stored = 0;
    OSCMN_sJobStatisticsType job{};
    const std::int32_t rc = osCltTeamData_ObjectFlush(d->pTeamingDataContext, creds(d), endOffset,
                                                      &d->ClientPipelineStatistics, checkpointOnly, false, &size,
                                                      &stored, &job);
    // Cleared before rc is looked at, for the same reason as in checkpoint: a failed flush must
    // not set off the next implicit flush at once.
    d->NewDataSinceLastFlush = 0;
    OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "NewDataSinceLastFlush : %lu.", ul(d->NewDataSinceLastFlush));
    if (rc != 0) {
        goto_line(log, rc);
        osCltDataPrv_ResetDataStatistics(d, &d->ClientPipelineStatistics);
        return rc;
    }
    d->FlushNeededOnTransitionToReadChild = false;
    const std::int32_t refresh = osCltDataPrv_ResetDataStatistics(d, &d->ClientPipelineStatistics);
    // Earlier errors take precedence over a failed statistics refresh. The flush itself has
    // succeeded by this point, so a non-zero status here does not mean that the object was left
    // unflushed.
    if (status != 0) return goto_line(log, status);
    if (refresh != 0) return goto_line(log, refresh);
    return 0;
}

// Runs an ordinary FLUSH event on behalf of the library. The sizes and statistics a caller would
// normally receive go to locals and are only logged, while the two clone outputs are passed
// through. Since it goes through the state machine, an idle session is refused and a hard failure
// makes the session unusable.
std::int32_t osCltDataPrv_ImplicitFlush(OSCLT_sClientDataSessionContextType* d, std::uint64_t* pBytesCloned,
                                        OSCMN_sObjectKeyExtentType* pBadParentObjectKeyExtent) {
    if (d == nullptr) return goto_line(nullptr, OSCLT_CLTERR_INVALID_SESSION_HANDLE);
    const Log* log = &d->LogContext;
    // Logged before the flush because the checkpoint sets the counter back to 0.
    OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "Doing implicit flush after transmitting %lu bytes since last checkpoint.",
                 ul(d->NewDataSinceLastFlush));
    std::uint64_t size = 0, stored = 0;
    OSCMN_sJobStatisticsType job{};
    OSCMN_sClientPipelineStatisticsType stats{};
    Params params{};
    // The order has to follow the members of the flush parameters: sizes, job and pipeline
    // statistics, then the clone outputs. The first four are what flush requires to be non-null,
    // and they point at locals that live until the call returns.
    params.FlushParams = {&size, &stored, &job, &stats, pBytesCloned, pBadParentObjectKeyExtent};
    if (const std::int32_t rc = osCltDataPrv_ObjectDataSessionStateMachine(log, d, OSCLTDATAPRV_FLUSH, &params);
        rc != 0) {
        OSCLT_LOG_ERROR(log, "Implicit flush failed. Error : %d.", rc);
        return rc;
    }
    OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "Object Data Size : %lu.", ul(size));
    OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "Object Data Stored : %lu.", ul(stored));
    LOG_OBJECT_JOB_STATISTICS_TYPE_DEBUG(log, &job);
    LOG_PIPELINE_STATISTICS_TYPE_DEBUG(log, &stats);
    trace_wip(log, d);
    return 0;
}
