// Members added to or removed from a teamed store, a plain store turned into a teamed one
// and back. A member keeps its index for the life of the store.
#include "manage_private.hpp"

namespace {
constexpr const char* kSrc = "store_expand.cpp";
using namespace osclt_team;

// Working data of one expansion, zeroed when made. teamedStore is filled only when the store is
// already teamed; for a plain store initialStore is used throughout. teaming is indexed by member.
struct ExpandWork {
    OSCMN_sObjectStoreType initialStore;
    OSCMN_sObjectStoreType teamedStore;
    OSCMN_sTeamingPolicyType resolved;
    OSCMN_sTeamingPolicyType newPolicy;
    OSCMN_sServerPropertiesType teamProperties;
    OSCMN_sServerPropertiesType addedProperties;
    OSCMN_sObjectStoreTeamingType teaming[kMembers];
};

// Working data of one contraction, zeroed when made. stores and teaming are indexed by member, and
// only the entries of online members are used in stores. resolvedNew stays zero when the store
// becomes plain.
struct ContractWork {
    OSCMN_sObjectStoreType initialStore;
    OSCMN_sObjectStoreType mergedStore;
    OSCMN_sObjectStoreType stores[kMembers];
    OSCMN_sTeamMembersType oldTeam;
    OSCMN_sTeamMembersType newTeam;
    OSCMN_sTeamingPolicyType resolvedNew;
    OSCMN_sTeamingPolicyType newPolicy;
    OSCMN_sServerPropertiesType properties;
    OSCMN_sObjectStoreTeamingType teaming[kMembers];
};

std::int32_t initial_not_found(const OSCLTTBL_sLogContextType* log) {
    TEAM_LOG_ERROR(
        log, "Failed to find initial team member (or duplicated initial team member) in Team member Array");
    return TEAM_FAIL(log, OSCLT_ERR_INVALID_TEAMING_POLICY);
}

// Used where the appliance's place in the team differs from the index its store holds. The index
// is part of the stored teaming data, so the command is refused instead of moving the member.
std::int32_t index_mismatch(const OSCLTTBL_sLogContextType* log, unsigned storeIndex, unsigned found) {
    TEAM_LOG_ERROR(log, "Team member index mismatch (%u, %u), Member can't be moved.", storeIndex, found);
    return TEAM_FAIL(log, OSCLT_ERR_INVALID_TEAMING_POLICY);
}

// Reads the store from the initial appliance, opens transports to the whole new team, and works
// out three masks: expanded, current and added. The checks of state, capabilities, policies and
// duplicates all come before create_store_on, so what they refuse is refused before any store is
// created or modified. Then the added members get the store, the present ones get the new teaming
// data, and the session is set up on the new team.
std::int32_t expand(OSCLTTEAM_sClientTeamingCmdContextType* ctx, OSCLT_sCredentialsInternalType* pCredentials,
                    const OSCMN_sKeyType* pKey, const OSCMN_sTeamingPolicyType* pPolicy, ExpandWork& w) {
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    const OSCMN_sCredentialsType* credentials = &pCredentials->ClientCredentials;
    std::int32_t rc = osCltTeamCmdPrv_TeamedBootstrapModeCheck(log, ctx);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    rc = require_teamed_policy(log, pPolicy);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    rc = osCltTeamCmdPrv_GetInitialObjectStore(ctx, credentials, pKey, true, &w.initialStore);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    rc = resolve_teaming_policy(ctx, pPolicy, &w.resolved);
    if (rc != OSCLT_ERR_SUCCESS) return rc;

    const bool plain = !w.initialStore.TeamingPolicy.IsTeamed;
    const std::uint8_t storeIndex = w.initialStore.ObjectStoreTeaming.TeamMemberIndex;
    OSCMN_sTeamMemberType* array = w.resolved.TeamMembers.TeamMemberArray;
    if (plain && storeIndex != 0) {
        // A store that was teamed before remembers its index: the initial appliance gets it back.
        std::uint8_t found = 0;
        if (!osCltTeamPrv_FindServerInTeamMemberArray(log, &ctx->InitialTeamMemberAddressPort.Address,
                                                      ctx->InitialTeamMemberAddressPort.PortNumber, true,
                                                      array, &found))
            return initial_not_found(log);
        // Only the resolved copy of the policy is rearranged, and the new policy is later built
        // from that copy. With a stored index of 2 and the appliance listed at 0, entries 0 and 2
        // change places. The entry at 2 may be unconfigured; then place 0 becomes the empty one.
        if (found != storeIndex) {
            TEAM_LOG_AT(
                log, OSCLT_LOG_LEVEL_INFO,
                "Non-Teamed to Teamed transition with non-zero InitialTeamMember of %d . Re-arranging Team "
                "Policy, swapping TeamMember at index %d with %d",
                static_cast<int>(storeIndex), static_cast<int>(found), static_cast<int>(storeIndex));
            const OSCMN_sTeamMemberType held = array[found];
            array[found] = array[storeIndex];
            array[storeIndex] = held;
        }
    }
    // Must follow the swap, since the transports are placed by index in this team. The last
    // argument is the one contraction fills with allowOffline: an expansion does not accept
    // offline members.
    rc =
        osCltTeamCmdPrv_MoveInitialTransportThenOpenOthers(ctx, pCredentials, &w.resolved.TeamMembers, false);
    if (rc != OSCLT_ERR_SUCCESS) return rc;

    if (plain) {
        TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "Non-Teamed to Teamed Transition. Store : %s.", pKey->String);
        if (w.initialStore.Version < 2) {
            TEAM_LOG_ERROR(log, "Only store version 2 and above teaming capable. Version : %lu.",
                           static_cast<unsigned long>(w.initialStore.Version));
            return TEAM_FAIL(log, OSCLT_ERR_OPERATION_NOT_SUPPORTED);
        }
        // A stored index of 0 skips the swap above, so a policy that lists the appliance at
        // another place ends here.
        if (storeIndex != ctx->InitialTeamMemberIndex)
            return index_mismatch(log, storeIndex, ctx->InitialTeamMemberIndex);
        // The plain store is a team of one.
        OSCMN_sTeamingPolicyType& p = w.initialStore.TeamingPolicy;
        // The entry is copied from the new policy, so the diff below finds it equal at its index
        // and current becomes that one bit, 0b0100 for index 2. The add capability is switched on
        // because a plain store has no teaming policy to grant it, and the test of storeAllows
        // further down would refuse the expansion.
        p.TeamMembers.NumTeamMembers = 1;
        p.TeamMembers.TeamMemberArray[storeIndex] = array[storeIndex];
        p.TeamCapabilities.AllowAddTeamMembers = true;
    }

