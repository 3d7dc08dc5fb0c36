// The low-bandwidth write pipeline against the fake store: what is stored, what is sent
// once, its limits, and failures of its workers.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "pipeline_session.hpp"

namespace {

constexpr std::uint32_t kBuffer = 3u << 20;  // above the chunking batch, so chunk threads start mid-buffer

// Writes data in the given sizes (cycled), each at most the write limit.
std::int32_t write_all(PipelineSession& s, const std::vector<std::uint8_t>& data, const std::vector<std::size_t>& sizes) {
    std::size_t pos = 0, k = 0;
    while (pos < data.size()) {
        const std::size_t n = std::min(sizes[k++ % sizes.size()], data.size() - pos);
        if (const std::int32_t rc = s.write(data.data() + pos, n); rc != 0) return rc;
        pos += n;
    }
    return 0;
}

// 9 MiB a stream in the sanitized suite; VEDERIVI_PIPELINE_TEST_MIB=256 runs the full size by hand.
TEST(LowBWWritePipeline, StoredObjectEqualsInputAndRepeatsTravelOnce) {
    const char* env = std::getenv("VEDERIVI_PIPELINE_TEST_MIB");
    const std::size_t mib = env != nullptr && std::atoi(env) > 0 ? static_cast<std::size_t>(std::atoi(env)) : 9;
    const std::vector<std::size_t> sizes{1, 100, 4096, 65536, 300000, 7, kBuffer - 10619, 12345};
    auto block = dpt::random_bytes(1u << 20, 21);
    std::vector<std::uint8_t> repeated;
    for (std::size_t k = 0; k < mib; ++k) repeated.insert(repeated.end(), block.begin(), block.end());
    // New chunks go out from the stream buffer itself to one appliance, and as a copy per
    // member to a team.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> data;
        bool team;
    } cases[] = {{"random", dpt::random_bytes(mib << 20, 22), false},
                 {"repeated", repeated, false},
                 {"random to a team", dpt::random_bytes(mib << 20, 23), true}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        PipelineSession s;
        s.team->TeamingMode = c.team;
        ASSERT_EQ(s.start_low_write(kBuffer), 0);
        ASSERT_EQ(write_all(s, c.data, sizes), 0);
        std::uint64_t offset = 0;
        ASSERT_EQ(s.end_low_write(&offset), 0);
        EXPECT_EQ(s.pipeline, nullptr);
        EXPECT_EQ(offset, c.data.size());
        EXPECT_TRUE(s.store.object == c.data);
        std::uint64_t stored = 0;
        for (const auto& [h, n] : s.store.chunkStores) {
            EXPECT_EQ(n, 1);
            stored += s.store.chunks[h].size();
        }
        if (std::string(c.name) == "repeated") {
            EXPECT_LT(stored, 2u << 20);
        }
        EXPECT_EQ(s.stats.NumberOfLowBWWritePipelines, 1u);
        EXPECT_EQ(s.stats.LowBWBytesWritten, c.data.size());
        EXPECT_EQ(s.stats.NumberOfTransactions, static_cast<std::uint64_t>(s.store.matchCalls));
        EXPECT_EQ(s.metrics.APICallCount[0], 1u);
        EXPECT_EQ(s.metrics.APICallCount[22], 1u);
        EXPECT_GT(s.metrics.ChunkingAPICallMetrics.APICallCount[3], 0u);
    }
}

