// The locked workers of the byte-stream calls: seek to write, write, seek to read and
// read, with the session's LibEntryMutex held by the caller. The public calls and the
// WIP intercepts both call them, so they live apart from the public calls: a test that
// stands in for the workers can still link the public calls' file.
#include <cinttypes>

#include "byte_private.hpp"
#include "extent_calls_private.hpp"

namespace {

// Each source file has its own kSrc and its own fail, kept apart by the unnamed namespaces, so log
// lines written here name the workers' file and not that of the public calls.
constexpr const char* kSrc = __FILE__;

// Writes the GOTO line for a status. Most callers return its result; those that go on to return a
// status of their own call it for the log line alone.
std::int32_t fail(const OSCLTTBL_sLogContextType* log, const char* func, std::int32_t status) {
    return osclt_api::goto_line(log, kSrc, func, __LINE__, status);
}

// Decides whether the block rules apply. It reads the storage mode kept from the open, the same
// structure that FixedBlockSizeUsed comes from, so mode and block size belong together.
bool fixed_block(const OSCLT_sClientDataSessionContextType* d) {
    return d->ObjectStorageModeOnOpen.DedupeMode == OSCMN_DEDUPEMODE_FIXED_BLOCK_DEDUPE;
}

// Writes both log lines itself when the move fails, so callers return its status without calling
// fail again. The write seek passes !truncate as doNotCheckpoint, the read seek passes true when
// no flush is needed, and the restart inside a read passes a plain true.
std::int32_t move_to_idle(OSCLT_sClientDataSessionContextType* d, const char* func, bool doNotCheckpoint) {
    OSCLTDATAPRV_sGenericEventParamsType params{};
    params.MoveToIdleParams.DoNotCheckpoint = doNotCheckpoint;
    const std::int32_t st =
        osCltDataPrv_ObjectDataSessionStateMachine(&d->LogContext, d, OSCLTDATAPRV_MOVE_TO_IDLE, &params);
    if (st != 0) {
        osCltTbl_Log(&d->LogContext, OSCLT_LOG_LEVEL_ERROR, kSrc, func, __LINE__,
                     "Unable to transit to 'Idle' state. Error : %d", st);
        fail(&d->LogContext, func, st);
    }
    return st;
}

// Starts a read pipeline at an offset, both for the read seek and for the restart inside a read.
// It sends the high bandwidth event in both cases. The session's read offsets are not touched
// here, so after success each caller has to update those that belong to its case.
std::int32_t seek_read_event(OSCLT_sClientDataSessionContextType* d, const char* func, std::uint64_t offset,
                             std::uint32_t size) {
    OSCLTDATAPRV_sGenericEventParamsType params{};
    params.SeekToReadBytesHighParams.SeekToOffset = offset;
    params.SeekToReadBytesHighParams.DataBufferSize = size;
    const std::int32_t st = osCltDataPrv_ObjectDataSessionStateMachine(&d->LogContext, d,
                                                                       OSCLTDATAPRV_SEEK_TO_READ_BYTES_HIGH_BW, &params);
    if (st != 0) {
        osCltTbl_Log(&d->LogContext, OSCLT_LOG_LEVEL_ERROR, kSrc, func, __LINE__,
                     "Unable to seek to read. Requested seek offset : %" PRIu64 ", data buffer size : %u. Error : %d",
                     offset, size, st);
        fail(&d->LogContext, func, st);
    }
    return st;
}

// A fixed-block object's block size divides every offset and size the calls check; the
// write seek refuses a bad one the same way.
std::int32_t check_block_size(OSCLT_sClientDataSessionContextType* d, const char* func) {
    // Other storage modes pass at once, and their FixedBlockSizeUsed is not looked at.
    if (!fixed_block(d)) return 0;
    const std::uint32_t n = d->ObjectStorageModeOnOpen.FixedBlockSizeUsed;
    // Zero has to be caught here because callers go on to take a remainder by this number.
    if (n != 0 && n <= OSCLTPRV_MAXIMUM_FIXED_BLOCK_SIZE) return 0;
    osCltTbl_Log(&d->LogContext, OSCLT_LOG_LEVEL_ERROR, kSrc, func, __LINE__, "Invalid fixed block size : %u.", n);
    return fail(&d->LogContext, func, OSCLT_ERR_INVALID_STORAGEMODE);
}

// A call without a session context: its line and GOTO line go to syslog.
std::int32_t no_session(const char* func) {
    osCltTbl_Log(nullptr, OSCLT_LOG_LEVEL_ERROR, kSrc, func, __LINE__, "Invalid data session context.");
    return fail(nullptr, func, OSCLT_CLTERR_INVALID_SESSION_HANDLE);
}

// The checks a write and a read make on their request: a session, a buffer with bytes,
// and whole blocks on a fixed-block object ("written" or "read" names the request).
std::int32_t check_request(OSCLT_sClientDataSessionContextType* d, const char* func, const OSCMN_sBufferType* b,
                           const char* what) {
    // Has to be first: the log is a member of the session, so without a session there is none to
    // write to.
    if (d == nullptr) return no_session(func);
    const auto* log = &d->LogContext;
    // An empty request gets the same status as a null one. The loops of the write and the read can
    // therefore count on at least one byte.
    if (b == nullptr || b->pBufferLocation == nullptr || b->BufferSize == 0) {
        osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, func, __LINE__, "Invalid data buffer supplied.");
        return fail(log, func, OSCLT_CLTERR_NULL_PARAMETER);
    }
    if (!fixed_block(d)) return 0;
    if (std::int32_t st = check_block_size(d, func); st != 0) return st;
    // With blocks of 4096 bytes, a size of 8192 leaves 0 and passes, while 10000 leaves 1808 and
    // is refused.
    if (b->BufferSize % d->ObjectStorageModeOnOpen.FixedBlockSizeUsed == 0) return 0;
    osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, func, __LINE__, "Data %s size not fixed block aligned : %u.", what,
                 b->BufferSize);
    return fail(log, func, OSCLT_ERR_FIXED_BLOCK_STORAGE_MODE_REQUIRES_BLOCK_ALIGNED_ACCESS);
}

