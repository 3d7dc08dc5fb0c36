// Texts, tag lists, dates and the object metadata document of the Vederivi adapter.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/json_tree.hpp"
#include "common/os_helpers.hpp"
#include "common/strings.hpp"
#include "common/write_log.hpp"
#include "ktpd/datastore/vi_client_lib.hpp"
#include "ktpd/records/ktpd_settings.hpp"
#include "vederivi/osclt_runtime.h"
#include "vederivi/osclt_services.h"

// ---- texts ----

const char* Ctl_GetBandwidthModeString(int eMode) {
    switch (eMode) {
        case OSCMN_WRITEBANDWIDTHMODE_HIGH_ONLY: return "high only";
        case OSCMN_WRITEBANDWIDTHMODE_LOW_ONLY: return "low only";
        case OSCMN_WRITEBANDWIDTHMODE_BOTH_DEFAULT_HIGH: return "default high";
        case OSCMN_WRITEBANDWIDTHMODE_BOTH_DEFAULT_LOW: return "default low";
        default: return "Unknown";
    }
}

const char* Ctl_GetJobStatusString(int eStatus) {
    static const char* const kTexts[] = {"Pending", "Completed", "Running", "Paused",
                                         "Cancelled", "Interrupted", "Frozen"};
    // The table is indexed by the status number itself, so its order must follow the numeric job
    // states. The bound comes from the array size: 6 gives "Frozen", while 7 or -1 gives
    // "Unknown".
    if (eStatus < 0 || eStatus >= static_cast<int>(sizeof kTexts / sizeof kTexts[0])) return "Unknown";
    return kTexts[eStatus];
}

long Ctl_WaitBoundSeconds() {
    // Worked out on the first call and kept for the life of the process, so the bound quoted in
    // error texts cannot change midway.
    static const long seconds = ktpd_wait_bound_seconds("VEDERIVI_TIMEOUT", kViDefaultTimeoutSeconds);
    return seconds;
}

namespace {

// The library's count of waits that ran out when the transfer began and when an error
// was last told; the error told first after a wait ran out, while it is told again.
std::uint64_t g_waits_at_start = 0;
std::uint64_t g_waits_told = 0;
int g_timed_out_error = 0;

}  // namespace

void Ctl_BeginTransfer() {
    // Both marks start at the current count, so a wait that ran out before this transfer neither
    // counts as a stall nor colours its first error.
    g_waits_at_start = g_waits_told = osCltTcp_TimedOutWaits();
    g_timed_out_error = 0;
}

// Compares with the mark from the start, which telling an error does not move, so the answer stays
// true after the timeout has been reported.
bool Ctl_ApplianceStalled() { return osCltTcp_TimedOutWaits() != g_waits_at_start; }

const char* Ctl_ErrorNumToString(int iError) {
    // The failure that follows a wait that ran out says so (the library's code alone
    // does not tell a silent appliance from a broken connection); later, other failures
    // do not.
    const std::uint64_t waits = osCltTcp_TimedOutWaits();
    // With 3 waits told and 4 now counted, error 7 takes the new wait and keeps the timeout text
    // when repeated. A following error 9 clears it, and a later 7 is then plain. Code 0 never
    // takes a wait; it leaves it for the next real error.
    if (iError != 0 && waits != g_waits_told) {
        g_waits_told = waits;
        g_timed_out_error = iError;
    } else if (iError != g_timed_out_error) {
        g_timed_out_error = 0;
    }
    // 0 in g_timed_out_error means no error is remembered, so code 0 has to be excluded before the
    // comparison.
    if (iError == 0 || iError != g_timed_out_error) return osClt_ErrorNumToString(iError);
    // The buffer is reused by the next timeout text on the same thread; a caller that keeps the
    // text longer must copy it.
    static thread_local char text[512];
    std::snprintf(text, sizeof text, "%s (no answer from the appliance within %ld seconds)",
                  osClt_ErrorNumToString(iError), Ctl_WaitBoundSeconds());
    return text;
}

const char* Ctl_JobReasonToString(int eReason) {
    return osClt_JobReasonToString(static_cast<OSCMN_eJobReasonType>(eReason));
}

const char* Ctl_ConfigStateToString(int eState) {
    return osClt_ConfigStateToString(static_cast<OSCMN_eConfigStateType>(eState));
}

// ---- tag lists and dates ----

