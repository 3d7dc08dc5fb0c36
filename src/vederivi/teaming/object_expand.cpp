// Members added to or removed from the holders of a teamed object. The members that keep
// the object are changed first, then the object is created on the new ones or deleted on
// the removed ones; neither step is undone.
#include <vector>

#include "manage_private.hpp"

namespace {
// Changes which team members hold an existing object, to a larger set or to a smaller one. Both
// public calls take the complete set of holders wanted afterwards, not the difference, and share
// the same opening: null checks, a zeroed work block and a check of the session and the mask. Each
// operation then reads the store and the object, tests the requested set against the recorded
// holders and draws new UUIDs. Only after those steps does it send anything that alters a member.
// The teaming records built in the work block are what the request threads read, so the block has
// to outlive the fan-outs.
constexpr const char* kSrc = "object_expand.cpp";
using namespace osclt_team;

// Kept in one heap block because it holds several per-member arrays of whole records, which would
// weigh on the caller's stack. The arrays are indexed by member index, not by position within a
// mask.
struct ExpandObjectWork {
    // Filled by the listing in a contraction, where it also supplies the tags and meta sent back
    // to each remaining member. An expansion does not use it.
    OSCMN_sObjectType Objects[kMembers];
    // The request arguments hold pointers into this array, one element per member, so an element
    // must not change while its request is running.
    OSCMN_sObjectTeamingType ObjectTeaming[kMembers];
    bool IgnoredObjectKeyNotFound[kMembers];
    OSCMN_sObjectStoreType store;
    // In an expansion this supplies the storage mode, tags, meta and data size given to the new
    // members. Its meta pointer refers to a vector local to the operation and is valid only until
    // that operation returns.
    OSCMN_sObjectType merged;
    // Contraction takes from it the mask of members that listed the object.
    OSCLT_sObjectTeamingListConsistencyStatusType entry;
};

// The opening both operations share: teaming and normal mode, and a new member set within
// the online members.
std::int32_t check_session_and_set(OSCLTTEAM_sClientTeamingCmdContextType* ctx, const char* operation,
                                   const OSCMN_sKeyType* pStoreKey, const char* setName, std::uint64_t set) {
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    if (!ctx->TeamingMode) {
        TEAM_LOG_ERROR(log, "Called %s in non-teaming mode.", operation);
        return TEAM_FAIL(log, OSCLT_ERR_OPERATION_SUPPORTED_ONLY_IN_TEAMING_MODE);
    }
    const std::int32_t rc = osCltTeamCmdPrv_TeamedNormalModeCheck(log, ctx, pStoreKey);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    const std::uint64_t online = ctx->OnlineTeamMemberBitMask;
    // The bits left after masking are requested members that are not online. With set 0111 and
    // online 0011, 0100 remains and the call is refused. An empty set passes here and is turned
    // down later by both operations.
    if ((set & ~online) == 0) return OSCLT_ERR_SUCCESS;
    TEAM_LOG_ERROR(log, "%s : %lx is not subset of members online : %lx.", setName,
                   static_cast<unsigned long>(set), static_cast<unsigned long>(online));
    return TEAM_FAIL(log, OSCLT_ERR_INVALID_TEAMING_POLICY);
}

// Checks run from the cheapest to the most specific, and the first failure returns before a member
// has been changed. expansion must contain the present holders as well as the new ones.
std::int32_t expand(OSCLTTEAM_sClientTeamingCmdContextType* ctx, const OSCMN_sCredentialsType* credentials,
                    const OSCMN_sKeyType* pStoreKey, const OSCMN_sKeyType* pObjectKey,
                    std::uint64_t expansion, ExpandObjectWork& w) {
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    std::int32_t rc = check_session_and_set(ctx, "osCltTeamCmd_TeamedExpandObject", pStoreKey,
                                            "objectExpansionBitmask", expansion);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    rc = merged_store(ctx, credentials, pStoreKey, &w.store);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    OSCMN_sServerCapabilitiesType capabilities{};
    rc = osCltTeamCmdPrv_GetTeamedCachedServerCapabilities(ctx, &capabilities);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    // Both the store's policy and the servers' ability are required; either one being false
    // refuses the expansion.
    const bool storeAllows = w.store.TeamingPolicy.TeamCapabilities.AllowAddTeamMembers;
    if (!storeAllows || !capabilities.SupportTeamingAddTeamMembers) {
        TEAM_LOG_ERROR(log,
                       "Store teaming capabilities (%u) or server capabilities (%u) dont support expansion.",
                       static_cast<unsigned>(storeAllows),
                       static_cast<unsigned>(capabilities.SupportTeamingAddTeamMembers));
        return TEAM_FAIL(log, OSCLT_ERR_OPERATION_NOT_SUPPORTED);
    }

    // The buffer must be in place before the object is fetched, as the merged record just points
    // at it, and it must live until the creation below has finished, because the new members are
    // sent this meta.
    std::vector<std::uint8_t> meta(capabilities.MaximumMetadataSizePerObject);
    w.merged.ObjectMeta.pMetaData = meta.data();
    w.merged.ObjectMeta.MetaSize = static_cast<std::uint32_t>(meta.size());
    rc = osCltTeamCmdPrv_GetMergedObject(ctx, credentials, pStoreKey, pObjectKey, true, true, true, true,
                                         &w.merged);
    if (rc != OSCLT_ERR_SUCCESS) return rc;

    const OSCMN_sObjectTeamingType& merged = w.merged.ObjectTeaming;
    const std::uint64_t creation = merged.CreationTeamMemberBitMask;
    // An expansion may not drop a holder. With creation 0011, the set 0101 leaves 0010 over and is
    // refused, while 0111 passes and gives added = 0100.
    if ((creation & ~expansion) != 0) {
        TEAM_LOG_ERROR(
            log, "object CreationTeamMemberBitMask : %lx is not subset of objectExpansionBitmask : %lx.",
            static_cast<unsigned long>(creation), static_cast<unsigned long>(expansion));
        return TEAM_FAIL(log, OSCLT_ERR_INVALID_TEAMING_POLICY);
    }
    const std::uint64_t added = expansion & ~creation;
    if (added == 0) {
        TEAM_LOG_ERROR(log, "There is no new member to expand the object into.");
        return TEAM_FAIL(log, OSCLT_ERR_INVALID_TEAMING_POLICY);
    }
    rc = osCltTeamPrv_CheckObjectAttributesAgainstCapabilities(log, OSCMNI_TEAM_MEMBER_CHANGE_EXPAND,
                                                               &w.merged.StorageMode, &w.merged.TagList,
                                                               &w.merged.ObjectMeta, &capabilities, &w.store);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    // The object identity is renewed together with the meta identity, since a change of holders
    // touches every copy's teaming record.
    OSCMN_sTeamingUUIDType objectUUID{}, metaUUID{};
    rc = get_uuids(ctx, credentials, &objectUUID, &metaUUID);
    if (rc != OSCLT_ERR_SUCCESS) return rc;

    // Old and new holders must receive the same record, so the whole array is filled alike. The
    // initialiser is positional: object identity and mask, meta identity and mask, data identity
    // and mask, then the duplication. The data part is carried over unchanged, because adding
    // holders is not a write of data.
    for (std::uint32_t i = 0; i < kMembers; ++i)
        w.ObjectTeaming[i] = {objectUUID,
                              expansion,
                              metaUUID,
                              expansion,
                              merged.DataLastModifiedUUID,
                              merged.DataLastModifiedTeamMemberBitMask,
                              merged.DataSegmentDuplication};
    // The last field is null, so the merged tags and meta go to every member addressed, old and
    // new.
    const ObjectRequest request{pStoreKey,         pObjectKey,           &w.merged.StorageMode,
                                &w.merged.TagList, &w.merged.ObjectMeta, nullptr};
    rc = modify_meta_on(ctx, credentials, creation, request, OSCMNI_TEAM_MEMBER_CHANGE_EXPAND,
                        w.ObjectTeaming);
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(log, "SpawnerJoiner failed for Modify Object Meta, error %d.", rc);
        return TEAM_FAIL(log, rc);
    }
    // Passing the object's data size is what sets this creation apart from that of a fresh object,
    // which passes 0.
    rc = create_object_on(ctx, credentials, added, request, w.merged.DataSize, w.ObjectTeaming,
                          ctx->pSpawnerJoinerTransportErrors);
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(log, "SpawnerJoiner failed for expand Object, error %d.", rc);
        return TEAM_FAIL(log, rc);
    }
    return OSCLT_ERR_SUCCESS;
}

