// Which data-session modes an object may be used in, the write-seek check, the pieces a
// write is cut into, the read-buffer ramp and the server's implicit-flush default.
#include "../runtime/log_lines.hpp"
#include "state_machine_private.hpp"
#include "vederivi/osclt_teaming.h"

namespace {

constexpr const char* kSrc = "objectstoreclient/lib/src/mod_data/ClientDataInterfacePrivate";

using Ctx = OSCLT_sClientDataSessionContextType;
using Log = OSCLTTBL_sLogContextType;

// Logs the status and hands it back, so a caller can report and return in one statement. Callers
// pass a null log when they have no session context to take one from.
std::int32_t fail(const Log* log, std::int32_t status) {
    OSCLT_LOG_FAIL(log, status);
    return status;
}

const char* yes_no(bool v) { return v ? "Yes" : "No"; }

// A missing teaming context counts as not teamed; the null test must stay first.
bool teamed(const Ctx* d) { return d->pTeamingDataContext != nullptr && d->pTeamingDataContext->TeamingMode; }

// Must hold before any lookup by mode, because the support tables and mode_flag are indexed with
// mode - 1 and do no range check of their own.
bool valid_mode(std::uint32_t mode) {
    return mode >= OSCLTDATAPRV_LOW_BW_WRITE_STATE && mode <= OSCLTDATAPRV_HIGH_BW_READ_PARENT_EXTENT_STATE;
}

// Turns the named flags of a capability record into something a mode number can index. The array
// order has to follow the mode numbering: mode 1 reads SupportLowBWWrite and mode 9 reads
// SupportHighBWReadParentExtent. A new mode needs its entry here and a matching upper bound in
// valid_mode.
bool mode_flag(const OSCMN_sDataSessionModesType& m, std::uint32_t mode) {
    const bool flags[9] = {m.SupportLowBWWrite,  m.SupportHighBWWrite,  m.SupportLowBWRead,
                           m.SupportHighBWRead,  m.SupportRawWrite,     m.SupportRawRead,
                           m.SupportCloneExtent, m.SupportLowBWReadParentExtent, m.SupportHighBWReadParentExtent};
    return flags[mode - 1];
}

// For values that are each in range but whose combination is refused. The message names teaming
// too, since it takes part in choosing the table.
std::int32_t not_supported(const Ctx* d, std::uint32_t mode) {
    const Log* log = &d->LogContext;
    OSCLT_LOG_ERROR(log, "Data Session Mode (%u) not supported for Object StorageMode (%u), Teaming (%s).", mode,
                    static_cast<unsigned>(d->ObjectStorageModeOnOpen.DedupeMode), yes_no(teamed(d)));
    return fail(log, OSCLT_ERR_DATA_SESSION_MODE_NOT_SUPPORTED_FOR_OBJECT_STORAGE_MODE);
}

// For values that cannot be used to select a table or index it, reported as an internal error and
// not as an unsupported mode.
std::int32_t out_of_range(const Ctx* d, std::uint32_t mode) {
    const Log* log = &d->LogContext;
    OSCLT_LOG_ERROR(log, "Data Session Mode (%u) or Object StorageMode (%u) out of range.", mode,
                    static_cast<unsigned>(d->ObjectStorageModeOnOpen.DedupeMode));
    return fail(log, OSCLT_ERR_INTERNAL_ERROR);
}

bool is_fixed_block(const Ctx* d) {
    return d->ObjectStorageModeOnOpen.DedupeMode == OSCMN_DEDUPEMODE_FIXED_BLOCK_DEDUPE;
}

constexpr const char* kBlockSizeZero = "Block size passed as 0 with object fixed block size dedupe mode";

}  // namespace

