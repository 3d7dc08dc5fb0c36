// Parents and clones on a fake team: the open's checks and its implicit close, the parent
// scratchpad table, parent-extent reads from the holders with skips elsewhere, the clone
// merge with its realigning seek, and verification on the initial member only.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "fake_transport_parents.hpp"
#include "teaming/read_routing_private.hpp"

namespace {

using fake_team::CloneAnswer;
using fake_team::ParentOp;
using fake_team::ParentTeam;
using fake_team::ReadSession;
using fake_team::Team;
using fake_team::TeamGuard;
using Calls = std::vector<std::string>;

constexpr std::uint64_t K = 1024;
const std::string kStore = "parents";
const std::string kChild = "child";
const std::string kParent = "parent";

// The struct starts out zeroed, so text shorter than String stays null-terminated and can be read
// back as a C string, as some checks do. Nothing checks the length, so the text has to fit.
OSCMN_sKeyType key(const std::string& s) {
    OSCMN_sKeyType k{};
    k.StringSize = static_cast<std::uint32_t>(s.size());
    std::memcpy(k.String, s.data(), s.size());
    return k;
}

// i * 13 alone repeats every 256 bytes; the i / 509 term shifts the sequence so that distant
// blocks differ. Byte 0 is 0 while byte 65536 is 128, so a piece delivered from the wrong offset
// shows up in a comparison.
std::vector<std::uint8_t> pattern(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 13 + i / 509);
    return v;
}

// A teamed child session on every member of a team, with parent calls answered by the fake.
struct ParentFixture {
    // The members are built top down, each from the ones above: guard from team, session from
    // team, parents from session. Destruction runs the other way.
    Team team;
    TeamGuard guard{team};
    std::unique_ptr<ReadSession> session;
    std::unique_ptr<ParentTeam> parents;

    // parentSlots sets both the capability the members report and the length of the scratchpad
    // table, so the two limits agree.
    explicit ParentFixture(std::size_t members, std::uint32_t parentSlots = 4) : team(members) {
        // For three members this is (1 << 3) - 1 = 0b111. The count has to stay below 64 for the
        // shift to be valid.
        const std::uint64_t all = (std::uint64_t{1} << members) - 1;
        team.seed_teamed_store(kStore, all);
        team.seed_teamed_object(kStore, kChild, all, {});
        for (std::size_t m = 0; m < members; ++m) {
            team.member(m).capabilities.MaximumOpenParentsPerCloneSession = parentSlots;
            team.member(m).capabilities.MaximumRegionsPerGetExtentRegionsIteration = 64;
        }
        session = std::make_unique<ReadSession>(team, all, kStore, kChild);
        parents = std::make_unique<ParentTeam>(*session);
        auto* ctx = session->ctx();
        // Zeroed memory matters: an empty key with mask 0 is what a free slot looks like, as the
        // scratchpad test checks. It comes from calloc because the destructor releases it with
        // free.
        ctx->pParentScratchPadTeamMemberBitMask = static_cast<OSCLTTEAM_sParentScratchPadTeamMemberBitMask*>(
            std::calloc(parentSlots, sizeof(OSCLTTEAM_sParentScratchPadTeamMemberBitMask)));
        ctx->NumParentScratchPadTeamMemberBitMasks = parentSlots;
    }
    // Runs before session is destroyed, so ctx() still leads to the table.
    ~ParentFixture() { std::free(session->ctx()->pParentScratchPadTeamMemberBitMask); }

