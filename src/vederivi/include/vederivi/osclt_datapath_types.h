// Plain records of the deduplicating data path that other layers read, print or put
// on the wire: chunk records, pipeline modes, scratchpad records and WIP extents.
// The contexts that own them are declared by the data path itself.
#pragma once

#include <cstdint>

#include "vederivi/oscmn_types.h"

// ---------------------------------------------------------------------------
// Chunking transactions
// ---------------------------------------------------------------------------
enum OSCLTCHK_eOperationSequenceType : std::uint32_t {
    // The numbers are written out and the type is fixed at 32 bits, so a new operation takes the
    // next free value, 12. Renumbering an entry would change what a number held or printed
    // elsewhere means.
    NO_OPERATION = 0,
    START_TRANSACTION_OPERATION = 1,
    CHUNK_OPERATION = 2,
    HASH_CHUNKS_OPERATION = 3,
    POPULATE_MANIFEST_BUFFER_OPERATION = 4,
    POPULATE_UNMATCHED_MANIFEST_BUFFER_OPERATION = 5,
    LOAD_SERVER_MANIFEST_OPERATION = 6,
    MARK_NEW_CHUNKS_OPERATION = 7,
    MARK_NEW_CLIENT_CHUNKS_OPERATION = 8,
    COMPRESS_NEW_CHUNKS_OPERATION = 9,
    POPULATE_CHUNK_BUFFER_OPERATION = 10,
    LOAD_SERVER_CHUNK_DATA_OPERATION = 11,
};

enum OSCLTCHK_ePopulateServerSectionManifestReasonType : std::uint32_t {
    OSCLTCHK_POPULATE_SERVER_SECTION_MANIFEST_FOR_BID = 0,
    OSCLTCHK_POPULATE_SERVER_SECTION_MANIFEST_FOR_MATCH = 1,
    OSCLTCHK_POPULATE_SERVER_SECTION_MANIFEST_FOR_UNMATCHED_CHUNKS = 2,
};

// One chunk of a section buffer, in memory.
struct OSCLTCHK_sChunkMetadataRecordType {
    std::uint8_t ChunkHash[OSCLT_SHA1_HASH_LENGTH];
    std::uint32_t ChunkOffset;
    // Two bytes hold at most 65535, so a chunk of 65536 bytes would wrap to 0 here. Any chunk size
    // limit has to stay below that.
    std::uint16_t UncompressedSize;
    bool IsNewChunkData;
    std::uint8_t CompressionAlogrithm;  // 0 none, 6 LZO1X-1
    // The hash fills bytes 0 to 19, the offset 20 to 23, this record's first size 24 to 25 and the
    // two one-byte fields 26 and 27. This field therefore starts at 28, and two padding bytes
    // bring the record to 32.
    std::uint16_t CompressedSize;
};

struct OSCLTCHK_sBufferDimensionsType {
    std::uint32_t MinChunkSize;
    std::uint32_t MaxChunkSize;
    std::uint32_t MaximumChunks;
    std::uint32_t TransportManifestBufferSize;
    std::uint32_t TransportChunkDataBufferSize;
};

constexpr std::uint32_t OSCLTCHK_API_CALL_METRICS = 20;
struct OSCLTCHK_sChunkingAPICallMetricsType {
    // Both arrays use the same index, so entry i of the durations belongs to entry i of the
    // counts. A mean is duration divided by count, and needs a check for a count of zero first.
    std::uint64_t APICallCount[OSCLTCHK_API_CALL_METRICS];
    std::uint64_t APICallDuration[OSCLTCHK_API_CALL_METRICS];  // microseconds
};

// ---------------------------------------------------------------------------
// Pipelines
// ---------------------------------------------------------------------------
enum OSCLTPLNPRV_eClientPipelineModeType : std::uint32_t {
    // Modes start at 1, so a zero-filled mode field matches none of them.
    OSCLTPLNPRV_LOW_BANDWIDTH_WRITE_MODE = 1,
    OSCLTPLNPRV_HIGH_BANDWIDTH_WRITE_MODE = 2,
    OSCLTPLNPRV_LOW_BANDWIDTH_READ_MODE = 3,
    OSCLTPLNPRV_HIGH_BANDWIDTH_READ_MODE = 4,
    OSCLTPLNPRV_WRITE_SECTIONS_MODE = 5,
    OSCLTPLNPRV_READ_SECTIONS_MODE = 6,
    OSCLTPLNPRV_CLONE_EXTENT_MODE = 7,
    OSCLTPLNPRV_LOW_BANDWIDTH_READ_PARENT_EXTENT_MODE = 8,
    OSCLTPLNPRV_HIGH_BANDWIDTH_READ_PARENT_EXTENT_MODE = 9,
};

// Bid hint carried from one data operation to the next.
struct OSCLTBIDPRV_sPreviousOperationDetails {
    bool doNotBidSmallWriteAfterClone;
    std::uint64_t childOffset;
};

