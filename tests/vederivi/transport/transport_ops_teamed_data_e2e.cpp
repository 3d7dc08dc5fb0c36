// Bids, skips and regions against the appliance simulator in strict mode: a bid counted
// against the member's chunks, skips that keep the member's position and leave a hole,
// regions of data and holes never more than asked, and a region count over the array.
#include <openssl/sha.h>

#include <array>

#include "transport_ops_fixture.hpp"

namespace {

using ops_test::key;
using ops_test::set;
using ops_test::StoreArgs;

class TeamedDataOpsTest : public ops_test::OpsSimTest {
  protected:
    void seed(int v) {
        open(v);
        StoreArgs s;
        ASSERT_EQ(create("store", s), 0);
        for (const char* k : {"obj", "parent"}) {
            OSCMN_sObjectType o{};
            o.Key = key(k);
            ASSERT_EQ(sim->model(0).create_object("store", o), 0);
        }
        ASSERT_EQ(sim->model(0).write_bytes("store", "parent", 0, std::vector<std::uint8_t>(100, 7)), 0);
        open_data();
        ASSERT_EQ(start_job("store", "obj"), 0);
    }
    // A one-chunk section of 1000 bytes at offset 0, matched and stored; its SHA-1.
    std::array<std::uint8_t, 20> store_section() {
        std::vector<std::uint8_t> chunk(1000);
        for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<std::uint8_t>(i * 3);
        std::array<std::uint8_t, 20> sha{};
        SHA1(chunk.data(), chunk.size(), sha.data());
        std::vector<std::uint8_t> manifest(sha.begin(), sha.end());
        manifest.push_back(1000 >> 8);
        manifest.push_back(1000 & 0xFF);
        std::vector<std::uint8_t> records = manifest;
        records.push_back(0);
        records.insert(records.end(), chunk.begin(), chunk.end());
        std::uint32_t a = 0, b = 0, c = 0, n = 0;
        std::uint16_t o = 0;
        std::uint8_t echoed = 0, version = 0, stored = 0, last = 0;
        EXPECT_EQ(osCltTrnData_ObjectSeekToWriteSections(data, &member, 0, true, false, 1u << 20, 65536, 1u << 20, 4,
                                                         &a, &b, &c, &o),
                  0);
        std::vector<std::uint8_t> unmatched(22);
        OSCMN_sBufferType um{22, unmatched.data()};
        const OSCMN_sBufferType m{22, manifest.data()};
        EXPECT_EQ(osCltTrnData_ObjectMatchSection(data, &member, 1, 0, 1000, 1, 1, &m, 22, &echoed, &n, &version, &um),
                  0);
        const OSCMN_sBufferType cd{static_cast<std::uint32_t>(records.size()), records.data()};
        EXPECT_EQ(osCltTrnData_ObjectStoreSection(data, &member, 1, 0, 1000, 1, 1, 1, 1, true, &cd, cd.BufferSize,
                                                  &echoed, &stored, &last),
                  0);
        return sha;
    }
    template <class Call>
    std::int32_t sized(std::uint8_t op, int v, std::uint32_t k, std::uint32_t payload, Call call) {
        return OpsSimTest::sized(simtest::teamed_data_frame_sizes(k), op, v, payload, call);
    }
    std::int32_t regions(std::uint32_t arraySize, const char* parent) {
        regionArray.assign(arraySize, OSCMNI_sTeamMemberObjectRegionType{});
        const OSCMN_sExtentType e{0, 2000};
        const OSCMN_sKeyType pk = key(parent);
        return osCltTrnData_TeamedObjectGetExtentRegions(data, &member, &e, arraySize, &pk, &blank, &partialData,
                                                         &partialResults, &actual, &count, regionArray.data());
    }

