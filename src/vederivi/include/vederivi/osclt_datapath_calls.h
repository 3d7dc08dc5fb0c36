// Calls of the deduplicating data path that the pipelines, the API layer and the tests
// make: the TTTD chunker, the chunking transaction, chunk hashing and the byte-stream
// pipelines. The chunking calls the teaming layer makes are in osclt_datapath.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vederivi/osclt_datapath.h"
#include "vederivi/osclt_services.h"

// ---------------------------------------------------------------------------
// TTTD chunker
// ---------------------------------------------------------------------------
constexpr std::uint32_t RABIN_POLYNOMIAL = 0x18000003u;
// The rolling hash depends on the last 48 bytes only, so an insertion shifts boundaries nearby and
// later ones can fall into place again. The window is shorter than the minimum chunk, so it is
// full before the first permitted break.
constexpr std::uint32_t RABIN_WINDOW_SIZE = 48;
// Width in bits of the rolling hash, matching the 32-bit polynomial.
constexpr std::uint32_t RABIN_HASH_SIZE = 32;
// 32 - 8 = 24, the shift that brings the top byte of the hash down to 0 to 255, the range of a
// 256-entry table index. For example, 0xAB123456 >> 24 is 0xAB, or 171.
constexpr std::uint32_t RABIN_RIGHT_SHIFT_LEN = RABIN_HASH_SIZE - 8;
// No boundary is wanted before this length; only the last piece of a stream can be shorter,
// because the data ends there.
constexpr std::size_t TTD_MIN_THRESHOLD = 1745;
// Upper bound for a chunk, so data without a natural boundary is cut here anyway. A 1048576-byte
// buffer therefore yields at least 99 chunks.
constexpr std::size_t TTD_MAX_THRESHOLD = 10619;
// The planning figure between the two thresholds: 1048576 / 3850 is about 272 chunks, where the
// minimum length would allow about 601.
constexpr std::size_t TTTD_AVERAGE_BREAK_SIZE = 3850;
// Counts chunks in a row, not bytes: three chunks of maximum length span 31857 bytes.
constexpr std::size_t OPTIMIZE_CONSECUTIVE_MAX_BREAK_LIMIT = 3;
// Has the same value as TTD_MAX_THRESHOLD but in 32 bits. Change both together, or sections will
// be dimensioned for a different chunk length than the chunker produces.
constexpr std::uint32_t OSCLTPRV_SECTION_AVERAGE_MAX_CHUNK_SIZE = 10619;

// The state is opaque, so it can be released only through tttd_free. Transactions borrow it, so
// one state can serve several in turn.
tttd_state tttd_init();
// Call it after the last transaction using the state has ended, since a transaction keeps the
// pointer and does not own it.
void tttd_free(tttd_state state);
// Asking the state for its limits, here and in the two calls below, keeps callers independent of
// the threshold constants.
std::size_t tttd_get_min_break_size(tttd_state state);
std::size_t tttd_get_avg_break_size(tttd_state state);
std::size_t tttd_get_max_break_size(tttd_state state);
// The state is passed as modifiable, so give each thread that chunks at the same time its own
// state.
std::size_t tttd_get_break(tttd_state state, const std::uint8_t* buf, std::size_t len);

// ---------------------------------------------------------------------------
// Chunking transactions
// ---------------------------------------------------------------------------
constexpr std::uint32_t OSCLTCHK_MAX_THREADS = 16;
// Keeps small jobs from being spread too thin: 10 chunks justify two threads, and all 16 are
// worthwhile only from 64 chunks on.
constexpr std::uint32_t OSCLTPRV_HASH_MNINIMUM_CHUNKS_PER_THREAD = 4;
constexpr std::uint8_t OSCLTCHK_NO_COMPRESSION = 0;
// The compression values are not consecutive, so compare with the names and do not use them as
// table indexes.
constexpr std::uint8_t OSCLTCHK_LZO1X_1_COMPRESSION = 6;

