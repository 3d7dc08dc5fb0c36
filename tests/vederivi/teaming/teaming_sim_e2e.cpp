// A team of three simulator members on 127.0.0.2 to 4, opened through the teaming layer
// over the real transport: the merged properties of a normal-mode open, the degraded
// decision with one member offline, and no descriptor left behind by any open or close.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "runtime_log_capture.hpp"
#include "teaming/team_sim_fixture.hpp"
#include "vederivi/osclt_errors.h"
#include "vederivi/osclt_teaming.h"
#include "vederivi_sim.hpp"

namespace {

using vederivi_sim::Simulator;

constexpr std::uint64_t kTB = 1000000000000ull;
const std::string kStore = "teamstore";

using team_sim::set_text;
using team_sim::text;

using Endpoints = std::vector<std::pair<std::uint32_t, std::uint16_t>>;

// Every address and port the simulator listens on, in network order.
Endpoints simulator_endpoints(const Simulator& sim) {
    Endpoints out;
    for (int m = 0; m < sim.member_count(); ++m)
        for (auto port : {vederivi_sim::Port::Command, vederivi_sim::Port::Data})
            out.emplace_back(inet_addr(sim.address(m).c_str()), htons(sim.port(m, port)));
    return out;
}

bool is_one_of(const sockaddr_in& a, const Endpoints& endpoints) {
    return a.sin_family == AF_INET &&
           std::find(endpoints.begin(), endpoints.end(), std::make_pair(a.sin_addr.s_addr, a.sin_port)) !=
               endpoints.end();
}

// A client connection to the simulator: a socket whose peer is one of its ports.
bool is_client_socket(int fd, const Endpoints& endpoints) {
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    return getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0 && is_one_of(peer, endpoints);
}

// Descriptors the process holds, less the simulator's own sockets (its listeners and its
// side of each connection, which it closes only when it next accepts) and less pipes (the
// sanitizer runtime opens and closes some on other threads): what is left is the client's.
int client_descriptors(const Simulator& sim) {
    const Endpoints endpoints = simulator_endpoints(sim);
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr) return -1;
    while (const dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const int fd = std::atoi(e->d_name);
        struct stat st {};
        if (fd == dirfd(d) || fstat(fd, &st) != 0 || S_ISFIFO(st.st_mode)) continue;
        sockaddr_in local{};
        socklen_t size = sizeof local;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) == 0 && is_one_of(local, endpoints))
            continue;
        ++n;
    }
    closedir(d);
    return n;
}

class TeamSimTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sim = std::make_unique<Simulator>(true);
        std::string error;
        ASSERT_TRUE(team_sim::start_members(*sim, 3, nullptr, &error)) << error;
        // 2, 5 and 3 free data sessions; 10, 20 and 30 TB; clocks 0, 1 and 2 s ahead.
        const char* const setup[] = {"set 0 FreeDataSessions 2",
                                     "set 1 FreeDataSessions 5",
                                     "set 2 FreeDataSessions 3",
                                     "set 0 DiskCapacity 10000000000000",
                                     "set 1 DiskCapacity 20000000000000",
                                     "set 2 DiskCapacity 30000000000000",
                                     "skew 1 1",
                                     "skew 2 2"};
        for (const char* line : setup) ASSERT_EQ(sim->control(line).substr(0, 2), "OK") << line;
        seed_store(true);

        team_sim::set_options(options);
        options.TeamMemberUTCSpreadThresholdSeconds = 5;
        team_sim::set_client(creds, "client-7");
    }
    void TearDown() override {
        if (ctx != nullptr) osCltTeamCmd_CloseCommandSession(&ctx);
    }

    // The same teamed store on every member, its policy listing all three.
    void seed_store(bool allowDegraded) {
        OSCMN_sObjectStoreType s = team_sim::teamed_store(*sim, kStore, 3, 0x30);
        set_text(s.Description, "teamed store");
        s.TeamingPolicy.TeamCapabilities.AllowDegradedOperation = allowDegraded;
        ASSERT_TRUE(team_sim::seed_store(*sim, s));
    }

    std::int32_t open() {
        return team_sim::open_command_session(log.ctx(), *sim, 0, creds, options, kStore, true,
                                              transportErrors.data(), &status, &ctx);
    }
    OSCMN_sServerPropertiesType merged() {
        OSCMN_sServerPropertiesType p{};
        OSCMN_sStringType version{};
        set_text(version, "ktpd 1");
        EXPECT_EQ(osCltTeamCmd_GetServerProperties(ctx, &creds.ClientCredentials, &version, &p), 0);
        return p;
    }
    // Closes the session; every descriptor the open made is gone.
    void close_and_check(int baseline) {
        std::array<std::int32_t, 64> fds{};
        if (ctx != nullptr) {
            ASSERT_EQ(osCltTeamCmd_GetTransportFDs(ctx, fds.data()), 0);
            EXPECT_EQ(osCltTeamCmd_CloseCommandSession(&ctx), 0);
            EXPECT_EQ(ctx, nullptr);
            for (std::int32_t fd : fds) {
                if (fd >= 0) {
                    EXPECT_FALSE(is_client_socket(fd, simulator_endpoints(*sim)))
                        << "descriptor " << fd << " still open";
                }
            }
        }
        EXPECT_EQ(client_descriptors(*sim), baseline);
    }

    team_sim::SimClockGuard clock;
    RuntimeLogCapture log{OSCLT_LOG_LEVEL_ERROR};
    std::unique_ptr<Simulator> sim;
    OSCLT_sSessionOptionsType options{};
    OSCLT_sCredentialsInternalType creds{};
    std::array<std::int32_t, 64> transportErrors{};
    OSCLT_sTeamMemberConnectionStatusType status{};
    OSCLTTEAM_sClientTeamingCmdContextType* ctx = nullptr;
};

