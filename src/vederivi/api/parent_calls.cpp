// Parent objects of a data session: open and close them (with their own scratchpad and WIP
// contexts when the store offers scratchpads for parents), read extents of them, and clone
// extents of them into the session's object, copying the parent's work-in-progress data
// that the store's deduplicated data does not hold.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "api/extent_calls_private.hpp"
#include "datapath/wip_private.hpp"
#include "vederivi/osclt_api_extents.h"
#include "vederivi/osclt_datapath_calls.h"
#include "vederivi/osclt_dump.h"
#include "vederivi/osclt_teaming.h"

namespace {

using namespace osclt_api;
using namespace extent_calls;

// Floor for the buffer size that seek_clone hands to a truncating seek on a WIP child. With a
// fixed block size it is raised to a whole number of blocks strictly above this floor, so a block
// of 4096 gives (12288 / 4096 + 1) * 4096 = 16384; without fixed blocks it is used as it stands.
constexpr std::uint32_t kWIPSeekBufferMin = 12288;

// Frees an entry's WIP and scratchpad contexts; the first failure is returned and the
// entry kept, else the entry is free.
std::int32_t release_entry(const OSCLTTBL_sLogContextType* log, OSCLTDATAPRV_sParentObjectType& e) {
    // The WIP context goes first, and a failure here returns before the scratchpad context is
    // touched, so the entry still carries its key and its scratchpad pointer.
    if (e.pWIPContext != nullptr) {
        if (auto rc = osCltWIP_FreeWIPContext(&e.pWIPContext); rc != 0)
            return API_FAIL(log, rc, "Unable to free parent WIP context. Parent Key: %s, Error : %d",
                            e.ObjectKey.String, rc);
    }
    if (e.pScratchPadContext != nullptr) {
        if (auto rc = osCltSP_FreeScratchPadContext(&e.pScratchPadContext); rc != 0)
            return API_FAIL(log, rc, "Unable to free parent scratchpad context. Parent Key: %s, Error : %d",
                            e.ObjectKey.String, rc);
    }
    // Resetting the whole entry also drops the key, so the duplicate scan in open_parent no longer
    // matches this parent and the slot can be taken again.
    e = OSCLTDATAPRV_sParentObjectType{};
    return 0;
}

// Closes a parent on the store again after an open that cannot stand; the open's own
// status is what the caller gets.
void undo_store_open(Session* d, const OSCLTTBL_sLogContextType* log, const OSCMN_sKeyType* key) {
    if (auto rc = osCltTeamData_ObjectCloseParent(d->pTeamingDataContext,
                                                  &d->ClientCredentialsInternal.ClientCredentials, key);
        rc != 0)
        API_LOG(log, OSCLT_LOG_LEVEL_ERROR, "Unable to close parent : %s. Error : %d.", key->String, rc);
}

// Opens the parent on the store first and builds the local entry afterwards, because the
// scratchpad bit masks and DataSize are read from *parent once the event has returned. When the
// store offers no scratchpads for parents, no entry is made and the open lives on the store alone.
std::int32_t open_parent(Session* d, const OSCLTTBL_sLogContextType* log, const OSCMN_sKeyType* key,
                         OSCMN_sObjectType* parent) {
    if (key == nullptr) return API_NULL_PARAM(log, "pParentObjectKey");
    if (!parent_key_ok(log, *key))
        return API_FAIL(log, OSCLT_ERR_PARENT_OBJECT_KEY_INVALID, "Parent object key validation failed.");
    if (parent == nullptr) return API_NULL_PARAM(log, "pParentObject");
    OSCLTDATAPRV_sGenericEventParamsType p{};
    p.OpenParentParams.pParentObjectKey = key;
    p.OpenParentParams.pParentObject = parent;
    // A failure here returns without undo_store_open: the open did not succeed and no entry has
    // been picked yet.
    if (auto rc = send_event(d, OSCLTDATAPRV_OPEN_PARENT, &p); rc != 0)
        return API_FAIL(log, rc, "Unable to open parent : %s. Error : %d.", key->String, rc);

    // From here on the store holds the parent open: every failure closes it there again.
    OSCMN_sServerCapabilitiesType caps{};
    std::int32_t status = server_capabilities(d, &caps);
    OSCLTDATAPRV_sParentObjectType* entry = nullptr;
    if (status == 0 && caps.SupportScratchPadOpenParent) {
        // A missing table counts as one with no slots: both scans are skipped and the open ends
        // with OSCLT_ERR_MAXIMUM_OPEN_PARENTS instead of reading through a null pointer.
        const std::uint64_t n = d->pActiveParentList != nullptr ? caps.MaximumOpenParentsPerCloneSession : 0;
        for (std::uint64_t k = 0; k < n; ++k) {
            // The whole table is searched for the key before a slot is chosen. Closing parents
            // leaves holes, so with slot 0 free and the key in slot 1, a single pass that took the
            // first free slot would enter the parent twice.
            if (in_use(d->pActiveParentList[k]) && same_key(d->pActiveParentList[k].ObjectKey, *key)) {
                status = API_FAIL(log, OSCLT_ERR_PARENT_ALREADY_OPEN, "Parent object : %s already exists.",
                                  key->String);
                break;
            }
        }
        // Stops at the first free slot. The status test keeps the scan from running after a
        // duplicate was found, which leaves entry null for the cleanup below.
        for (std::uint64_t k = 0; status == 0 && entry == nullptr && k < n; ++k)
            if (!in_use(d->pActiveParentList[k])) entry = &d->pActiveParentList[k];
        if (status == 0 && entry == nullptr)
            status = API_FAIL(log, OSCLT_ERR_MAXIMUM_OPEN_PARENTS, "No free entry for parent object : %s.",
                              key->String);
        if (status == 0) {
            // The key is stored before the contexts are created, so that release_entry can name
            // the parent in its messages if one of the next steps fails.
            entry->ObjectKey = *key;
            status = osCltSP_InitScratchPadContext(
                &d->LogContext, &d->ClientCredentialsInternal.ClientCredentials, d->pTeamingDataContext,
                caps.SupportScratchPad, key, parent->VariableBlockScratchPadBitMask,
                parent->FixedBlockScratchPadBitMask, true, &entry->pScratchPadContext);
            if (status != 0)
                API_FAIL(log, status, "Unable to initalize scratchpad context. Error: %d.", status);
        }
        if (status == 0) {
            status = osCltWIP_InitWIPContext(&d->LogContext, &entry->pWIPContext);
            if (status != 0) API_FAIL(log, status, "Unable to initalize WIP context. Error: %d.", status);
        }
        // The parent's WIP context starts out with the size that the store reported for the
        // object.
        if (status == 0) entry->pWIPContext->ObjectSize = parent->DataSize;
    }
    if (status == 0) {
        OSCLTSTATS_sClientThroughputStatisticsType delta{};
        delta.OpenParentCallCount = 1;
        // The statistics update is part of the open: if it fails, the cleanup below also takes
        // back the entry and the store's open, so the caller is not left with a parent that is
        // open behind an error code.
        status = add_delta(d, delta);
    }
    // Single exit for failures after the store's open. entry is null when no slot was picked, and
    // then there is nothing local to release. The result of release_entry is dropped on purpose,
    // so the caller gets the status that started the cleanup.
    if (status != 0) {
        if (entry != nullptr) (void)release_entry(log, *entry);
        undo_store_open(d, log, key);
        return status;
    }
    API_LOG(log, OSCLT_LOG_LEVEL_INFO, "Parent Object");
    rDbgPrv_LogObjectType(log, __FILE__, __func__, __LINE__, OSCLT_LOG_LEVEL_INFO, parent);
    return 0;
}

// Undoes open_parent in the order store, local entry, statistics. Once the store's answer is
// known, its nonzero code outranks a later local failure, so the caller sees what the store said
// about the close.
std::int32_t close_parent(Session* d, const OSCLTTBL_sLogContextType* log, const OSCMN_sKeyType* key) {
    if (key == nullptr) return API_NULL_PARAM(log, "pParentObjectKey");
    if (!parent_key_ok(log, *key))
        return API_FAIL(log, OSCLT_ERR_PARENT_OBJECT_KEY_INVALID, "Parent object key validation failed.");
    OSCLTDATAPRV_sGenericEventParamsType p{};
    p.CloseParentParams.pParentObjectKey = key;
    const std::int32_t closed = send_event(d, OSCLTDATAPRV_CLOSE_PARENT, &p);
    // The soft codes of sending cached clone requests come back only after the store closed
    // the parent; -3216 also means the store holds it no more. The entry goes with it then.
    const bool storeClosed = closed == 0 || closed == OSCLT_ERR_PARTIAL_DATA ||
                             closed == OSCLT_ERR_PAST_EXTENT || closed == OSCLT_ERR_PARENT_NOT_OPEN;
    if (closed != 0) API_FAIL(log, closed, "Unable to close parent : %s. Error : %d.", key->String, closed);
    // With any other code the parent may still be open on the store, so the entry and its contexts
    // stay in place and the close can be tried again.
    if (!storeClosed) return closed;
    OSCMN_sServerCapabilitiesType caps{};
    if (auto rc = server_capabilities(d, &caps); rc != 0) return closed != 0 ? closed : rc;
    // Mirrors the condition in open_parent: entries exist just for stores with parent scratchpads,
    // so without them there is nothing to look up.
    if (caps.SupportScratchPadOpenParent) {
        std::uint64_t index = 0;
        if (auto rc = osCltUtils_getParentContextIndex(d, key, &index); rc != 0) {
            if (closed != 0) return closed;
            return API_FAIL(log, rc, "Parent Object has not been initialised.");
        }
        if (auto rc = release_entry(log, d->pActiveParentList[index]); rc != 0)
            return closed != 0 ? closed : rc;
    }
    // A soft code leaves here after the entry was released but before the call is counted. With
    // OSCLT_ERR_PARTIAL_DATA, for example, the contexts are gone, CloseParentCallCount is
    // unchanged and the caller receives that code.
    if (closed != 0) return closed;
    OSCLTSTATS_sClientThroughputStatisticsType delta{};
    delta.CloseParentCallCount = 1;
    return add_delta(d, delta);
}

// Confirms that a child not in WIP mode really holds no WIP data, and remembers the answer in
// WIPChecked so that later seeks skip the query. A store that does not support the query counts as
// having no WIP. The caller must make sure that d->pWIPContext is not null.
std::int32_t check_wip_child(Session* d, const OSCLTTBL_sLogContextType* log) {
    bool isWIP = false;
    const std::int32_t rc = osCltWIP_CheckIfWIPObject(d, &isWIP);
    if (rc != 0 && rc != OSCLT_ERR_OPERATION_NOT_SUPPORTED)
        return API_FAIL(log, rc, "Unable to validate if the object is WIP enabled . Error : %d", rc);
    // isWIP is looked at just when the query succeeded; after the unsupported code it has no
    // bearing on the result.
    if (rc == 0 && isWIP)
        return API_FAIL(log, OSCLT_ERR_OPERATION_NOT_SUPPORTED,
                        "Object contains WIP but WIP has not been checked.");
    d->pWIPContext->WIPChecked = true;
    return 0;
}

// Puts the session into the clone state at a child offset. The checks come first, then the WIP
// preparation, the move to idle and the seek event; the bookkeeping at the end also runs when the
// seek itself turns out to be a no-op.
std::int32_t seek_clone(Session* d, const OSCLTTBL_sLogContextType* log, std::uint64_t offset, bool truncate,
                        std::uint32_t cacheSize) {
    if (auto rc = check_mode_support(d, OSCLTDATAPRV_CLONE_EXTENT_STATE); rc != 0) return API_GOTO(log, rc);
    const std::uint32_t block = fixed_block(d);
    // A block size of 0 means no alignment rule and also keeps the modulo from dividing by zero.
    // With a block of 4096, offset 6144 leaves 2048 and is refused, while 8192 passes.
    if (block != 0 && offset % block != 0)
        return API_FAIL(log, OSCLT_ERR_FIXED_BLOCK_STORAGE_MODE_REQUIRES_BLOCK_ALIGNED_ACCESS,
                        "Seek offset not fixed block aligned : %lu.", static_cast<unsigned long>(offset));
    OSCLTPLN_sClientPipelineContextType* pipeline = nullptr;
    if (auto rc = osCltDataPrv_GetClientPipelineContext(log, d, &pipeline); rc != 0) return API_GOTO(log, rc);
    OSCLTWIP_sWIPContextType* w = d->pWIPContext;
    // The store is spared a seek when nothing would change. A truncating seek is excluded even at
    // the same offset, because it has an effect of its own, and a different cache size needs a new
    // clone session.
    if (pipeline != nullptr && d->CurrentState == OSCLTDATAPRV_CLONE_EXTENT_STATE &&
        pipeline->DataBufferObjectOffset == offset && !truncate &&
        pipeline->SessionUnion.CloneExtentSession.CloneExtentCacheSize == cacheSize) {
        API_LOG(log, OSCLT_LOG_LEVEL_INFO,
                "Seek is no-op (same mode, offset, no truncate, same cached extents) : %u, %lu, %s, %u.",
                static_cast<unsigned>(d->CurrentState), static_cast<unsigned long>(offset), yes_no(truncate),
                cacheSize);
    } else {
        if (w != nullptr && w->WIPMode && truncate) {
            const std::uint32_t buffer =
                block == 0 ? kWIPSeekBufferMin : (kWIPSeekBufferMin / block + 1) * block;
            if (auto rc = osCltWIP_InterceptSeekToWriteBytes(d, offset, true, true, buffer, 0); rc != 0)
                return API_GOTO(log, rc);
        } else if (w != nullptr && !w->WIPMode && !w->WIPChecked) {
            // Reached when the child is not in WIP mode and has not been checked yet. It runs
            // before the move to idle, so a refusal leaves the session in its current state.
            if (auto rc = check_wip_child(d, log); rc != 0) return rc;
        }
        if (auto rc = move_to_idle(d, !truncate); rc != 0)
            return API_FAIL(log, rc, "Unable to transit to 'Idle' state. Error : %d", rc);
        OSCLTDATAPRV_sGenericEventParamsType p{};
        p.SeekToCloneExtentsParams.SeekToOffset = offset;
        p.SeekToCloneExtentsParams.Truncate = truncate;
        p.SeekToCloneExtentsParams.CloneExtentCacheSize = cacheSize;
        if (auto rc = send_event(d, OSCLTDATAPRV_SEEK_TO_CLONE_EXTENTS, &p); rc != 0)
            return API_FAIL(log, rc,
                            "Unable to seek to clone. Requested seek offset : %lu, truncate : %s. Error : %d",
                            static_cast<unsigned long>(offset), yes_no(truncate), rc);
    }
    // Set for the no-op seek as well, so that a later switch to reading the child does not skip
    // the flush.
    d->FlushNeededOnTransitionToReadChild = true;
    if (w != nullptr) {
        // Offset and size both restart at the seek position, and clone_extent then advances them
        // by equal amounts. c0 in clone_extent, and with it the child position of copied WIP data,
        // is taken from this offset.
        w->ObjectOffset = w->ObjectSize = offset;
        // clone_extent refuses a WIP child that is not in write mode, so this has to be set before
        // the first clone.
        if (w->WIPMode && !w->WIPWriteMode) w->WIPWriteMode = true;
    }
    d->ChildOffset = offset;
    // Forgets the previous extent, so that the first clone after a seek is not compared with one
    // from before it.
    d->LastCloneParentObjectKeyExtent = OSCMN_sObjectKeyExtentType{};
    OSCLTSTATS_sClientThroughputStatisticsType delta{};
    delta.SeekCloneCallCount = 1;
    return add_delta(d, delta);
}

// Copies the parent's WIP data that overlaps the parent range [p0, end) into the child's
// WIP extents. Child positions follow the clone: parent offset s lands at c0 + (s - x0),
// x0 being the cloned extent's offset. *startsInWIP tells whether p0 lies in a WIP extent.
std::int32_t copy_parent_wip(Session* d, const OSCLTTBL_sLogContextType* log, std::uint64_t parentIndex,
                             std::uint64_t p0, std::uint64_t end, std::uint64_t x0, std::uint64_t c0,
                             bool* startsInWIP) {
    OSCLTWIP_sWIPContextType* pw = d->pActiveParentList[parentIndex].pWIPContext;
    OSCLTWIP_sWIPContextType* cw = d->pWIPContext;
    API_LOG(log, OSCLT_LOG_LEVEL_INFO, "Looking for WIPExtent from Offset:  %lu to Offset %lu",
            static_cast<unsigned long>(p0), static_cast<unsigned long>(end));
    std::uint32_t index = 0;
    bool found = false;
    // index is where the scan below starts, whether or not p0 itself was found in a record. An
    // index that is too low does no harm: a record ending at or before p gives s >= e and is
    // passed over.
    if (auto rc = wip::osCltWIPPrv_LocateLogicalOffsetInWIPExtentCache(pw, p0, &index, &found); rc != 0)
        return API_GOTO(log, rc);
    *startsInWIP = found;
    if (!found) API_LOG(log, OSCLT_LOG_LEVEL_INFO, "WIP extent not found");
    // A piece that starts in deduplicated data still takes the WIP records further in it.
    std::vector<std::uint8_t> bytes;
    // p moves to the end of each copied part, so a following record that overlaps it contributes
    // just the bytes beyond.
    for (std::uint64_t p = p0; index < pw->ExtentRecordCacheSize; ++index) {
        const OSCMNI_sWIPExtentRecordType r = pw->pExtentRecordCache[index];
        // Relies on the parent's records being ordered by LogicalOffset: the first one at or past
        // end finishes the search.
        if (r.LogicalOffset >= end) break;
        const std::uint64_t s = std::max(p, r.LogicalOffset);
        // s and e bound the overlap of the record with what remains of the piece. With p = 1000,
        // end = 5000 and a record at 2000 of size 4000, s is 2000, e is 5000 and n is 3000; the
        // record's last 1000 bytes are left for a later piece.
        const std::uint64_t e = std::min(end, r.LogicalOffset + r.Size);
        if (s >= e) continue;
        const std::uint64_t n = e - s;
        try {
            bytes.resize(n);
        } catch (const std::bad_alloc&) {
            return API_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE, "Failed to allocate %u bytes of memory.",
                            static_cast<unsigned>(n));
        }
        OSCMN_sBufferType buf{static_cast<std::uint32_t>(n), bytes.data()};
        // The distance skipped inside the record is added to its physical offset. If the next
        // piece starts at 5000, the record at 2000 is read from 3000 bytes into its stored data.
        if (auto rc = wip::osCltWIPPrv_ReadFromParentWIPFile(d, r, r.PhysicalOffset + (s - r.LogicalOffset),
                                                             parentIndex, &buf);
            rc != 0)
            return API_GOTO(log, rc);
        // A child that is not in WIP mode gets its WIP files on the first overlapping record, so
        // cloning a parent range without WIP data does not turn the child into a WIP object.
        if (!cw->WIPWriteMode) {
            if (auto rc = osCltWIP_SetupWIPContext(d, true); rc != 0)
                return API_FAIL(log, rc, "Unable to setup WIP context. Error : %d", rc);
        }
        // Checked before anything is written for this record, since the append below stores into
        // the cache array without a further bounds test.
        if (cw->ExtentRecordCacheSize >= OSCMNI_WIP_EXTENT_CACHE_ENTRY_MAX)
            return API_FAIL(log, OSCLT_ERR_OPERATION_NOT_SUPPORTED,
                            "WIP Extent manifest cache full. Current cache size : %u, Max : %u.",
                            cw->ExtentRecordCacheSize, OSCMNI_WIP_EXTENT_CACHE_ENTRY_MAX);
        // The logical offset follows the clone, while the physical offset is the current size of
        // the child's own WIP partition. With x0 = 1000, c0 = 8000 and s = 2000, the bytes land at
        // child offset 8000 + (2000 - 1000) = 9000.
        const OSCMNI_sWIPExtentRecordType child{c0 + (s - x0), cw->WIPExtentPartition.PartitionSize, n};
        if (auto rc = wip::osCltWIPPrv_WriteToWIPFile(d, child, child.PhysicalOffset, &buf); rc != 0)
            return API_FAIL(log, rc, "Unable to write WIP extent to file. Error : %d", rc);
        // The record enters the cache and then the manifest after its bytes were written, so a
        // failed data write leaves no record that points at missing data.
        cw->pExtentRecordCache[cw->ExtentRecordCacheSize++] = child;
        if (auto rc = wip::osCltWIPPrv_WriteToWIPManifestFile(cw, d->pScratchPadContext,
                                                              d->pClientStatsContext, child);
            rc != 0)
            return API_FAIL(log, rc, "Unable to write extent record to file. Error : %d", rc);
        p = e;
    }
    return 0;
}