// contraction names the members that stay. The work splits into three questions: do the staying
// members hold the object, does enough redundancy remain without the others, and which members
// must delete their copy.
std::int32_t contract(OSCLTTEAM_sClientTeamingCmdContextType* ctx, const OSCMN_sCredentialsType* credentials,
                      const OSCMN_sKeyType* pStoreKey, const OSCMN_sKeyType* pObjectKey,
                      std::uint64_t contraction, ExpandObjectWork& w) {
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    std::int32_t rc = check_session_and_set(ctx, "osCltTeamCmd_TeamedContractObject", pStoreKey,
                                            "objectContractionBitmask", contraction);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    const std::uint64_t online = ctx->OnlineTeamMemberBitMask;
    OSCMN_sServerCapabilitiesType capabilities{};
    rc = team_capabilities_and_store(ctx, credentials, pStoreKey, &capabilities, &w.store);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    const bool storeAllows = w.store.TeamingPolicy.TeamCapabilities.AllowRemoveTeamMembers;
    if (!storeAllows || !capabilities.SupportTeamingRemoveTeamMembers) {
        TEAM_LOG_ERROR(
            log, "Store teaming capabilities (%u) or server capabilities (%u) dont support contraction.",
            static_cast<unsigned>(storeAllows),
            static_cast<unsigned>(capabilities.SupportTeamingRemoveTeamMembers));
        return TEAM_FAIL(log, OSCLT_ERR_OPERATION_NOT_SUPPORTED);
    }

    const std::size_t capacity = capabilities.MaximumMetadataSizePerObject;
    // Room for one full-size meta per member index, so the listed copies can have different metas.
    // It must stay alive until the meta change is done, since the records in w.Objects are used
    // again for that request.
    std::vector<std::uint8_t> memberMeta(capacity * kMembers);
    std::vector<std::uint8_t> mergedMeta(capacity);
    w.merged.ObjectMeta.pMetaData = mergedMeta.data();
    w.merged.ObjectMeta.MetaSize = static_cast<std::uint32_t>(capacity);
    rc = osCltTeamCmdPrv_ListOneTeamedObject(ctx, credentials, pStoreKey, pObjectKey, true, false, w.Objects,
                                             memberMeta.data(), &w.merged, &w.entry);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    const std::uint64_t listed = w.entry.ListTeamMemberBitMask;
    // A member cannot stay if it did not list the object. Once this passes, kept equals
    // contraction.
    if ((contraction & ~listed) != 0) {
        TEAM_LOG_ERROR(log, "Missing objects. ListTeamMemberBitMask : %lx, objectContractionBitmask : %lx.",
                       static_cast<unsigned long>(listed), static_cast<unsigned long>(contraction));
        return TEAM_FAIL(log, OSCLT_ERR_INVALID_OBJECT_TEAMING);
    }
    const std::uint64_t kept = listed & contraction;
    std::uint64_t holders = 0;
    // listed says who answered with a copy; holders says who ought to have one according to the
    // copies' own records. The removal below works from holders, so a member that is named but has
    // lost its copy is covered too.
    rc = osCltTeamCmdPrv_BuildObjectBitmask(log, online, w.store.ObjectStoreTeaming.CreationTeamMemberBitMask,
                                            listed, w.Objects, &holders);
    if (rc != OSCLT_ERR_SUCCESS) return TEAM_FAIL(log, rc);
    if ((kept & ~holders) != 0) {
        TEAM_LOG_ERROR(log,
                       "New object is not subset of current object bitmask. currentObjectBitmask : %lx, "
                       "objectTeamMemberBitMask : %lx.",
                       static_cast<unsigned long>(holders), static_cast<unsigned long>(kept));
        return TEAM_FAIL(log, OSCLT_ERR_INVALID_OBJECT_TEAMING);
    }
    // While no base is chosen, the first listed member is taken without a comparison, which keeps
    // kNoMember from being used as an index.
    std::uint8_t base = kNoMember;
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(listed, i)) continue;
        const std::uint64_t creation = w.Objects[i].ObjectTeaming.CreationTeamMemberBitMask;
        // Each listed copy must already name all staying members. If kept is 0011 and one copy's
        // mask is 0001, the copies disagree about the holders and the operation stops.
        if ((kept & ~creation) != 0) {
            TEAM_LOG_ERROR(log,
                           "CreationTeamMemberBitMask : %lx, objectContractionBitmask : %lx at index : %u.",
                           static_cast<unsigned long>(creation), static_cast<unsigned long>(kept), i);
            return TEAM_FAIL(log, OSCLT_ERR_INVALID_OBJECT_TEAMING);
        }
        // The newest teamed identity is the base; the lowest index wins ties.
        if (base == kNoMember || std::memcmp(w.Objects[i].ObjectTeaming.TeamedObjectUUID.UUID,
                                             w.Objects[base].ObjectTeaming.TeamedObjectUUID.UUID, 16) > 0)
            base = static_cast<std::uint8_t>(i);
    }

    // Copies that leave: removed members holding data, and members of the last write that
    // no longer list the object.
    const OSCMN_sObjectTeamingType& baseTeaming = w.Objects[base].ObjectTeaming;
    // Members leaving without stored data cost no redundancy, so they are not counted.
    unsigned removedWithData = 0;
    for (std::uint32_t i = 0; i < kMembers; ++i)
        if (in_set(listed & baseTeaming.CreationTeamMemberBitMask & ~kept, i) && w.Objects[i].DataStored != 0)
            ++removedWithData;
    // These members took part in the last write but no longer show a copy, so one level of
    // redundancy is already gone for each of them.
    const unsigned missingAfterWrite = count_members(baseTeaming.CreationTeamMemberBitMask &
                                                     baseTeaming.DataLastModifiedTeamMemberBitMask & ~listed);
    // Signed on purpose, so that a shortfall shows as a negative number instead of wrapping. With
    // duplication 1, one leaving member with data and none lost, 1 - 1 - 0 = 0 is allowed; with
    // two leaving the result is -1 and the call is refused.
    const std::int64_t duplication = static_cast<std::int64_t>(baseTeaming.DataSegmentDuplication) -
                                     static_cast<std::int64_t>(removedWithData) -
                                     static_cast<std::int64_t>(missingAfterWrite);
    if (duplication < 0) {
        TEAM_LOG_ERROR(
            log,
            "Insufficient redundancy. Base : %lu, New : %ld, numNonEmptyMemberObjectsRemovedFromBaseObject : "
            "%u, numObjectMissingFromBaseObjectAfterLastWrite : %u.",
            static_cast<unsigned long>(baseTeaming.DataSegmentDuplication), static_cast<long>(duplication),
            removedWithData, missingAfterWrite);
        return TEAM_FAIL(log, OSCLT_CLTERR_INSUFFICIENT_REDUNDANCY);
    }
    const unsigned m = count_members(kept);
    // A duplication of d needs d + 1 members. If two empty members leave a team of four with
    // duplication 2, the value stays 2 but only two members remain, which is refused. An empty
    // contraction mask also ends here, as m is then 0.
    if (duplication >= static_cast<std::int64_t>(m)) {
        TEAM_LOG_ERROR(log, "Not enough team members to support requested redundancy requirements.");
        TEAM_LOG_ERROR(log, "numMembers : %u, objectContractionBitmask : %lx, DataSegmentDuplication : %ld",
                       m, static_cast<unsigned long>(kept), static_cast<long>(duplication));
        return TEAM_FAIL(log, OSCLT_CLTERR_INSUFFICIENT_REDUNDANCY);
    }
    // No storage mode is passed, since the staying copies were created long before; the check then
    // ends after the permission test.
    rc = osCltTeamPrv_CheckObjectAttributesAgainstCapabilities(log, OSCMNI_TEAM_MEMBER_CHANGE_CONTRACT,
                                                               nullptr, &w.merged.TagList,
                                                               &w.merged.ObjectMeta, &capabilities, &w.store);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    OSCMN_sTeamingUUIDType objectUUID{}, metaUUID{};
    rc = get_uuids(ctx, credentials, &objectUUID, &metaUUID);
    if (rc != OSCLT_ERR_SUCCESS) return rc;

    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(kept, i)) continue;
        const OSCMN_sObjectTeamingType& own = w.Objects[i].ObjectTeaming;
        // The data identity is each copy's own, not the base's. Copies may differ in the last
        // write they saw, and giving them all one identity would hide that.
        w.ObjectTeaming[i] = {objectUUID,
                              kept,
                              metaUUID,
                              kept,
                              own.DataLastModifiedUUID,
                              own.DataLastModifiedTeamMemberBitMask,
                              static_cast<std::uint64_t>(duplication)};
    }
    // With the per-member records supplied, each staying member gets its own tags and meta back,
    // and just the teaming record changes.
    const ObjectRequest request{pStoreKey, pObjectKey, nullptr, nullptr, nullptr, w.Objects};
    rc = modify_meta_on(ctx, credentials, kept, request, OSCMNI_TEAM_MEMBER_CHANGE_CONTRACT, w.ObjectTeaming);
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(log, "SpawnerJoiner failed for Modify Object Meta, error %d.", rc);
        return TEAM_FAIL(log, rc);
    }
    // No holder leaves, so nothing is deleted. The new identities and duplication have been
    // written all the same.
    if (kept == holders) return OSCLT_ERR_SUCCESS;
    // A member that had already lost the object counts as done.
    rc = delete_object_on(ctx, credentials, holders & ~kept, request, w.ObjectTeaming,
                          w.IgnoredObjectKeyNotFound, ctx->pSpawnerJoinerTransportErrors);
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(log, "SpawnerJoiner failed for Delete Object, error %d.", rc);
        return TEAM_FAIL(log, rc);
    }
    return OSCLT_ERR_SUCCESS;
}

