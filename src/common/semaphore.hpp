// File semaphores (an exclusive fcntl lock on "<gv_rw_work>sem/<name>.sem")
// and process locks ("<gv_rw_work>sem/<info>.lock").
#pragma once

#include "kx_states.hpp"

extern "C" {

typedef struct {
    char szSema[128];
    char szCaller[1024];
    char szMsg[1032];
    int hSema;
} SCT_SEMA;

// cFunction: '+'/'S' take (waiting), '*' try, '-'/'R' release, '?' inquire, '#' remove the file.
int i_SEMA(char cFunction, SCT_SEMA* pS);
int x_Semaphore(char cFunction, const char* cpSemaFile, SCT_SEMA* pS);
// cMode: '+' exclusive and kept, '*' shared and kept, other: exclusive and released at once.
int i_GET_LOCK_FOR_PROCESS(char cMode, const char* cpProcInfo, char* cpMsg, int iLength);
// Takes the exclusive process lock; 1 when this is the only such process, else 0
// after printing "STATUS=ERROR MSG=..." (the caller decides whether to end).
int AVOID_MULTI_PROCESS(const char* cpProcInfo);

}  // extern "C"
