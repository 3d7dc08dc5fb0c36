// High-bandwidth write and read, low-bandwidth read, parent-extent read and the
// statistics fold, against the fake store.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "datapath/pipeline_private.hpp"
#include "pipeline_session.hpp"

namespace {

using Ctx = OSCLTPLN_sClientPipelineContextType;

// The fixtures wrap one pipeline mode each: they add a start for that mode to PipelineSession and
// hide the buffer struct behind plain arguments. The tests fill the fake store or set its knobs,
// run start, transfers and End in that order, then compare bytes, statuses, store calls and
// counters. This helper serves both plain read modes, with `fn` choosing the call. The buffer's
// size field goes in as the number of bytes wanted and is copied to `got` whatever the status, so
// `got` means something only where the status says that data came. The statistics test at the end
// skips the pipelines and folds contexts built by hand.
std::int32_t read(Ctx* p, std::uint8_t* dst, std::uint32_t n, std::uint32_t* got,
                  std::int32_t (*fn)(Ctx*, OSCMN_sBufferType*)) {
    OSCMN_sBufferType b{n, dst};
    const std::int32_t rc = fn(p, &b);
    *got = b.BufferSize;
    return rc;
}

struct HighRead : PipelineSession {
    // `offset` is the place in the object where reading begins; the buffer size is also the
    // largest single read that the pipeline accepts.
    std::int32_t start(std::uint32_t dataBufferSize, std::uint64_t offset = 0) {
        const auto mode = dpt::variable_block();
        return osCltPln_StartHighBWReadPipeline(log.ctx(), &creds, &options, team.get(), &mode, dataBufferSize, offset,
                                                true, 8, &pipeline);
    }
    std::int32_t rd(std::uint8_t* dst, std::uint32_t n, std::uint32_t* got) {
        return read(pipeline, dst, n, got, osCltPln_ReadFromHighBWReadPipeline);
    }
    std::int32_t end(std::uint64_t* offset) { return osCltPln_EndHighBWReadPipeline(&pipeline, offset, &stats, &metrics); }
};

// The buffer of 12288 bytes splits the object into one full refill and a rest of 20000 - 12288 =
// 7712 bytes.
TEST(HighBWReadPipeline, TwentyThousandByteObject) {
    HighRead s;
    s.store.object = dpt::random_bytes(20000, 1);
    ASSERT_EQ(s.start(12288), 0);
    std::vector<std::uint8_t> out(12288);
    std::uint32_t got = 0;
    EXPECT_EQ(s.rd(out.data(), 12288, &got), 0);
    EXPECT_EQ(got, 12288u);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), s.store.object.begin()));
    // The partial status still comes with valid bytes: it says that fewer were delivered than
    // asked for, not that the read failed.
    EXPECT_EQ(s.rd(out.data(), 12288, &got), OSCLT_ERR_PARTIAL_DATA);
    EXPECT_EQ(got, 7712u);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 7712, s.store.object.begin() + 12288));
    got = 99;
    EXPECT_EQ(s.rd(out.data(), 12288, &got), OSCLT_ERR_PAST_EXTENT);
    // The third store read is the one that finds the end, since a short refill alone doesn't make
    // the pipeline report it.
    EXPECT_EQ(s.store.readCalls, 3);
    std::uint64_t offset = 0;
    EXPECT_EQ(s.end(&offset), 0);
    EXPECT_EQ(offset, 20000u);
    EXPECT_EQ(s.stats.HighBWBytesRead, 20000u);
    EXPECT_EQ(s.stats.NumberOfHighBWReadPipelines, 1u);
}

