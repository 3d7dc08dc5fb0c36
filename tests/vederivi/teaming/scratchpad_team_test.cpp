// The scratchpad on fake members: the members chosen at job start, writes to every
// scratchpad member, statistics that must agree, reads from the lowest member, and the
// parent keys.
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

// Drives the scratchpad calls on a team of fake members and checks both the results and which
// members were sent each operation. A test seeds the team, opens a DataSession and then issues
// calls through Calls or start_job. In teaming mode the member mask in the session context decides
// who is addressed; start_job chooses it, while other tests write it by hand. A parent key uses a
// mask of its own from the parent table. Afterwards count_ops reads a member's operation log to
// show where the calls went.
int count_ops(DataTeam& data, std::size_t i, int op) {
    const auto ops = data.ops(i);
    return static_cast<int>(std::count(ops.begin(), ops.end(), op));
}

// Starts a job on the store and object keys the sessions here are opened with. The outputs are
// dropped and just the status is returned, so a test reads the chosen members from the session
// context.
std::int32_t start_job(DataSession& s) {
    OSCMN_sCredentialsType credentials{};
    OSCMN_sStringType reference{};
    auto properties = std::make_unique<OSCMN_sServerPropertiesType>();
    auto store = std::make_unique<OSCMN_sObjectStoreType>();
    auto object = std::make_unique<OSCMN_sObjectType>();
    std::uint64_t frequency = 0;
    OSCMN_IdType id = 0;
    OSCMN_sObjectDataJobTeamingType teaming{};
    const OSCMN_sKeyType storeKey = fake_team::make_key(kStore);
    const OSCMN_sKeyType objectKey = fake_team::make_key(kObject);
    return osCltTeamData_StartObjectDataJob(s.ctx, &credentials, &storeKey, &objectKey, &reference, properties.get(),
                                            store.get(), object.get(), &frequency, &id, &teaming);
}

// Argument storage for the five scratchpad calls, kept in one object so that the buffers outlive
// each call and a test can look at the outputs afterwards.
struct Calls {
    OSCMN_sCredentialsType credentials{};
    std::uint8_t bytes[16]{1, 2, 3};
    OSCMN_sBufferType payload{sizeof bytes, bytes};
    OSCMNI_sScratchPadPartitionOffsetType offsets[1]{{128, 0}};
    std::uint16_t ids[2]{128, 129};
    OSCMNI_sScratchPadPartitionStatType stats[2]{};
    // A value none of the cases can return as a count, so finding 77 afterwards shows that a
    // refused stat left the output alone.
    std::uint16_t numStats = 77;
    std::uint32_t numRecords = 0;
    bool partial = false;

    std::int32_t write(DataSession& s) { return osCltTeamData_ScratchPadWrite(s.ctx, &credentials, 1, &payload, sizeof bytes); }
    std::int32_t truncate(DataSession& s) { return osCltTeamData_ScratchPadTruncate(s.ctx, &credentials, 1, offsets); }
    std::int32_t sync(DataSession& s) { return osCltTeamData_ScratchPadSync(s.ctx, &credentials, 2, ids); }
    // Without a key the call concerns the session's own object; with one it concerns that parent,
    // which has separate rules and a separate member mask.
    std::int32_t stat(DataSession& s, const std::string& key = "") {
        const OSCMN_sKeyType k = fake_team::make_key(key);
        return osCltTeamData_ScratchPadStat(s.ctx, &credentials, &k, 2, ids, stats, &numStats);
    }
    std::int32_t read(DataSession& s, const std::string& key = "") {
        const OSCMN_sKeyType k = fake_team::make_key(key);
        return osCltTeamData_ScratchPadRead(s.ctx, &credentials, &k, 1, offsets, &payload, &numRecords, &partial);
    }
};

