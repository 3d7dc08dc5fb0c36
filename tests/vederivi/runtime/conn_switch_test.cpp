// The connection switch on loopback TCP:
// address kinds, resolution, connect options, increments seen in the statistics,
// closed peers, signals during waits, zero-length calls and disconnect.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime_log_capture.hpp"
#include "vederivi/osclt_services.h"

namespace {

// StringSize counts the characters without the NUL. The copy leaves the last byte of the zeroed
// field alone, so the text stays terminated. The size comes from the input and not from what was
// copied, so callers must pass text that fits the field.
OSCMN_sAddressType text_address(const char* s) {
    OSCMN_sAddressType a{};
    std::strncpy(a.String, s, sizeof a.String - 1);
    a.StringSize = static_cast<std::uint32_t>(std::strlen(s));
    return a;
}

OSCMN_sAddressPortType address_port(const char* s, std::uint16_t port) {
    OSCMN_sAddressPortType a{};
    a.Address = text_address(s);
    a.PortNumber = port;
    return a;
}

// A listening socket on 127.0.0.1 whose accepted side the test drives itself.
struct Listener {
    int fd = -1;
    std::uint16_t port = 0;
    Listener() {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel pick a free port, and getsockname reads it back after bind, so
        // test runs side by side do not collide. The backlog set by listen lets a connect finish
        // before the test calls accept_one.
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        listen(fd, 2);
    }
    ~Listener() { close(fd); }
    // The returned descriptor belongs to the caller, which closes it; the destructor closes the
    // listening socket alone.
    int accept_one() const { return accept(fd, nullptr, nullptr); }
};

struct Connection {
    OSCLT_sInterfaceHandleType handle{};
    OSCMN_sAddressPortType resolved{};
    int fd = -1;
};

class ConnSwitchTest : public ::testing::Test {
  protected:
    Connection connect_to(std::uint16_t port, const OSCLT_sSessionOptionsType& opts) {
        Connection c;
        const OSCMN_sAddressPortType a = address_port("127.0.0.1", port);
        c.fd = osCltTcp_Connect(log.ctx(), &a, &opts, &c.handle, &c.resolved);
        return c;
    }
    // Captures at extended debug because the tests look for connect and error messages in the log.
    // options starts as all zeros; a test changes it before connect_to, which passes it on.
    RuntimeLogCapture log{OSCLT_LOG_LEVEL_EXTENDED_DEBUG};
    OSCLT_sSessionOptionsType options{};
};

bool has_line(const std::vector<std::string>& lines, const std::string& needle) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(needle) != std::string::npos; });
}

// The VAZE- prefix counts in upper case; the same text in lower case is OTHER, like a host name. A
// null address gives -1000.
TEST_F(ConnSwitchTest, AddressKinds) {
    struct Row {
        const char* text;
        OSCLT_eAddressFormatType kind;
    } const rows[] = {{"VAZE-0011aabb", VAZE}, {"vaze-0011aabb", OTHER}, {"10.1.2.3", IPV4},
                      {"::1", IPV6},           {"appliance-7.example", OTHER}};
    for (const Row& r : rows) {
        const OSCMN_sAddressType a = text_address(r.text);
        OSCLT_eAddressFormatType kind = OTHER;
        EXPECT_EQ(osCltTcp_GetAddressType(log.ctx(), &a, &kind), 0);
        EXPECT_EQ(kind, r.kind) << r.text;
    }
    OSCLT_eAddressFormatType kind;
    EXPECT_EQ(osCltTcp_GetAddressType(log.ctx(), nullptr, &kind), -1000);
}