// Answers from the client's constant tables whether the open object may be used in the given mode.
// The storage mode and teaming pick one of six tables, and the mode picks the entry. The server's
// view is checked separately by the function below, and a write seek needs both to agree.
std::int32_t osCltDataPrv_SupportClientDataSessionModesForStorageMode(const OSCLT_sClientDataSessionContextType* d,
                                                                      OSCLTDATAPRV_eDataSessionStateType mode) {
    if (d == nullptr) return fail(nullptr, OSCLT_ERR_INTERNAL_ERROR);
    const std::uint32_t storage = d->ObjectStorageModeOnOpen.DedupeMode;
    // Storage modes above fixed block are turned away here, so the default branch below cannot
    // pick up an unknown higher value and treat it as no dedupe.
    if (!valid_mode(mode) || storage > OSCMN_DEDUPEMODE_FIXED_BLOCK_DEDUPE) return out_of_range(d, mode);
    const bool team = teamed(d);
    const bool* table = nullptr;
    switch (storage) {
        case OSCMN_DEDUPEMODE_VARIABLE_BLOCK_DEDUPE:
            table = team ? OSCLTPRV_SUPPORT_TEAMING_DATA_SESSION_MODES_FOR_STORAGE_MODE_VARIABLE_BLOCK
                         : OSCLTPRV_SUPPORT_DATA_SESSION_MODES_FOR_STORAGE_MODE_VARIABLE_BLOCK;
            break;
        case OSCMN_DEDUPEMODE_FIXED_BLOCK_DEDUPE:
            table = team ? OSCLTPRV_SUPPORT_TEAMING_DATA_SESSION_MODES_FOR_STORAGE_MODE_FIXED_BLOCK
                         : OSCLTPRV_SUPPORT_DATA_SESSION_MODES_FOR_STORAGE_MODE_FIXED_BLOCK;
            break;
        default:
            table = team ? OSCLTPRV_SUPPORT_TEAMING_DATA_SESSION_MODES_FOR_STORAGE_MODE_NO_DEDUPE
                         : OSCLTPRV_SUPPORT_DATA_SESSION_MODES_FOR_STORAGE_MODE_NO_DEDUPE;
    }
    return table[mode - 1] ? 0 : not_supported(d, mode);
}

// The same question as the client check, answered from the server capabilities cached in the
// teaming layer. They are fetched first, so a failed fetch is returned even when the mode is also
// out of range.
std::int32_t osCltDataPrv_SupportServerDataSessionModesForStorageMode(const OSCLT_sClientDataSessionContextType* d,
                                                                      OSCLTDATAPRV_eDataSessionStateType mode) {
    if (d == nullptr) return fail(nullptr, OSCLT_ERR_INTERNAL_ERROR);
    OSCMN_sServerCapabilitiesType caps{};
    if (const std::int32_t rc = osCltTeamData_GetCachedServerCapabilities(d->pTeamingDataContext, &caps); rc != 0)
        return fail(&d->LogContext, rc);
    const std::uint32_t storage = d->ObjectStorageModeOnOpen.DedupeMode;
    if (!valid_mode(mode) || storage > OSCMN_DEDUPEMODE_FIXED_BLOCK_DEDUPE) return out_of_range(d, mode);
    const bool team = teamed(d);
    // Points into the local caps copy, so it must not be kept beyond this call.
    const OSCMN_sDataSessionModesType* record = nullptr;
    switch (storage) {
        case OSCMN_DEDUPEMODE_VARIABLE_BLOCK_DEDUPE:
            record = team ? &caps.SupportTeamingDataSessionModesForStorageModeVariableBlock
                          : &caps.SupportDataSessionModesForStorageModeVariableBlock;
            break;
        case OSCMN_DEDUPEMODE_FIXED_BLOCK_DEDUPE:
            record = team ? &caps.SupportTeamingDataSessionModesForStorageModeFixedBlock
                          : &caps.SupportDataSessionModesForStorageModeFixedBlock;
            break;
        default:
            record = team ? &caps.SupportTeamingDataSessionModesForStorageModeNoDedupe
                          : &caps.SupportDataSessionModesForStorageModeNoDedupe;
    }
    return mode_flag(*record, mode) ? 0 : not_supported(d, mode);
}

