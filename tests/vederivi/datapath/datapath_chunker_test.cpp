// Chunking transactions: operation order, dimensioning, the wire buffers read back by a
// decoder written here, marking, section loads, hashing and LZO on worker threads.
#include <gtest/gtest.h>
#include <lzo/lzo1x.h>
#include <openssl/sha.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <set>
#include <thread>

#include "datapath/chunker_private.hpp"
#include "datapath_test_util.hpp"
#include "runtime_log_capture.hpp"
#include "sp_frames.hpp"

namespace {

std::atomic<int> g_threadStarts{0};
int count_start() {
    ++g_threadStarts;
    return 0;
}
int refuse_start() { return 11; }

struct ThreadHook {
    OSCLTTHREAD_fCreateHookType previous;
    explicit ThreadHook(OSCLTTHREAD_fCreateHookType h = count_start) : previous(osCltThr_SetCreateThreadHook(h)) {
        g_threadStarts = 0;
    }
    ~ThreadHook() { osCltThr_SetCreateThreadHook(previous); }
};

std::array<std::uint8_t, 20> sha1_of(const std::uint8_t* p, std::size_t n) {
    std::array<std::uint8_t, 20> d{};
    SHA1(p, n, d.data());
    return d;
}

// One transaction over a buffer; ends it when the test is done with it.
struct Txn {
    RuntimeLogCapture log{OSCLT_LOG_LEVEL_ERROR};
    tttd_state tttd = tttd_init();
    OSCLT_sSessionOptionsType options = dpt::default_options();
    OSCMN_sObjectStorageModeType mode;
    std::vector<std::uint8_t> data;
    OSCMN_sBufferType buffer{};
    OSCLTCHK_sChunkingContextType* c = nullptr;
    OSCLTCHK_sChunkingAPICallMetricsType metrics{};

