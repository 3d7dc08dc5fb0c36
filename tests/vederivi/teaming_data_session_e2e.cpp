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
#include "vederivi/osclt_errors.h"
#include "vederivi/osclt_services.h"
#include "vederivi/osclt_teaming.h"
#include "vederivi_sim.hpp"

namespace {

using vederivi_sim::Simulator;

constexpr std::int64_t kNow = 1797422400;  // 2026-12-16 12:00:00 UTC
const std::string kStore = "teamstore";
const std::string kObject = "teamobject";

std::int64_t fixed_clock() { return kNow; }

template <class S>
void set_text(S& s, const std::string& t) {
    // The whole field is cleared first, so a shorter text leaves no tail of an older one. The text
    // must fit String, as its full length is copied.
    std::memset(s.String, 0, sizeof s.String);
    std::memcpy(s.String, t.data(), t.size());
    s.StringSize = static_cast<std::uint32_t>(t.size());
}

template <std::size_t N>
void set_counted(std::uint32_t& size, char (&out)[N], const std::string& t) {
    std::memset(out, 0, N);
    std::memcpy(out, t.data(), t.size());
    size = static_cast<std::uint32_t>(t.size());
}

// Keeps the fixed clock installed for its own lifetime and then puts the previous one back.
// Copying is deleted because a copy's destructor would restore the old clock while the first guard
// is still in use.
class ClockGuard {
  public:
    ClockGuard() : previous_(vederivi_sim::set_clock(&fixed_clock)) {}
    ~ClockGuard() { vederivi_sim::set_clock(previous_); }
    ClockGuard(const ClockGuard&) = delete;
    ClockGuard& operator=(const ClockGuard&) = delete;

