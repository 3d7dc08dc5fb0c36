// Raw reads: the object's bytes through a read-ahead buffer refilled one data buffer at a
// time (mode 4), and extents of an open parent through a bounce buffer (mode 9).
#include <cstdlib>

#include "pipeline_private.hpp"

namespace {

constexpr const char* kSrc = "objectstoreclient/lib/src/mod_pipeline/ClientPipeline";

using Ctx = pln::Ctx;

// Allocates the read buffer of a raw-read pipeline; frees the pipeline on failure.
std::int32_t allocate_buffer(Ctx** pp, OSCMN_sBufferType& buffer) {
    Ctx* p = *pp;
    // The allocation is larger than DataBufferSize by kBufferSlack; widening first makes the
    // addition 64-bit.
    const std::uint64_t size = std::uint64_t{p->DataBufferSize} + pln::kBufferSlack;
    buffer.pBufferLocation = pln::allocate_read_buffer(size);
    if (buffer.pBufferLocation == nullptr) {
        osCltTbl_Log(&p->LogContext, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                     "Failed to allocate %u bytes of memory.", static_cast<unsigned>(size));
        // Reporting comes before free_context because the log context lives inside the pipeline
        // being freed.
        chk::fail(&p->LogContext, kSrc, __func__, OSCLT_CLTERR_MALLOC_FAILURE);
        pln::free_context(pp);
        return OSCLT_CLTERR_MALLOC_FAILURE;
    }
    // BufferSize records the whole allocation, slack included. The teaming reads get it as the
    // capacity, and end_raw_read hands it to release_read_buffer, so it must keep matching the
    // allocated size.
    buffer.BufferSize = static_cast<std::uint32_t>(size);
    return 0;
}

// Shared teardown for both modes; mode selects which session member of the union is read. The
// read-ahead and offset are settled first, then the totals are folded, then the buffer is
// released, and the context that holds all of these goes last.
std::int32_t end_raw_read(Ctx** pp, std::uint64_t* pObjectOffset, OSCMN_sClientPipelineStatisticsType* pStats,
                          OSCLTPLN_sPipelineAPICallMetricsType* pMetrics, OSCLTPLNPRV_eClientPipelineModeType mode,
                          pln::Slot slot) {
    bool foldAllowed = false;
    std::int32_t status = 0;
    chk::Timer timer;
    Ctx* p = pln::end_begin(pp, mode == OSCLTPLNPRV_HIGH_BANDWIDTH_READ_MODE, pObjectOffset, pStats, pMetrics, slot,
                            mode, &foldAllowed, &status);
    // Without a context there is nothing left to tear down here, and status already carries the
    // result.
    if (p == nullptr) return status;
    OSCMN_sBufferType* buffer = nullptr;
    if (mode == OSCLTPLNPRV_HIGH_BANDWIDTH_READ_MODE) {
        auto& r = p->SessionUnion.HighBandwidthReadSession;
        pln::drop_read_ahead(&r.pReadAhead);
        // Moves the buffered byte count into the object offset and clears it so it cannot be
        // counted twice: an offset of 4096 with 100 bytes counted becomes 4196 with 0. This has to
        // precede end_fold, which takes the caller's pObjectOffset.
        p->DataBufferObjectOffset += r.BytesInDataBufferFromPreviousTransportReadBytesCall;
        r.BytesInDataBufferFromPreviousTransportReadBytesCall = 0;
        buffer = &r.Buffer;
    } else {
        buffer = &p->SessionUnion.HighBandwidthReadParentExtentSession.Buffer;
    }
    if (foldAllowed) {
        const std::int32_t rc = pln::end_fold(p, slot, timer, pObjectOffset, pStats, pMetrics);
        // The earlier error wins; a fold failure is returned only when status was still 0. Either
        // way the teardown below continues.
        if (status == 0) status = rc;
    }
    // buffer points into the context, so the memory is released and the descriptor cleared before
    // free_context.
    pln::release_read_buffer(buffer->pBufferLocation, buffer->BufferSize);
    *buffer = OSCMN_sBufferType{0, nullptr};
    pln::free_context(pp);
    return status;
}

// One teaming read of a whole data buffer at offset into dest (a buffer of Buffer's size).
std::int32_t refill(Ctx* p, std::uint64_t offset, std::uint8_t* dest, std::uint32_t* got, bool* partial) {
    auto& r = p->SessionUnion.HighBandwidthReadSession;
    // BufferSize is the number of bytes wanted on the way in and the number read on the way out.
    // The capacity of dest travels separately as r.Buffer.BufferSize.
    OSCMN_sBufferType request{p->DataBufferSize, dest};
    chk::Timer comms;
    const std::int32_t rc =
        osCltTeamData_ObjectReadBytes(p->pTeamingDataContext, p->pClientCredentials, offset, partial,
                                      &request, r.Buffer.BufferSize, &r.TotalGetExtentRegionsTime);
    // Time spent in a failed call is counted too. A failure also reports zero bytes through got,
    // so a stale request size is never taken for data.
    r.ReadStatistics.TotalD2DCommsOperatonTime += comms.micros();
    *got = rc == 0 ? request.BufferSize : 0;
    return rc;
}

}  // namespace

