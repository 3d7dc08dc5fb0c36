// The data-port side of the fake team (fake_transport.hpp): data sessions reach a member
// by its address and data port. Per member a test can change what it reports (its
// object's state, scratchpad and job records, the flushed size, key-hash policy) and
// read back the calls it answered.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fake_transport.hpp"
#include "vederivi/osclt_datapath_types.h"
#include "vederivi/oscmn_types.h"

namespace fake_team {

// Labels of the data calls, by which a test sets their status (Member::statusByOp).
constexpr int kDataOpenOp = 1000;
constexpr int kDataTeamedModeOp = 1001;
constexpr int kDataServerPropertiesOp = 1002;
constexpr int kDataGetUUIDOp = 1003;
constexpr int kDataStartJobOp = 1004;
constexpr int kDataFinishJobOp = 1005;
constexpr int kDataFlushOp = 1006;
constexpr int kDataSeekToWriteSectionsOp = 1007;
constexpr int kDataScratchPadWriteOp = 1010;
constexpr int kDataScratchPadReadOp = 1011;
constexpr int kDataScratchPadStatOp = 1012;
constexpr int kDataScratchPadSyncOp = 1013;
constexpr int kDataScratchPadTruncateOp = 1014;

// One data call a member answered.
struct DataCall {
    int op;
    std::uint64_t offset = 0;  // seek and flush offset
    bool truncate = false;
};

struct DataSide {
    std::optional<OSCMN_eConfigStateType> objectState;  // as the member reports its object
    std::optional<bool> storeOnline;
    std::uint64_t variableScratchPadBits = 0;
    std::uint64_t fixedScratchPadBits = 0;
    std::optional<OSCMN_sObjectStorageModeType> storageMode;
    std::function<void(OSCMN_sObjectDataJobTeamingType&)> alterJobTeaming;  // the record it hands back
    std::optional<std::uint64_t> flushedDataSize;
    std::uint64_t defaultImplicitFlushFrequency = 1000;
    OSCMNI_sKeyHashPolicyType keyHashPolicy{8, 4};
    std::vector<OSCMNI_sScratchPadPartitionStatType> partitionStats;
    std::uint32_t scratchRecordsReturned = 0;
    // Kept by the fake.
    std::string storeKey, objectKey;
    std::uint64_t jobId = 0;
    std::vector<DataCall> calls;
};

// Gives the data calls a team to answer from for one scope, with a fresh DataSide per member.
class DataTeam {
  public:
    explicit DataTeam(Team& team);
    ~DataTeam();
    DataTeam(const DataTeam&) = delete;
    DataTeam& operator=(const DataTeam&) = delete;

    // Changed before a session runs; read after it is joined.
    DataSide& side(std::size_t i) { return sides_.at(i); }
    // The labels of the calls member i answered, in order.
    std::vector<int> ops(std::size_t i) const;

    Team& team;
    std::mutex mutex;  // held by the fake calls while they touch a side
    std::vector<DataSide> sides_;
};

}  // namespace fake_team