    // `room` bytes of buffer at least, of which the transaction chunks the bytes given.
    Txn(std::vector<std::uint8_t> bytes, OSCMN_sObjectStorageModeType m, std::uint32_t maxChunks = 20000,
        std::size_t room = 0)
        : mode(m), data(std::move(bytes)) {
        const auto size = static_cast<std::uint32_t>(data.size());
        if (room > data.size()) data.resize(room, 0xA5);
        buffer = OSCMN_sBufferType{size, data.data()};
        EXPECT_EQ(osCltChk_StartTransaction(log.ctx(), &buffer, 0, tttd, maxChunks, &mode, &options, nullptr, 0, &c), 0);
    }
    ~Txn() {
        if (c != nullptr) osCltChk_EndTransaction(&c, &metrics);
        tttd_free(tttd);
    }
    void chunk_and_hash(std::uint16_t threads = 8) {
        std::uint32_t reached = 0;
        ASSERT_EQ(osCltChk_Chunk(c, buffer.BufferSize, true, &reached), 0);
        ASSERT_EQ(osCltChk_HashChunks(c, threads, &reached), 0);
        ASSERT_EQ(reached, buffer.BufferSize);
    }
    std::vector<std::uint8_t> match_manifest() {
        std::vector<std::uint8_t> out(c->ChunkManifestRecordCount * 22 + 64);
        OSCMN_sBufferType b{static_cast<std::uint32_t>(out.size()), out.data()};
        std::uint32_t bytes = 0, records = 0;
        EXPECT_EQ(osCltChk_PopulateServerSectionManifestBuffer(c, OSCLTCHK_POPULATE_SERVER_SECTION_MANIFEST_FOR_MATCH,
                                                               1, 20, &b, &bytes, &records),
                  0);
        out.resize(bytes);
        return out;
    }
};

// Unmatched-manifest bytes for the given record indexes.
std::vector<std::uint8_t> manifest_of(const OSCLTCHK_sChunkingContextType* c, const std::vector<std::uint32_t>& idx) {
    std::vector<std::uint8_t> out;
    for (auto k : idx) {
        const auto& r = c->pChunkManifestBuffer[k];
        out.insert(out.end(), r.ChunkHash, r.ChunkHash + 20);
        out.push_back(static_cast<std::uint8_t>(r.UncompressedSize >> 8));
        out.push_back(static_cast<std::uint8_t>(r.UncompressedSize));
    }
    return out;
}

struct ChunkRecordView {
    std::array<std::uint8_t, 20> hash;
    std::uint16_t length;
    std::uint8_t algorithm;
    std::vector<std::uint8_t> data;
};
std::vector<ChunkRecordView> decode_chunk_records(const std::uint8_t* p, std::size_t n) {
    std::vector<ChunkRecordView> out;
    std::size_t o = 0;
    while (o < n) {
        EXPECT_LE(o + 23, n);
        ChunkRecordView v;
        std::memcpy(v.hash.data(), p + o, 20);
        v.length = static_cast<std::uint16_t>(p[o + 20] << 8 | p[o + 21]);
        v.algorithm = p[o + 22];
        EXPECT_LE(o + 23 + v.length, n);
        v.data.assign(p + o + 23, p + o + 23 + v.length);
        out.push_back(v);
        o += 23 + v.length;
    }
    return out;
}

std::vector<std::uint8_t> lzo_decode(const std::vector<std::uint8_t>& in, std::size_t capacity) {
    std::vector<std::uint8_t> out(capacity);
    lzo_uint len = capacity;
    EXPECT_EQ(lzo1x_decompress_safe(in.data(), in.size(), out.data(), &len, nullptr), LZO_E_OK);
    out.resize(len);
    return out;
}

TEST(DatapathChunker, DimensioningExamplesAndRefusals) {
    RuntimeLogCapture log(OSCLT_LOG_LEVEL_ERROR);
    struct Row {
        std::uint32_t size;
        OSCMN_sObjectStorageModeType mode;
        std::int32_t rc;
        std::uint32_t chunks, manifest, chunkData;
    } rows[] = {
        {4194304, dpt::variable_block(), 0, 5992, 142064, 4352979},
        {4194304, {OSCMN_DEDUPEMODE_NONE, 0}, 0, 5992, 142064, 4352979},
        {4194304, dpt::fixed_block(4096), 0, 1024, 32768, 4232192},
        {20971520, dpt::variable_block(), 0, 29960, 29960 * 22 + 10240, 20971520 + 10619 + 29960 * 23 + 10240},
        {4194304, dpt::fixed_block(0), OSCLT_ERR_INTERNAL_ERROR, 0, 0, 0},
        {4194304, dpt::fixed_block(65536), OSCLT_ERR_INTERNAL_ERROR, 0, 0, 0},
        {4194304, {static_cast<OSCMN_eDedupeModeType>(7), 0}, OSCLT_ERR_INTERNAL_ERROR, 0, 0, 0},
        {0, dpt::variable_block(), OSCLT_ERR_INTERNAL_ERROR, 0, 0, 0},
    };
    for (const auto& r : rows) {
        OSCLTCHK_sBufferDimensionsType d{};
        EXPECT_EQ(osCltChk_CalculateDimensioningForStorageMode(log.ctx(), r.size, &r.mode, &d), r.rc);
        if (r.rc != 0) continue;
        EXPECT_EQ(d.MaximumChunks, r.chunks);
        EXPECT_EQ(d.TransportManifestBufferSize, r.manifest);
        EXPECT_EQ(d.TransportChunkDataBufferSize, r.chunkData);
    }
    // The transaction start refuses the same blocks.
    std::vector<std::uint8_t> buf(100);
    OSCMN_sBufferType b{100, buf.data()};
    const auto options = dpt::default_options();
    for (std::uint32_t block : {0u, 65536u}) {
        const auto mode = dpt::fixed_block(block);
        OSCLTCHK_sChunkingContextType* c = reinterpret_cast<OSCLTCHK_sChunkingContextType*>(&buf);
        EXPECT_EQ(osCltChk_StartTransaction(log.ctx(), &b, 0, nullptr, 10, &mode, &options, nullptr, 0, &c),
                  OSCLT_ERR_INTERNAL_ERROR);
        EXPECT_EQ(c, nullptr);
    }
}

TEST(DatapathChunker, OperationOrderIsEnforced) {
    // For each operation: the states it accepts; in every other state it fails with the
    // sequence message and leaves the state as it was.
    struct Op {
        const char* name;
        std::set<int> allowed;
        std::function<std::int32_t(OSCLTCHK_sChunkingContextType*)> call;
    };
    static std::uint8_t scratch[4096];
    static OSCLT_sChunkManifestType manifests[4];
    static OSCLT_sChunkType chunks[4];
    static bool flags[64];
    const std::vector<Op> ops = {
        {"Chunk", {1, 2, 3}, [](auto* c) { std::uint32_t r; return osCltChk_Chunk(c, 10, false, &r); }},
        {"HashChunks", {2, 3}, [](auto* c) { std::uint32_t r; c->ChunkManifestRecordCount = 1; return osCltChk_HashChunks(c, 1, &r); }},
        {"LoadClientManifest", {1}, [](auto* c) { return osCltChk_LoadClientSectionManifest(c, 0, 0, manifests); }},
        {"LoadServerManifest", {1}, [](auto* c) { return osCltChk_LoadServerSectionManifest(c, 0, 0, scratch); }},
        {"PopulateServerManifest", {3, 8}, [](auto* c) {
             OSCMN_sBufferType b{sizeof scratch, scratch}; std::uint32_t x, y;
             return osCltChk_PopulateServerSectionManifestBuffer(c, OSCLTCHK_POPULATE_SERVER_SECTION_MANIFEST_FOR_BID, 1, 20, &b, &x, &y); }},
        {"MarkNewServer", {4, 7}, [](auto* c) { return osCltChk_MarkNewServerChunks(c, scratch, 0, 0, nullptr, nullptr); }},
        {"MarkNewClient", {6}, [](auto* c) { return osCltChk_MarkNewClientChunks(c, 0, manifests); }},
        {"PopulateClientManifest", {6, 7}, [](auto* c) { std::uint32_t n; return osCltChk_PopulateClientSectionManifestBuffer(c, 4, manifests, &n, false); }},
        {"LoadClientChunkData", {7}, [](auto* c) { OSCMN_sBufferType b{sizeof scratch, scratch}; return osCltChk_LoadClientSectionChunkData(c, 0, chunks, &b); }},
        {"Compress", {7}, [](auto* c) { return osCltChk_CompressNewChunks(c, 1, true); }},
        {"PopulateServerChunkData", {9, 10}, [](auto* c) { OSCMN_sBufferType b{sizeof scratch, scratch}; std::uint32_t x, y; return osCltChk_PopulateServerSectionChunkDataBuffer(c, &b, &x, &y, 0, flags); }},
        {"LoadServerChunkData", {5}, [](auto* c) { OSCMN_sBufferType b{0, scratch}; return osCltChk_LoadServerSectionChunkData(c, 0, &b, 0); }},
        {"PopulateClientChunkData", {11}, [](auto* c) { std::uint32_t n; return osCltChk_PopulateClientSectionChunkDataBuffer(c, 4, chunks, nullptr, &n); }},
    };
    for (const auto& op : ops) {
        for (int s = 0; s <= 11; ++s) {
            SCOPED_TRACE(std::string(op.name) + " in state " + std::to_string(s));
            Txn t(std::vector<std::uint8_t>(64, 1), dpt::variable_block());
            t.c->LastPerformedOperation = static_cast<OSCLTCHK_eOperationSequenceType>(s);
            t.log.clear();
            const std::int32_t rc = op.call(t.c);
            const bool refused = t.log.all_text().find("The API is not in a valid state with the last operation "
                                                       "performed being " + std::to_string(s) + ".") != std::string::npos;
            EXPECT_EQ(refused, op.allowed.count(s) == 0);
            if (refused) {
                EXPECT_EQ(rc, OSCLT_ERR_INTERNAL_ERROR);
                EXPECT_EQ(static_cast<int>(t.c->LastPerformedOperation), s);
            }
            t.c->ChunkManifestRecordCount = 0;
        }
    }
}

TEST(DatapathChunker, WireBuffersReadBackAndBidMasks) {
    // Records with chosen hashes: the last hash byte runs through 0..255 so every mask shows.
    Txn t(std::vector<std::uint8_t>(256 * 10, 0), dpt::variable_block(), 300);
    std::vector<OSCLT_sChunkManifestType> m(256);
    for (int k = 0; k < 256; ++k) {
        m[k].ChunkUserDataSize = static_cast<std::uint16_t>(10);
        for (int b = 0; b < 20; ++b) m[k].Hash.Hash[b] = static_cast<std::uint8_t>(k * 7 + b);
        m[k].Hash.Hash[19] = static_cast<std::uint8_t>((k * 37) & 0xFF);
    }
    ASSERT_EQ(osCltChk_LoadClientSectionManifest(t.c, 2560, 256, m.data()), 0);
    std::vector<std::uint8_t> out(256 * 22);
    for (std::uint64_t s = 1; s <= 128; s <<= 1) {
        for (std::uint64_t keyBytes : {1ull, 8ull, 20ull}) {
            OSCMN_sBufferType b{static_cast<std::uint32_t>(out.size()), out.data()};
            std::uint32_t bytes = 0, records = 0;
            ASSERT_EQ(osCltChk_PopulateServerSectionManifestBuffer(t.c, OSCLTCHK_POPULATE_SERVER_SECTION_MANIFEST_FOR_BID,
                                                                   s, keyBytes, &b, &bytes, &records),
                      0);
            std::vector<std::uint8_t> expected;
            for (int k = 0; k < 256; ++k)
                if (m[k].Hash.Hash[19] < 256 / s) expected.insert(expected.end(), m[k].Hash.Hash, m[k].Hash.Hash + keyBytes);
            EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + bytes), expected) << "sparseness " << s;
            EXPECT_EQ(records * keyBytes, expected.size());
        }
    }
    // A bid stops when fewer than 22 bytes are left, even for 8-byte keys.
    {
        OSCMN_sBufferType b{21, out.data()};
        std::uint32_t bytes = 0, records = 0;
        EXPECT_EQ(osCltChk_PopulateServerSectionManifestBuffer(t.c, OSCLTCHK_POPULATE_SERVER_SECTION_MANIFEST_FOR_BID, 1,
                                                               8, &b, &bytes, &records),
                  OSCLT_ERR_INTERNAL_ERROR);
    }
    struct Bad {
        OSCLTCHK_ePopulateServerSectionManifestReasonType reason;
        std::uint64_t s, kb;
    } bad[] = {{OSCLTCHK_POPULATE_SERVER_SECTION_MANIFEST_FOR_BID, 0, 20},
               {OSCLTCHK_POPULATE_SERVER_SECTION_MANIFEST_FOR_BID, 256, 20},
               {OSCLTCHK_POPULATE_SERVER_SECTION_MANIFEST_FOR_BID, 6, 20},
               {OSCLTCHK_POPULATE_SERVER_SECTION_MANIFEST_FOR_BID, 4, 0},
               {OSCLTCHK_POPULATE_SERVER_SECTION_MANIFEST_FOR_BID, 4, 21},
               {OSCLTCHK_POPULATE_SERVER_SECTION_MANIFEST_FOR_MATCH, 2, 20},
               {OSCLTCHK_POPULATE_SERVER_SECTION_MANIFEST_FOR_MATCH, 1, 8},
               {static_cast<OSCLTCHK_ePopulateServerSectionManifestReasonType>(3), 1, 20}};
    for (const auto& r : bad) {
        OSCMN_sBufferType b{static_cast<std::uint32_t>(out.size()), out.data()};
        std::uint32_t bytes = 0, records = 0;
        EXPECT_EQ(osCltChk_PopulateServerSectionManifestBuffer(t.c, r.reason, r.s, r.kb, &b, &bytes, &records),
                  OSCLT_ERR_INTERNAL_ERROR);
    }
    // Match manifest: hash then big-endian length, per chunk, in order.
    const auto match = t.match_manifest();
    ASSERT_EQ(match.size(), 256u * 22);
    for (int k = 0; k < 256; ++k) {
        EXPECT_EQ(std::memcmp(match.data() + k * 22, m[k].Hash.Hash, 20), 0);
        EXPECT_EQ(match[k * 22 + 20], 0);
        EXPECT_EQ(match[k * 22 + 21], 10);
    }
    EXPECT_EQ(t.c->LastPerformedOperation, POPULATE_MANIFEST_BUFFER_OPERATION);
}

