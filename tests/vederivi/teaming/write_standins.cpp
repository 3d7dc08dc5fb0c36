// TEST STAND-IN for the client API's section size query, which the section writes call and
// the client API will define.
#include <algorithm>

#include "vederivi/osclt_api.h"

std::uint32_t osCltData_GetMaximumSectionChunks(std::uint32_t agreedSectionSize,
                                                std::uint32_t agreedMaximumManifestDataSize) {
    const std::uint32_t bySize = agreedSectionSize / 700 + 1;
    const std::uint32_t byManifest =
        agreedMaximumManifestDataSize > 10240 ? (agreedMaximumManifestDataSize - 10240) / 22 : 0;
    return std::min(bySize, byManifest);
}
