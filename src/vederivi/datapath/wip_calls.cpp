// The public WIP calls, the copy calls that work on an object's WIP state extent by
// extent, and the flush of the two WIP partitions.
#include <csignal>
#include <cstdlib>
#include <vector>

#include "wip_private.hpp"

namespace {

constexpr const char* kSrc = "objectstoreclient/lib/src/mod_wip/ClientWIP";
constexpr std::uint16_t kManifest = OSCMNI_SCRATCHPAD_PARTITION_WIP_MANIFEST;
constexpr std::uint16_t kData = OSCMNI_SCRATCHPAD_PARTITION_WIP_DATA;
// Target size of one zero-filling step, 2 MiB. zero_fill_size adjusts it to the object's block or
// chunk size.
constexpr std::uint32_t kZeroFillBytes = 2097152;

// Per-call statistics slots of the session.
enum Slot : std::uint32_t {
    // The values index both APICallCount and APICallDuration of the session, so they have to stay
    // within those arrays and be distinct for calls that are counted apart.
    kInsertWIPExtent = 24,
    // Shared by the check of the session's own object and the check of a parent, so their counts
    // and durations add up in one slot.
    kCheckWIPManifest = 25,
    kCopyCheckWIPManifest = 31,
    kCopyLocate = 32,
    kCopyRead = 33,
    kCopyWrite = 34,
    kCopyInsert = 35,
    kCopyFlush = 36,
};

// The text is passed as an argument to a fixed format, so a percent sign in it is printed and not
// interpreted.
void log_fail(const OSCLTTBL_sLogContextType* log, const char* func, const char* text) {
    osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, func, __LINE__, "%s", text);
}

// The frame every public call of a data session runs in: handle checks, signal masking,
// the session's entry lock, the call's counters and the entry and exit lines.
template <typename Body>
std::int32_t in_frame(OSCLT_sSessionHandleType* h, const char* func, Slot slot, Body body) {
    // The tests go from the outside in, and the first that matches ends the chain, so a pointer is
    // read after it has been found non-null. The type check comes before the cast below, which
    // relies on the context being that of a data session.
    const char* bad = nullptr;
    if (h == nullptr)
        bad = "Invalid data session handle.";
    else if (h->pSessionHandlePointer == nullptr)
        bad = "Invalid data session Opaque handle.";
    else if (h->pSessionHandlePointer->SessionType != OSCLTPRV_DATA_SESSION_TYPE)
        bad = "Invalid data session handle. Data session type (magic number) mismatch.";
    else if (h->pSessionHandlePointer->pSessionContextPointer == nullptr)
        bad = "Invalid data session context.";
    if (bad != nullptr) {
        log_fail(nullptr, func, bad);
        return chk::fail(nullptr, kSrc, func, OSCLT_CLTERR_INVALID_SESSION_HANDLE);
    }
    auto* d = static_cast<wip::Session*>(h->pSessionHandlePointer->pSessionContextPointer);
    const auto* log = &d->LogContext;
    sigset_t previous;
    // Copied once, so the restoring step at the end matches the masking at the start even if the
    // option changes during the call.
    const bool masked = d->SessionOptions.MaskOutSignals;
    if (masked) {
        if (auto rc = osCltUtils_MaskSignals(log, &previous); rc != 0) {
            log_fail(log, func, "Unable to mask signals.");
            return chk::fail(log, kSrc, func, rc);
        }
    }
    std::int32_t status = 0;
    // Signals are masked before the lock is taken and restored after it is released. A failed lock
    // sets the status instead of returning, so the code still reaches the step that restores the
    // signals.
    if (pthread_mutex_lock(&d->LibEntryMutex) != 0) {
        log_fail(log, func, "Unable to lock session id mutex.");
        status = chk::fail(log, kSrc, func, OSCLT_ERR_INTERNAL_ERROR);
    } else {
        // Counted before the body runs, so calls that fail inside it are included. Calls stopped
        // by the handle or lock checks are not.
        d->APICallCount[slot] += 1;
        chk::Timer timer;
        OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_INFO,
                     "--------------- Entering %s. Session ID : %u. Session Type : %u. Transport Socket FD #0 : %d "
                     "---------------",
                     func, h->pSessionHandlePointer->SessionID, h->pSessionHandlePointer->SessionType,
                     h->pSessionHandlePointer->TransportSocketFDs[0]);
        // An early return inside the body leaves the lambda, not this function, so the unlock
        // below still runs. For the same reason a body must report errors as a status and not let
        // an exception out. It also must not make another framed call on the same session, which
        // would try to take LibEntryMutex a second time.
        status = body(d);
        OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "--------------- Exiting %s, Return Status : %d (%s) ---------------", func,
                     status, osClt_ErrorNumToString(status));
        d->APICallDuration[slot] += timer.micros();
        if (auto rc = pthread_mutex_unlock(&d->LibEntryMutex); rc != 0) {
            osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, func, __LINE__, "Unable to unlock mutex, error : %d", rc);
            // A cleanup failure replaces a success, but an error from the body is kept, as it says
            // more about what went wrong.
            if (status == 0) status = OSCLT_ERR_INTERNAL_ERROR;
        }
    }
    if (masked && osCltUtils_UnmaskSignals(log, &previous) != 0) {
        log_fail(log, func, "Unable to unmask signals.");
        if (status == 0) status = OSCLT_ERR_INTERNAL_ERROR;
    }
    return status;
}

