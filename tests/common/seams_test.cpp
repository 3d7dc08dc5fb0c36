/*
 * Checks that time and system log can be replaced: while a FakeClock is in scope, sleeping just
 * moves the clock, and a sink set by set_syslog_sink receives the messages.
 */
#include "seams.hpp"

#include <gtest/gtest.h>
#include <syslog.h>

#include <vector>

TEST(Seams, FakeClockSleepsWithoutWaiting) {
    std::int64_t real_before = kx::clock_monotonic_ms();
    {
        kx::FakeClock fake(1000);
        EXPECT_EQ(kx::clock_now(), 1000);
        kx::sleep_s(900);  // a long product time-out
        EXPECT_EQ(kx::clock_now(), 1900);
        EXPECT_EQ(fake.slept_ms(), 900000);
        // 1900 s plus 500 ms advanced and 500 ms slept make 1901: milliseconds add up across both
        // calls.
        fake.advance_ms(500);
        kx::sleep_ms(500);
        EXPECT_EQ(kx::clock_now(), 1901);
    }
    // Real clock is back and no real time went by.
    EXPECT_LT(kx::clock_monotonic_ms() - real_before, 5000);
    EXPECT_GT(kx::clock_now(), 1600000000);
}

TEST(Seams, SyslogSinkCapturesMessages) {
    std::vector<std::string> seen;
    auto previous = kx::set_syslog_sink([&](int prio, const std::string& ident, const std::string& text) {
        seen.push_back(std::to_string(prio) + "|" + ident + "|" + text);
    });
    kx::syslog_send(LOG_ERR, "ktpd_http", "disk full");
    // The sink refers to seen, so it is taken out before seen ends.
    kx::set_syslog_sink(previous);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], std::to_string(LOG_ERR) + "|ktpd_http|disk full");
}
