// Teamed data sessions over the real transport on three simulated members (127.0.0.2 to 4):
// the open, one job started, flushed and finished under one teamed UUID, and the opens a
// member that went away leaves: refused, degraded, or refused for want of redundancy.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "runtime_log_capture.hpp"
#include "teaming/team_sim_fixture.hpp"
#include "vederivi/osclt_errors.h"
#include "vederivi/osclt_services.h"
#include "vederivi/osclt_teaming.h"
#include "vederivi_sim.hpp"

namespace {

using team_sim::set_text;
using team_sim::Simulator;

// Drives the teamed data calls against three simulated members that share one seeded store and
// object. The fixture starts the members and prepares the client; each test seeds the records,
// opens through member 0 and checks both the returned state and the members' own models. One test
// takes a job from start to finish, the other repeats the open with a member offline under varying
// options.
const std::string kStore = "teamstore";
const std::string kObject = "teamobject";

class TeamDataSimTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sim = std::make_unique<Simulator>(true);
        std::string error;
        ASSERT_TRUE(team_sim::start_members(*sim, 3, nullptr, &error)) << error;
        client.log = log.ctx();
        team_sim::set_options(client.options);
        client.options.TeamMemberUTCSpreadThresholdSeconds = 5;
        team_sim::set_client(client.creds, "client-7");
        ASSERT_EQ(osCltStats_InitStats(log.ctx(), &client.stats), 0);
    }
    void TearDown() override {
        // The session was opened with the stats pointer, so it is closed before the stats are
        // freed.
        if (ctx != nullptr) osCltTeamData_CloseDataSession(&ctx);
        osCltStats_FreeStats(&client.stats);
    }

    // The teamed store on every member and the object created on all three with duplication d.
    void seed(std::uint64_t d) {
        OSCMN_sObjectStoreType s = team_sim::teamed_store(*sim, kStore, 3, 0x30);
        // The store's side of the permission stays on, so the cases below vary only the client's
        // option.
        s.TeamingPolicy.TeamCapabilities.AllowDegradedOperation = true;
        ASSERT_TRUE(team_sim::seed_store(*sim, s));
        ASSERT_TRUE(team_sim::seed_object(*sim, kStore, team_sim::teamed_object(kObject, 0x60, 0b111, d)));
    }

    std::int32_t open() { return team_sim::open_data_session(client, *sim, 0, kStore, kObject, &ctx); }

    // Declared first and so destroyed last: the fixed clock and the log outlive the simulator and
    // are in place before it starts.
    team_sim::SimClockGuard clock;
    RuntimeLogCapture log{OSCLT_LOG_LEVEL_ERROR};
    std::unique_ptr<Simulator> sim;
    team_sim::DataClient client;
    OSCLT_sCredentialsInternalType& creds = client.creds;
    OSCLT_sSessionOptionsType& options = client.options;
    OSCLT_sTeamMemberConnectionStatusType& status = client.status;
    OSCLTTEAM_sClientTeamingDataContextType* ctx = nullptr;
};

