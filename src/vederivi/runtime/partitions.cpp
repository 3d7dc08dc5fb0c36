// Scratchpad partition ids selected by the variable-block and fixed-block bit masks.
#include "log_lines.hpp"
#include "vederivi/osclt_services.h"

namespace {

// Turns two 64-bit masks into one flat list of 16-bit partition ids, variable-block ids first and
// fixed-block ids after them. Both groups go through one helper that advances a shared count, so
// the second group continues where the first stopped. The caller's array needs room for one id per
// set bit, up to 128, since its capacity is not passed in.
constexpr const char* kSrc = "objectstoreclient/lib/src/mod_lib/ClientUtils";

// Bits 0 to 62 select first + bit; bit 63 selects the mask's manifest partition.
void append_partitions(std::uint64_t mask, std::uint16_t first, std::uint16_t manifest, std::uint16_t* ids,
                       std::uint16_t& n) {
    // With first 128, bits 0 and 2 give ids 128 and 130; with first 512 they give 512 and 514.
    for (std::uint16_t bit = 0; bit < 63; ++bit)
        if ((mask >> bit) & 1) ids[n++] = static_cast<std::uint16_t>(first + bit);
    if ((mask >> 63) & 1) ids[n++] = manifest;
}

}  // namespace

std::int32_t osCltUtils_SPGeneratePartitionArrayFromBitmasks(const OSCLTTBL_sLogContextType* pLogContext,
                                                             std::uint64_t variableBlockBitMask,
                                                             std::uint64_t fixedBlockBitMask,
                                                             std::uint16_t* pNumPartitions,
                                                             std::uint16_t* pPartitionArray) {
    if (pPartitionArray == nullptr) {
        OSCLT_LOG_ERROR(pLogContext, "The pPartitionIdsArray parameter is null.");
        OSCLT_LOG_FAIL(pLogContext, OSCLT_CLTERR_NULL_PARAMETER);
        return OSCLT_CLTERR_NULL_PARAMETER;
    }
    if (pNumPartitions == nullptr) {
        OSCLT_LOG_ERROR(pLogContext, "The pNumPartitions parameter is null.");
        OSCLT_LOG_FAIL(pLogContext, OSCLT_CLTERR_NULL_PARAMETER);
        return OSCLT_CLTERR_NULL_PARAMETER;
    }
    // Two zero masks leave this at 0, and the call still succeeds with an empty list.
    std::uint16_t n = 0;
    append_partitions(variableBlockBitMask, 128, 255, pPartitionArray, n);
    append_partitions(fixedBlockBitMask, 512, 767, pPartitionArray, n);
    *pNumPartitions = n;
    return OSCLT_ERR_SUCCESS;
}
