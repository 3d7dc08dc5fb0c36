// Statistics records of several members merged into one, one rule per field.
#include <algorithm>
#include <cstddef>
#include <iterator>

#include "teaming_private.hpp"

namespace {
// Merges the statistics records of the selected team members into one output record. Calls that
// take an array are turned into calls that take pointers, and these share one walk: check the
// arguments, visit the members of the set in rising index order, apply the field rules to each,
// then run a closing step. A rule sums a value, keeps the lowest or highest, averages it, or takes
// the preferred member's. The job and client pipeline merges gather pointers to nested records
// during the walk and merge those in the closing step. Ratios and throughputs are derived last,
// because they need the merged totals. Bid space records are summed in a loop of their own.
constexpr const char* kSrc = "merge_statistics.cpp";

using namespace osclt_team;

// Pointer form of every statistics merge: the argument checks, then the walk over the
// set calling step(first, record) per member, then finish(membersMerged).
template <class T, class Step, class Finish>
std::int32_t merge_via_pointers(const OSCLTTBL_sLogContextType* pLogContext, std::uint8_t preferred, std::uint64_t set,
                                const T* const* from, const char* fromName, T* to, const char* toName, Step step,
                                Finish finish) {
    // The preferred index is used here only for the checks. A step that treats the preferred
    // member differently captures the index itself and compares it with the i it is given.
    std::int32_t rc = check_merge_arguments(pLogContext, preferred, set, from, fromName, to, toName);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    std::uint32_t merged = 0;
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        // Entries outside the set are skipped before their pointer is looked at, so they may be
        // null. The job and client pipeline merges rely on this, since they fill their pointer
        // tables only for members in the set.
        if (!in_set(set, i)) continue;
        // A null entry for a selected member ends the merge at once, without the closing step.
        // Members with lower indexes have already been applied by then, so the output may be
        // partly written when this error is returned.
        if (from[i] == nullptr) {
            TEAM_LOG_ERROR(pLogContext, "%s is NULL for team member %u.", fromName, i);
            TEAM_LOG_FAIL(pLogContext, OSCLT_CLTERR_NULL_PARAMETER);
            return OSCLT_CLTERR_NULL_PARAMETER;
        }
        // The first flag means the first member visited, not index 0. With members 2 and 5 in the
        // set, the step gets true for 2 and false for 5, and the closing step gets 2 as the count.
        // Steps use the flag to start from a member's value instead of combining it with what the
        // output held before.
        step(merged == 0, i, *from[i]);
        ++merged;
    }
    // Returning here keeps the closing step from running with a count of zero, which the dedupe
    // averages use as their divisor.
    if (merged == 0) return no_member_processed(pLogContext);
    rc = finish(merged);
    if (rc != OSCLT_ERR_SUCCESS) TEAM_LOG_FAIL(pLogContext, rc);
    return rc;
}

// Closing step for merges that are complete once the last member has been visited.
constexpr auto kNoFinish = [](std::uint32_t) { return OSCLT_ERR_SUCCESS; };

// Array form: the same checks under the array's name, then the pointer form over
// pointers to the 64 records.
template <class T, class ViaPointers>
std::int32_t merge_array(const OSCLTTBL_sLogContextType* pLogContext, std::uint8_t preferred, std::uint64_t set,
                         const T* from, const char* fromName, T* to, const char* toName, ViaPointers viaPointers) {
    // The checks have to run before the table is built. The pointer form is handed the local
    // table, which is never null, so it could not notice that the array itself was missing.
    std::int32_t rc = check_merge_arguments(pLogContext, preferred, set, from, fromName, to, toName);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    const T* pointers[kMembers];
    // Every slot is filled, also for members outside the set, so the caller's array must span all
    // kMembers records. Only addresses are taken here; records outside the set are not read by the
    // walk. It also means that no slot is null when the pointer form looks at it.
    for (std::uint32_t i = 0; i < kMembers; ++i) pointers[i] = &from[i];
    rc = viaPointers(pointers);
    // The pointer form has its own failure logging, so an error from it is logged again at this
    // level.
    if (rc != OSCLT_ERR_SUCCESS) TEAM_LOG_FAIL(pLogContext, rc);
    return rc;
}

// Records whose fields are all uint64 and all merged by one rule.
template <class T>
constexpr std::size_t u64_count() {
    // This proves only that the size is a multiple of eight, not that each field is a uint64. Two
    // adjacent 32-bit fields would pass, yet summing them as one word could carry from one into
    // the other. Check the field types before using this with another record.
    static_assert(sizeof(T) % 8 == 0);
    return sizeof(T) / 8;
}
template <class T>
std::uint64_t* words(T& r) {
    // Views the record as an array of words, so that word w is the field at byte offset 8 * w.
    // Callers bound w by u64_count, or by kDedupeCounters for the dedupe record.
    return reinterpret_cast<std::uint64_t*>(&r);
}
template <class T>
const std::uint64_t* words(const T& r) {
    // Read-only counterpart, used for the source records.
    return reinterpret_cast<const std::uint64_t*>(&r);
}

