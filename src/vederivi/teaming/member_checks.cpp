// Member lists brought into the form the initial transport resolved, the lookup of an
// appliance in a list, and the checks on the members' answers: one appliance listed
// twice (equal serial numbers) and clocks that disagree.
#include <ctime>

#include "teaming_private.hpp"

namespace {
constexpr const char* kSrc = "member_checks.cpp";

const char* text(const OSCMN_sAddressType& a) { return a.String; }

// Seconds since the epoch of a UTC date. Blank day and year fields count as the first
// day and 1900, as every member's date is converted alike and only differences matter.
std::int64_t utc_seconds(const OSCMN_sDateType& d) {
    // Zeroing the structure leaves tm_isdst and the fields not set below at 0, so no stray stack
    // value reaches timegm.
    std::tm tm{};
    tm.tm_sec = d.Second;
    tm.tm_min = d.Minute;
    tm.tm_hour = d.Hour;
    tm.tm_mday = d.DayOfMonth == 0 ? 1 : d.DayOfMonth;
    // std::tm counts months from 0, so March comes in as 3 and goes out as 2. A blank month gives
    // -1, which timegm normalises to December of the year before.
    tm.tm_mon = d.Month - 1;
    // tm_year counts from 1900: 2024 becomes 124, and a blank year becomes 0 rather than -1900.
    tm.tm_year = d.Year == 0 ? 0 : d.Year - 1900;
    // timegm, not mktime: the times are UTC, so a daylight-saving change of the local zone
    // must not move one member's time against another's.
    return static_cast<std::int64_t>(timegm(&tm));
}

// The sample's format, or a failure: the classification's own, or -1403 for a host name
// (the list's host names could not be resolved to a family). VAZE comes back as is.
std::int32_t sample_format(const OSCLTTBL_sLogContextType* pLogContext, const OSCMN_sAddressType* pSampleAddress,
                           const char* what, OSCLT_eAddressFormatType* pFormat) {
    // Callers have to look at *pFormat as well as the return value: VAZE is a success here, yet
    // both callers stop on it without resolving anything.
    std::int32_t rc = osCltTcp_GetAddressType(pLogContext, pSampleAddress, pFormat);
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(pLogContext,
                       "Error encountered whilst attempting to determine address type for sample address string %s - "
                       "Error: %d (%s)",
                       text(*pSampleAddress), rc, osClt_ErrorNumToString(rc));
        TEAM_LOG_FAIL(pLogContext, rc);
        return rc;
    }
    // Naming the accepted values refuses each other class, OTHER included. A caller that goes on
    // past VAZE therefore holds IPV4 or IPV6 and can hand it on as the family to resolve into.
    if (*pFormat != VAZE && *pFormat != IPV4 && *pFormat != IPV6) {
        TEAM_LOG_ERROR(pLogContext,
                       "Attempting to resolve the %s to an invalid address type (%u). Sample Address must be an IPv4 "
                       "or IPv6 address.",
                       what, static_cast<unsigned>(*pFormat));
        TEAM_LOG_FAIL(pLogContext, OSCLT_ERR_INVALID_ADDRESS);
        return OSCLT_ERR_INVALID_ADDRESS;
    }
    return OSCLT_ERR_SUCCESS;
}
}  // namespace

using namespace osclt_team;

