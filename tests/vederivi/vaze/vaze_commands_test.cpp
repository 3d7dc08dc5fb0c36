// The Fibre Channel link's pass-through, log routine, vendor commands, answer readers and
// CRC-32C, on one device of the fake bus.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "vaze_fake_bus.hpp"
#include "vaze_tcp_peer.hpp"

namespace {

using vaze_fake::Fault;
using vaze_fake::Served;
using Bytes = std::vector<std::uint8_t>;

// A socket record as the link's internals see it, with its device open on sg0.
struct Raw {
    // Owned by this object: allocated in the constructor and freed in the destructor.
    VDVSOCK* s;
    vederivi_fcp_target target{};
    vederivi_fcp_port port{};
    char device[16] = "/dev/sg0";
    // The port and target set up here point into this object, and s has a single owner, so a Raw
    // must not be copied. The target is attached to the record only when a test calls current().
    explicit Raw(int level = 1) {
        s = static_cast<VDVSOCK*>(std::calloc(1, sizeof(VDVSOCK)));
        // The zeroed record would otherwise hold descriptor 0, which is a valid one, and look as
        // if a device were open.
        s->drv.fd = -1;
        s->log.level = level;
        s->log.arg = this;
        s->domain = 2;
        s->type = 1;
        s->protocol_version = 1;
        s->max_xfer_size = 0x80000;
        port.device = device;
        target.ports = &port;
        target.current_port = &port;
    }
    ~Raw() {
        // The device is closed first because the close works on the record that the next line
        // frees.
        vaze_lib_scsi_close_device(s);
        std::free(s);
    }
    int open() { return vaze_lib_scsi_open_devicefile(s, "/dev/sg0"); }
    void current() { s->current_target = &target; }
};

class VazeCommands : public ::testing::Test {
  protected:
    vaze_fake::Bus bus;
    vaze_fake::Time time;
    vaze_fake::Lines lines;
    // Initialized through bus, so it has to be declared after it. Tests script the device's
    // behaviour by changing this node between commands.
    vaze_fake::Node& node = bus.add("sg0", 0x5000000000000001ull, 0x5000000000000002ull, {Served{"T1", "A1"}});
};

// Bit-by-bit CRC-32C (reflected polynomial 82F63B78h), written apart from the library.
std::uint32_t crc32c_bitwise(const std::uint8_t* p, std::size_t n) {
    // Starts from all ones and returns the complement, so empty input gives 0, the value the CRC
    // test expects from the library too.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        // Handles one byte from its lowest bit up: when the bit shifted out is 1, the polynomial
        // is mixed in.
        for (int b = 0; b < 8; ++b) crc = (crc & 1) ? (crc >> 1) ^ 0x82F63B78u : crc >> 1;
    }
    return ~crc;
}