TEST(DatapathChunker, MarkingAndChunkRecordBytes) {
    Txn t(dpt::random_bytes(40000, 5), dpt::fixed_block(4000));
    t.chunk_and_hash();
    ASSERT_EQ(t.c->ChunkManifestRecordCount, 10u);
    for (std::uint32_t k = 0; k < 10; ++k) {
        const auto d = sha1_of(t.data.data() + 4000 * k, 4000);
        EXPECT_EQ(std::memcmp(t.c->pChunkManifestBuffer[k].ChunkHash, d.data(), 20), 0) << k;
    }
    t.match_manifest();
    // An unknown chunk: -1000.
    {
        auto reply = manifest_of(t.c, {2});
        reply[0] ^= 1;
        std::uint32_t marked = 0;
        bool flags[10];
        EXPECT_EQ(osCltChk_MarkNewServerChunks(t.c, reply.data(), 22, 1, &marked, flags), OSCLT_ERR_INTERNAL_ERROR);
        auto wrongSize = manifest_of(t.c, {2});
        wrongSize[21] ^= 1;
        EXPECT_EQ(osCltChk_MarkNewServerChunks(t.c, wrongSize.data(), 22, 1, &marked, flags),
                  OSCLT_ERR_PIPELINE_TRANSACTION_INCONSISTENCY);
        EXPECT_EQ(osCltChk_MarkNewServerChunks(t.c, wrongSize.data(), 21, 1, &marked, flags), OSCLT_ERR_INTERNAL_ERROR);
        EXPECT_EQ(osCltChk_MarkNewServerChunks(t.c, wrongSize.data(), 22, 1, &marked, nullptr),
                  OSCLT_CLTERR_NULL_PARAMETER);
    }
    // Member A lacks 1, 4 (4 listed twice); member B lacks 4 and 7; out of order fails.
    bool flagsA[10], flagsB[10];
    std::uint32_t markedA = 0, markedB = 0;
    auto a = manifest_of(t.c, {1, 4, 4});
    ASSERT_EQ(osCltChk_MarkNewServerChunks(t.c, a.data(), 66, 3, &markedA, flagsA), 0);
    EXPECT_EQ(markedA, 2u);
    auto b = manifest_of(t.c, {4, 7});
    ASSERT_EQ(osCltChk_MarkNewServerChunks(t.c, b.data(), 44, 2, &markedB, flagsB), 0);
    EXPECT_EQ(markedB, 1u);
    EXPECT_EQ(t.c->UnmatchedChunkCount, 3u);
    for (int k = 0; k < 10; ++k) {
        EXPECT_EQ(flagsA[k], k == 1 || k == 4) << k;
        EXPECT_EQ(flagsB[k], k == 4 || k == 7) << k;
    }
    auto backwards = manifest_of(t.c, {7, 1});
    std::uint32_t m2 = 0;
    bool flagsC[10];
    EXPECT_EQ(osCltChk_MarkNewServerChunks(t.c, backwards.data(), 44, 2, &m2, flagsC), OSCLT_ERR_INTERNAL_ERROR);

    ASSERT_EQ(osCltChk_CompressNewChunks(t.c, 16, false), 0);
    // Without flags every new chunk; with B's flags only B's; records decoded here.
    std::vector<std::uint8_t> out(3 * (23 + 4000));
    OSCMN_sBufferType ob{static_cast<std::uint32_t>(out.size()), out.data()};
    std::uint32_t bytes = 0, records = 0;
    ASSERT_EQ(osCltChk_PopulateServerSectionChunkDataBuffer(t.c, &ob, &bytes, &records, 0, nullptr), 0);
    auto recs = decode_chunk_records(out.data(), bytes);
    ASSERT_EQ(recs.size(), 3u);
    const std::uint32_t expectIdx[] = {1, 4, 7};
    for (int k = 0; k < 3; ++k) {
        const std::uint8_t* src = t.data.data() + 4000 * expectIdx[k];
        EXPECT_EQ(recs[k].hash, sha1_of(src, 4000));
        EXPECT_EQ(recs[k].length, 4000);
        EXPECT_EQ(recs[k].algorithm, 0);
        EXPECT_EQ(recs[k].data, std::vector<std::uint8_t>(src, src + 4000));
    }
    ob = OSCMN_sBufferType{static_cast<std::uint32_t>(out.size()), out.data()};
    ASSERT_EQ(osCltChk_PopulateServerSectionChunkDataBuffer(t.c, &ob, &bytes, &records, 2, flagsB), 0);
    recs = decode_chunk_records(out.data(), bytes);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[1].hash, sha1_of(t.data.data() + 28000, 4000));
    // One byte short of room for the last record.
    ob = OSCMN_sBufferType{3 * (23 + 4000) - 1, out.data()};
    EXPECT_EQ(osCltChk_PopulateServerSectionChunkDataBuffer(t.c, &ob, &bytes, &records, 0, nullptr),
              OSCLT_ERR_INTERNAL_ERROR);
}

