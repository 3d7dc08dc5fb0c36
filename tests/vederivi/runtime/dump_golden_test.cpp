// Record dumps: a golden table of small fixture records and the log lines each dump
// must write (line prefixes stripped), the level rules, the bounds on appliance counts
// and texts, and the masking of every password, hash and key.
#include <gtest/gtest.h>


#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vederivi/osclt_api.h"
#include "vederivi/osclt_datapath.h"
#include "vederivi/osclt_dump.h"
#include "vederivi/osclt_runtime.h"
#include "vederivi/osclt_teaming.h"
#include "vederivi/osclt_transport.h"

#include "dump_test_log.hpp"

namespace {

using dump_test::DumpLog;
using dump_test::set_text;

using Ctx = const OSCLTTBL_sLogContextType*;
using Lines = dump_test::Lines;

// Caller name and line go into the entry line of a dumper. entry() below spells out the same two
// values as text, so a change here needs the same change there, or nearly all rows fail.
constexpr const char* kCaller = "golden_caller";
constexpr std::uint32_t kCallerLine = 77;
// kInfo plays two parts: DUMP passes it as the level of the call, and a row uses it or kDebug as
// the level of the log. At kDebug the log also takes the lines about null records, which a log at
// kInfo leaves out.
constexpr OSCLT_eLogLevelType kInfo = OSCLT_LOG_LEVEL_INFO;
constexpr OSCLT_eLogLevelType kDebug = OSCLT_LOG_LEVEL_DEBUG;

// Calls a dumper as a caller at line 77 of golden_caller would, at INFO.
#define DUMP(dumper, ...) dumper(ctx, "golden.cpp", kCaller, kCallerLine, kInfo, __VA_ARGS__)


// ---------------------------------------------------------------------------
// Expected lines, typed from the record-dump rules
// ---------------------------------------------------------------------------
std::string entry(const char* dumper) { return std::string(dumper) + " invoked from golden_caller Ln 77"; }

// Lets an expected list be put together from the lists of nested dumpers. The left side is taken
// by value, so joining onto a shared constant such as wipHead leaves the constant as it was.
Lines operator+(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Lines date_lines(const char* text) { return {entry("rDbgPrv_LogDateTypeRecord"), text}; }

// The identifier shows only as the mask, as the password does.
Lines credentials_lines(const char* vendor, unsigned vsize, const char* product, unsigned psize, unsigned isize,
                        unsigned pwsize) {
    // Sizes are arguments of their own, since the masked texts no longer show their length.
    // Identifier and password are masked even when they are empty, so a blank record still gives
    // two lines of asterisks.
    char b[8][300];
    std::snprintf(b[0], sizeof b[0], "VendorString = %s", vendor);
    std::snprintf(b[1], sizeof b[1], "VendorStringSize = %u", vsize);
    std::snprintf(b[2], sizeof b[2], "ProductVersionString = %s", product);
    std::snprintf(b[3], sizeof b[3], "ProductVersionStringSize = %u", psize);
    std::snprintf(b[4], sizeof b[4], "IdentifierString = ******");
    std::snprintf(b[5], sizeof b[5], "IdentifierStringSize = %u", isize);
    std::snprintf(b[7], sizeof b[7], "PasswordStringSize = %u", pwsize);
    return {entry("rDbgPrv_LogCredentialsType"), "ClientCredentials RECORD:", b[0], b[1], b[2], b[3], b[4], b[5],
            "PasswordString = ******", b[7]};
}

// What a member list of zeros gives. The 64 members leave no line, because a member that is
// neither configured nor filled in is skipped; the count line is written even for 0.
Lines blank_team_members_lines() {
    return {entry("rDbgPrv_LogTeamMembersType"), "TeamMembers RECORD:", "TeamMembers.NumTeamMembers = 0"};
}

void set_string(OSCMN_sStringType& s, const char* value) { set_text(s.String, s.StringSize, value); }

// Arguments go day first: date(3, 4, 2021, 9, 5, 7) is 3 April 2021, 9:05:07. The casts cut a
// value to the width of its field, and nothing checks the range.
OSCMN_sDateType date(unsigned day, unsigned month, unsigned year, unsigned h, unsigned m, unsigned s) {
    OSCMN_sDateType t{};
    t.DayOfMonth = static_cast<std::uint8_t>(day);
    t.Month = static_cast<std::uint8_t>(month);
    t.Year = static_cast<std::uint16_t>(year);
    t.Hour = static_cast<std::uint8_t>(h);
    t.Minute = static_cast<std::uint8_t>(m);
    t.Second = static_cast<std::uint8_t>(s);
    return t;
}

// Counts up from first, so every byte differs from its neighbours and a swapped or shortened print
// shows. With first = 1 the dump reads 0102030405060708090A0B0C0D0E0F10; with 0xF0 it ends in FF.
void fill_uuid(OSCMN_sTeamingUUIDType& u, std::uint8_t first) {
    for (unsigned i = 0; i < OSCMN_UUID_SIZE; ++i) u.UUID[i] = static_cast<std::uint8_t>(first + i);
}

// Identifier and password are filled in so that a dump that let either through would differ from
// the masked lines. Their sizes, 4 and 9, are repeated in vz_credentials_lines(), which must
// change along with these values.
OSCMN_sCredentialsType credentials() {
    OSCMN_sCredentialsType c{};
    set_text(c.VendorString, c.VendorStringSize, "VZ");
    set_text(c.ProductVersionString, c.ProductVersionStringSize, "1.0");
    set_text(c.IdentifierString, c.IdentifierStringSize, "user");
    set_text(c.PasswordString, c.PasswordStringSize, "pw-secret");
    return c;
}

Lines vz_credentials_lines() { return credentials_lines("VZ", 2, "1.0", 3, 4, 9); }

// One dump and the full list of lines it must write. dump is a closure that owns its record
// through a shared pointer, so the record outlives the function that built the row; module is the
// level run_rows gives the log before the call.
struct Row {
    std::string name;
    OSCLT_eLogLevelType module;
    std::function<void(Ctx)> dump;
    Lines expected;
};

template <class T>
std::shared_ptr<T> make() {
    // Without arguments make_shared value-initialises the record, so plain members start as 0,
    // false or null. The rows depend on it: they set a few fields and expect zeros for the rest,
    // such as the data port of team member 2.
    return std::make_shared<T>();
}

// The lambdas capture the shared pointers by value, which copies the pointer and not the record.
// Changing a record after its row was pushed would still change what the row dumps, so variants
// are made as copies.
std::vector<Row> teaming_and_policy_rows() {
    std::vector<Row> rows;

    auto quota = make<OSCMN_sQuotaPolicyType>();
    quota->UserDataSizeLimit = 5;
    quota->DedupedDataSizeOnDiskLimit = 6;
    rows.push_back({"quota policy", kInfo, [quota](Ctx ctx) { DUMP(rDbgPrv_LogQuotaPolicyType, quota.get()); },
                    {entry("rDbgPrv_LogQuotaPolicyType"), "UserDataSizeLimit = 5", "DedupedDataSizeOnDiskLimit = 6"}});
    // The entry line is written at the level of the call, INFO, and the null line at DEBUG. This
    // row and the next differ in the level of the log alone, so the second one gains exactly the
    // null line.
    rows.push_back({"null record with the module at INFO", kInfo,
                    [](Ctx ctx) { DUMP(rDbgPrv_LogQuotaPolicyType, nullptr); },
                    {entry("rDbgPrv_LogQuotaPolicyType")}});
    rows.push_back({"null record with the module at DEBUG", kDebug,
                    [](Ctx ctx) { DUMP(rDbgPrv_LogQuotaPolicyType, nullptr); },
                    {entry("rDbgPrv_LogQuotaPolicyType"), "pQuotaPolicy is passed as NULL in function"}});
    // The null texts are not uniform, and the comparison is exact to the character. Here the line
    // ends with a full stop, while for the quota policy it ends right after the word function.
    rows.push_back({"null list handle ends with a full stop", kDebug,
                    [](Ctx ctx) { DUMP(rDbgPrv_LogListHandleType, nullptr); },
                    {entry("rDbgPrv_LogListHandleType"), "pListHandle is passed as NULL in function."}});
    // This dumper writes no entry line even when called directly. That is why the member list
    // further down shows no entry line between its members.
    rows.push_back({"null team member ends with a blank and has no entry line", kDebug,
                    [](Ctx ctx) { DUMP(rDbgPrv_LogTeamMemberType, nullptr, 0); },
                    {"pTeamMember is passed as NULL in function "}});
    rows.push_back({"key hash policy null line keeps its spelling", kDebug,
                    [](Ctx ctx) { DUMP(rDbgPrv_LogKeyHashPolicyType, nullptr); },
                    {entry("rDbgPrv_LogKeyHashPolicyType"), "pKeyHashPolicys is passed as NULL in function "}});

    // The seven bid values run from 1 to 7 and the routing values are unlike them, so two fields
    // printed in each other's place would show. AllowRedundancy is the one capability set, and so
    // the one Yes among the four.
    auto policy = make<OSCMN_sTeamingPolicyType>();
    policy->BidProperties = {1, 2, 3, 4, 5, 6, 7};
    policy->RoutingProperties = {0xA5, 9};
    policy->TeamCapabilities.AllowRedundancy = true;
    // Nested records come in the dump's own order: members, capabilities, bid and then routing
    // properties. The routing mask is padded to 16 lower-case hex digits, so 0xA5 reads
    // 00000000000000a5.
    rows.push_back(
        {"teaming policy whose 64 members are blank", kDebug,
         [policy](Ctx ctx) { DUMP(rDbgPrv_LogTeamingPolicyType, policy.get()); },
         Lines{entry("rDbgPrv_LogTeamingPolicyType"), "TeamingPolicy RECORD:", "TeamingPolicy.IsTeamed = No"} +
             blank_team_members_lines() +
             Lines{entry("rDbgPrv_LogTeamCapabilitiesType"), "TeamCapabilities RECORD:",
                   "TeamCapabilities.AllowAddTeamMembers = No", "TeamCapabilities.AllowRemoveTeamMembers = No",
                   "TeamCapabilities.AllowDegradedOperation = No", "TeamCapabilities.AllowRedundancy = Yes",
                   entry("rDbgPrv_LogBidPropertiesType"), "BidProperties RECORD:", "BidProperties.BidFrequency = 1.",
                   "BidProperties.BidWinnerThreshold = 2.", "BidProperties.ReroutingThreshold = 3.",
                   "BidProperties.StickyLength = 4.", "BidProperties.SpaceMeasure = 5.",
                   "BidProperties.SpaceSpreadThreshold = 6.", "BidProperties.MatureDedupeRatioSpaceAdjustment = 7.",
                   entry("rDbgPrv_LogRoutingPropertiesType"), "RoutingProperties RECORD:",
                   "RoutingProperties.RestrictToTeamMemberBitMask = 00000000000000a5.",
                   "RoutingProperties.SegmentDuplication = 9."}});

    auto members = make<OSCMN_sTeamMembersType>();
    members->NumTeamMembers = 1;  // the count does not limit the walk
    // Member 2 is not configured but has an address and a command port, so it is printed under a
    // header of its own kind. Members with no content stay silent, and 63 is the last index of the
    // array, which shows that the walk reaches the end.
    members->TeamMemberArray[2].ServerCommandPort = 9387;
    set_string(members->TeamMemberArray[2].ServerAddress, "10.0.0.2");
    members->TeamMemberArray[63].IsConfigured = true;
    set_string(members->TeamMemberArray[63].ServerAddress, "a");
    members->TeamMemberArray[63].ServerCommandPort = 1;
    members->TeamMemberArray[63].ServerDataPort = 2;
    rows.push_back({"unconfigured member with a command port, configured member 63", kInfo,
                    [members](Ctx ctx) { DUMP(rDbgPrv_LogTeamMembersType, members.get()); },
                    {entry("rDbgPrv_LogTeamMembersType"), "TeamMembers RECORD:", "TeamMembers.NumTeamMembers = 1",
                     "!!! Non-blank Unconfigured TeamMember RECORD:", "TeamMember : 2 (Not Configured).",
                     "TeamMember.ServerAddress.String = 10.0.0.2, TeamMember.ServerAddress.StringSize = 8",
                     "TeamMember.ServerAddress.ServerCommandPort = 9387.",
                     "TeamMember.ServerAddress.ServerDataPort = 0.", "TeamMember RECORD:",
                     "TeamMember : 63 (Configured).",
                     "TeamMember.ServerAddress.String = a, TeamMember.ServerAddress.StringSize = 1",
                     "TeamMember.ServerAddress.ServerCommandPort = 1.", "TeamMember.ServerAddress.ServerDataPort = 2."}});

    // JobType stays 0, which stands for no changed-block job. The dumper then writes one line in
    // place of the record, so the object count of 5 and the volume size of 99 must not turn up.
    auto notCbt = make<OSCMN_sCBTStatisticsType>();
    notCbt->ObjectCount = 5;
    notCbt->VolumeSize = 99;
    rows.push_back({"changed-block statistics of no job", kInfo,
                    [notCbt](Ctx ctx) { DUMP(rDbgPrv_LogCBTStatisticsType, notCbt.get()); },
                    {entry("rDbgPrv_LogCBTStatisticsType"), "ChangedBlockTrackingStatistics = all 0 (not a CBT job)"}});

    // 0x5 has bits 0 and 2 set, and both elements are filled. Without IsTeamed the mask is printed
    // but not used, so element 0 alone is dumped; the teamed copy below dumps 0 and 2.
    auto handle = make<OSCLT_sCompoundListHandleType>();
    handle->Magic = 0x1234;
    handle->TeamMemberBitMask = 0x5;
    handle->TeamMemberListHandles[0].Magic = 0xab;
    handle->TeamMemberListHandles[0].OrderByUUID = true;
    handle->TeamMemberListHandles[0].WaypointId = 9;
    fill_uuid(handle->TeamMemberListHandles[0].WaypointUUID, 1);
    handle->TeamMemberListHandles[2].Magic = 0xcd;
    // Shared by both compound rows. The UUID comes from fill_uuid with 1 and is printed as 32
    // upper-case digits, while the Magic value 0xab is in lower case.
    const Lines handle0 = {entry("rDbgPrv_LogListHandleType"), "ListHandle Magic : ab.",
                           "ListHandle Ordered By UUID : true.", "ListHandle Waypoint ID : 9.",
                           "ListHandle Waypoint UUID : 0102030405060708090A0B0C0D0E0F10."};
    rows.push_back({"compound handle not teamed prints element 0 only", kInfo,
                    [handle](Ctx ctx) { DUMP(rDbgPrv_LogCompoundListHandleType, handle.get()); },
                    Lines{entry("rDbgPrv_LogCompoundListHandleType"), "CompoundListHandle Magic : 1234.",
                          "CompoundListHandle Is Teamed : false.", "CompoundListHandle Team Member Bit Mask : 5.",
                          "Non-Teamed CompoundListHandle Team Member List Handle 0 :"} +
                        handle0});
    // A copy, because the row above still holds handle and will dump it later; setting IsTeamed on
    // the original would change that row as well.
    auto teamed = std::make_shared<OSCLT_sCompoundListHandleType>(*handle);
    teamed->IsTeamed = true;
    rows.push_back({"teamed compound handle prints the elements of its mask", kInfo,
                    [teamed](Ctx ctx) { DUMP(rDbgPrv_LogCompoundListHandleType, teamed.get()); },
                    Lines{entry("rDbgPrv_LogCompoundListHandleType"), "CompoundListHandle Magic : 1234.",
                          "CompoundListHandle Is Teamed : true.", "CompoundListHandle Team Member Bit Mask : 5.",
                          "CompoundListHandle Team Member List Handle 0 :"} +
                        handle0 +
                        Lines{"CompoundListHandle Team Member List Handle 2 :", entry("rDbgPrv_LogListHandleType"),
                              "ListHandle Magic : cd.", "ListHandle Ordered By UUID : false.",
                              "ListHandle Waypoint ID : 0.",
                              "ListHandle Waypoint UUID : 00000000000000000000000000000000."}});

    // Owns the UUIDs together with the table of pointers to them, so the pointers stay valid as
    // long as the closure holds the struct. The first index of rows is the position in a member's
    // list and the second is the member.
    struct UuidTable {
        OSCMN_sTeamingUUIDType u00, u01, u20;
        const OSCMN_sTeamingUUIDType* rows[2][64];
        std::uint32_t counts[64];
    };
    auto uuids = make<UuidTable>();
    fill_uuid(uuids->u00, 0x00);
    fill_uuid(uuids->u01, 0x10);
    fill_uuid(uuids->u20, 0xA0);
    // rows[0][0] and rows[1][0] are the two UUIDs of member 0, and rows[0][2] is the single one of
    // member 2. The other pointers are null.
    uuids->rows[0][0] = &uuids->u00;
    uuids->rows[1][0] = &uuids->u01;
    uuids->rows[0][2] = &uuids->u20;
    uuids->counts[0] = 2;
    uuids->counts[2] = 1;
    uuids->counts[1] = 7;  // not selected
    // The dump goes across the members: after the counts come the first UUIDs of members 0 and 2,
    // then the second ones. Member 2 has no second UUID and gets dashes in its place. Two empty
    // lines close each of the two rounds, the number of rounds being the larger count, 2.
    rows.push_back({"teaming UUIDs of members with counts 2 and 1", kDebug,
                    [uuids](Ctx ctx) { DUMP(rDbgPrv_LogTeamingUUIDs, 0x5, uuids->rows, uuids->counts); },
                    {entry("rDbgPrv_LogTeamingUUIDs"), "Team member : 0 : numUUIDs : 2",
                     "Team member : 2 : numUUIDs : 1", "UUID : 000102030405060708090A0B0C0D0E0F ",
                     "UUID : A0A1A2A3A4A5A6A7A8A9AAABACADAEAF ", "", "", "UUID : 101112131415161718191A1B1C1D1E1F ",
                     "----------------", "", ""}});
    // Mask 0 selects nobody, so neither a count nor a round is printed, although the table holds
    // three UUIDs.
    rows.push_back({"teaming UUIDs with no member selected", kDebug,
                    [uuids](Ctx ctx) { DUMP(rDbgPrv_LogTeamingUUIDs, 0, uuids->rows, uuids->counts); },
                    {entry("rDbgPrv_LogTeamingUUIDs")}});

    // Same index order as the UUID table, the row first and then the member. There are no counts
    // here; the number of rows, 2, is passed to the dumper.
    struct Stitches {
        std::uint32_t rows[2][64];
    };
    auto stitch = make<Stitches>();
    stitch->rows[0][0] = 10;
    stitch->rows[0][2] = 12;
    stitch->rows[1][0] = 20;
    stitch->rows[1][2] = 22;
    // Belongs to member 1, which the mask 0x5 leaves out, so 99 must not appear in the dump.
    stitch->rows[1][1] = 99;
    rows.push_back({"stitch points of members 0 and 2 over two rows", kInfo,
                    [stitch](Ctx ctx) { DUMP(rDbgPrv_LogTeamingListStitchees, 0x5, 2, stitch->rows); },
                    {entry("rDbgPrv_LogTeamingListStitchees"), "StitchPoint : 10", "StitchPoint : 12",
                     "StitchPoint : 20", "StitchPoint : 22"}});

    auto region = make<OSCLT_sTeamedObjectRegionType>();
    *region = {4096, 512, 3, 0xff, 0x100};
    // Both masks are right-aligned in 16 places with blanks, not zeros: ff has 14 blanks of
    // padding in front of it and 100 has 13. The five fields share one line.
    rows.push_back({"teamed object region, masks blank-filled", kInfo,
                    [region](Ctx ctx) { DUMP(rDbgPrv_LogTeamedObjectRegionType, region.get()); },
                    {entry("rDbgPrv_LogTeamedObjectRegionType"),
                     "TeamedObjectRegion: TeamedObjectOffset = 4096, Size = 512, ChangeCount = 3, "
                     "TeamMemberHasDataBitmask =               ff, TeamMemberHasHoleBitmask =              100"}});
    auto memberRegion = make<OSCMNI_sTeamMemberObjectRegionType>();
    *memberRegion = {0x3, 8, 16, 1, true};
    // HasData is a flag but prints as 1, where many other flags in these dumps print as Yes, yes
    // or true.
    rows.push_back({"team-member object region, HasData as a number", kInfo,
                    [memberRegion](Ctx ctx) { DUMP(rDbgPrv_LogTeamMemberObjectRegionType, memberRegion.get()); },
                    {entry("rDbgPrv_LogTeamMemberObjectRegionType"),
                     "TeamMemberObjectRegion: TeamMemberBitmask =                3, TeamedObjectOffset = 8, Size = 16, "
                     "ChangeCount = 1, HasData = 1."}});

    auto storeTeaming = make<OSCMN_sObjectStoreTeamingType>();
    fill_uuid(storeTeaming->TeamedObjectStoreUUID, 0xF0);
    storeTeaming->TeamMemberIndex = 4;
    storeTeaming->CreationTeamMemberBitMask = 0x11;
    storeTeaming->LastModifiedTeamMemberBitMask = 0x22;
    // The creation mask ends with a full stop, and the last-modified mask, also 16 digits, does
    // not. LastModifiedUUID was not set and prints as 32 zeros.
    rows.push_back({"object-store teaming: one full stop only", kInfo,
                    [storeTeaming](Ctx ctx) { DUMP(rDbgPrv_LogObjectStoreTeamingType, storeTeaming.get()); },
                    {entry("rDbgPrv_LogObjectStoreTeamingType"), "ObjectStoreTeaming RECORD:",
                     "ObjectStoreTeaming.TeamedObjectStoreUUID = F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF",
                     "ObjectStoreTeaming.TeamMemberIndex = 4",
                     "ObjectStoreTeaming.CreationTeamMemberBitMask = 0000000000000011.",
                     "ObjectStoreTeaming.LastModifiedUUID = 00000000000000000000000000000000",
                     "ObjectStoreTeaming.LastModifiedTeamMemberBitMask = 0000000000000022"}});

    // Two flags are set but a single yes is expected, as DataLastModifiedUUIDInconsistency has no
    // line of its own. The eight lines are the mask and seven flags.
    auto objConsistency = make<OSCLT_sObjectTeamingListConsistencyStatusType>();
    objConsistency->ListTeamMemberBitMask = 0x3;
    objConsistency->ObjectUUIDInconsistency = true;
    objConsistency->DataLastModifiedUUIDInconsistency = true;  // never printed
    rows.push_back({"object list consistency: eight lines after the header", kInfo,
                    [objConsistency](Ctx ctx) {
                        DUMP(rDbgPrv_LogObjectTeamingListConsistencyStatusType, objConsistency.get());
                    },
                    {entry("rDbgPrv_LogObjectTeamingListConsistencyStatusType"),
                     "ObjectTeamingListConsistencyStatus RECORD:",
                     "ObjectTeamingListConsistencyStatus.ListTeamMemberBitMask = 0000000000000003.",
                     "ObjectTeamingListConsistencyStatus.ObjectKeyInconsistency = no",
                     "ObjectTeamingListConsistencyStatus.ObjectUUIDInconsistency = yes",
                     "ObjectTeamingListConsistencyStatus.CreationBitMaskInconsistency = no",
                     "ObjectTeamingListConsistencyStatus.MetaLastModifiedUUIDInconsistency = no",
                     "ObjectTeamingListConsistencyStatus.MetaLastModifiedBitMaskInconsistency = no",
                     "ObjectTeamingListConsistencyStatus.DataLastModifiedBitMaskInconsistency = no",
                     "ObjectTeamingListConsistencyStatus.BitMaskInconsistency = no"}});

    // Sizes appear in brackets behind the text: backup-host has 11 characters and nightly has 7.
    // One of the three rights is set, which ties the Yes to its label.
    auto permissions = make<OSCMN_sClientPermissionsType>();
    set_string(permissions->ClientIdentifier, "backup-host");
    set_string(permissions->Description, "nightly");
    permissions->CanSetServerProperties = true;
    rows.push_back({"client permissions", kInfo,
                    [permissions](Ctx ctx) { DUMP(rDbgPrv_LogClientPermissionsType, permissions.get()); },
                    {entry("rDbgPrv_LogClientPermissionsType"), "ClientPermissions RECORD:",
                     "ClientIdentifierString = backup-host (size = 11)", "DescriptionString = nightly (size = 7)",
                     "CanCreateObjectStores = No", "CanSetServerProperties = Yes", "CanManageClientPermissions = No"}});

    auto status = make<OSCMN_sObjectStoreStatusType>();
    *status = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, true, OSCMN_HEALTHSTATUSLEVEL_WARNING, OSCMN_HEALTHSTATUS_READONLY};
    // The counters hold 1 to 11 in field order, so a line with the wrong field shows the wrong
    // number. The two health values go through their own dumpers, whose entry lines therefore
    // appear near the end of the list.
    rows.push_back({"object-store status with its two health values", kInfo,
                    [status](Ctx ctx) { DUMP(rDbgPrv_LogObjectStoreStatusType, status.get()); },
                    {entry("rDbgPrv_LogObjectStoreStatusType"), "ObjectStoreStatus.UserDataSize : 1.",
                     "ObjectStoreStatus.UserDataStored : 2.", "ObjectStoreStatus.DedupedDataSizeOnDisk : 3.",
                     "ObjectStoreStatus.DedupeMetaSizeOnDisk : 4.", "ObjectStoreStatus.DatabaseSizeOnDisk : 5.",
                     "ObjectStoreStatus.ScratchPadSizeOnDisk : 6.", "ObjectStoreStatus.DedupeRatioTimesTen : 7.",
                     "ObjectStoreStatus.NumObjects : 8.", "ObjectStoreStatus.NumDataJobs : 9.",
                     "ObjectStoreStatus.NumOriginCopyJobs : 10.", "ObjectStoreStatus.NumDestinationCopyJobs : 11.",
                     "ObjectStoreStatus.IsOnline : yes.", entry("rDbgPrv_LogHealthStatusLevelType"),
                     "Health status level : Warning.", entry("rDbgPrv_LogHealthStatusType"),
                     "Health status : Read Only."}});

    auto ca = make<OSCMN_sCAStatisticsType>();
    *ca = {1, 2, 0x1ff, 0xab, 5, 6};
    // These masks print at their natural width, 1ff and ab, unlike the padded masks of the teaming
    // records. The other four fields are decimal.
    rows.push_back({"content-analysis statistics, masks unfilled", kInfo,
                    [ca](Ctx ctx) { DUMP(rDbgPrv_LogCAStatisticsType, ca.get()); },
                    {entry("rDbgPrv_LogCAStatisticsType"), "CAStatistics.TotalTimeInWrapper = 1.",
                     "CAStatistics.TotalTimeInCAS = 2.", "CAStatistics.EnabledFiltersBitMask = 1ff.",
                     "CAStatistics.DetectedDataTypesBitMask = ab.", "CAStatistics.InterleavedStreamCount = 5.",
                     "CAStatistics.DataIdentified = 6."}});

    // The record holds the dedupe mode first and the block size second, and the dump turns them
    // round. Both lines start with a blank, which is part of the text.
    auto mode = make<OSCMN_sObjectStorageModeType>();
    *mode = {OSCMN_DEDUPEMODE_FIXED_BLOCK_DEDUPE, 4096};
    rows.push_back({"storage mode: the second field first", kInfo,
                    [mode](Ctx ctx) { DUMP(rDbgPrv_LogStorageModeType, mode.get()); },
                    {entry("rDbgPrv_LogStorageModeType"), " Storage Mode : FixedBlockSizeUsed [4096]",
                     " Storage Mode : dedupe mode [Fixed Block Dedupe]"}});
    auto encryption = make<OSCMN_sStorageEncryptionPolicyType>();
    encryption->IsStoreEncrypted = true;
    rows.push_back({"storage encryption policy", kInfo,
                    [encryption](Ctx ctx) { DUMP(rDbgPrv_LogStorageEncryptionPolicyType, encryption.get()); },
                    {entry("rDbgPrv_LogStorageEncryptionPolicyType"), "StorageEncryptionPolicy:",
                     "IsStoreEncrypted = Yes."}});
    auto filter = make<OSCMN_sObjectStoreListFilterType>();
    set_string(filter->KeyFilter.KeyFilter, "store*");
    rows.push_back({"object-store list filter", kInfo,
                    [filter](Ctx ctx) { DUMP(rDbgPrv_LogObjectStoreListFilterType, filter.get()); },
                    {entry("rDbgPrv_LogObjectStoreListFilterType"), "Key Filter : store*, ExactMatch : false."}});
    return rows;
}

// One value through a one-line enumeration dumper.
Row enum_row(const char* name, std::function<void(Ctx)> dump, const char* dumper, const char* line) {
    // name is copied into the row's std::string here. That matters to callers such as the health
    // loop below, which pass c_str() of a temporary string that is gone when the statement ends.
    return {name, kInfo, std::move(dump), {entry(dumper), line}};
}

std::vector<Row> enumeration_rows() {
    std::vector<Row> rows;
    // The dumper takes a pointer to the value, so the value needs an address. Static storage lets
    // the lambdas use these names without a capture and keeps them alive until run_rows calls the
    // lambdas, after this function has returned.
    static const OSCMN_eJobReasonType kReason26 = static_cast<OSCMN_eJobReasonType>(26);
    static const OSCMN_eJobReasonType kReason7 = static_cast<OSCMN_eJobReasonType>(7);
    static const OSCMN_eJobReasonType kReason20 = OSCMN_FC_COPYJOB_NOT_SUPPORTED_ON_DESTINATION;
    static const OSCMN_eJobStatusType kStatus7 = static_cast<OSCMN_eJobStatusType>(7);
    static const OSCMN_eJobStatusType kStatus6 = OSCMN_JOB_STATUS_FROZEN;
    // 26 has no text, and neither has 7, although it lies among the known reasons; both fall back
    // to the same line.
    rows.push_back(enum_row("job reason 26", [](Ctx ctx) { DUMP(rDbgPrv_LogJobReasonType, &kReason26); },
                            "rDbgPrv_LogJobReasonType", "Invalid Reason"));
    rows.push_back(enum_row("job reason 7 is a gap", [](Ctx ctx) { DUMP(rDbgPrv_LogJobReasonType, &kReason7); },
                            "rDbgPrv_LogJobReasonType", "Invalid Reason"));
    rows.push_back(enum_row("job reason 20", [](Ctx ctx) { DUMP(rDbgPrv_LogJobReasonType, &kReason20); },
                            "rDbgPrv_LogJobReasonType", "VaZE CopyJob Not Supported On Destination"));
    rows.push_back(enum_row("job status 7", [](Ctx ctx) { DUMP(rDbgPrv_LogJobStatusType, &kStatus7); },
                            "rDbgPrv_LogJobStatusType", "Invalid"));
    rows.push_back(enum_row("job status 6", [](Ctx ctx) { DUMP(rDbgPrv_LogJobStatusType, &kStatus6); },
                            "rDbgPrv_LogJobStatusType", "Frozen"));
    // 22 has a text of its own, while its neighbours 21 and 23 give Unknown, as 0 does. A lookup
    // that was off by one would move the text to a neighbour and fail two rows.
    const struct {
        std::uint32_t value;
        const char* line;
    } health[] = {{0, "Health status : Unknown."},
                  {21, "Health status : Unknown."},
                  {22, "Health status : Secure Erase Enabled."},
                  {23, "Health status : Unknown."},
                  {7, "Health status : Failed to Create."}};
    // v copies the number into the closure. A capture of h by reference would dangle, as the
    // health array is gone when the rows are run.
    for (const auto& h : health)
        rows.push_back(enum_row(
            ("health status " + std::to_string(h.value)).c_str(),
            [v = h.value](Ctx ctx) { DUMP(rDbgPrv_LogHealthStatusType, static_cast<OSCMN_eHealthStatusType>(v)); },
            "rDbgPrv_LogHealthStatusType", h.line));
    // Fallback texts differ from one dumper to the next: Unknown for a health status, Invalid for
    // its level, Invalid State for a store's configuration and Invalid Reason for a job. A shared
    // default would break these rows.
    rows.push_back(enum_row(
        "health level 5",
        [](Ctx ctx) { DUMP(rDbgPrv_LogHealthStatusLevelType, static_cast<OSCMN_eHealthStatusLevelType>(5)); },
        "rDbgPrv_LogHealthStatusLevelType", "Health status level : Invalid."));
    rows.push_back(enum_row(
        "store config state 6",
        [](Ctx ctx) { DUMP(rDbgPrv_LogObjectStoreConfigStateType, static_cast<OSCMN_eConfigStateType>(6)); },
        "rDbgPrv_LogObjectStoreConfigStateType", "ObjectStore config state : Invalid State."));
    // The store dumper writes Failed to Create with a small t, whereas the object dumper further
    // down writes Failed To Create for the same state.
    rows.push_back(enum_row(
        "store config state 2",
        [](Ctx ctx) { DUMP(rDbgPrv_LogObjectStoreConfigStateType, OSCMN_CONFIG_STATE_FAILED_TO_CREATE); },
        "rDbgPrv_LogObjectStoreConfigStateType", "ObjectStore config state : Failed to Create."));
    rows.push_back(enum_row(
        "team member change 6",
        [](Ctx ctx) { DUMP(rDbgPrv_LogTeamMemberChangeType, static_cast<OSCMNI_eTeamMemberChangeType>(6)); },
        "rDbgPrv_LogTeamMemberChangeType", " Team Member Change : Unknown"));
    rows.push_back(enum_row(
        "team member change 5",
        [](Ctx ctx) { DUMP(rDbgPrv_LogTeamMemberChangeType, OSCMNI_TEAM_MEMBER_CHANGE_CONTRACT); },
        "rDbgPrv_LogTeamMemberChangeType", " Team Member Change : Contract"));
    // Mode 2 prints as Both default to Hign: the expected line repeats the dumper's text letter by
    // letter, so it has to keep that spelling. 4 has no name and gives Unknown.
    static const OSCMN_sWritePolicyType kHigh{OSCMN_WRITEBANDWIDTHMODE_BOTH_DEFAULT_HIGH};
    static const OSCMN_sWritePolicyType kOther{static_cast<OSCMN_eWriteBandwidthModeType>(4)};
    rows.push_back(enum_row("write bandwidth mode 2", [](Ctx ctx) { DUMP(rDbgPrv_LogWritePolicyType, &kHigh); },
                            "rDbgPrv_LogWritePolicyType", " Write Policy : Bandwidth mode [Both default to Hign]"));
    rows.push_back(enum_row("write bandwidth mode 4", [](Ctx ctx) { DUMP(rDbgPrv_LogWritePolicyType, &kOther); },
                            "rDbgPrv_LogWritePolicyType", " Write Policy : Bandwidth mode [Unknown]"));
    return rows;
}

// Extended statistics array lines, built here from the 20-a-line rule.
Lines array_lines(unsigned count, std::uint64_t base) {
    Lines out;
    std::string pieces;
    // Builds pairs of index and value, with base + i as the value, and ends a line after 20 pairs
    // or at the last one. 45 elements make lines of 20, 20 and 5 pairs; 20 make one line with no
    // empty one behind it; 0 make none.
    for (unsigned i = 0; i < count; ++i) {
        pieces += std::to_string(i) + " " + std::to_string(base + i) + ", ";
        if ((i + 1) % 20 == 0 || i + 1 == count) {
            out.push_back("ExtendedDedupeStatistics.StatisticsArray : " + pieces);
            pieces.clear();
        }
    }
    return out;
}

std::vector<Row> statistics_rows() {
    std::vector<Row> rows;
    // The three counts sit at the edges of the 20-a-line rule: no line at all, one exactly full
    // line, and two full lines with a rest.
    for (unsigned count : {0u, 20u, 45u}) {
        auto s = make<OSCMN_sExtendedDedupeStatisticsType>();
        s->SchemaVersion = 2;
        s->NumStatisticsElements = count;
        // Fills the whole array and not just the first count elements. With 45 elements the last
        // value is 144, so a dump that ran past NumStatisticsElements would show 145.
        for (unsigned i = 0; i < OSCMN_MAX_EXTENDED_DEDUPE_STATISTICS_SIZE; ++i) s->StatisticsArray[i] = 100 + i;
        rows.push_back({"extended dedupe statistics with " + std::to_string(count) + " elements", kInfo,
                        [s](Ctx ctx) { DUMP(rDbgPrv_LogExtendedDedupeStatisticsType, s.get()); },
                        Lines{entry("rDbgPrv_LogExtendedDedupeStatisticsType"),
                              "ExtendedDedupeStatistics.SchemaVersion = 2.",
                              "ExtendedDedupeStatistics.NumStatisticsElements = " + std::to_string(count) + "."} +
                            array_lines(count, 100)});
    }
    // JobType is not 0 here, so the full record is printed. ObjectCount is 1, which limits the
    // three per-object arrays to index 0; the 42 at DataJobIDs[1] must not show.
    auto cbt = make<OSCMN_sCBTStatisticsType>();
    cbt->JobType = OSCMN_CBT_JOB_TYPE_BACKUP;
    cbt->JobSubType = OSCMN_CBT_JOB_SUB_TYPE_INCREMENTAL;
    cbt->BackupFormat = OSCMN_CBT_FORMAT_STRIPED;
    cbt->StreamCount = 2;
    cbt->ObjectCount = 1;
    cbt->VolumeSize = 1000;
    cbt->VolumeBlockSize = 512;
    cbt->DataJobIDs[0] = 41;
    cbt->DataJobIDs[1] = 42;  // beyond the count
    fill_uuid(cbt->TeamedDataJobUUIDs[0], 0x20);
    cbt->DataJobRunTimes[0] = 300;
    cbt->AllocationMapStatistics.ThreadCount = 3;
    cbt->AllocationMapStatistics.OpenCallback = {11, 12};
    // Four different numbers for four similar names, because the labels do not repeat the member
    // names: the Parent times are printed as FullGetSectionManifestTime and
    // FullGetSectionChunksTime, the Child times without Full.
    cbt->ObjectThreadStatistics.ParentGetSectionManifestTime = 71;
    cbt->ObjectThreadStatistics.ChildGetSectionManifestTime = 72;
    cbt->ObjectThreadStatistics.ParentGetSectionChunksTime = 73;
    cbt->ObjectThreadStatistics.ChildGetSectionChunksTime = 74;
    cbt->HashThreadStatistics.MaxHashingThreadsUsed = 4;
    cbt->RandomReadStatistics.UsedReadParentExtents = true;
    // The enumerations print as bare numbers, 1, 3 and 2, where the job descriptor dump adds a
    // name in brackets.
    Lines cbtLines = {entry("rDbgPrv_LogCBTStatisticsType"),
                      "ChangedBlockTrackingStatistics.RolledUp = false.",
                      "ChangedBlockTrackingStatistics.JobType = 1.",
                      "ChangedBlockTrackingStatistics.JobSubType = 3.",
                      "ChangedBlockTrackingStatistics.BackupFormat = 2.",
                      "ChangedBlockTrackingStatistics.StreamCount = 2.",
                      "ChangedBlockTrackingStatistics.ObjectCount = 1.",
                      "ChangedBlockTrackingStatistics.VolumeSize = 1000.",
                      "ChangedBlockTrackingStatistics.VolumeBlockSize = 512.",
                      "ChangedBlockTrackingStatistics.DataJobIDs[0] = 41.",
                      "ChangedBlockTrackingStatistics.TeamedDataJobUUIDs[0] = 202122232425262728292A2B2C2D2E2F.",
                      "ChangedBlockTrackingStatistics.DataJobRunTimes[0] = 300."};
    const std::string p = "ChangedBlockTrackingStatistics.";
    // Both maps have the same ten lines, and just the allocation map has values in it. alloc picks
    // 3 threads, 11 for the time and 12 for the calls of OpenCallback; the rest is 0.
    for (const char* map : {"AllocationMapStatistics", "DifferenceMapStatistics"}) {
        const bool alloc = std::string(map) == "AllocationMapStatistics";
        cbtLines.push_back(p + map + ".TotalElapsedTime = 0.");
        cbtLines.push_back(p + map + ".ThreadCount = " + (alloc ? "3." : "0."));
        cbtLines.push_back(p + map + ".BytesRead = 0.");
        cbtLines.push_back(p + map + ".AllocatedBlocks = 0.");
        cbtLines.push_back(p + map + ".OpenCallback.Time = " + (alloc ? "11." : "0."));
        cbtLines.push_back(p + map + ".OpenCallback.Calls = " + (alloc ? "12." : "0."));
        for (const char* cb : {"ReadCallback", "CloseCallback"}) {
            cbtLines.push_back(p + map + "." + cb + ".Time = 0.");
            cbtLines.push_back(p + map + "." + cb + ".Calls = 0.");
        }
    }
    // The volume thread fields are untouched in the record, so the loops state names and order
    // alone, with 0 for every value. A callback gives a time line and then a calls line.
    for (const char* f : {"TotalTime", "TimeWaitingForBlocks", "BytesRead", "BytesWritten", "BytesUnmapped",
                          "FindAllocatedExtentTime"})
        cbtLines.push_back(p + "VolumeThreadStatistics." + f + " = 0.");
    for (const char* cb : {"OpenCallback", "ReadCallback", "ReadAdviseCallback", "WriteCallback", "UnmapCallback",
                           "FlushCallback", "CloseCallback"}) {
        cbtLines.push_back(p + "VolumeThreadStatistics." + cb + ".Time = 0.");
        cbtLines.push_back(p + "VolumeThreadStatistics." + cb + ".Calls = 0.");
    }
    // Here the 71 to 74 from the record meet their printed labels. MaxHashingThreadsUsed and
    // UsedReadParentExtents are the other two fields with a value.
    cbtLines = cbtLines + Lines{p + "HashThreadStatistics.TotalTime = 0.",
                                p + "HashThreadStatistics.TimeWaitingForBlocks = 0.",
                                p + "HashThreadStatistics.ChunksHashed = 0.",
                                p + "HashThreadStatistics.MaxHashingThreadsUsed = 4.",
                                p + "ObjectThreadStatistics.TotalTime = 0.",
                                p + "ObjectThreadStatistics.TimeWaitingForBlocks = 0.",
                                p + "ObjectThreadStatistics.FullGetSectionManifestTime = 71.",
                                p + "ObjectThreadStatistics.GetSectionManifestTime = 72.",
                                p + "ObjectThreadStatistics.MatchSectionManifestTime = 0.",
                                p + "ObjectThreadStatistics.FullGetSectionChunksTime = 73.",
                                p + "ObjectThreadStatistics.GetSectionChunksTime = 74.",
                                p + "ObjectThreadStatistics.StoreSectionTime = 0.",
                                p + "ObjectThreadStatistics.ReadBytesTime = 0.",
                                p + "ObjectThreadStatistics.CloneExtentTime = 0.",
                                p + "RandomReadStatistics.UsedReadParentExtents = true.",
                                p + "RandomReadStatistics.SeekToReadBytesTime = 0.",
                                p + "RandomReadStatistics.ReadBytesTime = 0.",
                                p + "RandomReadStatistics.SeekToReadParentExtentsTime = 0.",
                                p + "RandomReadStatistics.ReadParentExtentTime = 0."};
    rows.push_back({"changed-block statistics of a backup with one object", kInfo,
                    [cbt](Ctx ctx) { DUMP(rDbgPrv_LogCBTStatisticsType, cbt.get()); }, cbtLines});

    // Three fields get values and the rest stay 0. The write-append time is 3 and the close time
    // 6, and close is printed ahead of it, so the dump's own order is checked and not just the set
    // of lines.
    auto serverSp = make<OSCMN_sServerScratchPadStatisticsType>();
    serverSp->ScratchPadWriteAppendTotalMicroseconds = 3;
    serverSp->ScratchPadCloseTotalMicroseconds = 6;
    serverSp->RecordsWritten = 13;
    // The sequence the lines must have. It has to be kept by hand, as Open stands before Locate
    // and so no sorting by name gives it.
    const char* order[] = {"TotalTimeInWriting",
                           "TotalTimeInReading",
                           "ScratchPadCloseTotalMicroseconds",
                           "ScratchPadCreateTotalMicroseconds",
                           "ScratchPadOpenTotalMicroseconds",
                           "ScratchPadLocateTotalMicroseconds",
                           "ScratchPadReadTotalMicroseconds",
                           "ScratchPadStatTotalMicroseconds",
                           "ScratchPadSyncTotalMicroseconds",
                           "ScratchPadTruncateTotalMicroseconds",
                           "ScratchPadWriteAppendTotalMicroseconds",
                           "ScratchPadWriteInPlaceTotalMicroseconds",
                           "ScratchPadTotalMicroseconds",
                           "PhysicalBytesWritten",
                           "PhysicalBytesRead",
                           "LogicalBytesWritten",
                           "LogicalBytesRead",
                           "RecordsWritten",
                           "RecordsRead"};
    Lines spLines = {entry("rDbgPrv_LogServerScratchPadStatisticsType")};
    for (const char* f : order) {
        // A std::string, so that the comparisons below compare characters; == on two const char
        // pointers would compare addresses.
        const std::string name = f;
        const char* v = name == "ScratchPadWriteAppendTotalMicroseconds" ? "3"
                        : name == "ScratchPadCloseTotalMicroseconds"     ? "6"
                        : name == "RecordsWritten"                       ? "13"
                                                                         : "0";
        spLines.push_back("ServerScratchPadStatistics." + name + " = " + v + ".");
    }
    rows.push_back({"server scratchpad statistics in their own order", kInfo,
                    [serverSp](Ctx ctx) { DUMP(rDbgPrv_LogServerScratchPadStatisticsType, serverSp.get()); },
                    spLines});
    return rows;
}

// Expected dump of the caps record built in credentials_and_object_rows(). The two functions agree
// by hand: a field set there needs its exception here, since everything else is listed as No or 0.
Lines server_capabilities_lines() {
    Lines out = {entry("rDbgPrv_LogServerCapabilitiesType"), "ServerCapabilities RECORD:"};
    // Appends one flag line in the usual form, with a blank on both sides of the colon. It writes
    // into out by reference, so the order of the calls is the order of the lines.
    auto flag = [&out](const std::string& label, bool value) { out.push_back(label + " : " + (value ? "Yes" : "No")); };
    for (const char* f : {"SupportUserDataSizeQuotas", "SupportDedupedDataSizeOnDiskQuotas",
                          "SupportPerStoreEncryptedStorage", "SupportClientPermissions", "SupportDedupeStoreSelection",
                          "SupportObjectCopy", "SupportObjectCopyDestinationCredentials"})
        flag(f, std::string(f) == "SupportObjectCopy");
    // Writes the nine lines of one mode set and takes the differences between the sets from the
    // record's name. The plain and the teaming names both contain VariableBlock, FixedBlock or
    // NoDedupe, so one lambda serves all six sets.
    auto modes = [&](const std::string& record) {
        const bool variable = record.find("VariableBlock") != std::string::npos;
        const bool noDedupe = record.find("NoDedupe") != std::string::npos;
        flag(record + ".SupportLowBWWrite", false);
        // The no-dedupe sets use the label SupportHighWWrite where the others have
        // SupportHighBWWrite. They are also the sets with this flag on, so label and value both
        // hang on noDedupe.
        flag(record + (noDedupe ? ".SupportHighWWrite" : ".SupportHighBWWrite"), noDedupe);
        flag(record + ".SupportLowBWRead", false);
        flag(record + ".SupportHighBWRead", false);
        // For the variable-block sets the raw write line has no blank before the colon, so it
        // cannot go through flag(). The record sets this flag for both variable sets, hence the
        // fixed Yes.
        if (variable)
            out.push_back(record + ".SupportRawWrite: Yes");
        else
            flag(record + ".SupportRawWrite", false);
        for (const char* f : {".SupportRawRead", ".SupportCloneExtent", ".SupportLowBWReadParentExtent",
                              ".SupportHighBWReadParentExtent"})
            flag(record + f, false);
    };
    // Order matters: the plain sets come after the first seven flags, and the teaming sets follow
    // SupportTeamingObjectCopy in the same variable, fixed, none order.
    for (const char* m : {"VariableBlock", "FixedBlock", "NoDedupe"})
        modes(std::string("SupportDataSessionModesForStorageMode") + m);
    for (const char* f :
         {"SupportJobReference", "SupportClientCredentialsProductVersion", "SupportClientCredentialsPassword",
          "SupportSecureSessionMode", "SupportListIncreasingOrder", "SupportKeyTaglistExtendedCharSet",
          "SupportNegativeTaglistFilter", "SupportModifyServerProperties", "SupportClientPermissionsManagement",
          "SupportListCounts", "SupportSecureErase", "SupportScratchPad", "SupportScratchPadRedundancy",
          "SupportScratchPadOpenParent", "SupportWIPCopy", "SupportVerifyExtent", "SupportObjectStoreServerManagement",
          "SupportFastRandomReadParentExtents", "SupportFastCloneExtent", "SupportTeaming", "SupportTeamingObjectCopy"})
        flag(f, std::string(f) == "SupportScratchPadOpenParent");
    for (const char* m : {"VariableBlock", "FixedBlock", "NoDedupe"})
        modes(std::string("SupportTeamingDataSessionModesForStorageMode") + m);
    for (const char* f : {"SupportTeamingAddTeamMembers", "SupportTeamingRemoveTeamMembers",
                          "SupportTeamingDegradedOperation", "SupportTeamingRedundancy"})
        flag(f, false);
    // From here on the lines are limits, written with an equals sign where the flags have a colon.
    // These nine are 0 in the record.
    for (const char* f : {"MaximumObjectStoresPerListIteration", "MaximumObjectsPerListIteration",
                          "MaximumObjectsPerObjectStore", "MaximumJobsPerListIteration", "MaximumMetadataSizePerObject",
                          "MaximumMetadataSizePerListIteration", "MaximumDatabaseSizePerObjectStore",
                          "MaximumJobRetentionPeriod", "MaximumClientsPermissionsPerListIteration"})
        out.push_back(std::string(f) + " = 0");
    for (const char* f : {"MinimumHighBandwidthDataBufferSize", "MaximumHighBandwidthDataBufferSize",
                          "MinimumLowBandwidthDataBufferSize", "MaximumLowBandwidthDataBufferSize",
                          "MinimumRawReadWriteNominalSectionSize", "MaximumRawReadWriteNominalSectionSize",
                          "MinimumRawReadWriteOverlappingSections", "MaximumRawReadWriteOverlappingSections"})
        out.push_back(std::string(f) + " = " + (std::string(f) == "MinimumLowBandwidthDataBufferSize" ? "1024" : "0"));
    for (const char* f : {"MaximumFixedChunkSize", "MaximumOpenParentsPerCloneSession",
                          "MaximumParentObjectExtentsPerCloneRequest", "MaximumCommandSessions",
                          "MaximumOriginCopySessions", "MaximumDataSessions", "MinimumProtocolVersion",
                          "MaximumProtocolVersion", "MaximumRegionsPerGetExtentRegionsIteration"}) {
        const std::string name = f;
        // Two limits of this group are set in the record: 64 data sessions and protocol version 4
        // as the minimum. The maximum version is 0 and so below the minimum, and the dump prints
        // both as they are.
        out.push_back(name + " = " + (name == "MaximumDataSessions" ? "64" : name == "MinimumProtocolVersion" ? "4" : "0"));
    }
    return out;
}

std::vector<Row> credentials_and_object_rows() {
    std::vector<Row> rows;
    auto creds = std::make_shared<OSCMN_sCredentialsType>(credentials());
    rows.push_back({"credentials: password masked, its true size shown", kInfo,
                    [creds](Ctx ctx) { DUMP(rDbgPrv_LogCredentialsType, creds.get()); }, vz_credentials_lines()});
    // The hash has 12 characters, and that size is shown while the hash itself is replaced by
    // asterisks. Here the size line comes first, whereas the credentials put the text line first.
    auto secure = make<OSCMNI_sCredentialsSecureModeType>();
    secure->ClientCredentials = credentials();
    set_string(secure->PasswordSecureModeHashed, "c2VjcmV0aGFz");
    rows.push_back({"secure-mode credentials: size before the masked hash", kInfo,
                    [secure](Ctx ctx) { DUMP(rDbgPrv_LogCredentialsSecureModeType, secure.get()); },
                    Lines{entry("rDbgPrv_LogCredentialsSecureModeType")} + vz_credentials_lines() +
                        Lines{"PasswordSecureModeHashed.StringSize = 12", "PasswordSecureModeHashed.String = ******"}});
    // PasswordClearTextString is filled, yet the expected lines end with the nested credentials:
    // neither the clear text nor its size may reach the log.
    auto internal = make<OSCLT_sCredentialsInternalType>();
    internal->ClientCredentials = credentials();
    set_text(internal->PasswordClearTextString, internal->PasswordClearTextStringSize, "clear");
    rows.push_back({"internal credentials: the credentials only", kInfo,
                    [internal](Ctx ctx) { DUMP(rDbgPrv_LogCredentialsInternalType, internal.get()); },
                    Lines{entry("rDbgPrv_LogCredentialsInternalType")} + vz_credentials_lines()});
    // The key holds the bytes C0 to FF, 64 different values, so a part of it printed as hex would
    // be easy to spot. Length and iteration count are shown, the key just as a mask.
    auto ancillaries = make<OSCMNI_sSecureSessionAncilliariesType>();
    ancillaries->KeyLength = 64;
    for (unsigned i = 0; i < 64; ++i) ancillaries->Key[i] = static_cast<std::uint8_t>(0xC0 + i);
    ancillaries->HashingIterations = 10000;
    rows.push_back({"secure-session data: no key byte", kInfo,
                    [ancillaries](Ctx ctx) { DUMP(rDbgPrv_LogSecureSessionAncilliariesType, ancillaries.get()); },
                    {entry("rDbgPrv_LogSecureSessionAncilliariesType"), "KeyLength = 64", "Key = ******",
                     "HashingIterations = 10000"}});

    // One record feeds three rows: the address with its port, the address alone and the same text
    // as a plain string. The labels differ, while text and size come out the same.
    auto addressPort = make<OSCMN_sAddressPortType>();
    set_string(addressPort->Address, "10.1.2.3");
    addressPort->PortNumber = 9387;
    rows.push_back({"address and port", kInfo,
                    [addressPort](Ctx ctx) { DUMP(rDbgPrv_LogAddressPortType, addressPort.get()); },
                    {entry("rDbgPrv_LogAddressPortType"), "ServerAddress RECORD:", "Address.String = 10.1.2.3",
                     "Address.StringSize = 8", "PortNumber = 9387"}});
    rows.push_back({"address", kInfo, [addressPort](Ctx ctx) { DUMP(rDbgPrv_LogAddressType, &addressPort->Address); },
                    {entry("rDbgPrv_LogAddressType"), "ServerAddress RECORD:", "String = 10.1.2.3", "StringSize = 8"}});
    auto small = make<OSCLT_sSessionOptionsType>();
    set_text(small->HashCollectionFile.String, small->HashCollectionFile.StringSize, "/tmp/h");
    rows.push_back({"path name", kInfo, [small](Ctx ctx) { DUMP(rDbgPrv_LogPathnameType, &small->HashCollectionFile); },
                    {entry("rDbgPrv_LogPathnameType"), "Pathname.String = /tmp/h, pPathname.StringSize = 6"}});
    auto tags = make<OSCMN_sTagListType>();
    set_text(tags->String, tags->StringSize, "a b");
    rows.push_back({"tag list", kInfo, [tags](Ctx ctx) { DUMP(rDbgPrv_LogTagListType, tags.get()); },
                    {entry("rDbgPrv_LogTagListType"), "pTagList.String = a b, pTagList.StringSize = 3"}});
    rows.push_back({"string", kInfo, [addressPort](Ctx ctx) { DUMP(rDbgPrv_LogStringType, &addressPort->Address); },
                    {entry("rDbgPrv_LogStringType"), "pString.String = 10.1.2.3, pString.StringSize = 8"}});
    // pBufferLocation is null although the size says 4096. The dumper prints the pointer, which
    // glibc shows as (nil), and must not read through it.
    auto buffer = make<OSCMN_sBufferType>();
    buffer->BufferSize = 4096;
    rows.push_back({"buffer: its address, never its contents", kInfo,
                    [buffer](Ctx ctx) { DUMP(rDbgPrv_LogBufferType, buffer.get()); },
                    {entry("rDbgPrv_LogBufferType"), "pBuffer.BufferSize = 4096, pBuffer.pBufferLocation = (nil)"}});
    // 256 characters with no NUL behind them. A plain %s would run on past the field, so the
    // dumper has to stop at the field's size.
    auto fullKey = make<OSCMN_sKeyType>();
    std::memset(fullKey->String, 'k', sizeof fullKey->String);  // no terminating NUL
    fullKey->StringSize = 256;
    rows.push_back({"key filling its field is read within 256 characters", kInfo,
                    [fullKey](Ctx ctx) { DUMP(rDbgPrv_LogKeyType, fullKey.get()); },
                    {entry("rDbgPrv_LogKeyType"), "pKey.String = " + std::string(256, 'k') + ", pKey.StringSize = 256"}});
    // Newline, backslash and the escape character come out as \x0A, \x5C and \x1B, so text from an
    // appliance cannot start a log line of its own. The size of 22 counts the raw characters, not
    // the longer escaped form.
    auto forged = make<OSCMN_sKeyType>();
    set_string(*forged, "a\nfake : Ln 1 : line\\\x1b");
    rows.push_back({"appliance text is escaped", kInfo, [forged](Ctx ctx) { DUMP(rDbgPrv_LogKeyType, forged.get()); },
                    {entry("rDbgPrv_LogKeyType"),
                     "pKey.String = a\\x0Afake : Ln 1 : line\\x5C\\x1B, pKey.StringSize = 22"}});
    // The date goes by value, so the lambda needs no capture. 3 April prints as 3/4/2021, and the
    // time 9:05:07 as 9:5:7.
    rows.push_back({"date: day first, no leading zeros", kInfo,
                    [](Ctx ctx) { DUMP(rDbgPrv_LogDateTypeRecord, date(3, 4, 2021, 9, 5, 7)); },
                    date_lines(" 3/4/2021 9:5:7 ")});

    // Flags print in two ways: MaskOutSignals as the number 1, the others as yes or no. The team
    // members inside are blank and give their three lines in the middle of the options.
    auto options = make<OSCLT_sSessionOptionsType>();
    options->ThreadCount = 8;
    options->SocketConnectRetries = 3;
    options->MinProtocolVersion = 4;
    options->MaxProtocolVersion = 11;
    options->MaskOutSignals = true;
    options->AllowDegradedOperation = true;
    options->TeamMemberUTCSpreadThresholdSeconds = 30;
    options->HashCollectionFile = small->HashCollectionFile;
    // A single hook is set, and a single hook line is expected at the end: hooks that are 0 leave
    // no line.
    options->Hooks[3] = 7;
    rows.push_back({"session options with only Hooks[3] set", kInfo,
                    [options](Ctx ctx) { DUMP(rDbgPrv_LogSessionOptionsType, options.get()); },
                    Lines{entry("rDbgPrv_LogSessionOptionsType"), "SessionOptions RECORD:",
                          "BodyPayloadCompressionDisabled : no.", "ThreadCount : 8.", "SocketConnectRetries : 3.",
                          "SocketPollTimeoutMilliseconds : 0.", "SocketSndRcvTimeoutMilliseconds : 0.",
                          "MinProtocolVersion : 4.", "MaxProtocolVersion : 11.", "MaskOutSignals : 1.",
                          "PayloadChecksumsDisabled : no.", "AllowDegradedOperation : yes."} +
                        blank_team_members_lines() +
                        Lines{"AllowReadHoles : no.", "ImplicitFlushFrequency : 0.", entry("rDbgPrv_LogPathnameType"),
                              "Pathname.String = /tmp/h, pPathname.StringSize = 6", "StubbedOutWrites : no.",
                              "TeamMemberUTCSpreadThresholdSeconds : 30.", "Hooks[3] : 7."}});

    // Id, version and the sizes have different values, so a line that took the wrong field would
    // show. Two of the three dates are left at zero, and an unset date is still printed.
    auto object = make<OSCMN_sObjectType>();
    object->Id = 5;
    object->ConfigState = OSCMN_CONFIG_STATE_FAILED_TO_CREATE;
    set_string(object->Key, "obj");
    object->Version = 2;
    object->DataSize = 100;
    object->DataStored = 50;
    object->CreationDateUTC = date(3, 4, 2021, 9, 5, 7);
    object->StorageMode = {OSCMN_DEDUPEMODE_VARIABLE_BLOCK_DEDUPE, 0};
    set_text(object->TagList.String, object->TagList.StringSize, "a b");
    object->ObjectTeaming.CreationTeamMemberBitMask = 1;
    // Printed as f0, without the 16-digit padding that the team member masks of the same object
    // have.
    object->VariableBlockScratchPadBitMask = 0xf0;
    object->ScratchPadSizeOnDisk = 7;
    const Lines zeroDate = date_lines(" 0/0/0 0:0:0 ");
    const std::string zeroUuid = "00000000000000000000000000000000";
    // The dump mixes two styles. Dates, storage mode, tags and teaming go through their own
    // dumpers and bring an entry line; the configuration state is a label line and a text line
    // with no entry line between them.
    rows.push_back({"object in configuration state 2", kInfo,
                    [object](Ctx ctx) { DUMP(rDbgPrv_LogObjectType, object.get()); },
                    Lines{entry("rDbgPrv_LogObjectType"), "Object.Id = 5.", "Object.ConfigState", "Failed To Create",
                          "Object.Key = obj.", "Object.Version = 2.", "Object.DataSize = 100.",
                          "Object.DataStored = 50.", "Object.CreationDateUTC."} +
                        date_lines(" 3/4/2021 9:5:7 ") + Lines{"Object.MetaLastModifiedDateUTC."} + zeroDate +
                        Lines{"Object.DataLastModifiedDateUTC."} + zeroDate +
                        Lines{"Object.StorageMode.", entry("rDbgPrv_LogStorageModeType"),
                              " Storage Mode : FixedBlockSizeUsed [0]",
                              " Storage Mode : dedupe mode [Variable Block Dedupe]", "Object.TagList.",
                              entry("rDbgPrv_LogTagListType"), "pTagList.String = a b, pTagList.StringSize = 3",
                              entry("rDbgPrv_LogObjectTeamingType"), "ObjectTeaming RECORD:",
                              "ObjectTeaming.TeamedObjectUUID = " + zeroUuid,
                              "ObjectTeaming.CreationTeamMemberBitMask = 0000000000000001.",
                              "ObjectTeaming.MetaLastModifiedUUID = " + zeroUuid,
                              "ObjectTeaming.MetaLastModifiedTeamMemberBitMask = 0000000000000000.",
                              "ObjectTeaming.DataLastModifiedUUID = " + zeroUuid,
                              "ObjectTeaming.DataLastModifiedTeamMemberBitMask = 0000000000000000.",
                              "ObjectTeaming.DataSegmentDuplication = 0.", "Object.VariableBlockScratchPadBitMask = f0",
                              "Object.FixedBlockScratchPadBitMask = 0", "Object.ScratchPadSizeOnDisk = 7."}});

    auto listFilter = make<OSCMN_sObjectListFilterType>();
    listFilter->KeyFilter.ExactMatchOnly = true;
    set_string(listFilter->KeyFilter.KeyFilter, "k");
    set_text(listFilter->TagListFilter.TagListFilter.String, listFilter->TagListFilter.TagListFilter.StringSize, "t1");
    // The same 3 April as in the date row, but this dumper prints the month first: 4/3/2021. The
    // (mm/dd/yyyy) on the line says so.
    listFilter->CreatedDatePeriodFilter.StartDate = date(3, 4, 2021, 9, 5, 7);
    listFilter->CreatedByCredentialsFilter.CredentialsFilter = credentials();
    // Filters without a value are listed too, with an empty text or zero dates. The credentials
    // filter ends in its header line, and the nested credentials dump follows.
    rows.push_back({"object list filter: dates month first", kInfo,
                    [listFilter](Ctx ctx) { DUMP(rDbgPrv_LogObjectListFilterType, listFilter.get()); },
                    Lines{entry("rDbgPrv_LogObjectListFilterType"), "Key Filter : k, ExactMatch : true.",
                          "TagList Filter : t1, AllMatchOnly : false.",
                          "NegativeTagListFilter Filter : , AllMatchOnly : false.",
                          "Created Date Filter : Start date 4/3/2021(mm/dd/yyyy) - 9:5:7(hh:mm:ss).",
                          "Created Date Filter : End date 0/0/0(mm/dd/yyyy) - 0:0:0(hh:mm:ss).",
                          "Modified Date Filter : Start date 0/0/0(mm/dd/yyyy) - 0:0:0(hh:mm:ss).",
                          "Modified Date Filter : End date 0/0/0(mm/dd/yyyy) - 0:0:0(hh:mm:ss).",
                          "CreatedByCredentialsFilter : ExactMatch: false ClientCredentials:"} +
                        vz_credentials_lines()});

    // The id arrays end at their first 0. Entries 0 to 2 are printed, entry 3 is 0 and stops the
    // walk, so the 15 at index 4 is left out; the destination array is empty and gives its heading
    // alone.
    auto copyFilter = make<OSCMN_sObjectCopyJobListFilterType>();
    copyFilter->OriginObjectCopyJobIdFilterArray[0] = 11;
    copyFilter->OriginObjectCopyJobIdFilterArray[1] = 12;
    copyFilter->OriginObjectCopyJobIdFilterArray[2] = 13;
    copyFilter->OriginObjectCopyJobIdFilterArray[4] = 15;  // after the first 0: not printed
    copyFilter->OriginServerAddressFilter.ExactMatchOnly = true;
    set_string(copyFilter->OriginServerAddressFilter.AddressFilter, "10.0.0.1");
    // Exact match is set on this credentials filter and not on the queued-from one, so true and
    // false in the two header lines cannot be swapped unseen.
    copyFilter->DestinationCredentialsFilter.ExactMatchOnly = true;
    copyFilter->DestinationCredentialsFilter.CredentialsFilter = credentials();
    copyFilter->JobStatusFilter = {true, OSCMN_JOB_STATUS_RUNNING};
    // The address and key filters in this first part print Yes or No, while the credentials,
    // queued-from address and status filters added below print true or false.
    Lines copyLines = {entry("rDbgPrv_LogObjectCopyJobListFilterType"),
                       "OriginObjectCopyJobIdFilterArray: ",
                       "ObjectCopyJobListFilter->OriginObjectCopyJobIdFilterArray[0] : 11",
                       "ObjectCopyJobListFilter->OriginObjectCopyJobIdFilterArray[1] : 12",
                       "ObjectCopyJobListFilter->OriginObjectCopyJobIdFilterArray[2] : 13",
                       "DestinationObjectCopyJobIdFilterArray: ",
                       "OriginServerAddressFilter: ExactMatch:Yes Address:10.0.0.1",
                       "OriginObjectStoreKeyFilter: ExactMatch:No ObjectStoreKey:",
                       "OriginObjectKeyFilter: ExactMatch:No ObjectKey:",
                       "DestinationServerAddressFilter: ExactMatch:No Address:",
                       "DestinationObjectStoreKeyFilter: ExactMatch:No ObjectStoreKey:",
                       "DestinationObjectKeyFilter: ExactMatch:No ObjectKey:"};
    // Three periods with two ends each give six zero dates. Each is a label line followed by the
    // two lines of the date dumper.
    for (const char* period : {"JobQueuedDatePeriodFilter", "JobStartedDatePeriodFilter", "JobStoppedDatePeriodFilter"})
        for (const char* end : {": StartDate", ": EndDate"}) copyLines = copyLines + Lines{std::string(period) + end} + zeroDate;
    // The queued-from filter holds blank credentials, and they are dumped in full: empty texts,
    // sizes of 0 and the two masks. The block is as long as the filled one below it.
    copyLines = copyLines + Lines{"JobQueuedFromCredentialsFilter: ExactMatch: false ClientCredentials:"} +
                credentials_lines("", 0, "", 0, 0, 0) +
                Lines{"DestinationCredentialsFilter: ExactMatch: true ClientCredentials:"} + vz_credentials_lines() +
                Lines{"JobQueuedFromAddressFilter: ExactMatch: false Address: ", "JobStatusFilter: Match: true Status: ",
                      entry("rDbgPrv_LogJobStatusType"), "Running"};
    rows.push_back({"copy-job list filter with three origin ids", kInfo,
                    [copyFilter](Ctx ctx) { DUMP(rDbgPrv_LogObjectCopyJobListFilterType, copyFilter.get()); },
                    copyLines});

    // A log context as the record to dump. It is separate from ctx, the context that receives the
    // lines.
    auto logged = make<OSCLTTBL_sLogContextType>();
    std::strcpy(logged->Label, "lbl");
    std::strcpy(logged->FileName, "/tmp/x.log");
    // i % 6 gives neighbouring slots different levels. Slot 5 has 5, slot 6 starts again at 0 and
    // slot 14, the last one printed, has 2, so a label tied to a neighbouring slot shows a wrong
    // digit.
    for (unsigned i = 0; i < OSCLT_NUM_LOG_LEVEL_SLOTS; ++i)
        logged->LogLevel.LogLevels[i] = static_cast<OSCLT_eLogLevelType>(i % 6);
    logged->MaxFileSize = 1000;
    rows.push_back({"log context", kInfo, [logged](Ctx ctx) { DUMP(rDbgPrv_LogLogContextType, logged.get()); },
                    {entry("rDbgPrv_LogLogContextType"),
                     "Log Session ID : lbl, Log File : /tmp/x.log, Level : Cmd 0 Data 1 Pln 2 Chk 3 Stat 4 Bid 5 TmC 0 "
                     "TmD 1 TxC 2 TxD 3, CMapC 4, VaZE 5, WIP 0, SP 1, CBT 2, Max log file size : 1000."}});

    // The flags set here are the ones server_capabilities_lines() lists as Yes. The variable-block
    // and no-dedupe sets get the same flag in the plain and in the teaming part, because that
    // function builds both parts with one lambda.
    auto caps = make<OSCMN_sServerCapabilitiesType>();
    caps->SupportObjectCopy = true;
    caps->SupportDataSessionModesForStorageModeVariableBlock.SupportRawWrite = true;
    caps->SupportTeamingDataSessionModesForStorageModeVariableBlock.SupportRawWrite = true;
    caps->SupportDataSessionModesForStorageModeNoDedupe.SupportHighBWWrite = true;
    caps->SupportTeamingDataSessionModesForStorageModeNoDedupe.SupportHighBWWrite = true;
    caps->SupportScratchPadOpenParent = true;
    caps->MinimumLowBandwidthDataBufferSize = 1024;
    caps->MaximumDataSessions = 64;
    caps->MinimumProtocolVersion = 4;
    rows.push_back({"server capabilities in their own order", kInfo,
                    [caps](Ctx ctx) { DUMP(rDbgPrv_LogServerCapabilitiesType, caps.get()); },
                    server_capabilities_lines()});
    return rows;
}

std::vector<Row> context_rows() {
    std::vector<Row> rows;
    auto creds = std::make_shared<OSCMN_sCredentialsType>(credentials());
    // PipelineMode stays 0, which the dumper reports as invalid, so no session part of the union
    // is printed. The common fields still follow.
    auto invalid = make<OSCLTPLN_sClientPipelineContextType>();
    invalid->ThreadCount = 4;
    invalid->DataBufferSize = 1024;
    invalid->DataBufferOffset = 10;
    invalid->DataBufferObjectOffset = 4096;
    // A raw pointer that does not keep the credentials alive. The closure below therefore captures
    // creds next to the pipeline, or the dump would read freed memory.
    invalid->pClientCredentials = creds.get();
    const Lines noneMode = {entry("rDbgPrv_LogStorageModeType"), " Storage Mode : FixedBlockSizeUsed [0]",
                            " Storage Mode : dedupe mode [None]"};
    rows.push_back({"pipeline context in mode 0", kInfo,
                    [invalid, creds](Ctx ctx) { DUMP(rDbgPrv_LogClientPipelineContextType, invalid.get()); },
                    Lines{entry("rDbgPrv_LogClientPipelineContextType"), "pClientPipelineContext RECORD:",
                          "Invalid PipelineMode"} +
                        noneMode +
                        Lines{"ThreadCount = 4", "DataBufferSize = 1024", "DataBufferOffset = 10",
                              "DataBufferObjectOffset = 4096"} +
                        vz_credentials_lines() + Lines{"pTeamingDataContext: (nil)"}});

    // Holds the pipeline and the extents its raw pointer refers to in one allocation, so one
    // shared pointer keeps both alive.
    struct Clone {
        OSCLTPLN_sClientPipelineContextType pipeline;
        OSCMN_sObjectKeyExtentType extents[3];
    };
    auto clone = make<Clone>();
    // Selects the CloneExtentSession member of the union; the dumper reads the fields filled next
    // because of this value.
    clone->pipeline.PipelineMode = OSCLTPLNPRV_CLONE_EXTENT_MODE;
    auto& session = clone->pipeline.SessionUnion.CloneExtentSession;
    session.CloneExtentCacheSize = 5;
    // The third number has no line in the dump: 100, 200 and 400 are printed and 300 must be
    // missing.
    session.CloneStatistics = {100, 200, 300, 400};
    // Serves as the count of filled entries, so 3 makes the dumper list entries 0, 1 and 2.
    session.ObjectKeyExtentArrayIndex = 3;
    session.pObjectKeyExtentArray = clone->extents;
    for (unsigned i = 0; i < 3; ++i) {
        set_string(clone->extents[i].ObjectKey, ("k" + std::to_string(i)).c_str());
        clone->extents[i].ObjectExtent = {i * 10u, 10};
    }
    // The log is at DEBUG here because the pipeline has no credentials, and the line that says so
    // is not written at INFO. Thread count and buffer sizes were left at 0.
    rows.push_back({"clone-extent pipeline with three entries and no credentials", kDebug,
                    [clone](Ctx ctx) { DUMP(rDbgPrv_LogClientPipelineContextType, &clone->pipeline); },
                    Lines{entry("rDbgPrv_LogClientPipelineContextType"), "pClientPipelineContext RECORD:",
                          "PipelineMode: Clone Extent Mode", "Clone Extent Pipeline Context:",
                          "CloneExtentSession.CloneExtentCacheSize: 5",
                          "CloneExtentSession.CloneStatistics.BytesProcessedByPipeline: 100",
                          "CloneExtentSession.CloneStatistics.TotalTimeInReadPipeline: 200",
                          "CloneExtentSession.CloneStatistics.TotalD2DCommsOperatonTime: 400",
                          "CloneExtentSession.ObjectKeyExtentArrayIndex: 3",
                          "CloneExtentSession.pObjectKeyExtentArray. Entry : 0, ObjectKey : k0, ObjectExtent.Offset : "
                          "0, ObjectExtent.Size : 10",
                          "CloneExtentSession.pObjectKeyExtentArray. Entry : 1, ObjectKey : k1, ObjectExtent.Offset : "
                          "10, ObjectExtent.Size : 10",
                          "CloneExtentSession.pObjectKeyExtentArray. Entry : 2, ObjectKey : k2, ObjectExtent.Offset : "
                          "20, ObjectExtent.Size : 10"} +
                        noneMode +
                        Lines{"ThreadCount = 0", "DataBufferSize = 0", "DataBufferOffset = 0",
                              "DataBufferObjectOffset = 0", entry("rDbgPrv_LogCredentialsType"),
                              "pClientCredentials is passed as NULL in function ", "pTeamingDataContext: (nil)"}});

    // Without IsConfigured the dumper writes one line and leaves the fields alone, so the id of 2
    // is not printed.
    auto section = make<OSCLTPLNPRV_sSectionTransactionType>();
    section->SectionTransactionId = 2;
    rows.push_back({"section transaction not configured", kDebug,
                    [section](Ctx ctx) { DUMP(rDbgPrv_LogSectionTransactionType, section.get()); },
                    {entry("rDbgPrv_LogSectionTransactionType"), "Section Transaction is not configured."}});
    auto configured = std::make_shared<OSCLTPLNPRV_sSectionTransactionType>(*section);
    configured->IsConfigured = true;
    configured->SectionOffset = 4096;
    configured->SectionSize = 100;
    configured->NumChunksInSection = 3;
    configured->NumUnmatchedChunksInSection = 1;
    // The chunking context is a null pointer. Its label is written first, then the nested dumper's
    // entry line and, since the log is at DEBUG, the line about the null record.
    rows.push_back({"configured section without a chunking context", kDebug,
                    [configured](Ctx ctx) { DUMP(rDbgPrv_LogSectionTransactionType, configured.get()); },
                    {entry("rDbgPrv_LogSectionTransactionType"), "SectionTransactionId : 2.",
                     "SectionOffset : 4096, SectionSize : 100.", "NumChunksInSection : 3, NumUnmatchedChunksInSection : 1.",
                     "SectionTransactionContext.pSectionChunkingTransactionContext", entry("rDbgPrv_LogClientChunkingContextType"),
                     "pChunkingContext is passed as NULL in function "}});

    auto match = make<OSCLTPLNPRV_sMatchStoreThreadContextType>();
    match->WaitForMatchStoreThreadToJoin = true;
    match->ThreadErrorCode = -3100;
    match->SectionTransactionId = 7;
    match->SectionOffset = 8;
    match->SectionSize = 9;
    // 3 is cast to the enum to get a value without a name. The dump then writes its fallback text
    // on the line after the label.
    match->MatchStoreBufferId = static_cast<OSCLTPLNPRV_eLowBWWritePipelineBufferIdType>(3);
    rows.push_back({"match-and-store thread with buffer id 3", kInfo,
                    [match](Ctx ctx) { DUMP(rDbgPrv_LogClientMatchStoreThreadContextType, match.get()); },
                    {entry("rDbgPrv_LogClientMatchStoreThreadContextType"), "pMatchStoreThreadContext RECORD:",
                     "Wait for match store thread to join: yes", "Thread error code = -3100",
                     "Section transaction Id = 7", "Section offset = 8", "Section size = 9", "MatchStore BufferId:",
                     "Invalid match buffer id"}});

    auto chunking = make<OSCLTCHK_sChunkingContextType>();
    chunking->ChunkingTransactionId = 1;
    chunking->ByteStreamBuffer.BufferSize = 2048;
    chunking->MaximumChunks = 30;
    // 12 has no name among the operations, so the fallback text is expected. The two pointers of
    // the external chunker are unset and print as (nil).
    chunking->LastPerformedOperation = static_cast<OSCLTCHK_eOperationSequenceType>(12);
    chunking->VarFixChunkSize = 4096;
    rows.push_back({"chunking context with an unknown last operation", kInfo,
                    [chunking](Ctx ctx) { DUMP(rDbgPrv_LogClientChunkingContextType, chunking.get()); },
                    {entry("rDbgPrv_LogClientChunkingContextType"), "pChunkingContext RECORD:",
                     "ChunkingTransactionId = 1", "ByteStreamBuffer size (Bytes) = 2048", "MaximumChunks = 30",
                     "ChunkManifestRecordCount = 0", "UnmatchedChunkCount = 0", "ByteStreamBufferOffset = 0",
                     "ChunkHashedCount = 0", "LastPerformedOperation:", "Invalid last performed operation",
                     "ExternalChunker: pCallbackContext = (nil), fCallbackFunction = (nil)", "VarFixChunkSize: 4096"}});

    // Masks are written in two ways in one dump: 16 digits inside the nested routing record, and
    // 1f and 2 without padding in the bid context itself. The label LastStickyTeamMemberBitMask
    // has no blank before its equals sign.
    auto bid = make<OSCLTBID_sClientBidContextType>();
    bid->BidProperties = {1, 2, 3, 4, 5, 6, 7};
    bid->RoutingProperties = {0x3, 2};
    bid->BiddingSegmentSizeThreshold = 10;
    bid->LastBidWinnerTeamMemberBitMask = 0x1f;
    bid->LastStickyTeamMemberBitMask = 0x2;
    bid->NumSegmentsSinceLastBid = 3;
    bid->StickyLengthCounter = 4;
    bid->Random = 5;
    bid->TeamedObjectOffset = 6;
    rows.push_back({"bid context", kInfo, [bid](Ctx ctx) { DUMP(rDbgPrv_LogClientBidContextType, bid.get()); },
                    {entry("rDbgPrv_LogClientBidContextType"), "pClientBidContext RECORD:",
                     entry("rDbgPrv_LogBidPropertiesType"), "BidProperties RECORD:", "BidProperties.BidFrequency = 1.",
                     "BidProperties.BidWinnerThreshold = 2.", "BidProperties.ReroutingThreshold = 3.",
                     "BidProperties.StickyLength = 4.", "BidProperties.SpaceMeasure = 5.",
                     "BidProperties.SpaceSpreadThreshold = 6.", "BidProperties.MatureDedupeRatioSpaceAdjustment = 7.",
                     entry("rDbgPrv_LogRoutingPropertiesType"), "RoutingProperties RECORD:",
                     "RoutingProperties.RestrictToTeamMemberBitMask = 0000000000000003.",
                     "RoutingProperties.SegmentDuplication = 2.", "BiddingSegmentSizeThreshold = 10",
                     "LastBidWinnerTeamMemberBitMask = 1f", "LastStickyTeamMemberBitMask= 2",
                     "NumSegmentsSinceLastBid = 3", "StickyLengthCounter = 4", "Random = 5", "TeamedObjectOffset = 6"}});

    struct CmdTeaming {
        OSCLTTEAM_sClientTeamingCmdContextType context;
        int transportStandIn;
    };
    auto cmdTeaming = make<CmdTeaming>();
    cmdTeaming->context.TeamingMode = true;
    set_string(cmdTeaming->context.TeamedObjectStoreKey, "store");
    // The dumper looks at whether a member has a transport, not at the transport. The pointer aims
    // at an int, so it must not be read through; members 0 and 5 give an index line and the others
    // none.
    auto* standIn = reinterpret_cast<OSCLTTRN_sClientTransportCmdContextType*>(&cmdTeaming->transportStandIn);
    cmdTeaming->context.pClientTransportCmdContexts[0] = standIn;
    cmdTeaming->context.pClientTransportCmdContexts[5] = standIn;
    // The empty server address still gets its record, with an empty text, size 0 and port 0. The
    // store key goes through the key dumper and shows up with that dumper's labels.
    rows.push_back({"teaming command context with transports of members 0 and 5", kInfo,
                    [cmdTeaming](Ctx ctx) { DUMP(rDbgPrv_LogClientTeamingCmdContextType, &cmdTeaming->context); },
                    {entry("rDbgPrv_LogClientTeamingCmdContextType"), "pTeamingCmdContext RECORD:", "TeamingMode = yes",
                     entry("rDbgPrv_LogKeyType"), "pKey.String = store, pKey.StringSize = 5",
                     "InitialTeamMemberIndex = 0", entry("rDbgPrv_LogAddressPortType"), "ServerAddress RECORD:",
                     "Address.String = ", "Address.StringSize = 0", "PortNumber = 0", "FailedBootstrap = no",
                     "Team Member Index [0]", "Team Member Index [5]"}});

    // Both bit masks stay 0 while two errors are set, at indexes 7 and 12. All 64 error lines are
    // expected all the same, so the masks do not act as a filter.
    auto status = make<OSCLT_sTeamMemberConnectionStatusType>();
    status->TransportErrors[7] = -1000;
    status->TransportErrors[12] = -1404;
    status->BitMaskInconsistency = true;
    Lines statusLines = {entry("rDbgPrv_LogTeamMemberConnectionStatusType"), "TeamMemberConnectionStatus RECORD:",
                         "TeamMemberConnectionStatus.TeamMemberBitMask = 0000000000000000.",
                         "TeamMemberConnectionStatus.TeamMemberConnectionBitMask = 0000000000000000.",
                         "TeamMemberConnectionStatus.BitMaskInconsistency = yes",
                         "TeamMemberConnectionStatus.TeamMemberUTCInconsistency = no"};
    // Index and code are right-aligned, the index in 2 places and the code in 7: -1000 gets two
    // blanks in front and 0 gets six. The name in brackets follows from the code.
    for (unsigned i = 0; i < 64; ++i) {
        const char* code = i == 7 ? "  -1000 (OSCLT_ERR_INTERNAL_ERROR)"
                           : i == 12 ? "  -1404 (OSCLT_ERR_SERVER_OFFLINE)"
                                     : "      0 (OSCLT_ERR_SUCCESS)";
        statusLines.push_back("TeamMemberConnectionStatus.TransportErrors[" + std::string(i < 10 ? " " : "") +
                              std::to_string(i) + "] = " + code);
    }
    rows.push_back({"connection status prints all 64 errors whatever the masks", kInfo,
                    [status](Ctx ctx) { DUMP(rDbgPrv_LogTeamMemberConnectionStatusType, status.get()); },
                    statusLines});
    return rows;
}

std::vector<Row> map_and_list_rows() {
    std::vector<Row> rows;
    auto job = make<OSCLTCBT_sJobDescriptorType>();
    // A known enumerator that this dumper has no name for: it prints 5 (Unknown). The subtype
    // beside it does have a name, Full.
    job->JobType = OSCMN_CBT_JOB_TYPE_VOLUME_COPY;
    job->JobSubType = OSCMN_CBT_JOB_SUB_TYPE_FULL;
    job->ResumeOffsets.BytesProcessed[5] = 9;  // not printed without Resume
    // In the order object count, backup format, fixed block size, volume size and volume block
    // size, as the expected lines show. 1048576 is the volume size, 1 MiB.
    job->Format = {2, OSCMN_CBT_FORMAT_STRIPED_THIN, 64, 1048576, 4096};
    job->CheckpointInterval = 60;
    job->StreamCount = 1;
    job->MapRetrieveThreadCount = 2;
    set_text(job->AllocationMapFilePath.String, job->AllocationMapFilePath.StringSize, "/a");
    Lines jobLines = {entry("rDbgPrv_CBT_LogJobDescriptorType"), "pCBTDescriptor RECORD:",
                      " pCBTDescriptor->JobType = 5 (Unknown)", " pCBTDescriptor->JobSubType = 1 (Full)",
                      " pCBTDescriptor->Resume = false", entry("rDbgPrv_CBT_LogFormatDescriptorType"),
                      "pFormatDescriptor RECORD:", " pFormatDescriptor->ObjectCount = 2",
                      " pFormatDescriptor->BackupFormat = 3 (Striped Thin)", " pFormatDescriptor->FixedBlockSize = 64",
                      " pFormatDescriptor->VolumeSize = 1048576", " pFormatDescriptor->VolumeBlockSize = 4096",
                      " pCBTDescriptor->CheckpointInterval = 60", " pCBTDescriptor->StreamCount = 1",
                      " pCBTDescriptor->MapRetrieveThreadCount = 2",
                      " pCBTDescriptor->AllocationMapFilePath.String = /a, .StringSize = 2",
                      " pCBTDescriptor->DifferenceMapFilePath.String = , .StringSize = 0"};
    // Callbacks are printed as addresses. All are unset here, so the loops list eight members for
    // each volume and four for each map, in the order the dump must keep.
    for (const char* volume : {"SourceVolumeCallbacks", "DestinationVolumeCallbacks"})
        for (const char* f : {"pVolumeOpenContext", "fVolumeOpenCallback", "fVolumeReadCallback",
                              "fVolumeReadAdviseCallback", "fVolumeWriteCallback", "fVolumeUnmapCallback",
                              "fVolumeFlushCallback", "fVolumeCloseCallback"})
            jobLines.push_back(std::string(" pCBTDescriptor->") + volume + "." + f + " = (nil)");
    for (const char* map : {"AllocationMapCallbacks", "DifferenceMapCallbacks"})
        for (const char* f : {"pMapOpenContext", "fMapOpenCallback", "fMapReadCallback", "fMapCloseCallback"})
            jobLines.push_back(std::string(" pCBTDescriptor->") + map + "." + f + " = (nil)");
    jobLines.push_back(" pCBTDescriptor->CheckpointCallback.pCheckpointCallbackContext = (nil)");
    jobLines.push_back(" pCBTDescriptor->CheckpointCallback.fCheckpointCallback = (nil)");
    rows.push_back({"job descriptor of type 5 without resume", kInfo,
                    [job](Ctx ctx) { DUMP(rDbgPrv_CBT_LogJobDescriptorType, job.get()); }, jobLines});

    // The array lives inside the lambda, which is enough because the dump is finished when the
    // lambda returns. The index in brackets is added by the dumper; the record holds just the id
    // and the offset.
    rows.push_back({"three partition offsets", kInfo,
                    [](Ctx ctx) {
                        const OSCMNI_sScratchPadPartitionOffsetType o[3] = {{128, 0}, {255, 65536}, {767, 7}};
                        DUMP(rDbgPrv_SP_LogPartitionOffsetTypes, 3, o);
                    },
                    {entry("rDbgPrv_SP_LogPartitionOffsetTypes"), " [0] = {PartitionId = 128, Offset = 0}",
                     " [1] = {PartitionId = 255, Offset = 65536}", " [2] = {PartitionId = 767, Offset = 7}"}});
    rows.push_back({"no partition offsets", kInfo,
                    [](Ctx ctx) {
                        const OSCMNI_sScratchPadPartitionOffsetType o[1] = {{128, 0}};
                        DUMP(rDbgPrv_SP_LogPartitionOffsetTypes, 0, o);
                    },
                    {entry("rDbgPrv_SP_LogPartitionOffsetTypes")}});

    rows.push_back({"region list with a count of 0", kDebug,
                    [](Ctx ctx) {
                        const OSCLT_sTeamedObjectRegionType r[1] = {};
                        DUMP(rDbgPrv_LogTeamedObjectRegionList, r, 0);
                    },
                    {entry("rDbgPrv_LogTeamedObjectRegionList")}});
    // The missing array is reported even though the count says 5, so the pointer has to be tested
    // before the loop. At a count of 0 with an array, as in the row above, there is nothing to
    // report.
    rows.push_back({"region list given no array", kDebug,
                    [](Ctx ctx) { DUMP(rDbgPrv_LogTeamedObjectRegionList, nullptr, 5); },
                    {entry("rDbgPrv_LogTeamedObjectRegionList"), "pTeamedObjectRegions is passed as NULL in function "}});
    // The log takes errors, and a call at INFO ranks below that. Not even the entry line may be
    // written, so the expected list is empty.
    rows.push_back({"region list with the log above the call's level", OSCLT_LOG_LEVEL_ERROR,
                    [](Ctx ctx) {
                        const OSCLT_sTeamedObjectRegionType r[2] = {};
                        DUMP(rDbgPrv_LogTeamedObjectRegionList, r, 2);
                    },
                    {}});
    // A negative count must behave like 0. If it were turned into an unsigned number, the loop
    // would run far past the single element.
    rows.push_back({"client permissions list with a negative count", kDebug,
                    [](Ctx ctx) {
                        const OSCMN_sClientPermissionsType p[1] = {};
                        DUMP(rDbgPrv_LogClientPermissionsList, p, -1);
                    },
                    {entry("rDbgPrv_LogClientPermissionsList")}});
    // Both elements are dumped in full with their own entry lines. The second alone has a mask and
    // a flag set, which shows that the loop moves on and does not print the first one twice.
    rows.push_back({"consistency list of two", kInfo,
                    [](Ctx ctx) {
                        OSCLT_sObjectDataJobTeamingListConsistencyStatusType s[2] = {};
                        s[1].ListTeamMemberBitMask = 0x8;
                        s[1].JobBitMaskInconsistency = true;
                        DUMP(rDbgPrv_LogObjectDataJobTeamingListConsistencyStatusList, s, 2);
                    },
                    {entry("rDbgPrv_LogObjectDataJobTeamingListConsistencyStatusList"),
                     entry("rDbgPrv_LogObjectDataJobTeamingListConsistencyStatusType"),
                     "ObjectDataJobTeamingListConsistencyStatus RECORD:",
                     "ObjectDataJobTeamingListConsistencyStatus.ListTeamMemberBitMask = 0000000000000000.",
                     "ObjectDataJobTeamingListConsistencyStatus.TeamedDataJobUUIDInconsistency = no",
                     "ObjectDataJobTeamingListConsistencyStatus.JobBitMaskInconsistency = no",
                     "ObjectDataJobTeamingListConsistencyStatus.BitMaskInconsistency = no",
                     entry("rDbgPrv_LogObjectDataJobTeamingListConsistencyStatusType"),
                     "ObjectDataJobTeamingListConsistencyStatus RECORD:",
                     "ObjectDataJobTeamingListConsistencyStatus.ListTeamMemberBitMask = 0000000000000008.",
                     "ObjectDataJobTeamingListConsistencyStatus.TeamedDataJobUUIDInconsistency = no",
                     "ObjectDataJobTeamingListConsistencyStatus.JobBitMaskInconsistency = yes",
                     "ObjectDataJobTeamingListConsistencyStatus.BitMaskInconsistency = no"}});

    // Context, partitions and records are linked by raw pointers, and one allocation keeps them
    // together. Copying the struct would leave the links pointing into the original.
    struct Scratch {
        OSCLTSP_sScratchPadContextType context;
        OSCLTSP_sPartitionType parts[2];
        OSCLTSP_sRecordBufferType records[3];
    };
    auto sp = make<Scratch>();
    sp->context.TransportBuffer.Offset = 40;
    sp->context.TransportBuffer.RecordCount = 1;
    sp->context.WriteProcessRecordThread.Result = -1000;
    sp->context.PartitionCount = 2;
    sp->context.pPartitionList = &sp->parts[0];
    // In field order: id, last-record flag, record size, partition size, buffered list, its count,
    // modified flag and next partition. The first partition has no records and links to the
    // second.
    sp->parts[0] = {128, true, 65536, 131072, nullptr, 0, false, &sp->parts[1]};
    sp->parts[1] = {767, false, 4096, 8192, &sp->records[0], 3, true, nullptr};
    // Three records of partition 767 at offsets 0, 4096 and 8192, linked in array order. The last
    // pNext is null and ends the list, and record 1 alone is marked as modified.
    for (unsigned i = 0; i < 3; ++i) {
        sp->records[i].Header.PartitionId = 767;
        sp->records[i].Header.PartitionOffset = i * 4096u;
        sp->records[i].Header.LogicalSize = 4096;
        sp->records[i].Data.BufferSize = 4096;
        sp->records[i].Modified = i == 1;
        sp->records[i].pNext = i < 2 ? &sp->records[i + 1] : nullptr;
    }
    // Addresses change from run to run, so the expected text is made with %p from the real
    // pointer. A null pointer gives (nil) on glibc.
    auto ptr = [](const void* p) {
        char b[32];
        std::snprintf(b, sizeof b, "%p", p);
        return std::string(b);
    };
    // Deeper records are indented by more blanks: two for a partition heading, three for its
    // fields, four and five for the records. The blanks are part of the comparison.
    Lines spLines = {entry("rDbgPrv_SP_LogScratchPadContextType"), "pScratchPadContext RECORD:",
                     " pScratchPadContext.pTeamingDataContext = (nil)", " pScratchPadContext.pClientCredentials = (nil)",
                     " pScratchPadContext.TransportBuffer.Offset = 40",
                     " pScratchPadContext.TransportBuffer.RecordCount = 1",
                     " pScratchPadContext.TransportBuffer.Buffer.BufferSize = 0",
                     " pScratchPadContext.TransportBuffer.Buffer.pBufferLocation = (nil)",
                     " pScratchPadContext.SwingTransportBuffer.Offset = 0",
                     " pScratchPadContext.SwingTransportBuffer.RecordCount = 0",
                     " pScratchPadContext.SwingTransportBuffer.Buffer.BufferSize = 0",
                     " pScratchPadContext.SwingTransportBuffer.Buffer.pBufferLocation = (nil)",
                     " pScratchPadContext.ProcessRecordWriteThreadResult = -1000",
                     " pScratchPadContext.PartitionCount = 2",
                     " pScratchPadContext.pPartitionList = " + ptr(&sp->parts[0]) + ":",
                     "  pScratchPadContext.pPartitionList[0]:", "   .PartitionId = 128", "   .LastRecordRetrieved = Yes",
                     "   .RecordSize = 65536", "   .PartitionSize = 131072", "   .pBufferedRecordList = (nil)",
                     "   .BufferedRecordCount = 0", "   .Modified = No", "   .pNext = " + ptr(&sp->parts[1]),
                     "  pScratchPadContext.pPartitionList[1]:", "   .PartitionId = 767", "   .LastRecordRetrieved = No",
                     "   .RecordSize = 4096", "   .PartitionSize = 8192",
                     "   .pBufferedRecordList = " + ptr(&sp->records[0]), "   .BufferedRecordCount = 3",
                     "   .Modified = Yes", "   .pNext = (nil)"};
    // Modified reads true or false for a record but Yes or No for its partition. The third
    // record's pNext is the null that ends the list.
    for (unsigned i = 0; i < 3; ++i)
        spLines = spLines + Lines{"    pScratchPadContext.pPartitionList[1].pBufferedRecordList[" + std::to_string(i) + "]:",
                                  "     .Header.PartitionId = 767",
                                  "     .Header.PartitionOffset = " + std::to_string(i * 4096),
                                  "     .Header.StartOfRecordData = 0", "     .Header.LogicalSize = 4096",
                                  "     .Data.BufferSize = 4096", "     .Data.pBufferLocation = (nil)",
                                  std::string("     .Modified = ") + (i == 1 ? "true" : "false"),
                                  "     .pNext = " + (i < 2 ? ptr(&sp->records[i + 1]) : std::string("(nil)"))};
    rows.push_back({"scratchpad context with two partitions, the second with three records", kInfo,
                    [sp](Ctx ctx) { DUMP(rDbgPrv_SP_LogScratchPadContextType, &sp->context); }, spLines});

    struct Wip {
        OSCLTWIP_sWIPContextType context;
        OSCMNI_sWIPExtentRecordType cache[2];
    };
    auto wip = make<Wip>();
    wip->context.WIPMode = true;
    wip->context.InterceptedExtentRecordIndex = 1;
    // The record holds id, record size, offset and size, while the dump prints the record size
    // last: 767, 0, 131072 and then 65536.
    wip->context.ManifestPartition = {767, 65536, 0, 131072};
    wip->context.WIPExtentPartition = {512, 4096, 8, 16};
    wip->context.ObjectSize = 99;
    wip->context.PreviousWriteDataBufferSize = 2097152;
    // Lines below the cache part, the same in the three rows that follow. Just the cache size, the
    // null notice and the extent lines differ between those rows.
    const Lines wipTail = {"WIP Manifest Partition :", entry("rDbgPrv_LogWIPPartitionType"), "Partition Id: 767",
                           "Partition Offset: 0.", "Partition Size: 131072.", "Partition Record Size: 65536",
                           " WIP Data Partition :", entry("rDbgPrv_LogWIPPartitionType"), "Partition Id: 512",
                           "Partition Offset: 8.", "Partition Size: 16.", "Partition Record Size: 4096",
                           "ObjectOffset : 0.", "ObjectSize : 99.", "PreviousSeekFailed : No.",
                           "PreviousWriteLowBandwidthMode : No.", "PreviousWriteDataBufferSize : 2097152.",
                           "PreviousReadLowBandwidthMode : No.", "PreviousReadDataBufferSize : 0."};
    const Lines wipHead = {entry("rDbgPrv_LogWIPContextType"), "WIPMode : Yes.", "WIPWriteMode : No.",
                           "WIPInterceptWrite : No.", "InterceptedExtentRecordIndex : 1."};
    // A null cache pointer and a cache of size 0 are told apart: here an extra line says NULL, and
    // in the next row it is missing.
    rows.push_back({"work in progress without an extent cache", kInfo,
                    [wip](Ctx ctx) { DUMP(rDbgPrv_LogWIPContextType, &wip->context); },
                    wipHead + Lines{"ExtentRecordCacheSize : 0.", "pExtentRecordCache : NULL."} + wipTail});
    // Copied from wip, whose cache pointer is still null, and then pointed at its own cache. A
    // copy of a struct with the pointer already set would refer to the cache of the other struct.
    auto cached = std::make_shared<Wip>(*wip);
    cached->context.pExtentRecordCache = cached->cache;
    rows.push_back({"work in progress with an empty cache", kInfo,
                    [cached](Ctx ctx) { DUMP(rDbgPrv_LogWIPContextType, &cached->context); },
                    wipHead + Lines{"ExtentRecordCacheSize : 0."} + wipTail});
    auto twoCached = std::make_shared<Wip>(*wip);
    twoCached->context.pExtentRecordCache = twoCached->cache;
    // Both entries count, although the first is all zeros; the dump goes by the size and does not
    // look for filled entries.
    twoCached->context.ExtentRecordCacheSize = 2;
    twoCached->cache[1] = {4096, 8192, 512};
    rows.push_back({"work in progress with two cached extents", kInfo,
                    [twoCached](Ctx ctx) { DUMP(rDbgPrv_LogWIPContextType, &twoCached->context); },
                    wipHead +
                        Lines{"ExtentRecordCacheSize : 2.", "WIP Extent Record : 0.", entry("rDbgPrv_LogWIPExtentRecordType"),
                              "LogicalOffset : 0, PhysicalOffset : 0, Size : 0.", "WIP Extent Record : 1.",
                              entry("rDbgPrv_LogWIPExtentRecordType"),
                              "LogicalOffset : 4096, PhysicalOffset : 8192, Size : 512."} +
                        wipTail});

    auto dataInfo = make<OSCTMAP_sDataObjectInfoType>();
    set_string(dataInfo->CatalogObjectKey, "cat");
    set_string(dataInfo->DataObjectKey, "cat.data3");
    dataInfo->DataObjectID = 3;
    rows.push_back({"catalogue-map data object", kInfo,
                    [dataInfo](Ctx ctx) { DUMP(rDbgPrv_CatMap_LogDataObjectInfoType, dataInfo.get()); },
                    {entry("rDbgPrv_CatMap_LogDataObjectInfoType"), "DataInfo.Version = 0.", "DataInfo.CatalogKey = cat.",
                     "DataInfo.DataKey = cat.data3.", "DataInfo.DataObjectID = 3."}});
    auto catalog = make<OSCTMAP_sCatalogObjectInfoType>();
    set_string(catalog->CatalogObjectKey, "cat");
    catalog->DataObjectCount = 4;
    catalog->ExtentRecordCount = 10;
    catalog->LogicalObjectSize = 1 << 20;
    rows.push_back({"catalogue-map catalog object", kInfo,
                    [catalog](Ctx ctx) { DUMP(rDbgPrv_CatMap_LogCatalogObjectInfoType, catalog.get()); },
                    {entry("rDbgPrv_CatMap_LogCatalogObjectInfoType"), "CatalogInfo.Version = 0.",
                     "CatalogInfo.Key = cat.", "CatalogInfo.DataObjectCount = 4.", "CatalogInfo.ExtentRecordVersion = 0.",
                     "CatalogInfo.ExtentRecordCount = 10.", "CatalogInfo.LogicalObjectSize = 1048576."}});
    auto file = make<OSCTMAP_sFileInfoType>();
    // All 32 characters are significant, so the dumper has to limit what it reads instead of
    // looking for an end mark. The parent id below is short and ends at its first zero byte.
    std::memcpy(file->FileNodeId.NodeID, "0123456789abcdef0123456789ABCDEF", 32);  // no NUL
    std::memcpy(file->ParentNodeId.NodeID, "parent", 6);
    set_string(file->LeafName, "leaf.txt");
    auto& stat = file->StatInfoMeta;
    set_string(stat.FSIdentifier, "ext4");
    stat.Device = 1;
    stat.Inode = 2;
    stat.NumLinks = 3;
    // Written in octal here; the dump prints decimal, and 0644 is 6 * 64 + 4 * 8 + 4 = 420.
    stat.Mode = 0644;
    stat.Uid = 5;
    stat.Gid = 6;
    stat.RDevice = 7;
    stat.Size = 8;
    stat.BlockSize = 9;
    stat.NumBlocks = 10;
    stat.ATime = 11;
    // Set before MTime but printed after it. The values 12 and 13 make the order in the expected
    // lines visible.
    stat.CTime = 12;
    stat.MTime = 13;
    // This -14 and the -19 of AllocationSize must come out with their sign, so these fields have
    // to be printed as signed numbers.
    stat.CreationTime = -14;
    stat.LastAccessTime = 15;
    stat.LastWriteTime = 16;
    stat.ChangeTime = 17;
    stat.FileAttributes = 18;
    stat.AllocationSize = -19;
    stat.EndOfFile = 20;
    stat.NumberOfLinks = 21;
    stat.DeletePending = true;
    stat.Blob.BufferSize = 22;
    // The file dumper calls the stat dumper, whose entry line follows the leaf name. The file
    // system label is joined without a dot, and its size of 4 stands in brackets behind the text.
    rows.push_back({"catalogue-map file with a full-width node id", kInfo,
                    [file](Ctx ctx) { DUMP(rDbgPrv_CatMap_LogFileInfoType, file.get()); },
                    {entry("rDbgPrv_CatMap_LogFileInfoType"), "FileInfo.FileNodeId = 0123456789abcdef0123456789ABCDEF.",
                     "FileInfo.ParentNodeId = parent.", "FileInfo.LeafName = leaf.txt.",
                     entry("rDbgPrv_CatMap_LogStatInfoMetaType"), "StatInfoMeta.Version = 0.",
                     "StatInfoMetaFSIdentifier = ext4 (4).", "StatInfoMeta.Device = 1.", "StatInfoMeta.Inode = 2.",
                     "StatInfoMeta.NumLinks = 3.", "StatInfoMeta.Mode = 420.", "StatInfoMeta.Uid = 5.",
                     "StatInfoMeta.Gid = 6.", "StatInfoMeta.RDevice = 7.", "StatInfoMeta.Size = 8.",
                     "StatInfoMeta.BlockSize = 9.", "StatInfoMeta.NumBlocks = 10.", "StatInfoMeta.ATime = 11.",
                     "StatInfoMeta.MTime = 13.", "StatInfoMeta.CTime = 12.", "StatInfoMeta.CreationTime = -14.",
                     "StatInfoMeta.LastAccessTime = 15.", "StatInfoMeta.LastWriteTime = 16.",
                     "StatInfoMeta.ChangeTime = 17.", "StatInfoMeta.FileAttributes = 18.",
                     "StatInfoMeta.AllocationSize = -19.", "StatInfoMeta.EndOfFile = 20.",
                     "StatInfoMeta.NumberOfLinks = 21.", "StatInfoMeta.DeletePending = Yes.",
                     "StatInfoMeta.Blob.BufferSize = 22."}});
    auto path = make<OSCTMAP_sFilePathType>();
    set_text(path->String, path->StringSize, "dir/leaf");
    rows.push_back({"catalogue-map path", kInfo, [path](Ctx ctx) { DUMP(rDbgPrv_CatMap_LogFilePathType, path.get()); },
                    {entry("rDbgPrv_CatMap_LogFilePathType"), "pFilePath.String = dir/leaf, pFilePath.StringSize = 8"}});

    struct CatMap {
        OSCLTCTMAP_sCatMapContextType context;
        OSCTMAP_sExtentRecordType cache[3];
    };
    auto catMap = make<CatMap>();
    catMap->context.pExtentRecordCache = catMap->cache;
    catMap->context.NumberExtentRecordCached = 2;
    catMap->context.CurrentExtentRecordCacheIndex = 1;
    catMap->context.StartExtentRecordIndex = 100;
    catMap->cache[1] = {10, 20, 30, 4, 50};
    catMap->cache[2] = {99, 99, 99, 9, 99};  // beyond the cached count
    // The walk starts at cache element 0 and takes NumberExtentRecordCached of them. Neither the
    // current index of 1 nor the start index of 100 moves it.
    rows.push_back({"catalogue-map context with two cached records", kInfo,
                    [catMap](Ctx ctx) { DUMP(rDbgPrv_CatMap_LogCatMapContextType, &catMap->context); },
                    {entry("rDbgPrv_CatMap_LogCatMapContextType"), "pCatMapContext RECORD:",
                     "pCatMapContext.NumberExtentRecordCached = 2.", "pCatMapContext.CurrentExtentRecordCacheIndex = 1.",
                     "pCatMapContext.StartExtentRecordIndex = 100.", entry("rDbgPrv_CatMap_LogExtentRecordType"),
                     "ExtentRecord.LogicalOffset = 0.", "ExtentRecord.ExtentSize = 0.", "ExtentRecord.ExtentStored = 0.",
                     "ExtentRecord.DataObjectID = 0.", "ExtentRecord.DataObjectOffset = 0.",
                     entry("rDbgPrv_CatMap_LogExtentRecordType"), "ExtentRecord.LogicalOffset = 10.",
                     "ExtentRecord.ExtentSize = 20.", "ExtentRecord.ExtentStored = 30.", "ExtentRecord.DataObjectID = 4.",
                     "ExtentRecord.DataObjectOffset = 50."}});
    return rows;
}

// One day's piece of a throttle line. The blank after the closing bracket belongs to it and stays
// at the end of the line after Saturday.
std::string window_entry(const char* day, const char* active, std::uint64_t bps, const char* window) {
    return std::string("[") + day + ", Active : " + active + ", BandwidthThrottleBytesPerSecond : " +
           std::to_string(bps) + ", Window : " + window + "] ";
}

std::vector<Row> job_and_policy_rows() {
    std::vector<Row> rows;
    const char* days[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    auto throttle = make<OSCMN_sThrottlePolicyType>();
    throttle->GeneralBandwidthThrottleBytesPerSecond = 1000;
    // Index 1 is Monday, as the days count from Sunday. The fields are active, bytes per second,
    // start hour and minute, end hour and minute: 500 bytes per second from 8:30 to 17:05.
    throttle->PrimaryWeekdayThrottleWindowArray[1] = {true, 500, 8, 30, 17, 5};
    std::string primary, secondary;
    // Joins the seven days into a single log line per array. Hours and minutes are padded to two
    // places with a blank, so 17:05 reads 17: 5.
    for (int d = 0; d < 7; ++d) {
        primary += d == 1 ? window_entry(days[d], "Yes", 500, " 8:30, 17: 5") : window_entry(days[d], "No", 0, " 0: 0,  0: 0");
        secondary += window_entry(days[d], "No", 0, " 0: 0,  0: 0");
    }
    rows.push_back({"throttle policy: a line of seven windows per array", kInfo,
                    [throttle](Ctx ctx) { DUMP(rDbgPrv_LogThrottlePolicyTypeRecord, throttle.get()); },
                    {entry("rDbgPrv_LogThrottlePolicyTypeRecord"),
                     " Throttle Policy : GeneralBandwidthThrottleBytesPerSecond-[1000]",
                     entry("rDbgPrv_LogThrottleWindowArrayType"), primary, entry("rDbgPrv_LogThrottleWindowArrayType"),
                     secondary}});
    auto blackout = make<OSCMN_sBlackoutPolicyType>();
    blackout->IsBlackoutNowOverrideInPlace = true;
    // Index 6 is Saturday, the last day, and it is set in the secondary array. The throttle row
    // fills a window of the primary array, so between them both positions are seen with a value.
    blackout->SecondaryWeekdayBlackoutWindowArray[6] = {true, 23, 0, 23, 59};
    std::string bPrimary, bSecondary;
    // Blackout windows have no bandwidth field, so window_entry() does not fit and the pieces are
    // built here.
    for (int d = 0; d < 7; ++d) {
        bPrimary += std::string("[") + days[d] + ", Active : No, Window :  0: 0,  0: 0] ";
        bSecondary += d == 6 ? std::string("[Saturday, Active : Yes, Window : 23: 0, 23:59] ")
                             : std::string("[") + days[d] + ", Active : No, Window :  0: 0,  0: 0] ";
    }
    rows.push_back({"blackout policy", kInfo,
                    [blackout](Ctx ctx) { DUMP(rDbgPrv_LogBlackoutPolicyTypeRecord, blackout.get()); },
                    {entry("rDbgPrv_LogBlackoutPolicyTypeRecord"), " Blackout Policy : BlackoutNowOverrideInPlace-[Yes]",
                     entry("rDbgPrv_LogBlackoutWindowArrayType"), bPrimary, entry("rDbgPrv_LogBlackoutWindowArrayType"),
                     bSecondary}});

    // The first data job id is 0, which ends that list at once, so the 5 behind it is not shown
    // and the heading stands alone. In the UUID list entry 0 is filled, and the zeros behind it
    // give no line.
    auto dataFilter = make<OSCMN_sObjectDataJobListFilterType>();
    dataFilter->DataJobIdFilterArray[1] = 5;  // after the first 0: not printed
    fill_uuid(dataFilter->TeamedDataJobUUIDFilterArray[0], 0x30);
    dataFilter->ObjectKeyFilter.ExactMatchOnly = true;
    set_string(dataFilter->ObjectKeyFilter.KeyFilter, "obj");
    dataFilter->JobReceivedFromCredentialsFilter.CredentialsFilter = credentials();
    set_string(dataFilter->JobReceivedFromAddressFilter.AddressFilter, "10.9.8.7");
    const Lines zeroDate = date_lines(" 0/0/0 0:0:0 ");
    Lines dataFilterLines = {entry("rDbgPrv_LogObjectDataJobListFilterType"), "DataJobIdFilterArray: ",
                             "TeamedDataJobUUIDFilterArray: ",
                             "TeamedDataJobUUIDFilterArray[0] : 303132333435363738393A3B3C3D3E3F",
                             "ObjectKeyFilter : obj ExactMatch : true"};
    for (const char* period : {"JobStartedDatePeriodFilter", "JobStoppedDatePeriodFilter"})
        for (const char* end : {": StartDate", ": EndDate"})
            dataFilterLines = dataFilterLines + Lines{std::string(period) + end} + zeroDate;
    // The status filter was not set, and its zero value prints as Pending with Match false, so an
    // unused filter still names a status.
    dataFilterLines = dataFilterLines + Lines{"JobReceivedFromCredentialsFilter: ExactMatch: false ClientCredentials:"} +
                      vz_credentials_lines() +
                      Lines{"JobReceivedFromAddressFilter: ExactMatch: false Address: 10.9.8.7",
                            "JobStatusFilter: Match: false Status: ", entry("rDbgPrv_LogJobStatusType"), "Pending"};
    rows.push_back({"data-job list filter whose first id is 0", kInfo,
                    [dataFilter](Ctx ctx) { DUMP(rDbgPrv_LogObjectDataJobListFilterType, dataFilter.get()); },
                    dataFilterLines});

    rows.push_back({"object list with a count of 0", kDebug,
                    [](Ctx ctx) {
                        static const OSCMN_sObjectType objects[1] = {};
                        DUMP(rDbgPrv_LogObjectList, objects, 0);
                    },
                    {entry("rDbgPrv_LogObjectList")}});
    rows.push_back({"object list with a negative count", kDebug,
                    [](Ctx ctx) {
                        static const OSCMN_sObjectType objects[1] = {};
                        DUMP(rDbgPrv_LogObjectList, objects, -3);
                    },
                    {entry("rDbgPrv_LogObjectList")}});
    // A missing array is reported whatever the count: 4 here and 0 in the next row. The line ends
    // with a full stop for the job lists, but with a blank for the region list.
    rows.push_back({"copy-job list given no array", kDebug,
                    [](Ctx ctx) { DUMP(rDbgPrv_LogObjectCopyJobList, nullptr, 4); },
                    {entry("rDbgPrv_LogObjectCopyJobList"), "pObjectCopyJobs is passed as NULL in function."}});
    rows.push_back({"data-job list given no array", kDebug,
                    [](Ctx ctx) { DUMP(rDbgPrv_LogObjectDataJobList, nullptr, 0); },
                    {entry("rDbgPrv_LogObjectDataJobList"), "pObjectDataJobs is passed as NULL in function."}});
    return rows;
}

// Makes a new log for each row at the row's own level, so no line of an earlier dump can slip into
// the next comparison. A row that fails is reported under its name, and the rows behind it still
// run, since EXPECT does not stop the function.
void run_rows(const std::vector<Row>& rows) {
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        DumpLog log(row.module);
        row.dump(log.ctx());
        EXPECT_EQ(log.lines(), row.expected);
    }
}

// The seven tests differ in their tables alone. A table is built inside its test and lives to the
// end of the run_rows call, and with it the records its closures own.
TEST(RecordDumpGolden, TeamingPolicyAndListHandleRecords) { run_rows(teaming_and_policy_rows()); }
TEST(RecordDumpGolden, EnumerationTexts) { run_rows(enumeration_rows()); }
TEST(RecordDumpGolden, StatisticsRecords) { run_rows(statistics_rows()); }
TEST(RecordDumpGolden, CredentialsOptionsFiltersAndObjects) { run_rows(credentials_and_object_rows()); }
TEST(RecordDumpGolden, SessionContexts) { run_rows(context_rows()); }
TEST(RecordDumpGolden, MapsListsScratchpadAndWorkInProgress) { run_rows(map_and_list_rows()); }
TEST(RecordDumpGolden, JobsFiltersAndPolicies) { run_rows(job_and_policy_rows()); }

}  // namespace