TEST_F(TeamSimTest, NormalModeOpenMergesTheMembersProperties) {
    const int baseline = client_descriptors(*sim);
    ASSERT_EQ(open(), 0);
    EXPECT_EQ(status.TeamMemberBitMask, 0b111u);
    EXPECT_EQ(status.TeamMemberConnectionBitMask, 0b111u);
    EXPECT_FALSE(status.BitMaskInconsistency);
    EXPECT_FALSE(status.TeamMemberUTCInconsistency);
    for (std::int32_t e : status.TransportErrors) EXPECT_EQ(e, 0);
    EXPECT_FALSE(ctx->DegradedMode);
    EXPECT_EQ(ctx->OnlineTeamMemberBitMask, 0b111u);

    const OSCMN_sServerPropertiesType p = merged();
    EXPECT_EQ(p.FreeDataSessions, 2u);
    EXPECT_EQ(p.DiskCapacity, 60 * kTB);
    EXPECT_EQ(p.NumObjectStores, 1u);
    EXPECT_EQ(text(p.SerialNumber), "VSIM-0001");
    EXPECT_EQ(text(p.ManagementAddress), "127.0.0.2");
    EXPECT_EQ(p.SystemTimeUTC.Year, 2026);
    EXPECT_EQ(p.SystemTimeUTC.Month, 12);
    EXPECT_EQ(p.SystemTimeUTC.DayOfMonth, 16);
    EXPECT_EQ(p.SystemTimeUTC.Hour, 12);
    EXPECT_EQ(p.SystemTimeUTC.Minute, 0);
    EXPECT_EQ(p.SystemTimeUTC.Second, 0);  // the lowest member's, not its 1 and 2 s ahead peers'
    EXPECT_TRUE(sim->violations().empty()) << sim->violations().front().what;
    close_and_check(baseline);
    for (const auto& l : log.lines()) ADD_FAILURE() << "error logged: " << l;
}

TEST_F(TeamSimTest, OneMemberOfflineDegradedOpenAllowedAndRefused) {
    ASSERT_EQ(sim->control("offline 2"), "OK");
    const int baseline = client_descriptors(*sim);

    // Without the option the open fails, showing the member that could not be reached.
    EXPECT_EQ(open(), OSCLT_ERR_SERVER_OFFLINE);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(status.TeamMemberBitMask, 0b111u);
    EXPECT_TRUE(status.BitMaskInconsistency);
    EXPECT_EQ(status.TransportErrors[0], 0);
    EXPECT_EQ(status.TransportErrors[1], 0);
    EXPECT_EQ(status.TransportErrors[2], OSCLT_ERR_SERVER_OFFLINE);
    const auto lines = log.lines();
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "Failed to open transport for team member 2, error -1404."),
        lines.end());
    close_and_check(baseline);

    // With it, the two online members form a degraded team.
    options.AllowDegradedOperation = true;
    ASSERT_EQ(open(), 0);
    EXPECT_TRUE(ctx->DegradedMode);
    EXPECT_EQ(ctx->OnlineTeamMemberBitMask, 0b011u);
    EXPECT_EQ(ctx->CreationTeamMemberBitMask, 0b111u);
    EXPECT_EQ(status.TeamMemberBitMask, 0b111u);
    EXPECT_EQ(status.TeamMemberConnectionBitMask, 0b011u);
    EXPECT_TRUE(status.BitMaskInconsistency);
    EXPECT_EQ(status.TransportErrors[2], OSCLT_ERR_SERVER_OFFLINE);
    const OSCMN_sServerPropertiesType p = merged();
    EXPECT_EQ(p.FreeDataSessions, 2u);
    EXPECT_EQ(p.DiskCapacity, 30 * kTB);
    std::array<std::int32_t, 64> fds{};
    ASSERT_EQ(osCltTeamCmd_GetTransportFDs(ctx, fds.data()), 0);
    EXPECT_GE(fds[0], 0);
    EXPECT_GE(fds[1], 0);
    EXPECT_EQ(fds[2], -1);
    close_and_check(baseline);

    // Degraded operation also needs every online server's and the store's consent.
    ASSERT_EQ(sim->control("set 1 SupportTeamingDegradedOperation false"), "OK");
    EXPECT_EQ(open(), OSCLT_ERR_OPERATION_NOT_SUPPORTED);
    EXPECT_EQ(ctx, nullptr);
    close_and_check(baseline);
    ASSERT_EQ(sim->control("set 1 SupportTeamingDegradedOperation true"), "OK");
    seed_store(false);
    EXPECT_EQ(open(), OSCLT_ERR_OPERATION_NOT_SUPPORTED);
    EXPECT_EQ(ctx, nullptr);
    close_and_check(baseline);
    EXPECT_TRUE(sim->violations().empty()) << sim->violations().front().what;
}

}  // namespace
