// Command operations on object stores and objects: each checks its arguments in a fixed
// order, then makes one call of the teaming layer, which reaches the appliance or the team.
#include <cinttypes>

#include "command_ops_private.hpp"

using osclt_api::CallFrame;
using osclt_api::run_cmd;
using namespace osclt_cmdops;

namespace {

// One set of texts for the key checks, so that a bad key gives the same log line whichever
// operation finds it.
constexpr const char* kStoreKeyNull = "Invalid parameter : ObjectStore Key is NULL.";
constexpr const char* kStoreKeyBad = "Object store key validation failed.";
constexpr const char* kObjectKeyNull = "Invalid parameter : Object Key is NULL.";
constexpr const char* kObjectKeyBad = "Object key validation failed.";

// Gives a null key the null-parameter code, and a malformed or empty one the object store key
// error. Callers print the key's text in later messages only after this has passed.
std::int32_t check_store_key(const CallFrame& f, const OSCMN_sKeyType* key) {
    return check_key(f, key, kStoreKeyNull, OSCLT_ERR_INVALID_OBJECTSTORE_KEY, kStoreKeyBad);
}
// The store key is checked first, so when both keys are bad the caller sees the store key's error.
std::int32_t check_store_and_object_keys(const CallFrame& f, const OSCMN_sKeyType* pObjectStoreKey,
                                         const OSCMN_sKeyType* pObjectKey) {
    const std::int32_t status = check_store_key(f, pObjectStoreKey);
    if (status != 0) return status;
    return check_key(f, pObjectKey, kObjectKeyNull, OSCLT_ERR_INVALID_OBJECT_KEY, kObjectKeyBad);
}

// Steps shared by create and modify: the capabilities (into *caps), key, description,
// write, quota and retention policies.
std::int32_t check_store_basics(const CallFrame& f, OSCMN_sServerCapabilitiesType* caps,
                                const OSCMN_sKeyType* pObjectStoreKey, const OSCMN_sStringType* pDescription,
                                const OSCMN_sWritePolicyType* pWritePolicy,
                                const OSCMN_sQuotaPolicyType* pQuotaPolicy,
                                const OSCMN_sJobRetentionPolicyType* pJobRetentionPolicy) {
    // The capabilities are read before the arguments are looked at, so a failure to read them wins
    // over a bad argument. The caller keeps using *caps for its own checks afterwards.
    std::int32_t status = capabilities(f, caps);
    // The second check runs only when the first succeeded; without the short circuit it would
    // overwrite the earlier error.
    if (status != 0 || (status = check_store_key(f, pObjectStoreKey)) != 0) return status;
    // Checked as a string and not as a key, so an empty description is accepted.
    status = check_string(f, pDescription, "Invalid parameter : Description is NULL.",
                          OSCLT_ERR_INVALID_DESCRIPTION, "Object store description validation failed.");
    if (status != 0) return status;
    // The message can name the store because its key has already passed. The same holds for the
    // null checks that follow.
    if (pWritePolicy == nullptr)
        return CMD_FAIL(f, OSCLT_CLTERR_NULL_PARAMETER,
                        "Invalid parameter : Object store %s write policy is NULL.", pObjectStoreKey->String);
    if (pQuotaPolicy == nullptr)
        return CMD_FAIL(f, OSCLT_CLTERR_NULL_PARAMETER,
                        "Invalid parameter : Object store %s quota policy is NULL.", pObjectStoreKey->String);
    // A limit of 0 asks nothing of the appliance and passes everywhere. A UserDataSizeLimit of
    // 1000 is refused when SupportUserDataSizeQuotas is false, even if the other kind of quota is
    // supported.
    if ((pQuotaPolicy->UserDataSizeLimit != 0 && !caps->SupportUserDataSizeQuotas) ||
        (pQuotaPolicy->DedupedDataSizeOnDiskLimit != 0 && !caps->SupportDedupedDataSizeOnDiskQuotas))
        return CMD_GOTO(f, OSCLT_ERR_INVALID_QUOTA_POLICY);
    // Only the pointer is tested; the contents of the retention policy go to the teaming layer as
    // given.
    if (pJobRetentionPolicy == nullptr)
        return CMD_FAIL(f, OSCLT_CLTERR_NULL_PARAMETER,
                        "Invalid parameter : Object store %s job retention policy is NULL.",
                        pObjectStoreKey->String);
    return OSCLT_ERR_SUCCESS;
}

// The teaming policy given, then the write bandwidth: a known mode, and low bandwidth
// only for a teamed store.
std::int32_t check_write_bandwidth(const CallFrame& f, const OSCMN_sKeyType* pObjectStoreKey,
                                   const OSCMN_sWritePolicyType& write,
                                   const OSCMN_sTeamingPolicyType* pTeaming) {
    // Tested before the reference below is formed. Create and modify also count on it, as they
    // pass the same pointer to check_teaming_policy afterwards.
    if (pTeaming == nullptr)
        return CMD_FAIL(f, OSCLT_CLTERR_NULL_PARAMETER,
                        "Invalid parameter : Object store %s teamingpolicy is NULL.",
                        pObjectStoreKey->String);
    const OSCMN_sTeamingPolicyType& teaming = *pTeaming;
    // The test is a single upper bound, so it relies on the order of the enumeration: a mode added
    // after this one would be refused until the bound is moved.
    if (write.WriteBandwidthMode > OSCMN_WRITEBANDWIDTHMODE_BOTH_DEFAULT_LOW)
        return CMD_FAIL(f, OSCLT_ERR_INVALID_WRITE_POLICY,
                        "Object store write bandwidth mode validation failed.");
    // A teamed store is accepted with the low-only mode and no other. A store that is not teamed
    // may use any mode within the bound above.
    if (teaming.IsTeamed && write.WriteBandwidthMode != OSCMN_WRITEBANDWIDTHMODE_LOW_ONLY)
        return CMD_GOTO(f, OSCLT_ERR_INVALID_WRITE_POLICY);
    return OSCLT_ERR_SUCCESS;
}

// Leaves the rules to the shared validator, which is given the appliance's capabilities, and
// returns the validator's own status. The failure line added here ties the error to the public
// call.
std::int32_t check_teaming_policy(const CallFrame& f, const OSCMN_sTeamingPolicyType* policy,
                                  const OSCMN_sServerCapabilitiesType& caps) {
    const std::int32_t status = osCltVal_ValidateTeamingPolicy(f.log(), policy, &caps);
    return status == OSCLT_ERR_SUCCESS ? status : CMD_GOTO(f, status);
}

// Tag list and metadata of an object, as create and modify take them; the metadata size
// against the appliance's limit comes after the capabilities are read.
std::int32_t check_tag_list(const CallFrame& f, const OSCMN_sKeyType* pObjectKey,
                            const OSCMN_sTagListType* pTagList, bool creating) {
    // The flag changes only the wording: create names the object in its message and modify does
    // not. The status is the same.
    if (pTagList == nullptr) {
        if (creating)
            return CMD_FAIL(f, OSCLT_CLTERR_NULL_PARAMETER, "Invalid parameter : Object %s tag list is NULL.",
                            pObjectKey->String);
        return CMD_FAIL(f, OSCLT_CLTERR_NULL_PARAMETER, "Invalid parameter : Object TagList is NULL.");
    }
    // The tag list has its own size limit, separate from the one for keys and descriptions, so it
    // is tested directly and not through check_string.
    if (!osclt_api::text_ok(f.log(), pTagList->String, pTagList->StringSize, OSCMN_MAX_TAGLIST_SIZE, true))
        return CMD_FAIL(f, OSCLT_ERR_INVALID_TAGLIST, "Object %s tag list validation failed.",
                        pObjectKey->String);
    return OSCLT_ERR_SUCCESS;
}

// Checks only that the description of the metadata is consistent. The size limit is left to
// check_meta_size, which needs the capabilities.
std::int32_t check_meta(const CallFrame& f, const OSCMN_sKeyType* pObjectKey,
                        const OSCMN_sObjectMetaType* pMeta) {
    if (pMeta == nullptr)
        return CMD_FAIL(f, OSCLT_CLTERR_NULL_PARAMETER, "Invalid parameter : Object %s meta data NULL.",
                        pObjectKey->String);
    // Buffer and size must both be present or both be absent. A null buffer with size 0 means no
    // metadata and passes; a null buffer with size 10 fails, and so does a real buffer with size
    // 0.
    if ((pMeta->pMetaData == nullptr) != (pMeta->MetaSize == 0))
        return CMD_FAIL(f, OSCLT_CLTERR_NULL_PARAMETER,
                        "Invalid parameter : Object %s meta data buffer is NULL.", pObjectKey->String);
    return OSCLT_ERR_SUCCESS;
}

// Reads the capabilities itself because the object operations that reach it have not done so. It
// takes a reference, so check_meta must have refused a null pointer first.
std::int32_t check_meta_size(const CallFrame& f, const OSCMN_sKeyType* pObjectKey,
                             const OSCMN_sObjectMetaType& meta) {
    OSCMN_sServerCapabilitiesType caps{};
    // Calls the teaming layer directly instead of through capabilities(), which lets a failure be
    // logged with its own text and error number.
    const std::int32_t status = osCltTeamCmd_GetCachedServerCapabilities(team(f), &caps);
    if (status != 0)
        return CMD_FAIL(f, status, "Failed to get Server Capabilities, error : %d.",
                        static_cast<int>(status));
    // The limit itself is allowed: with a maximum of 1000, a size of 1000 passes and 1001 is
    // refused.
    if (meta.MetaSize > caps.MaximumMetadataSizePerObject)
        return CMD_FAIL(f, OSCLT_ERR_INVALID_META,
                        "Object %s meta data size validation failed (size=%u, max=%lu)", pObjectKey->String,
                        meta.MetaSize, static_cast<unsigned long>(caps.MaximumMetadataSizePerObject));
    return OSCLT_ERR_SUCCESS;
}

// The order matters: check_meta has to rule out a null pMeta before it is dereferenced for the
// size check. A bad tag list is reported ahead of bad metadata.
std::int32_t check_tags_and_meta(const CallFrame& f, const OSCMN_sKeyType* pObjectKey,
                                 const OSCMN_sTagListType* pTagList, const OSCMN_sObjectMetaType* pMeta,
                                 bool creating) {
    std::int32_t status = check_tag_list(f, pObjectKey, pTagList, creating);
    if (status != 0 || (status = check_meta(f, pObjectKey, pMeta)) != 0) return status;
    return check_meta_size(f, pObjectKey, *pMeta);
}

// The object list filter, as the count and the listing check it.
std::int32_t check_object_list_filter(const CallFrame& f, const OSCMN_sServerCapabilitiesType& caps,
                                      const OSCMN_sObjectListFilterType* pFilter) {
    if (pFilter == nullptr)
        return CMD_FAIL(f, OSCLT_CLTERR_NULL_PARAMETER, "Invalid parameter : ObjectListFilter is NULL.");
    // The validator's status is passed on unchanged, so the caller learns which part of the filter
    // was refused and not just that it was.
    const std::int32_t status = osCltVal_ValidateObjectListFilter(f.log(), pFilter);
    if (status != 0) return CMD_FAIL(f, status, "Invalid objectlist filter.");
    // Either sign counts as use of the negative filter. AllMatchOnly set with an empty tag text
    // still needs the capability, while a cleared flag with an empty text passes on any appliance.
    const OSCMN_sTagListFilterType& negative = pFilter->NegativeTagListFilter;
    if ((negative.AllMatchOnly || negative.TagListFilter.StringSize != 0) &&
        !caps.SupportNegativeTaglistFilter)
        return CMD_GOTO(f, OSCLT_ERR_INVALID_TAGLIST_FILTER);
    return OSCLT_ERR_SUCCESS;
}

const char* yes_no(bool b) {
    return b ? "yes" : "no";
}

}  // namespace

