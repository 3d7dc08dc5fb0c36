// The byte-stream calls against the in-process simulator: how writes are cut into pieces,
// the seek checks and refusals, the no-op seeks, the implicit flush, stubbed-out writes,
// the end of an object on reads and the read-ahead ramp.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "api/api_sim_fixture.hpp"
#include "datapath/pipeline_private.hpp"

namespace {

using api_sim::ApiSimTest;
using api_sim::kObject;
using api_sim::kStore;

constexpr std::uint8_t kOpWriteBytes = 46;
constexpr std::uint8_t kOpStoreSection = 45;
constexpr std::uint8_t kOpReadBytes = 47;
constexpr std::uint8_t kOpFlush = 48;

std::vector<std::uint8_t> pattern(std::size_t n, std::uint32_t seed) {
    std::vector<std::uint8_t> out(n);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x);
    }
    return out;
}

class ByteCallsTest : public ApiSimTest {
  protected:
    void SetUp() override {
        ApiSimTest::SetUp();
        start();
        seed_plain();
    }

    // Another object of the store, with its own storage mode.
    void add_object(const std::string& key, OSCMN_eDedupeModeType mode, std::uint32_t block) {
        OSCMN_sObjectType o = object_record(mode, block);
        api_sim::set_text(o.Key, key);
        ASSERT_EQ(sim->model(0).create_object(kStore, o), 0);
    }

    int frames(std::uint8_t opcode) const {
        int n = 0;
        for (const auto& f : sim->received(0))
            if (f.port == api_sim::Port::Data && !f.body.empty() && f.body[0] == opcode) ++n;
        return n;
    }

    std::vector<std::uint8_t> stored(const std::string& object = kObject) const {
        std::vector<std::uint8_t> out;
        const auto rec = sim->model(0).object(kStore, object);
        if (rec) sim->model(0).read_bytes(kStore, object, 0, UINT64_MAX / 2, &out);
        return out;
    }

    std::int32_t write(OSCLT_sSessionHandleType* h, std::vector<std::uint8_t>& bytes, std::size_t from = 0,
                       std::size_t n = SIZE_MAX) {
        n = std::min(n, bytes.size() - from);
        OSCMN_sBufferType b{static_cast<std::uint32_t>(n), bytes.data() + from};
        return osCltData_WriteBytes(h, &b);
    }

    std::int32_t flush(OSCLT_sSessionHandleType* h) {
        std::uint64_t size = 0, storedSize = 0;
        OSCMN_sJobStatisticsType job{};
        OSCMN_sClientPipelineStatisticsType pipeline{};
        return osCltData_Flush(h, &size, &storedSize, &job, &pipeline);
    }

    // Pieces the running pipeline has been handed so far.
    static std::uint64_t pieces(const OSCLT_sSessionHandleType& h, bool low) {
        const auto* p = data_context(h)->pClientPipelineContext;
        if (p == nullptr) return 0;
        return p->PipelineAPICallMetrics.APICallCount[low ? pln::kWriteToLowBW : pln::kWriteToHighBW];
    }
};