TEST(TeamScratchPad, EmptyMemberSetSendsNothingAndRefusesStatAndRead) {
    Team team(3);
    DataTeam data(team);
    seed(team, 0b111, 0b111, 1);
    DataSession s;
    // Opening alone leaves the scratchpad mask empty. Writing, truncating and syncing to an empty
    // set succeed without sending anything, but stat and read need a member to answer and are
    // refused.
    ASSERT_EQ(s.open(team, 0, true, kStore, kObject), 0);
    Calls c;
    EXPECT_EQ(c.write(s), 0);
    EXPECT_EQ(c.truncate(s), 0);
    EXPECT_EQ(c.sync(s), 0);
    for (std::size_t i = 0; i < 3; ++i)
        for (int op : {fake_team::kDataScratchPadWriteOp, fake_team::kDataScratchPadTruncateOp,
                       fake_team::kDataScratchPadSyncOp})
            EXPECT_EQ(count_ops(data, i, op), 0);
    EXPECT_EQ(c.stat(s), OSCLT_ERR_INTERNAL_ERROR);
    EXPECT_TRUE(s.logged("No scratchpad team members"));
    EXPECT_EQ(c.read(s), OSCLT_ERR_INTERNAL_ERROR);
    EXPECT_TRUE(s.logged("No team members with scratch pad data"));
    EXPECT_EQ(s.ctx->APICallCount[OSCLTTEAMDATA_API_SCRATCHPAD_WRITE], 1u);
    // Calls are counted even when they are refused: the stat above failed and still shows 1.
    EXPECT_EQ(s.ctx->APICallCount[OSCLTTEAMDATA_API_SCRATCHPAD_STAT], 1u);
}

TEST(TeamScratchPad, WritesGoToEveryScratchPadMemberAndReadsToTheLowest) {
    Team team(3);
    DataTeam data(team);
    seed(team, 0b111, 0b111, 1);
    DataSession s;
    ASSERT_EQ(s.open(team, 0, true, kStore, kObject), 0);
    // Set by hand to members 1 and 2. Leaving out member 0 shows that the mask decides, not the
    // position in the team.
    s.ctx->ScratchPadTeamMemberBitMask = 0b110;
    Calls c;
    EXPECT_EQ(c.write(s), 0);
    EXPECT_EQ(c.truncate(s), 0);
    EXPECT_EQ(c.sync(s), 0);
    for (int op : {fake_team::kDataScratchPadWriteOp, fake_team::kDataScratchPadTruncateOp, fake_team::kDataScratchPadSyncOp}) {
        EXPECT_EQ(count_ops(data, 0, op), 0);
        EXPECT_EQ(count_ops(data, 1, op), 1);
        EXPECT_EQ(count_ops(data, 2, op), 1);
    }
    // Different record counts reveal who answered: 5 can only come from member 1, the lowest bit
    // in the mask.
    data.side(1).scratchRecordsReturned = 5;
    data.side(2).scratchRecordsReturned = 6;
    EXPECT_EQ(c.read(s), 0);
    EXPECT_EQ(c.numRecords, 5u);
    // The read fails with the lowest member's status even though member 2 holds the same data.
    team.member(1).statusByOp[fake_team::kDataScratchPadReadOp] = OSCLT_ERR_SERVER_OFFLINE;
    EXPECT_EQ(c.read(s), OSCLT_ERR_SERVER_OFFLINE);
    // Covers both reads: member 2 was not asked while member 1 worked, nor as a fallback when it
    // failed.
    EXPECT_EQ(count_ops(data, 2, fake_team::kDataScratchPadReadOp), 0);
    EXPECT_EQ(team.credential_mismatches(), 0);
}

TEST(TeamScratchPad, StatisticsMustAgree) {
    const OSCMNI_sScratchPadPartitionStatType a{128, 4096, 8192, 2, 4096}, b{129, 100, 4096, 1, 4096};
    struct Case {
        const char* name;
        std::vector<OSCMNI_sScratchPadPartitionStatType> member2;
        bool agree;
    };
    // A copy of b that differs in one field, the smallest disagreement that must still be noticed.
    OSCMNI_sScratchPadPartitionStatType otherBlocks = b;
    otherBlocks.blocks = 3;
    const Case cases[] = {
        {"same", {a, b}, true},
        {"one field of one record", {a, otherBlocks}, false},
        {"record count", {a}, false},
    };
    for (const Case& k : cases) {
        Team team(3);
        DataTeam data(team);
        seed(team, 0b111, 0b111, 1);
        DataSession s;
        ASSERT_EQ(s.open(team, 0, true, kStore, kObject), 0);
        // Members 0 and 2 are compared. Member 1 is outside the mask and has no statistics set, so
        // including it would break the agreeing case.
        s.ctx->ScratchPadTeamMemberBitMask = 0b101;
        data.side(0).partitionStats = {a, b};
        data.side(2).partitionStats = k.member2;
        Calls c;
        if (k.agree) {
            ASSERT_EQ(c.stat(s), 0) << k.name;
            ASSERT_EQ(c.numStats, 2u);
            // 100 is the logical size in record b, so the records come back in the order the
            // members gave them.
            EXPECT_EQ(c.stats[1].logicalSizeInBytes, 100u);
        } else {
            EXPECT_EQ(c.stat(s), OSCLT_ERR_INTERNAL_ERROR) << k.name;
            EXPECT_TRUE(s.logged("Scratch Pad stat response inconsistency")) << k.name;
            EXPECT_EQ(c.numStats, 77u) << k.name;  // nothing returned
        }
    }
}

