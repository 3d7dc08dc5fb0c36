// Store and object management on a team: the per-member workers and the helpers that
// creation, modification, deletion, expansion and contraction share.
#pragma once

#include <memory>
#include <new>

#include "teaming_private.hpp"

// A new teaming UUID from the initial member; an all-zero one is refused.
std::int32_t osCltTeamCmdPrv_TeamedGetUUID(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                           const OSCMN_sCredentialsType* pClientCredentials,
                                           OSCMN_sTeamingUUIDType* pTeamingUUID);

// ---------------------------------------------------------------------------
// Stores
// ---------------------------------------------------------------------------
struct OSCLTTEAMCMDPRV_sCreateObjectStoreThreadArg {
    // The pointers in this record own nothing, so what they point to must stay alive until the
    // worker has finished with it. The same holds for the other thread argument records below.
    OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext;
    // Held by value, so each member's worker needs its own argument record; reusing one while a
    // worker still reads it would change which member it addresses.
    std::uint8_t teamMemberIndex;
    const OSCMN_sCredentialsType* pClientCredentials;
    const OSCMN_sKeyType* pObjectStoreKey;
    const OSCMN_sStringType* pDescription;
    const OSCMN_sWritePolicyType* pWritePolicy;
    const OSCMN_sQuotaPolicyType* pQuotaPolicy;
    const OSCMN_sJobRetentionPolicyType* pJobRetentionPolicy;
    const OSCMN_sStorageEncryptionPolicyType* pStorageEncryptionPolicy;
    const OSCMN_sTeamingPolicyType* pTeamingPolicy;
    const OSCMN_sStringType* pDedupeStoreName;
    // Not const, unlike the policies and names above, so a worker can write through it. The
    // fan-outs pair record i with member i, which keeps the members' records apart.
    OSCMN_sObjectStoreTeamingType* pObjectStoreTeaming;
    // Stored in the argument itself, so each member's status has its own place and one worker's
    // result cannot overwrite another's.
    std::int32_t ErrorCode;
};

// Unlike the create argument, this one has no encryption policy or dedupe store name, and it adds
// the erase count and the kind of member change.
struct OSCLTTEAMCMDPRV_sModifyObjectStoreThreadArg {
    OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext;
    std::uint8_t teamMemberIndex;
    const OSCMN_sCredentialsType* pClientCredentials;
    const OSCMN_sKeyType* pObjectStoreKey;
    const OSCMN_sStringType* pDescription;
    const OSCMN_sWritePolicyType* pWritePolicy;
    const OSCMN_sQuotaPolicyType* pQuotaPolicy;
    const OSCMN_sJobRetentionPolicyType* pJobRetentionPolicy;
    OSCMN_eSecureEraseOverwriteCountType secureEraseOverwriteCount;
    const OSCMN_sTeamingPolicyType* pTeamingPolicy;
    // One value per argument record, next to the teaming record it goes with, so members can be
    // given different changes only through different records.
    OSCMNI_eTeamMemberChangeType teamMemberChange;
    OSCMN_sObjectStoreTeamingType* pObjectStoreTeaming;
    std::int32_t ErrorCode;
};

// A delete needs only the store key and the teaming record, so no policies are carried.
struct OSCLTTEAMCMDPRV_sDeleteObjectStoreThreadArg {
    OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext;
    std::uint8_t teamMemberIndex;
    const OSCMN_sCredentialsType* pClientCredentials;
    const OSCMN_sKeyType* pObjectStoreKey;
    OSCMN_sObjectStoreTeamingType* pObjectStoreTeaming;
    std::int32_t ErrorCode;
};

// These workers have the shape of a POSIX thread start routine. pArg is untyped, so passing the
// argument record of another operation compiles without complaint and is then read with the wrong
// layout.
void* osCltTeamCmdPrv_CreateObjectStoreThread(void* pArg);
void* osCltTeamCmdPrv_ModifyObjectStoreThread(void* pArg);
void* osCltTeamCmdPrv_DeleteObjectStoreThread(void* pArg);

// The policy given is const and the result goes to a separate record, so the caller's own policy
// is left as it was and later steps must use pNewTeamingPolicy.
std::int32_t osCltTeamCmdPrv_PopulateTeamingPolicy(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                                   const OSCMN_sCredentialsType* pClientCredentials,
                                                   const OSCMN_sTeamingPolicyType* pTeamingPolicy,
                                                   OSCMN_sTeamingPolicyType* pNewTeamingPolicy,
                                                   const OSCMN_sServerCapabilitiesType* pServerCapabilities);
