// Throughput of SHA-1 alone, the chunker, the chunker with SHA-1, and whole backups to the loopback REST peer.
#include "kx_dedup.h"
#include "rabinpoly.hpp"
#include "rest_server.hpp"
#include "sha1_reference.hpp"
#include "test_support.hpp"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using kxt::random_bytes;

const std::vector<std::uint8_t>& data() {
    static const auto d = random_bytes(256u << 20, 7);
    return d;
}

void run_chunker(benchmark::State& state, bool hash) {
    const auto& d = data();
    auto batch = std::make_unique<kxd::Batch>();
    batch->hash_chunks = hash;
    kxd::RabinPoly rp;
    auto flush = [&]() -> kxd::Status {
        batch->reset();
        return kxd::ok_status();
    };
    for (auto _ : state) {
        auto r = batch->feed(rp, d.data(), d.size(), flush, nullptr);
        benchmark::DoNotOptimize(r.ok());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d.size()));
}

// SHA-1 alone in 8 KiB pieces: what the chunker with SHA-1 is set against in the same run.
void BM_Sha1(benchmark::State& state) { bench_ref::sha1_pieces(state, data().data(), data().size(), 8192); }
void BM_Chunking(benchmark::State& state) { run_chunker(state, false); }
void BM_ChunkingSha1(benchmark::State& state) { run_chunker(state, true); }

int quiet(const char*) { return 0; }

void run_backup(benchmark::State& state, const char* transport) {
    dedup_rest::RestServer server;
    server.set_throughput_mode(true);  // every chunk's digest is checked, none is kept
    server.start();
    dedup_init_v4("127.0.0.1", server.port(), transport, quiet);
    std::uint64_t seed = 100;
    std::vector<std::uint8_t> d;
    for (auto _ : state) {
        state.PauseTiming();
        d = random_bytes(256u << 20, seed++);  // new data every time: every chunk is sent
        state.ResumeTiming();
        int sid = dedup_start_backup("bench", "fast", "");
        for (std::size_t off = 0; off < d.size(); off += 1 << 20) dedup_write_backup(d.data() + off, 1 << 20);
        std::int64_t size = 0, dedup = 0;
        if (sid < 0 || dedup_finish_backup_v2(sid, &size, &dedup) != 0) state.SkipWithError(dedup_get_last_message());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d.size()));
}

void BM_BackupCurl(benchmark::State& state) { run_backup(state, "curl"); }
void BM_BackupAsync(benchmark::State& state) { run_backup(state, "async"); }

}  // namespace

BENCHMARK(BM_Sha1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Chunking)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChunkingSha1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BackupCurl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_BackupAsync)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