TEST_F(VazeCommands, PassThroughOutcomes) {
    struct Case {
        const char* what;
        Fault fault;
        int edom;
        int result;  // -2: the full 96 bytes
        std::uint8_t driver_status;
        std::uint8_t scsi_status;
    };
    Fault host1;
    host1.host = 1;
    Fault host7;
    host7.host = 7;
    host7.driver = 0x27;
    // A residual of -1 must not be subtracted as it stands: 255 - (-1) would claim 256 bytes in a
    // 255-byte buffer. The expected result is 255.
    host7.resid = -1;
    Fault sense;
    sense.asc_ascq = 0xCA05;
    Fault efault;
    efault.err_no = EFAULT;
    Fault eintr;
    eintr.err_no = EINTR;
    Fault other_errno;
    other_errno.err_no = EIO;
    Fault invalid;
    invalid.driver = 0x05;
    Fault host5, host6, host8, host2, host4;
    host5.host = 5;
    host6.host = 6;
    host8.host = 8;
    host2.host = 2;
    host4.host = 4;
    Fault busy;
    busy.status = 8;
    // Failures without a SCSI answer expect FFh as the SCSI status and a code in the driver
    // status. Check condition and busy are the reverse: the driver status stays 0 and the SCSI
    // status is 02h or 08h.
    const Case cases[] = {
        {"no connect", host1, 0, -1, 0x09, 0xFF},
        {"EDOM twice then good", Fault{}, 2, -2, 0x00, 0x00},
        {"EDOM four times", Fault{}, 4, -1, 0x5A, 0xFF},
        {"host 7 / driver 27h / residual -1 counts as good", host7, 0, 255, 0x00, 0x00},
        {"check condition", sense, 0, -1, 0x00, 0x02},
        {"EFAULT", efault, 0, -1, 0x5F, 0xFF},
        {"EINTR", eintr, 0, -1, 0x59, 0xFF},
        {"unlisted errno", other_errno, 0, -1, 0x5A, 0xFF},
        {"invalid request", invalid, 0, -1, 0xFF, 0xFF},
        {"abort", host5, 0, -1, 0x5C, 0xFF},
        {"parity", host6, 0, -1, 0x5D, 0xFF},
        {"reset", host8, 0, -1, 0x5E, 0xFF},
        {"bus busy", host2, 0, -1, 0x01, 0xFF},
        {"other host status without sense", host4, 0, -1, 0x42, 0xFF},
        {"busy status", busy, 0, -1, 0x00, 0x08},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Raw r;
        ASSERT_EQ(r.open(), 0);
        // The node outlives the single case, so faults and their match records from the case
        // before are removed.
        node.faults.clear();
        node.matched.clear();
        // A sense code or status of 0 is a value of its own, so these two count from 0 upward and
        // a negative number means not set. The other three fields count when they are nonzero.
        const bool faulty = c.fault.err_no || c.fault.host || c.fault.driver || c.fault.asc_ascq >= 0 ||
                            c.fault.status >= 0;
        if (faulty) {
            Fault f = c.fault;
            // Ties the fault to INQUIRY, the command sent below.
            f.op = 0x12;
            node.faults.push_back(f);
        }
        node.edom = c.edom;
        vaze_fake::Time::sleeps().clear();
        std::uint8_t buf[255];
        const int n = vaze_lib_scsi_evpd_inquiry(r.s, 0, 0, buf, 255);
        EXPECT_EQ(n, c.result == -2 ? 96 : c.result);
        EXPECT_EQ(r.s->drv.driver_status, c.driver_status);
        EXPECT_EQ(r.s->drv.scsi_status, c.scsi_status);
        // Each EDOM answer is followed by a longer wait, growing by 5000. Two such answers cost
        // two waits and then the command succeeds.
        if (c.edom == 2) {
            EXPECT_EQ(vaze_fake::Time::sleeps(), (std::vector<std::uint64_t>{5000, 10000}));
        }
        // The fourth EDOM answer ends the attempts, so there are three waits and no fourth, and
        // the call fails with driver status 5Ah.
        if (c.edom == 4) {
            EXPECT_EQ(vaze_fake::Time::sleeps(), (std::vector<std::uint64_t>{5000, 10000, 15000}));
        }
        if (c.fault.asc_ascq >= 0) {
            EXPECT_EQ(r.s->drv.addl_sense, 0xCA05);
            EXPECT_EQ(r.s->drv.sense_byte, 0x0B);
            EXPECT_EQ(r.s->drv.sense_length, 20);
        }
    }
}

TEST_F(VazeCommands, OpeningADevice) {
    struct Case {
        int open_errno;
        int version;
        std::uint8_t driver_status;
    };
    // The second row opens without an errno but reports version 20000, which is refused with 53h.
    // The rows after it each map one errno to its own driver status.
    const Case cases[] = {{0, 30536, 0x00}, {0, 20000, 0x53}, {EACCES, 30536, 0x54}, {EBUSY, 30536, 0x58},
                          {EINTR, 30536, 0x59}, {ENOMEM, 30536, 0x55}, {ENOENT, 30536, 0x50}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.driver_status);
        node.open_errno = c.open_errno;
        node.version = c.version;
        Raw r;
        EXPECT_EQ(r.open(), c.driver_status == 0 ? 0 : -1);
        EXPECT_EQ(r.s->drv.driver_status, c.driver_status);
        // A failed open must leave the descriptor negative and the extended status pointer null.
        // Both are set only when the open succeeds.
        EXPECT_EQ(r.s->drv.fd >= 0, c.driver_status == 0);
        EXPECT_EQ(r.s->drv.extended_driver_status != nullptr, c.driver_status == 0);
    }
}

