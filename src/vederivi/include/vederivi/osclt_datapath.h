// The deduplicating data path as the other layers see it: the chunking transaction, the
// pipeline contexts and statistics, the scratchpad and work-in-progress contexts, and the
// chunking calls the teaming layer makes.
#pragma once

#include <cstdint>

#include "vederivi/osclt_datapath_types.h"
#include "vederivi/osclt_runtime.h"
#include "vederivi/oscmn_types.h"

// Carries the data structures through which byte streams are cut into chunks, deduplicated against
// the server and moved in either direction. A chunking transaction holds one buffer's chunk
// records: on a write, its manifest is sent, the unmatched records that come back are marked, and
// the marked chunks are compressed and framed. On a read, a server manifest is loaded first and
// chunk data follows. Pipelines wrap such transactions, or raw buffers, behind one context whose
// mode selects the union member. Scratchpad and work-in-progress contexts keep their own cached
// records beside that flow. Most pointers to options, credentials and log contexts are borrowed,
// so their owners must outlive these contexts.
struct OSCLTTEAM_sClientTeamingDataContextType;

// ---------------------------------------------------------------------------
// TTTD chunker (opaque state)
// ---------------------------------------------------------------------------
struct tttd_data;
using tttd_state = tttd_data*;

// ---------------------------------------------------------------------------
// Chunking transactions
// ---------------------------------------------------------------------------
constexpr std::uint32_t OSCLTCHK_CHUNK_MANIFEST_RECORD_SIZE = OSCLT_SHA1_HASH_LENGTH + 2;  // 22
// One byte longer than a manifest record, so the two sizes are not interchangeable: 100 records
// take 2300 bytes here against 2200 in a manifest. The payload is not part of the figure.
constexpr std::uint32_t OSCLTCHK_CHUNK_RECORD_SIZE = OSCLT_SHA1_HASH_LENGTH + 3;           // 23
constexpr std::uint8_t OSCLTCHK_MANIFEST_DATA_VERSION_V1 = 1;
constexpr std::uint8_t OSCLTCHK_CHUNK_DATA_VERSION_V1 = 1;
// Lower than the chunker's 1745-byte minimum, so a record count derived from it is the more
// generous one: 1048576 / 700 gives about 1498 records, against about 601 at 1745.
constexpr std::uint32_t OSCLTPRV_SECTION_AVERAGE_MIN_CHUNK_SIZE = 700;

// State of one pass over one byte-stream buffer, created by osCltChk_StartTransaction and released
// by osCltChk_EndTransaction. The borrowed buffer, options and chunker state have to stay alive
// between those two calls.
struct OSCLTCHK_sChunkingContextType {
    // One byte wide, so ids repeat after 256 values; an id tells apart transactions that are open
    // together, not those of a whole object.
    std::uint8_t ChunkingTransactionId;
    OSCMN_sBufferType ByteStreamBuffer;                   // not owned
    OSCLTCHK_sChunkMetadataRecordType* pChunkManifestBuffer;  // MaximumChunks records, owned
    // Capacity of pChunkManifestBuffer in records, not bytes. ChunkManifestRecordCount has to stay
    // within it, whether records come from chunking or from a loaded manifest.
    std::uint32_t MaximumChunks;
    OSCMN_sObjectStorageModeType ObjectStorageMode;
    const OSCLT_sSessionOptionsType* pSessionOptions;     // not owned
    std::uint32_t ChunkManifestRecordCount;
    // Counts the subset of the manifest records whose data has to travel, so it cannot exceed
    // ChunkManifestRecordCount.
    std::uint32_t UnmatchedChunkCount;
    std::uint32_t ByteStreamBufferOffset;
    // Counts records, whereas ByteStreamBufferOffset is a byte position. A chunk must be cut
    // before it can be hashed, so this trails ChunkManifestRecordCount or equals it.
    std::uint32_t ChunkHashedCount;
    tttd_state TttdState;                                 // not owned; null when never chunked
    // Remembers the last step because the calls depend on each other's results: hashing needs
    // chunk boundaries, and filling a chunk buffer needs marked chunks.
    OSCLTCHK_eOperationSequenceType LastPerformedOperation;
    OSCLTCA_sExternalChunkerType ExternalChunker;
    std::uint16_t VarFixChunkSize;
    // Borrowed from the caller. LogContext below is a separate instance held by value, so its
    // module and tag can differ without touching the caller's.
    const OSCLTTBL_sLogContextType* pOriginalLogContext;
    OSCLTTBL_sLogContextType LogContext;                  // module OSCLTTBL_CHUNK_MODULE, tag "CH"
    OSCLTCHK_sChunkingAPICallMetricsType ChunkingAPICallMetrics;
};

