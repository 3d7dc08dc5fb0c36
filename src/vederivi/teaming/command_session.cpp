// The command side of a session: its teaming context, the open in non-teaming, bootstrap
// and normal mode (where the team is formed), the close, and the mode checks.
#include <memory>
#include <new>
#include <vector>

#include "teaming_private.hpp"

namespace {
constexpr const char* kSrc = "command_session.cpp";
using namespace osclt_team;

// Turns a flag into the text that the store and capability messages print for it.
const char* yes_no(bool v) { return v ? "Yes" : "No"; }

// Work item for closing one member's transport. The inputs are filled in before the worker starts,
// and ErrorCode is the worker's only way to report a result, because its thread return value is
// nullptr on every path.
struct CloseCmdSessionThreadArg {
    OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext;
    std::uint8_t teamMemberIndex;
    std::int32_t ErrorCode;
};

// Work item for opening one member's transport. The address is held by value, so each item keeps
// its own copy of the member's address and port. The credentials are held by pointer and shared
// between items, so they must stay valid until the fan-out has finished.
struct OpenCommandSessionThreadArg {
    OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext;
    std::uint8_t teamMemberIndex;
    OSCMN_sAddressPortType ServerAddressPort;
    const OSCLT_sCredentialsInternalType* pClientCredentialsInternal;
    std::int32_t ErrorCode;
};

// Work item for switching one open transport to teamed mode. Key, UUID and credentials are shared
// between the items, while pObjectStore points to an array element that belongs to this member
// alone, so workers don't write over each other's store description.
struct TeamedModeSessionThreadArg {
    OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext;
    std::uint8_t teamMemberIndex;
    const OSCMN_sCredentialsType* pClientCredentials;
    const OSCMN_sKeyType* pTeamedObjectStoreKey;
    const OSCMN_sTeamingUUIDType* pTeamedObjectStoreUUID;
    OSCMN_sObjectStoreType* pObjectStore;
    std::int32_t ErrorCode;
};


// Shared first step of the workers. The cast is unchecked, so a worker must be started with
// exactly the argument type it names here. On null there is no ErrorCode to write and no context
// to log through, so the failure is logged with a null log context and the worker just returns.
template <class Arg>
Arg* worker_arg(void* p, const char*) {
    auto* arg = static_cast<Arg*>(p);
    if (arg == nullptr) {
        TEAM_LOG_ERROR(nullptr, "The given arguments pointer is null.");
        TEAM_LOG_FAIL(nullptr, OSCLT_CLTERR_NULL_PARAMETER);
    }
    return arg;
}

void worker_failed(const OSCLTTBL_sLogContextType* pLogContext, std::int32_t rc) { TEAM_LOG_FAIL(pLogContext, rc); }

// Worker for osCltTeamCmdPrv_CloseTransports. It passes the address of the slot rather than the
// pointer in it, so the transport layer can change the context's own entry. That matters because
// the online mask is rebuilt from the slots once the workers are done.
void* close_cmd_session_thread(void* p) {
    auto* arg = worker_arg<CloseCmdSessionThreadArg>(p, __func__);
    if (arg == nullptr) return nullptr;
    const std::int32_t rc = osCltTrnCmd_CloseCommandSession(&slot(arg->pTeamingCmdContext, arg->teamMemberIndex));
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(&arg->pTeamingCmdContext->LogContext, "Failed to close command session for team member %d, error %d.",
                       static_cast<int>(arg->teamMemberIndex), rc);
        worker_failed(&arg->pTeamingCmdContext->LogContext, rc);
    }
    // Stored on success as well as on failure, so the item reports this close's own result in both
    // cases.
    arg->ErrorCode = rc;
    return nullptr;
}

// Worker for osCltTeamCmdPrv_OpenCommandSessionToTeamMembers. The new transport goes straight into
// the member's slot. Each worker uses only the slot of its own index, and the log context and
// session options it reads are shared with the other workers.
void* open_command_session_thread(void* p) {
    auto* arg = worker_arg<OpenCommandSessionThreadArg>(p, __func__);
    if (arg == nullptr) return nullptr;
    OSCLTTEAM_sClientTeamingCmdContextType* ctx = arg->pTeamingCmdContext;
    // Needed as an output of the call but dropped afterwards. The context keeps a resolved address
    // for the initial member only, and that one is filled in by osCltTeamCmd_OpenCommandSession.
    OSCMN_sAddressPortType resolved{};
    const std::int32_t rc =
        osCltTrnCmd_OpenCommandSession(&ctx->LogContext, &arg->ServerAddressPort, arg->pClientCredentialsInternal,
                                       ctx->pSessionOptions, &slot(ctx, arg->teamMemberIndex), &resolved);
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(&ctx->LogContext, "Failed to open transport for team member %d, error %d.",
                       static_cast<int>(arg->teamMemberIndex), rc);
        worker_failed(&ctx->LogContext, rc);
    }
    arg->ErrorCode = rc;
    return nullptr;
}