// Allocates the context and hands it back through ppChunkingContext. maximumChunks fixes the
// record capacity for the transaction's whole life, so derive it from the buffer size beforehand.
// tttdState may be null if the records come from a loaded manifest and osCltChk_Chunk is not
// called.
std::int32_t osCltChk_StartTransaction(const OSCLTTBL_sLogContextType* pLogContext,
                                       const OSCMN_sBufferType* pByteStreamBuffer,
                                       std::uint8_t chunkingTransactionId, tttd_state tttdState,
                                       std::uint32_t maximumChunks,
                                       const OSCMN_sObjectStorageModeType* pObjectStorageMode,
                                       const OSCLT_sSessionOptionsType* pSessionOptions,
                                       const OSCLTCA_sExternalChunkerType* pExternalChunker,
                                       std::uint16_t varFixChunkSize,
                                       OSCLTCHK_sChunkingContextType** ppChunkingContext);
// Takes the address of the caller's pointer because the context is gone afterwards. The call
// metrics live in that context, so this is the last chance to collect them.
std::int32_t osCltChk_EndTransaction(OSCLTCHK_sChunkingContextType** ppChunkingContext,
                                     OSCLTCHK_sChunkingAPICallMetricsType* pChunkingAPICallMetrics);
// May stop short of endOffset, because the last bytes can belong to a chunk whose end has not
// arrived. If data reaches 10000 and the last boundary is 7700, the 2300 bytes left wait for the
// next call; with isEndOfData they become the final chunk. Continue from *pOffsetReached, not from
// endOffset.
std::int32_t osCltChk_Chunk(OSCLTCHK_sChunkingContextType* pChunkingContext, std::uint32_t endOffset,
                            bool isEndOfData, std::uint32_t* pOffsetReached);
// Works on chunks already cut but not yet hashed, so it can alternate with osCltChk_Chunk as the
// buffer fills. Manifests and matching rely on the hashes, so it has to finish before either.
std::int32_t osCltChk_HashChunks(OSCLTCHK_sChunkingContextType* pChunkingContext, std::uint16_t numThreads,
                                 std::uint32_t* pOffsetReached);
// Follows the loading of server chunk data, which may have arrived compressed. numThreads is 32
// bits wide here but 16 in osCltChk_HashChunks and osCltChk_CompressNewChunks.
std::int32_t osCltChk_DecompressNewChunks(OSCLTCHK_sChunkingContextType* pChunkingContext,
                                          std::uint32_t numThreads);
// The id goes through a pointer because the return value is the status; 0 to 255 are all possible
// ids.
std::int32_t osCltChk_GetChunkingTransactionId(OSCLTCHK_sChunkingContextType* pChunkingContext,
                                               std::uint8_t* pReturnedChunkingTransactionId);
// Gives the number of records a full manifest needs, so a caller can size its array before
// osCltChk_PopulateClientSectionManifestBuffer.
std::int32_t osCltChk_GetChunkManifestRecordCount(OSCLTCHK_sChunkingContextType* pChunkingContext,
                                                  std::uint32_t* pReturnedChunkManifestRecordCount);
// Counterpart of osCltChk_LoadServerSectionManifest for typed records instead of packed bytes. It
// supplies chunk records without running the chunker, so the number of records must fit the
// transaction's maximumChunks.
std::int32_t osCltChk_LoadClientSectionManifest(OSCLTCHK_sChunkingContextType* pChunkingContext,
                                                std::uint32_t sectionSize, std::uint32_t sectionManifestArraySize,
                                                const OSCLT_sChunkManifestType* pSectionManifestArray);
// With newChunksOnly, only marked chunks are returned: for 100 chunks of which 7 are marked, 7
// records instead of 100. chunkManifestArraySize is the capacity, and *pNumReturnedChunkManifests
// tells how many entries are valid.
std::int32_t osCltChk_PopulateClientSectionManifestBuffer(OSCLTCHK_sChunkingContextType* pChunkingContext,
                                                          std::uint32_t chunkManifestArraySize,
                                                          OSCLT_sChunkManifestType* pChunkManifestArray,
                                                          std::uint32_t* pNumReturnedChunkManifests,
                                                          bool newChunksOnly);
