// Teamed object and data-job lists on fake members: pages stitched by teaming UUID, the
// handle's shape held to the session, and the refusals that keep a caller from looping.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fake_transport_lists.hpp"
#include "team_session.hpp"

namespace {

using fake_team::Team;
using Session = TeamSession;
const std::string kStore = "listing";

// The number goes in byte 0 and the other fifteen bytes are equal, so a bytewise compare orders
// these UUIDs by n alone: uuid_of(0x10) sorts before uuid_of(0x20). The tests read n back from
// UUID[0].
OSCMN_sTeamingUUIDType uuid_of(std::uint8_t n) {
    OSCMN_sTeamingUUIDType u;
    std::memset(u.UUID, 0x11, 16);
    u.UUID[0] = n;
    return u;
}

// A teamed object held by the members of `set`, with its meta.
void put_object(Team& team, std::uint64_t set, const std::string& key, std::uint8_t uuid,
                const std::vector<std::uint8_t>& meta = {}) {
    OSCMN_sObjectType o;
    std::memset(&o, 0, sizeof o);
    o.Key = fake_team::make_key(key);
    o.StorageMode.DedupeMode = OSCMN_DEDUPEMODE_VARIABLE_BLOCK_DEDUPE;
    o.ObjectTeaming.TeamedObjectUUID = uuid_of(uuid);
    // All three masks name the same members that hold a copy, so the copies agree with each other
    // and a list has no mask inconsistency to report.
    o.ObjectTeaming.CreationTeamMemberBitMask = set;
    o.ObjectTeaming.MetaLastModifiedTeamMemberBitMask = set;
    o.ObjectTeaming.DataLastModifiedTeamMemberBitMask = set;
    for (std::size_t i = 0; i < team.size(); ++i)
        if ((set >> i & 1) != 0) {
            ASSERT_EQ(team.member(i).model.create_object(kStore, o, meta), 0);
        }
}

// A teamed data job on the members of `set`.
void put_job(Team& team, std::uint64_t set, std::uint8_t uuid) {
    // "holder" is the object Fixture seeds on all three members, so a Fixture must exist before a
    // job is put. The model hands out a separate id on each member, which leaves the teaming UUID
    // as the link between the copies.
    OSCMN_sObjectDataJobTeamingType t{};
    t.TeamedDataJobUUID = uuid_of(uuid);
    t.JobTeamMemberBitMask = set;
    for (std::size_t i = 0; i < team.size(); ++i) {
        if ((set >> i & 1) == 0) continue;
        std::uint64_t id = 0;
        ASSERT_EQ(team.member(i).model.start_data_job(kStore, "holder", t, &id), 0);
        // Finishing the job at once gives all copies the same status, so the paging test can
        // expect COMPLETED whichever member a row was taken from.
        ASSERT_EQ(team.member(i).model.finish_data_job(id, OSCMN_JOB_STATUS_COMPLETED, 0), 0);
    }
}

// Declaration order matters: both guards are built from `team`, so it comes first. Destruction
// runs in reverse, so the session goes before the guards, and the guards before the team they
// refer to.
struct Fixture {
    Team team{3};
    fake_team::TeamGuard guard{team};
    fake_team::ListsGuard lists{team};
    Session s;

    // The limit caps one member's page for objects and jobs alike. With the default of 3 a
    // member's page is shorter than JobList's room of 4, so a list has to merge pages that end at
    // different UUIDs.
    explicit Fixture(std::uint64_t pageLimit = 3) {
        for (std::size_t i = 0; i < team.size(); ++i) {
            auto& c = team.member(i).capabilities;
            c.MaximumObjectsPerListIteration = pageLimit;
            c.MaximumJobsPerListIteration = pageLimit;
            // 65536 bytes per page is far more than the metas used here, which leaves the caller's
            // own buffer as the limit a test can reach.
            c.MaximumMetadataSizePerListIteration = 1 << 16;
        }
        team.seed_teamed_store(kStore, 0b111);
        team.seed_teamed_object(kStore, "holder", 0b111, {});
    }
};

// State of one caller between pages. The handle carries the position, so going on with a list
// means calling page() again on the same JobList, and starting over means making a new one.
struct JobList {
    static constexpr std::uint32_t kRoom = 4;
    OSCMN_sKeyType store = fake_team::make_key(kStore);
    OSCMN_sObjectDataJobListFilterType filter{};
    std::array<OSCMN_sObjectDataJobType, kRoom> jobs{};
    std::array<OSCLT_sObjectDataJobTeamingListConsistencyStatusType, kRoom> entries{};
    std::unique_ptr<OSCLT_sCompoundListHandleType> handle = std::make_unique<OSCLT_sCompoundListHandleType>();
    bool partial = false;
    std::uint32_t count = 0;