TEST_F(TeamDataSimTest, OneJobStartedFlushedAndFinishedOnEveryMember) {
    seed(1);
    ASSERT_EQ(open(), 0);
    EXPECT_EQ(ctx->OnlineTeamMemberBitMask, 0b111u);
    EXPECT_FALSE(ctx->DegradedMode);
    for (std::int32_t e : status.TransportErrors) EXPECT_EQ(e, 0);

    OSCMN_sObjectDataJobTeamingType teaming{};
    // Starts at 1 so that the expected 0 shows the call wrote it; size starts at 7 below for the
    // same reason.
    OSCMN_IdType jobId = 1;
    ASSERT_EQ(team_sim::start_job(ctx, creds.ClientCredentials, kStore, kObject, &teaming, "job-1", &jobId), 0);
    EXPECT_EQ(jobId, 0u);
    EXPECT_EQ(teaming.JobTeamMemberBitMask, 0b111u);
    EXPECT_EQ(ctx->DataSegmentDuplication, 1u);
    EXPECT_EQ(ctx->AverageChunkSize, 3850u);
    EXPECT_NE(ctx->ScratchPadTeamMemberBitMask, 0u);
    for (int i = 0; i < 3; ++i) {
        const auto jobs = sim->model(i).data_jobs(kStore);
        ASSERT_EQ(jobs.size(), 1u) << i;
        // Each member's single job must carry the UUID handed to the caller, which ties the three
        // jobs into one.
        EXPECT_EQ(std::memcmp(jobs[0].DataJobTeaming.TeamedDataJobUUID.UUID, teaming.TeamedDataJobUUID.UUID, 16), 0);
        EXPECT_EQ(jobs[0].DataJobTeaming.JobTeamMemberBitMask, 0b111u);
    }

    std::uint64_t size = 7;
    ASSERT_EQ(team_sim::flush(ctx, creds.ClientCredentials, 0, &size), 0);
    EXPECT_EQ(size, 0u);
    auto record = std::make_unique<OSCMN_sObjectDataJobType>();
    ASSERT_EQ(team_sim::finish_job(ctx, creds.ClientCredentials, record.get()), 0);
    EXPECT_EQ(std::memcmp(record->DataJobTeaming.TeamedDataJobUUID.UUID, teaming.TeamedDataJobUUID.UUID, 16), 0);
    EXPECT_EQ(osCltTeamData_CloseDataSession(&ctx), 0);
    // The streamed message is evaluated only on failure, so front() is never called on an empty
    // list.
    EXPECT_TRUE(sim->violations().empty()) << sim->violations().front().what;
    for (const auto& l : log.lines()) ADD_FAILURE() << "error logged: " << l;
}

// A member that went away: refused without the degraded option, degraded with it while the
// others hold enough copies, refused for want of redundancy with none to spare unless read
// holes are accepted.
TEST_F(TeamDataSimTest, MemberGoneAway) {
    struct Case {
        std::uint64_t duplication;
        bool allowDegraded, allowReadHoles;
        std::int32_t rc;
    };
    // Duplication counts extra copies: with 1 each section has two, so losing one member leaves at
    // least one; with 0 the lost member may hold the only copy, and the open needs AllowReadHoles
    // as well.
    const Case cases[] = {
        {1, false, false, OSCLT_ERR_SERVER_OFFLINE},
        {1, true, false, 0},
        {0, true, false, OSCLT_CLTERR_INSUFFICIENT_REDUNDANCY},
        {0, true, true, 0},
    };
    seed(1);
    ASSERT_EQ(sim->control("offline 2"), "OK");
    for (const Case& c : cases) {
        // Member 0's record is rewritten on all three models, the offline one included, so they
        // agree on the duplication under test.
        OSCMN_sObjectTeamingType t = sim->model(0).object(kStore, kObject)->ObjectTeaming;
        t.DataSegmentDuplication = c.duplication;
        for (int i = 0; i < 3; ++i) ASSERT_EQ(sim->model(i).set_object_teaming(kStore, kObject, t), 0);
        options.AllowDegradedOperation = c.allowDegraded;
        options.AllowReadHoles = c.allowReadHoles;
        EXPECT_EQ(open(), c.rc) << c.duplication << c.allowDegraded << c.allowReadHoles;
        // Checked for refused opens too: slot 2 names the missing member, and the mask 0b011 keeps
        // members 0 and 1.
        EXPECT_EQ(status.TransportErrors[2], OSCLT_ERR_SERVER_OFFLINE);
        EXPECT_EQ(status.TeamMemberConnectionBitMask, 0b011u);  // as the open found them
        if (c.rc == 0) {
            EXPECT_TRUE(ctx->DegradedMode);
            EXPECT_EQ(osCltTeamData_CloseDataSession(&ctx), 0);
        } else {
            EXPECT_EQ(ctx, nullptr);
        }
    }
    EXPECT_TRUE(sim->violations().empty()) << sim->violations().front().what;
}

}  // namespace
