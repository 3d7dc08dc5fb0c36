// A data session of the teaming tests opened on a fake team's member.
#pragma once

#include <array>
#include <cstring>
#include <string>

#include "fake_transport_data.hpp"
#include "runtime_log_capture.hpp"
#include "teaming/data_private.hpp"

namespace team_data {

// seed() creates the store and object under these names, and the tests open sessions with them, so
// both sides have to use the same constants.
inline const std::string kStore = "teamstore";
inline const std::string kObject = "teamobject";

// A teamed store on `storeSet` and the object created on `objectSet` with duplication d.
inline void seed(fake_team::Team& team, std::uint64_t storeSet, std::uint64_t objectSet, std::uint64_t d) {
    // The store and object must exist before the loop, which only edits the teaming record of
    // objects already there.
    team.seed_teamed_store(kStore, storeSet);
    team.seed_teamed_object(kStore, kObject, objectSet, {});
    for (std::size_t i = 0; i < team.size(); ++i) {
        auto o = team.member(i).model.object(kStore, kObject);
        // Members outside objectSet have no object to edit.
        if (!o) continue;
        // Edits a copy and writes it back whole, so the other teaming fields set by the seeding
        // are kept.
        OSCMN_sObjectTeamingType t = o->ObjectTeaming;
        t.DataSegmentDuplication = d;
        team.member(i).model.set_object_teaming(kStore, kObject, t);
    }
}

}  // namespace team_data

// Owns what an open session refers to. Closing takes only the context yet still writes to
// transportErrors, so that array has to outlive the context.
struct DataSession {
    RuntimeLogCapture log{OSCLT_LOG_LEVEL_INFO};
    OSCLT_sSessionOptionsType options{};
    OSCLT_sCredentialsInternalType credentials{};
    // One entry per possible team member, matching the 64 bits of a member mask.
    std::array<std::int32_t, 64> transportErrors{};
    OSCLT_sTeamMemberConnectionStatusType status{};
    OSCLTTEAM_sClientTeamingDataContextType* ctx = nullptr;
    // The statistics context is handed to the transports only; the fake never reads it.
    alignas(8) unsigned char statsContext[64]{};

    // Without this the zeroed options would allow a spread of 0 seconds between the members'
    // clocks.
    DataSession() { options.TeamMemberUTCSpreadThresholdSeconds = 5; }
    // A close sets ctx to null, so a test that closed the session itself does not get a second
    // close here. The log is still alive at this point to take the close's report.
    ~DataSession() {
        if (ctx != nullptr) osCltTeamData_CloseDataSession(&ctx);
    }
    // A copy would share ctx, and both destructors would close it.
    DataSession(const DataSession&) = delete;
    DataSession& operator=(const DataSession&) = delete;

    OSCLTSTATS_sClientStatsContextType* stats() {
        return reinterpret_cast<OSCLTSTATS_sClientStatsContextType*>(statsContext);
    }

    // Opens through the address of member `initial`, and returns the open's code unchecked so that
    // tests can expect failures. With `teaming` false the session stays on that one member.
    std::int32_t open(fake_team::Team& team, std::size_t initial, bool teaming, const std::string& store,
                      const std::string& object) {
        OSCMN_sAddressPortType address{};
        const auto& m = team.member(initial);
        // Copies the characters without a terminator; StringSize carries the length, and the rest
        // of the zeroed buffer stays zero.
        std::memcpy(address.Address.String, m.address.data(), m.address.size());
        address.Address.StringSize = static_cast<std::uint32_t>(m.address.size());
        address.PortNumber = m.dataPort;
        const OSCMN_sKeyType s = fake_team::make_key(store);
        const OSCMN_sKeyType o = fake_team::make_key(object);
        return osCltTeamData_OpenDataSession(log.ctx(), &address, &credentials, &s, &o, teaming, &options, stats(),
                                             transportErrors.data(), &status, &ctx);
    }

    // Compares whole lines, so an expected message has to match exactly, punctuation included.
    bool logged(const std::string& line) const {
        for (const auto& l : log.lines())
            if (l == line) return true;
        return false;
    }
};

// Freezes the runtime clock for one scope, so every call lasts 0 microseconds.
struct FrozenClock {
    // Setting a clock returns the one it replaces. It is kept so that the destructor can put it
    // back for the tests that follow.
    OSCLTTIM_fClockType previous;
    FrozenClock() : previous(osCltTim_SetClock([](OSCLTTIM_sTimeType* t) { *t = OSCLTTIM_sTimeType{1797422400, 0}; })) {}
    ~FrozenClock() { osCltTim_SetClock(previous); }
    FrozenClock(const FrozenClock&) = delete;
    FrozenClock& operator=(const FrozenClock&) = delete;
};
