// Validators of the records callers hand to the library: each names the first fault it
// finds in one ERROR line (callers that nest add their own) and stops there.
#include <cctype>
#include <cstring>

#include "log_lines.hpp"
#include "vederivi/osclt_services.h"

namespace {

constexpr const char* kSrc = "objectstoreclient/lib/src/mod_lib/ClientValidation";
// Bit looked for in Hooks[0] by osCltVal_ValidateSessionOptions. It lifts the range check on the
// maximum protocol version and no other check.
constexpr std::uint64_t kHookBypassMaxProtocolVersion = 1;

template <typename Counted>
std::int32_t validate_counted(const OSCLTTBL_sLogContextType* pLogContext, const Counted& s) {
    // sizeof gives the capacity only while String is an array inside the record; with a pointer
    // member it would give the pointer's size.
    return osCltVal_ValidateString(pLogContext, s.String, s.StringSize, sizeof s.String);
}

// Returns the status it was given, so a validator can log and leave in one statement.
std::int32_t fail(const OSCLTTBL_sLogContextType* pLogContext, std::int32_t status) {
    OSCLT_LOG_FAIL(pLogContext, status);
    return status;
}

// The first fault a validator found, as its ERROR line naming that validator; false
// when there is none.
bool log_fault(const OSCLTTBL_sLogContextType* pLogContext, const char* func, const char* fault) {
    // Lets a validator pass the result of its whole chain of checks without testing it first.
    if (fault == nullptr) return false;
    // The text goes in as an argument of "%s", so a percent sign in it is not read as a format.
    // func comes from the caller because __func__ here would name this helper.
    osCltTbl_Log(pLogContext, OSCLT_LOG_LEVEL_ERROR, kSrc, func, __LINE__, "%s", fault);
    return true;
}

// Length of the well-formed UTF-8 sequence led by p[0] within n bytes, 0 when malformed.
std::size_t utf8_sequence(const unsigned char* p, std::size_t n) {
    // n must be at least 1, as the lead byte is read before any length check.
    const unsigned char b = p[0];
    // Range of the second byte. Four lead bytes narrow it below; the third and fourth bytes keep
    // the full 0x80 to 0xBF.
    unsigned char lo = 0x80, hi = 0xBF;
    std::size_t len = 0;
    // C0 and C1 are left out because they could only spell ASCII in two bytes: C1 81 would be
    // another form of 0x41, the letter A.
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
    } else if (b == 0xE0) {
        // A second byte below A0 would encode a value that fits in two bytes; E0 A0 80 is U+0800,
        // the first that needs three.
        len = 3, lo = 0xA0;
    } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
        len = 3;
    } else if (b == 0xED) {
        // Stops at U+D7FF, which is ED 9F BF. From ED A0 80 on come the surrogates, which UTF-8
        // does not allow.
        len = 3, hi = 0x9F;
    } else if (b == 0xF0) {
        // F0 90 80 80 is U+10000, the first value that needs four bytes; a lower second byte would
        // be an overlong form.
        len = 4, lo = 0x90;
    } else if (b >= 0xF1 && b <= 0xF3) {
        len = 4;
    } else if (b == 0xF4) {
        // F4 8F BF BF is U+10FFFF, the last code point there is.
        len = 4, hi = 0x8F;
    } else {
        // Stray continuation bytes and leads above F4 end here, and so does ASCII: callers must
        // deal with bytes below 0x80 before they call.
        return 0;
    }
    // Has to come before p[1] is read. E2 82 with n = 2 asks for three bytes and is refused here.
    if (len > n) return 0;
    if (p[1] < lo || p[1] > hi) return 0;
    // Starts at the third byte, since the second was tested against its narrower range above.
    for (std::size_t i = 2; i < len; ++i)
        if (p[i] < 0x80 || p[i] > 0xBF) return 0;
    return len;
}

// Job ids are valid when the non-zero ones come first.
bool job_ids_packed(const OSCMN_IdType (&ids)[OSCMN_MAX_JOB_IDS_PER_FILTER]) {
    // Once a zero has been seen, another id is a gap: 7, 9, 0 passes and 7, 0, 9 fails. An array
    // of zeros passes, which leaves the filter unset, and repeated ids are not looked for.
    bool seenZero = false;
    for (const auto id : ids) {
        if (id == 0)
            seenZero = true;
        else if (seenZero)
            return false;
    }
    return true;
}

bool date_period_valid(const OSCLTTBL_sLogContextType* pLogContext, const OSCMN_sDatePeriodFilterType& p) {
    // Each end is checked on its own, and the two are not compared with each other. The end date
    // is not looked at when the start date has failed.
    return osCltVal_ValidateDate(pLogContext, &p.StartDate) == 0 &&
           osCltVal_ValidateDate(pLogContext, &p.EndDate) == 0;
}

// Accepts two states: Match set with a status up to OSCMN_JOB_STATUS_FROZEN, or Match clear with
// status 0. It logs its own line for a fault, so callers must not add a second one and only need
// to turn false into their status.
bool job_status_valid(const OSCLTTBL_sLogContextType* pLogContext, const OSCMN_sJobStatusFilterType& f) {
    if (f.Match && f.JobStatusFilter > OSCMN_JOB_STATUS_FROZEN) {
        OSCLT_LOG_ERROR(
            pLogContext,
            "job status filter validation failed. match set and job status filter has invalid value.");
        return false;
    }
    // A status without Match is refused instead of ignored, so a caller who forgot to set Match
    // gets an error and not an unfiltered list.
    if (!f.Match && f.JobStatusFilter != 0) {
        OSCLT_LOG_ERROR(
            pLogContext,
            "job status filter validation failed. match not set and job status filter has some value.");
        return false;
    }
    return true;
}

