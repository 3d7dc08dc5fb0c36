// Record dumps of changed-block-tracking descriptors, the scratchpad, the catalogue
// maps, region and consistency lists, the command session and work in progress.
// Each of these returns right after the null test when the log would not take its
// lines, so no list or cache is walked for nothing.
#include <cstdio>

#include "dump_support.hpp"
#include "vederivi/osclt_api.h"
#include "vederivi/osclt_datapath.h"

using namespace vederivi_dump;

namespace {

// "%p" needs an object pointer, so a callback's address is converted here. C++ leaves this
// conversion to the implementation; POSIX platforms support it. The parameter type also acts as a
// check: a callback member with another signature would not compile when passed in.
const void* fn_address(OSCLTCBT_fCallbackType f) { return reinterpret_cast<const void*>(f); }

// Prints the context pointer and the callback addresses of one volume. The callbacks are not
// called and the context is not followed. The field name is put into each line, so one helper
// serves source and destination: "SourceVolumeCallbacks" gives "
// pCBTDescriptor->SourceVolumeCallbacks.pVolumeOpenContext = " and the address.
void volume_callbacks(const Dump& d, const char* field, const OSCLTCBT_sVolumeCallbacksType& c) {
    d.line(" pCBTDescriptor->%s.pVolumeOpenContext = %p", field, c.pVolumeOpenContext);
    d.line(" pCBTDescriptor->%s.fVolumeOpenCallback = %p", field, fn_address(c.fVolumeOpenCallback));
    d.line(" pCBTDescriptor->%s.fVolumeReadCallback = %p", field, fn_address(c.fVolumeReadCallback));
    d.line(" pCBTDescriptor->%s.fVolumeReadAdviseCallback = %p", field, fn_address(c.fVolumeReadAdviseCallback));
    d.line(" pCBTDescriptor->%s.fVolumeWriteCallback = %p", field, fn_address(c.fVolumeWriteCallback));
    d.line(" pCBTDescriptor->%s.fVolumeUnmapCallback = %p", field, fn_address(c.fVolumeUnmapCallback));
    d.line(" pCBTDescriptor->%s.fVolumeFlushCallback = %p", field, fn_address(c.fVolumeFlushCallback));
    d.line(" pCBTDescriptor->%s.fVolumeCloseCallback = %p", field, fn_address(c.fVolumeCloseCallback));
}

// Same pattern for the allocation and difference maps, whose callback set is smaller: open, read
// and close.
void map_callbacks(const Dump& d, const char* field, const OSCLTCBT_sMapCallbacksType& c) {
    d.line(" pCBTDescriptor->%s.pMapOpenContext = %p", field, c.pMapOpenContext);
    d.line(" pCBTDescriptor->%s.fMapOpenCallback = %p", field, fn_address(c.fMapOpenCallback));
    d.line(" pCBTDescriptor->%s.fMapReadCallback = %p", field, fn_address(c.fMapReadCallback));
    d.line(" pCBTDescriptor->%s.fMapCloseCallback = %p", field, fn_address(c.fMapCloseCallback));
}

// Shared by the normal and the swing transport buffer, with the field name telling the lines
// apart. Only the size and address of the memory are logged, not its contents; the cast gives "%p"
// the void pointer it requires.
void transport_buffer(const Dump& d, const char* field, const OSCLTSP_sTransportBufferType& b) {
    d.line(" pScratchPadContext.%s.Offset = %u", field, b.Offset);
    d.line(" pScratchPadContext.%s.RecordCount = %u", field, b.RecordCount);
    d.line(" pScratchPadContext.%s.Buffer.BufferSize = %u", field, b.Buffer.BufferSize);
    d.line(" pScratchPadContext.%s.Buffer.pBufferLocation = %p", field, static_cast<const void*>(b.Buffer.pBufferLocation));
}

}  // namespace

