// Section calls of a data session: the caller chunks and hashes the object itself, offers a
// section's manifest, sends only the chunks the store lacks, and reads back manifests and
// the chunks it does not hold.
#include "api/extent_calls_private.hpp"
#include "vederivi/osclt_api_extents.h"

namespace {

using namespace osclt_api;
using namespace extent_calls;

// Turns each section call into one event for the session's state machine, after checking its
// arguments inside run_data. A write seek is followed by match and store, a read seek by
// get-manifest and get-chunks. The halves of each pair share the accounting: match and
// get-manifest add to the throughput statistics, while store and get-chunks advance the WIP
// position and the flush counter. The session also carries LastReadWriteSize, which limits logging
// to size changes, and FlushNeededOnTransitionToReadChild, which writes set and the read seek
// consults.
constexpr std::uint32_t kNominalSectionMin = 5242880;   // OSCLTPRV_RAW_READ_WRITE_NOMINAL_SECTION_SIZE_MIN
// Both limits are themselves allowed: 5242880 and 20971520 pass, 5242879 and 20971521 are refused.
constexpr std::uint32_t kNominalSectionMax = 20971520;  // OSCLTPRV_RAW_READ_WRITE_NOMINAL_SECTION_SIZE_MAX
// An index into SessionOptions.Hooks. A non-zero entry there lets section seeks through in WIP
// mode.
constexpr std::size_t kLoopbackDataJobHook = 14;        // OSCLTPRV_LOOPBACK_DATAJOB_HOOK

// Just these three values are accepted; 0 and 3 are refused.
bool valid_overlap(std::uint32_t n) {
    return n == 1 || n == 2 || n == 4;
}

// Checks shared by the two section seeks, in their order; 0 or the refusal (logged).
std::int32_t check_section_seek(Session* d, const OSCLTTBL_sLogContextType* log,
                                OSCLTDATAPRV_eDataSessionStateType mode, std::uint64_t offset,
                                const OSCMN_sObjectStorageModeType* pMode, std::uint32_t nominalSectionSize,
                                std::uint32_t overlap, const std::uint32_t* pMaximumSectionChunks,
                                const char* sizeText) {
    // Comes first, so in WIP mode this refusal wins over any argument error. The session's own
    // context is tested here, not those of its parents.
    if (d->pWIPContext != nullptr && d->pWIPContext->WIPMode &&
        d->SessionOptions.Hooks[kLoopbackDataJobHook] == 0) {
        // Leaves a mark in the WIP context that the seek was refused; the argument errors below do
        // not set it here.
        d->pWIPContext->PreviousSeekFailed = true;
        return API_FAIL(log, OSCLT_ERR_OPERATION_NOT_SUPPORTED,
                        "WIP mode enabled. Operation not supported in WIP mode.");
    }
    if (auto rc = check_mode_support(d, mode); rc != 0) return API_GOTO(log, rc);
    // Both pointers are dereferenced later, pMode in the comparison below and
    // pMaximumSectionChunks in the log after a successful seek, so null must be stopped here.
    if (pMode == nullptr) return API_NULL_PARAM(log, "pObjectStorageMode");
    if (pMaximumSectionChunks == nullptr) return API_NULL_PARAM(log, "pMaximumSectionChunks");
    // sizeText is used as the format string, so each caller's text needs exactly one %u for the
    // size.
    if (nominalSectionSize < kNominalSectionMin || nominalSectionSize > kNominalSectionMax)
        return API_FAIL(log, OSCLT_CLTERR_INVALID_SECTION_SIZE, sizeText, nominalSectionSize);
    // A block of 0 means no alignment rule and skips both modulos. With a block of 4096, a nominal
    // size of 5242880 is 1280 blocks and passes, while a seek offset of 6000 is refused.
    if (const std::uint32_t block = fixed_block(d); block != 0) {
        if (nominalSectionSize % block != 0)
            return API_FAIL(log, OSCLT_ERR_FIXED_BLOCK_STORAGE_MODE_REQUIRES_BLOCK_ALIGNED_ACCESS,
                            "Data buffer size not fixed block aligned : %u.", nominalSectionSize);
        if (offset % block != 0)
            return API_FAIL(log, OSCLT_ERR_FIXED_BLOCK_STORAGE_MODE_REQUIRES_BLOCK_ALIGNED_ACCESS,
                            "Seek offset not fixed block aligned : %lu.", static_cast<unsigned long>(offset));
    }
    if (!valid_overlap(overlap))
        return API_FAIL(log, OSCLT_CLTERR_INVALID_OVERLAPPING_SECTIONS_VALUE,
                        "Invalid overlapping sections : %u.", overlap);
    // The caller chunks the data itself, so its idea of the storage mode has to agree with what
    // the object was opened with, in both dedupe mode and block size.
    const OSCMN_sObjectStorageModeType& own = d->ObjectStorageModeOnOpen;
    if (pMode->DedupeMode != own.DedupeMode || pMode->FixedBlockSizeUsed != own.FixedBlockSizeUsed)
        return API_FAIL(
            log, OSCLT_ERR_OBJECT_STORAGE_MODE_MISMATCH,
            "Storage mode mismatch. Requested mode : %u, requested block size : %u, Actual mode : %u, actual "
            "block size : %u.",
            static_cast<unsigned>(pMode->DedupeMode), pMode->FixedBlockSizeUsed,
            static_cast<unsigned>(own.DedupeMode), own.FixedBlockSizeUsed);
    return 0;
}

std::int32_t seek_write_sections(Session* d, const OSCLTTBL_sLogContextType* log, std::uint64_t offset,
                                 bool truncate, const OSCMN_sObjectStorageModeType* pMode,
                                 std::uint32_t nominalSectionSize, std::uint32_t overlap,
                                 std::uint32_t* pMaximumSectionChunks) {
    // All argument checks come before the move to idle, so a refused seek has not yet disturbed
    // the current state.
    if (auto rc =
            check_section_seek(d, log, OSCLTDATAPRV_WRITE_SECTIONS_STATE, offset, pMode, nominalSectionSize,
                               overlap, pMaximumSectionChunks, "Invalid nominal section size : %u.");
        rc != 0)
        return rc;
    // The second argument is the inverse of truncate: a truncating seek passes false, the value
    // the read seek passes when a flush is due, and a plain seek passes true.
    if (auto rc = move_to_idle(d, !truncate); rc != 0)
        return API_FAIL(log, rc, "Unable to transit to 'Idle' state. Error : %d", rc);
    OSCLTDATAPRV_sGenericEventParamsType p{};
    p.SeekToWriteSectionsParams.SeekToOffset = offset;
    p.SeekToWriteSectionsParams.NominalSectionSize = nominalSectionSize;
    p.SeekToWriteSectionsParams.MaximumOverlappingSections = overlap;
    // The event reports the chunk limit through the caller's pointer; it is read back for the log
    // at the end.
    p.SeekToWriteSectionsParams.pMaximumSectionChunks = pMaximumSectionChunks;
    p.SeekToWriteSectionsParams.Truncate = truncate;
    // The status is kept and not tested at once, so that the flag and the call count below are
    // updated for a failed seek too.
    std::int32_t status = send_event(d, OSCLTDATAPRV_SEEK_TO_WRITE_SECTIONS, &p);
    // Set even when the event failed, so a later read seek still goes by way of a checkpoint.
    d->FlushNeededOnTransitionToReadChild = true;
    OSCLTSTATS_sClientThroughputStatisticsType delta{};
    delta.SeekWriteCallCount = 1;
    // If the statistics fail, their error is returned and the seek's own status is not reported.
    if (auto rc = add_delta(d, delta); rc != 0) return rc;
    if (status != 0)
        return API_FAIL(
            log, status,
            "Unable to seek to write (raw-data). Requested seek offset : %lu, truncate : %s. Error : %d",
            static_cast<unsigned long>(offset), truncate ? "yes" : "no", status);
    // The seek position becomes both the current offset and the size: after a seek to 8192 both
    // are 8192, and stored sections then grow them together.
    if (d->pWIPContext != nullptr) d->pWIPContext->ObjectOffset = d->pWIPContext->ObjectSize = offset;
    // Zero makes the next section of non-zero size count as a change, so it is logged once after
    // each seek.
    d->LastReadWriteSize = 0;
    API_LOG(log, OSCLT_LOG_LEVEL_INFO, "Maximum section chunks : %u.", *pMaximumSectionChunks);
    return 0;
}

std::int32_t seek_read_sections(Session* d, const OSCLTTBL_sLogContextType* log, std::uint64_t offset,
                                const OSCMN_sObjectStorageModeType* pMode, std::uint32_t nominalSectionSize,
                                std::uint32_t overlap, std::uint32_t* pMaximumSectionChunks) {
    // Uses the same checks in the same order as the write seek, with the read state and its own
    // wording for a bad section size.
    if (auto rc =
            check_section_seek(d, log, OSCLTDATAPRV_READ_SECTIONS_STATE, offset, pMode, nominalSectionSize,
                               overlap, pMaximumSectionChunks, "Invalid read nominal section size : %u.");
        rc != 0)
        return rc;
    // Checkpoint on the way only when data was written or cloned since the last flush.
    if (auto rc = move_to_idle(d, !d->FlushNeededOnTransitionToReadChild); rc != 0)
        return API_FAIL(log, rc, "Unable to transit to 'Idle' state. Error : %d", rc);
    OSCLTDATAPRV_sGenericEventParamsType p{};
    p.SeekToReadSectionsParams.SeekToOffset = offset;
    p.SeekToReadSectionsParams.NominalSectionSize = nominalSectionSize;
    p.SeekToReadSectionsParams.MaximumOverlappingSections = overlap;
    p.SeekToReadSectionsParams.pMaximumSectionChunks = pMaximumSectionChunks;
    // Follows the write seek's pattern, where the call is counted before the status is examined,
    // but leaves the flush flag alone because a read seek adds no data.
    const std::int32_t status = send_event(d, OSCLTDATAPRV_SEEK_TO_READ_SECTIONS, &p);
    OSCLTSTATS_sClientThroughputStatisticsType delta{};
    delta.SeekReadCallCount = 1;
    if (auto rc = add_delta(d, delta); rc != 0) return rc;
    if (status != 0)
        return API_FAIL(log, status,
                        "Unable to seek to read sections. Requested seek offset : %lu. Error : %d",
                        static_cast<unsigned long>(offset), status);
    // Only the offset moves. ObjectSize stays as it is, since seeking to read does not change how
    // much the object holds.
    if (d->pWIPContext != nullptr) d->pWIPContext->ObjectOffset = offset;
    d->LastReadWriteSize = 0;
    API_LOG(log, OSCLT_LOG_LEVEL_INFO, "Maximum section chunks : %u.", *pMaximumSectionChunks);
    return 0;
}

// Used by match and get-manifest, which both refuse a zero size beforehand; a zero size would pass
// the modulo here. Size is tested before offset, so when both are misaligned the size is the one
// reported.
std::int32_t check_section_alignment(Session* d, const OSCLTTBL_sLogContextType* log, std::uint64_t offset,
                                     std::uint32_t size) {
    const std::uint32_t block = fixed_block(d);
    if (block == 0) return 0;
    if (size % block != 0)
        return API_FAIL(log, OSCLT_ERR_FIXED_BLOCK_STORAGE_MODE_REQUIRES_BLOCK_ALIGNED_ACCESS,
                        "Section size not fixed block aligned : %u.", size);
    if (offset % block != 0)
        return API_FAIL(log, OSCLT_ERR_FIXED_BLOCK_STORAGE_MODE_REQUIRES_BLOCK_ALIGNED_ACCESS,
                        "Section offset not fixed block aligned : %lu.", static_cast<unsigned long>(offset));
    return 0;
}

// Refuses a null descriptor, a descriptor without memory and one of zero length. Store and
// get-chunks ask for it only when there are chunks to carry.
bool buffer_ok(const OSCMN_sBufferType* b) {
    return b != nullptr && b->pBufferLocation != nullptr && b->BufferSize != 0;
}

// The section's bytes count towards the implicit flush; store and get-chunks advance the
// WIP position by them.
std::int32_t after_section(Session* d, const OSCLTTBL_sLogContextType* log, std::uint32_t sectionSize,
                           bool grows) {
    // Callers reach this once their event has succeeded, so a failed section moves neither the
    // counter nor the position. The whole section size is added, however few chunks were
    // transferred.
    d->NewDataSinceLastFlush += sectionSize;
    if (d->pWIPContext != nullptr) {
        d->pWIPContext->ObjectOffset += sectionSize;
        // Store passes grows as true, get-chunks as false. From offset and size 8192, a stored
        // section of 4096 gives 12288 for both; the same section read gives offset 12288 and
        // leaves size 8192.
        if (grows) d->pWIPContext->ObjectSize += sectionSize;
    }
    if (TIME_TO_DO_IMPLICIT_FLUSH(d)) {
        // An error from here concerns the flush: the section's event has already succeeded and the
        // position has already moved.
        if (auto rc = osCltDataPrv_ImplicitFlush(d, nullptr, nullptr); rc != 0) return API_GOTO(log, rc);
    }
    return 0;
}

void note_size_change(Session* d, const OSCLTTBL_sLogContextType* log, std::uint32_t sectionSize,
                      const char* text) {
    // Repeated sizes stay silent. Sections of 8000, 8000 and 3000 bytes after a seek log the first
    // and the third.
    if (sectionSize == d->LastReadWriteSize) return;
    // text is a format string that must take a %u and then a %lu. The offset comes from the WIP
    // context, or is 0 when the session has none.
    API_LOG(log, OSCLT_LOG_LEVEL_INFO, text, sectionSize,
            static_cast<unsigned long>(d->pWIPContext != nullptr ? d->pWIPContext->ObjectOffset : 0));
    d->LastReadWriteSize = sectionSize;
}

}  // namespace