// A member is all or nothing: configured needs address, command port and data port, unconfigured
// must have none of them. The chains stop at the first fault, so one line is logged even when
// several fields are wrong.
std::int32_t osCltVal_ValidateTeamMember(const OSCLTTBL_sLogContextType* pLogContext,
                                         const OSCMN_sTeamMemberType& m) {
    const char* fault = nullptr;
    if (m.IsConfigured) {
        // Size and first byte are tested separately because they are independent fields: a size of
        // 5 over a string that starts with a zero byte is caught by the second test.
        fault = m.ServerAddress.StringSize == 0
                    ? "Have configured team member with zero length address string."
                : m.ServerAddress.String[0] == 0 ? "Have configured team member with empty address string."
                : m.ServerCommandPort == 0       ? "Have configured team member with zero command port."
                : m.ServerDataPort == 0          ? "Have configured team member with zero data port."
                                                 : nullptr;
    } else {
        // Leftover values in an unused slot are faults too, so a slot must be cleared fully when
        // its member is removed.
        fault = m.ServerAddress.StringSize != 0
                    ? "Have unconfigured team member with non zero length address string."
                : m.ServerAddress.String[0] != 0
                    ? "Have unconfigured team member with non empty address string."
                : m.ServerCommandPort != 0 ? "Have unconfigured team member with non zero command port."
                : m.ServerDataPort != 0    ? "Have unconfigured team member with non zero data port."
                                           : nullptr;
    }
    return log_fault(pLogContext, __func__, fault) ? -1 : 0;
}

// Shared by both window kinds. Each format line must hold exactly two %u, for the start value and
// then the finish value, and func names the validator that the log should show.
std::int32_t window_times(const OSCLTTBL_sLogContextType* pLogContext, const char* func,
                          const char* hoursLine, const char* minutesLine, std::uint8_t startHours,
                          std::uint8_t startMinutes, std::uint8_t finishHours, std::uint8_t finishMinutes) {
    // Hour 24 is refused, so the latest time is 23:59. Start and finish are not compared: 22:00 to
    // 06:00 passes, and so does an all-zero window.
    if (startHours > 23 || finishHours > 23) {
        osCltTbl_Log(pLogContext, OSCLT_LOG_LEVEL_ERROR, kSrc, func, __LINE__, hoursLine, startHours,
                     finishHours);
        return -1;
    }
    // Reached only with valid hours, so a window with bad hours and bad minutes logs the hours
    // alone.
    if (startMinutes > 59 || finishMinutes > 59) {
        osCltTbl_Log(pLogContext, OSCLT_LOG_LEVEL_ERROR, kSrc, func, __LINE__, minutesLine, startMinutes,
                     finishMinutes);
        return -1;
    }
    return 0;
}

std::int32_t osCltVal_ValidateThrottleWindow(const OSCLTTBL_sLogContextType* pLogContext,
                                             const OSCMN_sThrottleWindowType& w) {
    // The four times are of one type, so the compiler would not notice a swap: they go in as start
    // hours, start minutes, finish hours, finish minutes.
    return window_times(pLogContext, __func__,
                        "Invalid time detected. ThrottleWindowStartTimeHoursLocal : %u. "
                        "ThrottleWindowFinishTimeHoursLocal : %u.",
                        "Invalid time detected. ThrottleWindowStartTimeMinutesLocal : %u. "
                        "ThrottleWindowFinishTimeMinutesLocal : %u.",
                        w.ThrottleWindowStartTimeHoursLocal, w.ThrottleWindowStartTimeMinutesLocal,
                        w.ThrottleWindowFinishTimeHoursLocal, w.ThrottleWindowFinishTimeMinutesLocal);
}

std::int32_t osCltVal_ValidateBlackoutWindow(const OSCLTTBL_sLogContextType* pLogContext,
                                             const OSCMN_sBlackoutWindowType& w) {
    // Only the field names in the messages differ from the throttle check; the limits are those of
    // window_times.
    return window_times(pLogContext, __func__,
                        "Invalid time detected. BlackoutWindowStartTimeHoursLocal : %u. "
                        "BlackoutWindowFinishTimeHoursLocal : %u.",
                        "Invalid time detected. BlackoutWindowStartTimeMinutesLocal : %u. "
                        "BlackoutWindowFinishTimeMinutesLocal : %u.",
                        w.BlackoutWindowStartTimeHoursLocal, w.BlackoutWindowStartTimeMinutesLocal,
                        w.BlackoutWindowFinishTimeHoursLocal, w.BlackoutWindowFinishTimeMinutesLocal);
}

}  // namespace

// Checks the buffer before its content, since each step relies on the one before. stringMaxSize
// must be the true size of the buffer, because its last byte is read whatever stringLength says.
std::int32_t osCltVal_ValidatePasswordString(const OSCLTTBL_sLogContextType* pLogContext, const char* string,
                                             std::uint32_t stringLength, std::uint32_t stringMaxSize,
                                             bool allowcntrl, bool allowspaces, const char* invalidchars) {
    if (string == nullptr) {
        OSCLT_LOG_ERROR(pLogContext, "NULL string pointer check failed.");
        return -1;
    }
    // The length must leave room for the terminator: a maximum of 64 allows 63. The zero test also
    // protects the index below, where 0 - 1 would wrap to 4294967295.
    if (stringMaxSize == 0 || stringLength >= stringMaxSize) {
        OSCLT_LOG_ERROR(pLogContext, "String boundary check failed (length : %d, max size : %d).",
                        static_cast<int>(stringLength), static_cast<int>(stringMaxSize));
        return -1;
    }
    // Demands a zero in the last byte of the buffer, not just after the text, so a string function
    // that starts in the buffer also ends in it.
    if (string[stringMaxSize - 1] != '\0') {
        OSCLT_LOG_ERROR(pLogContext, "String last character validation failed.");
        return -1;
    }
    // Faults of the character scan say nothing: the line would describe the secret.
    const auto* p = reinterpret_cast<const unsigned char*>(string);
    // The scan ends at the first zero byte and does not use stringLength, which goes to
    // osCltVal_ValidateStringSecret at the end.
    const std::size_t n = strnlen(string, stringMaxSize);
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            // Covers 0x00 to 0x1F and DEL. Tab and newline belong to this group and to the spaces
            // below, so they need both flags to pass.
            if (!allowcntrl && (c < 0x20 || c == 0x7F)) return -1;
            // c is unsigned, as isspace requires; a negative char would be outside its domain.
            if (!allowspaces && std::isspace(c)) return -1;
            // strchr also finds the terminator of invalidchars when asked for 0, hence the test on
            // c. Only ASCII gets here, so a multi-byte character listed in invalidchars has no
            // effect.
            if (invalidchars != nullptr && c != 0 && std::strchr(invalidchars, c) != nullptr) return -1;
            ++i;
            continue;
        }
        // Passing the bytes that remain makes a sequence cut off by the end of the string fail
        // instead of reading past it.
        const std::size_t len = utf8_sequence(p + i, n - i);
        if (len == 0) return -1;
        // Skips the whole character, so its continuation bytes are not taken for leads: C3 A9
        // moves i by 2.
        i += len;
    }
    return osCltVal_ValidateStringSecret(pLogContext, string, stringLength, stringMaxSize, true);
}