// Lets a call go on when the session is idle and otherwise refuses it as not supported. The
// caller's name is passed in so that the log shows the public call.
std::int32_t require_idle(wip::Session* d, const OSCLTTBL_sLogContextType* log, const char* func) {
    if (d->CurrentState == OSCLTDATAPRV_IDLE_STATE) return 0;
    osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, func, __LINE__, "Invalid data session not in idle state. CurrentState : %d.",
                 static_cast<int>(d->CurrentState));
    return chk::fail(log, kSrc, func, OSCLT_ERR_OPERATION_NOT_SUPPORTED);
}

// Fixed-block objects take WIP extents on block boundaries only.
std::int32_t check_alignment(wip::Session* d, const OSCMN_sExtentType& x, const OSCLTTBL_sLogContextType* log,
                             const char* func) {
    // Both the offset and the size must be multiples of the block size. With 4096-byte blocks,
    // offset 8192 and size 4096 pass, while size 6000 leaves 1904 bytes over and is refused.
    // Objects in other dedupe modes are not restricted.
    const std::uint32_t block = wip::fixed_block(d);
    if (block == 0) return 0;
    if (x.Offset % block != 0) {
        osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, func, __LINE__, "WIP extent offset not fixed block aligned : %lu.",
                     static_cast<unsigned long>(x.Offset));
        return chk::fail(log, kSrc, func, OSCLT_ERR_FIXED_BLOCK_STORAGE_MODE_REQUIRES_BLOCK_ALIGNED_ACCESS);
    }
    if (x.Size % block != 0) {
        osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, func, __LINE__, "WIP extent size not fixed block aligned : %lu.",
                     static_cast<unsigned long>(x.Size));
        return chk::fail(log, kSrc, func, OSCLT_ERR_FIXED_BLOCK_STORAGE_MODE_REQUIRES_BLOCK_ALIGNED_ACCESS);
    }
    return 0;
}

// Returns 0 while at least one entry is free and an error when the cache is full. It must be
// called before a record is stored at index ExtentRecordCacheSize, which would otherwise lie past
// the end of the array.
std::int32_t cache_full(wip::Ctx* w) {
    if (w->ExtentRecordCacheSize <= OSCMNI_WIP_EXTENT_CACHE_ENTRY_MAX - 1) return 0;
    CHK_FAIL(&w->LogContext, OSCLT_ERR_OPERATION_NOT_SUPPORTED,
             "WIP Extent manifest cache full. Current cache size : %u, Max : %u.", w->ExtentRecordCacheSize,
             OSCMNI_WIP_EXTENT_CACHE_ENTRY_MAX);
}

// Bytes of zeros written per step of an insertion.
std::uint32_t zero_fill_size(wip::Session* d) {
    // One block more than fits in the target, so the step is a whole number of blocks and at least
    // one block even when a block exceeds 2 MiB. A 4096-byte block gives 4096 * (512 + 1) =
    // 2101248 bytes.
    if (const std::uint32_t block = wip::fixed_block(d); block != 0) return block * (kZeroFillBytes / block + 1);
    if (d->VarFixChunkSize != 0) return kZeroFillBytes / d->VarFixChunkSize * d->VarFixChunkSize;
    return kZeroFillBytes;
}

