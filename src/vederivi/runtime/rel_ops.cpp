// Side-effect-free tests on records: blankness, equality, order, error badness, and the
// translation of Fibre Channel link errors.
#include <cstring>

#include "vederivi/osclt_services.h"

// Ranks status codes, compares records field by field and maps link error codes, all without
// logging or keeping state. Tests on larger records are built from those on their parts, so a
// teaming policy is blank or equal only if its members, capabilities, bid and routing properties
// are. A field added to a record must therefore be added to both its blank and its equality test.
// Apart from the Fibre address test, which accepts null, the functions taking pointers dereference
// them unchecked, so callers must pass valid records.
int osCltRelOpsPrv_MapErrorToBadness(std::int32_t e) {
    if (e == OSCLT_ERR_SUCCESS) return 0;
    if (e == OSCLT_ERR_PARTIAL_DATA) return 1;
    // The codes in a range run downwards, so the bound named first is the numerically larger one.
    // Both ends of each range are included.
    const bool soft = e == OSCLT_CLTERR_FIRST_SOFT_DATA_SESSION_ERROR ||
                      (e <= OSCLT_CLTERR_INVALID_SECTION_SIZE && e >= OSCLT_CLTERR_READ_HOLE) ||
                      (e <= OSCLT_ERR_OBJECT_WRITE_LOCK_FAILED && e >= OSCLT_ERR_NOT_IN_READ_MODE) ||
                      e == OSCLT_ERR_PAST_EXTENT ||
                      (e <= OSCLT_ERR_NOT_IN_WRITE_SECTIONS_MODE && e >= OSCLT_ERR_OBJECT_READ_ONLY) ||
                      e == OSCLT_CLTERR_LAST_SOFT_DATA_SESSION_ERROR;
    // A code not listed above ranks as 3, the worst, so a new status counts as hard until it is
    // added here.
    return soft ? 2 : 3;
}

// Compares ranks, not code values: two different soft errors both rank 2, so neither is greater
// than the other. Partial data ranks above success and below a soft error.
bool osCltRelOps_IsGreaterErrorBadness(std::int32_t a, std::int32_t b) {
    return osCltRelOpsPrv_MapErrorToBadness(a) > osCltRelOpsPrv_MapErrorToBadness(b);
}

namespace {

// Equality of records with a StringSize and a String. String must be an array member, since its
// sizeof is the comparison bound.
template <typename Counted>
bool equal_counted(const Counted& x, const Counted& y) {
    // strncmp stops at a terminator, so leftover bytes after it do not matter, while the bound
    // covers text that fills the array. The sizes must match even when the texts do.
    return x.StringSize == y.StringSize && std::strncmp(x.String, y.String, sizeof x.String) == 0;
}

}  // namespace

// Needs both a zero size and an empty text; either one alone does not make the address blank.
bool osCltRelOps_IsBlankAddress(const OSCMN_sAddressType* p) {
    return p->StringSize == 0 && p->String[0] == '\0';
}

bool osCltRelOps_IsBlankTeamingUUID(const OSCMN_sTeamingUUIDType* p) {
    for (const auto b : p->UUID)
        if (b != 0) return false;
    return true;
}

// With the flag off, OrderByUUID is ignored, so a handle in which nothing else is set still counts
// as blank; with it on, that handle is not blank.
bool osCltRelOps_IsBlankListHandle(const OSCMN_sListHandleType* p, bool includeTestOfOrderByUUID) {
    return p->Magic == 0 && !(includeTestOfOrderByUUID && p->OrderByUUID) && p->WaypointId == 0 &&
           osCltRelOps_IsBlankTeamingUUID(&p->WaypointUUID);
}

// The flag is passed on to the test of each member handle.
bool osCltRelOps_IsBlankCompoundListHandle(const OSCLT_sCompoundListHandleType* p,
                                           bool includeTestOfOrderByUUID) {
    if (p->Magic != 0 || p->IsTeamed || p->TeamMemberBitMask != 0) return false;
    // Each slot is examined whatever the bit mask says, so one leftover handle makes the record
    // non-blank.
    for (const auto& h : p->TeamMemberListHandles)
        if (!osCltRelOps_IsBlankListHandle(&h, includeTestOfOrderByUUID)) return false;
    return true;
}

bool osCltRelOps_IsBlankDate(const OSCMN_sDateType* p) {
    return p->Second == 0 && p->Minute == 0 && p->Hour == 0 && p->DayOfMonth == 0 && p->Month == 0 &&
           p->Year == 0;
}

