// Rabin fingerprint vectors, the cut rule, folding of repeats and split invariance.
#include "rabinpoly.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include <openssl/evp.h>

namespace {

using namespace kxd;

// Bit 63 is set, so P has degree 63. XOR with P removes that bit and leaves a remainder below
// 2^63.
constexpr std::uint64_t P = 0xbfe6b8a5bf378d83ULL;

// Bit-by-bit reference: the bytes as one polynomial, oldest byte's top bit highest, mod P.
std::uint64_t reference_fp(const std::uint8_t* b, std::size_t n) {
    // r stays below 2^63 after each step, so the shift never pushes a bit out of the 64-bit word.
    std::uint64_t r = 0;
    for (std::size_t i = 0; i < n; ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            r = (r << 1) | ((b[i] >> bit) & 1);
            if (r >> 63) r ^= P;
        }
    }
    return r;
}

TEST(RabinPoly, TablesAndKnownFingerprints) {
    RabinPoly rp;
    EXPECT_EQ(rp.T[0], 0u);
    // The entry holds P with its top bit, so a single XOR both clears bit 63 and adds the
    // remainder that stands for it.
    EXPECT_EQ(rp.T[1], P);
    // Computes x^504 mod P by doubling. In a 64-byte window the oldest byte has 63 bytes after it,
    // and 63 * 8 = 504, so this is what a byte of value 1 is worth when it leaves.
    std::uint64_t x504 = 1;
    for (int i = 0; i < 504; ++i) {
        x504 <<= 1;
        if (x504 >> 63) x504 ^= P;
    }
    EXPECT_EQ(rp.U[1], x504);
    EXPECT_EQ(rp.bufpos, -1);
    rp.consume('a');
    rp.consume('b');
    // Three bytes fill only 24 bits, far below degree 63, so nothing is reduced and the
    // fingerprint is the bytes themselves.
    EXPECT_EQ(rp.consume('c'), 0x616263u);
}

TEST(RabinPoly, FingerprintDependsOnlyOnTheLast64Bytes) {
    auto data = kxt::random_bytes(300, 9);
    RabinPoly a, b;
    std::uint64_t fa = 0, fb = 0;
    for (auto c : data) fa = a.consume(c);
    // b sees only bytes 236 to 299. If a byte that left the window still counted, a and b would
    // differ.
    for (std::size_t i = 300 - 64; i < 300; ++i) fb = b.consume(data[i]);
    EXPECT_EQ(fa, fb);
    EXPECT_EQ(fa, reference_fp(data.data() + 236, 64));
    EXPECT_LT(fa, 1ULL << 63);
}

// One record as the tests compare it: how many equal chunks it stands for, the 20 raw SHA-1 bytes,
// and the stored length. The defaulted comparison lets whole vectors of chunks be compared at
// once.
struct Chunk {
    std::uint16_t count;
    std::string digest;
    std::size_t len;  // bytes kept in the slot
    bool operator==(const Chunk&) const = default;
};

// Feeds a stream in writes of the given sizes, collecting every record as the flushes see them.
std::vector<Chunk> chunk_stream(const std::vector<std::uint8_t>& data, const std::vector<std::size_t>& sizes,
                                std::vector<std::vector<std::uint8_t>>* bytes = nullptr) {
    auto batch = std::make_unique<Batch>();
    RabinPoly rp;
    std::vector<Chunk> out;
    // The flush callback. It must copy all it needs before the reset, because the slots are filled
    // anew afterwards.
    auto take = [&]() -> Status {
        for (std::size_t i = 0; i < batch->current; ++i) {
            // A record starts with a two-byte repeat count; the digest follows from byte 2.
            const std::uint8_t* rec = batch->record(i);
            out.push_back({Batch::repeat_of(rec), std::string(reinterpret_cast<const char*>(rec + 2), 20),
                           batch->slot_len(i)});
            if (bytes) bytes->emplace_back(batch->slot(i), batch->slot(i) + batch->slot_len(i));
        }
        batch->reset();
        return ok_status();
    };
    std::size_t off = 0, k = 0;
    while (off < data.size()) {
        std::size_t n = std::min(sizes[k++ % sizes.size()], data.size() - off);
        auto r = batch->feed(rp, data.data() + off, n, take, nullptr);
        EXPECT_TRUE(r.ok());
        EXPECT_EQ(r.value(), n);
        off += n;
    }
    // The stream may end inside a chunk that no cut has closed. It is closed here so that the last
    // take sees it; when nothing is pending, no empty record may be added.
    if (batch->slot_len(batch->current) > 0) batch->hash_current(nullptr);
    take();
    return out;
}

