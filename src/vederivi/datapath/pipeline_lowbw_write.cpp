// Low-bandwidth write: the byte stream is collected in two section buffers, chunked and
// hashed by worker threads as it arrives, and each full buffer is matched and its new
// chunks stored by a worker while the caller fills the other buffer.
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>

#include "../runtime/zeroed_pages.hpp"
#include "pipeline_private.hpp"

namespace {

constexpr const char* kSrc = "objectstoreclient/lib/src/mod_pipeline/ClientPipelinePrivate";
constexpr std::uint32_t OSCLTPLNPRV_CHUNKING_THRESHOLD = 0x27FFFF;
constexpr std::uint32_t OSCLTPLNPRV_HASHING_THRESHOLD = 0x4FFFFF;

using Ctx = pln::Ctx;
using Session = OSCLTPLNPRV_sLowBWWritePipelineContextType;

Session& lbw(Ctx* p) { return p->SessionUnion.LowBandwidthWriteSession; }

// Offsets the chunk and hash threads write while other threads read them.
std::uint32_t load(std::uint32_t& v) { return std::atomic_ref<std::uint32_t>(v).load(std::memory_order_acquire); }
void store(std::uint32_t& v, std::uint32_t x) { std::atomic_ref<std::uint32_t>(v).store(x, std::memory_order_release); }

std::uint32_t run_off_area(const Ctx* p) {
    const Session& w = p->SessionUnion.LowBandwidthWriteSession;
    if (p->ObjectStorageMode.DedupeMode == OSCMN_DEDUPEMODE_FIXED_BLOCK_DEDUPE)
        return p->ObjectStorageMode.FixedBlockSizeUsed;
    return w.VarFixChunkSize != 0 ? w.VarFixChunkSize : OSCLTPRV_SECTION_AVERAGE_MAX_CHUNK_SIZE;
}

std::int32_t fail(Ctx* p, std::int32_t status, const char* func) { return chk::fail(&p->LogContext, kSrc, func, status); }

// Room past the section that a stream buffer keeps for sending its new chunks from
// itself: a record head per chunk, and what compressing the payload in place may add.
std::uint64_t send_room(std::uint32_t maxSectionChunks, std::uint32_t maxChunkDataSize) {
    return std::uint64_t{OSCLTCHK_CHUNK_RECORD_SIZE} * maxSectionChunks + chk::in_place_compression_room(maxChunkDataSize);
}

// New chunks go out from the stream buffer itself, with no copy, when one appliance takes
// them all and a whole section with a head per chunk is within the agreed chunk data
// size; a team gets a set of chunks per member, copied.
bool send_in_place(Ctx* p) {
    const Session& w = lbw(p);
    return !p->pTeamingDataContext->TeamingMode &&
           std::uint64_t{p->DataBufferSize} + std::uint64_t{OSCLTCHK_CHUNK_RECORD_SIZE} * w.MaximumSectionChunks <=
               w.TransportChunkDataBuffer.BufferSize &&
           w.ByteStreamBuffer[0].BufferSize >=
               p->DataBufferSize + send_room(w.MaximumSectionChunks, w.TransportChunkDataBuffer.BufferSize);
}

std::int32_t start_transaction(Ctx* p, std::uint32_t bufferId) {
    Session& w = lbw(p);
    OSCMN_sBufferType b{p->DataBufferSize, w.ByteStreamBuffer[bufferId].pBufferLocation};
    const std::int32_t rc = osCltChk_StartTransaction(&p->LogContext, &b, static_cast<std::uint8_t>(bufferId),
                                                      w.TttdState, w.MaximumSectionChunks, &p->ObjectStorageMode,
                                                      p->pSessionOptions, &w.ExternalChunker, w.VarFixChunkSize,
                                                      &w.pChunkingTransactionContext[bufferId]);
    if (rc != 0) {
        osCltTbl_Log(&p->LogContext, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                     "Failed to start transaction for buffer %d, error %d.", static_cast<int>(bufferId), rc);
        return fail(p, OSCLT_ERR_INTERNAL_ERROR, __func__);
    }
    w.LowBandwidthStatistics.NumberOfTransactionsStarted += 1;
    return 0;
}

std::int32_t chunk_current(Ctx* p, std::uint32_t target, bool isEndOfData) {
    Session& w = lbw(p);
    chk::Timer t;
    std::uint32_t reached = 0;
    const std::int32_t rc = osCltChk_Chunk(w.pChunkingTransactionContext[w.WritingToBufferId], target, isEndOfData,
                                           &reached);
    if (rc != 0) return rc;
    if (target != 0) store(w.DataBufferChunkedUpToOffset, reached);
    w.LowBandwidthStatistics.TotalChunkingTime += t.micros();
    w.LowBandwidthStatistics.ChunkingCallCount += 1;
    return 0;
}

std::int32_t hash_current(Ctx* p) {
    Session& w = lbw(p);
    chk::Timer t;
    std::uint32_t reached = 0;
    const std::int32_t rc = osCltChk_HashChunks(w.pChunkingTransactionContext[w.WritingToBufferId],
                                                static_cast<std::uint16_t>(p->ThreadCount), &reached);
    if (rc != 0) return rc;
    store(w.DataBufferHashedUpToOffset, reached);
    w.LowBandwidthStatistics.TotalHashingTime += t.micros();
    w.LowBandwidthStatistics.HashingCallCount += 1;
    return 0;
}

void* osCltPlnPrv_PerformHash(void* arg) {
    Ctx* p = static_cast<Ctx*>(arg);
    Session& w = lbw(p);
    if (hash_current(p) != 0) {
        osCltTbl_Log(&p->LogContext, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                     "Failed to asynchronously hash the chunks.");
        w.HashThreadContext.ThreadErrorCode = fail(p, OSCLT_ERR_INTERNAL_ERROR, __func__);
        return nullptr;
    }
    w.HashThreadContext.ThreadErrorCode = 0;
    return nullptr;
}

std::int32_t osCltPlnPrv_WaitForHashThread(Ctx* p) {
    auto& slot = lbw(p).HashThreadContext;
    if (!slot.WaitForHashThreadToJoin) return 0;
    if (osCltThr_JoinThread(&p->LogContext, slot.ThreadHandle) != 0) return fail(p, OSCLT_ERR_INTERNAL_ERROR, __func__);
    slot.WaitForHashThreadToJoin = false;
    return slot.ThreadErrorCode;
}

// The pipeline's chunk-and-hash thread, made at its first step and kept to the end. It
// chunks whatever the caller has handed over of the writing buffer, batch by batch, while
// the caller goes on filling it or waits for the other section to be sent, and has its
// chunks hashed as it goes; the caller waits for it only to drain a full buffer or at End.
struct ChunkWorker {
    std::mutex mu;
    std::condition_variable wake;     // bytes handed over, a drain asked, or the end
    std::condition_variable drained;  // the drain asked is done
    std::uint32_t filled = 0;         // bytes of the writing buffer it may chunk
    bool pending = false;             // bytes handed over since it last looked
    bool drain = false;               // chunk and hash all it has, then clear this
    bool quit = false;
    bool idle = false;                // waiting to be woken
    std::int32_t error = 0;           // the first failure; it does nothing after one
    OSCLTTHREAD_HANDLE thread{};
    // The helper that guesses the cuts of a step's second half while the worker cuts the
    // first (TTTD with two threads or more); its state and cuts are kept for every step.
    bool hasHelper = false;
    std::condition_variable helperCv;  // a guess asked, or made
    bool guessing = false;
    const std::uint8_t* guessBuffer = nullptr;
    std::uint32_t guessEnd = 0;
    tttd_state guessState = nullptr;
    chk::GuessedCuts guess;
    OSCLTTHREAD_HANDLE helper{};
};

// Steps at least this long are cut by the worker and its helper together.
constexpr std::uint32_t kSplitFrom = 2u << 20;

void* osCltPlnPrv_GuessCuts(void* arg) {
    Ctx* p = static_cast<Ctx*>(arg);
    auto& k = *static_cast<ChunkWorker*>(lbw(p).pChunkWorker);
    std::unique_lock<std::mutex> lock(k.mu);
    for (;;) {
        k.helperCv.wait(lock, [&] { return k.guessing || k.quit; });
        if (!k.guessing) return nullptr;
        lock.unlock();
        chk::guess_cuts(k.guessState, k.guessBuffer, k.guess.from, k.guessEnd, &k.guess);
        lock.lock();
        k.guessing = false;
        k.helperCv.notify_all();
    }
}

// A chunk step up to target: with the helper, the second half's cuts are guessed while
// the worker cuts the first half, and taken from where the true cuts meet them.
std::int32_t chunk_step(Ctx* p, ChunkWorker& k, std::uint32_t target) {
    Session& w = lbw(p);
    const std::uint32_t from = load(w.DataBufferChunkedUpToOffset);
    if (!k.hasHelper || target - from < kSplitFrom) return chunk_current(p, target, false);
    OSCLTCHK_sChunkingContextType* c = w.pChunkingTransactionContext[w.WritingToBufferId];
    chk::Timer t;
    {
        std::lock_guard<std::mutex> lock(k.mu);
        k.guessBuffer = c->ByteStreamBuffer.pBufferLocation;
        k.guess.from = from + (target - from) / 2;
        k.guessEnd = target;
        k.guessing = true;
    }
    k.helperCv.notify_all();
    std::uint32_t reached = 0;
    std::int32_t rc = osCltChk_Chunk(c, k.guess.from, false, &reached);
    {
        std::unique_lock<std::mutex> lock(k.mu);
        k.helperCv.wait(lock, [&] { return !k.guessing; });
    }
    if (rc == 0) rc = chk::chunk_joining(c, target, k.guess, &reached);
    if (rc != 0) return rc;
    store(w.DataBufferChunkedUpToOffset, reached);
    w.LowBandwidthStatistics.TotalChunkingTime += t.micros();
    w.LowBandwidthStatistics.ChunkingCallCount += 1;
    return 0;
}

ChunkWorker* worker_of(Ctx* p) { return static_cast<ChunkWorker*>(lbw(p).pChunkWorker); }

std::uint32_t handed_over(ChunkWorker& k) {
    std::lock_guard<std::mutex> lock(k.mu);
    return k.filled;
}

// Starts a hash step of the chunks cut so far once the last one is over.
std::int32_t start_hash_step(Ctx* p) {
    Session& w = lbw(p);
    std::int32_t rc = osCltPlnPrv_WaitForHashThread(p);
    if (rc == 0) {
        w.HashThreadContext = OSCLTPLNPRV_sHashThreadContextType{};
        rc = osCltThr_CreateThread(&p->LogContext, &w.HashThreadContext.ThreadHandle, 0, osCltPlnPrv_PerformHash, p);
        if (rc == 0) w.HashThreadContext.WaitForHashThreadToJoin = true;
    }
    if (rc != 0) {
        osCltTbl_Log(&p->LogContext, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__, "Failed to spawn off hasher");
        return fail(p, OSCLT_ERR_INTERNAL_ERROR, __func__);
    }
    return 0;
}

// Once the worker has started, the unchunked bytes it goes on with: it keeps up with the
// caller, so that a full buffer leaves it little to do.
constexpr std::uint32_t kChunkAhead = 1u << 20;

// One turn of the worker: batches of chunking up to what the caller has handed over,
// read again before each batch, each followed by the hash test. Without a drain it stops
// while fewer than kChunkAhead bytes are left; a drain chunks all, then hashes the rest
// before it returns.
std::int32_t chunk_turn(Ctx* p, ChunkWorker& k, bool draining) {
    Session& w = lbw(p);
    const std::uint32_t runOff = run_off_area(p);
    const std::uint32_t batch = OSCLTPLNPRV_HASHING_THRESHOLD + 1 + runOff;
    for (;;) {
        const std::uint32_t from = load(w.DataBufferChunkedUpToOffset);
        const std::uint32_t target = handed_over(k);
        const std::uint32_t left = target - from;
        if (left < (draining ? runOff : kChunkAhead)) break;
        const bool last = left < 2 * batch;
        if (chunk_step(p, k, last ? target : from + batch) != 0) {
            osCltTbl_Log(&p->LogContext, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                         "Failed to asynchronously chunk the data.");
            return fail(p, OSCLT_ERR_INTERNAL_ERROR, __func__);
        }
        if (load(w.DataBufferChunkedUpToOffset) - load(w.DataBufferHashedUpToOffset) > OSCLTPLNPRV_HASHING_THRESHOLD)
            if (const std::int32_t rc = start_hash_step(p); rc != 0) return rc;
        if (last && draining) break;
    }
    if (!draining) return 0;
    if (const std::int32_t rc = osCltPlnPrv_WaitForHashThread(p); rc != 0) return rc;
    if (load(w.DataBufferChunkedUpToOffset) != load(w.DataBufferHashedUpToOffset) && hash_current(p) != 0) {
        osCltTbl_Log(&p->LogContext, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                     "Failed to asynchronously hash the chunks.");
        return fail(p, OSCLT_ERR_INTERNAL_ERROR, __func__);
    }
    return 0;
}

void* osCltPlnPrv_PerformChunkAndHash(void* arg) {
    Ctx* p = static_cast<Ctx*>(arg);
    Session& w = lbw(p);
    ChunkWorker& k = *worker_of(p);
    std::unique_lock<std::mutex> lock(k.mu);
    for (;;) {
        k.idle = true;
        k.wake.wait(lock, [&] { return k.pending || k.drain || k.quit; });
        k.idle = false;
        if (!k.drain && k.quit) break;
        const bool draining = k.drain;
        k.pending = false;
        if (k.error == 0) {
            lock.unlock();
            chk::Timer turnTimer;
            const std::int32_t rc = chunk_turn(p, k, draining);
            w.LowBandwidthStatistics.TotalChunkHashThreadTime += turnTimer.micros();
            lock.lock();
            if (k.error == 0) k.error = rc;
        }
        if (draining) {
            k.drain = false;
            k.drained.notify_all();
        }
    }
    // A turn that failed may leave its hash step running; the caller reads this after the join.
    if (const std::int32_t rc = osCltPlnPrv_WaitForHashThread(p); k.error == 0) k.error = rc;
    return nullptr;
}

// Has the worker chunk and hash everything handed over, up to the caller's offset; its
// failure, if it had one (also kept in the slot the session checks).
std::int32_t osCltPlnPrv_WaitForChunkAndHashThread(Ctx* p) {
    ChunkWorker* k = worker_of(p);
    if (k == nullptr) return 0;
    std::unique_lock<std::mutex> lock(k->mu);
    k->filled = p->DataBufferOffset;
    k->drain = true;
    k->wake.notify_one();
    k->drained.wait(lock, [&] { return !k->drain; });
    const std::int32_t rc = k->error;
    lock.unlock();
    if (rc != 0) {
        lbw(p).ChunkThreadContext.ThreadErrorCode = rc;
        osCltTbl_Log(&p->LogContext, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                     "Failed to asynchronously chunk the chunks. Error %d (%s).", rc, osClt_ErrorNumToString(rc));
    }
    return rc;
}

// Ends the worker, which joins its last hash step, without chunking what is left: its
// first failure, or the join's.
std::int32_t stop_chunk_worker(Ctx* p) {
    ChunkWorker* k = worker_of(p);
    if (k == nullptr) return 0;
    {
        std::lock_guard<std::mutex> lock(k->mu);
        k->quit = true;
    }
    k->wake.notify_one();
    k->helperCv.notify_all();
    std::int32_t rc = OSCLT_ERR_INTERNAL_ERROR;
    if (osCltThr_JoinThread(&p->LogContext, k->thread) == 0) rc = k->error;
    if (k->hasHelper && osCltThr_JoinThread(&p->LogContext, k->helper) != 0) rc = OSCLT_ERR_INTERNAL_ERROR;
    tttd_free(k->guessState);
    delete k;
    lbw(p).pChunkWorker = nullptr;
    return rc;
}

// The caller's bytes to the worker, made on the first step of chunking; the caller goes
// on at once. Each write updates what the worker may chunk; it is woken once there is a
// turn's worth for it.
std::int32_t hand_over(Ctx* p) {
    Session& w = lbw(p);
    const std::uint32_t left = p->DataBufferOffset - load(w.DataBufferChunkedUpToOffset);
    const bool full = p->DataBufferOffset == p->DataBufferSize;
    ChunkWorker* k = worker_of(p);
    if (k == nullptr) {
        if (left <= OSCLTPLNPRV_CHUNKING_THRESHOLD && !full) return 0;
        k = new (std::nothrow) ChunkWorker;
        if (k == nullptr) return fail(p, OSCLT_CLTERR_MALLOC_FAILURE, __func__);
        w.pChunkWorker = k;  // before the threads, which find it there
        if (osCltThr_CreateThread(&p->LogContext, &k->thread, 0, osCltPlnPrv_PerformChunkAndHash, p) != 0) {
            w.pChunkWorker = nullptr;
            delete k;
            osCltTbl_Log(&p->LogContext, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                         "Failed to spawn off chunker/hasher");
            return fail(p, OSCLT_ERR_INTERNAL_ERROR, __func__);
        }
        // Plain TTTD cuts can be guessed ahead; an external or VarFix cutter's cannot.
        if (p->ThreadCount >= 2 && p->ObjectStorageMode.DedupeMode == OSCMN_DEDUPEMODE_VARIABLE_BLOCK_DEDUPE &&
            w.ExternalChunker.fCallbackFunction == nullptr && w.VarFixChunkSize == 0) {
            k->guessState = tttd_init();
            if (k->guessState == nullptr) return fail(p, OSCLT_CLTERR_MALLOC_FAILURE, __func__);
            if (osCltThr_CreateThread(&p->LogContext, &k->helper, 0, osCltPlnPrv_GuessCuts, p) != 0) {
                osCltTbl_Log(&p->LogContext, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                             "Failed to spawn off chunker/hasher");
                return fail(p, OSCLT_ERR_INTERNAL_ERROR, __func__);
            }
            k->hasHelper = true;
        }
    }
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(k->mu);
        k->filled = p->DataBufferOffset;
        if (left >= kChunkAhead || full) {
            k->pending = true;
            wake = k->idle;
        }
    }
    if (wake) k->wake.notify_one();
    return 0;
}

