// The bid session: from the members' key-match counts and space figures, which
// DataSegmentDuplication + 1 members store a section. Between bids the last winners keep
// taking sections; a slower-changing sticky set of the roomiest members takes the copies
// that the key matches do not place. Ties end in a Park-Miller draw seeded from the
// runtime clock, so tests fix the draw through the clock.
#include "bid_private.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "teaming_private.hpp"
#include "vederivi/osclt_dump.h"

// A bid runs through one context that holds the policy, the last winners, the last sticky set, the
// counters and the random state. osCltBid_IsBidNeeded counts the section and decides;
// osCltBid_DetermineBidWinnerTeamMemberBitMask then settles the sticky set, scores the members and
// compares how many pass the threshold with the copies wanted. Too few are topped up from the
// sticky set, too many are cut down by rank. Choosing the best k members means ranking values,
// making the ranks unique and taking ranks 0 to k - 1 as a mask. Results are stored in the context
// only once they have passed their checks.
const char* const osCltBidPrv_StickyReasonStrings[OSCLTBIDPRV_MAX_STICKY_REASONS] = {"Sticky_Unknown", "Sticky_Under",
                                                                                    "Sticky_Over"};
// The reason value is used as the index without a range check, so the order here must match the
// enum in the header.
const char* const osCltBidPrv_BidWinReasonStrings[OSCLTBIDPRV_MAX_BID_WIN_REASONS] = {
    "BidWin_Unknown", "BidWin_Exact", "BidWin_Under", "BidWin_Over"};

namespace {
constexpr const char* kSrc = "bid_session.cpp";
using osclt_team::in_set;
using osclt_team::kMembers;
using Ctx = OSCLTBID_sClientBidContextType;

constexpr std::size_t kAnalysisSize = 800;  // one analysis string, terminator included

const OSCLTTBL_sLogContextType* log_of(const Ctx* c) { return c == nullptr ? nullptr : &c->LogContext; }

// Shared by the argument checks. An empty member mask goes through here as well, so it is reported
// with the same code as a null pointer.
std::int32_t null_param(const OSCLTTBL_sLogContextType* log, const char* message, const char* func, int line) {
    osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, func, line, "%s", message);
    return osclt_team::goto_line(kSrc, func, line, log, OSCLT_CLTERR_NULL_PARAMETER);
}
// A macro rather than a function so that __func__ and __LINE__ name the check that failed and not
// this helper.
#define BID_NULL(log, message) null_param((log), (message), __func__, __LINE__)

// Even a full mask gives 64, which fits the narrow return type.
std::uint8_t count_members(std::uint64_t set) { return static_cast<std::uint8_t>(__builtin_popcountll(set)); }

// Appends "%2u:<value> " entries to a string of at most kAnalysisSize bytes; whatever
// does not fit is cut.
class Analysis {
  public:
    // Starts as an empty string, so an Analysis that nothing was added to can still be logged.
    Analysis() { text_[0] = '\0'; }
    template <class... A>
    void add(const char* format, A... args) {
        // Only the terminator's byte is left, so later entries are dropped.
        if (used_ >= kAnalysisSize - 1) return;
        const int n = std::snprintf(text_ + used_, kAnalysisSize - used_, format, args...);
        if (n < 0) return;
        // snprintf returns the length it wanted, not what it wrote, so the sum is capped. At used_
        // 795 a 13-character entry writes 4 characters and a terminator, and used_ becomes 799
        // rather than 808. With entries of 13 characters, 61 fit whole and the 62nd is cut.
        used_ = std::min(kAnalysisSize - 1, used_ + static_cast<std::size_t>(n));
    }
    const char* c_str() const { return text_; }

  private:
    char text_[kAnalysisSize];
    std::size_t used_ = 0;
};

void values_string(Analysis& a, std::uint64_t set, const std::int64_t* values) {
    for (std::uint32_t i = 0; i < kMembers; ++i)
        if (in_set(set, i)) a.add("%2u:%9ld ", i, static_cast<long>(values[i]));
}
void ranks_string(Analysis& a, std::uint64_t set, const std::uint8_t* ranks) {
    for (std::uint32_t i = 0; i < kMembers; ++i)
        if (in_set(set, i)) a.add("%2u:%9u ", i, static_cast<unsigned>(ranks[i]));
}

void log_space_figures(const Ctx* c, std::uint64_t set, const OSCMNI_sBidSpaceStatisticsType* s) {
    // Tested once up front so that the walk over the members is skipped when nothing would be
    // logged.
    if (!OSCLT_CHECK_WILL_LOG(log_of(c), OSCLT_LOG_LEVEL_DEBUG)) return;
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(set, i)) continue;
        TEAM_LOG_AT(log_of(c), OSCLT_LOG_LEVEL_DEBUG,
                    "BidSpaceStatisticsArray[%2u] - ServerDiskCapacity:%lu, ServerDiskSpaceFree:%lu, ServerUserDataStored:%lu",
                    i, s[i].ServerDiskCapacity, s[i].ServerDiskSpaceFree, s[i].ServerUserDataStored);
        TEAM_LOG_AT(log_of(c), OSCLT_LOG_LEVEL_DEBUG,
                    "                            - ServerSizeOnDisk:%lu, ObjectStoreUserDataStored:%lu, ObjectStoreSizeOnDisk:%lu",
                    s[i].ServerSizeOnDisk, s[i].ObjectStoreUserDataStored, s[i].ObjectStoreSizeOnDisk);
    }
}

// The four strings that follow a sticky or winner line.
struct SpaceStrings {
    // rankedByScore stays empty where no score ranking was made, as in the sticky choice, and is
    // then logged as an empty string.
    Analysis spaceMeasures, rankedByScore, rankedBySpace, uniqueRanks;
};

void log_space_strings(const Ctx* c, const SpaceStrings& s) {
    const OSCLTTBL_sLogContextType* log = log_of(c);
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, ">------------ AdjustedSpaceMeasureString             TMI:Value - %s",
                s.spaceMeasures.c_str());
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, ">------------ TeamMembersRankedByBidScoreString      TMI:Rank  - %s",
                s.rankedByScore.c_str());
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, ">------------ TeamMembersRankedBySpaceMeasureString  TMI:Rank  - %s",
                s.rankedBySpace.c_str());
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, ">------------ TeamMembersCombinedUniqueRankingString TMI:Rank  - %s",
                s.uniqueRanks.c_str());
}

}  // namespace

// ---------------------------------------------------------------------------
// Private operations
// ---------------------------------------------------------------------------
std::int32_t osCltBidPrv_CountNumTeamMembers(const OSCLTTBL_sLogContextType* pLogContext,
                                             std::uint64_t teamMemberBitMask, std::uint8_t* pNumTeamMembers) {
    // An empty mask is no error here and yields 0, unlike in the ranking steps below.
    if (pNumTeamMembers == nullptr) return BID_NULL(pLogContext, "The pNumTeamMembers parameter is null.");
    *pNumTeamMembers = count_members(teamMemberBitMask);
    return OSCLT_ERR_SUCCESS;
}

