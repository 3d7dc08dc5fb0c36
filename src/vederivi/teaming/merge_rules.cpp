// The field rules shared by every record merge, their rank tables, and the merges of
// single 64-bit values and of server capabilities.
#include <cstddef>
#include <iterator>

#include "teaming_private.hpp"

namespace {
constexpr const char* kSrc = "merge_rules.cpp";

// Indexed by the numeric state, so the order of entries must follow the enum. States 2 and 5 share
// rank 1 and tie.
constexpr std::uint32_t kConfigStateRanks[] = {0, 3, 1, 4, 2, 1};
// Statuses 4 and 6 rank 0, the same as a value beyond the table.
constexpr std::uint32_t kJobStatusRanks[] = {2, 4, 3, 1, 0, 1, 0};
// Index 21 has no health status of its own and ranks 0 like any unknown value.
constexpr std::uint32_t kHealthStatusRanks[] = {0, 3, 5, 3, 2, 3, 2, 1, 1, 1, 1, 1,
                                                4, 3, 3, 1, 3, 3, 1, 1, 3, 0, 4};

// The bounds test lets callers pass values newer than the table. With the six config state
// entries, state 1 gives 3 while state 6 is out of range and gives 0.
std::uint32_t rank_in(const std::uint32_t* table, std::size_t size, std::uint32_t value) {
    return value < size ? table[value] : 0;
}

// Hours first, minutes on equal hours.
bool earlier(std::uint8_t h1, std::uint8_t m1, std::uint8_t h2, std::uint8_t m2) {
    // Strict, so equal times return false and the merge keeps what it already has.
    return h1 < h2 || (h1 == h2 && m1 < m2);
}

// Widens one window until it spans both: the earlier start and the later finish win. For example,
// 08:30-12:00 merged with 14:00-18:00 gives 08:30-18:00, with the gap between them included. The
// member pointers let one body serve both the blackout and the throttle window types, whose fields
// have different names.
template <class Window>
void merge_window_times(Window& to, const Window& from, std::uint8_t Window::*startH, std::uint8_t Window::*startM,
                        std::uint8_t Window::*finishH, std::uint8_t Window::*finishM) {
    // Hours and minutes move as a pair. Taking the lower of each separately would turn 08:30 and
    // 09:00 into 08:00, a time neither member has.
    if (earlier(from.*startH, from.*startM, to.*startH, to.*startM)) {
        to.*startH = from.*startH;
        to.*startM = from.*startM;
    }
    if (earlier(to.*finishH, to.*finishM, from.*finishH, from.*finishM)) {
        to.*finishH = from.*finishH;
        to.*finishM = from.*finishM;
    }
}
}  // namespace

