// Record dumps of teaming records, list handles, policies, store status and the
// enumeration texts they print; also the hexadecimal text of UUIDs and chunk hashes.
#include <cstdio>
#include <cstring>
#include <iterator>

#include "dump_support.hpp"
#include "vederivi/osclt_datapath.h"

using namespace vederivi_dump;

// Turns teaming records, list handles, policies and object store status into log lines, and
// supplies the words for the enumerations they hold. Except for the single-member dumper, each
// dumper opens with VDUMP_BEGIN, which records the caller's position in a local Dump and writes
// the entry line. Dumpers that take a record pointer then stop at a null record. Embedded records
// go through VDUMP_NEST, so context, caller position and level travel down unchanged. Enumeration
// values become text through switches or range-checked tables, and 64-bit masks choose which team
// members are printed. Nothing is kept between calls; the static data is constant tables.
void rDbgPrv_GenerateString(char* pOutput, const std::uint8_t* pBytes, std::uint32_t count) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // With either pointer null nothing is written, not even a terminator, so the caller's buffer
    // keeps whatever it held.
    if (pOutput == nullptr || pBytes == nullptr) return;
    for (std::uint32_t i = 0; i < count; ++i) {
        // The high half of the byte goes first, so the text reads in byte order: 0x3A gives '3'
        // (0x3A >> 4 is 3) and then 'A' (0x3A & 0x0F is 10).
        pOutput[2 * i] = kDigits[pBytes[i] >> 4];
        pOutput[2 * i + 1] = kDigits[pBytes[i] & 0x0F];
    }
    // The terminator follows the last digit, so the output must have room for 2 * count + 1
    // characters: 16 bytes need 33. A count of 0 gives an empty string.
    pOutput[2 * static_cast<std::size_t>(count)] = '\0';
}

// ---------------------------------------------------------------------------
// Enumeration texts
// ---------------------------------------------------------------------------
const char* rDbgPrv_SecureEraseOverwriteCountTypeToString(OSCMN_eSecureEraseOverwriteCountType value) {
    // The cast lets the switch take any stored number, not just the named enumerators. The values
    // have gaps: 2, 4 and 6 have no case, so 4 yields "Invalid_Secure_Erase" just as 9 does. The
    // results are string literals, which the caller must not free.
    switch (static_cast<std::uint32_t>(value)) {
        case 0: return "Secure_Erase_NoPassCount";
        case 1: return "Secure_Erase_OnePass";
        case 3: return "Secure_Erase_ThreePass";
        case 5: return "Secure_Erase_FivePass";
        case 7: return "Secure_Erase_SevenPass";
        case 8: return "Secure_Erase_NumPass";
        default: return "Invalid_Secure_Erase";
    }
}

const char* rDbgPrv_ObjectStoreSecurityModeTypeToString(OSCMN_eObjectStoreSecurityModeType value) {
    // Zero has a text of its own, so the log tells a mode of 0 ("Unknown_Mode") from a number
    // outside the range, such as 3.
    switch (static_cast<std::uint32_t>(value)) {
        case 0: return "Unknown_Mode";
        case 1: return "Legacy_Mode";
        case 2: return "Secure_Mode";
        default: return "Invalid_ObjectStore_Security_Mode";
    }
}

const char* rDbgPrv_CBTBackupFormatToString(OSCMN_eCBTBackupFormatType value) {
    // Numbering starts at 1 here. Zero therefore falls to the default and shares "Unknown" with 4
    // and above.
    switch (static_cast<std::uint32_t>(value)) {
        case 1: return "Spanned";
        case 2: return "Striped";
        case 3: return "Striped Thin";
        default: return "Unknown";
    }
}