TEST_F(VazeCommands, LogDepthAndLevel) {
    Raw r(2);
    r.s->log.call_depth = 3;
    // The line is above level 2 and is not printed, yet the depth still drops from 3 to 2.
    // Otherwise entries and returns would get out of step whenever the level hides them.
    vdvlog(r.s, 3 | VDVLOG_RETURN, "hidden\n");
    EXPECT_EQ(r.s->log.call_depth, 2u);
    EXPECT_TRUE(vaze_fake::Lines::lines().empty());

    r.s->log.level = 4;
    vdvlog(r.s, 4, "deep %d\n", 7);
    ASSERT_EQ(vaze_fake::Lines::lines().size(), 1u);
    // The indent is one dot and tab for each level of depth, so depth 2 gives two.
    EXPECT_EQ(vaze_fake::Lines::lines()[0].second, ".\t.\tdeep 7\n");
    EXPECT_EQ(vaze_fake::Lines::lines()[0].first, 4);

    // An API line sets the depth back to 0 and prints without an indent, which stops a leftover
    // depth from carrying into the next call.
    vdvlog(r.s, 4 | VDVLOG_API, "x\n");
    EXPECT_EQ(vaze_fake::Lines::lines().back().second, "API:x\n");
    EXPECT_EQ(r.s->log.call_depth, 0u);
    // An entry raises the depth before printing and a return lowers it after printing, so the
    // matching pair shares the same indent: depth 1 for both, then back to 0.
    vdvlog(r.s, 4 | VDVLOG_ENTRY, "in\n");
    EXPECT_EQ(vaze_fake::Lines::lines().back().second, ".\tENTRY:in\n");
    vdvlog(r.s, 4 | VDVLOG_RETURN, "out\n");
    EXPECT_EQ(vaze_fake::Lines::lines().back().second, ".\tRETURN:out\n");
    EXPECT_EQ(r.s->log.call_depth, 0u);
    // The depth stops at 16, so an entry at that depth prints without raising it.
    r.s->log.call_depth = 16;
    vdvlog(r.s, 1 | VDVLOG_ENTRY, "cap\n");
    EXPECT_EQ(r.s->log.call_depth, 16u);
    // A null socket has to be tolerated by the log routine.
    vdvlog(nullptr, 1, "nothing\n");

    char small[8];
    // Eight bytes hold seven characters and the terminator, so the copy is cut after the 6.
    vaze_lib_strncpy(small, "0123456789", sizeof small);
    EXPECT_STREQ(small, "0123456");
}

std::vector<Bytes> cdbs(vaze_fake::Bus& bus, int op, int sa) {
    std::vector<Bytes> out;
    for (auto& c : bus.commands(op, sa)) out.push_back(c.cdb);
    return out;
}

// Pads with zeros to 16 bytes. Taking int lets callers write shifts such as cid >> 8 inside the
// braces without a narrowing error, and each value is cut to its low byte here. The list must not
// hold more than 16 values.
Bytes cdb16(std::initializer_list<int> head) {
    Bytes b(16, 0);
    int i = 0;
    for (int v : head) b[static_cast<std::size_t>(i++)] = static_cast<std::uint8_t>(v);
    return b;
}

