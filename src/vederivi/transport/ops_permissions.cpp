// Client permissions and server properties on the command port, from version 5: the
// checking switch, permissions records with their passwords, a store's client list, and
// the copy-job policies and session limits. A client password never reaches a log line.
#include "ops_common.hpp"

using namespace osclt_transport;

namespace {

// Goes into the row of every operation below, so it is the one place to change the lowest version
// they accept.
constexpr std::uint8_t kFirstVersion = 5;
// Passed beside the request frame size when a buffer is sized for a call with no reply fields. The
// frame sizes used below run from 1344 to 2129, so each is well above it.
constexpr std::uint32_t kBareReply = 36;
// Printed wherever a password's text would otherwise appear, in debug lines and in the validation
// error. Its length is fixed and does not follow the password's.
constexpr const char* kMasked = "******";

// A password travels like any counted string but is validated without showing it.
std::int32_t put_password(const OSCLTTBL_sLogContextType* ctx, osclt_codec::Cursor& cur,
                          const OSCMN_sStringType* password) {
    // Validation comes before the first put, so a rejected password leaves the request cursor
    // untouched. The secret variant of the validator is used here, and the error line prints the
    // mask where put-string errors elsewhere print the text.
    if (osCltVal_ValidateStringSecret(ctx, password->String, password->StringSize, OSCMN_MAX_STRING_SIZE, true) != 0) {
        TRN_LOG_ERROR(ctx, kSrc, "String validation failure [%s], EOSCLT_MOD_TRANSPORT_OBJECT_STORE_STRING_FAILURE",
                      kMasked);
        return EOSCLT_MOD_TRANSPORT_OS_OBJECT_STORE_STRING_FAILURE;
    }
    // The length goes first in four bytes, then the whole field at its fixed width. An
    // eight-character password sends 8 followed by OSCMN_MAX_STRING_SIZE bytes, so the space taken
    // in the frame does not vary with the password.
    std::int32_t rc = osclt_codec::put_uint(ctx, cur, password->StringSize, 4);
    if (rc == 0) rc = osclt_codec::put_bytes(ctx, cur, password->String, OSCMN_MAX_STRING_SIZE);
    return rc;
}

// Passwords must be logged through here and not through log_string, which prints the text. The
// size is the real one; the text is the mask.
void log_password(const OSCLTTBL_sLogContextType* ctx, const OSCMN_sStringType* password) {
    TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "pClientPassword:");
    TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "StringSize = %u, String = %s", password->StringSize, kMasked);
}

void log_string(const OSCLTTBL_sLogContextType* ctx, const char* label, const OSCMN_sStringType* s) {
    // The label is passed as an argument and not as the format, so a percent sign in it would
    // print literally.
    TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "%s", label);
    LOG_STRING_TYPE_DEBUG(ctx, s);
}

// Sizes the buffer for operations that get no fields back, whose read_reply just returns 0.
// Operations that return a list work out their own size from the caller's array.
std::uint32_t bare_buffer(const OSCLTTBL_sLogContextType* ctx, std::uint32_t frame) {
    return larger_plus_extension(ctx, frame, kBareReply);
}