// A write of exactly the piece limit is one piece, one unit more is two. The limit is the
// agreed buffer, less the run-off a low-bandwidth chunker keeps back: the longest TTTD
// chunk (10619), the VarFix chunk (after rounding the buffer down to it), or the block.
TEST_F(ByteCallsTest, WritesAreCutAtThePieceLimit) {
    add_object("varfix", OSCMN_DEDUPEMODE_VARIABLE_BLOCK_DEDUPE, 0);
    add_object("fixed", OSCMN_DEDUPEMODE_FIXED_BLOCK_DEDUPE, 4096);
    struct Case {
        const char* object;
        bool low;
        std::uint16_t varFix;
        std::uint32_t buffer;
        std::uint32_t unit;  // smallest size step a write may take
    };
    const Case cases[] = {
        {"apiobject", true, 0, 262144, 1},
        {"varfix", true, 5000, 262144, 5000},
        {"fixed", true, 0, 262144, 4096},
        {"apiobject", false, 0, 65536, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.object) + (c.low ? " low" : " high"));
        OSCLT_sSessionHandleType h{};
        ASSERT_EQ(open_data(&h, nullptr, c.object), 0);
        const std::int32_t seek = c.varFix != 0 ? osCltData_SeekToWriteBytesVarFix(&h, 0, true, c.buffer, c.varFix)
                                                : osCltData_SeekToWriteBytes(&h, 0, true, c.low, c.buffer);
        ASSERT_EQ(seek, 0);
        const std::uint32_t agreed = data_context(h)->CurrentAgreedDataBufferSize;
        std::uint32_t limit = agreed;
        if (c.varFix != 0) limit = agreed / c.varFix * c.varFix - c.varFix;
        else if (std::strcmp(c.object, "fixed") == 0) limit = agreed - 4096;
        else if (c.low) limit = agreed - 10619;
        std::vector<std::uint8_t> bytes = pattern(2 * std::size_t{limit} + c.unit, 7);
        ASSERT_EQ(write(&h, bytes, 0, limit), 0);
        EXPECT_EQ(pieces(h, c.low), 1u);
        ASSERT_EQ(write(&h, bytes, limit, limit + c.unit), 0);
        EXPECT_EQ(pieces(h, c.low), 3u);
        ASSERT_EQ(close_data(&h), 0);
        EXPECT_EQ(stored(c.object), bytes);
    }
}

// Write seeks that could never send a byte are refused and leave the session idle: a
// VarFix chunk that leaves no room besides its run-off, and a fixed block past 16 bits.
TEST_F(ByteCallsTest, WriteSeeksWithoutRoomOrWithABadBlockAreRefused) {
    add_object("block64k", OSCMN_DEDUPEMODE_FIXED_BLOCK_DEDUPE, 65536);
    ASSERT_EQ(open_data(&data), 0);
    EXPECT_EQ(osCltData_SeekToWriteBytesVarFix(&data, 0, false, 65536, 40000), OSCLT_ERR_INVALID_BUFFER_SIZE);
    EXPECT_EQ(data_context(data)->CurrentState, OSCLTDATAPRV_IDLE_STATE);
    EXPECT_EQ(data_context(data)->pClientPipelineContext, nullptr);
    EXPECT_EQ(osCltData_SeekToWriteBytesVarFix(&data, 0, false, 65536, 32768), 0);
    ASSERT_EQ(open_data(&data2, nullptr, "block64k"), 0);
    EXPECT_EQ(osCltData_SeekToWriteBytes(&data2, 0, false, true, 131072), OSCLT_ERR_INVALID_STORAGEMODE);
    EXPECT_EQ(data_context(data2)->CurrentState, OSCLTDATAPRV_IDLE_STATE);
    // Reads divide by the block too.
    EXPECT_EQ(osCltData_SeekToReadBytes(&data2, 0, false, 131072), OSCLT_ERR_INVALID_STORAGEMODE);
}