template <class T>
void keep_preferred_whole(std::uint8_t preferred, std::uint32_t i, T& to, const T& from) {
    // Exactly one index matches, so the other members leave the output alone and the visiting
    // order does not matter. The copy covers the whole record, and memcpy requires that source and
    // output do not overlap.
    if (i == preferred) std::memcpy(&to, &from, sizeof to);
}

using Dedupe = OSCMN_sDedupeStatisticsType;
// The number of words in front of the nested extended record. Summing by word has to stop there,
// because the extended part has a version and an element count that follow other rules.
constexpr std::size_t kDedupeCounters = offsetof(Dedupe, ExtendedDedupeStatistics) / 8;
// Pins the layout: adding or removing a counter ahead of the extended record stops the build. When
// that happens, decide whether the new counter is a sum or belongs in kDedupeAveraged, then adjust
// the number.
static_assert(kDedupeCounters == 61);
// The ratios and averages: a mean over the members; every other counter is summed.
constexpr std::size_t kDedupeAveraged[] = {
    offsetof(Dedupe, ContainerDataReadCompressionRatioTimesTen) / 8,
    offsetof(Dedupe, AverageReadFragmentationTimesTen) / 8,
    offsetof(Dedupe, AverageContainerIndexesUsedTimesTen) / 8,
    offsetof(Dedupe, AverageContainerIndexCacheHitsTimesTen) / 8,
    offsetof(Dedupe, ContainerDataWrittenCompressionRatioTimesTen) / 8,
    offsetof(Dedupe, AverageWriteFragmentationTimesTen) / 8,
    offsetof(Dedupe, AverageSegmentFragmentationPreDefragTimesTen) / 8,
    offsetof(Dedupe, AverageSegmentDistributionPreDefragMeanTimesTen) / 8,
    offsetof(Dedupe, AverageMatchCandidatesTimesTen) / 8,
    offsetof(Dedupe, AverageMatchCandidatesFilteredTimesTen) / 8,
    offsetof(Dedupe, AverageMatchCandidatesUsedTimesTen) / 8,
    offsetof(Dedupe, AverageMatchCandidateCacheHitsTimesTen) / 8,
};

// A member's element count as far as the array holds elements.
std::uint64_t extended_count(const OSCMN_sExtendedDedupeStatisticsType& e) {
    // The count comes from the record and may exceed the array. A count three above the array's
    // size gives the array's size, while a smaller count is returned unchanged, including zero.
    return std::min<std::uint64_t>(e.NumStatisticsElements, OSCMN_MAX_EXTENDED_DEDUPE_STATISTICS_SIZE);
}

}  // namespace

// ---------------------------------------------------------------------------
// Transport
// ---------------------------------------------------------------------------
std::int32_t osCltTeamPrv_MergeTransportStatisticsViaPointers(
    const OSCLTTBL_sLogContextType* pLogContext, std::uint8_t preferredTeamMemberIndex, bool ifClientMerge,
    std::uint64_t bitMaskOfTeamMembers, const OSCMN_sTransportStatisticsType* const* pMergeFromTransportStatistics,
    OSCMN_sTransportStatisticsType* pMergeToTransportStatistics) {
    OSCMN_sTransportStatisticsType* to = pMergeToTransportStatistics;
    return merge_via_pointers(
        pLogContext, preferredTeamMemberIndex, bitMaskOfTeamMembers, pMergeFromTransportStatistics,
        "pMergeFromTransportStatistics", to, "pMergeToTransportStatistics",
        [&](bool first, std::uint32_t i, const OSCMN_sTransportStatisticsType& from) {
            // The version follows this rule in both modes, client merge or not: members at 8, 7
            // and 8 give 7. The job merge later bases a decision on this lowest value.
            merge_keep_lowest(first, to->NegotiatedProtocolVersion, from.NegotiatedProtocolVersion);
            constexpr std::size_t kTimes = u64_count<OSCMN_sTransportStatisticsType>();
            // Starts at 1 because word 0, the version, has just been merged by its own rule.
            // Including it would add versions up, turning 7 and 7 into 14, or replace the lowest
            // with the preferred member's.
            for (std::size_t w = 1; w < kTimes; ++w) {
                if (ifClientMerge) {
                    // In a client merge the remaining counters describe the preferred member
                    // alone. With 5 from the preferred member and 9 from another, the result is 5,
                    // where the summing branch gives 14.
                    if (i == preferredTeamMemberIndex) words(*to)[w] = words(from)[w];
                } else {
                    merge_accumulate(first, words(*to)[w], words(from)[w]);
                }
            }
        },
        kNoFinish);
}

