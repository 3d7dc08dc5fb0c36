// Byte reads on a fake team: each piece from its lowest holder, the same bytes skipped by
// every other member, every member's position where the next request expects it.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "fake_transport_read.hpp"
#include "teaming/read_routing_private.hpp"
#include "teaming/skip_crew.hpp"

namespace {

using fake_team::Access;
using fake_team::ReadSession;
using fake_team::Team;
using fake_team::TeamGuard;

constexpr std::uint64_t K = 1024;
const std::string kStore = "bytes";
const std::string kObject = "object";

// The i / 251 term breaks the 256-byte period that i * 31 alone would have: byte 0 is 0 while byte
// 256 is 1. Data read from a wrong offset therefore does not match the expected bytes by accident
// of a multiple of 256.
std::vector<std::uint8_t> pattern(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 31 + i / 251);
    return v;
}

// A team whose members hold [from, to) ranges of one object's bytes and holes elsewhere.
struct Holding {
    // Ranges of different members may overlap, which models extra copies, and bytes in no range
    // are a hole on every member.
    std::size_t member;
    std::uint64_t from, to;
};

// Member order matters. The guard refers to the team and the session uses both, so the session is
// declared last and destroyed first.
struct ByteTeam {
    Team team;
    TeamGuard guard{team};
    std::vector<std::uint8_t> source;
    std::unique_ptr<ReadSession> session;

    ByteTeam(std::size_t members, std::uint64_t size, const std::vector<Holding>& holdings) : team(members) {
        // One bit for each member, so 3 members give 0b111. The shift keeps this to fewer than 64
        // members.
        const std::uint64_t all = (std::uint64_t{1} << members) - 1;
        team.seed_teamed_store(kStore, all);
        team.seed_teamed_object(kStore, kObject, all, {});
        source = pattern(size);
        for (const Holding& h : holdings) {
            auto& model = team.member(h.member).model;
            model.write_bytes(kStore, kObject, h.from,
                              std::span<const std::uint8_t>(source.data() + h.from, h.to - h.from));
        }
        // Every member records a hole where it holds nothing.
        for (std::size_t m = 0; m < members; ++m) {
            std::vector<bool> held(size, false);
            for (const Holding& h : holdings)
                if (h.member == m) std::fill(held.begin() + h.from, held.begin() + h.to, true);
            // Neighbouring bytes without data are joined into one hole. A member holding only
            // 64K-128K gets the single hole 0+65536, not one for each byte.
            for (std::uint64_t at = 0; at < size;) {
                if (held[at]) {
                    ++at;
                    continue;
                }
                std::uint64_t end = at;
                while (end < size && !held[end]) ++end;
                team.member(m).model.record_hole(kStore, kObject, at, end - at);
                at = end;
            }
        }
        for (std::size_t m = 0; m < members; ++m) team.member(m).capabilities.MaximumRegionsPerGetExtentRegionsIteration = 64;
        session = std::make_unique<ReadSession>(team, all, kStore, kObject);
        // Forgets what opening the session did, so that the trails contain only the accesses of
        // the test itself.
        fake_team::clear_accesses();
    }

    std::int32_t seek(std::uint64_t offset, std::uint32_t requested = 4u << 20, std::uint32_t* agreed = nullptr) {
        std::uint32_t a = 0;
        const std::int32_t rc =
            osCltTeamData_ObjectSeekToReadBytes(session->ctx(), &session->credentials, offset, requested, &a);
        if (agreed != nullptr) *agreed = a;
        return rc;
    }
    std::int32_t read(std::uint64_t offset, std::uint32_t want, std::vector<std::uint8_t>* out, bool* partial) {
        // The buffer is 16 bytes longer than the request and filled with 0xEE. Bytes that are
        // reported as read but were not written then show up as a mismatch. BufferSize goes in as
        // the wanted length and comes back as the length read, to which the vector is cut.
        out->assign(want + 16, 0xEE);
        OSCMN_sBufferType payload{want, out->data()};
        std::uint64_t time = 0;
        const std::int32_t rc = osCltTeamData_ObjectReadBytes(session->ctx(), &session->credentials, offset, partial,
                                                              &payload, static_cast<std::uint32_t>(out->size()), &time);
        out->resize(payload.BufferSize);
        return rc;
    }
    std::vector<std::uint8_t> expected(std::uint64_t offset, std::uint64_t n) const {
        return {source.begin() + static_cast<std::ptrdiff_t>(offset),
                source.begin() + static_cast<std::ptrdiff_t>(offset + n)};
    }
};

// Joins a member's reads and skips in order as text, such as "read 0+65536; ", so one comparison
// checks kind, offset, size and order. Region queries are left out because they do not move the
// byte position.
std::string trail(std::size_t member) {
    std::string s;
    for (const Access& a : fake_team::accesses(member))
        if (a.kind != "regions") s += a.kind + " " + std::to_string(a.offset) + "+" + std::to_string(a.size) + "; ";
    return s;
}

