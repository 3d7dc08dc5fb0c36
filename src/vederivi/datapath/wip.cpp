// Work in progress: the per-object context, detection and validation of WIP objects, the
// manifest (partition 767) loaded into the extent cache and repaired where the object was
// cut shorter, the cache search, manifest appends and cuts, and the data partition (512).
#include <cstdlib>
#include <memory>
#include <vector>

#include "wip_private.hpp"

namespace {

constexpr const char* kSrc = "objectstoreclient/lib/src/mod_wip/ClientWIP";
// The two partitions form one structure. The manifest lists extent records in ascending logical
// order, and the data partition holds the bytes those records map, in the same order. A change to
// one has to be matched in the other and in the sizes kept in the context, because
// PopulateWIPManifest compares them at the next load and either trims the excess or refuses the
// object.
constexpr std::uint16_t kManifest = OSCMNI_SCRATCHPAD_PARTITION_WIP_MANIFEST;
constexpr std::uint16_t kData = OSCMNI_SCRATCHPAD_PARTITION_WIP_DATA;
// Held as 64 bits so that products with 32-bit record counts and indexes are computed in 64 bits.
constexpr std::uint64_t kRec = OSCMNI_WIP_EXTENT_RECORD_SIZE;

// Size of a manifest with this many records: one leading version byte, then fixed-size records.
// With 24-byte records, 3 records take 1 + 3 * 24 = 73 bytes. Zero records give 0 and not 1, so an
// emptied manifest loses its version byte too and the next append writes it again.
std::uint64_t manifest_size(std::uint32_t records) { return records == 0 ? 0 : 1 + kRec * records; }
// First byte after the extent in the data partition, not in the object. Since extents are stored
// in physical order, the value for the last record is the size the data partition should have.
std::uint64_t end_of(const wip::Extent& e) { return e.PhysicalOffset + e.Size; }

// Manifest numbers are stored most significant byte first, whatever the host's byte order. The
// first shift is 56 and the last is 0, so 0x0102 is written as six zero bytes, then 01 and 02.
// get_be64 must stay its exact inverse.
void put_be64(std::uint8_t* p, std::uint64_t v) {
    for (int k = 0; k < 8; ++k) p[k] = static_cast<std::uint8_t>(v >> (56 - 8 * k));
}
std::uint64_t get_be64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int k = 0; k < 8; ++k) v = v << 8 | p[k];
    return v;
}

// Adds the throughput figures of one partition call to the client's totals. Without a statistics
// context there is nothing to count and the result is success, so callers can return this value
// directly as their own status.
std::int32_t add_deltas(OSCLTSTATS_sClientStatsContextType* stats, const OSCLTSTATS_sClientThroughputStatisticsType& d) {
    return stats == nullptr ? 0 : osCltStats_SafeIncStats(stats, &d);
}

// Drops what was learned about the partitions after a failed validation. Clearing WIPChecked makes
// a later copy insertion run its setup again instead of relying on sizes that are gone. The ids in
// the descriptors are zeroed as well, which is why partition calls pass kManifest and kData and do
// not read the id from here.
void clear_descriptors(wip::Ctx* w) {
    w->ManifestPartition = {};
    w->WIPExtentPartition = {};
    w->WIPChecked = false;
}

// Cuts a WIP partition on the server side; refused on a parent's (read-only) scratchpad.
std::int32_t cut(wip::Ctx* w, OSCLTSP_sScratchPadContextType* s, std::uint16_t id, std::uint64_t offset,
                 const char* failText) {
    const auto* log = &w->LogContext;
    // A read-only scratchpad cannot be repaired, so the mismatch that called for the cut is
    // reported as a consistency failure, with the three sizes that disagree.
    if (s->isReadOnly)
        CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR,
                 "WIP object consistency check failed. Object Size:%lu, WIP ManifestPartition Size:%lu, "
                 "WIPExtentPartionSize:%lu.",
                 static_cast<unsigned long>(w->ObjectSize), static_cast<unsigned long>(w->ManifestPartition.PartitionSize),
                 static_cast<unsigned long>(w->WIPExtentPartition.PartitionSize));
    // The descriptor is changed after the server has accepted the cut, so a failed truncation
    // leaves the recorded size as it was. failText must hold one %d for the server's status, which
    // goes to the log while the caller receives an internal error.
    if (auto rc = osCltSP_PartitionTruncate(s, id, offset); rc != 0) CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, failText, rc);
    auto& part = id == kManifest ? w->ManifestPartition : w->WIPExtentPartition;
    // Appends to the manifest start at PartitionSize and new extents take their physical offset
    // from it, so the size has to follow the cut before anything else is written.
    part.PartitionSize = offset;
    part.PartitionOffset = offset;
    return 0;
}

// Gives the context an empty cache of fixed capacity. An existing block is reused, but its record
// count still drops to 0, so calling this on a loaded context forgets the loaded extents until the
// manifest is read again.
std::int32_t allocate_cache(wip::Ctx* w) {
    w->ExtentRecordCacheSize = 0;
    if (w->pExtentRecordCache != nullptr) return 0;
    w->pExtentRecordCache =
        static_cast<wip::Extent*>(std::calloc(OSCMNI_WIP_EXTENT_CACHE_ENTRY_MAX, sizeof(wip::Extent)));
    if (w->pExtentRecordCache == nullptr)
        CHK_FAIL(&w->LogContext, OSCLT_CLTERR_MALLOC_FAILURE, "Unable to allocate memory for WIP extent cache.");
    return 0;
}

// The pointer is cleared along with the count, since allocate_cache reuses any non-null block and
// the copy insertion takes a null pointer as the sign that setup must run again.
void free_cache(wip::Ctx* w) {
    std::free(w->pExtentRecordCache);
    w->pExtentRecordCache = nullptr;
    w->ExtentRecordCacheSize = 0;
}

