// Teamed object stores created, modified and deleted: one store per member, tied together
// by the store teaming record sent with every request.
#include "manage_private.hpp"

namespace {
// Passed with __func__ to member_call and run_or_log, so that the place they are given is the
// caller here and not the shared helper.
constexpr const char* kSrc = "store_manage.cpp";
using namespace osclt_team;

// Used by modify_teamed and delete_teamed once the context is known to be in normal mode. Both
// masks are logged so that their difference shows who is missing: creation 7 against online 5
// leaves the bit worth 2. The caller returns the code from here directly, before any request that
// changes a store is sent.
std::int32_t degraded_refusal(OSCLTTEAM_sClientTeamingCmdContextType* ctx) {
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    TEAM_LOG_ERROR(log, "Some of the members are offline at the moment.");
    TEAM_LOG_ERROR(log, "CreationTeamMemberBitMask : %lx OnlineTeamMemberBitMask : %lx.",
                   static_cast<unsigned long>(ctx->CreationTeamMemberBitMask),
                   static_cast<unsigned long>(ctx->OnlineTeamMemberBitMask));
    return TEAM_FAIL(log, OSCLT_CLTERR_OPERATION_NOT_SUPPORTED_IN_TEAMING_DEGRADED_MODE);
}

// Counterpart of require_teamed_policy for the non-teamed branch of create and modify. A filled-in
// policy on a context without TeamingMode is refused here, so it is not sent on to a single
// server. Delete has no policy argument and skips this.
std::int32_t require_blank_policy(const OSCLTTBL_sLogContextType* log,
                                  const OSCMN_sTeamingPolicyType* policy) {
    if (osCltRelOps_IsBlankTeamingPolicy(policy)) return OSCLT_ERR_SUCCESS;
    TEAM_LOG_ERROR(log, "A non-blank Teaming Policy has been supplied in normal (non-teaming) mode");
    return TEAM_FAIL(log, OSCLT_ERR_INVALID_TEAMING_POLICY);
}

// The index is read from the context on each call, so take the transport afresh instead of keeping
// a pointer. create_teamed needs it both before
// osCltTeamCmdPrv_MoveInitialTransportThenOpenOthers, for the UUIDs, and after it, for the default
// policy, and a pointer kept across that call would go stale if the slot changed.
OSCLTTRN_sClientTransportCmdContextType* initial_transport(OSCLTTEAM_sClientTeamingCmdContextType* ctx) {
    return slot(ctx, ctx->InitialTeamMemberIndex);
}

// Dereferences key and prints it with %s, so it must come after the null checks of the public
// entries and needs a terminated String.
void log_entry(const OSCLTTBL_sLogContextType* log, const char* func, const OSCMN_sKeyType* key) {
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "Entering %s, store : %s.", func, key->String);
}

// ---------------------------------------------------------------------------
// Create
// ---------------------------------------------------------------------------
std::int32_t create_teamed(OSCLTTEAM_sClientTeamingCmdContextType* ctx,
                           OSCLT_sCredentialsInternalType* pCredentials, const OSCMN_sKeyType* pKey,
                           const OSCMN_sStringType* pDescription, const OSCMN_sWritePolicyType* pWrite,
                           const OSCMN_sQuotaPolicyType* pQuota,
                           const OSCMN_sJobRetentionPolicyType* pRetention,
                           const OSCMN_sStorageEncryptionPolicyType* pEncryption,
                           const OSCMN_sTeamingPolicyType* pPolicy, const OSCMN_sStringType* pDedupeStoreName,
                           OSCMN_sObjectStoreTeamingType* teaming) {
    // Runs in bootstrap mode, on a context not yet tied to a store. The order is: check mode and
    // policy, resolve addresses, get UUIDs, open the other members, test capabilities, capacity
    // and duplicates, then create on the members and start the session. All the tests stand before
    // create_store_on, so a refusal by one of them returns before a create request has gone out.
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    const OSCMN_sCredentialsType* credentials = &pCredentials->ClientCredentials;
    std::int32_t rc = osCltTeamCmdPrv_TeamedBootstrapModeCheck(log, ctx);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    rc = require_teamed_policy(log, pPolicy);
    if (rc != OSCLT_ERR_SUCCESS) return rc;

    // Slot 0 holds the caller's policy with its addresses resolved; slot 1 holds the policy that
    // is actually sent. They are kept apart because slot 0 is still read after slot 1 has been
    // overwritten with server defaults, and its member list is used again for the session at the
    // end.
    auto resolved = zeroed_array<OSCMN_sTeamingPolicyType>(2);
    auto merged = zeroed_one<OSCMN_sServerPropertiesType>();
    if (!resolved || !merged) return TEAM_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE);
    OSCMN_sTeamingPolicyType* newPolicy = &resolved[1];
    rc = resolve_teaming_policy(ctx, pPolicy, &resolved[0]);
    if (rc != OSCLT_ERR_SUCCESS) return rc;

    // The first UUID identifies the store on all its members and stays with it; the second marks
    // the latest change and is replaced by each modify. A new store therefore needs two separate
    // values.
    OSCMN_sTeamingUUIDType storeUUID{}, lastModifiedUUID{};
    rc = osCltTeamCmdPrv_TeamedGetUUID(ctx, credentials, &storeUUID);
    // The second UUID is requested only if the first call succeeded, so one test below covers
    // both. The helper has already logged and recorded its own failure, which is why rc is
    // returned without TEAM_FAIL.
    if (rc == OSCLT_ERR_SUCCESS) rc = osCltTeamCmdPrv_TeamedGetUUID(ctx, credentials, &lastModifiedUUID);
    if (rc != OSCLT_ERR_SUCCESS) return rc;

    // Must come before the steps that follow, because they read OnlineTeamMemberBitMask and
    // address the whole team. It is given the resolved member list, not the one the caller passed
    // in.
    rc = osCltTeamCmdPrv_MoveInitialTransportThenOpenOthers(ctx, pCredentials, &resolved[0].TeamMembers,
                                                            false);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    // Merging gives one set of properties for the team, so the capability, permission and capacity
    // tests below each run once instead of once per member.
    rc = osCltTeamCmdPrv_GetMergedServerProperties(ctx, credentials, ctx->OnlineTeamMemberBitMask, true,
                                                   nullptr, merged.get());
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    // The helper hands back a plain rc when its server call fails, unlike
    // osCltTeamCmdPrv_TeamedGetUUID, so TEAM_FAIL is applied here.
    rc = osCltTeamCmdPrv_PopulateTeamingPolicy(ctx, credentials, &resolved[0], newPolicy,
                                               &merged->ServerCapabilities);
    if (rc != OSCLT_ERR_SUCCESS) return TEAM_FAIL(log, rc);
    // Tests newPolicy and not the caller's policy, since defaults taken from the server may have
    // replaced the caller's blank settings. It therefore has to follow the populate step.
    if (!osCltTeamPrv_CheckPoliciesAgainstCapabilities(log, pWrite, pQuota, pRetention, newPolicy,
                                                       pEncryption, &merged->ServerCapabilities))
        return TEAM_FAIL(log, OSCLT_ERR_OPERATION_NOT_SUPPORTED);
    rc = osCltTeamCmdPrv_CanCreatStore(log, merged.get());
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    // Looks for the key before anything is created. A clash met during the fan-out instead could
    // leave the store on some members and missing on others.
    rc = osCltTeamCmdPrv_CheckForDuplicateTeamedObjectStore(ctx, credentials, ctx->OnlineTeamMemberBitMask,
                                                            pKey);
    if (rc != OSCLT_ERR_SUCCESS) return rc;

    // Two masks with different jobs: online is written into the records as both the creation set
    // and the current set, while open decides which members get a record and a request.
    const std::uint64_t online = ctx->OnlineTeamMemberBitMask;
    const std::uint64_t open = osCltTeamCmdPrv_MakeBitMaskOfTeamMembers(ctx);
    // The fields are filled by position: store UUID, member index, creation mask, last-modified
    // UUID, online mask. With members 0 to 2 open and online, each record carries 7 in both masks
    // and differs from the others only in its index. Slots outside open keep the zeros from the
    // entry's allocation.
    for (std::uint32_t i = 0; i < kMembers; ++i)
        if (in_set(open, i))
            teaming[i] = {storeUUID, static_cast<std::uint8_t>(i), online, lastModifiedUUID, online};
    // Also filled by position, so the order must match StoreRequest. The erase count is a default
    // placeholder because create_store_on does not forward it.
    const StoreRequest request{
        pKey,       pDescription, pWrite,           pQuota,
        pRetention, pEncryption,  pDedupeStoreName, OSCMN_eSecureEraseOverwriteCountType{},
        newPolicy};
    rc = create_store_on(ctx, credentials, open, request, teaming);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    // The session names the key and UUID that were just created, so it can only follow a
    // successful fan-out. It takes the resolved member list from slot 0.
    return osCltTeamCmdPrv_TeamedModeSession(ctx, credentials, pKey, &storeUUID, &resolved[0].TeamMembers,
                                             true, nullptr);
}