int osCltData_SeekToWriteSections(OSCLT_sSessionHandleType* pDataSessionHandle,
                                  std::uint64_t seekToWriteOffset, bool truncate,
                                  const OSCMN_sObjectStorageModeType* pObjectStorageMode,
                                  std::uint32_t nominalSectionSize, std::uint32_t maximumOverlappingSections,
                                  std::uint32_t* pMaximumSectionChunks) {
    return run_data(pDataSessionHandle, kCallSeekWriteSections, __FILE__, __func__, [&](CallFrame& f) {
        Session* d = f.data();
        const std::int32_t rc =
            seek_write_sections(d, f.log(), seekToWriteOffset, truncate, pObjectStorageMode,
                                nominalSectionSize, maximumOverlappingSections, pMaximumSectionChunks);
        // Any failure, including a refused argument, goes through seek_failed, and the value it
        // returns is what the caller sees.
        return rc == 0 ? 0 : seek_failed(d, f.log(), rc);
    });
}

int osCltData_SeekToReadSections(OSCLT_sSessionHandleType* pDataSessionHandle, std::uint64_t seekToReadOffset,
                                 const OSCMN_sObjectStorageModeType* pObjectStorageMode,
                                 std::uint32_t nominalSectionSize, std::uint32_t maximumOverlappingSections,
                                 std::uint32_t* pMaximumSectionChunks) {
    return run_data(pDataSessionHandle, kCallSeekReadSections, __FILE__, __func__, [&](CallFrame& f) {
        Session* d = f.data();
        const std::int32_t rc =
            seek_read_sections(d, f.log(), seekToReadOffset, pObjectStorageMode, nominalSectionSize,
                               maximumOverlappingSections, pMaximumSectionChunks);
        // Same handling as the write seek: zero is passed on, an error goes through seek_failed.
        return rc == 0 ? 0 : seek_failed(d, f.log(), rc);
    });
}