  private:
    vederivi_sim::ClockFn previous_;
};

// Each test seeds the team's records straight into the three models, then opens a session through
// the client API and compares what it reports with those models. seed must precede open, which
// names the store and object that seed creates.
class TeamDataSimTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sim = std::make_unique<Simulator>(true);
        for (int i = 0; i < 3; ++i) {
            vederivi_sim::MemberConfig m;
            m.address = "127.0.0." + std::to_string(i + 2);
            m.serial = "VSIM-000" + std::to_string(i + 1);
            // The index returned must be i, since model, port and address are later asked for by
            // that number.
            ASSERT_EQ(sim->add_member(m), i);
        }
        std::string error;
        ASSERT_TRUE(sim->start(&error)) << error;
        options.MinProtocolVersion = 4;
        options.MaxProtocolVersion = 11;
        options.ThreadCount = 1;
        options.TeamMemberUTCSpreadThresholdSeconds = 5;
        auto& c = creds.ClientCredentials;
        set_counted(c.VendorStringSize, c.VendorString, "Kelva");
        set_counted(c.ProductVersionStringSize, c.ProductVersionString, "ktpd 1");
        set_counted(c.IdentifierStringSize, c.IdentifierString, "client-7");
        ASSERT_EQ(osCltStats_InitStats(log.ctx(), &statsContext), 0);
    }
    void TearDown() override {
        // The context is null here when a test closed it itself or the last open was refused. The
        // statistics are freed after the session, which was given their context at the open.
        if (ctx != nullptr) osCltTeamData_CloseDataSession(&ctx);
        osCltStats_FreeStats(&statsContext);
    }

    // The teamed store on every member and the object created on all three with duplication d.
    void seed(std::uint64_t d) {
        OSCMN_sObjectStoreType s;
        std::memset(&s, 0, sizeof s);
        set_text(s.Key, kStore);
        s.TeamingPolicy.IsTeamed = true;
        // The store permits degraded work throughout, so what varies in MemberGoneAway is the
        // session's own option.
        s.TeamingPolicy.TeamCapabilities.AllowDegradedOperation = true;
        for (int i = 0; i < 3; ++i) {
            auto& e = s.TeamingPolicy.TeamMembers.TeamMemberArray[i];
            e.IsConfigured = true;
            set_text(e.ServerAddress, sim->address(i));
            e.ServerCommandPort = sim->port(i, vederivi_sim::Port::Command);
            e.ServerDataPort = sim->port(i, vederivi_sim::Port::Data);
        }
        s.TeamingPolicy.TeamMembers.NumTeamMembers = 3;
        s.Status.IsOnline = true;
        s.ConfigState = OSCMN_CONFIG_STATE_CONFIGURED;
        // Bit i stands for member i, so 0b111 is the whole team.
        s.ObjectStoreTeaming.CreationTeamMemberBitMask = 0b111;
        s.ObjectStoreTeaming.LastModifiedTeamMemberBitMask = 0b111;
        for (int b = 0; b < 16; ++b) s.ObjectStoreTeaming.TeamedObjectStoreUUID.UUID[b] = static_cast<std::uint8_t>(0x30 + b);
        s.ObjectStoreTeaming.LastModifiedUUID = s.ObjectStoreTeaming.TeamedObjectStoreUUID;
        OSCMN_sObjectType o;
        std::memset(&o, 0, sizeof o);
        set_text(o.Key, kObject);
        o.StorageMode.DedupeMode = OSCMN_DEDUPEMODE_VARIABLE_BLOCK_DEDUPE;
        // Bytes 0x60 to 0x6f, against 0x30 to 0x3f for the store, so that one id cannot pass for
        // the other.
        for (int b = 0; b < 16; ++b) o.ObjectTeaming.TeamedObjectUUID.UUID[b] = static_cast<std::uint8_t>(0x60 + b);
        o.ObjectTeaming.CreationTeamMemberBitMask = 0b111;
        o.ObjectTeaming.MetaLastModifiedTeamMemberBitMask = 0b111;
        o.ObjectTeaming.DataLastModifiedTeamMemberBitMask = 0b111;
        o.ObjectTeaming.DataSegmentDuplication = d;
        for (int i = 0; i < 3; ++i) {
            // The index is the one field that differs between the members' records; the rest is
            // the same so that they describe one team. The store comes before its binding and the
            // object, and the object before its teaming record.
            s.ObjectStoreTeaming.TeamMemberIndex = static_cast<std::uint8_t>(i);
            auto& model = sim->model(i);
            ASSERT_EQ(model.create_store(s), 0);
            ASSERT_EQ(model.bind_team(kStore, s.ObjectStoreTeaming), 0);
            ASSERT_EQ(model.create_object(kStore, o), 0);
            ASSERT_EQ(model.set_object_teaming(kStore, kObject, o.ObjectTeaming), 0);
        }
    }

    std::int32_t open() {
        OSCMN_sAddressPortType a{};
        // Member 0 is the one address given. Those of the other two are in the member table that
        // seed put into the teamed store.
        set_text(a.Address, sim->address(0));
        a.PortNumber = sim->port(0, vederivi_sim::Port::Data);
        OSCMN_sKeyType store{}, object{};
        set_text(store, kStore);
        set_text(object, kObject);
        // Cleared so that results of an earlier open in the same test cannot pass for those of
        // this one.
        status = OSCLT_sTeamMemberConnectionStatusType{};
        return osCltTeamData_OpenDataSession(log.ctx(), &a, &creds, &store, &object, true, &options, stats(),
                                             transportErrors.data(), &status, &ctx);
    }

    OSCLTSTATS_sClientStatsContextType* stats() { return statsContext; }

    // Declared first, so the fixed clock is in place before the simulator is built and is taken
    // away after the simulator is destroyed.
    ClockGuard clock;
    RuntimeLogCapture log{OSCLT_LOG_LEVEL_ERROR};
    std::unique_ptr<Simulator> sim;
    OSCLT_sSessionOptionsType options{};
    OSCLT_sCredentialsInternalType creds{};
    std::array<std::int32_t, 64> transportErrors{};
    OSCLT_sTeamMemberConnectionStatusType status{};
    OSCLTTEAM_sClientTeamingDataContextType* ctx = nullptr;
    OSCLTSTATS_sClientStatsContextType* statsContext = nullptr;
};