// Maps a job type to fixed text. The value is switched on as an unsigned number so that values
// outside the enumeration are handled too: 4 gives "Random Read", while 5, or a negative value
// turned into a large one, gives "Unknown". The results are string literals, so callers neither
// free nor copy them.
const char* rDbgPrv_CBTJobTypeToString(OSCMN_eCBTJobType value) {
    switch (static_cast<std::uint32_t>(value)) {
        case 0: return "None";
        case 1: return "Backup";
        case 2: return "Restore";
        case 3: return "Verify";
        case 4: return "Random Read";
        default: return "Unknown";
    }
}

// Same approach for the subtype, with its own numbering: 1 is "Full" here but "Backup" as a job
// type, so the two functions must not be mixed up. Anything above 3 gives "Unknown".
const char* rDbgPrv_CBTJobSubTypeToString(OSCMN_eCBTJobSubType value) {
    switch (static_cast<std::uint32_t>(value)) {
        case 0: return "None";
        case 1: return "Full";
        case 2: return "Optimised";
        case 3: return "Incremental";
        default: return "Unknown";
    }
}

// Prints the format part of a job. It is reached through the job descriptor dump but has its own
// null test, so it can also be called alone. The backup format appears as number and name, which
// keeps the raw value visible whatever name is returned.
void rDbgPrv_CBT_LogFormatDescriptorType(OSCLT_DUMPER_SOURCE_PARAMS, const OSCLTCBT_sFormatDescriptorType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pFormatDescriptor is passed as NULL in function ") || !d.on()) return;
    const auto& f = *pRecord;
    d.line("pFormatDescriptor RECORD:");
    d.line(" pFormatDescriptor->ObjectCount = %u", f.ObjectCount);
    d.line(" pFormatDescriptor->BackupFormat = %d (%s)", static_cast<int>(f.BackupFormat),
           rDbgPrv_CBTBackupFormatToString(f.BackupFormat));
    d.line(" pFormatDescriptor->FixedBlockSize = %hu", f.FixedBlockSize);
    d.line(" pFormatDescriptor->VolumeSize = %lu", f.VolumeSize);
    d.line(" pFormatDescriptor->VolumeBlockSize = %u", f.VolumeBlockSize);
}

// Prints a whole changed-block-tracking job: type, resume state, format, tuning values, map paths
// and then the callback groups. The null test stands on the left of the condition, so d.on() is
// asked only for a record that exists.
void rDbgPrv_CBT_LogJobDescriptorType(OSCLT_DUMPER_SOURCE_PARAMS, const OSCLTCBT_sJobDescriptorType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pCBTDescriptor is passed as NULL in function ") || !d.on()) return;
    const auto& j = *pRecord;
    d.line("pCBTDescriptor RECORD:");
    d.line(" pCBTDescriptor->JobType = %d (%s)", static_cast<int>(j.JobType), rDbgPrv_CBTJobTypeToString(j.JobType));
    d.line(" pCBTDescriptor->JobSubType = %d (%s)", static_cast<int>(j.JobSubType),
           rDbgPrv_CBTJobSubTypeToString(j.JobSubType));
    d.line(" pCBTDescriptor->Resume = %s", true_false(j.Resume));
    // Resume offsets are logged only when Resume is set, so their absence from the log says
    // nothing about what the array holds.
    if (j.Resume) {
        d.line(" pCBTDescriptor.ResumeOffsets.BytesProcessed = (non-zero entries only below)");
        // Goes through all 64 slots, not just StreamCount of them, and skips the zeros to keep the
        // log short. The index is printed with each value so that gaps stay readable: with 4096 in
        // slot 0 and 8192 in slot 5 the output is "[0] = 4096" and "[5] = 8192". The literal 64
        // must not exceed the size of the array.
        for (int i = 0; i < 64; ++i)
            if (j.ResumeOffsets.BytesProcessed[i] != 0) d.line("  [%d] = %lu", i, j.ResumeOffsets.BytesProcessed[i]);
        d.line(" pCBTDescriptor.ResumeOffsets.ZeroExtraSpaceBytesProcessed = %lu",
               j.ResumeOffsets.ZeroExtraSpaceBytesProcessed);
    }
    VDUMP_NEST(rDbgPrv_CBT_LogFormatDescriptorType, &j.Format);
    d.line(" pCBTDescriptor->CheckpointInterval = %lu", j.CheckpointInterval);
    d.line(" pCBTDescriptor->StreamCount = %u", j.StreamCount);
    d.line(" pCBTDescriptor->MapRetrieveThreadCount = %u", j.MapRetrieveThreadCount);
    d.line(" pCBTDescriptor->AllocationMapFilePath.String = %s, .StringSize = %u", text(j.AllocationMapFilePath),
           j.AllocationMapFilePath.StringSize);
    d.line(" pCBTDescriptor->DifferenceMapFilePath.String = %s, .StringSize = %u", text(j.DifferenceMapFilePath),
           j.DifferenceMapFilePath.StringSize);
    // The four callback groups share two helpers, and the string passed must name the member
    // passed with it, since it is the only thing that tells the groups apart in the log.
    volume_callbacks(d, "SourceVolumeCallbacks", j.SourceVolumeCallbacks);
    volume_callbacks(d, "DestinationVolumeCallbacks", j.DestinationVolumeCallbacks);
    map_callbacks(d, "AllocationMapCallbacks", j.AllocationMapCallbacks);
    map_callbacks(d, "DifferenceMapCallbacks", j.DifferenceMapCallbacks);
    d.line(" pCBTDescriptor->CheckpointCallback.pCheckpointCallbackContext = %p",
           j.CheckpointCallback.pCheckpointCallbackContext);
    d.line(" pCBTDescriptor->CheckpointCallback.fCheckpointCallback = %p",
           fn_address(j.CheckpointCallback.fCheckpointCallback));
}

