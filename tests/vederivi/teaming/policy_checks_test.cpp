// Store policies against the team's capabilities.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "runtime_log_capture.hpp"
#include "teaming/teaming_private.hpp"

namespace {

// Checks five store policies against one capability record and compares the verdict with the
// expected one. Policies starts in a state that passes, a case's change function alters a few
// fields of it, and check() hands all six structures to the function under test. A new case should
// therefore set just the fields that decide its outcome. The closing part repeats this for one
// flag and also pins the logged text.
struct Policies {
    OSCMN_sWritePolicyType write{OSCMN_WRITEBANDWIDTHMODE_LOW_ONLY};
    OSCMN_sQuotaPolicyType quota{};
    OSCMN_sJobRetentionPolicyType retention{};
    OSCMN_sTeamingPolicyType teaming{};
    OSCMN_sStorageEncryptionPolicyType encryption{};
    OSCMN_sServerCapabilitiesType caps{};
    Policies() {
        // The limit of 30 days gives the retention cases both sides of the boundary: 30 passes and
        // 31 is refused.
        caps.MaximumJobRetentionPeriod = 30;
        caps.SupportTeaming = true;
        // Teaming is requested and supported in the baseline, so clearing SupportTeaming alone is
        // enough to make the last case fail.
        teaming.IsTeamed = true;
    }
    bool check(const OSCLTTBL_sLogContextType* log) const {
        return osCltTeamPrv_CheckPoliciesAgainstCapabilities(log, &write, &quota, &retention, &teaming, &encryption,
                                                             &caps);
    }
};

TEST(TeamPolicyChecks, EachPolicyAgainstItsCapability) {
    struct Case {
        const char* name;
        std::function<void(Policies&)> change;
        bool passes;
    };
    const Case cases[] = {
        {"defaults", [](Policies&) {}, true},
        {"both, default low, without teaming high-bandwidth write",
         [](Policies& p) { p.write.WriteBandwidthMode = OSCMN_WRITEBANDWIDTHMODE_BOTH_DEFAULT_LOW; }, false},
        {"both, default low, with it on fixed block",
         [](Policies& p) {
             p.write.WriteBandwidthMode = OSCMN_WRITEBANDWIDTHMODE_BOTH_DEFAULT_LOW;
             // The fixed block flag alone is enough here; no other storage mode's high-bandwidth
             // flag has to be set for the policy to pass.
             p.caps.SupportTeamingDataSessionModesForStorageModeFixedBlock.SupportHighBWWrite = true;
         },
         true},
        {"retention at the maximum", [](Policies& p) { p.retention.OriginCopyJobRetentionDays = 30; }, true},
        {"retention a day over", [](Policies& p) { p.retention.DestinationCopyJobRetentionDays = 31; }, false},
        {"user data quota unsupported", [](Policies& p) { p.quota.UserDataSizeLimit = 1; }, false},
        {"segment duplication without redundancy",
         [](Policies& p) { p.teaming.RoutingProperties.SegmentDuplication = 2; }, false},
        {"redundancy the servers lack",
         [](Policies& p) {
             // Duplication 2 needs two permissions, AllowRedundancy in the policy and
             // SupportTeamingRedundancy in the capabilities. The three duplication cases grant
             // neither, the first, then both, and only the last passes.
             p.teaming.RoutingProperties.SegmentDuplication = 2;
             p.teaming.TeamCapabilities.AllowRedundancy = true;
         },
         false},
        {"redundancy the servers offer",
         [](Policies& p) {
             p.teaming.RoutingProperties.SegmentDuplication = 2;
             p.teaming.TeamCapabilities.AllowRedundancy = true;
             p.caps.SupportTeamingRedundancy = true;
         },
         true},
        {"encrypted store unsupported", [](Policies& p) { p.encryption.IsStoreEncrypted = true; }, false},
        {"teamed without teaming", [](Policies& p) { p.caps.SupportTeaming = false; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RuntimeLogCapture log;
        // A new object for each case keeps one case's change from leaking into the next.
        Policies p;
        c.change(p);
        EXPECT_EQ(p.check(log.ctx()), c.passes);
    }
    RuntimeLogCapture log;
    Policies p;
    // The matching server capability was never set in the baseline, which is why the expected
    // message shows No for the server and Yes for the client. The first logged line has to be this
    // one, so the test needs its own log.
    p.teaming.TeamCapabilities.AllowDegradedOperation = true;
    EXPECT_FALSE(p.check(log.ctx()));
    EXPECT_EQ(log.lines().at(0),
              "pTeamingPolicy->TeamCapabilities.AllowDegradedOperation is true but Server or Client Capabilities (No, "
              "Yes) is false.");
}

}  // namespace
