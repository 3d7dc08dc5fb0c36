// Statistics records of several members merged into one.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "runtime_log_capture.hpp"
#include "member_records.hpp"
#include "teaming/teaming_private.hpp"

namespace {

using team_records::zeroed;

// Views a record as an array of 64-bit words, so a loop can reach each counter without naming it.
// w counts words, not bytes, and nothing checks it, so callers stop at the end of the part that
// holds only 8-byte fields.
template <class T>
std::uint64_t& word(T& r, std::size_t w) {
    return reinterpret_cast<std::uint64_t*>(&r)[w];
}

TEST(TeamMergeStatistics, TransportLowestVersionAndClientOrServerTotals) {
    RuntimeLogCapture log;
    auto m = zeroed<OSCMN_sTransportStatisticsType>();
    m[1].NegotiatedProtocolVersion = 11;
    m[1].TotalBytesTransmitted = 1000;
    m[1].TotalFrameSendTime = 7;
    m[3].NegotiatedProtocolVersion = 10;
    m[3].TotalBytesTransmitted = 234;
    m[3].TotalFrameSendTime = 5;
    OSCMN_sTransportStatisticsType out{};
    // Mask 0b1010 selects members 1 and 3. The version is the lowest, 10, and the totals add up:
    // 1000 + 234 and 7 + 5.
    ASSERT_EQ(osCltTeamPrv_MergeTransportStatistics(log.ctx(), 3, 0b1010, m.data(), &out), 0);
    EXPECT_EQ(out.NegotiatedProtocolVersion, 10u);
    EXPECT_EQ(out.TotalBytesTransmitted, 1234u);
    EXPECT_EQ(out.TotalFrameSendTime, 12u);
    const OSCMN_sTransportStatisticsType* p[64]{};
    p[1] = &m[1];
    p[3] = &m[3];
    // The extra true asks for a client merge: totals come from preferred member 3 alone, 234 and
    // 5, and are not added to member 1's.
    ASSERT_EQ(osCltTeamPrv_MergeTransportStatisticsViaPointers(log.ctx(), 3, true, 0b1010, p, &out), 0);
    EXPECT_EQ(out.NegotiatedProtocolVersion, 10u);
    EXPECT_EQ(out.TotalBytesTransmitted, 234u);
    EXPECT_EQ(out.TotalFrameSendTime, 5u);

    // Every field distinct per member: the version is the lowest, every total summed (or,
    // for a client merge, the preferred member's).
    constexpr std::size_t kWords = sizeof(OSCMN_sTransportStatisticsType) / 8;
    for (std::size_t w = 0; w < kWords; ++w) {
        word(m[1], w) = 1000 + w;
        word(m[3], w) = 10 + 2 * w;
    }
    ASSERT_EQ(osCltTeamPrv_MergeTransportStatisticsViaPointers(log.ctx(), 1, false, 0b1010, p, &out), 0);
    EXPECT_EQ(out.NegotiatedProtocolVersion, 10u);
    // Starts at 1 because word 0 is the version. Word w sums (1000 + w) and (10 + 2w), so word 1
    // is 1001 + 12 = 1013, and two swapped fields would show.
    for (std::size_t w = 1; w < kWords; ++w) EXPECT_EQ(word(out, w), 1010 + 3 * w) << w;
    ASSERT_EQ(osCltTeamPrv_MergeTransportStatisticsViaPointers(log.ctx(), 1, true, 0b1010, p, &out), 0);
    for (std::size_t w = 1; w < kWords; ++w) EXPECT_EQ(word(out, w), 1000 + w) << w;
}

// The twelve ratios and averages, typed from the rule table; every other counter is summed.
constexpr std::uint64_t OSCMN_sDedupeStatisticsType::*kAveraged[] = {
    &OSCMN_sDedupeStatisticsType::ContainerDataReadCompressionRatioTimesTen,
    &OSCMN_sDedupeStatisticsType::AverageReadFragmentationTimesTen,
    &OSCMN_sDedupeStatisticsType::AverageContainerIndexesUsedTimesTen,
    &OSCMN_sDedupeStatisticsType::AverageContainerIndexCacheHitsTimesTen,
    &OSCMN_sDedupeStatisticsType::ContainerDataWrittenCompressionRatioTimesTen,
    &OSCMN_sDedupeStatisticsType::AverageWriteFragmentationTimesTen,
    &OSCMN_sDedupeStatisticsType::AverageSegmentFragmentationPreDefragTimesTen,
    &OSCMN_sDedupeStatisticsType::AverageSegmentDistributionPreDefragMeanTimesTen,
    &OSCMN_sDedupeStatisticsType::AverageMatchCandidatesTimesTen,
    &OSCMN_sDedupeStatisticsType::AverageMatchCandidatesFilteredTimesTen,
    &OSCMN_sDedupeStatisticsType::AverageMatchCandidatesUsedTimesTen,
    &OSCMN_sDedupeStatisticsType::AverageMatchCandidateCacheHitsTimesTen,
};

TEST(TeamMergeStatistics, DedupeEveryCounterByItsRule) {
    RuntimeLogCapture log;
    auto m = zeroed<OSCMN_sDedupeStatisticsType>();
    // The record starts with 61 counters of 8 bytes; the extended statistics are merged by their
    // own rules and are checked apart.
    constexpr std::size_t kCounters = 61;
    for (std::size_t w = 0; w < kCounters; ++w) {
        word(m[2], w) = 100 + w;
        word(m[5], w) = 1001 + 3 * w;
    }
    m[2].AverageReadFragmentationTimesTen = 15;
    m[5].AverageReadFragmentationTimesTen = 20;
    // The braces set schema version, element count and array. Both arrays get 8 values below, more
    // than either count of 3 and 5, so that a merge writing too far shows.
    m[2].ExtendedDedupeStatistics = {2, 3, {}};
    m[5].ExtendedDedupeStatistics = {1, 5, {}};
    for (int k = 0; k < 8; ++k) {
        m[2].ExtendedDedupeStatistics.StatisticsArray[k] = 10 + k;
        m[5].ExtendedDedupeStatistics.StatisticsArray[k] = 1000 * (k + 1);
    }
    auto out = std::make_unique<OSCMN_sDedupeStatisticsType>();
    std::memset(out.get(), 0xEE, sizeof *out);
    ASSERT_EQ(osCltTeamPrv_MergeDedupeStatistics(log.ctx(), 5, 0b100100, m.data(), out.get()), 0);
    OSCMN_sDedupeStatisticsType expected;
    std::memset(&expected, 0, sizeof expected);
    // First every counter is expected as a sum, then the twelve averaged ones are replaced by the
    // sum divided by 2, the number of members. The order matters, since the second loop overwrites
    // what the first one stored.
    for (std::size_t w = 0; w < kCounters; ++w) word(expected, w) = word(m[2], w) + word(m[5], w);
    for (auto f : kAveraged) expected.*f = (m[2].*f + m[5].*f) / 2;
    for (std::size_t w = 0; w < kCounters; ++w) EXPECT_EQ(word(*out, w), word(expected, w)) << "counter " << w;
    // (15 + 20) / 2 is 17 in integer division: the average is rounded down.
    EXPECT_EQ(out->AverageReadFragmentationTimesTen, 17u);

    const auto& ext = out->ExtendedDedupeStatistics;
    // The schema version comes from member 2, which holds the higher one, although member 5 is
    // preferred. The element count is the larger of 3 and 5.
    EXPECT_EQ(ext.SchemaVersion, 2u);
    EXPECT_EQ(ext.NumStatisticsElements, 5u);
    // Elements 3 and 4 lie beyond member 2's count of 3, yet its values are added there too: k = 4
    // gives 14 + 5000 = 5014.
    for (int k = 0; k < 5; ++k) EXPECT_EQ(ext.StatisticsArray[k], 10u + k + 1000u * (k + 1)) << k;
    EXPECT_EQ(ext.StatisticsArray[5], 0xEEEEEEEEEEEEEEEEULL);  // beyond the count: not written

    // One member: itself, the averages divided by one.
    ASSERT_EQ(osCltTeamPrv_MergeDedupeStatistics(log.ctx(), 5, 0b100000, m.data(), out.get()), 0);
    EXPECT_EQ(out->AverageReadFragmentationTimesTen, 20u);
    EXPECT_EQ(out->ChunksRead, m[5].ChunksRead);
}

TEST(TeamMergeStatistics, ExtendedElementCountIsClampedToTheArray) {
    RuntimeLogCapture log;
    auto m = zeroed<OSCMN_sDedupeStatisticsType>();
    m[0].ExtendedDedupeStatistics.NumStatisticsElements = 2;
    // A count of all one bits would send an element loop far past the array, so it has to be cut
    // to the 640 elements the array holds.
    m[1].ExtendedDedupeStatistics.NumStatisticsElements = ~0ULL;
    for (auto& e : m[1].ExtendedDedupeStatistics.StatisticsArray) e = 1;
    auto out = std::make_unique<OSCMN_sDedupeStatisticsType>();
    ASSERT_EQ(osCltTeamPrv_MergeDedupeStatistics(log.ctx(), 0, 0b11, m.data(), out.get()), 0);
    EXPECT_EQ(out->ExtendedDedupeStatistics.NumStatisticsElements, 640u);
    EXPECT_EQ(out->ExtendedDedupeStatistics.StatisticsArray[639], 1u);
    // With a single member the count must be cut as well; a plain copy of the record would carry
    // the huge count on.
    ASSERT_EQ(osCltTeamPrv_MergeDedupeStatistics(log.ctx(), 1, 0b10, m.data(), out.get()), 0);
    EXPECT_EQ(out->ExtendedDedupeStatistics.NumStatisticsElements, 640u);
}

TEST(TeamMergeStatistics, JobFieldsNestedRecordsAndComputedRatios) {
    RuntimeLogCapture log;
    auto m = zeroed<OSCMN_sJobStatisticsType>();
    auto& a = m[0];
    auto& b = m[4];
    a.RunTimeSeconds = 50, b.RunTimeSeconds = 40;
    a.WriteModeTimeInSeconds = 10, b.WriteModeTimeInSeconds = 20;
    a.ReadModeTimeInSeconds = 8, b.ReadModeTimeInSeconds = 4;
    a.CloneModeTimeInSeconds = 3, b.CloneModeTimeInSeconds = 6;
    a.BytesWritten = 100, b.BytesWritten = 80;
    a.DedupedBytesWritten = 30, b.DedupedBytesWritten = 20;
    a.MetaBytesWritten = 2, b.MetaBytesWritten = 5;
    a.WriteBytesTransmitted = 12, b.WriteBytesTransmitted = 13;
    a.BytesRead = 60, b.BytesRead = 90;
    a.DedupedBytesRead = 10, b.DedupedBytesRead = 20;
    a.ReadBytesReceived = 9, b.ReadBytesReceived = 9;
    a.BytesCloned = 30, b.BytesCloned = 0;
    a.ServerTransportStatistics.NegotiatedProtocolVersion = 9;
    b.ServerTransportStatistics.NegotiatedProtocolVersion = 6;
    a.ServerTransportStatistics.TotalBytesReceived = 4;
    b.ServerTransportStatistics.TotalBytesReceived = 6;
    a.ServerScratchPadStatistics.RecordsWritten = 7;
    b.ServerScratchPadStatistics.RecordsWritten = 8;
    a.DedupeStatistics.ChunksWritten = 3;
    b.DedupeStatistics.ChunksWritten = 4;
    OSCMN_sJobStatisticsType out{};
    ASSERT_EQ(osCltTeamPrv_MergeJobStatistics(log.ctx(), 0, 0b10001, m.data(), &out), 0);
    // Times and cloned bytes merge to the lowest, bytes written and read to the highest, and
    // deduped, metadata and transferred bytes to the sum. The ratios and rates further down are
    // computed from these merged values; the members' own are left at 0 and would give 0.
    EXPECT_EQ(out.RunTimeSeconds, 40u);
    EXPECT_EQ(out.WriteModeTimeInSeconds, 10u);
    EXPECT_EQ(out.ReadModeTimeInSeconds, 4u);
    EXPECT_EQ(out.CloneModeTimeInSeconds, 3u);
    EXPECT_EQ(out.BytesWritten, 100u);
    EXPECT_EQ(out.DedupedBytesWritten, 50u);
    EXPECT_EQ(out.MetaBytesWritten, 7u);
    EXPECT_EQ(out.WriteBytesTransmitted, 25u);
    EXPECT_EQ(out.BytesRead, 90u);
    EXPECT_EQ(out.DedupedBytesRead, 30u);
    EXPECT_EQ(out.ReadBytesReceived, 18u);
    EXPECT_EQ(out.BytesCloned, 0u);
    // Multiplying by 10 before the integer division keeps one decimal, so 20 means a ratio of 2.0.
    // The divisor is the merged sum of deduped bytes, 30 + 20.
    EXPECT_EQ(out.DedupeWriteRatioTimesTen, 20u);       // (100 + 0) * 10 / 50
    EXPECT_EQ(out.WriteBandwidthSavingRatioTimesTen, 40u);  // 100 * 10 / 25
    EXPECT_EQ(out.DedupeReadRatioTimesTen, 30u);        // version 6: 90 * 10 / 30
    EXPECT_EQ(out.ReadBandwidthSavingRatioTimesTen, 50u);   // 90 * 10 / 18
    // Rates divide by the merged mode times and drop the fraction: 100 / 10 = 10, 25 / 10 = 2, 90
    // / 4 = 22, 18 / 4 = 4 and 0 / 3 = 0.
    EXPECT_EQ(out.WriteThroughput, 10u);
    EXPECT_EQ(out.WriteBandwidth, 2u);
    EXPECT_EQ(out.ReadThroughput, 22u);
    EXPECT_EQ(out.ReadBandwidth, 4u);
    EXPECT_EQ(out.CloneThroughput, 0u);
    // Nested records follow the same rules as server records merged on their own: version 6 is the
    // lowest of 9 and 6, and the counters are summed.
    EXPECT_EQ(out.ServerTransportStatistics.NegotiatedProtocolVersion, 6u);
    EXPECT_EQ(out.ServerTransportStatistics.TotalBytesReceived, 10u);
    EXPECT_EQ(out.ServerScratchPadStatistics.RecordsWritten, 15u);
    EXPECT_EQ(out.DedupeStatistics.ChunksWritten, 7u);

    // From version 7 cloned bytes count in the read ratio; a zero write time zeroes both rates.
    b.ServerTransportStatistics.NegotiatedProtocolVersion = 7;
    a.BytesCloned = 15, b.BytesCloned = 30;
    // The lowest write time becomes 0, so the rates must be set to 0 without dividing.
    b.WriteModeTimeInSeconds = 0;
    ASSERT_EQ(osCltTeamPrv_MergeJobStatistics(log.ctx(), 0, 0b10001, m.data(), &out), 0);
    EXPECT_EQ(out.DedupeReadRatioTimesTen, 35u);  // (90 + 15) * 10 / 30
    EXPECT_EQ(out.WriteModeTimeInSeconds, 0u);
    EXPECT_EQ(out.WriteThroughput, 0u);
    EXPECT_EQ(out.WriteBandwidth, 0u);
    EXPECT_EQ(out.CloneThroughput, 5u);
}

TEST(TeamMergeStatistics, ClientPipelineKeepsThePreferredMemberButTheUnmergedFields) {
    RuntimeLogCapture log;
    auto m = zeroed<OSCMN_sClientPipelineStatisticsType>();
    // Apart from the version, each value is a multiple of ten plus the member index, so the last
    // digit of a result tells which member it came from: 13 is member 3, while a sum of members 2
    // and 3 would be 25.
    for (int i : {2, 3}) {
        auto& p = m[i];
        p.NumberOfLowBWWritePipelines = 10 + i;
        p.NumberOfLowBWReadPipelines = 20 + i;
        p.LastLowBWReadDataBufferSize = 30 + i;
        p.LastCloneExtentCacheSize = 40 + i;
        p.ThreadCount = 50 + i;
        p.ClientLogLevel = static_cast<std::uint8_t>(60 + i);
        p.LowBWBytesRead = 70 + i;
        p.BytesCloned = 80 + i;
        p.TotalChunkEncryptionTime = 90 + i;
        p.TotalChunkDecryptionTime = 100 + i;
        p.NumberOfTransactions = 110 + i;
        p.TotalTimeInLowBWReadPipeline = 120 + i;
        p.TotalTimeInHighBWReadParentExtentPipeline = 130 + i;
        p.CallbackStatistics.WriteCallCount = 140 + i;
        p.TransportStatistics.NegotiatedProtocolVersion = 9 - i;
        p.TransportStatistics.TotalBytesTransmitted = 150 + i;
        p.ScratchPadStatistics.BytesWritten = 160 + i;
        p.CAStatistics.DataIdentified = 170 + i;
        p.ChangedBlockTrackingStatistics.StreamCount = 180 + i;
    }
    OSCMN_sClientPipelineStatisticsType out;
    std::memset(&out, 0, sizeof out);
    // These seven fields are the ones the merge does not touch. They start with distinct small
    // numbers, which the members do not hold in the same fields, so an overwrite or a swap shows.
    out.NumberOfLowBWReadPipelines = 1;
    out.LastLowBWReadDataBufferSize = 2;
    out.LowBWBytesRead = 3;
    out.TotalChunkEncryptionTime = 4;
    out.TotalChunkDecryptionTime = 5;
    out.TotalTimeInLowBWReadPipeline = 6;
    out.ChangedBlockTrackingStatistics.StreamCount = 7;
    const OSCMN_sClientPipelineStatisticsType* p[64]{};
    p[2] = &m[2];
    p[3] = &m[3];
    ASSERT_EQ(osCltTeamPrv_MergeClientPipelineStatisticsViaPointers(log.ctx(), 3, 0b1100, p, &out), 0);
    EXPECT_EQ(out.NumberOfLowBWWritePipelines, 13u);
    EXPECT_EQ(out.LastCloneExtentCacheSize, 43u);
    EXPECT_EQ(out.ThreadCount, 53u);
    EXPECT_EQ(out.ClientLogLevel, 63);
    EXPECT_EQ(out.BytesCloned, 83u);
    EXPECT_EQ(out.NumberOfTransactions, 113u);
    EXPECT_EQ(out.TotalTimeInHighBWReadParentExtentPipeline, 133u);
    EXPECT_EQ(out.CallbackStatistics.WriteCallCount, 143u);
    // Member 3 holds the lower version, 9 - 3 = 6 against 7 for member 2, so the lowest and the
    // preferred value are the same here.
    EXPECT_EQ(out.TransportStatistics.NegotiatedProtocolVersion, 6u);
    EXPECT_EQ(out.TransportStatistics.TotalBytesTransmitted, 153u);
    EXPECT_EQ(out.ScratchPadStatistics.BytesWritten, 163u);
    EXPECT_EQ(out.CAStatistics.DataIdentified, 173u);
    // Not merged: the target keeps its own.
    EXPECT_EQ(out.NumberOfLowBWReadPipelines, 1u);
    EXPECT_EQ(out.LastLowBWReadDataBufferSize, 2u);
    EXPECT_EQ(out.LowBWBytesRead, 3u);
    EXPECT_EQ(out.TotalChunkEncryptionTime, 4u);
    EXPECT_EQ(out.TotalChunkDecryptionTime, 5u);
    EXPECT_EQ(out.TotalTimeInLowBWReadPipeline, 6u);
    EXPECT_EQ(out.ChangedBlockTrackingStatistics.StreamCount, 7u);
}

TEST(TeamMergeStatistics, ScratchPadCallbackCAAndBidSpace) {
    RuntimeLogCapture log;
    auto server = zeroed<OSCMN_sServerScratchPadStatisticsType>();
    // The loop fills the whole record, so a counter added to the type is covered without a change
    // here, as long as each field is 8 bytes wide.
    for (std::size_t w = 0; w < sizeof(OSCMN_sServerScratchPadStatisticsType) / 8; ++w) {
        word(server[1], w) = w + 1;
        word(server[6], w) = 100 * (w + 1);
    }
    OSCMN_sServerScratchPadStatisticsType serverOut{};
    ASSERT_EQ(osCltTeamPrv_MergeServerScratchPadStatistics(log.ctx(), 6, 0b1000010, server.data(), &serverOut), 0);
    // Word w is (w + 1) + 100 * (w + 1), hence the factor 101.
    for (std::size_t w = 0; w < sizeof serverOut / 8; ++w) EXPECT_EQ(word(serverOut, w), 101 * (w + 1)) << w;

    auto ca = zeroed<OSCMN_sCAStatisticsType>();
    ca[1] = {1, 2, 3, 4, 5, 6};
    ca[6] = {10, 20, 30, 40, 50, 60};
    OSCMN_sCAStatisticsType caOut{};
    ASSERT_EQ(osCltTeamPrv_MergeCAStatistics(log.ctx(), 1, 0b1000010, ca.data(), &caOut), 0);
    // CA statistics are taken from preferred member 1 as a whole and not summed. The bid space
    // statistics below are summed, and being preferred gives member 0 no advantage there.
    EXPECT_EQ(std::memcmp(&caOut, &ca[1], sizeof caOut), 0);

    auto bid = zeroed<OSCMNI_sBidSpaceStatisticsType>();
    bid[0] = {1, 2, 3, 4, 5, 6};
    bid[9] = {10, 20, 30, 40, 50, 60};
    OSCMNI_sBidSpaceStatisticsType bidOut{};
    ASSERT_EQ(osCltTeamPrv_MergeBidSpaceStatistics(log.ctx(), 0, 0b1000000001, bid.data(), &bidOut), 0);
    const OSCMNI_sBidSpaceStatisticsType sum{11, 22, 33, 44, 55, 66};
    EXPECT_EQ(std::memcmp(&bidOut, &sum, sizeof sum), 0);
}

TEST(TeamMergeStatistics, ChangedBlockFlagsAnyTrueOthersPreferred) {
    RuntimeLogCapture log;
    auto m = std::make_unique<OSCMN_sCBTStatisticsType[]>(64);
    std::memset(m.get(), 0, sizeof(OSCMN_sCBTStatisticsType) * 64);
    m[0].RolledUp = true;
    m[0].StreamCount = 4;
    m[2].RandomReadStatistics.UsedReadParentExtents = true;
    m[2].StreamCount = 9;
    m[2].DataJobIDs[63] = 77;
    OSCMN_sCBTStatisticsType out{};
    // RolledUp is set only on member 0, which is not preferred, and must still come out true.
    // StreamCount is 9 from preferred member 2 and not 13, the sum.
    ASSERT_EQ(osCltTeamPrv_MergeCBTStatistics(log.ctx(), 2, 0b101, m.get(), &out), 0);
    EXPECT_TRUE(out.RolledUp);
    EXPECT_TRUE(out.RandomReadStatistics.UsedReadParentExtents);
    EXPECT_EQ(out.StreamCount, 9u);
    EXPECT_EQ(out.DataJobIDs[63], 77u);
}

TEST(TeamMergeStatistics, RefusalsLeaveWhatWasMerged) {
    RuntimeLogCapture log;
    auto m = zeroed<OSCMN_sTransportStatisticsType>();
    m[1].TotalBytesReceived = 5;
    OSCMN_sTransportStatisticsType out{};
    // 99 stands for earlier content of the target. The mask is refused before anything is written,
    // so it has to survive.
    out.TotalBytesReceived = 99;
    EXPECT_EQ(osCltTeamPrv_MergeTransportStatistics(log.ctx(), 3, 0b110, m.data(), &out), OSCLT_ERR_INTERNAL_ERROR);
    EXPECT_EQ(out.TotalBytesReceived, 99u);
    EXPECT_EQ(log.lines().at(0),
              "The bitMaskOfTeamMembers, which is 6, does not include the preferred team member at index 3.");
    log.clear();
    const OSCMN_sTransportStatisticsType* p[64]{};
    p[1] = &m[1];
    // Bit 2 is set but p[2] is null. Member 1 is merged before the null for member 2 is found, so
    // the target already holds 5 instead of 99. After this error a caller is left with a partly
    // merged record.
    EXPECT_EQ(osCltTeamPrv_MergeTransportStatisticsViaPointers(log.ctx(), 1, false, 0b110, p, &out),
              OSCLT_CLTERR_NULL_PARAMETER);
    EXPECT_EQ(out.TotalBytesReceived, 5u);
    EXPECT_EQ(log.lines().at(0), "pMergeFromTransportStatistics is NULL for team member 2.");
    log.clear();
    // Source and target are both null; the source is checked first, so its message is the first
    // line.
    EXPECT_EQ(osCltTeamPrv_MergeCBTStatistics(log.ctx(), 0, 1, nullptr, nullptr), OSCLT_CLTERR_NULL_PARAMETER);
    EXPECT_EQ(log.lines().at(0), "pMergeFromCBTStatistics is NULL.");
}

}  // namespace
