// Teamed object and data-job lists over the real transport on three simulator members
// whose page limits are small: hundreds of teamed records on varied member sets come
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
#include "wire_writer.hpp"
#include "vederivi/osclt_errors.h"
#include "vederivi/osclt_teaming.h"
#include "vederivi_sim.hpp"

namespace {

using vederivi_sim::Simulator;

constexpr std::int64_t kNow = 1797422400;  // 2026-12-16 12:00:00 UTC
// The caller's page size. It is larger than the page limits of 4, 5 and 6 that SetUp gives the
// members, so a full page can need more than one fetch from a member.
constexpr std::uint32_t kPage = 7;
const std::string kStore = "liststore";

std::int64_t fixed_clock() { return kNow; }

using wire_test::set_text;

template <std::size_t N>
void set_counted(std::uint32_t& size, char (&out)[N], const std::string& t) {
    vederivi_sim::set_counted(&size, out, N, t);
}

using UuidBytes = std::array<std::uint8_t, 16>;
// Turns the UUID into a type with a built-in order: std::array compares byte by byte from the
// first, unsigned, and that is the order the lists are expected to follow.
UuidBytes bytes_of(const OSCMN_sTeamingUUIDType& u) {
    UuidBytes b;
    std::memcpy(b.data(), u.UUID, 16);
    return b;
}

// What a listing must report for one record: the members that hold it, as a bit mask with bit i
// for member i, and its metadata, which stays empty for jobs.
struct Seeded {
    std::uint64_t holders;
    std::vector<std::uint8_t> meta;
};

// Holds a seeded team and an open command session. seed writes the records into the models and
// notes each in objects or jobs, keyed by UUID; the tests then list through the session page by
// page and compare the joined pages with those maps. Since the maps are sorted, they give the
// expected order as well as the expected content.
class TeamListsE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        previousClock_ = vederivi_sim::set_clock(&fixed_clock);
        sim = std::make_unique<Simulator>(true);
        for (int i = 0; i < 3; ++i) {
            vederivi_sim::MemberConfig m;
            m.address = "127.0.0." + std::to_string(i + 2);
            m.serial = "VSIM-000" + std::to_string(i + 1);
            ASSERT_EQ(sim->add_member(m), i);
        }
        std::string error;
        ASSERT_TRUE(sim->start(&error)) << error;
        // The limits differ per member, 4, 5 and 6 records, so the members' pages do not end at
        // the same place and the merge has to refill them at different times.
        for (int i = 0; i < 3; ++i) {
            // Member pages shorter than the caller's, and odd, so that pages end mid-team.
            ASSERT_TRUE(sim->set_property(i, "MaximumObjectsPerListIteration", std::to_string(4 + i)));
            ASSERT_TRUE(sim->set_property(i, "MaximumJobsPerListIteration", std::to_string(4 + i)));
            ASSERT_TRUE(sim->set_property(i, "MaximumMetadataSizePerListIteration", "4096"));
        }
        // The records must be there before the session is opened below, as the open names the
        // teamed store.
        seed();
        options.MinProtocolVersion = 4;
        options.MaxProtocolVersion = 11;
        options.ThreadCount = 1;
        options.TeamMemberUTCSpreadThresholdSeconds = 5;
        auto& c = creds.ClientCredentials;
        set_counted(c.VendorStringSize, c.VendorString, "Kelva");
        set_counted(c.ProductVersionStringSize, c.ProductVersionString, "ktpd 1");
        set_counted(c.IdentifierStringSize, c.IdentifierString, "client-7");
        OSCMN_sAddressPortType a{};
        set_text(a.Address, sim->address(0));
        a.PortNumber = sim->port(0, vederivi_sim::Port::Command);
        OSCMN_sKeyType key{};
        set_text(key, kStore);
        ASSERT_EQ(osCltTeamCmd_OpenCommandSession(log.ctx(), &a, &creds, &key, true, &options, transportErrors.data(),
                                                  &status, &ctx),
                  0);
    }
    void TearDown() override {
        // The order matters: the session closes while the members still run, the violations are
        // read before the simulator is destroyed, and the old clock returns once nothing here uses
        // the fixed one.
        if (ctx != nullptr) osCltTeamCmd_CloseCommandSession(&ctx);
        EXPECT_TRUE(sim->violations().empty()) << sim->violations().front().what;
        sim.reset();
        vederivi_sim::set_clock(previousClock_);
    }

    // The teamed store, 200 teamed objects and 100 teamed data jobs, each on a random
    // non-empty set of members.
    void seed() {
        OSCMN_sObjectStoreType s;
        std::memset(&s, 0, sizeof s);
        set_text(s.Key, kStore);
        s.TeamingPolicy.IsTeamed = true;
        for (int i = 0; i < 3; ++i) {
            auto& e = s.TeamingPolicy.TeamMembers.TeamMemberArray[i];
            e.IsConfigured = true;
            set_text(e.ServerAddress, sim->address(i));
            e.ServerCommandPort = sim->port(i, vederivi_sim::Port::Command);
            e.ServerDataPort = sim->port(i, vederivi_sim::Port::Data);
        }
        s.TeamingPolicy.TeamMembers.NumTeamMembers = 3;
        s.Status.IsOnline = true;
        s.ObjectStoreTeaming.CreationTeamMemberBitMask = 0b111;
        s.ObjectStoreTeaming.LastModifiedTeamMemberBitMask = 0b111;
        for (int b = 0; b < 16; ++b) s.ObjectStoreTeaming.TeamedObjectStoreUUID.UUID[b] = static_cast<std::uint8_t>(0x30 + b);
        s.ObjectStoreTeaming.LastModifiedUUID = s.ObjectStoreTeaming.TeamedObjectStoreUUID;
        for (int i = 0; i < 3; ++i) {
            // Just the index changes from member to member; team table, masks and UUIDs are
            // shared.
            s.ObjectStoreTeaming.TeamMemberIndex = static_cast<std::uint8_t>(i);
            ASSERT_EQ(sim->model(i).create_store(s), 0);
            ASSERT_EQ(sim->model(i).bind_team(kStore, s.ObjectStoreTeaming), 0);
        }
        // The fixed seed makes the records the same on each run. All values come from this one
        // generator, so an added, removed or reordered draw changes the records that follow it.
        std::mt19937_64 rng(0x7432);
        const auto uuid = [&] {
            OSCMN_sTeamingUUIDType u;
            for (auto& b : u.UUID) b = static_cast<std::uint8_t>(rng());
            u.UUID[15] |= 1;  // neither blank nor all 0xFF
            return u;
        };
        // Gives 1 to 7, which are the seven non-empty sets of three members: 5 is 0b101, members 0
        // and 2.
        const auto holders = [&] { return 1 + rng() % 7; };
        for (int n = 0; n < 200; ++n) {
            OSCMN_sObjectType o;
            std::memset(&o, 0, sizeof o);
            set_text(o.Key, "obj-" + std::to_string(n));
            o.StorageMode.DedupeMode = OSCMN_DEDUPEMODE_VARIABLE_BLOCK_DEDUPE;
            o.ObjectTeaming.TeamedObjectUUID = uuid();
            // obj-0 goes to all three members because the jobs below are started on it, on
            // whatever set of members each job draws.
            const std::uint64_t set = n == 0 ? 0b111 : holders();
            // The three masks equal the set of members that really get the object, which is why
            // the test expects no inconsistency flags.
            o.ObjectTeaming.CreationTeamMemberBitMask = set;
            o.ObjectTeaming.MetaLastModifiedTeamMemberBitMask = set;
            o.ObjectTeaming.DataLastModifiedTeamMemberBitMask = set;
            // Between 0 and 47 bytes, so objects without metadata occur too.
            std::vector<std::uint8_t> meta(rng() % 48);
            for (auto& b : meta) b = static_cast<std::uint8_t>(rng());
            for (int i = 0; i < 3; ++i)
                if ((set >> i & 1) != 0) {
                    ASSERT_EQ(sim->model(i).create_object(kStore, o, meta), 0);
                }
            objects[bytes_of(o.ObjectTeaming.TeamedObjectUUID)] = {set, meta};
        }
        for (int n = 0; n < 100; ++n) {
            OSCMN_sObjectDataJobTeamingType t{};
            t.TeamedDataJobUUID = uuid();
            t.JobTeamMemberBitMask = holders();
            for (int i = 0; i < 3; ++i) {
                // Members outside the job's mask get no record of it, so the listing has to build
                // the holders from those that do.
                if ((t.JobTeamMemberBitMask >> i & 1) == 0) continue;
                std::uint64_t id = 0;
                // The id is the member's own and is needed just to finish the job there; across
                // members the job is known by its teamed UUID.
                ASSERT_EQ(sim->model(i).start_data_job(kStore, "obj-0", t, &id), 0);
                ASSERT_EQ(sim->model(i).finish_data_job(id, OSCMN_JOB_STATUS_COMPLETED, 0), 0);
            }
            jobs[bytes_of(t.TeamedDataJobUUID)] = {t.JobTeamMemberBitMask, {}};
        }
    }

    vederivi_sim::ClockFn previousClock_ = nullptr;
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
    std::vector<UuidBytes> out;
    // The map yields its keys in ascending order, so descending is the same list reversed.
    for (const auto& [u, s] : seeded) out.push_back(u);
    if (!ascending) std::reverse(out.begin(), out.end());
    return out;
}

