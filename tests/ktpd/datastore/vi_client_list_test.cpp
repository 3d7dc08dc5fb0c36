// Listings and copy jobs of the worker's Vederivi calls against the appliance simulator
// in this process: data jobs page by page, by id, object and status; object names,
// deletes; copies to a second appliance and cancels; the date difference.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/linked_list.hpp"
#include "ktpd/datastore/vi_client_lib.hpp"
#include "vederivi/osclt_errors.h"
#include "vederivi_sim.hpp"
#include "vi_worker_log.hpp"

namespace {

using vederivi_sim::Port;
using vi_test::LogMark;
using vi_test::worker_log_path;

// The exact log lines expected in JobsByIdObjectAndStatus ("started 2026-12-16 12:00:00") depend
// on this value. If it is changed, those strings must change with it.
constexpr std::int64_t kNow = 1797422400;  // 2026-12-16 12:00:00 UTC
// Opcodes as they stand in the first body byte of a frame on the command port, which is where
// Appliance::frames() looks for them.
constexpr std::uint8_t kOpListDataJobs = 44;
constexpr std::uint8_t kOpListObjects = 40;
constexpr std::uint8_t kOpCancelOriginCopy = 48;

// Always gives the same instant, so job start times do not depend on when the test runs. It is a
// plain function because set_clock() is handed its address.
std::int64_t fixed_clock() {
    return kNow;
}

// One appliance (a member of the simulator) with store "s1"; a session record that reaches it.
struct Appliance {
    // Not owned: the ViList fixture holds the simulator. It is null until attach() has run, and
    // model(), frames() and read_properties() all need it set.
    vederivi_sim::Simulator* sim = nullptr;
    int member = 0;
    std::unique_ptr<CTLSessionStruct> session = std::make_unique<CTLSessionStruct>();