// Fixed-block objects take whole blocks at block offsets; VarFix writes take whole chunks.
TEST_F(ByteCallsTest, RequestsMustBeWholeBlocksOrChunks) {
    add_object("fixed", OSCMN_DEDUPEMODE_FIXED_BLOCK_DEDUPE, 4096);
    constexpr std::int32_t kAligned = OSCLT_ERR_FIXED_BLOCK_STORAGE_MODE_REQUIRES_BLOCK_ALIGNED_ACCESS;
    ASSERT_EQ(open_data(&data, nullptr, "fixed"), 0);
    std::vector<std::uint8_t> bytes = pattern(8192, 31);
    EXPECT_EQ(osCltData_SeekToWriteBytes(&data, 100, false, true, 65536), kAligned);
    ASSERT_EQ(osCltData_SeekToWriteBytes(&data, 0, true, true, 65536), 0);
    EXPECT_EQ(write(&data, bytes, 0, 4097), kAligned);
    EXPECT_TRUE(log_has("Data written size not fixed block aligned : 4097."));
    ASSERT_EQ(write(&data, bytes), 0);
    EXPECT_EQ(osCltData_SeekToReadBytes(&data, 100, false, 65536), kAligned);
    EXPECT_EQ(osCltData_SeekToReadBytes(&data, 0, false, 65537), kAligned);
    ASSERT_EQ(osCltData_SeekToReadBytes(&data, 4096, false, 65536), 0);
    std::vector<std::uint8_t> back(4096);
    OSCMN_sBufferType b{100, back.data()};
    EXPECT_EQ(osCltData_ReadBytes(&data, &b), kAligned);
    EXPECT_TRUE(log_has("Data read size not fixed block aligned : 100."));
    b.BufferSize = 4096;
    ASSERT_EQ(osCltData_ReadBytes(&data, &b), 0);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), bytes.begin() + 4096));

    ASSERT_EQ(open_data(&data2), 0);
    ASSERT_EQ(osCltData_SeekToWriteBytesVarFix(&data2, 0, true, 262144, 4096), 0);
    EXPECT_EQ(write(&data2, bytes, 0, 5000), OSCLT_CLTERR_VARFIX_WRITE_SIZE_NOT_MULTIPLE_OF_CHUNK_SIZE);
    EXPECT_EQ(write(&data2, bytes), 0);
}

// VarFix chunk sizes run from 2048 to the server's maximum; a refused one is not counted.
TEST_F(ByteCallsTest, VarFixChunkSizeMustLieBetween2048AndTheServerMaximum) {
    ASSERT_EQ(open_data(&data), 0);
    auto* d = data_context(data);
    EXPECT_EQ(osCltData_SeekToWriteBytesVarFix(&data, 0, false, 262144, 2047), OSCLT_CLTERR_INVALID_CHUNK_SIZE);
    EXPECT_TRUE(log_has("VarFix chunk size out of range 2047 (2048 - 262144)"));
    EXPECT_EQ(d->APICallCount[2], 0u);
    EXPECT_EQ(osCltData_SeekToWriteBytesVarFix(&data, 0, false, 262144, 2048), 0);
    EXPECT_EQ(d->APICallCount[2], 1u);
    EXPECT_EQ(d->VarFixChunkSize, 2048);

    ASSERT_TRUE(sim->set_property(0, "MaximumFixedChunkSize", "4096"));
    ASSERT_EQ(open_data(&data2), 0);
    EXPECT_EQ(osCltData_SeekToWriteBytesVarFix(&data2, 0, false, 262144, 4097), OSCLT_CLTERR_INVALID_CHUNK_SIZE);
    EXPECT_EQ(osCltData_SeekToWriteBytesVarFix(&data2, 0, false, 262144, 4096), 0);

    // VarFix and an external chunker are low-bandwidth only, and never together.
    const OSCLTCA_sExternalChunkerType chunker{};
    OSCMN_sCAStatisticsType caStats{};
    EXPECT_EQ(osCltData_SeekToWriteBytesInternal(&data, 0, false, false, 262144, nullptr, nullptr, 4096),
              OSCLT_ERR_OPERATION_NOT_SUPPORTED);
    EXPECT_EQ(osCltDataCA_SeekToWriteBytes(&data, 0, false, false, 262144, &chunker, &caStats),
              OSCLT_ERR_OPERATION_NOT_SUPPORTED);
    EXPECT_EQ(osCltData_SeekToWriteBytesInternal(&data, 0, false, true, 262144, &chunker, &caStats, 4096),
              OSCLT_ERR_OPERATION_NOT_SUPPORTED);
    EXPECT_EQ(d->APICallCount[2] + d->APICallCount[3], 1u);
}