// Sends both policies and both limits in one request. There is no way to mark one as unchanged, so
// a caller who wants to alter a single value has to supply the current values of the other three.
class ServerPropertiesSetBody : public OpBody {
  public:
    ServerPropertiesSetBody(const OSCMN_sBlackoutPolicyType* blackout, const OSCMN_sThrottlePolicyType* throttle,
                            std::uint64_t copySessions, std::uint64_t dataSessions)
        : blackout_(blackout), throttle_(throttle), copySessions_(copySessions), dataSessions_(dataSessions) {}
    // The limits are passed by value and cannot be missing; they go out as given, zero included,
    // without a range check.
    bool arguments_present() const override { return blackout_ != nullptr && throttle_ != nullptr; }
    void log_arguments(const OSCLTTBL_sLogContextType* ctx) const override {
        OSCLT_LOG_DBG(ctx, rDbgPrv_LogBlackoutPolicyTypeRecord, blackout_);
        OSCLT_LOG_DBG(ctx, rDbgPrv_LogThrottlePolicyTypeRecord, throttle_);
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "originCopySessionsLimit : %lu.",
                   static_cast<unsigned long>(copySessions_));
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "dataSessionsLimit : %lu.", static_cast<unsigned long>(dataSessions_));
    }
    std::int32_t write_request(const OSCLTTBL_sLogContextType* ctx, std::uint8_t version,
                               osclt_codec::Cursor& cur) override {
        // The order is the wire order: blackout record, throttle record, copy session limit, data
        // session limit. Each step runs only if the one before returned 0, so the first error is
        // the one reported.
        std::int32_t rc = put_record(ctx, cur, version, OSCLTTRN_BLACKOUT_POLICY_RECORD_SIZE_V5,
                                     osCltTrnPrv_FrameOSBlackoutPolicyRecord, blackout_);
        if (rc == 0)
            rc = put_record(ctx, cur, version, OSCLTTRN_THROTTLE_POLICY_RECORD_SIZE,
                            osCltTrnPrv_FrameOSThrottlePolicyRecord, throttle_);
        if (rc == 0) rc = osclt_codec::put_uint(ctx, cur, copySessions_, 8);
        if (rc == 0) rc = osclt_codec::put_uint(ctx, cur, dataSessions_, 8);
        return rc;
    }
    std::int32_t read_reply(const OSCLTTBL_sLogContextType*, std::uint8_t, osclt_codec::Cursor&) override { return 0; }

  private:
    const OSCMN_sBlackoutPolicyType* blackout_;
    const OSCMN_sThrottlePolicyType* throttle_;
    std::uint64_t copySessions_;
    std::uint64_t dataSessions_;
};

// Carries a single switch. It has no pointers to check, so arguments_present is left as inherited.
class CheckingBody : public OpBody {
  public:
    explicit CheckingBody(bool enabled) : enabled_(enabled) {}
    void log_arguments(const OSCLTTBL_sLogContextType* ctx) const override {
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "isClientPermissionsCheckingEnabled : %s.", enabled_ ? "yes" : "no");
    }
    std::int32_t write_request(const OSCLTTBL_sLogContextType* ctx, std::uint8_t, osclt_codec::Cursor& cur) override {
        // Two bytes go out, the flag and a constant zero: enabling sends 1 and 0, disabling sends
        // 0 and 0.
        std::int32_t rc = osclt_codec::put_uint(ctx, cur, enabled_ ? 1 : 0, 1);
        if (rc == 0) rc = osclt_codec::put_uint(ctx, cur, 0, 1);
        return rc;
    }
    std::int32_t read_reply(const OSCLTTBL_sLogContextType*, std::uint8_t, osclt_codec::Cursor&) override { return 0; }

  private:
    bool enabled_;
};

// Create (record and password) and modify (record alone).
class PermissionsBody : public OpBody {
  public:
    // The create flag, and not the password pointer, decides whether a password belongs to the
    // request. That lets a null password on create be refused instead of being taken for a modify.
    PermissionsBody(const OSCMN_sClientPermissionsType* permissions, const OSCMN_sStringType* password, bool create)
        : permissions_(permissions), password_(password), create_(create) {}
    // Modify passes with a null password; create needs both pointers.
    bool arguments_present() const override { return permissions_ != nullptr && (!create_ || password_ != nullptr); }
    void log_arguments(const OSCLTTBL_sLogContextType* ctx) const override {
        LOG_CLIENT_PERMISSIONS_TYPE_DEBUG(ctx, permissions_);
        // The flag guards a null pointer here, since a modify has no password to log.
        if (create_) log_password(ctx, password_);
    }
    std::int32_t write_request(const OSCLTTBL_sLogContextType* ctx, std::uint8_t version,
                               osclt_codec::Cursor& cur) override {
        std::int32_t rc = put_record(ctx, cur, version, OSCLTTRN_CLIENT_PERMISSIONS_RECORD_SIZE,
                                     osCltTrnPrv_FrameOSClientPermissionsRecord, permissions_);
        // The password follows the record directly and is sent on create alone. A modify request
        // ends with the record, so changing a password takes the separate password call.
        if (rc == 0 && create_) rc = put_password(ctx, cur, password_);
        return rc;
    }
    std::int32_t read_reply(const OSCLTTBL_sLogContextType*, std::uint8_t, osclt_codec::Cursor&) override { return 0; }

  private:
    const OSCMN_sClientPermissionsType* permissions_;
    const OSCMN_sStringType* password_;
    bool create_;
};

