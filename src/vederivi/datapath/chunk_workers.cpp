// Hashing, compression and decompression of a transaction's chunks, each spread over up
// to 16 workers on disjoint record ranges and joined before the call returns.
#include <algorithm>

#include "chunker_private.hpp"

namespace {

// CHK_FAIL expands to code that uses the name kSrc, so it must stay declared ahead of the
// functions below.
constexpr const char* kSrc = "objectstoreclient/lib/src/mod_chunker/ClientChunker";

// One worker's task and its result. The caller keeps these in a local array and hands out a
// pointer to each, so it must join every started worker before it returns.
struct OSCLTCHK_sThreadArgumentsType {
    OSCLTCHK_sChunkingContextType* pChunkingContext;
    std::uint32_t PrivateManifestStartChunk;
    std::uint32_t PrivateManifestEndChunk;  // inclusive
    // For hashing this is the length of the range. For the LZO workers it counts just the records
    // marked new, so it can be smaller than end - start + 1.
    std::uint32_t NumChunks;
    // Written by the worker and read by the caller only after a successful join, so it needs no
    // lock.
    std::int32_t ErrorCode;
    std::uint64_t Duration;  // microseconds (hashing workers)
    const OSCLTTBL_sLogContextType* pLogContext;
};

// Keeps t in 1 to OSCLTCHK_MAX_THREADS: zero would later be a divisor, and more would run past the
// fixed args and handles arrays. CHK_FAIL has already logged the failure and returned from here,
// so callers just pass the code on.
std::int32_t check_threads(OSCLTCHK_sChunkingContextType* c, std::uint32_t t) {
    const auto* log = &c->LogContext;
    if (t == 0) CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "The number of threads must be greater than or equal to one.");
    if (t > OSCLTCHK_MAX_THREADS)
        CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "The number of threads (%u) can't exceed max allowed (%u).", t,
                 OSCLTCHK_MAX_THREADS);
    return 0;
}

// Hashes each record of the range, reading the shared buffer and writing only the ChunkHash of its
// own records, so workers need no locking between them. The end is inclusive, so a range holds at
// least one record.
void* osCltChkPrv_PerformHashing(void* p) {
    auto* a = static_cast<OSCLTCHK_sThreadArgumentsType*>(p);
    if (a == nullptr) {
        osCltTbl_Log(nullptr, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__, "The given arguments pointer is null.");
        return nullptr;
    }
    chk::Timer timer;
    OSCLTCHK_sChunkingContextType* c = a->pChunkingContext;
    const std::uint8_t* buffer = c->ByteStreamBuffer.pBufferLocation;
    for (std::uint32_t k = a->PrivateManifestStartChunk; k <= a->PrivateManifestEndChunk; ++k) {
        OSCLTCHK_sChunkMetadataRecordType& rec = c->pChunkManifestBuffer[k];
        if (osCltHsh_CalculateHash(a->pLogContext, buffer + rec.ChunkOffset, rec.UncompressedSize, rec.ChunkHash) != 0) {
            // Stops at the first failure and leaves the rest of the range unhashed. Duration stays
            // 0, and the caller does not count a failed worker's time.
            a->ErrorCode = OSCLT_ERR_INTERNAL_ERROR;
            return nullptr;
        }
    }
    a->ErrorCode = 0;
    a->Duration = timer.micros();
    return nullptr;
}

// The start of an LZO worker: its arguments and the engine. Until it ends well its
// result is a failure.
bool lzo_worker_ready(OSCLTCHK_sThreadArgumentsType* a, const char* func) {
    if (a == nullptr) {
        osCltTbl_Log(nullptr, OSCLT_LOG_LEVEL_ERROR, kSrc, func, __LINE__, "The given arguments pointer is null.");
        return false;
    }
    // Set before anything can fail, so each early return in the two LZO workers reports an error
    // without setting it again. Only the last step of a worker clears it.
    a->ErrorCode = OSCLT_ERR_INTERNAL_ERROR;
    if (const std::int32_t rc = osCltLzo_InitCompressor(a->pLogContext); rc != 0) {
        osCltTbl_Log(a->pLogContext, OSCLT_LOG_LEVEL_ERROR, kSrc, func, __LINE__, "Error starting compressor, %d.", rc);
        return false;
    }
    return true;
}