// Checks vendor, product version, identifier and password in that order and stops at the first
// failure. Each string is measured against the size of its own array.
std::int32_t osCltVal_ValidateCredentials(const OSCLTTBL_sLogContextType* pLogContext,
                                          const OSCMN_sCredentialsType* pClientCredentials) {
    const auto* c = pClientCredentials;
    if (c == nullptr) {
        OSCLT_LOG_ERROR(pLogContext, "NULL ClientCredentials pointer check failed.");
        return -1;
    }
    if (osCltVal_ValidateString(pLogContext, c->VendorString, c->VendorStringSize, sizeof c->VendorString) !=
        0) {
        OSCLT_LOG_ERROR(pLogContext, "String validation failed for vendor string.");
        return -1;
    }
    if (osCltVal_ValidateString(pLogContext, c->ProductVersionString, c->ProductVersionStringSize,
                                sizeof c->ProductVersionString) != 0) {
        OSCLT_LOG_ERROR(pLogContext, "String validation failed for productversion string.");
        return -1;
    }
    if (osCltVal_ValidateString(pLogContext, c->IdentifierString, c->IdentifierStringSize,
                                sizeof c->IdentifierString) != 0) {
        OSCLT_LOG_ERROR(pLogContext, "String validation failed for identifier string.");
        return -1;
    }
    // The flags refuse control characters, allow spaces and name no further forbidden ones. Since
    // the character scan logs nothing, the line below can be the only trace of a refused password.
    if (osCltVal_ValidatePasswordString(pLogContext, c->PasswordString, c->PasswordStringSize,
                                        sizeof c->PasswordString, false, true, nullptr) != 0) {
        OSCLT_LOG_ERROR(pLogContext, "String validation failed for password string.");
        return -1;
    }
    return 0;
}

std::int32_t osCltVal_ValidateSessionID(const OSCLTTBL_sLogContextType* pLogContext,
                                        const OSCLT_sSessionLogIdType* pSessionLogId) {
    // The null test must stay first, as the second operand dereferences the pointer. Both faults
    // share one message.
    if (pSessionLogId == nullptr || validate_counted(pLogContext, *pSessionLogId) != 0) {
        OSCLT_LOG_ERROR(pLogContext, "String validation for session ID.");
        return -1;
    }
    // StringSize bounds the loop, which is why the string check comes first. With a size of 0 the
    // loop does nothing, so whether an empty id passes is up to that check.
    for (std::uint32_t i = 0; i < pSessionLogId->StringSize; ++i) {
        // Where plain char is signed, a byte such as 0xE9 would be negative and slip past the 0x80
        // test; the cast prevents that.
        const auto c = static_cast<unsigned char>(pSessionLogId->String[i]);
        if (c == ' ' || c >= 0x80) {
            OSCLT_LOG_ERROR(pLogContext, "Invalid character (%c/%u) found in session ID.", c,
                            static_cast<unsigned>(c));
            return -1;
        }
    }
    return 0;
}

std::int32_t osCltVal_ValidateObjectTagList(const OSCLTTBL_sLogContextType* pLogContext,
                                            const OSCMN_sTagListType* pObjectTagList) {
    if (pObjectTagList == nullptr) {
        OSCLT_LOG_ERROR(pLogContext, "NULL object tag list pointer check failed.");
        return -1;
    }
    // The list is treated as one counted string; the tags within it are not taken apart here.
    if (validate_counted(pLogContext, *pObjectTagList) != 0) {
        OSCLT_LOG_ERROR(pLogContext, "string validation for object tag list pointer failed.");
        return -1;
    }
    return 0;
}

// Tests upper limits only, so an all-zero date passes; the date filters above depend on this for a
// period that is not set.
std::int32_t osCltVal_ValidateDate(const OSCLTTBL_sLogContextType* pLogContext,
                                   const OSCMN_sDateType* pDate) {
    if (pDate == nullptr) {
        OSCLT_LOG_ERROR(pLogContext, "NULL date pointer check failed.");
        return -1;
    }
    // A leap second, written as second 60, is refused.
    if (pDate->Hour > 23 || pDate->Minute > 59 || pDate->Second > 59) {
        OSCLT_LOG_ERROR(pLogContext, "Invalid time detected : hr : %d, min : %d, sec : %d.", pDate->Hour,
                        pDate->Minute, pDate->Second);
        return -1;
    }
    // Day and month are not matched to each other: 31 February passes, as does day 0 or month 0.
    // The year appears in the message but is not checked.
    if (pDate->DayOfMonth > 31 || pDate->Month > 12) {
        OSCLT_LOG_ERROR(pLogContext, "Invalid date detected : day : %d, mon : %d, year : %d.",
                        pDate->DayOfMonth, pDate->Month, pDate->Year);
        return -1;
    }
    return 0;
}

std::int32_t osCltVal_ValidateSessionLogLevel(const OSCLTTBL_sLogContextType* pLogContext,
                                              const OSCLT_sSessionLogLevelType* pSessionLogLevel) {
    if (pSessionLogLevel == nullptr) {
        OSCLT_LOG_ERROR(pLogContext, "NULL pSessionLogLevel pointer check failed.");
        return -1;
    }
    // Each module's entry is tested, and the first one above OSCLT_LOG_LEVEL_ERROR ends the check
    // with its index in the log. This relies on ERROR being the highest level value a caller may
    // set.
    for (std::uint32_t i = 0; i < OSCLTTBL_NUM_MODULES; ++i) {
        if (pSessionLogLevel->LogLevels[i] > OSCLT_LOG_LEVEL_ERROR) {
            OSCLT_LOG_ERROR(pLogContext, "Error level is %d at index %d.",
                            static_cast<int>(pSessionLogLevel->LogLevels[i]), static_cast<int>(i));
            return -1;
        }
    }
    return 0;
}

