// The bid session: thresholds, when a bid is due, and the winner choice on worked
// examples with the generator's seed fixed through the runtime clock.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime_log_capture.hpp"
#include "teaming/bid_private.hpp"

namespace {

constexpr std::uint64_t kGiB = 1ULL << 30;
constexpr std::uint64_t kMiB = 1ULL << 20;

// The runtime clock stands still at `seconds`, which seeds the bid session's generator.
class SeedGuard {
  public:
    // The value must be in the static before the clock is installed, because the clock function
    // reads it from there. The guard has to exist before the session starts, or the session takes
    // its seed from the real time and the draws below are no longer fixed.
    explicit SeedGuard(std::int64_t seconds) {
        seconds_ = seconds;
        previous_ = osCltTim_SetClock([](OSCLTTIM_sTimeType* t) { *t = OSCLTTIM_sTimeType{seconds_, 0}; });
    }
    ~SeedGuard() { osCltTim_SetClock(previous_); }

  private:
    // Static because only a lambda without captures converts to a plain function pointer, and such
    // a lambda has no object to read from. All guards share this value and the destructor puts
    // back only the clock function, so two guards with different seconds must not overlap.
    static inline std::int64_t seconds_ = 0;
    OSCLTTIM_fClockType previous_;
};

// duplication counts the extra copies: 1 asks for two winners, 0 for one. A zero in restrict means
// no restriction, and a zero in spread means the space figures are compared without rounding.
struct Props {
    std::uint64_t duplication = 1;
    std::uint64_t restrict = 0;
    std::uint64_t spaceMeasure = 0;
    std::uint64_t spread = 0;
    std::uint64_t threshold = 5;  // scaled as given (see start())
    std::uint64_t rerouting = 0;
    std::uint64_t mature = 0;
};

// Section size 100 average chunks at sparseness 1: a threshold scales to itself.
std::int32_t start(const RuntimeLogCapture& log, const Props& p, OSCLTBID_sClientBidContextType** out) {
    OSCMN_sBidPropertiesType bid{};
    bid.BidWinnerThreshold = p.threshold;
    bid.ReroutingThreshold = p.rerouting;
    bid.StickyLength = UINT64_MAX;
    bid.SpaceMeasure = p.spaceMeasure;
    bid.SpaceSpreadThreshold = p.spread;
    bid.MatureDedupeRatioSpaceAdjustment = p.mature;
    OSCMN_sRoutingPropertiesType routing{p.restrict, 99};  // its own SegmentDuplication is not used
    OSCMNI_sKeyHashPolicyType keys{1, 20};
    return osCltBid_StartBidSession(log.ctx(), &bid, &routing, p.duplication, 3850 * 100, 3850, &keys, out);
}

struct Bid {
    std::array<std::uint32_t, 4> counts;
    std::array<std::uint64_t, 4> room;  // free space (measure 0) or store size on disk (measure 1)
};

// Fills only the figure that the chosen measure reads. Measure 2 also lands in the free space
// branch, which does not matter because the session refuses that measure. Entries 4 to 63 stay
// zero and lie outside the mask that run_bid passes.
std::array<OSCMNI_sBidSpaceStatisticsType, 64> figures(const Props& p, const Bid& b) {
    std::array<OSCMNI_sBidSpaceStatisticsType, 64> s{};
    for (std::size_t i = 0; i < 4; ++i) {
        if (p.spaceMeasure == 1)
            s[i].ObjectStoreSizeOnDisk = b.room[i];
        else
            s[i].ServerDiskSpaceFree = b.room[i];
    }
    return s;
}

// The session takes tables of 64 entries indexed by team member, so the four counts are widened
// here. The mask 0xF offers members 0 to 3 as candidates. The winners are meaningful only when the
// returned status is 0.
std::int32_t run_bid(OSCLTBID_sClientBidContextType* ctx, const Props& p, const Bid& b, std::uint64_t* winners) {
    std::array<std::uint32_t, 64> counts{};
    for (std::size_t i = 0; i < 4; ++i) counts[i] = b.counts[i];
    const auto space = figures(p, b);
    return osCltBid_DetermineBidWinnerTeamMemberBitMask(ctx, 0xF, counts.data(), space.data(), winners);
}

struct WinnerCase {
    const char* name;
    Props props;
    std::int64_t seed;
    std::optional<Bid> before;  // an earlier bid of the same session
    Bid bid;
    std::int32_t rc;
    std::uint64_t winners;
    // May be null only where rc is not 0: the test builds a std::string from it for each
    // successful case.
    const char* reason;
};

TEST(BidSession, WinnerChoiceWorkedExamples) {
    // Two winners are wanted, so the number of members that qualify by count decides the reason.
    // Counts 10, 10, 3, 0 give exactly two and an exact win. Counts 10, 0, 0, 0 give one, and the
    // free place goes to the member with the most room. Counts 9, 9, 9, 9 give too many, and room
    // picks among them.
    const Props d2{};  // two copies, threshold 5
    Props rerouted = d2;
    // Members that won the previous bid get this added to their count. After the earlier bid won
    // by 1 and 3, member 3 goes from 0 to 2, which still does not qualify, while member 1 goes
    // from 9 to 11 and leads.
    rerouted.rerouting = 2;
    Props restrictNone = d2;
    // Bit 5 is outside the offered mask 0xF, so no candidate is left. The mask 1 further down
    // leaves member 0 alone, one short of the two winners needed, and that gives a different
    // error.
    restrictNone.restrict = 1ULL << 5;
    Props restrictOne = d2;
    restrictOne.restrict = 1;
    Props measure2 = d2;
    measure2.spaceMeasure = 2;
    Props measure1 = d2;
    // Measure 1 looks at the store size on disk, where less is better: of 500, 100, 300 and 400
    // the members with 100 and 300 win, giving 0b0110.
    measure1.spaceMeasure = 1;
    Props one{};
    one.duplication = 0;
    Props oneSpread = one;
    // Only one winner is wanted here, so a tie for the most room goes straight to the draw.
    // Without the spread the 900 MiB member beats the 100 MiB one outright, which the last case
    // shows with the same figures and seed 2.
    oneSpread.spread = kGiB;
    const Bid earlier{{0, 10, 0, 0}, {100, 300, 200, 400}};  // wins {1, 3}: member 1 by score, 3 by room
    const WinnerCase cases[] = {
        {"exact", d2, 1, {}, {{10, 10, 3, 0}, {1, 2, 3, 4}}, 0, 0b0011, "BidWin_Exact"},
        {"under_none_qualify_sticky_set", d2, 1, {}, {{0, 0, 0, 0}, {300, 100, 200, 50}}, 0, 0b0101, "BidWin_Under"},
        {"under_one_qualifies_roomiest_sticky", d2, 1, {}, {{10, 0, 0, 0}, {100, 300, 200, 400}}, 0, 0b1001,
         "BidWin_Under"},
        // Scores 9, 11, 9, 2: member 1 first, 0 and 2 tie on score and room, the draw decides.
        {"over_rerouted_draw_seed1", rerouted, 1, earlier, {{9, 9, 9, 0}, {200, 300, 200, 400}}, 0, 0b0110,
         "BidWin_Over"},
        {"over_rerouted_draw_seed2", rerouted, 2, earlier, {{9, 9, 9, 0}, {200, 300, 200, 400}}, 0, 0b0011,
         "BidWin_Over"},
        {"over_room_decides", d2, 1, {}, {{9, 9, 9, 9}, {100, 400, 300, 200}}, 0, 0b0110, "BidWin_Over"},
        {"restriction_removes_all", restrictNone, 1, {}, {{10, 10, 3, 0}, {1, 2, 3, 4}},
         OSCLT_CLTERR_RESTRICTION_REMOVES_ALL_TEAM_MEMBERS, 0, nullptr},
        {"restriction_leaves_too_few", restrictOne, 1, {}, {{10, 10, 3, 0}, {1, 2, 3, 4}}, OSCLT_ERR_INTERNAL_ERROR, 0,
         nullptr},
        {"space_measure_2", measure2, 1, {}, {{0, 0, 0, 0}, {1, 2, 3, 4}}, OSCLT_ERR_INVALID_TEAMING_POLICY, 0, nullptr},
        {"measure_1_least_used", measure1, 1, {}, {{0, 0, 0, 0}, {500, 100, 300, 400}}, 0, 0b0110, "BidWin_Under"},
        // 3 GiB + 100 MiB and 3 GiB + 900 MiB both round to 2 GiB: the draw picks.
        {"spread_1gib_tie_seed2", oneSpread, 2, {}, {{0, 0, 0, 0}, {3 * kGiB + 100 * kMiB, 3 * kGiB + 900 * kMiB, kGiB, 0}},
         0, 0b0001, "BidWin_Under"},
        {"spread_1gib_tie_seed1", oneSpread, 1, {}, {{0, 0, 0, 0}, {3 * kGiB + 100 * kMiB, 3 * kGiB + 900 * kMiB, kGiB, 0}},
         0, 0b0010, "BidWin_Under"},
        {"no_spread_no_tie_seed2", one, 2, {}, {{0, 0, 0, 0}, {3 * kGiB + 100 * kMiB, 3 * kGiB + 900 * kMiB, kGiB, 0}}, 0,
         0b0010, "BidWin_Under"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The reason for a win is read back from the log text, so this test captures at debug
        // level, unlike the others in this file.
        RuntimeLogCapture log(OSCLT_LOG_LEVEL_DEBUG);
        SeedGuard seed(c.seed);
        OSCLTBID_sClientBidContextType* ctx = nullptr;
        ASSERT_EQ(start(log, c.props, &ctx), 0);
        std::uint64_t winners = 0;
        // The earlier bid has to run in the same session, since the rerouting bonus depends on who
        // won last. Its winners are asserted because the expected scores rest on them, and the log
        // is cleared so that the reason found later belongs to the second bid.
        if (c.before) {
            ASSERT_EQ(run_bid(ctx, c.props, *c.before, &winners), 0);
            ASSERT_EQ(winners, 0b1010u);
            log.clear();
        }
        EXPECT_EQ(run_bid(ctx, c.props, c.bid, &winners), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(winners, c.winners);
            std::uint64_t last = 0;
            // The session must remember the same mask that the bid returned, since the next bid
            // and later routing start from it.
            EXPECT_EQ(osCltBid_GetLastBidWinnerTeamMemberBitMask(ctx, &last), 0);
            EXPECT_EQ(last, c.winners);
            EXPECT_NE(log.all_text().find(std::string("ReasonString ") + c.reason), std::string::npos);
        }
        // Ending takes the address of the pointer and sets it to null, so the caller is not left
        // with a stale session.
        ASSERT_EQ(osCltBid_EndBidSession(&ctx), 0);
        EXPECT_EQ(ctx, nullptr);
    }
}

TEST(BidSession, ThresholdsScaleTruncatingAtEveryStep) {
    RuntimeLogCapture log(OSCLT_LOG_LEVEL_INFO);
    OSCMNI_sKeyHashPolicyType keys{64, 20};
    OSCMN_sRoutingPropertiesType routing{0, 0};
    // With sparseness 64, 4194304 / 3850 is 1089 chunks, 1089 / 64 is 17, and 50 percent of 17 is
    // 8 while 5 percent is 0. For 65536 the chunk count is 17 and 17 / 64 is already 0. The
    // bidding threshold is the section size less 65536, which is 0 for the last row.
    struct Row {
        std::uint64_t segment, threshold, scaled, biddingThreshold;
    } rows[] = {{4194304, 50, 8, 4194304 - 65536}, {4194304, 5, 0, 4194304 - 65536}, {65536, 50, 0, 0}};
    for (const auto& r : rows) {
        OSCMN_sBidPropertiesType bid{};
        bid.BidWinnerThreshold = r.threshold;
        bid.ReroutingThreshold = r.threshold;
        OSCLTBID_sClientBidContextType* ctx = nullptr;
        // The duplication argument is 2 while the routing properties say 0; the check on
        // SegmentDuplication below shows that the argument wins.
        ASSERT_EQ(osCltBid_StartBidSession(log.ctx(), &bid, &routing, 2, r.segment, 3850, &keys, &ctx), 0);
        EXPECT_EQ(ctx->BidProperties.BidWinnerThreshold, r.scaled);
        EXPECT_EQ(ctx->BidProperties.ReroutingThreshold, r.scaled);
        EXPECT_EQ(ctx->BiddingSegmentSizeThreshold, r.biddingThreshold);
        EXPECT_EQ(ctx->RoutingProperties.SegmentDuplication, 2u);
        osCltBid_EndBidSession(&ctx);
    }
    OSCMN_sBidPropertiesType bid{};
    OSCLTBID_sClientBidContextType* ctx = nullptr;
    EXPECT_EQ(osCltBid_StartBidSession(log.ctx(), &bid, nullptr, 0, 4194304, 3850, &keys, &ctx),
              OSCLT_CLTERR_NULL_PARAMETER);
    // A sparseness of zero is refused instead of being used for the scaling, and a failed start
    // leaves the pointer null.
    keys.SparseIndexSparseness = 0;
    EXPECT_EQ(osCltBid_StartBidSession(log.ctx(), &bid, &routing, 0, 4194304, 3850, &keys, &ctx), OSCLT_ERR_INTERNAL_ERROR);
    EXPECT_EQ(ctx, nullptr);
}

TEST(BidSession, BidIsDueEveryFrequencyPlusOneFullSections) {
    RuntimeLogCapture log(OSCLT_LOG_LEVEL_INFO);
    OSCMN_sBidPropertiesType bid{};
    bid.BidFrequency = 3;
    OSCMN_sRoutingPropertiesType routing{};
    OSCMNI_sKeyHashPolicyType keys{1, 20};
    OSCLTBID_sClientBidContextType* ctx = nullptr;
    ASSERT_EQ(osCltBid_StartBidSession(log.ctx(), &bid, &routing, 0, 1 << 20, 3850, &keys, &ctx), 0);
    constexpr std::uint64_t kFull = 1 << 20, kShort = 1000;
    OSCLTBIDPRV_sPreviousOperationDetails prev{};
    bool need = false, afterClone = false;
    // The first section bids even when short, and that bid does not reset the count.
    ASSERT_EQ(osCltBid_IsBidNeeded(ctx, 0, kShort, &prev, &need, &afterClone), 0);
    EXPECT_TRUE(need);
    EXPECT_EQ(ctx->NumSegmentsSinceLastBid, 1);
    // No winner choice runs in this test, so the mask is set by hand. From here on the session
    // counts as having had its first bid, and only the section count makes another one due.
    ctx->LastBidWinnerTeamMemberBitMask = 1;
    // The count stands at 1 after the first section, so with frequency 3 the third full section
    // bids. The next bid falls three sections after that, with a short section in between.
    const struct {
        std::uint64_t size;
        bool bid;
    } steps[] = {{kFull, false}, {kFull, false}, {kFull, true}, {kFull, false}, {kShort, false},
                 {kFull, true},  {kFull, false}, {kShort, false}};
    std::uint64_t offset = kShort;
    for (const auto& s : steps) {
        ASSERT_EQ(osCltBid_IsBidNeeded(ctx, offset, s.size, &prev, &need, &afterClone), 0);
        EXPECT_EQ(need, s.bid) << "offset " << offset;
        EXPECT_EQ(ctx->TeamedObjectOffset, offset);
        offset += s.size;
    }
    // The sticky counter adds up the size of each section, short or full, bidding or not: 6 *
    // 1048576 + 3 * 1000 = 6294456, the same as the running offset.
    EXPECT_EQ(ctx->StickyLengthCounter, offset);

    // The clone flag routes only a short first section at the clone's end; it is cleared either way.
    const struct {
        std::uint64_t offset, size;
        bool routed;
    } clones[] = {{offset, kShort, true}, {offset, kFull, false}, {offset + 1, kShort, false}};
    for (const auto& c : clones) {
        // Set again for each row because the call clears the flag. The offset is not advanced in
        // this loop, so all three rows are measured against the same clone end.
        prev = {true, offset};
        ASSERT_EQ(osCltBid_IsBidNeeded(ctx, c.offset, c.size, &prev, &need, &afterClone), 0);
        EXPECT_EQ(afterClone, c.routed);
        EXPECT_FALSE(prev.doNotBidSmallWriteAfterClone);
    }

    // A frequency the 16-bit counter cannot pass: after the wrap no bid is due again.
    ctx->BidProperties.BidFrequency = 65535;
    ctx->NumSegmentsSinceLastBid = 0;
    bool any = false;
    // 70000 calls are more than the 65536 values of the counter, so the loop runs through the
    // wrap.
    for (int i = 0; i < 70000; ++i) {
        osCltBid_IsBidNeeded(ctx, 0, kFull, &prev, &need, &afterClone);
        any = any || need;
    }
    EXPECT_FALSE(any);
    EXPECT_EQ(osCltBid_IsBidNeeded(ctx, 0, kFull, nullptr, &need, &afterClone), OSCLT_CLTERR_NULL_PARAMETER);
    osCltBid_EndBidSession(&ctx);
}

TEST(BidSession, NoWinnersYetIsRefused) {
    RuntimeLogCapture log(OSCLT_LOG_LEVEL_INFO);
    OSCLTBID_sClientBidContextType* ctx = nullptr;
    ASSERT_EQ(start(log, Props{}, &ctx), 0);
    std::uint64_t last = 0;
    // A fresh session has an empty winner mask, and asking for it is an error, not a success with
    // mask 0.
    EXPECT_EQ(osCltBid_GetLastBidWinnerTeamMemberBitMask(ctx, &last), OSCLT_ERR_INTERNAL_ERROR);
    osCltBid_EndBidSession(&ctx);
}

TEST(BidSession, AdjustedSpaceMeasures) {
    RuntimeLogCapture log(OSCLT_LOG_LEVEL_INFO);
    struct Row {
        const char* name;
        std::uint64_t measure, spread, mature;
        OSCMNI_sBidSpaceStatisticsType s;
        std::int32_t rc;
        // The mature ratio costs 14 GiB in both measures: 500 less 14 leaves 486 GiB free, and 100
        // plus 14 makes 114 GiB used. Use is returned negated so that a larger value is better in
        // either measure. The spread clears its own bit and those below it: 1 turns 5 into 4, and
        // 1 GiB, bit 30, clears 31 bits.
        std::int64_t value;
    } rows[] = {
        {"mature_ratio_penalty", 0, 0, 10, {0, 500 * kGiB, 300 * kGiB, 100 * kGiB, 0, 0}, 0,
         static_cast<std::int64_t>(486 * kGiB)},
        {"penalty_above_free_gives_zero", 0, 0, 10, {0, kGiB, 0, 100 * kGiB, 0, 0}, 0, 0},
        {"spread_1_clears_one_bit", 0, 1, 0, {0, 5, 0, 0, 0, 0}, 0, 4},
        {"spread_1gib_clears_31_bits", 0, kGiB, 0, {0, 3 * kGiB + 900 * kMiB, 0, 0, 0, 0}, 0,
         static_cast<std::int64_t>(2 * kGiB)},
        {"measure_1_negative_use", 1, 0, 10, {0, 0, 0, 0, 300 * kGiB, 100 * kGiB}, 0,
         -static_cast<std::int64_t>(114 * kGiB)},
        {"spread_bit_63_refused", 0, 1ULL << 63, 0, {0, 5, 0, 0, 0, 0}, OSCLT_ERR_INTERNAL_ERROR, 0},
        {"measure_2_refused", 2, 0, 0, {0, 5, 0, 0, 0, 0}, OSCLT_ERR_INVALID_TEAMING_POLICY, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Props p{};
        p.spaceMeasure = r.measure;
        p.spread = r.spread;
        p.mature = r.mature;
        OSCLTBID_sClientBidContextType* ctx = nullptr;
        ASSERT_EQ(start(log, p, &ctx), 0);
        std::array<OSCMNI_sBidSpaceStatisticsType, 64> stats{};
        // Only member 3 is in the mask and has figures, so the result must come back at index 3,
        // not packed at the front.
        stats[3] = r.s;
        std::array<std::int64_t, 64> out{};
        EXPECT_EQ(osCltBidPrv_CalculateAdjustedSpaceMeasures(ctx, 1ULL << 3, stats.data(), out.data()), r.rc);
        if (r.rc == 0) {
            EXPECT_EQ(out[3], r.value);
        }
        osCltBid_EndBidSession(&ctx);
    }
}

TEST(BidSession, RankingsAndDraw) {
    RuntimeLogCapture log(OSCLT_LOG_LEVEL_INFO);
    OSCLTBID_sClientBidContextType* ctx = nullptr;
    ASSERT_EQ(start(log, Props{}, &ctx), 0);
    std::array<std::int64_t, 64> values{};
    // A rank is the number of members with a larger value, and equal values share it: 70 gets 0,
    // both 50s get 1, and 10 gets 3 because three members are ahead. Rank 2 is not given out.
    values[0] = 50, values[2] = 70, values[5] = 50, values[7] = 10;
    std::array<std::uint8_t, 64> ranks{};
    const std::uint64_t set = 1 | 1 << 2 | 1 << 5 | 1 << 7;
    ASSERT_EQ(osCltBidPrv_CalculateTeamMemberValueRankings(ctx, set, values.data(), ranks.data()), 0);
    EXPECT_EQ(ranks[0], 1);
    EXPECT_EQ(ranks[2], 0);
    EXPECT_EQ(ranks[5], 1);
    EXPECT_EQ(ranks[7], 3);
    std::uint64_t range = 0;
    EXPECT_EQ(osCltBidPrv_CalculateTeamMemberRankValueRangeBitMask(ctx, set, ranks.data(), 2, 1, &range),
              OSCLT_ERR_INTERNAL_ERROR);

    // The unique ranking is a permutation, ties broken by the draw.
    std::array<std::uint8_t, 64> unique{};
    // Set by hand because no seed guard is active here and the draw would otherwise depend on the
    // clock. The same ranks go in twice below, so combining them keeps their order and only the
    // tie between 0 and 5 is left to the draw.
    ctx->Random = 1;
    ASSERT_EQ(osCltBidPrv_CalculateTeamMembersCombinedUniqueRankings(ctx, set, ranks.data(), ranks.data(), unique.data()), 0);
    EXPECT_EQ(unique[2], 0);
    EXPECT_EQ(unique[7], 3);
    // From state 1 the state becomes 16807, 39 mod 64 picks the second of the two; the
    // last one left is drawn too, one more step.
    EXPECT_EQ(ctx->Random, 16807u * 16807u % 2147483647u);
    EXPECT_EQ(unique[5], 1);
    EXPECT_EQ(unique[0], 2);

    std::uint64_t state = 1;
    std::uint8_t chosen = 0;
    ASSERT_EQ(osCltBidPrv_ChooseRandomTeamMember(log.ctx(), &state, 1 | 1 << 4 | 1 << 9, &chosen), 0);
    EXPECT_EQ(state, 16807u);
    EXPECT_EQ(chosen, 4);
    // There is nobody to choose from in an empty set, and it is reported as a missing parameter.
    EXPECT_EQ(osCltBidPrv_ChooseRandomTeamMember(log.ctx(), &state, 0, &chosen), OSCLT_CLTERR_NULL_PARAMETER);
    osCltBid_EndBidSession(&ctx);
}

}  // namespace