TEST(HighBWReadPipeline, SmallReadsOneRefillPerBufferAndLimits) {
    HighRead s;
    s.store.object = dpt::random_bytes(20000, 2);
    ASSERT_EQ(s.start(12288, 1000), 0);
    // One byte larger than the pipeline's buffer, so that the oversized request below still has a
    // real destination of that size.
    std::vector<std::uint8_t> out(12289);
    std::vector<std::uint8_t> all;
    std::uint32_t got = 0;
    // Neither this request nor the empty one after it may reach the store, which the call count of
    // 0 below confirms.
    EXPECT_EQ(s.rd(out.data(), 12289, &got), OSCLT_ERR_INTERNAL_ERROR);
    EXPECT_EQ(s.rd(out.data(), 0, &got), 0);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(s.store.readCalls, 0);
    std::int32_t rc = 0;
    // From offset 1000 there are 19000 bytes left, which is 19 whole pieces. The 13th piece takes
    // the last 288 bytes of the first buffer and 712 of the next, so a read may span a refill. The
    // 20th finds the end.
    while ((rc = s.rd(out.data(), 1000, &got)) == 0 || rc == OSCLT_ERR_PARTIAL_DATA) {
        all.insert(all.end(), out.begin(), out.begin() + got);
        // No short piece is expected here, as 19000 divides evenly by 1000. Leaving the loop with
        // the partial status makes the check of `rc` below fail.
        if (rc != 0) break;
    }
    EXPECT_EQ(all, std::vector<std::uint8_t>(s.store.object.begin() + 1000, s.store.object.end()));
    EXPECT_EQ(rc, OSCLT_ERR_PAST_EXTENT);
    EXPECT_EQ(s.store.readCalls, 3);  // 12288 bytes, the short rest, then the end
    // End after part of a buffer was consumed reports the end of what was fetched.
    HighRead t;
    t.store.object = s.store.object;
    ASSERT_EQ(t.start(12288), 0);
    ASSERT_EQ(t.rd(out.data(), 100, &got), 0);
    std::uint64_t offset = 0;
    EXPECT_EQ(t.end(&offset), 0);
    // The caller took only 100 bytes, but the whole first buffer had been fetched, so the offset
    // is 12288 and not 100.
    EXPECT_EQ(offset, 12288u);
}

// The next buffers are fetched while the caller drains the current one: the store still
// sees the reads in object order, a failure ahead reaches the caller only once it has
// every byte before it, and End reports the end of what the caller was handed. Small
// buffers and buffers laid out on huge pages alike.
TEST(HighBWReadPipeline, ReadAheadKeepsOrderFailuresAndEnd) {
    for (const std::uint32_t kBuf : {4096u, 1u << 20}) {
        SCOPED_TRACE(kBuf);
        // A quarter of a buffer, so the caller is still draining one buffer while later ones can
        // be fetched. Row sizes are multiples of kBuf and hold for both buffer sizes.
        const std::uint32_t kPiece = kBuf / 4;
        struct Row {
            const char* name;
            std::uint32_t size;     // of the object
            std::uint64_t failAt;   // a read at this offset fails with -3112 (0: none)
            std::uint32_t stopAt;   // the caller ends the pipeline after this many bytes (0: reads to the end)
            std::uint32_t readable; // bytes the caller gets before the end, failure or stop
            std::int32_t last;      // the status of the last read
            // Store offsets in the order expected. A row that reads to the end must match the list
            // exactly; a row that stops early must match only its beginning.
            std::vector<std::uint64_t> reads;
        } rows[] = {
            {"whole buffers", 3 * kBuf, 0, 0, 3 * kBuf, OSCLT_ERR_PAST_EXTENT, {0, kBuf, 2 * kBuf, 3 * kBuf}},
            {"short last buffer", 2 * kBuf + 5, 0, 0, 2 * kBuf + 5, OSCLT_ERR_PAST_EXTENT, {0, kBuf, 2 * kBuf, 2 * kBuf + 5}},
            {"failure ahead", 3 * kBuf, kBuf, 0, kBuf, -3112, {0, kBuf}},
            {"end with buffers fetched ahead", 3 * kBuf, 0, 1500, 1500, 0, {0, kBuf, 2 * kBuf}},
        };
        for (const auto& r : rows) {
            SCOPED_TRACE(r.name);
            HighRead s;
            s.store.object = dpt::random_bytes(r.size, 11);
            // Offset 0 stands for no failure, so a row can't make the very first read fail.
            if (r.failAt != 0) s.store.knobs.readStatusAt[r.failAt] = -3112;
            ASSERT_EQ(s.start(kBuf), 0);
            std::vector<std::uint8_t> all, out(kPiece);
            std::uint32_t got = 0;
            std::int32_t rc = 0;
            // The short object of 2 * kBuf + 5 bytes takes eight whole pieces, then one of 5 bytes
            // with the partial status, then the end. The row that stops at 1500 asks for 1024 and
            // 476 bytes with the small buffer, and for all 1500 at once with the large one.
            while (r.stopAt == 0 || all.size() < r.stopAt) {
                const auto ask = static_cast<std::uint32_t>(r.stopAt == 0 ? kPiece : std::min<std::size_t>(kPiece, r.stopAt - all.size()));
                rc = s.rd(out.data(), ask, &got);
                // Partial data is kept and the loop goes on, so the final status comes from a read
                // that delivered nothing.
                if (rc != 0 && rc != OSCLT_ERR_PARTIAL_DATA) break;
                all.insert(all.end(), out.begin(), out.begin() + got);
            }
            EXPECT_EQ(rc, r.last);
            // In the failing row this is exactly one buffer: the bytes before the failed offset
            // must all arrive before -3112 does.
            EXPECT_EQ(all, std::vector<std::uint8_t>(s.store.object.begin(), s.store.object.begin() + r.readable));
            std::uint64_t offset = 0;
            EXPECT_EQ(s.end(&offset), 0);
            if (r.stopAt == 0) {
                EXPECT_EQ(s.store.readOffsets, r.reads);
                continue;
            }
            // The reads ahead may or may not have gone out before End dropped them.
            ASSERT_FALSE(s.store.readOffsets.empty());
            // How many reads went out depends on timing, so the offsets seen only have to be a
            // prefix of the row's list.
            EXPECT_LE(s.store.readOffsets.size(), r.reads.size());
            EXPECT_TRUE(std::equal(s.store.readOffsets.begin(), s.store.readOffsets.end(), r.reads.begin()));
            // The caller stopped at 1500, inside the first buffer. End reports the end of that
            // buffer, not 1500 and not the end of the buffers fetched ahead, which the caller
            // never saw.
            EXPECT_EQ(offset, kBuf);
            // A pipeline started where the last one ended goes on with the right bytes.
            HighRead t;
            t.store.object = s.store.object;
            // Restarting at the reported offset must line up with the object: the first piece has
            // to equal the bytes from kBuf on.
            ASSERT_EQ(t.start(kBuf, offset), 0);
            ASSERT_EQ(t.rd(out.data(), kPiece, &got), 0);
            EXPECT_TRUE(std::equal(out.begin(), out.end(), s.store.object.begin() + kBuf));
        }
    }
}

