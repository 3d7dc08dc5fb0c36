// The team's server properties and cached capabilities, asked of the members and merged,
// and the cached-capabilities accessor (which the catalogue maps call).
#include <memory>
#include <new>

#include "teaming_private.hpp"

namespace {
constexpr const char* kSrc = "team_properties.cpp";
using namespace osclt_team;

// The software version the layer sends when it asks the members for their properties.
constexpr char kSoftwareVersion[] = "RHEL_x64_1912.40-3.1.0-479_4.1.3";

// One worker's inputs and result. member_call reads pTeamingCmdContext, teamMemberIndex and
// pClientCredentials and writes ErrorCode by these names, so renaming one of them breaks the
// template. The pointers are borrowed and must stay valid until the fan-out has joined its
// workers.
struct GetServerPropertiesThreadArg {
    OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext;
    std::uint8_t teamMemberIndex;
    const OSCMN_sCredentialsType* pClientCredentials;
    const OSCMN_sStringType* pSoftwareVersion;
    OSCMN_sServerPropertiesType* pServerProperties;
    std::uint64_t ConnectionBitMask;
    std::int32_t ErrorCode;
};

void* get_server_properties_thread(void* p) {
    auto* arg = static_cast<GetServerPropertiesThreadArg*>(p);
    // The fan-out's argument array holds null for a member that was not armed; such an entry
    // leaves nothing to do.
    if (arg == nullptr) return nullptr;
    // member_call builds the member's credentials, logs a failure and stores the status in
    // ErrorCode, so the lambda holds just the transport call. __func__ is expanded here, outside
    // the lambda, so the log lines name the worker.
    member_call(arg, kSrc, __func__, "Failed to Get Server Properties for team member %d, error %d.",
                [arg](OSCLTTRN_sClientTransportCmdContextType* transport,
                      const OSCMNI_sCredentialsSecureModeType* c) {
                    return osCltTrnCmd_GetServerProperties(transport, c, arg->pSoftwareVersion,
                                                           arg->ConnectionBitMask, arg->pServerProperties);
                });
    // The status travels through arg->ErrorCode, not through the thread's return value.
    return nullptr;
}
}  // namespace

// ---------------------------------------------------------------------------
// The members' server properties and capabilities
// ---------------------------------------------------------------------------
std::int32_t osCltTeamCmdPrv_GetTeamedServerProperties(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                                       const OSCMN_sCredentialsType* pClientCredentials,
                                                       const OSCMN_sStringType* pSoftwareVersion,
                                                       std::uint64_t bitMaskOfTeamMembers,
                                                       OSCMN_sServerPropertiesType* IndividualServerProperties,
                                                       OSCMN_sServerPropertiesType* pMergedServerProperties) {
    const OSCLTTBL_sLogContextType* log = &pTeamingCmdContext->LogContext;
    // Value-initialised, so the entries of members that are never armed stay null.
    auto fan = std::make_unique<FanOut<GetServerPropertiesThreadArg>>();
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(bitMaskOfTeamMembers, i)) continue;
        // A member of the set without a transport fails the whole call. The check comes before the
        // run, so no worker has started and nothing has to be joined.
        if (slot(pTeamingCmdContext, i) == nullptr) {
            TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "Null transport. bitMaskOfTeamMembers : %lx, teamMemberIndex : %u.",
                        static_cast<unsigned long>(bitMaskOfTeamMembers), i);
            return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
        }
        auto& arg = fan->arm(i);
        arg.pTeamingCmdContext = pTeamingCmdContext;
        arg.teamMemberIndex = static_cast<std::uint8_t>(i);
        arg.pClientCredentials = pClientCredentials;
        arg.pSoftwareVersion = pSoftwareVersion;
        // Results are placed by member index, not packed, so the caller's array needs kMembers
        // records. The workers write to separate elements and need no lock among themselves.
        arg.pServerProperties = &IndividualServerProperties[i];
        // A member is told the whole set, not just its own bit.
        arg.ConnectionBitMask = bitMaskOfTeamMembers;
    }
    // Blocks until the armed workers are joined. run_or_log has already logged a failure, so the
    // status is returned as it is.
    std::int32_t rc =
        fan->run_or_log(log, get_server_properties_thread, pTeamingCmdContext->pSpawnerJoinerTransportErrors,
                        kSrc, __func__, "SpawnerJoiner failed for Get Server Properties, error %d.");
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    // For the set 6 (members 1 and 2) this gives 1. An empty set arms nobody, passes through the
    // run and is turned into an internal error here.
    const std::uint8_t preferred = lowest_member(bitMaskOfTeamMembers);
    if (preferred == kNoMember) {
        TEAM_LOG_ERROR(log, "Unexpectedly did not decide on preferredTeamMemberIndex.");
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    }
    rc = osCltTeamPrv_MergeServerProperties(log, preferred, bitMaskOfTeamMembers, IndividualServerProperties,
                                            pMergedServerProperties);
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(log, "MergeServerProperties failed, error %d.", rc);
        return TEAM_FAIL(log, rc);
    }
    return OSCLT_ERR_SUCCESS;
}

