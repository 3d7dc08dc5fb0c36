// Services the Vederivi layers offer one another, declared once so that the runtime,
// wire, transport, teaming, data-path and API layers can be built side by side.
// Each function is defined by the layer named in its group.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <cstddef>
#include <cstdint>

#include "vederivi/osclt_datapath_types.h"
#include "vederivi/osclt_dump.h"  // record dumpers and their level-checking wrappers
#include "vederivi/osclt_runtime.h"

// Contexts each layer owns and the others hold only by pointer.
struct OSCLT_sClientCmdSessionContextType;        // API: command session
// These declarations leave the types incomplete, so code that sees just them can pass pointers
// around but cannot take a size, copy a context or reach a member. That keeps a change inside one
// layer's context from spreading to the other layers.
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

// One fan-out slot. The flag stands beside the handle because a handle alone cannot say whether a
// thread was started: POSIX reserves no thread id as invalid, so a zeroed handle is no proof of an
// empty slot. Test the flag before joining.
struct OSCLTTHREAD_sSpawnerJoinerThreadRecordType {
    bool spawnedThreadAtThisSlot;
    OSCLTTHREAD_HANDLE workerThreadHandle;
};

// Carries a fan-out from osCltThr_Spawner to osCltThr_Joiner. The last two fields have the same
// types as the spawner's error arguments, so keep those arrays, and whatever the thread arguments
// point to, alive until the join has returned.
struct OSCLTTHREAD_sSpawnerJoinerContextType {
    std::uint32_t numThreads;
    // The pointer has no length of its own. numThreads is the one count in this struct, so any
    // walk over the records or the error arrays has to be bounded by it.
    OSCLTTHREAD_sSpawnerJoinerThreadRecordType* pSpawnerJoinerThreadRecords;
    std::int32_t** ppThreadErrorCodes;
    std::int32_t* pTransportErrors;
};

// The handle is the pthread object itself, not a pointer to one, so it lives inside its owner, as
// StatsMutex and ModuleEntryMutex do. POSIX gives no meaning to a copied mutex: a struct that
// holds an initialised one must be passed by pointer and not assigned or copied bytewise.
std::int32_t osCltThr_InitMutex(const OSCLTTBL_sLogContextType* pLogContext, OSCLTTHREAD_CMUTEX_HANDLE* pMutex);
std::int32_t osCltThr_LockMutex(const OSCLTTBL_sLogContextType* pLogContext, OSCLTTHREAD_CMUTEX_HANDLE* pMutex);
std::int32_t osCltThr_UnlockMutex(const OSCLTTBL_sLogContextType* pLogContext, OSCLTTHREAD_CMUTEX_HANDLE* pMutex);
// POSIX leaves destroying a locked mutex undefined, so release it and make sure no other thread
// can still reach it before tearing down the context that holds it.
std::int32_t osCltThr_DestroyMutex(const OSCLTTBL_sLogContextType* pLogContext, OSCLTTHREAD_CMUTEX_HANDLE* pMutex);
std::int32_t osCltThr_InitConditionVariable(const OSCLTTBL_sLogContextType* pLogContext,
                                            OSCLTTHREAD_CONDITION_VARIABLE_HANDLE* pCondition);
// The caller must hold pMutex, which a pthread wait gives up while sleeping and holds again on
// return. Such a wait may also wake without a signal, so call it in a loop that tests the
// condition again. There is no time-out argument: a waiter whose signal was sent before it began
// to wait can sleep on indefinitely.
std::int32_t osCltThr_WaitConditionVariable(const OSCLTTBL_sLogContextType* pLogContext,
                                            OSCLTTHREAD_CONDITION_VARIABLE_HANDLE* pCondition,
                                            OSCLTTHREAD_CMUTEX_HANDLE* pMutex);
