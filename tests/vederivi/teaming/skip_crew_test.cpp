// Skip workers kept across the pieces of a read: the same statuses and TransportErrors as
// workers started and joined for each piece, with one thread start per member only.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "runtime_log_capture.hpp"
#include "teaming/skip_crew.hpp"

namespace {

// One member's argument: the status to produce goes in, the call count and resulting error come
// out.
struct SkipArg {
    std::int32_t statusToReturn;
    std::uint32_t calls;
    std::int32_t ErrorCode;
};

// The outcome travels through ErrorCode, not the thread's return value. Each worker touches only
// its own argument, so no lock is needed.
void* skip_worker(void* p) {
    auto* arg = static_cast<SkipArg*>(p);
    ++arg->calls;
    arg->ErrorCode = arg->statusToReturn;
    return nullptr;
}

// Counts thread starts through the create hook, which takes a plain function and therefore needs a
// global. Returning 0 lets the start go ahead.
int g_starts = 0;
int count_start() {
    ++g_starts;
    return 0;
}
// A nonzero result makes the thread start fail.
int refuse_start() { return 11; }

struct Piece {
    std::vector<std::pair<std::uint32_t, std::int32_t>> members;  // member, status
};

TEST(TeamSkipCrew, SameOutcomeAsAFanOutPerPieceWithOneStartPerMember) {
    // The pieces drop and bring back members, include one with nobody to skip, fail two members at
    // once and reach 63, the last slot.
    const Piece pieces[] = {
        {{{1, 0}, {2, 0}}},
        {{{0, 0}, {2, 0}}},
        {{{0, -3207}, {1, 0}, {5, -1404}}},
        {{}},
        {{{2, -3112}, {63, -3209}}},
        {{{0, 0}, {1, 0}}},
    };
    RuntimeLogCapture log;
    std::array<std::int32_t, 64> kept{}, fresh{};
    auto crew = std::make_unique<osclt_team::SkipCrew>(log.ctx());
    g_starts = 0;
    const auto previous = osCltThr_SetCreateThreadHook(count_start);
    std::uint32_t index = 0;
    for (const Piece& p : pieces) {
        SCOPED_TRACE("piece " + std::to_string(index++));
        // A filler that no piece uses as a status, so comparing whole arrays also shows which
        // entries were left untouched or cleared.
        kept.fill(-55);
        fresh.fill(-55);
        osclt_team::FanOut<SkipArg> a, b;
        for (auto [member, status] : p.members) {
            a.arm(member).statusToReturn = status;
            b.arm(member).statusToReturn = status;
        }
        ASSERT_EQ(crew->start(skip_worker, a.voidArgs, a.errorCodes, kept.data()), 0);
        // A piece without members may leave nothing pending, yet join() must still work on it.
        EXPECT_TRUE(crew->pending() || p.members.empty());
        const std::int32_t crewStatus = crew->join();
        // The reference run starts and joins its own threads for this piece, under the same
        // counting hook.
        EXPECT_EQ(crewStatus, b.run(log.ctx(), skip_worker, fresh.data()));
        EXPECT_EQ(kept, fresh);
        // Kept workers must run once per piece, not repeat an earlier one.
        for (auto [member, status] : p.members) EXPECT_EQ(a.args[member].calls, 1u);
    }
    // The reference needs one start per member and piece, 11 in all; with the crew's 5 the total
    // is 16.
    const int fanOutStarts = 2 + 2 + 3 + 0 + 2 + 2;
    EXPECT_EQ(g_starts, fanOutStarts + 5);  // members 0, 1, 2, 5 and 63 once each
    osCltThr_SetCreateThreadHook(previous);
    crew.reset();
}

TEST(TeamSkipCrew, RefusedStartHandsNothingOutAndTheNextStartWorks) {
    RuntimeLogCapture log;
    std::array<std::int32_t, 64> transportErrors{};
    transportErrors.fill(-55);
    osclt_team::SkipCrew crew(log.ctx());
    osclt_team::FanOut<SkipArg> fan;
    fan.arm(1).statusToReturn = -1404;
    fan.arm(3).statusToReturn = 0;
    const auto previous = osCltThr_SetCreateThreadHook(refuse_start);
    EXPECT_EQ(crew.start(skip_worker, fan.voidArgs, fan.errorCodes, transportErrors.data()), OSCLT_ERR_INTERNAL_ERROR);
    osCltThr_SetCreateThreadHook(previous);
    EXPECT_FALSE(crew.pending());
    EXPECT_EQ(fan.args[1].calls + fan.args[3].calls, 0u);
    // Even a refused start clears the filler from all 64 entries.
    EXPECT_TRUE(std::all_of(transportErrors.begin(), transportErrors.end(), [](std::int32_t e) { return e == 0; }));

    // The same arguments are used again, which works because the refused start ran none of them.
    ASSERT_EQ(crew.start(skip_worker, fan.voidArgs, fan.errorCodes, transportErrors.data()), 0);
    EXPECT_EQ(crew.join(), -1404);
    EXPECT_EQ(transportErrors[1], -1404);
    EXPECT_EQ(transportErrors[3], 0);
}

TEST(TeamSkipCrew, SkipsLeftRunningAreWaitedForWhenTheReadEnds) {
    RuntimeLogCapture log;
    std::array<std::int32_t, 64> transportErrors{};
    // The arguments and the error array live outside the inner scope, so they outlast the workers
    // that write to them.
    osclt_team::FanOut<SkipArg> fan;
    fan.arm(0).statusToReturn = -3207;
    fan.arm(2).statusToReturn = 0;
    {
        // There is no join() in this scope: the crew's destructor has to wait for the skips, or
        // the counts below could be read too early.
        osclt_team::SkipCrew crew(log.ctx());
        ASSERT_EQ(crew.start(skip_worker, fan.voidArgs, fan.errorCodes, transportErrors.data()), 0);
    }
    EXPECT_EQ(fan.args[0].calls, 1u);
    EXPECT_EQ(fan.args[2].calls, 1u);
    EXPECT_EQ(transportErrors[0], -3207);
    // Nobody receives a status from the destructor, so the failure is reported in the log.
    EXPECT_NE(log.all_text().find("Failed to join skips in 'out' code, error -3207."), std::string::npos);
}

}  // namespace