// Supplies the version string and the scratch records, lets
// osCltTeamCmdPrv_GetTeamedServerProperties ask and merge, then runs the optional checks on the
// members' single records, which the merged record can no longer tell apart.
std::int32_t osCltTeamCmdPrv_GetMergedServerProperties(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                                       const OSCMN_sCredentialsType* pClientCredentials,
                                                       std::uint64_t bitMaskOfTeamMembers, bool checkSerialNumber,
                                                       bool* pTimeUTCWithinTolerance,
                                                       OSCMN_sServerPropertiesType* pMergedServerProperties) {
    const OSCLTTBL_sLogContextType* log = &pTeamingCmdContext->LogContext;
    OSCMN_sStringType version{};
    // Leaves out the terminating zero: the array has 33 bytes, StringSize becomes 32.
    version.StringSize = sizeof kSoftwareVersion - 1;
    std::memcpy(version.String, kSoftwareVersion, version.StringSize);
    // nothrow turns a failed allocation into a status the caller can handle instead of an
    // exception.
    std::unique_ptr<OSCMN_sServerPropertiesType[]> members(new (std::nothrow) OSCMN_sServerPropertiesType[kMembers]);
    if (!members) return TEAM_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE);
    // Records of members outside the set are never filled, so they must read as zeros and not as
    // leftover heap bytes.
    std::memset(members.get(), 0, sizeof(OSCMN_sServerPropertiesType) * kMembers);
    std::int32_t rc = osCltTeamCmdPrv_GetTeamedServerProperties(pTeamingCmdContext, pClientCredentials, &version,
                                                                bitMaskOfTeamMembers, members.get(), pMergedServerProperties);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    // The merge has already been done at this point, so a failure here can leave
    // pMergedServerProperties filled. Callers have to go by the status.
    if (checkSerialNumber) {
        rc = osCltTeamPrv_CheckTeamSerialNumbersAreUnique(log, bitMaskOfTeamMembers, members.get());
        if (rc != OSCLT_ERR_SUCCESS) return rc;
    }
    // A null pointer means the caller does not want the clock check; pSessionOptions is then not
    // read either.
    if (pTimeUTCWithinTolerance != nullptr) {
        const std::uint32_t threshold = pTeamingCmdContext->pSessionOptions->TeamMemberUTCSpreadThresholdSeconds;
        osCltTeamPrv_ValidateTeamMemberUTCTimeStamps(log, bitMaskOfTeamMembers, members.get(), threshold,
                                                     pTimeUTCWithinTolerance);
    }
    return OSCLT_ERR_SUCCESS;
}

// Asks the members one after another on the calling thread, without a fan-out, and builds the set
// from the transports present instead of taking it from the caller.
std::int32_t osCltTeamCmdPrv_GetTeamedCachedServerCapabilities(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                                               OSCMN_sServerCapabilitiesType* pReturnedServerCapabilities) {
    const OSCLTTBL_sLogContextType* log = &pTeamingCmdContext->LogContext;
    std::unique_ptr<OSCMN_sServerCapabilitiesType[]> members(new (std::nothrow) OSCMN_sServerCapabilitiesType[kMembers]);
    if (!members) return TEAM_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE);
    std::memset(members.get(), 0, sizeof(OSCMN_sServerCapabilitiesType) * kMembers);
    std::uint64_t set = 0;
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        // A missing transport just leaves the member out, whereas
        // osCltTeamCmdPrv_GetTeamedServerProperties treats it as an error.
        if (slot(pTeamingCmdContext, i) == nullptr) continue;
        const std::int32_t rc = osCltTrnCmd_GetCachedServerCapabilities(slot(pTeamingCmdContext, i), &members[i]);
        if (rc != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(log, "Failed to Get Cached Server Capabilities for team member %u, error %d.", i, rc);
            return TEAM_FAIL(log, rc);
        }
        // The bit is set after the member has answered, so the merge reads filled records.
        // Transports at 0 and 2 give the set 5. The 64-bit one keeps the shift valid for high
        // indexes.
        set |= std::uint64_t{1} << i;
    }
    // The initial member is the preferred one here, not the lowest of the set.
    const std::int32_t rc = osCltTeamPrv_MergeServerCapabilities(log, pTeamingCmdContext->InitialTeamMemberIndex, set,
                                                                 members.get(), pReturnedServerCapabilities);
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(log, "MergeServerCapabilities failed, error %d.", rc);
        return TEAM_FAIL(log, rc);
    }
    return OSCLT_ERR_SUCCESS;
}

// The cached capabilities accessor: the initial member's outside normal mode, the
// team's merged ones in it. No exchange with the appliances.
std::int32_t osCltTeamCmd_GetCachedServerCapabilities(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                                      OSCMN_sServerCapabilitiesType* pReturnedServerCapabilities) {
    // Checked before the log context is taken, because that lives inside the context; hence no log
    // line for this case.
    if (pTeamingCmdContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    const OSCLTTBL_sLogContextType* log = &pTeamingCmdContext->LogContext;
    if (pReturnedServerCapabilities == nullptr) return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    // Clears the errors an earlier fan-out may have left, so they are not read as belonging to
    // this call.
    std::memset(pTeamingCmdContext->pSpawnerJoinerTransportErrors, 0, sizeof(std::int32_t) * kMembers);
    // The merged answer needs both TeamingMode and a store key. With the mode on but the key still
    // empty, the initial member alone answers.
    if (!pTeamingCmdContext->TeamingMode || pTeamingCmdContext->TeamedObjectStoreKey.StringSize == 0) {
        const std::int32_t rc =
            osCltTrnCmd_GetCachedServerCapabilities(
                slot(pTeamingCmdContext, pTeamingCmdContext->InitialTeamMemberIndex), pReturnedServerCapabilities);
        if (rc != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(log, "Failed to Get Cached Server Capabilities from transport #0, error %d.", rc);
            return TEAM_FAIL(log, rc);
        }
        return OSCLT_ERR_SUCCESS;
    }
    const std::int32_t rc = osCltTeamCmdPrv_GetTeamedCachedServerCapabilities(pTeamingCmdContext, pReturnedServerCapabilities);
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(log, "osCltTeamCmdPrv_GetTeamedCachedServerCapabilities returned error %d.", rc);
        return TEAM_FAIL(log, rc);
    }
    return OSCLT_ERR_SUCCESS;
}
