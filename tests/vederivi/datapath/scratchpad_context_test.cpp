// The scratchpad context: its partition cache from the server's bitmasks, the record-size
// rule, the error rule and the decoding of record frames made by an encoder of our own.
#include <gtest/gtest.h>
#include <lzo/lzo1x.h>

#include "datapath/scratchpad_private.hpp"
#include "pipeline_session.hpp"
#include "sp_frames.hpp"

namespace {

using spf::Bytes;
using spf::frame;
using spf::lzo;

// Sp adds a scratchpad context to the session, and the tests drive it against partitions set up in
// the fake store. Init loads the partition cache from two bitmasks, one for variable and one for
// fixed record sizes, and the lookups then read that cache. Other tests call the internal
// functions directly: setting record sizes, applying the error rule, and turning framed bytes back
// into records that the test must free. Sp's destructor runs before the session's, so the context
// is freed while the log, credentials and team context it was given still exist.
struct Sp : PipelineSession {
    OSCLTSP_sScratchPadContextType* ctx = nullptr;
    OSCMN_sKeyType key{};
    ~Sp() {
        if (ctx != nullptr) osCltSP_FreeScratchPadContext(&ctx);
    }
    std::int32_t init(std::uint64_t variableMask, std::uint64_t fixedMask, bool supported = true) {
        return osCltSP_InitScratchPadContext(log.ctx(), &creds, team.get(), supported, &key, variableMask, fixedMask,
                                             false, &ctx);
    }
    // Gives null for an id that isn't cached: `false` asks for no new entry, and `p` starts out
    // null. The record-size test passes true to get entries for ids that the server never
    // announced.
    sp::Partition* partition(std::uint16_t id) {
        sp::Partition* p = nullptr;
        sp::osCltSPPrv_BufferGetPartition(ctx, id, false, &p);
        return p;
    }
};

TEST(ScratchPadContext, CacheLoadedFromBitmasks) {
    Sp t;
    // Size, record count and record size. The count has to match the size divided by the record
    // size, rounded up: 70000 / 65536 gives 2, and 100 / 65536 gives 1.
    t.store.spPartitions[128] = {70000, 2, 65536};
    t.store.spPartitions[512] = {8192, 2, 4096};
    t.store.spPartitions[767] = {100, 1, 65536};
    // 128, 255 (size 0, skipped), 512 and 767.
    ASSERT_EQ(t.init(1 | (1ull << 63), 1 | (1ull << 63)), 0);
    // Both masks are answered by a single stat request, not one for each mask or partition.
    EXPECT_EQ(t.store.spStatCalls, 1);
    for (auto [id, exists] : {std::pair{128, true}, {255, false}, {512, true}, {767, true}, {600, false}}) {
        // Starts as the opposite of the expected answer, so a call that returns 0 without writing
        // the flag fails the check.
        bool e = !exists;
        ASSERT_EQ(osCltSP_CheckIfPartitionExists(t.ctx, static_cast<std::uint16_t>(id), &e), 0);
        EXPECT_EQ(e, exists) << id;
    }
    EXPECT_EQ(t.partition(128)->PartitionSize, 70000u);
    EXPECT_EQ(t.partition(128)->RecordSize, 65536u);
    EXPECT_EQ(t.partition(512)->RecordSize, 4096u);
    EXPECT_EQ(t.partition(767)->RecordSize, 65536u);
    EXPECT_NE(t.ctx->TransportBuffer.Buffer.pBufferLocation, nullptr);
    EXPECT_TRUE(t.ctx->WriteProcessRecordThread.Joined);
}

TEST(ScratchPadContext, LoadFailuresLeaveNoContext) {
    {
        Sp t;
        t.store.spPartitions[128] = {100, 1, 65536};
        t.store.knobs.spStatShort = true;
        EXPECT_EQ(t.init(1, 0), OSCLT_ERR_INTERNAL_ERROR);
        EXPECT_EQ(t.ctx, nullptr);
    }
    {
        Sp t;
        // 100 bytes need at least one record, so a count of 0 contradicts the size and the whole
        // load is refused.
        t.store.spPartitions[512] = {100, 0, 4096};
        EXPECT_EQ(t.init(0, 1), OSCLT_ERR_INTERNAL_ERROR);
        EXPECT_EQ(t.ctx, nullptr);
    }
    {
        Sp t;  // nothing announced: no stat request
        ASSERT_EQ(t.init(0, 0), 0);
        EXPECT_EQ(t.store.spStatCalls, 0);
    }
    {
        Sp t;  // not offered: the context exists, its calls are refused
        // The mask announces a partition, yet no stat request goes out when the feature isn't
        // supported.
        ASSERT_EQ(t.init(1, 0, false), 0);
        std::uint16_t id = 128, n = 0;
        OSCMNI_sScratchPadPartitionStatType st{};
        EXPECT_EQ(osCltSP_PartitionStat(t.ctx, 1, &id, &st, &n), OSCLT_ERR_OPERATION_NOT_SUPPORTED);
        EXPECT_EQ(t.store.spStatCalls, 0);
    }
}

TEST(ScratchPadContext, RecordSizeRule) {
    Sp t;
    ASSERT_EQ(t.init(0, 0), 0);
    struct Case {
        std::uint16_t id;
        std::uint32_t first, second;
        std::int32_t want;
        std::uint32_t size;
    };
    // Id 600 keeps its first size of 8192 when 4096 is tried, and 601 may repeat the same size. Id
    // 130 accepts 0 and ends with 65536, while 131 refuses 4096. For 602 a size of 0 is an error
    // and nothing is stored.
    for (const Case c : {Case{600, 8192, 4096, OSCLT_ERR_SCRATCHPAD_RECORD_SIZES_MISMATCH, 8192},
                         Case{601, 8192, 8192, 0, 8192}, Case{130, 0, 65536, 0, 65536},
                         Case{131, 65536, 4096, OSCLT_ERR_INTERNAL_ERROR, 65536}, Case{602, 0, 0, OSCLT_ERR_INTERNAL_ERROR, 0}}) {
        sp::Partition* p = nullptr;
        ASSERT_EQ(sp::osCltSPPrv_BufferGetPartition(t.ctx, c.id, true, &p), 0);
        const auto first = sp::osCltSPPrv_SetPartitionRecordSize(t.ctx, p, c.first);
        // The second size is tried only if the first was accepted; otherwise the first status is
        // the one compared.
        EXPECT_EQ(first == 0 ? sp::osCltSPPrv_SetPartitionRecordSize(t.ctx, p, c.second) : first, c.want) << c.id;
        EXPECT_EQ(p->RecordSize, c.size) << c.id;
    }
}

TEST(ScratchPadContext, ErrorRuleSparesSoftCodes) {
    for (auto [status, sets] : {std::pair{0, false}, {OSCLT_ERR_INVALID_BUFFER_SIZE, false}, {OSCLT_ERR_PAST_EXTENT, false},
                                {OSCLT_ERR_PARTIAL_DATA, false}, {OSCLT_ERR_SPARSE_WRITE_NOT_SUPPORTED, false},
                                {OSCLT_ERR_INSUFFICIENT_SPACE, true}, {OSCLT_CLTERR_NULL_PARAMETER, true},
                                {OSCLT_ERR_SCRATCHPAD_INVALID_PARTITION_ID, true},
                                {OSCLT_CLTERR_DATA_SESSION_IN_ERROR_STATE, true}, {-3000, true}, {-3300, true}}) {
        // A new context for each status, because an error state set by one row would hide the
        // result of the next.
        Sp t;
        ASSERT_EQ(t.init(0, 0), 0);
        // The rule hands the status back unchanged, so a caller can return its result directly.
        // Marking the context is only a side effect.
        EXPECT_EQ(sp::apply_error_rule(t.ctx, status), status);
        EXPECT_EQ(osCltSP_IsInErrorState(t.ctx), sets) << status;
    }
    // A missing context counts as being in error.
    EXPECT_TRUE(osCltSP_IsInErrorState(nullptr));
}

TEST(ScratchPadContext, FramesDecodeAndBadFramesAreRefused) {
    Sp t;
    t.store.spPartitions[128] = {200000, 4, 65536};
    t.store.spPartitions[512] = {8192, 2, 4096};
    ASSERT_EQ(t.init(1, 1), 0);
    const Bytes text(5000, 'a');
    const Bytes plain = dpt::random_bytes(3000, 7);
    const Bytes packed = lzo(text);
    // Guards the test itself: the first frame must really carry compressed data that is shorter
    // than its logical size.
    ASSERT_LT(packed.size(), text.size());
    Bytes frames = frame(128, 65536, 0, 5000, static_cast<std::uint32_t>(packed.size()), 6, 0, packed);
    // Partition 512 has fixed records, so the length given is the full 4096 although only 3000
    // bytes are logical. The table below shows a length of 10 being refused there.
    const Bytes f2 = frame(512, 4096, 0, 3000, 4096, 0, 0, plain);
    frames.insert(frames.end(), f2.begin(), f2.end());
    std::uint32_t pos = 0;
    sp::Record* r = nullptr;
    // Each call decodes one frame and moves `pos` past it, so the same call on the same bytes then
    // yields the second frame.
    ASSERT_EQ(sp::osCltSPPrv_UnframeRecord(t.ctx, frames.data(), static_cast<std::uint32_t>(frames.size()), &pos, &r), 0);
    EXPECT_EQ(r->Header.PartitionOffset, 65536u);
    // The data buffer has the full record size even though only 5000 bytes are logical.
    EXPECT_EQ(r->Data.BufferSize, 65536u);
    EXPECT_EQ(Bytes(r->Data.pBufferLocation, r->Data.pBufferLocation + 5000), text);
    sp::free_record(r);
    ASSERT_EQ(sp::osCltSPPrv_UnframeRecord(t.ctx, frames.data(), static_cast<std::uint32_t>(frames.size()), &pos, &r), 0);
    EXPECT_EQ(r->Header.PartitionId, 512u);
    EXPECT_EQ(r->Header.LogicalSize, 3000u);
    EXPECT_EQ(Bytes(r->Data.pBufferLocation, r->Data.pBufferLocation + 3000), plain);
    sp::free_record(r);
    // At the end of the input the call returns 1, which is neither a record nor a failure;
    // failures are negative.
    EXPECT_EQ(sp::osCltSPPrv_UnframeRecord(t.ctx, frames.data(), static_cast<std::uint32_t>(frames.size()), &pos, &r), 1);

    struct Bad {
        Bytes f;
        std::uint32_t cut;  // bytes dropped from the end
        std::int32_t want;
    };
    const Bytes small(10, 1);
    // Each row changes one thing in a small frame. Cutting 11 bytes removes more than the 10 bytes
    // of payload, and cutting 1 leaves the last byte missing. The others alter a header value,
    // such as a logical size of 9 for 10 stored bytes, or mark plain bytes as LZO.
    for (const Bad& b : {Bad{frame(128, 0, 0, 10, 10, 0, 0, small), 11, EOSCLT_MOD_TRANSPORT_UNFRAMING_FRAME_OVERRUN_ERROR},
                         Bad{frame(128, 0, 0, 10, 10, 0, 0, small), 1, EOSCLT_MOD_TRANSPORT_UNFRAMING_FRAME_OVERRUN_ERROR},
                         Bad{frame(128, 0, 5, 10, 10, 0, 0, small), 0, OSCLT_ERR_INTERNAL_ERROR},
                         Bad{frame(128, 0, 0, 10, 10, 0, 1, small), 0, OSCLT_ERR_OPERATION_NOT_SUPPORTED},
                         Bad{frame(128, 0, 0, 10, 10, 3, 0, small), 0, OSCLT_ERR_INTERNAL_ERROR},
                         Bad{frame(128, 0, 0, 9, 10, 0, 0, small), 0, OSCLT_ERR_INTERNAL_ERROR},
                         Bad{frame(512, 0, 0, 10, 10, 0, 0, small), 0, OSCLT_ERR_INTERNAL_ERROR},
                         Bad{frame(128, 0, 0, 10, 10, 6, 0, small), 0, 1}}) {  // 1: any failure (bad LZO data)
        pos = 0;
        // A made-up pointer that is never followed. The null check below passes only if the
        // failing call itself cleared it.
        r = reinterpret_cast<sp::Record*>(1);
        const auto size = static_cast<std::uint32_t>(b.f.size() - b.cut);
        const auto rc = sp::osCltSPPrv_UnframeRecord(t.ctx, b.f.data(), size, &pos, &r);
        EXPECT_LT(rc, 0);
        if (b.want != 1) {
            EXPECT_EQ(rc, b.want);
        }
        EXPECT_EQ(r, nullptr);
        // A refused frame isn't consumed: the position stays at its start.
        EXPECT_EQ(pos, 0u);
    }
}

}  // namespace
