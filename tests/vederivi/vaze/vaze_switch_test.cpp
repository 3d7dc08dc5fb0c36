// The connection switch's "VAZE-" branch and the Fibre Channel server listing, on the
// real link over the fake bus, and a whole transfer each way through the switch.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime_log_capture.hpp"
#include "vaze_fake_bus.hpp"
#include "vaze_tcp_peer.hpp"
#include "vederivi/osclt_services.h"

namespace {

using vaze_fake::Fault;
using vaze_fake::Served;
using Bytes = std::vector<std::uint8_t>;

// Nodes added with the same WWNN and WWPN are paths to one port; the listing test uses the two
// WWNNs to tell a server's ports apart.
constexpr std::uint64_t kNodeA = 0x5000A00000000000ull;
constexpr std::uint64_t kNodeB = 0x5000B00000000000ull;

// The zeroed struct and the size - 1 bound keep the copied text terminated. StringSize is taken
// from the full input, so it matches the stored text as long as s is shorter than the buffer.
OSCMN_sAddressPortType address_port(const char* s, std::uint16_t port) {
    OSCMN_sAddressPortType a{};
    std::strncpy(a.Address.String, s, sizeof a.Address.String - 1);
    a.Address.StringSize = static_cast<std::uint32_t>(std::strlen(s));
    a.PortNumber = port;
    return a;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Members are built in the order declared and destroyed in reverse, so the fake bus is in place
// first and goes last, after the peer, the log and the fake clock.
class VazeSwitch : public ::testing::Test {
  protected:
    // The link's cache exit runs on both sides of a test so that devices found on one bus are not
    // carried into the next. TearDown runs before the members are destroyed, so the bus and
    // log.ctx() are still usable there.
    void SetUp() override { vaze_lib_cache_exit_module(); }
    void TearDown() override {
        vaze_lib_cache_exit_module();
        unlink(vaze_log().c_str());
    }
    std::string vaze_log() const { return std::string(log.ctx()->FileName) + ".vaze"; }

    vaze_fake::Bus bus;
    vaze_fake::Time time;
    RuntimeLogCapture log{OSCLT_LOG_LEVEL_EXTENDED_DEBUG};
    OSCLT_sSessionOptionsType options{};
    VazeTcpPeer peer{VazeTcpPeer::Mode::Echo};
};

// A case gets its own Bus, which installs itself over the fixture's bus and puts that one back
// when the iteration ends. Results therefore depend on the one node the case sets up, or on none.
TEST_F(VazeSwitch, ConnectOutcomes) {
    struct Case {
        const char* what;
        const char* address;
        bool device;
        int open_errno;
        int lock_errno;
        std::int32_t status;
    };
    // Device and lock failures are scripted through the node's errno fields, so EAGAIN stands for
    // another process's lock without starting one. The last two cases have a working node and fail
    // on the address text alone.
    const Case cases[] = {
        {"connected", "VAZE-00c0ffee", true, 0, 0, 0},
        {"no devices", "VAZE-00c0ffee", false, 0, 0, -1452},
        {"device files not permitted", "VAZE-00c0ffee", true, EACCES, 0, -1450},
        {"lock held by another process", "VAZE-00c0ffee", true, 0, EAGAIN, -1451},
        {"unknown target", "VAZE-nobody", true, 0, 0, -1404},
        {"bad identifier", "VAZE-", true, 0, 0, -1403},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vaze_lib_cache_exit_module();
        vaze_fake::Bus b;
        if (c.device) {
            vaze_fake::Node& n = b.add("sg0", kNodeA, 1, {Served{"VAZE-00c0ffee", "coffee"}});
            n.open_errno = c.open_errno;
            n.lock_errno = c.lock_errno;
        }
        OSCLT_sInterfaceHandleType handle{};
        OSCMN_sAddressPortType resolved{};
        const OSCMN_sAddressPortType a = address_port(c.address, peer.port());
        EXPECT_EQ(osCltTcp_Connect(log.ctx(), &a, &options, &handle, &resolved), c.status);
        // The resolved address must equal the input over the whole struct: a "VAZE-" name comes
        // back as given, not as an IP address.
        if (c.status == 0) {
            EXPECT_EQ(std::memcmp(&resolved, &a, sizeof a), 0);
            EXPECT_EQ(osCltTcp_Disconnect(log.ctx(), &handle, -1), 0);
            EXPECT_EQ(b.commands(0xA4, 0x3F).size(), 1u);  // the close disconnected
        }
        // Holds for both outcomes: a failed connect leaves no context behind, and after a
        // successful one the disconnect must have cleared it.
        EXPECT_EQ(handle.pInterfaceContextPointer, nullptr);
    }
}

TEST_F(VazeSwitch, FiveMegabytesEachWayWithFlowControl) {
    vaze_fake::Node& n = bus.add("sg0", kNodeA, 1, {Served{"VAZE-e2e", ""}});
    Fault low_memory;
    low_memory.op = 0xA4;
    low_memory.sa = 0x5F;
    // Three sends pass and the fourth is refused. That refusal returns before the second fault is
    // looked at, so it does not count towards resend.after: seven other sends pass, and the ninth
    // send command, carrying the eighth packet, gets CA12h.
    low_memory.after = 3;
    low_memory.asc_ascq = 0xCA0D;
    Fault resend = low_memory;
    resend.after = 7;  // the second packet of the fourth mebibyte
    resend.asc_ascq = 0xCA12;
    // Travels in sense bytes 16-19 as the offset to resume from. The fake moves its own offset
    // there on the next send, and the log check below expects the link to name the same number.
    resend.info = 4096;
    n.faults = {low_memory, resend};
    // Without a step, two readings around a transfer would be equal unless the link slept between
    // them, and the frame time totals checked below could stay zero.
    vaze_fake::Time::step_us() = 3;  // every clock reading moves time on a little

    OSCLT_sInterfaceHandleType handle{};
    OSCMN_sAddressPortType resolved{};
    const OSCMN_sAddressPortType a = address_port("VAZE-e2e", peer.port());
    ASSERT_EQ(osCltTcp_Connect(log.ctx(), &a, &options, &handle, &resolved), 0);
    OSCLTSTATS_sClientStatsContextType* stats = nullptr;
    ASSERT_EQ(osCltStats_InitStats(log.ctx(), &stats), 0);

    const std::size_t size = 5u << 20;
    Bytes out(size), in(size);
    // The byte value shifts by 64 from one 0x80000 stretch to the next, so a packet that is
    // swapped with its neighbour or sent from the wrong offset shows up in the comparison.
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
    OSCMN_sTransportStatisticsType ts{};
    EXPECT_EQ(osCltTcp_Send(log.ctx(), &handle, -1, out.data(), size, OSCLT_THROTTLE_OFF, stats, &ts),
              static_cast<std::int64_t>(size));
    EXPECT_EQ(osCltTcp_Read(log.ctx(), &handle, -1, in.data(), size, stats, &ts, &options),
              static_cast<std::int64_t>(size));
    EXPECT_TRUE(in == out);
    // The peer must see the stream once: the stretch repeated after CA12h must not reach it twice.
    EXPECT_EQ(peer.received().size(), size);

    OSCLTSTATS_sClientThroughputStatisticsType totals{};
    ASSERT_EQ(osCltStats_GetStats(stats, &totals), 0);
    // Calls are counted, not packets: at 0x80000 bytes a packet, 5 MiB takes at least ten sends,
    // yet five calls are expected.
    EXPECT_EQ(totals.TransmitCallCount, 5u);
    EXPECT_EQ(totals.ReceiveCallCount, 3u);
    EXPECT_EQ(totals.ThroughputStats.WriteBytesTransmitted, size);
    EXPECT_EQ(totals.ThroughputStats.ReadBytesReceived, size);
    EXPECT_GT(ts.TotalFrameSendTime, 0u);
    EXPECT_GT(ts.TotalFrameReceiveTime, 0u);
    osCltStats_FreeStats(&stats);
    EXPECT_EQ(osCltTcp_Disconnect(log.ctx(), &handle, -1), 0);
    vaze_fake::Time::step_us() = 0;

    const std::string lines = read_file(vaze_log());
    EXPECT_NE(lines.find("VaZE:vederivi_version: Library Version : 1.42.2"), std::string::npos);
    EXPECT_NE(lines.find("Retry from offset 4096"), std::string::npos);
    EXPECT_NE(lines.find("ASCQ CA0Dh (Resend Packet (Target is low on memory))"), std::string::npos);
    EXPECT_NE(lines.find("History:"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Listing
// ---------------------------------------------------------------------------
class VazeListing : public VazeSwitch {
  protected:
    // Also notes the file name in list_file_, which is how TearDown knows what to remove. The
    // sizes leave out the terminator, so "list" gives 4.
    OSCLT_sSessionLogDescriptorType descriptor() {
        OSCLT_sSessionLogDescriptorType d{};
        std::strcpy(d.SessionLogId.String, "list");
        d.SessionLogId.StringSize = 4;
        d.LogLevel = osClt_SessionLogLevel(OSCLT_LOG_LEVEL_ERROR);
        const std::string file = std::string(log.ctx()->FileName) + ".list";
        std::strcpy(d.LogFile.String, file.c_str());
        d.LogFile.StringSize = static_cast<std::uint32_t>(file.size());
        d.MaxLogfileSize = 1u << 20;
        list_file_ = file;
        return d;
    }
    // list_file_ stays empty if a test never asked for a descriptor, and then there is nothing to
    // unlink.
    void TearDown() override {
        VazeSwitch::TearDown();
        if (!list_file_.empty()) unlink(list_file_.c_str());
    }
    std::string list_file_;
};

TEST_F(VazeListing, NoDevices) {
    const OSCLT_sSessionLogDescriptorType d = descriptor();
    // A non-null pointer and a count of 99 go in, so the null and zero checked afterwards prove
    // that the call writes both outputs even for an empty list.
    OSCLT_sVaZEServerType* servers = reinterpret_cast<OSCLT_sVaZEServerType*>(&servers);
    std::uint32_t n = 99;
    EXPECT_EQ(osClt_ListConnectedVaZEServers(&d, &servers, &n), 0);
    EXPECT_EQ(servers, nullptr);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(osClt_ListConnectedVaZEServers(nullptr, &servers, &n), -1100);
    EXPECT_EQ(osClt_ListConnectedVaZEServers(&d, nullptr, &n), -1100);
    EXPECT_EQ(osClt_ListConnectedVaZEServers(&d, &servers, nullptr), -1100);
    osClt_FreeVaZEServerArray(nullptr, 3);
}

TEST_F(VazeListing, ServersPortsAndPaths) {
    // With its terminator the identifier takes 127 bytes, 0x7F, the largest length that fits below
    // the flag bit 0x80 in the record's length byte.
    const std::string long_id = "VAZE-" + std::string(121, 'i');  // 126 characters, the most a record carries
    const std::string long_dev = "sg" + std::string(80, 'd');
    // sg0 and sg1 share both names and so are two paths to one port; sg2 is a second port of the
    // same server. With sg3 and the long device, five nodes make three servers.
    bus.add("sg0", kNodeA, 0xA1, {Served{"VAZE-one", "first", 0x03}});
    bus.add("sg1", kNodeA, 0xA1, {Served{"VAZE-one", "first", 0x03}});
    bus.add("sg2", kNodeB, 0xB1, {Served{"VAZE-one", "first", 0x03}});
    bus.add("sg3", kNodeA, 0xA2, {Served{"VAZE-two", "", 0x0C}});
    bus.add(long_dev, kNodeB, 0xB2, {Served{long_id, std::string(255, 'a'), 0x01}});
    const OSCLT_sSessionLogDescriptorType d = descriptor();
    OSCLT_sVaZEServerType* servers = nullptr;
    std::uint32_t n = 0;
    ASSERT_EQ(osClt_ListConnectedVaZEServers(&d, &servers, &n), 0);
    ASSERT_EQ(n, 3u);
    ASSERT_NE(servers, nullptr);
    const OSCLT_sVaZEServerType *one = nullptr, *two = nullptr, *big = nullptr;
    for (std::uint32_t i = 0; i < n; ++i) {
        // The order of the array is not assumed. Whatever is neither of the two short names lands
        // in big, and the check after the loop fails if one of the three was not met.
        const std::string id = servers[i].Identifier.String;
        (id == "VAZE-one" ? one : id == "VAZE-two" ? two : big) = &servers[i];
    }
    ASSERT_TRUE(one && two && big);
    EXPECT_TRUE(one->SupportTCPOverIPv6 && one->SupportTCPOverIPv4);
    EXPECT_FALSE(one->SupportUDPOverIPv6 || one->SupportUDPOverIPv4);
    EXPECT_TRUE(two->SupportUDPOverIPv6 && two->SupportUDPOverIPv4 && !two->SupportTCPOverIPv4);
    EXPECT_STREQ(one->Alias.String, "first");
    EXPECT_EQ(one->Alias.StringSize, 5u);
    ASSERT_EQ(one->NumDiscoveredPorts, 2);
    for (int p = 0; p < 2; ++p) {
        const OSCLT_sVaZEPortType& port = one->DiscoveredPorts[p];
        EXPECT_EQ(port.ScsiPeripheralDeviceType, 3);
        // Node A's port was added as sg0 and sg1, node B's as sg2 alone. Path order is left open,
        // so just the "/dev/sg" prefix and the length of 8 are checked.
        EXPECT_EQ(port.NumPaths, port.WWNN == kNodeA ? 2u : 1u);
        for (std::uint32_t k = 0; k < port.NumPaths; ++k) {
            EXPECT_EQ(std::string(port.pPaths[k].String, 7), "/dev/sg");
            EXPECT_EQ(port.pPaths[k].StringSize, 8u);
        }
    }
    EXPECT_EQ(big->Identifier.StringSize, 126u);
    EXPECT_EQ(std::string(big->Identifier.String), long_id);
    // 255 is the most that the record's single alias length byte can state.
    EXPECT_EQ(big->Alias.StringSize, 255u);
    ASSERT_EQ(big->NumDiscoveredPorts, 1);
    ASSERT_EQ(big->DiscoveredPorts[0].NumPaths, 1u);
    // The link keeps 61 characters of a device path; the listing copies what it got.
    const OSCLT_sVaZEPathType& path = big->DiscoveredPorts[0].pPaths[0];
    EXPECT_EQ(path.StringSize, 61u);
    // The 61 characters are the 5 of "/dev/" and the first 56 of the 82-character device name.
    EXPECT_EQ(std::string(path.String), ("/dev/" + long_dev).substr(0, 61));
    osClt_FreeVaZEServerArray(servers, n);
}

}  // namespace