// Compresses the new chunks of one range, each over its own bytes in the buffer. ChunkOffset and
// UncompressedSize stay as they were, so a shortened chunk leaves a gap behind it and no other
// chunk moves.
void* osCltChkPrv_PerformCompression(void* p) {
    auto* a = static_cast<OSCLTCHK_sThreadArgumentsType*>(p);
    if (!lzo_worker_ready(a, __func__)) return nullptr;
    const auto* log = a->pLogContext;
    OSCLTCHK_sChunkingContextType* c = a->pChunkingContext;
    std::uint8_t* buffer = c->ByteStreamBuffer.pBufferLocation;
    // Room for the LZO1X-1 worst case of the largest chunk a record can describe.
    const std::uint32_t room = osclt_lzo_output_room(0xFFFF);
    // One scratch area serves the whole loop because it is sized for the largest chunk. It belongs
    // to the thread and is kept for later tasks, so it is not freed here.
    std::uint8_t* scratch = chk::worker_scratch(room);
    if (scratch == nullptr) {
        osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__, "Failed to allocate %u bytes of memory.", room);
        return nullptr;
    }
    std::uint32_t done = 0;
    for (std::uint32_t k = a->PrivateManifestStartChunk; k <= a->PrivateManifestEndChunk; ++k) {
        OSCLTCHK_sChunkMetadataRecordType& rec = c->pChunkManifestBuffer[k];
        // Ranges are cut by the number of new chunks, so records that are not new can lie between
        // them and are passed over without being counted.
        if (!rec.IsNewChunkData) continue;
        // Tested before the chunk is touched: one more new record than the share means the marks
        // and the count disagree. The log prints done + 1, the chunk that would have been too
        // many.
        if (done == a->NumChunks) {
            osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                         "Too many chunks processed (%u/%u), manifestOffset=%u, manifest(%u-%u)", done + 1,
                         a->NumChunks, k, a->PrivateManifestStartChunk, a->PrivateManifestEndChunk);
            return nullptr;
        }
        std::uint32_t stored = 0;
        if (chk::compress_chunk(log, buffer + rec.ChunkOffset, rec.UncompressedSize, scratch, room, &stored) != 0)
            return nullptr;
        // The algorithm follows from the size kept. A chunk of 8000 bytes stored in 5000 is marked
        // LZO1X-1; one kept as it is has stored equal to 8000 and is marked uncompressed, so a
        // reader knows not to run the engine on it.
        rec.CompressionAlogrithm =
            stored < rec.UncompressedSize ? OSCLTCHK_LZO1X_1_COMPRESSION : OSCLTCHK_NO_COMPRESSION;
        // The cast loses nothing: stored is at most UncompressedSize, which fits in 16 bits.
        rec.CompressedSize = static_cast<std::uint16_t>(stored);
        ++done;
    }
    // Catches the opposite case, fewer new records in the range than were handed out. The result
    // then stays the failure set at the start.
    if (done != a->NumChunks) {
        osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                     "Incorrect chunks processed (%u/%u), manifest start/end (%u/%u)).", done, a->NumChunks,
                     a->PrivateManifestStartChunk, a->PrivateManifestEndChunk);
        return nullptr;
    }
    a->ErrorCode = 0;
    return nullptr;
}