// Converts a one-member mask to its index: 0x10 gives 4. The walk goes on after the first hit to
// prove that there is no second one. 0x11 fails, and by then the output already holds index 0, so
// it must not be used after an error.
std::int32_t osCltBidPrv_GetIndexFromTeamMemberBitMask(OSCLTBID_sClientBidContextType* pClientBidContext,
                                                       std::uint64_t teamMemberBitMask, std::uint8_t* pTeamMemberIndex) {
    const OSCLTTBL_sLogContextType* log = log_of(pClientBidContext);
    if (pClientBidContext == nullptr) return BID_NULL(log, "The context handle is null.");
    if (pTeamMemberIndex == nullptr) return BID_NULL(log, "The pTeamMemberIndex parameter is null.");
    if (teamMemberBitMask == 0) return BID_NULL(log, "The bit mask is blank.");
    *pTeamMemberIndex = osclt_team::kNoMember;
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(teamMemberBitMask, i)) continue;
        if (*pTeamMemberIndex != osclt_team::kNoMember) {
            TEAM_LOG_ERROR(log, "More than one team member in bit mask %016lx.", teamMemberBitMask);
            return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
        }
        *pTeamMemberIndex = static_cast<std::uint8_t>(i);
    }
    return OSCLT_ERR_SUCCESS;
}

// Advances the generator, then maps its state to a position among the members set in the mask.
// From state 1 and mask 0x12 (members 1 and 4), the state becomes 16807, its remainder by 64 is
// 39, and 39 * 2 / 64 gives position 1, which is member 4. The state must not be a multiple of
// 2147483647: it would become 0, stay there, and make each draw pick the lowest member.
std::int32_t osCltBidPrv_ChooseRandomTeamMember(const OSCLTTBL_sLogContextType* pLogContext, std::uint64_t* pRandom,
                                                std::uint64_t teamMemberBitMask, std::uint8_t* pTeamMemberIndex) {
    if (pRandom == nullptr) return BID_NULL(pLogContext, "The pRandom parameter is null.");
    if (pTeamMemberIndex == nullptr) return BID_NULL(pLogContext, "The pTeamMemberIndex parameter is null.");
    if (teamMemberBitMask == 0) return BID_NULL(pLogContext, "The bit mask is blank.");
    // Park-Miller minimal standard generator.
    *pRandom = *pRandom * 16807U % 2147483647U;
    // The state is below 2^31 after a step, so the next product with 16807 fits easily in 64 bits.
    const std::uint64_t c = count_members(teamMemberBitMask);
    // Scaling 0..63 by the member count keeps k below c, so the walk below is sure to reach it.
    // The split is as even as 64 slots allow: for 3 members they get 22, 21 and 21 slots.
    const std::uint64_t k = (*pRandom % 64) * c / 64;
    std::uint64_t position = 0;
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(teamMemberBitMask, i)) continue;
        // position counts only members of the mask, so k is a place among them and not a member
        // index.
        if (position++ == k) {
            *pTeamMemberIndex = static_cast<std::uint8_t>(i);
            break;
        }
    }
    TEAM_LOG_AT(pLogContext, OSCLT_LOG_LEVEL_DEBUG, "Random=%lu, chose team member %u of %016lx.", *pRandom,
                static_cast<unsigned>(*pTeamMemberIndex), teamMemberBitMask);
    return OSCLT_ERR_SUCCESS;
}

// Selects the members whose value is strictly above the threshold. With a threshold of 32, a score
// of 32 stays out and 33 gets in; with a threshold of 0, a member still needs a score of at least
// 1. The result may be an empty mask, which is a success.
std::int32_t osCltBidPrv_CalculateTeamMemberValueExceededBitMask(OSCLTBID_sClientBidContextType* pClientBidContext,
                                                                 std::uint64_t teamMemberBitMask,
                                                                 const std::int64_t* pValueArray, std::int64_t threshold,
                                                                 std::uint64_t* pExceededBitMask) {
    const OSCLTTBL_sLogContextType* log = log_of(pClientBidContext);
    if (pClientBidContext == nullptr) return BID_NULL(log, "The context handle is null.");
    if (pValueArray == nullptr) return BID_NULL(log, "The pValueArray parameter is null.");
    if (pExceededBitMask == nullptr) return BID_NULL(log, "The pExceededBitMask parameter is null.");
    if (teamMemberBitMask == 0) return BID_NULL(log, "The bit mask is null.");
    std::uint64_t out = 0;
    for (std::uint32_t i = 0; i < kMembers; ++i)
        if (in_set(teamMemberBitMask, i) && pValueArray[i] > threshold) out |= std::uint64_t{1} << i;
    *pExceededBitMask = out;
    return OSCLT_ERR_SUCCESS;
}

// Selects members by rank, both ends included. With ranks 2, 0 and 1 for members 0, 3 and 5, the
// range 0 to 1 gives 0x28, members 3 and 5. Passing the same rank twice picks out everyone who
// shares it.
std::int32_t osCltBidPrv_CalculateTeamMemberRankValueRangeBitMask(OSCLTBID_sClientBidContextType* pClientBidContext,
                                                                  std::uint64_t teamMemberBitMask,
                                                                  const std::uint8_t* pRankArray,
                                                                  std::uint8_t lowestRanking,
                                                                  std::uint8_t highestRanking,
                                                                  std::uint64_t* pRangeBitMask) {
    const OSCLTTBL_sLogContextType* log = log_of(pClientBidContext);
    if (pClientBidContext == nullptr) return BID_NULL(log, "The context handle is null.");
    if (pRankArray == nullptr) return BID_NULL(log, "The pRankArray parameter is null.");
    if (pRangeBitMask == nullptr) return BID_NULL(log, "The pRangeBitMask parameter is null.");
    if (teamMemberBitMask == 0) return BID_NULL(log, "The bit mask is null.");
    if (lowestRanking > highestRanking) {
        TEAM_LOG_ERROR(log, "lowestRanking %u > highestRanking %u", static_cast<unsigned>(lowestRanking),
                       static_cast<unsigned>(highestRanking));
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    }
    // The mask test matters as much as the range: the rank arrays hold 0 for indexes outside the
    // team, which would otherwise pass for the best rank.
    std::uint64_t out = 0;
    for (std::uint32_t i = 0; i < kMembers; ++i)
        if (in_set(teamMemberBitMask, i) && pRankArray[i] >= lowestRanking && pRankArray[i] <= highestRanking)
            out |= std::uint64_t{1} << i;
    *pRangeBitMask = out;
    return OSCLT_ERR_SUCCESS;
}

