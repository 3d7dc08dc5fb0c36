// Inside of the section writes of a data session: the per-member credentials, the call
// statistics and the member sets they share.
#pragma once

#include <cstdint>
#include <cstring>

#include "teaming_private.hpp"

namespace osclt_team_write {

// Call statistic slots of the data operations written here.
constexpr std::uint32_t kSlotSeekToWriteBytes = 4;
constexpr std::uint32_t kSlotSeekToWriteSections = 6;
constexpr std::uint32_t kSlotWriteBytes = 9;
constexpr std::uint32_t kSlotMatchSection = 11;
constexpr std::uint32_t kSlotStoreSection = 12;

// The credentials record a worker sends to one member: the caller's credentials with the
// hashed password that this member's own transport worked out at its login.
inline void data_member_credentials(const OSCMN_sCredentialsType* pClientCredentials,
                                    const OSCLTTRN_sClientTransportDataContextType* pTransport,
                                    OSCMNI_sCredentialsSecureModeType* pOut) {
    std::memset(pOut, 0, sizeof *pOut);
    if (pClientCredentials != nullptr) pOut->ClientCredentials = *pClientCredentials;
    if (pTransport != nullptr)
        pOut->PasswordSecureModeHashed = pTransport->clientCredentialsSecureMode.PasswordSecureModeHashed;
}

// Counts one call of a data operation on entry and adds its time on every way out.
class CallStatistic {
  public:
    CallStatistic(OSCLTTEAM_sClientTeamingDataContextType* ctx, std::uint32_t slot) : ctx_(ctx), slot_(slot) {
        ++ctx_->APICallCount[slot_];
        osCltTim_StartTimer(&span_);
    }
    ~CallStatistic() {
        osCltTim_StopTimer(&span_);
        ctx_->APICallDuration[slot_] += osCltTim_GetElapsedTimeInMicroseconds(&span_);
    }
    CallStatistic(const CallStatistic&) = delete;
    CallStatistic& operator=(const CallStatistic&) = delete;

  private:
    OSCLTTEAM_sClientTeamingDataContextType* ctx_;
    std::uint32_t slot_;
    OSCLTTIM_sTimeSpanType span_{};
};

// The members whose slot holds a transport.
inline std::uint64_t members_with_transport(const OSCLTTEAM_sClientTeamingDataContextType* ctx) {
    std::uint64_t set = 0;
    for (std::uint32_t i = 0; i < osclt_team::kMembers; ++i)
        if (ctx->pClientTransportDataContexts[i] != nullptr) set |= std::uint64_t{1} << i;
    return set;
}

inline void clear_transport_errors(OSCLTTEAM_sClientTeamingDataContextType* ctx) {
    if (ctx->pSpawnerJoinerTransportErrors != nullptr)
        std::memset(ctx->pSpawnerJoinerTransportErrors, 0, sizeof(std::int32_t) * osclt_team::kMembers);
}

// The microseconds a timer ran.
inline std::uint64_t stop_micros(OSCLTTIM_sTimeSpanType* span) {
    osCltTim_StopTimer(span);
    return osCltTim_GetElapsedTimeInMicroseconds(span);
}

}  // namespace osclt_team_write
