// Record dumpers: each writes one record into the session log, one line per field, at
// the level it is given. Passwords, password hashes and key bytes show as "******".
// Callers normally go through the LOG_<RECORD>_TYPE_<LEVEL> wrappers, which test the
// level first so that nothing is evaluated when the log would not take the lines.
#pragma once

#include <cstdint>

#include "vederivi/osclt_catmap_types.h"
#include "vederivi/osclt_datapath_types.h"
#include "vederivi/osclt_runtime.h"
#include "vederivi/oscmn_types.h"

// Names alone are enough here, because the dumpers take these contexts by pointer. Code that reads
// a field or needs the size of one must include the header that defines it. Keeping the
// definitions out means a change inside a context doesn't force a rebuild of code that only logs
// it through a pointer.
struct OSCLT_sClientCmdSessionContextType;
struct OSCLT_sClientDataSessionContextType;
struct OSCLTPLN_sClientPipelineContextType;
struct OSCLTPLNPRV_sRawReadWritePipelineContextType;
struct OSCLTPLNPRV_sSectionTransactionType;
struct OSCLTPLNPRV_sWriteThreadContextType;
struct OSCLTPLNPRV_sMatchStoreThreadContextType;
struct OSCLTPLNPRV_sHashThreadContextType;
struct OSCLTPLNPRV_sChunkThreadContextType;
struct OSCLTPLNPRV_sLowBWPipelineStatisticsType;
struct OSCLTCHK_sChunkingContextType;
struct OSCLTSP_sScratchPadContextType;
struct OSCLTWIP_sWIPContextType;
struct OSCLTBID_sClientBidContextType;
struct OSCLTTEAM_sClientTeamingCmdContextType;
struct OSCLTTEAM_sClientTeamingDataContextType;
struct OSCLTTRN_sClientTransportCmdContextType;
struct OSCLTTRN_sClientTransportDataContextType;

// ---------------------------------------------------------------------------
// Changed-block-tracking job descriptors (printed only; no part of the library runs them)
// ---------------------------------------------------------------------------
struct OSCLTCBT_sCheckpointType {
    // Sixty-four counters and the separate one after them make 65 values of 8 bytes, 520 bytes in
    // all. The array is part of the struct, so copying a checkpoint copies the counters
    // themselves, and an index has to stay within 0 to 63.
    std::uint64_t BytesProcessed[64];
    std::uint64_t ZeroExtraSpaceBytesProcessed;
};

struct OSCLTCBT_sFormatDescriptorType {
    std::uint32_t ObjectCount;
    OSCMN_eCBTBackupFormatType BackupFormat;
    // Sixteen bits, so at most 65535, while the volume block size has 32 bits and the volume size
    // 64. Sizes worked out from these fields should be widened before multiplying: 1048576 blocks
    // of 4096 give 4294967296, one more than 32 bits can hold.
    std::uint16_t FixedBlockSize;
    std::uint64_t VolumeSize;
    std::uint32_t VolumeBlockSize;
};

// A job descriptor carries this record twice, once for command sessions and once for data
// sessions, so the two can have different limits. Values are whole seconds; an interval in
// milliseconds has to be converted before it is stored.
struct OSCLTCBT_sSessionRetryOptionsType {
    std::uint32_t MinimumIntervalSeconds;
    std::uint32_t MaximumIntervalSeconds;
    std::uint32_t TimeoutSeconds;
};

using OSCLTCBT_fCallbackType = int (*)(void* pContext, ...);
// The callbacks share one variadic pointer type: a context pointer first, then arguments the
// compiler doesn't check. Arguments after the context go through the default promotions, so a bool
// or a 16-bit value arrives as an int. A function with a fixed parameter list must be converted
// back to its real type before it is called.
struct OSCLTCBT_sVolumeCallbacksType {
    void* pVolumeOpenContext;
    OSCLTCBT_fCallbackType fVolumeOpenCallback;
    OSCLTCBT_fCallbackType fVolumeReadCallback;
    OSCLTCBT_fCallbackType fVolumeReadAdviseCallback;
    OSCLTCBT_fCallbackType fVolumeWriteCallback;
    OSCLTCBT_fCallbackType fVolumeUnmapCallback;
    OSCLTCBT_fCallbackType fVolumeFlushCallback;
    OSCLTCBT_fCallbackType fVolumeCloseCallback;
};

// Has only open, read and close entries, since there is no write, unmap or flush slot for a map.
// The job descriptor holds one such set for the allocation map and one for the difference map.
struct OSCLTCBT_sMapCallbacksType {
    void* pMapOpenContext;
    OSCLTCBT_fCallbackType fMapOpenCallback;
    OSCLTCBT_fCallbackType fMapReadCallback;
    OSCLTCBT_fCallbackType fMapCloseCallback;
};

struct OSCLTCBT_sCheckpointCallbackType {
    void* pCheckpointCallbackContext;
    OSCLTCBT_fCallbackType fCheckpointCallback;
};

// Gathers a whole job in one record. The nested records are held by value, so copying the
// descriptor copies their fields, but contexts and callbacks are raw pointers: a copy shares what
// they point to, and the descriptor neither frees it nor keeps it alive.
struct OSCLTCBT_sJobDescriptorType {
    OSCMN_eCBTJobType JobType;
    OSCMN_eCBTJobSubType JobSubType;
    // Stands next to the offsets a resumed job would start from. The offsets are part of the
    // record whether or not this flag is set, so a reader has to test the flag before giving them
    // meaning.
    bool Resume;
    OSCLTCBT_sCheckpointType ResumeOffsets;
    OSCLTCBT_sFormatDescriptorType Format;
    std::uint64_t CheckpointInterval;
    OSCLTCBT_sSessionRetryOptionsType CommandSessionRetryOptions;
    OSCLTCBT_sSessionRetryOptionsType DataSessionRetryOptions;
    std::uint32_t StreamCount;
    std::uint32_t MapRetrieveThreadCount;
    OSCLT_sPathnameType AllocationMapFilePath;
    OSCLT_sPathnameType DifferenceMapFilePath;
    OSCLTCBT_sVolumeCallbacksType SourceVolumeCallbacks;
    OSCLTCBT_sVolumeCallbacksType DestinationVolumeCallbacks;
    OSCLTCBT_sMapCallbacksType AllocationMapCallbacks;
    OSCLTCBT_sMapCallbacksType DifferenceMapCallbacks;
    OSCLTCBT_sCheckpointCallbackType CheckpointCallback;
};

// ---------------------------------------------------------------------------
// Texts and hexadecimal
// ---------------------------------------------------------------------------
// Bytes as upper-case hexadecimal text (2 x count + 1 bytes with the closing zero).
void rDbgPrv_GenerateString(char* pOutput, const std::uint8_t* pBytes, std::uint32_t count);
// No buffer size is passed, so the caller must supply at least 2 x OSCMN_UUID_SIZE + 1 characters.
// Each byte becomes two digits, so 0x0A is written as "0A" and leading zeros are kept.
#define GENERATE_UUID_STRING(pString, pUUIDBytes) rDbgPrv_GenerateString((pString), (pUUIDBytes), OSCMN_UUID_SIZE)
// A 20-byte hash needs 2 x 20 + 1 = 41 characters, which is the size of the array type declared
// below. Declaring the buffer with that type keeps it in step with the hash length used here.
#define GENERATE_CHUNK_HASH_STRING(pString, pHashBytes) \
    rDbgPrv_GenerateString((pString), (pHashBytes), OSCLT_SHA1_HASH_LENGTH)
// A SHA-1 as upper-case hexadecimal text with its closing zero.
using rDbgPrv_ChunkHashStringType = char[2 * OSCLT_SHA1_HASH_LENGTH + 1];

