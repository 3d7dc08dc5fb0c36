// How many chunks a section may hold, shared by the state machine and the teaming layer.
#include <algorithm>

#include "vederivi/osclt_api.h"
#include "vederivi/osclt_datapath_calls.h"

std::uint32_t osCltData_GetMaximumSectionChunks(std::uint32_t agreedSectionSize,
                                                std::uint32_t agreedMaximumManifestDataSize) {
    constexpr std::uint32_t kManifestHeader = 10240;
    const std::uint32_t bySize = agreedSectionSize / OSCLTPRV_SECTION_AVERAGE_MIN_CHUNK_SIZE + 1;
    // Servers never agree to a manifest smaller than its header; such a size holds no chunk.
    const std::uint32_t byManifest = agreedMaximumManifestDataSize > kManifestHeader
                                         ? (agreedMaximumManifestDataSize - kManifestHeader) /
                                               OSCLTCHK_CHUNK_MANIFEST_RECORD_SIZE
                                         : 0;
    return std::min(bySize, byManifest);
}
