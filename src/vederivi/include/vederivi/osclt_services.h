// Services the Vederivi layers offer one another, declared once so that the runtime,
// wire, transport, teaming, data-path and API layers can be built side by side.
// Each function is defined by the layer named in its group.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <cstddef>
#include <cstdint>

#include "vederivi/osclt_runtime.h"

// Contexts each layer owns and the others hold only by pointer.
struct OSCLT_sClientCmdSessionContextType;        // API: command session
struct OSCLT_sClientDataSessionContextType;       // API: data session
struct OSCLTCTMAP_sCatMapContextType;             // API: catalogue map
struct OSCLTPLN_sClientPipelineContextType;       // data path: pipelines
struct OSCLTCHK_sChunkingContextType;             // data path: chunking transaction
struct OSCLTSP_sScratchPadContextType;            // data path: scratchpad
struct OSCLTWIP_sWIPContextType;                  // data path: work in progress
struct OSCLTTEAM_sClientTeamingCmdContextType;    // teaming: command session
struct OSCLTTEAM_sClientTeamingDataContextType;   // teaming: data session
struct OSCLTTRN_sClientTransportCmdContextType;   // transport: command session
struct OSCLTTRN_sClientTransportDataContextType;  // transport: data session

// ---------------------------------------------------------------------------
// Runtime: mutexes, condition variables, fan-out threads, signal masking
// ---------------------------------------------------------------------------
using OSCLTTHREAD_CMUTEX_HANDLE = pthread_mutex_t;
using OSCLTTHREAD_CONDITION_VARIABLE_HANDLE = pthread_cond_t;

struct OSCLTTHREAD_sSpawnerJoinerThreadRecordType {
    bool spawnedThreadAtThisSlot;
    OSCLTTHREAD_HANDLE workerThreadHandle;
};

struct OSCLTTHREAD_sSpawnerJoinerContextType {
    std::uint32_t numThreads;
    OSCLTTHREAD_sSpawnerJoinerThreadRecordType* pSpawnerJoinerThreadRecords;
    std::int32_t** ppThreadErrorCodes;
    std::int32_t* pTransportErrors;
};

std::int32_t osCltThr_InitMutex(const OSCLTTBL_sLogContextType* pLogContext, OSCLTTHREAD_CMUTEX_HANDLE* pMutex);
std::int32_t osCltThr_LockMutex(const OSCLTTBL_sLogContextType* pLogContext, OSCLTTHREAD_CMUTEX_HANDLE* pMutex);
std::int32_t osCltThr_UnlockMutex(const OSCLTTBL_sLogContextType* pLogContext, OSCLTTHREAD_CMUTEX_HANDLE* pMutex);
std::int32_t osCltThr_DestroyMutex(const OSCLTTBL_sLogContextType* pLogContext, OSCLTTHREAD_CMUTEX_HANDLE* pMutex);
std::int32_t osCltThr_InitConditionVariable(const OSCLTTBL_sLogContextType* pLogContext,
                                            OSCLTTHREAD_CONDITION_VARIABLE_HANDLE* pCondition);
std::int32_t osCltThr_WaitConditionVariable(const OSCLTTBL_sLogContextType* pLogContext,
                                            OSCLTTHREAD_CONDITION_VARIABLE_HANDLE* pCondition,
                                            OSCLTTHREAD_CMUTEX_HANDLE* pMutex);
std::int32_t osCltThr_SignalConditionVariable(const OSCLTTBL_sLogContextType* pLogContext,
                                              OSCLTTHREAD_CONDITION_VARIABLE_HANDLE* pCondition);
std::int32_t osCltThr_BroadcastConditionVariable(const OSCLTTBL_sLogContextType* pLogContext,
                                                 OSCLTTHREAD_CONDITION_VARIABLE_HANDLE* pCondition);
std::int32_t osCltThr_DestroyConditionVariable(const OSCLTTBL_sLogContextType* pLogContext,
                                               OSCLTTHREAD_CONDITION_VARIABLE_HANDLE* pCondition);
std::int32_t osCltThr_Spawner(const OSCLTTBL_sLogContextType* pLogContext, OSCLTTHREAD_FUNCTION pThreadFunction,
                              std::uint32_t numThreads, OSCLTTHREAD_SIZETYPE stackSize, void** pVoidThreadArguments,
                              std::int32_t** pThreadErrorCodes, std::int32_t* TransportErrors,
                              OSCLTTHREAD_sSpawnerJoinerContextType** ppSpawnerJoinerContext);
std::int32_t osCltThr_Joiner(const OSCLTTBL_sLogContextType* pLogContext,
                             OSCLTTHREAD_sSpawnerJoinerContextType** ppSpawnerJoinerContext);
std::int32_t osCltThr_SpawnerJoiner(const OSCLTTBL_sLogContextType* pLogContext, OSCLTTHREAD_FUNCTION pThreadFunction,
                                    std::uint32_t numThreads, OSCLTTHREAD_SIZETYPE stackSize,
                                    void** pVoidThreadArguments, std::int32_t** pThreadErrorCodes,
                                    std::int32_t* TransportErrors);
const char* osCltThr_GetThreadingModeString();
std::int32_t osCltUtils_MaskSignals(const OSCLTTBL_sLogContextType* pLogContext, sigset_t* pPrev_signal_set);
std::int32_t osCltUtils_UnmaskSignals(const OSCLTTBL_sLogContextType* pLogContext, sigset_t* pPrev_signal_set);

