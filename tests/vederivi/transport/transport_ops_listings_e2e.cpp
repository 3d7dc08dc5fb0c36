// Object and data-job listings against the appliance simulator in strict mode: pages with
// meta pointers inside the block, counts, version gates, frame sizes from the table, and
// replies that would steer a copy past the caller's memory.
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

#include "transport_ops_fixture.hpp"

namespace {

using ops_test::key;
using ops_test::set;
using ops_test::StoreArgs;

// Five objects; the meta sizes include a zero.
constexpr std::uint32_t kMetaSizes[5] = {10, 0, 33, 1, 7};

// Tests that need the standard data call seed, then list or count through the client while the
// fixture owns the memory the client writes into. list_objects and list_jobs replace that memory
// on each call, so a test must finish with one page before it asks for the next. Frame sizes are
// checked from two sides: last_request_end measures what the simulator received, unframed what the
// client read, and both are held against the table through row.
class ListingOpsTest : public ops_test::OpsSimTest {
  protected:
    // Opens a session at version v, then builds up in the order the data needs: store, objects,
    // jobs. Objects and jobs go straight into the model, so the client sends no request for them.
    // The jobs sit on obj0 to obj2 and take ids 1 to 3, which the tests rely on. The function
    // returns void because gtest's ASSERT macros need that.
    void seed(int v) {
        open(v);
        StoreArgs s;
        ASSERT_EQ(create("store", s), 0);
        for (int i = 0; i < 5; ++i) {
            OSCMN_sObjectType o{};
            o.Key = key("obj" + std::to_string(i));
            o.ObjectTeaming.TeamedObjectUUID.UUID[0] = static_cast<std::uint8_t>(0x50 - i);  // reverse of key order
            // The fill byte names the owner: obj2 gets 33 bytes of 0xA2. A meta pointer that lands
            // on a neighbour's bytes in the shared block therefore shows up as a wrong value.
            std::vector<std::uint8_t> meta(kMetaSizes[i], static_cast<std::uint8_t>(0xA0 + i));
            ASSERT_EQ(sim->model(0).create_object("store", o, meta), 0);
        }
        for (int i = 0; i < 3; ++i) {
            std::uint64_t id = 0;
            ASSERT_EQ(sim->model(0).start_data_job("store", "obj" + std::to_string(i), {}, &id), 0);
        }
    }
    // Fetches one page of at most n objects. The caller keeps handle between calls to go on with a
    // listing, or clears it to start again. The result code is returned rather than asserted here,
    // so the same helper serves the tests that expect a failure.
    std::int32_t list_objects(bool includeMeta, bool increasing, std::uint32_t n, std::uint32_t capacity,
                              OSCMN_sListHandleType& handle, bool* partial, std::uint32_t* count) {
        array = std::make_unique<OSCMN_sObjectType[]>(n);
        // A capacity of 0 still allocates one byte, so the buffer has a real address while its
        // stated size stays 0.
        metaBlock = std::make_unique<std::uint8_t[]>(std::max<std::uint32_t>(capacity, 1));
        // meta works both ways: BufferSize goes in as the capacity and comes back as the number of
        // bytes used, so it has to be set again before each call.
        meta = {capacity, metaBlock.get()};
        const OSCMN_sKeyType sk = key("store");
        OSCMN_sObjectListFilterType f{};
        f.KeyFilter.KeyFilter = key("obj");
        return osCltTrnCmd_ListObjects(cmd, &member, &sk, &f, includeMeta, increasing, n, array.get(), &meta,
                                       &handle, partial, count);
    }
    // Same paging contract as list_objects, without a meta block: handle carries the position, and
    // jobs is replaced on each call.
    std::int32_t list_jobs(std::uint32_t n, OSCMN_sListHandleType& handle, bool* partial, std::uint32_t* count) {
        jobs = std::make_unique<OSCMN_sObjectDataJobType[]>(n);
        const OSCMN_sKeyType sk = key("store");
        OSCMN_sObjectDataJobListFilterType f{};
        return osCltTrnCmd_ListObjectDataJobs(cmd, &member, &sk, &f, false, n, jobs.get(), &handle, partial, count);
    }
    // A running total for the command session. Callers take it before and after one call and use
    // the difference as the size of that call's reply.
    std::uint64_t unframed() {
        OSCMN_sTransportStatisticsType s{};
        osCltTrnCmd_GetTransportStatistics(cmd, &s);
        return s.TotalUnframedBytes;
    }
    // The table is computed for the given object count, meta block size and job count, which shape
    // the reply sizes. Callers that only want request_end pass zeros. With no matching row the
    // test is marked failed and an empty row comes back.
    simtest::FrameSize row(std::uint8_t op, int v, std::uint32_t objects, std::uint32_t block, std::uint32_t jobCount) {
        for (const auto& r : simtest::listing_frame_sizes(objects, block, jobCount))
            if (r.opcode == op && r.version == v) return r;
        ADD_FAILURE() << "no row";
        return {};
    }
    // Walks the received frames from the newest back, so it finds the latest request with this
    // opcode even if others came after it. The 32 bytes in front of the body are added because
    // request_end counts from the start of the frame. Returns 0 if no such request was received.
    std::uint32_t last_request_end(std::uint8_t op) {
        const auto frames = sim->received(0);
        for (auto it = frames.rbegin(); it != frames.rend(); ++it)
            if (it->body[0] == op) return static_cast<std::uint32_t>(32 + it->body.size());
        return 0;
    }
    // Changes one byte of a command reply with this opcode. For a field of several bytes the
    // offset must therefore name the byte to change, usually the lowest one, which comes last on
    // the wire.
    void fault(std::uint8_t op, std::uint32_t offset, std::int64_t value) {
        vederivi_sim::Fault f;
        f.port = vederivi_sim::Port::Command;
        f.opcode = op;
        f.kind = vederivi_sim::FaultKind::ByteOverwrite;
        f.offset = offset;
        f.value = value;
        sim->add_fault(0, f);
    }

