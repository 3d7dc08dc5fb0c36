// Field rules, rank tables and the merges of single values and of server capabilities.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <iterator>
#include <vector>

#include "runtime_log_capture.hpp"
#include "teaming/teaming_private.hpp"

namespace {

using Caps = OSCMN_sServerCapabilitiesType;

// The limit fields by their rule, typed from the rule table.
constexpr std::uint32_t Caps::*kKeepHighest32[] = {
    &Caps::MinimumHighBandwidthDataBufferSize, &Caps::MinimumLowBandwidthDataBufferSize,
    &Caps::MinimumRawReadWriteNominalSectionSize, &Caps::MinimumRawReadWriteOverlappingSections};
constexpr std::uint32_t Caps::*kKeepLowest32[] = {
    &Caps::MaximumHighBandwidthDataBufferSize, &Caps::MaximumLowBandwidthDataBufferSize,
    &Caps::MaximumRawReadWriteNominalSectionSize, &Caps::MaximumRawReadWriteOverlappingSections};
constexpr std::uint64_t Caps::*kKeepHighest64[] = {&Caps::MinimumProtocolVersion};
constexpr std::uint64_t Caps::*kKeepLowest64[] = {
    &Caps::MaximumProtocolVersion, &Caps::MaximumObjectStoresPerListIteration, &Caps::MaximumObjectsPerListIteration,
    &Caps::MaximumJobsPerListIteration, &Caps::MaximumMetadataSizePerObject,
    &Caps::MaximumMetadataSizePerListIteration, &Caps::MaximumJobRetentionPeriod,
    &Caps::MaximumClientsPermissionsPerListIteration, &Caps::MaximumFixedChunkSize,
    &Caps::MaximumOpenParentsPerCloneSession, &Caps::MaximumParentObjectExtentsPerCloneRequest,
    &Caps::MaximumRegionsPerGetExtentRegionsIteration, &Caps::MaximumCommandSessions,
    &Caps::MaximumOriginCopySessions, &Caps::MaximumDataSessions};
// A 0 here stands for no limit, so a plain minimum would be wrong: 0, 300 and 500 must merge to
// 300, and the 0 survives only when every member holds it.
constexpr std::uint64_t Caps::*kZeroIsInfinity64[] = {&Caps::MaximumObjectsPerObjectStore,
                                                      &Caps::MaximumDatabaseSizePerObjectStore};
// The flags run from the first to the last bool field.
constexpr std::size_t kFlagsBegin = offsetof(Caps, SupportUserDataSizeQuotas);
// The end is exclusive. A bool takes one byte here, so the last flag's offset plus 1 closes the
// span; a flag added after SupportFastCloneExtent has to move this bound, or the byte loops below
// will not reach it.
constexpr std::size_t kFlagsEnd = offsetof(Caps, SupportFastCloneExtent) + 1;

// Every limit field is in one list above: the lists fill the limits' span exactly.
static_assert(std::size(kKeepHighest32) + std::size(kKeepLowest32) == 8 &&
              offsetof(Caps, MinimumProtocolVersion) - offsetof(Caps, MinimumHighBandwidthDataBufferSize) == 8 * 4);
// 18 fields of 8 bytes must reach from MinimumProtocolVersion to the end of the struct: 1 highest,
// 15 lowest and 2 zero-is-infinity. A limit added to the struct without a list entry stops the
// build. Only counts are compared, so each field must be listed exactly once.
static_assert(std::size(kKeepHighest64) + std::size(kKeepLowest64) + std::size(kZeroIsInfinity64) ==
              (sizeof(Caps) - offsetof(Caps, MinimumProtocolVersion)) / 8);

// Returns 64 slots because the merge indexes the array by member number; only 1, 4 and 6 are
// filled. Member 4 holds the winner under each number rule, 700 where the highest is kept and 300
// where the lowest is. Member 6, the preferred one in the first merge below, never holds it, so a
// plain copy of the preferred member fails too.
std::vector<Caps> members_with_distinct_values() {
    // Member 1 holds the value no rule keeps, so a field merged by no rule shows.
    std::vector<Caps> m(64);
    for (auto& c : m) std::memset(&c, 0, sizeof c);
    const std::uint64_t values[3] = {500, 700, 300};  // members 1, 4, 6
    const int idx[3] = {1, 4, 6};
    for (int k = 0; k < 3; ++k) {
        Caps& c = m[idx[k]];
        auto* bytes = reinterpret_cast<unsigned char*>(&c);
        // Flags are set through the byte span, so none has to be named. The comparison yields 0 or
        // 1, the valid values of a bool.
        for (std::size_t f = kFlagsBegin; f < kFlagsEnd; ++f) bytes[f] = k != 1;  // member 4 offers nothing
        for (auto f : kKeepHighest32) c.*f = static_cast<std::uint32_t>(values[k]);
        for (auto f : kKeepLowest32) c.*f = static_cast<std::uint32_t>(values[(k + 1) % 3]);
        for (auto f : kKeepHighest64) c.*f = values[k];
        for (auto f : kKeepLowest64) c.*f = values[(k + 1) % 3];
        for (auto f : kZeroIsInfinity64) c.*f = k == 0 ? 0 : values[(k + 1) % 3];
    }
    return m;
}

TEST(TeamMergeCapabilities, EveryFieldByItsRule) {
    RuntimeLogCapture log;
    const auto m = members_with_distinct_values();
    Caps out;
    // The fill pattern matches none of the expected values, so a field that the merge leaves
    // unwritten fails its check instead of passing as zero.
    std::memset(&out, 0xA5, sizeof out);
    ASSERT_EQ(osCltTeamPrv_MergeServerCapabilities(log.ctx(), 6, 0b1010010, m.data(), &out), 0);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&out);
    for (std::size_t f = kFlagsBegin; f < kFlagsEnd; ++f) EXPECT_EQ(bytes[f], 0) << "flag at offset " << f;
    for (auto f : kKeepHighest32) EXPECT_EQ(out.*f, 700u);
    for (auto f : kKeepLowest32) EXPECT_EQ(out.*f, 300u);
    for (auto f : kKeepHighest64) EXPECT_EQ(out.*f, 700u);
    for (auto f : kKeepLowest64) EXPECT_EQ(out.*f, 300u);
    for (auto f : kZeroIsInfinity64) EXPECT_EQ(out.*f, 300u);  // member 1's 0 means no limit