// Checks run in a fixed order: the steps shared with modify, encryption, write bandwidth, teaming
// policy, dedupe store name. The first failure ends the call before the teaming layer is asked to
// create anything.
std::int32_t osCltCmd_CreateObjectStore(
    OSCLT_sSessionHandleType* pCommandSessionHandle, const OSCMN_sKeyType* pObjectStoreKey,
    const OSCMN_sStringType* pDescription, const OSCMN_sWritePolicyType* pWritePolicy,
    const OSCMN_sQuotaPolicyType* pQuotaPolicy, const OSCMN_sJobRetentionPolicyType* pJobRetentionPolicy,
    const OSCMN_sStorageEncryptionPolicyType* pStorageEncryptionPolicy,
    const OSCMN_sTeamingPolicyType* pTeamingPolicy, const OSCMN_sStringType* pDedupeStoreName) {
    // __func__ is taken here, outside the lambda; inside it would name the lambda's call operator
    // instead of the public function. The frame carries the name to the log lines.
    return run_cmd(pCommandSessionHandle, __FILE__, __func__, [&](CallFrame& f) -> std::int32_t {
        // The arguments are logged before they are checked, so the log of a refused call shows
        // what it was given.
        LOG_KEY_TYPE_INFO(f.log(), pObjectStoreKey);
        LOG_STRING_TYPE_INFO(f.log(), pDescription);
        LOG_WRITE_POLICY_TYPE_INFO(f.log(), pWritePolicy);
        LOG_QUOTA_POLICY_TYPE_INFO(f.log(), pQuotaPolicy);
        LOG_JOB_RETENTION_POLICY_TYPE_INFO(f.log(), pJobRetentionPolicy);
        LOG_STORAGE_ENCRYPTION_POLICY_TYPE_INFO(f.log(), pStorageEncryptionPolicy);
        LOG_TEAMING_POLICY_TYPE_INFO(f.log(), pTeamingPolicy);
        LOG_STRING_TYPE_INFO(f.log(), pDedupeStoreName);
        OSCMN_sServerCapabilitiesType caps{};
        std::int32_t status = check_store_basics(f, &caps, pObjectStoreKey, pDescription, pWritePolicy,
                                                 pQuotaPolicy, pJobRetentionPolicy);
        if (status != 0) return status;
        // Taken only now that check_store_basics has accepted the key; before that the pointer
        // might be null.
        const char* store = pObjectStoreKey->String;
        if (pStorageEncryptionPolicy == nullptr)
            return CMD_FAIL(f, OSCLT_CLTERR_NULL_PARAMETER,
                            "Invalid parameter : Object store %s storage encryptionpolicy is NULL.", store);
        // Only a request for encryption needs the capability. A policy that leaves the store
        // unencrypted passes on any appliance.
        if (pStorageEncryptionPolicy->IsStoreEncrypted && !caps.SupportPerStoreEncryptedStorage)
            return CMD_GOTO(f, OSCLT_ERR_INVALID_STORAGE_ENCRYPTION_POLICY);
        // The write policy can be dereferenced because check_store_basics has refused a null one.
        // The teaming policy is still untested and goes in as a pointer; this call rejects null
        // before the full policy check below.
        status = check_write_bandwidth(f, pObjectStoreKey, *pWritePolicy, pTeamingPolicy);
        if (status != 0) return status;
        status = check_teaming_policy(f, pTeamingPolicy, caps);
        if (status != 0) return status;
        // Null is handled here and not in check_string, because this message names the store. The
        // null text passed to check_string below is therefore never used.
        if (pDedupeStoreName == nullptr)
            return CMD_FAIL(f, OSCLT_CLTERR_NULL_PARAMETER,
                            "Invalid parameter : Object store %s dedupe store name is NULL.", store);
        // A malformed name fails here with a message. A well-formed one that is not empty fails
        // just below with the same code, so only an empty name reaches the teaming layer.
        status = check_string(f, pDedupeStoreName, "", OSCLT_ERR_INVALID_DEDUPE_STORE_NAME,
                              "Object store dedupe store name validation failed.");
        if (status != 0) return status;
        // The library offers no choice of dedupe store.
        if (pDedupeStoreName->StringSize != 0) return CMD_GOTO(f, OSCLT_ERR_INVALID_DEDUPE_STORE_NAME);
        // Passes the whole internal credential record, as the other operations followed by
        // refresh_transport_fds do. Deleting and listing pass only the credentials with the hashed
        // password.
        status = osCltTeamCmd_CreateObjectStore(team(f), &f.cmd()->ClientCredentialsInternal, pObjectStoreKey,
                                                pDescription, pWritePolicy, pQuotaPolicy, pJobRetentionPolicy,
                                                pStorageEncryptionPolicy, pTeamingPolicy, pDedupeStoreName);
        if (status != 0)
            return CMD_FAIL(f, status, "Object store %s creation failed with error : %d.", store,
                            static_cast<int>(status));
        // Creating a store may change the session's connections, so the caller's descriptors are
        // brought up to date. An error returned from this step comes after the store has been
        // created.
        return refresh_transport_fds(f);
    });
}