// Up to two counted strings: (identifier), (identifier, password) or (store key, identifier).
class StringsBody : public OpBody {
  public:
    // A null second label means that there is just one string. The label and not the pointer is
    // the marker, so a second string that was required but came in null can still be told apart.
    StringsBody(const char* firstLabel, const OSCMN_sStringType* first, const char* secondLabel,
                const OSCMN_sStringType* second, bool secondIsPassword)
        : firstLabel_(firstLabel), first_(first), secondLabel_(secondLabel), second_(second),
          password_(secondIsPassword) {}
    bool arguments_present() const override {
        // Deleting permissions passes no second label and needs the identifier alone. Changing a
        // password with a null password has a label but no string, so it is reported as missing.
        return first_ != nullptr && (secondLabel_ == nullptr || second_ != nullptr);
    }
    void log_arguments(const OSCLTTBL_sLogContextType* ctx) const override {
        log_string(ctx, firstLabel_, first_);
        if (secondLabel_ == nullptr) return;
        // The flag picks the masked logger here and the secret validator in write_request. Both
        // must follow the same flag, or the password would be printed by one of the two paths.
        // log_password writes its own label, so secondLabel_ is not used for it.
        if (password_) {
            log_password(ctx, second_);
        } else {
            log_string(ctx, secondLabel_, second_);
        }
    }
    std::int32_t write_request(const OSCLTTBL_sLogContextType* ctx, std::uint8_t, osclt_codec::Cursor& cur) override {
        std::int32_t rc = put_string(ctx, cur, first_->StringSize, first_->String);
        // By now second_ is known to be set if the arguments were checked, because a label without
        // a string does not pass arguments_present.
        if (rc == 0 && secondLabel_ != nullptr)
            rc = password_ ? put_password(ctx, cur, second_) : put_string(ctx, cur, second_->StringSize, second_->String);
        return rc;
    }
    std::int32_t read_reply(const OSCLTTBL_sLogContextType*, std::uint8_t, osclt_codec::Cursor&) override { return 0; }

  private:
    // The body keeps pointers and copies nothing, so labels and strings must outlive the exchange.
    // The labels are literals and the strings belong to the caller or, for a store key, to
    // run_store_permission.
    const char* firstLabel_;
    const OSCMN_sStringType* first_;
    const char* secondLabel_;
    const OSCMN_sStringType* second_;
    bool password_;
};