    std::uint64_t expanded = 0, current = 0;
    rc = osCltTeamCmdPrv_TeamDiff(log, &w.resolved.TeamMembers, &w.initialStore.TeamingPolicy.TeamMembers,
                                  &expanded, &current);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    // The diff has already made current a subset of expanded. Expanded 0b0111 and current 0b0011
    // give added 0b0100.
    const std::uint64_t added = expanded & ~current;
    if (added == 0) {
        TEAM_LOG_ERROR(log, "No new members found for expansion.");
        return TEAM_FAIL(log, OSCLT_ERR_INVALID_TEAMING_POLICY);
    }
    // From here on online and expanded are the same set, which the teaming data written below
    // depends on.
    if (expanded != ctx->OnlineTeamMemberBitMask) {
        TEAM_LOG_ERROR(log, "expandedStoreBitmask : %lx, OnlineTeamMemberBitMask : %lx.",
                       static_cast<unsigned long>(expanded),
                       static_cast<unsigned long>(ctx->OnlineTeamMemberBitMask));
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    }

    // For a teamed store the merged view of all current members replaces the copy of the initial
    // appliance, so the later checks and the requests describe the team and not one member.
    const OSCMN_sObjectStoreType* present = &w.initialStore;
    if (!plain) {
        rc = osCltTeamCmdPrv_GetMergedObjectStore(ctx, credentials, current, pKey, true, false, false,
                                                  &w.teamedStore);
        if (rc != OSCLT_ERR_SUCCESS) return rc;
        present = &w.teamedStore;
    }
    if (present->ConfigState != OSCMN_CONFIG_STATE_CONFIGURED) {
        TEAM_LOG_ERROR(log, "Store is not configured : %u", static_cast<unsigned>(present->ConfigState));
        return TEAM_FAIL(log, OSCLT_ERR_OBJECTSTORE_NOT_OPERATIONAL);
    }
    const std::uint64_t creation = present->ObjectStoreTeaming.CreationTeamMemberBitMask;
    // Members the store was created on may not drop out in an expansion. Creation 0b0111 against
    // expanded 0b1011 leaves 0b0100, so it is refused.
    if ((creation & ~expanded) != 0) {
        TEAM_LOG_ERROR(log, "expandedStoreBitmask : %lx is not superset of CreationTeamMemberBitMask : %lx.",
                       static_cast<unsigned long>(expanded), static_cast<unsigned long>(creation));
        return TEAM_FAIL(log, OSCLT_ERR_INVALID_TEAMING_POLICY);
    }

