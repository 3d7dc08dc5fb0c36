// Reads, writes, truncates and flushes of scratchpad partitions against the fake store,
// with the frames it receives checked against the tests' own encoder.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <random>

#include "datapath/scratchpad_private.hpp"
#include "pipeline_session.hpp"
#include "sp_frames.hpp"

namespace {

using spf::Bytes;

Bytes random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 g(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(g());
    return b;
}

int g_fail_starts = 0;
int failing_start() { return g_fail_starts > 0 ? (--g_fail_starts, 11) : 0; }

struct SpIo : PipelineSession {
    OSCLTSP_sScratchPadContextType* ctx = nullptr;
    OSCMN_sKeyType key{};
    OSCLTSTATS_sClientThroughputStatisticsType deltas{};
    ~SpIo() {
        if (ctx != nullptr) osCltSP_FreeScratchPadContext(&ctx);
    }
    // Opens the context on what the store holds now.
    void open(bool readOnly = false) {
        std::uint64_t var = 0, fixed = 0;
        for (const auto& [id, part] : store.spData) {
            if (id >= 128 && id <= 190) var |= 1ull << (id - 128);
            if (id >= 512 && id <= 574) fixed |= 1ull << (id - 512);
            if (id == 767) fixed |= 1ull << 63;
        }
        ASSERT_EQ(osCltSP_InitScratchPadContext(log.ctx(), &creds, team.get(), true, &key, var, fixed, readOnly, &ctx), 0);
    }
    std::int32_t write(std::uint16_t id, std::uint32_t R, std::uint64_t offset, const Bytes& b) {
        const OSCMN_sExtentType ext{offset, b.size()};
        const OSCMN_sBufferType buf{static_cast<std::uint32_t>(b.size()), const_cast<std::uint8_t*>(b.data())};
        return osCltSP_PartitionWrite(ctx, id, R, &ext, &buf, &deltas);
    }
    std::int32_t read(std::uint16_t id, std::uint64_t offset, std::size_t n, Bytes* out) {
        out->assign(n, 0xEE);
        const OSCMN_sExtentType ext{offset, n};
        OSCMN_sBufferType buf{static_cast<std::uint32_t>(n), out->data()};
        return osCltSP_PartitionRead(ctx, id, &ext, &buf, &deltas);
    }
    sp::Partition* partition(std::uint16_t id) {
        sp::Partition* p = nullptr;
        sp::osCltSPPrv_BufferGetPartition(ctx, id, false, &p);
        return p;
    }
    const Bytes& server(std::uint16_t id) { return store.spData[id].bytes; }
};

Bytes slice(const Bytes& b, std::size_t from, std::size_t n) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(from + n));
}

TEST(ScratchPadRead, SpansRecordsAndEnds) {
    SpIo t;
    const Bytes data = random_bytes(65600, 1);
    t.store.put_sp(128, 65536, data);
    t.open();
    Bytes out;
    // 36 bytes of the first record and 64 of the second, in one request of two records.
    ASSERT_EQ(t.read(128, 65500, 100, &out), 0);
    EXPECT_EQ(out, slice(data, 65500, 100));
    EXPECT_EQ(t.store.spReadRequestSizes, (std::vector<std::uint32_t>{2}));
    EXPECT_EQ(t.deltas.ThroughputStats.BytesRead, 65536u + 64u);
    // Ending at the partition's end is fine; one byte more is past the end and soft.
    ASSERT_EQ(t.read(128, 65590, 10, &out), 0);
    EXPECT_EQ(out, slice(data, 65590, 10));
    EXPECT_EQ(t.read(128, 65590, 11, &out), OSCLT_ERR_PAST_EXTENT);
    EXPECT_FALSE(osCltSP_IsInErrorState(t.ctx));
}

TEST(ScratchPadRead, ShortFrameIsAnOverrun) {
    SpIo t;
    t.store.put_sp(520, 4096, random_bytes(8192, 2));
    t.open();
    t.store.knobs.spShortFrames = 1;
    Bytes out;
    EXPECT_EQ(t.read(520, 0, 8192, &out), EOSCLT_MOD_TRANSPORT_UNFRAMING_FRAME_OVERRUN_ERROR);
    EXPECT_TRUE(osCltSP_IsInErrorState(t.ctx));
}

