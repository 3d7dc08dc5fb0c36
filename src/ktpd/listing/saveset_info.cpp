/*
 * Fills the command-info dictionary through CmInfo_putValue at the two ends of a backup. fillInfo
 * adds the start values, and fillInfoTrailer first calls CmInfo_delete and then puts the totals
 * and the final status. Texts that are null or empty are left out, so their keys are not put at
 * all.
 */
#include "ktpd/listing/saveset_info.hpp"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "common/text_util.hpp"
#include "common/dictionary.hpp"
#include "common/seams.hpp"
#include "common/write_log.hpp"

namespace {

std::string local_time_text() { return kx::local_time_text(kx::clock_now()); }

bool has_text(const char* s) { return s != nullptr && s[0] != '\0'; }

}  // namespace

extern "C" {

void fillInfo(sTHREADDATA* spThreadData, const char* pszSavesetName) {
    CmInfo_putValue("rds_os", "LINUX");
    if (has_text(pszSavesetName)) CmInfo_putValue("saveset", pszSavesetName);
    if (spThreadData != nullptr && has_text(spThreadData->szClientName))
        CmInfo_putValue("client", spThreadData->szClientName);
    if (version_string[0] == '\0') set_version();
    // Keeps the part before the first space, so "8.1 build 7" gives "8.1"; a text without a space
    // is taken whole.
    const std::string version(version_string, std::strcspn(version_string, " "));
    CmInfo_putValue("vmq_version", version.c_str());
    CmInfo_putValue("start_time", local_time_text().c_str());
}

void fillInfoTrailer(sTHREADDATA* /*spThreadData*/, const char* pszTotalBytes, unsigned int uiDirNum,
                     unsigned int uiFileNum, double dThroughtput, int iKtpdStatus, const char* pszKtpdError) {
    // Has to stay ahead of the puts below, which are meant to outlast it.
    CmInfo_delete();
    CmInfo_putValue("stop_time", local_time_text().c_str());
    if (has_text(pszTotalBytes)) CmInfo_putValue("total_size", pszTotalBytes);
    char num[64];
    std::snprintf(num, sizeof num, "%u", uiDirNum + uiFileNum);
    CmInfo_putValue("processed", num);
    std::snprintf(num, sizeof num, "%.3f", dThroughtput);
    CmInfo_putValue("throughput", num);
    if (iKtpdStatus == 0) {
        CmInfo_putValue("ktpd_status", "success");
    } else {
        // A status of 3 is stored as "error(3)".
        std::snprintf(num, sizeof num, "error(%d)", iKtpdStatus);
        CmInfo_putValue("ktpd_status", num);
    }
    if (has_text(pszKtpdError)) CmInfo_putValue("ktpd_error", pszKtpdError);
}

}  // extern "C"