// Chooses the status of a write that failed. With nothing taken, or with the session already in
// the error state, the plain status is enough. With 4000 of 10000 bytes taken, the session is put
// into the error state first.
std::int32_t write_took_part(OSCLT_sClientDataSessionContextType* d, std::uint64_t taken, std::int32_t status) {
    // Some of the caller's bytes went in and the rest did not: the caller cannot know
    // where the object ends, so the session may not go on as if nothing happened.
    if (taken == 0 || d->CurrentState == OSCLTDATAPRV_ERROR_STATE) return status;
    return enter_data_session_error_state(d, status);
}

}  // namespace

// Puts the session into a write state at the given offset. A running pipeline that already stands
// there with the same settings is kept; otherwise the session goes to idle and a write event
// starts a new one. Both ways then meet at the flush flag, the statistics and the WIP fields.
// After the null session test, failures leave through extent_calls::seek_failed, so a new failure
// path needs it too.
std::int32_t osCltDataPrv_SeekToWriteBytesLocked(OSCLT_sClientDataSessionContextType* d, std::uint64_t seekToWriteOffset,
                                                 bool truncate, bool useLowBandwidthMode, std::uint32_t dataBufferSize,
                                                 const OSCLTCA_sExternalChunkerType* pExternalChunker,
                                                 OSCMN_sCAStatisticsType* pCAStatistics, std::uint16_t varFixChunkSize) {
    const char* func = __func__;
    if (d == nullptr) return no_session(func);
    const auto* log = &d->LogContext;
    std::int32_t st = osCltDataPrv_ValidateSeekToWriteBytesParams(d, seekToWriteOffset, useLowBandwidthMode, dataBufferSize);
    if (st != 0) return extent_calls::seek_failed(d, &d->LogContext, fail(log, func, st));

    OSCLTPLN_sClientPipelineContextType* pipeline = nullptr;
    st = osCltDataPrv_GetClientPipelineContext(log, d, &pipeline);
    if (st != 0) return extent_calls::seek_failed(d, &d->LogContext, fail(log, func, st));

    const OSCLTDATAPRV_eDataSessionStateType wanted =
        useLowBandwidthMode ? OSCLTDATAPRV_LOW_BW_WRITE_STATE : OSCLTDATAPRV_HIGH_BW_WRITE_STATE;
    // The pipeline stands at its buffer's object offset plus the place reached in it: 8192 plus
    // 100 is 8292, and a seek to 8292 needs no work. The size is compared with the agreed one, so
    // where that differs from the requested size, repeating the seek restarts the pipeline. A
    // truncating seek always takes the other branch.
    if (pipeline != nullptr && d->CurrentState == wanted &&
        seekToWriteOffset == pipeline->DataBufferObjectOffset + pipeline->DataBufferOffset && !truncate &&
        dataBufferSize == d->CurrentAgreedDataBufferSize && varFixChunkSize == d->VarFixChunkSize) {
        if (OSCLT_CHECK_WILL_LOG(log, OSCLT_LOG_LEVEL_INFO))
            osCltTbl_Log(log, OSCLT_LOG_LEVEL_INFO, kSrc, func, __LINE__,
                         "Seek is no-op (same mode, offset, no truncate, same buffer size, same varFixChunkSize) : %u, "
                         "%" PRIu64 ", %s, %u, %u.",
                         static_cast<unsigned>(d->CurrentState), seekToWriteOffset, truncate ? "yes" : "no",
                         dataBufferSize, static_cast<unsigned>(varFixChunkSize));
    } else {
        OSCLTTIM_sTimeSpanType span{};
        osCltTim_StartTimer(&span);
        // The old state is left before the new write event is sent. A truncating seek passes
        // doNotCheckpoint as false, a seek that keeps the data passes it as true.
        st = move_to_idle(d, func, !truncate);
        osCltTim_StopTimer(&span);
        // Added before the status test, so failed moves are timed too. The idle step uses entries
        // 26 and 27 and the seek event below uses 28 and 29, low bandwidth first, so the two costs
        // stay apart.
        d->APICallDuration[useLowBandwidthMode ? 26 : 27] += osCltTim_GetElapsedTimeInMicroseconds(&span);
        if (st != 0) return extent_calls::seek_failed(d, &d->LogContext, st);

        OSCLTDATAPRV_sGenericEventParamsType params{};
        OSCLTDATAPRV_eDataSessionEventType event;
        if (useLowBandwidthMode) {
            event = OSCLTDATAPRV_SEEK_TO_WRITE_BYTES_LOW_BW;
            auto& p = params.SeekToWriteBytesLowParams;
            p.SeekToOffset = seekToWriteOffset;
            p.DataBufferSize = dataBufferSize;
            p.Truncate = truncate;
            // The chunker is copied into the event by value, while the statistics go as a pointer
            // to the caller's structure.
            if (pExternalChunker != nullptr) p.ExternalChunker = *pExternalChunker;
            p.pCAStatistics = pCAStatistics;
            p.VarFixChunkSize = varFixChunkSize;
        } else {
            event = OSCLTDATAPRV_SEEK_TO_WRITE_BYTES_HIGH_BW;
            auto& p = params.SeekToWriteBytesHighParams;
            p.SeekToOffset = seekToWriteOffset;
            p.DataBufferSize = dataBufferSize;
            p.Truncate = truncate;
        }
        osCltTim_StartTimer(&span);
        st = osCltDataPrv_ObjectDataSessionStateMachine(log, d, event, &params);
        osCltTim_StopTimer(&span);
        d->APICallDuration[useLowBandwidthMode ? 28 : 29] += osCltTim_GetElapsedTimeInMicroseconds(&span);
        if (st != 0) {
            osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, func, __LINE__,
                         "Unable to seek to write (%s bandwidth). Requested seek offset : %" PRIu64
                         ", data buffer size : %u. Error : %d",
                         useLowBandwidthMode ? "low" : "high", seekToWriteOffset, dataBufferSize, st);
            return extent_calls::seek_failed(d, &d->LogContext, fail(log, func, st));
        }
        // The writes cut the caller's bytes into pieces of this limit; a buffer that leaves
        // no room besides the run-off could never take a byte.
        if (write_piece_limit(d, d->CurrentState, d->CurrentAgreedDataBufferSize, d->VarFixChunkSize) <= 0) {
            // The limit is tested after the event because it is worked out from the state, the
            // agreed buffer size and the VarFix size that the event has left in the session.
            osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, func, __LINE__,
                         "Agreed data buffer size %u leaves no room for data (varFixChunkSize %u).",
                         d->CurrentAgreedDataBufferSize, static_cast<unsigned>(d->VarFixChunkSize));
            return extent_calls::seek_failed(d, &d->LogContext, fail(log, func, OSCLT_ERR_INVALID_BUFFER_SIZE));
        }
    }

    // Set after a no-op seek as well. The read seek passes this flag, negated, as doNotCheckpoint
    // when it moves to idle, so a session that has been seeking to write leaves with the
    // checkpoint allowed.
    d->FlushNeededOnTransitionToReadChild = true;
    OSCLTSTATS_sClientThroughputStatisticsType delta{};
    delta.SeekWriteCallCount = 1;
    // The statistics are part of the result: if they cannot be added, the seek is reported as
    // failed even though the pipeline is in place.
    if ((st = extent_calls::add_delta(d, delta)) != 0) return extent_calls::seek_failed(d, &d->LogContext, st);
    OSCLTWIP_sWIPContextType* wip = d->pWIPContext;
    if (wip != nullptr) {
        // Both keep what the caller asked for, not what was agreed, and they are recorded in WIP
        // mode and outside it.
        wip->PreviousWriteLowBandwidthMode = useLowBandwidthMode;
        wip->PreviousWriteDataBufferSize = dataBufferSize;
        // Outside WIP mode the object is taken to end at the seek offset: a seek to 5000 sets both
        // to 5000, and each written piece then adds to both. In WIP mode this worker leaves them
        // as they are.
        if (!wip->WIPMode) wip->ObjectOffset = wip->ObjectSize = seekToWriteOffset;
    }
    return 0;
}

