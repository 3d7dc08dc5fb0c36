// The transport sessions' interface compiles on its own.
#include "vederivi/osclt_transport.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace {

TEST(VederiviTransportHeader, ClientStatesAndCallShapes) {
    EXPECT_EQ(PENDING_LOGIN, 0u);
    EXPECT_EQ(PENDING_GET_SERVER_PROP, 1u);
    EXPECT_EQ(LOGIN_AND_GET_COMPLETE, 2u);
    static_assert(std::is_same_v<decltype(&osCltTrnCmd_CloseCommandSession),
                                 std::int32_t (*)(OSCLTTRN_sClientTransportCmdContextType**)>);
    static_assert(std::is_same_v<decltype(&osCltTrnData_GetFD),
                                 std::int32_t (*)(OSCLTTRN_sClientTransportDataContextType*, std::int32_t*)>);
    SUCCEED();
}

TEST(VederiviTransportHeader, ContextsShareTheirLeadingFields) {
    // The command and data contexts keep the same fields in the same order up to the frame buffer.
    EXPECT_EQ(offsetof(OSCLTTRN_sClientTransportCmdContextType, State),
              offsetof(OSCLTTRN_sClientTransportDataContextType, State));
    EXPECT_EQ(offsetof(OSCLTTRN_sClientTransportCmdContextType, FrameBuffer),
              offsetof(OSCLTTRN_sClientTransportDataContextType, FrameBuffer));
    EXPECT_EQ(sizeof(OSCLTTRN_sClientTransportDataContextType::APICallCount) / sizeof(std::uint64_t), 35u);
    EXPECT_EQ(OSCLTTRN_API_VERIFY_EXTENT + 1, +OSCLTTRN_API_MAXIMUM);
    EXPECT_EQ(OSCLTTRN_MAX_PROTOCOL_DATA_FRAMEBUFFER_SIZE, 500000u);
}

}  // namespace
