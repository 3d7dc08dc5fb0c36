// Statistics records, permissions and the bidding and region records on the wire.
#include <gtest/gtest.h>

#include <cstddef>

#include "job_records_wire.hpp"
#include "record_codec_fixture.hpp"

namespace {

using namespace wire_test;

// Checks the statistics, permission, bid space and region records against literal sizes, byte
// positions and error codes. A field list is wrapped by VISIT into a lambda, and that one list
// drives the round trips, fills sample records and prepares the images that the read checks
// damage. Records nest behind a 4-byte size prefix, so an inner record that grows moves everything
// after it in the outer one. The remaining tests avoid the shared lists where they can and compare
// with bytes and offsets typed by hand, which catches an error that a list and its codec have in
// common.
#define VISIT(list) [](auto& v, auto& r, [[maybe_unused]] int ver) { list; }

using StatsRecords = RecordCodec;

TEST_F(StatsRecords, EveryRecordAtEveryVersion) {
    // VISIT takes the call as one macro argument; the commas inside its parentheses do not split
    // it. Lists without version-dependent fields ignore ver, hence the maybe_unused in the macro.
    every_version("transport", osCltTrnPrv_FrameOSTransportStatisticsRecord,
                  osCltTrnPrv_UnframeOSTransportStatisticsRecord, VISIT(transport_stats(v, r)), every(88));
    // Slots stand for versions 4 to 11. Version 7 brings ten more 8-byte counters: 48 + 80 = 128.
    every_version("callback", osCltTrnPrv_FrameOSCallbackStatisticsRecord,
                  osCltTrnPrv_UnframeOSCallbackStatisticsRecord, VISIT(callback_stats(v, r, ver)),
                  Sizes{48, 48, 48, 128, 128, 128, 128, 128});
    every_version("client scratchpad", osCltTrnPrv_FrameOSClientScratchPadStatisticsRecord,
                  osCltTrnPrv_UnframeOSClientScratchPadStatisticsRecord, VISIT(client_pad_stats(v, r)), every(160));
    every_version("server scratchpad", osCltTrnPrv_FrameOSServerScratchPadStatisticsRecord,
                  osCltTrnPrv_UnframeOSServerScratchPadStatisticsRecord, VISIT(server_pad_stats(v, r)), every(152));
    every_version("CBT", osCltTrnPrv_FrameOSCBTStatisticsRecord, osCltTrnPrv_UnframeOSCBTStatisticsRecord,
                  VISIT(cbt_stats(v, r)), every(2805));
    every_version("CBT map", osCltTrnPrv_FrameOSCBTMapStatisticsRecord, osCltTrnPrv_UnframeOSCBTMapStatisticsRecord,
                  VISIT(cbt_map_stats(v, r)), every(76));
    every_version("CBT volume", osCltTrnPrv_FrameOSCBTVolumeThreadStatisticsRecord,
                  osCltTrnPrv_UnframeOSCBTVolumeThreadStatisticsRecord, VISIT(cbt_volume_stats(v, r)), every(160));
    every_version("CBT hash", osCltTrnPrv_FrameOSCBTHashThreadStatisticsRecord,
                  osCltTrnPrv_UnframeOSCBTHashThreadStatisticsRecord, VISIT(cbt_hash_stats(v, r)), every(28));
    every_version("CBT object", osCltTrnPrv_FrameOSCBTObjectThreadStatisticsRecord,
                  osCltTrnPrv_UnframeOSCBTObjectThreadStatisticsRecord, VISIT(cbt_object_stats(v, r)), every(80));
    every_version("CBT random read", osCltTrnPrv_FrameOSCBTRandomReadStatisticsRecord,
                  osCltTrnPrv_UnframeOSCBTRandomReadStatisticsRecord, VISIT(cbt_random_stats(v, r)), every(33));
    every_version("CA", osCltTrnPrv_FrameOSCAStatisticsRecord, osCltTrnPrv_UnframeOSCAStatisticsRecord,
                  VISIT(ca_stats(v, r)), every(48));
    // Nested growth explains the later steps. Version 8 adds a one-byte log level and a prefixed
    // CA record: 932 + 1 + 4 + 48 = 985. Version 11 appends a prefixed CBT record: 985 + 4 + 2805
    // = 3794.
    every_version("pipeline", osCltTrnPrv_FrameOSClientPipelineStatisticsRecord,
                  osCltTrnPrv_UnframeOSClientPipelineStatisticsRecord, VISIT(pipeline_stats(v, r, ver)),
                  Sizes{208, 460, 528, 932, 985, 985, 985, 3794});
    every_version("extended dedupe", osCltTrnPrv_FrameOSExtendedDedupeStatisticsRecord,
                  osCltTrnPrv_UnframeOSExtendedDedupeStatisticsRecord, VISIT(extended_dedupe_stats(v, r)), every(5136));
    // From version 5 on, the extended record with its prefix takes 4 + 5136 = 5140 of these bytes.
    // At version 7 that leaves 488 bytes ahead of it: 488 + 5140 = 5628.
    every_version("dedupe", osCltTrnPrv_FrameOSDedupeStatisticsRecord, osCltTrnPrv_UnframeOSDedupeStatisticsRecord,
                  VISIT(dedupe_stats(v, r, ver)), Sizes{160, 5476, 5548, 5628, 5628, 5628, 5628, 5628});
    // The dedupe record sits inside this one, so its growth shows here: from version 5 to 6 both
    // rise by 72. Version 7 adds 80 for dedupe and 4 + 152 for the server scratchpad: 5812 + 236 =
    // 6048.
    every_version("job", osCltTrnPrv_FrameOSJobStatisticsRecord, osCltTrnPrv_UnframeOSJobStatisticsRecord,
                  VISIT(job_stats(v, r, ver)), Sizes{260, 5740, 5812, 6048, 6048, 6048, 6048, 6048});
    every_version("permissions", osCltTrnPrv_FrameOSClientPermissionsRecord,
                  osCltTrnPrv_UnframeOSClientPermissionsRecord, VISIT(permissions(v, r)), every(523));
    every_version("key hash policy", osCltTrnPrv_FrameOSKeyHashPolicyRecord, osCltTrnPrv_UnframeOSKeyHashPolicyRecord,
                  VISIT(key_hash_policy(v, r)), every(8));
    every_version("bid space", osCltTrnPrv_FrameOSBidSpaceStatisticsRecord,
                  osCltTrnPrv_UnframeOSBidSpaceStatisticsRecord, VISIT(bid_space_stats(v, r)), every(48));
    every_version("member region", osCltTrnPrv_FrameOSTeamMemberObjectRegionRecord,
                  osCltTrnPrv_UnframeOSTeamMemberObjectRegionRecord, VISIT(member_region(v, r)), every(33));
}

TEST_F(StatsRecords, SizeConstants) {
    // Literals on purpose: tests that only use the constants would follow a wrong constant, while
    // these numbers would not.
    EXPECT_EQ(OSCLTTRN_CLIENT_PIPELINE_STATISTICS_RECORD_SIZE, 208u);
    EXPECT_EQ(OSCLTTRN_CLIENT_PIPELINE_STATISTICS_RECORD_SIZE_V5, 460u);
    EXPECT_EQ(OSCLTTRN_CLIENT_PIPELINE_STATISTICS_RECORD_SIZE_V6, 528u);
    EXPECT_EQ(OSCLTTRN_CLIENT_PIPELINE_STATISTICS_RECORD_SIZE_V7, 932u);
    EXPECT_EQ(OSCLTTRN_CLIENT_PIPELINE_STATISTICS_RECORD_SIZE_V8, 985u);
    EXPECT_EQ(OSCLTTRN_CLIENT_PIPELINE_STATISTICS_RECORD_SIZE_V11, 3794u);
    EXPECT_EQ(OSCLTTRN_CALLBACK_STATISTICS_RECORD_SIZE_V7, 128u);
    EXPECT_EQ(OSCLTTRN_CBT_STATISTICS_RECORD_SIZE, 2805u);
    EXPECT_EQ(OSCLTTRN_JOB_STATISTICS_RECORD_SIZE_V5, 5740u);
    EXPECT_EQ(OSCLTTRN_JOB_STATISTICS_RECORD_SIZE_V7, 6048u);
    EXPECT_EQ(OSCLTTRN_DEDUPE_STATISTICS_RECORD_SIZE_V6, 5548u);
    EXPECT_EQ(OSCLTTRN_EXTENDED_DEDUPE_STATISTICS_RECORD_SIZE, 5136u);
    EXPECT_EQ(OSCLTTRN_SERVER_SCRATCHPAD_STATISTICS_RECORD_SIZE, 152u);
    EXPECT_EQ(OSCLTTRN_CLIENT_PERMISSIONS_RECORD_SIZE, 523u);
    EXPECT_EQ(OSCLTTRN_TEAMED_OBJECT_REGION_RECORD_SIZE, 33u);
}

// Frames a record and returns its bytes.
template <class R>
Bytes frame_of(const OSCLTTBL_sLogContextType* ctx, Framer<R> framer, const R& r, int ver, std::uint32_t size) {
    // Filling with 0xEE makes a byte that the framer skips stand out, since most of the expected
    // bytes are zeros or known values.
    Bytes buf(kBody + size, 0xEE);
    std::uint8_t* cur = buf.data() + kBody;
    // The cursor starts behind the kBody bytes, while the size passed is that of the whole buffer.
    // The check is EXPECT because a fatal ASSERT cannot be used in a function that returns a
    // value.
    EXPECT_EQ(framer(ctx, static_cast<OSCLTTRN_ProtocolVersionType>(ver), static_cast<std::uint32_t>(buf.size()),
                     buf.data(), &cur, size, &r),
              0);
    return Bytes(buf.begin() + kBody, buf.end());
}

TEST_F(StatsRecords, PipelineAnchorsPerVersion) {
    const auto rec = filled<OSCMN_sClientPipelineStatisticsType>(VISIT(pipeline_stats(v, r, ver)));
    // One expected big-endian number: the protocol version, the offset within the record, the
    // value, and its width in bytes.
    struct Anchor {
        int ver;
        std::size_t at;
        std::uint64_t value;
        int width;
    };
    // Offsets follow from the prefixes. At version 5 the callback prefix is at 316 and its 48
    // bytes start at 320; the transport prefix is at 320 + 48 = 368, its body at 372, and the last
    // of its eleven counters at 372 + 80 = 452. At version 7 the callback record is 128 bytes, so
    // the prefixes lie at 544, 548 + 128 = 676 and 680 + 88 = 768.
    const Anchor anchors[] = {
        {4, 16, rec->NumberOfHighBWReadPipelines, 8},
        {4, 36, rec->ThreadCount, 4},
        {4, 200, rec->TotalTimeInHighBWReadPipeline, 8},
        {5, 24, rec->NumberOfWriteSectionPipelines, 8},
        {5, 316, 48, 4},
        {5, 320, rec->CallbackStatistics.TotalTimeInThrottleCallback, 8},
        {5, 368, 88, 4},
        {5, 452, rec->TransportStatistics.TotalBytesReceived, 8},
        {6, 16, rec->NumberOfLowBWReadPipelines, 8},
        {6, 24, rec->NumberOfHighBWReadPipelines, 8},
        {7, 544, 128, 4},
        {7, 768, 160, 4},
        {8, 112, rec->ClientLogLevel, 1},
        {8, 113, rec->LowBWBytesWritten, 8},
        {8, 933, 48, 4},
        {11, 985, 0x00000AF5, 4},
    };
    // The record is framed anew for each anchor, so one wrong offset does not affect the others;
    // the message names the version and the place.
    for (const auto& a : anchors) {
        const Bytes b = frame_of(&ctx_, osCltTrnPrv_FrameOSClientPipelineStatisticsRecord, *rec, a.ver,
                                 pipeline_size(a.ver));
        EXPECT_EQ(get_be(b, a.at, a.width), a.value) << "version " << a.ver << " at " << a.at;
    }
    const Bytes v8 = frame_of(&ctx_, osCltTrnPrv_FrameOSClientPipelineStatisticsRecord, *rec, 8, 985);
    const Bytes v11 = frame_of(&ctx_, osCltTrnPrv_FrameOSClientPipelineStatisticsRecord, *rec, 11, 3794);
    // Version 11 only appends: its first 985 bytes must equal the whole version 8 image. The
    // nested CBT size follows at once, 0x0AF5 = 2805.
    EXPECT_TRUE(Bytes(v11.begin(), v11.begin() + 985) == v8);
    EXPECT_EQ(v11[985], 0x00);
    EXPECT_EQ(v11[987], 0x0A);
    EXPECT_EQ(v11[988], 0xF5);
    // Versions 9 and 10 change nothing in this record, so their bytes must match version 8
    // exactly.
    for (int ver : {9, 10})
        EXPECT_TRUE(frame_of(&ctx_, osCltTrnPrv_FrameOSClientPipelineStatisticsRecord, *rec, ver, 985) == v8);
}

TEST_F(StatsRecords, AllZeroCBTImage) {
    const auto zero = blank<OSCMN_sCBTStatisticsType>(0);
    // Typed from the record's description: zeros but for the 64 UUID lengths, then each
    // nested record's size and its zeros.
    WireWriter w;
    // Running total: 24 + 512 = 536, then 64 UUID slots of 4 + 16 bytes bring it to 1816, and
    // another 512 to 2328.
    w.zeros(24 + 512);
    for (int i = 0; i < 64; ++i) w.u32(16).zeros(16);
    w.zeros(512);
    // Six nested records, each behind its size. Their bodies add up to 453 and the prefixes to 24,
    // so 2328 + 477 = 2805. The order matters, because the two maps must come first.
    for (std::uint32_t n : {76u, 76u, 160u, 28u, 80u, 33u}) w.u32(n).zeros(n);
    ASSERT_EQ(w.size(), 2805u);
    EXPECT_TRUE(frame_of(&ctx_, osCltTrnPrv_FrameOSCBTStatisticsRecord, *zero, 11, 2805) == w.b);
    // All 64 slots travel whatever ObjectCount says, and it is stored unchecked.
    auto some = blank<OSCMN_sCBTStatisticsType>(0);
    // Far above the 64 slots, so a codec that used the count to size its loop would give another
    // length or run past the arrays.
    some->ObjectCount = 1000;
    some->JobType = static_cast<OSCMN_eCBTJobType>(200);
    Bytes b = frame_of(&ctx_, osCltTrnPrv_FrameOSCBTStatisticsRecord, *some, 11, 2805);
    EXPECT_EQ(b.size(), 2805u);
    // The record bytes need the kBody bytes in front again, because the reader works with a cursor
    // into a whole frame.
    Bytes buf = framed(b);
    auto back = blank<OSCMN_sCBTStatisticsType>(0);
    std::uint8_t* cur = buf.data() + kBody;
    ASSERT_EQ(osCltTrnPrv_UnframeOSCBTStatisticsRecord(&ctx_, 11, buf.data(), &cur, 2805,
                                                      static_cast<std::uint32_t>(buf.size()), back.get()),
              0);
    EXPECT_EQ(back->ObjectCount, 1000u);
    // NumStatisticsElements is stored as it comes; all 640 slots are read whatever it says.
    auto ext = filled<OSCMN_sExtendedDedupeStatisticsType>(VISIT(extended_dedupe_stats(v, r)));
    ext->NumStatisticsElements = 1000;
    Bytes e = framed(frame_of(&ctx_, osCltTrnPrv_FrameOSExtendedDedupeStatisticsRecord, *ext, 7, 5136));
    auto extBack = blank<OSCMN_sExtendedDedupeStatisticsType>(0);
    cur = e.data() + kBody;
    ASSERT_EQ(osCltTrnPrv_UnframeOSExtendedDedupeStatisticsRecord(&ctx_, 7, e.data(), &cur, 5136,
                                                                  static_cast<std::uint32_t>(e.size()), extBack.get()),
              0);
    EXPECT_EQ(extBack->NumStatisticsElements, 1000u);
    // The last slot, index 639, shows that reading did not stop early.
    EXPECT_EQ(extBack->StatisticsArray[639], ext->StatisticsArray[639]);
    // Belongs to the CBT record read earlier in this test: the unusual job type comes back
    // unchanged too.
    EXPECT_EQ(static_cast<std::uint32_t>(back->JobType), 200u);
}

TEST_F(StatsRecords, ServerScratchPadWireOrder) {
    WireWriter w;
    // Each 8-byte field holds its own position, 1 to 19, which fills 19 * 8 = 152 bytes. A field
    // read from the wrong place then shows where its value came from.
    for (std::uint64_t i = 1; i <= 19; ++i) w.u64(i);
    Bytes buf = framed(w.b);
    auto back = blank<OSCMN_sServerScratchPadStatisticsType>(0);
    std::uint8_t* cur = buf.data() + kBody;
    ASSERT_EQ(osCltTrnPrv_UnframeOSServerScratchPadStatisticsRecord(&ctx_, 7, buf.data(), &cur, 152,
                                                                     static_cast<std::uint32_t>(buf.size()),
                                                                     back.get()),
              0);
    EXPECT_EQ(back->ScratchPadTotalMicroseconds, 1u);
    EXPECT_EQ(back->ScratchPadCloseTotalMicroseconds, 2u);
    EXPECT_EQ(back->ScratchPadWriteInPlaceTotalMicroseconds, 11u);
    // Value 12 means the twelfth field, at byte 11 * 8 = 88.
    EXPECT_EQ(back->PhysicalBytesWritten, 12u);
    EXPECT_EQ(back->RecordsRead, 17u);
    EXPECT_EQ(back->TotalTimeInReading, 18u);
    EXPECT_EQ(back->TotalTimeInWriting, 19u);
}

TEST_F(StatsRecords, PermissionsGolden) {
    auto p = blank<OSCMN_sClientPermissionsType>(0);
    set_text(p->ClientIdentifier, "abc");
    // The first and last flags are set and the middle one stays clear, so swapped flag bytes would
    // be noticed.
    p->CanCreateObjectStores = true;
    p->CanManageClientPermissions = true;
    const Bytes b = frame_of(&ctx_, osCltTrnPrv_FrameOSClientPermissionsRecord, *p, 5, 523);
    const Bytes head{0, 0, 0, 3, 0x61, 0x62, 0x63};
    EXPECT_TRUE(Bytes(b.begin(), b.begin() + 7) == head);
    // After the length 3 and the three letters, the rest of the text area up to 519 must be zero.
    // The flags take the last three bytes, 520 to 522.
    for (std::size_t i = 7; i < 520; ++i) ASSERT_EQ(b[i], 0) << i;
    EXPECT_EQ(b[520], 1);
    EXPECT_EQ(b[521], 0);
    EXPECT_EQ(b[522], 1);
}

// Wrong values and wrong size prefixes, read: each fails with its code, the cursor
// stays, and a nested record behind a wrong prefix is not read.
TEST_F(StatsRecords, ReadChecksTable) {
    using Pipeline = OSCMN_sClientPipelineStatisticsType;
    using Job = OSCMN_sJobStatisticsType;
    using CBT = OSCMN_sCBTStatisticsType;
    // The lambdas are named once because many cases below use them.
    const auto pipeline = VISIT(pipeline_stats(v, r, ver));
    const auto job = VISIT(job_stats(v, r, ver));
    const auto cbt = VISIT(cbt_stats(v, r));
    // A read of a damaged image: its label, what happened, the code the reader must return, and a
    // piece of the log line it must leave.
    struct Case {
        const char* what;
        Outcome outcome;
        std::int32_t code;
        const char* line;
    };
    // Patch positions are wire offsets, while the last argument, where given, is an offset in the
    // C++ struct. For the job record the dedupe prefix is at 168 and its body at 172, so at
    // version 7 the extended prefix is at 172 + 488 = 660. The server transport prefix at version
    // 5 is at 172 + 5476 = 5648, and the scratchpad prefix at version 7 at 172 + 5628 + 4 + 88 =
    // 5892. A size that is right for another version is refused as well: dedupe 5628 fails at
    // version 6, which expects 5548.
    const Case cases[] = {
        {"callback 48 at version 7",
         read_patched<Pipeline>(osCltTrnPrv_UnframeOSClientPipelineStatisticsRecord, pipeline, 7, 544, be32(48),
                                offsetof(Pipeline, CallbackStatistics)),
         -9744, "CHECK_OS_CALLBACK_STATISTICS_RECORD_SIZE, OSCLTTRN_CALLBACK_STATISTICS_RECORD_SIZE=128, number=48"},
        {"callback 128 at version 5",
         read_patched<Pipeline>(osCltTrnPrv_UnframeOSClientPipelineStatisticsRecord, pipeline, 5, 316, be32(128),
                                offsetof(Pipeline, CallbackStatistics)),
         -9744, "OSCLTTRN_CALLBACK_STATISTICS_RECORD_SIZE=48, number=128"},
        {"transport 89",
         read_patched<Pipeline>(osCltTrnPrv_UnframeOSClientPipelineStatisticsRecord, pipeline, 7, 676, be32(89),
                                offsetof(Pipeline, TransportStatistics)),
         -9745, "CHECK_OS_TRANSPORT_STATISTICS_RECORD_SIZE, OSCLTTRN_TRANSPORT_STATISTICS_RECORD_SIZE=88, number=89"},
        {"scratchpad 0",
         read_patched<Pipeline>(osCltTrnPrv_UnframeOSClientPipelineStatisticsRecord, pipeline, 7, 768, be32(0),
                                offsetof(Pipeline, ScratchPadStatistics)),
         -9770,
         "CHECK_OS_CLIENT_SCRATCHPAD_STATISTICS_RECORD_SIZE, OSCLTTRN_CLIENT_SCRATCHPAD_STATISTICS_RECORD_SIZE=160, "
         "number=0"},
        {"CA 49",
         read_patched<Pipeline>(osCltTrnPrv_UnframeOSClientPipelineStatisticsRecord, pipeline, 8, 933, be32(49),
                                offsetof(Pipeline, CAStatistics)),
         -9773, "CHECK_OS_CA_STATISTICS_RECORD_SIZE, OSCLTTRN_CA_STATISTICS_RECORD_SIZE=48, number=49"},
        {"CBT 2804",
         read_patched<Pipeline>(osCltTrnPrv_UnframeOSClientPipelineStatisticsRecord, pipeline, 11, 985, be32(2804),
                                offsetof(Pipeline, ChangedBlockTrackingStatistics.VolumeSize)),
         -9776, "CHECK_OS_CBT_STATISTICS_RECORD_SIZE, OSCLTTRN_CBT_STATISTICS_RECORD_SIZE=2805, number=2804"},
        {"dedupe 5628 at version 6",
         read_patched<Job>(osCltTrnPrv_UnframeOSJobStatisticsRecord, job, 6, 168, be32(5628),
                           offsetof(Job, DedupeStatistics)),
         -9735, "CHECK_OS_DEDUPE_STATISTICS_RECORD_SIZE, OSCLTTRN_DEDUPE_STATISTICS_RECORD_SIZE=5548, number=5628"},
        {"extended 5135",
         read_patched<Job>(osCltTrnPrv_UnframeOSJobStatisticsRecord, job, 7, 172 + 488, be32(5135),
                           offsetof(Job, DedupeStatistics.ExtendedDedupeStatistics)),
         -9764,
         "CHECK_OS_EXTENDED_DEDUPE_STATISTICS_RECORD_SIZE, OSCLTTRN_EXTENDED_DEDUPE_STATISTICS_RECORD_SIZE=5136, "
         "number=5135"},
        {"server transport 87",
         read_patched<Job>(osCltTrnPrv_UnframeOSJobStatisticsRecord, job, 5, 5648, be32(87),
                           offsetof(Job, ServerTransportStatistics)),
         -9745, "OSCLTTRN_TRANSPORT_STATISTICS_RECORD_SIZE=88, number=87"},
        {"server scratchpad 151",
         read_patched<Job>(osCltTrnPrv_UnframeOSJobStatisticsRecord, job, 7, 5892, be32(151),
                           offsetof(Job, ServerScratchPadStatistics)),
         -9772,
         "CHECK_OS_SERVER_SCRATCHPAD_STATISTICS_RECORD_SIZE, OSCLTTRN_SERVER_SCRATCHPAD_STATISTICS_RECORD_SIZE=152, "
         "number=151"},
        {"rolled up 2", read_patched<CBT>(osCltTrnPrv_UnframeOSCBTStatisticsRecord, cbt, 11, 0, {2}, offsetof(CBT, JobType)),
         -9400, "CHECK_BOOLEAN number=2"},
        {"uuid length 15",
         read_patched<CBT>(osCltTrnPrv_UnframeOSCBTStatisticsRecord, cbt, 11, 536, be32(15),
                           offsetof(CBT, TeamedDataJobUUIDs)),
         -9752, "CHECK_OS_UUID_RECORD_SIZE, OSCMN_UUID_SIZE=16, number=15"},
        {"allocation map 75",
         read_patched<CBT>(osCltTrnPrv_UnframeOSCBTStatisticsRecord, cbt, 11, 2328, be32(75),
                           offsetof(CBT, AllocationMapStatistics)),
         -9777, "CHECK_OS_CBT_MAP_STATISTICS_RECORD_SIZE, OSCLTTRN_CBT_MAP_STATISTICS_RECORD_SIZE=76, number=75"},
        {"difference map 77",
         read_patched<CBT>(osCltTrnPrv_UnframeOSCBTStatisticsRecord, cbt, 11, 2408, be32(77),
                           offsetof(CBT, DifferenceMapStatistics)),
         -9777, "OSCLTTRN_CBT_MAP_STATISTICS_RECORD_SIZE=76, number=77"},
        {"volume thread 161",
         read_patched<CBT>(osCltTrnPrv_UnframeOSCBTStatisticsRecord, cbt, 11, 2488, be32(161),
                           offsetof(CBT, VolumeThreadStatistics)),
         -9778,
         "CHECK_OS_CBT_VOLUME_THREAD_STATISTICS_RECORD_SIZE, OSCLTTRN_CBT_VOLUME_THREAD_STATISTICS_RECORD_SIZE=160, "
         "number=161"},
        {"hash thread 29",
         read_patched<CBT>(osCltTrnPrv_UnframeOSCBTStatisticsRecord, cbt, 11, 2652, be32(29),
                           offsetof(CBT, HashThreadStatistics)),
         -9779,
         "CHECK_OS_CBT_HASH_THREAD_STATISTICS_RECORD_SIZE, OSCLTTRN_CBT_HASH_THREAD_STATISTICS_RECORD_SIZE=28, "
         "number=29"},
        {"object thread 81",
         read_patched<CBT>(osCltTrnPrv_UnframeOSCBTStatisticsRecord, cbt, 11, 2684, be32(81),
                           offsetof(CBT, ObjectThreadStatistics)),
         -9780,
         "CHECK_OS_CBT_OBJECT_THREAD_STATISTICS_RECORD_SIZE, OSCLTTRN_CBT_OBJECT_THREAD_STATISTICS_RECORD_SIZE=80, "
         "number=81"},
        {"random read 34",
         read_patched<CBT>(osCltTrnPrv_UnframeOSCBTStatisticsRecord, cbt, 11, 2768, be32(34),
                           offsetof(CBT, RandomReadStatistics.SeekToReadBytesTime)),
         -9781,
         "CHECK_OS_CBT_RANDOM_READ_STATISTICS_RECORD_SIZE, OSCLTTRN_CBT_RANDOM_READ_STATISTICS_RECORD_SIZE=33, "
         "number=34"},
        {"used read parent extents 2",
         read_patched<CBT>(osCltTrnPrv_UnframeOSCBTStatisticsRecord, cbt, 11, 2772, {2},
                           offsetof(CBT, RandomReadStatistics.SeekToReadBytesTime)),
         -9400, "CHECK_BOOLEAN number=2"},
        {"permissions flag 2",
         read_patched<OSCMN_sClientPermissionsType>(osCltTrnPrv_UnframeOSClientPermissionsRecord,
                                                    VISIT(permissions(v, r)), 5, 521, {2}),
         -9400, "CHECK_BOOLEAN number=2"},
        {"description last byte",
         read_patched<OSCMN_sClientPermissionsType>(osCltTrnPrv_UnframeOSClientPermissionsRecord,
                                                    VISIT(permissions(v, r)), 5, 519, {'z'}),
         -9700, "String validation failure ["},
        {"region has data 2",
         read_patched<OSCMNI_sTeamMemberObjectRegionType>(osCltTrnPrv_UnframeOSTeamMemberObjectRegionRecord,
                                                          VISIT(member_region(v, r)), 11, 32, {2}),
         -9400, "CHECK_BOOLEAN number=2"},
    };
    // The reads have already run while the array was being built; this loop only compares the
    // results, so one failing case does not hide the rest.
    for (const auto& c : cases) {
        EXPECT_EQ(c.outcome.rc, c.code) << c.what;
        EXPECT_TRUE(c.outcome.cursorKept) << c.what;
        EXPECT_TRUE(c.outcome.untouched) << c.what;
        EXPECT_TRUE(logged(c.line)) << c.what;
    }
    // The code comes from the CBT 2804 case; it is also logged on the way out, with Unknown as its
    // text.
    EXPECT_TRUE(logged("GOTO ReturnStatus = -9776 (Unknown)."));
}

TEST_F(StatsRecords, FramersWriteBoolsAsStoredAndLeaveLackingMembers) {
    // Version 6 callback statistics: 48 bytes, the ten later counters neither written nor read.
    const auto rec = filled<OSCMN_sCallbackStatisticsType>(VISIT(callback_stats(v, r, ver)));
    // At version 6 the transmit count directly follows the read count, at 24 + 8 = 32.
    const Bytes b6 = frame_of(&ctx_, osCltTrnPrv_FrameOSCallbackStatisticsRecord, *rec, 6, 48);
    EXPECT_EQ(get_be(b6, 24, 8), rec->ReadCallCount);
    EXPECT_EQ(get_be(b6, 32, 8), rec->TransmitCallCount);
    const Bytes b7 = frame_of(&ctx_, osCltTrnPrv_FrameOSCallbackStatisticsRecord, *rec, 7, 128);
    // The ten counters of version 7 go in ahead of this field and are not appended: 32 + 10 * 8 =
    // 112.
    EXPECT_EQ(get_be(b7, 112, 8), rec->TransmitCallCount);
    // A flag byte of 2 goes out as it is; only the reader refuses it.
    auto region = blank<OSCMNI_sTeamMemberObjectRegionType>(0);
    // Assigning 2 to a bool would store true, which is 1. Writing the byte directly is the way to
    // get a 2 into the record.
    std::memset(&region->HasData, 2, 1);
    const Bytes r = frame_of(&ctx_, osCltTrnPrv_FrameOSTeamMemberObjectRegionRecord, *region, 11, 33);
    // The flag is the last of the 33 bytes. The matching read, "region has data 2" in the table
    // above, ends with -9400.
    EXPECT_EQ(r[32], 2);
}

}  // namespace