// Sends a request as a row of write events, none larger than the piece limit. The request checks
// and the VarFix rule come before the stub test, so a session with stubbed writes refuses the same
// sizes as a real one. A failure after the first piece leaves the object partly written, which is
// what write_took_part is for.
std::int32_t osCltDataPrv_WriteBytesLocked(OSCLT_sClientDataSessionContextType* d, OSCMN_sBufferType* pSuppliedData) {
    const char* func = __func__;
    if (std::int32_t st = check_request(d, func, pSuppliedData, "written"); st != 0)
        return st;
    const auto* log = &d->LogContext;
    const std::uint32_t size = pSuppliedData->BufferSize;
    // Zero means that VarFix is off, and testing for it first also keeps the remainder from
    // dividing by zero. With chunks of 4096, a write of 12288 passes and one of 6144 is refused.
    if (d->VarFixChunkSize != 0 && size % d->VarFixChunkSize != 0) {
        osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, func, __LINE__,
                     "Data written size %u not multiple of VarFix chunk size %u.", size,
                     static_cast<unsigned>(d->VarFixChunkSize));
        return fail(log, func, OSCLT_CLTERR_VARFIX_WRITE_SIZE_NOT_MULTIPLE_OF_CHUNK_SIZE);
    }
    // Reports success without touching the pipeline, so the offsets, the flush counter and the
    // statistics do not move either.
    if (d->SessionOptions.StubbedOutWrites) {
        if (OSCLT_CHECK_WILL_LOG(log, OSCLT_LOG_LEVEL_DEBUG))
            osCltTbl_Log(log, OSCLT_LOG_LEVEL_DEBUG, kSrc, func, __LINE__, "StubbedOutWrites.");
        return 0;
    }
    const std::int64_t limit = write_piece_limit(d, d->CurrentState, d->CurrentAgreedDataBufferSize, d->VarFixChunkSize);
    // A limit of 0 or less is read in two ways. In a write state the buffer has no room and the
    // call ends here; in another state the request goes on, so that the state machine gives its
    // own answer.
    if (limit <= 0 && (d->CurrentState == OSCLTDATAPRV_LOW_BW_WRITE_STATE ||
                       d->CurrentState == OSCLTDATAPRV_HIGH_BW_WRITE_STATE)) {
        osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, func, __LINE__,
                     "Agreed data buffer size %u leaves no room for data (varFixChunkSize %u).",
                     d->CurrentAgreedDataBufferSize, static_cast<unsigned>(d->VarFixChunkSize));
        return fail(log, func, OSCLT_ERR_INVALID_BUFFER_SIZE);
    }
    // Outside the write states the state machine refuses the piece; one piece of the
    // whole request carries that answer.
    const std::uint64_t pieceMax = limit > 0 ? static_cast<std::uint64_t>(limit) : size;

    std::uint64_t done = 0;
    while (done < size) {
        // With a limit of 4000, a request of 10000 bytes goes out as 4000, 4000 and 2000. The cast
        // loses nothing, because the piece is not larger than size, which has 32 bits.
        const auto piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(pieceMax, size - done));
        // Each piece gets a descriptor of its own, so the caller's structure is not changed. It
        // lasts for one turn of the loop, as does params, which points to it.
        OSCMN_sBufferType buffer{};
        buffer.BufferSize = piece;
        buffer.pBufferLocation = pSuppliedData->pBufferLocation + done;
        OSCLTDATAPRV_sGenericEventParamsType params{};
        params.WriteBytesParams.pSuppliedData = &buffer;
        std::int32_t st = osCltDataPrv_ObjectDataSessionStateMachine(log, d, OSCLTDATAPRV_WRITE_BYTES, &params);
        if (st != 0) {
            osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, func, __LINE__,
                         "Unable to write to pipeline (state %u). BytesToWrite : %u. Error : %d",
                         static_cast<unsigned>(d->CurrentState), piece, st);
            // Called for the log line alone: the status to return is chosen by write_took_part
            // from the number of bytes taken so far.
            fail(log, func, st);
            return write_took_part(d, done, st);
        }
        // Moved after the piece was accepted, so that done, the flush counter and the WIP offsets
        // agree with what the pipeline took.
        done += piece;
        d->NewDataSinceLastFlush += piece;
        d->FlushNeededOnTransitionToReadChild = true;
        if (d->pWIPContext != nullptr) {
            d->pWIPContext->ObjectOffset += piece;
            d->pWIPContext->ObjectSize += piece;
        }
        // Tested after each piece and not once per call, so a large request can flush in the
        // middle.
        if (TIME_TO_DO_IMPLICIT_FLUSH(d)) {
            st = osCltDataPrv_ImplicitFlush(d, nullptr, nullptr);
            if (st != 0) {
                fail(log, func, st);
                // If the last piece is in, the object ends where the caller expects and the flush
                // status is enough. With bytes left over, the write is a partial one and the
                // session may have to enter the error state.
                return done < size ? write_took_part(d, done, st) : st;
            }
        }
    }
    // Added once per call with the whole size, not per piece; a write that stopped midway returns
    // earlier and is not added.
    OSCLTSTATS_sClientThroughputStatisticsType delta{};
    delta.ThroughputStats.BytesWritten = size;
    delta.WriteCallCount = 1;
    return extent_calls::add_delta(d, delta);
}

