// Copy jobs against the appliance simulator in strict mode: queued (the bytes land in the
// destination object held by the same member), listed and counted on both sides,
// cancels refused for finished and unknown jobs, frame sizes from the table.
#include "transport_ops_fixture.hpp"

namespace {

using ops_test::key;
using ops_test::set;
using ops_test::StoreArgs;

// Queues one copy job between two stores of a one-member simulator at versions 4 to 11, then
// follows that job through listing, counting and cancelling on the origin and destination sides.
// The ids that the listings return feed the later cancel calls, so the order of the steps matters.
// Most calls run through the frame-size check, which compares the request end, and on success the
// reply size, with the copy-job table.
class CopyJobOpsTest : public ops_test::OpsSimTest {
  protected:
    // Hides the fixture's overload, hence the qualified call inside. `k` selects the table rows: 1
    // for a listing that returns one job, 0 for the other calls.
    template <class Call>
    std::int32_t sized(std::uint8_t op, int v, std::uint32_t k, Call call) {
        return OpsSimTest::sized(simtest::copy_frame_sizes(k), op, v, 0, call);
    }
};

TEST_F(CopyJobOpsTest, QueueListCountCancelAtEveryVersion) {
    for (int v = 4; v <= 11; ++v) {
        SCOPED_TRACE("version " + std::to_string(v));
        open(v);
        StoreArgs s;
        ASSERT_EQ(create("src", s), 0);
        ASSERT_EQ(create("dst", s), 0);
        std::vector<std::uint8_t> bytes(1000);
        // 11 is odd, so the pattern repeats only after 256 bytes and a copy from a wrong nearby
        // offset shows up. Byte 100 is 1100 mod 256 = 76.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 11);
        for (const char* store : {"src", "dst"}) {
            OSCMN_sObjectType o{};
            o.Key = key("obj");
            ASSERT_EQ(sim->model(0).create_object(store, o), 0);
        }
        ASSERT_EQ(sim->model(0).write_bytes("src", "obj", 0, bytes), 0);

        const OSCMN_sKeyType src = key("src"), dst = key("dst"), obj = key("obj");
        // Source bytes 100 to 399 go to destination offset 50, so they fill bytes 50 to 349 there.
        const OSCMN_sExtentType extent{100, 300};
        OSCMN_sAddressType address{};
        set(address.StringSize, address.String, sim->address(0));
        OSCMN_sStringType ref{};
        set(ref.StringSize, ref.String, "nightly copy");
        OSCMN_IdType id = 77;
        ASSERT_EQ(sized(47, v, 0,
                        [&] {
                            return osCltTrnCmd_QueueObjectCopyJob(cmd, &member, &src, &obj, &extent, &address, 1, 2,
                                                                  &member, &dst, &obj, 50, &ref, &id);
                        }),
                  0);
        EXPECT_NE(id, 0u);
        std::vector<std::uint8_t> copied;
        // Read without waiting: the simulator has finished the copy by the time the queue call
        // returns.
        ASSERT_EQ(sim->model(0).read_bytes("dst", "obj", 50, 300, &copied), 0);
        EXPECT_TRUE(std::equal(copied.begin(), copied.end(), bytes.begin() + 100));

        OSCMN_sObjectCopyJobListFilterType filter{};
        OSCMN_sObjectCopyJobType jobs[2] = {};
        OSCMN_sListHandleType handle{};
        bool partial = true;
        std::uint32_t n = 0, wait = 0;
        // There is room for two jobs but only one exists, so the listing ends in one page and
        // `partial` turns false.
        ASSERT_EQ(sized(45, v, 1,
                        [&] {
                            return osCltTrnCmd_ListOriginObjectCopyJobs(cmd, &member, &src, &filter, false, 2, jobs,
                                                                        &handle, &partial, &n, &wait);
                        }),
                  0);
        ASSERT_EQ(n, 1u);
        EXPECT_FALSE(partial);
        EXPECT_GT(wait, 0u);
        EXPECT_EQ(jobs[0].OriginObjectCopyJobId, id);
        EXPECT_EQ(jobs[0].JobStatus, OSCMN_JOB_STATUS_COMPLETED);
        // A listing resumes from its handle, so the destination side needs a cleared one to start
        // at the beginning.
        handle = {};
        ASSERT_EQ(sized(46, v, 1,
                        [&] {
                            return osCltTrnCmd_ListDestinationObjectCopyJobs(cmd, &member, &dst, &filter, false, 2,
                                                                             jobs, &handle, &partial, &n);
                        }),
                  0);
        ASSERT_EQ(n, 1u);
        // The second listing has overwritten `jobs`, so this id comes from the destination side's
        // record.
        const OSCMN_IdType destinationId = jobs[0].DestinationObjectCopyJobId;
        EXPECT_NE(destinationId, 0u);
        // Version 4 has a single listing order and no count operation; each refusal has its own
        // error code.
        if (v < 5) {
            EXPECT_EQ(osCltTrnCmd_ListOriginObjectCopyJobs(cmd, &member, &src, &filter, true, 2, jobs, &handle,
                                                           &partial, &n, &wait),
                      OSCLT_ERR_INVALID_LIST_INCREASING_ORDER);
            std::uint64_t count = 0;
            EXPECT_EQ(osCltTrnCmd_ListOriginObjectCopyJobsCount(cmd, &member, &src, &filter, &count),
                      OSCLT_ERR_OPERATION_NOT_SUPPORTED);
        } else {
            std::uint64_t count = 0;
            ASSERT_EQ(sized(52, v, 0,
                            [&] { return osCltTrnCmd_ListOriginObjectCopyJobsCount(cmd, &member, &src, &filter, &count); }),
                      0);
            EXPECT_EQ(count, 1u);
            // The job finished at once: a status filter for running jobs keeps none.
            OSCMN_sObjectCopyJobListFilterType byStatus = filter;
            // The status is compared only when `Match` is set.
            byStatus.JobStatusFilter.Match = true;
            byStatus.JobStatusFilter.JobStatusFilter = OSCMN_JOB_STATUS_RUNNING;
            ASSERT_EQ(osCltTrnCmd_ListOriginObjectCopyJobsCount(cmd, &member, &src, &byStatus, &count), 0);
            EXPECT_EQ(count, 0u);
            byStatus.JobStatusFilter.JobStatusFilter = OSCMN_JOB_STATUS_COMPLETED;
            ASSERT_EQ(osCltTrnCmd_ListOriginObjectCopyJobsCount(cmd, &member, &src, &byStatus, &count), 0);
            EXPECT_EQ(count, 1u);
            // `src` is only the origin of the job, so its destination count is 0 although its
            // origin count is 1.
            ASSERT_EQ(sized(53, v, 0,
                            [&] {
                                return osCltTrnCmd_ListDestinationObjectCopyJobsCount(cmd, &member, &src, &filter,
                                                                                      &count);
                            }),
                      0);
            EXPECT_EQ(count, 0u);
        }
        // A finished job cannot be cancelled, an unknown one is not found; the connection stays.
        EXPECT_EQ(sized(48, v, 0, [&] { return osCltTrnCmd_CancelOriginObjectCopyJob(cmd, &member, &src, id); }),
                  OSCLT_ERR_OBJECT_COPYJOB_ALREADY_TERMINATED);
        // Only one job was queued, so an id 99 higher matches nothing.
        EXPECT_EQ(sized(49, v, 0,
                        [&] { return osCltTrnCmd_CancelDestinationObjectCopyJob(cmd, &member, &dst, destinationId + 99); }),
                  OSCLT_ERR_OBJECT_COPYJOB_ID_NOT_FOUND);
        EXPECT_NE(cmd->SocketFD, -1);
        EXPECT_TRUE(sim->violations().empty()) << sim->violations().front().what;
        // The next `open` replaces the simulator and overwrites `cmd`, so the session has to be
        // closed first.
        osCltTrnCmd_CloseCommandSession(&cmd);
    }
}

}  // namespace
