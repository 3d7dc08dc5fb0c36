// CompoundMap extent records through the data-call stand-ins: stored bytes, reads and
// the offset locator with its cached block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "catmap_fakes.hpp"

namespace {

// Stored form, written here independently: five big-endian fields, 36 bytes.
std::uint8_t* put_be(std::uint8_t* out, std::uint64_t v, int bytes) {
    // Shifts the highest byte out first: with bytes = 4 the shifts are 24, 16, 8 and 0, so the
    // value 1 becomes 0, 0, 0, 1. The advanced pointer is returned so that the next field can
    // follow directly.
    for (int i = bytes - 1; i >= 0; --i) *out++ = static_cast<std::uint8_t>(v >> (8 * i));
    return out;
}

std::vector<std::uint8_t> stored(const std::vector<OSCTMAP_sExtentRecordType>& records) {
    // One record takes 8 + 8 + 8 + 4 + 8 = 36 bytes with no padding, so the buffer is exactly
    // filled by the five writes per record below.
    std::vector<std::uint8_t> out(records.size() * 36);
    std::uint8_t* p = out.data();
    for (const OSCTMAP_sExtentRecordType& r : records) {
        p = put_be(p, r.LogicalOffset, 8);
        p = put_be(p, r.ExtentSize, 8);
        p = put_be(p, r.ExtentStored, 8);
        p = put_be(p, r.DataObjectID, 4);
        p = put_be(p, r.DataObjectOffset, 8);
    }
    return out;
}

// Compares field by field rather than with memcmp, so padding inside the struct cannot affect the
// result.
bool same(const OSCTMAP_sExtentRecordType& a, const OSCTMAP_sExtentRecordType& b) {
    return a.LogicalOffset == b.LogicalOffset && a.ExtentSize == b.ExtentSize &&
           a.ExtentStored == b.ExtentStored && a.DataObjectID == b.DataObjectID &&
           a.DataObjectOffset == b.DataObjectOffset;
}

bool covers_check(const OSCTMAP_sExtentRecordType& r, std::uint64_t x) {
    // The first test must come first: it keeps the unsigned subtraction from wrapping. Comparing
    // the distance with the size also avoids computing LogicalOffset + ExtentSize, which could
    // overflow near the top of the range.
    return x >= r.LogicalOffset && x - r.LogicalOffset < r.ExtentSize;
}

// Back-to-back extents of random sizes from offset 0; the size is the sum.
std::vector<OSCTMAP_sExtentRecordType> contiguous(std::size_t n, std::uint64_t seed, std::uint64_t* pSize) {
    // A fixed seed gives the same records on each run, so a failure can be reproduced.
    std::mt19937_64 rng(seed);
    std::vector<OSCTMAP_sExtentRecordType> records(n);
    std::uint64_t at = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // Mostly small extents with a few huge ones, so that offsets are far from evenly spread.
        const std::uint64_t size = (rng() % 64 == 0) ? 1 + rng() % 10'000'000 : 1 + rng() % 1000;
        // Sizes start at 1, so LogicalOffset strictly increases and no extent is empty; the binary
        // search in the random locate test depends on that. Object ids cycle through 0 to 6.
        records[i] = {at, size, size / 2, static_cast<std::uint32_t>(i % 7), rng() % (1ull << 40)};
        at += size;
    }
    *pSize = at;
    return records;
}

std::int32_t locate(CatMapDataSession& s, std::uint64_t x, std::uint64_t size, std::uint64_t count,
                    OSCTMAP_sExtentRecordType* record, std::uint64_t* offset) {
    return osCltData_CompoundMap_LocateExtentRecordForLogicalOffset(s.handle(), x, size, count, record,
                                                                    offset);
}

// Puts the session into the read mode the locator needs, starting at offset 0. Tests call it after
// writing and before locating; with the third argument true instead, locate answers
// OSCLT_ERR_NOT_IN_READ_MODE, as the cache test shows.
void high_bandwidth(CatMapDataSession& s) {
    osCltData_SeekToReadBytes(s.handle(), 0, false, 1u << 20);
}

TEST(VederiviCatMapExtent, StoredBytesAreBigEndian) {
    FakeGuard fakes;
    CatMapDataSession s;
    // Each byte of the first record differs from its neighbours, so a swapped byte or field shows
    // up. The second record holds extreme values, including a zero size.
    const std::vector<OSCTMAP_sExtentRecordType> records = {
        {0x0102030405060708ull, 0x1112131415161718ull, 0x2122232425262728ull, 1, 0x3132333435363738ull},
        {std::numeric_limits<std::uint64_t>::max(), 0, 7, 0xfffffffeu, 0},
    };
    ASSERT_EQ(osCltData_CompoundMap_WriteExtentRecords(s.handle(), 2, records.data()), 0);
    EXPECT_EQ(fake_data().bytes, stored(records));
    ASSERT_EQ(fake_data().bytes.size(), 72u);
    // Checks the object id without relying on stored(): three 8-byte fields precede it, so it
    // occupies bytes 24 to 27.
    EXPECT_EQ(std::vector<std::uint8_t>(fake_data().bytes.begin() + 24, fake_data().bytes.begin() + 28),
              (std::vector<std::uint8_t>{0, 0, 0, 1}));
}