TEST(Chunker, CutsFollowTheRuleAndDigestsMatchTheInputForAnyCallSizes) {
    const auto data = kxt::random_bytes(6u << 20, 4242);
    for (const std::vector<std::size_t>& sizes :
         {std::vector<std::size_t>{1u << 20}, std::vector<std::size_t>{1, 7, 4096, 49087, 100003, 64}}) {
        std::vector<std::vector<std::uint8_t>> bytes;
        auto chunks = chunk_stream(data, sizes, &bytes);
        // 6 MiB in chunks of at most 65536 bytes makes at least 96, so 80 leaves some room.
        ASSERT_GT(chunks.size(), 80u);
        std::size_t off = 0;
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            const auto& c = bytes[i];
            ASSERT_LE(off + c.size(), data.size());
            const std::uint8_t* in = data.data() + off;
            off += c.size();
            ASSERT_TRUE(std::equal(c.begin(), c.end(), in)) << i;
            // Random data has no equal neighbours. Each record then stands for one stretch of
            // input, which is why off may advance by the chunk's size alone.
            EXPECT_EQ(chunks[i].count, 1);
            // Digest of the input range, computed apart from the chunker.
            std::uint8_t d[20];
            unsigned int dl = 0;
            EVP_Digest(in, c.size(), d, &dl, EVP_sha1(), nullptr);
            EXPECT_EQ(chunks[i].digest, std::string(reinterpret_cast<char*>(d), 20)) << i;
            // The last chunk is closed by the end of the stream and not by a cut, so it may be
            // shorter than the minimum.
            if (i + 1 == chunks.size()) break;
            ASSERT_GE(c.size(), kMinChunk);
            ASSERT_LE(c.size(), kSlotRoom);
            // A chunk below the full slot can only come from the content rule: the low 12 bits of
            // the fingerprint of its last 64 bytes are 0xabc. A full slot is cut with or without a
            // match.
            if (c.size() < kSlotRoom) {
                EXPECT_EQ(reference_fp(in + c.size() - 64, 64) & 0xfff, 0xabcu) << i;
            }
        }
        EXPECT_EQ(off, data.size());
    }
}

// The window and the open chunk live on between feed calls, so a cut may depend on the bytes but
// not on how they were split.
TEST(Chunker, SameChunksForAnySplitOfTheStream) {
    const auto data = kxt::random_bytes(3u << 20, 99);
    auto whole = chunk_stream(data, {data.size()});
    EXPECT_EQ(chunk_stream(data, {1, 7, 4096, 49087, 100003}), whole);
    EXPECT_EQ(chunk_stream(data, {65536}), whole);
    EXPECT_EQ(chunk_stream(data, {3}), whole);
}

TEST(Chunker, MatchBefore49152DoesNotCutButAt49152Does) {
    // A 64-byte tail whose fingerprint ends in 0xabc.
    std::vector<std::uint8_t> tail;
    // About one seed in 4096 fits a 12-bit pattern, so the search is short.
    for (std::uint64_t seed = 1;; ++seed) {
        tail = kxt::random_bytes(64, seed);
        if ((reference_fp(tail.data(), 64) & 0xfff) == 0xabc) break;
    }
    for (std::size_t len : {kMinChunk - 1, kMinChunk}) {
        // The filler is 64 bytes short of len, so the match falls exactly at len: 49151 in the
        // first round, 49152 in the second.
        auto data = kxt::random_bytes(len - 64, 5);
        data.insert(data.end(), tail.begin(), tail.end());
        // Enough bytes follow that the first chunk is ended by a cut and not by the end of the
        // data.
        auto more = kxt::random_bytes(70000, 6);
        data.insert(data.end(), more.begin(), more.end());
        std::vector<std::vector<std::uint8_t>> bytes;
        chunk_stream(data, {data.size()}, &bytes);
        if (len == kMinChunk) {
            EXPECT_EQ(bytes[0].size(), kMinChunk);
        } else {
            // The match one byte too early is passed over, and the chunk goes on to a later match
            // or to the full slot.
            EXPECT_NE(bytes[0].size(), kMinChunk - 1);
        }
    }
}

TEST(Chunker, ZeroRunsFoldIntoOneRecord) {
    // The fingerprint of zeros is 0, which never ends in 0xabc, so the run is cut at each 65536
    // bytes into 40 equal chunks. They fold into one record that keeps the bytes once.
    std::vector<std::uint8_t> zeros(65536 * 40, 0);
    auto chunks = chunk_stream(zeros, {zeros.size()});
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].count, 40);
    EXPECT_EQ(chunks[0].len, 65536u);
    // A short stream is one chunk, closed at the end.
    auto small = chunk_stream(std::vector<std::uint8_t>(1000, 1), {1000});
    ASSERT_EQ(small.size(), 1u);
    EXPECT_EQ(small[0].len, 1000u);
}