// A member's rank is the number of members with a greater value. Values 90, 50, 50 and 10 give
// ranks 0, 1, 1 and 3: equal values share a rank and the ranks after them are skipped. Ranks
// therefore stay below the member count, which the combined ranking relies on when it searches
// them.
std::int32_t osCltBidPrv_CalculateTeamMemberValueRankings(OSCLTBID_sClientBidContextType* pClientBidContext,
                                                          std::uint64_t teamMemberBitMask,
                                                          const std::int64_t* pValueArray, std::uint8_t* pRankArray) {
    const OSCLTTBL_sLogContextType* log = log_of(pClientBidContext);
    if (pClientBidContext == nullptr) return BID_NULL(log, "The context handle is null.");
    if (pValueArray == nullptr) return BID_NULL(log, "The pValueArray parameter is null.");
    if (pRankArray == nullptr) return BID_NULL(log, "The pRankArray parameter is null.");
    if (teamMemberBitMask == 0) return BID_NULL(log, "The bit mask is null.");
    // Indexes outside the team read as 0 afterwards, the same as the best rank, so readers must
    // test the mask too.
    std::memset(pRankArray, 0, kMembers);
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(teamMemberBitMask, i)) continue;
        std::uint8_t greater = 0;
        for (std::uint32_t j = 0; j < kMembers; ++j)
            if (in_set(teamMemberBitMask, j) && pValueArray[j] > pValueArray[i]) ++greater;
        pRankArray[i] = greater;
    }
    return OSCLT_ERR_SUCCESS;
}

// Turns two rankings with ties into ranks 0 to n - 1 without any. Primary ranks 0, 1, 1, 3 with
// secondary ranks 2, 3, 0, 1 give 0, 2, 1, 3: the two members tied on 1 are ordered by their
// secondary rank. Both arrays must have been ranked over this same mask, so that each rank is
// below n and is found by the loops. Passing one array for both leaves its ties to the random
// draw.
std::int32_t osCltBidPrv_CalculateTeamMembersCombinedUniqueRankings(OSCLTBID_sClientBidContextType* pClientBidContext,
                                                                    std::uint64_t teamMemberBitMask,
                                                                    const std::uint8_t* pPrimaryRankArray,
                                                                    const std::uint8_t* pSecondaryRankArray,
                                                                    std::uint8_t* pUniqueRankArray) {
    const OSCLTTBL_sLogContextType* log = log_of(pClientBidContext);
    if (pClientBidContext == nullptr) return BID_NULL(log, "The context handle is null.");
    if (pPrimaryRankArray == nullptr) return BID_NULL(log, "The pPrimaryRankArray parameter is null.");
    if (pSecondaryRankArray == nullptr) return BID_NULL(log, "The pSecondaryRankArray parameter is null.");
    if (pUniqueRankArray == nullptr) return BID_NULL(log, "The pUniqueRankArray parameter is null.");
    if (teamMemberBitMask == 0) return BID_NULL(log, "The bit mask is null.");
    std::memset(pUniqueRankArray, 0, kMembers);
    const std::uint8_t n = count_members(teamMemberBitMask);
    // The next unique rank to give out; it ends up as the number of members ranked.
    std::uint8_t next = 0;
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "numRankingValues: %u", static_cast<unsigned>(n));
    for (std::uint8_t p = 0; p < n; ++p) {
        std::uint64_t primary = 0;
        std::int32_t rc = osCltBidPrv_CalculateTeamMemberRankValueRangeBitMask(pClientBidContext, teamMemberBitMask,
                                                                             pPrimaryRankArray, p, p, &primary);
        if (rc != OSCLT_ERR_SUCCESS) return TEAM_FAIL(log, rc);
        // A rank nobody holds is normal, since a tie skips the ranks after it.
        if (primary == 0) continue;
        if (count_members(primary) == 1) {
            // A member alone on its primary rank needs no tie-break, so its secondary rank is not
            // looked at and no random draw is used.
            pUniqueRankArray[osclt_team::lowest_member(primary)] = next++;
            continue;
        }
        for (std::uint8_t s = 0; s < n; ++s) {
            std::uint64_t tied = 0;
            // Searches within primary and not the whole team, so that a good secondary rank cannot
            // lift a member over one with a better primary rank.
            rc = osCltBidPrv_CalculateTeamMemberRankValueRangeBitMask(pClientBidContext, primary, pSecondaryRankArray,
                                                                      s, s, &tied);
            if (rc != OSCLT_ERR_SUCCESS) return TEAM_FAIL(log, rc);
            // When nobody holds secondary rank s, the count is 0 and the loop further down does
            // not run either.
            if (count_members(tied) == 1) {
                pUniqueRankArray[osclt_team::lowest_member(tied)] = next++;
                continue;
            }
            // Tied on both rankings: drawn one by one, the last one left included.
            while (tied != 0) {
                // Three tied members take three draws, the last from a mask of one. That draw
                // cannot change the order but still advances Random, so leaving it out would alter
                // later draws.
                std::uint8_t chosen = osclt_team::kNoMember;
                rc = osCltBidPrv_ChooseRandomTeamMember(log, &pClientBidContext->Random, tied, &chosen);
                if (rc != OSCLT_ERR_SUCCESS) return TEAM_FAIL(log, rc);
                pUniqueRankArray[chosen] = next++;
                // The chosen member leaves the tie, which both ends the loop and keeps it from
                // getting a second rank.
                tied &= ~(std::uint64_t{1} << chosen);
            }
        }
    }
    // Catches rankings that were not made over this mask: a member whose rank is n or above is met
    // by neither loop and would keep the 0 from the memset, sharing the best rank.
    if (next != n) {
        TEAM_LOG_ERROR(log, "combinedRankingValue %u != numTeamMembers %u", static_cast<unsigned>(next),
                       static_cast<unsigned>(n));
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    }
    if (OSCLT_CHECK_WILL_LOG(log, OSCLT_LOG_LEVEL_DEBUG))
        for (std::uint32_t i = 0; i < kMembers; ++i)
            if (in_set(teamMemberBitMask, i))
                TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "pTeamMembersCombinedUniqueRankArray[%2u]: %u", i,
                            static_cast<unsigned>(pUniqueRankArray[i]));
    return OSCLT_ERR_SUCCESS;
}

