// Workers of the parent-extent reads: the read-parent seek and the read in pieces of the
// agreed buffer size, entered with the entry lock held by the public calls and by the WIP
// intercepts. They reach nothing of the WIP module, which calls back into them.
#include <algorithm>

#include "api/extent_calls_private.hpp"
#include "vederivi/osclt_api_extents.h"
#include "vederivi/osclt_teaming.h"

namespace {

using namespace osclt_api;
using namespace extent_calls;

// Drives parent reads through the session's state machine. The seek validates mode and buffer
// size, passes through idle and sends the low or high bandwidth seek event; the read then cuts one
// extent into pieces of CurrentAgreedDataBufferSize and sends an event for each.
// LastReadParentObjectKeyExtent links the two: the seek clears it, and each read compares itself
// with it to log jumps. The two exported functions at the end refuse a null session and hand over
// its log context.
std::int32_t seek_read_parents(Session* d, const OSCLTTBL_sLogContextType* log, bool low,
                               std::uint32_t bufferSize) {
    if (auto rc = check_mode_support(d, low ? OSCLTDATAPRV_LOW_BW_READ_PARENT_EXTENT_STATE
                                            : OSCLTDATAPRV_HIGH_BW_READ_PARENT_EXTENT_STATE);
        rc != 0)
        return API_GOTO(log, rc);
    // Each mode has its own inclusive range, and the size is tested before any state change, so a
    // refused size leaves the current mode and pipeline as they were.
    if (low && (bufferSize < OSCLTPRV_LOW_BW_DATA_BUFFER_MIN_SIZE ||
                bufferSize > OSCLTPRV_LOW_BW_DATA_BUFFER_MAX_SIZE))
        return API_FAIL(log, OSCLT_ERR_INVALID_BUFFER_SIZE, "Invalid low bandwidth data buffer size : %u.",
                        bufferSize);
    if (!low && (bufferSize < OSCLTPRV_HIGH_BW_DATA_BUFFER_MIN_SIZE ||
                 bufferSize > OSCLTPRV_HIGH_BW_DATA_BUFFER_MAX_SIZE))
        return API_FAIL(log, OSCLT_ERR_INVALID_BUFFER_SIZE, "Invalid high bandwidth data buffer size : %u.",
                        bufferSize);
    OSCLTPLN_sClientPipelineContextType* pipeline = nullptr;
    if (auto rc = osCltDataPrv_GetClientPipelineContext(log, d, &pipeline); rc != 0) return API_GOTO(log, rc);
    const auto wanted =
        low ? OSCLTDATAPRV_LOW_BW_READ_PARENT_EXTENT_STATE : OSCLTDATAPRV_HIGH_BW_READ_PARENT_EXTENT_STATE;
    // Matching state alone is not enough: a pipeline must also exist for the seek to be skipped.
    // On this path no event is sent, so bufferSize has been range-checked but goes no further.
    if (pipeline != nullptr && d->CurrentState == wanted) {
        API_LOG(log, OSCLT_LOG_LEVEL_INFO, "Seek is no-op (same mode) : %u, useLowBandwidthMode : %s.",
                static_cast<unsigned>(d->CurrentState), yes_no(low));
    } else {
        // A change of mode goes through idle first; if that fails, no seek event is sent.
        if (auto rc = move_to_idle(d, true); rc != 0)
            return API_FAIL(log, rc, "Unable to transit to 'Idle' state. Error : %d", rc);
        OSCLTDATAPRV_sGenericEventParamsType p{};
        std::int32_t rc = 0;
        if (low) {
            p.SeekToReadParentExtentsLowParams.DataBufferSize = bufferSize;
            rc = send_event(d, OSCLTDATAPRV_SEEK_TO_READ_PARENT_EXTENTS_LOW_BW, &p);
        } else {
            p.SeekToReadParentExtentsHighParams.DataBufferSize = bufferSize;
            rc = send_event(d, OSCLTDATAPRV_SEEK_TO_READ_PARENT_EXTENTS_HIGH_BW, &p);
        }
        if (rc != 0) return API_FAIL(log, rc, "Unable to seek to read parent. Error : %d", rc);
    }
    // Cleared on the no-op path too, so the first non-empty read after a seek is logged as a
    // change: the remembered size is 0.
    d->LastReadParentObjectKeyExtent = OSCMN_sObjectKeyExtentType{};
    OSCLTSTATS_sClientThroughputStatisticsType delta{};
    delta.SeekReadParentCallCount = 1;
    return add_delta(d, delta);
}

std::int32_t read_parent(Session* d, const OSCLTTBL_sLogContextType* log,
                         const OSCMN_sObjectKeyExtentType* kx, OSCMN_sBufferType* out) {
    if (kx == nullptr) return API_NULL_PARAM(log, "pParentObjectKeyExtent");
    // The key is validated before the buffer and the extent, so with several bad arguments the
    // caller sees the key error first.
    if (!parent_key_ok(log, kx->ObjectKey))
        return API_FAIL(log, OSCLT_ERR_PARENT_OBJECT_KEY_INVALID, "Parent object key validation failed.");
    if (out == nullptr || out->pBufferLocation == nullptr || out->BufferSize == 0)
        return API_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "Invalid data buffer supplied.");
    const std::uint64_t offset = kx->ObjectExtent.Offset, size = kx->ObjectExtent.Size;
    if (auto rc = check_parent_extent_alignment(d, log, offset, size); rc != 0) return rc;
    // fixed_block gives 0 when no fixed block size applies, which skips the test and also avoids a
    // modulo by zero. With a block of 4096, a buffer of 8192 passes and one of 10000 is refused,
    // even if the extent itself would fit.
    if (const std::uint32_t block = fixed_block(d); block != 0) {
        if (out->BufferSize % block != 0)
            return API_FAIL(log, OSCLT_ERR_FIXED_BLOCK_STORAGE_MODE_REQUIRES_BLOCK_ALIGNED_ACCESS,
                            "Data read size not fixed block aligned : %u.", out->BufferSize);
    }
    if (out->BufferSize < size)
        return API_FAIL(log, OSCLT_ERR_INVALID_BUFFER_SIZE,
                        "Buffer size %u is smaller than the extent size %lu.", out->BufferSize,
                        static_cast<unsigned long>(size));
    // This is a reference into the session, not a copy, so the comparison and the log must come
    // before the field is overwritten below. A read continues the last one when key and size are
    // equal and it starts where that one ended: after offset 0, size 1000, the next is offset
    // 1000, size 1000. A mismatch is logged and does not stop the read.
    const OSCMN_sObjectKeyExtentType& last = d->LastReadParentObjectKeyExtent;
    if (!same_key(last.ObjectKey, kx->ObjectKey) || last.ObjectExtent.Size != size ||
        last.ObjectExtent.Offset + last.ObjectExtent.Size != offset)
        API_LOG(log, OSCLT_LOG_LEVEL_INFO,
                "Last Read Parent/Size CHANGED Or Non-Contiguous at Parent Offset %lu. "
                "ParentObjectKeyExtent: Key : %s, "
                "KeySize: %u, ExtentOffset: %lu, ExtentSize: %lu, LastReadParentObjectKeyExtent: Key : %s, "
                "KeySize: %u, "
                "ExtentOffset: %lu, ExtentSize: %lu ",
                static_cast<unsigned long>(last.ObjectExtent.Offset + last.ObjectExtent.Size),
                kx->ObjectKey.String, kx->ObjectKey.StringSize, static_cast<unsigned long>(offset),
                static_cast<unsigned long>(size), last.ObjectKey.String, last.ObjectKey.StringSize,
                static_cast<unsigned long>(last.ObjectExtent.Offset),
                static_cast<unsigned long>(last.ObjectExtent.Size));
    // Recorded before any data arrives, so the next read is compared with the extent asked for,
    // even if this one falls short or fails.
    d->LastReadParentObjectKeyExtent = *kx;

