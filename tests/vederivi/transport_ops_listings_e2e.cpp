// Object and data-job listings against the appliance simulator in strict mode: pages with
// meta pointers inside the block, counts, version gates, frame sizes from the table, and
// replies that would steer a copy past the caller's memory.
#include <algorithm>
#include <memory>

#include "transport_ops_fixture.hpp"

namespace {

using ops_test::key;
using ops_test::set;
using ops_test::StoreArgs;

// Five objects; the meta sizes include a zero.
constexpr std::uint32_t kMetaSizes[5] = {10, 0, 33, 1, 7};

class ListingOpsTest : public ops_test::OpsSimTest {
  protected:
    void seed(int v) {
        open(v);
        StoreArgs s;
        ASSERT_EQ(create("store", s), 0);
        for (int i = 0; i < 5; ++i) {
            OSCMN_sObjectType o{};
            o.Key = key("obj" + std::to_string(i));
            o.ObjectTeaming.TeamedObjectUUID.UUID[0] = static_cast<std::uint8_t>(0x50 - i);  // reverse of key order
            std::vector<std::uint8_t> meta(kMetaSizes[i], static_cast<std::uint8_t>(0xA0 + i));
            ASSERT_EQ(sim->model(0).create_object("store", o, meta), 0);
        }
        for (int i = 0; i < 3; ++i) {
            std::uint64_t id = 0;
            ASSERT_EQ(sim->model(0).start_data_job("store", "obj" + std::to_string(i), {}, &id), 0);
        }
    }
    std::int32_t list_objects(bool includeMeta, bool increasing, std::uint32_t n, std::uint32_t capacity,
                              OSCMN_sListHandleType& handle, bool* partial, std::uint32_t* count) {
        array = std::make_unique<OSCMN_sObjectType[]>(n);
        metaBlock = std::make_unique<std::uint8_t[]>(std::max<std::uint32_t>(capacity, 1));
        meta = {capacity, metaBlock.get()};
        const OSCMN_sKeyType sk = key("store");
        OSCMN_sObjectListFilterType f{};
        f.KeyFilter.KeyFilter = key("obj");
        return osCltTrnCmd_ListObjects(cmd, &member, &sk, &f, includeMeta, increasing, n, array.get(), &meta,
                                       &handle, partial, count);
    }
    std::int32_t list_jobs(std::uint32_t n, OSCMN_sListHandleType& handle, bool* partial, std::uint32_t* count) {
        jobs = std::make_unique<OSCMN_sObjectDataJobType[]>(n);
        const OSCMN_sKeyType sk = key("store");
        OSCMN_sObjectDataJobListFilterType f{};
        return osCltTrnCmd_ListObjectDataJobs(cmd, &member, &sk, &f, false, n, jobs.get(), &handle, partial, count);
    }
    std::uint64_t unframed() {
        OSCMN_sTransportStatisticsType s{};
        osCltTrnCmd_GetTransportStatistics(cmd, &s);
        return s.TotalUnframedBytes;
    }
    simtest::FrameSize row(std::uint8_t op, int v, std::uint32_t objects, std::uint32_t block, std::uint32_t jobCount) {
        for (const auto& r : simtest::listing_frame_sizes(objects, block, jobCount))
            if (r.opcode == op && r.version == v) return r;
        ADD_FAILURE() << "no row";
        return {};
    }
    std::uint32_t last_request_end(std::uint8_t op) {
        const auto frames = sim->received(0);
        for (auto it = frames.rbegin(); it != frames.rend(); ++it)
            if (it->body[0] == op) return static_cast<std::uint32_t>(32 + it->body.size());
        return 0;
    }
    void fault(std::uint8_t op, std::uint32_t offset, std::int64_t value) {
        vederivi_sim::Fault f;
        f.port = vederivi_sim::Port::Command;
        f.opcode = op;
        f.kind = vederivi_sim::FaultKind::ByteOverwrite;
        f.offset = offset;
        f.value = value;
        sim->add_fault(0, f);
    }

