// The simulator's steering as a client sees it through the public calls: a busy
// appliance for the first opens, the free disk space it reports, small job pages, data
// jobs that end in another status than completed, and the byte counts of a job.
#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "api/api_sim_fixture.hpp"

namespace {

using api_sim::ApiSimTest;
using api_sim::kStore;

// Bytes without repeats, so that a low-bandwidth write finds nothing to deduplicate.
std::vector<std::uint8_t> random_bytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<std::uint8_t> out(n);
    std::generate(out.begin(), out.end(), [&] { return static_cast<std::uint8_t>(gen() >> 24); });
    return out;
}

class SimControlsTest : public ApiSimTest {
  protected:
    void SetUp() override {
        ApiSimTest::SetUp();
        start();
        seed_plain();
    }

    // One data job on the object: bytes written from offset 0 (high or low bandwidth),
    // or, with nothing to write, the object read to its end. The job's closing record.
    OSCMN_sObjectDataJobType run_job(std::vector<std::uint8_t> bytes, bool low) {
        OSCLT_sSessionHandleType h{};
        OSCMN_sObjectDataJobType job{};
        EXPECT_EQ(open_data(&h), 0);
        if (!bytes.empty()) {
            EXPECT_EQ(osCltData_SeekToWriteBytes(&h, 0, true, low, low ? 262144 : 65536), 0);
            OSCMN_sBufferType b{static_cast<std::uint32_t>(bytes.size()), bytes.data()};
            EXPECT_EQ(osCltData_WriteBytes(&h, &b), 0);
        } else {
            EXPECT_EQ(osCltData_SeekToReadBytes(&h, 0, false, 65536), 0);
            std::vector<std::uint8_t> buf(65536);
            std::uint64_t total = 0;
            for (std::int32_t rc = 0; rc == 0;) {
                OSCMN_sBufferType b{static_cast<std::uint32_t>(buf.size()), buf.data()};
                rc = osCltData_ReadBytes(&h, &b);
                EXPECT_TRUE(rc == 0 || rc == OSCLT_ERR_PARTIAL_DATA || rc == OSCLT_ERR_PAST_EXTENT) << rc;
                total += b.BufferSize;
                if (total > (1u << 24)) {
                    ADD_FAILURE() << "reads never end";
                    break;
                }
            }
        }
        EXPECT_EQ(close_data(&h, &job), 0);
        return job;
    }

    std::vector<OSCMN_sObjectDataJobType> list_jobs(std::uint32_t pageSize, int* pages) {
        std::vector<OSCMN_sObjectDataJobType> all;
        OSCLT_sSessionHandleType h{};
        EXPECT_EQ(open_cmd(&h), 0);
        const OSCMN_sKeyType store = api_sim::key(kStore);
        OSCMN_sObjectDataJobListFilterType filter{};
        OSCLT_sCompoundListHandleType handle{};
        std::vector<OSCMN_sObjectDataJobType> page(pageSize);
        std::vector<OSCLT_sObjectDataJobTeamingListConsistencyStatusType> consistency(pageSize);
        *pages = 0;
        for (bool more = true; more;) {
            std::uint32_t got = 0;
            more = false;
            const std::int32_t rc = osCltCmd_ListObjectDataJobs(
                &h, &store, &filter, true, pageSize, page.data(), consistency.data(), &handle, &more, &got);
            EXPECT_EQ(rc, 0);
            if (rc != 0) break;
            if (++*pages > 100) {
                ADD_FAILURE() << "pages never end";
                break;
            }
            all.insert(all.end(), page.begin(), page.begin() + got);
        }
        osCltCmd_CloseCommandSession(&h);
        return all;
    }
};