TEST(ScratchPadWrite, VariableBlockAppendAndLastRecordRules) {
    SpIo t;
    const Bytes first = random_bytes(65536, 3);
    t.store.put_sp(128, 65536, first);
    t.open();
    const Bytes tail = random_bytes(70000 - 65536, 4);
    EXPECT_EQ(t.write(128, 65536, 70000, Bytes(10, 1)), OSCLT_ERR_SPARSE_WRITE_NOT_SUPPORTED);
    EXPECT_EQ(t.write(128, 65536, 100, Bytes(10, 1)), OSCLT_ERR_WRITE_IN_PLACE_NOT_SUPPORTED);
    EXPECT_FALSE(osCltSP_IsInErrorState(t.ctx));
    ASSERT_EQ(t.write(128, 65536, 65536, tail), 0);
    EXPECT_EQ(t.partition(128)->PartitionSize, 70000u);
    // Rewrites bytes of the last, partly filled record.
    const Bytes patch = random_bytes(200, 5);
    ASSERT_EQ(t.write(128, 65536, 65600, patch), 0);
    EXPECT_EQ(t.write(128, 65536, 100, Bytes(10, 1)), OSCLT_ERR_WRITE_IN_PLACE_NOT_SUPPORTED);
    ASSERT_EQ(osCltSP_PartitionFlush(t.ctx, 128), 0);
    Bytes want = first;
    want.insert(want.end(), tail.begin(), tail.end());
    std::copy(patch.begin(), patch.end(), want.begin() + 65600);
    EXPECT_EQ(t.server(128), want);
    // One frame of the last record's bytes (random: sent plain), then a sync of 128.
    ASSERT_EQ(t.store.spData[128].frames.size(), 1u);
    const Bytes last = slice(want, 65536, 70000 - 65536);
    EXPECT_EQ(t.store.spData[128].frames[0], spf::frame(128, 65536, 0, 4464, 4464, 0, 0, last));
    EXPECT_EQ(t.store.spSyncs, (std::vector<std::vector<std::uint16_t>>{{128}}));
    OSCMN_sClientScratchPadStatisticsType st{};
    ASSERT_EQ(osCltSP_GetStatistics(t.ctx, &st), 0);
    EXPECT_EQ(st.BytesWritten, 4464u + 200u);
    EXPECT_EQ(st.BytesOverwritten, 200u);
}

TEST(ScratchPadWrite, FramesCompressedAndFixedRecords) {
    SpIo t;
    t.open();
    // A full variable-block record of zeros goes LZO-compressed; a fixed-block one goes
    // plain with the record size as its physical size.
    const Bytes zeros(65536, 0);
    ASSERT_EQ(t.write(130, 65536, 0, zeros), 0);
    const Bytes fixed = random_bytes(5000, 6);
    ASSERT_EQ(t.write(520, 4096, 0, fixed), 0);
    ASSERT_EQ(osCltSP_Flush(t.ctx), 0);
    const Bytes packed = spf::lzo(zeros);
    EXPECT_EQ(t.store.spData[130].frames, (std::vector<Bytes>{
                                              spf::frame(130, 0, 0, 65536, static_cast<std::uint32_t>(packed.size()), 6, 0, packed)}));
    EXPECT_EQ(t.store.spData[520].frames,
              (std::vector<Bytes>{spf::frame(520, 0, 0, 4096, 4096, 0, 0, slice(fixed, 0, 4096)),
                                  spf::frame(520, 4096, 0, 904, 4096, 0, 0, slice(fixed, 4096, 904))}));
    EXPECT_EQ(t.server(130), zeros);
    EXPECT_EQ(t.server(520), fixed);
    EXPECT_EQ(t.store.spSyncs, (std::vector<std::vector<std::uint16_t>>{{130, 520}}));
    // Read back: the buffered partial record serves without a request.
    const int reads = t.store.spReadCalls;
    Bytes out;
    ASSERT_EQ(t.read(520, 4096, 904, &out), 0);
    EXPECT_EQ(out, slice(fixed, 4096, 904));
    EXPECT_EQ(t.store.spReadCalls, reads);
}

