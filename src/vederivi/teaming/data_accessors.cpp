// What a data session reads of its members without a request: the capabilities and
// statistics their transports cached, merged over the team, their descriptors and the
// lowest negotiated protocol version. None of these takes the module lock.
#include <memory>
#include <new>

#include "data_private.hpp"

namespace {
constexpr const char* kSrc = "data_accessors.cpp";
using namespace osclt_team;
}  // namespace

// In teaming mode each member with a transport fills its own element of a temporary array, and
// osCltTeamPrv_MergeServerCapabilities folds these into the caller's struct, with the initial
// member as the preferred one. Outside teaming mode the initial member's transport writes straight
// into the caller's struct and nothing is merged. Errors travel in rc down to the single return,
// so the "Leaving" line is logged for them too.
std::int32_t osCltTeamData_GetCachedServerCapabilities(OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
                                                       OSCMN_sServerCapabilitiesType* pReturnedServerCapabilities) {
    // This return is silent because the log context is a field of the context and can't be reached
    // without one. The null check that follows can already log.
    if (pTeamingDataContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    OSCLTTEAM_sClientTeamingDataContextType* ctx = pTeamingDataContext;
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    if (pReturnedServerCapabilities == nullptr) return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "Entering %s.", __func__);
    clear_transport_errors(ctx);
    std::int32_t rc = OSCLT_ERR_SUCCESS;
    // The nothrow form gives null instead of throwing, which is what the check below relies on.
    // The trailing () value-initialises the array, so members without a transport keep an
    // initialised element.
    std::unique_ptr<OSCMN_sServerCapabilitiesType[]> all(new (std::nothrow) OSCMN_sServerCapabilitiesType[kMembers]());
    if (!all) {
        rc = TEAM_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE);
    } else if (ctx->TeamingMode) {
        // The set is read once and used for both the loop and the merge, so the merge is told
        // about exactly those members whose elements the loop has filled.
        const std::uint64_t set = members_with_transport(ctx);
        // The rc test in the loop condition ends the loop at the first member that fails. The
        // merge is then skipped and rc keeps that member's error.
        for (std::uint32_t i = 0; i < kMembers && rc == OSCLT_ERR_SUCCESS; ++i) {
            if (!in_set(set, i)) continue;
            rc = osCltTrnData_GetCachedServerCapabilities(slot(ctx, i), &all[i]);
            if (rc != OSCLT_ERR_SUCCESS) {
                TEAM_LOG_ERROR(log, "Failed to Get Cached Server Capabilities for team member %u, error %d.", i, rc);
                TEAM_LOG_FAIL(log, rc);
            }
        }
        if (rc == OSCLT_ERR_SUCCESS) {
            rc = osCltTeamPrv_MergeServerCapabilities(log, ctx->InitialTeamMemberIndex, set, all.get(),
                                                      pReturnedServerCapabilities);
            if (rc != OSCLT_ERR_SUCCESS) {
                TEAM_LOG_ERROR(log, "MergeServerCapabilities failed, error %d.", rc);
                TEAM_LOG_FAIL(log, rc);
            }
        }
    } else {
        rc = osCltTrnData_GetCachedServerCapabilities(slot(ctx, ctx->InitialTeamMemberIndex), pReturnedServerCapabilities);
        if (rc != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(log, "Failed to Get Cached Server Capabilities from transport #0, error %d.", rc);
            TEAM_LOG_FAIL(log, rc);
        }
    }
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "Leaving %s.", __func__);
    return rc;
}

// Works like osCltTeamData_GetCachedServerCapabilities, with transport statistics as the record:
// one element per member and a merge in teaming mode, or a direct read from the initial member
// otherwise.
std::int32_t osCltTeamData_GetTransportStatistics(OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
                                                  OSCMN_sTransportStatisticsType* pReturnedTransportStatistics) {
    if (pTeamingDataContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    OSCLTTEAM_sClientTeamingDataContextType* ctx = pTeamingDataContext;
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    if (pReturnedTransportStatistics == nullptr) return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "Entering %s.", __func__);
    clear_transport_errors(ctx);
    std::int32_t rc = OSCLT_ERR_SUCCESS;
    std::unique_ptr<OSCMN_sTransportStatisticsType[]> all(new (std::nothrow) OSCMN_sTransportStatisticsType[kMembers]());
    if (!all) {
        rc = TEAM_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE);
    } else if (ctx->TeamingMode) {
        // One reading of the set serves the loop and the merge. With transports in slots 0 and 2,
        // elements 0 and 2 are filled and only those two are named to the merge.
        const std::uint64_t set = members_with_transport(ctx);
        for (std::uint32_t i = 0; i < kMembers && rc == OSCLT_ERR_SUCCESS; ++i) {
            if (!in_set(set, i)) continue;
            rc = osCltTrnData_GetTransportStatistics(slot(ctx, i), &all[i]);
            if (rc != OSCLT_ERR_SUCCESS) {
                TEAM_LOG_ERROR(log, "Failed to Get Transport Statistics for team member %u, error %d.", i, rc);
                TEAM_LOG_FAIL(log, rc);
            }
        }
        if (rc == OSCLT_ERR_SUCCESS) {
            rc = osCltTeamPrv_MergeTransportStatistics(log, ctx->InitialTeamMemberIndex, set, all.get(),
                                                       pReturnedTransportStatistics);
            if (rc != OSCLT_ERR_SUCCESS) {
                TEAM_LOG_ERROR(log, "MergeTransportStatistics failed, error %d.", rc);
                TEAM_LOG_FAIL(log, rc);
            }
        }
    } else {
        rc = osCltTrnData_GetTransportStatistics(slot(ctx, ctx->InitialTeamMemberIndex), pReturnedTransportStatistics);
        if (rc != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(log, "Failed to Get Transport Statistics from transport #0, error %d.", rc);
            TEAM_LOG_FAIL(log, rc);
        }
    }
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "Leaving %s.", __func__);
    return rc;
}

