// The members' pages of a list, each sorted by teaming UUID, merged into rows: one row per
// teamed record, naming each member's record for it. A page ends where some member's
// records stop being known, so that no record of a later page can sort before it.
#include <cstdio>

#include "list_private.hpp"

namespace {
constexpr const char* kSrc = "list_stitch.cpp";
using namespace osclt_team;

// a comes before b in the list's order.
bool before(bool ascending, const OSCMN_sTeamingUUIDType& a, const OSCMN_sTeamingUUIDType& b) {
    // Both comparisons are strict, so equal UUIDs give false in either direction; the merge relies
    // on that to catch a repeated UUID.
    return ascending ? osCltRelOps_IsLessTeamingUUID(&a, &b) : osCltRelOps_IsGreaterTeamingUUID(&a, &b);
}

// 32 hex digits plus the terminator. Each snprintf writes two digits and a NUL that the next one
// overwrites, so the last NUL lands in text[32].
struct Hex {
    char text[33];
    explicit Hex(const OSCMN_sTeamingUUIDType& u) {
        for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", u.UUID[i]);
    }
};

const char* yes_no(bool b) { return b ? "Yes" : "No"; }
}  // namespace

void osclt_team::decrement_uuid(OSCMN_sTeamingUUIDType* pUUID) {
    for (int i = 15; i >= 0; --i) {
        // The test sees the byte's old value: a 0 becomes 0xFF and the borrow moves on to the next
        // higher byte, so a tail of 01 00 becomes 00 FF.
        if (pUUID->UUID[i]-- != 0) return;  // no borrow from the byte before
    }
}

