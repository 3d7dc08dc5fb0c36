// The pipeline context: initialisation, the Start and End frames and the statistics fold
// into the data session's records.
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "pipeline_private.hpp"

namespace {

// Holds the lifetime, buffers and bookkeeping that the pipeline modes share. start_context builds
// a zeroed context with its own log context and sets PipelineMode, which from then on decides
// which member of SessionUnion is valid. While the pipeline runs, call counts and times gather in
// the context. At the end, end_begin validates the handle, end_fold moves the figures into the
// caller's records through osCltPln_ResetPipelineStatistics, and free_context releases the
// context. The read buffers are separate from any context: they are recycled through one
// process-wide table under a mutex.
constexpr const char* kSrc = "objectstoreclient/lib/src/mod_pipeline/ClientPipeline";

// Fills the fields common to the modes and leaves the session union as calloc zeroed it.
// Credentials, options and teaming context are kept as pointers, so they must outlive the
// pipeline; the storage mode is copied.
std::int32_t osCltPlnPrv_InitClientPipelineContext(const pln::StartArgs& a, pln::Ctx* p) {
    const auto* log = a.pLogContext;
    if (a.pLogContext == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "The log context handle is null.");
    if (a.pClientCredentials == nullptr)
        CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "The client credentials handle is null.");
    if (a.pTeamingDataContext == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "The teaming handle is null.");
    if (a.pObjectStorageMode == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "The storage mode is null.");
    p->pClientCredentials = a.pClientCredentials;
    p->pSessionOptions = a.pSessionOptions;
    p->pTeamingDataContext = a.pTeamingDataContext;
    p->ObjectStorageMode = *a.pObjectStorageMode;
    p->ThreadCount = a.threadCount;
    p->DataBufferSize = a.dataBufferSize;
    p->DataBufferObjectOffset = a.startOffset;
    p->DataBufferOffset = 0;
    return 0;
}

// Leaves the source as it is; the caller clears the whole metrics record once its loops are done.
template <typename T>
void add_field(std::uint64_t& to, T& from) {
    to += from;
}

}  // namespace

namespace pln {

// Picks the general statistics record out of the union by mode. The result is null for a mode not
// listed, so callers must test it.
OSCLTPLNPRV_sPipelineStatisticsType* mode_stats(Ctx* p) {
    auto& u = p->SessionUnion;
    switch (p->PipelineMode) {
        case OSCLTPLNPRV_LOW_BANDWIDTH_WRITE_MODE:
            return &u.LowBandwidthWriteSession.WriteStatistics;
        case OSCLTPLNPRV_HIGH_BANDWIDTH_WRITE_MODE:
            return &u.HighBandwidthWriteSession.WriteStatistics;
        case OSCLTPLNPRV_LOW_BANDWIDTH_READ_MODE:
            return &u.LowBandwidthReadSession.ReadStatistics;
        case OSCLTPLNPRV_HIGH_BANDWIDTH_READ_MODE:
            return &u.HighBandwidthReadSession.ReadStatistics;
        case OSCLTPLNPRV_WRITE_SECTIONS_MODE:
            return &u.WriteSectionSession.PipelineStatistics;
        case OSCLTPLNPRV_READ_SECTIONS_MODE:
            return &u.ReadSectionSession.PipelineStatistics;
        case OSCLTPLNPRV_CLONE_EXTENT_MODE:
            return &u.CloneExtentSession.CloneStatistics;
        case OSCLTPLNPRV_HIGH_BANDWIDTH_READ_PARENT_EXTENT_MODE:
            return &u.HighBandwidthReadParentExtentSession.ReadStatistics;
        default:
            return nullptr;
    }
}

// Reads the timer once, so the mode's total and the per-call duration grow by the same amount. The
// per-call figure is kept even if the mode has no statistics record.
void add_call_time(Ctx* p, Slot slot, chk::Timer& timer) {
    const std::uint64_t t = timer.micros();
    if (auto* s = mode_stats(p)) s->TotalTimeInPipeline += t;
    p->PipelineAPICallMetrics.APICallDuration[slot] += t;
}

// Zeroed memory to be released with std::free. A request for 0 bytes asks for 1, because calloc
// may return null for 0 and null has to mean failure alone.
std::uint8_t* allocate(std::uint64_t n) {
    return static_cast<std::uint8_t*>(std::calloc(1, n == 0 ? 1 : static_cast<std::size_t>(n)));
}

namespace {

constexpr std::size_t kSmallPage = 4096;
// 2 MiB, the usual huge page size on x86-64; allocate_stream uses it as the alignment.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Whether the kernel gives transparent huge pages to memory that asks for them. The file lists the
// choices with the active one in brackets, as in "always [madvise] never", which gives true. It is
// read once per process, so a later change of the setting goes unnoticed, and a file that cannot
// be opened or read counts as no.
bool huge_pages_on_request() {
    static const bool on = [] {
        std::FILE* f = std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "re");
        if (f == nullptr) return false;
        char line[128] = {};
        const bool got = std::fgets(line, sizeof line, f) != nullptr;
        std::fclose(f);
        return got && (std::strstr(line, "[always]") != nullptr || std::strstr(line, "[madvise]") != nullptr);
    }();
    return on;
}

// Whole pages of the block back to the system, which zeroes them when they are used
// again; the heap's own words around the block are outside them.
void release_pages(std::uint8_t* block, std::size_t n) {
    // The start is rounded up and the end down, so just the pages wholly inside the block are
    // dropped. A block at 0x1100 of 0x3000 bytes ends at 0x4100, which gives the range 0x2000 to
    // 0x4000; its head and tail keep their contents.
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t first = (start + kSmallPage - 1) / kSmallPage * kSmallPage;
    const std::uintptr_t end = (start + n) / kSmallPage * kSmallPage;
    if (end > first) (void)madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
}

}  // namespace