// Callers must have checked the pointers, because the log line already reads both keys. Old
// transport errors are cleared here so that those found afterwards belong to this operation.
std::unique_ptr<ExpandObjectWork> open_operation(OSCLTTEAM_sClientTeamingCmdContextType* ctx,
                                                 const char* func, const OSCMN_sCredentialsType* credentials,
                                                 const OSCMN_sKeyType* pStoreKey,
                                                 const OSCMN_sKeyType* pObjectKey, std::uint64_t set) {
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "Entering %s, store : %s, object : %s, members : %lx.", func,
                pStoreKey->String, pObjectKey->String, static_cast<unsigned long>(set));
    LOG_CREDENTIALS_TYPE_DEBUG(log, credentials);
    clear_transport_errors(ctx);
    auto work = zeroed_one<ExpandObjectWork>();
    if (!work) TEAM_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE);
    return work;
}

}  // namespace

std::int32_t osCltTeamCmd_TeamedExpandObject(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                             const OSCMN_sCredentialsType* pClientCredentials,
                                             const OSCMN_sKeyType* pObjectStoreKey,
                                             const OSCMN_sKeyType* pObjectKey,
                                             std::uint64_t objectExpansionBitmask) {
    // Without a context there is no log to write to, so this case returns the bare code.
    if (pTeamingCmdContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    const OSCLTTBL_sLogContextType* log = &pTeamingCmdContext->LogContext;
    if (pClientCredentials == nullptr || pObjectStoreKey == nullptr || pObjectKey == nullptr)
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    // Keeps exceptions from leaving the call. A failed allocation of a vector or fan-out inside
    // the operation therefore comes back as an internal error, whereas a failed work block has its
    // own code.
    try {
        auto work = open_operation(pTeamingCmdContext, __func__, pClientCredentials, pObjectStoreKey,
                                   pObjectKey, objectExpansionBitmask);
        if (!work) return OSCLT_CLTERR_MALLOC_FAILURE;
        return expand(pTeamingCmdContext, pClientCredentials, pObjectStoreKey, pObjectKey,
                      objectExpansionBitmask, *work);
    } catch (...) {
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    }
}

// Same frame as the expansion entry; the work block is released on each way out through its
// unique_ptr.
std::int32_t osCltTeamCmd_TeamedContractObject(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                               const OSCMN_sCredentialsType* pClientCredentials,
                                               const OSCMN_sKeyType* pObjectStoreKey,
                                               const OSCMN_sKeyType* pObjectKey,
                                               std::uint64_t objectContractionBitmask) {
    if (pTeamingCmdContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    const OSCLTTBL_sLogContextType* log = &pTeamingCmdContext->LogContext;
    if (pClientCredentials == nullptr || pObjectStoreKey == nullptr || pObjectKey == nullptr)
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    try {
        auto work = open_operation(pTeamingCmdContext, __func__, pClientCredentials, pObjectStoreKey,
                                   pObjectKey, objectContractionBitmask);
        if (!work) return OSCLT_CLTERR_MALLOC_FAILURE;
        return contract(pTeamingCmdContext, pClientCredentials, pObjectStoreKey, pObjectKey,
                        objectContractionBitmask, *work);
    } catch (...) {
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    }
}
