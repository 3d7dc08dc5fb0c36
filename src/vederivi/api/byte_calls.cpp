// The public byte-stream calls of a data session: seeks to write and to read, writes,
// reads and flush, each in the common call frame, handing WIP objects to the WIP
// intercepts and everything else to the locked workers; and the calls that only
// forward to the WIP layer.
#include <cinttypes>

#include "byte_private.hpp"

namespace {

// Handed to the log helpers together with the name of the public call, so that a log line can be
// traced to this file and to the call that wrote it.
constexpr const char* kSrc = __FILE__;

// Lower bound of a VarFix chunk size. The upper bound comes from the server's capabilities, so
// seek_write_argument_rules can test the range only after it has fetched them.
constexpr std::uint16_t kVarFixMinChunkSize = 2048;

const char* yes_no(bool v) { return v ? "yes" : "no"; }

// Ends a call with a status and a sentence that explains it, and returns what fail_line returns so
// that callers can do both in one return statement. The text goes through "%s", so a percent sign
// in it is printed and not taken as a format. The name of the public call must be passed as func,
// because __func__ in here would be "refuse".
std::int32_t refuse(const OSCLTTBL_sLogContextType* log, const char* func, std::int32_t status, const char* text) {
    return osclt_api::fail_line(log, kSrc, func, __LINE__, status, "%s", text);
}

// For a status that came from a deeper layer: it adds a GOTO line with no text of its own, where
// refuse serves statuses decided in this file. Callers test for 0 first, since the helper does
// not.
std::int32_t fail(const OSCLTTBL_sLogContextType* log, const char* func, std::int32_t status) {
    return osclt_api::goto_line(log, kSrc, func, __LINE__, status);
}

// A seek may not start on an object that holds WIP before the caller has checked its
// WIP manifest; the answer is asked once per session.
std::int32_t check_wip(OSCLT_sClientDataSessionContextType* d, const char* func) {
    OSCLTWIP_sWIPContextType* wip = d->pWIPContext;
    // Without a WIP context there is nothing to ask, and once WIPChecked is set the query is not
    // repeated.
    if (wip == nullptr || wip->WIPChecked) return 0;
    bool isWIP = false;
    const std::int32_t st = osCltWIP_CheckIfWIPObject(d, &isWIP);
    // OPERATION_NOT_SUPPORTED is let through as an answer: the isWIP test below needs st == 0, so
    // the object is treated as one without WIP. Other errors leave the question open, so the seek
    // ends here and WIPChecked stays false.
    if (st != 0 && st != OSCLT_ERR_OPERATION_NOT_SUPPORTED) {
        osCltTbl_Log(&d->LogContext, OSCLT_LOG_LEVEL_ERROR, kSrc, func, __LINE__,
                     "Unable to validate if the object is WIP enabled . Error : %d", st);
        return fail(&d->LogContext, func, st);
    }
    // A refusal leaves WIPChecked false as well, so a later seek asks again and is not let through
    // by a remembered answer.
    if (st == 0 && isWIP)
        return refuse(&d->LogContext, func, OSCLT_ERR_OPERATION_NOT_SUPPORTED,
                      "Object contains WIP but WIP has not been checked.");
    // Reached with status 0 and isWIP false, or with OPERATION_NOT_SUPPORTED. From here on, seeks
    // to read and seeks to write both skip the query.
    wip->WIPChecked = true;
    return 0;
}

// Which chunker options go together, and a VarFix size the server can take.
std::int32_t seek_write_argument_rules(OSCLT_sClientDataSessionContextType* d, const char* func, bool low, bool ca,
                                       std::uint16_t varFixChunkSize) {
    // The three combination rules need the arguments alone, so they run before the capabilities
    // are fetched. High bandwidth with a chunker is refused by the first rule, high bandwidth with
    // a VarFix size by the second, and low bandwidth with a chunker and a VarFix size of 4096 by
    // the third.
    const auto* log = &d->LogContext;
    if (!low && ca)
        return refuse(log, func, OSCLT_ERR_OPERATION_NOT_SUPPORTED,
                      "CA external chunker and statistics only supported in low bandwidth mode");
    if (!low && varFixChunkSize != 0)
        return refuse(log, func, OSCLT_ERR_OPERATION_NOT_SUPPORTED, "VarFix writing only supported in low bandwidth mode");
    if (varFixChunkSize != 0 && ca)
        return refuse(log, func, OSCLT_ERR_OPERATION_NOT_SUPPORTED,
                      "VarFix and External chunker cannot be supported at the same time");
    // Zero means that the caller does not want VarFix, not a chunk of no bytes, so it must not
    // reach the range test below.
    if (varFixChunkSize == 0) return 0;
    OSCMN_sServerCapabilitiesType caps{};
    if (std::int32_t st = osCltTeamData_GetCachedServerCapabilities(d->pTeamingDataContext, &caps); st != 0)
        return fail(log, func, st);
    // Both ends are allowed: with a server maximum of 16384, the sizes 2048 and 16384 pass while
    // 2047 and 16385 are refused. fail_line is called directly because the text carries numbers,
    // which refuse cannot format.
    if (varFixChunkSize < kVarFixMinChunkSize || varFixChunkSize > caps.MaximumFixedChunkSize)
        return osclt_api::fail_line(log, kSrc, func, __LINE__, OSCLT_CLTERR_INVALID_CHUNK_SIZE,
                                    "VarFix chunk size out of range %u (%" PRIu64 " - %" PRIu64 ")",
                                    static_cast<unsigned>(varFixChunkSize), static_cast<std::uint64_t>(kVarFixMinChunkSize),
                                    static_cast<std::uint64_t>(caps.MaximumFixedChunkSize));
    return 0;
}

// A session without a WIP context counts as not in WIP mode, so callers need no null test before
// they choose between the WIP intercept and the locked worker. The seeks, the write and the read
// ask it anew inside their frame, so a change of mode takes effect at the next call.
bool wip_mode(const OSCLT_sClientDataSessionContextType* d) { return d->pWIPContext != nullptr && d->pWIPContext->WIPMode; }

}  // namespace

