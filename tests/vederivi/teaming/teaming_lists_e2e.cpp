// Teamed object and data-job lists over the real transport on three simulator members
// whose page limits are small: hundreds of teamed objects on varied member sets, and the
// data jobs that teamed data sessions ran on objects held by varied member sets, come
// back in pages of 7, in both orders, each exactly once and with all its holders.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "runtime_log_capture.hpp"
#include "teaming/section_writer.hpp"
#include "teaming/team_sim_fixture.hpp"
#include "vederivi/osclt_errors.h"
#include "vederivi/osclt_teaming.h"
#include "vederivi_sim.hpp"

namespace {

using team_sim::Simulator;

// Larger than any member's own page limit of 4, 5 or 6 records, so one caller page can need more
// than one page from a member.
constexpr std::uint32_t kPage = 7;
const std::string kStore = "liststore";

using team_sim::set_text;

using UuidBytes = std::array<std::uint8_t, 16>;
// Copies the C array into a std::array, which has the equality and the bytewise less-than that
// std::map and vector comparison need. That unsigned byte order is also the order the tests expect
// of the lists.
UuidBytes bytes_of(const OSCMN_sTeamingUUIDType& u) {
    UuidBytes b;
    std::memcpy(b.data(), u.UUID, 16);
    return b;
}

// What a listing must report for one UUID. In holders, bit i stands for member i, so 0b101 is
// members 0 and 2; meta stays empty for jobs.
struct Seeded {
    std::uint64_t holders;
    std::vector<std::uint8_t> meta;
};

// Fixture for both list tests. SetUp starts the members, lowers their page limits, seeds the store
// and opens a command session on it through member 0. A test then fills objects or jobs while
// seeding, and those maps are the expected result its pages are checked against.
class TeamListsE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        sim = std::make_unique<Simulator>(true);
        std::string error;
        ASSERT_TRUE(team_sim::start_members(*sim, 3, nullptr, &error)) << error;
        for (int i = 0; i < 3; ++i) {
            // Member pages shorter than the caller's, and odd, so that pages end mid-team.
            ASSERT_TRUE(sim->set_property(i, "MaximumObjectsPerListIteration", std::to_string(4 + i)));
            // Gives limits of 4, 5 and 6, so the members' pages run out at different places in the
            // merged order and the list has to refill them at different times.
            ASSERT_TRUE(sim->set_property(i, "MaximumJobsPerListIteration", std::to_string(4 + i)));
            ASSERT_TRUE(sim->set_property(i, "MaximumMetadataSizePerListIteration", "4096"));
        }
        OSCMN_sObjectStoreType s = team_sim::teamed_store(*sim, kStore, 3, 0x30);
        s.TeamingPolicy.TeamCapabilities = {true, true, true, true};
        s.TeamingPolicy.BidProperties = {0, 50, 5, 4 * section_writer::kSection, 0, 0, 0};
        // Must come before the session is opened, because that open names kStore.
        ASSERT_TRUE(team_sim::seed_store(*sim, s));
        team_sim::set_options(options);
        // Set after set_options so that the helper cannot overwrite it.
        options.TeamMemberUTCSpreadThresholdSeconds = 5;
        team_sim::set_client(creds, "client-7");
        ASSERT_EQ(team_sim::open_command_session(log.ctx(), *sim, 0, creds, options, kStore, true,
                                                 transportErrors.data(), &status, &ctx),
                  0);
    }
    void TearDown() override {
        // ctx is still null if SetUp stopped early. Closing comes before the violations check, so
        // whatever the close itself sends is judged too.
        if (ctx != nullptr) osCltTeamCmd_CloseCommandSession(&ctx);
        // The streamed front() is evaluated only when the expectation fails, that is, when the
        // list has at least one entry.
        EXPECT_TRUE(sim->violations().empty()) << sim->violations().front().what;
        sim.reset();
    }

    // 200 teamed objects, each on a random non-empty set of members.
    void seed_objects() {
        // The fixed seed gives the same UUIDs, member sets and metas on every run, so a failure
        // can be repeated.
        std::mt19937_64 rng(0x7432);
        for (int n = 0; n < 200; ++n) {
            // The remainder is 0 to 6, so the mask runs from 1 to 7 and is never empty; a
            // remainder of 4 gives 0b101, members 0 and 2. The first object is put on all three,
            // so that case is present whatever the generator gives.
            OSCMN_sObjectType o = team_sim::teamed_object("obj-" + std::to_string(n), 0, n == 0 ? 0b111 : 1 + rng() % 7, 0);
            // Random UUIDs make the list order unrelated to the order of seeding, so a list that
            // merely returned objects as they were created would fail.
            for (auto& b : o.ObjectTeaming.TeamedObjectUUID.UUID) b = static_cast<std::uint8_t>(rng());
            o.ObjectTeaming.TeamedObjectUUID.UUID[15] |= 1;  // neither blank nor all 0xFF
            // Sizes run from 0 to 47 bytes. Each one fits alone in the caller's 100-byte buffer,
            // so a listing can always move on by at least one object; a larger meta could stall
            // it.
            std::vector<std::uint8_t> meta(rng() % 48);
            for (auto& b : meta) b = static_cast<std::uint8_t>(rng());
            ASSERT_TRUE(team_sim::seed_object(*sim, kStore, o, meta));
            // Stores the mask that was seeded, so the test later compares against the members that
            // really got the object.
            objects[bytes_of(o.ObjectTeaming.TeamedObjectUUID)] = {o.ObjectTeaming.CreationTeamMemberBitMask, meta};
        }
    }

    // Teamed jobs run by teamed data sessions from member 0, `perObject` on each of four
    // objects held by different member sets: each job writes a small section, flushes and
    // finishes, and its session closes.
    void run_jobs(int perObject) {
        // All three members, then each pair. 0b110 leaves out member 0, through which run_job
        // opens every session.
        const std::uint64_t holderSets[] = {0b111, 0b011, 0b101, 0b110};
        std::uint8_t uuid = 0x60;
        for (const std::uint64_t holders : holderSets) {
            const std::string object = "job-obj-" + std::to_string(holders);
            // The object has to exist in the members' models before run_job opens a session on it.
            ASSERT_TRUE(team_sim::seed_object(*sim, kStore, team_sim::teamed_object(object, uuid, holders, 0)));
            // The four objects get 0x60, 0x70, 0x80 and 0x90. The cast is there because the
            // addition is done in int.
            uuid = static_cast<std::uint8_t>(uuid + 0x10);
            // A member that does not hold the object still hosts the session when it is
            // the initial member: the open moves to a holder.
            for (int n = 0; n < perObject; ++n) ASSERT_NO_FATAL_FAILURE(run_job(object, holders, n));
        }
    }
    // Runs one job from open to close in a session of its own, then records its UUID and holders
    // in jobs. The UUID is assigned when the job starts, so it can't be known beforehand and is
    // taken from the start_job result.
    void run_job(const std::string& object, std::uint64_t holders, int n) {
        SCOPED_TRACE(object + " job " + std::to_string(n));
        team_sim::DataClient client;
        client.log = log.ctx();
        client.options = options;
        client.creds = creds;
        ASSERT_EQ(osCltStats_InitStats(log.ctx(), &client.stats), 0);
        section_writer::SectionWriter writer;
        writer.logContext = log.ctx();
        writer.options = options;
        writer.credentials = creds.ClientCredentials;
        const std::int32_t opened = team_sim::open_data_session(client, *sim, 0, kStore, object, &writer.ctx);
        // The assertion on the next line returns from the function when the open failed, so the
        // statistics have to be released before it.
        if (opened != 0) osCltStats_FreeStats(&client.stats);
        ASSERT_EQ(opened, 0) << log.all_text();
        OSCMN_sObjectDataJobTeamingType teaming{};
        // From here to the close the checks are EXPECT, not ASSERT: a failed step must not return
        // early and leave the session open and the statistics allocated.
        EXPECT_EQ(team_sim::start_job(writer.ctx, writer.credentials, kStore, object, &teaming, "list-" + std::to_string(n)),
                  0);
        // Lengths differ by job number: 1000, 1700 and 2400 bytes for the three jobs of an object.
        std::vector<std::uint8_t> data(1000 + 700 * static_cast<std::size_t>(n));
        // The seed differs for each job, as long as an object has fewer than 100: holders 5 and
        // job 2 give 502.
        std::mt19937 rng(static_cast<unsigned>(holders * 100 + static_cast<std::uint64_t>(n)));
        for (auto& b : data) b = static_cast<std::uint8_t>(rng());
        EXPECT_EQ(writer.set_up(1), 0) << log.all_text();
        EXPECT_EQ(writer.backup(data, 1, 1), 0) << log.all_text();
        std::uint64_t size = 0;
        EXPECT_EQ(team_sim::flush(writer.ctx, writer.credentials, data.size(), &size), 0) << log.all_text();
        // The size reported by the flush must account for every byte backed up.
        EXPECT_EQ(size, data.size());
        auto record = std::make_unique<OSCMN_sObjectDataJobType>();
        EXPECT_EQ(team_sim::finish_job(writer.ctx, writer.credentials, record.get()), 0) << log.all_text();
        EXPECT_EQ(osCltTeamData_CloseDataSession(&writer.ctx), 0);
        osCltStats_FreeStats(&client.stats);
        // The job must run on exactly the object's holders, even where member 0, the one the
        // session was opened through, is not among them.
        EXPECT_EQ(teaming.JobTeamMemberBitMask, holders);
        // The record returned at the finish has to carry the same teamed UUID that was handed out
        // at the start.
        EXPECT_EQ(std::memcmp(record->DataJobTeaming.TeamedDataJobUUID.UUID, teaming.TeamedDataJobUUID.UUID, 16), 0);
        // emplace leaves an existing entry alone and returns false, so a repeated UUID is reported
        // here instead of quietly replacing the earlier job.
        const bool fresh = jobs.emplace(bytes_of(teaming.TeamedDataJobUUID), Seeded{holders, {}}).second;
        EXPECT_TRUE(fresh) << "a teamed job UUID came twice";
    }

    team_sim::SimClockGuard clock;
    RuntimeLogCapture log{OSCLT_LOG_LEVEL_ERROR};
    std::unique_ptr<Simulator> sim;
    OSCLT_sSessionOptionsType options{};
    OSCLT_sCredentialsInternalType creds{};
    std::array<std::int32_t, 64> transportErrors{};
    OSCLT_sTeamMemberConnectionStatusType status{};
    OSCLTTEAM_sClientTeamingCmdContextType* ctx = nullptr;
    std::map<UuidBytes, Seeded> objects;
    std::map<UuidBytes, Seeded> jobs;
};