// Expands the new chunks of one range. The caller has already put each chunk's stored bytes at the
// start of a slot of its full size, so input and output share the slot; the output is therefore
// built in scratch and copied back afterwards.
void* osCltChkPrv_PerformDecompression(void* p) {
    auto* a = static_cast<OSCLTCHK_sThreadArgumentsType*>(p);
    if (!lzo_worker_ready(a, __func__)) return nullptr;
    const auto* log = a->pLogContext;
    OSCLTCHK_sChunkingContextType* c = a->pChunkingContext;
    std::uint8_t* buffer = c->ByteStreamBuffer.pBufferLocation;
    for (std::uint32_t k = a->PrivateManifestStartChunk; k <= a->PrivateManifestEndChunk; ++k) {
        OSCLTCHK_sChunkMetadataRecordType& rec = c->pChunkManifestBuffer[k];
        if (!rec.IsNewChunkData) continue;
        // A chunk stored uncompressed needs no engine: the caller's move has already put its bytes
        // in their slot.
        if (rec.CompressionAlogrithm == OSCLTCHK_NO_COMPRESSION) continue;
        // An unknown algorithm value ends the worker rather than being handed to the LZO engine as
        // if it were LZO data.
        if (rec.CompressionAlogrithm != OSCLTCHK_LZO1X_1_COMPRESSION) {
            osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                         "Server returned unsupported compression algorithm : %u for chunk : %u.",
                         static_cast<unsigned>(rec.CompressionAlogrithm), k);
            return nullptr;
        }
        // Bounded by the chunk: anything that expands past it is an overrun, refused.
        std::uint8_t* scratch = chk::worker_scratch(rec.UncompressedSize);
        if (scratch == nullptr) {
            osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__, "Failed to allocate %u bytes of memory.",
                         static_cast<unsigned>(rec.UncompressedSize));
            return nullptr;
        }
        // Goes in as the room in scratch and comes back as the number of bytes produced.
        std::uint32_t outLen = rec.UncompressedSize;
        // A compressed size of zero cannot hold a valid stream, so it is turned into a failure
        // without calling the engine.
        const std::int32_t rc = rec.CompressedSize == 0
                                    ? OSCLT_ERR_INTERNAL_ERROR
                                    : osCltLzo_Decompress(log, buffer + rec.ChunkOffset, rec.CompressedSize,
                                                          scratch, &outLen);
        if (rc != 0) {
            osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                         "Decompression failed for chunk : %u, callStatus : %d.", k, rc);
            return nullptr;
        }
        // Too short an output is refused as well, because copying it would leave old bytes at the
        // end of the slot.
        if (outLen != rec.UncompressedSize) {
            osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                         "Decompressed data size mismatch for chunk : %u. Expected : %u, got : %u.", k,
                         static_cast<unsigned>(rec.UncompressedSize), outLen);
            return nullptr;
        }
        std::memcpy(buffer + rec.ChunkOffset, scratch, outLen);
        // The record now describes plain bytes of full size, matching the slot. It changes only
        // after the copy, so a failed chunk keeps its compressed description.
        rec.CompressionAlogrithm = OSCLTCHK_NO_COMPRESSION;
        rec.CompressedSize = static_cast<std::uint16_t>(outLen);
    }
    a->ErrorCode = 0;
    return nullptr;
}