// Codes after which clone_extent may still go on to copy parent WIP data or report the bytes
// cloned so far. Any other nonzero code counts as hard.
bool soft_clone_status(std::int32_t rc) {
    return rc == OSCLT_ERR_PARTIAL_DATA || rc == OSCLT_ERR_PAST_EXTENT || rc == OSCLT_ERR_PARENT_NOT_OPEN;
}

// Logs the progress of a clone that is about to end early. clone_extent calls it after moving its
// counters, so done and left already include the failing piece; the bytes actually cloned are in
// byClone and byFlush.
void log_clone_counters(const OSCLTTBL_sLogContextType* log, std::uint64_t byClone, std::uint64_t byFlush,
                        std::uint64_t done, std::uint64_t left, const OSCMN_sObjectKeyExtentType* bad) {
    API_LOG(log, OSCLT_LOG_LEVEL_ERROR,
            "Bytes cloned : %lu, bytes cloned by flush : %lu, done : %lu, left : %lu.",
            static_cast<unsigned long>(byClone), static_cast<unsigned long>(byFlush),
            static_cast<unsigned long>(done), static_cast<unsigned long>(left));
    API_LOG(log, OSCLT_LOG_LEVEL_ERROR,
            "BadParentObjectKeyExtent. Key : %s, KeySize: %u, ExtentOffset: %lu, ExtentSize: %lu",
            bad->ObjectKey.String, bad->ObjectKey.StringSize,
            static_cast<unsigned long>(bad->ObjectExtent.Offset),
            static_cast<unsigned long>(bad->ObjectExtent.Size));
}

