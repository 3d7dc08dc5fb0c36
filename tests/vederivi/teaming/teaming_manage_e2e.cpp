// A teamed store's whole life on four simulator members over the real transport: created
// in bootstrap mode with the appliance's default tuning, modified, expanded, contracted,
// turned back into a plain store, teamed again and deleted. After every step each member's
// store record and teaming record are read straight from its model.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "runtime_log_capture.hpp"
#include "teaming/team_sim_fixture.hpp"
#include "vederivi/osclt_errors.h"
#include "vederivi/osclt_teaming.h"
#include "vederivi_sim.hpp"

namespace {

using vederivi_sim::Simulator;

const std::string kStore = "lifecycle";
constexpr int kMembers = 4;

using team_sim::set_text;
using team_sim::text;

bool same_uuid(const OSCMN_sTeamingUUIDType& a, const OSCMN_sTeamingUUIDType& b) {
    return std::memcmp(a.UUID, b.UUID, sizeof a.UUID) == 0;
}

class StoreLifecycleE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        sim = std::make_unique<Simulator>(true);
        std::string error;
        ASSERT_TRUE(team_sim::start_members(*sim, kMembers, nullptr, &error)) << error;
        defaults.BidProperties = {10, 20, 30, 40, 50, 60, 70};
        defaults.RoutingProperties.SegmentDuplication = 0;
        for (int i = 0; i < kMembers; ++i) sim->model(i).set_default_teaming_policy(defaults);

        team_sim::set_options(options);
        options.TeamMemberUTCSpreadThresholdSeconds = 5;
        team_sim::set_client(creds, "client-7");
        write.WriteBandwidthMode = OSCMN_WRITEBANDWIDTHMODE_LOW_ONLY;
        retention.DataJobRetentionDays = 7;
    }
    void TearDown() override {
        close();
        sim.reset();
    }

    void close() {
        if (ctx != nullptr) {
            EXPECT_EQ(osCltTeamCmd_CloseCommandSession(&ctx), 0);
        }
    }
    // Opens on member 0: bootstrap mode without a key, normal mode with one.
    void open(bool teaming, const std::string& key) {
        close();
        ASSERT_EQ(team_sim::open_command_session(log.ctx(), *sim, 0, creds, options, key, teaming,
                                                 transportErrors.data(), &status, &ctx),
                  0);
    }
    OSCMN_sTeamingPolicyType policy(std::uint64_t set) { return team_sim::team_policy(*sim, set); }
    OSCMN_sKeyType key() { return team_sim::key(kStore); }

    // Every member of `team` holds the store with one teaming record naming that team and
    // its own index, and the same settings; no other member holds it. Gives the store UUID.
    OSCMN_sTeamingUUIDType expect_team(std::uint64_t team, const std::string& description) {
        std::optional<OSCMN_sObjectStoreType> first;
        for (int i = 0; i < kMembers; ++i) {
            SCOPED_TRACE("member " + std::to_string(i));
            const auto s = sim->model(i).store(kStore);
            if ((team >> i & 1) == 0) {
                EXPECT_FALSE(s);
                continue;
            }
            if (!s) {
                ADD_FAILURE() << "no store";
                continue;
            }
            EXPECT_EQ(text(s->Description), description);
            EXPECT_EQ(s->WritePolicy.WriteBandwidthMode, OSCMN_WRITEBANDWIDTHMODE_LOW_ONLY);
            EXPECT_EQ(s->JobRetentionPolicy.DataJobRetentionDays, 7u);
            const OSCMN_sTeamingPolicyType& p = s->TeamingPolicy;
            EXPECT_TRUE(p.IsTeamed);
            EXPECT_EQ(std::memcmp(&p.BidProperties, &defaults.BidProperties, sizeof p.BidProperties), 0);
            EXPECT_TRUE(p.TeamCapabilities.AllowAddTeamMembers && p.TeamCapabilities.AllowRemoveTeamMembers &&
                        p.TeamCapabilities.AllowDegradedOperation && p.TeamCapabilities.AllowRedundancy);
            EXPECT_EQ(p.TeamMembers.NumTeamMembers, __builtin_popcountll(team));
            for (int j = 0; j < kMembers; ++j) {
                const auto& e = p.TeamMembers.TeamMemberArray[j];
                EXPECT_EQ(e.IsConfigured, (team >> j & 1) != 0) << j;
                if (e.IsConfigured) {
                    EXPECT_EQ(text(e.ServerAddress), sim->address(j));
                }
            }
            const OSCMN_sObjectStoreTeamingType& t = s->ObjectStoreTeaming;
            EXPECT_EQ(t.TeamMemberIndex, i);
            EXPECT_EQ(t.CreationTeamMemberBitMask, team);
            EXPECT_EQ(t.LastModifiedTeamMemberBitMask, team);
            if (!first) {
                first = s;
                continue;
            }
            EXPECT_TRUE(same_uuid(t.TeamedObjectStoreUUID, first->ObjectStoreTeaming.TeamedObjectStoreUUID));
            EXPECT_TRUE(same_uuid(t.LastModifiedUUID, first->ObjectStoreTeaming.LastModifiedUUID));
        }
        return first ? first->ObjectStoreTeaming.TeamedObjectStoreUUID : OSCMN_sTeamingUUIDType{};
    }

    team_sim::SimClockGuard clock;
    RuntimeLogCapture log{OSCLT_LOG_LEVEL_ERROR};
    std::unique_ptr<Simulator> sim;
    OSCMN_sTeamingPolicyType defaults{};
    OSCLT_sSessionOptionsType options{};
    OSCLT_sCredentialsInternalType creds{};
    std::array<std::int32_t, 64> transportErrors{};
    OSCLT_sTeamMemberConnectionStatusType status{};
    OSCLTTEAM_sClientTeamingCmdContextType* ctx = nullptr;
    OSCMN_sWritePolicyType write{};
    OSCMN_sQuotaPolicyType quota{};
    OSCMN_sJobRetentionPolicyType retention{};
};

