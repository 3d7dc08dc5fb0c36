// What the command operations (stores, objects, jobs, permissions, properties) share:
// the argument checks they all make, the capabilities read and the copy-job credentials.
#pragma once

#include <cstdint>

#include "api_private.hpp"
#include "vederivi/osclt_teaming.h"

namespace osclt_cmdops {

using osclt_api::CallFrame;

// Lines of a command operation name the public call they come from, also when written
// from the call's body or a shared check.
#define CMD_LOG(frame, level, ...) \
    ::osclt_api::log_line((frame).log(), (level), (frame).file(), (frame).func(), __LINE__, __VA_ARGS__)
#define CMD_GOTO(frame, status) \
    ::osclt_api::goto_line((frame).log(), (frame).file(), (frame).func(), __LINE__, (status))
#define CMD_FAIL(frame, status, ...) \
    ::osclt_api::fail_line((frame).log(), (frame).file(), (frame).func(), __LINE__, (status), __VA_ARGS__)

inline OSCLTTEAM_sClientTeamingCmdContextType* team(const CallFrame& f) {
    return f.cmd()->pTeamingCmdContext;
}
// The session's credentials as the appliance knows them: the password is the legacy hash.
inline const OSCMN_sCredentialsType* creds(const CallFrame& f) {
    return &f.cmd()->ClientCredentialsInternal.ClientCredentials;
}

// Null: -1100 after nullMessage. Not a well-formed counted string of 256 characters, or
// (a key) empty: code after badMessage (none when null).
std::int32_t check_key(const CallFrame& f, const OSCMN_sKeyType* key, const char* nullMessage,
                       std::int32_t code, const char* badMessage);
std::int32_t check_string(const CallFrame& f, const OSCMN_sStringType* text, const char* nullMessage,
                          std::int32_t code, const char* badMessage);
// A required pointer: -1100 after the message when null.
std::int32_t check_pointer(const CallFrame& f, const void* p, const char* nullMessage);
// The capabilities cached at open (merged over the team); no exchange. A failure gets
// the GOTO line.
std::int32_t capabilities(const CallFrame& f, OSCMN_sServerCapabilitiesType* caps);
// After a call that may have changed the session's connections: the caller's copy of the
// descriptors is rewritten.
std::int32_t refresh_transport_fds(const CallFrame& f);

// A copy job's destination credentials, wiped whatever way the call leaves.
struct DestinationCredentials {
    OSCLT_sCredentialsInternalType record{};
    DestinationCredentials() = default;
    DestinationCredentials(const DestinationCredentials&) = delete;
    DestinationCredentials& operator=(const DestinationCredentials&) = delete;
    ~DestinationCredentials() { osclt_api::cleanse_credentials(&record); }
};
// Builds the record a copy job sends for its destination: the caller's account when one
// is given (its password hashed, the clear text kept for the secure mode), else the
// session's own.
std::int32_t build_destination_credentials(const CallFrame& f, const OSCMN_sServerCapabilitiesType& caps,
                                           const OSCMN_sCredentialsType& given, DestinationCredentials* out);

}  // namespace osclt_cmdops
