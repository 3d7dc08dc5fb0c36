// Section writes on a team of fake members: random streams chunked by the data path's
// chunking transaction and routed by bids, last winners and the clone rule; after the
// writes every section is held complete by exactly DataSegmentDuplication + 1 members
// and is a hole on the others, and every member saw the same transactions and phases.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fake_transport_write.hpp"
#include "section_writer.hpp"
#include "runtime_log_capture.hpp"
#include "teaming/bid_private.hpp"
#include "teaming/teaming_private.hpp"
#include "vederivi/osclt_datapath.h"
#include "vederivi/osclt_datapath_calls.h"

namespace {

using section_writer::kChunkData;
using section_writer::kSection;
using section_writer::Settings;
constexpr std::uint64_t kGiB = 1ULL << 30;

// A teamed data session on the fake members.
class WriteSession : public section_writer::SectionWriter {
  public:
    // The base has no constructor of its own, so its context is built here in the body, once the
    // log, team and error array it points to exist.
    explicit WriteSession(const Settings& s, OSCLT_eLogLevelType level = OSCLT_LOG_LEVEL_INFO)
        : log(level), team(s.members), guard(team) {
        options.ThreadCount = 2;
        std::vector<OSCLTTRN_sClientTransportDataContextType*> slots;
        for (std::size_t i = 0; i < s.members; ++i) {
            // The vector owns each transport, while slots carries only the raw pointers that go
            // into the context's member slots.
            transports.push_back(team.transport(i));
            slots.push_back(transports.back().get());
            // Free space differs by member, 100, 200 and 300 GiB for the first three, so the fakes
            // do not give identical figures.
            team.member(i).space.ServerDiskSpaceFree = (i + 1) * 100 * kGiB;
        }
        // match() hands this pointer to the chunking transaction, and the base class leaves it
        // null.
        logContext = log.ctx();
        ctx = section_writer::make_context(log.ctx(), s, slots, &options, errors.data());
    }
    // The destructor body runs before the fields are destroyed, so the context is freed while its
    // transports, team and log still exist.
    ~WriteSession() { section_writer::free_context(ctx); }
    WriteSession(const WriteSession&) = delete;
    WriteSession& operator=(const WriteSession&) = delete;

    // The transactions a member saw, bids left out: "1:<id>" match phase, "2:<id>" store phase.
    std::vector<std::string> phases(std::size_t i) {
        std::vector<std::string> out;
        for (const auto& t : team.member(i).transactions) {
            // Bids are left out because section_writer's expected list records only match and
            // store phases.
            if (t[0] == 'B') continue;
            // Winner and skipper letters fold into one phase mark: M1 and K1 both become "1:1", S2
            // and L2 both become "2:2". That lets one expected list serve every member, whichever
            // role it had in a section.
            out.push_back((t[0] == 'M' || t[0] == 'K' ? "1:" : "2:") + t.substr(1));
        }
        return out;
    }
    int bids(std::size_t i) {
        int n = 0;
        for (const auto& t : team.member(i).transactions) n += t[0] == 'B';
        return n;
    }

    // Every section complete on exactly copies members, a hole on the others.
    void expect_sections_held(const std::vector<std::uint8_t>& data, std::uint64_t copies) {
        // The last section may be short: 7 * kSection + 1000 bytes gives seven full steps and an
        // eighth of 1000 bytes.
        for (std::uint64_t at = 0; at < data.size(); at += kSection) {
            const std::uint64_t size = std::min<std::uint64_t>(kSection, data.size() - at);
            std::uint64_t holders = 0;
            for (std::size_t i = 0; i < team.size(); ++i) {
                int stored = 0, holes = 0;
                for (const auto& s : team.member(i).sections)
                    if (s.offset == at) (s.stored ? stored : holes) += 1;
                // One record per member and section, so a section sent twice, or never announced
                // to a member, fails here even when the number of holders is right.
                EXPECT_EQ(stored + holes, 1) << "member " << i << " section " << at;
                if (stored == 1) {
                    ++holders;
                    std::vector<std::uint8_t> back;
                    // A failed ASSERT leaves only this helper; the calling test carries on with
                    // its next statement.
                    ASSERT_EQ(team.member(i).model.read_bytes(fake_write::kStore, fake_write::kObject, at, size, &back), 0);
                    EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin() + static_cast<std::ptrdiff_t>(at)))
                        << "member " << i << " section " << at;
                }
            }
            // Equality catches surplus copies as well as missing ones.
            EXPECT_EQ(holders, copies) << "section " << at;
        }
    }

    // Field order matters: fields are destroyed in reverse, so the transports go first, then the
    // guard, the team it refers to, and the log last.
    RuntimeLogCapture log;
    fake_write::Team team;
    fake_write::TeamGuard guard;
    std::vector<std::unique_ptr<OSCLTTRN_sClientTransportDataContextType>> transports;
    // The context keeps a pointer to this array. SetUpRefusals reads it by member index to see
    // which member failed.
    std::array<std::int32_t, 64> errors{};
};

