// The teamed store looked up on fake members, and the public store list.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>

#include "fake_transport.hpp"
#include "team_session.hpp"
#include "runtime_log_capture.hpp"
#include "teaming/teaming_private.hpp"

namespace {

using fake_team::Team;
using fake_team::TeamGuard;

// Runs the public store list and the private lookups against fake members that hold a seeded
// teamed store. A test seeds the store, opens a session and calls the list or a lookup; in between
// it may edit one member's copy in its model to make the team disagree. The members' answer
// counters show whether a request reached them at all, which tells a local refusal from one that
// came after asking.
const std::string kStore = "lookups";

using Session = TeamSession;

struct StoreList {
    OSCMN_sObjectStoreListFilterType filter{};
    std::array<OSCMN_sObjectStoreType, 2> stores{};
    std::array<OSCLT_sObjectStoreTeamingListConsistencyStatusType, 2> consistency{};
    std::unique_ptr<OSCLT_sCompoundListHandleType> handle = std::make_unique<OSCLT_sCompoundListHandleType>();
    // Starts at the opposite of the expected result, as count does with 99, so a call that left
    // either output unwritten would be noticed.
    bool partial = true;
    std::uint32_t count = 99;

    StoreList(const std::string& key, bool exact) {
        filter.KeyFilter.ExactMatchOnly = exact;
        filter.KeyFilter.KeyFilter = fake_team::make_key(key);
        // A handle of zero bytes begins a new list. After a call it holds the position, and the
        // next call takes it as a continuation.
        std::memset(handle.get(), 0, sizeof *handle);
    }
    // Reuses the same handle and outputs on each call, so calling it twice on one object continues
    // the first list. The limit of 2 matches the size of both arrays and must change with them.
    std::int32_t list(Session& s) {
        return osCltTeamCmd_ListObjectStores(s.ctx, &s.credentials.ClientCredentials, &filter, 2, stores.data(),
                                             consistency.data(), handle.get(), &partial, &count);
    }
};

TEST(TeamStoreLookup, TeamedStoreListIsOneMergedStore) {
    Team team(3);
    TeamGuard guard(team);
    team.seed_teamed_store(kStore, 0b111);
    Session s;
    ASSERT_EQ(s.open(team, 0, true, kStore), 0);
    StoreList l(kStore, true);
    ASSERT_EQ(l.list(s), 0);
    EXPECT_EQ(l.count, 1u);
    EXPECT_FALSE(l.partial);
    EXPECT_EQ(fake_team::key_text(l.stores[0].Key), kStore);
    // The merged entry has Id 0; the ids on the single members are reported in the consistency
    // entry.
    EXPECT_EQ(l.stores[0].Id, 0u);
    EXPECT_EQ(l.stores[0].ObjectStoreTeaming.CreationTeamMemberBitMask, 0b111u);
    EXPECT_EQ(l.consistency[0].ListTeamMemberBitMask, 0b111u);
    EXPECT_FALSE(l.consistency[0].BitMaskInconsistency);
    // Index 5 is outside the team 0b111, and such a slot holds all ones rather than 0.
    EXPECT_EQ(l.consistency[0].TeamMemberObjectStoreIds[5], ~0ULL);
    EXPECT_TRUE(l.handle->IsTeamed);
    EXPECT_EQ(osCltTeamCmdPrv_CheckCompoundAndAllListHandleMagics(s.log.ctx(), l.handle.get()), 0);
    // The handle passed back as it came continues; an altered one is refused before any member is asked.
    ASSERT_EQ(l.list(s), 0);
    // One flipped bit in member 1's part is enough for the handle to be refused.
    l.handle->TeamMemberListHandles[1].WaypointId ^= 1;
    // The counter is read before the refused call, because the two successful lists and the open
    // may already have raised it.
    const int asked = team.member(1).answers[fake_team::kListObjectStoresOp];
    EXPECT_EQ(l.list(s), OSCLT_ERR_INVALID_LIST_HANDLE);
    EXPECT_EQ(team.member(1).answers[fake_team::kListObjectStoresOp], asked);
    EXPECT_EQ(team.credential_mismatches(), 0);
}

TEST(TeamStoreLookup, TeamedListRefusesOtherKeysAndPrefixFilters) {
    Team team(2);
    TeamGuard guard(team);
    team.seed_teamed_store(kStore, 0b11);
    Session s;
    ASSERT_EQ(s.open(team, 0, true, kStore), 0);
    StoreList other("another", true);
    EXPECT_EQ(other.list(s), OSCLT_ERR_INVALID_OBJECTSTORE_KEY_FILTER);
    // The right key, but without the exact match: in teaming mode that alone makes the filter
    // invalid.
    StoreList prefix(kStore, false);
    EXPECT_EQ(prefix.list(s), OSCLT_ERR_INVALID_OBJECTSTORE_KEY_FILTER);
    EXPECT_EQ(team.member(0).answers[fake_team::kListObjectStoresOp], 1);  // the open's own lookup only
}

TEST(TeamStoreLookup, LookupsCheckEveryMembersCopy) {
    Team team(3);
    TeamGuard guard(team);
    team.seed_teamed_store(kStore, 0b111);
    Session s;
    ASSERT_EQ(s.open(team, 0, true, kStore), 0);
    const auto key = fake_team::make_key(kStore);
    auto merged = std::make_unique<OSCMN_sObjectStoreType>();
    OSCLT_sObjectStoreTeamingListConsistencyStatusType entry{};
    ASSERT_EQ(osCltTeamCmdPrv_GetMergedObjectStore(s.ctx, &s.credentials.ClientCredentials, 0b111, &key, true, true,
                                                   true, merged.get()),
              0);

    // This is a copy of member 2's store, so an edit reaches the member only through
    // replace_store.
    auto store = *team.member(2).model.store(kStore);
    store.ObjectStoreTeaming.TeamMemberIndex = 3;
    ASSERT_EQ(team.member(2).model.replace_store(store), 0);
    EXPECT_EQ(osCltTeamCmdPrv_ListOneTeamedObjectStore(s.ctx, &s.credentials.ClientCredentials, 0b111, &key, nullptr,
                                                       nullptr, &entry),
              OSCLT_CLTERR_TEAMED_OBJECTSTORE_TEAMING_POLICY_INCONSISTENCY);
    // Index 2 goes back in, so that the next case fails for its own change and not for this one.
    store.ObjectStoreTeaming.TeamMemberIndex = 2;
    ASSERT_EQ(team.member(2).model.replace_store(store), 0);

    auto notTeamed = *team.member(1).model.store(kStore);
    notTeamed.TeamingPolicy.IsTeamed = false;
    ASSERT_EQ(team.member(1).model.replace_store(notTeamed), 0);
    EXPECT_EQ(osCltTeamCmdPrv_ListOneTeamedObjectStore(s.ctx, &s.credentials.ClientCredentials, 0b111, &key, nullptr,
                                                       nullptr, &entry),
              OSCLT_ERR_OBJECTSTORE_NOT_TEAMED);
    notTeamed.TeamingPolicy.IsTeamed = true;
    ASSERT_EQ(team.member(1).model.replace_store(notTeamed), 0);

    // With the store gone from one member of three, the lookup reports broken teaming even though
    // members 0 and 1 still hold it.
    ASSERT_EQ(team.member(2).model.delete_store(kStore), 0);
    EXPECT_EQ(osCltTeamCmdPrv_GetMergedObjectStore(s.ctx, &s.credentials.ClientCredentials, 0b111, &key, true, true,
                                                   true, merged.get()),
              OSCLT_ERR_INVALID_OBJECTSTORE_TEAMING);
}

TEST(TeamStoreLookup, NonTeamingListIsTheInitialMembers) {
    Team team(2);
    TeamGuard guard(team);
    team.seed_teamed_store(kStore, 0b11);
    Session s;
    // The session starts on member 1 rather than 0, so the result shows which member was asked.
    ASSERT_EQ(s.open(team, 1, false, ""), 0);
    StoreList l(kStore, true);
    // The consistency array may be null here, since there are no copies to compare outside teaming
    // mode.
    ASSERT_EQ(osCltTeamCmd_ListObjectStores(s.ctx, &s.credentials.ClientCredentials, &l.filter, 2, l.stores.data(),
                                            nullptr, l.handle.get(), &l.partial, &l.count),
              0);
    EXPECT_EQ(l.count, 1u);
    // Index 1 comes from member 1's own copy, and the counter below confirms that member 0 was not
    // asked.
    EXPECT_EQ(l.stores[0].ObjectStoreTeaming.TeamMemberIndex, 1);
    EXPECT_FALSE(l.handle->IsTeamed);
    EXPECT_EQ(team.member(0).answers[fake_team::kListObjectStoresOp], 0);
}

}  // namespace
