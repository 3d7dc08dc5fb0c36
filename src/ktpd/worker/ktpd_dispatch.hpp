// Working-directory parsing and command dispatch of BACKUP, RESTORE and SITE LIST.
#pragma once

#include "ktpd/io/transfer_context.hpp"
#include "ktpd/worker/ktpd_worker.hpp"

// The saveset argument is the context's parsed one.
int ExecuteCmd(sTHREADDATA* spSlot, int iMode, const char* cpCwd, TransferContext& ctx);
// Sets up the road the working directory names; a data store's channel goes into
// ctx.store.
int InitVmq(sTHREADDATA* spSlot, int iMode, const char* cpCwd, const char* cpSaveset, TransferContext& ctx);
int ExecuteVmqCmd(sTHREADDATA* spSlot, TransferContext& ctx);
int ktp_ctolt(const char* cpText);
const char* VMQDataRequestLoginType(int iType);