// Member threads build their bid manifests and chunk-data buffers on one transaction at
// once; each gets what a lone call gives (the TSan build checks the shared counters).
TEST(DatapathChunker, MemberBuffersBuiltConcurrently) {
    Txn t(dpt::random_bytes(40 * 1000, 12), dpt::fixed_block(1000));
    t.chunk_and_hash();
    // Bids of four members at once, before the match.
    std::vector<std::uint8_t> bids[4];
    std::uint32_t bidBytes[4]{};
    std::int32_t rcs[4]{};
    auto run4 = [&](auto body) {
        std::vector<std::thread> threads;
        for (int m = 0; m < 4; ++m) threads.emplace_back(body, m);
        for (auto& th : threads) th.join();
    };
    run4([&](int m) {
        bids[m].resize(40 * 22);
        OSCMN_sBufferType b{static_cast<std::uint32_t>(bids[m].size()), bids[m].data()};
        std::uint32_t records = 0;
        rcs[m] = osCltChk_PopulateServerSectionManifestBuffer(t.c, OSCLTCHK_POPULATE_SERVER_SECTION_MANIFEST_FOR_BID, 4,
                                                              8, &b, &bidBytes[m], &records);
    });
    std::vector<std::uint8_t> expectedBid;
    for (std::uint32_t k = 0; k < 40; ++k) {
        const auto& h = t.c->pChunkManifestBuffer[k].ChunkHash;
        if (h[19] < 64) expectedBid.insert(expectedBid.end(), h, h + 8);
    }
    for (int m = 0; m < 4; ++m) {
        EXPECT_EQ(rcs[m], 0);
        EXPECT_EQ(std::vector<std::uint8_t>(bids[m].begin(), bids[m].begin() + bidBytes[m]), expectedBid);
    }
    EXPECT_EQ(t.c->LastPerformedOperation, HASH_CHUNKS_OPERATION);
    // Each member lacks its own chunks; their chunk-data buffers are built at once.
    t.match_manifest();
    std::vector<std::uint32_t> lacking[4];
    bool flags[4][40];
    for (int m = 0; m < 4; ++m) {
        for (std::uint32_t k = m; k < 40; k += 3) lacking[m].push_back(k);
        auto reply = manifest_of(t.c, lacking[m]);
        std::uint32_t marked = 0;
        ASSERT_EQ(osCltChk_MarkNewServerChunks(t.c, reply.data(), static_cast<std::uint32_t>(reply.size()),
                                               static_cast<std::uint32_t>(lacking[m].size()), &marked, flags[m]),
                  0);
    }
    ASSERT_EQ(osCltChk_CompressNewChunks(t.c, 4, true), 0);
    std::vector<std::uint8_t> out[4];
    std::uint32_t used[4]{};
    run4([&](int m) {
        out[m].resize(40 * 1100);
        OSCMN_sBufferType b{static_cast<std::uint32_t>(out[m].size()), out[m].data()};
        std::uint32_t records = 0;
        rcs[m] = osCltChk_PopulateServerSectionChunkDataBuffer(
            t.c, &b, &used[m], &records, static_cast<std::uint32_t>(lacking[m].size()), flags[m]);
    });
    for (int m = 0; m < 4; ++m) {
        EXPECT_EQ(rcs[m], 0);
        const auto recs = decode_chunk_records(out[m].data(), used[m]);
        ASSERT_EQ(recs.size(), lacking[m].size());
        for (std::size_t j = 0; j < recs.size(); ++j) {
            const std::uint8_t* src = t.data.data() + 1000 * lacking[m][j];
            EXPECT_EQ(recs[j].hash, sha1_of(src, 1000));
            const auto plain = recs[j].algorithm == 6 ? lzo_decode(recs[j].data, 1000) : recs[j].data;
            EXPECT_EQ(plain, std::vector<std::uint8_t>(src, src + 1000));
        }
    }
    EXPECT_EQ(t.c->ChunkingAPICallMetrics.APICallCount[17], 4u);
    EXPECT_EQ(t.c->ChunkingAPICallMetrics.APICallCount[11], 5u);  // four bids and the match
}

TEST(DatapathChunker, HashWorkerCountsAndDigests) {
    struct Row {
        std::uint32_t records;
        std::uint16_t threads;
        int workers;
    } rows[] = {{3, 8, 1}, {10, 8, 2}, {70, 8, 8}, {4, 16, 1}, {100, 16, 16}, {1000, 3, 3}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.records);
        Txn t(dpt::random_bytes(r.records * 100, r.records), dpt::fixed_block(100));
        std::uint32_t reached = 0;
        ASSERT_EQ(osCltChk_Chunk(t.c, t.buffer.BufferSize, true, &reached), 0);
        ThreadHook hook;
        ASSERT_EQ(osCltChk_HashChunks(t.c, r.threads, &reached), 0);
        EXPECT_EQ(g_threadStarts.load(), r.workers);
        EXPECT_EQ(t.c->ChunkingAPICallMetrics.APICallCount[4], static_cast<std::uint64_t>(r.workers));
        EXPECT_EQ(t.c->ChunkingAPICallMetrics.APICallCount[5], static_cast<std::uint64_t>(r.workers));
        for (std::uint32_t k = 0; k < r.records; ++k)
            ASSERT_EQ(std::memcmp(t.c->pChunkManifestBuffer[k].ChunkHash, sha1_of(t.data.data() + 100 * k, 100).data(), 20),
                      0);
        // Nothing left: succeeds from any state and reports the end.
        t.c->LastPerformedOperation = MARK_NEW_CHUNKS_OPERATION;
        reached = 0;
        EXPECT_EQ(osCltChk_HashChunks(t.c, r.threads, &reached), 0);
        EXPECT_EQ(reached, r.records * 100);
        EXPECT_EQ(t.c->LastPerformedOperation, HASH_CHUNKS_OPERATION);
    }
    Txn t(dpt::random_bytes(1000, 1), dpt::fixed_block(100));
    std::uint32_t reached = 0;
    ASSERT_EQ(osCltChk_Chunk(t.c, 1000, true, &reached), 0);
    EXPECT_EQ(osCltChk_HashChunks(t.c, 0, &reached), OSCLT_ERR_INTERNAL_ERROR);
    EXPECT_EQ(osCltChk_HashChunks(t.c, 17, &reached), OSCLT_ERR_INTERNAL_ERROR);
    {
        ThreadHook refuse(refuse_start);
        EXPECT_EQ(osCltChk_HashChunks(t.c, 8, &reached), OSCLT_ERR_INTERNAL_ERROR);
        EXPECT_EQ(t.c->ChunkHashedCount, 0u);
    }
    std::uint8_t digest[20];
    EXPECT_EQ(osCltHsh_CalculateHash(t.log.ctx(), t.data.data(), 0, digest), OSCLT_ERR_INTERNAL_ERROR);
    EXPECT_EQ(osCltHsh_CalculateHash(t.log.ctx(), nullptr, 10, digest), OSCLT_ERR_INTERNAL_ERROR);
    ASSERT_EQ(osCltHsh_CalculateHash(t.log.ctx(), t.data.data(), 1000, digest), 0);
    EXPECT_EQ(std::memcmp(digest, sha1_of(t.data.data(), 1000).data(), 20), 0);
}

