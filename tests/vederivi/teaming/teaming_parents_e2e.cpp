// Parents and clones on three simulator members, through the teaming layer's data open and
// job start over the real transport: a parent spread over the members read back from its
// holders, a child cloned from a parent every member holds whole, with members made to stop
// a batch at different counts and cut back to the shortest, and a checksum of the child
// answered by the initial member alone.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "runtime_log_capture.hpp"
#include "teaming/team_sim_fixture.hpp"
#include "vederivi/osclt_datapath.h"
#include "vederivi/osclt_datapath_calls.h"
#include "vederivi/osclt_errors.h"
#include "vederivi/osclt_teaming.h"
#include "vederivi/osclt_transport.h"
#include "vederivi_sim.hpp"

namespace {

using vederivi_sim::Simulator;

constexpr int kMembers = 3;
constexpr std::uint64_t K = 1024;
// Six pieces of 50K, so in the spread parent each of the three members holds two.
constexpr std::uint64_t kParentSize = 300 * K;
const std::string kStore = "teamstore";
const std::string kChild = "child-1";
const std::string kWhole = "parent-whole";    // every member holds all of it
const std::string kSpread = "parent-spread";  // each 50K piece on one member, holes elsewhere

using team_sim::key;
using team_sim::set_text;

// Reads eight bytes, most significant first: seven zero bytes and then 5 give 5, while 1 in the
// last but one place gives 256. The caller must make sure that at + 8 does not pass the end, as
// nothing is checked here.
std::uint64_t be(const std::vector<std::uint8_t>& b, std::size_t at) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | b[at + static_cast<std::size_t>(i)];
    return v;
}

// Fixture that leaves each test with a data session open on the child and a job already started,
// so a test only has to open a parent. The random source bytes are the one reference for parent
// reads, the cloned child and the checksum.
class TeamParentsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sim = std::make_unique<Simulator>(true);
        std::string error;
        ASSERT_TRUE(team_sim::start_members(*sim, kMembers, nullptr, &error)) << error;
        client.log = log.ctx();
        team_sim::set_options(options);
        team_sim::set_client(creds, "client-7", "Pa55-w0rd-team");
        std::mt19937 rng(11);
        source.resize(kParentSize);
        for (auto& b : source) b = static_cast<std::uint8_t>(rng());
        // Seeding comes before open_session, which opens the child that is created here.
        seed();
        open_session();
    }
    void TearDown() override {
        if (session != nullptr) {
            EXPECT_EQ(osCltTeamData_CloseDataSession(&session), 0);
        }
        // Freed after the session is closed, because the session was opened with this client. The
        // pointer is null if SetUp never reached the statistics.
        if (client.stats != nullptr) osCltStats_FreeStats(&client.stats);
    }

    void seed() {
        OSCMN_sObjectStoreType s = team_sim::teamed_store(*sim, kStore, kMembers, 0);
        s.TeamingPolicy.TeamCapabilities.AllowDegradedOperation = true;
        ASSERT_TRUE(team_sim::seed_store(*sim, s));
        // The second argument is the number of extra copies: 2 for the whole parent puts it on all
        // three members, 0 for the other two objects asks for no duplicates.
        create(kChild, 0, 0x60);
        create(kWhole, 2, 0x70);
        create(kSpread, 0, 0x80);
        for (int i = 0; i < kMembers; ++i) {
            auto& model = sim->model(i);
            ASSERT_EQ(model.write_bytes(kStore, kWhole, 0, source), 0);
            // Every member first gets all the bytes and then has holes recorded over the pieces it
            // does not own, so the copies span the same 300K everywhere.
            ASSERT_EQ(model.write_bytes(kStore, kSpread, 0, source), 0);
            // The owner of a piece is its number modulo 3. The piece at 150K is number 3, so
            // member 0 keeps it and members 1 and 2 record a hole there.
            for (std::uint64_t at = 0; at < kParentSize; at += 50 * K)
                if (static_cast<int>(at / (50 * K)) % kMembers != i) {
                    ASSERT_EQ(model.record_hole(kStore, kSpread, at, 50 * K), 0);
                }
        }
    }
    void create(const std::string& k, std::uint64_t duplication, std::uint8_t uuid) {
        ASSERT_TRUE(team_sim::seed_object(*sim, kStore, team_sim::teamed_object(k, uuid, 0b111, duplication)));
    }

    // The teaming layer's own data open and job start on the child, from member 1.
    void open_session() {
        // Has to precede the open, which is handed the client with these statistics.
        ASSERT_EQ(osCltStats_InitStats(log.ctx(), &client.stats), 0);
        ASSERT_EQ(team_sim::open_data_session(client, *sim, 1, kStore, kChild, &session), 0);
        ASSERT_EQ(team_sim::start_job(session, creds.ClientCredentials, kStore, kChild), 0);
        // Drops the traffic of the open and the job start, so the tests see only what they cause
        // themselves.
        for (int i = 0; i < kMembers; ++i) sim->clear_received(i);
    }

    // Returns the call's result for the test to assert on. It needs the session and job from
    // open_session, and drops the parent's record.
    std::int32_t open_parent(const std::string& k) {
        const OSCMN_sKeyType pk = key(k);
        OSCMN_sObjectType parent{};
        return osCltTeamData_ObjectOpenParent(session, &creds.ClientCredentials, &pk, &parent);
    }

    // The parent-extent reads (75) and skips (76) member i received: opcode, offset, size.
    struct Move {
        int opcode;
        std::uint64_t offset, size;
    };
    std::vector<Move> parent_moves(int member) {
        std::vector<Move> out;
        for (const auto& f : sim->received(member)) {
            // An empty body is skipped before its first byte is read as the opcode.
            if (f.port != vederivi_sim::Port::Data || f.body.empty()) continue;
            if (f.body[0] == 75 || f.body[0] == 76)
                out.push_back({f.body[0], be(f.body, f.body.size() - 16), be(f.body, f.body.size() - 8)});
        }
        return out;
    }

    // Reads the child through the team session from offset 0 to its end. On an error it returns
    // what it has so far, and the caller's comparison with source then fails.
    std::vector<std::uint8_t> read_child() {
        std::uint32_t agreed = 0;
        const std::uint32_t buffer = 64 * K;
        EXPECT_EQ(osCltTeamData_ObjectSeekToReadBytes(session, &creds.ClientCredentials, 0, buffer, &agreed), 0);
        std::vector<std::uint8_t> out, b(buffer);
        std::uint64_t time = 0;
        for (bool partial = false; !partial;) {
            OSCMN_sBufferType payload{buffer, b.data()};
            // out.size() serves as the next offset, so a short read is continued exactly where it
            // stopped.
            const std::int32_t rc = osCltTeamData_ObjectReadBytes(session, &creds.ClientCredentials, out.size(),
                                                                  &partial, &payload, buffer, &time);
            EXPECT_EQ(rc, 0);
            // Without the test for zero bytes, a call that returned nothing and did not report the
            // end would be repeated forever.
            if (rc != 0 || payload.BufferSize == 0) break;
            out.insert(out.end(), b.begin(), b.begin() + payload.BufferSize);
        }
        return out;
    }

    // Captures down to INFO because the clone test searches this log for the truncation message.
    RuntimeLogCapture log{OSCLT_LOG_LEVEL_INFO};
    std::unique_ptr<Simulator> sim;
    team_sim::DataClient client;
    // Both references point into client, so what SetUp puts in them is what open_data_session
    // uses. client must stay declared before them.
    OSCLT_sSessionOptionsType& options = client.options;
    OSCLT_sCredentialsInternalType& creds = client.creds;
    OSCLTTEAM_sClientTeamingDataContextType* session = nullptr;
    std::vector<std::uint8_t> source;
};

