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

namespace {

// One record cached by each member's transport: merged over the members with a transport in
// teaming mode, the initial member's alone otherwise. The texts name what failed.
struct MergedRecordTexts {
    const char* memberFailed;   // member index, status
    const char* mergeFailed;    // status
    const char* initialFailed;  // status
};

template <class Record, class Read, class Merge>
std::int32_t merged_member_record(OSCLTTEAM_sClientTeamingDataContextType* ctx, Record* pOut, const char* func,
                                  Read read, Merge merge, const MergedRecordTexts& texts) {
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    if (pOut == nullptr) return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "Entering %s.", func);
    clear_transport_errors(ctx);
    std::int32_t rc = OSCLT_ERR_SUCCESS;
    std::unique_ptr<Record[]> all(new (std::nothrow) Record[kMembers]());
    if (!all) {
        rc = TEAM_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE);
    } else if (ctx->TeamingMode) {
        const std::uint64_t set = members_with_transport(ctx);
        for (std::uint32_t i = 0; i < kMembers && rc == OSCLT_ERR_SUCCESS; ++i) {
            if (!in_set(set, i)) continue;
            rc = read(slot(ctx, i), &all[i]);
            if (rc != OSCLT_ERR_SUCCESS) {
                osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, func, __LINE__, texts.memberFailed, i, rc);
                TEAM_LOG_FAIL(log, rc);
            }
        }
        if (rc == OSCLT_ERR_SUCCESS) {
            rc = merge(log, ctx->InitialTeamMemberIndex, set, all.get(), pOut);
            if (rc != OSCLT_ERR_SUCCESS) {
                osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, func, __LINE__, texts.mergeFailed, rc);
                TEAM_LOG_FAIL(log, rc);
            }
        }
    } else {
        rc = read(slot(ctx, ctx->InitialTeamMemberIndex), pOut);
        if (rc != OSCLT_ERR_SUCCESS) {
            osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, func, __LINE__, texts.initialFailed, rc);
            TEAM_LOG_FAIL(log, rc);
        }
    }
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "Leaving %s.", func);
    return rc;
}

}  // namespace

std::int32_t osCltTeamData_GetCachedServerCapabilities(OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
                                                       OSCMN_sServerCapabilitiesType* pReturnedServerCapabilities) {
    if (pTeamingDataContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    return merged_member_record(pTeamingDataContext, pReturnedServerCapabilities, __func__,
                                osCltTrnData_GetCachedServerCapabilities, osCltTeamPrv_MergeServerCapabilities,
                                {"Failed to Get Cached Server Capabilities for team member %u, error %d.",
                                 "MergeServerCapabilities failed, error %d.",
                                 "Failed to Get Cached Server Capabilities from transport #0, error %d."});
}

std::int32_t osCltTeamData_GetTransportStatistics(OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
                                                  OSCMN_sTransportStatisticsType* pReturnedTransportStatistics) {
    if (pTeamingDataContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    return merged_member_record(pTeamingDataContext, pReturnedTransportStatistics, __func__,
                                osCltTrnData_GetTransportStatistics, osCltTeamPrv_MergeTransportStatistics,
                                {"Failed to Get Transport Statistics for team member %u, error %d.",
                                 "MergeTransportStatistics failed, error %d.",
                                 "Failed to Get Transport Statistics from transport #0, error %d."});
}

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
            ReturnedTransportSocketFDs[i] = -1;
            continue;
        }
        rc = osCltTrnData_GetFD(slot(ctx, i), &ReturnedTransportSocketFDs[i]);
        if (rc != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(log, "Failed to get FD from transport %d, error %d.", static_cast<int>(i), rc);
            TEAM_LOG_FAIL(log, rc);
            break;
        }
    }
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "Leaving %s.", __func__);
    return rc;
}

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
        if (!any || version < *pReturnedProtocolVersion) *pReturnedProtocolVersion = version;
        any = true;
    }
    if (!any) return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    return OSCLT_ERR_SUCCESS;
}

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
