// The argument checks, capabilities read and copy-job credentials the command operations share.
#include <cstring>

#include "command_ops_private.hpp"

namespace osclt_cmdops {

// Null and malformed are reported apart: a null key gives OSCLT_CLTERR_NULL_PARAMETER with
// nullMessage, while text refused by text_ok gives the caller's own code with badMessage. The null
// test has to come first because the text test reads the record.
std::int32_t check_key(const CallFrame& f, const OSCMN_sKeyType* key, const char* nullMessage,
                       std::int32_t code, const char* badMessage) {
    if (key == nullptr) return CMD_FAIL(f, OSCLT_CLTERR_NULL_PARAMETER, "%s", nullMessage);
    if (!osclt_api::text_ok(f.log(), key->String, key->StringSize, OSCMN_MAX_STRING_SIZE, false))
        return CMD_FAIL(f, code, "%s", badMessage);
    return OSCLT_ERR_SUCCESS;
}

// Differs from check_key in the last flag handed to text_ok, so swapping one helper for the other
// changes which texts pass.
std::int32_t check_string(const CallFrame& f, const OSCMN_sStringType* text, const char* nullMessage,
                          std::int32_t code, const char* badMessage) {
    if (text == nullptr) return CMD_FAIL(f, OSCLT_CLTERR_NULL_PARAMETER, "%s", nullMessage);
    if (!osclt_api::text_ok(f.log(), text->String, text->StringSize, OSCMN_MAX_STRING_SIZE, true))
        return CMD_FAIL(f, code, "%s", badMessage);
    return OSCLT_ERR_SUCCESS;
}

std::int32_t check_pointer(const CallFrame& f, const void* p, const char* nullMessage) {
    if (p == nullptr) return CMD_FAIL(f, OSCLT_CLTERR_NULL_PARAMETER, "%s", nullMessage);
    return OSCLT_ERR_SUCCESS;
}

// Callers must stop on a nonzero status before they read a flag from caps.
std::int32_t capabilities(const CallFrame& f, OSCMN_sServerCapabilitiesType* caps) {
    const std::int32_t status = osCltTeamCmd_GetCachedServerCapabilities(team(f), caps);
    return status == 0 ? status : CMD_GOTO(f, status);
}

// The descriptors land in the session's opaque record; the return value tells only whether the
// fetch worked.
std::int32_t refresh_transport_fds(const CallFrame& f) {
    const std::int32_t status = osCltTeamCmd_GetTransportFDs(team(f), f.opaque()->TransportSocketFDs);
    if (status != 0)
        return CMD_FAIL(f, status, "Unable to Get Transport FDs. Error: %d.", static_cast<int>(status));
    return OSCLT_ERR_SUCCESS;
}

std::int32_t build_destination_credentials(const CallFrame& f, const OSCMN_sServerCapabilitiesType& caps,
                                           const OSCMN_sCredentialsType& given, DestinationCredentials* out) {
    OSCLT_sCredentialsInternalType& record = out->record;
    OSCMN_sCredentialsType& copy = record.ClientCredentials;
    copy = given;
    // Empty means that all three sizes are zero; a vendor string alone already counts as given
    // credentials. This early return comes before the capability test, so empty credentials are
    // accepted even when the appliance lacks that capability.
    if (copy.VendorStringSize == 0 && copy.IdentifierStringSize == 0 && copy.PasswordStringSize == 0) {
        // The destination is asked with the same account as the origin.
        copy = *creds(f);
        return OSCLT_ERR_SUCCESS;
    }
    if (!caps.SupportObjectCopyDestinationCredentials) return CMD_GOTO(f, OSCLT_ERR_OPERATION_NOT_SUPPORTED);
    // The clear text stays for the teaming layer's secure-mode hash.
    record.PasswordClearTextStringSize = copy.PasswordStringSize;
    // The copy stops one short of the record size: with a limit of 256, a size of 256 copies 255
    // bytes. It has to happen before the hash call, which works on copy.PasswordString in place.
    const std::uint32_t clear =
        copy.PasswordStringSize < OSCMN_MAX_STRING_SIZE ? copy.PasswordStringSize : OSCMN_MAX_STRING_SIZE - 1;
    std::memcpy(record.PasswordClearTextString, copy.PasswordString, clear);
    // Size and text go in by pointer, so afterwards ClientCredentials carries the hash while the
    // clear text remains in its separate field of the record.
    const std::int32_t status =
        osCltCrypt_HashPasswordString(f.log(), copy.IdentifierStringSize, copy.IdentifierString,
                                      &copy.PasswordStringSize, copy.PasswordString);
    if (status != 0)
        return CMD_FAIL(f, status, "osCltCrypt_HashPasswordString failed, error: %d.",
                        static_cast<int>(status));
    return OSCLT_ERR_SUCCESS;
}

}  // namespace osclt_cmdops
