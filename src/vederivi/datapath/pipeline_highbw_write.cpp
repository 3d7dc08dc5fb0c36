// High-bandwidth write: the raw byte stream in full buffers; with asynchronous buffering
// a worker sends one buffer while the caller fills the other.
#include <cstdlib>

#include "pipeline_private.hpp"

namespace {

constexpr const char* kSrc = "objectstoreclient/lib/src/mod_pipeline/ClientPipelinePrivate";

using Ctx = pln::Ctx;
using Session = OSCLTPLNPRV_sHighBWWritePipelineContextType;

Session& hbw(Ctx* p) { return p->SessionUnion.HighBandwidthWriteSession; }

// Body of the writer thread. It takes offset, data and size from the slot that
// osCltPlnPrv_SpawnOffHighBWWrite filled, not from the context's own offsets, which the caller
// moves on while this runs.
void* osCltPlnPrv_PerformHighBWWrite(void* arg) {
    Ctx* p = static_cast<Ctx*>(arg);
    Session& w = hbw(p);
    auto& slot = w.WriteThreadContext;
    chk::Timer thread;
    chk::Timer call;
    const std::int32_t rc = osCltTeamData_ObjectWriteBytes(p->pTeamingDataContext, p->pClientCredentials,
                                                           slot.WriteOffset, &slot.WriteBufferInfo,
                                                           slot.WriteDataContainingBufferSize);
    // Transport time is counted for failed writes too, thread time only for good ones. write_now
    // adds to the same counter without a lock, which holds because it runs only in a mode with no
    // writer thread or after End has joined it.
    w.WriteStatistics.TotalD2DCommsOperatonTime += call.micros();
    if (rc == 0)
        w.WriteStatistics.TotalD2DCommsThreadTime += thread.micros();
    else
        osCltTbl_Log(&p->LogContext, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__, "Failed to write bytes.");
    // The result travels through the slot, since the return value is null either way; read it only
    // after the join.
    slot.ThreadErrorCode = rc;
    return nullptr;
}

// Joins a pending write thread: 0 and its result in *threadResult, or -1000. A failed
// write stays the result of every later join: a buffer sent after it would land behind
// the gap it left.
std::int32_t join_writer(Ctx* p, std::int32_t* threadResult) {
    auto& slot = hbw(p).WriteThreadContext;
    if (slot.WaitForWriteThreadToJoin) {
        // On a failed join the flag stays set and *threadResult is left untouched, so callers must
        // test the return code first.
        if (osCltThr_JoinThread(&p->LogContext, slot.ThreadHandle) != 0)
            return chk::fail(&p->LogContext, kSrc, __func__, OSCLT_ERR_INTERNAL_ERROR);
        slot.WaitForWriteThreadToJoin = false;
    }
    *threadResult = slot.ThreadErrorCode;
    return 0;
}

// Keeps at most one writer in flight: the previous one is joined before a new one starts. The
// caller therefore waits here when sending is slower than filling, and on success the other buffer
// is free to be filled.
std::int32_t osCltPlnPrv_SpawnOffHighBWWrite(Ctx* p) {
    Session& w = hbw(p);
    std::int32_t previous = 0;
    if (auto rc = join_writer(p, &previous); rc != 0) return rc;
    if (previous != 0) return previous;
    auto& slot = w.WriteThreadContext;
    // Reached only when the previous result was 0, so the reset cannot wipe out a failure that
    // later calls must still see.
    slot = OSCLTPLNPRV_sWriteThreadContextType{};
    slot.WriteOffset = p->DataBufferObjectOffset;
    // The size given here is the count of bytes to send; the capacity of the buffer that holds
    // them goes separately in the next field.
    slot.WriteBufferInfo = OSCMN_sBufferType{p->DataBufferOffset, w.Buffer[w.WritingToBufferId].pBufferLocation};
    slot.WriteDataContainingBufferSize = w.Buffer[w.WritingToBufferId].BufferSize;
    if (osCltThr_CreateThread(&p->LogContext, &slot.ThreadHandle, 0, osCltPlnPrv_PerformHighBWWrite, p) != 0)
        return chk::fail(&p->LogContext, kSrc, __func__, OSCLT_ERR_INTERNAL_ERROR);
    // Set only once the thread exists, so that join_writer does not join a handle that was not
    // created.
    slot.WaitForWriteThreadToJoin = true;
    return 0;
}

// Sends the filled part of a buffer on the caller's own thread. It leaves the offsets alone; the
// caller moves them, and only after a 0 result.
std::int32_t write_now(Ctx* p, std::uint32_t bufferId) {
    Session& w = hbw(p);
    OSCMN_sBufferType data{p->DataBufferOffset, w.Buffer[bufferId].pBufferLocation};
    chk::Timer call;
    const std::int32_t rc = osCltTeamData_ObjectWriteBytes(p->pTeamingDataContext, p->pClientCredentials,
                                                           p->DataBufferObjectOffset, &data, w.Buffer[bufferId].BufferSize);
    w.WriteStatistics.TotalD2DCommsOperatonTime += call.micros();
    return rc;
}

// A writer reads its buffer until it ends, so End calls join_writer before this. Free accepts the
// null of a buffer that was not allocated, and clearing each entry makes a second call harmless.
void free_buffers(Ctx* p) {
    Session& w = hbw(p);
    for (auto& b : w.Buffer) {
        std::free(b.pBufferLocation);
        b = OSCMN_sBufferType{0, nullptr};
    }
}

}  // namespace