// ---------------------------------------------------------------------------
// Modify
// ---------------------------------------------------------------------------
std::int32_t modify_teamed(OSCLTTEAM_sClientTeamingCmdContextType* ctx,
                           OSCLT_sCredentialsInternalType* pCredentials, const OSCMN_sKeyType* pKey,
                           const OSCMN_sStringType* pDescription, const OSCMN_sWritePolicyType* pWrite,
                           const OSCMN_sQuotaPolicyType* pQuota,
                           const OSCMN_sJobRetentionPolicyType* pRetention,
                           OSCMN_eSecureEraseOverwriteCountType eraseCount,
                           const OSCMN_sTeamingPolicyType* pPolicy, OSCMN_sObjectStoreTeamingType* teaming,
                           OSCMN_sObjectStoreType* stores) {
    // Serves two situations. In normal mode the context is already bound to a store and its
    // members; in bootstrap mode the members must first be opened, and a session is started at the
    // end. In between, both paths list the store, prove that the team is the one it was created
    // on, and send the new policies with a fresh last-modified UUID.
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    const OSCMN_sCredentialsType* credentials = &pCredentials->ClientCredentials;
    // A stored key means the context is bound to a store. note_bootstrap_failure uses the same
    // test, so the two must agree on what counts as bootstrap.
    const bool normal = ctx->TeamedObjectStoreKey.StringSize != 0;
    std::int32_t rc = OSCLT_ERR_SUCCESS;
    if (normal) {
        rc = osCltTeamCmdPrv_TeamedNormalModeCheck(log, ctx, pKey);
        if (rc != OSCLT_ERR_SUCCESS) return rc;
        // Tested in normal mode only. In bootstrap a short team is caught later by the mask
        // comparisons: creation 7 with online 3 is refused there.
        if (ctx->DegradedMode) return degraded_refusal(ctx);
    } else {
        rc = osCltTeamCmdPrv_TeamedBootstrapModeCheck(log, ctx);
        if (rc != OSCLT_ERR_SUCCESS) return rc;
    }
    rc = require_teamed_policy(log, pPolicy);
    if (rc != OSCLT_ERR_SUCCESS) return rc;

    OSCMN_sTeamingUUIDType lastModifiedUUID{};
    // Only the last-modified UUID is new. The store's own UUID is taken from the listing further
    // down, so the store keeps its identity across a modify.
    rc = osCltTeamCmdPrv_TeamedGetUUID(ctx, credentials, &lastModifiedUUID);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    // As in create, slot 0 is the resolved policy and slot 1 the one to send. Here merged receives
    // the combined view of the store as it exists now, against which the request is compared.
    auto policies = zeroed_array<OSCMN_sTeamingPolicyType>(2);
    auto merged = zeroed_one<OSCMN_sObjectStoreType>();
    auto properties = zeroed_one<OSCMN_sServerPropertiesType>();
    if (!policies || !merged || !properties) return TEAM_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE);
    OSCMN_sTeamingPolicyType& resolved = policies[0];
    OSCMN_sTeamingPolicyType* newPolicy = &policies[1];
    rc = resolve_teaming_policy(ctx, pPolicy, &resolved);
    if (rc != OSCLT_ERR_SUCCESS) return rc;

    // Bootstrap has to open the members before the store can be listed on them. Normal mode skips
    // this and works over the transports the context already holds.
    if (!normal) {
        rc = osCltTeamCmdPrv_MoveInitialTransportThenOpenOthers(ctx, pCredentials, &resolved.TeamMembers,
                                                                false);
        if (rc != OSCLT_ERR_SUCCESS) return rc;
        rc = osCltTeamCmdPrv_GetMergedServerProperties(ctx, credentials, ctx->OnlineTeamMemberBitMask, true,
                                                       nullptr, properties.get());
        if (rc != OSCLT_ERR_SUCCESS) return rc;
    }

    OSCLT_sObjectStoreTeamingListConsistencyStatusType entry{};
    // Fills stores with one copy per member, merged with the combined view, and entry with the
    // mask of members that listed the store plus the inconsistency flags read below.
    rc = osCltTeamCmdPrv_ListOneTeamedObjectStore(ctx, credentials, ctx->OnlineTeamMemberBitMask, pKey,
                                                  stores, merged.get(), &entry);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    // Two of the switches follow the mode, so bootstrap asks for a looser check here and makes up
    // for it with the explicit tests that come next.
    rc = osCltTeamPrv_TeamedObjectStoreConsistencyChecks(log, entry.ListTeamMemberBitMask, stores, normal,
                                                         normal, true, false);
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(log, "Teamed object store is in an inconsistent state.");
        return TEAM_FAIL(log, rc);
    }
    // In bootstrap the mismatches of store UUID and creation mask are read from the listing's
    // flags, which gives each its own error code instead of a general one.
    if (!normal) {
        if (entry.ObjectStoreUUIDInconsistency)
            return TEAM_FAIL(log, OSCLT_CLTERR_TEAMED_OBJECTSTORE_UUID_INCONSISTENCY);
        if (entry.CreationBitMaskInconsistency)
            return TEAM_FAIL(log, OSCLT_CLTERR_TEAMED_OBJECTSTORE_CREATION_BITMASK_INCONSISTENCY);
    }

    // A modify never changes the membership; expansion and contraction do.
    const OSCMN_sObjectStoreType& store = *merged;
    // Together with the next test this requires three masks to be equal: online now, listing the
    // store, and present at creation. Online 7 with listed 3 stops here, because one connected
    // member does not have the store.
    if (ctx->OnlineTeamMemberBitMask != entry.ListTeamMemberBitMask) {
        TEAM_LOG_ERROR(log, "Object Store being modified is not on all team members.");
        return TEAM_FAIL(log, OSCLT_ERR_INVALID_OBJECTSTORE_TEAMING);
    }
    // Catches what the first comparison lets through: online 3 and listed 3 agree, but a store
    // created on 7 has lost a member, and changing it now would leave that member with the old
    // settings.
    if (ctx->OnlineTeamMemberBitMask != store.ObjectStoreTeaming.CreationTeamMemberBitMask) {
        TEAM_LOG_ERROR(log, "Object Store being modified was created on a bigger set of team members.");
        return TEAM_FAIL(log, OSCLT_ERR_INVALID_OBJECTSTORE_TEAMING);
    }
    // Compares the requested size with the stored one, since a change in size belongs to expansion
    // or contraction. This test applies in both modes.
    if (resolved.TeamMembers.NumTeamMembers != store.TeamingPolicy.TeamMembers.NumTeamMembers) {
        TEAM_LOG_ERROR(log, "Attempt to change number of team members to %u from %u.",
                       static_cast<unsigned>(resolved.TeamMembers.NumTeamMembers),
                       static_cast<unsigned>(store.TeamingPolicy.TeamMembers.NumTeamMembers));
        return TEAM_FAIL(log, OSCLT_ERR_INVALID_OBJECTSTORE_TEAMING);
    }
    // The members are compared slot by slot over the full array, so order counts: a request
    // listing B, A for a store made as A, B fails at slot 0. Unused slots are compared too and
    // have to match.
    if (normal) {
        for (std::uint32_t i = 0; i < kMembers; ++i) {
            if (osCltRelOps_IsEqualTeamMember(&resolved.TeamMembers.TeamMemberArray[i],
                                              &store.TeamingPolicy.TeamMembers.TeamMemberArray[i]))
                continue;
            TEAM_LOG_ERROR(log, "Attempt to change team members.");
            return TEAM_FAIL(log, OSCLT_ERR_INVALID_OBJECTSTORE_TEAMING);
        }
    }

    OSCMN_sServerCapabilitiesType capabilities{};
    // Normal mode has not fetched server properties in this call, so the capabilities come from
    // the cached copy, which serves both modes.
    rc = osCltTeamCmdPrv_GetTeamedCachedServerCapabilities(ctx, &capabilities);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    rc = osCltTeamCmdPrv_PopulateTeamingPolicy(ctx, credentials, &resolved, newPolicy, &capabilities);
    if (rc != OSCLT_ERR_SUCCESS) return TEAM_FAIL(log, rc);
    // The encryption argument is null because a modify takes no encryption policy. As in create,
    // it is the populated policy that is tested.
    if (!osCltTeamPrv_CheckPoliciesAgainstCapabilities(log, pWrite, pQuota, pRetention, newPolicy, nullptr,
                                                       &capabilities)) {
        TEAM_LOG_ERROR(log, "Teamed object store does not support new policies.");
        return TEAM_FAIL(log, OSCLT_ERR_OPERATION_NOT_SUPPORTED);
    }

    const std::uint64_t open = osCltTeamCmdPrv_MakeBitMaskOfTeamMembers(ctx);
    // The store UUID and creation mask are copied from the existing store; the last-modified UUID
    // is the new one. Writing a fresh store UUID or mask here would break the consistency checks
    // of a later modify or delete.
    for (std::uint32_t i = 0; i < kMembers; ++i)
        if (in_set(open, i))
            teaming[i] = {store.ObjectStoreTeaming.TeamedObjectStoreUUID, static_cast<std::uint8_t>(i),
                          store.ObjectStoreTeaming.CreationTeamMemberBitMask, lastModifiedUUID,
                          ctx->OnlineTeamMemberBitMask};
    // Encryption policy and dedupe store name stay null: modify_store_on does not forward them, as
    // they are set at creation.
    const StoreRequest request{pKey,    pDescription, pWrite,     pQuota,   pRetention,
                               nullptr, nullptr,      eraseCount, newPolicy};
    // The change type tells the server that this is a plain modify. It is a parameter because the
    // same fan-out also serves changes of membership.
    rc = modify_store_on(ctx, credentials, open, request, OSCMNI_TEAM_MEMBER_CHANGE_MODIFY, teaming);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    // A normal-mode context is already bound to the store, so its work ends here. Bootstrap goes
    // on to start the session, using the UUID found in the listing.
    if (normal) return OSCLT_ERR_SUCCESS;
    return osCltTeamCmdPrv_TeamedModeSession(ctx, credentials, pKey,
                                             &store.ObjectStoreTeaming.TeamedObjectStoreUUID,
                                             &resolved.TeamMembers, true, nullptr);
}