// Prints an array of partition offsets, one line per element. The null test comes before the count
// is looked at, so a null array is treated as missing even when the count is 0. A real array with
// count 0 adds no element lines. The count cannot be checked here, so the caller must not pass
// more than the array holds.
void rDbgPrv_SP_LogPartitionOffsetTypes(OSCLT_DUMPER_SOURCE_PARAMS, std::uint32_t offsetCount,
                                        const OSCMNI_sScratchPadPartitionOffsetType* pOffsetArray) {
    VDUMP_BEGIN();
    if (d.missing(pOffsetArray, "pOffsetArray is passed as NULL in function ") || !d.on()) return;
    for (std::uint32_t i = 0; i < offsetCount; ++i)
        d.line(" [%u] = {PartitionId = %hu, Offset = %lu}", i, pOffsetArray[i].PartitionId, pOffsetArray[i].Offset);
}

// Prints the scratchpad context and then walks two levels of linked lists: the partitions, and
// under each partition its buffered records. Both walks end at a null pNext, so the lists must be
// properly terminated and must not be changed or freed by another thread while the dump runs.
void rDbgPrv_SP_LogScratchPadContextType(OSCLT_DUMPER_SOURCE_PARAMS, const OSCLTSP_sScratchPadContextType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pScratchPadContext is passed as NULL in function ") || !d.on()) return;
    const auto& c = *pRecord;
    d.line("pScratchPadContext RECORD:");
    // The teaming context and the credentials are logged as addresses only; neither pointer is
    // followed, so null is harmless here.
    d.line(" pScratchPadContext.pTeamingDataContext = %p", static_cast<const void*>(c.pTeamingDataContext));
    d.line(" pScratchPadContext.pClientCredentials = %p", static_cast<const void*>(c.pClientCredentials));
    transport_buffer(d, "TransportBuffer", c.TransportBuffer);
    transport_buffer(d, "SwingTransportBuffer", c.SwingTransportBuffer);
    d.line(" pScratchPadContext.ProcessRecordWriteThreadResult = %d", c.WriteProcessRecordThread.Result);
    // The stored count is printed but does not limit the walk below, which follows the links. A
    // count that disagrees with the list can therefore be seen in the log.
    d.line(" pScratchPadContext.PartitionCount = %hu", c.PartitionCount);
    d.line(" pScratchPadContext.pPartitionList = %p:", static_cast<const void*>(c.pPartitionList));
    // Counts partitions for the labels only; the loop header advances it together with the
    // pointer.
    int p = 0;
    // An empty list skips the loop, leaving only the address line above.
    for (const OSCLTSP_sPartitionType* part = c.pPartitionList; part != nullptr; part = part->pNext, ++p) {
        d.line("  pScratchPadContext.pPartitionList[%d]:", p);
        d.line("   .PartitionId = %hu", part->PartitionId);
        d.line("   .LastRecordRetrieved = %s", yes_no(part->LastRecordRetrieved));
        d.line("   .RecordSize = %u", part->RecordSize);
        d.line("   .PartitionSize = %lu", part->PartitionSize);
        d.line("   .pBufferedRecordList = %p", static_cast<const void*>(part->pBufferedRecordList));
        d.line("   .BufferedRecordCount = %u", part->BufferedRecordCount);
        d.line("   .Modified = %s", yes_no(part->Modified));
        d.line("   .pNext = %p", static_cast<const void*>(part->pNext));
        // Starts again at 0 for each partition, so a label gives both positions: the third record
        // of the second partition is pPartitionList[1].pBufferedRecordList[2].
        int r = 0;
        // As with the partitions, the links decide how many records are printed, and
        // BufferedRecordCount above is there for comparison.
        for (const OSCLTSP_sRecordBufferType* rec = part->pBufferedRecordList; rec != nullptr; rec = rec->pNext, ++r) {
            d.line("    pScratchPadContext.pPartitionList[%d].pBufferedRecordList[%d]:", p, r);
            d.line("     .Header.PartitionId = %hu", rec->Header.PartitionId);
            d.line("     .Header.PartitionOffset = %lu", rec->Header.PartitionOffset);
            d.line("     .Header.StartOfRecordData = %u", rec->Header.StartOfRecordData);
            d.line("     .Header.LogicalSize = %u", rec->Header.LogicalSize);
            // Size and address of the record's data are logged; the data itself is left out, which
            // keeps both its volume and its content out of the log.
            d.line("     .Data.BufferSize = %u", rec->Data.BufferSize);
            d.line("     .Data.pBufferLocation = %p", static_cast<const void*>(rec->Data.pBufferLocation));
            d.line("     .Modified = %s", true_false(rec->Modified));
            d.line("     .pNext = %p", static_cast<const void*>(rec->pNext));
        }
    }
}