std::int32_t osCltPln_StartHighBWWritePipeline(
    const OSCLTTBL_sLogContextType* pLogContext, const OSCMN_sCredentialsType* pClientCredentials,
    const OSCLT_sSessionOptionsType* pSessionOptions, OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
    const OSCMN_sObjectStorageModeType* pObjectStorageMode, std::uint32_t dataBufferSize, std::uint64_t writeOffset,
    OSCLTPLNPRV_eHighBWWriteBufferingModeType bufferingMode, std::uint32_t threadCount,
    OSCLTPLN_sClientPipelineContextType** pp) {
    const auto* log = pLogContext;
    const pln::StartArgs args{pLogContext,       pClientCredentials, pSessionOptions, pTeamingDataContext,
                              pObjectStorageMode, threadCount,        dataBufferSize,  writeOffset};
    if (auto rc = pln::check_start_args(args, pp, true); rc != 0) return rc;
    // The bound is the asynchronous mode's value, so a new mode numbered above it is refused until
    // this test changes. It comes before the context is made, so there is nothing to undo.
    if (bufferingMode > OSCLTPLNPRV_HIGH_BANDWIDTH_BUFFERED_ASYNCHRONOUS_MODE)
        CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "The pipeline buffering mode is invalid.");
    chk::Timer timer;
    Ctx* p = nullptr;
    if (auto rc = pln::start_context(args, OSCLTPLNPRV_HIGH_BANDWIDTH_WRITE_MODE, "PHBW", pln::kStartHighBWWrite, &p);
        rc != 0)
        return rc;
    Session& w = hbw(p);
    w.BufferingMode = bufferingMode;
    const std::uint64_t size = std::uint64_t{dataBufferSize} + pln::kBufferSlack;
    // Only the asynchronous mode needs a second buffer, to fill while the first is being sent.
    const int count = bufferingMode == OSCLTPLNPRV_HIGH_BANDWIDTH_BUFFERED_ASYNCHRONOUS_MODE ? 2 : 1;
    for (int b = 0; b < count; ++b) {
        w.Buffer[b].pBufferLocation = pln::allocate(size);
        if (w.Buffer[b].pBufferLocation == nullptr) {
            osCltTbl_Log(&p->LogContext, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                         "Failed to allocate %u bytes of memory.", static_cast<unsigned>(size));
            chk::fail(&p->LogContext, kSrc, __func__, OSCLT_CLTERR_MALLOC_FAILURE);
            // The buffers are reached through the context, so they must go before it. This also
            // releases buffer 0 when it was buffer 1 that failed.
            free_buffers(p);
            pln::free_context(&p);
            return OSCLT_CLTERR_MALLOC_FAILURE;
        }
        w.Buffer[b].BufferSize = static_cast<std::uint32_t>(size);
    }
    pln::add_call_time(p, pln::kStartHighBWWrite, timer);
    *pp = p;
    return 0;
}