// The client offers no low-bandwidth reads for any storage mode: the seek is refused and
// the write running before it is ended, its bytes kept.
TEST_F(ByteCallsTest, LowBandwidthReadSeekIsRefusedAndLeavesTheSessionIdle) {
    add_object("fixed", OSCMN_DEDUPEMODE_FIXED_BLOCK_DEDUPE, 4096);
    for (const char* object : {"apiobject", "fixed"}) {
        SCOPED_TRACE(object);
        OSCLT_sSessionHandleType h{};
        ASSERT_EQ(open_data(&h, nullptr, object), 0);
        std::vector<std::uint8_t> bytes = pattern(8192, 3);
        ASSERT_EQ(osCltData_SeekToWriteBytes(&h, 0, true, true, 65536), 0);
        ASSERT_EQ(write(&h, bytes), 0);
        EXPECT_EQ(osCltData_SeekToReadBytes(&h, 0, true, 65536),
                  OSCLT_ERR_DATA_SESSION_MODE_NOT_SUPPORTED_FOR_OBJECT_STORAGE_MODE);
        EXPECT_EQ(data_context(h)->CurrentState, OSCLTDATAPRV_IDLE_STATE);
        EXPECT_EQ(data_context(h)->pClientPipelineContext, nullptr);
        EXPECT_EQ(stored(object), bytes);
        ASSERT_EQ(close_data(&h), 0);
    }
}

// A write seek refused for its buffer size while writing ends the pipeline; a read in
// write mode is refused and changes nothing.
TEST_F(ByteCallsTest, RefusedWriteSeekEndsTheRunningPipeline) {
    ASSERT_EQ(open_data(&data), 0);
    std::vector<std::uint8_t> bytes = pattern(1000, 5);
    ASSERT_EQ(osCltData_SeekToWriteBytes(&data, 0, true, false, 65536), 0);
    ASSERT_EQ(write(&data, bytes), 0);
    std::vector<std::uint8_t> into(100);
    OSCMN_sBufferType b{100, into.data()};
    EXPECT_EQ(osCltData_ReadBytes(&data, &b), OSCLT_ERR_NOT_IN_READ_MODE);
    EXPECT_EQ(data_context(data)->CurrentState, OSCLTDATAPRV_HIGH_BW_WRITE_STATE);
    EXPECT_EQ(osCltData_SeekToWriteBytes(&data, 1000, false, false, 12287), OSCLT_ERR_INVALID_BUFFER_SIZE);
    EXPECT_EQ(data_context(data)->CurrentState, OSCLTDATAPRV_IDLE_STATE);
    EXPECT_EQ(data_context(data)->pClientPipelineContext, nullptr);
    EXPECT_EQ(stored(), bytes);
}

