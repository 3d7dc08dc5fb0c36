// The team's server properties merged from the members' records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime_log_capture.hpp"
#include "member_records.hpp"
#include "teaming/teaming_private.hpp"

namespace {

using Props = OSCMN_sServerPropertiesType;
// Fills one record per team member, merges those picked by a bit mask and checks each merged field
// against its rule: the smallest value, the sum, a flag value that wins, or the preferred member's
// own value. The first test uses plausible records and merges two different sets of them; the
// second gives many fields the same three numbers, so that a wrong rule yields a wrong number. Bit
// i of the mask stands for record i.
constexpr std::uint64_t kTB = 1000000000000ULL;

using team_records::set_text;
std::vector<Props> zeroed_members() { return team_records::zeroed<Props>(); }

TEST(TeamMergeProperties, ThreeMembersAsTheTeamShowsThem) {
    RuntimeLogCapture log;
    auto m = zeroed_members();
    // The smallest wins: 2 for all three members, and 3 once only members 1 and 2 are merged.
    const std::uint64_t freeData[3] = {2, 5, 3};
    for (int i = 0; i < 3; ++i) {
        Props& p = m[i];
        set_text(p.SerialNumber, "SN-" + std::to_string(i));
        set_text(p.ManagementAddress, "10.0.0." + std::to_string(i + 1));
        set_text(p.SoftwareVersion, "4.1." + std::to_string(i));
        p.SystemTimeUTC = {static_cast<std::uint8_t>(10 + i), 30, 12, 16, 12, 2026};
        p.SystemTimeLocal = {static_cast<std::uint8_t>(20 + i), 30, 13, 16, 12, 2026};
        p.FreeDataSessions = freeData[i];
        // Disk figures are added up: 10 + 20 + 30 = 60 TB of capacity and 1 + 2 + 3 = 6 TB free.
        p.DiskCapacity = (i + 1) * 10 * kTB;
        p.DiskSpaceFree = (i + 1) * kTB;
        // The members report 7, 8 and 9 stores, yet the merged record shows 1, which is neither
        // their minimum nor their sum.
        p.NumObjectStores = 7 + i;
        // Member 1 alone is not encrypted, and that makes the team not encrypted. A copy job
        // blackout works the other way round: member 2 alone is enough.
        p.IsServerStorageEncrypted = i != 1;
        p.IsCurrentlyInCopyJobBlackout = i == 2;
        p.CanClientCreateObjectStores = true;
        p.ServerCapabilities.MaximumDataSessions = 40 + i;
    }
    Props out;
    // A pattern instead of zeros, so that a field left unwritten does not pass for a merged one.
    std::memset(&out, 0x5A, sizeof out);
    ASSERT_EQ(osCltTeamPrv_MergeServerProperties(log.ctx(), 0, 0b111, m.data(), &out), 0);
    EXPECT_EQ(out.FreeDataSessions, 2u);
    EXPECT_EQ(out.DiskCapacity, 60 * kTB);
    EXPECT_EQ(out.DiskSpaceFree, 6 * kTB);
    EXPECT_EQ(out.NumObjectStores, 1u);
    EXPECT_EQ(std::string(out.SerialNumber.String), "SN-0");
    EXPECT_EQ(std::string(out.ManagementAddress.String), "10.0.0.1");
    EXPECT_EQ(out.SystemTimeUTC.Second, 10);
    EXPECT_EQ(out.SystemTimeLocal.Second, 20);
    EXPECT_FALSE(out.IsServerStorageEncrypted);
    EXPECT_TRUE(out.IsCurrentlyInCopyJobBlackout);
    EXPECT_TRUE(out.CanClientCreateObjectStores);
    EXPECT_EQ(out.ServerCapabilities.MaximumDataSessions, 40u);  // the embedded capabilities merged in place

    // Texts and times come from the preferred member, wherever it sits in the set.
    ASSERT_EQ(osCltTeamPrv_MergeServerProperties(log.ctx(), 2, 0b110, m.data(), &out), 0);
    EXPECT_EQ(std::string(out.SerialNumber.String), "SN-2");
    EXPECT_EQ(std::string(out.SoftwareVersion.String), "4.1.2");
    EXPECT_EQ(out.SystemTimeUTC.Second, 12);
    EXPECT_EQ(out.FreeDataSessions, 3u);
    EXPECT_EQ(out.ServerCapabilities.MaximumDataSessions, 41u);
}

// Each number field with its rule: member 3 holds 50, member 5 holds 20, member 8 holds 90
// (0 for the rules where 0 means no limit), so a field without its rule shows.
TEST(TeamMergeProperties, EveryNumberAndFlagByItsRule) {
    RuntimeLogCapture log;
    auto m = zeroed_members();
    const int idx[3] = {3, 5, 8};
    const std::uint64_t v[3] = {50, 20, 90};
    for (int k = 0; k < 3; ++k) {
        Props& p = m[idx[k]];
        p.NegotiatedProtocolVersion = p.FreeCommandSessions = p.FreeOriginCopySessions = p.OriginCopySessionsLimit =
            p.FreeDataSessions = p.DataSessionsLimit = p.FreeObjectStores = p.FreeDedupeStores = v[k];
        p.DiskCapacity = p.DiskSpaceFree = v[k];
        p.NumObjectStores = v[k];
        // Member 3 holds 0, meaning no throttle, so it is passed over and the result is 20, the
        // smaller of 20 and 90. A plain minimum would give 0.
        p.CurrentCopyJobThrottleBytesPerSecond = k == 0 ? 0 : v[k];
        // false has precedence for these; member 5 alone lacks them
        p.CanClientCreateObjectStores = p.CanClientSetServerProperties = p.CanClientManageClientPermissions =
            p.IsClientPermissionsCheckingEnabled = p.IsServerStorageEncrypted = k != 1;
        // true has precedence for these; member 8 alone has them
        p.ObjectLockResourcesUnavailable = p.IsCurrentlyInCopyJobBlackout = k == 2;
    }
    Props out{};
    // Bits 3, 5 and 8 of the mask, with member 5 preferred.
    ASSERT_EQ(osCltTeamPrv_MergeServerProperties(log.ctx(), 5, 0b100101000, m.data(), &out), 0);
    for (std::uint64_t f : {out.NegotiatedProtocolVersion, out.FreeCommandSessions, out.FreeOriginCopySessions,
                            out.OriginCopySessionsLimit, out.FreeDataSessions, out.DataSessionsLimit,
                            out.FreeObjectStores, out.FreeDedupeStores})
        EXPECT_EQ(f, 20u);
    // 50 + 20 + 90 = 160.
    EXPECT_EQ(out.DiskCapacity, 160u);
    EXPECT_EQ(out.DiskSpaceFree, 160u);
    EXPECT_EQ(out.NumObjectStores, 1u);
    EXPECT_EQ(out.CurrentCopyJobThrottleBytesPerSecond, 20u);
    for (bool f : {out.CanClientCreateObjectStores, out.CanClientSetServerProperties,
                   out.CanClientManageClientPermissions, out.IsClientPermissionsCheckingEnabled,
                   out.IsServerStorageEncrypted})
        EXPECT_FALSE(f);
    EXPECT_TRUE(out.ObjectLockResourcesUnavailable);
    EXPECT_TRUE(out.IsCurrentlyInCopyJobBlackout);

    log.clear();
    EXPECT_EQ(osCltTeamPrv_MergeServerProperties(log.ctx(), 0, 1, nullptr, &out), OSCLT_CLTERR_NULL_PARAMETER);
    EXPECT_EQ(log.lines().at(0), "pMergeFromServerProperties is NULL.");
}

}  // namespace
