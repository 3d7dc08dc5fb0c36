// The command session's accessors: server properties (read and set), transport
// statistics, cached capabilities, protocol version and socket descriptors, each in
// non-teaming, bootstrap and normal mode.
#include <memory>
#include <new>

#include "teaming_private.hpp"

namespace {
constexpr const char* kSrc = "command_accessors.cpp";
using namespace osclt_team;

// True when teaming is on but no teamed object store key has been set. The length decides, not the
// text. Without teaming it is false whatever the key holds, so callers may ask before or after
// their own mode test.
bool bootstrap(const OSCLTTEAM_sClientTeamingCmdContextType* ctx) {
    return ctx->TeamingMode && ctx->TeamedObjectStoreKey.StringSize == 0;
}

// Takes the caller's name as a parameter because __func__ in here would log this helper instead of
// the refused call.
std::int32_t refuse_in_bootstrap(const OSCLTTBL_sLogContextType* log, const char* name) {
    TEAM_LOG_ERROR(log, "%s invoked whilst in teaming bootstrap mode.", name);
    return TEAM_FAIL(log, OSCLT_CLTERR_OPERATION_NOT_SUPPORTED_IN_TEAMING_BOOTSTRAP_MODE);
}

// The context holds a pointer to the codes, so the size is spelled out; sizeof on the pointer
// would clear a few bytes only. The array must have kMembers entries.
void clear_transport_errors(OSCLTTEAM_sClientTeamingCmdContextType* ctx) {
    std::memset(ctx->pSpawnerJoinerTransportErrors, 0, sizeof(std::int32_t) * kMembers);
}

// Indexes the slot directly and returns what is there, so the initial index must be within the
// array.
OSCLTTRN_sClientTransportCmdContextType* initial(OSCLTTEAM_sClientTeamingCmdContextType* ctx) {
    return ctx->pClientTransportCmdContexts[ctx->InitialTeamMemberIndex];
}
}  // namespace

// Works without teaming only. The properties are sent over one transport, and nothing here would
// spread them to the other members.
std::int32_t osCltTeamCmd_SetServerProperties(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                              const OSCMN_sCredentialsType* pClientCredentials,
                                              const OSCMN_sBlackoutPolicyType* pCopyJobBlackoutPolicy,
                                              const OSCMN_sThrottlePolicyType* pCopyJobThrottlePolicy,
                                              std::uint64_t originCopySessionsLimit, std::uint64_t dataSessionsLimit) {
    if (pTeamingCmdContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    const OSCLTTBL_sLogContextType* log = &pTeamingCmdContext->LogContext;
    if (pClientCredentials == nullptr || pCopyJobBlackoutPolicy == nullptr || pCopyJobThrottlePolicy == nullptr)
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    clear_transport_errors(pTeamingCmdContext);
    // The level is tested once up front, so the credentials are not formatted when debug logging
    // is off.
    if (OSCLT_CHECK_WILL_LOG(log, OSCLT_LOG_LEVEL_DEBUG)) {
        LOG_CREDENTIALS_TYPE_DEBUG(log, pClientCredentials);
        TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "originCopySessionsLimit : %lu.",
                    static_cast<unsigned long>(originCopySessionsLimit));
        TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "dataSessionsLimit : %lu.", static_cast<unsigned long>(dataSessionsLimit));
    }
    // Looks at TeamingMode alone, so bootstrap mode is refused here too, with the same code as
    // normal teaming.
    if (pTeamingCmdContext->TeamingMode) {
        TEAM_LOG_ERROR(log, "%s does not support teaming mode.", __func__);
        return TEAM_FAIL(log, OSCLT_ERR_OPERATION_NOT_SUPPORTED_IN_TEAMING_MODE);
    }
    OSCMNI_sCredentialsSecureModeType credentials;
    member_credentials(pClientCredentials, initial(pTeamingCmdContext), &credentials);
    const std::int32_t rc =
        osCltTrnCmd_SetServerProperties(initial(pTeamingCmdContext), &credentials, pCopyJobBlackoutPolicy,
                                        pCopyJobThrottlePolicy, originCopySessionsLimit, dataSessionsLimit);
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(log, "Failed to set server properties.");
        return TEAM_FAIL(log, rc);
    }
    return OSCLT_ERR_SUCCESS;
}