// Takes descriptors and data separately: the array describes the chunks and the buffer holds their
// bytes, so both must come from the same section.
std::int32_t osCltChk_LoadClientSectionChunkData(OSCLTCHK_sChunkingContextType* pChunkingContext,
                                                 std::uint32_t unmatchedChunkArraySize,
                                                 const OSCLT_sChunkType* pUnmatchedChunkArray,
                                                 const OSCMN_sBufferType* pUnmatchedChunkDataBuffer);
// The reverse of osCltChk_LoadClientSectionChunkData. Both outputs have limits, the array in
// entries and the buffer in bytes, and either one can run out first.
std::int32_t osCltChk_PopulateClientSectionChunkDataBuffer(OSCLTCHK_sChunkingContextType* pChunkingContext,
                                                           std::uint32_t chunkArraySize, OSCLT_sChunkType* pChunkArray,
                                                           OSCMN_sBufferType* pChunkDataBuffer,
                                                           std::uint32_t* pNumReturnedChunks);

// SHA-1 of a chunk (one pass).
std::int32_t osCltHsh_CalculateHash(const OSCLTTBL_sLogContextType* pLogContext, const std::uint8_t* pBuffer,
                                    std::uint32_t size, std::uint8_t* pHash);

// ---------------------------------------------------------------------------
// Pipelines
// ---------------------------------------------------------------------------
std::int32_t osCltPln_ResetPipelineStatistics(OSCLTPLN_sClientPipelineContextType* pClientPipelineContext,
                                              std::uint32_t numPipeline, std::uint64_t* pObjectOffset,
                                              OSCMN_sClientPipelineStatisticsType* pClientPipelineStatistics,
                                              OSCLTPLN_sPipelineAPICallMetricsType* pPipelineAPICallMetrics);

// The only Start call that takes pClientLowBWPipelineBuffers. Those buffers outlast the pipeline,
// so one set must not be given to two pipelines that are active at once.
std::int32_t osCltPln_StartLowBWWritePipeline(
    const OSCLTTBL_sLogContextType* pLogContext, const OSCMN_sCredentialsType* pClientCredentials,
    const OSCLT_sSessionOptionsType* pSessionOptions, OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
    const OSCMN_sObjectStorageModeType* pObjectStorageMode, std::uint32_t dataBufferSize,
    std::uint32_t maxManifestDataSize, std::uint32_t maxChunkDataBufferSize, std::uint32_t maxSectionChunks,
    std::uint64_t writeOffset, std::uint32_t threadCount, const OSCLTCA_sExternalChunkerType* pExternalChunker,
    std::uint16_t varFixChunkSize, OSCLTPLN_sClientLowBWPipelineBuffersType* pClientLowBWPipelineBuffers,
    OSCLTPLN_sClientPipelineContextType** ppClientPipelineContext);
// Data is collected in the byte-stream buffer, so success does not mean that it has reached the
// server. A worker's error can surface in a later write or in the End call.
std::int32_t osCltPln_WriteToLowBWWritePipeline(OSCLTPLN_sClientPipelineContextType* pClientPipelineContext,
                                                const OSCMN_sBufferType* pDataToWrite);
// Data still buffered, including a tail too short for a boundary, can only be finished here. Check
// the status even if every write succeeded.
std::int32_t osCltPln_EndLowBWWritePipeline(OSCLTPLN_sClientPipelineContextType** ppClientPipelineContext,
                                            std::uint64_t* pObjectOffset,
                                            OSCMN_sClientPipelineStatisticsType* pClientPipelineStatistics,
                                            OSCLTPLN_sPipelineAPICallMetricsType* pPipelineAPICallMetrics);

// Needs no manifest or chunk limits because the bytes go out as they are. bufferingMode decides
// whether a second thread takes part.
std::int32_t osCltPln_StartHighBWWritePipeline(
    const OSCLTTBL_sLogContextType* pLogContext, const OSCMN_sCredentialsType* pClientCredentials,
    const OSCLT_sSessionOptionsType* pSessionOptions, OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
    const OSCMN_sObjectStorageModeType* pObjectStorageMode, std::uint32_t dataBufferSize, std::uint64_t writeOffset,
    OSCLTPLNPRV_eHighBWWriteBufferingModeType bufferingMode, std::uint32_t threadCount,
    OSCLTPLN_sClientPipelineContextType** ppClientPipelineContext);
