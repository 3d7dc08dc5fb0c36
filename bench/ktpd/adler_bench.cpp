// The stream checksum (vector Adler-32) next to zlib's adler32_z over the same bytes, in
// the pieces the transfers hand over: a 64 KiB block and a 512 KiB run.
//   build-rel/bench/ktpd/ktpd_adler_bench   (pin it: taskset -c N, one core each side)
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

#include "ktpd/io/adler_pipe.hpp"

namespace {

const std::vector<char>& bytes() {
    static const std::vector<char> b = [] {
        std::vector<char> v(512 * 1024);
        std::mt19937 gen(57);
        for (char& c : v) c = static_cast<char>(gen());
        return v;
    }();
    return b;
}

void BM_StreamAdler32(benchmark::State& state) {
    const auto n = static_cast<size_t>(state.range(0));
    uLong sum = 1;
    for (auto _ : state) {
        sum = stream_adler32(sum, bytes().data(), n);
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void BM_ZlibAdler32(benchmark::State& state) {
    const auto n = static_cast<size_t>(state.range(0));
    uLong sum = 1;
    for (auto _ : state) {
        sum = adler32_z(sum, reinterpret_cast<const Bytef*>(bytes().data()), n);
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

}  // namespace

BENCHMARK(BM_StreamAdler32)->Arg(64 * 1024)->Arg(512 * 1024)->MinTime(2.0);
BENCHMARK(BM_ZlibAdler32)->Arg(64 * 1024)->Arg(512 * 1024)->MinTime(2.0);
BENCHMARK_MAIN();