TEST_F(VazeCommands, VendorCommandBlocks) {
    VazeTcpPeer peer(VazeTcpPeer::Mode::Sink);
    Raw r;
    ASSERT_EQ(r.open(), 0);
    r.current();
    r.port.vdvN = 1;
    r.s->cid = 0x1234;
    r.s->listen_port = peer.port();
    r.s->tx_packetno = 5;
    r.s->rx_packetno = 9;
    // The port travels high byte first, right after the connection number.
    const int ph = peer.port() >> 8, pl = peer.port() & 0xFF;

    vaze_lib_do_connect(1, r.s, false);
    // A connect can replace the connection number, so 1234h is put back before each block that is
    // expected to carry 12h 34h.
    r.s->cid = 0x1234;
    r.s->domain = 10;
    vaze_lib_do_connect(1, r.s, true);
    r.s->domain = 2;
    EXPECT_EQ(cdbs(bus, 0xA3, 0x3F),
              (std::vector<Bytes>{cdb16({0xA3, 0x3F, 0xC1, 0x12, 0x34, ph, pl, 0x01, 0x2A, 0x0A}),
                                  cdb16({0xA3, 0x3F, 0x80, 0x12, 0x34, ph, pl, 0x01, 0x2A, 0x0A})}));

    r.s->cid = 0x1234;
    // The connect also sets the packet number, so it is put back to a known 5. Both blocks below
    // carry 5, which shows that the first of these sends does not advance it.
    r.s->tx_packetno = 5;
    Bytes data(0x1000, 0xAB);
    vaze_lib_send_packet(r.s, data.data(), 0x1000, true, false, false);
    // With the CRC option on, bytes 6 to 9 of the block hold the checksum of the data. Without it
    // they hold the length, here 00 00 10 00 for 1000h bytes.
    r.s->options = VDV_OPTION_CRC;
    vaze_lib_send_packet(r.s, data.data(), 0x1000, false, true, true);
    const std::uint32_t crc = crc32c_bitwise(data.data(), data.size());
    EXPECT_EQ(cdbs(bus, 0xA4, 0x5F),
              (std::vector<Bytes>{cdb16({0xA4, 0x5F, 0x94, 0x12, 0x34, 0x05, 0x00, 0x00, 0x10, 0x00}),
                                  cdb16({0xA4, 0x5F, 0xA2, 0x12, 0x34, 0x05, int(crc >> 24), int(crc >> 16) & 0xFF,
                                         int(crc >> 8) & 0xFF, int(crc) & 0xFF})}));

    r.s->options = 0;
    r.s->cid = 0x1234;
    vaze_lib_get_parameters(r.s);
    EXPECT_EQ(cdbs(bus, 0xA3, 0x7F), (std::vector<Bytes>{cdb16({0xA3, 0x7F, 0x80, 0x12, 0x34, 0, 0, 0, 0x00, 0x08})}));

    std::uint8_t disc[1000];
    // The buffer size goes into bytes 8 and 9, high byte first: 1000 is 03E8h.
    vaze_lib_do_vederivi_discovery(r.s, 0, disc, 1000);
    EXPECT_EQ(cdbs(bus, 0xA3, 0x1F), (std::vector<Bytes>{cdb16({0xA3, 0x1F, 0x00, 0, 0, 0, 0, 0, 0x03, 0xE8})}));

    r.s->cid = 0x1234;
    vaze_lib_do_disconnect(r.s);
    EXPECT_EQ(cdbs(bus, 0xA4, 0x3F), (std::vector<Bytes>{cdb16({0xA4, 0x3F, 0x80, 0x12, 0x34})}));

    std::uint8_t page[255];
    // The length field used here is a single byte and 300 is 12Ch, so the request must be limited
    // to FFh. That is also the size of the page buffer.
    vaze_lib_scsi_evpd_inquiry(r.s, 1, 0x83, page, 300);
    vaze_lib_scsi_test_unit_ready(r.s);
    const auto all = bus.commands();
    EXPECT_EQ(all[all.size() - 2].cdb, (Bytes{0x12, 0x01, 0x83, 0x00, 0xFF, 0x00}));
    EXPECT_EQ(all.back().cdb, (Bytes{0, 0, 0, 0, 0, 0}));
}

TEST_F(VazeCommands, SpareCalls) {
    Raw r;
    ASSERT_EQ(r.open(), 0);
    std::vector<std::uint8_t> big(0x1234);
    // This form has a two-byte length: 1234h appears as 12h 34h in bytes 3 and 4, and the full
    // amount is also the transfer length.
    vaze_lib_scsi_ext_inquiry(r.s, 1, 1, 0x80, big.data(), 0x1234);
    EXPECT_EQ(bus.commands().back().cdb, (Bytes{0x12, 0x03, 0x80, 0x12, 0x34, 0x00}));
    EXPECT_EQ(bus.commands().back().length, 0x1234u);
    const std::uint8_t v[5] = {0x12, 0x34, 0x56, 0x78, 0x9A};
    EXPECT_EQ(vaze_lib_scsi_getvalue(v, 1), 0x12u);
    EXPECT_EQ(vaze_lib_scsi_getvalue(v, 3), 0x123456u);
    EXPECT_EQ(vaze_lib_scsi_getvalue(v, 4), 0x12345678u);
    // Lengths 1, 3 and 4 are read high byte first. A length of 5 is not supported and falls back
    // to the first byte alone.
    EXPECT_EQ(vaze_lib_scsi_getvalue(v, 5), 0x12u);
    // The setting takes no socket, so it is shared by all later opens. The second call puts the
    // old mode back and at the same time confirms that the first one took effect.
    const int previous = vaze_lib_scsi_set_open_mode(O_RDONLY);
    EXPECT_EQ(vaze_lib_scsi_set_open_mode(previous), O_RDONLY);
    EXPECT_EQ(previous, O_RDWR);

    char* text = nullptr;
    std::size_t size = 0;
    FILE* fp = open_memstream(&text, &size);
    vaze_lib_show_connection(fp, nullptr);
    vaze_lib_test_add_target(r.s, "UT-1", "al");
    vaze_lib_show_socket(fp, r.s);
    // The stream's buffer and size are final only after the close, and the buffer then belongs to
    // the test, which frees it.
    std::fclose(fp);
    EXPECT_EQ(std::string(text), "Not connected\n\n      UTID:UT-1 Alias:al Supported Protocols:03 [ TCP6 TCP4 ]\n\n");
    std::free(text);
    // The added targets hang on the record, so they are deleted while it still exists.
    vaze_lib_delete_targets(r.s);
}

