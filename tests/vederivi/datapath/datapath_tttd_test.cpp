// TTTD cut points against a bit-by-bit reference, however the stream is split, and the
// fixed-block, VarFix and external cutters of the chunk step.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "datapath/chunker_private.hpp"
#include "datapath_test_util.hpp"
#include "runtime_log_capture.hpp"

namespace {

struct TttdGuard {
    tttd_state s = tttd_init();
    ~TttdGuard() { tttd_free(s); }
};

// Cuts when the stream is handed to tttd_get_break in pieces of the given sizes (cycled);
// after a cut the next piece starts at the byte after it.
std::vector<std::size_t> cuts_by_pieces(const std::vector<std::uint8_t>& data, const std::vector<std::size_t>& pieces) {
    TttdGuard t;
    std::vector<std::size_t> lengths;
    std::size_t chunkStart = 0, pos = 0, k = 0;
    while (pos < data.size()) {
        const std::size_t len = std::min(pieces[k++ % pieces.size()], data.size() - pos);
        const std::size_t r = tttd_get_break(t.s, data.data() + pos, len);
        if (r == 0) {
            pos += len;
            continue;
        }
        lengths.push_back(r);
        chunkStart += r;
        pos = chunkStart;
    }
    if (chunkStart < data.size()) lengths.push_back(data.size() - chunkStart);
    return lengths;
}

// Cuts made by the chunk step when the stream arrives in writes of the given sizes into
// section buffers of bufferSize bytes, the unchunked tail carried into the next buffer,
// as the write pipeline does.
std::vector<std::size_t> cuts_by_sections(const OSCLTTBL_sLogContextType* log, const std::vector<std::uint8_t>& data,
                                          std::size_t bufferSize, const std::vector<std::size_t>& writes,
                                          OSCMN_sObjectStorageModeType mode = dpt::variable_block(),
                                          std::uint16_t varFix = 0, const OSCLTCA_sExternalChunkerType* ext = nullptr) {
    TttdGuard t;
    const auto options = dpt::default_options();
    std::vector<std::uint8_t> buffer(bufferSize);
    OSCMN_sBufferType b{static_cast<std::uint32_t>(bufferSize), buffer.data()};
    std::vector<std::size_t> lengths;
    OSCLTCHK_sChunkingContextType* c = nullptr;
    auto start = [&] {
        EXPECT_EQ(osCltChk_StartTransaction(log, &b, 0, t.s, 20000, &mode, &options, ext, varFix, &c), 0);
    };
    auto finish = [&] {
        auto v = dpt::record_lengths(c);
        lengths.insert(lengths.end(), v.begin(), v.end());
        OSCLTCHK_sChunkingAPICallMetricsType m{};
        EXPECT_EQ(osCltChk_EndTransaction(&c, &m), 0);
    };
    start();
    std::size_t fill = 0, pos = 0, k = 0;
    std::uint32_t reached = 0;
    while (pos < data.size()) {
        std::size_t len = std::min({writes[k++ % writes.size()], data.size() - pos, bufferSize - fill});
        std::memcpy(buffer.data() + fill, data.data() + pos, len);
        fill += len;
        pos += len;
        EXPECT_EQ(osCltChk_Chunk(c, static_cast<std::uint32_t>(fill), false, &reached), 0);
        if (fill == bufferSize) {
            const std::size_t tail = fill - c->ByteStreamBufferOffset;
            std::memmove(buffer.data(), buffer.data() + c->ByteStreamBufferOffset, tail);
            finish();
            start();
            fill = tail;
        }
    }
    reached = 0;
    EXPECT_EQ(osCltChk_Chunk(c, static_cast<std::uint32_t>(fill), true, &reached), 0);
    EXPECT_EQ(reached, fill);
    finish();
    return lengths;
}

struct StreamCase {
    const char* name;
    std::vector<std::uint8_t> data;
};

std::vector<StreamCase> streams() {
    return {{"random", dpt::random_bytes(300000, 1)},
            {"zero", std::vector<std::uint8_t>(120000, 0)},
            {"periodic", dpt::periodic_bytes(200000, 997, 2)},
            {"tar", dpt::tar_like_bytes(300000, 3)}};
}

TEST(DatapathTttd, CutsMatchTheBitByBitReferenceHoweverTheStreamIsSplit) {
    RuntimeLogCapture log(OSCLT_LOG_LEVEL_ERROR);
    for (const auto& sc : streams()) {
        SCOPED_TRACE(sc.name);
        const auto expected = dpt::reference_cuts(sc.data);
        ASSERT_EQ(std::accumulate(expected.begin(), expected.end(), std::size_t{0}), sc.data.size());
        EXPECT_EQ(cuts_by_pieces(sc.data, {sc.data.size()}), expected);
        EXPECT_EQ(cuts_by_pieces(sc.data, {1, 47, 1000, 3, 4096, 20000, 49}), expected);
        EXPECT_EQ(cuts_by_pieces(sc.data, {777}), expected);
        EXPECT_EQ(cuts_by_sections(log.ctx(), sc.data, 65536, {65536}), expected);
        EXPECT_EQ(cuts_by_sections(log.ctx(), sc.data, 40000, {1, 5000, 333, 12000, 7}), expected);
    }
}

// Random bytes with runs of zeros and of a short period laid in, so that chunks of the
// largest size, and runs of them, fall anywhere in the stream.
std::vector<std::uint8_t> mixed_bytes(std::size_t size, std::uint32_t seed) {
    auto data = dpt::random_bytes(size, seed);
    const auto period = dpt::periodic_bytes(200000, 61, seed + 1);
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::size_t at = 0; at < size;) {
        x = x * 1103515245u + 12345u;
        const std::size_t run = 5000 + x % 60000, gap = 20000 + (x >> 8) % 300000;
        const std::size_t n = std::min(run, size - at);
        if ((x >> 20) % 2 == 0)
            std::memset(data.data() + at, 0, n);
        else
            std::memcpy(data.data() + at, period.data(), std::min(n, period.size()));
        at += n + gap;
    }
    return data;
}

