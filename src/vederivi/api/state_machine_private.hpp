// The data-session state machine and what the data calls share around it: the events and
// their parameter records, the pipeline clean-up, the implicit flush, the statistics
// refresh, the parent handlers, the mode tables, the write-seek check and the read-buffer
// ramp. Every call here runs with the session's LibEntryMutex held (the close excepted).
#pragma once

#include <cstdint>

#include "vederivi/osclt_api.h"
#include "vederivi/osclt_datapath_calls.h"
#include "vederivi/osclt_errors.h"
#include "vederivi/oscmn_types.h"

// ---------------------------------------------------------------------------
// Events and their parameter records
// ---------------------------------------------------------------------------
enum OSCLTDATAPRV_eDataSessionEventType : std::uint32_t {
    OSCLTDATAPRV_MOVE_TO_IDLE = 0,
    OSCLTDATAPRV_SEEK_TO_WRITE_BYTES_LOW_BW = 1,
    OSCLTDATAPRV_SEEK_TO_WRITE_BYTES_HIGH_BW = 2,
    OSCLTDATAPRV_SEEK_TO_READ_BYTES_LOW_BW = 3,
    OSCLTDATAPRV_SEEK_TO_READ_BYTES_HIGH_BW = 4,
    OSCLTDATAPRV_SEEK_TO_WRITE_SECTIONS = 5,
    OSCLTDATAPRV_SEEK_TO_READ_SECTIONS = 6,
    OSCLTDATAPRV_SEEK_TO_CLONE_EXTENTS = 7,
    OSCLTDATAPRV_SEEK_TO_READ_PARENT_EXTENTS_LOW_BW = 8,
    OSCLTDATAPRV_SEEK_TO_READ_PARENT_EXTENTS_HIGH_BW = 9,
    OSCLTDATAPRV_WRITE_BYTES = 10,
    OSCLTDATAPRV_READ_BYTES = 11,
    OSCLTDATAPRV_MATCH_SECTION_MANIFEST = 12,
    OSCLTDATAPRV_STORE_SECTION = 13,
    OSCLTDATAPRV_GET_SECTION_MANIFEST = 14,
    OSCLTDATAPRV_GET_SECTION_CHUNKS = 15,
    OSCLTDATAPRV_CLONE_EXTENT = 16,
    OSCLTDATAPRV_READ_PARENT_EXTENT = 17,
    OSCLTDATAPRV_OPEN_PARENT = 18,
    OSCLTDATAPRV_CLOSE_PARENT = 19,
    OSCLTDATAPRV_FLUSH = 20,
    OSCLTDATAPRV_CLOSE_OBJECT_DATA_SESSION = 21,
    OSCLTDATAPRV_TEAMED_OBJECT_GET_EXTENT_REGIONS = 22,
    OSCLTDATAPRV_VERIFY_EXTENT = 23,
};
constexpr std::uint32_t OSCLTDATAPRV_EVENT_COUNT = 24;
constexpr std::uint32_t OSCLTDATAPRV_STATE_COUNT = 11;

struct OSCLTDATAPRV_sMoveToIdleEventParamsType {
    bool DoNotCheckpoint;
};

struct OSCLTDATAPRV_sSeekToWriteBytesLowEventParamsType {
    std::uint64_t SeekToOffset;
    std::uint32_t DataBufferSize;
    bool Truncate;
    OSCLTCA_sExternalChunkerType ExternalChunker;
    OSCMN_sCAStatisticsType* pCAStatistics;
    std::uint16_t VarFixChunkSize;
};

struct OSCLTDATAPRV_sSeekToWriteBytesHighEventParamsType {
    std::uint64_t SeekToOffset;
    std::uint32_t DataBufferSize;
    bool Truncate;
};

struct OSCLTDATAPRV_sSeekToReadBytesLowEventParamsType {
    std::uint64_t SeekToOffset;
    std::uint32_t DataBufferSize;
};

struct OSCLTDATAPRV_sSeekToReadBytesHighEventParamsType {
    std::uint64_t SeekToOffset;
    std::uint32_t DataBufferSize;
};

