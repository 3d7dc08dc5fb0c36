// Steps the data calls share (byte, section, parent, clone and extent): events to the state machine,
// statistics deltas, the mode check of a seek and the seek's error exit.
#pragma once

#include "api/api_private.hpp"
#include "api/state_machine_private.hpp"

namespace extent_calls {

using Session = OSCLT_sClientDataSessionContextType;

// One event to the state machine, logged with the session's log context.
inline std::int32_t send_event(Session* d, OSCLTDATAPRV_eDataSessionEventType event,
                               OSCLTDATAPRV_sGenericEventParamsType* p) {
    return osCltDataPrv_ObjectDataSessionStateMachine(&d->LogContext, d, event, p);
}

inline std::int32_t move_to_idle(Session* d, bool doNotCheckpoint) {
    OSCLTDATAPRV_sGenericEventParamsType p{};
    p.MoveToIdleParams.DoNotCheckpoint = doNotCheckpoint;
    return send_event(d, OSCLTDATAPRV_MOVE_TO_IDLE, &p);
}

// Adds a throughput delta; a failure (the throughput callback's refusal among them) is
// logged "Unable to update stats counters. Error : %d" and returned.
std::int32_t add_delta(Session* d, const OSCLTSTATS_sClientThroughputStatisticsType& delta);

// The client's and then the server's answer for the mode.
std::int32_t check_mode_support(Session* d, OSCLTDATAPRV_eDataSessionStateType mode);

// The error exit of a failed seek: back to idle and the pipeline left over ended ("Unable
// to end pipeline. Error : %d" when that fails); in the error state nothing is touched.
// Gives the seek's status.
std::int32_t seek_failed(Session* d, const OSCLTTBL_sLogContextType* log, std::int32_t status);

// Per-call counter slots of the extent queries.
constexpr std::uint32_t kCallPartitionStat = 37;
constexpr std::uint32_t kCallVerifyExtent = 38;

inline std::uint32_t fixed_block(const Session* d) {
    return d->ObjectStorageModeOnOpen.DedupeMode == OSCMN_DEDUPEMODE_FIXED_BLOCK_DEDUPE
               ? d->ObjectStorageModeOnOpen.FixedBlockSizeUsed
               : 0;
}

// The session's cached server capabilities.
std::int32_t server_capabilities(Session* d, OSCMN_sServerCapabilitiesType* caps);

// A parent key that is a well-formed, non-empty counted string of capacity 256.
bool parent_key_ok(const OSCLTTBL_sLogContextType* log, const OSCMN_sKeyType& key);

// A fixed-block child takes parent extents on block boundaries only (-3223 after the line
// naming the offset or the size).
std::int32_t check_parent_extent_alignment(const Session* d, const OSCLTTBL_sLogContextType* log,
                                           std::uint64_t offset, std::uint64_t size);

// The handle check of a call that looks at the session before its frame; 0 with the
// session, or -1300 after the check's lines.
std::int32_t session_before_frame(OSCLT_sSessionHandleType* pHandle, const char* pFunc, Session** ppSession);

// Two keys name the same parent: equal sizes and equal characters.
bool same_key(const OSCMN_sKeyType& a, const OSCMN_sKeyType& b);
inline bool in_use(const OSCLTDATAPRV_sParentObjectType& e) {
    return e.ObjectKey.StringSize != 0;
}
inline const char* yes_no(bool b) {
    return b ? "yes" : "no";
}

// Whether a parent holds WIP data the caller has not checked (-1402 after the check's
// lines); marks the parent's WIP context checked when it holds none.
std::int32_t check_wip_parent(Session* d, const OSCLTTBL_sLogContextType* log, std::uint64_t index);

}  // namespace extent_calls
