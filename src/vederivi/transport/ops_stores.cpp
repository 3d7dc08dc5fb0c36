// Object-store commands on the command port: create, modify, delete and list (one page
// per call). Each is a row and a body on the common exchange.
#include "ops_common.hpp"
#include "vederivi/osclt_protocol_records.h"
#include "vederivi/osclt_protocol_records_ext.h"

using namespace osclt_transport;

namespace {

// Accepts the five overwrite counts that erase_name can name: 0, 1, 3, 5 and 7.
// ModifyStoreBody::write_request asks before it frames the count, so a 2 or an 8 ends the request
// with an error. A count added here also needs a case in erase_name, or the log will show it as
// unknown.
bool valid_erase_count(std::uint32_t n) {
    return n == 0 || n == 1 || n == 3 || n == 5 || n == 7;
}

// Teaming record out (from version 6) and its team-member change byte.
std::int32_t put_store_teaming(const OSCLTTBL_sLogContextType* ctx, osclt_codec::Cursor& cur, std::uint8_t version,
                               const OSCMN_sObjectStoreTeamingType* teaming, OSCMNI_eTeamMemberChangeType change) {
    // The version is not tested here. Each caller does that, because below version 6 neither the
    // record nor the change byte belongs in the request. The record goes first, and a failure in
    // it skips the byte.
    std::int32_t rc = put_record(ctx, cur, version, OSCLTTRN_OBJECT_STORE_TEAMING_RECORD_SIZE,
                                 osCltTrnPrv_FrameOSObjectStoreTeamingRecord, teaming);
    // Only the low eight bits of the enum are framed, so a change value has to lie between 0 and
    // 255 to go out as given.
    if (rc == 0) rc = osclt_codec::put_uint(ctx, cur, static_cast<std::uint8_t>(change), 1);
    return rc;
}

// Create, modify and delete: the teaming record comes back from version 6.
class StoreChangeBody : public OpBody {
  public:
    // Stores the pointers without copying what they point to, so the key and the teaming record
    // must outlive the exchange. Nulls are accepted here and are left to arguments_present in the
    // derived classes.
    StoreChangeBody(const OSCMN_sKeyType* key, OSCMN_sObjectStoreTeamingType* teaming,
                    OSCMNI_eTeamMemberChangeType change)
        : key_(key), teaming_(teaming), change_(change) {}
    // teaming_ is both input and output: write_request frames it and read_reply fills it. Clearing
    // it is therefore right only after the request has been framed; any earlier and the request
    // would carry an empty teaming record.
    void reset_outputs() override { *teaming_ = OSCMN_sObjectStoreTeamingType{}; }
    std::int32_t read_reply(const OSCLTTBL_sLogContextType* ctx, std::uint8_t version,
                            osclt_codec::Cursor& cur) override {
        // Below version 6 nothing is taken from the cursor and the result is success, so teaming_
        // keeps what it held, which is the empty record once reset_outputs has run.
        if (version < 6) return 0;
        return get_record(ctx, cur, version, OSCLTTRN_OBJECT_STORE_TEAMING_RECORD_SIZE,
                          EOSCLT_MOD_TRANSPORT_OS_OBJECT_STORE_TEAMING_RECORD_SIZE_FAILURE,
                          "CHECK_OS_OBJECT_STORE_TEAMING_RECORD_SIZE, "
                          "OSCLTTRN_OBJECT_STORE_TEAMING_RECORD_SIZE=%u, number=%u",
                          osCltTrnPrv_UnframeOSObjectStoreTeamingRecord, teaming_);
    }
    // Prints teaming_ whatever the version, so below version 6 the log shows the cleared record
    // and not something the reply contained.
    void log_outputs(const OSCLTTBL_sLogContextType* ctx) const override {
        LOG_OBJECT_STORE_TEAMING_TYPE_DEBUG(ctx, teaming_);
    }

