// Teaming identities on the command port: a fresh teaming UUID and the appliance's
// default teaming policy. Both from version 6; the request is the credentials alone.
#include "ops_common.hpp"
#include "vederivi/osclt_protocol_records.h"

using namespace osclt_transport;

namespace {

constexpr std::uint32_t kTeamedRequestSize = 1342;  // header, body start, version-11 credentials
constexpr std::uint32_t kUuidReplySize = 56;
constexpr std::uint32_t kPolicyReplySize = 17350;

class UuidBody : public OpBody {
  public:
    explicit UuidBody(OSCMN_sTeamingUUIDType* out) : out_(out) {}
    bool arguments_present() const override { return out_ != nullptr; }
    std::int32_t write_request(const OSCLTTBL_sLogContextType*, std::uint8_t, osclt_codec::Cursor&) override {
        return 0;
    }
    void reset_outputs() override { *out_ = OSCMN_sTeamingUUIDType{}; }
    std::int32_t read_reply(const OSCLTTBL_sLogContextType* ctx, std::uint8_t, osclt_codec::Cursor& cur) override {
        std::int32_t rc = expect_size(ctx, cur, OSCMN_UUID_SIZE, EOSCLT_MOD_TRANSPORT_OS_UUID_RECORD_SIZE_FAILURE,
                                      "CHECK_OS_UUID_RECORD_SIZE, OSCMN_UUID_SIZE=%u, number=%u");
        if (rc != 0) return rc;
        if (!cur.room(OSCMN_UUID_SIZE)) return EOSCLT_MOD_TRANSPORT_UNFRAMING_FRAME_OVERRUN_ERROR;
        std::memcpy(out_->UUID, cur.pos, OSCMN_UUID_SIZE);
        cur.pos += OSCMN_UUID_SIZE;
        return 0;
    }
    void log_outputs(const OSCLTTBL_sLogContextType* ctx) const override {
        OSCLT_LOG_DBG(ctx, rDbgPrv_LogTeamingUUIDType, out_);
    }

  private:
    OSCMN_sTeamingUUIDType* out_;
};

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
        if (rc == 0)
            rc = osCltTrnPrv_UnframeOSTeamingPolicyRecord(ctx, version, cur.base, &cur.pos,
                                                          OSCLTTRN_TEAMING_POLICY_RECORD_SIZE, cur.limit, out_);
        return rc;
    }
    void log_outputs(const OSCLTTBL_sLogContextType* ctx) const override { LOG_TEAMING_POLICY_TYPE_DEBUG(ctx, out_); }

  private:
    OSCMN_sTeamingPolicyType* out_;
};

std::uint32_t teamed_buffer(const OSCLTTBL_sLogContextType* ctx, std::uint32_t replySize) {
    TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "calcFrameSize %d, calcUnframeSize %d. \n",
               static_cast<int>(kTeamedRequestSize), static_cast<int>(replySize));
    return (replySize > kTeamedRequestSize ? replySize : kTeamedRequestSize) + OSCLTTRN_FRAMEBUFFER_EXTENSION;
}

}  // namespace

std::int32_t osCltTrnCmd_TeamedGetUUID(CmdTransport* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                       OSCMN_sTeamingUUIDType* pUUID) {
    if (pContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    const OpRow row{"osCltTrnCmd_TeamedGetUUID", 64, 6, teamed_buffer(&pContext->LogContext, kUuidReplySize), -1};
    UuidBody body(pUUID);
    return run_exchange(pContext, row, ExchangeRules{}, pCredentials, body);
}

std::int32_t osCltTrnCmd_TeamedGetDefaultTeamingPolicy(CmdTransport* pContext,
                                                       const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                                       OSCMN_sTeamingPolicyType* pTeamingPolicy) {
    if (pContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    const OpRow row{"osCltTrnCmd_TeamedGetDefaultTeamingPolicy", 65, 6,
                    teamed_buffer(&pContext->LogContext, kPolicyReplySize), -1};
    DefaultPolicyBody body(pTeamingPolicy);
    return run_exchange(pContext, row, ExchangeRules{}, pCredentials, body);
}
