// The fake's data-job list and the calls that only reach the initial member: copy jobs,
// counts and client permissions. Each of the latter is recorded with what it was sent.
#pragma once

#include <string>
#include <vector>

#include "fake_transport.hpp"
#include "vederivi/osclt_transport.h"

namespace fake_team {

// Labels by which a test sets a status for these calls.
constexpr int kListObjectDataJobsOp = 200;
constexpr int kInitialMemberOp = 201;  // every call recorded below

struct InitialMemberCall {
    std::string op;       // the transport call's name
    std::string address;  // the member it reached
    OSCMNI_sCredentialsSecureModeType credentials{};
    OSCMNI_sCredentialsSecureModeType destination{};  // a queued copy job's destination
    OSCMN_sListHandleType handle{};                   // a list call's handle as sent
};

// The team these calls answer from, and what they recorded; returns the previous team.
Team* install_lists(Team* team);
std::vector<InitialMemberCall> initial_member_calls();

// A member (by address) whose data-job pages come back empty and flagged partial.
void set_empty_partial_member(const std::string& address);

class ListsGuard {
  public:
    explicit ListsGuard(Team& team) : previous_(install_lists(&team)) {}
    ~ListsGuard() { install_lists(previous_); }
    ListsGuard(const ListsGuard&) = delete;
    ListsGuard& operator=(const ListsGuard&) = delete;

  private:
    Team* previous_;
};

}  // namespace fake_team