// ---------------------------------------------------------------------------
// Pipelines
// ---------------------------------------------------------------------------
enum OSCLTPLNPRV_eLowBWWritePipelineBufferIdType : std::uint32_t {
    OSCLTPLNPRV_PRIMARY_BUFFER = 0,
    OSCLTPLNPRV_SECONDARY_BUFFER = 1,
    // An array length and not a buffer id: used as an index it would be one past the end.
    OSCLTPLNPRV_MAX_BUFFERS = 2,
};

// Large buffers of the low-bandwidth write pipelines, kept by the data session so that
// consecutive pipelines reuse them.
struct OSCLTPLN_sClientLowBWPipelineBuffersType {
    // With a 1048576-byte data buffer, each of the two comes to 1058816 bytes.
    OSCMN_sBufferType ByteStreamBuffer[OSCLTPLNPRV_MAX_BUFFERS];  // allocated data buffer size + 10240
    OSCMN_sBufferType TransportManifestBuffer;
    OSCMN_sBufferType TransportChunkDataBuffer;
};

// Totals that are kept for every pipeline mode except that raw and deduplicating modes differ in
// what they add beside them. The static_assert at the end of the file pins the size to four 8-byte
// counters.
struct OSCLTPLNPRV_sPipelineStatisticsType {
    std::uint64_t BytesProcessedByPipeline;
    std::uint64_t TotalTimeInPipeline;
    std::uint64_t TotalD2DCommsThreadTime;
    std::uint64_t TotalD2DCommsOperatonTime;
};

// Mostly pairs of a total time and a call count, so an average is total / count and needs a check
// for a zero count first. Adding or removing a counter also means changing the 26 in the
// static_assert at the end of the file.
struct OSCLTPLNPRV_sLowBWPipelineStatisticsType {
    std::uint64_t TotalChunkingTime;
    std::uint64_t ChunkingCallCount;
    std::uint64_t TotalHashingTime;
    std::uint64_t HashingCallCount;
    std::uint64_t TotalPopulateManifestBufferTime;
    std::uint64_t PopulateManifestBufferCallCount;
    std::uint64_t TotalMarkNewChunksTime;
    std::uint64_t MarkNewChunksCallCount;
    std::uint64_t TotalChunkCompressionTime;
    std::uint64_t CompressionCallCount;
    std::uint64_t TotalPopulateChunkBufferTime;
    std::uint64_t PopulateChunkBufferCallCount;
    std::uint64_t TotalBidSectionManifestTime;
    std::uint64_t BidSectionManifestCallCount;
    std::uint64_t TotalMatchSectionManifestTime;
    std::uint64_t MatchSectionManifestCallCount;
    std::uint64_t TotalStoreSectionTime;
    std::uint64_t StoreSectionCallCount;
    // Has no call count beside it, so no average can be formed from this struct alone.
    std::uint64_t TotalGetExtentRegionsTime;
    std::uint64_t TotalGetSectionManifestTime;
    std::uint64_t GetSectionManifestCallCount;
    std::uint64_t TotalGetSectionChunksTime;
    std::uint64_t GetSectionChunksCallCount;
    // Also without a call count; it measures the worker thread, so it can overlap in time with the
    // other totals and should not simply be added to them.
    std::uint64_t TotalChunkHashThreadTime;
    // Exceeds NumberOfTransactionsEnded by the number of transactions still open.
    std::uint64_t NumberOfTransactionsStarted;
    std::uint64_t NumberOfTransactionsEnded;
};

// Length of both metric arrays, so a call's index must lie in 0 to 29.
constexpr std::uint32_t OSCLTPLN_API_CALL_METRICS = 30;
struct OSCLTPLN_sPipelineAPICallMetricsType {
    // Parallel to APICallDuration: index i means the same call in both. With a count of 4 and a
    // duration of 1000, the average is 250 microseconds; a count of 0 has no average.
    std::uint64_t APICallCount[OSCLTPLN_API_CALL_METRICS];
    std::uint64_t APICallDuration[OSCLTPLN_API_CALL_METRICS];  // microseconds
    // Same type as the metrics argument of osCltChk_EndTransaction, which lets a pipeline gather
    // the figures of its chunking transactions here before their contexts are gone.
    OSCLTCHK_sChunkingAPICallMetricsType ChunkingAPICallMetrics;
};

