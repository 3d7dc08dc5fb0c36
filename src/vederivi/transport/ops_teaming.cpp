// Teaming identities and teamed mode: a fresh teaming UUID (both ports), the appliance's
// default teaming policy, and the teamed mode session that binds a transport to one
// teamed store (and, on the data port, object). All from version 6.
#include "ops_common.hpp"
#include "vederivi/osclt_protocol_records.h"

using namespace osclt_transport;

namespace {

// Feeds only teamed_buffer, which compares it with the size of the expected reply. The teamed mode
// session has a longer request and brings its own figure.
constexpr std::uint32_t kTeamedRequestSize = 1342;  // header, body start, version-11 credentials
constexpr std::uint32_t kUuidReplySize = 56;
constexpr std::uint32_t kPolicyReplySize = 17350;

// The request has no fields of its own, so write_request adds nothing and reports success. The
// reply is a record size followed by the raw UUID bytes, which go straight into the caller's
// struct.
class UuidBody : public OpBody {
  public:
    explicit UuidBody(OSCMN_sTeamingUUIDType* out) : out_(out) {}
    // The other methods use out_ without a null test, so a null pointer has to be turned away
    // here, before reset_outputs writes through it.
    bool arguments_present() const override { return out_ != nullptr; }
    std::int32_t write_request(const OSCLTTBL_sLogContextType*, std::uint8_t, osclt_codec::Cursor&) override {
        return 0;
    }
    void reset_outputs() override { *out_ = OSCMN_sTeamingUUIDType{}; }
    std::int32_t read_reply(const OSCLTTBL_sLogContextType* ctx, std::uint8_t, osclt_codec::Cursor& cur) override {
        // A wrong record size gets its own error code, so it can be told apart from a frame that
        // is too short for the bytes it announces.
        std::int32_t rc = expect_size(ctx, cur, OSCMN_UUID_SIZE, EOSCLT_MOD_TRANSPORT_OS_UUID_RECORD_SIZE_FAILURE,
                                      "CHECK_OS_UUID_RECORD_SIZE, OSCMN_UUID_SIZE=%u, number=%u");
        if (rc != 0) return rc;
        // A correct size field does not prove that the bytes are there. Without this test a
        // cut-off frame would make memcpy read beyond the received data.
        if (!cur.room(OSCMN_UUID_SIZE)) return EOSCLT_MOD_TRANSPORT_UNFRAMING_FRAME_OVERRUN_ERROR;
        std::memcpy(out_->UUID, cur.pos, OSCMN_UUID_SIZE);
        // The copy does not move the cursor, so it is stepped by hand to leave it just behind the
        // record.
        cur.pos += OSCMN_UUID_SIZE;
        return 0;
    }
    void log_outputs(const OSCLTTBL_sLogContextType* ctx) const override {
        OSCLT_LOG_DBG(ctx, rDbgPrv_LogTeamingUUIDType, out_);
    }

  private:
    OSCMN_sTeamingUUIDType* out_;
};

// Shaped like UuidBody, with an empty request and one record back, but the record is structured,
// so its decoding is left to the unframing function.
class DefaultPolicyBody : public OpBody {
  public:
    explicit DefaultPolicyBody(OSCMN_sTeamingPolicyType* out) : out_(out) {}
    bool arguments_present() const override { return out_ != nullptr; }
    std::int32_t write_request(const OSCLTTBL_sLogContextType*, std::uint8_t, osclt_codec::Cursor&) override {
        return 0;
    }
    void reset_outputs() override { std::memset(static_cast<void*>(out_), 0, sizeof *out_); }
    std::int32_t read_reply(const OSCLTTBL_sLogContextType* ctx, std::uint8_t version,
                            osclt_codec::Cursor& cur) override {
        std::int32_t rc = expect_size(ctx, cur, OSCLTTRN_TEAMING_POLICY_RECORD_SIZE,
                                      EOSCLT_MOD_TRANSPORT_OS_TEAMING_POLICY_RECORD_SIZE_FAILURE,
                                      "CHECK_OS_TEAMING_POLICY_RECORD_SIZE, OSCLTTRN_TEAMING_POLICY_RECORD_SIZE=%u, number=%u");
        // Runs only when the announced size matched. The function gets the address of cur.pos
        // along with the base and limit, so this method does no stepping or room test of its own.
        if (rc == 0)
            rc = osCltTrnPrv_UnframeOSTeamingPolicyRecord(ctx, version, cur.base, &cur.pos,
                                                          OSCLTTRN_TEAMING_POLICY_RECORD_SIZE, cur.limit, out_);
        return rc;
    }
    void log_outputs(const OSCLTTBL_sLogContextType* ctx) const override { LOG_TEAMING_POLICY_TYPE_DEBUG(ctx, out_); }

