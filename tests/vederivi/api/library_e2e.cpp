// The library end to end through its public calls against the simulator: an object
// written in low and in high bandwidth and restored through the read-ahead ramp, with
// random and with repeated bytes; a second low-bandwidth write of the same bytes sends no
// chunk data. A CompoundMap catalog written through a data session and an offset located
// in it.
// VEDERIVI_E2E_MIB sets the size (default 32 MiB; 256 for the full run).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/api_sim_fixture.hpp"
#include "vederivi/osclt_catmap.h"

namespace {

using api_sim::ApiSimTest;
using api_sim::kStore;

constexpr std::uint32_t kMiB = 1u << 20;
constexpr std::uint8_t kOpStoreSection = 45;

std::uint32_t size_mib() {
    const char* v = std::getenv("VEDERIVI_E2E_MIB");
    const long n = v != nullptr ? std::strtol(v, nullptr, 10) : 0;
    return n > 0 ? static_cast<std::uint32_t>(n) : 32;
}

// The bytes of MiB number `block`: random ones, or one random MiB over and over.
void fill_block(std::vector<std::uint8_t>& out, std::uint32_t block, bool repeated) {
    std::uint64_t x = 0x9E3779B97F4A7C15ull * ((repeated ? 0 : block) + 1);
    for (std::size_t i = 0; i < out.size(); i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(out.data() + i, &x, 8);
    }
}

class LibraryTest : public ApiSimTest {
  protected:
    void SetUp() override {
        ApiSimTest::SetUp();
        start();
        seed_plain();
        for (const char* key : {"low", "again", "high", "catalog"}) {
            OSCMN_sObjectType o = object_record(OSCMN_DEDUPEMODE_VARIABLE_BLOCK_DEDUPE, 0);
            api_sim::set_text(o.Key, key);
            ASSERT_EQ(sim->model(0).create_object(kStore, o), 0);
        }
    }

    void write_object(const std::string& object, bool low, bool repeated) {
        OSCLT_sSessionHandleType h{};
        ASSERT_EQ(open_data(&h, nullptr, object), 0);
        ASSERT_EQ(osCltData_SeekToWriteBytes(&h, 0, true, low, low ? 4 * kMiB : 2 * kMiB), 0);
        std::vector<std::uint8_t> block(kMiB);
        for (std::uint32_t i = 0; i < size_mib(); ++i) {
            fill_block(block, i, repeated);
            OSCMN_sBufferType b{kMiB, block.data()};
            ASSERT_EQ(osCltData_WriteBytes(&h, &b), 0) << "MiB " << i;
        }
        OSCMN_sObjectDataJobType job{};
        ASSERT_EQ(close_data(&h, &job), 0);
        const auto rec = sim->model(0).object(kStore, object);
        ASSERT_TRUE(rec.has_value());
    }

    // Reads the object back through the ramp in calls of 1 MiB and compares every byte.
    void read_back(const std::string& object, bool repeated) {
        OSCLT_sSessionHandleType h{};
        ASSERT_EQ(open_data(&h, nullptr, object), 0);
        ASSERT_EQ(osCltData_SeekToReadBytes(&h, 0, false, 2 * kMiB), 0);
        std::vector<std::uint8_t> want(kMiB), got(kMiB);
        for (std::uint32_t i = 0; i < size_mib(); ++i) {
            fill_block(want, i, repeated);
            OSCMN_sBufferType b{kMiB, got.data()};
            ASSERT_EQ(osCltData_ReadBytes(&h, &b), 0) << object << " MiB " << i;
            ASSERT_EQ(b.BufferSize, kMiB);
            ASSERT_TRUE(got == want) << object << " differs in MiB " << i;
        }
        // Nothing past the end: -3208, or (the simulator answers a read at the very end with
        // an empty partial reply) -3207 with no byte.
        OSCMN_sBufferType b{kMiB, got.data()};
        const std::int32_t end = osCltData_ReadBytes(&h, &b);
        EXPECT_TRUE(end == OSCLT_ERR_PAST_EXTENT || (end == OSCLT_ERR_PARTIAL_DATA && b.BufferSize == 0)) << end;
        // The ramp reached the size the seek asked for.
        EXPECT_EQ(data_context(h)->CurrentAgreedDataBufferSize, 2 * kMiB);
        ASSERT_EQ(close_data(&h), 0);
    }