TEST(TeamByteReads, PiecesComeFromTheirHolderWhileTheOthersSkip) {
    // Member 0 holds 0-64K, members 1 and 2 both hold 64K-128K (an extra copy).
    ByteTeam t(3, 128 * K, {{0, 0, 64 * K}, {1, 64 * K, 128 * K}, {2, 64 * K, 128 * K}});
    ASSERT_EQ(t.seek(0), 0);
    std::vector<std::uint8_t> got;
    // Starts as true so that the check below proves the call writes false when the whole request
    // is served.
    bool partial = true;
    ASSERT_EQ(t.read(0, 100 * K, &got, &partial), 0);
    EXPECT_FALSE(partial);
    EXPECT_EQ(got, t.expected(0, 100 * K));
    // The rest, asked for with room to spare: short, with the partial flag.
    ASSERT_EQ(t.read(100 * K, 50 * K, &got, &partial), 0);
    EXPECT_TRUE(partial);
    EXPECT_EQ(got, t.expected(100 * K, 28 * K));
    // The first read splits at 64K into 65536 and 36864 bytes, the second gives the last 28672. In
    // each piece one member reads and the other two skip the same range. Member 2 holds the second
    // half too but only skips, because member 1 is the lower holder.
    EXPECT_EQ(trail(0), "read 0+65536; skip 65536+36864; skip 102400+28672; ");
    EXPECT_EQ(trail(1), "skip 0+65536; read 65536+36864; read 102400+28672; ");
    EXPECT_EQ(trail(2), "skip 0+65536; skip 65536+36864; skip 102400+28672; ");
    EXPECT_EQ(fake_team::position_mismatches(), 0);
    EXPECT_EQ(t.team.credential_mismatches(), 0);
    // The two reads show up at index 10 and the one seek at index 5.
    EXPECT_EQ(t.session->ctx()->APICallCount[10], 2u);
    EXPECT_EQ(t.session->ctx()->APICallCount[5], 1u);
}

int g_starts = 0;
int count_start() {
    ++g_starts;
    return 0;
}