// Shares its first checks with create. It takes no encryption policy and no dedupe store name, and
// adds the secure erase count.
std::int32_t osCltCmd_ModifyObjectStore(OSCLT_sSessionHandleType* pCommandSessionHandle,
                                        const OSCMN_sKeyType* pObjectStoreKey,
                                        const OSCMN_sStringType* pDescription,
                                        const OSCMN_sWritePolicyType* pWritePolicy,
                                        const OSCMN_sQuotaPolicyType* pQuotaPolicy,
                                        const OSCMN_sJobRetentionPolicyType* pJobRetentionPolicy,
                                        OSCMN_eSecureEraseOverwriteCountType secureEraseOverwriteCount,
                                        const OSCMN_sTeamingPolicyType* pTeamingPolicy) {
    return run_cmd(pCommandSessionHandle, __FILE__, __func__, [&](CallFrame& f) -> std::int32_t {
        LOG_KEY_TYPE_INFO(f.log(), pObjectStoreKey);
        LOG_STRING_TYPE_INFO(f.log(), pDescription);
        LOG_WRITE_POLICY_TYPE_INFO(f.log(), pWritePolicy);
        LOG_QUOTA_POLICY_TYPE_INFO(f.log(), pQuotaPolicy);
        LOG_JOB_RETENTION_POLICY_TYPE_INFO(f.log(), pJobRetentionPolicy);
        // Logged through its text form before the value is checked further down, like the other
        // arguments.
        CMD_LOG(f, OSCLT_LOG_LEVEL_INFO, "secureEraseOverwriteCount : %s",
                rDbgPrv_SecureEraseOverwriteCountTypeToString(secureEraseOverwriteCount));
        LOG_TEAMING_POLICY_TYPE_INFO(f.log(), pTeamingPolicy);
        OSCMN_sServerCapabilitiesType caps{};
        std::int32_t status = check_store_basics(f, &caps, pObjectStoreKey, pDescription, pWritePolicy,
                                                 pQuotaPolicy, pJobRetentionPolicy);
        if (status != 0) return status;
        const char* store = pObjectStoreKey->String;
        // Applied as on create, so a change to the write policy of a teamed store must keep the
        // low-only mode.
        status = check_write_bandwidth(f, pObjectStoreKey, *pWritePolicy, pTeamingPolicy);
        if (status != 0) return status;
        // The no-pass value asks for nothing and skips both tests. For another value the
        // capability is tested first: a count of 2 gives the not-supported error on an appliance
        // without secure erase, and the invalid count error on one that has it.
        if (secureEraseOverwriteCount != OSCMN_SECURE_ERASE_NOPASSCOUNT) {
            if (!caps.SupportSecureErase) return CMD_GOTO(f, OSCLT_ERR_OPERATION_NOT_SUPPORTED);
            // An enumeration argument can hold a number outside its named values, so the accepted
            // counts are listed one by one and the rest are refused.
            switch (secureEraseOverwriteCount) {
                case 1:
                case 3:
                case 5:
                case 7:
                    break;
                default:
                    return CMD_FAIL(f, OSCLT_ERR_INVALID_SECURE_ERASE_OVERWRITE_COUNT,
                                    "Object store secure erase overwrite count validation failed.");
            }
        }
        // Comes after the secure erase tests, so a bad erase count is reported ahead of a bad
        // teaming policy.
        status = check_teaming_policy(f, pTeamingPolicy, caps);
        if (status != 0) return status;
        status = osCltTeamCmd_ModifyObjectStore(team(f), &f.cmd()->ClientCredentialsInternal, pObjectStoreKey,
                                                pDescription, pWritePolicy, pQuotaPolicy, pJobRetentionPolicy,
                                                secureEraseOverwriteCount, pTeamingPolicy);
        if (status != 0)
            return CMD_FAIL(f, status, "Object store %s modification failed with error : %d.", store,
                            static_cast<int>(status));
        // As on create, an error from here means that the descriptors could not be refreshed,
        // after the modification itself had succeeded.
        return refresh_transport_fds(f);
    });
}