std::int32_t osCltPln_StartHighBWReadPipeline(
    const OSCLTTBL_sLogContextType* pLogContext, const OSCMN_sCredentialsType* pClientCredentials,
    const OSCLT_sSessionOptionsType* pSessionOptions, OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
    const OSCMN_sObjectStorageModeType* pObjectStorageMode, std::uint32_t dataBufferSize, std::uint64_t readOffset,
    bool bufferedMode, std::uint32_t threadCount, OSCLTPLN_sClientPipelineContextType** pp) {
    const pln::StartArgs args{pLogContext,       pClientCredentials, pSessionOptions, pTeamingDataContext,
                              pObjectStorageMode, threadCount,        dataBufferSize,  readOffset};
    if (auto rc = pln::check_start_args(args, pp); rc != 0) return rc;
    chk::Timer timer;
    Ctx* p = nullptr;
    if (auto rc = pln::start_context(args, OSCLTPLNPRV_HIGH_BANDWIDTH_READ_MODE, "PHBR", pln::kStartHighBWRead, &p);
        rc != 0)
        return rc;
    auto& r = p->SessionUnion.HighBandwidthReadSession;
    // Reads are always served through the read-ahead buffer, whatever the flag says.
    r.BufferedMode = bufferedMode;
    // On failure allocate_buffer has already freed the context. The caller's *pp is assigned only
    // after this succeeds, so it never receives a pipeline without a buffer.
    if (auto rc = allocate_buffer(&p, r.Buffer); rc != 0) return rc;
    pln::add_call_time(p, pln::kStartHighBWRead, timer);
    *pp = p;
    return 0;
}

std::int32_t osCltPln_ReadFromHighBWReadPipeline(OSCLTPLN_sClientPipelineContextType* p, OSCMN_sBufferType* pDataRead) {
    chk::Timer timer;
    bool done = false;
    // The size argument is evaluated before byte_call_start runs, hence the null test on p here. A
    // call can also finish early with rc 0 when done is set, and then no read follows.
    if (auto rc = pln::byte_call_start(p, pDataRead, true, pln::kReadFromHighBW, OSCLTPLNPRV_HIGH_BANDWIDTH_READ_MODE,
                                       p == nullptr ? 0 : p->DataBufferSize, &done);
        rc != 0 || done)
        return rc;
    auto& r = p->SessionUnion.HighBandwidthReadSession;
    const std::int32_t status = pln::buffered_read(
        p, pDataRead,
        {r.Buffer.pBufferLocation, r.BytesInDataBufferFromPreviousTransportReadBytesCall, r.ReadStatistics,
         p->DataBufferSize, r.Buffer.BufferSize, r.pReadAhead},
        refill);
    // Partial data still counts as a completed call, so its time is recorded and the code passed
    // on; other errors return without adding call time.
    if (status != 0 && status != OSCLT_ERR_PARTIAL_DATA) return status;
    pln::add_call_time(p, pln::kReadFromHighBW, timer);
    return status;
}

std::int32_t osCltPln_EndHighBWReadPipeline(OSCLTPLN_sClientPipelineContextType** pp, std::uint64_t* pObjectOffset,
                                            OSCMN_sClientPipelineStatisticsType* pStats,
                                            OSCLTPLN_sPipelineAPICallMetricsType* pMetrics) {
    return end_raw_read(pp, pObjectOffset, pStats, pMetrics, OSCLTPLNPRV_HIGH_BANDWIDTH_READ_MODE,
                        pln::kEndHighBWRead);
}

std::int32_t osCltPln_StartHighBWReadParentExtentPipeline(
    const OSCLTTBL_sLogContextType* pLogContext, const OSCMN_sCredentialsType* pClientCredentials,
    const OSCLT_sSessionOptionsType* pSessionOptions, OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
    const OSCMN_sObjectStorageModeType* pObjectStorageMode, std::uint32_t dataBufferSize, std::uint32_t threadCount,
    OSCLTPLN_sClientPipelineContextType** pp) {
    // The start offset is 0 because each read names its own extent.
    const pln::StartArgs args{pLogContext,       pClientCredentials, pSessionOptions, pTeamingDataContext,
                              pObjectStorageMode, threadCount,        dataBufferSize,  0};
    if (auto rc = pln::check_start_args(args, pp); rc != 0) return rc;
    chk::Timer timer;
    Ctx* p = nullptr;
    if (auto rc = pln::start_context(args, OSCLTPLNPRV_HIGH_BANDWIDTH_READ_PARENT_EXTENT_MODE, "PCE",
                                     pln::kStartHighBWReadParentExtent, &p);
        rc != 0)
        return rc;
    if (auto rc = allocate_buffer(&p, p->SessionUnion.HighBandwidthReadParentExtentSession.Buffer); rc != 0) return rc;
    pln::add_call_time(p, pln::kStartHighBWReadParentExtent, timer);
    *pp = p;
    return 0;
}