  protected:
    void log_key(const OSCLTTBL_sLogContextType* ctx) const {
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "pObjectStoreKey:");
        LOG_KEY_TYPE_DEBUG(ctx, key_);
    }
    // Prints the change as its full number, before put_store_teaming narrows it to one byte for
    // the request.
    void log_teaming(const OSCLTTBL_sLogContextType* ctx) const {
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "pObjectStoreTeaming:");
        LOG_OBJECT_STORE_TEAMING_TYPE_DEBUG(ctx, teaming_);
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "teamMemberChange:");
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "%d", static_cast<int>(change_));
    }
    // Borrowed from the caller, as teaming_ is; this class releases neither.
    const OSCMN_sKeyType* key_;
    OSCMN_sObjectStoreTeamingType* teaming_;
    OSCMNI_eTeamMemberChangeType change_;
};

// Groups the pointers that create and modify have in common, so that both can pass one value to
// put_store_head. Copying the struct copies only the pointers, and what they point to stays with
// the caller.
struct StorePolicies {
    const OSCMN_sStringType* description;
    const OSCMN_sWritePolicyType* write;
    const OSCMN_sQuotaPolicyType* quota;
    const OSCMN_sJobRetentionPolicyType* retention;
    // put_store_head leaves this one out. It goes out only from version 6 and only after the
    // fields that create and modify add in between, so each write_request frames it separately.
    const OSCMN_sTeamingPolicyType* teamingPolicy;
    // The answer does not depend on the version: a null teamingPolicy gives false even below
    // version 6, where the policy is not sent.
    bool present() const {
        return description != nullptr && write != nullptr && quota != nullptr && retention != nullptr &&
               teamingPolicy != nullptr;
    }
};

// Key, description and the three policies every create and modify sends first.
std::int32_t put_store_head(const OSCLTTBL_sLogContextType* ctx, osclt_codec::Cursor& cur, std::uint8_t version,
                            const OSCMN_sKeyType* key, const StorePolicies& p) {
    // Each step runs only while rc is 0, so the first failure is the one returned and nothing is
    // framed after it. These five parts have no version test, and their order is the order in the
    // request; the parts that vary by version come after them.
    std::int32_t rc = put_string(ctx, cur, key->StringSize, key->String);
    if (rc == 0) rc = put_string(ctx, cur, p.description->StringSize, p.description->String);
    if (rc == 0)
        rc = put_record(ctx, cur, version, OSCLTTRN_WRITE_POLICY_RECORD_SIZE, osCltTrnPrv_FrameOSWritePolicyRecord,
                        p.write);
    if (rc == 0)
        rc = put_record(ctx, cur, version, OSCLTTRN_QUOTA_POLICY_RECORD_SIZE, osCltTrnPrv_FrameOSQuotaPolicyRecord,
                        p.quota);
    if (rc == 0)
        rc = put_record(ctx, cur, version, OSCLTTRN_JOB_RETENTION_POLICY_RECORD_SIZE,
                        osCltTrnPrv_FrameOSJobRetentionPolicyRecord, p.retention);
    return rc;
}