namespace {

// The value is the index into the table, so the order of the texts must follow the enumeration's
// numbers. Taking the value as unsigned lets one comparison cover both ends: a negative number
// becomes a huge one and fails it. Value 0 and anything from 6 up print the same word.
const char* team_member_change_text(std::uint32_t v) {
    static constexpr const char* kTexts[] = {"Unknown", "Create", "Modify", "Delete", "Expand", "Contract"};
    return v < std::size(kTexts) ? kTexts[v] : "Unknown";
}

// Indexes the table by reason number. The null entry at 7 holds the place of a number without a
// text; removing it would shift all later texts down by one, so that 8 would no longer read
// "Permission Denied". New texts belong at the end, after 25, unless they fill the hole.
const char* job_reason_text(std::uint32_t v) {
    static constexpr const char* kTexts[] = {"No Reason",
                                             "Unexpected Error",
                                             "Lock Release Request",
                                             "Out Of Space",
                                             "Link Failure",
                                             "Shutdown",
                                             "Blackout Window",
                                             nullptr,
                                             "Permission Denied",
                                             "Server Incorrect Address Or Protocol",
                                             "Server Too Busy",
                                             "ObjectStore Not Present",
                                             "ObjectStore Origin Same As Destination",
                                             "Object Not Present",
                                             "Object Storage Mode Mismatch",
                                             "Object Extent Or Offset Invalid",
                                             "Object Changed Whilst Queued Or Paused",
                                             "Object Not Ready",
                                             "Job State Inconsistency Found",
                                             "Cancelled By User",
                                             "VaZE CopyJob Not Supported On Destination",
                                             "VaZE CopyJob Destination Unavailable",
                                             "VaZE CopyJob Reciprocal Connection Failed To Establish",
                                             "VaZE CopyJob Maximum Device Locks",
                                             "Operation not supported",
                                             "ObjectStore Cloud Connection Lost"};
    // The range test has to come before the table is read, and the null test catches the hole,
    // which must not reach a %s. Both 7 and 26 therefore give "Invalid Reason".
    return v < std::size(kTexts) && kTexts[v] != nullptr ? kTexts[v] : "Invalid Reason";
}

// Maps 0 to "Pending" through 6 to "Frozen" by position; 7 and above read "Invalid", a word no
// real entry uses, so a bad value stands out in the log.
const char* job_status_text(std::uint32_t v) {
    static constexpr const char* kTexts[] = {"Pending",   "Completed",   "Running", "Paused",
                                             "Cancelled", "Interrupted", "Frozen"};
    return v < std::size(kTexts) ? kTexts[v] : "Invalid";
}

// Works like job_reason_text, with the hole at 21 keeping "Secure Erase Enabled" at 22. The
// fallback is the same word as entry 0, so 0, 21 and anything from 23 up look alike in the log.
const char* health_status_text(std::uint32_t v) {
    static constexpr const char* kTexts[] = {"Unknown",
                                             "Offline",
                                             "Online",
                                             "Creating",
                                             "Deleting",
                                             "Starting",
                                             "Stopping",
                                             "Failed to Create",
                                             "Failed to Delete",
                                             "Failed to Start",
                                             "Failed to Stop",
                                             "Error",
                                             "Read Only",
                                             "Logical Quota Reached",
                                             "Physical Quota Reached",
                                             "Integrity",
                                             "Cloud Storage Offline",
                                             "Reattaching",
                                             "Failed To Reattach",
                                             "Ownership Lost",
                                             "Archiving",
                                             nullptr,
                                             "Secure Erase Enabled"};
    return v < std::size(kTexts) && kTexts[v] != nullptr ? kTexts[v] : "Unknown";
}

// Unlike health_status_text, the fallback differs from entry 0: a level of 0 reads "Unknown",
// while 5 or more reads "Invalid".
const char* health_status_level_text(std::uint32_t v) {
    static constexpr const char* kTexts[] = {"Unknown", "Ok", "Information", "Warning", "Critical"};
    return v < std::size(kTexts) ? kTexts[v] : "Invalid";
}

// The texts are laid out several to a row, but the index still runs straight through them: 3 is
// "Configured", 5 is "Failed to Delete", and 6 or more gives "Invalid State".
const char* store_config_state_text(std::uint32_t v) {
    static constexpr const char* kTexts[] = {"Unconfigured", "Creating", "Failed to Create",
                                             "Configured",   "Deleting", "Failed to Delete"};
    return v < std::size(kTexts) ? kTexts[v] : "Invalid State";
}

// Zero is a real mode here and prints "None"; values from 3 up print "Unknown".
const char* dedupe_mode_text(std::uint32_t v) {
    static constexpr const char* kTexts[] = {"None", "Variable Block Dedupe", "Fixed Block Dedupe"};
    return v < std::size(kTexts) ? kTexts[v] : "Unknown";
}

const char* write_bandwidth_mode_text(std::uint32_t v) {
    // "Hign" is the text the log readers know.
    static constexpr const char* kTexts[] = {"High Only", "Low Only", "Both default to Hign", "Both default to Low"};
    // Four modes, 0 to 3, have a text; 4 or more gives "Unknown".
    return v < std::size(kTexts) ? kTexts[v] : "Unknown";
}

// Member m belongs to a mask when bit m is set, counted from the lowest bit: mask 0x5 names
// members 0 and 2. The shift is defined only for m below 64; callers here keep m under
// OSCMN_MAX_TEAM_MEMBERS, so that constant must not grow past 64.
bool bit_set(std::uint64_t mask, unsigned m) { return ((mask >> m) & 1u) != 0; }

}  // namespace

// ---------------------------------------------------------------------------
// Teaming records
// ---------------------------------------------------------------------------
void rDbgPrv_LogTeamingListStitchees(OSCLT_DUMPER_SOURCE_PARAMS, std::uint64_t bitMaskOfTeamMembers,
                                     std::uint32_t NumRowsStitchees, const std::uint32_t (*Stitchees)[64]) {
    VDUMP_BEGIN();
    // A null table ends the dump without a null line. The level test here avoids walking every row
    // and member slot when the log would drop each line anyway.
    if (Stitchees == nullptr || !d.on()) return;
    // Goes row by row and, within a row, through the members in the mask. With mask 0x5 and two
    // rows the lines are [0][0], [0][2], [1][0] and [1][2]. Members outside the mask leave no
    // placeholder, so a reader needs the mask to match a value to its member. The table must hold
    // at least NumRowsStitchees rows.
    for (std::uint32_t r = 0; r < NumRowsStitchees; ++r)
        for (unsigned m = 0; m < OSCMN_MAX_TEAM_MEMBERS; ++m)
            if (bit_set(bitMaskOfTeamMembers, m)) d.line("StitchPoint : %u", Stitchees[r][m]);
}

