// Layout tables of the teaming policy with its five nested records and of the teaming
// identities of a store, an object and a data job, with their codecs.
#include "layout_fields.hpp"

namespace osclt_layouts {
namespace {

using namespace osclt_codec;
using namespace osclt_codec::rows;

using Member = OSCMN_sTeamMemberType;
// The ports are 2 bytes wide on the wire, the full range of a TCP port. IsConfigured is carried as
// data and doesn't make the address or ports optional.
constinit const Field kTeamMemberFields[] = {
    OSCLT_BOOL(Member, IsConfigured),
    OSCLT_STR(Member, ServerAddress),
    OSCLT_U(Member, ServerCommandPort, 2),
    OSCLT_U(Member, ServerDataPort, 2),
};

using Members = OSCMN_sTeamMembersType;
// repeated() walks the array with a stride of sizeof(Member), so slot i is read or written i *
// sizeof(Member) bytes after slot 0. A count of 2 still sends OSCMN_MAX_TEAM_MEMBERS slots.
// Changing that maximum therefore changes the size of this record and of the teaming policy around
// it, and both size constants have to follow.
constinit const Field kTeamMembersFields[] = {
    // Not compared with the slots: its consumers bound it.
    OSCLT_U(Members, NumTeamMembers, 1),
    // Every slot travels, configured or not, each behind its size.
    repeated(OSCLT_SIZED(Members, TeamMemberArray, kTeamMember,
                         OSCLT_SIZE_CHECK(TEAM_MEMBER_RECORD, EOSCLT_MOD_TRANSPORT_OS_TEAM_MEMBER_RECORD_SIZE_FAILURE)),
             OSCMN_MAX_TEAM_MEMBERS, sizeof(Member)),
};

using TeamCaps = OSCMN_sTeamCapabilitiesType;
// Four independent flags, with no check of one against another.
constinit const Field kTeamCapabilitiesFields[] = {
    OSCLT_BOOL(TeamCaps, AllowAddTeamMembers),
    OSCLT_BOOL(TeamCaps, AllowRemoveTeamMembers),
    OSCLT_BOOL(TeamCaps, AllowDegradedOperation),
    OSCLT_BOOL(TeamCaps, AllowRedundancy),
};

using Bid = OSCMN_sBidPropertiesType;
// Although the rows are set two to a line, the wire order runs left to right and then down:
// BidFrequency, BidWinnerThreshold, ReroutingThreshold and so on. Seven fields of 8 bytes make 56
// bytes.
constinit const Field kBidPropertiesFields[] = {
    OSCLT_U(Bid, BidFrequency, 8),         OSCLT_U(Bid, BidWinnerThreshold, 8),
    OSCLT_U(Bid, ReroutingThreshold, 8),   OSCLT_U(Bid, StickyLength, 8),
    OSCLT_U(Bid, SpaceMeasure, 8),         OSCLT_U(Bid, SpaceSpreadThreshold, 8),
    OSCLT_U(Bid, MatureDedupeRatioSpaceAdjustment, 8),
};

// Two 8-byte fields, 16 bytes in all. Neither value has a Check here, so a bad mask or duplication
// count has to be caught by the code that uses it.
constinit const Field kRoutingPropertiesFields[] = {
    OSCLT_U(OSCMN_sRoutingPropertiesType, RestrictToTeamMemberBitMask, 8),
    OSCLT_U(OSCMN_sRoutingPropertiesType, SegmentDuplication, 8),
};

using Policy = OSCMN_sTeamingPolicyType;
// IsTeamed doesn't gate the rows after it: a policy with the flag off still carries the four
// nested records, so its size stays constant. The nesting goes two levels deep, policy to member
// list to single member. Each nested row has its own error code, which tells a mismatch in the bid
// properties, say, from one in the routing properties.
constinit const Field kTeamingPolicyFields[] = {
    OSCLT_BOOL(Policy, IsTeamed),
    OSCLT_SIZED(Policy, TeamMembers, kTeamMembers,
                OSCLT_SIZE_CHECK(TEAM_MEMBERS_RECORD, EOSCLT_MOD_TRANSPORT_OS_TEAM_MEMBERS_RECORD_SIZE_FAILURE)),
    OSCLT_SIZED(Policy, TeamCapabilities, kTeamCapabilities,
                OSCLT_SIZE_CHECK(TEAM_CAPABILITIES_RECORD, EOSCLT_MOD_TRANSPORT_OS_TEAM_CAPABILITIES_RECORD_SIZE_FAILURE)),
    OSCLT_SIZED(Policy, BidProperties, kBidProperties,
                OSCLT_SIZE_CHECK(BID_PROPERTIES_RECORD, EOSCLT_MOD_TRANSPORT_OS_BID_PROPERTIES_RECORD_SIZE_FAILURE)),
    OSCLT_SIZED(Policy, RoutingProperties, kRoutingProperties,
                OSCLT_SIZE_CHECK(ROUTING_PROPERTIES_RECORD, EOSCLT_MOD_TRANSPORT_OS_ROUTING_PROPERTIES_RECORD_SIZE_FAILURE)),
};

using StoreTeaming = OSCMN_sObjectStoreTeamingType;
// The UUID and mask come once for creation and once for the last modification, with the one-byte
// member index between the first UUID and its mask. The store's table includes this record only
// from version 6 on, so no version range is needed on these rows.
constinit const Field kObjectStoreTeamingFields[] = {
    OSCLT_UUID(StoreTeaming, TeamedObjectStoreUUID),
    OSCLT_U(StoreTeaming, TeamMemberIndex, 1),
    OSCLT_U(StoreTeaming, CreationTeamMemberBitMask, 8),
    OSCLT_UUID(StoreTeaming, LastModifiedUUID),
    OSCLT_U(StoreTeaming, LastModifiedTeamMemberBitMask, 8),
};

using ObjectTeaming = OSCMN_sObjectTeamingType;
// Three pairs of UUID and mask, for the creation, the last change of the meta data and the last
// change of the data. Neighbouring rows have the same shape, so swapping two pairs would keep the
// record size and pass the size check while mixing up the identities. The object's table carries
// the record from version 6 on.
constinit const Field kObjectTeamingFields[] = {
    OSCLT_UUID(ObjectTeaming, TeamedObjectUUID),
    OSCLT_U(ObjectTeaming, CreationTeamMemberBitMask, 8),
    OSCLT_UUID(ObjectTeaming, MetaLastModifiedUUID),
    OSCLT_U(ObjectTeaming, MetaLastModifiedTeamMemberBitMask, 8),
    OSCLT_UUID(ObjectTeaming, DataLastModifiedUUID),
    OSCLT_U(ObjectTeaming, DataLastModifiedTeamMemberBitMask, 8),
    OSCLT_U(ObjectTeaming, DataSegmentDuplication, 8),
};

// Only one UUID and mask pair, since nothing about later modification is carried for a job.
constinit const Field kObjectDataJobTeamingFields[] = {
    OSCLT_UUID(OSCMN_sObjectDataJobTeamingType, TeamedDataJobUUID),
    OSCLT_U(OSCMN_sObjectDataJobTeamingType, JobTeamMemberBitMask, 8),
};

}  // namespace

// same_size gives one size for the whole version list, which holds as long as none of the rows has
// a version range. Once a row is wrapped in versions(), its layout needs a list of sizes like the
// one of kObjectStore.
constinit const Layout kTeamMember{"osCltTrnPrv_FrameOSTeamMemberRecord", "osCltTrnPrv_UnframeOSTeamMemberRecord",
                                   kTeamMemberFields, same_size(OSCLTTRN_TEAM_MEMBER_RECORD_SIZE)};
// This size covers the count and the full array of slots, with the size in front of each slot.
constinit const Layout kTeamMembers{"osCltTrnPrv_FrameOSTeamMembersRecord", "osCltTrnPrv_UnframeOSTeamMembersRecord",
                                    kTeamMembersFields, same_size(OSCLTTRN_TEAM_MEMBERS_RECORD_SIZE)};
constinit const Layout kTeamCapabilities{"osCltTrnPrv_FrameOSTeamCapabilitiesRecord",
                                         "osCltTrnPrv_UnframeOSTeamCapabilitiesRecord", kTeamCapabilitiesFields,
                                         same_size(OSCLTTRN_TEAM_CAPABILITIES_RECORD_SIZE)};
// The size has to agree with the seven 8-byte rows; adding a row without raising it would make the
// two disagree.
constinit const Layout kBidProperties{"osCltTrnPrv_FrameOSBidPropertiesRecord",
                                      "osCltTrnPrv_UnframeOSBidPropertiesRecord", kBidPropertiesFields,
                                      same_size(OSCLTTRN_BID_PROPERTIES_RECORD_SIZE)};
constinit const Layout kRoutingProperties{"osCltTrnPrv_FrameOSRoutingPropertiesRecord",
                                          "osCltTrnPrv_UnframeOSRoutingPropertiesRecord", kRoutingPropertiesFields,
                                          same_size(OSCLTTRN_ROUTING_PROPERTIES_RECORD_SIZE)};
// The policy's size includes its four nested records, so a change to one of them, or to the member
// record inside the list, has to be carried up to this constant.
constinit const Layout kTeamingPolicy{"osCltTrnPrv_FrameOSTeamingPolicyRecord",
                                      "osCltTrnPrv_UnframeOSTeamingPolicyRecord", kTeamingPolicyFields,
                                      same_size(OSCLTTRN_TEAMING_POLICY_RECORD_SIZE)};
// A change in this size also changes the store record, from version 6 on.
constinit const Layout kObjectStoreTeaming{"osCltTrnPrv_FrameOSObjectStoreTeamingRecord",
                                           "osCltTrnPrv_UnframeOSObjectStoreTeamingRecord", kObjectStoreTeamingFields,
                                           same_size(OSCLTTRN_OBJECT_STORE_TEAMING_RECORD_SIZE)};
// The object record nests this one from version 6 on, so its size constants depend on this value
// too.
constinit const Layout kObjectTeaming{"osCltTrnPrv_FrameOSObjectTeamingRecord",
                                      "osCltTrnPrv_UnframeOSObjectTeamingRecord", kObjectTeamingFields,
                                      same_size(OSCLTTRN_OBJECT_TEAMING_RECORD_SIZE)};
// The names in a layout are the names of the two functions generated for it below; a rename has to
// be made in both places.
constinit const Layout kObjectDataJobTeaming{
    "osCltTrnPrv_FrameOSObjectDataJobTeamingRecord", "osCltTrnPrv_UnframeOSObjectDataJobTeamingRecord",
    kObjectDataJobTeamingFields, same_size(OSCLTTRN_OBJECT_DATA_JOB_TEAMING_RECORD_SIZE)};

}  // namespace osclt_layouts

