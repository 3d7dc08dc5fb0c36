// The read side of the fake data transport, and a teamed data session over a fake team
// built by hand (every member in teamed mode on one object), for the read-routing tests.
// Each fake data transport keeps its member's read position the way an appliance does;
// a read or skip that does not start at it is refused and counted, so a test can see
// that every member stayed in step.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fake_transport.hpp"
#include "runtime_log_capture.hpp"
#include "teaming/teaming_private.hpp"

namespace fake_team {

// Opcodes of the data calls a test may fail or count.
constexpr int kSeekToReadBytesOp = 43;
constexpr int kReadBytesOp = 47;
constexpr int kGetExtentRegionsOp = 68;
constexpr int kSkipBytesOp = 67;

// What one member's data transport knows about its session.
struct DataState {
    Member* member = nullptr;
    std::string store;
    std::string object;
    std::uint64_t position = 0;
    std::uint32_t agreed = 0;
    bool reading = false;
    // Region lists the member answers instead of its model's (a test's own answer).
    std::optional<std::vector<OSCMNI_sTeamMemberObjectRegionType>> regions;
    bool blankParent = false;
    std::uint32_t agreeAtMost = 0;  // 0: the size asked for
};

// Reads and skips whose offset was not the member's position.
int position_mismatches();
// Per member index: ("read"|"skip", offset, size) in the order the member got them.
struct Access {
    std::string kind;
    std::uint64_t offset;
    std::uint64_t size;
};
std::vector<Access> accesses(std::size_t member);
void clear_accesses();

// A teamed data session on `set` of the team's members, on one object of one store.
class ReadSession {
  public:
    ReadSession(Team& team, std::uint64_t set, const std::string& store, const std::string& object);
    ~ReadSession();
    ReadSession(const ReadSession&) = delete;
    ReadSession& operator=(const ReadSession&) = delete;

    OSCLTTEAM_sClientTeamingDataContextType* ctx() { return ctx_; }
    DataState& state(std::size_t member);
    RuntimeLogCapture log{OSCLT_LOG_LEVEL_INFO};
    OSCMN_sCredentialsType credentials{};
    std::array<std::int32_t, 64> transportErrors{};

  private:
    OSCLTTEAM_sClientTeamingDataContextType* ctx_ = nullptr;
};

}  // namespace fake_team
