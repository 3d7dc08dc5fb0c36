// Teamed objects created, deleted and given new meta: one object record per holder, tied
// together by the object teaming record sent with every request.
#include "manage_private.hpp"

namespace {
// Creates, deletes and changes the meta of objects, on one server or on a whole team. Each public
// entry checks its pointers, opens a zeroed work block and then branches on TeamingMode: without
// teaming it makes a single transport call, with teaming it runs one of the *_teamed functions.
// Those check the session, read the store and the object, build a teaming record per member and
// start a fan-out, whose worker threads make one transport call per member. The fan-outs in
// osclt_team are shared with the operations that change an object's holders. Per-member results
// land in arrays indexed by member.
constexpr const char* kSrc = "object_manage.cpp";
using namespace osclt_team;

// Working storage of one object operation.
struct ObjectWork {
    // Receives the members' copies from a listing; deletion derives the set of holders from it.
    OSCMN_sObjectType Objects[kMembers];
    // One record per member for the requests. Element 0, still blank, is also what the non-teaming
    // calls send.
    OSCMN_sObjectTeamingType ObjectTeaming[kMembers];
    // Set by a delete worker when its member did not have the object, so that a deletion can tell
    // whether anything was really removed.
    bool IgnoredObjectKeyNotFound[kMembers];
    // Kept apart from the context's error array, which must still show the creation's results
    // after the undo.
    std::int32_t undoErrors[kMembers];
    OSCMN_sObjectStoreType store;
    OSCMN_sObjectType merged;
    OSCLT_sObjectTeamingListConsistencyStatusType entry;
};

// Used by the non-teaming branch of the public entries, where a single member's transport serves
// the whole call.
OSCLTTRN_sClientTransportCmdContextType* initial_transport(OSCLTTEAM_sClientTeamingCmdContextType* ctx) {
    return slot(ctx, ctx->InitialTeamMemberIndex);
}

// Runs all checks before the first creation request. If the fan-out fails on some members, the
// copies made on the others are deleted again, and the caller receives the creation's error
// whatever became of the undo.
std::int32_t create_teamed(OSCLTTEAM_sClientTeamingCmdContextType* ctx,
                           const OSCMN_sCredentialsType* credentials, const OSCMN_sKeyType* pStoreKey,
                           const OSCMN_sKeyType* pObjectKey, const OSCMN_sObjectStorageModeType* pMode,
                           const OSCMN_sTagListType* pTags, const OSCMN_sObjectMetaType* pMeta,
                           ObjectWork& w) {
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    std::int32_t rc = osCltTeamCmdPrv_TeamedNormalModeCheck(log, ctx, pStoreKey);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    OSCMN_sServerCapabilitiesType capabilities{};
    rc = team_capabilities_and_store(ctx, credentials, pStoreKey, &capabilities, &w.store);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    rc = osCltTeamPrv_CheckObjectAttributesAgainstCapabilities(log, OSCMNI_TEAM_MEMBER_CHANGE_CREATE, pMode,
                                                               pTags, pMeta, &capabilities, &w.store);
    if (rc != OSCLT_ERR_SUCCESS) return rc;

    // The listing is used as an existence test, so its meaning is turned round: success is the
    // failure case, "key not found" is the way forward, and other errors end the call because they
    // leave the question open.
    rc = osCltTeamCmdPrv_ListOneTeamedObject(ctx, credentials, pStoreKey, pObjectKey, false, true, w.Objects,
                                             nullptr, &w.merged, &w.entry);
    if (rc == OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(log, "Attempt to create duplicate object.");
        return TEAM_FAIL(log, OSCLT_ERR_DUPLICATE_OBJECT_KEY);
    }
    if (rc != OSCLT_ERR_OBJECT_KEY_NOT_FOUND) return rc;

    // Three separate identities, since later changes replace them separately: a meta change renews
    // just the meta identity, and a change of holders renews the first two.
    OSCMN_sTeamingUUIDType teamedObjectUUID{}, metaUUID{}, dataUUID{};
    rc = osCltTeamCmdPrv_TeamedGetUUID(ctx, credentials, &teamedObjectUUID);
    if (rc == OSCLT_ERR_SUCCESS) rc = osCltTeamCmdPrv_TeamedGetUUID(ctx, credentials, &metaUUID);
    if (rc == OSCLT_ERR_SUCCESS) rc = osCltTeamCmdPrv_TeamedGetUUID(ctx, credentials, &dataUUID);
    if (rc != OSCLT_ERR_SUCCESS) return rc;

    const std::uint64_t online = ctx->OnlineTeamMemberBitMask;
    const OSCMN_sRoutingPropertiesType& routing = w.store.TeamingPolicy.RoutingProperties;
    const std::uint64_t restriction = routing.RestrictToTeamMemberBitMask;
    // A restriction of 0 means that none is set, so the online members are taken. Otherwise the
    // two masks are intersected: restriction 0110 with online 0011 creates on 0010 alone.
    const std::uint64_t creation = restriction == 0 ? online : restriction & online;
    // Happens when none of the members allowed by the restriction is online. Going on would start
    // a creation that addresses nobody.
    if (creation == 0) {
        TEAM_LOG_ERROR(log, "bitMaskOfTeamMembersOnWhichToCreate is zero.");
        return TEAM_FAIL(log, OSCLT_CLTERR_RESTRICTION_REMOVES_ALL_TEAM_MEMBERS);
    }
    const std::uint64_t duplication = routing.SegmentDuplication;
    // The server ability matters only when redundancy is requested; a duplication of 0 passes on
    // servers without it.
    if (duplication > 0 && !capabilities.SupportTeamingRedundancy) {
        TEAM_LOG_ERROR(log, "Redundant writes not supported. Requested DataSegmentDuplication value : %lu",
                       static_cast<unsigned long>(duplication));
        // The second word can be fixed, as this branch is entered only with the capability false.
        TEAM_LOG_ERROR(log, "OSCLTPRV_SUPPORT_TEAMING_REDUNDANCY : %s, SupportTeamingRedundancy : %s.", "Yes",
                       "No");
        return TEAM_FAIL(log, OSCLT_ERR_INVALID_TEAMING_POLICY);
    }
    const unsigned n = count_members(creation);
    // A duplication of d means d extra copies, so d + 1 different members are needed: duplication
    // 1 with a single usable member is refused, with two it passes. The count is taken after the
    // restriction, not from the online members.
    if (n < duplication + 1) {
        TEAM_LOG_ERROR(log, "Not enough team members to support requested redundancy requirements.");
        TEAM_LOG_ERROR(log, "numMembersOnline : %u (%lx, %lx, %lx), SegmentDuplication : %lu", n,
                       static_cast<unsigned long>(online), static_cast<unsigned long>(restriction),
                       static_cast<unsigned long>(creation), static_cast<unsigned long>(duplication));
        return TEAM_FAIL(log, OSCLT_CLTERR_INSUFFICIENT_REDUNDANCY);
    }

    // All chosen members get an identical record. At creation the object, meta and data masks are
    // the same, because the holders start out in step.
    for (std::uint32_t i = 0; i < kMembers; ++i)
        if (in_set(creation, i))
            w.ObjectTeaming[i] = {teamedObjectUUID, creation, metaUUID,   creation,
                                  dataUUID,         creation, duplication};
    const ObjectRequest request{pStoreKey, pObjectKey, pMode, pTags, pMeta, nullptr};
    // The size 0 marks a fresh object; an expansion passes the existing data size here.
    rc = create_object_on(ctx, credentials, creation, request, 0, w.ObjectTeaming,
                          ctx->pSpawnerJoinerTransportErrors);
    if (rc == OSCLT_ERR_SUCCESS) return OSCLT_ERR_SUCCESS;
    TEAM_LOG_ERROR(log, "SpawnerJoiner failed for Create Object, error %d.", rc);

    // Undo on the members whose create succeeded; their create statuses stay in TransportErrors.
    std::uint64_t created = 0;
    // A member is undone only if it was addressed and reports success. With creation 0111 and an
    // error on member 1, created becomes 0101. A member that failed is left alone, as this call
    // cannot claim its copy.
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(creation, i) || ctx->pSpawnerJoinerTransportErrors[i] != OSCLT_ERR_SUCCESS) continue;
        created |= std::uint64_t{1} << i;
        std::memset(&w.ObjectTeaming[i], 0, sizeof w.ObjectTeaming[i]);
    }
    // The deletion writes its statuses to undoErrors. Passing the context's array would overwrite
    // the errors that explain why the creation failed.
    const std::int32_t undo = delete_object_on(ctx, credentials, created, request, w.ObjectTeaming,
                                               w.IgnoredObjectKeyNotFound, w.undoErrors);
    // Logged and not returned, so that the caller sees the original cause. Copies may then remain
    // on some members.
    if (undo != OSCLT_ERR_SUCCESS)
        TEAM_LOG_ERROR(
            log,
            "SpawnerJoiner failed for Delete Object when cleaning up after failed Create Object, error %d.",
            undo);
    return TEAM_FAIL(log, rc);
}

