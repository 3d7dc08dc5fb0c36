// Copy jobs against the appliance simulator in strict mode: queued (the bytes land in the
// destination object held by the same member), listed and counted on both sides,
// cancels refused for finished and unknown jobs, frame sizes from the table.
#include <functional>

#include "transport_ops_fixture.hpp"

namespace {

using ops_test::key;
using ops_test::set;
using ops_test::StoreArgs;

class CopyJobOpsTest : public ops_test::OpsSimTest {
  protected:
    // Runs the call through the fixture's own sized with the frame sizes for copy operations, and
    // hands back the call's result. k is 1 for the list calls, which return one job here, and 0
    // for the queue, count and cancel calls. The qualified name is needed because this overload
    // hides the inherited one.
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
        // Multiplying by 11 modulo 256 gives a pattern that repeats only after 256 bytes, so a
        // copy shifted by a few bytes cannot match. Byte 100, the first one copied, is 1100 mod
        // 256 = 76.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 11);
        for (const char* store : {"src", "dst"}) {
            OSCMN_sObjectType o{};
            o.Key = key("obj");
            // The objects are put straight into the simulator's model; only the copy operations
            // under test go over the wire.
            ASSERT_EQ(sim->model(0).create_object(store, o), 0);
        }
        ASSERT_EQ(sim->model(0).write_bytes("src", "obj", 0, bytes), 0);

        const OSCMN_sKeyType src = key("src"), dst = key("dst"), obj = key("obj");
        // Offset 100 and length 300: source bytes 100 to 399 should land at destination offset 50,
        // that is in bytes 50 to 349.
        const OSCMN_sExtentType extent{100, 300};
        // The destination address is member 0's own, which makes this a copy within one member.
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
        ASSERT_EQ(sim->model(0).read_bytes("dst", "obj", 50, 300, &copied), 0);
        EXPECT_TRUE(std::equal(copied.begin(), copied.end(), bytes.begin() + 100));

        OSCMN_sObjectCopyJobListFilterType filter{};
        OSCMN_sObjectCopyJobType jobs[2] = {};
        OSCMN_sListHandleType handle{};
        // Starts as true so that the later check for false proves the call wrote it. The array has
        // room for two jobs and only one exists, so the list is complete.
        bool partial = true;
        std::uint32_t n = 0, wait = 0;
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
        // Cleared so that the destination list starts afresh and does not go on from the position
        // of the origin list.
        handle = {};
        ASSERT_EQ(sized(46, v, 1,
                        [&] {
                            return osCltTrnCmd_ListDestinationObjectCopyJobs(cmd, &member, &dst, &filter, false, 2,
                                                                             jobs, &handle, &partial, &n);
                        }),
                  0);
        ASSERT_EQ(n, 1u);
        // Kept aside for the cancel call at the end, where an id no job has is derived from it.
        const OSCMN_IdType destinationId = jobs[0].DestinationObjectCopyJobId;
        EXPECT_NE(destinationId, 0u);
        // Version 4 refuses both the increasing order and the count operation. Neither refusal
        // ends the session, since the cancel calls below still use it.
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
            // The status value is compared only while Match is true; the blank filter leaves it
            // false and so accepts every status.
            byStatus.JobStatusFilter.Match = true;
            byStatus.JobStatusFilter.JobStatusFilter = OSCMN_JOB_STATUS_RUNNING;
            ASSERT_EQ(osCltTrnCmd_ListOriginObjectCopyJobsCount(cmd, &member, &src, &byStatus, &count), 0);
            EXPECT_EQ(count, 0u);
            // The count goes from 1 to 0 and back to 1, so each of the three answers must really
            // have been written.
            byStatus.JobStatusFilter.JobStatusFilter = OSCMN_JOB_STATUS_COMPLETED;
            ASSERT_EQ(osCltTrnCmd_ListOriginObjectCopyJobsCount(cmd, &member, &src, &byStatus, &count), 0);
            EXPECT_EQ(count, 1u);
            ASSERT_EQ(sized(53, v, 0,
                            [&] {
                                // Asked about src, which only ever sent a copy and received none,
                                // so the expected count is 0 although the origin count for the
                                // same store is 1.
                                return osCltTrnCmd_ListDestinationObjectCopyJobsCount(cmd, &member, &src, &filter,
                                                                                      &count);
                            }),
                      0);
            EXPECT_EQ(count, 0u);
        }
        // A finished job cannot be cancelled, an unknown one is not found; the connection stays.
        EXPECT_EQ(sized(48, v, 0, [&] { return osCltTrnCmd_CancelOriginObjectCopyJob(cmd, &member, &src, id); }),
                  OSCLT_ERR_OBJECT_COPYJOB_ALREADY_TERMINATED);
        // dst has received a single job, so its id plus 99 belongs to none.
        EXPECT_EQ(sized(49, v, 0,
                        [&] { return osCltTrnCmd_CancelDestinationObjectCopyJob(cmd, &member, &dst, destinationId + 99); }),
                  OSCLT_ERR_OBJECT_COPYJOB_ID_NOT_FOUND);
        EXPECT_NE(cmd->SocketFD, -1);
        EXPECT_TRUE(sim->violations().empty()) << sim->violations().front().what;
        // Each version opens its own session, so this one is closed before the next pass of the
        // loop.
        osCltTrnCmd_CloseCommandSession(&cmd);
    }
}