// Gives zeroed memory for std::free just as allocate does, but aligned so that huge pages can back
// it. Without kernel support for them it falls back to allocate.
std::uint8_t* allocate_stream(std::uint64_t n) {
    if (!huge_pages_on_request()) return allocate(n);
    const std::size_t size = n == 0 ? 1 : static_cast<std::size_t>(n);
    void* p = nullptr;
    // posix_memalign does not clear memory, and the heap may hand back a block that was used
    // before, hence the zeroing steps below.
    if (posix_memalign(&p, kHugePage, size) != 0) return nullptr;
    auto* block = static_cast<std::uint8_t*>(p);
    const std::size_t whole = size / kSmallPage * kSmallPage;
    if (whole > 0) (void)madvise(block, whole, MADV_HUGEPAGE);  // a hint: without it pages stay small
    // Zeroed as calloc would, without touching the pages.
    release_pages(block, size);
    // The block starts on a page boundary, so release_pages has dealt with exactly the first whole
    // bytes. The rest shares its last page with other heap memory and has to be cleared by hand:
    // for 10000 bytes, whole is 8192 and 1808 bytes are set here.
    std::memset(block + whole, 0, size - whole);
    return block;
}

namespace {

// Below this a few small pages cost less than a huge page's zeroing and memory.
constexpr std::uint64_t kFaultedWhole = 256u << 10;
// Large read buffers are made at least this big, so that those of the ramp's steps up
// to 2 MiB serve the steps after them; only the bytes a step fills are ever touched.
constexpr std::uint64_t kReadBufferClass = (std::uint64_t{2} << 20) + kBufferSlack;
// One slot of the table of idle read buffers. A null block marks the slot as free; size is the
// capacity that can be relied on, not the length last asked for.
struct KeptReadBuffer {
    std::uint8_t* block = nullptr;
    std::uint64_t size = 0;
};

// Guards g_kept. It is held while a slot is searched, taken or filled, but not while new memory is
// allocated.
std::mutex g_keptMutex;
KeptReadBuffer g_kept[kKeptReadBuffers];  // held until the process ends

// Used both when allocating and when recording a returned block, so the two agree on the capacity
// for the same n. A larger kept block lent out for a small n comes back recorded with the smaller
// capacity, never with more than it has.
std::uint64_t read_buffer_size(std::uint64_t n) { return std::max(n, kReadBufferClass); }

}  // namespace