// Marks the given records new on a chunked and hashed transaction.
void mark(Txn& t, const std::vector<std::uint32_t>& idx) {
    t.match_manifest();
    auto reply = manifest_of(t.c, idx);
    ASSERT_EQ(osCltChk_MarkNewServerChunks(t.c, reply.data(), static_cast<std::uint32_t>(reply.size()),
                                           static_cast<std::uint32_t>(idx.size()), nullptr, nullptr),
              0);
}

TEST(DatapathChunker, CompressionStoredFormsAndWorkers) {
    // Chunk 0: 4096 zeros, chunk 1: 4096 random bytes, chunks 2..4 text.
    std::vector<std::uint8_t> data(4096, 0);
    auto rnd = dpt::random_bytes(4096, 8);
    data.insert(data.end(), rnd.begin(), rnd.end());
    auto text = dpt::tar_like_bytes(3 * 4096, 2);
    data.insert(data.end(), text.begin(), text.end());
    Txn t(data, dpt::fixed_block(4096));
    t.chunk_and_hash();
    mark(t, {0, 1, 2, 3, 4});
    {
        ThreadHook hook;
        ASSERT_EQ(osCltChk_CompressNewChunks(t.c, 16, true), 0);
        EXPECT_EQ(g_threadStarts.load(), 5);
    }
    const auto& r = t.c->pChunkManifestBuffer;
    EXPECT_EQ(r[0].CompressionAlogrithm, 6);
    EXPECT_LT(r[0].CompressedSize, 4096);
    EXPECT_EQ(r[1].CompressionAlogrithm, 0);
    EXPECT_EQ(r[1].CompressedSize, 4096);
    for (int k = 0; k < 5; ++k) {
        const std::uint8_t* stored = t.data.data() + r[k].ChunkOffset;
        std::vector<std::uint8_t> form(stored, stored + r[k].CompressedSize);
        const auto plain = r[k].CompressionAlogrithm == 6 ? lzo_decode(form, 4096) : form;
        EXPECT_EQ(plain, std::vector<std::uint8_t>(data.begin() + 4096 * k, data.begin() + 4096 * (k + 1))) << k;
    }
    EXPECT_EQ(t.c->LastPerformedOperation, COMPRESS_NEW_CHUNKS_OPERATION);

    // Without real compression the buffer stays as it was.
    Txn u(data, dpt::fixed_block(4096));
    u.chunk_and_hash();
    mark(u, {0, 2});
    ASSERT_EQ(osCltChk_CompressNewChunks(u.c, 4, false), 0);
    EXPECT_EQ(u.data, data);
    EXPECT_EQ(u.c->pChunkManifestBuffer[0].CompressionAlogrithm, 0);
    EXPECT_EQ(u.c->pChunkManifestBuffer[0].CompressedSize, 4096);
}

// What a new chunk is stored as: liblzo2's own LZO1X-1 form (the tests' encoder) where
// that is smaller, else the chunk itself.
std::vector<std::uint8_t> stored_form(const std::uint8_t* p, std::size_t n) {
    std::vector<std::uint8_t> chunk(p, p + n);
    auto form = spf::lzo(chunk);
    return form.size() < n ? form : chunk;
}

// Random bytes in which `copies` stretches of up to maxLen bytes recur elsewhere.
std::vector<std::uint8_t> with_repeats(std::size_t n, std::uint32_t seed, int copies, std::size_t maxLen) {
    auto b = dpt::random_bytes(n, seed);
    std::mt19937 g(seed);
    for (int k = 0; k < copies && n >= 8; ++k) {
        const std::size_t len = std::min<std::size_t>(4 + g() % (maxLen - 3), n / 2);
        const std::size_t from = g() % (n - len + 1), to = g() % (n - len + 1);
        std::memmove(b.data() + to, b.data() + from, len);
    }
    return b;
}

// Every new chunk's stored bytes are liblzo2's form where that is smaller and the chunk's
// own bytes exactly where it is not: incompressible, compressible and mixed streams, the
// sizes where the compressor's search begins and where it splits a chunk in two, and
// chunks liblzo2 shortens by exactly 0 and 1 byte.
TEST(DatapathChunker, CompressionStepStoresWhatLiblzo2Writes) {
    auto cat = [](std::initializer_list<std::vector<std::uint8_t>> parts) {
        std::vector<std::uint8_t> out;
        for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const auto mixed = cat({dpt::random_bytes(7000, 51), dpt::tar_like_bytes(9000, 52),
                            std::vector<std::uint8_t>(5000, 0), with_repeats(30000, 53, 40, 64),
                            dpt::periodic_bytes(6000, 300, 54), dpt::random_bytes(20000, 55)});
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        OSCMN_sObjectStorageModeType mode;
        std::size_t lastChunk;  // 0: not checked
    } cases[] = {
        {"random, TTTD", dpt::random_bytes(200000, 41), dpt::variable_block(), 0},
        {"tar-like, TTTD", dpt::tar_like_bytes(200000, 42), dpt::variable_block(), 0},
        {"mixed, TTTD", mixed, dpt::variable_block(), 0},
        {"1-byte chunk", dpt::random_bytes(4097, 43), dpt::fixed_block(4096), 1},
        {"20-byte chunk", dpt::random_bytes(4116, 44), dpt::fixed_block(4096), 20},
        {"21-byte chunk", cat({dpt::random_bytes(4096, 45), std::vector<std::uint8_t>(21, 7)}), dpt::fixed_block(4096), 21},
        {"26-byte chunk", cat({dpt::random_bytes(4096, 46), std::vector<std::uint8_t>(26, 7)}), dpt::fixed_block(4096), 26},
        {"largest chunks", cat({dpt::random_bytes(65535, 47), dpt::tar_like_bytes(65535, 48), with_repeats(65535, 49, 9, 64)}),
         dpt::fixed_block(65535), 65535},
        {"second piece of 20 bytes", cat({dpt::random_bytes(49172, 56), with_repeats(49172, 57, 5, 64)}),
         dpt::fixed_block(49172), 49172},
        {"second piece of 21 bytes", cat({dpt::random_bytes(49173, 60), with_repeats(49173, 61, 5, 64)}),
         dpt::fixed_block(49173), 49173},
        {"one piece exactly", cat({dpt::random_bytes(49152, 58), with_repeats(49152, 59, 5, 64)}), dpt::fixed_block(49152),
         49152},
        {"shorter by 0 and 1 byte", cat({spf::shorter_by(4000, 0, 77), spf::shorter_by(4000, 1, 77)}),
         dpt::fixed_block(4000), 4000},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.name);
        Txn t(k.bytes, k.mode);
        t.chunk_and_hash();
        const auto lengths = dpt::record_lengths(t.c);
        if (k.lastChunk != 0) {
            EXPECT_EQ(lengths.back(), k.lastChunk);
        }
        std::vector<std::uint32_t> all(lengths.size());
        for (std::uint32_t i = 0; i < all.size(); ++i) all[i] = i;
        mark(t, all);
        ASSERT_EQ(osCltChk_CompressNewChunks(t.c, 3, true), 0);
        std::size_t compressed = 0;
        for (std::uint32_t i = 0; i < all.size(); ++i) {
            const auto& r = t.c->pChunkManifestBuffer[i];
            const auto want = stored_form(k.bytes.data() + r.ChunkOffset, r.UncompressedSize);
            const bool shorter = want.size() < r.UncompressedSize;
            compressed += shorter ? 1 : 0;
            EXPECT_EQ(r.CompressionAlogrithm, shorter ? 6 : 0) << i;
            ASSERT_EQ(r.CompressedSize, want.size()) << i;
            EXPECT_EQ(std::vector<std::uint8_t>(t.data.begin() + r.ChunkOffset,
                                                t.data.begin() + r.ChunkOffset + r.CompressedSize),
                      want)
                << i;
        }
        if (std::string(k.name) == "shorter by 0 and 1 byte") {
            EXPECT_EQ(t.c->pChunkManifestBuffer[0].CompressedSize, 4000);
            EXPECT_EQ(t.c->pChunkManifestBuffer[1].CompressedSize, 3999);
        }
        if (std::string(k.name).starts_with("random")) {
            EXPECT_EQ(compressed, 0u);
        } else if (std::string(k.name).starts_with("tar")) {
            EXPECT_EQ(compressed, all.size());
        }
    }
}