// The three public write seeks end up here, with the arguments they do not offer filled in as
// null, 0 or a set mode. Inside the frame the order is: argument rules, parameter log, then either
// the WIP intercept or check_wip followed by the locked worker.
std::int32_t osCltData_SeekToWriteBytesInternal(OSCLT_sSessionHandleType* pDataSessionHandle,
                                                std::uint64_t seekToWriteOffset, bool truncate,
                                                bool useLowBandwidthMode, std::uint32_t dataBufferSize,
                                                const OSCLTCA_sExternalChunkerType* pExternalChunker,
                                                OSCMN_sCAStatisticsType* pCAStatistics, std::uint16_t varFixChunkSize) {
    // Counted at entry like every call, and uncounted again when the argument rules refuse
    // it: only seeks that pass them count.
    const std::uint32_t slot = useLowBandwidthMode ? osclt_api::kCallSeekWriteBytesLow : osclt_api::kCallSeekWriteBytesHigh;
    return osclt_api::run_data(
        pDataSessionHandle, slot, kSrc, __func__, [&](osclt_api::CallFrame& frame) {
            OSCLT_sClientDataSessionContextType* d = frame.data();
            // Inside the lambda __func__ would name the lambda's call operator, so the name for
            // the log lines is taken from the frame.
            const char* func = frame.func();
            const auto* log = &d->LogContext;
            // Either pointer alone makes this a CA seek: a caller that wants statistics without a
            // chunker of its own falls under the same rules.
            const bool ca = pExternalChunker != nullptr || pCAStatistics != nullptr;
            std::int32_t st = seek_write_argument_rules(d, func, useLowBandwidthMode, ca, varFixChunkSize);
            if (st != 0) {
                // The slot has to be the one given to run_data, or another counter would drop.
                // Failures after this point, such as a CA seek refused in WIP mode, keep their
                // count.
                d->APICallCount[slot] -= 1;
                return st;
            }
            // One level test covers the whole block, so a session that logs less does not format
            // six lines on each seek.
            if (OSCLT_CHECK_WILL_LOG(log, OSCLT_LOG_LEVEL_INFO)) {
                osCltTbl_Log(log, OSCLT_LOG_LEVEL_INFO, kSrc, func, __LINE__, "seekToWriteOffset : %" PRIu64 ".",
                             seekToWriteOffset);
                osCltTbl_Log(log, OSCLT_LOG_LEVEL_INFO, kSrc, func, __LINE__, "truncate : %s.", yes_no(truncate));
                osCltTbl_Log(log, OSCLT_LOG_LEVEL_INFO, kSrc, func, __LINE__, "useLowBandwidthMode : %s.",
                             yes_no(useLowBandwidthMode));
                osCltTbl_Log(log, OSCLT_LOG_LEVEL_INFO, kSrc, func, __LINE__, "dataBufferSize : %u.", dataBufferSize);
                // A null chunker is legal here, so both fields are read behind a null test and
                // shown as null pointers.
                osCltTbl_Log(log, OSCLT_LOG_LEVEL_INFO, kSrc, func, __LINE__,
                             "pExternalChunker: pCallbackContext = %p, fCallbackFunction = %p",
                             pExternalChunker != nullptr ? pExternalChunker->pCallbackContext : nullptr,
                             pExternalChunker != nullptr ? reinterpret_cast<void*>(pExternalChunker->fCallbackFunction)
                                                         : nullptr);
                osCltTbl_Log(log, OSCLT_LOG_LEVEL_INFO, kSrc, func, __LINE__, "varFixChunkSize : %u.",
                             static_cast<unsigned>(varFixChunkSize));
            }
            // Has to come before check_wip: in WIP mode the intercept takes over the whole seek,
            // and the question whether the object holds WIP is put to sessions outside that mode.
            // This path returns early and leaves LastReadWriteSize as it was.
            if (wip_mode(d)) {
                // The intercept has no parameters for the chunker and the statistics, so a CA seek
                // is refused instead of being run without them.
                if (ca) return refuse(log, func, OSCLT_ERR_OPERATION_NOT_SUPPORTED, "CA not supported in WIP mode");
                st = osCltWIP_InterceptSeekToWriteBytes(d, seekToWriteOffset, truncate, useLowBandwidthMode,
                                                        dataBufferSize, varFixChunkSize);
                if (st != 0) return fail(log, func, st);
                return 0;
            }
            if ((st = check_wip(d, func)) != 0) return st;
            // The worker takes no lock itself and counts on its caller to hold the session's
            // mutex, so this call has to stay inside the frame.
            st = osCltDataPrv_SeekToWriteBytesLocked(d, seekToWriteOffset, truncate, useLowBandwidthMode, dataBufferSize,
                                                     pExternalChunker, pCAStatistics, varFixChunkSize);
            if (st != 0) return fail(log, func, st);
            // Zero differs from the size of a request that has bytes, so the first write after the
            // seek logs its size again. A failed seek returns earlier and keeps the old value.
            d->LastReadWriteSize = 0;
            // Logged after the worker because the worker has just set both values to
            // seekToWriteOffset; before it they would show the previous position.
            if (OSCLT_CHECK_WILL_LOG(log, OSCLT_LOG_LEVEL_TRACE) && d->pWIPContext != nullptr)
                osCltTbl_Log(log, OSCLT_LOG_LEVEL_TRACE, kSrc, func, __LINE__,
                             "WIP ObjectOffset : %" PRIu64 ". WIP ObjectSize : %" PRIu64 ".", d->pWIPContext->ObjectOffset,
                             d->pWIPContext->ObjectSize);
            return 0;
        });
}