TEST_F(VazeCommands, ReceiveBlocksAndCrcReceipts) {
    // The peer returns what it receives, so the six bytes sent come back and their checksum is
    // known in advance.
    VazeTcpPeer peer(VazeTcpPeer::Mode::Echo);
    Raw r;
    ASSERT_EQ(r.open(), 0);
    r.current();
    r.s->listen_port = peer.port();
    ASSERT_TRUE(vaze_lib_do_connect(0, r.s, true));
    const std::uint16_t cid = r.s->cid;
    r.s->options = VDV_OPTION_CRC;
    const Bytes data{'p', 'a', 'c', 'k', 'e', 't'};
    ASSERT_EQ(vaze_lib_send_packet(r.s, data.data(), 6, true, true, false), 6);
    std::uint8_t in[0x2000];
    // A fixed packet number makes byte 5 of the receive blocks predictable.
    r.s->rx_packetno = 9;
    ASSERT_EQ(vaze_lib_recv_packet(r.s, in, 0x2000, 60), 6);
    const std::uint32_t crc = crc32c_bitwise(data.data(), 6);
    EXPECT_TRUE(r.s->prev_in_crc32c_valid);
    EXPECT_EQ(r.s->prev_in_crc32c, crc);
    // An empty packet keeps the receipt of the last one with bytes.
    Fault empty;
    empty.op = 0xA3;
    empty.sa = 0x5F;
    // A residual equal to the requested 2000h bytes leaves 0 bytes moved, so the receive returns 0
    // and not an error.
    empty.resid = 0x2000;
    empty.host = 0;
    empty.status = 0;
    node.faults.push_back(empty);
    node.faults.back().driver = 0;
    // Resid equal to the length: a good command that moved nothing.
    node.faults.back().asc_ascq = -1;
    EXPECT_EQ(vaze_lib_recv_packet(r.s, in, 0x2000, 60), 0);
    EXPECT_EQ(r.s->prev_in_crc32c, crc);
    const auto recvs = cdbs(bus, 0xA3, 0x5F);
    ASSERT_EQ(recvs.size(), 2u);
    // No receipt exists before the first receive, so bytes 6 to 9 carry the buffer length 2000h.
    // The second block has 30h in byte 2 and carries the checksum of the previous packet in those
    // bytes. The last argument, 60, lands in byte 10 of both.
    EXPECT_EQ(recvs[0], cdb16({0xA3, 0x5F, 0x10, cid >> 8, cid & 0xFF, 9, 0x00, 0x00, 0x20, 0x00, 60}));
    EXPECT_EQ(recvs[1], cdb16({0xA3, 0x5F, 0x30, cid >> 8, cid & 0xFF, 9, int(crc >> 24), int(crc >> 16) & 0xFF,
                               int(crc >> 8) & 0xFF, int(crc) & 0xFF, 60}));
}

TEST_F(VazeCommands, ConnectAnswers) {
    VazeTcpPeer peer(VazeTcpPeer::Mode::Sink);
    struct Case {
        int bytes;
        std::uint8_t version;
        std::uint32_t size;
        bool ok;
        vdvsock_error_t error;
        std::uint32_t max_xfer;
    };
    // Four bytes are too few and give 8015h. From 5 to 9 bytes the connect succeeds but no size is
    // taken, so the old 1111h stays. At 10 bytes the size is used, with 100000h cut to 80000h.
    // Version 0 or 2 fails with 8014h and leaves the size alone.
    const Case cases[] = {
        {4, 1, 0x40000, false, 0x8015, 0x1111}, {5, 1, 0x40000, true, 0, 0x1111},  {9, 1, 0x40000, true, 0, 0x1111},
        {10, 1, 0x40000, true, 0, 0x40000},     {10, 1, 0x100000, true, 0, 0x80000}, {10, 0, 0x40000, false, 0x8014, 0x1111},
        {10, 2, 0x40000, false, 0x8014, 0x1111},
    };
    for (const Case& c : cases) {
        // The trace number joins both inputs: 10002 is a ten-byte answer with version 2.
        SCOPED_TRACE(c.bytes * 1000 + c.version);
        node.connect_answer = c.bytes;
        node.connect_version = c.version;
        node.max_size = c.size;
        Raw r;
        ASSERT_EQ(r.open(), 0);
        r.s->listen_port = peer.port();
        // 1111h and 99 are marker values: if they are still there after the call, the answer did
        // not set them.
        r.s->max_xfer_size = 0x1111;
        r.s->tx_packetno = 99;
        EXPECT_EQ(vaze_lib_do_connect(0, r.s, true), c.ok);
        EXPECT_EQ(r.s->error, c.error);
        EXPECT_EQ(r.s->max_xfer_size, c.max_xfer);
        if (c.ok) {
            EXPECT_NE(r.s->cid, 0);
            EXPECT_EQ(r.s->tx_packetno, 7);  // the fake's first packet number
        }
    }
    Raw r;
    ASSERT_EQ(r.open(), 0);
    // The constructor sets type 1. Type 3 is refused with 8005h.
    r.s->type = 3;
    EXPECT_FALSE(vaze_lib_do_connect(0, r.s, true));
    EXPECT_EQ(r.s->error, 0x8005);
}

