// The Fibre Channel link's sockets over the fake bus: discovery, cache, port locks, the
// connection procedure, packets with the appliance's flow control, texts and listing.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "vaze_fake_bus.hpp"
#include "vaze_tcp_peer.hpp"

namespace {

using vaze_fake::Fault;
using vaze_fake::Served;
using Bytes = std::vector<std::uint8_t>;

// Two node names are enough to tell ports that share a node from ports that don't, which the tests
// on port order and redirected connects depend on.
constexpr std::uint64_t kNodeA = 0x5000A00000000000ull;
constexpr std::uint64_t kNodeB = 0x5000B00000000000ull;

// Fixture for most of the socket tests. Its members put a fake bus, clock and log in place and run
// a TCP peer that echoes what it gets. GoogleTest builds a new fixture for each test, but the
// library's device cache outlives it and has to be emptied by hand.
class VazeSocket : public ::testing::Test {
  protected:
    // A cache filled by an earlier test would be served to the next socket without a scan, and
    // that socket would then list devices of a bus that is gone.
    void SetUp() override { vaze_lib_cache_exit_module(); }
    void TearDown() override { vaze_lib_cache_exit_module(); }

    // Family 2, type 1 and protocol 0 form a combination the library accepts;
    // CreateAndConnectArguments covers refused ones. The caller owns the socket and must close it.
    VDVSOCK* open_socket(int level = 3) { return vederivi_socket(2, 1, 0, lines.arg(), level); }
    // The checks here are EXPECT_ because ASSERT_ can't be used in a function that returns a
    // value. On failure the error code is printed in hex, the form in which the tests write it.
    VDVSOCK* connected(const char* id, int level = 3) {
        VDVSOCK* s = open_socket(level);
        EXPECT_NE(s, nullptr);
        EXPECT_EQ(vederivi_connect(s, id, peer.port()), 0) << std::hex << vederivi_get_error(s);
        return s;
    }
    // Matches on the identifier and not on the alias, and returns the device paths in the order
    // vaze_lib_ports_of yields them. An unknown identifier gives an empty list.
    std::vector<std::string> devices_of(const VDVSOCK* s, const char* id) {
        std::vector<std::string> out;
        for (const vederivi_fcp_target* t = s->targets; t != nullptr; t = t->next)
            if (std::strcmp(t->identifier, id) == 0)
                for (const vederivi_fcp_port* p : vaze_lib_ports_of(t)) out.emplace_back(p->device);
        return out;
    }
    // Counts the commands the fake bus has recorded since it was last cleared. A service action of
    // -1 takes in the different forms of a command, such as the standard inquiry and page 83h, and
    // an empty node name counts across all devices.
    int count(int op, int sa, const std::string& node = "") {
        int n = 0;
        for (auto& c : bus.commands(op, sa))
            if (node.empty() || c.node == node) ++n;
        return n;
    }
    // Builds a fault that answers a matching command with the sense code asc. The first "after"
    // matches pass untouched and the next "times" are refused, so times 1 and after 1 hit just the
    // second command.
    static Fault check_on(int op, int sa, int asc, int times = 1, int after = 0) {
        Fault f;
        f.op = op;
        f.sa = sa;
        f.asc_ascq = asc;
        f.count = times;
        f.after = after;
        return f;
    }

    vaze_fake::Bus bus;
    vaze_fake::Time time;
    vaze_fake::Lines lines;
    VazeTcpPeer peer{VazeTcpPeer::Mode::Echo};
};

// The i >> 9 term adds one for every 512 bytes, because i * 131 alone repeats every 256. With seed
// 1, byte 0 is 7 and byte 512 is 8, so data shifted by 4096 bytes no longer compares equal.
Bytes pattern(std::size_t n, unsigned seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 131u + seed * 7u + (i >> 9)) & 0xFF);
    return b;
}

// ---------------------------------------------------------------------------
// Discovery and cache
// ---------------------------------------------------------------------------
TEST_F(VazeSocket, ScanPicksVaZEDevices) {
    bus.add("sg0", kNodeA, 1, {Served{"T1", "one"}}).sys_type = -1;  // type file unreadable: probed
    bus.add("sg1", kNodeA, 2, {Served{"T5", ""}}).sys_type = 5;      // not a processor: skipped
    bus.add("sg2", kNodeA, 3, {Served{"T6", ""}}).revision = "VDV2";
    bus.add("sg3", kNodeA, 4, {Served{"T7", ""}}).char_device = false;
    bus.add("sg4", kNodeA, 5, {Served{"T2", "two"}});
    // The same identifier as sg4 but on the other node, with LUN 9 and vdvN 1. The scan has to
    // join both devices into one target with two ports while keeping these values on the right
    // port.
    bus.add("sg5", kNodeB, 6, {Served{"T2", "two", 0x03, 9, 1}});
    // The vendor field of a SCSI inquiry is eight characters padded with spaces, hence the three
    // trailing blanks.
    bus.add("sga", kNodeB, 7, {Served{"T8", ""}}).vendor = "OTHER   ";
    VDVSOCK* s = open_socket();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(vederivi_get_error(s), 0);
    EXPECT_EQ(devices_of(s, "T1"), (std::vector<std::string>{"/dev/sg0"}));
    EXPECT_EQ(devices_of(s, "T2").size(), 2u);
    int targets = 0;
    for (const vederivi_fcp_target* t = s->targets; t != nullptr; t = t->next) ++targets;
    EXPECT_EQ(targets, 2);
    // Neither device may get even an inquiry: sg1 is ruled out by its type file and sg3 because it
    // isn't a character device. The revision of sg2 can only be learned by asking, so one standard
    // inquiry is expected there.
    EXPECT_EQ(count(0x12, -1, "sg1"), 0);
    EXPECT_EQ(count(0x12, -1, "sg3"), 0);
    EXPECT_EQ(count(0x12, 0, "sg2"), 1);
    for (const vederivi_fcp_target* t = s->targets; t != nullptr; t = t->next) {
        if (std::strcmp(t->identifier, "T2") != 0) continue;
        for (const vederivi_fcp_port* p : vaze_lib_ports_of(t)) {
            if (std::strcmp(p->device, "/dev/sg5") != 0) continue;
            EXPECT_EQ(p->wwnn, kNodeB);
            EXPECT_EQ(p->wwpn, 6u);
            EXPECT_EQ(p->lun8, 9);
            EXPECT_EQ(p->vdvN, 1);
            EXPECT_EQ(p->scsi_peripheral_device_type, 3);
        }
    }
    vederivi_close(s);

    // A revision other than VDV1 alone: no target, and a scan error of 0 becomes 8019h.
    vaze_lib_cache_exit_module();
    // From here the library talks to this second bus. The T1 and T2 devices of the fixture's bus
    // must not show up, or the target list below would not be empty.
    vaze_fake::Bus other;
    other.add("sg0", kNodeA, 1, {Served{"T6", ""}}).revision = "VDV2";
    VDVSOCK* none = open_socket();
    // A failed scan still yields a socket, which carries the error and has to be closed like any
    // other.
    EXPECT_EQ(none->targets, nullptr);
    EXPECT_EQ(vederivi_get_error(none), 0x8019);
    vederivi_close(none);
}