// Checks each slot of the array, used or not, and then the stated count. The configured members
// need not be the first slots.
std::int32_t osCltVal_ValidateTeamMembers(const OSCLTTBL_sLogContextType* pLogContext,
                                          const OSCMN_sTeamMembersType* pTeamMembers) {
    if (pTeamMembers == nullptr) {
        OSCLT_LOG_ERROR(pLogContext, "NULL pTeamMembers pointer check failed.");
        return -1;
    }
    unsigned configured = 0;
    for (const auto& m : pTeamMembers->TeamMemberArray) {
        if (osCltVal_ValidateTeamMember(pLogContext, m) != 0) return -1;
        configured += m.IsConfigured ? 1 : 0;
    }
    // Two configured slots with NumTeamMembers 3 fail, and so do three with 2. Later checks can
    // then use NumTeamMembers as the true count.
    if (configured != pTeamMembers->NumTeamMembers) {
        OSCLT_LOG_ERROR(pLogContext, "Found %u team members when %u were expected.", configured,
                        static_cast<unsigned>(pTeamMembers->NumTeamMembers));
        return -1;
    }
    return 0;
}

// Takes NumTeamMembers as it stands, so osCltVal_ValidateTeamMembers should have passed first, as
// osCltVal_ValidateTeamingPolicy arranges.
std::int32_t osCltVal_ValidateRoutingProperties(const OSCLTTBL_sLogContextType* pLogContext,
                                                const OSCMN_sTeamMembersType* pTeamMembers,
                                                const OSCMN_sRoutingPropertiesType* pRoutingProperties) {
    if (pTeamMembers == nullptr) {
        OSCLT_LOG_ERROR(pLogContext, "NULL pTeamMembers pointer check failed.");
        return -1;
    }
    if (pRoutingProperties == nullptr) {
        OSCLT_LOG_ERROR(pLogContext, "NULL pRoutingProperties pointer check failed.");
        return -1;
    }
    // Compared without adding one, so a huge duplication count cannot wrap round to pass.
    const std::uint64_t duplication = pRoutingProperties->SegmentDuplication;
    // More members than the duplication count are needed: with a duplication of 2, two members
    // fail and three pass.
    if (pTeamMembers->NumTeamMembers <= duplication) {
        OSCLT_LOG_ERROR(pLogContext,
                        "Insufficient number of team members for amount of segment duplication.");
        return -1;
    }
    const std::uint64_t restriction = pRoutingProperties->RestrictToTeamMemberBitMask;
    // A zero mask means no restriction, so the remaining checks have nothing to test.
    if (restriction == 0) return 0;
    std::uint64_t configured = 0;
    // Bit i stands for array slot i. The 64-bit one matters for slots from 31 up, where shifting a
    // plain int would overflow; the scheme holds for at most 64 slots.
    for (std::uint32_t i = 0; i < OSCMN_MAX_TEAM_MEMBERS; ++i)
        if (pTeamMembers->TeamMemberArray[i].IsConfigured) configured |= std::uint64_t{1} << i;
    // What is left are bits for slots without a member. With slots 0 and 2 configured (0101), a
    // mask of 0110 leaves 0010 and fails.
    if ((restriction & ~configured) != 0) {
        OSCLT_LOG_ERROR(pLogContext, "RestrictToTeamMemberBitMask  is not subset of teamMemberBitMask.");
        return -1;
    }
    // The same rule as above, now for the members the mask lets through: 0101 has two bits, which
    // is enough for a duplication of 1 but not of 2.
    if (static_cast<std::uint64_t>(__builtin_popcountll(restriction)) <= duplication) {
        OSCLT_LOG_ERROR(pLogContext,
                        "Insufficient number of restricted team members for amount of segment duplication.");
        return -1;
    }
    return 0;
}

std::int32_t osCltVal_ValidateBidProperties(const OSCLTTBL_sLogContextType* pLogContext,
                                            const OSCMN_sBidPropertiesType* pBidProperties) {
    const auto* b = pBidProperties;
    // The null test heads the chain because the later conditions read through b. A frequency needs
    // at least 1, while both thresholds may be anything from 0 to 100.
    const char* fault = b == nullptr                  ? "NULL pBidProperties pointer check failed."
                        : b->BidFrequency == 0        ? "Invalid Bid Frequency"
                        : b->BidWinnerThreshold > 100 ? "Invalid Bid Winner Threshold"
                        : b->ReroutingThreshold > 100 ? "Invalid Rerouting Threshold"
                        : b->SpaceMeasure > OSCLTPRV_SPACE_MEASURE_DEDUPE_SPACE_USED ? "Invalid Space Measure"
                                                                                     : nullptr;
    return log_fault(pLogContext, __func__, fault) ? -1 : 0;
}

// Compares what the policy allows with what the server supports. Only a feature that is asked for
// and not supported is a fault; supported features may stay unused.
std::int32_t osCltVal_ValidateServerTeamCapabilities(const OSCLTTBL_sLogContextType* pLogContext,
                                                     const OSCMN_sServerCapabilitiesType* pServerCapabilities,
                                                     const OSCMN_sTeamCapabilitiesType* pTeamCapabilities) {
    const auto* s = pServerCapabilities;
    const auto* t = pTeamCapabilities;
    // Both null tests must come before the comparisons, which read both records. When several
    // features are missing, the first in this order is the one logged.
    const char* fault = s == nullptr   ? "NULL pServerCapabilities pointer check failed."
                        : t == nullptr ? "NULL pTeamCapabilities pointer check failed."
                        : t->AllowAddTeamMembers && !s->SupportTeamingAddTeamMembers
                            ? "Add team members not supported."
                        : t->AllowRemoveTeamMembers && !s->SupportTeamingRemoveTeamMembers
                            ? "Remove team members not supported."
                        : t->AllowDegradedOperation && !s->SupportTeamingDegradedOperation
                            ? "Degrade operation not supported."
                        : t->AllowRedundancy && !s->SupportTeamingRedundancy ? "Redundancy not supported."
                                                                             : nullptr;
    return log_fault(pLogContext, __func__, fault) ? -1 : 0;
}