// The seeded records in list order.
std::vector<UuidBytes> in_order(const std::map<UuidBytes, Seeded>& seeded, bool ascending) {
    // The map already iterates in ascending UUID order, so only the descending case needs a
    // reversal.
    std::vector<UuidBytes> out;
    for (const auto& [u, s] : seeded) out.push_back(u);
    if (!ascending) std::reverse(out.begin(), out.end());
    return out;
}

// Lists everything four times, in both orders with and without metas. UUIDs are gathered across
// pages in the order received and compared as one sequence at the end, so a lost, repeated or
// misplaced object fails the same check.
TEST_F(TeamListsE2E, ObjectsInPagesOfSevenEachOnce) {
    ASSERT_NO_FATAL_FAILURE(seed_objects());
    OSCMN_sKeyType store{};
    set_text(store, kStore);
    for (const bool ascending : {true, false}) {
        for (const bool includeMeta : {false, true}) {
            SCOPED_TRACE(std::string(ascending ? "ascending" : "descending") + (includeMeta ? ", meta" : ""));
            OSCMN_sObjectListFilterType filter{};
            std::array<OSCMN_sObjectType, kPage> page{};
            std::array<OSCLT_sObjectTeamingListConsistencyStatusType, kPage> entries{};
            // Room for about three metas: pages also end where the caller's buffer is full.
            std::vector<std::uint8_t> meta(100);
            auto handle = std::make_unique<OSCLT_sCompoundListHandleType>();
            // A zeroed handle starts a new listing. The same handle then goes into every call of
            // that listing, and the next combination gets a fresh one.
            std::memset(handle.get(), 0, sizeof *handle);
            bool partial = true;
            std::uint32_t count = 0;
            std::vector<UuidBytes> seen;
            for (int calls = 0; partial; ++calls) {
                // Ends a listing that keeps reporting more. As each call must return at least one
                // object, 200 calls are enough for the 200 objects.
                ASSERT_LT(calls, 400);
                // Rebuilt for each call so that it offers the full 100 bytes again, whatever the
                // last call left in the descriptor. The storage is reused, so metas must be
                // compared before the next call.
                OSCMN_sBufferType buffer{static_cast<std::uint32_t>(meta.size()), meta.data()};
                ASSERT_EQ(osCltTeamCmd_ListObjects(ctx, &creds.ClientCredentials, &store, &filter, includeMeta,
                                                   ascending, kPage, page.data(), entries.data(), &buffer,
                                                   handle.get(), &partial, &count),
                          0)
                    << (log.lines().empty() ? "" : log.lines().back());
                ASSERT_GT(count, 0u);
                for (std::uint32_t k = 0; k < count; ++k) {
                    const UuidBytes u = bytes_of(page[k].ObjectTeaming.TeamedObjectUUID);
                    seen.push_back(u);
                    const auto it = objects.find(u);
                    // Must stop the test here, since the lines below dereference the iterator.
                    ASSERT_NE(it, objects.end());
                    // The mask has to name every holder, even when one member's page ended before
                    // this object and another's did not.
                    EXPECT_EQ(entries[k].ListTeamMemberBitMask, it->second.holders);
                    EXPECT_FALSE(entries[k].ObjectUUIDInconsistency);
                    EXPECT_FALSE(entries[k].BitMaskInconsistency);
                    if (includeMeta) {
                        // The sizes must match before memcmp runs, or it could read past the
                        // shorter meta.
                        ASSERT_EQ(page[k].ObjectMeta.MetaSize, it->second.meta.size());
                        // An empty vector's data() may be null, which memcmp must not be given
                        // even for a length of zero.
                        if (!it->second.meta.empty()) {
                            EXPECT_EQ(std::memcmp(page[k].ObjectMeta.pMetaData, it->second.meta.data(),
                                                  it->second.meta.size()),
                                      0);
                        }
                    }
                }
            }
            EXPECT_EQ(seen, in_order(objects, ascending));
        }
    }
}