std::int32_t osCltTeamPrv_MergeTransportStatistics(const OSCLTTBL_sLogContextType* pLogContext,
                                                   std::uint8_t preferredTeamMemberIndex,
                                                   std::uint64_t bitMaskOfTeamMembers,
                                                   const OSCMN_sTransportStatisticsType* pMergeFromTransportStatistics,
                                                   OSCMN_sTransportStatisticsType* pMergeToTransportStatistics) {
    // Passes false for the client merge flag, so the array form sums the counters. Taking them
    // from the preferred member is possible only by calling the pointer form directly.
    return merge_array(pLogContext, preferredTeamMemberIndex, bitMaskOfTeamMembers, pMergeFromTransportStatistics,
                       "pMergeFromTransportStatistics", pMergeToTransportStatistics, "pMergeToTransportStatistics",
                       [&](const OSCMN_sTransportStatisticsType* const* p) {
                           return osCltTeamPrv_MergeTransportStatisticsViaPointers(
                               pLogContext, preferredTeamMemberIndex, false, bitMaskOfTeamMembers, p,
                               pMergeToTransportStatistics);
                       });
}

// ---------------------------------------------------------------------------
// Scratchpad (server and client), callback and content-aware statistics
// ---------------------------------------------------------------------------
std::int32_t osCltTeamPrv_MergeServerScratchPadStatisticsViaPointers(
    const OSCLTTBL_sLogContextType* pLogContext, std::uint8_t preferredTeamMemberIndex,
    std::uint64_t bitMaskOfTeamMembers, const OSCMN_sServerScratchPadStatisticsType* const* pMergeFromScratchPadStatistics,
    OSCMN_sServerScratchPadStatisticsType* pMergeToScratchPadStatistics) {
    auto* to = pMergeToScratchPadStatistics;
    return merge_via_pointers(
        pLogContext, preferredTeamMemberIndex, bitMaskOfTeamMembers, pMergeFromScratchPadStatistics,
        "pMergeFromScratchPadStatistics", to, "pMergeToScratchPadStatistics",
        [&](bool first, std::uint32_t, const OSCMN_sServerScratchPadStatisticsType& from) {
            // Every word is summed over the members. The preferred index takes part in the
            // argument checks but has no influence on the values.
            for (std::size_t w = 0; w < u64_count<OSCMN_sServerScratchPadStatisticsType>(); ++w)
                merge_accumulate(first, words(*to)[w], words(from)[w]);
        },
        kNoFinish);
}

std::int32_t osCltTeamPrv_MergeServerScratchPadStatistics(
    const OSCLTTBL_sLogContextType* pLogContext, std::uint8_t preferredTeamMemberIndex,
    std::uint64_t bitMaskOfTeamMembers, const OSCMN_sServerScratchPadStatisticsType* pMergeFromScratchPadStatistics,
    OSCMN_sServerScratchPadStatisticsType* pMergeToScratchPadStatistics) {
    // The destination is captured by the lambda instead of being passed through merge_array, which
    // hands over nothing but the table of record pointers.
    return merge_array(pLogContext, preferredTeamMemberIndex, bitMaskOfTeamMembers, pMergeFromScratchPadStatistics,
                       "pMergeFromScratchPadStatistics", pMergeToScratchPadStatistics, "pMergeToScratchPadStatistics",
                       [&](const OSCMN_sServerScratchPadStatisticsType* const* p) {
                           return osCltTeamPrv_MergeServerScratchPadStatisticsViaPointers(
                               pLogContext, preferredTeamMemberIndex, bitMaskOfTeamMembers, p,
                               pMergeToScratchPadStatistics);
                       });
}

// Generates the pointer form and the array form for a record type taken whole from the preferred
// member. FROM and TO serve both as parameter names and, turned into strings, as the names given
// to the argument checks, so they must be written as the caller should see them in messages. The
// pointer form comes first because the array form calls it.
#define TEAM_KEEP_PREFERRED_MERGE(X, T, FROM, TO)                                                                      \
    std::int32_t osCltTeamPrv_Merge##X##StatisticsViaPointers(                                                         \
        const OSCLTTBL_sLogContextType* pLogContext, std::uint8_t preferredTeamMemberIndex,                            \
        std::uint64_t bitMaskOfTeamMembers, const T* const* FROM, T* TO) {                                             \
        return merge_via_pointers(                                                                                     \
            pLogContext, preferredTeamMemberIndex, bitMaskOfTeamMembers, FROM, #FROM, TO, #TO,                         \
            [&](bool, std::uint32_t i, const T& from) { keep_preferred_whole(preferredTeamMemberIndex, i, *TO, from); }, \
            kNoFinish);                                                                                                \
    }                                                                                                                  \
    std::int32_t osCltTeamPrv_Merge##X##Statistics(const OSCLTTBL_sLogContextType* pLogContext,                        \
                                                   std::uint8_t preferredTeamMemberIndex,                              \
                                                   std::uint64_t bitMaskOfTeamMembers, const T* FROM, T* TO) {         \
        return merge_array(pLogContext, preferredTeamMemberIndex, bitMaskOfTeamMembers, FROM, #FROM, TO, #TO,          \
                           [&](const T* const* p) {                                                                    \
                               return osCltTeamPrv_Merge##X##StatisticsViaPointers(                                    \
                                   pLogContext, preferredTeamMemberIndex, bitMaskOfTeamMembers, p, TO);                \
                           });                                                                                         \
    }