// Teamed duplication of data segments has no scratchpad counterpart.
std::int32_t check_duplication(wip::Session* d, const OSCLTTBL_sLogContextType* log) {
    OSCMN_sServerCapabilitiesType caps{};
    if (auto rc = osCltTeamData_GetCachedServerCapabilities(d->pTeamingDataContext, &caps); rc != 0)
        return chk::fail(log, kSrc, __func__, rc);
    if (d->pTeamingDataContext->DataSegmentDuplication > 0)
        CHK_FAIL(log, OSCLT_ERR_OPERATION_NOT_SUPPORTED, "Scratch Pad redundancy is not supported, and DataSegmentDuplication > 0");
    return 0;
}

// Detection as the setups use it: a store without scratchpad has no WIP objects.
std::int32_t detect(wip::Ctx* w, OSCLTSP_sScratchPadContextType* s, bool parent, bool* isWIP) {
    const auto* log = &w->LogContext;
    *isWIP = false;
    // The status for an unsupported operation is turned into success with isWIP false, so objects
    // on such a store go on as plain objects. Other errors are logged, with the object key added
    // when a parent is examined, and passed on.
    const std::int32_t rc = wip::osCltWIPPrv_CheckIfWIPObject(w, s, isWIP);
    if (rc == OSCLT_ERR_OPERATION_NOT_SUPPORTED) {
        *isWIP = false;
        return 0;
    }
    if (rc == 0) return 0;
    if (parent) CHK_FAIL(log, rc, "Unable to validate if the parent object %s is WIP enabled . Error : %d", s->ObjectKey.String, rc);
    CHK_FAIL(log, rc, "Unable to validate if the object is WIP enabled . Error : %d", rc);
}

// The end of every setup that found WIP (or asked for write mode): refuse teamed
// duplication, then enter WIP mode; a failure releases the cache.
std::int32_t enter_wip_mode(wip::Session* d, wip::Ctx* w, std::int32_t status, bool writeMode, const char* func) {
    if (status == 0) status = check_duplication(d, &w->LogContext);
    if (status != 0) {
        free_cache(w);
        return chk::fail(&w->LogContext, kSrc, func, status);
    }
    // The mode flags are raised last, once nothing can fail any more. A setup that failed leaves
    // WIPMode as it was, and setup_session and setup_parent refuse a context where it is already
    // on.
    w->WIPMode = true;
    w->WIPWriteMode = writeMode;
    return 0;
}

// Read-mode setup shared by the session's and a parent's context.
std::int32_t setup_read(wip::Session* d, wip::Ctx* w, OSCLTSP_sScratchPadContextType* s, bool parent,
                        bool* isWIP) {
    const auto* log = &w->LogContext;
    // Returns early both on an error and on a plain object. The callers tell the two apart by the
    // status together with isWIP, and leave WIP mode off for a plain object.
    if (auto rc = detect(w, s, parent, isWIP); rc != 0 || !*isWIP) return rc;
    bool valid = false, load = false;
    // Passing false for the copy destination lets validation cut away leftover partitions of an
    // empty object instead of reporting them as not valid.
    if (auto rc = wip::osCltWIPPrv_isValidWIPObject(w, s, false, &valid, &load); rc != 0) {
        if (parent)
            osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                         "Failed to validate parent object,  Object key: %s, with return status %d", s->ObjectKey.String, rc);
        else
            osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                         "Failed to validate object, with return status %d", rc);
        CHK_FAIL(log, rc, "WIP Object inconsistency. Cannot Continue the operation Error : %d", rc);
    }
    if (!valid)
        CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "WIP partitions Validation Failed. Cannot Continue the operation Error : %d",
                 OSCLT_ERR_INTERNAL_ERROR);
    // load stays false when both partitions are empty or were just emptied by validation. The
    // cache then holds no records, yet the context still enters WIP mode.
    if (load) {
        // The manifest size comes from detection. The bytes read are counted in the session's
        // statistics, also when the context and scratchpad belong to a parent.
        if (auto rc = wip::osCltWIPPrv_ReadFromWIPManifestPartition(w, s, d->pClientStatsContext,
                                                                    w->ManifestPartition.PartitionSize);
            rc != 0) {
            if (parent) CHK_FAIL(log, rc, "Failed to read from parent object manifest file. Object key: %s", s->ObjectKey.String);
            CHK_FAIL(log, rc, "Failed to read from object manifest file");
        }
    }
    w->ObjectOffset = 0;
    return 0;
}

std::int32_t flush_partitions(wip::Session* d) {
    const auto* log = &d->pWIPContext->LogContext;
    // Data is flushed before the manifest, and a failure stops the sequence, so records are not
    // flushed ahead of the bytes they point to. A store that does not support the flush is treated
    // as success for both partitions.
    if (auto rc = osCltSP_PartitionFlush(d->pScratchPadContext, kData); rc != 0 && rc != OSCLT_ERR_OPERATION_NOT_SUPPORTED)
        CHK_FAIL(log, rc, "Failed to flush WIP Data Partition Error: %d", rc);
    if (auto rc = osCltSP_PartitionFlush(d->pScratchPadContext, kManifest); rc != 0 && rc != OSCLT_ERR_OPERATION_NOT_SUPPORTED)
        CHK_FAIL(log, rc, "Failed to flush WIP Manifest Partition Error: %d", rc);
    return 0;
}

}  // namespace