// ---------------------------------------------------------------------------
// Scratchpad
// ---------------------------------------------------------------------------
constexpr std::uint16_t OSCMNI_SCRATCHPAD_PARTITION_FIRST = 128;
constexpr std::uint16_t OSCMNI_SCRATCHPAD_PARTITION_LAST = 1023;
// Two blocks sit inside the overall range: 128 to 255 for variable and 512 to 767 for fixed. In
// each, the data partition is the first id and the manifest partition the last; ids 256 to 511 and
// 768 to 1023 belong to neither block.
constexpr std::uint16_t OSCMNI_SCRATCHPAD_PARTITION_FIRST_VARIABLE_BLOCK = 128;
constexpr std::uint16_t OSCMNI_SCRATCHPAD_PARTITION_LAST_VARIABLE_BLOCK = 255;
constexpr std::uint16_t OSCMNI_SCRATCHPAD_PARTITION_FIRST_FIXED_BLOCK = 512;
constexpr std::uint16_t OSCMNI_SCRATCHPAD_PARTITION_LAST_FIXED_BLOCK = 767;
constexpr std::uint16_t OSCMNI_SCRATCHPAD_PARTITION_VARIABLE_BLOCK_DATA = 128;
constexpr std::uint16_t OSCMNI_SCRATCHPAD_PARTITION_VARIABLE_BLOCK_MANIFEST = 255;
constexpr std::uint16_t OSCMNI_SCRATCHPAD_PARTITION_WIP_DATA = 512;
constexpr std::uint16_t OSCMNI_SCRATCHPAD_PARTITION_WIP_MANIFEST = 767;
constexpr std::uint32_t OSCMNI_SCRATCHPAD_VARIABLE_BLOCK_RECORD_SIZE = 65536;
constexpr std::uint32_t OSCMNI_SCRATCHPAD_WIP_DATA_PARTITION_BLOCK_SIZE_HEADLESS = 4096;
constexpr std::uint32_t OSCMNI_SCRATCHPAD_WIP_MANIFEST_PARTITION_BLOCK_SIZE_HEADLESS = 65536;
constexpr std::uint32_t OSCMNI_SCRATCHPAD_RECORD_HEADER_SIZE = 40;

// Header of one scratchpad record (40 bytes on the wire, big-endian, no padding).
struct OSCMNI_sScratchPadRecordType {
    // On the wire the fields take 2 + 8 + 4 + 4 + 4 + 1 + 1 + 16 = 40 bytes. In memory, alignment
    // adds 6 bytes after this field and 2 at the end, giving 48, so the struct can't be copied to
    // or from the wire as one block.
    std::uint16_t PartitionId;
    std::uint64_t PartitionOffset;
    std::uint32_t StartOfRecordData;
    std::uint32_t LogicalSize;
    std::uint32_t PhysicalSize;
    std::uint8_t CompressionAlgorithm;
    std::uint8_t ClientDataEncryptionAlgorithm;
    std::uint8_t ClientDataEncryptionTweak[16];
};

struct OSCMNI_sScratchPadPartitionOffsetType {
    std::uint16_t PartitionId;
    std::uint64_t Offset;
};

struct OSCMNI_sScratchPadPartitionStatType {
    std::uint16_t partitionId;
    std::uint64_t logicalSizeInBytes;
    std::uint64_t diskSpaceInBytes;
    std::uint64_t blocks;
    std::uint32_t blockSize;
};

// ---------------------------------------------------------------------------
// Work-in-progress extents
// ---------------------------------------------------------------------------
constexpr std::uint32_t OSCLTWIP_EXTENT_PARTITION_RECORD_SIZE = 4096;
constexpr std::uint32_t OSCLTWIP_MANIFEST_PARTITION_RECORD_SIZE = 65536;
constexpr std::uint8_t OSCMNI_WIP_VERSION = 0;
constexpr std::uint32_t OSCMNI_WIP_VERSION_SIZE = 1;
constexpr std::uint32_t OSCMNI_WIP_EXTENT_RECORD_SIZE = 24;
// One version byte plus one 24-byte extent record: 1 + 24 = 25.
constexpr std::uint32_t OSCMNI_WIP_EXTENT_FIRST_RECORD_SIZE = 25;
constexpr std::uint32_t OSCMNI_WIP_EXTENT_CACHE_ENTRY_MAX = 20000;

struct OSCMNI_sWIPExtentRecordType {
    std::uint64_t LogicalOffset;
    std::uint64_t PhysicalOffset;
    std::uint64_t Size;
};

struct OSCLTWIP_sPartitionType {
    std::uint16_t PartitionId;
    std::uint32_t RecordSize;
    std::uint64_t PartitionOffset;
    std::uint64_t PartitionSize;
};

// Pins the in-memory layout: a reordered or widened field stops the build here instead of silently
// moving the offsets.
static_assert(sizeof(OSCLTCHK_sChunkMetadataRecordType) == 32 &&
              offsetof(OSCLTCHK_sChunkMetadataRecordType, ChunkOffset) == 20 &&
              offsetof(OSCLTCHK_sChunkMetadataRecordType, CompressedSize) == 28);
// Checks the padded memory size, 48, and not the 40-byte wire size; the tweak starts at 30, after
// the two algorithm bytes.
static_assert(sizeof(OSCMNI_sScratchPadRecordType) == 48 &&
              offsetof(OSCMNI_sScratchPadRecordType, ClientDataEncryptionTweak) == 30);
// Three 8-byte fields leave no padding, so the struct size and the record size constant agree at
// 24. A fourth field would need both changed together.
static_assert(sizeof(OSCMNI_sWIPExtentRecordType) == OSCMNI_WIP_EXTENT_RECORD_SIZE);