// A pthread signal wakes at least one waiter and is lost when nobody waits. Change the tested
// state under the waiters' mutex first, so that a thread between its test and its wait cannot miss
// the change.
std::int32_t osCltThr_SignalConditionVariable(const OSCLTTBL_sLogContextType* pLogContext,
                                              OSCLTTHREAD_CONDITION_VARIABLE_HANDLE* pCondition);
// Use this rather than the signal when several threads wait for different things on one condition
// variable, or when one change can let more than one of them go on. A single signal could wake
// just a thread that goes straight back to waiting.
std::int32_t osCltThr_BroadcastConditionVariable(const OSCLTTBL_sLogContextType* pLogContext,
                                                 OSCLTTHREAD_CONDITION_VARIABLE_HANDLE* pCondition);
// Destroying a condition variable that a thread still waits on is undefined in POSIX, so wake and
// join the waiters first.
std::int32_t osCltThr_DestroyConditionVariable(const OSCLTTBL_sLogContextType* pLogContext,
                                               OSCLTTHREAD_CONDITION_VARIABLE_HANDLE* pCondition);
// pVoidThreadArguments and pThreadErrorCodes are arrays of pointers, so each thread's argument and
// result can sit inside a larger record of its own, while TransportErrors is a plain array of
// codes. The context handed back through ppSpawnerJoinerContext is what osCltThr_Joiner needs;
// losing it leaves the threads with no way to be joined.
std::int32_t osCltThr_Spawner(const OSCLTTBL_sLogContextType* pLogContext, OSCLTTHREAD_FUNCTION pThreadFunction,
                              std::uint32_t numThreads, OSCLTTHREAD_SIZETYPE stackSize, void** pVoidThreadArguments,
                              std::int32_t** pThreadErrorCodes, std::int32_t* TransportErrors,
                              OSCLTTHREAD_sSpawnerJoinerContextType** ppSpawnerJoinerContext);
// Takes the address of the caller's pointer, as the spawner does, so pass the same variable the
// spawner filled and not a copy. The thread error codes are meant to be read after this returns,
// since until then a worker may still be writing its own.
std::int32_t osCltThr_Joiner(const OSCLTTBL_sLogContextType* pLogContext,
                             OSCLTTHREAD_sSpawnerJoinerContextType** ppSpawnerJoinerContext);
// Takes the spawner's arguments without the context, so the caller gets nothing to join later. Use
// the separate pair when the calling thread has work of its own to do while the workers run.
std::int32_t osCltThr_SpawnerJoiner(const OSCLTTBL_sLogContextType* pLogContext, OSCLTTHREAD_FUNCTION pThreadFunction,
                                    std::uint32_t numThreads, OSCLTTHREAD_SIZETYPE stackSize,
                                    void** pVoidThreadArguments, std::int32_t** pThreadErrorCodes,
                                    std::int32_t* TransportErrors);
const char* osCltThr_GetThreadingModeString();
// Saves the earlier signal set in pPrev_signal_set for the unmask call to put back. Signal masks
// belong to a thread, so make both calls on the same thread and keep the set between them. A new
// thread inherits its creator's mask, which is why masking before a spawn also covers the workers.
std::int32_t osCltUtils_MaskSignals(const OSCLTTBL_sLogContextType* pLogContext, sigset_t* pPrev_signal_set);
std::int32_t osCltUtils_UnmaskSignals(const OSCLTTBL_sLogContextType* pLogContext, sigset_t* pPrev_signal_set);

