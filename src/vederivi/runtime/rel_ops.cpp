// Side-effect-free tests on records: blankness, equality, order, error badness, and the
// translation of Fibre Channel link errors.
#include <cstring>

#include "vederivi/osclt_services.h"

int osCltRelOpsPrv_MapErrorToBadness(std::int32_t e) {
    if (e == OSCLT_ERR_SUCCESS) return 0;
    if (e == OSCLT_ERR_PARTIAL_DATA) return 1;
    const bool soft = e == OSCLT_CLTERR_FIRST_SOFT_DATA_SESSION_ERROR ||
                      (e <= OSCLT_CLTERR_INVALID_SECTION_SIZE && e >= OSCLT_CLTERR_READ_HOLE) ||
                      (e <= OSCLT_ERR_OBJECT_WRITE_LOCK_FAILED && e >= OSCLT_ERR_NOT_IN_READ_MODE) ||
                      e == OSCLT_ERR_PAST_EXTENT ||
                      (e <= OSCLT_ERR_NOT_IN_WRITE_SECTIONS_MODE && e >= OSCLT_ERR_OBJECT_READ_ONLY) ||
                      e == OSCLT_CLTERR_LAST_SOFT_DATA_SESSION_ERROR;
    return soft ? 2 : 3;
}

bool osCltRelOps_IsGreaterErrorBadness(std::int32_t a, std::int32_t b) {
    return osCltRelOpsPrv_MapErrorToBadness(a) > osCltRelOpsPrv_MapErrorToBadness(b);
}
