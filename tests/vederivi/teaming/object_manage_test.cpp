// Teamed objects created (with the redundancy rule and the undo), deleted, given new meta,
// expanded and contracted on the fake team.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fake_transport_manage.hpp"
#include "member_records.hpp"
#include "team_session.hpp"

namespace {

using fake_team::make_key;

const std::string kStore = "teamed-store";
const std::string kObject = "object-1";

// Compares the whole UUID array byte by byte, so a difference in the last byte counts as much as
// one in the first.
bool same_uuid(const OSCMN_sTeamingUUIDType& a, const OSCMN_sTeamingUUIDType& b) {
    return std::memcmp(a.UUID, b.UUID, sizeof a.UUID) == 0;
}

// Each test gets a fresh three-member team and an unopened session, so it can change models,
// capabilities or member statuses before calling open(). Results are then checked from two sides:
// the calls the members recorded, through calls(), and what their models hold, through holders().
class ObjectManageTest : public ::testing::Test {
  public:
    ObjectManageTest() {
        // The recorded calls live outside the fixture object, so calls left by an earlier test
        // have to be dropped here.
        fake_team::clear_manage_calls();
        for (std::size_t i = 0; i < team.size(); ++i) {
            auto& c = team.member(i).capabilities;
            c.SupportTeamingAddTeamMembers = c.SupportTeamingRemoveTeamMembers = c.SupportTeamingRedundancy =
                true;
            c.MaximumMetadataSizePerObject = 256;
            c.MaximumFixedChunkSize = 65536;
        }
        // Bit i stands for member i, so 0b111 puts the store on members 0, 1 and 2.
        team.seed_teamed_store(kStore, 0b111);
        // The empty change still has an effect: set_store itself switches on the two storage modes
        // and the three team-change permissions before it runs the callback.
        set_store([](OSCMN_sObjectStoreType&) {});
    }
    // The body runs before the data members are destroyed, so the session is closed while the team
    // and its guard still exist. The null check covers a test that ends without an open session.
    ~ObjectManageTest() override {
        if (s.ctx != nullptr) osCltTeamCmd_CloseCommandSession(&s.ctx);
    }

    // Changes the store on every member alike (it always supports variable-block objects
    // and allows every team change).
    template <class F>
    void set_store(F change) {
        for (std::size_t i = 0; i < 3; ++i) {
            auto store = team.member(i).model.store(kStore);
            store->Capabilities.SupportStorageModeVariableBlockDedupe = true;
            store->Capabilities.SupportStorageModeFixedBlockDedupe = true;
            auto& allowed = store->TeamingPolicy.TeamCapabilities;
            allowed.AllowAddTeamMembers = allowed.AllowRemoveTeamMembers = allowed.AllowRedundancy = true;
            // The callback runs after the defaults, so a test can override any of them. The result
            // takes effect through replace_store below.
            change(*store);
            ASSERT_EQ(team.member(i).model.replace_store(*store), 0);
        }
    }
    // Opens in teaming mode with member 0 as the initial member. Anything the session should find
    // at open, such as an offline member, has to be set up before this.
    void open() { ASSERT_EQ(s.open(team, 0, true, kStore), 0); }

    // The object on the members of `holders` with this teaming record; those of `withData`
    // hold `dataSize` bytes of it.
    void seed_object(std::uint64_t holders, const OSCMN_sObjectTeamingType& teaming,
                     std::uint64_t withData = 0, std::size_t dataSize = 0) {
        // Writes straight into the models instead of going through the session, so seeding leaves
        // no entries among the recorded manage calls.
        OSCMN_sObjectType o;
        std::memset(&o, 0, sizeof o);
        o.Key = make_key(kObject);
        team_records::set_text(o.TagList, "tags");
        o.StorageMode.DedupeMode = OSCMN_DEDUPEMODE_VARIABLE_BLOCK_DEDUPE;
        o.ObjectTeaming = teaming;
        const std::vector<std::uint8_t> meta = {1, 2, 3};
        for (std::size_t i = 0; i < 3; ++i) {
            // The shift binds tighter than the &, so this tests bit i. With holders 0b101, i = 1
            // gives 0b10 & 1 = 0 and member 1 is skipped, whatever withData says about it.
            if ((holders >> i & 1) == 0) continue;
            ASSERT_EQ(team.member(i).model.create_object(kStore, o, meta), 0);
            if ((withData >> i & 1) != 0) {
                // The tests depend on how many bytes there are, not on their value. Writing from
                // offset 0 makes the object's size equal to dataSize.
                const std::vector<std::uint8_t> data(dataSize, 7);
                ASSERT_EQ(team.member(i).model.write_bytes(kStore, kObject, 0, data), 0);
            }
        }
    }
    // Builds the record of an existing object. The first byte 0x42 marks its identity, so a test
    // can tell whether a call kept or replaced it; the meta and data UUIDs stay zero.
    static OSCMN_sObjectTeamingType teaming(std::uint64_t creation, std::uint64_t duplication = 0,
                                            std::uint64_t lastWrite = 0) {
        OSCMN_sObjectTeamingType t{};
        t.TeamedObjectUUID.UUID[0] = 0x42;
        t.CreationTeamMemberBitMask = t.MetaLastModifiedTeamMemberBitMask = creation;
        // Zero means "same as the creation set", so an empty last-write set can't be expressed
        // through this helper.
        t.DataLastModifiedTeamMemberBitMask = lastWrite == 0 ? creation : lastWrite;
        t.DataSegmentDuplication = duplication;
        return t;
    }