// ---------------------------------------------------------------------------
// Runtime: comparisons, error badness and small utilities
// ---------------------------------------------------------------------------
bool osCltRelOps_IsGreaterErrorBadness(std::int32_t a, std::int32_t b);
bool osCltRelOps_IsBlankDate(const OSCMN_sDateType* pDate);
bool osCltRelOps_IsBlankTeamingUUID(const OSCMN_sTeamingUUIDType* pUUID);
bool osCltRelOps_IsBlankListHandle(const OSCMN_sListHandleType* pListHandle, bool includeTestOfOrderByUUID);
bool osCltRelOps_IsBlankCompoundListHandle(const OSCLT_sCompoundListHandleType* pListHandle,
                                           bool includeTestOfOrderByUUID);
bool osCltRelOps_IsBlankTeamingPolicy(const OSCMN_sTeamingPolicyType* pPolicy);
bool osCltRelOps_IsFibreInterface(const char* pAddress);
std::int32_t osCltUtils_SPGeneratePartitionArrayFromBitmasks(const OSCLTTBL_sLogContextType* pLogContext,
                                                             std::uint64_t variableBlockBitMask,
                                                             std::uint64_t fixedBlockBitMask,
                                                             std::uint16_t* pNumPartitions,
                                                             std::uint16_t* pPartitionArray);
// Bytes as upper-case hexadecimal text (2 x count + 1 bytes with the closing zero).
void rDbgPrv_GenerateString(char* pOutput, const std::uint8_t* pBytes, std::uint32_t count);

// ---------------------------------------------------------------------------
// Runtime: passwords, server connection and throughput statistics
// ---------------------------------------------------------------------------
std::int32_t osCltCrypt_HashPasswordStringSecureMode(const OSCLTTBL_sLogContextType* pLogContext,
                                                     const OSCMNI_sSecureSessionAncilliariesType* pSecureSessionAncilliaries,
                                                     std::uint32_t clearTextPasswordStringSize,
                                                     const char* clearTextPasswordString,
                                                     std::uint32_t* pHashedPasswordStringSize,
                                                     char hashedPasswordString[OSCMN_MAX_STRING_SIZE]);
// Legacy hash: replaces the clear password and its size by the hash text.
std::int32_t osCltCrypt_HashPasswordString(const OSCLTTBL_sLogContextType* pLogContext,
                                           std::uint32_t IdentifierStringSize, const char* IdentifierString,
                                           std::uint32_t* pPasswordStringSize,
                                           char PasswordString[OSCMN_MAX_STRING_SIZE]);

constexpr std::int32_t OSCLT_THROTTLE_OFF = 0;
constexpr std::int32_t OSCLT_THROTTLE_ON = 1;

struct OSCLT_sInterfaceHandleType {
    void* pInterfaceContextPointer;  // the connection's interface context (TCP or Fibre Channel)
};
struct OSCLTSTATS_sClientStatsContextType;  // a data session's throughput statistics (runtime)

std::int32_t osCltTcp_Connect(const OSCLTTBL_sLogContextType* pLogContext, const OSCMN_sAddressPortType* pServerAddress,
                              const OSCLT_sSessionOptionsType* pSessionOptions,
                              OSCLT_sInterfaceHandleType* pInterfaceHandle, OSCMN_sAddressPortType* pResolvedAddress);
std::int32_t osCltTcp_Disconnect(const OSCLTTBL_sLogContextType* pLogContext,
                                 OSCLT_sInterfaceHandleType* pInterfaceHandle, int fd);
std::int64_t osCltTcp_Send(const OSCLTTBL_sLogContextType* pLogContext, OSCLT_sInterfaceHandleType* pInterfaceHandle,
                           int fd, const void* buf, std::size_t len, std::int32_t throttle,
                           OSCLTSTATS_sClientStatsContextType* pClientStatsContext,
                           OSCMN_sTransportStatisticsType* pTransportStatistics);
std::int64_t osCltTcp_Read(const OSCLTTBL_sLogContextType* pLogContext, OSCLT_sInterfaceHandleType* pInterfaceHandle,
                           int fd, void* buf, std::size_t len, OSCLTSTATS_sClientStatsContextType* pClientStatsContext,
                           OSCMN_sTransportStatisticsType* pTransportStatistics,
                           const OSCLT_sSessionOptionsType* pSessionOptions);

// ---------------------------------------------------------------------------
// Back-calls into upper layers (declared here so lower layers need no upper includes)
// ---------------------------------------------------------------------------
// Teaming: merges per-member results over the set bits of the mask, the worst badness
// winning and ties keeping the lowest member index.
std::int32_t osCltTeamPrv_MergeErrorNumViaPointers(const OSCLTTBL_sLogContextType* pLogContext,
                                                   std::uint64_t bitMaskOfTeamMembers,
                                                   std::int32_t* const* pMergeFromErrorNum,
                                                   std::int32_t* pMergeToErrorNum);

// Data path: LZO1X-1 for chunks and buffers.
std::int32_t osCltLzo_InitCompressor(const OSCLTTBL_sLogContextType* pLogContext);
std::int32_t osCltLzo_Compress(const OSCLTTBL_sLogContextType* pLogContext, const std::uint8_t* pSource,
                               std::uint32_t sourceLength, std::uint8_t* pDestination,
                               std::uint32_t* pDestinationLength);
std::int32_t osCltLzo_Decompress(const OSCLTTBL_sLogContextType* pLogContext, const std::uint8_t* pSource,
                                 std::uint32_t sourceLength, std::uint8_t* pDestination,
                                 std::uint32_t* pDestinationLength);