// Gives a buffer with its first n bytes zeroed, reusing a kept one where possible. It must go back
// through release_read_buffer with the same n, since the block itself does not record its size.
std::uint8_t* allocate_read_buffer(std::uint64_t n) {
    if (n < kFaultedWhole) return allocate(n);
    {
        std::lock_guard<std::mutex> lock(g_keptMutex);
        KeptReadBuffer* best = nullptr;
        // Best fit: the smallest kept block that is large enough wins, which leaves the larger
        // ones for larger requests.
        for (KeptReadBuffer& k : g_kept)
            if (k.block != nullptr && k.size >= n && (best == nullptr || k.size < best->size)) best = &k;
        if (best != nullptr) {
            // The slot is emptied while the lock is held, so no other thread can take the same
            // block; from here the caller owns it. Bytes past n are not cleared and must not be
            // taken as zero.
            std::uint8_t* block = best->block;
            *best = {};
            // Zeroed as a new one is; its pages are in already.
            std::memset(block, 0, static_cast<std::size_t>(n));
            return block;
        }
    }
    // The lock is already released here, so a slow allocation does not hold up other readers.
    return allocate_stream(read_buffer_size(n));
}

// Takes ownership of the block and accepts null. n must be the value given to
// allocate_read_buffer: it decides whether the block may be kept and which capacity is recorded,
// and too large a value would later lend the block out for more than it holds.
void release_read_buffer(std::uint8_t* block, std::uint64_t n) {
    if (block == nullptr) return;
    if (n >= kFaultedWhole) {
        std::lock_guard<std::mutex> lock(g_keptMutex);
        for (KeptReadBuffer& k : g_kept) {
            if (k.block == nullptr) {
                k = {block, read_buffer_size(n)};
                return;
            }
        }
    }
    // Reached by small blocks and by large ones that find every slot taken. std::free suits both
    // sources, calloc and posix_memalign.
    std::free(block);
}

// Creates the part of a pipeline that does not depend on its mode. If a step fails, the earlier
// ones are undone and *out stays null; on success the mode's own Start adds its buffers and has to
// call free_context if that fails.
std::int32_t start_context(const StartArgs& a, OSCLTPLNPRV_eClientPipelineModeType mode, const char* label, Slot slot,
                           Ctx** out) {
    const auto* log = a.pLogContext;
    *out = nullptr;
    // The zeroing matters: counters, session pointers and statistics are not set one by one later,
    // and free_context reads the read-ahead pointer of the read modes.
    auto* p = static_cast<Ctx*>(std::calloc(1, sizeof(Ctx)));
    if (p == nullptr)
        CHK_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE, "Failed to allocate %u bytes of memory.",
                 static_cast<unsigned>(sizeof(Ctx)));
    p->pOriginalLogContext = a.pLogContext;
    // From here the pipeline logs through its own copy, so each later failure has to clean that
    // copy before freeing the block.
    if (osCltTbl_CopyTubeLogContext(&p->LogContext, a.pLogContext) != 0) {
        std::free(p);
        CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "Unable to copy log context.");
    }
    osCltTbl_SetTubeLogSessionInfo(&p->LogContext, OSCLTTBL_PIPELINE_MODULE, label);
    p->PipelineAPICallMetrics.APICallCount[slot] += 1;
    OSCLT_LOG_AT(&p->LogContext, OSCLT_LOG_LEVEL_INFO, "Entering, dataBufferSize: %u, offset: %lu, threads: %u",
                 a.dataBufferSize, static_cast<unsigned long>(a.startOffset), a.threadCount);
    if (const std::int32_t rc = osCltPlnPrv_InitClientPipelineContext(a, p); rc != 0) {
        osCltTbl_CleanTubeLogContext(&p->LogContext);
        std::free(p);
        return rc;
    }
    // Set after the last step that can fail. From now on mode_stats and free_context choose the
    // union member by this value.
    p->PipelineMode = mode;
    *out = p;
    return 0;
}