// Prints a table of UUIDs in two passes: first the count of each member in the mask, which also
// finds the longest list, then one block per row with a line for each such member. Since numUUIDs
// is indexed by member number and not by position in the mask, it must reach the highest member
// set.
void rDbgPrv_LogTeamingUUIDs(OSCLT_DUMPER_SOURCE_PARAMS, std::uint64_t bitMaskOfTeamMembers,
                             const OSCMN_sTeamingUUIDType* const (*teamingUUIDs)[64], const std::uint32_t* numUUIDs) {
    VDUMP_BEGIN();
    // Without the counts the length of the columns is unknown, so nothing after the entry line can
    // be printed.
    if (numUUIDs == nullptr) return;
    std::uint32_t rows = 0;
    for (unsigned m = 0; m < OSCMN_MAX_TEAM_MEMBERS; ++m) {
        if (!bit_set(bitMaskOfTeamMembers, m)) continue;
        d.line("Team member : %u : numUUIDs : %u", m, numUUIDs[m]);
        // The number of rows is the longest count among the members in the mask. Counts of 3 for
        // member 0 and 1 for member 2 give 3 rows; an empty mask leaves 0, and the second pass
        // does nothing.
        if (numUUIDs[m] > rows) rows = numUUIDs[m];
    }
    // This test sits after the first pass so that the counts are still logged when the table
    // itself is null.
    if (teamingUUIDs == nullptr) return;
    for (std::uint32_t r = 0; r < rows; ++r) {
        for (unsigned m = 0; m < OSCMN_MAX_TEAM_MEMBERS; ++m) {
            if (!bit_set(bitMaskOfTeamMembers, m)) continue;
            // The count is checked before the table is read, so cells past the end of a member's
            // list are not touched. With counts 3 and 1, row 1 reads the first member's cell and
            // takes null for the second.
            const OSCMN_sTeamingUUIDType* u = r < numUUIDs[m] ? teamingUUIDs[r][m] : nullptr;
            // Short lists and null cells both print dashes, which keeps the number of lines per
            // row constant and the columns countable. The text from uuid() lives in a temporary
            // buffer that lasts only to the end of this statement, so it must be used inside the
            // call and not stored in a pointer.
            if (u != nullptr)
                d.line("UUID : %s ", uuid(*u));
            else
                d.line("----------------");
        }
        // The break between rows is tested against DEBUG, not against the dump's own level, so a
        // log that takes the rows but not DEBUG shows them without separators.
        d.debug_line("\n");
    }
}

void rDbgPrv_LogTeamedObjectRegionType(OSCLT_DUMPER_SOURCE_PARAMS, const OSCLT_sTeamedObjectRegionType* pRecord) {
    VDUMP_BEGIN();
    // A null record is reported at DEBUG whatever level was asked for. A log that takes the dump's
    // level but not DEBUG shows only the entry line in that case.
    if (d.missing(pRecord, "pTeamedObjectRegion is passed as NULL in function ")) return;
    // The masks use %16lx, which pads with blanks: a mask of 5 prints as fifteen blanks and a 5.
    // The teaming dumpers that print one field to a line use %016lx and pad with zeros instead.
    d.line("TeamedObjectRegion: TeamedObjectOffset = %lu, Size = %lu, ChangeCount = %lu, TeamMemberHasDataBitmask = "
           "%16lx, TeamMemberHasHoleBitmask = %16lx",
           pRecord->TeamedObjectOffset, pRecord->Size, pRecord->ChangeCount, pRecord->TeamMemberHasDataBitmask,
           pRecord->TeamMemberHasHoleBitmask);
}

void rDbgPrv_LogTeamMemberObjectRegionType(OSCLT_DUMPER_SOURCE_PARAMS,
                                           const OSCMNI_sTeamMemberObjectRegionType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pTeamMemberObjectRegion is passed as NULL in function ")) return;
    // HasData goes out as 1 or 0 instead of a word; the explicit unsigned values match the %u in
    // the format.
    d.line("TeamMemberObjectRegion: TeamMemberBitmask = %16lx, TeamedObjectOffset = %lu, Size = %lu, ChangeCount = "
           "%lu, HasData = %u.",
           pRecord->TeamMemberBitmask, pRecord->TeamedObjectOffset, pRecord->Size, pRecord->ChangeCount,
           pRecord->HasData ? 1u : 0u);
}

void rDbgPrv_LogTeamMemberChangeType(OSCLT_DUMPER_SOURCE_PARAMS, OSCMNI_eTeamMemberChangeType teamMemberChange) {
    VDUMP_BEGIN();
    // The value arrives by copy, so there is no null case to handle. A value of 1 prints " Team
    // Member Change : Create", leading blank included.
    d.line(" Team Member Change : %s", team_member_change_text(teamMemberChange));
}

void rDbgPrv_LogKeyHashPolicyType(OSCLT_DUMPER_SOURCE_PARAMS, const OSCMNI_sKeyHashPolicyType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pKeyHashPolicys is passed as NULL in function ")) return;
    d.line("SparseIndexSparseness = %u, NumberOfKeyHashBytes = %u.", pRecord->SparseIndexSparseness,
           pRecord->NumberOfKeyHashBytes);
}

void rDbgPrv_LogBidSpaceStatisticsType(OSCLT_DUMPER_SOURCE_PARAMS, const OSCMNI_sBidSpaceStatisticsType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pBidSpaceStatistics is passed as NULL in function ")) return;
    // All six figures share one line and therefore one level test, so they appear together or not
    // at all, unlike the dumpers that print a line per field.
    d.line("ServerDiskCapacity = %lu, ServerDiskSpaceFree = %lu, ServerUserDataStored = %lu, ServerSizeOnDisk = %lu, "
           "ObjectStoreUserDataStored = %lu, ObjectStoreSizeOnDisk = %lu.",
           pRecord->ServerDiskCapacity, pRecord->ServerDiskSpaceFree, pRecord->ServerUserDataStored,
           pRecord->ServerSizeOnDisk, pRecord->ObjectStoreUserDataStored, pRecord->ObjectStoreSizeOnDisk);
}