// Worker-thread slots of the pipelines: each owns at most one running thread.
struct OSCLTPLNPRV_sChunkThreadContextType {
    // True while a join is still owed, so a zeroed slot reads as idle. Joined in
    // OSCLTSP_sThreadInfoType has the opposite sense; do not carry the test over from one to the
    // other.
    bool WaitForChunkThreadToJoin;
    OSCLTTHREAD_HANDLE ThreadHandle;
    // Written on behalf of the worker, so read it after the join; before that the value may not be
    // final.
    std::int32_t ThreadErrorCode;
    // Wider than the 32-bit endOffset of osCltChk_Chunk, so a value handed on to that call must
    // fit in 32 bits.
    std::uint64_t ChunkTargetOffset;
    bool isEndOfData;
};

// Carries no range or target of its own, unlike the chunk slot: the chunking transaction already
// records how many chunks are hashed, and hashing continues from there.
struct OSCLTPLNPRV_sHashThreadContextType {
    bool WaitForHashThreadToJoin;
    OSCLTTHREAD_HANDLE ThreadHandle;
    std::int32_t ThreadErrorCode;
};

struct OSCLTPLNPRV_sMatchStoreThreadContextType {
    bool WaitForMatchStoreThreadToJoin;
    OSCLTTHREAD_HANDLE ThreadHandle;
    std::int32_t ThreadErrorCode;
    // Kept in the slot, with the offset and size below, so the worker has its own values while the
    // pipeline moves on to the next section.
    std::uint8_t SectionTransactionId;
    std::uint64_t SectionOffset;
    // 64 bits here, while the section calls and OSCLTPLNPRV_sSectionTransactionType use 32 bits,
    // so the value has to fit in 32 bits when passed on.
    std::uint64_t SectionSize;
    // Names the buffer the worker is using. It is separate from the pipeline's WritingToBufferId,
    // because the two differ while one buffer is filled and the other is matched and stored.
    OSCLTPLNPRV_eLowBWWritePipelineBufferIdType MatchStoreBufferId;
};

struct OSCLTPLNPRV_sWriteThreadContextType {
    bool WaitForWriteThreadToJoin;
    OSCLTTHREAD_HANDLE ThreadHandle;
    std::int32_t ThreadErrorCode;
    std::uint64_t WriteOffset;
    OSCMN_sBufferType WriteBufferInfo;
    // Size of the buffer that contains the data, kept apart from WriteBufferInfo because the bytes
    // to write can be fewer than the buffer can hold.
    std::uint32_t WriteDataContainingBufferSize;
};

// Mode 1: client-side dedupe write of a byte stream.
struct OSCLTPLNPRV_sLowBWWritePipelineContextType {
    OSCMN_sBufferType ByteStreamBuffer[OSCLTPLNPRV_MAX_BUFFERS];
    OSCMN_sBufferType TransportManifestBuffer;
    OSCMN_sBufferType TransportChunkDataBuffer;
    // Selects the entry in both ByteStreamBuffer and pChunkingTransactionContext; the two arrays
    // have to be indexed with the same id.
    OSCLTPLNPRV_eLowBWWritePipelineBufferIdType WritingToBufferId;
    std::uint8_t SectionTransactionId;
    std::uint32_t MaximumSectionChunks;
    // Chunking runs ahead of hashing, so DataBufferHashedUpToOffset cannot pass this value. With
    // chunks ending at 4000 and 8000 and just the first one hashed, this is 8000 and the hashed
    // offset 4000.
    std::uint32_t DataBufferChunkedUpToOffset;
    std::uint32_t DataBufferHashedUpToOffset;
    OSCLTPLNPRV_sChunkThreadContextType ChunkThreadContext;
    OSCLTPLNPRV_sHashThreadContextType HashThreadContext;
    OSCLTPLNPRV_sMatchStoreThreadContextType MatchStoreThreadContext;
    // Belongs to the pipeline rather than to a transaction, whose own TttdState is a borrowed
    // pointer; it must therefore outlive both chunking transactions.
    tttd_state TttdState;
    OSCLTCA_sExternalChunkerType ExternalChunker;
    std::uint16_t VarFixChunkSize;
    // One transaction for each byte-stream buffer, so the chunk records of a section being stored
    // stay intact while the other buffer is chunked.
    OSCLTCHK_sChunkingContextType* pChunkingTransactionContext[OSCLTPLNPRV_MAX_BUFFERS];
    OSCLTPLNPRV_sPipelineStatisticsType WriteStatistics;
    OSCLTPLNPRV_sLowBWPipelineStatisticsType LowBandwidthStatistics;
    void* pChunkWorker;  // the chunk-and-hash thread kept for the pipeline's life (datapath only)
};

