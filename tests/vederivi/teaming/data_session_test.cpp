// Data sessions opened on fake members: the non-teaming session, the team of the object's
// members with its degraded and read-hole decisions, the connection status, the close and
// its call report, and the accessors.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "data_session.hpp"

namespace {

using fake_team::DataTeam;
using fake_team::Team;

using team_data::kObject;
using team_data::kStore;
using team_data::seed;

// Collects the close's call report: from the first line that begins with the heading, at most five
// lines, the heading and four rows of figures. The result is empty when no report was logged, so
// call it after the close.
std::vector<std::string> report_lines(const DataSession& s) {
    std::vector<std::string> out;
    bool in = false;
    for (const auto& l : s.log.lines()) {
        if (l.rfind("--------------------------- TEAMING API STATISTICS", 0) == 0) in = true;
        if (in && out.size() < 5) out.push_back(l);
    }
    return out;
}

TEST(TeamDataOpen, NonTeamingOpensOnlyTheInitialTransportAndReportsItsCalls) {
    FrozenClock clock;
    Team team(3);
    DataTeam data(team);
    seed(team, 0b111, 0b111, 0);
    DataSession s;
    ASSERT_EQ(s.open(team, 1, false, kStore, kObject), 0);
    // Without teaming the transport stays in slot 0 and the creation mask is 1, although the
    // session was opened on member 1: the slot does not follow the member index here.
    EXPECT_NE(s.ctx->pClientTransportDataContexts[0], nullptr);
    EXPECT_EQ(s.ctx->CreationTeamMemberBitMask, 1u);
    EXPECT_EQ(s.ctx->OnlineTeamMemberBitMask, 0u);
    EXPECT_EQ(s.ctx->pParentScratchPadTeamMemberBitMask, nullptr);
    // A single open operation reached member 1, with no teamed-mode request after it.
    EXPECT_EQ(data.ops(1), std::vector<int>{fake_team::kDataOpenOp});
    EXPECT_TRUE(data.ops(0).empty());
    const OSCLT_sTeamMemberConnectionStatusType zero{};
    // The status is left untouched without teaming, so it still equals a zeroed one byte for byte.
    EXPECT_EQ(std::memcmp(&s.status, &zero, sizeof zero), 0);
    // The report is written by the close, so the session has to be closed before report_lines() is
    // called.
    ASSERT_EQ(osCltTeamData_CloseDataSession(&s.ctx), 0);
    EXPECT_EQ(s.ctx, nullptr);
    EXPECT_EQ(team.open_transports(), 0);
    // The close counts itself before it writes the report, hence "Close 1". The frozen clock makes
    // every duration 0.000.
    const std::vector<std::string> expected = {
        "--------------------------- TEAMING API STATISTICS ------ --------------------",
        "Open 1 0.000, Close 1 0.000, StartODJ 0 0.000, FinishODJ 0 0.000, Flush 0 0.000, GetExtReg 0 0.000",
        "SkWB 0 0.000, SkRB 0 0.000, SkWS 0 0.000, SkRS 0 0.000, SkCln 0 0.000, SkRdPrnt 0 0.000",
        "Write 0 0.000, Read 0 0.000, Match 0 0.000, Store 0 0.000, GetMan 0 0.000, GetChk 0 0.000, Clone 0 0.000, "
        "RdPrntBytes 0 0.000, Open 0 0.000, Close 0 0.000",
        "SPWrite 0 0.000, SPRead 0 0.000, SPStat 0 0.000, SPSync 0 0.000, SPTruncate 0 0.000",
    };
    EXPECT_EQ(report_lines(s), expected);
}

// Each operation's count and time land under its own label: entry i holds 10 + i calls
// and (i + 1) x 1.25 seconds.
TEST(TeamDataClose, ReportPutsEveryOperationUnderItsLabel) {
    FrozenClock clock;
    Team team(1);
    DataTeam data(team);
    seed(team, 0b1, 0b1, 0);
    DataSession s;
    ASSERT_EQ(s.open(team, 0, false, kStore, kObject), 0);
    // Overwrites the counts so far, including the open's own 1. Entry 18, for example, gets 28
    // calls and 19 x 1.25 = 23.75 seconds, and shows up as Flush. The close then adds itself to
    // entry 1, so Close reads 12 instead of 11, while its time stays 2.500 under the frozen clock.
    for (std::uint32_t i = 0; i < OSCLTTEAMDATA_API_CALL_METRICS; ++i) {
        s.ctx->APICallCount[i] = 10 + i;
        // Durations are kept in microseconds, and the report prints them as seconds with three
        // decimals.
        s.ctx->APICallDuration[i] = (i + 1) * 1250000;
    }
    ASSERT_EQ(osCltTeamData_CloseDataSession(&s.ctx), 0);
    const std::vector<std::string> expected = {
        "--------------------------- TEAMING API STATISTICS ------ --------------------",
        "Open 10 1.250, Close 12 2.500, StartODJ 12 3.750, FinishODJ 13 5.000, Flush 28 23.750, GetExtReg 29 25.000",
        "SkWB 14 6.250, SkRB 15 7.500, SkWS 16 8.750, SkRS 17 10.000, SkCln 18 11.250, SkRdPrnt 35 32.500",
        "Write 19 12.500, Read 20 13.750, Match 21 15.000, Store 22 16.250, GetMan 23 17.500, GetChk 24 18.750, "
        "Clone 25 20.000, RdPrntBytes 36 33.750, Open 26 21.250, Close 27 22.500",
        "SPWrite 30 26.250, SPRead 31 27.500, SPStat 32 28.750, SPSync 33 30.000, SPTruncate 34 31.250",
    };
    EXPECT_EQ(report_lines(s), expected);
}

TEST(TeamDataOpen, InitialMemberAtIndexThreeTakesItsSlot) {
    Team team(5);
    DataTeam data(team);
    // Mask 0b11010 means members 1, 3 and 4, so members 0 and 2 take no part.
    seed(team, 0b11010, 0b11010, 1);
    DataSession s;
    ASSERT_EQ(s.open(team, 3, true, kStore, kObject), 0);
    EXPECT_EQ(s.ctx->InitialTeamMemberIndex, 3);
    // In a teamed session the slot equals the member index, so the initial transport must end up
    // in slot 3 and leave slot 0 empty.
    EXPECT_EQ(s.ctx->pClientTransportDataContexts[0], nullptr);
    EXPECT_NE(s.ctx->pClientTransportDataContexts[3], nullptr);
    EXPECT_EQ(s.ctx->CreationTeamMemberBitMask, 0b11010u);
    EXPECT_EQ(s.ctx->OnlineTeamMemberBitMask, 0b11010u);
    EXPECT_FALSE(s.ctx->DegradedMode);
    EXPECT_EQ(s.status.TeamMemberBitMask, 0b11010u);
    EXPECT_EQ(s.status.TeamMemberConnectionBitMask, 0b11010u);
    EXPECT_FALSE(s.status.BitMaskInconsistency);
    EXPECT_EQ(team.credential_mismatches(), 0);
    // The initial member got the teamed-mode request once, on its moved transport.
    int teamedMode = 0;
    for (int op : data.ops(3)) teamedMode += op == fake_team::kDataTeamedModeOp;
    EXPECT_EQ(teamedMode, 1);
    // The call fills one entry per member slot, 64 in total. Slots without a connection read -1;
    // the fake's descriptors are 200 plus the member index.
    std::int32_t fds[64];
    ASSERT_EQ(osCltTeamData_GetTransportFDs(s.ctx, fds), 0);
    EXPECT_EQ(fds[0], -1);
    EXPECT_EQ(fds[1], 201);
    EXPECT_EQ(fds[3], 203);
    EXPECT_EQ(fds[2], -1);
}

// One open of a teamed session through member 0. On a refused open `online` and `degraded` are not
// checked.
struct OpenCase {
    const char* name;
    std::size_t members;
    std::uint64_t storeSet, objectSet, duplication;
    // Runs after the seeding and before the open, so it can undo or alter what was seeded. Null
    // means the seeded team is used as it is.
    std::function<void(Team&, DataTeam&)> setup;
    bool allowDegraded, allowReadHoles;
    std::int32_t rc;
    std::uint64_t online;  // on success
    bool degraded;
    // Only the members listed are checked; the others may hold any status.
    std::vector<std::pair<std::size_t, std::int32_t>> memberStatus;  // in the connection status
    // Must not be null, because the test reads its first character to tell whether a line is
    // expected.
    const char* line;                                                // logged, or empty
};

class TeamDataOpenCases : public ::testing::TestWithParam<OpenCase> {};

// Seeds the team, applies the row's change and opens through member 0. A successful open must
// connect exactly the online members; a refused one must leave no context and no transport behind.
TEST_P(TeamDataOpenCases, DecidesAsTheMembersAnswer) {
    const OpenCase& c = GetParam();
    Team team(c.members);
    DataTeam data(team);
    seed(team, c.storeSet, c.objectSet, c.duplication);
    if (c.setup) c.setup(team, data);
    DataSession s;
    s.options.AllowDegradedOperation = c.allowDegraded;
    s.options.AllowReadHoles = c.allowReadHoles;
    // The row's name selects the missing key, so renaming the "unknown object" row would make it
    // open the existing object.
    EXPECT_EQ(s.open(team, 0, true, kStore, c.name == std::string("unknown object") ? "nosuch" : kObject), c.rc);
    if (c.rc == 0) {
        ASSERT_NE(s.ctx, nullptr);
        EXPECT_EQ(s.ctx->OnlineTeamMemberBitMask, c.online);
        EXPECT_EQ(s.status.TeamMemberConnectionBitMask, c.online);
        EXPECT_EQ(s.ctx->DegradedMode, c.degraded);
        // Transports of members that were left out must be closed again: with online 0b011 two
        // remain, even if a third had been opened.
        EXPECT_EQ(team.open_transports(), __builtin_popcountll(c.online));
        // The shift binds tighter than the &, so this tests the initial member's own bit: the
        // session's initial member has to be among the online ones.
        EXPECT_NE(c.online >> s.ctx->InitialTeamMemberIndex & 1, 0u);
    } else {
        EXPECT_EQ(s.ctx, nullptr);
        EXPECT_EQ(team.open_transports(), 0);
    }
    // Runs for refused opens too, since the status has to name the member at fault even when no
    // session results.
    for (const auto& [member, status] : c.memberStatus) EXPECT_EQ(s.status.TransportErrors[member], status) << member;
    if (c.line[0] != '\0') {
        EXPECT_TRUE(s.logged(c.line)) << c.line;
    }
}

// Puts the copy on member i in a state other than online, while the member and its store keep
// answering.
void object_offline(DataTeam& d, std::size_t i) { d.side(i).objectState = OSCMN_CONFIG_STATE_CREATING; }

// With duplication D a degraded open tolerates up to D missing members. Of three, one missing
// passes at D 1, while two missing at D 1 or one at D 0 are refused, unless read holes are
// allowed, as the second two-copy row shows. A member outside the creation set does not count as
// missing, so that row is not degraded.
const OpenCase kOpenCases[] = {
    {"all online", 3, 0b111, 0b111, 1, nullptr, false, false, 0, 0b111, false, {{0, 0}, {1, 0}, {2, 0}}, ""},
    {"member 2 unreachable, degraded not allowed", 3, 0b111, 0b111, 1,
     [](Team& t, DataTeam&) { t.member(2).offline = true; }, false, false, OSCLT_ERR_SERVER_OFFLINE, 0, false,
     {{2, OSCLT_ERR_SERVER_OFFLINE}}, "Member 2 : 127.0.0.4 is offline."},
    {"member 2 unreachable, degraded allowed", 3, 0b111, 0b111, 1,
     [](Team& t, DataTeam&) { t.member(2).offline = true; }, true, false, 0, 0b011, true,
     {{2, OSCLT_ERR_SERVER_OFFLINE}}, ""},
    {"one copy offline, D 1", 3, 0b111, 0b111, 1, [](Team&, DataTeam& d) { object_offline(d, 2); }, true, false, 0,
     0b011, true, {{2, OSCLT_ERR_OBJECT_NOT_OPERATIONAL}},
     "CreationTeamMemberBitMask : 7 bitMaskOfOnlineObject : 3. Original Members : 3, Online Members : 2, "
     "DataSegmentDuplication : 1"},
    {"one copy offline, degraded not allowed", 3, 0b111, 0b111, 1, [](Team&, DataTeam& d) { object_offline(d, 2); },
     false, false, OSCLT_ERR_OBJECT_NOT_OPERATIONAL, 0, false, {{2, OSCLT_ERR_OBJECT_NOT_OPERATIONAL}},
     "Teamed Object not Online : 7."},
    {"two copies offline, D 1", 3, 0b111, 0b111, 1,
     [](Team&, DataTeam& d) { object_offline(d, 1), object_offline(d, 2); }, true, false,
     OSCLT_CLTERR_INSUFFICIENT_REDUNDANCY, 0, false, {},
     "Not enough redundancy to support reads, read hole may be returned. AllowReadHoles : 0."},
    {"two copies offline, D 1, read holes allowed", 3, 0b111, 0b111, 1,
     [](Team&, DataTeam& d) { object_offline(d, 1), object_offline(d, 2); }, true, true, 0, 0b001, true, {}, ""},
    {"one copy offline, D 0", 3, 0b111, 0b111, 0, [](Team&, DataTeam& d) { object_offline(d, 2); }, true, false,
     OSCLT_CLTERR_INSUFFICIENT_REDUNDANCY, 0, false, {}, ""},
    {"member outside the creation set", 4, 0b1111, 0b0111, 1, nullptr, false, false, 0, 0b0111, false,
     {{3, OSCLT_CLTERR_TEAMED_OBJECT_NOT_CREATED_ON_TEAM_MEMBER}}, ""},
    {"creation-set member lacks the object", 3, 0b111, 0b111, 1,
     [](Team& t, DataTeam&) { t.member(1).model.delete_object(kStore, kObject); }, true, false,
     OSCLT_ERR_OBJECT_KEY_NOT_FOUND, 0, false, {{1, OSCLT_ERR_OBJECT_KEY_NOT_FOUND}},
     "Some online stores where the object was created didn't return object : teamobject."},
    {"unknown object", 3, 0b111, 0b111, 1, nullptr, false, false, OSCLT_ERR_OBJECT_KEY_NOT_FOUND, 0, false, {},
     "Cound not find teamed object : nosuch in any teamed store : teamstore."},
    {"every store offline", 3, 0b111, 0b111, 1,
     [](Team&, DataTeam& d) {
         // With no store left, allowing degraded operation does not help. In the next row a single
         // offline store is enough to fail, because degraded operation is not allowed there.
         for (std::size_t i = 0; i < 3; ++i) d.side(i).storeOnline = false;
     },
     true, false, OSCLT_ERR_OBJECTSTORE_NOT_OPERATIONAL, 0, false, {{0, OSCLT_ERR_OBJECTSTORE_NOT_OPERATIONAL}},
     "None of the team member is operational"},
    {"one store offline, degraded not allowed", 3, 0b111, 0b111, 1,
     [](Team&, DataTeam& d) { d.side(1).storeOnline = false; }, false, false, OSCLT_ERR_OBJECTSTORE_NOT_OPERATIONAL, 0,
     false, {{1, OSCLT_ERR_OBJECTSTORE_NOT_OPERATIONAL}},
     "Some member stores hosting this object are not operational : 7."},
    {"degraded allowed but not supported", 3, 0b111, 0b111, 1,
     [](Team& t, DataTeam&) { t.member(1).capabilities.SupportTeamingDegradedOperation = false; }, true, false,
     OSCLT_ERR_OPERATION_NOT_SUPPORTED, 0, false, {},
     "AllowDegradedOperation option set. Server capabilities : No or Store capabilities : Yes not set."},
    // Only members that are offline are tolerated at the member opens: another failure of a
    // member fails the open even when an offline member ranks as badly.
    {"offline member beside a member refusing the login", 3, 0b111, 0b111, 1,
     [](Team& t, DataTeam&) {
         // Degraded operation is allowed and D is 1, so member 1 being offline could be tolerated;
         // the expected code therefore has to come from member 2.
         t.member(1).offline = true;
         t.member(2).statusByOp[fake_team::kDataOpenOp] = OSCLT_ERR_INVALID_CREDENTIALS;
     },
     true, false, OSCLT_ERR_INVALID_CREDENTIALS, 0, false, {{2, OSCLT_ERR_INVALID_CREDENTIALS}}, ""},
};

// Test names may hold only letters, digits and underscores, so "one copy offline, D 1" becomes
// "one_copy_offline__D_1". Row names must still differ from each other after this replacement.
INSTANTIATE_TEST_SUITE_P(All, TeamDataOpenCases, ::testing::ValuesIn(kOpenCases),
                         [](const ::testing::TestParamInfo<OpenCase>& info) {
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

// The null argument is the per-member transport error array. The open has to refuse it before it
// connects anywhere, so a zeroed address is enough here.
TEST(TeamDataOpen, RefusesANullMemberStatusArray) {
    Team team(1);
    DataTeam data(team);
    seed(team, 0b1, 0b1, 0);
    DataSession s;
    OSCMN_sAddressPortType address{};
    const OSCMN_sKeyType key = fake_team::make_key(kStore);
    EXPECT_EQ(osCltTeamData_OpenDataSession(s.log.ctx(), &address, &s.credentials, &key, &key, true, &s.options,
                                            s.stats(), nullptr, &s.status, &s.ctx),
              OSCLT_ERR_INTERNAL_ERROR);
    EXPECT_EQ(s.ctx, nullptr);
    EXPECT_EQ(team.open_transports(), 0);
}

// A member's figure sizes the parent table only up to a bound.
TEST(TeamDataOpen, ParentTableIsSizedByTheCappedCapability) {
    Team team(2);
    DataTeam data(team);
    seed(team, 0b11, 0b11, 1);
    team.member(0).capabilities.MaximumOpenParentsPerCloneSession = 4;
    {
        // The inner scope closes this session before the capability is changed and a second
        // session is opened on the same team.
        DataSession s;
        ASSERT_EQ(s.open(team, 0, true, kStore, kObject), 0);
        EXPECT_EQ(s.ctx->NumParentScratchPadTeamMemberBitMasks, 4u);
        EXPECT_NE(s.ctx->pParentScratchPadTeamMemberBitMask, nullptr);
    }
    team.member(0).capabilities.MaximumOpenParentsPerCloneSession = ~std::uint64_t{0};
    DataSession s;
    ASSERT_EQ(s.open(team, 0, true, kStore, kObject), 0);
    EXPECT_EQ(s.ctx->NumParentScratchPadTeamMemberBitMasks, 1024u);
}

TEST(TeamDataClose, ClosesEverythingAndEndsTheBidSession) {
    Team team(3);
    DataTeam data(team);
    seed(team, 0b111, 0b111, 1);
    DataSession s;
    ASSERT_EQ(s.open(team, 0, true, kStore, kObject), 0);
    EXPECT_EQ(team.open_transports(), 3);
    // Plants a zeroed bid context and buffers that this session never needed, so the close has
    // something of each kind to release. They come from the C allocator and sit in different
    // slots, so releasing slot 0 alone would not be enough.
    s.ctx->pClientBidContext = static_cast<OSCLTBID_sClientBidContextType*>(std::calloc(1, sizeof(OSCLTBID_sClientBidContextType)));
    s.ctx->TransportManifestBuffers[1].pBufferLocation = static_cast<std::uint8_t*>(std::malloc(64));
    s.ctx->TransportChunkDataBuffer[0].pBufferLocation = static_cast<std::uint8_t*>(std::malloc(64));
    s.ctx->pUnmatchedChunkFlagArray[2] = static_cast<bool*>(std::malloc(16));
    // A nonzero leftover, so the 0 expected below proves that the close wrote this member's
    // result.
    s.transportErrors[1] = -1;
    EXPECT_EQ(osCltTeamData_CloseDataSession(&s.ctx), 0);  // the leak check sees every buffer freed
    EXPECT_EQ(s.ctx, nullptr);
    EXPECT_EQ(team.open_transports(), 0);
    EXPECT_EQ(s.transportErrors[1], 0);
    // Both forms of null are refused with an error: a pointer to a null context, as left behind by
    // an earlier close, and a null pointer itself.
    OSCLTTEAM_sClientTeamingDataContextType* none = nullptr;
    EXPECT_EQ(osCltTeamData_CloseDataSession(&none), OSCLT_ERR_INTERNAL_ERROR);
    EXPECT_EQ(osCltTeamData_CloseDataSession(nullptr), OSCLT_ERR_INTERNAL_ERROR);
}

TEST(TeamDataAccessors, MergeTheConnectedMembers) {
    Team team(3);
    DataTeam data(team);
    seed(team, 0b111, 0b111, 1);
    // The capabilities are set before the open. The lowest version sits on member 1, neither first
    // nor last, so the expected 9 can only come from comparing all three.
    team.member(0).capabilities.MaximumProtocolVersion = 11;
    team.member(1).capabilities.MaximumProtocolVersion = 9;
    team.member(2).capabilities.MaximumProtocolVersion = 10;
    // The members report 100, 200 and 300 bytes, and the merged statistics must add them up to
    // 600.
    for (std::size_t i = 0; i < 3; ++i) team.member(i).transportStatistics.TotalBytesTransmitted = 100 * (i + 1);
    DataSession s;
    ASSERT_EQ(s.open(team, 0, true, kStore, kObject), 0);
    std::int32_t version = 0;
    ASSERT_EQ(osCltTeamData_GetProtocolVersion(s.ctx, &version), 0);
    EXPECT_EQ(version, 9);
    OSCMN_sTransportStatisticsType stats{};
    ASSERT_EQ(osCltTeamData_GetTransportStatistics(s.ctx, &stats), 0);
    EXPECT_EQ(stats.TotalBytesTransmitted, 600u);
    OSCMN_sServerCapabilitiesType caps{};
    ASSERT_EQ(osCltTeamData_GetCachedServerCapabilities(s.ctx, &caps), 0);
    EXPECT_TRUE(caps.SupportTeaming);
    // Not counted as calls of the session.
    EXPECT_EQ(s.ctx->APICallCount[OSCLTTEAMDATA_API_OPEN_DATA_SESSION], 1u);
    // Entry 0 is the open, checked above, so the loop starts at 1; the three accessor calls must
    // have left every other count at 0.
    for (std::uint32_t i = 1; i < OSCLTTEAMDATA_API_CALL_METRICS; ++i) EXPECT_EQ(s.ctx->APICallCount[i], 0u) << i;
    // A null context and a null output are each refused with an error.
    EXPECT_EQ(osCltTeamData_GetProtocolVersion(nullptr, &version), OSCLT_ERR_INTERNAL_ERROR);
    EXPECT_EQ(osCltTeamData_GetCachedServerCapabilities(s.ctx, nullptr), OSCLT_ERR_INTERNAL_ERROR);
}

}  // namespace