// Shares U new chunks among T workers (q + 1 for the first r), each range found by scanning
// for records marked new, and starts each worker once its range is known. Returns the
// number of chunks handed out; started counts the workers running.
std::int32_t spread_new_chunks(OSCLTCHK_sChunkingContextType* c, std::uint32_t U, std::uint32_t T,
                               OSCLTTHREAD_FUNCTION worker, OSCLTCHK_sThreadArgumentsType* args,
                               OSCLTTHREAD_HANDLE* handles, std::uint32_t* started, std::uint32_t* handedOut) {
    const auto* log = &c->LogContext;
    const std::uint32_t n = c->ChunkManifestRecordCount;
    // Callers keep T between 1 and U, so each share is at least one. With U = 10 and T = 4, q is 2
    // and r is 2, giving shares of 3, 3, 2 and 2.
    const std::uint32_t q = U / T, r = U % T;
    std::uint32_t scan = 0;
    for (std::uint32_t t = 0; t < T; ++t) {
        const std::uint32_t share = q + (t < r ? 1 : 0);
        std::uint32_t start = scan, end = scan, found = 0;
        // The loop ends when the share is filled, not at a record index. With new records 1, 4, 5
        // and 9 and two workers, the first gets 1 to 4 and the second 5 to 9, passing over 6 to 8
        // itself.
        for (std::uint32_t k = scan; found < share; ++k) {
            // Fewer records are marked new than U promised. Workers started earlier are still
            // running at this point, so the caller must join them even though this returns an
            // error.
            if (k >= n) {
                osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                             "Unable to find MarkedNewChunk in manifest, thread (%u/%u), chunk (%u/%u).", t, T, found,
                             share);
                return chk::fail(log, kSrc, __func__, OSCLT_ERR_INTERNAL_ERROR);
            }
            if (!c->pChunkManifestBuffer[k].IsNewChunkData) continue;
            if (found == 0) start = k;
            end = k;
            ++found;
        }
        // The next search starts past this worker's last record, so ranges never overlap and the
        // scan never reads a record that a running worker may be changing.
        scan = end + 1;
        // Filled in completely before the thread is created, since the worker may start reading it
        // at once.
        args[t] = OSCLTCHK_sThreadArgumentsType{c, start, end, share, 0, 0, log};
        if (const std::int32_t rc = osCltThr_CreateThread(log, &handles[t], 0, worker, &args[t]); rc != 0) {
            osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__, "Unable to start thread %u, error %d.", t,
                         rc);
            return chk::fail(log, kSrc, __func__, OSCLT_ERR_INTERNAL_ERROR);
        }
        // Counted only once the thread exists, so join_workers never waits on a handle that was
        // not set.
        ++*started;
        *handedOut += share;
    }
    return 0;
}

// Joins every started worker; the first failure becomes the result.
std::int32_t join_workers(OSCLTCHK_sChunkingContextType* c, std::uint32_t started,
                          const OSCLTCHK_sThreadArgumentsType* args, const OSCLTTHREAD_HANDLE* handles,
                          std::int32_t status, bool decompression) {
    const auto* log = &c->LogContext;
    // Goes on after a failure, because the remaining workers still use the caller's local arrays.
    // A status that is already an error on entry is kept, and later worker errors are then not
    // logged.
    for (std::uint32_t t = 0; t < started; ++t) {
        if (osCltThr_JoinThread(log, handles[t]) != 0) {
            // The flag only selects how the thread number is printed; the outcome is the same for
            // both callers.
            if (decompression)
                osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__, "Unable to stop thread %ld.",
                             static_cast<long>(t));
            else
                osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__, "Unable to stop thread %d.",
                             static_cast<int>(t));
            // When the join fails the worker may not have finished, so its ErrorCode is not read.
            if (status == 0) status = OSCLT_ERR_INTERNAL_ERROR;
        } else if (args[t].ErrorCode != 0 && status == 0) {
            if (decompression)
                osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                             "There was an error (%d) in the thread. %ld.", args[t].ErrorCode, static_cast<long>(t));
            else
                osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                             "There was an error (%d) in the thread. %u.", args[t].ErrorCode, t);
            status = OSCLT_ERR_INTERNAL_ERROR;
        }
    }
    return status;
}

}  // namespace