void rDbgPrv_LogTeamingUUIDType(OSCLT_DUMPER_SOURCE_PARAMS, const OSCMN_sTeamingUUIDType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pTeamingUUID is passed as NULL in function ")) return;
    d.line("TeamingUUID.UUID = %s", uuid(*pRecord));
}

void rDbgPrv_LogObjectDataJobTeamingListConsistencyStatusType(
    OSCLT_DUMPER_SOURCE_PARAMS, const OSCLT_sObjectDataJobTeamingListConsistencyStatusType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pObjectDataJobTeamingListConsistencyStatus is passed as NULL in function ")) return;
    // The reference is bound only after the null test; binding it earlier would dereference a null
    // pointer.
    const auto& r = *pRecord;
    d.line("ObjectDataJobTeamingListConsistencyStatus RECORD:");
    // Masks are padded to sixteen digits without a 0x prefix, so a mask of 5 reads
    // 0000000000000005 and masks on neighbouring lines can be compared digit by digit.
    d.line("ObjectDataJobTeamingListConsistencyStatus.ListTeamMemberBitMask = %016lx.", r.ListTeamMemberBitMask);
    // A set flag prints "yes" and a clear one "no". Each flag gets a line even when clear, so a
    // missing line points to the log level and not to the flag's value.
    d.line("ObjectDataJobTeamingListConsistencyStatus.TeamedDataJobUUIDInconsistency = %s",
           yes_no_lower(r.TeamedDataJobUUIDInconsistency));
    d.line("ObjectDataJobTeamingListConsistencyStatus.JobBitMaskInconsistency = %s",
           yes_no_lower(r.JobBitMaskInconsistency));
    d.line("ObjectDataJobTeamingListConsistencyStatus.BitMaskInconsistency = %s", yes_no_lower(r.BitMaskInconsistency));
}

void rDbgPrv_LogObjectDataJobTeamingType(OSCLT_DUMPER_SOURCE_PARAMS, const OSCMN_sObjectDataJobTeamingType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pObjectDataJobTeaming is passed as NULL in function ")) return;
    d.line("ObjectDataJobTeaming RECORD:");
    d.line("ObjectDataJobTeaming.TeamedDataJobUUID = %s", uuid(pRecord->TeamedDataJobUUID));
    d.line("ObjectDataJobTeaming.JobTeamMemberBitMask = %016lx.", pRecord->JobTeamMemberBitMask);
}

// Prints the member mask, then one line per flag. The record name is repeated on each line, so a
// line can still be placed when output from other threads falls between them.
void rDbgPrv_LogObjectTeamingListConsistencyStatusType(OSCLT_DUMPER_SOURCE_PARAMS,
                                                       const OSCLT_sObjectTeamingListConsistencyStatusType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pObjectTeamingListConsistencyStatus is passed as NULL in function ")) return;
    const auto& r = *pRecord;
    d.line("ObjectTeamingListConsistencyStatus RECORD:");
    d.line("ObjectTeamingListConsistencyStatus.ListTeamMemberBitMask = %016lx.", r.ListTeamMemberBitMask);
    d.line("ObjectTeamingListConsistencyStatus.ObjectKeyInconsistency = %s", yes_no_lower(r.ObjectKeyInconsistency));
    d.line("ObjectTeamingListConsistencyStatus.ObjectUUIDInconsistency = %s", yes_no_lower(r.ObjectUUIDInconsistency));
    d.line("ObjectTeamingListConsistencyStatus.CreationBitMaskInconsistency = %s",
           yes_no_lower(r.CreationBitMaskInconsistency));
    d.line("ObjectTeamingListConsistencyStatus.MetaLastModifiedUUIDInconsistency = %s",
           yes_no_lower(r.MetaLastModifiedUUIDInconsistency));
    d.line("ObjectTeamingListConsistencyStatus.MetaLastModifiedBitMaskInconsistency = %s",
           yes_no_lower(r.MetaLastModifiedBitMaskInconsistency));
    d.line("ObjectTeamingListConsistencyStatus.DataLastModifiedBitMaskInconsistency = %s",
           yes_no_lower(r.DataLastModifiedBitMaskInconsistency));
    d.line("ObjectTeamingListConsistencyStatus.BitMaskInconsistency = %s", yes_no_lower(r.BitMaskInconsistency));
}

// Prints UUIDs as digit strings, masks as zero-padded hexadecimal and the duplication figure in
// decimal. Each line is tested against the log separately, and the UUID texts are built before
// that test, so they cost time even when the line is dropped.
void rDbgPrv_LogObjectTeamingType(OSCLT_DUMPER_SOURCE_PARAMS, const OSCMN_sObjectTeamingType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pObjectTeaming is passed as NULL in function ")) return;
    const auto& r = *pRecord;
    d.line("ObjectTeaming RECORD:");
    d.line("ObjectTeaming.TeamedObjectUUID = %s", uuid(r.TeamedObjectUUID));
    d.line("ObjectTeaming.CreationTeamMemberBitMask = %016lx.", r.CreationTeamMemberBitMask);
    d.line("ObjectTeaming.MetaLastModifiedUUID = %s", uuid(r.MetaLastModifiedUUID));
    d.line("ObjectTeaming.MetaLastModifiedTeamMemberBitMask = %016lx.", r.MetaLastModifiedTeamMemberBitMask);
    d.line("ObjectTeaming.DataLastModifiedUUID = %s", uuid(r.DataLastModifiedUUID));
    d.line("ObjectTeaming.DataLastModifiedTeamMemberBitMask = %016lx.", r.DataLastModifiedTeamMemberBitMask);
    d.line("ObjectTeaming.DataSegmentDuplication = %lu.", r.DataSegmentDuplication);
}

