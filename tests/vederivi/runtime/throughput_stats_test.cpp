// Throughput statistics: totals, the user's callback, its sleep requests (through the
// sleep hook, never waited out) and concurrent adders.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "runtime_log_capture.hpp"
#include "vederivi/osclt_services.h"

namespace {

// Checks how deltas passed to osCltStats_SafeIncStats reach the totals and the registered
// callback, and what the callback's answer leads to. The fixture creates a statistics context for
// each test and frees it afterwards; Callback plays the user's side and keeps what it was shown.
// Sleeps asked for by the callback land in g_sleeps through a replaced sleep function, so no test
// waits for real. The last test leaves the fixture aside and lets eight threads add to one context
// at once.
std::vector<std::uint64_t> g_sleeps;
void record_sleep(std::uint64_t us) {
    g_sleeps.push_back(us);
}

// Swaps the sleep function for one scope and starts with an empty record. Any test whose callback
// answers with a positive number needs one, or it would really sleep for that many seconds.
struct SleepGuard {
    SleepGuard() {
        g_sleeps.clear();
        previous = osCltTim_SetSleep(record_sleep);
    }
    ~SleepGuard() { osCltTim_SetSleep(previous); }
    OSCLTTIM_fSleepType previous;
};

struct Callback {
    // Zero asks for nothing, a positive number is a sleep in seconds and a negative number reports
    // an error.
    int answer = 0;
    int calls = 0;
    OSCLT_sClientThroughputStatisticsType lastTotals{};
    OSCLT_sClientThroughputStatisticsType lastDelta{};
    // Static so that it fits a plain C function pointer; the object arrives as the context pointer
    // that was registered with osCltStats_UpdateCallback.
    static int fn(void* self, const OSCLT_sClientThroughputStatisticsType* totals,
                  const OSCLT_sClientThroughputStatisticsType* delta) {
        auto* cb = static_cast<Callback*>(self);
        ++cb->calls;
        // Both records are copied, so the test can look at them after the call without relying on
        // how long the pointers stay valid.
        cb->lastTotals = *totals;
        cb->lastDelta = *delta;
        return cb->answer;
    }
};

// The context is freed in TearDown, while the log capture it was created with is still alive, and
// freeing must also reset the caller's pointer to null.
class VederiviStats : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(osCltStats_InitStats(log.ctx(), &ctx), 0); }
    void TearDown() override {
        EXPECT_EQ(osCltStats_FreeStats(&ctx), 0);
        EXPECT_EQ(ctx, nullptr);
    }
    // Returns a snapshot by value. It uses EXPECT because ASSERT needs a function that returns
    // void.
    OSCLTSTATS_sClientThroughputStatisticsType totals() {
        OSCLTSTATS_sClientThroughputStatisticsType t{};
        EXPECT_EQ(osCltStats_GetStats(ctx, &t), 0);
        return t;
    }
    RuntimeLogCapture log;
    OSCLTSTATS_sClientStatsContextType* ctx = nullptr;
};