// Worker for osCltTeamCmdPrv_TeamedModeSession. It expects an open transport in the member's slot,
// which the caller ensures by arming only members whose slot is not null.
void* teamed_mode_session_thread(void* p) {
    auto* arg = worker_arg<TeamedModeSessionThreadArg>(p, __func__);
    if (arg == nullptr) return nullptr;
    OSCLTTEAM_sClientTeamingCmdContextType* ctx = arg->pTeamingCmdContext;
    OSCLTTRN_sClientTransportCmdContextType* transport = slot(ctx, arg->teamMemberIndex);
    // Credentials are prepared separately for each member, from the client's credentials and that
    // member's transport. They live on this worker's stack, so they are valid only until the
    // function returns.
    OSCMNI_sCredentialsSecureModeType credentials;
    member_credentials(arg->pClientCredentials, transport, &credentials);
    const std::int32_t rc = osCltTrnCmd_TeamedModeSession(transport, &credentials, arg->pTeamedObjectStoreKey,
                                                          arg->teamMemberIndex, arg->pTeamedObjectStoreUUID,
                                                          arg->pObjectStore);
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(&ctx->LogContext,
                       "Failed to make transport for team member %d a teamed mode session, error %d.",
                       static_cast<int>(arg->teamMemberIndex), rc);
        worker_failed(&ctx->LogContext, rc);
    }
    arg->ErrorCode = rc;
    return nullptr;
}


}  // namespace

// ---------------------------------------------------------------------------
// Closing member transports
// ---------------------------------------------------------------------------
std::int32_t osCltTeamCmdPrv_CloseTransports(const OSCLTTBL_sLogContextType* pLogContext,
                                             OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                             std::uint64_t bitMaskOfTeamMembers) {
    // Closes the transports of the members in the mask, one worker per member. A member with an
    // empty slot is skipped, so the mask may name members that have no connection. For example,
    // mask 7 with only slots 0 and 2 filled starts work for members 0 and 2.
    auto fan = std::make_unique<FanOut<CloseCmdSessionThreadArg>>();
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(bitMaskOfTeamMembers, i) || slot(pTeamingCmdContext, i) == nullptr) continue;
        auto& arg = fan->arm(i);
        arg.pTeamingCmdContext = pTeamingCmdContext;
        arg.teamMemberIndex = static_cast<std::uint8_t>(i);
    }
    const std::int32_t rc =
        fan->run(&pTeamingCmdContext->LogContext, close_cmd_session_thread, pTeamingCmdContext->pSpawnerJoinerTransportErrors);
    // A failed close is logged but doesn't end the function here, because the online mask below
    // has to be rebuilt whatever the outcome.
    if (rc != OSCLT_ERR_SUCCESS) TEAM_LOG_ERROR(pLogContext, "SpawnerJoiner failed for Close Cmd Session, error %d.", rc);
    // The mask is recomputed from the slots instead of clearing the requested bits, so it reflects
    // what the transports really look like after a partly failed close.
    pTeamingCmdContext->OnlineTeamMemberBitMask = osCltTeamCmdPrv_MakeBitMaskOfTeamMembers(pTeamingCmdContext);
    return rc;
}

// Passes a mask with all 64 bits set and relies on osCltTeamCmdPrv_CloseTransports to skip the
// empty slots. It therefore also works for a session that got no further than its first transport.
std::int32_t osCltTeamCmdPrv_CloseAllTransports(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext) {
    const std::int32_t rc =
        osCltTeamCmdPrv_CloseTransports(&pTeamingCmdContext->LogContext, pTeamingCmdContext, ~std::uint64_t{0});
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(&pTeamingCmdContext->LogContext, "osCltTeamCmdPrv_CloseTransports failed, error %d.", rc);
        TEAM_LOG_FAIL(&pTeamingCmdContext->LogContext, rc);
    }
    return rc;
}

// ---------------------------------------------------------------------------
// Mode checks and the initial member's helpers
// ---------------------------------------------------------------------------
std::int32_t osCltTeamCmdPrv_TeamedBootstrapModeCheck(const OSCLTTBL_sLogContextType* pLogContext,
                                                      const OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext) {
    // This must be tested before the key. A context opened without teaming also stores the key it
    // was given, so with an empty key it would otherwise look like a bootstrap session.
    if (!pTeamingCmdContext->TeamingMode) {
        TEAM_LOG_ERROR(pLogContext, "Called %s in non-teaming mode.", __func__);
        return TEAM_FAIL(pLogContext, OSCLT_ERR_OPERATION_SUPPORTED_ONLY_IN_TEAMING_MODE);
    }
    // An empty stored key is what marks bootstrap mode. Once a key is stored, as
    // osCltTeamCmdPrv_TeamedModeSession does at its end, this check refuses the session.
    if (pTeamingCmdContext->TeamedObjectStoreKey.StringSize != 0) {
        TEAM_LOG_ERROR(pLogContext, "Not in bootstrap mode.");
        return TEAM_FAIL(pLogContext, OSCLT_CLTERR_OPERATION_SUPPORTED_ONLY_IN_TEAMING_BOOTSTRAP_MODE);
    }
    // The flag starts out false when the session is opened. Once it is set, this session accepts
    // no further bootstrap operation.
    if (pTeamingCmdContext->FailedBootstrap) {
        TEAM_LOG_ERROR(pLogContext, "Already have a failed bootstrap attempt.");
        return TEAM_FAIL(pLogContext, OSCLT_CLTERR_TEAMING_BOOTSTRAP_MODE_IN_ERROR_STATE);
    }
    return OSCLT_ERR_SUCCESS;
}