void rDbgPrv_LogObjectStoreTeamingListConsistencyStatusType(
    OSCLT_DUMPER_SOURCE_PARAMS, const OSCLT_sObjectStoreTeamingListConsistencyStatusType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pObjectStoreTeamingListConsistencyStatus is passed as NULL in function ")) return;
    const auto& r = *pRecord;
    d.line("ObjectStoreTeamingListConsistencyStatus RECORD:");
    d.line("ObjectStoreTeamingListConsistencyStatus.ListTeamMemberBitMask = %016lx.", r.ListTeamMemberBitMask);
    d.line("ObjectStoreTeamingListConsistencyStatus.ObjectStoreUUIDInconsistency = %s",
           yes_no_lower(r.ObjectStoreUUIDInconsistency));
    d.line("ObjectStoreTeamingListConsistencyStatus.CreationBitMaskInconsistency = %s",
           yes_no_lower(r.CreationBitMaskInconsistency));
    d.line("ObjectStoreTeamingListConsistencyStatus.LastModifiedUUIDInconsistency = %s",
           yes_no_lower(r.LastModifiedUUIDInconsistency));
    d.line("ObjectStoreTeamingListConsistencyStatus.LastModifiedBitMaskInconsistency = %s",
           yes_no_lower(r.LastModifiedBitMaskInconsistency));
    d.line("ObjectStoreTeamingListConsistencyStatus.BitMaskInconsistency = %s", yes_no_lower(r.BitMaskInconsistency));
}

void rDbgPrv_LogObjectStoreTeamingType(OSCLT_DUMPER_SOURCE_PARAMS, const OSCMN_sObjectStoreTeamingType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pObjectStoreTeaming is passed as NULL in function ")) return;
    const auto& r = *pRecord;
    d.line("ObjectStoreTeaming RECORD:");
    d.line("ObjectStoreTeaming.TeamedObjectStoreUUID = %s", uuid(r.TeamedObjectStoreUUID));
    // The member index is a plain decimal number, whereas the mask on the next line is
    // hexadecimal; 10 here means ten, and in the mask it would mean bit 4.
    d.line("ObjectStoreTeaming.TeamMemberIndex = %u", r.TeamMemberIndex);
    d.line("ObjectStoreTeaming.CreationTeamMemberBitMask = %016lx.", r.CreationTeamMemberBitMask);
    d.line("ObjectStoreTeaming.LastModifiedUUID = %s", uuid(r.LastModifiedUUID));
    d.line("ObjectStoreTeaming.LastModifiedTeamMemberBitMask = %016lx", r.LastModifiedTeamMemberBitMask);
}

void rDbgPrv_LogRoutingPropertiesType(OSCLT_DUMPER_SOURCE_PARAMS, const OSCMN_sRoutingPropertiesType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pRoutingProperties is passed as NULL in function ")) return;
    d.line("RoutingProperties RECORD:");
    d.line("RoutingProperties.RestrictToTeamMemberBitMask = %016lx.", pRecord->RestrictToTeamMemberBitMask);
    d.line("RoutingProperties.SegmentDuplication = %lu.", pRecord->SegmentDuplication);
}

void rDbgPrv_LogBidPropertiesType(OSCLT_DUMPER_SOURCE_PARAMS, const OSCMN_sBidPropertiesType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pBidProperties is passed as NULL in function ")) return;
    using T = OSCMN_sBidPropertiesType;
    // The order of this table is the order of the log lines. VDUMP_FIELD makes the printed name
    // from the member's own name, so renaming a member changes the log text too. Only 64-bit
    // unsigned members fit the table; one of another type does not compile.
    static constexpr U64Field<T> kFields[] = {
        VDUMP_FIELD(T, BidFrequency),         VDUMP_FIELD(T, BidWinnerThreshold),   VDUMP_FIELD(T, ReroutingThreshold),
        VDUMP_FIELD(T, StickyLength),         VDUMP_FIELD(T, SpaceMeasure),         VDUMP_FIELD(T, SpaceSpreadThreshold),
        VDUMP_FIELD(T, MatureDedupeRatioSpaceAdjustment)};
    d.line("BidProperties RECORD:");
    // Prints one line per table entry, such as "BidProperties.StickyLength = 8." for a value of 8.
    // The table's length is deduced from the array, so a new entry needs no change here.
    counters(d, "BidProperties", *pRecord, kFields);
}

void rDbgPrv_LogTeamCapabilitiesType(OSCLT_DUMPER_SOURCE_PARAMS, const OSCMN_sTeamCapabilitiesType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pTeamCapabilities is passed as NULL in function ")) return;
    d.line("TeamCapabilities RECORD:");
    // These flags print "Yes" or "No" with a capital, while the consistency dumpers use lower
    // case. Searches in the log have to allow for the difference.
    d.line("TeamCapabilities.AllowAddTeamMembers = %s", yes_no(pRecord->AllowAddTeamMembers));
    d.line("TeamCapabilities.AllowRemoveTeamMembers = %s", yes_no(pRecord->AllowRemoveTeamMembers));
    d.line("TeamCapabilities.AllowDegradedOperation = %s", yes_no(pRecord->AllowDegradedOperation));
    d.line("TeamCapabilities.AllowRedundancy = %s", yes_no(pRecord->AllowRedundancy));
}

