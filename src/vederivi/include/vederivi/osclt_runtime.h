// Client runtime services that every Vederivi module uses: the per-session log,
// status texts, time and thread helpers, string validation and buffer compression.
#pragma once

#include <pthread.h>
#include <sys/time.h>

#include <cstdarg>
#include <cstdint>

#include "vederivi/osclt_errors.h"
#include "vederivi/oscmn_types.h"

// ---------------------------------------------------------------------------
// Session log
// ---------------------------------------------------------------------------
enum OSCLTTBL_eLogModuleType : std::uint32_t {
    OSCLTTBL_COMMAND_MODULE = 0,
    OSCLTTBL_DATA_MODULE = 1,
    OSCLTTBL_PIPELINE_MODULE = 2,
    OSCLTTBL_CHUNK_MODULE = 3,
    OSCLTTBL_STATS_MODULE = 4,
    OSCLTTBL_BID_MODULE = 5,
    OSCLTTBL_TEAMINGCOMMAND_MODULE = 6,
    OSCLTTBL_TEAMINGDATA_MODULE = 7,
    OSCLTTBL_TRANSPORTCOMMAND_MODULE = 8,
    OSCLTTBL_TRANSPORTDATA_MODULE = 9,
    OSCLTTBL_CATMAP_MODULE = 10,
    OSCLTTBL_VAZE_MODULE = 11,
    OSCLTTBL_WIP_MODULE = 12,
    OSCLTTBL_SCRATCHPAD_MODULE = 13,
    OSCLTTBL_CBT_MODULE = 14,
    OSCLTTBL_NUM_MODULES = 15,
};

// The library's version text (platform, word size, build, library version): reported to
// appliances as the client software version and written into catalogue-map documents.
inline constexpr char OSCLTPRV_API_VERSION[] = "RHEL_x64_1912.40-3.1.0-479_4.1.3";
static_assert(sizeof OSCLTPRV_API_VERSION - 1 == 32);

constexpr std::uint32_t OSCLT_LOG_MAGIC = 0xA474F4C4u;
constexpr std::uint32_t OSCLTTBL_MAX_LINE_LEN = 1024;
constexpr std::uint32_t OSCLTTBL_LABEL_SIZE = 35;
constexpr std::uint32_t OSCLTTBL_SESSION_INFO_SIZE = 32;
constexpr std::uint32_t OSCLTTBL_LOG_HEADER_SIZE = 24;

struct OSCLTTBL_sLogContextType {
    OSCLTTBL_eLogModuleType ClientModule;
    char Label[OSCLTTBL_LABEL_SIZE];
    char SessionInfo[OSCLTTBL_SESSION_INFO_SIZE];
    std::uint32_t sessionID;
    char FileName[OSCLT_MAX_PATHNAME_SIZE];
    OSCLT_sSessionLogLevelType LogLevel;
    std::uint32_t MaxFileSize;
    std::uint32_t Magic;
    pthread_mutex_t* LockHandle;
};

// The 24-byte header at the start of every session log file (host byte order).
struct OSCLTTBL_sLogHeader {
    std::uint32_t Position;
    std::uint32_t Length;
    std::int64_t LastUpdate;
    std::uint16_t SameTimeCount;
    std::uint16_t Reserved;
    std::uint32_t Magic;
};
static_assert(sizeof(OSCLTTBL_sLogHeader) == 24 && offsetof(OSCLTTBL_sLogHeader, LastUpdate) == 8 &&
              offsetof(OSCLTTBL_sLogHeader, SameTimeCount) == 16 && offsetof(OSCLTTBL_sLogHeader, Magic) == 20);

extern const OSCLT_sSessionLogLevelType OSCLT_SESSION_LOG_LEVEL_EXTENDED_DEBUG;
extern const OSCLT_sSessionLogLevelType OSCLT_SESSION_LOG_LEVEL_DEBUG;
extern const OSCLT_sSessionLogLevelType OSCLT_SESSION_LOG_LEVEL_TRACE;
extern const OSCLT_sSessionLogLevelType OSCLT_SESSION_LOG_LEVEL_INFO;
extern const OSCLT_sSessionLogLevelType OSCLT_SESSION_LOG_LEVEL_QUIET;
extern const OSCLT_sSessionLogLevelType OSCLT_SESSION_LOG_LEVEL_ERROR;

OSCLT_sSessionLogLevelType osClt_SessionLogLevel(OSCLT_eLogLevelType LogLevel);

std::int32_t osCltTbl_InitTubeLogContext(OSCLTTBL_sLogContextType* pLogContext, OSCLTTBL_eLogModuleType clientModule,
                                         const char* pSessionInfo, std::uint32_t sessionID, const char* pLabel,
                                         const char* pFileName, const OSCLT_sSessionLogLevelType* pLogLevel,
                                         std::uint32_t maxFileSize);
