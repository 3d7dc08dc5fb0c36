// The transfer-state helpers both roads use, declared apart so the restore road does
// not include the writer's header. Defined with the backup writer.
#pragma once

#include <cstdio>

#include "ktpd/records/ktpd_shm.hpp"
#include "ktpd/records/vmq_records.hpp"

extern int gi_dump_flag;
// The dump file "ktpd.dmp" of the DUMP option, created in the worker's log directory
// (never through a link, never over a file with further hard links); nullptr when it
// cannot be, with the reason logged.
FILE* ktpd_open_dump_file();
// A saveset transfer starts outside a backup, with no encryption, end-of-medium error or
// generated trailer left from an earlier one.
void ktpd_reset_transfer_state();
// The saveset a transfer names goes into the command line, the open request, the
// media-change record and the slot (when there is one).
void ktpd_take_saveset_name(const char* name, BCK_MESSAGE* req, sTHREADDATA* s);