    std::unique_ptr<OSCMN_sObjectType[]> array;
    std::unique_ptr<std::uint8_t[]> metaBlock;
    OSCMN_sBufferType meta{};
    std::unique_ptr<OSCMN_sObjectDataJobType[]> jobs;
};

TEST_F(ListingOpsTest, PagesCountsAndSizesAtEveryVersion) {
    for (int v = 4; v <= 11; ++v) {
        SCOPED_TRACE("version " + std::to_string(v));
        seed(v);
        // Objects in pages of two with their meta data; every pointer lands in the block.
        OSCMN_sListHandleType handle{};
        bool partial = true;
        std::uint32_t n = 0, seen = 0, pages = 0;
        do {
            const std::uint64_t before = unframed();
            ASSERT_EQ(list_objects(true, v >= 5, 2, 64, handle, &partial, &n), 0);
            std::uint32_t block = 0;
            for (std::uint32_t i = 0; i < n; ++i) {
                const OSCMN_sObjectMetaType& m = array[i].ObjectMeta;
                ASSERT_EQ(m.MetaSize, kMetaSizes[seen + i]);
                block += m.MetaSize;
                if (m.MetaSize == 0) {
                    EXPECT_EQ(m.pMetaData, nullptr);
                    continue;
                }
                const auto* p = static_cast<const std::uint8_t*>(m.pMetaData);
                ASSERT_GE(p, metaBlock.get());
                ASSERT_LE(p + m.MetaSize, metaBlock.get() + meta.BufferSize);
                EXPECT_TRUE(std::all_of(p, p + m.MetaSize, [&](std::uint8_t b) { return b == 0xA0 + seen + i; }));
            }
            EXPECT_EQ(meta.BufferSize, block);
            EXPECT_EQ(last_request_end(40), row(40, v, 0, 0, 0).request_end);
            EXPECT_EQ(unframed() - before, row(40, v, n, block, 0).reply_size);
            seen += n;
            ++pages;
        } while (partial && pages < 10);
        EXPECT_EQ(seen, 5u);
        EXPECT_EQ(pages, 3u);

        // Without meta data the block is empty and no pointer is set.
        handle = {};
        ASSERT_EQ(list_objects(false, false, 5, 64, handle, &partial, &n), 0);
        EXPECT_EQ(n, 5u);
        EXPECT_FALSE(partial);
        EXPECT_EQ(meta.BufferSize, 0u);
        for (std::uint32_t i = 0; i < n; ++i) EXPECT_EQ(array[i].ObjectMeta.pMetaData, nullptr);

        // Data jobs: two, then the last one.
        handle = {};
        std::uint64_t before = unframed();
        ASSERT_EQ(list_jobs(2, handle, &partial, &n), 0);
        EXPECT_EQ(n, 2u);
        EXPECT_TRUE(partial);
        EXPECT_EQ(last_request_end(44), row(44, v, 0, 0, 0).request_end);
        EXPECT_EQ(unframed() - before, row(44, v, 0, 0, 2).reply_size);
        ASSERT_EQ(list_jobs(2, handle, &partial, &n), 0);
        EXPECT_EQ(n, 1u);
        EXPECT_FALSE(partial);

        // Counts exist from version 5; below it nothing is sent.
        const OSCMN_sKeyType sk = key("store");
        OSCMN_sObjectListFilterType of{};
        OSCMN_sObjectDataJobListFilterType jf{};
        std::uint64_t count = 99;
        const std::size_t sent = sim->received(0).size();
        if (v < 5) {
            EXPECT_EQ(osCltTrnCmd_ListObjectsCount(cmd, &member, &sk, &of, &count), OSCLT_ERR_OPERATION_NOT_SUPPORTED);
            EXPECT_EQ(osCltTrnCmd_ListObjectDataJobsCount(cmd, &member, &sk, &jf, &count),
                      OSCLT_ERR_OPERATION_NOT_SUPPORTED);
            EXPECT_EQ(sim->received(0).size(), sent);
            // One listing order only at version 4.
            EXPECT_EQ(list_objects(false, true, 1, 0, handle, &partial, &n), OSCLT_ERR_INVALID_LIST_INCREASING_ORDER);
            EXPECT_EQ(sim->received(0).size(), sent);
        } else {
            before = unframed();
            ASSERT_EQ(osCltTrnCmd_ListObjectsCount(cmd, &member, &sk, &of, &count), 0);
            EXPECT_EQ(count, 5u);
            EXPECT_EQ(last_request_end(50), row(50, v, 0, 0, 0).request_end);
            EXPECT_EQ(unframed() - before, 44u);
            jf.DataJobIdFilterArray[0] = 2;
            ASSERT_EQ(osCltTrnCmd_ListObjectDataJobsCount(cmd, &member, &sk, &jf, &count), 0);
            EXPECT_EQ(count, 1u);
            EXPECT_EQ(last_request_end(51), row(51, v, 0, 0, 0).request_end);
        }
        EXPECT_NE(cmd->SocketFD, -1);
        EXPECT_TRUE(sim->violations().empty()) << sim->violations().front().what;
        osCltTrnCmd_CloseCommandSession(&cmd);
    }
}

// A status filter with Match set keeps the jobs in that status; without Match it keeps all.
TEST_F(ListingOpsTest, DataJobsByStatus) {
    seed(11);
    ASSERT_EQ(sim->model(0).finish_data_job(1, OSCMN_JOB_STATUS_COMPLETED, 0), 0);
    const OSCMN_sKeyType sk = key("store");
    const struct {
        bool match;
        OSCMN_eJobStatusType status;
        std::uint64_t count;
    } kCases[] = {
        {true, OSCMN_JOB_STATUS_COMPLETED, 1},
        {true, OSCMN_JOB_STATUS_RUNNING, 2},
        {true, OSCMN_JOB_STATUS_CANCELLED, 0},
        {false, OSCMN_JOB_STATUS_PENDING, 3},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::to_string(c.match) + " " + std::to_string(c.status));
        OSCMN_sObjectDataJobListFilterType jf{};
        jf.JobStatusFilter.Match = c.match;
        jf.JobStatusFilter.JobStatusFilter = c.status;
        std::uint64_t count = 99;
        ASSERT_EQ(osCltTrnCmd_ListObjectDataJobsCount(cmd, &member, &sk, &jf, &count), 0);
        EXPECT_EQ(count, c.count);
    }
    EXPECT_TRUE(sim->violations().empty());
}