TEST(VederiviCatMapExtent, HundredThousandRecordsWrittenAndReadBack) {
    FakeGuard fakes;
    CatMapDataSession s(OSCLT_LOG_LEVEL_ERROR);
    std::uint64_t size = 0;
    // 100,000 records make 3,600,000 bytes, more than the 1 MiB (1,048,576) passed to the seek in
    // high_bandwidth.
    const std::vector<OSCTMAP_sExtentRecordType> records = contiguous(100'000, 1, &size);
    ASSERT_EQ(osCltData_CompoundMap_WriteExtentRecords(s.handle(), 100'000, records.data()), 0);
    EXPECT_EQ(fake_data().bytes, stored(records));
    high_bandwidth(s);
    std::vector<OSCTMAP_sExtentRecordType> back(100'000);
    std::uint32_t n = 0;
    ASSERT_EQ(osCltData_CompoundMap_ReadExtentRecords(s.handle(), 100'000, back.data(), &n), 0);
    ASSERT_EQ(n, 100'000u);
    EXPECT_TRUE(std::equal(records.begin(), records.end(), back.begin(), same));
}

TEST(VederiviCatMapExtent, ReadResults) {
    FakeGuard fakes;
    CatMapDataSession s;
    std::uint64_t size = 0;
    const std::vector<OSCTMAP_sExtentRecordType> records = contiguous(3, 2, &size);
    std::vector<OSCTMAP_sExtentRecordType> back(8);
    // Starts at a value no call here should produce, so the checks below prove that the call sets
    // the count.
    std::uint32_t n = 99;

    // Past the end: the records that came back, then none.
    fake_data().bytes = stored(records);
    // Eight records are requested but three are stored. The status reports the end of the data,
    // yet the three records are delivered and counted, so a caller must look at n even on this
    // status.
    ASSERT_EQ(osCltData_CompoundMap_ReadExtentRecords(s.handle(), 8, back.data(), &n), OSCLT_ERR_PAST_EXTENT);
    ASSERT_EQ(n, 3u);
    EXPECT_TRUE(std::equal(records.begin(), records.end(), back.begin(), same));
    // The read position is still at the end, so the same status now comes with a count of 0.
    EXPECT_EQ(osCltData_CompoundMap_ReadExtentRecords(s.handle(), 8, back.data(), &n), OSCLT_ERR_PAST_EXTENT);
    EXPECT_EQ(n, 0u);

    // A short read.
    fake_data().readPosition = 0;
    // 72 bytes are exactly two records. Data remains after them, which is why the status is
    // partial data and not past extent.
    fake_data().shortReadLimit = 72;
    EXPECT_EQ(osCltData_CompoundMap_ReadExtentRecords(s.handle(), 8, back.data(), &n),
              OSCLT_ERR_PARTIAL_DATA);
    EXPECT_EQ(n, 2u);

    // A trailing partial record.
    fake_data().shortReadLimit = 0;
    fake_data().readPosition = 0;
    // Ten extra zero bytes make 118 = 3 * 36 + 10, a length that does not divide into whole
    // records.
    fake_data().bytes.resize(fake_data().bytes.size() + 10);
    EXPECT_EQ(osCltData_CompoundMap_ReadExtentRecords(s.handle(), 8, back.data(), &n),
              OSCLT_ERR_INTERNAL_ERROR);
    // A record count of zero is refused with the same status as a null pointer.
    EXPECT_EQ(osCltData_CompoundMap_ReadExtentRecords(s.handle(), 0, back.data(), &n),
              OSCLT_CLTERR_NULL_PARAMETER);
    EXPECT_EQ(osCltData_CompoundMap_ReadExtentRecords(s.handle(), 8, back.data(), nullptr),
              OSCLT_CLTERR_NULL_PARAMETER);
}

TEST(VederiviCatMapExtent, CountsBeyondThirtyTwoBitsOfBytesAreRefused) {
    FakeGuard fakes;
    CatMapDataSession s;
    OSCTMAP_sExtentRecordType one{};
    std::uint32_t n = 0;
    // The quotient is 119,304,647, so tooMany is 119,304,648 and needs 4,294,967,328 bytes. That
    // is 2^32 + 32, which would wrap to 32 in a 32-bit byte count.
    const std::uint32_t tooMany = std::numeric_limits<std::uint32_t>::max() / 36 + 1;
    EXPECT_EQ(osCltData_CompoundMap_WriteExtentRecords(s.handle(), tooMany, &one),
              OSCLT_CLTERR_NULL_PARAMETER);
    EXPECT_EQ(osCltData_CompoundMap_ReadExtentRecords(s.handle(), tooMany, &one, &n),
              OSCLT_CLTERR_NULL_PARAMETER);
    // The array behind the pointer holds a single record, so both calls have to refuse before
    // transferring data: nothing was stored and no read was issued.
    EXPECT_TRUE(fake_data().bytes.empty());
    EXPECT_EQ(fake_data().reads, 0);
}

TEST(VederiviCatMapExtent, RandomLocatesMatchABruteForceSearch) {
    FakeGuard fakes;
    CatMapDataSession s(OSCLT_LOG_LEVEL_ERROR);
    constexpr std::size_t kCount = 1'000'000;
    std::uint64_t size = 0;
    const std::vector<OSCTMAP_sExtentRecordType> records = contiguous(kCount, 3, &size);
    fake_data().bytes = stored(records);
    high_bandwidth(s);
    // Allows for a binary search over groups of 1820 records: 1,000,000 / 1820 is about 549.5, its
    // log2 about 9.1, rounded up to 10, and two spare reads give a bound of 12.
    const int bound = static_cast<int>(std::ceil(std::log2(static_cast<double>(kCount) / 1820.0))) + 2;
    std::mt19937_64 rng(4);
    int worst = 0;
    for (int i = 0; i < 400; ++i) {
        const std::uint64_t x = rng() % size;
        // Finds the first record that starts after x and steps back one. The first record starts
        // at 0 and the extents leave no gaps, so that step is valid and the record reached covers
        // x.
        const auto it = std::upper_bound(records.begin(), records.end(), x,
                                         [](std::uint64_t v, const OSCTMAP_sExtentRecordType& r) {
                                             return v < r.LogicalOffset;
                                         }) -
                        1;
        const int readsBefore = fake_data().reads;
        OSCTMAP_sExtentRecordType found{};
        std::uint64_t offset = 0;
        ASSERT_EQ(locate(s, x, size, kCount, &found, &offset), 0) << x;
        EXPECT_TRUE(same(found, *it)) << x;
        // The locator reports where the record lies in bytes, that is its index times 36.
        EXPECT_EQ(offset, static_cast<std::uint64_t>(it - records.begin()) * 36) << x;
        worst = std::max(worst, fake_data().reads - readsBefore);
    }
    EXPECT_LE(worst, bound);
    OSCTMAP_sExtentRecordType found{};
    std::uint64_t offset = 0;
    // The extents end at size, so x == size is the first offset outside them.
    EXPECT_EQ(locate(s, size, size, kCount, &found, &offset), OSCLT_ERR_PAST_EXTENT);
}

TEST(VederiviCatMapExtent, LocatorCacheAndEdges) {
    FakeGuard fakes;
    CatMapDataSession s;
    // Records 0..3 cover [100, 140) with a gap at [120, 125).
    const std::vector<OSCTMAP_sExtentRecordType> records = {
        {100, 10, 0, 0, 0}, {110, 10, 0, 1, 0}, {125, 5, 0, 2, 0}, {130, 10, 0, 3, 0}};
    fake_data().bytes = stored(records);
    OSCTMAP_sExtentRecordType found{};
    std::uint64_t offset = 0;

    // Wrong mode first.
    osCltData_SeekToReadBytes(s.handle(), 0, true, 4096);
    EXPECT_EQ(locate(s, 105, 0, 4, &found, &offset), OSCLT_ERR_NOT_IN_READ_MODE);

    high_bandwidth(s);
    // Forgets the seek made by high_bandwidth, so that the list compared below holds just those of
    // the locate call.
    fake_data().seekOffsets.clear();
    ASSERT_EQ(locate(s, 112, 0, 4, &found, &offset), 0);
    EXPECT_EQ(fake_data().seekOffsets, std::vector<std::uint64_t>{0});  // no size given: record 0 first
    EXPECT_EQ(found.DataObjectID, 1u);
    EXPECT_EQ(offset, 36u);
    const int reads = fake_data().reads;
    ASSERT_EQ(locate(s, 119, 0, 4, &found, &offset), 0);  // the same record, from the cache
    EXPECT_EQ(offset, 36u);
    ASSERT_EQ(locate(s, 135, 0, 4, &found, &offset), 0);  // another record of the cached block
    EXPECT_EQ(found.DataObjectID, 3u);
    // An unchanged read count proves that both lookups were answered from the block loaded for
    // offset 112.
    EXPECT_EQ(fake_data().reads, reads);

    // Record 1 ends at 120 and record 2 starts at 125, so 122 lies within the block's range but in
    // no record. Offsets 99 and 140 lie outside the range and get the not-found status instead.
    EXPECT_EQ(locate(s, 122, 0, 4, &found, &offset), OSCLT_ERR_INTERNAL_ERROR);  // a gap inside the block
    EXPECT_EQ(locate(s, 99, 0, 4, &found, &offset), OSCLT_ERR_COMPOUNDMAP_LOGICAL_OFFSET_NOT_FOUND);
    EXPECT_EQ(locate(s, 140, 0, 4, &found, &offset), OSCLT_ERR_COMPOUNDMAP_LOGICAL_OFFSET_NOT_FOUND);
    // Giving the size changes the answer for the same offset: 140 is then known to be past the
    // end.
    EXPECT_EQ(locate(s, 140, 140, 4, &found, &offset), OSCLT_ERR_PAST_EXTENT);
    EXPECT_EQ(locate(s, 100, 0, 0, &found, &offset), OSCLT_CLTERR_NULL_PARAMETER);
    EXPECT_EQ(locate(s, 100, 0, 4, nullptr, &offset), OSCLT_CLTERR_NULL_PARAMETER);
}

TEST(VederiviCatMapExtent, EmptyBlocksEndTheSearch) {
    FakeGuard fakes;
    CatMapDataSession s(OSCLT_LOG_LEVEL_ERROR);
    std::uint64_t size = 0;
    const std::vector<OSCTMAP_sExtentRecordType> records = contiguous(5000, 5, &size);
    fake_data().bytes = stored(records);
    high_bandwidth(s);
    OSCTMAP_sExtentRecordType found{};
    std::uint64_t offset = 0;
    // The caller claims far more records than are stored: probes past the end read nothing.
    for (const std::uint64_t x : {size - 1, size / 2, std::uint64_t{0}}) {
        SCOPED_TRACE(x);
        // Empties the cache, so that a block kept from the previous offset cannot answer and each
        // lookup has to search the stored records.
        s.catmap().NumberExtentRecordCached = 0;
        const int readsBefore = fake_data().reads;
        ASSERT_EQ(locate(s, x, size, 1'000'000, &found, &offset), 0);
        EXPECT_TRUE(covers_check(found, x));
        EXPECT_LT(fake_data().reads - readsBefore, 40);
    }
    s.catmap().NumberExtentRecordCached = 0;
    // With size 0 there is no end to compare against, so the search itself has to find that
    // nothing covers this offset, although most of the claimed records do not exist.
    EXPECT_EQ(locate(s, size + 5, 0, 1'000'000, &found, &offset),
              OSCLT_ERR_COMPOUNDMAP_LOGICAL_OFFSET_NOT_FOUND);
}

TEST(VederiviCatMapExtent, WritingRecordsDropsTheCachedBlock) {
    FakeGuard fakes;
    CatMapDataSession s;
    std::vector<OSCTMAP_sExtentRecordType> records = {{0, 10, 0, 1, 0}, {10, 10, 0, 2, 0}};
    ASSERT_EQ(osCltData_CompoundMap_WriteExtentRecords(s.handle(), 2, records.data()), 0);
    high_bandwidth(s);
    OSCTMAP_sExtentRecordType found{};
    std::uint64_t offset = 0;
    ASSERT_EQ(locate(s, 15, 20, 2, &found, &offset), 0);
    EXPECT_EQ(found.DataObjectID, 2u);
    // The block cached by the first locate still holds id 2. Reading 9 after the rewrite proves
    // that the write discarded it.
    records[1].DataObjectID = 9;
    // Moves back to the start so that the second write replaces the two records instead of
    // following them.
    fake_data().writePosition = 0;
    ASSERT_EQ(osCltData_CompoundMap_WriteExtentRecords(s.handle(), 2, records.data()), 0);
    high_bandwidth(s);
    ASSERT_EQ(locate(s, 15, 20, 2, &found, &offset), 0);
    EXPECT_EQ(found.DataObjectID, 9u);
    // A framing error from the transport reaches the caller as a general internal error.
    fake_data().writeStatus = EOSCLT_MOD_TRANSPORT_FRAMING_UINT_SIZE_ERROR;
    EXPECT_EQ(osCltData_CompoundMap_WriteExtentRecords(s.handle(), 2, records.data()),
              OSCLT_ERR_INTERNAL_ERROR);
}

}  // namespace
