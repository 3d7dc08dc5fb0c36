// The WIP manifest and its extent cache: loading, checks, repair, search, truncation,
// validation and insertion, with the stored manifest checked against the tests' encoder.
#include "wip_session.hpp"

namespace {

using namespace wipt;

TEST(WipManifest, LoadChecks) {
    struct Case {
        const char* what;
        Bytes manifestBytes;
        std::uint64_t dataSize;
        std::int32_t want;
        std::uint32_t records;
    };
    const Bytes one = manifest({{0, 0, 4096}});
    const Bytes cut(one.begin(), one.end() - 1);
    Bytes extra = one;
    extra.push_back(0);
    const std::vector<Case> cases = {
        {"24 bytes", cut, 4096, OSCLT_ERR_INTERNAL_ERROR, 0},
        {"25 bytes", one, 4096, 0, 1},
        {"26 bytes", extra, 4096, OSCLT_ERR_INTERNAL_ERROR, 0},
        {"first at physical 8", manifest({{0, 8, 4096}}), 4104, OSCLT_ERR_INTERNAL_ERROR, 0},
        {"touching", manifest({{0, 0, 4096}, {4096, 4096, 4096}}), 8192, 0, 2},
        {"logical overlap", manifest({{0, 0, 4096}, {4095, 4096, 4096}}), 8192, OSCLT_ERR_INTERNAL_ERROR, 0},
        {"physical overlap", manifest({{0, 0, 4096}, {8192, 4095, 4096}}), 8191, OSCLT_ERR_INTERNAL_ERROR, 0},
        {"zero size", manifest({{0, 0, 4096}, {8192, 4096, 0}}), 4096, OSCLT_ERR_INTERNAL_ERROR, 0},
        {"data missing", manifest({{0, 0, 4096}}), 4000, OSCLT_ERR_INTERNAL_ERROR, 0},
    };
    for (const Case& c : cases) {
        WipSession t;
        t.workers.object.assign(12288, 0);
        t.store.put_sp(767, 65536, c.manifestBytes);
        t.store.put_sp(512, 4096, Bytes(c.dataSize, 1));
        t.open(12288);
        std::uint64_t size = 0;
        EXPECT_EQ(t.check(&size), c.want) << c.what;
        EXPECT_EQ(t.w().WIPMode, c.want == 0) << c.what;
        if (c.want == 0) {
            EXPECT_EQ(t.w().ExtentRecordCacheSize, c.records) << c.what;
            EXPECT_EQ(size, 12288u);
        }
    }
}

TEST(WipManifest, MoreRecordsThanTheCacheHoldsAreRefused) {
    WipSession t;
    std::vector<Extent> records;
    for (std::uint64_t k = 0; k < 20001; ++k) records.push_back({k * 2, k, 1});
    t.seed(Bytes(40002, 0), records, Bytes(20001, 1));
    t.open(40002);
    EXPECT_EQ(t.check(), OSCLT_ERR_INTERNAL_ERROR);
    EXPECT_FALSE(t.w().WIPMode);
    EXPECT_EQ(t.w().pExtentRecordCache, nullptr);
}

TEST(WipManifest, StatRecordsAreMatchedById) {
    WipSession t;
    t.seed(Bytes(8192, 0), {{0, 0, 4096}}, Bytes(4096, 1));
    t.open(8192);
    t.store.knobs.spStatSwapped = true;
    ASSERT_EQ(t.check(), 0);
    EXPECT_EQ(t.w().ManifestPartition.PartitionSize, 25u);
    EXPECT_EQ(t.w().WIPExtentPartition.PartitionSize, 4096u);
    EXPECT_EQ(t.server(512).size(), 4096u);
}

TEST(WipManifest, RepairOfAnObjectCutShorter) {
    const std::vector<Extent> records = {{0, 0, 8192}, {8192, 8192, 8192}};
    const Bytes data = random_bytes(16384, 1);
    {
        WipSession t;
        t.seed(Bytes(10000, 0), records, data);
        t.open(10000);
        ASSERT_EQ(t.check(), 0);
        EXPECT_EQ(t.cache(), (std::vector<Extent>{{0, 0, 8192}, {8192, 8192, 1808}}));
        EXPECT_EQ(t.server(767), manifest({{0, 0, 8192}, {8192, 8192, 1808}}));
        EXPECT_EQ(t.server(512), slice(data, 0, 10000));
    }
    {
        WipSession t;
        t.seed(Bytes(10000, 0), records, data);
        t.open(10000, true);
        wip::Ctx& w = t.w();
        bool isWIP = false;
        ASSERT_EQ(wip::osCltWIPPrv_CheckIfWIPObject(&w, t.d->pScratchPadContext, &isWIP), 0);
        ASSERT_TRUE(isWIP);
        w.pExtentRecordCache = static_cast<Extent*>(std::calloc(OSCMNI_WIP_EXTENT_CACHE_ENTRY_MAX, sizeof(Extent)));
        EXPECT_EQ(wip::osCltWIPPrv_ReadFromWIPManifestPartition(&w, t.d->pScratchPadContext, nullptr, 49),
                  OSCLT_ERR_INTERNAL_ERROR);
        EXPECT_EQ(t.store.spData[767].bytes, manifest(records));
        EXPECT_EQ(t.store.spData[512].bytes, data);
    }
}

TEST(WipManifest, Search) {
    WipSession t;
    wip::Ctx& w = t.w();
    std::vector<Extent> records = {{100, 0, 4096}, {8192, 4096, 4096}};
    w.pExtentRecordCache = records.data();
    struct Case {
        std::uint64_t offset;
        std::uint32_t index;
        bool found;
    };
    w.ExtentRecordCacheSize = 0;
    std::uint32_t index = 9;
    bool found = true;
    wip::osCltWIPPrv_LocateLogicalOffsetInWIPExtentCache(&w, 5, &index, &found);
    EXPECT_EQ(index, 0u);
    EXPECT_FALSE(found);
    w.ExtentRecordCacheSize = 2;
    for (const Case c : {Case{8192, 1, true}, Case{4196, 1, false}, Case{20000, 2, false}, Case{0, 0, false},
                         Case{100, 0, true}, Case{12287, 1, true}}) {
        wip::osCltWIPPrv_LocateLogicalOffsetInWIPExtentCache(&w, c.offset, &index, &found);
        EXPECT_EQ(index, c.index) << c.offset;
        EXPECT_EQ(found, c.found) << c.offset;
    }
    w.pExtentRecordCache = nullptr;
}

TEST(WipManifest, TruncationCutsBothPartitions) {
    for (std::uint64_t at : {6000u, 0u}) {
        WipSession t;
        const Bytes data = random_bytes(8192, 2);
        t.seed(Bytes(8192, 0), {{0, 0, 4096}, {4096, 4096, 4096}}, data);
        t.open(8192);
        ASSERT_EQ(t.check(), 0);
        t.w().WIPWriteMode = true;
        ASSERT_EQ(wip::osCltWIPPrv_TruncateWIPManifest(t.d.get(), at), 0);
        if (at == 6000) {
            EXPECT_EQ(t.cache(), (std::vector<Extent>{{0, 0, 4096}, {4096, 4096, 1904}}));
            EXPECT_EQ(t.server(767), manifest({{0, 0, 4096}, {4096, 4096, 1904}}));
            EXPECT_EQ(t.server(512), slice(data, 0, 6000));
        } else {
            EXPECT_TRUE(t.cache().empty());
            EXPECT_TRUE(t.server(767).empty());
            EXPECT_TRUE(t.server(512).empty());
        }
        EXPECT_EQ(t.w().ManifestPartition.PartitionSize, at == 0 ? 0u : 49u);
    }
}

TEST(WipManifest, Validation) {
    struct Case {
        std::uint64_t M, S, D;
        bool copyDestination;
        std::int32_t want;
        bool valid, load;
        std::uint64_t manifestAfter, dataAfter;
    };
    const Bytes m = manifest({{0, 0, 50}, {60, 50, 40}});  // 49 bytes
    for (const Case c : {Case{49, 100, 90, false, 0, true, true, 49, 90},
                         Case{49, 100, 0, false, OSCLT_ERR_INTERNAL_ERROR, false, false, 49, 0},
                         Case{49, 0, 0, false, 0, true, false, 0, 0},
                         Case{49, 0, 90, false, 0, true, false, 0, 0},
                         Case{49, 0, 90, true, 0, false, false, 49, 90},
                         Case{0, 100, 90, false, 0, true, false, 0, 0},
                         Case{0, 100, 0, false, 0, true, false, 0, 0}}) {
        WipSession t;
        if (c.M != 0) t.store.put_sp(767, 65536, m);
        if (c.D != 0) t.store.put_sp(512, 4096, Bytes(c.D, 1));
        t.open(c.S);
        wip::Ctx& w = t.w();
        w.ManifestPartition.PartitionSize = c.M;
        w.WIPExtentPartition.PartitionSize = c.D;
        bool valid = !c.valid, load = !c.load;
        EXPECT_EQ(wip::osCltWIPPrv_isValidWIPObject(&w, t.d->pScratchPadContext, c.copyDestination, &valid, &load), c.want);
        EXPECT_EQ(valid, c.valid);
        EXPECT_EQ(load, c.load);
        EXPECT_EQ(t.store.spData[767].bytes.size(), c.manifestAfter);
        EXPECT_EQ(t.store.spData[512].bytes.size(), c.dataAfter);
        if (c.want != 0) {
            EXPECT_EQ(w.ManifestPartition.PartitionId, 0u);
            EXPECT_FALSE(w.WIPChecked);
        }
    }
}

TEST(WipInsert, ZeroFilledExtentAtTheEnd) {
    WipSession t;
    t.d->ObjectStorageModeOnOpen.DedupeMode = OSCMN_DEDUPEMODE_FIXED_BLOCK_DEDUPE;
    t.d->ObjectStorageModeOnOpen.FixedBlockSizeUsed = 4096;
    const Bytes object = random_bytes(4096, 3);
    t.seed(object, {}, {});
    t.open(4096);
    ASSERT_EQ(osCltDataPrv_SeekToWriteBytesLocked(t.d.get(), 4096, false, false, 1 << 20, nullptr, nullptr, 0), 0);
    // Unaligned or not at the end: refused.
    OSCMN_sExtentType x{4096, 100};
    EXPECT_EQ(osCltWIP_InsertWIPExtent(&t.handle, &x), OSCLT_ERR_FIXED_BLOCK_STORAGE_MODE_REQUIRES_BLOCK_ALIGNED_ACCESS);
    x = {8192, 8192};
    EXPECT_EQ(osCltWIP_InsertWIPExtent(&t.handle, &x), OSCLT_ERR_OPERATION_NOT_SUPPORTED);
    x = {4096, 8192};
    ASSERT_EQ(osCltWIP_InsertWIPExtent(&t.handle, &x), 0);
    Bytes want = object;
    want.insert(want.end(), 8192, 0);
    EXPECT_EQ(t.workers.object, want);
    EXPECT_EQ(t.w().ObjectSize, 12288u);
    EXPECT_EQ(t.w().ObjectOffset, 4096u);
    EXPECT_TRUE(t.w().WIPInterceptWrite);
    EXPECT_TRUE(t.w().WIPMode && t.w().WIPWriteMode);
    EXPECT_EQ(t.server(512), Bytes(8192, 0));
    EXPECT_EQ(t.server(767), manifest({{4096, 0, 8192}}));
    EXPECT_EQ(t.d->APICallCount[24], 3u);
}

TEST(WipInsert, FullCacheIsRefused) {
    WipSession t;
    t.seed(Bytes(4096, 1), {}, {});
    t.open(4096);
    ASSERT_EQ(osCltDataPrv_SeekToWriteBytesLocked(t.d.get(), 4096, false, true, 1 << 20, nullptr, nullptr, 0), 0);
    OSCMN_sExtentType x{4096, 10};
    ASSERT_EQ(osCltWIP_InsertWIPExtent(&t.handle, &x), 0);
    t.w().ExtentRecordCacheSize = OSCMNI_WIP_EXTENT_CACHE_ENTRY_MAX;
    t.w().ObjectOffset = t.w().ObjectSize;
    x = {t.w().ObjectSize, 10};
    EXPECT_EQ(osCltWIP_InsertWIPExtent(&t.handle, &x), OSCLT_ERR_OPERATION_NOT_SUPPORTED);
    t.w().ExtentRecordCacheSize = 1;
}

TEST(WipSetup, ObjectWithoutWIPAndDuplication) {
    {
        WipSession t;
        t.seed(Bytes(5000, 1), {}, {});
        t.open(5000);
        std::uint64_t size = 0;
        ASSERT_EQ(t.check(&size), 0);
        EXPECT_EQ(size, 5000u);
        EXPECT_FALSE(t.w().WIPMode);
        EXPECT_TRUE(t.w().WIPChecked);
    }
    {
        WipSession t;
        t.seed(Bytes(8192, 0), {{0, 0, 4096}}, Bytes(4096, 1));
        t.open(8192);
        t.team->DataSegmentDuplication = 1;
        EXPECT_EQ(t.check(), OSCLT_ERR_OPERATION_NOT_SUPPORTED);
        EXPECT_FALSE(t.w().WIPMode);
    }
    {
        WipSession t;  // not idle
        t.seed(Bytes(10, 1), {}, {});
        t.open(10);
        t.d->CurrentState = OSCLTDATAPRV_HIGH_BW_READ_STATE;
        EXPECT_EQ(t.check(), OSCLT_ERR_OPERATION_NOT_SUPPORTED);
        OSCLT_sSessionHandleType bad{};
        std::uint64_t size = 0;
        EXPECT_EQ(osCltWIP_CheckWIPManifest(&bad, &size), OSCLT_CLTERR_INVALID_SESSION_HANDLE);
    }
}

}  // namespace