// Adds the encryption policy and the dedupe store name to the common head. The reply side comes
// unchanged from StoreChangeBody, so a change to how the teaming record is read there affects
// create, modify and delete alike.
class CreateStoreBody : public StoreChangeBody {
  public:
    CreateStoreBody(const OSCMN_sKeyType* key, const StorePolicies& p,
                    const OSCMN_sStorageEncryptionPolicyType* encryption, const OSCMN_sStringType* dedupeStore,
                    OSCMN_sObjectStoreTeamingType* teaming, OSCMNI_eTeamMemberChangeType change)
        : StoreChangeBody(key, teaming, change), p_(p), encryption_(encryption), dedupeStore_(dedupeStore) {}
    // Has to hold before write_request runs, which reads through the key, the description and the
    // dedupe store name without testing them. The encryption policy and the teaming parts are
    // required at each version, so what a caller must pass does not vary with the protocol.
    bool arguments_present() const override {
        return key_ != nullptr && p_.present() && encryption_ != nullptr && dedupeStore_ != nullptr &&
               teaming_ != nullptr;
    }
    void log_arguments(const OSCLTTBL_sLogContextType* ctx) const override {
        log_key(ctx);
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "pDescription:");
        LOG_STRING_TYPE_DEBUG(ctx, p_.description);
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "pWritePolicy:");
        LOG_WRITE_POLICY_TYPE_DEBUG(ctx, p_.write);
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "pQuotaPolicy:");
        LOG_QUOTA_POLICY_TYPE_DEBUG(ctx, p_.quota);
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "pJobRetentionPolicy:");
        LOG_JOB_RETENTION_POLICY_TYPE_DEBUG(ctx, p_.retention);
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "pStorageEncryptionPolicy:");
        LOG_STORAGE_ENCRYPTION_POLICY_TYPE_DEBUG(ctx, encryption_);
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "pTeamingPolicy:");
        LOG_TEAMING_POLICY_TYPE_DEBUG(ctx, p_.teamingPolicy);
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "pDedupeStoreName:");
        LOG_STRING_TYPE_DEBUG(ctx, dedupeStore_);
        log_teaming(ctx);
    }
    // The layout grows with the version. Version 4 sends the head and the dedupe store name.
    // Version 5 puts the encryption policy between those two. Version 6 puts the teaming policy
    // after the encryption policy and ends with the teaming record and the change byte.
    std::int32_t write_request(const OSCLTTBL_sLogContextType* ctx, std::uint8_t version,
                               osclt_codec::Cursor& cur) override {
        std::int32_t rc = put_store_head(ctx, cur, version, key_, p_);
        if (rc == 0 && version >= 5)
            rc = put_record(ctx, cur, version, OSCLTTRN_STORAGE_ENCRYPTION_POLICY_RECORD_SIZE,
                            osCltTrnPrv_FrameOSStorageEncryptionPolicyRecord, encryption_);
        if (rc == 0 && version >= 6)
            rc = put_record(ctx, cur, version, OSCLTTRN_TEAMING_POLICY_RECORD_SIZE,
                            osCltTrnPrv_FrameOSTeamingPolicyRecord, p_.teamingPolicy);
        // This name is sent at each version and sits between two parts that need version 6, which
        // is why those two tests cannot be merged into one block without changing the layout.
        if (rc == 0) rc = put_string(ctx, cur, dedupeStore_->StringSize, dedupeStore_->String);
        if (rc == 0 && version >= 6) rc = put_store_teaming(ctx, cur, version, teaming_, change_);
        return rc;
    }

  private:
    // A copy and not a reference, because the constructor is given a braced temporary that is gone
    // once the body has been built.
    StorePolicies p_;
    const OSCMN_sStorageEncryptionPolicyType* encryption_;
    const OSCMN_sStringType* dedupeStore_;
};