// ---------------------------------------------------------------------------
// Catalogue maps
// ---------------------------------------------------------------------------
void rDbgPrv_CatMap_LogDataObjectInfoType(OSCLT_DUMPER_SOURCE_PARAMS, const OSCTMAP_sDataObjectInfoType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pDataInfo is passed as NULL in function ") || !d.on()) return;
    d.line("DataInfo.Version = %u.", pRecord->Version);
    d.line("DataInfo.CatalogKey = %s.", text(pRecord->CatalogObjectKey));
    d.line("DataInfo.DataKey = %s.", text(pRecord->DataObjectKey));
    d.line("DataInfo.DataObjectID = %u.", pRecord->DataObjectID);
}

// Summary of a catalogue object. ExtentRecordCount is only reported: the extent records themselves
// are printed by the catalogue map context dump, from its cache.
void rDbgPrv_CatMap_LogCatalogObjectInfoType(OSCLT_DUMPER_SOURCE_PARAMS,
                                             const OSCTMAP_sCatalogObjectInfoType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pCatalogInfo is passed as NULL in function ") || !d.on()) return;
    d.line("CatalogInfo.Version = %u.", pRecord->Version);
    d.line("CatalogInfo.Key = %s.", text(pRecord->CatalogObjectKey));
    d.line("CatalogInfo.DataObjectCount = %u.", pRecord->DataObjectCount);
    d.line("CatalogInfo.ExtentRecordVersion = %u.", pRecord->ExtentRecordVersion);
    d.line("CatalogInfo.ExtentRecordCount = %lu.", pRecord->ExtentRecordCount);
    d.line("CatalogInfo.LogicalObjectSize = %lu.", pRecord->LogicalObjectSize);
}