// ---------------------------------------------------------------------------
// Runtime: comparisons, error badness and small utilities
// ---------------------------------------------------------------------------
// Badness of a result: 0 success, 1 partial data, 2 soft data-session error, 3 any other.
int osCltRelOpsPrv_MapErrorToBadness(std::int32_t errorNum);
// Works on the classes above and not on the raw codes: two different errors of class 3 are equally
// bad, so neither is greater than the other. Comparing the negative numbers directly would order
// them by value, which says nothing about severity.
bool osCltRelOps_IsGreaterErrorBadness(std::int32_t a, std::int32_t b);
bool osCltRelOps_IsBlankDate(const OSCMN_sDateType* pDate);
bool osCltRelOps_IsBlankTeamingUUID(const OSCMN_sTeamingUUIDType* pUUID);
// With includeTestOfOrderByUUID false the order-by UUID is left out, so a handle in which just
// that part is set still counts as blank. Pass true when the UUID itself matters to the caller.
bool osCltRelOps_IsBlankListHandle(const OSCMN_sListHandleType* pListHandle, bool includeTestOfOrderByUUID);
bool osCltRelOps_IsBlankCompoundListHandle(const OSCLT_sCompoundListHandleType* pListHandle,
                                           bool includeTestOfOrderByUUID);
bool osCltRelOps_IsBlankTeamingPolicy(const OSCMN_sTeamingPolicyType* pPolicy);
// Takes a bare character pointer with no length, so the text must end in a zero byte. An address
// record that carries a size should be terminated before its characters are passed here.
bool osCltRelOps_IsFibreInterface(const char* pAddress);
// pNumPartitions returns how many entries were written, but no capacity is passed in for
// pPartitionArray. The caller has to size the array beforehand for the most partitions the two
// 64-bit masks can yield.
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
// The fixed 21-byte constant the legacy password hash appends (the appliance appends the
// same one). A setting with one default, kept here and never logged: the setter installs
// a value (nullptr restores the default) and returns the previous one.
struct OSCLTCRYPT_sLegacyHashConstantType {
    // Raw bytes without a closing zero, so take the length from sizeof and do not treat them as a
    // string. Wrapping the array in a struct is what lets the two functions below return it by
    // value.
    std::uint8_t Bytes[21];
};
// Returning the earlier value lets a caller restore it: keep the result of the first call and pass
// its address to a second one. No session is named, so the value applies to the whole process, and
// it has to match the appliance's constant or legacy hashes will differ between the two sides.
OSCLTCRYPT_sLegacyHashConstantType osCltCrypt_SetLegacyHashConstant(const OSCLTCRYPT_sLegacyHashConstantType* pConstant);
OSCLTCRYPT_sLegacyHashConstantType osCltCrypt_GetLegacyHashConstant();

// Unlike the legacy call below, the clear text is const and the hash goes to a buffer of its own,
// so the clear password is still in the caller's memory afterwards. The bound in the last
// parameter is not enforced by the language, as an array parameter is just a pointer: the caller
// must supply OSCMN_MAX_STRING_SIZE bytes.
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

// The two values for the throttle argument of osCltTcp_Send. osCltTcp_Read has no such argument.
constexpr std::int32_t OSCLT_THROTTLE_OFF = 0;
constexpr std::int32_t OSCLT_THROTTLE_ON = 1;

// The pointer is untyped so that one handle can stand for either kind of connection. Nothing in
// the struct says which kind it holds, so code must know that before it casts the pointer.
struct OSCLT_sInterfaceHandleType {
    void* pInterfaceContextPointer;  // the connection's interface context (TCP or Fibre Channel)
};
// Declared ahead of its definition further down because the send and read calls just below already
// take a pointer to it.
struct OSCLTSTATS_sClientStatsContextType;  // a data session's throughput statistics (runtime)

// The requested address is const and the one found goes to pResolvedAddress, so the caller keeps
// both the name it asked for and the address in use. The later calls take the interface handle and
// the descriptor together, so store the two as a pair.
std::int32_t osCltTcp_Connect(const OSCLTTBL_sLogContextType* pLogContext, const OSCMN_sAddressPortType* pServerAddress,
                              const OSCLT_sSessionOptionsType* pSessionOptions,
                              OSCLT_sInterfaceHandleType* pInterfaceHandle, OSCMN_sAddressPortType* pResolvedAddress);
std::int32_t osCltTcp_Disconnect(const OSCLTTBL_sLogContextType* pLogContext,
                                 OSCLT_sInterfaceHandleType* pInterfaceHandle, int fd);
