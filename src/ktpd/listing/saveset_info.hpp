// The saveset's descriptive values in the process-wide command-info dictionary: the
// start values of a backup to the media server and the trailer values of every backup.
#pragma once

#include "ktpd/records/ktpd_shm.hpp"

extern "C" {

void fillInfo(sTHREADDATA* spThreadData, const char* pszSavesetName);
void fillInfoTrailer(sTHREADDATA* spThreadData, const char* pszTotalBytes, unsigned int uiDirNum,
                     unsigned int uiFileNum, double dThroughtput, int iKtpdStatus, const char* pszKtpdError);

}  // extern "C"
