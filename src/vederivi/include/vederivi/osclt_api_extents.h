// Public data-session calls for caller-made sections, parent objects and clones, and the
// extent queries and statistics of a session.
#pragma once

#include <cstdint>

#include "vederivi/osclt_datapath_types.h"
#include "vederivi/oscmn_types.h"

// Sections chunked and hashed by the caller.
int osCltData_SeekToWriteSections(OSCLT_sSessionHandleType* pDataSessionHandle,
                                  std::uint64_t seekToWriteOffset, bool truncate,
                                  const OSCMN_sObjectStorageModeType* pObjectStorageMode,
                                  std::uint32_t nominalSectionSize, std::uint32_t maximumOverlappingSections,
                                  std::uint32_t* pMaximumSectionChunks);
// The read counterpart of osCltData_SeekToWriteSections takes the same storage mode, nominal size
// and overlap limit but has no truncate flag. pMaximumSectionChunks is an output, a 32-bit count
// of the same width as the array sizes that the manifest and chunk calls below expect.
int osCltData_SeekToReadSections(OSCLT_sSessionHandleType* pDataSessionHandle, std::uint64_t seekToReadOffset,
                                 const OSCMN_sObjectStorageModeType* pObjectStorageMode,
                                 std::uint32_t nominalSectionSize, std::uint32_t maximumOverlappingSections,
                                 std::uint32_t* pMaximumSectionChunks);
// The full manifest is const and the result goes to a separate array owned by the caller, so the
// input list stays intact. unmatchedManifestArraySize is a capacity, while the count of records
// filled comes back separately, so loop over the returned count and not the capacity. The offset
// is 64-bit but the size is 32-bit, which keeps one section below 4 GiB wherever it lies in the
// object.
int osCltData_MatchSectionManifest(OSCLT_sSessionHandleType* pDataSessionHandle, std::uint64_t sectionOffset,
                                   std::uint32_t sectionSize, std::uint32_t sectionManifestArraySize,
                                   const OSCLT_sChunkManifestType* pSectionManifestArray,
                                   std::uint32_t unmatchedManifestArraySize,
                                   OSCLT_sChunkManifestType* pUnmatchedManifestArray,
                                   std::uint32_t* pNumUnmatchedManifestRecordsReturned);
// The chunk array holds OSCLT_sChunkType records, not the manifest records that
// osCltData_MatchSectionManifest fills, so the caller has to build chunk records for the unmatched
// entries first. One buffer carries the data for the whole array. Both are const and there is no
// output parameter, which leaves the return value as the sole report of the outcome.
int osCltData_StoreSection(OSCLT_sSessionHandleType* pDataSessionHandle, std::uint64_t sectionOffset,
                           std::uint32_t sectionSize, std::uint32_t unmatchedChunkArraySize,
                           const OSCLT_sChunkType* pUnmatchedChunkArray,
                           const OSCMN_sBufferType* pUnmatchedChunkDataBuffer);
// The requested size is nominal and the real one comes back in pActualSectionSize. A caller
// reading section after section has to advance by the actual size: with offset 0, 1000 bytes
// requested and 900 returned, the next section starts at 900, and starting at 1000 would skip 100
// bytes.
int osCltData_GetSectionManifest(OSCLT_sSessionHandleType* pDataSessionHandle, std::uint64_t sectionOffset,
                                 std::uint32_t requestedNominalSectionSize,
                                 bool alignSectionEndToChunkBoundary, std::uint32_t sectionManifestArraySize,
                                 OSCLT_sChunkManifestType* pSectionManifestArray,
                                 std::uint32_t* pNumSectionManifestRecordsReturned,
                                 std::uint32_t* pActualSectionSize);
// Data flows the opposite way to osCltData_StoreSection: the manifest array is the const request,
// and the chunk array and data buffer are filled for the caller. No record count is returned,
// unlike in osCltData_GetSectionManifest.
int osCltData_GetSectionChunks(OSCLT_sSessionHandleType* pDataSessionHandle, std::uint64_t sectionOffset,
                               std::uint32_t sectionSize, std::uint32_t unmatchedManifestArraySize,
                               const OSCLT_sChunkManifestType* pUnmatchedManifestArray,
                               std::uint32_t unmatchedChunkArraySize, OSCLT_sChunkType* pUnmatchedChunkArray,
                               OSCMN_sBufferType* pUnmatchedChunkDataBuffer);