// The result is 64 bits wide and signed, unlike the 32-bit codes of the calls around it, so that
// it can carry a byte count. Keep it in a 64-bit variable: a narrower one could cut a large count
// or turn it negative.
std::int64_t osCltTcp_Send(const OSCLTTBL_sLogContextType* pLogContext, OSCLT_sInterfaceHandleType* pInterfaceHandle,
                           int fd, const void* buf, std::size_t len, std::int32_t throttle,
                           OSCLTSTATS_sClientStatsContextType* pClientStatsContext,
                           OSCMN_sTransportStatisticsType* pTransportStatistics);
std::int64_t osCltTcp_Read(const OSCLTTBL_sLogContextType* pLogContext, OSCLT_sInterfaceHandleType* pInterfaceHandle,
                           int fd, void* buf, std::size_t len, OSCLTSTATS_sClientStatsContextType* pClientStatsContext,
                           OSCMN_sTransportStatisticsType* pTransportStatistics,
                           const OSCLT_sSessionOptionsType* pSessionOptions);
// Waits on a TCP connection that ended at the session's time-out, in this process so far
// (what a caller needs to say why a call failed).
std::uint64_t osCltTcp_TimedOutWaits();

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
// LZO1X-1 output can be larger than its input when the data does not compress. The library's usual
// worst case is n + n/16 + 64 + 3 bytes, so a 65536-byte chunk needs room for 65536 + 4096 + 67 =
// 69699 bytes in pDestination.
std::int32_t osCltLzo_Compress(const OSCLTTBL_sLogContextType* pLogContext, const std::uint8_t* pSource,
                               std::uint32_t sourceLength, std::uint8_t* pDestination,
                               std::uint32_t* pDestinationLength);
// A raw LZO1X stream does not record its original length, so the caller has to know from elsewhere
// how large the result can be and provide that much room.
std::int32_t osCltLzo_Decompress(const OSCLTTBL_sLogContextType* pLogContext, const std::uint8_t* pSource,
                                 std::uint32_t sourceLength, std::uint8_t* pDestination,
                                 std::uint32_t* pDestinationLength);

// ---------------------------------------------------------------------------
// Runtime: throughput statistics of a data session
// ---------------------------------------------------------------------------
struct OSCLTSTATS_sClientThroughputStatisticsType {
    // The part of the counters that has a type of its own in the public API. Keeping it as one
    // member lets that part be handed on without copying field by field.
    OSCLT_sClientThroughputStatisticsType ThroughputStats;
    std::uint64_t TotalTimeInCallback;  // microseconds
    // The only time here that is in seconds, while its neighbours are in microseconds. Convert
    // before adding or comparing: a sleep total of 2 stands for 2000000 microseconds.
    std::uint64_t TotalSleepTime;       // seconds
    std::uint64_t TotalTCPSendTime;     // microseconds
    std::uint64_t TotalTCPReadTime;     // microseconds
    std::uint64_t WriteCallCount;
    std::uint64_t ReadCallCount;
    std::uint64_t CloneCallCount;
    std::uint64_t OpenParentCallCount;
    std::uint64_t CloseParentCallCount;
    std::uint64_t ReadParentCallCount;
    std::uint64_t FlushCallCount;
    std::uint64_t GetExtentRegionsCallCount;
    std::uint64_t SeekWriteCallCount;
    std::uint64_t SeekReadCallCount;
    std::uint64_t SeekCloneCallCount;
    std::uint64_t SeekReadParentCallCount;
    std::uint64_t TransmitCallCount;
    std::uint64_t ReceiveCallCount;
};
// 23 words of 8 bytes make 184 bytes: the 18 counters declared here take 144, which leaves 40, or
// five words, for the embedded public record. Adding a counter to either struct stops the build
// until the 23 is raised to match.
static_assert(sizeof(OSCLTSTATS_sClientThroughputStatisticsType) == 23 * 8);