std::int32_t osCltPln_ReadParentExtentFromHighBWReadParentExtentPipeline(
    OSCLTPLN_sClientPipelineContextType* p, const OSCMN_sObjectKeyExtentType* pExtent, OSCMN_sBufferType* pDataRead) {
    if (p == nullptr) CHK_FAIL(nullptr, OSCLT_CLTERR_NULL_PARAMETER, "The given pipeline context is null.");
    const auto* log = &p->LogContext;
    if (pExtent == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "The given parent object key extent is not valid.");
    if (pDataRead == nullptr || pDataRead->pBufferLocation == nullptr)
        CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "The given data buffer to read into is not a valid buffer.");
    chk::Timer timer;
    // Counted before the mode check, so a call on the wrong kind of pipeline is included, while
    // calls with null arguments are not.
    p->PipelineAPICallMetrics.APICallCount[pln::kReadFromHighBWParentExtent] += 1;
    if (p->PipelineMode != OSCLTPLNPRV_HIGH_BANDWIDTH_READ_PARENT_EXTENT_MODE)
        return pln::wrong_mode(p, OSCLTPLNPRV_HIGH_BANDWIDTH_READ_PARENT_EXTENT_MODE, __func__);
    // The caller's BufferSize is its capacity on entry and is overwritten with the byte count only
    // on success or partial data.
    const std::uint32_t cap = pDataRead->BufferSize;
    const std::uint64_t size = pExtent->ObjectExtent.Size;
    if (cap > p->DataBufferSize)
        CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "Too many bytes to read: Have %u, max %u.", cap, p->DataBufferSize);
    // Compared at 64 bits, before any narrowing, so a huge extent cannot wrap to a small size and
    // pass.
    if (size > p->DataBufferSize)
        CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "Too many bytes to read: Have %u, max %u.", static_cast<unsigned>(size),
                 p->DataBufferSize);
    auto& r = p->SessionUnion.HighBandwidthReadParentExtentSession;
    bool partial = false;
    // The request asks for cap bytes, the caller's capacity, not the extent size, and lands in the
    // bounce buffer.
    OSCMN_sBufferType request{cap, r.Buffer.pBufferLocation};
    chk::Timer comms;
    const std::int32_t rc =
        osCltTeamData_ObjectReadParentExtentBytes(p->pTeamingDataContext, p->pClientCredentials, pExtent, &partial,
                                                  &request, r.Buffer.BufferSize, &r.TotalGetExtentRegionsTime);
    r.ReadStatistics.TotalD2DCommsOperatonTime += comms.micros();
    if (rc != 0) CHK_FAIL(log, rc, "Failed to read the data.");
    const std::uint32_t got = request.BufferSize;
    std::int32_t status = 0;
    // A short read is accepted only if the server flagged it as partial. With an extent of 1000
    // and 600 bytes returned, the flag leads to 600 bytes copied and OSCLT_ERR_PARTIAL_DATA;
    // without it the call fails and nothing is copied.
    if (got < size) {
        if (!partial)
            CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "Server returned fewer bytes than expected (%u / %u)", got,
                     static_cast<unsigned>(size));
        OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "Partial data returned from server (%u / %u)", got,
                     static_cast<unsigned>(size));
        status = OSCLT_ERR_PARTIAL_DATA;
    }
    // Must stay ahead of the memcpy. The bounce buffer is larger than the caller's, so a reply can
    // fit there and still overrun the destination: cap 500 with 520 bytes returned is rejected
    // here.
    if (cap < got)
        CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "Server returned more bytes than expected (%u / %u)", got, cap);
    std::memcpy(pDataRead->pBufferLocation, r.Buffer.pBufferLocation, got);
    pDataRead->BufferSize = got;
    r.ReadStatistics.BytesProcessedByPipeline += got;
    pln::add_call_time(p, pln::kReadFromHighBWParentExtent, timer);
    return status;
}

std::int32_t osCltPln_EndHighBWReadParentExtentPipeline(OSCLTPLN_sClientPipelineContextType** pp,
                                                        OSCMN_sClientPipelineStatisticsType* pStats,
                                                        OSCLTPLN_sPipelineAPICallMetricsType* pMetrics) {
    // Extent reads keep no running object position, so no offset is reported.
    return end_raw_read(pp, nullptr, pStats, pMetrics, OSCLTPLNPRV_HIGH_BANDWIDTH_READ_PARENT_EXTENT_MODE,
                        pln::kEndHighBWReadParentExtent);
}