// The client scratchpad record is not summed like the server one: the preferred member's copy
// stands for the team. The other selected members must still supply a non-null record, since the
// shared walk checks each of them.
TEAM_KEEP_PREFERRED_MERGE(ScratchPad, OSCMN_sClientScratchPadStatisticsType, pMergeFromScratchPadStatistics,
                          pMergeToScratchPadStatistics)
TEAM_KEEP_PREFERRED_MERGE(Callback, OSCMN_sCallbackStatisticsType, pMergeFromCallbackStatistics,
                          pMergeToCallbackStatistics)
TEAM_KEEP_PREFERRED_MERGE(CA, OSCMN_sCAStatisticsType, pMergeFromCAStatistics, pMergeToCAStatistics)
#undef TEAM_KEEP_PREFERRED_MERGE

// ---------------------------------------------------------------------------
// Dedupe
// ---------------------------------------------------------------------------
std::int32_t osCltTeamPrv_MergeDedupeStatisticsViaPointers(const OSCLTTBL_sLogContextType* pLogContext,
                                                           std::uint8_t preferredTeamMemberIndex,
                                                           std::uint64_t bitMaskOfTeamMembers,
                                                           const OSCMN_sDedupeStatisticsType* const* pMergeFromDedupeStatistics,
                                                           OSCMN_sDedupeStatisticsType* pMergeToDedupeStatistics) {
    auto* to = pMergeToDedupeStatistics;
    // Remembers which members have been merged so far, so that their arrays can be read again if a
    // later member has a larger element count. One slot per possible member is enough, as the walk
    // visits each index at most once.
    std::uint32_t earlier[kMembers];
    std::uint32_t numEarlier = 0;
    return merge_via_pointers(
        pLogContext, preferredTeamMemberIndex, bitMaskOfTeamMembers, pMergeFromDedupeStatistics,
        "pMergeFromDedupeStatistics", to, "pMergeToDedupeStatistics",
        [&](bool first, std::uint32_t i, const OSCMN_sDedupeStatisticsType& from) {
            // The averaged fields are summed here along with the rest and turned into means by the
            // closing step. Dividing any earlier would lose fractions for each member.
            for (std::size_t w = 0; w < kDedupeCounters; ++w) merge_accumulate(first, words(*to)[w], words(from)[w]);
            auto& toExt = to->ExtendedDedupeStatistics;
            const auto& fromExt = from.ExtendedDedupeStatistics;
            merge_keep_highest(first, toExt.SchemaVersion, fromExt.SchemaVersion);
            // Counts beyond the array are taken as the array's size, so nothing past it
            // is read or written.
            const std::uint64_t count = extended_count(fromExt);
            // The first member replaces whatever the output held. Its limited count is stored, so
            // the output's own count never exceeds the array from here on.
            if (first) {
                toExt.NumStatisticsElements = count;
                std::copy_n(fromExt.StatisticsArray, count, toExt.StatisticsArray);
            } else {
                const std::uint64_t held = extended_count(toExt);
                // A member with more elements widens the result. If the first counts 3 and the
                // second 5, elements 3 and 4 are not yet set in the output and have to be built
                // before the second member is added.
                if (count > held) {
                    // Newly counted elements start from what the earlier members hold there.
                    for (std::uint64_t k = held; k < count; ++k) {
                        // Rebuilt from the source arrays, because the output may still hold old
                        // content at this position. In the 3 and 5 case, element 3 starts as the
                        // first member's element 3, even though that lies beyond the count it
                        // reported. The sources must therefore stay unchanged during the whole
                        // merge.
                        std::uint64_t sum = 0;
                        for (std::uint32_t j = 0; j < numEarlier; ++j)
                            sum += pMergeFromDedupeStatistics[earlier[j]]->ExtendedDedupeStatistics.StatisticsArray[k];
                        toExt.StatisticsArray[k] = sum;
                    }
                    // Raised only after the new elements have their starting values, and never
                    // lowered, so the final count is the highest limited count of the selected
                    // members.
                    toExt.NumStatisticsElements = count;
                }
                const std::uint64_t merged = extended_count(toExt);
                // Runs over the merged count, not this member's own. A member counting 2 still
                // adds its elements 2 to 4 when the output holds 5. Together with the rebuilding
                // above, each element ends as the sum over all merged members, whatever order
                // their counts come in.
                for (std::uint64_t k = 0; k < merged; ++k) toExt.StatisticsArray[k] += fromExt.StatisticsArray[k];
            }
            // Recorded last, so that the rebuilding covers only members before this one. Recording
            // it earlier would count this member twice in the new elements.
            earlier[numEarlier++] = i;
        },
        [&](std::uint32_t members) {
            // Integer division drops the remainder: 15, 20 and 22 sum to 57 and give 19, while 15
            // and 20 give 17. Each selected member weighs the same, however much data it handled.
            // The divisor is at least 1, because an empty set never gets this far.
            for (std::size_t w : kDedupeAveraged) words(*to)[w] /= members;
            return OSCLT_ERR_SUCCESS;
        });
}