// Holds a log context of its own beside a pointer to the caller's, so module and tag can be set
// here without altering the original. The original is only pointed to and has to stay alive for as
// long as this context uses it.
struct OSCLTSTATS_sClientStatsContextType {
    const OSCLTTBL_sLogContextType* pOriginalLogContext;
    OSCLTTBL_sLogContextType LogContext;  // module OSCLTTBL_STATS_MODULE, tag "S"
    // Because the mutex sits inside the context, the context cannot be copied to take a snapshot.
    // osCltStats_GetStats fills a separate counters record for that purpose.
    OSCLTTHREAD_CMUTEX_HANDLE StatsMutex;
    OSCLTSTATS_sClientThroughputStatisticsType ThroughputStats;
    // The function and the context pointer below belong together: a new function called with the
    // old context would read the wrong kind of data. osCltStats_UpdateCallback takes both in one
    // call for this reason.
    OSCLT_fClientThroughputStatisticsCallbackType pStatsCallbackFn;
    void* pStatsCallbackContext;
};

std::int32_t osCltStats_InitStats(const OSCLTTBL_sLogContextType* pLogContext,
                                  OSCLTSTATS_sClientStatsContextType** ppClientStatsContext);
// Takes the address of the pointer that osCltStats_InitStats filled. The transport calls and the
// teaming data context hold the same pointer, so stop using those before freeing the statistics.
std::int32_t osCltStats_FreeStats(OSCLTSTATS_sClientStatsContextType** ppClientStatsContext);
std::int32_t osCltStats_GetStats(OSCLTSTATS_sClientStatsContextType* pClientStatsContext,
                                 OSCLTSTATS_sClientThroughputStatisticsType* pReturnedStats);
std::int32_t osCltStats_UpdateCallback(OSCLTSTATS_sClientStatsContextType* pClientStatsContext,
                                       OSCLT_fClientThroughputStatisticsCallbackType pfCallbackFunction,
                                       void* pCallbackContext);
// pDeltas is a whole counters record, so zero it first and set just what changed; a field left
// uninitialised would spoil the totals. For one write whose send took 250 microseconds, set
// WriteCallCount to 1 and TotalTCPSendTime to 250 and leave the rest at 0.
std::int32_t osCltStats_SafeIncStats(OSCLTSTATS_sClientStatsContextType* pClientStatsContext,
                                     const OSCLTSTATS_sClientThroughputStatisticsType* pDeltas);

// ---------------------------------------------------------------------------
// Runtime: validation of records
// ---------------------------------------------------------------------------
std::int32_t osCltVal_ValidateSessionID(const OSCLTTBL_sLogContextType* pLogContext,
                                        const OSCLT_sSessionLogIdType* pSessionLogId);
std::int32_t osCltVal_ValidateSessionLogLevel(const OSCLTTBL_sLogContextType* pLogContext,
                                              const OSCLT_sSessionLogLevelType* pSessionLogLevel);
// Copies the options to pNewSessionOptions with defaults applied (sessionType 1 command, 2 data).
std::int32_t osCltVal_ValidateSessionOptions(const OSCLTTBL_sLogContextType* pLogContext,
                                             const OSCLT_sSessionOptionsType* pSessionOptions,
                                             OSCLT_sSessionOptionsType* pNewSessionOptions, std::uint32_t sessionType);
// This validator and those after it take their records by const pointer and give back just a code,
// so they can reject a record but not repair it. The options check above differs in that it writes
// an adjusted second record, which is the one to use from then on.
std::int32_t osCltVal_ValidateTeamMembers(const OSCLTTBL_sLogContextType* pLogContext,
                                          const OSCMN_sTeamMembersType* pTeamMembers);
std::int32_t osCltVal_ValidateCredentials(const OSCLTTBL_sLogContextType* pLogContext,
                                          const OSCMN_sCredentialsType* pClientCredentials);
std::int32_t osCltVal_ValidateObjectTagList(const OSCLTTBL_sLogContextType* pLogContext,
                                            const OSCMN_sTagListType* pObjectTagList);