// Without teaming the single transport fills the caller's struct directly. In normal teaming the
// members' answers go into a scratch array and a merged one comes back. Bootstrap mode is refused.
std::int32_t osCltTeamCmd_GetServerProperties(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                              const OSCMN_sCredentialsType* pClientCredentials,
                                              const OSCMN_sStringType* pSoftwareVersion,
                                              OSCMN_sServerPropertiesType* pServerProperties) {
    if (pTeamingCmdContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    const OSCLTTBL_sLogContextType* log = &pTeamingCmdContext->LogContext;
    if (pClientCredentials == nullptr || pSoftwareVersion == nullptr || pServerProperties == nullptr)
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    clear_transport_errors(pTeamingCmdContext);
    // Scratch space that is freed on every return path. It is allocated before the mode is known,
    // so a lack of memory fails the call without teaming as well.
    std::unique_ptr<OSCMN_sServerPropertiesType[]> members(new (std::nothrow) OSCMN_sServerPropertiesType[kMembers]);
    if (!members) return TEAM_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE);
    std::memset(members.get(), 0, sizeof(OSCMN_sServerPropertiesType) * kMembers);
    // Done once the scratch array exists, so a memory failure leaves the caller's struct alone,
    // while a refusal in bootstrap mode leaves it zeroed.
    std::memset(pServerProperties, 0, sizeof *pServerProperties);
    std::int32_t rc = OSCLT_ERR_SUCCESS;
    if (!pTeamingCmdContext->TeamingMode) {
        OSCMNI_sCredentialsSecureModeType credentials;
        member_credentials(pClientCredentials, initial(pTeamingCmdContext), &credentials);
        rc = osCltTrnCmd_GetServerProperties(initial(pTeamingCmdContext), &credentials, pSoftwareVersion, 0,
                                             pServerProperties);
        if (rc != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(log, "Failed to get server properties.");
            return TEAM_FAIL(log, rc);
        }
    } else if (bootstrap(pTeamingCmdContext)) {
        return refuse_in_bootstrap(log, __func__);
    } else {
        // The online mask chooses who is asked, unlike the statistics call below, which goes by
        // the transports present. Both the per-member array and the caller's struct are passed for
        // output.
        rc = osCltTeamCmdPrv_GetTeamedServerProperties(pTeamingCmdContext, pClientCredentials, pSoftwareVersion,
                                                       pTeamingCmdContext->OnlineTeamMemberBitMask, members.get(),
                                                       pServerProperties);
        if (rc != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(log, "osCltTeamCmdPrv_GetTeamedServerProperties failed, error %d.", rc);
            return TEAM_FAIL(log, rc);
        }
    }
    LOG_SERVER_PROPERTIES_TYPE_DEBUG(log, pServerProperties);
    return OSCLT_ERR_SUCCESS;
}

// Collects one record per connected member, one after another on this thread, and has them merged.
// In team mode the caller's struct is not touched until the merge, so a member that fails leaves
// it as it was.
std::int32_t osCltTeamCmd_GetTransportStatistics(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                                 OSCMN_sTransportStatisticsType* pReturnedTransportStatistics) {
    if (pTeamingCmdContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    const OSCLTTBL_sLogContextType* log = &pTeamingCmdContext->LogContext;
    if (pReturnedTransportStatistics == nullptr) return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    clear_transport_errors(pTeamingCmdContext);
    std::unique_ptr<OSCMN_sTransportStatisticsType[]> members(new (std::nothrow) OSCMN_sTransportStatisticsType[kMembers]);
    if (!members) return TEAM_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE);
    std::memset(members.get(), 0, sizeof(OSCMN_sTransportStatisticsType) * kMembers);
    if (!pTeamingCmdContext->TeamingMode) {
        const std::int32_t rc = osCltTrnCmd_GetTransportStatistics(initial(pTeamingCmdContext), pReturnedTransportStatistics);
        if (rc != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(log, "Failed to Get Transport Statistics from transport #0, error %d.", rc);
            return TEAM_FAIL(log, rc);
        }
        return OSCLT_ERR_SUCCESS;
    }
    if (bootstrap(pTeamingCmdContext)) return refuse_in_bootstrap(log, __func__);
    // Tells the merge which array elements are real answers; the others are just zeros. With
    // transports in slots 0 and 2 it ends as 1 | 4 = 5.
    std::uint64_t set = 0;
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        OSCLTTRN_sClientTransportCmdContextType* t = pTeamingCmdContext->pClientTransportCmdContexts[i];
        if (t == nullptr) continue;
        const std::int32_t rc = osCltTrnCmd_GetTransportStatistics(t, &members[i]);
        if (rc != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(log, "Failed to Get Transport Statistics for team member %u, error %d.", i, rc);
            // One failing member fails the whole call; no partial sum is returned.
            return TEAM_FAIL(log, rc);
        }
        // Set after the call succeeded. The 64-bit one matters: shifting a plain int would
        // overflow for high member numbers.
        set |= std::uint64_t{1} << i;
    }
    const std::int32_t rc = osCltTeamPrv_MergeTransportStatistics(log, pTeamingCmdContext->InitialTeamMemberIndex, set,
                                                                  members.get(), pReturnedTransportStatistics);
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(log, "MergeTransportStatistics failed, error %d.", rc);
        return TEAM_FAIL(log, rc);
    }
    return OSCLT_ERR_SUCCESS;
}