TEST(DatapathTttd, CutsMatchAPerByteWalkOnMegabytesOfRandomAndTarData) {
    RuntimeLogCapture log(OSCLT_LOG_LEVEL_ERROR);
    const std::vector<std::uint8_t> zeros(60000, 0);
    const auto small = dpt::tar_like_bytes(200000, 11);
    ASSERT_EQ(dpt::per_byte_cuts(small), dpt::reference_cuts(small));
    ASSERT_EQ(dpt::per_byte_cuts(zeros), dpt::reference_cuts(zeros));
    for (const auto& sc : {StreamCase{"random", dpt::random_bytes(4 << 20, 21)},
                           StreamCase{"tar", dpt::tar_like_bytes(4 << 20, 22)},
                           StreamCase{"mixed", mixed_bytes(4 << 20, 23)},
                           StreamCase{"zero", std::vector<std::uint8_t>(3 << 20, 0)},
                           StreamCase{"periodic", dpt::periodic_bytes(3 << 20, 4093, 24)}}) {
        SCOPED_TRACE(sc.name);
        const auto expected = dpt::per_byte_cuts(sc.data);
        EXPECT_EQ(cuts_by_pieces(sc.data, {sc.data.size()}), expected);
        EXPECT_EQ(cuts_by_pieces(sc.data, {1 << 20, 4099, 3, 65536, 50}), expected);
        // Calls ending at every residue of eight bytes, and inside the warm-up.
        EXPECT_EQ(cuts_by_pieces(sc.data, {1701, 4101, 4102, 4103, 4104, 4105, 4106, 4107, 4108, 1750}), expected);
        // Chunk steps over megabytes at once, in section buffers of several sizes.
        EXPECT_EQ(cuts_by_sections(log.ctx(), sc.data, 5 << 20, {5 << 20}), expected);
        EXPECT_EQ(cuts_by_sections(log.ctx(), sc.data, 1 << 20, {300000, 1 << 20, 777777}), expected);
        EXPECT_EQ(cuts_by_sections(log.ctx(), sc.data, (3 << 20) + 12345, {(2 << 20) + 1}), expected);
    }
}

