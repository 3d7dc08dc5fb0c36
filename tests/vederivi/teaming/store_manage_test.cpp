// Teamed stores created, modified, deleted, expanded and contracted on the fake team: what
// each member is sent and keeps, and the refusals in the order the operations check them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "fake_transport_manage.hpp"
#include "member_records.hpp"
#include "team_session.hpp"
#include "teaming/manage_private.hpp"

namespace {

using fake_team::make_key;

// Drives create, modify, delete, expand and contract through the session commands on a fake team
// of four, then compares what the members hold with the calls they recorded. The fixture owns the
// team, its guard and one session, and its helpers wrap each command with the same key and
// policies. A session opened without a key is in bootstrap mode and joins a store by its first
// successful change; a refusal there leaves it unusable until it is reopened. Table tests
// therefore rebuild the team for each row when a row can spoil the session.
const std::string kKey = "teamed-store";

bool same_uuid(const OSCMN_sTeamingUUIDType& a, const OSCMN_sTeamingUUIDType& b) {
    return std::memcmp(a.UUID, b.UUID, sizeof a.UUID) == 0;
}

class StoreManageTest : public ::testing::Test {
  public:
    // Only the write policy gets a value here; quota, retention and encryption stay zeroed and are
    // passed that way by the helpers.
    StoreManageTest() {
        write.WriteBandwidthMode = OSCMN_WRITEBANDWIDTHMODE_LOW_ONLY;
        reset();
    }
    // Closes the session while the fake team still exists, as the members are destroyed only after
    // this body has run.
    ~StoreManageTest() override { close(); }

    // A fresh team of four whose appliances allow every team change; member i's default
    // policy has bid values 11 to 16 and 17 + i.
    void reset() {
        // The order matters: the session is closed while its team is alive, and the guard is
        // dropped before the team it was built on is replaced below.
        close();
        guard.reset();
        fake_team::clear_manage_calls();
        teamPtr = std::make_unique<fake_team::Team>(4);
        guard = std::make_unique<fake_team::ManageTeamGuard>(*teamPtr);
        for (std::size_t i = 0; i < team().size(); ++i) {
            auto& c = team().member(i).capabilities;
            c.SupportTeamingAddTeamMembers = c.SupportTeamingRemoveTeamMembers = c.SupportTeamingRedundancy =
                true;
            c.MaximumJobRetentionPeriod = 30;
            OSCMN_sTeamingPolicyType defaults{};
            // The last value differs by member, 17 on member 0 up to 20 on member 3, so a stored
            // policy shows whose defaults filled it in.
            defaults.BidProperties = {11, 12, 13, 14, 15, 16, 17 + i};
            team().member(i).model.set_default_teaming_policy(defaults);
        }
    }
    void close() {
        // The check covers the call from the constructor's reset, when no session has been opened
        // yet.
        if (s.ctx != nullptr) osCltTeamCmd_CloseCommandSession(&s.ctx);
    }
    fake_team::Team& team() { return *teamPtr; }