// Each step of the read ramp starts a pipeline with bigger buffers: the large buffers an
// ended pipeline gives back serve the next one up to a 2 MiB step, zeroed as new ones
// are, and no more of them are kept than one pipeline uses.
TEST(HighBWReadPipeline, LargeReadBuffersServeTheRampsNextSteps) {
    // Sizes of the smallest and the largest step tried here. A buffer first asked for at kStep has
    // to serve a request for kTop later, so the block behind it must already be large enough for
    // that.
    constexpr std::uint64_t kStep = (256u << 10) + pln::kBufferSlack;
    constexpr std::uint64_t kTop = (2u << 20) + pln::kBufferSlack;
    std::vector<std::uint8_t*> held;
    // All buffers are held before the first is released. Releasing inside this loop could hand out
    // one block again and again, and the address comparison below would prove nothing.
    for (std::size_t i = 0; i < pln::kKeptReadBuffers; ++i) {
        held.push_back(pln::allocate_read_buffer(kStep));
        ASSERT_NE(held.back(), nullptr);
        // A pattern other than zero, so the zeros checked after reuse must come from clearing and
        // not from memory that was never touched.
        std::memset(held.back(), 0xA5, kStep);
    }
    // The release call is given the same size as the allocation.
    for (std::uint8_t* b : held) pln::release_read_buffer(b, kStep);
    std::vector<std::uint8_t*> again;
    for (std::size_t i = 0; i < pln::kKeptReadBuffers; ++i) {
        again.push_back(pln::allocate_read_buffer(kTop));
        ASSERT_NE(again.back(), nullptr);
        EXPECT_TRUE(std::all_of(again.back(), again.back() + kTop, [](std::uint8_t v) { return v == 0; }));
    }
    // The same addresses must come back, which shows reuse. Their order is left open, hence a
    // permutation and not an equal list.
    EXPECT_TRUE(std::is_permutation(again.begin(), again.end(), held.begin()));
    // A buffer too big for the kept ones is made anew.
    for (std::uint8_t* b : again) pln::release_read_buffer(b, kTop);
    std::uint8_t* big = pln::allocate_read_buffer(5u << 20);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(std::find(again.begin(), again.end(), big), again.end());
    pln::release_read_buffer(big, 5u << 20);
}

