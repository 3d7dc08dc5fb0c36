// The stitching of members' sorted pages into rows, one per teamed record.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "runtime_log_capture.hpp"
#include "teaming/list_private.hpp"

namespace {

using Uuid = OSCMN_sTeamingUUIDType;
using Pages = std::vector<std::vector<Uuid>>;  // per member index

// Only the last byte differs, the least significant one in a bytewise compare, so small(1) sorts
// before small(2).
Uuid small(std::uint8_t n) {
    Uuid u{};
    u.UUID[15] = n;
    return u;
}
// memcmp compares unsigned bytes from the first on, which orders UUIDs like 128-bit big-endian
// numbers. decrement_uuid borrows from the last byte upwards and so fits this order.
bool less(const Uuid& a, const Uuid& b) { return std::memcmp(a.UUID, b.UUID, 16) < 0; }

struct Row {
    Uuid uuid;
    std::uint64_t members;
};

struct Result {
    std::int32_t rc = 0;
    std::vector<Row> rows;
    bool partial = false;
};

// Turns per-member pages into the stitcher's arguments and its index rows back into UUIDs with
// member sets. Rows are read only when the call succeeded.
Result stitch(const OSCLTTBL_sLogContextType* log, const Pages& pages, std::uint64_t partialSet, bool ascending,
              std::uint32_t room) {
    std::uint64_t set = 0;
    std::uint32_t counts[64]{};
    std::size_t largest = 0;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        // A member with no rows takes part only if it is marked partial, because then it may still
        // hold records that sort before the others' rows.
        if (pages[i].empty() && (partialSet >> i & 1) == 0) continue;
        set |= std::uint64_t{1} << i;
        counts[i] = static_cast<std::uint32_t>(pages[i].size());
        largest = std::max(largest, pages[i].size());
    }
    // Input is laid out by position: row k points at the k-th UUID of each member, with null past
    // the end of a page. At least one row is kept so that data() points at an element even when
    // all pages are empty.
    std::vector<OSCLTTEAMPRV_StitcherInputRow> input(std::max<std::size_t>(largest, 1));
    for (std::size_t k = 0; k < largest; ++k)
        for (std::size_t i = 0; i < 64; ++i) input[k][i] = i < pages.size() && k < pages[i].size() ? &pages[i][k] : nullptr;
    std::vector<OSCLTTEAMPRV_StitcherOutputRow> output(room);
    Result r;
    std::uint32_t n = 0;
    r.rc = osCltTeamPrv_ListMergeAndStitcher(log, set, input.data(), counts, partialSet, ascending, room,
                                             output.data(), &n, &r.partial);
    for (std::uint32_t k = 0; k < n && r.rc == 0; ++k) {
        Row row{{}, 0};
        for (std::size_t i = 0; i < 64; ++i) {
            // An output entry is an index into that member's page, or kNoStitchEntry if the member
            // lacks the record. For small(3) in the table below, both members have index 1, which
            // gives the set 0b11.
            if (output[k][i] == osclt_team::kNoStitchEntry) continue;
            row.members |= std::uint64_t{1} << i;
            row.uuid = pages[i][output[k][i]];
        }
        r.rows.push_back(row);
    }
    return r;
}