enum OSCLTPLNPRV_eHighBWWriteBufferingModeType : std::uint32_t {
    // Selects whether a full buffer is written in the caller's thread or handed to
    // WriteThreadContext while the caller goes on filling the other one.
    OSCLTPLNPRV_HIGH_BANDWIDTH_BUFFERED_SYNCHRONOUS_MODE = 0,
    OSCLTPLNPRV_HIGH_BANDWIDTH_BUFFERED_ASYNCHRONOUS_MODE = 1,
};

// Mode 2: raw double-buffered write.
struct OSCLTPLNPRV_sHighBWWritePipelineContextType {
    OSCLTPLNPRV_eHighBWWriteBufferingModeType BufferingMode;
    OSCMN_sBufferType Buffer[2];
    // Must be 0 or 1. In asynchronous mode the buffer with the other index may still be in use by
    // the write thread, so join that thread before switching to it.
    std::uint32_t WritingToBufferId;
    OSCLTPLNPRV_sWriteThreadContextType WriteThreadContext;
    OSCLTPLNPRV_sPipelineStatisticsType WriteStatistics;
};

// Mode 3: read rebuilt from section manifests and chunks.
struct OSCLTPLNPRV_sLowBWReadPipelineContextType {
    bool BufferedMode;
    OSCMN_sBufferType Buffer;
    OSCMN_sBufferType TransportManifestBuffer;
    OSCMN_sBufferType TransportChunkDataBuffer;
    std::uint8_t SectionTransactionId;
    // Bounds the number of chunks in one section, and with it the records the three arrays below
    // must be able to take.
    std::uint32_t MaximumSectionChunks;
    // The arrays below follow a section through a read: the whole manifest, then the records whose
    // data is not yet held, then the chunks fetched for those records.
    OSCLT_sChunkManifestType* pSectionChunkManifestArray;
    OSCLT_sChunkManifestType* pUnmatchedChunkManifestArray;
    OSCLT_sChunkType* pUnmatchedChunkArray;
    // The count of valid bytes in Buffer, as opposed to its capacity. The end of an object can
    // fill the buffer only in part, so a read must stop at this count.
    std::uint32_t BytesInDataBufferFromPreviousTransportReadBytesCall;
    OSCLTPLNPRV_sPipelineStatisticsType ReadStatistics;
    OSCLTPLNPRV_sLowBWPipelineStatisticsType LowBandwidthStatistics;
    void* pReadAhead;  // the next section rebuilt while the caller drains Buffer (datapath only)
};

// Mode 4: raw read with a read-ahead buffer.
struct OSCLTPLNPRV_sHighBWReadPipelineContextType {
    bool BufferedMode;
    OSCMN_sBufferType Buffer;
    std::uint32_t BytesInDataBufferFromPreviousTransportReadBytesCall;
    OSCLTPLNPRV_sPipelineStatisticsType ReadStatistics;
    // Held here because this mode has no OSCLTPLNPRV_sLowBWPipelineStatisticsType, where the
    // deduplicating modes keep the counter of the same name.
    std::uint64_t TotalGetExtentRegionsTime;
    void* pReadAhead;  // the next data buffer fetched while the caller drains Buffer (datapath only)
};

// Mode 9: raw read of an open parent's extents.
struct OSCLTPLNPRV_sHighBWReadParentExtentPipelineContextType {
    OSCMN_sBufferType Buffer;
    OSCLTPLNPRV_sPipelineStatisticsType ReadStatistics;
    // Separate for the same reason as in mode 4: there are no low-bandwidth statistics in this
    // context to hold it.
    std::uint64_t TotalGetExtentRegionsTime;
};

// One slot of the section-transaction ring of modes 5 and 6.
constexpr std::uint32_t OSCLTPLNPRV_MAX_SECTION_TRANSACTIONS = 4;
struct OSCLTPLNPRV_sSectionTransactionType {
    // The other fields have no meaning while this is false, so test it before using a slot's
    // offset, counts or transaction.
    bool IsConfigured;
    std::uint8_t SectionTransactionId;
    std::uint64_t SectionOffset;
    std::uint32_t SectionSize;
    std::uint32_t NumChunksInSection;
    // A subset of NumChunksInSection. Zero is a valid result, meaning that no chunk data is needed
    // for the section.
    std::uint32_t NumUnmatchedChunksInSection;
    // One chunking transaction per slot, so sections in flight together do not share chunk
    // records.
    OSCLTCHK_sChunkingContextType* pSectionChunkingTransactionContext;
};

