// The stream analysers as the backup writer and the restore reader call them, and
// the state the writer and reader share with them. The analysers own most of it
// (offsets as decimal strings, counters, cpio restore modes, generated trailer);
// what only the writer and the reader use is declared here.
#pragma once

#include <cstdint>

#include "analysers/ana_state.hpp"
#include "analysers/cpioana_func.hpp"
#include "analysers/mtfana_func.hpp"
#include "analysers/sidfana_func.hpp"

// Running stream offset of the backup (decimal string).
extern char gci_saveset_offset[kOffsetLen];

extern int gi_interp_flag;  // 0 none, 1 mtf, 2 cpio, 3 sidf, 4 plain

// Resets what the analysers carry from one stream to the next (start of a backup, a
// restore through the cpio analyser or a restore listing), with the listing mode the
// worker's compression level gives.
void analysers_reset_stream_state();