// Chunk steps run on threads of their own with the caller's CPU set: whatever set the
// caller has, each step runs with that set, the caller has it again after every write, and
// the stored object is the input.
TEST(LowBWWritePipeline, ChunkStepsRunWithTheCallersCpuSet) {
    cpu_set_t all;
    ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof all, &all), 0);
    // The external chunker runs inside each chunk step; it defers every cut to TTTD.
    struct Seen {
        cpu_set_t want;
        pthread_t caller;
        std::atomic<int> calls{0}, otherThread{0}, wrongSet{0};
    };
    const auto seen_by_chunker = [](void* ctx, const std::uint8_t*, std::size_t) -> std::size_t {
        auto* seen = static_cast<Seen*>(ctx);
        seen->calls++;
        if (pthread_equal(pthread_self(), seen->caller) == 0) seen->otherThread++;
        cpu_set_t mine;
        if (pthread_getaffinity_np(pthread_self(), sizeof mine, &mine) != 0 || !CPU_EQUAL(&mine, &seen->want))
            seen->wrongSet++;
        return 0;
    };
    const auto data = dpt::random_bytes(7u << 20, 23);
    for (const cpu_set_t& set : caller_cpu_sets(all)) {
        SCOPED_TRACE(CPU_COUNT(&set));
        ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof set, &set), 0);
        Seen seen;
        seen.want = set;
        seen.caller = pthread_self();
        PipelineSession s;
        std::int32_t rc = s.start_low_write(kBuffer, 0, dpt::variable_block(), 0, {&seen, seen_by_chunker});
        int callerSetChanged = 0;
        for (std::size_t pos = 0; rc == 0 && pos < data.size(); pos += 1u << 20) {
            rc = s.write(data.data() + pos, std::min<std::size_t>(1u << 20, data.size() - pos));
            cpu_set_t after;
            if (pthread_getaffinity_np(pthread_self(), sizeof after, &after) != 0 || !CPU_EQUAL(&after, &set))
                callerSetChanged++;
        }
        std::uint64_t offset = 0;
        const std::int32_t endRc = s.end_low_write(&offset);
        ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof all, &all), 0);
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(endRc, 0);
        EXPECT_EQ(callerSetChanged, 0);
        EXPECT_GT(seen.otherThread.load(), 0);
        EXPECT_EQ(seen.wrongSet.load(), 0) << "of " << seen.calls.load() << " chunker calls";
        EXPECT_EQ(offset, data.size());
        EXPECT_TRUE(s.store.object == data);
    }
}

// A chunk step still running does not hold up the caller: the writes after it return at
// once, and the next step takes all their bytes. The first step's chunker waits for the
// caller's go-ahead, which comes only after those writes returned.
TEST(LowBWWritePipeline, ARunningChunkStepDoesNotHoldUpTheCaller) {
    struct Gate {
        std::atomic<bool> open{false}, gaveUp{false};
        std::atomic<int> calls{0};
    };
    const auto gated_chunker = [](void* ctx, const std::uint8_t*, std::size_t) -> std::size_t {
        auto* g = static_cast<Gate*>(ctx);
        if (g->calls++ == 0) {
            for (int k = 0; k < 10000 && !g->open; ++k)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            g->gaveUp = !g->open;
        }
        return 0;  // TTTD cuts
    };
    const auto data = dpt::random_bytes(2 * kBuffer, 24);
    const std::size_t first = 5u << 19;  // 2.5 MiB unchunked: the first step starts
    Gate gate;
    PipelineSession s;
    ASSERT_EQ(s.start_low_write(kBuffer, 0, dpt::variable_block(), 0, {&gate, gated_chunker}), 0);
    ASSERT_EQ(s.write(data.data(), first), 0);
    std::size_t pos = first;
    for (int k = 0; k < 4; ++k, pos += 65536) ASSERT_EQ(s.write(data.data() + pos, 65536), 0);
    gate.open = true;
    for (; pos < data.size(); pos += 65536)
        ASSERT_EQ(s.write(data.data() + pos, std::min<std::size_t>(65536, data.size() - pos)), 0);
    std::uint64_t offset = 0;
    ASSERT_EQ(s.end_low_write(&offset), 0);
    EXPECT_FALSE(gate.gaveUp.load()) << "a write waited for the running chunk step";
    EXPECT_EQ(offset, data.size());
    EXPECT_TRUE(s.store.object == data);
}