std::int32_t osCltPlnPrv_ChunkAndHash(Ctx* p, bool isEndOfData, bool useSubThread) {
    Session& w = lbw(p);
    const auto* log = &p->LogContext;
    if (useSubThread) return hand_over(p);
    if (p->DataBufferOffset - load(w.DataBufferChunkedUpToOffset) <= OSCLTPLNPRV_CHUNKING_THRESHOLD &&
        p->DataBufferOffset != p->DataBufferSize && !isEndOfData)
        return 0;
    if (chunk_current(p, p->DataBufferOffset, isEndOfData) != 0) {
        osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__, "Failed to chunk the data.");
        return fail(p, OSCLT_ERR_INTERNAL_ERROR, __func__);
    }
    if (load(w.DataBufferChunkedUpToOffset) - load(w.DataBufferHashedUpToOffset) > OSCLTPLNPRV_HASHING_THRESHOLD ||
        p->DataBufferOffset == p->DataBufferSize || isEndOfData) {
        if (hash_current(p) != 0) {
            osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__, "Failed to hash the chunks.");
            return fail(p, OSCLT_ERR_INTERNAL_ERROR, __func__);
        }
    }
    return 0;
}

void* osCltPlnPrv_PerformMatchingAndStoring(void* arg) {
    Ctx* p = static_cast<Ctx*>(arg);
    Session& w = lbw(p);
    auto& slot = w.MatchStoreThreadContext;
    const auto* log = &p->LogContext;
    OSCLTCHK_sChunkingContextType* c = w.pChunkingTransactionContext[slot.MatchStoreBufferId];
    std::uint32_t records = 0;
    std::int32_t rc = osCltChk_GetChunkManifestRecordCount(c, &records);
    if (rc != 0) {
        osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                     "osCltChk_GetChunkManifestRecordCount returned error %d.", rc);
        slot.ThreadErrorCode = rc;
        return nullptr;
    }
    if (records == 0) {
        std::uint8_t id = 0;
        rc = osCltChk_GetChunkingTransactionId(c, &id);
        if (rc != 0) {
            osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                         "osCltChk_GetChunkingTransactionId returned error %d.", rc);
            slot.ThreadErrorCode = rc;
            return nullptr;
        }
        OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "No chunks to match and store, ChunkingTransactionId=%u", unsigned{id});
        slot.ThreadErrorCode = 0;
        return nullptr;
    }
    chk::Timer timer;
    std::uint32_t numChunks = 0, numUnmatched = 0;
    const auto sectionSize = static_cast<std::uint32_t>(slot.SectionSize);
    rc = osCltTeamData_ObjectMatchSection(p->pTeamingDataContext, p->pClientCredentials, c, slot.SectionTransactionId,
                                          slot.SectionOffset, sectionSize, &w.TransportManifestBuffer,
                                          &p->PreviousOperationDetails, &numChunks, &numUnmatched,
                                          &w.LowBandwidthStatistics);
    if (rc != 0) {
        osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__, "Failed to match the section, callStatus : %d.",
                     rc);
        slot.ThreadErrorCode = rc;
        return nullptr;
    }
    std::uint8_t stored = 0, lastId = 0;
    // The section's own buffer holds no bytes still to be read by now: its tail went to
    // the other buffer before this worker started.
    OSCMN_sBufferType chunkData = w.TransportChunkDataBuffer;
    if (send_in_place(p)) chunkData = w.ByteStreamBuffer[slot.MatchStoreBufferId];
    rc = osCltTeamData_ObjectStoreSection(p->pTeamingDataContext, p->pClientCredentials, c, slot.SectionTransactionId,
                                          slot.SectionOffset, sectionSize, numChunks, numUnmatched, &chunkData, &stored,
                                          &lastId, &w.LowBandwidthStatistics);
    if (rc != 0) {
        osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__, "Failed to store the section. Error : %d.", rc);
        slot.ThreadErrorCode = rc;
        return nullptr;
    }
    if (stored != 1) {
        osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                     "Transaction sanity check failed. Unexpected value for numberOfSectionsStored : %u, expected : %u.",
                     unsigned{stored}, 1u);
        slot.ThreadErrorCode = fail(p, OSCLT_ERR_PIPELINE_TRANSACTION_INCONSISTENCY, __func__);
        return nullptr;
    }
    if (lastId != slot.SectionTransactionId) {
        osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                     "Transaction sanity check failed. Unexpected value for lastCompletedSectionTransactionId : %u. "
                     "expected : %u",
                     unsigned{lastId}, unsigned{slot.SectionTransactionId});
        slot.ThreadErrorCode = fail(p, OSCLT_ERR_PIPELINE_TRANSACTION_INCONSISTENCY, __func__);
        return nullptr;
    }
    w.WriteStatistics.TotalD2DCommsThreadTime += timer.micros();
    slot.ThreadErrorCode = 0;
    return nullptr;
}