using namespace osclt_layouts;

// Type and layout must belong together in each pair, because the rows reach members by offset. A
// nested record has its own framer and unframer here as well, while the policy's table reaches the
// same record through its layout, so both routes share one description of the bytes.
OSCLT_DEFINE_FRAMER(osCltTrnPrv_FrameOSTeamMemberRecord, OSCMN_sTeamMemberType, kTeamMember)
OSCLT_DEFINE_UNFRAMER(osCltTrnPrv_UnframeOSTeamMemberRecord, OSCMN_sTeamMemberType, kTeamMember)
OSCLT_DEFINE_FRAMER(osCltTrnPrv_FrameOSTeamMembersRecord, OSCMN_sTeamMembersType, kTeamMembers)
OSCLT_DEFINE_UNFRAMER(osCltTrnPrv_UnframeOSTeamMembersRecord, OSCMN_sTeamMembersType, kTeamMembers)
OSCLT_DEFINE_FRAMER(osCltTrnPrv_FrameOSTeamCapabilitiesRecord, OSCMN_sTeamCapabilitiesType, kTeamCapabilities)
OSCLT_DEFINE_UNFRAMER(osCltTrnPrv_UnframeOSTeamCapabilitiesRecord, OSCMN_sTeamCapabilitiesType, kTeamCapabilities)
OSCLT_DEFINE_FRAMER(osCltTrnPrv_FrameOSBidPropertiesRecord, OSCMN_sBidPropertiesType, kBidProperties)
OSCLT_DEFINE_UNFRAMER(osCltTrnPrv_UnframeOSBidPropertiesRecord, OSCMN_sBidPropertiesType, kBidProperties)
OSCLT_DEFINE_FRAMER(osCltTrnPrv_FrameOSRoutingPropertiesRecord, OSCMN_sRoutingPropertiesType, kRoutingProperties)
OSCLT_DEFINE_UNFRAMER(osCltTrnPrv_UnframeOSRoutingPropertiesRecord, OSCMN_sRoutingPropertiesType, kRoutingProperties)
OSCLT_DEFINE_FRAMER(osCltTrnPrv_FrameOSTeamingPolicyRecord, OSCMN_sTeamingPolicyType, kTeamingPolicy)
OSCLT_DEFINE_UNFRAMER(osCltTrnPrv_UnframeOSTeamingPolicyRecord, OSCMN_sTeamingPolicyType, kTeamingPolicy)
OSCLT_DEFINE_FRAMER(osCltTrnPrv_FrameOSObjectStoreTeamingRecord, OSCMN_sObjectStoreTeamingType, kObjectStoreTeaming)
OSCLT_DEFINE_UNFRAMER(osCltTrnPrv_UnframeOSObjectStoreTeamingRecord, OSCMN_sObjectStoreTeamingType,
                      kObjectStoreTeaming)
OSCLT_DEFINE_FRAMER(osCltTrnPrv_FrameOSObjectTeamingRecord, OSCMN_sObjectTeamingType, kObjectTeaming)
OSCLT_DEFINE_UNFRAMER(osCltTrnPrv_UnframeOSObjectTeamingRecord, OSCMN_sObjectTeamingType, kObjectTeaming)
OSCLT_DEFINE_FRAMER(osCltTrnPrv_FrameOSObjectDataJobTeamingRecord, OSCMN_sObjectDataJobTeamingType,
                    kObjectDataJobTeaming)
OSCLT_DEFINE_UNFRAMER(osCltTrnPrv_UnframeOSObjectDataJobTeamingRecord, OSCMN_sObjectDataJobTeamingType,
                      kObjectDataJobTeaming)