  private:
    OSCMN_sTeamingPolicyType* out_;
};

// Teamed mode: the store key, this member's index, the store's teaming UUID and, on the
// data port, the object key; the member's store (and object) record back.
class TeamedModeBody : public OpBody {
  public:
    // Keeps the pointers and copies nothing, so the arguments must stay valid until run_exchange
    // returns. With data false, objectKey and object may be null, because every use of them is
    // guarded by data_.
    TeamedModeBody(const OSCMN_sKeyType* storeKey, std::uint8_t index, const OSCMN_sTeamingUUIDType* uuid,
                   const OSCMN_sKeyType* objectKey, OSCMN_sObjectStoreType* store, OSCMN_sObjectType* object,
                   bool data)
        : storeKey_(storeKey), index_(index), uuid_(uuid), objectKey_(objectKey), store_(store), object_(object),
          data_(data) {}
    bool arguments_present() const override {
        // The two object pointers count only on the data port. The command port passes null for
        // both and still has to get through.
        return storeKey_ != nullptr && uuid_ != nullptr && store_ != nullptr &&
               (!data_ || (objectKey_ != nullptr && object_ != nullptr));
    }
    void log_arguments(const OSCLTTBL_sLogContextType* ctx) const override {
        // The same arguments are logged at info level on the data port and at debug level on the
        // command port. log_outputs makes the same choice.
        const OSCLT_eLogLevelType level = data_ ? OSCLT_LOG_LEVEL_INFO : OSCLT_LOG_LEVEL_DEBUG;
        TRN_LOG_AT(ctx, level, kSrc, "pTeamedObjectStoreKey:");
        LOG_LEVEL_CHECK(ctx, level, rDbgPrv_LogKeyType, storeKey_);
        TRN_LOG_AT(ctx, level, kSrc, "teamMemberIndex:%u", static_cast<unsigned>(index_));
        LOG_LEVEL_CHECK(ctx, level, rDbgPrv_LogTeamingUUIDType, uuid_);
        if (data_) {
            TRN_LOG_AT(ctx, level, kSrc, "pTeamedObjectKey:");
            LOG_LEVEL_CHECK(ctx, level, rDbgPrv_LogKeyType, objectKey_);
        }
    }
    std::int32_t write_request(const OSCLTTBL_sLogContextType* ctx, std::uint8_t, osclt_codec::Cursor& cur) override {
        // Field order is fixed by the protocol: store key, one byte of index, one zero byte, a
        // four-byte UUID length, the UUID, then the object key on the data port. Each step runs
        // only if rc is still 0, so the first failure ends the request and is the one returned.
        std::int32_t rc = put_string(ctx, cur, storeKey_->StringSize, storeKey_->String);
        if (rc == 0) rc = osclt_codec::put_uint(ctx, cur, index_, 1);
        if (rc == 0) rc = osclt_codec::put_uint(ctx, cur, 0, 1);
        if (rc == 0) rc = osclt_codec::put_uint(ctx, cur, OSCMN_UUID_SIZE, 4);
        if (rc == 0) rc = osclt_codec::put_bytes(ctx, cur, uuid_->UUID, OSCMN_UUID_SIZE);
        // The object key comes last, so the command port's request is the same sequence simply
        // ending one field earlier.
        if (rc == 0 && data_) rc = put_string(ctx, cur, objectKey_->StringSize, objectKey_->String);
        return rc;
    }
    void reset_outputs() override {
        // Clears the whole struct, so fields the reply never reaches read as zero and not as
        // leftovers from an earlier call.
        std::memset(static_cast<void*>(store_), 0, sizeof *store_);
        if (data_) std::memset(static_cast<void*>(object_), 0, sizeof *object_);
    }
    std::int32_t read_reply(const OSCLTTBL_sLogContextType* ctx, std::uint8_t version,
                            osclt_codec::Cursor& cur) override {
        // The store record comes first on both ports. Its expected size depends on the negotiated
        // version, so it is looked up for each reply and not held as a constant.
        std::int32_t rc = get_record(ctx, cur, version, object_store_size(version),
                                     EOSCLT_MOD_TRANSPORT_OS_OBJECT_STORE_RECORD_SIZE_FAILURE,
                                     "CHECK_OS_OBJECT_STORE_RECORD_SIZE, OSCLTTRN_OBJECT_STORE_RECORD_SIZE=%u, number=%u",
                                     osCltTrnPrv_UnframeOSObjectStoreRecord, store_);
        // The command port's reply ends after the store record. On the data port a bad store
        // record also stops here, since the cursor would not stand at the start of the object
        // record.
        if (rc != 0 || !data_) return rc;
        rc = expect_size(ctx, cur, object_size(version), EOSCLT_MOD_TRANSPORT_OS_OBJECT_RECORD_SIZE_FAILURE,
                         "CHECK_OS_OBJECT_RECORD_SIZE, OSCLTTRN_OBJECT_RECORD_SIZE=%u, number=%u");
        // The unframing function insists on a place to report a metadata offset. This operation
        // passes no metadata on, so the value stays local.
        std::uint32_t metaOffset = 0;
        if (rc == 0)
            rc = osCltTrnPrv_UnframeOSObjectRecord(ctx, version, cur.base, &cur.pos, object_size(version), cur.limit,
                                                   object_, &metaOffset);
        // Done whether or not the object record could be read, so the caller never receives a
        // metadata pointer from this call.
        object_->ObjectMeta.pMetaData = nullptr;
        return rc;
    }
    void log_outputs(const OSCLTTBL_sLogContextType* ctx) const override {
        const OSCLT_eLogLevelType level = data_ ? OSCLT_LOG_LEVEL_INFO : OSCLT_LOG_LEVEL_DEBUG;
        LOG_LEVEL_CHECK(ctx, level, rDbgPrv_LogObjectStoreType, store_);
        if (data_) LOG_LEVEL_CHECK(ctx, level, rDbgPrv_LogObjectType, object_);
    }

