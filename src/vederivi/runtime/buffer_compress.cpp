// Region-wise in-place compression of frame bodies and payloads: a big-endian region
// table followed by the regions, each LZO1X-1 compressed or stored as is.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "vederivi/osclt_runtime.h"
#include "vederivi/osclt_services.h"
#include "work_crew.hpp"

namespace {

constexpr const char* kSrc = "objectstoreclient/lib/src/mod_lib/ClientBufferCompress";
// One byte for the algorithm and four 32-bit numbers: 1 + 4 * 4 = 17.
constexpr std::uint32_t kRecordSize = 17;
// Also the length of the fixed argument arrays in the compressor, so the requested count is
// checked against it before they are filled.
constexpr std::uint32_t kMaxThreads = 16;

// The in-memory form of a table entry. The compiler pads it beyond 17 bytes, so it is written and
// read field by field and never copied to the buffer as a block. Both offsets count from the start
// of the buffer.
struct RegionRecord {
    std::uint8_t CompressionAlgo;
    std::uint32_t CompressedRegionSize;
    std::uint32_t CompressedRegionOffset;
    std::uint32_t UncompressedRegionSize;
    std::uint32_t UncompressedRegionOffset;
};

// One worker's share of the job. The workers share the buffer and the record table without a lock,
// because their region ranges don't overlap and each writes only its own regions and records.
struct ThreadArg {
    const OSCLTTBL_sLogContextType* pLogContext;
    std::uint8_t* pBufferLocation;
    std::uint32_t uncompressedContentsSize;
    std::uint32_t normalRegionSize;
    RegionRecord* pRegionInfo;
    std::uint32_t numRegions;
    std::uint16_t threadFirstRegion;
    // Inclusive, so a share can't be empty.
    std::uint16_t threadLastRegion;
    std::int32_t ErrorCode;
};

void put_be32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// The first three bytes are widened to unsigned before the shift; as plain int, a top byte of 0x80
// or more would be shifted into the sign bit.
std::uint32_t get_be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Returns the status it was given, so a caller can log and leave in one statement.
std::int32_t fail(const OSCLTTBL_sLogContextType* ctx, std::int32_t status) {
    OSCLT_LOG_GOTO(ctx, kSrc, status);
    return status;
}

// Compresses the regions of one share, leaving the result of each at the region's own start. Sizes
// and algorithm go into the table; the compressed offsets can't be known until all workers are
// done, so the caller fills them in.
void* compress_thread(void* p) {
    auto* arg = static_cast<ThreadArg*>(p);
    // Without an argument there is no ErrorCode to set, so the log line is the only trace.
    if (arg == nullptr) {
        osCltTbl_Log(nullptr, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__, "The given arguments pointer is null.");
        return nullptr;
    }
    const auto* ctx = arg->pLogContext;
    if (const std::int32_t rc = osCltLzo_InitCompressor(ctx); rc != 0) {
        osCltTbl_Log(ctx, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__, "Error starting compressor, %d.", rc);
        arg->ErrorCode = fail(ctx, OSCLT_ERR_INTERNAL_ERROR);
        return nullptr;
    }
    const std::uint32_t R = arg->normalRegionSize;
    // Sized for the compressor's output on a full region, which can be longer than the input. The
    // one area serves the worker's regions in turn.
    const std::size_t areaSize = osclt_lzo_output_room(R);  // R is at most OSCLTBUFFERCOMP_MAX_REGION_SIZE
    std::unique_ptr<std::uint8_t[]> area(new (std::nothrow) std::uint8_t[areaSize]);
    if (!area) {
        osCltTbl_Log(ctx, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__, "Failed to allocate %u bytes of memory.",
                     static_cast<unsigned>(areaSize));
        arg->ErrorCode = fail(ctx, OSCLT_CLTERR_MALLOC_FAILURE);
        return nullptr;
    }
    // k is 32 bits wide although the bounds are 16, so the loop still ends when the last region is
    // 65535.
    for (std::uint32_t k = arg->threadFirstRegion; k <= arg->threadLastRegion; ++k) {
        RegionRecord& rec = arg->pRegionInfo[k];
        rec.UncompressedRegionOffset = k * R;
        // The last region takes what is left: contents of 2R + 5 bytes give regions of R, R and 5.
        rec.UncompressedRegionSize = (k == arg->numRegions - 1) ? arg->uncompressedContentsSize - k * R : R;
        std::uint8_t* region = arg->pBufferLocation + rec.UncompressedRegionOffset;
        // Set anew for each region, because the compressor replaces the capacity with the length
        // it produced.
        std::uint32_t outLen = static_cast<std::uint32_t>(areaSize);
        if (osCltLzo_Compress(ctx, region, rec.UncompressedRegionSize, area.get(), &outLen) != 0) {
            arg->ErrorCode = fail(ctx, OSCLT_ERR_INTERNAL_ERROR);
            return nullptr;
        }
        // Compression must save at least one byte; at equal length the region stays as it is. The
        // copied-back bytes therefore never reach into the next region, which another worker may
        // be reading.
        if (outLen < rec.UncompressedRegionSize) {
            rec.CompressionAlgo = OSCLTBUFFERCOMP_ALGO_LZO1X_1;
            rec.CompressedRegionSize = static_cast<std::uint32_t>(outLen);
            std::memcpy(region, area.get(), outLen);
        } else {
            rec.CompressionAlgo = OSCLTBUFFERCOMP_ALGO_NONE;
            rec.CompressedRegionSize = rec.UncompressedRegionSize;
        }
    }
    arg->ErrorCode = 0;
    return nullptr;
}

// Restores one region to its uncompressed offset. The caller chooses the order, since writing this
// region can cover the compressed bytes of a neighbour.
std::int32_t decompress_one_region(const OSCLTTBL_sLogContextType* ctx, std::uint8_t* buf, const RegionRecord& rec,
                                   std::uint32_t index, std::uint8_t* area, std::size_t areaSize) {
    if (rec.CompressionAlgo == OSCLTBUFFERCOMP_ALGO_NONE) {
        if (rec.CompressedRegionSize != rec.UncompressedRegionSize) {
            osCltTbl_Log(ctx, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                         "Data size mismatch for NO_COMPRESSION region %u. Compressed : %u, uncompressed : %u.", index,
                         rec.CompressedRegionSize, rec.UncompressedRegionSize);
            return fail(ctx, OSCLT_ERR_INTERNAL_ERROR);
        }
        // memmove, because source and destination of a stored region may overlap when it moves by
        // less than its length.
        std::memmove(buf + rec.UncompressedRegionOffset, buf + rec.CompressedRegionOffset, rec.CompressedRegionSize);
        return 0;
    }
    if (rec.CompressionAlgo == OSCLTBUFFERCOMP_ALGO_LZO1X_1) {
        std::uint32_t outLen = static_cast<std::uint32_t>(areaSize);
        // An empty compressed region is an error without asking the decompressor.
        const std::int32_t rc =
            rec.CompressedRegionSize == 0
                ? OSCLT_ERR_INTERNAL_ERROR
                : osCltLzo_Decompress(ctx, buf + rec.CompressedRegionOffset, rec.CompressedRegionSize, area, &outLen);
        if (rc != 0) {
            osCltTbl_Log(ctx, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                         "Decompression failed for region %u, callStatus : %d.", index, rc);
            return fail(ctx, OSCLT_ERR_INTERNAL_ERROR);
        }
        // A stream can decode without error and still have the wrong length. This is checked
        // before the copy, so a short or long result doesn't reach the buffer.
        if (outLen != rec.UncompressedRegionSize) {
            osCltTbl_Log(ctx, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                         "Decompressed data size mismatch for region %u. Expected : %u, got : %u.", index,
                         rec.UncompressedRegionSize, static_cast<unsigned>(outLen));
            return fail(ctx, OSCLT_ERR_INTERNAL_ERROR);
        }
        // The output went to a separate area first, because the compressed input may lie where the
        // result has to go.
        std::memcpy(buf + rec.UncompressedRegionOffset, area, outLen);
        return 0;
    }
    osCltTbl_Log(ctx, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__, "Did not expect Compression Algorithm to be %u .",
                 static_cast<unsigned>(rec.CompressionAlgo));
    return fail(ctx, OSCLT_ERR_INTERNAL_ERROR);
}

// Checks both directions make first, in this order: the buffer, its size, the contents
// within it, the size output. `func` names the public call in the lines.
std::int32_t check_buffer_args(const OSCLTTBL_sLogContextType* ctx, const char* func, bool compressing,
                               const std::uint8_t* pBufferLocation, std::uint32_t bufferSize,
                               std::uint32_t contentsSize, const std::uint32_t* pResultSize) {
    // Takes func so that the lines name the public call and not this helper.
    auto log = [ctx, func](const char* fmt, auto... args) {
        osCltTbl_Log(ctx, OSCLT_LOG_LEVEL_ERROR, kSrc, func, __LINE__, fmt, args...);
    };
    if (pBufferLocation == nullptr) {
        log("The data buffer pointer is NULL.");
        return fail(ctx, OSCLT_CLTERR_NULL_PARAMETER);
    }
    if (bufferSize == 0) {
        log("The containing buffer size must be greater than zero.");
        return fail(ctx, OSCLT_CLTERR_NULL_PARAMETER);
    }
    // Contents that fill the buffer exactly are accepted here; the compressor may still find no
    // room for its table later.
    if (contentsSize > bufferSize) {
        log("%s data size %u is bigger than the buffer that holds it %d.", compressing ? "Uncompressed" : "Compressed",
            contentsSize, static_cast<int>(bufferSize));
        return fail(ctx, OSCLT_ERR_INVALID_BUFFER_SIZE);
    }
    // Checked before either caller handles empty contents, since they then write 0 through this
    // pointer.
    if (pResultSize == nullptr) {
        log("The %s size pointer is NULL.", compressing ? "compressed" : "uncompressed");
        return fail(ctx, OSCLT_CLTERR_NULL_PARAMETER);
    }
    return 0;
}

}  // namespace

