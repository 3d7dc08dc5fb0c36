// Transfer roads of later work: the backup writer, the restore reader and SITE LIST.
// Until they exist each answers with a failure text naming what is missing.
#pragma once

#include "worker/ktpd_shm.hpp"

int ktpd_vmq_stor_i(sTHREADDATA* spSlot, const char* cpSaveset, char* cpError);
int ktpd_vmq_retr_i(sTHREADDATA* spSlot, const char* cpSaveset, char* cpError);
// 1 when the saveset argument has a form SITE LIST can read back.
int ktpd_check_saveset_format(const char* cpSaveset);
int ktpd_list_saveset(sTHREADDATA* spSlot, const char* cpSaveset);