std::int32_t end_transaction(Ctx* p, std::uint32_t bufferId) {
    Session& w = lbw(p);
    if (w.pChunkingTransactionContext[bufferId] == nullptr) return 0;
    return osCltChk_EndTransaction(&w.pChunkingTransactionContext[bufferId],
                                   &p->PipelineAPICallMetrics.ChunkingAPICallMetrics);
}

std::int32_t osCltPlnPrv_SwitchWritingBuffer(Ctx* p);

// With switchFirst the unchunked tail goes to the other buffer before the worker starts,
// as the worker may lay the section's new chunks out over it.
std::int32_t osCltPlnPrv_MatchAndStore(Ctx* p, bool switchFirst) {
    Session& w = lbw(p);
    auto& slot = w.MatchStoreThreadContext;
    if (slot.WaitForMatchStoreThreadToJoin) {
        if (osCltThr_JoinThread(&p->LogContext, slot.ThreadHandle) != 0) return fail(p, OSCLT_ERR_INTERNAL_ERROR, __func__);
        slot.WaitForMatchStoreThreadToJoin = false;
        if (end_transaction(p, slot.MatchStoreBufferId) != 0) return fail(p, OSCLT_ERR_INTERNAL_ERROR, __func__);
        w.LowBandwidthStatistics.NumberOfTransactionsEnded += 1;
        w.SectionTransactionId = static_cast<std::uint8_t>(w.SectionTransactionId + 1);
        if (slot.ThreadErrorCode != 0) return slot.ThreadErrorCode;
    }
    slot = OSCLTPLNPRV_sMatchStoreThreadContextType{};
    slot.SectionTransactionId = w.SectionTransactionId;
    slot.SectionOffset = p->DataBufferObjectOffset;
    slot.SectionSize = load(w.DataBufferChunkedUpToOffset);
    slot.MatchStoreBufferId = w.WritingToBufferId;
    if (switchFirst && osCltPlnPrv_SwitchWritingBuffer(p) != 0) return fail(p, OSCLT_ERR_INTERNAL_ERROR, __func__);
    if (osCltThr_CreateThread(&p->LogContext, &slot.ThreadHandle, 0, osCltPlnPrv_PerformMatchingAndStoring, p) != 0)
        return fail(p, OSCLT_ERR_INTERNAL_ERROR, __func__);
    slot.WaitForMatchStoreThreadToJoin = true;
    return 0;
}