// Parent objects: open, read and clone extents of them, close.
int osCltData_OpenParent(OSCLT_sSessionHandleType* pDataSessionHandle, const OSCMN_sKeyType* pParentObjectKey,
                         OSCMN_sObjectType* pParentObject);
// The parent is named by its key, not by the object record that osCltData_OpenParent filled in, so
// the caller has to keep the key until it closes the parent.
int osCltData_CloseParent(OSCLT_sSessionHandleType* pDataSessionHandle,
                          const OSCMN_sKeyType* pParentObjectKey);
// No offset is given here because each osCltData_ReadParentExtent call brings its own extent.
int osCltData_SeekToReadParentExtents(OSCLT_sSessionHandleType* pDataSessionHandle, bool useLowBandwidthMode,
                                      std::uint32_t dataBufferSize);
int osCltData_ReadParentExtent(OSCLT_sSessionHandleType* pDataSessionHandle,
                               const OSCMN_sObjectKeyExtentType* pParentObjectKeyExtent,
                               OSCMN_sBufferType* pRequestedData);
// The offset and the truncate flag concern the object being written, and no parent is named yet;
// the source arrives with each osCltData_CloneExtent call.
int osCltData_SeekToCloneExtents(OSCLT_sSessionHandleType* pDataSessionHandle,
                                 std::uint64_t seekToCloneOffset, bool truncate,
                                 std::uint32_t maximumCachedParentObjectExtents);
// There is no target offset among the parameters, so the position has to come from the session,
// which osCltData_SeekToCloneExtents sets beforehand. The byte count and the bad extent are
// separate outputs, which lets a caller see both how far the clone got and which source extent it
// stopped on.
int osCltData_CloneExtent(OSCLT_sSessionHandleType* pDataSessionHandle,
                          const OSCMN_sObjectKeyExtentType* pParentObjectKeyExtent,
                          std::uint64_t* pBytesCloned, OSCMN_sObjectKeyExtentType* pBadParentObjectKeyExtent);

// Releases the contexts of every parent still in the session's list and the list itself.
struct OSCLT_sClientDataSessionContextType;
// Works on the session context itself and not on the public handle, and the forward declaration
// above suffices because only a pointer is passed. Pointers to parent contexts taken from the list
// must not be used after this call.
std::int32_t osCltDataPrv_FreeActiveParentsList(
    OSCLT_sClientDataSessionContextType* pClientDataSessionContext,
    std::uint64_t maximumOpenParentsPerCloneSession);

// Extent queries and statistics.
int osCltData_VerifyExtent(OSCLT_sSessionHandleType* pDataSessionHandle,
                           const OSCMN_sExtentType* pObjectExtent, OSCMN_eChecksumAlgorithmType algorithm,
                           OSCMN_sVerifyChecksumType* pChecksum);
// The array size is a capacity and the record count is returned separately. Check pPartialResults
// and pActualObjectExtent before treating the records as a description of the whole extent that
// was asked for.
int osCltData_TeamedObjectGetExtentRegions(OSCLT_sSessionHandleType* pDataSessionHandle,
                                           const OSCMN_sExtentType* pObjectExtent,
                                           std::uint32_t teamedObjectRegionArraySize,
                                           OSCLT_sTeamedObjectRegionType* pTeamedObjectRegionArray,
                                           std::uint32_t* pNumTeamedObjectRegionRecordsReturned,
                                           bool* pPartialResults, OSCMN_sExtentType* pActualObjectExtent);
// pCallbackContext is untyped, so code that uses it has to cast it back to the exact type the
// caller passed.
int osCltData_GetClientThroughputStatistics(
    OSCLT_sSessionHandleType* pDataSessionHandle,
    OSCLT_sClientThroughputStatisticsType* pClientThroughputStatistics,
    OSCLT_fClientThroughputStatisticsCallbackType pfCallbackFunction, void* pCallbackContext);
// partitionCount is the one size given for both arrays, so each needs room for that many entries.
// Being 16-bit, it limits a call to 65535 partitions. The id array is not const, so do not rely on
// its contents staying unchanged.
int osCltData_SP_PartitionStat(OSCLT_sSessionHandleType* pDataSessionHandle, std::uint16_t partitionCount,
                               std::uint16_t* pPartitionIdArray,
                               OSCMNI_sScratchPadPartitionStatType* pPartitionStatArray,
                               std::uint16_t* pNumPartitionStatRecordsReturned);