std::int32_t osCltVal_ValidateClientTeamCapabilities(const OSCLTTBL_sLogContextType* pLogContext,
                                                     const OSCMN_sTeamCapabilitiesType* pTeamCapabilities) {
    // Any combination of client capabilities is accepted; whether the server can provide them is
    // the matter of osCltVal_ValidateServerTeamCapabilities.
    if (pTeamCapabilities != nullptr) return 0;
    OSCLT_LOG_ERROR(pLogContext, "NULL pTeamCapabilities pointer check failed.");
    return -1;
}

// A null argument has a status of its own. The other faults share
// OSCLT_ERR_INVALID_TEAMING_POLICY, and what was wrong can be told only from lines that the nested
// validators logged.
std::int32_t osCltVal_ValidateTeamingPolicy(const OSCLTTBL_sLogContextType* pLogContext,
                                            const OSCMN_sTeamingPolicyType* pTeamingPolicy,
                                            const OSCMN_sServerCapabilitiesType* pServerCapabilities) {
    if (pTeamingPolicy == nullptr || pServerCapabilities == nullptr)
        return fail(pLogContext, OSCLT_CLTERR_NULL_PARAMETER);
    const auto& p = *pTeamingPolicy;
    bool valid = false;
    // Full checks need both a teaming server and a teamed policy. A teamed policy for a server
    // without teaming goes to the other branch and fails there on !p.IsTeamed.
    if (pServerCapabilities->SupportTeaming && p.IsTeamed) {
        // The test for zero is needed here: osCltVal_ValidateTeamMembers accepts an empty team,
        // because no configured slots match a count of 0.
        valid = p.TeamMembers.NumTeamMembers != 0 &&
                osCltVal_ValidateTeamMembers(pLogContext, &p.TeamMembers) == 0;
        // Three blank records may be left out together, but one that is set brings in the checks
        // of all three. Setting a capability alone therefore fails on a BidFrequency of 0.
        if (valid && !(osCltRelOps_IsBlankTeamCapabilities(&p.TeamCapabilities) &&
                       osCltRelOps_IsBlankBidProperties(&p.BidProperties) &&
                       osCltRelOps_IsBlankRoutingProperties(&p.RoutingProperties))) {
            // The chain stops at the first failure, so one fault is logged. The routing check
            // comes after the members have passed, as it relies on their count.
            valid =
                osCltVal_ValidateClientTeamCapabilities(pLogContext, &p.TeamCapabilities) == 0 &&
                osCltVal_ValidateServerTeamCapabilities(pLogContext, pServerCapabilities,
                                                        &p.TeamCapabilities) == 0 &&
                osCltVal_ValidateBidProperties(pLogContext, &p.BidProperties) == 0 &&
                osCltVal_ValidateRoutingProperties(pLogContext, &p.TeamMembers, &p.RoutingProperties) == 0;
        }
    } else {
        // Unteamed, or a server without teaming: nothing of the policy may be set.
        valid = !p.IsTeamed && osCltRelOps_IsBlankTeamingPolicy(&p);
    }
    return valid ? OSCLT_ERR_SUCCESS : fail(pLogContext, OSCLT_ERR_INVALID_TEAMING_POLICY);
}

namespace {

// Each weekday's primary window, then its secondary one; a bad window's line is followed
// by one naming the weekday.
template <typename Window, typename Check>
std::int32_t validate_weekly_windows(const OSCLTTBL_sLogContextType* pLogContext, const char* func,
                                     const Window (&primary)[7], const Window (&secondary)[7], Check check,
                                     const char* primaryLine, const char* secondaryLine) {
    // Goes day by day, not array by array: day 0 primary, day 0 secondary, then day 1. With faults
    // in primary[3] and secondary[1], the one of day 1 is reported.
    for (int day = 0; day < 7; ++day) {
        // The check has already logged the bad time when it returns non-zero; the line here adds
        // the index, from 0 to 6, as a number.
        if (check(pLogContext, primary[day]) != 0) {
            osCltTbl_Log(pLogContext, OSCLT_LOG_LEVEL_ERROR, kSrc, func, __LINE__, primaryLine, day);
            return -1;
        }
        if (check(pLogContext, secondary[day]) != 0) {
            osCltTbl_Log(pLogContext, OSCLT_LOG_LEVEL_ERROR, kSrc, func, __LINE__, secondaryLine, day);
            return -1;
        }
    }
    return 0;
}

}  // namespace

std::int32_t osCltVal_ValidateThrottlePolicy(const OSCLTTBL_sLogContextType* pLogContext,
                                             const OSCMN_sThrottlePolicyType* pThrottlePolicy) {
    if (pThrottlePolicy == nullptr) {
        OSCLT_LOG_ERROR(pLogContext, "NULL pThrottlePolicy pointer check failed.");
        return -1;
    }
    // The array types fix seven entries at compile time. __func__ is passed on so that the entry
    // line names this function and not the shared template.
    return validate_weekly_windows(pLogContext, __func__, pThrottlePolicy->PrimaryWeekdayThrottleWindowArray,
                                   pThrottlePolicy->SecondaryWeekdayThrottleWindowArray,
                                   osCltVal_ValidateThrottleWindow,
                                   "Invalid primary throttle window detected at entry : %d.",
                                   "Invalid secondary throttle window detected at entry : %d.");
}

std::int32_t osCltVal_ValidateBlackoutPolicy(const OSCLTTBL_sLogContextType* pLogContext,
                                             const OSCMN_sBlackoutPolicyType* pBlackoutPolicy) {
    if (pBlackoutPolicy == nullptr) {
        OSCLT_LOG_ERROR(pLogContext, "NULL pBlackoutPolicy pointer check failed.");
        return -1;
    }
    // Follows the same order and stopping rule as the throttle policy, with the blackout check and
    // messages put in.
    return validate_weekly_windows(pLogContext, __func__, pBlackoutPolicy->PrimaryWeekdayBlackoutWindowArray,
                                   pBlackoutPolicy->SecondaryWeekdayBlackoutWindowArray,
                                   osCltVal_ValidateBlackoutWindow,
                                   "Invalid primary blackout window detected at entry : %d.",
                                   "Invalid secondary blackout window detected at entry : %d.");
}