    // Sends fixed tags and three bytes of meta, which the create test looks for again in the
    // recorded calls. The keys, tags and bytes are locals that live until the call has returned.
    std::int32_t create(const OSCMN_sObjectStorageModeType& mode) {
        const OSCMN_sKeyType store = make_key(kStore), object = make_key(kObject);
        OSCMN_sTagListType tags{};
        team_records::set_text(tags, "new tags");
        std::uint8_t bytes[] = {9, 8, 7};
        const OSCMN_sObjectMetaType meta{3, bytes};
        return osCltTeamCmd_CreateObject(s.ctx, &s.credentials.ClientCredentials, &store, &object, &mode,
                                         &tags, &meta);
    }
    std::int32_t create() {
        OSCMN_sObjectStorageModeType mode{};
        mode.DedupeMode = OSCMN_DEDUPEMODE_VARIABLE_BLOCK_DEDUPE;
        return create(mode);
    }
    std::int32_t remove() {
        const OSCMN_sKeyType store = make_key(kStore), object = make_key(kObject);
        return osCltTeamCmd_DeleteObject(s.ctx, &s.credentials.ClientCredentials, &store, &object);
    }
    // The set is the whole target set, not the members to add: for an object on member 0, 0b011
    // adds member 1.
    std::int32_t expand(std::uint64_t set) {
        const OSCMN_sKeyType store = make_key(kStore), object = make_key(kObject);
        return osCltTeamCmd_TeamedExpandObject(s.ctx, &s.credentials.ClientCredentials, &store, &object, set);
    }
    // Here too the set names the members that remain: 0b001 keeps the object on member 0 and
    // removes it from the others.
    std::int32_t contract(std::uint64_t set) {
        const OSCMN_sKeyType store = make_key(kStore), object = make_key(kObject);
        return osCltTeamCmd_TeamedContractObject(s.ctx, &s.credentials.ClientCredentials, &store, &object,
                                                 set);
    }
    std::vector<fake_team::ManageCall> calls(std::size_t member, int op) {
        return fake_team::manage_calls(team, member, op);
    }
    // Reads the models rather than the recorded calls, so it shows the real outcome. An object on
    // members 0 and 2 gives 0b101.
    std::uint64_t holders() {
        std::uint64_t set = 0;
        for (std::size_t i = 0; i < 3; ++i)
            if (team.member(i).model.object(kStore, kObject)) set |= std::uint64_t{1} << i;
        return set;
    }