TEST(ScratchPadWrite, RefusalsAndErrorFlag) {
    struct Case {
        std::uint16_t id;
        std::uint32_t R;
        std::int32_t want;
        bool sticky;
    };
    for (const Case c : {Case{127, 4096, OSCLT_ERR_SCRATCHPAD_INVALID_PARTITION_ID, true},
                         Case{1024, 4096, OSCLT_ERR_SCRATCHPAD_INVALID_PARTITION_ID, true},
                         Case{520, 1048536, OSCLT_ERR_INVALID_BUFFER_SIZE, false},
                         Case{520, 0, OSCLT_ERR_INVALID_BUFFER_SIZE, false}}) {
        SpIo t;
        t.open();
        EXPECT_EQ(t.write(c.id, c.R, 0, Bytes(10, 1)), c.want) << c.id << "/" << c.R;
        EXPECT_EQ(osCltSP_IsInErrorState(t.ctx), c.sticky);
        Bytes out;
        if (c.sticky) {
            EXPECT_EQ(t.write(520, 4096, 0, Bytes(10, 1)), OSCLT_CLTERR_DATA_SESSION_IN_ERROR_STATE);
            EXPECT_EQ(t.read(520, 0, 1, &out), OSCLT_CLTERR_DATA_SESSION_IN_ERROR_STATE);
        }
    }
    SpIo t;
    t.open();
    ASSERT_EQ(t.write(520, 8192, 0, Bytes(10, 1)), 0);
    EXPECT_EQ(t.write(520, 4096, 10, Bytes(10, 1)), OSCLT_ERR_SCRATCHPAD_RECORD_SIZES_MISMATCH);
}

TEST(ScratchPadWrite, LargestFrameableRecord) {
    SpIo t;
    t.open();
    const std::uint32_t R = 1048575 - 40;
    const Bytes big = random_bytes(R, 7);
    ASSERT_EQ(t.write(700, R, 0, big), 0);
    ASSERT_EQ(osCltSP_PartitionFlush(t.ctx, 700), 0);
    EXPECT_EQ(t.server(700), big);
}

TEST(ScratchPadWrite, ReadOnlyContextRefusesChanges) {
    SpIo t;
    t.store.put_sp(520, 4096, random_bytes(100, 8));
    t.open(true);
    EXPECT_EQ(t.write(520, 4096, 100, Bytes(10, 1)), OSCLT_ERR_OPERATION_NOT_SUPPORTED);
    SpIo u;
    u.store.put_sp(520, 4096, random_bytes(100, 8));
    u.open(true);
    EXPECT_EQ(osCltSP_PartitionTruncate(u.ctx, 520, 50), OSCLT_ERR_OPERATION_NOT_SUPPORTED);
    EXPECT_EQ(u.server(520).size(), 100u);
}

TEST(ScratchPadWrite, NinthRecordCleansTheList) {
    SpIo t;
    const Bytes data = random_bytes(8 * 4096, 9);
    t.store.put_sp(520, 4096, data);
    t.open();
    for (std::uint64_t k = 0; k < 8; ++k) ASSERT_EQ(t.write(520, 4096, k * 4096 + 7, Bytes{static_cast<std::uint8_t>(k)}), 0);
    EXPECT_EQ(t.partition(520)->BufferedRecordCount, 8u);
    t.ctx->LogContext.LogLevel = osClt_SessionLogLevel(OSCLT_LOG_LEVEL_DEBUG);
    t.log.clear();
    ASSERT_EQ(t.write(520, 4096, 8 * 4096, Bytes(5, 0xAB)), 0);
    EXPECT_EQ(t.partition(520)->BufferedRecordCount, 1u);
    // Every buffered record ends before the partition's end, so all of them left.
    const std::vector<std::string> lines = t.log.lines();
    const std::vector<std::string> want_lines = {"Linked list buffer at maximum size (8), flushing",
                                                 "Linked list size now 0 records"};
    for (const std::string& l : want_lines)
        EXPECT_NE(std::find(lines.begin(), lines.end(), l), lines.end()) << l;
    ASSERT_EQ(osCltSP_PartitionFlush(t.ctx, 520), 0);
    Bytes want = data;
    for (std::size_t k = 0; k < 8; ++k) want[k * 4096 + 7] = static_cast<std::uint8_t>(k);
    want.insert(want.end(), 5, 0xAB);
    EXPECT_EQ(t.server(520), want);
    // Each rewritten byte went as a frame of its own byte.
    EXPECT_EQ(t.store.spData[520].frames[3], spf::frame(520, 3 * 4096, 7, 1, 4096, 0, 0, Bytes{3}));
}