// Releases the read-ahead of the two read modes, the log context and the block, then clears the
// caller's handle, so a second call does nothing. Other allocations of a mode, such as the clone
// extent array, must be freed before this. pp itself must not be null.
void free_context(Ctx** pp) {
    if (*pp == nullptr) return;
    // Ends have stopped the read-ahead before freeing its buffers; this is for the
    // contexts freed on the way (a wrong End, a failed Start).
    if ((*pp)->PipelineMode == OSCLTPLNPRV_HIGH_BANDWIDTH_READ_MODE)
        drop_read_ahead(&(*pp)->SessionUnion.HighBandwidthReadSession.pReadAhead);
    else if ((*pp)->PipelineMode == OSCLTPLNPRV_LOW_BANDWIDTH_READ_MODE)
        drop_read_ahead(&(*pp)->SessionUnion.LowBandwidthReadSession.pReadAhead);
    osCltTbl_CleanTubeLogContext(&(*pp)->LogContext);
    std::free(*pp);
    *pp = nullptr;
}

// Logs the mode found and the mode expected, in that order, under the name passed in func, and
// returns an internal error. The context stays as it is; freeing it is up to the caller.
std::int32_t wrong_mode(Ctx* p, OSCLTPLNPRV_eClientPipelineModeType expected, const char* func) {
    osCltTbl_Log(&p->LogContext, OSCLT_LOG_LEVEL_ERROR, kSrc, func, __LINE__,
                 "The pipeline is in the wrong mode (%u / %u).", static_cast<unsigned>(p->PipelineMode),
                 static_cast<unsigned>(expected));
    return chk::fail(&p->LogContext, kSrc, func, OSCLT_ERR_INTERNAL_ERROR);
}

// Checks the arguments of an End. foldAllowed becomes true only when the handle and the required
// output pointers are all present, because the fold writes through them. needOffset tells whether
// this End insists on the offset pointer.
std::int32_t end_checks(Ctx** pp, bool needOffset, const std::uint64_t* pObjectOffset,
                        const OSCMN_sClientPipelineStatisticsType* pStats,
                        const OSCLTPLN_sPipelineAPICallMetricsType* pMetrics, bool* foldAllowed) {
    *foldAllowed = false;
    if (pp == nullptr) CHK_FAIL(nullptr, OSCLT_CLTERR_NULL_PARAMETER, "The pipeline handle pointer is null.");
    if (*pp == nullptr) CHK_FAIL(nullptr, OSCLT_CLTERR_NULL_PARAMETER, "The given pipeline context is null.");
    const auto* log = &(*pp)->LogContext;
    if (needOffset && pObjectOffset == nullptr)
        CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "The given offset pointer is null.");
    if (pStats == nullptr)
        CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "The given clientPipelineStatistics pointer is null.");
    if (pMetrics == nullptr)
        CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "The given pipelineAPICallMetrics pointer is null.");
    *foldAllowed = true;
    return 0;
}

// Shared argument checks for a Start. Only the first null argument is reported, so the order
// decides which error a caller sees: teamingSecond puts the teaming handle right after the log
// context, otherwise it follows the session options.
std::int32_t check_start_args(const StartArgs& a, Ctx** pp, bool teamingSecond) {
    const auto* log = a.pLogContext;
    if (pp != nullptr) *pp = nullptr;
    if (a.pLogContext == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "The log context handle is null.");
    // CHK_FAIL returns from the lambda and not from the function around it, so both uses have to
    // pass the status on.
    auto teaming = [&]() -> std::int32_t {
        if (a.pTeamingDataContext == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "The teaming handle is null.");
        return 0;
    };
    if (teamingSecond)
        if (auto rc = teaming(); rc != 0) return rc;
    if (a.pClientCredentials == nullptr)
        CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "The client credentials handle is null.");
    if (a.pSessionOptions == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "The session options handle is null.");
    if (!teamingSecond)
        if (auto rc = teaming(); rc != 0) return rc;
    if (a.pObjectStorageMode == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "The object storage mode is null.");
    if (pp == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "The pipeline handle pointer is null.");
    return 0;
}

