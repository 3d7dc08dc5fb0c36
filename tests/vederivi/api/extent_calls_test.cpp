// Questions a data session answers against the simulator: checksums of extents, the
// regions of a teamed object, the throughput totals with the caller's callback (and its
// throttling through the sleep seam), and scratchpad partition statistics.
#include <openssl/sha.h>

#include "api/extent_calls_fixture.hpp"

namespace {

using namespace extent_test;

// 5 MiB, the section size that the seeks to read or write sections in these tests ask for.
constexpr std::uint32_t kSection = 5242880;

class ExtentQueriesTest : public ExtentCallsTest {};

// The calls run in a fixed order: one right after the open, which must fail because no read seek
// has been made, then the real digests once the session is in read mode. The expected values come
// from hashing the local copy of the bytes, so the library's answer is checked against an
// independent computation.
TEST_F(ExtentQueriesTest, VerifyGivesTheDigestsOfTheExtent) {
    start_plain();
    const Bytes bytes = random_bytes(100000, 31);
    ASSERT_EQ(sim->model(0).write_bytes(api_sim::kStore, api_sim::kObject, 0, bytes), 0);
    ASSERT_EQ(open_data(&data), 0);
    // The second extent covers [1234, 6234), so a digest taken from offset 0 or over the whole
    // object cannot match it.
    const OSCMN_sExtentType whole{0, bytes.size()}, part{1234, 5000};
    OSCMN_sVerifyChecksumType sum{};
    EXPECT_EQ(osCltData_VerifyExtent(&data, &whole, OSCMN_CHECKSUM_ALGORITHM_SHA1, &sum),
              OSCLT_ERR_NOT_IN_READ_MODE);

    ASSERT_EQ(osCltData_SeekToReadBytes(&data, 0, false, 65536), 0);
    struct Case {
        OSCMN_sExtentType extent;
        OSCMN_eChecksumAlgorithmType algorithm;
        const EVP_MD* md;
    };
    for (const Case& c : {Case{whole, OSCMN_CHECKSUM_ALGORITHM_MD5, EVP_md5()},
                          Case{whole, OSCMN_CHECKSUM_ALGORITHM_SHA1, EVP_sha1()},
                          Case{part, OSCMN_CHECKSUM_ALGORITHM_MD5, EVP_md5()},
                          Case{part, OSCMN_CHECKSUM_ALGORITHM_SHA1, EVP_sha1()}}) {
        // Filled with a non-zero pattern so that the tail check below passes only if the call
        // itself clears what the digest leaves unused: everything after 16 bytes for MD5, after 20
        // for SHA-1.
        std::memset(&sum, 0xAB, sizeof sum);
        ASSERT_EQ(osCltData_VerifyExtent(&data, &c.extent, c.algorithm, &sum), 0);
        const Bytes want = digest(c.md, bytes.data() + c.extent.Offset, c.extent.Size);
        // An assertion, because the reported size bounds the range read from the array on the next
        // line.
        ASSERT_EQ(sum.VerifyChecksumSize, want.size());
        EXPECT_EQ(Bytes(sum.VerifyChecksum, sum.VerifyChecksum + sum.VerifyChecksumSize), want);
        EXPECT_TRUE(std::all_of(sum.VerifyChecksum + want.size(), std::end(sum.VerifyChecksum),
                                [](std::uint8_t b) { return b == 0; }));
    }
    for (auto bad : {OSCMN_CHECKSUM_ALGORITHM_INVALID, static_cast<OSCMN_eChecksumAlgorithmType>(3)})
        EXPECT_EQ(osCltData_VerifyExtent(&data, &whole, bad, &sum), OSCLT_ERR_INVALID_CHECKSUM_ALGORITHM);
    EXPECT_EQ(osCltData_VerifyExtent(&data, nullptr, OSCMN_CHECKSUM_ALGORITHM_MD5, &sum),
              OSCLT_CLTERR_NULL_PARAMETER);
    EXPECT_EQ(osCltData_VerifyExtent(&data, &whole, OSCMN_CHECKSUM_ALGORITHM_MD5, nullptr),
              OSCLT_CLTERR_NULL_PARAMETER);
}

// The session is still idle here, where the previous test got the read mode error. Getting the
// unsupported error instead shows that the support check comes before the state check.
TEST_F(ExtentQueriesTest, VerifyWithoutTheServersSupportIsRefusedBeforeTheLock) {
    start_plain();
    ASSERT_TRUE(sim->set_property(0, "SupportVerifyExtent", "false"));
    ASSERT_EQ(open_data(&data), 0);
    const OSCMN_sExtentType whole{0, 10};
    OSCMN_sVerifyChecksumType sum{};
    // The counter is compared around the call: a refusal made before the call is counted leaves it
    // unchanged.
    const std::uint64_t calls = ctx()->APICallCount[38];
    EXPECT_EQ(osCltData_VerifyExtent(&data, &whole, OSCMN_CHECKSUM_ALGORITHM_MD5, &sum),
              OSCLT_ERR_OPERATION_NOT_SUPPORTED);
    EXPECT_EQ(ctx()->APICallCount[38], calls);
}

TEST_F(ExtentQueriesTest, RegionsOfATeamedObject) {
    start(3);
    seed_team();
    // Member 0 holds the first 64 KiB, member 1 the next 64 KiB; each has a hole where the
    // other holds data, member 2 holds nothing of it. Every copy has the object's size (a
    // byte written inside the last hole: the model counts bytes written).
    const Bytes a = random_bytes(65536, 32), b = random_bytes(65536, 33);
    ASSERT_EQ(sim->model(0).write_bytes(api_sim::kStore, api_sim::kObject, 0, a), 0);
    ASSERT_EQ(sim->model(0).record_hole(api_sim::kStore, api_sim::kObject, 65536, 65536), 0);
    ASSERT_EQ(sim->model(1).record_hole(api_sim::kStore, api_sim::kObject, 0, 65536), 0);
    ASSERT_EQ(sim->model(1).write_bytes(api_sim::kStore, api_sim::kObject, 65536, b), 0);
    ASSERT_EQ(sim->model(2).record_hole(api_sim::kStore, api_sim::kObject, 0, 131072), 0);
    for (int i = 0; i < 3; ++i) {
        const std::uint8_t zero = 0;
        // The byte goes to offset 131071, the last one, which brings the size to 131072. A member
        // that already reports that size is skipped, so its last data byte is not overwritten with
        // zero.
        if (sim->model(i).object(api_sim::kStore, api_sim::kObject)->DataSize < 131072) {
            ASSERT_EQ(sim->model(i).write_bytes(api_sim::kStore, api_sim::kObject, 131071, {&zero, 1}), 0);
        }
    }
    ASSERT_EQ(open_team_data(&data), 0);

    const OSCMN_sExtentType asked{0, 131072};
    std::vector<OSCLT_sTeamedObjectRegionType> regions(16);
    std::uint32_t n = 0;
    // Starts as true so that the later check for false cannot pass on the initial value.
    bool partialResults = true;
    OSCMN_sExtentType actual{};
    EXPECT_EQ(osCltData_TeamedObjectGetExtentRegions(&data, &asked, 16, regions.data(), &n, &partialResults,
                                                     &actual),
              OSCLT_CLTERR_DATA_SESSION_IN_IDLE_STATE);
    // The session is still idle, yet a capacity of 0 gives the parameter error and not the idle
    // one, so arguments are checked before the state.
    EXPECT_EQ(osCltData_TeamedObjectGetExtentRegions(&data, &asked, 0, regions.data(), &n, &partialResults,
                                                     &actual),
              OSCLT_CLTERR_NULL_PARAMETER);
    OSCMN_sObjectStorageModeType mode{OSCMN_DEDUPEMODE_VARIABLE_BLOCK_DEDUPE, 0};
    std::uint32_t maxChunks = 0;
    // Takes the session out of the idle state, which the region query has just refused.
    ASSERT_EQ(osCltData_SeekToReadSections(&data, 0, &mode, kSection, 1, &maxChunks), 0);

    const std::int32_t rc = osCltData_TeamedObjectGetExtentRegions(&data, &asked, 16, regions.data(), &n,
                                                                   &partialResults, &actual);
    ASSERT_EQ(rc, 0) << actual.Offset << " " << actual.Size << " " << n;
    EXPECT_FALSE(partialResults);
    EXPECT_EQ(actual.Offset, 0u);
    EXPECT_EQ(actual.Size, 131072u);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(regions[0].TeamedObjectOffset, 0u);
    EXPECT_EQ(regions[0].Size, 65536u);
    // Bit i stands for member i: 0b001 is member 0 alone, 0b010 member 1 alone. Masking with 0b011
    // drops member 2's bit, so the test does not depend on what is reported for that member.
    EXPECT_EQ(regions[0].TeamMemberHasDataBitmask & 0b011, 0b001u);
    EXPECT_EQ(regions[1].TeamedObjectOffset, 65536u);
    EXPECT_EQ(regions[1].Size, 65536u);
    EXPECT_EQ(regions[1].TeamMemberHasDataBitmask & 0b011, 0b010u);

    // Past the end: cut there, and the outputs still valid.
    const OSCMN_sExtentType beyond{65536, 1 << 20};
    EXPECT_EQ(osCltData_TeamedObjectGetExtentRegions(&data, &beyond, 16, regions.data(), &n, &partialResults,
                                                     &actual),
              OSCLT_ERR_PARTIAL_DATA);
    EXPECT_EQ(actual.Offset, 65536u);
    EXPECT_EQ(actual.Size, 65536u);
    EXPECT_EQ(n, 1u);
}

TEST_F(ExtentQueriesTest, RegionsNeedATeam) {
    start_plain();
    ASSERT_EQ(open_data(&data), 0);
    OSCMN_sObjectStorageModeType mode{OSCMN_DEDUPEMODE_VARIABLE_BLOCK_DEDUPE, 0};
    std::uint32_t maxChunks = 0;
    // Without this seek the idle state could be the reason for a refusal; with it, the missing
    // team is what the call has to report.
    ASSERT_EQ(osCltData_SeekToReadSections(&data, 0, &mode, kSection, 1, &maxChunks), 0);
    const OSCMN_sExtentType asked{0, 4096};
    OSCLT_sTeamedObjectRegionType region{};
    std::uint32_t n = 0;
    bool partialResults = false;
    OSCMN_sExtentType actual{};
    EXPECT_EQ(osCltData_TeamedObjectGetExtentRegions(&data, &asked, 1, &region, &n, &partialResults, &actual),
              OSCLT_ERR_OPERATION_SUPPORTED_ONLY_IN_TEAMING_MODE);
}

// The callback answers `result` for the deltas of section matches (those carrying
// BytesWritten) and 0 for the socket layer's; it sees every delta with the totals.
struct Callback {
    int result = 0;
    int matchCalls = 0;
    OSCLT_sClientThroughputStatisticsType totals{}, delta{};
    // Static so that it can be passed as a plain function pointer; the object travels in the
    // context argument.
    static int call(void* context, const OSCLT_sClientThroughputStatisticsType* totals,
                    const OSCLT_sClientThroughputStatisticsType* delta) {
        auto* self = static_cast<Callback*>(context);
        // Returns before the object is touched, so these deltas are not counted and can neither
        // throttle nor fail a call.
        if (delta->BytesWritten == 0) return 0;
        ++self->matchCalls;
        // Copied by value so that the test can compare them after the library call has returned.
        self->totals = *totals;
        self->delta = *delta;
        return self->result;
    }
};

// A global, because the sleep function receives only a duration and no context. Durations are
// summed, so one long sleep and several short ones give the same total.
std::uint64_t g_slept = 0;
void record_sleep(std::uint64_t microseconds) {
    g_slept += microseconds;
}

// Each pass matches and then stores one 4096-byte section, with a callback that asks for a pause,
// reports an error or does nothing. The sections lie at 0, 4096 and 8192, and the last part of the
// test goes on at 12288.
TEST_F(ExtentQueriesTest, ThroughputCallbackResults) {
    start_plain();
    ASSERT_EQ(open_data(&data), 0);
    OSCMN_sObjectStorageModeType mode{OSCMN_DEDUPEMODE_VARIABLE_BLOCK_DEDUPE, 0};
    std::uint32_t maxChunks = 0;
    Bytes bytes = random_bytes(4096, 34);
    OSCLT_sChunkManifestType record{};
    record.ChunkUserDataSize = 4096;
    SHA1(bytes.data(), bytes.size(), record.Hash.Hash);
    OSCLT_sChunkManifestType unmatched{};
    std::uint32_t n = 0;
    // Sends the library's sleeps to the recorder, so a 128-second throttle is added up and not
    // waited for. The former function is kept and put back after the loop.
    const auto previous = osCltTim_SetSleep(&record_sleep);
    struct Case {
        int result;
        std::int32_t want;
        std::uint64_t sleptSeconds;
    };
    std::uint64_t offset = 0;
    for (const Case& c :
         {Case{300, 0, 128}, Case{-1, OSCLT_CLTERR_THROUGHPUT_STATISTICS_CALLBACK_ERROR, 0}, Case{0, 0, 0}}) {
        Callback cb;
        cb.result = c.result;
        ASSERT_EQ(osCltData_SeekToWriteSections(&data, offset, false, &mode, kSection, 1, &maxChunks), 0);
        OSCLT_sClientThroughputStatisticsType before{};
        // Registers the callback and reads the totals in one call. The totals keep growing over
        // the passes, so each pass needs its own baseline.
        ASSERT_EQ(osCltData_GetClientThroughputStatistics(&data, &before, &Callback::call, &cb), 0);
        // Cleared after the seek and the registration, so only sleeps during the match are
        // counted.
        g_slept = 0;
        EXPECT_EQ(osCltData_MatchSectionManifest(&data, offset, 4096, 1, &record, 1, &unmatched, &n), c.want)
            << c.result;
        EXPECT_EQ(cb.matchCalls, 1);
        EXPECT_EQ(cb.delta.BytesWritten, 4096u);
        EXPECT_EQ(cb.totals.BytesWritten, before.BytesWritten + 4096);
        EXPECT_EQ(g_slept, c.sleptSeconds * 1000000) << c.result;
        // Holds after the callback error too: the match was still counted, the session stays in
        // write mode and the section can be stored.
        ASSERT_EQ(ctx()->CurrentState, OSCLTDATAPRV_WRITE_SECTIONS_STATE);
        const OSCMN_sBufferType buffer{4096, bytes.data()};
        OSCLT_sChunkType chunk{};
        chunk.ChunkManifest = record;
        chunk.ChunkData = {0, 4096, bytes.data()};
        // n is the number of chunks the match left unmatched. Every pass offers the same bytes, so
        // a chunk stored earlier may need no data, and then neither chunk nor buffer is passed.
        ASSERT_EQ(osCltData_StoreSection(&data, offset, 4096, n, n == 0 ? nullptr : &chunk,
                                         n == 0 ? nullptr : &buffer),
                  0);
        offset += 4096;
    }
    osCltTim_SetSleep(previous);
    EXPECT_TRUE(log_has("Sleep request for 300 seconds, rounded down to 128s."));

    // A context without a function is refused and leaves the callback in place; both null
    // remove it.
    Callback kept;
    OSCLT_sClientThroughputStatisticsType totals{};
    ASSERT_EQ(osCltData_GetClientThroughputStatistics(&data, &totals, &Callback::call, &kept), 0);
    EXPECT_EQ(osCltData_GetClientThroughputStatistics(&data, &totals, nullptr, &kept),
              OSCLT_CLTERR_NULL_PARAMETER_EXPECTED);
    EXPECT_EQ(osCltData_GetClientThroughputStatistics(&data, nullptr, nullptr, nullptr),
              OSCLT_CLTERR_NULL_PARAMETER);
    ASSERT_EQ(osCltData_SeekToWriteSections(&data, offset, false, &mode, kSection, 1, &maxChunks), 0);
    ASSERT_EQ(osCltData_MatchSectionManifest(&data, offset, 4096, 1, &record, 1, &unmatched, &n), 0);
    // One call shows that the two refused requests above did not remove the callback.
    EXPECT_EQ(kept.matchCalls, 1);
    ASSERT_EQ(osCltData_GetClientThroughputStatistics(&data, &totals, nullptr, nullptr), 0);
    // Three matches in the loop and the one just made, 16384 bytes in all; the match whose
    // callback failed counts as well.
    EXPECT_EQ(totals.BytesWritten, 4 * 4096u);
    ASSERT_EQ(osCltData_SeekToWriteSections(&data, offset, true, &mode, kSection, 1, &maxChunks), 0);
    ASSERT_EQ(osCltData_MatchSectionManifest(&data, offset, 4096, 1, &record, 1, &unmatched, &n), 0);
    // Still 1 after another match that would have raised it, so the callback is gone.
    EXPECT_EQ(kept.matchCalls, 1);
}

TEST_F(ExtentQueriesTest, PartitionStat) {
    start_plain();
    ASSERT_EQ(open_data(&data), 0);
    // The highest scratchpad partition number, bit 63 of an object's partition mask.
    std::uint16_t ids[1] = {767};
    OSCMNI_sScratchPadPartitionStatType stats[1]{};
    std::uint16_t n = 0;
    const std::uint64_t calls = ctx()->APICallCount[37];
    EXPECT_EQ(osCltData_SP_PartitionStat(&data, 1, nullptr, stats, &n), OSCLT_CLTERR_NULL_PARAMETER);
    EXPECT_EQ(osCltData_SP_PartitionStat(&data, 1, ids, nullptr, &n), OSCLT_CLTERR_NULL_PARAMETER);
    EXPECT_EQ(osCltData_SP_PartitionStat(&data, 1, ids, stats, nullptr), OSCLT_CLTERR_NULL_PARAMETER);
    EXPECT_EQ(ctx()->APICallCount[37], calls);  // refused before the frame
    // A count of 0 gives the same error as the null pointers, but the call counter goes up by one,
    // so this check is made later, after the call has been counted.
    EXPECT_EQ(osCltData_SP_PartitionStat(&data, 0, ids, stats, &n), OSCLT_CLTERR_NULL_PARAMETER);
    EXPECT_EQ(ctx()->APICallCount[37], calls + 1);
    // A handle that was never opened; the other arguments are valid, so only the handle can be
    // refused.
    OSCLT_sSessionHandleType none{};
    EXPECT_EQ(osCltData_SP_PartitionStat(&none, 1, ids, stats, &n), OSCLT_CLTERR_INVALID_SESSION_HANDLE);
}

}  // namespace
