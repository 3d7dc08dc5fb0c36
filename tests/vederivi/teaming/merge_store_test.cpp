// A teamed store's record merged from its members' records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime_log_capture.hpp"
#include "member_records.hpp"
#include "teaming/teaming_private.hpp"

namespace {

using Store = OSCMN_sObjectStoreType;

using team_records::set_text;
std::vector<Store> zeroed() { return team_records::zeroed<Store>(); }

// Members 1, 3 and 6, every field distinct; member 3 is preferred.
TEST(TeamMergeStore, EveryFieldByItsRule) {
    RuntimeLogCapture log;
    auto m = zeroed();
    const int idx[3] = {1, 3, 6};
    for (int k = 0; k < 3; ++k) {
        Store& s = m[idx[k]];
        // The preferred member has k = 1 and so 20 here, while the lowest is 10, the highest 30
        // and the sum 60: each rule leads to a different result.
        const std::uint64_t v = 10 * (k + 1);  // 10, 20, 30
        s.Id = 100 + k;
        // Only member 6 is being deleted, and the merged store must report that although the
        // preferred member is configured.
        s.ConfigState = k == 2 ? OSCMN_CONFIG_STATE_DELETING : OSCMN_CONFIG_STATE_CONFIGURED;
        set_text(s.Key, "key-" + std::to_string(k));
        set_text(s.Description, "description-" + std::to_string(k));
        s.Version = 7 - k;  // 7, 6, 5
        s.SecureEraseOverwriteCount = static_cast<OSCMN_eSecureEraseOverwriteCountType>(3 - k);
        s.ObjectStoreSecurityMode = static_cast<OSCMN_eObjectStoreSecurityModeType>(k);
        s.CreationDateUTC = {static_cast<std::uint8_t>(k), 0, 0, 1, 1, 2026};
        s.LastModifiedDateUTC = {static_cast<std::uint8_t>(k), 0, 0, 2, 1, 2026};
        // Only the last capability is withheld, and only by member 3. A capability needs every
        // member, so SupportCloneExtent comes out false while SupportWriteSparse stays true.
        s.Capabilities = {true, true, true, true, true, true, true, true, k != 1};
        s.WritePolicy.WriteBandwidthMode = static_cast<OSCMN_eWriteBandwidthModeType>(k);
        s.QuotaPolicy = {v, v + 1};
        s.JobRetentionPolicy = {v, v + 1, v + 2};
        s.StorageEncryptionPolicy.IsStoreEncrypted = k == 1;
        s.TeamingPolicy.IsTeamed = true;
        s.TeamingPolicy.RoutingProperties.SegmentDuplication = v;
        auto& st = s.Status;
        st.UserDataSize = 100 - v;  // 90, 80, 70
        st.UserDataStored = 100 * (k + 1);
        st.DedupedDataSizeOnDisk = 20 * (k + 1);
        st.DedupeMetaSizeOnDisk = st.DatabaseSizeOnDisk = st.ScratchPadSizeOnDisk = v;
        // A stored ratio that must be ignored: the merged one is computed again from the summed
        // sizes, 600 * 10 / 120 = 50.
        st.DedupeRatioTimesTen = 999;
        // Object and data job counts merge to the highest, 12, while the copy job counts in the
        // next statement are summed, 2 + 3 + 4 = 9.
        st.NumObjects = st.NumDataJobs = 12 - k;  // 12, 11, 10
        st.NumOriginCopyJobs = st.NumDestinationCopyJobs = k + 2;
        st.IsOnline = k != 2;
        st.HealthStatusLevel = k == 1 ? OSCMN_HEALTHSTATUSLEVEL_WARNING : OSCMN_HEALTHSTATUSLEVEL_OK;
        st.HealthStatus = k == 1 ? OSCMN_HEALTHSTATUS_READONLY : OSCMN_HEALTHSTATUS_ONLINE;
        auto& t = s.ObjectStoreTeaming;
        t.TeamedObjectStoreUUID.UUID[0] = static_cast<std::uint8_t>(0x10 + k);
        t.TeamMemberIndex = static_cast<std::uint8_t>(idx[k]);
        t.CreationTeamMemberBitMask = 0x100 + k;
        t.LastModifiedUUID.UUID[15] = static_cast<std::uint8_t>(0x20 + k);
        t.LastModifiedTeamMemberBitMask = 0x200 + k;
    }
    Store out;
    // The fill gives weight to the zeros expected for Id and TeamMemberIndex, since the merge has
    // to write them. The merged record belongs to no single member, so it carries 0 and not the
    // preferred member's 101 and 3.
    std::memset(&out, 0xA5, sizeof out);
    ASSERT_EQ(osCltTeamPrv_MergeObjectStore(log.ctx(), 3, 0b1001010, m.data(), &out), 0);
    const Store& p = m[3];
    EXPECT_EQ(out.Id, 0u);
    EXPECT_EQ(out.ConfigState, OSCMN_CONFIG_STATE_DELETING);
    EXPECT_EQ(std::string(out.Key.String), "key-1");
    EXPECT_EQ(std::string(out.Description.String), "description-1");
    // The lowest of 7, 6 and 5, not the preferred member's 6; the overwrite count below is also
    // the lowest, of 3, 2 and 1.
    EXPECT_EQ(out.Version, 5u);
    EXPECT_EQ(out.SecureEraseOverwriteCount, static_cast<OSCMN_eSecureEraseOverwriteCountType>(1));
    EXPECT_EQ(out.ObjectStoreSecurityMode, p.ObjectStoreSecurityMode);
    // Second 1 is k = 1, the preferred member; dates are taken from it and not compared for the
    // earliest or latest.
    EXPECT_EQ(out.CreationDateUTC.Second, 1);
    EXPECT_EQ(out.LastModifiedDateUTC.Second, 1);
    EXPECT_TRUE(out.Capabilities.SupportWriteSparse);
    EXPECT_FALSE(out.Capabilities.SupportCloneExtent);
    EXPECT_EQ(out.WritePolicy.WriteBandwidthMode, p.WritePolicy.WriteBandwidthMode);
    EXPECT_EQ(out.QuotaPolicy.UserDataSizeLimit, 20u);
    EXPECT_EQ(out.JobRetentionPolicy.DestinationCopyJobRetentionDays, 22u);
    EXPECT_TRUE(out.StorageEncryptionPolicy.IsStoreEncrypted);
    EXPECT_EQ(out.TeamingPolicy.RoutingProperties.SegmentDuplication, 20u);
    // The user data size is the lowest of 90, 80 and 70, unlike the stored and on-disk sizes,
    // which are summed.
    EXPECT_EQ(out.Status.UserDataSize, 70u);
    EXPECT_EQ(out.Status.UserDataStored, 600u);
    EXPECT_EQ(out.Status.DedupedDataSizeOnDisk, 120u);
    EXPECT_EQ(out.Status.DedupeMetaSizeOnDisk, 60u);
    EXPECT_EQ(out.Status.DatabaseSizeOnDisk, 60u);
    EXPECT_EQ(out.Status.ScratchPadSizeOnDisk, 60u);
    EXPECT_EQ(out.Status.DedupeRatioTimesTen, 50u);
    EXPECT_EQ(out.Status.NumObjects, 12u);
    EXPECT_EQ(out.Status.NumDataJobs, 12u);
    EXPECT_EQ(out.Status.NumOriginCopyJobs, 9u);
    EXPECT_EQ(out.Status.NumDestinationCopyJobs, 9u);
    // Member 6 alone is offline, and that is enough to take the merged store offline.
    EXPECT_FALSE(out.Status.IsOnline);
    EXPECT_EQ(out.Status.HealthStatusLevel, OSCMN_HEALTHSTATUSLEVEL_WARNING);
    EXPECT_EQ(out.Status.HealthStatus, OSCMN_HEALTHSTATUS_READONLY);
    EXPECT_EQ(out.ObjectStoreTeaming.TeamedObjectStoreUUID.UUID[0], 0x11);
    EXPECT_EQ(out.ObjectStoreTeaming.TeamMemberIndex, 0);
    EXPECT_EQ(out.ObjectStoreTeaming.CreationTeamMemberBitMask, 0x101u);
    EXPECT_EQ(out.ObjectStoreTeaming.LastModifiedUUID.UUID[15], 0x21);
    EXPECT_EQ(out.ObjectStoreTeaming.LastModifiedTeamMemberBitMask, 0x201u);
}

TEST(TeamMergeStore, StatusEdges) {
    RuntimeLogCapture log;
    // health and levels run in parallel: entry i of both belongs to member i, so the two lists
    // need the same length.
    struct Case {
        const char* name;
        std::vector<OSCMN_eHealthStatusType> health;
        std::vector<OSCMN_eHealthStatusLevelType> levels;
        OSCMN_eHealthStatusType mergedHealth;
        OSCMN_eHealthStatusLevelType mergedLevel;
    };
    const Case cases[] = {
        {"online, readonly, online",
         {OSCMN_HEALTHSTATUS_ONLINE, OSCMN_HEALTHSTATUS_READONLY, OSCMN_HEALTHSTATUS_ONLINE},
         {OSCMN_HEALTHSTATUSLEVEL_OK, OSCMN_HEALTHSTATUSLEVEL_WARNING, OSCMN_HEALTHSTATUSLEVEL_INFORMATION},
         OSCMN_HEALTHSTATUS_READONLY, OSCMN_HEALTHSTATUSLEVEL_WARNING},
        {"online, error",
         {OSCMN_HEALTHSTATUS_ONLINE, OSCMN_HEALTHSTATUS_ERROR},
         {OSCMN_HEALTHSTATUSLEVEL_CRITICAL, OSCMN_HEALTHSTATUSLEVEL_UNKNOWN},
         OSCMN_HEALTHSTATUS_ERROR, OSCMN_HEALTHSTATUSLEVEL_UNKNOWN},
        {"creating, offline",
         {OSCMN_HEALTHSTATUS_CREATING, OSCMN_HEALTHSTATUS_OFFLINE},
         {OSCMN_HEALTHSTATUSLEVEL_UNKNOWN, OSCMN_HEALTHSTATUSLEVEL_CRITICAL},
         OSCMN_HEALTHSTATUS_CREATING, OSCMN_HEALTHSTATUSLEVEL_UNKNOWN},
    };
    // Member 0 is preferred in each row, yet in the first two the result comes from member 1,
    // because rank decides and not preference.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<OSCMN_sObjectStoreStatusType> m(64);
        std::uint64_t set = 0;
        for (std::size_t i = 0; i < c.health.size(); ++i) {
            m[i].HealthStatus = c.health[i];
            m[i].HealthStatusLevel = c.levels[i];
            // Builds the mask as members are filled: three entries give 0b111, two give 0b11. The
            // 64-bit 1 keeps the shift valid for indexes above 31.
            set |= 1ULL << i;
        }
        OSCMN_sObjectStoreStatusType out{};
        ASSERT_EQ(osCltTeamPrv_MergeObjectStoreStatus(log.ctx(), 0, set, m.data(), &out), 0);
        EXPECT_EQ(out.HealthStatus, c.mergedHealth);
        EXPECT_EQ(out.HealthStatusLevel, c.mergedLevel);
    }
    std::vector<OSCMN_sObjectStoreStatusType> m(64);
    m[0].UserDataStored = 300, m[0].DedupedDataSizeOnDisk = 40;
    m[1].UserDataStored = 500, m[1].DedupedDataSizeOnDisk = 60;
    OSCMN_sObjectStoreStatusType out{};
    ASSERT_EQ(osCltTeamPrv_MergeObjectStoreStatus(log.ctx(), 0, 0b11, m.data(), &out), 0);
    // (300 + 500) * 10 / (40 + 60) = 80.
    EXPECT_EQ(out.DedupeRatioTimesTen, 80u);
    // With no deduped data on disk the divisor is 0 and the ratio becomes 0, replacing the 80 left
    // in out by the merge before.
    m[0].DedupedDataSizeOnDisk = m[1].DedupedDataSizeOnDisk = 0;
    ASSERT_EQ(osCltTeamPrv_MergeObjectStoreStatus(log.ctx(), 0, 0b11, m.data(), &out), 0);
    EXPECT_EQ(out.DedupeRatioTimesTen, 0u);
    log.clear();
    EXPECT_EQ(osCltTeamPrv_MergeObjectStoreStatus(log.ctx(), 0, 1, nullptr, &out), OSCLT_CLTERR_NULL_PARAMETER);
    EXPECT_EQ(log.lines().at(0), "pMergeFromObjectStoreStatus is NULL.");
}

}  // namespace