// Needs no capability, so the key is its one check. Whether the store exists, or may be deleted,
// is for the teaming layer's status to tell.
std::int32_t osCltCmd_DeleteObjectStore(OSCLT_sSessionHandleType* pCommandSessionHandle,
                                        const OSCMN_sKeyType* pObjectStoreKey) {
    return run_cmd(pCommandSessionHandle, __FILE__, __func__, [&](CallFrame& f) -> std::int32_t {
        LOG_KEY_TYPE_INFO(f.log(), pObjectStoreKey);
        std::int32_t status = check_store_key(f, pObjectStoreKey);
        if (status != 0) return status;
        status = osCltTeamCmd_DeleteObjectStore(team(f), creds(f), pObjectStoreKey);
        if (status != 0)
            return CMD_FAIL(f, status, "Object store %s deletion failed with error : %d.",
                            pObjectStoreKey->String, static_cast<int>(status));
        return OSCLT_ERR_SUCCESS;
    });
}

// Returns stores in portions: the caller gives an array and its size, and gets back the number
// filled, a partial-data flag and the list handle. The consistency status array is not checked
// here and is passed on as given.
std::int32_t osCltCmd_ListObjectStores(
    OSCLT_sSessionHandleType* pCommandSessionHandle,
    const OSCMN_sObjectStoreListFilterType* pObjectStoreListFilter, std::uint32_t objectStoreArraySize,
    OSCMN_sObjectStoreType* pObjectStoreArray,
    OSCLT_sObjectStoreTeamingListConsistencyStatusType* pObjectStoreTeamingListConsistencyStatusArray,
    OSCLT_sCompoundListHandleType* pCompoundListHandle, bool* pPartialData,
    std::uint32_t* pNumObjectStoresReturned) {
    return run_cmd(pCommandSessionHandle, __FILE__, __func__, [&](CallFrame& f) -> std::int32_t {
        LOG_OBJECTSTORE_LIST_FILTER_TYPE_INFO(f.log(), pObjectStoreListFilter);
        CMD_LOG(f, OSCLT_LOG_LEVEL_INFO, "objectStoreArraySize : %u.", objectStoreArraySize);
        LOG_COMPOUND_LIST_HANDLE_TYPE_INFO(f.log(), pCompoundListHandle);
        if (pObjectStoreListFilter == nullptr)
            return CMD_FAIL(f, OSCLT_CLTERR_NULL_PARAMETER,
                            "Invalid parameter : ObjectStoreListFilter is NULL.");
        // The address of a member of a non-null filter cannot be null, so the empty null text is
        // never logged. Being checked as a string and not as a key, an empty filter text is
        // accepted.
        std::int32_t status = check_string(f, &pObjectStoreListFilter->KeyFilter.KeyFilter, "",
                                           OSCLT_ERR_INVALID_OBJECTSTORE_KEY_FILTER,
                                           "Object store key filter string validation failed.");
        if (status != 0) return status;
        if (pObjectStoreArray == nullptr)
            return CMD_FAIL(f, OSCLT_CLTERR_NULL_PARAMETER,
                            "Invalid parameter : Objectstore array handle is NULL.");
        // An array without room for one entry is refused here with the code for a buffer that is
        // too small, not with the null-parameter code.
        if (objectStoreArraySize == 0)
            return CMD_FAIL(f, OSCLT_ERR_LIST_ARRAY_BUFFER_TOO_SMALL,
                            "Invalid parameter : objectStoreArraySize is %u.", objectStoreArraySize);
        // The chain stops at the first missing pointer, so one error is logged per call. The flag
        // and the count are read after the listing, which makes these tests a precondition of the
        // log lines below.
        if ((status = check_pointer(f, pCompoundListHandle,
                                    "Invalid parameter : Objectstore list handle is NULL.")) != 0 ||
            (status = check_pointer(f, pPartialData, "Invalid parameter : Partial data handle is NULL.")) !=
                0 ||
            (status =
                 check_pointer(f, pNumObjectStoresReturned,
                               "Invalid parameter : Number of objectstores returned pointer is NULL.")) != 0)
            return status;
        status =
            osCltTeamCmd_ListObjectStores(team(f), creds(f), pObjectStoreListFilter, objectStoreArraySize,
                                          pObjectStoreArray, pObjectStoreTeamingListConsistencyStatusArray,
                                          pCompoundListHandle, pPartialData, pNumObjectStoresReturned);
        if (status != 0)
            return CMD_FAIL(f, status, "List objectstores failed with error : %d.", static_cast<int>(status));
        // The results are read only after success; on failure the function has already returned
        // without looking at them.
        CMD_LOG(f, OSCLT_LOG_LEVEL_INFO, "Number of objectstores returned : %u.", *pNumObjectStoresReturned);
        CMD_LOG(f, OSCLT_LOG_LEVEL_INFO, "Partial data : %s.", yes_no(*pPartialData));
        // Logged a second time, now as the listing left it, so the log shows the handle before and
        // after the call.
        LOG_COMPOUND_LIST_HANDLE_TYPE_INFO(f.log(), pCompoundListHandle);
        // A single store is logged in full at info level. Any other number, 0 included, goes to
        // the list form at debug level, which keeps long listings out of the ordinary log.
        if (*pNumObjectStoresReturned == 1)
            LOG_OBJECTSTORE_TYPE_INFO(f.log(), pObjectStoreArray);
        else
            LOG_OBJECTSTORE_LIST_TYPE_DEBUG(f.log(), pObjectStoreArray,
                                            static_cast<int>(*pNumObjectStoresReturned));
        return OSCLT_ERR_SUCCESS;
    });
}