// The two lists: client-permissions records, or a store's client identifiers.
class ClientListBody : public OpBody {
  public:
    // A non-null identifiers_ selects the store's client list, and a null one the permissions
    // list. Each public list call passes null for the array it does not use, and every method
    // below branches on that pointer.
    ClientListBody(const OSCMN_sKeyType* storeKey, std::uint32_t arraySize, OSCMN_sClientPermissionsType* records,
                   OSCMN_sStringType* identifiers, OSCMN_sListHandleType* handle, bool* partial, std::uint32_t* count)
        : storeKey_(storeKey), arraySize_(arraySize), records_(records), identifiers_(identifiers), handle_(handle),
          partial_(partial), count_(count) {}
    bool arguments_present() const override {
        // A store listing called with a null identifier array looks like a permissions listing
        // here. It then fails on records_, which that call always passes as null, so the mistake
        // is still caught.
        const bool array = identifiers_ != nullptr ? storeKey_ != nullptr : records_ != nullptr;
        return array && handle_ != nullptr && partial_ != nullptr && count_ != nullptr;
    }
    void log_arguments(const OSCLTTBL_sLogContextType* ctx) const override {
        if (identifiers_ != nullptr) {
            TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "pObjectStoreKey:");
            LOG_KEY_TYPE_DEBUG(ctx, storeKey_);
            TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "Client Identifier Array Size : %u.", arraySize_);
        } else {
            TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "Client Permissions Array Size : %u.", arraySize_);
        }
        LOG_LIST_HANDLE_TYPE_DEBUG(ctx, handle_);
    }
    std::int32_t write_request(const OSCLTTBL_sLogContextType* ctx, std::uint8_t version,
                               osclt_codec::Cursor& cur) override {
        // Only the store listing starts with a key; after that both requests have the same tail of
        // array size and list handle.
        std::int32_t rc = identifiers_ != nullptr ? put_string(ctx, cur, storeKey_->StringSize, storeKey_->String) : 0;
        if (rc == 0) rc = put_list_tail(ctx, cur, version, arraySize_, handle_);
        return rc;
    }
    void reset_outputs() override {
        // The branches differ just in the element type of the array to be cleared, which is why
        // the two pointers cannot be merged into one expression.
        if (identifiers_ != nullptr)
            reset_list_outputs(identifiers_, arraySize_, handle_, partial_, count_);
        else
            reset_list_outputs(records_, arraySize_, handle_, partial_, count_);
    }
    std::int32_t read_reply(const OSCLTTBL_sLogContextType* ctx, std::uint8_t version,
                            osclt_codec::Cursor& cur) override {
        // The loop below indexes the caller's array up to *count_ and has no other bound. The
        // comparison with arraySize_ therefore has to be settled by the time read_list_head
        // returns 0.
        std::int32_t rc = read_list_head(ctx, cur, version, handle_, partial_, arraySize_, count_);
        for (std::uint32_t i = 0; rc == 0 && i < *count_; ++i) {
            if (identifiers_ == nullptr) {
                rc = get_record(ctx, cur, version, OSCLTTRN_CLIENT_PERMISSIONS_RECORD_SIZE,
                                EOSCLT_MOD_TRANSPORT_OS_CLIENT_PERMISSIONS_RECORD_SIZE_FAILURE,
                                "CHECK_OS_CLIENT_PERMISSIONS_RECORD_SIZE, OSCLTTRN_CLIENT_PERMISSIONS_RECORD_SIZE=%u, "
                                "number=%u",
                                osCltTrnPrv_UnframeOSClientPermissionsRecord, &records_[i]);
                // Skips the identifier handling. An error from get_record is not lost: the loop
                // condition tests rc before the next entry is read.
                continue;
            }
            OSCMN_sStringType& id = identifiers_[i];
            std::uint64_t size = 0;
            // An identifier arrives as a four-byte length and then the full fixed-width field,
            // whatever the length says. The cursor thus moves by the same amount for each entry,
            // and a short identifier does not shift the next one.
            rc = osclt_codec::get_uint(ctx, cur, 4, &size);
            if (rc == 0) {
                id.StringSize = static_cast<std::uint32_t>(size);
                rc = osclt_codec::get_bytes(ctx, cur, id.String, OSCMN_MAX_STRING_SIZE);
            }
            // Validation needs both the length and the bytes, so it follows the copy into the
            // caller's entry. A rejected entry and those before it stay in the array, so a caller
            // must check the result before using any of them.
            if (rc == 0 && osCltVal_ValidateString(ctx, id.String, id.StringSize, OSCMN_MAX_STRING_SIZE) != 0) {
                TRN_LOG_ERROR(ctx, kSrc,
                              "String validation failure [%.*s], EOSCLT_MOD_TRANSPORT_OBJECT_STORE_STRING_FAILURE",
                              static_cast<int>(OSCMN_MAX_STRING_SIZE), id.String);
                rc = EOSCLT_MOD_TRANSPORT_OS_OBJECT_STORE_STRING_FAILURE;
            }
        }
        return rc;
    }
    void log_outputs(const OSCLTTBL_sLogContextType* ctx) const override {
        if (identifiers_ != nullptr) {
            TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "NumClientIdentifiersReturned: %u", *count_);
            TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "Client Identifiers Returned : ");
            // Walks the returned count and not the array size, so entries that the reply did not
            // fill are not logged.
            for (std::uint32_t i = 0; i < *count_; ++i) LOG_STRING_TYPE_DEBUG(ctx, &identifiers_[i]);
        } else {
            TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "NumClientPermissionsReturned: %u", *count_);
            for (std::uint32_t i = 0; i < *count_; ++i) LOG_CLIENT_PERMISSIONS_TYPE_DEBUG(ctx, &records_[i]);
        }
        log_list_tail(ctx, *partial_, handle_);
    }

  private:
    const OSCMN_sKeyType* storeKey_;
    std::uint32_t arraySize_;
    OSCMN_sClientPermissionsType* records_;
    OSCMN_sStringType* identifiers_;
    // Used in both directions: the request sends the caller's handle, and the reply head writes to
    // it.
    OSCMN_sListHandleType* handle_;
    bool* partial_;
    std::uint32_t* count_;
};

// A store key in the counted-string form the two-string body sends.
OSCMN_sStringType as_string(const OSCMN_sKeyType& key) {
    // Zeroed first, then the size and the text field are copied. The parameter is a reference, so
    // a caller with a null key pointer has to deal with that before calling.
    OSCMN_sStringType out{};
    out.StringSize = key.StringSize;
    // The copy below takes the source's whole field by the destination's size, so a change to
    // either width must stop the build.
    static_assert(sizeof out.String == sizeof key.String);
    std::memcpy(out.String, key.String, sizeof out.String);
    return out;
}