    // SetUp calls this after the simulator has started, since the session takes its address and
    // both ports from the simulator. The method returns void because the ASSERT macros return from
    // the function they are in. A failed ASSERT therefore ends attach() itself, not its caller.
    void attach(vederivi_sim::Simulator* simulator, int index, const std::string& log) {
        sim = simulator;
        member = index;
        std::strcpy(session->szServerAddress, sim->address(member).c_str());
        session->uiServerCommandPort = sim->port(member, Port::Command);
        session->uiServerDataPort = sim->port(member, Port::Data);
        Ctl_SetCredentials(&session->sctCred, "client-7", "");
        Ctl_SetLogDescriptor(&session->sctSessionLog, log.c_str(), OSCLT_LOG_LEVEL_ERROR, "LIST", 0);
        // The record starts zeroed, so the store differs from an all-zero record just in its key
        // and its online flag.
        OSCMN_sObjectStoreType store{};
        vederivi_sim::set_counted(&store.Key.StringSize, store.Key.String, sizeof store.Key.String, "s1");
        store.Status.IsOnline = true;
        ASSERT_EQ(model().create_store(store), 0);
    }
    vederivi_sim::ApplianceModel& model() { return sim->model(member); }
    // Reads the server properties the listings take their page sizes from.
    void read_properties() {
        // The properties call has no store argument, so the name is put into the session first.
        // strncpy fills the rest of the copied range with zero bytes, which ends the two-character
        // name. A test that changes a capability with set_property() has to call this method
        // again, or the session keeps the value it read before.
        strncpy(session->szStoreKey, "s1", sizeof session->szStoreKey - 1);
        ASSERT_EQ(Ctl_GetServerProp(session.get(), &session->sctServerProperties, false), 0);
    }
    // Writes straight into the simulator's model, so no command frame is sent and frames() counts
    // are not disturbed. Without bytes the object exists but stays empty, which the copy test uses
    // for its empty source.
    void add_object(const std::string& key, const std::string& bytes = "") {
        OSCMN_sObjectType o{};
        vederivi_sim::set_counted(&o.Key.StringSize, o.Key.String, sizeof o.Key.String, key);
        o.StorageMode.DedupeMode = OSCMN_DEDUPEMODE_VARIABLE_BLOCK_DEDUPE;
        ASSERT_EQ(model().create_object("s1", o), 0);
        if (!bytes.empty()) {
            const std::span<const std::uint8_t> view(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                     bytes.size());
            ASSERT_EQ(model().write_bytes("s1", key, 0, view), 0);
        }
    }
    // Counts the frames received since the last clear_received(), so a test clears them just
    // before the call it measures. The test for an empty body must come before body[0] is read.
    int frames(std::uint8_t opcode) const {
        int n = 0;
        for (const auto& f : sim->received(member))
            if (f.port == Port::Command && !f.body.empty() && f.body[0] == opcode) ++n;
        return n;
    }
};

// Fixture with one simulator, two appliances attached to it as members 0 and 1, and a temporary
// directory for their session logs. Tests drive the adapter through a.session or b.session and
// check the result in the log, in the frames received or directly in the model.
class ViList : public ::testing::Test {
  protected:
    void SetUp() override {
        // Called for its effect, not its result: the first call writes the ini file, sets
        // KELVA_ROOT and opens the worker's log. This has to happen before an adapter call logs
        // something that a LogMark should find.
        worker_log_path();
        previous_clock_ = vederivi_sim::set_clock(&fixed_clock);
        // mkdtemp replaces the X characters in place, so the template must be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/vi_list_XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        // Two appliances on their own addresses: copies go from the first to the second.
        for (const char* address : {"127.0.0.1", "127.0.0.2"}) {
            vederivi_sim::MemberConfig m;
            m.address = address;
            sim->add_member(m);
        }
        std::string error;
        // A fatal failure in SetUp makes gtest skip the test body but still run TearDown, so the
        // clock and the directory are put back in that case too.
        ASSERT_TRUE(sim->start(&error)) << error;
        a.attach(sim.get(), 0, dir_ + "/ktpd_vi_a.log");
        b.attach(sim.get(), 1, dir_ + "/ktpd_vi_b.log");
    }
    void TearDown() override {
        // A protocol violation fails the test even if all its own expectations held. ADD_FAILURE
        // is not fatal, so the cleanup below still runs.
        for (const auto& v : sim->violations()) ADD_FAILURE() << "protocol violation: " << v.what;
        sim->stop();
        vederivi_sim::set_clock(previous_clock_);
        // The overload with an error code does not throw for file system errors, so a directory
        // that cannot be removed does not fail the test.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // One data job through the adapter's data calls: bytes written from 0, or read back
    // from 0 to the object's end.
    OSCMN_IdType run_job(const char* object, const std::string& bytes, const char* reference,
                         bool write = true) {
        OSCLT_sSessionHandleType data{};
        OSCMN_IdType job = 0;
        // EXPECT is used throughout this helper because it returns a value, and ASSERT compiles
        // only in functions returning void.
        EXPECT_EQ(Ctl_OpenObject(a.session.get(), "s1", object, write, reference, 0, &data, &job, nullptr),
                  0);
        if (write) {
            EXPECT_EQ(Ctl_WriteData(&data, bytes.data(), static_cast<std::uint32_t>(bytes.size())), 0);
        } else {
            // The buffer is 65536 bytes larger than the expected content, so an object that is too
            // long shows up as a larger count instead of being cut to the right size. For 100000
            // bytes the call asks for 165536, more than the object holds, which is why
            // OSCLT_ERR_PARTIAL_DATA is accepted as well as 0.
            std::vector<char> buf(bytes.size() + 65536);
            std::uint32_t n = static_cast<std::uint32_t>(buf.size());
            const int rc = Ctl_ReadData(&data, buf.data(), &n);
            EXPECT_TRUE(rc == 0 || rc == OSCLT_ERR_PARTIAL_DATA) << rc;
            EXPECT_EQ(n, bytes.size());
            EXPECT_EQ(std::string(buf.data(), n), bytes);
        }
        EXPECT_EQ(Ctl_CloseObject(&data), 0);
        return job;
    }

    // Declared before a and b, which keep raw pointers to it. Members are destroyed in reverse
    // order, so both sessions go before the simulator does.
    std::unique_ptr<vederivi_sim::Simulator> sim = std::make_unique<vederivi_sim::Simulator>(true);
    Appliance a, b;
    std::string dir_;

  private:
    vederivi_sim::ClockFn previous_clock_ = nullptr;
};

// ---- data jobs ----

// The page size is the appliance's job-list capability as last read; a capability of 0
// still reads pages of one job instead of asking for empty pages for ever.
TEST_F(ViList, JobListingLongerThanOnePageCountsEveryJob) {
    a.add_object("obj1");
    for (int i = 0; i < 5; ++i) {
        std::uint64_t id = 0;
        // Jobs are started and finished in the model, without data calls, so the five records
        // exist without any traffic.
        ASSERT_EQ(a.model().start_data_job("s1", "obj1", {}, &id), 0);
        ASSERT_EQ(a.model().finish_data_job(id, OSCMN_JOB_STATUS_COMPLETED, 0), 0);
    }
    // With five jobs, pages of 2 give 2 + 2 + 1, so three requests. Pages of 5 give one full page,
    // and no further request may follow it. A capability of 0 is read as 1, so five requests.
    const struct {
        const char* capability;
        int pages;
    } cases[] = {{"2", 3}, {"5", 1}, {"0", 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.capability);
        ASSERT_TRUE(sim->set_property(0, "MaximumJobsPerListIteration", c.capability));
        a.read_properties();
        // Cleared after the properties were read and before the listing, so each case counts just
        // its own pages. The new LogMark does the same for the five "ID:" lines, which would
        // otherwise add up from case to case.
        sim->clear_received(0);
        LogMark log;
        EXPECT_EQ(Ctl_ListAllDataJobsFromStore(a.session.get(), "s1"), 0);
        EXPECT_TRUE(log.has("List all data jobs from store s1\n")) << log.text();
        EXPECT_TRUE(log.has("Got 5 Data Jobs\n")) << log.text();
        EXPECT_EQ(log.count("\t\tID:"), 5);
        EXPECT_EQ(a.frames(kOpListDataJobs), c.pages);
    }
}

// A job the appliance does not know: status 0 and both counts 0, whatever they were.
TEST_F(ViList, UnknownJobIdGivesStatusZeroAndNoBytes) {
    a.read_properties();
    // Values a previous call could have left behind. They are not zero, so a call that leaves the
    // fields untouched is noticed.
    a.session->llBytesWritten = 99;
    a.session->llDedupedBytesWritten = 98;
    int status = 5;
    LogMark log;
    EXPECT_EQ(Ctl_ListDataJobsFromStore(a.session.get(), "s1", 777, nullptr, &status), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(a.session->llBytesWritten, 0);
    EXPECT_EQ(a.session->llDedupedBytesWritten, 0);
    EXPECT_TRUE(log.has("List data job 777 from store s1\n")) << log.text();
    EXPECT_TRUE(log.has("Got 0 Data Jobs\n"));
}

// Jobs run through the data calls: a write job by id gives its status and byte counts, a
// read job is logged with its read counters, jobs of an object and in a status are listed.
TEST_F(ViList, JobsByIdObjectAndStatus) {
    a.read_properties();
    a.add_object("obj1");
    a.add_object("idle");
    const std::string bytes(100000, 'x');
    const OSCMN_IdType written = run_job("obj1", bytes, "ref w");
    const OSCMN_IdType read = run_job("obj1", bytes, "ref r", false);
    // Set after the first two jobs have been closed, so those stay completed and the next one ends
    // as cancelled. Its five bytes ("short") are written all the same and are expected in its
    // counts.
    sim->set_job_end_status(0, OSCMN_JOB_STATUS_CANCELLED);
    const OSCMN_IdType cancelled = run_job("obj1", "short", "ref c");
    std::uint64_t running = 0;
    // Never finished, so it is the one job in the running state. It belongs to another object,
    // which keeps the listing for obj1 at three jobs.
    ASSERT_EQ(a.model().start_data_job("s1", "idle", {}, &running), 0);

    struct Case {
        OSCMN_IdType id;
        int status;
        std::int64_t written;
    } cases[] = {{written, OSCMN_JOB_STATUS_COMPLETED, 100000},
                 {read, OSCMN_JOB_STATUS_COMPLETED, 0},
                 {cancelled, OSCMN_JOB_STATUS_CANCELLED, 5}};
    for (const Case& c : cases) {
        int status = 0;
        ASSERT_EQ(Ctl_ListDataJobsFromStore(a.session.get(), "s1", c.id, nullptr, &status), 0);
        EXPECT_EQ(status, c.status) << c.id;
        // The counts come back in the session and the next call overwrites them, so they are
        // checked inside the loop. The read job follows the write job and must bring 100000 back
        // to 0.
        EXPECT_EQ(a.session->llBytesWritten, c.written) << c.id;
        EXPECT_EQ(a.session->llDedupedBytesWritten, c.written) << c.id;
    }

    LogMark log;
    int status = 0;
    // Job id 0 with an object name selects by object instead of by id.
    EXPECT_EQ(Ctl_ListDataJobsFromStore(a.session.get(), "s1", 0, "obj1", &status), 0);
    EXPECT_TRUE(log.has("List data job from store s1 for object obj1\n")) << log.text();
    EXPECT_TRUE(log.has("Got 3 Data Jobs\n"));
    // The read job is expected with a data size of 100000, while the write job below shows 0: it
    // opened obj1 when the object was still empty.
    EXPECT_TRUE(
        log.has("\t\tID:" + std::to_string(read) +
                ", Object: obj1, Reference [ref r], started 2026-12-16 12:00:00, data size 100000, "
                "Read: Bytes 100000, Deduped 100000, Meta 0, 0 KB/s, ratio 1.00%, Bandwidth ratio 0.00%, "
                "Status: Completed.\n"))
        << log.text();
    EXPECT_TRUE(
        log.has("\t\tID:" + std::to_string(written) +
                ", Object: obj1, Reference [ref w], started 2026-12-16 12:00:00, data size 0, "
                "Write: Bytes 100000, Deduped 100000, Meta 0, 0 KB/s, ratio 1.00%, Bandwidth ratio 0.00%, "
                "Status: Completed.\n"));
    EXPECT_TRUE(log.has(", Status: Cancelled.\n"));

    LogMark running_log;
    EXPECT_EQ(Ctl_ListAllRunningDataJobsFromStore(a.session.get(), "s1"), 0);
    EXPECT_TRUE(running_log.has("Filter jobs in 'Running' state.\n")) << running_log.text();
    EXPECT_TRUE(running_log.has("List all 'Running' data jobs from store s1\n"));
    EXPECT_TRUE(running_log.has("\t\tID:" + std::to_string(running) + ", Object: idle,"));
    EXPECT_TRUE(running_log.has("Got 1 Data Jobs\n"));

    // Unlike an unknown job id, which gives 0 and an empty listing, an unknown object name is an
    // error. A name of 256 characters is refused with a different one.
    EXPECT_EQ(Ctl_ListDataJobsFromStore(a.session.get(), "s1", 0, "nothing", &status),
              OSCLT_ERR_INVALID_OBJECT_KEY);
    EXPECT_EQ(Ctl_ListDataJobsFromStore(a.session.get(), "s1", 0, std::string(256, 'o').c_str(), &status),
              OSCLT_ERR_INTERNAL_ERROR);
}

// Two kinds of failure: first the session works and the appliance refuses the store, then the
// appliance is offline and no command session comes about. Each has its own log line, and the
// caller gets a non-zero result both times.
TEST_F(ViList, FailedSessionOrListingReturnsTheError) {
    a.read_properties();
    int status = 0;
    {
        LogMark log;
        EXPECT_EQ(Ctl_ListDataJobsFromStore(a.session.get(), "nostore", 1, nullptr, &status),
                  OSCLT_ERR_OBJECTSTORE_KEY_NOT_FOUND);
        EXPECT_TRUE(log.has(
            "Listing jobs from store 'nostore' failed with error : OSCLT_ERR_OBJECTSTORE_KEY_NOT_FOUND.\n"))
            << log.text();
    }
    sim->set_online(0, false);
    LogMark log;
    const int rc = Ctl_ListDataJobsFromStore(a.session.get(), "s1", 1, nullptr, &status);
    EXPECT_NE(rc, 0);
    EXPECT_TRUE(log.has("ListDataJobsFromStore: Command session error with server [127.0.0.1]: "))
        << log.text();
    sim->set_online(0, true);
}

// ---- objects ----

TEST_F(ViList, NameListingAndDeletes) {
    // Must be set before read_properties(), which copies it into the session. Five objects then
    // take three pages of 2, 2 and 1 records, as checked further down.
    ASSERT_TRUE(sim->set_property(0, "MaximumObjectsPerListIteration", "2"));
    a.read_properties();
    for (const char* name : {"a1", "a2", "a3", "b1"}) a.add_object(name);
    a.add_object("c1", "hello");

    t_LL names = ConsLL();
    {
        LogMark log;
        // The "a" is a prefix here: it matches a1, a2 and a3 and leaves out b1 and c1. Three
        // matches are more than one page of two, so the names have to be collected across pages.
        ASSERT_EQ(Ctl_ListNamesObjectsFromStore(a.session.get(), "s1", "a", names), 0);
        EXPECT_TRUE(log.has("Got 3 Objects\n")) << log.text();
    }
    std::vector<std::string> got;
    // The end of the list is found with IsElmLL, not by comparing with null. Each element is the
    // zero-terminated name itself.
    for (void* el = FirstElmLL(names); IsElmLL(el) != 0; el = NextElmLL(el))
        got.emplace_back(static_cast<char*>(el));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"a1", "a2", "a3"}));