TEST_F(VazeSocket, ScanErrors) {
    struct Case {
        int open_errno, read_errno, device_open_errno;
        vdvsock_error_t error;
    };
    // A directory that cannot be opened or read, and devices that cannot be opened
    // (EACCES 8554h and EBUSY 8558h are kept; the code of no devices stands for the rest).
    const Case cases[] = {{EACCES, 0, 0, 0x8019}, {0, EIO, 0, 0x8019}, {0, 0, EACCES, 0x8554}, {0, 0, EBUSY, 0x8019}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        // Each round starts with an empty cache, so the socket has to scan and meet the errors set
        // up for that round.
        vaze_lib_cache_exit_module();
        vaze_fake::Bus b;
        b.add("sg0", kNodeA, 1, {Served{"T1", ""}}).open_errno = c.device_open_errno;
        b.dir_open_errno = c.open_errno;
        b.dir_read_errno = c.read_errno;
        VDVSOCK* s = vederivi_socket(2, 1, 0, lines.arg(), 1);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(vederivi_get_error(s), c.error);
        vederivi_close(s);
    }
    // Errno 13 is EACCES and 5 is EIO on Linux. The lines of the earlier rounds are still in the
    // log after the loop, and both messages appear even at log level 1.
    EXPECT_TRUE(vaze_fake::Lines::has("opendir failed, dir_name:/dev errno:13"));
    EXPECT_TRUE(vaze_fake::Lines::has("readdir_r error, errno:5"));
}

TEST_F(VazeSocket, CacheServesNewSocketsAndHeldDevices) {
    bus.add("sg0", kNodeA, 1, {Served{"T1", ""}});
    bus.add("sg1", kNodeA, 2, {Served{"T2", ""}});
    // While this socket is connected it holds sg0, which is what the rescans of the other socket
    // below have to work around.
    VDVSOCK* a = connected("T1");
    bus.clear_commands();
    VDVSOCK* b = open_socket();
    EXPECT_TRUE(bus.commands().empty());  // the cache held the whole list
    EXPECT_EQ(devices_of(b, "T1").size(), 1u);

    // A rescan does not open the device another socket holds: it comes from the cache.
    vaze_lib_scan_devices(b);
    // No inquiry reached sg0 during the rescan, yet T1 is still listed, so its entry can only have
    // come from the cache.
    EXPECT_EQ(count(0x12, -1, "sg0"), 0);
    EXPECT_EQ(devices_of(b, "T1"), (std::vector<std::string>{"/dev/sg0"}));
    EXPECT_TRUE(vaze_fake::Lines::has("Recovered info for device: /dev/sg0"));
    // Without a cache that knows it, the held device is left out.
    vaze_cache_trash();
    // With the cache thrown away, the scan can still ask sg1 and finds T2, but has no source left
    // for the held sg0.
    vaze_lib_scan_devices(b);
    EXPECT_TRUE(devices_of(b, "T1").empty());
    EXPECT_EQ(devices_of(b, "T2").size(), 1u);
    vederivi_close(b);
    vederivi_close(a);

    // A data entry of 256 bytes or more leaves the cache empty: the next socket scans again.
    vaze_lib_cache_exit_module();
    vaze_fake::Bus long_names;
    // The name has 302 characters, or 307 with "/dev/" in front, well over the 256-byte limit of a
    // cache entry.
    long_names.add(std::string("sg") + std::string(300, 'x'), kNodeA, 1, {Served{"T3", ""}});
    VDVSOCK* c = open_socket();
    // The limit affects the cache alone: the socket that did the scan keeps its full list of
    // devices.
    EXPECT_EQ(devices_of(c, "T3").size(), 1u);
    EXPECT_EQ(vaze_lib_cache_size(), 0u);
    vederivi_close(c);
}

TEST_F(VazeSocket, TargetsByIdentifierOrAlias) {
    // Two targets share this alias, so connecting by it is ambiguous and must fail with 8008h
    // instead of picking one. An alias that belongs to a single target, like "third", works as
    // well as an identifier.
    bus.add("sg0", kNodeA, 1, {Served{"T1", "shared"}});
    bus.add("sg1", kNodeA, 2, {Served{"T2", "shared"}});
    bus.add("sg2", kNodeA, 3, {Served{"T3", "third"}});
    struct Case {
        const char* id;
        int result;
        vdvsock_error_t error;
    };
    const Case cases[] = {{"T1", 0, 0}, {"third", 0, 0}, {"shared", -1, 0x8008}, {"nobody", -1, 0x8004}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // A new socket for each case, since a connected one refuses a second connect and, after
        // success, has dropped the other targets from its list.
        VDVSOCK* s = open_socket();
        EXPECT_EQ(vederivi_connect(s, c.id, peer.port()), c.result);
        EXPECT_EQ(vederivi_get_error(s), c.error);
        if (c.result == 0) {
            int targets = 0;
            for (const vederivi_fcp_target* t = s->targets; t != nullptr; t = t->next) ++targets;
            EXPECT_EQ(targets, 1);  // a connected socket keeps only its target
        }
        vederivi_close(s);
    }
    EXPECT_TRUE(vaze_fake::Lines::has("Failed to connect to: 'nobody'"));
}

