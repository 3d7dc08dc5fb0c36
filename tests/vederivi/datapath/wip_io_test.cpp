// WIP copy calls and the intercepts of the byte-stream calls over WIP extents.
#include <algorithm>

#include "wip_session.hpp"

namespace {

using namespace wipt;

TEST(WipCopy, InsertWriteLocateAndRead) {
    for (bool writeBetween : {true, false}) {
        WipSession t;
        t.open(0);
        std::uint64_t size = 7;
        ASSERT_EQ(osCltWIP_Copy_CheckWIPManifest(&t.handle, true, &size), 0);
        EXPECT_EQ(size, 0u);
        EXPECT_FALSE(t.w().WIPMode);
        const OSCMN_sExtentType x{0, 4096};
        ASSERT_EQ(osCltWIP_Copy_InsertWIPExtent(&t.handle, 0, &x), 0);
        const Bytes data = random_bytes(4096, 4);
        if (writeBetween) {
            OSCMN_sBufferType b{4096, const_cast<std::uint8_t*>(data.data())};
            const Extent first = t.cache()[0];
            ASSERT_EQ(osCltWIP_Copy_WriteToWIPFile(&t.handle, &first, 0, &b, 1), 0);
        }
        ASSERT_EQ(osCltWIP_Copy_InsertWIPExtent(&t.handle, 8192, &x), 0);
        const std::vector<Extent> want = {{0, 0, 4096}, {8192, writeBetween ? 4096u : 0u, 4096}};
        EXPECT_EQ(t.cache(), want);
        ASSERT_EQ(osCltWIP_Copy_Flush(&t.handle), 0);
        EXPECT_EQ(t.store.spData[767].bytes, manifest(want));
        if (!writeBetween) continue;
        Bytes back(4096);
        OSCMN_sBufferType b{4096, back.data()};
        ASSERT_EQ(osCltWIP_Copy_ReadFromWIPFile(&t.handle, &want[0], 0, &b), 0);
        EXPECT_EQ(back, data);
        struct Case {
            std::uint64_t offset;
            bool found, last;
            Extent record;
        };
        for (const Case c : {Case{100, true, false, want[0]}, Case{8200, true, true, want[1]},
                             Case{5000, false, false, want[1]}, Case{20000, false, true, Extent{}}}) {
            Extent r{1, 1, 1};
            bool found = !c.found, last = false;
            ASSERT_EQ(osCltWIP_Copy_LocateLogicalOffsetInWIPExtentCache(&t.handle, c.offset, &r, &found, &last), 0);
            EXPECT_EQ(found, c.found) << c.offset;
            EXPECT_EQ(last, c.last) << c.offset;
            EXPECT_EQ(r, c.record) << c.offset;
        }
    }
}

TEST(WipCopy, WritesStopAtTheExtentsEnd) {
    WipSession t;
    t.open(0);
    std::uint64_t size = 0;
    ASSERT_EQ(osCltWIP_Copy_CheckWIPManifest(&t.handle, true, &size), 0);
    const OSCMN_sExtentType x{0, 12288};
    ASSERT_EQ(osCltWIP_Copy_InsertWIPExtent(&t.handle, 0, &x), 0);
    const Bytes data = random_bytes(16384, 5);
    std::vector<OSCMN_sBufferType> bufs;
    for (int k = 0; k < 4; ++k) bufs.push_back({4096, const_cast<std::uint8_t*>(data.data()) + 4096 * k});
    const Extent e = t.cache()[0];
    EXPECT_EQ(osCltWIP_Copy_WriteToWIPFile(&t.handle, &e, 0, bufs.data(), 4), OSCLT_ERR_INTERNAL_ERROR);
    EXPECT_EQ(t.server(512), slice(data, 0, 12288));
}

TEST(WipCopy, DestinationWithManifestButNoDataIsLeftAlone) {
    WipSession t;
    const Bytes m = manifest({{0, 0, 4096}});
    t.seed({}, {{0, 0, 4096}}, Bytes(4096, 1));
    t.open(0);
    std::uint64_t size = 0;
    EXPECT_EQ(osCltWIP_Copy_CheckWIPManifest(&t.handle, true, &size), OSCLT_ERR_INTERNAL_ERROR);
    EXPECT_EQ(t.store.spData[767].bytes, m);
    EXPECT_EQ(t.store.spTruncateCalls, 0);
    EXPECT_EQ(t.w().pExtentRecordCache, nullptr);
    t.d->CurrentState = OSCLTDATAPRV_LOW_BW_WRITE_STATE;
    EXPECT_EQ(osCltWIP_Copy_CheckWIPManifest(&t.handle, false, &size), OSCLT_ERR_OPERATION_NOT_SUPPORTED);
}

TEST(WipCopy, Flushes) {
    {
        WipSession t;  // no scratchpad on the store: both flushes are refused, which is fine
        ASSERT_EQ(osCltSP_InitScratchPadContext(t.log.ctx(), &t.creds, t.team.get(), false, &t.key, 0, 0, false,
                                                &t.d->pScratchPadContext),
                  0);
        EXPECT_EQ(osCltWIP_Copy_Flush(&t.handle), 0);
    }
    {
        WipSession t;
        t.open(0);
        std::uint64_t size = 0;
        ASSERT_EQ(osCltWIP_Copy_CheckWIPManifest(&t.handle, true, &size), 0);
        const OSCMN_sExtentType x{0, 4096};
        ASSERT_EQ(osCltWIP_Copy_InsertWIPExtent(&t.handle, 0, &x), 0);
        Bytes data(4096, 9);
        OSCMN_sBufferType b{4096, data.data()};
        const Extent e = t.cache()[0];
        ASSERT_EQ(osCltWIP_Copy_WriteToWIPFile(&t.handle, &e, 0, &b, 1), 0);
        // A soft failure leaves the scratchpad usable, so only the order can keep the
        // manifest back.
        t.store.knobs.status["ScratchPadSync"] = OSCLT_ERR_PARTIAL_DATA;
        EXPECT_EQ(osCltWIP_SPFlush(t.d.get()), OSCLT_ERR_PARTIAL_DATA);
        EXPECT_FALSE(osCltSP_IsInErrorState(t.d->pScratchPadContext));
        // The data partition's flush failed: the manifest was not flushed.
        EXPECT_TRUE(t.store.spData[767].bytes.empty());
    }
}

// An object of 12288 bytes laid out as [WIP extent][deduplicated data][WIP extent].
struct Layout : WipSession {
    Bytes object = random_bytes(12288, 6);
    Bytes data = random_bytes(8192, 7);
    Layout() {
        seed(object, {{0, 0, 4096}, {8192, 4096, 4096}}, data);
        open(12288);
        EXPECT_EQ(check(), 0);
    }
    Bytes visible() {
        Bytes v = object;
        std::copy(data.begin(), data.begin() + 4096, v.begin());
        std::copy(data.begin() + 4096, data.end(), v.begin() + 8192);
        return v;
    }
    std::int32_t write(const Bytes& b) {
        OSCMN_sBufferType buf{static_cast<std::uint32_t>(b.size()), const_cast<std::uint8_t*>(b.data())};
        return osCltWIP_InterceptWriteBytes(d.get(), &buf);
    }
    std::int32_t read(std::size_t n, Bytes* out) {
        out->assign(n, 0xEE);
        OSCMN_sBufferType buf{static_cast<std::uint32_t>(n), out->data()};
        const std::int32_t rc = osCltWIP_InterceptReadBytes(d.get(), &buf);
        out->resize(buf.BufferSize);
        return rc;
    }
};

TEST(WipIntercept, ReadsReturnTheBytesInOrder) {
    Layout t;
    ASSERT_EQ(osCltWIP_InterceptSeekToReadBytes(t.d.get(), 0, false, 1 << 20), 0);
    Bytes out;
    ASSERT_EQ(t.read(12288, &out), 0);
    EXPECT_EQ(out, t.visible());
    EXPECT_EQ(t.read(10, &out), OSCLT_ERR_PAST_EXTENT);
    // From the middle of the first extent, past the end: clipped.
    ASSERT_EQ(osCltWIP_InterceptSeekToReadBytes(t.d.get(), 4000, false, 1 << 20), 0);
    ASSERT_EQ(t.read(9000, &out), OSCLT_ERR_PARTIAL_DATA);
    EXPECT_EQ(out, slice(t.visible(), 4000, 8288));
}

TEST(WipIntercept, ReadOfAVariableBlockObjectCutAtItsEnd) {
    WipSession t;
    const Bytes object = random_bytes(10000, 8);
    const Bytes data = random_bytes(4096, 9);
    t.seed(object, {{4096, 0, 4096}}, data);
    t.open(10000);
    ASSERT_EQ(t.check(), 0);
    ASSERT_EQ(osCltWIP_InterceptSeekToReadBytes(t.d.get(), 0, false, 1 << 20), 0);
    Bytes out(12288);
    OSCMN_sBufferType buf{12288, out.data()};
    ASSERT_EQ(osCltWIP_InterceptReadBytes(t.d.get(), &buf), OSCLT_ERR_PARTIAL_DATA);
    EXPECT_EQ(buf.BufferSize, 10000u);
    Bytes want = object;
    std::copy(data.begin(), data.end(), want.begin() + 4096);
    out.resize(10000);
    EXPECT_EQ(out, want);
    EXPECT_EQ(t.workers.names(), (std::vector<std::string>{"SeekToReadBytes", "ReadBytes", "SeekToReadBytes", "ReadBytes"}));
    EXPECT_EQ(t.workers.calls[2].offset, 8192u);
    EXPECT_EQ(t.workers.calls[3].offset, 1808u);
}

TEST(WipIntercept, WritesGoToThePartitionOrTheWorkers) {
    Layout t;
    // The first write seek converts the session: the object is sought at its end with
    // truncation, then the seek into the first extent is intercepted.
    ASSERT_EQ(osCltWIP_InterceptSeekToWriteBytes(t.d.get(), 0, false, true, 1 << 20, 0), 0);
    EXPECT_EQ(t.workers.names(), (std::vector<std::string>{"SeekToWriteBytes"}));
    EXPECT_EQ(t.workers.calls[0].offset, 12288u);
    EXPECT_TRUE(t.w().WIPInterceptWrite);
    const Bytes a = random_bytes(4096, 10);
    ASSERT_EQ(t.write(a), 0);
    // The next byte is deduplicated data between the extents.
    EXPECT_EQ(t.write(Bytes(10, 1)), OSCLT_ERR_WRITE_IN_PLACE_NOT_SUPPORTED);
    // Into the last extent and on past the object's end: the rest goes to the workers.
    ASSERT_EQ(osCltWIP_InterceptSeekToWriteBytes(t.d.get(), 8192, false, true, 1 << 20, 0), 0);
    const Bytes b = random_bytes(4196, 11);
    ASSERT_EQ(t.write(b), 0);
    EXPECT_FALSE(t.w().WIPInterceptWrite);
    EXPECT_EQ(t.w().ObjectSize, 12388u);
    EXPECT_EQ(t.workers.calls.back().name, "WriteBytes");
    EXPECT_EQ(t.workers.calls.back().offset, 100u);
    EXPECT_EQ(slice(t.workers.object, 12288, 100), slice(b, 4096, 100));
    Bytes data(a.size() + 4096);
    std::copy(a.begin(), a.end(), data.begin());
    std::copy(b.begin(), b.begin() + 4096, data.begin() + static_cast<std::ptrdiff_t>(a.size()));
    EXPECT_EQ(t.server(512), data);
    // A failed seek refuses writes until a seek succeeds.
    EXPECT_EQ(osCltWIP_InterceptSeekToWriteBytes(t.d.get(), 0, false, true, 1, 0), OSCLT_ERR_INVALID_BUFFER_SIZE);
    EXPECT_EQ(t.write(Bytes(10, 1)), OSCLT_ERR_NOT_IN_WRITE_MODE);
}

TEST(WipIntercept, WriteSeekLogsWhyTheObjectIsOrIsNotSought) {
    // The session is in WIP write mode already (object of 12288 bytes, extents at 0 and
    // 8192 of 4096 bytes each); each seek writes the one line of the way it took.
    struct Case {
        std::uint64_t offset;
        bool truncate;
        const char* line;
    };
    for (const Case c : {Case{100, false, "seekToWriteOffset '100' inside WIP meta extent and truncate not set."},
                         Case{100, true, "seekToWriteOffset '100' inside WIP meta extent and truncate set."},
                         Case{5000, true, "seekToWriteOffset '5000' inside WIP data extent and truncate set."},
                         Case{5000, false, "seekToWriteOffset '5000' inside WIP data extent and truncate not set."},
                         Case{12288, false, "seekToWriteOffset '12288' >= object size '12288'."},
                         Case{12288, true, "seekToWriteOffset '12288' >= object size '12288'."}}) {
        Layout t;
        ASSERT_EQ(osCltWIP_InterceptSeekToWriteBytes(t.d.get(), 0, false, true, 1 << 20, 0), 0);
        t.w().LogContext.LogLevel = osClt_SessionLogLevel(OSCLT_LOG_LEVEL_DEBUG);
        t.log.clear();
        ASSERT_EQ(osCltWIP_InterceptSeekToWriteBytes(t.d.get(), c.offset, c.truncate, true, 1 << 20, 0), 0)
            << c.line;
        std::vector<std::string> decisions;
        for (const std::string& l : t.log.lines())
            if (l.rfind("seekToWriteOffset '", 0) == 0) decisions.push_back(l);
        EXPECT_EQ(decisions, std::vector<std::string>{c.line});
        // Only the intercepted seek leaves the deduplicated object alone.
        EXPECT_EQ(t.w().WIPInterceptWrite, c.offset == 100 && !c.truncate) << c.line;
    }
}

TEST(WipIntercept, StubbedOutWritesChangeNothing) {
    Layout t;
    t.d->SessionOptions.StubbedOutWrites = true;
    ASSERT_EQ(osCltWIP_InterceptSeekToWriteBytes(t.d.get(), 8192, false, true, 1 << 20, 0), 0);
    ASSERT_EQ(t.write(Bytes(4096, 1)), 0);
    EXPECT_EQ(t.server(512), t.data);
    EXPECT_EQ(t.w().ObjectOffset, 8192u);
}

TEST(WipIntercept, SeekWithTruncationCutsTheExtents) {
    Layout t;
    ASSERT_EQ(osCltWIP_InterceptSeekToWriteBytes(t.d.get(), 6000, true, true, 1 << 20, 0), 0);
    EXPECT_EQ(t.w().ObjectSize, 6000u);
    EXPECT_EQ(t.w().ObjectOffset, 6000u);
    EXPECT_EQ(t.cache(), (std::vector<Extent>{{0, 0, 4096}}));
    EXPECT_EQ(t.server(767), manifest({{0, 0, 4096}}));
    EXPECT_EQ(t.server(512).size(), 4096u);
    EXPECT_EQ(t.workers.object.size(), 6000u);
}

}  // namespace

