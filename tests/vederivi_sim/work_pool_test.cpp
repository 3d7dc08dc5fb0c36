// The simulator's work pool: every index of every job is called exactly once, also when
// several callers run jobs at the same time, and run (or wait, after start) returns only
// after all its calls.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "work_pool.hpp"

namespace {

TEST(WorkPool, CallsEveryIndexOnceForConcurrentCallers) {
    struct Case {
        unsigned threads;
        std::size_t n;
    };
    for (const Case c : {Case{0, 100}, Case{3, 0}, Case{3, 1}, Case{3, 2}, Case{3, 5000}, Case{1, 777}}) {
        SCOPED_TRACE(std::to_string(c.threads) + " threads, " + std::to_string(c.n) + " calls");
        vederivi_sim::WorkPool pool(c.threads);
        constexpr int kCallers = 4;
        std::vector<std::vector<std::atomic<int>>> seen;
        for (int k = 0; k < kCallers; ++k) seen.emplace_back(c.n);
        std::vector<char> complete(kCallers, 0);
        std::vector<std::thread> callers;
        for (int k = 0; k < kCallers; ++k)
            callers.emplace_back([&, k] {
                for (int round = 0; round < 3; ++round) {
                    const auto call = [&, k](std::size_t i) { seen[k][i].fetch_add(1); };
                    if (round == 1) {
                        // Started, then waited for: the calls run without the caller.
                        const auto started = pool.start(c.n, call);
                        pool.wait(*started);
                    } else {
                        pool.run(c.n, call);
                    }
                }
                bool all = true;
                for (std::size_t i = 0; i < c.n; ++i) all = all && seen[k][i].load() == 3;
                complete[k] = all;
            });
        for (std::thread& t : callers) t.join();
        for (int k = 0; k < kCallers; ++k) EXPECT_TRUE(complete[k]) << "caller " << k;
    }
}

}  // namespace