// Expands a store under a new teaming policy. Null arguments are reported ahead of a missing
// teaming capability, and the contents of the policy are validated last.
std::int32_t osCltCmd_TeamedExpandObjectStore(OSCLT_sSessionHandleType* pCommandSessionHandle,
                                              const OSCMN_sKeyType* pObjectStoreKey,
                                              const OSCMN_sTeamingPolicyType* pTeamingPolicy) {
    return run_cmd(pCommandSessionHandle, __FILE__, __func__, [&](CallFrame& f) -> std::int32_t {
        LOG_KEY_TYPE_INFO(f.log(), pObjectStoreKey);
        LOG_TEAMING_POLICY_TYPE_INFO(f.log(), pTeamingPolicy);
        OSCMN_sServerCapabilitiesType caps{};
        std::int32_t status = capabilities(f, &caps);
        if (status != 0) return status;
        if ((status = check_store_key(f, pObjectStoreKey)) != 0) return status;
        if ((status = check_pointer(f, pTeamingPolicy, "Invalid parameter : pTeamingPolicy is NULL.")) != 0)
            return status;
        // Tested before the policy is validated, so an appliance without teaming gives the
        // not-supported error whatever the policy contains.
        if (!caps.SupportTeaming) return CMD_GOTO(f, OSCLT_ERR_OPERATION_NOT_SUPPORTED);
        if ((status = check_teaming_policy(f, pTeamingPolicy, caps)) != 0) return status;
        // Takes the full credential record, like create and modify, and is followed by a refresh
        // since the expansion may change the session's connections.
        status = osCltTeamCmd_TeamedExpandObjectStore(team(f), &f.cmd()->ClientCredentialsInternal,
                                                      pObjectStoreKey, pTeamingPolicy);
        if (status != 0)
            return CMD_FAIL(f, status, "Object store %s expansion failed with error : %d.",
                            pObjectStoreKey->String, static_cast<int>(status));
        return refresh_transport_fds(f);
    });
}

// The caller states both the members the store has now and the policy it should end with. Each is
// checked on its own here; the two are not compared with each other before the teaming layer gets
// them.
std::int32_t osCltCmd_TeamedContractObjectStore(OSCLT_sSessionHandleType* pCommandSessionHandle,
                                                const OSCMN_sKeyType* pObjectStoreKey,
                                                const OSCMN_sTeamMembersType* pOriginalTeamMembers,
                                                const OSCMN_sTeamingPolicyType* pNewTeamingPolicy,
                                                bool allowTeamMembersOffline) {
    return run_cmd(pCommandSessionHandle, __FILE__, __func__, [&](CallFrame& f) -> std::int32_t {
        LOG_KEY_TYPE_INFO(f.log(), pObjectStoreKey);
        LOG_TEAM_MEMBERS_TYPE_INFO(f.log(), pOriginalTeamMembers);
        LOG_TEAMING_POLICY_TYPE_INFO(f.log(), pNewTeamingPolicy);
        CMD_LOG(f, OSCLT_LOG_LEVEL_INFO, "allowTeamMembersOffline : %s.", yes_no(allowTeamMembersOffline));
        OSCMN_sServerCapabilitiesType caps{};
        std::int32_t status = capabilities(f, &caps);
        if (status != 0) return status;
        if ((status = check_store_key(f, pObjectStoreKey)) != 0) return status;
        // Both pointers are tested before the capability, in the order of the parameters, so the
        // original members are reported first when both are missing.
        if ((status = check_pointer(f, pOriginalTeamMembers,
                                    "Invalid parameter : pOriginalTeamMembers is NULL.")) != 0 ||
            (status =
                 check_pointer(f, pNewTeamingPolicy, "Invalid parameter : pNewTeamingPolicy is NULL.")) != 0)
            return status;
        if (!caps.SupportTeaming) return CMD_GOTO(f, OSCLT_ERR_OPERATION_NOT_SUPPORTED);
        // The validator's own status is replaced: whatever it finds wrong with the original
        // members, the caller gets the teaming policy error. For the new policy below, the
        // validator's status is returned as it is.
        if (osCltVal_ValidateTeamMembers(f.log(), pOriginalTeamMembers) != 0)
            return CMD_GOTO(f, OSCLT_ERR_INVALID_TEAMING_POLICY);
        if ((status = check_teaming_policy(f, pNewTeamingPolicy, caps)) != 0) return status;
        // allowTeamMembersOffline is only logged and handed on; no check above depends on it.
        status = osCltTeamCmd_TeamedContractObjectStore(team(f), &f.cmd()->ClientCredentialsInternal,
                                                        pObjectStoreKey, pOriginalTeamMembers,
                                                        pNewTeamingPolicy, allowTeamMembersOffline);
        if (status != 0)
            return CMD_FAIL(f, status, "Object store %s contraction failed with error : %d.",
                            pObjectStoreKey->String, static_cast<int>(status));
        // Runs only after a successful contraction, so a failed one leaves the caller's descriptor
        // copy as it was.
        return refresh_transport_fds(f);
    });
}

