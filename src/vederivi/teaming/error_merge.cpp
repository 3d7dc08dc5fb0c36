// The merge of the members' statuses after a fan-out, and the member set of the open
// command transports.
#include "teaming_private.hpp"

namespace {
constexpr const char* kSrc = "error_merge.cpp";

// Both public merges below use this body and differ only in where member i's status lives, so each
// passes a callable returning its address. The argument check is the only use of `from`, the same
// table as an untyped pointer.
template <class Status>
std::int32_t merge_statuses(const OSCLTTBL_sLogContextType* pLogContext, std::uint64_t set, Status status,
                            const void* from, std::int32_t* pMergeToErrorNum) {
    const std::int32_t rc = osclt_team::check_merge_arguments(pLogContext, osclt_team::kNoMember, set, from,
                                                              "pMergeFromErrorNum", pMergeToErrorNum, "pMergeToErrorNum");
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    bool processed = false;
    std::int32_t merged = OSCLT_ERR_SUCCESS;
    for (std::uint32_t i = 0; i < osclt_team::kMembers; ++i) {
        if (!osclt_team::in_set(set, i)) continue;
        const std::int32_t* p = status(i);
        // Only the pointer-table variant can supply a null entry. The merge then stops at once,
        // drops what it has gathered and leaves the output unwritten.
        if (p == nullptr) {
            TEAM_LOG_ERROR(pLogContext, "pMergeFromErrorNum is NULL for team member %u.", i);
            TEAM_LOG_FAIL(pLogContext, OSCLT_CLTERR_NULL_PARAMETER);
            return OSCLT_CLTERR_NULL_PARAMETER;
        }
        // The first selected status is taken without comparison, so it counts even if it does not
        // rank above success. With set 5, member 0 at success and member 2 at an error, merged
        // starts as success and becomes the error if that ranks worse.
        if (!processed || osCltRelOps_IsGreaterErrorBadness(*p, merged)) merged = *p;
        processed = true;
    }
    if (!processed) return osclt_team::no_member_processed(pLogContext);
    *pMergeToErrorNum = merged;
    return OSCLT_ERR_SUCCESS;
}
}  // namespace

// Entries of members outside the mask are never read, so they may be null.
std::int32_t osCltTeamPrv_MergeErrorNumViaPointers(const OSCLTTBL_sLogContextType* pLogContext,
                                                   std::uint64_t bitMaskOfTeamMembers,
                                                   std::int32_t* const* pMergeFromErrorNum,
                                                   std::int32_t* pMergeToErrorNum) {
    return merge_statuses(
        pLogContext, bitMaskOfTeamMembers, [&](std::uint32_t i) -> const std::int32_t* { return pMergeFromErrorNum[i]; },
        pMergeFromErrorNum, pMergeToErrorNum);
}

std::int32_t osCltTeamPrv_MergeErrorNum(const OSCLTTBL_sLogContextType* pLogContext, std::uint64_t bitMaskOfTeamMembers,
                                        const std::int32_t* pMergeFromErrorNum, std::int32_t* pMergeToErrorNum) {
    return merge_statuses(
        pLogContext, bitMaskOfTeamMembers, [&](std::uint32_t i) -> const std::int32_t* { return &pMergeFromErrorNum[i]; },
        pMergeFromErrorNum, pMergeToErrorNum);
}

std::uint64_t osCltTeamCmdPrv_MakeBitMaskOfTeamMembers(const OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext) {
    std::uint64_t set = 0;
    if (pTeamingCmdContext == nullptr) return set;
    // Bit i stands for member i: open transports in slots 0 and 2 give 1 | 4 = 5. The one is 64
    // bits wide so that the shift is not done in int.
    for (std::uint32_t i = 0; i < osclt_team::kMembers; ++i)
        if (pTeamingCmdContext->pClientTransportCmdContexts[i] != nullptr) set |= std::uint64_t{1} << i;
    return set;
}