// Copies the whole list, then overwrites only the ServerAddress of configured members whose
// address is classed OTHER, asking for the sample's format. The original is read only, and the two
// lists must not overlap because of the memcpy. A failure partway leaves earlier members resolved
// and later ones not, so the output is of use only after a success.
std::int32_t osCltTeamPrv_ResolveTeamMembers(const OSCLTTBL_sLogContextType* pLogContext,
                                             const OSCMN_sTeamMembersType* pTeamMembersOriginal,
                                             OSCMN_sTeamMembersType* pTeamMembersResolved,
                                             const OSCMN_sAddressType* pSampleAddress) {
    if (pTeamMembersOriginal == nullptr || pTeamMembersResolved == nullptr || pSampleAddress == nullptr) {
        TEAM_LOG_FAIL(pLogContext, OSCLT_ERR_INTERNAL_ERROR);
        return OSCLT_ERR_INTERNAL_ERROR;
    }
    // The copy comes before the sample is examined, so the early return for a VAZE sample still
    // hands back a complete list with its addresses as given.
    std::memcpy(pTeamMembersResolved, pTeamMembersOriginal, sizeof *pTeamMembersResolved);
    OSCLT_eAddressFormatType sampleFormat = OTHER;
    std::int32_t rc = sample_format(pLogContext, pSampleAddress, "Team Members array", &sampleFormat);
    if (rc != OSCLT_ERR_SUCCESS || sampleFormat == VAZE) return rc;
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        const OSCMN_sTeamMemberType& member = pTeamMembersOriginal->TeamMemberArray[i];
        // An unconfigured slot keeps its copied content and is not classified, so whatever its
        // address field holds cannot fail the call.
        if (!member.IsConfigured) continue;
        OSCLT_eAddressFormatType format = OTHER;
        rc = osCltTcp_GetAddressType(pLogContext, &member.ServerAddress, &format);
        if (rc != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(pLogContext,
                           "Error encountered whilst attempting to determine address type for address string %s in "
                           "passed-in Team Members array - Error: %d (%s)",
                           text(member.ServerAddress), rc, osClt_ErrorNumToString(rc));
            TEAM_LOG_FAIL(pLogContext, rc);
            return rc;
        }
        // These addresses need no lookup and stay as copied, even when their family differs from
        // the sample's: an IPv6 member stays IPv6 beside an IPv4 sample.
        if (format == IPV4 || format == IPV6 || format == VAZE) continue;
        // OTHER is the one class that goes on to be resolved; a further value ends the call
        // instead of being tried as a host name.
        if (format != OTHER) {
            TEAM_LOG_ERROR(pLogContext,
                           "Invalid address format for at index %u in the Team Members array - Address Format : %u - "
                           "Error: %d (%s)",
                           i, static_cast<unsigned>(format), OSCLT_ERR_INVALID_ADDRESS,
                           osClt_ErrorNumToString(OSCLT_ERR_INVALID_ADDRESS));
            TEAM_LOG_FAIL(pLogContext, OSCLT_ERR_INVALID_ADDRESS);
            return OSCLT_ERR_INVALID_ADDRESS;
        }
        // The result goes straight into the output slot while member still refers to the original
        // list, which is why the log line below can show both forms.
        OSCMN_sAddressType& resolved = pTeamMembersResolved->TeamMemberArray[i].ServerAddress;
        rc = osCltTcp_ResolveAddress(pLogContext, &member.ServerAddress, sampleFormat, &resolved);
        if (rc != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(pLogContext,
                           "Unable to resolve Team Member address %s at index %u in the Team Members array - Error: "
                           "%d (%s)",
                           text(member.ServerAddress), i, rc, osClt_ErrorNumToString(rc));
            // The resolver's own code appears only in the log. The caller gets
            // OSCLT_ERR_INVALID_ADDRESS whatever the cause, and
            // osCltTeamPrv_ResolveTeamingPolicyFQDNs depends on that code for its translation.
            TEAM_LOG_FAIL(pLogContext, OSCLT_ERR_INVALID_ADDRESS);
            return OSCLT_ERR_INVALID_ADDRESS;
        }
        TEAM_LOG_AT(pLogContext, OSCLT_LOG_LEVEL_DEBUG,
                    "Team Member address %s at index %u in the Team Members array resolved to %s",
                    text(member.ServerAddress), i, text(resolved));
    }
    // The level is tested once up front so that the loop over the members is skipped when its
    // lines would not be written.
    if (OSCLT_CHECK_WILL_LOG(pLogContext, OSCLT_LOG_LEVEL_EXTENDED_DEBUG)) {
        TEAM_LOG_AT(pLogContext, OSCLT_LOG_LEVEL_EXTENDED_DEBUG,
                    " ------ Configured Team Members before and after address resolution (%u configured) -------",
                    static_cast<unsigned>(pTeamMembersOriginal->NumTeamMembers));
        for (std::uint32_t i = 0; i < kMembers; ++i) {
            if (!pTeamMembersOriginal->TeamMemberArray[i].IsConfigured) continue;
            TEAM_LOG_AT(pLogContext, OSCLT_LOG_LEVEL_EXTENDED_DEBUG, "%u  Original : %s    Resolved : %s", i,
                        text(pTeamMembersOriginal->TeamMemberArray[i].ServerAddress),
                        text(pTeamMembersResolved->TeamMemberArray[i].ServerAddress));
        }
    }
    return OSCLT_ERR_SUCCESS;
}