namespace osclt_team {

std::uint32_t rank_config_state(std::uint32_t state) {
    return rank_in(kConfigStateRanks, std::size(kConfigStateRanks), state);
}
std::uint32_t rank_job_status(std::uint32_t status) {
    return rank_in(kJobStatusRanks, std::size(kJobStatusRanks), status);
}
// Three tiers: 2 for no reason, 0 for the two named errors and for values past the last known
// reason, 1 for the others. The exact matches come first because the range test would give rank 1
// to any of them within its bound.
std::uint32_t rank_job_reason(std::uint32_t reason) {
    if (reason == OSCMN_NO_REASON) return 2;
    if (reason == OSCMN_UNEXPECTED_ERROR || reason == OSCMN_JOB_STATE_INCONSISTENCY_FOUND) return 0;
    // This bound marks the end of the known reasons. A reason added after it ranks 0 until the
    // bound is moved.
    return reason <= OSCMN_OBJECTSTORE_CLOUD_CONNECTION_LOST ? 1 : 0;
}
// The table covers statuses 0 to 22. Status 2 has the top rank, 5; status 22 still gives 4, and 23
// falls back to 0.
std::uint32_t rank_health_status(std::uint32_t status) {
    return rank_in(kHealthStatusRanks, std::size(kHealthStatusRanks), status);
}

// Unknown is sticky: once one member reports it, no later level replaces it. Otherwise the
// numerically greater level wins, so the result does not depend on the order of the members.
void merge_health_status_level(bool first, OSCMN_eHealthStatusLevelType& to, OSCMN_eHealthStatusLevelType from) {
    if (first) {
        // Seeds without looking at the target, where a leftover unknown would otherwise block each
        // later level.
        to = from;
    } else if (to == OSCMN_HEALTHSTATUSLEVEL_UNKNOWN) {
    } else if (from == OSCMN_HEALTHSTATUSLEVEL_UNKNOWN || from > to) {
        to = from;
    }
}

// The first member's policy is copied whole, and later ones can only extend it: an override or an
// enabled window in one member is enough to set it in the result, and window times only widen.
void merge_blackout_policy(bool first, OSCMN_sBlackoutPolicyType& to, const OSCMN_sBlackoutPolicyType& from) {
    if (first) {
        to = from;
        return;
    }
    to.IsBlackoutNowOverrideInPlace = to.IsBlackoutNowOverrideInPlace || from.IsBlackoutNowOverrideInPlace;
    using W = OSCMN_sBlackoutWindowType;
    // Entry k is merged only with entry k of the other member, so each day's window stays with its
    // own day. The arrays arrive as pointers without a length, so the 7 here must match their
    // declared size.
    auto windows = [&](W* t, const W* f) {
        for (int k = 0; k < 7; ++k) {
            t[k].IsBlackoutWindowEnabled = t[k].IsBlackoutWindowEnabled || f[k].IsBlackoutWindowEnabled;
            merge_window_times(t[k], f[k], &W::BlackoutWindowStartTimeHoursLocal, &W::BlackoutWindowStartTimeMinutesLocal,
                               &W::BlackoutWindowFinishTimeHoursLocal, &W::BlackoutWindowFinishTimeMinutesLocal);
        }
    };
    windows(to.PrimaryWeekdayBlackoutWindowArray, from.PrimaryWeekdayBlackoutWindowArray);
    windows(to.SecondaryWeekdayBlackoutWindowArray, from.SecondaryWeekdayBlackoutWindowArray);
}

// Works like the blackout merge, with bandwidth limits added. The copy for the first member is
// complete, which is why the helpers further down are passed false: with true they would seed
// again and drop what earlier members contributed.
void merge_throttle_policy(bool first, OSCMN_sThrottlePolicyType& to, const OSCMN_sThrottlePolicyType& from) {
    if (first) {
        to = from;
        return;
    }
    merge_keep_lowest_zero_is_infinity(false, to.GeneralBandwidthThrottleBytesPerSecond,
                                       from.GeneralBandwidthThrottleBytesPerSecond);
    using W = OSCMN_sThrottleWindowType;
    auto windows = [&](W* t, const W* f) {
        for (int k = 0; k < 7; ++k) {
            t[k].IsThrottleWindowEnabled = t[k].IsThrottleWindowEnabled || f[k].IsThrottleWindowEnabled;
            // The tighter limit wins and zero counts as unlimited: 300 and 500 give 300, while 0
            // and 500 give 500.
            merge_keep_lowest_zero_is_infinity(false, t[k].BandwidthThrottleBytesPerSecond,
                                               f[k].BandwidthThrottleBytesPerSecond);
            merge_window_times(t[k], f[k], &W::ThrottleWindowStartTimeHoursLocal, &W::ThrottleWindowStartTimeMinutesLocal,
                               &W::ThrottleWindowFinishTimeHoursLocal, &W::ThrottleWindowFinishTimeMinutesLocal);
        }
    };
    windows(to.PrimaryWeekdayThrottleWindowArray, from.PrimaryWeekdayThrottleWindowArray);
    windows(to.SecondaryWeekdayThrottleWindowArray, from.SecondaryWeekdayThrottleWindowArray);
}

// Shared precondition check for the record merges. The tests run in order and the first failure
// decides both code and message: null pointers give the null parameter code, a bad set or
// preferred index gives an internal error. The two name strings serve only the log text, so that
// each caller's own parameter is named.
std::int32_t check_merge_arguments(const OSCLTTBL_sLogContextType* pLogContext, std::uint8_t preferred,
                                   std::uint64_t set, const void* from, const char* fromName, const void* to,
                                   const char* toName) {
    std::int32_t rc = OSCLT_ERR_SUCCESS;
    if (pLogContext == nullptr) {
        rc = OSCLT_CLTERR_NULL_PARAMETER;
        TEAM_LOG_ERROR(pLogContext, "The log context is null.");
    } else if (set == 0) {
        rc = OSCLT_ERR_INTERNAL_ERROR;
        TEAM_LOG_ERROR(pLogContext, "The bitMaskOfTeamMembers is zero.");
    } else if (preferred != kNoMember && (preferred >= kMembers || !in_set(set, preferred))) {
        // With members 0 and 2 in the set, a preferred index of 2 passes and 3 ends here.
        // kNoMember is exempt, and the range is tested first so that in_set is not asked about an
        // index of kMembers or more.
        rc = OSCLT_ERR_INTERNAL_ERROR;
        TEAM_LOG_ERROR(pLogContext,
                       "The bitMaskOfTeamMembers, which is %lx, does not include the preferred team member at index %u.",
                       static_cast<unsigned long>(set), static_cast<unsigned>(preferred));
    } else if (from == nullptr) {
        rc = OSCLT_CLTERR_NULL_PARAMETER;
        TEAM_LOG_ERROR(pLogContext, "%s is NULL.", fromName);
    } else if (to == nullptr) {
        rc = OSCLT_CLTERR_NULL_PARAMETER;
        TEAM_LOG_ERROR(pLogContext, "%s is NULL.", toName);
    }
    // A failure is logged twice, once with its cause above and once here with the code that is
    // returned.
    if (rc != OSCLT_ERR_SUCCESS) TEAM_LOG_FAIL(pLogContext, rc);
    return rc;
}

// Common ending for a record merge whose loop selected nobody. It returns the code it logs, so
// callers can return its result directly.
std::int32_t no_member_processed(const OSCLTTBL_sLogContextType* pLogContext) {
    TEAM_LOG_ERROR(pLogContext, "Unexpectedly did not process any results.");
    TEAM_LOG_FAIL(pLogContext, OSCLT_ERR_INTERNAL_ERROR);
    return OSCLT_ERR_INTERNAL_ERROR;
}

}  // namespace osclt_team