TEST_F(StoreLifecycleE2E, CreateModifyExpandContractToPlainTeamAgainAndDelete) {
    const OSCMN_sKeyType k = key();

    // Bootstrap create of a three-member store whose policy leaves the tuning blank.
    open(true, "");
    OSCMN_sStringType description{}, dedupe{};
    set_text(description, "created");
    const OSCMN_sStorageEncryptionPolicyType encryption{};
    OSCMN_sTeamingPolicyType p = policy(0b0111);
    ASSERT_EQ(osCltTeamCmd_CreateObjectStore(ctx, &creds, &k, &description, &write, &quota, &retention,
                                             &encryption, &p, &dedupe),
              0);
    EXPECT_EQ(text(ctx->TeamedObjectStoreKey), kStore);
    const OSCMN_sTeamingUUIDType created = expect_team(0b0111, "created");

    // Modify in normal mode: same team and store identity, new settings.
    set_text(description, "modified");
    ASSERT_EQ(osCltTeamCmd_ModifyObjectStore(ctx, &creds, &k, &description, &write, &quota, &retention,
                                             OSCMN_SECURE_ERASE_THREEPASS, &p),
              0);
    EXPECT_TRUE(same_uuid(expect_team(0b0111, "modified"), created));
    EXPECT_EQ(sim->model(1).store(kStore)->SecureEraseOverwriteCount, OSCMN_SECURE_ERASE_THREEPASS);

    // Expand to four members, then contract to two: a new store identity each time.
    open(true, "");
    p = policy(0b1111);
    ASSERT_EQ(osCltTeamCmd_TeamedExpandObjectStore(ctx, &creds, &k, &p), 0);
    EXPECT_EQ(ctx->OnlineTeamMemberBitMask, 0b1111u);
    const OSCMN_sTeamingUUIDType expanded = expect_team(0b1111, "modified");
    EXPECT_FALSE(same_uuid(expanded, created));

    open(true, "");
    const OSCMN_sTeamMembersType fromStore{};
    p = policy(0b0011);
    ASSERT_EQ(osCltTeamCmd_TeamedContractObjectStore(ctx, &creds, &k, &fromStore, &p, false), 0);
    EXPECT_EQ(ctx->OnlineTeamMemberBitMask, 0b0011u);
    const OSCMN_sTeamingUUIDType contracted = expect_team(0b0011, "modified");
    EXPECT_FALSE(same_uuid(contracted, expanded));

    // Contract to a plain store on the initial member: no teaming left anywhere.
    open(true, "");
    const OSCMN_sTeamingPolicyType blank{};
    ASSERT_EQ(osCltTeamCmd_TeamedContractObjectStore(ctx, &creds, &k, &fromStore, &blank, false), 0);
    EXPECT_FALSE(ctx->TeamingMode);
    const auto plain = sim->model(0).store(kStore);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(sim->model(1).store(kStore));
    EXPECT_FALSE(plain->TeamingPolicy.IsTeamed);
    EXPECT_EQ(plain->TeamingPolicy.TeamMembers.NumTeamMembers, 0);
    EXPECT_EQ(plain->ObjectStoreTeaming.TeamMemberIndex, 0);
    EXPECT_EQ(plain->ObjectStoreTeaming.CreationTeamMemberBitMask, 0u);
    EXPECT_TRUE(osCltRelOps_IsBlankTeamingUUID(&plain->ObjectStoreTeaming.TeamedObjectStoreUUID));
    EXPECT_EQ(text(plain->Description), "modified");

    // The plain store teamed again with member 2, then deleted in normal mode.
    open(true, "");
    p = policy(0b0101);
    ASSERT_EQ(osCltTeamCmd_TeamedExpandObjectStore(ctx, &creds, &k, &p), 0);
    EXPECT_EQ(text(ctx->TeamedObjectStoreKey), kStore);
    expect_team(0b0101, "modified");

    open(true, kStore);
    ASSERT_EQ(osCltTeamCmd_DeleteObjectStore(ctx, &creds.ClientCredentials, &k), 0);
    expect_team(0, "");
    EXPECT_TRUE(sim->violations().empty()) << sim->violations().front().what;
    for (const auto& l : log.lines()) ADD_FAILURE() << "error logged: " << l;
}

}  // namespace