// Checks a write seek without changing the session: first that client and server both support the
// write mode, then the buffer size, then block alignment for fixed block objects. The first
// failing check decides the status returned.
std::int32_t osCltDataPrv_ValidateSeekToWriteBytesParams(OSCLT_sClientDataSessionContextType* d,
                                                         std::uint64_t seekToWriteOffset, bool useLowBandwidthMode,
                                                         std::uint32_t dataBufferSize) {
    if (d == nullptr) {
        OSCLT_LOG_ERROR(nullptr, "Invalid data session context.");
        return fail(nullptr, OSCLT_CLTERR_INVALID_SESSION_HANDLE);
    }
    const Log* log = &d->LogContext;
    const auto mode = useLowBandwidthMode ? OSCLTDATAPRV_LOW_BW_WRITE_STATE : OSCLTDATAPRV_HIGH_BW_WRITE_STATE;
    if (const std::int32_t rc = osCltDataPrv_SupportClientDataSessionModesForStorageMode(d, mode); rc != 0) return rc;
    if (const std::int32_t rc = osCltDataPrv_SupportServerDataSessionModesForStorageMode(d, mode); rc != 0) return rc;
    // Each bandwidth mode has its own size range, and both ends of it are allowed.
    if (useLowBandwidthMode) {
        if (dataBufferSize < OSCLTPRV_LOW_BW_DATA_BUFFER_MIN_SIZE || dataBufferSize > OSCLTPRV_LOW_BW_DATA_BUFFER_MAX_SIZE) {
            OSCLT_LOG_ERROR(log, "Invalid low bandwidth data buffer size : %u.", dataBufferSize);
            return fail(log, OSCLT_ERR_INVALID_BUFFER_SIZE);
        }
    } else if (dataBufferSize < OSCLTPRV_HIGH_BW_DATA_BUFFER_MIN_SIZE ||
               dataBufferSize > OSCLTPRV_HIGH_BW_DATA_BUFFER_MAX_SIZE) {
        OSCLT_LOG_ERROR(log, "Invalid high bandwidth data buffer size : %u.", dataBufferSize);
        return fail(log, OSCLT_ERR_INVALID_BUFFER_SIZE);
    }
    if (is_fixed_block(d)) {
        const std::uint32_t n = d->ObjectStorageModeOnOpen.FixedBlockSizeUsed;
        // The alignment tests divide by the block size, and the store keeps it in 16 bits.
        if (n == 0 || n > OSCLTPRV_MAXIMUM_FIXED_BLOCK_SIZE) {
            OSCLT_LOG_ERROR(log, "Invalid fixed block size : %u.", n);
            return fail(log, OSCLT_ERR_INVALID_STORAGEMODE);
        }
        // With a block size of 8192, a buffer of 65536 passes, while 70000 leaves 4464 over and is
        // refused.
        if (dataBufferSize % n != 0) {
            OSCLT_LOG_ERROR(log, "Data buffer size not fixed block aligned : %u.", dataBufferSize);
            return fail(log, OSCLT_ERR_FIXED_BLOCK_STORAGE_MODE_REQUIRES_BLOCK_ALIGNED_ACCESS);
        }
        // Offset 0 passes for every block size; with blocks of 8192, an offset of 12288 leaves
        // 4096 and is refused.
        if (seekToWriteOffset % n != 0) {
            OSCLT_LOG_ERROR(log, "Seek offset not fixed block aligned : %lu.", static_cast<unsigned long>(seekToWriteOffset));
            return fail(log, OSCLT_ERR_FIXED_BLOCK_STORAGE_MODE_REQUIRES_BLOCK_ALIGNED_ACCESS);
        }
    }
    return 0;
}

// Gives the largest piece a write is cut into. The result is signed and 64 bits wide, so a buffer
// smaller than the run-off gives a negative limit instead of wrapping to a huge one. For fixed
// block objects varFixChunkSize is ignored.
std::int64_t write_piece_limit(const OSCLT_sClientDataSessionContextType* d, OSCLTDATAPRV_eDataSessionStateType state,
                               std::uint32_t agreedBufferSize, std::uint16_t varFixChunkSize) {
    std::int64_t limit = agreedBufferSize;
    std::int64_t runOff = OSCLTPRV_LOW_BW_WRITE_RUN_OFF_SIZE;
    if (is_fixed_block(d)) {
        runOff = d->ObjectStorageModeOnOpen.FixedBlockSizeUsed;
    } else if (varFixChunkSize != 0) {
        // Rounds down to whole chunks: a buffer of 100000 with chunks of 4096 gives 24 chunks, or
        // 98304. In the low bandwidth state one more chunk comes off below, leaving 94208.
        limit = limit / varFixChunkSize * varFixChunkSize;
        runOff = varFixChunkSize;
    }
    // Only the low bandwidth write state gives up the run-off; other states use the whole limit.
    if (state == OSCLTDATAPRV_LOW_BW_WRITE_STATE) limit -= runOff;
    return limit;
}