// The step against liblzo2 on thousands of random chunks with stretches repeated where
// the compressor looks for matches and where it does not, of every size up to the
// largest a record holds.
TEST(DatapathChunker, CompressionStepAgreesWithLiblzo2OnRepeats) {
    RuntimeLogCapture log(OSCLT_LOG_LEVEL_ERROR);
    const std::uint32_t room = osclt_lzo_output_room(0xFFFF);
    std::vector<std::uint8_t> scratch(room);
    std::mt19937 g(7);
    int shorter = 0, kept = 0;
    for (std::uint32_t i = 0; i < 2000; ++i) {
        const std::size_t n = i % 50 == 0 ? 49000 + g() % 16536 : 1 + g() % 8000;
        const auto bytes = with_repeats(n, i, static_cast<int>(g() % 6), 4 + g() % 200);
        const auto want = stored_form(bytes.data(), n);
        auto chunk = bytes;
        std::uint32_t stored = 0;
        ASSERT_EQ(chk::compress_chunk(log.ctx(), chunk.data(), static_cast<std::uint32_t>(n), scratch.data(), room,
                                      &stored),
                  0);
        ASSERT_EQ(stored, want.size()) << "chunk " << i << " of " << n << " bytes";
        ASSERT_TRUE(std::equal(want.begin(), want.end(), chunk.begin())) << i;
        (stored < n ? shorter : kept) += 1;
    }
    EXPECT_GT(shorter, 300);
    EXPECT_GT(kept, 300);
    // An empty chunk is refused, as the compressor refuses it.
    std::uint32_t none = 0;
    EXPECT_EQ(chk::compress_chunk(log.ctx(), scratch.data(), 0, scratch.data() + 16, room - 16, &none),
              OSCLT_ERR_INTERNAL_ERROR);
    // 600 bytes from near the start of the chunk, or of the part past its first 48 KiB
    // (searched on its own), recurring at each place of a stretch further on: only some
    // of those places are searched, each against what was searched before.
    for (const std::size_t piece : {0, 49152}) {
        SCOPED_TRACE(piece);
        const auto base = dpt::random_bytes(piece + 4000, 8);
        shorter = 0;
        for (std::size_t from : {0, 1, 2, 3, 4, 5, 6, 7, 31, 32, 33}) {
            for (std::size_t to = 1000; to < 1100; ++to) {
                auto bytes = base;
                std::memcpy(bytes.data() + piece + to, bytes.data() + piece + from, 600);
                const auto want = stored_form(bytes.data(), bytes.size());
                std::uint32_t stored = 0;
                ASSERT_EQ(chk::compress_chunk(log.ctx(), bytes.data(), static_cast<std::uint32_t>(bytes.size()),
                                              scratch.data(), room, &stored),
                          0);
                ASSERT_EQ(stored, want.size()) << from << " at " << to;
                ASSERT_TRUE(std::equal(want.begin(), want.end(), bytes.begin())) << from << " at " << to;
                shorter += stored < bytes.size() ? 1 : 0;
            }
        }
        EXPECT_GT(shorter, 100);
    }
}

// New chunks laid out in the byte-stream buffer itself (its own buffer given as the chunk
// data buffer, with a head per chunk and a little more of room past the section): the
// records decode to every new chunk in order, each with its SHA-1 and its bytes, though
// every record lies over stream bytes, and none past the section and a head per record
// (ample room stays untouched); a buffer without that room is refused.
TEST(DatapathChunker, NewChunksLaidOutInTheStreamBuffer) {
    auto text = dpt::tar_like_bytes(24 * 1000, 4);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::uint32_t block;
        std::vector<std::uint32_t> fresh;
        bool compress;
        std::size_t room;  // of buffer past the section; 0: a head per chunk and 4 KiB
        bool fits;
    } cases[] = {
        {"all new, incompressible", dpt::random_bytes(40 * 1000, 31), 1000, {}, false, 0, true},
        {"all new, compressed", text, 1000, {}, true, 0, true},
        {"every third, compressed", text, 1000, {0, 3, 6, 9, 12, 15, 18, 21}, true, 0, true},
        {"last only", dpt::random_bytes(10 * 4000, 32), 4000, {9}, false, 0, true},
        {"ample room", dpt::random_bytes(40 * 1000, 34), 1000, {2, 5}, false, 256 * 1024, true},
        {"no room past the section", dpt::random_bytes(10 * 4000, 33), 4000, {}, false, 1, false},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.name);
        const std::size_t section = k.bytes.size();
        const std::uint32_t n = static_cast<std::uint32_t>(section / k.block);
        std::vector<std::uint32_t> fresh = k.fresh;
        if (fresh.empty())
            for (std::uint32_t i = 0; i < n; ++i) fresh.push_back(i);
        const std::size_t room = section + (k.room != 0 ? k.room : 23 * n + 4096);
        Txn t(k.bytes, dpt::fixed_block(k.block), n, room);
        t.chunk_and_hash();
        mark(t, fresh);
        ASSERT_EQ(osCltChk_CompressNewChunks(t.c, 4, k.compress), 0);
        OSCMN_sBufferType ob{static_cast<std::uint32_t>(room), t.data.data()};
        std::uint32_t bytes = 0, records = 0;
        const std::int32_t rc = osCltChk_PopulateServerSectionChunkDataBuffer(t.c, &ob, &bytes, &records, 0, nullptr);
        if (!k.fits) {
            EXPECT_EQ(rc, OSCLT_ERR_INTERNAL_ERROR);
            continue;
        }
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(records, fresh.size());
        EXPECT_EQ(ob.BufferSize, bytes);
        ASSERT_GE(ob.pBufferLocation, t.data.data());
        EXPECT_LE(ob.pBufferLocation + bytes, t.data.data() + room);
        const std::size_t reach = section + 23 * fresh.size();
        EXPECT_LE(ob.pBufferLocation + bytes, t.data.data() + reach);
        EXPECT_EQ(std::count(t.data.begin() + reach, t.data.end(), 0xA5), room - reach);
        const auto recs = decode_chunk_records(ob.pBufferLocation, bytes);
        ASSERT_EQ(recs.size(), fresh.size());
        bool anyCompressed = false;
        for (std::size_t i = 0; i < recs.size(); ++i) {
            const std::uint8_t* plain = k.bytes.data() + std::size_t{k.block} * fresh[i];
            EXPECT_EQ(recs[i].hash, sha1_of(plain, k.block)) << i;
            anyCompressed = anyCompressed || recs[i].algorithm == 6;
            const auto got = recs[i].algorithm == 6 ? lzo_decode(recs[i].data, k.block) : recs[i].data;
            EXPECT_EQ(recs[i].algorithm == 6 ? k.block : recs[i].length, got.size()) << i;
            EXPECT_EQ(got, std::vector<std::uint8_t>(plain, plain + k.block)) << i;
        }
        EXPECT_EQ(anyCompressed, k.compress);
    }
}