// Flush wants all four outputs, in order, and a mode: in idle there is nothing to flush.
// In write mode it makes the bytes durable and reports the object's size.
TEST_F(ByteCallsTest, FlushChecksItsOutputsAndNeedsAMode) {
    ASSERT_EQ(open_data(&data), 0);
    std::uint64_t size = 0, storedSize = 0;
    OSCMN_sJobStatisticsType job{};
    OSCMN_sClientPipelineStatisticsType pipeline{};
    struct Case {
        std::uint64_t* size;
        std::uint64_t* stored;
        OSCMN_sJobStatisticsType* job;
        OSCMN_sClientPipelineStatisticsType* pipeline;
        const char* line;
    } cases[] = {
        {nullptr, nullptr, nullptr, nullptr, "Invalid parameter : Object data size pointer is NULL."},
        {&size, nullptr, nullptr, nullptr, "Invalid parameter : Object data stored pointer is NULL."},
        {&size, &storedSize, nullptr, nullptr, "Invalid parameter : JobStatistics pointer is NULL."},
        {&size, &storedSize, &job, nullptr, "Invalid parameter : ClientPipelineStatistics pointer is NULL."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(osCltData_Flush(&data, c.size, c.stored, c.job, c.pipeline), OSCLT_CLTERR_NULL_PARAMETER);
        EXPECT_TRUE(log_has(c.line)) << c.line;
    }
    EXPECT_EQ(osCltData_Flush(&data, &size, &storedSize, &job, &pipeline), OSCLT_CLTERR_DATA_SESSION_IN_IDLE_STATE);
    std::vector<std::uint8_t> bytes = pattern(70000, 29);
    ASSERT_EQ(osCltData_SeekToWriteBytes(&data, 0, true, false, 65536), 0);
    ASSERT_EQ(write(&data, bytes), 0);
    ASSERT_EQ(osCltData_Flush(&data, &size, &storedSize, &job, &pipeline), 0);
    EXPECT_EQ(size, bytes.size());
    EXPECT_EQ(stored(), bytes);
    EXPECT_EQ(data_context(data)->CurrentState, OSCLTDATAPRV_HIGH_BW_WRITE_STATE);
    EXPECT_EQ(data_context(data)->APICallCount[21], 6u);
}

// A seek to where the running pipeline already stands, with the same sizes, keeps it; it
// is still counted and still marks written data for a checkpoint.
TEST_F(ByteCallsTest, SeekToTheCurrentPositionKeepsThePipeline) {
    ASSERT_EQ(open_data(&data), 0);
    auto* d = data_context(data);
    std::vector<std::uint8_t> bytes = pattern(3000, 9);
    ASSERT_EQ(osCltData_SeekToWriteBytes(&data, 0, true, true, 262144), 0);
    ASSERT_EQ(write(&data, bytes, 0, 1000), 0);
    const auto* pipeline = d->pClientPipelineContext;
    d->FlushNeededOnTransitionToReadChild = false;
    ASSERT_EQ(osCltData_SeekToWriteBytes(&data, 1000, false, true, 262144), 0);
    EXPECT_EQ(d->pClientPipelineContext, pipeline);
    EXPECT_TRUE(log_has("Seek is no-op (same mode, offset, no truncate, same buffer size, same varFixChunkSize) : 1, "
                        "1000, no, 262144, 0."));
    EXPECT_EQ(d->APICallCount[2], 2u);
    EXPECT_TRUE(d->FlushNeededOnTransitionToReadChild);
    ASSERT_EQ(write(&data, bytes, 1000), 0);

    // The same for reads at the pipeline's position with the same requested size.
    ASSERT_EQ(osCltData_SeekToReadBytes(&data, 0, false, 131072), 0);
    const auto* reader = d->pClientPipelineContext;
    ASSERT_EQ(osCltData_SeekToReadBytes(&data, 0, false, 131072), 0);
    EXPECT_EQ(d->pClientPipelineContext, reader);
    EXPECT_TRUE(log_has("Seek is no-op (same mode, offset, no truncate, same buffer size) : 4, 0, 131072."));
    EXPECT_EQ(d->APICallCount[5], 2u);
    std::vector<std::uint8_t> back(3000);
    OSCMN_sBufferType b{3000, back.data()};
    ASSERT_EQ(osCltData_ReadBytes(&data, &b), 0);
    EXPECT_EQ(back, bytes);
}

// With a threshold of 0 no implicit flush runs; with 1 every piece, written or read, is
// followed by one.
TEST_F(ByteCallsTest, ImplicitFlushFollowsTheThreshold) {
    std::vector<std::uint8_t> bytes = pattern(3 * 65536, 11);
    struct Case {
        std::uint64_t threshold;
        int flushes;  // per direction: three pieces each
    };
    for (const Case& c : {Case{0, 0}, Case{1, 3}}) {
        SCOPED_TRACE(c.threshold);
        OSCLT_sSessionHandleType h{};
        ASSERT_EQ(open_data(&h), 0);
        data_context(h)->SessionOptions.ImplicitFlushFrequency = c.threshold;
        ASSERT_EQ(osCltData_SeekToWriteBytes(&h, 0, true, false, 65536), 0);
        sim->clear_received(0);
        ASSERT_EQ(write(&h, bytes), 0);
        EXPECT_EQ(frames(kOpFlush), c.flushes);
        ASSERT_EQ(osCltData_SeekToReadBytes(&h, 0, false, 65536), 0);
        ASSERT_EQ(data_context(h)->CurrentAgreedDataBufferSize, 65536u);
        sim->clear_received(0);
        std::vector<std::uint8_t> back(bytes.size());
        OSCMN_sBufferType b{static_cast<std::uint32_t>(back.size()), back.data()};
        ASSERT_EQ(osCltData_ReadBytes(&h, &b), 0);
        EXPECT_EQ(back, bytes);
        EXPECT_EQ(frames(kOpFlush), c.flushes);
        ASSERT_EQ(close_data(&h), 0);
    }
}

// Stubbed-out writes are accepted and dropped: nothing reaches the server and nothing is
// counted toward a flush.
TEST_F(ByteCallsTest, StubbedOutWritesSendNothing) {
    options.StubbedOutWrites = true;
    ASSERT_EQ(open_data(&data), 0);
    std::vector<std::uint8_t> bytes = pattern(100000, 13);
    for (bool low : {false, true}) {
        ASSERT_EQ(osCltData_SeekToWriteBytes(&data, 0, true, low, 65536), 0);
        ASSERT_EQ(write(&data, bytes), 0);
    }
    EXPECT_EQ(data_context(data)->NewDataSinceLastFlush, 0u);
    EXPECT_EQ(data_context(data)->APICallCount[11], 2u);
    ASSERT_EQ(close_data(&data), 0);
    EXPECT_EQ(frames(kOpWriteBytes), 0);
    EXPECT_EQ(frames(kOpStoreSection), 0);
    EXPECT_TRUE(stored().empty());
}

// A read running past the end delivers what there is with -3207. When the store reports
// the end on a later piece the call still delivers the earlier pieces with -3207; on the
// first piece nothing is delivered, -3208, and the caller's size is left alone.
TEST_F(ByteCallsTest, ReadsStopAtTheEndOfTheObject) {
    ASSERT_EQ(open_data(&data), 0);
    auto* d = data_context(data);
    std::vector<std::uint8_t> bytes = pattern(4 * 65536, 17);
    ASSERT_EQ(osCltData_SeekToWriteBytes(&data, 0, true, false, 65536), 0);
    ASSERT_EQ(write(&data, bytes, 0, 100000), 0);
    ASSERT_EQ(osCltData_SeekToReadBytes(&data, 0, false, 65536), 0);
    std::vector<std::uint8_t> back(200000);
    OSCMN_sBufferType b{200000, back.data()};
    ASSERT_EQ(osCltData_ReadBytes(&data, &b), OSCLT_ERR_PARTIAL_DATA);
    ASSERT_EQ(b.BufferSize, 100000u);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 100000, back.begin()));
    EXPECT_EQ(d->CurrentReadBytesOffset, 100000u);

    ASSERT_EQ(osCltData_SeekToWriteBytes(&data, 100000, false, false, 65536), 0);
    ASSERT_EQ(write(&data, bytes, 100000), 0);
    vederivi_sim::Fault end;
    end.port = api_sim::Port::Data;
    end.opcode = kOpReadBytes;
    end.kind = vederivi_sim::FaultKind::Status;
    end.value = OSCLT_ERR_PAST_EXTENT;
    // The second piece's request is answered "past the end".
    ASSERT_EQ(osCltData_SeekToReadBytes(&data, 0, false, 65536), 0);
    end.nth = 2;
    sim->add_fault(0, end);
    b = {3 * 65536, back.data()};
    ASSERT_EQ(osCltData_ReadBytes(&data, &b), OSCLT_ERR_PARTIAL_DATA);
    EXPECT_EQ(b.BufferSize, 65536u);
    EXPECT_EQ(d->CurrentReadBytesOffset, 65536u);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 65536, back.begin()));

    // The first piece's request is.
    sim->clear_faults(0);
    ASSERT_EQ(osCltData_SeekToReadBytes(&data, 131072, false, 65536), 0);
    end.nth = 1;
    sim->add_fault(0, end);
    b = {4096, back.data()};
    EXPECT_EQ(osCltData_ReadBytes(&data, &b), OSCLT_ERR_PAST_EXTENT);
    EXPECT_EQ(b.BufferSize, 4096u);
    EXPECT_EQ(d->CurrentReadBytesOffset, 131072u);
    EXPECT_EQ(osCltData_ReadBytes(&data, nullptr), OSCLT_CLTERR_NULL_PARAMETER);
}

