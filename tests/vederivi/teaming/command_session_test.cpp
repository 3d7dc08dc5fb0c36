// Command sessions opened on fake members: non-teaming, bootstrap and normal mode, team
// forming and its degraded decision, and the close.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <thread>

#include "fake_transport.hpp"
#include "team_session.hpp"
#include "runtime_log_capture.hpp"
#include "teaming/teaming_private.hpp"

namespace {

using fake_team::Team;
using fake_team::TeamGuard;

const std::string kStore = "teamstore";

using Session = TeamSession;

TEST(TeamCommandOpen, NonTeamingIsATeamOfOne) {
    Team team(3);
    TeamGuard guard(team);
    Session s;
    ASSERT_EQ(s.open(team, 1, false, ""), 0);
    ASSERT_NE(s.ctx, nullptr);
    // The server is number 1 of the fake team, but a session without teaming puts its only
    // transport in slot 0. The creation mask is therefore 1, while the online mask stays 0.
    EXPECT_NE(s.ctx->pClientTransportCmdContexts[0], nullptr);
    EXPECT_EQ(s.ctx->OnlineTeamMemberBitMask, 0u);
    EXPECT_EQ(s.ctx->CreationTeamMemberBitMask, 1u);
    EXPECT_EQ(osCltTeamCmd_CloseCommandSession(&s.ctx), 0);
    EXPECT_EQ(s.ctx, nullptr);
    // The close must give back the transport as well as clear the pointer.
    EXPECT_EQ(team.open_transports(), 0);
}

TEST(TeamCommandOpen, BootstrapRefusesMemberListAndDegradedOperation) {
    Team team(3);
    TeamGuard guard(team);
    {
        Session s;
        s.options.TeamMembers = team.team_members(0b11);
        EXPECT_EQ(s.open(team, 0, true, ""), OSCLT_CLTERR_OPERATION_NOT_SUPPORTED_IN_TEAMING_BOOTSTRAP_MODE);
        EXPECT_EQ(s.ctx, nullptr);
    }
    {
        Session s;
        s.options.AllowDegradedOperation = true;
        EXPECT_EQ(s.open(team, 0, true, ""), OSCLT_CLTERR_OPERATION_NOT_SUPPORTED_IN_TEAMING_BOOTSTRAP_MODE);
        EXPECT_EQ(s.ctx, nullptr);
    }
    EXPECT_EQ(team.open_transports(), 0);
    Session s;
    ASSERT_EQ(s.open(team, 0, true, ""), 0);
    // The two mode checks are opposites on the same session: the bootstrap check passes, and the
    // normal one fails even with a valid store key.
    EXPECT_EQ(osCltTeamCmdPrv_TeamedBootstrapModeCheck(s.log.ctx(), s.ctx), 0);
    const auto key = fake_team::make_key(kStore);
    EXPECT_EQ(osCltTeamCmdPrv_TeamedNormalModeCheck(s.log.ctx(), s.ctx, &key),
              OSCLT_CLTERR_OPERATION_NOT_SUPPORTED_IN_TEAMING_BOOTSTRAP_MODE);
}

TEST(TeamCommandOpen, InitialServerOfflineShowsInTheConnectionStatus) {
    Team team(2);
    TeamGuard guard(team);
    team.member(0).offline = true;
    Session s;
    EXPECT_EQ(s.open(team, 0, true, kStore), OSCLT_ERR_SERVER_OFFLINE);
    EXPECT_EQ(s.status.TransportErrors[0], OSCLT_ERR_SERVER_OFFLINE);
    // The status expects member 0, mask 1, but has no connection, mask 0, and that difference sets
    // the inconsistency flag. The status keeps the error after the failed open, while the
    // session's own error table is cleared.
    EXPECT_EQ(s.status.TeamMemberBitMask, 1u);
    EXPECT_EQ(s.status.TeamMemberConnectionBitMask, 0u);
    EXPECT_TRUE(s.status.BitMaskInconsistency);
    for (std::int32_t e : s.transportErrors) EXPECT_EQ(e, 0);  // cleared by the clean-up close
}

TEST(TeamCommandOpen, InitialMemberAtIndexThreeTakesItsSlot) {
    Team team(5);
    TeamGuard guard(team);
    // 0b11010 is members 1, 3 and 4, so the team has gaps and does not start at 0. Slots must
    // follow the policy's indexes and not the order of connecting.
    team.seed_teamed_store(kStore, 0b11010);
    Session s;
    ASSERT_EQ(s.open(team, 3, true, kStore), 0);
    EXPECT_EQ(s.ctx->InitialTeamMemberIndex, 3);
    EXPECT_EQ(s.ctx->pClientTransportCmdContexts[0], nullptr);
    EXPECT_NE(s.ctx->pClientTransportCmdContexts[3], nullptr);
    EXPECT_EQ(s.ctx->OnlineTeamMemberBitMask, 0b11010u);
    EXPECT_EQ(s.ctx->CreationTeamMemberBitMask, 0b11010u);
    EXPECT_FALSE(s.ctx->DegradedMode);
    EXPECT_EQ(s.status.TeamMemberConnectionBitMask, 0b11010u);
    EXPECT_FALSE(s.status.BitMaskInconsistency);
    EXPECT_FALSE(s.status.TeamMemberUTCInconsistency);
    EXPECT_EQ(team.credential_mismatches(), 0);
    // The members the store's policy names are shown before the client connects to them.
    bool shown = false;
    for (const auto& l : s.log.lines())
        shown = shown || l == "Team member 4 from the store's teaming policy : 127.0.0.6, command port 9387.";
    EXPECT_TRUE(shown);
    EXPECT_EQ(osCltTeamCmd_CloseCommandSession(&s.ctx), 0);
    EXPECT_EQ(team.open_transports(), 0);
}

TEST(TeamCommandOpen, InitialMemberAbsentOrListedTwice) {
    Team team(5);
    TeamGuard guard(team);
    team.seed_teamed_store(kStore, 0b111);
    // Member 4 holds the store, but its policy does not list member 4.
    team.member(4).model.create_store(*team.member(0).model.store(kStore));
    {
        Session s;
        EXPECT_EQ(s.open(team, 4, true, kStore), OSCLT_ERR_INVALID_TEAMING_POLICY);
        EXPECT_EQ(team.member(0).answers[fake_team::kOpenOp], 0);  // no other member contacted
    }
    // Member 0 listed at indexes 0 and 3.
    auto store = *team.member(0).model.store(kStore);
    // The seeded members fill indexes 0 to 2, so 3 is the next free one and the count has to grow
    // with it. Only the copy on member 0 is changed, which is enough because the session opens
    // through that member.
    store.TeamingPolicy.TeamMembers.TeamMemberArray[3] = store.TeamingPolicy.TeamMembers.TeamMemberArray[0];
    ++store.TeamingPolicy.TeamMembers.NumTeamMembers;
    ASSERT_EQ(team.member(0).model.replace_store(store), 0);
    Session s;
    EXPECT_EQ(s.open(team, 0, true, kStore), OSCLT_ERR_INVALID_TEAMING_POLICY);
    EXPECT_EQ(team.member(1).answers[fake_team::kOpenOp], 0);
    EXPECT_EQ(team.open_transports(), 0);
}

TEST(TeamCommandOpen, OneMemberOfflineWithAndWithoutDegradedOperation) {
    Team team(3);
    TeamGuard guard(team);
    team.seed_teamed_store(kStore, 0b111);
    team.member(2).offline = true;
    {
        Session s;
        EXPECT_EQ(s.open(team, 0, true, kStore), OSCLT_ERR_SERVER_OFFLINE);
        // The error is stored under the index of the member that failed, so a caller can tell
        // which one is offline even though no session is returned.
        EXPECT_EQ(s.status.TransportErrors[2], OSCLT_ERR_SERVER_OFFLINE);
        EXPECT_TRUE(s.status.BitMaskInconsistency);
        EXPECT_EQ(s.ctx, nullptr);
    }
    EXPECT_EQ(team.open_transports(), 0);
    Session s;
    s.options.AllowDegradedOperation = true;
    ASSERT_EQ(s.open(team, 0, true, kStore), 0);
    EXPECT_TRUE(s.ctx->DegradedMode);
    // Degraded operation leaves the policy's mask at 0b111 and takes only the offline member out
    // of the online and connection masks. The inconsistency flag and the stored error stay visible
    // although the open succeeded.
    EXPECT_EQ(s.ctx->OnlineTeamMemberBitMask, 0b011u);
    EXPECT_EQ(s.status.TeamMemberBitMask, 0b111u);
    EXPECT_EQ(s.status.TeamMemberConnectionBitMask, 0b011u);
    EXPECT_TRUE(s.status.BitMaskInconsistency);
    EXPECT_EQ(s.status.TransportErrors[2], OSCLT_ERR_SERVER_OFFLINE);

    // Degraded operation also needs the servers' and the store's consent.
    team.member(1).capabilities.SupportTeamingDegradedOperation = false;
    Session refused;
    refused.options.AllowDegradedOperation = true;
    EXPECT_EQ(refused.open(team, 0, true, kStore), OSCLT_ERR_OPERATION_NOT_SUPPORTED);
}

TEST(TeamCommandOpen, OfflineMemberStores) {
    Team team(3);
    TeamGuard guard(team);
    team.seed_teamed_store(kStore, 0b111);
    auto offline = *team.member(1).model.store(kStore);
    offline.Status.IsOnline = false;
    ASSERT_EQ(team.member(1).model.replace_store(offline), 0);
    {
        Session s;
        // The server of member 1 answers and only its store is offline. That is noted as an error
        // for the member, but the open succeeds without degraded operation and the member stays in
        // the online mask.
        ASSERT_EQ(s.open(team, 0, true, kStore), 0);
        EXPECT_EQ(s.status.TransportErrors[1], OSCLT_ERR_OBJECTSTORE_NOT_OPERATIONAL);
        EXPECT_EQ(s.status.TransportErrors[0], 0);
        EXPECT_EQ(s.ctx->OnlineTeamMemberBitMask, 0b111u);
    }
    // Member 1 is already offline from above, so after this loop no member has an operational
    // store. Allowing degraded operation does not help then.
    for (std::size_t i : {0u, 2u}) {
        auto st = *team.member(i).model.store(kStore);
        st.Status.IsOnline = false;
        ASSERT_EQ(team.member(i).model.replace_store(st), 0);
    }
    Session s;
    s.options.AllowDegradedOperation = true;
    EXPECT_EQ(s.open(team, 0, true, kStore), OSCLT_ERR_OBJECTSTORE_NOT_OPERATIONAL);
    EXPECT_EQ(team.open_transports(), 0);
}

TEST(TeamCommandOpen, ClocksApartSerialsAndIndexes) {
    Team team(3);
    TeamGuard guard(team);
    team.seed_teamed_store(kStore, 0b111);
    // A clock 10 seconds off only raises a flag, and the session still opens.
    team.member(2).clockSkewSeconds = 10;
    {
        Session s;
        ASSERT_EQ(s.open(team, 0, true, kStore), 0);
        EXPECT_TRUE(s.status.TeamMemberUTCInconsistency);
    }
    // Each fault is undone before the next one is set, so that each result has a single cause.
    team.member(2).clockSkewSeconds = 0;
    // Two members with the same serial number would be one appliance listed twice, so the policy
    // is rejected.
    team.member(2).serialNumber = team.member(0).serialNumber;
    {
        Session s;
        EXPECT_EQ(s.open(team, 0, true, kStore), OSCLT_ERR_INVALID_TEAMING_POLICY);
    }
    team.member(2).serialNumber = "SN-other";
    // Member 1 now claims index 2, which contradicts its place in the policy.
    team.member(1).reportedIndex = 2;
    Session s;
    EXPECT_EQ(s.open(team, 0, true, kStore), OSCLT_CLTERR_TEAMED_OBJECTSTORE_TEAMING_POLICY_INCONSISTENCY);
    EXPECT_EQ(team.open_transports(), 0);
    EXPECT_EQ(team.credential_mismatches(), 0);
}

// Only offline members may be left out: a member refusing the credentials fails the open
// whichever of the two failing members has the lower index, and whichever answers first.
TEST(TeamCommandOpen, DegradedOpenFailsWhenAnotherMemberRefuses) {
    // Both orders are run: first the offline member has the lower index, then the refusing one. A
    // result taken from the first failure by index would pass in one of them only.
    for (const auto& [offline, refusing] : {std::pair<std::size_t, std::size_t>{2, 5}, {5, 2}}) {
        SCOPED_TRACE("offline " + std::to_string(offline) + ", refusing " + std::to_string(refusing));
        Team team(6);
        TeamGuard guard(team);
        team.seed_teamed_store(kStore, 0b111111);
        team.member(offline).offline = true;
        team.member(refusing).statusByOp[fake_team::kOpenOp] = OSCLT_ERR_INVALID_CREDENTIALS;
        // The lower member's answer is held until the higher one has answered.
        const std::size_t low = std::min(offline, refusing);
        const std::size_t high = std::max(offline, refusing);
        // Holding the lower member makes the higher one answer first, so the order of answers is
        // the reverse of the index order.
        team.member(low).heldOp = fake_team::kOpenOp;
        // The open blocks this thread until the held member answers, so another thread has to
        // release it.
        std::thread releaser([&] {
            team.wait_answered(high, fake_team::kOpenOp);
            team.release(low);
        });
        Session s;
        s.options.AllowDegradedOperation = true;
        // An EXPECT and not an ASSERT: leaving the test here would destroy a thread that is still
        // joinable, which ends the program.
        EXPECT_EQ(s.open(team, 0, true, kStore), OSCLT_ERR_INVALID_CREDENTIALS);
        releaser.join();
        EXPECT_EQ(s.ctx, nullptr);
        // Both errors are kept by member, although only the refusal is returned.
        EXPECT_EQ(s.status.TransportErrors[offline], OSCLT_ERR_SERVER_OFFLINE);
        EXPECT_EQ(s.status.TransportErrors[refusing], OSCLT_ERR_INVALID_CREDENTIALS);
        EXPECT_EQ(team.open_transports(), 0);
    }
}

}  // namespace