    // Merged twice on purpose: the capabilities must hold for the whole new team, while the room
    // for one more store is asked only of the added members, which are the ones that will create
    // it.
    rc = osCltTeamCmdPrv_GetMergedServerProperties(ctx, credentials, expanded, true, nullptr,
                                                   &w.teamProperties);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    rc = osCltTeamCmdPrv_GetMergedServerProperties(ctx, credentials, added, false, nullptr,
                                                   &w.addedProperties);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    const OSCMN_sServerCapabilitiesType& capabilities = w.teamProperties.ServerCapabilities;
    const bool storeAllows = present->TeamingPolicy.TeamCapabilities.AllowAddTeamMembers;
    if (!storeAllows || !capabilities.SupportTeamingAddTeamMembers) {
        TEAM_LOG_ERROR(log,
                       "Store teaming capabilities (%u) or server capabilities (%u) dont support expansion.",
                       static_cast<unsigned>(storeAllows),
                       static_cast<unsigned>(capabilities.SupportTeamingAddTeamMembers));
        return TEAM_FAIL(log, OSCLT_ERR_OPERATION_NOT_SUPPORTED);
    }
    rc = osCltTeamCmdPrv_PopulateTeamingPolicy(ctx, credentials, &w.resolved, &w.newPolicy, &capabilities);
    if (rc != OSCLT_ERR_SUCCESS) return TEAM_FAIL(log, rc);
    // The store's existing policies are tested again, because the added members may support less
    // than the old team did.
    if (!osCltTeamPrv_CheckPoliciesAgainstCapabilities(log, &present->WritePolicy, &present->QuotaPolicy,
                                                       &present->JobRetentionPolicy, &w.newPolicy,
                                                       &present->StorageEncryptionPolicy, &capabilities)) {
        TEAM_LOG_ERROR(log, "Teamed object store does not support new store's policies.");
        return TEAM_FAIL(log, OSCLT_ERR_OPERATION_NOT_SUPPORTED);
    }
    rc = osCltTeamCmdPrv_CanCreatStore(log, &w.addedProperties);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    // Only the added members are searched for the key. The current ones already hold this store
    // and would be found as duplicates.
    rc = osCltTeamCmdPrv_CheckForDuplicateTeamedObjectStore(ctx, credentials, added, pKey);
    if (rc != OSCLT_ERR_SUCCESS) return rc;

    OSCMN_sTeamingUUIDType storeUUID{}, lastModifiedUUID{};
    rc = get_uuids(ctx, credentials, &storeUUID, &lastModifiedUUID);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    const std::uint64_t online = ctx->OnlineTeamMemberBitMask;
    // Every member gets the same UUIDs and masks and differs only in its index; the consistency
    // checks compare exactly these values. Both masks are the online set, which was checked to
    // equal expanded.
    for (std::uint32_t i = 0; i < kMembers; ++i)
        w.teaming[i] = {storeUUID, static_cast<std::uint8_t>(i), online, lastModifiedUUID, online};

    // Added members first, then those that already hold the store.
    const OSCMN_sStringType noDedupeStore{};
    // The request holds pointers into the work data and to noDedupeStore, so these must stay
    // unchanged until both the create and the modify are done.
    StoreRequest request{pKey,
                         &present->Description,
                         &present->WritePolicy,
                         &present->QuotaPolicy,
                         &present->JobRetentionPolicy,
                         &present->StorageEncryptionPolicy,
                         &noDedupeStore,
                         present->SecureEraseOverwriteCount,
                         &w.newPolicy};
    // If a create fails, the function returns before the members that already hold the store are
    // given the larger team.
    rc = create_store_on(ctx, credentials, added, request, w.teaming);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    // A create carries no secure-erase count: added members get a count other than a new
    // store's through the modify too, or the team would disagree on it from then on.
    const std::uint64_t modified =
        present->SecureEraseOverwriteCount == OSCMN_SECURE_ERASE_NOPASSCOUNT ? current : current | added;
    // With current 0b0011 and added 0b0100, the modify goes to 0b0011 for the default count and to
    // 0b0111 for another one.
    rc = modify_store_on(ctx, credentials, modified, request, OSCMNI_TEAM_MEMBER_CHANGE_EXPAND, w.teaming);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    return osCltTeamCmdPrv_TeamedModeSession(ctx, credentials, pKey, &storeUUID, &w.resolved.TeamMembers,
                                             true, nullptr);
}