    // A flag every member offers stays offered; one member is enough to withdraw it.
    auto all = m;
    for (int i : {1, 4, 6}) all[i].SupportTeaming = true;
    ASSERT_EQ(osCltTeamPrv_MergeServerCapabilities(log.ctx(), 1, 0b1010010, all.data(), &out), 0);
    EXPECT_TRUE(out.SupportTeaming);
    // Member 1 is preferred in this call and still offers the flag, so the false result shows that
    // preference plays no part for flags.
    all[6].SupportTeaming = false;
    ASSERT_EQ(osCltTeamPrv_MergeServerCapabilities(log.ctx(), 1, 0b1010010, all.data(), &out), 0);
    EXPECT_FALSE(out.SupportTeaming);
}

// Ranges 4 to 10 and 6 to 11 meet in 6 to 10: the higher minimum and the lower maximum. Merging
// member 3 alone must then give its record back byte for byte.
TEST(TeamMergeCapabilities, ProtocolRangesNarrowAndOneMemberIsItself) {
    RuntimeLogCapture log;
    std::vector<Caps> m(64);
    for (auto& c : m) std::memset(&c, 0, sizeof c);
    m[2].MinimumProtocolVersion = 4;
    m[2].MaximumProtocolVersion = 10;
    m[3].MinimumProtocolVersion = 6;
    m[3].MaximumProtocolVersion = 11;
    m[3].MaximumDataSessions = 17;
    m[3].SupportScratchPad = true;
    Caps out{};
    ASSERT_EQ(osCltTeamPrv_MergeServerCapabilities(log.ctx(), 2, 0b1100, m.data(), &out), 0);
    EXPECT_EQ(out.MinimumProtocolVersion, 6u);
    EXPECT_EQ(out.MaximumProtocolVersion, 10u);
    // out still holds the first merge, with a maximum version of 10 and 0 data sessions. The
    // single-member merge must overwrite these with 11 and 17, so nothing of the earlier target
    // may take part.
    ASSERT_EQ(osCltTeamPrv_MergeServerCapabilities(log.ctx(), 3, 0b1000, m.data(), &out), 0);
    EXPECT_EQ(std::memcmp(&out, &m[3], sizeof out), 0);
}