namespace wip {

// Returns the block size of a fixed-block object, or 0 for other dedupe modes. Callers use 0 to
// mean that no alignment applies, so it must be tested before dividing by the result.
std::uint32_t fixed_block(const Session* d) {
    return d->ObjectStorageModeOnOpen.DedupeMode == OSCMN_DEDUPEMODE_FIXED_BLOCK_DEDUPE
               ? d->ObjectStorageModeOnOpen.FixedBlockSizeUsed
               : 0;
}

// Decides whether the object has WIP partitions and, if it does, refreshes both partition sizes in
// the context. Validation and loading work from these sizes, so detection has to come before them.
// Server errors are returned unchanged, including the unsupported status that detect turns into a
// plain object.
std::int32_t osCltWIPPrv_CheckIfWIPObject(Ctx* w, OSCLTSP_sScratchPadContextType* s, bool* isWIP) {
    *isWIP = false;
    bool manifest = false, data = false;
    if (auto rc = osCltSP_CheckIfPartitionExists(s, kManifest, &manifest); rc != 0) return rc;
    if (auto rc = osCltSP_CheckIfPartitionExists(s, kData, &data); rc != 0) return rc;
    // One existing partition is enough to go on. A manifest without data, or data without a
    // manifest, is left for osCltWIPPrv_isValidWIPObject to judge.
    if (!manifest && !data) return 0;
    std::uint16_t ids[2] = {kManifest, kData};
    OSCMNI_sScratchPadPartitionStatType st[2] = {};
    std::uint16_t n = 0;
    if (auto rc = osCltSP_PartitionStat(s, 2, ids, st, &n); rc != 0) return rc;
    if (n == 0) return 0;
    *isWIP = true;
    // The answers are matched by id: a store may return them in either order.
    w->ManifestPartition.PartitionSize = 0;
    // Both sizes start from 0, so a partition missing from the answer counts as empty and does not
    // keep a size from an earlier call.
    w->WIPExtentPartition.PartitionSize = 0;
    // The second bound keeps the loop inside the two-element array whatever count the server call
    // reports.
    for (std::uint16_t k = 0; k < n && k < 2; ++k) {
        if (st[k].partitionId == kManifest) w->ManifestPartition.PartitionSize = st[k].logicalSizeInBytes;
        if (st[k].partitionId == kData) w->WIPExtentPartition.PartitionSize = st[k].logicalSizeInBytes;
    }
    return 0;
}

// Judges the object by three sizes: manifest M, data D and object S. All three above 0 is a
// loadable WIP object. M and S without D is an error, because records would point to no data.
// Leftovers are cut to 0 and the object then counts as valid with nothing to load. For example, M
// 25, D 4096, S 0 empties both partitions, while M 25, D 0, S 4096 fails. When both partitions are
// empty, nothing is touched.
std::int32_t osCltWIPPrv_isValidWIPObject(Ctx* w, OSCLTSP_sScratchPadContextType* s, bool isCopyDestination, bool* valid,
                                          bool* loadManifest) {
    const auto* log = &w->LogContext;
    *valid = false;
    *loadManifest = false;
    const std::uint64_t M = w->ManifestPartition.PartitionSize, D = w->WIPExtentPartition.PartitionSize, S = w->ObjectSize;
    std::int32_t rc = 0;
    if (M > 0 && S > 0) {
        if (D > 0) {
            *valid = true;
            *loadManifest = true;
            return 0;
        }
        osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                     "WIP object consistency check failed. Object Size:%lu, WIP ManifestPartition Size:%lu, "
                     "WIPExtentPartionSize:%lu.",
                     static_cast<unsigned long>(S), static_cast<unsigned long>(M), static_cast<unsigned long>(D));
        rc = chk::fail(log, kSrc, __func__, OSCLT_ERR_INTERNAL_ERROR);
    } else if (M > 0) {
        // A copy destination with a manifest but no object bytes is left untouched and reported
        // with status 0 and valid false. This is the one path that gives that pair, and setup_copy
        // turns it into an internal error.
        if (isCopyDestination) return 0;
        rc = cut(w, s, kManifest, 0, "WIP manifest partition truncation failed with return status %d");
        // Should this second cut fail, the object is left with data and no manifest, which the
        // next validation handles in the branch below by cutting the data again.
        if (rc == 0 && D > 0) rc = cut(w, s, kData, 0, "Extent partition truncation failed with return status %d");
    } else if (D > 0) {
        // Without a manifest no record can map these bytes, so they are discarded whatever the
        // object's size is.
        rc = cut(w, s, kData, 0, "WIP datapartition truncation failed with return status %d");
    }
    if (rc != 0) {
        // After a failure the sizes may no longer match the server, so they are cleared along with
        // WIPChecked.
        clear_descriptors(w);
        return rc;
    }
    *valid = true;
    return 0;
}