TEST(HighBWReadPipeline, UnflaggedShortRefillsAreRefused) {
    // The cap makes the refill of 12288 bytes come back short at 5000. That is accepted only if
    // the store also flags it as short; otherwise missing bytes could pass for a complete refill.
    for (bool flagged : {false, true}) {
        HighRead s;
        s.store.object = dpt::random_bytes(20000, 3);
        s.store.knobs.readCap = 5000;
        s.store.knobs.readCapFlagged = flagged;
        ASSERT_EQ(s.start(12288), 0);
        std::vector<std::uint8_t> out(100);
        std::uint32_t got = 0;
        // The caller wants just 100 bytes, which 5000 would cover, so the refusal is about the
        // refill and not about the caller's own request.
        EXPECT_EQ(s.rd(out.data(), 100, &got), flagged ? 0 : OSCLT_ERR_INTERNAL_ERROR);
    }
    // A refill said to be longer than asked for is refused, not served.
    {
        HighRead s;
        s.store.object = dpt::random_bytes(20000, 3);
        s.store.knobs.readOverreport = true;
        ASSERT_EQ(s.start(4096), 0);
        std::vector<std::uint8_t> out(100);
        std::uint32_t got = 0;
        EXPECT_EQ(s.rd(out.data(), 100, &got), OSCLT_ERR_INTERNAL_ERROR);
    }
    HighRead s;
    s.store.object = dpt::random_bytes(100, 3);
    // A status from the store reaches the caller unchanged, not turned into an internal error.
    s.store.knobs.status["ReadBytes"] = -3112;
    ASSERT_EQ(s.start(4096), 0);
    std::vector<std::uint8_t> out(100);
    std::uint32_t got = 0;
    EXPECT_EQ(s.rd(out.data(), 100, &got), -3112);
}

// Here Start takes no offset, because each read names its own parent object and extent.
struct ParentRead : PipelineSession {
    std::int32_t start(std::uint32_t dataBufferSize) {
        const auto mode = dpt::variable_block();
        return osCltPln_StartHighBWReadParentExtentPipeline(log.ctx(), &creds, &options, team.get(), &mode,
                                                            dataBufferSize, 8, &pipeline);
    }
    std::int32_t rd(const char* key, std::uint64_t off, std::uint64_t size, std::uint8_t* dst, std::uint32_t cap,
                    std::uint32_t* got) {
        OSCMN_sObjectKeyExtentType ext{};
        // The key's length travels in StringSize and the terminator isn't copied. `key` must fit
        // in the String array.
        ext.ObjectKey.StringSize = static_cast<std::uint32_t>(std::strlen(key));
        std::memcpy(ext.ObjectKey.String, key, ext.ObjectKey.StringSize);
        // The extent asks for `size` bytes at `off` in the parent, while `cap` below is only the
        // room in the destination. The two are limited separately.
        ext.ObjectExtent = {off, size};
        OSCMN_sBufferType b{cap, dst};
        const std::int32_t rc = osCltPln_ReadParentExtentFromHighBWReadParentExtentPipeline(pipeline, &ext, &b);
        *got = b.BufferSize;
        return rc;
    }
};

TEST(HighBWReadParentExtentPipeline, Limits) {
    ParentRead s;
    s.store.parents["p"] = dpt::random_bytes(3000, 4);
    ASSERT_EQ(s.start(4096), 0);
    std::vector<std::uint8_t> out(8192);
    std::uint32_t got = 0;
    // An extent larger than the pipeline's 4096-byte buffer is refused, and so is a destination
    // larger than it on the next line, even for an extent of 100 bytes. Both are turned down
    // before the store is asked.
    EXPECT_EQ(s.rd("p", 0, 4097, out.data(), 4096, &got), OSCLT_ERR_INTERNAL_ERROR);
    EXPECT_EQ(s.rd("p", 0, 100, out.data(), 4097, &got), OSCLT_ERR_INTERNAL_ERROR);
    EXPECT_EQ(s.store.parentReadCalls, 0);
    EXPECT_EQ(s.rd("p", 1000, 1000, out.data(), 4096, &got), 0);
    EXPECT_EQ(got, 1000u);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 1000, s.store.parents["p"].begin() + 1000));
    // The extent runs from 2000 to 4000 but the parent ends at 3000, so 1000 bytes come back with
    // the partial status.
    EXPECT_EQ(s.rd("p", 2000, 2000, out.data(), 4096, &got), OSCLT_ERR_PARTIAL_DATA);
    EXPECT_EQ(got, 1000u);
    s.store.knobs.readCap = 10;
    s.store.knobs.readCapFlagged = false;
    // As with plain reads, 10 bytes instead of 100 without the short flag are refused.
    EXPECT_EQ(s.rd("p", 0, 100, out.data(), 4096, &got), OSCLT_ERR_INTERNAL_ERROR);
    // The null check comes before the mode check: this pipeline has the wrong mode too, yet the
    // answer is the null parameter status.
    EXPECT_EQ(osCltPln_ReadFromHighBWReadPipeline(s.pipeline, nullptr), OSCLT_CLTERR_NULL_PARAMETER);
    OSCMN_sBufferType b{10, out.data()};
    EXPECT_EQ(osCltPln_ReadFromHighBWReadPipeline(s.pipeline, &b), OSCLT_ERR_INTERNAL_ERROR);  // wrong mode
    // Refused reads leave the pipeline usable, so End still succeeds.
    EXPECT_EQ(osCltPln_EndHighBWReadParentExtentPipeline(&s.pipeline, &s.stats, &s.metrics), 0);
    // Two served reads of 1000 bytes each; the three refused ones add nothing.
    EXPECT_EQ(s.stats.HighBWParentBytesRead, 2000u);
    EXPECT_EQ(s.pipeline, nullptr);
}