// ---------------------------------------------------------------------------
// Delete
// ---------------------------------------------------------------------------
std::int32_t delete_teamed(OSCLTTEAM_sClientTeamingCmdContextType* ctx,
                           const OSCMN_sCredentialsType* credentials, const OSCMN_sKeyType* pKey,
                           OSCMN_sObjectStoreTeamingType* teaming, OSCMN_sObjectStoreType* stores) {
    // Works in normal mode only, so the context must already be bound to a store; there is no step
    // that opens members. It refuses a degraded team, lists the store, checks state and
    // consistency, and then sends the delete to the open members.
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    std::int32_t rc = osCltTeamCmdPrv_TeamedNormalModeCheck(log, ctx, pKey);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    if (ctx->DegradedMode) return degraded_refusal(ctx);
    OSCLT_sObjectStoreTeamingListConsistencyStatusType entry{};
    // The per-member copies are enough for the checks below, so no merged store is asked for.
    rc = osCltTeamCmdPrv_ListOneTeamedObjectStore(ctx, credentials, ctx->OnlineTeamMemberBitMask, pKey,
                                                  stores, nullptr, &entry);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    // A store whose creation failed is accepted along with a configured one, so the remains of a
    // failed create can be removed. The count of 2 passed below must be kept in step with this
    // list.
    static constexpr OSCMN_eConfigStateType kAcceptable[] = {OSCMN_CONFIG_STATE_FAILED_TO_CREATE,
                                                             OSCMN_CONFIG_STATE_CONFIGURED};
    if (!osCltTeamPrv_TeamedObjectStoreConfigStateIsOk(log, entry.ListTeamMemberBitMask, stores, 2,
                                                       kAcceptable))
        return TEAM_FAIL(log, OSCLT_ERR_OBJECTSTORE_NOT_OPERATIONAL);
    // Uses the online mask, whereas the state check above covers the members that listed the
    // store. With online 7 and listed 3, the third member is left out above but included here.
    rc = osCltTeamPrv_TeamedObjectStoreConsistencyChecks(log, ctx->OnlineTeamMemberBitMask, stores, true,
                                                         true, false, false);
    if (rc != OSCLT_ERR_SUCCESS) return TEAM_FAIL(log, rc);

    // The teaming records are passed on unfilled, because delete_store_on blanks each one it uses.
    return delete_store_on(ctx, credentials, osCltTeamCmdPrv_MakeBitMaskOfTeamMembers(ctx), pKey, teaming);
}

}  // namespace