// Loads the whole manifest of M bytes into the extent cache. The size is checked first, as it
// alone fixes the record count; then the bytes are read in one call and handed to
// osCltWIPPrv_PopulateWIPManifest. The cache must already be allocated.
std::int32_t osCltWIPPrv_ReadFromWIPManifestPartition(Ctx* w, OSCLTSP_sScratchPadContextType* s,
                                                      OSCLTSTATS_sClientStatsContextType* stats, std::uint64_t M) {
    const auto* log = &w->LogContext;
    // Turns away an empty or too short manifest first, so that M - 1 in the checks below cannot
    // wrap around.
    if (M < OSCMNI_WIP_EXTENT_FIRST_RECORD_SIZE)
        CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "Manifest Partition size %luis not valid. ", static_cast<unsigned long>(M));
    // After the version byte there must be whole records. With 24-byte records, 73 bytes pass as
    // (73 - 1) / 24 = 3 records, while 60 bytes leave a remainder of 11 and are refused.
    if ((M - 1) % kRec != 0)
        CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "Manifest Partition contains partial records. Partition size: %lu.",
                 static_cast<unsigned long>(M));
    // The cache has a fixed number of entries, so this must be checked before any record is copied
    // into it. It also bounds the buffer allocated below.
    if ((M - 1) / kRec > OSCMNI_WIP_EXTENT_CACHE_ENTRY_MAX)
        CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "Manifest Partition holds %lu records, more than the cache's %u.",
                 static_cast<unsigned long>((M - 1) / kRec), OSCMNI_WIP_EXTENT_CACHE_ENTRY_MAX);
    w->ExtentRecordCacheSize = static_cast<std::uint32_t>((M - 1) / kRec);
    std::vector<std::uint8_t> buf;
    try {
        buf.resize(M);
    } catch (const std::bad_alloc&) {
        CHK_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE, "Unable to allocate memory for Manifest Partition readbuffer.");
    }
    const OSCMN_sExtentType ext{0, M};
    OSCMN_sBufferType out{static_cast<std::uint32_t>(M), buf.data()};
    OSCLTSTATS_sClientThroughputStatisticsType deltas{};
    if (auto rc = osCltSP_PartitionRead(s, kManifest, &ext, &out, &deltas); rc != 0) return chk::fail(log, kSrc, __func__, rc);
    // May shorten the manifest, the data partition and the cache, so ExtentRecordCacheSize can be
    // lower afterwards than the count computed above.
    if (auto rc = osCltWIPPrv_PopulateWIPManifest(w, s, stats, buf.data()); rc != 0) return rc;
    return add_deltas(stats, deltas);
}

// Decodes the records into the cache while checking them against each other, the object size and
// the data partition. Records must have a size above 0 and must not overlap or run backwards,
// logically or physically; gaps are allowed. The binary search depends on the logical order. An
// object shorter than its extents is repaired on a writable scratchpad and refused on a read-only
// one.
std::int32_t osCltWIPPrv_PopulateWIPManifest(Ctx* w, OSCLTSP_sScratchPadContextType* s,
                                             OSCLTSTATS_sClientStatsContextType* stats, const std::uint8_t* manifest) {
    const auto* log = &w->LogContext;
    // Taken once up front, because the repair inside the loop changes ExtentRecordCacheSize.
    const std::uint32_t n = w->ExtentRecordCacheSize;
    Extent* cache = w->pExtentRecordCache;
    for (std::uint32_t i = 0; i < n; ++i) {
        // Records begin after the version bytes and hold three 8-byte numbers: logical offset,
        // physical offset and size.
        const std::uint8_t* at = manifest + OSCMNI_WIP_VERSION_SIZE + kRec * i;
        Extent e{get_be64(at), get_be64(at + 8), get_be64(at + 16)};
        cache[i] = e;
        if (e.Size == 0) CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "Unexpected extent (%u) size.", i);
        if (i > 0) {
            const Extent& p = cache[i - 1];
            if (e.LogicalOffset < p.LogicalOffset + p.Size) {
                osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                             "Invalid extent (%u) logical offset. Logical offset : %lu.", i,
                             static_cast<unsigned long>(e.LogicalOffset));
                CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "Previous extent logical offset : %lu, size : %lu.",
                         static_cast<unsigned long>(p.LogicalOffset), static_cast<unsigned long>(p.Size));
            }
            if (e.PhysicalOffset < p.PhysicalOffset + p.Size) {
                osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                             "Invalid extent (%u) physical offset. Physical offset : %lu.", i,
                             static_cast<unsigned long>(e.PhysicalOffset));
                CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "Previous extent physical offset : %lu, size : %lu.",
                         static_cast<unsigned long>(p.PhysicalOffset), static_cast<unsigned long>(p.Size));
            }
        } else if (e.PhysicalOffset != 0) {
            CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR,
                     "First Manifest Record has non-zero Physical offset. Record contains physical offset: %lu.",
                     static_cast<unsigned long>(e.PhysicalOffset));
        }
        // The end of an extent may equal the object size. Once a record passes that point the rest
        // need no decoding: they start at or after this one's end, so they lie outside the object
        // too, and the repair drops them.
        if (e.LogicalOffset + e.Size <= w->ObjectSize) continue;
        // The object was cut shorter than its WIP state: keep what lies inside it.
        if (s->isReadOnly)
            CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR,
                     "Extent record points beyond the object EOD. Read only object, not fixing. Object size : %lu.Extent "
                     "Record LogicalOffset : %lu, size : %lu.",
                     static_cast<unsigned long>(w->ObjectSize), static_cast<unsigned long>(e.LogicalOffset),
                     static_cast<unsigned long>(e.Size));
        w->ExtentRecordCacheSize = i;
        // Cuts off this record and those after it. The cut also moves PartitionSize, which is
        // where the append below will write.
        if (auto rc = cut(w, s, kManifest, manifest_size(i), "WIP Manifest partition truncation failed with return status %d");
            rc != 0)
            return rc;
        // The extent straddles the object's end, so its inner part is kept. With an object of 1000
        // bytes and a second record at logical 600, physical 400, size 600, the size becomes 400.
        // The manifest is cut to one record, the shorter record is appended, and the data
        // partition ends at 400 + 400 = 800.
        if (e.LogicalOffset < w->ObjectSize) {
            e.Size = w->ObjectSize - e.LogicalOffset;
            cache[i] = e;
            if (auto rc = osCltWIPPrv_WriteToWIPManifestFile(w, s, stats, e); rc != 0)
                CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "Unable to write manifest record to the partition with return status:%d", rc);
            w->ExtentRecordCacheSize = i + 1;
        }
        const std::uint64_t dataEnd = w->ExtentRecordCacheSize == 0 ? 0 : end_of(cache[w->ExtentRecordCacheSize - 1]);
        // With no record left the data partition is emptied. Otherwise it is cut when it is longer
        // than the last kept extent needs.
        if (w->ExtentRecordCacheSize == 0 || w->WIPExtentPartition.PartitionSize > dataEnd) {
            if (auto rc = cut(w, s, kData, dataEnd, "WIP data partition truncation failed with return status %d"); rc != 0)
                return rc;
        }
        return 0;
    }
    if (n == 0) return 0;
    // The last extent's physical end is compared with the real size of the data partition. Too
    // little data cannot be repaired and fails.
    const std::uint64_t E = end_of(cache[n - 1]), D = w->WIPExtentPartition.PartitionSize;
    if (D < E)
        CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR,
                 "Missing WIP data.. WIP data partition size: %lu, Extent Record Physical Offset:%lu Size: %lu.",
                 static_cast<unsigned long>(D), static_cast<unsigned long>(cache[n - 1].PhysicalOffset),
                 static_cast<unsigned long>(cache[n - 1].Size));
    // Surplus data with no record is what remains when an insertion stops after writing its bytes
    // but before its manifest record. It is cut off, or refused when the scratchpad is read-only.
    if (D > E) {
        if (s->isReadOnly)
            CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR,
                     "WIP data partition extends beyond last manifest record EOD.Actual partition Size:  %lu, Manifest EOD "
                     "size: %lu.",
                     static_cast<unsigned long>(D), static_cast<unsigned long>(E));
        if (auto rc = cut(w, s, kData, E, "WIP data partition truncation failed with return status %d"); rc != 0) return rc;
    }
    return 0;
}