// Checks the result and also how it was reached: first the bytes returned to the caller, then the
// requests each member received.
TEST_F(TeamParentsTest, SpreadParentReadsFromItsHoldersInStep) {
    ASSERT_EQ(open_parent(kSpread), 0);
    std::uint32_t agreed = 0;
    ASSERT_EQ(osCltTeamData_ObjectSeekToReadParentExtents(session, &creds.ClientCredentials, false, 64 * K, &agreed), 0);
    ASSERT_GT(agreed, 0u);
    // A 40K buffer does not line up with the 50K pieces. A request for 40K to 80K, for example,
    // starts in member 0's piece and ends in member 1's.
    std::vector<std::uint8_t> got, b(40 * K);
    std::uint64_t time = 0;
    // The size limit stops the loop if data keeps coming a whole buffer past the parent's end.
    for (bool partial = false; !partial && got.size() < kParentSize + 40 * K;) {
        const OSCMN_sObjectKeyExtentType extent{key(kSpread), {got.size(), b.size()}};
        OSCMN_sBufferType payload{0, b.data()};
        ASSERT_EQ(osCltTeamData_ObjectReadParentExtentBytes(session, &creds.ClientCredentials, &extent, &partial,
                                                            &payload, static_cast<std::uint32_t>(b.size()), &time),
                  0);
        got.insert(got.end(), b.begin(), b.begin() + payload.BufferSize);
    }
    EXPECT_EQ(got, source);
    // Every member read the pieces it holds and skipped the rest, all of it in order.
    for (int m = 0; m < kMembers; ++m) {
        // at is where the next request must start. As each one has to begin where the last ended
        // and the final value must be 300K, gaps and overlaps both fail.
        std::uint64_t reads = 0, at = 0;
        for (const Move& move : parent_moves(m)) {
            EXPECT_EQ(move.offset, at) << "member " << m;
            // A request at 160K falls in piece 3, so member 0 must read it while members 1 and 2
            // skip it; the skips keep their positions level with the reader's.
            const bool holder = static_cast<int>(move.offset / (50 * K)) % kMembers == m;
            EXPECT_EQ(move.opcode, holder ? 75 : 76) << "member " << m << " offset " << move.offset;
            reads += move.opcode == 75;
            at = move.offset + move.size;
        }
        EXPECT_EQ(at, kParentSize) << "member " << m;
        EXPECT_GT(reads, 0u) << "member " << m;
    }
    const OSCMN_sKeyType pk = key(kSpread);
    ASSERT_EQ(osCltTeamData_ObjectCloseParent(session, &creds.ClientCredentials, &pk), 0);
}