// ---------------------------------------------------------------------------
// Workers, one transport call each
// ---------------------------------------------------------------------------
void* osCltTeamCmdPrv_CreateObjectStoreThread(void* pArg) {
    // The worker signature is void* in and out, and nullptr comes back on success and failure
    // alike. The result therefore has to travel through member_call and the argument block, not
    // through the return value. A null argument ends the worker without a request.
    auto* arg = static_cast<OSCLTTEAMCMDPRV_sCreateObjectStoreThreadArg*>(pArg);
    if (arg == nullptr) return nullptr;
    // member_call supplies the transport and the credentials for this member, and the lambda adds
    // the request itself. __func__ is taken outside the lambda, where it still names the worker.
    member_call(arg, kSrc, __func__, "Failed to Create Object Storefor team member %u, error %d.",
                [arg](OSCLTTRN_sClientTransportCmdContextType* transport,
                      const OSCMNI_sCredentialsSecureModeType* c) {
                    // The change type is fixed to create for a team member. The non-teamed entry
                    // sends the unknown type with a zeroed record instead.
                    return osCltTrnCmd_CreateObjectStore(
                        transport, c, arg->pObjectStoreKey, arg->pDescription, arg->pWritePolicy,
                        arg->pQuotaPolicy, arg->pJobRetentionPolicy, arg->pStorageEncryptionPolicy,
                        arg->pTeamingPolicy, arg->pDedupeStoreName, arg->pObjectStoreTeaming,
                        OSCMNI_TEAM_MEMBER_CHANGE_CREATE);
                });
    return nullptr;
}

// Follows the same pattern as the create worker, except that the change type comes from the
// argument block, because modify_store_on is called for more than one kind of change.
void* osCltTeamCmdPrv_ModifyObjectStoreThread(void* pArg) {
    auto* arg = static_cast<OSCLTTEAMCMDPRV_sModifyObjectStoreThreadArg*>(pArg);
    if (arg == nullptr) return nullptr;
    member_call(arg, kSrc, __func__, "Failed to Modify Object Store for team member %u, error %d.",
                [arg](OSCLTTRN_sClientTransportCmdContextType* transport,
                      const OSCMNI_sCredentialsSecureModeType* c) {
                    return osCltTrnCmd_ModifyObjectStore(
                        transport, c, arg->pObjectStoreKey, arg->pDescription, arg->pWritePolicy,
                        arg->pQuotaPolicy, arg->pJobRetentionPolicy, arg->secureEraseOverwriteCount,
                        arg->pTeamingPolicy, arg->pObjectStoreTeaming, arg->teamMemberChange);
                });
    return nullptr;
}

// Sends only the key and the teaming record, with the change type fixed to delete.
void* osCltTeamCmdPrv_DeleteObjectStoreThread(void* pArg) {
    auto* arg = static_cast<OSCLTTEAMCMDPRV_sDeleteObjectStoreThreadArg*>(pArg);
    if (arg == nullptr) return nullptr;
    member_call(arg, kSrc, __func__, "Failed to Delete Object Store for team member %u, error %d.",
                [arg](OSCLTTRN_sClientTransportCmdContextType* transport,
                      const OSCMNI_sCredentialsSecureModeType* c) {
                    return osCltTrnCmd_DeleteObjectStore(transport, c, arg->pObjectStoreKey,
                                                         arg->pObjectStoreTeaming,
                                                         OSCMNI_TEAM_MEMBER_CHANGE_DELETE);
                });
    return nullptr;
}

