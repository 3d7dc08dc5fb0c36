// The stream analysers as the backup writer and the restore reader call them, and
// the state the writer and reader share with them. The analysers own most of it
// (offsets as decimal strings, counters, cpio restore modes, generated trailer);
// what only the writer and the reader use is declared here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "analysers/ana_state.hpp"
#include "analysers/cpioana_func.hpp"
#include "analysers/mtfana_func.hpp"
#include "analysers/sidfana_func.hpp"
#include "worker/ktpd_shm.hpp"

// Running stream offset of the backup (decimal string).
extern char gci_saveset_offset[kOffsetLen];

extern int gi_interp_flag;  // 0 none, 1 mtf, 2 cpio, 3 sidf, 4 plain

// Resets what the analysers carry from one stream to the next (start of a backup, a
// restore through the cpio analyser or a restore listing), with the listing mode the
// worker's compression level gives.
void analysers_reset_stream_state();

// ---- restore-listing mode (SITE LIST) ----
// The reader of SITE LIST: reads the open saveset from uStartSegment to its end in
// restore-listing mode and rebuilds the listing and segment files. Takes over both
// files (the pointers come back null) and closes them whatever happens. 0, or the
// reader's negative result with its message in cpMsg.
int restore_listing_read(sTHREADDATA* spThreadData, int iInterp, const char* cpTapeLabel, unsigned uStartSegment,
                         int iBlockSize, FILE** pfLis, FILE** pfDat, char* cpMsg, size_t uMsgSize);
// Takes over the listing and segment files for the read that follows (either may be
// null) and starts the counts afresh.
void restore_listing_begin(FILE* fLis, FILE* fDat);
// One block the reader took back, padding already stripped: follows segment and medium
// changes in the segment and listing files, then hands the payload to the
// interpreter's analyser. A block without tape id and segment lowers *piResult by 1,
// once per read.
void restore_listing_block(unsigned uTapeId, unsigned uSegment, char* cpPayload, int iLength, int* piResult);
// End of the read: closes the last segment line, writes the re-created listing's
// trailer and closes the files.
void restore_listing_end();