// Gives one comparable figure per member: free space less a penalty, or the negated sum of space
// used and the penalty. The negation makes the greater figure the roomier member in both cases, so
// one ranking step serves both. The figures are rounded down before any sign is applied, so small
// differences become ties.
std::int32_t osCltBidPrv_CalculateAdjustedSpaceMeasures(OSCLTBID_sClientBidContextType* pClientBidContext,
                                                        std::uint64_t teamMemberBitMask,
                                                        const OSCMNI_sBidSpaceStatisticsType* pBidSpaceStatisticsArray,
                                                        std::int64_t* pPrecisionAdjustedSpaceMeasureArray) {
    const OSCLTTBL_sLogContextType* log = log_of(pClientBidContext);
    if (pClientBidContext == nullptr) return BID_NULL(log, "The context handle is null.");
    if (pBidSpaceStatisticsArray == nullptr) return BID_NULL(log, "The pBidSpaceStatisticsArray parameter is null.");
    if (pPrecisionAdjustedSpaceMeasureArray == nullptr)
        return BID_NULL(log, "The pPrecisionAdjustedSpaceMeasureArray parameter is null.");
    if (teamMemberBitMask == 0) return BID_NULL(log, "The bit mask is null.");
    std::memset(pPrecisionAdjustedSpaceMeasureArray, 0, sizeof(std::int64_t) * kMembers);
    const OSCMN_sBidPropertiesType& props = pClientBidContext->BidProperties;

    // A threshold with its top bit set would need a shift by 64 below, which C++ leaves undefined,
    // so it is refused.
    const std::uint64_t spread = props.SpaceSpreadThreshold;
    if ((spread >> 63) != 0) {
        TEAM_LOG_ERROR(log, "Unexpected SpaceSpreadThreshold Value : %lu.", spread);
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    }
    // Ends as the bit length of the spread. 1000 gives 10, so figures are cut to multiples of
    // 1024; 1024 itself gives 11 and multiples of 2048. A spread of 0 leaves 0, and nothing is
    // cut.
    std::uint64_t precisionAdjustment = 0;
    if (spread != 0)
        while ((spread >> ++precisionAdjustment) != 0) {
        }
    // Clears the low bits. After a 10-bit cut, 4100 and 4880 both become 4096 and tie, while 4095
    // becomes 3072 and does not: what counts is the block a figure falls in, not the distance
    // between two figures.
    const std::uint64_t mask = ~((std::uint64_t{1} << precisionAdjustment) - 1);
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "precisionAdjustment: %016lx", precisionAdjustment);
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "precisionAdjustmentBitMask: %016lx", mask);

    const std::uint64_t mature = props.MatureDedupeRatioSpaceAdjustment;
    // Counts the team's members seen so far; the debug lines below print it, so the number before
    // their colon is not the member index.
    std::uint32_t position = 0;
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(teamMemberBitMask, i)) continue;
        const OSCMNI_sBidSpaceStatisticsType& s = pBidSpaceStatisticsArray[i];
        const bool freeSpace = props.SpaceMeasure == OSCLTPRV_SPACE_MEASURE_FREE_SPACE;
        // The measure comes from the policy, so an unknown value is reported as an invalid policy
        // rather than an internal error.
        if (!freeSpace && props.SpaceMeasure != OSCLTPRV_SPACE_MEASURE_DEDUPE_SPACE_USED) {
            TEAM_LOG_ERROR(log, "Invalid Space Measure %lu.", props.SpaceMeasure);
            return TEAM_FAIL(log, OSCLT_ERR_INVALID_TEAMING_POLICY);
        }
        // Free space is judged with the figures of the whole server, space used with those of the
        // object store alone. The penalty below uses the same pair.
        const std::uint64_t userData = freeSpace ? s.ServerUserDataStored : s.ObjectStoreUserDataStored;
        const std::uint64_t sizeOnDisk = freeSpace ? s.ServerSizeOnDisk : s.ObjectStoreSizeOnDisk;
        // Whole units only: 4900 stored in 1000 on disk is a ratio of 4. With nothing on disk the
        // ratio is 0, but the penalty is too, as it is a share of that same size.
        const std::uint64_t dedupeRatio = sizeOnDisk == 0 ? 0 : userData / sizeOnDisk;
        // Each missing unit of dedupe ratio below the mature one costs 2 % of the size on disk.
        const std::uint64_t matureSpaceAdjustment = dedupeRatio < mature ? (mature - dedupeRatio) * (sizeOnDisk / 50) : 0;
        // With a mature ratio of 10, a member holding 4000 in 1000 on disk lacks 6 units, at 20
        // each a penalty of 120. Free space of 5000 then counts as 4880, or 4096 after a 10-bit
        // cut. Measured by space used, 1000 + 120 is cut to 1024 and stored as -1024.
        std::uint64_t adjusted = 0;
        std::int64_t result = 0;
        if (freeSpace) {
            // A penalty greater than the free space gives 0, since the unsigned subtraction would
            // wrap round to a huge figure and make the fullest member look the roomiest.
            adjusted = matureSpaceAdjustment > s.ServerDiskSpaceFree ? 0 : s.ServerDiskSpaceFree - matureSpaceAdjustment;
            result = static_cast<std::int64_t>(adjusted & mask);
        } else {
            adjusted = sizeOnDisk + matureSpaceAdjustment;
            result = -static_cast<std::int64_t>(adjusted & mask);
        }
        pPrecisionAdjustedSpaceMeasureArray[i] = result;
        if (OSCLT_CHECK_WILL_LOG(log, OSCLT_LOG_LEVEL_DEBUG)) {
            TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "TeamMemberIndex %3u", i);
            TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "%-36s%2u:%lu ", "serverDiskSpaceFree", position, s.ServerDiskSpaceFree);
            TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "%-36s%2u:%lu ", "userDataStored", position, userData);
            TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "%-36s%2u:%lu ", "sizeOnDisk", position, sizeOnDisk);
            TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "%-36s%2u:%lu ", "dedupeRatio", position, dedupeRatio);
            TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "%-36s%2u:%lu ", "matureSpaceAdjustment", position,
                        matureSpaceAdjustment);
            TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "%-36s%2u:%lu ", "adjustedSpaceMeasure", position, adjusted);
            if (!freeSpace)
                TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "%-36s%2u:%lu ", "absPrecisionAdjustedSpaceMeasure", position,
                            adjusted & mask);
            TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "%-36s%2u:%ld ", "pPrecisionAdjustedSpaceMeasureArray", position,
                        static_cast<long>(result));
        }
        ++position;
    }
    if (OSCLT_CHECK_WILL_LOG(log, OSCLT_LOG_LEVEL_DEBUG))
        for (std::uint32_t i = 0; i < kMembers; ++i)
            if (in_set(teamMemberBitMask, i))
                TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "pPrecisionAdjustedSpaceMeasureArray[%2u]: %ld", i,
                            static_cast<long>(pPrecisionAdjustedSpaceMeasureArray[i]));
    return OSCLT_ERR_SUCCESS;
}

// The score is the key-match count, raised by ReroutingThreshold for the last winners. With a
// bonus of 3, a last winner with 5 matches scores 8, so another member needs 9 to rank above it
// and ties with it at 8. The raised score is also what the winner threshold is compared with, so
// the bonus can carry a last winner over it. Before the first win nobody gets the bonus.
std::int32_t osCltBidPrv_CalculateAdjustedBidScores(OSCLTBID_sClientBidContextType* pClientBidContext,
                                                    std::uint64_t teamMemberBitMask,
                                                    const std::uint32_t* pBidKeyMatchCountArray,
                                                    std::int64_t* pTeamMemberAdjustedBidScoreArray) {
    const OSCLTTBL_sLogContextType* log = log_of(pClientBidContext);
    if (pClientBidContext == nullptr) return BID_NULL(log, "The context handle is null.");
    if (pBidKeyMatchCountArray == nullptr) return BID_NULL(log, "The pBidKeyMatchCountArray parameter is null.");
    if (pTeamMemberAdjustedBidScoreArray == nullptr)
        return BID_NULL(log, "The pTeamMemberAdjustedBidScoreArray parameter is null.");
    if (teamMemberBitMask == 0) return BID_NULL(log, "The bit mask is null.");
    std::memset(pTeamMemberAdjustedBidScoreArray, 0, sizeof(std::int64_t) * kMembers);
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(teamMemberBitMask, i)) continue;
        std::int64_t score = pBidKeyMatchCountArray[i];
        // The last winners keep the stream unless others match clearly better.
        if (in_set(pClientBidContext->LastBidWinnerTeamMemberBitMask, i))
            score += static_cast<std::int64_t>(pClientBidContext->BidProperties.ReroutingThreshold);
        pTeamMemberAdjustedBidScoreArray[i] = score;
        TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "pBidKeyMatchCountArray[%2u]: %u", i, pBidKeyMatchCountArray[i]);
        TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "pTeamMemberAdjustedBidScoreArray[%2u]: %ld", i, static_cast<long>(score));
    }
    return OSCLT_ERR_SUCCESS;
}