// Modes 5 and 6: sections written or read.
struct OSCLTPLNPRV_sRawReadWritePipelineContextType {
    OSCMN_sBufferType TransportManifestBuffer;
    OSCMN_sBufferType TransportChunkDataBuffer;
    std::uint32_t MaximumSectionChunks;
    std::uint32_t MaximumSectionSize;
    std::uint64_t NextTransactionOffset;
    std::uint8_t NextSectionTransactionId;
    std::uint8_t NumActiveSectionTransactions;
    // Must not exceed OSCLTPLNPRV_MAX_SECTION_TRANSACTIONS, the length of SectionTransaction. The
    // Start calls take it as 32 bits, so check the range before it is narrowed to this byte.
    std::uint8_t OverlappingTransactionsMax;
    // Where the next section goes, while NextIncompleteSlotIndex names the one to finish next.
    // Equal indexes are ambiguous in a ring: with both at 2, it holds either no section or all
    // four, and NumActiveSectionTransactions tells which.
    std::uint8_t NextFreeSlotIndex;
    std::uint8_t NextIncompleteSlotIndex;
    bool LastTransactionStarted;
    OSCLTPLNPRV_sSectionTransactionType SectionTransaction[OSCLTPLNPRV_MAX_SECTION_TRANSACTIONS];
    OSCLTPLNPRV_sPipelineStatisticsType PipelineStatistics;
    OSCLTPLNPRV_sLowBWPipelineStatisticsType LowBandwidthStatistics;
};

// Mode 7: clone extents of parent objects.
struct OSCLTPLNPRV_sCloneExtentPipelineContextType {
    // Capacity of pObjectKeyExtentArray in extents. ObjectKeyExtentArrayIndex is a position in
    // that array, so it has to be checked against this value before an extent is added.
    std::uint32_t CloneExtentCacheSize;
    std::uint32_t ObjectKeyExtentArrayIndex;
    OSCMN_sObjectKeyExtentType* pObjectKeyExtentArray;
    OSCLTPLNPRV_sPipelineStatisticsType CloneStatistics;
};

// Per-mode state; only the member of the context's PipelineMode is meaningful.
union OSCLTPLNPRV_uAnyPipelineContextType {
    OSCLTPLNPRV_sLowBWWritePipelineContextType LowBandwidthWriteSession;
    OSCLTPLNPRV_sHighBWWritePipelineContextType HighBandwidthWriteSession;
    OSCLTPLNPRV_sLowBWReadPipelineContextType LowBandwidthReadSession;
    OSCLTPLNPRV_sHighBWReadPipelineContextType HighBandwidthReadSession;
    // Same type as ReadSectionSession, so code for the slot ring can work on a pointer to either
    // one. PipelineMode still decides which member is valid.
    OSCLTPLNPRV_sRawReadWritePipelineContextType WriteSectionSession;
    OSCLTPLNPRV_sRawReadWritePipelineContextType ReadSectionSession;
    OSCLTPLNPRV_sCloneExtentPipelineContextType CloneExtentSession;
    OSCLTPLNPRV_sHighBWReadParentExtentPipelineContextType HighBandwidthReadParentExtentSession;
};

// A pipeline: allocated by its Start, freed by its End. Options, credentials, teaming
// context and the caller's log context are borrowed from the data session.
struct OSCLTPLN_sClientPipelineContextType {
    OSCLTPLNPRV_eClientPipelineModeType PipelineMode;  // 0 in a fresh context: no operation accepts it
    OSCLTPLNPRV_uAnyPipelineContextType SessionUnion;
    OSCLTBIDPRV_sPreviousOperationDetails PreviousOperationDetails;
    const OSCLT_sSessionOptionsType* pSessionOptions;
    OSCMN_sObjectStorageModeType ObjectStorageMode;
    std::uint32_t ThreadCount;
    // Capacity in bytes; DataBufferOffset is a position inside that capacity and cannot go beyond
    // it.
    std::uint32_t DataBufferSize;
    std::uint32_t DataBufferOffset;
    // A position in the object, not in the buffer, hence 64 bits: objects can pass 4 GiB while a
    // single buffer cannot.
    std::uint64_t DataBufferObjectOffset;
    const OSCLTTBL_sLogContextType* pOriginalLogContext;
    OSCLTTBL_sLogContextType LogContext;  // module OSCLTTBL_PIPELINE_MODULE
    const OSCMN_sCredentialsType* pClientCredentials;
    OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext;
    OSCLTPLN_sPipelineAPICallMetricsType PipelineAPICallMetrics;
};