    // An all-zero handle is the blank one that starts a list at its beginning.
    JobList() { std::memset(handle.get(), 0, sizeof *handle); }
    // `room` may be lowered to force a short page but must not exceed kRoom, since both output
    // arrays have just that many entries.
    std::int32_t page(Session& s, bool ascending, std::uint32_t room = kRoom) {
        return osCltTeamCmd_ListObjectDataJobs(s.ctx, &s.credentials.ClientCredentials, &store, &filter, ascending,
                                               room, jobs.data(), entries.data(), handle.get(), &partial, &count);
    }
};

// Matches any part of a logged line, so callers can leave out whatever surrounds the text they
// look for.
bool logged(const Session& s, const std::string& line) {
    for (const auto& l : s.log.lines())
        if (l.find(line) != std::string::npos) return true;
    return false;
}

TEST(TeamListObjects, DataJobsPageThroughTheTeamInBothOrders) {
    Fixture f;
    // Jobs on different member sets, interleaved in UUID order.
    const std::map<int, std::uint64_t> holders = {{0x10, 0b111}, {0x20, 0b001}, {0x30, 0b110}, {0x40, 0b011},
                                                  {0x50, 0b100}, {0x60, 0b111}, {0x70, 0b010}, {0x80, 0b101},
                                                  {0x90, 0b111}, {0xA0, 0b001}, {0xB0, 0b100}};
    // With three rows from each member, ascending, member 0 gives 10, 20, 40, member 1 gives 10,
    // 30, 40 and member 2 gives 10, 30, 50 (hex). The first merged page is then 10, 20, 30, 40,
    // and 50 has to wait for the next one.
    for (const auto& [u, set] : holders) put_job(f.team, set, static_cast<std::uint8_t>(u));
    ASSERT_EQ(f.s.open(f.team, 0, true, kStore), 0);
    f.s.ctx->LogContext.LogLevel = osClt_SessionLogLevel(OSCLT_LOG_LEVEL_EXTENDED_DEBUG);  // the dumps run too
    for (const bool ascending : {true, false}) {
        SCOPED_TRACE(ascending ? "ascending" : "descending");
        JobList l;
        std::vector<int> seen;
        int pages = 0;
        do {
            // Bounds a list that would never end. Since a page must bring at least one row, the
            // eleven jobs need eleven pages at most, well under the limit.
            ASSERT_LT(++pages, 40);
            ASSERT_EQ(l.page(f.s, ascending), 0);
            ASSERT_GT(l.count, 0u);
            for (std::uint32_t k = 0; k < l.count; ++k) {
                const int u = l.jobs[k].DataJobTeaming.TeamedDataJobUUID.UUID[0];
                seen.push_back(u);
                // The mask must name all holders of the job at once. A job split over two rows, or
                // one whose copy on some member was passed over, would show a smaller set here.
                EXPECT_EQ(l.entries[k].ListTeamMemberBitMask, holders.at(u));
                EXPECT_FALSE(l.entries[k].TeamedDataJobUUIDInconsistency);
                EXPECT_FALSE(l.entries[k].BitMaskInconsistency);
                // Job ids belong to a single member, so a row that stands for several members
                // carries 0 and is identified by its teaming UUID.
                EXPECT_EQ(l.jobs[k].DataJobId, 0u);
                EXPECT_EQ(l.jobs[k].JobStatus, OSCMN_JOB_STATUS_COMPLETED);
            }
        } while (l.partial);
        std::vector<int> want;
        // The map iterates in ascending key order, so comparing `seen` with this list catches a
        // wrong order, a repeated job and a lost one together.
        for (const auto& [u, set] : holders) want.push_back(u);
        if (!ascending) std::reverse(want.begin(), want.end());
        EXPECT_EQ(seen, want);
    }
    EXPECT_EQ(f.team.credential_mismatches(), 0);
}

// A member that says more follows but returns nothing would give an empty page marked
// partial with the handle unchanged, and a caller going on while partial would never end.
TEST(TeamListObjects, PartialMemberWithoutRowsFails) {
    Fixture f;
    put_job(f.team, 0b111, 0x10);
    ASSERT_EQ(f.s.open(f.team, 0, true, kStore), 0);
    // Members 0 and 1 still return the job, so the failure comes from member 2's answer alone and
    // not from an empty list.
    fake_team::set_empty_partial_member(f.team.member(2).address);
    JobList l;
    EXPECT_EQ(l.page(f.s, true), OSCLT_ERR_INTERNAL_ERROR);
    EXPECT_TRUE(logged(f.s, "Team member 2 returned partial data but no results."));
    // The failed call must leave the caller's handle as it was, here still blank.
    EXPECT_TRUE(osCltRelOps_IsBlankCompoundListHandle(l.handle.get(), true));
}

TEST(TeamListObjects, HandleMustFitTheSessionItContinues) {
    Fixture f;
    // Six jobs against a room of two leave rows over after the first page, so both lists below are
    // partial and have a used handle to go on with.
    for (int u = 1; u <= 6; ++u) put_job(f.team, 0b111, static_cast<std::uint8_t>(u));
    ASSERT_EQ(f.s.open(f.team, 0, true, kStore), 0);
    JobList teamed;
    ASSERT_EQ(teamed.page(f.s, true, 2), 0);
    ASSERT_TRUE(teamed.partial);

    // A plain session's handle in a teamed session, and the reverse.
    Session plain;
    ASSERT_EQ(plain.open(f.team, 0, false, ""), 0);
    JobList other;
    ASSERT_EQ(other.page(plain, true, 2), 0);
    ASSERT_TRUE(other.partial);
    // Both handles come from successful calls, so their check values hold and the refusals below
    // are due to their shape. The copies let each handle be put back after the swap.
    const OSCLT_sCompoundListHandleType plainHandle = *other.handle;
    *other.handle = *teamed.handle;
    EXPECT_EQ(other.page(plain, true, 2), OSCLT_ERR_INVALID_LIST_HANDLE);
    EXPECT_TRUE(logged(plain, "Compound List Handle has IsTeamed=1 in non-teamed mode."));
    *other.handle = plainHandle;
    const OSCLT_sCompoundListHandleType teamedHandle = *teamed.handle;
    *teamed.handle = plainHandle;
    EXPECT_EQ(teamed.page(f.s, true, 2), OSCLT_ERR_INVALID_LIST_HANDLE);
    EXPECT_TRUE(logged(f.s, "Compound List Handle has IsTeamed=0 in teamed mode."));
    *teamed.handle = teamedHandle;

    // Member 2 went offline since the first page: the list cannot go on over the others.
    ASSERT_EQ(osCltTeamCmdPrv_CloseTransports(f.s.log.ctx(), f.s.ctx, 0b100), 0);
    // Closing the transport is matched by hand in the session's own state: the online set falls
    // from 0b111 to 0b011, while the handle still carries the 0x7 it was made with.
    f.s.ctx->OnlineTeamMemberBitMask = 0b011;
    f.s.ctx->DegradedMode = true;
    EXPECT_EQ(teamed.page(f.s, true, 2), OSCLT_ERR_INVALID_LIST_HANDLE);
    EXPECT_TRUE(logged(f.s, "Expected Compound List Handle to contain TeamMemberBitMask=0x3 but it actually contains 0x7."));
    // A refused call writes nothing to the handle, so it stays byte for byte what the last good
    // page left.
    EXPECT_EQ(std::memcmp(teamed.handle.get(), &teamedHandle, sizeof teamedHandle), 0);
}

struct ObjectList {
    static constexpr std::uint32_t kRoom = 8;
    OSCMN_sKeyType store = fake_team::make_key(kStore);
    OSCMN_sObjectListFilterType filter{};
    std::array<OSCMN_sObjectType, kRoom> objects{};
    std::array<OSCLT_sObjectTeamingListConsistencyStatusType, kRoom> entries{};
    std::vector<std::uint8_t> meta = std::vector<std::uint8_t>(1024);
    OSCMN_sBufferType metaBuffer{};
    std::unique_ptr<OSCLT_sCompoundListHandleType> handle = std::make_unique<OSCLT_sCompoundListHandleType>();
    // `partial` and `count` start at values an empty list must not return, so the test for no
    // matches proves that the call writes both.
    bool partial = true;
    std::uint32_t count = 99;

