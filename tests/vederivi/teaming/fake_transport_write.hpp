// A stand-in for the data transport calls of section writes: each member keeps its
// chunks, stored sections and holes in a simulator appliance model and logs the section
// transactions it saw, so tests check the members' state after every write. Every call's
// credentials must carry the hashed password of that member's own login.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "appliance_model.hpp"
#include "vederivi/osclt_transport.h"

namespace fake_write {

constexpr const char* kStore = "store";
constexpr const char* kObject = "obj";

// Labels of the calls, by which a test sets a status.
enum class Op { SeekSections, Match, Store, Bid, Skip, SeekBytes, WriteBytes };

struct Section {
    std::uint64_t offset;
    std::uint32_t size;
    bool stored;  // false: a hole (the member skipped it)
};

struct Member {
    std::string address;
    std::string secureHash;
    vederivi_sim::ApplianceModel model;
    std::int32_t protocolVersion = 11;
    OSCMNI_sBidSpaceStatisticsType space{};
    std::map<Op, std::int32_t> statusByOp;
    std::optional<std::uint8_t> echoOverride;        // answer another transaction id
    std::optional<std::uint32_t> agreedChunkDataSize;  // agree another limit
    std::optional<std::uint16_t> agreedOverlapping;

    // What the member saw, under the team's lock.
    std::vector<std::string> transactions;  // "M7"/"K7" (match phase), "S7"/"L7" (store phase), "B7" bids
    std::vector<Section> sections;
    std::vector<std::vector<std::uint8_t>> bytesWritten;  // raw writes
    std::map<std::uint8_t, std::pair<Section, std::vector<vederivi_sim::ApplianceModel::ChunkRef>>> pending;
    int seeks = 0;
    int chunksReceived = 0;
    int duplicateChunks = 0;  // chunks sent that the member already held
};

class Team {
  public:
    // Member i listens on 127.0.0.(i + 2) with hash "KEY-<i>".
    explicit Team(std::size_t members);
    Member& member(std::size_t i) { return *members_.at(i); }
    std::size_t size() const { return members_.size(); }
    // A transport struct as a login to member i leaves it.
    std::unique_ptr<OSCLTTRN_sClientTransportDataContextType> transport(std::size_t i) const;

    Member* find(const OSCLTTRN_sClientTransportDataContextType* t);
    std::mutex& mutex() { return mutex_; }
    int credential_mismatches() const;
    void note_mismatch();

  private:
    std::vector<std::unique_ptr<Member>> members_;
    mutable std::mutex mutex_;
    int mismatches_ = 0;
};

Team* install(Team* team);
Team* current();

class TeamGuard {
  public:
    explicit TeamGuard(Team& team) : previous_(install(&team)) {}
    ~TeamGuard() { install(previous_); }
    TeamGuard(const TeamGuard&) = delete;
    TeamGuard& operator=(const TeamGuard&) = delete;

  private:
    Team* previous_;
};

}  // namespace fake_write