    // Turns a bit set into a teamed policy, so 0b011 names members 0 and 1. The other properties
    // stay zero, which is the blank policy that a create has to complete.
    OSCMN_sTeamingPolicyType policy(std::uint64_t set) {
        OSCMN_sTeamingPolicyType p{};
        p.IsTeamed = true;
        p.TeamMembers = team().team_members(set);
        return p;
    }
    // Always sends the description "first", so a later modify, with "second" by default, can be
    // told from the create.
    std::int32_t create(const OSCMN_sTeamingPolicyType& p) {
        const OSCMN_sKeyType k = make_key(kKey);
        OSCMN_sStringType description{}, dedupe{};
        team_records::set_text(description, "first");
        return osCltTeamCmd_CreateObjectStore(s.ctx, &s.credentials, &k, &description, &write, &quota,
                                              &retention, &encryption, &p, &dedupe);
    }
    // The one-pass secure erase is fixed here and is no argument of create, so finding it on a
    // member shows that a modify got there.
    std::int32_t modify(const OSCMN_sTeamingPolicyType& p, const std::string& description = "second") {
        const OSCMN_sKeyType k = make_key(kKey);
        OSCMN_sStringType d{};
        team_records::set_text(d, description);
        return osCltTeamCmd_ModifyObjectStore(s.ctx, &s.credentials, &k, &d, &write, &quota, &retention,
                                              OSCMN_SECURE_ERASE_ONEPASS, &p);
    }
    std::int32_t remove() {
        const OSCMN_sKeyType k = make_key(kKey);
        return osCltTeamCmd_DeleteObjectStore(s.ctx, &s.credentials.ClientCredentials, &k);
    }
    std::int32_t expand(const OSCMN_sTeamingPolicyType& p) {
        const OSCMN_sKeyType k = make_key(kKey);
        return osCltTeamCmd_TeamedExpandObjectStore(s.ctx, &s.credentials, &k, &p);
    }
    std::int32_t contract(const OSCMN_sTeamingPolicyType& p, bool allowOffline = false) {
        const OSCMN_sKeyType k = make_key(kKey);
        // The original membership is passed blank, so contract succeeds here without the caller
        // naming the old members.
        const OSCMN_sTeamMembersType original{};
        return osCltTeamCmd_TeamedContractObjectStore(s.ctx, &s.credentials, &k, &original, &p, allowOffline);
    }
    // Copies the store straight from the member's model without using the session, so it works on
    // offline members and after a close. It is empty when the member has no such store.
    std::optional<OSCMN_sObjectStoreType> held(std::size_t i) { return team().member(i).model.store(kKey); }
    // Builds a mask in the fake team's numbering: stores on members 0 and 1 give 0b011. A session
    // may number its slots differently.
    std::uint64_t holders() {
        std::uint64_t set = 0;
        for (std::size_t i = 0; i < team().size(); ++i)
            if (held(i)) set |= std::uint64_t{1} << i;
        return set;
    }
    std::size_t calls(std::size_t member, int op) {
        return fake_team::manage_calls(team(), member, op).size();
    }
    // (Re)opens the session on member `initial`: bootstrap mode without a key.
    void open(std::size_t initial = 0, const std::string& key = "") {
        close();
        // A failed assertion here returns from this helper only, and the calling test runs on.
        ASSERT_EQ(s.open(team(), initial, true, key), 0);
    }
    // A teamed store on `set` made by a bootstrap create from member 0, the session then
    // reopened in bootstrap mode.
    void seed(std::uint64_t set) {
        // The create leaves the session joined to the store, hence the second open below to get
        // back to bootstrap mode. Clearing the recorded calls in between lets tests count only
        // their own.
        open();
        ASSERT_EQ(create(policy(set)), 0);
        fake_team::clear_manage_calls();
        open();
    }