std::int32_t osCltTeamCmdPrv_TeamedNormalModeCheck(const OSCLTTBL_sLogContextType* pLogContext,
                                                   const OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                                   const OSCMN_sKeyType* pObjectStoreKey) {
    // The mirror image of the test in osCltTeamCmdPrv_TeamedBootstrapModeCheck: normal mode needs
    // a stored key. It also has to come first, since with no stored key the comparison below would
    // report a wrong key rather than the wrong mode.
    if (pTeamingCmdContext->TeamedObjectStoreKey.StringSize == 0) {
        TEAM_LOG_ERROR(pLogContext, "%s invoked whilst in teaming bootstrap mode.", __func__);
        return TEAM_FAIL(pLogContext, OSCLT_CLTERR_OPERATION_NOT_SUPPORTED_IN_TEAMING_BOOTSTRAP_MODE);
    }
    // A teamed session is tied to one store. Its member transports were put into teamed mode for
    // the stored key, so an operation that names another key is refused.
    if (!osCltRelOps_IsEqualKey(pObjectStoreKey, &pTeamingCmdContext->TeamedObjectStoreKey)) {
        TEAM_LOG_ERROR(pLogContext, "Attempt to use object store key %s when %s was originally opened.",
                       pObjectStoreKey->String, pTeamingCmdContext->TeamedObjectStoreKey.String);
        return TEAM_FAIL(pLogContext, OSCLT_ERR_INVALID_OBJECTSTORE_KEY);
    }
    return OSCLT_ERR_SUCCESS;
}

// Reads the description of one store over the initial member's transport, using a list request
// with an exact key filter. On success pTeamedObjectStore holds one complete entry with validated
// team members. The initial slot must already be open, and the output must not be used after a
// failure.
std::int32_t osCltTeamCmdPrv_GetInitialObjectStore(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                                   const OSCMN_sCredentialsType* pClientCredentials,
                                                   const OSCMN_sKeyType* pTeamedObjectStoreKey, bool expandStore,
                                                   OSCMN_sObjectStoreType* pTeamedObjectStore) {
    const OSCLTTBL_sLogContextType* log = &pTeamingCmdContext->LogContext;
    OSCLTTRN_sClientTransportCmdContextType* transport = slot(pTeamingCmdContext, pTeamingCmdContext->InitialTeamMemberIndex);
    OSCMNI_sCredentialsSecureModeType credentials;
    member_credentials(pClientCredentials, transport, &credentials);
    OSCMN_sObjectStoreListFilterType filter{};
    filter.KeyFilter.ExactMatchOnly = true;
    filter.KeyFilter.KeyFilter = *pTeamedObjectStoreKey;
    OSCMN_sListHandleType handle{};
    bool partial = false;
    std::uint32_t count = 0;
    // The output has room for a single store, which is why the request is limited to 1. An exact
    // match should never yield more, and the checks on count and partial below enforce that.
    std::int32_t rc =
        osCltTrnCmd_ListObjectStores(transport, &credentials, &filter, 1, pTeamedObjectStore, &handle, &partial, &count);
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(log, "Failed to list object store on initial transport, error %d", rc);
        // The caller passed a store key and knows nothing of the filter built from it, so a
        // complaint about the filter is reported as a complaint about the key.
        if (rc == OSCLT_ERR_INVALID_OBJECTSTORE_KEY_FILTER) rc = OSCLT_ERR_INVALID_OBJECTSTORE_KEY;
        return TEAM_FAIL(log, rc);
    }
    if (count > 1) {
        TEAM_LOG_ERROR(log, "Unexpectedly got %u stores returned on an exact match list.", count);
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    }
    // Has to come before any look at the store's contents, because with no match the output was
    // not filled with a store.
    if (count == 0) {
        TEAM_LOG_ERROR(log, "Attempt to team open non-existent store.");
        return TEAM_FAIL(log, OSCLT_ERR_OBJECTSTORE_KEY_NOT_FOUND);
    }
    if (partial) {
        TEAM_LOG_ERROR(log, "Unexpectedly got partialData %d.", static_cast<int>(partial));
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    }
    // A store that isn't teamed is accepted only when the caller intends to expand it into a team.
    // form_team passes false, so a normal open needs a store that is teamed already.
    if (!pTeamedObjectStore->TeamingPolicy.IsTeamed && !expandStore) {
        TEAM_LOG_ERROR(log, "Attempted team open on non-teaming store, expandStore : %s.", yes_no(expandStore));
        return TEAM_FAIL(log, OSCLT_ERR_OBJECTSTORE_NOT_TEAMED);
    }
    // form_team may use this list as the addresses to connect to, so an inconsistent list has to
    // stop the open here, before any further connection is made.
    if (osCltVal_ValidateTeamMembers(log, &pTeamedObjectStore->TeamingPolicy.TeamMembers) != 0) {
        TEAM_LOG_ERROR(log, "Team members obtained from store are not consistent.");
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    }
    return OSCLT_ERR_SUCCESS;
}

