// The command session's accessors on fake members, in the three modes.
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

const std::string kStore = "accessors";
constexpr std::uint64_t kTB = 1000000000000ULL;

using Session = TeamSession;

TEST(TeamCommandAccessors, MergedPropertiesOfThreeMembers) {
    Team team(3);
    TeamGuard guard(team);
    team.seed_teamed_store(kStore, 0b111);
    // The merged value is the smallest, 2, since a teamed session needs a data session on each
    // member. The capacities 10, 20 and 30 TB are added up to 60 TB instead.
    const std::uint64_t free[3] = {2, 5, 3};
    for (std::size_t i = 0; i < 3; ++i) {
        team.member(i).freeDataSessions = free[i];
        team.member(i).diskCapacity = (i + 1) * 10 * kTB;
    }
    Session s;
    ASSERT_EQ(s.open(team, 1, true, kStore), 0);
    OSCMN_sStringType version{};
    OSCMN_sServerPropertiesType p{};
    ASSERT_EQ(osCltTeamCmd_GetServerProperties(s.ctx, &s.credentials.ClientCredentials, &version, &p), 0);
    EXPECT_EQ(p.FreeDataSessions, 2u);
    EXPECT_EQ(p.DiskCapacity, 60 * kTB);
    // The store exists on all three members but is one teamed store, so it counts once.
    EXPECT_EQ(p.NumObjectStores, 1u);
    // The session was opened through member 1, yet the serial number and address are those of
    // member 0.
    EXPECT_EQ(std::string(p.SerialNumber.String), team.member(0).serialNumber);
    EXPECT_EQ(std::string(p.ManagementAddress.String), team.member(0).address);
    EXPECT_EQ(team.credential_mismatches(), 0);

    // Setting properties is refused on any teamed session without asking an appliance.
    OSCMN_sBlackoutPolicyType blackout{};
    OSCMN_sThrottlePolicyType throttle{};
    EXPECT_EQ(osCltTeamCmd_SetServerProperties(s.ctx, &s.credentials.ClientCredentials, &blackout, &throttle, 1, 2),
              OSCLT_ERR_OPERATION_NOT_SUPPORTED_IN_TEAMING_MODE);
    // The answer counters prove that the refusal is made on the client side.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(team.member(i).answers[fake_team::kSetServerPropertiesOp], 0);
}

TEST(TeamCommandAccessors, DegradedSessionSeesOnlyItsOnlineMembers) {
    Team team(3);
    TeamGuard guard(team);
    team.seed_teamed_store(kStore, 0b111);
    team.member(1).offline = true;
    team.member(0).freeDataSessions = 6;
    // The lowest number of all, on the offline member. The merged result must be 4, the smaller of
    // 6 and 4, so a 1 would mean that the offline member was counted.
    team.member(1).freeDataSessions = 1;
    team.member(2).freeDataSessions = 4;
    team.member(0).capabilities.MaximumProtocolVersion = 10;
    team.member(0).transportStatistics.NegotiatedProtocolVersion = 10;
    team.member(0).transportStatistics.TotalBytesTransmitted = 100;
    team.member(2).transportStatistics.NegotiatedProtocolVersion = 9;
    team.member(2).transportStatistics.TotalBytesTransmitted = 50;
    Session s;
    s.options.AllowDegradedOperation = true;
    ASSERT_EQ(s.open(team, 2, true, kStore), 0);
    OSCMN_sStringType version{};
    OSCMN_sServerPropertiesType p{};
    ASSERT_EQ(osCltTeamCmd_GetServerProperties(s.ctx, &s.credentials.ClientCredentials, &version, &p), 0);
    EXPECT_EQ(p.FreeDataSessions, 4u);
    std::int32_t fds[64];
    ASSERT_EQ(osCltTeamCmd_GetTransportFDs(s.ctx, fds), 0);
    // The table is indexed by team member and keeps its gaps: -1 marks a slot without a transport,
    // both for the offline member 1 and for slots beyond the team.
    EXPECT_EQ(fds[0], 102);
    EXPECT_EQ(fds[1], -1);
    EXPECT_EQ(fds[2], 104);
    EXPECT_EQ(fds[3], -1);
    std::int32_t protocol = 0;
    ASSERT_EQ(osCltTeamCmd_GetProtocolVersion(s.ctx, &protocol), 0);
    // The protocol version is 10, as set on member 0, although the merged statistics below show
    // the 9 of member 2. The byte counts of the online members are added: 100 + 50 = 150.
    EXPECT_EQ(protocol, 10);
    OSCMN_sTransportStatisticsType stats{};
    ASSERT_EQ(osCltTeamCmd_GetTransportStatistics(s.ctx, &stats), 0);
    EXPECT_EQ(stats.NegotiatedProtocolVersion, 9u);
    EXPECT_EQ(stats.TotalBytesTransmitted, 150u);

    // Asking a set with a member that has no transport fails before any member is asked.
    const int asked = team.member(0).answers[fake_team::kGetServerPropertiesOp];
    // Room for 64 entries, one for each possible member index, kept on the heap because of its
    // size.
    auto members = std::make_unique<OSCMN_sServerPropertiesType[]>(64);
    EXPECT_EQ(osCltTeamCmdPrv_GetTeamedServerProperties(s.ctx, &s.credentials.ClientCredentials, &version, 0b111,
                                                        members.get(), &p),
              OSCLT_ERR_INTERNAL_ERROR);
    EXPECT_EQ(team.member(0).answers[fake_team::kGetServerPropertiesOp], asked);
}