    // Declared before the guard and so destroyed after it, because the guard refers to this team.
    std::unique_ptr<fake_team::Team> teamPtr;
    std::unique_ptr<fake_team::ManageTeamGuard> guard;
    TeamSession s;
    OSCMN_sWritePolicyType write{};
    OSCMN_sQuotaPolicyType quota{};
    OSCMN_sJobRetentionPolicyType retention{};
    OSCMN_sStorageEncryptionPolicyType encryption{};
};

TEST_F(StoreManageTest, BootstrapCreateCompletesABlankPolicyAndEntersNormalMode) {
    open();
    // The policy names members but has zero bid values and capabilities, so what the members store
    // below must have been filled in by the create.
    ASSERT_EQ(create(policy(0b111)), 0);
    EXPECT_EQ(fake_team::key_text(s.ctx->TeamedObjectStoreKey), kKey);
    EXPECT_EQ(s.ctx->OnlineTeamMemberBitMask, 0b111u);
    const auto first = held(0);
    ASSERT_TRUE(first);
    for (std::size_t i = 0; i < 3; ++i) {
        const auto store = held(i);
        ASSERT_TRUE(store) << i;
        const OSCMN_sTeamingPolicyType& p = store->TeamingPolicy;
        // 17 is the seventh default of member 0 alone; members 1 and 2 have 18 and 19. Finding 17
        // on all three means the initial member's defaults went to the whole team.
        const OSCMN_sBidPropertiesType expectedBid{11, 12, 13, 14, 15, 16, 17};
        EXPECT_EQ(std::memcmp(&p.BidProperties, &expectedBid, sizeof expectedBid), 0) << i;
        EXPECT_TRUE(p.TeamCapabilities.AllowAddTeamMembers && p.TeamCapabilities.AllowRemoveTeamMembers &&
                    p.TeamCapabilities.AllowDegradedOperation && p.TeamCapabilities.AllowRedundancy);
        EXPECT_EQ(p.TeamMembers.NumTeamMembers, 3);
        const OSCMN_sObjectStoreTeamingType& t = store->ObjectStoreTeaming;
        EXPECT_EQ(t.TeamMemberIndex, i);
        EXPECT_EQ(t.CreationTeamMemberBitMask, 0b111u);
        EXPECT_EQ(t.LastModifiedTeamMemberBitMask, 0b111u);
        EXPECT_TRUE(same_uuid(t.TeamedObjectStoreUUID, first->ObjectStoreTeaming.TeamedObjectStoreUUID));
        // The identity of the store and the identity of its last change are separate values from
        // the start.
        EXPECT_FALSE(same_uuid(t.TeamedObjectStoreUUID, t.LastModifiedUUID));
        const auto calls = fake_team::manage_calls(team(), i, fake_team::kCreateObjectStoreOp);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].change, OSCMNI_TEAM_MEMBER_CHANGE_CREATE);
    }
    // The fourth appliance is outside 0b111 and must be left without a store.
    EXPECT_FALSE(held(3));
    EXPECT_EQ(team().credential_mismatches(), 0);
}