// These turn an enum value into text for a log line. The argument is the value itself, not a
// pointer, and the result points to constant characters that the caller must not write to. A value
// added to one of these enums needs its text added to the matching function as well.
const char* rDbgPrv_SecureEraseOverwriteCountTypeToString(OSCMN_eSecureEraseOverwriteCountType value);
const char* rDbgPrv_ObjectStoreSecurityModeTypeToString(OSCMN_eObjectStoreSecurityModeType value);
const char* rDbgPrv_CBTBackupFormatToString(OSCMN_eCBTBackupFormatType value);
const char* rDbgPrv_CBTJobTypeToString(OSCMN_eCBTJobType value);
const char* rDbgPrv_CBTJobSubTypeToString(OSCMN_eCBTJobSubType value);

// ---------------------------------------------------------------------------
// Dumpers
// ---------------------------------------------------------------------------
#define OSCLT_DUMPER_SOURCE_PARAMS                                                                     \
    const OSCLTTBL_sLogContextType *pLogContext, const char *pSourceFileName, const char *pSourceFuncName, \
        std::uint32_t lineNumber, OSCLT_eLogLevelType logLevel
// Gives the record dumpers one shape: log context, source file, function, line and level, then a
// pointer to the constant record. For example, the name rDbgPrv_LogKeyType with the type
// OSCMN_sKeyType declares a function whose sixth and last parameter is const OSCMN_sKeyType*
// pRecord. The order of the first five must match the call made in LOG_LEVEL_CHECK, or the
// wrappers stop compiling. The semicolon comes from the place of use.
#define OSCLT_DECLARE_RECORD_DUMPER(name, type) void name(OSCLT_DUMPER_SOURCE_PARAMS, const type* pRecord)

// Teaming, policy and statistics records
void rDbgPrv_LogTeamingListStitchees(OSCLT_DUMPER_SOURCE_PARAMS, std::uint64_t bitMaskOfTeamMembers,
                                     std::uint32_t NumRowsStitchees, const std::uint32_t (*Stitchees)[64]);
// The third-to-last argument is a 64-bit mask, and the next points to an array of 64 list
// pointers, so a caller holding such an array passes its address. An entry is reached as
// (*teamingUUIDs)[member][i]; the lists carry no end mark in their type, which is why the counts
// come separately through numUUIDs.
void rDbgPrv_LogTeamingUUIDs(OSCLT_DUMPER_SOURCE_PARAMS, std::uint64_t bitMaskOfTeamMembers,
                             const OSCMN_sTeamingUUIDType* const (*teamingUUIDs)[64], const std::uint32_t* numUUIDs);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogTeamedObjectRegionType, OSCLT_sTeamedObjectRegionType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogTeamMemberObjectRegionType, OSCMNI_sTeamMemberObjectRegionType);
// Takes the enum by value, so it is declared by hand: the declaring macro would have made the
// parameter a pointer.
void rDbgPrv_LogTeamMemberChangeType(OSCLT_DUMPER_SOURCE_PARAMS, OSCMNI_eTeamMemberChangeType teamMemberChange);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogKeyHashPolicyType, OSCMNI_sKeyHashPolicyType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogBidSpaceStatisticsType, OSCMNI_sBidSpaceStatisticsType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogTeamingUUIDType, OSCMN_sTeamingUUIDType);
// Handles one status record. An array of them goes to
// rDbgPrv_LogObjectDataJobTeamingListConsistencyStatusList, which takes a count as well.
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogObjectDataJobTeamingListConsistencyStatusType,
                            OSCLT_sObjectDataJobTeamingListConsistencyStatusType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogObjectDataJobTeamingType, OSCMN_sObjectDataJobTeamingType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogObjectTeamingListConsistencyStatusType,
                            OSCLT_sObjectTeamingListConsistencyStatusType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogObjectTeamingType, OSCMN_sObjectTeamingType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogObjectStoreTeamingListConsistencyStatusType,
                            OSCLT_sObjectStoreTeamingListConsistencyStatusType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogObjectStoreTeamingType, OSCMN_sObjectStoreTeamingType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogRoutingPropertiesType, OSCMN_sRoutingPropertiesType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogBidPropertiesType, OSCMN_sBidPropertiesType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogTeamCapabilitiesType, OSCMN_sTeamCapabilitiesType);
// The record comes with an index argument, so the caller has to say which member of the team is
// meant. The dumper for the whole set below takes only the set.
void rDbgPrv_LogTeamMemberType(OSCLT_DUMPER_SOURCE_PARAMS, const OSCMN_sTeamMemberType* pTeamMember,
                               std::uint32_t teamMemberIndex);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogTeamMembersType, OSCMN_sTeamMembersType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogTeamingPolicyType, OSCMN_sTeamingPolicyType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogClientPermissionsType, OSCMN_sClientPermissionsType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogLowBWWritePipelineStatisticsType, OSCLTPLNPRV_sLowBWPipelineStatisticsType);
// This enum and the job status after it go through the declaring macro, so they are passed as a
// pointer to the value. The health status and config state dumpers take the value itself; mixing
// up the two forms fails to compile.
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogJobReasonType, OSCMN_eJobReasonType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogJobStatusType, OSCMN_eJobStatusType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogCBTStatisticsType, OSCMN_sCBTStatisticsType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogCAStatisticsType, OSCMN_sCAStatisticsType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogServerScratchPadStatisticsType, OSCMN_sServerScratchPadStatisticsType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogClientScratchPadStatisticsType, OSCMN_sClientScratchPadStatisticsType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogTransportStatisticsType, OSCMN_sTransportStatisticsType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogCallbackStatisticsType, OSCMN_sCallbackStatisticsType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogClientPipelineStatisticsType, OSCMN_sClientPipelineStatisticsType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogListHandleType, OSCMN_sListHandleType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogCompoundListHandleType, OSCLT_sCompoundListHandleType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogObjectStoreListFilterType, OSCMN_sObjectStoreListFilterType);
// Declared by hand to take the enum by value. The health status and its level are separate enum
// types with a dumper each, although the two names differ by one word.
void rDbgPrv_LogHealthStatusType(OSCLT_DUMPER_SOURCE_PARAMS, OSCMN_eHealthStatusType healthStatus);
void rDbgPrv_LogHealthStatusLevelType(OSCLT_DUMPER_SOURCE_PARAMS, OSCMN_eHealthStatusLevelType healthStatusLevel);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogObjectStoreStatusType, OSCMN_sObjectStoreStatusType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogObjectStoreCapabilitiesType, OSCMN_sObjectStoreCapabilitiesType);
void rDbgPrv_LogObjectStoreConfigStateType(OSCLT_DUMPER_SOURCE_PARAMS, OSCMN_eConfigStateType configState);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogStorageEncryptionPolicyType, OSCMN_sStorageEncryptionPolicyType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogJobRetentionPolicyType, OSCMN_sJobRetentionPolicyType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogQuotaPolicyType, OSCMN_sQuotaPolicyType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogStorageModeType, OSCMN_sObjectStorageModeType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogWritePolicyType, OSCMN_sWritePolicyType);

