// The client API's shared declarations compile on their own; data-session states carry
// the numbers of their pipeline modes.
#include "vederivi/osclt_api.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "vederivi/osclt_datapath_types.h"

namespace {

// Pins the enum values and struct layout of the client API's headers without opening a session.
// Each data-session state between idle at 0 and error at 10 is compared with its pipeline mode,
// and both session contexts must begin with their LogContext, so that one address serves for both.
TEST(VederiviApiHeader, StatesMatchPipelineModes) {
    EXPECT_EQ(OSCLTDATAPRV_IDLE_STATE, 0u);
    // The unary plus turns each enumerator into a plain integer, so values of two different enum
    // types can be compared.
    EXPECT_EQ(+OSCLTDATAPRV_LOW_BW_WRITE_STATE, +OSCLTPLNPRV_LOW_BANDWIDTH_WRITE_MODE);
    EXPECT_EQ(+OSCLTDATAPRV_HIGH_BW_WRITE_STATE, +OSCLTPLNPRV_HIGH_BANDWIDTH_WRITE_MODE);
    EXPECT_EQ(+OSCLTDATAPRV_LOW_BW_READ_STATE, +OSCLTPLNPRV_LOW_BANDWIDTH_READ_MODE);
    EXPECT_EQ(+OSCLTDATAPRV_HIGH_BW_READ_STATE, +OSCLTPLNPRV_HIGH_BANDWIDTH_READ_MODE);
    EXPECT_EQ(+OSCLTDATAPRV_WRITE_SECTIONS_STATE, +OSCLTPLNPRV_WRITE_SECTIONS_MODE);
    EXPECT_EQ(+OSCLTDATAPRV_READ_SECTIONS_STATE, +OSCLTPLNPRV_READ_SECTIONS_MODE);
    EXPECT_EQ(+OSCLTDATAPRV_CLONE_EXTENT_STATE, +OSCLTPLNPRV_CLONE_EXTENT_MODE);
    EXPECT_EQ(+OSCLTDATAPRV_LOW_BW_READ_PARENT_EXTENT_STATE, +OSCLTPLNPRV_LOW_BANDWIDTH_READ_PARENT_EXTENT_MODE);
    EXPECT_EQ(+OSCLTDATAPRV_HIGH_BW_READ_PARENT_EXTENT_STATE, +OSCLTPLNPRV_HIGH_BANDWIDTH_READ_PARENT_EXTENT_MODE);
    EXPECT_EQ(OSCLTDATAPRV_ERROR_STATE, 10u);
}

TEST(VederiviApiHeader, CommandContextStartsWithItsLogContext) {
    // The context's address doubles as the session's log context.
    EXPECT_EQ(offsetof(OSCLT_sClientCmdSessionContextType, LogContext), 0u);
    // Only the relative order of these members is fixed here, not their exact offsets.
    EXPECT_LT(offsetof(OSCLT_sClientCmdSessionContextType, ClientCredentialsInternal),
              offsetof(OSCLT_sClientCmdSessionContextType, SessionOptions));
    EXPECT_LT(offsetof(OSCLT_sClientCmdSessionContextType, pTeamingCmdContext),
              offsetof(OSCLT_sClientCmdSessionContextType, pCatMapContext));
}

TEST(VederiviApiHeader, DataContextStartsWithItsLogContext) {
    EXPECT_EQ(offsetof(OSCLT_sClientDataSessionContextType, LogContext), 0u);
    // Dividing by the element size gives the number of counters: 39 of 8 bytes each, 312 bytes in
    // all.
    EXPECT_EQ(sizeof(OSCLT_sClientDataSessionContextType::APICallCount) / sizeof(std::uint64_t), 39u);
    // A free parent entry is all zero, its key first.
    EXPECT_EQ(offsetof(OSCLTDATAPRV_sParentObjectType, ObjectKey), 0u);
    // The empty braces zero the entry, so an empty key is what marks it as free.
    const OSCLTDATAPRV_sParentObjectType entry{};
    EXPECT_EQ(entry.ObjectKey.StringSize, 0u);
}

}  // namespace