// The address is tested by size and text, and both ports must be 0 as well.
bool osCltRelOps_IsBlankTeamMember(const OSCMN_sTeamMemberType* p) {
    return !p->IsConfigured && osCltRelOps_IsBlankAddress(&p->ServerAddress) && p->ServerCommandPort == 0 &&
           p->ServerDataPort == 0;
}

bool osCltRelOps_IsBlankTeamMembers(const OSCMN_sTeamMembersType* p) {
    if (p->NumTeamMembers != 0) return false;
    // A count of 0 is not enough: the slots must be blank too.
    for (const auto& m : p->TeamMemberArray)
        if (!osCltRelOps_IsBlankTeamMember(&m)) return false;
    return true;
}

bool osCltRelOps_IsBlankTeamCapabilities(const OSCMN_sTeamCapabilitiesType* p) {
    return !p->AllowAddTeamMembers && !p->AllowRemoveTeamMembers && !p->AllowDegradedOperation &&
           !p->AllowRedundancy;
}

bool osCltRelOps_IsBlankBidProperties(const OSCMN_sBidPropertiesType* p) {
    return p->BidFrequency == 0 && p->BidWinnerThreshold == 0 && p->ReroutingThreshold == 0 &&
           p->StickyLength == 0 && p->SpaceMeasure == 0 && p->SpaceSpreadThreshold == 0 &&
           p->MatureDedupeRatioSpaceAdjustment == 0;
}

bool osCltRelOps_IsBlankRoutingProperties(const OSCMN_sRoutingPropertiesType* p) {
    return p->RestrictToTeamMemberBitMask == 0 && p->SegmentDuplication == 0;
}

// Clearing IsTeamed alone does not make a policy blank; leftover settings in any nested record
// still count.
bool osCltRelOps_IsBlankTeamingPolicy(const OSCMN_sTeamingPolicyType* p) {
    return !p->IsTeamed && osCltRelOps_IsBlankTeamMembers(&p->TeamMembers) &&
           osCltRelOps_IsBlankTeamCapabilities(&p->TeamCapabilities) &&
           osCltRelOps_IsBlankBidProperties(&p->BidProperties) &&
           osCltRelOps_IsBlankRoutingProperties(&p->RoutingProperties);
}

// This and the next three tests share equal_counted; the separate functions give each record type
// its own typed entry point.
bool osCltRelOps_IsEqualString(const OSCMN_sStringType* x, const OSCMN_sStringType* y) {
    return equal_counted(*x, *y);
}
bool osCltRelOps_IsEqualKey(const OSCMN_sKeyType* x, const OSCMN_sKeyType* y) {
    return equal_counted(*x, *y);
}
bool osCltRelOps_IsEqualAddress(const OSCMN_sAddressType* x, const OSCMN_sAddressType* y) {
    return equal_counted(*x, *y);
}
bool osCltRelOps_IsEqualTagList(const OSCMN_sTagListType* x, const OSCMN_sTagListType* y) {
    return equal_counted(*x, *y);
}

// The address is compared as text, so two spellings of one host are different.
bool osCltRelOps_IsEqualAddressPort(const OSCMN_sAddressPortType* x, const OSCMN_sAddressPortType* y) {
    return equal_counted(x->Address, y->Address) && x->PortNumber == y->PortNumber;
}

bool osCltRelOps_IsEqualTeamMember(const OSCMN_sTeamMemberType* x, const OSCMN_sTeamMemberType* y) {
    return x->IsConfigured == y->IsConfigured && equal_counted(x->ServerAddress, y->ServerAddress) &&
           x->ServerCommandPort == y->ServerCommandPort && x->ServerDataPort == y->ServerDataPort;
}

bool osCltRelOps_IsEqualTeamMembers(const OSCMN_sTeamMembersType* x, const OSCMN_sTeamMembersType* y) {
    if (x->NumTeamMembers != y->NumTeamMembers) return false;
    // Compares the full array, not just the first NumTeamMembers slots, so two lists with the same
    // active members differ if their unused slots do.
    for (std::uint32_t i = 0; i < OSCMN_MAX_TEAM_MEMBERS; ++i)
        if (!osCltRelOps_IsEqualTeamMember(&x->TeamMemberArray[i], &y->TeamMemberArray[i])) return false;
    return true;
}

