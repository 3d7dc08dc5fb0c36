// Shared helpers of the chunking-transaction files: call metrics, the operation order,
// the two fields the chunk and hash steps share, and the failure line.
#pragma once

#include <atomic>
#include <initializer_list>
#include <cstring>
#include <vector>

#include "../runtime/log_lines.hpp"
#include "vederivi/osclt_datapath_calls.h"

// The cuts tttd_get_break makes from a chunk boundary while at least the largest chunk
// remains, many at once: their lengths, at most maxLengths of them. 0 when the state is
// inside a chunk.
std::size_t tttd_cut_lengths(tttd_state state, const std::uint8_t* buf, std::size_t len, std::uint32_t* lengths,
                             std::size_t maxLengths);

// The count of largest-size cuts in a row behind a state at a chunk boundary (what the
// next cut depends on besides the bytes), read and set.
std::size_t tttd_consecutive_max(tttd_state state);
void tttd_set_consecutive_max(tttd_state state, std::size_t n);

namespace chk {

// Cuts of a stretch of bytes made from a guessed chunk start, as another thread chunks the
// bytes before it: once a true cut falls where a guessed one does, both being cuts at a
// break (below the largest size: a fresh state either way), every later cut is the guess's.
struct GuessedCuts {
    std::uint32_t from = 0;             // the guessed chunk start, a buffer offset
    std::vector<std::uint32_t> ends;    // buffer offsets where its chunks end, in order
    std::vector<bool> atBreak;          // whether that chunk was cut below the largest size
    std::size_t consecutiveMax = 0;     // the state's count after the last of them
};

// The cuts TTTD makes in buffer[from, end) from a fresh state at `from`, while at least
// the largest chunk is left, made with the scratch state given.
void guess_cuts(tttd_state scratch, const std::uint8_t* buffer, std::uint32_t from, std::uint32_t end, GuessedCuts* out);

// The chunk step of a TTTD transaction up to endOffset, as osCltChk_Chunk(endOffset, not
// the end of data), taking the guessed cuts (made up to the same endOffset) from where a
// true cut meets one: the same records and state as cutting every byte.
std::int32_t chunk_joining(OSCLTCHK_sChunkingContextType* c, std::uint32_t endOffset, const GuessedCuts& guess,
                           std::uint32_t* pOffsetReached);

// Metric slots of a transaction.
enum Metric : std::uint32_t {
    kStartTransaction = 0,
    kStartTransactionManBuf = 1,
    kChunk = 2,
    kHashChunks = 3,
    kHashThreadsTotal = 4,
    kHashThreadsSumOfMax = 5,
    kLoadClientSectionManifest = 6,
    kLoadServerSectionManifest = 7,
    kLoadClientSectionChunkData = 8,
    kLoadServerSectionChunkData = 9,
    kPopulateClientSectionManifestBuffer = 10,
    kPopulateServerSectionManifestBuffer = 11,
    kMarkNewClientChunks = 12,
    kMarkNewServerChunks = 13,
    kCompressNewChunks = 14,
    kDecompressNewChunks = 15,
    kPopulateClientSectionChunkData = 16,
    kPopulateServerSectionChunkData = 17,
    kGetChunkOffsetGivenChunkHash = 18,
    kEndTransaction = 19,
};

// Members may build their buffers on one transaction at once, so metrics are atomic.
inline void count(OSCLTCHK_sChunkingContextType* c, Metric m, std::uint64_t n = 1) {
    std::atomic_ref<std::uint64_t>(c->ChunkingAPICallMetrics.APICallCount[m]).fetch_add(n, std::memory_order_relaxed);
}
inline void add_time(OSCLTCHK_sChunkingContextType* c, Metric m, std::uint64_t micros) {
    std::atomic_ref<std::uint64_t>(c->ChunkingAPICallMetrics.APICallDuration[m])
        .fetch_add(micros, std::memory_order_relaxed);
}

// This thread's compression scratch of at least the given size, kept for its next task and
// for later workers; null when it cannot be had.
std::uint8_t* worker_scratch(std::size_t bytes);

// True when LZO1X-1 provably finds no match in the n bytes at p: its output is then every
// byte as a literal with the run's header and the end marker, longer than the input, and
// whoever keeps the shorter form keeps the input without compressing it. False says nothing.
bool lzo_finds_no_match(const std::uint8_t* p, std::uint32_t n);

// One new chunk's stored form: its LZO1X-1 form when that is smaller, written over the
// chunk's own bytes, else the chunk as it is (one the compressor provably cannot shorten
// is not compressed first). *stored is the size kept, less than size when compressed.
// scratch holds room bytes, at least the compressor's worst case for size.
std::int32_t compress_chunk(const OSCLTTBL_sLogContextType* log, std::uint8_t* chunk, std::uint32_t size,
                            std::uint8_t* scratch, std::uint32_t room, std::uint32_t* stored);

// What compressing a frame's payload of `bytes` in place may add to it: the region table
// (2 bytes and 17 per region, regions being at least the smallest region size); a region
// never grows.
constexpr std::uint64_t in_place_compression_room(std::uint64_t bytes) {
    return 2 + 17 * (bytes / OSCLTBUFFERCOMP_MIN_REGION_SIZE + 1);
}

struct Timer {
    OSCLTTIM_sTimeSpanType span{};
    Timer() { osCltTim_StartTimer(&span); }
    std::uint64_t micros() {
        osCltTim_StopTimer(&span);
        return osCltTim_GetElapsedTimeInMicroseconds(&span);
    }
};

// The chunk step and the hash step run at once on one transaction: the record count is
// published with release and read with acquire; the state is shared as a single value.
inline std::uint32_t record_count(OSCLTCHK_sChunkingContextType* c) {
    return std::atomic_ref<std::uint32_t>(c->ChunkManifestRecordCount).load(std::memory_order_acquire);
}
inline void publish_record_count(OSCLTCHK_sChunkingContextType* c, std::uint32_t n) {
    std::atomic_ref<std::uint32_t>(c->ChunkManifestRecordCount).store(n, std::memory_order_release);
}
inline OSCLTCHK_eOperationSequenceType state(OSCLTCHK_sChunkingContextType* c) {
    return std::atomic_ref<OSCLTCHK_eOperationSequenceType>(c->LastPerformedOperation).load(std::memory_order_acquire);
}
inline void set_state(OSCLTCHK_sChunkingContextType* c, OSCLTCHK_eOperationSequenceType s) {
    std::atomic_ref<OSCLTCHK_eOperationSequenceType>(c->LastPerformedOperation).store(s, std::memory_order_release);
}

inline std::int32_t fail(const OSCLTTBL_sLogContextType* log, const char* src, const char* func, std::int32_t status) {
    osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, src, func, __LINE__, "GOTO ReturnStatus = %d (%s).", static_cast<int>(status),
                 osClt_ErrorNumToString(status));
    return status;
}