// Walks the ramp steps in table order and takes the first one above compareValue, or maxBufferSize
// if there is none. Without rampUp, a value that already equals a step is kept. If the table held
// 65536 and then 131072, a value of 65536 would move to 131072 when ramping up and stay put
// otherwise.
std::int32_t osCltDataPrv_AlignBufferSizeToRamp(const OSCLT_sClientDataSessionContextType* d,
                                                std::uint32_t compareValue, std::uint32_t currentPipelineBufferSize,
                                                std::uint32_t maxBufferSize, bool rampUp, std::uint32_t* pNewBufferSize) {
    const Log* log = &d->LogContext;
    const bool fixed = is_fixed_block(d);
    const std::uint32_t n = d->ObjectStorageModeOnOpen.FixedBlockSizeUsed;
    // Has to come before the loop, which divides by the block size.
    if (fixed && n == 0) {
        OSCLT_LOG_ERROR(log, "%s", kBlockSizeZero);
        return fail(log, OSCLT_ERR_INTERNAL_ERROR);
    }
    for (std::uint32_t i = 0; i < OSCLTPRV_VEDERIVI_PIPELINE_READ_AHEAD_STEPS; ++i) {
        const std::uint32_t step = OSCLTPRV_VEDERIVI_PIPELINE_READ_AHEAD_STEP_VALUES[i];
        std::uint32_t compare = step;
        if (fixed) {
            // A step below the block could never hold one: the next step serves.
            if (step < n) {
                OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "Ramp size %u smaller than object block size %u", step, n);
                continue;
            }
            // Buffers of fixed block objects are rounded down to whole blocks, so the step is
            // rounded the same way before comparing. With blocks of 3000, step 65536 compares as
            // 63000, and a buffer of 63000 is recognised as already being on that step.
            compare = step / n * n;
        }
        if (!rampUp && compareValue == compare) {
            OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_INFO,
                         "Keeping ramp buffer at size : %u. Ramp value %u. (currentPipelineBufferSize=%u, "
                         "compareValue=%u, rampUp=%s)",
                         compareValue, i, currentPipelineBufferSize, compare, yes_no(rampUp));
            *pNewBufferSize = compareValue;
            return 0;
        }
        // Strictly greater, so when ramping up a value equal to a step goes on to the next. The
        // result is the plain step, not the rounded one; osCltDataPrv_SelectReadPipelineBufferSize
        // does the cap and the rounding afterwards.
        if (compare > compareValue) {
            OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_INFO,
                         "Adjusted ramp buffer to size : %u. Ramp value %u. (currentPipelineBufferSize=%u, "
                         "compareValue=%u, rampUp=%s)",
                         step, i, currentPipelineBufferSize, compare, yes_no(rampUp));
            *pNewBufferSize = step;
            return 0;
        }
    }
    // Reached when no step was both large enough for a block and above compareValue.
    OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "Adjusted ramp buffer to size : %u.", maxBufferSize);
    *pNewBufferSize = maxBufferSize;
    return 0;
}

