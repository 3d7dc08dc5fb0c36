// The appliance's side of the wire records, for the appliance simulator and the tests:
// the layout table of every record, and the framers and unframers of the direction the
// library itself never uses (the appliance writes what the library reads and reads what
// it writes). They come from the same tables as the library's own codecs.
//
// To send values the library would refuse (fault injection), call the engine in raw mode
// on a table: osclt_codec::frame_record(osclt_layouts::kServerProperties, ...,
// osclt_codec::Mode::Raw) skips every value and string check but keeps the room checks,
// the size prefixes and the closing comparison.
#pragma once

#include <cstdint>

#include "vederivi/osclt_protocol.h"
#include "vederivi/osclt_protocol_records.h"

namespace osclt_layouts {

using osclt_codec::Layout;

// Credentials and secure session
extern const Layout kClientCredentials;            // OSCMN_sCredentialsType
extern const Layout kClientCredentialsSecureMode;  // OSCMNI_sCredentialsSecureModeType
extern const Layout kSecureSession;                // OSCMNI_sSecureSessionAncilliariesType

// Dates and small policies
extern const Layout kDate;                     // OSCMN_sDateType
extern const Layout kDatePeriod;               // OSCMN_sDatePeriodFilterType
extern const Layout kObjectStorageMode;        // OSCMN_sObjectStorageModeType
extern const Layout kStorageEncryptionPolicy;  // OSCMN_sStorageEncryptionPolicyType
extern const Layout kWritePolicy;              // OSCMN_sWritePolicyType
extern const Layout kJobRetentionPolicy;       // OSCMN_sJobRetentionPolicyType
extern const Layout kQuotaPolicy;              // OSCMN_sQuotaPolicyType
extern const Layout kObjectExtent;             // OSCMN_sExtentType

// Throttle and blackout policies
extern const Layout kThrottleWindow;  // OSCMN_sThrottleWindowType
extern const Layout kThrottlePolicy;  // OSCMN_sThrottlePolicyType
extern const Layout kBlackoutWindow;  // OSCMN_sBlackoutWindowType
extern const Layout kBlackoutPolicy;  // OSCMN_sBlackoutPolicyType

// Server properties and capabilities
extern const Layout kServerProperties;    // OSCMN_sServerPropertiesType
extern const Layout kServerCapabilities;  // OSCMN_sServerCapabilitiesType
extern const Layout kDataSessionModes;    // OSCMN_sDataSessionModesType (bare, no size of its own)

// Teaming
extern const Layout kTeamMember;            // OSCMN_sTeamMemberType
extern const Layout kTeamMembers;           // OSCMN_sTeamMembersType
extern const Layout kTeamCapabilities;      // OSCMN_sTeamCapabilitiesType
extern const Layout kBidProperties;         // OSCMN_sBidPropertiesType
extern const Layout kRoutingProperties;     // OSCMN_sRoutingPropertiesType
extern const Layout kTeamingPolicy;         // OSCMN_sTeamingPolicyType
extern const Layout kObjectStoreTeaming;    // OSCMN_sObjectStoreTeamingType
extern const Layout kObjectTeaming;         // OSCMN_sObjectTeamingType
extern const Layout kObjectDataJobTeaming;  // OSCMN_sObjectDataJobTeamingType

// Object stores
extern const Layout kObjectStore;              // OSCMN_sObjectStoreType
extern const Layout kObjectStoreStatus;        // OSCMN_sObjectStoreStatusType
extern const Layout kObjectStoreCapabilities;  // OSCMN_sObjectStoreCapabilitiesType

// Objects: the record travels with the offset of its meta data in the reply, which is
// not a member of OSCMN_sObjectType; the table works on the pair.
struct ObjectWithMetaOffset {
    OSCMN_sObjectType Object;
    std::uint32_t MetaDataOffset;
};
extern const Layout kObject;  // ObjectWithMetaOffset

}  // namespace osclt_layouts

// The other direction of the records the library only reads or only writes.
OSCLTTRN_DECLARE_UNFRAMER(osCltTrnPrv_UnframeOSClientCredentialsSecureModeRecord, OSCMNI_sCredentialsSecureModeType);
OSCLTTRN_DECLARE_FRAMER(osCltTrnPrv_FrameOSSecureSessionRecord, OSCMNI_sSecureSessionAncilliariesType);
OSCLTTRN_DECLARE_FRAMER(osCltTrnPrv_FrameOSServerPropertiesRecord, OSCMN_sServerPropertiesType);
OSCLTTRN_DECLARE_FRAMER(osCltTrnPrv_FrameOSServerCapabilitiesRecord, OSCMN_sServerCapabilitiesType);
OSCLTTRN_DECLARE_FRAMER(osCltTrnPrv_FrameOSObjectStoreRecord, OSCMN_sObjectStoreType);
OSCLTTRN_DECLARE_FRAMER(osCltTrnPrv_FrameOSObjectStoreStatusRecord, OSCMN_sObjectStoreStatusType);
std::int32_t osCltTrnPrv_FrameOSObjectRecord(const OSCLTTBL_sLogContextType* pLogContext,
                                             OSCLTTRN_ProtocolVersionType protocolVersion,
                                             std::uint32_t frameBufferSize, std::uint8_t* pFrameBufferArray,
                                             std::uint8_t** pFrameBufferBodyPtr, std::uint32_t recordSize,
                                             const OSCMN_sObjectType* pRecord, std::uint32_t metaDataOffset);