// ---------------------------------------------------------------------------
// Port locks
// ---------------------------------------------------------------------------
TEST_F(VazeSocket, PortLockBetweenSockets) {
    bus.add("sg0", kNodeA, 1, {Served{"T1", ""}});
    VDVSOCK* a = connected("T1");
    VDVSOCK* b = open_socket();
    // T1 has one port and the first socket holds it. Within one process this is reported as 800Bh,
    // unlike the lock error that another process gets in the next test.
    EXPECT_EQ(vederivi_connect(b, "T1", peer.port()), -1);
    EXPECT_EQ(vederivi_get_error(b), 0x800B);
    vederivi_close(a);
    VDVSOCK* c = open_socket();
    // Closing the first socket gave the port back, so a newly opened one can take it.
    EXPECT_EQ(vederivi_connect(c, "T1", peer.port()), 0);
    vederivi_close(c);
    vederivi_close(b);
}

TEST_F(VazeSocket, PortLockRefusedOrHeldByAnotherProcess) {
    bus.add("sg0", kNodeA, 1, {Served{"T1", ""}});
    int go[2], done[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(done), 0);
    // The peer has to be listening before the fork, so that the child's copy already holds a
    // usable port number.
    peer.wait_listening();
    // The fork comes before the parent connects, so the child knows nothing of the parent's socket
    // and has to run into the lock itself.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        char c = 0;
        // Blocks until the parent has connected and written its byte. Without this wait the child
        // could take the port first.
        if (read(go[0], &c, 1) != 1) _exit(3);
        VDVSOCK* s = vederivi_socket(2, 1, 0, nullptr, 0);
        const int rc = vederivi_connect(s, "T1", peer.port());
        const vdvsock_error_t e = vederivi_get_error(s);
        // Lock errors are 8600h plus the errno, and 860Dh would mean missing rights (errno 13)
        // instead of a port in use. The child reports through its exit code, 0 for the expected
        // refusal, and _exit keeps it from running the parent's cleanup and the rest of the tests.
        _exit(rc == -1 && (e & 0xFF00) == 0x8600 && e != 0x860D ? 0 : 1);
    }
    VDVSOCK* a = connected("T1");
    ASSERT_EQ(write(go[1], "x", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    vederivi_close(a);
    for (int fd : {go[0], go[1], done[0], done[1]}) close(fd);

    // A lock refused for lack of rights.
    bus.node("sg0")->lock_errno = EACCES;
    // The refused lock carries EACCES, errno 13 or 0Dh, so 8600h + 0Dh gives the 860Dh expected
    // below.
    VDVSOCK* s = open_socket();
    EXPECT_EQ(vederivi_connect(s, "T1", peer.port()), -1);
    EXPECT_EQ(vederivi_get_error(s), 0x860D);
    vederivi_close(s);
}

// ---------------------------------------------------------------------------
// Connection procedure
// ---------------------------------------------------------------------------
vederivi_fcp_target* manual_target(const std::vector<std::pair<const char*, std::uint64_t>>& ports) {
    // Builds a target by hand, without a scan. It uses calloc and strdup because the result is
    // given to vaze_lib_free_target. The zeroed memory also ends the port list, and the tail
    // pointer keeps the ports in the order given.
    auto* t = static_cast<vederivi_fcp_target*>(std::calloc(1, sizeof(vederivi_fcp_target)));
    vederivi_fcp_port** tail = &t->ports;
    for (auto& [name, wwnn] : ports) {
        auto* p = static_cast<vederivi_fcp_port*>(std::calloc(1, sizeof(vederivi_fcp_port)));
        p->device = strdup(name);
        p->wwnn = wwnn;
        *tail = p;
        tail = &p->next;
    }
    return t;
}

TEST(VazePortOrder, NeighboursOnDifferentNodes) {
    VDVSOCK s{};
    // Descriptor 0 is a valid one, so a zeroed socket must be marked as having no open device.
    s.drv.fd = -1;
    vederivi_fcp_target* t = manual_target({{"A1", 0xA}, {"B1", 0xB}, {"A2", 0xA}, {"B2", 0xB}, {"A3", 0xA}});
    vaze_lib_sort_ports(&s, t);
    std::vector<std::string> order;
    for (const vederivi_fcp_port* p : vaze_lib_ports_of(t)) order.emplace_back(p->device);
    // With three ports on node A and two on B, the only way to keep neighbours on different nodes
    // is to alternate, starting and ending with A.
    EXPECT_EQ(order, (std::vector<std::string>{"A3", "B1", "A2", "B2", "A1"}));
    vaze_lib_free_target(&s, t);

    // Seventeen nodes: the port of the last one is dropped (and freed).
    std::vector<std::pair<const char*, std::uint64_t>> many;
    static const char* names[] = {"n0", "n1", "n2",  "n3",  "n4",  "n5",  "n6",  "n7", "n8",
                                  "n9", "nA", "nB", "nC", "nD", "nE", "nF", "nG"};
    // Each port gets its own node, from 100h to 110h, so the limit of sixteen nodes is passed by
    // exactly one, nG.
    for (std::uint64_t i = 0; i < 17; ++i) many.push_back({names[i], 0x100 + i});
    t = manual_target(many);
    vaze_lib_sort_ports(&s, t);
    const auto kept = vaze_lib_ports_of(t);
    ASSERT_EQ(kept.size(), 16u);
    for (const vederivi_fcp_port* p : kept) EXPECT_STRNE(p->device, "nG");
    vaze_lib_free_target(&s, t);
}

TEST_F(VazeSocket, SwitchPortRequestThenForcedPass) {
    bus.add("sg0", kNodeA, 1, {Served{"T1", ""}});
    bus.add("sg1", kNodeA, 2, {Served{"T1", ""}});
    bus.add("sg2", kNodeB, 3, {Served{"T1", ""}});
    for (const char* n : {"sg0", "sg1", "sg2"}) {
        // A hundred repeats keep the redirect from running out during the test. Since the mask
        // limits it to connects with bit 40h set, just a forced connect can succeed.
        Fault f = check_on(0xA3, 0x3F, 0xCA0B, 100);
        f.b2_mask = 0x40;
        f.b2_value = 0x40;  // only unforced connects are redirected
        bus.node(n)->faults.push_back(f);
    }
    VDVSOCK* s = connected("T1");
    const auto connects = bus.commands(0xA3, 0x3F);
    // There are three ports but one attempt per node before force is used: the two unforced
    // connects mark both nodes, and the third goes through with bit 40h cleared.
    ASSERT_EQ(connects.size(), 3u);
    EXPECT_EQ(connects[0].cdb[2] & 0x40, 0x40);
    EXPECT_EQ(connects[1].cdb[2] & 0x40, 0x40);
    EXPECT_EQ(connects[2].cdb[2] & 0x40, 0);
    // The first refusal marks the whole node: the second unforced attempt goes to the other node.
    const bool first_on_a = connects[0].node != "sg2";
    // The start port is random, so the test accepts either order: first a port of node A and then
    // sg2, or first sg2 and then a port of node A.
    EXPECT_EQ(connects[1].node == "sg2", first_on_a);
    vederivi_close(s);
}

TEST_F(VazeSocket, RandomStartPort) {
    for (const char* n : {"sg0", "sg1", "sg2"}) {
        bus.add(n, kNodeA, 1, {Served{"T1", ""}}).faults.push_back(check_on(0xA3, 0x3F, 0xCA03, 100));
    }
    VDVSOCK* s = open_socket();
    // The order is noted before connecting, to be compared with the order of the attempts
    // afterwards.
    std::vector<std::string> ports;
    for (const vederivi_fcp_port* p : vaze_lib_ports_of(s->targets)) ports.emplace_back(p->device);
    ASSERT_EQ(ports.size(), 3u);
    const unsigned seed = 4242;
    const unsigned previous = vaze_lib_set_random_seed(seed);
    // rand_r changes the seed it is given, so the expected draw is worked out on a copy.
    unsigned copy = seed;
    const unsigned k = static_cast<unsigned>(rand_r(&copy)) % 3;
    EXPECT_EQ(vederivi_connect(s, "T1", peer.port()), -1);
    EXPECT_EQ(vederivi_get_error(s), 0xCA03);
    const auto connects = bus.commands(0xA3, 0x3F);
    ASSERT_GE(connects.size(), 3u);
    // The attempts begin one past the drawn number and wrap around. With k = 2 the order is ports
    // 0, 1, 2; with k = 0 it is 1, 2, 0.
    for (unsigned i = 0; i < 3; ++i) EXPECT_EQ("/dev/" + connects[i].node, ports[(k + 1 + i) % 3]) << i;
    // Every port failed: one full rescan gives each a second attempt, no more.
    EXPECT_EQ(connects.size(), 6u);
    // The seed outlives the socket, so the previous one is put back for the tests that follow.
    vaze_lib_set_random_seed(previous);
    vederivi_close(s);
}

TEST_F(VazeSocket, IdentityMismatchLeadsToOneRescan) {
    bus.add("sg0", kNodeA, 1, {Served{"T1", ""}});
    VDVSOCK* s = open_socket();
    // The device now serves another target; the target moved to a new device.
    bus.node("sg0")->serves = {Served{"T9", "nine"}};
    bus.add("sg1", kNodeB, 2, {Served{"T1", ""}});
    bus.clear_commands();
    // The socket still believes that sg0 leads to T1. It connects there, sees T9 answer,
    // disconnects, scans again and reaches T1 through sg1, all within this one call.
    ASSERT_EQ(vederivi_connect(s, "T1", peer.port()), 0);
    EXPECT_EQ(count(0xA4, 0x3F, "sg0"), 1);          // disconnected from the wrong target
    EXPECT_EQ(count(0x12, -1, "sg1"), 2);            // one rescan (standard and page 83h)
    vaze_connection_info_t info{};
    EXPECT_GT(vaze_lib_connection_details(s, &info), 0);
    EXPECT_NE(std::string(info.Path).find("/dev/sg1"), std::string::npos);
    EXPECT_TRUE(vaze_fake::Lines::has("Identifier mismatch: Expected connect to T1 but actually connected to ID:T9"));
    vederivi_close(s);

    // A port whose discovery answer has no record with its vdvN fails the check.
    vaze_lib_cache_exit_module();
    vaze_fake::Bus b;
    b.add("sg0", kNodeA, 1, {Served{"T1", ""}});
    VDVSOCK* t = open_socket();
    // The identifier stays the same but the instance number is now 1, so the number learned by the
    // earlier scan no longer appears in the answer.
    b.node("sg0")->serves = {Served{"T1", "", 0x03, 0, 1}};
    EXPECT_EQ(vederivi_connect(t, "T1", peer.port()), 0);  // after the rescan, through instance 1
    EXPECT_TRUE(vaze_fake::Lines::has("Discovery failed or VdvN not found in discovery data"));
    EXPECT_EQ(t->current_target->current_port->vdvN, 1);
    vederivi_close(t);
}

// ---------------------------------------------------------------------------
// Socket calls
// ---------------------------------------------------------------------------
TEST_F(VazeSocket, CreateAndConnectArguments) {
    // A wrong type, family or protocol gives no socket at all, so there is no error code to ask
    // for. A scan that finds nothing does return a socket.
    EXPECT_EQ(vederivi_socket(2, 2, 0, nullptr, 1), nullptr);
    EXPECT_EQ(vederivi_socket(3, 1, 0, nullptr, 1), nullptr);
    EXPECT_EQ(vederivi_socket(2, 1, 6, nullptr, 1), nullptr);
    // Family 10, which is AF_INET6 on Linux, is accepted like 2. The bus is still empty here,
    // hence 8019h.
    VDVSOCK* none = vederivi_socket(10, 1, 0, lines.arg(), 1);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(vederivi_get_error(none), 0x8019);
    // The listing call has no socket to keep an error in, so it returns the code negated; a result
    // of zero or more is a count of servers.
    EXPECT_EQ(vederivi_discover_servers_extended(nullptr, 0, nullptr, lines.arg(), 1), -0x8019);
    vederivi_close(none);

    bus.add("sg0", kNodeA, 1, {Served{"T1", ""}});
    VDVSOCK* s = open_socket();
    // 255 characters is the longest name accepted. One more is refused as a bad argument before
    // any lookup, while 255 gets as far as the search and fails with 8004h.
    EXPECT_EQ(vederivi_connect(s, std::string(256, 'x').c_str(), peer.port()), -1);
    EXPECT_EQ(vederivi_get_error(s), 0x8005);
    EXPECT_EQ(vederivi_connect(s, nullptr, peer.port()), -1);
    EXPECT_EQ(vederivi_get_error(s), 0x8005);
    EXPECT_EQ(vederivi_connect(s, std::string(255, 'x').c_str(), peer.port()), -1);
    EXPECT_EQ(vederivi_get_error(s), 0x8004);  // accepted, just unknown
    vederivi_close(s);
    s = connected("T1");
    EXPECT_EQ(vederivi_connect(s, "T1", peer.port()), -1);
    EXPECT_EQ(vederivi_get_error(s), 0x8003);
    vederivi_close(s);
    EXPECT_EQ(vederivi_get_error(nullptr), 0x8002);
    EXPECT_EQ(vederivi_close(nullptr), -1);
}

TEST_F(VazeSocket, SendInPacketsWithTheirBits) {
    bus.add("sg0", kNodeA, 1, {Served{"T1", ""}});
    VDVSOCK* s = connected("T1");
    const Bytes data = pattern(0x100000, 1);
    // Drops what was recorded earlier, so that index 0 is the first packet of this send.
    bus.packets_.clear();
    ASSERT_EQ(vederivi_send(s, data.data(), static_cast<int>(data.size()), 0, 14400), 0x100000);
    ASSERT_EQ(bus.packets_.size(), 2u);
    // In byte 2, 04h marks the first packet and 10h says that more follow, which makes 14h. The
    // second packet is neither first nor followed by another, so it is 00h.
    EXPECT_EQ(bus.packets_[0].cdb[2], 0x14);
    EXPECT_EQ(bus.packets_[1].cdb[2], 0x00);
    // Packet numbers are one byte wide and wrap from 255 to 0; the cast makes the comparison hold
    // there too.
    EXPECT_EQ(bus.packets_[1].cdb[5], static_cast<std::uint8_t>(bus.packets_[0].cdb[5] + 1));
    EXPECT_EQ(bus.packets_[0].length, 0x80000u);
    Bytes back(data.size());
    ASSERT_EQ(vederivi_recv(s, back.data(), static_cast<int>(back.size()), 0, 14400), 0x100000);
    EXPECT_EQ(back, data);
    vederivi_close(s);
}

TEST_F(VazeSocket, SendFlowControl) {
    vaze_fake::Node& n = bus.add("sg0", kNodeA, 1, {Served{"T1", ""}});
    VDVSOCK* s = connected("T1");
    const Bytes data = pattern(0x100000, 2);
    struct Case {
        const char* what;
        Fault fault;
        int result;
        vdvsock_error_t error;
    };
    // The first packet passes and the second is answered with a request to go back to byte 4096.
    Fault resend = check_on(0xA4, 0x5F, 0xCA12, 1, 1);
    resend.info = 4096;
    // The offset equals the buffer length, so no byte is left to resend and the send must fail.
    // This case has to stay last: anything its first packet leaves in the stream then comes after
    // the four copies compared at the end.
    Fault past_end = check_on(0xA4, 0x5F, 0xCA12, 1, 1);
    past_end.info = 0x100000;
    const Case cases[] = {
        {"resend from 4096", resend, 0x100000, 0},
        {"low on memory, resend", check_on(0xA4, 0x5F, 0xCA0D, 3), 0x100000, 0},
        {"window full", check_on(0xA4, 0x5F, 0xCA0C, 5), 0x100000, 0},
        {"window changed", check_on(0xA4, 0x5F, 0xCA0E, 1), 0x100000, 0},
        {"target out of memory", check_on(0xA4, 0x5F, 0xCA10, 1), -1, 0xCA10},
        {"resend offset beyond the buffer", past_end, -1, 0x8005},
    };
    std::size_t echoed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        n.faults = {c.fault};
        // The counts of matches have to be cleared along with the faults, or the "after" and
        // "times" of a new fault would start from the previous case.
        n.matched.clear();
        bus.packets_.clear();
        vaze_fake::Time::sleeps().clear();
        EXPECT_EQ(vederivi_send(s, data.data(), static_cast<int>(data.size()), 0, 14400), c.result);
        EXPECT_EQ(vederivi_get_error(s), c.error);
        if (c.result > 0) echoed += data.size();
        // Sending resumes at 4096 with a full packet of 80000h bytes, up to 81000h. The last
        // packet covers the remaining 7F000h, which is 80000h - 4096.
        if (c.fault.info == 4096) {
            ASSERT_EQ(bus.packets_.size(), 3u);
            EXPECT_EQ(bus.packets_[1].cdb[2], 0x12);  // resent stretch: not first, more follow, resend
            EXPECT_EQ(bus.packets_[1].length, 0x80000u);
            EXPECT_EQ(bus.packets_[2].cdb[2], 0x00);
            EXPECT_EQ(bus.packets_[2].length, 0x80000u - 4096u);
        }
        // Low memory is answered with a fixed pause of half a second for each refusal.
        if (c.fault.asc_ascq == 0xCA0D) {
            EXPECT_EQ(vaze_fake::Time::sleeps(), (std::vector<std::uint64_t>{500000, 500000, 500000}));
        }
        // Five refusals lead to three pauses, so two retries happen without waiting. The pauses
        // grow by 5000 microseconds each time.
        if (c.fault.asc_ascq == 0xCA0C) {
            EXPECT_EQ(vaze_fake::Time::sleeps(), (std::vector<std::uint64_t>{10000, 15000, 20000}));
        }
        // The recorded commands are not cleared between cases, so a count of one also shows that
        // none of the earlier cases sent this command.
        if (c.fault.asc_ascq == 0xCA0E) {
            EXPECT_EQ(count(0xA3, 0x7F), 1);
        }
    }
    // The peer got every byte once per successful send, nothing of a failed one beyond what was passed on.
    Bytes back(echoed);
    ASSERT_EQ(vederivi_recv(s, back.data(), static_cast<int>(echoed), 0, 14400), static_cast<int>(echoed));
    // Four of the six cases succeed, so the echoed stream must hold four full copies of the data,
    // one after another.
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin() + static_cast<long>(i * data.size()))) << i;
    vederivi_close(s);
}