std::int32_t osCltVal_ValidateObjectListFilter(const OSCLTTBL_sLogContextType* pLogContext,
                                               const OSCMN_sObjectListFilterType* pObjectListFilter);
std::int32_t osCltVal_ValidateObjectCopyJobListFilter(const OSCLTTBL_sLogContextType* pLogContext,
                                                      const OSCMN_sObjectCopyJobListFilterType* pObjectCopyJobListFilter);
std::int32_t osCltVal_ValidateObjectDataJobListFilter(const OSCLTTBL_sLogContextType* pLogContext,
                                                      const OSCMN_sObjectDataJobListFilterType* pObjectDataJobListFilter);
// Needs the server's capabilities as well as the policy, so a policy can be checked only after a
// session has obtained them.
std::int32_t osCltVal_ValidateTeamingPolicy(const OSCLTTBL_sLogContextType* pLogContext,
                                            const OSCMN_sTeamingPolicyType* pTeamingPolicy,
                                            const OSCMN_sServerCapabilitiesType* pServerCapabilities);
// The caller sets the rules: whether control characters and spaces are allowed and which further
// characters are refused. stringLength is the length in use and stringMaxSize the limit it is held
// against, so the two must not be swapped.
std::int32_t osCltVal_ValidatePasswordString(const OSCLTTBL_sLogContextType* pLogContext, const char* string,
                                             std::uint32_t stringLength, std::uint32_t stringMaxSize, bool allowcntrl,
                                             bool allowspaces, const char* invalidchars);
std::int32_t osCltVal_ValidateDate(const OSCLTTBL_sLogContextType* pLogContext, const OSCMN_sDateType* pDate);
// Takes the team members as well, because routing has a meaning only for a given team. Check it
// again when the team changes.
std::int32_t osCltVal_ValidateRoutingProperties(const OSCLTTBL_sLogContextType* pLogContext,
                                                const OSCMN_sTeamMembersType* pTeamMembers,
                                                const OSCMN_sRoutingPropertiesType* pRoutingProperties);
std::int32_t osCltVal_ValidateBidProperties(const OSCLTTBL_sLogContextType* pLogContext,
                                            const OSCMN_sBidPropertiesType* pBidProperties);
// Judges the team capabilities against a server's record. The client variant below has no such
// record to compare with, so passing that one does not mean that a given server would accept the
// same values.
std::int32_t osCltVal_ValidateServerTeamCapabilities(const OSCLTTBL_sLogContextType* pLogContext,
                                                     const OSCMN_sServerCapabilitiesType* pServerCapabilities,
                                                     const OSCMN_sTeamCapabilitiesType* pTeamCapabilities);
std::int32_t osCltVal_ValidateClientTeamCapabilities(const OSCLTTBL_sLogContextType* pLogContext,
                                                     const OSCMN_sTeamCapabilitiesType* pTeamCapabilities);
// 0, -1100 or -1403: a "VAZE-" address with at least one character after the prefix.
std::int32_t osCltVal_ValidateVaZEIdentifier(const OSCLTTBL_sLogContextType* pLogContext,
                                             const OSCMN_sAddressType* pFibreChannelIdentifier);
// This and the next validator cover the two policy records that osCltTeamCmd_SetServerProperties
// takes for copy jobs.
std::int32_t osCltVal_ValidateBlackoutPolicy(const OSCLTTBL_sLogContextType* pLogContext,
                                             const OSCMN_sBlackoutPolicyType* pBlackoutPolicy);
std::int32_t osCltVal_ValidateThrottlePolicy(const OSCLTTBL_sLogContextType* pLogContext,
                                             const OSCMN_sThrottlePolicyType* pThrottlePolicy);

// ---------------------------------------------------------------------------
// Runtime: comparisons of records
// ---------------------------------------------------------------------------
bool osCltRelOps_IsDateOrder(const OSCMN_sDateType* pEarlierDate, const OSCMN_sDateType* pLaterDate,
                             bool resultWhenDatesAreEqual);