// Gives the buffer size that suffices for contents of the given size at any allowed region size.
// The smallest regions need the most table entries, and a region never takes more than its own
// length. For 3 * MIN + 1 bytes there are 4 regions, so the result is the contents plus 4 * 17 + 2
// = 70.
std::int32_t osCltBufferCompress_CalculateDimensioning(const OSCLTTBL_sLogContextType* pLogContext,
                                                       std::uint32_t maxSizeOfUncompressedBuffer,
                                                       std::uint32_t* pSizeOfBuf) {
    if (pSizeOfBuf == nullptr) return fail(pLogContext, OSCLT_CLTERR_NULL_PARAMETER);
    const std::uint64_t m = maxSizeOfUncompressedBuffer;
    *pSizeOfBuf = static_cast<std::uint32_t>(m + kRecordSize * ((m + OSCLTBUFFERCOMP_MIN_REGION_SIZE - 1) /
                                                                 OSCLTBUFFERCOMP_MIN_REGION_SIZE) + 2);
    return 0;
}

// Compresses in place in three steps: the workers shrink each region where it lies, the regions
// are moved together behind the space for the table, and the table is written. The first step
// overwrites the contents, so after a later failure the original data is no longer in the buffer.
std::int32_t osCltBufferCompress_Compress(const OSCLTTBL_sLogContextType* pLogContext, std::uint8_t* pBufferLocation,
                                          std::uint32_t bufferSize, std::uint32_t uncompressedContentsSize,
                                          std::uint32_t normalRegionSize, std::uint32_t requestedThreadCount,
                                          std::uint32_t* pCompressedContentsSize) {
    const auto* ctx = pLogContext;
    auto log = [ctx](const char* fmt, auto... args) {
        osCltTbl_Log(ctx, OSCLT_LOG_LEVEL_ERROR, kSrc, "osCltBufferCompress_Compress", __LINE__, fmt, args...);
    };
    if (const std::int32_t rc = check_buffer_args(ctx, __func__, true, pBufferLocation, bufferSize,
                                                  uncompressedContentsSize, pCompressedContentsSize);
        rc != 0)
        return rc;
    if (normalRegionSize < OSCLTBUFFERCOMP_MIN_REGION_SIZE || normalRegionSize > OSCLTBUFFERCOMP_MAX_REGION_SIZE) {
        log("The normal region size of %u is invalid.", normalRegionSize);
        return fail(ctx, OSCLT_ERR_INTERNAL_ERROR);
    }
    if (requestedThreadCount < 1 || requestedThreadCount > kMaxThreads) {
        log("Invalid thread count of %u.", requestedThreadCount);
        return fail(ctx, OSCLT_ERR_INTERNAL_ERROR);
    }
    // Empty contents get no table at all, not even a count of zero; the decompressor treats size 0
    // the same way.
    if (uncompressedContentsSize == 0) {
        *pCompressedContentsSize = 0;
        return 0;
    }
    const std::uint32_t R = normalRegionSize;
    // Rounded up, so a partial last region counts.
    const std::uint32_t N = (uncompressedContentsSize + R - 1) / R;
    std::vector<RegionRecord> table;
    // The exception is turned into a status here, so it doesn't leave the function.
    try {
        table.assign(N, RegionRecord{});
    } catch (const std::bad_alloc&) {
        log("Failed to allocate %u bytes of memory.", static_cast<unsigned>(N * sizeof(RegionRecord)));
        return fail(ctx, OSCLT_CLTERR_MALLOC_FAILURE);
    }
    // With no more workers than regions, each share has at least one; an empty share would make
    // next + count - 1 wrong.
    const std::uint32_t T = std::min(requestedThreadCount, N);
    ThreadArg args[kMaxThreads];
    void* parts[kMaxThreads];
    std::int32_t status = 0;
    std::uint32_t next = 0;
    for (std::uint32_t t = 0; t < T; ++t) {
        // The remainder goes to the first shares. Ten regions on four workers give 3, 3, 2 and 2,
        // that is regions 0-2, 3-5, 6-7 and 8-9.
        const std::uint32_t count = N / T + (t < N % T ? 1 : 0);
        args[t] = ThreadArg{ctx, pBufferLocation, uncompressedContentsSize, R, table.data(), N,
                            static_cast<std::uint16_t>(next), static_cast<std::uint16_t>(next + count - 1), 0};
        parts[t] = &args[t];
        next += count;
    }
    // The regions on the kept helper threads and this one.
    osclt_crew::run_all(ctx, compress_thread, parts, T);
    // The shares are looked at in full before giving up, so each failed one has its own line.
    for (std::uint32_t t = 0; t < T; ++t) {
        if (args[t].ErrorCode != 0) {
            log("There was an error (%d) in thread %u.", args[t].ErrorCode, t);
            status = OSCLT_ERR_INTERNAL_ERROR;
        }
    }
    if (status != 0) {
        log("There was an error in spawning/joining the threads.");
        return fail(ctx, OSCLT_ERR_INTERNAL_ERROR);
    }
    // The first region follows the count and the table: for three regions at 2 + 3 * 17 = 53.
    std::uint64_t offset = 2 + std::uint64_t{kRecordSize} * N;
    for (auto& rec : table) {
        rec.CompressedRegionOffset = static_cast<std::uint32_t>(offset);
        offset += rec.CompressedRegionSize;
    }
    *pCompressedContentsSize = static_cast<std::uint32_t>(std::min<std::uint64_t>(offset, UINT32_MAX));
    // The needed size has already been stored, capped at 32 bits, so the caller learns it even on
    // this failure. The test comes before the moves, which could otherwise write past the buffer.
    if (offset > bufferSize) {
        log("Cannot fit compressed data into available space. Require %u but have only %u",
            static_cast<unsigned>(*pCompressedContentsSize), bufferSize);
        return fail(ctx, OSCLT_ERR_INTERNAL_ERROR);
    }
    // The shift (compressed - uncompressed offset) falls from region to region, so the
    // regions moving towards the end are a prefix, moved last-first; the rest go first-first.
    for (std::uint32_t k = N; k-- > 0;) {
        const auto& rec = table[k];
        // Take R as 1000 for the arithmetic, with compressed sizes 980, 500 and 400. The regions
        // go from 0, 1000 and 2000 to 53, 1033 and 1533. This pass moves region 1, then region 0,
        // whose new end at 1033 would have covered the start of region 1.
        if (rec.CompressedRegionOffset > rec.UncompressedRegionOffset)
            std::memmove(pBufferLocation + rec.CompressedRegionOffset, pBufferLocation + rec.UncompressedRegionOffset,
                         rec.CompressedRegionSize);
    }
    for (std::uint32_t k = 0; k < N; ++k) {
        const auto& rec = table[k];
        // In the same example only region 2 moves here, from 2000 down to 1533. A region whose two
        // offsets are equal is left alone by both passes.
        if (rec.CompressedRegionOffset < rec.UncompressedRegionOffset)
            std::memmove(pBufferLocation + rec.CompressedRegionOffset, pBufferLocation + rec.UncompressedRegionOffset,
                         rec.CompressedRegionSize);
    }
    // The count and table are written last, because until the moves are done this space still
    // holds the start of region 0.
    pBufferLocation[0] = static_cast<std::uint8_t>(N >> 8);
    pBufferLocation[1] = static_cast<std::uint8_t>(N);
    for (std::uint32_t k = 0; k < N; ++k) {
        // Entry k starts at 2 + 17k, so entry 1 is at byte 19. The field order must match the one
        // the decompressor reads.
        std::uint8_t* p = pBufferLocation + 2 + kRecordSize * k;
        p[0] = table[k].CompressionAlgo;
        put_be32(p + 1, table[k].CompressedRegionSize);
        put_be32(p + 5, table[k].CompressedRegionOffset);
        put_be32(p + 9, table[k].UncompressedRegionSize);
        put_be32(p + 13, table[k].UncompressedRegionOffset);
    }
    return 0;
}