// ---------------------------------------------------------------------------
// Team forming
// ---------------------------------------------------------------------------
std::int32_t osCltTeamCmdPrv_OpenCommandSessionToTeamMembers(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                                             const OSCLT_sCredentialsInternalType* pClientCredentialsInternal,
                                                             const OSCMN_sTeamMembersType* pTeamMembers,
                                                             std::uint64_t teamMembersBitMask, bool allowDegradedMode) {
    const OSCLTTBL_sLogContextType* log = &pTeamingCmdContext->LogContext;
    auto fan = std::make_unique<FanOut<OpenCommandSessionThreadArg>>();
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(teamMembersBitMask, i)) continue;
        const OSCMN_sTeamMemberType& member = pTeamMembers->TeamMemberArray[i];
        // A filled slot would be overwritten by the worker, and the transport already in it would
        // be lost. osCltTeamCmdPrv_MoveInitialTransportThenOpenOthers avoids this by leaving the
        // initial member out of the mask. The return comes before the fan-out runs, so no worker
        // has started.
        if (slot(pTeamingCmdContext, i) != nullptr) {
            TEAM_LOG_ERROR(log, "Unexpected error : non null transport. teamMembersBitMask : %lx, teamMemberIndex : %u.",
                           static_cast<unsigned long>(teamMembersBitMask), i);
            TEAM_LOG_ERROR(log, "Team member %u : %s, command port %u.", i, member.ServerAddress.String,
                           static_cast<unsigned>(member.ServerCommandPort));
            return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
        }
        auto& arg = fan->arm(i);
        arg.pTeamingCmdContext = pTeamingCmdContext;
        arg.teamMemberIndex = static_cast<std::uint8_t>(i);
        arg.ServerAddressPort.Address = member.ServerAddress;
        arg.ServerAddressPort.PortNumber = member.ServerCommandPort;
        arg.pClientCredentialsInternal = pClientCredentialsInternal;
    }
    std::int32_t rc = fan->run(log, open_command_session_thread, pTeamingCmdContext->pSpawnerJoinerTransportErrors);
    // The fan-out yields one code for the whole group, so an offline result may hide a different
    // failure of another member. The per-member array is searched before the offline result is
    // forgiven.
    if (rc == OSCLT_ERR_SERVER_OFFLINE && allowDegradedMode) {
        // Only members that are offline may be missing: another failure of any member,
        // whatever its index, fails the open although it shares -1404's class.
        for (std::uint32_t i = 0; i < kMembers; ++i) {
            const std::int32_t status = pTeamingCmdContext->pSpawnerJoinerTransportErrors[i];
            if (!in_set(teamMembersBitMask, i) || status == OSCLT_ERR_SUCCESS || status == OSCLT_ERR_SERVER_OFFLINE)
                continue;
            // Takes the failure with the lowest index. With member 1 offline and member 2 rejected
            // for another reason, rc becomes member 2's status, the block below is skipped and the
            // open fails.
            rc = status;
            break;
        }
    }
    if (rc == OSCLT_ERR_SERVER_OFFLINE && allowDegradedMode) {
        TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "Some of the team members are offline");
        for (std::uint32_t i = 0; i < kMembers; ++i) {
            // A configured member whose slot is still empty after the fan-out is one that could
            // not be reached. The initial member isn't listed, because its slot was filled
            // earlier.
            if (!pTeamMembers->TeamMemberArray[i].IsConfigured || slot(pTeamingCmdContext, i) != nullptr) continue;
            TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "Member %u : %s is offline.", i,
                        pTeamMembers->TeamMemberArray[i].ServerAddress.String);
        }
        rc = OSCLT_ERR_SUCCESS;
    }
    // Done before the result is examined, so that the mask also matches the slots when some
    // members opened and others failed.
    pTeamingCmdContext->OnlineTeamMemberBitMask = osCltTeamCmdPrv_MakeBitMaskOfTeamMembers(pTeamingCmdContext);
    if (rc != OSCLT_ERR_SUCCESS) return TEAM_FAIL(log, rc);
    return OSCLT_ERR_SUCCESS;
}

// Puts the initial transport into the slot that the team list gives to its server, then opens the
// remaining members. The session starts with that transport in slot 0, but slot numbers must agree
// with positions in TeamMemberArray, since workers send the index to the server as the member's
// number.
std::int32_t osCltTeamCmdPrv_MoveInitialTransportThenOpenOthers(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                                                const OSCLT_sCredentialsInternalType* pClientCredentialsInternal,
                                                                const OSCMN_sTeamMembersType* pTeamMembers,
                                                                bool allowDegradedMode) {
    const OSCLTTBL_sLogContextType* log = &pTeamingCmdContext->LogContext;
    std::uint8_t found = 0;
    // The initial server has to be found in the list by address and port. Without a match there is
    // no index to give to the open transport, so the list is rejected as an invalid policy.
    if (!osCltTeamPrv_FindServerInTeamMemberArray(log, &pTeamingCmdContext->InitialTeamMemberAddressPort.Address,
                                                  pTeamingCmdContext->InitialTeamMemberAddressPort.PortNumber, true,
                                                  pTeamMembers->TeamMemberArray, &found)) {
        TEAM_LOG_ERROR(log,
                       "Failed to find initial team member (or duplicated initial team member) in Team member Array");
        return TEAM_FAIL(log, OSCLT_ERR_INVALID_TEAMING_POLICY);
    }
    if (found != pTeamingCmdContext->InitialTeamMemberIndex) {
        // Moves ownership from one slot to the other. If the server is member 2, slot 2 receives
        // the transport and slot 0 becomes null. Without clearing the old slot, one transport
        // would sit in two slots, and opening member 0 would fail on the non-null check.
        slot(pTeamingCmdContext, found) = slot(pTeamingCmdContext, pTeamingCmdContext->InitialTeamMemberIndex);
        slot(pTeamingCmdContext, pTeamingCmdContext->InitialTeamMemberIndex) = nullptr;
        pTeamingCmdContext->InitialTeamMemberIndex = found;
    }
    std::uint64_t others = 0;
    for (std::uint32_t i = 0; i < kMembers; ++i)
        if (pTeamMembers->TeamMemberArray[i].IsConfigured && i != found) others |= std::uint64_t{1} << i;
    // The shift binds tighter than the OR, so this adds the initial member to the others. With
    // members 0, 1 and 2 configured and the initial one at index 1, others is 5 and the full mask
    // is 7. Only others is opened below, because member 1 is connected already.
    pTeamingCmdContext->CreationTeamMemberBitMask = others | std::uint64_t{1} << found;
    return osCltTeamCmdPrv_OpenCommandSessionToTeamMembers(pTeamingCmdContext, pClientCredentialsInternal, pTeamMembers,
                                                           others, allowDegradedMode);
}

