// In-process stand-in for the teaming data calls of the byte-stream pipelines, linked in
// place of the teaming layer. It keeps one object in memory (bytes, section manifests and
// a chunk index by SHA-1), drives the chunker as the teaming layer does, checks every chunk
// it is sent, and has knobs for the faults a store can show.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "vederivi/osclt_datapath_calls.h"
#include "vederivi/osclt_teaming.h"

namespace fake_teaming {

using Hash = std::array<std::uint8_t, 20>;

struct ChunkRef {
    Hash hash;
    std::uint16_t size;
};

enum class ChunkFault { None, Hash, Length, Algorithm };

struct Knobs {
    // Status returned by a call, by name: "MatchSection", "StoreSection", "WriteBytes",
    // "ReadBytes", "ReadParentExtentBytes", "GetSectionManifest", "GetSectionChunks", "Flush",
    // "CloneExtent", "ScratchPadStat", the seeks "SeekToWriteBytes", "SeekToReadBytes",
    // "SeekToWriteSections", "SeekToReadSections", "SeekToCloneExtents",
    // "SeekToReadParentExtents", and "OpenParent", "CloseParent", "GetExtentRegions",
    // "VerifyExtent", "GetTransportStatistics", "GetCachedServerCapabilities".
    std::map<std::string, std::int32_t> status;
    // Reads deliver at most this many bytes (0: no cap), flagged partial or not.
    std::uint32_t readCap = 0;
    bool readCapFlagged = true;
    // Reads report one byte more than they delivered.
    bool readOverreport = false;
    // A byte read at one of these object offsets fails with the status given.
    std::map<std::uint64_t, std::int32_t> readStatusAt;
    // Store replies.
    std::uint8_t sectionsStored = 1;
    int lastIdDelta = 0;
    // Match replies list the missing chunks backwards.
    bool unmatchedBackwards = false;
    // Chunk data handed to a section read.
    ChunkFault chunkFault = ChunkFault::None;
    // Section manifests report one chunk more than they carry.
    bool manifestCountOff = false;
    // Off for benchmarks: chunk data is counted but neither checked nor kept.
    bool keepData = true;
    // Compression as the teaming layer asks for it.
    std::uint16_t threadCount = 8;
    bool compress = true;
    // Clone replies: bytes cloned (negative: every byte asked for), the three fault flags
    // and the bad extent reported with them.
    std::int64_t cloneBytes = -1;
    bool clonePartial = false, clonePastEnd = false, cloneNotOpen = false;
    OSCMN_sObjectKeyExtentType cloneBad{};
    // Scratchpad stat answers one record fewer than asked, or its records in reverse order.
    bool spStatShort = false;
    bool spStatSwapped = false;
    // Scratchpad reads cut this many bytes off the end of their reply.
    std::uint32_t spShortFrames = 0;
};

// A scratchpad partition the store holds: its bytes and every frame written to it.
struct SpPartition {
    std::uint32_t recordSize = 0;
    std::vector<std::uint8_t> bytes;
    std::vector<std::vector<std::uint8_t>> frames;
};

// What the store reports of a scratchpad partition.
struct SpStat {
    std::uint64_t logicalSize;
    std::uint64_t blocks;
    std::uint32_t blockSize;
};

// One clone request as the store saw it.
struct CloneRequest {
    std::uint32_t cacheSize;
    std::vector<OSCMN_sObjectKeyExtentType> parents;
    OSCMN_sExtentType child;
};

// One seek as the store saw it: the call ("WriteBytes", "ReadBytes", "WriteSections",
// "ReadSections", "CloneExtents", "ReadParentExtents"), its arguments and its answer.
struct SeekRecord {
    std::string call;
    std::uint64_t offset;
    bool truncate;
    bool raw;
    std::uint32_t requested;
    std::int32_t status;
};

// One flush: the end offset, the two flags and the answer.
struct FlushRecord {
    std::uint64_t offset;
    bool checkpointOnly;
    bool keepOutstandingTransactions;
    std::int32_t status;
};

struct Store {
    std::mutex mu;
    Knobs knobs;
    std::vector<std::uint8_t> object;
    std::map<std::uint64_t, std::vector<ChunkRef>> sections;  // by object offset
    std::map<Hash, std::vector<std::uint8_t>> chunks;
    std::map<Hash, int> chunkStores;  // how often each chunk's data arrived
    std::map<std::string, std::vector<std::uint8_t>> parents;
    int matchCalls = 0, storeCalls = 0, writeCalls = 0, readCalls = 0, parentReadCalls = 0, manifestCalls = 0,
        chunkCalls = 0, chunksRequested = 0, flushCalls = 0;
    std::uint64_t compressedBytesReceived = 0;
    std::vector<std::uint64_t> readOffsets;  // of every byte read, in the order asked
    std::vector<CloneRequest> clones;
    std::map<std::uint16_t, SpStat> spPartitions;  // stat answers of partitions not in spData
    std::map<std::uint16_t, SpPartition> spData;
    std::uint64_t spBytesReceived = 0;  // frame bytes written, headers included
    int spStatCalls = 0, spWriteCalls = 0, spReadCalls = 0, spTruncateCalls = 0;
    std::vector<std::vector<std::uint16_t>> spSyncs;
    std::vector<OSCMNI_sScratchPadPartitionOffsetType> spTruncates;
    std::vector<std::uint32_t> spReadRequestSizes;
    // What the cached server capabilities report.
    OSCMN_sServerCapabilitiesType capabilities{};
    // Seeks agree to this buffer or section size when not 0, else to what was asked.
    std::uint32_t agreedSize = 0;
    std::vector<SeekRecord> seeks;
    std::vector<FlushRecord> flushes;
    // Parent opens and closes ("open <key>", "close <key>"), region and verify requests.
    std::vector<std::string> parentCalls;
    int regionCalls = 0, verifyCalls = 0;
    // Object size a flush reports (negative: the bytes the store holds).
    std::int64_t flushSize = -1;

    // Puts partition bytes as if written earlier.
    void put_sp(std::uint16_t id, std::uint32_t recordSize, std::vector<std::uint8_t> bytes);

    // Puts an object made of the given chunks, all in one section at offset 0.
    void put_object(const std::vector<std::vector<std::uint8_t>>& chunkBytes);
};

// Installs a store for the fake calls while it lives.
class Guard {
public:
    Guard();
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Store store;
};

Hash sha1(const std::uint8_t* p, std::size_t n);

}  // namespace fake_teaming
