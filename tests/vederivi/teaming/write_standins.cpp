// TEST STAND-INS (see write_standins.hpp).
#include "write_standins.hpp"

#include <algorithm>

#include "teaming/teaming_private.hpp"
#include "vederivi/osclt_api.h"

namespace write_standins {
std::optional<std::uint64_t> regionHolders;
}  // namespace write_standins

std::int32_t osCltTeamPrv_FindCachedRegionInfo(OSCLTTEAM_sClientTeamingDataContextType*, const OSCMN_sCredentialsType*,
                                               const OSCMN_sKeyType*, std::uint64_t teamedObjectOffset,
                                               OSCLT_sTeamedObjectRegionType* pReturnedRegionInfo, bool* pPartialData,
                                               std::uint64_t*) {
    if (!write_standins::regionHolders) return OSCLT_CLTERR_READ_HOLE;
    *pReturnedRegionInfo = OSCLT_sTeamedObjectRegionType{0, teamedObjectOffset + 1, 0, *write_standins::regionHolders, 0};
    *pPartialData = true;
    return OSCLT_ERR_SUCCESS;
}

std::uint32_t osCltData_GetMaximumSectionChunks(std::uint32_t agreedSectionSize,
                                                std::uint32_t agreedMaximumManifestDataSize) {
    const std::uint32_t bySize = agreedSectionSize / 700 + 1;
    const std::uint32_t byManifest =
        agreedMaximumManifestDataSize > 10240 ? (agreedMaximumManifestDataSize - 10240) / 22 : 0;
    return std::min(bySize, byManifest);
}