    OSCLTTEAM_sClientTeamingDataContextType* ctx() { return session->ctx(); }
    std::int32_t open(const std::string& k, OSCMN_sObjectType* out = nullptr) {
        OSCMN_sObjectType parent{};
        const OSCMN_sKeyType pk = key(k);
        // A caller that doesn't care about the merged parent gets a throwaway local, so the call
        // always has somewhere to write.
        return osCltTeamData_ObjectOpenParent(ctx(), &session->credentials, &pk, out != nullptr ? out : &parent);
    }
    std::int32_t close(const std::string& k) {
        const OSCMN_sKeyType pk = key(k);
        return osCltTeamData_ObjectCloseParent(ctx(), &session->credentials, &pk);
    }
    // A copy of the parent as member m reports it.
    void parent_copy(std::size_t m, OSCMN_eConfigStateType state, std::uint64_t duplication, std::uint64_t creation,
                     std::uint64_t scratchBits = 0) {
        // Starts from a zeroed object and replaces the member's whole copy, so a test that wants
        // to alter one field has to do so after this call.
        OSCMN_sObjectType o{};
        o.Key = key(kParent);
        o.ConfigState = state;
        o.DataSize = 4096;
        // All three masks get the creation set, which makes the copy consistent in itself; tests
        // then break one mask on purpose.
        o.ObjectTeaming.DataSegmentDuplication = duplication;
        o.ObjectTeaming.CreationTeamMemberBitMask = creation;
        o.ObjectTeaming.DataLastModifiedTeamMemberBitMask = creation;
        o.ObjectTeaming.MetaLastModifiedTeamMemberBitMask = creation;
        o.VariableBlockScratchPadBitMask = scratchBits;
        parents->side(m).parent = o;
    }
    // Looks for a fragment anywhere in the session's log, so the expected text need not be a whole
    // line.
    bool logged(const std::string& text) const { return session->log.all_text().find(text) != std::string::npos; }
};

// Used for a member that doesn't have the parent: three such copies make the open report the key
// as not found.
constexpr auto kNone = OSCMN_CONFIG_STATE_UNCONFIGURED;
constexpr auto kOk = OSCMN_CONFIG_STATE_CONFIGURED;