// The many-at-once cutter gives the same cuts however few it may return per call, leaves
// the state where one-by-one cutting goes on from, and declines inside a chunk. In the
// second stream, zeros run up to 5000 bytes into the fourteenth chunk, which follows three
// largest-size cuts in a row and is cut at the largest size unscanned; a run of cuts that
// starts at that chunk, in the middle of the first 276,094 bytes, scans it and cuts where
// the random bytes after the zeros give a break.
TEST(DatapathTttd, ManyCutsAtOnceStopWhereAskedAndLeaveTheStateToGoOn) {
    auto aligned = dpt::random_bytes(400000, 32);
    std::memset(aligned.data(), 0, 13 * 10619 + 5000);
    for (const auto& sc : {StreamCase{"mixed", mixed_bytes(3 << 20, 31)}, StreamCase{"aligned", aligned}}) {
        for (const std::size_t most : {std::size_t{1}, std::size_t{7}, std::size_t{5000}}) {
            SCOPED_TRACE(std::string(sc.name) + " " + std::to_string(most));
            const auto& data = sc.data;
            const auto expected = dpt::per_byte_cuts(data);
            TttdGuard t;
            std::vector<std::uint32_t> buf(most);
            std::vector<std::size_t> lengths;
            std::size_t pos = 0;
            while (data.size() - pos >= 10619) {
                const std::size_t len = pos == 0 && std::string(sc.name) == "aligned" ? 276094 : data.size() - pos;
                const std::size_t k = tttd_cut_lengths(t.s, data.data() + pos, len, buf.data(), most);
                ASSERT_GT(k, 0u);
                ASSERT_LE(k, most);
                for (std::size_t j = 0; j < k; ++j) {
                    lengths.push_back(buf[j]);
                    pos += buf[j];
                }
            }
            for (std::size_t r = 0; pos < data.size(); pos += r) {
                r = tttd_get_break(t.s, data.data() + pos, data.size() - pos);
                if (r == 0) r = data.size() - pos;
                lengths.push_back(r);
            }
            EXPECT_EQ(lengths, expected);
        }
    }
    TttdGuard t;
    const std::vector<std::uint8_t> zeros(30000, 0);
    std::uint32_t one = 0;
    ASSERT_EQ(tttd_get_break(t.s, zeros.data(), 5000), 0u);  // inside a chunk now
    EXPECT_EQ(tttd_cut_lengths(t.s, zeros.data(), zeros.size(), &one, 1), 0u);
}

TEST(DatapathTttd, FiftyThousandZerosGiveFourMaximaAndATail) {
    const std::vector<std::uint8_t> zeros(50000, 0);
    const std::vector<std::size_t> expected{10619, 10619, 10619, 10619, 7524};
    EXPECT_EQ(dpt::reference_cuts(zeros), expected);
    RuntimeLogCapture log(OSCLT_LOG_LEVEL_ERROR);
    EXPECT_EQ(cuts_by_sections(log.ctx(), zeros, 50000, {50000}), expected);
}

TEST(DatapathTttd, StateAccessorsAndShortCalls) {
    TttdGuard t;
    EXPECT_EQ(tttd_get_min_break_size(t.s), 1745u);
    EXPECT_EQ(tttd_get_avg_break_size(t.s), 3850u);
    EXPECT_EQ(tttd_get_max_break_size(t.s), 10619u);
    EXPECT_EQ(tttd_get_min_break_size(nullptr), static_cast<std::size_t>(-1));
    EXPECT_EQ(tttd_get_max_break_size(nullptr), static_cast<std::size_t>(-1));
    const std::vector<std::uint8_t> ones(1695, 0xFF);
    EXPECT_EQ(tttd_get_break(t.s, ones.data(), ones.size()), 0u);
    tttd_free(nullptr);
}

std::size_t every_3000(void*, const std::uint8_t*, std::size_t n) { return n >= 3000 ? 3000 : 0; }
std::size_t too_long(void*, const std::uint8_t*, std::size_t) { return 10620; }
std::size_t past_offer(void*, const std::uint8_t*, std::size_t n) { return n + 1; }