// Chooses the next read buffer size: the larger of the current size and the request goes through
// the ramp, then is capped at the maximum and cut to whole blocks. Once the pointer check has
// passed, the output is 0 until the final size is known, so any later failure leaves 0 there.
std::int32_t osCltDataPrv_SelectReadPipelineBufferSize(const OSCLT_sClientDataSessionContextType* d,
                                                       std::uint32_t currentPipelineBufferSize,
                                                       std::uint32_t readRequestSize, std::uint32_t maxBufferSize,
                                                       bool rampUp, std::uint32_t* pNewBufferSize) {
    if (d == nullptr) {
        OSCLT_LOG_ERROR(nullptr, "Invalid data session context.");
        return fail(nullptr, OSCLT_CLTERR_INVALID_SESSION_HANDLE);
    }
    const Log* log = &d->LogContext;
    if (pNewBufferSize == nullptr) {
        OSCLT_LOG_ERROR(log, "pNewBufferSize is NULL.");
        return fail(log, OSCLT_CLTERR_NULL_PARAMETER);
    }
    *pNewBufferSize = 0;
    std::uint32_t a = currentPipelineBufferSize;
    // A request larger than the current buffer sets the starting point, so the ramp does not climb
    // to it one step per call.
    if (readRequestSize > a) {
        a = readRequestSize;
        OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "Adjusted ramp buffer to size : %u.", a);
    }
    std::uint32_t size = 0;
    if (const std::int32_t rc =
            osCltDataPrv_AlignBufferSizeToRamp(d, a, currentPipelineBufferSize, maxBufferSize, rampUp, &size);
        rc != 0)
        return rc;
    // A ramp step can exceed the maximum. The cap comes before the block rounding so that the
    // final size keeps to both limits: with a maximum of 65536 and blocks of 3000, step 131072
    // becomes 65536 and then 63000.
    if (size > maxBufferSize) {
        size = maxBufferSize;
        OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "Adjusted ramp buffer to size : %u.", size);
    }
    if (is_fixed_block(d)) {
        const std::uint32_t n = d->ObjectStorageModeOnOpen.FixedBlockSizeUsed;
        if (n == 0) {
            OSCLT_LOG_ERROR(log, "%s", kBlockSizeZero);
            return fail(log, OSCLT_ERR_INTERNAL_ERROR);
        }
        if (size % n != 0) {
            size = size / n * n;
            OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "Adjusted ramp buffer to size : %u.", size);
        }
        // Happens when the maximum is below one block: a maximum of 2000 with blocks of 3000
        // rounds down to 0, which could hold no block.
        if (size < n) {
            OSCLT_LOG_ERROR(log, "New buffer size %u smaller than object block size %u", size, n);
            return fail(log, OSCLT_ERR_INTERNAL_ERROR);
        }
    }
    *pNewBufferSize = size;
    return 0;
}

// Reads the default implicit flush frequency stored in the session context, after checking the
// handle. The tests run from the outside in, each one making sure of the pointer that the next one
// follows, so their order matters.
std::int32_t osCltDataCA_GetDefaultImplicitFlushFrequency(const OSCLT_sSessionHandleType* pDataSessionHandle,
                                                          std::uint64_t* pImplicitFlushFrequency) {
    const char* refusal = nullptr;
    if (pDataSessionHandle == nullptr) {
        refusal = "Invalid data session handle.";
    } else if (pDataSessionHandle->pSessionHandlePointer == nullptr) {
        refusal = "Invalid data session Opaque handle.";
    } else if (pDataSessionHandle->pSessionHandlePointer->SessionType != OSCLTPRV_DATA_SESSION_TYPE) {
        // The type must match before the context pointer is used, because the cast below does not
        // check what kind of session it points to.
        refusal = "Invalid data session handle. Data session type (magic number) mismatch.";
    } else if (pDataSessionHandle->pSessionHandlePointer->pSessionContextPointer == nullptr) {
        refusal = "Invalid data session context.";
    }
    // All handle refusals share one status and differ only in the logged text. The log context is
    // null because no session has been established yet.
    if (refusal != nullptr) {
        OSCLT_LOG_ERROR(nullptr, "%s", refusal);
        return fail(nullptr, OSCLT_CLTERR_INVALID_SESSION_HANDLE);
    }
    const auto* d = static_cast<const Ctx*>(pDataSessionHandle->pSessionHandlePointer->pSessionContextPointer);
    // Tested after the handle so that the error can go to the session's own log.
    if (pImplicitFlushFrequency == nullptr) {
        OSCLT_LOG_ERROR(&d->LogContext, "pImplicitFlushFrequency is NULL");
        return fail(&d->LogContext, OSCLT_CLTERR_NULL_PARAMETER);
    }
    *pImplicitFlushFrequency = d->DefaultImplicitFlushFrequency;
    return 0;
}