TEST_F(ConnSwitchTest, Resolution) {
    const OSCMN_sAddressType loop = text_address("127.0.0.1");
    OSCMN_sAddressType out{};
    EXPECT_EQ(osCltTcp_ResolveAddress(log.ctx(), &loop, IPV4, &out), 0);
    EXPECT_STREQ(out.String, "127.0.0.1");
    EXPECT_EQ(out.StringSize, 9u);
    const OSCMN_sAddressType six = text_address("::1");
    EXPECT_EQ(osCltTcp_ResolveAddress(log.ctx(), &six, IPV6, &out), 0);
    EXPECT_STREQ(out.String, "::1");
    const OSCMN_sAddressType vaze = text_address("VAZE-00aa");
    // A VAZE name cannot be turned into an IPv4 address, and VAZE is no kind to resolve to, so
    // both calls end in -1403. A null log context gives -1 instead.
    EXPECT_EQ(osCltTcp_ResolveAddress(log.ctx(), &vaze, IPV4, &out), -1403);
    EXPECT_EQ(osCltTcp_ResolveAddress(nullptr, &loop, IPV4, &out), -1);
    EXPECT_EQ(osCltTcp_ResolveAddress(log.ctx(), &loop, VAZE, &out), -1403);
}

TEST_F(ConnSwitchTest, ConnectSetsTimeoutsAndResolvedAddress) {
    Listener l;
    // 2500 ms must come back from the socket as 2 s and 500000 us. The log shows it as 2.500000
    // secs twice, once for sending and once for receiving.
    options.SocketSndRcvTimeoutMilliseconds = 2500;
    options.SocketConnectRetries = 3;
    Connection c = connect_to(l.port, options);
    ASSERT_GE(c.fd, 0);
    EXPECT_STREQ(c.resolved.Address.String, "127.0.0.1");
    EXPECT_EQ(c.resolved.PortNumber, l.port);
    timeval tv{};
    socklen_t len = sizeof tv;
    getsockopt(c.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, &len);
    EXPECT_EQ(tv.tv_sec, 2);
    EXPECT_EQ(tv.tv_usec, 500000);
    const auto lines = log.lines();
    EXPECT_TRUE(has_line(lines, "Added SO_SNDTIMEO socket option to client socket to IPv4 server address 127.0.0.1"));
    EXPECT_TRUE(has_line(lines, "Added SO_RCVTIMEO socket option"));
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& s) { return s.find("Timeout : 2.500000 secs.") != std::string::npos; }),
              2);
    EXPECT_TRUE(has_line(lines, "Retries : 3."));
    EXPECT_EQ(osCltTcp_Disconnect(log.ctx(), &c.handle, c.fd), 0);
    EXPECT_EQ(c.handle.pInterfaceContextPointer, nullptr);
}

