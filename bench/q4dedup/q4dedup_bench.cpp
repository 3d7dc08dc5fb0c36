// Throughput of the q4dedup client: chunking alone, chunking with SHA-1 per
// chunk, a whole backup of new data and a repeat backup of the same data to
// the in-process loopback dedup_server.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>

#include "dedup_server.hpp"
#include "sha1_reference.hpp"
#include "q4dedup.h"
#include "q4dedup_client.hpp"

namespace {

constexpr size_t kDataSize = size_t(256) << 20;
// Bytes per dedup_fwrite: the argument of the backup benchmarks, 1 MiB or
// the worker's saveset block (65472 bytes).
constexpr size_t kWorkerBlock = 65472;

std::string random_data(uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string s(kDataSize, '\0');
  for (size_t i = 0; i < s.size(); i += 8) {
    uint64_t v = rng();
    std::memcpy(&s[i], &v, 8);
  }
  return s;
}

const std::string& data() {
  static const std::string d = random_data(7);
  return d;
}

void quiet(dedup_loglevel_t, const char*) {}

// Cuts the data into chunks; with hash, digests each chunk as the write path
// does (one EVP digest per chunk, when it closes).
// The argument picks the scan: 0 portable, 1 AVX-512, 2 AVX2 (each skipped
// where the machine lacks it).
void run_chunker(benchmark::State& state, bool hash) {
  constexpr q4dedup::ScanPath kPaths[] = {q4dedup::ScanPath::kPortable, q4dedup::ScanPath::kAvx512,
                                          q4dedup::ScanPath::kAvx2};
  const auto path = kPaths[state.range(0)];
  if (!q4dedup::scan_path_supported(path)) {
    state.SkipWithError("this machine lacks the scan");
    return;
  }
  const q4dedup::ScanPath before = q4dedup::set_scan_path(path);
  const auto& d = data();
  const auto* p = reinterpret_cast<const uint8_t*>(d.data());
  q4dedup::Q4DedupChunker chunker;
  EVP_MD* md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char digest[EVP_MAX_MD_SIZE];
  size_t chunks = 0;
  for (auto _ : state) {
    size_t off = 0, start = 0, len = 0;
    while (off < d.size()) {
      bool ended = false;
      size_t n = q4dedup::chunk_extent(chunker, len, p + off, d.size() - off, ended);
      off += n;
      len += n;
      if (ended || off == d.size()) {
        if (hash) {
          unsigned int dl = 0;
          EVP_DigestInit_ex(ctx, md, nullptr);
          EVP_DigestUpdate(ctx, p + start, len);
          EVP_DigestFinal_ex(ctx, digest, &dl);
          benchmark::DoNotOptimize(digest);
        }
        ++chunks;
        start = off;
        len = 0;
      }
    }
  }
  EVP_MD_CTX_free(ctx);
  EVP_MD_free(md);
  q4dedup::set_scan_path(before);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.size()));
  state.counters["chunks"] = static_cast<double>(chunks / state.iterations());
}

// SHA-1 alone over the same data in 8192-byte digests, as `openssl speed`
// measures it: the same-run reference for BM_ChunkingSha1 on a busy machine.
void BM_Sha1(benchmark::State& state) {
  const auto& d = data();
  bench_ref::sha1_pieces(state, reinterpret_cast<const uint8_t*>(d.data()), d.size(), 8192);
}

void BM_Chunking(benchmark::State& state) { run_chunker(state, false); }
void BM_ChunkingSha1(benchmark::State& state) { run_chunker(state, true); }

// One object through the flat calls, as the worker writes a saveset.
bool backup(int port, const std::string& d, size_t write_size) {
  if (dedup_connect("127.0.0.1", port) != 0 || dedup_start_send("bench", 1) != 0) return false;
  for (size_t off = 0; off < d.size(); off += write_size) {
    size_t n = std::min(write_size, d.size() - off);
    if (dedup_fwrite(d.data() + off, n, 0) != n) return false;
  }
  uint64_t dup = 0, fresh = 0;
  return dedup_flush() == 0 && dedup_close_stats(&dup, &fresh, "bench") == 0;
}

std::unique_ptr<dedup_server::Server> start_server() {
  dedup_server::Options o;
  o.keep_chunk_data = false;  // every digest is checked, no chunk is kept
  auto s = std::make_unique<dedup_server::Server>(o);
  s->start();
  return s;
}

void BM_BackupNewData(benchmark::State& state) {
  dedup_set_log_handler(quiet);
  auto server = start_server();
  uint64_t seed = 100;
  std::string d;
  for (auto _ : state) {
    state.PauseTiming();
    d = random_data(seed++);  // new data every time: every chunk is sent
    state.ResumeTiming();
    if (!backup(server->port(), d, static_cast<size_t>(state.range(0)))) {
      state.SkipWithError(q4dedup::g_dedupLastError);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDataSize));
}

void BM_BackupRepeat(benchmark::State& state) {
  dedup_set_log_handler(quiet);
  auto server = start_server();
  const auto& d = data();
  const auto write_size = static_cast<size_t>(state.range(0));
  if (!backup(server->port(), d, write_size)) state.SkipWithError(q4dedup::g_dedupLastError);
  DedupStat before{};
  dedup_get_stats(&before);
  for (auto _ : state) {
    if (!backup(server->port(), d, write_size)) state.SkipWithError(q4dedup::g_dedupLastError);
  }
  DedupStat after{};
  dedup_get_stats(&after);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDataSize));
  state.counters["appended_bytes"] = static_cast<double>(after.newbytes - before.newbytes);
}

}  // namespace

BENCHMARK(BM_Sha1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Chunking)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChunkingSha1)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BackupNewData)->Arg(1 << 20)->Arg(kWorkerBlock)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_BackupRepeat)->Arg(1 << 20)->Arg(kWorkerBlock)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