// Binary search over the sorted extents. When found, index is the extent holding the offset;
// otherwise it is the first extent after the offset, or the record count if there is none. With
// extents at 0 to 399 and 600 to 999, offset 450 gives index 1 and not found, and offset 1000
// gives index 2 and not found. The status is 0 on every path.
std::int32_t osCltWIPPrv_LocateLogicalOffsetInWIPExtentCache(Ctx* w, std::uint64_t offset, std::uint32_t* index,
                                                             bool* found) {
    *found = false;
    *index = w->ExtentRecordCacheSize;
    if (w->ExtentRecordCacheSize == 0) return 0;
    std::uint32_t lo = 0, hi = w->ExtentRecordCacheSize - 1;
    while (lo <= hi) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        const Extent& e = w->pExtentRecordCache[mid];
        // This extent starts after the offset, so it is the best answer for a gap so far. The
        // search goes on to the left for a closer one.
        if (offset < e.LogicalOffset) {
            *index = mid;
            // hi is unsigned, so subtracting 1 at mid 0 would wrap to the largest value and keep
            // the loop running outside the cache.
            if (mid == 0) break;  // nothing lies before the first extent
            hi = mid - 1;
        } else if (offset < e.LogicalOffset + e.Size) {
            *index = mid;
            *found = true;
            return 0;
        } else {
            *index = mid + 1;
            lo = mid + 1;
        }
    }
    return 0;
}

// Appends one record at the end of the manifest partition and advances the size in the context.
// The cache is left alone: callers store the record and adjust the count themselves. Records must
// be appended in cache order, as a later load checks each against its predecessor.
std::int32_t osCltWIPPrv_WriteToWIPManifestFile(Ctx* w, OSCLTSP_sScratchPadContextType* s,
                                                OSCLTSTATS_sClientStatsContextType* stats, const Extent& record) {
    const auto* log = &w->LogContext;
    std::uint8_t buf[OSCMNI_WIP_EXTENT_FIRST_RECORD_SIZE] = {};
    std::uint32_t n = 0;
    // The first record of an empty manifest carries the version byte in front, so that write is
    // one byte longer. The test uses PartitionSize, which must therefore match the server at this
    // point.
    if (w->ManifestPartition.PartitionSize == 0) buf[n++] = OSCMNI_WIP_VERSION;
    put_be64(buf + n, record.LogicalOffset);
    put_be64(buf + n + 8, record.PhysicalOffset);
    put_be64(buf + n + 16, record.Size);
    n += OSCMNI_WIP_EXTENT_RECORD_SIZE;
    const OSCMN_sExtentType ext{w->ManifestPartition.PartitionSize, n};
    const OSCMN_sBufferType data{n, buf};
    OSCLTSTATS_sClientThroughputStatisticsType deltas{};
    if (auto rc = osCltSP_PartitionWrite(s, kManifest, OSCLTWIP_MANIFEST_PARTITION_RECORD_SIZE, &ext, &data, &deltas); rc != 0)
        CHK_FAIL(log, rc, "Unable to write WIP manifest record to manifest file. Error : %d", rc);
    // The partition has grown even if counting the statistics then fails, so the sizes are
    // advanced before add_deltas is called.
    w->ManifestPartition.PartitionOffset += n;
    w->ManifestPartition.PartitionSize += n;
    return add_deltas(stats, deltas);
}