TEST(DatapathTttd, FixedVarFixAndExternalCutters) {
    RuntimeLogCapture log(OSCLT_LOG_LEVEL_ERROR);
    const auto data = dpt::random_bytes(30000, 9);
    // Fixed block: whole blocks, the partial one only at the end of the data.
    EXPECT_EQ(cuts_by_sections(log.ctx(), data, 16384, {5000}, dpt::fixed_block(4096)),
              (std::vector<std::size_t>{4096, 4096, 4096, 4096, 4096, 4096, 4096, 1328}));
    const std::vector<std::uint8_t> exact(8192, 7);
    EXPECT_EQ(cuts_by_sections(log.ctx(), exact, 8192, {8192}, dpt::fixed_block(4096)),
              (std::vector<std::size_t>{4096, 4096}));
    // VarFix: exact sizes; the shorter tail goes through TTTD.
    {
        auto cuts = cuts_by_sections(log.ctx(), data, 30000, {30000}, dpt::variable_block(), 8000);
        ASSERT_GE(cuts.size(), 4u);
        EXPECT_EQ(std::vector<std::size_t>(cuts.begin(), cuts.begin() + 3), (std::vector<std::size_t>{8000, 8000, 8000}));
        std::vector<std::uint8_t> tail(data.begin() + 24000, data.end());
        const auto tailCuts = dpt::reference_cuts(tail);
        EXPECT_EQ(std::vector<std::size_t>(cuts.begin() + 3, cuts.end()), tailCuts);
    }
    // External: its cuts where it offers one, TTTD where it returns 0.
    {
        OSCLTCA_sExternalChunkerType ext{nullptr, every_3000};
        auto cuts = cuts_by_sections(log.ctx(), data, 30000, {30000}, dpt::variable_block(), 0, &ext);
        std::vector<std::size_t> expected(10, 3000);
        EXPECT_EQ(cuts, expected);
    }
    // A cut beyond the maximum or beyond the bytes offered is refused.
    const auto mode = dpt::variable_block();
    const auto options = dpt::default_options();
    for (auto fn : {too_long, past_offer}) {
        TttdGuard t;
        std::vector<std::uint8_t> buf(data.begin(), data.begin() + 10000);
        OSCMN_sBufferType b{10000, buf.data()};
        OSCLTCA_sExternalChunkerType ext{nullptr, fn};
        OSCLTCHK_sChunkingContextType* c = nullptr;
        ASSERT_EQ(osCltChk_StartTransaction(log.ctx(), &b, 0, t.s, 100, &mode, &options, &ext, 0, &c), 0);
        std::uint32_t reached = 0;
        EXPECT_EQ(osCltChk_Chunk(c, 10000, true, &reached), OSCLT_ERR_INTERNAL_ERROR);
        EXPECT_EQ(c->LastPerformedOperation, START_TRANSACTION_OPERATION);
        OSCLTCHK_sChunkingAPICallMetricsType m{};
        EXPECT_EQ(osCltChk_EndTransaction(&c, &m), 0);
    }
}

TEST(DatapathTttd, ChunkStepEdges) {
    RuntimeLogCapture log(OSCLT_LOG_LEVEL_ERROR);
    TttdGuard t;
    const auto mode = dpt::variable_block();
    const auto options = dpt::default_options();
    auto data = dpt::random_bytes(30000, 4);
    OSCMN_sBufferType b{30000, data.data()};
    OSCLTCHK_sChunkingContextType* c = nullptr;
    ASSERT_EQ(osCltChk_StartTransaction(log.ctx(), &b, 1, t.s, 3, &mode, &options, nullptr, 0, &c), 0);
    std::uint32_t reached = 12345;
    EXPECT_EQ(osCltChk_Chunk(c, 0, false, &reached), 0);  // nothing to chunk: nothing written
    EXPECT_EQ(reached, 12345u);
    EXPECT_EQ(osCltChk_Chunk(c, 10000, false, &reached), 0);  // fewer than 10619 bytes: waits
    EXPECT_EQ(reached, 0u);
    EXPECT_EQ(c->ChunkManifestRecordCount, 0u);
    EXPECT_EQ(osCltChk_Chunk(nullptr, 10, false, &reached), OSCLT_CLTERR_NULL_PARAMETER);
    EXPECT_EQ(osCltChk_Chunk(c, 10, false, nullptr), OSCLT_CLTERR_NULL_PARAMETER);
    // Three record slots: the fourth cut fails and reports where it stopped.
    const auto expected = dpt::reference_cuts(data);
    ASSERT_GT(expected.size(), 3u);
    EXPECT_EQ(osCltChk_Chunk(c, 30000, true, &reached), OSCLT_ERR_INTERNAL_ERROR);
    EXPECT_EQ(c->ChunkManifestRecordCount, 3u);
    EXPECT_EQ(reached, expected[0] + expected[1] + expected[2]);
    OSCLTCHK_sChunkingAPICallMetricsType m{};
    EXPECT_EQ(osCltChk_EndTransaction(&c, &m), 0);
    EXPECT_EQ(m.APICallCount[2], 3u);  // the counted chunk calls (null ones are not counted)
}

}  // namespace