// Each case gives three members' answers to one open. With copies of duplication 1 and 0 the lower
// one counts, so a child of 0 passes and a child of 1 doesn't. Two copies of duplication 1 count
// as one assured copy, enough for a child of 1 but not of 2. Copies that disagree on their masks
// are refused whatever the redundancy.
TEST(TeamParentOpen, ChecksMergeAndImplicitClose) {
    struct Copy {
        OSCMN_eConfigStateType state;
        std::uint64_t duplication;
        std::uint64_t creation;
        std::uint64_t dataModified = 0;  // 0: the creation set
    };
    struct Case {
        const char* name;
        std::vector<Copy> copies;
        // Copied into the session's own duplication, which is what the parent's redundancy is
        // measured against.
        std::uint64_t childDuplication;
        std::int32_t rc;
        const char* line;  // a line the open must log
    } cases[] = {
        {"present_on_0_and_2_not_operational_on_2", {{kOk, 0, 0b101}, {kNone, 0, 0}, {OSCMN_CONFIG_STATE_DELETING, 0, 0b101}},
         0, OSCLT_ERR_PARENT_OBJECT_NOT_OPERATIONAL, "are is not operational."},
        {"no_member_has_it", {{kNone, 0, 0}, {kNone, 0, 0}, {kNone, 0, 0}}, 0, OSCLT_ERR_PARENT_OBJECT_KEY_NOT_FOUND,
         "Zero parent member object (parent) coexist with child object."},
        {"lowest_duplication_preferred", {{kOk, 1, 0b011}, {kOk, 0, 0b011}, {kNone, 0, 0}}, 0, 0,
         "parentDataSegmentDuplication : 0, Child DataSegmentDuplication : 0."},
        {"lowest_duplication_too_few_for_child", {{kOk, 1, 0b011}, {kOk, 0, 0b011}, {kNone, 0, 0}}, 1,
         OSCLT_CLTERR_INSUFFICIENT_REDUNDANCY, "don't have enough redundancy."},
        {"one_assured_copy_for_child_of_one", {{kOk, 1, 0b011}, {kOk, 1, 0b011}, {kNone, 0, 0}}, 1, 0,
         "numParentObjects : 2, numParentObjectsCoExist : 2, numLogicalParentObjectCopiesAssured : 1."},
        {"one_assured_copy_for_child_of_two", {{kOk, 1, 0b011}, {kOk, 1, 0b011}, {kNone, 0, 0}}, 2,
         OSCLT_CLTERR_INSUFFICIENT_REDUNDANCY, "Implicitly closing parent object : parent on error : -1951."},
        {"creation_sets_disagree", {{kOk, 0, 0b011}, {kOk, 0, 0b111}, {kNone, 0, 0}}, 0,
         OSCLT_CLTERR_TEAMED_OBJECT_CREATION_BITMASK_INCONSISTENCY, "Implicitly closing parent object"},
        {"stale_copy_on_one_member", {{kOk, 0, 0b011}, {kOk, 0, 0b011, 0b001}, {kNone, 0, 0}}, 0,
         OSCLT_CLTERR_TEAMED_OBJECT_BITMASK_INCONSISTENCY, "Implicitly closing parent object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParentFixture f(3);
        f.ctx()->DataSegmentDuplication = c.childDuplication;
        for (std::size_t m = 0; m < c.copies.size(); ++m) {
            f.parent_copy(m, c.copies[m].state, c.copies[m].duplication, c.copies[m].creation);
            // Has to follow parent_copy, which set this mask to the creation set. In the stale
            // case member 1 then says 0b001 where member 0 says 0b011, although their creation
            // sets agree.
            if (c.copies[m].dataModified != 0)
                f.parents->side(m).parent->ObjectTeaming.DataLastModifiedTeamMemberBitMask = c.copies[m].dataModified;
        }
        EXPECT_EQ(f.open(kParent), c.rc);
        EXPECT_TRUE(f.logged(c.line)) << c.line;
        // A refused open closes the parent again on every member; a good one does not.
        const Calls expected = c.rc == 0 ? Calls{"open parent"} : Calls{"open parent", "close parent"};
        // The members without a copy are included: when no member has the parent, all three still
        // see the open and then the close.
        for (std::size_t m = 0; m < 3; ++m) EXPECT_EQ(f.parents->calls(m), expected) << "member " << m;
    }
}

// Differs from the refusals above: the copies here are fine, and it is member 1's call itself that
// fails. Members 0 and 2 opened the parent, yet no close follows.
TEST(TeamParentOpen, MemberFailureIsReturnedWithoutClosing) {
    ParentFixture f(3);
    for (std::size_t m = 0; m < 3; ++m) f.parent_copy(m, kOk, 2, 0b111);
    f.parents->side(1).status[ParentOp::Open] = OSCLT_ERR_PARENT_ALREADY_OPEN;
    EXPECT_EQ(f.open(kParent), OSCLT_ERR_PARENT_ALREADY_OPEN);
    for (std::size_t m = 0; m < 3; ++m) EXPECT_EQ(f.parents->calls(m), Calls{"open parent"});
    // The failing member's status is also kept under its index, so a caller can see which member
    // refused.
    EXPECT_EQ(f.ctx()->pSpawnerJoinerTransportErrors[1], OSCLT_ERR_PARENT_ALREADY_OPEN);
}

// More parents with scratchpad data than the table holds, never more open at once than it
// has slots, all recorded; one beyond that is refused and closed again, nothing written
// past the table.
TEST(TeamParentOpen, ScratchpadTableFollowsOpensAndCloses) {
    // Two slots, so the third parent with scratchpad data meets a full table.
    ParentFixture f(3, 2);
    // Gives each member in holders one scratchpad bit and opens the parent as k. With holders
    // 0b101, members 0 and 2 report scratchpad data and member 1 reports none.
    auto open_with_scratchpad = [&](const std::string& k, std::uint64_t holders) {
        for (std::size_t m = 0; m < 3; ++m) {
            f.parent_copy(m, kOk, 2, 0b111, (holders >> m & 1) != 0 ? 0b1 : 0);
            // parent_copy has just written the fixed parent name, so the key has to be set after
            // it.
            f.parents->side(m).parent->Key = key(k);
        }
        return f.open(k);
    };
    auto slot = [&](std::size_t s) {
        const auto& e = f.ctx()->pParentScratchPadTeamMemberBitMask[s];
        // The string is built from StringSize, so a free slot reads as an empty name with mask 0.
        return std::make_pair(std::string(e.ParentObjectKey.String, e.ParentObjectKey.StringSize),
                              e.ScratchPadTeamMemberBitMask);
    };
    using Slot = std::pair<std::string, std::uint64_t>;
    ASSERT_EQ(open_with_scratchpad("a", 0b010), 0);
    ASSERT_EQ(open_with_scratchpad("b", 0b101), 0);
    // Slots fill in the order of the opens, and each records which members hold scratchpad data
    // for that parent.
    EXPECT_EQ(slot(0), (Slot{"a", 0b010}));
    EXPECT_EQ(slot(1), (Slot{"b", 0b101}));
    f.parents->clear_calls();
    // The members themselves accepted the open; it is the full table that refuses it, so the
    // parent has to be closed again.
    EXPECT_EQ(open_with_scratchpad("c", 0b001), OSCLT_ERR_MAXIMUM_OPEN_PARENTS);
    EXPECT_EQ(f.parents->calls(0), (Calls{"open c", "close c"}));
    ASSERT_EQ(f.close("a"), 0);
    EXPECT_EQ(slot(0), (Slot{"", 0}));
    // The freed slot 0 is used again and b stays in slot 1: closing a parent doesn't move the
    // others.
    ASSERT_EQ(open_with_scratchpad("c", 0b100), 0);
    EXPECT_EQ(slot(0), (Slot{"c", 0b100}));
    EXPECT_EQ(slot(1), (Slot{"b", 0b101}));
    // A parent without scratchpad data takes no slot, and its close frees none.
    f.parent_copy(0, kOk, 2, 0b111);
    f.parent_copy(1, kOk, 2, 0b111);
    f.parent_copy(2, kOk, 2, 0b111);
    // Both slots are taken at this point, so the open can succeed only because this parent needs
    // none.
    ASSERT_EQ(f.open(kParent), 0);
    ASSERT_EQ(f.close(kParent), 0);
    EXPECT_EQ(slot(0), (Slot{"c", 0b100}));
    EXPECT_EQ(slot(1), (Slot{"b", 0b101}));
    // A close a member refuses keeps the slot.
    f.parents->side(2).status[ParentOp::Close] = OSCLT_ERR_PARENT_NOT_OPEN;
    // Members 0 and 1 accept the close, but one refusal is enough to leave the entry as it was.
    EXPECT_EQ(f.close("b"), OSCLT_ERR_PARENT_NOT_OPEN);
    EXPECT_EQ(slot(1), (Slot{"b", 0b101}));
}

TEST(TeamParentOpen, PlainSessionAsksTheInitialMemberOnly) {
    ParentFixture f(3);
    // With teaming off, the copy's zero masks and zero duplication don't matter, and no merge
    // takes place.
    f.ctx()->TeamingMode = false;
    f.ctx()->InitialTeamMemberIndex = 1;
    f.parent_copy(1, kOk, 0, 0);
    OSCMN_sObjectType got{};
    ASSERT_EQ(f.open(kParent, &got), 0);
    // The size set by parent_copy comes back through the caller's object, so the single member's
    // answer is passed on.
    EXPECT_EQ(got.DataSize, 4096u);
    ASSERT_EQ(f.close(kParent), 0);
    EXPECT_EQ(f.parents->calls(0), Calls{});
    EXPECT_EQ(f.parents->calls(1), (Calls{"open parent", "close parent"}));
    EXPECT_EQ(f.parents->calls(2), Calls{});
}

// A parent whose bytes are spread over the members: member 0 holds 0-64K, member 1
// 64K-96K, member 2 96K-128K, holes elsewhere.
struct ParentReads : ParentFixture {
    // 128K of known bytes, which expected() later cuts up to compare with what was read.
    std::vector<std::uint8_t> source = pattern(128 * K);
    ParentReads() : ParentFixture(3) {
        const std::uint64_t all = 0b111;
        team.seed_teamed_object(kStore, kParent, all, {});
        // Member m owns the bytes from cuts[m] up to cuts[m + 1], so for member 1 that is 64K to
        // 96K.
        const std::uint64_t cuts[] = {0, 64 * K, 96 * K, 128 * K};
        for (std::size_t m = 0; m < 3; ++m) {
            auto& model = team.member(m).model;
            // Each member first gets all 128K, then holes over the ranges of the other two. Member
            // 0 ends up with holes at 64K-96K and 96K-128K, and the three share the same object
            // size.
            model.write_bytes(kStore, kParent, 0, std::span<const std::uint8_t>(source.data(), source.size()));
            for (std::size_t h = 0; h < 3; ++h)
                if (h != m) model.record_hole(kStore, kParent, cuts[h], cuts[h + 1] - cuts[h]);
        }
    }
    std::int32_t seek(std::uint32_t* agreed) {
        return osCltTeamData_ObjectSeekToReadParentExtents(ctx(), &session->credentials, false, 1u << 20, agreed);
    }
    std::int32_t read(std::uint64_t offset, std::uint64_t size, std::vector<std::uint8_t>* out, bool* partial) {
        // The cap at 1 MiB lets the 4 GiB test ask for its size without allocating it; a 40K read
        // gets 40960 + 16 bytes. Bytes that are reported but never written would remain 0xEE and
        // fail the comparison.
        out->assign(static_cast<std::size_t>(std::min<std::uint64_t>(size, 1u << 20)) + 16, 0xEE);
        // The payload starts with size 0 and the room available is passed separately, so
        // BufferSize afterwards tells how much was delivered.
        OSCMN_sBufferType payload{0, out->data()};
        const OSCMN_sObjectKeyExtentType extent{key(kParent), {offset, size}};
        std::uint64_t time = 0;
        const std::int32_t rc = osCltTeamData_ObjectReadParentExtentBytes(
            ctx(), &session->credentials, &extent, partial, &payload, static_cast<std::uint32_t>(out->size()), &time);
        // Trims the buffer to the delivered bytes, so tests can check both size and content on the
        // vector itself.
        out->resize(payload.BufferSize);
        return rc;
    }
    // The range is half open, and offset + n must stay within the 128K of source.
    std::vector<std::uint8_t> expected(std::uint64_t offset, std::uint64_t n) const {
        return {source.begin() + static_cast<std::ptrdiff_t>(offset),
                source.begin() + static_cast<std::ptrdiff_t>(offset + n)};
    }
};

TEST(TeamParentReads, SeekAgreesTheSmallestSizeAndDropsTheRegionCache) {
    ParentReads f;
    // 1 MiB is asked for and member 1 accepts no more than 512K, so 512K is what the whole team
    // has to use.
    f.parents->side(1).agreeAtMost = 512 * K;
    // Set by hand so that the check below can show the seek clearing it; region information from
    // before the seek must not serve the reads after it.
    f.ctx()->HaveCachedRegionInfo = true;
    std::uint32_t agreed = 0;
    ASSERT_EQ(f.seek(&agreed), 0);
    EXPECT_EQ(agreed, 512 * K);
    EXPECT_FALSE(f.ctx()->HaveCachedRegionInfo);
    for (std::size_t m = 0; m < 3; ++m) EXPECT_EQ(f.parents->calls(m), Calls{"seekread"});
}

TEST(TeamParentReads, PiecesFromTheirHoldersWhileTheOthersSkip) {
    ParentReads f;
    std::uint32_t agreed = 0;
    ASSERT_EQ(f.seek(&agreed), 0);
    // Drops the seek, so the lists below hold the read and skip calls alone.
    f.parents->clear_calls();
    std::vector<std::uint8_t> got;
    // Starts with the opposite of the expected value, so the call has to write it.
    bool partial = true;
    ASSERT_EQ(f.read(60 * K, 40 * K, &got, &partial), 0);
    EXPECT_FALSE(partial);
    EXPECT_EQ(got, f.expected(60 * K, 40 * K));
    // The read from 60K to 100K is cut at 64K and 96K, into 4K, 32K and 4K. Each member gets the
    // same three ranges in the same order, as a read where it holds the bytes and as a skip
    // elsewhere, so each one covers the full 40K.
    EXPECT_EQ(f.parents->calls(0), (Calls{"read 61440+4096", "skip 65536+32768", "skip 98304+4096"}));
    EXPECT_EQ(f.parents->calls(1), (Calls{"skip 61440+4096", "read 65536+32768", "skip 98304+4096"}));
    EXPECT_EQ(f.parents->calls(2), (Calls{"skip 61440+4096", "skip 65536+32768", "read 98304+4096"}));
    // The region cache now holds the parent's window.
    EXPECT_EQ(std::string(f.ctx()->RegionInfoCachedForParent.String), kParent);

    // Past the parent's last region: the bytes up to its end, marked partial.
    ASSERT_EQ(f.read(120 * K, 64 * K, &got, &partial), 0);
    EXPECT_TRUE(partial);
    // The request runs to 184K but the parent ends at 128K, which leaves 8K. Reaching the end is a
    // success with fewer bytes, not an error.
    EXPECT_EQ(got, f.expected(120 * K, 8 * K));
}

// A hole at the start leaves nothing to return, so the error goes to the caller. In the second
// case 48K to 64K comes from member 0 before the hole at 64K, so the 16K are returned as a partial
// success and the error is held back.
TEST(TeamParentReads, LookupFailuresBeforeAndAfterBytes) {
    struct Case {
        const char* name;
        std::uint64_t offset, size;
        std::int32_t rc;
        std::uint64_t bytes;
    } cases[] = {
        {"hole_first", 64 * K, 16 * K, OSCLT_CLTERR_READ_HOLE, 0},
        {"hole_after_bytes", 48 * K, 32 * K, 0, 16 * K},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParentReads f;
        // Member 1 is gone: its range is held by nobody, a read hole in degraded mode.
        f.ctx()->DegradedMode = true;
        // This was the one range member 1 held, and the others already have holes there, so
        // 64K-96K now has no holder.
        f.team.member(1).model.record_hole(kStore, kParent, 64 * K, 32 * K);
        std::uint32_t agreed = 0;
        ASSERT_EQ(f.seek(&agreed), 0);
        std::vector<std::uint8_t> got;
        bool partial = false;
        EXPECT_EQ(f.read(c.offset, c.size, &got, &partial), c.rc);
        EXPECT_EQ(got.size(), c.bytes);
        if (c.rc == 0) {
            EXPECT_TRUE(partial);
            EXPECT_EQ(got, f.expected(c.offset, c.bytes));
        }
    }
}

TEST(TeamParentReads, HolderFailureIsReturnedOnceTheSkipsEnded) {
    ParentReads f;
    std::uint32_t agreed = 0;
    ASSERT_EQ(f.seek(&agreed), 0);
    f.parents->clear_calls();
    // The first 16K belong to member 0 alone, so no other member could supply them.
    f.parents->side(0).status[ParentOp::Read] = OSCLT_ERR_INTERNAL_ERROR_ON_SERVER;
    std::vector<std::uint8_t> got;
    bool partial = false;
    EXPECT_EQ(f.read(0, 16 * K, &got, &partial), OSCLT_ERR_INTERNAL_ERROR_ON_SERVER);
    EXPECT_TRUE(f.logged("Failed to read bytes from team member 0"));
    // The skips still went out to the members whose answer was fine, so the failure of the read
    // didn't cut them short.
    EXPECT_EQ(f.parents->calls(1), Calls{"skip 0+16384"});
    EXPECT_EQ(f.parents->calls(2), Calls{"skip 0+16384"});
}

TEST(TeamParentReads, ExtentOfFourGiBIsRefusedBeforeAnythingIsSent) {
    ParentReads f;
    f.parents->clear_calls();
    fake_team::clear_accesses();
    std::vector<std::uint8_t> got;
    bool partial = false;
    // 1 << 32 is one more than a 32-bit size can hold, so the extent is refused outright instead
    // of being shortened.
    EXPECT_EQ(f.read(0, std::uint64_t{1} << 32, &got, &partial), OSCLT_ERR_INTERNAL_ERROR);
    for (std::size_t m = 0; m < 3; ++m) EXPECT_EQ(f.parents->calls(m), Calls{});
    // Checks a second record besides the parent calls: the members' objects weren't accessed
    // either.
    for (std::size_t m = 0; m < 3; ++m) EXPECT_TRUE(fake_team::accesses(m).empty());
}

// Clone batches: what each member answers, and what the team makes of it.
TEST(TeamClones, MinimumBytesMergeAndRealigningSeek) {
    const OSCMN_sObjectKeyExtentType badA{key("a"), {4096, 4096}};
    const OSCMN_sObjectKeyExtentType badB{key("b"), {4096, 4096}};
    CloneAnswer full{8192, false, false, false, {}};
    // This and the next two stop at the same 4096 bytes, but one differs from it in the flags and
    // the other in the bad extent. They show that an equal count isn't enough for two answers to
    // agree.
    CloneAnswer half{4096, true, false, false, badA};
    CloneAnswer halfOtherReason{4096, false, false, true, badA};
    CloneAnswer halfOtherExtent{4096, true, false, false, badB};
    CloneAnswer quarterPast{2048, false, true, false, badB};
    // The smallest count wins. For 4096, 8192, 4096 that is 4096, and since member 1 went further,
    // all three are moved back to 100000 + 4096 = 104096. Three equal counts need no seek, because
    // the members already stand at the same place. If members with the smallest count give
    // different reasons, the batch fails.
    struct Case {
        const char* name;
        std::vector<CloneAnswer> answers;
        std::int32_t rc;
        std::uint64_t bytes;
        int keptFrom;       // member whose flags and bad extent the caller gets; -1: none set
        bool realigned;     // a truncating seek at child offset + bytes on every member
    } cases[] = {
        {"all_whole", {full, full, full}, 0, 8192, -1, false},
        {"4096_8192_4096", {half, full, half}, 0, 4096, 0, true},
        {"same_count_other_flags", {half, halfOtherReason, full}, OSCLT_ERR_INTERNAL_ERROR, 0, -1, false},
        {"same_count_other_bad_extent", {half, halfOtherExtent, full}, OSCLT_ERR_INTERNAL_ERROR, 0, -1, false},
        {"all_the_same_smaller_count", {half, half, half}, 0, 4096, 0, false},
        {"later_member_shortest", {full, half, quarterPast}, 0, 2048, 2, true},
    };
    const OSCMN_sExtentType child{100000, 8192};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParentFixture f(3);
        for (std::size_t m = 0; m < 3; ++m) f.parents->side(m).clone = c.answers[m];
        const OSCMN_sObjectKeyExtentType batch[] = {{key("a"), {0, 8192}}};
        // The outputs start with wrong values, as do the count and the bad extent below, so a
        // result the call forgot to write would be noticed.
        bool partial = true, past = true, notOpen = true;
        std::uint64_t cloned = 7;
        OSCMN_sObjectKeyExtentType bad{key("junk"), {1, 1}};
        EXPECT_EQ(osCltTeamData_ObjectCloneExtent(f.ctx(), &f.session->credentials, 32, 1, batch, &child, &partial,
                                                  &past, &notOpen, &cloned, &bad),
                  c.rc);
        // The seek goes to every member, the shortest one included: for 2048 bytes it is at
        // 102048. The "t" marks it as truncating.
        const Calls expected =
            c.realigned ? Calls{"clone", "seekclone " + std::to_string(child.Offset + c.bytes) + " t"} : Calls{"clone"};
        for (std::size_t m = 0; m < 3; ++m) EXPECT_EQ(f.parents->calls(m), expected) << "member " << m;
        // A failed batch makes no promise about the outputs, so they are compared for successful
        // cases alone.
        if (c.rc != 0) continue;
        EXPECT_EQ(cloned, c.bytes);
        // When the whole batch was cloned the outputs have to match an empty answer, which means
        // the junk key and the true flags set above are gone.
        const CloneAnswer kept = c.keptFrom < 0 ? CloneAnswer{} : c.answers[static_cast<std::size_t>(c.keptFrom)];
        EXPECT_EQ(partial, kept.partial);
        EXPECT_EQ(past, kept.pastExtent);
        EXPECT_EQ(notOpen, kept.notOpen);
        EXPECT_EQ(std::string(bad.ObjectKey.String), std::string(kept.bad.ObjectKey.String));
        EXPECT_EQ(bad.ObjectExtent.Offset, kept.bad.ObjectExtent.Offset);
    }
}

