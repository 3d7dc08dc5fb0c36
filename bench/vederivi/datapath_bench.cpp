// Rates of the data path over one file held in memory, printed as "<item> <MB/s>":
//   tttd   the TTTD cut points alone, one thread; slice_best is the rate of the file cut
//          in 32 MiB slices, each slice's best CPU time over five passes: on a shared
//          machine a neighbour can only slow a pass, so the best pass is the core's rate;
//          many_slice_best the same for the chunk step's cutter, many cuts at once
//   lzo    the compression step of new chunks over every TTTD chunk, one thread: a chunk's
//          LZO1X-1 form (osCltLzo_Compress) kept where smaller, else the chunk as it is;
//          call_cpu_rate is osCltLzo_Compress alone over every chunk. Afterwards (untimed)
//          every stored form is compared with liblzo2's own and decoded back
//   lzo_blocks  lzop -1's own loop without its file I/O and checksum: liblzo2's LZO1X-1
//          over 256 KiB blocks, one thread, the same rate fields as lzo
//   hash   osCltHsh_CalculateHash over every TTTD chunk, one thread
//   write  the whole low-bandwidth write of new data (chunk, hash, compress) into the
//          in-memory fake store, with the given number of workers; chunker_rate is the
//          TTTD chunk steps' own rate inside it, cpu_ns_per_byte the CPU of all threads;
//          after a first pipeline of the session has made its buffers, or "cold" as the
//          session's first
//   spwrite the file written into a variable-block scratchpad partition in 64 KiB records
//          (osCltSP_PartitionWrite: copy, LZO and framing in the workers, then the fake store)
// Usage: vederivi_datapath_bench tttd|lzo|lzo_blocks|hash|spwrite FILE
//        vederivi_datapath_bench write FILE WORKERS [DATA BUFFER MiB, 20] [cold]
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <algorithm>
#include <string>
#include <vector>

#include <lzo/lzo1x.h>

#include "datapath/chunker_private.hpp"
#include "datapath/fake_teaming.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double mbps(std::size_t bytes, Clock::time_point t0) {
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    return static_cast<double>(bytes) / 1e6 / s;
}

// Seconds of CPU this thread has used: a per-core rate that a busy machine's
// preemptions do not distort.
double cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Seconds of CPU the whole process has used, every thread's user and system time.
double process_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return s(u.ru_utime) + s(u.ru_stime);
}

// The cut lengths of the data, one by one; or, as a chunk step makes them, many at once
// while the largest chunk fits in the 5 MiB it is given, then one by one.
std::vector<std::size_t> cut(const std::uint8_t* data, std::size_t size, bool many = false) {
    tttd_state s = tttd_init();
    std::vector<std::size_t> lengths;
    lengths.reserve(size / 1745 + 1);
    std::uint32_t batch[2048];
    std::size_t pos = 0;
    for (std::size_t k = many ? 1 : 0; k != 0;) {
        k = tttd_cut_lengths(s, data + pos, std::min<std::size_t>(size - pos, 5u << 20), batch, std::size(batch));
        for (std::size_t j = 0; j < k; ++j) {
            lengths.push_back(batch[j]);
            pos += batch[j];
        }
    }
    while (pos < size) {
        std::size_t r = tttd_get_break(s, data + pos, size - pos);
        if (r == 0) r = size - pos;
        lengths.push_back(r);
        pos += r;
    }
    tttd_free(s);
    return lengths;
}
std::vector<std::size_t> cut(const std::vector<std::uint8_t>& data) { return cut(data.data(), data.size()); }

// Seconds of CPU to cut the data in 32 MiB slices, each slice's best of `passes`.
template <typename Cutter>
double best_slice_seconds(const std::vector<std::uint8_t>& data, int passes, Cutter cutter) {
    constexpr std::size_t kSlice = 32u << 20;
    std::vector<double> best((data.size() + kSlice - 1) / kSlice, 1e30);
    for (int pass = 0; pass < passes; ++pass) {
        for (std::size_t k = 0; k < best.size(); ++k) {
            const std::size_t at = k * kSlice;
            const double c0 = cpu_seconds();
            const auto lengths = cutter(data.data() + at, std::min(kSlice, data.size() - at));
            best[k] = std::min(best[k], cpu_seconds() - c0);
        }
    }
    double sum = 0;
    for (double b : best) sum += b;
    return sum;
}