std::int32_t osCltTeamPrv_MergeDedupeStatistics(const OSCLTTBL_sLogContextType* pLogContext,
                                                std::uint8_t preferredTeamMemberIndex, std::uint64_t bitMaskOfTeamMembers,
                                                const OSCMN_sDedupeStatisticsType* pMergeFromDedupeStatistics,
                                                OSCMN_sDedupeStatisticsType* pMergeToDedupeStatistics) {
    // The pointer table lives in merge_array until the call returns, which the dedupe step needs
    // because it goes back to the records of earlier members.
    return merge_array(pLogContext, preferredTeamMemberIndex, bitMaskOfTeamMembers, pMergeFromDedupeStatistics,
                       "pMergeFromDedupeStatistics", pMergeToDedupeStatistics, "pMergeToDedupeStatistics",
                       [&](const OSCMN_sDedupeStatisticsType* const* p) {
                           return osCltTeamPrv_MergeDedupeStatisticsViaPointers(
                               pLogContext, preferredTeamMemberIndex, bitMaskOfTeamMembers, p, pMergeToDedupeStatistics);
                       });
}

// ---------------------------------------------------------------------------
// Job
// ---------------------------------------------------------------------------
std::int32_t osCltTeamPrv_MergeJobStatisticsViaPointers(const OSCLTTBL_sLogContextType* pLogContext,
                                                        std::uint8_t preferredTeamMemberIndex,
                                                        std::uint64_t bitMaskOfTeamMembers,
                                                        const OSCMN_sJobStatisticsType* const* pMergeFromJobStatistics,
                                                        OSCMN_sJobStatisticsType* pMergeToJobStatistics) {
    auto* to = pMergeToJobStatistics;
    // Tables of nested records, filled during the walk and used in the closing step. Slots outside
    // the set stay null, which is harmless because the nested merges get the same set and skip
    // them.
    const OSCMN_sDedupeStatisticsType* dedupe[kMembers]{};
    const OSCMN_sTransportStatisticsType* transport[kMembers]{};
    const OSCMN_sServerScratchPadStatisticsType* scratchPad[kMembers]{};
    return merge_via_pointers(
        pLogContext, preferredTeamMemberIndex, bitMaskOfTeamMembers, pMergeFromJobStatistics, "pMergeFromJobStatistics",
        to, "pMergeToJobStatistics",
        [&](bool first, std::uint32_t i, const OSCMN_sJobStatisticsType& from) {
            // Times keep the lowest value and are not added up: run times of 40 and 55 seconds
            // give 40. The mode times merged here are later the divisors for the throughputs and
            // bandwidths.
            merge_keep_lowest(first, to->RunTimeSeconds, from.RunTimeSeconds);
            merge_keep_lowest(first, to->WriteModeTimeInSeconds, from.WriteModeTimeInSeconds);
            merge_keep_lowest(first, to->ReadModeTimeInSeconds, from.ReadModeTimeInSeconds);
            merge_keep_lowest(first, to->CloneModeTimeInSeconds, from.CloneModeTimeInSeconds);
            // The highest value is kept here, while the deduped, meta and transmitted bytes below
            // are summed. Members reporting 1000 and 1000 bytes written, with 100 and 150 deduped
            // bytes, give 1000 and 250.
            merge_keep_highest(first, to->BytesWritten, from.BytesWritten);
            merge_accumulate(first, to->DedupedBytesWritten, from.DedupedBytesWritten);
            merge_accumulate(first, to->MetaBytesWritten, from.MetaBytesWritten);
            merge_accumulate(first, to->WriteBytesTransmitted, from.WriteBytesTransmitted);
            merge_keep_highest(first, to->BytesRead, from.BytesRead);
            merge_accumulate(first, to->DedupedBytesRead, from.DedupedBytesRead);
            merge_accumulate(first, to->ReadBytesReceived, from.ReadBytesReceived);
            // Cloned bytes keep the lowest value, unlike bytes written and read: 300 and 500 give
            // 300.
            merge_keep_lowest(first, to->BytesCloned, from.BytesCloned);
            // Only addresses are stored. The nested records have their own rules and, for dedupe,
            // their own closing step, so each kind is merged in one pass after the walk.
            dedupe[i] = &from.DedupeStatistics;
            transport[i] = &from.ServerTransportStatistics;
            scratchPad[i] = &from.ServerScratchPadStatistics;
        },
        [&](std::uint32_t) {
            // The nested merges run in turn and the first failure skips the rest. The fields set
            // during the walk are then already in the output, but the derived figures below are
            // not computed.
            std::int32_t rc = osCltTeamPrv_MergeDedupeStatisticsViaPointers(
                pLogContext, preferredTeamMemberIndex, bitMaskOfTeamMembers, dedupe, &to->DedupeStatistics);
            if (rc == OSCLT_ERR_SUCCESS)
                rc = osCltTeamPrv_MergeTransportStatisticsViaPointers(pLogContext, preferredTeamMemberIndex, false,
                                                                      bitMaskOfTeamMembers, transport,
                                                                      &to->ServerTransportStatistics);
            if (rc == OSCLT_ERR_SUCCESS)
                rc = osCltTeamPrv_MergeServerScratchPadStatisticsViaPointers(
                    pLogContext, preferredTeamMemberIndex, bitMaskOfTeamMembers, scratchPad,
                    &to->ServerScratchPadStatistics);
            if (rc != OSCLT_ERR_SUCCESS) return rc;
            const std::uint64_t readBytes =
                to->ServerTransportStatistics.NegotiatedProtocolVersion >= 7 ? to->BytesRead + to->BytesCloned : to->BytesRead;
            // Derived from the merged totals; the members' own ratios are not consulted. Cloned
            // bytes count as written here whatever the protocol version. With 1000 written, none
            // cloned and 250 deduped bytes, the inputs are 1000 and 250, figures no single member
            // need have reported.
            to->DedupeWriteRatioTimesTen = safe_average(10, to->BytesWritten + to->BytesCloned, to->DedupedBytesWritten);
            to->WriteBandwidthSavingRatioTimesTen = safe_average(10, to->BytesWritten, to->WriteBytesTransmitted);
            // Uses the version-dependent byte count, whereas the bandwidth saving below uses the
            // plain bytes read.
            to->DedupeReadRatioTimesTen = safe_average(10, readBytes, to->DedupedBytesRead);
            to->ReadBandwidthSavingRatioTimesTen = safe_average(10, to->BytesRead, to->ReadBytesReceived);
            // Rates use a factor of 1 instead of 10 and divide by the merged mode time. With 1200
            // bytes written and write times of 10 and 12 seconds, the divisor is 10.
            to->WriteThroughput = safe_average(1, to->BytesWritten, to->WriteModeTimeInSeconds);
            to->WriteBandwidth = safe_average(1, to->WriteBytesTransmitted, to->WriteModeTimeInSeconds);
            to->ReadThroughput = safe_average(1, to->BytesRead, to->ReadModeTimeInSeconds);
            to->ReadBandwidth = safe_average(1, to->ReadBytesReceived, to->ReadModeTimeInSeconds);
            to->CloneThroughput = safe_average(1, to->BytesCloned, to->CloneModeTimeInSeconds);
            return OSCLT_ERR_SUCCESS;
        });
}