// Four objects with three jobs each make 12 jobs, so at least two pages are needed, for instance 7
// and then 5.
TEST_F(TeamListsE2E, DataJobsInPagesOfSevenEachOnce) {
    ASSERT_NO_FATAL_FAILURE(run_jobs(3));
    OSCMN_sKeyType store{};
    set_text(store, kStore);
    for (const bool ascending : {true, false}) {
        SCOPED_TRACE(ascending ? "ascending" : "descending");
        OSCMN_sObjectDataJobListFilterType filter{};
        std::vector<OSCMN_sObjectDataJobType> page(kPage);
        std::array<OSCLT_sObjectDataJobTeamingListConsistencyStatusType, kPage> entries{};
        auto handle = std::make_unique<OSCLT_sCompoundListHandleType>();
        std::memset(handle.get(), 0, sizeof *handle);
        bool partial = true;
        std::uint32_t count = 0;
        std::vector<UuidBytes> seen;
        for (int calls = 0; partial; ++calls) {
            // An empty page is not a failure in this test, so this limit is what ends a listing
            // that makes no progress.
            ASSERT_LT(calls, 400);
            ASSERT_EQ(osCltTeamCmd_ListObjectDataJobs(ctx, &creds.ClientCredentials, &store, &filter, ascending,
                                                      kPage, page.data(), entries.data(), handle.get(), &partial,
                                                      &count),
                      0)
                << (log.lines().empty() ? "" : log.lines().back());
            for (std::uint32_t k = 0; k < count; ++k) {
                const UuidBytes u = bytes_of(page[k].DataJobTeaming.TeamedDataJobUUID);
                seen.push_back(u);
                // Checked before jobs[u] is used: operator[] would insert an unknown UUID and so
                // change the expected list that the final comparison is built from.
                ASSERT_NE(jobs.find(u), jobs.end());
                EXPECT_EQ(entries[k].ListTeamMemberBitMask, jobs[u].holders);
                EXPECT_FALSE(entries[k].BitMaskInconsistency);
                // run_job finishes every job before its session closes, so no other status may
                // appear.
                EXPECT_EQ(page[k].JobStatus, OSCMN_JOB_STATUS_COMPLETED);
            }
        }
        EXPECT_EQ(seen, in_order(jobs, ascending));
    }
}

}  // namespace
