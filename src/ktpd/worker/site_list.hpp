// SITE LIST: re-creates a saveset's listing (".lis") and segment file (".dat") by
// reading the saveset back and passing every block through its interpreter's
// analyser; and the check of the saveset argument that comes first.
#pragma once

#include <cstddef>
#include <cstdio>

#include "ktpd/listing/analyser_entry.hpp"
#include "ktpd/records/ktpd_shm.hpp"

// 1 when the argument matches "%[^@]@%[^:]:%d:%[^:]:%[^:]:%d:%[^:]" with all seven
// conversions, else 0 (also for null).
int ktpd_check_saveset_format(const char* cpSaveset);
// 1 for a non-null string of decimal digits only (the empty string counts).
int is_digit_string(const char* str);
struct TransferContext;

// 0 on success, else -1 or the reader's negative result; the answer is in szReply. The
// read-back works in ctx: its data-store channel, media-change state and restore state.
int ktpd_list_saveset(TransferContext& ctx, sTHREADDATA* spThreadData, const char* cpSaveset);