// Prints one slot of a team, or nothing if the slot is blank. The index is used only in the text;
// it is not checked against the team, so the caller must pass the one that matches the pointer.
void rDbgPrv_LogTeamMemberType(OSCLT_DUMPER_SOURCE_PARAMS, const OSCMN_sTeamMemberType* pTeamMember,
                               std::uint32_t teamMemberIndex) {
    // This dumper alone writes no entry line: a team of 64 would drown the log.
    const Dump d(pLogContext, pSourceFileName, pSourceFuncName, lineNumber, logLevel, __func__, __LINE__);
    if (d.missing(pTeamMember, "pTeamMember is passed as NULL in function ")) return;
    const auto& m = *pTeamMember;
    // A slot is blank only if it is unconfigured and its address size and both ports are zero. An
    // unconfigured slot with a data port of 9000 and nothing else goes on to be printed, and so
    // does a configured slot with an empty address.
    if (!m.IsConfigured && m.ServerAddress.StringSize == 0 && m.ServerCommandPort == 0 && m.ServerDataPort == 0) return;
    // Past the blank test, an unconfigured slot must hold leftover values, which the "!!!" heading
    // points out. Both headings are literals without a percent sign, as they are used as the
    // format itself.
    d.line(m.IsConfigured ? "TeamMember RECORD:" : "!!! Non-blank Unconfigured TeamMember RECORD:");
    d.line("TeamMember : %u (%s).", teamMemberIndex, m.IsConfigured ? "Configured" : "Not Configured");
    // The text is read up to its NUL or the width of the array, not up to StringSize. The stored
    // size is printed beside it, so a size that disagrees with the text can be seen.
    d.line("TeamMember.ServerAddress.String = %s, TeamMember.ServerAddress.StringSize = %u", text(m.ServerAddress),
           m.ServerAddress.StringSize);
    // The label places the ports under ServerAddress, although they are members of the team member
    // record itself.
    d.line("TeamMember.ServerAddress.ServerCommandPort = %u.", m.ServerCommandPort);
    d.line("TeamMember.ServerAddress.ServerDataPort = %u.", m.ServerDataPort);
}

// The count is printed but does not steer the loop. With a count of 2 and non-blank slots 0, 1 and
// 5, three members appear, and slot 5 shows up as lying beyond the count.
void rDbgPrv_LogTeamMembersType(OSCLT_DUMPER_SOURCE_PARAMS, const OSCMN_sTeamMembersType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pTeamMembers is passed as NULL in function ")) return;
    d.line("TeamMembers RECORD:");
    d.line("TeamMembers.NumTeamMembers = %u", pRecord->NumTeamMembers);
    // Every slot, whatever the count says: blank members print nothing.
    for (std::uint32_t i = 0; i < OSCMN_MAX_TEAM_MEMBERS; ++i)
        VDUMP_NEST(rDbgPrv_LogTeamMemberType, &pRecord->TeamMemberArray[i], i);
}

// Prints the teamed flag and then hands the four embedded records to their own dumpers in a fixed
// order. They are printed even when IsTeamed is "No". Their addresses come from inside a record
// already known to be non-null, so the nested null tests do not fire from here. The nested entry
// lines name the original caller, not this function.
void rDbgPrv_LogTeamingPolicyType(OSCLT_DUMPER_SOURCE_PARAMS, const OSCMN_sTeamingPolicyType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pTeamingPolicy is passed as NULL in function ")) return;
    d.line("TeamingPolicy RECORD:");
    d.line("TeamingPolicy.IsTeamed = %s", yes_no(pRecord->IsTeamed));
    VDUMP_NEST(rDbgPrv_LogTeamMembersType, &pRecord->TeamMembers);
    VDUMP_NEST(rDbgPrv_LogTeamCapabilitiesType, &pRecord->TeamCapabilities);
    VDUMP_NEST(rDbgPrv_LogBidPropertiesType, &pRecord->BidProperties);
    VDUMP_NEST(rDbgPrv_LogRoutingPropertiesType, &pRecord->RoutingProperties);
}

void rDbgPrv_LogClientPermissionsType(OSCLT_DUMPER_SOURCE_PARAMS, const OSCMN_sClientPermissionsType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pClientPermissions is passed as NULL in function ")) return;
    const auto& r = *pRecord;
    d.line("ClientPermissions RECORD:");
    // The size shown is the stored StringSize, not a length measured from the text, so the two can
    // differ on the same line.
    d.line("ClientIdentifierString = %s (size = %u)", text(r.ClientIdentifier), r.ClientIdentifier.StringSize);
    d.line("DescriptionString = %s (size = %u)", text(r.Description), r.Description.StringSize);
    d.line("CanCreateObjectStores = %s", yes_no(r.CanCreateObjectStores));
    d.line("CanSetServerProperties = %s", yes_no(r.CanSetServerProperties));
    d.line("CanManageClientPermissions = %s", yes_no(r.CanManageClientPermissions));
}

// ---------------------------------------------------------------------------
// Job reason and status, list handles, filters
// ---------------------------------------------------------------------------
void rDbgPrv_LogJobReasonType(OSCLT_DUMPER_SOURCE_PARAMS, const OSCMN_eJobReasonType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pJobReason is passed as NULL in function.")) return;
    // The line is the bare reason text without a label, so the entry line before it is what tells
    // the reader which value it is. The text is passed as an argument to "%s" and not as the
    // format.
    d.line("%s", job_reason_text(*pRecord));
}

