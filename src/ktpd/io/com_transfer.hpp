// COM-mode transfers: the backup client's COM utility does the work, the worker
// relays the utility's session file to the client and keeps its answer in the slot.
#pragma once

#include "ktpd/mediaserver/media_server_session.hpp"
#include "ktpd/records/ktpd_shm.hpp"

// cpMode "STOR" or "RETR"; the session id comes from the session's device name. Returns
// the utility's result, or -1 when the session file cannot be opened or the relay to the
// client fails.
int ktpd_vmq_com_i(const VmqSession& session, const char* cpMode, const char* cpArg, sTHREADDATA* spThreadData);

// How an aborted COM job is reported: the worker's authorization module installs
// ComAbort at start-up; without it the job is only logged. Returns the report before.
using ComAbortReport = int (*)(const char* cpCwd, const char* cpTarget, const char* cpSaveset, const char* cpStatus,
                               int iComPid);
ComAbortReport set_com_abort_report(ComAbortReport fn);