// Deletes on the holders recorded in the copies, not merely on the members that listed the object.
// A member that turns out to have no copy is tolerated, unless that is true of the whole team.
std::int32_t delete_teamed(OSCLTTEAM_sClientTeamingCmdContextType* ctx,
                           const OSCMN_sCredentialsType* credentials, const OSCMN_sKeyType* pStoreKey,
                           const OSCMN_sKeyType* pObjectKey, ObjectWork& w) {
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    std::int32_t rc = osCltTeamCmdPrv_TeamedNormalModeCheck(log, ctx, pStoreKey);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    rc = merged_store(ctx, credentials, pStoreKey, &w.store);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    rc = osCltTeamCmdPrv_ListOneTeamedObject(ctx, credentials, pStoreKey, pObjectKey, false, false, w.Objects,
                                             nullptr, &w.merged, &w.entry);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    std::uint64_t holders = 0;
    // Refuses the deletion while a recorded holder is offline; its copy would otherwise survive
    // and reappear once the member returns.
    rc = osCltTeamCmdPrv_BuildObjectBitmask(log, ctx->OnlineTeamMemberBitMask,
                                            w.store.ObjectStoreTeaming.CreationTeamMemberBitMask,
                                            w.entry.ListTeamMemberBitMask, w.Objects, &holders);
    if (rc != OSCLT_ERR_SUCCESS) return TEAM_FAIL(log, rc);
    // Deletion needs just the two keys, so the remaining request fields stay null.
    const ObjectRequest request{pStoreKey, pObjectKey, nullptr, nullptr, nullptr, nullptr};
    rc = delete_object_on(ctx, credentials, holders, request, w.ObjectTeaming, w.IgnoredObjectKeyNotFound,
                          ctx->pSpawnerJoinerTransportErrors);
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(log, "SpawnerJoiner failed for Delete Object, error %d.", rc);
        return TEAM_FAIL(log, rc);
    }
    // One member that really deleted its copy is enough for success. With holders 0011, one
    // ignored flag still gives success, but two mean that the object vanished between the listing
    // and the deletion, and the caller is told it was not found.
    for (std::uint32_t i = 0; i < kMembers; ++i)
        if (in_set(holders, i) && !w.IgnoredObjectKeyNotFound[i]) return OSCLT_ERR_SUCCESS;
    TEAM_LOG_ERROR(log, "The entire team had a request to delete an invalid object key.");
    return TEAM_FAIL(log, OSCLT_ERR_OBJECT_KEY_NOT_FOUND);
}