    ObjectList() { std::memset(handle.get(), 0, sizeof *handle); }
    std::int32_t page(Session& s, bool includeMeta, std::uint32_t metaRoom) {
        // BufferSize goes in as the room and comes back as the bytes used, so it has to be set
        // again before another page.
        metaBuffer.BufferSize = metaRoom;
        metaBuffer.pBufferLocation = meta.data();
        return osCltTeamCmd_ListObjects(s.ctx, &s.credentials.ClientCredentials, &store, &filter, includeMeta, true,
                                        kRoom, objects.data(), entries.data(), &metaBuffer, handle.get(), &partial,
                                        &count);
    }
};

TEST(TeamListObjects, ObjectRowsCarryTheirMetaUntilTheCallersBufferIsFull) {
    Fixture f(8);
    // Keys in the order of their UUIDs, so that the members list them in that order.
    put_object(f.team, 0b001, "a", 0x21, std::vector<std::uint8_t>(100, 0xA1));
    put_object(f.team, 0b110, "b", 0x22, std::vector<std::uint8_t>(100, 0xB2));
    put_object(f.team, 0b111, "c", 0x23, std::vector<std::uint8_t>(100, 0xC3));
    ASSERT_EQ(f.s.open(f.team, 0, true, kStore), 0);
    f.s.ctx->LogContext.LogLevel = osClt_SessionLogLevel(OSCLT_LOG_LEVEL_EXTENDED_DEBUG);
    ObjectList l;
    // Metas of 100 bytes fill 200 of the 250; the third would need 300. Its row is held back whole
    // instead of being returned with its meta cut short.
    ASSERT_EQ(l.page(f.s, true, 250), 0);  // room for two of the three metas
    ASSERT_EQ(l.count, 2u);
    EXPECT_TRUE(l.partial);
    EXPECT_EQ(l.metaBuffer.BufferSize, 200u);
    EXPECT_EQ(fake_team::key_text(l.objects[0].Key), "a");
    EXPECT_EQ(l.entries[0].ListTeamMemberBitMask, 0b001u);
    EXPECT_EQ(l.entries[1].ListTeamMemberBitMask, 0b110u);
    ASSERT_NE(l.objects[1].ObjectMeta.pMetaData, nullptr);
    // Metas are packed one after the other in the caller's buffer, and the rows point into it, so
    // they are valid only as long as that buffer is.
    EXPECT_EQ(l.objects[1].ObjectMeta.pMetaData, l.meta.data() + 100);
    EXPECT_EQ(l.objects[1].ObjectMeta.pMetaData[99], 0xB2);
    // Member 0 stays at "a", members 1 and 2 at "b": "c" comes on the next page.
    EXPECT_EQ(l.handle->TeamMemberListHandles[0].WaypointUUID.UUID[0], 0x21);
    EXPECT_EQ(l.handle->TeamMemberListHandles[1].WaypointUUID.UUID[0], 0x22);
    EXPECT_EQ(l.handle->TeamMemberListHandles[2].WaypointUUID.UUID[0], 0x22);
}

TEST(TeamListObjects, ObjectListEdges) {
    Fixture f;
    ASSERT_EQ(f.s.open(f.team, 0, true, kStore), 0);
    {
        // Nothing matches: an empty first page leaves the handle a first call's.
        ObjectList l;
        l.filter.KeyFilter.KeyFilter = fake_team::make_key("none");
        l.filter.KeyFilter.ExactMatchOnly = true;
        ASSERT_EQ(l.page(f.s, false, 0), 0);
        EXPECT_EQ(l.count, 0u);
        EXPECT_FALSE(l.partial);
        EXPECT_TRUE(osCltRelOps_IsBlankCompoundListHandle(l.handle.get(), true));
    }
    {
        // One key under two teaming UUIDs.
        put_object(f.team, 0b011, "dup", 0x40);
        // The two sets do not overlap, so no single member sees a conflict. It shows only after
        // stitching, when an exact key that should give one row gives two.
        put_object(f.team, 0b100, "dup", 0x41);
        ObjectList l;
        l.filter.KeyFilter.KeyFilter = fake_team::make_key("dup");
        l.filter.KeyFilter.ExactMatchOnly = true;
        EXPECT_EQ(l.page(f.s, false, 0), OSCLT_CLTERR_TEAMED_OBJECT_UUID_INCONSISTENCY);
        EXPECT_TRUE(logged(f.s, "Stitcher returned 2 results but we expected exactly 1."));
    }
    {
        // A teamed session lists only its own store, and needs the consistency array.
        ObjectList l;
        l.store = fake_team::make_key("other");
        EXPECT_EQ(l.page(f.s, false, 0), OSCLT_ERR_INVALID_OBJECTSTORE_KEY);
        l.store = fake_team::make_key(kStore);
        // Called directly because page() always passes the consistency array, and the null in its
        // place is what this case is about.
        EXPECT_EQ(osCltTeamCmd_ListObjects(f.s.ctx, &f.s.credentials.ClientCredentials, &l.store, &l.filter, false,
                                           true, 8, l.objects.data(), nullptr, &l.metaBuffer, l.handle.get(),
                                           &l.partial, &l.count),
                  OSCLT_CLTERR_NULL_PARAMETER);
    }
}

}  // namespace