TEST_F(VazeSocket, WindowThatNeverOpensFailsByTheClock) {
    vaze_fake::Node& n = bus.add("sg0", kNodeA, 1, {Served{"T1", ""}});
    VDVSOCK* s = connected("T1");
    // A million repeats can't be used up before the limit of 30 is reached. The send then ends
    // with its own timeout code, 800Ah, and not with the appliance's CA11h.
    n.faults = {check_on(0xA4, 0x5F, 0xCA11, 1000000)};
    const Bytes data = pattern(100, 3);
    EXPECT_EQ(vederivi_send(s, data.data(), 100, 0, 30), -1);
    EXPECT_EQ(vederivi_get_error(s), 0x800A);
    vederivi_close(s);
}

TEST_F(VazeSocket, ReceiveTimeoutsAndEmptyPackets) {
    vaze_fake::Node& n = bus.add("sg0", kNodeA, 1, {Served{"T1", ""}});
    VDVSOCK* s = connected("T1");
    const Bytes data = pattern(10, 4);
    Bytes back(10);
    // Each timeout uses up 60 of the limit of 14400. After 239 of them 14340 is used and the data
    // still arrives; the 240th reaches 14400 and the receive fails.
    for (int timeouts : {239, 240}) {
        SCOPED_TRACE(timeouts);
        ASSERT_EQ(vederivi_send(s, data.data(), 10, 0, 14400), 10);
        n.faults = {check_on(0xA3, 0x5F, 0xCA09, timeouts)};
        n.matched.clear();
        // The counter runs on over the life of the socket, so the test compares differences.
        const std::uint32_t before = vederivi_get_timeout_count(s);
        EXPECT_EQ(vederivi_recv(s, back.data(), 10, 0, 14400), timeouts == 239 ? 10 : -1);
        EXPECT_EQ(vederivi_get_timeout_count(s) - before, static_cast<std::uint32_t>(timeouts));
        EXPECT_EQ(vederivi_get_error(s), timeouts == 239 ? 0 : 0xCA09);
    }
    // Empty packets without end: they count against the time limit by the clock.
    Fault empty;
    empty.op = 0xA3;
    empty.sa = 0x5F;
    empty.count = 1000000;
    // Good status but no data, so the receive gets neither a timeout report nor a byte to count as
    // progress.
    empty.status = 0;
    n.faults = {empty};
    n.matched.clear();
    // Moves the fake clock on by itself, since these empty answers bring no timeouts that could be
    // counted against the limit.
    vaze_fake::Time::step_us() = 1000000;
    const std::uint8_t rx_before = s->rx_packetno;
    EXPECT_EQ(vederivi_recv(s, back.data(), 10, 0, 100), -1);
    EXPECT_EQ(vederivi_get_error(s), 0xCA09);
    EXPECT_NE(s->rx_packetno, rx_before);  // empty packets are counted as packets
    // The step is static and not part of this fixture, so it is set back to zero before the socket
    // is closed.
    vaze_fake::Time::step_us() = 0;
    vederivi_close(s);
}