struct BenchLog {
    OSCLTTBL_sLogContextType log{};
    char name[40] = "/tmp/vederivi_datapath_bench_XXXXXX";
    BenchLog() {
        const OSCLT_sSessionLogLevelType levels = osClt_SessionLogLevel(OSCLT_LOG_LEVEL_ERROR);
        const int fd = mkstemp(name);
        if (fd >= 0) close(fd);
        osCltTbl_InitTubeLogContext(&log, OSCLTTBL_DATA_MODULE, "B", 1, "bench", name, &levels, 1u << 20);
    }
    ~BenchLog() { unlink(name); }
};

int scratchpad_write(const std::vector<std::uint8_t>& data) {
    fake_teaming::Guard fake;
    fake.store.knobs.keepData = false;
    BenchLog bl;
    OSCMN_sCredentialsType creds{};
    OSCMN_sKeyType key{};
    auto* team = new OSCLTTEAM_sClientTeamingDataContextType{};
    OSCLTSP_sScratchPadContextType* sp = nullptr;
    OSCLTSTATS_sClientThroughputStatisticsType deltas{};
    constexpr std::uint32_t kRecord = OSCMNI_SCRATCHPAD_VARIABLE_BLOCK_RECORD_SIZE;
    const auto t0 = Clock::now();
    const double c0 = cpu_seconds();
    int rc = osCltSP_InitScratchPadContext(&bl.log, &creds, team, true, &key, 0, 0, false, &sp);
    for (std::size_t pos = 0; rc == 0 && pos < data.size(); pos += kRecord) {
        const OSCMN_sExtentType ext{pos, std::min<std::size_t>(kRecord, data.size() - pos)};
        const OSCMN_sBufferType b{static_cast<std::uint32_t>(ext.Size), const_cast<std::uint8_t*>(data.data() + pos)};
        rc = osCltSP_PartitionWrite(sp, OSCMNI_SCRATCHPAD_PARTITION_VARIABLE_BLOCK_DATA, kRecord, &ext, &b, &deltas);
    }
    if (rc == 0) rc = osCltSP_Flush(sp);
    const double rate = mbps(data.size(), t0);
    const double cpu = cpu_seconds() - c0;
    const std::uint64_t sent = fake.store.spBytesReceived;
    if (sp != nullptr && std::getenv("DATAPATH_BENCH_DETAIL") != nullptr) {
        const auto& st = sp->Statistics;
        std::printf("  in PartitionWrite %.3f s, processing workers %.3f s (compression %.3f s), sends %.3f s\n",
                    st.TotalTimeInPartitionWrite / 1e6, st.TotalRecordProcessingThreadTime / 1e6,
                    st.RecordCompressionTime / 1e6, st.TotalWriteRequestTime / 1e6);
    }
    if (sp != nullptr) osCltSP_FreeScratchPadContext(&sp);
    delete team;
    if (rc != 0) {
        std::printf("spwrite failed %d\n", rc);
        return 1;
    }
    std::printf("spwrite %.1f caller_cpu_rate=%.1f ratio=%.3f\n", rate, data.size() / 1e6 / cpu,
                static_cast<double>(sent) / data.size());
    return 0;
}