// Common opening of the calls that move bytes. A return of 0 with done false means go on; 0 with
// done true means there is nothing to move and the caller can return success. A non-zero return is
// an error, with done false.
std::int32_t byte_call_start(Ctx* p, OSCMN_sBufferType* buffer, bool read, Slot slot,
                             OSCLTPLNPRV_eClientPipelineModeType mode, std::uint32_t maxBytes, bool* done) {
    *done = false;
    if (p == nullptr) CHK_FAIL(nullptr, OSCLT_CLTERR_NULL_PARAMETER, "The given pipeline context is null.");
    const auto* log = &p->LogContext;
    // A null location is refused even for a size of 0, as this test comes before the one for an
    // empty buffer.
    if (buffer == nullptr || buffer->pBufferLocation == nullptr)
        CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER,
                 read ? "The given data buffer to read into is not a valid buffer."
                      : "The given data to write is not a valid buffer.");
    p->PipelineAPICallMetrics.APICallCount[slot] += 1;
    // An empty buffer is counted as a call and succeeds before the limit and the mode are looked
    // at.
    if (buffer->BufferSize == 0) {
        OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, read ? "No bytes read" : "No bytes to write");
        *done = true;
        return 0;
    }
    // A maxBytes of 0 means no limit; a buffer of exactly maxBytes is still accepted.
    if (maxBytes != 0 && buffer->BufferSize > maxBytes)
        CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR,
                 read ? "Too many bytes to read: Have %u, max %u." : "Too many bytes to write: Have %u, max %u.",
                 buffer->BufferSize, maxBytes);
    if (p->PipelineMode != mode) return wrong_mode(p, mode, __func__);
    return 0;
}

// Opens an End, with three outcomes. A null result means there is no context to work on, and
// status holds the error. A context with status 0 is ready for its final work. A context with
// another status lacks an output pointer: the caller skips the work but must still free it.
Ctx* end_begin(Ctx** pp, bool needOffset, const std::uint64_t* pObjectOffset,
               const OSCMN_sClientPipelineStatisticsType* pStats, const OSCLTPLN_sPipelineAPICallMetricsType* pMetrics,
               Slot slot, OSCLTPLNPRV_eClientPipelineModeType mode, bool* foldAllowed, std::int32_t* status) {
    *status = end_checks(pp, needOffset, pObjectOffset, pStats, pMetrics, foldAllowed);
    if (pp == nullptr || *pp == nullptr) return nullptr;
    Ctx* p = *pp;
    p->PipelineAPICallMetrics.APICallCount[slot] += 1;
    if (p->PipelineMode != mode) {
        const std::int32_t rc = wrong_mode(p, mode, __func__);
        // An earlier argument error is kept over the wrong mode. foldAllowed may still be true on
        // this path, so callers have to test the returned pointer before they look at it.
        if (*status == 0) *status = rc;
        free_context(pp);
        return nullptr;
    }
    return p;
}

std::int32_t end_fold(Ctx* p, Slot slot, chk::Timer& timer, std::uint64_t* pObjectOffset,
                      OSCMN_sClientPipelineStatisticsType* pStats, OSCLTPLN_sPipelineAPICallMetricsType* pMetrics) {
    // Added before the fold, which moves the times out and clears them; added afterwards, the
    // duration of this End would be lost with the context.
    add_call_time(p, slot, timer);
    std::uint64_t offset = 0;
    // The 1 counts this pipeline in the caller's totals. The offset goes to a local first, so the
    // caller's value changes only if the whole fold succeeds.
    const std::int32_t rc = osCltPln_ResetPipelineStatistics(p, 1, &offset, pStats, pMetrics);
    if (rc != 0) {
        osCltTbl_Log(&p->LogContext, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                     "Failed to update pipeline statistics, error %d.", rc);
        return rc;
    }
    if (pObjectOffset != nullptr) *pObjectOffset = offset;
    OSCLT_LOG_AT(&p->LogContext, OSCLT_LOG_LEVEL_INFO, "pObjectOffset: %lu", static_cast<unsigned long>(offset));
    return 0;
}

}  // namespace pln