// Checks both keys, the storage mode, the tags and the metadata before the one call that creates
// the object. The metadata is the one argument that gets no line in the log at entry.
std::int32_t osCltCmd_CreateObject(OSCLT_sSessionHandleType* pCommandSessionHandle,
                                   const OSCMN_sKeyType* pObjectStoreKey, const OSCMN_sKeyType* pObjectKey,
                                   const OSCMN_sObjectStorageModeType* pObjectStorageMode,
                                   const OSCMN_sTagListType* pObjectTagList,
                                   const OSCMN_sObjectMetaType* pObjectMeta) {
    return run_cmd(pCommandSessionHandle, __FILE__, __func__, [&](CallFrame& f) -> std::int32_t {
        LOG_KEY_TYPE_INFO(f.log(), pObjectStoreKey);
        LOG_KEY_TYPE_INFO(f.log(), pObjectKey);
        LOG_STORAGE_MODE_TYPE_INFO(f.log(), pObjectStorageMode);
        LOG_TAG_LIST_TYPE_INFO(f.log(), pObjectTagList);
        std::int32_t status = check_store_and_object_keys(f, pObjectStoreKey, pObjectKey);
        if (status != 0) return status;
        // Both keys have passed by now, so their texts can be used in the messages below.
        const char* object = pObjectKey->String;
        if (pObjectStorageMode == nullptr)
            return CMD_FAIL(f, OSCLT_CLTERR_NULL_PARAMETER,
                            "Invalid parameter : Object %s storage mode is NULL.", object);
        // An upper bound on the enumeration, as with the write bandwidth mode: it depends on fixed
        // block dedupe staying the highest accepted value.
        if (pObjectStorageMode->DedupeMode > OSCMN_DEDUPEMODE_FIXED_BLOCK_DEDUPE)
            return CMD_FAIL(f, OSCLT_ERR_INVALID_STORAGEMODE, "Object storage mode validation failed.");
        // The last argument selects the wording used on create for a missing tag list. This call
        // also reads the capabilities, for the metadata limit alone.
        if ((status = check_tags_and_meta(f, pObjectKey, pObjectTagList, pObjectMeta, true)) != 0)
            return status;
        // Uses the hashed credentials and no descriptor refresh, in contrast to the operations
        // that create or change a store.
        status = osCltTeamCmd_CreateObject(team(f), creds(f), pObjectStoreKey, pObjectKey, pObjectStorageMode,
                                           pObjectTagList, pObjectMeta);
        if (status != 0)
            return CMD_FAIL(f, status, "Object %s (store : %s) creation failed with error : %d.", object,
                            pObjectStoreKey->String, static_cast<int>(status));
        return OSCLT_ERR_SUCCESS;
    });
}

// Both the tag list and the metadata must be given, even if only one is to change. To pass no
// metadata, the caller gives a structure with a null buffer and size 0, not a null pointer.
std::int32_t osCltCmd_ModifyObjectMeta(OSCLT_sSessionHandleType* pCommandSessionHandle,
                                       const OSCMN_sKeyType* pObjectStoreKey,
                                       const OSCMN_sKeyType* pObjectKey,
                                       const OSCMN_sTagListType* pObjectTagList,
                                       const OSCMN_sObjectMetaType* pObjectMeta) {
    return run_cmd(pCommandSessionHandle, __FILE__, __func__, [&](CallFrame& f) -> std::int32_t {
        LOG_KEY_TYPE_INFO(f.log(), pObjectStoreKey);
        LOG_KEY_TYPE_INFO(f.log(), pObjectKey);
        LOG_TAG_LIST_TYPE_INFO(f.log(), pObjectTagList);
        std::int32_t status = check_store_and_object_keys(f, pObjectStoreKey, pObjectKey);
        if (status != 0) return status;
        // The same checks as on create, including the appliance's size limit, so a modification
        // cannot bring in metadata that a creation would have refused.
        if ((status = check_tags_and_meta(f, pObjectKey, pObjectTagList, pObjectMeta, false)) != 0)
            return status;
        status = osCltTeamCmd_ModifyObjectMeta(team(f), creds(f), pObjectStoreKey, pObjectKey, pObjectTagList,
                                               pObjectMeta);
        if (status != 0)
            return CMD_FAIL(f, status, "Object %s (store : %s) modification failed with error : %d.",
                            pObjectKey->String, pObjectStoreKey->String, static_cast<int>(status));
        return OSCLT_ERR_SUCCESS;
    });
}