// Fills one entry per slot and doesn't look at TeamingMode, so the position in the array is the
// member index. The caller's array must have room for kMembers entries.
std::int32_t osCltTeamData_GetTransportFDs(OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
                                           std::int32_t ReturnedTransportSocketFDs[OSCMN_MAX_TEAM_MEMBERS]) {
    if (pTeamingDataContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    OSCLTTEAM_sClientTeamingDataContextType* ctx = pTeamingDataContext;
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    if (ReturnedTransportSocketFDs == nullptr) return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "Entering %s.", __func__);
    clear_transport_errors(ctx);
    std::int32_t rc = OSCLT_ERR_SUCCESS;
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (slot(ctx, i) == nullptr) {
            // -1 marks a slot without a transport. With descriptors 7 and 9 in slots 0 and 2, the
            // array starts 7, -1, 9, and the empty slots after them get -1 as well.
            ReturnedTransportSocketFDs[i] = -1;
            continue;
        }
        rc = osCltTrnData_GetFD(slot(ctx, i), &ReturnedTransportSocketFDs[i]);
        if (rc != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(log, "Failed to get FD from transport %d, error %d.", static_cast<int>(i), rc);
            TEAM_LOG_FAIL(log, rc);
            // Entries after the failing member are not written, so the array is complete only when
            // the call returns success.
            break;
        }
    }
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "Leaving %s.", __func__);
    return rc;
}

// Finds the smallest version among the members that have a transport. Neither pointer is checked
// here, so callers must pass valid ones, as osCltTeamData_GetProtocolVersion does. If a member
// fails, the output holds -1 or the minimum of the members before it, so it counts only on
// success.
std::int32_t osCltTeamDataPrv_GetProtocolVersion(OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
                                                 std::int32_t* pReturnedProtocolVersion) {
    OSCLTTEAM_sClientTeamingDataContextType* ctx = pTeamingDataContext;
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    *pReturnedProtocolVersion = -1;
    bool any = false;
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (slot(ctx, i) == nullptr) continue;
        std::int32_t version = 0;
        const std::int32_t rc = osCltTrnData_GetProtocolVersion(slot(ctx, i), &version);
        if (rc != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(log, "Failed to get ProtocolVersion from transport %d, error %d.", static_cast<int>(i), rc);
            return TEAM_FAIL(log, rc);
        }
        // The first member is taken without a comparison, because no ordinary version is below the
        // initial -1. Versions 5, 3 and 4 give 5, then 3, then still 3.
        if (!any || version < *pReturnedProtocolVersion) *pReturnedProtocolVersion = version;
        any = true;
    }
    // With no transport at all there is no minimum to report: the call fails and the output stays
    // at -1.
    if (!any) return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    return OSCLT_ERR_SUCCESS;
}

// Adds the null checks, the entry and exit logging and the clearing of transport errors around
// osCltTeamDataPrv_GetProtocolVersion, and hands its result code on unchanged.
std::int32_t osCltTeamData_GetProtocolVersion(OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
                                              std::int32_t* pReturnedProtocolVersion) {
    if (pTeamingDataContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    OSCLTTEAM_sClientTeamingDataContextType* ctx = pTeamingDataContext;
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    if (pReturnedProtocolVersion == nullptr) return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "Entering %s.", __func__);
    clear_transport_errors(ctx);
    const std::int32_t rc = osCltTeamDataPrv_GetProtocolVersion(ctx, pReturnedProtocolVersion);
    if (rc != OSCLT_ERR_SUCCESS) TEAM_LOG_ERROR(log, "osCltTeamDataPrv_GetProtocolVersion returned error %d.", rc);
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "Leaving %s.", __func__);
    return rc;
}