// A copy job from member 0 to member 1, named by member 1's address and command port:
// the bytes land in member 1's object (not in member 0's object of the same keys), both
// members record the job with their own ids and the same ids of the other side, and it
// is complete at once. A second job to a store member 1 does not hold is recorded
// cancelled with the reason. Then every field of the copy-job list filter, on the
// origin's list.
TEST_F(CopyJobOpsTest, CopyToAnotherMemberAndFilterFields) {
    // These two versions fall on either side of the limits used below: the recorded destination
    // identifier is checked from 9, and the filter on it from 11.
    for (int v : {7, 11}) {
        SCOPED_TRACE("version " + std::to_string(v));
        // Created anew for each version, so the day set between the two jobs does not carry over
        // into the next pass.
        ops_test::ClockGuard clock;
        open(v, 0, 2);
        StoreArgs s;
        ASSERT_EQ(create("src", s), 0);
        ASSERT_EQ(create("dst", s), 0);
        OSCMN_sObjectType o{};
        o.Key = key("obj");
        ASSERT_EQ(sim->model(0).create_object("src", o), 0);
        ASSERT_EQ(sim->model(0).create_object("dst", o), 0);
        // Member 1 gets member 0's definition of dst, and the object has the same key on both. A
        // copy sent to the wrong member would therefore find a valid target and be noticed only by
        // the checks on member 0.
        ASSERT_EQ(sim->model(1).create_store(sim->model(0).store("dst").value()), 0);
        ASSERT_EQ(sim->model(1).create_object("dst", o), 0);
        std::vector<std::uint8_t> bytes(4096);
        // Again a pattern with a period of 256 bytes: the first byte copied, number 1000, is 7003
        // mod 256 = 91.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
        ASSERT_EQ(sim->model(0).write_bytes("src", "obj", 0, bytes), 0);

        const OSCMN_sKeyType src = key("src"), dst = key("dst"), nowhere = key("nowhere"), obj = key("obj");
        OSCMN_sAddressType address{};
        set(address.StringSize, address.String, sim->address(1));
        const std::uint16_t commandPort = sim->port(1, vederivi_sim::Port::Command);
        const std::uint16_t dataPort = sim->port(1, vederivi_sim::Port::Data);
        OSCMN_sStringType ref{};
        set(ref.StringSize, ref.String, "offsite");
        // Source bytes 1000 to 2999, which the first job writes to offset 100, so they end at byte
        // 2099 of the destination.
        const OSCMN_sExtentType extent{1000, 2000};
        // The two identifiers differ so that a filter can tell the jobs apart, and one is a prefix
        // of the other so that exact and prefix matching give different results. Both carry a
        // password, which gives the later check for kept passwords something to find.
        const OSCMNI_sCredentialsSecureModeType remote = ops_test::credentials_as(member, "remote", "", "REMOTE-SECRET");
        const OSCMNI_sCredentialsSecureModeType remote2 = ops_test::credentials_as(member, "remote-2", "", "REMOTE-SECRET");
        OSCMN_IdType first = 0, second = 0;
        ASSERT_EQ(osCltTrnCmd_QueueObjectCopyJob(cmd, &member, &src, &obj, &extent, &address, commandPort, dataPort,
                                                 &remote, &dst, &obj, 100, &ref, &first),
                  0);
        // The clock moves on between the two jobs so that date filters can separate them. A queued
        // period starting at midnight of day 1 keeps only the second, and a started period ending
        // with the last second of day 0 keeps only the first.
        clock.day(1);
        // Queuing succeeds although no member holds this store; the failure shows only in the
        // job's record.
        ASSERT_EQ(osCltTrnCmd_QueueObjectCopyJob(cmd, &member, &src, &obj, &extent, &address, commandPort, dataPort,
                                                 &remote2, &nowhere, &obj, 0, &ref, &second),
                  0);

        std::vector<std::uint8_t> landed;
        ASSERT_EQ(sim->model(1).read_bytes("dst", "obj", 100, 2000, &landed), 0);
        EXPECT_TRUE(std::equal(landed.begin(), landed.end(), bytes.begin() + 1000));
        // Member 0's object of the same key must still be empty, and its dst must have no record
        // of a received job.
        EXPECT_EQ(sim->model(0).object("dst", "obj")->DataSize, 0u);
        EXPECT_TRUE(sim->model(0).copy_jobs("dst", false).empty());

        // The origin's list, over the wire.
        OSCMN_sObjectCopyJobListFilterType blank{};
        OSCMN_sObjectCopyJobType jobs[2] = {};
        OSCMN_sListHandleType handle{};
        bool partial = true;
        std::uint32_t n = 0, wait = 0;
        // Increasing order is requested, so the job queued first comes back as jobs[0].
        ASSERT_EQ(osCltTrnCmd_ListOriginObjectCopyJobs(cmd, &member, &src, &blank, true, 2, jobs, &handle, &partial, &n,
                                                       &wait),
                  0);
        ASSERT_EQ(n, 2u);
        // A reference into jobs, which one filter case below still reads through done. The loop
        // there lists into an array of its own, so these records are not overwritten.
        const OSCMN_sObjectCopyJobType& done = jobs[0];
        EXPECT_EQ(done.OriginObjectCopyJobId, first);
        EXPECT_EQ(done.JobStatus, OSCMN_JOB_STATUS_COMPLETED);
        // The length of the extent, not the 4096 bytes of the source object.
        EXPECT_EQ(done.JobBytesCopied, 2000u);
        EXPECT_EQ(done.JobPercentageComplete, 100);
        EXPECT_STREQ(done.OriginServerAddress.String, sim->address(0).c_str());
        EXPECT_STREQ(done.OriginServerSerialNumber.String, "VSIM-0001");
        EXPECT_STREQ(done.DestinationServerAddress.String, sim->address(1).c_str());
        EXPECT_STREQ(done.DestinationServerSerialNumber.String, "VSIM-0002");
        EXPECT_EQ(done.DestinationServerCommandPort, commandPort);
        EXPECT_EQ(done.DestinationServerDataPort, dataPort);
        EXPECT_STREQ(done.JobQueuedFromCredentials.IdentifierString, "client-7");
        EXPECT_STREQ(done.JobQueuedFromAddress.String, "127.0.0.1");
        // The first job was queued before the clock was moved, so it carries day 0 of the test
        // clock.
        EXPECT_EQ(done.JobQueuedDateUTC.DayOfMonth, 14);
        EXPECT_EQ(done.JobStoppedDateUTC.Year, 2023);
        const OSCMN_sObjectCopyJobType& failed = jobs[1];
        EXPECT_EQ(failed.OriginObjectCopyJobId, second);
        EXPECT_EQ(failed.JobStatus, OSCMN_JOB_STATUS_CANCELLED);
        EXPECT_EQ(failed.JobStatusCode, OSCLT_ERR_OBJECTSTORE_KEY_NOT_FOUND);
        EXPECT_EQ(failed.LastJobFailedRunReason, OSCMN_OBJECTSTORE_NOT_PRESENT);
        // No destination accepted the job, so there is no id from the other side and the field
        // stays 0.
        EXPECT_EQ(failed.DestinationObjectCopyJobId, 0u);

        // The destination's own record of the first job.
        const auto received = sim->model(1).copy_jobs("dst", false);
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].OriginObjectCopyJobId, first);
        EXPECT_NE(received[0].DestinationObjectCopyJobId, 0u);
        // Each side assigns its own id, and both records must hold the same pair, so that a job
        // can be followed from either end.
        EXPECT_EQ(received[0].DestinationObjectCopyJobId, done.DestinationObjectCopyJobId);
        EXPECT_EQ(received[0].JobStatus, OSCMN_JOB_STATUS_COMPLETED);
        if (v >= 9) {
            EXPECT_STREQ(received[0].DestinationCredentials.IdentifierString, "remote");
        }
        // No record keeps a password.
        for (const auto& j : {done, failed, received[0]}) {
            EXPECT_EQ(j.DestinationCredentials.PasswordStringSize, 0u);
            // A size of 0 alone could leave the text in the array, so every byte is examined:
            // find_first_not_of returns npos only if all of them are zero.
            EXPECT_EQ(std::string(j.DestinationCredentials.PasswordString, sizeof j.DestinationCredentials.PasswordString)
                          .find_first_not_of('\0'),
                      std::string::npos);
            EXPECT_EQ(j.JobQueuedFromCredentials.PasswordStringSize, 0u);
        }

        using F = OSCMN_sObjectCopyJobListFilterType;
        // Serves the filter fields made of StringSize and String. The credentials filters name
        // their fields differently and call set directly.
        const auto text = [](auto& field, const char* t) { set(field.StringSize, field.String, t); };
        // One row per filter field. make edits a blank filter, expected lists the origin ids in
        // increasing order, and from_version is the lowest version at which the row runs. The
        // lambdas capture by reference, which holds because they are called while the jobs, ids
        // and records are still in scope.
        const struct {
            const char* what;
            std::function<void(F&)> make;
            std::vector<OSCMN_IdType> expected;
            int from_version;
        } kCases[] = {
            {"blank", [](F&) {}, {first, second}, 0},
            {"the second by origin id", [&](F& f) { f.OriginObjectCopyJobIdFilterArray[0] = second; }, {second}, 0},
            {"by destination id", [&](F& f) { f.DestinationObjectCopyJobIdFilterArray[0] = done.DestinationObjectCopyJobId; },
             {first}, 0},
            {"destination store exactly dst", [&](F& f) {
                 // An exact match on dst keeps the first job only, as the second names the store
                 // nowhere.
                 f.DestinationObjectStoreKeyFilter.ExactMatchOnly = true;
                 text(f.DestinationObjectStoreKeyFilter.KeyFilter, "dst");
             }, {first}, 0},
            {"origin store src*, object obj*", [&](F& f) {
                 // Without ExactMatchOnly the text is a prefix: "ob" matches the object key obj.
                 // Both fields must match for a job to be kept, and both jobs share the same
                 // source.
                 text(f.OriginObjectStoreKeyFilter.KeyFilter, "src");
                 text(f.OriginObjectKeyFilter.KeyFilter, "ob");
             }, {first, second}, 0},
            {"destination object other*", [&](F& f) { text(f.DestinationObjectKeyFilter.KeyFilter, "other"); }, {}, 0},
            {"origin server exactly member 0", [&](F& f) {
                 f.OriginServerAddressFilter.ExactMatchOnly = true;
                 text(f.OriginServerAddressFilter.AddressFilter, sim->address(0).c_str());
             }, {first, second}, 0},
            {"destination server 10.*", [&](F& f) { text(f.DestinationServerAddressFilter.AddressFilter, "10."); }, {}, 0},
            {"queued from 127.0.0.1", [&](F& f) {
                 f.JobQueuedFromAddressFilter.ExactMatchOnly = true;
                 text(f.JobQueuedFromAddressFilter.AddressFilter, "127.0.0.1");
             }, {first, second}, 0},
            {"queued by exactly client-7", [&](F& f) {
                 // This is the identity of the session that queued the jobs, not the one handed
                 // over for the destination, so both jobs match.
                 f.JobQueuedFromCredentialsFilter.ExactMatchOnly = true;
                 set(f.JobQueuedFromCredentialsFilter.CredentialsFilter.IdentifierStringSize,
                     f.JobQueuedFromCredentialsFilter.CredentialsFilter.IdentifierString, "client-7");
             }, {first, second}, 0},
            {"queued by other*", [&](F& f) {
                 set(f.JobQueuedFromCredentialsFilter.CredentialsFilter.IdentifierStringSize,
                     f.JobQueuedFromCredentialsFilter.CredentialsFilter.IdentifierString, "other");
             }, {}, 0},
            {"queued from day 1", [](F& f) { f.JobQueuedDatePeriodFilter.StartDate = {0, 0, 0, 15, 11, 2023}; }, {second}, 0},
            {"started up to day 0", [](F& f) { f.JobStartedDatePeriodFilter.EndDate = {59, 59, 23, 14, 11, 2023}; },
             {first}, 0},
            {"stopped in 2024", [](F& f) { f.JobStoppedDatePeriodFilter.StartDate = {0, 0, 0, 1, 1, 2024}; }, {}, 0},
            {"cancelled", [](F& f) {
                 // Only the job to the missing store ended as cancelled; the other one completed.
                 f.JobStatusFilter.Match = true;
                 f.JobStatusFilter.JobStatusFilter = OSCMN_JOB_STATUS_CANCELLED;
             }, {second}, 0},
            {"destination credentials exactly remote", [](F& f) {
                 // Exactness matters here: the second job's identifier is remote-2, which a prefix
                 // match on remote would keep as well.
                 f.DestinationCredentialsFilter.ExactMatchOnly = true;
                 set(f.DestinationCredentialsFilter.CredentialsFilter.IdentifierStringSize,
                     f.DestinationCredentialsFilter.CredentialsFilter.IdentifierString, "remote");
             }, {first}, 11},
        };
        for (const auto& c : kCases) {
            // At version 7 this leaves out the last row alone, since all the others start at 0.
            if (v < c.from_version) continue;
            SCOPED_TRACE(c.what);
            // A new blank filter for each row, so no condition from the row before remains.
            F f{};
            c.make(f);
            // No row expects 99, so a call that left the count unwritten would fail even where the
            // answer is 0.
            std::uint64_t count = 99;
            ASSERT_EQ(osCltTrnCmd_ListOriginObjectCopyJobsCount(cmd, &member, &src, &f, &count), 0);
            EXPECT_EQ(count, c.expected.size());
            // Two entries are enough for every row, because only two jobs exist, and one call
            // returns the whole list.
            OSCMN_sObjectCopyJobType found[2] = {};
            handle = {};
            ASSERT_EQ(osCltTrnCmd_ListOriginObjectCopyJobs(cmd, &member, &src, &f, true, 2, found, &handle, &partial, &n,
                                                           &wait),
                      0);
            std::vector<OSCMN_IdType> ids;
            for (std::uint32_t i = 0; i < n; ++i) ids.push_back(found[i].OriginObjectCopyJobId);
            // Compares order as well as content, and requires that the list and the count above
            // agree on the same filter.
            EXPECT_EQ(ids, c.expected);
        }
        EXPECT_TRUE(sim->violations().empty()) << sim->violations().front().what;
        osCltTrnCmd_CloseCommandSession(&cmd);
    }
}

}  // namespace
