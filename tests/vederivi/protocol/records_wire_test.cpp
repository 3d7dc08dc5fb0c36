// Wire records of credentials, dates, policies, server properties, teaming, stores and
// objects: exact bytes at every protocol version, read-back, size constants, the
// anchors the wire tables give, and the checks of each family.
#include <gtest/gtest.h>

#include <functional>

#include "record_visits.hpp"
#include "vederivi/osclt_protocol_records.h"
#include "vederivi/osclt_protocol_sim.h"

namespace {

using namespace wire_test;

// Runs record types through their frame and unframe functions at eight protocol versions, 4 to 11,
// and holds each record to a size given per version. A test builds an eight-entry size table, then
// hands it to round_trip together with the function pair and the field visitor. Slot 0 of a table
// stands for version 4 and slot 7 for version 11, so the order of the entries carries meaning.
// Records whose members depend on the version also pass a callback that adjusts them, and the
// object record goes through two adapters because its functions take one argument more than the
// others.
#define SAME8(n) {n, n, n, n, n, n, n, n}

// The object record's table works on the record with its meta-data offset.
std::int32_t frame_object_pair(const OSCLTTBL_sLogContextType* ctx, OSCLTTRN_ProtocolVersionType v, std::uint32_t size,
                               std::uint8_t* buf, std::uint8_t** cur, std::uint32_t rs,
                               const osclt_layouts::ObjectWithMetaOffset* r) {
    // A null record has to reach the framer as null. Forming &r->Object from a null r would be
    // undefined, so the pointer is tested first, and the offset falls back to 0 because there is
    // nothing to read it from.
    return osCltTrnPrv_FrameOSObjectRecord(ctx, v, size, buf, cur, rs, r == nullptr ? nullptr : &r->Object,
                                           r == nullptr ? 0 : r->MetaDataOffset);
}
// The reading side has its own argument order: the buffer comes right after the version, and two
// sizes follow the cursor, the record's and then the frame's. The framing adapter instead takes
// one size before the buffer and one after the cursor.
std::int32_t unframe_object_pair(const OSCLTTBL_sLogContextType* ctx, OSCLTTRN_ProtocolVersionType v,
                                 std::uint8_t* buf, std::uint8_t** cur, std::uint32_t rs, std::uint32_t fs,
                                 osclt_layouts::ObjectWithMetaOffset* r) {
    // Both outputs land in the one pair, the object in Object and the offset in MetaDataOffset.
    // There is no null test here, so r must point to a record.
    return osCltTrnPrv_UnframeOSObjectRecord(ctx, v, buf, cur, rs, fs, &r->Object, &r->MetaDataOffset);
}

// Adds nothing to the base fixture; it only gives these tests the suite name Records.
class Records : public RecordTest {};

TEST_F(Records, CredentialsAndSecureSession) {
    // One entry per version, starting at 4. The size changes at versions 5 and 11 only, so the V5
    // constant fills slots 1 to 6, versions 5 to 10. For example version 9 is slot 9 - 4 = 5 and
    // still uses V5.
    const std::uint32_t cred[8] = {OSCLTTRN_CLIENT_CREDENTIALS_RECORD_SIZE,
                                   OSCLTTRN_CLIENT_CREDENTIALS_RECORD_SIZE_V5,
                                   OSCLTTRN_CLIENT_CREDENTIALS_RECORD_SIZE_V5,
                                   OSCLTTRN_CLIENT_CREDENTIALS_RECORD_SIZE_V5,
                                   OSCLTTRN_CLIENT_CREDENTIALS_RECORD_SIZE_V5,
                                   OSCLTTRN_CLIENT_CREDENTIALS_RECORD_SIZE_V5,
                                   OSCLTTRN_CLIENT_CREDENTIALS_RECORD_SIZE_V5,
                                   OSCLTTRN_CLIENT_CREDENTIALS_RECORD_SIZE_V11};
    // The record type is named explicitly, and the frame and unframe functions must both belong to
    // that type. Framing and reading are checked against one visitor and one size table, so a
    // field missing on either side shows up.
    round_trip<OSCMN_sCredentialsType>(osCltTrnPrv_FrameOSClientCredentialsRecord,
                                       osCltTrnPrv_UnframeOSClientCredentialsRecord, WIRE_VISIT, cred);
    // The secure-mode record steps at the same versions as the plain credentials, 5 and 11, but
    // has constants of its own. A change to one table does not carry over to the other.
    const std::uint32_t secure[8] = {OSCLTTRN_CLIENT_CREDENTIALS_SECURE_MODE_RECORD_SIZE,
                                     OSCLTTRN_CLIENT_CREDENTIALS_SECURE_MODE_RECORD_SIZE_V5,
                                     OSCLTTRN_CLIENT_CREDENTIALS_SECURE_MODE_RECORD_SIZE_V5,
                                     OSCLTTRN_CLIENT_CREDENTIALS_SECURE_MODE_RECORD_SIZE_V5,
                                     OSCLTTRN_CLIENT_CREDENTIALS_SECURE_MODE_RECORD_SIZE_V5,
                                     OSCLTTRN_CLIENT_CREDENTIALS_SECURE_MODE_RECORD_SIZE_V5,
                                     OSCLTTRN_CLIENT_CREDENTIALS_SECURE_MODE_RECORD_SIZE_V5,
                                     OSCLTTRN_CLIENT_CREDENTIALS_SECURE_MODE_RECORD_SIZE_V11};
    round_trip<OSCMNI_sCredentialsSecureModeType>(osCltTrnPrv_FrameOSClientCredentialsSecureModeRecord,
                                                  osCltTrnPrv_UnframeOSClientCredentialsSecureModeRecord, WIRE_VISIT,
                                                  secure);
    // SAME8 repeats one constant for all eight versions and yields a braced list, so it fits only
    // as an initializer. It states that the size never depends on the version; a record that gains
    // a member later needs a table written out by hand.
    const std::uint32_t session[8] = SAME8(OSCLTTRN_SECURE_SESSION_RECORD_SIZE);
    round_trip<OSCMNI_sSecureSessionAncilliariesType>(osCltTrnPrv_FrameOSSecureSessionRecord,
                                                      osCltTrnPrv_UnframeOSSecureSessionRecord, WIRE_VISIT, session);
}

TEST_F(Records, DatesAndSmallPolicies) {
    // The eight record types in this test have one size each across all versions, so a
    // version-dependent member slipped into any of them breaks its table.
    const std::uint32_t date[8] = SAME8(OSCLTTRN_DATE_RECORD_SIZE);
    round_trip<OSCMN_sDateType>(osCltTrnPrv_FrameOSDateRecord, osCltTrnPrv_UnframeOSDateRecord, WIRE_VISIT, date);
    const std::uint32_t period[8] = SAME8(OSCLTTRN_DATE_PERIOD_RECORD_SIZE);
    round_trip<OSCMN_sDatePeriodFilterType>(osCltTrnPrv_FrameOSDatePeriodRecord, osCltTrnPrv_UnframeOSDatePeriodRecord,
                                            WIRE_VISIT, period);
    // The tables are separate even though each holds a single repeated constant, because the size
    // belongs to the record type. Pairing a table with the wrong round_trip call would compile,
    // since they all have the same array type.
    const std::uint32_t mode[8] = SAME8(OSCLTTRN_OBJECT_STORAGE_MODE_RECORD_SIZE);
    round_trip<OSCMN_sObjectStorageModeType>(osCltTrnPrv_FrameOSObjectStorageModeRecord,
                                             osCltTrnPrv_UnframeOSObjectStorageModeRecord, WIRE_VISIT, mode);
    const std::uint32_t enc[8] = SAME8(OSCLTTRN_STORAGE_ENCRYPTION_POLICY_RECORD_SIZE);
    round_trip<OSCMN_sStorageEncryptionPolicyType>(osCltTrnPrv_FrameOSStorageEncryptionPolicyRecord,
                                                   osCltTrnPrv_UnframeOSStorageEncryptionPolicyRecord, WIRE_VISIT, enc);
    const std::uint32_t write[8] = SAME8(OSCLTTRN_WRITE_POLICY_RECORD_SIZE);
    round_trip<OSCMN_sWritePolicyType>(osCltTrnPrv_FrameOSWritePolicyRecord, osCltTrnPrv_UnframeOSWritePolicyRecord,
                                       WIRE_VISIT, write);
    const std::uint32_t retention[8] = SAME8(OSCLTTRN_JOB_RETENTION_POLICY_RECORD_SIZE);
    round_trip<OSCMN_sJobRetentionPolicyType>(osCltTrnPrv_FrameOSJobRetentionPolicyRecord,
                                              osCltTrnPrv_UnframeOSJobRetentionPolicyRecord, WIRE_VISIT, retention);
    const std::uint32_t quota[8] = SAME8(OSCLTTRN_QUOTA_POLICY_RECORD_SIZE);
    round_trip<OSCMN_sQuotaPolicyType>(osCltTrnPrv_FrameOSQuotaPolicyRecord, osCltTrnPrv_UnframeOSQuotaPolicyRecord,
                                       WIRE_VISIT, quota);
    const std::uint32_t extent[8] = SAME8(OSCLTTRN_OBJECT_EXTENT_RECORD_SIZE);
    round_trip<OSCMN_sExtentType>(osCltTrnPrv_FrameOSObjectExtentRecord, osCltTrnPrv_UnframeOSObjectExtentRecord,
                                  WIRE_VISIT, extent);
}

TEST_F(Records, ThrottleAndBlackout) {
    // Window records are checked on their own as well as the policies, so a failure in this test
    // points at the window codec or at the policy codec rather than at both together.
    const std::uint32_t tw[8] = SAME8(OSCLTTRN_THROTTLE_WINDOW_RECORD_SIZE);
    round_trip<OSCMN_sThrottleWindowType>(osCltTrnPrv_FrameOSThrottleWindowRecord,
                                          osCltTrnPrv_UnframeOSThrottleWindowRecord, WIRE_VISIT, tw);
    const std::uint32_t tp[8] = SAME8(OSCLTTRN_THROTTLE_POLICY_RECORD_SIZE);
    round_trip<OSCMN_sThrottlePolicyType>(osCltTrnPrv_FrameOSThrottlePolicyRecord,
                                          osCltTrnPrv_UnframeOSThrottlePolicyRecord, WIRE_VISIT, tp);
    const std::uint32_t bw[8] = SAME8(OSCLTTRN_BLACKOUT_WINDOW_RECORD_SIZE);
    round_trip<OSCMN_sBlackoutWindowType>(osCltTrnPrv_FrameOSBlackoutWindowRecord,
                                          osCltTrnPrv_UnframeOSBlackoutWindowRecord, WIRE_VISIT, bw);
    // Of the four records here this is the only one with two sizes: version 4 has its own and
    // versions 5 to 11 share the V5 constant. A blanket SAME8 would be wrong for slot 0.
    const std::uint32_t bp[8] = {OSCLTTRN_BLACKOUT_POLICY_RECORD_SIZE,    OSCLTTRN_BLACKOUT_POLICY_RECORD_SIZE_V5,
                                 OSCLTTRN_BLACKOUT_POLICY_RECORD_SIZE_V5, OSCLTTRN_BLACKOUT_POLICY_RECORD_SIZE_V5,
                                 OSCLTTRN_BLACKOUT_POLICY_RECORD_SIZE_V5, OSCLTTRN_BLACKOUT_POLICY_RECORD_SIZE_V5,
                                 OSCLTTRN_BLACKOUT_POLICY_RECORD_SIZE_V5, OSCLTTRN_BLACKOUT_POLICY_RECORD_SIZE_V5};
    round_trip<OSCMN_sBlackoutPolicyType>(osCltTrnPrv_FrameOSBlackoutPolicyRecord,
                                          osCltTrnPrv_UnframeOSBlackoutPolicyRecord, WIRE_VISIT, bp);
}

TEST_F(Records, ServerPropertiesAndCapabilities) {
    // The capability record has a separate constant for each version, so no slot repeats a name. A
    // new protocol version needs a ninth constant and a longer table, not just a changed last
    // entry.
    const std::uint32_t caps[8] = {
        OSCLTTRN_SERVER_CAPABILITIES_RECORD_SIZE,     OSCLTTRN_SERVER_CAPABILITIES_RECORD_SIZE_V5,
        OSCLTTRN_SERVER_CAPABILITIES_RECORD_SIZE_V6,  OSCLTTRN_SERVER_CAPABILITIES_RECORD_SIZE_V7,
        OSCLTTRN_SERVER_CAPABILITIES_RECORD_SIZE_V8,  OSCLTTRN_SERVER_CAPABILITIES_RECORD_SIZE_V9,
        OSCLTTRN_SERVER_CAPABILITIES_RECORD_SIZE_V10, OSCLTTRN_SERVER_CAPABILITIES_RECORD_SIZE_V11};
    // capability_defaults receives the record and the version, because capabilities that a version
    // does not carry cannot come back from its bytes and need a known value to be compared with.
    round_trip<OSCMN_sServerCapabilitiesType>(osCltTrnPrv_FrameOSServerCapabilitiesRecord,
                                              osCltTrnPrv_UnframeOSServerCapabilitiesRecord, WIRE_VISIT, caps,
                                              capability_defaults);
    // The properties contain a ServerCapabilities member, so this table steps at the same versions
    // as the one above. Growing the capability record means revisiting both tables.
    const std::uint32_t props[8] = {
        OSCLTTRN_SERVER_PROPERTIES_RECORD_SIZE,     OSCLTTRN_SERVER_PROPERTIES_RECORD_SIZE_V5,
        OSCLTTRN_SERVER_PROPERTIES_RECORD_SIZE_V6,  OSCLTTRN_SERVER_PROPERTIES_RECORD_SIZE_V7,
        OSCLTTRN_SERVER_PROPERTIES_RECORD_SIZE_V8,  OSCLTTRN_SERVER_PROPERTIES_RECORD_SIZE_V9,
        OSCLTTRN_SERVER_PROPERTIES_RECORD_SIZE_V10, OSCLTTRN_SERVER_PROPERTIES_RECORD_SIZE_V11};
    // The callback gets the outer record, while capability_defaults works on the inner one, so the
    // lambda passes the nested member on. Reusing the function keeps the capability rules the same
    // whether the record travels alone or inside the properties.
    round_trip<OSCMN_sServerPropertiesType>(
        osCltTrnPrv_FrameOSServerPropertiesRecord, osCltTrnPrv_UnframeOSServerPropertiesRecord, WIRE_VISIT, props,
        [](OSCMN_sServerPropertiesType& p, int ver) { capability_defaults(p.ServerCapabilities, ver); });
}

TEST_F(Records, Teaming) {
    // None of the nine teaming records changes size between versions. A member added to one of
    // them for a later version needs a versioned constant and an explicit table in place of SAME8.
    const std::uint32_t member[8] = SAME8(OSCLTTRN_TEAM_MEMBER_RECORD_SIZE);
    round_trip<OSCMN_sTeamMemberType>(osCltTrnPrv_FrameOSTeamMemberRecord, osCltTrnPrv_UnframeOSTeamMemberRecord,
                                      WIRE_VISIT, member);
    const std::uint32_t members[8] = SAME8(OSCLTTRN_TEAM_MEMBERS_RECORD_SIZE);
    round_trip<OSCMN_sTeamMembersType>(osCltTrnPrv_FrameOSTeamMembersRecord, osCltTrnPrv_UnframeOSTeamMembersRecord,
                                       WIRE_VISIT, members);
    const std::uint32_t caps[8] = SAME8(OSCLTTRN_TEAM_CAPABILITIES_RECORD_SIZE);
    round_trip<OSCMN_sTeamCapabilitiesType>(osCltTrnPrv_FrameOSTeamCapabilitiesRecord,
                                            osCltTrnPrv_UnframeOSTeamCapabilitiesRecord, WIRE_VISIT, caps);
    const std::uint32_t bid[8] = SAME8(OSCLTTRN_BID_PROPERTIES_RECORD_SIZE);
    round_trip<OSCMN_sBidPropertiesType>(osCltTrnPrv_FrameOSBidPropertiesRecord,
                                         osCltTrnPrv_UnframeOSBidPropertiesRecord, WIRE_VISIT, bid);
    const std::uint32_t routing[8] = SAME8(OSCLTTRN_ROUTING_PROPERTIES_RECORD_SIZE);
    round_trip<OSCMN_sRoutingPropertiesType>(osCltTrnPrv_FrameOSRoutingPropertiesRecord,
                                             osCltTrnPrv_UnframeOSRoutingPropertiesRecord, WIRE_VISIT, routing);
    const std::uint32_t policy[8] = SAME8(OSCLTTRN_TEAMING_POLICY_RECORD_SIZE);
    round_trip<OSCMN_sTeamingPolicyType>(osCltTrnPrv_FrameOSTeamingPolicyRecord,
                                         osCltTrnPrv_UnframeOSTeamingPolicyRecord, WIRE_VISIT, policy);
    const std::uint32_t store[8] = SAME8(OSCLTTRN_OBJECT_STORE_TEAMING_RECORD_SIZE);
    round_trip<OSCMN_sObjectStoreTeamingType>(osCltTrnPrv_FrameOSObjectStoreTeamingRecord,
                                              osCltTrnPrv_UnframeOSObjectStoreTeamingRecord, WIRE_VISIT, store);
    const std::uint32_t object[8] = SAME8(OSCLTTRN_OBJECT_TEAMING_RECORD_SIZE);
    round_trip<OSCMN_sObjectTeamingType>(osCltTrnPrv_FrameOSObjectTeamingRecord,
                                         osCltTrnPrv_UnframeOSObjectTeamingRecord, WIRE_VISIT, object);
    const std::uint32_t job[8] = SAME8(OSCLTTRN_OBJECT_DATA_JOB_TEAMING_RECORD_SIZE);
    round_trip<OSCMN_sObjectDataJobTeamingType>(osCltTrnPrv_FrameOSObjectDataJobTeamingRecord,
                                                osCltTrnPrv_UnframeOSObjectDataJobTeamingRecord, WIRE_VISIT, job);
}

TEST_F(Records, StoresAndObjects) {
    const std::uint32_t caps[8] = SAME8(OSCLTTRN_STORE_CAPABILITIES_RECORD_SIZE);
    round_trip<OSCMN_sObjectStoreCapabilitiesType>(osCltTrnPrv_FrameOSCapabilitiesRecord,
                                                   osCltTrnPrv_UnframeOSCapabilitiesRecord, WIRE_VISIT, caps);
    // The status grows in two steps, at versions 5 and 7. Version 6 therefore still uses the V5
    // constant in slot 2, and slots 3 to 7 share V7.
    const std::uint32_t status[8] = {OSCLTTRN_STATUS_RECORD_SIZE,    OSCLTTRN_STATUS_RECORD_SIZE_V5,
                                     OSCLTTRN_STATUS_RECORD_SIZE_V5, OSCLTTRN_STATUS_RECORD_SIZE_V7,
                                     OSCLTTRN_STATUS_RECORD_SIZE_V7, OSCLTTRN_STATUS_RECORD_SIZE_V7,
                                     OSCLTTRN_STATUS_RECORD_SIZE_V7, OSCLTTRN_STATUS_RECORD_SIZE_V7};
    round_trip<OSCMN_sObjectStoreStatusType>(osCltTrnPrv_FrameOSObjectStoreStatusRecord,
                                             osCltTrnPrv_UnframeOSObjectStoreStatusRecord, WIRE_VISIT, status);
    // Four steps, at versions 5, 6, 7 and 11. Versions 8 to 10 repeat the V7 constant in slots 4
    // to 6, and slot 7 alone takes V11.
    const std::uint32_t store[8] = {OSCLTTRN_OBJECT_STORE_RECORD_SIZE,    OSCLTTRN_OBJECT_STORE_RECORD_SIZE_V5,
                                    OSCLTTRN_OBJECT_STORE_RECORD_SIZE_V6, OSCLTTRN_OBJECT_STORE_RECORD_SIZE_V7,
                                    OSCLTTRN_OBJECT_STORE_RECORD_SIZE_V7, OSCLTTRN_OBJECT_STORE_RECORD_SIZE_V7,
                                    OSCLTTRN_OBJECT_STORE_RECORD_SIZE_V7, OSCLTTRN_OBJECT_STORE_RECORD_SIZE_V11};
    round_trip<OSCMN_sObjectStoreType>(osCltTrnPrv_FrameOSObjectStoreRecord, osCltTrnPrv_UnframeOSObjectStoreRecord,
                                       WIRE_VISIT, store, [](OSCMN_sObjectStoreType& s, int ver) {
                                           // The security mode belongs to version 11, the last
                                           // size step in the table above. For versions 4 to 10
                                           // the record is set to LEGACY, so the comparison
                                           // expects that value and not whatever the visitor had
                                           // filled in.
                                           if (ver < 11) s.ObjectStoreSecurityMode = OSCMN_SECURITYMODE_LEGACY;
                                       });
    // The object record follows the store's steps at 5, 6 and 7 but has none at 11, so V7 covers
    // slots 3 to 7.
    const std::uint32_t object[8] = {OSCLTTRN_OBJECT_RECORD_SIZE,    OSCLTTRN_OBJECT_RECORD_SIZE_V5,
                                     OSCLTTRN_OBJECT_RECORD_SIZE_V6, OSCLTTRN_OBJECT_RECORD_SIZE_V7,
                                     OSCLTTRN_OBJECT_RECORD_SIZE_V7, OSCLTTRN_OBJECT_RECORD_SIZE_V7,
                                     OSCLTTRN_OBJECT_RECORD_SIZE_V7, OSCLTTRN_OBJECT_RECORD_SIZE_V7};
    // round_trip hands over a single record pointer, whereas the object functions take the
    // meta-data offset as a separate argument. The adapters join the two, so the offset is framed,
    // read back and compared like any other member.
    round_trip<osclt_layouts::ObjectWithMetaOffset>(frame_object_pair, unframe_object_pair, WIRE_VISIT, object);
}

}  // namespace