TEST_F(VazeSocket, ConnectionFailureEndsTheSocket) {
    vaze_fake::Node& n = bus.add("sg0", kNodeA, 1, {Served{"T1", ""}});
    VDVSOCK* s = connected("T1");
    // The fault strikes once. The send and receive that fail afterwards do so because of the state
    // of the socket, not because of the bus.
    n.faults = {check_on(0xA3, 0x5F, 0xCA05)};
    Bytes back(10);
    EXPECT_EQ(vederivi_recv(s, back.data(), 10, 0, 14400), -1);
    EXPECT_EQ(vederivi_get_error(s), 0xCA05);
    EXPECT_EQ(vederivi_send(s, back.data(), 10, 0, 14400), -1);
    EXPECT_EQ(vederivi_recv(s, back.data(), 10, 0, 14400), -1);
    EXPECT_EQ(count(0xA3, 0x3F), 1);  // never reconnected
    vederivi_close(s);
}

TEST(VazeSocketPeer, PeerClosingOrSilent) {
    // This test needs peers of its own kind and so doesn't use the fixture. It has to empty the
    // cache itself, here and at the end.
    vaze_lib_cache_exit_module();
    vaze_fake::Bus bus;
    vaze_fake::Time time;
    vaze_fake::Lines lines;
    bus.add("sg0", kNodeA, 1, {Served{"T1", ""}});
    {
        // This peer closes after four bytes, which is exactly what the send below delivers.
        VazeTcpPeer closing(VazeTcpPeer::Mode::CloseAfter, 4);
        VDVSOCK* s = vederivi_socket(2, 1, 0, lines.arg(), 1);
        ASSERT_EQ(vederivi_connect(s, "T1", closing.port()), 0);
        ASSERT_EQ(vederivi_send(s, "abcd", 4, 0, 14400), 4);
        char in[4];
        EXPECT_EQ(vederivi_recv(s, in, 4, 0, 14400), -1);
        EXPECT_EQ(vederivi_get_error(s), 0xCA04);  // the appliance reports the closed connection
        vederivi_close(s);
    }
    {
        VazeTcpPeer silent(VazeTcpPeer::Mode::Silent);
        // Shortens the fake appliance's wait for data, so that the silent peer doesn't hold up the
        // test in real time.
        bus.recv_wait_ms = 10;
        VDVSOCK* s = vederivi_socket(2, 1, 0, lines.arg(), 1);
        ASSERT_EQ(vederivi_connect(s, "T1", silent.port()), 0);
        char in[4];
        EXPECT_EQ(vederivi_recv(s, in, 4, 0, 120), -1);
        EXPECT_EQ(vederivi_get_error(s), 0xCA09);
        // A limit of 120 at 60 per timeout allows two of them.
        EXPECT_EQ(vederivi_get_timeout_count(s), 2u);
        vederivi_close(s);
    }
    vaze_lib_cache_exit_module();
}