// Random bytes in which sections 5, 8, 11 ... repeat half of the section four before,
// stored by then, so their winners already hold some of the chunks they need.
std::vector<std::uint8_t> stream(std::size_t size, std::uint32_t seed) {
    // The same size and seed give the same bytes, so a failing case can be repeated.
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> v(size);
    for (auto& b : v) b = static_cast<std::uint8_t>(rng());
    // Section 5 copies from 1, 8 from 4, 11 from 7, and no source section is itself overwritten. A
    // distance of four suits up to four transactions in flight: after section 4 is matched,
    // section 1 is stored, and only then is section 5 matched. Streams of five sections or fewer
    // contain no repeat.
    for (std::size_t at = 5 * kSection; at + kSection / 2 <= size; at += 3 * kSection)
        std::copy_n(v.begin() + static_cast<std::ptrdiff_t>(at - 4 * kSection), kSection / 2,
                    v.begin() + static_cast<std::ptrdiff_t>(at));
    return v;
}

TEST(SectionWrite, StreamsLandOnExactlyTheCopiesAndHolesElsewhere) {
    struct Case {
        const char* name;
        // The values are duplication, policy duplication, bid frequency and members, so {1, 2, 5,
        // 3} keeps two copies on three members although the policy's own count would give three.
        Settings settings;
        std::uint16_t inFlight;
        // Also the seed of the stream. Ids are 8 bits wide: starting at 250, the ten sections of
        // the second case run 250 to 255 and then 0 to 3.
        std::uint8_t firstId;
        std::size_t bytes;
    } cases[] = {
        {"d0_bid_every_section", {0, 0, 0, 3}, 1, 1, 7 * kSection + 1000},
        {"d1_last_winners_between_bids_wrapping_ids", {1, 1, 3, 3}, 3, 250, 9 * kSection + 5000},
        {"d2_every_member", {2, 2, 0, 3}, 2, 100, 5 * kSection},
        {"d1_policy_asks_for_more_copies", {1, 2, 5, 3}, 4, 253, 6 * kSection + 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteSession w(c.settings);
        ASSERT_EQ(w.set_up(c.inFlight), 0);
        const auto data = stream(c.bytes, c.firstId);
        ASSERT_EQ(w.backup(data, c.inFlight, c.firstId), 0) << w.log.all_text();
        // Copies follow the session's duplication, not the policy's, which is what the last case
        // tells apart.
        w.expect_sections_held(data, c.settings.duplication + 1);
        // The comparison is on order too: with several transactions in flight, match and store
        // phases interleave, and each member has to see the same interleaving.
        for (std::size_t i = 0; i < w.team.size(); ++i) EXPECT_EQ(w.phases(i), w.expected) << "member " << i;
        EXPECT_EQ(w.team.credential_mismatches(), 0);
        for (std::size_t i = 0; i < w.team.size(); ++i) EXPECT_EQ(w.team.member(i).duplicateChunks, 0) << "member " << i;
        // A 64 KiB section size counts every section as full.
        const std::size_t sections = (c.bytes + kSection - 1) / kSection;
        if (c.settings.bidFrequency == 0) {
            // With a bid frequency of 0 each section asks every member for a bid, so the first
            // case expects 8 bids per member for its 8 sections.
            for (std::size_t i = 0; i < w.team.size(); ++i) EXPECT_EQ(static_cast<std::size_t>(w.bids(i)), sections);
        } else {
            // With a frequency above 0 some sections reuse the last winners, so there must be
            // fewer bids than sections.
            EXPECT_LT(static_cast<std::size_t>(w.bids(0)), sections);
        }
        EXPECT_EQ(w.ctx->APICallCount[11], w.ctx->APICallCount[12]);
        EXPECT_GT(w.stats.StoreSectionCallCount, 0u);
    }
}

TEST(SectionWrite, ChunksAlreadyHeldAreNotSentAgain) {
    WriteSession w({1, 1, 0, 3});
    // With one transaction in flight the first section is stored before the second is matched, so
    // the second can find its chunks already held.
    ASSERT_EQ(w.set_up(1), 0);
    std::vector<std::uint8_t> data = stream(kSection, 7);
    data.insert(data.end(), data.begin(), data.end());  // the second section repeats the first
    ASSERT_EQ(w.backup(data, 1, 1), 0);
    w.expect_sections_held(data, 2);
    // Taken after both sections are written, as the baseline for the probe's cost.
    int received = 0;
    for (std::size_t i = 0; i < 3; ++i) received += w.team.member(i).chunksReceived;
    // The repeat matches every key on the first winners, so it goes to them and costs no data.
    WriteSession::Txn probe;
    probe.bytes.assign(data.begin(), data.begin() + kSection);
    // Backup used offsets 0 and kSection with ids 1 and 2, so the probe goes on with the next
    // offset and the next id.
    probe.offset = 2 * kSection;
    probe.id = 3;
    ASSERT_EQ(w.match(probe), 0);
    EXPECT_EQ(probe.unmatched, 0u);
    ASSERT_EQ(w.store(probe), 0);
    w.end(probe);
    int after = 0;
    for (std::size_t i = 0; i < 3; ++i) after += w.team.member(i).chunksReceived;
    // The sum covers all three members, so a chunk sent to any of them would show.
    EXPECT_EQ(after, received);
}

// The first short section after a clone goes to the members holding the data before it,
// counted against the session's copies, not the store policy's.
TEST(SectionWrite, CloneRuleRoutesToTheHoldersOfTheCopies) {
    struct Case {
        const char* name;
        std::uint64_t holders;  // 0: the region before the clone is a read hole
        bool routedByClone;
    } cases[] = {
        {"holders_match_session_copies", 0b101, true},
        {"holders_match_policy_copies_only", 0b111, false},
        {"lookup_fails", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One duplicate means two session copies, while the policy's count of 2 means three. The
        // mask 0b101 has two holders and 0b111 has three, so the first two cases show which count
        // is used. A bid frequency of 1000 keeps the second section from bidding.
        WriteSession w({1, 2, 1000, 3});
        // Sections of 64 KiB are short against an agreed size of 1 MiB.
        ASSERT_EQ(w.set_up(1, nullptr, 1 << 20), 0);
        const auto data = stream(kSection, 3);
        ASSERT_EQ(w.backup(data, 1, 1), 0);
        // The winner masks are indexed by transaction id; the first section was written with id 1.
        const std::uint64_t firstWinners = w.ctx->BidWinnerBitmasks[1];
        ASSERT_NE(firstWinners, 0b101u);  // the holders of the clone differ from the bid's winners
        // The region lookup answers from the session's region cache.
        w.ctx->HaveCachedRegionInfo = true;
        w.ctx->RegionInfoCachedForParent = OSCMN_sKeyType{};
        // The cached extent covers the first section and the start of the short one that follows
        // it.
        w.ctx->ExtentOfCachedRegions = OSCMN_sExtentType{0, 2 * kSection};
        w.ctx->NumCachedRegions = 1;
        // The last two values split the online members into holders and the rest: for 0b101 of
        // 0b111 the rest is 0b010. With no holders, all three fall in the second mask.
        w.ctx->TeamedObjectCachedRegions[0] =
            OSCLT_sTeamedObjectRegionType{0, 2 * kSection, 0, c.holders, w.ctx->OnlineTeamMemberBitMask & ~c.holders};
        // Marks the next small write as following a clone; the second value equals the offset of
        // the write below.
        w.previous = {true, kSection};
        WriteSession::Txn t;
        t.id = 2;
        t.offset = kSection;
        t.bytes = stream(4000, 11);
        ASSERT_EQ(w.match(t), 0);
        ASSERT_EQ(w.store(t), 0);
        w.end(t);
        // When the clone rule does not apply, the winners of the first section are used again.
        EXPECT_EQ(w.ctx->BidWinnerBitmasks[2], c.routedByClone ? 0b101u : firstWinners);
        // The flag serves one write: it is cleared even in the cases where the clone did not
        // decide the route.
        EXPECT_FALSE(w.previous.doNotBidSmallWriteAfterClone);
        for (std::size_t i = 0; i < 3; ++i) {
            const auto& seen = w.team.member(i).transactions;
            // Bit i stands for member i; the shift binds tighter than the mask, so the bit is
            // moved down before it is tested.
            const bool winner = (w.ctx->BidWinnerBitmasks[2] >> i & 1) != 0;
            EXPECT_EQ(seen.back(), (winner ? "S2" : "L2")) << "member " << i;
        }
    }
}

TEST(SectionWrite, SetUpRefusals) {
    {
        SCOPED_TRACE("degraded");
        WriteSession w({1, 1, 0, 3});
        w.ctx->DegradedMode = true;
        EXPECT_EQ(w.set_up(1), OSCLT_CLTERR_OPERATION_NOT_SUPPORTED_IN_TEAMING_DEGRADED_MODE);
        // The refusal comes before any member is contacted.
        EXPECT_EQ(w.team.member(0).seeks, 0);
    }
    {
        SCOPED_TRACE("restriction leaves too few members");
        WriteSession w({1, 1, 0, 3});
        // Only member 1 may be used, but one duplicate needs two members.
        w.ctx->TeamingPolicy.RoutingProperties.RestrictToTeamMemberBitMask = 0b010;
        EXPECT_EQ(w.set_up(1), OSCLT_CLTERR_INSUFFICIENT_REDUNDANCY);
    }
    {
        SCOPED_TRACE("members disagree");
        WriteSession w({1, 1, 0, 3});
        // Member 2 agrees to 128 KiB of chunk data while the others keep their own value.
        w.team.member(2).agreedChunkDataSize = kChunkData / 2;
        EXPECT_EQ(w.set_up(1), OSCLT_ERR_INTERNAL_ERROR);
        // A refused set-up must leave neither a bid context nor buffers behind.
        EXPECT_EQ(w.ctx->pClientBidContext, nullptr);
        EXPECT_EQ(w.ctx->TransportChunkDataBuffer[0].pBufferLocation, nullptr);
        EXPECT_NE(w.log.all_text().find("but team member 2 has agreedSectionSize"), std::string::npos);
    }
    for (const std::uint16_t overlap : {0, 5}) {
        SCOPED_TRACE("agreed overlap " + std::to_string(overlap));
        WriteSession w({1, 1, 0, 3});
        // All members give the same answer here, so the refusal comes from the value itself and
        // not from a disagreement.
        for (std::size_t i = 0; i < 3; ++i) w.team.member(i).agreedOverlapping = overlap;
        std::uint16_t agreed = 0;
        EXPECT_EQ(w.set_up(2, &agreed), OSCLT_ERR_INTERNAL_ERROR);
        // The agreed value is handed back even though the call fails.
        EXPECT_EQ(agreed, overlap);
        EXPECT_EQ(w.ctx->pClientBidContext, nullptr);
    }
    {
        SCOPED_TRACE("a member fails its seek");
        WriteSession w({1, 1, 0, 3});
        w.team.member(1).statusByOp[fake_write::Op::SeekSections] = OSCLT_ERR_SERVER_OFFLINE;
        EXPECT_EQ(w.set_up(1), OSCLT_ERR_SERVER_OFFLINE);
        // The error array separates the failing member from the ones whose seek worked.
        EXPECT_EQ(w.errors[1], OSCLT_ERR_SERVER_OFFLINE);
        EXPECT_EQ(w.errors[0], 0);
    }
}

TEST(SectionWrite, SetUpKeepsBuffersAndRenewsBidding) {
    WriteSession w({1, 1, 0, 3});
    ASSERT_EQ(w.set_up(2), 0);
    const std::uint8_t* manifest = w.ctx->TransportManifestBuffers[2].pBufferLocation;
    const std::uint8_t* chunkData = w.ctx->TransportChunkDataBuffer[1].pBufferLocation;
    ASSERT_NE(manifest, nullptr);
    ASSERT_NE(chunkData, nullptr);
    EXPECT_EQ(w.ctx->TransportChunkDataBuffer[2].pBufferLocation, nullptr);  // two copies, two buffers
    // Leaves a last winner behind, so that the reset after the second set-up can be observed.
    ASSERT_EQ(w.backup(stream(kSection, 4), 2, 1), 0);
    ASSERT_NE(w.ctx->pClientBidContext->LastBidWinnerTeamMemberBitMask, 0u);
    ASSERT_EQ(w.set_up(2), 0);
    // The same pointers after a second set-up with equal sizes mean the buffers were reused, not
    // allocated again.
    EXPECT_EQ(w.ctx->TransportManifestBuffers[2].pBufferLocation, manifest);
    EXPECT_EQ(w.ctx->TransportChunkDataBuffer[1].pBufferLocation, chunkData);
    EXPECT_EQ(w.ctx->pClientBidContext->LastBidWinnerTeamMemberBitMask, 0u);  // the next section bids
    for (bool* flags : w.ctx->pUnmatchedChunkFlagArray) EXPECT_NE(flags, nullptr);

    // Outside teaming mode only the initial member is positioned and nothing is sized.
    WriteSession plain({0, 0, 0, 2});
    // Cleared after construction because make_context always builds a teamed context.
    plain.ctx->TeamingMode = false;
    plain.ctx->InitialTeamMemberIndex = 1;
    ASSERT_EQ(plain.set_up(1), 0);
    EXPECT_EQ(plain.team.member(0).seeks, 0);
    EXPECT_EQ(plain.team.member(1).seeks, 1);
    EXPECT_EQ(plain.ctx->TransportManifestBuffers[1].pBufferLocation, nullptr);
    EXPECT_EQ(plain.ctx->pClientBidContext, nullptr);
    EXPECT_EQ(plain.ctx->APICallCount[6], 1u);
}

TEST(SectionWrite, MemberOutOfStepFailsTheMatch) {
    WriteSession w({0, 0, 0, 3});
    ASSERT_EQ(w.set_up(1), 0);
    ASSERT_EQ(w.backup(stream(kSection, 1), 1, 1), 0);
    const std::uint64_t winners = w.ctx->BidWinnerBitmasks[1];
    // No duplicates means a single winner: mask 1 is member 0, so member 1 is chosen, and for any
    // other mask member 0 is. The log text expected below needs that member to skip section 2 as
    // well.
    const std::size_t skipper = winners == 1 ? 1 : 0;
    w.team.member(skipper).echoOverride = 99;
    WriteSession::Txn t;
    t.id = 2;
    t.offset = kSection;
    t.bytes = stream(2000, 5);
    EXPECT_EQ(w.match(t), OSCLT_ERR_INTERNAL_ERROR);
    // match() opens the chunking transaction before it talks to the team and leaves it open on
    // failure, so end() is needed here too.
    w.end(t);
    EXPECT_NE(w.log.all_text().find("Passed sectionTransactionId 2 to ObjectSkipSection but received 99 from team member " +
                                    std::to_string(skipper)),
              std::string::npos);
}

TEST(SectionWrite, QuotaExceededAtABidSendsNoMatch) {
    WriteSession w({1, 1, 0, 3});
    w.ctx->QuotaPolicy.DedupedDataSizeOnDiskLimit = 1000;
    // Three members at 400 add up to 1200, over the limit of 1000, while a single member stays
    // below it.
    for (std::size_t i = 0; i < 3; ++i) w.team.member(i).space.ObjectStoreSizeOnDisk = 400;
    ASSERT_EQ(w.set_up(1), 0);
    WriteSession::Txn t;
    t.id = 1;
    t.bytes = stream(kSection, 2);
    EXPECT_EQ(w.match(t), OSCLT_ERR_INSUFFICIENT_SPACE);
    w.end(t);
    // The bid is the only transaction on every member: neither a match nor a skip followed it.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(w.team.member(i).transactions, std::vector<std::string>{"B1"});
}

// Stands in for an external chunker. It uses up the queued sizes in order, and once they run out
// it returns the n it was given as one chunk.
std::size_t next_size(void* ctx, const std::uint8_t*, std::size_t n) {
    auto* sizes = static_cast<std::deque<std::size_t>*>(ctx);
    if (sizes->empty()) return n;
    const std::size_t s = sizes->front();
    sizes->pop_front();
    return s;
}

TEST(SectionWrite, HashCollectionFileLines) {
    for (const bool teamed : {true, false}) {
        SCOPED_TRACE(teamed ? "teamed" : "one member");
        // The manifest and chunk dumps searched for below are expected at this log level.
        WriteSession w({0, 0, 0, teamed ? 3u : 1u}, OSCLT_LOG_LEVEL_EXTENDED_DEBUG);
        w.ctx->TeamingMode = teamed;
        // mkstemp writes the final name over the X characters, so this has to be a writable array.
        char path[] = "/tmp/vdv_hash_XXXXXX";
        w.ctx->HashFileFD = mkstemp(path);
        w.ctx->IsHashFileOpen = true;
        ASSERT_EQ(w.set_up(1), 0);
        if (!teamed) {
            w.ctx->MaximumSectionChunks = 200;  // a plain session sizes nothing
            ASSERT_EQ(w.ctx->pClientBidContext, nullptr);
        }
        WriteSession::Txn t;
        t.id = 1;
        // A start other than 0 shows that the file lists offsets in the object, not in the section
        // buffer.
        t.offset = 100;
        t.bytes = stream(900, 9);
        // The sizes add up to the 900 bytes of the section, giving object offsets 100, 400 and
        // 800.
        std::deque<std::size_t> sizes{300, 400, 200};
        const OSCLTCA_sExternalChunkerType external{&sizes, next_size};
        ASSERT_EQ(w.match(t, &external), 0);
        ASSERT_EQ(w.store(t), 0);
        w.end(t);
        // The test opened the descriptor and free_context does not close it, so it is closed here.
        close(w.ctx->HashFileFD);
        std::ifstream in(path);
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        // Removed before the first check on the lines, so a failure does not leave the file
        // behind.
        std::remove(path);
        ASSERT_EQ(lines.size(), 3u);
        const std::uint32_t offsets[3] = {100, 400, 800}, lengths[3] = {300, 400, 200};
        for (int k = 0; k < 3; ++k) {
            std::array<std::uint8_t, 20> sha{};
            // Taking off the section's offset of 100 gives the position in the buffer: the second
            // chunk starts at 300.
            SHA1(t.bytes.data() + offsets[k] - 100, lengths[k], sha.data());
            std::string hex;
            char two[3];
            // Each byte becomes two upper-case digits; the third char of the buffer holds the
            // terminator.
            for (auto b : sha) hex += (std::snprintf(two, sizeof two, "%02X", b), two);
            EXPECT_EQ(lines[k], std::to_string(offsets[k]) + "," + std::to_string(lengths[k]) + "," + hex);
            if (k == 0) {
                // The same record in the manifest dump and, sent uncompressed, in the chunk dump.
                const std::string all = w.log.all_text();
                // The size is printed as its two bytes, high byte first: 0x01 0x2c is 256 + 44 =
                // 300.
                EXPECT_NE(all.find("Chunk = 0, Hash = " + hex + ", Size = [01 2c = 300], TotalSize = 300"), std::string::npos);
                EXPECT_NE(all.find("Chunk = 0, Hash = " + hex + ", CompressedSize = [01 2c = 300], Algo = 0, TotalCompressedSize = 300"),
                          std::string::npos);
            }
        }
        if (!teamed) {
            // Outside teaming mode no bid comes first, so the match and the store are all the
            // member sees.
            EXPECT_EQ(w.team.member(0).transactions, (std::vector<std::string>{"M1", "S1"}));
        }
    }
}

TEST(SectionWrite, RawWritesGoToTheInitialMember) {
    WriteSession w({1, 1, 0, 3});
    // Not the default of 0, so a write that ignored the index would land on member 0 and fail the
    // checks below.
    w.ctx->InitialTeamMemberIndex = 2;
    std::uint32_t agreed = 0;
    ASSERT_EQ(osCltTeamData_ObjectSeekToWriteBytes(w.ctx, &w.credentials, 0, true, 4096, &agreed), 0);
    EXPECT_EQ(agreed, 4096u);
    std::vector<std::uint8_t> bytes(100, 7);
    const OSCMN_sBufferType b{100, bytes.data()};
    ASSERT_EQ(osCltTeamData_ObjectWriteBytes(w.ctx, &w.credentials, 0, &b, 4096), 0);
    EXPECT_EQ(w.team.member(2).bytesWritten.size(), 1u);
    EXPECT_TRUE(w.team.member(0).bytesWritten.empty());
    EXPECT_EQ(w.ctx->APICallCount[4], 1u);
    EXPECT_EQ(w.ctx->APICallCount[9], 1u);
    // A null context is answered with an error code rather than dereferenced.
    EXPECT_EQ(osCltTeamData_ObjectWriteBytes(nullptr, &w.credentials, 0, &b, 4096), OSCLT_ERR_INTERNAL_ERROR);
}

}  // namespace