// Fills *pNewSessionOptions with a copy in which zeros are replaced by defaults; zero thus means
// not set. Failures before the copy leave it untouched, later ones leave a partly completed copy,
// so use it only after success.
std::int32_t osCltVal_ValidateSessionOptions(const OSCLTTBL_sLogContextType* pLogContext,
                                             const OSCLT_sSessionOptionsType* pSessionOptions,
                                             OSCLT_sSessionOptionsType* pNewSessionOptions,
                                             std::uint32_t sessionType) {
    if (pSessionOptions == nullptr) {
        OSCLT_LOG_ERROR(pLogContext, "Invalid parameter : pSessionOptions is NULL.");
        return fail(pLogContext, OSCLT_CLTERR_NULL_PARAMETER);
    }
    if (pNewSessionOptions == nullptr) {
        OSCLT_LOG_ERROR(pLogContext, "Invalid parameter : pNewSessionOptions is NULL.");
        return fail(pLogContext, OSCLT_CLTERR_NULL_PARAMETER);
    }
    // This check and the next one read the caller's record, before anything is written to the new
    // one.
    if (osCltVal_ValidateTeamMembers(pLogContext, &pSessionOptions->TeamMembers) != 0) {
        OSCLT_LOG_ERROR(pLogContext, "Team Members validation failed.");
        return fail(pLogContext, OSCLT_CLTERR_INVALID_SESSION_OPTIONS);
    }
    // The one fault reported as an unsupported operation, because the flag itself is valid and
    // only the session type rules it out.
    if (pSessionOptions->AllowReadHoles && sessionType != OSCLTPRV_DATA_SESSION_TYPE) {
        OSCLT_LOG_ERROR(pLogContext, "AllowReadHoles can be set only for data session.");
        return fail(pLogContext, OSCLT_ERR_OPERATION_NOT_SUPPORTED);
    }
    // memmove lets a caller pass the same record twice to have it completed in place. From here on
    // only the copy is read and changed.
    std::memmove(pNewSessionOptions, pSessionOptions, sizeof *pNewSessionOptions);
    auto& o = *pNewSessionOptions;
    // The default replaces a zero before any range check, so a zero count is not a fault. Other
    // values must lie between the two limits, both included.
    if (o.ThreadCount == 0) {
        o.ThreadCount = OSCLTPRV_SESSION_THREADS_DEFAULT;
        OSCLT_LOG_AT(pLogContext, OSCLT_LOG_LEVEL_DEBUG, "ThreadCount 0 set to default: %d",
                     static_cast<int>(o.ThreadCount));
    } else if (o.ThreadCount < OSCLTPRV_SESSION_THREADS_MIN || o.ThreadCount > OSCLTPRV_SESSION_THREADS_MAX) {
        OSCLT_LOG_ERROR(pLogContext, "Invalid thread count for data session (%u, (%u-%u).", o.ThreadCount,
                        OSCLTPRV_SESSION_THREADS_MIN, OSCLTPRV_SESSION_THREADS_MAX);
        return fail(pLogContext, OSCLT_CLTERR_INVALID_SESSION_OPTIONS);
    }
    const unsigned minV = OSCLTPRV_PROTOCOL_VERSION_MIN, maxV = OSCLTPRV_PROTOCOL_VERSION_MAX;
    // A caller who sets neither version gets the full range: the lowest version here and the
    // highest one below.
    if (o.MinProtocolVersion == 0) {
        o.MinProtocolVersion = OSCLTPRV_PROTOCOL_VERSION_MIN;
        OSCLT_LOG_AT(pLogContext, OSCLT_LOG_LEVEL_DEBUG, "MinProtocolVersion 0 set to minimum: %d",
                     static_cast<int>(o.MinProtocolVersion));
    } else if (o.MinProtocolVersion < minV || o.MinProtocolVersion > maxV) {
        OSCLT_LOG_ERROR(pLogContext, "Invalid minimum protocol version for data session (%u, (%u-%u)).",
                        static_cast<unsigned>(o.MinProtocolVersion), minV, maxV);
        return fail(pLogContext, OSCLT_CLTERR_INVALID_SESSION_OPTIONS);
    }
    if (o.MaxProtocolVersion == 0) {
        o.MaxProtocolVersion = OSCLTPRV_PROTOCOL_VERSION_MAX;
        OSCLT_LOG_AT(pLogContext, OSCLT_LOG_LEVEL_DEBUG, "MaxProtocolVersion 0 set to maximum: %d",
                     static_cast<int>(o.MaxProtocolVersion));
    } else if (o.MaxProtocolVersion < minV || o.MaxProtocolVersion > maxV) {
        // Without the hook bit an out-of-range maximum ends the validation. With it the value is
        // kept as given and noted at ERROR level, although the call goes on.
        if ((o.Hooks[0] & kHookBypassMaxProtocolVersion) == 0) {
            OSCLT_LOG_ERROR(pLogContext,
                            "Invalid maximum protocol version for data session (%u, (%u-%u, %u)).",
                            static_cast<unsigned>(o.MaxProtocolVersion), minV, maxV,
                            static_cast<unsigned>(o.MinProtocolVersion));
            return fail(pLogContext, OSCLT_CLTERR_INVALID_SESSION_OPTIONS);
        }
        OSCLT_LOG_ERROR(pLogContext,
                        "Bypassing maximum protocol version check for data session (%u, (%u-%u, %u)).",
                        static_cast<unsigned>(o.MaxProtocolVersion), minV, maxV,
                        static_cast<unsigned>(o.MinProtocolVersion));
    }
    // Compares the final values, after defaults. It applies to a bypassed maximum too: one below
    // minV still fails, since the minimum is at least minV by now.
    if (o.MinProtocolVersion > o.MaxProtocolVersion) {
        OSCLT_LOG_ERROR(pLogContext, "Invalid maximum protocol version for data session (%u, (%u-%u, %u)).",
                        static_cast<unsigned>(o.MaxProtocolVersion), minV, maxV,
                        static_cast<unsigned>(o.MinProtocolVersion));
        return fail(pLogContext, OSCLT_CLTERR_INVALID_SESSION_OPTIONS);
    }
    // Zero becomes 5 seconds; other values are kept without an upper limit.
    if (o.TeamMemberUTCSpreadThresholdSeconds == 0) {
        o.TeamMemberUTCSpreadThresholdSeconds = 5;
        OSCLT_LOG_AT(pLogContext, OSCLT_LOG_LEVEL_DEBUG,
                     "TeamMemberUTCSpreadThresholdSeconds 0 set to default: %d",
                     static_cast<int>(o.TeamMemberUTCSpreadThresholdSeconds));
    }
    // Has a status of its own, so a caller can tell a bad path from the other option faults.
    if (validate_counted(pLogContext, o.HashCollectionFile) != 0) {
        OSCLT_LOG_ERROR(pLogContext, "Hash collection file validation failed.");
        return fail(pLogContext, OSCLT_CLTERR_INVALID_PATHNAME);
    }
    return OSCLT_ERR_SUCCESS;
}