TEST_F(VazeCommands, ParametersAnswers) {
    struct Case {
        Bytes answer;
        vdvsock_error_t error;
        std::uint32_t max_xfer;
    };
    // The size is the last four bytes, high byte first: 00 04 00 00 is 40000h. An answer of seven
    // bytes is one short and gives 8005h. In both refused rows the earlier size of 1111h must
    // survive.
    const Case cases[] = {
        {{0x00, 0x08, 0x01, 0x06, 0x00, 0x04, 0x00, 0x00}, 0, 0x40000},
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00}, 0, 0x20000},
        {{0x01, 0x09, 0x02, 0x07, 0x00, 0x02, 0x00, 0x00}, 0x8005, 0x1111},
        {{0x00, 0x08, 0x01, 0x06, 0x00, 0x04, 0x00}, 0x8005, 0x1111},
        // More than the reserved buffer holds is cut like a connect answer's size.
        {{0x00, 0x08, 0x01, 0x06, 0x00, 0x10, 0x00, 0x00}, 0, 0x80000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.size() * 1000 + c.answer[0]);
        node.parameters_answer = c.answer;
        Raw r;
        ASSERT_EQ(r.open(), 0);
        r.s->max_xfer_size = 0x1111;
        vaze_lib_get_parameters(r.s);
        EXPECT_EQ(r.s->error, c.error);
        EXPECT_EQ(r.s->max_xfer_size, c.max_xfer);
    }
}

TEST_F(VazeCommands, FailureCodesAndHistory) {
    struct Case {
        Fault fault;
        vdvsock_error_t error;
    };
    // Sense code 0 still counts as a fault, since only a negative value means none, and it is
    // reported as CA14h. The code CA0Ch, in contrast, is passed on unchanged.
    Fault zero;
    zero.asc_ascq = 0;
    Fault busy;
    busy.status = 8;
    Fault ua;
    ua.asc_ascq = 0xCA0C;
    Fault host1;
    host1.host = 1;
    const Case cases[] = {{zero, 0xCA14}, {busy, 0x8400}, {ua, 0xCA0C}, {host1, 0x8409}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        // Level 3 is enough for the command history to be kept. The socket with level 2 at the end
        // of this test must leave its history empty.
        Raw r(3);
        ASSERT_EQ(r.open(), 0);
        // The fault is set after the open, so it meets the discovery command.
        node.faults = {c.fault};
        node.matched.clear();
        std::uint8_t buf[1000];
        EXPECT_EQ(vaze_lib_do_vederivi_discovery(r.s, 0, buf, 1000), -1);
        EXPECT_EQ(r.s->error, c.error);
        const auto& e = r.s->history.entry[0];
        EXPECT_EQ(e.error, c.error);
        // A failed command records the 1000 bytes that were asked for, while the successful one
        // below records the 9 that arrived.
        EXPECT_EQ(e.datalength, 1000u);
        EXPECT_EQ(e.cdb[0], 0xA3);
        EXPECT_EQ(r.s->history.next_entry_index, 1u);
    }
    Raw r(3);
    ASSERT_EQ(r.open(), 0);
    node.faults.clear();
    std::uint8_t buf[1000];
    const int n = vaze_lib_do_vederivi_discovery(r.s, 0, buf, 1000);
    EXPECT_EQ(n, 9);  // one record: 3 + "T1\0" + 1 + "A1"
    EXPECT_EQ(r.s->history.entry[0].datalength, 9u);
    EXPECT_EQ(r.s->history.entry[0].error, 0);
    Raw quiet(2);
    ASSERT_EQ(quiet.open(), 0);
    vaze_lib_do_vederivi_discovery(quiet.s, 0, buf, 1000);
    EXPECT_EQ(quiet.s->history.next_entry_index, 0u);
    EXPECT_EQ(quiet.s->history.entry[0].start, 0);
}