void rDbgPrv_LogJobStatusType(OSCLT_DUMPER_SOURCE_PARAMS, const OSCMN_eJobStatusType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pJobStatus is passed as NULL in function.")) return;
    // As with the job reason, only the word is printed: 2 gives "Running", and 7 gives "Invalid".
    d.line("%s", job_status_text(*pRecord));
}

void rDbgPrv_LogListHandleType(OSCLT_DUMPER_SOURCE_PARAMS, const OSCMN_sListHandleType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pListHandle is passed as NULL in function.")) return;
    // The magic number is printed in hexadecimal without padding or prefix, so 255 reads "ff"; the
    // waypoint ID two lines on is decimal.
    d.line("ListHandle Magic : %lx.", pRecord->Magic);
    d.line("ListHandle Ordered By UUID : %s.", true_false(pRecord->OrderByUUID));
    d.line("ListHandle Waypoint ID : %lu.", pRecord->WaypointId);
    d.line("ListHandle Waypoint UUID : %s.", uuid(pRecord->WaypointUUID));
}

// Prints the common fields, then the member handles inside: slot 0 alone when not teamed,
// otherwise the slots whose mask bit is set. A teamed handle with an empty mask prints no member
// handles.
void rDbgPrv_LogCompoundListHandleType(OSCLT_DUMPER_SOURCE_PARAMS, const OSCLT_sCompoundListHandleType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pCompoundListHandle is passed as NULL in function.")) return;
    const auto& r = *pRecord;
    d.line("CompoundListHandle Magic : %lx.", r.Magic);
    d.line("CompoundListHandle Is Teamed : %s.", true_false(r.IsTeamed));
    d.line("CompoundListHandle Team Member Bit Mask : %lx.", r.TeamMemberBitMask);
    // Without teaming the mask plays no part in the choice of handle: it has been printed above,
    // but slot 0 is dumped even if bit 0 is clear.
    if (!r.IsTeamed) {
        d.line("Non-Teamed CompoundListHandle Team Member List Handle %u :", 0u);
        VDUMP_NEST(rDbgPrv_LogListHandleType, &r.TeamMemberListHandles[0]);
        // Returning here keeps the mask loop from running as well; with bit 0 set it would print
        // slot 0 a second time under the teamed heading.
        return;
    }
    for (unsigned m = 0; m < OSCMN_MAX_TEAM_MEMBERS; ++m) {
        // Slots outside the mask are skipped, and the printed number is the member's index, not
        // its rank: mask 0x9 prints handles 0 and 3.
        if (!bit_set(r.TeamMemberBitMask, m)) continue;
        d.line("CompoundListHandle Team Member List Handle %u :", m);
        VDUMP_NEST(rDbgPrv_LogListHandleType, &r.TeamMemberListHandles[m]);
    }
}

void rDbgPrv_LogObjectStoreListFilterType(OSCLT_DUMPER_SOURCE_PARAMS, const OSCMN_sObjectStoreListFilterType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pObjectStoreListFilter is passed as NULL in function.")) return;
    // Both parts of the filter share a line, so the text and the way it is to be matched are
    // logged together or not at all.
    d.line("Key Filter : %s, ExactMatch : %s.", text(pRecord->KeyFilter.KeyFilter),
           true_false(pRecord->KeyFilter.ExactMatchOnly));
}

// ---------------------------------------------------------------------------
// Object stores: status, capabilities, configuration state and policies
// ---------------------------------------------------------------------------
void rDbgPrv_LogHealthStatusType(OSCLT_DUMPER_SOURCE_PARAMS, OSCMN_eHealthStatusType healthStatus) {
    VDUMP_BEGIN();
    // Called on its own or from the object store status dumper. The value is a copy and any number
    // is accepted, with unlisted ones printed as "Unknown".
    d.line("Health status : %s.", health_status_text(healthStatus));
}

void rDbgPrv_LogHealthStatusLevelType(OSCLT_DUMPER_SOURCE_PARAMS, OSCMN_eHealthStatusLevelType healthStatusLevel) {
    VDUMP_BEGIN();
    d.line("Health status level : %s.", health_status_level_text(healthStatusLevel));
}

void rDbgPrv_LogObjectStoreStatusType(OSCLT_DUMPER_SOURCE_PARAMS, const OSCMN_sObjectStoreStatusType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pObjectStoreStatus is passed as NULL in function.")) return;
    using T = OSCMN_sObjectStoreStatusType;
    // Table order is again the print order, and the names come from the members themselves. A new
    // 64-bit figure needs only an entry here.
    static constexpr U64Field<T> kFields[] = {
        VDUMP_FIELD(T, UserDataSize),      VDUMP_FIELD(T, UserDataStored),         VDUMP_FIELD(T, DedupedDataSizeOnDisk),
        VDUMP_FIELD(T, DedupeMetaSizeOnDisk), VDUMP_FIELD(T, DatabaseSizeOnDisk),  VDUMP_FIELD(T, ScratchPadSizeOnDisk),
        VDUMP_FIELD(T, DedupeRatioTimesTen), VDUMP_FIELD(T, NumObjects),           VDUMP_FIELD(T, NumDataJobs),
        VDUMP_FIELD(T, NumOriginCopyJobs), VDUMP_FIELD(T, NumDestinationCopyJobs)};
    // The loop is written out because this record separates name and value with " : ", whereas
    // counters() prints " = ". Values go out as stored: a DedupeRatioTimesTen of 125 prints as 125
    // and is not divided.
    for (const auto& f : kFields) d.line("ObjectStoreStatus.%s : %lu.", f.name, pRecord->*f.member);
    d.line("ObjectStoreStatus.IsOnline : %s.", yes_no_lower(pRecord->IsOnline));
    // The level comes before the status, and both are passed by value. Each nested dumper writes
    // its own entry line first, so two more entry lines appear between the last field and the end
    // of the record.
    VDUMP_NEST(rDbgPrv_LogHealthStatusLevelType, pRecord->HealthStatusLevel);
    VDUMP_NEST(rDbgPrv_LogHealthStatusType, pRecord->HealthStatus);
}