    // The first match fills the caller's record; a name that matches nothing is reported.
    OSCMN_sObjectType object{};
    EXPECT_EQ(Ctl_ListObjectsFromStore(a.session.get(), "s1", "c", &object, nullptr), 0);
    EXPECT_STREQ(object.Key.String, "c1");
    EXPECT_EQ(object.DataSize, 5u);
    // The same "c" that found c1 as a prefix above finds nothing with these flags, so here the
    // text has to be the whole key.
    EXPECT_EQ(Ctl_ListObjectsFromStoreInternal(a.session.get(), "s1", "c", true, false, nullptr, nullptr),
              OSCLT_ERR_OBJECT_KEY_NOT_FOUND);
    {
        LogMark log;
        sim->clear_received(0);
        EXPECT_EQ(Ctl_ListAllObjectsFromStore(a.session.get(), "s1"), 0);
        EXPECT_TRUE(log.has("Listing objects from store 's1' returned 2 records.\n")) << log.text();
        EXPECT_TRUE(log.has("Listing objects from store 's1' returned 1 records.\n"));
        EXPECT_TRUE(log.has("Got 5 Objects\n"));
        EXPECT_EQ(a.frames(kOpListObjects), 3);
    }

    {
        LogMark log;
        EXPECT_EQ(Ctl_DeleteObject(a.session.get(), "s1", "b1"), 0);
        EXPECT_FALSE(a.model().object("s1", "b1").has_value());
        EXPECT_EQ(Ctl_DeleteObject(a.session.get(), "s1", "b1"), OSCLT_ERR_OBJECT_KEY_NOT_FOUND);
        EXPECT_TRUE(log.has("Object 'b1' does not exist in store 's1'.\n")) << log.text();
    }