TEST_F(VazeCommands, UnitReadyLoop) {
    Raw r;
    ASSERT_EQ(r.open(), 0);
    // One attention and then ready: the loop sends the command a second time and succeeds.
    node.unit_attention = 1;
    EXPECT_EQ(vaze_lib_do_TUR(r.s), 0);
    EXPECT_EQ(bus.commands(0x00, -1).size(), 2u);
    // A unit that keeps reporting the reset is given up after ten tries.
    bus.clear_commands();
    node.unit_attention = 1000;
    EXPECT_EQ(vaze_lib_do_TUR(r.s), -1);
    EXPECT_EQ(bus.commands(0x00, -1).size(), 10u);
    Fault other;
    other.op = 0;
    // Another sense code is not worth repeating, so the loop gives up after a single command.
    other.asc_ascq = 0x0401;
    // Without this the remaining attentions from the step above would still be pending along with
    // the scripted fault.
    node.unit_attention = 0;
    node.faults = {other};
    bus.clear_commands();
    EXPECT_EQ(vaze_lib_do_TUR(r.s), -1);
    EXPECT_EQ(bus.commands(0x00, -1).size(), 1u);
}

// Builds one discovery record. The third byte holds the identifier length with its terminator in
// the low seven bits and the vdvn flag in the top bit: "ID-TWO" gives 7, or 87h with the flag. The
// alias has its own length byte and no terminator.
Bytes record(std::uint8_t prot, std::uint8_t lun, bool vdvn, const std::string& id, const std::string& alias) {
    Bytes b{prot, lun, static_cast<std::uint8_t>((vdvn ? 0x80 : 0) | (id.size() + 1))};
    b.insert(b.end(), id.begin(), id.end());
    b.push_back('X');  // the terminator position, whatever it holds
    b.push_back(static_cast<std::uint8_t>(alias.size()));
    b.insert(b.end(), alias.begin(), alias.end());
    return b;
}

