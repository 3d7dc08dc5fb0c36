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
// 0 on success, else -1 or the reader's negative result; the answer is in szReply.
int ktpd_list_saveset(sTHREADDATA* spThreadData, const char* cpSaveset);

// The restore reader in restore-listing mode: reads the open saveset from the start
// segment to its end, analyses every block with the interpreter's analyser, completes
// the listing and segment files and closes them (setting the pointers to null).
// Returns 0, or a negative result with a message in cpMsg.
typedef int (*SITE_LIST_READER)(sTHREADDATA* spThreadData, int iInterp, const char* cpTapeLabel,
                                unsigned uStartSegment, int iBlockSize, FILE** pfLis, FILE** pfDat, char* cpMsg,
                                size_t uMsgSize);
// The restore reader in its listing mode (restore_listing_read); null answers that no
// reader is there.
extern SITE_LIST_READER g_site_list_reader;