bool osCltRelOps_IsEqualTeamCapabilities(const OSCMN_sTeamCapabilitiesType* x,
                                         const OSCMN_sTeamCapabilitiesType* y) {
    return x->AllowAddTeamMembers == y->AllowAddTeamMembers &&
           x->AllowRemoveTeamMembers == y->AllowRemoveTeamMembers &&
           x->AllowDegradedOperation == y->AllowDegradedOperation && x->AllowRedundancy == y->AllowRedundancy;
}

// Comparing field by field keeps padding bytes out of the result, which a memcmp of the whole
// record would not.
bool osCltRelOps_IsEqualBidProperties(const OSCMN_sBidPropertiesType* x, const OSCMN_sBidPropertiesType* y) {
    return x->BidFrequency == y->BidFrequency && x->BidWinnerThreshold == y->BidWinnerThreshold &&
           x->ReroutingThreshold == y->ReroutingThreshold && x->StickyLength == y->StickyLength &&
           x->SpaceMeasure == y->SpaceMeasure && x->SpaceSpreadThreshold == y->SpaceSpreadThreshold &&
           x->MatureDedupeRatioSpaceAdjustment == y->MatureDedupeRatioSpaceAdjustment;
}

bool osCltRelOps_IsEqualRoutingProperties(const OSCMN_sRoutingPropertiesType* x,
                                          const OSCMN_sRoutingPropertiesType* y) {
    return x->RestrictToTeamMemberBitMask == y->RestrictToTeamMemberBitMask &&
           x->SegmentDuplication == y->SegmentDuplication;
}

// The members are compared even when both policies have IsTeamed clear.
bool osCltRelOps_IsEqualTeamingPolicy(const OSCMN_sTeamingPolicyType* x, const OSCMN_sTeamingPolicyType* y) {
    return x->IsTeamed == y->IsTeamed && osCltRelOps_IsEqualTeamMembers(&x->TeamMembers, &y->TeamMembers) &&
           osCltRelOps_IsEqualTeamCapabilities(&x->TeamCapabilities, &y->TeamCapabilities) &&
           osCltRelOps_IsEqualBidProperties(&x->BidProperties, &y->BidProperties) &&
           osCltRelOps_IsEqualRoutingProperties(&x->RoutingProperties, &y->RoutingProperties);
}

bool osCltRelOps_IsEqualWritePolicy(const OSCMN_sWritePolicyType* x, const OSCMN_sWritePolicyType* y) {
    return x->WriteBandwidthMode == y->WriteBandwidthMode;
}

bool osCltRelOps_IsEqualQuotaPolicy(const OSCMN_sQuotaPolicyType* x, const OSCMN_sQuotaPolicyType* y) {
    return x->UserDataSizeLimit == y->UserDataSizeLimit &&
           x->DedupedDataSizeOnDiskLimit == y->DedupedDataSizeOnDiskLimit;
}

bool osCltRelOps_IsEqualJobRetentionPolicy(const OSCMN_sJobRetentionPolicyType* x,
                                           const OSCMN_sJobRetentionPolicyType* y) {
    return x->DataJobRetentionDays == y->DataJobRetentionDays &&
           x->OriginCopyJobRetentionDays == y->OriginCopyJobRetentionDays &&
           x->DestinationCopyJobRetentionDays == y->DestinationCopyJobRetentionDays;
}

bool osCltRelOps_IsEqualStorageEncryptionPolicy(const OSCMN_sStorageEncryptionPolicyType* x,
                                                const OSCMN_sStorageEncryptionPolicyType* y) {
    return x->IsStoreEncrypted == y->IsStoreEncrypted;
}

bool osCltRelOps_IsEqualObjectStorageMode(const OSCMN_sObjectStorageModeType* x,
                                          const OSCMN_sObjectStorageModeType* y) {
    return x->DedupeMode == y->DedupeMode && x->FixedBlockSizeUsed == y->FixedBlockSizeUsed;
}

// Compares the contents, not the pointers, so separate copies of the same metadata are equal.
bool osCltRelOps_IsEqualObjectMeta(const OSCMN_sObjectMetaType* x, const OSCMN_sObjectMetaType* y) {
    // The sizes are compared first, so memcmp reads the same length on both sides. With size 0 the
    // pointers are not used and may be null; otherwise both must refer to MetaSize readable bytes.
    return x->MetaSize == y->MetaSize &&
           (x->MetaSize == 0 || std::memcmp(x->pMetaData, y->pMetaData, x->MetaSize) == 0);
}