// Whatever CPU set the caller has before a write of several records, it has the same
// after, and every record still arrives.
TEST(ScratchPadWrite, CallersCpuSetIsKept) {
    cpu_set_t all;
    ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof all, &all), 0);
    const Bytes zeros(3 * 65536 + 100, 0);
    const Bytes packed = spf::lzo(Bytes(65536, 0));
    for (const cpu_set_t& set : caller_cpu_sets(all)) {
        ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof set, &set), 0);
        SpIo t;
        t.open();
        const std::int32_t rc = t.write(130, 65536, 0, zeros);
        const std::int32_t flushed = osCltSP_Flush(t.ctx);
        cpu_set_t after;
        ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof after, &after), 0);
        ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof all, &all), 0);
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(flushed, 0);
        EXPECT_TRUE(CPU_EQUAL(&after, &set)) << CPU_COUNT(&set) << " CPUs before, " << CPU_COUNT(&after) << " after";
        EXPECT_EQ(t.server(130), zeros);
        ASSERT_EQ(t.store.spData[130].frames.size(), 4u);
        for (std::uint64_t k = 0; k < 3; ++k)
            EXPECT_EQ(t.store.spData[130].frames[k],
                      spf::frame(130, k * 65536, 0, 65536, static_cast<std::uint32_t>(packed.size()), 6, 0, packed));
    }
}

// `records` records of 64 KiB: every `every`-th one (the last of each run) random
// throughout, the others random for their first `head` bytes and constant after.
Bytes half_random_records(std::size_t records, std::size_t every, std::size_t head, unsigned seed) {
    Bytes data;
    for (std::size_t k = 0; k < records; ++k) {
        Bytes r = random_bytes(k % every == every - 1 ? 65536 : head, static_cast<unsigned>(seed + k));
        r.resize(65536, static_cast<std::uint8_t>(k));
        data.insert(data.end(), r.begin(), r.end());
    }
    return data;
}

// The frames of a partition written in whole 64 KiB records, in order: each LZO-compressed
// when that is shorter, else plain.
void expect_whole_record_frames(const std::vector<Bytes>& frames, std::uint16_t id, const Bytes& data) {
    const std::size_t records = data.size() / 65536;
    ASSERT_EQ(frames.size(), records);
    for (std::size_t k = 0; k < records; ++k) {
        const Bytes plain = slice(data, k * 65536, 65536);
        const Bytes packed = spf::lzo(plain);
        const Bytes want = packed.size() < plain.size()
                               ? spf::frame(id, k * 65536, 0, 65536, static_cast<std::uint32_t>(packed.size()), 6, 0, packed)
                               : spf::frame(id, k * 65536, 0, 65536, 65536, 0, 0, plain);
        EXPECT_EQ(frames[k], want) << "record " << k;
    }
}

// Enough half-random records to fill the transport buffer and swap it twice: frames placed
// at every depth of the buffer, up to where the largest possible output no longer fits,
// each checked against the tests' own encoder; every fifth record is incompressible.
TEST(ScratchPadWrite, FramesAcrossTransportBuffers) {
    SpIo t;
    t.open();
    constexpr std::size_t kRecords = 70;
    const Bytes data = half_random_records(kRecords, 5, 32768, 100);
    for (std::size_t k = 0; k < kRecords; ++k) ASSERT_EQ(t.write(131, 65536, k * 65536, slice(data, k * 65536, 65536)), 0);
    ASSERT_EQ(osCltSP_Flush(t.ctx), 0);
    EXPECT_GE(t.store.spWriteCalls, 3);
    EXPECT_EQ(t.server(131), data);
    expect_whole_record_frames(t.store.spData[131].frames, 131, data);
}