// Moves the figures gathered in the context into s and m: they are added there and then cleared
// here, so a repeated fold adds just what came since. Folding 100 bytes and later 50 leaves 150 in
// s. As s and m are added to, they must hold valid values beforehand. numPipeline is how many
// pipelines the fold counts for; with 0 only the figures move.
std::int32_t osCltPln_ResetPipelineStatistics(OSCLTPLN_sClientPipelineContextType* p, std::uint32_t numPipeline,
                                              std::uint64_t* pObjectOffset,
                                              OSCMN_sClientPipelineStatisticsType* s,
                                              OSCLTPLN_sPipelineAPICallMetricsType* m) {
    if (p == nullptr) CHK_FAIL(nullptr, OSCLT_CLTERR_NULL_PARAMETER, "The pipeline handle pointer is null.");
    const auto* log = &p->LogContext;
    if (s == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "The given clientPipelineStatistics pointer is null.");
    if (m == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "The given pipelineAPICallMetrics pointer is null.");
    auto& u = p->SessionUnion;
    std::uint64_t offset = p->DataBufferObjectOffset;
    // Low-bandwidth statistics that more than one mode folds by name.
    auto foldLow = [s](OSCLTPLNPRV_sLowBWPipelineStatisticsType& l, bool write, bool read) {
        // These three are folded for each low-bandwidth mode; the flags add the figures that only
        // writing or only reading produces. The source is not cleared here, so each case has to do
        // that itself.
        s->TotalPopulateManifestBufferTime += l.TotalPopulateManifestBufferTime;
        s->TotalMarkNewChunksTime += l.TotalMarkNewChunksTime;
        s->TotalPopulateChunkBufferTime += l.TotalPopulateChunkBufferTime;
        if (write) {
            s->TotalChunkCompressionTime += l.TotalChunkCompressionTime;
            s->TotalBidSectionManifestTime += l.TotalBidSectionManifestTime;
            s->BidSectionManifestCallCount += l.BidSectionManifestCallCount;
            s->TotalMatchSectionManifestTime += l.TotalMatchSectionManifestTime;
            s->TotalStoreSectionTime += l.TotalStoreSectionTime;
        }
        if (read) {
            s->TotalGetExtentRegionsTime += l.TotalGetExtentRegionsTime;
            s->TotalGetSectionManifestTime += l.TotalGetSectionManifestTime;
            s->TotalGetSectionChunksTime += l.TotalGetSectionChunksTime;
        }
        s->NumberOfTransactions += l.NumberOfTransactionsStarted;
    };
    switch (p->PipelineMode) {
        case OSCLTPLNPRV_LOW_BANDWIDTH_WRITE_MODE: {
            auto& w = u.LowBandwidthWriteSession;
            auto& l = w.LowBandwidthStatistics;
            s->NumberOfLowBWWritePipelines += numPipeline;
            // The fields starting with Last are overwritten and not summed; they describe the
            // pipeline folded most recently.
            s->LastLowBWWriteDataBufferSize = p->DataBufferSize;
            s->LowBWBytesWritten += w.WriteStatistics.BytesProcessedByPipeline;
            s->TotalChunkingTime += l.TotalChunkingTime;
            s->ChunkingCallCount += l.ChunkingCallCount;
            s->TotalHashingTime += l.TotalHashingTime;
            s->HashingCallCount += l.HashingCallCount;
            foldLow(l, true, false);
            s->TotalChunkHashThreadTime += l.TotalChunkHashThreadTime;
            s->TotalMatchStoreThreadTime += w.WriteStatistics.TotalD2DCommsThreadTime;
            s->TotalTimeInLowBWWritePipeline += w.WriteStatistics.TotalTimeInPipeline;
            // Only the statistics records are reset. The rest of the session state stays, so the
            // context is still usable after a fold.
            w.WriteStatistics = {};
            l = {};
            break;
        }
        case OSCLTPLNPRV_HIGH_BANDWIDTH_WRITE_MODE: {
            auto& w = u.HighBandwidthWriteSession.WriteStatistics;
            s->NumberOfHighBWWritePipelines += numPipeline;
            s->LastHighBWWriteDataBufferSize = p->DataBufferSize;
            s->HighBWBytesWritten += w.BytesProcessedByPipeline;
            s->TotalTimeInHighBWWritePipeline += w.TotalTimeInPipeline;
            s->TotalWriteBytesThreadTime += w.TotalD2DCommsThreadTime;
            s->TotalWriteBytesTime += w.TotalD2DCommsOperatonTime;
            w = {};
            break;
        }
        case OSCLTPLNPRV_LOW_BANDWIDTH_READ_MODE: {
            auto& r = u.LowBandwidthReadSession;
            // The position reported is DataBufferObjectOffset plus this count, so 4096 and 512
            // give 4608. Neither value is changed by the fold, and a second one reports the same
            // position if nothing was read in between.
            offset += r.BytesInDataBufferFromPreviousTransportReadBytesCall;
            s->NumberOfLowBWReadPipelines += numPipeline;
            s->LastLowBWReadDataBufferSize = p->DataBufferSize;
            s->LowBWBytesRead += r.ReadStatistics.BytesProcessedByPipeline;
            foldLow(r.LowBandwidthStatistics, false, true);
            s->TotalTimeInLowBWReadPipeline += r.ReadStatistics.TotalTimeInPipeline;
            r.ReadStatistics = {};
            r.LowBandwidthStatistics = {};
            break;
        }
        case OSCLTPLNPRV_HIGH_BANDWIDTH_READ_MODE: {
            auto& r = u.HighBandwidthReadSession;
            offset += r.BytesInDataBufferFromPreviousTransportReadBytesCall;
            s->NumberOfHighBWReadPipelines += numPipeline;
            s->LastHighBWReadDataBufferSize = p->DataBufferSize;
            s->HighBWBytesRead += r.ReadStatistics.BytesProcessedByPipeline;
            s->TotalReadBytesTime += r.ReadStatistics.TotalD2DCommsOperatonTime;
            s->TotalTimeInHighBWReadPipeline += r.ReadStatistics.TotalTimeInPipeline;
            s->TotalGetExtentRegionsTime += r.TotalGetExtentRegionsTime;
            r.ReadStatistics = {};
            r.TotalGetExtentRegionsTime = 0;
            break;
        }
        case OSCLTPLNPRV_WRITE_SECTIONS_MODE:
        case OSCLTPLNPRV_READ_SECTIONS_MODE: {
            const bool write = p->PipelineMode == OSCLTPLNPRV_WRITE_SECTIONS_MODE;
            // Both union members have the same type, which lets one reference serve the two
            // directions; the mode decides which of them is live.
            auto& r = write ? u.WriteSectionSession : u.ReadSectionSession;
            if (write) {
                s->NumberOfWriteSectionPipelines += numPipeline;
                s->LastWriteSectionDataBufferSize = p->DataBufferSize;
                s->WriteSectionBytesWritten += r.PipelineStatistics.BytesProcessedByPipeline;
                s->TotalTimeInWriteSectionPipeline += r.PipelineStatistics.TotalTimeInPipeline;
            } else {
                s->NumberOfReadSectionPipelines += numPipeline;
                s->LastReadSectionDataBufferSize = p->DataBufferSize;
                s->ReadSectionBytesRead += r.PipelineStatistics.BytesProcessedByPipeline;
                s->TotalTimeInReadSectionPipeline += r.PipelineStatistics.TotalTimeInPipeline;
            }
            foldLow(r.LowBandwidthStatistics, write, !write);
            r.PipelineStatistics = {};
            r.LowBandwidthStatistics = {};
            break;
        }
        case OSCLTPLNPRV_CLONE_EXTENT_MODE: {
            auto& c = u.CloneExtentSession;
            s->NumberOfCloneExtentPipelines += numPipeline;
            // This mode is started with a data buffer size of 0, so the number of cache entries is
            // recorded in its place.
            s->LastCloneExtentCacheSize = c.CloneExtentCacheSize;
            s->BytesCloned += c.CloneStatistics.BytesProcessedByPipeline;
            s->TotalCloneExtentTime += c.CloneStatistics.TotalD2DCommsOperatonTime;
            s->TotalTimeInCloneExtentPipeline += c.CloneStatistics.TotalTimeInPipeline;
            c.CloneStatistics = {};
            break;
        }
        case OSCLTPLNPRV_HIGH_BANDWIDTH_READ_PARENT_EXTENT_MODE: {
            auto& r = u.HighBandwidthReadParentExtentSession;
            s->NumberOfHighBWReadParentExtentPipelines += numPipeline;
            s->LastHighBWReadParentExtentDataBufferSize = p->DataBufferSize;
            s->HighBWParentBytesRead += r.ReadStatistics.BytesProcessedByPipeline;
            s->TotalReadParentExtentTime += r.ReadStatistics.TotalD2DCommsOperatonTime;
            s->TotalTimeInHighBWReadParentExtentPipeline += r.ReadStatistics.TotalTimeInPipeline;
            s->TotalGetExtentRegionsTime += r.TotalGetExtentRegionsTime;
            r.ReadStatistics = {};
            r.TotalGetExtentRegionsTime = 0;
            // Reading a parent extent reports position 0, whatever DataBufferObjectOffset holds.
            offset = 0;
            break;
        }
        default:
            // Returns before anything has been added or cleared, so s, m and the context are
            // unchanged for an unknown mode.
            CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "The pipeline is in the wrong mode (%u).",
                     static_cast<unsigned>(p->PipelineMode));
    }
    s->ThreadCount = p->ThreadCount;
    // The level of the data module stands for the whole client here, narrowed to the 8 bits of the
    // field.
    s->ClientLogLevel = static_cast<std::uint8_t>(p->LogContext.LogLevel.LogLevels[OSCLTTBL_DATA_MODULE]);
    auto& pm = p->PipelineAPICallMetrics;
    for (std::uint32_t k = 0; k < OSCLTPLN_API_CALL_METRICS; ++k) {
        add_field(m->APICallCount[k], pm.APICallCount[k]);
        add_field(m->APICallDuration[k], pm.APICallDuration[k]);
    }
    for (std::uint32_t k = 0; k < OSCLTCHK_API_CALL_METRICS; ++k) {
        add_field(m->ChunkingAPICallMetrics.APICallCount[k], pm.ChunkingAPICallMetrics.APICallCount[k]);
        add_field(m->ChunkingAPICallMetrics.APICallDuration[k], pm.ChunkingAPICallMetrics.APICallDuration[k]);
    }
    // Clears the pipeline's own call metrics and the nested chunking ones together, so it must
    // follow both loops.
    pm = {};
    OSCLTSTATS_sClientThroughputStatisticsType t{};
    // By now the pipeline's figures have been moved and cleared. If this call fails, s and m keep
    // them, but the callback figures and the offset are not written.
    const std::int32_t rc = osCltStats_GetStats(p->pTeamingDataContext->pClientStatsContext, &t);
    if (rc != 0) {
        osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__, "Unable to get stats : %d", rc);
        return chk::fail(log, kSrc, __func__, rc);
    }
    auto& cb = s->CallbackStatistics;
    // Assigned and not added, unlike the sums above: the values come from the statistics context
    // reached through the teaming context, and each fold replaces those of the one before.
    cb.TotalTimeInThrottleCallback = t.TotalTimeInCallback;
    cb.TotalTimeInThrottleSleep = t.TotalSleepTime;
    cb.WriteCallCount = t.WriteCallCount;
    cb.ReadCallCount = t.ReadCallCount;
    cb.CloneCallCount = t.CloneCallCount;
    cb.OpenParentCallCount = t.OpenParentCallCount;
    cb.CloseParentCallCount = t.CloseParentCallCount;
    cb.ReadParentCallCount = t.ReadParentCallCount;
    cb.FlushCallCount = t.FlushCallCount;
    cb.GetExtentRegionsCallCount = t.GetExtentRegionsCallCount;
    cb.SeekWriteCallCount = t.SeekWriteCallCount;
    cb.SeekReadCallCount = t.SeekReadCallCount;
    cb.SeekCloneCallCount = t.SeekCloneCallCount;
    cb.SeekReadParentCallCount = t.SeekReadParentCallCount;
    cb.TransmitCallCount = t.TransmitCallCount;
    cb.ReceiveCallCount = t.ReceiveCallCount;
    // The offset pointer is optional here, unlike s and m, and is written only when everything
    // before it has succeeded.
    if (pObjectOffset != nullptr) *pObjectOffset = offset;
    return 0;
}