// Clones in batches of up to 64K, with one batch cut short on purpose. The child's size goes 64K,
// 84K, 148K, 212K, 276K, 300K, and it is then checked on each member, through the session and by
// checksum.
TEST_F(TeamParentsTest, ClonedChildReadsBackAsTheParentAfterRealigning) {
    ASSERT_EQ(open_parent(kWhole), 0);
    ASSERT_EQ(osCltTeamData_ObjectSeekToCloneExtents(session, &creds.ClientCredentials, 0, true, 16), 0);
    constexpr std::uint64_t kBatch = 64 * K;
    std::uint64_t done = 0;
    int realigned = 0;
    while (done < kParentSize) {
        const std::uint64_t size = std::min(kBatch, kParentSize - done);
        // In the second batch members 1 and 2 lose the end of their parent copy and stop
        // early, at different counts.
        const bool shortBatch = done == kBatch;
        if (shortBatch) {
            // The copies now end at 104K on member 1 and 84K on member 2, so of this 64K batch
            // they can clone 40K and 20K, while member 0 can clone all of it.
            ASSERT_EQ(sim->model(1).truncate_bytes(kStore, kWhole, done + 40 * K), 0);
            ASSERT_EQ(sim->model(2).truncate_bytes(kStore, kWhole, done + 20 * K), 0);
        }
        const OSCMN_sObjectKeyExtentType batch[] = {{key(kWhole), {done, size}}};
        const OSCMN_sExtentType child{done, size};
        bool partial = false, past = false, notOpen = false;
        std::uint64_t cloned = 0;
        OSCMN_sObjectKeyExtentType bad{};
        ASSERT_EQ(osCltTeamData_ObjectCloneExtent(session, &creds.ClientCredentials, 16, 1, batch, &child, &partial,
                                                  &past, &notOpen, &cloned, &bad),
                  0);
        if (shortBatch) {
            // The team's count is the smallest of 64K, 40K and 20K. A larger one would make the
            // caller go on from an offset that member 2's child has not reached.
            EXPECT_EQ(cloned, 20 * K);
            EXPECT_TRUE(past);
            // Every child was cut back to the shortest.
            for (int m = 0; m < kMembers; ++m)
                EXPECT_EQ(sim->model(m).object(kStore, kChild)->DataSize, done + 20 * K) << "member " << m;
            ++realigned;
            // Puts the full parent back before the next batch, which would otherwise stop at once
            // on member 2. Member 0 was never shortened.
            for (int m = 1; m < kMembers; ++m) ASSERT_EQ(sim->model(m).write_bytes(kStore, kWhole, 0, source), 0);
        } else {
            EXPECT_EQ(cloned, size);
            EXPECT_FALSE(past);
        }
        // Advances by what was cloned, not by what was asked for, so the 44K left over from the
        // short batch is requested again.
        done += cloned;
    }
    EXPECT_EQ(realigned, 1);
    // The logged offset is absolute within the child: 64K + 20K = 86016.
    EXPECT_TRUE(log.all_text().find("Implicitly truncating child at offset : " + std::to_string(kBatch + 20 * K)) !=
                std::string::npos);
    for (int m = 0; m < kMembers; ++m) {
        std::vector<std::uint8_t> copy;
        // Asks for one byte more than the parent has, so that a child left too long would show up
        // as a difference.
        ASSERT_EQ(sim->model(m).read_bytes(kStore, kChild, 0, kParentSize + 1, &copy), 0);
        EXPECT_EQ(copy, source) << "member " << m;
    }
    // Reads again through the session, so the team's own read path is checked as well as the
    // members' stored copies.
    EXPECT_EQ(read_child(), source);

    // The checksum of the child comes from the initial member alone.
    for (int m = 0; m < kMembers; ++m) sim->clear_received(m);
    const OSCMN_sExtentType extent{0, kParentSize};
    OSCMN_sVerifyChecksumType sum{};
    ASSERT_EQ(osCltTeamData_VerifyExtent(session, &creds.ClientCredentials, &extent, OSCMN_CHECKSUM_ALGORITHM_SHA1, &sum),
              0);
    std::uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // Computes the expected SHA-1 directly from source, independently of any member.
    ASSERT_EQ(EVP_Digest(source.data(), source.size(), digest, &n, EVP_sha1(), nullptr), 1);
    // The lengths must agree before memcmp uses n.
    ASSERT_EQ(sum.VerifyChecksumSize, n);
    EXPECT_EQ(std::memcmp(sum.VerifyChecksum, digest, n), 0);
    for (int m = 0; m < kMembers; ++m) {
        int verifies = 0;
        for (const auto& f : sim->received(m))
            if (f.port == vederivi_sim::Port::Data && !f.body.empty() && f.body[0] == 78) ++verifies;
        // The initial member is taken from the session, not assumed. It must receive exactly one
        // verify request (opcode 78) and the others none.
        EXPECT_EQ(verifies, m == session->InitialTeamMemberIndex ? 1 : 0) << "member " << m;
    }
}

}  // namespace