// ---------------------------------------------------------------------------
// Fan-outs and rules shared with expansion and contraction
// ---------------------------------------------------------------------------

namespace {

// The fields a store create and a store modify send alike, armed for member i.
template <class Arg>
Arg& arm_store_request(FanOut<Arg>& fan, std::uint32_t i, OSCLTTEAM_sClientTeamingCmdContextType* ctx,
                       const OSCMN_sCredentialsType* credentials, const StoreRequest& request,
                       OSCMN_sObjectStoreTeamingType* teaming) {
    // The block is owned by fan and returned by reference, so callers can add the fields in which
    // create and modify differ. The pointers stored in it are borrowed: whatever request and
    // teaming point to must outlive the run.
    Arg& arg = fan.arm(i);
    arg.pTeamingCmdContext = ctx;
    arg.teamMemberIndex = static_cast<std::uint8_t>(i);
    arg.pClientCredentials = credentials;
    arg.pObjectStoreKey = request.pKey;
    arg.pDescription = request.pDescription;
    arg.pWritePolicy = request.pWritePolicy;
    arg.pQuotaPolicy = request.pQuotaPolicy;
    arg.pJobRetentionPolicy = request.pJobRetentionPolicy;
    arg.pTeamingPolicy = request.pTeamingPolicy;
    // Each member gets its own record, so workers do not share one and the index inside it can
    // differ. teaming must have kMembers entries.
    arg.pObjectStoreTeaming = &teaming[i];
    return arg;
}

}  // namespace

namespace osclt_team {

// Passes rc through unchanged, so it can wrap a return expression. The flag is set only when all
// three hold: a failure, teaming mode, and no store key bound yet. A failed modify on a bound
// context leaves it alone, as does a success, and nothing here clears it again.
std::int32_t note_bootstrap_failure(OSCLTTEAM_sClientTeamingCmdContextType* ctx, std::int32_t rc) {
    if (rc != OSCLT_ERR_SUCCESS && ctx->TeamingMode && ctx->TeamedObjectStoreKey.StringSize == 0)
        ctx->FailedBootstrap = true;
    return rc;
}

// The error array belongs to the context and outlives a command, so each public entry clears it
// first; otherwise a member's error from an earlier command could be taken for one of this
// command. It must hold kMembers entries.
void clear_transport_errors(OSCLTTEAM_sClientTeamingCmdContextType* ctx) {
    std::memset(ctx->pSpawnerJoinerTransportErrors, 0, sizeof(std::int32_t) * kMembers);
}

// Leaves the caller's policy untouched and writes the resolved one to out. The address of the
// initial member is passed along for the resolution. Failures are logged with number and text and
// already recorded, so callers return rc as it is.
std::int32_t resolve_teaming_policy(OSCLTTEAM_sClientTeamingCmdContextType* ctx,
                                    const OSCMN_sTeamingPolicyType* in, OSCMN_sTeamingPolicyType* out) {
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    const std::int32_t rc =
        osCltTeamPrv_ResolveTeamingPolicyFQDNs(log, in, out, &ctx->InitialTeamMemberAddressPort.Address);
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(
            log,
            "Error encountered whilst attempting to resolve addresses in the passed-in Teaming Policy - "
            "Error %d (%s)",
            rc, osClt_ErrorNumToString(rc));
        return TEAM_FAIL(log, rc);
    }
    return OSCLT_ERR_SUCCESS;
}

// Guards the teamed paths, before any UUID is fetched or member opened. policy must not be null,
// which the public entries have checked.
std::int32_t require_teamed_policy(const OSCLTTBL_sLogContextType* log,
                                   const OSCMN_sTeamingPolicyType* policy) {
    if (policy->IsTeamed) return OSCLT_ERR_SUCCESS;
    // The literal 0 is correct, since this line is reached only when IsTeamed is false.
    TEAM_LOG_ERROR(log, "pTeamingPolicy has IsTeamed=%d.", 0);
    return TEAM_FAIL(log, OSCLT_ERR_INVALID_TEAMING_POLICY);
}

// Sends one create to each member in set. The caller must have filled the teaming records of those
// members, since they are sent as they stand.
std::int32_t create_store_on(OSCLTTEAM_sClientTeamingCmdContextType* ctx,
                             const OSCMN_sCredentialsType* credentials, std::uint64_t set,
                             const StoreRequest& request, OSCMN_sObjectStoreTeamingType* teaming) {
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    // Allocated on the heap, since it carries the argument blocks for the whole team. make_unique
    // throws when memory runs out, and the catch in the public entry turns that into an error
    // code.
    auto fan = std::make_unique<FanOut<OSCLTTEAMCMDPRV_sCreateObjectStoreThreadArg>>();
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(set, i)) continue;
        auto& arg = arm_store_request(*fan, i, ctx, credentials, request, teaming);
        // These two fields exist only for a create, so the shared arming step leaves them to this
        // loop.
        arg.pStorageEncryptionPolicy = request.pStorageEncryptionPolicy;
        arg.pDedupeStoreName = request.pDedupeStoreName;
    }
    // The workers read their blocks out of fan, which is destroyed on return, so they have to be
    // finished by the time run_or_log comes back. Transport errors go into the context's array,
    // which the entry has cleared.
    return fan->run_or_log(log, osCltTeamCmdPrv_CreateObjectStoreThread, ctx->pSpawnerJoinerTransportErrors,
                           kSrc, __func__, "SpawnerJoiner failed for Create Object Store, error %d.");
}

// Like create_store_on, but the caller names the kind of change, which is copied to each member's
// block. The records for the members in set must be filled beforehand.
std::int32_t modify_store_on(OSCLTTEAM_sClientTeamingCmdContextType* ctx,
                             const OSCMN_sCredentialsType* credentials, std::uint64_t set,
                             const StoreRequest& request, OSCMNI_eTeamMemberChangeType change,
                             OSCMN_sObjectStoreTeamingType* teaming) {
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    auto fan = std::make_unique<FanOut<OSCLTTEAMCMDPRV_sModifyObjectStoreThreadArg>>();
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(set, i)) continue;
        auto& arg = arm_store_request(*fan, i, ctx, credentials, request, teaming);
        arg.secureEraseOverwriteCount = request.secureEraseOverwriteCount;
        arg.teamMemberChange = change;
    }
    return fan->run_or_log(log, osCltTeamCmdPrv_ModifyObjectStoreThread, ctx->pSpawnerJoinerTransportErrors,
                           kSrc, __func__, "SpawnerJoiner failed for Modify Object Store, error %d.");
}