// Capabilities, credentials, options, filters and objects
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogServerCapabilitiesType, OSCMN_sServerCapabilitiesType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogSecureSessionAncilliariesType, OSCMNI_sSecureSessionAncilliariesType);
// There are three credential records with a dumper each: the public one here, the secure-mode one
// and the internal one. Masking has to be done in each dumper, so a new secret field in any of
// these records needs its own masked line.
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogCredentialsType, OSCMN_sCredentialsType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogObjectListFilterType, OSCMN_sObjectListFilterType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogCredentialsSecureModeType, OSCMNI_sCredentialsSecureModeType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogCredentialsInternalType, OSCLT_sCredentialsInternalType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogAddressPortType, OSCMN_sAddressPortType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogAddressType, OSCMN_sAddressType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogPathnameType, OSCLT_sPathnameType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogSessionOptionsType, OSCLT_sSessionOptionsType);
// The first parameter and the record have the same type here. The first is the log that receives
// the lines and the last is the one described, and swapping them still compiles. Both may name the
// same context when a log describes itself.
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogLogContextType, OSCLTTBL_sLogContextType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogStringType, OSCMN_sStringType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogTagListType, OSCMN_sTagListType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogBufferType, OSCMN_sBufferType);
// The record includes key bytes, which must go out masked at whichever level the caller chooses,
// because the level decides only whether lines are written, not what they contain.
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogKeyType, OSCMN_sKeyType);
// The date is passed by value, unlike the neighbouring records, so callers hand over the record
// itself and not its address, and the dumper works on its own copy.
void rDbgPrv_LogDateTypeRecord(OSCLT_DUMPER_SOURCE_PARAMS, OSCMN_sDateType DateRecord);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogObjectCopyJobListFilterType, OSCMN_sObjectCopyJobListFilterType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogObjectType, OSCMN_sObjectType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogObjectStoreType, OSCMN_sObjectStoreType);

// Session contexts
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogClientDataSessionContextType, OSCLT_sClientDataSessionContextType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogClientBidContextType, OSCLTBID_sClientBidContextType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogClientWriteThreadContextType, OSCLTPLNPRV_sWriteThreadContextType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogClientMatchStoreThreadContextType, OSCLTPLNPRV_sMatchStoreThreadContextType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogClientHashThreadContextType, OSCLTPLNPRV_sHashThreadContextType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogClientChunkThreadContextType, OSCLTPLNPRV_sChunkThreadContextType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogClientChunkingContextType, OSCLTCHK_sChunkingContextType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogSectionTransactionType, OSCLTPLNPRV_sSectionTransactionType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogRawReadWritePipelineContextType, OSCLTPLNPRV_sRawReadWritePipelineContextType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogClientPipelineContextType, OSCLTPLN_sClientPipelineContextType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogClientTeamingDataContextType, OSCLTTEAM_sClientTeamingDataContextType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogClientTeamingCmdContextType, OSCLTTEAM_sClientTeamingCmdContextType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogClientTransportDataContextType, OSCLTTRN_sClientTransportDataContextType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogClientTransportCmdContextType, OSCLTTRN_sClientTransportCmdContextType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogTeamMemberConnectionStatusType, OSCLT_sTeamMemberConnectionStatusType);

// Changed-block tracking, scratchpad, catalogue maps, lists and work in progress
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_CBT_LogFormatDescriptorType, OSCLTCBT_sFormatDescriptorType);
// The descriptor nests other records, among them the format descriptor that has a dumper of its
// own just above. A field added to either struct has to be added to the matching dumper too, since
// nothing ties the two together at compile time.
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_CBT_LogJobDescriptorType, OSCLTCBT_sJobDescriptorType);
// The count comes before the array here, the reverse of the region and job lists further down. The
// matching wrapper keeps this order.
void rDbgPrv_SP_LogPartitionOffsetTypes(OSCLT_DUMPER_SOURCE_PARAMS, std::uint32_t offsetCount,
                                        const OSCMNI_sScratchPadPartitionOffsetType* pOffsetArray);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_SP_LogScratchPadContextType, OSCLTSP_sScratchPadContextType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_CatMap_LogDataObjectInfoType, OSCTMAP_sDataObjectInfoType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_CatMap_LogCatalogObjectInfoType, OSCTMAP_sCatalogObjectInfoType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_CatMap_LogExtentRecordType, OSCTMAP_sExtentRecordType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_CatMap_LogStatInfoMetaType, OSCTMAP_sStatInfoMetaType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_CatMap_LogFileInfoType, OSCTMAP_sFileInfoType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_CatMap_LogFilePathType, OSCTMAP_sFilePathType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_CatMap_LogCatMapContextType, OSCLTCTMAP_sCatMapContextType);
// List dumpers take a pointer to the first element and a count, because the pointer says nothing
// about the length. The count must not exceed the entries really present. It is unsigned here, so
// a count of -1 would turn into 4294967295.
void rDbgPrv_LogTeamedObjectRegionList(OSCLT_DUMPER_SOURCE_PARAMS, const OSCLT_sTeamedObjectRegionType* pTeamedObjectRegions,
                                       std::uint32_t numRegions);
void rDbgPrv_LogTeamMemberObjectRegionList(OSCLT_DUMPER_SOURCE_PARAMS,
                                           const OSCMNI_sTeamMemberObjectRegionType* pTeamMemberObjectRegions,
                                           std::uint32_t numRegions);
void rDbgPrv_LogObjectDataJobTeamingListConsistencyStatusList(
    OSCLT_DUMPER_SOURCE_PARAMS, const OSCLT_sObjectDataJobTeamingListConsistencyStatusType* pList, std::uint32_t numEntries);
void rDbgPrv_LogObjectTeamingListConsistencyStatusList(OSCLT_DUMPER_SOURCE_PARAMS,
                                                       const OSCLT_sObjectTeamingListConsistencyStatusType* pList,
                                                       std::uint32_t numEntries);
void rDbgPrv_LogObjectStoreTeamingListConsistencyStatusList(
    OSCLT_DUMPER_SOURCE_PARAMS, const OSCLT_sObjectStoreTeamingListConsistencyStatusType* pList, std::uint32_t numEntries);
// The count is a signed int in this dumper and in the object, object store, copy job and data job
// lists, while the region and consistency lists use an unsigned 32-bit count. Watch the conversion
// when passing a count of the other kind: an unsigned value above 2147483647 doesn't fit.
void rDbgPrv_LogClientPermissionsList(OSCLT_DUMPER_SOURCE_PARAMS, const OSCMN_sClientPermissionsType* pClientPermissions,
                                      int maxClientPermissions);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogClientCmdSessionContextType, OSCLT_sClientCmdSessionContextType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogWIPPartitionType, OSCLTWIP_sPartitionType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogWIPExtentRecordType, OSCMNI_sWIPExtentRecordType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogWIPContextType, OSCLTWIP_sWIPContextType);

// Statistics, jobs, filters, policies and server properties
void rDbgPrv_LogObjectList(OSCLT_DUMPER_SOURCE_PARAMS, const OSCMN_sObjectType* pObject, int maxObjects);
void rDbgPrv_LogObjectStoreList(OSCLT_DUMPER_SOURCE_PARAMS, const OSCMN_sObjectStoreType* pObjectStore,
                                int maxObjStores);
// The extended and the plain deduplication statistics are different record types, so a pointer to
// one isn't accepted by the dumper of the other.
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogExtendedDedupeStatisticsType, OSCMN_sExtendedDedupeStatisticsType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogDedupeStatisticsType, OSCMN_sDedupeStatisticsType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogJobStatisticsType, OSCMN_sJobStatisticsType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogObjectCopyJobType, OSCMN_sObjectCopyJobType);
void rDbgPrv_LogObjectCopyJobList(OSCLT_DUMPER_SOURCE_PARAMS, const OSCMN_sObjectCopyJobType* pObjectCopyJobs,
                                  int maxCopyJobs);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogObjectDataJobType, OSCMN_sObjectDataJobType);
void rDbgPrv_LogObjectDataJobList(OSCLT_DUMPER_SOURCE_PARAMS, const OSCMN_sObjectDataJobType* pObjectDataJobs,
                                  int maxDataJobs);