std::int32_t osCltData_SeekToWriteBytes(OSCLT_sSessionHandleType* pDataSessionHandle, std::uint64_t seekToWriteOffset,
                                        bool truncate, bool useLowBandwidthMode, std::uint32_t dataBufferSize) {
    // The two nulls make the seek a non-CA one and the 0 turns VarFix off, so none of the argument
    // rules can refuse it.
    return osCltData_SeekToWriteBytesInternal(pDataSessionHandle, seekToWriteOffset, truncate, useLowBandwidthMode,
                                              dataBufferSize, nullptr, nullptr, 0);
}

std::int32_t osCltData_SeekToWriteBytesVarFix(OSCLT_sSessionHandleType* pDataSessionHandle,
                                              std::uint64_t seekToWriteOffset, bool truncate,
                                              std::uint32_t dataBufferSize, std::uint16_t chunkSize) {
    // Low bandwidth is set to true because the rules refuse a VarFix size in high bandwidth mode.
    // The caller's chunkSize is not tested here but in seek_write_argument_rules.
    return osCltData_SeekToWriteBytesInternal(pDataSessionHandle, seekToWriteOffset, truncate, true, dataBufferSize,
                                              nullptr, nullptr, chunkSize);
}

std::int32_t osCltDataCA_SeekToWriteBytes(OSCLT_sSessionHandleType* pDataSessionHandle, std::uint64_t seekToWriteOffset,
                                          bool truncate, bool useLowBandwidthMode, std::uint32_t dataBufferSize,
                                          const OSCLTCA_sExternalChunkerType* pExternalChunker,
                                          OSCMN_sCAStatisticsType* pCAStatistics) {
    // If both CA pointers are null, this is the same as osCltData_SeekToWriteBytes. If either is
    // set, useLowBandwidthMode must be true. The VarFix size is 0 because the rules do not let it
    // go together with a chunker.
    return osCltData_SeekToWriteBytesInternal(pDataSessionHandle, seekToWriteOffset, truncate, useLowBandwidthMode,
                                              dataBufferSize, pExternalChunker, pCAStatistics, 0);
}