// Copies the policy whole and has osCltTeamPrv_ResolveTeamMembers rewrite the member list inside
// the copy, so the policy's other fields pass through unchanged. The sample is classified here as
// well as in that call, so that a bad sample is logged against the policy rather than the array.
std::int32_t osCltTeamPrv_ResolveTeamingPolicyFQDNs(const OSCLTTBL_sLogContextType* pLogContext,
                                                    const OSCMN_sTeamingPolicyType* pTeamingPolicyOriginal,
                                                    OSCMN_sTeamingPolicyType* pTeamingPolicyResolved,
                                                    const OSCMN_sAddressType* pSampleAddress) {
    if (pTeamingPolicyOriginal == nullptr || pTeamingPolicyResolved == nullptr || pSampleAddress == nullptr) {
        TEAM_LOG_FAIL(pLogContext, OSCLT_ERR_INTERNAL_ERROR);
        return OSCLT_ERR_INTERNAL_ERROR;
    }
    std::memcpy(pTeamingPolicyResolved, pTeamingPolicyOriginal, sizeof *pTeamingPolicyResolved);
    OSCLT_eAddressFormatType sampleFormat = OTHER;
    std::int32_t rc = sample_format(pLogContext, pSampleAddress, "Teaming Policy", &sampleFormat);
    if (rc != OSCLT_ERR_SUCCESS || sampleFormat == VAZE) return rc;
    rc = osCltTeamPrv_ResolveTeamMembers(pLogContext, &pTeamingPolicyOriginal->TeamMembers,
                                         &pTeamingPolicyResolved->TeamMembers, pSampleAddress);
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(pLogContext, "Unable to resolve Team Members within osCltTeamPrv_ResolveTeamMembers - Error: %d (%s)",
                       rc, osClt_ErrorNumToString(rc));
        // Callers of this function passed a policy, not an address, so a bad member address is
        // reported as an invalid policy. Other codes go back unchanged.
        if (rc == OSCLT_ERR_INVALID_ADDRESS) rc = OSCLT_ERR_INVALID_TEAMING_POLICY;
        TEAM_LOG_FAIL(pLogContext, rc);
    }
    return rc;
}

// Succeeds only for exactly one match on address and port. The index is written at the first
// match, so after a false return it may hold the first of several matches, or be untouched when
// there was none; use it only after true.
bool osCltTeamPrv_FindServerInTeamMemberArray(const OSCLTTBL_sLogContextType* pLogContext,
                                              const OSCMN_sAddressType* pAddress, std::uint16_t PortNumber,
                                              bool UsingCommandPort, const OSCMN_sTeamMemberType* TeamMemberArray,
                                              std::uint8_t* foundTeamMemberIndex) {
    if (pAddress == nullptr || TeamMemberArray == nullptr || foundTeamMemberIndex == nullptr) return false;
    std::uint32_t matches = 0;
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        const OSCMN_sTeamMemberType& m = TeamMemberArray[i];
        if (!m.IsConfigured || !osCltRelOps_IsEqualAddress(&m.ServerAddress, pAddress)) continue;
        // A member has two ports, and the flag picks which one PortNumber is compared with. The
        // same address on a different port is not a match.
        if ((UsingCommandPort ? m.ServerCommandPort : m.ServerDataPort) != PortNumber) continue;
        // Only the first match sets the index. The search goes on afterwards so that each further
        // match is logged against the first, for example members 1 and 4, then 1 and 6.
        if (matches == 0) {
            *foundTeamMemberIndex = static_cast<std::uint8_t>(i);
        } else {
            TEAM_LOG_ERROR(pLogContext, "Found server for address %s port %hu at team indexes %d and %d.",
                           text(*pAddress), PortNumber, static_cast<int>(*foundTeamMemberIndex), static_cast<int>(i));
        }
        ++matches;
    }
    if (matches == 0)
        TEAM_LOG_ERROR(pLogContext, "Failed to find server at address %s port %hu in TeamMemberArray.", text(*pAddress),
                       PortNumber);
    return matches == 1;
}