// Takes a pointer without a count, so neither the signature nor the compiler says how many windows
// are read. Pass the start of a complete window array, not the address of a single window built on
// its own.
void rDbgPrv_LogThrottleWindowArrayType(OSCLT_DUMPER_SOURCE_PARAMS,
                                        const OSCMN_sThrottleWindowType* pThrottleWindowArrayRecord);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogThrottlePolicyTypeRecord, OSCMN_sThrottlePolicyType);
// Has the same form as the throttle window dumper: the start of an array and no count. The policy
// dumper after it takes the enclosing policy record, and is the one the blackout wrappers call.
void rDbgPrv_LogBlackoutWindowArrayType(OSCLT_DUMPER_SOURCE_PARAMS,
                                        const OSCMN_sBlackoutWindowType* pBlackoutWindowArrayRecord);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogBlackoutPolicyTypeRecord, OSCMN_sBlackoutPolicyType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogServerPropertiesType, OSCMN_sServerPropertiesType);
OSCLT_DECLARE_RECORD_DUMPER(rDbgPrv_LogObjectDataJobListFilterType, OSCMN_sObjectDataJobListFilterType);

// ---------------------------------------------------------------------------
// Wrappers: the will-log test first, then the dumper with the caller's position.
// ---------------------------------------------------------------------------
#define LOG_LEVEL_CHECK(pLogContext, level, dumper, ...)                                   \
    do {                                                                                   \
        if (osCltTbl_CheckWillLog((pLogContext), (level)))                                 \
            dumper((pLogContext), __FILE__, __func__, __LINE__, (level), __VA_ARGS__);      \
    } while (0)

// The four short forms fix the level and hand the rest to LOG_LEVEL_CHECK. They have to be macros:
// file, function and line then belong to the place that logs, and the record arguments are
// evaluated only if the level test passes. So an argument must not have side effects the program
// relies on. The log context is evaluated twice when the lines are written, once for the test and
// once for the call.
#define OSCLT_LOG_ED(ctx, dumper, ...) LOG_LEVEL_CHECK(ctx, OSCLT_LOG_LEVEL_EXTENDED_DEBUG, dumper, __VA_ARGS__)
// LOG_KEY_TYPE_DEBUG(ctx, p), for example, becomes this macro with rDbgPrv_LogKeyType and p, then
// LOG_LEVEL_CHECK at debug level, and last a call of that dumper with the position, the level and
// p. The do/while form makes it one statement, so it can stand in an if/else without braces, but
// it needs its closing semicolon and must be used inside a function.
#define OSCLT_LOG_DBG(ctx, dumper, ...) LOG_LEVEL_CHECK(ctx, OSCLT_LOG_LEVEL_DEBUG, dumper, __VA_ARGS__)
#define OSCLT_LOG_INF(ctx, dumper, ...) LOG_LEVEL_CHECK(ctx, OSCLT_LOG_LEVEL_INFO, dumper, __VA_ARGS__)
// The dumper receives the same level that was tested, so one dumper serves several levels and a
// wrapper for another level needs no new function.
#define OSCLT_LOG_ERR(ctx, dumper, ...) LOG_LEVEL_CHECK(ctx, OSCLT_LOG_LEVEL_ERROR, dumper, __VA_ARGS__)

// Logs at debug level although the name has no level ending. The arguments go on in the dumper's
// order: mask, number of rows, then the pointer to rows of 64 values.
#define LOG_TEAM_MEMBER_STITCHEES(ctx, mask, rows, p) OSCLT_LOG_DBG(ctx, rDbgPrv_LogTeamingListStitchees, mask, rows, p)
// Here p is the address of an array of 64 list pointers, and n points to the counts; it isn't a
// single number as in the list wrappers.
#define LOG_TEAM_MEMBER_UUIDS_DEBUG(ctx, mask, p, n) OSCLT_LOG_DBG(ctx, rDbgPrv_LogTeamingUUIDs, mask, p, n)
// The argument is the enum value itself, not a pointer, as the dumper takes it by value.
#define LOG_TEAM_MEMBER_CHANGE_TYPE_DEBUG(ctx, v) OSCLT_LOG_DBG(ctx, rDbgPrv_LogTeamMemberChangeType, v)
#define LOG_TEAM_MEMBER_CHANGE_TYPE_INFO(ctx, v) OSCLT_LOG_INF(ctx, rDbgPrv_LogTeamMemberChangeType, v)
#define LOG_KEY_HASH_POLICY_TYPE_DEBUG(ctx, p) OSCLT_LOG_DBG(ctx, rDbgPrv_LogKeyHashPolicyType, p)
#define LOG_KEY_HASH_POLICY_TYPE_INFO(ctx, p) OSCLT_LOG_INF(ctx, rDbgPrv_LogKeyHashPolicyType, p)
#define LOG_BID_SPACE_STATISTICS_TYPE_DEBUG(ctx, p) OSCLT_LOG_DBG(ctx, rDbgPrv_LogBidSpaceStatisticsType, p)
#define LOG_BID_SPACE_STATISTICS_TYPE_INFO(ctx, p) OSCLT_LOG_INF(ctx, rDbgPrv_LogBidSpaceStatisticsType, p)
#define LOG_TEAMING_UUID_TYPE_DEBUG(ctx, p) OSCLT_LOG_DBG(ctx, rDbgPrv_LogTeamingUUIDType, p)
#define LOG_TEAMING_UUID_TYPE_INFO(ctx, p) OSCLT_LOG_INF(ctx, rDbgPrv_LogTeamingUUIDType, p)
// Logs a single status record; the wrappers with LIST at the end of the name, before the level,
// take a pointer and a count.
#define LOG_OBJECT_DATA_JOB_TEAMING_LIST_CONSISTENCY_STATUS_TYPE_DEBUG(ctx, p) \
    OSCLT_LOG_DBG(ctx, rDbgPrv_LogObjectDataJobTeamingListConsistencyStatusType, p)
#define LOG_OBJECT_DATA_JOB_TEAMING_LIST_CONSISTENCY_STATUS_TYPE_INFO(ctx, p) \
    OSCLT_LOG_INF(ctx, rDbgPrv_LogObjectDataJobTeamingListConsistencyStatusType, p)
#define LOG_OBJECT_DATA_JOB_TEAMING_TYPE_DEBUG(ctx, p) OSCLT_LOG_DBG(ctx, rDbgPrv_LogObjectDataJobTeamingType, p)
#define LOG_OBJECT_DATA_JOB_TEAMING_TYPE_INFO(ctx, p) OSCLT_LOG_INF(ctx, rDbgPrv_LogObjectDataJobTeamingType, p)
#define LOG_OBJECT_TEAMING_LIST_CONSISTENCY_STATUS_TYPE_DEBUG(ctx, p) \
    OSCLT_LOG_DBG(ctx, rDbgPrv_LogObjectTeamingListConsistencyStatusType, p)
#define LOG_OBJECT_TEAMING_LIST_CONSISTENCY_STATUS_TYPE_INFO(ctx, p) \
    OSCLT_LOG_INF(ctx, rDbgPrv_LogObjectTeamingListConsistencyStatusType, p)
#define LOG_OBJECT_TEAMING_TYPE_DEBUG(ctx, p) OSCLT_LOG_DBG(ctx, rDbgPrv_LogObjectTeamingType, p)
#define LOG_OBJECT_TEAMING_TYPE_INFO(ctx, p) OSCLT_LOG_INF(ctx, rDbgPrv_LogObjectTeamingType, p)
#define LOG_OBJECT_STORE_TEAMING_LIST_CONSISTENCY_STATUS_TYPE_DEBUG(ctx, p) \
    OSCLT_LOG_DBG(ctx, rDbgPrv_LogObjectStoreTeamingListConsistencyStatusType, p)
