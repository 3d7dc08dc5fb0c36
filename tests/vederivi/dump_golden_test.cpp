// Record dumps: a golden table of small fixture records and the log lines each dump
// must write (line prefixes stripped), the level rules, the bounds on appliance counts
// and texts, and the masking of every password, hash and key.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "vederivi/osclt_api.h"
#include "vederivi/osclt_datapath.h"
#include "vederivi/osclt_dump.h"
#include "vederivi/osclt_runtime.h"
#include "vederivi/osclt_teaming.h"
#include "vederivi/osclt_transport.h"

namespace {

using Ctx = const OSCLTTBL_sLogContextType*;
using Lines = std::vector<std::string>;

// The caller's name and line are passed by DUMP to each dumper and come back in the first line it
// logs. The function entry() spells both out as literal text, so a change here or to kCallerLine
// must be repeated there.
constexpr const char* kCaller = "golden_caller";
constexpr std::uint32_t kCallerLine = 77;
// DUMP passes kInfo as the level of the call, while a row uses kInfo or kDebug as the level of the
// module. The two are separate: the null-record rows keep the call at INFO and change only the
// module's level.
constexpr OSCLT_eLogLevelType kInfo = OSCLT_LOG_LEVEL_INFO;
constexpr OSCLT_eLogLevelType kDebug = OSCLT_LOG_LEVEL_DEBUG;

// Calls a dumper as a caller at line 77 of golden_caller would, at INFO.
#define DUMP(dumper, ...) dumper(ctx, "golden.cpp", kCaller, kCallerLine, kInfo, __VA_ARGS__)

// A session log file in a private directory; the module's level is the given one.
class DumpLog {
public:
    // Sets up a private directory and opens the log in it. The template must be a writable array
    // because mkdtemp replaces its X characters in place. A failure aborts the test program, since
    // gtest's fatal assertions return from the function and cannot be used in a constructor.
    explicit DumpLog(OSCLT_eLogLevelType moduleLevel) {
        char tmpl[] = "/tmp/vdv_dump_XXXXXX";
        if (mkdtemp(tmpl) == nullptr) std::abort();
        dir_ = tmpl;
        path_ = dir_ + "/dump.log";
        OSCLT_sSessionLogLevelType levels{};
        // Each slot gets the same level, so a row need not know which module's slot a dumper
        // consults.
        for (auto& l : levels.LogLevels) l = moduleLevel;
        // The last argument is 64 · 2^20 = 67108864 bytes, far more than the few lines a row
        // writes.
        if (osCltTbl_InitTubeLogContext(&ctx_, OSCLTTBL_COMMAND_MODULE, "C", 3, "golden", path_.c_str(), &levels,
                                        64u << 20) != 0)
            std::abort();
    }
    // The file goes first because rmdir removes only an empty directory.
    ~DumpLog() {
        std::remove(path_.c_str());
        rmdir(dir_.c_str());
    }
    // The pointer refers to a member, so it is valid only while this DumpLog lives.
    Ctx ctx() const { return &ctx_; }
    // The text after the 24-byte header, as written so far.
    std::string raw() const {
        std::ifstream in(path_, std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        const std::string all = ss.str();
        // A file that is missing or shorter than its header reads as no text, so a row that
        // expects lines then fails in the comparison instead of crashing here.
        if (all.size() < 24) return {};
        std::uint32_t pos = 0;
        // The first four bytes hold the end of the text as a file offset, in the machine's own
        // byte order. An offset of 100 gives the 76 bytes from 24 to 99, and whatever lies behind
        // it is ignored. The copy avoids an unaligned read.
        std::memcpy(&pos, all.data(), 4);
        return all.substr(24, pos - 24);
    }
    // One entry per line, the prefix up to "Ln <n> : " stripped.
    Lines lines() const {
        Lines out;
        std::istringstream in(raw());
        std::string line;
        while (std::getline(in, line)) {
            // The first match is the one in the prefix, so a message that itself contains " : Ln "
            // keeps its text. The row with the escaped key relies on this.
            const auto ln = line.find(" : Ln ");
            if (ln == std::string::npos) {
                // A line without the marker is kept whole. If a dumper let a line break through
                // from a record, the rest of that text would appear here as an entry of its own
                // and fail the comparison.
                out.push_back(line);
                continue;
            }
            // The marker is six characters long, so the search for the next separator starts at
            // the line number. From "x : Ln 12 : Key = a" the result is "Key = a". Only the three
            // separator characters are skipped, so a message that begins with a blank keeps it.
            const auto sep = line.find(" : ", ln + 6);
            out.push_back(sep == std::string::npos ? line : line.substr(sep + 3));
        }
        return out;
    }

private:
    // Zeroed before osCltTbl_InitTubeLogContext fills it in the constructor.
    OSCLTTBL_sLogContextType ctx_{};
    std::string dir_;
    std::string path_;
};

// ---------------------------------------------------------------------------
// Expected lines, typed from the record-dump rules
// ---------------------------------------------------------------------------
std::string entry(const char* dumper) { return std::string(dumper) + " invoked from golden_caller Ln 77"; }

// Joins expected lines in reading order, so the lines of a nested record can be placed between
// those of its parent. The left side is taken by value and extended, which leaves shared lists
// such as handle0 unchanged. Both operands need the type spelled out, because a bare braced list
// cannot stand beside an operator.
Lines operator+(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The text is compared as it stands, so a caller must include the blanks on both sides, as in "
// 3/4/2021 9:5:7 ".
Lines date_lines(const char* text) { return {entry("rDbgPrv_LogDateTypeRecord"), text}; }

// Builds the ten lines of a credentials record. The sizes are passed apart from the texts, and for
// the password only the size can be passed, so no expected list can contain the password itself. A
// dumper that printed it would fail the comparison.
Lines credentials_lines(const char* vendor, unsigned vsize, const char* product, unsigned psize, const char* ident,
                        unsigned isize, unsigned pwsize) {
    char b[8][300];
    // The text is cut to 299 characters and a terminator, which is ample for the short fixture
    // strings.
    std::snprintf(b[0], sizeof b[0], "VendorString = %s", vendor);
    std::snprintf(b[1], sizeof b[1], "VendorStringSize = %u", vsize);
    std::snprintf(b[2], sizeof b[2], "ProductVersionString = %s", product);
    std::snprintf(b[3], sizeof b[3], "ProductVersionStringSize = %u", psize);
    std::snprintf(b[4], sizeof b[4], "IdentifierString = %s", ident);
    std::snprintf(b[5], sizeof b[5], "IdentifierStringSize = %u", isize);
    std::snprintf(b[7], sizeof b[7], "PasswordStringSize = %u", pwsize);
    return {entry("rDbgPrv_LogCredentialsType"), "ClientCredentials RECORD:", b[0], b[1], b[2], b[3], b[4], b[5],
            "PasswordString = ******", b[7]};
}

// A team whose members are all blank prints its header and count and nothing for the members. The
// teaming policy and the session options both embed such a record.
Lines blank_team_members_lines() {
    return {entry("rDbgPrv_LogTeamMembersType"), "TeamMembers RECORD:", "TeamMembers.NumTeamMembers = 0"};
}

// Stores a text the way the records carry it: the field is cleared, at most N characters are
// copied, and the size is the text's length capped at N. "VZ" gives size 2. A text of N or more
// characters fills the field and leaves no terminating NUL, so a reader has to go by the size or
// the field's width.
template <std::size_t N>
void set_text(char (&field)[N], std::uint32_t& size, const char* value) {
    std::memset(field, 0, N);
    std::strncpy(field, value, N);
    size = static_cast<std::uint32_t>(std::strlen(value) < N ? std::strlen(value) : N);
}
// The same for records that pair a String with a StringSize. The address, key and filter fixtures
// go through here.
void set_string(OSCMN_sStringType& s, const char* value) { set_text(s.String, s.StringSize, value); }

// The order of the arguments is day, month, year, so date(3, 4, 2021, ...) is 3 April. Day and
// month are chosen to differ, which lets the rows tell a day-first line from a month-first one.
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

// Writes rising bytes from the given start, so a swapped or skipped byte shows in the printed
// text. A start of 0x20 prints as 202122 and so on up to 2F. Values beyond 255 would wrap to 0.
void fill_uuid(OSCMN_sTeamingUUIDType& u, std::uint8_t first) {
    for (unsigned i = 0; i < OSCMN_UUID_SIZE; ++i) u.UUID[i] = static_cast<std::uint8_t>(first + i);
}

// One set of credentials shared by several records. The password is nine characters long, and just
// that number appears in the expected lines.
OSCMN_sCredentialsType credentials() {
    OSCMN_sCredentialsType c{};
    set_text(c.VendorString, c.VendorStringSize, "VZ");
    set_text(c.ProductVersionString, c.ProductVersionStringSize, "1.0");
    set_text(c.IdentifierString, c.IdentifierStringSize, "user");
    set_text(c.PasswordString, c.PasswordStringSize, "pw-secret");
    return c;
}

// Must be changed together with credentials(): the sizes 2, 3, 4 and 9 are the lengths of its four
// texts.
Lines vz_credentials_lines() { return credentials_lines("VZ", 2, "1.0", 3, "user", 4, 9); }

// One case of the golden table. The function dumps a record into the log it is given, and the list
// must match all lines of that log in order. The module level is the one the log is opened with,
// not the level of the call.
struct Row {
    std::string name;
    OSCLT_eLogLevelType module;
    // The function owns its record through a captured shared pointer. It runs only after the
    // function that built the row has returned, so it must not refer to that function's locals.
    std::function<void(Ctx)> dump;
    Lines expected;
};

// The record is value-initialised, so fields that a row does not set start at zero. The many "=
// 0", "No" and empty-text lines depend on it.
template <class T>
std::shared_ptr<T> make() {
    return std::make_shared<T>();
}

// Builds the rows for teaming, policy and list-handle records. Only the fields a row is about are
// set, mostly to values that differ from each other, so a line printed from the wrong field does
// not match.
std::vector<Row> teaming_and_policy_rows() {
    std::vector<Row> rows;

    auto quota = make<OSCMN_sQuotaPolicyType>();
    quota->UserDataSizeLimit = 5;
    quota->DedupedDataSizeOnDiskLimit = 6;
    rows.push_back({"quota policy", kInfo, [quota](Ctx ctx) { DUMP(rDbgPrv_LogQuotaPolicyType, quota.get()); },
                    {entry("rDbgPrv_LogQuotaPolicyType"), "UserDataSizeLimit = 5", "DedupedDataSizeOnDiskLimit = 6"}});
    // With the module at INFO a null record leaves just the entry line. The next row makes the
    // same call with the module at DEBUG, and there the line about the null pointer follows.
    rows.push_back({"null record with the module at INFO", kInfo,
                    [](Ctx ctx) { DUMP(rDbgPrv_LogQuotaPolicyType, nullptr); },
                    {entry("rDbgPrv_LogQuotaPolicyType")}});
    rows.push_back({"null record with the module at DEBUG", kDebug,
                    [](Ctx ctx) { DUMP(rDbgPrv_LogQuotaPolicyType, nullptr); },
                    {entry("rDbgPrv_LogQuotaPolicyType"), "pQuotaPolicy is passed as NULL in function"}});
    // The endings of the null lines differ between dumpers: nothing, a full stop or a blank. They
    // are compared character by character, so the rows must not be brought into line with each
    // other.
    rows.push_back({"null list handle ends with a full stop", kDebug,
                    [](Ctx ctx) { DUMP(rDbgPrv_LogListHandleType, nullptr); },
                    {entry("rDbgPrv_LogListHandleType"), "pListHandle is passed as NULL in function."}});
    // The second argument is the member's index. Unlike the null rows above, this one expects no
    // entry line at all, even at DEBUG.
    rows.push_back({"null team member ends with a blank and has no entry line", kDebug,
                    [](Ctx ctx) { DUMP(rDbgPrv_LogTeamMemberType, nullptr, 0); },
                    {"pTeamMember is passed as NULL in function "}});
    rows.push_back({"key hash policy null line keeps its spelling", kDebug,
                    [](Ctx ctx) { DUMP(rDbgPrv_LogKeyHashPolicyType, nullptr); },
                    {entry("rDbgPrv_LogKeyHashPolicyType"), "pKeyHashPolicys is passed as NULL in function "}});

    auto policy = make<OSCMN_sTeamingPolicyType>();
    // The seven values follow the order of the printed lines, so each number shows which field its
    // line came from.
    policy->BidProperties = {1, 2, 3, 4, 5, 6, 7};
    // The mask is printed as sixteen hexadecimal digits with leading zeros, so 0xA5 ends in a5
    // after fourteen zeros. The second value is printed as a plain decimal.
    policy->RoutingProperties = {0xA5, 9};
    policy->TeamCapabilities.AllowRedundancy = true;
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
    // Member 2 is not marked as configured, but it has a port and an address, so it is expected
    // under the heading for non-blank unconfigured members.
    members->TeamMemberArray[2].ServerCommandPort = 9387;
    set_string(members->TeamMemberArray[2].ServerAddress, "10.0.0.2");
    // Index 63 is the last of the 64 members, so this one appears only if the walk reaches the end
    // of the array.
    members->TeamMemberArray[63].IsConfigured = true;
    set_string(members->TeamMemberArray[63].ServerAddress, "a");
    members->TeamMemberArray[63].ServerCommandPort = 1;
    members->TeamMemberArray[63].ServerDataPort = 2;
    // The members between these two are blank and leave no line. The walk prints 2 before 63, each
    // with its own heading and state.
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

    // The job type stays zero. The count and the size are set all the same, to show that they are
    // not printed when the record is taken as no job.
    auto notCbt = make<OSCMN_sCBTStatisticsType>();
    notCbt->ObjectCount = 5;
    notCbt->VolumeSize = 99;
    rows.push_back({"changed-block statistics of no job", kInfo,
                    [notCbt](Ctx ctx) { DUMP(rDbgPrv_LogCBTStatisticsType, notCbt.get()); },
                    {entry("rDbgPrv_LogCBTStatisticsType"), "ChangedBlockTrackingStatistics = all 0 (not a CBT job)"}});

    auto handle = make<OSCLT_sCompoundListHandleType>();
    handle->Magic = 0x1234;
    // Mask 0x5 has bits 0 and 2 set. It selects the elements 0 and 2 that are filled here, but it
    // matters only once the handle is marked as teamed.
    handle->TeamMemberBitMask = 0x5;
    handle->TeamMemberListHandles[0].Magic = 0xab;
    handle->TeamMemberListHandles[0].OrderByUUID = true;
    handle->TeamMemberListHandles[0].WaypointId = 9;
    fill_uuid(handle->TeamMemberListHandles[0].WaypointUUID, 1);
    handle->TeamMemberListHandles[2].Magic = 0xcd;
    // The lines of element 0, used by both compound rows. The magic is printed in lower-case
    // hexadecimal without leading zeros, the UUID in upper case.
    const Lines handle0 = {entry("rDbgPrv_LogListHandleType"), "ListHandle Magic : ab.",
                           "ListHandle Ordered By UUID : true.", "ListHandle Waypoint ID : 9.",
                           "ListHandle Waypoint UUID : 0102030405060708090A0B0C0D0E0F10."};
    // The mask line still shows 5, but element 2 must not be printed, and the heading of element 0
    // begins with "Non-Teamed".
    rows.push_back({"compound handle not teamed prints element 0 only", kInfo,
                    [handle](Ctx ctx) { DUMP(rDbgPrv_LogCompoundListHandleType, handle.get()); },
                    Lines{entry("rDbgPrv_LogCompoundListHandleType"), "CompoundListHandle Magic : 1234.",
                          "CompoundListHandle Is Teamed : false.", "CompoundListHandle Team Member Bit Mask : 5.",
                          "Non-Teamed CompoundListHandle Team Member List Handle 0 :"} +
                        handle0});
    // The teamed variant is a copy because the row above holds the first record and dumps it
    // later. Setting the flag on the shared record would change that row as well.
    auto teamed = std::make_shared<OSCLT_sCompoundListHandleType>(*handle);
    teamed->IsTeamed = true;
    // Element 1 is not in the mask and leaves no line. Element 2 has only its magic set, so the
    // rest of its lines show zero values and an all-zero UUID.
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

    // Holds the UUIDs together with the table that points to them, so the one shared pointer
    // captured by a row keeps the targets alive too. The table is indexed by row first and then by
    // member.
    struct UuidTable {
        OSCMN_sTeamingUUIDType u00, u01, u20;
        const OSCMN_sTeamingUUIDType* rows[2][64];
        std::uint32_t counts[64];
    };
    auto uuids = make<UuidTable>();
    fill_uuid(uuids->u00, 0x00);
    fill_uuid(uuids->u01, 0x10);
    fill_uuid(uuids->u20, 0xA0);
    // Member 0 has entries in both rows and member 2 only in the first, which matches the counts
    // of 2 and 1 set below. All other pointers stay null.
    uuids->rows[0][0] = &uuids->u00;
    uuids->rows[1][0] = &uuids->u01;
    uuids->rows[0][2] = &uuids->u20;
    uuids->counts[0] = 2;
    uuids->counts[2] = 1;
    uuids->counts[1] = 7;  // not selected
    // The counts come first, then the UUIDs row by row across the selected members, with two empty
    // lines after each row. In the second row member 2 has no entry left and a line of dashes
    // takes its place. Member 1 is outside mask 0x5, so neither its count of 7 nor its null
    // pointers may be touched.
    rows.push_back({"teaming UUIDs of members with counts 2 and 1", kDebug,
                    [uuids](Ctx ctx) { DUMP(rDbgPrv_LogTeamingUUIDs, 0x5, uuids->rows, uuids->counts); },
                    {entry("rDbgPrv_LogTeamingUUIDs"), "Team member : 0 : numUUIDs : 2",
                     "Team member : 2 : numUUIDs : 1", "UUID : 000102030405060708090A0B0C0D0E0F ",
                     "UUID : A0A1A2A3A4A5A6A7A8A9AAABACADAEAF ", "", "", "UUID : 101112131415161718191A1B1C1D1E1F ",
                     "----------------", "", ""}});
    // An empty mask leaves only the entry line, although the table and the counts are still
    // filled.
    rows.push_back({"teaming UUIDs with no member selected", kDebug,
                    [uuids](Ctx ctx) { DUMP(rDbgPrv_LogTeamingUUIDs, 0, uuids->rows, uuids->counts); },
                    {entry("rDbgPrv_LogTeamingUUIDs")}});

    // The wrapper lets a shared pointer own the two-dimensional array, which is then passed on by
    // its rows.
    struct Stitches {
        std::uint32_t rows[2][64];
    };
    auto stitch = make<Stitches>();
    // The tens digit gives the row plus one and the units digit the member, so 22 is row 1, member
    // 2. A walk by member instead of by row would print 10, 20, 12, 22 and fail.
    stitch->rows[0][0] = 10;
    stitch->rows[0][2] = 12;
    stitch->rows[1][0] = 20;
    stitch->rows[1][2] = 22;
    // Member 1 is not in mask 0x5, so 99 must not appear.
    stitch->rows[1][1] = 99;
    rows.push_back({"stitch points of members 0 and 2 over two rows", kInfo,
                    [stitch](Ctx ctx) { DUMP(rDbgPrv_LogTeamingListStitchees, 0x5, 2, stitch->rows); },
                    {entry("rDbgPrv_LogTeamingListStitchees"), "StitchPoint : 10", "StitchPoint : 12",
                     "StitchPoint : 20", "StitchPoint : 22"}});

    auto region = make<OSCLT_sTeamedObjectRegionType>();
    *region = {4096, 512, 3, 0xff, 0x100};
    // Both masks are right-aligned in sixteen columns and filled with blanks, unlike the
    // zero-filled masks of the policy above. So ff follows fourteen blanks of fill and 100 follows
    // thirteen.
    rows.push_back({"teamed object region, masks blank-filled", kInfo,
                    [region](Ctx ctx) { DUMP(rDbgPrv_LogTeamedObjectRegionType, region.get()); },
                    {entry("rDbgPrv_LogTeamedObjectRegionType"),
                     "TeamedObjectRegion: TeamedObjectOffset = 4096, Size = 512, ChangeCount = 3, "
                     "TeamMemberHasDataBitmask =               ff, TeamMemberHasHoleBitmask =              100"}});
    auto memberRegion = make<OSCMNI_sTeamMemberObjectRegionType>();
    *memberRegion = {0x3, 8, 16, 1, true};
    // The flag is printed as 1, where most other records use a word such as yes or true.
    rows.push_back({"team-member object region, HasData as a number", kInfo,
                    [memberRegion](Ctx ctx) { DUMP(rDbgPrv_LogTeamMemberObjectRegionType, memberRegion.get()); },
                    {entry("rDbgPrv_LogTeamMemberObjectRegionType"),
                     "TeamMemberObjectRegion: TeamMemberBitmask =                3, TeamedObjectOffset = 8, Size = 16, "
                     "ChangeCount = 1, HasData = 1."}});

    auto storeTeaming = make<OSCMN_sObjectStoreTeamingType>();
    // Only this UUID is set, and it runs from F0 to FF. The one for the last change stays zero and
    // is still printed in full.
    fill_uuid(storeTeaming->TeamedObjectStoreUUID, 0xF0);
    storeTeaming->TeamMemberIndex = 4;
    storeTeaming->CreationTeamMemberBitMask = 0x11;
    storeTeaming->LastModifiedTeamMemberBitMask = 0x22;
    // Among the two mask lines only the creation mask ends with a full stop. The list records
    // that, so the two must not be made alike.
    rows.push_back({"object-store teaming: one full stop only", kInfo,
                    [storeTeaming](Ctx ctx) { DUMP(rDbgPrv_LogObjectStoreTeamingType, storeTeaming.get()); },
                    {entry("rDbgPrv_LogObjectStoreTeamingType"), "ObjectStoreTeaming RECORD:",
                     "ObjectStoreTeaming.TeamedObjectStoreUUID = F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF",
                     "ObjectStoreTeaming.TeamMemberIndex = 4",
                     "ObjectStoreTeaming.CreationTeamMemberBitMask = 0000000000000011.",
                     "ObjectStoreTeaming.LastModifiedUUID = 00000000000000000000000000000000",
                     "ObjectStoreTeaming.LastModifiedTeamMemberBitMask = 0000000000000022"}});

    auto objConsistency = make<OSCLT_sObjectTeamingListConsistencyStatusType>();
    objConsistency->ListTeamMemberBitMask = 0x3;
    objConsistency->ObjectUUIDInconsistency = true;
    objConsistency->DataLastModifiedUUIDInconsistency = true;  // never printed
    // The eight lines are the mask and seven flags. The flag for the data's UUID is set to true on
    // purpose: it has no line here, so printing it would add a ninth. The words are in lower case,
    // unlike the "Yes" and "No" of the capability lines.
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

    auto permissions = make<OSCMN_sClientPermissionsType>();
    set_string(permissions->ClientIdentifier, "backup-host");
    set_string(permissions->Description, "nightly");
    permissions->CanSetServerProperties = true;
    // The sizes 11 and 7 are the lengths that set_string stored. Just one of the three flags is
    // set, so a line that printed a neighbouring flag would show.
    rows.push_back({"client permissions", kInfo,
                    [permissions](Ctx ctx) { DUMP(rDbgPrv_LogClientPermissionsType, permissions.get()); },
                    {entry("rDbgPrv_LogClientPermissionsType"), "ClientPermissions RECORD:",
                     "ClientIdentifierString = backup-host (size = 11)", "DescriptionString = nightly (size = 7)",
                     "CanCreateObjectStores = No", "CanSetServerProperties = Yes", "CanManageClientPermissions = No"}});

    auto status = make<OSCMN_sObjectStoreStatusType>();
    *status = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, true, OSCMN_HEALTHSTATUSLEVEL_WARNING, OSCMN_HEALTHSTATUS_READONLY};
    // The counters 1 to 11 run in the order of the lines. The two health values are printed by
    // dumpers of their own, each with its own entry line, after the online flag.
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
    // These masks are plain hexadecimal with no fill, so 0x1ff is printed as 1ff. This is a third
    // form besides the zero-filled and the blank-filled ones.
    rows.push_back({"content-analysis statistics, masks unfilled", kInfo,
                    [ca](Ctx ctx) { DUMP(rDbgPrv_LogCAStatisticsType, ca.get()); },
                    {entry("rDbgPrv_LogCAStatisticsType"), "CAStatistics.TotalTimeInWrapper = 1.",
                     "CAStatistics.TotalTimeInCAS = 2.", "CAStatistics.EnabledFiltersBitMask = 1ff.",
                     "CAStatistics.DetectedDataTypesBitMask = ab.", "CAStatistics.InterleavedStreamCount = 5.",
                     "CAStatistics.DataIdentified = 6."}});

    auto mode = make<OSCMN_sObjectStorageModeType>();
    *mode = {OSCMN_DEDUPEMODE_FIXED_BLOCK_DEDUPE, 4096};
    // The block size is expected before the mode, against the order of the initialiser above. Both
    // lines start with a blank that belongs to the message.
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
    // The exact-match flag is left unset, so the line ends with false. The text itself is printed
    // as it stands, star included.
    set_string(filter->KeyFilter.KeyFilter, "store*");
    rows.push_back({"object-store list filter", kInfo,
                    [filter](Ctx ctx) { DUMP(rDbgPrv_LogObjectStoreListFilterType, filter.get()); },
                    {entry("rDbgPrv_LogObjectStoreListFilterType"), "Key Filter : store*, ExactMatch : false."}});
    return rows;
}

// One value through a one-line enumeration dumper.
Row enum_row(const char* name, std::function<void(Ctx)> dump, const char* dumper, const char* line) {
    // The name and the line are copied into strings here, so a caller may pass a temporary text.
    // The health-status loop does so.
    return {name, kInfo, std::move(dump), {entry(dumper), line}};
}

// Builds one row for each enumeration value of interest: values with a text of their own, and
// values in a gap or past the end that must fall back to a general text.
std::vector<Row> enumeration_rows() {
    std::vector<Row> rows;
    // These values are static because the dumpers take a pointer to them and the rows run after
    // this function has returned. A plain local would be gone by then. Being static, they also
    // need no capture in the lambdas.
    static const OSCMN_eJobReasonType kReason26 = static_cast<OSCMN_eJobReasonType>(26);
    static const OSCMN_eJobReasonType kReason7 = static_cast<OSCMN_eJobReasonType>(7);
    static const OSCMN_eJobReasonType kReason20 = OSCMN_FC_COPYJOB_NOT_SUPPORTED_ON_DESTINATION;
    static const OSCMN_eJobStatusType kStatus7 = static_cast<OSCMN_eJobStatusType>(7);
    static const OSCMN_eJobStatusType kStatus6 = OSCMN_JOB_STATUS_FROZEN;
    // Value 26 has no text of its own and falls back to "Invalid Reason". The next row does the
    // same for 7, so the fallback must also cover gaps between known values.
    rows.push_back(enum_row("job reason 26", [](Ctx ctx) { DUMP(rDbgPrv_LogJobReasonType, &kReason26); },
                            "rDbgPrv_LogJobReasonType", "Invalid Reason"));
    rows.push_back(enum_row("job reason 7 is a gap", [](Ctx ctx) { DUMP(rDbgPrv_LogJobReasonType, &kReason7); },
                            "rDbgPrv_LogJobReasonType", "Invalid Reason"));
    rows.push_back(enum_row("job reason 20", [](Ctx ctx) { DUMP(rDbgPrv_LogJobReasonType, &kReason20); },
                            "rDbgPrv_LogJobReasonType", "VaZE CopyJob Not Supported On Destination"));
    // Values 6 and 7 lie on either side of the last status tested with a text: 6 is printed as
    // Frozen, 7 as Invalid.
    rows.push_back(enum_row("job status 7", [](Ctx ctx) { DUMP(rDbgPrv_LogJobStatusType, &kStatus7); },
                            "rDbgPrv_LogJobStatusType", "Invalid"));
    rows.push_back(enum_row("job status 6", [](Ctx ctx) { DUMP(rDbgPrv_LogJobStatusType, &kStatus6); },
                            "rDbgPrv_LogJobStatusType", "Frozen"));
    // Value 22 has a text, while its neighbours 21 and 23 read as Unknown. A table shifted by one
    // entry would fail at one of the three.
    const struct {
        std::uint32_t value;
        const char* line;
    } health[] = {{0, "Health status : Unknown."},
                  {21, "Health status : Unknown."},
                  {22, "Health status : Secure Erase Enabled."},
                  {23, "Health status : Unknown."},
                  {7, "Health status : Failed to Create."}};
    // The value is copied into the lambda, because h refers to a local array that no longer exists
    // when the row runs. The name built here is a temporary, which enum_row copies.
    for (const auto& h : health)
        rows.push_back(enum_row(
            ("health status " + std::to_string(h.value)).c_str(),
            [v = h.value](Ctx ctx) { DUMP(rDbgPrv_LogHealthStatusType, static_cast<OSCMN_eHealthStatusType>(v)); },
            "rDbgPrv_LogHealthStatusType", h.line));
    // This dumper takes its value directly instead of through a pointer, so a constant can be
    // passed without a static variable.
    rows.push_back(enum_row(
        "health level 5",
        [](Ctx ctx) { DUMP(rDbgPrv_LogHealthStatusLevelType, static_cast<OSCMN_eHealthStatusLevelType>(5)); },
        "rDbgPrv_LogHealthStatusLevelType", "Health status level : Invalid."));
    rows.push_back(enum_row(
        "store config state 6",
        [](Ctx ctx) { DUMP(rDbgPrv_LogObjectStoreConfigStateType, static_cast<OSCMN_eConfigStateType>(6)); },
        "rDbgPrv_LogObjectStoreConfigStateType", "ObjectStore config state : Invalid State."));
    // The word "to" is in lower case here. The object dumper prints the same state as "Failed To
    // Create", so the two texts cannot share one constant.
    rows.push_back(enum_row(
        "store config state 2",
        [](Ctx ctx) { DUMP(rDbgPrv_LogObjectStoreConfigStateType, OSCMN_CONFIG_STATE_FAILED_TO_CREATE); },
        "rDbgPrv_LogObjectStoreConfigStateType", "ObjectStore config state : Failed to Create."));
    rows.push_back(enum_row(
        "team member change 6",
        [](Ctx ctx) { DUMP(rDbgPrv_LogTeamMemberChangeType, static_cast<OSCMNI_eTeamMemberChangeType>(6)); },
        "rDbgPrv_LogTeamMemberChangeType", " Team Member Change : Unknown"));
    // Value 5 has a text and value 6, in the row above, does not. The blank at the start of the
    // line is part of the message.
    rows.push_back(enum_row(
        "team member change 5",
        [](Ctx ctx) { DUMP(rDbgPrv_LogTeamMemberChangeType, OSCMNI_TEAM_MEMBER_CHANGE_CONTRACT); },
        "rDbgPrv_LogTeamMemberChangeType", " Team Member Change : Contract"));
    // Static for the same reason as the job values: the dumper gets the address when the row runs.
    static const OSCMN_sWritePolicyType kHigh{OSCMN_WRITEBANDWIDTHMODE_BOTH_DEFAULT_HIGH};
    static const OSCMN_sWritePolicyType kOther{static_cast<OSCMN_eWriteBandwidthModeType>(4)};
    // The comparison is letter by letter, so "Hign" has to stay as it is for as long as the dumper
    // prints it that way.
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
    for (unsigned i = 0; i < count; ++i) {
        // Each piece ends in a comma and a blank, the last one of a line too, so a line starts "0
        // 100, 1 101, " and ends with a blank.
        pieces += std::to_string(i) + " " + std::to_string(base + i) + ", ";
        // A line is closed at each twentieth element and at the last. For 45 elements that gives 0
        // to 19, 20 to 39 and 40 to 44. For 20 elements both conditions hold at once and still
        // give one line, and for 0 elements the loop gives none.
        if ((i + 1) % 20 == 0 || i + 1 == count) {
            out.push_back("ExtendedDedupeStatistics.StatisticsArray : " + pieces);
            pieces.clear();
        }
    }
    return out;
}

std::vector<Row> statistics_rows() {
    std::vector<Row> rows;
    // The three counts cover no array line, exactly one full line, and two full lines with five
    // elements left over.
    for (unsigned count : {0u, 20u, 45u}) {
        auto s = make<OSCMN_sExtendedDedupeStatisticsType>();
        s->SchemaVersion = 2;
        s->NumStatisticsElements = count;
        // The whole array is filled, not just the counted part, so a dumper that read beyond the
        // count would print recognisable extra values.
        for (unsigned i = 0; i < OSCMN_MAX_EXTENDED_DEDUPE_STATISTICS_SIZE; ++i) s->StatisticsArray[i] = 100 + i;
        rows.push_back({"extended dedupe statistics with " + std::to_string(count) + " elements", kInfo,
                        [s](Ctx ctx) { DUMP(rDbgPrv_LogExtendedDedupeStatisticsType, s.get()); },
                        Lines{entry("rDbgPrv_LogExtendedDedupeStatisticsType"),
                              "ExtendedDedupeStatistics.SchemaVersion = 2.",
                              "ExtendedDedupeStatistics.NumStatisticsElements = " + std::to_string(count) + "."} +
                            array_lines(count, 100)});
    }
    auto cbt = make<OSCMN_sCBTStatisticsType>();
    // This job type is printed as 1, and with it the dumper writes the full record instead of the
    // single line expected for a record of no job. The type, subtype and format are all printed as
    // numbers.
    cbt->JobType = OSCMN_CBT_JOB_TYPE_BACKUP;
    cbt->JobSubType = OSCMN_CBT_JOB_SUB_TYPE_INCREMENTAL;
    cbt->BackupFormat = OSCMN_CBT_FORMAT_STRIPED;
    cbt->StreamCount = 2;
    // One object means one group of id, UUID and run time. The second id, 42, is set to show that
    // the walk stops at this count.
    cbt->ObjectCount = 1;
    cbt->VolumeSize = 1000;
    cbt->VolumeBlockSize = 512;
    cbt->DataJobIDs[0] = 41;
    cbt->DataJobIDs[1] = 42;  // beyond the count
    fill_uuid(cbt->TeamedDataJobUUIDs[0], 0x20);
    cbt->DataJobRunTimes[0] = 300;
    cbt->AllocationMapStatistics.ThreadCount = 3;
    // The pair is the time followed by the number of calls, and the lines for it read 11 and 12.
    cbt->AllocationMapStatistics.OpenCallback = {11, 12};
    // The parent's times are printed under the labels that start with "FullGet" and the child's
    // under plain "Get". The values 71 to 74 fix this pairing, so a swap of parent and child
    // cannot pass.
    cbt->ObjectThreadStatistics.ParentGetSectionManifestTime = 71;
    cbt->ObjectThreadStatistics.ChildGetSectionManifestTime = 72;
    cbt->ObjectThreadStatistics.ParentGetSectionChunksTime = 73;
    cbt->ObjectThreadStatistics.ChildGetSectionChunksTime = 74;
    cbt->HashThreadStatistics.MaxHashingThreadsUsed = 4;
    cbt->RandomReadStatistics.UsedReadParentExtents = true;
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
    // Both maps print the same set of lines, but only the allocation map has values set. A dumper
    // that read the allocation map twice would show 3, 11 and 12 again under the second name.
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
    // Nothing is set in the volume record, so these lines check labels and order: six plain fields
    // first, then seven callbacks with a time and a call count each.
    for (const char* f : {"TotalTime", "TimeWaitingForBlocks", "BytesRead", "BytesWritten", "BytesUnmapped",
                          "FindAllocatedExtentTime"})
        cbtLines.push_back(p + "VolumeThreadStatistics." + f + " = 0.");
    for (const char* cb : {"OpenCallback", "ReadCallback", "ReadAdviseCallback", "WriteCallback", "UnmapCallback",
                           "FlushCallback", "CloseCallback"}) {
        cbtLines.push_back(p + "VolumeThreadStatistics." + cb + ".Time = 0.");
        cbtLines.push_back(p + "VolumeThreadStatistics." + cb + ".Calls = 0.");
    }
    // The remaining sections mix the few values set above with zeros. The thread count of 4, the
    // times 71 to 74 and the word true each have one place where they may appear.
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

    auto serverSp = make<OSCMN_sServerScratchPadStatisticsType>();
    serverSp->ScratchPadWriteAppendTotalMicroseconds = 3;
    serverSp->ScratchPadCloseTotalMicroseconds = 6;
    serverSp->RecordsWritten = 13;
    // The labels in the order they must be logged. This order is typed out and not taken from the
    // record, so a reordering in the dumper fails here even if all values are right.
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
        const std::string name = f;
        // Three fields carry values of their own, and all the others are expected as 0. A value
        // printed under a neighbouring label would therefore break two lines.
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

// Builds the expected capability lines for the record filled at the end of
// credentials_and_object_rows(). The values are decided by name in the loops below, so a field set
// there needs its exception here, and the other way round.
Lines server_capabilities_lines() {
    Lines out = {entry("rDbgPrv_LogServerCapabilitiesType"), "ServerCapabilities RECORD:"};
    // The usual form of a flag line has a blank on both sides of the colon. The single line that
    // differs is written out separately below.
    auto flag = [&out](const std::string& label, bool value) { out.push_back(label + " : " + (value ? "Yes" : "No")); };
    for (const char* f : {"SupportUserDataSizeQuotas", "SupportDedupedDataSizeOnDiskQuotas",
                          "SupportPerStoreEncryptedStorage", "SupportClientPermissions", "SupportDedupeStoreSelection",
                          "SupportObjectCopy", "SupportObjectCopyDestinationCredentials"})
        flag(f, std::string(f) == "SupportObjectCopy");
    // Writes the nine lines of one set of session modes. It serves the plain and the teaming
    // records alike, because it looks only for the storage mode within the name.
    auto modes = [&](const std::string& record) {
        const bool variable = record.find("VariableBlock") != std::string::npos;
        const bool noDedupe = record.find("NoDedupe") != std::string::npos;
        flag(record + ".SupportLowBWWrite", false);
        // The label for the no-dedupe mode is spelled differently from the other two, and the text
        // must match it to the letter. This is also the only storage mode where the flag is set.
        flag(record + (noDedupe ? ".SupportHighWWrite" : ".SupportHighBWWrite"), noDedupe);
        flag(record + ".SupportLowBWRead", false);
        flag(record + ".SupportHighBWRead", false);
        // The variable-block line has no blank before its colon, so it cannot go through the flag
        // helper. The value is Yes because the fixture sets raw write for this mode.
        if (variable)
            out.push_back(record + ".SupportRawWrite: Yes");
        else
            flag(record + ".SupportRawWrite", false);
        for (const char* f : {".SupportRawRead", ".SupportCloneExtent", ".SupportLowBWReadParentExtent",
                              ".SupportHighBWReadParentExtent"})
            flag(record + f, false);
    };
    for (const char* m : {"VariableBlock", "FixedBlock", "NoDedupe"})
        modes(std::string("SupportDataSessionModesForStorageMode") + m);
    // Just one flag in this group is set, in the middle of the list, so a shift by one line would
    // be seen.
    for (const char* f :
         {"SupportJobReference", "SupportClientCredentialsProductVersion", "SupportClientCredentialsPassword",
          "SupportSecureSessionMode", "SupportListIncreasingOrder", "SupportKeyTaglistExtendedCharSet",
          "SupportNegativeTaglistFilter", "SupportModifyServerProperties", "SupportClientPermissionsManagement",
          "SupportListCounts", "SupportSecureErase", "SupportScratchPad", "SupportScratchPadRedundancy",
          "SupportScratchPadOpenParent", "SupportWIPCopy", "SupportVerifyExtent", "SupportObjectStoreServerManagement",
          "SupportFastRandomReadParentExtents", "SupportFastCloneExtent", "SupportTeaming", "SupportTeamingObjectCopy"})
        flag(f, std::string(f) == "SupportScratchPadOpenParent");
    // The teaming modes repeat the pattern of the plain ones, since the fixture sets the same two
    // flags in both groups.
    for (const char* m : {"VariableBlock", "FixedBlock", "NoDedupe"})
        modes(std::string("SupportTeamingDataSessionModesForStorageMode") + m);
    for (const char* f : {"SupportTeamingAddTeamMembers", "SupportTeamingRemoveTeamMembers",
                          "SupportTeamingDegradedOperation", "SupportTeamingRedundancy"})
        flag(f, false);
    for (const char* f : {"MaximumObjectStoresPerListIteration", "MaximumObjectsPerListIteration",
                          "MaximumObjectsPerObjectStore", "MaximumJobsPerListIteration", "MaximumMetadataSizePerObject",
                          "MaximumMetadataSizePerListIteration", "MaximumDatabaseSizePerObjectStore",
                          "MaximumJobRetentionPeriod", "MaximumClientsPermissionsPerListIteration"})
        out.push_back(std::string(f) + " = 0");
    // Limits are written with an equals sign and no full stop. Only the minimum for low bandwidth
    // is set, which tells it apart from the other seven.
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
        // Two limits are set, 64 sessions and protocol version 4. All other names in this list
        // expect 0.
        out.push_back(name + " = " + (name == "MaximumDataSessions" ? "64" : name == "MinimumProtocolVersion" ? "4" : "0"));
    }
    return out;
}

// Builds the rows for credentials, addresses, options, objects and filters. Several fixtures are
// shared between rows, so a record must not be changed after a row has captured it.
std::vector<Row> credentials_and_object_rows() {
    std::vector<Row> rows;
    auto creds = std::make_shared<OSCMN_sCredentialsType>(credentials());
    rows.push_back({"credentials: password masked, its true size shown", kInfo,
                    [creds](Ctx ctx) { DUMP(rDbgPrv_LogCredentialsType, creds.get()); }, vz_credentials_lines()});
    // The nested credentials come first, under their own entry line. Of the hash only the size,
    // 12, may be seen, and it stands before the mask, while in the credentials the mask comes
    // before the size.
    auto secure = make<OSCMNI_sCredentialsSecureModeType>();
    secure->ClientCredentials = credentials();
    set_string(secure->PasswordSecureModeHashed, "c2VjcmV0aGFz");
    rows.push_back({"secure-mode credentials: size before the masked hash", kInfo,
                    [secure](Ctx ctx) { DUMP(rDbgPrv_LogCredentialsSecureModeType, secure.get()); },
                    Lines{entry("rDbgPrv_LogCredentialsSecureModeType")} + vz_credentials_lines() +
                        Lines{"PasswordSecureModeHashed.StringSize = 12", "PasswordSecureModeHashed.String = ******"}});
    // The clear-text password is filled in, but the expected lines stop after the nested
    // credentials: neither its text nor its size may be logged.
    auto internal = make<OSCLT_sCredentialsInternalType>();
    internal->ClientCredentials = credentials();
    set_text(internal->PasswordClearTextString, internal->PasswordClearTextStringSize, "clear");
    rows.push_back({"internal credentials: the credentials only", kInfo,
                    [internal](Ctx ctx) { DUMP(rDbgPrv_LogCredentialsInternalType, internal.get()); },
                    Lines{entry("rDbgPrv_LogCredentialsInternalType")} + vz_credentials_lines()});
    auto ancillaries = make<OSCMNI_sSecureSessionAncilliariesType>();
    ancillaries->KeyLength = 64;
    // The key bytes run from 0xC0 to 0xFF, so the field is full and not zero when the dumper masks
    // it. The key's length and the number of iterations are still printed.
    for (unsigned i = 0; i < 64; ++i) ancillaries->Key[i] = static_cast<std::uint8_t>(0xC0 + i);
    ancillaries->HashingIterations = 10000;
    rows.push_back({"secure-session data: no key byte", kInfo,
                    [ancillaries](Ctx ctx) { DUMP(rDbgPrv_LogSecureSessionAncilliariesType, ancillaries.get()); },
                    {entry("rDbgPrv_LogSecureSessionAncilliariesType"), "KeyLength = 64", "Key = ******",
                     "HashingIterations = 10000"}});

    // One address serves three rows below: with its port, alone, and as a plain string. The same
    // text is thus printed under three different sets of labels.
    auto addressPort = make<OSCMN_sAddressPortType>();
    set_string(addressPort->Address, "10.1.2.3");
    addressPort->PortNumber = 9387;
    rows.push_back({"address and port", kInfo,
                    [addressPort](Ctx ctx) { DUMP(rDbgPrv_LogAddressPortType, addressPort.get()); },
                    {entry("rDbgPrv_LogAddressPortType"), "ServerAddress RECORD:", "Address.String = 10.1.2.3",
                     "Address.StringSize = 8", "PortNumber = 9387"}});
    // The pointer passed on lies inside the captured record, so the capture keeps it valid. The
    // heading is the same as for an address with a port.
    rows.push_back({"address", kInfo, [addressPort](Ctx ctx) { DUMP(rDbgPrv_LogAddressType, &addressPort->Address); },
                    {entry("rDbgPrv_LogAddressType"), "ServerAddress RECORD:", "String = 10.1.2.3", "StringSize = 8"}});
    // A whole options record is made for the sake of its path field. That path is copied into the
    // full options record further down.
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
    // The location is left null, and the C library of Linux, glibc, prints a null pointer as
    // "(nil)". Another C library may write it differently, and this row would then need another
    // text.
    auto buffer = make<OSCMN_sBufferType>();
    buffer->BufferSize = 4096;
    rows.push_back({"buffer: its address, never its contents", kInfo,
                    [buffer](Ctx ctx) { DUMP(rDbgPrv_LogBufferType, buffer.get()); },
                    {entry("rDbgPrv_LogBufferType"), "pBuffer.BufferSize = 4096, pBuffer.pBufferLocation = (nil)"}});
    auto fullKey = make<OSCMN_sKeyType>();
    // With all 256 characters used there is no end mark in the field. A dumper that printed the
    // text without a limit would read on into the bytes behind it, and the line would not match.
    std::memset(fullKey->String, 'k', sizeof fullKey->String);  // no terminating NUL
    fullKey->StringSize = 256;
    rows.push_back({"key filling its field is read within 256 characters", kInfo,
                    [fullKey](Ctx ctx) { DUMP(rDbgPrv_LogKeyType, fullKey.get()); },
                    {entry("rDbgPrv_LogKeyType"), "pKey.String = " + std::string(256, 'k') + ", pKey.StringSize = 256"}});
    auto forged = make<OSCMN_sKeyType>();
    // The text holds a line break, a piece that looks like a log prefix, a backslash and an escape
    // character. It is 22 characters long, and that size is printed even though escaping makes the
    // text longer.
    set_string(*forged, "a\nfake : Ln 1 : line\\\x1b");
    // Each special character becomes a backslash, an x and two hexadecimal digits, so the text
    // stays on one line and cannot pass for an entry of its own. The backslash is escaped as well,
    // which keeps a typed "\x0A" apart from a real line break.
    rows.push_back({"appliance text is escaped", kInfo, [forged](Ctx ctx) { DUMP(rDbgPrv_LogKeyType, forged.get()); },
                    {entry("rDbgPrv_LogKeyType"),
                     "pKey.String = a\\x0Afake : Ln 1 : line\\x5C\\x1B, pKey.StringSize = 22"}});
    // The date is passed by value, so the row needs no fixture. The hour 9, minute 5 and second 7
    // show that single digits are not padded.
    rows.push_back({"date: day first, no leading zeros", kInfo,
                    [](Ctx ctx) { DUMP(rDbgPrv_LogDateTypeRecord, date(3, 4, 2021, 9, 5, 7)); },
                    date_lines(" 3/4/2021 9:5:7 ")});

    auto options = make<OSCLT_sSessionOptionsType>();
    options->ThreadCount = 8;
    options->SocketConnectRetries = 3;
    options->MinProtocolVersion = 4;
    options->MaxProtocolVersion = 11;
    // This flag is printed as the number 1, while the other switches of the record read yes or no.
    options->MaskOutSignals = true;
    options->AllowDegradedOperation = true;
    options->TeamMemberUTCSpreadThresholdSeconds = 30;
    options->HashCollectionFile = small->HashCollectionFile;
    // Only the hook that is not zero is expected. The others must leave no line, and the index in
    // the label must be 3.
    options->Hooks[3] = 7;
    // The lines of the team members and of the path appear at the place of their fields, with
    // entry lines of their own, before the remaining options go on.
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

    auto object = make<OSCMN_sObjectType>();
    object->Id = 5;
    // For this state the object dumper prints a label without a value and then the text on a line
    // of its own.
    object->ConfigState = OSCMN_CONFIG_STATE_FAILED_TO_CREATE;
    set_string(object->Key, "obj");
    object->Version = 2;
    object->DataSize = 100;
    object->DataStored = 50;
    object->CreationDateUTC = date(3, 4, 2021, 9, 5, 7);
    object->StorageMode = {OSCMN_DEDUPEMODE_VARIABLE_BLOCK_DEDUPE, 0};
    set_text(object->TagList.String, object->TagList.StringSize, "a b");
    object->ObjectTeaming.CreationTeamMemberBitMask = 1;
    object->VariableBlockScratchPadBitMask = 0xf0;
    object->ScratchPadSizeOnDisk = 7;
    // A date that was not set is still printed, as zeros, after its own entry line. The object and
    // the copy-job filter both contain such dates.
    const Lines zeroDate = date_lines(" 0/0/0 0:0:0 ");
    const std::string zeroUuid = "00000000000000000000000000000000";
    // The creation date is the only one set, so it is the only one not printed as zeros. The
    // teaming masks are filled to sixteen digits, but the scratchpad masks are not, so 0xf0 is
    // printed as f0.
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
    // The same date as in the date row, 3 April, but this dumper writes the month first: 4/3/2021
    // here against 3/4/2021 there.
    listFilter->CreatedDatePeriodFilter.StartDate = date(3, 4, 2021, 9, 5, 7);
    listFilter->CreatedByCredentialsFilter.CredentialsFilter = credentials();
    // An empty filter text leaves nothing between the colon and the comma, and both blanks remain.
    // The credentials follow with their password masked, as in their own row.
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

    auto copyFilter = make<OSCMN_sObjectCopyJobListFilterType>();
    // The list of ids ends at the first 0. Entries 0 to 2 are printed, entry 3 is zero, and the 15
    // behind it must stay out. The destination list starts with a zero, so only its heading
    // appears.
    copyFilter->OriginObjectCopyJobIdFilterArray[0] = 11;
    copyFilter->OriginObjectCopyJobIdFilterArray[1] = 12;
    copyFilter->OriginObjectCopyJobIdFilterArray[2] = 13;
    copyFilter->OriginObjectCopyJobIdFilterArray[4] = 15;  // after the first 0: not printed
    copyFilter->OriginServerAddressFilter.ExactMatchOnly = true;
    set_string(copyFilter->OriginServerAddressFilter.AddressFilter, "10.0.0.1");
    copyFilter->DestinationCredentialsFilter.ExactMatchOnly = true;
    copyFilter->DestinationCredentialsFilter.CredentialsFilter = credentials();
    copyFilter->JobStatusFilter = {true, OSCMN_JOB_STATUS_RUNNING};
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
    // Three periods with a start and an end each give six labels, and each label is followed by
    // the two lines of a zero date.
    for (const char* period : {"JobQueuedDatePeriodFilter", "JobStartedDatePeriodFilter", "JobStoppedDatePeriodFilter"})
        for (const char* end : {": StartDate", ": EndDate"}) copyLines = copyLines + Lines{std::string(period) + end} + zeroDate;
    // The first credentials are empty, and their password line shows the same mask as a filled
    // one. Only the size, 0 against 9, tells them apart.
    copyLines = copyLines + Lines{"JobQueuedFromCredentialsFilter: ExactMatch: false ClientCredentials:"} +
                credentials_lines("", 0, "", 0, "", 0, 0) +
                Lines{"DestinationCredentialsFilter: ExactMatch: true ClientCredentials:"} + vz_credentials_lines() +
                Lines{"JobQueuedFromAddressFilter: ExactMatch: false Address: ", "JobStatusFilter: Match: true Status: ",
                      entry("rDbgPrv_LogJobStatusType"), "Running"};
    rows.push_back({"copy-job list filter with three origin ids", kInfo,
                    [copyFilter](Ctx ctx) { DUMP(rDbgPrv_LogObjectCopyJobListFilterType, copyFilter.get()); },
                    copyLines});

    // This context is only a record to be dumped. The lines about it go to the log of the row, not
    // to the file it names.
    auto logged = make<OSCLTTBL_sLogContextType>();
    std::strcpy(logged->Label, "lbl");
    std::strcpy(logged->FileName, "/tmp/x.log");
    // The levels repeat with a period of six, so neighbouring slots differ. Slot 5 holds 5 and
    // slot 6 holds 0 again, which makes a label tied to the slot beside its own visible.
    for (unsigned i = 0; i < OSCLT_NUM_LOG_LEVEL_SLOTS; ++i)
        logged->LogLevel.LogLevels[i] = static_cast<OSCLT_eLogLevelType>(i % 6);
    logged->MaxFileSize = 1000;
    rows.push_back({"log context", kInfo, [logged](Ctx ctx) { DUMP(rDbgPrv_LogLogContextType, logged.get()); },
                    {entry("rDbgPrv_LogLogContextType"),
                     "Log Session ID : lbl, Log File : /tmp/x.log, Level : Cmd 0 Data 1 Pln 2 Chk 3 Stat 4 Bid 5 TmC 0 "
                     "TmD 1 TxC 2 TxD 3, CMapC 4, VaZE 5, WIP 0, SP 1, CBT 2, Max log file size : 1000."}});

    // The record behind server_capabilities_lines(). Few fields are set, so each exception in that
    // function can be traced to one assignment here.
    auto caps = make<OSCMN_sServerCapabilitiesType>();
    caps->SupportObjectCopy = true;
    caps->SupportDataSessionModesForStorageModeVariableBlock.SupportRawWrite = true;
    // The same flag is set for the teaming modes as for the plain ones, since one helper builds
    // the expected lines of both.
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

// Runs each row in a log of its own, so lines from one case cannot reach the next and each starts
// at its own module level.
void run_rows(const std::vector<Row>& rows) {
    for (const auto& row : rows) {
        // Adds the row's name to a failure message, because the failing line of code is the same
        // for all rows.
        SCOPED_TRACE(row.name);
        DumpLog log(row.module);
        row.dump(log.ctx());
        // The lists are compared as a whole: a missing, additional or reordered line fails just as
        // a wrong one does. The check does not stop the loop, so one run reports all rows that
        // fail.
        EXPECT_EQ(log.lines(), row.expected);
    }
}

// The rows are built in full before the first one runs, which is why their records must outlive
// the builder.
TEST(RecordDumpGolden, TeamingPolicyAndListHandleRecords) { run_rows(teaming_and_policy_rows()); }
TEST(RecordDumpGolden, EnumerationTexts) { run_rows(enumeration_rows()); }
TEST(RecordDumpGolden, StatisticsRecords) { run_rows(statistics_rows()); }
TEST(RecordDumpGolden, CredentialsOptionsFiltersAndObjects) { run_rows(credentials_and_object_rows()); }

}  // namespace