// Takes neither a command context nor credentials, so the answer rests on the merged properties
// the caller passes in; these must be gathered first.
std::int32_t osCltTeamCmdPrv_CanCreatStore(const OSCLTTBL_sLogContextType* pLogContext,
                                           const OSCMN_sServerPropertiesType* pMergedServerProperties);
// There is no output parameter, so the returned status is the whole answer, and a caller that
// ignores it loses the result of the check.
std::int32_t osCltTeamCmdPrv_CheckForDuplicateTeamedObjectStore(
    OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
    const OSCMN_sCredentialsType* pClientCredentials, std::uint64_t bitMaskOfTeamMembers,
    const OSCMN_sKeyType* pTeamedObjectStoreKey);
// Gives one 64-bit mask for each of the two member lists. The two list parameters have the same
// type, so swapping them compiles without complaint.
std::int32_t osCltTeamCmdPrv_TeamDiff(const OSCLTTBL_sLogContextType* pLogContext,
                                      const OSCMN_sTeamMembersType* pSuperTeamMembers,
                                      const OSCMN_sTeamMembersType* pSubTeamMembers,
                                      std::uint64_t* pSuperTeamMembersBitMask,
                                      std::uint64_t* pSubTeamMembersBitMask);

// ---------------------------------------------------------------------------
// Objects
// ---------------------------------------------------------------------------
struct OSCLTTEAMCMDPRV_sCreateObjectThreadArg {
    OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext;
    std::uint8_t teamMemberIndex;
    const OSCMN_sCredentialsType* pClientCredentials;
    const OSCMN_sKeyType* pObjectStoreKey;
    const OSCMN_sKeyType* pObjectKey;
    const OSCMN_sObjectStorageModeType* pObjectStorageMode;
    const OSCMN_sTagListType* pObjectTagList;
    const OSCMN_sObjectMetaType* pObjectMeta;
    // Passed by value and present only in the create argument; the delete and meta arguments have
    // no counterpart.
    std::uint64_t teamedObjectExpansionSize;
    OSCMN_sObjectTeamingType* pObjectTeaming;
    std::int32_t ErrorCode;
};

struct OSCLTTEAMCMDPRV_sDeleteObjectThreadArg {
    OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext;
    std::uint8_t teamMemberIndex;
    const OSCMN_sCredentialsType* pClientCredentials;
    const OSCMN_sKeyType* pObjectStoreKey;
    const OSCMN_sKeyType* pObjectKey;
    OSCMN_sObjectTeamingType* pObjectTeaming;
    // Kept apart from ErrorCode, so a missing key that was let pass can be told from a plain
    // success. It points outside the argument record, so the flag can be read after that record is
    // gone.
    bool* pIgnoredObjectKeyNotFound;
    std::int32_t ErrorCode;
};

// Carries tags and meta but no storage mode, so a meta change has no way to pass a new mode to a
// member.
struct OSCLTTEAMCMDPRV_sModifyObjectMetaThreadArg {
    OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext;
    std::uint8_t teamMemberIndex;
    const OSCMN_sCredentialsType* pClientCredentials;
    const OSCMN_sKeyType* pObjectStoreKey;
    const OSCMN_sKeyType* pObjectKey;
    const OSCMN_sTagListType* pObjectTagList;
    const OSCMN_sObjectMetaType* pObjectMeta;
    OSCMNI_eTeamMemberChangeType teamMemberChange;
    OSCMN_sObjectTeamingType* pObjectTeaming;
    std::int32_t ErrorCode;
};

// As with the store workers, pArg must point to the argument record of the same operation.
void* osCltTeamCmdPrv_CreateObjectThread(void* pArg);
void* osCltTeamCmdPrv_DeleteObjectThread(void* pArg);
void* osCltTeamCmdPrv_ModifyObjectMetaThread(void* pArg);

// Three member masks of the same type follow one another: online, store creation, listed. The
// compiler cannot catch a wrong order, so check it at each call.
std::int32_t osCltTeamCmdPrv_BuildObjectBitmask(const OSCLTTBL_sLogContextType* pLogContext,
                                                std::uint64_t onlineTeamMemberBitMask,
                                                std::uint64_t storeCreationTeamMemberBitMask,
                                                std::uint64_t listTeamMemberBitMask,
                                                const OSCMN_sObjectType* Objects,
                                                std::uint64_t* pCurrentObjectBitmask);