#define LOG_OBJECT_STORE_TEAMING_LIST_CONSISTENCY_STATUS_TYPE_INFO(ctx, p) \
    OSCLT_LOG_INF(ctx, rDbgPrv_LogObjectStoreTeamingListConsistencyStatusType, p)
#define LOG_OBJECT_STORE_TEAMING_TYPE_DEBUG(ctx, p) OSCLT_LOG_DBG(ctx, rDbgPrv_LogObjectStoreTeamingType, p)
#define LOG_OBJECT_STORE_TEAMING_TYPE_INFO(ctx, p) OSCLT_LOG_INF(ctx, rDbgPrv_LogObjectStoreTeamingType, p)
// The macro name says policy, but the record expected is OSCMN_sRoutingPropertiesType. The bid
// pair below is alike and takes OSCMN_sBidPropertiesType, while the full teaming policy has
// wrappers of its own.
#define LOG_ROUTINGPOLICY_TYPE_DEBUG(ctx, p) OSCLT_LOG_DBG(ctx, rDbgPrv_LogRoutingPropertiesType, p)
#define LOG_ROUTINGPOLICY_TYPE_INFO(ctx, p) OSCLT_LOG_INF(ctx, rDbgPrv_LogRoutingPropertiesType, p)
#define LOG_BIDPOLICY_TYPE_DEBUG(ctx, p) OSCLT_LOG_DBG(ctx, rDbgPrv_LogBidPropertiesType, p)
#define LOG_BIDPOLICY_TYPE_INFO(ctx, p) OSCLT_LOG_INF(ctx, rDbgPrv_LogBidPropertiesType, p)
// Members have an error-level wrapper only, and the index is passed along with the record. For
// debug or info output, the wrappers for the whole member set are the ones to use.
#define LOG_TEAM_MEMBER_TYPE_ERROR(ctx, p, index) OSCLT_LOG_ERR(ctx, rDbgPrv_LogTeamMemberType, p, index)
#define LOG_TEAM_MEMBERS_TYPE_DEBUG(ctx, p) OSCLT_LOG_DBG(ctx, rDbgPrv_LogTeamMembersType, p)
#define LOG_TEAM_MEMBERS_TYPE_INFO(ctx, p) OSCLT_LOG_INF(ctx, rDbgPrv_LogTeamMembersType, p)
#define LOG_TEAMING_POLICY_TYPE_DEBUG(ctx, p) OSCLT_LOG_DBG(ctx, rDbgPrv_LogTeamingPolicyType, p)
#define LOG_TEAMING_POLICY_TYPE_INFO(ctx, p) OSCLT_LOG_INF(ctx, rDbgPrv_LogTeamingPolicyType, p)
#define LOG_CLIENT_PERMISSIONS_TYPE_DEBUG(ctx, p) OSCLT_LOG_DBG(ctx, rDbgPrv_LogClientPermissionsType, p)
#define LOG_CLIENT_PERMISSIONS_TYPE_INFO(ctx, p) OSCLT_LOG_INF(ctx, rDbgPrv_LogClientPermissionsType, p)
// Prints the client pipeline statistics record. The low-bandwidth pipeline statistics are another
// type with another dumper, so a pointer to them won't compile here.
#define LOG_PIPELINE_STATISTICS_TYPE_DEBUG(ctx, p) OSCLT_LOG_DBG(ctx, rDbgPrv_LogClientPipelineStatisticsType, p)
#define LOG_PIPELINE_STATISTICS_TYPE_INFO(ctx, p) OSCLT_LOG_INF(ctx, rDbgPrv_LogClientPipelineStatisticsType, p)
#define LOG_LIST_HANDLE_TYPE_DEBUG(ctx, p) OSCLT_LOG_DBG(ctx, rDbgPrv_LogListHandleType, p)
#define LOG_LIST_HANDLE_TYPE_INFO(ctx, p) OSCLT_LOG_INF(ctx, rDbgPrv_LogListHandleType, p)
// A compound list handle is a different type from the plain list handle above, so the wrapper has
// to be picked by the type of the handle in hand.
#define LOG_COMPOUND_LIST_HANDLE_TYPE_DEBUG(ctx, p) OSCLT_LOG_DBG(ctx, rDbgPrv_LogCompoundListHandleType, p)
#define LOG_COMPOUND_LIST_HANDLE_TYPE_INFO(ctx, p) OSCLT_LOG_INF(ctx, rDbgPrv_LogCompoundListHandleType, p)
#define LOG_OBJECTSTORE_LIST_FILTER_TYPE_DEBUG(ctx, p) OSCLT_LOG_DBG(ctx, rDbgPrv_LogObjectStoreListFilterType, p)
#define LOG_OBJECTSTORE_LIST_FILTER_TYPE_INFO(ctx, p) OSCLT_LOG_INF(ctx, rDbgPrv_LogObjectStoreListFilterType, p)
#define LOG_STORAGE_ENCRYPTION_POLICY_TYPE_DEBUG(ctx, p) OSCLT_LOG_DBG(ctx, rDbgPrv_LogStorageEncryptionPolicyType, p)
#define LOG_STORAGE_ENCRYPTION_POLICY_TYPE_INFO(ctx, p) OSCLT_LOG_INF(ctx, rDbgPrv_LogStorageEncryptionPolicyType, p)
#define LOG_JOB_RETENTION_POLICY_TYPE_DEBUG(ctx, p) OSCLT_LOG_DBG(ctx, rDbgPrv_LogJobRetentionPolicyType, p)
#define LOG_JOB_RETENTION_POLICY_TYPE_INFO(ctx, p) OSCLT_LOG_INF(ctx, rDbgPrv_LogJobRetentionPolicyType, p)
#define LOG_QUOTA_POLICY_TYPE_DEBUG(ctx, p) OSCLT_LOG_DBG(ctx, rDbgPrv_LogQuotaPolicyType, p)
#define LOG_QUOTA_POLICY_TYPE_INFO(ctx, p) OSCLT_LOG_INF(ctx, rDbgPrv_LogQuotaPolicyType, p)
#define LOG_STORAGE_MODE_TYPE_DEBUG(ctx, p) OSCLT_LOG_DBG(ctx, rDbgPrv_LogStorageModeType, p)
#define LOG_STORAGE_MODE_TYPE_INFO(ctx, p) OSCLT_LOG_INF(ctx, rDbgPrv_LogStorageModeType, p)
#define LOG_WRITE_POLICY_TYPE_DEBUG(ctx, p) OSCLT_LOG_DBG(ctx, rDbgPrv_LogWritePolicyType, p)
#define LOG_WRITE_POLICY_TYPE_INFO(ctx, p) OSCLT_LOG_INF(ctx, rDbgPrv_LogWritePolicyType, p)

#define LOG_SERVER_CAPABILITIES_TYPE_DEBUG(ctx, p) OSCLT_LOG_DBG(ctx, rDbgPrv_LogServerCapabilitiesType, p)
#define LOG_SERVER_CAPABILITIES_TYPE_INFO(ctx, p) OSCLT_LOG_INF(ctx, rDbgPrv_LogServerCapabilitiesType, p)
#define LOG_SECURE_SESSION_ANCILLIARIES_TYPE_DEBUG(ctx, p) \
    OSCLT_LOG_DBG(ctx, rDbgPrv_LogSecureSessionAncilliariesType, p)
#define LOG_SECURE_SESSION_ANCILLIARIES_TYPE_INFO(ctx, p) \
    OSCLT_LOG_INF(ctx, rDbgPrv_LogSecureSessionAncilliariesType, p)