// Copies the data into the current buffer and sends that buffer once it is full. With a buffer
// size of 100, 70 bytes held and 50 arriving, 30 complete the buffer, it is sent, and the other 20
// start the next one. There is no loop, so one call must not bring more than DataBufferSize, the
// limit passed to byte_call_start.
std::int32_t osCltPln_WriteToHighBWWritePipeline(OSCLTPLN_sClientPipelineContextType* p,
                                                 const OSCMN_sBufferType* pDataToWrite) {
    chk::Timer timer;
    bool done = false;
    if (auto rc = pln::byte_call_start(p, const_cast<OSCMN_sBufferType*>(pDataToWrite), false, pln::kWriteToHighBW,
                                       OSCLTPLNPRV_HIGH_BANDWIDTH_WRITE_MODE, p == nullptr ? 0 : p->DataBufferSize,
                                       &done);
        rc != 0 || done)
        return rc;
    const auto* log = &p->LogContext;
    const std::uint32_t size = pDataToWrite->BufferSize;
    Session& w = hbw(p);
    // After a refused write nothing more is taken: the stream would go on behind a gap.
    // (A write thread still running owns its result until it is joined.)
    if (!w.WriteThreadContext.WaitForWriteThreadToJoin && w.WriteThreadContext.ThreadErrorCode != 0)
        CHK_FAIL(log, w.WriteThreadContext.ThreadErrorCode, "An earlier write of the data failed.");
    const std::uint32_t first = std::min(size, p->DataBufferSize - p->DataBufferOffset);
    std::memcpy(w.Buffer[w.WritingToBufferId].pBufferLocation + p->DataBufferOffset, pDataToWrite->pBufferLocation,
                first);
    p->DataBufferOffset += first;
    w.WriteStatistics.BytesProcessedByPipeline += first;
    if (p->DataBufferOffset == p->DataBufferSize) {
        if (w.BufferingMode == OSCLTPLNPRV_HIGH_BANDWIDTH_BUFFERED_ASYNCHRONOUS_MODE) {
            if (auto rc = osCltPlnPrv_SpawnOffHighBWWrite(p); rc != 0)
                CHK_FAIL(log, rc, "Failed to spawn off write of the data.");
            // Flips between 0 and 1. The buffer switched to is idle, because the spawn has just
            // joined the thread that was sending it.
            w.WritingToBufferId ^= 1;
        } else if (auto rc = write_now(p, 0); rc != 0) {
            // A synchronous failure goes into the slot a thread would use, so the test at the top
            // refuses later writes and join_writer reports it at End.
            w.WriteThreadContext.ThreadErrorCode = rc;
            CHK_FAIL(log, rc, "Failed to write the data.");
        }
        // Moving the offsets is harmless to a running writer, which has its own copies in the
        // slot.
        p->DataBufferObjectOffset += p->DataBufferSize;
        p->DataBufferOffset = 0;
        const std::uint32_t rest = size - first;
        if (rest != 0) {
            std::memcpy(w.Buffer[w.WritingToBufferId].pBufferLocation, pDataToWrite->pBufferLocation + first, rest);
            p->DataBufferOffset = rest;
            w.WriteStatistics.BytesProcessedByPipeline += rest;
        }
    }
    pln::add_call_time(p, pln::kWriteToHighBW, timer);
    return 0;
}

std::int32_t osCltPln_EndHighBWWritePipeline(OSCLTPLN_sClientPipelineContextType** pp, std::uint64_t* pObjectOffset,
                                             OSCMN_sClientPipelineStatisticsType* pStats,
                                             OSCLTPLN_sPipelineAPICallMetricsType* pMetrics) {
    bool foldAllowed = false;
    std::int32_t status = 0;
    chk::Timer timer;
    Ctx* p = pln::end_begin(pp, true, pObjectOffset, pStats, pMetrics, pln::kEndHighBWWrite,
                            OSCLTPLNPRV_HIGH_BANDWIDTH_WRITE_MODE, &foldAllowed, &status);
    if (p == nullptr) return status;
    const auto* log = &p->LogContext;
    std::int32_t threadResult = 0;
    // Joined even when status already holds an error, as the thread uses the buffers and the
    // context released below.
    const std::int32_t joinRc = join_writer(p, &threadResult);
    if (status == 0) status = joinRc != 0 ? joinRc : threadResult;
    // The partly filled last buffer goes out only if what came before it was written. A stream
    // that ended exactly on a buffer boundary has offset 0 here and sends nothing.
    if (status == 0 && p->DataBufferOffset > 0) {
        if (auto rc = write_now(p, hbw(p).WritingToBufferId); rc != 0) {
            osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__, "Failed to write the data.");
            status = rc;
        } else {
            // Brings the object offset to the end of the stream: from 0 with buffers of 100, 250
            // bytes give 200 after two full buffers and 250 here.
            p->DataBufferObjectOffset += p->DataBufferOffset;
            p->DataBufferOffset = 0;
        }
    }
    if (status == 0 && foldAllowed) status = pln::end_fold(p, pln::kEndHighBWWrite, timer, pObjectOffset, pStats, pMetrics);
    if (status != 0) chk::fail(log, kSrc, __func__, status);
    free_buffers(p);
    pln::free_context(pp);
    return status;
}