  private:
    const OSCMN_sKeyType* storeKey_;
    std::uint8_t index_;
    const OSCMN_sTeamingUUIDType* uuid_;
    const OSCMN_sKeyType* objectKey_;
    OSCMN_sObjectStoreType* store_;
    OSCMN_sObjectType* object_;
    bool data_;
};

// From a successful teamed mode on, the transport's log lines carry the member's index.
template <class Ctx>
void label_member(Ctx* t, OSCLTTBL_eLogModuleType module, const char* base, std::uint8_t index) {
    // Socket and server address are passed again together with the index, so the call needs a
    // transport that is still connected. Both teamed mode sessions therefore call it only after a
    // successful exchange.
    osCltTrnPrv_SetTubeLogSessionInfo(&t->LogContext, module, base, true, t->SocketFD, true, &t->ServerAddress, true,
                                      index);
}

// Sizes the command port's frame buffer for whichever is larger, request or reply, because one
// buffer serves both directions.
std::uint32_t teamed_buffer(const OSCLTTBL_sLogContextType* ctx, std::uint32_t replySize) {
    TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "calcFrameSize %d, calcUnframeSize %d. \n",
               static_cast<int>(kTeamedRequestSize), static_cast<int>(replySize));
    // For the UUID call the request decides, 1342 against 56. For the default policy the reply
    // does, 17350 against 1342. The extension is added on top in either case.
    return (replySize > kTeamedRequestSize ? replySize : kTeamedRequestSize) + OSCLTTRN_FRAMEBUFFER_EXTENSION;
}

}  // namespace