using namespace osclt_team;

// These two fit the needToUpdateLeft parameter below: the value held so far comes first, the new
// one second. Both are strict, so a tie leaves the held value alone.
bool osCltTeamPrv_MergeUInt64KeepLowest(std::uint64_t current, std::uint64_t candidate) { return candidate < current; }
bool osCltTeamPrv_MergeUInt64KeepHighest(std::uint64_t current, std::uint64_t candidate) { return candidate > current; }

// Reduces one value per member to a single value, with the callback deciding whether the candidate
// replaces the current one. With the keep-lowest callback, 7, 3, 5 goes 7, then 3, then stays 3.
// It has its own checks because it takes a callback and no preferred member.
std::int32_t osCltTeamPrv_MergeUInt64(const OSCLTTBL_sLogContextType* pLogContext,
                                      OSCLTTEAMPRV_NeedToUpdateLeft needToUpdateLeft, std::uint64_t bitMaskOfTeamMembers,
                                      const std::uint64_t* pMergeFromUInt64, std::uint64_t* pMergeToUInt64) {
    std::int32_t rc = OSCLT_ERR_SUCCESS;
    if (pLogContext == nullptr) {
        rc = OSCLT_CLTERR_NULL_PARAMETER;
        TEAM_LOG_ERROR(pLogContext, "The log context is null.");
    } else if (bitMaskOfTeamMembers == 0) {
        rc = OSCLT_ERR_INTERNAL_ERROR;
        TEAM_LOG_ERROR(pLogContext, "The bitMaskOfTeamMembers is zero.");
    } else if (needToUpdateLeft == nullptr) {
        rc = OSCLT_CLTERR_NULL_PARAMETER;
        TEAM_LOG_ERROR(pLogContext, "The needToUpdateLeft is null.");
    } else if (pMergeFromUInt64 == nullptr) {
        rc = OSCLT_CLTERR_NULL_PARAMETER;
        TEAM_LOG_ERROR(pLogContext, "pMergeFromUInt64 is NULL.");
    } else if (pMergeToUInt64 == nullptr) {
        rc = OSCLT_CLTERR_NULL_PARAMETER;
        TEAM_LOG_ERROR(pLogContext, "pMergeToUInt64 is NULL.");
    }
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_FAIL(pLogContext, rc);
        return rc;
    }
    bool first = true;
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(bitMaskOfTeamMembers, i)) continue;
        // The test of first short-circuits, so the callback never compares against the caller's
        // initial content of the target.
        if (first || needToUpdateLeft(*pMergeToUInt64, pMergeFromUInt64[i])) *pMergeToUInt64 = pMergeFromUInt64[i];
        first = false;
    }
    return OSCLT_ERR_SUCCESS;
}