// The level has no effect on masking: the debug and info forms call the same dumper and print the
// same text.
#define LOG_CREDENTIALS_TYPE_DEBUG(ctx, p) OSCLT_LOG_DBG(ctx, rDbgPrv_LogCredentialsType, p)
#define LOG_CREDENTIALS_TYPE_INFO(ctx, p) OSCLT_LOG_INF(ctx, rDbgPrv_LogCredentialsType, p)
#define LOG_OBJECT_LIST_FILTER_TYPE_DEBUG(ctx, p) OSCLT_LOG_DBG(ctx, rDbgPrv_LogObjectListFilterType, p)
#define LOG_OBJECT_LIST_FILTER_TYPE_INFO(ctx, p) OSCLT_LOG_INF(ctx, rDbgPrv_LogObjectListFilterType, p)
#define LOG_CREDENTIALS_SECURE_MODE_TYPE_DEBUG(ctx, p) OSCLT_LOG_DBG(ctx, rDbgPrv_LogCredentialsSecureModeType, p)
#define LOG_CREDENTIALS_SECURE_MODE_TYPE_INFO(ctx, p) OSCLT_LOG_INF(ctx, rDbgPrv_LogCredentialsSecureModeType, p)
#define LOG_CREDENTIALS_INTERNAL_TYPE_DEBUG(ctx, p) OSCLT_LOG_DBG(ctx, rDbgPrv_LogCredentialsInternalType, p)
#define LOG_CREDENTIALS_INTERNAL_TYPE_INFO(ctx, p) OSCLT_LOG_INF(ctx, rDbgPrv_LogCredentialsInternalType, p)
#define LOG_ADDRESS_PORT_TYPE_DEBUG(ctx, p) OSCLT_LOG_DBG(ctx, rDbgPrv_LogAddressPortType, p)
#define LOG_ADDRESS_PORT_TYPE_INFO(ctx, p) OSCLT_LOG_INF(ctx, rDbgPrv_LogAddressPortType, p)
#define LOG_ADDRESS_TYPE_DEBUG(ctx, p) OSCLT_LOG_DBG(ctx, rDbgPrv_LogAddressType, p)
#define LOG_ADDRESS_TYPE_INFO(ctx, p) OSCLT_LOG_INF(ctx, rDbgPrv_LogAddressType, p)
#define LOG_SESSION_OPTIONS_TYPE_DEBUG(ctx, p) OSCLT_LOG_DBG(ctx, rDbgPrv_LogSessionOptionsType, p)
#define LOG_SESSION_OPTIONS_TYPE_INFO(ctx, p) OSCLT_LOG_INF(ctx, rDbgPrv_LogSessionOptionsType, p)
// The first argument is the log that is tested and written to, the second is the log context to
// describe. They share a type, so check the order: the compiler accepts them either way round.
#define LOG_LOG_CONTEXT_TYPE_EXTENDED_DEBUG(ctx, p) OSCLT_LOG_ED(ctx, rDbgPrv_LogLogContextType, p)
#define LOG_LOG_CONTEXT_TYPE_INFO(ctx, p) OSCLT_LOG_INF(ctx, rDbgPrv_LogLogContextType, p)
#define LOG_STRING_TYPE_DEBUG(ctx, p) OSCLT_LOG_DBG(ctx, rDbgPrv_LogStringType, p)
#define LOG_STRING_TYPE_INFO(ctx, p) OSCLT_LOG_INF(ctx, rDbgPrv_LogStringType, p)
#define LOG_TAG_LIST_TYPE_DEBUG(ctx, p) OSCLT_LOG_DBG(ctx, rDbgPrv_LogTagListType, p)
#define LOG_TAG_LIST_TYPE_INFO(ctx, p) OSCLT_LOG_INF(ctx, rDbgPrv_LogTagListType, p)
#define LOG_KEY_TYPE_DEBUG(ctx, p) OSCLT_LOG_DBG(ctx, rDbgPrv_LogKeyType, p)
#define LOG_KEY_TYPE_INFO(ctx, p) OSCLT_LOG_INF(ctx, rDbgPrv_LogKeyType, p)
#define LOG_OBJECT_COPY_JOB_LIST_FILTER_TYPE_DEBUG(ctx, p) \
    OSCLT_LOG_DBG(ctx, rDbgPrv_LogObjectCopyJobListFilterType, p)
#define LOG_OBJECT_COPY_JOB_LIST_FILTER_TYPE_INFO(ctx, p) \
    OSCLT_LOG_INF(ctx, rDbgPrv_LogObjectCopyJobListFilterType, p)
// Objects can be logged at three levels through one dumper, so the output differs only in its
// level and in when it appears.
#define LOG_OBJECT_TYPE_EXTENDED_DEBUG(ctx, p) OSCLT_LOG_ED(ctx, rDbgPrv_LogObjectType, p)
#define LOG_OBJECT_TYPE_DEBUG(ctx, p) OSCLT_LOG_DBG(ctx, rDbgPrv_LogObjectType, p)
#define LOG_OBJECT_TYPE_INFO(ctx, p) OSCLT_LOG_INF(ctx, rDbgPrv_LogObjectType, p)
#define LOG_OBJECTSTORE_TYPE_DEBUG(ctx, p) OSCLT_LOG_DBG(ctx, rDbgPrv_LogObjectStoreType, p)
#define LOG_OBJECTSTORE_TYPE_INFO(ctx, p) OSCLT_LOG_INF(ctx, rDbgPrv_LogObjectStoreType, p)

// The session, bid, chunking, pipeline, teaming and transport contexts use extended debug where
// the plain records above use debug, next to an info form. Code that wants a context in the log
// has to pick one of these two levels. The dump reads the context through the pointer, so its
// fields should not be changing meanwhile.
#define LOG_DATA_SESSION_CONTEXT_TYPE_EXTENDED_DEBUG(ctx, p) \
    OSCLT_LOG_ED(ctx, rDbgPrv_LogClientDataSessionContextType, p)
#define LOG_DATA_SESSION_CONTEXT_TYPE_INFO(ctx, p) OSCLT_LOG_INF(ctx, rDbgPrv_LogClientDataSessionContextType, p)
#define LOG_CLIENT_BID_CONTEXT_TYPE_EXTENDED_DEBUG(ctx, p) OSCLT_LOG_ED(ctx, rDbgPrv_LogClientBidContextType, p)
#define LOG_CLIENT_BID_CONTEXT_TYPE_INFO(ctx, p) OSCLT_LOG_INF(ctx, rDbgPrv_LogClientBidContextType, p)
#define LOG_CHUNKING_CONTEXT_TYPE_EXTENDED_DEBUG(ctx, p) OSCLT_LOG_ED(ctx, rDbgPrv_LogClientChunkingContextType, p)
#define LOG_CHUNKING_CONTEXT_TYPE_INFO(ctx, p) OSCLT_LOG_INF(ctx, rDbgPrv_LogClientChunkingContextType, p)
// A section transaction can be logged at info or error level. The error form lets the record go
// out together with an error message even if the log doesn't take info lines.
#define LOG_SECTION_TRANSACTION_TYPE_INFO(ctx, p) OSCLT_LOG_INF(ctx, rDbgPrv_LogSectionTransactionType, p)
#define LOG_SECTION_TRANSACTION_TYPE_ERROR(ctx, p) OSCLT_LOG_ERR(ctx, rDbgPrv_LogSectionTransactionType, p)
#define LOG_PIPELINE_CONTEXT_TYPE_EXTENDED_DEBUG(ctx, p) OSCLT_LOG_ED(ctx, rDbgPrv_LogClientPipelineContextType, p)
#define LOG_PIPRLINE_CONTEXT_TYPE_INFO(ctx, p) OSCLT_LOG_INF(ctx, rDbgPrv_LogClientPipelineContextType, p)
#define LOG_DATA_TEAMING_CONTEXT_TYPE_EXTENDED_DEBUG(ctx, p) \
    OSCLT_LOG_ED(ctx, rDbgPrv_LogClientTeamingDataContextType, p)