// ---------------------------------------------------------------------------
// Session
// ---------------------------------------------------------------------------
std::int32_t osCltBid_StartBidSession(const OSCLTTBL_sLogContextType* pLogContext,
                                      const OSCMN_sBidPropertiesType* pBidProperties,
                                      const OSCMN_sRoutingPropertiesType* pRoutingProperties,
                                      std::uint64_t DataSegmentDuplication, std::uint64_t SegmentSize,
                                      std::uint64_t AverageChunkSize, const OSCMNI_sKeyHashPolicyType* pKeyHashPolicy,
                                      OSCLTBID_sClientBidContextType** ppClientBidContext) {
    // Checked one by one so that the log names the missing argument. The caller's handle is
    // touched only after all of these have passed.
    if (pLogContext == nullptr) return BID_NULL(pLogContext, "The log context handle is null.");
    if (pRoutingProperties == nullptr) return BID_NULL(pLogContext, "The routing properties are null.");
    if (pBidProperties == nullptr) return BID_NULL(pLogContext, "The bid properties are null.");
    if (pKeyHashPolicy == nullptr) return BID_NULL(pLogContext, "The key hash policy is null.");
    if (ppClientBidContext == nullptr) return BID_NULL(pLogContext, "The bid handle pointer is null.");
    *ppClientBidContext = nullptr;
    // The thresholds are shares of the key hashes of a full section; both divisors come
    // from the data session, which never passes 0, but a zero must not trap.
    if (AverageChunkSize == 0 || pKeyHashPolicy->SparseIndexSparseness == 0) {
        TEAM_LOG_ERROR(pLogContext, "AverageChunkSize %lu and SparseIndexSparseness %u must not be zero.",
                       AverageChunkSize, pKeyHashPolicy->SparseIndexSparseness);
        return TEAM_FAIL(pLogContext, OSCLT_ERR_INTERNAL_ERROR);
    }
    // Zeroed, so whatever is not set below, such as the remaining routing properties, reads as 0.
    auto* ctx = static_cast<Ctx*>(std::calloc(1, sizeof(Ctx)));
    if (ctx == nullptr) {
        TEAM_LOG_ERROR(pLogContext, "Failed to allocate %u bytes of memory.", static_cast<unsigned>(sizeof(Ctx)));
        return TEAM_FAIL(pLogContext, OSCLT_CLTERR_MALLOC_FAILURE);
    }
    // Only the pointer is kept here. LogContext is the session's own copy, which has to be cleaned
    // before the context is freed.
    ctx->pOriginalLogContext = pLogContext;
    if (osCltTbl_CopyTubeLogContext(&ctx->LogContext, pLogContext) != 0) {
        TEAM_LOG_ERROR(pLogContext, "Unable to copy log context.");
        std::free(ctx);
        return TEAM_FAIL(pLogContext, OSCLT_ERR_INTERNAL_ERROR);
    }
    osCltTbl_SetTubeLogSessionInfo(&ctx->LogContext, OSCLTTBL_BID_MODULE, "B");
    // From here on, logging goes through the session's own context, which carries the bid module's
    // settings.
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    if (OSCLT_CHECK_WILL_LOG(log, OSCLT_LOG_LEVEL_DEBUG)) {
        TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "pBidProperties:");
        LOG_BIDPOLICY_TYPE_DEBUG(log, pBidProperties);
        TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "pRoutingProperties:");
        LOG_ROUTINGPOLICY_TYPE_DEBUG(log, pRoutingProperties);
        TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "DataSegmentDuplication: %lu", DataSegmentDuplication);
        TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "SegmentSize: %lu", SegmentSize);
        TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "AverageChunkSize: %lu", AverageChunkSize);
    }
    // Copies the whole policy; the two thresholds are then overwritten with key counts, computed
    // from the caller's untouched percentages.
    ctx->BidProperties = *pBidProperties;
    ctx->RoutingProperties.RestrictToTeamMemberBitMask = pRoutingProperties->RestrictToTeamMemberBitMask;
    // The number of copies comes from the argument, not from the routing properties passed in.
    ctx->RoutingProperties.SegmentDuplication = DataSegmentDuplication;
    // Truncating at every step, in this order.
    const std::uint64_t sparseness = pKeyHashPolicy->SparseIndexSparseness;
    // Example: a segment of 1048576 bytes in chunks of 4096 with a sparseness of 4 has 64 sampled
    // keys. A threshold of 50 percent gives 1048576 * 50 / 4096 / 4 / 100 = 32 keys, and a
    // rerouting threshold of 5 percent gives 3, cut from 3.2. Multiplying first keeps the
    // precision, but the product of segment size and percentage has to fit in 64 bits.
    ctx->BidProperties.BidWinnerThreshold =
        SegmentSize * pBidProperties->BidWinnerThreshold / AverageChunkSize / sparseness / 100;
    ctx->BidProperties.ReroutingThreshold =
        SegmentSize * pBidProperties->ReroutingThreshold / AverageChunkSize / sparseness / 100;
    // A section short of the agreed size by less than 64 KiB still counts as full.
    ctx->BiddingSegmentSizeThreshold = SegmentSize > OSCLTPRV_BIDDING_SECTION_SEGMENT_SIZE_ADJUST
                                           ? SegmentSize - OSCLTPRV_BIDDING_SECTION_SEGMENT_SIZE_ADJUST
                                           : 0;
    // Sets the counters and seeds the random state, so a new session and a reset one begin alike.
    const std::int32_t rc = osCltBid_ResetBidSession(ctx);
    if (rc != OSCLT_ERR_SUCCESS) {
        // The log context lies inside ctx, so it is cleaned before the memory goes. The handle is
        // still null at this point.
        osCltTbl_CleanTubeLogContext(&ctx->LogContext);
        std::free(ctx);
        return rc;
    }
    LOG_CLIENT_BID_CONTEXT_TYPE_EXTENDED_DEBUG(log, ctx);
    *ppClientBidContext = ctx;
    return OSCLT_ERR_SUCCESS;
}

// A null handle is an error and not a no-op, so ending a session twice through the same handle is
// reported the second time. Errors are logged without a context, as there is none to take one
// from.
std::int32_t osCltBid_EndBidSession(OSCLTBID_sClientBidContextType** ppClientBidContext) {
    if (ppClientBidContext == nullptr) return BID_NULL(nullptr, "The bid context handle pointer is null.");
    if (*ppClientBidContext == nullptr) return BID_NULL(nullptr, "The given bid context is null.");
    // Must precede the free, since the log context is part of the block.
    osCltTbl_CleanTubeLogContext(&(*ppClientBidContext)->LogContext);
    std::free(*ppClientBidContext);
    *ppClientBidContext = nullptr;
    return OSCLT_ERR_SUCCESS;
}