int osCltData_MatchSectionManifest(OSCLT_sSessionHandleType* pDataSessionHandle, std::uint64_t sectionOffset,
                                   std::uint32_t sectionSize, std::uint32_t sectionManifestArraySize,
                                   const OSCLT_sChunkManifestType* pSectionManifestArray,
                                   std::uint32_t unmatchedManifestArraySize,
                                   OSCLT_sChunkManifestType* pUnmatchedManifestArray,
                                   std::uint32_t* pNumUnmatchedManifestRecordsReturned) {
    return run_data(pDataSessionHandle, kCallMatch, __FILE__, __func__, [&](CallFrame& f) -> std::int32_t {
        Session* d = f.data();
        const auto* log = f.log();
        // These checks run in a fixed order ahead of the event, so the first bad argument decides
        // the error code and nothing has been sent by then.
        if (sectionSize == 0)
            return API_FAIL(log, OSCLT_CLTERR_INVALID_SECTION_SIZE,
                            "Invalid parameter : sectionSize is zero.");
        if (sectionManifestArraySize == 0)
            return API_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER,
                            "Invalid parameter : sectionManifestArraySize is zero.");
        if (pSectionManifestArray == nullptr) return API_NULL_PARAM(log, "pSectionManifestArray");
        if (pUnmatchedManifestArray == nullptr) return API_NULL_PARAM(log, "pUnmatchedManifestArray");
        if (pNumUnmatchedManifestRecordsReturned == nullptr)
            return API_NULL_PARAM(log, "pNumUnmatchedManifestRecordsReturned");
        if (auto rc = check_section_alignment(d, log, sectionOffset, sectionSize); rc != 0) return rc;
        // The store may lack every chunk offered, so the output array must have one record for
        // each input record. A larger array is refused as well: 100 against 120 fails.
        if (unmatchedManifestArraySize != sectionManifestArraySize)
            return API_FAIL(
                log, OSCLT_CLTERR_CHUNK_MANIFEST_ARRAY_SIZE_MISMATCH,
                "Invalid parameter : unmatchedManifestArraySize (%u) mismatch with sectionManifestArraySize "
                "(%u).",
                unmatchedManifestArraySize, sectionManifestArraySize);
        // Placed after the checks, so bad arguments are still refused with stubbed writes, but no
        // event is sent and nothing is counted.
        if (d->SessionOptions.StubbedOutWrites) {
            API_LOG(log, OSCLT_LOG_LEVEL_DEBUG, "StubbedOutWrites.");
            return 0;
        }
        OSCLTDATAPRV_sGenericEventParamsType p{};
        auto& m = p.MatchSectionManifestParams;
        m.SectionOffset = sectionOffset;
        m.SectionSize = sectionSize;
        m.SectionManifestArraySize = sectionManifestArraySize;
        m.pSectionManifestArray = pSectionManifestArray;
        m.UnmatchedManifestArraySize = unmatchedManifestArraySize;
        m.pUnmatchedManifestArray = pUnmatchedManifestArray;
        // The event writes the number of unmatched records through this pointer, and the log below
        // reads it back.
        m.pNumUnmatchedManifestRecordsReturned = pNumUnmatchedManifestRecordsReturned;
        if (auto rc = send_event(d, OSCLTDATAPRV_MATCH_SECTION_MANIFEST, &p); rc != 0)
            return API_FAIL(log, rc, "Unable to match section manifest. Error : %d", rc);
        OSCLTSTATS_sClientThroughputStatisticsType delta{};
        // The full section counts as written here, whatever the match finds: a section of 8388608
        // bytes with two missing chunks adds 8388608. Store adds nothing to the statistics, so the
        // bytes are counted once per matched section.
        delta.ThroughputStats.BytesWritten = sectionSize;
        delta.WriteCallCount = 1;
        if (auto rc = add_delta(d, delta); rc != 0) return rc;
        API_LOG(log, OSCLT_LOG_LEVEL_DEBUG, "Unmatched manifest records returned : %u.",
                *pNumUnmatchedManifestRecordsReturned);
        return 0;
    });
}