// Replaces tags and meta on the recorded holders. The set of holders, the object identity and the
// duplication are read from the merged object and sent back unchanged; the meta identity is new.
std::int32_t modify_teamed(OSCLTTEAM_sClientTeamingCmdContextType* ctx,
                           const OSCMN_sCredentialsType* credentials, const OSCMN_sKeyType* pStoreKey,
                           const OSCMN_sKeyType* pObjectKey, const OSCMN_sTagListType* pTags,
                           const OSCMN_sObjectMetaType* pMeta, ObjectWork& w) {
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    std::int32_t rc = osCltTeamCmdPrv_TeamedNormalModeCheck(log, ctx, pStoreKey);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    OSCMN_sTeamingUUIDType metaUUID{};
    // One identity is drawn for the whole change and shared by the holders, which is how their
    // copies can later be recognised as having the same meta.
    rc = osCltTeamCmdPrv_TeamedGetUUID(ctx, credentials, &metaUUID);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    OSCMN_sServerCapabilitiesType capabilities{};
    rc = team_capabilities_and_store(ctx, credentials, pStoreKey, &capabilities, &w.store);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    // Without a storage mode this tests just whether the kind of change is permitted; a meta
    // change cannot alter how the data is stored.
    rc = osCltTeamPrv_CheckObjectAttributesAgainstCapabilities(log, OSCMNI_TEAM_MEMBER_CHANGE_MODIFY, nullptr,
                                                               pTags, pMeta, &capabilities, &w.store);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    // Needed for the teaming record inside the merged object. The caller's new tags and meta are
    // what gets sent, not the merged ones.
    rc = osCltTeamCmdPrv_GetMergedObject(ctx, credentials, pStoreKey, pObjectKey, false, false, false, false,
                                         &w.merged);
    if (rc != OSCLT_ERR_SUCCESS) return rc;

    // A meta change says nothing of the data: the data identity goes out blank.
    const OSCMN_sObjectTeamingType& merged = w.merged.ObjectTeaming;
    const std::uint64_t holders = merged.CreationTeamMemberBitMask;
    const OSCMN_sTeamingUUIDType blankUUID{};
    for (std::uint32_t i = 0; i < kMembers; ++i)
        if (in_set(holders, i))
            w.ObjectTeaming[i] = {merged.TeamedObjectUUID,      holders, metaUUID, holders, blankUUID, 0,
                                  merged.DataSegmentDuplication};
    const ObjectRequest request{pStoreKey, pObjectKey, nullptr, pTags, pMeta, nullptr};
    // Unlike creation there is no undo: after a partial failure some holders have the new meta and
    // others the old, and the context's error array tells which.
    rc =
        modify_meta_on(ctx, credentials, holders, request, OSCMNI_TEAM_MEMBER_CHANGE_MODIFY, w.ObjectTeaming);
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(log, "SpawnerJoiner failed for Modify Object Meta, error %d.", rc);
        return TEAM_FAIL(log, rc);
    }
    return OSCLT_ERR_SUCCESS;
}

// Entry of every object operation; null on a failed allocation (logged).
std::unique_ptr<ObjectWork> open_operation(OSCLTTEAM_sClientTeamingCmdContextType* ctx, const char* func,
                                           const OSCMN_sCredentialsType* credentials,
                                           const OSCMN_sKeyType* pStoreKey,
                                           const OSCMN_sKeyType* pObjectKey) {
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "Entering %s, store : %s, object : %s.", func, pStoreKey->String,
                pObjectKey->String);
    LOG_CREDENTIALS_TYPE_DEBUG(log, credentials);
    clear_transport_errors(ctx);
    auto work = zeroed_one<ObjectWork>();
    if (!work) TEAM_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE);
    return work;
}