std::int32_t osCltPlnPrv_SwitchWritingBuffer(Ctx* p) {
    Session& w = lbw(p);
    const auto other = static_cast<OSCLTPLNPRV_eLowBWWritePipelineBufferIdType>((w.WritingToBufferId + 1) %
                                                                                 OSCLTPLNPRV_MAX_BUFFERS);
    const std::uint32_t chunked = load(w.DataBufferChunkedUpToOffset);
    p->DataBufferObjectOffset += chunked;
    const std::uint32_t tail = p->DataBufferOffset - chunked;
    if (tail != 0)
        std::memcpy(w.ByteStreamBuffer[other].pBufferLocation,
                    w.ByteStreamBuffer[w.WritingToBufferId].pBufferLocation + chunked, tail);
    OSCLT_LOG_AT(&p->LogContext, OSCLT_LOG_LEVEL_DEBUG, "WRITEBYTESLOWBW: Switched Write Buffer %u -> %u, copiedUnchunkedData %u",
                 static_cast<unsigned>(w.WritingToBufferId), static_cast<unsigned>(other), tail);
    w.WritingToBufferId = other;
    p->DataBufferOffset = tail;
    store(w.DataBufferChunkedUpToOffset, 0);
    store(w.DataBufferHashedUpToOffset, 0);
    if (ChunkWorker* k = worker_of(p)) {  // drained, idle: what it may chunk is the tail
        std::lock_guard<std::mutex> lock(k->mu);
        k->filled = tail;
    }
    return 0;
}