// The log is cleared before each call whose text is checked, so that index 0 is the first line
// written by that call. The call with a null context is checked by its return code alone.
TEST(TeamMergeCapabilities, ArgumentChecks) {
    RuntimeLogCapture log;
    std::vector<Caps> m(64);
    Caps out{};
    EXPECT_EQ(osCltTeamPrv_MergeServerCapabilities(nullptr, 0, 1, m.data(), &out), OSCLT_CLTERR_NULL_PARAMETER);
    EXPECT_EQ(osCltTeamPrv_MergeServerCapabilities(log.ctx(), 0, 0, m.data(), &out), OSCLT_ERR_INTERNAL_ERROR);
    log.clear();
    EXPECT_EQ(osCltTeamPrv_MergeServerCapabilities(log.ctx(), 2, 0b11, m.data(), &out), OSCLT_ERR_INTERNAL_ERROR);
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines()[0],
              "The bitMaskOfTeamMembers, which is 3, does not include the preferred team member at index 2.");
    log.clear();
    EXPECT_EQ(osCltTeamPrv_MergeServerCapabilities(log.ctx(), 0, 1, nullptr, &out), OSCLT_CLTERR_NULL_PARAMETER);
    EXPECT_EQ(log.lines()[0], "pMergeFromServerCapabilities is NULL.");
    log.clear();
    EXPECT_EQ(osCltTeamPrv_MergeServerCapabilities(log.ctx(), 0, 1, m.data(), nullptr), OSCLT_CLTERR_NULL_PARAMETER);
    EXPECT_EQ(log.lines()[0], "pMergeToServerCapabilities is NULL.");
}

TEST(TeamMergeRules, SingleValues) {
    RuntimeLogCapture log;
    std::uint64_t v[64]{};
    v[2] = 7;
    v[5] = 9;
    v[9] = 3;
    std::uint64_t out = 0;
    ASSERT_EQ(osCltTeamPrv_MergeUInt64(log.ctx(), osCltTeamPrv_MergeUInt64KeepHighest, 0b100100, v, &out), 0);
    EXPECT_EQ(out, 9u);
    // Bit 9 adds the value 3 to 7 and 9. The slots outside the mask are 0, so reading even one of
    // them would make the lowest 0 instead of 3.
    ASSERT_EQ(osCltTeamPrv_MergeUInt64(log.ctx(), osCltTeamPrv_MergeUInt64KeepLowest, 0b1000100100, v, &out), 0);
    EXPECT_EQ(out, 3u);
    EXPECT_EQ(osCltTeamPrv_MergeUInt64(log.ctx(), nullptr, 1, v, &out), OSCLT_CLTERR_NULL_PARAMETER);
    EXPECT_EQ(osCltTeamPrv_MergeUInt64(log.ctx(), osCltTeamPrv_MergeUInt64KeepLowest, 0, v, &out),
              OSCLT_ERR_INTERNAL_ERROR);
}

// Applies a rule over the values in member order.
template <class T, class Rule>
T fold(std::initializer_list<T> values, Rule rule) {
    // The target starts at zero, which would win any lowest-value rule; the first flag tells the
    // rule to take the first value instead of comparing it with that zero. An empty list returns
    // the zero value.
    T to{};
    bool first = true;
    for (T v : values) {
        rule(first, to, v);
        first = false;
    }
    return to;
}

TEST(TeamMergeRules, NumberRules) {
    auto zinf = [](bool f, std::uint64_t& t, std::uint64_t v) { osclt_team::merge_keep_lowest_zero_is_infinity(f, t, v); };
    // The 0 is taken first, 500 replaces it because a real limit beats no limit, then 200 is
    // lower. The next two cases keep 0 when no member has a limit and ignore a 0 that comes later.
    EXPECT_EQ(fold<std::uint64_t>({0, 500, 200}, zinf), 200u);
    EXPECT_EQ(fold<std::uint64_t>({0, 0}, zinf), 0u);
    EXPECT_EQ(fold<std::uint64_t>({300, 0}, zinf), 300u);
    auto nonzero = [](bool f, std::uint64_t& t, std::uint64_t v) { osclt_team::merge_keep_nonzero(f, t, v); };
    EXPECT_EQ(fold<std::uint64_t>({0, 4, 6}, nonzero), 4u);
    // 10 * 35 / 7 = 50; in the next line a zero divisor gives 0 instead of a division by zero.
    EXPECT_EQ(osclt_team::safe_average(10, 35, 7), 50u);
    EXPECT_EQ(osclt_team::safe_average(10, 35, 0), 0u);
}