// Clones one parent extent to the child's current position. The extent is cut into pieces no
// larger than the implicit flush frequency; each is sent to the store, then topped up from the
// parent's WIP data if it has any, and a flush may follow. The parent needs an entry from
// open_parent when the store offers parent scratchpads.
std::int32_t clone_extent(Session* d, const OSCLTTBL_sLogContextType* log,
                          const OSCMN_sObjectKeyExtentType* kx, std::uint64_t* pBytesCloned,
                          OSCMN_sObjectKeyExtentType* bad) {
    // Returns before the arguments are checked, so the two output parameters keep whatever the
    // caller put there.
    if (d->SessionOptions.StubbedOutWrites) {
        API_LOG(log, OSCLT_LOG_LEVEL_DEBUG, "StubbedOutWrites.");
        return 0;
    }
    if (kx == nullptr) return API_NULL_PARAM(log, "pParentObjectKeyExtent");
    if (!parent_key_ok(log, kx->ObjectKey))
        return API_FAIL(log, OSCLT_ERR_PARENT_OBJECT_KEY_INVALID, "Parent object key validation failed.");
    if (pBytesCloned == nullptr) return API_NULL_PARAM(log, "pBytesCloned");
    if (bad == nullptr) return API_NULL_PARAM(log, "pBadParentObjectKeyExtent");
    OSCMN_sServerCapabilitiesType caps{};
    if (auto rc = server_capabilities(d, &caps); rc != 0) return API_GOTO(log, rc);
    const bool parents = caps.SupportScratchPadOpenParent;
    std::uint64_t index = 0;
    if (parents) {
        if (auto rc = osCltUtils_getParentContextIndex(d, &kx->ObjectKey, &index); rc != 0)
            return API_FAIL(log, rc, "Parent Object has not been initialised.");
    }
    *pBytesCloned = 0;
    *bad = OSCMN_sObjectKeyExtentType{};
    const std::uint64_t offset = kx->ObjectExtent.Offset, size = kx->ObjectExtent.Size;
    if (auto rc = check_parent_extent_alignment(d, log, offset, size); rc != 0) return rc;
    OSCLTWIP_sWIPContextType* cw = d->pWIPContext;
    // A reference into the session, so the comparison must come before
    // LastCloneParentObjectKeyExtent is overwritten below. It decides just whether a message is
    // logged: after 4096 bytes at offset 0, the same parent with 4096 bytes at offset 4096 is
    // contiguous and stays quiet.
    const OSCMN_sObjectKeyExtentType& last = d->LastCloneParentObjectKeyExtent;
    if (!same_key(last.ObjectKey, kx->ObjectKey) || last.ObjectExtent.Size != size ||
        last.ObjectExtent.Offset + last.ObjectExtent.Size != offset)
        API_LOG(log, OSCLT_LOG_LEVEL_INFO,
                "Clone Parent/Size CHANGED Or Non-Contiguous at ChildOffset %lu, WIPObjectOffset %lu. "
                "ParentObjectKeyExtent: Key : %s, KeySize: %u, ExtentOffset: %lu, ExtentSize: %lu",
                static_cast<unsigned long>(d->ChildOffset),
                static_cast<unsigned long>(cw != nullptr ? cw->ObjectOffset : 0), kx->ObjectKey.String,
                kx->ObjectKey.StringSize, static_cast<unsigned long>(offset),
                static_cast<unsigned long>(size));
    d->LastCloneParentObjectKeyExtent = *kx;
    // Counts requested bytes, unlike the WIP context's ObjectOffset, which moves by the bytes that
    // each clone event reports.
    d->ChildOffset += size;

    OSCLTWIP_sWIPContextType* pw = parents ? d->pActiveParentList[index].pWIPContext : nullptr;
    if (parents) {
        if (cw != nullptr && cw->WIPMode && !cw->WIPWriteMode)
            return API_FAIL(log, OSCLT_ERR_NOT_IN_WRITE_MODE, "Invalid WIP mode : Not in WIP write mode.");
        if (pw != nullptr && pw->WIPMode && !pw->WIPChecked)
            return API_FAIL(
                log, OSCLT_ERR_INTERNAL_ERROR,
                "Invalid PARENT WIP mode : Parent object has not been properly initialised in WIP mode.");
        // The parent is checked on its first clone rather than when it is opened; WIPChecked
        // spares later clones the query.
        if (pw != nullptr && !pw->WIPMode && !pw->WIPChecked) {
            if (auto rc = check_wip_parent(d, log, index); rc != 0) return rc;
        }
    }
    // Evaluated after check_wip_parent, so that it reflects what that call left in the parent's
    // context.
    const bool copyWIP = parents && pw != nullptr && pw->WIPMode;
    // Taken once, before the loop moves ObjectOffset. copy_parent_wip measures from the start of
    // the whole extent, so a base that moved with the pieces would count their distance twice.
    const std::uint64_t c0 = cw != nullptr ? cw->ObjectOffset : 0;
    const std::uint64_t frequency = d->SessionOptions.ImplicitFlushFrequency;
    std::uint64_t byClone = 0, byFlush = 0, done = 0, left = size;
    std::int32_t soft = 0;
    // An extent of size 0 skips the loop: no event is sent, and the call is still counted in the
    // statistics with 0 bytes.
    while (left > 0) {
        // A frequency of 0 sends the extent whole. With a frequency of 1000 and a size of 2500 the
        // pieces are 1000, 1000 and 500, at offset, offset + 1000 and offset + 2000.
        const std::uint64_t piece = frequency == 0 ? left : std::min(frequency, left);
        OSCMN_sObjectKeyExtentType part{kx->ObjectKey, {offset + done, piece}};
        std::uint64_t bytesClonedByOperation = 0;
        OSCLTDATAPRV_sGenericEventParamsType p{};
        p.CloneExtentParams.pParentObjectKeyExtent = &part;
        p.CloneExtentParams.pBytesCloned = &bytesClonedByOperation;
        p.CloneExtentParams.pBadParentObjectKeyExtent = bad;
        std::int32_t rc = send_event(d, OSCLTDATAPRV_CLONE_EXTENT, &p);
        d->NewDataSinceLastFlush += piece;
        bool hard = rc != 0 && !soft_clone_status(rc);
        // A hard failure put the session in doubt: no copy stands in for it.
        if (copyWIP && !hard) {
            bool startsInWIP = false;
            const std::int32_t crc = copy_parent_wip(d, log, index, offset + done, offset + done + piece,
                                                     offset, c0, &startsInWIP);
            // A piece that starts in a WIP extent depends on the copy, so a copy error ends the
            // call at once. If the copy worked, a soft code from the store is cleared and the loop
            // goes on.
            if (startsInWIP) {
                if (crc != 0) return crc;
                // The WIP data stands in for what the store's data lacks there.
                rc = 0;
            } else {
                // The piece starts in deduplicated data, so the store's own code stands and a copy
                // error is used just when the store reported none. Whatever error remains becomes
                // hard, even a soft code, so the soft exit below is taken only when no WIP copy is
                // being done.
                if (crc != 0 && rc == 0) rc = crc;
                hard = rc != 0;
            }
        }
        byClone += bytesClonedByOperation;
        done += piece;
        left -= piece;
        d->FlushNeededOnTransitionToReadChild = true;
        if (cw != nullptr) {
            cw->ObjectOffset += bytesClonedByOperation;
            cw->ObjectSize += bytesClonedByOperation;
        }
        // A soft failure ends the loop but not the call: the statistics are updated, the caller
        // gets the bytes cloned so far, and the code kept in soft is returned at the end.
        if (rc != 0 && !hard) {
            API_LOG(log, OSCLT_LOG_LEVEL_ERROR, "Clone failed with soft error : %d", rc);
            log_clone_counters(log, byClone, byFlush, done, left, bad);
            API_GOTO(log, rc);
            soft = rc;
            break;
        }
        // A hard failure leaves at once, so *pBytesCloned keeps the 0 set at the start and no
        // statistics are added.
        if (rc != 0) {
            API_LOG(log, OSCLT_LOG_LEVEL_ERROR, "Clone failed with hard error : %d", rc);
            log_clone_counters(log, byClone, byFlush, done, left, bad);
            return API_GOTO(log, rc);
        }
        if (TIME_TO_DO_IMPLICIT_FLUSH(d)) {
            // The variable is reused for the flush. Its earlier value is already in byClone, so it
            // is cleared to keep those bytes from being counted again in byFlush.
            bytesClonedByOperation = 0;
            // Any nonzero flush status ends the call, including codes that would be soft if they
            // came from the clone event.
            if (auto frc = osCltDataPrv_ImplicitFlush(d, &bytesClonedByOperation, bad); frc != 0) {
                API_LOG(log, OSCLT_LOG_LEVEL_ERROR,
                        "ImplicitFlush failed with soft error : %d. Bytes cloned : %lu.", frc,
                        static_cast<unsigned long>(bytesClonedByOperation));
                log_clone_counters(log, byClone, byFlush, done, left, bad);
                return API_FAIL(log, frc, "Implicit flush failed. Error : %d.", frc);
            }
            byFlush += bytesClonedByOperation;
        }
    }
    OSCLTSTATS_sClientThroughputStatisticsType delta{};
    // Holds the bytes reported by clone events alone, while the caller's total adds those reported
    // by flushes. With byClone = 3000 and byFlush = 1000 the delta is 3000 and *pBytesCloned
    // becomes 4000.
    delta.ThroughputStats.BytesCloned = byClone;
    delta.CloneCallCount = 1;
    if (auto rc = add_delta(d, delta); rc != 0) return rc;
    *pBytesCloned = byFlush + byClone;
    // 0, or the soft code that stopped the loop; in the second case *pBytesCloned is valid too,
    // and callers need both to know how far the clone got.
    return soft;
}

}  // namespace

