// The parent, clone and verify data calls of the fake team. A member answers from its
// appliance model (parent records and parent bytes of the session's store) unless the
// test scripts its answer; every call a member answered is kept in order, so a test can
// see who was asked what.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fake_transport_read.hpp"

namespace fake_team {

// Labels by which a test fails one of these calls (ParentSide::status).
enum class ParentOp { Open, Close, SeekRead, Read, Skip, SeekClone, Clone, Verify };

struct CloneAnswer {
    std::uint64_t bytesCloned = 0;
    bool partial = false, pastExtent = false, notOpen = false;
    OSCMN_sObjectKeyExtentType bad{};
};

struct ParentSide {
    std::map<ParentOp, std::int32_t> status;
    std::optional<OSCMN_sObjectType> parent;  // the open's answer; else the model's record, or none
    std::uint32_t agreeAtMost = 0;            // the read seek's answer; 0: the size asked
    std::optional<CloneAnswer> clone;         // else the whole child extent
    OSCMN_sVerifyChecksumType checksum{};
    // Kept by the fake: "open K", "close K", "seekread", "read O+S", "skip O+S",
    // "seekclone O t|f", "clone", "verify".
    std::vector<std::string> calls;
};

// Gives the members of a read session a parent side each for one scope.
class ParentTeam {
  public:
    explicit ParentTeam(ReadSession& session);
    ~ParentTeam();
    ParentTeam(const ParentTeam&) = delete;
    ParentTeam& operator=(const ParentTeam&) = delete;

    ParentSide& side(std::size_t member);
    std::vector<std::string> calls(std::size_t member);
    void clear_calls();

  private:
    ReadSession& session_;
};

}  // namespace fake_team