// In asynchronous mode a caller can go on while the previous buffer is being written, but has to
// wait once both buffers are full.
std::int32_t osCltPln_WriteToHighBWWritePipeline(OSCLTPLN_sClientPipelineContextType* pClientPipelineContext,
                                                 const OSCMN_sBufferType* pDataToWrite);
// A partly filled buffer and a running write thread both have to be dealt with before the context
// is freed, so this call can block and can return an error from earlier data.
std::int32_t osCltPln_EndHighBWWritePipeline(OSCLTPLN_sClientPipelineContextType** ppClientPipelineContext,
                                             std::uint64_t* pObjectOffset,
                                             OSCMN_sClientPipelineStatisticsType* pClientPipelineStatistics,
                                             OSCLTPLN_sPipelineAPICallMetricsType* pPipelineAPICallMetrics);

// Unlike the write counterpart it takes no session buffers. The limits must cover the largest
// section to be read, as its manifest and chunks are held in memory together.
std::int32_t osCltPln_StartLowBWReadPipeline(
    const OSCLTTBL_sLogContextType* pLogContext, const OSCMN_sCredentialsType* pClientCredentials,
    const OSCLT_sSessionOptionsType* pSessionOptions, OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
    const OSCMN_sObjectStorageModeType* pObjectStorageMode, std::uint32_t dataBufferSize,
    std::uint32_t maxManifestDataSize, std::uint32_t maxChunkDataBufferSize, std::uint32_t maxSectionChunks,
    std::uint64_t readOffset, bool bufferedMode, std::uint32_t threadCount,
    OSCLTPLN_sClientPipelineContextType** ppClientPipelineContext);
// Serves what is left of the rebuilt section first and fetches another when that runs out, so a
// small read may involve no transport at all.
std::int32_t osCltPln_ReadFromLowBWReadPipeline(OSCLTPLN_sClientPipelineContextType* pClientPipelineContext,
                                                OSCMN_sBufferType* pDataRead);
// A section may still be in preparation for pReadAhead; that work has to end before the buffers it
// uses are released.
std::int32_t osCltPln_EndLowBWReadPipeline(OSCLTPLN_sClientPipelineContextType** ppClientPipelineContext,
                                           std::uint64_t* pObjectOffset,
                                           OSCMN_sClientPipelineStatisticsType* pClientPipelineStatistics,
                                           OSCLTPLN_sPipelineAPICallMetricsType* pPipelineAPICallMetrics);

// Reads stored bytes directly, hence no manifest, chunk or section limits. bufferedMode chooses
// whether data passes through the pipeline's own buffer.
std::int32_t osCltPln_StartHighBWReadPipeline(
    const OSCLTTBL_sLogContextType* pLogContext, const OSCMN_sCredentialsType* pClientCredentials,
    const OSCLT_sSessionOptionsType* pSessionOptions, OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
    const OSCMN_sObjectStorageModeType* pObjectStorageMode, std::uint32_t dataBufferSize, std::uint64_t readOffset,
    bool bufferedMode, std::uint32_t threadCount, OSCLTPLN_sClientPipelineContextType** ppClientPipelineContext);
// Successive reads continue from the position the pipeline keeps, starting at readOffset; there is
// no offset argument, so a jump needs a new pipeline.
std::int32_t osCltPln_ReadFromHighBWReadPipeline(OSCLTPLN_sClientPipelineContextType* pClientPipelineContext,
                                                 OSCMN_sBufferType* pDataRead);
std::int32_t osCltPln_EndHighBWReadPipeline(OSCLTPLN_sClientPipelineContextType** ppClientPipelineContext,
                                            std::uint64_t* pObjectOffset,
                                            OSCMN_sClientPipelineStatisticsType* pClientPipelineStatistics,
                                            OSCLTPLN_sPipelineAPICallMetricsType* pPipelineAPICallMetrics);

// Has no starting offset, because each read brings its own parent key and extent.
std::int32_t osCltPln_StartHighBWReadParentExtentPipeline(
    const OSCLTTBL_sLogContextType* pLogContext, const OSCMN_sCredentialsType* pClientCredentials,
    const OSCLT_sSessionOptionsType* pSessionOptions, OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
    const OSCMN_sObjectStorageModeType* pObjectStorageMode, std::uint32_t dataBufferSize, std::uint32_t threadCount,
    OSCLTPLN_sClientPipelineContextType** ppClientPipelineContext);