// Takes the old team from the caller or the store, works out the new team, and derives the masks
// current and contracted. Transports to the old team are opened, since the leaving members must
// still be reached. After the checks the store is deleted on the leaving members that are online,
// their transports are closed, and the staying members are modified. A blank new policy means that
// one member stays and the store becomes plain; otherwise the session is set up again on the
// smaller team.
std::int32_t contract(OSCLTTEAM_sClientTeamingCmdContextType* ctx,
                      OSCLT_sCredentialsInternalType* pCredentials, const OSCMN_sKeyType* pKey,
                      const OSCMN_sTeamMembersType* pOriginal, const OSCMN_sTeamingPolicyType* pNewPolicy,
                      bool allowOffline, ContractWork& w) {
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    const OSCMN_sCredentialsType* credentials = &pCredentials->ClientCredentials;
    std::int32_t rc = osCltTeamCmdPrv_TeamedBootstrapModeCheck(log, ctx);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    rc = osCltTeamCmdPrv_GetInitialObjectStore(ctx, credentials, pKey, false, &w.initialStore);
    if (rc != OSCLT_ERR_SUCCESS) return rc;

    // A blank original team means the membership recorded in the store itself. A team given by the
    // caller is resolved first, so that its addresses can be compared with the new team's.
    if (osCltRelOps_IsBlankTeamMembers(pOriginal)) {
        w.oldTeam = w.initialStore.TeamingPolicy.TeamMembers;
    } else {
        rc = osCltTeamPrv_ResolveTeamMembers(log, pOriginal, &w.oldTeam,
                                             &ctx->InitialTeamMemberAddressPort.Address);
        if (rc != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(log,
                           "Error encountered whilst attempting to resolve addresses in the passed-in "
                           "OriginalTeamMembers array - Error %d (%s)",
                           rc, osClt_ErrorNumToString(rc));
            return TEAM_FAIL(log, rc);
        }
    }

    const bool toPlain = osCltRelOps_IsBlankTeamingPolicy(pNewPolicy);
    if (toPlain) {
        std::uint8_t found = 0;
        if (!osCltTeamPrv_FindServerInTeamMemberArray(log, &ctx->InitialTeamMemberAddressPort.Address,
                                                      ctx->InitialTeamMemberAddressPort.PortNumber, true,
                                                      w.oldTeam.TeamMemberArray, &found))
            return initial_not_found(log);
        const std::uint8_t storeIndex = w.initialStore.ObjectStoreTeaming.TeamMemberIndex;
        if (found != storeIndex) return index_mismatch(log, storeIndex, found);
        std::memset(&w.newTeam, 0, sizeof w.newTeam);
        w.newTeam.NumTeamMembers = 1;
        // The remaining appliance keeps its place instead of moving to 0. The diff compares by
        // index, so with found 2 it matches the old entry and contracted becomes 0b0100.
        w.newTeam.TeamMemberArray[found] = w.oldTeam.TeamMemberArray[found];
    } else {
        rc = resolve_teaming_policy(ctx, pNewPolicy, &w.resolvedNew);
        if (rc != OSCLT_ERR_SUCCESS) return rc;
        w.newTeam = w.resolvedNew.TeamMembers;
    }
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "Teamed to Non-Teamed Transition : %s, Store : %s.",
                yes_no(toPlain), pKey->String);

    std::uint64_t current = 0, contracted = 0;
    // The order is the reverse of expansion: the old team is the superset here. A new team with a
    // member the old one lacks is refused inside the diff.
    rc = osCltTeamCmdPrv_TeamDiff(log, &w.oldTeam, &w.newTeam, &current, &contracted);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    if (contracted == 0) {
        TEAM_LOG_ERROR(log, "All members can't be removed.");
        return TEAM_FAIL(log, OSCLT_ERR_INVALID_TEAMING_POLICY);
    }
    rc = osCltTeamCmdPrv_MoveInitialTransportThenOpenOthers(ctx, pCredentials, &w.oldTeam, allowOffline);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    const std::uint64_t online = ctx->OnlineTeamMemberBitMask;
    // allowOffline covers leaving members only. With current 0b0111 and online 0b0101, shrinking
    // to 0b0001 goes on, but shrinking to 0b0011 fails because member 1 is to stay and is offline.
    if ((contracted & ~online) != 0) {
        TEAM_LOG_ERROR(log, "Some of the members part of new team are not online.");
        TEAM_LOG_ERROR(log, "contractedStoreBitMask : %lx is not subset of OnlineTeamMemberBitMask : %lx.",
                       static_cast<unsigned long>(contracted), static_cast<unsigned long>(online));
        return TEAM_FAIL(log, OSCLT_ERR_SERVER_OFFLINE);
    }

    rc = osCltTeamCmdPrv_GetMergedServerProperties(ctx, credentials, online, true, nullptr, &w.properties);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    const OSCMN_sServerCapabilitiesType& capabilities = w.properties.ServerCapabilities;
    if (!capabilities.SupportTeamingRemoveTeamMembers) {
        TEAM_LOG_ERROR(log, "Server capabilities dont support contraction.");
        return TEAM_FAIL(log, OSCLT_ERR_OPERATION_NOT_SUPPORTED);
    }
    if (allowOffline && !capabilities.SupportTeamingDegradedOperation) {
        TEAM_LOG_ERROR(log, "Server capabilities dont support degraded mode.");
        return TEAM_FAIL(log, OSCLT_ERR_OPERATION_NOT_SUPPORTED);
    }

    OSCLT_sObjectStoreTeamingListConsistencyStatusType entry{};
    rc = osCltTeamCmdPrv_ListOneTeamedObjectStore(ctx, credentials, online, pKey, w.stores, &w.mergedStore,
                                                  &entry);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    // Each online member must have returned the store, as the loops below read w.stores for every
    // one of them.
    if (entry.ListTeamMemberBitMask != online) {
        TEAM_LOG_ERROR(log, "Object Store being contracted is not on all team members.");
        TEAM_LOG_ERROR(log, "OnlineTeamMemberBitMask : %lx, ListTeamMemberBitMask : %lx.",
                       static_cast<unsigned long>(online),
                       static_cast<unsigned long>(entry.ListTeamMemberBitMask));
        return TEAM_FAIL(log, OSCLT_ERR_INVALID_OBJECTSTORE_TEAMING);
    }
    static constexpr OSCMN_eConfigStateType kStaying[] = {OSCMN_CONFIG_STATE_CONFIGURED};
    static constexpr OSCMN_eConfigStateType kLeaving[] = {OSCMN_CONFIG_STATE_CONFIGURED,
                                                          OSCMN_CONFIG_STATE_FAILED_TO_CREATE};
    // With current 0b0111, contracted 0b0001 and online 0b0011 this is 0b0010: member 2 leaves
    // too, but it cannot be reached and is not told.
    const std::uint64_t removedOnline = current & ~contracted & online;
    // A staying member must be configured. A leaving one may also have failed to create its copy,
    // since that copy is only going to be deleted.
    if (!osCltTeamPrv_TeamedObjectStoreConfigStateIsOk(log, contracted, w.stores, 1, kStaying) ||
        !osCltTeamPrv_TeamedObjectStoreConfigStateIsOk(log, removedOnline, w.stores, 2, kLeaving)) {
        TEAM_LOG_ERROR(log, "Teamed object store is not in an acceptable state.");
        return TEAM_FAIL(log, OSCLT_ERR_OBJECTSTORE_NOT_OPERATIONAL);
    }

    // An inconsistent store is contracted all the same: contraction is how it is mended.
    const bool consistent = osCltTeamPrv_TeamedObjectStoreConsistencyChecks(
                                log, online, w.stores, true, true, false, false) == OSCLT_ERR_SUCCESS;
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "Store : %s is consistent : %s.", pKey->String,
                yes_no(consistent));
    // The permissions are read from the merged store only when the members agree. Otherwise the
    // server capabilities tested above are what decides, or a store that disagrees with itself
    // could not be mended this way.
    if (consistent) {
        const OSCMN_sTeamCapabilitiesType& allowed = w.mergedStore.TeamingPolicy.TeamCapabilities;
        if (!allowed.AllowRemoveTeamMembers) {
            TEAM_LOG_ERROR(log, "Store teaming capabilities dont support contraction.");
            return TEAM_FAIL(log, OSCLT_ERR_OPERATION_NOT_SUPPORTED);
        }
        if (allowOffline && !allowed.AllowDegradedOperation) {
            TEAM_LOG_ERROR(log, "Store teaming capabilities dont support degraded mode.");
            return TEAM_FAIL(log, OSCLT_ERR_OPERATION_NOT_SUPPORTED);
        }
    }

    // For a plain store the policy stays zero and is sent like that in the modify, which takes the
    // team out of the store.
    std::memset(&w.newPolicy, 0, sizeof w.newPolicy);
    if (!toPlain) {
        rc = osCltTeamCmdPrv_PopulateTeamingPolicy(ctx, credentials, &w.resolvedNew, &w.newPolicy,
                                                   &capabilities);
        if (rc != OSCLT_ERR_SUCCESS) return TEAM_FAIL(log, rc);
    }
    const OSCMN_sObjectStoreType& initial = w.initialStore;
    if (!osCltTeamPrv_CheckPoliciesAgainstCapabilities(log, &initial.WritePolicy, &initial.QuotaPolicy,
                                                       &initial.JobRetentionPolicy, &w.newPolicy,
                                                       &initial.StorageEncryptionPolicy, &capabilities)) {
        TEAM_LOG_ERROR(log, "Teamed object store does not support new store's policies.");
        return TEAM_FAIL(log, OSCLT_ERR_OPERATION_NOT_SUPPORTED);
    }
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(online, i)) continue;
        const std::uint64_t creation = w.stores[i].ObjectStoreTeaming.CreationTeamMemberBitMask;
        // Each online copy must have been created on a set that covers the staying members.
        // Creation 0b0011 with contracted 0b0101 leaves 0b0100 and is refused.
        if ((contracted & ~creation) == 0) continue;
        TEAM_LOG_ERROR(log, "CreationTeamMemberBitMask : %lx, contractedStoreBitMask : %lx at index : %u.",
                       static_cast<unsigned long>(creation), static_cast<unsigned long>(contracted), i);
        return TEAM_FAIL(log, OSCLT_ERR_INVALID_OBJECTSTORE_TEAMING);
    }

    OSCMN_sTeamingUUIDType storeUUID{}, lastModifiedUUID{};
    rc = get_uuids(ctx, credentials, &storeUUID, &lastModifiedUUID);
    if (rc != OSCLT_ERR_SUCCESS) return rc;

    // The mask is 0 when the leaving members are all offline or when none leaves; then there is
    // nothing to delete or close. The delete has to come before the transports are closed, because
    // it is sent over them.
    if (removedOnline != 0) {
        rc = delete_store_on(ctx, credentials, removedOnline, pKey, w.teaming);
        if (rc != OSCLT_ERR_SUCCESS) return rc;
        if (in_set(removedOnline, ctx->InitialTeamMemberIndex)) {
            // The lowest configured member of the new team takes over. One exists because
            // contracted is not 0 and was built from the same flags, so next is a valid index when
            // it is used below.
            std::uint8_t next = kNoMember;
            for (std::uint32_t i = 0; i < kMembers && next == kNoMember; ++i)
                if (w.newTeam.TeamMemberArray[i].IsConfigured) next = static_cast<std::uint8_t>(i);
            const OSCMN_sTeamMemberType& m = w.newTeam.TeamMemberArray[next];
            TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO,
                        "Present InitialTeamMemberIndex : %u is part disconnected team members.",
                        static_cast<unsigned>(ctx->InitialTeamMemberIndex));
            TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "New Initial Member : %u, %s.",
                        static_cast<unsigned>(next), m.ServerAddress.String);
            // Index, address and port change together, and before the old transport is closed, so
            // the context does not name a member that has left.
            ctx->InitialTeamMemberIndex = next;
            ctx->InitialTeamMemberAddressPort.Address = m.ServerAddress;
            ctx->InitialTeamMemberAddressPort.PortNumber = m.ServerCommandPort;
        }
        rc = osCltTeamCmdPrv_CloseTransports(log, ctx, removedOnline);
        if (rc != OSCLT_ERR_SUCCESS) return rc;
    }

    // Filled only now, so the delete above is given zeroed entries. A plain store keeps zeroed
    // teaming data; a smaller team gets the contracted set as both masks, without the offline
    // members that left.
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (toPlain)
            std::memset(&w.teaming[i], 0, sizeof w.teaming[i]);
        else
            w.teaming[i] = {storeUUID, static_cast<std::uint8_t>(i), contracted, lastModifiedUUID,
                            contracted};
    }
    // The settings come from the initial appliance's own copy and not from the merged store, which
    // holds also when the members disagreed. The modify thus gives all staying members the same
    // values.
    const StoreRequest request{pKey,
                               &initial.Description,
                               &initial.WritePolicy,
                               &initial.QuotaPolicy,
                               &initial.JobRetentionPolicy,
                               nullptr,
                               nullptr,
                               initial.SecureEraseOverwriteCount,
                               &w.newPolicy};
    rc =
        modify_store_on(ctx, credentials, contracted, request, OSCMNI_TEAM_MEMBER_CHANGE_CONTRACT, w.teaming);
    if (rc != OSCLT_ERR_SUCCESS) return rc;

    // Needs the UUID that the modify has just written to the staying members, so it comes last.
    if (!toPlain)
        return osCltTeamCmdPrv_TeamedModeSession(ctx, credentials, pKey, &storeUUID, &w.newTeam, true,
                                                 nullptr);
    // A plain store again: the session leaves teaming mode on its one appliance, in slot 0.
    ctx->TeamingMode = false;
    const std::uint8_t initialIndex = ctx->InitialTeamMemberIndex;
    if (initialIndex != 0) {
        // Copied before the old place is cleared, or the transport would be lost. Clearing it
        // leaves a single entry for the transport, and the online mask is made again only after
        // the index has changed too.
        slot(ctx, 0) = slot(ctx, initialIndex);
        slot(ctx, initialIndex) = nullptr;
        ctx->InitialTeamMemberIndex = 0;
        std::memset(&ctx->InitialTeamMemberAddressPort, 0, sizeof ctx->InitialTeamMemberAddressPort);
        ctx->OnlineTeamMemberBitMask = osCltTeamCmdPrv_MakeBitMaskOfTeamMembers(ctx);
    }
    return OSCLT_ERR_SUCCESS;
}

}  // namespace