// Shortens the WIP state to the logical length L. Extents behind L are dropped and an extent that
// contains L is cut at L. Take extents (logical 0, physical 0, size 400) and (600, 400, 400): L =
// 700 shortens the second to 100 bytes and leaves 500 bytes of data, while L = 500 falls in the
// gap, drops the second and leaves 400.
std::int32_t osCltWIPPrv_TruncateWIPManifest(Session* d, std::uint64_t L) {
    Ctx* w = d->pWIPContext;
    OSCLTSP_sScratchPadContextType* s = d->pScratchPadContext;
    const auto* log = &w->LogContext;
    if (!w->WIPWriteMode) CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "Unexpected error. WIP write mode not set.");
    std::uint32_t index = 0;
    bool found = false;
    osCltWIPPrv_LocateLogicalOffsetInWIPExtentCache(w, L, &index, &found);
    // The index equals the record count when all extents end at or before L, and also when the
    // cache is empty.
    if (index >= w->ExtentRecordCacheSize) {
        OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "WIP extent index out of range. Nothing to do.");
        return 0;
    }
    Extent& r = w->pExtentRecordCache[index];
    // The search gives an extent that contains L or starts behind it. A start below L therefore
    // means L is inside it, while a start equal to L means the whole extent goes.
    const bool split = r.LogicalOffset < L;
    std::uint64_t newManifest = 0, newData = 0;
    if (split) {
        r.Size = L - r.LogicalOffset;
        w->ExtentRecordCacheSize = index + 1;
        // The manifest is cut just before the split record, which is written again below.
        // manifest_size is not used here: for index 0 the version byte stays, so the partition
        // size is 1 and the append does not add a second version byte.
        newManifest = 1 + kRec * index;
        newData = end_of(r);
    } else {
        w->ExtentRecordCacheSize = index;
        // Here nothing is rewritten, so dropping the first extent empties the manifest completely,
        // version byte included.
        newManifest = manifest_size(index);
        newData = index == 0 ? 0 : end_of(w->pExtentRecordCache[index - 1]);
    }
    if (osCltSP_PartitionTruncate(s, kManifest, newManifest) != 0)
        CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "Unable to truncate WIPExtent Partition %u to offset %lu.", kManifest,
                 static_cast<unsigned long>(newManifest));
    // Must be set before the rewrite below, which appends at PartitionSize.
    w->ManifestPartition.PartitionOffset = w->ManifestPartition.PartitionSize = newManifest;
    if (split && osCltWIPPrv_WriteToWIPManifestFile(w, s, d->pClientStatsContext, r) != 0)
        CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "Unable to write modified manifest record %u to offset %lu.", index,
                 static_cast<unsigned long>(newManifest));
    // Data is cut after the manifest. If this step fails, the partition is longer than the records
    // need, a state that a later load can trim, whereas records without data would be refused.
    if (osCltSP_PartitionTruncate(s, kData, newData) != 0)
        CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "Unable to truncate WIPExtent Partition %u to offset %lu.", kData,
                 static_cast<unsigned long>(newData));
    w->WIPExtentPartition.PartitionOffset = w->WIPExtentPartition.PartitionSize = newData;
    return 0;
}

// Writes a buffer into the data partition at offset f, which is a position in the partition and
// not in the object. The whole buffer must fit in extent e, so an empty extent or a start at its
// end is refused. A failed server write comes back as an internal error, with the server's status
// in the log.
std::int32_t osCltWIPPrv_WriteToWIPFile(Session* d, const Extent& e, std::uint64_t f, const OSCMN_sBufferType* buffer) {
    Ctx* w = d->pWIPContext;
    const auto* log = &w->LogContext;
    const std::uint64_t n = buffer->BufferSize;
    if (f < e.PhysicalOffset || f >= e.PhysicalOffset + e.Size)
        CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "Unexpected error. fileOffset '%lu' out of extent range.",
                 static_cast<unsigned long>(f));
    if (f + n > e.PhysicalOffset + e.Size) CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "Unexpected error. Write goes beyond extent size.");
    auto& part = w->WIPExtentPartition;
    part.PartitionOffset = f;
    const OSCMN_sExtentType ext{f, n};
    OSCLTSTATS_sClientThroughputStatisticsType deltas{};
    if (auto rc = osCltSP_PartitionWrite(d->pScratchPadContext, kData, OSCLTWIP_EXTENT_PARTITION_RECORD_SIZE, &ext, buffer,
                                         &deltas);
        rc != 0)
        CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "Unexpected error. Write to WIPExtent Partition %u at offset '%lu' failed with '%ld'.",
                 kData, static_cast<unsigned long>(f), static_cast<long>(rc));
    if (auto rc = add_deltas(d->pClientStatsContext, deltas); rc != 0) return chk::fail(log, kSrc, __func__, rc);
    // The size grows when the write began exactly at the old end: 200 bytes at offset 800 of an
    // 800-byte partition make it 1000. Rewriting bytes below the end leaves it as it is. New
    // extents take their physical offset from this size.
    if (part.PartitionOffset == part.PartitionSize) part.PartitionSize += n;
    part.PartitionOffset += n;
    return 0;
}

// Reads from the data partition within one extent, for the session's own object or for a parent,
// depending on the context and scratchpad passed in. The caller must get the full amount asked
// for, since a shorter read is treated as a failure.
std::int32_t osCltWIPPrv_ReadFromWIPPartition(Ctx* w, OSCLTSP_sScratchPadContextType* s,
                                              OSCLTSTATS_sClientStatsContextType* stats, bool doChecks, const Extent& e,
                                              std::uint64_t f, OSCMN_sBufferType* buffer) {
    const auto* log = &w->LogContext;
    const std::uint64_t n = buffer->BufferSize;
    if (f < e.PhysicalOffset || f >= e.PhysicalOffset + e.Size)
        CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "Unexpected error. fileOffset '%lu' out of extent range.",
                 static_cast<unsigned long>(f));
    if (f + n > e.PhysicalOffset + e.Size) CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "Unexpected error. Read goes beyond extent size.");
    // The copy calls pass doChecks as false, because setup_copy prepares the context without
    // turning WIPMode on.
    if (doChecks && !w->WIPMode) CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "Unexpected error. WIP mode not set.");
    w->WIPExtentPartition.PartitionOffset = f;
    const OSCMN_sExtentType ext{f, n};
    OSCLTSTATS_sClientThroughputStatisticsType deltas{};
    const std::int32_t rc = osCltSP_PartitionRead(s, kData, &ext, buffer, &deltas);
    // n was saved before the call because the read can change BufferSize. A partial-data status is
    // accepted as long as the buffer still reports all n bytes.
    if ((rc != 0 && rc != OSCLT_ERR_PARTIAL_DATA) || buffer->BufferSize != n)
        CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "Unexpected error. Read from WIP data Partition at offset '%lu' failed with '%ld'. ",
                 static_cast<unsigned long>(f), static_cast<long>(rc));
    w->WIPExtentPartition.PartitionOffset += n;
    return add_deltas(stats, deltas);
}

