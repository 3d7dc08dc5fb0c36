// Client permissions, and the bidding and region records of teamed stores.
#include "layout_fields.h"
#include "vederivi/osclt_protocol_records_ext.h"

namespace osclt_layouts {
using namespace osclt_codec;
namespace {

using Permissions = OSCMN_sClientPermissionsType;
const Field kPermissionsFields[] = {
    VDV_STRING(Permissions, ClientIdentifier, OSCMN_MAX_STRING_SIZE),
    VDV_STRING(Permissions, Description, OSCMN_MAX_STRING_SIZE),
    VDV_BOOL(Permissions, CanCreateObjectStores),
    VDV_BOOL(Permissions, CanSetServerProperties),
    VDV_BOOL(Permissions, CanManageClientPermissions),
};

using KeyHash = OSCMNI_sKeyHashPolicyType;
const Field kKeyHashFields[] = {
    VDV_U32(KeyHash, SparseIndexSparseness),
    VDV_U32(KeyHash, NumberOfKeyHashBytes),
};

using BidSpace = OSCMNI_sBidSpaceStatisticsType;
const Field kBidSpaceFields[] = {
    VDV_U64(BidSpace, ServerDiskCapacity),        VDV_U64(BidSpace, ServerDiskSpaceFree),
    VDV_U64(BidSpace, ServerUserDataStored),      VDV_U64(BidSpace, ServerSizeOnDisk),
    VDV_U64(BidSpace, ObjectStoreUserDataStored), VDV_U64(BidSpace, ObjectStoreSizeOnDisk),
};

using Region = OSCMNI_sTeamMemberObjectRegionType;
const Field kRegionFields[] = {
    VDV_U64(Region, TeamMemberBitmask), VDV_U64(Region, TeamedObjectOffset), VDV_U64(Region, Size),
    VDV_U64(Region, ChangeCount),       VDV_BOOL(Region, HasData),
};

}  // namespace

const Layout kClientPermissions{"osCltTrnPrv_FrameOSClientPermissionsRecord",
                                      "osCltTrnPrv_UnframeOSClientPermissionsRecord", kPermissionsFields,
    same_size(OSCLTTRN_CLIENT_PERMISSIONS_RECORD_SIZE)};
const Layout kKeyHashPolicy{"osCltTrnPrv_FrameOSKeyHashPolicyRecord", "osCltTrnPrv_UnframeOSKeyHashPolicyRecord",
                                  kKeyHashFields,
    same_size(OSCLTTRN_KEY_HASH_POLICY_RECORD_SIZE)};
const Layout kBidSpaceStatistics{"osCltTrnPrv_FrameOSBidSpaceStatisticsRecord",
                                       "osCltTrnPrv_UnframeOSBidSpaceStatisticsRecord", kBidSpaceFields,
    same_size(OSCLTTRN_BID_SPACE_STATISTICS_RECORD_SIZE)};
const Layout kTeamMemberObjectRegion{"osCltTrnPrv_FrameOSTeamMemberObjectRegionRecord",
                                           "osCltTrnPrv_UnframeOSTeamMemberObjectRegionRecord", kRegionFields,
    same_size(OSCLTTRN_TEAMED_OBJECT_REGION_RECORD_SIZE)};

}  // namespace osclt_layouts

using namespace osclt_layouts;

VDV_DEFINE_CODEC(ClientPermissions, OSCMN_sClientPermissionsType, kClientPermissions)
VDV_DEFINE_CODEC(KeyHashPolicy, OSCMNI_sKeyHashPolicyType, kKeyHashPolicy)
VDV_DEFINE_CODEC(BidSpaceStatistics, OSCMNI_sBidSpaceStatisticsType, kBidSpaceStatistics)
VDV_DEFINE_CODEC(TeamMemberObjectRegion, OSCMNI_sTeamMemberObjectRegionType, kTeamMemberObjectRegion)