    // The order matters: guard is built from team, and destruction runs in reverse, so s goes
    // first and team last. The loops up to 3 and the 0b111 masks in this file rely on this size.
    fake_team::Team team{3};
    fake_team::ManageTeamGuard guard{team};
    TeamSession s;
};

TEST_F(ObjectManageTest, CreateSendsOneTeamingRecordToEveryCreationMember) {
    open();
    ASSERT_EQ(create(), 0);
    // Member 0's call is the yardstick for the UUID comparisons below, which show that the members
    // were sent the same identities rather than one generated for each.
    const auto first = calls(0, fake_team::kCreateObjectOp);
    ASSERT_EQ(first.size(), 1u);
    for (std::size_t i = 0; i < 3; ++i) {
        const auto c = calls(i, fake_team::kCreateObjectOp);
        ASSERT_EQ(c.size(), 1u);
        const OSCMN_sObjectTeamingType& t = c[0].objectTeaming;
        EXPECT_EQ(c[0].change, OSCMNI_TEAM_MEMBER_CHANGE_CREATE);
        // A plain create carries no expansion size; the expand test further down shows the other
        // case.
        EXPECT_EQ(c[0].expansionSize, 0u);
        EXPECT_EQ(c[0].meta, (std::vector<std::uint8_t>{9, 8, 7}));
        EXPECT_EQ(t.CreationTeamMemberBitMask, 0b111u);
        EXPECT_EQ(t.MetaLastModifiedTeamMemberBitMask, 0b111u);
        EXPECT_EQ(t.DataLastModifiedTeamMemberBitMask, 0b111u);
        EXPECT_TRUE(same_uuid(t.TeamedObjectUUID, first[0].objectTeaming.TeamedObjectUUID));
        EXPECT_TRUE(same_uuid(t.DataLastModifiedUUID, first[0].objectTeaming.DataLastModifiedUUID));
        // The identities within one record have to differ from each other, so a single UUID copied
        // into all the fields would fail here.
        EXPECT_FALSE(same_uuid(t.TeamedObjectUUID, t.MetaLastModifiedUUID));
        EXPECT_FALSE(same_uuid(t.MetaLastModifiedUUID, t.DataLastModifiedUUID));
    }
    // The object now exists on the members, so repeating the same create has to report the
    // duplicate key.
    EXPECT_EQ(create(), OSCLT_ERR_DUPLICATE_OBJECT_KEY);
}

TEST_F(ObjectManageTest, AFailedCreateIsUndoneWhereItSucceeded) {
    // Member 2 answers creates with this error while members 0 and 1 succeed, which leaves two
    // copies to undo.
    team.member(2).statusByOp[fake_team::kCreateObjectOp] = OSCLT_ERR_INTERNAL_ERROR_ON_SERVER;
    open();
    EXPECT_EQ(create(), OSCLT_ERR_INTERNAL_ERROR_ON_SERVER);
    // Checked on the models: after the undo no member is left with a partial object.
    EXPECT_EQ(holders(), 0u);
    for (std::size_t i = 0; i < 2; ++i) {
        const auto deletes = calls(i, fake_team::kDeleteObjectOp);
        ASSERT_EQ(deletes.size(), 1u) << i;
        EXPECT_EQ(deletes[0].change, OSCMNI_TEAM_MEMBER_CHANGE_DELETE);
        // The undo's delete carries a blank teaming record, not the one that was sent with the
        // create.
        EXPECT_TRUE(osCltRelOps_IsBlankTeamingUUID(&deletes[0].objectTeaming.TeamedObjectUUID));
        EXPECT_EQ(deletes[0].objectTeaming.CreationTeamMemberBitMask, 0u);
    }
    // Member 2 never created the object, so it must not be asked to delete it.
    EXPECT_TRUE(calls(2, fake_team::kDeleteObjectOp).empty());
    // The create statuses, not the undo's.
    EXPECT_EQ(s.transportErrors[0], 0);
    EXPECT_EQ(s.transportErrors[1], 0);
    EXPECT_EQ(s.transportErrors[2], OSCLT_ERR_INTERNAL_ERROR_ON_SERVER);
}

// Each row sets a store policy and a server capability, then creates once. A duplication of 1
// needs two creation members: restriction 0b001 leaves one and is refused, 0b011 leaves two and
// passes. Restriction 0b1000 names member 3, which this team lacks, so no member remains.
TEST_F(ObjectManageTest, CreateKeepsTheRedundancyRule) {
    const struct {
        const char* name;
        std::uint64_t restriction;
        std::uint64_t duplication;
        bool serverRedundancy;
        std::uint32_t fixedBlockSize;  // 0: variable block
        std::int32_t expected;
        // The set that should hold the object afterwards, which is also the creation mask the
        // members should have been sent; 0 for a refused create.
        std::uint64_t created;
    } rows[] = {
        {"restriction to members outside the team", 0b1000, 0, true, 0,
         OSCLT_CLTERR_RESTRICTION_REMOVES_ALL_TEAM_MEMBERS, 0},
        {"no restriction means every online member", 0, 0, true, 0, OSCLT_ERR_SUCCESS, 0b111},
        {"one copy more on one member", 0b001, 1, true, 0, OSCLT_CLTERR_INSUFFICIENT_REDUNDANCY, 0},
        {"one copy more on two members", 0b011, 1, true, 0, OSCLT_ERR_SUCCESS, 0b011},
        {"a copy more without server support", 0, 1, false, 0, OSCLT_ERR_INVALID_TEAMING_POLICY, 0},
        {"fixed block below the minimum", 0, 0, true, 2047, OSCLT_ERR_INVALID_STORAGEMODE, 0},
        {"fixed block at the minimum", 0, 0, true, 2048, OSCLT_ERR_SUCCESS, 0b111},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        for (std::size_t i = 0; i < 3; ++i) {
            team.member(i).capabilities.SupportTeamingRedundancy = row.serverRedundancy;
            // The result is ignored because the object may be absent, as in the first row or after
            // a refused create.
            team.member(i).model.delete_object(kStore, kObject);
        }
        set_store([&](OSCMN_sObjectStoreType& store) {
            store.TeamingPolicy.RoutingProperties.RestrictToTeamMemberBitMask = row.restriction;
            store.TeamingPolicy.RoutingProperties.SegmentDuplication = row.duplication;
        });
        // The session is reopened after the changes, so each row runs in one that was opened under
        // its own policy and capabilities.
        if (s.ctx != nullptr) osCltTeamCmd_CloseCommandSession(&s.ctx);
        open();
        // Cleared after the open, so the checks below see the calls of this row's create and none
        // from earlier rows.
        fake_team::clear_manage_calls();
        OSCMN_sObjectStorageModeType mode{};
        mode.DedupeMode = row.fixedBlockSize == 0 ? OSCMN_DEDUPEMODE_VARIABLE_BLOCK_DEDUPE
                                                  : OSCMN_DEDUPEMODE_FIXED_BLOCK_DEDUPE;
        mode.FixedBlockSizeUsed = row.fixedBlockSize;
        EXPECT_EQ(create(mode), row.expected);
        EXPECT_EQ(holders(), row.created);
        for (std::size_t i = 0; i < 3; ++i)
            for (const auto& c : calls(i, fake_team::kCreateObjectOp)) {
                // With a restriction of 0b011 the mask sent is 0b011, not the store's full 0b111.
                EXPECT_EQ(c.objectTeaming.CreationTeamMemberBitMask, row.created);
                EXPECT_EQ(c.objectTeaming.DataSegmentDuplication, row.duplication);
            }
    }
}

TEST_F(ObjectManageTest, DeleteToleratesHoldersThatNoLongerHaveTheObject) {
    seed_object(0b111, teaming(0b111));
    // Removed behind the session's back: the other copies still list member 1 in their creation
    // mask of 0b111.
    ASSERT_EQ(team.member(1).model.delete_object(kStore, kObject), 0);
    open();
    EXPECT_EQ(remove(), 0);
    EXPECT_EQ(holders(), 0u);
    EXPECT_EQ(calls(1, fake_team::kDeleteObjectOp).size(), 1u);  // asked, answered -1910

    seed_object(0b111, teaming(0b111));
    // The models do hold the object again, but each member is made to answer "not found". One such
    // answer is tolerated above; when all three give it, the caller gets the error.
    for (std::size_t i = 0; i < 3; ++i)
        team.member(i).statusByOp[fake_team::kDeleteObjectOp] = OSCLT_ERR_OBJECT_KEY_NOT_FOUND;
    EXPECT_EQ(remove(), OSCLT_ERR_OBJECT_KEY_NOT_FOUND);
}

TEST_F(ObjectManageTest, ModifyMetaSendsABlankDataIdentity) {
    seed_object(0b111, teaming(0b111, 0));
    open();
    const OSCMN_sKeyType store = make_key(kStore), object = make_key(kObject);
    OSCMN_sTagListType tags{};
    team_records::set_text(tags, "changed");
    std::uint8_t bytes[] = {5, 5};
    const OSCMN_sObjectMetaType meta{2, bytes};
    ASSERT_EQ(
        osCltTeamCmd_ModifyObjectMeta(s.ctx, &s.credentials.ClientCredentials, &store, &object, &tags, &meta),
        0);
    for (std::size_t i = 0; i < 3; ++i) {
        const auto c = calls(i, fake_team::kModifyObjectMetaOp);
        ASSERT_EQ(c.size(), 1u);
        const OSCMN_sObjectTeamingType& t = c[0].objectTeaming;
        EXPECT_EQ(c[0].change, OSCMNI_TEAM_MEMBER_CHANGE_MODIFY);
        // The object's own identity is the seeded one, because new meta doesn't make it a
        // different object.
        EXPECT_EQ(t.TeamedObjectUUID.UUID[0], 0x42);
        // A blank data UUID and an empty data mask go out together, while the meta fields below
        // are filled in: this call changes the meta and leaves the data alone.
        EXPECT_TRUE(osCltRelOps_IsBlankTeamingUUID(&t.DataLastModifiedUUID));
        EXPECT_EQ(t.DataLastModifiedTeamMemberBitMask, 0u);
        EXPECT_EQ(t.MetaLastModifiedTeamMemberBitMask, 0b111u);
        // Seeding left this UUID zero, so a value that isn't blank must have been set by the
        // modify call.
        EXPECT_FALSE(osCltRelOps_IsBlankTeamingUUID(&t.MetaLastModifiedUUID));
        EXPECT_EQ(c[0].meta, (std::vector<std::uint8_t>{5, 5}));
    }
}

TEST_F(ObjectManageTest, DegradedSessionsRefuseToTouchAnObjectWithAnOfflineHolder) {
    seed_object(0b111, teaming(0b111, 0));
    // Has to come before open(), and the option below has to allow it, for the session to start in
    // degraded mode.
    team.member(2).offline = true;
    s.options.AllowDegradedOperation = true;
    open();
    ASSERT_TRUE(s.ctx->DegradedMode);
    EXPECT_EQ(remove(), OSCLT_CLTERR_OPERATION_NOT_SUPPORTED_IN_TEAMING_DEGRADED_MODE);
    // Member 2 isn't among the members to keep, but it is a holder that can't be reached, so the
    // contraction is refused as well.
    EXPECT_EQ(contract(0b001), OSCLT_CLTERR_OPERATION_NOT_SUPPORTED_IN_TEAMING_DEGRADED_MODE);
    // The refusal comes before anything is sent, so the two online holders stay unchanged too.
    EXPECT_TRUE(fake_team::manage_calls().empty());
}

TEST_F(ObjectManageTest, ExpandChangesTheHoldersFirstThenCreatesWithTheDataSize) {
    // Member 0 alone has the object, with 100 bytes of data; that size comes back as the expansion
    // size below.
    seed_object(0b001, teaming(0b001), 0b001, 100);
    open();
    EXPECT_EQ(expand(0b001), OSCLT_ERR_INVALID_TEAMING_POLICY);   // no new member
    EXPECT_EQ(expand(0b1001), OSCLT_ERR_INVALID_TEAMING_POLICY);  // member 3 is not online
    EXPECT_TRUE(fake_team::manage_calls().empty());
    ASSERT_EQ(expand(0b011), 0);
    const auto modified = calls(0, fake_team::kModifyObjectMetaOp);
    const auto created = calls(1, fake_team::kCreateObjectOp);
    ASSERT_EQ(modified.size(), 1u);
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(modified[0].change, OSCMNI_TEAM_MEMBER_CHANGE_EXPAND);
    EXPECT_EQ(created[0].expansionSize, 100u);
    // The caller passes no meta to expand, so these bytes can only come from the seeded object.
    EXPECT_EQ(created[0].meta, (std::vector<std::uint8_t>{1, 2, 3}));
    for (const auto* c : {&modified[0], &created[0]}) {
        EXPECT_TRUE(same_uuid(c->objectTeaming.TeamedObjectUUID, created[0].objectTeaming.TeamedObjectUUID));
        // Expanding gives the object a new identity, and the old holder and the new member both
        // receive it.
        EXPECT_NE(c->objectTeaming.TeamedObjectUUID.UUID[0], 0x42);
        EXPECT_EQ(c->objectTeaming.CreationTeamMemberBitMask, 0b011u);
        // The creation set grows to 0b011, but the data mask stays 0b001: member 1 now has the
        // object without having received the data.
        EXPECT_EQ(c->objectTeaming.DataLastModifiedTeamMemberBitMask, 0b001u);
    }
    EXPECT_EQ(holders(), 0b011u);
}

// N in the row names fits the duplication less one for each listed member that lost the object and
// one for each removed member with data. Row one: 1 - 1 = 0, below the one member kept, so it
// passes with duplication 0. Row two: 1 - 1 - 1 = -1 is refused. Row three removes no data, so N
// stays 1, which one member can't satisfy.
TEST_F(ObjectManageTest, ContractKeepsEnoughCopies) {
    const struct {
        const char* name;
        std::uint64_t holders, creation, duplication, lastWrite, withData, contraction;
        std::int32_t expected;
        // Read for successful rows alone, since a refused contraction sends no record.
        std::uint64_t newDuplication;
    } rows[] = {
        {"{0,1} to {0}, member 1 with data: N = 0", 0b011, 0b011, 1, 0b011, 0b010, 0b001, OSCLT_ERR_SUCCESS,
         0},
        {"{0,1,2}, member 2 lost it, member 1 with data: N = -1", 0b011, 0b111, 1, 0b111, 0b010, 0b001,
         OSCLT_CLTERR_INSUFFICIENT_REDUNDANCY, 0},
        {"{0,1} to {0} without data anywhere: N = 1 not below 1 member", 0b011, 0b011, 1, 0b011, 0, 0b001,
         OSCLT_CLTERR_INSUFFICIENT_REDUNDANCY, 0},
        {"to a member that does not list it", 0b011, 0b011, 0, 0b011, 0, 0b100,
         OSCLT_ERR_INVALID_OBJECT_TEAMING, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        for (std::size_t i = 0; i < 3; ++i) team.member(i).model.delete_object(kStore, kObject);
        seed_object(row.holders, teaming(row.creation, row.duplication, row.lastWrite), row.withData, 10);
        // One session serves all the rows, because they replace the object in the models and leave
        // the store and capabilities as they were.
        if (s.ctx == nullptr) open();
        fake_team::clear_manage_calls();
        EXPECT_EQ(contract(row.contraction), row.expected);
        if (row.expected != OSCLT_ERR_SUCCESS) {
            EXPECT_TRUE(fake_team::manage_calls().empty());
            continue;
        }
        EXPECT_EQ(holders(), row.contraction);
        for (std::size_t i = 0; i < 3; ++i) {
            const bool kept = (row.contraction >> i & 1) != 0;
            const auto modified = calls(i, fake_team::kModifyObjectMetaOp);
            // A kept member gets exactly one meta change and a removed one gets none.
            ASSERT_EQ(modified.size(), kept ? 1u : 0u);
            if (kept) {
                EXPECT_EQ(modified[0].change, OSCMNI_TEAM_MEMBER_CHANGE_CONTRACT);
                EXPECT_EQ(modified[0].objectTeaming.DataSegmentDuplication, row.newDuplication);
                EXPECT_EQ(modified[0].objectTeaming.CreationTeamMemberBitMask, row.contraction);
                EXPECT_EQ(modified[0].meta, (std::vector<std::uint8_t>{1, 2, 3}));
            }
            // Holders 0b011 contracted to 0b001 leave 0b010, so member 1 gets one delete and the
            // others none. A member that had already lost the object isn't in holders and isn't
            // asked.
            EXPECT_EQ(calls(i, fake_team::kDeleteObjectOp).size(), (row.holders & ~row.contraction) >> i & 1);
        }
    }
}

TEST_F(ObjectManageTest, OutsideTeamingModeOneCallOnTheInitialMember) {
    ASSERT_EQ(s.open(team, 0, false, ""), 0);
    // Both calls need teaming mode. They also have to send nothing, or the total of two calls
    // checked below would be wrong.
    EXPECT_EQ(expand(0b011), OSCLT_ERR_OPERATION_SUPPORTED_ONLY_IN_TEAMING_MODE);
    EXPECT_EQ(contract(0b001), OSCLT_ERR_OPERATION_SUPPORTED_ONLY_IN_TEAMING_MODE);
    ASSERT_EQ(create(), 0);
    ASSERT_EQ(remove(), 0);
    const auto all = fake_team::manage_calls();
    // Counted over the whole team: one create and one delete, with no copies sent to members 1 and
    // 2.
    ASSERT_EQ(all.size(), 2u);
    for (const auto& c : all) {
        EXPECT_EQ(c.address, team.member(0).address);
        // A plain session names no team change and sends an empty creation mask.
        EXPECT_EQ(c.change, OSCMNI_TEAM_MEMBER_CHANGE_UNKNOWN);
        EXPECT_EQ(c.objectTeaming.CreationTeamMemberBitMask, 0u);
    }
}

}  // namespace
