// Stand-ins for the two teaming calls the runtime reaches back into, behind their real
// declarations, until the teaming layer defines them (then this file goes).
#include "teaming_doubles.hpp"

#include <cstring>

#include "vederivi/osclt_teaming.h"

namespace {
OSCMN_sServerCapabilitiesType g_cachedCapabilities{};
std::int32_t g_cachedCapabilitiesStatus = 0;
}  // namespace

void teaming_double_set_cached_capabilities(const OSCMN_sServerCapabilitiesType& capabilities,
                                            std::int32_t status) {
    g_cachedCapabilities = capabilities;
    g_cachedCapabilitiesStatus = status;
}

// Over the set bits in ascending order: the first result is taken, a later one only
// when it is strictly worse.
std::int32_t osCltTeamPrv_MergeErrorNumViaPointers(const OSCLTTBL_sLogContextType*,
                                                   std::uint64_t bitMaskOfTeamMembers,
                                                   std::int32_t* const* pMergeFromErrorNum,
                                                   std::int32_t* pMergeToErrorNum) {
    if (pMergeFromErrorNum == nullptr || pMergeToErrorNum == nullptr) return OSCLT_CLTERR_NULL_PARAMETER;
    bool first = true;
    for (std::uint32_t i = 0; i < OSCMN_MAX_TEAM_MEMBERS; ++i) {
        if ((bitMaskOfTeamMembers >> i & 1) == 0) continue;
        const std::int32_t e = *pMergeFromErrorNum[i];
        if (first || osCltRelOps_IsGreaterErrorBadness(e, *pMergeToErrorNum)) *pMergeToErrorNum = e;
        first = false;
    }
    if (first) *pMergeToErrorNum = OSCLT_ERR_SUCCESS;
    return OSCLT_ERR_SUCCESS;
}

std::int32_t osCltTeamData_GetCachedServerCapabilities(
    OSCLTTEAM_sClientTeamingDataContextType*, OSCMN_sServerCapabilitiesType* pReturnedServerCapabilities) {
    if (pReturnedServerCapabilities == nullptr) return OSCLT_CLTERR_NULL_PARAMETER;
    if (g_cachedCapabilitiesStatus != 0) return g_cachedCapabilitiesStatus;
    std::memcpy(pReturnedServerCapabilities, &g_cachedCapabilities, sizeof g_cachedCapabilities);
    return OSCLT_ERR_SUCCESS;
}
