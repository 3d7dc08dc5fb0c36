// A teamed store's record merged from its members' records.
#include <cstddef>

#include "teaming_private.hpp"

namespace {
// Folds the per-member copies of a store record into one record, either one part at a time or as a
// whole. Each public function passes its arguments through check_merge_arguments and stops if that
// reports an error, then the member indexes are walked and those outside the mask skipped. The
// three internal helpers merge one part each and take a base pointer plus a stride, so the same
// loops serve a plain array of parts and parts embedded in an array of whole stores. The
// whole-store merge settles its own fields first and then runs the three helpers over the same
// mask.
constexpr const char* kSrc = "merge_store.cpp";
using namespace osclt_team;

// Reads element i of an array whose elements lie stride bytes apart. The arithmetic is done on
// bytes, so T may be smaller than the stride: with a stride of 200 and i = 3 the result lies 600
// bytes past base, whatever the size of T. base must point at member 0's T, and i is the member's
// own index, not its rank within the set.
template <class T>
const T& at(const void* base, std::size_t stride, std::uint32_t i) {
    return *reinterpret_cast<const T*>(static_cast<const unsigned char*>(base) + stride * i);
}

// The target is not cleared beforehand, so first, true just for the lowest index in the set, is
// what tells merge_bool that the old content of the target does not count. A set with no member
// below kMembers leaves the target untouched and yields the result of no_member_processed.
std::int32_t capabilities_internal(const OSCLTTBL_sLogContextType* pLogContext, std::uint64_t set, const void* from,
                                   std::size_t stride, OSCMN_sObjectStoreCapabilitiesType* to) {
    bool first = true;
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(set, i)) continue;
        const auto& f = at<OSCMN_sObjectStoreCapabilitiesType>(from, stride, i);
        merge_bool(first, to->SupportStorageModeVariableBlockDedupe, f.SupportStorageModeVariableBlockDedupe, false);
        merge_bool(first, to->SupportStorageModeFixedBlockDedupe, f.SupportStorageModeFixedBlockDedupe, false);
        merge_bool(first, to->SupportStorageModeNoDedupe, f.SupportStorageModeNoDedupe, false);
        merge_bool(first, to->SupportWriteSparse, f.SupportWriteSparse, false);
        merge_bool(first, to->SupportWriteInPlace, f.SupportWriteInPlace, false);
        merge_bool(first, to->SupportRawReadWrite, f.SupportRawReadWrite, false);
        merge_bool(first, to->SupportMultipleObjectOpeners, f.SupportMultipleObjectOpeners, false);
        merge_bool(first, to->SupportMultipleObjectWriters, f.SupportMultipleObjectWriters, false);
        merge_bool(first, to->SupportCloneExtent, f.SupportCloneExtent, false);
        // Cleared after the last field, because the merges above must see the same value
        // throughout one member's pass.
        first = false;
    }
    return first ? no_member_processed(pLogContext) : OSCLT_ERR_SUCCESS;
}

// Same walk as the capabilities merge, but the fields follow different rules: some are accumulated
// over the members, others take one member's value. A new field needs a choice between the two,
// according to whether the members hold shares of a quantity or repeat the same one.
std::int32_t status_internal(const OSCLTTBL_sLogContextType* pLogContext, std::uint64_t set, const void* from,
                             std::size_t stride, OSCMN_sObjectStoreStatusType* to) {
    bool first = true;
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(set, i)) continue;
        const auto& f = at<OSCMN_sObjectStoreStatusType>(from, stride, i);
        merge_keep_lowest(first, to->UserDataSize, f.UserDataSize);
        merge_accumulate(first, to->UserDataStored, f.UserDataStored);
        merge_accumulate(first, to->DedupedDataSizeOnDisk, f.DedupedDataSizeOnDisk);
        merge_accumulate(first, to->DedupeMetaSizeOnDisk, f.DedupeMetaSizeOnDisk);
        merge_accumulate(first, to->DatabaseSizeOnDisk, f.DatabaseSizeOnDisk);
        merge_accumulate(first, to->ScratchPadSizeOnDisk, f.ScratchPadSizeOnDisk);
        // Not accumulated: a teamed object has a record on each of its holders, so adding the
        // counts would count it once per holder. Two members that both hold the same 5 objects
        // should give 5, not 10.
        merge_keep_highest(first, to->NumObjects, f.NumObjects);
        merge_keep_highest(first, to->NumDataJobs, f.NumDataJobs);
        merge_accumulate(first, to->NumOriginCopyJobs, f.NumOriginCopyJobs);
        merge_accumulate(first, to->NumDestinationCopyJobs, f.NumDestinationCopyJobs);
        merge_bool(first, to->IsOnline, f.IsOnline, false);
        merge_health_status_level(first, to->HealthStatusLevel, f.HealthStatusLevel);
        merge_health_status(first, to->HealthStatus, f.HealthStatus);
        first = false;
    }
    if (first) return no_member_processed(pLogContext);
    // Has to follow the loop, since both inputs change until the last member is merged. The ratio
    // comes from the merged totals; the members' own ratios are not read, as averaging them would
    // give a nearly empty member the same weight as a full one.
    to->DedupeRatioTimesTen = safe_average(10, to->UserDataStored, to->DedupedDataSizeOnDisk);
    return OSCLT_ERR_SUCCESS;
}