// The call has no offset of its own: the bytes go where the last seek and the writes since then
// have left the session. A null pSuppliedData is passed on, and the locked worker answers it with
// OSCLT_CLTERR_NULL_PARAMETER.
std::int32_t osCltData_WriteBytes(OSCLT_sSessionHandleType* pDataSessionHandle, OSCMN_sBufferType* pSuppliedData) {
    return osclt_api::run_data(pDataSessionHandle, osclt_api::kCallWrite, kSrc, __func__, [&](osclt_api::CallFrame& frame) {
        OSCLT_sClientDataSessionContextType* d = frame.data();
        const char* func = frame.func();
        const auto* log = &d->LogContext;
        // LastReadWriteSize is shared by writes and reads and lets a size be logged when it
        // changes, not on each call. From a value of 0, writes of 4096, 4096 and 512 bytes log
        // twice, at the first and the third.
        if (pSuppliedData != nullptr && pSuppliedData->BufferSize != d->LastReadWriteSize) {
            if (OSCLT_CHECK_WILL_LOG(log, OSCLT_LOG_LEVEL_TRACE))
                osCltTbl_Log(log, OSCLT_LOG_LEVEL_TRACE, kSrc, func, __LINE__,
                             "WriteBytes Size CHANGED To : %u At Offset :  %" PRIu64 ".", pSuppliedData->BufferSize,
                             d->pWIPContext != nullptr ? d->pWIPContext->ObjectOffset : 0);
            // Stored whether or not the line was logged, and before the write is tried, so it
            // holds the size last asked for and not the size last written.
            d->LastReadWriteSize = pSuppliedData->BufferSize;
        }
        const std::int32_t st =
            wip_mode(d) ? osCltWIP_InterceptWriteBytes(d, pSuppliedData) : osCltDataPrv_WriteBytesLocked(d, pSuppliedData);
        return st != 0 ? fail(log, func, st) : 0;
    });
}