TEST_F(VederiviStats, CallbackAnswersBecomeSleepsOrErrors) {
    struct Case {
        int answer;
        std::uint64_t bytesWritten;  // 0: a delta with call counts only
        std::int32_t status;
        int calls;
        std::vector<std::uint64_t> sleeps;  // microseconds, through the hook
        std::uint64_t sleepTotal;           // seconds added to TotalSleepTime
        const char* line;                   // expected message, "" for none
    };
    // An answer of 5 becomes 5 * 1000000 microseconds for the hook but 5 in TotalSleepTime, which
    // counts seconds. An answer of 300 is cut to 128, so 128000000 microseconds are recorded and a
    // different message is logged.
    const Case cases[] = {
        {0, 100, 0, 1, {}, 0, ""},
        {5, 100, 0, 1, {5000000}, 5, "Stats update sleep for 5 seconds.\n"},
        {128, 100, 0, 1, {128000000}, 128, "Stats update sleep for 128 seconds.\n"},
        {300, 100, 0, 1, {128000000}, 128, "Sleep request for 300 seconds, rounded down to 128s.\n"},
        {-5, 100, -3110, 1, {}, 0, "Throughput Statistics Callback function returned error -5.\n"},
        {300, 0, 0, 0, {}, 0, ""},  // no bytes: the callback is not asked
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        SleepGuard sleeps;
        log.clear();
        Callback cb;
        cb.answer = c.answer;
        // The context keeps the pointer to the previous round's callback object, which no longer
        // exists, so the new one has to be registered before any update.
        ASSERT_EQ(osCltStats_UpdateCallback(ctx, Callback::fn, &cb), 0);
        // All cases share one context and its totals keep growing, so the checks compare
        // differences.
        const auto before = totals();
        OSCLTSTATS_sClientThroughputStatisticsType d{};
        d.ThroughputStats.BytesWritten = c.bytesWritten;
        d.WriteCallCount = 1;
        d.TotalSleepTime = 1000;       // ignored in a delta
        d.TotalTimeInCallback = 1000;  // ignored in a delta
        EXPECT_EQ(osCltStats_SafeIncStats(ctx, &d), c.status);
        const auto after = totals();
        EXPECT_EQ(cb.calls, c.calls);
        EXPECT_EQ(g_sleeps, c.sleeps);
        EXPECT_EQ(after.TotalSleepTime - before.TotalSleepTime, c.sleepTotal);
        // The delta is counted whatever the callback said.
        EXPECT_EQ(after.ThroughputStats.BytesWritten - before.ThroughputStats.BytesWritten, c.bytesWritten);
        EXPECT_EQ(after.WriteCallCount - before.WriteCallCount, 1u);
        if (c.calls == 1) {
            // The totals shown to the callback already include the delta being reported.
            EXPECT_EQ(cb.lastTotals.BytesWritten, after.ThroughputStats.BytesWritten);
            EXPECT_EQ(cb.lastDelta.BytesWritten, c.bytesWritten);
        }
        const auto lines = log.lines();
        if (*c.line != '\0') {
            // Taking off the last character is valid only for a non-empty message, hence the check
            // above; a length of 0 would wrap around.
            const std::string want(c.line, std::strlen(c.line) - 1);  // its own newline splits the line
            EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end());
        }
        if (c.status != 0) {
            EXPECT_NE(log.all_text().find("GOTO ReturnStatus = -3110 ("), std::string::npos);
        }
    }
}

TEST_F(VederiviStats, EveryCounterOfADeltaIsAdded) {
    OSCLTSTATS_sClientThroughputStatisticsType d{};
    // Views the record as a run of 64-bit words, so the test depends on the counters lying one
    // after another without gaps.
    auto* words = reinterpret_cast<std::uint64_t*>(&d);
    // Every word gets its own value, so a counter that is missed or added to the wrong place shows
    // up. After two additions word 0 holds 2 and word 22 holds 46.
    for (std::size_t i = 0; i < 23; ++i) words[i] = i + 1;
    ASSERT_EQ(osCltStats_SafeIncStats(ctx, &d), 0);
    ASSERT_EQ(osCltStats_SafeIncStats(ctx, &d), 0);
    const auto t = totals();
    const auto* got = reinterpret_cast<const std::uint64_t*>(&t);
    for (std::size_t i = 0; i < 23; ++i) {
        // Words 5 and 6 are TotalTimeInCallback and TotalSleepTime: never taken from a delta.
        const std::uint64_t want = (i == 5 || i == 6) ? 0 : 2 * (i + 1);
        EXPECT_EQ(got[i], want) << i;
    }
}

TEST_F(VederiviStats, CallbackRegistration) {
    // The callback answers 1, which would otherwise cost a real second.
    SleepGuard sleeps;
    Callback cb;
    cb.answer = 1;
    ASSERT_EQ(osCltStats_UpdateCallback(ctx, Callback::fn, &cb), 0);
    int other = 0;
    // A context without a callback is refused and leaves the registration as it was.
    EXPECT_EQ(osCltStats_UpdateCallback(ctx, nullptr, &other), -1102);
    OSCLTSTATS_sClientThroughputStatisticsType d{};
    // Bytes read count as traffic too: this delta has no written bytes and the callback is still
    // asked.
    d.ThroughputStats.BytesRead = 7;
    EXPECT_EQ(osCltStats_SafeIncStats(ctx, &d), 0);
    EXPECT_EQ(cb.calls, 1);
    // Both NULL clears it.
    EXPECT_EQ(osCltStats_UpdateCallback(ctx, nullptr, nullptr), 0);
    EXPECT_EQ(osCltStats_SafeIncStats(ctx, &d), 0);
    EXPECT_EQ(cb.calls, 1);
    // Both updates count, 7 + 7, although the callback saw just the first of them.
    EXPECT_EQ(totals().ThroughputStats.BytesRead, 14u);
}