TEST_F(ListingOpsTest, WorkedFrameBuffersAndRecordSizes) {
    // Request ends from the operations' offset tables: C + 278 + F + L and so on.
    EXPECT_EQ(row(40, 11, 0, 0, 0).request_end, 1342u + 278 + 2144 + 37);
    EXPECT_EQ(row(44, 4, 0, 0, 0).request_end, 558u + 3397);
    EXPECT_EQ(row(44, 5, 0, 0, 0).request_end, 818u + 274 + 3117 + 16);
    EXPECT_EQ(row(51, 11, 0, 0, 0).request_end, 1342u + 264 + 8381);
    EXPECT_EQ(row(44, 9, 0, 0, 1).reply_size, 36u + 4 + 37 + 2 + 4 + 4 + 8950);
}

// Teaming-UUID order: ascending resumes after the waypoint, descending at or below it.
TEST_F(ListingOpsTest, OrderByTeamingUuid) {
    seed(6);
    for (const bool ascending : {true, false}) {
        OSCMN_sListHandleType handle{};
        handle.OrderByUUID = true;
        bool partial = true;
        std::uint32_t n = 0;
        std::vector<int> order;
        while (partial && order.size() < 10) {
            ASSERT_EQ(list_objects(false, ascending, 2, 0, handle, &partial, &n), 0);
            for (std::uint32_t i = 0; i < n; ++i) order.push_back(array[i].ObjectTeaming.TeamedObjectUUID.UUID[0]);
            EXPECT_TRUE(handle.OrderByUUID);
        }
        std::vector<int> want = {0x4C, 0x4D, 0x4E, 0x4F, 0x50};
        if (!ascending) std::reverse(want.begin(), want.end());
        EXPECT_EQ(order, want);
    }
    EXPECT_TRUE(sim->violations().empty());
}