// Entry point for a plain array of capability records, where the stride is simply the size of one
// record. The properties merge calls the internal function directly, with a larger stride.
std::int32_t osCltTeamPrv_MergeServerCapabilities(const OSCLTTBL_sLogContextType* pLogContext,
                                                  std::uint8_t preferredTeamMemberIndex,
                                                  std::uint64_t bitMaskOfTeamMembers,
                                                  const OSCMN_sServerCapabilitiesType* pMergeFromServerCapabilities,
                                                  OSCMN_sServerCapabilitiesType* pMergeToServerCapabilities) {
    // The internal merge does not check its arguments, so each of its callers has to do so
    // beforehand.
    const std::int32_t rc = check_merge_arguments(pLogContext, preferredTeamMemberIndex, bitMaskOfTeamMembers,
                                                  pMergeFromServerCapabilities, "pMergeFromServerCapabilities",
                                                  pMergeToServerCapabilities, "pMergeToServerCapabilities");
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    return osCltTeamPrv_MergeServerCapabilitiesInternal(pLogContext, preferredTeamMemberIndex, bitMaskOfTeamMembers,
                                                        pMergeFromServerCapabilities, pMergeToServerCapabilities,
                                                        sizeof(OSCMN_sServerCapabilitiesType));
}

// Merges capability records that may be embedded in larger ones, stepping stride bytes from one
// member to the next. The preferred index is unnamed because no field here is taken from a
// preferred member. Pointers must already be checked and the target must not be null.
std::int32_t osCltTeamPrv_MergeServerCapabilitiesInternal(const OSCLTTBL_sLogContextType* pLogContext,
                                                          std::uint8_t, std::uint64_t bitMaskOfTeamMembers,
                                                          const OSCMN_sServerCapabilitiesType* pMergeFromServerCapabilities,
                                                          OSCMN_sServerCapabilitiesType* pMergeToServerCapabilities,
                                                          std::size_t stride) {
    using C = OSCMN_sServerCapabilitiesType;
    // Every flag from SupportUserDataSizeQuotas to SupportFastCloneExtent, the session-mode
    // groups included, is one bool in a run of bools: a capability holds only if every
    // member offers it.
    constexpr std::size_t kFlagsBegin = offsetof(C, SupportUserDataSizeQuotas);
    // One past the last flag, so the range is half open and the difference below is its length in
    // bytes.
    constexpr std::size_t kFlagsEnd = offsetof(C, SupportFastCloneExtent) + sizeof(bool);
    // Adding or removing a flag inside the run changes the length and stops the build until the
    // number is updated. A flag added after SupportFastCloneExtent is not noticed here: without a
    // new end marker or a rule of its own, it would just keep the first member's value.
    static_assert(kFlagsEnd - kFlagsBegin == 86, "the capability flags form one run of bools");
    // Keeps the flag loop from running into this numeric field, which has its own rule.
    static_assert(offsetof(C, MinimumHighBandwidthDataBufferSize) >= kFlagsEnd);

    C& to = *pMergeToServerCapabilities;
    // Byte arithmetic is needed because indexing a typed pointer would step by the size of the
    // capabilities alone. Member 2 lies at base plus twice the stride.
    const auto* base = reinterpret_cast<const unsigned char*>(pMergeFromServerCapabilities);
    bool first = true;
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(bitMaskOfTeamMembers, i)) continue;
        const C& from = *reinterpret_cast<const C*>(base + stride * i);
        if (first) {
            // Copies the whole record, so a field without a rule below keeps the value of the
            // lowest selected index. Everything after this point can therefore pass false for
            // first.
            to = from;
            first = false;
            continue;
        }
        bool* toFlags = reinterpret_cast<bool*>(reinterpret_cast<unsigned char*>(&to) + kFlagsBegin);
        const bool* fromFlags = reinterpret_cast<const bool*>(reinterpret_cast<const unsigned char*>(&from) + kFlagsBegin);
        // The bound is a byte count used as an element index, which relies on bool being one byte
        // wide.
        for (std::size_t f = 0; f < kFlagsEnd - kFlagsBegin; ++f) merge_bool(false, toFlags[f], fromFlags[f], false);

        // Minimums rise and the maximums further down fall, so the merged range is the part that
        // all selected members accept: 64 to 1024 and 128 to 512 give 128 to 512.
        merge_keep_highest(false, to.MinimumHighBandwidthDataBufferSize, from.MinimumHighBandwidthDataBufferSize);
        merge_keep_highest(false, to.MinimumLowBandwidthDataBufferSize, from.MinimumLowBandwidthDataBufferSize);
        merge_keep_highest(false, to.MinimumRawReadWriteNominalSectionSize, from.MinimumRawReadWriteNominalSectionSize);
        merge_keep_highest(false, to.MinimumRawReadWriteOverlappingSections, from.MinimumRawReadWriteOverlappingSections);
        merge_keep_highest(false, to.MinimumProtocolVersion, from.MinimumProtocolVersion);

        merge_keep_lowest(false, to.MaximumHighBandwidthDataBufferSize, from.MaximumHighBandwidthDataBufferSize);
        merge_keep_lowest(false, to.MaximumLowBandwidthDataBufferSize, from.MaximumLowBandwidthDataBufferSize);
        merge_keep_lowest(false, to.MaximumRawReadWriteNominalSectionSize, from.MaximumRawReadWriteNominalSectionSize);
        merge_keep_lowest(false, to.MaximumRawReadWriteOverlappingSections, from.MaximumRawReadWriteOverlappingSections);
        merge_keep_lowest(false, to.MaximumProtocolVersion, from.MaximumProtocolVersion);
        merge_keep_lowest(false, to.MaximumObjectStoresPerListIteration, from.MaximumObjectStoresPerListIteration);
        merge_keep_lowest(false, to.MaximumObjectsPerListIteration, from.MaximumObjectsPerListIteration);
        merge_keep_lowest(false, to.MaximumJobsPerListIteration, from.MaximumJobsPerListIteration);
        merge_keep_lowest(false, to.MaximumMetadataSizePerObject, from.MaximumMetadataSizePerObject);
        merge_keep_lowest(false, to.MaximumMetadataSizePerListIteration, from.MaximumMetadataSizePerListIteration);
        merge_keep_lowest(false, to.MaximumJobRetentionPeriod, from.MaximumJobRetentionPeriod);
        merge_keep_lowest(false, to.MaximumClientsPermissionsPerListIteration,
                          from.MaximumClientsPermissionsPerListIteration);
        merge_keep_lowest(false, to.MaximumFixedChunkSize, from.MaximumFixedChunkSize);
        merge_keep_lowest(false, to.MaximumOpenParentsPerCloneSession, from.MaximumOpenParentsPerCloneSession);
        merge_keep_lowest(false, to.MaximumParentObjectExtentsPerCloneRequest,
                          from.MaximumParentObjectExtentsPerCloneRequest);
        merge_keep_lowest(false, to.MaximumRegionsPerGetExtentRegionsIteration,
                          from.MaximumRegionsPerGetExtentRegionsIteration);
        merge_keep_lowest(false, to.MaximumCommandSessions, from.MaximumCommandSessions);
        merge_keep_lowest(false, to.MaximumOriginCopySessions, from.MaximumOriginCopySessions);
        merge_keep_lowest(false, to.MaximumDataSessions, from.MaximumDataSessions);

        // For these two limits zero means unlimited, so they cannot use the plain minimum above:
        // one member with 0 would erase another's real limit.
        merge_keep_lowest_zero_is_infinity(false, to.MaximumObjectsPerObjectStore, from.MaximumObjectsPerObjectStore);
        merge_keep_lowest_zero_is_infinity(false, to.MaximumDatabaseSizePerObjectStore,
                                           from.MaximumDatabaseSizePerObjectStore);
    }
    // Still true only if the set holds no index below kMembers; the target has not been written in
    // that case.
    if (first) return no_member_processed(pLogContext);
    return OSCLT_ERR_SUCCESS;
}