struct HighWrite : PipelineSession {
    // `buffering` is a plain number so that a test can pass a value that Start has to refuse.
    std::int32_t start(std::uint32_t dataBufferSize, std::uint32_t buffering = 1) {
        const auto mode = dpt::variable_block();
        return osCltPln_StartHighBWWritePipeline(log.ctx(), &creds, &options, team.get(), &mode, dataBufferSize, 0,
                                                 static_cast<OSCLTPLNPRV_eHighBWWriteBufferingModeType>(buffering), 8,
                                                 &pipeline);
    }
    std::int32_t wr(const std::uint8_t* p, std::uint32_t n) {
        OSCMN_sBufferType b{n, const_cast<std::uint8_t*>(p)};
        return osCltPln_WriteToHighBWWritePipeline(pipeline, &b);
    }
    std::int32_t end(std::uint64_t* offset) { return osCltPln_EndHighBWWritePipeline(&pipeline, offset, &stats, &metrics); }
};

TEST(HighBWWritePipeline, BuffersGoOutWholeAndTheRestAtEnd) {
    // 161072 bytes: two full buffers and 30000 bytes that only End can send.
    const auto data = dpt::random_bytes(2 * 65536 + 30000, 5);
    for (std::uint32_t buffering : {0u, 1u}) {
        HighWrite s;
        ASSERT_EQ(s.start(65536, buffering), 0);
        // One byte over the buffer size. The refusal must take no bytes and leave the pipeline
        // working, since the finished object has to equal `data` exactly.
        EXPECT_EQ(s.wr(data.data(), 65537), OSCLT_ERR_INTERNAL_ERROR);
        std::size_t pos = 0;
        // The first piece fills a buffer alone. Then 1 + 40000 + 25535 bytes make up the second,
        // which cuts the 50000 piece in two and leaves 24465. The closing 5535 bytes bring that to
        // 30000.
        for (std::uint32_t n : {65536u, 1u, 40000u, 50000u}) {
            ASSERT_EQ(s.wr(data.data() + pos, n), 0);
            pos += n;
        }
        ASSERT_EQ(s.wr(data.data() + pos, static_cast<std::uint32_t>(data.size() - pos)), 0);
        std::uint64_t offset = 0;
        ASSERT_EQ(s.end(&offset), 0);
        EXPECT_EQ(offset, data.size());
        EXPECT_TRUE(s.store.object == data);
        // Five accepted writes become three store writes: two whole buffers, then the rest from
        // End.
        EXPECT_EQ(s.store.writeCalls, 3);
        EXPECT_EQ(s.stats.HighBWBytesWritten, data.size());
    }
    HighWrite s;
    // The loop covers the two accepted buffering values, 0 and 1. A refused start must leave the
    // pointer null, or the destructor would try to end a pipeline that never started.
    EXPECT_EQ(s.start(65536, 2), OSCLT_ERR_INTERNAL_ERROR);
    EXPECT_EQ(s.pipeline, nullptr);
}

TEST(HighBWWritePipeline, FailedAsynchronousWriteSurfacesAtTheNextFullBuffer) {
    const auto data = dpt::random_bytes(3 * 4096, 6);
    HighWrite s;
    s.store.knobs.status["WriteBytes"] = -1422;
    ASSERT_EQ(s.start(4096), 0);
    // Accepted although the store will fail it, because the result of the write isn't known yet
    // when this call returns.
    ASSERT_EQ(s.wr(data.data(), 4096), 0);
    EXPECT_EQ(s.wr(data.data() + 4096, 4096), -1422);
    std::uint64_t offset = 0;
    // End reports the failure again even though an earlier call already returned it, and it still
    // ends the pipeline and clears the pointer.
    EXPECT_EQ(s.end(&offset), -1422);
    EXPECT_EQ(s.pipeline, nullptr);
    // An End with nothing written sends nothing.
    HighWrite t;
    ASSERT_EQ(t.start(4096), 0);
    EXPECT_EQ(t.end(&offset), 0);
    EXPECT_EQ(t.store.writeCalls, 0);
}