// Lets success through silently, so that a transport call can be wrapped directly in the return
// statement. The text goes in as an argument of "%s", which keeps a percent sign in it from being
// read as a format.
std::int32_t plain_failure(const OSCLTTBL_sLogContextType* log, const char* line, std::int32_t rc) {
    if (rc == OSCLT_ERR_SUCCESS) return rc;
    TEAM_LOG_ERROR(log, "%s", line);
    return TEAM_FAIL(log, rc);
}

}  // namespace

// ---------------------------------------------------------------------------
// Workers
// ---------------------------------------------------------------------------
void* osCltTeamCmdPrv_CreateObjectThread(void* pArg) {
    auto* arg = static_cast<OSCLTTEAMCMDPRV_sCreateObjectThreadArg*>(pArg);
    if (arg == nullptr) return nullptr;
    member_call(arg, kSrc, __func__, "Failed to Create Object for team member %d, error %d.",
                [arg](OSCLTTRN_sClientTransportCmdContextType* transport,
                      const OSCMNI_sCredentialsSecureModeType* c) {
                    return osCltTrnCmd_CreateObject(
                        transport, c, arg->pObjectStoreKey, arg->pObjectKey, arg->pObjectStorageMode,
                        arg->pObjectTagList, arg->pObjectMeta, arg->pObjectTeaming,
                        OSCMNI_TEAM_MEMBER_CHANGE_CREATE, arg->teamedObjectExpansionSize);
                });
    return nullptr;
}

void* osCltTeamCmdPrv_DeleteObjectThread(void* pArg) {
    auto* arg = static_cast<OSCLTTEAMCMDPRV_sDeleteObjectThreadArg*>(pArg);
    if (arg == nullptr) return nullptr;
    member_call(arg, kSrc, __func__, "Failed to Delete Object for team member %d, error %d.",
                [arg](OSCLTTRN_sClientTransportCmdContextType* transport,
                      const OSCMNI_sCredentialsSecureModeType* c) {
                    // The flag is written whatever the outcome, before the code is translated. It
                    // is the sole trace of a "not found", because the status becomes success just
                    // below.
                    const std::int32_t rc =
                        osCltTrnCmd_DeleteObject(transport, c, arg->pObjectStoreKey, arg->pObjectKey,
                                                 arg->pObjectTeaming, OSCMNI_TEAM_MEMBER_CHANGE_DELETE);
                    // A member that no longer has the object has nothing left to delete.
                    *arg->pIgnoredObjectKeyNotFound = rc == OSCLT_ERR_OBJECT_KEY_NOT_FOUND;
                    // Translated to success so that one member without a copy does not make the
                    // whole fan-out fail. Other errors pass through unchanged.
                    if (rc != OSCLT_ERR_OBJECT_KEY_NOT_FOUND) return rc;
                    TEAM_LOG_AT(
                        &arg->pTeamingCmdContext->LogContext, OSCLT_LOG_LEVEL_INFO,
                        "Changing error code from OSCLT_ERR_OBJECT_KEY_NOT_FOUND to OSCLT_ERR_SUCCESS");
                    return OSCLT_ERR_SUCCESS;
                });
    return nullptr;
}

// The kind of change comes from the argument, since plain meta changes, expansions and
// contractions all use this worker.
void* osCltTeamCmdPrv_ModifyObjectMetaThread(void* pArg) {
    auto* arg = static_cast<OSCLTTEAMCMDPRV_sModifyObjectMetaThreadArg*>(pArg);
    if (arg == nullptr) return nullptr;
    member_call(arg, kSrc, __func__, "Failed to Modify Object Meta for team member %d, error %d.",
                [arg](OSCLTTRN_sClientTransportCmdContextType* transport,
                      const OSCMNI_sCredentialsSecureModeType* c) {
                    return osCltTrnCmd_ModifyObjectMeta(transport, c, arg->pObjectStoreKey, arg->pObjectKey,
                                                        arg->pObjectTagList, arg->pObjectMeta,
                                                        arg->pObjectTeaming, arg->teamMemberChange);
                });
    return nullptr;
}