TEST(TeamScratchPad, ParentKeys) {
    Team team(2);
    DataTeam data(team);
    seed(team, 0b11, 0b11, 1);
    // Slot 2 of the parent table, filled further down, stays below this limit of four open
    // parents.
    for (std::size_t i = 0; i < 2; ++i) team.member(i).capabilities.MaximumOpenParentsPerCloneSession = 4;
    {
        // Without the capability the parent key is refused, open or not.
        DataSession s;
        ASSERT_EQ(s.open(team, 0, true, kStore, kObject), 0);
        Calls c;
        EXPECT_EQ(c.stat(s, "parent"), OSCLT_ERR_OPERATION_NOT_SUPPORTED);
        EXPECT_TRUE(s.logged("Scratch Pad Open Parent is not supported"));
        // Read is refused with the same status as stat but logs a different message, so the two
        // checks are not interchangeable.
        EXPECT_EQ(c.read(s, "parent"), OSCLT_ERR_OPERATION_NOT_SUPPORTED);
        EXPECT_TRUE(s.logged("Scratch Pad is not supported"));
    }
    // The capability is given to both members before the second session is opened. A parent key
    // now gets past the capability check and fails because no such parent is open.
    for (std::size_t i = 0; i < 2; ++i) team.member(i).capabilities.SupportScratchPadOpenParent = true;
    DataSession s;
    ASSERT_EQ(s.open(team, 0, true, kStore, kObject), 0);
    Calls c;
    EXPECT_EQ(c.stat(s, "parent"), OSCLT_ERR_PARENT_OBJECT_KEY_NOT_FOUND);
    EXPECT_TRUE(s.logged("Invalid ParentObjectKey : parent not found."));
    EXPECT_EQ(c.read(s, "parent"), OSCLT_ERR_PARENT_OBJECT_KEY_NOT_FOUND);
    // An open parent's slot names its scratchpad members.
    s.ctx->pParentScratchPadTeamMemberBitMask[2].ParentObjectKey = fake_team::make_key("parent");
    // Names member 1 alone. The session's own mask is still empty, so a successful read proves
    // that the slot's mask was used, and the 9 records confirm the member.
    s.ctx->pParentScratchPadTeamMemberBitMask[2].ScratchPadTeamMemberBitMask = 0b10;
    data.side(1).scratchRecordsReturned = 9;
    EXPECT_EQ(c.read(s, "parent"), 0);
    EXPECT_EQ(c.numRecords, 9u);
    EXPECT_EQ(count_ops(data, 0, fake_team::kDataScratchPadReadOp), 0);
    // A malformed key is refused before anything is sent.
    OSCMN_sKeyType bad = fake_team::make_key("parent");
    // The size no longer fits the six-letter text. The parent is open at this point, so the
    // refusal comes from the key itself and not from a failed search.
    bad.StringSize = 3;
    EXPECT_EQ(osCltTeamData_ScratchPadRead(s.ctx, &c.credentials, &bad, 1, c.offsets, &c.payload, &c.numRecords, &c.partial),
              OSCLT_ERR_INTERNAL_ERROR);
}

TEST(TeamScratchPad, NonTeamingParentKeyGoesToTheInitialMember) {
    Team team(2);
    DataTeam data(team);
    seed(team, 0b11, 0b11, 1);
    DataSession s;
    // Opened without teaming and with member 1 as the initial member. Neither a scratchpad mask
    // nor the open-parent capability is set, yet the parent read succeeds, since both belong to
    // the teaming path.
    ASSERT_EQ(s.open(team, 1, false, kStore, kObject), 0);
    Calls c;
    data.side(1).scratchRecordsReturned = 3;
    EXPECT_EQ(c.read(s, "parent"), 0);
    EXPECT_EQ(c.numRecords, 3u);
    EXPECT_EQ(c.write(s), 0);
    EXPECT_EQ(count_ops(data, 1, fake_team::kDataScratchPadWriteOp), 1);
}