namespace {

// Chunk lengths of `data` in one buffer: true cuts up to the guessed start, the join of a
// guess made from there up to `end`, then the end of data, as the write pipeline's worker
// and its helper cut a step.
std::vector<std::size_t> cuts_joining(const OSCLTTBL_sLogContextType* log, std::vector<std::uint8_t> data,
                                      std::uint32_t guessFrom, std::uint32_t end,
                                      void (*doctor)(chk::GuessedCuts&) = nullptr) {
    TttdGuard t, scratch;
    const auto options = dpt::default_options();
    const auto mode = dpt::variable_block();
    OSCMN_sBufferType b{static_cast<std::uint32_t>(data.size()), data.data()};
    OSCLTCHK_sChunkingContextType* c = nullptr;
    EXPECT_EQ(osCltChk_StartTransaction(log, &b, 0, t.s, 20000, &mode, &options, nullptr, 0, &c), 0);
    chk::GuessedCuts guess;
    chk::guess_cuts(scratch.s, data.data(), guessFrom, end, &guess);
    if (doctor != nullptr) doctor(guess);
    std::uint32_t reached = 0;
    EXPECT_EQ(osCltChk_Chunk(c, guessFrom, false, &reached), 0);
    EXPECT_EQ(chk::chunk_joining(c, end, guess, &reached), 0);
    EXPECT_EQ(reached, c->ByteStreamBufferOffset);
    EXPECT_LT(end - reached, 10619u);
    EXPECT_EQ(osCltChk_Chunk(c, static_cast<std::uint32_t>(data.size()), true, &reached), 0);
    auto lengths = dpt::record_lengths(c);
    OSCLTCHK_sChunkingAPICallMetricsType m{};
    EXPECT_EQ(osCltChk_EndTransaction(&c, &m), 0);
    return lengths;
}

}  // namespace

// Cuts guessed from any start are taken only from where a true cut at a break meets one
// at a break, so the records are those of cutting every byte: guesses from inside the
// warm-up of the first chunk to the last largest chunk, inside runs of zeros (where cuts
// of the largest size from a wrong start never meet the true ones), and a guess that is
// never reached. A guess doctored past the meeting point shows that it is taken.
TEST(DatapathTttd, GuessedCutsAreTakenOnlyWhereTheTrueCutsMeetThem) {
    RuntimeLogCapture log(OSCLT_LOG_LEVEL_ERROR);
    for (const auto& sc : {StreamCase{"random", dpt::random_bytes(1 << 20, 51)},
                           StreamCase{"tar", dpt::tar_like_bytes(1 << 20, 52)},
                           StreamCase{"mixed", mixed_bytes(1 << 20, 53)},
                           StreamCase{"zero", std::vector<std::uint8_t>(1 << 20, 0)},
                           StreamCase{"periodic", dpt::periodic_bytes(1 << 20, 4093, 54)}}) {
        SCOPED_TRACE(sc.name);
        const auto expected = dpt::per_byte_cuts(sc.data);
        const auto size = static_cast<std::uint32_t>(sc.data.size());
        for (std::uint32_t from : {1u, 1700u, 10619u, 20000u, size / 2, size / 2 + 1, size - 30000, size - 10619}) {
            SCOPED_TRACE(from);
            EXPECT_EQ(cuts_joining(log.ctx(), sc.data, from, size), expected);
            if (from < size - 77777) {
                EXPECT_EQ(cuts_joining(log.ctx(), sc.data, from, size - 77777), expected);
            }
        }
    }
    const auto data = dpt::random_bytes(1 << 20, 55);
    auto doctored = cuts_joining(log.ctx(), data, 1 << 19, 1 << 20, [](chk::GuessedCuts& g) {
        ASSERT_GT(g.ends.size(), 10u);
        g.ends[g.ends.size() - 2] -= 1;  // a chunk's end moved by a byte, well past the meeting point
    });
    auto expected = dpt::per_byte_cuts(data);
    ASSERT_EQ(doctored.size(), expected.size());
    EXPECT_NE(doctored, expected);
}