// Adds one extent at the end of the object. The range is filled with zeros both in the data
// partition and in the object, then the record is added to the manifest. Finally the object offset
// is moved back to the start of the extent and write interception is turned on. The session's
// entry lock must be held.
std::int32_t insert_extent(wip::Session* d, const OSCMN_sExtentType& x) {
    wip::Ctx* w = d->pWIPContext;
    const auto* log = &w->LogContext;
    if (x.Size == 0) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "Invalid parameter : pWIPExtent size zero");
    if (auto rc = check_alignment(d, x, log, __func__); rc != 0) return rc;
    // Outside the two write states, insertion is accepted when interception is on, which an
    // earlier insertion sets. The session is then brought back to writing at the current object
    // offset, with the bandwidth mode and buffer size held in the context.
    if (d->CurrentState != OSCLTDATAPRV_LOW_BW_WRITE_STATE && d->CurrentState != OSCLTDATAPRV_HIGH_BW_WRITE_STATE) {
        if (!w->WIPInterceptWrite)
            CHK_FAIL(log, OSCLT_ERR_NOT_IN_WRITE_MODE, "Invalid data session mode. CurrentState : %d.",
                     static_cast<int>(d->CurrentState));
        if (auto rc = osCltDataPrv_SeekToWriteBytesLocked(d, w->ObjectOffset, false, w->PreviousWriteLowBandwidthMode,
                                                          w->PreviousWriteDataBufferSize, nullptr, nullptr,
                                                          d->VarFixChunkSize);
            rc != 0)
            return chk::fail(log, kSrc, __func__, rc);
    }
    // Two conditions are needed: the requested offset must be the object's end, and so must the
    // current position. An insertion leaves the position at the start of its extent, so the
    // position has to reach the end again before another one is accepted.
    if (x.Offset != w->ObjectSize)
        CHK_FAIL(log, OSCLT_ERR_OPERATION_NOT_SUPPORTED,
                 "WIP Extents can be inserted only at the end. Object offset : '%lu', Extent offset : '%lu'.",
                 static_cast<unsigned long>(w->ObjectOffset), static_cast<unsigned long>(x.Offset));
    if (w->ObjectOffset != w->ObjectSize)
        CHK_FAIL(log, OSCLT_ERR_OPERATION_NOT_SUPPORTED,
                 "WIP Extents can be inserted only at the end. Object offset : '%lu', Object size : '%lu'.",
                 static_cast<unsigned long>(w->ObjectOffset), static_cast<unsigned long>(w->ObjectSize));
    // Done once, because setup empties the cache count and refuses a context already in WIP mode.
    // The capacity check follows it, so that it sees the count after the reset.
    if (!w->WIPWriteMode) {
        if (auto rc = wip::setup_session(d, true); rc != 0) CHK_FAIL(log, rc, "Unable to setup WIP context. Error : %d", rc);
    }
    if (auto rc = cache_full(w); rc != 0) return rc;
    // The two checks above make ObjectOffset equal to the requested offset. The physical offset is
    // the current end of the data partition and must be taken before the loop, since each write
    // there moves that end.
    const wip::Extent e{w->ObjectOffset, w->WIPExtentPartition.PartitionSize, x.Size};
    // Stored one past the last counted entry, where searches do not look. It becomes visible when
    // the count is raised, after the data has been written and flushed.
    w->pExtentRecordCache[w->ExtentRecordCacheSize] = e;
    const std::uint32_t step = zero_fill_size(d);
    std::vector<std::uint8_t> zeros;
    try {
        zeros.assign(step, 0);
    } catch (const std::bad_alloc&) {
        CHK_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE, "Unable to allocate memory for data buffer.");
    }
    for (std::uint64_t done = 0; done < x.Size;) {
        // The last step is cut to what remains. With a 2 MiB step, an extent of 5 MiB is written
        // as 2, 2 and 1 MiB.
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(step, x.Size - done));
        OSCMN_sBufferType b{n, zeros.data()};
        // The same zeros go to both places: the data partition at the extent's physical offset,
        // and the object at its current position. Both need the full size, or the extent would
        // cover bytes that one of them does not have.
        if (auto rc = wip::osCltWIPPrv_WriteToWIPFile(d, e, e.PhysicalOffset + done, &b); rc != 0)
            CHK_FAIL(log, rc, "Unable to write WIP extent to file. Error : %d", rc);
        if (auto rc = osCltDataPrv_WriteBytesLocked(d, &b); rc != 0)
            CHK_FAIL(log, rc, "Unable to write extent record to object. Error : %d", rc);
        done += n;
    }
    // The data must be flushed before the record is written. If the call stops in between, the
    // next load finds surplus data and trims it, whereas a record without its data makes the load
    // fail.
    if (auto rc = osCltSP_PartitionFlush(d->pScratchPadContext, kData); rc != 0)
        CHK_FAIL(log, rc, "Unable to flush WIP data partition. Error : %d", rc);
    w->ExtentRecordCacheSize += 1;
    if (auto rc = wip::osCltWIPPrv_WriteToWIPManifestFile(w, d->pScratchPadContext, d->pClientStatsContext, e); rc != 0)
        CHK_FAIL(log, rc, "Unable to write extent record to file. Error : %d", rc);
    w->WIPInterceptWrite = true;
    // Returns to the start of the new extent, so that the following position is inside the range
    // just filled with zeros. The index below points to this extent's record, the last in the
    // cache, counted from 0.
    w->ObjectOffset = e.LogicalOffset;
    w->InterceptedExtentRecordIndex = w->ExtentRecordCacheSize - 1;
    return 0;
}

}  // namespace

