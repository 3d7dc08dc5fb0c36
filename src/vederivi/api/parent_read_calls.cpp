// Public parent-extent read calls: a WIP parent is served by the WIP intercept, any other
// by the locked workers of parent_reads.cpp.
#include "api/extent_calls_private.hpp"
#include "vederivi/osclt_api_extents.h"
#include "vederivi/osclt_teaming.h"

using namespace osclt_api;
using namespace extent_calls;

// Takes the parent-read seek and the read itself from the caller, runs each inside run_data and
// picks a route from the session's active parent list. The seek stores its bandwidth mode and
// buffer size in the context of the first WIP parent it finds, then makes the ordinary seek as
// well. The read looks its parent up in the same list: WIPMode decides the route, and a context
// not yet checked goes through check_wip_parent first. Both consult the list only when the server
// supports scratch-pad open parents.
int osCltData_SeekToReadParentExtents(OSCLT_sSessionHandleType* pDataSessionHandle, bool useLowBandwidthMode,
                                      std::uint32_t dataBufferSize) {
    return run_data(
        pDataSessionHandle, useLowBandwidthMode ? kCallSeekReadParentLow : kCallSeekReadParentHigh, __FILE__,
        __func__, [&](CallFrame& f) -> std::int32_t {
            Session* d = f.data();
            const auto* log = f.log();
            OSCMN_sServerCapabilitiesType caps{};
            if (auto rc = server_capabilities(d, &caps); rc != 0) return API_GOTO(log, rc);
            if (caps.SupportScratchPadOpenParent && d->pActiveParentList != nullptr) {
                for (std::uint64_t k = 0; k < caps.MaximumOpenParentsPerCloneSession; ++k) {
                    auto& e = d->pActiveParentList[k];
                    if (!in_use(e) || e.pWIPContext == nullptr || !e.pWIPContext->WIPMode) continue;
                    e.pWIPContext->PreviousReadLowBandwidthMode = useLowBandwidthMode;
                    e.pWIPContext->PreviousReadDataBufferSize = dataBufferSize;
                    API_LOG(log, OSCLT_LOG_LEVEL_INFO,
                            "Set WIP PreviousReadLowBandwidthMode: %s, PreviousReadDataBufferSize: %u for "
                            "parent %s",
                            yes_no(useLowBandwidthMode), dataBufferSize, e.ObjectKey.String);
                    break;
                }
            }
            return osCltDataPrv_SeekToReadParentExtentsLocked(d, useLowBandwidthMode, dataBufferSize);
        });
}

int osCltData_ReadParentExtent(OSCLT_sSessionHandleType* pDataSessionHandle,
                               const OSCMN_sObjectKeyExtentType* pParentObjectKeyExtent,
                               OSCMN_sBufferType* pRequestedData) {
    Session* session = nullptr;
    // The session is fetched ahead of run_data so that a null pRequestedData can be refused with
    // the session's own log context.
    if (auto rc = session_before_frame(pDataSessionHandle, __func__, &session); rc != 0) return rc;
    if (pRequestedData == nullptr)
        return API_FAIL(&session->LogContext, OSCLT_CLTERR_NULL_PARAMETER, "pRequestedData is NULL.");
    return run_data(
        pDataSessionHandle, kCallReadParent, __FILE__, __func__, [&](CallFrame& f) -> std::int32_t {
            Session* d = f.data();
            const auto* log = f.log();
            OSCMN_sServerCapabilitiesType caps{};
            if (auto rc = server_capabilities(d, &caps); rc != 0) return API_GOTO(log, rc);
            if (caps.SupportScratchPadOpenParent) {
                // The key is dereferenced for the lookup just below, so null has to be caught
                // here; without scratch-pad support the same check is made in read_parent.
                if (pParentObjectKeyExtent == nullptr) return API_NULL_PARAM(log, "pParentObjectKeyExtent");
                std::uint64_t index = 0;
                // Sets the index used on the active list, so a failed lookup must return before
                // the list is touched.
                if (auto rc = osCltUtils_getParentContextIndex(d, &pParentObjectKeyExtent->ObjectKey, &index);
                    rc != 0)
                    return API_FAIL(log, rc, "Parent Object has not been initialised.");
                OSCLTWIP_sWIPContextType* pw = d->pActiveParentList[index].pWIPContext;
                if (pw == nullptr)
                    return API_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "NULL WIPContext for parentObject %s",
                                    pParentObjectKeyExtent->ObjectKey.String);
                if (pw->WIPMode)
                    return osCltWIP_InterceptReadParentExtents(d, pParentObjectKeyExtent, pRequestedData);
                // Runs for a parent outside WIP mode whose context is still unchecked. An error
                // ends the call before any data is read; success falls through to the locked
                // worker.
                if (!pw->WIPChecked) {
                    if (auto rc = check_wip_parent(d, log, index); rc != 0) return rc;
                }
            }
            const std::int32_t rc =
                osCltDataPrv_ReadParentExtentLocked(d, pParentObjectKeyExtent, pRequestedData);
            // On success BufferSize holds the bytes delivered, no longer the room offered. A
            // partial read returns its code without this trace.
            if (rc == 0)
                API_LOG(log, OSCLT_LOG_LEVEL_TRACE, "Actual data read from object : %u.",
                        pRequestedData->BufferSize);
            return rc;
        });
}