// Reads and checks the whole table before changing a byte of the contents, then restores the
// regions in place in two passes. A failure during the passes leaves the buffer partly restored.
std::int32_t osCltBufferCompress_Decompress(const OSCLTTBL_sLogContextType* pLogContext,
                                            std::uint8_t* pBufferLocation, std::uint32_t bufferSize,
                                            std::uint32_t compressedContentsSize,
                                            std::uint32_t* pUncompressedContentsSize) {
    const auto* ctx = pLogContext;
    auto log = [ctx](const char* fmt, auto... args) {
        osCltTbl_Log(ctx, OSCLT_LOG_LEVEL_ERROR, kSrc, "osCltBufferCompress_Decompress", __LINE__, fmt, args...);
    };
    if (const std::int32_t rc = check_buffer_args(ctx, __func__, false, pBufferLocation, bufferSize,
                                                  compressedContentsSize, pUncompressedContentsSize);
        rc != 0)
        return rc;
    if (compressedContentsSize == 0) {
        *pUncompressedContentsSize = 0;
        return 0;
    }
    // The region count alone takes two bytes.
    if (compressedContentsSize == 1) return fail(ctx, EOSCLT_MOD_TRANSPORT_UNFRAMING_FRAME_OVERRUN_ERROR);
    // Big-endian: bytes 1 and 2 mean 258 regions.
    const std::uint32_t N = (std::uint32_t{pBufferLocation[0]} << 8) | pBufferLocation[1];
    if (N == 0) {
        log("Buffer decompressor found there were zero regions.");
        return fail(ctx, OSCLT_ERR_INTERNAL_ERROR);
    }
    std::vector<RegionRecord> table;
    try {
        table.resize(N);
    } catch (const std::bad_alloc&) {
        log("Failed to allocate %u bytes of memory.", static_cast<unsigned>(N * sizeof(RegionRecord)));
        return fail(ctx, OSCLT_CLTERR_MALLOC_FAILURE);
    }
    // Makes sure the entries read below lie within the received bytes; three regions need at least
    // 53.
    if (2 + std::uint64_t{kRecordSize} * N > compressedContentsSize)
        return fail(ctx, EOSCLT_MOD_TRANSPORT_UNFRAMING_FRAME_OVERRUN_ERROR);
    std::uint64_t total = 0;
    std::size_t areaSize = 0;
    bool anyCompressed = false;
    // N stands for no region moving toward the end, which also makes the first restoring pass
    // empty.
    std::uint32_t firstToEnd = N;
    std::uint32_t lastToStart = 0;
    // Needed because lastToStart is 0 both for no such region and for region 0 alone.
    bool haveToStart = false;
    // The lowest offset the next region's compressed bytes may start at, at first just behind the
    // table.
    std::uint64_t nextFree = 2 + std::uint64_t{kRecordSize} * N;
    for (std::uint32_t k = 0; k < N; ++k) {
        const std::uint8_t* p = pBufferLocation + 2 + kRecordSize * k;
        RegionRecord& rec = table[k];
        rec.CompressionAlgo = p[0];
        rec.CompressedRegionSize = get_be32(p + 1);
        rec.CompressedRegionOffset = get_be32(p + 5);
        rec.UncompressedRegionSize = get_be32(p + 9);
        rec.UncompressedRegionOffset = get_be32(p + 13);
        // The uncompressed regions must join without gap or overlap from offset 0, so the expected
        // offset is the sum of the sizes before. That sum is stored for the caller before the
        // failure.
        if (rec.UncompressedRegionOffset != total) {
            *pUncompressedContentsSize = static_cast<std::uint32_t>(total);
            log("Offset mismatch for region %u. Expected : %u, got : %u.", k, static_cast<unsigned>(total),
                rec.UncompressedRegionOffset);
            return fail(ctx, OSCLT_ERR_INTERNAL_ERROR);
        }
        // Kept in 64 bits so that large claimed sizes can't wrap and slip past the comparison with
        // the buffer size.
        total += rec.UncompressedRegionSize;
        // Bytes the appliance claims for a region must lie within what it sent.
        if (std::uint64_t{rec.CompressedRegionOffset} + rec.CompressedRegionSize > compressedContentsSize)
            return fail(ctx, EOSCLT_MOD_TRANSPORT_UNFRAMING_FRAME_OVERRUN_ERROR);
        // The two in-place passes below restore every region without overwriting bytes
        // still to be moved only when the regions follow the table in order, apart, and
        // those moving toward the end come last, as a compressor lays them out. Any other
        // table would come back as wrong bytes, reported as success.
        if (rec.CompressedRegionOffset < nextFree ||
            (rec.CompressedRegionOffset >= rec.UncompressedRegionOffset && firstToEnd != N))
            return fail(ctx, EOSCLT_MOD_TRANSPORT_UNFRAMING_FRAME_OVERRUN_ERROR);
        nextFree = std::uint64_t{rec.CompressedRegionOffset} + rec.CompressedRegionSize;
        if (rec.CompressionAlgo == OSCLTBUFFERCOMP_ALGO_LZO1X_1) {
            anyCompressed = true;
            // Only LZO regions go through the area; stored ones are moved directly and don't count
            // for its size.
            areaSize = std::max<std::size_t>(areaSize, rec.UncompressedRegionSize);
        }
        // With compressed offsets 53, 1033 and 1533 and uncompressed offsets 0, 1000 and 2000,
        // regions 0 and 1 move toward the start and region 2 toward the end. That gives
        // lastToStart 1 and firstToEnd 2.
        if (rec.CompressedRegionOffset < rec.UncompressedRegionOffset) {
            if (firstToEnd == N) firstToEnd = k;
        } else {
            lastToStart = k;
            haveToStart = true;
        }
    }
    *pUncompressedContentsSize = static_cast<std::uint32_t>(std::min<std::uint64_t>(total, UINT32_MAX));
    // Only now is the full size known; past this test the restored regions fit in the buffer.
    if (total > bufferSize) {
        log("Decompressed regions will not fit in buffer. Given : %u, require : %u.", bufferSize,
            static_cast<unsigned>(*pUncompressedContentsSize));
        return fail(ctx, OSCLT_ERR_INTERNAL_ERROR);
    }
    std::unique_ptr<std::uint8_t[]> area;
    // If the regions are all stored, neither the area nor the compressor library is needed.
    if (anyCompressed) {
        area.reset(new (std::nothrow) std::uint8_t[areaSize == 0 ? 1 : areaSize]);
        if (!area) {
            log("Failed to allocate %u bytes of memory.", static_cast<unsigned>(areaSize));
            return fail(ctx, OSCLT_CLTERR_MALLOC_FAILURE);
        }
        if (const std::int32_t rc = osCltLzo_InitCompressor(ctx); rc != 0) {
            log("Error starting decompressor, %d.", rc);
            return fail(ctx, OSCLT_ERR_INTERNAL_ERROR);
        }
    }
    // Runs from the last region down to firstToEnd. A region growing toward the end can cover the
    // compressed bytes of the one after it, so that one must be restored first. The bytes of
    // earlier regions lie below and stay intact.
    for (std::uint32_t k = N; k-- > firstToEnd;) {
        const std::int32_t rc = decompress_one_region(ctx, pBufferLocation, table[k], k, area.get(), areaSize);
        if (rc != 0) return rc;
    }
    if (haveToStart) {
        // Runs upward for the opposite reason: a region written toward the start ends where the
        // next one's result begins, which isn't beyond that region's compressed bytes.
        for (std::uint32_t k = 0; k <= lastToStart; ++k) {
            const auto& rec = table[k];
            // A stored region already in its place needs no work. An LZO region with equal offsets
            // still has to be decompressed.
            if (rec.CompressionAlgo == OSCLTBUFFERCOMP_ALGO_NONE &&
                rec.CompressedRegionOffset == rec.UncompressedRegionOffset &&
                rec.CompressedRegionSize == rec.UncompressedRegionSize)
                continue;
            const std::int32_t rc = decompress_one_region(ctx, pBufferLocation, rec, k, area.get(), areaSize);
            if (rc != 0) return rc;
        }
    }
    return 0;
}