// Has no argument rules at this level: buffer size and block alignment are tested in the locked
// worker. The bandwidth mode picks the call counter, and a refused seek stays counted, unlike a
// write seek that breaks the argument rules.
std::int32_t osCltData_SeekToReadBytes(OSCLT_sSessionHandleType* pDataSessionHandle, std::uint64_t seekToReadOffset,
                                       bool useLowBandwidthMode, std::uint32_t dataBufferSize) {
    return osclt_api::run_data(
        pDataSessionHandle, useLowBandwidthMode ? osclt_api::kCallSeekReadBytesLow : osclt_api::kCallSeekReadBytesHigh, kSrc, __func__,
        [&](osclt_api::CallFrame& frame) {
            OSCLT_sClientDataSessionContextType* d = frame.data();
            const char* func = frame.func();
            const auto* log = &d->LogContext;
            if (OSCLT_CHECK_WILL_LOG(log, OSCLT_LOG_LEVEL_INFO)) {
                osCltTbl_Log(log, OSCLT_LOG_LEVEL_INFO, kSrc, func, __LINE__, "Seek to read offset : %" PRIu64 ".",
                             seekToReadOffset);
                osCltTbl_Log(log, OSCLT_LOG_LEVEL_INFO, kSrc, func, __LINE__, "useLowBandwidthMode : %s.",
                             yes_no(useLowBandwidthMode));
                osCltTbl_Log(log, OSCLT_LOG_LEVEL_INFO, kSrc, func, __LINE__, "Read data buffer size : %u.", dataBufferSize);
            }
            std::int32_t st = 0;
            // As in the write seek, WIP mode is settled first, so check_wip and the reset of
            // LastReadWriteSize below apply to sessions outside it.
            if (wip_mode(d)) {
                st = osCltWIP_InterceptSeekToReadBytes(d, seekToReadOffset, useLowBandwidthMode, dataBufferSize);
                return st != 0 ? fail(log, func, st) : 0;
            }
            if ((st = check_wip(d, func)) != 0) return st;
            st = osCltDataPrv_SeekToReadBytesLocked(d, seekToReadOffset, useLowBandwidthMode, dataBufferSize);
            if (st != 0) return fail(log, func, st);
            // Makes the first read after the seek find a difference in osCltData_ReadBytes and log
            // its size.
            d->LastReadWriteSize = 0;
            return 0;
        });
}

// BufferSize goes in as the number of bytes wanted and, from the locked worker, comes back as the
// number read. A caller that uses the same structure again must set it anew after a short read, or
// the next read asks for less.
std::int32_t osCltData_ReadBytes(OSCLT_sSessionHandleType* pDataSessionHandle, OSCMN_sBufferType* pRequestedData) {
    if (pRequestedData == nullptr) {
        // Refused before the frame's lock; the session's log is used when the handle allows.
        OSCLT_sSessionOpaqueHandleType* opaque = nullptr;
        void* context = nullptr;
        // The handle is checked first, so a bad handle is reported as such even when the buffer is
        // null too. A good one yields the session whose log takes the refusal.
        const std::int32_t st = osclt_api::check_handle(pDataSessionHandle, OSCLTPRV_DATA_SESSION_TYPE,
                                                        osclt_api::kDataCallTexts, kSrc, __func__, &opaque, &context);
        if (st != 0) return st;
        // The handle was checked against OSCLTPRV_DATA_SESSION_TYPE, and the cast to a data
        // session context rests on that.
        const auto* log = &static_cast<OSCLT_sClientDataSessionContextType*>(context)->LogContext;
        return refuse(log, __func__, OSCLT_CLTERR_NULL_PARAMETER, "pRequestedData is NULL.");
    }
    return osclt_api::run_data(pDataSessionHandle, osclt_api::kCallRead, kSrc, __func__, [&](osclt_api::CallFrame& frame) {
        OSCLT_sClientDataSessionContextType* d = frame.data();
        const char* func = frame.func();
        const auto* log = &d->LogContext;
        // Needs no null test, because a null pRequestedData was refused before the frame was
        // opened.
        if (pRequestedData->BufferSize != d->LastReadWriteSize) {
            if (OSCLT_CHECK_WILL_LOG(log, OSCLT_LOG_LEVEL_INFO))
                osCltTbl_Log(log, OSCLT_LOG_LEVEL_INFO, kSrc, func, __LINE__,
                             "ReadBytes Size CHANGED To : %u At Offset :  %" PRIu64 ".", pRequestedData->BufferSize,
                             d->pWIPContext != nullptr ? d->pWIPContext->ObjectOffset : 0);
            // Has to be stored before the read, since the locked worker overwrites BufferSize with
            // the number of bytes it got.
            d->LastReadWriteSize = pRequestedData->BufferSize;
        }
        const std::int32_t st =
            wip_mode(d) ? osCltWIP_InterceptReadBytes(d, pRequestedData) : osCltDataPrv_ReadBytesLocked(d, pRequestedData);
        // Partial data is a status that comes with bytes, so it is held back here until the trace
        // line below has shown how many there are.
        if (st != 0 && st != OSCLT_ERR_PARTIAL_DATA) return fail(log, func, st);
        if (OSCLT_CHECK_WILL_LOG(log, OSCLT_LOG_LEVEL_TRACE))
            osCltTbl_Log(log, OSCLT_LOG_LEVEL_TRACE, kSrc, func, __LINE__, "Actual data read from object : %u.",
                         pRequestedData->BufferSize);
        // Partial data still leaves as a nonzero status: the caller has to tell it from a failure
        // and use the first BufferSize bytes.
        return st != 0 ? fail(log, func, st) : 0;
    });
}