int write_pipeline(const std::vector<std::uint8_t>& data, std::uint32_t workers, std::uint32_t bufferMiB, bool cold) {
    fake_teaming::Guard fake;
    fake.store.knobs.keepData = false;
    fake.store.knobs.threadCount = static_cast<std::uint16_t>(workers);
    OSCLTTBL_sLogContextType log{};
    const OSCLT_sSessionLogLevelType levels = osClt_SessionLogLevel(OSCLT_LOG_LEVEL_ERROR);
    char logName[] = "/tmp/vederivi_datapath_bench_XXXXXX";
    const int fd = mkstemp(logName);
    if (fd >= 0) close(fd);
    osCltTbl_InitTubeLogContext(&log, OSCLTTBL_DATA_MODULE, "B", 1, "bench", logName, &levels, 1u << 20);
    OSCMN_sCredentialsType creds{};
    OSCLT_sSessionOptionsType options{};
    options.ThreadCount = workers;
    auto* team = new OSCLTTEAM_sClientTeamingDataContextType{};
    osCltStats_InitStats(&log, &team->pClientStatsContext);
    const OSCMN_sObjectStorageModeType mode{OSCMN_DEDUPEMODE_VARIABLE_BLOCK_DEDUPE, 0};
    const std::uint32_t kBuffer = bufferMiB << 20;
    OSCLTCHK_sBufferDimensionsType d{};
    osCltChk_CalculateDimensioningForStorageMode(&log, kBuffer, &mode, &d);
    OSCLTPLN_sClientLowBWPipelineBuffersType buffers{};
    OSCLTCA_sExternalChunkerType ext{};
    OSCLTPLN_sClientPipelineContextType* p = nullptr;
    OSCMN_sClientPipelineStatisticsType stats{};
    OSCLTPLN_sPipelineAPICallMetricsType metrics{};
    auto start = [&] {
        return osCltPln_StartLowBWWritePipeline(&log, &creds, &options, team, &mode, kBuffer,
                                                d.TransportManifestBufferSize, d.TransportChunkDataBufferSize,
                                                d.MaximumChunks, 0, workers, &ext, 0, &buffers, &p);
    };
    // A session keeps its buffers from one pipeline to the next: a first pipeline with no
    // data makes them, so that the rate is that of a later pipeline of the session. Cold,
    // the write is the session's first and faults its buffers in, as a backup that is one
    // session's only pipeline does.
    std::uint64_t offset = 0;
    if (!cold) {
        if (start() != 0 || osCltPln_EndLowBWWritePipeline(&p, &offset, &stats, &metrics) != 0) {
            std::printf("write_%u_workers failed to start\n", workers);
            return 1;
        }
        for (auto* b : {&buffers.ByteStreamBuffer[0], &buffers.ByteStreamBuffer[1], &buffers.TransportManifestBuffer,
                        &buffers.TransportChunkDataBuffer})
            std::memset(b->pBufferLocation, 0, b->BufferSize);
    }
    stats = OSCMN_sClientPipelineStatisticsType{};
    metrics = OSCLTPLN_sPipelineAPICallMetricsType{};
    const auto t0 = Clock::now();
    const double p0 = process_cpu_seconds();
    int rc = start();
    constexpr std::size_t kWrite = 1u << 20;
    for (std::size_t pos = 0; rc == 0 && pos < data.size(); pos += kWrite) {
        OSCMN_sBufferType b{static_cast<std::uint32_t>(std::min(kWrite, data.size() - pos)),
                            const_cast<std::uint8_t*>(data.data() + pos)};
        rc = osCltPln_WriteToLowBWWritePipeline(p, &b);
    }
    offset = 0;
    const int endRc = osCltPln_EndLowBWWritePipeline(&p, &offset, &stats, &metrics);
    if (rc == 0) rc = endRc;
    const double rate = mbps(data.size(), t0);
    const double processCpu = process_cpu_seconds() - p0;
    unlink(logName);
    if (rc != 0 || offset != data.size()) {
        std::printf("write_%u_workers failed %d\n", workers, rc);
        return 1;
    }
    // The chunk steps run one after another (each on two threads from 2 MiB on): their
    // rate inside the pipeline bounds the pipeline's. CPU per byte is that of every thread, the store's included.
    std::printf("write_%u_workers %.1f chunker_rate=%.1f cpu_ns_per_byte=%.2f\n", workers, rate,
                stats.TotalChunkingTime == 0 ? 0.0 : data.size() / static_cast<double>(stats.TotalChunkingTime),
                processCpu * 1e9 / static_cast<double>(data.size()));
    if (std::getenv("DATAPATH_BENCH_DETAIL") != nullptr)
        std::printf("  chunking %.3f s in %lu calls, hashing %.3f s in %lu calls, chunk/hash threads %.3f s, "
                    "match/store threads %.3f s, pipeline %.3f s; CPU of all threads %.3f s\n",
                    stats.TotalChunkingTime / 1e6, static_cast<unsigned long>(stats.ChunkingCallCount),
                    stats.TotalHashingTime / 1e6, static_cast<unsigned long>(stats.HashingCallCount),
                    stats.TotalChunkHashThreadTime / 1e6, stats.TotalMatchStoreThreadTime / 1e6,
                    stats.TotalTimeInLowBWWritePipeline / 1e6, processCpu);
    for (auto* b : {&buffers.ByteStreamBuffer[0], &buffers.ByteStreamBuffer[1], &buffers.TransportManifestBuffer,
                    &buffers.TransportChunkDataBuffer})
        std::free(b->pBufferLocation);
    osCltStats_FreeStats(&team->pClientStatsContext);
    delete team;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s tttd|lzo|lzo_blocks|hash|spwrite FILE | write FILE WORKERS\n", argv[0]);
        return 2;
    }
    const std::string item = argv[1];
    std::ifstream in(argv[2], std::ios::binary | std::ios::ate);
    std::vector<std::uint8_t> data(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (data.empty()) return 2;
    if (item == "tttd") {
        const auto t0 = Clock::now();
        const double c0 = cpu_seconds();
        const auto lengths = cut(data);
        const double cpu = cpu_seconds() - c0;
        const double wall = mbps(data.size(), t0);
        const double slices = best_slice_seconds(data, 5, [](const std::uint8_t* d, std::size_t n) { return cut(d, n); });
        const double many =
            best_slice_seconds(data, 5, [](const std::uint8_t* d, std::size_t n) { return cut(d, n, true); });
        if (cut(data.data(), data.size(), true) != lengths) {
            std::printf("tttd cuts differ when made many at once\n");
            return 1;
        }
        std::printf("tttd %.1f cpu_rate=%.1f chunks=%zu slice_best=%.1f many_slice_best=%.1f\n", wall,
                    data.size() / 1e6 / cpu, lengths.size(), data.size() / 1e6 / slices, data.size() / 1e6 / many);
        return 0;
    }
    if (item == "spwrite") return scratchpad_write(data);
    if (item == "write")
        return write_pipeline(data, argc > 3 ? static_cast<std::uint32_t>(std::atoi(argv[3])) : 4,
                              argc > 4 ? static_cast<std::uint32_t>(std::atoi(argv[4])) : 20,
                              argc > 5 && std::string(argv[5]) == "cold");
    if (item == "lzo_blocks") {
        // lzop -1 cuts its input in 256 KiB blocks and keeps a block as it is when LZO1X-1
        // does not make it smaller; that choice costs nothing, so the compression is all.
        constexpr std::size_t kBlock = 256u << 10;
        std::vector<std::uint8_t> out(kBlock + kBlock / 16 + 64 + 3);
        std::vector<std::uint8_t> work(LZO1X_1_MEM_COMPRESS);
        if (lzo_init() != LZO_E_OK) return 1;
        std::size_t outBytes = 0;
        const auto t0 = Clock::now();
        const double c0 = cpu_seconds();
        for (std::size_t at = 0; at < data.size(); at += kBlock) {
            const lzo_uint len = std::min(kBlock, data.size() - at);
            lzo_uint outLen = out.size();
            if (lzo1x_1_compress(data.data() + at, len, out.data(), &outLen, work.data()) != LZO_E_OK) return 1;
            outBytes += std::min<std::size_t>(outLen, len);
        }
        const double cpu = cpu_seconds() - c0;
        std::printf("lzo_blocks %.1f cpu_rate=%.1f ratio=%.3f\n", mbps(data.size(), t0), data.size() / 1e6 / cpu,
                    static_cast<double>(outBytes) / data.size());
        return 0;
    }
    const auto lengths = cut(data);
    std::size_t pos = 0;
    if (item == "lzo") {
        // The compression step of new chunks as its workers run it (chk::compress_chunk):
        // each TTTD chunk of a copy of the file replaced by its LZO1X-1 form where that is
        // smaller, else kept as it is. Then osCltLzo_Compress alone over every chunk.
        std::vector<std::uint8_t> chunks(data);
        const std::uint32_t room = osclt_lzo_output_room(0xFFFF);
        std::vector<std::uint8_t> scratch(room);
        std::vector<std::uint32_t> stored(lengths.size());
        std::size_t outBytes = 0;
        const auto t0 = Clock::now();
        const double c0 = cpu_seconds();
        for (std::size_t k = 0; k < lengths.size(); ++k) {
            const auto len = static_cast<std::uint32_t>(lengths[k]);
            if (chk::compress_chunk(nullptr, chunks.data() + pos, len, scratch.data(), room, &stored[k]) != 0) return 1;
            outBytes += stored[k];
            pos += len;
        }
        const double cpu = cpu_seconds() - c0;
        const double wall = mbps(data.size(), t0);
        std::vector<std::uint8_t> out(room);
        const double c1 = cpu_seconds();
        pos = 0;
        for (auto len : lengths) {
            std::uint32_t outLen = room;
            if (osCltLzo_Compress(nullptr, data.data() + pos, static_cast<std::uint32_t>(len), out.data(), &outLen) != 0)
                return 1;
            pos += len;
        }
        const double callCpu = cpu_seconds() - c1;
        // Untimed: every stored form is liblzo2's own where that is smaller than the chunk,
        // and the chunk itself exactly where it is not; the forms decode to the chunks.
        std::vector<std::uint8_t> work(LZO1X_1_MEM_COMPRESS), back(0x10000);
        pos = 0;
        for (std::size_t k = 0; k < lengths.size(); ++k) {
            const std::size_t len = lengths[k];
            lzo_uint outLen = out.size();
            if (lzo1x_1_compress(data.data() + pos, len, out.data(), &outLen, work.data()) != LZO_E_OK) return 1;
            const bool smaller = outLen < len;
            const std::uint8_t* want = smaller ? out.data() : data.data() + pos;
            const std::size_t wantLen = smaller ? outLen : len;
            lzo_uint backLen = back.size();
            if (stored[k] != wantLen || std::memcmp(chunks.data() + pos, want, wantLen) != 0 ||
                (smaller && (lzo1x_decompress_safe(chunks.data() + pos, stored[k], back.data(), &backLen, nullptr) !=
                                 LZO_E_OK ||
                             backLen != len || std::memcmp(back.data(), data.data() + pos, len) != 0))) {
                std::printf("lzo: chunk at %zu is not stored as liblzo2 has it\n", pos);
                return 1;
            }
            pos += len;
        }
        std::printf("lzo %.1f cpu_rate=%.1f ratio=%.3f call_cpu_rate=%.1f\n", wall, data.size() / 1e6 / cpu,
                    static_cast<double>(outBytes) / data.size(), data.size() / 1e6 / callCpu);
        return 0;
    }
    if (item == "hash") {
        std::uint8_t digest[20];
        const auto t0 = Clock::now();
        const double c0 = cpu_seconds();
        for (auto len : lengths) {
            if (osCltHsh_CalculateHash(nullptr, data.data() + pos, static_cast<std::uint32_t>(len), digest) != 0) return 1;
            pos += len;
        }
        const double cpu = cpu_seconds() - c0;
        std::printf("hash %.1f cpu_rate=%.1f\n", mbps(data.size(), t0), data.size() / 1e6 / cpu);
        return 0;
    }
    return 2;
}