// Reads from the session's own object and reduces the outcome to success or an internal error, so
// callers cannot tell the causes apart by status.
std::int32_t osCltWIPPrv_ReadFromWIPFile(Session* d, bool doChecks, const Extent& e, std::uint64_t f,
                                         OSCMN_sBufferType* buffer) {
    const std::int32_t rc = osCltWIPPrv_ReadFromWIPPartition(d->pWIPContext, d->pScratchPadContext, d->pClientStatsContext,
                                                             doChecks, e, f, buffer);
    return rc == 0 || rc == OSCLT_ERR_PARTIAL_DATA ? 0 : OSCLT_ERR_INTERNAL_ERROR;
}

// The parent's context and scratchpad supply the data, while the bytes are counted for the
// session. The parent must already be in WIP mode, since the mode check is requested here.
// parentIndex must be a valid position in pActiveParentList.
std::int32_t osCltWIPPrv_ReadFromParentWIPFile(Session* d, const Extent& e, std::uint64_t f, std::uint64_t parentIndex,
                                               OSCMN_sBufferType* buffer) {
    auto& parent = d->pActiveParentList[parentIndex];
    const std::int32_t rc = osCltWIPPrv_ReadFromWIPPartition(parent.pWIPContext, parent.pScratchPadContext,
                                                             d->pClientStatsContext, true, e, f, buffer);
    return rc == 0 || rc == OSCLT_ERR_PARTIAL_DATA ? 0 : OSCLT_ERR_INTERNAL_ERROR;
}

// Prepares the session's own object. Read mode loads existing WIP state and leaves a plain object
// out of WIP mode. Write mode turns WIP mode on for plain objects as well, starting with an empty
// cache. A context already in WIP mode is refused, as setting it up again would reset the cache.
std::int32_t setup_session(Session* d, bool writeMode) {
    Ctx* w = d->pWIPContext;
    const auto* log = &w->LogContext;
    if (w->WIPMode) CHK_FAIL(log, OSCLT_ERR_OPERATION_NOT_SUPPORTED, "WIP Context is initialised already.");
    if (auto rc = allocate_cache(w); rc != 0) return rc;
    bool isWIP = false;
    std::int32_t rc = 0;
    if (writeMode) {
        rc = detect(w, d->pScratchPadContext, false, &isWIP);
        // Write mode does not load a manifest, so bytes in either partition would be unknown to
        // the empty cache and new records would not fit behind them. Partitions that exist but are
        // empty are accepted.
        if (rc == 0 && isWIP && (w->ManifestPartition.PartitionSize > 0 || w->WIPExtentPartition.PartitionSize > 0)) {
            osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                         "Object contains WIP but WIP has not been checked.");
            rc = OSCLT_ERR_OPERATION_NOT_SUPPORTED;
        }
        if (rc == 0) w->WIPChecked = true;
    } else {
        rc = setup_read(d, w, d->pScratchPadContext, false, &isWIP);
        // A plain object is a success without WIP mode. The allocated cache stays with the
        // context, for a later setup or until the context is freed.
        if (rc == 0 && !isWIP) return 0;
    }
    return enter_wip_mode(d, w, rc, writeMode, __func__);
}

// Read-mode setup for one parent, working on that parent's context and scratchpad. Parents are not
// put in write mode, and the duplication check still uses the session's teaming data.
std::int32_t setup_parent(Session* d, std::uint64_t parentIndex) {
    auto& parent = d->pActiveParentList[parentIndex];
    Ctx* w = parent.pWIPContext;
    const auto* log = &w->LogContext;
    if (w->WIPMode) CHK_FAIL(log, OSCLT_ERR_OPERATION_NOT_SUPPORTED, "WIP Context is initialised already.");
    if (auto rc = allocate_cache(w); rc != 0) return rc;
    bool isWIP = false;
    std::int32_t rc = setup_read(d, w, parent.pScratchPadContext, true, &isWIP);
    if (rc == 0 && !isWIP) return 0;
    return enter_wip_mode(d, w, rc, false, __func__);
}

// Prepares the context for the copy calls. Unlike the other setups it neither checks nor sets
// WIPMode, so it can run again on the same context, and it then rebuilds the cache from the
// manifest.
std::int32_t setup_copy(Session* d, bool isCopyDestination) {
    Ctx* w = d->pWIPContext;
    const auto* log = &w->LogContext;
    if (auto rc = allocate_cache(w); rc != 0) return rc;
    bool isWIP = false;
    std::int32_t rc = detect(w, d->pScratchPadContext, false, &isWIP);
    if (rc == 0) {
        // Set before validation, which can take it back through clear_descriptors when a repair
        // fails.
        w->WIPChecked = true;
        if (isWIP) {
            bool valid = false, load = false;
            rc = osCltWIPPrv_isValidWIPObject(w, d->pScratchPadContext, isCopyDestination, &valid, &load);
            if (rc != 0) {
                osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                             "WIP Object inconsistency. Cannot Continue the operation Error : %d", rc);
            } else if (!valid) {
                rc = OSCLT_ERR_INTERNAL_ERROR;
                osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                             "WIP partitions Validation Failed. Cannot Continue the operation Error : %d", rc);
            } else if (load) {
                rc = osCltWIPPrv_ReadFromWIPManifestPartition(w, d->pScratchPadContext, d->pClientStatsContext,
                                                              w->ManifestPartition.PartitionSize);
            }
            if (rc == 0) w->ObjectOffset = 0;
        }
    }
    // Plain objects skip this test, so a copy without WIP state is not held up by duplication.
    if (rc == 0 && isWIP) rc = check_duplication(d, log);
    if (rc != 0) {
        // Releasing the cache here makes the next copy insertion go through setup again, even if
        // WIPChecked is still set.
        free_cache(w);
        return chk::fail(log, kSrc, __func__, rc);
    }
    return 0;
}

}  // namespace wip