// Returns the session to its state before the first section while keeping policy, thresholds and
// log context. Clearing the last winners forces a bid on the next section, whatever its size, and
// clearing the sticky set makes that bid choose a new one.
std::int32_t osCltBid_ResetBidSession(OSCLTBID_sClientBidContextType* pClientBidContext) {
    if (pClientBidContext == nullptr) return BID_NULL(nullptr, "The context handle is null.");
    Ctx& c = *pClientBidContext;
    c.NumSegmentsSinceLastBid = 0;
    c.LastBidWinnerTeamMemberBitMask = 0;
    c.LastStickyTeamMemberBitMask = 0;
    c.StickyLengthCounter = 0;
    c.TeamedObjectOffset = 0;
    OSCLTTIM_sTimeType now{};
    osCltTim_GetTime(&now);
    // Seeded in whole seconds: two sessions reset within the same second start with the same
    // random state and draw alike for the same masks.
    c.Random = static_cast<std::uint64_t>(now.tv_sec);
    TEAM_LOG_AT(&c.LogContext, OSCLT_LOG_LEVEL_DEBUG,
                "NumSegmentsSinceLastBid=%u, LastBidWinnerTeamMemberBitMask=%016lx, LastStickyTeamMemberBitMask=%016lx, "
                "StickyLengthCounter=%lu, Random=%lu",
                static_cast<unsigned>(c.NumSegmentsSinceLastBid), c.LastBidWinnerTeamMemberBitMask,
                c.LastStickyTeamMemberBitMask, c.StickyLengthCounter, c.Random);
    return OSCLT_ERR_SUCCESS;
}

// Decides whether this section is bid on and records it in the session. A bid is due when the
// section is full and more than BidFrequency sections have been counted, or when there are no
// winners to fall back on. The clone exception is reported separately and does not change the
// answer on the bid; acting on it is up to the caller.
std::int32_t osCltBid_IsBidNeeded(OSCLTBID_sClientBidContextType* pClientBidContext, std::uint64_t sectionOffset,
                                  std::uint64_t sectionSize, OSCLTBIDPRV_sPreviousOperationDetails* pPreviousOperationDetails,
                                  bool* pIsBidNeeded, bool* pDoNotBidSmallWriteAfterClone) {
    const OSCLTTBL_sLogContextType* log = log_of(pClientBidContext);
    if (pClientBidContext == nullptr) return BID_NULL(log, "The context handle is null.");
    if (pIsBidNeeded == nullptr) return BID_NULL(log, "The pIsBidNeeded parameter is null.");
    if (pDoNotBidSmallWriteAfterClone == nullptr) return BID_NULL(log, "The pDoNotBidSmallWriteAfterClone parameter is null.");
    if (pPreviousOperationDetails == nullptr) return BID_NULL(log, "The pPreviousOperationDetails parameter is null.");
    Ctx& c = *pClientBidContext;
    // Short sections count too. They cannot make a bid due themselves, but they bring it nearer
    // for the next full one.
    ++c.NumSegmentsSinceLastBid;
    // Counts bytes, not sections. It is compared with StickyLength only when a bid is held, so a
    // sticky set can stay in force past that length until the next bid.
    c.StickyLengthCounter += sectionSize;
    // Kept for the debug lines, which print where in the object a set or winner changed.
    c.TeamedObjectOffset = sectionOffset;
    const bool full = sectionSize >= c.BiddingSegmentSizeThreshold;
    const bool due = full && c.NumSegmentsSinceLastBid > c.BidProperties.BidFrequency;
    // Starts at 1 and not 0 because this section belongs to the new round. With a BidFrequency of
    // 4 and full sections, the first is bid on for lack of winners, then the 5th and the 9th. A
    // bid forced by missing winners alone leaves the counter as it is.
    if (due) c.NumSegmentsSinceLastBid = 1;
    *pIsBidNeeded = due || c.LastBidWinnerTeamMemberBitMask == 0;
    *pDoNotBidSmallWriteAfterClone = pPreviousOperationDetails->doNotBidSmallWriteAfterClone &&
                                     sectionOffset == pPreviousOperationDetails->childOffset && !full;
    // Only the first section after a clone may follow it.
    pPreviousOperationDetails->doNotBidSmallWriteAfterClone = false;
    // By now the clone flag has been consumed, so its effect shows only in the outputs.
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "isBidNeeded: %s, doNotBidSmallWriteAfterClone: %s",
                *pIsBidNeeded ? "Yes" : "No", *pDoNotBidSmallWriteAfterClone ? "Yes" : "No");
    return OSCLT_ERR_SUCCESS;
}

// For sections without a bid of their own. The case that fails here, no winners yet, is the one in
// which osCltBid_IsBidNeeded asks for a bid, so a caller that follows its answer does not meet it.
std::int32_t osCltBid_GetLastBidWinnerTeamMemberBitMask(OSCLTBID_sClientBidContextType* pClientBidContext,
                                                        std::uint64_t* pLastBidWinnerTeamMemberBitMask) {
    const OSCLTTBL_sLogContextType* log = log_of(pClientBidContext);
    if (pClientBidContext == nullptr) return BID_NULL(log, "The context handle is null.");
    if (pLastBidWinnerTeamMemberBitMask == nullptr)
        return BID_NULL(log, "The pLastBidWinnerTeamMemberBitMask parameter is null.");
    if (pClientBidContext->LastBidWinnerTeamMemberBitMask == 0) {
        TEAM_LOG_ERROR(log, "There are no bid winners yet.");
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    }
    *pLastBidWinnerTeamMemberBitMask = pClientBidContext->LastBidWinnerTeamMemberBitMask;
    return OSCLT_ERR_SUCCESS;
}