TEST(TeamMergeRules, RankedStates) {
    // Values are plain 32-bit numbers so that the table can also hold codes outside the known
    // statuses, such as 21 and 4000000000. In those rows the unknown code comes second, so it wins
    // by its rank and not as the earlier member of a tie.
    struct Case {
        std::initializer_list<std::uint32_t> values;
        std::uint32_t health;
    };
    // Health statuses by rank: lower wins, ties keep the earlier member, unknown values rank 0.
    const Case health[] = {
        {{OSCMN_HEALTHSTATUS_ONLINE, OSCMN_HEALTHSTATUS_READONLY}, OSCMN_HEALTHSTATUS_READONLY},
        {{OSCMN_HEALTHSTATUS_CREATING, OSCMN_HEALTHSTATUS_OFFLINE}, OSCMN_HEALTHSTATUS_CREATING},
        {{OSCMN_HEALTHSTATUS_OFFLINE, OSCMN_HEALTHSTATUS_CREATING}, OSCMN_HEALTHSTATUS_OFFLINE},
        {{OSCMN_HEALTHSTATUS_ONLINE, OSCMN_HEALTHSTATUS_INTEGRITY, OSCMN_HEALTHSTATUS_ERROR}, OSCMN_HEALTHSTATUS_INTEGRITY},
        {{OSCMN_HEALTHSTATUS_ERROR, 21}, 21},
        {{OSCMN_HEALTHSTATUS_ERROR, 4000000000u}, 4000000000u},
        {{OSCMN_HEALTHSTATUS_SECURE_ERASE_ENABLED, OSCMN_HEALTHSTATUS_ARCHIVING}, OSCMN_HEALTHSTATUS_ARCHIVING},
    };
    for (const auto& c : health) {
        auto rule = [](bool f, OSCMN_eHealthStatusType& t, OSCMN_eHealthStatusType v) {
            osclt_team::merge_health_status(f, t, v);
        };
        OSCMN_eHealthStatusType to{};
        bool first = true;
        for (auto v : c.values) {
            rule(first, to, static_cast<OSCMN_eHealthStatusType>(v));
            first = false;
        }
        EXPECT_EQ(static_cast<std::uint32_t>(to), c.health);
    }
    using osclt_team::rank_config_state;
    using osclt_team::rank_job_reason;
    using osclt_team::rank_job_status;
    // The lower rank wins a merge, so a store that is DELETING at 2 beats one that is CONFIGURED
    // at 4. Numbers outside the tables, such as state 6, status 7 and reason 26, rank 0, the same
    // as the named status FROZEN.
    EXPECT_EQ(rank_config_state(OSCMN_CONFIG_STATE_CONFIGURED), 4u);
    EXPECT_EQ(rank_config_state(OSCMN_CONFIG_STATE_DELETING), 2u);
    EXPECT_EQ(rank_config_state(6), 0u);
    EXPECT_EQ(rank_job_status(OSCMN_JOB_STATUS_COMPLETED), 4u);
    EXPECT_EQ(rank_job_status(OSCMN_JOB_STATUS_FROZEN), 0u);
    EXPECT_EQ(rank_job_status(7), 0u);
    EXPECT_EQ(rank_job_reason(OSCMN_NO_REASON), 2u);
    EXPECT_EQ(rank_job_reason(OSCMN_JOB_STATE_INCONSISTENCY_FOUND), 0u);
    EXPECT_EQ(rank_job_reason(OSCMN_OBJECTSTORE_CLOUD_CONNECTION_LOST), 1u);
    EXPECT_EQ(rank_job_reason(26), 0u);
}