// Creates a zeroed context: WIP mode off, no cache and both partition sizes 0 until detection
// fills them in. The output is cleared first, so it stays null when a later step fails. The caller
// owns the result and releases it with osCltWIP_FreeWIPContext.
std::int32_t osCltWIP_InitWIPContext(const OSCLTTBL_sLogContextType* pLogContext, OSCLTWIP_sWIPContextType** ppWIPContext) {
    const auto* log = pLogContext;
    if (pLogContext == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "The log context handle is null.");
    if (ppWIPContext == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "Invalid parameter : ppWIPContext is NULL.");
    *ppWIPContext = nullptr;
    auto* w = static_cast<wip::Ctx*>(std::calloc(1, sizeof(wip::Ctx)));
    if (w == nullptr)
        CHK_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE, "Failed to allocate %u bytes of memory.", static_cast<unsigned>(sizeof(wip::Ctx)));
    // Kept as a plain pointer to the caller's log context and not released with this one. The copy
    // below belongs to the WIP context and gets its own module label.
    w->pOriginalLogContext = pLogContext;
    if (osCltTbl_CopyTubeLogContext(&w->LogContext, pLogContext) != 0) {
        std::free(w);
        CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "Unable to copy log context.");
    }
    osCltTbl_SetTubeLogSessionInfo(&w->LogContext, OSCLTTBL_WIP_MODULE, "WIP");
    w->ManifestPartition = {kManifest, OSCLTWIP_MANIFEST_PARTITION_RECORD_SIZE, 0, 0};
    w->WIPExtentPartition = {kData, OSCLTWIP_EXTENT_PARTITION_RECORD_SIZE, 0, 0};
    *ppWIPContext = w;
    return 0;
}

// Releases the cache, the copied log context and the context itself, in that order, since the
// first two are reached through the third. The caller's pointer is then cleared, so a second call
// finds null and returns success.
std::int32_t osCltWIP_FreeWIPContext(OSCLTWIP_sWIPContextType** ppWIPContext) {
    if (ppWIPContext == nullptr) CHK_FAIL(nullptr, OSCLT_CLTERR_NULL_PARAMETER, "The WIP context pointer is null.");
    wip::Ctx* w = *ppWIPContext;
    if (w == nullptr) return 0;
    std::free(w->pExtentRecordCache);
    osCltTbl_CleanTubeLogContext(&w->LogContext);
    std::free(w);
    *ppWIPContext = nullptr;
    return 0;
}

// Beyond answering the question, this updates the partition sizes in the context when the object
// is WIP. An unsupported scratchpad is returned as an error here, unlike in the setups.
std::int32_t osCltWIP_CheckIfWIPObject(OSCLT_sClientDataSessionContextType* d, bool* pIsWIPObject) {
    if (d == nullptr || pIsWIPObject == nullptr || d->pWIPContext == nullptr)
        CHK_FAIL(nullptr, OSCLT_CLTERR_NULL_PARAMETER, "Invalid parameter : WIP object check argument is NULL.");
    return wip::osCltWIPPrv_CheckIfWIPObject(d->pWIPContext, d->pScratchPadContext, pIsWIPObject);
}

// Asks the same about a parent, through the parent's own context. parentIndex must be a valid
// position in pActiveParentList.
std::int32_t osCltWIP_CheckIfWIPParentObject(OSCLT_sClientDataSessionContextType* d, std::uint64_t parentIndex,
                                             bool* pIsWIPObject) {
    if (d == nullptr || pIsWIPObject == nullptr || d->pActiveParentList == nullptr ||
        d->pActiveParentList[parentIndex].pWIPContext == nullptr)
        CHK_FAIL(nullptr, OSCLT_CLTERR_NULL_PARAMETER, "Invalid parameter : WIP object check argument is NULL.");
    auto& parent = d->pActiveParentList[parentIndex];
    return wip::osCltWIPPrv_CheckIfWIPObject(parent.pWIPContext, parent.pScratchPadContext, pIsWIPObject);
}

// Takes no lock and reads the session and its WIP context at once, so both must exist.
std::int32_t osCltWIP_SetupWIPContext(OSCLT_sClientDataSessionContextType* d, bool writeMode) {
    return wip::setup_session(d, writeMode);
}

// The counterpart for a parent, under the same conditions, with the parent's entry in
// pActiveParentList already filled in.
std::int32_t osCltWIP_SetupParentWIPContext(OSCLT_sClientDataSessionContextType* d, std::uint64_t parentIndex) {
    return wip::setup_parent(d, parentIndex);
}

// The scratchpad flush of a WIP session's two partitions; the session's state machine
// calls it, so it stays clear of the byte workers above this layer.
std::int32_t osCltWIP_SPFlush(OSCLT_sClientDataSessionContextType* d) { return flush_partitions(d); }