    // After a listing with meta data, the pMetaData pointers in array point into metaBlock, so the
    // two are only valid together and until the next list_objects call.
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
            // Taken again for each page, so the size check below covers that page's reply alone.
            const std::uint64_t before = unframed();
            // Increasing order is asked for only from version 5, since version 4 refuses it. The
            // checks below expect obj0 first in both cases.
            ASSERT_EQ(list_objects(true, v >= 5, 2, 64, handle, &partial, &n), 0);
            std::uint32_t block = 0;
            for (std::uint32_t i = 0; i < n; ++i) {
                const OSCMN_sObjectMetaType& m = array[i].ObjectMeta;
                // seen counts the objects of earlier pages, so seen + i is the object's number
                // over the whole listing: the second page starts at obj2 with 33 bytes.
                ASSERT_EQ(m.MetaSize, kMetaSizes[seen + i]);
                block += m.MetaSize;
                // obj1 has no meta data. Its pointer must be null, not an address inside the
                // block, and there are no bytes to compare.
                if (m.MetaSize == 0) {
                    EXPECT_EQ(m.pMetaData, nullptr);
                    continue;
                }
                const auto* p = static_cast<const std::uint8_t*>(m.pMetaData);
                ASSERT_GE(p, metaBlock.get());
                // The limit is the used size the call handed back, not the capacity of 64.
                // Equality is allowed because the last object's data ends exactly at the end of
                // the block.
                ASSERT_LE(p + m.MetaSize, metaBlock.get() + meta.BufferSize);
                EXPECT_TRUE(std::all_of(p, p + m.MetaSize, [&](std::uint8_t b) { return b == 0xA0 + seen + i; }));
            }
            // The block holds just the data of this page, without gaps: 10 + 0 = 10 bytes, then 33
            // + 1 = 34, then 7.
            EXPECT_EQ(meta.BufferSize, block);
            EXPECT_EQ(last_request_end(40), row(40, v, 0, 0, 0).request_end);
            EXPECT_EQ(unframed() - before, row(40, v, n, block, 0).reply_size);
            seen += n;
            ++pages;
        } while (partial && pages < 10);
        EXPECT_EQ(seen, 5u);
        // Five objects in pages of two come as 2, 2 and 1. The limit of ten in the loop stops a
        // listing whose handle does not move on, and this check then reports it.
        EXPECT_EQ(pages, 3u);