// ---------------------------------------------------------------------------
// Scratchpad
// ---------------------------------------------------------------------------
constexpr std::uint32_t OSCMNI_SCRATCHPAD_WIP_DATA_PARTITION_BLOCK_SIZE =
    OSCMNI_SCRATCHPAD_WIP_DATA_PARTITION_BLOCK_SIZE_HEADLESS + OSCMNI_SCRATCHPAD_RECORD_HEADER_SIZE;  // 4136
// Both block sizes include the same record header, so their payloads differ by 65576 - 4136 =
// 61440 bytes.
constexpr std::uint32_t OSCMNI_SCRATCHPAD_WIP_MANIFEST_PARTITION_BLOCK_SIZE =
    OSCMNI_SCRATCHPAD_WIP_MANIFEST_PARTITION_BLOCK_SIZE_HEADLESS + OSCMNI_SCRATCHPAD_RECORD_HEADER_SIZE;  // 65576
constexpr std::uint32_t OSCLTSPPRV_MAX_BUFFERED_RECORDS = 8;
constexpr std::uint16_t OSCLTSP_VARIABLE_BLOCK_PARTITION_COUNT = 128;
constexpr std::uint16_t OSCLTSP_FIXED_BLOCK_PARTITION_COUNT = 256;
// 128 + 256 = 384 partitions. This is a count and not an upper limit for ids: 767 is a valid id,
// so a table of this length cannot be indexed by PartitionId.
constexpr std::uint16_t OSCLTSP_PARTITION_COUNT = OSCLTSP_VARIABLE_BLOCK_PARTITION_COUNT + OSCLTSP_FIXED_BLOCK_PARTITION_COUNT;
// 1058816 bytes, which leaves 10241 bytes above the framing limit below.
constexpr std::uint32_t OSCLTSPPRV_TRANSPORT_BUFFER_SIZE = 1048576 + 10240;  // capacity of a transport buffer
// Check the end of a frame against this before adding it. Fifteen blocks of 65576 bytes end at
// 983640; a sixteenth would end at 1049216, past 1048575, and has to wait for the next buffer.
constexpr std::uint32_t OSCLTSPPRV_TRANSPORT_BUFFER_FRAMING_LIMIT = 0xFFFFF;   // frames stay below this offset

// Both ends of the range are included. A false result only says that the id is outside it, not
// that it is a valid fixed-block partition.
constexpr bool OSCLTSPPRV_IS_VARIABLE_BLOCK_PARTITION(std::uint16_t partitionId) {
    return partitionId >= OSCMNI_SCRATCHPAD_PARTITION_FIRST_VARIABLE_BLOCK &&
           partitionId <= OSCMNI_SCRATCHPAD_PARTITION_LAST_VARIABLE_BLOCK;
}
// Room for the LZO form of n input bytes.
constexpr std::uint32_t OSCLTSPPRV_CALCULATE_COMPRESSION_BUFFER_SIZE(std::uint32_t n) {
    // Larger than n, because LZO output can grow when the input does not compress; a destination
    // of just n bytes could be overrun.
    return osclt_lzo_output_room(n);
}

// Offset is also where the next frame goes, so Offset and RecordCount have to be reset together
// when the buffer is reused.
struct OSCLTSP_sTransportBufferType {
    std::uint32_t Offset;       // bytes framed so far
    std::uint32_t RecordCount;  // frames in the buffer
    OSCMN_sBufferType Buffer;
};

// The thread a slot's work runs on: started with the slot's first task and kept until the
// context is freed (scratchpad_buffer.cpp).
struct OSCLTSP_sKeptWorkerType;

struct OSCLTSP_sThreadInfoType {
    OSCLTTHREAD_HANDLE Thread;
    std::int32_t Result;
    // Must start out true: a zeroed slot would look as if a worker were outstanding. Result is
    // final only once this is true again.
    bool Joined;  // no worker outstanding in this slot
    OSCLTSP_sKeptWorkerType* pKeptWorker;  // null until the slot's first task
};

struct OSCLTSP_sRecordBufferType {
    OSCMNI_sScratchPadRecordType Header;
    OSCMN_sBufferType Data;  // RecordSize bytes, indexed by position inside the record
    // Set when Data differs from what the server holds; such a record has to be written before it
    // can be dropped from the list.
    bool Modified;
    OSCLTSP_sRecordBufferType* pNext;
};
using OSCLTSP_sRecordBufferStruct = OSCLTSP_sRecordBufferType;