// Linux lists each thread of the process as one entry in this directory, so counting the entries
// counts the live threads.
std::size_t thread_count() {
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

TEST(TeamByteReads, EachMemberSkipsOnOneWorkerForTheSessionAndNoneOutlivesIt) {
    // Taken before the team exists, so the comparison after the inner scope covers all threads
    // that the session started.
    const std::size_t before = thread_count();
    {
        ByteTeam t(3, 128 * K, {{0, 0, 64 * K}, {1, 64 * K, 128 * K}, {2, 64 * K, 128 * K}});
        ASSERT_EQ(t.seek(0), 0);
        g_starts = 0;
        // Installed after the first seek, so that the threads of that seek are not part of the
        // count.
        const auto previous = osCltThr_SetCreateThreadHook(count_start);
        std::vector<std::uint8_t> got;
        bool partial = false;
        // Four reads of 32K make four pieces, and the later read of 16K-116K is split at 64K into
        // two more. Each member skips at least one of the six, so each needs its worker.
        for (std::uint64_t at = 0; at < 128 * K; at += 32 * K) {
            ASSERT_EQ(t.read(at, 32 * K, &got, &partial), 0);
            EXPECT_EQ(got, t.expected(at, 32 * K));
        }
        ASSERT_EQ(t.seek(16 * K), 0);
        ASSERT_EQ(t.read(16 * K, 100 * K, &got, &partial), 0);
        EXPECT_EQ(got, t.expected(16 * K, 100 * K));
        osCltThr_SetCreateThreadHook(previous);
        // Two region-map fetches (the seek drops the cache) and the seek fan out to three
        // members each; the skips of all six pieces start each member's worker once.
        EXPECT_EQ(g_starts, 3 + 3 + 3 + 3);
        EXPECT_EQ(fake_team::position_mismatches(), 0);
    }
    EXPECT_EQ(thread_count(), before);
}

TEST(TeamByteReads, SeekAgreesTheSmallestSizeAndDropsTheCache) {
    ByteTeam t(3, 10 * K, {{0, 0, 10 * K}});
    // The agreed size is the smallest answer, here 524288 from member 1, and it is also below the
    // 4 MiB asked for. The smallest is placed in the middle so that taking the first or last
    // answer would fail.
    t.session->state(0).agreeAtMost = 1048576;
    t.session->state(1).agreeAtMost = 524288;
    t.session->state(2).agreeAtMost = 2097152;
    // Set by hand, since nothing has been read yet, to see the seek clear it.
    t.session->ctx()->HaveCachedRegionInfo = true;
    std::uint32_t agreed = 0;
    ASSERT_EQ(t.seek(0, 4u << 20, &agreed), 0);
    EXPECT_EQ(agreed, 524288u);
    EXPECT_FALSE(t.session->ctx()->HaveCachedRegionInfo);
    t.team.member(1).statusByOp[fake_team::kSeekToReadBytesOp] = OSCLT_ERR_SERVER_OFFLINE;
    EXPECT_EQ(t.seek(0, 4u << 20, &agreed), OSCLT_ERR_SERVER_OFFLINE);
    EXPECT_EQ(t.session->transportErrors[1], OSCLT_ERR_SERVER_OFFLINE);
}

TEST(TeamByteReads, HolesAndEmptyReads) {
    // Member 1's copy of 4K-8K is gone: a degraded team with a read hole there.
    ByteTeam t(2, 8 * K, {{0, 0, 4 * K}});
    t.session->ctx()->DegradedMode = true;
    ASSERT_EQ(t.seek(0), 0);
    std::vector<std::uint8_t> got;
    bool partial = false;
    // An empty read succeeds without touching a member, so the position stays at 0 for the next
    // read.
    ASSERT_EQ(t.read(0, 0, &got, &partial), 0);
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(trail(0) + trail(1), "");
    // The read stops at the hole and returns the 4K before it with the partial flag. Only a read
    // that starts in the hole has nothing to return and fails.
    ASSERT_EQ(t.read(0, 6 * K, &got, &partial), 0);
    EXPECT_TRUE(partial);
    EXPECT_EQ(got, t.expected(0, 4 * K));
    EXPECT_EQ(t.read(4 * K, 1 * K, &got, &partial), OSCLT_CLTERR_READ_HOLE);
    EXPECT_EQ(fake_team::position_mismatches(), 0);
}

TEST(TeamByteReads, OneMemberReadsAloneAndAFailedReadIsReturned) {
    ByteTeam t(1, 8 * K, {{0, 0, 8 * K}});
    ASSERT_EQ(t.seek(0), 0);
    std::vector<std::uint8_t> got;
    bool partial = false;
    ASSERT_EQ(t.read(0, 8 * K, &got, &partial), 0);
    EXPECT_EQ(got, t.expected(0, 8 * K));
    // With nobody else to keep in step, the read is a single piece and no skip appears.
    EXPECT_EQ(trail(0), "read 0+8192; ");
    ASSERT_EQ(t.seek(0), 0);
    t.team.member(0).statusByOp[fake_team::kReadBytesOp] = OSCLT_ERR_SERVER_OFFLINE;
    EXPECT_EQ(t.read(0, 1 * K, &got, &partial), OSCLT_ERR_SERVER_OFFLINE);
}

TEST(TeamByteReads, FixedBlockPiecesMustBeWholeBlocks) {
    ByteTeam t(2, 8 * K, {{0, 0, 8 * K}});
    t.session->ctx()->ObjectStorageModeOnOpen = {OSCMN_DEDUPEMODE_FIXED_BLOCK_DEDUPE, 4096};
    ASSERT_EQ(t.seek(0), 0);
    std::vector<std::uint8_t> got;
    bool partial = false;
    // 6000 is not a multiple of the 4096-byte block, while 8192 is two blocks. The second read
    // starts at 0 again without a new seek.
    EXPECT_EQ(t.read(0, 6000, &got, &partial), OSCLT_ERR_INTERNAL_ERROR);
    ASSERT_EQ(t.read(0, 8192, &got, &partial), 0);
    EXPECT_EQ(got, t.expected(0, 8 * K));
}

// A member's failure and its GOTO line name the worker that met it, so the session log
// says where the failure was.
TEST(TeamByteReads, AMemberFailureIsLoggedInTheWorkersName) {
    ByteTeam t(2, 8 * K, {{0, 0, 8 * K}});
    t.team.member(1).statusByOp[fake_team::kSeekToReadBytesOp] = OSCLT_ERR_SERVER_OFFLINE;
    // Drops the lines from opening the session, so the search sees only the seek.
    t.session->log.clear();
    ASSERT_EQ(t.seek(0), OSCLT_ERR_SERVER_OFFLINE);
    const std::string all = t.session->log.all_text();
    const std::string where = " : seek_to_read_bytes_thread : Ln ";
    // Carried over from one search to the next, so the GOTO line must come after the failure
    // message.
    std::size_t at = 0;
    for (const char* message :
         {"Failed to Object Seek To Read Bytes for team member 1, error -1404.", "GOTO ReturnStatus = -1404 ("}) {
        at = all.find(message, at);
        ASSERT_NE(at, std::string::npos) << message;
        // If the message is on the first line, rfind returns npos and adding 1 wraps to 0, the
        // start of the text. The part from here to the message is the line's prefix, where the
        // worker's name must stand.
        const std::size_t lineStart = all.rfind('\n', at) + 1;
        EXPECT_NE(all.substr(lineStart, at - lineStart).find(where), std::string::npos) << all.substr(lineStart);
    }
}

}  // namespace