// Switches the open transports to teamed mode, checks that the members describe the store
// consistently, and drops members whose store isn't usable when degraded operation is allowed. The
// slots and the online mask must be up to date on entry. It may change the initial member, and it
// sets the creation mask and the stored key only on success.
std::int32_t osCltTeamCmdPrv_TeamedModeSession(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                               const OSCMN_sCredentialsType* pClientCredentials,
                                               const OSCMN_sKeyType* pTeamedObjectStoreKey,
                                               const OSCMN_sTeamingUUIDType* pTeamedObjectStoreUUID,
                                               const OSCMN_sTeamMembersType* pTeamMembers,
                                               bool includeBitMaskOfTeamMembers, std::int32_t* pCachedTransportErrors) {
    const OSCLTTBL_sLogContextType* log = &pTeamingCmdContext->LogContext;
    std::unique_ptr<OSCMN_sObjectStoreType[]> stores(new (std::nothrow) OSCMN_sObjectStoreType[kMembers]);
    if (!stores) return TEAM_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE);
    // Members without a transport get no worker, so their entries keep these zeros instead of
    // holding indeterminate memory.
    std::memset(stores.get(), 0, sizeof(OSCMN_sObjectStoreType) * kMembers);
    auto fan = std::make_unique<FanOut<TeamedModeSessionThreadArg>>();
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (slot(pTeamingCmdContext, i) == nullptr) continue;
        auto& arg = fan->arm(i);
        arg.pTeamingCmdContext = pTeamingCmdContext;
        arg.teamMemberIndex = static_cast<std::uint8_t>(i);
        arg.pClientCredentials = pClientCredentials;
        arg.pTeamedObjectStoreKey = pTeamedObjectStoreKey;
        arg.pTeamedObjectStoreUUID = pTeamedObjectStoreUUID;
        arg.pObjectStore = &stores[i];
    }
    std::int32_t rc = fan->run(log, teamed_mode_session_thread, pTeamingCmdContext->pSpawnerJoinerTransportErrors);
    // Any worker's failure ends the function, even with degraded operation allowed. Tolerance for
    // missing members applies to opening the transports, not to this step.
    if (rc != OSCLT_ERR_SUCCESS) return TEAM_FAIL(log, rc);

    // Kept as a copy because closing transports further down rebuilds the mask in the context. The
    // consistency check, the loop and the test for all members being offline must work on the set
    // that was online at this point.
    const std::uint64_t online = pTeamingCmdContext->OnlineTeamMemberBitMask;
    rc = osCltTeamPrv_TeamedObjectStoreConsistencyChecks(log, online, stores.get(), true, includeBitMaskOfTeamMembers,
                                                         false, false);
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(log, "Found teaming inconsistency across teamed object store");
        return TEAM_FAIL(log, rc);
    }
    std::uint64_t offline = 0;
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(online, i)) continue;
        const OSCMN_sObjectStoreType& s = stores[i];
        // An unconfigured member store fails the open outright, even with degraded operation
        // allowed. Other unusable states only mark the member as offline.
        if (s.ConfigState == OSCMN_CONFIG_STATE_UNCONFIGURED) {
            TEAM_LOG_ERROR(log, "Member store : %d is in un-configured state.", static_cast<int>(i));
            return TEAM_FAIL(log, OSCLT_ERR_OBJECTSTORE_NOT_OPERATIONAL);
        }
        if (s.Status.IsOnline && s.ConfigState == OSCMN_CONFIG_STATE_CONFIGURED) continue;
        offline |= std::uint64_t{1} << i;
        // Recorded in the caller's array because the member's transport itself worked and its own
        // entry shows no error. osCltTeamCmd_OpenCommandSession uses this value to explain the
        // member's state.
        if (pCachedTransportErrors != nullptr) pCachedTransportErrors[i] = OSCLT_ERR_OBJECTSTORE_NOT_OPERATIONAL;
        TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "Member : %u, Online : %u, Configured : %u.", i,
                    static_cast<unsigned>(s.Status.IsOnline),
                    static_cast<unsigned>(s.ConfigState == OSCMN_CONFIG_STATE_CONFIGURED));
    }
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "offlineStoreTeamMemberBitMask : %16lx.", static_cast<unsigned long>(offline));
    // Members are disconnected only when the session options allow degraded operation. With online
    // 7 and offline 2, member 1 is closed and the online mask becomes 5. Without the option they
    // stay connected, and only the log and the cached errors show their state.
    if (pTeamingCmdContext->pSessionOptions->AllowDegradedOperation && offline != 0) {
        // Must be checked before closing, since closing every member would leave nobody to take
        // over as the initial member.
        if (offline == online) {
            TEAM_LOG_ERROR(log, "All member stores are offline.");
            return TEAM_FAIL(log, OSCLT_ERR_OBJECTSTORE_NOT_OPERATIONAL);
        }
        rc = osCltTeamCmdPrv_CloseTransports(log, pTeamingCmdContext, offline);
        if (rc != OSCLT_ERR_SUCCESS) return TEAM_FAIL(log, rc);
        // The initial member is the one used for requests that go to a single server, so it must
        // have an open transport. If it was just closed, the lowest member still online takes its
        // place. With online 7 and offline 1, the mask becomes 6 and member 1 takes over.
        if (in_set(offline, pTeamingCmdContext->InitialTeamMemberIndex)) {
            const std::uint8_t next = lowest_member(pTeamingCmdContext->OnlineTeamMemberBitMask);
            TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "Present InitialTeamMemberIndex : %u is part disconnected team members.",
                        static_cast<unsigned>(pTeamingCmdContext->InitialTeamMemberIndex));
            const OSCMN_sTeamMemberType& m = pTeamMembers->TeamMemberArray[next];
            TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "New Initial Member : %u, %s.", static_cast<unsigned>(next),
                        m.ServerAddress.String);
            // Index, address and port change together, because they have to describe the same
            // server.
            pTeamingCmdContext->InitialTeamMemberIndex = next;
            pTeamingCmdContext->InitialTeamMemberAddressPort.Address = m.ServerAddress;
            pTeamingCmdContext->InitialTeamMemberAddressPort.PortNumber = m.ServerCommandPort;
        }
    }
    // Read after a possible change of the initial member, so the mask comes from a member that is
    // still connected. It replaces the mask worked out from the member list with the one the store
    // itself reports.
    pTeamingCmdContext->CreationTeamMemberBitMask =
        stores[pTeamingCmdContext->InitialTeamMemberIndex].ObjectStoreTeaming.CreationTeamMemberBitMask;
    // Stored last, so a failure above leaves the old key in place. For a session in bootstrap mode
    // this is the step that turns it into a normal one, because the mode checks go by whether the
    // key is empty.
    pTeamingCmdContext->TeamedObjectStoreKey = *pTeamedObjectStoreKey;
    return OSCLT_ERR_SUCCESS;
}

