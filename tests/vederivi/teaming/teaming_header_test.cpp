// The teaming layer's interface compiles on its own.
#include "vederivi/osclt_teaming.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <type_traits>

namespace {

// Pins parts of the teaming interface that callers depend on: two function signatures, compared at
// compile time, and the element counts of arrays inside the session contexts. A changed signature
// stops the build, while a changed array length fails at run time.
TEST(VederiviTeamingHeader, CallShapes) {
    static_assert(std::is_same_v<decltype(&osCltTeamData_CloseDataSession),
                                 std::int32_t (*)(OSCLTTEAM_sClientTeamingDataContextType**)>);
    static_assert(std::is_same_v<decltype(&osCltTeamCmd_GetTransportFDs),
                                 std::int32_t (*)(OSCLTTEAM_sClientTeamingCmdContextType*, std::int32_t*)>);
    SUCCEED();
}

TEST(VederiviTeamingHeader, ContextsHoldOneSlotPerMember) {
    // Dividing the array's size by its element's size gives the slot count; sizeof needs no
    // context object.
    EXPECT_EQ(sizeof(OSCLTTEAM_sClientTeamingCmdContextType::pClientTransportCmdContexts) / sizeof(void*), 64u);
    EXPECT_EQ(sizeof(OSCLTTEAM_sClientTeamingDataContextType::pClientTransportDataContexts) / sizeof(void*), 64u);
    EXPECT_EQ(sizeof(OSCLTTEAM_sClientTeamingDataContextType::TeamedObjectCachedRegions) /
                  sizeof(OSCLT_sTeamedObjectRegionType),
              500u);
    EXPECT_EQ(sizeof(OSCLTTEAM_sClientTeamingDataContextType::APICallCount) / sizeof(std::uint64_t), 28u);
    EXPECT_EQ(sizeof(OSCLTTEAM_sClientTeamingDataContextType::BidWinnerBitmasks) / sizeof(std::uint64_t), 4u);
}

}  // namespace