// Prints one extent without any index. When the context dump calls it in a loop, the position in
// the log is the only sign of which cache entry is meant.
void rDbgPrv_CatMap_LogExtentRecordType(OSCLT_DUMPER_SOURCE_PARAMS, const OSCTMAP_sExtentRecordType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pExtentRecord is passed as NULL in function ") || !d.on()) return;
    d.line("ExtentRecord.LogicalOffset = %lu.", pRecord->LogicalOffset);
    d.line("ExtentRecord.ExtentSize = %lu.", pRecord->ExtentSize);
    d.line("ExtentRecord.ExtentStored = %lu.", pRecord->ExtentStored);
    d.line("ExtentRecord.DataObjectID = %u.", pRecord->DataObjectID);
    d.line("ExtentRecord.DataObjectOffset = %lu.", pRecord->DataObjectOffset);
}

// Prints a file's metadata as raw numbers, covering both the fields known from POSIX stat and
// those known from Windows file information. Nothing is converted: times stay plain integers and
// Mode is decimal, so a regular file with octal mode 100644 appears as 33188.
void rDbgPrv_CatMap_LogStatInfoMetaType(OSCLT_DUMPER_SOURCE_PARAMS, const OSCTMAP_sStatInfoMetaType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pStatInfoMeta is passed as NULL in function ") || !d.on()) return;
    const auto& s = *pRecord;
    d.line("StatInfoMeta.Version = %u.", s.Version);
    d.line("StatInfoMetaFSIdentifier = %s (%u).", text(s.FSIdentifier), s.FSIdentifier.StringSize);
    d.line("StatInfoMeta.Device = %lu.", s.Device);
    d.line("StatInfoMeta.Inode = %lu.", s.Inode);
    // Not the same member as NumberOfLinks further down; the two are stored separately and may
    // differ.
    d.line("StatInfoMeta.NumLinks = %lu.", s.NumLinks);
    d.line("StatInfoMeta.Mode = %u.", s.Mode);
    d.line("StatInfoMeta.Uid = %u.", s.Uid);
    d.line("StatInfoMeta.Gid = %u.", s.Gid);
    d.line("StatInfoMeta.RDevice = %lu.", s.RDevice);
    d.line("StatInfoMeta.Size = %lu.", s.Size);
    d.line("StatInfoMeta.BlockSize = %lu.", s.BlockSize);
    d.line("StatInfoMeta.NumBlocks = %lu.", s.NumBlocks);
    d.line("StatInfoMeta.ATime = %lu.", s.ATime);
    d.line("StatInfoMeta.MTime = %lu.", s.MTime);
    d.line("StatInfoMeta.CTime = %lu.", s.CTime);
    // From here the times are printed as signed values, unlike ATime, MTime and CTime above, so a
    // negative one shows its sign.
    d.line("StatInfoMeta.CreationTime = %ld.", s.CreationTime);
    d.line("StatInfoMeta.LastAccessTime = %ld.", s.LastAccessTime);
    d.line("StatInfoMeta.LastWriteTime = %ld.", s.LastWriteTime);
    d.line("StatInfoMeta.ChangeTime = %ld.", s.ChangeTime);
    d.line("StatInfoMeta.FileAttributes = %u.", s.FileAttributes);
    d.line("StatInfoMeta.AllocationSize = %ld.", s.AllocationSize);
    d.line("StatInfoMeta.EndOfFile = %ld.", s.EndOfFile);
    d.line("StatInfoMeta.NumberOfLinks = %u.", s.NumberOfLinks);
    d.line("StatInfoMeta.DeletePending = %s.", yes_no(s.DeletePending));
    // Only the size of the blob is logged, not its bytes.
    d.line("StatInfoMeta.Blob.BufferSize = %u.", s.Blob.BufferSize);
}