// Compares the two teams place by place and builds a mask for each. Super members at 0, 1 and 2
// with sub members at 0 and 2 give 0b111 and 0b101. It succeeds only when each sub member is also
// in the super team at the same index, so callers can subtract the masks directly. After a failure
// the masks may cover only the places before the mismatch and are not to be used.
std::int32_t osCltTeamCmdPrv_TeamDiff(const OSCLTTBL_sLogContextType* pLogContext,
                                      const OSCMN_sTeamMembersType* pSuperTeamMembers,
                                      const OSCMN_sTeamMembersType* pSubTeamMembers,
                                      std::uint64_t* pSuperTeamMembersBitMask,
                                      std::uint64_t* pSubTeamMembersBitMask) {
    *pSuperTeamMembersBitMask = 0;
    *pSubTeamMembersBitMask = 0;
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        const OSCMN_sTeamMemberType& super = pSuperTeamMembers->TeamMemberArray[i];
        const OSCMN_sTeamMemberType& sub = pSubTeamMembers->TeamMemberArray[i];
        // The same appliance listed at another index is a mismatch as well, which is what keeps a
        // member at its index.
        if (super.IsConfigured && sub.IsConfigured && !osCltRelOps_IsEqualTeamMember(&super, &sub)) {
            TEAM_LOG_ERROR(pLogContext, "Member mismatch at index %u.", i);
            return TEAM_FAIL(pLogContext, OSCLT_ERR_INVALID_TEAMING_POLICY);
        }
        if (super.IsConfigured) *pSuperTeamMembersBitMask |= std::uint64_t{1} << i;
        if (!sub.IsConfigured) continue;
        // The super bit is set before this test, while the sub bit is set only after it, so the
        // sub mask never holds a bit the super mask lacks.
        if (!super.IsConfigured) {
            TEAM_LOG_ERROR(pLogContext, "Subset should be part of super set, index %u.", i);
            return TEAM_FAIL(pLogContext, OSCLT_ERR_INVALID_TEAMING_POLICY);
        }
        *pSubTeamMembersBitMask |= std::uint64_t{1} << i;
    }
    // The difference is needed for the log alone. It is built only when it will be written, and
    // when its memory cannot be had the log is skipped and the result stays the same.
    if (OSCLT_CHECK_WILL_LOG(pLogContext, OSCLT_LOG_LEVEL_INFO)) {
        // The members only the super team has.
        auto diff = zeroed_one<OSCMN_sTeamMembersType>();
        if (diff) {
            for (std::uint32_t i = 0; i < kMembers; ++i) {
                if (!pSuperTeamMembers->TeamMemberArray[i].IsConfigured ||
                    pSubTeamMembers->TeamMemberArray[i].IsConfigured)
                    continue;
                diff->TeamMemberArray[i] = pSuperTeamMembers->TeamMemberArray[i];
                ++diff->NumTeamMembers;
            }
            TEAM_LOG_AT(pLogContext, OSCLT_LOG_LEVEL_INFO, "Team Diff : ");
            LOG_TEAM_MEMBERS_TYPE_DEBUG(pLogContext, diff.get());
        }
    }
    TEAM_LOG_AT(pLogContext, OSCLT_LOG_LEVEL_INFO,
                "superTeamMembersBitMask : %lx, subTeamMembersBitMask : %lx.",
                static_cast<unsigned long>(*pSuperTeamMembersBitMask),
                static_cast<unsigned long>(*pSubTeamMembersBitMask));
    return OSCLT_ERR_SUCCESS;
}

