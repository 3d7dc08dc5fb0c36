// The team region map: the merge of the members' region lists, the cached window and the
// member chosen to serve a region.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_transport_read.hpp"
#include "teaming/read_routing_private.hpp"

namespace {

using fake_team::ReadSession;
using fake_team::Team;
using fake_team::TeamGuard;
using Regions = std::vector<OSCMNI_sTeamMemberObjectRegionType>;

// Tests how the members' lists of data and hole regions become one team map, and how lookups use
// it. The first tests call the merge, the window size and the server choice directly with
// hand-built input. The later ones go through AlternatingTeam, where a lookup fills a window in
// the session context from the fake members and later lookups reuse it. That window and the access
// log carry over from call to call, so the order of lookups inside a test decides the expected
// counts.
constexpr std::uint64_t K = 1024;

// Takes a half-open range and stores offset and length, so data(64 * K, 128 * K) becomes offset
// 65536 with size 65536. The end must not lie below the start, as the unsigned subtraction would
// wrap.
OSCMNI_sTeamMemberObjectRegionType data(std::uint64_t from, std::uint64_t to, std::uint64_t changes = 1) {
    return {0, from, to - from, changes, true};
}
OSCMNI_sTeamMemberObjectRegionType hole(std::uint64_t from, std::uint64_t to, std::uint64_t changes = 1) {
    return {0, from, to - from, changes, false};
}

// In both sets bit i stands for member i: dataSet 0b01 with holeSet 0b10 means member 0 has data
// and member 1 a hole. A member in neither set has a gap there.
struct Expected {
    std::uint64_t offset, size, dataSet, holeSet;
};

// One merge call and its outcome. For a row with a nonzero rc, regions and leftOver are
// placeholders that are not compared.
struct MergeCase {
    const char* name;
    std::vector<Regions> members;  // member i's list; members past the list take no part
    std::uint64_t takingPart;
    std::uint64_t offset;
    bool degraded;
    std::uint32_t arraySize;
    std::int32_t rc;
    std::vector<Expected> regions;
    bool leftOver;
};

// A merged region ends at the nearest boundary among the members taking part. With data 0-100
// against hole 0-40 and data 40-100, the first step ends at 40 and the second uses up the
// remaining 60 bytes of member 0's region. The map stops when one list runs out or the output
// array is full, and leftOver tells whether some member still had regions to merge.
TEST(TeamRegionMerge, MembersListsBecomeOneMap) {
    const std::vector<MergeCase> cases = {
        {"alternating holders",
         {{data(0, 64 * K), hole(64 * K, 128 * K)}, {hole(0, 64 * K), data(64 * K, 128 * K)}},
         0b11, 0, false, 10, 0,
         {{0, 64 * K, 0b01, 0b10}, {64 * K, 64 * K, 0b10, 0b01}}, false},
        {"one member's region used up in two steps",
         {{data(0, 100)}, {hole(0, 40), data(40, 100)}}, 0b11, 0, false, 10, 0,
         {{0, 40, 0b01, 0b10}, {40, 60, 0b11, 0}}, false},
        {"shortest list ends the map",
         {{data(0, 100), data(100, 200)}, {data(0, 100)}}, 0b11, 0, false, 10, 0,
         {{0, 100, 0b11, 0}}, true},
        {"array full before the lists",
         {{data(0, 64 * K), hole(64 * K, 128 * K)}, {hole(0, 64 * K), data(64 * K, 128 * K)}},
         0b11, 0, false, 1, 0,
         {{0, 64 * K, 0b01, 0b10}}, true},
        {"from an offset inside the object",
         {{data(500, 600)}, {hole(500, 550), data(550, 600)}}, 0b11, 500, false, 10, 0,
         {{500, 50, 0b01, 0b10}, {550, 50, 0b11, 0}}, false},
        {"gap in a member's list",
         {{data(0, 100)}, {data(50, 100)}}, 0b11, 0, false, 10, 0,
         {{0, 50, 0b01, 0}, {50, 50, 0b11, 0}}, false},
        {"blank members take no part", {{data(0, 10)}, {}}, 0b01, 0, false, 10, 0, {{0, 10, 0b01, 0}}, false},
        {"zero sized region", {{data(0, 0)}}, 0b1, 0, false, 10, OSCLT_ERR_INTERNAL_ERROR, {}, false},
        {"reverse order", {{data(0, 100), data(50, 200)}}, 0b1, 0, false, 10, OSCLT_ERR_INTERNAL_ERROR, {}, false},
        {"region nobody has data for", {{data(0, 10), hole(10, 20)}, {hole(0, 20)}}, 0b11, 0, false, 10,
         OSCLT_ERR_PIPELINE_TRANSACTION_INCONSISTENCY, {}, false},
        {"degraded keeps a region without data", {{data(0, 10), hole(10, 20)}, {hole(0, 20)}}, 0b11, 0, true, 10, 0,
         {{0, 10, 0b01, 0b10}, {10, 10, 0, 0b11}}, false},
        {"no member takes part", {}, 0, 0, false, 3, OSCLT_ERR_PIPELINE_TRANSACTION_INCONSISTENCY, {}, false},
        {"no member takes part, degraded", {}, 0, 7, true, 3, 0, {{7, 0, 0, 0}, {7, 0, 0, 0}, {7, 0, 0, 0}}, false},
    };
    RuntimeLogCapture log(OSCLT_LOG_LEVEL_INFO);
    for (const MergeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The merge finds a member's list by its bit position in the 64-bit mask, so there is a
        // slot for each possible bit. Slots after the case's members are not filled, and
        // takingPart must not name them.
        osclt_team::MemberRegionList lists[64];
        for (std::size_t i = 0; i < c.members.size(); ++i)
            lists[i] = {c.members[i].data(), static_cast<std::uint32_t>(c.members[i].size())};
        // Sized to exactly the capacity passed to the merge, so the case with arraySize 1 really
        // has room for one region.
        std::vector<OSCLT_sTeamedObjectRegionType> out(c.arraySize);
        osclt_team::RegionMergeOutcome outcome;
        ASSERT_EQ(osclt_team::merge_member_regions(log.ctx(), c.takingPart, lists, c.offset, c.degraded, 0b11,
                                                   c.arraySize, out.data(), &outcome),
                  c.rc);
        if (c.rc != 0) continue;
        // Must hold before the loop below, which indexes out and the expected regions by the same
        // count.
        ASSERT_EQ(outcome.numRegions, c.regions.size());
        // The reported coverage has to equal the sum of the region sizes; the gap case gives 50 +
        // 50 = 100, since a gap in one member's list still counts as covered.
        std::uint64_t covered = 0;
        for (std::size_t r = 0; r < c.regions.size(); ++r) {
            EXPECT_EQ(out[r].TeamedObjectOffset, c.regions[r].offset) << r;
            EXPECT_EQ(out[r].Size, c.regions[r].size) << r;
            EXPECT_EQ(out[r].TeamMemberHasDataBitmask, c.regions[r].dataSet) << r;
            EXPECT_EQ(out[r].TeamMemberHasHoleBitmask, c.regions[r].holeSet) << r;
            covered += c.regions[r].size;
        }
        EXPECT_EQ(outcome.coveredSize, covered);
        EXPECT_EQ(outcome.memberRegionsLeft, c.leftOver);
    }
}

TEST(TeamRegionMerge, ChangeCountComesFromTheLowestMemberAndGapsAreOnlyLogged) {
    // The boundaries at 10, 20 and 40 give three regions: 0-10, 10-20 and 20-40. Change counts
    // differ between the members so that the 7 expected for the first region can only come from
    // member 1, not from member 3's 9.
    const Regions m1{data(0, 40, 7)}, m3{hole(0, 10, 9), data(20, 40, 4)};
    osclt_team::MemberRegionList lists[64];
    // The slots match mask 0b1010, bits 1 and 3; slots 0 and 2 stay unfilled because their bits
    // are clear.
    lists[1] = {m1.data(), 1};
    lists[3] = {m3.data(), 2};
    OSCLT_sTeamedObjectRegionType out[4];
    osclt_team::RegionMergeOutcome outcome;
    RuntimeLogCapture log(OSCLT_LOG_LEVEL_INFO);
    ASSERT_EQ(osclt_team::merge_member_regions(log.ctx(), 0b1010, lists, 0, false, 0b1010, 4, out, &outcome), 0);
    ASSERT_EQ(outcome.numRegions, 3u);
    EXPECT_EQ(out[0].ChangeCount, 7u);
    EXPECT_EQ(out[1].Size, 10u);  // member 3's gap 10-20
    EXPECT_EQ(out[1].TeamMemberHasDataBitmask, 0b10u);
    EXPECT_EQ(out[1].TeamMemberHasHoleBitmask, 0u);
    bool gapLine = false;
    // Scans all lines instead of a fixed position, so other messages logged by the merge do not
    // disturb the check.
    for (const auto& l : log.lines())
        gapLine = gapLine || l.find("Member 3 : Invalid region at offset : 10. Neither hole nor data.") != std::string::npos;
    EXPECT_TRUE(gapLine);
}

// The window is the largest multiple of the block size that fits in 104857600 bytes. Blocks of
// 4096 divide it evenly, while 3000 fits 34952 times and gives 104856000. A fixed block of 0, or
// one a single byte larger than the limit, is refused; variable block mode accepts block size 0.
TEST(TeamRegionMerge, CacheWindowFollowsTheFixedBlock) {
    struct Case {
        OSCMN_eDedupeModeType mode;
        std::uint32_t block;
        std::int32_t rc;
        std::uint64_t window;
    };
    const Case cases[] = {
        {OSCMN_DEDUPEMODE_VARIABLE_BLOCK_DEDUPE, 0, 0, 104857600},
        {OSCMN_DEDUPEMODE_FIXED_BLOCK_DEDUPE, 4096, 0, 104857600},
        {OSCMN_DEDUPEMODE_FIXED_BLOCK_DEDUPE, 3000, 0, 104856000},
        {OSCMN_DEDUPEMODE_FIXED_BLOCK_DEDUPE, 0, OSCLT_ERR_INTERNAL_ERROR, 0},
        {OSCMN_DEDUPEMODE_FIXED_BLOCK_DEDUPE, 104857601, OSCLT_ERR_INTERNAL_ERROR, 0},
    };
    RuntimeLogCapture log(OSCLT_LOG_LEVEL_INFO);
    for (const Case& c : cases) {
        std::uint64_t window = 0;
        EXPECT_EQ(osclt_team::region_window_size(log.ctx(), {c.mode, c.block}, &window), c.rc) << c.block;
        // A refused call is judged by its status alone, so the 0 in those rows is no promise about
        // the output.
        if (c.rc == 0) {
            EXPECT_EQ(window, c.window) << c.block;
        }
    }
}

TEST(TeamRegionChoice, LowestHolderServes) {
    RuntimeLogCapture log(OSCLT_LOG_LEVEL_INFO);
    // Bits 5 and 2 are set, and the lowest set bit wins, so member 2 is expected.
    OSCLT_sTeamedObjectRegionType r{0, 10, 1, (1u << 5) | (1u << 2), 0};
    std::uint8_t chosen = 0;
    ASSERT_EQ(osCltTeamPrv_ChooseServerWithTheData(log.ctx(), &r, &chosen), 0);
    EXPECT_EQ(chosen, 2);
    // With no holder left there is no member to name, and the call must fail instead of leaving a
    // stale choice to be used.
    r.TeamMemberHasDataBitmask = 0;
    EXPECT_EQ(osCltTeamPrv_ChooseServerWithTheData(log.ctx(), &r, &chosen), OSCLT_ERR_INTERNAL_ERROR);
}

// Two members holding alternate 10-byte regions of a 6000-byte object.
struct AlternatingTeam {
    // Declaration order matters: guard and session are both built from team, so team has to be
    // constructed first and destroyed last.
    Team team{2};
    TeamGuard guard{team};
    ReadSession session{team, 0b11, "store", "object"};
    AlternatingTeam(std::uint64_t regionLimit) {
        // Runs after the session member is built, so the counts from region_calls() start at zero
        // for this test.
        fake_team::clear_accesses();
        Regions lists[2];
        // Makes 600 regions for each member. An even region number is data on member 0 and a hole
        // on member 1, an odd one the reverse: offset 4995 is in region 499 and so belongs to
        // member 1.
        for (std::uint64_t at = 0; at < 6000; at += 10) {
            const bool first = at / 10 % 2 == 0;
            lists[0].push_back(first ? data(at, at + 10) : hole(at, at + 10));
            lists[1].push_back(first ? hole(at, at + 10) : data(at, at + 10));
        }
        for (int i = 0; i < 2; ++i) {
            // The per-call region limit is set on both members' contexts, which lets a test choose
            // a limit above or below what the cache itself can hold.
            session.ctx()->pClientTransportDataContexts[i]->ServerCapabilities.MaximumRegionsPerGetExtentRegionsIteration =
                regionLimit;
            session.state(i).regions = lists[i];
        }
    }
    // Looks up one offset through the cache. Leaving out the key asks for the session's own
    // object, and the returned time is dropped because no test here uses it.
    std::int32_t find(std::uint64_t offset, OSCLT_sTeamedObjectRegionType* r, bool* last,
                      const OSCMN_sKeyType& key = OSCMN_sKeyType{}) {
        std::uint64_t time = 0;
        return osCltTeamPrv_FindCachedRegionInfo(session.ctx(), &session.credentials, &key, offset, r, last, &time);
    }
    // Counts the accesses recorded for member 0, which stands for the number of window fills as
    // long as member 0 is asked once per fill.
    int region_calls() const { return static_cast<int>(fake_team::accesses(0).size()); }
};

TEST(TeamRegionCache, WindowOfFiveHundredRegionsRefillsAtItsExactEnd) {
    // An appliance limit far beyond memory is capped before it sizes the member buffers.
    AlternatingTeam t(~0ULL);
    OSCLT_sTeamedObjectRegionType r{};
    // Starts as true so that the false expected below has to be written by the lookup.
    bool last = true;
    ASSERT_EQ(t.find(0, &r, &last), 0);
    EXPECT_EQ(t.session.ctx()->NumCachedRegions, 500u);
    EXPECT_EQ(t.session.ctx()->ExtentOfCachedRegions.Size, 5000u);
    EXPECT_FALSE(t.session.ctx()->CachedRegionInfoHitEOD);  // cut off by the array
    // Offset 4995 is in the last cached region, yet last stays false, because the window was cut
    // at 500 regions and the object goes on after it.
    ASSERT_EQ(t.find(4995, &r, &last), 0);
    EXPECT_EQ(r.TeamMemberHasDataBitmask, 0b10u);
    EXPECT_FALSE(last);
    EXPECT_EQ(t.region_calls(), 1);
    // The exact end of the window misses and refills from there.
    ASSERT_EQ(t.find(5000, &r, &last), 0);
    ASSERT_EQ(t.region_calls(), 2);
    EXPECT_EQ(fake_team::accesses(0)[1].offset, 5000u);
    // The refill asks for the full window size even though just 1000 bytes of the object remain,
    // which yield the 100 regions checked next.
    EXPECT_EQ(fake_team::accesses(0)[1].size, 104857600u);
    EXPECT_EQ(t.session.ctx()->NumCachedRegions, 100u);
    EXPECT_TRUE(t.session.ctx()->CachedRegionInfoHitEOD);
    EXPECT_FALSE(last);
    ASSERT_EQ(t.find(5999, &r, &last), 0);
    EXPECT_TRUE(last);  // only the last region of a window that reached the end
    EXPECT_EQ(t.region_calls(), 2);
    EXPECT_EQ(t.team.credential_mismatches(), 0);
}

TEST(TeamRegionCache, ParentKeyAndSessionObjectDoNotShareAWindow) {
    AlternatingTeam t(1000);
    OSCLT_sTeamedObjectRegionType r{};
    bool last = false;
    ASSERT_EQ(t.find(0, &r, &last), 0);
    const OSCMN_sKeyType parent = fake_team::make_key("parent");
    // The same offset under another key must not be answered from the session object's window, so
    // this is the second fill.
    ASSERT_EQ(t.find(0, &r, &last, parent), 0);
    ASSERT_EQ(t.find(10, &r, &last, parent), 0);
    EXPECT_EQ(t.region_calls(), 2);
    // Offset 10 was inside the first window, but the parent's window has replaced it, so returning
    // to the session object costs a third fill.
    ASSERT_EQ(t.find(10, &r, &last), 0);
    EXPECT_EQ(t.region_calls(), 3);
}

TEST(TeamRegionCache, BlankParentsTakeNoPart) {
    AlternatingTeam t(1000);
    OSCLT_sTeamedObjectRegionType r{};
    bool last = false;
    const OSCMN_sKeyType parent = fake_team::make_key("parent");
    // Member 1 has no such parent: member 0 alone makes the map.
    t.session.state(0).regions = Regions{data(0, 6000)};
    t.session.state(1).blankParent = true;
    ASSERT_EQ(t.find(0, &r, &last, parent), 0);
    EXPECT_EQ(r.TeamMemberHasDataBitmask, 0b01u);
    EXPECT_EQ(r.Size, 6000u);
    // Nobody has it: an error outside degraded mode; in degraded mode a window of empty
    // regions in which no lookup finds anything.
    t.session.state(0).blankParent = true;
    // The window from the lookup above still covers offset 0 for this key; without dropping it,
    // the next call would be answered from the cache and never see that both parents are blank.
    t.session.ctx()->HaveCachedRegionInfo = false;
    EXPECT_EQ(t.find(0, &r, &last, parent), OSCLT_ERR_PIPELINE_TRANSACTION_INCONSISTENCY);
    // A failed fill must not leave a window marked as usable.
    EXPECT_FALSE(t.session.ctx()->HaveCachedRegionInfo);
    t.session.ctx()->DegradedMode = true;
    EXPECT_EQ(t.find(0, &r, &last, parent), OSCLT_ERR_INTERNAL_ERROR);
    // With nobody taking part, the merge fills the whole array with zero-sized regions, so the
    // count is the full 500 although no offset is inside them.
    EXPECT_EQ(t.session.ctx()->NumCachedRegions, 500u);
}

TEST(TeamRegionCache, RegionWithoutDataIsAReadHole) {
    AlternatingTeam t(1000);
    t.session.state(1).regions = Regions{hole(0, 6000)};
    // Needed because the merge refuses a region without any holder outside degraded mode, and the
    // lookup at offset 10 would then fail before it could report a hole.
    t.session.ctx()->DegradedMode = true;
    OSCLT_sTeamedObjectRegionType r{};
    bool last = false;
    t.session.state(0).regions = Regions{data(0, 10), hole(10, 6000)};
    EXPECT_EQ(t.find(0, &r, &last), 0);
    // From offset 10 on both members report holes. The lookup finds that region and returns its
    // own status for it, distinct from the internal error for an offset that no region covers.
    EXPECT_EQ(t.find(10, &r, &last), OSCLT_CLTERR_READ_HOLE);
}

TEST(TeamRegionMap, PublicCallCountsAndRefusesOutsideTeaming) {
    AlternatingTeam t(1000);
    // Offset 20 with size 40 spans 20 to 60, four ten-byte regions. The first is region 2, held by
    // member 0, and the last is region 5, held by member 1.
    const OSCMN_sExtentType extent{20, 40};
    const OSCMN_sKeyType blank{};
    // Both flags start as true so that the false results have to come from the call.
    bool partialData = true, partialResults = true;
    OSCMN_sExtentType actual{};
    std::uint32_t n = 0;
    OSCLT_sTeamedObjectRegionType regions[8];
    std::uint64_t time = 0;
    auto call = [&] {
        return osCltTeamData_TeamedObjectGetExtentRegions(t.session.ctx(), &t.session.credentials, &extent, 8, &blank,
                                                          &partialData, &partialResults, &actual, &n, regions, &time);
    };
    ASSERT_EQ(call(), 0);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(actual.Offset, 20u);
    EXPECT_EQ(actual.Size, 40u);
    EXPECT_FALSE(partialData);
    EXPECT_FALSE(partialResults);
    EXPECT_EQ(regions[0].TeamMemberHasDataBitmask, 0b01u);
    EXPECT_EQ(regions[3].TeamMemberHasDataBitmask, 0b10u);
    t.session.ctx()->TeamingMode = false;
    EXPECT_EQ(call(), OSCLT_ERR_OPERATION_SUPPORTED_ONLY_IN_TEAMING_MODE);
    // The refused call is counted too: one success and one refusal make 2.
    EXPECT_EQ(t.session.ctx()->APICallCount[19], 2u);
    t.session.ctx()->TeamingMode = true;
    // Neither the offset nor the size fits a block of 16, as 20 leaves 4 and 40 leaves 8. Teaming
    // has to be switched back on first, or the earlier refusal would answer instead.
    t.session.ctx()->ObjectStorageModeOnOpen = {OSCMN_DEDUPEMODE_FIXED_BLOCK_DEDUPE, 16};
    EXPECT_EQ(call(), OSCLT_ERR_FIXED_BLOCK_STORAGE_MODE_REQUIRES_BLOCK_ALIGNED_ACCESS);
}

}  // namespace