namespace {

// Normal mode: form the team of the store with the session's key.
std::int32_t form_team(OSCLTTEAM_sClientTeamingCmdContextType* ctx, OSCLT_sCredentialsInternalType* pCredentials,
                       const OSCMN_sKeyType* pKey, std::int32_t* cachedErrors, bool* pUtcWithin) {
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    const OSCLT_sSessionOptionsType* options = ctx->pSessionOptions;
    const OSCMN_sCredentialsType* credentials = &pCredentials->ClientCredentials;
    auto store = std::make_unique<OSCMN_sObjectStoreType>();
    std::memset(store.get(), 0, sizeof *store);
    std::int32_t rc = osCltTeamCmdPrv_GetInitialObjectStore(ctx, credentials, pKey, false, store.get());
    if (rc != OSCLT_ERR_SUCCESS) return rc;

    auto members = std::make_unique<OSCMN_sTeamMembersType>();
    // A member list in the session options takes precedence over the one in the store's policy.
    // Its addresses are resolved first, so that the initial server can be looked up in it.
    if (!osCltRelOps_IsBlankTeamMembers(&options->TeamMembers)) {
        rc = osCltTeamPrv_ResolveTeamMembers(log, &options->TeamMembers, members.get(),
                                             &ctx->InitialTeamMemberAddressPort.Address);
        if (rc != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(log,
                           "Error encountered whilst attempting to resolve addresses in the passed-in Session Options "
                           "TeamMembers array - Error %d (%s)",
                           rc, osClt_ErrorNumToString(rc));
            // The bad address came from the caller's session options, so the error names the
            // options instead of an address the caller didn't pass as such.
            if (rc == OSCLT_ERR_INVALID_ADDRESS) rc = OSCLT_CLTERR_INVALID_SESSION_OPTIONS;
            return TEAM_FAIL(log, rc);
        }
    } else {
        *members = store->TeamingPolicy.TeamMembers;
        // The list comes from an appliance: every address the client is about to connect
        // and send credentials to has been validated and is shown first.
        for (std::uint32_t i = 0; i < kMembers; ++i) {
            const OSCMN_sTeamMemberType& m = members->TeamMemberArray[i];
            if (!m.IsConfigured) continue;
            TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "Team member %u from the store's teaming policy : %s, command port %u.",
                        i, m.ServerAddress.String, static_cast<unsigned>(m.ServerCommandPort));
        }
    }

    rc = osCltTeamCmdPrv_MoveInitialTransportThenOpenOthers(ctx, pCredentials, members.get(),
                                                            options->AllowDegradedOperation);
    // Copied before the result is checked, so the connect errors are kept on failure too. The
    // later fan-outs for teamed mode and closing report into the same array and would replace the
    // reason why a member could not be reached.
    std::memcpy(cachedErrors, ctx->pSpawnerJoinerTransportErrors, sizeof(std::int32_t) * kMembers);
    if (rc != OSCLT_ERR_SUCCESS) return rc;

    // Passes cachedErrors on, so members dropped for an unusable store are noted beside those that
    // failed to connect. The UUID points into store, which must therefore outlive this call.
    rc = osCltTeamCmdPrv_TeamedModeSession(ctx, credentials, pKey, &store->ObjectStoreTeaming.TeamedObjectStoreUUID,
                                           members.get(), false, cachedErrors);
    if (rc != OSCLT_ERR_SUCCESS) return rc;

    auto merged = std::make_unique<OSCMN_sServerPropertiesType>();
    std::memset(merged.get(), 0, sizeof *merged);
    // Runs after unusable members have been dropped, so only the members that remain online are
    // asked. It also sets the flag that later becomes the UTC inconsistency in the connection
    // status.
    rc = osCltTeamCmdPrv_GetMergedServerProperties(ctx, credentials, ctx->OnlineTeamMemberBitMask, true, pUtcWithin,
                                                   merged.get());
    if (rc != OSCLT_ERR_SUCCESS) return rc;