struct OSCLTDATAPRV_sSeekToWriteSectionsEventParamsType {
    std::uint64_t SeekToOffset;
    std::uint32_t NominalSectionSize;
    std::uint32_t MaximumOverlappingSections;
    std::uint32_t* pMaximumSectionChunks;  // out
    bool Truncate;
};

struct OSCLTDATAPRV_sSeekToReadSectionsEventParamsType {
    std::uint64_t SeekToOffset;
    std::uint32_t NominalSectionSize;
    std::uint32_t MaximumOverlappingSections;
    std::uint32_t* pMaximumSectionChunks;  // out
};

struct OSCLTDATAPRV_sSeekToCloneExtentsEventParamsType {
    std::uint64_t SeekToOffset;
    bool Truncate;
    std::uint32_t CloneExtentCacheSize;
};

struct OSCLTDATAPRV_sSeekToReadParentExtentsLowEventParamsType {
    std::uint32_t DataBufferSize;
};

struct OSCLTDATAPRV_sSeekToReadParentExtentsHighEventParamsType {
    std::uint32_t DataBufferSize;
};

struct OSCLTDATAPRV_sWriteBytesEventParamsType {
    const OSCMN_sBufferType* pSuppliedData;
};

// The state machine lowers BufferSize to the bytes delivered.
struct OSCLTDATAPRV_sReadBytesEventParamsType {
    OSCMN_sBufferType* pRequestedData;
};

struct OSCLTDATAPRV_sMatchSectionManifestEventParamsType {
    std::uint64_t SectionOffset;
    std::uint32_t SectionSize;
    std::uint32_t SectionManifestArraySize;
    const OSCLT_sChunkManifestType* pSectionManifestArray;
    std::uint32_t UnmatchedManifestArraySize;
    OSCLT_sChunkManifestType* pUnmatchedManifestArray;
    std::uint32_t* pNumUnmatchedManifestRecordsReturned;
};

struct OSCLTDATAPRV_sStoreSectionEventParamsType {
    std::uint64_t SectionOffset;
    std::uint32_t SectionSize;
    std::uint32_t UnmatchedChunkArraySize;
    const OSCLT_sChunkType* pUnmatchedChunkArray;
    const OSCMN_sBufferType* pUnmatchedChunkDataBuffer;
};

struct OSCLTDATAPRV_sGetSectionManifestEventParamsType {
    std::uint64_t SectionOffset;
    std::uint32_t RequestedNominalSectionSize;
    bool AlignSectionEndToChunkBoundary;
    std::uint32_t SectionManifestArraySize;
    OSCLT_sChunkManifestType* pSectionManifestArray;
    std::uint32_t* pNumSectionManifestRecordsReturned;
    std::uint32_t* pActualSectionSize;
};

struct OSCLTDATAPRV_sGetSectionChunksEventParamsType {
    std::uint64_t SectionOffset;
    std::uint32_t SectionSize;
    std::uint32_t UnmatchedManifestArraySize;
    const OSCLT_sChunkManifestType* pUnmatchedManifestArray;
    std::uint32_t UnmatchedChunkArraySize;
    OSCLT_sChunkType* pUnmatchedChunkArray;
    OSCMN_sBufferType* pUnmatchedChunkDataBuffer;
};

struct OSCLTDATAPRV_sCloneExtentEventParamsType {
    const OSCMN_sObjectKeyExtentType* pParentObjectKeyExtent;
    std::uint64_t* pBytesCloned;                           // out
    OSCMN_sObjectKeyExtentType* pBadParentObjectKeyExtent;  // out
};

struct OSCLTDATAPRV_sReadParentExtentEventParamsType {
    const OSCMN_sObjectKeyExtentType* pParentObjectKeyExtent;
    OSCMN_sBufferType* pRequestedData;
};

struct OSCLTDATAPRV_sOpenParentEventParamsType {
    const OSCMN_sKeyType* pParentObjectKey;
    OSCMN_sObjectType* pParentObject;  // out
};

struct OSCLTDATAPRV_sCloseParentEventParamsType {
    const OSCMN_sKeyType* pParentObjectKey;
};