// Upper-case hexadecimal of a SHA-1.
struct HashText {
    rDbgPrv_ChunkHashStringType text;
    explicit HashText(const std::uint8_t* hash) { rDbgPrv_GenerateString(text, hash, OSCLT_SHA1_HASH_LENGTH); }
};

inline void put_be16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}
inline std::uint16_t get_be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

inline bool same_hash(const std::uint8_t* a, const std::uint8_t* b) {
    return std::memcmp(a, b, OSCLT_SHA1_HASH_LENGTH) == 0;
}

// The operation-order check every transaction call makes: 0, or -1000 after its lines.
inline std::int32_t require_state(OSCLTCHK_sChunkingContextType* c, const char* src, const char* func,
                                  std::initializer_list<OSCLTCHK_eOperationSequenceType> allowed) {
    const OSCLTCHK_eOperationSequenceType st = state(c);
    for (auto a : allowed)
        if (st == a) return 0;
    osCltTbl_Log(&c->LogContext, OSCLT_LOG_LEVEL_ERROR, src, func, __LINE__,
                 "The API is not in a valid state with the last operation performed being %d.", static_cast<int>(st));
    return fail(&c->LogContext, src, func, OSCLT_ERR_INTERNAL_ERROR);
}

}  // namespace chk

// Error line, then the failure line, then return the status (inside a chunker call).
#define CHK_FAIL(log, status, ...)                                                                 \
    do {                                                                                          \
        osCltTbl_Log((log), OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__, __VA_ARGS__);        \
        return chk::fail((log), kSrc, __func__, (status));                                        \
    } while (0)

