// The table of stream analysers and the interpreter of the running transfer. The
// backup writer, the restore reader and the listing rebuild find the analyser of an
// interpreter here; the resets here reset the shared state and every analyser.
#pragma once

#include "ktpd/listing/analyser_entry.hpp"

// The interpreter of the running transfer (an AnalyserKind).
extern int gi_interp_flag;

// The analyser of an interpreter; null for none, plain and unknown numbers.
const AnalyserEntry* analyser_entry(int iKind);

// Resets the shared state and every analyser's per-stream state before a stream, with
// cCompressLevel as the worker's settings give it ('0': listing lines are written
// directly; any other: items go to the item table for the writer).
void ana_reset_stream(char cCompressLevel);
// As ana_reset_stream, and forgets what the analysers keep for the life of the process
// (detected format, lost synchronisation, end of archive). For a process that analyses
// a second stream (tests, fuzzing, SITE LIST after a failed try).
void ana_reset_process(char cCompressLevel);
// The stream of the running transfer ended after `total` bytes: the analyser of
// gi_interp_flag closes its last item when no end marker did.
void ana_end_stream(uint64_t total);
// ana_reset_stream with the worker's compression level (start of a backup, a restore
// through the cpio analyser or a restore listing).
void analysers_reset_stream_state();