// Has no WIP branch and no locked worker: inside the frame it sends the flush event straight to
// the state machine, which gets the caller's four result pointers in its parameters. The call is
// added to the throughput statistics after that.
std::int32_t osCltData_Flush(OSCLT_sSessionHandleType* pDataSessionHandle, std::uint64_t* pObjectDataSize,
                             std::uint64_t* pObjectDataStored, OSCMN_sJobStatisticsType* pJobStatistics,
                             OSCMN_sClientPipelineStatisticsType* pClientPipelineStatistics) {
    return osclt_api::run_data(pDataSessionHandle, osclt_api::kCallFlush, kSrc, __func__, [&](osclt_api::CallFrame& frame) {
        OSCLT_sClientDataSessionContextType* d = frame.data();
        const char* func = frame.func();
        const auto* log = &d->LogContext;
        // The four pointers are tested before the event, so a refused call has not flushed
        // anything. They cannot be optional, because the log lines at the end read through them.
        if (pObjectDataSize == nullptr)
            return refuse(log, func, OSCLT_CLTERR_NULL_PARAMETER, "Invalid parameter : Object data size pointer is NULL.");
        if (pObjectDataStored == nullptr)
            return refuse(log, func, OSCLT_CLTERR_NULL_PARAMETER,
                          "Invalid parameter : Object data stored pointer is NULL.");
        if (pJobStatistics == nullptr)
            return refuse(log, func, OSCLT_CLTERR_NULL_PARAMETER, "Invalid parameter : JobStatistics pointer is NULL.");
        if (pClientPipelineStatistics == nullptr)
            return refuse(log, func, OSCLT_CLTERR_NULL_PARAMETER,
                          "Invalid parameter : ClientPipelineStatistics pointer is NULL.");
        // Lives inside the lambda, which is long enough for the event that is given its address.
        // The value goes to the trace line and is not handed to the caller.
        std::uint64_t bytesCloned = 0;
        OSCLTDATAPRV_sGenericEventParamsType params{};
        params.FlushParams.pObjectDataSize = pObjectDataSize;
        params.FlushParams.pObjectDataStored = pObjectDataStored;
        params.FlushParams.pJobStatistics = pJobStatistics;
        params.FlushParams.pClientPipelineStatistics = pClientPipelineStatistics;
        params.FlushParams.pBytesCloned = &bytesCloned;
        params.FlushParams.pBadParentObjectKeyExtent = nullptr;
        std::int32_t st = osCltDataPrv_ObjectDataSessionStateMachine(log, d, OSCLTDATAPRV_FLUSH, &params);
        if (st != 0) {
            osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, func, __LINE__, "Unable to flush the data. Error : %d", st);
            return fail(log, func, st);
        }
        if (OSCLT_CHECK_WILL_LOG(log, OSCLT_LOG_LEVEL_TRACE))
            osCltTbl_Log(log, OSCLT_LOG_LEVEL_TRACE, kSrc, func, __LINE__, "Bytes cloned : %" PRIu64 ".", bytesCloned);
        // Starts out empty and is handed over as an increment, so this call asks for one more
        // flush and leaves the other counters as they are.
        OSCLTSTATS_sClientThroughputStatisticsType delta{};
        delta.FlushCallCount = 1;
        // Runs after the flush has succeeded, so an error from here does not mean that the data
        // was not flushed.
        if ((st = osCltStats_SafeIncStats(d->pClientStatsContext, &delta)) != 0) {
            osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, func, __LINE__, "Unable to update stats counters. Error : %d", st);
            return fail(log, func, st);
        }
        if (OSCLT_CHECK_WILL_LOG(log, OSCLT_LOG_LEVEL_INFO)) {
            osCltTbl_Log(log, OSCLT_LOG_LEVEL_INFO, kSrc, func, __LINE__, "Object Data Size : %" PRIu64 ".", *pObjectDataSize);
            osCltTbl_Log(log, OSCLT_LOG_LEVEL_INFO, kSrc, func, __LINE__, "Object Data Stored : %" PRIu64 ".",
                         *pObjectDataStored);
        }
        LOG_OBJECT_JOB_STATISTICS_TYPE_DEBUG(log, pJobStatistics);
        LOG_PIPELINE_STATISTICS_TYPE_DEBUG(log, pClientPipelineStatistics);
        return 0;
    });
}

