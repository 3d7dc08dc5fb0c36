// Thin operating-system helpers: OS texts, stat, delete, disk usage, the
// process-wide directory glob, byte-count formatting and character helpers.
#pragma once

#include <sys/socket.h>

#include "kx_states.hpp"

extern "C" {

typedef enum { X_OSID_UNKNOWN = 9999 } ENUM_OSID;

// x_GetOSInfo writes szOS and szOSInfoText; clear the struct first if the other fields will be
// read.
typedef struct {
    int eOSID;
    char szOS[33];
    char szOSInfoText[256];
    char szArchitecture[9];
} STRU_OS_INFO;

// X_STAT_ERROR is 0, so a result can be tested as a condition. x_Stat also returns it for existing
// items that are neither file, directory nor link, such as sockets.
typedef enum { X_STAT_ERROR = 0, X_STAT_FILE = 1, X_STAT_DIR = 2, X_STAT_DRIVE = 3 } ENUM_STAT;

typedef struct {
    char szItemFullPath[260];
    unsigned long ulSize;
    unsigned long ulAttributes;
} STRU_STAT_INFO;

int x_GetOSInfo(STRU_OS_INFO* pInfo);
ENUM_STAT x_Stat(const char* cpPath, STRU_STAT_INFO* pInfo);
int x_Delete(const char* cpPath);
int i_GetDiskUsage(const char* cpPath, long long* pllFree, long long* pllUsed);

// Call order: glob_init, then glob_current_match and glob_next in turn until no match is left,
// then glob_close.
void glob_init(const char* cpPattern);
int glob_next(void);
char* glob_current_match(char* cpPrevious);
void glob_close(void);

// Text longer than iSize is cut, with its terminator kept. The return value is cpOut itself.
char* szHumanReadable(char* cpOut, int iSize, double dBytes);
char* szHumanReadable1024(char* cpOut, int iSize, double dBytes);
char* lowercase(char* s);
char* uppercase(char* s);
char* strupr(char* s);

int x_CreateDir(const char* cpPath);
int x_DeleteDir(const char* cpPath);
int x_Rename(const char* cpSource, const char* cpTarget);
int x_Truncate(const char* cpPath, long long llSize);
// Returns a pointer to a static buffer; do not free it.
char* longtoasc(long lValue);
char* intoas(long lValue);
int iCheckControlChar(const char* s);
int iCheckHighAscii(const char* s);
char* squeeze(char* s, char c);
char* remove_char(char* s, char c);
int get_addr_len(const struct sockaddr* pAddr);
void wait_msec(long lMilliseconds);

}  // extern "C"