// C++ gives a struct no comparison operators by default, so these three supply the order and
// equality that sorting or merging by UUID needs.
bool osCltRelOps_IsLessTeamingUUID(const OSCMN_sTeamingUUIDType* pX, const OSCMN_sTeamingUUIDType* pY);
bool osCltRelOps_IsGreaterTeamingUUID(const OSCMN_sTeamingUUIDType* pX, const OSCMN_sTeamingUUIDType* pY);
bool osCltRelOps_IsEqualTeamingUUID(const OSCMN_sTeamingUUIDType* pX, const OSCMN_sTeamingUUIDType* pY);
bool osCltRelOps_IsBlankTeamMembers(const OSCMN_sTeamMembersType* pTeamMembers);
bool osCltRelOps_IsBlankTeamCapabilities(const OSCMN_sTeamCapabilitiesType* pTeamCapabilities);
bool osCltRelOps_IsBlankBidProperties(const OSCMN_sBidPropertiesType* pBidProperties);
bool osCltRelOps_IsBlankRoutingProperties(const OSCMN_sRoutingPropertiesType* pRoutingProperties);
// Prefer these helpers to a bytewise compare. A fixed array with a separate size can hold leftover
// bytes beyond the part in use, so memcmp could call two equal strings different; padding between
// fields would do the same for whole records.
bool osCltRelOps_IsEqualString(const OSCMN_sStringType* pX, const OSCMN_sStringType* pY);
bool osCltRelOps_IsEqualKey(const OSCMN_sKeyType* pX, const OSCMN_sKeyType* pY);
bool osCltRelOps_IsEqualAddress(const OSCMN_sAddressType* pX, const OSCMN_sAddressType* pY);
bool osCltRelOps_IsEqualTagList(const OSCMN_sTagListType* pX, const OSCMN_sTagListType* pY);
bool osCltRelOps_IsEqualObjectMeta(const OSCMN_sObjectMetaType* pX, const OSCMN_sObjectMetaType* pY);
bool osCltRelOps_IsEqualObjectStorageMode(const OSCMN_sObjectStorageModeType* pX,
                                          const OSCMN_sObjectStorageModeType* pY);
bool osCltRelOps_IsEqualWritePolicy(const OSCMN_sWritePolicyType* pX, const OSCMN_sWritePolicyType* pY);
bool osCltRelOps_IsEqualQuotaPolicy(const OSCMN_sQuotaPolicyType* pX, const OSCMN_sQuotaPolicyType* pY);
bool osCltRelOps_IsEqualJobRetentionPolicy(const OSCMN_sJobRetentionPolicyType* pX,
                                           const OSCMN_sJobRetentionPolicyType* pY);
bool osCltRelOps_IsEqualStorageEncryptionPolicy(const OSCMN_sStorageEncryptionPolicyType* pX,
                                                const OSCMN_sStorageEncryptionPolicyType* pY);
bool osCltRelOps_IsEqualTeamMember(const OSCMN_sTeamMemberType* pX, const OSCMN_sTeamMemberType* pY);
bool osCltRelOps_IsEqualTeamMembers(const OSCMN_sTeamMembersType* pX, const OSCMN_sTeamMembersType* pY);
bool osCltRelOps_IsEqualTeamingPolicy(const OSCMN_sTeamingPolicyType* pX, const OSCMN_sTeamingPolicyType* pY);
bool osCltRelOps_IsBlankAddress(const OSCMN_sAddressType* pAddress);
bool osCltRelOps_IsBlankTeamMember(const OSCMN_sTeamMemberType* pTeamMember);
bool osCltRelOps_IsEqualAddressPort(const OSCMN_sAddressPortType* pX, const OSCMN_sAddressPortType* pY);
bool osCltRelOps_IsEqualTeamCapabilities(const OSCMN_sTeamCapabilitiesType* pX, const OSCMN_sTeamCapabilitiesType* pY);
bool osCltRelOps_IsEqualBidProperties(const OSCMN_sBidPropertiesType* pX, const OSCMN_sBidPropertiesType* pY);
bool osCltRelOps_IsEqualRoutingProperties(const OSCMN_sRoutingPropertiesType* pX,
                                          const OSCMN_sRoutingPropertiesType* pY);
