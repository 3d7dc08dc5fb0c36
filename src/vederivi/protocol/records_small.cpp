// Client permissions, and the bidding and region records of teamed stores.
#include "layout_fields.hpp"
#include "vederivi/osclt_protocol_records_ext.h"

namespace osclt_layouts {
using namespace osclt_codec;
using namespace osclt_codec::rows;
namespace {

using Permissions = OSCMN_sClientPermissionsType;
// No row carries a version range, so the record has the same form for every protocol version. The
// two strings come first and the three flags last, in wire order.
constinit const Field kPermissionsFields[] = {
    OSCLT_STR(Permissions, ClientIdentifier),
    OSCLT_STR(Permissions, Description),
    OSCLT_BOOL(Permissions, CanCreateObjectStores),
    OSCLT_BOOL(Permissions, CanSetServerProperties),
    OSCLT_BOOL(Permissions, CanManageClientPermissions),
};

using KeyHash = OSCMNI_sKeyHashPolicyType;
// Two 4-byte numbers, 8 bytes of values in all.
constinit const Field kKeyHashFields[] = {
    OSCLT_U(KeyHash, SparseIndexSparseness, 4),
    OSCLT_U(KeyHash, NumberOfKeyHashBytes, 4),
};

using BidSpace = OSCMNI_sBidSpaceStatisticsType;
// The rows are set two to a line and run left to right, then down: server capacity, server free
// space, server user data and so on. Six 8-byte numbers make 48 bytes of values.
constinit const Field kBidSpaceFields[] = {
    OSCLT_U(BidSpace, ServerDiskCapacity, 8),        OSCLT_U(BidSpace, ServerDiskSpaceFree, 8),
    OSCLT_U(BidSpace, ServerUserDataStored, 8),      OSCLT_U(BidSpace, ServerSizeOnDisk, 8),
    OSCLT_U(BidSpace, ObjectStoreUserDataStored, 8), OSCLT_U(BidSpace, ObjectStoreSizeOnDisk, 8),
};

using Region = OSCMNI_sTeamMemberObjectRegionType;
// Four 8-byte numbers, 32 bytes together, are followed by the HasData flag.
constinit const Field kRegionFields[] = {
    OSCLT_U(Region, TeamMemberBitmask, 8), OSCLT_U(Region, TeamedObjectOffset, 8), OSCLT_U(Region, Size, 8),
    OSCLT_U(Region, ChangeCount, 8),       OSCLT_BOOL(Region, HasData),
};

}  // namespace

// The same_size helper gives one size to all protocol versions, which holds only while the table
// has no versioned rows. Adding one would call for a list with a size per version, as the larger
// records have.
constinit const Layout kClientPermissions{"osCltTrnPrv_FrameOSClientPermissionsRecord",
                                      "osCltTrnPrv_UnframeOSClientPermissionsRecord", kPermissionsFields,
    same_size(OSCLTTRN_CLIENT_PERMISSIONS_RECORD_SIZE)};
constinit const Layout kKeyHashPolicy{"osCltTrnPrv_FrameOSKeyHashPolicyRecord", "osCltTrnPrv_UnframeOSKeyHashPolicyRecord",
                                  kKeyHashFields,
    same_size(OSCLTTRN_KEY_HASH_POLICY_RECORD_SIZE)};
constinit const Layout kBidSpaceStatistics{"osCltTrnPrv_FrameOSBidSpaceStatisticsRecord",
                                       "osCltTrnPrv_UnframeOSBidSpaceStatisticsRecord", kBidSpaceFields,
    same_size(OSCLTTRN_BID_SPACE_STATISTICS_RECORD_SIZE)};
// The size constant says TEAMED_OBJECT_REGION where the layout and functions say
// TeamMemberObjectRegion; both mean this record.
constinit const Layout kTeamMemberObjectRegion{"osCltTrnPrv_FrameOSTeamMemberObjectRegionRecord",
                                           "osCltTrnPrv_UnframeOSTeamMemberObjectRegionRecord", kRegionFields,
    same_size(OSCLTTRN_TEAMED_OBJECT_REGION_RECORD_SIZE)};

}  // namespace osclt_layouts

using namespace osclt_layouts;

// Each framer and unframer pair names the same struct and layout. The struct must be the one whose
// offsets the layout's rows were built from, or values would land in the wrong members.
OSCLT_DEFINE_FRAMER(osCltTrnPrv_FrameOSClientPermissionsRecord, OSCMN_sClientPermissionsType, kClientPermissions)
OSCLT_DEFINE_UNFRAMER(osCltTrnPrv_UnframeOSClientPermissionsRecord, OSCMN_sClientPermissionsType, kClientPermissions)
OSCLT_DEFINE_FRAMER(osCltTrnPrv_FrameOSKeyHashPolicyRecord, OSCMNI_sKeyHashPolicyType, kKeyHashPolicy)
OSCLT_DEFINE_UNFRAMER(osCltTrnPrv_UnframeOSKeyHashPolicyRecord, OSCMNI_sKeyHashPolicyType, kKeyHashPolicy)
OSCLT_DEFINE_FRAMER(osCltTrnPrv_FrameOSBidSpaceStatisticsRecord, OSCMNI_sBidSpaceStatisticsType, kBidSpaceStatistics)
OSCLT_DEFINE_UNFRAMER(osCltTrnPrv_UnframeOSBidSpaceStatisticsRecord, OSCMNI_sBidSpaceStatisticsType, kBidSpaceStatistics)
OSCLT_DEFINE_FRAMER(osCltTrnPrv_FrameOSTeamMemberObjectRegionRecord, OSCMNI_sTeamMemberObjectRegionType, kTeamMemberObjectRegion)
OSCLT_DEFINE_UNFRAMER(osCltTrnPrv_UnframeOSTeamMemberObjectRegionRecord, OSCMNI_sTeamMemberObjectRegionType, kTeamMemberObjectRegion)