// ---------------------------------------------------------------------------
// Fan-outs and lookups shared with expansion and contraction
// ---------------------------------------------------------------------------
namespace osclt_team {

// One place for the arguments of the store lookup, so that the operations judge the same merged
// view. It uses the online mask and degraded flag as they stand at the moment of the call.
std::int32_t merged_store(OSCLTTEAM_sClientTeamingCmdContextType* ctx,
                          const OSCMN_sCredentialsType* credentials, const OSCMN_sKeyType* pStoreKey,
                          OSCMN_sObjectStoreType* pStore) {
    return osCltTeamCmdPrv_GetMergedObjectStore(ctx, credentials, ctx->OnlineTeamMemberBitMask, pStoreKey,
                                                !ctx->DegradedMode, true, true, pStore);
}

// Both outputs may be used only after success: if the store lookup fails, the capabilities have
// already been filled in.
std::int32_t team_capabilities_and_store(OSCLTTEAM_sClientTeamingCmdContextType* ctx,
                                         const OSCMN_sCredentialsType* credentials,
                                         const OSCMN_sKeyType* pStoreKey,
                                         OSCMN_sServerCapabilitiesType* pCapabilities,
                                         OSCMN_sObjectStoreType* pStore) {
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    const std::int32_t rc = osCltTeamCmdPrv_GetTeamedCachedServerCapabilities(ctx, pCapabilities);
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(log, "osCltTeamCmdPrv_GetTeamedCachedServerCapabilities returned error %d.", rc);
        return TEAM_FAIL(log, rc);
    }
    return merged_store(ctx, credentials, pStoreKey, pStore);
}

// Addresses the members in set and passes each one the teaming element at its own index. The
// arguments borrow the pointers in request, credentials and teaming, so what they point at must
// stay valid and unchanged until run returns. The fan-out block is allocated on the heap, and a
// failed allocation throws to the public entry's catch.
std::int32_t create_object_on(OSCLTTEAM_sClientTeamingCmdContextType* ctx,
                              const OSCMN_sCredentialsType* credentials, std::uint64_t set,
                              const ObjectRequest& request, std::uint64_t expansionSize,
                              OSCMN_sObjectTeamingType* teaming, std::int32_t* errors) {
    auto fan = std::make_unique<FanOut<OSCLTTEAMCMDPRV_sCreateObjectThreadArg>>();
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(set, i)) continue;
        // Arming is what includes a member in the run; the indexes skipped above get no request.
        auto& arg = fan->arm(i);
        arg.pTeamingCmdContext = ctx;
        arg.teamMemberIndex = static_cast<std::uint8_t>(i);
        arg.pClientCredentials = credentials;
        arg.pObjectStoreKey = request.pStoreKey;
        arg.pObjectKey = request.pObjectKey;
        arg.pObjectStorageMode = request.pStorageMode;
        arg.pObjectTagList = request.pTagList;
        arg.pObjectMeta = request.pMeta;
        arg.teamedObjectExpansionSize = expansionSize;
        arg.pObjectTeaming = &teaming[i];
    }
    return fan->run(&ctx->LogContext, osCltTeamCmdPrv_CreateObjectThread, errors);
}

// Prepares and sends a deletion. It overwrites the caller's teaming records for the members in
// set, so a record needed later must not be in that range. A contraction can pass its array
// because the staying members are not in the set.
std::int32_t delete_object_on(OSCLTTEAM_sClientTeamingCmdContextType* ctx,
                              const OSCMN_sCredentialsType* credentials, std::uint64_t set,
                              const ObjectRequest& request, OSCMN_sObjectTeamingType* teaming,
                              bool* ignoredKeyNotFound, std::int32_t* errors) {
    auto fan = std::make_unique<FanOut<OSCLTTEAMCMDPRV_sDeleteObjectThreadArg>>();
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(set, i)) continue;
        // A deletion goes out with a blank teaming record, whatever an earlier step put in this
        // element.
        std::memset(&teaming[i], 0, sizeof teaming[i]);
        // Reset before the thread starts. If the worker does not get as far as the transport call,
        // the flag must not still say "not found" from an earlier use.
        ignoredKeyNotFound[i] = false;
        auto& arg = fan->arm(i);
        arg.pTeamingCmdContext = ctx;
        arg.teamMemberIndex = static_cast<std::uint8_t>(i);
        arg.pClientCredentials = credentials;
        arg.pObjectStoreKey = request.pStoreKey;
        arg.pObjectKey = request.pObjectKey;
        arg.pObjectTeaming = &teaming[i];
        // Each worker has a flag of its own, so the threads need no lock to report it.
        arg.pIgnoredObjectKeyNotFound = &ignoredKeyNotFound[i];
    }
    return fan->run(&ctx->LogContext, osCltTeamCmdPrv_DeleteObjectThread, errors);
}

// Serves two styles of change: the same tags and meta for the whole set, or each member's own when
// the request carries per-member records. The statuses go to the context's error array, as there
// is no parameter for another one.
std::int32_t modify_meta_on(OSCLTTEAM_sClientTeamingCmdContextType* ctx,
                            const OSCMN_sCredentialsType* credentials, std::uint64_t set,
                            const ObjectRequest& request, OSCMNI_eTeamMemberChangeType change,
                            OSCMN_sObjectTeamingType* teaming) {
    auto fan = std::make_unique<FanOut<OSCLTTEAMCMDPRV_sModifyObjectMetaThreadArg>>();
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(set, i)) continue;
        auto& arg = fan->arm(i);
        arg.pTeamingCmdContext = ctx;
        arg.teamMemberIndex = static_cast<std::uint8_t>(i);
        arg.pClientCredentials = credentials;
        arg.pObjectStoreKey = request.pStoreKey;
        arg.pObjectKey = request.pObjectKey;
        // The per-member records take precedence over the common pointers and are indexed by
        // member index, so the array needs a valid entry for each member in set.
        arg.pObjectTagList =
            request.pPerMember != nullptr ? &request.pPerMember[i].TagList : request.pTagList;
        arg.pObjectMeta = request.pPerMember != nullptr ? &request.pPerMember[i].ObjectMeta : request.pMeta;
        arg.teamMemberChange = change;
        arg.pObjectTeaming = &teaming[i];
    }
    return fan->run(&ctx->LogContext, osCltTeamCmdPrv_ModifyObjectMetaThread,
                    ctx->pSpawnerJoinerTransportErrors);
}

}  // namespace osclt_team