// Hashes the records added since the last successful call and reports the buffer offset they
// reach. It can be called repeatedly while the chunk step is still adding records, each call
// taking up where ChunkHashedCount stands.
std::int32_t osCltChk_HashChunks(OSCLTCHK_sChunkingContextType* c, std::uint16_t numThreads,
                                 std::uint32_t* pOffsetReached) {
    if (c == nullptr) CHK_FAIL(nullptr, OSCLT_CLTERR_NULL_PARAMETER, "The given pChunkingContext is null.");
    const auto* log = &c->LogContext;
    if (pOffsetReached == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "The given pOffsetReached is null.");
    chk::count(c, chk::kHashChunks);
    chk::Timer timer;
    if (auto rc = check_threads(c, numThreads); rc != 0) return rc;
    // Read once and used throughout. The acquire load pairs with the release store that publishes
    // the count, so records below C are complete; any added later wait for the next call.
    const std::uint32_t C = chk::record_count(c);
    // Nothing was added since the last call, so no worker starts, but the offset is still reported
    // below.
    if (c->ChunkHashedCount == C) {
        OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "No chunks to hash");
    } else {
        if (auto rc = chk::require_state(c, kSrc, __func__, {CHUNK_OPERATION, HASH_CHUNKS_OPERATION}); rc != 0)
            return rc;
        const std::uint32_t N = C - c->ChunkHashedCount;
        // Uses only as many workers as have a minimum load, with at least one and at most
        // numThreads. If the minimum were 10, 35 records would give 3 workers, or 2 if the caller
        // allowed only 2.
        std::uint16_t W = static_cast<std::uint16_t>(N / OSCLTPRV_HASH_MNINIMUM_CHUNKS_PER_THREAD);
        if (W == 0) W = 1;
        if (numThreads < W) W = numThreads;
        if (W != numThreads) OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "Reduced numberOfThreads to %u", unsigned{W});
        const std::uint32_t q = N / W, r = N % W;
        OSCLTCHK_sThreadArgumentsType args[OSCLTCHK_MAX_THREADS];
        OSCLTTHREAD_HANDLE handles[OSCLTCHK_MAX_THREADS];
        std::uint32_t started = 0, handedOut = 0, next = c->ChunkHashedCount;
        std::int32_t status = 0;
        for (std::uint32_t t = 0; t < W; ++t) {
            const std::uint32_t share = q + (t < r ? 1 : 0);
            // Every record from next on needs hashing, so ranges simply follow one another without
            // a scan. With N = 10, W = 3 and next = 20, q is 3 and r is 1, and the ranges are 20
            // to 23, 24 to 26 and 27 to 29.
            args[t] = OSCLTCHK_sThreadArgumentsType{c, next, next + share - 1, share, 0, 0, log};
            OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG,
                         "Thread (%u/%u) hashing %u chunks, total (%u/%u), manifest start/end (%u/%u)", t, unsigned{W},
                         share, handedOut + share, N, next, next + share - 1);
            if (const std::int32_t rc = osCltThr_CreateThread(log, &handles[t], 0, osCltChkPrv_PerformHashing, &args[t]);
                rc != 0) {
                osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                             "Unable to start thread %u, error %d.", t, rc);
                status = OSCLT_ERR_INTERNAL_ERROR;
                // Leaves the loop instead of returning: the workers already started point into
                // args and must be joined first.
                break;
            }
            ++started;
            handedOut += share;
            next += share;
        }
        if (status == 0 && handedOut != N) {
            osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                         "Incorrect chunks processed (%u/%u), manifestOffset=%u.", handedOut, N, next);
            status = OSCLT_ERR_INTERNAL_ERROR;
        }
        // Two views of the hashing time: the total adds up all workers, the other takes the
        // slowest one of each call. Workers of 300, 500 and 400 microseconds add 1200 to the first
        // and 500 to the second.
        std::uint64_t maxDuration = 0;
        for (std::uint32_t t = 0; t < started; ++t) {
            if (osCltThr_JoinThread(log, handles[t]) != 0) {
                osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__, "Unable to stop thread %u.", t);
                if (status == 0) status = OSCLT_ERR_INTERNAL_ERROR;
            } else if (args[t].ErrorCode != 0) {
                osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                             "There was an error (%d) in the thread. %u.", args[t].ErrorCode, t);
                if (status == 0) status = OSCLT_ERR_INTERNAL_ERROR;
            } else {
                chk::count(c, chk::kHashThreadsTotal);
                chk::count(c, chk::kHashThreadsSumOfMax);
                chk::add_time(c, chk::kHashThreadsTotal, args[t].Duration);
                maxDuration = std::max(maxDuration, args[t].Duration);
            }
        }
        chk::add_time(c, chk::kHashThreadsSumOfMax, maxDuration);
        // Returns before ChunkHashedCount moves, so another call would start again from the same
        // record.
        if (status != 0) return chk::fail(log, kSrc, __func__, status);
    }
    chk::set_state(c, HASH_CHUNKS_OPERATION);
    // Set to C and not to the current record count, which the chunk step may have raised
    // meanwhile; those newer records would otherwise be skipped unhashed.
    c->ChunkHashedCount = C;
    // The end of the last hashed chunk: offset 12000 and size 3000 give 15000. With no records the
    // answer is 0, as C - 1 would wrap around.
    const std::uint32_t offset =
        C == 0 ? 0 : c->pChunkManifestBuffer[C - 1].ChunkOffset + c->pChunkManifestBuffer[C - 1].UncompressedSize;
    *pOffsetReached = offset;
    OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "WRITEBYTESLOWBW: Hashed up to offset %u in Buffer %u", offset,
                 static_cast<unsigned>(c->ChunkingTransactionId));
    OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "pOffsetReached: %u", offset);
    chk::add_time(c, chk::kHashChunks, timer.micros());
    return 0;
}