int osCltData_StoreSection(OSCLT_sSessionHandleType* pDataSessionHandle, std::uint64_t sectionOffset,
                           std::uint32_t sectionSize, std::uint32_t unmatchedChunkArraySize,
                           const OSCLT_sChunkType* pUnmatchedChunkArray,
                           const OSCMN_sBufferType* pUnmatchedChunkDataBuffer) {
    return run_data(pDataSessionHandle, kCallStore, __FILE__, __func__, [&](CallFrame& f) -> std::int32_t {
        Session* d = f.data();
        const auto* log = f.log();
        // With no unmatched chunks both pointers may be null, and the event is still sent with the
        // section's offset and size. So a section whose chunks all matched is stored with a count
        // of 0.
        if (unmatchedChunkArraySize > 0) {
            if (pUnmatchedChunkArray == nullptr) return API_NULL_PARAM(log, "pUnmatchedChunkArray");
            if (!buffer_ok(pUnmatchedChunkDataBuffer))
                return API_NULL_PARAM(log, "pUnmatchedChunkDataBuffer");
        }
        // Returns before the size note, the flush flag and the WIP position, so a stubbed store
        // leaves those parts of the session unchanged.
        if (d->SessionOptions.StubbedOutWrites) {
            API_LOG(log, OSCLT_LOG_LEVEL_DEBUG, "StubbedOutWrites.");
            return 0;
        }
        // Called before the event and before after_section moves the position, so the logged
        // offset is the one ahead of this section.
        note_size_change(d, log, sectionSize, "WriteSections Size CHANGED To : %u At Offset :  %lu.");
        OSCLTDATAPRV_sGenericEventParamsType p{};
        auto& s = p.StoreSectionParams;
        s.SectionOffset = sectionOffset;
        s.SectionSize = sectionSize;
        s.UnmatchedChunkArraySize = unmatchedChunkArraySize;
        s.pUnmatchedChunkArray = pUnmatchedChunkArray;
        s.pUnmatchedChunkDataBuffer = pUnmatchedChunkDataBuffer;
        const std::int32_t rc = send_event(d, OSCLTDATAPRV_STORE_SECTION, &p);
        // Set before the result is tested, so a store that fails still makes the next read seek
        // checkpoint.
        d->FlushNeededOnTransitionToReadChild = true;
        if (rc != 0) return API_FAIL(log, rc, "Unable to store section chunks. Error : %d", rc);
        // Runs on success alone; true makes the section extend ObjectSize as well as ObjectOffset.
        return after_section(d, log, sectionSize, true);
    });
}