// Replies that break a rule: each is an unframing failure that drops the connection,
// and nothing is written past the caller's array or meta buffer (ASan watches).
TEST_F(ListingOpsTest, BrokenRepliesDropTheConnection) {
    constexpr std::uint32_t kL = 37, kR = 979;
    struct Case {
        const char* name;
        std::uint32_t offset;
        std::int64_t value;
    };
    // One object of 10 meta bytes listed into an array of one and a capacity of 10.
    const Case cases[] = {
        {"partial flag 2", 40 + kL, 2},
        {"reserved 1", 41 + kL, 1},
        {"count over the array", 45 + kL, 2},
        {"record size 978", 49 + kL, static_cast<std::int64_t>(kR & 0xFF) - 1},
        {"meta block over capacity", 49 + kL + 4 + kR, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seed(7);
        fault(40, c.offset, c.value);
        OSCMN_sListHandleType handle{};
        bool partial = true;
        std::uint32_t n = 7;
        EXPECT_EQ(list_objects(true, true, 1, 10, handle, &partial, &n), OSCLT_ERR_SERVER_OFFLINE);
        EXPECT_EQ(cmd->SocketFD, -1);
        if (c.value == 2 && c.offset == 40 + kL) {
            EXPECT_FALSE(partial);
        }
        osCltTrnCmd_CloseCommandSession(&cmd);
    }
    // A count reply with a trailing byte.
    seed(5);
    vederivi_sim::Fault f;
    f.port = vederivi_sim::Port::Command;
    f.opcode = 50;
    f.kind = vederivi_sim::FaultKind::BodyGrow;
    sim->add_fault(0, f);
    const OSCMN_sKeyType sk = key("store");
    OSCMN_sObjectListFilterType of{};
    std::uint64_t count = 0;
    EXPECT_EQ(osCltTrnCmd_ListObjectsCount(cmd, &member, &sk, &of, &count), OSCLT_ERR_SERVER_OFFLINE);
    EXPECT_EQ(count, 5u);
}

// At version 4 a block shorter than the meta sizes announce is the caller's error (-1000)
// with the connection kept; a longer one is cut to the announced total.
TEST_F(ListingOpsTest, VersionFourMetaBlockTest) {
    seed(4);
    constexpr std::uint32_t kL = 8, kR = 840;
    fault(40, 49 + kL + 4 + kR, 5);  // one object of 10 bytes, B says 5
    OSCMN_sListHandleType handle{};
    bool partial = false;
    std::uint32_t n = 0;
    EXPECT_EQ(list_objects(true, false, 1, 16, handle, &partial, &n), OSCLT_ERR_INTERNAL_ERROR);
    EXPECT_NE(cmd->SocketFD, -1);
    handle = {};
    ASSERT_EQ(list_objects(true, false, 1, 16, handle, &partial, &n), 0);
    EXPECT_EQ(meta.BufferSize, 10u);
}

// A refusal by the appliance is translated and keeps the connection.
TEST_F(ListingOpsTest, UnknownStoreIsRefused) {
    seed(11);
    const OSCMN_sKeyType sk = key("nothere");
    OSCMN_sObjectListFilterType of{};
    std::uint64_t count = 7;
    EXPECT_EQ(osCltTrnCmd_ListObjectsCount(cmd, &member, &sk, &of, &count), OSCLT_ERR_OBJECTSTORE_KEY_NOT_FOUND);
    EXPECT_EQ(count, 0u);
    EXPECT_NE(cmd->SocketFD, -1);
}

}  // namespace