TEST_F(VazeSocket, AppliancesTextsAreEscapedInLogLines) {
    // A line break in the identifier could start a false log line, and the escape character in the
    // alias could control a terminal. C++ ends the hex escape at the "i", which is not a hex
    // digit.
    bus.add("sg0", kNodeA, 1, {Served{"T1\nforged line", "al\x1bias"}});
    VDVSOCK* s = open_socket(4);
    ASSERT_NE(s, nullptr);
    // The line break must show up as the four characters \x0A; the second backslash is there for
    // the C++ literal.
    EXPECT_TRUE(vaze_fake::Lines::has("T1\\x0Aforged line"));
    for (auto& [level, line] : vaze_fake::Lines::lines()) {
        EXPECT_EQ(line.find("T1\nforged"), std::string::npos) << line;
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    }
    // Escaping applies to the log only, so lookups still compare the raw bytes.
    EXPECT_EQ(vederivi_connect(s, "al\x1bias", peer.port()), 0);  // found by its alias, unescaped
    vederivi_close(s);
}

TEST_F(VazeSocket, ReconnectionKeepsTheStream) {
    vaze_fake::Node& n = bus.add("sg0", kNodeA, 1, {Served{"T1", ""}});
    VDVSOCK* s = connected("T1");
    const std::uint16_t cid = s->cid;
    const Bytes data = pattern(0x100000, 5);
    Fault host1;
    host1.op = 0xA4;
    host1.sa = 0x5F;
    host1.after = 1;
    // A host error means the command itself failed on its way, without a sense code from the
    // appliance, and it makes the library reconnect.
    host1.host = 1;
    n.faults = {host1};
    Fault rx_fail;
    rx_fail.op = 0xA3;
    rx_fail.sa = 0x5F;
    rx_fail.after = 1;
    rx_fail.host = 1;
    // Both faults are set up at once because they match different commands: the second send fails
    // first, and later the second receive.
    n.faults.push_back(rx_fail);
    ASSERT_EQ(vederivi_send(s, data.data(), static_cast<int>(data.size()), 0, 14400), 0x100000);
    const auto connects = bus.commands(0xA3, 0x3F);
    ASSERT_EQ(connects.size(), 2u);
    // Bytes 3 and 4 of the connect carry the connection id, high byte first. Sending the old id
    // takes up the existing connection, and with it the data on its way, instead of starting a new
    // one.
    EXPECT_EQ((connects[1].cdb[3] << 8) | connects[1].cdb[4], cid);
    EXPECT_EQ(s->cid, cid);
    const std::uint8_t rx = s->rx_packetno;
    Bytes back(data.size());
    ASSERT_EQ(vederivi_recv(s, back.data(), static_cast<int>(back.size()), 0, 14400), 0x100000);
    EXPECT_EQ(back, data);
    // The third connect comes from the failed receive, after the first connect and the one made
    // during the send.
    EXPECT_EQ(bus.commands(0xA3, 0x3F).size(), 3u);
    const auto recvs = bus.commands(0xA3, 0x5F);
    ASSERT_GE(recvs.size(), 3u);
    // Asking again under the same number lets the lost packet be delivered once more; the next
    // number would leave a gap in the data.
    EXPECT_EQ(recvs[1].cdb[5], recvs[2].cdb[5]);  // the receive asked again with the same number
    EXPECT_EQ(recvs[0].cdb[5], rx);
    EXPECT_EQ(s->cid, cid);
    vederivi_close(s);
}