// One write that leaves 12 MiB unchunked makes one long chunk step. It hashes its first
// batch of just over 5 MiB while it cuts the rest: one hash step after that batch, one
// after the step, and one at End, which chunks and hashes the tail.
TEST(LowBWWritePipeline, ALongChunkStepHashesItsChunksAsItGoes) {
    constexpr std::uint32_t kLong = 12u << 20;
    const auto data = dpt::random_bytes(kLong - 10619, 25);
    PipelineSession s;
    ASSERT_EQ(s.start_low_write(kLong), 0);
    ASSERT_EQ(s.write(data.data(), data.size()), 0);
    std::uint64_t offset = 0;
    ASSERT_EQ(s.end_low_write(&offset), 0);
    EXPECT_EQ(s.stats.ChunkingCallCount, 3u);
    EXPECT_EQ(s.stats.HashingCallCount, 3u);
    EXPECT_EQ(offset, data.size());
    EXPECT_TRUE(s.store.object == data);
}

TEST(LowBWWritePipeline, RunOffLimitsAndEmptyEnd) {
    struct Row {
        OSCMN_sObjectStorageModeType mode;
        std::uint16_t varFix;
        std::uint32_t limit;
    } rows[] = {{dpt::variable_block(), 0, kBuffer - 10619},
                {dpt::fixed_block(4096), 0, kBuffer - 4096},
                {dpt::variable_block(), 8000, kBuffer - 8000}};
    const auto data = dpt::random_bytes(kBuffer, 5);
    for (const auto& r : rows) {
        PipelineSession s;
        ASSERT_EQ(s.start_low_write(kBuffer, 0, r.mode, r.varFix), 0);
        EXPECT_EQ(s.write(data.data(), r.limit + 1), OSCLT_ERR_INTERNAL_ERROR);
        EXPECT_EQ(s.write(data.data(), r.limit), 0);
        std::uint64_t offset = 0;
        ASSERT_EQ(s.end_low_write(&offset), 0);
        EXPECT_EQ(offset, r.limit);
        EXPECT_TRUE(std::equal(s.store.object.begin(), s.store.object.end(), data.begin()));
    }
    // No data: nothing is sent and the start offset is reported.
    PipelineSession s;
    ASSERT_EQ(s.start_low_write(kBuffer, 777), 0);
    std::uint64_t offset = 0;
    ASSERT_EQ(s.end_low_write(&offset), 0);
    EXPECT_EQ(offset, 777u);
    EXPECT_EQ(s.store.matchCalls, 0);
    EXPECT_EQ(s.store.storeCalls, 0);
    // Chunkers refused by storage mode, before anything is allocated.
    PipelineSession t;
    OSCLTCA_sExternalChunkerType ext{nullptr, [](void*, const std::uint8_t*, std::size_t) -> std::size_t { return 0; }};
    EXPECT_EQ(t.start_low_write(kBuffer, 0, dpt::fixed_block(4096), 0, ext), OSCLT_ERR_INVALID_STORAGEMODE);
    EXPECT_EQ(t.start_low_write(kBuffer, 0, dpt::fixed_block(4096), 100), OSCLT_ERR_INVALID_STORAGEMODE);
    EXPECT_EQ(t.start_low_write(kBuffer, 0, dpt::variable_block(), 100, ext), OSCLT_ERR_INTERNAL_ERROR);
    EXPECT_EQ(t.pipeline, nullptr);
    EXPECT_EQ(t.buffers.ByteStreamBuffer[0].pBufferLocation, nullptr);
}

