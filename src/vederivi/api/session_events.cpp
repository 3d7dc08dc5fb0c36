// The statistics refresh and the parent handlers of the data-session state machine. They
// sit apart from the session open and close, which reach the WIP module: the byte workers
// that the WIP intercepts call back drive the state machine, and so reach these.
#include <cinttypes>
#include <cstring>

#include "api_private.hpp"
#include "state_machine_private.hpp"
#include "vederivi/osclt_api_extents.h"
#include "vederivi/osclt_teaming.h"

using namespace osclt_api;

// Zeroes no field itself, despite its name. It overwrites TransportStatistics and
// ScratchPadStatistics with fresh readings and leaves the other fields, such as
// TotalOpenParentTime, as they were. The sections are filled in order, so a scratchpad failure
// returns with the transport part already refreshed.
std::int32_t osCltDataPrv_ResetDataStatistics(OSCLT_sClientDataSessionContextType* pClientDataSessionContext,
                                              OSCMN_sClientPipelineStatisticsType* pClientPipelineStatistics) {
    OSCLT_sClientDataSessionContextType* ctx = pClientDataSessionContext;
    if (ctx == nullptr) return API_FAIL(nullptr, OSCLT_ERR_INTERNAL_ERROR, "Invalid data session context.");
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    if (pClientPipelineStatistics == nullptr)
        return API_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "Invalid pipeline statistics parameter.");
    API_LOG(log, OSCLT_LOG_LEVEL_DEBUG,
            "------------------------------ Entering osCltDataPrv_ResetDataStatistics -----------------------------");
    LOG_DATA_SESSION_CONTEXT_TYPE_EXTENDED_DEBUG(log, ctx);
    std::int32_t s = osCltTeamData_GetTransportStatistics(ctx->pTeamingDataContext,
                                                          &pClientPipelineStatistics->TransportStatistics);
    if (s != 0) return API_FAIL(log, s, "Failed to get transport statistics, error %d.", s);
    s = osCltSP_GetStatistics(ctx->pScratchPadContext, &pClientPipelineStatistics->ScratchPadStatistics);
    if (s != 0) return API_FAIL(log, s, "Failed to get scratchpad statistics, error %d.", s);
    // The CA statistics are optional: with a null pointer the caller's structure keeps whatever
    // CAStatistics it held before.
    if (ctx->pCAStatistics != nullptr) pClientPipelineStatistics->CAStatistics = *ctx->pCAStatistics;
    API_LOG(log, OSCLT_LOG_LEVEL_DEBUG,
            "------------------------------ Leaving osCltDataPrv_ResetDataStatistics -----------------------------");
    return 0;
}

// Opens a parent object through the teaming layer with the session's own credentials and adds the
// time taken to the session statistics. The context and the event parameters are dereferenced
// unchecked, so the caller must pass both, with OpenParentParams as the filled member.
std::int32_t osCltDataPrv_OpenParent(const OSCLTTBL_sLogContextType* pLogContext,
                                     OSCLT_sClientDataSessionContextType* pClientDataSessionContext,
                                     OSCLTDATAPRV_sGenericEventParamsType* pGenericEventParams) {
    OSCLT_sClientDataSessionContextType* ctx = pClientDataSessionContext;
    const OSCLTDATAPRV_sOpenParentEventParamsType& p = pGenericEventParams->OpenParentParams;
    OSCLTTIM_sTimeSpanType timer{};
    osCltTim_StartTimer(&timer);
    const std::int32_t s = osCltTeamData_ObjectOpenParent(ctx->pTeamingDataContext,
                                                          &ctx->ClientCredentialsInternal.ClientCredentials,
                                                          p.pParentObjectKey, p.pParentObject);
    // A failed open returns before the time is added, so TotalOpenParentTime covers successful
    // opens only.
    if (s != 0) return API_GOTO(pLogContext, s);
    osCltTim_StopTimer(&timer);
    ctx->ClientPipelineStatistics.TotalOpenParentTime += osCltTim_GetElapsedTimeInMicroseconds(&timer);
    return 0;
}