TEST_F(VazeSocket, SizeLimits) {
    bus.add("sg0", kNodeA, 1, {Served{"T1", ""}});
    VDVSOCK* s = connected("T1");
    // The limit is 1E00000h bytes, or 30 MiB, and this is one more. The null buffer can be passed
    // because the length is refused before the data is touched.
    EXPECT_EQ(vederivi_send(s, nullptr, 0x1E00001, 0, 14400), -1);
    EXPECT_EQ(vederivi_get_error(s), 0x8005);
    EXPECT_EQ(vederivi_recv(s, nullptr, 0x1E00001, 0, 14400), -1);
    EXPECT_EQ(vederivi_get_error(s), 0x8005);
    std::uint8_t b = 0;
    EXPECT_EQ(vederivi_send(s, &b, 0, 0, 14400), 0);
    vederivi_close(s);
}

TEST(VazeTexts, ErrorAndVersionTexts) {
    struct Case {
        vdvsock_error_t code;
        int len;
        std::string text;
    };
    // The text for an errno comes from the C library, so the expected string is built with
    // strerror as well. Here the low byte of 8203h is the errno, 3.
    const std::string enoent = std::string("Error opening device file directory = 3 (") + std::strerror(3) + ")";
    // The text is cut to two characters fewer than the length given: with 10, "Target N" has 8
    // characters, and with 2 just the terminating zero is left.
    const Case cases[] = {
        {0x0000, 100, "Success"},
        {0x2500, 100, "Unsupported LUN"},
        {0x8019, 100, "No VaZE devices discovered"},
        {0xCA0D, 100, "Resend Packet (Target is low on memory)"},
        {0xCA14, 100, "Zero sense with CheckCond. HyperV LIS bug?"},
        {0x8203, 100, enoent},
        {0x8454, 100, "SCSI error, driver status code = 0x54 (CreateFile/open/ioctl call failed with EACCES error)"},
        {0x8553, 100, "Failed to create/open device file, driver status code = 0x53 (Linux open failed, no sg3 driver)"},
        {0x860B, 100, std::string("Lock error reported errno 11 (") + std::strerror(11) + ") ... all devices in use ?"},
        {0x1234, 100, "Unknown error 1234"},
        {0x8004, 10, "Target N"},
        {0x8004, 2, ""},
    };
    for (const Case& c : cases) {
        char buf[128];
        // The filler makes a missing terminating zero visible, as the string read back would then
        // run on into # characters.
        std::memset(buf, '#', sizeof buf);
        EXPECT_EQ(vederivi_error_text(c.code, buf, c.len), buf);
        EXPECT_EQ(std::string(buf), c.text) << std::hex << c.code;
    }
    char buf[4] = {'#', '#', '#', '#'};
    vederivi_error_text(0x8004, buf, 1);  // no room: nothing written
    EXPECT_EQ(buf[0], '#');
    char v[100];
    // A buffer of fewer than 100 bytes is refused with null, even though the text itself is much
    // shorter.
    EXPECT_EQ(vederivi_version(v, 99), nullptr);
    EXPECT_STREQ(vederivi_version(v, 100), "VaZE:vederivi_version: Library Version : 1.42.2");
}

