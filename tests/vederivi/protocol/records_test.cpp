// Layout of the public records: sizes and offsets that callers and the wire codec rely on.
#include <gtest/gtest.h>

#include <cstddef>

#include "vederivi/oscmn_types.h"
#include "vederivi/osclt_protocol.h"
#include "vederivi/osclt_services.h"
#include "vederivi/osclt_datapath_types.h"

namespace {

// Pins sizeof, offsetof and enumeration values of the public structs, so that a reordered member,
// a resized array or a renumbered constant fails here before it reaches callers or the wire. The
// first test covers counted strings, a 4-byte length followed by a fixed buffer; the second covers
// constants; the third covers larger records that nest others. The tests share no state and can
// run in any order.
TEST(VederiviRecords, CountedStringsAndCredentials) {
    EXPECT_EQ(sizeof(OSCMN_sKeyType), 4u + 256u);
    EXPECT_EQ(sizeof(OSCMN_sTagListType), 4u + 512u);
    EXPECT_EQ(sizeof(OSCLT_sPathnameType), 4u + 4096u);
    // A counted string takes 4 + 256 = 260 bytes, so the length fields fall on multiples of 260
    // and four strings fill 4 * 260 = 1040 bytes with no padding.
    EXPECT_EQ(offsetof(OSCMN_sCredentialsType, ProductVersionStringSize), 260u);
    EXPECT_EQ(offsetof(OSCMN_sCredentialsType, IdentifierStringSize), 520u);
    EXPECT_EQ(offsetof(OSCMN_sCredentialsType, PasswordStringSize), 780u);
    EXPECT_EQ(sizeof(OSCMN_sCredentialsType), 1040u);
}

TEST(VederiviRecords, EnumerationValuesReachTheWireUnchanged) {
    EXPECT_EQ(OSCMN_HEALTHSTATUS_SECURE_ERASE_ENABLED, 22u);
    // The count sits one above the status just checked, 22 + 1 = 23, so an enumerator inserted
    // between them breaks the pair.
    EXPECT_EQ(OSCMN_HEALTHSTATUS_NUMLEVELS, 23u);
    EXPECT_EQ(OSCMN_SECURE_ERASE_SEVENPASS, 7u);
    EXPECT_EQ(OSCMN_JOB_REASON_NUMLEVELS, 26u);
    EXPECT_EQ(OSCMN_PERMISSION_DENIED, 8u);
    EXPECT_EQ(OSCMN_WRITE_POLICY_DEFAULT_BANDWIDTHMODE, 3u);
    EXPECT_EQ(OSCMNI_TEAM_MEMBER_CHANGE_DELETE, 3u);
    EXPECT_EQ(OSCLT_LOG_LEVEL_ERROR, 5u);
    EXPECT_EQ(OSCLT_LOW_BW_DATA_BUFFER_DEFAULT_SIZE, 20u * 1024 * 1024);
}

TEST(VederiviRecords, NestedRecordOffsets) {
    // Store record: Id, ConfigState, Key, Description, Version ...
    EXPECT_EQ(offsetof(OSCMN_sObjectStoreType, Key), 12u);
    // The key starts at 12 and takes 260 bytes: 12 + 260 = 272.
    EXPECT_EQ(offsetof(OSCMN_sObjectStoreType, Description), 272u);
    EXPECT_EQ(offsetof(OSCMN_sObjectStoreType, Version), 536u);
    EXPECT_EQ(offsetof(OSCMN_sObjectStoreType, CreationDateUTC), 552u);
    // Session options: team members follow the small scalars.
    EXPECT_EQ(offsetof(OSCLT_sSessionOptionsType, ThreadCount), 4u);
    EXPECT_EQ(offsetof(OSCLT_sSessionOptionsType, MaskOutSignals), 22u);
    EXPECT_EQ(offsetof(OSCLT_sSessionOptionsType, TeamMemberUTCSpreadThresholdSeconds), 24u);
    // A 4-byte count at 28 and 64 slots of 268 bytes come first: 28 + 4 + 17152 = 17184. Changing
    // the slot count or the member struct moves what follows.
    EXPECT_EQ(offsetof(OSCLT_sSessionOptionsType, AllowDegradedOperation), 28u + 4u + 64u * 268u);
    // Client capabilities share the server's first flags and limits.
    EXPECT_EQ(offsetof(OSCLT_sClientCapabilitiesType, MinimumProtocolVersion), 120u);
    EXPECT_EQ(offsetof(OSCLT_sCombinedCapabilitiesType, MaximumProtocolVersion), 124u);
    EXPECT_EQ(offsetof(OSCMN_sServerCapabilitiesType, SupportDataSessionModesForStorageModeVariableBlock), 7u);
    EXPECT_EQ(offsetof(OSCMN_sServerCapabilitiesType, SupportJobReference), 34u);
    EXPECT_EQ(offsetof(OSCMN_sServerCapabilitiesType, SupportTeamingDataSessionModesForStorageModeVariableBlock),
              50u);
    // Log context keeps its magic behind the thresholds.
    EXPECT_EQ(offsetof(OSCLTTBL_sLogContextType, Label), 4u);
    EXPECT_EQ(offsetof(OSCLTTBL_sLogContextType, SessionInfo), 39u);
    EXPECT_EQ(offsetof(OSCLTTBL_sLogContextType, sessionID), 72u);
    EXPECT_EQ(offsetof(OSCLTTBL_sLogContextType, FileName), 76u);
    // 4096 bytes separate this member from FileName: 76 + 4096 = 4172.
    EXPECT_EQ(offsetof(OSCLTTBL_sLogContextType, LogLevel), 4172u);
    EXPECT_EQ(offsetof(OSCLTTBL_sLogContextType, Magic), 4240u);
}

}  // namespace