TEST_F(VederiviStats, NullArguments) {
    OSCLTSTATS_sClientThroughputStatisticsType d{};
    EXPECT_EQ(osCltStats_SafeIncStats(nullptr, &d), -1100);
    EXPECT_EQ(osCltStats_SafeIncStats(ctx, nullptr), -1100);
    EXPECT_EQ(osCltStats_GetStats(nullptr, &d), -1100);
    EXPECT_EQ(osCltStats_GetStats(ctx, nullptr), -1100);
    EXPECT_EQ(osCltStats_UpdateCallback(nullptr, nullptr, nullptr), -1100);
    const auto sys = log.syslog();
    // Three of the calls above pass a null context, one each for adding, reading and registering.
    // Their message is looked for in the captured syslog.
    EXPECT_EQ(std::count(sys.begin(), sys.end(), "Received NULL pClientStatsContext"), 3);
    OSCLTSTATS_sClientStatsContextType* none = nullptr;
    // Freeing a pointer that is already null is an error here, not a silent no-op, so a second
    // free of the same variable reports -1000.
    EXPECT_EQ(osCltStats_FreeStats(&none), -1000);
    EXPECT_EQ(osCltStats_FreeStats(nullptr), -1000);
    EXPECT_EQ(osCltStats_InitStats(nullptr, &none), -1000);
    EXPECT_EQ(osCltStats_InitStats(log.ctx(), nullptr), -1000);
}

// Counts the callbacks running at this moment; g_overlaps counts entries that found another one
// still inside.
std::atomic<int> g_inside{0};
std::atomic<int> g_overlaps{0};
// The yield between entering and leaving gives other threads a chance to get in, which makes a
// missing lock likely to show. It returns 0 so that no sleep is asked for.
int slow_callback(void*, const OSCLT_sClientThroughputStatisticsType*,
                  const OSCLT_sClientThroughputStatisticsType*) {
    if (++g_inside > 1) ++g_overlaps;
    std::this_thread::yield();
    --g_inside;
    return 0;
}

TEST(VederiviStatsThreads, ConcurrentAddersGiveExactTotalsAndNeverOverlapTheCallback) {
    // Captures at error level, since the threads make 16000 updates between them.
    RuntimeLogCapture quiet(OSCLT_LOG_LEVEL_ERROR);
    OSCLTSTATS_sClientStatsContextType* ctx = nullptr;
    ASSERT_EQ(osCltStats_InitStats(quiet.ctx(), &ctx), 0);
    ASSERT_EQ(osCltStats_UpdateCallback(ctx, slow_callback, nullptr), 0);
    constexpr int kThreads = 8;
    constexpr int kPerThread = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread has its own delta and takes t by value, because the loop variable changes
        // while threads start.
        threads.emplace_back([ctx, t] {
            OSCLTSTATS_sClientThroughputStatisticsType d{};
            d.ThroughputStats.BytesWritten = static_cast<std::uint64_t>(t + 1);
            d.TransmitCallCount = 1;
            for (int i = 0; i < kPerThread; ++i) osCltStats_SafeIncStats(ctx, &d);
        });
    }
    // The totals are exact only after every adder has ended, so the joins come before the read and
    // the free.
    for (auto& th : threads) th.join();
    OSCLTSTATS_sClientThroughputStatisticsType t{};
    ASSERT_EQ(osCltStats_GetStats(ctx, &t), 0);
    EXPECT_EQ(osCltStats_FreeStats(&ctx), 0);
    // Thread t adds t + 1 bytes 2000 times. The sum of 1 to 8 is 8 * 9 / 2 = 36, so the total is
    // 2000 * 36 = 72000 bytes.
    EXPECT_EQ(t.ThroughputStats.BytesWritten, std::uint64_t{kPerThread} * (kThreads * (kThreads + 1) / 2));
    EXPECT_EQ(t.TransmitCallCount, std::uint64_t{kThreads} * kPerThread);
    EXPECT_EQ(g_overlaps.load(), 0);
}

}  // namespace