    // Two of the three names exist: both go, the missing one is counted apart.
    EmptyLL(names);
    // The length includes the terminating zero, since the elements are read back as C strings. The
    // missing name stands between the two existing ones, so the delete must carry on past it to
    // reach a3.
    for (const char* name : {"a1", "zz", "a3"}) InsLastLLf(names, std::strlen(name) + 1, name);
    unsigned deleted = 0, kept = 0;
    // A missing name does not make the call fail: it returns 0 and reports two deleted and one
    // kept.
    EXPECT_EQ(Ctl_DeleteObjects(a.session.get(), "s1", names, &deleted, &kept), 0);
    EXPECT_EQ(deleted, 2u);
    EXPECT_EQ(kept, 1u);
    std::vector<std::string> left;
    for (const auto& o : a.model().objects("s1")) left.emplace_back(o.Key.String);
    // b1 was already deleted above. The vector is not sorted first, so this also expects the model
    // to give its objects in key order.
    EXPECT_EQ(left, (std::vector<std::string>{"a2", "c1"}));
    DestLL(names);
}

// The bandwidth mode must read 'high only' in two places: in the worker's log for a single store
// and on standard output for the listing of all stores.
TEST_F(ViList, StorePropertiesAndStoreListing) {
    a.read_properties();
    OSCMN_sObjectStoreType store{};
    LogMark log;
    EXPECT_EQ(Ctl_GetStoreProperties(a.session.get(), "s1", &store), 0);
    EXPECT_STREQ(store.Key.String, "s1");
    EXPECT_TRUE(log.has("Ctl_GetStoreProperties: Object store bandwidth mode 'high only'\n")) << log.text();
    EXPECT_EQ(Ctl_GetStoreProperties(a.session.get(), "s2", &store), OSCLT_ERR_OBJECTSTORE_KEY_NOT_FOUND);

    // The store listing is printed, so standard output is captured around the call. The result is
    // kept in rc and checked after the capture has ended, so that a failure message does not land
    // in the captured text.
    testing::internal::CaptureStdout();
    const int rc = Ctl_ListAllStoresFromServer(a.session.get());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, 0);
    EXPECT_NE(out.find("'s1'"), std::string::npos) << out;
    EXPECT_NE(out.find("'high only'"), std::string::npos) << out;
}