// Needs nothing beyond the two keys. The status of the teaming layer is returned unchanged, and
// the log line adds the names of the object and its store.
std::int32_t osCltCmd_DeleteObject(OSCLT_sSessionHandleType* pCommandSessionHandle,
                                   const OSCMN_sKeyType* pObjectStoreKey, const OSCMN_sKeyType* pObjectKey) {
    return run_cmd(pCommandSessionHandle, __FILE__, __func__, [&](CallFrame& f) -> std::int32_t {
        LOG_KEY_TYPE_INFO(f.log(), pObjectStoreKey);
        LOG_KEY_TYPE_INFO(f.log(), pObjectKey);
        std::int32_t status = check_store_and_object_keys(f, pObjectStoreKey, pObjectKey);
        if (status != 0) return status;
        status = osCltTeamCmd_DeleteObject(team(f), creds(f), pObjectStoreKey, pObjectKey);
        if (status != 0)
            return CMD_FAIL(f, status, "Object %s (store : %s) deletion failed with error : %d.",
                            pObjectKey->String, pObjectStoreKey->String, static_cast<int>(status));
        return OSCLT_ERR_SUCCESS;
    });
}

// Counts the objects matching a filter without returning them. The filter goes through the same
// check as in osCltCmd_ListObjects, so a filter refused by one is refused by the other.
std::int32_t osCltCmd_ListObjectsCount(OSCLT_sSessionHandleType* pCommandSessionHandle,
                                       const OSCMN_sKeyType* pObjectStoreKey,
                                       const OSCMN_sObjectListFilterType* pObjectListFilter,
                                       std::uint64_t* pNumObjects) {
    return run_cmd(pCommandSessionHandle, __FILE__, __func__, [&](CallFrame& f) -> std::int32_t {
        LOG_KEY_TYPE_INFO(f.log(), pObjectStoreKey);
        LOG_OBJECT_LIST_FILTER_TYPE_INFO(f.log(), pObjectListFilter);
        OSCMN_sServerCapabilitiesType caps{};
        std::int32_t status = capabilities(f, &caps);
        if (status != 0) return status;
        // Here the capability is tested before the arguments, unlike in the store expansion: an
        // appliance without counts answers not supported even when the key is null.
        if (!caps.SupportListCounts) return CMD_GOTO(f, OSCLT_ERR_OPERATION_NOT_SUPPORTED);
        // The filter check uses the capabilities read above. The output pointer is tested last,
        // but still before the call, because the count is read for the log afterwards.
        if ((status = check_store_key(f, pObjectStoreKey)) != 0 ||
            (status = check_object_list_filter(f, caps, pObjectListFilter)) != 0 ||
            (status = check_pointer(f, pNumObjects,
                                    "Invalid parameter : Number of objects pointer is NULL.")) != 0)
            return status;
        status =
            osCltTeamCmd_ListObjectsCount(team(f), creds(f), pObjectStoreKey, pObjectListFilter, pNumObjects);
        if (status != 0)
            return CMD_FAIL(f, status, "Object list count (store : %s) failed with error : %d.",
                            pObjectStoreKey->String, static_cast<int>(status));
        CMD_LOG(f, OSCLT_LOG_LEVEL_INFO, "Number of objects : %lu", static_cast<unsigned long>(*pNumObjects));
        return OSCLT_ERR_SUCCESS;
    });
}

// Lists objects in portions, as osCltCmd_ListObjectStores does for stores, with an optional buffer
// for their metadata. The consistency status array is passed on unchecked.
std::int32_t osCltCmd_ListObjects(
    OSCLT_sSessionHandleType* pCommandSessionHandle, const OSCMN_sKeyType* pObjectStoreKey,
    const OSCMN_sObjectListFilterType* pObjectListFilter, bool includeMeta, bool increasingOrder,
    std::uint32_t objectArraySize, OSCMN_sObjectType* pObjectArray,
    OSCLT_sObjectTeamingListConsistencyStatusType* pObjectTeamingListConsistencyStatusArray,
    OSCMN_sBufferType* pObjectMetaBuffer, OSCLT_sCompoundListHandleType* pCompoundListHandle,
    bool* pPartialData, std::uint32_t* pNumObjectsReturned) {
    return run_cmd(pCommandSessionHandle, __FILE__, __func__, [&](CallFrame& f) -> std::int32_t {
        LOG_KEY_TYPE_INFO(f.log(), pObjectStoreKey);
        LOG_OBJECT_LIST_FILTER_TYPE_INFO(f.log(), pObjectListFilter);
        CMD_LOG(f, OSCLT_LOG_LEVEL_INFO, "includeMeta : %s. increasingOrder : %s. objectArraySize : %u.",
                yes_no(includeMeta), yes_no(increasingOrder), objectArraySize);
        LOG_COMPOUND_LIST_HANDLE_TYPE_INFO(f.log(), pCompoundListHandle);
        OSCMN_sServerCapabilitiesType caps{};
        std::int32_t status = capabilities(f, &caps);
        if (status != 0) return status;
        // The capabilities are already in hand here, since the filter check needs them for the
        // negative tag filter.
        if ((status = check_store_key(f, pObjectStoreKey)) != 0 ||
            (status = check_object_list_filter(f, caps, pObjectListFilter)) != 0 ||
            (status = check_pointer(f, pObjectArray, "Invalid parameter : Object array handle is NULL.")) !=
                0)
            return status;
        if (objectArraySize == 0)
            return CMD_FAIL(f, OSCLT_ERR_LIST_ARRAY_BUFFER_TOO_SMALL,
                            "Invalid parameter : objectArraySize is %u.", objectArraySize);
        // The buffer structure is required even when no metadata is wanted; in that case its
        // contents must be empty.
        if ((status = check_pointer(f, pObjectMetaBuffer, "Invalid parameter : ObjectMetaBuffer is NULL.")) !=
            0)
            return status;
        // Location and size must agree with each other and with includeMeta. With includeMeta
        // true, a buffer of 4096 bytes passes and an empty one fails. With includeMeta false, only
        // a null location with size 0 passes, so a buffer supplied without asking for metadata is
        // refused too.
        const bool noLocation = pObjectMetaBuffer->pBufferLocation == nullptr;
        const bool noSize = pObjectMetaBuffer->BufferSize == 0;
        if (noLocation != noSize || includeMeta == noSize)
            return CMD_FAIL(f, OSCLT_ERR_INVALID_META_BUFFER,
                            "Invalid parameter : Invalid meta data buffer.");
        // Only the increasing order needs a capability; a call with increasingOrder false passes
        // this test on any appliance.
        if (increasingOrder && !caps.SupportListIncreasingOrder)
            return CMD_GOTO(f, OSCLT_ERR_INVALID_LIST_INCREASING_ORDER);
        // These outputs are tested last, so a bad metadata buffer or an unsupported order is
        // reported ahead of a missing handle, flag or count.
        if ((status = check_pointer(f, pCompoundListHandle,
                                    "Invalid parameter : Object list handle is NULL.")) != 0 ||
            (status = check_pointer(f, pPartialData, "Invalid parameter : Partial data handle is NULL.")) !=
                0 ||
            (status = check_pointer(f, pNumObjectsReturned,
                                    "Invalid parameter : Number of objects returned pointer is NULL.")) != 0)
            return status;
        status = osCltTeamCmd_ListObjects(team(f), creds(f), pObjectStoreKey, pObjectListFilter, includeMeta,
                                          increasingOrder, objectArraySize, pObjectArray,
                                          pObjectTeamingListConsistencyStatusArray, pObjectMetaBuffer,
                                          pCompoundListHandle, pPartialData, pNumObjectsReturned);
        if (status != 0)
            return CMD_FAIL(f, status, "Object list (store : %s) failed with error : %d.",
                            pObjectStoreKey->String, static_cast<int>(status));
        CMD_LOG(f, OSCLT_LOG_LEVEL_INFO, "Number of objects returned : %u.", *pNumObjectsReturned);
        // Read from the caller's structure after the call, so the line shows the size as the
        // listing left it.
        CMD_LOG(f, OSCLT_LOG_LEVEL_INFO, "Meta buffer size : %u.", pObjectMetaBuffer->BufferSize);
        CMD_LOG(f, OSCLT_LOG_LEVEL_INFO, "Partial data : %s.", yes_no(*pPartialData));
        LOG_COMPOUND_LIST_HANDLE_TYPE_INFO(f.log(), pCompoundListHandle);
        // The same split as for stores: one object is logged in full, any other number goes to the
        // debug-level list.
        if (*pNumObjectsReturned == 1)
            LOG_OBJECT_TYPE_INFO(f.log(), pObjectArray);
        else
            LOG_OBJECT_LIST_TYPE_DEBUG(f.log(), pObjectArray, static_cast<int>(*pNumObjectsReturned));
        return OSCLT_ERR_SUCCESS;
    });
}

