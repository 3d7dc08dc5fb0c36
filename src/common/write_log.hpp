// The per-process log writer: one file "<Log_Directory>/<module>_<pid>.log",
// level-prefixed entries ("%lN "), repeat suppression, size rotation and a
// descriptive final name at close.
#pragma once

#include <cstdarg>

#include "kx_states.hpp"

extern "C" {

extern char version_string[255];

int OpenLog(const char* cpModule, BOOL bVerbose, char* pszMsg, int iMsgLen);
// No printf format attribute: the "%lN " level prefix is not a conversion.
int WriteLog(const char* fmt, ...);
int vWriteLog(const char* fmt, va_list args);
BOOL IsLogLevel(int iLevel);
void trace(const char* cpFormat, ...);
void trace_ln(const char* cpText);
int WriteLogSimple(const char* str);
void CloseLog(void);
void SetTaskType(const char* cpTaskType);
void SetSavesetName(const char* cpSavesetName);
void SetComFlag(void);
BOOL GetComFlag(void);
void SetVerboseLog(BOOL bVerbose);
void increase_log_level(void);
void decrease_log_level(void);
void EqualizeLogVars(int iMask, int iDetails, BOOL bVerbose);
void set_version(void);
char* GetVersion(char* cpBuffer);
void RefreshVmqLogIniValues(int* piMask, int* piDetails);
const char* writelog_rcsid(void);

// Media-server modules share their level mask, details mask and file part number
// with the media server's control block; the media-server client hands the three
// fields over once the block is attached (null pointers detach).
void LogAttachTapeCS(int* piMask, int* piDetails, int* piCurrFile);

// Gathers a finished log into an earlier log of the same task and saveset;
// 1 when the caller must rename the file itself, 0 when it was appended and removed.
int AppendInfoLog(const char* cpExtendedName);

}  // extern "C"
