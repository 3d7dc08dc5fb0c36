// The object data job on fake members: start under one teamed job UUID, the cut back to
// the smallest data size, the settings it loads, the job consistency refusals, the flush's
// size check and the finish.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "data_session.hpp"

namespace {

using fake_team::DataTeam;
using fake_team::Team;
using team_data::kObject;
using team_data::kStore;
using team_data::seed;

// Holds the arguments and outputs of one start call, so a test can preset inputs before run() and
// read what the start wrote afterwards. The properties, store and object records sit on the heap,
// which keeps them off the test's stack frame.
struct JobStart {
    OSCMN_sCredentialsType credentials{};
    OSCMN_sStringType reference{};
    std::unique_ptr<OSCMN_sServerPropertiesType> properties = std::make_unique<OSCMN_sServerPropertiesType>();
    std::unique_ptr<OSCMN_sObjectStoreType> store = std::make_unique<OSCMN_sObjectStoreType>();
    std::unique_ptr<OSCMN_sObjectType> object = std::make_unique<OSCMN_sObjectType>();
    std::uint64_t flushFrequency = 0;
    // Starts at 99 because the tests expect job 0: a start that never wrote the id would otherwise
    // pass unnoticed.
    OSCMN_IdType jobId = 99;
    OSCMN_sObjectDataJobTeamingType teaming{};

