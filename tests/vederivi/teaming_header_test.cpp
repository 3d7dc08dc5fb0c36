// The teaming layer's interface compiles on its own.
#include "vederivi/osclt_teaming.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace {

// The signatures are compared at compile time, so a changed parameter or return type stops the
// build. Inside decltype the functions are named but not called.
TEST(VederiviTeamingHeader, CallShapes) {
    static_assert(std::is_same_v<decltype(&osCltTeamData_CloseDataSession),
                                 std::int32_t (*)(OSCLTTEAM_sClientTeamingDataContextType**)>);
    static_assert(std::is_same_v<decltype(&osCltTeamCmd_GetTransportFDs),
                                 std::int32_t (*)(OSCLTTEAM_sClientTeamingCmdContextType*, std::int32_t*)>);
    SUCCEED();
}

}  // namespace