// Prints a file's node, its parent node and its leaf name, then passes the metadata to the dump
// above.
void rDbgPrv_CatMap_LogFileInfoType(OSCLT_DUMPER_SOURCE_PARAMS, const OSCTMAP_sFileInfoType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pFileInfo is passed as NULL in function ") || !d.on()) return;
    const auto& f = *pRecord;
    // The node IDs are plain character arrays, so the array size is passed along as the limit for
    // reading them. This works only while NodeID is a true array; if it became a pointer, sizeof
    // would give the pointer's size.
    d.line("FileInfo.FileNodeId = %s.", text(f.FileNodeId.NodeID, sizeof f.FileNodeId.NodeID));
    d.line("FileInfo.ParentNodeId = %s.", text(f.ParentNodeId.NodeID, sizeof f.ParentNodeId.NodeID));
    d.line("FileInfo.LeafName = %s.", text(f.LeafName));
    VDUMP_NEST(rDbgPrv_CatMap_LogStatInfoMetaType, &f.StatInfoMeta);
}

// The text is limited by the size of the array and not by StringSize, which is printed next to it
// as stored. A wrong StringSize therefore shows up without affecting how far the path is read.
void rDbgPrv_CatMap_LogFilePathType(OSCLT_DUMPER_SOURCE_PARAMS, const OSCTMAP_sFilePathType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pFilePath is passed as NULL in function ") || !d.on()) return;
    d.line("pFilePath.String = %s, pFilePath.StringSize = %u", text(pRecord->String, sizeof pRecord->String),
           pRecord->StringSize);
}

// Prints the state of the extent record cache and then the cached entries from index 0 upwards,
// regardless of CurrentExtentRecordCacheIndex.
void rDbgPrv_CatMap_LogCatMapContextType(OSCLT_DUMPER_SOURCE_PARAMS, const OSCLTCTMAP_sCatMapContextType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pCatMapContext is passed as NULL in function ") || !d.on()) return;
    const auto& c = *pRecord;
    d.line("pCatMapContext RECORD:");
    d.line("pCatMapContext.NumberExtentRecordCached = %u.", c.NumberExtentRecordCached);
    d.line("pCatMapContext.CurrentExtentRecordCacheIndex = %u.", c.CurrentExtentRecordCacheIndex);
    d.line("pCatMapContext.StartExtentRecordIndex = %lu.", c.StartExtentRecordIndex);
    // The counters above are logged even without a cache; nothing follows the cache in this dump,
    // so it can simply return.
    if (c.pExtentRecordCache == nullptr) return;
    // Limits the loop to the cache's capacity in case the stored count is larger. The count logged
    // above is the unlimited one, so it can exceed the number of extent blocks that follow.
    const std::uint32_t n = c.NumberExtentRecordCached < OSCLTCMPRV_EXTENT_RECORD_CACHE_ENTRY_MAX
                                ? c.NumberExtentRecordCached
                                : OSCLTCMPRV_EXTENT_RECORD_CACHE_ENTRY_MAX;
    for (std::uint32_t i = 0; i < n; ++i) VDUMP_NEST(rDbgPrv_CatMap_LogExtentRecordType, &c.pExtentRecordCache[i]);
}

// Logs one node ID with a caller-supplied label, which the other dumps do not take, and so does
// its own level check and log call instead of using VDUMP_BEGIN. The source file name is accepted
// to keep the common parameter order but is not used.
void rDbgPrv_CatMap_LogFileNodeId(const OSCLTTBL_sLogContextType* pLogContext, const char* /*pSourceFileName*/,
                                  const char* pSourceFuncName, std::uint32_t lineNumber, const char* pArgumentText,
                                  const OSCTMAP_sFileNodeIdType* pNodeID) {
    // Checks the same level as the log call below; the two must be changed together, or lines
    // would be prepared in vain or dropped too early.
    if (!osCltTbl_CheckWillLog(pLogContext, OSCLT_LOG_LEVEL_INFO)) return;
    // Zero-filled so that it is a valid empty string when no node is given. A null node is thus
    // not reported as missing: with the label "pNodeID" the line reads "pNodeID : .".
    TextBuf id{};
    if (pNodeID != nullptr) osCltTbl_EscapeText(pNodeID->NodeID, sizeof pNodeID->NodeID, id.b, sizeof id.b);
    // A null label is replaced by an empty string because passing null to "%s" is undefined.
    osCltTbl_Log(pLogContext, OSCLT_LOG_LEVEL_INFO, "ClientDebug", pSourceFuncName, lineNumber, "%s : %s.",
                 pArgumentText != nullptr ? pArgumentText : "", id.b);
}