    // Needs a session whose open succeeded, since it passes s.ctx straight on. The keys live only
    // for the duration of the call.
    std::int32_t run(DataSession& s) {
        const OSCMN_sKeyType storeKey = fake_team::make_key(kStore);
        const OSCMN_sKeyType objectKey = fake_team::make_key(kObject);
        return osCltTeamData_StartObjectDataJob(s.ctx, &credentials, &storeKey, &objectKey, &reference, properties.get(),
                                                store.get(), object.get(), &flushFrequency, &jobId, &teaming);
    }
};

// Copies member i's recorded calls of one operation in the order they were recorded, so the size
// of the result is the call count and entry 0 is the first such call.
std::vector<fake_team::DataCall> calls_of(DataTeam& data, std::size_t i, int op) {
    std::vector<fake_team::DataCall> out;
    for (const auto& c : data.side(i).calls)
        if (c.op == op) out.push_back(c);
    return out;
}

// Writes straight into member i's model at offset 0, without going through a session, which is how
// the tests give members unequal sizes. A failed ASSERT here returns from this helper only; the
// calling test carries on.
void write(Team& team, std::size_t i, std::size_t bytes) {
    ASSERT_EQ(team.member(i).model.write_bytes(kStore, kObject, 0, std::vector<std::uint8_t>(bytes, 0x5a)), 0);
}

TEST(TeamDataJob, UnequalSizesAreCutBackToTheSmallest) {
    Team team(3);
    DataTeam data(team);
    seed(team, 0b111, 0b111, 1);
    // Members hold 100, 80 and 100 bytes, so the smallest size is 80 and the start has to bring
    // members 0 and 2 back by 20 bytes.
    write(team, 0, 100);
    write(team, 1, 80);
    write(team, 2, 100);
    // Declared after the team and its data side, so it is destroyed first and closes its context
    // while the fakes still exist.
    DataSession s;
    ASSERT_EQ(s.open(team, 0, true, kStore, kObject), 0);
    JobStart job;
    ASSERT_EQ(job.run(s), 0);
    for (std::size_t i = 0; i < 3; ++i) {
        // Member 1 already has 80 bytes, yet it is expected to get the same truncating seek and
        // flush as the other two.
        const auto seeks = calls_of(data, i, fake_team::kDataSeekToWriteSectionsOp);
        ASSERT_EQ(seeks.size(), 1u) << i;
        EXPECT_EQ(seeks[0].offset, 80u);
        EXPECT_TRUE(seeks[0].truncate);
        const auto flushes = calls_of(data, i, fake_team::kDataFlushOp);
        ASSERT_EQ(flushes.size(), 1u) << i;
        EXPECT_EQ(flushes[0].offset, 80u);
        EXPECT_EQ(team.member(i).model.object(kStore, kObject)->DataSize, 80u);
    }
    EXPECT_EQ(job.object->DataSize, 80u);
    // The stored figure is a sum over the members, 3 x 80 = 240, while DataSize above stays at the
    // common 80.
    EXPECT_EQ(job.object->DataStored, 240u);
    // The cut back counts as a modification made by this job, so the object's last-modified UUID
    // must equal the job's. Both are raw 16-byte arrays, hence memcmp.
    EXPECT_EQ(std::memcmp(job.object->ObjectTeaming.DataLastModifiedUUID.UUID, job.teaming.TeamedDataJobUUID.UUID, 16), 0);
    EXPECT_EQ(job.object->ObjectTeaming.DataLastModifiedTeamMemberBitMask, 0b111u);
}

TEST(TeamDataJob, TeamedStartRunsOneJobUnderTheInitialMembersUUID) {
    Team team(3);
    DataTeam data(team);
    seed(team, 0b111, 0b111, 1);
    // Equal sizes leave nothing to cut back, which is why the loop below expects neither a seek
    // nor a flush on any member.
    for (std::size_t i = 0; i < 3; ++i) write(team, i, 64);
    // The members report different policies, including an all-zero one from member 0, and the
    // session must settle on {32, 4}.
    data.side(1).keyHashPolicy = {32, 4};
    data.side(2).keyHashPolicy = {16, 4};
    data.side(0).keyHashPolicy = {0, 0};
    // Member 1 keeps the fake's default frequency. Of the two set here the session must report the
    // lower, 200.
    data.side(0).defaultImplicitFlushFrequency = 500;
    data.side(2).defaultImplicitFlushFrequency = 200;
    DataSession s;
    ASSERT_EQ(s.open(team, 1, true, kStore, kObject), 0);
    // The initial member's UUID generator gives the job's UUID: take the next one it would give.
    const OSCMN_sTeamingUUIDType expected = [&] {
        vederivi_sim::ApplianceModel twin;
        // The seed has to match the one the fake team gives member 1, the initial member. Drawing
        // from a separate model leaves member 1's own generator where it was, so the start still
        // receives this same UUID.
        twin.seed_uuids(101);
        return twin.next_uuid();
    }();
    JobStart job;
    ASSERT_EQ(job.run(s), 0);
    EXPECT_EQ(job.jobId, 0u);
    EXPECT_EQ(std::memcmp(job.teaming.TeamedDataJobUUID.UUID, expected.UUID, 16), 0);
    EXPECT_EQ(job.teaming.JobTeamMemberBitMask, 0b111u);
    // The job must be stored on every member under the one UUID and with the full mask, not just
    // on the initial member that supplied the UUID.
    for (std::size_t i = 0; i < 3; ++i) {
        const auto jobs = team.member(i).model.data_jobs(kStore);
        ASSERT_EQ(jobs.size(), 1u);
        EXPECT_EQ(std::memcmp(jobs[0].DataJobTeaming.TeamedDataJobUUID.UUID, expected.UUID, 16), 0);
        EXPECT_EQ(jobs[0].DataJobTeaming.JobTeamMemberBitMask, 0b111u);
        EXPECT_TRUE(calls_of(data, i, fake_team::kDataSeekToWriteSectionsOp).empty());
        EXPECT_TRUE(calls_of(data, i, fake_team::kDataFlushOp).empty());
    }
    EXPECT_EQ(calls_of(data, 1, fake_team::kDataGetUUIDOp).size(), 1u);
    EXPECT_EQ(s.ctx->KeyHashPolicy.SparseIndexSparseness, 32u);
    EXPECT_EQ(s.ctx->KeyHashPolicy.NumberOfKeyHashBytes, 4u);
    EXPECT_EQ(job.flushFrequency, 200u);
    EXPECT_EQ(s.ctx->DataSegmentDuplication, 1u);
    EXPECT_TRUE(s.ctx->TeamingPolicy.IsTeamed);
    EXPECT_EQ(job.object->DataSize, 64u);
    EXPECT_EQ(s.ctx->APICallCount[OSCLTTEAMDATA_API_START_OBJECT_DATA_JOB], 1u);

    // The finish merges the members' records; each member is sent its own hashed password.
    OSCMN_sClientPipelineStatisticsType pipeline{};
    auto record = std::make_unique<OSCMN_sObjectDataJobType>();
    ASSERT_EQ(osCltTeamData_FinishObjectDataJob(s.ctx, &job.credentials, &pipeline, record.get()), 0);
    EXPECT_EQ(record->DataJobId, 0u);
    EXPECT_EQ(record->JobStatus, OSCMN_JOB_STATUS_COMPLETED);
    EXPECT_EQ(std::memcmp(record->DataJobTeaming.TeamedDataJobUUID.UUID, expected.UUID, 16), 0);
    EXPECT_EQ(team.credential_mismatches(), 0);
}

// One storage mode with the start's expected return code and the average chunk size left in the
// context afterwards.
struct ChunkCase {
    OSCMN_eDedupeModeType mode;
    std::uint32_t blockSize;
    std::int32_t rc;
    std::uint64_t averageChunkSize;
};

TEST(TeamDataJob, AverageChunkSizeFollowsTheStorageMode) {
    // Fixed blocks use the block size itself, 4096. The variable and undeduplicated modes give
    // 3850 without a block size. Fixed blocks of size 0 are refused, and the context's average
    // stays 0.
    const ChunkCase cases[] = {
        {OSCMN_DEDUPEMODE_FIXED_BLOCK_DEDUPE, 4096, 0, 4096},
        {OSCMN_DEDUPEMODE_VARIABLE_BLOCK_DEDUPE, 0, 0, 3850},
        {OSCMN_DEDUPEMODE_NONE, 0, 0, 3850},
        {OSCMN_DEDUPEMODE_FIXED_BLOCK_DEDUPE, 0, OSCLT_ERR_INTERNAL_ERROR, 0},
    };
    // The rule does not depend on teaming, so the four cases run once teamed and once not, each on
    // a fresh team.
    for (bool teaming : {true, false}) {
        for (const ChunkCase& c : cases) {
            Team team(2);
            DataTeam data(team);
            seed(team, 0b11, 0b11, 1);
            for (std::size_t i = 0; i < 2; ++i) data.side(i).storageMode = OSCMN_sObjectStorageModeType{c.mode, c.blockSize};
            DataSession s;
            ASSERT_EQ(s.open(team, 0, teaming, kStore, kObject), 0);
            JobStart job;
            EXPECT_EQ(job.run(s), c.rc) << c.mode << " " << c.blockSize;
            EXPECT_EQ(s.ctx->AverageChunkSize, c.averageChunkSize) << c.mode << " " << c.blockSize;
        }
    }
}

TEST(TeamDataJob, MembersDisagreeingOnTheJobAreRefused) {
    // The functions alter the job teaming that a member reports; a null one leaves that member's
    // answer as it is.
    struct Case {
        std::function<void(OSCMN_sObjectDataJobTeamingType&)> member1, member2;
        std::int32_t rc;
    };
    // Flipping all bits of the first byte gives a different UUID whatever the original value was.
    const auto otherUuid = [](OSCMN_sObjectDataJobTeamingType& t) { t.TeamedDataJobUUID.UUID[0] ^= 0xff; };
    const auto twoMembers = [](OSCMN_sObjectDataJobTeamingType& t) { t.JobTeamMemberBitMask = 0b011; };
    // In the first two rows member 1 alone differs, in UUID or in mask. In the third the members
    // agree with each other on 0b011, but that is not the 0b111 the object was created on, so a
    // different error is due.
    const Case cases[] = {
        {otherUuid, nullptr, OSCLT_CLTERR_TEAMED_DATAJOB_JOB_UUID_INCONSISTENCY},
        {twoMembers, nullptr, OSCLT_CLTERR_TEAMED_DATAJOB_JOB_BITMASK_INCONSISTENCY},
        {twoMembers, twoMembers, OSCLT_CLTERR_TEAMED_DATAJOB_BITMASK_INCONSISTENCY},
    };
    for (const Case& c : cases) {
        Team team(3);
        DataTeam data(team);
        seed(team, 0b111, 0b111, 1);
        data.side(1).alterJobTeaming = c.member1;
        data.side(2).alterJobTeaming = c.member2;
        // Gives member 0 the same alteration, so that in the third row all three members report
        // one identical mask.
        if (c.member2) data.side(0).alterJobTeaming = c.member2;
        DataSession s;
        ASSERT_EQ(s.open(team, 0, true, kStore, kObject), 0);
        JobStart job;
        EXPECT_EQ(job.run(s), c.rc);
    }
}

TEST(TeamDataJob, FlushRefusesMembersOfDifferentSizes) {
    Team team(10);
    DataTeam data(team);
    // Members 4 and 9 only. The gap between them and the absence of member 0 show that members are
    // addressed by their index, not by their position among the connected ones.
    const std::uint64_t set = (1u << 4) | (1u << 9);
    seed(team, set, set, 1);
    DataSession s;
    ASSERT_EQ(s.open(team, 4, true, kStore, kObject), 0);
    JobStart job;
    ASSERT_EQ(job.run(s), 0);
    // Sets only the size each member reports for a flush; no data is written.
    data.side(4).flushedDataSize = 1000;
    data.side(9).flushedDataSize = 1024;
    OSCMN_sClientPipelineStatisticsType pipeline{};
    std::uint64_t size = 1, stored = 1;
    auto statistics = std::make_unique<OSCMN_sJobStatisticsType>();
    EXPECT_EQ(osCltTeamData_ObjectFlush(s.ctx, &job.credentials, 1024, &pipeline, false, false, &size, &stored,
                                        statistics.get()),
              OSCLT_ERR_INTERNAL_ERROR);
    EXPECT_TRUE(s.logged("First team member had object size = 1000 but team member 9 has object size = 1024."));
    // Both members answered their flush successfully. The refusal comes from comparing the
    // answers, so neither member is charged with an error.
    EXPECT_EQ(s.transportErrors[4], 0);
    EXPECT_EQ(s.transportErrors[9], 0);
    // Once the sizes agree, the same session and job can flush again: the refused flush did not
    // end them.
    data.side(4).flushedDataSize = 1024;
    EXPECT_EQ(osCltTeamData_ObjectFlush(s.ctx, &job.credentials, 1024, &pipeline, false, false, &size, &stored,
                                        statistics.get()),
              0);
    EXPECT_EQ(size, 1024u);
    // The refused flush is counted as well as the successful one.
    EXPECT_EQ(s.ctx->APICallCount[OSCLTTEAMDATA_API_FLUSH], 2u);
}

}  // namespace