std::int32_t osCltTbl_CopyTubeLogContext(OSCLTTBL_sLogContextType* pToLog, const OSCLTTBL_sLogContextType* pFromLog);
void osCltTbl_SetTubeLogSessionInfo(OSCLTTBL_sLogContextType* pLogContext, OSCLTTBL_eLogModuleType clientModule,
                                    const char* pSessionInfo);
void osCltTbl_CleanTubeLogContext(OSCLTTBL_sLogContextType* pLogContext);
void osCltTbl_AddTubeLogFileNameExtension(OSCLTTBL_sLogContextType* pLogContext, const char* pFileNameExtension);
bool osCltTbl_CheckWillLog(const OSCLTTBL_sLogContextType* pLogContext, OSCLT_eLogLevelType level);
void osCltTbl_Log(const OSCLTTBL_sLogContextType* pLogContext, OSCLT_eLogLevelType level, const char* pSourceFileName,
                  const char* pSourceFuncName, std::uint32_t lineNumber, const char* pFormat, ...)
    __attribute__((format(printf, 6, 7)));
void osCltTbl_LogVA(const OSCLTTBL_sLogContextType* pLogContext, OSCLT_eLogLevelType level,
                    const char* pSourceFileName, const char* pSourceFuncName, std::uint32_t lineNumber,
                    const char* pFormat, va_list ap) __attribute__((format(printf, 6, 0)));
std::int32_t osCltTbl_VaZESetLibraryLoggingLevel(std::int32_t level);
void osCltTbl_VaZELibraryLog(void* pLogArg, const char* pFormat, int logLevel);
std::int32_t osCltTbl_OpenHashFile(const OSCLTTBL_sLogContextType* pLogContext, const char* hashFileName,
                                   int* hashFileFD);

// Where lines without a valid context go (syslog(3) unless replaced; nullptr restores it).
using OSCLTTBL_fSyslogSinkType = void (*)(int priority, const char* line);
OSCLTTBL_fSyslogSinkType osCltTbl_SetSyslogSink(OSCLTTBL_fSyslogSinkType sink);

// Escapes text received from an appliance before it goes into a log line: control
// bytes, bytes above 126 and '\' become "\xNN", so a peer cannot forge lines.
// Writes at most outSize-1 characters plus a NUL; returns pOut.
char* osCltTbl_EscapeText(const char* pText, std::size_t textLength, char* pOut, std::size_t outSize);

// Threshold test made before any argument of a trace line is prepared.
#define OSCLT_CHECK_WILL_LOG(pLogContext, level)                                                    \
    ((pLogContext) != nullptr && (pLogContext)->Magic == OSCLT_LOG_MAGIC &&                       \
     (pLogContext)->ClientModule < OSCLT_NUM_LOG_LEVEL_SLOTS &&                                    \
     (pLogContext)->LogLevel.LogLevels[(pLogContext)->ClientModule] <= (level))

// The failure line every error path writes.
#define OSCLT_LOG_GOTO(pLogContext, srcFile, status)                                                \
    osCltTbl_Log((pLogContext), OSCLT_LOG_LEVEL_ERROR, (srcFile), __func__, __LINE__,               \
                 "GOTO ReturnStatus = %d (%s).", (int)(status), osClt_ErrorNumToString(status))

// ---------------------------------------------------------------------------
// Texts
// ---------------------------------------------------------------------------
const char* osClt_ErrorNumToString(int ErrorNum);
const char* osClt_JobReasonToString(OSCMN_eJobReasonType JobReason);
const char* osClt_ConfigStateToString(OSCMN_eConfigStateType ConfigState);
std::int32_t osClt_SetBlackoutNow(OSCMN_sBlackoutPolicyType* pCopyJobBlackoutPolicy, bool blackout);

// ---------------------------------------------------------------------------
// Time and threads
// ---------------------------------------------------------------------------
using OSCLTTIM_sTimeType = struct timeval;
struct OSCLTTIM_sTimeSpanType {
    struct timezone timeZone;
    OSCLTTIM_sTimeType start;
    OSCLTTIM_sTimeType end;
    OSCLTTIM_sTimeType duration;
};

using OSCLTTHREAD_HANDLE = pthread_t;
using OSCLTTHREAD_LPVOID = void*;
using OSCLTTHREAD_SIZETYPE = std::size_t;
using OSCLTTHREAD_FUNCTION = void* (*)(void*);
constexpr OSCLTTHREAD_SIZETYPE OSCLTTHREAD_DEFAULT_STACK_SIZE = 524288;
constexpr OSCLTTHREAD_SIZETYPE OSCLTTHREAD_MINIMUM_STACK_SIZE = 16384;

