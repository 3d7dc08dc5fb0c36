// The worker's side of a Vederivi appliance: short command sessions with retries while
// the appliance is busy, server properties, object creation and metadata changes, one
// data session per saveset, listings and copy jobs. Every call returns 0 or a negative
// code of the client library; every log line goes through the worker's trace.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/linked_list.hpp"
#include "vederivi/osclt_api.h"
#include "vederivi/osclt_services.h"
#include "vederivi/oscmn_types.h"

struct __LIST;

constexpr std::uint16_t kViDefaultCommandPort = 9387;
constexpr std::uint16_t kViDefaultDataPort = 9388;
constexpr int kViBusyAttempts = 33;
constexpr std::uint32_t kViHighBandwidthBuffer = 2u * 1024 * 1024;
constexpr std::uint32_t kViLowBandwidthBuffer = 20u * 1024 * 1024;
constexpr std::uint64_t kViDefaultLogSize = 104857600;  // 100 MiB
// Longest wait for an appliance's answer, or for room to send to it, in seconds: the
// default of [KTPD_Thread] VEDERIVI_TIMEOUT in ktpd.ini (1 to 86400).
constexpr long kViDefaultTimeoutSeconds = 1200;
// The bound in force (read from ktpd.ini once per process).
long Ctl_WaitBoundSeconds();
// A transfer begins: waits that ran out before it no longer count.
void Ctl_BeginTransfer();
// The appliance has let a wait of this transfer run out: it is not waited for again,
// so one stall costs the transfer one bound.
bool Ctl_ApplianceStalled();

typedef struct __CTL_SESSION_STRUCT {
    char szServerAddress[256];
    char szClientSoftwareVersion[256];
    char szLogFile[256];
    std::uint16_t uiServerCommandPort;  // 0: kViDefaultCommandPort
    std::uint16_t uiServerDataPort;     // 0: kViDefaultDataPort
    OSCMN_sCredentialsType sctCred;
    OSCLT_sSessionLogDescriptorType sctSessionLog;
    OSCMN_sServerPropertiesType sctServerProperties;
    OSCMN_sWritePolicyType WritePolicy;
    char szStoreKey[256];
    bool IsTeamed;
    OSCLT_sSessionHandleType sctDataSessionHandle;
    bool useLowBandwidthMode;
    // A write goes at low bandwidth whatever the store's default mode (a store that takes
    // no low-bandwidth write refuses it).
    bool bLowBandwidthOnly;
    OSCMN_IdType uiDataJobID;
    std::int64_t llLogSize;
    OSCLT_eLogLevelType eLogLevel;
    std::int64_t llBytesWritten;
    std::int64_t llDedupedBytesWritten;
} CTLSessionStruct;

// ---- texts ----
const char* Ctl_GetBandwidthModeString(int eMode);
const char* Ctl_GetJobStatusString(int eStatus);
const char* Ctl_ErrorNumToString(int iError);
const char* Ctl_JobReasonToString(int eReason);
const char* Ctl_ConfigStateToString(int eState);
const char* Ctl_GetHealthStatusLevelString(int eLevel);
const char* Ctl_GetHealthStatusString(int eStatus);
void vi_format_taglist(OSCMN_sTagListType* pTags, const char* cpTagText, bool bComplete);
// "%u-%02u-%02u %02u:%02u:%02u", or "-" for an all-zero date.
void vi_format_time(char* cpBuffer, std::size_t uSize, const OSCMN_sDateType* pDate);
// Seconds between two dates, counting 30-day months and 360-day years (b - a).
std::int64_t vi_time_diff(const OSCMN_sDateType* pA, const OSCMN_sDateType* pB);

// ---- sessions, properties, objects, data ----
int Ctl_SetCredentials(OSCMN_sCredentialsType* pCred, const char* cpIdentifier, const char* cpPassword);
int Ctl_SetLogDescriptor(OSCLT_sSessionLogDescriptorType* pDesc, const char* cpLogFile, int iLevel,
                         const char* cpIdentifier, std::uint64_t ullMaxSize);
int Ctl_OpenCmdSession(CTLSessionStruct* pSession, OSCLT_sSessionHandleType* pHandle);
int Ctl_CloseCmdSession(OSCLT_sSessionHandleType* pHandle);
int Ctl_GetServerProp(CTLSessionStruct* pSession, OSCMN_sServerPropertiesType* pProps, bool bPrintDetails);
// The metadata document (caller frees it with free()); 0.
int Ctl_CreateMetadata(CTLSessionStruct* pSession, const char* cpMeta, std::size_t uMetaSize, char** ppDocument);
int Ctl_CreateObject(CTLSessionStruct* pSession, const char* cpStore, const char* cpObject, const char* cpTags,
                     const char* cpMeta, std::size_t uMetaSize);
int Ctl_ModifyObjectMeta(CTLSessionStruct* pSession, const char* cpStore, const char* cpObject, const char* cpTags,
                         bool bComplete, const char* cpMeta, std::size_t uMetaSize);
int Ctl_OpenObject(CTLSessionStruct* pSession, const char* cpStore, const char* cpObject, bool bWrite,
                   const char* cpJobReference, std::uint64_t ullOffset, OSCLT_sSessionHandleType* pHandle,
                   OSCMN_IdType* pJobId, OSCMN_sObjectType* pObject);