// The extent selects the source on each call, so reads may come in any order and name different
// parents.
std::int32_t osCltPln_ReadParentExtentFromHighBWReadParentExtentPipeline(
    OSCLTPLN_sClientPipelineContextType* pClientPipelineContext,
    const OSCMN_sObjectKeyExtentType* pParentObjectKeyExtent, OSCMN_sBufferType* pDataRead);
// Returns no object offset, unlike the other End calls: this mode has no running position to
// report.
std::int32_t osCltPln_EndHighBWReadParentExtentPipeline(
    OSCLTPLN_sClientPipelineContextType** ppClientPipelineContext,
    OSCMN_sClientPipelineStatisticsType* pClientPipelineStatistics,
    OSCLTPLN_sPipelineAPICallMetricsType* pPipelineAPICallMetrics);

// overlappingTransactionsMax is limited by the four slots of the section ring. Larger values allow
// more sections between match and store, each with its own chunk records.
std::int32_t osCltPln_StartWriteSectionPipeline(
    const OSCLTTBL_sLogContextType* pLogContext, const OSCMN_sCredentialsType* pClientCredentials,
    const OSCLT_sSessionOptionsType* pSessionOptions, OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
    const OSCMN_sObjectStorageModeType* pObjectStorageMode, std::uint32_t sectionSize, std::uint32_t maxManifestDataSize,
    std::uint32_t maxChunkDataBufferSize, std::uint32_t maxSectionChunks, std::uint32_t overlappingTransactionsMax,
    std::uint64_t writeOffset, std::uint32_t threadCount, OSCLTPLN_sClientPipelineContextType** ppClientPipelineContext);
// First half of writing a section: it reports which chunks the server lacks. Any number of them
// can be missing, so an unmatched array as large as the section manifest array covers the worst
// case.
std::int32_t osCltPln_MatchSectionManifestInWriteSectionPipeline(
    OSCLTPLN_sClientPipelineContextType* pClientPipelineContext, std::uint64_t sectionOffset, std::uint32_t sectionSize,
    std::uint32_t sectionManifestArraySize, const OSCLT_sChunkManifestType* pSectionManifestArray,
    std::uint32_t unmatchedManifestArraySize, OSCLT_sChunkManifestType* pUnmatchedManifestArray,
    std::uint32_t* pNumUnmatchedManifestRecordsReturned);
// Second half, for a section already matched. sectionOffset and sectionSize must repeat the values
// given at the match, and the chunks must be those reported as unmatched there.
std::int32_t osCltPln_StoreSectionInWriteSectionPipeline(OSCLTPLN_sClientPipelineContextType* pClientPipelineContext,
                                                         std::uint64_t sectionOffset, std::uint32_t sectionSize,
                                                         std::uint32_t unmatchedChunkArraySize,
                                                         const OSCLT_sChunkType* pUnmatchedChunkArray,
                                                         const OSCMN_sBufferType* pUnmatchedChunkDataBuffer);
// Match and store belong together, so finish every matched section with its store before ending
// the pipeline.
std::int32_t osCltPln_EndWriteSectionPipeline(OSCLTPLN_sClientPipelineContextType** ppClientPipelineContext,
                                              std::uint64_t* pObjectOffset,
                                              OSCMN_sClientPipelineStatisticsType* pClientPipelineStatistics,
                                              OSCLTPLN_sPipelineAPICallMetricsType* pPipelineAPICallMetrics);

// Uses the same context type as the write-section pipeline, so the same limit of four overlapping
// sections applies.
std::int32_t osCltPln_StartReadSectionPipeline(
    const OSCLTTBL_sLogContextType* pLogContext, const OSCMN_sCredentialsType* pClientCredentials,
    const OSCLT_sSessionOptionsType* pSessionOptions, OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
    const OSCMN_sObjectStorageModeType* pObjectStorageMode, std::uint32_t sectionSize, std::uint32_t maxManifestDataSize,
    std::uint32_t maxChunkDataBufferSize, std::uint32_t maxSectionChunks, std::uint32_t overlappingTransactionsMax,
    std::uint64_t readOffset, std::uint32_t threadCount, OSCLTPLN_sClientPipelineContextType** ppClientPipelineContext);