// Needs the key alone, so it fills the blocks directly instead of going through StoreRequest and
// the shared arming step.
std::int32_t delete_store_on(OSCLTTEAM_sClientTeamingCmdContextType* ctx,
                             const OSCMN_sCredentialsType* credentials, std::uint64_t set,
                             const OSCMN_sKeyType* pKey, OSCMN_sObjectStoreTeamingType* teaming) {
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    auto fan = std::make_unique<FanOut<OSCLTTEAMCMDPRV_sDeleteObjectStoreThreadArg>>();
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(set, i)) continue;
        // Blanks the record so that a delete carries no UUID or masks, even if the caller's array
        // still holds values from an earlier request.
        std::memset(&teaming[i], 0, sizeof teaming[i]);
        auto& arg = fan->arm(i);
        arg.pTeamingCmdContext = ctx;
        arg.teamMemberIndex = static_cast<std::uint8_t>(i);
        arg.pClientCredentials = credentials;
        arg.pObjectStoreKey = pKey;
        arg.pObjectStoreTeaming = &teaming[i];
    }
    return fan->run_or_log(log, osCltTeamCmdPrv_DeleteObjectStoreThread, ctx->pSpawnerJoinerTransportErrors,
                           kSrc, __func__, "SpawnerJoiner failed for Delete Object Store, error %d.");
}

}  // namespace osclt_team

// ---------------------------------------------------------------------------
// Helpers shared with expansion and contraction
// ---------------------------------------------------------------------------
std::int32_t osCltTeamCmdPrv_TeamedGetUUID(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                           const OSCMN_sCredentialsType* pClientCredentials,
                                           OSCMN_sTeamingUUIDType* pTeamingUUID) {
    // Asks the initial member only, so one server issues the value that is then shared by the
    // whole team.
    const OSCLTTBL_sLogContextType* log = &pTeamingCmdContext->LogContext;
    OSCLTTRN_sClientTransportCmdContextType* transport = initial_transport(pTeamingCmdContext);
    // Credentials are prepared for the particular transport, so they are built next to each call
    // and not reused for another member.
    OSCMNI_sCredentialsSecureModeType credentials;
    member_credentials(pClientCredentials, transport, &credentials);
    const std::int32_t rc = osCltTrnCmd_TeamedGetUUID(transport, &credentials, pTeamingUUID);
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(log, "osCltTrnCmd_TeamedGetUUID returned error %d", rc);
        return TEAM_FAIL(log, rc);
    }
    // A blank UUID is refused even when the call reported success, so callers can use the result
    // without testing it again.
    if (osCltRelOps_IsBlankTeamingUUID(pTeamingUUID)) {
        TEAM_LOG_ERROR(log, "Invalid (blank) teamedObjectStoreUUID generated");
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    }
    return OSCLT_ERR_SUCCESS;
}

std::int32_t osCltTeamCmdPrv_PopulateTeamingPolicy(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                                   const OSCMN_sCredentialsType* pClientCredentials,
                                                   const OSCMN_sTeamingPolicyType* pTeamingPolicy,
                                                   OSCMN_sTeamingPolicyType* pNewTeamingPolicy,
                                                   const OSCMN_sServerCapabilitiesType* pServerCapabilities) {
    // Yields one of two policies: the caller's copied as it is, or the server's default with the
    // caller's membership put back. The two policy arguments must be different objects, because
    // the source is read again after the destination has been overwritten.
    const OSCLTTBL_sLogContextType* log = &pTeamingCmdContext->LogContext;
    *pNewTeamingPolicy = *pTeamingPolicy;
    // A caller who set any tuning of its own keeps its policy as it stands.
    if (!osCltRelOps_IsBlankBidProperties(&pTeamingPolicy->BidProperties) ||
        !osCltRelOps_IsBlankRoutingProperties(&pTeamingPolicy->RoutingProperties) ||
        !osCltRelOps_IsBlankTeamCapabilities(&pTeamingPolicy->TeamCapabilities))
        return OSCLT_ERR_SUCCESS;
    OSCLTTRN_sClientTransportCmdContextType* transport = initial_transport(pTeamingCmdContext);
    OSCMNI_sCredentialsSecureModeType credentials;
    member_credentials(pClientCredentials, transport, &credentials);
    // Overwrites the copy made above, which is why IsTeamed and the member list are restored
    // afterwards.
    const std::int32_t rc =
        osCltTrnCmd_TeamedGetDefaultTeamingPolicy(transport, &credentials, pNewTeamingPolicy);
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(log, "osCltTrnCmd_TeamedGetDefaultTeamingPolicy returned error %d.", rc);
        // Returned without TEAM_FAIL; the callers in create and modify apply it themselves.
        return rc;
    }
    pNewTeamingPolicy->IsTeamed = pTeamingPolicy->IsTeamed;
    pNewTeamingPolicy->TeamMembers = pTeamingPolicy->TeamMembers;
    OSCMN_sTeamCapabilitiesType& caps = pNewTeamingPolicy->TeamCapabilities;
    // The default's permissions are replaced with what the given capabilities support. If
    // SupportTeamingRedundancy is false, AllowRedundancy becomes false whatever the default said,
    // so the policy does not ask for more than the team offers.
    caps.AllowAddTeamMembers = pServerCapabilities->SupportTeamingAddTeamMembers;
    caps.AllowRemoveTeamMembers = pServerCapabilities->SupportTeamingRemoveTeamMembers;
    caps.AllowDegradedOperation = pServerCapabilities->SupportTeamingDegradedOperation;
    caps.AllowRedundancy = pServerCapabilities->SupportTeamingRedundancy;
    return OSCLT_ERR_SUCCESS;
}

