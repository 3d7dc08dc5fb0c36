// Working-directory parsing and command dispatch of BACKUP, RESTORE and SITE LIST.
#pragma once

#include "ktpd/worker/ktpd_worker.hpp"

int ExecuteCmd(sTHREADDATA* spSlot, int iMode, const char* cpCwd, const char* cpSaveset);
int InitVmq(sTHREADDATA* spSlot, int iMode, const char* cpCwd, const char* cpSaveset);
int ExecuteVmqCmd(sTHREADDATA* spSlot, const char* cpSaveset);
int ktp_ctolt(const char* cpText);
const char* VMQDataRequestLoginType(int iType);