    // Here done + left == size holds throughout. With size 2500 and an agreed buffer of 1000, the
    // pieces are 1000, 1000 and 500 at offsets 0, 1000 and 2000 from the start. A size of 0 that
    // passed the alignment check skips the loop and reports 0 bytes.
    std::uint64_t left = size, done = 0;
    std::int32_t finish = 0;
    while (left > 0) {
        const std::uint64_t piece = std::min<std::uint64_t>(d->CurrentAgreedDataBufferSize, left);
        OSCMN_sObjectKeyExtentType part{kx->ObjectKey, {offset + done, piece}};
        // BufferSize goes in as the room for this piece and is read back as the amount delivered.
        // Both part and into are locals of this pass, so the event must be finished with them when
        // send_event returns.
        OSCMN_sBufferType into{static_cast<std::uint32_t>(piece), out->pBufferLocation + done};
        OSCLTDATAPRV_sGenericEventParamsType p{};
        p.ReadParentExtentParams.pParentObjectKeyExtent = &part;
        p.ReadParentExtentParams.pRequestedData = &into;
        const std::int32_t rc = send_event(d, OSCLTDATAPRV_READ_PARENT_EXTENT, &p);
        if (rc == 0 || rc == OSCLT_ERR_PARTIAL_DATA) {
            // Capped at the piece, so left cannot wrap below zero. A short delivery with rc 0
            // carries on from where it stopped: 600 of 1000 bytes makes the next piece start at
            // done = 600.
            const std::uint64_t got = std::min<std::uint64_t>(into.BufferSize, piece);
            done += got;
            left -= got;
            d->NewDataSinceLastFlush += got;
            API_LOG(log, OSCLT_LOG_LEVEL_DEBUG,
                    "Read from pipeline (state %u). BytesRead : %u, BytesYetToRead %u",
                    static_cast<unsigned>(d->CurrentState), static_cast<unsigned>(done),
                    static_cast<unsigned>(left));
            // Bytes read count towards the implicit flush as well. A flush error ends the read at
            // once, and out->BufferSize keeps the caller's value, as on the other early returns.
            if (TIME_TO_DO_IMPLICIT_FLUSH(d)) {
                if (auto frc = osCltDataPrv_ImplicitFlush(d, nullptr, nullptr); frc != 0)
                    return API_GOTO(log, frc);
            }
            // A piece that delivered nothing would never end the loop.
            if (rc == OSCLT_ERR_PARTIAL_DATA || got == 0) {
                API_LOG(log, OSCLT_LOG_LEVEL_INFO,
                        "Partial data read. BytesRead / BytesYetToRead / BytesRequested : %u / %u / %u. "
                        "Error : %d",
                        static_cast<unsigned>(done), static_cast<unsigned>(left), static_cast<unsigned>(size),
                        OSCLT_ERR_PARTIAL_DATA);
                finish = OSCLT_ERR_PARTIAL_DATA;
                break;
            }
        } else if (rc == OSCLT_ERR_PAST_EXTENT || rc == OSCLT_CLTERR_READ_HOLE) {
            // The end of the extent or a hole after some data becomes a partial read: 1000 bytes
            // followed by OSCLT_ERR_PAST_EXTENT gives BufferSize 1000 and OSCLT_ERR_PARTIAL_DATA.
            // With nothing read, the original code is returned, so the caller can tell an end from
            // a hole.
            if (done > 0) {
                API_LOG(log, OSCLT_LOG_LEVEL_INFO,
                        "Partial data read. BytesRead / BytesYetToRead / BytesRequested : %u / %u / %u. "
                        "Error : %d",
                        static_cast<unsigned>(done), static_cast<unsigned>(left), static_cast<unsigned>(size),
                        rc);
                finish = OSCLT_ERR_PARTIAL_DATA;
                break;
            }
            return API_FAIL(log, rc,
                            "At EOD or Hole. 0 byte read. BytesToRead / BytesRequested : %u / %u. Error : %d",
                            static_cast<unsigned>(left), static_cast<unsigned>(size), rc);
        } else {
            return API_FAIL(log, rc, "Unable to read from pipeline (state %u). BytesToRead : %u. Error : %d",
                            static_cast<unsigned>(d->CurrentState), static_cast<unsigned>(piece), rc);
        }
    }
    // The cast loses nothing, because done <= size and size was checked against the 32-bit
    // BufferSize.
    out->BufferSize = static_cast<std::uint32_t>(done);
    OSCLTSTATS_sClientThroughputStatisticsType delta{};
    delta.ThroughputStats.BytesRead = done;
    delta.ReadParentCallCount = 1;
    // An error from the statistics takes precedence over a pending partial-data result.
    if (auto rc = add_delta(d, delta); rc != 0) return rc;
    return finish;
}

}  // namespace

std::int32_t osCltDataPrv_SeekToReadParentExtentsLocked(OSCLT_sClientDataSessionContextType* d,
                                                        bool useLowBandwidthMode,
                                                        std::uint32_t dataBufferSize) {
    // Tested before the log context is taken from d, hence the null log argument.
    if (d == nullptr) return API_GOTO(nullptr, OSCLT_CLTERR_INVALID_SESSION_HANDLE);
    const std::int32_t rc = seek_read_parents(d, &d->LogContext, useLowBandwidthMode, dataBufferSize);
    // A failed seek goes through seek_failed, whose result is what the caller gets. The read
    // worker below returns its code directly.
    return rc == 0 ? 0 : seek_failed(d, &d->LogContext, rc);
}

std::int32_t osCltDataPrv_ReadParentExtentLocked(OSCLT_sClientDataSessionContextType* d,
                                                 const OSCMN_sObjectKeyExtentType* pParentObjectKeyExtent,
                                                 OSCMN_sBufferType* pRequestedData) {
    if (d == nullptr) return API_GOTO(nullptr, OSCLT_CLTERR_INVALID_SESSION_HANDLE);
    return read_parent(d, &d->LogContext, pParentObjectKeyExtent, pRequestedData);
}