std::int32_t osCltTeamPrv_MergeJobStatistics(const OSCLTTBL_sLogContextType* pLogContext,
                                             std::uint8_t preferredTeamMemberIndex, std::uint64_t bitMaskOfTeamMembers,
                                             const OSCMN_sJobStatisticsType* pMergeFromJobStatistics,
                                             OSCMN_sJobStatisticsType* pMergeToJobStatistics) {
    // The nested records are reached through pointers into the caller's array, so that array must
    // stay valid and unchanged until the call returns.
    return merge_array(pLogContext, preferredTeamMemberIndex, bitMaskOfTeamMembers, pMergeFromJobStatistics,
                       "pMergeFromJobStatistics", pMergeToJobStatistics, "pMergeToJobStatistics",
                       [&](const OSCMN_sJobStatisticsType* const* p) {
                           return osCltTeamPrv_MergeJobStatisticsViaPointers(
                               pLogContext, preferredTeamMemberIndex, bitMaskOfTeamMembers, p, pMergeToJobStatistics);
                       });
}

// ---------------------------------------------------------------------------
// Client pipeline
// ---------------------------------------------------------------------------
std::int32_t osCltTeamPrv_MergeClientPipelineStatisticsViaPointers(
    const OSCLTTBL_sLogContextType* pLogContext, std::uint8_t preferredTeamMemberIndex,
    std::uint64_t bitMaskOfTeamMembers,
    const OSCMN_sClientPipelineStatisticsType* const* pMergeFromClientPipelineStatistics,
    OSCMN_sClientPipelineStatisticsType* pMergeToClientPipelineStatistics) {
    using P = OSCMN_sClientPipelineStatisticsType;
    auto* to = pMergeToClientPipelineStatistics;
    // Filled for the selected members during the walk and handed to the nested merges afterwards,
    // as in the job merge.
    const OSCMN_sCallbackStatisticsType* callback[kMembers]{};
    const OSCMN_sTransportStatisticsType* transport[kMembers]{};
    const OSCMN_sClientScratchPadStatisticsType* scratchPad[kMembers]{};
    const OSCMN_sCAStatisticsType* ca[kMembers]{};
    return merge_via_pointers(
        pLogContext, preferredTeamMemberIndex, bitMaskOfTeamMembers, pMergeFromClientPipelineStatistics,
        "pMergeFromClientPipelineStatistics", to, "pMergeToClientPipelineStatistics",
        [&](bool, std::uint32_t i, const P& from) {
            // Other members contribute nothing to the plain fields, so these are written once,
            // when the walk reaches the preferred index.
            if (i == preferredTeamMemberIndex) {
                // The preferred member's values up to the nested records, but for the
                // low-bandwidth read fields and the encryption times, which are not merged.
                const auto lowBWReadPipelines = to->NumberOfLowBWReadPipelines;
                // These six values are saved because the block copy below would overwrite them.
                // They are what the caller had in the output beforehand, so the caller has to set
                // them if they are to mean anything.
                const auto lowBWReadBufferSize = to->LastLowBWReadDataBufferSize;
                const auto lowBWBytesRead = to->LowBWBytesRead;
                const auto encryption = to->TotalChunkEncryptionTime;
                const auto decryption = to->TotalChunkDecryptionTime;
                const auto lowBWReadTime = to->TotalTimeInLowBWReadPipeline;
                // Stops at the callback record, the first of the nested ones. A field placed
                // before that point is copied from the preferred member automatically; one placed
                // after it is not merged unless a step is added.
                std::memcpy(to, &from, offsetof(P, CallbackStatistics));
                to->NumberOfLowBWReadPipelines = lowBWReadPipelines;
                to->LastLowBWReadDataBufferSize = lowBWReadBufferSize;
                to->LowBWBytesRead = lowBWBytesRead;
                to->TotalChunkEncryptionTime = encryption;
                to->TotalChunkDecryptionTime = decryption;
                to->TotalTimeInLowBWReadPipeline = lowBWReadTime;
            }
            // Done for every selected member, outside the preferred branch. The transport merge
            // needs all versions, and the others, though they keep only the preferred record,
            // reject a null slot for any selected member.
            callback[i] = &from.CallbackStatistics;
            transport[i] = &from.TransportStatistics;
            scratchPad[i] = &from.ScratchPadStatistics;
            ca[i] = &from.CAStatistics;
        },
        [&](std::uint32_t) {
            // The transport merge is called with the client flag set, so its counters come from
            // the preferred member like the other client figures, while its version is still the
            // lowest of all members. A failure skips the merges that follow and is returned as it
            // is.
            std::int32_t rc = osCltTeamPrv_MergeCallbackStatisticsViaPointers(
                pLogContext, preferredTeamMemberIndex, bitMaskOfTeamMembers, callback, &to->CallbackStatistics);
            if (rc == OSCLT_ERR_SUCCESS)
                rc = osCltTeamPrv_MergeTransportStatisticsViaPointers(
                    pLogContext, preferredTeamMemberIndex, true, bitMaskOfTeamMembers, transport, &to->TransportStatistics);
            if (rc == OSCLT_ERR_SUCCESS)
                rc = osCltTeamPrv_MergeScratchPadStatisticsViaPointers(
                    pLogContext, preferredTeamMemberIndex, bitMaskOfTeamMembers, scratchPad, &to->ScratchPadStatistics);
            if (rc == OSCLT_ERR_SUCCESS)
                rc = osCltTeamPrv_MergeCAStatisticsViaPointers(pLogContext, preferredTeamMemberIndex,
                                                               bitMaskOfTeamMembers, ca, &to->CAStatistics);
            return rc;
        });
}