    std::vector<OSCMNI_sTeamMemberObjectRegionType> regionArray;
    bool blank = false, partialData = false, partialResults = false;
    OSCMN_sExtentType actual{};
    std::uint32_t count = 0;
};

TEST_F(TeamedDataOpsTest, BidSkipRegionsFromVersionSix) {
    for (int v = 6; v <= 11; ++v) {
        SCOPED_TRACE("version " + std::to_string(v));
        seed(v);
        const auto sha = store_section();

        // Two 8-byte keys: the stored chunk's and one the member lacks.
        std::vector<std::uint8_t> keys(sha.begin(), sha.begin() + 8);
        keys.insert(keys.end(), 8, 0xEE);
        const OSCMN_sBufferType km{16, keys.data()};
        std::vector<std::uint8_t> matched(16);
        OSCMN_sBufferType mm{16, matched.data()};
        OSCMNI_sBidSpaceStatisticsType space{};
        std::uint8_t echoed = 0, version = 0, stored = 9, last = 9;
        std::uint32_t n = 0;
        ASSERT_EQ(sized(65, v, 0, 8,
                        [&] {
                            return osCltTrnData_TeamedObjectBidSection(data, &member, 7, 1000, 500, 2, 8, 1, &km, 16,
                                                                       &space, &echoed, &n, &version, &mm);
                        }),
                  0);
        EXPECT_EQ(echoed, 7);
        EXPECT_EQ(n, 1u);
        ASSERT_EQ(mm.BufferSize, 8u);
        EXPECT_TRUE(std::equal(sha.begin(), sha.begin() + 8, matched.begin()));
        EXPECT_EQ(space.ServerDiskCapacity, sim->properties(0).DiskCapacity);
        EXPECT_EQ(space.ObjectStoreUserDataStored, 1100u);

        // The next section goes to another member: this one skips both phases and holds a hole.
        ASSERT_EQ(sized(66, v, 0, 0,
                        [&] {
                            return osCltTrnData_TeamedObjectSkipSection(data, &member, 7, 1000, 500, false, &echoed,
                                                                        &stored, &last);
                        }),
                  0);
        EXPECT_EQ(echoed, 7);
        ASSERT_EQ(osCltTrnData_TeamedObjectSkipSection(data, &member, 7, 1000, 500, true, &echoed, &stored, &last), 0);
        EXPECT_EQ(stored, 1);
        EXPECT_EQ(last, 7);
        EXPECT_EQ(osCltTrnData_TeamedObjectSkipSection(data, &member, 8, 9999, 500, false, &echoed, &stored, &last),
                  OSCLT_ERR_PIPELINE_OFFSET_MISMATCH);

        // Regions of 0..2000: data, then the hole; past the object's end.
        ASSERT_EQ(sized(68, v, 2, 0, [&] { return regions(4, ""); }), 0);
        ASSERT_EQ(count, 2u);
        EXPECT_TRUE(regionArray[0].HasData);
        EXPECT_EQ(regionArray[0].Size, 1000u);
        EXPECT_FALSE(regionArray[1].HasData);
        EXPECT_EQ(regionArray[1].TeamedObjectOffset, 1000u);
        EXPECT_EQ(regionArray[1].Size, 500u);
        EXPECT_TRUE(partialData);
        EXPECT_FALSE(partialResults);
        EXPECT_EQ(actual.Size, 1500u);
        ASSERT_EQ(regions(1, ""), 0);
        EXPECT_EQ(count, 1u);
        EXPECT_TRUE(partialResults);
        if (v >= 7) {
            ASSERT_EQ(regions(4, "nothere"), 0);
            EXPECT_TRUE(blank);
        }

        // Byte-mode skips keep the position.
        std::uint32_t agreed = 0;
        ASSERT_EQ(osCltTrnData_ObjectSeekToReadBytes(data, &member, 0, 65536, &agreed), 0);
        bool partial = true;
        ASSERT_EQ(sized(67, v, 0, 0, [&] { return osCltTrnData_TeamedObjectSkipBytes(data, &member, 0, 100, &partial); }),
                  0);
        EXPECT_FALSE(partial);
        ASSERT_EQ(osCltTrnData_TeamedObjectSkipBytes(data, &member, 100, 2000, &partial), 0);
        EXPECT_TRUE(partial);
        EXPECT_EQ(osCltTrnData_TeamedObjectSkipBytes(data, &member, 5, 1, &partial),
                  OSCLT_ERR_PIPELINE_OFFSET_MISMATCH);

        const OSCMN_sKeyType pk = key("parent");
        OSCMN_sObjectKeyExtentType pe{};
        pe.ObjectKey = pk;
        pe.ObjectExtent = {50, 100};
        if (v >= 7) {
            OSCMN_sObjectType parent{};
            ASSERT_EQ(osCltTrnData_ObjectOpenParent(data, &member, &pk, &parent), 0);
            ASSERT_EQ(osCltTrnData_ObjectSeekToReadParentExtents(data, &member, false, 65536, &agreed), 0);
            ASSERT_EQ(sized(76, v, 0, 0,
                            [&] { return osCltTrnData_TeamedObjectSkipParentExtentBytes(data, &member, &pe, &partial); }),
                      0);
            EXPECT_TRUE(partial);
        } else {
            const std::size_t sent = sim->received(0).size();
            EXPECT_EQ(osCltTrnData_TeamedObjectSkipParentExtentBytes(data, &member, &pe, &partial),
                      OSCLT_ERR_OPERATION_NOT_SUPPORTED);
            EXPECT_EQ(sim->received(0).size(), sent);
        }
        EXPECT_NE(data->SocketFD, -1);
        EXPECT_TRUE(sim->violations().empty()) << sim->violations().front().what;
        osCltTrnData_CloseDataSession(&data);
        osCltTrnCmd_CloseCommandSession(&cmd);
    }
}

// Holes recorded one section at a time come back as one region per run of them, as an
// appliance reports them; data between holes keeps its own region.
TEST_F(TeamedDataOpsTest, AdjacentHolesComeBackAsOneRegion) {
    seed(7);
    store_section();  // data 0..1000
    auto& model = sim->model(0);
    ASSERT_EQ(model.record_hole("store", "obj", 1000, 300), 0);
    ASSERT_EQ(model.record_hole("store", "obj", 1300, 200), 0);
    ASSERT_EQ(model.record_hole("store", "obj", 1500, 500), 0);
    ASSERT_EQ(regions(4, ""), 0);
    ASSERT_EQ(count, 2u);
    EXPECT_TRUE(regionArray[0].HasData);
    EXPECT_EQ(regionArray[0].Size, 1000u);
    EXPECT_FALSE(regionArray[1].HasData);
    EXPECT_EQ(regionArray[1].TeamedObjectOffset, 1000u);
    EXPECT_EQ(regionArray[1].Size, 1000u);
    EXPECT_EQ(actual.Size, 2000u);
    EXPECT_FALSE(partialResults);
    EXPECT_TRUE(sim->violations().empty()) << sim->violations().front().what;
}

// More regions than the array holds: the operation's own -1000, nothing written past the
// array, the connection kept.
TEST_F(TeamedDataOpsTest, RegionsOverTheArrayKeepTheConnection) {
    seed(7);
    store_section();
    vederivi_sim::Fault f;
    f.port = vederivi_sim::Port::Data;
    f.opcode = 68;
    f.kind = vederivi_sim::FaultKind::ByteOverwrite;
    f.offset = 62;  // the region count's low byte at version 7
    f.value = 5;
    sim->add_fault(0, f);
    EXPECT_EQ(regions(4, ""), OSCLT_ERR_INTERNAL_ERROR);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(regionArray[0].Size, 0u);
    EXPECT_NE(data->SocketFD, -1);
    ASSERT_EQ(regions(4, ""), 0);
    EXPECT_EQ(count, 1u);
}

}  // namespace