// The section can end somewhere other than requested, so take *pActualSectionSize for the chunk
// request and for the next offset. If 1048576 bytes are asked for at offset 0 and 1046000 are
// reported, the next section starts at 1046000.
std::int32_t osCltPln_GetSectionManifestFromReadSectionPipeline(
    OSCLTPLN_sClientPipelineContextType* pClientPipelineContext, std::uint64_t sectionOffset,
    std::uint32_t requestedNominalSectionSize, bool alignSectionEndToChunkBoundary,
    std::uint32_t sectionManifestArraySize, OSCLT_sChunkManifestType* pSectionManifestArray,
    std::uint32_t* pNumSectionManifestRecordsReturned, std::uint32_t* pActualSectionSize);
// Call it after the manifest of the same section, with the actual size returned there. The
// manifest array is input and names the wanted chunks; the chunk array and data buffer are output
// and must have room for all of them.
std::int32_t osCltPln_GetSectionChunksFromReadSectionPipeline(
    OSCLTPLN_sClientPipelineContextType* pClientPipelineContext, std::uint64_t sectionOffset, std::uint32_t sectionSize,
    std::uint32_t unmatchedManifestArraySize, const OSCLT_sChunkManifestType* pUnmatchedManifestArray,
    std::uint32_t unmatchedChunkArraySize, OSCLT_sChunkType* pUnmatchedChunkArray,
    OSCMN_sBufferType* pUnmatchedChunkDataBuffer);
// A section whose manifest was fetched but whose chunks were not still occupies a slot, so the
// counts of started and ended transactions can show an incomplete sequence.
std::int32_t osCltPln_EndReadSectionPipeline(OSCLTPLN_sClientPipelineContextType** ppClientPipelineContext,
                                             std::uint64_t* pObjectOffset,
                                             OSCMN_sClientPipelineStatisticsType* pClientPipelineStatistics,
                                             OSCLTPLN_sPipelineAPICallMetricsType* pPipelineAPICallMetrics);

// No data buffer size is needed because extents are referred to and not copied through the client;
// cloneExtentCacheSize sets how many can be gathered.
std::int32_t osCltPln_StartCloneExtentPipeline(
    const OSCLTTBL_sLogContextType* pLogContext, const OSCMN_sCredentialsType* pClientCredentials,
    const OSCLT_sSessionOptionsType* pSessionOptions, OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
    const OSCMN_sObjectStorageModeType* pObjectStorageMode, std::uint32_t cloneExtentCacheSize,
    std::uint64_t cloneOffset, std::uint32_t threadCount, OSCLTPLN_sClientPipelineContextType** ppClientPipelineContext);
// Extents can be gathered before they are sent, so an error may concern one from an earlier call.
// pBadParentObjectKeyExtent is there to identify it; do not assume it is the extent just passed.
std::int32_t osCltPln_CloneParentExtentInToCloneExtentPipeline(
    OSCLTPLN_sClientPipelineContextType* pClientPipelineContext,
    const OSCMN_sObjectKeyExtentType* pParentObjectKeyExtent, std::uint64_t* pBytesCloned,
    OSCMN_sObjectKeyExtentType* pBadParentObjectKeyExtent);
// Also reports cloned bytes and a bad extent, since extents still in the cache are settled here
// and can fail here.
std::int32_t osCltPln_EndCloneExtentPipeline(OSCLTPLN_sClientPipelineContextType** ppClientPipelineContext,
                                             std::uint64_t* pBytesCloned,
                                             OSCMN_sObjectKeyExtentType* pBadParentObjectKeyExtent,
                                             std::uint64_t* pObjectOffset,
                                             OSCMN_sClientPipelineStatisticsType* pClientPipelineStatistics,
                                             OSCLTPLN_sPipelineAPICallMetricsType* pPipelineAPICallMetrics);