int osCltData_GetSectionManifest(OSCLT_sSessionHandleType* pDataSessionHandle, std::uint64_t sectionOffset,
                                 std::uint32_t requestedNominalSectionSize,
                                 bool alignSectionEndToChunkBoundary, std::uint32_t sectionManifestArraySize,
                                 OSCLT_sChunkManifestType* pSectionManifestArray,
                                 std::uint32_t* pNumSectionManifestRecordsReturned,
                                 std::uint32_t* pActualSectionSize) {
    return run_data(
        pDataSessionHandle, kCallGetManifest, __FILE__, __func__, [&](CallFrame& f) -> std::int32_t {
            Session* d = f.data();
            const auto* log = f.log();
            // The size is a request: the event reports the real length separately through
            // pActualSectionSize, which is why that pointer is mandatory.
            if (requestedNominalSectionSize == 0)
                return API_FAIL(log, OSCLT_CLTERR_INVALID_SECTION_SIZE,
                                "Invalid parameter : requestedNominalSectionSize is zero.");
            if (sectionManifestArraySize == 0)
                return API_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER,
                                "Invalid parameter : sectionManifestArraySize is zero.");
            if (pSectionManifestArray == nullptr) return API_NULL_PARAM(log, "pSectionManifestArray");
            if (pNumSectionManifestRecordsReturned == nullptr)
                return API_NULL_PARAM(log, "pNumSectionManifestRecordsReturned");
            if (pActualSectionSize == nullptr) return API_NULL_PARAM(log, "pActualSectionSize");
            // Alignment is demanded of the requested size and the offset, not of the actual size
            // that comes back.
            if (auto rc = check_section_alignment(d, log, sectionOffset, requestedNominalSectionSize);
                rc != 0)
                return rc;
            OSCLTDATAPRV_sGenericEventParamsType p{};
            auto& g = p.GetSectionManifestParams;
            g.SectionOffset = sectionOffset;
            g.RequestedNominalSectionSize = requestedNominalSectionSize;
            g.AlignSectionEndToChunkBoundary = alignSectionEndToChunkBoundary;
            g.SectionManifestArraySize = sectionManifestArraySize;
            g.pSectionManifestArray = pSectionManifestArray;
            g.pNumSectionManifestRecordsReturned = pNumSectionManifestRecordsReturned;
            g.pActualSectionSize = pActualSectionSize;
            std::int32_t status = send_event(d, OSCLTDATAPRV_GET_SECTION_MANIFEST, &p);
            // Partial data is a usable result, not a failure: it is logged, counted and returned
            // at the end, so the caller gets the code together with the records and the actual
            // size. Other non-zero codes stop here, before the outputs are read.
            if (status == OSCLT_ERR_PARTIAL_DATA) {
                API_LOG(log, OSCLT_LOG_LEVEL_INFO,
                        "Partial data read. pActualSectionSize / requestedNominalSectionSize : %u / %u. "
                        "Error : %d",
                        *pActualSectionSize, requestedNominalSectionSize, status);
            } else if (status != 0) {
                return API_FAIL(log, status, "Unable to get section manifest. Error : %d", status);
            }
            OSCLTSTATS_sClientThroughputStatisticsType delta{};
            // Counts what was covered, not what was asked for: a request of 8388608 that yields
            // 3000000 adds 3000000. Get-chunks adds no statistics, so the section's bytes are
            // counted here.
            delta.ThroughputStats.BytesRead = *pActualSectionSize;
            delta.ReadCallCount = 1;
            // A statistics error replaces a partial-data status.
            if (auto rc = add_delta(d, delta); rc != 0) return rc;
            API_LOG(log, OSCLT_LOG_LEVEL_DEBUG, "Number of section manifest records returned : %u.",
                    *pNumSectionManifestRecordsReturned);
            API_LOG(log, OSCLT_LOG_LEVEL_DEBUG, "Actual Section size : %u.", *pActualSectionSize);
            return status;
        });
}