TEST_F(StoreManageTest, CreateRefusalsLeaveTheSessionUnableToBootstrapAgain) {
    struct Row {
        const char* name;
        // Changes the team or the policy after the session is open and just before the create.
        std::function<void(fake_team::Team&, OSCMN_sTeamingPolicyType&)> arrange;
        std::int32_t expected;
        // Separates refusals found before any create was sent from a failure during the creates.
        bool anythingCreated;
    };
    const Row rows[] = {
        {"no free dedupe store on member 1", [](auto& t, auto&) { t.member(1).freeDedupeStores = 0; },
         OSCLT_ERR_MAXIMUM_OBJECTSTORES, false},
        {"member 2 may not create stores", [](auto& t, auto&) { t.member(2).canCreateStores = false; },
         OSCLT_ERR_PERMISSION_DENIED, false},
        {"key already on member 1",
         [](auto& t, auto&) {
             // A store with the same key placed directly in the model of member 1, so the clash
             // exists on one member only.
             OSCMN_sObjectStoreType other{};
             other.Key = make_key(kKey);
             t.member(1).model.create_store(other);
         },
         OSCLT_ERR_DUPLICATE_OBJECTSTORE_KEY, false},
        {"policy not teamed", [](auto&, auto& p) { p.IsTeamed = false; }, OSCLT_ERR_INVALID_TEAMING_POLICY,
         false},
        {"duplication asked but not allowed by the policy",
         [](auto&, auto& p) { p.RoutingProperties.SegmentDuplication = 1; },
         OSCLT_ERR_OPERATION_NOT_SUPPORTED, false},
        {"the create fails on member 2",
         [](auto& t, auto&) {
             // Only the create operation fails on member 2, so the checks before it pass and the
             // creates do start.
             t.member(2).statusByOp[fake_team::kCreateObjectStoreOp] = OSCLT_ERR_INTERNAL_ERROR_ON_SERVER;
         },
         OSCLT_ERR_INTERNAL_ERROR_ON_SERVER, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new team and session for each row, since the previous row left its session in the
        // error state.
        reset();
        open();
        OSCMN_sTeamingPolicyType p = policy(0b111);
        row.arrange(team(), p);
        EXPECT_EQ(create(p), row.expected);
        EXPECT_TRUE(s.ctx->FailedBootstrap);
        EXPECT_EQ(s.ctx->TeamedObjectStoreKey.StringSize, 0u);
        // Counts members 0 and 1 only: in the last row the call to member 2 is the failing one,
        // and a create must also have reached another member.
        EXPECT_EQ(calls(0, fake_team::kCreateObjectStoreOp) + calls(1, fake_team::kCreateObjectStoreOp) > 0,
                  row.anythingCreated);
        // This policy would be accepted in a new session, so the refusal comes from the error
        // state alone.
        EXPECT_EQ(create(policy(0b111)), OSCLT_CLTERR_TEAMING_BOOTSTRAP_MODE_IN_ERROR_STATE);
    }
}

TEST_F(StoreManageTest, ModifyReappliesSettingsWithANewChangeIdentityInBothModes) {
    seed(0b111);
    // Member 1's copy from the create is the reference for all three members, as they share both
    // identities.
    const auto before = held(1);
    // Bootstrap mode: the modify joins the session to the store.
    ASSERT_EQ(modify(policy(0b111), "joined"), 0);
    EXPECT_EQ(fake_team::key_text(s.ctx->TeamedObjectStoreKey), kKey);
    // Normal mode.
    ASSERT_EQ(modify(policy(0b111), "second"), 0);
    for (std::size_t i = 0; i < 3; ++i) {
        const auto store = held(i);
        EXPECT_EQ(std::string(store->Description.String, store->Description.StringSize), "second");
        EXPECT_EQ(store->SecureEraseOverwriteCount, OSCMN_SECURE_ERASE_ONEPASS);
        const OSCMN_sObjectStoreTeamingType& t = store->ObjectStoreTeaming;
        // The store's identity survives both modifies, while the change identity must differ from
        // the one set by the create.
        EXPECT_TRUE(same_uuid(t.TeamedObjectStoreUUID, before->ObjectStoreTeaming.TeamedObjectStoreUUID));
        EXPECT_FALSE(same_uuid(t.LastModifiedUUID, before->ObjectStoreTeaming.LastModifiedUUID));
        EXPECT_EQ(t.TeamMemberIndex, i);
        EXPECT_EQ(t.CreationTeamMemberBitMask, 0b111u);
        const auto modifies = fake_team::manage_calls(team(), i, fake_team::kModifyObjectStoreOp);
        // The seed cleared the record, so the two calls are the bootstrap modify and the normal
        // one; index 1 is the later.
        ASSERT_EQ(modifies.size(), 2u);
        EXPECT_EQ(modifies[1].change, OSCMNI_TEAM_MEMBER_CHANGE_MODIFY);
    }
}

TEST_F(StoreManageTest, ModifyNeverChangesTheMembership) {
    struct Row {
        const char* name;
        std::function<void(OSCMN_sTeamingPolicyType&)> change;
        std::int32_t expected;
    };
    // The first row keeps the same appliances and the same count and only exchanges indices 1 and
    // 2, which still counts as another membership.
    const Row rows[] = {
        {"members moved to other indices",
         [](auto& p) { std::swap(p.TeamMembers.TeamMemberArray[1], p.TeamMembers.TeamMemberArray[2]); },
         OSCLT_ERR_INVALID_OBJECTSTORE_TEAMING},
        {"another member count", [](auto& p) { p.TeamMembers.NumTeamMembers = 4; },
         OSCLT_ERR_INVALID_OBJECTSTORE_TEAMING},
        {"policy not teamed", [](auto& p) { p.IsTeamed = false; }, OSCLT_ERR_INVALID_TEAMING_POLICY},
    };
    seed(0b111);
    // Takes the session out of bootstrap mode, so a refused row does not end it and the rows can
    // share it.
    ASSERT_EQ(modify(policy(0b111)), 0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Drops the modify above and earlier rows from the record, so the zero expected below is
        // about this row.
        fake_team::clear_manage_calls();
        OSCMN_sTeamingPolicyType p = policy(0b111);
        row.change(p);
        EXPECT_EQ(modify(p), row.expected);
        EXPECT_EQ(calls(0, fake_team::kModifyObjectStoreOp), 0u);
    }
    // Set directly on the context while the members are all up, so the flag alone decides. The
    // same policy was accepted before the rows.
    s.ctx->DegradedMode = true;
    EXPECT_EQ(modify(policy(0b111)), OSCLT_CLTERR_OPERATION_NOT_SUPPORTED_IN_TEAMING_DEGRADED_MODE);
    EXPECT_EQ(remove(), OSCLT_CLTERR_OPERATION_NOT_SUPPORTED_IN_TEAMING_DEGRADED_MODE);
}

TEST_F(StoreManageTest, DeleteNeedsEveryMemberConfiguredOrFailedToCreate) {
    const struct {
        OSCMN_eConfigStateType state;
        std::int32_t expected;
        // The mask of members still holding the store: a refused delete leaves 0b111, a successful
        // one leaves 0.
        std::uint64_t left;
    } rows[] = {
        {OSCMN_CONFIG_STATE_DELETING, OSCLT_ERR_OBJECTSTORE_NOT_OPERATIONAL, 0b111},
        {OSCMN_CONFIG_STATE_FAILED_TO_CREATE, OSCLT_ERR_SUCCESS, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.state);
        reset();
        seed(0b111);
        // Opens with the key, so the delete runs in normal mode.
        open(0, kKey);
        // Only member 1 changes state. DELETING there stops the delete for the whole team, whereas
        // FAILED_TO_CREATE does not stand in its way.
        ASSERT_EQ(team().member(1).model.set_store_state(kKey, row.state), 0);
        EXPECT_EQ(remove(), row.expected);
        EXPECT_EQ(holders(), row.left);
        for (const auto& c : fake_team::manage_calls()) {
            EXPECT_EQ(c.change, OSCMNI_TEAM_MEMBER_CHANGE_DELETE);
            // A delete carries no membership: the mask sent is 0, not the 0b111 the store was
            // created with.
            EXPECT_EQ(c.storeTeaming.CreationTeamMemberBitMask, 0u);
        }
    }
}

TEST_F(StoreManageTest, OutsideTeamingModeOneCallOnTheInitialMemberAndABlankPolicyOnly) {
    close();
    ASSERT_EQ(s.open(team(), 0, false, ""), 0);
    OSCMN_sTeamingPolicyType notBlank{};
    // One value other than zero makes the policy count as not blank, although IsTeamed is still
    // false.
    notBlank.BidProperties.BidFrequency = 1;
    EXPECT_EQ(create(notBlank), OSCLT_ERR_INVALID_TEAMING_POLICY);
    EXPECT_EQ(modify(notBlank), OSCLT_ERR_INVALID_TEAMING_POLICY);
    EXPECT_TRUE(fake_team::manage_calls().empty());
    ASSERT_EQ(create(OSCMN_sTeamingPolicyType{}), 0);
    ASSERT_EQ(modify(OSCMN_sTeamingPolicyType{}), 0);
    ASSERT_EQ(remove(), 0);
    const auto all = fake_team::manage_calls();
    // One call each for create, modify and delete, counted over the whole team, so a stray call to
    // another member would show up as a fourth.
    ASSERT_EQ(all.size(), 3u);
    for (const auto& c : all) {
        EXPECT_EQ(c.address, team().member(0).address);
        EXPECT_EQ(c.change, OSCMNI_TEAM_MEMBER_CHANGE_UNKNOWN);
        EXPECT_TRUE(osCltRelOps_IsBlankTeamingUUID(&c.storeTeaming.TeamedObjectStoreUUID));
    }
}

// A store that is plain on member 0 and remembers a team member index.
void seed_plain(fake_team::Team& team, std::uint8_t index) {
    OSCMN_sObjectStoreType plain{};
    plain.Key = make_key(kKey);
    plain.Version = 2;
    plain.WritePolicy.WriteBandwidthMode = OSCMN_WRITEBANDWIDTHMODE_LOW_ONLY;
    // The store is not teamed but still has an index, and an expansion has to keep the appliance
    // at it.
    plain.ObjectStoreTeaming.TeamMemberIndex = index;
    ASSERT_EQ(team.member(0).model.create_store(plain), 0);
}

TEST_F(StoreManageTest, ExpandingAPlainStoreKeepsTheInitialAppliancesIndex) {
    const struct {
        std::uint8_t storeIndex;
        // In the second row the initial appliance must stay at 3, so the new one ends at 0
        // although the policy lists it at 3.
        std::uint8_t newIndex;  // where the policy puts the new appliance, member 1
    } rows[] = {{0, 1}, {3, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.storeIndex));
        reset();
        seed_plain(team(), row.storeIndex);
        open();
        // The policy puts the initial appliance at 0 and the new one at 3 in the second row:
        // the two are swapped back before any member is opened.
        OSCMN_sTeamingPolicyType p{};
        p.IsTeamed = true;
        const OSCMN_sTeamMembersType both = team().team_members(0b11);
        p.TeamMembers.TeamMemberArray[0] = both.TeamMemberArray[0];
        p.TeamMembers.TeamMemberArray[row.storeIndex == 0 ? 1 : 3] = both.TeamMemberArray[1];
        // The count is of members, not of the highest index: with slots 0 and 3 used it is still
        // 2.
        p.TeamMembers.NumTeamMembers = 2;
        ASSERT_EQ(expand(p), 0);
        // Row one gives 0b0011; row two gives bit 3 and bit 0, which is 0b1001.
        const std::uint64_t members =
            (std::uint64_t{1} << row.storeIndex) | (std::uint64_t{1} << row.newIndex);
        EXPECT_EQ(s.ctx->OnlineTeamMemberBitMask, members);
        EXPECT_EQ(s.ctx->InitialTeamMemberIndex, row.storeIndex);
        // The argument 1 is the appliance in the fake team, not its place in the new team; in the
        // second row this appliance gets index 0.
        const auto created = fake_team::manage_calls(team(), 1, fake_team::kCreateObjectStoreOp);
        const auto modified = fake_team::manage_calls(team(), 0, fake_team::kModifyObjectStoreOp);
        ASSERT_EQ(created.size(), 1u);
        ASSERT_EQ(modified.size(), 1u);
        EXPECT_EQ(created[0].storeTeaming.TeamMemberIndex, row.newIndex);
        EXPECT_EQ(modified[0].storeTeaming.TeamMemberIndex, row.storeIndex);
        // The appliance that has the store is sent a modify marked as an expansion, while the
        // added one gets a create.
        EXPECT_EQ(modified[0].change, OSCMNI_TEAM_MEMBER_CHANGE_EXPAND);
        EXPECT_EQ(created[0].storeTeaming.CreationTeamMemberBitMask, members);
        EXPECT_TRUE(same_uuid(created[0].storeTeaming.TeamedObjectStoreUUID,
                              modified[0].storeTeaming.TeamedObjectStoreUUID));
        EXPECT_EQ(fake_team::key_text(s.ctx->TeamedObjectStoreKey), kKey);
    }
}