// The manifest and chunk buffer sizes and the chunk limit come from the same dimensioning call
// that the low-bandwidth write uses, so they fit the data buffer size chosen by the test.
struct LowRead : PipelineSession {
    std::int32_t start(std::uint32_t dataBufferSize, bool buffered = true) {
        const auto mode = dpt::variable_block();
        OSCLTCHK_sBufferDimensionsType d{};
        osCltChk_CalculateDimensioningForStorageMode(log.ctx(), dataBufferSize, &mode, &d);
        return osCltPln_StartLowBWReadPipeline(log.ctx(), &creds, &options, team.get(), &mode, dataBufferSize,
                                               d.TransportManifestBufferSize, d.TransportChunkDataBufferSize,
                                               d.MaximumChunks, 0, buffered, 8, &pipeline);
    }
    std::int32_t rd(std::uint8_t* dst, std::uint32_t n, std::uint32_t* got) {
        return read(pipeline, dst, n, got, osCltPln_ReadFromLowBWReadPipeline);
    }
    std::int32_t end(std::uint64_t* offset) { return osCltPln_EndLowBWReadPipeline(&pipeline, offset, &stats, &metrics); }
};

TEST(LowBWReadPipeline, RepeatedChunkFetchedOnceAndSectionsRebuilt) {
    const auto a = dpt::random_bytes(4000, 7), b = dpt::random_bytes(3000, 8), c = dpt::random_bytes(5000, 9);
    {
        LowRead s;
        // Five chunks, of which three differ. Their sizes add up to 3 * 4000 + 3000 + 5000 = 20000
        // bytes, well under the 65536 requested, hence the partial status below.
        s.store.put_object({a, b, a, c, a});
        ASSERT_EQ(s.start(65536), 0);
        std::vector<std::uint8_t> out(65536);
        std::uint32_t got = 0;
        EXPECT_EQ(s.rd(out.data(), 65536, &got), OSCLT_ERR_PARTIAL_DATA);
        EXPECT_EQ(got, s.store.object.size());
        EXPECT_TRUE(std::equal(s.store.object.begin(), s.store.object.end(), out.begin()));
        // Chunk `a` occurs three times but is requested once, so its other places must be filled
        // from the data already received.
        EXPECT_EQ(s.store.chunksRequested, 3);
        EXPECT_EQ(s.rd(out.data(), 100, &got), OSCLT_ERR_PAST_EXTENT);
        std::uint64_t offset = 0;
        EXPECT_EQ(s.end(&offset), 0);
        EXPECT_EQ(offset, s.store.object.size());
    }
    // Sections smaller than the object: read back in pieces across section boundaries.
    {
        LowRead s;
        std::vector<std::vector<std::uint8_t>> chunks;
        // Twelve chunks of 2500 to 3600 bytes, 36600 in all, against a data buffer of 9000. The
        // object can't fit in one section, and reads of 7000 don't line up with the section ends.
        for (int k = 0; k < 12; ++k) chunks.push_back(dpt::random_bytes(2500 + 100 * k, 100 + k));
        s.store.put_object(chunks);
        ASSERT_EQ(s.start(9000), 0);
        std::vector<std::uint8_t> all, out(7000);
        std::uint32_t got = 0;
        std::int32_t rc = 0;
        while ((rc = s.rd(out.data(), 7000, &got)) == 0 || rc == OSCLT_ERR_PARTIAL_DATA) {
            all.insert(all.end(), out.begin(), out.begin() + got);
            // A success or partial status with no bytes would loop forever. Stopping here leaves
            // that status in `rc`, and the check below fails.
            if (got == 0) break;
        }
        EXPECT_EQ(rc, OSCLT_ERR_PAST_EXTENT);
        EXPECT_TRUE(all == s.store.object);
    }
}

TEST(LowBWReadPipeline, BadChunkDataAndManifestsAreRefused) {
    const auto a = dpt::random_bytes(4000, 7);
    // One fault per row. A wrong hash and a wrong length give the same inconsistency status, while
    // an unknown compression algorithm and a wrong manifest count each have their own.
    struct Row {
        fake_teaming::ChunkFault fault;
        bool countOff;
        std::int32_t rc;
    } rows[] = {{fake_teaming::ChunkFault::Hash, false, OSCLT_ERR_PIPELINE_TRANSACTION_INCONSISTENCY},
                {fake_teaming::ChunkFault::Length, false, OSCLT_ERR_PIPELINE_TRANSACTION_INCONSISTENCY},
                {fake_teaming::ChunkFault::Algorithm, false, OSCLT_CLTERR_INVALID_COMPRESSION_ALGORITHM},
                {fake_teaming::ChunkFault::None, true, OSCLT_ERR_INTERNAL_ERROR}};
    for (const auto& r : rows) {
        LowRead s;
        s.store.put_object({a, a});
        s.store.knobs.chunkFault = r.fault;
        s.store.knobs.manifestCountOff = r.countOff;
        // Start succeeds in each row; the fault shows only when the first read needs the section.
        ASSERT_EQ(s.start(65536), 0);
        std::vector<std::uint8_t> out(100);
        std::uint32_t got = 0;
        EXPECT_EQ(s.rd(out.data(), 100, &got), r.rc);
    }
    LowRead s;
    // Unbuffered reading is refused at Start, and no pipeline is left behind.
    EXPECT_EQ(s.start(65536, false), OSCLT_ERR_INTERNAL_ERROR);
    EXPECT_EQ(s.pipeline, nullptr);
}

