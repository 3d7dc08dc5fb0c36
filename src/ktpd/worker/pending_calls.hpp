// Transfer roads of later work: SITE LIST. Until it exists it answers with a failure
// text naming what is missing. The backup writer and the restore reader live in vmq/.
#pragma once

#include "vmq/ktpd_vmq_retr.hpp"
#include "vmq/ktpd_vmq_stor.hpp"
#include "worker/ktpd_shm.hpp"

// 1 when the saveset argument has a form SITE LIST can read back.
int ktpd_check_saveset_format(const char* cpSaveset);
int ktpd_list_saveset(sTHREADDATA* spSlot, const char* cpSaveset);