TEST_F(TeamDataSimTest, OneJobStartedFlushedAndFinishedOnEveryMember) {
    seed(1);
    ASSERT_EQ(open(), 0);
    EXPECT_EQ(ctx->OnlineTeamMemberBitMask, 0b111u);
    EXPECT_FALSE(ctx->DegradedMode);
    for (std::int32_t e : status.TransportErrors) EXPECT_EQ(e, 0);

    OSCMN_sKeyType store{}, object{};
    set_text(store, kStore);
    set_text(object, kObject);
    OSCMN_sStringType reference{};
    set_text(reference, "job-1");
    auto properties = std::make_unique<OSCMN_sServerPropertiesType>();
    auto storeRecord = std::make_unique<OSCMN_sObjectStoreType>();
    auto objectRecord = std::make_unique<OSCMN_sObjectType>();
    std::uint64_t frequency = 0;
    // Starts at 1 so that the expected 0 proves the call wrote it; size does the same with 7
    // further down.
    OSCMN_IdType jobId = 1;
    OSCMN_sObjectDataJobTeamingType teaming{};
    ASSERT_EQ(osCltTeamData_StartObjectDataJob(ctx, &creds.ClientCredentials, &store, &object, &reference,
                                               properties.get(), storeRecord.get(), objectRecord.get(), &frequency,
                                               &jobId, &teaming),
              0);
    EXPECT_EQ(jobId, 0u);
    EXPECT_EQ(teaming.JobTeamMemberBitMask, 0b111u);
    EXPECT_EQ(ctx->DataSegmentDuplication, 1u);
    EXPECT_EQ(ctx->AverageChunkSize, 3850u);
    EXPECT_NE(ctx->ScratchPadTeamMemberBitMask, 0u);
    // Looks past the client's answer into each model: one job per member, all under the UUID the
    // client was given, shows a single teamed job rather than three separate ones.
    for (int i = 0; i < 3; ++i) {
        const auto jobs = sim->model(i).data_jobs(kStore);
        ASSERT_EQ(jobs.size(), 1u) << i;
        EXPECT_EQ(std::memcmp(jobs[0].DataJobTeaming.TeamedDataJobUUID.UUID, teaming.TeamedDataJobUUID.UUID, 16), 0);
        EXPECT_EQ(jobs[0].DataJobTeaming.JobTeamMemberBitMask, 0b111u);
    }

    OSCMN_sClientPipelineStatisticsType pipeline{};
    std::uint64_t size = 7, stored = 7;
    auto statistics = std::make_unique<OSCMN_sJobStatisticsType>();
    ASSERT_EQ(osCltTeamData_ObjectFlush(ctx, &creds.ClientCredentials, 0, &pipeline, false, false, &size, &stored,
                                        statistics.get()),
              0);
    // No data was sent between start and flush, so the object's size is 0.
    EXPECT_EQ(size, 0u);
    auto record = std::make_unique<OSCMN_sObjectDataJobType>();
    ASSERT_EQ(osCltTeamData_FinishObjectDataJob(ctx, &creds.ClientCredentials, &pipeline, record.get()), 0);
    EXPECT_EQ(std::memcmp(record->DataJobTeaming.TeamedDataJobUUID.UUID, teaming.TeamedDataJobUUID.UUID, 16), 0);
    EXPECT_EQ(osCltTeamData_CloseDataSession(&ctx), 0);
    EXPECT_TRUE(sim->violations().empty()) << sim->violations().front().what;
    // The capture takes error level, so a call that succeeds but logs an error still fails the
    // test, with one failure per line.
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
    // One member of three is away. With duplication 1 a section has two copies, so at least one is
    // on members 0 and 1 and a degraded open works. With duplication 0 the single copy may be on
    // member 2, so the open is refused unless read holes are accepted.
    const Case cases[] = {
        {1, false, false, OSCLT_ERR_SERVER_OFFLINE},
        {1, true, false, 0},
        {0, true, false, OSCLT_CLTERR_INSUFFICIENT_REDUNDANCY},
        {0, true, true, 0},
    };
    seed(1);
    ASSERT_EQ(sim->control("offline 2"), "OK");
    for (const Case& c : cases) {
        // Starts from the record in place and changes just the duplication, so the UUID and masks
        // from seed stay. The models are written directly, not through the transport, so the
        // member that is offline gets the change as well.
        OSCMN_sObjectTeamingType t = sim->model(0).object(kStore, kObject)->ObjectTeaming;
        t.DataSegmentDuplication = c.duplication;
        for (int i = 0; i < 3; ++i) ASSERT_EQ(sim->model(i).set_object_teaming(kStore, kObject, t), 0);
        // Both options are set in each round, so nothing carries over from the case before.
        options.AllowDegradedOperation = c.allowDegraded;
        options.AllowReadHoles = c.allowReadHoles;
        EXPECT_EQ(open(), c.rc) << c.duplication << c.allowDegraded << c.allowReadHoles;
        // Checked for the opens that succeed too: a return of 0 does not mean that all members
        // answered.
        EXPECT_EQ(status.TransportErrors[2], OSCLT_ERR_SERVER_OFFLINE);
        EXPECT_EQ(status.TeamMemberConnectionBitMask, 0b011u);  // as the open found them
        if (c.rc == 0) {
            EXPECT_TRUE(ctx->DegradedMode);
            // Closed before the next round, because open writes to the same ctx.
            EXPECT_EQ(osCltTeamData_CloseDataSession(&ctx), 0);
        } else {
            EXPECT_EQ(ctx, nullptr);
        }
    }
    EXPECT_TRUE(sim->violations().empty()) << sim->violations().front().what;
}

}  // namespace
