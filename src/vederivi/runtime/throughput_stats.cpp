// Throughput statistics of a data session: deltas added under one mutex, the user's
// callback told of every byte-carrying delta, and its answer turned into a sleep.
#include <cstdlib>

#include "log_lines.hpp"
#include "vederivi/osclt_services.h"

namespace {

constexpr const char* kSrc = "objectstoreclient/lib/src/mod_stats/ClientStats";
// Longest sleep one update can cause. The same limit is applied to the recorded sleep time and to
// the sleep itself, so the two agree.
constexpr std::uint64_t kMaxSleepSeconds = 128;

// name must be a string literal, because it is joined to the text around it at compile time.
#define STATS_ENTER(pLogContext, name)                 \
    OSCLT_LOG_AT((pLogContext), OSCLT_LOG_LEVEL_DEBUG, \
                 "------------------------------ Entering " name " -----------------------------")
#define STATS_LEAVE(pLogContext, name)                 \
    OSCLT_LOG_AT((pLogContext), OSCLT_LOG_LEVEL_DEBUG, \
                 "------------------------------ Leaving " name " -----------------------------")

// Hands the status back unchanged, so a caller can log and return, or log and assign, in one
// expression.
std::int32_t fail(const OSCLTTBL_sLogContextType* pLogContext, std::int32_t status) {
    OSCLT_LOG_FAIL(pLogContext, status);
    return status;
}

// Decides whether a delta reaches the callback. One that holds only call counts or times, such as
// FlushCallCount 1 and nothing else, is added to the totals without a callback.
bool carries_bytes(const OSCLT_sClientThroughputStatisticsType& s) {
    return s.BytesWritten != 0 || s.WriteBytesTransmitted != 0 || s.BytesRead != 0 ||
           s.ReadBytesReceived != 0 || s.BytesCloned != 0;
}

// The caller must hold StatsMutex. TotalTimeInCallback and TotalSleepTime are left out, since
// osCltStats_SafeIncStats measures them itself; values for them in a delta are ignored. A new
// counter needs a line here, or its total stays at 0.
void add(OSCLTSTATS_sClientThroughputStatisticsType& t, const OSCLTSTATS_sClientThroughputStatisticsType& d) {
    t.ThroughputStats.BytesWritten += d.ThroughputStats.BytesWritten;
    t.ThroughputStats.WriteBytesTransmitted += d.ThroughputStats.WriteBytesTransmitted;
    t.ThroughputStats.BytesRead += d.ThroughputStats.BytesRead;
    t.ThroughputStats.ReadBytesReceived += d.ThroughputStats.ReadBytesReceived;
    t.ThroughputStats.BytesCloned += d.ThroughputStats.BytesCloned;
    t.TotalTCPReadTime += d.TotalTCPReadTime;
    t.TotalTCPSendTime += d.TotalTCPSendTime;
    t.WriteCallCount += d.WriteCallCount;
    t.ReadCallCount += d.ReadCallCount;
    t.CloneCallCount += d.CloneCallCount;
    t.OpenParentCallCount += d.OpenParentCallCount;
    t.CloseParentCallCount += d.CloseParentCallCount;
    t.ReadParentCallCount += d.ReadParentCallCount;
    t.FlushCallCount += d.FlushCallCount;
    t.GetExtentRegionsCallCount += d.GetExtentRegionsCallCount;
    t.SeekWriteCallCount += d.SeekWriteCallCount;
    t.SeekReadCallCount += d.SeekReadCallCount;
    t.SeekCloneCallCount += d.SeekCloneCallCount;
    t.SeekReadParentCallCount += d.SeekReadParentCallCount;
    t.TransmitCallCount += d.TransmitCallCount;
    t.ReceiveCallCount += d.ReceiveCallCount;
}

// On failure the mutex is not held, so callers must skip both their work and unlock.
std::int32_t lock(OSCLTSTATS_sClientStatsContextType* c) {
    const std::int32_t rc = osCltThr_LockMutex(&c->LogContext, &c->StatsMutex);
    if (rc != OSCLT_ERR_SUCCESS) {
        OSCLT_LOG_ERROR(&c->LogContext, "Unable to obtain mutex: %d", rc);
        OSCLT_LOG_FAIL(&c->LogContext, rc);
    }
    return rc;
}

// Its result replaces the caller's status: an operation whose work is done still reports an error
// when the release fails.
std::int32_t unlock(OSCLTSTATS_sClientStatsContextType* c) {
    const std::int32_t rc = osCltThr_UnlockMutex(&c->LogContext, &c->StatsMutex);
    if (rc != OSCLT_ERR_SUCCESS) {
        OSCLT_LOG_ERROR(&c->LogContext, "Unable to release mutex: %d", rc);
        OSCLT_LOG_FAIL(&c->LogContext, rc);
    }
    return rc;
}

}  // namespace