    // Degraded operation needs the consent of three parties: the session options, the merged
    // server capabilities and the store's policy. It is refused even when every member is online,
    // so the setting fails at open and not when a member is lost later.
    if (options->AllowDegradedOperation) {
        const bool server = merged->ServerCapabilities.SupportTeamingDegradedOperation;
        const bool storeAllows = store->TeamingPolicy.TeamCapabilities.AllowDegradedOperation;
        if (!server || !storeAllows) {
            TEAM_LOG_ERROR(log,
                           "AllowDegradedOperation option set. Server capabilities : %s or Store capabilities : %s not set.",
                           yes_no(server), yes_no(storeAllows));
            return TEAM_FAIL(log, OSCLT_ERR_OPERATION_NOT_SUPPORTED);
        }
    }
    // Compares the members the store was created with to those connected. Creation mask 7 with
    // online mask 5 means member 1 is missing. The session is then marked degraded, and it goes on
    // only if the options allow that.
    if (ctx->OnlineTeamMemberBitMask != ctx->CreationTeamMemberBitMask) {
        TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "Some team members are offline for store : %s. supportDegradedOperation : %u.",
                    pKey->String, static_cast<unsigned>(options->AllowDegradedOperation));
        TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "CreationTeamMemberBitMask : %lx OnlineTeamMemberBitMask : %lx.",
                    static_cast<unsigned long>(ctx->CreationTeamMemberBitMask),
                    static_cast<unsigned long>(ctx->OnlineTeamMemberBitMask));
        ctx->DegradedMode = true;
        if (!options->AllowDegradedOperation) return TEAM_FAIL(log, OSCLT_ERR_SERVER_OFFLINE);
    }
    return OSCLT_ERR_SUCCESS;
}

}  // namespace

// ---------------------------------------------------------------------------
// Open and close
// ---------------------------------------------------------------------------
std::int32_t osCltTeamCmd_OpenCommandSession(const OSCLTTBL_sLogContextType* pLogContext,
                                             const OSCMN_sAddressPortType* pServerAddress,
                                             OSCLT_sCredentialsInternalType* pClientCredentialsInternal,
                                             const OSCMN_sKeyType* pTeamedObjectStoreKey, bool teamingMode,
                                             const OSCLT_sSessionOptionsType* pSessionOptions,
                                             std::int32_t* pTransportErrors,
                                             OSCLT_sTeamMemberConnectionStatusType* pTeamMemberConnectionStatus,
                                             OSCLTTEAM_sClientTeamingCmdContextType** ppTeamingCmdContext) {
    // Without a log context there is nothing to log through, so this case returns the bare code
    // and is tested apart from the other arguments.
    if (pLogContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    if (pServerAddress == nullptr || pClientCredentialsInternal == nullptr || pTeamedObjectStoreKey == nullptr ||
        pSessionOptions == nullptr || pTransportErrors == nullptr || pTeamMemberConnectionStatus == nullptr ||
        ppTeamingCmdContext == nullptr)
        return TEAM_FAIL(pLogContext, OSCLT_ERR_INTERNAL_ERROR);
    *ppTeamingCmdContext = nullptr;
    try {
        // Zeroed memory gives null slots and empty masks. The close path depends on this, as it
        // treats a null slot as a member without a transport.
        auto* ctx = static_cast<OSCLTTEAM_sClientTeamingCmdContextType*>(std::calloc(1, sizeof(OSCLTTEAM_sClientTeamingCmdContextType)));
        if (ctx == nullptr) {
            TEAM_LOG_ERROR(pLogContext, "Unable to allocate memory for cmd teaming context.");
            return TEAM_FAIL(pLogContext, OSCLT_CLTERR_MALLOC_FAILURE);
        }
        std::memset(pTeamMemberConnectionStatus, 0, sizeof *pTeamMemberConnectionStatus);
        ctx->pOriginalLogContext = pLogContext;
        if (osCltTbl_CopyTubeLogContext(&ctx->LogContext, pLogContext) != 0) {
            TEAM_LOG_ERROR(pLogContext, "Unable to copy log context.");
            // The context is simply freed here, because no transport has been opened and the log
            // context was not copied successfully.
            std::free(ctx);
            return TEAM_FAIL(pLogContext, OSCLT_ERR_INTERNAL_ERROR);
        }
        osCltTbl_SetTubeLogSessionInfo(&ctx->LogContext, OSCLTTBL_TEAMINGCOMMAND_MODULE, "TMC");
        const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
        TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "Entering %s.", __func__);

        ctx->TeamingMode = teamingMode;
        ctx->FailedBootstrap = false;
        // The context keeps the caller's pointers to the error array, the session options and the
        // original log context, not copies. All three must stay valid until the session is closed,
        // and the array needs room for kMembers entries, since closing clears and reuses it.
        ctx->pSpawnerJoinerTransportErrors = pTransportErrors;
        ctx->pSessionOptions = pSessionOptions;
        ctx->TeamedObjectStoreKey = *pTeamedObjectStoreKey;
        std::memset(pTransportErrors, 0, sizeof(std::int32_t) * kMembers);
        ctx->InitialTeamMemberIndex = 0;
        // Until a member list is known, the first server counts as member 0 of a team of one,
        // which is bit 0 and so mask 1. In bootstrap mode these values remain.
        ctx->CreationTeamMemberBitMask = 1;

        std::int32_t cachedErrors[kMembers]{};
        bool utcWithin = true;
        std::int32_t rc = osCltTrnCmd_OpenCommandSession(log, pServerAddress, pClientCredentialsInternal, pSessionOptions,
                                                         &slot(ctx, 0), &ctx->InitialTeamMemberAddressPort);
        if (rc != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(log, "Failed to open initial cmd transport, error %d.", rc);
            if (teamingMode) pTransportErrors[0] = rc;
            // Logs without returning, as do the failures below, so that every failure from here on
            // still fills in the connection status and reaches the common cleanup.
            TEAM_LOG_FAIL(log, rc);
        } else if (teamingMode) {
            OSCMN_sServerCapabilitiesType capabilities{};
            rc = osCltTrnCmd_GetCachedServerCapabilities(slot(ctx, 0), &capabilities);
            // Asked of the first server before anything else, so that neither bootstrap nor team
            // forming begins on a server without teaming support.
            if (rc == OSCLT_ERR_SUCCESS && !capabilities.SupportTeaming) rc = TEAM_FAIL(log, OSCLT_ERR_OPERATION_NOT_SUPPORTED);
            const bool memberList = !osCltRelOps_IsBlankTeamMembers(&pSessionOptions->TeamMembers);
            // An empty key selects bootstrap mode, where no team exists yet. A member list or
            // degraded operation would refer to an existing team, so both are refused. Nothing
            // more is opened, and the session stays on its single transport.
            if (rc == OSCLT_ERR_SUCCESS && pTeamedObjectStoreKey->StringSize == 0) {
                if (memberList) {
                    TEAM_LOG_ERROR(log, "TeamMembers option can't be set in bootstrap mode.");
                    rc = TEAM_FAIL(log, OSCLT_CLTERR_OPERATION_NOT_SUPPORTED_IN_TEAMING_BOOTSTRAP_MODE);
                } else if (pSessionOptions->AllowDegradedOperation) {
                    TEAM_LOG_ERROR(log, "AllowDegradedOperation option can't be set in bootstrap mode.");
                    rc = TEAM_FAIL(log, OSCLT_CLTERR_OPERATION_NOT_SUPPORTED_IN_TEAMING_BOOTSTRAP_MODE);
                }
            } else if (rc == OSCLT_ERR_SUCCESS) {
                rc = form_team(ctx, pClientCredentialsInternal, pTeamedObjectStoreKey, cachedErrors, &utcWithin);
            }
        }

        if (teamingMode) {
            OSCLT_sTeamMemberConnectionStatusType& status = *pTeamMemberConnectionStatus;
            status.TeamMemberBitMask = ctx->CreationTeamMemberBitMask;
            // Computed from the slots, since the online mask in the context is not set by this
            // function and would still be zero in bootstrap mode. It must be taken before the
            // cleanup below, which closes the transports.
            status.TeamMemberConnectionBitMask = osCltTeamCmdPrv_MakeBitMaskOfTeamMembers(ctx);
            status.BitMaskInconsistency = status.TeamMemberBitMask != status.TeamMemberConnectionBitMask;
            status.TeamMemberUTCInconsistency = !utcWithin;
            // A current error wins, and the cached one fills in where the current entry is zero.
            // For example, a member that was offline at connect time has no error from the teamed
            // mode step, so its status comes from cachedErrors.
            for (std::uint32_t i = 0; i < kMembers; ++i)
                status.TransportErrors[i] = pTransportErrors[i] != 0 ? pTransportErrors[i] : cachedErrors[i];
            LOG_TEAM_MEMBER_CONNECTION_STATUS_TYPE_DEBUG(log, &status);
        }

        if (rc == OSCLT_ERR_SUCCESS) {
            LOG_CMD_TEAMING_CONTEXT_TYPE_EXTENDED_DEBUG(log, ctx);
            *ppTeamingCmdContext = ctx;
            return OSCLT_ERR_SUCCESS;
        }
        // Closes whatever was opened before the failure, be it one transport or several. The log
        // context is cleaned only afterwards, because the workers log through it.
        const std::int32_t closed = osCltTeamCmdPrv_CloseAllTransports(ctx);
        if (closed != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(log, "osCltTeamCmdPrv_CloseAllTransports returned error %d.", closed);
            rc = closed;
        }
        osCltTbl_CleanTubeLogContext(&ctx->LogContext);
        std::free(ctx);
        return rc;
    } catch (...) {
        return TEAM_FAIL(pLogContext, OSCLT_ERR_INTERNAL_ERROR);
    }
}

