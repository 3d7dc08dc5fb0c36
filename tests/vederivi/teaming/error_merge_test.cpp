// Member fan-out on real threads and the merge of the members' statuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "runtime_log_capture.hpp"
#include "teaming/teaming_private.hpp"

namespace {

// Checks how the statuses of several team members become one result, first through real fan-out
// threads and then through the merge functions alone. A fan-out case arms one slot per member,
// lets status_worker report the planned status, and compares both the merged value and the
// 64-entry transport error array. The remaining tests make a thread start fail, probe the order of
// the argument checks, and build the member bit mask from the transport contexts that are set.
struct StatusThreadArg {
    OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext;
    std::uint8_t teamMemberIndex;
    std::int32_t statusToReturn;
    std::int32_t ErrorCode;
};

void* status_worker(void* p) {
    auto* arg = static_cast<StatusThreadArg*>(p);
    // The planned status travels back inside the argument, because the thread's own return value
    // is a null pointer whatever happened.
    arg->ErrorCode = arg->statusToReturn;
    return nullptr;
}

struct MemberStatus {
    std::uint32_t member;
    std::int32_t status;
};

struct MergeCase {
    const char* name;
    std::vector<MemberStatus> members;
    std::int32_t merged;
};

TEST(TeamFanOut, MergedStatusAndTransportErrorsAfterEachFanOut) {
    // Class outranks member order: in the third row -3209 at member 2 wins over -3112 at member 0.
    // Only within one class does the lower member win, as -1404 at member 4 does over -1406 at
    // member 6.
    const MergeCase cases[] = {
        {"class 3 beats class 1, ties keep the lower member", {{1, -3207}, {4, -1404}, {6, -1406}}, -1404},
        {"soft data-session error beats partial data", {{0, -3112}, {2, -3207}}, -3112},
        {"insufficient space is class 3", {{0, -3112}, {2, -3209}}, -3209},
        {"-3113 is class 3 although next to the soft range", {{0, -3100}, {1, -3113}}, -3113},
        {"a positive status is class 3", {{3, -3300}, {9, 7}}, 7},
        {"all succeed", {{0, 0}, {5, 0}, {63, 0}}, 0},
        {"no member at all", {}, 0},
    };
    RuntimeLogCapture log;
    std::array<std::int32_t, 64> transportErrors{};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        transportErrors.fill(-55);  // what an earlier fan-out left
        osclt_team::FanOut<StatusThreadArg> fan;
        for (const auto& m : c.members) {
            auto& arg = fan.arm(m.member);
            arg.teamMemberIndex = static_cast<std::uint8_t>(m.member);
            arg.statusToReturn = m.status;
        }
        EXPECT_EQ(fan.run(log.ctx(), status_worker, transportErrors.data()), c.merged);
        // Starts as all zeros, so a member that was not armed must read 0 and a leftover -55 fails
        // the comparison.
        std::array<std::int32_t, 64> expected{};
        for (const auto& m : c.members) expected[m.member] = m.status;
        EXPECT_EQ(transportErrors, expected);
    }
}

int g_starts = 0;
// Gives a non-zero code on the third start only, so g_starts has to be back at 0 before the hook
// is used.
int fail_third_start() { return ++g_starts == 3 ? 11 : 0; }

TEST(TeamFanOut, FailedThreadStartMergesNothingAndLeavesEveryEntryZero) {
    RuntimeLogCapture log;
    std::array<std::int32_t, 64> transportErrors{};
    transportErrors.fill(-55);
    osclt_team::FanOut<StatusThreadArg> fan;
    for (std::uint32_t m : {0u, 2u, 5u, 7u}) fan.arm(m).statusToReturn = -1404;
    g_starts = 0;
    const auto previous = osCltThr_SetCreateThreadHook(fail_third_start);
    const std::int32_t rc = fan.run(log.ctx(), status_worker, transportErrors.data());
    // The earlier hook goes back in before the checks, so later tests start their threads
    // normally.
    osCltThr_SetCreateThreadHook(previous);
    EXPECT_EQ(rc, OSCLT_ERR_INTERNAL_ERROR);
    // The workers were to report -1404, yet neither that nor the earlier -55 may remain in any
    // entry.
    EXPECT_TRUE(std::all_of(transportErrors.begin(), transportErrors.end(), [](std::int32_t e) { return e == 0; }));
}

TEST(TeamErrorMerge, ArgumentChecksInOrder) {
    RuntimeLogCapture log;
    std::int32_t statuses[64]{};
    std::int32_t* pointers[64]{};
    for (int i = 0; i < 64; ++i) pointers[i] = &statuses[i];
    std::int32_t merged = 99;

    EXPECT_EQ(osCltTeamPrv_MergeErrorNumViaPointers(nullptr, 1, pointers, &merged), OSCLT_CLTERR_NULL_PARAMETER);
    // Null pointers together with an empty mask must give the mask's error, which shows that the
    // mask is checked first.
    EXPECT_EQ(osCltTeamPrv_MergeErrorNumViaPointers(log.ctx(), 0, nullptr, nullptr), OSCLT_ERR_INTERNAL_ERROR);
    EXPECT_EQ(osCltTeamPrv_MergeErrorNumViaPointers(log.ctx(), 1, nullptr, &merged), OSCLT_CLTERR_NULL_PARAMETER);
    EXPECT_EQ(osCltTeamPrv_MergeErrorNumViaPointers(log.ctx(), 1, pointers, nullptr), OSCLT_CLTERR_NULL_PARAMETER);
    pointers[3] = nullptr;
    log.clear();
    // The mask picks members 0 and 3, and only member 3 lacks a pointer.
    EXPECT_EQ(osCltTeamPrv_MergeErrorNumViaPointers(log.ctx(), 0b1001, pointers, &merged), OSCLT_CLTERR_NULL_PARAMETER);
    EXPECT_EQ(merged, 99);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "pMergeFromErrorNum is NULL for team member 3.");
    EXPECT_EQ(lines[1], "GOTO ReturnStatus = -1100 (OSCLT_CLTERR_NULL_PARAMETER).");

    // The plain-array form merges the same way.
    statuses[1] = -3207;
    statuses[4] = -1404;
    statuses[6] = -1406;
    EXPECT_EQ(osCltTeamPrv_MergeErrorNum(log.ctx(), 0b1010010, statuses, &merged), 0);
    EXPECT_EQ(merged, -1404);
    // Only bit 1 is set, so the stronger -1404 still stored for member 4 must not count.
    EXPECT_EQ(osCltTeamPrv_MergeErrorNum(log.ctx(), 0b0000010, statuses, &merged), 0);
    EXPECT_EQ(merged, -3207);
}

TEST(TeamErrorMerge, MemberSetOfOpenTransports) {
    OSCLTTEAM_sClientTeamingCmdContextType ctx{};
    EXPECT_EQ(osCltTeamCmdPrv_MakeBitMaskOfTeamMembers(&ctx), 0u);
    auto* fake = reinterpret_cast<OSCLTTRN_sClientTransportCmdContextType*>(&ctx);  // only compared with null
    ctx.pClientTransportCmdContexts[0] = fake;
    ctx.pClientTransportCmdContexts[3] = fake;
    ctx.pClientTransportCmdContexts[63] = fake;
    // Bits 0 and 3 add up to 9, and bit 63 gives the leading hex digit 8.
    EXPECT_EQ(osCltTeamCmdPrv_MakeBitMaskOfTeamMembers(&ctx), 0x8000000000000009ULL);
}

}  // namespace