// ---- copy jobs ----

TEST_F(ViList, CopyToASecondApplianceIsQueuedListedAndNotCancelledOnceEnded) {
    a.read_properties();
    a.add_object("src", std::string(4096, 'c'));
    a.add_object("empty");

    OSCMN_IdType id = 0;
    LogMark log;
    ASSERT_EQ(
        Ctl_CopyObject(a.session.get(), b.session.get(), "s1", "src", "s1", "dst", false, "copy ref", &id),
        0);
    EXPECT_NE(id, 0u);
    // The destination object was made on the second appliance through its own commands,
    // and the copy put the source's bytes into it.
    ASSERT_TRUE(b.model().object("s1", "dst").has_value());
    std::vector<std::uint8_t> landed;
    // Asks for 8192 bytes, twice what was copied, so surplus bytes at the destination would make
    // the comparison below fail.
    ASSERT_EQ(b.model().read_bytes("s1", "dst", 0, 8192, &landed), 0);
    EXPECT_EQ(std::string(landed.begin(), landed.end()), std::string(4096, 'c'));
    // A second copy to the same name needs the force.
    OSCMN_IdType again = 0;
    EXPECT_EQ(
        Ctl_CopyObject(a.session.get(), b.session.get(), "s1", "src", "s1", "dst", false, "copy ref", &again),
        OSCLT_ERR_DUPLICATE_OBJECT_KEY);
    EXPECT_EQ(
        Ctl_CopyObject(a.session.get(), b.session.get(), "s1", "src", "s1", "dst", true, "copy ref", &again),
        0);
    // The forced copy is a job of its own, not the first one run again, which is why two jobs are
    // listed below.
    EXPECT_NE(again, id);
    // An empty source queues nothing.
    OSCMN_IdType none = 7;
    // The id starts at 7 to show that the call sets it to 0. As no job is made, the count below
    // stays at two, not three.
    EXPECT_EQ(
        Ctl_CopyObject(a.session.get(), b.session.get(), "s1", "empty", "s1", "dst0", false, "r", &none), 0);
    EXPECT_EQ(none, 0u);

    OSCMN_sObjectCopyJobType job{};
    unsigned found = 0;
    // The flag chooses the side: true lists jobs in which the store is the origin, false, as used
    // with b below, those in which it is the destination. An id of 0 takes all jobs, and the
    // record may be null if just the count is wanted.
    ASSERT_EQ(Ctl_GetCopyJobByID(a.session.get(), "s1", true, id, 0, &job, &found), 0);
    EXPECT_EQ(found, 1u);
    EXPECT_EQ(job.OriginObjectCopyJobId, id);
    EXPECT_STREQ(job.OriginObjectKey.String, "src");
    EXPECT_STREQ(job.DestinationObjectKey.String, "dst");
    EXPECT_STREQ(job.DestinationServerAddress.String, "127.0.0.2");
    EXPECT_EQ(job.DestinationServerCommandPort, kViDefaultCommandPort);
    EXPECT_EQ(job.DestinationServerDataPort, kViDefaultDataPort);
    EXPECT_STREQ(job.JobReference.String, "copy ref");
    ASSERT_EQ(Ctl_GetCopyJobByID(a.session.get(), "s1", true, 0, 0, nullptr, &found), 0);
    EXPECT_EQ(found, 2u);

    // The destination lists the same jobs under its own ids.
    OSCMN_sObjectCopyJobType at_destination{};
    ASSERT_EQ(Ctl_GetCopyJobByID(b.session.get(), "s1", false, 0, 0, &at_destination, &found), 0);
    EXPECT_EQ(found, 2u);
    EXPECT_STREQ(at_destination.OriginObjectKey.String, "src");

    // The simulator runs copies at once, so the job has ended: no cancel reaches it.
    ASSERT_EQ(job.JobStatus, OSCMN_JOB_STATUS_COMPLETED);
    sim->clear_received(0);
    // The cancel of an ended job still returns 0. That no cancel was sent shows just in the frame
    // count, hence the clearing before it.
    EXPECT_EQ(Ctl_CancelCopy(a.session.get(), "s1", true, id), 0);
    EXPECT_EQ(a.frames(kOpCancelOriginCopy), 0);
    // A job nobody knows is handed to the appliance, which refuses it.
    LogMark cancel;
    EXPECT_NE(Ctl_CancelCopy(a.session.get(), "s1", true, 999), 0);
    EXPECT_TRUE(cancel.has("Failed to cancel copy job at origin store 's1',  error: ")) << cancel.text();

    // A reference of 256 characters is refused with an internal error, as an object name of that
    // length is in the job listing.
    const std::string long_ref(256, 'r');
    EXPECT_EQ(Ctl_QueueCopy(a.session.get(), "s1", "src", 0, 1, "127.0.0.2", &b.session->sctCred, "s1", "dst",
                            0, long_ref.c_str(), &id),
              OSCLT_ERR_INTERNAL_ERROR);
}