// Shares the head and the reply with create but differs in the middle: an overwrite count stands
// where create has the encryption policy, and no dedupe store name is sent.
class ModifyStoreBody : public StoreChangeBody {
  public:
    ModifyStoreBody(const OSCMN_sKeyType* key, const StorePolicies& p, OSCMN_eSecureEraseOverwriteCountType erase,
                    OSCMN_sObjectStoreTeamingType* teaming, OSCMNI_eTeamMemberChangeType change)
        : StoreChangeBody(key, teaming, change), p_(p), erase_(erase) {}
    // erase_ is a plain value, so there is no null to test. Its range is left to write_request,
    // which gives a bad count an error code of its own.
    bool arguments_present() const override { return key_ != nullptr && p_.present() && teaming_ != nullptr; }
    void log_arguments(const OSCLTTBL_sLogContextType* ctx) const override {
        log_key(ctx);
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "pDescription:");
        LOG_STRING_TYPE_DEBUG(ctx, p_.description);
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "pWritePolicy:");
        LOG_WRITE_POLICY_TYPE_DEBUG(ctx, p_.write);
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "pQuotaPolicy:");
        LOG_QUOTA_POLICY_TYPE_DEBUG(ctx, p_.quota);
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "pJobRetentionPolicy:");
        LOG_JOB_RETENTION_POLICY_TYPE_DEBUG(ctx, p_.retention);
        // No range check comes before this, so the name can be "unknown" for a count that
        // write_request then refuses.
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "SecureEraseOverwriteCount = %u (%s)",
                   static_cast<unsigned>(erase_), erase_name());
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "pTeamingPolicy:");
        LOG_TEAMING_POLICY_TYPE_DEBUG(ctx, p_.teamingPolicy);
        log_teaming(ctx);
    }
    // At version 7 the request is the head, the count, the teaming policy, the teaming record and
    // the change byte. At version 6 the count drops out and the rest keeps its order. Below
    // version 6 only the head is sent.
    std::int32_t write_request(const OSCLTTBL_sLogContextType* ctx, std::uint8_t version,
                               osclt_codec::Cursor& cur) override {
        std::int32_t rc = put_store_head(ctx, cur, version, key_, p_);
        // Below version 7 the count is neither checked nor sent, so the caller's value has no
        // effect on the request.
        if (rc == 0 && version >= 7) {
            const auto n = static_cast<std::uint32_t>(erase_);
            // The check stands before put_uint so that a bad count adds nothing to the cursor.
            // With 2, for example, the log gets number=2 and the method returns the overwrite
            // count failure, although the head has been framed by then.
            if (!valid_erase_count(n)) {
                TRN_LOG_ERROR(ctx, kSrc, "CHECK_OS_SECURE_ERASE_OVERWRITE_COUNT number=%u", n);
                return EOSCLT_MOD_TRANSPORT_OS_SECURE_ERASE_OVERWRITE_COUNT_FAILURE;
            }
            // Two bytes wide, though the accepted values would fit in one. The width is part of
            // the layout: another width would move the teaming policy that follows.
            rc = osclt_codec::put_uint(ctx, cur, n, 2);
        }
        if (rc == 0 && version >= 6)
            rc = put_record(ctx, cur, version, OSCLTTRN_TEAMING_POLICY_RECORD_SIZE,
                            osCltTrnPrv_FrameOSTeamingPolicyRecord, p_.teamingPolicy);
        if (rc == 0 && version >= 6) rc = put_store_teaming(ctx, cur, version, teaming_, change_);
        return rc;
    }

  private:
    // Must cover the same values as valid_erase_count. The default case is needed because
    // log_arguments calls this with a count that has not been checked. The results are string
    // literals, so the pointer stays valid after the call.
    const char* erase_name() const {
        switch (static_cast<std::uint32_t>(erase_)) {
            case 0: return "OSCMN_SECURE_ERASE_NOPASSCOUNT";
            case 1: return "OSCMN_SECURE_ERASE_ONEPASS";
            case 3: return "OSCMN_SECURE_ERASE_THREEPASS";
            case 5: return "OSCMN_SECURE_ERASE_FIVEPASS";
            case 7: return "OSCMN_SECURE_ERASE_SEVENPASS";
            default: return "unknown";
        }
    }
    StorePolicies p_;
    OSCMN_eSecureEraseOverwriteCountType erase_;
};

// Has no state of its own. The key, the teaming record and the change held by the base are the
// whole request, so the base constructor is inherited as it is.
class DeleteStoreBody : public StoreChangeBody {
  public:
    using StoreChangeBody::StoreChangeBody;
    // teaming_ is required even below version 6, where it is not sent, because the inherited
    // reset_outputs writes through it without looking at the version.
    bool arguments_present() const override { return key_ != nullptr && teaming_ != nullptr; }
    void log_arguments(const OSCLTTBL_sLogContextType* ctx) const override {
        log_key(ctx);
        log_teaming(ctx);
    }
    std::int32_t write_request(const OSCLTTBL_sLogContextType* ctx, std::uint8_t version,
                               osclt_codec::Cursor& cur) override {
        // Below version 6 the key alone makes up the request. From version 6 the teaming record
        // and the change byte follow it, as they do at the end of create and modify.
        std::int32_t rc = put_string(ctx, cur, key_->StringSize, key_->String);
        if (rc == 0 && version >= 6) rc = put_store_teaming(ctx, cur, version, teaming_, change_);
        return rc;
    }
};