// Common tail of the calls that get no fields back. It reads t->LogContext while building the row,
// so each caller must have ruled out a null transport.
std::int32_t run_bare(CmdTransport* t, const char* name, std::uint8_t opcode, std::uint32_t frame,
                      const OSCMNI_sCredentialsSecureModeType* creds, OpBody& body) {
    // Built on each call, since the buffer size is computed at run time from the frame. The last
    // field is -1 here, where the data port rows give an API identifier.
    const OpRow row{name, opcode, kFirstVersion, bare_buffer(&t->LogContext, frame), -1};
    return run_exchange(t, row, ExchangeRules{}, creds, body);
}

// A store's permission for one client, granted or withdrawn: the store key and the
// client identifier, nothing back.
std::int32_t run_store_permission(CmdTransport* t, const char* name, std::uint8_t opcode,
                                  const OSCMNI_sCredentialsSecureModeType* credentials, const OSCMN_sKeyType* storeKey,
                                  const OSCMN_sStringType* client) {
    // Tested here for both public calls, which pass their context on without looking at it.
    if (t == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    // A missing store key must reach the body as null, or an empty key would be sent in its place.
    // So key is filled with an empty string for form's sake, but its address is passed only when
    // the caller gave a key. It has to stay a local of this function because the body points at it
    // until run_bare returns.
    const OSCMN_sStringType key = storeKey != nullptr ? as_string(*storeKey) : OSCMN_sStringType{};
    StringsBody body("pObjectStoreKey:", storeKey != nullptr ? &key : nullptr, "pClientIdentifier:", client, false);
    return run_bare(t, name, opcode, 1862, credentials, body);
}

}  // namespace

