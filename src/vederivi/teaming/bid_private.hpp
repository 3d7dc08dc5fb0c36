// The bid session: which members take each section written to a team. Its calls run on
// the routing thread under the data session's ModuleEntryMutex and take no lock.
#pragma once

#include <cstdint>

#include "vederivi/osclt_datapath_types.h"
#include "vederivi/osclt_teaming.h"
#include "vederivi/oscmn_types.h"

// These are the calls of one bid session and the steps it is computed from, all working on one
// context that osCltBid_StartBidSession creates and osCltBid_EndBidSession frees. For a section,
// osCltBid_IsBidNeeded comes first; its answer tells whether the winners are determined anew or
// the last ones are read back. Member sets are 64-bit masks in which bit i stands for member index
// i. The private steps turn values into ranks, ranks into unique ranks, and a range of ranks into
// a mask again.
constexpr std::uint64_t OSCLTPRV_BIDDING_SECTION_SEGMENT_SIZE_ADJUST = 65536;

enum OSCLTBIDPRV_eStickyReasonType : std::int32_t {
    // The set in force was kept, because fewer bytes than StickyLength have passed since it was
    // chosen.
    OSCLTBIDPRV_STICKY_REASON_UNDER_LENGTH = 1,
    // A set was chosen anew, either because StickyLength was reached or because there was none
    // yet.
    OSCLTBIDPRV_STICKY_REASON_OVER_LENGTH = 2,
};
// One more than the highest reason, since the reasons index the string table directly and entry 0
// is kept for an unknown one.
constexpr std::uint32_t OSCLTBIDPRV_MAX_STICKY_REASONS = 3;
extern const char* const osCltBidPrv_StickyReasonStrings[OSCLTBIDPRV_MAX_STICKY_REASONS];

enum OSCLTBIDPRV_eBidWinReasonType : std::int32_t {
    // Exactly as many members passed the threshold as there are copies to store.
    OSCLTBIDPRV_BID_WIN_REASON_EXACT_EXCEED_THRESHOLD = 1,
    // Too few passed; sticky members fill the remaining copies.
    OSCLTBIDPRV_BID_WIN_REASON_UNDER_EXCEED_THRESHOLD = 2,
    // Too many passed; they are ranked by score and then by space.
    OSCLTBIDPRV_BID_WIN_REASON_OVER_EXCEED_THRESHOLD = 3,
};
// As with the sticky reasons, a new reason needs this raised and a string added at its index.
constexpr std::uint32_t OSCLTBIDPRV_MAX_BID_WIN_REASONS = 4;
extern const char* const osCltBidPrv_BidWinReasonStrings[OSCLTBIDPRV_MAX_BID_WIN_REASONS];

// The properties are copied, so the caller may change its own afterwards. The two thresholds
// arrive as percentages and are kept in the context as key counts.
std::int32_t osCltBid_StartBidSession(const OSCLTTBL_sLogContextType* pLogContext,
                                      const OSCMN_sBidPropertiesType* pBidProperties,
                                      const OSCMN_sRoutingPropertiesType* pRoutingProperties,
                                      std::uint64_t DataSegmentDuplication, std::uint64_t SegmentSize,
                                      std::uint64_t AverageChunkSize, const OSCMNI_sKeyHashPolicyType* pKeyHashPolicy,
                                      OSCLTBID_sClientBidContextType** ppClientBidContext);
// Sets the caller's handle to null after freeing the context.
std::int32_t osCltBid_EndBidSession(OSCLTBID_sClientBidContextType** ppClientBidContext);
std::int32_t osCltBid_ResetBidSession(OSCLTBID_sClientBidContextType* pClientBidContext);
// Call it once per section: it advances the counters and clears the clone flag in
// pPreviousOperationDetails, so a second call for the same section would count it twice.
std::int32_t osCltBid_IsBidNeeded(OSCLTBID_sClientBidContextType* pClientBidContext, std::uint64_t sectionOffset,
                                  std::uint64_t sectionSize, OSCLTBIDPRV_sPreviousOperationDetails* pPreviousOperationDetails,
                                  bool* pIsBidNeeded, bool* pDoNotBidSmallWriteAfterClone);
// Fails while no bid has been won since the start or the last reset.
std::int32_t osCltBid_GetLastBidWinnerTeamMemberBitMask(OSCLTBID_sClientBidContextType* pClientBidContext,
                                                        std::uint64_t* pLastBidWinnerTeamMemberBitMask);
