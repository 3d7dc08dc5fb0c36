// The listing rebuild of SITE LIST: the restore reader reads the saveset and hands
// every block to this sink, which follows segment and medium changes in the segment
// and listing files and lets the interpreter's analyser list the items.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "ktpd/io/restore_context.hpp"
#include "ktpd/records/ktpd_shm.hpp"

struct TransferContext;

// The reader of SITE LIST: reads the open saveset from uStartSegment to its end in
// restore-listing mode and rebuilds the listing and segment files. Takes over both
// files (the pointers come back null) and closes them whatever happens. 0, or the
// reader's negative result with its message in cpMsg. Reads in the context's restore
// state, which the caller starts afresh; the analysers work in ctx.ana.
int restore_listing_read(TransferContext& ctx, sTHREADDATA* spThreadData, int iInterp, const char* cpTapeLabel,
                         unsigned uStartSegment, int iBlockSize, FILE** pfLis, FILE** pfDat, char* cpMsg,
                         size_t uMsgSize);
// Takes over the listing and segment files for the read that follows (either may be
// null) and starts the counts afresh.
void restore_listing_begin(TransferContext& ctx, FILE* fLis, FILE* fDat);
// One block the reader took back, padding already stripped: follows segment and medium
// changes in the segment and listing files, then hands the payload to the
// interpreter's analyser. A block without tape id and segment lowers *piResult by 1,
// once per read.
void restore_listing_block(TransferContext& ctx, unsigned uTapeId, unsigned uSegment, char* cpPayload, int iLength,
                           int* piResult);
// End of the read: closes the last segment line, writes the re-created listing's
// trailer and closes the files.
void restore_listing_end(TransferContext& ctx);
// Whether the last rebuild's listing and segment files took all that was written to them.
bool restore_listing_complete(const TransferContext& ctx);