std::int32_t osCltStats_InitStats(const OSCLTTBL_sLogContextType* pLogContext,
                                  OSCLTSTATS_sClientStatsContextType** ppClientStatsContext) {
    // The one failure without a log line, and the one that leaves *ppClientStatsContext unwritten;
    // the later ones set it to null.
    if (pLogContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    STATS_ENTER(pLogContext, "osCltStats_InitStats");
    std::int32_t status = OSCLT_ERR_SUCCESS;
    OSCLTSTATS_sClientStatsContextType* context = nullptr;
    if (ppClientStatsContext == nullptr) {
        status = fail(pLogContext, OSCLT_ERR_INTERNAL_ERROR);
    } else if ((context = static_cast<OSCLTSTATS_sClientStatsContextType*>(
                    std::calloc(1, sizeof(OSCLTSTATS_sClientStatsContextType)))) == nullptr) {
        OSCLT_LOG_ERROR(pLogContext, "Unable to allocate memory for stats context.");
        status = fail(pLogContext, OSCLT_CLTERR_MALLOC_FAILURE);
    } else {
        // calloc left the record zeroed, so the totals start at 0 and no callback is set. This
        // field keeps the caller's pointer, while LogContext below is the context's own copy.
        context->pOriginalLogContext = pLogContext;
        if (osCltTbl_CopyTubeLogContext(&context->LogContext, pLogContext) != 0) {
            OSCLT_LOG_ERROR(pLogContext, "Unable to copy log context.");
            status = fail(pLogContext, OSCLT_ERR_INTERNAL_ERROR);
        } else {
            osCltTbl_SetTubeLogSessionInfo(&context->LogContext, OSCLTTBL_STATS_MODULE, "S");
            const std::int32_t rc = osCltThr_InitMutex(&context->LogContext, &context->StatsMutex);
            if (rc != OSCLT_ERR_SUCCESS) {
                OSCLT_LOG_ERROR(pLogContext, "Unable to initialise stats mutex: %d", rc);
                status = fail(pLogContext, rc);
                // Only this branch cleans the log context, because only here has the copy
                // succeeded before the failure.
                osCltTbl_CleanTubeLogContext(&context->LogContext);
            }
        }
        // Shared exit for a failed copy and a failed mutex: the half-built record is freed and the
        // null pointer goes to the caller.
        if (status != OSCLT_ERR_SUCCESS) {
            std::free(context);
            context = nullptr;
        }
    }
    if (ppClientStatsContext != nullptr) *ppClientStatsContext = context;
    STATS_LEAVE(pLogContext, "osCltStats_InitStats");
    return status;
}

// No other thread may still use the context, as the mutex that guards it is destroyed here too.
std::int32_t osCltStats_FreeStats(OSCLTSTATS_sClientStatsContextType** ppClientStatsContext) {
    if (ppClientStatsContext == nullptr) {
        OSCLT_LOG_ERROR(nullptr, "ppClientStatsContext is NULL.");
        return fail(nullptr, OSCLT_ERR_INTERNAL_ERROR);
    }
    // The caller's pointer is cleared before the teardown, so a second call through it ends in the
    // null error below instead of a second free.
    OSCLTSTATS_sClientStatsContextType* context = *ppClientStatsContext;
    *ppClientStatsContext = nullptr;
    if (context == nullptr) {
        OSCLT_LOG_ERROR(nullptr, "pClientStatsContext is NULL.");
        return fail(nullptr, OSCLT_ERR_INTERNAL_ERROR);
    }
    STATS_ENTER(&context->LogContext, "osCltStats_FreeStats");
    // A failing destroy is logged and returned, but the context is freed all the same; the caller
    // has nothing to retry with.
    std::int32_t status = osCltThr_DestroyMutex(&context->LogContext, &context->StatsMutex);
    if (status != OSCLT_ERR_SUCCESS) {
        OSCLT_LOG_ERROR(&context->LogContext, "Unable to destory stats mutex: %d", status);
        OSCLT_LOG_FAIL(&context->LogContext, status);
    }
    // This line has to come before the clean-up, since it logs through the context that is cleaned
    // next.
    STATS_LEAVE(&context->LogContext, "osCltStats_FreeStats");
    osCltTbl_CleanTubeLogContext(&context->LogContext);
    std::free(context);
    return status;
}

// Copies the whole record under the mutex, so its counters belong to the same set of updates. If
// the lock fails, *pReturnedStats keeps its old content.
std::int32_t osCltStats_GetStats(OSCLTSTATS_sClientStatsContextType* pClientStatsContext,
                                 OSCLTSTATS_sClientThroughputStatisticsType* pReturnedStats) {
    if (pClientStatsContext == nullptr) {
        OSCLT_LOG_ERROR(nullptr, "Received NULL pClientStatsContext");
        return fail(nullptr, OSCLT_CLTERR_NULL_PARAMETER);
    }
    const OSCLTTBL_sLogContextType* log = &pClientStatsContext->LogContext;
    STATS_ENTER(log, "osCltStats_GetStats");
    std::int32_t status = OSCLT_ERR_SUCCESS;
    if (pReturnedStats == nullptr) {
        OSCLT_LOG_ERROR(log, "Received NULL pReturnedStats");
        status = fail(log, OSCLT_CLTERR_NULL_PARAMETER);
    } else if ((status = lock(pClientStatsContext)) == OSCLT_ERR_SUCCESS) {
        *pReturnedStats = pClientStatsContext->ThroughputStats;
        status = unlock(pClientStatsContext);
    }
    STATS_LEAVE(log, "osCltStats_GetStats");
    return status;
}

std::int32_t osCltStats_UpdateCallback(OSCLTSTATS_sClientStatsContextType* pClientStatsContext,
                                       OSCLT_fClientThroughputStatisticsCallbackType pfCallbackFunction,
                                       void* pCallbackContext) {
    if (pClientStatsContext == nullptr) {
        OSCLT_LOG_ERROR(nullptr, "Received NULL pClientStatsContext");
        return fail(nullptr, OSCLT_CLTERR_NULL_PARAMETER);
    }
    const OSCLTTBL_sLogContextType* log = &pClientStatsContext->LogContext;
    STATS_ENTER(log, "osCltStats_UpdateCallback");
    std::int32_t status = OSCLT_ERR_SUCCESS;
    // A null function with a null context is the way to remove the callback. A function with a
    // null context is accepted.
    if (pfCallbackFunction == nullptr && pCallbackContext != nullptr) {
        OSCLT_LOG_ERROR(log, "Invalid parameter : Callback Context pointer is not NULL.");
        status = fail(log, OSCLT_CLTERR_NULL_PARAMETER_EXPECTED);
    } else if ((status = lock(pClientStatsContext)) == OSCLT_ERR_SUCCESS) {
        // Both fields change under one lock, so an update cannot pair the new function with the
        // old context. Callbacks run under this mutex as well, so once it is obtained the old one
        // is not running.
        pClientStatsContext->pStatsCallbackFn = pfCallbackFunction;
        pClientStatsContext->pStatsCallbackContext = pCallbackContext;
        status = unlock(pClientStatsContext);
    }
    STATS_LEAVE(log, "osCltStats_UpdateCallback");
    return status;
}

// Adds the delta, asks the callback and releases the mutex before acting on the answer: below 0
// fails the call, 0 does nothing, above 0 puts the calling thread to sleep for that many seconds.
std::int32_t osCltStats_SafeIncStats(OSCLTSTATS_sClientStatsContextType* pClientStatsContext,
                                     const OSCLTSTATS_sClientThroughputStatisticsType* pDeltas) {
    if (pClientStatsContext == nullptr) {
        OSCLT_LOG_ERROR(nullptr, "Received NULL pClientStatsContext");
        return fail(nullptr, OSCLT_CLTERR_NULL_PARAMETER);
    }
    OSCLTSTATS_sClientStatsContextType* c = pClientStatsContext;
    const OSCLTTBL_sLogContextType* log = &c->LogContext;
    STATS_ENTER(log, "osCltStats_SafeIncStats");
    std::int32_t status = OSCLT_ERR_SUCCESS;
    // Stays 0 when no callback runs, so such an update neither fails nor sleeps.
    std::int32_t answer = 0;
    if (pDeltas == nullptr) {
        OSCLT_LOG_ERROR(log, "Received NULL Deltas");
        status = fail(log, OSCLT_CLTERR_NULL_PARAMETER);
    } else if ((status = lock(c)) == OSCLT_ERR_SUCCESS) {
        add(c->ThroughputStats, *pDeltas);
        if (c->pStatsCallbackFn != nullptr && carries_bytes(pDeltas->ThroughputStats)) {
            // The callback runs under the mutex, so it never runs twice at once and sees
            // totals that include this delta and no later one.
            OSCLTTIM_sTimeSpanType span{};
            osCltTim_StartTimer(&span);
            // The totals are passed by pointer into the shared record, so the callback may read
            // them only during the call. It must not call back into this context's statistics
            // functions, which would lock the mutex this thread already holds.
            answer = c->pStatsCallbackFn(c->pStatsCallbackContext, &c->ThroughputStats.ThroughputStats,
                                         &pDeltas->ThroughputStats);
            osCltTim_StopTimer(&span);
            c->ThroughputStats.TotalTimeInCallback += osCltTim_GetElapsedTimeInMicroseconds(&span);
        }
        // Sleep is booked in seconds and before it happens, while the mutex is still held;
        // callback time above is in microseconds. An answer of 200 adds 128.
        if (answer > 0)
            c->ThroughputStats.TotalSleepTime += static_cast<std::uint64_t>(answer) < kMaxSleepSeconds
                                                     ? static_cast<std::uint64_t>(answer)
                                                     : kMaxSleepSeconds;
        status = unlock(c);
        // The delta stays in the totals although the call fails, so repeating the call with it
        // would count it twice.
        if (status == OSCLT_ERR_SUCCESS && answer < 0) {
            OSCLT_LOG_ERROR(log, "Throughput Statistics Callback function returned error %d.\n", answer);
            status = fail(log, OSCLT_CLTERR_THROUGHPUT_STATISTICS_CALLBACK_ERROR);
        } else if (status == OSCLT_ERR_SUCCESS && answer > 0) {
            std::uint64_t seconds = static_cast<std::uint64_t>(answer);
            // Exactly 128 passes uncut and gets the debug line; 129 is cut to 128, with the full
            // request in the error line.
            if (seconds > kMaxSleepSeconds) {
                OSCLT_LOG_ERROR(log, "Sleep request for %u seconds, rounded down to 128s.\n",
                                static_cast<unsigned>(answer));
                seconds = kMaxSleepSeconds;
            } else {
                OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "Stats update sleep for %u seconds.\n",
                             static_cast<unsigned>(seconds));
            }
            // Outside the mutex: the other threads keep counting meanwhile.
            osCltTim_Sleep(seconds * 1000000);
        }
    }
    STATS_LEAVE(log, "osCltStats_SafeIncStats");
    return status;
}