// Runs the full listing four times, in both orders with and without metadata, each time from a
// fresh handle.
TEST_F(TeamListsE2E, ObjectsInPagesOfSevenEachOnce) {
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
            // A zeroed handle starts the list from the beginning. After that it carries the
            // position from call to call, so it must not be cleared inside the loop.
            std::memset(handle.get(), 0, sizeof *handle);
            bool partial = true;
            std::uint32_t count = 0;
            std::vector<UuidBytes> seen;
            for (int calls = 0; partial; ++calls) {
                // Stops a listing that never ends. With 200 objects, even pages of a single record
                // need 200 calls, well under the limit.
                ASSERT_LT(calls, 400);
                // Built anew for each call, so that the full 100 bytes are offered each time
                // whatever the call before did to the structure. The largest metadata is 47 bytes,
                // so at least two records' worth fits.
                OSCMN_sBufferType buffer{static_cast<std::uint32_t>(meta.size()), meta.data()};
                ASSERT_EQ(osCltTeamCmd_ListObjects(ctx, &creds.ClientCredentials, &store, &filter, includeMeta,
                                                   ascending, kPage, page.data(), entries.data(), &buffer,
                                                   handle.get(), &partial, &count),
                          0)
                    << (log.lines().empty() ? "" : log.lines().back());
                // An empty page would be no progress, and the buffer has room for at least one
                // record.
                ASSERT_GT(count, 0u);
                // Entries from count on are not part of this page and may be left from an earlier
                // one.
                for (std::uint32_t k = 0; k < count; ++k) {
                    const UuidBytes u = bytes_of(page[k].ObjectTeaming.TeamedObjectUUID);
                    seen.push_back(u);
                    const auto it = objects.find(u);
                    ASSERT_NE(it, objects.end());
                    // The mask must name all the holders even when their copies arrived in
                    // different fetches.
                    EXPECT_EQ(entries[k].ListTeamMemberBitMask, it->second.holders);
                    EXPECT_FALSE(entries[k].ObjectUUIDInconsistency);
                    EXPECT_FALSE(entries[k].BitMaskInconsistency);
                    if (includeMeta) {
                        ASSERT_EQ(page[k].ObjectMeta.MetaSize, it->second.meta.size());
                        // Without metadata there is nothing to compare, and the pointer is not
                        // looked at.
                        if (!it->second.meta.empty()) {
                            // Compared before the next call, which is given the same buffer again.
                            EXPECT_EQ(std::memcmp(page[k].ObjectMeta.pMetaData, it->second.meta.data(),
                                                  it->second.meta.size()),
                                      0);
                        }
                    }
                }
            }
            // Equality of the whole lists covers three things at once: a missing record, a
            // repeated one and one out of place each make them differ.
            EXPECT_EQ(seen, in_order(objects, ascending));
        }
    }
}

