// The member fan-out of a no-op worker over 1, 3, 8 and 64 members, next to a plain loop
// that creates and joins as many threads with the same stack size, in the same run.
// After the runs it prints the ratio of the two times per member count. Goal: at most
// 1.2 x the plain loop.
#include <pthread.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>

#include "teaming/teaming_private.hpp"

namespace {

struct NoOpThreadArg {
    OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext;
    std::uint8_t teamMemberIndex;
    std::int32_t ErrorCode;
};

void* no_op(void*) { return nullptr; }

OSCLTTBL_sLogContextType g_log{};  // never valid: nothing is logged on the success road
std::map<int, double> g_fanOut, g_plain;

void BM_FanOut(benchmark::State& state) {
    const int members = static_cast<int>(state.range(0));
    std::int32_t transportErrors[64]{};
    for (auto _ : state) {
        osclt_team::FanOut<NoOpThreadArg> fan;
        for (int i = 0; i < members; ++i) fan.arm(static_cast<std::uint32_t>(i)).teamMemberIndex = static_cast<std::uint8_t>(i);
        benchmark::DoNotOptimize(fan.run(&g_log, no_op, transportErrors));
    }
    state.counters["per_fanout"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_PlainLoop(benchmark::State& state) {
    const int members = static_cast<int>(state.range(0));
    pthread_t threads[64];
    for (auto _ : state) {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, OSCLTTHREAD_DEFAULT_STACK_SIZE);
        for (int i = 0; i < members; ++i) pthread_create(&threads[i], &attr, no_op, nullptr);
        pthread_attr_destroy(&attr);
        for (int i = 0; i < members; ++i) pthread_join(threads[i], nullptr);
    }
    state.counters["per_fanout"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_FanOut)->Arg(1)->Arg(3)->Arg(8)->Arg(64)->UseRealTime();
BENCHMARK(BM_PlainLoop)->Arg(1)->Arg(3)->Arg(8)->Arg(64)->UseRealTime();

// Keeps each run's real time per iteration and prints the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs) {
            if (r.run_type != Run::RT_Iteration) continue;
            const std::string name = r.benchmark_name();
            const int members = std::atoi(name.substr(name.find('/') + 1).c_str());
            const double t = r.GetAdjustedRealTime();
            (name.rfind("BM_FanOut", 0) == 0 ? g_fanOut : g_plain)[members] = t;
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const auto& [members, t] : g_fanOut) {
        if (g_plain.count(members) == 0 || g_plain[members] <= 0) continue;
        std::printf("members %2d: fan-out / plain loop = %.2f (goal <= 1.20)\n", members, t / g_plain[members]);
    }
    benchmark::Shutdown();
    return 0;
}