// Compares each pair of members in the set once and stops at the first equal pair.
// ServerProperties is indexed by team member index, so the entries of the members in the set must
// have been filled in beforehand. A set of one member or none passes.
std::int32_t osCltTeamPrv_CheckTeamSerialNumbersAreUnique(const OSCLTTBL_sLogContextType* pLogContext,
                                                          std::uint64_t bitMaskOfTeamMembers,
                                                          const OSCMN_sServerPropertiesType* ServerProperties) {
    if (ServerProperties == nullptr) {
        TEAM_LOG_FAIL(pLogContext, OSCLT_ERR_INTERNAL_ERROR);
        return OSCLT_ERR_INTERNAL_ERROR;
    }
    for (std::uint32_t a = 0; a < kMembers; ++a) {
        if (!in_set(bitMaskOfTeamMembers, a)) continue;
        // Starting at a + 1 keeps a member from being compared with itself, which would report
        // each one as a duplicate, and avoids testing a pair twice.
        for (std::uint32_t b = a + 1; b < kMembers; ++b) {
            if (!in_set(bitMaskOfTeamMembers, b)) continue;
            if (!osCltRelOps_IsEqualString(&ServerProperties[a].SerialNumber, &ServerProperties[b].SerialNumber))
                continue;
            TEAM_LOG_ERROR(pLogContext, "Team members %d and %d both have serial number %s, probably duplicate team member.",
                           static_cast<int>(a), static_cast<int>(b), ServerProperties[a].SerialNumber.String);
            TEAM_LOG_FAIL(pLogContext, OSCLT_ERR_INVALID_TEAMING_POLICY);
            return OSCLT_ERR_INVALID_TEAMING_POLICY;
        }
    }
    return OSCLT_ERR_SUCCESS;
}

// Tracks the lowest and highest time seen and compares their distance with the permitted spread.
// The return value only tells whether the check could run: clocks that disagree, or a blank date,
// still return success, with the answer in *pTimeUTCWithinTolerance. An empty set counts as within
// tolerance.
std::int32_t osCltTeamPrv_ValidateTeamMemberUTCTimeStamps(const OSCLTTBL_sLogContextType* pLogContext,
                                                          std::uint64_t bitMaskOfTeamMembers,
                                                          const OSCMN_sServerPropertiesType* ServerProperties,
                                                          std::uint32_t permittedSpreadSeconds,
                                                          bool* pTimeUTCWithinTolerance) {
    if (ServerProperties == nullptr || pTimeUTCWithinTolerance == nullptr) {
        TEAM_LOG_FAIL(pLogContext, OSCLT_ERR_INTERNAL_ERROR);
        return OSCLT_ERR_INTERNAL_ERROR;
    }
    *pTimeUTCWithinTolerance = true;
    bool first = true;
    std::int64_t lowest = 0;
    std::int64_t highest = 0;
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(bitMaskOfTeamMembers, i)) continue;
        const OSCMN_sDateType& d = ServerProperties[i].SystemTimeUTC;
        // A blank date cannot be compared, so it counts as out of tolerance at once. This return
        // also bypasses the listing of times at the end.
        if (osCltRelOps_IsBlankDate(&d)) {
            TEAM_LOG_AT(pLogContext, OSCLT_LOG_LEVEL_INFO,
                        "One or more timestamps are blank (validating UTC time spread from servers) - TeamMemberIndex:%u",
                        i);
            *pTimeUTCWithinTolerance = false;
            return OSCLT_ERR_SUCCESS;
        }
        const std::int64_t t = utc_seconds(d);
        // The first member sets both ends; starting from the zeros above would measure its
        // distance from 1970.
        if (first) {
            lowest = highest = t;
            first = false;
            continue;
        }
        if (t < lowest) lowest = t;
        if (t > highest) highest = t;
        // A spread equal to the limit passes. With a limit of 4 and times 100, 103 and 98, the
        // spread is 3 after the second member and 5 after the third, which ends the loop.
        if (highest - lowest > static_cast<std::int64_t>(permittedSpreadSeconds)) {
            *pTimeUTCWithinTolerance = false;
            break;
        }
    }
    if (!*pTimeUTCWithinTolerance) {
        TEAM_LOG_AT(pLogContext, OSCLT_LOG_LEVEL_INFO,
                    "Server UTC Times out of tolerance. UTC times for all active team members as follows :");
        // The loop above may have stopped early, so the set is walked again to log the times of
        // all its members, including those not yet compared.
        for (std::uint32_t i = 0; i < kMembers; ++i) {
            if (!in_set(bitMaskOfTeamMembers, i)) continue;
            const OSCMN_sDateType& d = ServerProperties[i].SystemTimeUTC;
            TEAM_LOG_AT(pLogContext, OSCLT_LOG_LEVEL_INFO, "Team Member %2u      : %4u/%02u/%02u %02u:%02u:%02u", i,
                        static_cast<unsigned>(d.Year), static_cast<unsigned>(d.Month),
                        static_cast<unsigned>(d.DayOfMonth), static_cast<unsigned>(d.Hour),
                        static_cast<unsigned>(d.Minute), static_cast<unsigned>(d.Second));
        }
    }
    return OSCLT_ERR_SUCCESS;
}