// Entry point without handle checks, lock or counters, for code that already works inside the
// session. osCltWIP_Copy_CheckWIPManifest is the framed way to the same setup.
std::int32_t osCltWIP_Copy_SetupWIPContext(OSCLT_sClientDataSessionContextType* d, bool isCopyDestination) {
    return wip::setup_copy(d, isCopyDestination);
}

// Loads and, where possible, repairs the WIP state of the session's own object, then returns the
// object size. A plain object also succeeds but stays out of WIP mode, so the call may be repeated
// for it, while an object already in WIP mode is refused.
std::int32_t osCltWIP_CheckWIPManifest(OSCLT_sSessionHandleType* h, std::uint64_t* pObjectSize) {
    return in_frame(h, __func__, kCheckWIPManifest, [&](wip::Session* d) -> std::int32_t {
        const auto* log = &d->LogContext;
        if (d->pWIPContext == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "WIP context pointer is NULL");
        if (pObjectSize == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "Invalid parameter : pObjectSize is null.");
        wip::Ctx* w = d->pWIPContext;
        // The name is written out because __func__ inside a lambda names its call operator and not
        // the public function.
        if (auto rc = require_idle(d, log, "osCltWIP_CheckWIPManifest"); rc != 0) return rc;
        if (w->WIPMode) CHK_FAIL(log, OSCLT_ERR_OPERATION_NOT_SUPPORTED, "WIP Context is initialized already.");
        // Set before the setup, so that a failed repair can take it back through
        // clear_descriptors.
        w->WIPChecked = true;
        if (auto rc = wip::setup_session(d, false); rc != 0) CHK_FAIL(log, rc, "Unable to initialize WIP context. Error : %d", rc);
        *pObjectSize = w->ObjectSize;
        return 0;
    });
}