TEST_F(ConnSwitchTest, RefusedConnectLeavesHandleClosed) {
    // The port is held bound but nothing listens on it.
    const int bound = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(bound, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(bound, reinterpret_cast<sockaddr*>(&a), &len);
    Connection c = connect_to(ntohs(a.sin_port), options);
    // Closed after the attempt, since a freed port could be taken by another process that does
    // listen.
    close(bound);
    EXPECT_EQ(c.fd, -1);
    EXPECT_EQ(c.handle.pInterfaceContextPointer, nullptr);
    EXPECT_TRUE(has_line(log.lines(), "Error connecting client socket to IPv4 server address 127.0.0.1"));
}

// Collects the increments: self comes back as the pointer given at registration, and the last
// argument is copied because the log is read after the calls are over. The lock allows the
// callback to run on another thread.
struct DeltaLog {
    std::mutex m;
    std::vector<OSCLT_sClientThroughputStatisticsType> deltas;
    static int callback(void* self, const OSCLT_sClientThroughputStatisticsType*,
                        const OSCLT_sClientThroughputStatisticsType* d) {
        auto* me = static_cast<DeltaLog*>(self);
        std::lock_guard<std::mutex> l(me->m);
        me->deltas.push_back(*d);
        return 0;
    }
};

TEST_F(ConnSwitchTest, IncrementsSeenInTheStatistics) {
    Listener l;
    Connection c = connect_to(l.port, options);
    ASSERT_GE(c.fd, 0);
    const int server = l.accept_one();
    OSCLTSTATS_sClientStatsContextType* stats = nullptr;
    ASSERT_EQ(osCltStats_InitStats(log.ctx(), &stats), 0);
    DeltaLog deltas;
    osCltStats_UpdateCallback(stats, &DeltaLog::callback, &deltas);
    // Three sends of 1 MiB and a rest of 5 bytes need at least 4 increments; 5 MiB in reads of at
    // most 2 MiB need at least 3. These are lower bounds, since TCP may split the data further.
    const std::size_t sendLen = 3 * 1048576 + 5;
    const std::size_t readLen = 5 * 1048576;
    std::vector<std::uint8_t> out(sendLen), in(readLen), echo(readLen);
    for (std::size_t i = 0; i < sendLen; ++i) out[i] = static_cast<std::uint8_t>(i * 7);
    for (std::size_t i = 0; i < readLen; ++i) echo[i] = static_cast<std::uint8_t>(i * 13);
    // The peer needs its own thread because 3 MiB may not fit in the socket buffers, and a send
    // with nobody reading would block. It takes all the bytes before it answers, which matches the
    // send and then read of the main thread.
    std::thread peer([&] {
        std::vector<std::uint8_t> got(sendLen);
        std::size_t n = 0;
        while (n < sendLen) {
            const ssize_t r = recv(server, got.data() + n, sendLen - n, 0);
            if (r <= 0) break;
            n += static_cast<std::size_t>(r);
        }
        EXPECT_EQ(got, out);
        send(server, echo.data(), echo.size(), MSG_NOSIGNAL);
    });
    OSCMN_sTransportStatisticsType ts{};
    EXPECT_EQ(osCltTcp_Send(log.ctx(), &c.handle, c.fd, out.data(), sendLen, OSCLT_THROTTLE_OFF, stats, &ts),
              static_cast<std::int64_t>(sendLen));
    EXPECT_EQ(osCltTcp_Read(log.ctx(), &c.handle, c.fd, in.data(), readLen, stats, &ts, &options),
              static_cast<std::int64_t>(readLen));
    peer.join();
    EXPECT_EQ(in, echo);
    std::uint64_t sent = 0, received = 0, sends = 0, reads = 0;
    // The byte sums must equal the requested lengths, and the increments that carry bytes are
    // counted to match the call counts in the totals: one increment for one send or receive.
    for (const auto& d : deltas.deltas) {
        EXPECT_LE(d.WriteBytesTransmitted, 1048576u);
        EXPECT_LE(d.ReadBytesReceived, 2097152u);
        sent += d.WriteBytesTransmitted;
        received += d.ReadBytesReceived;
        sends += d.WriteBytesTransmitted != 0;
        reads += d.ReadBytesReceived != 0;
    }
    EXPECT_EQ(sent, sendLen);
    EXPECT_EQ(received, readLen);
    EXPECT_GE(sends, 4u);
    EXPECT_GE(reads, 3u);
    OSCLTSTATS_sClientThroughputStatisticsType totals{};
    osCltStats_GetStats(stats, &totals);
    EXPECT_EQ(totals.TransmitCallCount, sends);
    EXPECT_EQ(totals.ReceiveCallCount, reads);
    // Zero-length calls return 0 without waiting.
    EXPECT_EQ(osCltTcp_Read(log.ctx(), &c.handle, c.fd, in.data(), 0, nullptr, &ts, &options), 0);
    EXPECT_EQ(osCltTcp_Send(log.ctx(), &c.handle, c.fd, out.data(), 0, OSCLT_THROTTLE_OFF, nullptr, &ts), 0);
    osCltStats_FreeStats(&stats);
    close(server);
    EXPECT_EQ(osCltTcp_Disconnect(log.ctx(), &c.handle, c.fd), 0);
}

TEST_F(ConnSwitchTest, PeerClosingMidReadAndPollTimeout) {
    Listener l;
    // With a silent peer the first read gives up after 50 ms. The connection stays open, so the
    // second read gets the 32 bytes sent later, then meets the end of the stream short of 64 and
    // fails.
    options.SocketPollTimeoutMilliseconds = 50;
    Connection c = connect_to(l.port, options);
    ASSERT_GE(c.fd, 0);
    const int server = l.accept_one();
    std::uint8_t buf[64];
    OSCMN_sTransportStatisticsType ts{};
    // Nothing arrives within the poll limit.
    EXPECT_EQ(osCltTcp_Read(log.ctx(), &c.handle, c.fd, buf, sizeof buf, nullptr, &ts, &options), -1);
    EXPECT_TRUE(has_line(log.lines(), "Error receiving on socket: " + std::to_string(c.fd) + ". Errno : " +
                                          std::to_string(ETIMEDOUT) + "."));
    // Half of the bytes, then the peer closes.
    send(server, buf, 32, MSG_NOSIGNAL);
    close(server);
    EXPECT_EQ(osCltTcp_Read(log.ctx(), &c.handle, c.fd, buf, sizeof buf, nullptr, &ts, &options), -1);
    EXPECT_TRUE(has_line(log.lines(), "connection closed by peer, Socket: " + std::to_string(c.fd)));
    // A send to the closed peer fails without a signal.
    std::vector<std::uint8_t> big(1 << 20);
    // The first sends may still succeed, as they just fill the socket buffer until the reset from
    // the closed peer arrives; hence up to 8 tries. A SIGPIPE would end the test process.
    std::int64_t r = 0;
    for (int i = 0; i < 8 && r >= 0; ++i)
        r = osCltTcp_Send(log.ctx(), &c.handle, c.fd, big.data(), big.size(), OSCLT_THROTTLE_OFF, nullptr, &ts);
    EXPECT_EQ(r, -1);
    osCltTcp_Disconnect(log.ctx(), &c.handle, c.fd);
    EXPECT_EQ(c.handle.pInterfaceContextPointer, nullptr);
}

// Waits that end at the session's time-outs are counted, so a caller can say why a call
// failed; a peer that closes is no time-out. The receive ends at the poll limit; a send
// to a peer that reads nothing ends at SO_SNDTIMEO.
TEST_F(ConnSwitchTest, WaitsEndingAtTheTimeOutsAreCounted) {
    struct Row {
        std::uint32_t poll_ms, sndrcv_ms;
    };
    for (const Row row : {Row{50, 0}, Row{50, 50}}) {
        SCOPED_TRACE(std::to_string(row.poll_ms) + "/" + std::to_string(row.sndrcv_ms));
        Listener l;
        options.SocketPollTimeoutMilliseconds = row.poll_ms;
        options.SocketSndRcvTimeoutMilliseconds = row.sndrcv_ms;
        Connection c = connect_to(l.port, options);
        ASSERT_GE(c.fd, 0);
        const int server = l.accept_one();
        std::uint8_t buf[64];
        OSCMN_sTransportStatisticsType ts{};
        // The counter takes no handle, so it may hold waits of earlier connections; the checks
        // compare with this starting value.
        const std::uint64_t before = osCltTcp_TimedOutWaits();
        EXPECT_EQ(osCltTcp_Read(log.ctx(), &c.handle, c.fd, buf, sizeof buf, nullptr, &ts, &options), -1);
        EXPECT_EQ(osCltTcp_TimedOutWaits(), before + 1);
        if (row.sndrcv_ms != 0) {
            std::vector<std::uint8_t> big(1 << 20);
            std::int64_t r = 0;
            // The peer reads nothing, so up to 64 MiB must fill the buffers on both ends and make
            // one send wait out SO_SNDTIMEO. That wait is the second one counted.
            for (int i = 0; i < 64 && r >= 0; ++i)
                r = osCltTcp_Send(log.ctx(), &c.handle, c.fd, big.data(), big.size(), OSCLT_THROTTLE_OFF, nullptr, &ts);
            EXPECT_EQ(r, -1);
            EXPECT_EQ(osCltTcp_TimedOutWaits(), before + 2);
        }
        close(server);
        const std::uint64_t closed = osCltTcp_TimedOutWaits();
        EXPECT_EQ(osCltTcp_Read(log.ctx(), &c.handle, c.fd, buf, sizeof buf, nullptr, &ts, &options), -1);
        EXPECT_EQ(osCltTcp_TimedOutWaits(), closed);
        osCltTcp_Disconnect(log.ctx(), &c.handle, c.fd);
    }
}

// Atomic because the handler runs in the middle of whatever the reader thread is doing.
std::atomic<int> g_signals{0};
void on_signal(int) { g_signals.fetch_add(1); }

// Signals arriving during the readiness wait and the receive are not a lost connection.
TEST_F(ConnSwitchTest, SignalsDuringReadAreRetried) {
    struct sigaction sa{}, old{};
    sa.sa_handler = &on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no restart: the calls see EINTR
    sigaction(SIGUSR1, &sa, &old);
    for (const std::uint32_t pollLimit : {0u, 5000u}) {
        Listener l;
        options.SocketPollTimeoutMilliseconds = pollLimit;
        Connection c = connect_to(l.port, options);
        ASSERT_GE(c.fd, 0);
        const int server = l.accept_one();
        // The signals must hit the thread that sits in the call; one sent to the whole process
        // could land on the peer thread and interrupt nothing.
        const pthread_t reader = pthread_self();
        g_signals = 0;
        std::thread peer([&] {
            // Five signals arrive before any data and three after the first 4 bytes, so both the
            // empty wait and the half-filled read are interrupted. This takes about 160 ms, far
            // below the 5000 ms limit.
            for (int i = 0; i < 5; ++i) {
                usleep(20000);
                pthread_kill(reader, SIGUSR1);
            }
            std::uint8_t part[8] = {1, 2, 3, 4, 5, 6, 7, 8};
            send(server, part, 4, MSG_NOSIGNAL);
            for (int i = 0; i < 3; ++i) {
                usleep(20000);
                pthread_kill(reader, SIGUSR1);
            }
            send(server, part + 4, 4, MSG_NOSIGNAL);
        });
        std::uint8_t buf[8] = {};
        OSCMN_sTransportStatisticsType ts{};
        EXPECT_EQ(osCltTcp_Read(log.ctx(), &c.handle, c.fd, buf, sizeof buf, nullptr, &ts, &options), 8);
        peer.join();
        // Eight signals are sent, but a pending one absorbs another of its kind, so the check asks
        // for no more than 5.
        EXPECT_GE(g_signals.load(), 5);
        EXPECT_EQ(buf[7], 8);
        // A send that blocks on a full socket while signals arrive.
        std::vector<std::uint8_t> big(6u << 20, 0x3c);
        // Reading starts after about 100 ms of signals, so the 6 MiB send has time to fill the
        // socket and block while they arrive.
        std::thread drain([&] {
            for (int i = 0; i < 5; ++i) {
                usleep(20000);
                pthread_kill(reader, SIGUSR1);
            }
            std::vector<std::uint8_t> sink(1 << 20);
            std::size_t got = 0;
            while (got < big.size()) {
                const ssize_t r = recv(server, sink.data(), sink.size(), 0);
                if (r <= 0) break;
                got += static_cast<std::size_t>(r);
            }
            EXPECT_EQ(got, big.size());
        });
        EXPECT_EQ(osCltTcp_Send(log.ctx(), &c.handle, c.fd, big.data(), big.size(), OSCLT_THROTTLE_OFF, nullptr, &ts),
                  static_cast<std::int64_t>(big.size()));
        // Joined before the close, as the thread still reads from server.
        drain.join();
        close(server);
        osCltTcp_Disconnect(log.ctx(), &c.handle, c.fd);
    }
    sigaction(SIGUSR1, &old, nullptr);
}

TEST_F(ConnSwitchTest, DisconnectOfClosedDescriptorStillReleases) {
    Listener l;
    Connection c = connect_to(l.port, options);
    ASSERT_GE(c.fd, 0);
    // With the descriptor already closed, both shutdown and close fail. Both steps are still tried
    // and logged, and the context is released; a second call finds no context and also gives -1.
    close(c.fd);
    EXPECT_EQ(osCltTcp_Disconnect(log.ctx(), &c.handle, c.fd), -1);
    EXPECT_EQ(c.handle.pInterfaceContextPointer, nullptr);
    const auto lines = log.lines();
    EXPECT_TRUE(has_line(lines, "shutting down socket : " + std::to_string(c.fd)));
    EXPECT_TRUE(has_line(lines, "closing socket : " + std::to_string(c.fd)));
    EXPECT_EQ(osCltTcp_Disconnect(log.ctx(), &c.handle, c.fd), -1);
    EXPECT_TRUE(has_line(log.lines(), "Received NULL interface context pointer."));
}

}  // namespace