void vi_format_taglist(OSCMN_sTagListType* pTags, const char* cpTagText, bool bComplete) {
    char* encoded = cm_url_encode(cpTagText != nullptr ? cpTagText : "", "=,", 0);
    std::string tags = encoded != nullptr ? encoded : "";
    std::free(encoded);
    // The appliance reserves "," and "%" in tag lists.
    for (char& c : tags) {
        // An escape such as "%20" is therefore stored as "#20".
        if (c == ',') c = ';';
        else if (c == '%') c = '#';
    }
    // Cut before the state word is added, so that a long tag text cannot push it out: 499 plus the
    // 11 characters of " Incomplete" makes 510.
    if (tags.size() > 499) tags.resize(499);
    tags += bComplete ? " Complete" : " Incomplete";
    if (tags.size() > 511) tags.resize(511);
    // Clearing the whole structure first also supplies the NUL that the "%s" of the trace below
    // relies on, as the copy brings none.
    std::memset(pTags, 0, sizeof *pTags);
    std::memcpy(pTags->String, tags.data(), tags.size());
    pTags->StringSize = static_cast<std::uint32_t>(tags.size());
    trace("Tags [%s]", pTags->String);
}

void vi_format_time(char* cpBuffer, std::size_t uSize, const OSCMN_sDateType* pDate) {
    if (cpBuffer == nullptr || uSize == 0) return;
    const OSCMN_sDateType& d = *pDate;
    // Only a date with all six fields zero counts as unset; a partly filled one is printed with
    // its zeros.
    if (d.Year == 0 && d.Month == 0 && d.DayOfMonth == 0 && d.Hour == 0 && d.Minute == 0 && d.Second == 0) {
        std::snprintf(cpBuffer, uSize, "-");
        return;
    }
    std::snprintf(cpBuffer, uSize, "%u-%02u-%02u %02u:%02u:%02u", static_cast<unsigned>(d.Year),
                  static_cast<unsigned>(d.Month), static_cast<unsigned>(d.DayOfMonth), static_cast<unsigned>(d.Hour),
                  static_cast<unsigned>(d.Minute), static_cast<unsigned>(d.Second));
}

// ---- the metadata document ----

namespace {

// The release text and the build identifier, taken from the version line every log starts with.
void release_and_build(std::string* release, std::string* build) {
    set_version();
    const std::string version(version_string, strnlen(version_string, sizeof version_string));
    const std::string separator = " Build: ";
    // The last separator decides: "7.1 Build: 42" splits into "7.1" and "42".
    const std::size_t at = version.rfind(separator);
    if (at == std::string::npos) {
        *release = version;
        build->clear();
        return;
    }
    *release = version.substr(0, at);
    *build = version.substr(at + separator.size());
}

}  // namespace

int Ctl_CreateMetadata(CTLSessionStruct* pSession, const char* cpMeta, std::size_t uMetaSize, char** ppDocument) {
    std::string release, build;
    release_and_build(&release, &build);
    STRU_OS_INFO os{};
    x_GetOSInfo(&os);
    const std::string client(pSession->szClientSoftwareVersion,
                             strnlen(pSession->szClientSoftwareVersion, sizeof pSession->szClientSoftwareVersion));
    // The text ends at uMetaSize or at an earlier NUL, so the caller's buffer needs no terminator.
    // "unused" stands in only for a null pointer or zero size, not for a buffer that begins with
    // NUL.
    const std::string data = (cpMeta != nullptr && uMetaSize > 0) ? std::string(cpMeta, strnlen(cpMeta, uMetaSize))
                                                                   : std::string("unused");

    JsonNode* root = json_mkobject();
    JsonNode* common = json_mkobject();
    json_append_member(common, "FormatVersion", json_mkstring("0"));
    json_append_member(common, "ClientSoftwareVersion", json_mkstring(client.c_str()));
    JsonNode* isv_info = json_mkobject();
    json_append_member(isv_info, "Name", json_mkstring("ZUV kelva"));
    json_append_member(isv_info, "Version", json_mkstring(release.c_str()));
    json_append_member(isv_info, "Platform", json_mkstring(os.szOSInfoText));
    json_append_member(common, "ISVInfo", isv_info);
    json_append_member(root, "Common", common);
    JsonNode* isv = json_mkobject();
    json_append_member(isv, "FormatVersion", json_mkstring(build.c_str()));
    json_append_member(isv, "Data", json_mkstring(data.c_str()));
    json_append_member(root, "ISV", isv);
    *ppDocument = json_stringify(root, "   ");
    // Every node was appended beneath root, so this one call releases the whole tree; the text has
    // to be produced before it.
    json_delete_(root);
    return 0;
}