// Does the same for one parent, found by its key. The parent has to be known to the session
// already, and its own context receives the loaded state. The idle state is not required here,
// unlike in the check of the session's own object.
std::int32_t osCltWIP_CheckParentWIPManifest(OSCLT_sSessionHandleType* h, const OSCMN_sKeyType* pParentObjectKey,
                                             std::uint64_t* pObjectSize) {
    return in_frame(h, __func__, kCheckWIPManifest, [&](wip::Session* d) -> std::int32_t {
        const auto* log = &d->LogContext;
        if (d->pWIPContext == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "WIP context pointer is NULL");
        if (pParentObjectKey == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "Invalid parameter : pParentObjectKey is NULL.");
        // Keys longer than the limit passed to the validation, or badly formed, are refused, and
        // an empty key is turned down by a test of its own.
        if (osCltVal_ValidateString(log, pParentObjectKey->String, pParentObjectKey->StringSize, 256) != 0 ||
            pParentObjectKey->StringSize == 0)
            CHK_FAIL(log, OSCLT_ERR_PARENT_OBJECT_KEY_INVALID, "Parent object key validation failed.");
        if (pObjectSize == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "Invalid parameter : pObjectSize is null.");
        OSCMN_sServerCapabilitiesType caps{};
        if (auto rc = osCltTeamData_GetCachedServerCapabilities(d->pTeamingDataContext, &caps); rc != 0)
            return chk::fail(log, kSrc, "osCltWIP_CheckParentWIPManifest", rc);
        // Reading a parent's WIP state needs its scratchpad to be open, so a server without this
        // capability is refused before the parent is looked up.
        if (!caps.SupportScratchPadOpenParent)
            CHK_FAIL(log, OSCLT_ERR_OPERATION_NOT_SUPPORTED, "Server does not support Scratchpad Open Parent.");
        std::uint64_t index = 0;
        // Translates the key into a position in pActiveParentList. A failure here means that the
        // parent was not set up in this session, so the index is not used.
        if (auto rc = osCltUtils_getParentContextIndex(d, pParentObjectKey, &index); rc != 0)
            CHK_FAIL(log, rc, "Parent Object has not been initialised.");
        auto& parent = d->pActiveParentList[index];
        if (parent.pWIPContext == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "WIP context pointer is NULL");
        if (parent.pWIPContext->WIPMode) CHK_FAIL(log, OSCLT_ERR_OPERATION_NOT_SUPPORTED, "WIP Context is initialized already.");
        parent.pWIPContext->WIPChecked = true;
        if (auto rc = wip::setup_parent(d, index); rc != 0)
            CHK_FAIL(log, rc, "Unable to initialize WIP context for parent object key %s. Error : %d", pParentObjectKey->String, rc);
        *pObjectSize = parent.pWIPContext->ObjectSize;
        return 0;
    });
}

// The argument checks stay in the lambda, so refused arguments are still counted and logged for
// the session. insert_extent then runs with the entry lock held.
std::int32_t osCltWIP_InsertWIPExtent(OSCLT_sSessionHandleType* h, const OSCMN_sExtentType* pWIPExtent) {
    return in_frame(h, __func__, kInsertWIPExtent, [&](wip::Session* d) -> std::int32_t {
        const auto* log = &d->LogContext;
        if (d->pWIPContext == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "WIP context pointer is NULL");
        if (pWIPExtent == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "Invalid parameter : pWIPExtent is null.");
        return insert_extent(d, *pWIPExtent);
    });
}

// Flushes data and then manifest. Both pointers are tested because the flush takes its log context
// from one and its partitions from the other.
std::int32_t osCltWIP_Copy_Flush(OSCLT_sSessionHandleType* h) {
    return in_frame(h, __func__, kCopyFlush, [&](wip::Session* d) -> std::int32_t {
        const auto* log = &d->LogContext;
        if (d->pWIPContext == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "WIP context pointer is NULL");
        if (d->pScratchPadContext == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "Scratchpad context pointer is NULL");
        return osCltWIP_SPFlush(d);
    });
}

// The framed form of the copy setup. There is no test of WIPMode, so it may be called again while
// the session is idle, and each successful call builds the cache anew from the manifest. WIP mode
// itself is not turned on.
std::int32_t osCltWIP_Copy_CheckWIPManifest(OSCLT_sSessionHandleType* h, bool isCopyDestination, std::uint64_t* pObjectSize) {
    return in_frame(h, __func__, kCopyCheckWIPManifest, [&](wip::Session* d) -> std::int32_t {
        const auto* log = &d->LogContext;
        if (d->pWIPContext == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "WIP context pointer is NULL");
        if (pObjectSize == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "Invalid parameter : pObjectSize is null.");
        if (auto rc = require_idle(d, log, "osCltWIP_Copy_CheckWIPManifest"); rc != 0) return rc;
        d->pWIPContext->WIPChecked = true;
        if (auto rc = wip::setup_copy(d, isCopyDestination); rc != 0)
            CHK_FAIL(log, rc, "Unable to initialize WIP context. Error : %d", rc);
        *pObjectSize = d->pWIPContext->ObjectSize;
        OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "Actual WIP object size : %lu.", static_cast<unsigned long>(*pObjectSize));
        return 0;
    });
}