        // Without meta data the block is empty and no pointer is set.
        handle = {};
        // The array has room for all five, so one call completes the listing. The capacity of 64
        // goes in, yet the used size must come back as 0.
        ASSERT_EQ(list_objects(false, false, 5, 64, handle, &partial, &n), 0);
        EXPECT_EQ(n, 5u);
        EXPECT_FALSE(partial);
        EXPECT_EQ(meta.BufferSize, 0u);
        for (std::uint32_t i = 0; i < n; ++i) EXPECT_EQ(array[i].ObjectMeta.pMetaData, nullptr);

        // Data jobs: two, then the last one.
        handle = {};
        // The block size and object count play no part in a job listing, so only the job count of
        // 2 is passed to row for the reply size.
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
        // Frames received so far. An unchanged count after the refused calls shows that the client
        // turned them down by itself, without asking the appliance.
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
            // 44 is 36 + 8: the same 36 bytes that open the replies worked out in
            // WorkedFrameBuffersAndRecordSizes, then the 64-bit count.
            EXPECT_EQ(unframed() - before, 44u);
            // One id in the filter array selects just that job, so the count falls from three to
            // one.
            jf.DataJobIdFilterArray[0] = 2;
            ASSERT_EQ(osCltTrnCmd_ListObjectDataJobsCount(cmd, &member, &sk, &jf, &count), 0);
            EXPECT_EQ(count, 1u);
            EXPECT_EQ(last_request_end(51), row(51, v, 0, 0, 0).request_end);
        }
        EXPECT_NE(cmd->SocketFD, -1);
        // gtest evaluates the streamed text only when the check fails, so front() is not called on
        // an empty list.
        EXPECT_TRUE(sim->violations().empty()) << sim->violations().front().what;
        osCltTrnCmd_CloseCommandSession(&cmd);
    }
}