// Also makes its result the new last winners, which favours them in the next bid.
std::int32_t osCltBid_DetermineBidWinnerTeamMemberBitMask(OSCLTBID_sClientBidContextType* pClientBidContext,
                                                          std::uint64_t teamMemberBitMask,
                                                          const std::uint32_t* pBidKeyMatchCountArray,
                                                          const OSCMNI_sBidSpaceStatisticsType* pBidSpaceStatisticsArray,
                                                          std::uint64_t* pBidWinnerTeamMemberBitMask);
// Expects the mask with the routing restriction already applied; an empty one gets an error code
// of its own.
std::int32_t osCltBid_DetermineStickyTeamMemberBitMask(OSCLTBID_sClientBidContextType* pClientBidContext,
                                                       std::uint64_t teamMemberBitMask,
                                                       const OSCMNI_sBidSpaceStatisticsType* pBidSpaceStatisticsArray,
                                                       std::uint64_t* pStickyTeamMemberBitMask);

// Private operations; every array has one entry per member index (64).
std::int32_t osCltBidPrv_CountNumTeamMembers(const OSCLTTBL_sLogContextType* pLogContext,
                                             std::uint64_t teamMemberBitMask, std::uint8_t* pNumTeamMembers);
std::int32_t osCltBidPrv_GetIndexFromTeamMemberBitMask(OSCLTBID_sClientBidContextType* pClientBidContext,
                                                       std::uint64_t teamMemberBitMask, std::uint8_t* pTeamMemberIndex);
// Advances *pRandom with each draw, so the order of draws decides the outcome.
std::int32_t osCltBidPrv_ChooseRandomTeamMember(const OSCLTTBL_sLogContextType* pLogContext, std::uint64_t* pRandom,
                                                std::uint64_t teamMemberBitMask, std::uint8_t* pTeamMemberIndex);
// A value equal to the threshold does not count as exceeding it.
std::int32_t osCltBidPrv_CalculateTeamMemberValueExceededBitMask(OSCLTBID_sClientBidContextType* pClientBidContext,
                                                                 std::uint64_t teamMemberBitMask,
                                                                 const std::int64_t* pValueArray, std::int64_t threshold,
                                                                 std::uint64_t* pExceededBitMask);
// Both ends of the range are included.
std::int32_t osCltBidPrv_CalculateTeamMemberRankValueRangeBitMask(OSCLTBID_sClientBidContextType* pClientBidContext,
                                                                  std::uint64_t teamMemberBitMask,
                                                                  const std::uint8_t* pRankArray,
                                                                  std::uint8_t lowestRanking,
                                                                  std::uint8_t highestRanking,
                                                                  std::uint64_t* pRangeBitMask);
// Rank 0 goes to the greatest value, and equal values share a rank.
std::int32_t osCltBidPrv_CalculateTeamMemberValueRankings(OSCLTBID_sClientBidContextType* pClientBidContext,
                                                          std::uint64_t teamMemberBitMask,
                                                          const std::int64_t* pValueArray, std::uint8_t* pRankArray);
std::int32_t osCltBidPrv_CalculateTeamMembersCombinedUniqueRankings(OSCLTBID_sClientBidContextType* pClientBidContext,
                                                                    std::uint64_t teamMemberBitMask,
                                                                    const std::uint8_t* pPrimaryRankArray,
                                                                    const std::uint8_t* pSecondaryRankArray,
                                                                    std::uint8_t* pUniqueRankArray);
// Under either space measure, a greater result means a roomier member.
std::int32_t osCltBidPrv_CalculateAdjustedSpaceMeasures(OSCLTBID_sClientBidContextType* pClientBidContext,
                                                        std::uint64_t teamMemberBitMask,
                                                        const OSCMNI_sBidSpaceStatisticsType* pBidSpaceStatisticsArray,
                                                        std::int64_t* pPrecisionAdjustedSpaceMeasureArray);
std::int32_t osCltBidPrv_CalculateAdjustedBidScores(OSCLTBID_sClientBidContextType* pClientBidContext,
                                                    std::uint64_t teamMemberBitMask,
                                                    const std::uint32_t* pBidKeyMatchCountArray,
                                                    std::int64_t* pTeamMemberAdjustedBidScoreArray);