struct OSCLTSP_sPartitionType {
    std::uint16_t PartitionId;
    bool LastRecordRetrieved;
    // Check for 0 before dividing by it. At 4096, offset 10000 falls in the record that starts at
    // 8192, at position 1808 within it.
    std::uint32_t RecordSize;  // 0 until known
    std::uint64_t PartitionSize;
    // Insert in order: a record at 8192 goes between those at 4096 and 12288. The order lets a
    // search stop at the first larger offset.
    OSCLTSP_sRecordBufferType* pBufferedRecordList;  // ascending PartitionOffset
    std::uint32_t BufferedRecordCount;
    // Summarises the partition, next to the flag in each record, so an unchanged partition can be
    // recognised without walking its list.
    bool Modified;
    OSCLTSP_sPartitionType* pNext;
};
using OSCLTSP_sPartitionStruct = OSCLTSP_sPartitionType;

struct OSCLTSP_sScratchPadContextType {
    const OSCLTTBL_sLogContextType* pOriginalLogContext;
    OSCLTTBL_sLogContextType LogContext;  // module OSCLTTBL_SCRATCHPAD_MODULE, tag "SP"
    OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext;
    const OSCMN_sCredentialsType* pClientCredentials;
    OSCLTSP_sTransportBufferType TransportBuffer;
    // Second buffer of the pair, so records can be framed in one while the other is being sent.
    // Offset and RecordCount sit in the struct and travel with their buffer when the two trade
    // places.
    OSCLTSP_sTransportBufferType SwingTransportBuffer;
    OSCLTSP_sThreadInfoType WriteProcessRecordThread;
    OSCLTSP_sThreadInfoType WriteTransportThread;
    bool SupportScratchPad;
    // Read through osCltSP_IsInErrorState and set through osCltSP_SetErrorState; the declared
    // calls include none that clears it.
    bool ErrorState;
    bool isReadOnly;  // an open parent's context: reads only
    std::uint16_t PartitionCount;
    // Ids are not positions in this list, so finding a partition means comparing PartitionId along
    // pNext.
    OSCLTSP_sPartitionType* pPartitionList;
    OSCMN_sClientScratchPadStatisticsType Statistics;
    OSCMN_sKeyType ObjectKey;  // the parent's key; empty for the session's own object
};

// ---------------------------------------------------------------------------
// Work in progress
// ---------------------------------------------------------------------------
struct OSCLTWIP_sWIPContextType {
    const OSCLTTBL_sLogContextType* pOriginalLogContext;
    OSCLTTBL_sLogContextType LogContext;  // module OSCLTTBL_WIP_MODULE, tag "WIP"
    // Tells "not looked yet" apart from "not in this mode": a false WIPMode is an answer only when
    // this is true.
    bool WIPChecked;
    bool WIPMode;
    bool WIPWriteMode;
    bool WIPInterceptWrite;
    std::uint32_t InterceptedExtentRecordIndex;
    OSCMNI_sWIPExtentRecordType* pExtentRecordCache;  // OSCMNI_WIP_EXTENT_CACHE_ENTRY_MAX records
    std::uint32_t ExtentRecordCacheSize;
    OSCLTWIP_sPartitionType ManifestPartition;    // 767
    // Ids 512 and 767 are the two ends of a run of 256 ids, the same number as
    // OSCLTSP_FIXED_BLOCK_PARTITION_COUNT.
    OSCLTWIP_sPartitionType WIPExtentPartition;   // 512
    std::uint64_t ObjectOffset;
    std::uint64_t ObjectSize;
    bool PreviousSeekFailed;
    // Write and read settings are remembered in separate pairs, so a read between two writes does
    // not lose the mode and buffer size of the last write.
    bool PreviousWriteLowBandwidthMode;
    std::uint32_t PreviousWriteDataBufferSize;
    bool PreviousReadLowBandwidthMode;
    std::uint32_t PreviousReadDataBufferSize;
};

// Stops the build if the record header or a block size changes, since the totals stated above
// would no longer hold.
static_assert(OSCMNI_SCRATCHPAD_WIP_DATA_PARTITION_BLOCK_SIZE == 4136);
static_assert(OSCMNI_SCRATCHPAD_WIP_MANIFEST_PARTITION_BLOCK_SIZE == 65576);
// 26 counters of 8 bytes, 208 in all; this catches a counter added or removed without a matching
// change here.
static_assert(sizeof(OSCLTPLNPRV_sLowBWPipelineStatisticsType) == 26 * 8);
static_assert(sizeof(OSCLTPLNPRV_sPipelineStatisticsType) == 4 * 8);