// Permission is tested before capacity, so a client without the right gets that answer even when
// the servers are also full.
std::int32_t osCltTeamCmdPrv_CanCreatStore(const OSCLTTBL_sLogContextType* pLogContext,
                                           const OSCMN_sServerPropertiesType* pMergedServerProperties) {
    if (!pMergedServerProperties->CanClientCreateObjectStores) {
        TEAM_LOG_ERROR(pLogContext, "Client cannot create object stores");
        return TEAM_FAIL(pLogContext, OSCLT_ERR_PERMISSION_DENIED);
    }
    // Either count at zero is enough to refuse: 12 free object stores with 0 free dedupe stores
    // fails. Both are logged so that the exhausted one can be seen.
    if (pMergedServerProperties->FreeObjectStores == 0 || pMergedServerProperties->FreeDedupeStores == 0) {
        TEAM_LOG_ERROR(pLogContext, "FreeObjectStores : %lu, FreeDedupeStores : %lu.",
                       static_cast<unsigned long>(pMergedServerProperties->FreeObjectStores),
                       static_cast<unsigned long>(pMergedServerProperties->FreeDedupeStores));
        return TEAM_FAIL(pLogContext, OSCLT_ERR_MAXIMUM_OBJECTSTORES);
    }
    return OSCLT_ERR_SUCCESS;
}

std::int32_t osCltTeamCmdPrv_CheckForDuplicateTeamedObjectStore(
    OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
    const OSCMN_sCredentialsType* pClientCredentials, std::uint64_t bitMaskOfTeamMembers,
    const OSCMN_sKeyType* pTeamedObjectStoreKey) {
    // Lists stores by exact key on the given members and treats any hit as a duplicate. The store
    // array and the list handle are scratch space for this call and are released on return.
    const OSCLTTBL_sLogContextType* log = &pTeamingCmdContext->LogContext;
    auto stores = zeroed_array<OSCMN_sObjectStoreType>(kMembers);
    auto handle = zeroed_one<OSCLT_sCompoundListHandleType>();
    if (!stores || !handle) return TEAM_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE);
    OSCMN_sObjectStoreListFilterType filter{};
    // Without the exact match the key would act as a wider filter, and a store with a merely
    // similar name could block the create.
    filter.KeyFilter.ExactMatchOnly = true;
    filter.KeyFilter.KeyFilter = *pTeamedObjectStoreKey;
    std::uint32_t count = 0;
    std::int32_t rc = osCltTeamCmdPrv_ListTeamedObjectStore(pTeamingCmdContext, pClientCredentials,
                                                            bitMaskOfTeamMembers, &filter, true, handle.get(),
                                                            stores.get(), nullptr, nullptr, &count);
    // The key is used as a filter internally, but the caller supplied a key and not a filter. The
    // error is translated so that it refers to what the caller passed.
    if (rc == OSCLT_ERR_INVALID_OBJECTSTORE_KEY_FILTER) {
        TEAM_LOG_ERROR(
            log, "Translating OSCLT_ERR_INVALID_OBJECTSTORE_KEY_FILTER to OSCLT_ERR_INVALID_OBJECTSTORE_KEY");
        rc = OSCLT_ERR_INVALID_OBJECTSTORE_KEY;
    }
    if (rc != OSCLT_ERR_SUCCESS) return TEAM_FAIL(log, rc);
    if (count > 0) {
        TEAM_LOG_ERROR(log, "duplicate store found : %s.", pTeamedObjectStoreKey->String);
        return TEAM_FAIL(log, OSCLT_ERR_DUPLICATE_OBJECTSTORE_KEY);
    }
    return OSCLT_ERR_SUCCESS;
}

// ---------------------------------------------------------------------------
// Public entries
// ---------------------------------------------------------------------------
std::int32_t osCltTeamCmd_CreateObjectStore(
    OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
    OSCLT_sCredentialsInternalType* pClientCredentialsInternal, const OSCMN_sKeyType* pObjectStoreKey,
    const OSCMN_sStringType* pDescription, const OSCMN_sWritePolicyType* pWritePolicy,
    const OSCMN_sQuotaPolicyType* pQuotaPolicy, const OSCMN_sJobRetentionPolicyType* pJobRetentionPolicy,
    const OSCMN_sStorageEncryptionPolicyType* pStorageEncryptionPolicy,
    const OSCMN_sTeamingPolicyType* pTeamingPolicy, const OSCMN_sStringType* pDedupeStoreName) {
    // Returned without a log line, because the log context lives inside the missing object.
    if (pTeamingCmdContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    OSCLTTEAM_sClientTeamingCmdContextType* ctx = pTeamingCmdContext;
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    if (pClientCredentialsInternal == nullptr || pObjectStoreKey == nullptr || pDescription == nullptr ||
        pWritePolicy == nullptr || pQuotaPolicy == nullptr || pJobRetentionPolicy == nullptr ||
        pStorageEncryptionPolicy == nullptr || pTeamingPolicy == nullptr || pDedupeStoreName == nullptr)
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    // Stops exceptions, such as a failed make_unique in a fan-out, from leaving this function;
    // callers get an error code in every case.
    try {
        log_entry(log, __func__, pObjectStoreKey);
        LOG_CREDENTIALS_INTERNAL_TYPE_DEBUG(log, pClientCredentialsInternal);
        LOG_TEAMING_POLICY_TYPE_DEBUG(log, pTeamingPolicy);
        clear_transport_errors(ctx);
        // Allocated for both modes: the teamed path uses one record per member, the single-server
        // path sends only the first, still zeroed.
        auto teaming = zeroed_array<OSCMN_sObjectStoreTeamingType>(kMembers);
        if (!teaming) return note_bootstrap_failure(ctx, TEAM_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE));
        // The teamed path is wrapped so that a failure at any of its steps marks the bootstrap as
        // failed. The code below it is reached only without TeamingMode, where that mark does not
        // apply.
        if (ctx->TeamingMode)
            return note_bootstrap_failure(
                ctx, create_teamed(ctx, pClientCredentialsInternal, pObjectStoreKey, pDescription,
                                   pWritePolicy, pQuotaPolicy, pJobRetentionPolicy, pStorageEncryptionPolicy,
                                   pTeamingPolicy, pDedupeStoreName, teaming.get()));
        std::int32_t rc = require_blank_policy(log, pTeamingPolicy);
        if (rc != OSCLT_ERR_SUCCESS) return rc;
        OSCLTTRN_sClientTransportCmdContextType* transport = initial_transport(ctx);
        OSCMNI_sCredentialsSecureModeType credentials;
        member_credentials(&pClientCredentialsInternal->ClientCredentials, transport, &credentials);
        // A single server receives the blank policy, a zeroed teaming record and the unknown
        // change type, so the request carries no team data.
        rc = osCltTrnCmd_CreateObjectStore(transport, &credentials, pObjectStoreKey, pDescription,
                                           pWritePolicy, pQuotaPolicy, pJobRetentionPolicy,
                                           pStorageEncryptionPolicy, pTeamingPolicy, pDedupeStoreName,
                                           &teaming[0], OSCMNI_TEAM_MEMBER_CHANGE_UNKNOWN);
        if (rc != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(log, "Failed to create object store.");
            return TEAM_FAIL(log, rc);
        }
        return OSCLT_ERR_SUCCESS;
    } catch (...) {
        // The exception may have come from the teamed path, so it is noted as well; outside
        // teaming mode the call just returns the code.
        return note_bootstrap_failure(ctx, TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR));
    }
}

