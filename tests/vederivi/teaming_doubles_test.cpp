// Stand-in for the teaming data session's cached capabilities, which the runtime reaches
// back into, behind its real declaration, until the teaming layer's data side defines it
// (then this file goes). The status merge is the teaming layer's own.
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

std::int32_t osCltTeamData_GetCachedServerCapabilities(
    OSCLTTEAM_sClientTeamingDataContextType*, OSCMN_sServerCapabilitiesType* pReturnedServerCapabilities) {
    if (pReturnedServerCapabilities == nullptr) return OSCLT_CLTERR_NULL_PARAMETER;
    if (g_cachedCapabilitiesStatus != 0) return g_cachedCapabilitiesStatus;
    std::memcpy(pReturnedServerCapabilities, &g_cachedCapabilities, sizeof g_cachedCapabilities);
    return OSCLT_ERR_SUCCESS;
}