// Gives each new chunk its stored form, compressed or not. The marking step must be the last
// operation; success, even with no new chunks, moves the transaction on, so a second call in a row
// is refused.
std::int32_t osCltChk_CompressNewChunks(OSCLTCHK_sChunkingContextType* c, std::uint16_t numThreads, bool compress) {
    if (c == nullptr) CHK_FAIL(nullptr, OSCLT_CLTERR_NULL_PARAMETER, "The given pChunkingContext is null.");
    const auto* log = &c->LogContext;
    chk::count(c, chk::kCompressNewChunks);
    chk::Timer timer;
    if (auto rc = check_threads(c, numThreads); rc != 0) return rc;
    if (auto rc = chk::require_state(c, kSrc, __func__, {MARK_NEW_CHUNKS_OPERATION}); rc != 0) return rc;
    const std::uint32_t U = c->UnmatchedChunkCount;
    if (U == 0) {
        OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "No unmatched chunks to compress");
    } else {
        std::uint32_t T = numThreads;
        // No more workers than chunks, so that every share is at least one, as spread_new_chunks
        // needs.
        if (U < T) {
            T = U;
            OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "Reduced numberOfThreads to %u", T);
        }
        std::uint32_t handedOut = 0;
        std::int32_t status = 0;
        // Without compression only two fields per record change, so the calling thread does it
        // alone. They must still be set, since they describe the stored form of the chunk.
        if (!compress) {
            for (std::uint32_t k = 0; k < c->ChunkManifestRecordCount; ++k) {
                OSCLTCHK_sChunkMetadataRecordType& rec = c->pChunkManifestBuffer[k];
                if (!rec.IsNewChunkData) continue;
                rec.CompressionAlogrithm = OSCLTCHK_NO_COMPRESSION;
                rec.CompressedSize = rec.UncompressedSize;
                ++handedOut;
            }
            OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "Not compressing %u chunks, total (%u)", handedOut, U);
        } else {
            OSCLTCHK_sThreadArgumentsType args[OSCLTCHK_MAX_THREADS];
            OSCLTTHREAD_HANDLE handles[OSCLTCHK_MAX_THREADS];
            std::uint32_t started = 0;
            status = spread_new_chunks(c, U, T, osCltChkPrv_PerformCompression, args, handles, &started, &handedOut);
            // Called whatever spread_new_chunks returned, since some workers may be running even
            // when it failed.
            status = join_workers(c, started, args, handles, status, false);
            if (status != 0) return chk::fail(log, kSrc, __func__, status);
        }
        // On the uncompressed path handedOut is the number of marks found, so a disagreement with
        // UnmatchedChunkCount, either way, shows up here and keeps the state from advancing.
        if (handedOut != U)
            CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR,
                     "Incorrect chunks processed. unmatchedChunkCount (%u) != pChunkingContext->UnmatchedChunkCount (%u).",
                     handedOut, U);
    }
    chk::set_state(c, COMPRESS_NEW_CHUNKS_OPERATION);
    chk::add_time(c, chk::kCompressNewChunks, timer.micros());
    return 0;
}