// Keeps the last sticky set until StickyLength bytes have been counted, then picks the
// SegmentDuplication + 1 roomiest members. Space is the only criterion: the same ranks are passed
// as primary and secondary, so members with equal space figures are drawn at random. The session
// keeps the result for later bids.
std::int32_t osCltBid_DetermineStickyTeamMemberBitMask(OSCLTBID_sClientBidContextType* pClientBidContext,
                                                       std::uint64_t teamMemberBitMask,
                                                       const OSCMNI_sBidSpaceStatisticsType* pBidSpaceStatisticsArray,
                                                       std::uint64_t* pStickyTeamMemberBitMask) {
    const OSCLTTBL_sLogContextType* log = log_of(pClientBidContext);
    if (pClientBidContext == nullptr) return BID_NULL(log, "The context handle is null.");
    if (pBidSpaceStatisticsArray == nullptr) return BID_NULL(log, "The pBidSpaceStatisticsArray parameter is null.");
    if (pStickyTeamMemberBitMask == nullptr) return BID_NULL(log, "The pStickyTeamMemberBitMask parameter is null.");
    // The winner call passes the mask after applying the routing restriction, so an empty one here
    // means that the restriction left no member, and the error code says so.
    if (teamMemberBitMask == 0) {
        TEAM_LOG_ERROR(log, "The bit mask is null.");
        return TEAM_FAIL(log, OSCLT_CLTERR_RESTRICTION_REMOVES_ALL_TEAM_MEMBERS);
    }
    Ctx& c = *pClientBidContext;
    const std::uint64_t copies = c.RoutingProperties.SegmentDuplication + 1;
    log_space_figures(&c, teamMemberBitMask, pBidSpaceStatisticsArray);

    SpaceStrings strings;
    // The default is to keep the set; the branch below replaces both this and the reason.
    std::uint64_t sticky = c.LastStickyTeamMemberBitMask;
    std::int32_t reason = OSCLTBIDPRV_STICKY_REASON_UNDER_LENGTH;
    if (c.LastStickyTeamMemberBitMask == 0 || c.StickyLengthCounter >= c.BidProperties.StickyLength) {
        // Bytes are counted anew from the section that triggers the choice; that section's own
        // size, already added, is dropped with the rest.
        c.StickyLengthCounter = 0;
        std::int64_t measures[kMembers];
        std::uint8_t ranks[kMembers];
        std::uint8_t unique[kMembers];
        // Each step runs only if the one before succeeded, and the first error falls through to
        // the common check below. The arrays can start uninitialised because each step fills its
        // whole output array before the next reads it.
        std::int32_t rc = osCltBidPrv_CalculateAdjustedSpaceMeasures(&c, teamMemberBitMask, pBidSpaceStatisticsArray, measures);
        if (rc == OSCLT_ERR_SUCCESS) rc = osCltBidPrv_CalculateTeamMemberValueRankings(&c, teamMemberBitMask, measures, ranks);
        if (rc == OSCLT_ERR_SUCCESS)
            rc = osCltBidPrv_CalculateTeamMembersCombinedUniqueRankings(&c, teamMemberBitMask, ranks, ranks, unique);
        if (rc == OSCLT_ERR_SUCCESS)
            rc = osCltBidPrv_CalculateTeamMemberRankValueRangeBitMask(
                &c, teamMemberBitMask, unique, 0, static_cast<std::uint8_t>(c.RoutingProperties.SegmentDuplication),
                &sticky);
        if (rc != OSCLT_ERR_SUCCESS) return TEAM_FAIL(log, rc);
        const std::uint8_t n = count_members(sticky);
        // Also catches a team that is too small: with two copies wanted and one member left, ranks
        // 0 to 1 match just that member, and 1 != 2 fails the bid.
        if (n != copies) {
            TEAM_LOG_ERROR(log, "numTeamMembers %u != SegmentDuplication+1 %lu", static_cast<unsigned>(n), copies);
            return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
        }
        if (sticky == 0) {
            TEAM_LOG_ERROR(log, "stickyTeamMemberBitMask %016lx == 0", sticky);
            return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
        }
        reason = OSCLTBIDPRV_STICKY_REASON_OVER_LENGTH;
        // Filled only when a set was chosen; for a kept set the strings logged below are empty.
        values_string(strings.spaceMeasures, teamMemberBitMask, measures);
        ranks_string(strings.rankedBySpace, teamMemberBitMask, ranks);
        ranks_string(strings.uniqueRanks, teamMemberBitMask, unique);
    }
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG,
                sticky != c.LastStickyTeamMemberBitMask
                    ? ">------------ STICKY CHANGE --- StickyTeamMemberBitMask %016lx, LastStickyTeamMemberBitMask %016lx, ObjectOffset %14lu, Reason %-2d, ReasonString %s"
                    : ">------------ STICKY SAME   --- StickyTeamMemberBitMask %016lx, LastStickyTeamMemberBitMask %016lx, ObjectOffset %14lu, Reason %-2d, ReasonString %s",
                sticky, c.LastStickyTeamMemberBitMask, c.TeamedObjectOffset, reason, osCltBidPrv_StickyReasonStrings[reason]);
    log_space_strings(&c, strings);
    // Stored after the log line, which compares the new set with the old one.
    c.LastStickyTeamMemberBitMask = sticky;
    *pStickyTeamMemberBitMask = sticky;
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "pStickyTeamMemberBitMask: %016lx", sticky);
    return OSCLT_ERR_SUCCESS;
}