// ---------------------------------------------------------------------------
// Lists
// ---------------------------------------------------------------------------
void rDbgPrv_LogTeamedObjectRegionList(OSCLT_DUMPER_SOURCE_PARAMS, const OSCLT_sTeamedObjectRegionType* pTeamedObjectRegions,
                                       std::uint32_t numRegions) {
    VDUMP_BEGIN();
    each(d, pTeamedObjectRegions, numRegions, "pTeamedObjectRegions is passed as NULL in function ",
         rDbgPrv_LogTeamedObjectRegionType);
}

void rDbgPrv_LogTeamMemberObjectRegionList(OSCLT_DUMPER_SOURCE_PARAMS,
                                           const OSCMNI_sTeamMemberObjectRegionType* pTeamMemberObjectRegions,
                                           std::uint32_t numRegions) {
    VDUMP_BEGIN();
    each(d, pTeamMemberObjectRegions, numRegions, "pTeamMemberObjectRegions is passed as NULL in function ",
         rDbgPrv_LogTeamMemberObjectRegionType);
}

void rDbgPrv_LogObjectDataJobTeamingListConsistencyStatusList(
    OSCLT_DUMPER_SOURCE_PARAMS, const OSCLT_sObjectDataJobTeamingListConsistencyStatusType* pList, std::uint32_t numEntries) {
    VDUMP_BEGIN();
    each(d, pList, numEntries, "pObjectDataJobTeamingListConsistencyStatusList is passed as NULL in function ",
         rDbgPrv_LogObjectDataJobTeamingListConsistencyStatusType);
}

void rDbgPrv_LogObjectTeamingListConsistencyStatusList(OSCLT_DUMPER_SOURCE_PARAMS,
                                                       const OSCLT_sObjectTeamingListConsistencyStatusType* pList,
                                                       std::uint32_t numEntries) {
    VDUMP_BEGIN();
    each(d, pList, numEntries, "pObjectTeamingListConsistencyStatusList is passed as NULL in function ",
         rDbgPrv_LogObjectTeamingListConsistencyStatusType);
}

void rDbgPrv_LogObjectStoreTeamingListConsistencyStatusList(
    OSCLT_DUMPER_SOURCE_PARAMS, const OSCLT_sObjectStoreTeamingListConsistencyStatusType* pList, std::uint32_t numEntries) {
    VDUMP_BEGIN();
    each(d, pList, numEntries, "pObjectStoreTeamingListConsistencyStatusList is passed as NULL in function ",
         rDbgPrv_LogObjectStoreTeamingListConsistencyStatusType);
}

// Takes a signed count, unlike the lists above, so zero and negative values both have to be
// allowed for.
void rDbgPrv_LogClientPermissionsList(OSCLT_DUMPER_SOURCE_PARAMS, const OSCMN_sClientPermissionsType* pClientPermissions,
                                      int maxClientPermissions) {
    VDUMP_BEGIN();
    // A count below 1 prints nothing.
    each(d, pClientPermissions, maxClientPermissions, "pClientPermissions is passed as NULL in function.",
         rDbgPrv_LogClientPermissionsType);
}

// ---------------------------------------------------------------------------
// Command session and work in progress
// ---------------------------------------------------------------------------
void rDbgPrv_LogClientCmdSessionContextType(OSCLT_DUMPER_SOURCE_PARAMS,
                                            const OSCLT_sClientCmdSessionContextType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pCommandSessionContext is passed as NULL in function ") || !d.on()) return;
    // The internal credentials have their own dump function, which differs from the one used for
    // the credentials in job records.
    VDUMP_NEST(rDbgPrv_LogCredentialsInternalType, &pRecord->ClientCredentialsInternal);
    VDUMP_NEST(rDbgPrv_LogSessionOptionsType, &pRecord->SessionOptions);
    // Passed as the stored pointer and not as the address of a member, so it can be null; the null
    // test at the start of the called dump deals with that.
    VDUMP_NEST(rDbgPrv_CatMap_LogCatMapContextType, pRecord->pCatMapContext);
}