// Closes all transports and frees the context. The context is released and the caller's pointer
// set to null even when a transport fails to close, so the returned error is for information and
// the close can't be repeated.
std::int32_t osCltTeamCmd_CloseCommandSession(OSCLTTEAM_sClientTeamingCmdContextType** ppTeamingCmdContext) {
    if (ppTeamingCmdContext == nullptr || *ppTeamingCmdContext == nullptr) return TEAM_FAIL(nullptr, OSCLT_ERR_INTERNAL_ERROR);
    OSCLTTEAM_sClientTeamingCmdContextType* ctx = *ppTeamingCmdContext;
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "Entering %s.", __func__);
    LOG_CMD_TEAMING_CONTEXT_TYPE_EXTENDED_DEBUG(log, ctx);
    // Removes results of earlier operations, so the caller's array isn't left showing old errors
    // for members this close doesn't touch.
    std::memset(ctx->pSpawnerJoinerTransportErrors, 0, sizeof(std::int32_t) * kMembers);
    const std::int32_t rc = osCltTeamCmdPrv_CloseAllTransports(ctx);
    if (rc != OSCLT_ERR_SUCCESS) TEAM_LOG_ERROR(log, "osCltTeamCmdPrv_CloseAllTransports returned error %d.", rc);
    osCltTbl_CleanTubeLogContext(&ctx->LogContext);
    // Uses the caller's log context, because the session's own copy has just been cleaned. It has
    // to come before the free, since the pointer is read from the context.
    TEAM_LOG_AT(ctx->pOriginalLogContext, OSCLT_LOG_LEVEL_DEBUG, "Leaving %s.", __func__);
    std::free(ctx);
    *ppTeamingCmdContext = nullptr;
    return rc;
}