void rDbgPrv_LogObjectStoreCapabilitiesType(OSCLT_DUMPER_SOURCE_PARAMS,
                                            const OSCMN_sObjectStoreCapabilitiesType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pCapabilities is passed as NULL in function.")) return;
    const auto& r = *pRecord;
    // The table is built afresh on each call because it holds the record's values and not just
    // member names. The names are typed by hand here, so each must be kept beside its own flag,
    // and renaming a member leaves the log text as it was.
    const struct {
        const char* name;
        bool value;
    } flags[] = {{"SupportStorageModeVariableBlockDedupe", r.SupportStorageModeVariableBlockDedupe},
                 {"SupportStorageModeFixedBlockDedupe", r.SupportStorageModeFixedBlockDedupe},
                 {"SupportStorageModeNoDedupe", r.SupportStorageModeNoDedupe},
                 {"SupportWriteSparse", r.SupportWriteSparse},
                 {"SupportWriteInPlace", r.SupportWriteInPlace},
                 {"SupportRawReadWrite", r.SupportRawReadWrite},
                 {"SupportMultipleObjectOpeners", r.SupportMultipleObjectOpeners},
                 {"SupportMultipleObjectWriters", r.SupportMultipleObjectWriters},
                 {"SupportCloneExtent", r.SupportCloneExtent}};
    for (const auto& f : flags) d.line("ObjectStoreCapabilities.%s : %s.", f.name, yes_no_lower(f.value));
}

void rDbgPrv_LogObjectStoreConfigStateType(OSCLT_DUMPER_SOURCE_PARAMS, OSCMN_eConfigStateType configState) {
    VDUMP_BEGIN();
    // The state is passed by value, so there is no null line; 3 prints "Configured" and an
    // unlisted 6 prints "Invalid State".
    d.line("ObjectStore config state : %s.", store_config_state_text(configState));
}

void rDbgPrv_LogStorageEncryptionPolicyType(OSCLT_DUMPER_SOURCE_PARAMS,
                                            const OSCMN_sStorageEncryptionPolicyType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pStorageEncryptionPolicy is passed as NULL in function")) return;
    d.line("StorageEncryptionPolicy:");
    // This line does not name its record; the heading before it does.
    d.line("IsStoreEncrypted = %s.", yes_no(pRecord->IsStoreEncrypted));
}

void rDbgPrv_LogJobRetentionPolicyType(OSCLT_DUMPER_SOURCE_PARAMS, const OSCMN_sJobRetentionPolicyType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pJobRetentionPolicy is passed as NULL in function")) return;
    // The three periods are printed as stored, in decimal, with 0 shown simply as 0. No heading is
    // written, so only the entry line ties these lines to their record.
    d.line("DataJobRetentionDays = %lu", pRecord->DataJobRetentionDays);
    d.line("OriginCopyJobRetentionDays = %lu", pRecord->OriginCopyJobRetentionDays);
    d.line("DestinationCopyJobRetentionDays = %lu", pRecord->DestinationCopyJobRetentionDays);
}

void rDbgPrv_LogQuotaPolicyType(OSCLT_DUMPER_SOURCE_PARAMS, const OSCMN_sQuotaPolicyType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pQuotaPolicy is passed as NULL in function")) return;
    // Limits go out as raw numbers without a unit, and a limit of 0 gets no special text.
    d.line("UserDataSizeLimit = %lu", pRecord->UserDataSizeLimit);
    d.line("DedupedDataSizeOnDiskLimit = %lu", pRecord->DedupedDataSizeOnDiskLimit);
}

void rDbgPrv_LogStorageModeType(OSCLT_DUMPER_SOURCE_PARAMS, const OSCMN_sObjectStorageModeType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pObjectStorageMode is passed as NULL in function")) return;
    // The block size is printed whatever the dedupe mode is, so it also appears beside "None" or
    // "Variable Block Dedupe" on the following line.
    d.line(" Storage Mode : FixedBlockSizeUsed [%u]", pRecord->FixedBlockSizeUsed);
    d.line(" Storage Mode : dedupe mode [%s]", dedupe_mode_text(pRecord->DedupeMode));
}

void rDbgPrv_LogWritePolicyType(OSCLT_DUMPER_SOURCE_PARAMS, const OSCMN_sWritePolicyType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pWritePolicy is passed as NULL in function")) return;
    // The number itself is not logged, only its text, so modes from 4 up cannot be told apart:
    // each prints "Unknown" between the brackets.
    d.line(" Write Policy : Bandwidth mode [%s]", write_bandwidth_mode_text(pRecord->WriteBandwidthMode));
}