// Works out who should hold the object by uniting the holder masks found in the listed copies and
// limiting the result to the store's members. If members 0 and 1 list it with masks 0111 and 0011,
// the union is 0111; with online 0011, member 2 remains uncovered and the call reports degraded
// mode. The output is written before that test, so it is filled in on failure too. Callers add the
// failure logging themselves.
std::int32_t osCltTeamCmdPrv_BuildObjectBitmask(const OSCLTTBL_sLogContextType* pLogContext,
                                                std::uint64_t onlineTeamMemberBitMask,
                                                std::uint64_t storeCreationTeamMemberBitMask,
                                                std::uint64_t listTeamMemberBitMask,
                                                const OSCMN_sObjectType* Objects,
                                                std::uint64_t* pCurrentObjectBitmask) {
    std::uint64_t holders = 0;
    // Only listed indexes are read, since the other elements of Objects hold no answer from a
    // member.
    for (std::uint32_t i = 0; i < kMembers; ++i)
        if (in_set(listTeamMemberBitMask, i)) holders |= Objects[i].ObjectTeaming.CreationTeamMemberBitMask;
    // Drops bits for members outside the store's own set, so that a stale or odd object record
    // cannot direct requests to them.
    holders &= storeCreationTeamMemberBitMask;
    *pCurrentObjectBitmask = holders;
    TEAM_LOG_AT(pLogContext, OSCLT_LOG_LEVEL_INFO, "listTeamMemberBitMask : %lx, CurrentObjectBitmask : %lx.",
                static_cast<unsigned long>(listTeamMemberBitMask), static_cast<unsigned long>(holders));
    if ((holders & ~onlineTeamMemberBitMask) != 0) {
        TEAM_LOG_ERROR(pLogContext,
                       "All members holding this object should be online. OnlineTeamMemberBitMask : %lx.",
                       static_cast<unsigned long>(onlineTeamMemberBitMask));
        return OSCLT_CLTERR_OPERATION_NOT_SUPPORTED_IN_TEAMING_DEGRADED_MODE;
    }
    return OSCLT_ERR_SUCCESS;
}