// Joins every pending worker, ends both transactions and frees the TTTD state; the first
// failure met is kept in *status.
void teardown(Ctx* p, std::int32_t* status) {
    Session& w = lbw(p);
    auto& ms = w.MatchStoreThreadContext;
    if (ms.WaitForMatchStoreThreadToJoin) {
        if (osCltThr_JoinThread(&p->LogContext, ms.ThreadHandle) != 0) {
            osCltTbl_Log(&p->LogContext, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__, "Error Joining thread, %d",
                         OSCLT_ERR_INTERNAL_ERROR);
            if (*status == 0) *status = OSCLT_ERR_INTERNAL_ERROR;
        } else if (ms.ThreadErrorCode != 0) {
            osCltTbl_Log(&p->LogContext, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__, "Error returned by thread, %d",
                         ms.ThreadErrorCode);
            if (*status == 0) *status = ms.ThreadErrorCode;
        }
        ms.WaitForMatchStoreThreadToJoin = false;
    }
    const std::int32_t waitRc = stop_chunk_worker(p);
    if (waitRc != 0 && *status == 0)  // else a drain has told of it already
        osCltTbl_Log(&p->LogContext, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                     "Failed to asynchronously chunk the chunks. Error %d (%s).", waitRc, osClt_ErrorNumToString(waitRc));
    if (*status == 0) *status = waitRc;
    for (std::uint32_t b = 0; b < OSCLTPLNPRV_MAX_BUFFERS; ++b) {
        const std::int32_t rc = end_transaction(p, b);
        if (rc != 0) {
            osCltTbl_Log(&p->LogContext, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                         "Failed to free chunking transaction for buffer %d, error %d.", static_cast<int>(b), rc);
            if (*status == 0) *status = rc;
        }
    }
    tttd_free(w.TttdState);
    w.TttdState = nullptr;
}

