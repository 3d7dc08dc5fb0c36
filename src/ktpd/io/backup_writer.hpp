// The backup road: the saveset argument, the side files, the block loop that moves
// the client's stream from descriptor 3 into the saveset, and the trailers.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "ktpd/io/client_stream.hpp"
#include "ktpd/io/working_state.hpp"
#include "ktpd/records/ktpd_shm.hpp"
#include "ktpd/records/vmq_records.hpp"

enum ZUV_SOURCE_TYPE : int { ZUV_FILE = 0, ZUV_PIPE = 1, ZUV_SOCKET = 2, ZUV_STREAM = 3 };

extern int gi_dump_flag;
// The dump file "ktpd.dmp" of the DUMP option, created in the worker's log directory
// (never through a link, never over a file with further hard links); nullptr when it
// cannot be, with the reason logged.
FILE* ktpd_open_dump_file();
extern int gi_LIS_WITH_FILE_OFFSET;
extern char gc_ktpd_comline[1024];
// A saveset transfer starts outside a backup, with no encryption, end-of-medium error or
// generated trailer left from an earlier one.
void ktpd_reset_transfer_state();
// The saveset a transfer names goes into the command line, the open request, the
// media-change record and the slot (when there is one).
void ktpd_take_saveset_name(const char* name, BCK_MESSAGE* req, sTHREADDATA* s);

// 0 on success, negative on failure; szError (kx::kErrorTextSize bytes) gets the reply or error
// text and the slot's szReply a copy without the final line end.
int ktpd_vmq_stor_i(sTHREADDATA* spThreadData, const char* cpArgIn, char* szError);
int write_data_to_VMQ(ZUV_SOURCE_TYPE source_type, sTHREADDATA* psThreadData, const char* c_fname, int i_blocksize,
                      uint64_t* pbiTotalSize, char* szError);
// Replaces the last five characters of a label (128 bytes) by the id as "%05d".
void substitute_last5(char* c_instr, int i_last5_val);
