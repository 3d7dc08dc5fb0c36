// A command session of the teaming tests opened on a fake team's member.
#pragma once

#include <array>
#include <cstring>
#include <string>

#include "fake_transport.hpp"
#include "runtime_log_capture.hpp"
#include "teaming/teaming_private.hpp"

// Gives a test one teamed or bootstrap command session with the state it needs. The caller may
// adjust the options and credentials, then calls open, which builds the address and key and leaves
// the result in ctx, the error slots and the status. The destructor closes a session still held,
// and copying is deleted because two owners would close the same context.
struct TeamSession {
    RuntimeLogCapture log{OSCLT_LOG_LEVEL_INFO};
    OSCLT_sSessionOptionsType options{};
    OSCLT_sCredentialsInternalType credentials{};
    std::array<std::int32_t, 64> transportErrors{};
    OSCLT_sTeamMemberConnectionStatusType status{};
    OSCLTTEAM_sClientTeamingCmdContextType* ctx = nullptr;

    TeamSession() { options.TeamMemberUTCSpreadThresholdSeconds = 5; }
    ~TeamSession() {
        // The body runs before members are destroyed, so the log and options handed to the open
        // still exist here.
        if (ctx != nullptr) osCltTeamCmd_CloseCommandSession(&ctx);
    }
    TeamSession(const TeamSession&) = delete;
    TeamSession& operator=(const TeamSession&) = delete;

    // Opens on member `initial`: teamed with the store key, bootstrap with an empty one.
    std::int32_t open(fake_team::Team& team, std::size_t initial, bool teaming, const std::string& key) {
        OSCMN_sAddressPortType address{};
        const auto& m = team.member(initial);
        std::memcpy(address.Address.String, m.address.data(), m.address.size());
        address.Address.StringSize = static_cast<std::uint32_t>(m.address.size());
        address.PortNumber = m.commandPort;
        const OSCMN_sKeyType k = fake_team::make_key(key);
        return osCltTeamCmd_OpenCommandSession(log.ctx(), &address, &credentials, &k, teaming, &options,
                                               transportErrors.data(), &status, &ctx);
    }
};