// A status filter with Match set keeps the jobs in that status; without Match it keeps all.
TEST_F(ListingOpsTest, DataJobsByStatus) {
    seed(11);
    // Job 1 is now completed while jobs 2 and 3 still run, which gives the counts 1 and 2 in the
    // table. The last row asks for a status that no job has, but with Match off all three are
    // counted.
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

// Takes the date from year to second, while the structure is filled from second to year. The time
// defaults to midnight, which as a start date takes in the whole day; an end date that should
// include its day has to spell out 23:59:59.
OSCMN_sDateType date(std::uint16_t year, std::uint8_t month, std::uint8_t day, std::uint8_t hour = 0,
                     std::uint8_t minute = 0, std::uint8_t second = 0) {
    return OSCMN_sDateType{second, minute, hour, day, month, year};
}

// The field is taken as a reference to an array, so set receives the array with its length N and
// not a bare pointer.
template <std::size_t N>
void put(std::uint32_t& size, char (&field)[N], const std::string& value) {
    set(size, field, value);
}

// Every field of the object list filter against three objects made by the client on
// three days: "a" (tags "red big", by Kelva client-7, its meta changed on day 3), "b"
// ("red small", Kelva robot, day 1) and "c" ("blue", Other robot-2, day 2). The counts
// and a listing both honour the filter.
TEST_F(ListingOpsTest, ObjectFilterFields) {
    // The clock is under the test's control from before the session opens, so creation and change
    // dates are exact. Day 1 is 2023-11-15 22:13:20, as the case created on day 1 shows.
    ops_test::ClockGuard clock;
    open(11);
    StoreArgs s;
    ASSERT_EQ(create("store", s), 0);
    const OSCMN_sKeyType sk = key("store");
    const struct {
        const char* key;
        const char* tags;
        const char* vendor;
        const char* id;
    } kObjects[] = {{"a", "red big", "Kelva", "client-7"}, {"b", "red small", "Kelva", "robot"},
                    {"c", "blue", "Other", "robot-2"}};
    for (int i = 0; i < 3; ++i) {
        clock.day(i);
        // Each object is created with its own credentials over the same session. The creator
        // filters look at these, while the listings themselves are made as member.
        const OSCMNI_sCredentialsSecureModeType c = ops_test::credentials_as(member, kObjects[i].id, kObjects[i].vendor);
        const OSCMN_sKeyType ok = key(kObjects[i].key);
        OSCMN_sTagListType tags{};
        put(tags.StringSize, tags.String, kObjects[i].tags);
        const OSCMN_sObjectStorageModeType mode{};
        const OSCMN_sObjectMetaType meta{};
        OSCMN_sObjectTeamingType teaming{};
        ASSERT_EQ(osCltTrnCmd_CreateObject(cmd, &c, &sk, &ok, &mode, &tags, &meta, &teaming,
                                           OSCMNI_TEAM_MEMBER_CHANGE_CREATE, 0),
                  0);
    }
    // The clock moves on before the change, so object a ends up created on day 0 but modified on
    // day 3. This is what tells the two date filters apart.
    clock.day(3);
    ASSERT_EQ(sim->model(0).set_meta("store", "a", std::vector<std::uint8_t>{1, 2, 3}), 0);

    using F = OSCMN_sObjectListFilterType;
    // One helper for the positive and the negative tag filter, which share a type. With all set,
    // an object matches only if it has each of the tags; otherwise one is enough.
    const auto tags = [](OSCMN_sTagListFilterType& f, bool all, const char* t) {
        f.AllMatchOnly = all;
        put(f.TagListFilter.StringSize, f.TagListFilter.String, t);
    };
    const struct {
        const char* what;
        std::function<void(F&)> make;
        const char* expected;  // keys in key order
    } kCases[] = {
        {"blank", [](F&) {}, "abc"},
        {"any tag red", [&](F& f) { tags(f.TagListFilter, false, "red"); }, "ab"},
        {"all of red big", [&](F& f) { tags(f.TagListFilter, true, "red big"); }, "a"},
        {"any of big blue", [&](F& f) { tags(f.TagListFilter, false, "big blue"); }, "ac"},
        {"not red", [&](F& f) { tags(f.NegativeTagListFilter, false, "red"); }, "c"},
        {"not both red and small", [&](F& f) { tags(f.NegativeTagListFilter, true, "red small"); }, "ac"},
        {"red, not small", [&](F& f) {
             // Both filters must hold: red leaves a and b, and the negative filter then removes b,
             // which is tagged small.
             tags(f.TagListFilter, false, "red");
             tags(f.NegativeTagListFilter, false, "small");
         }, "a"},
        {"created from day 1", [](F& f) { f.CreatedDatePeriodFilter.StartDate = date(2023, 11, 15); }, "bc"},
        {"created up to day 0", [](F& f) { f.CreatedDatePeriodFilter.EndDate = date(2023, 11, 14, 23, 59, 59); }, "a"},
        {"created on day 1", [](F& f) {
             // Start and end are the very second at which b was created, so the case passes only
             // if both ends of the period are inclusive.
             f.CreatedDatePeriodFilter.StartDate = date(2023, 11, 15, 22, 13, 20);
             f.CreatedDatePeriodFilter.EndDate = date(2023, 11, 15, 22, 13, 20);
         }, "b"},
        {"modified from day 3", [](F& f) { f.ModifiedDatePeriodFilter.StartDate = date(2023, 11, 17); }, "a"},
        {"modified up to day 2", [](F& f) { f.ModifiedDatePeriodFilter.EndDate = date(2023, 11, 16, 23, 59, 59); }, "bc"},
        {"made by exactly robot", [](F& f) {
             f.CreatedByCredentialsFilter.ExactMatchOnly = true;
             put(f.CreatedByCredentialsFilter.CredentialsFilter.IdentifierStringSize,
                 f.CreatedByCredentialsFilter.CredentialsFilter.IdentifierString, "robot");
         }, "b"},
        {"made by robot*", [](F& f) {
             // ExactMatchOnly stays false, so the text is a prefix: it finds robot and robot-2,
             // where the exact case before it finds robot alone.
             put(f.CreatedByCredentialsFilter.CredentialsFilter.IdentifierStringSize,
                 f.CreatedByCredentialsFilter.CredentialsFilter.IdentifierString, "robot");
         }, "bc"},
        {"made by a Kelva client", [](F& f) {
             // The identifier is left unset and does not restrict the result, even with exact
             // matching: client-7 and robot both pass on their vendor.
             f.CreatedByCredentialsFilter.ExactMatchOnly = true;
             put(f.CreatedByCredentialsFilter.CredentialsFilter.VendorStringSize,
                 f.CreatedByCredentialsFilter.CredentialsFilter.VendorString, "Kelva");
         }, "ab"},
        {"made by Other robot*", [](F& f) {
             // The prefix robot alone would find b and c; the vendor then rules out b.
             put(f.CreatedByCredentialsFilter.CredentialsFilter.VendorStringSize,
                 f.CreatedByCredentialsFilter.CredentialsFilter.VendorString, "Other");
             put(f.CreatedByCredentialsFilter.CredentialsFilter.IdentifierStringSize,
                 f.CreatedByCredentialsFilter.CredentialsFilter.IdentifierString, "robot");
         }, "c"},
        {"key b, tag red", [&](F& f) {
             // Filters on different fields combine: red alone gives a and b, and the key narrows
             // this to b.
             f.KeyFilter.KeyFilter = key("b");
             tags(f.TagListFilter, false, "red");
         }, "b"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        F f{};
        c.make(f);
        std::uint64_t count = 99;
        ASSERT_EQ(osCltTrnCmd_ListObjectsCount(cmd, &member, &sk, &f, &count), 0);
        // Keys are one letter each, so the length of the expected string is also the expected
        // number of objects.
        EXPECT_EQ(count, std::strlen(c.expected));
        // Three slots hold the largest possible result, so one call is enough for each case and
        // partial must come back false.
        OSCMN_sObjectType found[3] = {};
        std::uint8_t block[16] = {};
        OSCMN_sBufferType metaBuffer{sizeof block, block};
        OSCMN_sListHandleType handle{};
        bool partial = true;
        std::uint32_t n = 0;
        ASSERT_EQ(osCltTrnCmd_ListObjects(cmd, &member, &sk, &f, false, true, 3, found, &metaBuffer, &handle, &partial, &n),
                  0);
        std::string keys;
        for (std::uint32_t i = 0; i < n; ++i) keys += found[i].Key.String;
        EXPECT_EQ(keys, c.expected);
        EXPECT_FALSE(partial);
    }
    EXPECT_TRUE(sim->violations().empty()) << sim->violations().front().what;
}

// Every field of the data-job list filter: job 1 by Kelva client-7 (day 0, finished on
// day 1), job 2 by Kelva robot (day 1, running), both through a data session from the
// loopback address, and job 3 made in the model on day 2 with a teaming UUID and no client.
TEST_F(ListingOpsTest, DataJobFilterFields) {
    // Job 1 is started before the first call to day, so it falls on day 0.
    ops_test::ClockGuard clock;
    open(11);
    StoreArgs s;
    ASSERT_EQ(create("store", s), 0);
    for (const char* k : {"a", "b"}) {
        OSCMN_sObjectType o{};
        o.Key = key(k);
        ASSERT_EQ(sim->model(0).create_object("store", o), 0);
    }
    // Jobs started over this session are recorded with the client's address, which the address
    // filter cases need.
    open_data();
    const OSCMNI_sCredentialsSecureModeType first = ops_test::credentials_as(member, "client-7", "Kelva");
    const OSCMNI_sCredentialsSecureModeType second = ops_test::credentials_as(member, "robot", "Kelva");
    ASSERT_EQ(start_job("store", "a", &first), 0);
    clock.day(1);
    OSCMN_sClientPipelineStatisticsType pipeline{};
    OSCMN_sObjectDataJobType finished{};
    // Finished after the clock has moved to day 1, so job 1 has a stop date one day after its
    // start. It is the only job in the test that gets one.
    ASSERT_EQ(osCltTrnData_FinishObjectDataJob(data, &first, &pipeline, &finished), 0);
    ASSERT_EQ(start_job("store", "b", &second), 0);
    clock.day(2);
    OSCMN_sObjectDataJobTeamingType teaming{};
    teaming.TeamedDataJobUUID.UUID[0] = 0x42;
    std::uint64_t third = 0;
    // Started in the model and not over a session, so job 3 carries no credentials or address. The
    // cases that filter on those must leave it out.
    ASSERT_EQ(sim->model(0).start_data_job("store", "a", teaming, &third), 0);
    // The expected lists below name jobs by number, so the numbering is pinned here.
    ASSERT_EQ(third, 3u);

    using F = OSCMN_sObjectDataJobListFilterType;
    // One ExactMatchOnly flag governs both fields. With it off, client is a prefix and finds
    // client-7.
    const auto id = [](F& f, bool exact, const char* vendor, const char* identifier) {
        f.JobReceivedFromCredentialsFilter.ExactMatchOnly = exact;
        put(f.JobReceivedFromCredentialsFilter.CredentialsFilter.VendorStringSize,
            f.JobReceivedFromCredentialsFilter.CredentialsFilter.VendorString, vendor);
        put(f.JobReceivedFromCredentialsFilter.CredentialsFilter.IdentifierStringSize,
            f.JobReceivedFromCredentialsFilter.CredentialsFilter.IdentifierString, identifier);
    };
    // With exact off the address is compared as a text prefix, so 10. does not match 127.0.0.1.
    const auto address = [](F& f, bool exact, const char* a) {
        f.JobReceivedFromAddressFilter.ExactMatchOnly = exact;
        put(f.JobReceivedFromAddressFilter.AddressFilter.StringSize, f.JobReceivedFromAddressFilter.AddressFilter.String,
            a);
    };
    const struct {
        const char* what;
        std::function<void(F&)> make;
        std::vector<std::uint64_t> expected;
    } kCases[] = {
        {"blank", [](F&) {}, {1, 2, 3}},
        {"job 2 by id", [](F& f) { f.DataJobIdFilterArray[0] = 2; }, {2}},
        {"jobs 3 and 1 by id", [](F& f) {
             // The array is a set of ids, not an order: 3 is given first, but the listing still
             // returns 1 before 3.
             f.DataJobIdFilterArray[0] = 3;
             f.DataJobIdFilterArray[1] = 1;
         }, {1, 3}},
        {"by teaming UUID", [](F& f) { f.TeamedDataJobUUIDFilterArray[0].UUID[0] = 0x42; }, {3}},
        {"exactly robot", [&](F& f) { id(f, true, "", "robot"); }, {2}},
        {"Kelva clients", [&](F& f) { id(f, true, "Kelva", ""); }, {1, 2}},
        {"client* prefix", [&](F& f) { id(f, false, "", "client"); }, {1}},
        {"from exactly 127.0.0.1", [&](F& f) { address(f, true, "127.0.0.1"); }, {1, 2}},
        {"from 10.*", [&](F& f) { address(f, false, "10."); }, {}},
        {"started from day 1", [](F& f) { f.JobStartedDatePeriodFilter.StartDate = date(2023, 11, 15); }, {2, 3}},
        {"started up to day 1", [](F& f) { f.JobStartedDatePeriodFilter.EndDate = date(2023, 11, 15, 23, 59, 59); },
         {1, 2}},
        {"stopped up to the year's end", [](F& f) { f.JobStoppedDatePeriodFilter.EndDate = date(2023, 12, 31); }, {1}},
        {"stopped on day 0", [](F& f) {
             // Job 1 started on day 0 but stopped on day 1, so nothing matches. The case before it
             // shows that running jobs, which have no stop date, do not pass a stop date filter
             // even when its end lies after the whole test.
             f.JobStoppedDatePeriodFilter.StartDate = date(2023, 11, 14);
             f.JobStoppedDatePeriodFilter.EndDate = date(2023, 11, 14, 23, 59, 59);
         }, {}},
        {"running, by robot", [&](F& f) {
             // Jobs 2 and 3 are both running; the identifier leaves only job 2.
             f.JobStatusFilter.Match = true;
             f.JobStatusFilter.JobStatusFilter = OSCMN_JOB_STATUS_RUNNING;
             id(f, false, "", "robot");
         }, {2}},
    };
    const OSCMN_sKeyType sk = key("store");
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        F f{};
        c.make(f);
        std::uint64_t count = 99;
        ASSERT_EQ(osCltTrnCmd_ListObjectDataJobsCount(cmd, &member, &sk, &f, &count), 0);
        EXPECT_EQ(count, c.expected.size());
        OSCMN_sObjectDataJobType found[3] = {};
        OSCMN_sListHandleType handle{};
        bool partial = true;
        std::uint32_t n = 0;
        ASSERT_EQ(osCltTrnCmd_ListObjectDataJobs(cmd, &member, &sk, &f, true, 3, found, &handle, &partial, &n), 0);
        std::vector<std::uint64_t> ids;
        for (std::uint32_t i = 0; i < n; ++i) ids.push_back(found[i].DataJobId);
        EXPECT_EQ(ids, c.expected);
    }
    // The records keep where the jobs came from, never a password.
    OSCMN_sObjectDataJobType all[3] = {};
    OSCMN_sObjectDataJobListFilterType blank{};
    OSCMN_sListHandleType handle{};
    bool partial = true;
    std::uint32_t n = 0;
    ASSERT_EQ(osCltTrnCmd_ListObjectDataJobs(cmd, &member, &sk, &blank, true, 3, all, &handle, &partial, &n), 0);
    ASSERT_EQ(n, 3u);
    // The listing is in increasing order, so index 1 is job 2, started by robot.
    EXPECT_STREQ(all[1].JobReceivedFromCredentials.IdentifierString, "robot");
    EXPECT_STREQ(all[1].JobReceivedFromAddress.String, "127.0.0.1");
    EXPECT_EQ(all[1].JobReceivedFromCredentials.PasswordStringSize, 0u);
    EXPECT_TRUE(sim->violations().empty()) << sim->violations().front().what;
}

TEST_F(ListingOpsTest, WorkedFrameBuffersAndRecordSizes) {
    // Request ends from the operations' offset tables: C + 278 + F + L and so on.
    EXPECT_EQ(row(40, 11, 0, 0, 0).request_end, 1342u + 278 + 2144 + 37);
    // The first term is the C of the comment above. It grows with the version: 558 at version 4,
    // 818 at version 5 and 1342 at version 11.
    EXPECT_EQ(row(44, 4, 0, 0, 0).request_end, 558u + 3397);
    EXPECT_EQ(row(44, 5, 0, 0, 0).request_end, 818u + 274 + 3117 + 16);
    // A count takes no list handle, so there is no term for one here.
    EXPECT_EQ(row(51, 11, 0, 0, 0).request_end, 1342u + 264 + 8381);
    // The reply with one job: 36, the handle's length field of 4 and its 37 bytes, 2 for the
    // partial flag and the reserved byte, 4 each for the count and the record size, then one
    // record of 8950. That makes 9037.
    EXPECT_EQ(row(44, 9, 0, 0, 1).reply_size, 36u + 4 + 37 + 2 + 4 + 4 + 8950);
}

// Teaming-UUID order: ascending resumes after the waypoint, descending at or below it.
TEST_F(ListingOpsTest, OrderByTeamingUuid) {
    seed(6);
    for (const bool ascending : {true, false}) {
        OSCMN_sListHandleType handle{};
        // Asks for UUID order. The flag sits in the handle, which each reply updates, so it must
        // still be set after a page or the next page would come in key order.
        handle.OrderByUUID = true;
        bool partial = true;
        std::uint32_t n = 0;
        std::vector<int> order;
        while (partial && order.size() < 10) {
            ASSERT_EQ(list_objects(false, ascending, 2, 0, handle, &partial, &n), 0);
            for (std::uint32_t i = 0; i < n; ++i) order.push_back(array[i].ObjectTeaming.TeamedObjectUUID.UUID[0]);
            EXPECT_TRUE(handle.OrderByUUID);
        }
        // seed gives obj0 the byte 0x50 and obj4 0x4C, so ascending UUID order is descending key
        // order. A listing that ignored the flag would come out reversed and fail.
        std::vector<int> want = {0x4C, 0x4D, 0x4E, 0x4F, 0x50};
        if (!ascending) std::reverse(want.begin(), want.end());
        EXPECT_EQ(order, want);
    }
    EXPECT_TRUE(sim->violations().empty());
}

// Replies that break a rule: each is an unframing failure that drops the connection,
// and nothing is written past the caller's array or meta buffer (ASan watches).
TEST_F(ListingOpsTest, BrokenRepliesDropTheConnection) {
    // kL is the handle's length and kR the size of one object record at version 7. The handle
    // starts at 40, so the partial flag is at 40 + kL, the reserved byte at 41 + kL, the lowest
    // byte of the count at 45 + kL and that of the record size at 49 + kL. After the record come
    // the 4 bytes of the block size. For the record size, 979 ends in 211, and writing 210 makes
    // it 978.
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
        // The previous case lost its connection, so each case starts from a new session and new
        // data.
        seed(7);
        fault(40, c.offset, c.value);
        OSCMN_sListHandleType handle{};
        bool partial = true;
        std::uint32_t n = 7;
        EXPECT_EQ(list_objects(true, true, 1, 10, handle, &partial, &n), OSCLT_ERR_SERVER_OFFLINE);
        EXPECT_EQ(cmd->SocketFD, -1);
        // partial went in as true and must come out false: a flag byte of 2 is rejected and does
        // not reach the caller as true.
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
    // The count is stored before the extra byte at the end of the body is noticed, so it holds 5
    // although the call failed. Callers have to go by the return code.
    EXPECT_EQ(count, 5u);
}

// At version 4 a block shorter than the meta sizes announce is the caller's error (-1000)
// with the connection kept; a longer one is cut to the announced total.
TEST_F(ListingOpsTest, VersionFourMetaBlockTest) {
    seed(4);
    // At version 4 the handle takes 8 bytes and an object record 840, so the lowest byte of the
    // block size is at 49 + 8 + 4 + 840 = 901.
    constexpr std::uint32_t kL = 8, kR = 840;
    fault(40, 49 + kL + 4 + kR, 5);  // one object of 10 bytes, B says 5
    OSCMN_sListHandleType handle{};
    bool partial = false;
    std::uint32_t n = 0;
    EXPECT_EQ(list_objects(true, false, 1, 16, handle, &partial, &n), OSCLT_ERR_INTERNAL_ERROR);
    EXPECT_NE(cmd->SocketFD, -1);
    // The fault was used up by the first reply. With a cleared handle the same request starts
    // again at obj0 and now succeeds on the same connection.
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
    // The count went in as 7 and comes back as 0, so a refused call does not leave the caller's
    // old value in place.
    EXPECT_EQ(count, 0u);
    EXPECT_NE(cmd->SocketFD, -1);
}

}  // namespace
