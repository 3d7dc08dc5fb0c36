// Layout tables of the server-properties record, the server-capabilities record nested in
// it and the data-session-modes blocks, with their codecs.
#include "layout_fields.hpp"

namespace osclt_layouts {
namespace {

using namespace osclt_codec;
using namespace osclt_codec::rows;

using Modes = OSCMN_sDataSessionModesType;
// The flags on the wire depend on the version: six at version 5, seven at version 6 and nine from
// version 7. SupportLowBWRead sits third, so from version 6 it pushes the later flags back by one
// place. The capabilities record holds three of these blocks at version 5 and six from version 6,
// so one new flag here lengthens that record six times: 3 x 6 = 18 mode flags at version 5, 6 x 7
// = 42 at version 6, 6 x 9 = 54 at version 7.
constinit const Field kDataSessionModesFields[] = {
    OSCLT_BOOL(Modes, SupportLowBWWrite),
    OSCLT_BOOL(Modes, SupportHighBWWrite),
    versions(OSCLT_BOOL(Modes, SupportLowBWRead), 6),
    OSCLT_BOOL(Modes, SupportHighBWRead),
    OSCLT_BOOL(Modes, SupportRawWrite),
    OSCLT_BOOL(Modes, SupportRawRead),
    OSCLT_BOOL(Modes, SupportCloneExtent),
    versions(OSCLT_BOOL(Modes, SupportLowBWReadParentExtent), 7),
    versions(OSCLT_BOOL(Modes, SupportHighBWReadParentExtent), 7),
};

using Caps = OSCMN_sServerCapabilitiesType;
// Default rows need an offset from the start of the capabilities struct, while offsetof on the
// modes struct counts from the start of the block. Adding the two gives the right place: if the
// block began at byte 24 and a flag at byte 2 within it, the row would write byte 26.
constexpr std::uint32_t kVariableModes = offsetof(Caps, SupportDataSessionModesForStorageModeVariableBlock);

// Rows follow wire order, not the order in which versions added them, so a version 9 flag comes
// before the version 5 modes blocks. Version 4 carries just the six unversioned flags at the top
// and the eight unversioned 8-byte limits near the end; the rest is skipped or filled by default
// rows. SupportObjectStoreServerManagement is set to 1 up to version 10 and read from the wire
// from 11, so its two ranges must keep meeting without overlap. Buffer and section limits are 4
// bytes wide, the other numbers 8.
constinit const Field kServerCapabilitiesFields[] = {
    OSCLT_BOOL(Caps, SupportUserDataSizeQuotas),
    OSCLT_BOOL(Caps, SupportDedupedDataSizeOnDiskQuotas),
    OSCLT_BOOL(Caps, SupportPerStoreEncryptedStorage),
    OSCLT_BOOL(Caps, SupportClientPermissions),
    OSCLT_BOOL(Caps, SupportDedupeStoreSelection),
    OSCLT_BOOL(Caps, SupportObjectCopy),
    versions(OSCLT_BOOL(Caps, SupportObjectCopyDestinationCredentials), 9),
    versions(OSCLT_NESTED(Caps, SupportDataSessionModesForStorageModeVariableBlock, kDataSessionModes), 5),
    versions(OSCLT_NESTED(Caps, SupportDataSessionModesForStorageModeFixedBlock, kDataSessionModes), 5),
    versions(OSCLT_NESTED(Caps, SupportDataSessionModesForStorageModeNoDedupe, kDataSessionModes), 5),
    // Version 4 has no modes blocks: the variable-block one takes the modes it always had.
    versions(default_row("SupportLowBWWrite", kVariableModes + offsetof(Modes, SupportLowBWWrite), 1, 1), 0, 4),
    versions(default_row("SupportHighBWWrite", kVariableModes + offsetof(Modes, SupportHighBWWrite), 1, 1), 0, 4),
    versions(default_row("SupportHighBWRead", kVariableModes + offsetof(Modes, SupportHighBWRead), 1, 1), 0, 4),
    versions(OSCLT_BOOL(Caps, SupportJobReference), 5),
    versions(OSCLT_BOOL(Caps, SupportClientCredentialsProductVersion), 11),
    versions(OSCLT_BOOL(Caps, SupportClientCredentialsPassword), 5),
    versions(OSCLT_BOOL(Caps, SupportSecureSessionMode), 11),
    versions(OSCLT_BOOL(Caps, SupportListIncreasingOrder), 5),
    versions(OSCLT_BOOL(Caps, SupportKeyTaglistExtendedCharSet), 5),
    versions(OSCLT_BOOL(Caps, SupportNegativeTaglistFilter), 5),
    versions(OSCLT_BOOL(Caps, SupportModifyServerProperties), 5),
    versions(OSCLT_BOOL(Caps, SupportClientPermissionsManagement), 5),
    versions(OSCLT_BOOL(Caps, SupportListCounts), 5),
    versions(OSCLT_BOOL(Caps, SupportSecureErase), 7),
    versions(OSCLT_BOOL(Caps, SupportScratchPad), 7),
    versions(OSCLT_BOOL(Caps, SupportScratchPadRedundancy), 7),
    versions(OSCLT_BOOL(Caps, SupportScratchPadOpenParent), 8),
    versions(OSCLT_BOOL(Caps, SupportWIPCopy), 9),
    versions(OSCLT_BOOL(Caps, SupportVerifyExtent), 10),
    versions(OSCLT_BOOL(Caps, SupportObjectStoreServerManagement), 11),
    versions(default_row("SupportObjectStoreServerManagement", offsetof(Caps, SupportObjectStoreServerManagement), 1,
                         1),
             0, 10),
    versions(OSCLT_BOOL(Caps, SupportFastRandomReadParentExtents), 11),
    versions(OSCLT_BOOL(Caps, SupportFastCloneExtent), 11),
    versions(OSCLT_BOOL(Caps, SupportTeaming), 6),
    versions(OSCLT_BOOL(Caps, SupportTeamingObjectCopy), 6),
    versions(OSCLT_NESTED(Caps, SupportTeamingDataSessionModesForStorageModeVariableBlock, kDataSessionModes), 6),
    versions(OSCLT_NESTED(Caps, SupportTeamingDataSessionModesForStorageModeFixedBlock, kDataSessionModes), 6),
    versions(OSCLT_NESTED(Caps, SupportTeamingDataSessionModesForStorageModeNoDedupe, kDataSessionModes), 6),
    versions(OSCLT_BOOL(Caps, SupportTeamingAddTeamMembers), 6),
    versions(OSCLT_BOOL(Caps, SupportTeamingRemoveTeamMembers), 6),
    versions(OSCLT_BOOL(Caps, SupportTeamingDegradedOperation), 6),
    versions(OSCLT_BOOL(Caps, SupportTeamingRedundancy), 6),
    versions(OSCLT_U(Caps, MinimumHighBandwidthDataBufferSize, 4), 5),
    versions(OSCLT_U(Caps, MaximumHighBandwidthDataBufferSize, 4), 5),
    versions(OSCLT_U(Caps, MinimumLowBandwidthDataBufferSize, 4), 5),
    versions(OSCLT_U(Caps, MaximumLowBandwidthDataBufferSize, 4), 5),
    versions(OSCLT_U(Caps, MinimumRawReadWriteNominalSectionSize, 4), 5),
    versions(OSCLT_U(Caps, MaximumRawReadWriteNominalSectionSize, 4), 5),
    versions(OSCLT_U(Caps, MinimumRawReadWriteOverlappingSections, 4), 5),
    versions(OSCLT_U(Caps, MaximumRawReadWriteOverlappingSections, 4), 5),
    versions(OSCLT_U(Caps, MinimumProtocolVersion, 8), 5),
    versions(OSCLT_U(Caps, MaximumProtocolVersion, 8), 5),
    OSCLT_U(Caps, MaximumObjectStoresPerListIteration, 8),
    OSCLT_U(Caps, MaximumObjectsPerListIteration, 8),
    OSCLT_U(Caps, MaximumObjectsPerObjectStore, 8),
    OSCLT_U(Caps, MaximumJobsPerListIteration, 8),
    OSCLT_U(Caps, MaximumMetadataSizePerObject, 8),
    OSCLT_U(Caps, MaximumMetadataSizePerListIteration, 8),
    OSCLT_U(Caps, MaximumDatabaseSizePerObjectStore, 8),
    OSCLT_U(Caps, MaximumJobRetentionPeriod, 8),
    versions(OSCLT_U(Caps, MaximumClientsPermissionsPerListIteration, 8), 5),
    versions(OSCLT_U(Caps, MaximumFixedChunkSize, 8), 5),
    versions(OSCLT_U(Caps, MaximumOpenParentsPerCloneSession, 8), 5),
    versions(OSCLT_U(Caps, MaximumParentObjectExtentsPerCloneRequest, 8), 5),
    versions(OSCLT_U(Caps, MaximumRegionsPerGetExtentRegionsIteration, 8), 6),
    versions(OSCLT_U(Caps, MaximumCommandSessions, 8), 5),
    versions(OSCLT_U(Caps, MaximumOriginCopySessions, 8), 5),
    versions(OSCLT_U(Caps, MaximumDataSessions, 8), 5),
};

using Props = OSCMN_sServerPropertiesType;
// Both system time rows share this check. It has internal linkage, so it does not clash with the
// constant of the same name used for the job records.
constexpr SizeCheck kDateSize = OSCLT_SIZE_CHECK(DATE_RECORD, EOSCLT_MOD_TRANSPORT_OS_DATE_RECORD_SIZE_FAILURE);

// Two reserved rows hold space that maps to no member: 1 in all versions and 2 more from version
// 6, so 3 in total there. Removing either would misplace everything after it, including the nested
// capabilities. The capabilities, blackout and throttle records each have a size check with an
// error code of their own. Rows of this table start at version 5 or 6 at the latest, yet the
// record keeps changing after that because the nested capabilities do.
constinit const Field kServerPropertiesFields[] = {
    OSCLT_STR(Props, SoftwareVersion),
    OSCLT_STR(Props, SerialNumber),
    versions(OSCLT_STR(Props, ManagementAddress), 6),
    OSCLT_U(Props, NegotiatedProtocolVersion, 8),
    OSCLT_U(Props, FreeCommandSessions, 8),
    versions(OSCLT_U(Props, FreeOriginCopySessions, 8), 5),
    versions(OSCLT_U(Props, OriginCopySessionsLimit, 8), 5),
    OSCLT_U(Props, FreeDataSessions, 8),
    versions(OSCLT_U(Props, DataSessionsLimit, 8), 5),
    OSCLT_BOOL(Props, ObjectLockResourcesUnavailable),
    OSCLT_U(Props, NumObjectStores, 8),
    OSCLT_U(Props, FreeObjectStores, 8),
    OSCLT_U(Props, FreeDedupeStores, 8),
    OSCLT_SIZED(Props, SystemTimeUTC, kDate, kDateSize),
    OSCLT_SIZED(Props, SystemTimeLocal, kDate, kDateSize),
    OSCLT_U(Props, DiskCapacity, 8),
    OSCLT_U(Props, DiskSpaceFree, 8),
    reserved_row(1),
    versions(reserved_row(2), 6),
    versions(OSCLT_BOOL(Props, CanClientCreateObjectStores), 5),
    versions(OSCLT_BOOL(Props, CanClientSetServerProperties), 5),
    versions(OSCLT_BOOL(Props, CanClientManageClientPermissions), 5),
    OSCLT_SIZED(Props, ServerCapabilities, kServerCapabilities,
                OSCLT_SIZE_CHECK(SERVER_CAPABILITIES_RECORD, EOSCLT_MOD_TRANSPORT_OS_SERVER_CAPABILITIES_RECORD_SIZE_FAILURE)),
    OSCLT_SIZED(Props, CopyJobBlackoutPolicy, kBlackoutPolicy,
                OSCLT_SIZE_CHECK(BLACKOUT_POLICY_RECORD, EOSCLT_MOD_TRANSPORT_OS_BLACKOUT_POLICY_RECORD_FAILURE)),
    OSCLT_SIZED(Props, CopyJobThrottlePolicy, kThrottlePolicy,
                OSCLT_SIZE_CHECK(THROTTLE_POLICY_RECORD, EOSCLT_MOD_TRANSPORT_OS_THROTTLE_POLICY_RECORD_FAILURE)),
    OSCLT_BOOL(Props, IsCurrentlyInCopyJobBlackout),
    OSCLT_U(Props, CurrentCopyJobThrottleBytesPerSecond, 8),
    versions(OSCLT_BOOL(Props, IsClientPermissionsCheckingEnabled), 5),
    versions(OSCLT_BOOL(Props, IsServerStorageEncrypted), 5),
};

}  // namespace

// This layout has no size list, and the rows that nest it carry no size check. Its length is
// counted as part of the capabilities record, so a flag added to the block must be reflected in
// the capabilities sizes and in turn in the server properties sizes.
constinit const Layout kDataSessionModes{"osCltTrnPrv_FrameOSDataSessionModesRecord",
                                         "osCltTrnPrv_UnframeOSDataSessionModesRecord", kDataSessionModesFields};
// One size per protocol version, from 4 to 11 by position. All eight constants differ in name
// because every version from 5 to 11 adds at least one row to the table; version 10, for example,
// adds SupportVerifyExtent. The properties table refers to this layout before the point where it
// is defined, so it relies on a declaration from the header.
constinit const Layout kServerCapabilities{
    "osCltTrnPrv_FrameOSServerCapabilitiesRecord", "osCltTrnPrv_UnframeOSServerCapabilitiesRecord",
    kServerCapabilitiesFields,
    {{OSCLTTRN_SERVER_CAPABILITIES_RECORD_SIZE, OSCLTTRN_SERVER_CAPABILITIES_RECORD_SIZE_V5,
      OSCLTTRN_SERVER_CAPABILITIES_RECORD_SIZE_V6, OSCLTTRN_SERVER_CAPABILITIES_RECORD_SIZE_V7,
      OSCLTTRN_SERVER_CAPABILITIES_RECORD_SIZE_V8, OSCLTTRN_SERVER_CAPABILITIES_RECORD_SIZE_V9,
      OSCLTTRN_SERVER_CAPABILITIES_RECORD_SIZE_V10, OSCLTTRN_SERVER_CAPABILITIES_RECORD_SIZE_V11}}};
// The list again runs from version 4 to 11. The entries for 7 to 11 are needed although no row of
// the properties table starts there, because the capabilities record inside grows at each of those
// versions. Changing a capabilities size without the matching entry here would make the outer
// record disagree with its contents.
constinit const Layout kServerProperties{
    "osCltTrnPrv_FrameOSServerPropertiesRecord", "osCltTrnPrv_UnframeOSServerPropertiesRecord",
    kServerPropertiesFields,
    {{OSCLTTRN_SERVER_PROPERTIES_RECORD_SIZE, OSCLTTRN_SERVER_PROPERTIES_RECORD_SIZE_V5,
      OSCLTTRN_SERVER_PROPERTIES_RECORD_SIZE_V6, OSCLTTRN_SERVER_PROPERTIES_RECORD_SIZE_V7,
      OSCLTTRN_SERVER_PROPERTIES_RECORD_SIZE_V8, OSCLTTRN_SERVER_PROPERTIES_RECORD_SIZE_V9,
      OSCLTTRN_SERVER_PROPERTIES_RECORD_SIZE_V10, OSCLTTRN_SERVER_PROPERTIES_RECORD_SIZE_V11}}};

}  // namespace osclt_layouts

using namespace osclt_layouts;

// Capabilities can be framed and unframed on their own as well as inside the server properties.
// Both paths use the same layout, so a change to its rows affects both.
OSCLT_DEFINE_FRAMER(osCltTrnPrv_FrameOSServerCapabilitiesRecord, OSCMN_sServerCapabilitiesType, kServerCapabilities)
OSCLT_DEFINE_UNFRAMER(osCltTrnPrv_UnframeOSServerCapabilitiesRecord, OSCMN_sServerCapabilitiesType,
                      kServerCapabilities)
OSCLT_DEFINE_FRAMER(osCltTrnPrv_FrameOSServerPropertiesRecord, OSCMN_sServerPropertiesType, kServerProperties)
OSCLT_DEFINE_UNFRAMER(osCltTrnPrv_UnframeOSServerPropertiesRecord, OSCMN_sServerPropertiesType, kServerProperties)