// The identity fields are copied from one member and not combined, so a UUID and the mask that
// goes with it stay a matching pair.
std::int32_t teaming_internal(const OSCLTTBL_sLogContextType* pLogContext, std::uint8_t preferred, std::uint64_t set,
                              const void* from, std::size_t stride, OSCMN_sObjectStoreTeamingType* to) {
    bool first = true;
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(set, i)) continue;
        // Reached only if the preferred index is itself in the set; otherwise these four fields
        // keep what the target already held, while the function still reports success for the
        // other members.
        if (i == preferred) {
            const auto& f = at<OSCMN_sObjectStoreTeamingType>(from, stride, i);
            to->TeamedObjectStoreUUID = f.TeamedObjectStoreUUID;
            to->CreationTeamMemberBitMask = f.CreationTeamMemberBitMask;
            to->LastModifiedUUID = f.LastModifiedUUID;
            to->LastModifiedTeamMemberBitMask = f.LastModifiedTeamMemberBitMask;
        }
        // The merged record stands for the whole team, so it carries no member's own index.
        if (first) to->TeamMemberIndex = 0;
        first = false;
    }
    return first ? no_member_processed(pLogContext) : OSCLT_ERR_SUCCESS;
}
}  // namespace

// The source is an array indexed by member, with parts packed back to back, hence the plain sizeof
// as stride. The preferred index matters here just for the argument check.
std::int32_t osCltTeamPrv_MergeObjectStoreCapabilities(const OSCLTTBL_sLogContextType* pLogContext,
                                                       std::uint8_t preferredTeamMemberIndex,
                                                       std::uint64_t bitMaskOfTeamMembers,
                                                       const OSCMN_sObjectStoreCapabilitiesType* pMergeFromObjectStoreCapabilities,
                                                       OSCMN_sObjectStoreCapabilitiesType* pMergeToObjectStoreCapabilities) {
    const std::int32_t rc = check_merge_arguments(pLogContext, preferredTeamMemberIndex, bitMaskOfTeamMembers,
                                                  pMergeFromObjectStoreCapabilities, "pMergeFromObjectStoreCapabilities",
                                                  pMergeToObjectStoreCapabilities, "pMergeToObjectStoreCapabilities");
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    return capabilities_internal(pLogContext, bitMaskOfTeamMembers, pMergeFromObjectStoreCapabilities,
                                 sizeof(OSCMN_sObjectStoreCapabilitiesType), pMergeToObjectStoreCapabilities);
}

std::int32_t osCltTeamPrv_MergeObjectStoreStatus(const OSCLTTBL_sLogContextType* pLogContext,
                                                 std::uint8_t preferredTeamMemberIndex, std::uint64_t bitMaskOfTeamMembers,
                                                 const OSCMN_sObjectStoreStatusType* pMergeFromObjectStoreStatus,
                                                 OSCMN_sObjectStoreStatusType* pMergeToObjectStoreStatus) {
    const std::int32_t rc = check_merge_arguments(pLogContext, preferredTeamMemberIndex, bitMaskOfTeamMembers,
                                                  pMergeFromObjectStoreStatus, "pMergeFromObjectStoreStatus",
                                                  pMergeToObjectStoreStatus, "pMergeToObjectStoreStatus");
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    return status_internal(pLogContext, bitMaskOfTeamMembers, pMergeFromObjectStoreStatus,
                           sizeof(OSCMN_sObjectStoreStatusType), pMergeToObjectStoreStatus);
}