int osCltData_GetSectionChunks(OSCLT_sSessionHandleType* pDataSessionHandle, std::uint64_t sectionOffset,
                               std::uint32_t sectionSize, std::uint32_t unmatchedManifestArraySize,
                               const OSCLT_sChunkManifestType* pUnmatchedManifestArray,
                               std::uint32_t unmatchedChunkArraySize, OSCLT_sChunkType* pUnmatchedChunkArray,
                               OSCMN_sBufferType* pUnmatchedChunkDataBuffer) {
    return run_data(
        pDataSessionHandle, kCallGetChunks, __FILE__, __func__, [&](CallFrame& f) -> std::int32_t {
            Session* d = f.data();
            const auto* log = f.log();
            // Each manifest record needs one chunk entry to receive its result, so the counts must
            // be equal. Two zeros are accepted, and then the arrays and the buffer are not
            // examined.
            if (unmatchedChunkArraySize != unmatchedManifestArraySize)
                return API_FAIL(log, OSCLT_CLTERR_CHUNK_MANIFEST_ARRAY_SIZE_MISMATCH,
                                "unmatchedChunkArraySize (%u) != unmatchedManifestArraySize (%u).",
                                unmatchedChunkArraySize, unmatchedManifestArraySize);
            if (unmatchedChunkArraySize > 0) {
                if (pUnmatchedManifestArray == nullptr) return API_NULL_PARAM(log, "pUnmatchedManifestArray");
                if (pUnmatchedChunkArray == nullptr) return API_NULL_PARAM(log, "pUnmatchedChunkArray");
                if (!buffer_ok(pUnmatchedChunkDataBuffer))
                    return API_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "Invalid data buffer supplied.");
            }
            // As in store, this precedes the event so that the logged offset is the position
            // before the section. Both directions share LastReadWriteSize, which each successful
            // seek resets.
            note_size_change(d, log, sectionSize, "ReadSections Size CHANGED To : %u At Offset :  %lu.");
            OSCLTDATAPRV_sGenericEventParamsType p{};
            auto& g = p.GetSectionChunksParams;
            g.SectionOffset = sectionOffset;
            g.SectionSize = sectionSize;
            g.UnmatchedManifestArraySize = unmatchedManifestArraySize;
            g.pUnmatchedManifestArray = pUnmatchedManifestArray;
            g.UnmatchedChunkArraySize = unmatchedChunkArraySize;
            g.pUnmatchedChunkArray = pUnmatchedChunkArray;
            g.pUnmatchedChunkDataBuffer = pUnmatchedChunkDataBuffer;
            // Any non-zero code is a failure here, partial data included, unlike in get-manifest.
            // The position then stays where it was.
            if (auto rc = send_event(d, OSCLTDATAPRV_GET_SECTION_CHUNKS, &p); rc != 0)
                return API_FAIL(log, rc, "Unable to get section chunks. Error : %d", rc);
            // Advances by the full section even if no chunk had to be fetched, because the caller
            // already holds the others. Passing false keeps ObjectSize unchanged.
            return after_section(d, log, sectionSize, false);
        });
}