std::int32_t osCltWIP_Copy_LocateLogicalOffsetInWIPExtentCache(OSCLT_sSessionHandleType* h, std::uint64_t logicalOffset,
                                                               OSCMNI_sWIPExtentRecordType* pExtentRecord, bool* pFound,
                                                               bool* pLastRecord) {
    // Tested before the frame is entered, so a call with a missing output is neither counted nor
    // locked, and its message has no session log context.
    if (pExtentRecord == nullptr || pFound == nullptr || pLastRecord == nullptr) {
        log_fail(nullptr, __func__, "Invalid parameter : output argument is NULL.");
        return chk::fail(nullptr, kSrc, __func__, OSCLT_CLTERR_NULL_PARAMETER);
    }
    return in_frame(h, __func__, kCopyLocate, [&](wip::Session* d) -> std::int32_t {
        const auto* log = &d->LogContext;
        wip::Ctx* w = d->pWIPContext;
        if (w == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "WIP context pointer is NULL");
        std::uint32_t index = 0;
        bool found = false;
        // index and found follow the rules of the binary search: the extent containing the offset,
        // or else the next one after it.
        if (auto rc = wip::osCltWIPPrv_LocateLogicalOffsetInWIPExtentCache(w, logicalOffset, &index, &found); rc != 0)
            CHK_FAIL(log, rc, "Unable to locate Logical offset. Error : %d", rc);
        // Nothing at or after the offset: the record is zeroed rather than read past the cache.
        *pExtentRecord = index < w->ExtentRecordCacheSize ? w->pExtentRecordCache[index] : OSCMNI_sWIPExtentRecordType{};
        *pFound = found;
        // Raised when the offset lies in the last extent or behind all of them, which includes an
        // empty cache. With two records, an offset in the second gives index 1 and raises it,
        // while an offset in the gap before the second does not, though the second is returned.
        // The flag is not lowered here, so the caller must clear it before the call.
        if ((found && index + 1 == w->ExtentRecordCacheSize) || (!found && index == w->ExtentRecordCacheSize))
            *pLastRecord = true;
        return 0;
    });
}

// Reads extent bytes for a copy. fileOffset is a position in the data partition, as given by
// PhysicalOffset in the record, and the buffer must not reach past the extent's end. The record
// comes from the caller, normally out of the locate call.
std::int32_t osCltWIP_Copy_ReadFromWIPFile(OSCLT_sSessionHandleType* h, const OSCMNI_sWIPExtentRecordType* pExtentRecord,
                                           std::uint64_t fileOffset, OSCMN_sBufferType* pRequestedData) {
    return in_frame(h, __func__, kCopyRead, [&](wip::Session* d) -> std::int32_t {
        const auto* log = &d->LogContext;
        if (d->pWIPContext == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "WIP context pointer is NULL");
        if (pExtentRecord == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "Invalid parameter : pExtentRecord is null.");
        if (pRequestedData == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "Invalid parameter : pRequestedData is null.");
        if (pRequestedData->pBufferLocation == nullptr || pRequestedData->BufferSize == 0)
            CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "Invalid data buffer supplied.");
        // The false argument skips the WIP mode test, as the copy setup leaves that mode off.
        if (auto rc = wip::osCltWIPPrv_ReadFromWIPFile(d, false, *pExtentRecord, fileOffset, pRequestedData); rc != 0)
            CHK_FAIL(log, rc, "Unable to READ from WIP file at offset (%lu). Error : %d", static_cast<unsigned long>(fileOffset), rc);
        return 0;
    });
}

