// Which slot of a clone session's active-parent list holds an open parent object. It asks the
// teaming layer for the open-parent limit, so it lives above it, beside its WIP callers.
#include <cstring>

#include "../runtime/log_lines.hpp"
#include "vederivi/osclt_api.h"
#include "vederivi/osclt_teaming.h"

namespace {
// Finds the position of an open parent's key in the session's pActiveParentList by a linear scan.
// The arguments are checked first, and the scan bound then comes from the cached server
// capabilities, because the list is a bare pointer with no length beside it. The index is written
// both on a hit and on a miss, so the returned status alone tells the two apart.
constexpr const char* kSrc = "objectstoreclient/lib/src/mod_lib/ClientUtils";
}

std::int32_t osCltUtils_getParentContextIndex(OSCLT_sClientDataSessionContextType* pClientDataSessionContext,
                                              const OSCMN_sKeyType* pParentObjectKey, std::uint64_t* pIndex) {
    if (pClientDataSessionContext == nullptr) {
        OSCLT_LOG_ERROR(nullptr, "Invalid parameter : pClientDataSessionContext is NULL.");
        OSCLT_LOG_FAIL(nullptr, OSCLT_CLTERR_NULL_PARAMETER);
        return OSCLT_CLTERR_NULL_PARAMETER;
    }
    const OSCLTTBL_sLogContextType* log = &pClientDataSessionContext->LogContext;
    if (pParentObjectKey == nullptr) {
        OSCLT_LOG_ERROR(log, "Invalid parameter : pParentObjectKey is NULL.");
        OSCLT_LOG_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER);
        return OSCLT_CLTERR_NULL_PARAMETER;
    }
    const OSCMN_sKeyType& key = *pParentObjectKey;
    if (osCltVal_ValidateString(log, key.String, key.StringSize, sizeof key.String) != 0 ||
        key.StringSize == 0) {
        OSCLT_LOG_ERROR(log, "Parent object key validation failed.");
        OSCLT_LOG_FAIL(log, OSCLT_ERR_PARENT_OBJECT_KEY_INVALID);
        return OSCLT_ERR_PARENT_OBJECT_KEY_INVALID;
    }
    if (pIndex == nullptr) {
        OSCLT_LOG_ERROR(log, "Invalid parameter : parentIndex is NULL.");
        OSCLT_LOG_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER);
        return OSCLT_CLTERR_NULL_PARAMETER;
    }
    OSCMN_sServerCapabilitiesType capabilities{};
    const std::int32_t rc = osCltTeamData_GetCachedServerCapabilities(
        pClientDataSessionContext->pTeamingDataContext, &capabilities);
    if (rc != OSCLT_ERR_SUCCESS) {
        OSCLT_LOG_FAIL(log, rc);
        return rc;
    }
    const std::uint64_t entries = capabilities.MaximumOpenParentsPerCloneSession;
    const OSCLTDATAPRV_sParentObjectType* list = pClientDataSessionContext->pActiveParentList;
    // A null list is an error only when the limit is above 0. With a limit of 0 the loop does not
    // run, and the key is reported as not open with index 0.
    if (list == nullptr && entries != 0) {
        OSCLT_LOG_ERROR(log, "Active Parent list not initialised.");
        OSCLT_LOG_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
        return OSCLT_ERR_INTERNAL_ERROR;
    }
    // Slots with StringSize 0 are skipped and do not end the scan, so gaps are allowed: with keys
    // in slots 0 and 2 and a limit of 4, the key of slot 2 still gives index 2.
    for (std::uint64_t i = 0; i < entries; ++i) {
        const OSCMN_sKeyType& open = list[i].ObjectKey;
        if (open.StringSize != 0 && open.StringSize == key.StringSize &&
            std::memcmp(open.String, key.String, key.StringSize) == 0) {
            *pIndex = i;
            return OSCLT_ERR_SUCCESS;
        }
    }
    // Room for four output characters per key byte and the terminating null. On a miss the index
    // becomes the limit itself, one past the last slot, so it must not be used to index the list.
    char shown[4 * OSCMN_MAX_KEY_SIZE + 1];
    OSCLT_LOG_ERROR(log, "Invalid ParentObjectKey : %s not found.",
                    osCltTbl_EscapeText(key.String, key.StringSize, shown, sizeof shown));
    *pIndex = entries;
    return OSCLT_ERR_PARENT_NOT_OPEN;
}