// The fold of each mode's counters into the session's records.
TEST(PipelineStatisticsFold, ModeTable) {
    PipelineSession s;
    // Builds a bare context that was never started, with just the fields the checks depend on. It
    // isn't stored in the session's `pipeline`, so the test deletes it itself.
    auto make = [&](OSCLTPLNPRV_eClientPipelineModeType mode) {
        auto* p = new Ctx{};
        p->PipelineMode = mode;
        p->pTeamingDataContext = s.team.get();
        p->DataBufferSize = 4096;
        // Base for the offset checks. Write modes report it as it stands, 4096. The plain read
        // modes add the 1000 bytes fetched into the buffer and report 5096. The parent-extent mode
        // reports 0.
        p->DataBufferObjectOffset = 4096;
        p->ThreadCount = 5;
        p->PipelineAPICallMetrics.APICallCount[11] = 2;
        p->PipelineAPICallMetrics.ChunkingAPICallMetrics.APICallCount[3] = 7;
        return p;
    };
    // `fill` writes counters into the session of the row's own mode and `check` names the totals
    // where they must end up. The values within a row differ, so a counter folded into the wrong
    // total shows.
    struct Row {
        OSCLTPLNPRV_eClientPipelineModeType mode;
        std::uint64_t expectedOffset;
        std::function<void(Ctx*)> fill;
        std::function<void(const OSCMN_sClientPipelineStatisticsType&)> check;
    } rows[] = {
        {OSCLTPLNPRV_LOW_BANDWIDTH_WRITE_MODE, 4096,
         [](Ctx* p) {
             auto& w = p->SessionUnion.LowBandwidthWriteSession;
             // The checks show what the slots mean: first bytes, then time in the pipeline, then
             // thread time. The high-bandwidth rows also check the fourth, the time of the store
             // calls.
             w.WriteStatistics = {100, 200, 300, 400};
             w.LowBandwidthStatistics.TotalChunkingTime = 11;
             w.LowBandwidthStatistics.HashingCallCount = 12;
             w.LowBandwidthStatistics.NumberOfTransactionsStarted = 13;
             w.LowBandwidthStatistics.TotalStoreSectionTime = 14;
         },
         [](const OSCMN_sClientPipelineStatisticsType& st) {
             EXPECT_EQ(st.LowBWBytesWritten, 100u);
             EXPECT_EQ(st.TotalTimeInLowBWWritePipeline, 200u);
             EXPECT_EQ(st.TotalMatchStoreThreadTime, 300u);
             EXPECT_EQ(st.TotalChunkingTime, 11u);
             EXPECT_EQ(st.HashingCallCount, 12u);
             EXPECT_EQ(st.NumberOfTransactions, 13u);
             EXPECT_EQ(st.TotalStoreSectionTime, 14u);
             // This is a copy of the context's buffer size, not a sum over pipelines.
             EXPECT_EQ(st.LastLowBWWriteDataBufferSize, 4096u);
         }},
        {OSCLTPLNPRV_HIGH_BANDWIDTH_WRITE_MODE, 4096,
         [](Ctx* p) { p->SessionUnion.HighBandwidthWriteSession.WriteStatistics = {100, 200, 300, 400}; },
         [](const OSCMN_sClientPipelineStatisticsType& st) {
             EXPECT_EQ(st.HighBWBytesWritten, 100u);
             EXPECT_EQ(st.TotalTimeInHighBWWritePipeline, 200u);
             EXPECT_EQ(st.TotalWriteBytesThreadTime, 300u);
             EXPECT_EQ(st.TotalWriteBytesTime, 400u);
         }},
        {OSCLTPLNPRV_LOW_BANDWIDTH_READ_MODE, 5096,
         [](Ctx* p) {
             auto& r = p->SessionUnion.LowBandwidthReadSession;
             // Added to the object offset of 4096, this gives the row's expected 5096.
             r.BytesInDataBufferFromPreviousTransportReadBytesCall = 1000;
             r.ReadStatistics = {100, 200, 0, 0};
             r.LowBandwidthStatistics.TotalGetSectionChunksTime = 21;
         },
         [](const OSCMN_sClientPipelineStatisticsType& st) {
             EXPECT_EQ(st.LowBWBytesRead, 100u);
             EXPECT_EQ(st.TotalTimeInLowBWReadPipeline, 200u);
             EXPECT_EQ(st.TotalGetSectionChunksTime, 21u);
         }},
        {OSCLTPLNPRV_HIGH_BANDWIDTH_READ_MODE, 5096,
         [](Ctx* p) {
             auto& r = p->SessionUnion.HighBandwidthReadSession;
             r.BytesInDataBufferFromPreviousTransportReadBytesCall = 1000;
             r.ReadStatistics = {100, 200, 0, 400};
             r.TotalGetExtentRegionsTime = 31;
         },
         [](const OSCMN_sClientPipelineStatisticsType& st) {
             EXPECT_EQ(st.HighBWBytesRead, 100u);
             EXPECT_EQ(st.TotalReadBytesTime, 400u);
             EXPECT_EQ(st.TotalTimeInHighBWReadPipeline, 200u);
             EXPECT_EQ(st.TotalGetExtentRegionsTime, 31u);
         }},
        {OSCLTPLNPRV_HIGH_BANDWIDTH_READ_PARENT_EXTENT_MODE, 0,
         [](Ctx* p) {
             auto& r = p->SessionUnion.HighBandwidthReadParentExtentSession;
             // The byte count goes to a total of its own, separate from plain high-bandwidth
             // reads, although both modes add to the same extent-regions time.
             r.ReadStatistics = {100, 200, 0, 400};
             r.TotalGetExtentRegionsTime = 41;
         },
         [](const OSCMN_sClientPipelineStatisticsType& st) {
             EXPECT_EQ(st.HighBWParentBytesRead, 100u);
             EXPECT_EQ(st.TotalReadParentExtentTime, 400u);
             EXPECT_EQ(st.TotalTimeInHighBWReadParentExtentPipeline, 200u);
             EXPECT_EQ(st.TotalGetExtentRegionsTime, 41u);
         }},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.mode));
        OSCMN_sClientPipelineStatisticsType st{};
        OSCLTPLN_sPipelineAPICallMetricsType m{};
        Ctx* p = make(r.mode);
        r.fill(p);
        // Starts at 1, a value that no row expects, so the 0 of the parent-extent row must really
        // have been written.
        std::uint64_t offset = 1;
        ASSERT_EQ(osCltPln_ResetPipelineStatistics(p, 0, &offset, &st, &m), 0);
        EXPECT_EQ(offset, r.expectedOffset);
        r.check(st);
        EXPECT_EQ(st.ThreadCount, 5u);
        EXPECT_EQ(m.APICallCount[11], 2u);
        EXPECT_EQ(m.ChunkingAPICallMetrics.APICallCount[3], 7u);
        // A second fold adds nothing more; no pipeline was counted as finished.
        const auto before = st;
        // The offset pointer may be null. The first fold must have cleared the context's counters,
        // or the totals would double. The thread count is set and not added, so it stays at 5 and
        // does not become 10.
        ASSERT_EQ(osCltPln_ResetPipelineStatistics(p, 0, nullptr, &st, &m), 0);
        EXPECT_EQ(std::memcmp(&before, &st, sizeof st), 0);
        EXPECT_EQ(m.APICallCount[11], 2u);
        EXPECT_EQ(st.NumberOfLowBWWritePipelines + st.NumberOfHighBWWritePipelines + st.NumberOfLowBWReadPipelines +
                      st.NumberOfHighBWReadPipelines + st.NumberOfHighBWReadParentExtentPipelines,
                  0u);
        delete p;
    }
    OSCMN_sClientPipelineStatisticsType st{};
    OSCLTPLN_sPipelineAPICallMetricsType m{};
    // Mode values that the fold refuses. They fail even with a valid context and valid output
    // records.
    for (auto mode : {0u, 8u, 10u}) {
        Ctx* p = make(static_cast<OSCLTPLNPRV_eClientPipelineModeType>(mode));
        EXPECT_EQ(osCltPln_ResetPipelineStatistics(p, 1, nullptr, &st, &m), OSCLT_ERR_INTERNAL_ERROR);
        delete p;
    }
    EXPECT_EQ(osCltPln_ResetPipelineStatistics(nullptr, 1, nullptr, &st, &m), OSCLT_CLTERR_NULL_PARAMETER);
}

}  // namespace
