// Whether the members' copies of a teamed store agree.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime_log_capture.hpp"
#include "teaming/teaming_private.hpp"

namespace {

// Starts from store copies that agree in the compared fields, then spoils one field at a time and
// expects the error code for that kind of difference. The array has one slot per team member
// index, and a bit mask tells the checks which slots to read. One array serves the whole test, so
// most cases put the spoiled field back before the next one.
std::vector<OSCMN_sObjectStoreType> agreeing_stores(std::uint64_t creation) {
    std::vector<OSCMN_sObjectStoreType> v(64);
    for (std::uint32_t i = 0; i < 64; ++i) {
        auto& s = v[i];
        std::memset(&s, 0, sizeof s);
        std::memcpy(s.Key.String, "store", 5);
        s.Key.StringSize = 5;
        s.TeamingPolicy.IsTeamed = true;
        s.ConfigState = OSCMN_CONFIG_STATE_CONFIGURED;
        s.Status.IsOnline = true;
        s.ObjectStoreTeaming.TeamMemberIndex = static_cast<std::uint8_t>(i);
        s.ObjectStoreTeaming.CreationTeamMemberBitMask = creation;
        s.ObjectStoreTeaming.LastModifiedTeamMemberBitMask = creation;
        s.ObjectStoreTeaming.TeamedObjectStoreUUID.UUID[0] = 9;
    }
    return v;
}

TEST(TeamStoreChecks, MembersMustAgree) {
    RuntimeLogCapture log;
    auto s = agreeing_stores(0b111);
    EXPECT_EQ(osCltTeamPrv_TeamedObjectStoreConsistencyChecks(log.ctx(), 0b111, s.data(), true, true, true, true), 0);
    // A degraded team: online members {0, 1} of the creation set {0, 1, 2}.
    EXPECT_EQ(osCltTeamPrv_TeamedObjectStoreConsistencyChecks(log.ctx(), 0b011, s.data(), true, false, false, false), 0);
    // Same online set as the case above, with the second flag now on: the creation mask 0b111 is
    // held against 0b011 and the difference is an error.
    EXPECT_EQ(osCltTeamPrv_TeamedObjectStoreConsistencyChecks(log.ctx(), 0b011, s.data(), true, true, false, false),
              OSCLT_CLTERR_TEAMED_OBJECTSTORE_BITMASK_INCONSISTENCY);

    std::memcpy(s[2].Description.String, "other", 5);
    s[2].Description.StringSize = 5;
    log.clear();
    EXPECT_EQ(osCltTeamPrv_TeamedObjectStoreMainConsistencyChecks(log.ctx(), 0b110, s.data()),
              OSCLT_CLTERR_TEAMED_OBJECTSTORE_DESCRIPTION_INCONSISTENCY);
    EXPECT_EQ(log.lines().at(0), "Team members 1 and 2 have different Descriptions.");
    s[2].Description = s[1].Description;
    // Slot 1 now claims index 3. The description was made equal again first, so the index is the
    // difference left to find.
    s[1].ObjectStoreTeaming.TeamMemberIndex = 3;
    EXPECT_EQ(osCltTeamPrv_TeamedObjectStoreMainConsistencyChecks(log.ctx(), 0b110, s.data()),
              OSCLT_CLTERR_TEAMED_OBJECTSTORE_TEAMING_POLICY_INCONSISTENCY);
    s[1].ObjectStoreTeaming.TeamMemberIndex = 1;
    s[1].ObjectStoreTeaming.TeamedObjectStoreUUID.UUID[0] = 8;
    EXPECT_EQ(osCltTeamPrv_TeamedObjectStoreConsistencyChecks(log.ctx(), 0b111, s.data(), true, true, false, false),
              OSCLT_CLTERR_TEAMED_OBJECTSTORE_UUID_INCONSISTENCY);
    s[1].ObjectStoreTeaming.TeamedObjectStoreUUID.UUID[0] = 9;
    // Slot 0 goes offline while its state stays configured, and the last flag alone is on.
    s[0].Status.IsOnline = false;
    EXPECT_EQ(osCltTeamPrv_TeamedObjectStoreConsistencyChecks(log.ctx(), 0b111, s.data(), false, false, false, true),
              OSCLT_ERR_OBJECTSTORE_NOT_OPERATIONAL);
    s[2].ConfigState = OSCMN_CONFIG_STATE_DELETING;
    EXPECT_EQ(osCltTeamPrv_TeamedObjectStoreConsistencyChecks(log.ctx(), 0b111, s.data(), false, false, true, false),
              OSCLT_ERR_OBJECTSTORE_NOT_OPERATIONAL);
}

}  // namespace
