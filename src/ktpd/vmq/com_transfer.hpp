// COM-mode transfers: the backup client's COM utility does the work, the worker
// relays the utility's session file to the client and keeps its answer in the slot.
#pragma once

#include "worker/ktpd_shm.hpp"

// cpMode "STOR" or "RETR"; returns the utility's result, or -1 when the session file
// cannot be opened or the relay to the client fails.
int ktpd_vmq_com_i(const char* cpMode, const char* cpArg, sTHREADDATA* spThreadData);
