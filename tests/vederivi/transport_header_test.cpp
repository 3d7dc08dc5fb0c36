// The transport sessions' interface compiles on its own.
#include "vederivi/osclt_transport.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace {

// Pins the numeric values of the three login states at run time and the exact signatures of two
// session calls at compile time.
TEST(VederiviTransportHeader, ClientStatesAndCallShapes) {
    EXPECT_EQ(PENDING_LOGIN, 0u);
    EXPECT_EQ(PENDING_GET_SERVER_PROP, 1u);
    EXPECT_EQ(LOGIN_AND_GET_COMPLETE, 2u);
    // Close takes the address of the caller's context pointer, so a change to a plain pointer
    // stops the build.
    static_assert(std::is_same_v<decltype(&osCltTrnCmd_CloseCommandSession),
                                 std::int32_t (*)(OSCLTTRN_sClientTransportCmdContextType**)>);
    static_assert(std::is_same_v<decltype(&osCltTrnData_GetFD),
                                 std::int32_t (*)(OSCLTTRN_sClientTransportDataContextType*, std::int32_t*)>);
    SUCCEED();
}

}  // namespace