// Its lines do not say which partition they describe. The caller must log a heading first, as the
// work-in-progress context does for its manifest and data partitions.
void rDbgPrv_LogWIPPartitionType(OSCLT_DUMPER_SOURCE_PARAMS, const OSCLTWIP_sPartitionType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "Partition pointer is passed as NULL in function ") || !d.on()) return;
    d.line("Partition Id: %u", pRecord->PartitionId);
    d.line("Partition Offset: %lu.", pRecord->PartitionOffset);
    d.line("Partition Size: %lu.", pRecord->PartitionSize);
    d.line("Partition Record Size: %u", pRecord->RecordSize);
}

// Puts the whole extent on a single line, again without an index, which the calling loop supplies.
void rDbgPrv_LogWIPExtentRecordType(OSCLT_DUMPER_SOURCE_PARAMS, const OSCMNI_sWIPExtentRecordType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pExtentRecord is passed as NULL in function ") || !d.on()) return;
    d.line("LogicalOffset : %lu, PhysicalOffset : %lu, Size : %lu.", pRecord->LogicalOffset, pRecord->PhysicalOffset,
           pRecord->Size);
}

// Prints the work-in-progress state: modes, the cached extents, both partitions, the object's
// position and size, and what the previous reads and writes left behind.
void rDbgPrv_LogWIPContextType(OSCLT_DUMPER_SOURCE_PARAMS, const OSCLTWIP_sWIPContextType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pWIPContext is passed as NULL in function ") || !d.on()) return;
    const auto& w = *pRecord;
    d.line("WIPMode : %s.", yes_no(w.WIPMode));
    d.line("WIPWriteMode : %s.", yes_no(w.WIPWriteMode));
    d.line("WIPInterceptWrite : %s.", yes_no(w.WIPInterceptWrite));
    d.line("InterceptedExtentRecordIndex : %u.", w.InterceptedExtentRecordIndex);
    d.line("ExtentRecordCacheSize : %u.", w.ExtentRecordCacheSize);
    // Unlike the catalogue map dump, a null cache does not end this one, since the partitions and
    // the remaining state still have to be printed.
    if (w.pExtentRecordCache == nullptr) {
        d.line("pExtentRecordCache : NULL.");
    } else {
        // Same limit as in the catalogue map dump: the smaller of stored size and capacity is
        // read, while the line above shows the stored size unchanged.
        const std::uint32_t n = w.ExtentRecordCacheSize < OSCMNI_WIP_EXTENT_CACHE_ENTRY_MAX
                                    ? w.ExtentRecordCacheSize
                                    : OSCMNI_WIP_EXTENT_CACHE_ENTRY_MAX;
        for (std::uint32_t i = 0; i < n; ++i) {
            // Gives the index for the extent line that follows, so the two belong together.
            d.line("WIP Extent Record : %u.", i);
            VDUMP_NEST(rDbgPrv_LogWIPExtentRecordType, &w.pExtentRecordCache[i]);
        }
    }
    // This heading and the next one are what separate the two partition blocks, which are
    // otherwise identical in form.
    d.line("WIP Manifest Partition :");
    VDUMP_NEST(rDbgPrv_LogWIPPartitionType, &w.ManifestPartition);
    d.line(" WIP Data Partition :");
    VDUMP_NEST(rDbgPrv_LogWIPPartitionType, &w.WIPExtentPartition);
    d.line("ObjectOffset : %lu.", w.ObjectOffset);
    d.line("ObjectSize : %lu.", w.ObjectSize);
    d.line("PreviousSeekFailed : %s.", yes_no(w.PreviousSeekFailed));
    d.line("PreviousWriteLowBandwidthMode : %s.", yes_no(w.PreviousWriteLowBandwidthMode));
    d.line("PreviousWriteDataBufferSize : %u.", w.PreviousWriteDataBufferSize);
    d.line("PreviousReadLowBandwidthMode : %s.", yes_no(w.PreviousReadLowBandwidthMode));
    d.line("PreviousReadDataBufferSize : %u.", w.PreviousReadDataBufferSize);
}