// Frames a filter and the wanted page size, then unpacks one page of stores into the caller's
// array. handle_ serves both directions: it is handed over when the request is framed and again
// when the head of the reply is read. array_ must have room for arraySize_ entries.
class ListStoresBody : public OpBody {
  public:
    ListStoresBody(const OSCMN_sObjectStoreListFilterType* filter, std::uint32_t arraySize,
                   OSCMN_sObjectStoreType* array, OSCMN_sListHandleType* handle, bool* partial, std::uint32_t* count)
        : filter_(filter), arraySize_(arraySize), array_(array), handle_(handle), partial_(partial), count_(count) {}
    // arraySize_ is not tested, so a size of 0 gets through, but array_ must be non-null even
    // then.
    bool arguments_present() const override {
        return filter_ != nullptr && array_ != nullptr && handle_ != nullptr && partial_ != nullptr &&
               count_ != nullptr;
    }
    void log_arguments(const OSCLTTBL_sLogContextType* ctx) const override {
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "pObjectStoreListFilter:");
        LOG_OBJECTSTORE_LIST_FILTER_TYPE_DEBUG(ctx, filter_);
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "Object Store array size : %u.", arraySize_);
        LOG_LIST_HANDLE_TYPE_DEBUG(ctx, handle_);
    }
    std::int32_t write_request(const OSCLTTBL_sLogContextType* ctx, std::uint8_t version,
                               osclt_codec::Cursor& cur) override {
        std::int32_t rc = put_record(ctx, cur, version, OSCLTTRN_OBJECTSTORE_LIST_FILTER_RECORD_SIZE,
                                     osCltTrnPrv_FrameOSObjectStoreListFilter, filter_);
        // handle_ is an input at this point, and reset_outputs is given the same pointer, so the
        // reset belongs after the request has been framed.
        if (rc == 0) rc = put_list_tail(ctx, cur, version, arraySize_, handle_);
        return rc;
    }
    void reset_outputs() override {
        reset_list_outputs(array_, arraySize_, handle_, partial_, count_);
    }
    std::int32_t read_reply(const OSCLTTBL_sLogContextType* ctx, std::uint8_t version,
                            osclt_codec::Cursor& cur) override {
        // The handle, the partial flag and the count come ahead of the stores. A failure returns
        // at once, because *count_ is then no usable limit for the loop below.
        std::int32_t rc = read_list_head(ctx, cur, version, handle_, partial_, arraySize_, count_);
        if (rc != 0) return rc;
        // The record size depends on the version and not on the store, so one lookup serves the
        // whole page.
        const std::uint32_t storeSize = object_store_size(version);
        // *count_ is the only limit on the index, so it must be no more than arraySize_ once
        // read_list_head has returned 0. A count of 0 skips the loop and gives success. The first
        // record that fails ends it, with the entries before that one already filled.
        for (std::uint32_t i = 0; i < *count_ && rc == 0; ++i) {
            rc = get_record(ctx, cur, version, storeSize, EOSCLT_MOD_TRANSPORT_OS_OBJECT_STORE_RECORD_SIZE_FAILURE,
                            "CHECK_OS_OBJECT_STORE_RECORD_SIZE, OSCLTTRN_OBJECT_STORE_RECORD_SIZE=%u, number=%u",
                            osCltTrnPrv_UnframeOSObjectStoreRecord, &array_[i]);
        }
        return rc;
    }
    void log_outputs(const OSCLTTBL_sLogContextType* ctx) const override {
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "NumObjectStoresReturned: %u", *count_);
        log_list_tail(ctx, *partial_, handle_);
    }

  private:
    const OSCMN_sObjectStoreListFilterType* filter_;
    std::uint32_t arraySize_;
    OSCMN_sObjectStoreType* array_;
    OSCMN_sListHandleType* handle_;
    bool* partial_;
    std::uint32_t* count_;
};

