// Inside of the data side of the teaming layer: the per-operation call counters, the module
// lock, the member slots and the calls the data operations share.
#pragma once

#include <cstdint>
#include <cstring>

#include "bid_private.hpp"
#include "teaming_private.hpp"

// Entries of APICallCount / APICallDuration, one per data operation.
enum OSCLTTEAMDATA_eAPICallType : std::uint32_t {
    OSCLTTEAMDATA_API_OPEN_DATA_SESSION = 0,
    OSCLTTEAMDATA_API_CLOSE_DATA_SESSION = 1,
    OSCLTTEAMDATA_API_START_OBJECT_DATA_JOB = 2,
    OSCLTTEAMDATA_API_FINISH_OBJECT_DATA_JOB = 3,
    OSCLTTEAMDATA_API_SEEK_TO_WRITE_BYTES = 4,
    OSCLTTEAMDATA_API_SEEK_TO_READ_BYTES = 5,
    OSCLTTEAMDATA_API_SEEK_TO_WRITE_SECTIONS = 6,
    OSCLTTEAMDATA_API_SEEK_TO_READ_SECTIONS = 7,
    OSCLTTEAMDATA_API_SEEK_TO_CLONE_EXTENTS = 8,
    OSCLTTEAMDATA_API_WRITE_BYTES = 9,
    OSCLTTEAMDATA_API_READ_BYTES = 10,
    OSCLTTEAMDATA_API_MATCH_SECTION = 11,
    OSCLTTEAMDATA_API_STORE_SECTION = 12,
    OSCLTTEAMDATA_API_GET_SECTION_MANIFEST = 13,
    OSCLTTEAMDATA_API_GET_SECTION_CHUNKS = 14,
    OSCLTTEAMDATA_API_CLONE_EXTENT = 15,
    OSCLTTEAMDATA_API_OPEN_PARENT = 16,
    OSCLTTEAMDATA_API_CLOSE_PARENT = 17,
    OSCLTTEAMDATA_API_FLUSH = 18,
    OSCLTTEAMDATA_API_GET_EXTENT_REGIONS = 19,
    OSCLTTEAMDATA_API_SCRATCHPAD_WRITE = 20,
    OSCLTTEAMDATA_API_SCRATCHPAD_READ = 21,
    OSCLTTEAMDATA_API_SCRATCHPAD_STAT = 22,
    OSCLTTEAMDATA_API_SCRATCHPAD_SYNC = 23,
    OSCLTTEAMDATA_API_SCRATCHPAD_TRUNCATE = 24,
    OSCLTTEAMDATA_API_SEEK_TO_READ_PARENT_EXTENTS = 25,
    OSCLTTEAMDATA_API_READ_PARENT_EXTENT_BYTES = 26,
    OSCLTTEAMDATA_API_VERIFY_EXTENT = 27,
};
static_assert(OSCLTTEAMDATA_API_VERIFY_EXTENT + 1 == OSCLTTEAMDATA_API_CALL_METRICS);

// The members whose slot holds a logged-in transport.
std::uint64_t osCltTeamDataPrv_MakeBitMaskOfConnectedTeamMembers(
    const OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext);
std::int32_t osCltTeamDataPrv_CloseTransports(const OSCLTTBL_sLogContextType* pLogContext,
                                              OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
                                              std::uint64_t bitMaskOfTeamMembers);
std::int32_t osCltTeamDataPrv_CloseAllTransports(OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext);
std::int32_t osCltTeamDataPrv_GetProtocolVersion(OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
                                                 std::int32_t* pReturnedProtocolVersion);
std::int32_t osCltTeamData_GetProtocolVersion(OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
                                              std::int32_t* pReturnedProtocolVersion);

// Job start's choice of the object's scratchpad members and the statistics of their partitions.
std::int32_t osCltTeamDataPrv_GetScratchPadMemberBitmask(OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
                                                        const OSCMN_sObjectType* Objects,
                                                        std::uint64_t candidateTeamMemberBitMask);
std::int32_t osCltTeamDataPrv_ScratchPadStatAtJobStart(OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
                                                       const OSCMN_sCredentialsType* pClientCredentials,
                                                       const OSCMN_sObjectType* Objects);