// Both switches leave out fields that may differ between members holding the same store. Pass
// false for them to ask whether two members agree on the teaming itself, and true to ask whether
// the records match in those fields too.
bool osCltRelOps_IsEqualObjectStoreTeaming(const OSCMN_sObjectStoreTeamingType* pX,
                                           const OSCMN_sObjectStoreTeamingType* pY, bool includeTeamMemberIndex,
                                           bool includeLastModifiedFields);
// A Fibre Channel link status as a library code; statuses without a code of their own give default_error.
std::int32_t osCltRelOps_map_vaze_err_to_osclt_err(std::int32_t vaze_err, std::int32_t default_error);

// Index of an open parent in the data session's active parent list (-3216 when absent).
std::int32_t osCltUtils_getParentContextIndex(OSCLT_sClientDataSessionContextType* pClientDataSessionContext,
                                              const OSCMN_sKeyType* pParentObjectKey, std::uint64_t* pIndex);

// ---------------------------------------------------------------------------
// Runtime: addresses
// ---------------------------------------------------------------------------
enum OSCLT_eAddressFormatType : std::uint32_t {
    IPV4 = 0,
    IPV6 = 1,
    // The Fibre Channel form, written with the "VAZE-" prefix that osCltVal_ValidateVaZEIdentifier
    // checks for.
    VAZE = 2,
    // The value does not follow on from 2, so do not size a table by the number of enumerators:
    // four names exist, but indexing by value would need ten entries.
    OTHER = 9,
};

std::int32_t osCltTcp_GetAddressType(const OSCLTTBL_sLogContextType* pLogContext, const OSCMN_sAddressType* pAddress,
                                     OSCLT_eAddressFormatType* pAddressFormat);
// A host name can have both IPv4 and IPv6 addresses, so the caller must say which form it wants.
// The result goes to a separate record and the input stays as it was given.
std::int32_t osCltTcp_ResolveAddress(const OSCLTTBL_sLogContextType* pLogContext, const OSCMN_sAddressType* pAddressIn,
                                     OSCLT_eAddressFormatType requiredAddressFormat,
                                     OSCMN_sAddressType* pResolvedAddress);

// ---------------------------------------------------------------------------
// Runtime: public calls of client properties and Fibre Channel listing
// ---------------------------------------------------------------------------
int osClt_GetClientProperties(OSCLT_sClientPropertiesType* pClientProperties);
// Takes four const records and no session, so it needs no connection. The caller has to have
// fetched the server and store records first, and the result is only as current as they are.
int osClt_CombineCapabilities(const OSCLT_sClientCapabilitiesType* pClientCapabilities,
                              const OSCMN_sServerCapabilitiesType* pServerCapabilities,
                              const OSCMN_sObjectStoreCapabilitiesType* pObjectStoreCapabilities,
                              const OSCMN_sWritePolicyType* pObjectStoreWritePolicy,
                              OSCLT_sCombinedCapabilitiesType* pCombinedCapabilities);
// Hands back an array through ppVaZEServersArray that the caller then owns. Keep the returned
// count with it, as osClt_FreeVaZEServerArray takes both.
int osClt_ListConnectedVaZEServers(const OSCLT_sSessionLogDescriptorType* pLogDescriptor,
                                   OSCLT_sVaZEServerType** ppVaZEServersArray,
                                   std::uint32_t* pNumVaZEServersReturned);
void osClt_FreeVaZEServerArray(OSCLT_sVaZEServerType* pServerArray, std::uint32_t serverArraySize);