    void run(bool repeated) {
        write_object("low", true, repeated);
        sim->clear_received(0);
        read_back("low", repeated);

        // The same bytes again: every chunk is on the store already.
        const std::size_t chunks = sim->model(0).chunk_count();
        write_object("again", true, repeated);
        EXPECT_EQ(sim->model(0).chunk_count(), chunks);
        std::size_t chunkBytes = 0;
        int stores = 0;
        for (const auto& f : sim->received(0))
            if (f.port == api_sim::Port::Data && !f.body.empty() && f.body[0] == kOpStoreSection) {
                ++stores;
                chunkBytes += f.payload.size();
            }
        EXPECT_EQ(chunkBytes, 0u) << stores << " store frames";
        sim->clear_received(0);
        read_back("again", repeated);
        ASSERT_EQ(sim->model(0).delete_object(kStore, "again"), 0);

        write_object("high", false, repeated);
        sim->clear_received(0);
        read_back("high", repeated);
    }
};

TEST_F(LibraryTest, RandomBytesRoundTripInBothBandwidths) { run(false); }

TEST_F(LibraryTest, RepeatedBytesRoundTripInBothBandwidths) { run(true); }

// Extent records stored in a catalog object through the byte calls, read back, and the
// record covering a logical offset found by the locator's probes over real reads.
TEST_F(LibraryTest, CompoundMapOffsetsAreLocatedInAStoredCatalog) {
    constexpr std::uint32_t kRecords = 6000;  // a few locator blocks of records
    std::vector<OSCTMAP_sExtentRecordType> records(kRecords);
    std::uint64_t at = 0, x = 88172645463325252ull;
    for (std::uint32_t i = 0; i < kRecords; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        const std::uint64_t size = (x % 50 == 0) ? 1 + x % 50'000'000 : 1 + x % 4096;
        records[i] = {at, size, size / 3, i % 5, x % (1ull << 40)};
        at += size;
    }
    const std::uint64_t logicalSize = at;

    OSCLT_sSessionHandleType h{};
    ASSERT_EQ(open_data(&h, nullptr, "catalog"), 0);
    ASSERT_EQ(osCltData_SeekToWriteBytes(&h, 0, true, false, 1048576), 0);
    ASSERT_EQ(osCltData_CompoundMap_WriteExtentRecords(&h, kRecords, records.data()), 0);
    ASSERT_EQ(close_data(&h), 0);

    ASSERT_EQ(open_data(&h, nullptr, "catalog"), 0);
    ASSERT_EQ(osCltData_SeekToReadBytes(&h, 0, false, 1048576), 0);
    std::vector<OSCTMAP_sExtentRecordType> back(kRecords + 1);
    std::uint32_t n = 0;
    const std::int32_t read = osCltData_CompoundMap_ReadExtentRecords(&h, kRecords + 1, back.data(), &n);
    EXPECT_TRUE(read == 0 || read == OSCLT_ERR_PARTIAL_DATA) << read;
    ASSERT_EQ(n, kRecords);
    auto same = [](const OSCTMAP_sExtentRecordType& a, const OSCTMAP_sExtentRecordType& b) {
        return a.LogicalOffset == b.LogicalOffset && a.ExtentSize == b.ExtentSize && a.ExtentStored == b.ExtentStored &&
               a.DataObjectID == b.DataObjectID && a.DataObjectOffset == b.DataObjectOffset;
    };
    for (std::uint32_t i = 0; i < kRecords; ++i) ASSERT_TRUE(same(back[i], records[i])) << i;

    for (std::uint32_t i : {0u, 1u, 2999u, 3000u, 4321u, kRecords - 1, 17u, 5000u}) {
        for (const std::uint64_t offset : {records[i].LogicalOffset, records[i].LogicalOffset + records[i].ExtentSize - 1}) {
            SCOPED_TRACE(offset);
            OSCTMAP_sExtentRecordType found{};
            std::uint64_t where = 0;
            ASSERT_EQ(osCltData_CompoundMap_LocateExtentRecordForLogicalOffset(&h, offset, logicalSize, kRecords,
                                                                               &found, &where),
                      0);
            EXPECT_EQ(where, std::uint64_t{i} * 36);
            EXPECT_TRUE(same(found, records[i]));
        }
    }
    ASSERT_EQ(close_data(&h), 0);
}

}  // namespace