int osCltData_OpenParent(OSCLT_sSessionHandleType* pDataSessionHandle, const OSCMN_sKeyType* pParentObjectKey,
                         OSCMN_sObjectType* pParentObject) {
    return run_data(pDataSessionHandle, kCallOpenParent, __FILE__, __func__, [&](CallFrame& f) {
        return open_parent(f.data(), f.log(), pParentObjectKey, pParentObject);
    });
}

int osCltData_CloseParent(OSCLT_sSessionHandleType* pDataSessionHandle,
                          const OSCMN_sKeyType* pParentObjectKey) {
    return run_data(pDataSessionHandle, kCallCloseParent, __FILE__, __func__,
                    [&](CallFrame& f) { return close_parent(f.data(), f.log(), pParentObjectKey); });
}

// Frees the local contexts of the parents still in the table and then the table itself; it sends
// no close to the store. The count passed in must not exceed the number of entries in the table,
// as the loop has no other bound. A context that cannot be freed is logged and the loop goes on,
// so teardown reaches the remaining entries.
std::int32_t osCltDataPrv_FreeActiveParentsList(OSCLT_sClientDataSessionContextType* d,
                                                std::uint64_t maximumOpenParentsPerCloneSession) {
    if (d == nullptr) return API_GOTO(nullptr, OSCLT_CLTERR_INVALID_SESSION_HANDLE);
    const auto* log = &d->LogContext;
    API_LOG(log, OSCLT_LOG_LEVEL_INFO, "Freeing list for  %lu Parents ",
            static_cast<unsigned long>(maximumOpenParentsPerCloneSession));
    // Makes a repeated call harmless, since the pointer is cleared at the end of the first one.
    if (d->pActiveParentList == nullptr) return 0;
    for (std::uint64_t k = 0; k < maximumOpenParentsPerCloneSession; ++k) {
        auto& e = d->pActiveParentList[k];
        if (!in_use(e)) continue;
        API_LOG(log, OSCLT_LOG_LEVEL_INFO, "Releasing contexts for parent object %s ", e.ObjectKey.String);
        if (e.pScratchPadContext != nullptr) {
            if (auto rc = osCltSP_FreeScratchPadContext(&e.pScratchPadContext); rc != 0)
                API_LOG(log, OSCLT_LOG_LEVEL_ERROR,
                        "Unable to destory scratchPad context: %d for parent object %s", rc,
                        e.ObjectKey.String);
        }
        if (e.pWIPContext != nullptr) {
            if (auto rc = osCltWIP_FreeWIPContext(&e.pWIPContext); rc != 0)
                API_LOG(log, OSCLT_LOG_LEVEL_ERROR, "Unable to destory WIP context: %d for parent object %s",
                        rc, e.ObjectKey.String);
        }
    }
    // The table must come from the malloc family, and its entries are released without destructors
    // being run.
    std::free(d->pActiveParentList);
    d->pActiveParentList = nullptr;
    return 0;
}