// Entry point around expand: checks the arguments, makes the work data and keeps exceptions from
// reaching the caller. Results from inside the try block, and from the catch, go through
// note_bootstrap_failure; those of the argument checks do not.
std::int32_t osCltTeamCmd_TeamedExpandObjectStore(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                                  OSCLT_sCredentialsInternalType* pClientCredentialsInternal,
                                                  const OSCMN_sKeyType* pObjectStoreKey,
                                                  const OSCMN_sTeamingPolicyType* pTeamingPolicy) {
    // Nothing can be logged here, since the log context is part of the context that is null.
    if (pTeamingCmdContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    OSCLTTEAM_sClientTeamingCmdContextType* ctx = pTeamingCmdContext;
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    if (pClientCredentialsInternal == nullptr || pObjectStoreKey == nullptr || pTeamingPolicy == nullptr)
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    try {
        TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "Entering %s, store : %s.", __func__,
                    pObjectStoreKey->String);
        LOG_CREDENTIALS_INTERNAL_TYPE_DEBUG(log, pClientCredentialsInternal);
        LOG_TEAMING_POLICY_TYPE_DEBUG(log, pTeamingPolicy);
        clear_transport_errors(ctx);
        // Made anew for each command, so no data of an earlier one is seen. A null result is
        // reported as a malloc failure.
        auto work = zeroed_one<ExpandWork>();
        if (!work) return note_bootstrap_failure(ctx, TEAM_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE));
        return note_bootstrap_failure(
            ctx, expand(ctx, pClientCredentialsInternal, pObjectStoreKey, pTeamingPolicy, *work));
    } catch (...) {
        return note_bootstrap_failure(ctx, TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR));
    }
}