// The members holding scratchpad data are kept; with none, one is drawn from the connected
// members by the clock-seeded draw: from 1797422400 the state becomes 625814451, whose
// remainder 51 of 64 picks position (51 x 3) / 64 = 2 of three candidates.
TEST(TeamScratchPad, JobStartChoosesTheScratchPadMembers) {
    // Has to outlive all the blocks below, as the draw is seeded from the clock and the expected
    // member depends on it.
    FrozenClock clock;
    {
        Team team(3);
        DataTeam data(team);
        seed(team, 0b111, 0b111, 1);
        DataSession s;
        ASSERT_EQ(s.open(team, 0, true, kStore, kObject), 0);
        ASSERT_EQ(start_job(s), 0);
        EXPECT_EQ(s.ctx->ScratchPadTeamMemberBitMask, 0b100u);
        EXPECT_EQ(count_ops(data, 2, fake_team::kDataScratchPadStatOp), 0);  // no partitions yet
    }
    {
        Team team(3);
        DataTeam data(team);
        seed(team, 0b111, 0b111, 1);
        data.side(1).variableScratchPadBits = 0b1;
        // One partition record gives the stat request something to ask about, hence the single
        // stat operation expected on member 1.
        data.side(1).partitionStats = {{128, 10, 4096, 1, 4096}};
        DataSession s;
        ASSERT_EQ(s.open(team, 0, true, kStore, kObject), 0);
        ASSERT_EQ(start_job(s), 0);
        // The frozen draw would have given 0b100, so 0b010 shows that the existing holder was kept
        // and nothing was drawn.
        EXPECT_EQ(s.ctx->ScratchPadTeamMemberBitMask, 0b010u);
        EXPECT_EQ(count_ops(data, 1, fake_team::kDataScratchPadStatOp), 1);
    }
    {
        // Two members with scratchpad data outside degraded mode: refused.
        Team team(3);
        DataTeam data(team);
        seed(team, 0b111, 0b111, 1);
        data.side(0).variableScratchPadBits = data.side(1).variableScratchPadBits = 0b1;
        DataSession s;
        ASSERT_EQ(s.open(team, 0, true, kStore, kObject), 0);
        EXPECT_EQ(start_job(s), OSCLT_ERR_INTERNAL_ERROR);
    }
    {
        // The same in degraded mode: both kept.
        Team team(3);
        DataTeam data(team);
        seed(team, 0b111, 0b111, 1);
        data.side(0).variableScratchPadBits = data.side(1).variableScratchPadBits = 0b1;
        // One member's object in another state is what makes this session degraded, and it leaves
        // the two scratchpad holders untouched.
        data.side(2).objectState = OSCMN_CONFIG_STATE_CREATING;
        DataSession s;
        // Must be set before open, which is where the session either accepts degraded operation or
        // not.
        s.options.AllowDegradedOperation = true;
        ASSERT_EQ(s.open(team, 0, true, kStore, kObject), 0);
        // Without degraded mode this would be the refused case above, so the test stops here if
        // the setup did not take effect.
        ASSERT_TRUE(s.ctx->DegradedMode);
        EXPECT_EQ(start_job(s), 0);
        EXPECT_EQ(s.ctx->ScratchPadTeamMemberBitMask, 0b011u);
    }
    {
        // No candidate to draw from.
        Team team(1);
        DataTeam data(team);
        seed(team, 0b1, 0b1, 0);
        DataSession s;
        ASSERT_EQ(s.open(team, 0, true, kStore, kObject), 0);
        auto objects = std::make_unique<OSCMN_sObjectType[]>(64);
        // Calls the choosing step directly. With no holder and nobody to draw from, it reports an
        // error instead of handing back an empty mask.
        EXPECT_EQ(osCltTeamDataPrv_GetScratchPadMemberBitmask(s.ctx, objects.get(), 0), OSCLT_CLTERR_NULL_PARAMETER);
    }
}

}  // namespace