#define LOG_DATA_TEAMING_CONTEXT_TYPE_INFO(ctx, p) OSCLT_LOG_INF(ctx, rDbgPrv_LogClientTeamingDataContextType, p)
#define LOG_CMD_TEAMING_CONTEXT_TYPE_EXTENDED_DEBUG(ctx, p) OSCLT_LOG_ED(ctx, rDbgPrv_LogClientTeamingCmdContextType, p)
#define LOG_CMD_TEAMING_CONTEXT_TYPE_INFO(ctx, p) OSCLT_LOG_INF(ctx, rDbgPrv_LogClientTeamingCmdContextType, p)
#define LOG_DATA_TRANSPORT_CONTEXT_TYPE_EXTENDED_DEBUG(ctx, p) \
    OSCLT_LOG_ED(ctx, rDbgPrv_LogClientTransportDataContextType, p)
#define LOG_DATA_TRANSPORT_CONTEXT_TYPE_INFO(ctx, p) OSCLT_LOG_INF(ctx, rDbgPrv_LogClientTransportDataContextType, p)
#define LOG_CMD_TRANSPORT_CONTEXT_TYPE_EXTENDED_DEBUG(ctx, p) \
    OSCLT_LOG_ED(ctx, rDbgPrv_LogClientTransportCmdContextType, p)
#define LOG_CMD_TRANSPORT_CONTEXT_TYPE_INFO(ctx, p) OSCLT_LOG_INF(ctx, rDbgPrv_LogClientTransportCmdContextType, p)
#define LOG_TEAM_MEMBER_CONNECTION_STATUS_TYPE_DEBUG(ctx, p) \
    OSCLT_LOG_DBG(ctx, rDbgPrv_LogTeamMemberConnectionStatusType, p)
#define LOG_TEAM_MEMBER_CONNECTION_STATUS_TYPE_INFO(ctx, p) \
    OSCLT_LOG_INF(ctx, rDbgPrv_LogTeamMemberConnectionStatusType, p)

// Job and format descriptors are logged from info level up; the job descriptor also has an error
// form, the format descriptor doesn't.
#define LOG_CBT_FORMAT_DESCRIPTOR_TYPE_INFO(ctx, p) OSCLT_LOG_INF(ctx, rDbgPrv_CBT_LogFormatDescriptorType, p)
#define LOG_CBT_JOB_DESCRIPTOR_TYPE_INFO(ctx, p) OSCLT_LOG_INF(ctx, rDbgPrv_CBT_LogJobDescriptorType, p)
#define LOG_CBT_JOB_DESCRIPTOR_TYPE_ERROR(ctx, p) OSCLT_LOG_ERR(ctx, rDbgPrv_CBT_LogJobDescriptorType, p)
// Keeps the dumper's order, size first and array second. The list wrappers that follow take the
// pointer first and then the count.
#define LOG_SP_PARTITION_OFFSET_TYPE_ARRAY_DEBUG(ctx, arraySize, pArray) \
    OSCLT_LOG_DBG(ctx, rDbgPrv_SP_LogPartitionOffsetTypes, arraySize, pArray)
#define LOG_SP_CONTEXT_TYPE_EXTENDED_DEBUG(ctx, p) OSCLT_LOG_ED(ctx, rDbgPrv_SP_LogScratchPadContextType, p)
// The data object, catalogue object, file and path records have an info form only, whereas the
// extent record can also be logged at debug level. The catalogue map context is kept for extended
// debug.
#define LOG_CATMAP_DATAINFO_TYPE_INFO(ctx, p) OSCLT_LOG_INF(ctx, rDbgPrv_CatMap_LogDataObjectInfoType, p)
#define LOG_CATMAP_CATALOGINFO_TYPE_INFO(ctx, p) OSCLT_LOG_INF(ctx, rDbgPrv_CatMap_LogCatalogObjectInfoType, p)
#define LOG_CATMAP_EXTENT_RECORD_TYPE_DEBUG(ctx, p) OSCLT_LOG_DBG(ctx, rDbgPrv_CatMap_LogExtentRecordType, p)
#define LOG_CATMAP_EXTENT_RECORD_TYPE_INFO(ctx, p) OSCLT_LOG_INF(ctx, rDbgPrv_CatMap_LogExtentRecordType, p)
#define LOG_CATMAP_FILEINFO_TYPE_INFO(ctx, p) OSCLT_LOG_INF(ctx, rDbgPrv_CatMap_LogFileInfoType, p)
#define LOG_CATMAP_FILEPATH_TYPE_INFO(ctx, p) OSCLT_LOG_INF(ctx, rDbgPrv_CatMap_LogFilePathType, p)
#define LOG_CMD_CATMAP_CONTEXT_TYPE_EXTENDED_DEBUG(ctx, p) OSCLT_LOG_ED(ctx, rDbgPrv_CatMap_LogCatMapContextType, p)
// Pointer and count are evaluated only when the log takes the level, so a costly count expression
// costs nothing while the level is off.
#define LOG_TEAMED_OBJECT_REGIONS_LIST_DEBUG(ctx, p, n) OSCLT_LOG_DBG(ctx, rDbgPrv_LogTeamedObjectRegionList, p, n)
#define LOG_TEAMED_OBJECT_REGIONS_LIST_INFO(ctx, p, n) OSCLT_LOG_INF(ctx, rDbgPrv_LogTeamedObjectRegionList, p, n)
#define LOG_TEAM_MEMBER_OBJECT_REGIONS_LIST_DEBUG(ctx, p, n) \
    OSCLT_LOG_DBG(ctx, rDbgPrv_LogTeamMemberObjectRegionList, p, n)
#define LOG_TEAM_MEMBER_OBJECT_REGIONS_LIST_INFO(ctx, p, n) \
    OSCLT_LOG_INF(ctx, rDbgPrv_LogTeamMemberObjectRegionList, p, n)
// LIST stands twice in the name: once as part of the record's name and once because an array of n
// such records is passed. The wrapper without the second LIST takes one record.
#define LOG_OBJECT_DATA_JOB_TEAMING_LIST_CONSISTENCY_STATUS_LIST_DEBUG(ctx, p, n) \
    OSCLT_LOG_DBG(ctx, rDbgPrv_LogObjectDataJobTeamingListConsistencyStatusList, p, n)
#define LOG_OBJECT_DATA_JOB_TEAMING_LIST_CONSISTENCY_STATUS_LIST_INFO(ctx, p, n) \
    OSCLT_LOG_INF(ctx, rDbgPrv_LogObjectDataJobTeamingListConsistencyStatusList, p, n)
#define LOG_OBJECT_TEAMING_LIST_CONSISTENCY_STATUS_LIST_DEBUG(ctx, p, n) \
    OSCLT_LOG_DBG(ctx, rDbgPrv_LogObjectTeamingListConsistencyStatusList, p, n)
#define LOG_OBJECT_TEAMING_LIST_CONSISTENCY_STATUS_LIST_INFO(ctx, p, n) \
    OSCLT_LOG_INF(ctx, rDbgPrv_LogObjectTeamingListConsistencyStatusList, p, n)
#define LOG_OBJECT_STORE_TEAMING_LIST_CONSISTENCY_STATUS_LIST_DEBUG(ctx, p, n) \
    OSCLT_LOG_DBG(ctx, rDbgPrv_LogObjectStoreTeamingListConsistencyStatusList, p, n)
#define LOG_OBJECT_STORE_TEAMING_LIST_CONSISTENCY_STATUS_LIST_INFO(ctx, p, n) \
    OSCLT_LOG_INF(ctx, rDbgPrv_LogObjectStoreTeamingListConsistencyStatusList, p, n)