// Makes the session's buffer the wanted size, reusing it when it already is.
std::int32_t size_buffer(Ctx* p, OSCMN_sBufferType& sessionBuffer, std::uint32_t wanted, std::uint64_t allocSize,
                         pln::Slot slot, int byteStreamIndex) {
    const bool stream = byteStreamIndex >= 0;
    if (sessionBuffer.BufferSize == wanted && sessionBuffer.pBufferLocation != nullptr) return 0;
    chk::Timer t;
    p->PipelineAPICallMetrics.APICallCount[slot] += 1;
    std::free(sessionBuffer.pBufferLocation);
    sessionBuffer = OSCMN_sBufferType{0, nullptr};
    // The transport buffers take only the pages a section's manifest and chunks reach.
    std::uint8_t* mem = stream ? pln::allocate_stream(allocSize) : osclt_mem::allocate_zeroed(allocSize);
    if (mem == nullptr) {
        if (stream)
            osCltTbl_Log(&p->LogContext, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                         "Failed to allocate %u bytes of memory, buffer %u.", static_cast<unsigned>(allocSize),
                         static_cast<unsigned>(byteStreamIndex));
        else
            osCltTbl_Log(&p->LogContext, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                         "Failed to allocate %u bytes of memory.", static_cast<unsigned>(allocSize));
        return fail(p, OSCLT_CLTERR_MALLOC_FAILURE, __func__);
    }
    sessionBuffer = OSCMN_sBufferType{wanted, mem};
    p->PipelineAPICallMetrics.APICallDuration[slot] += t.micros();
    return 0;
}

}  // namespace

