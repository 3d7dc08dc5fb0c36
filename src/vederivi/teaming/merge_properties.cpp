// The team's server properties: the members' records merged field by field.
#include <cstddef>

#include "teaming_private.hpp"

namespace {
constexpr const char* kSrc = "merge_properties.cpp";
}  // namespace

using namespace osclt_team;

// Folds the selected members' records into one, in ascending index order. Fields that cannot be
// combined are copied from the preferred member, and ServerCapabilities goes through the shared
// capability merge at the end. The source is an array indexed by member position, so it must reach
// the highest selected index even when lower ones are not selected.
std::int32_t osCltTeamPrv_MergeServerProperties(const OSCLTTBL_sLogContextType* pLogContext,
                                                std::uint8_t preferredTeamMemberIndex,
                                                std::uint64_t bitMaskOfTeamMembers,
                                                const OSCMN_sServerPropertiesType* pMergeFromServerProperties,
                                                OSCMN_sServerPropertiesType* pMergeToServerProperties) {
    // Must pass before the dereference below. It also ensures that the preferred index is either
    // kNoMember or a selected member.
    std::int32_t rc = check_merge_arguments(pLogContext, preferredTeamMemberIndex, bitMaskOfTeamMembers,
                                            pMergeFromServerProperties, "pMergeFromServerProperties",
                                            pMergeToServerProperties, "pMergeToServerProperties");
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    OSCMN_sServerPropertiesType& to = *pMergeToServerProperties;
    bool first = true;
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(bitMaskOfTeamMembers, i)) continue;
        const OSCMN_sServerPropertiesType& from = pMergeFromServerProperties[i];
        // Independent of first, since the preferred member may come anywhere in the order. If no
        // selected index matches, these fields keep what the caller had in them.
        if (i == preferredTeamMemberIndex) {
            to.SoftwareVersion = from.SoftwareVersion;
            to.SerialNumber = from.SerialNumber;
            to.ManagementAddress = from.ManagementAddress;
            to.SystemTimeUTC = from.SystemTimeUTC;
            to.SystemTimeLocal = from.SystemTimeLocal;
            std::memcpy(to.Reserved, from.Reserved, sizeof to.Reserved);  // carried, not interpreted
        }
        merge_keep_lowest(first, to.NegotiatedProtocolVersion, from.NegotiatedProtocolVersion);
        merge_keep_lowest(first, to.FreeCommandSessions, from.FreeCommandSessions);
        merge_keep_lowest(first, to.FreeOriginCopySessions, from.FreeOriginCopySessions);
        merge_keep_lowest(first, to.OriginCopySessionsLimit, from.OriginCopySessionsLimit);
        merge_keep_lowest(first, to.FreeDataSessions, from.FreeDataSessions);
        merge_keep_lowest(first, to.DataSessionsLimit, from.DataSessionsLimit);
        // The last argument sets the direction: false is what the capability flags use, where one
        // member without the flag clears it, while fields that report a restriction pass true.
        merge_bool(first, to.ObjectLockResourcesUnavailable, from.ObjectLockResourcesUnavailable, true);
        if (first) to.NumObjectStores = 1;  // a team presents exactly one store
        merge_keep_lowest(first, to.FreeObjectStores, from.FreeObjectStores);
        merge_keep_lowest(first, to.FreeDedupeStores, from.FreeDedupeStores);
        merge_accumulate(first, to.DiskCapacity, from.DiskCapacity);
        merge_accumulate(first, to.DiskSpaceFree, from.DiskSpaceFree);
        merge_bool(first, to.CanClientCreateObjectStores, from.CanClientCreateObjectStores, false);
        merge_bool(first, to.CanClientSetServerProperties, from.CanClientSetServerProperties, false);
        merge_bool(first, to.CanClientManageClientPermissions, from.CanClientManageClientPermissions, false);
        merge_blackout_policy(first, to.CopyJobBlackoutPolicy, from.CopyJobBlackoutPolicy);
        merge_throttle_policy(first, to.CopyJobThrottlePolicy, from.CopyJobThrottlePolicy);
        merge_bool(first, to.IsCurrentlyInCopyJobBlackout, from.IsCurrentlyInCopyJobBlackout, true);
        // Zero means no throttle, so a plain minimum would let an unthrottled member hide
        // another's limit.
        merge_keep_lowest_zero_is_infinity(first, to.CurrentCopyJobThrottleBytesPerSecond,
                                           from.CurrentCopyJobThrottleBytesPerSecond);
        merge_bool(first, to.IsClientPermissionsCheckingEnabled, from.IsClientPermissionsCheckingEnabled, false);
        merge_bool(first, to.IsServerStorageEncrypted, from.IsServerStorageEncrypted, false);
        // Cleared after the last field, so that the helpers above all seed from the same member.
        first = false;
    }
    // A nonzero set with no index below kMembers passes the argument check and ends here.
    if (first) return no_member_processed(pLogContext);
    // The stride is the size of the whole properties record, because each member's capabilities
    // lie inside one. Element 0 only supplies the base address, whether or not member 0 is
    // selected.
    rc = osCltTeamPrv_MergeServerCapabilitiesInternal(
        pLogContext, preferredTeamMemberIndex, bitMaskOfTeamMembers, &pMergeFromServerProperties[0].ServerCapabilities,
        &to.ServerCapabilities, sizeof(OSCMN_sServerPropertiesType));
    return rc;
}