TEST(TeamMergeRules, HealthLevels) {
    auto level = [](std::initializer_list<OSCMN_eHealthStatusLevelType> values) {
        OSCMN_eHealthStatusLevelType to{};
        bool first = true;
        for (auto v : values) {
            osclt_team::merge_health_status_level(first, to, v);
            first = false;
        }
        return to;
    };
    // The winner stands in the middle here, so keeping the first or the last value fails. The next
    // two cases place UNKNOWN before CRITICAL, where it must hold its place as the stronger level.
    EXPECT_EQ(level({OSCMN_HEALTHSTATUSLEVEL_OK, OSCMN_HEALTHSTATUSLEVEL_CRITICAL, OSCMN_HEALTHSTATUSLEVEL_WARNING}),
              OSCMN_HEALTHSTATUSLEVEL_CRITICAL);
    EXPECT_EQ(level({OSCMN_HEALTHSTATUSLEVEL_OK, OSCMN_HEALTHSTATUSLEVEL_UNKNOWN, OSCMN_HEALTHSTATUSLEVEL_CRITICAL}),
              OSCMN_HEALTHSTATUSLEVEL_UNKNOWN);
    EXPECT_EQ(level({OSCMN_HEALTHSTATUSLEVEL_UNKNOWN, OSCMN_HEALTHSTATUSLEVEL_CRITICAL}),
              OSCMN_HEALTHSTATUSLEVEL_UNKNOWN);
}

TEST(TeamMergeRules, BlackoutAndThrottleWindows) {
    OSCMN_sBlackoutPolicyType a{}, b{}, out{};
    a.PrimaryWeekdayBlackoutWindowArray[2] = {false, 22, 0, 23, 30};
    b.PrimaryWeekdayBlackoutWindowArray[2] = {true, 21, 15, 23, 0};
    b.SecondaryWeekdayBlackoutWindowArray[6] = {true, 1, 0, 2, 0};
    b.IsBlackoutNowOverrideInPlace = true;
    osclt_team::merge_blackout_policy(true, out, a);
    osclt_team::merge_blackout_policy(false, out, b);
    // The windows 22:00 to 23:30 and 21:15 to 23:00 merge to the span that covers both, 21:15 to
    // 23:30. Hour and minute compare together: the lowest minutes taken alone would give a start
    // of 21:00. Window a is disabled, yet its finish time still counts, and one enabled window
    // enables the result.
    const auto& w = out.PrimaryWeekdayBlackoutWindowArray[2];
    EXPECT_TRUE(w.IsBlackoutWindowEnabled);
    EXPECT_EQ(w.BlackoutWindowStartTimeHoursLocal, 21);
    EXPECT_EQ(w.BlackoutWindowStartTimeMinutesLocal, 15);
    EXPECT_EQ(w.BlackoutWindowFinishTimeHoursLocal, 23);
    EXPECT_EQ(w.BlackoutWindowFinishTimeMinutesLocal, 30);
    EXPECT_TRUE(out.IsBlackoutNowOverrideInPlace);
    EXPECT_TRUE(out.SecondaryWeekdayBlackoutWindowArray[6].IsBlackoutWindowEnabled);

    OSCMN_sThrottlePolicyType ta{}, tb{}, tout{};
    ta.GeneralBandwidthThrottleBytesPerSecond = 0;  // unthrottled
    tb.GeneralBandwidthThrottleBytesPerSecond = 800;
    ta.SecondaryWeekdayThrottleWindowArray[0] = {false, 500, 8, 30, 17, 0};
    tb.SecondaryWeekdayThrottleWindowArray[0] = {true, 900, 8, 15, 17, 45};
    // The unthrottled 0 gives way to 800, as a 0 limit does above. Inside the window the lower
    // rate of 500 is kept, though it comes from the disabled window, and 8:30 to 17:00 with 8:15
    // to 17:45 becomes 8:15 to 17:45.
    osclt_team::merge_throttle_policy(true, tout, ta);
    osclt_team::merge_throttle_policy(false, tout, tb);
    EXPECT_EQ(tout.GeneralBandwidthThrottleBytesPerSecond, 800u);
    const auto& t = tout.SecondaryWeekdayThrottleWindowArray[0];
    EXPECT_TRUE(t.IsThrottleWindowEnabled);
    EXPECT_EQ(t.BandwidthThrottleBytesPerSecond, 500u);
    EXPECT_EQ(t.ThrottleWindowStartTimeMinutesLocal, 15);
    EXPECT_EQ(t.ThrottleWindowFinishTimeMinutesLocal, 45);
}

}  // namespace