// Records of every kind the compressor meets, each frame against the tests' own encoder:
// random, text, random but for a run of zeros only in the part past 48 KiB (which the
// compressor searches on its own), only before it, or across the two, zeros; then last
// records the encoder shortens by exactly 0 and 1 byte, and of 1, 21 and 26 bytes.
TEST(ScratchPadWrite, FramesOfIncompressibleAndMixedRecords) {
    SpIo t;
    t.open();
    auto zero_run = [](unsigned seed, std::size_t at) {
        Bytes r = random_bytes(65536, seed);
        std::fill_n(r.begin() + static_cast<std::ptrdiff_t>(at), 2000, 0);
        return r;
    };
    Bytes text;
    for (int k = 0; text.size() < 65536; ++k) {
        const std::string line = "usr/lib/x86_64-linux-gnu/lib" + std::to_string(k * 7919 % 1000) + ".so\n";
        text.insert(text.end(), line.begin(), line.end());
    }
    text.resize(65536);
    const std::vector<Bytes> records = {random_bytes(65536, 20), text, zero_run(21, 60000), zero_run(22, 10000),
                                        zero_run(23, 48500), Bytes(65536, 0)};
    Bytes data;
    for (const Bytes& r : records) data.insert(data.end(), r.begin(), r.end());
    for (std::size_t k = 0; k < records.size(); ++k)
        ASSERT_EQ(t.write(132, 65536, k * 65536, records[k]), 0);
    ASSERT_EQ(osCltSP_Flush(t.ctx), 0);
    EXPECT_EQ(t.server(132), data);
    expect_whole_record_frames(t.store.spData[132].frames, 132, data);
    const auto& frames = t.store.spData[132].frames;
    ASSERT_EQ(frames.size(), records.size());
    EXPECT_EQ(frames[0][22], 0);  // the random record goes plain, the others compressed
    for (std::size_t k = 1; k < records.size(); ++k) EXPECT_EQ(frames[k][22], 6) << k;
    const Bytes asLong = spf::shorter_by(4000, 0, 24), oneShorter = spf::shorter_by(4000, 1, 24);
    ASSERT_FALSE(asLong.empty());
    ASSERT_FALSE(oneShorter.empty());
    for (const Bytes* tailOf : {&asLong, &oneShorter}) {
        SpIo u;
        u.open();
        ASSERT_EQ(u.write(134, 65536, 0, *tailOf), 0);
        ASSERT_EQ(osCltSP_Flush(u.ctx), 0);
        const Bytes packed = spf::lzo(*tailOf);
        const Bytes want = tailOf == &oneShorter ? spf::frame(134, 0, 0, 4000, 3999, 6, 0, packed)
                                                 : spf::frame(134, 0, 0, 4000, 4000, 0, 0, *tailOf);
        EXPECT_EQ(u.store.spData[134].frames, std::vector<Bytes>{want});
    }
    for (std::uint32_t last : {1u, 21u, 26u}) {
        SCOPED_TRACE(last);
        SpIo u;
        u.open();
        const Bytes tail = last == 26 ? Bytes(26, 9) : random_bytes(last, last);
        ASSERT_EQ(u.write(133, 65536, 0, tail), 0);
        ASSERT_EQ(osCltSP_Flush(u.ctx), 0);
        const Bytes packed = spf::lzo(tail);
        const Bytes want = packed.size() < tail.size() ? spf::frame(133, 0, 0, last, static_cast<std::uint32_t>(packed.size()), 6, 0, packed)
                                                       : spf::frame(133, 0, 0, last, last, 0, 0, tail);
        EXPECT_EQ(u.store.spData[133].frames, std::vector<Bytes>{want});
        EXPECT_EQ(u.server(133), tail);
    }
}