namespace osclt_team {

inline OSCLTTRN_sClientTransportDataContextType*& slot(OSCLTTEAM_sClientTeamingDataContextType* ctx, std::uint32_t i) {
    return ctx->pClientTransportDataContexts[i];
}

// The members whose slot holds a transport, logged in or not.
inline std::uint64_t members_with_transport(const OSCLTTEAM_sClientTeamingDataContextType* ctx) {
    std::uint64_t set = 0;
    for (std::uint32_t i = 0; i < kMembers; ++i)
        if (ctx->pClientTransportDataContexts[i] != nullptr) set |= std::uint64_t{1} << i;
    return set;
}

// The credentials record for one member's data transport: the caller's credentials with
// the hashed password that this member's own login worked out.
inline void member_credentials(const OSCMN_sCredentialsType* pClientCredentials,
                               const OSCLTTRN_sClientTransportDataContextType* pTransport,
                               OSCMNI_sCredentialsSecureModeType* pOut) {
    std::memset(pOut, 0, sizeof *pOut);
    if (pClientCredentials != nullptr) pOut->ClientCredentials = *pClientCredentials;
    if (pTransport != nullptr)
        pOut->PasswordSecureModeHashed = pTransport->clientCredentialsSecureMode.PasswordSecureModeHashed;
}

// Counts one data operation on entry and adds the time it took on every way out.
class DataCallMetrics {
  public:
    DataCallMetrics(OSCLTTEAM_sClientTeamingDataContextType* ctx, OSCLTTEAMDATA_eAPICallType call)
        : ctx_(ctx), call_(call) {
        ++ctx_->APICallCount[call_];
        osCltTim_StartTimer(&span_);
    }
    ~DataCallMetrics() { stop(); }
    // Adds the elapsed time now (once); for a way out that frees the context.
    void stop() {
        if (ctx_ == nullptr) return;
        osCltTim_StopTimer(&span_);
        ctx_->APICallDuration[call_] += osCltTim_GetElapsedTimeInMicroseconds(&span_);
        ctx_ = nullptr;
    }
    DataCallMetrics(const DataCallMetrics&) = delete;
    DataCallMetrics& operator=(const DataCallMetrics&) = delete;

  private:
    OSCLTTEAM_sClientTeamingDataContextType* ctx_;
    OSCLTTEAMDATA_eAPICallType call_;
    OSCLTTIM_sTimeSpanType span_{};
};

// The module lock: taken after an operation's argument checks, released before it returns;
// a failed release replaces the result.
inline std::int32_t lock_module(OSCLTTEAM_sClientTeamingDataContextType* ctx) {
    return osCltThr_LockMutex(&ctx->LogContext, &ctx->ModuleEntryMutex);
}
inline std::int32_t unlock_module(OSCLTTEAM_sClientTeamingDataContextType* ctx, std::int32_t rc) {
    const std::int32_t unlocked = osCltThr_UnlockMutex(&ctx->LogContext, &ctx->ModuleEntryMutex);
    return unlocked != OSCLT_ERR_SUCCESS ? unlocked : rc;
}

inline void clear_transport_errors(OSCLTTEAM_sClientTeamingDataContextType* ctx) {
    if (ctx->pSpawnerJoinerTransportErrors != nullptr)
        std::memset(ctx->pSpawnerJoinerTransportErrors, 0, sizeof(std::int32_t) * kMembers);
}

// The argument record of a member worker; a null one is logged and refused.
template <class Arg>
inline Arg* data_worker_arg(void* p) {
    auto* arg = static_cast<Arg*>(p);
    if (arg == nullptr) {
        osCltTbl_Log(nullptr, OSCLT_LOG_LEVEL_ERROR, "data_private.hpp", __func__, __LINE__,
                     "The given arguments pointer is null.");
        OSCLT_LOG_GOTO(nullptr, "data_private.hpp", OSCLT_CLTERR_NULL_PARAMETER);
    }
    return arg;
}

inline const char* yes_no(bool v) { return v ? "Yes" : "No"; }

// The body of a member worker: one transport call on the member's slot, with the caller's
// credentials and this member's own hashed password; a failure is logged with `failure`
// (member index, then status) and the GOTO line, both naming the worker (`src`, `func`),
// and kept in the record's ErrorCode.
template <class Arg, class Call>
void* data_member_call(void* p, const char* src, const char* func, const char* failure, Call call) {
    auto* arg = data_worker_arg<Arg>(p);
    if (arg == nullptr) return nullptr;
    OSCLTTEAM_sClientTeamingDataContextType* ctx = arg->pTeamingDataContext;
    OSCLTTRN_sClientTransportDataContextType*& transport = slot(ctx, arg->teamMemberIndex);
    OSCMNI_sCredentialsSecureModeType credentials;
    if constexpr (requires { arg->pClientCredentials; })
        member_credentials(arg->pClientCredentials, transport, &credentials);
    else
        member_credentials(nullptr, transport, &credentials);
    const std::int32_t rc = call(transport, &credentials, *arg);
    if (rc != OSCLT_ERR_SUCCESS) {
        osCltTbl_Log(&ctx->LogContext, OSCLT_LOG_LEVEL_ERROR, src, func, __LINE__, failure,
                     static_cast<int>(arg->teamMemberIndex), static_cast<int>(rc));
        goto_line(src, func, __LINE__, &ctx->LogContext, rc);
    }
    arg->ErrorCode = rc;
    return nullptr;
}

}  // namespace osclt_team