// The read pipeline starts at the ramp step above the server's minimum buffer and is
// restarted one step bigger each time a read runs past its first buffer, up to the size
// the seek asked for.
TEST_F(ByteCallsTest, ReadBufferGrowsAlongTheRamp) {
    ASSERT_EQ(open_data(&data), 0);
    std::vector<std::uint8_t> bytes = pattern(5u << 20, 19);
    ASSERT_EQ(osCltData_SeekToWriteBytes(&data, 0, true, false, 2097152), 0);
    ASSERT_EQ(write(&data, bytes), 0);
    ASSERT_EQ(osCltData_SeekToReadBytes(&data, 0, false, 2097152), 0);
    auto* d = data_context(data);
    std::vector<std::uint32_t> sizes{d->CurrentAgreedDataBufferSize};
    std::vector<std::uint8_t> back(bytes.size());
    for (std::size_t at = 0; at < back.size(); at += 65536) {
        OSCMN_sBufferType b{65536, back.data() + at};
        ASSERT_EQ(osCltData_ReadBytes(&data, &b), 0) << at;
        if (d->CurrentAgreedDataBufferSize != sizes.back()) sizes.push_back(d->CurrentAgreedDataBufferSize);
    }
    EXPECT_EQ(back, bytes);
    const std::vector<std::uint32_t> ramp{75776, 131072, 262144, 524288, 1048576, 2097152};
    EXPECT_EQ(sizes, ramp);
}