TEST(TeamClones, FailedBatchIsNotRealigned) {
    ParentFixture f(3);
    // Member 0 stops early, which in a successful batch could call for a realigning seek. Member
    // 2's failure takes precedence and is returned with no seek sent.
    f.parents->side(0).clone = CloneAnswer{4096, false, true, false, {}};
    f.parents->side(2).status[ParentOp::Clone] = OSCLT_ERR_PARENT_NOT_OPEN;
    const OSCMN_sObjectKeyExtentType batch[] = {{key("a"), {0, 8192}}};
    const OSCMN_sExtentType child{0, 8192};
    bool partial = false, past = false, notOpen = false;
    std::uint64_t cloned = 0;
    OSCMN_sObjectKeyExtentType bad{};
    EXPECT_EQ(osCltTeamData_ObjectCloneExtent(f.ctx(), &f.session->credentials, 32, 1, batch, &child, &partial, &past,
                                              &notOpen, &cloned, &bad),
              OSCLT_ERR_PARENT_NOT_OPEN);
    for (std::size_t m = 0; m < 3; ++m) EXPECT_EQ(f.parents->calls(m), Calls{"clone"});
}

TEST(TeamClones, SeekToCloneAllMembersOrNoneWhenDegraded) {
    ParentFixture f(3);
    ASSERT_EQ(osCltTeamData_ObjectSeekToCloneExtents(f.ctx(), &f.session->credentials, 8192, false, 16), 0);
    // The "f" reflects the false passed for truncation, and the offset reaches the members
    // unchanged.
    for (std::size_t m = 0; m < 3; ++m) EXPECT_EQ(f.parents->calls(m), Calls{"seekclone 8192 f"});
    f.parents->clear_calls();
    // The flag alone makes the call refuse. No member is asked, not even those that could answer,
    // so their positions can't drift apart.
    f.ctx()->DegradedMode = true;
    EXPECT_EQ(osCltTeamData_ObjectSeekToCloneExtents(f.ctx(), &f.session->credentials, 0, true, 16),
              OSCLT_CLTERR_OPERATION_NOT_SUPPORTED_IN_TEAMING_DEGRADED_MODE);
    EXPECT_TRUE(f.logged("Some of the members are offline at the moment."));
    for (std::size_t m = 0; m < 3; ++m) EXPECT_EQ(f.parents->calls(m), Calls{});
}