namespace {

using namespace wipt;

// A session with one open parent whose WIP state is [WIP extent][deduplicated data][WIP
// extent]; the parent's scratchpad is read only.
struct ParentLayout : WipSession {
    Bytes parentObject = random_bytes(12288, 12);
    Bytes data = random_bytes(8192, 13);
    OSCLTDATAPRV_sParentObjectType parents[2] = {};
    OSCMN_sKeyType parentKey{};
    ParentLayout() {
        store.capabilities.SupportScratchPadOpenParent = true;
        store.capabilities.MaximumOpenParentsPerCloneSession = 2;
        store.put_sp(767, 65536, manifest({{0, 0, 4096}, {8192, 4096, 4096}}));
        store.put_sp(512, 4096, data);
        parentKey.StringSize = 6;
        std::memcpy(parentKey.String, "parent", 6);
        workers.parents["parent"] = parentObject;
        auto& p = parents[0];
        p.ObjectKey = parentKey;
        EXPECT_EQ(osCltSP_InitScratchPadContext(log.ctx(), &creds, team.get(), true, &parentKey, 0, 1 | (1ull << 63), true,
                                                &p.pScratchPadContext),
                  0);
        osCltWIP_InitWIPContext(log.ctx(), &p.pWIPContext);
        p.pWIPContext->ObjectSize = parentObject.size();
        d->pActiveParentList = parents;
    }
    ~ParentLayout() {
        osCltSP_FreeScratchPadContext(&parents[0].pScratchPadContext);
        osCltWIP_FreeWIPContext(&parents[0].pWIPContext);
    }
    Bytes visible() {
        Bytes v = parentObject;
        std::copy(data.begin(), data.begin() + 4096, v.begin());
        std::copy(data.begin() + 4096, data.end(), v.begin() + 8192);
        return v;
    }
    std::int32_t read(std::uint64_t offset, std::uint64_t size, std::size_t room, Bytes* out) {
        out->assign(room, 0xEE);
        OSCMN_sBufferType buf{static_cast<std::uint32_t>(room), out->data()};
        const OSCMN_sObjectKeyExtentType kx{parentKey, {offset, size}};
        const std::int32_t rc = osCltWIP_InterceptReadParentExtents(d.get(), &kx, &buf);
        out->resize(std::min<std::size_t>(room, buf.BufferSize));
        return rc;
    }
};

TEST(WipParent, ReadsOfAParentExtentReturnTheBytesInOrder) {
    ParentLayout t;
    std::uint64_t size = 0;
    ASSERT_EQ(osCltWIP_CheckParentWIPManifest(&t.handle, &t.parentKey, &size), 0);
    EXPECT_EQ(size, 12288u);
    EXPECT_TRUE(t.parents[0].pWIPContext->WIPMode);
    EXPECT_FALSE(t.parents[0].pWIPContext->WIPWriteMode);
    Bytes out;
    EXPECT_EQ(t.read(0, 100, 100, &out), OSCLT_ERR_NOT_IN_READ_PARENT_MODE);
    ASSERT_EQ(osCltWIP_InterceptSeekToReadParentExtents(t.d.get(), false, 1 << 20), 0);
    EXPECT_EQ(t.parents[0].pWIPContext->PreviousReadDataBufferSize, 1u << 20);
    ASSERT_EQ(t.read(0, 12288, 12288, &out), 0);
    EXPECT_EQ(out, t.visible());
    EXPECT_EQ(t.read(100, 8000, 7999, &out), OSCLT_ERR_INVALID_BUFFER_SIZE);
    ASSERT_EQ(t.read(4000, 9000, 9000, &out), OSCLT_ERR_PARTIAL_DATA);
    EXPECT_EQ(out, slice(t.visible(), 4000, 8288));
    EXPECT_EQ(t.read(12288, 10, 10, &out), OSCLT_ERR_PAST_EXTENT);
}

TEST(WipParent, ACutParentIsNotRepairedThroughItsReadOnlyScratchpad) {
    ParentLayout t;
    t.parents[0].pWIPContext->ObjectSize = 10000;
    std::uint64_t size = 0;
    EXPECT_EQ(osCltWIP_CheckParentWIPManifest(&t.handle, &t.parentKey, &size), OSCLT_ERR_INTERNAL_ERROR);
    EXPECT_FALSE(t.parents[0].pWIPContext->WIPMode);
    EXPECT_EQ(t.store.spData[767].bytes, manifest({{0, 0, 4096}, {8192, 4096, 4096}}));
    EXPECT_EQ(t.store.spData[512].bytes, t.data);
    t.store.capabilities.SupportScratchPadOpenParent = false;
    EXPECT_EQ(osCltWIP_CheckParentWIPManifest(&t.handle, &t.parentKey, &size), OSCLT_ERR_OPERATION_NOT_SUPPORTED);
}

}  // namespace