TEST(TeamCommandAccessors, BootstrapAndNonTeamingModes) {
    Team team(2);
    TeamGuard guard(team);
    // The two members differ so that a merge would show: the smaller value would be 11, but
    // bootstrap mode must return 33.
    team.member(0).capabilities.MaximumDataSessions = 33;
    team.member(1).capabilities.MaximumDataSessions = 11;
    {
        Session s;
        // Teaming with an empty store name opens in bootstrap mode, where no team is formed.
        // Cached capabilities are available, but calls that need a team are refused.
        ASSERT_EQ(s.open(team, 0, true, ""), 0);
        OSCMN_sServerCapabilitiesType caps{};
        ASSERT_EQ(osCltTeamCmd_GetCachedServerCapabilities(s.ctx, &caps), 0);
        EXPECT_EQ(caps.MaximumDataSessions, 33u);  // the initial member's, unmerged
        OSCMN_sStringType version{};
        OSCMN_sServerPropertiesType p{};
        EXPECT_EQ(osCltTeamCmd_GetServerProperties(s.ctx, &s.credentials.ClientCredentials, &version, &p),
                  OSCLT_CLTERR_OPERATION_NOT_SUPPORTED_IN_TEAMING_BOOTSTRAP_MODE);
        std::int32_t protocol = 0;
        EXPECT_EQ(osCltTeamCmd_GetProtocolVersion(s.ctx, &protocol),
                  OSCLT_CLTERR_OPERATION_NOT_SUPPORTED_IN_TEAMING_BOOTSTRAP_MODE);
    }
    Session s;
    // Without teaming the session passes calls through to its one server, here member 1. Setting
    // properties, refused on a teamed session, reaches it exactly once.
    ASSERT_EQ(s.open(team, 1, false, ""), 0);
    OSCMN_sBlackoutPolicyType blackout{};
    OSCMN_sThrottlePolicyType throttle{};
    ASSERT_EQ(osCltTeamCmd_SetServerProperties(s.ctx, &s.credentials.ClientCredentials, &blackout, &throttle, 1, 2), 0);
    EXPECT_EQ(team.member(1).answers[fake_team::kSetServerPropertiesOp], 1);
    OSCMN_sStringType version{};
    OSCMN_sServerPropertiesType p{};
    ASSERT_EQ(osCltTeamCmd_GetServerProperties(s.ctx, &s.credentials.ClientCredentials, &version, &p), 0);
    EXPECT_EQ(std::string(p.SerialNumber.String), team.member(1).serialNumber);
    EXPECT_EQ(team.credential_mismatches(), 0);
    // A null session is answered with an error, not dereferenced.
    EXPECT_EQ(osCltTeamCmd_GetServerProperties(nullptr, &s.credentials.ClientCredentials, &version, &p),
              OSCLT_ERR_INTERNAL_ERROR);
}

}  // namespace