TEST_F(VazeSocket, ListingAndHistory) {
    // The first two devices share node and port name, so they count as two paths of one port. With
    // sg2 on the other node, T1 has two ports and three paths.
    bus.add("sg0", kNodeA, 0xA1, {Served{"T1", "one", 0x03}});
    bus.add("sg1", kNodeA, 0xA1, {Served{"T1", "one", 0x03}});
    bus.add("sg2", kNodeB, 0xB1, {Served{"T1", "one", 0x03}});
    bus.add("sg3", kNodeA, 0xA2, {Served{"T2", "", 0x82}});
    bus.add("sg4", kNodeA, 0xA3, {Served{"T3", "", 0x01}});
    // No array and no room are allowed: the call then just counts the servers.
    EXPECT_EQ(vederivi_discover_servers_extended(nullptr, 0, nullptr, lines.arg(), 1), 3);
    std::vector<vederivi_server_t> servers(2);
    // The listing allocates ExtendedPaths for each port, and the caller has to free them before
    // reusing the array. Zeroing the entries afterwards avoids a second free and shows which ones
    // the next call leaves alone.
    const auto free_paths = [&] {
        for (auto& sv : servers)
            for (auto& p : sv.DiscoveredPorts) std::free(p.ExtendedPaths);
        servers.assign(servers.size(), vederivi_server_t{});
    };
    // The result is the number of servers found, not the number filled in, so it can be larger
    // than the array.
    EXPECT_EQ(vederivi_discover_servers_extended(nullptr, 2, servers.data(), lines.arg(), 1), 3);
    free_paths();
    // With an identifier given, just the matching server is counted and filled in, and the second
    // entry stays empty.
    EXPECT_EQ(vederivi_discover_servers_extended("T2", 2, servers.data(), lines.arg(), 1), 1);
    EXPECT_STREQ(servers[0].Identifier, "T2");
    EXPECT_EQ(servers[0].SupportedProtocols, 0x82);
    EXPECT_EQ(servers[1].Identifier[0], '\0');
    free_paths();
    servers.assign(3, vederivi_server_t{});
    ASSERT_EQ(vederivi_discover_servers_extended("T1", 3, servers.data(), lines.arg(), 1), 1);
    const vederivi_server_t& t1 = servers[0];
    EXPECT_STREQ(t1.Alias, "one");
    ASSERT_EQ(t1.NoOfPortsDiscovered, 2);
    unsigned paths = 0;
    for (int i = 0; i < 2; ++i) {
        const vederivi_port_t& p = t1.DiscoveredPorts[i];
        paths += p.NoOfPaths;
        // The order of the ports is not assumed; the node name tells which one has the two paths.
        EXPECT_EQ(p.NoOfPaths, p.WWNN == kNodeA ? 2u : 1u);
        EXPECT_EQ(p.ScsiPeripheralDeviceType, 3);
        std::free(p.ExtendedPaths);
    }
    EXPECT_EQ(paths, 3u);
    std::vector<vederivi_server_t> plain(1);
    // The plain listing gives the paths as text and leaves ExtendedPaths null, so there is nothing
    // to free here.
    ASSERT_EQ(vederivi_discover_servers("T2", 1, plain.data(), lines.arg(), 1), 1);
    EXPECT_STREQ(plain[0].DiscoveredPorts[0].Paths, "/dev/sg3");
    EXPECT_EQ(plain[0].DiscoveredPorts[0].ExtendedPaths, nullptr);

    // Closing prints the last ten commands, oldest first.
    VDVSOCK* s = connected("T3");
    // Ten sends are enough to fill the history, which pushes out the commands of the connect.
    for (int i = 0; i < 10; ++i) ASSERT_EQ(vederivi_send(s, "x", 1, 0, 14400), 1);
    // Taken before the close, because closing may issue commands of its own that would shift the
    // last ten.
    const auto all = bus.commands();
    vaze_fake::Lines::lines().clear();
    vederivi_close(s);
    std::vector<std::string> history;
    for (auto& [level, line] : vaze_fake::Lines::lines())
        if (line.find("History:") != std::string::npos) history.push_back(line);
    ASSERT_EQ(history.size(), 10u);
    // Entry i of the printed history is compared with the command at size - 10 + i, so index 0 is
    // the oldest of the ten. The first two command bytes in hex are enough to recognise it.
    for (std::size_t i = 0; i < 10; ++i) {
        const auto& cdb = all[all.size() - 10 + i].cdb;
        char head[16];
        std::snprintf(head, sizeof head, ": %02X %02X ", cdb[0], cdb[1]);
        EXPECT_NE(history[i].find(head), std::string::npos) << history[i];
    }
}

}  // namespace
