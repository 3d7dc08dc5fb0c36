// Comparisons, error badness, Fibre Channel error mapping and partition lists.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "runtime_log_capture.hpp"
#include "vederivi/osclt_api.h"
#include "vederivi/osclt_services.h"

namespace {

TEST(VederiviRelOps, ErrorBadness) {
    struct Case {
        std::int32_t code;
        int badness;
    };
    // Badness runs from 0 (success) to 3. Neighbouring codes pin the edges of rank 2: -3112 gives
    // 2 but -3113 gives 3, and -3225 gives 2 but -3226 gives 3. A positive code also ranks 3.
    const Case cases[] = {
        {0, 0},     {-3207, 1}, {-3000, 2}, {-3100, 2}, {-3112, 2}, {-3113, 3}, {-3200, 2},
        {-3206, 2}, {-3208, 2}, {-3209, 3}, {-3210, 2}, {-3225, 2}, {-3226, 3}, {-3300, 2},
        {-3299, 3}, {-1404, 3}, {-1000, 3}, {-2999, 3}, {1, 3},
    };
    for (const auto& c : cases) EXPECT_EQ(osCltRelOpsPrv_MapErrorToBadness(c.code), c.badness) << c.code;
    struct Greater {
        std::int32_t a, b;
        bool greater;
    };
    // The comparison uses the rank, not the number, and is strict: -1000 and -1404 both rank 3, so
    // neither is greater, while -3207 (rank 1) still beats success.
    const Greater pairs[] = {
        {-3100, -3207, true}, {-3207, -3100, false}, {-1000, -1404, false}, {-3207, 0, true}, {0, 0, false}};
    for (const auto& p : pairs)
        EXPECT_EQ(osCltRelOps_IsGreaterErrorBadness(p.a, p.b), p.greater) << p.a << " " << p.b;
}

TEST(VederiviRelOps, FibreChannelErrorsAndAddresses) {
    struct Case {
        std::int32_t status;
        std::int32_t code;
    };
    // -77 is the caller's fallback, expected back for a status without a mapping. Codes from
    // 0x8600 to 0x86FF give -1451 except 0x860D, which gives -1450; the values on either side,
    // 0x85FF and 0x8700, take the fallback.
    const Case cases[] = {{0, 0},          {0x8004, -1404}, {0x800B, -1451}, {0x800C, -1451}, {0x8013, -1451},
                          {0x8600, -1451}, {0x860C, -1451}, {0x86FF, -1451}, {0x860D, -1450}, {0x8554, -1450},
                          {0x8019, -1452}, {0x8005, -77},   {0x8700, -77},   {0x85FF, -77}};
    for (const auto& c : cases)
        EXPECT_EQ(osCltRelOps_map_vaze_err_to_osclt_err(c.status, -77), c.code) << c.status;

    // The test is for the exact prefix "VAZE-": case matters, the hyphen is required, and nothing
    // needs to follow it.
    EXPECT_TRUE(osCltRelOps_IsFibreInterface("VAZE-target1"));
    EXPECT_TRUE(osCltRelOps_IsFibreInterface("VAZE-"));
    EXPECT_FALSE(osCltRelOps_IsFibreInterface("vaze-target1"));
    EXPECT_FALSE(osCltRelOps_IsFibreInterface("appliance.example"));
    EXPECT_FALSE(osCltRelOps_IsFibreInterface("192.168.1.10"));
    EXPECT_FALSE(osCltRelOps_IsFibreInterface("VAZE"));
}

TEST(VederiviRelOps, UuidAndDateOrder) {
    OSCMN_sTeamingUUIDType a{}, b{};
    // Only the last byte differs, so the comparison has to run through all 16 bytes to find the
    // order.
    a.UUID[15] = 1;
    b.UUID[15] = 2;
    EXPECT_TRUE(osCltRelOps_IsLessTeamingUUID(&a, &b));
    EXPECT_FALSE(osCltRelOps_IsGreaterTeamingUUID(&a, &b));
    // The first differing byte decides, so the 0xFF in second place must not lift lo above hi.
    // Read as signed, 0x80 would be -128 and the order would flip.
    OSCMN_sTeamingUUIDType hi{}, lo{};
    hi.UUID[0] = 0x80;
    lo.UUID[0] = 0x7F;
    lo.UUID[1] = 0xFF;
    EXPECT_TRUE(osCltRelOps_IsGreaterTeamingUUID(&hi, &lo));  // unsigned bytes
    EXPECT_FALSE(osCltRelOps_IsLessTeamingUUID(&a, &a));
    EXPECT_FALSE(osCltRelOps_IsGreaterTeamingUUID(&a, &a));
    EXPECT_TRUE(osCltRelOps_IsEqualTeamingUUID(&a, &a));

    // The names earlier and later give the argument position only; some rows pass the dates in
    // reverse and expect false. For identical dates the answer is ifEqual itself.
    struct Case {
        OSCMN_sDateType earlier, later;
        bool ifEqual;
        bool result;
    };
    // Fields: second, minute, hour, day, month, year.
    const Case cases[] = {
        {{1, 2, 3, 4, 5, 2020}, {1, 2, 3, 4, 5, 2020}, true, true},
        {{1, 2, 3, 4, 5, 2020}, {1, 2, 3, 4, 5, 2020}, false, false},
        {{0, 0, 0, 31, 12, 2020}, {0, 0, 0, 1, 1, 2021}, false, true},  // the year decides
        {{0, 0, 0, 1, 1, 2021}, {59, 59, 23, 31, 12, 2020}, true, false},
        {{0, 0, 0, 2, 3, 2020}, {0, 0, 0, 1, 4, 2020}, false, true},
        {{0, 0, 5, 1, 1, 2020}, {0, 0, 4, 1, 1, 2020}, true, false},
        {{10, 0, 0, 1, 1, 2020}, {11, 0, 0, 1, 1, 2020}, false, true},
    };
    for (const auto& c : cases) EXPECT_EQ(osCltRelOps_IsDateOrder(&c.earlier, &c.later, c.ifEqual), c.result);
}

TEST(VederiviRelOps, BlankAndEqualRecords) {
    // The second argument says whether OrderByUUID counts as content. With false a set flag is
    // ignored, but a nonzero UUID byte makes the handle non-blank regardless.
    OSCMN_sListHandleType h{};
    h.OrderByUUID = true;
    EXPECT_TRUE(osCltRelOps_IsBlankListHandle(&h, false));
    EXPECT_FALSE(osCltRelOps_IsBlankListHandle(&h, true));
    h.WaypointUUID.UUID[7] = 1;
    EXPECT_FALSE(osCltRelOps_IsBlankListHandle(&h, false));

    auto compound = std::make_unique<OSCLT_sCompoundListHandleType>();
    *compound = {};
    EXPECT_TRUE(osCltRelOps_IsBlankCompoundListHandle(compound.get(), true));
    // Only the member at index 63 is touched, so a check that stopped at the first members would
    // miss it. The second argument is passed on with the same meaning as for a single handle.
    compound->TeamMemberListHandles[63].OrderByUUID = true;
    EXPECT_TRUE(osCltRelOps_IsBlankCompoundListHandle(compound.get(), false));
    EXPECT_FALSE(osCltRelOps_IsBlankCompoundListHandle(compound.get(), true));

    auto policy = std::make_unique<OSCMN_sTeamingPolicyType>();
    *policy = {};
    EXPECT_TRUE(osCltRelOps_IsBlankTeamingPolicy(policy.get()));
    // One nonzero port deep in the member array is enough to make the policy non-blank.
    policy->TeamMembers.TeamMemberArray[40].ServerDataPort = 1;
    EXPECT_FALSE(osCltRelOps_IsBlankTeamingPolicy(policy.get()));
    // Starting from a copy, the later inequality can come only from the one routing field changed
    // below.
    auto other = std::make_unique<OSCMN_sTeamingPolicyType>(*policy);
    EXPECT_TRUE(osCltRelOps_IsEqualTeamingPolicy(policy.get(), other.get()));
    other->RoutingProperties.SegmentDuplication = 1;
    EXPECT_FALSE(osCltRelOps_IsEqualTeamingPolicy(policy.get(), other.get()));

    // Counted strings compare size and text up to the NUL; bytes after it do not count.
    OSCMN_sStringType x{}, y{};
    x.StringSize = y.StringSize = 2;
    std::memcpy(x.String, "ab", 2);
    std::memcpy(y.String, "ab", 2);
    y.String[100] = 'z';
    EXPECT_TRUE(osCltRelOps_IsEqualString(&x, &y));
    // The text still matches, so the size alone makes these differ.
    y.StringSize = 3;
    EXPECT_FALSE(osCltRelOps_IsEqualKey(&x, &y));

    std::uint8_t m1[] = {1, 2, 3}, m2[] = {1, 2, 4};
    OSCMN_sObjectMetaType ma{3, m1}, mb{3, m2}, e1{0, nullptr}, e2{0, nullptr};
    EXPECT_FALSE(osCltRelOps_IsEqualObjectMeta(&ma, &mb));
    // The arrays differ only in their third byte. Cutting both sizes to 2 leaves {1, 2} on each
    // side, which shows that the size bounds the comparison.
    mb.MetaSize = ma.MetaSize = 2;
    EXPECT_TRUE(osCltRelOps_IsEqualObjectMeta(&ma, &mb));
    // Size 0 with null pointers is a valid empty value and equals another one.
    EXPECT_TRUE(osCltRelOps_IsEqualObjectMeta(&e1, &e2));

    OSCMN_sObjectStoreTeamingType t1{}, t2{};
    t2.TeamMemberIndex = 3;
    t2.LastModifiedTeamMemberBitMask = 8;
    // Both fields set above are ignored by default; turning on either flag alone is enough to make
    // the records differ.
    EXPECT_TRUE(osCltRelOps_IsEqualObjectStoreTeaming(&t1, &t2, false, false));
    EXPECT_FALSE(osCltRelOps_IsEqualObjectStoreTeaming(&t1, &t2, true, false));
    EXPECT_FALSE(osCltRelOps_IsEqualObjectStoreTeaming(&t1, &t2, false, true));
}

// 128 slots hold the largest result, 64 bits from each mask. The count starts at 999, so a call
// that failed to set it would be noticed. A null log context is accepted as long as nothing has to
// be reported.
std::vector<std::uint16_t> partitions(std::uint64_t variable, std::uint64_t fixed) {
    std::uint16_t ids[128];
    std::uint16_t n = 999;
    EXPECT_EQ(osCltUtils_SPGeneratePartitionArrayFromBitmasks(nullptr, variable, fixed, &n, ids), 0);
    return {ids, ids + n};
}

TEST(VederiviRelOps, PartitionListsFromMasks) {
    // Bits 0 to 62 map to 128 + bit in the variable mask and 512 + bit in the fixed mask. Bit 63
    // breaks the pattern and gives 255 and 767. Variable partitions come first, each group in
    // ascending order.
    std::vector<std::uint16_t> all;
    for (std::uint16_t i = 128; i <= 190; ++i) all.push_back(i);
    all.push_back(255);
    for (std::uint16_t i = 512; i <= 574; ++i) all.push_back(i);
    all.push_back(767);
    EXPECT_EQ(partitions(~0ull, ~0ull), all);
    EXPECT_EQ(partitions(0, 0), std::vector<std::uint16_t>{});
    // Bits 0 and 2 give 128 and 130; bit 63 of the fixed mask gives 767, not 575.
    EXPECT_EQ(partitions(0b101, 1ull << 63), (std::vector<std::uint16_t>{128, 130, 767}));
    EXPECT_EQ(partitions(1ull << 62, 1ull << 62), (std::vector<std::uint16_t>{190, 574}));

    RuntimeLogCapture log;
    std::uint16_t n = 0, ids[128];
    EXPECT_EQ(osCltUtils_SPGeneratePartitionArrayFromBitmasks(log.ctx(), 1, 1, &n, nullptr), -1100);
    EXPECT_EQ(osCltUtils_SPGeneratePartitionArrayFromBitmasks(log.ctx(), 1, 1, nullptr, ids), -1100);
    const auto lines = log.lines();
    // Each refused call logs two lines, so the reasons are at index 0 and 2.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "The pPartitionIdsArray parameter is null.");
    EXPECT_EQ(lines[2], "The pNumPartitions parameter is null.");
}

}  // namespace
