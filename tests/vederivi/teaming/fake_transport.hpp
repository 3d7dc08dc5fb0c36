// A stand-in for the command transport in the teaming tests: each team member is an
// appliance model of the simulator reached by its address and command port, no wire.
// Per member a test can set a status per opcode, take it offline, give it another
// member's serial number, skew its clock, make it report another TeamMemberIndex and hold
// one opcode's reply until released. Every call's credentials are checked against the
// hashed password of that member's own login.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "appliance_model.hpp"
#include "vederivi/oscmn_types.h"

namespace fake_team {

// Labels of the calls the fake answers, by which a test sets their status (0 is the login).
constexpr int kOpenOp = 0;
constexpr int kGetServerPropertiesOp = 35;
constexpr int kListObjectStoresOp = 36;
constexpr int kListObjectsOp = 44;
constexpr int kSetServerPropertiesOp = 54;
constexpr int kTeamedModeSessionOp = 66;

struct Member {
    std::string address;
    std::uint16_t commandPort = 9387;
    std::uint16_t dataPort = 9388;
    vederivi_sim::ApplianceModel model;
    OSCMN_sServerCapabilitiesType capabilities{};
    std::string serialNumber;
    std::string secureHash;               // what this member's login hands back
    std::int64_t clockSkewSeconds = 0;
    std::uint64_t freeDataSessions = 8;
    std::uint64_t diskCapacity = 0;
    std::uint64_t freeObjectStores = 10;
    std::uint64_t freeDedupeStores = 10;
    bool canCreateStores = true;
    OSCMN_sTransportStatisticsType transportStatistics{};
    bool offline = false;
    std::optional<std::uint8_t> reportedIndex;  // another TeamMemberIndex in its store record
    std::map<int, std::int32_t> statusByOp;
    // Gate: a call of this opcode waits until release() is called.
    std::optional<int> heldOp;
    bool released = false;
    std::map<int, int> answers;  // calls answered per opcode
};

class Team {
  public:
    // Member i listens on 127.0.0.(i + 2) unless the test changes it.
    explicit Team(std::size_t members);
    Member& member(std::size_t i) { return *members_.at(i); }
    std::size_t size() const { return members_.size(); }

    // Seeds the same teamed store on every member in `set`: its teaming policy lists all
    // members of `set`; store UUID and creation set agree.
    void seed_teamed_store(const std::string& key, std::uint64_t set, bool allowDegraded = true);
    // Seeds a teamed object with this meta on every member in `set` (its creation set).
    void seed_teamed_object(const std::string& storeKey, const std::string& objectKey, std::uint64_t set,
                            const std::vector<std::uint8_t>& meta);
    OSCMN_sTeamMembersType team_members(std::uint64_t set) const;

    void release(std::size_t i);
    // Blocks until member i has answered a call of that opcode.
    void wait_answered(std::size_t i, int op);
    // Calls whose credentials did not carry the member's own hashed password.
    int credential_mismatches() const;
    int open_transports() const;

    // Used by the fake calls.
    Member* find(const std::string& address, std::uint16_t port);
    std::int32_t enter(Member& m, int op);
    void note_mismatch();
    void transport_opened(int delta);
    std::int64_t now() const { return base_time_; }

  private:
    std::vector<std::unique_ptr<Member>> members_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    int mismatches_ = 0;
    int open_ = 0;
    std::int64_t base_time_ = 1797422400;  // 2026-12-16 12:00:00 UTC
};

// The team the fake calls answer from; returns the previous one.
Team* install(Team* team);

// Installs a team for one scope.
class TeamGuard {
  public:
    explicit TeamGuard(Team& team) : previous_(install(&team)) {}
    ~TeamGuard() { install(previous_); }
    TeamGuard(const TeamGuard&) = delete;
    TeamGuard& operator=(const TeamGuard&) = delete;

  private:
    Team* previous_;
};

std::string key_text(const OSCMN_sKeyType& key);
OSCMN_sKeyType make_key(const std::string& text);

}  // namespace fake_team