TEST(DatapathChunker, LargestIncompressibleChunkStaysInBounds) {
    // The scratch must hold LZO's worst case for a 65,535-byte chunk (ASan watches it).
    Txn t(dpt::random_bytes(65535 * 2, 11), dpt::fixed_block(65535));
    t.chunk_and_hash();
    mark(t, {0, 1});
    ASSERT_EQ(osCltChk_CompressNewChunks(t.c, 2, true), 0);
    EXPECT_EQ(t.c->pChunkManifestBuffer[0].CompressionAlogrithm, 0);
    EXPECT_EQ(t.c->pChunkManifestBuffer[0].CompressedSize, 65535);
}

TEST(DatapathChunker, LzoWrapperBounds) {
    RuntimeLogCapture log(OSCLT_LOG_LEVEL_ERROR);
    ASSERT_EQ(osCltLzo_InitCompressor(log.ctx()), 0);
    const auto src = dpt::tar_like_bytes(20000, 4);
    std::vector<std::uint8_t> dst(osclt_lzo_output_room(20000));
    std::uint32_t len = 929;
    EXPECT_EQ(osCltLzo_Compress(log.ctx(), src.data(), 100, dst.data(), &len), OSCLT_ERR_INTERNAL_ERROR);
    len = osclt_lzo_output_room(20000) - 1;
    EXPECT_EQ(osCltLzo_Compress(log.ctx(), src.data(), 20000, dst.data(), &len), OSCLT_ERR_INTERNAL_ERROR);
    EXPECT_EQ(osCltLzo_Compress(log.ctx(), src.data(), 0, dst.data(), &len), OSCLT_ERR_INTERNAL_ERROR);
    EXPECT_EQ(osCltLzo_Compress(log.ctx(), nullptr, 10, dst.data(), &len), OSCLT_CLTERR_NULL_PARAMETER);
    len = static_cast<std::uint32_t>(dst.size());
    ASSERT_EQ(osCltLzo_Compress(log.ctx(), src.data(), 20000, dst.data(), &len), 0);
    std::vector<std::uint8_t> form(dst.begin(), dst.begin() + len);
    EXPECT_EQ(lzo_decode(form, 20000), src);
    // Decompression: exact room works; one byte less, a cut stream or garbage give -1000.
    std::vector<std::uint8_t> back(20000);
    std::uint32_t cap = 20000;
    ASSERT_EQ(osCltLzo_Decompress(log.ctx(), form.data(), len, back.data(), &cap), 0);
    EXPECT_EQ(back, src);
    cap = 19999;
    EXPECT_EQ(osCltLzo_Decompress(log.ctx(), form.data(), len, back.data(), &cap), OSCLT_ERR_INTERNAL_ERROR);
    cap = 20000;
    EXPECT_EQ(osCltLzo_Decompress(log.ctx(), form.data(), len / 2, back.data(), &cap), OSCLT_ERR_INTERNAL_ERROR);
    const auto junk = dpt::random_bytes(500, 3);
    cap = 20000;
    EXPECT_EQ(osCltLzo_Decompress(log.ctx(), junk.data(), 500, back.data(), &cap), OSCLT_ERR_INTERNAL_ERROR);
}

// A received chunk-data buffer of LZO chunks loaded into a transaction as the server
// manifest says, for the decompression step.
TEST(DatapathChunker, DecompressionOfLoadedChunks) {
    RuntimeLogCapture log(OSCLT_LOG_LEVEL_ERROR);
    const auto plain = dpt::tar_like_bytes(3 * 5000, 6);
    auto make = [&](int corrupt) {
        // Buffer: each chunk's compressed form at the front, the rest as room.
        std::vector<std::uint8_t> buffer(3 * 5000);
        std::vector<OSCLTCHK_sChunkMetadataRecordType> recs(3);
        std::uint32_t at = 0;
        for (int k = 0; k < 3; ++k) {
            std::vector<std::uint8_t> out(osclt_lzo_output_room(5000));
            std::uint32_t len = static_cast<std::uint32_t>(out.size());
            EXPECT_EQ(osCltLzo_Compress(log.ctx(), plain.data() + 5000 * k, 5000, out.data(), &len), 0);
            if (k == 1 && corrupt == 1) len -= 3;              // cut short
            std::memcpy(buffer.data() + at, out.data(), len);
            recs[k] = OSCLTCHK_sChunkMetadataRecordType{{}, at, 5000, true, 6, static_cast<std::uint16_t>(len)};
            if (k == 2 && corrupt == 2) recs[k].UncompressedSize = 5001;  // expands to less than said
            if (k == 2 && corrupt == 3) recs[k].UncompressedSize = 4999;  // expands to more than said
            if (k == 2 && corrupt == 4) recs[k].UncompressedSize = static_cast<std::uint16_t>(len - 1);  // longer stored form
            at += len;
        }
        return std::make_pair(buffer, recs);
    };
    for (int corrupt = 0; corrupt <= 4; ++corrupt) {
        SCOPED_TRACE(corrupt);
        auto [buffer, recs] = make(corrupt);
        Txn t(buffer, dpt::variable_block(), 10);
        std::memcpy(t.c->pChunkManifestBuffer, recs.data(), sizeof(recs[0]) * 3);
        t.c->ChunkManifestRecordCount = 3;
        t.c->UnmatchedChunkCount = 3;
        const std::int32_t rc = osCltChk_DecompressNewChunks(t.c, 3);
        if (corrupt == 0) {
            ASSERT_EQ(rc, 0);
            for (int k = 0; k < 3; ++k) {
                const auto& r = t.c->pChunkManifestBuffer[k];
                EXPECT_EQ(r.CompressionAlogrithm, 0);
                EXPECT_EQ(std::memcmp(t.data.data() + r.ChunkOffset, plain.data() + 5000 * k, 5000), 0);
            }
        } else {
            EXPECT_EQ(rc, OSCLT_ERR_INTERNAL_ERROR);
        }
    }
}