// A high-bandwidth read hands out only bytes whose reply passed its digest check, now that
// the check of one reply runs while the next request is out. Clean, the read gives the
// stored bytes, and once the read buffer is at its full size every byte read on the wire
// asks for the whole buffer where the previous one's data ended, with the next exchange
// id. With the replies' digests flipped from one on, every byte delivered is the stored
// one, none comes from those replies, and the read fails hard; the store keeps the bytes and a new session
// reads them all back.
TEST_F(ByteCallsTest, HighBandwidthReadsHandOutOnlyCheckedBytes) {
    constexpr std::uint32_t kBuffer = 2097152;
    constexpr std::uint32_t kBlock = 65472;  // what the worker asks for per call
    options.ThreadCount = 4;
    ASSERT_EQ(open_data(&data), 0);
    std::vector<std::uint8_t> bytes = pattern(16u << 20, 23);
    ASSERT_EQ(osCltData_SeekToWriteBytes(&data, 0, true, false, kBuffer), 0);
    ASSERT_EQ(write(&data, bytes), 0);
    ASSERT_EQ(flush(&data), 0);
    const auto read_back = [&](std::vector<std::uint8_t>* back) {
        back->clear();
        EXPECT_EQ(osCltData_SeekToReadBytes(&data, 0, false, kBuffer), 0);
        std::vector<std::uint8_t> block(kBlock);
        for (;;) {
            OSCMN_sBufferType b{kBlock, block.data()};
            const std::int32_t rc = osCltData_ReadBytes(&data, &b);
            if (rc == 0 || rc == OSCLT_ERR_PARTIAL_DATA)
                back->insert(back->end(), block.begin(), block.begin() + b.BufferSize);
            if (rc != 0) return rc;
        }
    };
    // The data-port byte reads so far: (exchange id, offset, size) from header and body end.
    struct Asked {
        std::uint32_t exchange;
        std::uint64_t offset;
        std::uint32_t size;
    };
    const auto asked = [&] {
        std::vector<Asked> out;
        const auto be = [](const std::uint8_t* p, int n) {
            std::uint64_t v = 0;
            for (int i = 0; i < n; ++i) v = v << 8 | p[i];
            return v;
        };
        for (const auto& f : sim->received(0)) {
            if (f.port != api_sim::Port::Data || f.body.size() < 12 || f.body[0] != kOpReadBytes) continue;
            const std::uint8_t* end = f.body.data() + f.body.size();
            out.push_back({static_cast<std::uint32_t>(be(f.header.data() + 24, 4)), be(end - 12, 8),
                           static_cast<std::uint32_t>(be(end - 4, 4))});
        }
        return out;
    };

    std::vector<std::uint8_t> back;
    EXPECT_EQ(read_back(&back), OSCLT_ERR_PARTIAL_DATA);
    EXPECT_TRUE(back == bytes);
    const std::vector<Asked> clean = asked();
    std::size_t first = 0;
    while (first < clean.size() && clean[first].size != kBuffer) ++first;
    ASSERT_LT(first + 4, clean.size());
    // The last one, after the short reply at the end, finds the end of the object.
    EXPECT_EQ(clean.back().offset, bytes.size());
    for (std::size_t i = first + 1; i < clean.size(); ++i) {
        EXPECT_EQ(clean[i].size, kBuffer) << i;
        if (i + 1 < clean.size()) {
            EXPECT_EQ(clean[i].offset, clean[i - 1].offset + kBuffer) << i;
        }
        EXPECT_EQ(clean[i].exchange, clean[i - 1].exchange + 1) << i;
    }

    // From the fourth byte read of the next read on (a reply of 512 KiB at least, whether
    // or not the read buffer starts small again), every reply's digest is flipped.
    const std::size_t before = clean.size();
    vederivi_sim::Fault flip;
    flip.port = api_sim::Port::Data;
    flip.opcode = kOpReadBytes;
    flip.kind = vederivi_sim::FaultKind::DigestFlip;
    flip.nth = 4;
    flip.times = 0;
    sim->add_fault(0, flip);
    const std::int32_t rc = read_back(&back);
    EXPECT_NE(rc, 0);
    EXPECT_NE(rc, OSCLT_ERR_PARTIAL_DATA);
    EXPECT_NE(rc, OSCLT_ERR_PAST_EXTENT);
    const std::vector<Asked> faulted = asked();
    ASSERT_GE(faulted.size(), before + flip.nth);
    const Asked& bad = faulted[before + flip.nth - 1];
    EXPECT_GE(bad.size, 524288u);
    EXPECT_LE(back.size(), bad.offset);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), bytes.begin()));
    EXPECT_NE(osCltData_ReadBytes(&data, nullptr), 0);

    sim->clear_faults(0);
    EXPECT_EQ(stored(), bytes);
    close_data(&data);
    ASSERT_EQ(open_data(&data), 0);
    EXPECT_EQ(read_back(&back), OSCLT_ERR_PARTIAL_DATA);
    EXPECT_TRUE(back == bytes);
}

