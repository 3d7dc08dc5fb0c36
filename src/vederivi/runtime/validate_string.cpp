// Well-formedness of the library's counted strings.
#include <cstring>
#include <string>

#include "vederivi/osclt_runtime.h"

namespace {
constexpr const char* kSrc = "objectstoreclient/lib/src/mod_lib/ClientValidation";
}

// Passes isSecret as false, so a length mismatch writes the escaped text to the log; sensitive
// values need the Secret variant.
std::int32_t osCltVal_ValidateString(const OSCLTTBL_sLogContextType* pLogContext, const char* string,
                                     std::uint32_t stringLength, std::uint32_t stringMaxSize) {
    return osCltVal_ValidateStringSecret(pLogContext, string, stringLength, stringMaxSize, false);
}

// Returns 0 only if the buffer holds exactly stringLength non-zero bytes and then zeros up to
// stringMaxSize; otherwise it logs one error and returns -1. The caller must pass the real buffer
// size, since the last byte is read.
std::int32_t osCltVal_ValidateStringSecret(const OSCLTTBL_sLogContextType* pLogContext, const char* string,
                                           std::uint32_t stringLength, std::uint32_t stringMaxSize, bool isSecret) {
    if (string == nullptr) {
        osCltTbl_Log(pLogContext, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__, "NULL string pointer check failed.");
        return -1;
    }
    // A length equal to the size leaves no room for the terminator. Size 0 must stop here, or
    // stringMaxSize - 1 below would wrap around.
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
    // Catches a wrong length in either direction: "ab" passed with length 3 gives actual 2.
    if (actual != stringLength) {
        // The text may come from an appliance: it is escaped, and a secret is never shown.
        std::string shown(actual * 4 + 1, '\0');
        // The secret's text is never copied into shown, though its actual length is still logged.
        if (isSecret)
            shown = "******";
        else
            osCltTbl_EscapeText(string, actual, shown.data(), shown.size());
        osCltTbl_Log(pLogContext, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                     "String length validation failed. String %s, length passed :%d, actual length :%d.",
                     shown.c_str(), static_cast<int>(stringLength), static_cast<int>(actual));
        return -1;
    }
    // Every string of every record passes here: the tail is checked in one branch-free pass.
    unsigned char tail = 0;
    // Finds leftovers that strnlen cannot see: in an 8-byte buffer, "abc", a zero, then "x" passes
    // the length check with 3, but the OR over bytes 3 to 7 is non-zero.
    for (std::uint32_t i = stringLength; i < stringMaxSize; ++i) tail |= static_cast<unsigned char>(string[i]);
    if (tail != 0) {
        osCltTbl_Log(pLogContext, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                     "Non-String part validation failed. Non-String part is not filled with all zero.");
        return -1;
    }
    return 0;
}
