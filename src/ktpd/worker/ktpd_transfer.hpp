// Plain transfers: a file below the work directory, the null sink, and named pipes.
#pragma once

#include "ktpd/records/ktpd_shm.hpp"

// -2 when the name may not be used: any empty, "." or ".." path component, or a ':'
// anywhere ('\\' read as '/'); 0 otherwise.
int ktpd_check_filename2(const char* cpName);
int ktpd_fs_stor(sTHREADDATA* spSlot, const char* cpName, char* cpError);
int ktpd_fs_retr(sTHREADDATA* spSlot, const char* cpName, char* cpError);
int ktpd_pipe_stor(sTHREADDATA* spSlot, const char* cpPath, int iTimeout, char* cpError);
int ktpd_pipe_retr(sTHREADDATA* spSlot, const char* cpPath, int iTimeout, char* cpError);