// Request at its largest (version 11) and the reply for a page of arraySize stores.
constexpr std::uint32_t kListStoresFrameSize = 1652;
// The part of the reply that does not grow with the number of stores. The list command adds it
// once to the room for the records.
constexpr std::uint32_t kListStoresReplyFixed = 83;

}  // namespace

// Only pContext is tested here; the other pointers are left to CreateStoreBody::arguments_present.
// pObjectStoreTeaming is framed into the request and then overwritten for the reply, so a caller
// that still needs its original values must keep a copy.
std::int32_t osCltTrnCmd_CreateObjectStore(CmdTransport* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                           const OSCMN_sKeyType* pObjectStoreKey, const OSCMN_sStringType* pDescription,
                                           const OSCMN_sWritePolicyType* pWritePolicy,
                                           const OSCMN_sQuotaPolicyType* pQuotaPolicy,
                                           const OSCMN_sJobRetentionPolicyType* pJobRetentionPolicy,
                                           const OSCMN_sStorageEncryptionPolicyType* pStorageEncryptionPolicy,
                                           const OSCMN_sTeamingPolicyType* pTeamingPolicy,
                                           const OSCMN_sStringType* pDedupeStoreName,
                                           OSCMN_sObjectStoreTeamingType* pObjectStoreTeaming,
                                           OSCMNI_eTeamMemberChangeType teamMemberChange) {
    if (pContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    // The row can be a compile-time constant because nothing in it depends on the call, unlike the
    // one the list command builds.
    static constexpr OpRow kRow{"osCltTrnCmd_CreateObjectStore", 37, 0, 0, -1};
    // The inner braces fill StorePolicies by position, so their order has to follow the order of
    // its fields: description, write, quota, retention, teaming policy.
    CreateStoreBody body(pObjectStoreKey, {pDescription, pWritePolicy, pQuotaPolicy, pJobRetentionPolicy, pTeamingPolicy},
                         pStorageEncryptionPolicy, pDedupeStoreName, pObjectStoreTeaming, teamMemberChange);
    return run_exchange(pContext, kRow, ExchangeRules{}, pCredentials, body);
}

// From version 7, an overwrite count other than 0, 1, 3, 5 or 7 is refused while the request is
// being framed. pObjectStoreTeaming is input and output here, as it is in create.
std::int32_t osCltTrnCmd_ModifyObjectStore(CmdTransport* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                           const OSCMN_sKeyType* pObjectStoreKey, const OSCMN_sStringType* pDescription,
                                           const OSCMN_sWritePolicyType* pWritePolicy,
                                           const OSCMN_sQuotaPolicyType* pQuotaPolicy,
                                           const OSCMN_sJobRetentionPolicyType* pJobRetentionPolicy,
                                           OSCMN_eSecureEraseOverwriteCountType secureEraseOverwriteCount,
                                           const OSCMN_sTeamingPolicyType* pTeamingPolicy,
                                           OSCMN_sObjectStoreTeamingType* pObjectStoreTeaming,
                                           OSCMNI_eTeamMemberChangeType teamMemberChange) {
    if (pContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    static constexpr OpRow kRow{"osCltTrnCmd_ModifyObjectStore", 38, 0, 0, -1};
    ModifyStoreBody body(pObjectStoreKey, {pDescription, pWritePolicy, pQuotaPolicy, pJobRetentionPolicy, pTeamingPolicy},
                         secureEraseOverwriteCount, pObjectStoreTeaming, teamMemberChange);
    return run_exchange(pContext, kRow, ExchangeRules{}, pCredentials, body);
}

// pObjectStoreTeaming must be non-null even for a caller with no interest in teaming, since
// DeleteStoreBody requires it and the reply side writes to it.
std::int32_t osCltTrnCmd_DeleteObjectStore(CmdTransport* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                           const OSCMN_sKeyType* pObjectStoreKey,
                                           OSCMN_sObjectStoreTeamingType* pObjectStoreTeaming,
                                           OSCMNI_eTeamMemberChangeType teamMemberChange) {
    if (pContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    static constexpr OpRow kRow{"osCltTrnCmd_DeleteObjectStore", 39, 0, 0, -1};
    DeleteStoreBody body(pObjectStoreKey, pObjectStoreTeaming, teamMemberChange);
    return run_exchange(pContext, kRow, ExchangeRules{}, pCredentials, body);
}

// Works out its own buffer size from the caller's array size, because a page of store records can
// be far larger than the request. The size check comes before the body is built, so an array that
// is too large is refused before the pointers are tested.
std::int32_t osCltTrnCmd_ListObjectStores(CmdTransport* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                          const OSCMN_sObjectStoreListFilterType* pObjectStoreListFilter,
                                          std::uint32_t objectStoreArraySize, OSCMN_sObjectStoreType* pObjectStoreArray,
                                          OSCMN_sListHandleType* pListHandle, bool* pPartialData,
                                          std::uint32_t* pNumObjectStoresReturned) {
    // Has to come first, since the next statement already reads ProtocolVersion through the
    // pointer.
    if (pContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    // Only the low byte is used as the version, so 0x0107 counts as 7.
    const std::uint8_t version = static_cast<std::uint8_t>(pContext->ProtocolVersion & 0xFF);
    // Room per store: the record at its largest for the version range, with its u32 size;
    // version 11's record is one byte longer than version 7's.
    const std::uint64_t perStore =
        version >= 11 ? OSCLTTRN_OBJECT_STORE_RECORD_SIZE_V11 + 4 : version >= 7 ? 18106u : 18096u;
    // Computed in 64 bits, where the product cannot wrap for a 32-bit array size. At version 7 an
    // array of 10 needs 18106 * 10 + 83 = 181143 bytes, and an array of 0 needs 83.
    const std::uint64_t unframe = perStore * objectStoreArraySize + kListStoresReplyFixed;
    // The row has a single size, which must be enough for the request as well as the reply. With 0
    // stores the 1652 bytes of the request win over 83; with the 10 stores above, 181143 wins.
    const std::uint64_t larger = unframe > kListStoresFrameSize ? unframe : kListStoresFrameSize;
    // Keeps the cast to 32 bits below from cutting the size short. The compression allowance
    // counts towards the limit although the row's size leaves it out. At version 7 an array of
    // 237213 stores already needs more than UINT32_MAX for its records alone and is refused.
    if (larger + OSCLTTRN_FRAMEBUFFER_EXTENSION + OSCLTPRV_BODY_COMPRESSION_OVERHEAD_ALLOWANCE > UINT32_MAX)
        return OSCLT_ERR_INTERNAL_ERROR;
    TRN_LOG_AT(&pContext->LogContext, OSCLT_LOG_LEVEL_DEBUG, kSrc, "calcFrameSize %d, calcUnframeSize %d. \n",
               static_cast<int>(kListStoresFrameSize), static_cast<int>(unframe));
    // Built for each call, since the fourth field holds the size just computed, where the other
    // store commands have 0. The cast loses nothing after the check above.
    const OpRow row{"osCltTrnCmd_ListObjectStores", 36, 0,
                    static_cast<std::uint32_t>(larger + OSCLTTRN_FRAMEBUFFER_EXTENSION), -1};
    ListStoresBody body(pObjectStoreListFilter, objectStoreArraySize, pObjectStoreArray, pListHandle, pPartialData,
                        pNumObjectStoresReturned);
    return run_exchange(pContext, row, ExchangeRules{}, pCredentials, body);
}