std::int32_t osCltPln_StartLowBWWritePipeline(
    const OSCLTTBL_sLogContextType* pLogContext, const OSCMN_sCredentialsType* pClientCredentials,
    const OSCLT_sSessionOptionsType* pSessionOptions, OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
    const OSCMN_sObjectStorageModeType* pObjectStorageMode, std::uint32_t dataBufferSize,
    std::uint32_t maxManifestDataSize, std::uint32_t maxChunkDataBufferSize, std::uint32_t maxSectionChunks,
    std::uint64_t writeOffset, std::uint32_t threadCount, const OSCLTCA_sExternalChunkerType* pExternalChunker,
    std::uint16_t varFixChunkSize, OSCLTPLN_sClientLowBWPipelineBuffersType* pBuffers,
    OSCLTPLN_sClientPipelineContextType** ppClientPipelineContext) {
    const auto* log = pLogContext;
    const pln::StartArgs args{pLogContext,       pClientCredentials, pSessionOptions, pTeamingDataContext,
                              pObjectStorageMode, threadCount,        dataBufferSize,  writeOffset};
    if (auto rc = pln::check_start_args(args, ppClientPipelineContext); rc != 0) return rc;
    if (pExternalChunker == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "The external chunker pointer is null.");
    if (pBuffers == nullptr)
        CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "The client low BW pipeline buffers pointer is null.");
    const bool external = pExternalChunker->fCallbackFunction != nullptr;
    if (pObjectStorageMode->DedupeMode != OSCMN_DEDUPEMODE_VARIABLE_BLOCK_DEDUPE) {
        if (external)
            CHK_FAIL(log, OSCLT_ERR_INVALID_STORAGEMODE, "External chunker can only be used in variable block mode");
        if (varFixChunkSize != 0)
            CHK_FAIL(log, OSCLT_ERR_INVALID_STORAGEMODE, "VarFix chunker can only be used in variable block mode");
    } else if (external && varFixChunkSize != 0) {
        CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "VarFix chunker and External chunker are mutually exclusive");
    }
    chk::Timer timer;
    Ctx* p = nullptr;
    if (const std::int32_t rc = pln::start_context(args, OSCLTPLNPRV_LOW_BANDWIDTH_WRITE_MODE, "PLBW",
                                                   pln::kStartLowBWWrite, &p);
        rc != 0)
        return rc;
    Session& w = lbw(p);
    std::int32_t status = 0;
    // The stream buffers keep room to send new chunks from; pages of it are used only
    // when the chunks are laid out there.
    const std::uint64_t streamRoom = std::uint64_t{dataBufferSize} + send_room(maxSectionChunks, maxChunkDataBufferSize);
    const auto streamSize = static_cast<std::uint32_t>(std::min<std::uint64_t>(streamRoom, UINT32_MAX - pln::kBufferSlack));
    for (int b = 0; b < 2 && status == 0; ++b)
        status = size_buffer(p, pBuffers->ByteStreamBuffer[b], streamSize, std::uint64_t{streamSize} + pln::kBufferSlack,
                             pln::kStartLowBWWriteDataBuf, b);
    if (status == 0)
        status = size_buffer(p, pBuffers->TransportManifestBuffer, maxManifestDataSize, maxManifestDataSize,
                             pln::kStartLowBWWriteTrnManBuf, -1);
    if (status == 0)
        status = size_buffer(p, pBuffers->TransportChunkDataBuffer, maxChunkDataBufferSize, maxChunkDataBufferSize,
                             pln::kStartLowBWWriteTrnChkBuf, -1);
    if (status == 0) {
        w.ByteStreamBuffer[0] = pBuffers->ByteStreamBuffer[0];
        w.ByteStreamBuffer[1] = pBuffers->ByteStreamBuffer[1];
        w.TransportManifestBuffer = pBuffers->TransportManifestBuffer;
        w.TransportChunkDataBuffer = pBuffers->TransportChunkDataBuffer;
        w.TttdState = tttd_init();
        if (w.TttdState == nullptr) {
            osCltTbl_Log(&p->LogContext, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                         "Failed to allocate and initialise TTTD state.");
            status = fail(p, OSCLT_CLTERR_MALLOC_FAILURE, __func__);
        } else if (tttd_get_min_break_size(w.TttdState) != TTD_MIN_THRESHOLD ||
                   tttd_get_avg_break_size(w.TttdState) != TTTD_AVERAGE_BREAK_SIZE ||
                   tttd_get_max_break_size(w.TttdState) != TTD_MAX_THRESHOLD) {
            osCltTbl_Log(&p->LogContext, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                         "Chunker parameters not as expected.");
            status = fail(p, OSCLT_ERR_INTERNAL_ERROR, __func__);
        }
    }
    if (status == 0) {
        w.MaximumSectionChunks = maxSectionChunks;
        w.ExternalChunker = *pExternalChunker;
        w.VarFixChunkSize = varFixChunkSize;
        w.WritingToBufferId = OSCLTPLNPRV_PRIMARY_BUFFER;
        status = start_transaction(p, OSCLTPLNPRV_PRIMARY_BUFFER);
    }
    if (status != 0) {
        std::int32_t ignored = 0;
        teardown(p, &ignored);
        pln::free_context(&p);
        return status;
    }
    pln::add_call_time(p, pln::kStartLowBWWrite, timer);
    *ppClientPipelineContext = p;
    return 0;
}