// ---------------------------------------------------------------------------
// Chunking calls the teaming layer makes on a transaction
// ---------------------------------------------------------------------------
std::int32_t osCltChk_PopulateServerSectionManifestBuffer(OSCLTCHK_sChunkingContextType* pChunkingContext,
                                                         OSCLTCHK_ePopulateServerSectionManifestReasonType reason,
                                                         std::uint64_t sparseness, std::uint64_t numKeyHashBytes,
                                                         OSCMN_sBufferType* pManifestBuffer,
                                                         std::uint32_t* pBytesAdded, std::uint32_t* pRecordsAdded);
// Matches the returned records to those of the transaction by hash. The flags and the number
// marked are what osCltChk_PopulateServerSectionChunkDataBuffer takes later as pFlagArray and
// numSetFlags, so keep both until then.
std::int32_t osCltChk_MarkNewServerChunks(OSCLTCHK_sChunkingContextType* pChunkingContext,
                                          const std::uint8_t* pUnmatchedManifest, std::uint32_t unmatchedManifestSize,
                                          std::uint32_t numUnmatchedRecords, std::uint32_t* pNumNewlyMarked,
                                          bool* pFlagArray);
// Belongs after marking and before the chunk buffer is filled: earlier, no chunk is known to be
// new, and later, the data has already been framed.
std::int32_t osCltChk_CompressNewChunks(OSCLTCHK_sChunkingContextType* pChunkingContext, std::uint16_t numThreads,
                                        bool compress);
// Reads the flags without changing them. numSetFlags has to agree with the number of true entries
// in pFlagArray.
std::int32_t osCltChk_PopulateServerSectionChunkDataBuffer(OSCLTCHK_sChunkingContextType* pChunkingContext,
                                                           OSCMN_sBufferType* pChunkDataBuffer,
                                                           std::uint32_t* pBytesAdded, std::uint32_t* pRecordsAdded,
                                                           std::uint32_t numSetFlags, const bool* pFlagArray);
// Takes just the transaction and returns no data, so it serves diagnosis and is not a step of the
// chunking sequence.
std::int32_t osCltChk_DumpChunkRecords(OSCLTCHK_sChunkingContextType* pChunkingContext);
// pManifest comes without a byte length, so the caller must make sure that numSectionChunks
// records are readable; at 22 bytes each, 100 chunks need 2200 bytes.
std::int32_t osCltChk_LoadServerSectionManifest(OSCLTCHK_sChunkingContextType* pChunkingContext,
                                                std::uint32_t sectionSize, std::uint32_t numSectionChunks,
                                                const std::uint8_t* pManifest);
std::int32_t osCltChk_MarkNewClientChunks(OSCLTCHK_sChunkingContextType* pChunkingContext,
                                          std::uint32_t unmatchedArraySize,
                                          const OSCLT_sChunkManifestType* pUnmatchedArray);
// pFound is needed because 0 is a valid chunk offset and the return value is a status.
// pSearchPosition belongs to the caller, so a run of lookups can carry its place from one call to
// the next.
std::int32_t osCltChk_GetChunkOffsetGivenChunkHash(OSCLTCHK_sChunkingContextType* pChunkingContext,
                                                   const OSCLT_sSHA1HashType* pHash, std::uint32_t* pSearchPosition,
                                                   bool* pFound, std::uint32_t* pChunkOffset);
// chunkDataBytes is the part of the buffer that holds data, which can be less than its capacity;
// parsing must end there. The section manifest has to be loaded first, as it supplies the records
// the data belongs to.
std::int32_t osCltChk_LoadServerSectionChunkData(OSCLTCHK_sChunkingContextType* pChunkingContext,
                                                 std::uint32_t numUnmatchedChunks,
                                                 const OSCMN_sBufferType* pChunkDataBuffer,
                                                 std::uint32_t chunkDataBytes);
// Needs no transaction, so it can run before one exists, when the buffers and the maximum chunk
// count still have to be chosen.
std::int32_t osCltChk_CalculateDimensioningForStorageMode(const OSCLTTBL_sLogContextType* pLogContext,
                                                          std::uint32_t dataBufferSize,
                                                          const OSCMN_sObjectStorageModeType* pObjectStorageMode,
                                                          OSCLTCHK_sBufferDimensionsType* pBufferDimensions);