// A null pointer and a bad identifier give different statuses. The three faults of the identifier
// share OSCLT_ERR_INVALID_ADDRESS and differ only in the log line.
std::int32_t osCltVal_ValidateVaZEIdentifier(const OSCLTTBL_sLogContextType* pLogContext,
                                             const OSCMN_sAddressType* pFibreChannelIdentifier) {
    if (pFibreChannelIdentifier == nullptr) {
        OSCLT_LOG_ERROR(
            pLogContext,
            "pFibreChannelIdentifier is passed as NULL in function osCltVal_ValidateVaZEIdentifier.");
        return fail(pLogContext, OSCLT_CLTERR_NULL_PARAMETER);
    }
    const auto& id = *pFibreChannelIdentifier;
    const char* fault = nullptr;
    // The order counts: the prefix test is given String without a length, so the string has to be
    // checked before it.
    if (id.StringSize == 0 || validate_counted(pLogContext, id) != 0)
        fault = "VaZE Id failed string validation.";
    else if (!osCltRelOps_IsFibreInterface(id.String))
        fault = "Invalid prefix for the VaZE Id.  Only the following is allowed: VAZE-.";
    else if (id.StringSize <= 5)
        fault = "A VaZE Id containing only the prefix VAZE- is not valid.";
    // The prefix has five characters, so a StringSize of 5 is the bare prefix and 6 is the
    // shortest that passes. log_fault runs first and decides which status is returned.
    return log_fault(pLogContext, __func__, fault) ? fail(pLogContext, OSCLT_ERR_INVALID_ADDRESS)
                                                   : OSCLT_ERR_SUCCESS;
}

// Walks one chain of checks, from the null test through the strings to the dates, and returns the
// status of the first that fails. Both tag list filters give the same status, so only the log line
// tells them apart.
std::int32_t osCltVal_ValidateObjectListFilter(const OSCLTTBL_sLogContextType* pLogContext,
                                               const OSCMN_sObjectListFilterType* pObjectListFilter) {
    const auto* f = pObjectListFilter;
    const char* fault = nullptr;
    std::int32_t status = OSCLT_ERR_SUCCESS;
    if (f == nullptr) {
        // The comma sets text and status in one statement; the two must be kept together, since
        // the return below uses both.
        fault = "NULL object list filter pointer check failed.", status = OSCLT_CLTERR_NULL_PARAMETER;
    } else if (validate_counted(pLogContext, f->KeyFilter.KeyFilter) != 0) {
        fault = "key filter validation failed.", status = OSCLT_ERR_INVALID_OBJECT_KEY_FILTER;
    } else if (validate_counted(pLogContext, f->TagListFilter.TagListFilter) != 0) {
        fault = "taglist filter validation failed.", status = OSCLT_ERR_INVALID_TAGLIST_FILTER;
    } else if (validate_counted(pLogContext, f->NegativeTagListFilter.TagListFilter) != 0) {
        fault = "negative taglist filter validation failed.", status = OSCLT_ERR_INVALID_TAGLIST_FILTER;
    } else if (!date_period_valid(pLogContext, f->CreatedDatePeriodFilter)) {
        // osCltVal_ValidateDate has already logged which value was wrong; this adds which period
        // it was in.
        fault = "creation date filter validation failed.", status = OSCLT_ERR_INVALID_DATEPERIOD_FILTER;
    } else if (!date_period_valid(pLogContext, f->ModifiedDatePeriodFilter)) {
        fault = "modified date filter validation failed.", status = OSCLT_ERR_INVALID_DATEPERIOD_FILTER;
    }
    // A null fault means the chain ran to its end, and status is then not used.
    return log_fault(pLogContext, __func__, fault) ? fail(pLogContext, status) : OSCLT_ERR_SUCCESS;
}

