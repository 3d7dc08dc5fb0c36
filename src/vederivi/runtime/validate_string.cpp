// Well-formedness of the library's counted strings. The lines never show the text.
#include <cstring>

#include "vederivi/osclt_runtime.h"

namespace {
constexpr const char* kSrc = "objectstoreclient/lib/src/mod_lib/ClientValidation";
}

std::int32_t osCltVal_ValidateString(const OSCLTTBL_sLogContextType* pLogContext, const char* string,
                                     std::uint32_t stringLength, std::uint32_t stringMaxSize) {
    if (string == nullptr) {
        osCltTbl_Log(pLogContext, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__, "NULL string pointer check failed.");
        return -1;
    }
    if (stringMaxSize == 0 || stringLength >= stringMaxSize) {
        osCltTbl_Log(pLogContext, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                     "String boundary check failed (length : %d, max size : %d).", static_cast<int>(stringLength),
                     static_cast<int>(stringMaxSize));
        return -1;
    }
    if (string[stringMaxSize - 1] != '\0') {
        osCltTbl_Log(pLogContext, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                     "String last character validation failed.");
        return -1;
    }
    const std::size_t actual = strnlen(string, stringMaxSize);
    if (actual != stringLength) {
        osCltTbl_Log(pLogContext, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                     "String length mismatch (passed length : %u, actual length : %zu).", stringLength, actual);
        return -1;
    }
    for (std::uint32_t i = stringLength; i < stringMaxSize; ++i) {
        if (string[i] != '\0') {
            osCltTbl_Log(pLogContext, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                         "Non-String part validation failed. Non-String part is not filled with all zero.");
            return -1;
        }
    }
    return 0;
}