TEST(LowBWWritePipeline, StoreReplyInconsistenciesGiveTransactionInconsistency) {
    const auto data = dpt::random_bytes(kBuffer + 50000, 6);
    for (int fault = 0; fault < 2; ++fault) {
        PipelineSession s;
        if (fault == 0) s.store.knobs.lastIdDelta = 1;
        if (fault == 1) s.store.knobs.sectionsStored = 2;
        ASSERT_EQ(s.start_low_write(kBuffer), 0);
        ASSERT_EQ(s.write(data.data(), kBuffer - 10619), 0);
        ASSERT_EQ(s.write(data.data() + kBuffer - 10619, 60619), 0);  // fills the first buffer
        std::uint64_t offset = 0;
        EXPECT_EQ(s.end_low_write(&offset), OSCLT_ERR_PIPELINE_TRANSACTION_INCONSISTENCY);
        EXPECT_EQ(s.pipeline, nullptr);
    }
}

TEST(LowBWWritePipeline, FailingWorkersSurfaceLaterAndEverythingIsJoined) {
    const auto data = dpt::random_bytes(3 * kBuffer, 7);
    const std::uint32_t w = kBuffer - 10619;
    // The store fails the first section: seen when the next buffer fills.
    {
        PipelineSession s;
        s.store.knobs.status["StoreSection"] = -1422;
        ASSERT_EQ(s.start_low_write(kBuffer), 0);
        ASSERT_EQ(s.write(data.data(), w), 0);
        ASSERT_EQ(s.write(data.data() + w, w), 0);  // first buffer full, its section in flight
        EXPECT_EQ(s.write(data.data() + 2 * w, w), -1422);
        std::uint64_t offset = 0;
        EXPECT_NE(s.end_low_write(&offset), 0);
        EXPECT_EQ(s.pipeline, nullptr);
    }
    // The same failure seen at End.
    {
        PipelineSession s;
        s.store.knobs.status["MatchSection"] = -1423;
        ASSERT_EQ(s.start_low_write(kBuffer), 0);
        ASSERT_EQ(s.write(data.data(), 100000), 0);
        std::uint64_t offset = 0;
        EXPECT_EQ(s.end_low_write(&offset), -1423);
    }
    // A thread of the chunk worker's hash steps cannot start: seen when the buffer fills.
    {
        static std::atomic<int> starts{0};
        starts = 0;
        auto hook = osCltThr_SetCreateThreadHook([]() -> int { return ++starts == 3 ? 11 : 0; });
        PipelineSession s;
        ASSERT_EQ(s.start_low_write(kBuffer), 0);
        ASSERT_EQ(s.write(data.data(), w), 0);
        EXPECT_EQ(s.write(data.data() + w, w), OSCLT_ERR_INTERNAL_ERROR);
        osCltThr_SetCreateThreadHook(hook);
        std::uint64_t offset = 0;
        s.end_low_write(&offset);
        EXPECT_EQ(s.pipeline, nullptr);
    }
    // A duplicate list out of section order is refused by the marking.
    {
        PipelineSession s;
        s.store.knobs.unmatchedBackwards = true;
        ASSERT_EQ(s.start_low_write(kBuffer), 0);
        ASSERT_EQ(s.write(data.data(), 100000), 0);
        std::uint64_t offset = 0;
        EXPECT_EQ(s.end_low_write(&offset), OSCLT_ERR_INTERNAL_ERROR);
    }
}

TEST(LowBWWritePipeline, ExactFillsSectionIdWrapAndBufferReuse) {
    // Small buffers: more than 256 sections, so the section id wraps; a write that fills
    // a buffer exactly carries only the unchunked tail.
    constexpr std::uint32_t kSmall = 16384;
    const auto data = dpt::random_bytes(4u << 20, 31);
    PipelineSession s;
    ASSERT_EQ(s.start_low_write(kSmall), 0);
    const std::uint8_t* first = s.buffers.ByteStreamBuffer[0].pBufferLocation;
    constexpr std::uint32_t w = kSmall - 10619;
    ASSERT_EQ(s.write(data.data(), w), 0);
    ASSERT_EQ(s.write(data.data() + w, w), 0);
    ASSERT_EQ(s.write(data.data() + 2 * w, kSmall - 2 * w), 0);  // exactly full
    ASSERT_EQ(write_all(s, std::vector<std::uint8_t>(data.begin() + kSmall, data.end()), {w, 333}), 0);
    std::uint64_t offset = 0;
    ASSERT_EQ(s.end_low_write(&offset), 0);
    EXPECT_EQ(offset, data.size());
    EXPECT_TRUE(s.store.object == data);
    EXPECT_GT(s.store.matchCalls, 256);
    // A second pipeline of the same sizes keeps the session's buffers.
    ASSERT_EQ(s.start_low_write(kSmall, offset), 0);
    EXPECT_EQ(s.buffers.ByteStreamBuffer[0].pBufferLocation, first);
    ASSERT_EQ(s.end_low_write(&offset), 0);
    EXPECT_EQ(s.metrics.APICallCount[1], 2u);  // both byte-stream buffers allocated once
    EXPECT_EQ(s.metrics.APICallCount[0], 2u);
}

