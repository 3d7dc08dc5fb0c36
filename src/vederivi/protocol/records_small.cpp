// Client permissions, and the bidding and region records of teamed stores.
#include "layout_fields.h"
#include "layouts_ext.h"
#include "vederivi/osclt_protocol_records_ext.h"

namespace osclt_codec {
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

const Layout kClientPermissionsLayout{"osCltTrnPrv_FrameOSClientPermissionsRecord",
                                      "osCltTrnPrv_UnframeOSClientPermissionsRecord", kPermissionsFields};
const Layout kKeyHashPolicyLayout{"osCltTrnPrv_FrameOSKeyHashPolicyRecord", "osCltTrnPrv_UnframeOSKeyHashPolicyRecord",
                                  kKeyHashFields};
const Layout kBidSpaceStatisticsLayout{"osCltTrnPrv_FrameOSBidSpaceStatisticsRecord",
                                       "osCltTrnPrv_UnframeOSBidSpaceStatisticsRecord", kBidSpaceFields};
const Layout kTeamMemberObjectRegionLayout{"osCltTrnPrv_FrameOSTeamMemberObjectRegionRecord",
                                           "osCltTrnPrv_UnframeOSTeamMemberObjectRegionRecord", kRegionFields};

}  // namespace osclt_codec

using namespace osclt_codec;

VDV_DEFINE_CODEC(ClientPermissions, OSCMN_sClientPermissionsType, kClientPermissionsLayout)
VDV_DEFINE_CODEC(KeyHashPolicy, OSCMNI_sKeyHashPolicyType, kKeyHashPolicyLayout)
VDV_DEFINE_CODEC(BidSpaceStatistics, OSCMNI_sBidSpaceStatisticsType, kBidSpaceStatisticsLayout)
VDV_DEFINE_CODEC(TeamMemberObjectRegion, OSCMNI_sTeamMemberObjectRegionType, kTeamMemberObjectRegionLayout)