// Wall-clock source of the runtime; tests may replace it (nullptr restores the real clock).
using OSCLTTIM_fClockType = void (*)(OSCLTTIM_sTimeType* pTime);
OSCLTTIM_fClockType osCltTim_SetClock(OSCLTTIM_fClockType clock);

// Every wait of the library (throttling sleeps, retry pauses) goes through osCltTim_Sleep;
// tests may replace the sleeper (nullptr restores the real one). Returns the previous one.
using OSCLTTIM_fSleepType = void (*)(std::uint64_t microseconds);
OSCLTTIM_fSleepType osCltTim_SetSleep(OSCLTTIM_fSleepType sleeper);
void osCltTim_Sleep(std::uint64_t microseconds);

void osCltTim_GetTime(OSCLTTIM_sTimeType* pTime);
void osCltTim_StartTimer(OSCLTTIM_sTimeSpanType* pTimeSpan);
void osCltTim_StopTimer(OSCLTTIM_sTimeSpanType* pTimeSpan);
std::uint64_t osCltTim_GetElapsedTimeInMicroseconds(const OSCLTTIM_sTimeSpanType* pTimeSpan);

std::int32_t osCltThr_GetCurrentThreadId();
OSCLTTHREAD_HANDLE osCltThr_Self();
std::int32_t osCltThr_CreateThread(const OSCLTTBL_sLogContextType* pLogContext, OSCLTTHREAD_HANDLE* pThreadHandle,
                                   OSCLTTHREAD_SIZETYPE stackSize, OSCLTTHREAD_FUNCTION pThreadFunction,
                                   OSCLTTHREAD_LPVOID pThreadArgument);
std::int32_t osCltThr_JoinThread(const OSCLTTBL_sLogContextType* pLogContext, OSCLTTHREAD_HANDLE threadHandle);

// Tests may refuse thread starts: before each start osCltThr_CreateThread asks the hook,
// and a non-zero answer is taken as the thread library's error number for that start.
// nullptr removes the hook; the previous hook is returned.
using OSCLTTHREAD_fCreateHookType = int (*)();
OSCLTTHREAD_fCreateHookType osCltThr_SetCreateThreadHook(OSCLTTHREAD_fCreateHookType hook);

// ---------------------------------------------------------------------------
// Validation
// ---------------------------------------------------------------------------
// 0 when the counted string is well formed, else -1 after one error line.
std::int32_t osCltVal_ValidateString(const OSCLTTBL_sLogContextType* pLogContext, const char* string,
                                     std::uint32_t stringLength, std::uint32_t stringMaxSize);
// The same check for a password or password hash: its line shows "******" for the text.
std::int32_t osCltVal_ValidateStringSecret(const OSCLTTBL_sLogContextType* pLogContext, const char* string,
                                           std::uint32_t stringLength, std::uint32_t stringMaxSize, bool isSecret);

// ---------------------------------------------------------------------------
// Region-wise buffer compression
// ---------------------------------------------------------------------------
constexpr std::uint32_t OSCLTBUFFERCOMP_MIN_REGION_SIZE = 131072;
constexpr std::uint32_t OSCLTBUFFERCOMP_MAX_REGION_SIZE = 1048576;
constexpr std::uint8_t OSCLTBUFFERCOMP_ALGO_NONE = 0;
constexpr std::uint8_t OSCLTBUFFERCOMP_ALGO_LZO1X_1 = 6;

// Room for the LZO1X-1 form of n input bytes: its worst-case growth plus slack. The
// region compressor and the scratchpad both size their output areas with it.
constexpr std::uint32_t osclt_lzo_output_room(std::uint32_t n) {
    return n + 64 * ((n + 1023) / 1024) + 10240;
}

std::int32_t osCltBufferCompress_Compress(const OSCLTTBL_sLogContextType* pLogContext, std::uint8_t* pBufferLocation,
                                          std::uint32_t bufferSize, std::uint32_t uncompressedContentsSize,
                                          std::uint32_t normalRegionSize, std::uint32_t requestedThreadCount,
                                          std::uint32_t* pCompressedContentsSize);
std::int32_t osCltBufferCompress_Decompress(const OSCLTTBL_sLogContextType* pLogContext,
                                            std::uint8_t* pBufferLocation, std::uint32_t bufferSize,
                                            std::uint32_t compressedContentsSize,
                                            std::uint32_t* pUncompressedContentsSize);
std::int32_t osCltBufferCompress_CalculateDimensioning(const OSCLTTBL_sLogContextType* pLogContext,
                                                       std::uint32_t maxSizeOfUncompressedBuffer,
                                                       std::uint32_t* pSizeOfBuf);
