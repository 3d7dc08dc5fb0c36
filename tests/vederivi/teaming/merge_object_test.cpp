// A teamed object's record merged from its members' records, the members' agreement on it,
// and its lookup by key on fake members.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fake_transport.hpp"
#include "team_session.hpp"
#include "runtime_log_capture.hpp"
#include "member_records.hpp"
#include "teaming/teaming_private.hpp"

namespace {

using Object = OSCMN_sObjectType;

using team_records::set_text;
// Merges object records kept in a 64-slot array indexed by team member, where a bit mask selects
// the members and a separate index names the preferred one. The first tests fill the records by
// hand and call the merge and the consistency functions directly; the entry that one consistency
// call fills is what the next turns into an error code. The last test goes through a session to
// three fake members. Meta bytes travel apart from the record, into a buffer the caller supplies
// and describes by size and pointer.
std::vector<Object> zeroed() { return team_records::zeroed<Object>(); }

TEST(TeamMergeObject, EveryFieldByItsRuleAndTheMetaCopy) {
    RuntimeLogCapture log;
    auto m = zeroed();
    std::vector<std::uint8_t> metas[3];
    // Members 0, 2 and 5 make the mask 0b100101. The preferred member 2 is k == 1, so fields taken
    // from it show "object-1", second 11 or block size 4096.
    const int idx[3] = {0, 2, 5};
    const OSCMN_eConfigStateType states[3] = {OSCMN_CONFIG_STATE_CONFIGURED, OSCMN_CONFIG_STATE_CREATING,
                                              OSCMN_CONFIG_STATE_FAILED_TO_DELETE};
    for (int k = 0; k < 3; ++k) {
        Object& o = m[idx[k]];
        o.Id = 50 + k;
        o.ConfigState = states[k];
        set_text(o.Key, "object-" + std::to_string(k));
        // Version runs 7, 6, 5 and DataSize 1000, 999, 998, so the smallest value sits at neither
        // the first nor the preferred member. DataStored is added up: 100 + 200 + 300 = 600.
        o.Version = 7 - k;
        o.DataSize = 1000 - k;
        o.DataStored = 100 * (k + 1);
        o.CreationDateUTC.Second = static_cast<std::uint8_t>(k);
        o.MetaLastModifiedDateUTC.Second = static_cast<std::uint8_t>(10 + k);
        o.DataLastModifiedDateUTC.Second = static_cast<std::uint8_t>(20 + k);
        o.StorageMode = {static_cast<OSCMN_eDedupeModeType>(k), static_cast<std::uint32_t>(4096 * k)};
        set_text(o.TagList, "tags-" + std::to_string(k));
        metas[k].assign(10 + k, static_cast<std::uint8_t>(0xC0 + k));
        // The record only points at the bytes; `metas` owns them and has to stay alive and
        // unchanged until the merge has copied them.
        o.ObjectMeta = {static_cast<std::uint32_t>(metas[k].size()), metas[k].data()};
        o.ObjectTeaming.TeamedObjectUUID.UUID[0] = static_cast<std::uint8_t>(k + 1);
        o.ObjectTeaming.CreationTeamMemberBitMask = 0x10 + k;
        o.ObjectTeaming.MetaLastModifiedUUID.UUID[1] = static_cast<std::uint8_t>(k + 1);
        o.ObjectTeaming.MetaLastModifiedTeamMemberBitMask = 0x20 + k;
        o.ObjectTeaming.DataLastModifiedUUID.UUID[2] = static_cast<std::uint8_t>(k + 1);
        o.ObjectTeaming.DataLastModifiedTeamMemberBitMask = 0x30 + k;
        o.ObjectTeaming.DataSegmentDuplication = k;
        // Each member sets a bit of its own, so the merged 0b111 proves an OR over all three. The
        // sizes on disk are summed: 1 + 2 + 3 = 6.
        o.VariableBlockScratchPadBitMask = 1ULL << k;
        o.FixedBlockScratchPadBitMask = 1ULL << (10 + k);
        o.ScratchPadSizeOnDisk = k + 1;
    }
    std::array<std::uint8_t, 64> buffer{};
    // Both input and output: the merge copies 11 bytes and lowers BufferSize from 64 to 53, so the
    // descriptor afterwards tells the room left and not the size of the buffer.
    OSCMN_sBufferType dest{static_cast<std::uint32_t>(buffer.size()), buffer.data()};
    Object out;
    // Filled with a pattern so that a field the merge forgets to write shows up, such as Id, which
    // must come out as 0 and not as 50, 51 or 52.
    std::memset(&out, 0x5A, sizeof out);
    bool partial = true;
    ASSERT_EQ(osCltTeamPrv_MergeObject(log.ctx(), 2, 0b100101, m.data(), &out, &dest, &partial), 0);
    EXPECT_FALSE(partial);
    EXPECT_EQ(out.Id, 0u);
    // Comes from member 5 although member 2 is preferred: the state goes by rank, not by
    // preference.
    EXPECT_EQ(out.ConfigState, OSCMN_CONFIG_STATE_FAILED_TO_DELETE);
    EXPECT_EQ(std::string(out.Key.String), "object-1");
    EXPECT_EQ(out.Version, 5u);
    EXPECT_EQ(out.DataSize, 998u);
    EXPECT_EQ(out.DataStored, 600u);
    EXPECT_EQ(out.CreationDateUTC.Second, 1);
    EXPECT_EQ(out.MetaLastModifiedDateUTC.Second, 11);
    EXPECT_EQ(out.DataLastModifiedDateUTC.Second, 21);
    EXPECT_EQ(out.StorageMode.FixedBlockSizeUsed, 4096u);
    EXPECT_EQ(std::string(out.TagList.String), "tags-1");
    // The teaming part is taken whole from the preferred member; its bit masks are not combined
    // with those of members 0 and 5.
    EXPECT_EQ(std::memcmp(&out.ObjectTeaming, &m[2].ObjectTeaming, sizeof out.ObjectTeaming), 0);
    EXPECT_EQ(out.VariableBlockScratchPadBitMask, 0b111u);
    EXPECT_EQ(out.FixedBlockScratchPadBitMask, 0b111u << 10);
    EXPECT_EQ(out.ScratchPadSizeOnDisk, 6u);
    ASSERT_EQ(out.ObjectMeta.MetaSize, 11u);
    EXPECT_EQ(out.ObjectMeta.pMetaData, buffer.data());
    EXPECT_EQ(buffer[10], 0xC1);
    EXPECT_EQ(dest.BufferSize, 64u - 11u);  // the next merge packs its meta behind

    // A meta that does not fit: status 0, the partial flag, the destination untouched.
    std::vector<std::uint8_t> big(600, 1);
    m[2].ObjectMeta = {600, big.data()};
    std::vector<std::uint8_t> small(599, 0);
    // One byte less than the 600 the preferred member's meta needs.
    OSCMN_sBufferType tight{599, small.data()};
    ASSERT_EQ(osCltTeamPrv_MergeObject(log.ctx(), 2, 0b100101, m.data(), &out, &tight, &partial), 0);
    EXPECT_TRUE(partial);
    EXPECT_EQ(tight.BufferSize, 599u);
    EXPECT_EQ(small[0], 0);
    // No meta at the preferred member: a null meta of its size, whatever the destination.
    m[2].ObjectMeta = {77, nullptr};
    // A null destination is accepted here because there are no meta bytes to copy.
    ASSERT_EQ(osCltTeamPrv_MergeObject(log.ctx(), 2, 0b100101, m.data(), &out, nullptr, &partial), 0);
    EXPECT_EQ(out.ObjectMeta.pMetaData, nullptr);
    EXPECT_EQ(out.ObjectMeta.MetaSize, 77u);
}

TEST(TeamMergeObject, ConfigStateRanks) {
    RuntimeLogCapture log;
    // Pairs of member index and state. The first pair's member also serves as the preferred one.
    struct Case {
        std::vector<std::pair<int, std::uint32_t>> members;
        std::uint32_t merged;
    };
    // In the second and third cases the preferred member is configured and still loses, to the raw
    // state 9 and to the unconfigured state. In the first, a failed creation outranks a failed
    // deletion.
    const Case cases[] = {
        {{{1, OSCMN_CONFIG_STATE_FAILED_TO_CREATE}, {3, OSCMN_CONFIG_STATE_FAILED_TO_DELETE}},
         OSCMN_CONFIG_STATE_FAILED_TO_CREATE},
        {{{0, OSCMN_CONFIG_STATE_CONFIGURED}, {4, 9}, {6, OSCMN_CONFIG_STATE_CONFIGURED}}, 9},
        {{{0, OSCMN_CONFIG_STATE_CONFIGURED}, {1, OSCMN_CONFIG_STATE_UNCONFIGURED}}, OSCMN_CONFIG_STATE_UNCONFIGURED},
    };
    for (const auto& c : cases) {
        auto m = zeroed();
        std::uint64_t set = 0;
        for (const auto& [i, state] : c.members) {
            m[i].ConfigState = static_cast<OSCMN_eConfigStateType>(state);
            set |= 1ULL << i;
        }
        Object out{};
        bool partial = false;
        // No destination is needed, as the zeroed records carry no meta.
        ASSERT_EQ(osCltTeamPrv_MergeObject(log.ctx(), static_cast<std::uint8_t>(c.members[0].first), set, m.data(), &out,
                                           nullptr, &partial),
                  0);
        EXPECT_EQ(static_cast<std::uint32_t>(out.ConfigState), c.merged);
    }
}

TEST(TeamMergeObject, ConsistencyEntryAndItsError) {
    RuntimeLogCapture log;
    auto m = zeroed();
    const Object* p[64];
    // The consistency calculation takes one pointer per member where the merge takes the records
    // themselves. The pointers lead into `m`, so later changes to `m` are seen without setting
    // them again.
    for (int i = 0; i < 64; ++i) p[i] = &m[i];
    for (int i : {0, 1, 3}) {
        set_text(m[i].Key, "same");
        m[i].Id = 10 + i;
        // The records name members 0, 1 and 2 as holders, while the calls below pass other sets;
        // that difference is what the bit mask check is about.
        m[i].ObjectTeaming.CreationTeamMemberBitMask = 0b0111;
        m[i].ObjectTeaming.MetaLastModifiedTeamMemberBitMask = 0b0111;
        m[i].ObjectTeaming.DataLastModifiedTeamMemberBitMask = 0b0111;
    }
    OSCLT_sObjectTeamingListConsistencyStatusType e{};
    // With false, the recorded 0b0111 is not held against the set 0b0011. The same call with true
    // flags the difference.
    ASSERT_EQ(osCltTeamPrv_CalcObjectTeamingListConsistencyStatus(log.ctx(), 0b0011, false, p, &e), 0);
    EXPECT_FALSE(e.BitMaskInconsistency);
    EXPECT_EQ(e.TeamMemberObjectIds[1], 11u);
    // Member 2 is outside the set and its record has Id 0, so the all-ones value is written by the
    // call to mark a member without an object.
    EXPECT_EQ(e.TeamMemberObjectIds[2], ~0ULL);
    ASSERT_EQ(osCltTeamPrv_CalcObjectTeamingListConsistencyStatus(log.ctx(), 0b0011, true, p, &e), 0);
    EXPECT_TRUE(e.BitMaskInconsistency);
    // The entry still has its bit mask flag set. It becomes an error only when the last argument
    // asks for it.
    EXPECT_EQ(osCltTeamPrv_CheckObjectTeamingListConsistencyStatusForError(log.ctx(), &e, false), 0);
    EXPECT_EQ(osCltTeamPrv_CheckObjectTeamingListConsistencyStatusForError(log.ctx(), &e, true),
              OSCLT_CLTERR_TEAMED_OBJECT_BITMASK_INCONSISTENCY);

    set_text(m[3].Key, "other");
    m[3].ObjectTeaming.TeamedObjectUUID.UUID[4] = 1;
    ASSERT_EQ(osCltTeamPrv_CalcObjectTeamingListConsistencyStatus(log.ctx(), 0b1001, false, p, &e), 0);
    EXPECT_TRUE(e.ObjectKeyInconsistency);
    EXPECT_TRUE(e.ObjectUUIDInconsistency);
    // Key and UUID both disagree, and the key's code is the one returned, so it takes precedence.
    EXPECT_EQ(osCltTeamPrv_CheckObjectTeamingListConsistencyStatusForError(log.ctx(), &e, false),
              OSCLT_CLTERR_TEAMED_OBJECT_KEY_INCONSISTENCY);

    // Data sizes 100 and 80 on members 0 and 2.
    m[0].DataSize = 100;
    m[2].DataSize = 80;
    bool same = true;
    std::uint64_t minimum = 0;
    // Differing sizes are a result and not a failure, so the status is 0. Member 1 has size 0 but
    // is outside 0b101, which leaves 80 as the minimum.
    ASSERT_EQ(osCltTeamPrv_TeamedObjectDataSizeConsistencyCheck(log.ctx(), 0b101, m.data(), &same, &minimum), 0);
    EXPECT_FALSE(same);
    EXPECT_EQ(minimum, 80u);
}

using Session = TeamSession;

TEST(TeamObjectLookup, FoundOnEveryHolderOrNotAtAll) {
    // Destruction runs in reverse order: the session goes first, then the guard, and the team they
    // were given last.
    fake_team::Team team(3);
    fake_team::TeamGuard guard(team);
    team.seed_teamed_store("objects", 0b111);
    const std::vector<std::uint8_t> meta(40, 0x7E);
    team.seed_teamed_object("objects", "present", 0b111, meta);
    Session s;
    ASSERT_EQ(s.open(team, 0, true, "objects"), 0);
    const auto store = fake_team::make_key("objects");
    const auto present = fake_team::make_key("present");
    const auto absent = fake_team::make_key("absent");

    std::vector<std::uint8_t> buffer(100, 0);
    auto object = std::make_unique<Object>();
    std::memset(object.get(), 0, sizeof *object);
    // On the way in this states the room, 100 bytes; on the way out it holds the meta's real size,
    // 40. It must be set again before the record is reused, as is done further down.
    object->ObjectMeta = {static_cast<std::uint32_t>(buffer.size()), buffer.data()};
    ASSERT_EQ(osCltTeamCmdPrv_GetMergedObject(s.ctx, &s.credentials.ClientCredentials, &store, &present, true, true,
                                              true, false, object.get()),
              0);
    EXPECT_EQ(fake_team::key_text(object->Key), "present");
    EXPECT_EQ(object->ObjectTeaming.CreationTeamMemberBitMask, 0b111u);
    EXPECT_EQ(object->ObjectMeta.MetaSize, 40u);
    EXPECT_EQ(object->ObjectMeta.pMetaData, buffer.data());
    EXPECT_EQ(buffer[39], 0x7E);

    // One slot per possible member index, not one per member of this team of three.
    auto members = std::make_unique<Object[]>(64);
    OSCLT_sObjectTeamingListConsistencyStatusType entry{};
    auto untouched = std::make_unique<Object>();
    // A pattern to prove that a lookup that finds nothing leaves the caller's record alone; Id
    // then reads as eight 0x33 bytes.
    std::memset(untouched.get(), 0x33, sizeof *untouched);
    EXPECT_EQ(osCltTeamCmdPrv_ListOneTeamedObject(s.ctx, &s.credentials.ClientCredentials, &store, &absent, false, true,
                                                  members.get(), nullptr, untouched.get(), &entry),
              OSCLT_ERR_OBJECT_KEY_NOT_FOUND);
    EXPECT_EQ(untouched->Id, 0x3333333333333333ULL);

    // A caller's buffer too small for the meta fails the lookup instead of handing out a
    // record without it.
    std::vector<std::uint8_t> small(39, 0);
    // One byte short of the 40 stored. The plain merge reports this as status 0 with the partial
    // flag; the lookup turns it into an error.
    object->ObjectMeta = {39, small.data()};
    EXPECT_EQ(osCltTeamCmdPrv_ListOneTeamedObject(s.ctx, &s.credentials.ClientCredentials, &store, &present, true, false,
                                                  members.get(), nullptr, object.get(), &entry),
              OSCLT_ERR_INTERNAL_ERROR);
    EXPECT_EQ(small[0], 0);
    EXPECT_EQ(team.credential_mismatches(), 0);
}

}  // namespace