TEST(TeamClones, VerifyAsksTheInitialMemberAndKeepsTheMemberStatuses) {
    ParentFixture f(3);
    // An index other than 0 shows that the choice follows the session's setting and isn't simply
    // the first member.
    f.ctx()->InitialTeamMemberIndex = 2;
    f.parents->side(2).checksum.VerifyChecksumSize = 20;
    f.parents->side(2).checksum.VerifyChecksum[0] = 0xAB;
    // A status left by an earlier call. It has to survive, since verification asks one member and
    // shouldn't reset what is recorded for the others.
    f.ctx()->pSpawnerJoinerTransportErrors[1] = -5;
    const OSCMN_sExtentType extent{0, 4096};
    OSCMN_sVerifyChecksumType sum{};
    ASSERT_EQ(osCltTeamData_VerifyExtent(f.ctx(), &f.session->credentials, &extent, OSCMN_CHECKSUM_ALGORITHM_SHA1, &sum), 0);
    // 20 bytes is the length of a SHA-1 digest; size and content are passed on as member 2 gave
    // them.
    EXPECT_EQ(sum.VerifyChecksumSize, 20u);
    EXPECT_EQ(sum.VerifyChecksum[0], 0xAB);
    EXPECT_EQ(f.parents->calls(0), Calls{});
    EXPECT_EQ(f.parents->calls(1), Calls{});
    EXPECT_EQ(f.parents->calls(2), Calls{"verify"});
    EXPECT_EQ(f.ctx()->pSpawnerJoinerTransportErrors[1], -5);
}

}  // namespace
