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
#include "vederivi/osclt_errors.h"
#include "vederivi/osclt_teaming.h"
#include "vederivi_sim.hpp"

namespace {

using vederivi_sim::Simulator;

constexpr std::int64_t kNow = 1797422400;  // 2026-12-16 12:00:00 UTC
constexpr std::uint64_t kTB = 1000000000000ull;
const std::string kStore = "teamstore";

// Returning a constant lets the merged server time be compared down to the second, however long
// the test takes to run.
std::int64_t fixed_clock() {
    return kNow;
}

// Fills a counted string structure. The whole array is zeroed first, so a shorter text leaves no
// bytes of a longer one behind. The copy has no bound of its own: t must fit in String, and the
// stored size leaves out any terminator.
template <class S>
void set_text(S& s, const std::string& t) {
    std::memset(s.String, 0, sizeof s.String);
    std::memcpy(s.String, t.data(), t.size());
    s.StringSize = static_cast<std::uint32_t>(t.size());
}

// The same for structures that hold several strings, where each size and array is a separate
// field. N is deduced from the array itself, so memset clears exactly that field; t may be at most
// N bytes long.
template <std::size_t N>
void set_counted(std::uint32_t& size, char (&out)[N], const std::string& t) {
    std::memset(out, 0, N);
    std::memcpy(out, t.data(), t.size());
    size = static_cast<std::uint32_t>(t.size());
}

// Reads by the stored size, not up to a terminator, so a wrong size shows up as a wrong text.
template <class S>
std::string text(const S& s) {
    return std::string(s.String, s.StringSize);
}

using Endpoints = std::vector<std::pair<std::uint32_t, std::uint16_t>>;

// Every address and port the simulator listens on, in network order.
Endpoints simulator_endpoints(const Simulator& sim) {
    Endpoints out;
    // Three members with two ports each give six pairs. inet_addr already returns network order,
    // so only the port needs htons; the pairs can then be compared with sockaddr_in fields
    // unconverted.
    for (int m = 0; m < sim.member_count(); ++m)
        for (auto port : {vederivi_sim::Port::Command, vederivi_sim::Port::Data})
            out.emplace_back(inet_addr(sim.address(m).c_str()), htons(sim.port(m, port)));
    return out;
}

// The family is checked first because the address and port fields mean something only for an IPv4
// socket.
bool is_one_of(const sockaddr_in& a, const Endpoints& endpoints) {
    return a.sin_family == AF_INET &&
           std::find(endpoints.begin(), endpoints.end(), std::make_pair(a.sin_addr.s_addr, a.sin_port)) !=
               endpoints.end();
}

// A client connection to the simulator: a socket whose peer is one of its ports.
bool is_client_socket(int fd, const Endpoints& endpoints) {
    // getpeername fails for a closed descriptor, a plain file or an unconnected socket, and all of
    // these give false. A number that was closed and then reused for something else is therefore
    // not mistaken for a surviving connection.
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
        // The directory stream's own descriptor would add one to the count. A failing fstat means
        // that the descriptor was closed after the directory was read, so it is passed over.
        if (fd == dirfd(d) || fstat(fd, &st) != 0 || S_ISFIFO(st.st_mode)) continue;
        sockaddr_in local{};
        socklen_t size = sizeof local;
        // The local end decides here: a listener or an accepted connection has a simulator port as
        // its own address, while a client's socket has it as its peer and is counted. For a
        // descriptor that is not a socket getsockname fails, and it is counted too.
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) == 0 && is_one_of(local, endpoints))
            continue;
        ++n;
    }
    closedir(d);
    return n;
}

// Installs the fixed clock for the life of the object and puts the previous one back at the end.
// Copying is deleted because each copy would restore the clock once more, at a time of its own.
class ClockGuard {
  public:
    ClockGuard() : previous_(vederivi_sim::set_clock(&fixed_clock)) {}
    ~ClockGuard() { vederivi_sim::set_clock(previous_); }
    ClockGuard(const ClockGuard&) = delete;
    ClockGuard& operator=(const ClockGuard&) = delete;

  private:
    vederivi_sim::ClockFn previous_;
};

class TeamSimTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sim = std::make_unique<Simulator>(true);
        for (int i = 0; i < 3; ++i) {
            vederivi_sim::MemberConfig m;
            m.address = "127.0.0." + std::to_string(i + 2);
            m.serial = "VSIM-000" + std::to_string(i + 1);
            // The index returned must equal i, because the control lines, the policy entries and
            // the bit masks below all address members by that number.
            ASSERT_EQ(sim->add_member(m), i);
        }
        std::string error;
        ASSERT_TRUE(sim->start(&error)) << error;
        // 2, 5 and 3 free data sessions; 10, 20 and 30 TB; clocks 0, 1 and 2 s ahead.
        const char* const setup[] = {"set 0 FreeDataSessions 2",
                                     "set 1 FreeDataSessions 5",
                                     "set 2 FreeDataSessions 3",
                                     "set 0 DiskCapacity 10000000000000",
                                     "set 1 DiskCapacity 20000000000000",
                                     "set 2 DiskCapacity 30000000000000",
                                     "skew 1 1",
                                     "skew 2 2"};
        // Only the first two characters are compared, so a reply may carry more text after OK.
        for (const char* line : setup) ASSERT_EQ(sim->control(line).substr(0, 2), "OK") << line;
        seed_store(true);

        options.MinProtocolVersion = 4;
        options.MaxProtocolVersion = 11;
        options.ThreadCount = 1;
        // The largest difference between member clocks is 2 s, below this threshold of 5 s, so the
        // normal open must report no UTC inconsistency.
        options.TeamMemberUTCSpreadThresholdSeconds = 5;
        auto& c = creds.ClientCredentials;
        set_counted(c.VendorStringSize, c.VendorString, "Kelva");
        set_counted(c.ProductVersionStringSize, c.ProductVersionString, "ktpd 1");
        set_counted(c.IdentifierStringSize, c.IdentifierString, "client-7");
    }
    // Closes a session that a failed assertion left open before the test reached close_and_check.
    // The simulator is still alive here, since the fixture's fields are destroyed only after
    // TearDown.
    void TearDown() override {
        if (ctx != nullptr) osCltTeamCmd_CloseCommandSession(&ctx);
    }

    // The same teamed store on every member, its policy listing all three.
    void seed_store(bool allowDegraded) {
        OSCMN_sObjectStoreType s;
        std::memset(&s, 0, sizeof s);
        set_text(s.Key, kStore);
        set_text(s.Description, "teamed store");
        s.TeamingPolicy.IsTeamed = true;
        s.TeamingPolicy.TeamCapabilities.AllowDegradedOperation = allowDegraded;
        for (int i = 0; i < 3; ++i) {
            // The array position is the member number: entry i describes member i, which is also
            // bit i in the masks below.
            auto& e = s.TeamingPolicy.TeamMembers.TeamMemberArray[i];
            e.IsConfigured = true;
            set_text(e.ServerAddress, sim->address(i));
            e.ServerCommandPort = sim->port(i, vederivi_sim::Port::Command);
            e.ServerDataPort = sim->port(i, vederivi_sim::Port::Data);
        }
        s.TeamingPolicy.TeamMembers.NumTeamMembers = 3;
        s.Status.IsOnline = true;
        s.ConfigState = OSCMN_CONFIG_STATE_CONFIGURED;
        s.ObjectStoreTeaming.CreationTeamMemberBitMask = 0b111;
        s.ObjectStoreTeaming.LastModifiedTeamMemberBitMask = 0b111;
        // Every member gets the same UUID, and the last-modified one equals it, so the copies
        // agree on which teamed store they are and that none was changed later.
        for (int b = 0; b < 16; ++b)
            s.ObjectStoreTeaming.TeamedObjectStoreUUID.UUID[b] = static_cast<std::uint8_t>(0x30 + b);
        s.ObjectStoreTeaming.LastModifiedUUID = s.ObjectStoreTeaming.TeamedObjectStoreUUID;
        for (int i = 0; i < 3; ++i) {
            // The one field that differs between the members' copies: each store carries the index
            // of the member holding it.
            s.ObjectStoreTeaming.TeamMemberIndex = static_cast<std::uint8_t>(i);
            auto& model = sim->model(i);
            // SetUp creates the store; a later call, such as the one that withdraws the degraded
            // permission, finds it present and replaces it instead.
            if (model.store(kStore)) {
                ASSERT_EQ(model.replace_store(s), 0);
            } else {
                ASSERT_EQ(model.create_store(s), 0);
            }
            ASSERT_EQ(model.bind_team(kStore, s.ObjectStoreTeaming), 0);
        }
    }

    // Opens the team by naming member 0 alone; the addresses of the others stand only in the
    // stored policy. The result code is returned, while status and ctx are left in the fixture for
    // the test to examine. status is cleared first so that nothing from an earlier open in the
    // same test remains.
    std::int32_t open() {
        OSCMN_sAddressPortType a{};
        set_text(a.Address, sim->address(0));
        a.PortNumber = sim->port(0, vederivi_sim::Port::Command);
        OSCMN_sKeyType key{};
        set_text(key, kStore);
        status = OSCLT_sTeamMemberConnectionStatusType{};
        return osCltTeamCmd_OpenCommandSession(log.ctx(), &a, &creds, &key, true, &options,
                                               transportErrors.data(), &status, &ctx);
    }
    OSCMN_sServerPropertiesType merged() {
        OSCMN_sServerPropertiesType p{};
        OSCMN_sStringType version{};
        set_text(version, "ktpd 1");
        // EXPECT is used because the fatal ASSERT macros cannot appear in a function that returns
        // a value.
        EXPECT_EQ(osCltTeamCmd_GetServerProperties(ctx, &creds.ClientCredentials, &version, &p), 0);
        return p;
    }
    // Closes the session; every descriptor the open made is gone.
    void close_and_check(int baseline) {
        std::array<std::int32_t, 64> fds{};
        // The descriptor numbers must be fetched before the close, which sets ctx to null. After a
        // refused open ctx is null already, and only the total count is compared.
        if (ctx != nullptr) {
            ASSERT_EQ(osCltTeamCmd_GetTransportFDs(ctx, fds.data()), 0);
            EXPECT_EQ(osCltTeamCmd_CloseCommandSession(&ctx), 0);
            EXPECT_EQ(ctx, nullptr);
            for (std::int32_t fd : fds) {
                // Slots without a connection hold -1, as the offline member's does in the degraded
                // test.
                if (fd >= 0) {
                    EXPECT_FALSE(is_client_socket(fd, simulator_endpoints(*sim)))
                        << "descriptor " << fd << " still open";
                }
            }
        }
        EXPECT_EQ(client_descriptors(*sim), baseline);
    }

    // Declared before sim, so it is destroyed after it: the simulator never outlives the fixed
    // clock.
    ClockGuard clock;
    RuntimeLogCapture log{OSCLT_LOG_LEVEL_ERROR};
    std::unique_ptr<Simulator> sim;
    OSCLT_sSessionOptionsType options{};
    OSCLT_sCredentialsInternalType creds{};
    std::array<std::int32_t, 64> transportErrors{};
    OSCLT_sTeamMemberConnectionStatusType status{};
    OSCLTTEAM_sClientTeamingCmdContextType* ctx = nullptr;
};