// Runs seek_clone inside the call frame and passes its failures through seek_failed. The session
// pointer is carried out of the lambda because the WIP context is updated with the final status
// that run_data returns; it stays null if the lambda was not run.
int osCltData_SeekToCloneExtents(OSCLT_sSessionHandleType* pDataSessionHandle,
                                 std::uint64_t seekToCloneOffset, bool truncate,
                                 std::uint32_t maximumCachedParentObjectExtents) {
    Session* session = nullptr;
    const std::int32_t status =
        run_data(pDataSessionHandle, kCallSeekClone, __FILE__, __func__, [&](CallFrame& f) -> std::int32_t {
            session = f.data();
            const std::int32_t rc =
                seek_clone(session, f.log(), seekToCloneOffset, truncate, maximumCachedParentObjectExtents);
            return rc == 0 ? 0 : seek_failed(session, f.log(), rc);
        });
    // After the frame: a WIP child remembers whether its last seek failed.
    if (session != nullptr && session->pWIPContext != nullptr && session->pWIPContext->WIPMode)
        session->pWIPContext->PreviousSeekFailed = status != 0;
    return status;
}

// A nonzero result does not always mean that nothing was cloned: after a soft code *pBytesCloned
// holds the bytes done so far.
int osCltData_CloneExtent(OSCLT_sSessionHandleType* pDataSessionHandle,
                          const OSCMN_sObjectKeyExtentType* pParentObjectKeyExtent,
                          std::uint64_t* pBytesCloned,
                          OSCMN_sObjectKeyExtentType* pBadParentObjectKeyExtent) {
    return run_data(pDataSessionHandle, kCallClone, __FILE__, __func__, [&](CallFrame& f) {
        return clone_extent(f.data(), f.log(), pParentObjectKeyExtent, pBytesCloned,
                            pBadParentObjectKeyExtent);
    });
}