std::int32_t osCltTeamPrv_MergeClientPipelineStatistics(
    const OSCLTTBL_sLogContextType* pLogContext, std::uint8_t preferredTeamMemberIndex,
    std::uint64_t bitMaskOfTeamMembers, const OSCMN_sClientPipelineStatisticsType* pMergeFromClientPipelineStatistics,
    OSCMN_sClientPipelineStatisticsType* pMergeToClientPipelineStatistics) {
    // The nested records are not copied into separate arrays; the pointer form takes their
    // addresses inside the caller's records.
    return merge_array(pLogContext, preferredTeamMemberIndex, bitMaskOfTeamMembers, pMergeFromClientPipelineStatistics,
                       "pMergeFromClientPipelineStatistics", pMergeToClientPipelineStatistics,
                       "pMergeToClientPipelineStatistics", [&](const OSCMN_sClientPipelineStatisticsType* const* p) {
                           return osCltTeamPrv_MergeClientPipelineStatisticsViaPointers(
                               pLogContext, preferredTeamMemberIndex, bitMaskOfTeamMembers, p,
                               pMergeToClientPipelineStatistics);
                       });
}

// ---------------------------------------------------------------------------
// Changed-block tracking
// ---------------------------------------------------------------------------
std::int32_t osCltTeamPrv_MergeCBTStatisticsViaPointers(const OSCLTTBL_sLogContextType* pLogContext,
                                                        std::uint8_t preferredTeamMemberIndex,
                                                        std::uint64_t bitMaskOfTeamMembers,
                                                        const OSCMN_sCBTStatisticsType* const* pMergeFromCBTStatistics,
                                                        OSCMN_sCBTStatisticsType* pMergeToCBTStatistics) {
    auto* to = pMergeToCBTStatistics;
    return merge_via_pointers(
        pLogContext, preferredTeamMemberIndex, bitMaskOfTeamMembers, pMergeFromCBTStatistics, "pMergeFromCBTStatistics",
        to, "pMergeToCBTStatistics",
        [&](bool first, std::uint32_t i, const OSCMN_sCBTStatisticsType& from) {
            // Both flags combine all members, while everything else comes from the preferred one.
            // They are saved first because the whole-record copy would replace the result so far.
            // With members 0 and 2 and 2 preferred, the copy at 2 would otherwise wipe out what
            // member 0 contributed.
            const bool rolledUp = to->RolledUp;
            const bool usedReadParentExtents = to->RandomReadStatistics.UsedReadParentExtents;
            if (i == preferredTeamMemberIndex) {
                std::memcpy(to, &from, sizeof *to);
                to->RolledUp = rolledUp;
                to->RandomReadStatistics.UsedReadParentExtents = usedReadParentExtents;
            }
            // Runs for each member, including the preferred one, after the flags have been put
            // back. Its own flags thus enter by the same rule as the others', not through the
            // copy.
            merge_bool(first, to->RolledUp, from.RolledUp, true);
            merge_bool(first, to->RandomReadStatistics.UsedReadParentExtents,
                       from.RandomReadStatistics.UsedReadParentExtents, true);
        },
        kNoFinish);
}