TEST(DatapathChunker, SectionLoadsAndHandOuts) {
    Txn t(std::vector<std::uint8_t>(64, 0), dpt::variable_block(), 8);
    // Server manifest 4000, 5000, 3000 (the second chunk listed twice by the reader).
    std::vector<std::uint8_t> man;
    const std::uint16_t sizes[] = {4000, 5000, 3000};
    for (int k = 0; k < 3; ++k) {
        for (int b = 0; b < 20; ++b) man.push_back(static_cast<std::uint8_t>(k + 1));
        man.push_back(static_cast<std::uint8_t>(sizes[k] >> 8));
        man.push_back(static_cast<std::uint8_t>(sizes[k]));
    }
    ASSERT_EQ(osCltChk_LoadServerSectionManifest(t.c, 12000, 3, man.data()), 0);
    EXPECT_EQ(t.c->pChunkManifestBuffer[1].ChunkOffset, 4000u);
    EXPECT_EQ(t.c->pChunkManifestBuffer[2].ChunkOffset, 9000u);
    OSCLT_sChunkManifestType want[2];
    want[0].ChunkUserDataSize = 5000;
    std::memset(want[0].Hash.Hash, 2, 20);
    want[1] = want[0];
    ASSERT_EQ(osCltChk_MarkNewClientChunks(t.c, 2, want), 0);
    EXPECT_EQ(t.c->UnmatchedChunkCount, 2u);
    EXPECT_TRUE(t.c->pChunkManifestBuffer[1].IsNewChunkData);
    EXPECT_FALSE(t.c->pChunkManifestBuffer[0].IsNewChunkData);
    // Search from past the end: not found, position kept.
    std::uint32_t pos = 7, off = 0;
    bool found = true;
    ASSERT_EQ(osCltChk_GetChunkOffsetGivenChunkHash(t.c, &want[0].Hash, &pos, &found, &off), 0);
    EXPECT_FALSE(found);
    EXPECT_EQ(pos, 7u);
    pos = 0;
    ASSERT_EQ(osCltChk_GetChunkOffsetGivenChunkHash(t.c, &want[0].Hash, &pos, &found, &off), 0);
    EXPECT_TRUE(found);
    EXPECT_EQ(off, 4000u);
    EXPECT_EQ(pos, 2u);
    OSCMN_sBufferType req{};
    std::vector<std::uint8_t> reqBytes(100);
    req = {100, reqBytes.data()};
    std::uint32_t bytes = 0, records = 0;
    ASSERT_EQ(osCltChk_PopulateServerSectionManifestBuffer(
                  t.c, OSCLTCHK_POPULATE_SERVER_SECTION_MANIFEST_FOR_UNMATCHED_CHUNKS, 1, 20, &req, &bytes, &records),
              0);
    EXPECT_EQ(bytes, 22u);
    EXPECT_EQ(std::vector<std::uint8_t>(reqBytes.begin(), reqBytes.begin() + 22),
              std::vector<std::uint8_t>(man.begin() + 22, man.begin() + 44));
    // The reply: one chunk record of 5000 bytes; one byte more or fewer fails.
    std::vector<std::uint8_t> reply(man.begin() + 22, man.begin() + 42);
    reply.push_back(5000 >> 8);
    reply.push_back(5000 & 0xFF);
    reply.push_back(0);
    const auto payload = dpt::random_bytes(5000, 1);
    reply.insert(reply.end(), payload.begin(), payload.end());
    for (int delta : {1, -1}) {
        Txn u(std::vector<std::uint8_t>(64, 0), dpt::variable_block(), 8);
        ASSERT_EQ(osCltChk_LoadServerSectionManifest(u.c, 12000, 3, man.data()), 0);
        ASSERT_EQ(osCltChk_MarkNewClientChunks(u.c, 1, want), 0);
        ASSERT_EQ(osCltChk_PopulateServerSectionManifestBuffer(
                      u.c, OSCLTCHK_POPULATE_SERVER_SECTION_MANIFEST_FOR_UNMATCHED_CHUNKS, 1, 20, &req, &bytes, &records),
                  0);
        auto r2 = reply;
        r2.resize(reply.size() + delta);
        OSCMN_sBufferType rb{static_cast<std::uint32_t>(r2.size()), r2.data()};
        const std::int32_t rc = osCltChk_LoadServerSectionChunkData(u.c, 1, &rb, 100000);
        EXPECT_EQ(rc, delta > 0 ? OSCLT_ERR_INTERNAL_ERROR : OSCLT_ERR_PIPELINE_CHUNK_DATA_PAYLOAD_INCONSISTENCY);
        if (delta > 0) {
            EXPECT_NE(u.log.all_text().find("Did not use all of input buffer"), std::string::npos);
        }
    }
    // Loaded exactly: handed out in place, pointing into the received bytes.
    OSCMN_sBufferType rb{static_cast<std::uint32_t>(reply.size()), reply.data()};
    ASSERT_EQ(osCltChk_LoadServerSectionChunkData(t.c, 1, &rb, 100000), 0);
    OSCLT_sChunkType handed[3]{};
    std::uint32_t n = 0;
    ASSERT_EQ(osCltChk_PopulateClientSectionChunkDataBuffer(t.c, 3, handed, nullptr, &n), 0);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(handed[0].ChunkData.pChunkData, reply.data() + 23);
    EXPECT_EQ(handed[0].ChunkData.ChunkDataSize, 5000);
    EXPECT_EQ(handed[0].ChunkManifest.ChunkUserDataSize, 5000);
    std::vector<std::uint8_t> small(4999);
    OSCMN_sBufferType sb{4999, small.data()};
    EXPECT_EQ(osCltChk_PopulateClientSectionChunkDataBuffer(t.c, 3, handed, &sb, &n),
              OSCLT_CLTERR_INSUFFICIENT_BUFFER_SPACE);
}

TEST(DatapathChunker, ManifestValidation) {
    struct Row {
        OSCMN_sObjectStorageModeType mode;
        std::vector<std::uint16_t> sizes;
        std::uint32_t section;
        std::int32_t rc;
    } rows[] = {
        {dpt::variable_block(), {4000, 5000}, 9000, 0},
        {dpt::variable_block(), {4000, 5000}, 9001, OSCLT_CLTERR_INVALID_SECTION_SIZE},
        {dpt::variable_block(), {4000, 10620}, 14620, OSCLT_CLTERR_INVALID_CHUNK_SIZE},
        {dpt::variable_block(), {0}, 0, OSCLT_CLTERR_INVALID_CHUNK_SIZE},
        {dpt::variable_block(), {}, 0, 0},
        {dpt::variable_block(), {}, 1, OSCLT_CLTERR_INVALID_SECTION_SIZE},
        {dpt::fixed_block(4096), {4096, 4095}, 8191, OSCLT_CLTERR_INVALID_CHUNK_SIZE},
        {dpt::fixed_block(4096), {4096, 4096}, 8192, 0},
    };
    for (const auto& r : rows) {
        Txn t(std::vector<std::uint8_t>(64, 0), r.mode, 8);
        std::vector<OSCLT_sChunkManifestType> m(r.sizes.size() + 1);
        for (std::size_t k = 0; k < r.sizes.size(); ++k) m[k].ChunkUserDataSize = r.sizes[k];
        EXPECT_EQ(osCltChk_LoadClientSectionManifest(t.c, r.section, static_cast<std::uint32_t>(r.sizes.size()), m.data()),
                  r.rc);
        EXPECT_EQ(t.c->ChunkManifestRecordCount, r.sizes.size());  // loaded even when refused
    }
    Txn t(std::vector<std::uint8_t>(64, 0), dpt::variable_block(), 2);
    OSCLT_sChunkManifestType m[3]{};
    EXPECT_EQ(osCltChk_LoadClientSectionManifest(t.c, 0, 3, m), OSCLT_CLTERR_TOO_MANY_CHUNKS_IN_SECTION);
}

}  // namespace