TEST(Chunker, RunsLongerThan32767StartANewRecordAndMergeLinesAreWritten) {
    auto batch = std::make_unique<Batch>();
    std::string sink_text;
    TextSink sink = [&](const std::string& s) { sink_text += s; };
    // The first 32767 chunks fill the count of record 0; the next one may not raise it further and
    // opens record 1 with count 1, though its digest is the same.
    for (int i = 0; i < 32768; ++i) {
        std::memset(batch->slot(batch->current), 'z', 10);
        batch->slot_len(batch->current) = 10;
        // Only the first three closes get a sink. The first opens a record and writes nothing, the
        // second and third fold and write their new counts.
        batch->hash_current(i < 3 ? &sink : nullptr);
    }
    ASSERT_EQ(batch->current, 2u);
    EXPECT_EQ(Batch::repeat_of(batch->record(0)), 32767);
    EXPECT_EQ(Batch::repeat_of(batch->record(1)), 1);
    EXPECT_EQ(std::memcmp(batch->record(0) + 2, batch->record(1) + 2, 20), 0);
    EXPECT_EQ(batch->slot_len(1), 10u);
    EXPECT_EQ(sink_text, " X 2\n X 3\n");
}

// Two chunks closed one after the other fold into one record only when their
// bytes are equal; each record carries the SHA-1 of its chunk.
TEST(Chunker, OnlyEqualNeighboursFold) {
    struct Case {
        std::string first, second;
        bool fold;
    };
    const std::string big(65536, 'q');
    std::string big_other = big;
    // Differs in the last byte of a full slot, so a comparison that stops early would fold the two
    // wrongly.
    big_other[65535] = 'r';
    const std::vector<Case> cases = {
        {"zzzzzzzzzz", "zzzzzzzzzz", true},
        {"zzzzzzzzzz", "zzzzzzzzzzz", false},   // a longer run of the same byte
        {"abcdefghij", "abcdefghiJ", false},   // the last byte differs
        {big, big, true},
        {big, big_other, false},
    };
    auto sha1 = [](const std::string& s) {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        EXPECT_EQ(EVP_Digest(s.data(), s.size(), md, &len, EVP_sha1(), nullptr), 1);
        return std::string(reinterpret_cast<const char*>(md), len);
    };
    auto batch = std::make_unique<Batch>();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first.size() + c.second.size());
        for (const std::string* chunk : {&c.first, &c.second}) {
            std::memcpy(batch->slot(batch->current), chunk->data(), chunk->size());
            batch->slot_len(batch->current) = chunk->size();
            batch->hash_current(nullptr);
        }
        // current counts closed records: a fold leaves it at 1, a new record takes it to 2.
        ASSERT_EQ(batch->current, c.fold ? 1u : 2u);
        EXPECT_EQ(Batch::repeat_of(batch->record(0)), c.fold ? 2 : 1);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(batch->record(0) + 2), 20), sha1(c.first));
        if (!c.fold) {
            EXPECT_EQ(Batch::repeat_of(batch->record(1)), 1);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(batch->record(1) + 2), 20), sha1(c.second));
        }
        // Without the reset the next case, which starts with the same ten bytes, would fold into
        // this one.
        batch->reset();
    }
}

TEST(Chunker, FullBatchFlushesOnlyWhenTheNextByteArrives) {
    auto batch = std::make_unique<Batch>();
    RabinPoly rp;
    int flushes = 0;
    auto flush = [&]() -> Status {
        ++flushes;
        batch->reset();
        return ok_status();
    };
    // 512 distinct chunks of exactly 65536 bytes.
    std::vector<std::uint8_t> data(65536u * 512);
    // Neighbours must differ or they would fold and the batch would not fill. The value changes at
    // each step: chunk 250 holds 251 and chunk 251 holds 1.
    for (std::size_t i = 0; i < 512; ++i) std::memset(data.data() + i * 65536, static_cast<int>(i % 251 + 1), 65536);
    for (std::size_t i = 256; i < 512; ++i) data[i * 65536] = static_cast<std::uint8_t>(i / 251);
    // Constant runs never match the content rule: every chunk is cut at 65536.
    ASSERT_TRUE(batch->feed(rp, data.data(), data.size(), flush, nullptr).ok());
    // All 512 records are used, yet nothing is flushed until a byte comes that needs a slot.
    EXPECT_EQ(flushes, 0);
    EXPECT_EQ(batch->current, 512u);
    std::uint8_t one = 7;
    ASSERT_TRUE(batch->feed(rp, &one, 1, flush, nullptr).ok());
    EXPECT_EQ(flushes, 1);
    EXPECT_EQ(batch->current, 0u);
    // The byte that caused the flush is kept and opens the first slot of the emptied batch.
    EXPECT_EQ(batch->slot_len(0), 1u);
    // A failing flush fails the feed and keeps the batch.
    auto fail = []() -> Status { return Status::fail("nope"); };
    // One byte is pending already, so one byte less fills the 512 chunks exactly.
    ASSERT_TRUE(batch->feed(rp, data.data(), data.size() - 1, flush, nullptr).ok());
    EXPECT_EQ(batch->current, 512u);
    auto r = batch->feed(rp, &one, 1, fail, nullptr);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "nope");
    EXPECT_EQ(batch->current, 512u);
    // With no bytes to store no slot is needed, so even a full batch with a failing flush accepts
    // the call.
    EXPECT_TRUE(batch->feed(rp, &one, 0, fail, nullptr).ok());
}


