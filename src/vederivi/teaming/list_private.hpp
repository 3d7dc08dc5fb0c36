// The stitching of the members' pages of a teamed object or data-job list into one page.
#pragma once

#include "teaming_private.hpp"

// Input: row k holds, per member, the teaming UUID of the member's k-th record.
using OSCLTTEAMPRV_StitcherInputRow = const OSCMN_sTeamingUUIDType* [OSCMN_MAX_TEAM_MEMBERS];
// Output: row r holds, per member, the index of its record for row r, or kNoStitchEntry.
using OSCLTTEAMPRV_StitcherOutputRow = std::uint32_t[OSCMN_MAX_TEAM_MEMBERS];

std::int32_t osCltTeamPrv_ListMergeAndStitcher(const OSCLTTBL_sLogContextType* pLogContext,
                                               std::uint64_t bitMaskOfTeamMembers,
                                               const OSCLTTEAMPRV_StitcherInputRow* teamingUUIDs,
                                               const std::uint32_t* numUUIDs, std::uint64_t bitMaskOfPartialData,
                                               bool isAscending, std::uint32_t stitcheesResultArraySize,
                                               OSCLTTEAMPRV_StitcherOutputRow* Stitchees,
                                               std::uint32_t* pStitcheesNumRowsReturned, bool* pStitcherPartialData);

namespace osclt_team {
constexpr std::uint32_t kNoStitchEntry = 0xFFFFFFFFU;

// The UUID as one 128-bit big-endian number, less one (all zeros wraps to all 0xFF): a
// descending list resumes at or below its waypoint, so it must not see that record again.
void decrement_uuid(OSCMN_sTeamingUUIDType* pUUID);
}  // namespace osclt_team