std::int32_t osCltTeamPrv_ListMergeAndStitcher(const OSCLTTBL_sLogContextType* pLogContext,
                                               std::uint64_t bitMaskOfTeamMembers,
                                               const OSCLTTEAMPRV_StitcherInputRow* teamingUUIDs,
                                               const std::uint32_t* numUUIDs, std::uint64_t bitMaskOfPartialData,
                                               bool isAscending, std::uint32_t stitcheesResultArraySize,
                                               OSCLTTEAMPRV_StitcherOutputRow* Stitchees,
                                               std::uint32_t* pStitcheesNumRowsReturned, bool* pStitcherPartialData) {
    // Checked ahead of the rest and without a log line, because refuse logs through this pointer.
    if (pLogContext == nullptr) return OSCLT_CLTERR_NULL_PARAMETER;
    const auto refuse = [&](const char* line, std::int32_t status) {
        TEAM_LOG_ERROR(pLogContext, "%s", line);
        return TEAM_FAIL(pLogContext, status);
    };
    if (bitMaskOfTeamMembers == 0) return refuse("The bitMaskOfTeamMembers is zero.", OSCLT_ERR_INTERNAL_ERROR);
    if (teamingUUIDs == nullptr) return refuse("The teamingUUIDs is NULL.", OSCLT_CLTERR_NULL_PARAMETER);
    if (numUUIDs == nullptr) return refuse("The numUUIDs is NULL.", OSCLT_CLTERR_NULL_PARAMETER);
    if (stitcheesResultArraySize == 0)
        return refuse("The stitcheesResultArraySize is zero.", OSCLT_ERR_INTERNAL_ERROR);
    if (Stitchees == nullptr) return refuse("The Stitchees parameter  is NULL.", OSCLT_CLTERR_NULL_PARAMETER);
    if (pStitcheesNumRowsReturned == nullptr)
        return refuse("The pStitcheesNumRowsReturned parameter is null.", OSCLT_CLTERR_NULL_PARAMETER);
    if (pStitcherPartialData == nullptr)
        return refuse("The pStitcherPartialData parameter is null.", OSCLT_CLTERR_NULL_PARAMETER);

    TEAM_LOG_AT(pLogContext, OSCLT_LOG_LEVEL_DEBUG, "bitMaskOfTeamMembers : %016lx.",
                static_cast<unsigned long>(bitMaskOfTeamMembers));
    TEAM_LOG_AT(pLogContext, OSCLT_LOG_LEVEL_DEBUG, "bitMaskOfPartialData : %016lx.",
                static_cast<unsigned long>(bitMaskOfPartialData));
    TEAM_LOG_AT(pLogContext, OSCLT_LOG_LEVEL_DEBUG, "isAscending : %s", yes_no(isAscending));
    TEAM_LOG_AT(pLogContext, OSCLT_LOG_LEVEL_DEBUG, "stitcheesResultArraySize : %u", stitcheesResultArraySize);

    std::uint32_t rows = 0;
    *pStitcheesNumRowsReturned = 0;
    *pStitcherPartialData = false;
    // The whole array is filled, not just the rows returned, so the merge only has to write the
    // cells of members that hold the record.
    for (std::uint32_t r = 0; r < stitcheesResultArraySize; ++r)
        for (std::uint32_t i = 0; i < kMembers; ++i) Stitchees[r][i] = kNoStitchEntry;
    // cursor[i] is the index of member i's first record not yet placed in a row; everything below
    // it is already in one.
    std::uint32_t cursor[kMembers]{};
    bool stitchedBefore = false;
    OSCMN_sTeamingUUIDType last{};
    bool stitchPointInNextBlock = false;
    bool notAllInputUsed = false;

    // Each pass picks the earliest UUID on offer and makes one row of it. Ascending, with member 0
    // holding A, C and member 1 holding B, C, the rows are {0, none}, {none, 0} and {1, 1}.
    for (;;) {
        OSCMN_sTeamingUUIDType front;
        // Starts at the last possible value in list order, so an earlier offer replaces it. A
        // record equal to this value does not, but front already matches it, and input still
        // records that something was offered.
        std::memset(front.UUID, isAscending ? 0xFF : 0x00, sizeof front.UUID);
        bool input = false;
        for (std::uint32_t i = 0; i < kMembers && !stitchPointInNextBlock; ++i) {
            if (!in_set(bitMaskOfTeamMembers, i)) continue;
            if (cursor[i] < numUUIDs[i]) {
                const OSCMN_sTeamingUUIDType& offered = *teamingUUIDs[cursor[i]][i];
                if (before(isAscending, offered, front)) front = offered;
                input = true;
            } else if (in_set(bitMaskOfPartialData, i)) {
                // Its next records are not fetched yet and might sort before this row.
                stitchPointInNextBlock = true;
            }
        }
        // Leaves before a row is written. If member 0 ran out at 5 with more to fetch and member 1
        // offers 9, member 0 may still hold a 7, so 9 must wait for a later page.
        if (stitchPointInNextBlock || !input) break;
        // Rows must move strictly forward. A member page holding 3, 3 makes one row for 3 and then
        // fails here, with the returned row count still zero although some rows were filled.
        if (stitchedBefore && !before(isAscending, last, front)) {
            TEAM_LOG_AT(pLogContext, OSCLT_LOG_LEVEL_DEBUG, "lastStitchedUUID : %s waveFrontUUID : %s", Hex(last).text,
                        Hex(front).text);
            return TEAM_FAIL(pLogContext, OSCLT_ERR_INTERNAL_ERROR);
        }
        for (std::uint32_t i = 0; i < kMembers; ++i) {
            if (!in_set(bitMaskOfTeamMembers, i) || cursor[i] >= numUUIDs[i]) continue;
            // Stores the index before advancing. Members offering a different UUID keep their
            // cursor and compete again in the next pass.
            if (osCltRelOps_IsEqualTeamingUUID(teamingUUIDs[cursor[i]][i], &front)) Stitchees[rows][i] = cursor[i]++;
        }
        last = front;
        stitchedBefore = true;
        // Leftover input matters only when the page is full; the other way out of the loop needs
        // no such check.
        if (++rows < stitcheesResultArraySize) continue;
        for (std::uint32_t i = 0; i < kMembers; ++i) {
            if (in_set(bitMaskOfTeamMembers, i) && cursor[i] < numUUIDs[i]) {
                TEAM_LOG_AT(pLogContext, OSCLT_LOG_LEVEL_DEBUG,
                            "PartialData : %s TeamMember : %d NumUUIDs : %d CurrentTracePoint : %d ", "Yes",
                            static_cast<int>(i), static_cast<int>(numUUIDs[i]), static_cast<int>(cursor[i]));
                notAllInputUsed = true;
                break;
            }
        }
        break;
    }
    // Tests the whole mask, so a full page with all input used is still partial if a member has
    // more to fetch. With two rows of space, two members holding the same two records and an empty
    // mask, the result is not partial.
    const bool fromServer = bitMaskOfPartialData != 0;
    *pStitcheesNumRowsReturned = rows;
    *pStitcherPartialData = fromServer || notAllInputUsed || stitchPointInNextBlock;
    TEAM_LOG_AT(pLogContext, OSCLT_LOG_LEVEL_DEBUG, "partialDataFromAtLeastOneServer : %s", yes_no(fromServer));
    TEAM_LOG_AT(pLogContext, OSCLT_LOG_LEVEL_DEBUG, "parialDataNotAllUUIDInputUsed : %s", yes_no(notAllInputUsed));
    TEAM_LOG_AT(pLogContext, OSCLT_LOG_LEVEL_DEBUG, "partialDataStitchPointInNextBlock : %s",
                yes_no(stitchPointInNextBlock));
    TEAM_LOG_AT(pLogContext, OSCLT_LOG_LEVEL_DEBUG, "StitcheesNumRowsReturned : %u", rows);
    TEAM_LOG_AT(pLogContext, OSCLT_LOG_LEVEL_DEBUG, "StitcherPartialData : %s", yes_no(*pStitcherPartialData));
    return OSCLT_ERR_SUCCESS;
}