std::int32_t osCltTrnCmd_TeamedGetUUID(CmdTransport* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                       OSCMN_sTeamingUUIDType* pUUID) {
    // Has to come before the row is built, since teamed_buffer is handed the address of the
    // transport's log context.
    if (pContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    // The row is a local and not a static constant because its buffer size is computed, and
    // logged, on each call. The 6 is the lowest protocol version for the operation.
    const OpRow row{"osCltTrnCmd_TeamedGetUUID", 64, 6, teamed_buffer(&pContext->LogContext, kUuidReplySize), -1};
    UuidBody body(pUUID);
    return run_exchange(pContext, row, ExchangeRules{}, pCredentials, body);
}

std::int32_t osCltTrnCmd_TeamedGetDefaultTeamingPolicy(CmdTransport* pContext,
                                                       const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                                       OSCMN_sTeamingPolicyType* pTeamingPolicy) {
    if (pContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    // Differs from the UUID row in name, opcode and reply size. Here the reply is the larger side
    // and sets the buffer.
    const OpRow row{"osCltTrnCmd_TeamedGetDefaultTeamingPolicy", 65, 6,
                    teamed_buffer(&pContext->LogContext, kPolicyReplySize), -1};
    DefaultPolicyBody body(pTeamingPolicy);
    return run_exchange(pContext, row, ExchangeRules{}, pCredentials, body);
}

std::int32_t osCltTrnCmd_TeamedModeSession(CmdTransport* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                           const OSCMN_sKeyType* pTeamedObjectStoreKey, std::uint8_t teamMemberIndex,
                                           const OSCMN_sTeamingUUIDType* pTeamedObjectStoreUUID,
                                           OSCMN_sObjectStoreType* pObjectStore) {
    if (pContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    // Only the low byte of the stored value is the version.
    const std::uint8_t version = static_cast<std::uint8_t>(pContext->ProtocolVersion & 0xFF);
    constexpr std::uint32_t kTeamedModeRequestSize = 1624;
    // The size is needed before run_exchange gets to see the row's minimum version. A version
    // below 6 is therefore sized as 6: version 4 asks for the record size of 6, while version 11
    // asks for its own.
    const std::uint32_t reply = 36 + 4 + object_store_size(version < 6 ? 6 : version);
    const OpRow row{"osCltTrnCmd_TeamedModeSession", RPC_TeamedModeSession, 6,
                    larger_plus_extension(&pContext->LogContext, kTeamedModeRequestSize, reply), -1};
    // The nulls stand for the object key and the object, which the final false tells the body to
    // leave alone.
    TeamedModeBody body(pTeamedObjectStoreKey, teamMemberIndex, pTeamedObjectStoreUUID, nullptr, pObjectStore, nullptr,
                        false);
    const std::int32_t rc = run_exchange(pContext, row, ExchangeRules{}, pCredentials, body);
    // The label uses the index found in the returned store record, not the teamMemberIndex
    // argument. After a failure that record may be empty or partly filled, so the old label stays.
    if (rc == 0)
        label_member(pContext, Port<CmdTransport>::kModule, Port<CmdTransport>::kBaseText,
                     pObjectStore->ObjectStoreTeaming.TeamMemberIndex);
    return rc;
}

std::int32_t osCltTrnData_TeamedGetUUID(DataTransport* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                        OSCMN_sTeamingUUIDType* pUUID) {
    if (pContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    // Opcodes are numbered per port: this operation is 63 here and 64 on the command port, where
    // 64 on this port is the teamed mode session. Nothing in the row depends on the transport, so
    // it can be a constant.
    static constexpr OpRow kRow{"osCltTrnData_TeamedGetUUID", 63, 6, 0, OSCLTTRN_API_TEAMED_GET_UUID};
    UuidBody body(pUUID);
    ExchangeRules rules;
    rules.credentialsLabel = true;
    return run_exchange(pContext, kRow, rules, pCredentials, body);
}

std::int32_t osCltTrnData_TeamedModeSession(DataTransport* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                            const OSCMN_sKeyType* pTeamedObjectStoreKey, std::uint8_t teamMemberIndex,
                                            const OSCMN_sTeamingUUIDType* pTeamedObjectStoreUUID,
                                            const OSCMN_sKeyType* pTeamedObjectKey,
                                            OSCMN_sObjectStoreType* pObjectStore, OSCMN_sObjectType* pObject) {
    if (pContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    static constexpr OpRow kRow{"osCltTrnData_TeamedModeSession", 64, 6, 0, OSCLTTRN_API_TEAMED_MODE_SESSION};
    // The final true turns on the object key in the request and the object record in the reply,
    // and makes both object pointers mandatory.
    TeamedModeBody body(pTeamedObjectStoreKey, teamMemberIndex, pTeamedObjectStoreUUID, pTeamedObjectKey, pObjectStore,
                        pObject, true);
    const std::int32_t rc = run_exchange(pContext, kRow, info_entry(true), pCredentials, body);
    // As on the command port, the index comes from the reply's store record and the label changes
    // only on success.
    if (rc == 0)
        label_member(pContext, Port<DataTransport>::kModule, Port<DataTransport>::kBaseText,
                     pObjectStore->ObjectStoreTeaming.TeamMemberIndex);
    return rc;
}