std::int32_t osCltTeamPrv_MergeObjectStoreTeaming(const OSCLTTBL_sLogContextType* pLogContext,
                                                  std::uint8_t preferredTeamMemberIndex, std::uint64_t bitMaskOfTeamMembers,
                                                  const OSCMN_sObjectStoreTeamingType* pMergeFromObjectStoreTeaming,
                                                  OSCMN_sObjectStoreTeamingType* pMergeToObjectStoreTeaming) {
    const std::int32_t rc = check_merge_arguments(pLogContext, preferredTeamMemberIndex, bitMaskOfTeamMembers,
                                                  pMergeFromObjectStoreTeaming, "pMergeFromObjectStoreTeaming",
                                                  pMergeToObjectStoreTeaming, "pMergeToObjectStoreTeaming");
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    return teaming_internal(pLogContext, preferredTeamMemberIndex, bitMaskOfTeamMembers, pMergeFromObjectStoreTeaming,
                            sizeof(OSCMN_sObjectStoreTeamingType), pMergeToObjectStoreTeaming);
}

// Merges a whole store record in two stages: the top-level fields in this loop, then the three
// embedded parts through the helpers. The target is written in place as the merge goes on, so
// callers should use it only after a success.
std::int32_t osCltTeamPrv_MergeObjectStore(const OSCLTTBL_sLogContextType* pLogContext,
                                           std::uint8_t preferredTeamMemberIndex, std::uint64_t bitMaskOfTeamMembers,
                                           const OSCMN_sObjectStoreType* pMergeFromObjectStore,
                                           OSCMN_sObjectStoreType* pMergeToObjectStore) {
    std::int32_t rc = check_merge_arguments(pLogContext, preferredTeamMemberIndex, bitMaskOfTeamMembers,
                                            pMergeFromObjectStore, "pMergeFromObjectStore", pMergeToObjectStore,
                                            "pMergeToObjectStore");
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    OSCMN_sObjectStoreType& to = *pMergeToObjectStore;
    bool first = true;
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(bitMaskOfTeamMembers, i)) continue;
        const OSCMN_sObjectStoreType& from = pMergeFromObjectStore[i];
        if (first) to.Id = 0;
        merge_config_state(first, to.ConfigState, from.ConfigState);
        merge_keep_lowest(first, to.Version, from.Version);
        merge_keep_lowest(first, to.SecureEraseOverwriteCount, from.SecureEraseOverwriteCount);
        // Key, dates and policies cannot be blended field by field without producing a policy that
        // no member has, so they come as one group from the preferred member.
        if (i == preferredTeamMemberIndex) {
            to.Key = from.Key;
            to.Description = from.Description;
            // Left open by the merge rules: the preferred member's, like the other policies.
            to.ObjectStoreSecurityMode = from.ObjectStoreSecurityMode;
            to.CreationDateUTC = from.CreationDateUTC;
            to.LastModifiedDateUTC = from.LastModifiedDateUTC;
            to.WritePolicy = from.WritePolicy;
            to.QuotaPolicy = from.QuotaPolicy;
            to.JobRetentionPolicy = from.JobRetentionPolicy;
            to.StorageEncryptionPolicy = from.StorageEncryptionPolicy;
            to.TeamingPolicy = from.TeamingPolicy;
        }
        first = false;
    }
    if (first) return no_member_processed(pLogContext);
    // The embedded parts are a whole store apart, so this stride goes with the address of member
    // 0's part. For i = 2 the helper then lands on the same part inside pMergeFromObjectStore[2];
    // the part's own size would land inside the wrong record.
    constexpr std::size_t kStride = sizeof(OSCMN_sObjectStoreType);
    rc = capabilities_internal(pLogContext, bitMaskOfTeamMembers, &pMergeFromObjectStore[0].Capabilities, kStride,
                               &to.Capabilities);
    if (rc == OSCLT_ERR_SUCCESS)
        rc = status_internal(pLogContext, bitMaskOfTeamMembers, &pMergeFromObjectStore[0].Status, kStride, &to.Status);
    if (rc == OSCLT_ERR_SUCCESS)
        rc = teaming_internal(pLogContext, preferredTeamMemberIndex, bitMaskOfTeamMembers,
                              &pMergeFromObjectStore[0].ObjectStoreTeaming, kStride, &to.ObjectStoreTeaming);
    if (rc != OSCLT_ERR_SUCCESS) TEAM_LOG_FAIL(pLogContext, rc);
    return rc;
}