// Tests a request in two stages: whether this kind of change is permitted, then whether the
// storage mode suits the store. The tag list and meta are accepted but not examined, so callers
// must not count on their being checked. The error code tells the stages apart: unsupported
// operation for the first, invalid storage mode for the second.
std::int32_t osCltTeamPrv_CheckObjectAttributesAgainstCapabilities(
    const OSCLTTBL_sLogContextType* pLogContext, OSCMNI_eTeamMemberChangeType opRequest,
    const OSCMN_sObjectStorageModeType* pObjectStorageMode, const OSCMN_sTagListType*,
    const OSCMN_sObjectMetaType*, const OSCMN_sServerCapabilitiesType* pServerCapabilities,
    const OSCMN_sObjectStoreType* pObjectStore) {
    const OSCMN_sTeamCapabilitiesType& store = pObjectStore->TeamingPolicy.TeamCapabilities;
    switch (opRequest) {
        case OSCMNI_TEAM_MEMBER_CHANGE_EXPAND:
            // The server ability and the store policy must both be true. The log line names both,
            // so that a refusal can be traced to one of them.
            if (pServerCapabilities->SupportTeamingAddTeamMembers && store.AllowAddTeamMembers) break;
            TEAM_LOG_ERROR(pLogContext,
                           "SupportTeamingAddTeamMembers : %s, AllowAddTeamMembers : %s, "
                           "OSCLTPRV_SUPPORT_TEAMING_ADD_TEAM_MEMBERS : %s.",
                           yes_no(pServerCapabilities->SupportTeamingAddTeamMembers),
                           yes_no(store.AllowAddTeamMembers), "Yes");
            return TEAM_FAIL(pLogContext, OSCLT_ERR_OPERATION_NOT_SUPPORTED);
        case OSCMNI_TEAM_MEMBER_CHANGE_CONTRACT:
            if (pServerCapabilities->SupportTeamingRemoveTeamMembers && store.AllowRemoveTeamMembers) break;
            TEAM_LOG_ERROR(pLogContext,
                           "SupportTeamingRemoveTeamMembers : %s, AllowRemoveTeamMembers : %s, "
                           "OSCLTPRV_SUPPORT_TEAMING_REMOVE_TEAM_MEMBERS : %s.",
                           yes_no(pServerCapabilities->SupportTeamingRemoveTeamMembers),
                           yes_no(store.AllowRemoveTeamMembers), "Yes");
            return TEAM_FAIL(pLogContext, OSCLT_ERR_OPERATION_NOT_SUPPORTED);
        case OSCMNI_TEAM_MEMBER_CHANGE_CREATE:
        case OSCMNI_TEAM_MEMBER_CHANGE_MODIFY:
        case OSCMNI_TEAM_MEMBER_CHANGE_DELETE:
            TEAM_LOG_AT(pLogContext, OSCLT_LOG_LEVEL_DEBUG, "opRequest: %u.",
                        static_cast<unsigned>(opRequest));
            break;
        // Catches the remaining kinds of change, among them the UNKNOWN value that the non-teaming
        // calls send straight to the transport.
        default:
            TEAM_LOG_ERROR(pLogContext, "Operation not supported.");
            return TEAM_FAIL(pLogContext, OSCLT_ERR_OPERATION_NOT_SUPPORTED);
    }
    // Null means that the request does not set a mode, as in a meta change or a contraction. The
    // permission test above has then been the whole check.
    if (pObjectStorageMode == nullptr) return OSCLT_ERR_SUCCESS;
    const OSCMN_sObjectStoreCapabilitiesType& caps = pObjectStore->Capabilities;
    // Each case returns directly when the mode fits. Whatever leaves the switch has been logged
    // and falls to the common failure at the end, so a new mode needs its own success return.
    switch (pObjectStorageMode->DedupeMode) {
        case OSCMN_DEDUPEMODE_NONE:
            if (caps.SupportStorageModeNoDedupe) return OSCLT_ERR_SUCCESS;
            TEAM_LOG_ERROR(
                pLogContext,
                "ObjectStorageMode is OSCMN_DEDUPEMODE_NONE but SupportStorageModeNoDedupe is false.");
            break;
        case OSCMN_DEDUPEMODE_VARIABLE_BLOCK_DEDUPE:
            if (caps.SupportStorageModeVariableBlockDedupe) return OSCLT_ERR_SUCCESS;
            TEAM_LOG_ERROR(pLogContext,
                           "ObjectStorageMode is OSCMN_DEDUPEMODE_VARIABLE_BLOCK_DEDUPE but "
                           "SupportStorageModeVariableBlockDedupe is false.");
            break;
        case OSCMN_DEDUPEMODE_FIXED_BLOCK_DEDUPE: {
            // The tests run from general to specific and log just the first reason. Both limits
            // are inclusive: a size equal to the minimum or to the server's maximum is accepted.
            const std::uint32_t size = pObjectStorageMode->FixedBlockSizeUsed;
            if (!caps.SupportStorageModeFixedBlockDedupe) {
                TEAM_LOG_ERROR(pLogContext,
                               "ObjectStorageMode is OSCMN_DEDUPEMODE_FIXED_BLOCK_DEDUPE but "
                               "SupportStorageModeFixedBlockDedupe is false.");
            } else if (size < OSCMN_MINIMUM_FIXED_CHUNK_SIZE) {
                TEAM_LOG_ERROR(pLogContext,
                               "The FixedBlockSizeUsed of %u is smaller than the minimum allowed of %u.",
                               size, OSCMN_MINIMUM_FIXED_CHUNK_SIZE);
            } else if (size > pServerCapabilities->MaximumFixedChunkSize) {
                TEAM_LOG_ERROR(pLogContext,
                               "The FixedBlockSizeUsed of %u is bigger than than the server's "
                               "MaximumFixedChunkSize of %lu.",
                               size, static_cast<unsigned long>(pServerCapabilities->MaximumFixedChunkSize));
            } else {
                return OSCLT_ERR_SUCCESS;
            }
            break;
        }
        // Also guards against values outside the enumeration, which would otherwise fail without a
        // word in the log.
        default:
            TEAM_LOG_ERROR(pLogContext, "Did not expect object storage mode %d.",
                           static_cast<int>(pObjectStorageMode->DedupeMode));
            break;
    }
    return TEAM_FAIL(pLogContext, OSCLT_ERR_INVALID_STORAGEMODE);
}