TEST(ScratchPadWrite, WritesBeforeTheValidBytesOfTheLastRecord) {
    SpIo t;
    const Bytes data = random_bytes(4096 + 1000, 10);
    t.store.put_sp(520, 4096, data);
    t.open();
    Bytes want = data;
    // The listed last record starts at byte 1000 of its record after this append.
    // As left after its earlier bytes were sent and the record dropped from the list.
    t.partition(520)->LastRecordRetrieved = true;
    ASSERT_EQ(t.write(520, 4096, 5096, Bytes(100, 1)), 0);
    ASSERT_EQ(t.partition(520)->pBufferedRecordList->Header.StartOfRecordData, 1000u);
    want.insert(want.end(), 100, 1);
    // Ends before its valid bytes: must make progress.
    ASSERT_EQ(t.write(520, 4096, 4096 + 10, Bytes(20, 2)), 0);
    std::fill(want.begin() + 4106, want.begin() + 4126, 2);
    // Starts before them and reaches into them: the record's data now starts earlier.
    ASSERT_EQ(t.write(520, 4096, 4096 + 900, Bytes(300, 3)), 0);
    want.resize(5296);
    std::fill(want.begin() + 4996, want.begin() + 5296, 3);
    ASSERT_EQ(osCltSP_PartitionFlush(t.ctx, 520), 0);
    EXPECT_EQ(t.server(520), want);
    Bytes out;
    ASSERT_EQ(t.read(520, 4096, want.size() - 4096, &out), 0);
    EXPECT_EQ(out, slice(want, 4096, want.size() - 4096));
}

TEST(ScratchPadTruncate, NoOpCutAndZero) {
    SpIo t;
    const Bytes data = random_bytes(3 * 4096 + 100, 11);
    t.store.put_sp(520, 4096, data);
    t.open();
    // An empty partition at its size: no request at all.
    EXPECT_EQ(osCltSP_PartitionTruncate(t.ctx, 521, 0), 0);
    EXPECT_EQ(t.store.spTruncateCalls, 0);
    EXPECT_TRUE(t.store.spSyncs.empty());
    EXPECT_EQ(osCltSP_PartitionTruncate(t.ctx, 520, data.size() + 1), OSCLT_ERR_PAST_EXTENT);
    // Inside a record: the server cuts at the record boundary, the client rewrites the rest.
    ASSERT_EQ(osCltSP_PartitionTruncate(t.ctx, 520, 4096 + 50), 0);
    ASSERT_EQ(t.store.spTruncates.size(), 1u);
    EXPECT_EQ(t.store.spTruncates[0].Offset, 4096u);
    EXPECT_EQ(t.server(520), slice(data, 0, 4146));
    EXPECT_EQ(t.partition(520)->PartitionSize, 4146u);
    // And appending goes on from there.
    ASSERT_EQ(t.write(520, 4096, 4146, Bytes(10, 4)), 0);
    ASSERT_EQ(osCltSP_Flush(t.ctx), 0);
    Bytes want = slice(data, 0, 4146);
    want.insert(want.end(), 10, 4);
    EXPECT_EQ(t.server(520), want);
    ASSERT_EQ(osCltSP_PartitionTruncate(t.ctx, 520, 0), 0);
    EXPECT_EQ(t.partition(520), nullptr);
    EXPECT_TRUE(t.server(520).empty());
}

TEST(ScratchPadWorkers, FailedStartKeepsTheRecordListed) {
    SpIo t;
    t.open();
    ASSERT_EQ(t.write(520, 4096, 0, Bytes(100, 1)), 0);
    const auto previous = osCltThr_SetCreateThreadHook(failing_start);
    g_fail_starts = 1;
    EXPECT_NE(osCltSP_PartitionFlush(t.ctx, 520), 0);
    osCltThr_SetCreateThreadHook(previous);
    sp::Partition* p = t.partition(520);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->BufferedRecordCount, 1u);
    EXPECT_TRUE(p->pBufferedRecordList->Modified);
    EXPECT_EQ(p->pBufferedRecordList->Data.pBufferLocation[99], 1);
    EXPECT_TRUE(t.ctx->WriteProcessRecordThread.Joined);
    // Release still joins and frees everything (checked by the sanitizer).
    EXPECT_EQ(osCltSP_FreeScratchPadContext(&t.ctx), OSCLT_CLTERR_DATA_SESSION_IN_ERROR_STATE);
}

int g_starts = 0;
int counting_start() { return ++g_starts, 0; }