// Expands the new chunks within the transaction's own buffer in two steps: the stored bytes are
// first spread out into full-size slots by this thread, then workers expand each slot. The buffer
// must have room for the uncompressed sizes of all new chunks.
std::int32_t osCltChk_DecompressNewChunks(OSCLTCHK_sChunkingContextType* c, std::uint32_t numThreads) {
    if (c == nullptr) CHK_FAIL(nullptr, OSCLT_CLTERR_NULL_PARAMETER, "The given pChunkingContext is null.");
    const auto* log = &c->LogContext;
    chk::count(c, chk::kDecompressNewChunks);
    chk::Timer timer;
    // Adds the elapsed time on every return from here on, failures included. It is declared after
    // timer and so destroyed before it, which keeps the pointer valid.
    struct AddTime {
        OSCLTCHK_sChunkingContextType* c;
        chk::Timer* t;
        ~AddTime() { chk::add_time(c, chk::kDecompressNewChunks, t->micros()); }
    } addTime{c, &timer};
    const std::uint32_t U = c->UnmatchedChunkCount;
    // Comes before the thread check, so a call with no new chunks succeeds whatever numThreads is.
    if (U == 0) return 0;
    if (auto rc = check_threads(c, numThreads); rc != 0) return rc;
    // Move each new chunk's stored bytes to the start of a slot of its uncompressed size;
    // the slots end at the end of the buffer, in record order.
    std::int64_t P = c->ByteStreamBuffer.BufferSize;
    std::uint8_t* buffer = c->ByteStreamBuffer.pBufferLocation;
    // Runs from last to first so that a move never lands on bytes still waiting. In a buffer of
    // 100, chunks stored as 20 bytes at 0 and 30 at 20, with full sizes 40 and 50, go to 10 and
    // 50: the second first, because the first one's new place, 10 to 29, covers part of the
    // second's old one.
    for (std::int64_t k = static_cast<std::int64_t>(c->ChunkManifestRecordCount) - 1; k >= 0; --k) {
        OSCLTCHK_sChunkMetadataRecordType& rec = c->pChunkManifestBuffer[k];
        if (!rec.IsNewChunkData) continue;
        P -= rec.UncompressedSize;
        // Three ways the layout can fail: the slots need more than the whole buffer, a slot would
        // start before the chunk's present bytes, or the stored form is too big for its slot and
        // would spill into the next. P is signed so that the first case shows as a negative value.
        if (P < 0 || P < rec.ChunkOffset || rec.CompressedSize > rec.UncompressedSize)
            CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR,
                     "Internal chunk data buffer can't hold uncompressed data. uncompressedChunkDataOffset (%ld), "
                     "ChunkOffset (%u) at Chunk : %ld.",
                     static_cast<long>(P), rec.ChunkOffset, static_cast<long>(k));
        // Old and new places can overlap, as with 20 bytes moving from 0 to 10, so memcpy would
        // not do.
        std::memmove(buffer + P, buffer + rec.ChunkOffset, rec.CompressedSize);
        // The workers find their input through this offset and write the expanded chunk back to
        // it.
        rec.ChunkOffset = static_cast<std::uint32_t>(P);
    }
    std::uint32_t T = numThreads;
    if (U < T) {
        T = U;
        OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "Reduced numberOfThreads to %u", T);
    }
    OSCLTCHK_sThreadArgumentsType args[OSCLTCHK_MAX_THREADS];
    OSCLTTHREAD_HANDLE handles[OSCLTCHK_MAX_THREADS];
    std::uint32_t started = 0, handedOut = 0;
    // Started only after all moves are done; from then on each worker writes only to the slots and
    // records of its own range.
    std::int32_t status = spread_new_chunks(c, U, T, osCltChkPrv_PerformDecompression, args, handles, &started, &handedOut);
    // Records the mismatch without returning, so the join below still takes place.
    if (status == 0 && handedOut != U) {
        osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                     "Incorrect chunks processed. unmatchedChunkCount (%u) != numUnmatchedChunks (%u).", handedOut, U);
        status = OSCLT_ERR_INTERNAL_ERROR;
    }
    status = join_workers(c, started, args, handles, status, true);
    if (status != 0) return chk::fail(log, kSrc, __func__, status);
    return 0;
}