namespace {

// The size tests come first so that memcmp never reads more than OSCMN_MAX_KEY_SIZE bytes. Two
// empty keys count as equal, and a key with a larger size matches nothing, not even itself.
bool same_key(const OSCMN_sKeyType& a, const OSCMN_sKeyType& b) {
    return a.StringSize == b.StringSize && a.StringSize <= OSCMN_MAX_KEY_SIZE &&
           std::memcmp(a.String, b.String, a.StringSize) == 0;
}

// Clone mode: when a cached clone request names the parent, sends the cache (ending the
// pipeline), accounts the bytes cloned and starts a new pipeline at the end offset.
// Returns 0, the ignored soft code (kept in *pIgnored), or a failure.
std::int32_t flush_clones_of_parent(const OSCLTTBL_sLogContextType* log, OSCLT_sClientDataSessionContextType* ctx,
                                    const OSCMN_sKeyType& parentKey, std::int32_t* pIgnored) {
    OSCLTPLN_sClientPipelineContextType* pipeline = ctx->pClientPipelineContext;
    if (pipeline == nullptr) return 0;
    // Reading the union as a clone session is valid only in the clone extent state, which
    // osCltDataPrv_CloseParent tests before it calls here.
    const OSCLTPLNPRV_sCloneExtentPipelineContextType& clone = pipeline->SessionUnion.CloneExtentSession;
    bool named = false;
    // Only the first ObjectKeyExtentArrayIndex entries are looked at. With an index of 0 nothing
    // is named, and the pipeline goes on running with no flush.
    for (std::uint32_t i = 0; i < clone.ObjectKeyExtentArrayIndex && !named; ++i)
        named = same_key(clone.pObjectKeyExtentArray[i].ObjectKey, parentKey);
    if (!named) return 0;
    // Copied out before the pipeline ends, because clone refers into that pipeline and the size is
    // needed again to start the next one.
    const std::uint32_t cacheSize = clone.CloneExtentCacheSize;
    std::uint64_t bytesCloned = 0, endOffset = 0;
    OSCMN_sObjectKeyExtentType bad{};
    std::int32_t s = osCltPln_EndCloneExtentPipeline(&ctx->pClientPipelineContext, &bytesCloned, &bad, &endOffset,
                                                     &ctx->ClientPipelineStatistics, &ctx->PipelineAPICallMetrics);
    // These three codes do not stop the flush: the accounting and the restart below still run, and
    // the code reaches the caller through pIgnored. Any other failure returns at once.
    if (s == OSCLT_ERR_PARTIAL_DATA || s == OSCLT_ERR_PAST_EXTENT || s == OSCLT_ERR_PARENT_NOT_OPEN) {
        API_LOG(log, OSCLT_LOG_LEVEL_ERROR, "Ignored soft error while ending clone pipeline. Error : %d", s);
        *pIgnored = s;
    } else if (s != 0) {
        return API_GOTO(log, s);
    }
    // Offset and size move together by what was really cloned, also after a soft code. With both
    // at 1000 and 500 bytes cloned, both become 1500.
    ctx->pWIPContext->ObjectOffset += bytesCloned;
    ctx->pWIPContext->ObjectSize += bytesCloned;
    API_LOG(log, OSCLT_LOG_LEVEL_TRACE, "CHANGED bytesCloned : %" PRIu64 ".", bytesCloned);
    OSCLTSTATS_sClientThroughputStatisticsType delta{};
    delta.ThroughputStats.BytesCloned = bytesCloned;
    s = osCltStats_SafeIncStats(ctx->pClientStatsContext, &delta);
    if (s != 0) return API_FAIL(log, s, "Unable to update stats counters. Error : %d", s);
    s = osCltDataPrv_ResetDataStatistics(ctx, &ctx->ClientPipelineStatistics);
    if (s != 0) return API_GOTO(log, s);
    // The new pipeline takes over the old cache size, starts at the end offset reported by the old
    // one, and is stored in the same context field, where the next flush will look for it.
    s = osCltPln_StartCloneExtentPipeline(log, &ctx->ClientCredentialsInternal.ClientCredentials, &ctx->SessionOptions,
                                          ctx->pTeamingDataContext, &ctx->ObjectStorageModeOnOpen, cacheSize,
                                          endOffset, ctx->SessionOptions.ThreadCount, &ctx->pClientPipelineContext);
    if (s != 0) return API_GOTO(log, s);
    return 0;
}

}  // namespace

// Closes a parent object, first sending any cached clone requests that name it, so that they go
// out before the close. A hard flush failure returns without attempting the close. A soft one does
// not prevent it, so a nonzero result does not by itself mean that the close failed.
std::int32_t osCltDataPrv_CloseParent(const OSCLTTBL_sLogContextType* pLogContext,
                                      OSCLT_sClientDataSessionContextType* pClientDataSessionContext,
                                      OSCLTDATAPRV_sGenericEventParamsType* pGenericEventParams) {
    OSCLT_sClientDataSessionContextType* ctx = pClientDataSessionContext;
    const OSCMN_sKeyType* pParentKey = pGenericEventParams->CloseParentParams.pParentObjectKey;
    std::int32_t ignored = 0;
    if (ctx->CurrentState == OSCLTDATAPRV_CLONE_EXTENT_STATE) {
        const std::int32_t s = flush_clones_of_parent(pLogContext, ctx, *pParentKey, &ignored);
        if (s != 0) return s;
    }
    // Started after the flush, so TotalCloseParentTime leaves out the time spent sending cached
    // clones.
    OSCLTTIM_sTimeSpanType timer{};
    osCltTim_StartTimer(&timer);
    const std::int32_t s = osCltTeamData_ObjectCloseParent(ctx->pTeamingDataContext,
                                                           &ctx->ClientCredentialsInternal.ClientCredentials, pParentKey);
    // A close failure takes precedence over a soft code kept from the flush.
    if (s != 0) return API_GOTO(pLogContext, s);
    osCltTim_StopTimer(&timer);
    ctx->ClientPipelineStatistics.TotalCloseParentTime += osCltTim_GetElapsedTimeInMicroseconds(&timer);
    // Zero unless the flush met a soft code: if it ended with OSCLT_ERR_PARTIAL_DATA and the close
    // succeeded, the caller gets OSCLT_ERR_PARTIAL_DATA.
    return ignored;
}