struct OSCLTDATAPRV_sFlushEventParamsType {
    std::uint64_t* pObjectDataSize;                                // out
    std::uint64_t* pObjectDataStored;                              // out
    OSCMN_sJobStatisticsType* pJobStatistics;                      // out
    OSCMN_sClientPipelineStatisticsType* pClientPipelineStatistics;  // out
    std::uint64_t* pBytesCloned;                                   // out, may be null
    OSCMN_sObjectKeyExtentType* pBadParentObjectKeyExtent;         // out, may be null
};

struct OSCLTDATAPRV_sTeamedObjectGetExtentRegionsEventParamsType {
    const OSCMN_sExtentType* pObjectExtent;
    std::uint32_t TeamedObjectRegionArraySize;
    const OSCMN_sKeyType* pParentObjectKey;
    bool* pPartialData;
    bool* pPartialResults;
    OSCMN_sExtentType* pActualObjectExtent;
    OSCLT_sTeamedObjectRegionType* pTeamedObjectRegionArray;
    std::uint32_t* pNumTeamedObjectRegionRecordsReturned;
};

struct OSCLTDATAPRV_sVerifyExtentEventParamsType {
    const OSCMN_sExtentType* pObjectExtent;
    OSCMN_eChecksumAlgorithmType Algorithm;
    OSCMN_sVerifyChecksumType* pChecksum;  // out
};

// The caller fills the member of its event; the close passes a zero-filled record.
union OSCLTDATAPRV_sGenericEventParamsType {
    OSCLTDATAPRV_sMoveToIdleEventParamsType MoveToIdleParams;
    OSCLTDATAPRV_sSeekToWriteBytesLowEventParamsType SeekToWriteBytesLowParams;
    OSCLTDATAPRV_sSeekToWriteBytesHighEventParamsType SeekToWriteBytesHighParams;
    OSCLTDATAPRV_sSeekToReadBytesLowEventParamsType SeekToReadBytesLowParams;
    OSCLTDATAPRV_sSeekToReadBytesHighEventParamsType SeekToReadBytesHighParams;
    OSCLTDATAPRV_sSeekToWriteSectionsEventParamsType SeekToWriteSectionsParams;
    OSCLTDATAPRV_sSeekToReadSectionsEventParamsType SeekToReadSectionsParams;
    OSCLTDATAPRV_sSeekToCloneExtentsEventParamsType SeekToCloneExtentsParams;
    OSCLTDATAPRV_sSeekToReadParentExtentsLowEventParamsType SeekToReadParentExtentsLowParams;
    OSCLTDATAPRV_sSeekToReadParentExtentsHighEventParamsType SeekToReadParentExtentsHighParams;
    OSCLTDATAPRV_sWriteBytesEventParamsType WriteBytesParams;
    OSCLTDATAPRV_sReadBytesEventParamsType ReadBytesParams;
    OSCLTDATAPRV_sMatchSectionManifestEventParamsType MatchSectionManifestParams;
    OSCLTDATAPRV_sStoreSectionEventParamsType StoreSectionParams;
    OSCLTDATAPRV_sGetSectionManifestEventParamsType GetSectionManifestParams;
    OSCLTDATAPRV_sGetSectionChunksEventParamsType GetSectionChunksParams;
    OSCLTDATAPRV_sCloneExtentEventParamsType CloneExtentParams;
    OSCLTDATAPRV_sReadParentExtentEventParamsType ReadParentExtentParams;
    OSCLTDATAPRV_sOpenParentEventParamsType OpenParentParams;
    OSCLTDATAPRV_sCloseParentEventParamsType CloseParentParams;
    OSCLTDATAPRV_sFlushEventParamsType FlushParams;
    OSCLTDATAPRV_sTeamedObjectGetExtentRegionsEventParamsType TeamedObjectGetExtentRegionsParams;
    OSCLTDATAPRV_sVerifyExtentEventParamsType VerifyExtentParams;
};

// ---------------------------------------------------------------------------
// Error classes: -3299..-3001 is soft, except insufficient space; all else is hard.
// ---------------------------------------------------------------------------
constexpr bool is_soft_data_session_error(std::int32_t status) {
    return status < OSCLT_CLTERR_FIRST_SOFT_DATA_SESSION_ERROR && status > OSCLT_CLTERR_LAST_SOFT_DATA_SESSION_ERROR &&
           status != OSCLT_ERR_INSUFFICIENT_SPACE;
}

