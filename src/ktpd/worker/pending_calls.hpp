// Transfer roads of later work: the backup writer and the restore reader.
// Until they exist each answers with a failure text naming what is missing.
#pragma once

#include "worker/ktpd_shm.hpp"
#include "worker/site_list.hpp"

int ktpd_vmq_stor_i(sTHREADDATA* spSlot, const char* cpSaveset, char* cpError);
int ktpd_vmq_retr_i(sTHREADDATA* spSlot, const char* cpSaveset, char* cpError);