// ---------------------------------------------------------------------------
// Calls that only forward to the WIP layer
// ---------------------------------------------------------------------------
std::int32_t osCltData_Copy_Flush(OSCLT_sSessionHandleType* pDataSessionHandle) {
    // No run_data frame is opened in this file: the handle goes to the WIP function as it came,
    // and the status comes back unchanged. The other forwarding calls below work the same way.
    return osCltWIP_Copy_Flush(pDataSessionHandle);
}

std::int32_t osCltData_Copy_CheckWIPManifest(OSCLT_sSessionHandleType* pDataSessionHandle, bool isCopyDestination,
                                             std::uint64_t* pObjectSize) {
    return osCltWIP_Copy_CheckWIPManifest(pDataSessionHandle, isCopyDestination, pObjectSize);
}

std::int32_t osCltData_Copy_InsertWIPExtent(OSCLT_sSessionHandleType* pDataSessionHandle, std::uint64_t objectOffset,
                                            OSCMN_sExtentType* pWIPExtent) {
    return osCltWIP_Copy_InsertWIPExtent(pDataSessionHandle, objectOffset, pWIPExtent);
}

// The array length is a uint8_t, so one call passes at most 255 buffers; a caller with more has to
// split them and move fileOffset on itself.
std::int32_t osCltData_Copy_WriteToWIPFile(OSCLT_sSessionHandleType* pDataSessionHandle,
                                           OSCMNI_sWIPExtentRecordType* pExtentRecord, std::uint64_t fileOffset,
                                           OSCMN_sBufferType* pSuppliedDataPointerArray,
                                           std::uint8_t sizeOfsuppliedDataPointerArray) {
    return osCltWIP_Copy_WriteToWIPFile(pDataSessionHandle, pExtentRecord, fileOffset, pSuppliedDataPointerArray,
                                        sizeOfsuppliedDataPointerArray);
}

// pRequestedData is not tested here as it is in osCltData_ReadBytes: a null goes on to the WIP
// function.
std::int32_t osCltData_Copy_ReadFromWIPFile(OSCLT_sSessionHandleType* pDataSessionHandle,
                                            OSCMNI_sWIPExtentRecordType* pExtentRecord, std::uint64_t fileOffset,
                                            OSCMN_sBufferType* pRequestedData) {
    return osCltWIP_Copy_ReadFromWIPFile(pDataSessionHandle, pExtentRecord, fileOffset, pRequestedData);
}

std::int32_t osCltData_Copy_LocateLogicalOffsetInWIPExtentCache(OSCLT_sSessionHandleType* pDataSessionHandle,
                                                                std::uint64_t logicalOffset,
                                                                OSCMNI_sWIPExtentRecordType* pWIPExtent,
                                                                bool* pExtentRecordFound, bool* pLastRecord) {
    return osCltWIP_Copy_LocateLogicalOffsetInWIPExtentCache(pDataSessionHandle, logicalOffset, pWIPExtent,
                                                             pExtentRecordFound, pLastRecord);
}

std::int32_t osCltData_CheckParentWIPManifest(OSCLT_sSessionHandleType* pDataSessionHandle,
                                              const OSCMN_sKeyType* pParentObjectKey, std::uint64_t* pObjectSize) {
    return osCltWIP_CheckParentWIPManifest(pDataSessionHandle, pParentObjectKey, pObjectSize);
}

std::int32_t osCltData_CheckWIPManifest(OSCLT_sSessionHandleType* pDataSessionHandle, std::uint64_t* pObjectSize) {
    return osCltWIP_CheckWIPManifest(pDataSessionHandle, pObjectSize);
}

std::int32_t osCltData_InsertWIPExtent(OSCLT_sSessionHandleType* pDataSessionHandle, OSCMN_sExtentType* pWIPExtent) {
    return osCltWIP_InsertWIPExtent(pDataSessionHandle, pWIPExtent);
}