bool osCltRelOps_IsEqualTeamingUUID(const OSCMN_sTeamingUUIDType* x, const OSCMN_sTeamingUUIDType* y) {
    return std::memcmp(x->UUID, y->UUID, sizeof x->UUID) == 0;
}

// The store UUID and the creation bit mask always take part. The flags add the member index and
// the last-modified pair, so a caller can match records that differ only in those.
bool osCltRelOps_IsEqualObjectStoreTeaming(const OSCMN_sObjectStoreTeamingType* x,
                                           const OSCMN_sObjectStoreTeamingType* y,
                                           bool includeTeamMemberIndex, bool includeLastModifiedFields) {
    return osCltRelOps_IsEqualTeamingUUID(&x->TeamedObjectStoreUUID, &y->TeamedObjectStoreUUID) &&
           (!includeTeamMemberIndex || x->TeamMemberIndex == y->TeamMemberIndex) &&
           x->CreationTeamMemberBitMask == y->CreationTeamMemberBitMask &&
           (!includeLastModifiedFields ||
            (osCltRelOps_IsEqualTeamingUUID(&x->LastModifiedUUID, &y->LastModifiedUUID) &&
             x->LastModifiedTeamMemberBitMask == y->LastModifiedTeamMemberBitMask));
}

// The first differing byte decides, so 02 00 ranks above 01 FF. Equal UUIDs are neither greater
// nor less.
bool osCltRelOps_IsGreaterTeamingUUID(const OSCMN_sTeamingUUIDType* x, const OSCMN_sTeamingUUIDType* y) {
    return std::memcmp(x->UUID, y->UUID, sizeof x->UUID) > 0;  // memcmp compares unsigned bytes
}

bool osCltRelOps_IsLessTeamingUUID(const OSCMN_sTeamingUUIDType* x, const OSCMN_sTeamingUUIDType* y) {
    return std::memcmp(x->UUID, y->UUID, sizeof x->UUID) < 0;
}

// Tells whether the first date precedes the second. The caller chooses the answer for equal dates:
// true gives "not later than", false gives "strictly earlier".
bool osCltRelOps_IsDateOrder(const OSCMN_sDateType* pEarlierDate, const OSCMN_sDateType* pLaterDate,
                             bool resultWhenDatesAreEqual) {
    const auto& a = *pEarlierDate;
    const auto& b = *pLaterDate;
    // Both arrays must list the fields in the same order, from most to least significant, because
    // the loop lets the first difference decide.
    const int fieldsA[] = {a.Year, a.Month, a.DayOfMonth, a.Hour, a.Minute, a.Second};
    const int fieldsB[] = {b.Year, b.Month, b.DayOfMonth, b.Hour, b.Minute, b.Second};
    // For 31 March and 1 April of one year, the months 3 and 4 settle it as true, and the days 31
    // and 1 are not compared.
    for (int i = 0; i < 6; ++i)
        if (fieldsA[i] != fieldsB[i]) return fieldsA[i] < fieldsB[i];
    return resultWhenDatesAreEqual;
}

// Exact codes are matched first, then a range; anything else yields the caller's default_error.
std::int32_t osCltRelOps_map_vaze_err_to_osclt_err(std::int32_t vaze_err, std::int32_t default_error) {
    switch (vaze_err) {
        case 0:
            return OSCLT_ERR_SUCCESS;
        case 0x8004:
            return OSCLT_ERR_SERVER_OFFLINE;
        case 0x800B:
        case 0x800C:
        case 0x8013:
            return OSCLT_ERR_MAXIMUM_DEVICE_LOCKS;
        // 0x860D also lies in the range tested after the switch, so it must be matched here to be
        // reported as a privilege error.
        case 0x860D:
        case 0x8554:
            return OSCLT_ERR_NO_DEVICE_FILE_PRIVILEGE;
        case 0x8019:
            return OSCLT_ERR_NO_DEVICES_DISCOVERED;
        default:
            break;
    }
    // Takes the rest of the 0x86xx block: 0x8612 becomes a device lock error, while 0x8700 falls
    // through to the default.
    if (vaze_err >= 0x8600 && vaze_err <= 0x86FF) return OSCLT_ERR_MAXIMUM_DEVICE_LOCKS;
    return default_error;
}

// A case-sensitive prefix test: "VAZE-" alone passes, "vaze-1" does not, and null counts as not
// Fibre.
bool osCltRelOps_IsFibreInterface(const char* pAddress) {
    return pAddress != nullptr && std::strncmp(pAddress, "VAZE-", 5) == 0;
}
