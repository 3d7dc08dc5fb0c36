// A teamed data job's record merged from its members' records, and the members' agreement
// on the job's identity.
#include "teaming_private.hpp"

std::int32_t osCltTeamPrv_MergeObjectDataJobTeamingViaPointers(
    const OSCLTTBL_sLogContextType* pLogContext, std::uint8_t preferredTeamMemberIndex,
    std::uint64_t bitMaskOfTeamMembers, const OSCMN_sObjectDataJobTeamingType* const* pMergeFromObjectDataJobTeaming,
    OSCMN_sObjectDataJobTeamingType* pMergeToObjectDataJobTeaming);
std::int32_t osCltTeamPrv_MergeObjectDataJobViaPointers(const OSCLTTBL_sLogContextType* pLogContext,
                                                        std::uint8_t preferredTeamMemberIndex,
                                                        std::uint64_t bitMaskOfTeamMembers,
                                                        const OSCMN_sObjectDataJobType* const* pMergeFromObjectDataJob,
                                                        OSCMN_sObjectDataJobType* pMergeToObjectDataJob);
std::int32_t osCltTeamPrv_CalcObjectDataJobTeamingListConsistencyStatus(
    const OSCLTTBL_sLogContextType* pLogContext, std::uint64_t bitMaskOfTeamMembers,
    const OSCMN_sObjectDataJobType* const* pObjectDataJob,
    OSCLT_sObjectDataJobTeamingListConsistencyStatusType* pObjectDataJobTeamingListConsistencyStatusEntry);

namespace {
constexpr const char* kSrc = "merge_data_job.cpp";
using namespace osclt_team;
}  // namespace

// Takes the preferred member's teaming record whole instead of combining fields; differences
// between the members are reported by osCltTeamPrv_CalcObjectDataJobTeamingListConsistencyStatus.
// The output is written only after the loop, so a null record leaves it unchanged.
std::int32_t osCltTeamPrv_MergeObjectDataJobTeamingViaPointers(
    const OSCLTTBL_sLogContextType* pLogContext, std::uint8_t preferredTeamMemberIndex,
    std::uint64_t bitMaskOfTeamMembers, const OSCMN_sObjectDataJobTeamingType* const* pMergeFromObjectDataJobTeaming,
    OSCMN_sObjectDataJobTeamingType* pMergeToObjectDataJobTeaming) {
    std::int32_t rc = check_merge_arguments(pLogContext, preferredTeamMemberIndex, bitMaskOfTeamMembers,
                                            pMergeFromObjectDataJobTeaming, "pMergeFromObjectDataJobTeaming",
                                            pMergeToObjectDataJobTeaming, "pMergeToObjectDataJobTeaming");
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    bool processed = false;
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(bitMaskOfTeamMembers, i)) continue;
        // A null record fails the merge even for a member whose content would not be used, as the
        // set claims that this member answered.
        if (pMergeFromObjectDataJobTeaming[i] == nullptr) {
            TEAM_LOG_ERROR(pLogContext, "pMergeFromObjectDataJobTeaming is NULL for team member %u.", i);
            return TEAM_FAIL(pLogContext, OSCLT_CLTERR_NULL_PARAMETER);
        }
        processed = true;
    }
    // Still false when the set has no bit for a member slot; nothing may be copied then.
    if (!processed) return no_member_processed(pLogContext);
    *pMergeToObjectDataJobTeaming = *pMergeFromObjectDataJobTeaming[preferredTeamMemberIndex];
    return OSCLT_ERR_SUCCESS;
}

