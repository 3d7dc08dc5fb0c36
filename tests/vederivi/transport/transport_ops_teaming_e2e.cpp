// Teaming identities and teamed mode against the appliance simulator: version gate, fresh
// UUIDs and the default teaming policy, teamed mode sessions on both ports carrying the
// member's index, sizes from the frame-size table.
#include "transport_ops_fixture.hpp"

namespace {

using TeamingOpsTest = ops_test::OpsSimTest;

// Version 5 lies just below the gate, so both calls must be refused locally. The exchange id and
// the number of received frames are noted first, because a refusal has to leave both as they were.
TEST_F(TeamingOpsTest, BelowVersion6NothingIsSentAndTheExchangeIdStays) {
    open(5);
    const std::int32_t id = cmd->ExchangeId;
    const std::size_t sent = sim->received(0).size();
    OSCMN_sTeamingUUIDType uuid{};
    // A non-zero marker: a call that cleared its output before refusing would turn the 9 into 0.
    uuid.UUID[3] = 9;
    OSCMN_sTeamingPolicyType policy{};
    EXPECT_EQ(osCltTrnCmd_TeamedGetUUID(cmd, &member, &uuid), OSCLT_ERR_OPERATION_NOT_SUPPORTED);
    EXPECT_EQ(osCltTrnCmd_TeamedGetDefaultTeamingPolicy(cmd, &member, &policy), OSCLT_ERR_OPERATION_NOT_SUPPORTED);
    EXPECT_EQ(uuid.UUID[3], 9);  // untouched: nothing was sent
    EXPECT_EQ(cmd->ExchangeId, id);
    EXPECT_EQ(sim->received(0).size(), sent);
    EXPECT_NE(cmd->SocketFD, -1);
}

TEST_F(TeamingOpsTest, UuidsAndDefaultPolicyFromVersion6) {
    // 6 is the first version that carries these operations and 11 the last one tested here.
    for (int v : {6, 11}) {
        SCOPED_TRACE(v);
        open(v);
        OSCMN_sTeamingPolicyType want{};
        want.IsTeamed = true;
        want.TeamMembers.NumTeamMembers = 2;
        want.BidProperties.BidFrequency = 1234;
        // 1 << 33 does not fit in 32 bits, so a policy field cut to 32 bits anywhere on the way
        // would come back as 0.
        want.BidProperties.StickyLength = 1ull << 33;
        sim->model(0).set_default_teaming_policy(want);

        OSCMN_sTeamingUUIDType a{}, b{};
        OSCMN_sTransportStatisticsType s0{}, s1{};
        // The byte counters are cumulative, so a reply's size is the difference between two
        // snapshots with one exchange between them. The second UUID call sits outside both pairs,
        // or it would be counted into a size.
        osCltTrnCmd_GetTransportStatistics(cmd, &s0);
        ASSERT_EQ(osCltTrnCmd_TeamedGetUUID(cmd, &member, &a), 0);
        osCltTrnCmd_GetTransportStatistics(cmd, &s1);
        ASSERT_EQ(osCltTrnCmd_TeamedGetUUID(cmd, &member, &b), 0);
        static constexpr OSCMN_sTeamingUUIDType kBlank{};
        EXPECT_NE(std::memcmp(a.UUID, kBlank.UUID, 16), 0);
        // Two calls in a row must give different UUIDs, which rules out a fixed or cached value.
        EXPECT_NE(std::memcmp(a.UUID, b.UUID, 16), 0);

        OSCMN_sTeamingPolicyType got{};
        OSCMN_sTransportStatisticsType s2{}, s3{};
        osCltTrnCmd_GetTransportStatistics(cmd, &s2);
        ASSERT_EQ(osCltTrnCmd_TeamedGetDefaultTeamingPolicy(cmd, &member, &got), 0);
        osCltTrnCmd_GetTransportStatistics(cmd, &s3);
        EXPECT_TRUE(got.IsTeamed);
        EXPECT_EQ(got.TeamMembers.NumTeamMembers, 2);
        EXPECT_EQ(got.BidProperties.BidFrequency, 1234u);
        EXPECT_EQ(got.BidProperties.StickyLength, 1ull << 33);

        for (const auto& row : simtest::teaming_frame_sizes()) {
            if (row.version != v) continue;
            // The opcode picks the pair of snapshots: 64 is the UUID call, and a row with another
            // opcode is taken to be the policy call.
            const std::uint64_t reply = row.opcode == 64 ? s1.TotalUnframedBytes - s0.TotalUnframedBytes
                                                         : s3.TotalUnframedBytes - s2.TotalUnframedBytes;
            EXPECT_EQ(reply, row.reply_size) << int(row.opcode);
            for (const auto& f : sim->received(0)) {
                if (f.body[0] == row.opcode) {
                    // The recorded body starts at the opcode, after the 32 header bytes, while the
                    // table counts from the start of the frame. Both UUID requests pass through
                    // this check.
                    EXPECT_EQ(32 + f.body.size(), row.request_end);
                }
            }
        }
        // The message after the check is evaluated only on failure, when the list has an entry for
        // front() to read.
        EXPECT_TRUE(sim->violations().empty()) << sim->violations().front().what;
        osCltTrnCmd_CloseCommandSession(&cmd);
    }
}

TEST_F(TeamingOpsTest, TeamedModeSessionsOnBothPorts) {
    for (int v = 5; v <= 11; ++v) {
        SCOPED_TRACE(v);
        open(v);
        ops_test::StoreArgs s;
        // Index 3 and the byte 0x77 differ from a zeroed record, so finding them in a reply shows
        // that the store's own teaming data came back.
        s.teaming.TeamMemberIndex = 3;
        s.teaming.TeamedObjectStoreUUID.UUID[0] = 0x77;
        ASSERT_EQ(create("store", s), 0);
        OSCMN_sObjectType o{};
        o.Key = ops_test::key("obj");
        // The object goes straight into the simulator's model, so no transport call for it adds
        // frames or bytes to the counts.
        ASSERT_EQ(sim->model(0).create_object("store", o), 0);
        open_data();
        const OSCMN_sKeyType sk = ops_test::key("store"), ok = ops_test::key("obj");
        OSCMN_sObjectStoreType store{};
        OSCMN_sObjectType object{};
        OSCMN_sTeamingUUIDType uuid{};
        // Counted after the setup, so that at version 5 the three refused calls alone could change
        // it.
        const std::size_t sent = sim->received(0).size();
        if (v == 5) {
            EXPECT_EQ(osCltTrnCmd_TeamedModeSession(cmd, &member, &sk, 3, &uuid, &store),
                      OSCLT_ERR_OPERATION_NOT_SUPPORTED);
            EXPECT_EQ(osCltTrnData_TeamedGetUUID(data, &member, &uuid), OSCLT_ERR_OPERATION_NOT_SUPPORTED);
            EXPECT_EQ(osCltTrnData_TeamedModeSession(data, &member, &sk, 3, &uuid, &ok, &store, &object),
                      OSCLT_ERR_OPERATION_NOT_SUPPORTED);
            EXPECT_EQ(sim->received(0).size(), sent);
            // The version 5 pass leaves the loop body early and so has to close both sessions
            // itself.
            osCltTrnData_CloseDataSession(&data);
            osCltTrnCmd_CloseCommandSession(&cmd);
            continue;
        }
        // The c pair brackets the command call. On the data port d1 ends the UUID measurement and
        // starts the teamed mode one, so no other data call may come in between.
        OSCMN_sTransportStatisticsType c0{}, c1{}, d0{}, d1{}, d2{};
        osCltTrnCmd_GetTransportStatistics(cmd, &c0);
        ASSERT_EQ(osCltTrnCmd_TeamedModeSession(cmd, &member, &sk, 3, &uuid, &store), 0);
        osCltTrnCmd_GetTransportStatistics(cmd, &c1);
        EXPECT_EQ(store.ObjectStoreTeaming.TeamMemberIndex, 3);
        EXPECT_EQ(store.ObjectStoreTeaming.TeamedObjectStoreUUID.UUID[0], 0x77);
        osCltTrnData_GetTransportStatistics(data, &d0);
        ASSERT_EQ(osCltTrnData_TeamedGetUUID(data, &member, &uuid), 0);
        osCltTrnData_GetTransportStatistics(data, &d1);
        // Cleared so that index 3 has to come from the data port's reply and not from the command
        // call before it.
        store = {};
        ASSERT_EQ(osCltTrnData_TeamedModeSession(data, &member, &sk, 3, &uuid, &ok, &store, &object), 0);
        osCltTrnData_GetTransportStatistics(data, &d2);
        EXPECT_EQ(store.ObjectStoreTeaming.TeamMemberIndex, 3);
        EXPECT_EQ(std::string(object.Key.String), "obj");
        EXPECT_EQ(data->APICallCount[OSCLTTRN_API_TEAMED_MODE_SESSION], 1u);

        for (const auto& row : simtest::teamed_mode_frame_sizes()) {
            if (row.version != v) continue;
            // Opcode 66 is teamed mode on the command port, 63 the UUID on the data port, and the
            // remaining case is teamed mode on the data port.
            const std::uint64_t reply = row.opcode == 66   ? c1.TotalUnframedBytes - c0.TotalUnframedBytes
                                        : row.opcode == 63 ? d1.TotalUnframedBytes - d0.TotalUnframedBytes
                                                           : d2.TotalUnframedBytes - d1.TotalUnframedBytes;
            EXPECT_EQ(reply, row.reply_size) << int(row.opcode);
            const auto port = row.protocol == 4 ? vederivi_sim::Port::Command : vederivi_sim::Port::Data;
            // The recorded list holds frames of both ports, so the port is compared as well as the
            // opcode.
            for (const auto& f : sim->received(0)) {
                if (f.port == port && f.body[0] == row.opcode) {
                    EXPECT_EQ(32 + f.body.size(), row.request_end) << int(row.opcode);
                }
            }
        }
        // An unknown store is the appliance's refusal: the record stays zero, the connection stays.
        const OSCMN_sKeyType unknown = ops_test::key("nothere");
        EXPECT_EQ(osCltTrnCmd_TeamedModeSession(cmd, &member, &unknown, 3, &uuid, &store),
                  OSCLT_ERR_OBJECTSTORE_KEY_NOT_FOUND);
        // The record held index 3 from the data call above, so 0 shows that the refused call
        // cleared it.
        EXPECT_EQ(store.ObjectStoreTeaming.TeamMemberIndex, 0);
        EXPECT_NE(cmd->SocketFD, -1);
        // A member that does not hold the object answers with an unconfigured record of it.
        const OSCMN_sKeyType absent = ops_test::key("absent");
        // Set to the opposite state first, so that the unconfigured state must be written by the
        // call.
        object.ConfigState = OSCMN_CONFIG_STATE_CONFIGURED;
        ASSERT_EQ(osCltTrnData_TeamedModeSession(data, &member, &sk, 3, &uuid, &absent, &store, &object), 0);
        EXPECT_EQ(object.ConfigState, OSCMN_CONFIG_STATE_UNCONFIGURED);
        // The store itself exists, so its record is filled although the object is absent. The
        // refused call had left the index at 0, so the 3 is new.
        EXPECT_EQ(store.ObjectStoreTeaming.TeamMemberIndex, 3);
        EXPECT_TRUE(sim->violations().empty()) << sim->violations().front().what;
        osCltTrnData_CloseDataSession(&data);
        osCltTrnCmd_CloseCommandSession(&cmd);
    }
}

}  // namespace