// Records and transport buffers go through one kept thread each, however many there are
// and across flushes; every frame is still the tests' own encoder's, in order.
TEST(ScratchPadWorkers, OneThreadPerWorkerAcrossRecordsAndFlushes) {
    SpIo t;
    t.open();
    const auto previous = osCltThr_SetCreateThreadHook(counting_start);
    g_starts = 0;
    constexpr std::size_t kRecords = 40;
    const Bytes data = half_random_records(kRecords, 3, 20000, 300);
    std::int32_t rc = 0;
    for (std::size_t k = 0; k < kRecords && rc == 0; ++k) {
        rc = t.write(132, 65536, k * 65536, slice(data, k * 65536, 65536));
        if (rc == 0 && k % 16 == 15) rc = osCltSP_Flush(t.ctx);
    }
    if (rc == 0) rc = osCltSP_Flush(t.ctx);
    osCltThr_SetCreateThreadHook(previous);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(g_starts, 2);
    EXPECT_EQ(t.server(132), data);
    expect_whole_record_frames(t.store.spData[132].frames, 132, data);
}

TEST(ScratchPadWorkers, FailedSendIsReportedByTheNextJoin) {
    SpIo t;
    t.open();
    t.store.knobs.status["ScratchPadWrite"] = OSCLT_ERR_INTERNAL_ERROR;
    ASSERT_EQ(t.write(520, 4096, 0, Bytes(4096, 1)), 0);  // full: framed at once
    EXPECT_EQ(osCltSP_PartitionFlush(t.ctx, 520), OSCLT_ERR_INTERNAL_ERROR);
    EXPECT_TRUE(t.ctx->WriteTransportThread.Joined);
    EXPECT_TRUE(osCltSP_IsInErrorState(t.ctx));
}

TEST(ScratchPadWorkers, AppendsBetweenFlushesGiveTheirFrames) {
    // Small appends with flushes in between frame the partly filled last record while
    // later appends change it; each frame must hold the bytes of its own moment.
    SpIo t;
    t.open();
    const Bytes data = random_bytes(3 * 4096, 12);
    std::vector<Bytes> want;
    for (std::size_t at = 0; at < data.size(); at += 1000) {
        const std::size_t n = std::min<std::size_t>(1000, data.size() - at);
        ASSERT_EQ(t.write(520, 4096, at, slice(data, at, n)), 0);
        ASSERT_EQ(osCltSP_PartitionFlush(t.ctx, 520), 0);
        const std::size_t base = at - at % 4096;
        const std::size_t end = at + n;
        if (end - base <= 4096) {
            want.push_back(spf::frame(520, base, 0, static_cast<std::uint32_t>(end - base), 4096, 0, 0, slice(data, base, end - base)));
        } else {
            want.push_back(spf::frame(520, base, 0, 4096, 4096, 0, 0, slice(data, base, 4096)));
            want.push_back(spf::frame(520, base + 4096, 0, static_cast<std::uint32_t>(end - base - 4096), 4096, 0, 0,
                                      slice(data, base + 4096, end - base - 4096)));
        }
    }
    EXPECT_EQ(t.server(520), data);
    EXPECT_EQ(t.store.spData[520].frames, want);
}

TEST(ScratchPadWorkers, WritesRacingTheFramingOfTheLastRecord) {
    // The partly filled last record is handed to the worker and stays listed; writes that
    // follow at once change it while it is framed. Each frame holds its own moment's bytes
    // (and a thread-sanitizer build sees no race).
    SpIo t;
    t.open();
    const Bytes data = random_bytes(4000, 14);
    std::vector<Bytes> want;
    for (std::size_t at = 0; at < data.size(); at += 500) {
        ASSERT_EQ(t.write(520, 4096, at, slice(data, at, 500)), 0);
        sp::Partition* p = t.partition(520);
        ASSERT_EQ(sp::osCltSPPrv_BufferProcessRecord(t.ctx, p, p->pBufferedRecordList), 0);
        want.push_back(spf::frame(520, 0, 0, static_cast<std::uint32_t>(at + 500), 4096, 0, 0, slice(data, 0, at + 500)));
    }
    ASSERT_EQ(osCltSP_PartitionFlush(t.ctx, 520), 0);
    EXPECT_EQ(t.store.spData[520].frames, want);
    EXPECT_EQ(t.server(520), data);
}

}  // namespace