// Puts the session into the sticky error state (and flags its scratchpad) and returns
// status. For callers that know a failure dropped accepted bytes whatever its code.
std::int32_t enter_data_session_error_state(OSCLT_sClientDataSessionContextType* pClientDataSessionContext,
                                            std::int32_t status);

// ---------------------------------------------------------------------------
// State machine
// ---------------------------------------------------------------------------
std::int32_t osCltDataPrv_ObjectDataSessionStateMachine(const OSCLTTBL_sLogContextType* pLogContext,
                                                        OSCLT_sClientDataSessionContextType* pClientDataSessionContext,
                                                        OSCLTDATAPRV_eDataSessionEventType event,
                                                        OSCLTDATAPRV_sGenericEventParamsType* pGenericEventParams);

// Ends whatever pipeline is left and checkpoints; used by a failed seek and by the close.
std::int32_t osCltDataPrv_EndClientPipeline(OSCLT_sClientDataSessionContextType* pClientDataSessionContext);

// A flush event with local output records.
std::int32_t osCltDataPrv_ImplicitFlush(OSCLT_sClientDataSessionContextType* pClientDataSessionContext,
                                        std::uint64_t* pBytesCloned,
                                        OSCMN_sObjectKeyExtentType* pBadParentObjectKeyExtent);

std::int32_t osCltDataPrv_GetClientPipelineContext(const OSCLTTBL_sLogContextType* pLogContext,
                                                   OSCLT_sClientDataSessionContextType* pClientDataSessionContext,
                                                   OSCLTPLN_sClientPipelineContextType** ppClientPipelineContext);

// Defined with the data-session open and close.
std::int32_t osCltDataPrv_ResetDataStatistics(OSCLT_sClientDataSessionContextType* pClientDataSessionContext,
                                              OSCMN_sClientPipelineStatisticsType* pClientPipelineStatistics);
std::int32_t osCltDataPrv_OpenParent(const OSCLTTBL_sLogContextType* pLogContext,
                                     OSCLT_sClientDataSessionContextType* pClientDataSessionContext,
                                     OSCLTDATAPRV_sGenericEventParamsType* pGenericEventParams);
std::int32_t osCltDataPrv_CloseParent(const OSCLTTBL_sLogContextType* pLogContext,
                                      OSCLT_sClientDataSessionContextType* pClientDataSessionContext,
                                      OSCLTDATAPRV_sGenericEventParamsType* pGenericEventParams);

// ---------------------------------------------------------------------------
// Modes, buffer sizes, read ramp and implicit flush
// ---------------------------------------------------------------------------
constexpr std::uint32_t OSCLTPRV_LOW_BW_DATA_BUFFER_MIN_SIZE = 12 * 1024;
constexpr std::uint32_t OSCLTPRV_LOW_BW_DATA_BUFFER_MAX_SIZE = 20 * 1024 * 1024;
constexpr std::uint32_t OSCLTPRV_HIGH_BW_DATA_BUFFER_MIN_SIZE = 12 * 1024;
constexpr std::uint32_t OSCLTPRV_HIGH_BW_DATA_BUFFER_MAX_SIZE = 5 * 1024 * 1024;

// Largest block a fixed-block object may use: the block size travels in 16 bits.
constexpr std::uint32_t OSCLTPRV_MAXIMUM_FIXED_BLOCK_SIZE = 65535;

// Chunker's largest chunk: the room a low-bandwidth write keeps free after each piece.
constexpr std::uint32_t OSCLTPRV_LOW_BW_WRITE_RUN_OFF_SIZE = 10619;

constexpr std::uint32_t OSCLTPRV_VEDERIVI_PIPELINE_READ_AHEAD_STEPS = 8;
inline constexpr std::uint32_t OSCLTPRV_VEDERIVI_PIPELINE_READ_AHEAD_STEP_VALUES[OSCLTPRV_VEDERIVI_PIPELINE_READ_AHEAD_STEPS] = {
    20480, 75776, 131072, 262144, 524288, 1048576, 2097152, 4194304};

