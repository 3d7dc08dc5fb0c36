// Teaming identities against the appliance simulator: version gate, fresh UUIDs and the
// default teaming policy, sizes from the frame-size table.
#include "transport_ops_fixture.hpp"

namespace {

using TeamingOpsTest = ops_test::OpsSimTest;

TEST_F(TeamingOpsTest, BelowVersion6NothingIsSentAndTheExchangeIdStays) {
    open(5);
    // Both values are read after the opening, so its own exchange is not counted.
    const std::int32_t id = cmd->ExchangeId;
    const std::size_t sent = sim->received(0).size();
    OSCMN_sTeamingUUIDType uuid{};
    // A nonzero mark in the output shows whether a refused call cleared or filled it.
    uuid.UUID[3] = 9;
    OSCMN_sTeamingPolicyType policy{};
    EXPECT_EQ(osCltTrnCmd_TeamedGetUUID(cmd, &member, &uuid), OSCLT_ERR_OPERATION_NOT_SUPPORTED);
    EXPECT_EQ(osCltTrnCmd_TeamedGetDefaultTeamingPolicy(cmd, &member, &policy), OSCLT_ERR_OPERATION_NOT_SUPPORTED);
    EXPECT_EQ(uuid.UUID[3], 9);  // untouched: nothing was sent
    // A call refused for its version must not use up an exchange number, and the session stays
    // open for other commands.
    EXPECT_EQ(cmd->ExchangeId, id);
    EXPECT_EQ(sim->received(0).size(), sent);
    EXPECT_NE(cmd->SocketFD, -1);
}

TEST_F(TeamingOpsTest, UuidsAndDefaultPolicyFromVersion6) {
    for (int v : {6, 11}) {
        SCOPED_TRACE(v);
        open(v);
        OSCMN_sTeamingPolicyType want{};
        want.IsTeamed = true;
        want.TeamMembers.NumTeamMembers = 2;
        want.BidProperties.BidFrequency = 1234;
        // 1 << 33 does not fit in 32 bits, so a reader that kept only the low half would return 0.
        want.BidProperties.StickyLength = 1ull << 33;
        sim->model(0).set_default_teaming_policy(want);

        OSCMN_sTeamingUUIDType a{}, b{};
        OSCMN_sTransportStatisticsType s0{}, s1{};
        // The statistics are running totals. Just the first UUID call lies between s0 and s1, so
        // their difference is the size of one reply.
        osCltTrnCmd_GetTransportStatistics(cmd, &s0);
        ASSERT_EQ(osCltTrnCmd_TeamedGetUUID(cmd, &member, &a), 0);
        osCltTrnCmd_GetTransportStatistics(cmd, &s1);
        ASSERT_EQ(osCltTrnCmd_TeamedGetUUID(cmd, &member, &b), 0);
        static constexpr OSCMN_sTeamingUUIDType kBlank{};
        // The identity must not be all zero, and the second one must differ from the first.
        EXPECT_NE(std::memcmp(a.UUID, kBlank.UUID, 16), 0);
        EXPECT_NE(std::memcmp(a.UUID, b.UUID, 16), 0);

        OSCMN_sTeamingPolicyType got{};
        OSCMN_sTransportStatisticsType s2{}, s3{};
        // A fresh starting point is needed, since the second UUID call has moved the totals past
        // s1.
        osCltTrnCmd_GetTransportStatistics(cmd, &s2);
        ASSERT_EQ(osCltTrnCmd_TeamedGetDefaultTeamingPolicy(cmd, &member, &got), 0);
        osCltTrnCmd_GetTransportStatistics(cmd, &s3);
        EXPECT_TRUE(got.IsTeamed);
        EXPECT_EQ(got.TeamMembers.NumTeamMembers, 2);
        EXPECT_EQ(got.BidProperties.BidFrequency, 1234u);
        EXPECT_EQ(got.BidProperties.StickyLength, 1ull << 33);

        for (const auto& row : simtest::teaming_frame_sizes()) {
            if (row.version != v) continue;
            // Opcode 64 is the UUID command, and the table's other rows are measured with the
            // policy call.
            const std::uint64_t reply = row.opcode == 64 ? s1.TotalUnframedBytes - s0.TotalUnframedBytes
                                                         : s3.TotalUnframedBytes - s2.TotalUnframedBytes;
            EXPECT_EQ(reply, row.reply_size) << int(row.opcode);
            // Both UUID requests are checked here. The body starts at the opcode, so the 32 header
            // bytes are added to get the end of the request.
            for (const auto& f : sim->received(0)) {
                if (f.body[0] == row.opcode) {
                    EXPECT_EQ(32 + f.body.size(), row.request_end);
                }
            }
        }
        EXPECT_TRUE(sim->violations().empty()) << sim->violations().front().what;
        osCltTrnCmd_CloseCommandSession(&cmd);
    }
}

}  // namespace
