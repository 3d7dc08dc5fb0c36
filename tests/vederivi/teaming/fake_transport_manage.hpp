// The fake's store and object management calls: each answered from the member's appliance
// model and recorded with the teaming record and change it carried.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fake_transport.hpp"

namespace fake_team {

constexpr int kCreateObjectStoreOp = 37;
constexpr int kModifyObjectStoreOp = 38;
constexpr int kDeleteObjectStoreOp = 39;
constexpr int kCreateObjectOp = 41;
constexpr int kModifyObjectMetaOp = 42;
constexpr int kDeleteObjectOp = 43;
constexpr int kTeamedGetUUIDOp = 64;
constexpr int kDefaultTeamingPolicyOp = 65;

struct ManageCall {
    std::string address;
    int op = 0;
    std::uint32_t change = 0;
    OSCMN_sObjectStoreTeamingType storeTeaming{};
    OSCMN_sObjectTeamingType objectTeaming{};
    OSCMN_sTeamingPolicyType policy{};
    std::uint64_t expansionSize = 0;
    std::vector<std::uint8_t> meta;
};

// Installs a team for the fake's calls, these management calls included, for one scope.
class ManageTeamGuard {
  public:
    explicit ManageTeamGuard(Team& team);
    ~ManageTeamGuard();
    ManageTeamGuard(const ManageTeamGuard&) = delete;
    ManageTeamGuard& operator=(const ManageTeamGuard&) = delete;

  private:
    TeamGuard inner_;
    Team* previous_;
};

// Calls a member accepted (online, no status set, right credentials), in answer order.
std::vector<ManageCall> manage_calls();
// The recorded calls of one opcode to one member.
std::vector<ManageCall> manage_calls(Team& team, std::size_t member, int op);
void clear_manage_calls();

}  // namespace fake_team
