// Object-store commands against the appliance simulator in strict mode: create, modify,
// list in pages and delete at every version, request and reply sizes checked against the
// frame-size table, and the faults a reply can carry.
#include "transport_ops_fixture.hpp"

namespace {

using ops_test::key;
using ops_test::set;
using ops_test::StoreArgs;
using StoreOpsTest = ops_test::OpsSimTest;

std::uint32_t reply_size(std::uint8_t opcode, int version, std::uint32_t stores) {
    for (const auto& row : simtest::store_frame_sizes(stores))
        if (row.opcode == opcode && row.version == version) return row.reply_size;
    return 0;
}

std::string text(const OSCMN_sKeyType& k) {
    return std::string(k.String, k.StringSize);
}

TEST_F(StoreOpsTest, CreateModifyListInPagesAndDeleteAtEveryVersion) {
    for (int v = 4; v <= 11; ++v) {
        SCOPED_TRACE("version " + std::to_string(v));
        open(v, 2);
        StoreArgs s;
        set(s.description.StringSize, s.description.String, "first");
        s.quota.UserDataSizeLimit = 1ull << 40;
        s.retention.DataJobRetentionDays = 30;
        s.teaming.TeamMemberIndex = 3;
        s.teaming.CreationTeamMemberBitMask = 0x9;
        s.teaming.TeamedObjectStoreUUID.UUID[0] = 0xAB;
        OSCMN_sTransportStatisticsType before{}, after{};
        osCltTrnCmd_GetTransportStatistics(cmd, &before);
        ASSERT_EQ(create("alpha-1", s), 0);
        osCltTrnCmd_GetTransportStatistics(cmd, &after);
        EXPECT_EQ(after.TotalUnframedBytes - before.TotalUnframedBytes, reply_size(37, v, 0));
        // The teaming record comes back from version 6; below, the output stays zero.
        EXPECT_EQ(s.teaming.TeamMemberIndex, v >= 6 ? 3 : 0);
        EXPECT_EQ(s.teaming.CreationTeamMemberBitMask, v >= 6 ? 0x9u : 0u);
        for (const char* k : {"alpha-2", "alpha-3", "beta"}) ASSERT_EQ(create(k, s), 0);
        EXPECT_EQ(create("beta", s), OSCLT_ERR_DUPLICATE_OBJECTSTORE_KEY);

        set(s.description.StringSize, s.description.String, "second");
        const OSCMN_sKeyType beta = key("beta");
        ASSERT_EQ(osCltTrnCmd_ModifyObjectStore(cmd, &member, &beta, &s.description, &s.write, &s.quota, &s.retention,
                                                OSCMN_SECURE_ERASE_THREEPASS, &s.teamingPolicy, &s.teaming,
                                                OSCMNI_TEAM_MEMBER_CHANGE_MODIFY),
                  0);

        // Prefix "alpha" through pages of at most 2 (the member's page limit) in an array of 5.
        std::vector<OSCMN_sObjectStoreType> array(5);
        OSCMN_sListHandleType handle{};
        bool partial = true;
        std::uint32_t n = 99;
        std::vector<std::string> keys;
        std::vector<std::uint32_t> pages;
        ASSERT_EQ(list("alpha", false, array, handle, &partial, &n), 0);
        EXPECT_EQ(n, 2u);
        EXPECT_TRUE(partial);
        pages.push_back(n);
        for (std::uint32_t i = 0; i < n; ++i) keys.push_back(text(array[i].Key));
        ASSERT_EQ(list("alpha", false, array, handle, &partial, &n), 0);
        EXPECT_EQ(n, 1u);
        EXPECT_FALSE(partial);
        pages.push_back(n);
        for (std::uint32_t i = 0; i < n; ++i) keys.push_back(text(array[i].Key));
        EXPECT_EQ(keys, (std::vector<std::string>{"alpha-1", "alpha-2", "alpha-3"}));
        EXPECT_EQ(text(array[1].Key), "");  // zero-filled past the count

        OSCMN_sListHandleType fresh{};
        ASSERT_EQ(list("beta", true, array, fresh, &partial, &n), 0);
        pages.push_back(n);
        ASSERT_EQ(n, 1u);
        EXPECT_EQ(std::string(array[0].Description.String), "second");
        EXPECT_EQ(array[0].QuotaPolicy.UserDataSizeLimit, 1ull << 40);
        EXPECT_EQ(array[0].JobRetentionPolicy.DataJobRetentionDays, 30u);
        EXPECT_EQ(array[0].SecureEraseOverwriteCount, v >= 7 ? OSCMN_SECURE_ERASE_THREEPASS : OSCMN_SECURE_ERASE_NOPASSCOUNT);
        osCltTrnCmd_GetTransportStatistics(cmd, &before);
        fresh = OSCMN_sListHandleType{};
        ASSERT_EQ(list("alpha-2", true, array, fresh, &partial, &n), 0);
        pages.push_back(n);
        osCltTrnCmd_GetTransportStatistics(cmd, &after);
        EXPECT_EQ(after.TotalUnframedBytes - before.TotalUnframedBytes, reply_size(36, v, 1));

        const OSCMN_sKeyType a2 = key("alpha-2");
        ASSERT_EQ(osCltTrnCmd_DeleteObjectStore(cmd, &member, &a2, &s.teaming, OSCMNI_TEAM_MEMBER_CHANGE_DELETE), 0);
        EXPECT_EQ(osCltTrnCmd_DeleteObjectStore(cmd, &member, &a2, &s.teaming, OSCMNI_TEAM_MEMBER_CHANGE_DELETE),
                  OSCLT_ERR_OBJECTSTORE_KEY_NOT_FOUND);
        EXPECT_EQ(sim->model(0).stores().size(), 3u);
        check_sizes(v, pages);
        EXPECT_TRUE(sim->violations().empty()) << sim->violations().front().what;
        EXPECT_NE(cmd->SocketFD, -1);
        osCltTrnCmd_CloseCommandSession(&cmd);
    }
}

TEST_F(StoreOpsTest, StoreWithObjectsIsNotDeletedAndTheConnectionStays) {
    open(11);
    StoreArgs s;
    ASSERT_EQ(create("held", s), 0);
    OSCMN_sObjectType object{};
    set(object.Key.StringSize, object.Key.String, "obj");
    ASSERT_EQ(sim->model(0).create_object("held", object), 0);
    const OSCMN_sKeyType k = key("held");
    EXPECT_EQ(osCltTrnCmd_DeleteObjectStore(cmd, &member, &k, &s.teaming, OSCMNI_TEAM_MEMBER_CHANGE_DELETE),
              OSCLT_ERR_OBJECTSTORE_NOT_OPERATIONAL);
    EXPECT_NE(cmd->SocketFD, -1);
    EXPECT_EQ(sim->model(0).stores().size(), 1u);
}

TEST_F(StoreOpsTest, InvalidEraseCountIsRefusedBeforeSendingFromVersion7) {
    for (int v : {6, 7}) {
        SCOPED_TRACE(v);
        open(v);
        StoreArgs s;
        ASSERT_EQ(create("st", s), 0);
        const OSCMN_sKeyType k = key("st");
        const std::size_t sent = sim->received(0).size();
        const std::int32_t rc =
            osCltTrnCmd_ModifyObjectStore(cmd, &member, &k, &s.description, &s.write, &s.quota, &s.retention,
                                          static_cast<OSCMN_eSecureEraseOverwriteCountType>(2), &s.teamingPolicy,
                                          &s.teaming, OSCMNI_TEAM_MEMBER_CHANGE_MODIFY);
        if (v == 6) {
            EXPECT_EQ(rc, 0);
        } else {
            EXPECT_EQ(rc, OSCLT_ERR_SERVER_OFFLINE);
            EXPECT_EQ(sim->received(0).size(), sent);
        }
        osCltTrnCmd_CloseCommandSession(&cmd);
    }
}

// List reply bytes (frame offsets at version 11): 36 handle size, 40 handle (37 bytes),
// 77 partial flag, 78 reserved, 79..82 count.
TEST_F(StoreOpsTest, ListReplyFaultsDropTheConnectionAndWriteNothingPastTheArray) {
    struct Case {
        std::uint32_t offset;
        std::int64_t value;
    };
    for (const Case c : {Case{77, 2}, Case{78, 1}, Case{82, 2}, Case{39, 36}}) {
        SCOPED_TRACE(c.offset);
        open(11);
        StoreArgs s;
        ASSERT_EQ(create("only", s), 0);
        vederivi_sim::Fault f;
        f.port = vederivi_sim::Port::Command;
        f.opcode = 36;
        f.kind = vederivi_sim::FaultKind::ByteOverwrite;
        f.offset = c.offset;
        f.value = c.value;
        sim->add_fault(0, f);
        std::vector<OSCMN_sObjectStoreType> array(1);
        OSCMN_sListHandleType handle{};
        bool partial = false;
        std::uint32_t n = 0;
        EXPECT_EQ(list("", false, array, handle, &partial, &n), OSCLT_ERR_SERVER_OFFLINE);
        EXPECT_EQ(cmd->SocketFD, -1);
        osCltTrnCmd_CloseCommandSession(&cmd);
    }
}

TEST_F(StoreOpsTest, StatusFromTheApplianceIsTranslatedAndKeepsTheConnection) {
    open(8);
    vederivi_sim::Fault f;
    f.port = vederivi_sim::Port::Command;
    f.opcode = 37;
    f.kind = vederivi_sim::FaultKind::Status;
    f.value = OSCLT_ERR_MAXIMUM_OBJECTSTORES;
    sim->add_fault(0, f);
    StoreArgs s;
    s.teaming.TeamMemberIndex = 5;
    EXPECT_EQ(create("x", s), OSCLT_ERR_MAXIMUM_OBJECTSTORES);
    EXPECT_EQ(s.teaming.TeamMemberIndex, 0);  // reset after sending, not refilled
    EXPECT_NE(cmd->SocketFD, -1);
    EXPECT_EQ(create("x", s), 0);
}

}  // namespace