// "fail M any 1 -1407 1 N" refuses the logins of the first N opens of either kind; "fail
// M data 39 -1421 1 N" refuses the first N data job starts. Later opens go through.
TEST_F(SimControlsTest, BusyAnswersForTheFirstOpens) {
    ASSERT_EQ(sim->control("fail 0 any 1 -1407 1 2"), "OK");
    OSCLT_sSessionHandleType h{};
    EXPECT_EQ(open_cmd(&h), OSCLT_ERR_MAXIMUM_SESSIONS);
    EXPECT_EQ(open_data(&h), OSCLT_ERR_MAXIMUM_SESSIONS);
    EXPECT_EQ(open_cmd(&cmd), 0);
    ASSERT_EQ(osCltCmd_CloseCommandSession(&cmd), 0);

    ASSERT_EQ(sim->control("fail 0 data 39 -1421 1 3"), "OK");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(open_data(&h), OSCLT_ERR_MAXIMUM_LOCKS) << i;
    EXPECT_EQ(open_data(&data), 0);
    EXPECT_EQ(close_data(&data), 0);
}

TEST_F(SimControlsTest, FreeDiskSpaceAsSet) {
    for (const char* value : {"123456789", "0"}) {
        ASSERT_EQ(sim->control(std::string("set 0 DiskSpaceFree ") + value), "OK");
        ASSERT_EQ(open_cmd(&cmd), 0);
        OSCMN_sServerPropertiesType p{};
        ASSERT_EQ(osCltCmd_GetServerProperties(&cmd, &p), 0);
        EXPECT_EQ(p.DiskSpaceFree, std::stoull(value));
        ASSERT_EQ(osCltCmd_CloseCommandSession(&cmd), 0);
    }
}

// Pages never hold more than MaximumJobsPerListIteration jobs, whatever the caller has
// room for; the jobs keep their byte counts and the status the member ends them in.
TEST_F(SimControlsTest, SmallJobPagesEndStatusesAndByteCounts) {
    ASSERT_EQ(sim->control("set 0 MaximumJobsPerListIteration 2"), "OK");
    const std::vector<std::uint8_t> bytes = random_bytes(200000, 3);
    const OSCMN_sObjectDataJobType first = run_job(bytes, false);
    EXPECT_EQ(first.JobStatus, OSCMN_JOB_STATUS_COMPLETED);
    EXPECT_EQ(first.JobStatistics.BytesWritten, bytes.size());
    EXPECT_EQ(first.JobStatistics.DedupedBytesWritten, bytes.size());

    ASSERT_EQ(sim->control("jobend 0 4"), "OK");
    EXPECT_EQ(sim->control("jobend 0 7"), "ERR bad job status");
    const OSCMN_sObjectDataJobType low1 = run_job(bytes, true);
    EXPECT_EQ(low1.JobStatus, OSCMN_JOB_STATUS_CANCELLED);
    sim->set_job_end_status(0, OSCMN_JOB_STATUS_COMPLETED);
    // The same bytes again in low bandwidth: the member holds every chunk already.
    const OSCMN_sObjectDataJobType low2 = run_job(bytes, true);
    const OSCMN_sObjectDataJobType read = run_job({}, false);

    int pages = 0;
    const auto jobs = list_jobs(10, &pages);
    ASSERT_EQ(jobs.size(), 4u);
    EXPECT_EQ(pages, 2);
    EXPECT_EQ(jobs[1].DataJobId, low1.DataJobId);
    EXPECT_EQ(jobs[1].JobStatus, OSCMN_JOB_STATUS_CANCELLED);
    EXPECT_EQ(jobs[1].JobStatistics.BytesWritten, bytes.size());
    EXPECT_GT(jobs[1].JobStatistics.DedupedBytesWritten, bytes.size() / 2);
    EXPECT_EQ(jobs[2].JobStatus, OSCMN_JOB_STATUS_COMPLETED);
    EXPECT_EQ(jobs[2].JobStatistics.BytesWritten, bytes.size());
    EXPECT_EQ(jobs[2].JobStatistics.DedupedBytesWritten, 0u);
    EXPECT_EQ(jobs[3].DataJobId, read.DataJobId);
    EXPECT_EQ(jobs[3].JobStatistics.BytesWritten, 0u);
    EXPECT_EQ(jobs[3].JobStatistics.BytesRead, bytes.size());
    EXPECT_EQ(low2.JobStatistics.DedupedBytesWritten, 0u);
}

}  // namespace