TEST(TeamListStitch, ExamplesAsATable) {
    RuntimeLogCapture log;
    const Pages two = {{small(1), small(3), small(5)}, {small(2), small(3), small(6)}};
    // The stitcher merges but does not sort, so pages for a descending list must already arrive in
    // descending order.
    const Pages down = {{small(5), small(3), small(1)}, {small(6), small(3), small(2)}};
    struct Case {
        const char* name;
        Pages pages;
        std::uint64_t partialSet;
        bool ascending;
        std::uint32_t room;
        std::int32_t rc;
        std::vector<std::pair<int, std::uint64_t>> rows;  // last UUID byte, member set
        bool partial;
    };
    // A partial member whose page is used up stops the merge, as its next record is unknown. With
    // member 0 partial the rows end at 5, since it might hold something before 6. With member 1
    // partial all five rows come out, because its page ends at 6, the last row of all. Partial
    // with no rows at all, a member blocks even the first row.
    const Case cases[] = {
        {"two members", two, 0, true, 10, 0, {{1, 0b01}, {2, 0b10}, {3, 0b11}, {5, 0b01}, {6, 0b10}}, false},
        {"member 1 partial", two, 0b10, true, 10, 0, {{1, 0b01}, {2, 0b10}, {3, 0b11}, {5, 0b01}, {6, 0b10}}, true},
        {"member 0 partial", two, 0b01, true, 10, 0, {{1, 0b01}, {2, 0b10}, {3, 0b11}, {5, 0b01}}, true},
        {"room for two", two, 0, true, 2, 0, {{1, 0b01}, {2, 0b10}}, true},
        {"descending", down, 0, false, 10, 0, {{6, 0b10}, {5, 0b01}, {3, 0b11}, {2, 0b10}, {1, 0b01}}, false},
        {"repeated UUID", {{small(3), small(3)}}, 0, true, 10, OSCLT_ERR_INTERNAL_ERROR, {}, false},
        {"out of order", {{small(4), small(2)}}, 0, true, 10, OSCLT_ERR_INTERNAL_ERROR, {}, false},
        {"partial member with nothing", {{small(1)}, {}}, 0b10, true, 10, 0, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = stitch(log.ctx(), c.pages, c.partialSet, c.ascending, c.room);
        ASSERT_EQ(r.rc, c.rc);
        // For a failing input only the return code counts; rows and partial flag are not compared.
        if (c.rc != 0) continue;
        ASSERT_EQ(r.rows.size(), c.rows.size());
        for (std::size_t k = 0; k < c.rows.size(); ++k) {
            EXPECT_EQ(r.rows[k].uuid.UUID[15], c.rows[k].first) << "row " << k;
            EXPECT_EQ(r.rows[k].members, c.rows[k].second) << "row " << k;
        }
        EXPECT_EQ(r.partial, c.partial);
    }
}

TEST(TeamListStitch, DescendingWaypointBorrows) {
    struct Case {
        std::vector<std::uint8_t> tail;  // the last bytes, the rest as given by `fill`
        std::uint8_t fill;
        std::vector<std::uint8_t> want;
        std::uint8_t wantFill;
    };
    const Case cases[] = {
        {{0x01, 0x00}, 0x7A, {0x00, 0xFF}, 0x7A},
        {{0x05}, 0x00, {0x04}, 0x00},
        {{0x00, 0x00, 0x00}, 0x00, {0xFF, 0xFF, 0xFF}, 0xFF},  // all zeros wraps to all 0xFF
    };
    for (const Case& c : cases) {
        Uuid u;
        std::memset(u.UUID, c.fill, 16);
        // The tail is copied right-aligned, so {0x01, 0x00} sets bytes 14 and 15. Taking one away
        // turns 0x00 into 0xFF with a borrow, and the borrow turns 0x01 into 0x00.
        std::copy(c.tail.begin(), c.tail.end(), u.UUID + 16 - c.tail.size());
        osclt_team::decrement_uuid(&u);
        Uuid want;
        std::memset(want.UUID, c.wantFill, 16);
        std::copy(c.want.begin(), c.want.end(), want.UUID + 16 - c.want.size());
        EXPECT_EQ(std::memcmp(u.UUID, want.UUID, 16), 0);
    }
    // A borrow runs through every zero byte to the first non-zero one.
    Uuid u{};
    u.UUID[3] = 0x10;
    osclt_team::decrement_uuid(&u);
    EXPECT_EQ(u.UUID[3], 0x0F);
    for (int i = 4; i < 16; ++i) EXPECT_EQ(u.UUID[i], 0xFF);
    // The borrow ends at byte 3, so the bytes before it stay as they were.
    EXPECT_EQ(u.UUID[2], 0x00);
}

// Members that page through their own sorted records as an appliance does, the page's
// waypoints moved as the list moves them: together the pages give the sorted union, each
// teamed record once and with every member that holds it.
TEST(TeamListStitch, PagesTogetherGiveTheSortedUnionOnce) {
    RuntimeLogCapture log(OSCLT_LOG_LEVEL_ERROR);
    // A fixed seed gives the same generator sequence on each run, so a failing round can be
    // repeated.
    std::mt19937_64 rng(20261216);
    for (int round = 0; round < 300; ++round) {
        const bool ascending = round % 2 == 0;
        std::vector<Uuid> universe(std::uniform_int_distribution<int>(1, 40)(rng));
        for (Uuid& u : universe)
            for (auto& b : u.UUID) b = static_cast<std::uint8_t>(rng() % 3 == 0 ? rng() : rng() % 4);  // near ties
        std::sort(universe.begin(), universe.end(), less);
        // std::unique drops only neighbouring duplicates, so the sort has to come first.
        universe.erase(std::unique(universe.begin(), universe.end(),
                                   [](const Uuid& a, const Uuid& b) { return std::memcmp(a.UUID, b.UUID, 16) == 0; }),
                       universe.end());
        const int members = std::uniform_int_distribution<int>(1, 5)(rng);
        std::vector<std::size_t> index(members);  // member slots spread over the 64
        // Member m lands in slots 12m to 12m + 11, so no two share a slot, and the fifth reaches
        // 59 at most, inside the 64.
        for (int m = 0; m < members; ++m) index[m] = static_cast<std::size_t>(m * 12 + rng() % 12);
        std::vector<std::vector<Uuid>> held(64);
        // Keyed by fixed-size arrays: GCC 12 misreads the compares of byte-vector keys.
        using Key = std::array<std::uint8_t, 16>;
        const auto key = [](const Uuid& u) {
            Key k;
            std::memcpy(k.data(), u.UUID, k.size());
            return k;
        };
        std::map<Key, std::uint64_t> holders;
        for (const Uuid& u : universe)
            for (int m = 0; m < members; ++m)
                if (rng() % 2 == 0) {
                    held[index[m]].push_back(u);
                    holders[key(u)] |= std::uint64_t{1} << index[m];
                }
        for (auto& h : held)
            if (!ascending) std::reverse(h.begin(), h.end());
        std::vector<std::uint32_t> pageSize(64);
        for (auto& p : pageSize) p = 1 + static_cast<std::uint32_t>(rng() % 6);
        std::vector<Uuid> waypoint(64);
        // Tells a member that has given no row yet from one whose waypoint is set, since a zero
        // UUID alone could mean either.
        std::vector<bool> started(64, false);

        std::vector<Row> all;
        bool partial = true;
        for (int call = 0; partial; ++call) {
            ASSERT_LT(call, 400) << "round " << round << " does not end";
            const std::uint32_t room = 1 + static_cast<std::uint32_t>(rng() % 8);
            Pages pages(64);
            std::uint64_t partialSet = 0;
            for (std::size_t i = 0; i < 64; ++i) {
                // Ascending, the member skips records up to and including its waypoint.
                // Descending, it skips only those above it, so a record equal to the waypoint
                // would be sent again.
                std::size_t k = 0;
                if (started[i])
                    while (k < held[i].size() &&
                           (ascending ? !less(waypoint[i], held[i][k]) : less(waypoint[i], held[i][k])))
                        ++k;
                while (k < held[i].size() && pages[i].size() < pageSize[i]) pages[i].push_back(held[i][k++]);
                // More remains, or now and then a member that says so although nothing does.
                if (!pages[i].empty() && (k < held[i].size() || rng() % 5 == 0)) partialSet |= std::uint64_t{1} << i;
            }
            std::uint32_t used = 0, returned = 0;
            for (const auto& p : pages) returned += static_cast<std::uint32_t>(p.size());
            // Members claim to be partial only along with rows, so no rows at all means that all
            // of them are past their last record.
            if (returned == 0) break;  // the list answers an empty page itself
            const Result r = stitch(log.ctx(), pages, partialSet, ascending, room);
            ASSERT_EQ(r.rc, 0);
            // Only members that are part of an output row move on. The others keep their waypoint
            // and send their unused rows again in the next call.
            for (const Row& row : r.rows) {
                all.push_back(row);
                for (std::size_t i = 0; i < 64; ++i) {
                    if ((row.members >> i & 1) == 0) continue;
                    waypoint[i] = row.uuid;
                    // Descending resumes at or below the waypoint, so it is set one lower: after a
                    // row ending in 3 it ends in 2, and 3 does not come back.
                    if (!ascending) osclt_team::decrement_uuid(&waypoint[i]);
                    started[i] = true;
                    ++used;
                }
            }
            // Rows that members sent but the merge did not use also mean that more follows, even
            // when the stitcher itself reports no partial result.
            partial = r.partial || used < returned;
        }
        std::vector<Uuid> want = universe;
        // Some records were dealt to no member and cannot be listed. count() is used because
        // operator[] would add an empty entry for them.
        std::erase_if(want, [&](const Uuid& u) { return holders.count(key(u)) == 0; });
        if (!ascending) std::reverse(want.begin(), want.end());
        ASSERT_EQ(all.size(), want.size()) << "round " << round;
        for (std::size_t k = 0; k < want.size(); ++k) {
            ASSERT_EQ(std::memcmp(all[k].uuid.UUID, want[k].UUID, 16), 0) << "round " << round << " row " << k;
            // The full set of holders must arrive in one row, which fails if a record is returned
            // before all its holders have been merged.
            EXPECT_EQ(all[k].members, holders[key(want[k])]);
        }
    }
}

}  // namespace