// ---------------------------------------------------------------------------
// Public entries
// ---------------------------------------------------------------------------
std::int32_t osCltTeamCmd_CreateObject(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                       const OSCMN_sCredentialsType* pClientCredentials,
                                       const OSCMN_sKeyType* pObjectStoreKey,
                                       const OSCMN_sKeyType* pObjectKey,
                                       const OSCMN_sObjectStorageModeType* pObjectStorageMode,
                                       const OSCMN_sTagListType* pObjectTagList,
                                       const OSCMN_sObjectMetaType* pObjectMeta) {
    // Tested on its own, because the failure logging below needs the log inside the context.
    if (pTeamingCmdContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    OSCLTTEAM_sClientTeamingCmdContextType* ctx = pTeamingCmdContext;
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    if (pClientCredentials == nullptr || pObjectStoreKey == nullptr || pObjectKey == nullptr ||
        pObjectStorageMode == nullptr || pObjectTagList == nullptr || pObjectMeta == nullptr)
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    // Nothing may be thrown past this call. The allocations made deeper down, such as the fan-out
    // blocks, report failure by exception and end up in the catch as an internal error.
    try {
        auto work = open_operation(ctx, __func__, pClientCredentials, pObjectStoreKey, pObjectKey);
        if (!work) return OSCLT_CLTERR_MALLOC_FAILURE;
        // The work block is owned here and lent to the teamed function, so it outlives the
        // requests that point into it.
        if (ctx->TeamingMode)
            return create_teamed(ctx, pClientCredentials, pObjectStoreKey, pObjectKey, pObjectStorageMode,
                                 pObjectTagList, pObjectMeta, *work);
        OSCLTTRN_sClientTransportCmdContextType* transport = initial_transport(ctx);
        OSCMNI_sCredentialsSecureModeType credentials;
        member_credentials(pClientCredentials, transport, &credentials);
        // Without teaming, the blank record, the UNKNOWN change and size 0 are sent, so no team
        // identity is attached to the object.
        return plain_failure(
            log, "Failed to create object.",
            osCltTrnCmd_CreateObject(transport, &credentials, pObjectStoreKey, pObjectKey, pObjectStorageMode,
                                     pObjectTagList, pObjectMeta, &work->ObjectTeaming[0],
                                     OSCMNI_TEAM_MEMBER_CHANGE_UNKNOWN, 0));
    } catch (...) {
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    }
}

// Same frame as creation. In teaming mode, a member lacking the object is tolerated; without
// teaming, "not found" from the single server is returned as it is.
std::int32_t osCltTeamCmd_DeleteObject(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                       const OSCMN_sCredentialsType* pClientCredentials,
                                       const OSCMN_sKeyType* pObjectStoreKey,
                                       const OSCMN_sKeyType* pObjectKey) {
    if (pTeamingCmdContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    OSCLTTEAM_sClientTeamingCmdContextType* ctx = pTeamingCmdContext;
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    if (pClientCredentials == nullptr || pObjectStoreKey == nullptr || pObjectKey == nullptr)
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    try {
        auto work = open_operation(ctx, __func__, pClientCredentials, pObjectStoreKey, pObjectKey);
        if (!work) return OSCLT_CLTERR_MALLOC_FAILURE;
        if (ctx->TeamingMode)
            return delete_teamed(ctx, pClientCredentials, pObjectStoreKey, pObjectKey, *work);
        OSCLTTRN_sClientTransportCmdContextType* transport = initial_transport(ctx);
        // Filled from the client's credentials for this particular transport, so it cannot be
        // prepared before the transport has been chosen.
        OSCMNI_sCredentialsSecureModeType credentials;
        member_credentials(pClientCredentials, transport, &credentials);
        return plain_failure(
            log, "Failed to delete object.",
            osCltTrnCmd_DeleteObject(transport, &credentials, pObjectStoreKey, pObjectKey,
                                     &work->ObjectTeaming[0], OSCMNI_TEAM_MEMBER_CHANGE_UNKNOWN));
    } catch (...) {
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    }
}

// Both the tag list and the meta are required, even if the caller wants to change just one of
// them, since the request replaces the two together.
std::int32_t osCltTeamCmd_ModifyObjectMeta(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                           const OSCMN_sCredentialsType* pClientCredentials,
                                           const OSCMN_sKeyType* pObjectStoreKey,
                                           const OSCMN_sKeyType* pObjectKey,
                                           const OSCMN_sTagListType* pObjectTagList,
                                           const OSCMN_sObjectMetaType* pObjectMeta) {
    if (pTeamingCmdContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    OSCLTTEAM_sClientTeamingCmdContextType* ctx = pTeamingCmdContext;
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    if (pClientCredentials == nullptr || pObjectStoreKey == nullptr || pObjectKey == nullptr ||
        pObjectTagList == nullptr || pObjectMeta == nullptr)
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    try {
        auto work = open_operation(ctx, __func__, pClientCredentials, pObjectStoreKey, pObjectKey);
        if (!work) return OSCLT_CLTERR_MALLOC_FAILURE;
        if (ctx->TeamingMode)
            return modify_teamed(ctx, pClientCredentials, pObjectStoreKey, pObjectKey, pObjectTagList,
                                 pObjectMeta, *work);
        OSCLTTRN_sClientTransportCmdContextType* transport = initial_transport(ctx);
        OSCMNI_sCredentialsSecureModeType credentials;
        member_credentials(pClientCredentials, transport, &credentials);
        return plain_failure(log, "Failed to modify object meta.",
                             osCltTrnCmd_ModifyObjectMeta(
                                 transport, &credentials, pObjectStoreKey, pObjectKey, pObjectTagList,
                                 pObjectMeta, &work->ObjectTeaming[0], OSCMNI_TEAM_MEMBER_CHANGE_UNKNOWN));
    } catch (...) {
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    }
}