namespace {

// The common body of expanding and contracting an object, which differ only in the teaming call
// and the texts. The public function passes its own name in func, so the log lines name that
// function and not this helper.
std::int32_t teamed_resize_object(OSCLT_sSessionHandleType* pCommandSessionHandle, const char* func,
                                  bool expand, const OSCMN_sKeyType* pObjectStoreKey,
                                  const OSCMN_sKeyType* pObjectKey, std::uint64_t bitmask) {
    return run_cmd(pCommandSessionHandle, __FILE__, func, [&](CallFrame& f) -> std::int32_t {
        LOG_KEY_TYPE_INFO(f.log(), pObjectStoreKey);
        LOG_KEY_TYPE_INFO(f.log(), pObjectKey);
        // PRIx64 supplies the right format for a 64-bit value on each platform, where the width of
        // long differs.
        CMD_LOG(f, OSCLT_LOG_LEVEL_INFO, "Bit mask : %" PRIx64 ".", bitmask);
        std::int32_t status = check_store_and_object_keys(f, pObjectStoreKey, pObjectKey);
        if (status != 0) return status;
        // A zero mask is treated like a missing argument and gets the null-parameter code. Any
        // other value goes on unexamined: a mask of 5 is passed to the teaming layer as it is.
        if (bitmask == 0)
            return CMD_FAIL(f, OSCLT_CLTERR_NULL_PARAMETER,
                            expand ? "Invalid parameter : objectExpansionBitmask is NULL."
                                   : "Invalid parameter : objectContractionBitmask is NULL.");
        // The two calls take the same arguments, so the flag alone picks the direction; swapping
        // them would compile without complaint.
        status =
            expand
                ? osCltTeamCmd_TeamedExpandObject(team(f), creds(f), pObjectStoreKey, pObjectKey, bitmask)
                : osCltTeamCmd_TeamedContractObject(team(f), creds(f), pObjectStoreKey, pObjectKey, bitmask);
        // Both texts are used with the same argument list, so their placeholders must stay equal
        // in kind and order: object, store, error.
        if (status != 0)
            return CMD_FAIL(f, status,
                            expand ? "Object %s (store : %s) expansion failed with error : %d."
                                   : "Object %s (store : %s) contraction failed with error : %d.",
                            pObjectKey->String, pObjectStoreKey->String, static_cast<int>(status));
        // The descriptors are not refreshed after resizing an object, as they are after resizing a
        // store.
        return OSCLT_ERR_SUCCESS;
    });
}

}  // namespace

// __func__ is evaluated here so that the shared body logs under this name. The flag true selects
// expansion.
std::int32_t osCltCmd_TeamedExpandObject(OSCLT_sSessionHandleType* pCommandSessionHandle,
                                         const OSCMN_sKeyType* pObjectStoreKey,
                                         const OSCMN_sKeyType* pObjectKey,
                                         std::uint64_t objectExpansionBitmask) {
    return teamed_resize_object(pCommandSessionHandle, __func__, true, pObjectStoreKey, pObjectKey,
                                objectExpansionBitmask);
}

// The counterpart of the expansion, with the same checks in the same order; false selects
// contraction and its messages.
std::int32_t osCltCmd_TeamedContractObject(OSCLT_sSessionHandleType* pCommandSessionHandle,
                                           const OSCMN_sKeyType* pObjectStoreKey,
                                           const OSCMN_sKeyType* pObjectKey,
                                           std::uint64_t objectContractionBitmask) {
    return teamed_resize_object(pCommandSessionHandle, __func__, false, pObjectStoreKey, pObjectKey,
                                objectContractionBitmask);
}