// Differs from create in taking an erase count and in having no encryption policy or dedupe store
// name. The teamed work is handed to modify_teamed, and anything else goes as one request to the
// initial member.
std::int32_t osCltTeamCmd_ModifyObjectStore(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                            OSCLT_sCredentialsInternalType* pClientCredentialsInternal,
                                            const OSCMN_sKeyType* pObjectStoreKey,
                                            const OSCMN_sStringType* pDescription,
                                            const OSCMN_sWritePolicyType* pWritePolicy,
                                            const OSCMN_sQuotaPolicyType* pQuotaPolicy,
                                            const OSCMN_sJobRetentionPolicyType* pJobRetentionPolicy,
                                            OSCMN_eSecureEraseOverwriteCountType secureEraseOverwriteCount,
                                            const OSCMN_sTeamingPolicyType* pTeamingPolicy) {
    if (pTeamingCmdContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    OSCLTTEAM_sClientTeamingCmdContextType* ctx = pTeamingCmdContext;
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    if (pClientCredentialsInternal == nullptr || pObjectStoreKey == nullptr || pDescription == nullptr ||
        pWritePolicy == nullptr || pQuotaPolicy == nullptr || pJobRetentionPolicy == nullptr ||
        pTeamingPolicy == nullptr)
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    try {
        log_entry(log, __func__, pObjectStoreKey);
        LOG_CREDENTIALS_INTERNAL_TYPE_DEBUG(log, pClientCredentialsInternal);
        LOG_TEAMING_POLICY_TYPE_DEBUG(log, pTeamingPolicy);
        clear_transport_errors(ctx);
        auto teaming = zeroed_array<OSCMN_sObjectStoreTeamingType>(kMembers);
        // Room for each member's copy of the store, which modify_teamed fills from its listing and
        // checks for consistency. It is owned here and outlives the whole teamed call.
        auto stores = zeroed_array<OSCMN_sObjectStoreType>(kMembers);
        if (!teaming || !stores)
            return note_bootstrap_failure(ctx, TEAM_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE));
        if (ctx->TeamingMode)
            return note_bootstrap_failure(
                ctx, modify_teamed(ctx, pClientCredentialsInternal, pObjectStoreKey, pDescription,
                                   pWritePolicy, pQuotaPolicy, pJobRetentionPolicy, secureEraseOverwriteCount,
                                   pTeamingPolicy, teaming.get(), stores.get()));
        // Reached without TeamingMode, where the policy must be blank; the blank policy is then
        // still passed on with the request.
        std::int32_t rc = require_blank_policy(log, pTeamingPolicy);
        if (rc != OSCLT_ERR_SUCCESS) return rc;
        OSCLTTRN_sClientTransportCmdContextType* transport = initial_transport(ctx);
        OSCMNI_sCredentialsSecureModeType credentials;
        member_credentials(&pClientCredentialsInternal->ClientCredentials, transport, &credentials);
        rc = osCltTrnCmd_ModifyObjectStore(transport, &credentials, pObjectStoreKey, pDescription,
                                           pWritePolicy, pQuotaPolicy, pJobRetentionPolicy,
                                           secureEraseOverwriteCount, pTeamingPolicy, &teaming[0],
                                           OSCMNI_TEAM_MEMBER_CHANGE_UNKNOWN);
        if (rc != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(log, "Failed to modify object store.");
            return TEAM_FAIL(log, rc);
        }
        return OSCLT_ERR_SUCCESS;
    } catch (...) {
        return note_bootstrap_failure(ctx, TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR));
    }
}

// Takes the client credentials directly, whereas create and modify take the internal form that
// they need to open further members. A delete opens none.
std::int32_t osCltTeamCmd_DeleteObjectStore(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                            const OSCMN_sCredentialsType* pClientCredentials,
                                            const OSCMN_sKeyType* pObjectStoreKey) {
    if (pTeamingCmdContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    OSCLTTEAM_sClientTeamingCmdContextType* ctx = pTeamingCmdContext;
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    if (pClientCredentials == nullptr || pObjectStoreKey == nullptr)
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    try {
        log_entry(log, __func__, pObjectStoreKey);
        LOG_CREDENTIALS_TYPE_DEBUG(log, pClientCredentials);
        // Done before the allocations, so even an early failure leaves no errors from a previous
        // command in the context.
        clear_transport_errors(ctx);
        auto teaming = zeroed_array<OSCMN_sObjectStoreTeamingType>(kMembers);
        auto stores = zeroed_array<OSCMN_sObjectStoreType>(kMembers);
        if (!teaming || !stores)
            return note_bootstrap_failure(ctx, TEAM_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE));
        // A teamed delete on a context with no store key counts as bootstrap for
        // note_bootstrap_failure, so its failure marks the context too.
        if (ctx->TeamingMode)
            return note_bootstrap_failure(
                ctx, delete_teamed(ctx, pClientCredentials, pObjectStoreKey, teaming.get(), stores.get()));
        OSCLTTRN_sClientTransportCmdContextType* transport = initial_transport(ctx);
        OSCMNI_sCredentialsSecureModeType credentials;
        member_credentials(pClientCredentials, transport, &credentials);
        // As in the other single-server calls, the zeroed first record and the unknown change type
        // mark a request without a team.
        const std::int32_t rc = osCltTrnCmd_DeleteObjectStore(transport, &credentials, pObjectStoreKey,
                                                              &teaming[0], OSCMNI_TEAM_MEMBER_CHANGE_UNKNOWN);
        if (rc != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(log, "Failed to delete object store.");
            return TEAM_FAIL(log, rc);
        }
        return OSCLT_ERR_SUCCESS;
    } catch (...) {
        return note_bootstrap_failure(ctx, TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR));
    }
}
