// Whether requested store policies are within what the team's appliances can do.
#include "teaming_private.hpp"

namespace {
// Compares the policies asked for a store with the server's capability record and answers yes or
// no. The checks run in a fixed sequence: write bandwidth, quotas, job retention, teaming, segment
// duplication, then encryption. The first mismatch writes one error line and returns false, so a
// request with several problems reports just the earliest. Nothing is written back to the policies
// or the capabilities.
constexpr const char* kSrc = "policy_checks.cpp";

// One storage mode with high bandwidth writes is enough. The caller passes no storage mode, so a
// true result does not say which of the three modes has the support.
bool teaming_high_bandwidth_write(const OSCMN_sServerCapabilitiesType& c) {
    return c.SupportTeamingDataSessionModesForStorageModeVariableBlock.SupportHighBWWrite ||
           c.SupportTeamingDataSessionModesForStorageModeFixedBlock.SupportHighBWWrite ||
           c.SupportTeamingDataSessionModesForStorageModeNoDedupe.SupportHighBWWrite;
}
}  // namespace

bool osCltTeamPrv_CheckPoliciesAgainstCapabilities(const OSCLTTBL_sLogContextType* pLogContext,
                                                   const OSCMN_sWritePolicyType* pWritePolicy,
                                                   const OSCMN_sQuotaPolicyType* pQuotaPolicy,
                                                   const OSCMN_sJobRetentionPolicyType* pJobRetentionPolicy,
                                                   const OSCMN_sTeamingPolicyType* pTeamingPolicy,
                                                   const OSCMN_sStorageEncryptionPolicyType* pStorageEncryptionPolicy,
                                                   const OSCMN_sServerCapabilitiesType* pServerCapabilities) {
    // This dereference comes before any check, so the capabilities pointer must not be null. The
    // same holds for the write, quota, retention and teaming policies; only the encryption policy
    // may be null.
    const OSCMN_sServerCapabilitiesType& caps = *pServerCapabilities;
    if (pWritePolicy->WriteBandwidthMode != OSCMN_WRITEBANDWIDTHMODE_LOW_ONLY && !teaming_high_bandwidth_write(caps)) {
        TEAM_LOG_ERROR(pLogContext, "The write bandwidth mode of %d is not supported.",
                       static_cast<int>(pWritePolicy->WriteBandwidthMode));
        return false;
    }
    // A limit of 0 asks for no quota and passes whatever the server supports.
    if (pQuotaPolicy->UserDataSizeLimit != 0 && !caps.SupportUserDataSizeQuotas) {
        TEAM_LOG_ERROR(pLogContext, "Having a non-zero UserDataSizeLimit of %lu is not supported.",
                       static_cast<unsigned long>(pQuotaPolicy->UserDataSizeLimit));
        return false;
    }
    if (pQuotaPolicy->DedupedDataSizeOnDiskLimit != 0 && !caps.SupportDedupedDataSizeOnDiskQuotas) {
        TEAM_LOG_ERROR(pLogContext, "Having a non-zero DedupedDataSizeOnDiskLimit of %lu is not supported.",
                       static_cast<unsigned long>(pQuotaPolicy->DedupedDataSizeOnDiskLimit));
        return false;
    }
    // One log call serves all rows, so each message must take exactly two %lu values: the
    // requested days, then the maximum. Row order decides which excess is reported first.
    const struct {
        std::uint64_t days;
        const char* message;
    } retentions[] = {
        {pJobRetentionPolicy->DataJobRetentionDays, "DataJobRetentionDays of %lu is greater than MaximumJobRetentionPeriod of %lu."},
        {pJobRetentionPolicy->OriginCopyJobRetentionDays,
         "OriginCopyJobRetentionDays of %lu is greater than MaximumJobRetentionPeriod of %lu."},
        {pJobRetentionPolicy->DestinationCopyJobRetentionDays,
         "DestinationCopyJobRetentionDays of %lu is greater than MaximumJobRetentionPeriod of %lu."},
    };
    for (const auto& r : retentions) {
        // The maximum itself is allowed: with a maximum of 30, 30 days passes and 31 fails. With a
        // maximum of 0, only 0 days passes.
        if (r.days <= caps.MaximumJobRetentionPeriod) continue;
        TEAM_LOG_ERROR(pLogContext, r.message, static_cast<unsigned long>(r.days),
                       static_cast<unsigned long>(caps.MaximumJobRetentionPeriod));
        return false;
    }
    if (pTeamingPolicy->IsTeamed && !caps.SupportTeaming) {
        TEAM_LOG_ERROR(pLogContext, "pTeamingPolicy->IsTeamed is true but pServerCapabilities->SupportTeaming is false.");
        return false;
    }
    const OSCMN_sTeamCapabilitiesType& team = pTeamingPolicy->TeamCapabilities;
    // Each message must hold two %s places for the shared log call below.
    const struct {
        bool wanted;
        bool offered;
        const char* message;
    } capabilities[] = {
        {team.AllowAddTeamMembers, caps.SupportTeamingAddTeamMembers,
         "pTeamingPolicy->TeamCapabilities.AllowAddTeamMembers is true but Server or Client Capabilities (%s, %s) is false."},
        {team.AllowRemoveTeamMembers, caps.SupportTeamingRemoveTeamMembers,
         "pTeamingPolicy->TeamCapabilities.AllowRemoveTeamMembers is true but Server or Client Capabilities (%s, %s) is "
         "false."},
        {team.AllowDegradedOperation, caps.SupportTeamingDegradedOperation,
         "pTeamingPolicy->TeamCapabilities.AllowDegradedOperation is true but Server or Client Capabilities (%s, %s) is "
         "false."},
        {team.AllowRedundancy, caps.SupportTeamingRedundancy,
         "pTeamingPolicy->TeamCapabilities.AllowRedundancy is true but Server or Client Capabilities (%s, %s) is false."},
    };
    // These flags are compared even when IsTeamed is false, so a store outside a team can still be
    // refused for one.
    for (const auto& c : capabilities) {
        if (!c.wanted || c.offered) continue;
        // The fixed words fit because only a flag the server lacks gets here: "No" is the server's
        // side, "Yes" the client's.
        TEAM_LOG_ERROR(pLogContext, c.message, "No", "Yes");
        return false;
    }
    // This compares the policy with itself, not with the server. A SegmentDuplication of 1 without
    // AllowRedundancy fails even where the server supports redundancy.
    if (!team.AllowRedundancy && pTeamingPolicy->RoutingProperties.SegmentDuplication != 0) {
        TEAM_LOG_ERROR(pLogContext,
                       "Store SegmentDuplication is non-zero (%lu), but pTeamingPolicy->TeamCapabilities.AllowRedundancy "
                       "is false.",
                       static_cast<unsigned long>(pTeamingPolicy->RoutingProperties.SegmentDuplication));
        return false;
    }
    // A null policy counts as no request for encryption; the null test must stay first.
    if (pStorageEncryptionPolicy != nullptr && pStorageEncryptionPolicy->IsStoreEncrypted &&
        !caps.SupportPerStoreEncryptedStorage) {
        TEAM_LOG_ERROR(pLogContext,
                       "pStorageEncryptionPolicy->IsStoreEncrypted is true but "
                       "pServerCapabilities->SupportPerStoreEncryptedStorage is false.");
        return false;
    }
    return true;
}