// ---------------------------------------------------------------------------
// Scratchpad
// ---------------------------------------------------------------------------
std::int32_t osCltSP_InitScratchPadContext(const OSCLTTBL_sLogContextType* pLogContext,
                                           const OSCMN_sCredentialsType* pClientCredentials,
                                           OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
                                           bool serverSupportScratchPad, const OSCMN_sKeyType* pObjectKey,
                                           std::uint64_t variableBlockBitMask, std::uint64_t fixedBlockBitMask,
                                           bool readOnly, OSCLTSP_sScratchPadContextType** ppScratchPadContext);
// Takes the address of the pointer and ends the kept worker threads with the context. Call
// osCltSP_Flush first when the fate of buffered writes matters, as its status reports on them.
std::int32_t osCltSP_FreeScratchPadContext(OSCLTSP_sScratchPadContextType** ppScratchPadContext);
// Lets a caller test for an earlier failure before it relies on cached records.
bool osCltSP_IsInErrorState(OSCLTSP_sScratchPadContextType* pScratchPadContext);
// Lets code outside the scratchpad mark the context as failed too. No call here undoes it.
void osCltSP_SetErrorState(OSCLTSP_sScratchPadContextType* pScratchPadContext);
std::int32_t osCltSP_GetStatistics(OSCLTSP_sScratchPadContextType* pScratchPadContext,
                                   OSCMN_sClientScratchPadStatisticsType* pScratchPadStatistics);
// The answer comes through pPartitionExists, because an absent partition is a normal result and
// not an error status.
std::int32_t osCltSP_CheckIfPartitionExists(OSCLTSP_sScratchPadContextType* pScratchPadContext,
                                            std::uint16_t partitionId, bool* pPartitionExists);
// partitionCount is the capacity of both arrays, which run in parallel: entry i of one describes
// entry i of the other. Room for OSCLTSP_PARTITION_COUNT entries, 384, is enough for every
// partition.
std::int32_t osCltSP_PartitionStat(OSCLTSP_sScratchPadContextType* pScratchPadContext, std::uint16_t partitionCount,
                                   std::uint16_t* pPartitionIdArray,
                                   OSCMNI_sScratchPadPartitionStatType* pPartitionStatArray,
                                   std::uint16_t* pNumPartitionStatRecordsReturned);
// An extent may begin and end inside records. With 4096-byte records, 200 bytes at offset 4000
// take 96 from the first record and 104 from the second.
std::int32_t osCltSP_PartitionRead(OSCLTSP_sScratchPadContextType* pScratchPadContext, std::uint16_t partitionId,
                                   const OSCMN_sExtentType* pPartitionExtent, OSCMN_sBufferType* pRequestedData,
                                   OSCLTSTATS_sClientThroughputStatisticsType* pClientsStatsDeltas);
// partitionRecordSize must agree with the size already known for the partition, because buffered
// records are placed by it. A write that covers only part of a record leaves its other bytes to be
// preserved.
std::int32_t osCltSP_PartitionWrite(OSCLTSP_sScratchPadContextType* pScratchPadContext, std::uint16_t partitionId,
                                    std::uint32_t partitionRecordSize, const OSCMN_sExtentType* pPartitionExtent,
                                    const OSCMN_sBufferType* pSuppliedData,
                                    OSCLTSTATS_sClientThroughputStatisticsType* pClientsStatsDeltas);
// The cut may fall inside a record: with 4096-byte records and truncateOffset 10000, the record at
// 8192 keeps 1808 bytes, and those from 12288 on lie wholly beyond the end. Buffered copies have
// to follow, or a later flush would bring the old data back.
std::int32_t osCltSP_PartitionTruncate(OSCLTSP_sScratchPadContextType* pScratchPadContext, std::uint16_t partitionId,
                                       std::uint64_t truncateOffset);
// Limited to one partition; modified records of other partitions stay buffered.
std::int32_t osCltSP_PartitionFlush(OSCLTSP_sScratchPadContextType* pScratchPadContext, std::uint16_t partitionId);
// Covers all partitions of the context. Buffered writes can fail as late as this, so its status
// matters even after every write returned success.
std::int32_t osCltSP_Flush(OSCLTSP_sScratchPadContextType* pScratchPadContext);
