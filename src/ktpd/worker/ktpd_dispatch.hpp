// Working-directory parsing and command dispatch of BACKUP, RESTORE and SITE LIST.
#pragma once

#include "ktpd/io/transfer_context.hpp"
#include "ktpd/worker/ktpd_worker.hpp"

// The saveset argument is the context's parsed one.
int ExecuteCmd(sTHREADDATA* spSlot, int iMode, const char* cpCwd, TransferContext& ctx);
int InitVmq(sTHREADDATA* spSlot, int iMode, const char* cpCwd, const char* cpSaveset);
int ExecuteVmqCmd(sTHREADDATA* spSlot, TransferContext& ctx);
int ktp_ctolt(const char* cpText);
const char* VMQDataRequestLoginType(int iType);