// Checks the mode, the buffer size and the block alignment, then keeps or restarts the read
// pipeline. useLowBandwidthMode affects the mode checks and what the WIP context remembers; the
// pipeline is started with the high bandwidth event either way. The offsets set here are what
// osCltDataPrv_ReadBytesLocked works from.
std::int32_t osCltDataPrv_SeekToReadBytesLocked(OSCLT_sClientDataSessionContextType* d, std::uint64_t seekToReadOffset,
                                                bool useLowBandwidthMode, std::uint32_t dataBufferSize) {
    const char* func = __func__;
    if (d == nullptr) return no_session(func);
    const auto* log = &d->LogContext;
    const OSCLTDATAPRV_eDataSessionStateType mode =
        useLowBandwidthMode ? OSCLTDATAPRV_LOW_BW_READ_STATE : OSCLTDATAPRV_HIGH_BW_READ_STATE;
    // The client side is asked first and the server side only if the client agrees, so the status
    // of the first refusal is the one returned.
    std::int32_t st = osCltDataPrv_SupportClientDataSessionModesForStorageMode(d, mode);
    if (st == 0) st = osCltDataPrv_SupportServerDataSessionModesForStorageMode(d, mode);
    if (st != 0) return extent_calls::seek_failed(d, &d->LogContext, fail(log, func, st));
    // Both bounds are allowed, and they hold for a low bandwidth seek too, since it is served by
    // the high bandwidth event.
    if (dataBufferSize < OSCLTPRV_HIGH_BW_DATA_BUFFER_MIN_SIZE || dataBufferSize > OSCLTPRV_HIGH_BW_DATA_BUFFER_MAX_SIZE) {
        osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, func, __LINE__, "Invalid high bandwidth data buffer size : %u.",
                     dataBufferSize);
        return extent_calls::seek_failed(d, &d->LogContext, fail(log, func, OSCLT_ERR_INVALID_BUFFER_SIZE));
    }
    if (fixed_block(d)) {
        if ((st = check_block_size(d, func)) != 0) return extent_calls::seek_failed(d, &d->LogContext, st);
        const std::uint32_t n = d->ObjectStorageModeOnOpen.FixedBlockSizeUsed;
        // The remainder relies on check_block_size having ruled out 0. With blocks of 4096, a
        // buffer of 65536 passes, and an offset of 6000 leaves 1904 and is refused. The buffer is
        // tested first, so if both are off, the log names the buffer alone.
        if (dataBufferSize % n != 0) {
            osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, func, __LINE__, "Data buffer size not fixed block aligned : %u.",
                         dataBufferSize);
            st = OSCLT_ERR_FIXED_BLOCK_STORAGE_MODE_REQUIRES_BLOCK_ALIGNED_ACCESS;
        } else if (seekToReadOffset % n != 0) {
            osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, func, __LINE__,
                         "Seek offset not fixed block aligned : %" PRIu64 ".", seekToReadOffset);
            st = OSCLT_ERR_FIXED_BLOCK_STORAGE_MODE_REQUIRES_BLOCK_ALIGNED_ACCESS;
        }
        if (st != 0) return extent_calls::seek_failed(d, &d->LogContext, fail(log, func, st));
    }
    OSCLTPLN_sClientPipelineContextType* pipeline = nullptr;
    if ((st = osCltDataPrv_GetClientPipelineContext(log, d, &pipeline)) != 0)
        return extent_calls::seek_failed(d, &d->LogContext, fail(log, func, st));

    // Compared with the size requested at the last seek and not the agreed one, because the
    // read-ahead may be running with another size. Repeating the same request then still counts as
    // a no-op.
    if (pipeline != nullptr && d->CurrentState == OSCLTDATAPRV_HIGH_BW_READ_STATE &&
        seekToReadOffset == pipeline->DataBufferObjectOffset + pipeline->DataBufferOffset &&
        dataBufferSize == d->RequestedReadBytesPipelineBufferSize) {
        if (OSCLT_CHECK_WILL_LOG(log, OSCLT_LOG_LEVEL_INFO))
            osCltTbl_Log(log, OSCLT_LOG_LEVEL_INFO, kSrc, func, __LINE__,
                         "Seek is no-op (same mode, offset, no truncate, same buffer size) : %u, %" PRIu64 ", %" PRIu64 ".",
                         static_cast<unsigned>(d->CurrentState), seekToReadOffset,
                         static_cast<std::uint64_t>(dataBufferSize));
    } else {
        // A write seek or a write sets the flag, which makes doNotCheckpoint false on the way out.
        // The move has to succeed before the new seek event, and move_to_idle has already logged a
        // failure.
        if ((st = move_to_idle(d, func, !d->FlushNeededOnTransitionToReadChild)) != 0) return extent_calls::seek_failed(d, &d->LogContext, st);

        OSCMN_sServerCapabilitiesType caps{};
        if ((st = osCltTeamData_GetCachedServerCapabilities(d->pTeamingDataContext, &caps)) != 0)
            return extent_calls::seek_failed(d, &d->LogContext, fail(log, func, st));
        std::uint32_t size = dataBufferSize;
        // A buffer of up to 20480 bytes, or a server that names no minimum, starts with the size
        // asked for. Above that the start size is selected: a server minimum of 4096 gives a
        // request of 12288, and a minimum of 16384 gives 16384.
        if (dataBufferSize > 20480 && caps.MinimumHighBandwidthDataBufferSize != 0) {
            const std::uint32_t request = std::max<std::uint32_t>(caps.MinimumHighBandwidthDataBufferSize, 12288);
            const auto readSoFar = static_cast<std::uint32_t>(d->CurrentReadBytesOffset - d->LastExplicitSeekToReadBytesStartOffset);
            st = osCltDataPrv_SelectReadPipelineBufferSize(d, readSoFar, request, dataBufferSize, false, &size);
            if (st != 0) {
                osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, func, __LINE__,
                             "Error selecting new read pipeline buffer size. Error : %d", st);
                return extent_calls::seek_failed(d, &d->LogContext, fail(log, func, st));
            }
        }
        if ((st = seek_read_event(d, func, seekToReadOffset, size)) != 0) return extent_calls::seek_failed(d, &d->LogContext, st);
        // These change after the event has succeeded; a no-op seek leaves them alone. The three
        // offsets start out equal and then part: reads move the current one, a read-ahead restart
        // moves the pipeline start up to it, and the explicit one stays until the next seek that
        // restarts the pipeline.
        d->ReadBytesPipelineStartOffset = seekToReadOffset;
        d->LastExplicitSeekToReadBytesStartOffset = seekToReadOffset;
        d->CurrentReadBytesOffset = seekToReadOffset;
        // The caller's size and the agreed size are kept apart because the read worker compares
        // them: while they differ, it may restart the pipeline with another buffer.
        d->RequestedReadBytesPipelineBufferSize = dataBufferSize;
        d->CurrentReadBytesPipelineBufferSize = d->CurrentAgreedDataBufferSize;
    }
    OSCLTSTATS_sClientThroughputStatisticsType delta{};
    delta.SeekReadCallCount = 1;
    if ((st = extent_calls::add_delta(d, delta)) != 0) return extent_calls::seek_failed(d, &d->LogContext, st);
    OSCLTWIP_sWIPContextType* wip = d->pWIPContext;
    if (wip != nullptr) {
        wip->PreviousReadLowBandwidthMode = useLowBandwidthMode;
        wip->PreviousReadDataBufferSize = dataBufferSize;
        // A read seek moves the offset but not ObjectSize, unlike the write seek, which sets both.
        if (!wip->WIPMode) wip->ObjectOffset = seekToReadOffset;
    }
    return 0;
}