// A slot begins where the one before it ended, so a batch holds only its chunks' bytes;
// once the chunks before a point are stored, only regions wholly before it give their
// pages back, and the bytes from that point on stay as they were.
TEST(Batch, SlotsLieEndToEndAndOnlyStoredRegionsGoBack) {
    constexpr std::size_t kRecords = 100;
    auto batch = std::make_unique<Batch>();
    std::vector<std::vector<std::uint8_t>> chunks;
    for (std::size_t i = 0; i < kRecords; ++i) {
        // Lengths spread over the whole range from kMinChunk to kSlotRoom, both included: 49152
        // for i = 0, 57071 for i = 1, 64990 for i = 2.
        std::vector<std::uint8_t> c(kMinChunk + (i * 7919) % (kSlotRoom - kMinChunk + 1));
        // i * 31 + j * 7 alone repeats after 256 bytes; the j >> 9 term breaks this, so a slot
        // shifted by such a step would be noticed.
        for (std::size_t j = 0; j < c.size(); ++j) c[j] = static_cast<std::uint8_t>(i * 31 + j * 7 + (j >> 9));
        std::memcpy(batch->slot(batch->current), c.data(), c.size());
        batch->slot_len(batch->current) = c.size();
        batch->hash_current(nullptr);
        chunks.push_back(std::move(c));
    }
    ASSERT_EQ(batch->current, kRecords);
    std::size_t total = 0;
    for (std::size_t i = 0; i < kRecords; ++i) {
        EXPECT_EQ(batch->slot(i), batch->slot(0) + total) << i;
        total += chunks[i].size();
    }
    Batch::Contents sent;
    // The records, lengths and bytes now belong to sent, and the batch counts from zero again.
    batch->hand_over(sent);
    ASSERT_EQ(sent.n, kRecords);
    auto intact = [&](std::size_t i) {
        return std::equal(chunks[i].begin(), chunks[i].end(), sent.slot(i)) && sent.lens[i] == chunks[i].size();
    };
    for (std::size_t i = 0; i < kRecords; ++i) {
        ASSERT_TRUE(intact(i)) << i;
        std::uint8_t d[20];
        unsigned int dl = 0;
        EVP_Digest(chunks[i].data(), chunks[i].size(), d, &dl, EVP_sha1(), nullptr);
        EXPECT_EQ(std::memcmp(sent.hash_list().data() + i * kRecordSize + 2, d, 20), 0) << i;
    }
    // Rounded up, so a last region that is only partly filled counts as held too.
    const std::size_t regions = (total + kRegionBytes - 1) / kRegionBytes;
    // One region to give back, one that holds the boundary and at least one behind it.
    ASSERT_GE(regions, 3u);
    sent.start_sending();
    EXPECT_EQ(sent.held.load(), regions);
    // The first slot that begins past the second region's start: the first region is
    // wholly before it, the second is not.
    std::size_t end = 0;
    while (static_cast<std::size_t>(sent.slot(end) - sent.slot(0)) <= kRegionBytes) ++end;
    sent.stored_before(end);
    EXPECT_EQ(sent.held.load(), regions - 1);
    for (std::size_t i = 0; i < kRecords; ++i) {
        // A slot that begins in the first region has lost its start even if it runs on into the
        // second, so it counts as released and its bytes must not be read. One that begins exactly
        // at kRegionBytes is still whole.
        const bool before = static_cast<std::size_t>(sent.slot(i) - sent.slot(0)) < kRegionBytes;
        EXPECT_EQ(sent.released[i], before) << i;
        if (!before) {
            EXPECT_TRUE(intact(i)) << i;
        }
    }
    sent.stored_before(kRecords);
    EXPECT_EQ(sent.held.load(), 0u);
    // Only the first kRecords flags are looked at, since the array may have more entries.
    EXPECT_TRUE(std::all_of(sent.released.begin(), sent.released.begin() + kRecords, [](bool r) { return r; }));
    // The batch starts over at the slab's start.
    EXPECT_EQ(batch->current, 0u);
    EXPECT_EQ(batch->slot(0), batch->slot(batch->current));
}

}  // namespace