// Client mode tables: index [mode - 1], modes 1 to 9, per storage mode.
inline constexpr bool OSCLTPRV_SUPPORT_DATA_SESSION_MODES_FOR_STORAGE_MODE_VARIABLE_BLOCK[9] = {
    true, true, false, true, true, true, true, false, true};
inline constexpr bool OSCLTPRV_SUPPORT_DATA_SESSION_MODES_FOR_STORAGE_MODE_FIXED_BLOCK[9] = {
    true, false, false, true, true, true, true, false, true};
inline constexpr bool OSCLTPRV_SUPPORT_DATA_SESSION_MODES_FOR_STORAGE_MODE_NO_DEDUPE[9] = {
    false, false, false, false, false, false, false, false, false};
inline constexpr bool OSCLTPRV_SUPPORT_TEAMING_DATA_SESSION_MODES_FOR_STORAGE_MODE_VARIABLE_BLOCK[9] = {
    true, false, false, true, true, true, true, false, true};
inline constexpr bool OSCLTPRV_SUPPORT_TEAMING_DATA_SESSION_MODES_FOR_STORAGE_MODE_FIXED_BLOCK[9] = {
    true, false, false, true, true, true, true, false, true};
inline constexpr bool OSCLTPRV_SUPPORT_TEAMING_DATA_SESSION_MODES_FOR_STORAGE_MODE_NO_DEDUPE[9] = {
    false, false, false, false, false, false, false, false, false};

std::int32_t osCltDataPrv_SupportClientDataSessionModesForStorageMode(
    const OSCLT_sClientDataSessionContextType* pClientDataSessionContext,
    OSCLTDATAPRV_eDataSessionStateType dataSessionMode);
std::int32_t osCltDataPrv_SupportServerDataSessionModesForStorageMode(
    const OSCLT_sClientDataSessionContextType* pClientDataSessionContext,
    OSCLTDATAPRV_eDataSessionStateType dataSessionMode);

// osCltDataPrv_ValidateSeekToWriteBytesParams is declared in osclt_api.h (the WIP layer calls it).

// The largest piece a write may hand the pipeline of the given state: agreedBufferSize less
// the run-off the chunker needs (low-bandwidth write only), rounded to the VarFix chunk
// size when there is one. 0 or less means no write could ever be sent.
std::int64_t write_piece_limit(const OSCLT_sClientDataSessionContextType* pClientDataSessionContext,
                               OSCLTDATAPRV_eDataSessionStateType state, std::uint32_t agreedBufferSize,
                               std::uint16_t varFixChunkSize);

std::int32_t osCltDataPrv_SelectReadPipelineBufferSize(const OSCLT_sClientDataSessionContextType* pClientDataSessionContext,
                                                       std::uint32_t currentPipelineBufferSize,
                                                       std::uint32_t readRequestSize, std::uint32_t maxBufferSize,
                                                       bool rampUp, std::uint32_t* pNewBufferSize);
// The step choice of the sizing above; 0 and the chosen size (maxBufferSize when no step
// qualifies), or an error code.
std::int32_t osCltDataPrv_AlignBufferSizeToRamp(const OSCLT_sClientDataSessionContextType* pClientDataSessionContext,
                                                std::uint32_t compareValue, std::uint32_t currentPipelineBufferSize,
                                                std::uint32_t maxBufferSize, bool rampUp, std::uint32_t* pNewBufferSize);

// A flush is due once the threshold is set and reached.
inline bool TIME_TO_DO_IMPLICIT_FLUSH(const OSCLT_sClientDataSessionContextType* pClientDataSessionContext) {
    return pClientDataSessionContext->SessionOptions.ImplicitFlushFrequency != 0 &&
           pClientDataSessionContext->NewDataSinceLastFlush >=
               pClientDataSessionContext->SessionOptions.ImplicitFlushFrequency;
}

// Public call: the server's default implicit-flush threshold.
std::int32_t osCltDataCA_GetDefaultImplicitFlushFrequency(const OSCLT_sSessionHandleType* pDataSessionHandle,
                                                          std::uint64_t* pImplicitFlushFrequency);
