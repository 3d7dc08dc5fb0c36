// Steps the command and data opens share: the descriptor checks made before anything is
// allocated, the session log, the credentials intake and the address and credentials checks.
#include <algorithm>
#include <cstring>
#include <string>

#include "api_private.hpp"

namespace osclt_api {

// Turns what a caller passed to an open into checked, usable session data, with each step
// returning 0 or the status of its first failure. check_log_descriptor has to pass before
// init_session_log runs, because the latter dereferences the descriptor without a null test and
// narrows the log size to 32 bits. Failures up to and including the set-up of the log are reported
// with a null log context; the later steps report through the context they are given. pFile and
// pFunc come from the caller and are passed on to the failure reports.
std::int32_t check_log_descriptor(const OSCLT_sSessionLogDescriptorType* pSessionLogDescriptor,
                                  const OSCLT_sSessionOptionsType* pSessionOptions, bool checkTeamMembers,
                                  const char* pFile, const char* pFunc) {
    if (pSessionLogDescriptor == nullptr) return null_parameter(nullptr, pFile, pFunc, __LINE__, "pSessionLogDescriptor");
    if (pSessionOptions == nullptr) return null_parameter(nullptr, pFile, pFunc, __LINE__, "pSessionOptions");
    const OSCLT_sSessionLogDescriptorType& d = *pSessionLogDescriptor;
    if (d.SessionLogId.StringSize == 0 || osCltVal_ValidateSessionID(nullptr, &d.SessionLogId) != 0)
        return fail_line(nullptr, pFile, pFunc, __LINE__, OSCLT_CLTERR_INVALID_SESSION_LOG_ID,
                         "Session ID validation failed.");
    if (!text_ok(nullptr, d.LogFile.String, d.LogFile.StringSize, OSCLT_MAX_PATHNAME_SIZE, false))
        return fail_line(nullptr, pFile, pFunc, __LINE__, OSCLT_CLTERR_INVALID_PATHNAME, "Log file validation failed.");
    if (osCltVal_ValidateSessionLogLevel(nullptr, &d.LogLevel) != 0)
        return fail_line(nullptr, pFile, pFunc, __LINE__, OSCLT_CLTERR_INVALID_LOG_LEVEL, "Log level validation failed.");
    // init_session_log casts this size to 32 bits. 0xFFFFFFFF still passes, while 0x100000000 is
    // refused here because the cast would turn it into 0.
    if (d.MaxLogfileSize > 0xFFFFFFFFull)
        return fail_line(nullptr, pFile, pFunc, __LINE__, OSCLT_CLTERR_INVALID_LOG_FILE_SIZE,
                         "Log file size validation failed.");
    // The team members are looked at only when the caller asks for it, but pSessionOptions must be
    // non-null either way.
    if (checkTeamMembers && osCltVal_ValidateTeamMembers(nullptr, &pSessionOptions->TeamMembers) != 0)
        return fail_line(nullptr, pFile, pFunc, __LINE__, OSCLT_ERR_INVALID_TEAMING_POLICY,
                         "Team Members validation failed.");
    return 0;
}

// Relies on check_log_descriptor having accepted the same descriptor. The two local strings are
// built from pointer and size, so the log set-up gets terminated text even when the descriptor's
// fields carry no terminator.
std::int32_t init_session_log(OSCLTTBL_sLogContextType* pLogContext, OSCLTTBL_eLogModuleType module,
                              const char* pSessionInfo, std::uint32_t sessionID,
                              const OSCLT_sSessionLogDescriptorType* pSessionLogDescriptor, const char* pFile,
                              const char* pFunc) {
    const OSCLT_sSessionLogDescriptorType& d = *pSessionLogDescriptor;
    // Both texts were validated; sizes are bounded again so the copies stay inside their fields.
    const std::string label(d.SessionLogId.String, std::min<std::uint32_t>(d.SessionLogId.StringSize,
                                                                          OSCLT_MAX_SESSION_LOG_ID_SIZE));
    const std::string file(d.LogFile.String, std::min<std::uint32_t>(d.LogFile.StringSize, OSCLT_MAX_PATHNAME_SIZE));
    if (osCltTbl_InitTubeLogContext(pLogContext, module, pSessionInfo, sessionID, label.c_str(), file.c_str(),
                                    &d.LogLevel, static_cast<std::uint32_t>(d.MaxLogfileSize)) != 0)
        return fail_line(nullptr, pFile, pFunc, __LINE__, OSCLT_CLTERR_INVALID_PATHNAME,
                         "Unable to initialize log context.");
    return 0;
}

// Keeps two forms of the password in pInternal: the clear text in a buffer of its own, and a full
// copy of the credentials whose password is then hashed in place. The caller's structure stays as
// it was. Null credentials return 0 and leave pInternal untouched, so a missing argument has to be
// caught by check_credentials.
std::int32_t take_credentials(const OSCLTTBL_sLogContextType* pLogContext, const OSCMN_sCredentialsType* pCredentials,
                              OSCLT_sCredentialsInternalType* pInternal, const char* pFile, const char* pFunc) {
    if (pCredentials == nullptr) return 0;
    // One byte is kept for the terminator: a size equal to OSCMN_MAX_STRING_SIZE is cut by one,
    // and the terminator then goes at index OSCMN_MAX_STRING_SIZE - 1.
    const std::uint32_t clearSize =
        std::min<std::uint32_t>(pCredentials->PasswordStringSize, OSCMN_MAX_STRING_SIZE - 1);
    std::memcpy(pInternal->PasswordClearTextString, pCredentials->PasswordString, clearSize);
    pInternal->PasswordClearTextString[clearSize] = '\0';
    pInternal->PasswordClearTextStringSize = clearSize;
    // The clear text has to be taken from the caller's structure, not from this copy after the
    // next step, because the hash call works on the copy's password and size through pointers.
    pInternal->ClientCredentials = *pCredentials;
    OSCMN_sCredentialsType& copy = pInternal->ClientCredentials;
    if (copy.PasswordStringSize < OSCMN_MAX_STRING_SIZE) {
        const std::int32_t status = osCltCrypt_HashPasswordString(pLogContext, copy.IdentifierStringSize,
                                                                  copy.IdentifierString, &copy.PasswordStringSize,
                                                                  copy.PasswordString);
        if (status != 0)
            return fail_line(pLogContext, pFile, pFunc, __LINE__, status,
                             "osCltCrypt_HashPasswordString failed, error: %d.", static_cast<int>(status));
    }
    return 0;
}

// Checks the address text alone; the port held in the same structure is not looked at.
std::int32_t check_server_address(const OSCLTTBL_sLogContextType* pLogContext, const OSCMN_sAddressPortType* pAddress,
                                  const char* pFile, const char* pFunc) {
    if (pAddress == nullptr) return null_parameter(pLogContext, pFile, pFunc, __LINE__, "Server address");
    if (!text_ok(pLogContext, pAddress->Address.String, pAddress->Address.StringSize, OSCMN_MAX_ADDRESS_SIZE, false))
        return fail_line(pLogContext, pFile, pFunc, __LINE__, OSCLT_ERR_INVALID_ADDRESS,
                         "Server address validation failed.");
    return 0;
}

// Treats null as an error, unlike take_credentials, which accepts it.
std::int32_t check_credentials(const OSCLTTBL_sLogContextType* pLogContext, const OSCMN_sCredentialsType* pCredentials,
                               const char* pFile, const char* pFunc) {
    if (pCredentials == nullptr) return null_parameter(pLogContext, pFile, pFunc, __LINE__, "ClientCredentials");
    if (osCltVal_ValidateCredentials(pLogContext, pCredentials) != 0)
        return fail_line(pLogContext, pFile, pFunc, __LINE__, OSCLT_ERR_INVALID_CREDENTIALS,
                         "ClientCredentials validation failed.");
    return 0;
}

// Gives an empty string for a null address. The length is bounded here as well, so the result does
// not depend on check_server_address having run.
std::string address_text(const OSCMN_sAddressPortType* pAddress) {
    if (pAddress == nullptr) return std::string();
    return std::string(pAddress->Address.String,
                       std::min<std::uint32_t>(pAddress->Address.StringSize, OSCMN_MAX_ADDRESS_SIZE));
}

}  // namespace osclt_api
