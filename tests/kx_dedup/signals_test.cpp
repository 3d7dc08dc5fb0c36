// The asynchronous transport under a stream of signals, and addresses it cannot speak to.
#include "rest_server.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/time.h>

#include <atomic>

namespace {

using namespace kxt;

// Counts the SIGALRMs handled, which lets the first test show that signals really arrived while a
// transfer ran. It is atomic because the handler can interrupt a thread at any point.
std::atomic<int> g_ticks{0};
void on_alarm(int) { ++g_ticks; }

TEST(AsyncTransport, InterruptedSystemCallsAreRetried) {
    dedup_rest::RestServer server;
    server.start();
    // Slow answers keep the caller waiting in the runtime while signals arrive.
    dedup_rest::Fault slow;
    // Each 30 ms delay leaves room for about fifteen ticks of the 2 ms timer set below.
    slow.kind = dedup_rest::Fault::Kind::Delay;
    slow.delay_ms = 30;
    slow.times = -1;
    server.add_fault(slow);
    dedup_init_v4("127.0.0.1", server.port(), "async", capture);

    struct sigaction sa {};
    sa.sa_handler = on_alarm;  // no SA_RESTART: blocking calls see EINTR
    struct sigaction old {};
    ASSERT_EQ(sigaction(SIGALRM, &sa, &old), 0);
    // First tick after 2000 microseconds, then one every 2000 microseconds.
    itimerval every{{0, 2000}, {0, 2000}};
    ASSERT_EQ(setitimer(ITIMER_REAL, &every, nullptr), 0);

    const auto data = random_bytes(150000, 5);
    auto r = backup("sig", data, 50000);
    std::vector<std::uint8_t> back;
    bool restored = restore_all("sig", back);

    // The timer stops before the old handler returns, because a late SIGALRM under the default
    // action would end the process. The results are asserted only after this, so a failed transfer
    // cannot leave the timer running.
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &old, nullptr);

    EXPECT_GT(g_ticks.load(), 10);
    ASSERT_EQ(r.finish, 0) << dedup_get_last_message();
    ASSERT_TRUE(restored) << dedup_get_last_message();
    EXPECT_TRUE(back == data);
}

TEST(AsyncTransport, HttpsAddressFailsBeforeSending) {
    dedup_rest::RestServer server;
    server.start();
    dedup_init_v4(("https://127.0.0.1"), server.port(), "async", capture);
    EXPECT_EQ(dedup_start_backup("o", "fast", ""), -1);
    EXPECT_EQ(std::string(dedup_get_last_message()).rfind(
                  "error in start_http: Unexpected error during backup start: unsupported URL scheme", 0),
              0u)
        << dedup_get_last_message();
    // The address must be refused locally: no request may have reached the server.
    EXPECT_EQ(server.stats().requests, 0u);
    // The space makes the host part an invalid URI, and the restore path has to report it too.
    dedup_init_v4("127.0.0.1 bad", server.port(), "async", capture);
    EXPECT_EQ(dedup_start_restore("o"), -1);
    EXPECT_EQ(std::string(dedup_get_last_message()).rfind("error in start_restore: invalid URI", 0), 0u)
        << dedup_get_last_message();
}

}  // namespace