// Checks job ids, addresses and keys, periods, credentials and the job status in a fixed order;
// the first fault decides the status. Origin and destination faults share their codes, so the log
// line is needed to tell the sides apart.
std::int32_t osCltVal_ValidateObjectCopyJobListFilter(
    const OSCLTTBL_sLogContextType* pLogContext,
    const OSCMN_sObjectCopyJobListFilterType* pObjectCopyJobListFilter) {
    const auto* f = pObjectCopyJobListFilter;
    const auto* log = pLogContext;
    const char* fault = nullptr;
    std::int32_t status = OSCLT_ERR_SUCCESS;
    // The null test must head the chain, as the other conditions read through f.
    if (f == nullptr) {
        fault = "NULL object copy job list filter pointer check failed.",
        status = OSCLT_CLTERR_NULL_PARAMETER;
    } else if (!job_ids_packed(f->OriginObjectCopyJobIdFilterArray)) {
        // Logged when a zero stands before a non-zero id, as in 7, 0, 9. The ids themselves are
        // not looked up.
        fault = "Origin object copy job id filter validation failed.",
        status = OSCLT_ERR_INVALID_JOB_ID_FILTER;
    } else if (!job_ids_packed(f->DestinationObjectCopyJobIdFilterArray)) {
        fault = "Destination object copy job id filter validation failed.",
        status = OSCLT_ERR_INVALID_JOB_ID_FILTER;
    } else if (validate_counted(log, f->OriginServerAddressFilter.AddressFilter) != 0) {
        fault = "origin server address filter validation failed.", status = OSCLT_ERR_INVALID_ADDRESS_FILTER;
    } else if (validate_counted(log, f->OriginObjectStoreKeyFilter.KeyFilter) != 0) {
        fault = "origin object store key filter validation failed.",
        status = OSCLT_ERR_INVALID_OBJECTSTORE_KEY_FILTER;
    } else if (validate_counted(log, f->OriginObjectKeyFilter.KeyFilter) != 0) {
        fault = "origin object key filter validation failed.", status = OSCLT_ERR_INVALID_OBJECT_KEY_FILTER;
    } else if (validate_counted(log, f->DestinationServerAddressFilter.AddressFilter) != 0) {
        fault = "destination server address filter validation failed.",
        status = OSCLT_ERR_INVALID_ADDRESS_FILTER;
    } else if (validate_counted(log, f->DestinationObjectStoreKeyFilter.KeyFilter) != 0) {
        fault = "destination object store key filter validation failed.",
        status = OSCLT_ERR_INVALID_OBJECTSTORE_KEY_FILTER;
    } else if (validate_counted(log, f->DestinationObjectKeyFilter.KeyFilter) != 0) {
        fault = "destination object key filter validation failed.",
        status = OSCLT_ERR_INVALID_OBJECT_KEY_FILTER;
    } else if (!date_period_valid(log, f->JobQueuedDatePeriodFilter)) {
        fault = "job queued date filter validation failed.", status = OSCLT_ERR_INVALID_DATEPERIOD_FILTER;
    } else if (!date_period_valid(log, f->JobStartedDatePeriodFilter)) {
        fault = "job started date filter validation failed.", status = OSCLT_ERR_INVALID_DATEPERIOD_FILTER;
    } else if (!date_period_valid(log, f->JobStoppedDatePeriodFilter)) {
        fault = "job stopped date filter validation failed.", status = OSCLT_ERR_INVALID_DATEPERIOD_FILTER;
    } else if (osCltVal_ValidateCredentials(log, &f->JobQueuedFromCredentialsFilter.CredentialsFilter) != 0) {
        fault = "job queued from credentials filter validation failed.",
        status = OSCLT_ERR_INVALID_CREDENTIALS_FILTER;
    } else if (osCltVal_ValidateCredentials(log, &f->DestinationCredentialsFilter.CredentialsFilter) != 0) {
        fault = "destination credentials filter validation failed.",
        status = OSCLT_ERR_INVALID_CREDENTIALS_FILTER;
    } else if (f->JobQueuedFromCredentialsFilter.CredentialsFilter.PasswordStringSize != 0) {
        // Both credential records have passed their full check by now; a password is refused even
        // if it is well formed. A filter that carries one fails here with the same status as
        // malformed credentials.
        fault = "job queued from credentials filter validation failed, password field must be blank.",
        status = OSCLT_ERR_INVALID_CREDENTIALS_FILTER;
    } else if (f->DestinationCredentialsFilter.CredentialsFilter.PasswordStringSize != 0) {
        fault = "destination credentials filter validation failed, password field must be blank.",
        status = OSCLT_ERR_INVALID_CREDENTIALS_FILTER;
    } else if (validate_counted(log, f->JobQueuedFromAddressFilter.AddressFilter) != 0) {
        fault = "job queued from address filter validation failed.",
        status = OSCLT_ERR_INVALID_ADDRESS_FILTER;
    } else if (!job_status_valid(log, f->JobStatusFilter)) {
        // Has to return directly: job_status_valid has logged its own line and fault is still
        // null, so falling through to the end would report success.
        return fail(log, OSCLT_ERR_INVALID_JOB_STATUS_FILTER);
    }
    return log_fault(log, __func__, fault) ? fail(log, status) : OSCLT_ERR_SUCCESS;
}

// Works like the copy job filter on a smaller record, but with one list of ids and one credentials
// record. Here a password in that record is not refused for being present; it only has to pass the
// normal check.
std::int32_t osCltVal_ValidateObjectDataJobListFilter(
    const OSCLTTBL_sLogContextType* pLogContext,
    const OSCMN_sObjectDataJobListFilterType* pObjectDataJobListFilter) {
    const auto* f = pObjectDataJobListFilter;
    const auto* log = pLogContext;
    const char* fault = nullptr;
    std::int32_t status = OSCLT_ERR_SUCCESS;
    // Needs to be the first test for the same reason as in the other filters: each later one
    // dereferences f.
    if (f == nullptr) {
        fault = "NULL object data job list filter pointer check failed.",
        status = OSCLT_CLTERR_NULL_PARAMETER;
    } else if (!job_ids_packed(f->DataJobIdFilterArray)) {
        fault = "Data job id filter validation failed.", status = OSCLT_ERR_INVALID_JOB_ID_FILTER;
    } else if (validate_counted(log, f->ObjectKeyFilter.KeyFilter) != 0) {
        fault = "key filter validation failed.", status = OSCLT_ERR_INVALID_OBJECT_KEY_FILTER;
    } else if (!date_period_valid(log, f->JobStartedDatePeriodFilter)) {
        fault = "job started date filter validation failed.", status = OSCLT_ERR_INVALID_DATEPERIOD_FILTER;
    } else if (!date_period_valid(log, f->JobStoppedDatePeriodFilter)) {
        fault = "job stopped date filter validation failed.", status = OSCLT_ERR_INVALID_DATEPERIOD_FILTER;
    } else if (osCltVal_ValidateCredentials(log, &f->JobReceivedFromCredentialsFilter.CredentialsFilter) !=
               0) {
        // osCltVal_ValidateCredentials has named the faulty string already; this line adds which
        // filter it belongs to.
        fault = "job received from credential filter validation failed.",
        status = OSCLT_ERR_INVALID_CREDENTIALS_FILTER;
    } else if (validate_counted(log, f->JobReceivedFromAddressFilter.AddressFilter) != 0) {
        fault = "job received from address filter validation failed.",
        status = OSCLT_ERR_INVALID_ADDRESS_FILTER;
    } else if (!job_status_valid(log, f->JobStatusFilter)) {
        // As in the copy job filter, fault is null at this point, so the failure must leave here
        // and not through the common return.
        return fail(log, OSCLT_ERR_INVALID_JOB_STATUS_FILTER);
    }
    return log_fault(log, __func__, fault) ? fail(log, status) : OSCLT_ERR_SUCCESS;
}