std::int32_t osCltPln_WriteToLowBWWritePipeline(OSCLTPLN_sClientPipelineContextType* p,
                                                const OSCMN_sBufferType* pDataToWrite) {
    chk::Timer timer;
    bool done = false;
    if (auto rc = pln::byte_call_start(p, const_cast<OSCMN_sBufferType*>(pDataToWrite), false, pln::kWriteToLowBW,
                                       OSCLTPLNPRV_LOW_BANDWIDTH_WRITE_MODE, 0, &done);
        rc != 0 || done)
        return rc;
    const auto* log = &p->LogContext;
    Session& w = lbw(p);
    const std::uint32_t limit = p->DataBufferSize - run_off_area(p);
    const std::uint32_t size = pDataToWrite->BufferSize;
    if (size > limit) CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "Too many bytes to write: Have %u, max %u.", size, limit);
    const std::uint32_t first = std::min(size, p->DataBufferSize - p->DataBufferOffset);
    std::memcpy(w.ByteStreamBuffer[w.WritingToBufferId].pBufferLocation + p->DataBufferOffset,
                pDataToWrite->pBufferLocation, first);
    p->DataBufferOffset += first;
    w.WriteStatistics.BytesProcessedByPipeline += first;
    if (osCltPlnPrv_ChunkAndHash(p, false, true) != 0) CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "Unable to write/match/chunk.");
    if (p->DataBufferOffset == p->DataBufferSize) {
        if (const std::int32_t rc = osCltPlnPrv_WaitForChunkAndHashThread(p); rc != 0)
            CHK_FAIL(log, rc, "Error waiting for Chunk/Hash thread.");
        if (const std::int32_t rc = osCltPlnPrv_MatchAndStore(p, true); rc != 0)
            CHK_FAIL(log, rc, "Unable to match and store.");
        if (const std::int32_t rc = start_transaction(p, w.WritingToBufferId); rc != 0) return rc;
        const std::uint32_t rest = size - first;
        if (rest != 0) {
            std::memcpy(w.ByteStreamBuffer[w.WritingToBufferId].pBufferLocation + p->DataBufferOffset,
                        pDataToWrite->pBufferLocation + first, rest);
            p->DataBufferOffset += rest;
            w.WriteStatistics.BytesProcessedByPipeline += rest;
            if (osCltPlnPrv_ChunkAndHash(p, false, true) != 0)
                CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "Unable to write/match/chunk.");
        }
    }
    pln::add_call_time(p, pln::kWriteToLowBW, timer);
    return 0;
}

std::int32_t osCltPln_EndLowBWWritePipeline(OSCLTPLN_sClientPipelineContextType** pp, std::uint64_t* pObjectOffset,
                                            OSCMN_sClientPipelineStatisticsType* pStats,
                                            OSCLTPLN_sPipelineAPICallMetricsType* pMetrics) {
    bool foldAllowed = false;
    std::int32_t status = 0;
    chk::Timer timer;
    Ctx* p = pln::end_begin(pp, true, pObjectOffset, pStats, pMetrics, pln::kEndLowBWWrite,
                            OSCLTPLNPRV_LOW_BANDWIDTH_WRITE_MODE, &foldAllowed, &status);
    if (p == nullptr) return status;
    const auto* log = &p->LogContext;
    if (status == 0) {
        if (const std::int32_t rc = osCltPlnPrv_WaitForChunkAndHashThread(p); rc != 0) {
            osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__, "Error waiting for Chunk/Hash thread.");
            status = rc;
        } else if (osCltPlnPrv_ChunkAndHash(p, true, false) != 0) {
            osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__, "Unable to write/match/chunk.");
            status = OSCLT_ERR_INTERNAL_ERROR;
        } else if (const std::int32_t ms = osCltPlnPrv_MatchAndStore(p, false); ms != 0) {
            osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__, "Unable to match and store.");
            status = ms;
        } else {
            p->DataBufferObjectOffset += load(lbw(p).DataBufferChunkedUpToOffset);
        }
    }
    teardown(p, &status);
    if (foldAllowed) {
        const std::int32_t rc = pln::end_fold(p, pln::kEndLowBWWrite, timer, pObjectOffset, pStats, pMetrics);
        if (status == 0) status = rc;
    }
    if (status != 0) chk::fail(log, kSrc, __func__, status);
    pln::free_context(pp);
    return status;
}