// Works in three steps: restart the pipeline if the read-ahead rule asks for it, read in pieces no
// larger than the agreed buffer, then record position, size and statistics. A result of 0 means
// the whole request was filled; with OSCLT_ERR_PARTIAL_DATA, BufferSize tells how much came.
std::int32_t osCltDataPrv_ReadBytesLocked(OSCLT_sClientDataSessionContextType* d, OSCMN_sBufferType* pRequestedData) {
    const char* func = __func__;
    if (std::int32_t st = check_request(d, func, pRequestedData, "read"); st != 0)
        return st;
    const auto* log = &d->LogContext;
    const std::uint32_t size = pRequestedData->BufferSize;
    // Tested before the read-ahead step, which would otherwise move a session that is not reading
    // to idle.
    if (d->CurrentState != OSCLTDATAPRV_LOW_BW_READ_STATE && d->CurrentState != OSCLTDATAPRV_HIGH_BW_READ_STATE)
        return fail(log, func, OSCLT_ERR_NOT_IN_READ_MODE);

    std::int32_t st = 0;
    // Read-ahead ramp: past the first buffer of the running pipeline, restart it bigger.
    if (d->CurrentAgreedDataBufferSize != d->RequestedReadBytesPipelineBufferSize &&
        d->CurrentReadBytesOffset + size > d->ReadBytesPipelineStartOffset + d->CurrentAgreedDataBufferSize) {
        // For a pipeline started at 0 with 12288 bytes agreed and 65536 requested, a read of 4096
        // at offset 8192 ends at 12288 and keeps it. The next read of 4096 ends at 16384, past the
        // first buffer, and comes here.
        if ((st = move_to_idle(d, func, true)) != 0) return st;
        std::uint32_t newSize = 0;
        // The flag before the result is true once reads have moved on from the last explicit seek.
        st = osCltDataPrv_SelectReadPipelineBufferSize(
            d, d->CurrentReadBytesPipelineBufferSize, size, static_cast<std::uint32_t>(d->RequestedReadBytesPipelineBufferSize),
            d->CurrentReadBytesOffset != d->LastExplicitSeekToReadBytesStartOffset, &newSize);
        if (st != 0) {
            osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, func, __LINE__,
                         "Error selecting new read pipeline buffer size. Error : %d", st);
            return fail(log, func, st);
        }
        // Starts again where the reads stand, so the restart neither skips bytes nor repeats them.
        if ((st = seek_read_event(d, func, d->CurrentReadBytesOffset, newSize)) != 0) return st;
        d->CurrentReadBytesPipelineBufferSize = d->CurrentAgreedDataBufferSize;
        // Moves the start so that the next comparison is made against the new buffer. The
        // requested size stays as it is, so restarts can go on until the agreed size equals it.
        d->ReadBytesPipelineStartOffset = d->CurrentReadBytesOffset;
    }

    std::uint64_t done = 0;
    std::int32_t result = 0;
    while (done < size) {
        // The lower bound of 1 keeps an agreed size of 0 from giving empty pieces, with which the
        // loop would not advance. With 12288 agreed, a request of 30000 is read as 12288, 12288
        // and 5424.
        const auto piece = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(std::max<std::uint32_t>(d->CurrentAgreedDataBufferSize, 1), size - done));
        OSCMN_sBufferType buffer{};
        buffer.BufferSize = piece;
        buffer.pBufferLocation = pRequestedData->pBufferLocation + done;
        OSCLTDATAPRV_sGenericEventParamsType params{};
        params.ReadBytesParams.pRequestedData = &buffer;
        st = osCltDataPrv_ObjectDataSessionStateMachine(log, d, OSCLTDATAPRV_READ_BYTES, &params);
        if (st == 0 || st == OSCLT_ERR_PARTIAL_DATA) {
            // The event leaves the number of bytes read in buffer.BufferSize. Capping it at the
            // piece keeps done from passing size, so size - done cannot wrap.
            const std::uint32_t got = std::min(buffer.BufferSize, piece);
            done += got;
            // Bytes read count towards the implicit flush just as bytes written do.
            d->NewDataSinceLastFlush += got;
            if (d->pWIPContext != nullptr) d->pWIPContext->ObjectOffset += got;
            if (TIME_TO_DO_IMPLICIT_FLUSH(d)) {
                if (std::int32_t fl = osCltDataPrv_ImplicitFlush(d, nullptr, nullptr); fl != 0)
                    return fail(log, func, fl);
                continue;
            }
            if (st == 0) continue;
        } else if (st == OSCLT_ERR_PAST_EXTENT || st == OSCLT_CLTERR_READ_HOLE) {
            // The end of the data or a hole is an error if nothing was read before it. If 12288
            // bytes came in earlier pieces, it falls through instead, and the caller gets those
            // bytes with the partial status.
            if (done == 0) {
                osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, func, __LINE__,
                             "At EOD or Hole. 0 byte read. BytesToRead / BytesRequested : %u / %u. Error : %d", piece, size,
                             st);
                return fail(log, func, st);
            }
        } else {
            osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, func, __LINE__,
                         "Unable to read from pipeline (state %u). BytesToRead : %u. Error : %d",
                         static_cast<unsigned>(d->CurrentState), piece, st);
            return fail(log, func, st);
        }
        if (OSCLT_CHECK_WILL_LOG(log, OSCLT_LOG_LEVEL_INFO))
            osCltTbl_Log(log, OSCLT_LOG_LEVEL_INFO, kSrc, func, __LINE__,
                         "Partial data read. BytesRead / BytesYetToRead / BytesRequested : %u / %u / %u. Error : %d",
                         static_cast<unsigned>(done), static_cast<unsigned>(size - done), size, OSCLT_ERR_PARTIAL_DATA);
        // Kept apart from st, which may hold the past-extent or hole status here and is used again
        // for the statistics below.
        result = OSCLT_ERR_PARTIAL_DATA;
        break;
    }
    // Reached after a full or a partial read. The read-ahead test of the next read, and a restart
    // if it asks for one, work from this offset.
    d->CurrentReadBytesOffset += done;
    pRequestedData->BufferSize = static_cast<std::uint32_t>(done);
    OSCLTSTATS_sClientThroughputStatisticsType delta{};
    delta.ThroughputStats.BytesRead = done;
    delta.ReadCallCount = 1;
    // A failure to add the statistics takes the place of the read's own result, partial or not;
    // the position and BufferSize have been updated by then.
    if ((st = extent_calls::add_delta(d, delta)) != 0) return st;
    return result;
}