TEST(LowBWWritePipeline, EndArgumentChecksStillFreeThePipeline) {
    PipelineSession s;
    ASSERT_EQ(s.start_low_write(kBuffer), 0);
    const auto data = dpt::random_bytes(50000, 8);
    ASSERT_EQ(s.write(data.data(), data.size()), 0);
    std::uint64_t offset = 0;
    EXPECT_EQ(osCltPln_EndLowBWWritePipeline(&s.pipeline, &offset, &s.stats, nullptr), OSCLT_CLTERR_NULL_PARAMETER);
    EXPECT_EQ(s.pipeline, nullptr);
    EXPECT_EQ(s.stats.NumberOfLowBWWritePipelines, 0u);
    EXPECT_EQ(osCltPln_EndLowBWWritePipeline(&s.pipeline, &offset, &s.stats, &s.metrics), OSCLT_CLTERR_NULL_PARAMETER);
    EXPECT_EQ(osCltPln_EndLowBWWritePipeline(nullptr, &offset, &s.stats, &s.metrics), OSCLT_CLTERR_NULL_PARAMETER);
}

// However the chunk worker is paced against the caller (writes of one byte up to a
// buffer's worth, buffers below the first step's size, drains that find it mid-turn), the
// chunks sent, section after section, are the cuts of a straight TTTD over the whole
// stream, and the object stored is the input.
TEST(LowBWWritePipeline, SectionChunksAreTheCutsOfAStraightTttdOverTheStream) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> data;
        std::uint32_t buffer;
        std::vector<std::size_t> writes;
    } cases[] = {
        {"random", dpt::random_bytes(7u << 20, 41), kBuffer, {1u << 20}},
        {"tar", dpt::tar_like_bytes(7u << 20, 42), kBuffer, {1, 65536, 1u << 20, 300001, 7, kBuffer - 10619}},
        {"zeros", std::vector<std::uint8_t>(5u << 20, 0), kBuffer + 4097, {kBuffer - 10619, 4096}},
        {"periodic", dpt::periodic_bytes(5u << 20, 4093, 43), (5u << 20) / 3, {(5u << 20) / 3 - 10619, 99999}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PipelineSession s;
        ASSERT_EQ(s.start_low_write(c.buffer), 0);
        ASSERT_EQ(write_all(s, c.data, c.writes), 0);
        std::uint64_t offset = 0;
        ASSERT_EQ(s.end_low_write(&offset), 0);
        EXPECT_EQ(offset, c.data.size());
        EXPECT_TRUE(s.store.object == c.data);
        std::vector<std::size_t> sent;
        std::uint64_t next = 0;
        for (const auto& [at, manifest] : s.store.sections) {
            EXPECT_EQ(at, next) << "sections follow each other";
            for (const auto& r : manifest) {
                sent.push_back(r.size);
                next += r.size;
            }
        }
        EXPECT_GT(s.store.sections.size(), 1u);
        EXPECT_EQ(sent, dpt::per_byte_cuts(c.data));
    }
}

}  // namespace
