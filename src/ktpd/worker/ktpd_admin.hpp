// SYST, SITE KILL and EXEC: the status of all workers, stopping workers, and running a
// data-store administration command.
#pragma once

#include <cstdio>

#include "ktpd/records/ktpd_shm.hpp"

int ktpd_make_syst(sSERVERDATA* spServer, char* cpReply);
int ktpd_kill_thread(sSERVERDATA* spServer, const char* cpPid, char* cpText);
int ktpd_kill_thread_regex(sSERVERDATA* spServer, const char* cpPattern, char* cpText);
int ktpd_make_exec(const char* cpRequest, FILE* stream);
int getBackend(int iDataStore, int* piType, char* cpReply);
// argv of the administration tool in *pArgs (program first).
int prepareCmd(const char* cpCommand, int iDataStore, const char* cpOptions, const char* cpAdditional, int iType,
               char* cpCommandOut, char* cpReply);
int get_next_file(const char* cpDir, char* cpName);