TEST_F(TeamSimTest, NormalModeOpenMergesTheMembersProperties) {
    // Taken with the simulator running but before any open, so whatever is above it later belongs
    // to the session.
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
    // The smallest of 2, 5 and 3 free sessions, since a team session needs one on every member.
    EXPECT_EQ(p.FreeDataSessions, 2u);
    // Capacities add up: 10 + 20 + 30 TB.
    EXPECT_EQ(p.DiskCapacity, 60 * kTB);
    // Each member holds the store, yet the team reports it once.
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
    // The log captures errors, and a clean open and close should produce none; each line found
    // becomes a failure that shows its text.
    for (const auto& l : log.lines()) ADD_FAILURE() << "error logged: " << l;
}

TEST_F(TeamSimTest, OneMemberOfflineDegradedOpenAllowedAndRefused) {
    ASSERT_EQ(sim->control("offline 2"), "OK");
    // Counted after the member went offline, so that change cannot disturb the comparisons below.
    const int baseline = client_descriptors(*sim);

    // Without the option the open fails, showing the member that could not be reached.
    EXPECT_EQ(open(), OSCLT_ERR_SERVER_OFFLINE);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(status.TeamMemberBitMask, 0b111u);
    EXPECT_TRUE(status.BitMaskInconsistency);
    // Errors are kept per member, indexed by member number, so the two reachable members show 0
    // beside the failed one.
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
    // Bits 0 and 1 are online and bit 2 is missing. The creation mask still shows all three,
    // because it comes from the store and not from the connections.
    EXPECT_EQ(ctx->OnlineTeamMemberBitMask, 0b011u);
    EXPECT_EQ(ctx->CreationTeamMemberBitMask, 0b111u);
    EXPECT_EQ(status.TeamMemberBitMask, 0b111u);
    EXPECT_EQ(status.TeamMemberConnectionBitMask, 0b011u);
    EXPECT_TRUE(status.BitMaskInconsistency);
    EXPECT_EQ(status.TransportErrors[2], OSCLT_ERR_SERVER_OFFLINE);
    const OSCMN_sServerPropertiesType p = merged();
    // Only members 0 and 1 contribute now: the smaller of 2 and 5 sessions, and 10 + 20 TB.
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
    // Consent is given back before the store's policy is changed, so the second refusal can come
    // only from the store.
    ASSERT_EQ(sim->control("set 1 SupportTeamingDegradedOperation true"), "OK");
    seed_store(false);
    EXPECT_EQ(open(), OSCLT_ERR_OPERATION_NOT_SUPPORTED);
    EXPECT_EQ(ctx, nullptr);
    close_and_check(baseline);
    EXPECT_TRUE(sim->violations().empty()) << sim->violations().front().what;
}

}  // namespace