int Ctl_WriteData(OSCLT_sSessionHandleType* pHandle, const void* pBuffer, std::uint32_t uSize);
int Ctl_ReadData(OSCLT_sSessionHandleType* pHandle, void* pBuffer, std::uint32_t* puSize);
int Ctl_CloseObject(OSCLT_sSessionHandleType* pHandle);
// Makes an object of a store hold the first ullSize bytes of another one of the same
// store (cut to them), by cloning the other's extents on the appliance: a complete
// copy, or an error with the target's data in doubt.
int Ctl_CloneObject(CTLSessionStruct* pSession, const char* cpStore, const char* cpFrom, const char* cpTo,
                    std::uint64_t ullSize);
// The same by reading the other object's bytes and writing them at low bandwidth: the
// store holds every chunk of them already, so only their references are sent. A complete
// copy, or an error with the target's data in doubt.
int Ctl_RewriteObject(CTLSessionStruct* pSession, const char* cpStore, const char* cpFrom, const char* cpTo,
                      std::uint64_t ullSize);

// ---- listings and copy jobs ----
int Ctl_ListDataJobsFromStore(CTLSessionStruct* pSession, const char* cpStore, OSCMN_IdType uiJobId,
                              const char* cpObject, int* peJobStatus);
int Ctl_ListAllDataJobsFromStore(CTLSessionStruct* pSession, const char* cpStore);
int Ctl_ListAllRunningDataJobsFromStore(CTLSessionStruct* pSession, const char* cpStore);
// Object names of a store (those starting with cpFilter when given) appended to pNames as
// NUL-terminated strings.
int Ctl_ListNamesObjectsFromStore(CTLSessionStruct* pSession, const char* cpStore, const char* cpFilter,
                                  t_LL pNames);
// Objects of a store, all or those matching cpObject (exactly or as prefix). The first match
// fills *pObject (when given) and, when pMeta is given, its metadata lands in that buffer.
// A name that matches nothing gives OSCLT_ERR_OBJECT_KEY_NOT_FOUND.
int Ctl_ListObjectsFromStoreInternal(CTLSessionStruct* pSession, const char* cpStore, const char* cpObject,
                                     bool bExactMatch, bool bLogObjects, OSCMN_sObjectType* pObject,
                                     OSCMN_sBufferType* pMeta);
int Ctl_ListObjectsFromStore(CTLSessionStruct* pSession, const char* cpStore, const char* cpObject,
                             OSCMN_sObjectType* pObject, OSCMN_sBufferType* pMeta);
int Ctl_ListAllObjectsFromStore(CTLSessionStruct* pSession, const char* cpStore);
// Every store of the appliance with its bandwidth mode and health, on standard output.
int Ctl_ListAllStoresFromServer(CTLSessionStruct* pSession);
// One store's record by exact name; OSCLT_ERR_OBJECTSTORE_KEY_NOT_FOUND when it is not listed.
int Ctl_GetStoreProperties(CTLSessionStruct* pSession, const char* cpStore, OSCMN_sObjectStoreType* pStore);
int Ctl_DeleteObject(CTLSessionStruct* pSession, const char* cpStore, const char* cpObject);
// Deletes the store's objects named in pNames (NUL-terminated strings); names not deleted
// (missing or refused) are counted apart.
int Ctl_DeleteObjects(CTLSessionStruct* pSession, const char* cpStore, t_LL pNames, unsigned* puDeleted,
                      unsigned* puNotDeleted);
// Queues a copy of an extent of an object to an object of another appliance (at its default
// ports); the origin's copy job id comes back.
int Ctl_QueueCopy(CTLSessionStruct* pSession, const char* cpStore, const char* cpObject, std::uint64_t ullOffset,
                  std::uint64_t ullSize, const char* cpDestServer, const OSCMN_sCredentialsType* pDestCred,
                  const char* cpDestStore, const char* cpDestObject, std::uint64_t ullDestOffset,
                  const char* cpJobReference, OSCMN_IdType* pCopyJobId);
// Copies a whole object to pDest's appliance: the destination object is created (deleted
// and created again when bForce; otherwise an existing one is an error); an empty source
// queues nothing and leaves the job id 0.
int Ctl_CopyObject(CTLSessionStruct* pSession, CTLSessionStruct* pDest, const char* cpStore, const char* cpObject,
                   const char* cpDestStore, const char* cpDestObject, bool bForce, const char* cpJobReference,
                   OSCMN_IdType* pCopyJobId);
// Copy jobs of a store at the origin or the destination, by id (nonzero), else by status
// (nonzero), else all; the first one listed fills *pJob, *puFound counts them.
int Ctl_GetCopyJobByID(CTLSessionStruct* pSession, const char* cpStore, bool bOrigin, OSCMN_IdType uiCopyJobId,
                       int iJobStatus, OSCMN_sObjectCopyJobType* pJob, unsigned* puFound);
// Cancels a copy job unless it has ended (completed or cancelled).
int Ctl_CancelCopy(CTLSessionStruct* pSession, const char* cpStore, bool bOrigin, OSCMN_IdType uiCopyJobId);