TEST_F(StoreManageTest, ExpansionRefusals) {
    struct Row {
        const char* name;
        // Rows receive the whole fixture, because one of them needs policy() as well as the team.
        std::function<void(StoreManageTest&, OSCMN_sTeamingPolicyType&)> arrange;
        std::int32_t expected;
    };
    const Row rows[] = {
        {"a present member moved",
         [](auto&, auto& p) {
             // Member 1 would move to index 3 and the new appliance would take index 1; the set of
             // appliances is right but a present member has moved.
             std::swap(p.TeamMembers.TeamMemberArray[1], p.TeamMembers.TeamMemberArray[3]);
         },
         OSCLT_ERR_INVALID_TEAMING_POLICY},
        {"no added member", [](auto& t, auto& p) { p = t.policy(0b111); }, OSCLT_ERR_INVALID_TEAMING_POLICY},
        {"no room on the added member", [](auto& t, auto&) { t.team().member(3).freeObjectStores = 0; },
         OSCLT_ERR_MAXIMUM_OBJECTSTORES},
        {"the key already on the added member",
         [](auto& t, auto&) {
             OSCMN_sObjectStoreType other{};
             other.Key = make_key(kKey);
             t.team().member(3).model.create_store(other);
         },
         OSCLT_ERR_DUPLICATE_OBJECTSTORE_KEY},
        {"store in DELETING",
         [](auto& t, auto&) { t.team().member(2).model.set_store_state(kKey, OSCMN_CONFIG_STATE_DELETING); },
         OSCLT_ERR_OBJECTSTORE_NOT_OPERATIONAL},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        reset();
        seed(0b111);
        // Each row starts from a valid expansion that adds member 3 to 0b111 and then spoils one
        // thing.
        OSCMN_sTeamingPolicyType p = policy(0b1111);
        row.arrange(*this, p);
        EXPECT_EQ(expand(p), row.expected);
        EXPECT_TRUE(s.ctx->FailedBootstrap);
        // No create on the added member and no modify on member 0: the refusal comes before either
        // of them is changed.
        EXPECT_EQ(calls(3, fake_team::kCreateObjectStoreOp), 0u);
        EXPECT_EQ(calls(0, fake_team::kModifyObjectStoreOp), 0u);
    }
}

