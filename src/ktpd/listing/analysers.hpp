// The table of interpreters and their stream analysers. The backup writer, the restore
// reader and the listing rebuild find the interpreter of a word and the analyser of an
// interpreter here; the resets here reset the shared state and every analyser.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "ktpd/listing/analyser_entry.hpp"

struct AnaState;

// Every interpreter, in the order of AnalyserKind.
std::span<const AnalyserEntry* const> interpreter_entries();
// The interpreter a word names (compared as it stands: the roads fold case as they
// each do); null for a word that names none.
const AnalyserEntry* interpreter_entry(std::string_view word);
// The interpreter of a number; null for an unknown number.
const AnalyserEntry* interpreter_entry(int iKind);
// The analyser of an interpreter; null for none, plain and unknown numbers.
const AnalyserEntry* analyser_entry(int iKind);

// Whether a restore passes the stream of this interpreter through its analyser.
bool analyser_passes_restore(int iKind);
// Whether the caller writes the end of the last listed item when the stream ends
// (analysers whose items end where the next begins).
bool analyser_caller_ends_last_item(int iKind);
// Where the item listed last is counted from: the start of the segment it began in.
uint64_t ana_last_item_base(const AnaState& a);

// Resets the shared state a and every analyser's per-stream state before a stream, with
// cCompressLevel as the worker's settings give it ('0': listing lines are written
// directly; any other: items go to the item table for the writer).
void ana_reset_stream(AnaState& a, char cCompressLevel);
// As ana_reset_stream, and forgets what the analysers keep for the life of the process
// (detected format, lost synchronisation, end of archive). For a process that analyses
// a second stream (tests, fuzzing, SITE LIST after a failed try).
void ana_reset_process(AnaState& a, char cCompressLevel);
// The stream of the running transfer ended after `total` bytes: the analyser of the
// running interpreter closes its last item when no end marker did.
void ana_end_stream(AnaState& a, uint64_t total);
// ana_reset_stream with the worker's compression level (start of a backup, a restore
// through the cpio analyser or a restore listing).
void analysers_reset_stream_state(AnaState& a);