// Reports the lowest version among the connected members, the one that none of them falls below.
// The same loop serves the mode without teaming, as empty slots are skipped.
std::int32_t osCltTeamCmd_GetProtocolVersion(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                             std::int32_t* pReturnedProtocolVersion) {
    if (pTeamingCmdContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    const OSCLTTBL_sLogContextType* log = &pTeamingCmdContext->LogContext;
    if (pReturnedProtocolVersion == nullptr) return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    clear_transport_errors(pTeamingCmdContext);
    if (bootstrap(pTeamingCmdContext)) return refuse_in_bootstrap(log, __func__);
    // -1 stands for no answer yet, which relies on real versions not being negative.
    std::int32_t lowest = -1;
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        OSCLTTRN_sClientTransportCmdContextType* t = pTeamingCmdContext->pClientTransportCmdContexts[i];
        if (t == nullptr) continue;
        std::int32_t version = 0;
        const std::int32_t rc = osCltTrnCmd_GetProtocolVersion(t, &version);
        if (rc != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(log, "Failed to get ProtocolVersion from transport %d, error %d.", static_cast<int>(i), rc);
            return TEAM_FAIL(log, rc);
        }
        // Versions 4, 3, 4 give 4, then 3, and stay at 3. The test for a negative value lets the
        // first answer in, since no real version is below -1.
        if (lowest < 0 || version < lowest) lowest = version;
    }
    // Still negative means that no slot held a transport. The caller's variable is not written in
    // that case.
    if (lowest < 0) return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    *pReturnedProtocolVersion = lowest;
    return OSCLT_ERR_SUCCESS;
}

// Has no mode test, so it also answers in bootstrap mode. Element i belongs to member i, so the
// caller can match descriptors to members by position. The parameter is really a pointer, hence
// the null check, and it must have room for kMembers entries.
std::int32_t osCltTeamCmd_GetTransportFDs(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                          std::int32_t ReturnedTransportSocketFDs[OSCMN_MAX_TEAM_MEMBERS]) {
    if (pTeamingCmdContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    const OSCLTTBL_sLogContextType* log = &pTeamingCmdContext->LogContext;
    if (ReturnedTransportSocketFDs == nullptr) return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    clear_transport_errors(pTeamingCmdContext);
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        OSCLTTRN_sClientTransportCmdContextType* t = pTeamingCmdContext->pClientTransportCmdContexts[i];
        if (t == nullptr) {
            // 0 is a valid descriptor, so an empty slot is marked with -1. Callers must skip those
            // entries.
            ReturnedTransportSocketFDs[i] = -1;
            continue;
        }
        const std::int32_t rc = osCltTrnCmd_GetFD(t, &ReturnedTransportSocketFDs[i]);
        if (rc != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(log, "Failed to get FD from transport %d, error %d.", static_cast<int>(i), rc);
            // A failure stops the loop: entries before i are filled in, and those after it keep
            // what the caller had there.
            return TEAM_FAIL(log, rc);
        }
    }
    return OSCLT_ERR_SUCCESS;
}