// A write that fails after some of the caller's bytes went in leaves the session in the
// error state whatever the code: the caller cannot tell where the object ends. Here the
// implicit flush after the first of three pieces is refused with a soft code.
TEST_F(ByteCallsTest, WriteFailingAfterPartWasTakenIsHard) {
    ASSERT_EQ(open_data(&data), 0);
    data_context(data)->SessionOptions.ImplicitFlushFrequency = 1;
    std::vector<std::uint8_t> bytes = pattern(3 * 65536, 23);
    ASSERT_EQ(osCltData_SeekToWriteBytes(&data, 0, true, false, 65536), 0);
    vederivi_sim::Fault fault;
    fault.port = api_sim::Port::Data;
    fault.opcode = kOpFlush;
    fault.kind = vederivi_sim::FaultKind::Status;
    fault.value = OSCLT_ERR_PARTIAL_DATA;
    sim->add_fault(0, fault);
    EXPECT_NE(write(&data, bytes), 0);
    EXPECT_EQ(data_context(data)->CurrentState, OSCLTDATAPRV_ERROR_STATE);
    EXPECT_EQ(osCltData_SeekToWriteBytes(&data, 0, true, false, 65536), OSCLT_CLTERR_DATA_SESSION_IN_ERROR_STATE);
}

}  // namespace