// ---- dates ----

TEST(ViTimeDiff, ThirtyDayMonthsAndYearsOf360Days) {
    struct Case {
        // The fields run second, minute, hour, day, month, year: in the second case 13:04:05 minus
        // 12:00:00 is 3600 + 240 + 5. A date counts as (year * 12 + month) * 30 + day days, so
        // within one year 31 January is 30 + 31 = 61 and 1 February is 60 + 1 = 61, a difference
        // of 0.
        OSCMN_sDateType a, b;
        std::int64_t seconds;
    } cases[] = {
        {{0, 0, 12, 16, 12, 2026}, {0, 0, 12, 16, 12, 2026}, 0},
        {{0, 0, 12, 16, 12, 2026}, {5, 4, 13, 16, 12, 2026}, 3600 + 240 + 5},
        {{0, 0, 0, 31, 1, 2026}, {0, 0, 0, 1, 2, 2026}, 0},          // the 31st counts as the 1st of next
        {{0, 0, 0, 28, 2, 2026}, {0, 0, 0, 1, 3, 2026}, 3 * 86400},  // February has 30 days
        {{0, 0, 0, 1, 1, 2026}, {0, 0, 0, 1, 1, 2027}, 360 * 86400},
        {{59, 59, 23, 30, 12, 2026}, {0, 0, 0, 1, 1, 2027}, 1},
        {{0, 0, 0, 1, 1, 2027}, {0, 0, 0, 1, 1, 2026}, -360 * 86400},
    };
    // The result is the second date minus the first, so it is negative when the second is earlier,
    // as in the last case.
    for (const Case& c : cases) EXPECT_EQ(vi_time_diff(&c.a, &c.b), c.seconds);
}

}  // namespace