// Entry point around contract, built like the one for expansion. Neither team argument may be
// null, but both may be blank: a blank original team is read from the store, and a blank new
// policy makes the store plain.
std::int32_t osCltTeamCmd_TeamedContractObjectStore(
    OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
    OSCLT_sCredentialsInternalType* pClientCredentialsInternal, const OSCMN_sKeyType* pObjectStoreKey,
    const OSCMN_sTeamMembersType* pOriginalTeamMembers, const OSCMN_sTeamingPolicyType* pNewTeamingPolicy,
    bool allowTeamMembersOffline) {
    if (pTeamingCmdContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    OSCLTTEAM_sClientTeamingCmdContextType* ctx = pTeamingCmdContext;
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    if (pClientCredentialsInternal == nullptr || pObjectStoreKey == nullptr ||
        pOriginalTeamMembers == nullptr || pNewTeamingPolicy == nullptr)
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    try {
        TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "Entering %s, store : %s, allowTeamMembersOffline : %u.",
                    __func__, pObjectStoreKey->String, static_cast<unsigned>(allowTeamMembersOffline));
        LOG_CREDENTIALS_INTERNAL_TYPE_DEBUG(log, pClientCredentialsInternal);
        LOG_TEAM_MEMBERS_TYPE_DEBUG(log, pOriginalTeamMembers);
        LOG_TEAMING_POLICY_TYPE_DEBUG(log, pNewTeamingPolicy);
        clear_transport_errors(ctx);
        auto work = zeroed_one<ContractWork>();
        if (!work) return note_bootstrap_failure(ctx, TEAM_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE));
        return note_bootstrap_failure(
            ctx, contract(ctx, pClientCredentialsInternal, pObjectStoreKey, pOriginalTeamMembers,
                          pNewTeamingPolicy, allowTeamMembersOffline, *work));
    } catch (...) {
        // Any exception ends as an internal error. Steps that contract had already finished, such
        // as deletes on leaving members, are not taken back here.
        return note_bootstrap_failure(ctx, TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR));
    }
}