TEST(VazeReaders, DiscoveryRecords) {
    const Bytes r1 = record(0x03, 4, false, "ID-ONE", "first");
    const Bytes r2 = record(0x82, 7, true, "ID-TWO", "");
    Bytes two = r1;
    two.insert(two.end(), r2.begin(), r2.end());
    Bytes alias_past = r1;
    Bytes bad = record(0x03, 1, false, "ID-3", "long-alias");
    // The alias length still says 10 but only seven characters remain, so the record runs past the
    // end of the answer.
    bad.erase(bad.end() - 3, bad.end());
    alias_past.insert(alias_past.end(), bad.begin(), bad.end());
    Bytes zero_len = r1;
    // The third byte is the length of 0. A valid record follows, and it must not be reached,
    // because the start of the next record cannot be told from a length of 0.
    zero_len.insert(zero_len.end(), {0x03, 0x01, 0x00, 0x05, 'a', 'b', 'c', 'd', 'e'});
    zero_len.insert(zero_len.end(), r2.begin(), r2.end());
    struct Case {
        const char* what;
        Bytes bytes;
        std::vector<std::string> ids;
    };
    // The two-byte answer is shorter than the three leading bytes. In the last row 3 + 4 reaches
    // exactly the end at 7, so no alias length byte is left and the record is dropped.
    const Case cases[] = {
        {"two records", two, {"ID-ONE", "ID-TWO"}},
        {"two bytes", {0x03, 0x00}, {}},
        {"alias running past the answer", alias_past, {"ID-ONE"}},
        {"identifier field of length 0 ends the answer", zero_len, {"ID-ONE"}},
        {"identifier field reaching the end", {0x03, 0x00, 0x04, 'a', 'b', 'c', 0}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto recs = vaze_lib_read_discovery_records(c.bytes.data(), static_cast<int>(c.bytes.size()));
        std::vector<std::string> ids;
        for (const auto& r : recs) ids.emplace_back(r.identifier);
        EXPECT_EQ(ids, c.ids);
    }
    const auto recs = vaze_lib_read_discovery_records(two.data(), static_cast<int>(two.size()));
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_STREQ(recs[0].alias, "first");
    EXPECT_EQ(recs[0].lun8, 4);
    EXPECT_EQ(recs[0].vdvN, 0);
    EXPECT_EQ(recs[1].supported_protocols, 0x82);
    EXPECT_EQ(recs[1].vdvN, 1);
    // A missing alias reads as an empty string, not as a null pointer.
    EXPECT_STREQ(recs[1].alias, "");
}

// One 12-byte descriptor: code set, association in the high half of the second byte with
// designator type 3 in the low half, a zero byte, the length 8, then the name high byte first.
Bytes naa(int code_set, int assoc, std::uint64_t v) {
    Bytes d{static_cast<std::uint8_t>(code_set), static_cast<std::uint8_t>(assoc << 4 | 3), 0, 8};
    for (int i = 7; i >= 0; --i) d.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return d;
}

Bytes page83(std::initializer_list<Bytes> descs) {
    Bytes p{0x03, 0x83, 0, 0};
    for (const Bytes& d : descs) p.insert(p.end(), d.begin(), d.end());
    // Only the low length byte is written, so the descriptors together must stay within 255 bytes.
    // Two of them make 24.
    p[3] = static_cast<std::uint8_t>(p.size() - 4);
    return p;
}

TEST(VazeReaders, Page83Names) {
    struct Case {
        const char* what;
        Bytes page;
        int received;  // -1: all
        std::uint64_t wwnn, wwpn;
    };
    Bytes ascii = naa(2, 0, 0x1111);
    const Bytes both = page83({naa(1, 0, 0xA), naa(1, 1, 0xB)});
    Bytes overlong = page83({naa(1, 1, 0xB)});
    overlong[3] = 200;  // page length beyond what arrived
    // The two-name page has 4 + 12 + 12 = 28 bytes. Receiving 16 covers the header and the first
    // descriptor, so only the node name is found. In the last row the claimed length is 200 but 10
    // bytes arrived, which cuts the first descriptor short, and neither name may be read.
    const Case cases[] = {
        {"node and port", both, -1, 0xA, 0xB},
        {"second node name wins", page83({naa(1, 0, 0xA), naa(1, 0, 0xC)}), -1, 0xC, 0},
        {"association 2 is a node name, 3 ignored", page83({naa(1, 2, 0xD), naa(1, 3, 0xE)}), -1, 0xD, 0},
        {"ASCII code set skipped", page83({ascii, naa(1, 1, 0xB)}), -1, 0, 0xB},
        {"code set 0 ends the walk", page83({naa(0, 0, 0xA), naa(1, 1, 0xB)}), -1, 0, 0},
        {"only the bytes received are read", both, 16, 0xA, 0},
        {"page length beyond the bytes received", overlong, 10, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starting at 99 shows that a name which is not found is set to 0 and not left as it was.
        std::uint64_t wwnn = 99, wwpn = 99;
        vaze_lib_get_wwns(c.page.data(), c.received < 0 ? static_cast<int>(c.page.size()) : c.received, &wwnn, &wwpn);
        EXPECT_EQ(wwnn, c.wwnn);
        EXPECT_EQ(wwpn, c.wwpn);
    }
    std::uint64_t only = 0;
    // A caller that wants just one of the names may pass null for the other.
    vaze_lib_get_wwns(both.data(), static_cast<int>(both.size()), nullptr, &only);
    EXPECT_EQ(only, 0xBu);
}

TEST(VazeReaders, Crc32c) {
    EXPECT_EQ(vaze_lib_crc32c("", 0), 0u);
    // The published check value of CRC-32C for these nine digits ties the library to the standard,
    // not merely to the bitwise routine above.
    EXPECT_EQ(vaze_lib_crc32c("123456789", 9), 0xE3069283u);
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 rng(12345);
    for (std::size_t n : {1u, 7u, 64u, 1000u, 65537u}) {
        Bytes b(n);
        for (auto& x : b) x = static_cast<std::uint8_t>(rng());
        EXPECT_EQ(vaze_lib_crc32c(b.data(), n), crc32c_bitwise(b.data(), n)) << n;
        // The partial form takes and returns the running value, so the caller supplies the
        // all-ones start and the final complement. Splitting a buffer must not change the result.
        // For n = 1 the first half is empty and has to return its start value unchanged.
        const std::uint32_t half = vaze_lib_crc32c_partial(0xFFFFFFFFu, b.data(), n / 2);
        EXPECT_EQ(~vaze_lib_crc32c_partial(half, b.data() + n / 2, n - n / 2), crc32c_bitwise(b.data(), n));
    }
}

}  // namespace