// Holds one bid. Members scoring above BidWinnerThreshold qualify, and their number against the
// copies wanted picks one of three ways: take them all, fill up from the sticky set, or rank them
// and cut. In each case the result must have exactly SegmentDuplication + 1 members before it
// replaces the last winners.
std::int32_t osCltBid_DetermineBidWinnerTeamMemberBitMask(OSCLTBID_sClientBidContextType* pClientBidContext,
                                                          std::uint64_t teamMemberBitMask,
                                                          const std::uint32_t* pBidKeyMatchCountArray,
                                                          const OSCMNI_sBidSpaceStatisticsType* pBidSpaceStatisticsArray,
                                                          std::uint64_t* pBidWinnerTeamMemberBitMask) {
    const OSCLTTBL_sLogContextType* log = log_of(pClientBidContext);
    if (pClientBidContext == nullptr) return BID_NULL(log, "The context handle is null.");
    if (pBidKeyMatchCountArray == nullptr) return BID_NULL(log, "The pBidKeyMatchCountArray parameter is null.");
    if (pBidSpaceStatisticsArray == nullptr) return BID_NULL(log, "The pBidSpaceStatisticsArray parameter is null.");
    if (pBidWinnerTeamMemberBitMask == nullptr) return BID_NULL(log, "The pBidWinnerTeamMemberBitMask parameter is null.");
    Ctx& c = *pClientBidContext;
    const std::uint64_t duplication = c.RoutingProperties.SegmentDuplication;
    const std::uint64_t copies = duplication + 1;

    if (OSCLT_CHECK_WILL_LOG(log, OSCLT_LOG_LEVEL_DEBUG))
        for (std::uint32_t i = 0; i < kMembers; ++i)
            if (in_set(teamMemberBitMask, i))
                TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "pBidKeyMatchCountArray[%2u]: %u", i, pBidKeyMatchCountArray[i]);
    log_space_figures(&c, teamMemberBitMask, pBidSpaceStatisticsArray);

    // A restriction of 0 means none. Members it rules out are skipped in the sticky choice, the
    // scores and the threshold test alike.
    std::uint64_t bidders = teamMemberBitMask;
    if (c.RoutingProperties.RestrictToTeamMemberBitMask != 0) {
        bidders &= c.RoutingProperties.RestrictToTeamMemberBitMask;
        TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "Restricted teamMemberBitMask: %016lx", bidders);
    }
    std::uint64_t sticky = 0;
    // Settled before the scores are known, so a due sticky change happens on this bid even if
    // enough members qualify and the set goes unused.
    std::int32_t rc = osCltBid_DetermineStickyTeamMemberBitMask(&c, bidders, pBidSpaceStatisticsArray, &sticky);
    if (rc != OSCLT_ERR_SUCCESS) return TEAM_FAIL(log, rc);

    std::int64_t scores[kMembers];
    rc = osCltBidPrv_CalculateAdjustedBidScores(&c, bidders, pBidKeyMatchCountArray, scores);
    std::uint64_t exceeded = 0;
    if (rc == OSCLT_ERR_SUCCESS)
        rc = osCltBidPrv_CalculateTeamMemberValueExceededBitMask(
            &c, bidders, scores, static_cast<std::int64_t>(c.BidProperties.BidWinnerThreshold), &exceeded);
    if (rc != OSCLT_ERR_SUCCESS) return TEAM_FAIL(log, rc);
    // Compared with copies below: equal, fewer or more selects the case.
    const std::uint8_t n = count_members(exceeded);

    // Zeroed because not every case fills them. The ranking steps also clear the indexes outside
    // their mask, so bidders that were not ranked show up as 0 in the debug strings.
    std::int64_t measures[kMembers]{};
    std::uint8_t scoreRanks[kMembers]{};
    std::uint8_t spaceRanks[kMembers]{};
    std::uint8_t unique[kMembers]{};
    std::uint64_t winners = 0;
    std::int32_t reason = 0;
    std::uint64_t ranked = 0;  // the members the space and unique rankings cover
    bool scoresRanked = false;
    if (n == copies) {
        winners = exceeded;
        reason = OSCLTBIDPRV_BID_WIN_REASON_EXACT_EXCEED_THRESHOLD;
    } else if (n < copies) {
        // The roomiest sticky members that did not qualify take the copies left.
        ranked = sticky & ~exceeded;
        // With 3 copies, sticky set 1, 4, 6 and only member 9 qualifying, all three sticky members
        // are ranked. Space figures of 70, 90 and 80 give them unique ranks 2, 0 and 1; ranks 0 to
        // 2 - 1 select 4 and 6, and the winners are 4, 6 and 9. A full sticky set leaves at least
        // one candidate here, as fewer members qualified than it holds.
        std::uint64_t fill = 0;
        rc = osCltBidPrv_CalculateAdjustedSpaceMeasures(&c, ranked, pBidSpaceStatisticsArray, measures);
        if (rc == OSCLT_ERR_SUCCESS) rc = osCltBidPrv_CalculateTeamMemberValueRankings(&c, ranked, measures, spaceRanks);
        if (rc == OSCLT_ERR_SUCCESS)
            rc = osCltBidPrv_CalculateTeamMembersCombinedUniqueRankings(&c, ranked, spaceRanks, spaceRanks, unique);
        if (rc == OSCLT_ERR_SUCCESS)
            rc = osCltBidPrv_CalculateTeamMemberRankValueRangeBitMask(
                &c, ranked, unique, 0, static_cast<std::uint8_t>(duplication - n), &fill);
        if (rc != OSCLT_ERR_SUCCESS) return TEAM_FAIL(log, rc);
        winners = exceeded | fill;
        reason = OSCLTBIDPRV_BID_WIN_REASON_UNDER_EXCEED_THRESHOLD;
    } else {
        // Those holding the most of the section win, then those with the most room.
        ranked = exceeded;
        scoresRanked = true;
        // With 2 copies and members A, B, C scoring 40, 60, 40, the score ranks are 1, 0, 1. If A
        // has more room than C, the unique ranks are 1, 0, 2 and B and A win. Both rankings cover
        // only the qualified members, as the combined ranking needs ranks below the size of its
        // mask.
        rc = osCltBidPrv_CalculateTeamMemberValueRankings(&c, ranked, scores, scoreRanks);
        if (rc == OSCLT_ERR_SUCCESS) rc = osCltBidPrv_CalculateAdjustedSpaceMeasures(&c, ranked, pBidSpaceStatisticsArray, measures);
        if (rc == OSCLT_ERR_SUCCESS) rc = osCltBidPrv_CalculateTeamMemberValueRankings(&c, ranked, measures, spaceRanks);
        if (rc == OSCLT_ERR_SUCCESS)
            rc = osCltBidPrv_CalculateTeamMembersCombinedUniqueRankings(&c, ranked, scoreRanks, spaceRanks, unique);
        // The upper end is duplication because ranks start at 0: 0 to duplication is exactly the
        // number of copies.
        if (rc == OSCLT_ERR_SUCCESS)
            rc = osCltBidPrv_CalculateTeamMemberRankValueRangeBitMask(&c, ranked, unique, 0,
                                                                      static_cast<std::uint8_t>(duplication), &winners);
        if (rc != OSCLT_ERR_SUCCESS) return TEAM_FAIL(log, rc);
        reason = OSCLTBIDPRV_BID_WIN_REASON_OVER_EXCEED_THRESHOLD;
    }
    // The ways out from here on leave the last winners as they were, so a failed bid does not
    // replace them, though the sticky set and Random may already have moved on.
    if (winners == 0) {
        TEAM_LOG_ERROR(log, "bidWinnerTeamMemberBitMask %016lx == 0", winners);
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    }
    const std::uint8_t numWinners = count_members(winners);
    // One check for all three cases, so a section is not stored with more or fewer copies than the
    // policy asks for.
    if (numWinners != copies) {
        TEAM_LOG_ERROR(log, "numTeamMembers %u != SegmentDuplication+1 %lu", static_cast<unsigned>(numWinners), copies);
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    }

    // Everything in this block only feeds the log; it changes neither the winners nor the session.
    if (OSCLT_CHECK_WILL_LOG(log, OSCLT_LOG_LEVEL_DEBUG)) {
        // Lists members in order of rank, with the rank before the colon, whereas the other
        // strings put the member index there.
        Analysis byRank;
        if (ranked != 0)
            for (std::uint32_t r = 0; r < kMembers; ++r)
                for (std::uint32_t i = 0; i < kMembers; ++i)
                    if (in_set(ranked, i) && unique[i] == r) byRank.add("%2u:%9u ", r, i);
        TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "teamMembersCombinedUniqueRankingString Rank:TMI - %s", byRank.c_str());
        TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG,
                    winners != c.LastBidWinnerTeamMemberBitMask
                        ? ">------------ BIDWINNER CHANGE --- BidWinnerTeamMemberBitMask %016lx, LastBidWinnerTeamMemberBitMask %016lx, ObjectOffset %14lu, Reason %-2d, ReasonString %s"
                        : ">------------ BIDWINNER SAME   --- BidWinnerTeamMemberBitMask %016lx, LastBidWinnerTeamMemberBitMask %016lx, ObjectOffset %14lu, Reason %-2d, ReasonString %s",
                    winners, c.LastBidWinnerTeamMemberBitMask, c.TeamedObjectOffset, reason,
                    osCltBidPrv_BidWinReasonStrings[reason]);
        Analysis scoreString;
        values_string(scoreString, bidders, scores);
        TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, ">------------ AdjustedBidScoreArrayString            TMI:Value - %s",
                    scoreString.c_str());
        SpaceStrings strings;
        // When exactly enough members qualified nothing was ranked, and the four strings stay
        // empty instead of showing zeros that look like results.
        if (ranked != 0) {
            values_string(strings.spaceMeasures, bidders, measures);
            if (scoresRanked) ranks_string(strings.rankedByScore, bidders, scoreRanks);
            ranks_string(strings.rankedBySpace, bidders, spaceRanks);
            ranks_string(strings.uniqueRanks, bidders, unique);
        }
        log_space_strings(&c, strings);
    }
    // Stored last, after the log has compared old and new. The next bid adds its bonus to these
    // members, and sections without a bid go to them.
    c.LastBidWinnerTeamMemberBitMask = winners;
    *pBidWinnerTeamMemberBitMask = winners;
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "pBidWinnerTeamMemberBitMask: %016lx", winners);
    return OSCLT_ERR_SUCCESS;
}