TEST_F(StoreManageTest, ContractionDeletesRemovedMembersAndModifiesTheRest) {
    const struct {
        const char* name;
        std::uint64_t newTeam;  // 0: back to a plain store
        std::uint8_t initialAfter;
    } rows[] = {
        {"to {0, 1}", 0b011, 0},
        {"to {1, 2}, the initial member leaving", 0b110, 1},
        {"to a plain store", 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        reset();
        seed(0b111);
        OSCMN_sTeamingPolicyType p{};
        // For a plain store the policy stays blank, which tells contract to leave teaming.
        if (row.newTeam != 0) p = policy(row.newTeam);
        ASSERT_EQ(contract(p), 0);
        // The seed reopened the session on member 0, so going back to a plain store keeps that
        // copy, 0b001.
        const std::uint64_t kept = row.newTeam == 0 ? 0b001 : row.newTeam;
        EXPECT_EQ(holders(), kept);
        // When member 0 leaves for {1, 2}, the session has to move its initial index to 1, or it
        // would point at a member that was removed.
        EXPECT_EQ(s.ctx->InitialTeamMemberIndex, row.initialAfter);
        EXPECT_EQ(s.ctx->TeamingMode, row.newTeam != 0);
        // Connections to removed members are closed: one is left for a plain store and two for
        // either smaller team.
        EXPECT_EQ(team().open_transports(), row.newTeam == 0 ? 1 : 2);
        for (std::size_t i = 0; i < 3; ++i) {
            // The shift binds tighter than the mask: for 0b110 this yields 0 for member 0 and 1
            // for members 1 and 2.
            const bool stays = (kept >> i & 1) != 0;
            EXPECT_EQ(calls(i, fake_team::kDeleteObjectStoreOp), stays ? 0u : 1u) << i;
            const auto modified = fake_team::manage_calls(team(), i, fake_team::kModifyObjectStoreOp);
            ASSERT_EQ(modified.size(), stays ? 1u : 0u) << i;
            if (!stays) continue;
            EXPECT_EQ(modified[0].change, OSCMNI_TEAM_MEMBER_CHANGE_CONTRACT);
            // A contraction to a plain store sends a creation mask of 0 along with a policy that
            // is not teamed.
            EXPECT_EQ(modified[0].storeTeaming.CreationTeamMemberBitMask, row.newTeam);
            EXPECT_EQ(modified[0].policy.IsTeamed, row.newTeam != 0);
            EXPECT_EQ(held(i)->ObjectStoreTeaming.TeamMemberIndex, row.newTeam == 0 ? 0 : i);
        }
    }
}

TEST_F(StoreManageTest, ContractionWithAnOfflineMemberLeavesItsStoreAlone) {
    seed(0b111);
    team().member(2).offline = true;
    // The new team does not include member 2, yet its being offline stops the contraction unless
    // the caller allows it.
    EXPECT_EQ(contract(policy(0b011), false), OSCLT_ERR_SERVER_OFFLINE);
    // The refused attempt was made in bootstrap mode, so a new session is needed before trying
    // again.
    open();
    ASSERT_EQ(contract(policy(0b011), true), 0);
    EXPECT_EQ(holders(), 0b111u);  // member 2 was never contacted
    // The members that stay record the smaller team, while member 2 keeps its old copy.
    EXPECT_EQ(held(0)->ObjectStoreTeaming.CreationTeamMemberBitMask, 0b011u);
    EXPECT_EQ(calls(2, fake_team::kDeleteObjectStoreOp), 0u);
}

TEST_F(StoreManageTest, APlainStoreOnAnotherMemberTakesSlotZero) {
    seed(0b111);
    // Member 1 is the initial member here, so its copy becomes the plain store.
    open(1);
    ASSERT_EQ(contract(OSCMN_sTeamingPolicyType{}), 0);
    EXPECT_FALSE(s.ctx->TeamingMode);
    EXPECT_EQ(s.ctx->InitialTeamMemberIndex, 0);
    // The connection has moved from slot 1 to slot 0, in step with the initial index, and slot 1
    // must not keep a second reference to it.
    EXPECT_NE(s.ctx->pClientTransportCmdContexts[0], nullptr);
    EXPECT_EQ(s.ctx->pClientTransportCmdContexts[1], nullptr);
    EXPECT_EQ(s.ctx->InitialTeamMemberAddressPort.Address.StringSize, 0u);
    // Bit 1 is the appliance's place in the fake team, which is unchanged; only the session's slot
    // became 0.
    EXPECT_EQ(holders(), 0b010u);
    EXPECT_EQ(held(1)->ObjectStoreTeaming.TeamMemberIndex, 0);
    // The session now works on the plain store through slot 0.
    ASSERT_EQ(modify(OSCMN_sTeamingPolicyType{}, "plain"), 0);
    EXPECT_EQ(std::string(held(1)->Description.String, held(1)->Description.StringSize), "plain");
}

TEST_F(StoreManageTest, SecretsNeverReachTheDebugLog) {
    seed(0b111);
    // Frees the fixture's session pointer, which the open below fills again with a context that
    // writes to the debug log.
    close();
    // A session of its own that logs everything.
    RuntimeLogCapture debugLog(OSCLT_LOG_LEVEL_EXTENDED_DEBUG);
    // Both secrets are easy to recognise, and the sizes 15 and 14 are their exact lengths, with no
    // terminator copied.
    std::memcpy(s.credentials.PasswordClearTextString, "clear-secret-77", 15);
    s.credentials.PasswordClearTextStringSize = 15;
    std::memcpy(s.credentials.ClientCredentials.PasswordString, "legacy-hash-88", 14);
    s.credentials.ClientCredentials.PasswordStringSize = 14;
    OSCMN_sAddressPortType address{};
    team_records::set_text(address.Address, team().member(0).address);
    address.PortNumber = team().member(0).commandPort;
    const OSCMN_sKeyType none{};
    ASSERT_EQ(osCltTeamCmd_OpenCommandSession(debugLog.ctx(), &address, &s.credentials, &none, true, &s.options,
                                              s.transportErrors.data(), &s.status, &s.ctx),
              0);
    // Expanding uses the credentials on the present members and on the added one, so both paths
    // write to the log.
    ASSERT_EQ(expand(policy(0b1111)), 0);
    const std::string all = [&] {
        // The line break after each entry keeps a match from forming across two entries.
        std::string joined;
        for (const auto& line : debugLog.lines()) joined += line + "\n";
        return joined;
    }();
    // Proves that something was logged; on an empty log the searches for secrets below would pass
    // without testing anything.
    EXPECT_NE(all.find("Entering"), std::string::npos);
    for (const char* secret : {"clear-secret-77", "legacy-hash-88", "HASHED-"})
        EXPECT_EQ(all.find(secret), std::string::npos) << secret;
    // Must happen here: the session was opened with the log, a local that is gone before the
    // fixture's destructor would close the session.
    close();
}

}  // namespace