// The same walk for jobs, without metadata, so a page here is bounded by the record count alone.
TEST_F(TeamListsE2E, DataJobsInPagesOfSevenEachOnce) {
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
            // The 100 jobs need at most 100 calls if each call returns something, so this bound
            // also ends a listing that gets stuck on empty pages.
            ASSERT_LT(calls, 400);
            ASSERT_EQ(osCltTeamCmd_ListObjectDataJobs(ctx, &creds.ClientCredentials, &store, &filter, ascending,
                                                      kPage, page.data(), entries.data(), handle.get(), &partial,
                                                      &count),
                      0)
                << (log.lines().empty() ? "" : log.lines().back());
            for (std::uint32_t k = 0; k < count; ++k) {
                const UuidBytes u = bytes_of(page[k].DataJobTeaming.TeamedDataJobUUID);
                seen.push_back(u);
                // Must stand before jobs[u] below, which would insert an empty entry for an
                // unknown UUID and so spoil the final comparison.
                ASSERT_NE(jobs.find(u), jobs.end());
                EXPECT_EQ(entries[k].ListTeamMemberBitMask, jobs[u].holders);
                EXPECT_FALSE(entries[k].BitMaskInconsistency);
                // seed finished each job on all its holders, so no other status can be right,
                // whichever member's record was taken.
                EXPECT_EQ(page[k].JobStatus, OSCMN_JOB_STATUS_COMPLETED);
            }
        }
        EXPECT_EQ(seen, in_order(jobs, ascending));
    }
}

}  // namespace