// Writes the buffers one after another into the data partition, starting at fileOffset. Two
// buffers of 100 and 50 bytes at offset 800 land at 800 and 900. All must lie inside the given
// extent. With no buffers the array may be null and the call succeeds without writing.
std::int32_t osCltWIP_Copy_WriteToWIPFile(OSCLT_sSessionHandleType* h, const OSCMNI_sWIPExtentRecordType* pExtentRecord,
                                          std::uint64_t fileOffset, OSCMN_sBufferType* pBufferArray, std::uint8_t numBuffers) {
    return in_frame(h, __func__, kCopyWrite, [&](wip::Session* d) -> std::int32_t {
        const auto* log = &d->LogContext;
        if (d->pWIPContext == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "WIP context pointer is NULL");
        if (pExtentRecord == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "Invalid parameter : pExtentRecord is null.");
        if (numBuffers > 0 && pBufferArray == nullptr)
            CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "Invalid parameter : pBufferArray is null.");
        std::uint64_t at = fileOffset;
        for (std::uint8_t k = 0; k < numBuffers; ++k) {
            const OSCMN_sBufferType& b = pBufferArray[k];
            // Buffers are checked as their turn comes, so when a later one is refused, the earlier
            // ones have already been written.
            if (b.pBufferLocation == nullptr || b.BufferSize == 0)
                CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "Invalid data buffer supplied.");
            if (auto rc = wip::osCltWIPPrv_WriteToWIPFile(d, *pExtentRecord, at, &b); rc != 0)
                CHK_FAIL(log, rc, "Unable to WRITE to WIP file at offset (%lu). Error : %d", static_cast<unsigned long>(at), rc);
            at += b.BufferSize;
        }
        return 0;
    });
}

// Records an extent in the cache and manifest without writing its data, which the caller supplies
// afterwards through osCltWIP_Copy_WriteToWIPFile. Extents must come in ascending logical order,
// since they are appended as given and the search depends on that order.
std::int32_t osCltWIP_Copy_InsertWIPExtent(OSCLT_sSessionHandleType* h, std::uint64_t objectOffset,
                                           const OSCMN_sExtentType* pWIPExtent) {
    return in_frame(h, __func__, kCopyInsert, [&](wip::Session* d) -> std::int32_t {
        const auto* log = &d->LogContext;
        wip::Ctx* w = d->pWIPContext;
        if (w == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "WIP context pointer is NULL");
        if (pWIPExtent == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "Invalid parameter : pWIPExtent is null.");
        if (pWIPExtent->Size == 0) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "Invalid parameter : pWIPExtent size zero");
        if (auto rc = check_alignment(d, *pWIPExtent, log, "osCltWIP_Copy_InsertWIPExtent"); rc != 0) return rc;
        // Setup runs when it has not been done or when an earlier failure released the cache.
        // Running it each time would empty the cache and read the manifest again.
        if (!w->WIPChecked || w->pExtentRecordCache == nullptr) {
            if (auto rc = wip::setup_copy(d, true); rc != 0) CHK_FAIL(log, rc, "Unable to setup WIP context. Error : %d", rc);
        }
        if (auto rc = cache_full(w); rc != 0) return rc;
        // The logical offset is relative to objectOffset: 4096 plus an extent offset of 8192 gives
        // 12288. The physical offset is the current data size, which grows with writes and not
        // with this call. The data of one extent must therefore be written in full before the next
        // is inserted, or both would get overlapping physical ranges and a later load would refuse
        // the manifest.
        const wip::Extent e{objectOffset + pWIPExtent->Offset, w->WIPExtentPartition.PartitionSize, pWIPExtent->Size};
        OSCLT_LOG_AT(&w->LogContext, OSCLT_LOG_LEVEL_INFO,
                     "Writing WIP extent with LogicalOffset %lu to WIP partition at offset %lu, Extent size:%lu.",
                     static_cast<unsigned long>(e.LogicalOffset), static_cast<unsigned long>(e.PhysicalOffset),
                     static_cast<unsigned long>(e.Size));
        w->pExtentRecordCache[w->ExtentRecordCacheSize++] = e;
        if (auto rc = wip::osCltWIPPrv_WriteToWIPManifestFile(w, d->pScratchPadContext, d->pClientStatsContext, e); rc != 0)
            CHK_FAIL(log, rc, "Unable to write extent record to file. Error : %d", rc);
        return 0;
    });
}