// The count ends up in a signed int parameter, even though the macro itself accepts any type.
#define LOG_CLIENT_PERMISSIONS_LIST_TYPE_DEBUG(ctx, p, n) OSCLT_LOG_DBG(ctx, rDbgPrv_LogClientPermissionsList, p, n)
#define LOG_CLIENT_PERMISSIONS_LIST_TYPE_INFO(ctx, p, n) OSCLT_LOG_INF(ctx, rDbgPrv_LogClientPermissionsList, p, n)
#define LOG_CMD_SESSION_CONTEXT_TYPE_EXTENDED_DEBUG(ctx, p) \
    OSCLT_LOG_ED(ctx, rDbgPrv_LogClientCmdSessionContextType, p)
#define LOG_CMD_SESSION_CONTEXT_TYPE_INFO(ctx, p) OSCLT_LOG_INF(ctx, rDbgPrv_LogClientCmdSessionContextType, p)
// The partition, extent and context wrappers below each have a debug and an info form, unlike the
// session contexts, whose detailed form is extended debug.
#define LOG_WIP_PARTITION_TYPE_DEBUG(ctx, p) OSCLT_LOG_DBG(ctx, rDbgPrv_LogWIPPartitionType, p)
#define LOG_WIP_PARTITION_TYPE_INFO(ctx, p) OSCLT_LOG_INF(ctx, rDbgPrv_LogWIPPartitionType, p)
#define LOG_WIP_EXTENT_RECORD_TYPE_DEBUG(ctx, p) OSCLT_LOG_DBG(ctx, rDbgPrv_LogWIPExtentRecordType, p)
#define LOG_WIP_EXTENT_RECORD_TYPE_INFO(ctx, p) OSCLT_LOG_INF(ctx, rDbgPrv_LogWIPExtentRecordType, p)
#define LOG_WIP_CONTEXT_TYPE_DEBUG(ctx, p) OSCLT_LOG_DBG(ctx, rDbgPrv_LogWIPContextType, p)
#define LOG_WIP_CONTEXT_TYPE_INFO(ctx, p) OSCLT_LOG_INF(ctx, rDbgPrv_LogWIPContextType, p)
// A node id alone, without a dumper: "<argument text> : <node id>." (empty for a null pointer).
void rDbgPrv_CatMap_LogFileNodeId(const OSCLTTBL_sLogContextType* pLogContext, const char* pSourceFileName,
                                  const char* pSourceFuncName, std::uint32_t lineNumber, const char* pArgumentText,
                                  const OSCTMAP_sFileNodeIdType* pNodeID);
// Written out instead of going through LOG_LEVEL_CHECK because the function takes the argument's
// text and has no level parameter. #pNodeID turns the argument into a string exactly as typed, so
// passing &file.Node logs "&file.Node : " followed by the id. Moving the # behind another macro
// could change that text, since macros inside the argument would be expanded first.
#define LOG_CATMAP_FILENODE_TYPE_INFO(ctx, pNodeID)                                                 \
    do {                                                                                           \
        if (osCltTbl_CheckWillLog((ctx), OSCLT_LOG_LEVEL_INFO))                                    \
            rDbgPrv_CatMap_LogFileNodeId((ctx), __FILE__, __func__, __LINE__, #pNodeID, (pNodeID)); \
    } while (0)

// Here p points to the first object and n is the number to log. For a single object, the object
// wrappers further up need no count.
#define LOG_OBJECT_LIST_TYPE_DEBUG(ctx, p, n) OSCLT_LOG_DBG(ctx, rDbgPrv_LogObjectList, p, n)
#define LOG_OBJECT_LIST_TYPE_INFO(ctx, p, n) OSCLT_LOG_INF(ctx, rDbgPrv_LogObjectList, p, n)
#define LOG_OBJECT_LIST_TYPE_EXTENDED_DEBUG(ctx, p, n) OSCLT_LOG_ED(ctx, rDbgPrv_LogObjectList, p, n)
#define LOG_OBJECTSTORE_LIST_TYPE_DEBUG(ctx, p, n) OSCLT_LOG_DBG(ctx, rDbgPrv_LogObjectStoreList, p, n)
#define LOG_OBJECTSTORE_LIST_TYPE_INFO(ctx, p, n) OSCLT_LOG_INF(ctx, rDbgPrv_LogObjectStoreList, p, n)
#define LOG_OBJECT_JOB_STATISTICS_TYPE_DEBUG(ctx, p) OSCLT_LOG_DBG(ctx, rDbgPrv_LogJobStatisticsType, p)
#define LOG_OBJECT_JOB_STATISTICS_TYPE_INFO(ctx, p) OSCLT_LOG_INF(ctx, rDbgPrv_LogJobStatisticsType, p)
#define LOG_OBJECT_COPY_JOB_LIST_TYPE_DEBUG(ctx, p, n) OSCLT_LOG_DBG(ctx, rDbgPrv_LogObjectCopyJobList, p, n)
#define LOG_OBJECT_COPY_JOB_LIST_TYPE_INFO(ctx, p, n) OSCLT_LOG_INF(ctx, rDbgPrv_LogObjectCopyJobList, p, n)
// A single data job has an info form only; its lists below have debug and info forms.
#define LOG_OBJECT_DATA_JOB_TYPE_INFO(ctx, p) OSCLT_LOG_INF(ctx, rDbgPrv_LogObjectDataJobType, p)
#define LOG_OBJECT_DATA_JOB_LIST_TYPE_DEBUG(ctx, p, n) OSCLT_LOG_DBG(ctx, rDbgPrv_LogObjectDataJobList, p, n)
#define LOG_OBJECT_DATA_JOB_LIST_TYPE_INFO(ctx, p, n) OSCLT_LOG_INF(ctx, rDbgPrv_LogObjectDataJobList, p, n)
// Takes the whole throttle policy record. The window array dumper isn't called by this macro, so
// passing a bare window array here doesn't compile.
#define LOG_THROTTLE_WINDOW_POLICY_TYPE_DEBUG(ctx, p) OSCLT_LOG_DBG(ctx, rDbgPrv_LogThrottlePolicyTypeRecord, p)
#define LOG_THROTTLE_WINDOW_POLICY_TYPE_INFO(ctx, p) OSCLT_LOG_INF(ctx, rDbgPrv_LogThrottlePolicyTypeRecord, p)
#define LOG_BLACKOUT_WINDOW_POLICY_TYPE_DEBUG(ctx, p) OSCLT_LOG_DBG(ctx, rDbgPrv_LogBlackoutPolicyTypeRecord, p)
#define LOG_BLACKOUT_WINDOW_POLICY_TYPE_INFO(ctx, p) OSCLT_LOG_INF(ctx, rDbgPrv_LogBlackoutPolicyTypeRecord, p)
#define LOG_SERVER_PROPERTIES_TYPE_DEBUG(ctx, p) OSCLT_LOG_DBG(ctx, rDbgPrv_LogServerPropertiesType, p)
#define LOG_SERVER_PROPERTIES_TYPE_INFO(ctx, p) OSCLT_LOG_INF(ctx, rDbgPrv_LogServerPropertiesType, p)
// The filter for data jobs is a separate type from the copy job filter, the object filter and the
// object store filter, and each has its own pair of wrappers. A wrong pairing is caught by the
// compiler, because the dumpers take typed pointers and not void pointers.
#define LOG_OBJECT_DATA_JOB_LIST_FILTER_TYPE_DEBUG(ctx, p) \
    OSCLT_LOG_DBG(ctx, rDbgPrv_LogObjectDataJobListFilterType, p)
#define LOG_OBJECT_DATA_JOB_LIST_FILTER_TYPE_INFO(ctx, p) \
    OSCLT_LOG_INF(ctx, rDbgPrv_LogObjectDataJobListFilterType, p)