// Needs both the capabilities and the store, the two results that team_capabilities_and_store
// delivers together. opRequest tells it which kind of change the attributes are for.
std::int32_t osCltTeamPrv_CheckObjectAttributesAgainstCapabilities(
    const OSCLTTBL_sLogContextType* pLogContext, OSCMNI_eTeamMemberChangeType opRequest,
    const OSCMN_sObjectStorageModeType* pObjectStorageMode, const OSCMN_sTagListType* pObjectTagList,
    const OSCMN_sObjectMetaType* pObjectMeta, const OSCMN_sServerCapabilitiesType* pServerCapabilities,
    const OSCMN_sObjectStoreType* pObjectStore);

namespace osclt_team {

// list_stitch.cpp has its own yes_no in an unnamed namespace and also uses osclt_team, so
// including this header there would make its calls ambiguous.
inline const char* yes_no(bool v) {
    return v ? "Yes" : "No";
}

// Counts the set bits, one per member: 0b1011 gives 3 and an empty set gives 0. The ull form is
// needed to cover all 64 bits.
inline unsigned count_members(std::uint64_t set) {
    return static_cast<unsigned>(__builtin_popcountll(set));
}

// Zeroed storage for n records of a plain type, or null when the allocation fails.
template <class T>
std::unique_ptr<T[]> zeroed_array(std::size_t n) {
    // The nothrow form gives null instead of throwing, and new without parentheses leaves plain
    // members unset, hence the memset. T must be a type for which all zero bytes are a valid
    // value, as the memset overwrites whatever a constructor did.
    std::unique_ptr<T[]> p(new (std::nothrow) T[n]);
    if (p) std::memset(static_cast<void*>(p.get()), 0, sizeof(T) * n);
    return p;
}
// The single-record form of zeroed_array, with the same rules for T and for a null result. It is
// separate because unique_ptr<T> frees with delete and unique_ptr<T[]> with delete[].
template <class T>
std::unique_ptr<T> zeroed_one() {
    std::unique_ptr<T> p(new (std::nothrow) T);
    if (p) std::memset(static_cast<void*>(p.get()), 0, sizeof(T));
    return p;
}

// Two new teaming UUIDs from the initial member, the first asked first.
inline std::int32_t get_uuids(OSCLTTEAM_sClientTeamingCmdContextType* ctx,
                              const OSCMN_sCredentialsType* credentials, OSCMN_sTeamingUUIDType* first,
                              OSCMN_sTeamingUUIDType* second) {
    // If this request fails, the second is never made and *second is left untouched. If only the
    // second fails, *first already holds a new UUID, so use neither unless the status is success.
    const std::int32_t rc = osCltTeamCmdPrv_TeamedGetUUID(ctx, credentials, first);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    return osCltTeamCmdPrv_TeamedGetUUID(ctx, credentials, second);
}

// What a store create or modify sends to each member besides its teaming record.
struct StoreRequest {
    // The request is shared by all members of a fan-out and only the teaming records differ. It
    // borrows its pointers, so they must stay valid for the whole call.
    const OSCMN_sKeyType* pKey;
    const OSCMN_sStringType* pDescription;
    const OSCMN_sWritePolicyType* pWritePolicy;
    const OSCMN_sQuotaPolicyType* pQuotaPolicy;
    const OSCMN_sJobRetentionPolicyType* pJobRetentionPolicy;
    const OSCMN_sStorageEncryptionPolicyType* pStorageEncryptionPolicy;  // create only
    const OSCMN_sStringType* pDedupeStoreName;                           // create only
    // Held by value, so unlike the pointers around it there is no null to say that it was not
    // given.
    OSCMN_eSecureEraseOverwriteCountType secureEraseOverwriteCount;      // modify only
    const OSCMN_sTeamingPolicyType* pTeamingPolicy;
};

// One fan-out of store requests over the members of `set`, record i of `teaming` going to
// member i; a failure is logged and returned.
std::int32_t create_store_on(OSCLTTEAM_sClientTeamingCmdContextType* ctx,
                             const OSCMN_sCredentialsType* credentials, std::uint64_t set,
                             const StoreRequest& request, OSCMN_sObjectStoreTeamingType* teaming);
// The whole set gets the same change, so members that need different kinds of change need separate
// calls, each with its own set.
std::int32_t modify_store_on(OSCLTTEAM_sClientTeamingCmdContextType* ctx,
                             const OSCMN_sCredentialsType* credentials, std::uint64_t set,
                             const StoreRequest& request, OSCMNI_eTeamMemberChangeType change,
                             OSCMN_sObjectStoreTeamingType* teaming);
// Takes the key alone instead of a StoreRequest, since the delete argument has no room for
// policies.
std::int32_t delete_store_on(OSCLTTEAM_sClientTeamingCmdContextType* ctx,
                             const OSCMN_sCredentialsType* credentials, std::uint64_t set,
                             const OSCMN_sKeyType* pKey, OSCMN_sObjectStoreTeamingType* teaming);

// A failed store operation in bootstrap mode bars the session's further bootstrap operations.
std::int32_t note_bootstrap_failure(OSCLTTEAM_sClientTeamingCmdContextType* ctx, std::int32_t rc);
void clear_transport_errors(OSCLTTEAM_sClientTeamingCmdContextType* ctx);
// The input is const and the result goes to *out, so callers must carry on with *out and not with
// the policy they passed in.
std::int32_t resolve_teaming_policy(OSCLTTEAM_sClientTeamingCmdContextType* ctx,
                                    const OSCMN_sTeamingPolicyType* in, OSCMN_sTeamingPolicyType* out);
// Sees only the policy and the log context, so it can judge the policy's contents but not the
// state of the team.
std::int32_t require_teamed_policy(const OSCLTTBL_sLogContextType* log,
                                   const OSCMN_sTeamingPolicyType* policy);

// What an object create, delete or meta change sends to each member besides its teaming
// record. pPerMember, when set, gives each member its own listed tag list and meta.
struct ObjectRequest {
    // Which fields matter depends on the operation: a create uses storage mode, tags and meta, a
    // meta change has no place for the storage mode, and a delete has a place for the two keys
    // only.
    const OSCMN_sKeyType* pStoreKey;
    const OSCMN_sKeyType* pObjectKey;
    const OSCMN_sObjectStorageModeType* pStorageMode;
    const OSCMN_sTagListType* pTagList;
    const OSCMN_sObjectMetaType* pMeta;
    // When null, each member gets the same pTagList and pMeta.
    const OSCMN_sObjectType* pPerMember;
};

// The merged store of the session's online members, checked whole, online and configured.
std::int32_t merged_store(OSCLTTEAM_sClientTeamingCmdContextType* ctx,
                          const OSCMN_sCredentialsType* credentials, const OSCMN_sKeyType* pStoreKey,
                          OSCMN_sObjectStoreType* pStore);
// The team's merged cached capabilities, then the merged store.
std::int32_t team_capabilities_and_store(OSCLTTEAM_sClientTeamingCmdContextType* ctx,
                                         const OSCMN_sCredentialsType* credentials,
                                         const OSCMN_sKeyType* pStoreKey,
                                         OSCMN_sServerCapabilitiesType* pCapabilities,
                                         OSCMN_sObjectStoreType* pStore);
// Fan-outs of object requests over `set`; each returns the merged member status.
std::int32_t create_object_on(OSCLTTEAM_sClientTeamingCmdContextType* ctx,
                              const OSCMN_sCredentialsType* credentials, std::uint64_t set,
                              const ObjectRequest& request, std::uint64_t expansionSize,
                              OSCMN_sObjectTeamingType* teaming, std::int32_t* errors);
// Sends an all-zero teaming record to each member.
std::int32_t delete_object_on(OSCLTTEAM_sClientTeamingCmdContextType* ctx,
                              const OSCMN_sCredentialsType* credentials, std::uint64_t set,
                              const ObjectRequest& request, OSCMN_sObjectTeamingType* teaming,
                              bool* ignoredKeyNotFound, std::int32_t* errors);
// Unlike the create and delete fan-outs, this one has no errors array, so the caller gets the
// merged status without a separate status for each member.
std::int32_t modify_meta_on(OSCLTTEAM_sClientTeamingCmdContextType* ctx,
                            const OSCMN_sCredentialsType* credentials, std::uint64_t set,
                            const ObjectRequest& request, OSCMNI_eTeamMemberChangeType change,
                            OSCMN_sObjectTeamingType* teaming);

}  // namespace osclt_team