std::int32_t osCltTeamPrv_MergeCBTStatistics(const OSCLTTBL_sLogContextType* pLogContext,
                                             std::uint8_t preferredTeamMemberIndex, std::uint64_t bitMaskOfTeamMembers,
                                             const OSCMN_sCBTStatisticsType* pMergeFromCBTStatistics,
                                             OSCMN_sCBTStatisticsType* pMergeToCBTStatistics) {
    // The preferred index must reach the pointer form unchanged, since it selects the record that
    // is copied whole.
    return merge_array(pLogContext, preferredTeamMemberIndex, bitMaskOfTeamMembers, pMergeFromCBTStatistics,
                       "pMergeFromCBTStatistics", pMergeToCBTStatistics, "pMergeToCBTStatistics",
                       [&](const OSCMN_sCBTStatisticsType* const* p) {
                           return osCltTeamPrv_MergeCBTStatisticsViaPointers(
                               pLogContext, preferredTeamMemberIndex, bitMaskOfTeamMembers, p, pMergeToCBTStatistics);
                       });
}

// ---------------------------------------------------------------------------
// Bid space
// ---------------------------------------------------------------------------
std::int32_t osCltTeamPrv_MergeBidSpaceStatistics(const OSCLTTBL_sLogContextType* pLogContext,
                                                  std::uint8_t preferredTeamMemberIndex,
                                                  std::uint64_t bitMaskOfTeamMembers,
                                                  const OSCMNI_sBidSpaceStatisticsType* pMergeFromBidSpaceStatistics,
                                                  OSCMNI_sBidSpaceStatisticsType* pMergeToBidSpaceStatistics) {
    // There is no pointer form for this record, so the checks and the walk are written out here.
    // Records are taken straight from the array, which makes a null test per member unnecessary.
    const std::int32_t rc =
        check_merge_arguments(pLogContext, preferredTeamMemberIndex, bitMaskOfTeamMembers, pMergeFromBidSpaceStatistics,
                              "pMergeFromBidSpaceStatistics", pMergeToBidSpaceStatistics, "pMergeToBidSpaceStatistics");
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    bool first = true;
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(bitMaskOfTeamMembers, i)) continue;
        // Sums every word of the record; the preferred index matters only to the checks above.
        for (std::size_t w = 0; w < u64_count<OSCMNI_sBidSpaceStatisticsType>(); ++w)
            merge_accumulate(first, words(*pMergeToBidSpaceStatistics)[w], words(pMergeFromBidSpaceStatistics[i])[w]);
        // Cleared only after all words of the member are done. Clearing it inside the word loop
        // would make the remaining words of the first member add to the old content of the output.
        first = false;
    }
    // Still true only if no member was in the set, so the flag also serves as the test for an
    // empty merge. The output has not been touched in that case.
    if (first) return no_member_processed(pLogContext);
    return OSCLT_ERR_SUCCESS;
}