std::int32_t osCltTrnCmd_SetServerProperties(CmdTransport* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                             const OSCMN_sBlackoutPolicyType* pCopyJobBlackoutPolicy,
                                             const OSCMN_sThrottlePolicyType* pCopyJobThrottlePolicy,
                                             std::uint64_t originCopySessionsLimit, std::uint64_t dataSessionsLimit) {
    if (pContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    // The two limits have the same type and the compiler will not notice a swap: copy sessions
    // come first, then data sessions, as in the request.
    ServerPropertiesSetBody body(pCopyJobBlackoutPolicy, pCopyJobThrottlePolicy, originCopySessionsLimit,
                                 dataSessionsLimit);
    return run_bare(pContext, "osCltTrnCmd_SetServerProperties", 54, 1697, pCredentials, body);
}

std::int32_t osCltTrnCmd_SetClientPermissionsChecking(CmdTransport* pContext,
                                                      const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                                      bool isClientPermissionsCheckingEnabled) {
    if (pContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    // The body lives on the stack for the length of the exchange, as in the other calls here;
    // run_exchange is done with it when it returns.
    CheckingBody body(isClientPermissionsCheckingEnabled);
    return run_bare(pContext, "osCltTrnCmd_SetClientPermissionsChecking", 55, 1344, pCredentials, body);
}

std::int32_t osCltTrnCmd_CreateClientPermissions(CmdTransport* pContext,
                                                 const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                                 const OSCMN_sClientPermissionsType* pClientPermissions,
                                                 const OSCMN_sStringType* pClientPassword) {
    if (pContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    PermissionsBody body(pClientPermissions, pClientPassword, true);
    // The frame is 260 larger than the 1869 of a modify, whose request differs just by the missing
    // password.
    return run_bare(pContext, "osCltTrnCmd_CreateClientPermissions", 57, 2129, pCredentials, body);
}

std::int32_t osCltTrnCmd_ModifyClientPermissions(CmdTransport* pContext,
                                                 const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                                 const OSCMN_sClientPermissionsType* pClientPermissions) {
    if (pContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    // With the flag false, the null password is neither checked nor read.
    PermissionsBody body(pClientPermissions, nullptr, false);
    return run_bare(pContext, "osCltTrnCmd_ModifyClientPermissions", 58, 1869, pCredentials, body);
}

std::int32_t osCltTrnCmd_ModifyClientPassword(CmdTransport* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                              const OSCMN_sStringType* pClientIdentifier,
                                              const OSCMN_sStringType* pClientPassword) {
    if (pContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    // The final true marks the second string as a password. With false it would go through the
    // ordinary validator and have its text logged.
    StringsBody body("pClientIdentifier:", pClientIdentifier, "pClientPassword:", pClientPassword, true);
    return run_bare(pContext, "osCltTrnCmd_ModifyClientPassword", 59, 1862, pCredentials, body);
}

std::int32_t osCltTrnCmd_DeleteClientPermissions(CmdTransport* pContext,
                                                 const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                                 const OSCMN_sStringType* pClientIdentifier) {
    if (pContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    // Both the second label and the second string are null, which makes this the one-string form.
    // Its frame is 1602, against 1862 for the two-string requests.
    StringsBody body("pClientIdentifier:", pClientIdentifier, nullptr, nullptr, false);
    return run_bare(pContext, "osCltTrnCmd_DeleteClientPermissions", 60, 1602, pCredentials, body);
}

std::int32_t osCltTrnCmd_AddObjectStoreClientPermission(CmdTransport* pContext,
                                                        const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                                        const OSCMN_sKeyType* pObjectStoreKey,
                                                        const OSCMN_sStringType* pClientIdentifier) {
    // A null context is turned away inside run_store_permission, so there is no test here.
    return run_store_permission(pContext, "osCltTrnCmd_AddObjectStoreClientPermission", 62, pCredentials,
                                pObjectStoreKey, pClientIdentifier);
}

std::int32_t osCltTrnCmd_RemoveObjectStoreClientPermission(CmdTransport* pContext,
                                                           const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                                           const OSCMN_sKeyType* pObjectStoreKey,
                                                           const OSCMN_sStringType* pClientIdentifier) {
    return run_store_permission(pContext, "osCltTrnCmd_RemoveObjectStoreClientPermission",
                                RPC_RemoveObjectStoreClientPermission, pCredentials, pObjectStoreKey,
                                pClientIdentifier);
}

std::int32_t osCltTrnCmd_ListClientPermissions(CmdTransport* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                               std::uint32_t clientPermissionsArraySize,
                                               OSCMN_sClientPermissionsType* pClientPermissionsArray,
                                               OSCMN_sListHandleType* pListHandle, bool* pPartialData,
                                               std::uint32_t* pNumClientPermissionsReturned) {
    if (pContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    // The buffer must hold the request or the largest reply for the array. Two records need 83 + 2
    // * 527 = 1137, less than 1387; three need 1664, which is more. The product is taken in 64
    // bits because about 8.2 million records would already wrap a 32-bit one.
    const std::uint32_t buffer =
        larger_plus_extension(&pContext->LogContext, 1387, 83 + std::uint64_t{527} * clientPermissionsArraySize);
    // A size of zero is treated as failure, and the call ends before any row or body exists.
    if (buffer == 0) return OSCLT_ERR_INTERNAL_ERROR;
    const OpRow row{"osCltTrnCmd_ListClientPermissions", 56, kFirstVersion, buffer, -1};
    // The null identifier array selects the permissions list, so the null store key in front is
    // neither checked nor sent.
    ClientListBody body(nullptr, clientPermissionsArraySize, pClientPermissionsArray, nullptr, pListHandle,
                        pPartialData, pNumClientPermissionsReturned);
    return run_exchange(pContext, row, ExchangeRules{}, pCredentials, body);
}

std::int32_t osCltTrnCmd_ListObjectStoreClientPermissions(
    CmdTransport* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials, const OSCMN_sKeyType* pObjectStoreKey,
    std::uint32_t clientIdentifierArraySize, OSCMN_sStringType* pClientIdentifierArray,
    OSCMN_sListHandleType* pListHandle, bool* pPartialData, std::uint32_t* pNumClientIdentifiersReturned) {
    if (pContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    // The same sizing with 260 for each identifier: six need 1643, just under 1647, and seven need
    // 1903. The array size given by the caller thus sets the size of the buffer.
    const std::uint32_t buffer =
        larger_plus_extension(&pContext->LogContext, 1647, 83 + std::uint64_t{260} * clientIdentifierArraySize);
    if (buffer == 0) return OSCLT_ERR_INTERNAL_ERROR;
    const OpRow row{"osCltTrnCmd_ListObjectStoreClientPermissions", 61, kFirstVersion, buffer, -1};
    // The null in the records position matters: it makes a null identifier array fail the argument
    // check.
    ClientListBody body(pObjectStoreKey, clientIdentifierArraySize, nullptr, pClientIdentifierArray, pListHandle,
                        pPartialData, pNumClientIdentifiersReturned);
    return run_exchange(pContext, row, ExchangeRules{}, pCredentials, body);
}