// Fills the merged job in two stages: the loop takes descriptive fields from the preferred member
// and combines status, sizes and flags over the whole set, then three nested merges handle the
// sub-records. The output is written as the loop runs, so after a failure it may be partly filled
// and must not be used.
std::int32_t osCltTeamPrv_MergeObjectDataJobViaPointers(const OSCLTTBL_sLogContextType* pLogContext,
                                                        std::uint8_t preferredTeamMemberIndex,
                                                        std::uint64_t bitMaskOfTeamMembers,
                                                        const OSCMN_sObjectDataJobType* const* pMergeFromObjectDataJob,
                                                        OSCMN_sObjectDataJobType* pMergeToObjectDataJob) {
    std::int32_t rc = check_merge_arguments(pLogContext, preferredTeamMemberIndex, bitMaskOfTeamMembers,
                                            pMergeFromObjectDataJob, "pMergeFromObjectDataJob", pMergeToObjectDataJob,
                                            "pMergeToObjectDataJob");
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    OSCMN_sObjectDataJobType& to = *pMergeToObjectDataJob;
    // These arrays are indexed by team member index, not packed, because the nested merges receive
    // the same bit mask and preferred index. Slots outside the set stay null.
    const OSCMN_sJobStatisticsType* jobStatistics[kMembers]{};
    const OSCMN_sClientPipelineStatisticsType* pipelineStatistics[kMembers]{};
    const OSCMN_sObjectDataJobTeamingType* teaming[kMembers]{};
    std::uint32_t counter = 0;
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(bitMaskOfTeamMembers, i)) continue;
        const OSCMN_sObjectDataJobType* from = pMergeFromObjectDataJob[i];
        if (from == nullptr) {
            TEAM_LOG_ERROR(pLogContext, "pMergeFromObjectDataJob is NULL for team member %u.", i);
            return TEAM_FAIL(pLogContext, OSCLT_CLTERR_NULL_PARAMETER);
        }
        // True only for the lowest-indexed member in the set, which need not be the preferred one.
        // The merge helpers below use it to tell the first value from later ones.
        const bool first = counter++ == 0;
        // Each member numbers the job with its own id, so no single id fits the merged record. The
        // members' ids are kept in the consistency status entry instead.
        to.DataJobId = 0;
        // These fields describe the job and are not combined, so they come from one member
        // together. The preferred member has to be in the set, or they would keep what the output
        // held before.
        if (i == preferredTeamMemberIndex) {
            to.ObjectKey = from->ObjectKey;
            to.JobReference = from->JobReference;
            to.DebugInfo = from->DebugInfo;
            to.JobReceivedFromCredentials = from->JobReceivedFromCredentials;
            to.JobReceivedFromAddress = from->JobReceivedFromAddress;
            to.JobStartedDateUTC = from->JobStartedDateUTC;
            to.JobStoppedDateUTC = from->JobStoppedDateUTC;
            to.TransportProtocol = from->TransportProtocol;
        }
        // From here on each member in the set contributes, whether preferred or not.
        merge_ranked(first, to.JobStatus, from->JobStatus, rank_job_status);
        merge_keep_nonzero(first, to.JobStatusCode, from->JobStatusCode);
        merge_keep_lowest(first, to.JobObjectDataSize, from->JobObjectDataSize);
        merge_accumulate(first, to.JobObjectDataStored, from->JobObjectDataStored);
        merge_ranked(first, to.JobCancellationReason, from->JobCancellationReason, rank_job_reason);
        merge_bool(first, to.PayloadChecksumsDisabled, from->PayloadChecksumsDisabled, true);
        merge_bool(first, to.BodyAndPayloadCompressionEnabled, from->BodyAndPayloadCompressionEnabled, false);
        // Only addresses are collected, so the members' records must stay in place until the
        // nested merges below have returned.
        jobStatistics[i] = &from->JobStatistics;
        pipelineStatistics[i] = &from->ClientPipelineStatistics;
        teaming[i] = &from->DataJobTeaming;
    }
    if (counter == 0) return no_member_processed(pLogContext);
    // Each nested merge runs only if the one before succeeded, and the first error is the one
    // returned.
    rc = osCltTeamPrv_MergeJobStatisticsViaPointers(pLogContext, preferredTeamMemberIndex, bitMaskOfTeamMembers,
                                                    jobStatistics, &to.JobStatistics);
    if (rc == OSCLT_ERR_SUCCESS)
        rc = osCltTeamPrv_MergeClientPipelineStatisticsViaPointers(pLogContext, preferredTeamMemberIndex,
                                                                   bitMaskOfTeamMembers, pipelineStatistics,
                                                                   &to.ClientPipelineStatistics);
    if (rc == OSCLT_ERR_SUCCESS)
        rc = osCltTeamPrv_MergeObjectDataJobTeamingViaPointers(pLogContext, preferredTeamMemberIndex,
                                                               bitMaskOfTeamMembers, teaming, &to.DataJobTeaming);
    return rc;
}

// Records each member's job id and compares the members' teaming data with that of the first
// member in the set. Disagreement is reported through the flags of the entry, not the return
// value; only a set without members is an error.
std::int32_t osCltTeamPrv_CalcObjectDataJobTeamingListConsistencyStatus(
    const OSCLTTBL_sLogContextType* pLogContext, std::uint64_t bitMaskOfTeamMembers,
    const OSCMN_sObjectDataJobType* const* pObjectDataJob,
    OSCLT_sObjectDataJobTeamingListConsistencyStatusType* pObjectDataJobTeamingListConsistencyStatusEntry) {
    OSCLT_sObjectDataJobTeamingListConsistencyStatusType& e = *pObjectDataJobTeamingListConsistencyStatusEntry;
    e.ListTeamMemberBitMask = bitMaskOfTeamMembers;
    e.BitMaskInconsistency = false;
    const OSCMN_sObjectDataJobTeamingType* reference = nullptr;
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        // All ones marks a slot whose member is not in the set, so an id of 0 can still be told
        // from no id.
        e.TeamMemberObjectDataJobIds[i] = ~std::uint64_t{0};
        if (!in_set(bitMaskOfTeamMembers, i)) continue;
        // The record is used without a null test, so the caller must supply one for each member in
        // the set.
        const OSCMN_sObjectDataJobType& job = *pObjectDataJob[i];
        e.TeamMemberObjectDataJobIds[i] = job.DataJobId;
        const OSCMN_sObjectDataJobTeamingType& t = job.DataJobTeaming;
        // This flag compares with the set that was passed in, JobBitMaskInconsistency below with
        // the first member's record. If the set is 0x7 and all three jobs carry 0x3, this one is
        // raised while the other stays false.
        if (t.JobTeamMemberBitMask != bitMaskOfTeamMembers) e.BitMaskInconsistency = true;
        // The first member becomes the reference, and the two flags that depend on a reference are
        // cleared here. They are not written at all if the set is empty, which the error return
        // covers.
        if (reference == nullptr) {
            reference = &t;
            e.TeamedDataJobUUIDInconsistency = false;
            e.JobBitMaskInconsistency = false;
            continue;
        }
        if (!osCltRelOps_IsEqualTeamingUUID(&t.TeamedDataJobUUID, &reference->TeamedDataJobUUID))
            e.TeamedDataJobUUIDInconsistency = true;
        if (t.JobTeamMemberBitMask != reference->JobTeamMemberBitMask) e.JobBitMaskInconsistency = true;
    }
    if (reference == nullptr) {
        TEAM_LOG_ERROR(pLogContext, "Failed to find first checkee");
        return TEAM_FAIL(pLogContext, OSCLT_ERR_INTERNAL_ERROR);
    }
    return OSCLT_ERR_SUCCESS;
}
