// The client API as the other layers and the catalogue maps see it: the command- and
// data-session contexts, the data-session states, the session opens and closes, the few public calls
// the catalogue maps make, and the catalogue-map context's life cycle.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "vederivi/osclt_datapath.h"
#include "vederivi/osclt_runtime.h"
#include "vederivi/oscmn_types.h"

// Declared but not defined here, which is enough because this header uses these types just through
// pointers. Holding one by value, or taking its size, would need the header that defines it.
struct OSCLTTEAM_sClientTeamingCmdContextType;
struct OSCLTTEAM_sClientTeamingDataContextType;
struct OSCLTCTMAP_sCatMapContextType;
struct OSCLTSTATS_sClientStatsContextType;

// States of the data-session state machine; a mode state carries its pipeline mode's number.
enum OSCLTDATAPRV_eDataSessionStateType : std::uint32_t {
    // Zero on purpose of the layout: a session context is allocated zero-filled, so a new one is
    // already idle before any code sets its state.
    OSCLTDATAPRV_IDLE_STATE = 0,
    OSCLTDATAPRV_LOW_BW_WRITE_STATE = 1,
    // In each low and high bandwidth pair the high state is the low one plus 1, as in 1 and 2, 3
    // and 4, 8 and 9. Odd or even does not tell the bandwidth: 1 and 3 are low, but so is 8.
    OSCLTDATAPRV_HIGH_BW_WRITE_STATE = 2,
    OSCLTDATAPRV_LOW_BW_READ_STATE = 3,
    OSCLTDATAPRV_HIGH_BW_READ_STATE = 4,
    OSCLTDATAPRV_WRITE_SECTIONS_STATE = 5,
    OSCLTDATAPRV_READ_SECTIONS_STATE = 6,
    OSCLTDATAPRV_CLONE_EXTENT_STATE = 7,
    // The parent-extent reads have a pair of states of their own, so a test for read states that
    // checks just 3 and 4 misses them.
    OSCLTDATAPRV_LOW_BW_READ_PARENT_EXTENT_STATE = 8,
    OSCLTDATAPRV_HIGH_BW_READ_PARENT_EXTENT_STATE = 9,
    // Takes the number right after the last mode state, 9. A further mode numbered 10 would
    // collide with it, since a mode state must equal its pipeline mode's number.
    OSCLTDATAPRV_ERROR_STATE = 10,
};

// Per-call counters of a data session (indexes 0..36 used, 37 and 38 spare).
constexpr std::uint32_t OSCLTDATAPRV_API_CALL_METRICS = 39;

// Command-session context, allocated zero-filled at open. LogContext must stay first:
// the context's address is the session's log context.
struct OSCLT_sClientCmdSessionContextType {
    OSCLTTBL_sLogContextType LogContext;  // module OSCLTTBL_COMMAND_MODULE, session info "C"
    // Part of the context it guards, so it exists before the first public call and must outlast
    // the last one. Each session has its own, so calls on different sessions do not wait for each
    // other here.
    pthread_mutex_t LibEntryMutex;        // serialises the public calls of the session
    OSCLT_sCredentialsInternalType ClientCredentialsInternal;
    OSCLT_sSessionOptionsType SessionOptions;  // validated copy with defaults applied
    // This and the map pointer start as null because of the zero-filled allocation, so null means
    // that no such context has been attached yet.
    OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext;
    OSCLTCTMAP_sCatMapContextType* pCatMapContext;
};
// Stops the build if a member is put ahead of LogContext. Without it, code that treats the
// context's address as a log context would read the wrong bytes with no warning.
static_assert(offsetof(OSCLT_sClientCmdSessionContextType, LogContext) == 0);

// One parent object open for cloning; an entry whose key size is 0 is free.
struct OSCLTDATAPRV_sParentObjectType {
    // Doubles as the in-use mark of the entry, so a search for a parent has to skip entries with
    // key size 0, and releasing an entry has to set the size back to 0 or the slot stays taken.
    OSCMN_sKeyType ObjectKey;
    // Each parent has its own work-in-progress context and scratch pad, apart from the session's
    // pair, so the state of a parent's manifest does not mix with that of the child being written.
    OSCLTWIP_sWIPContextType* pWIPContext;
    OSCLTSP_sScratchPadContextType* pScratchPadContext;
};

// Data-session context, allocated zero-filled at open. LogContext must stay first.
struct OSCLT_sClientDataSessionContextType {
    OSCLTTBL_sLogContextType LogContext;  // module OSCLTTBL_DATA_MODULE, session info "D"
    // The functions below whose names end in Locked, and the WIP intercepts, expect the caller to
    // hold this mutex already; the public calls are the ones it serialises.
    pthread_mutex_t LibEntryMutex;
    OSCLT_sCredentialsInternalType ClientCredentialsInternal;
    OSCLT_sSessionOptionsType SessionOptions;
    // Moves together with pClientPipelineContext, which is null in idle. A transition has to
    // change both, or later code would use a missing pipeline or leave a live one behind.
    OSCLTDATAPRV_eDataSessionStateType CurrentState;
    bool FlushNeededOnTransitionToReadChild;
    // The four agreed limits are 32-bit. Products or sums of them can pass 4294967295, so widen to
    // 64 bits before combining them with the 64-bit offsets and sizes below.
    std::uint32_t CurrentAgreedDataBufferSize;
    std::uint32_t CurrentAgreedMaximumManifestDataSize;
    std::uint32_t CurrentAgreedMaximumChunkDataSize;
    // For such limits osCltData_GetMaximumSectionChunks takes the smaller of two bounds. A section
    // size of 1048576 with a manifest size of 65536 gives 1498 and 2513, so 1498; a manifest size
    // of 20480 lowers the second bound to 465, which then decides.
    std::uint32_t CurrentAgreedMaximumSectionChunks;
    std::uint64_t NewDataSinceLastFlush;
    std::uint64_t LastReadWriteSize;
    // Held by value with its key, as is the last-read parent extent below, so a later call can
    // compare its own parent extent with it without relying on the caller's earlier argument. The
    // clone and read records are separate and do not overwrite each other.
    OSCMN_sObjectKeyExtentType LastCloneParentObjectKeyExtent;
    bool doNotBidSmallWriteAfterClone;
    OSCMN_sObjectKeyExtentType LastReadParentObjectKeyExtent;
    std::uint64_t ChildOffset;
    std::uint64_t RequestedReadBytesPipelineBufferSize;
    // Narrower than the requested size above, which has 64 bits. A request over 4294967295 cannot
    // be stored here unchanged, so it has to be limited before it is assigned, not cut off by the
    // conversion.
    std::uint32_t CurrentReadBytesPipelineBufferSize;
    std::uint64_t ReadBytesPipelineStartOffset;
    std::uint64_t LastExplicitSeekToReadBytesStartOffset;
    // osCltData_ReadBytes takes no offset, so the position of a read has to come from the session.
    // Changing this without the pipeline start offset above would make the two disagree about
    // where the stream stands.
    std::uint64_t CurrentReadBytesOffset;
    // Belongs to the session's own object. The contexts of parents open for cloning are in
    // pActiveParentList, so code that works on a parent must not fall back to this one.
    OSCLTWIP_sWIPContextType* pWIPContext;
    // Stored by value, so the session can keep the chunker description itself after a seek that
    // received it through a pointer. Anything the structure points to is still not owned by that
    // copy.
    OSCLTCA_sExternalChunkerType ExternalChunker;
    // A pointer beside the by-value chunker: the context does not contain the statistics, so the
    // storage must stay valid for as long as this is set.
    OSCMN_sCAStatisticsType* pCAStatistics;
    std::uint64_t DefaultImplicitFlushFrequency;
    // Has 16 bits, the same width as the varFixChunkSize argument of the seeks, so the largest
    // value is 65535.
    std::uint16_t VarFixChunkSize;
    // Entries may be free or in use in any mix, so a walk has to cover the whole
    // MaximumOpenParentsPerCloneSession range and test each key size; stopping at the first free
    // entry could miss a parent after it.
    OSCLTDATAPRV_sParentObjectType* pActiveParentList;  // MaximumOpenParentsPerCloneSession entries
    OSCMN_sObjectStorageModeType ObjectStorageModeOnOpen;
    OSCMN_sClientPipelineStatisticsType ClientPipelineStatistics;
    OSCLTPLN_sClientPipelineContextType* pClientPipelineContext;  // null in idle
    // Embedded in the context, unlike the pipeline context, so this structure itself exists in
    // idle too and lives as long as the session does.
    OSCLTPLN_sClientLowBWPipelineBuffersType ClientLowBWPipelineBuffers;
    OSCLTSTATS_sClientStatsContextType* pClientStatsContext;
    OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext;
    OSCLTCTMAP_sCatMapContextType* pCatMapContext;
    // The session's own scratch pad; each parent entry carries a separate one. The
    // work-in-progress helpers take a context and a scratch pad as two arguments, and the two must
    // come from the same owner.
    OSCLTSP_sScratchPadContextType* pScratchPadContext;
    // Shares its index with APICallDuration, so one call must update the same slot in both. With
    // 39 entries of 8 bytes each array takes 312 bytes, and index 38 is the last valid one.
    std::uint64_t APICallCount[OSCLTDATAPRV_API_CALL_METRICS];
    // A total, not an average: 4 calls that add up to 1000 here average 250 microseconds. The
    // count can be 0 for a call not made yet, so check it before dividing.
    std::uint64_t APICallDuration[OSCLTDATAPRV_API_CALL_METRICS];  // microseconds
    OSCLTPLN_sPipelineAPICallMetricsType PipelineAPICallMetrics;
};
// Repeats the check made for the command context because the two structures are independent;
// moving LogContext in one would not be caught by the assertion on the other.
static_assert(offsetof(OSCLT_sClientDataSessionContextType, LogContext) == 0);

// ---------------------------------------------------------------------------
// Command sessions
// ---------------------------------------------------------------------------
std::int32_t osCltCmd_OpenCommandSession(const OSCLT_sSessionLogDescriptorType* pSessionLogDescriptor,
                                         const OSCLT_sSessionOptionsType* pSessionOptions,
                                         const OSCMN_sAddressPortType* pServerAddressCommandPort,
                                         const OSCMN_sCredentialsType* pClientCredentials,
                                         OSCLT_sSessionHandleType* pCommandSessionHandle);
// Adds a store key and a per-member connection status to the plain open. The key is needed at open
// time here, while the plain command session names its store with each call.
std::int32_t osCltCmd_OpenTeamedCommandSession(const OSCLT_sSessionLogDescriptorType* pSessionLogDescriptor,
                                               const OSCLT_sSessionOptionsType* pSessionOptions,
                                               const OSCMN_sAddressPortType* pServerAddressCommandPort,
                                               const OSCMN_sCredentialsType* pClientCredentials,
                                               const OSCMN_sKeyType* pTeamedObjectStoreKey,
                                               OSCLT_sSessionHandleType* pCommandSessionHandle,
                                               OSCLT_sTeamMemberConnectionStatusType* pTeamMemberConnectionStatus);
// Its parameters are those of both opens together, with teamed telling which kind is meant; the
// plain open has no key or status to pass. The handle comes last here but before the status in the
// teamed open, so arguments cannot be forwarded in their original order.
std::int32_t osCltCmd_OpenCommandSessionInternal(const OSCLT_sSessionLogDescriptorType* pSessionLogDescriptor,
                                                 const OSCLT_sSessionOptionsType* pSessionOptions,
                                                 const OSCMN_sAddressPortType* pServerAddressCommandPort,
                                                 const OSCMN_sCredentialsType* pClientCredentials, bool teamed,
                                                 const OSCMN_sKeyType* pTeamedObjectStoreKey,
                                                 OSCLT_sTeamMemberConnectionStatusType* pTeamMemberConnectionStatus,
                                                 OSCLT_sSessionHandleType* pCommandSessionHandle);
// The session mutex lives inside the context, so it cannot protect the end of that context. No
// other thread may still be in a call on the handle, or waiting for one, when the session is
// closed.
std::int32_t osCltCmd_CloseCommandSession(OSCLT_sSessionHandleType* pCommandSessionHandle);

// One capacity, objectArraySize, is given for the call, in entries and not bytes. The consistency
// status array has no size of its own, so where one is supplied it has to match the object array
// entry for entry.
std::int32_t osCltCmd_ListObjects(OSCLT_sSessionHandleType* pCommandSessionHandle,
                                  const OSCMN_sKeyType* pObjectStoreKey,
                                  const OSCMN_sObjectListFilterType* pObjectListFilter, bool includeMeta,
                                  bool increasingOrder, std::uint32_t objectArraySize, OSCMN_sObjectType* pObjectArray,
                                  OSCLT_sObjectTeamingListConsistencyStatusType* pObjectTeamingListConsistencyStatusArray,
                                  OSCMN_sBufferType* pObjectMetaBuffer,
                                  OSCLT_sCompoundListHandleType* pCompoundListHandle, bool* pPartialData,
                                  std::uint32_t* pNumObjectsReturned);

// Object stores and objects
std::int32_t osCltCmd_CreateObjectStore(OSCLT_sSessionHandleType* pCommandSessionHandle,
                                        const OSCMN_sKeyType* pObjectStoreKey, const OSCMN_sStringType* pDescription,
                                        const OSCMN_sWritePolicyType* pWritePolicy,
                                        const OSCMN_sQuotaPolicyType* pQuotaPolicy,
                                        const OSCMN_sJobRetentionPolicyType* pJobRetentionPolicy,
                                        const OSCMN_sStorageEncryptionPolicyType* pStorageEncryptionPolicy,
                                        const OSCMN_sTeamingPolicyType* pTeamingPolicy,
                                        const OSCMN_sStringType* pDedupeStoreName);
// Against the create call, the storage encryption policy and the dedupe store name are missing, so
// neither can be changed through this call. The overwrite count is passed by value, so unlike the
// pointer arguments it has no null form.
std::int32_t osCltCmd_ModifyObjectStore(OSCLT_sSessionHandleType* pCommandSessionHandle,
                                        const OSCMN_sKeyType* pObjectStoreKey, const OSCMN_sStringType* pDescription,
                                        const OSCMN_sWritePolicyType* pWritePolicy,
                                        const OSCMN_sQuotaPolicyType* pQuotaPolicy,
                                        const OSCMN_sJobRetentionPolicyType* pJobRetentionPolicy,
                                        OSCMN_eSecureEraseOverwriteCountType secureEraseOverwriteCount,
                                        const OSCMN_sTeamingPolicyType* pTeamingPolicy);
std::int32_t osCltCmd_DeleteObjectStore(OSCLT_sSessionHandleType* pCommandSessionHandle,
                                        const OSCMN_sKeyType* pObjectStoreKey);
// Has the same shape as osCltCmd_ListObjects: a single capacity for two parallel arrays, a handle
// carried by the caller, and a partial-data flag and count as results. No store key is taken, as
// the stores themselves are listed.
std::int32_t osCltCmd_ListObjectStores(
    OSCLT_sSessionHandleType* pCommandSessionHandle, const OSCMN_sObjectStoreListFilterType* pObjectStoreListFilter,
    std::uint32_t objectStoreArraySize, OSCMN_sObjectStoreType* pObjectStoreArray,
    OSCLT_sObjectStoreTeamingListConsistencyStatusType* pObjectStoreTeamingListConsistencyStatusArray,
    OSCLT_sCompoundListHandleType* pCompoundListHandle, bool* pPartialData, std::uint32_t* pNumObjectStoresReturned);
std::int32_t osCltCmd_TeamedExpandObjectStore(OSCLT_sSessionHandleType* pCommandSessionHandle,
                                              const OSCMN_sKeyType* pObjectStoreKey,
                                              const OSCMN_sTeamingPolicyType* pTeamingPolicy);
// Needs the original members as well as the new policy, whereas the expansion takes a single
// policy. allowTeamMembersOffline is an explicit choice by the caller, so there is no default to
// rely on.
std::int32_t osCltCmd_TeamedContractObjectStore(OSCLT_sSessionHandleType* pCommandSessionHandle,
                                                const OSCMN_sKeyType* pObjectStoreKey,
                                                const OSCMN_sTeamMembersType* pOriginalTeamMembers,
                                                const OSCMN_sTeamingPolicyType* pNewTeamingPolicy,
                                                bool allowTeamMembersOffline);
std::int32_t osCltCmd_CreateObject(OSCLT_sSessionHandleType* pCommandSessionHandle,
                                   const OSCMN_sKeyType* pObjectStoreKey, const OSCMN_sKeyType* pObjectKey,
                                   const OSCMN_sObjectStorageModeType* pObjectStorageMode,
                                   const OSCMN_sTagListType* pObjectTagList, const OSCMN_sObjectMetaType* pObjectMeta);
// Takes the tag list and the meta data but not the storage mode that the create call accepts, so
// the mode cannot be changed here.
std::int32_t osCltCmd_ModifyObjectMeta(OSCLT_sSessionHandleType* pCommandSessionHandle,
                                       const OSCMN_sKeyType* pObjectStoreKey, const OSCMN_sKeyType* pObjectKey,
                                       const OSCMN_sTagListType* pObjectTagList,
                                       const OSCMN_sObjectMetaType* pObjectMeta);
std::int32_t osCltCmd_DeleteObject(OSCLT_sSessionHandleType* pCommandSessionHandle,
                                   const OSCMN_sKeyType* pObjectStoreKey, const OSCMN_sKeyType* pObjectKey);
// The count and the listing are separate calls, and other sessions may add or delete objects in
// between. Treat the number as a hint for sizing an array, and still use the partial-data flag and
// returned count of the listing.
std::int32_t osCltCmd_ListObjectsCount(OSCLT_sSessionHandleType* pCommandSessionHandle,
                                       const OSCMN_sKeyType* pObjectStoreKey,
                                       const OSCMN_sObjectListFilterType* pObjectListFilter,
                                       std::uint64_t* pNumObjects);
// The mask has 64 bits, so it can mark positions 0 to 63. Marking 0 and 2 gives 1 + 4 = 5. Build
// it from a 64-bit one, because shifting a plain int by 32 or more is undefined.
std::int32_t osCltCmd_TeamedExpandObject(OSCLT_sSessionHandleType* pCommandSessionHandle,
                                         const OSCMN_sKeyType* pObjectStoreKey, const OSCMN_sKeyType* pObjectKey,
                                         std::uint64_t objectExpansionBitmask);
// Has the same parameter types as the expansion, so the compiler accepts either mask in either
// call; here the marked positions are the ones for the contraction.
std::int32_t osCltCmd_TeamedContractObject(OSCLT_sSessionHandleType* pCommandSessionHandle,
                                           const OSCMN_sKeyType* pObjectStoreKey, const OSCMN_sKeyType* pObjectKey,
                                           std::uint64_t objectContractionBitmask);

// Copy jobs and data jobs
std::int32_t osCltCmd_QueueObjectCopyJob(
    OSCLT_sSessionHandleType* pCommandSessionHandle, const OSCMN_sKeyType* pOriginObjectStoreKey,
    const OSCMN_sKeyType* pOriginObjectKey, const OSCMN_sExtentType* pOriginObjectExtent,
    const OSCMN_sAddressType* pDestinationServerAddress, std::uint16_t destinationServerCommandPort,
    std::uint16_t destinationServerDataPort, const OSCMN_sCredentialsType* pDestinationCredentials,
    const OSCMN_sKeyType* pDestinationObjectStoreKey, const OSCMN_sKeyType* pDestinationObjectKey,
    std::uint64_t destinationObjectOffset, const OSCMN_sStringType* pJobReference, OSCMN_IdType* pOriginObjectCopyJobId);
// The origin and destination cancels have identical parameter types, so swapping them compiles.
// The store key and the job id must both come from the same side of the copy as the function
// called.
std::int32_t osCltCmd_CancelOriginObjectCopyJob(OSCLT_sSessionHandleType* pCommandSessionHandle,
                                                const OSCMN_sKeyType* pOriginObjectStoreKey,
                                                OSCMN_IdType originObjectCopyJobId);
std::int32_t osCltCmd_CancelDestinationObjectCopyJob(OSCLT_sSessionHandleType* pCommandSessionHandle,
                                                     const OSCMN_sKeyType* pDestinationObjectStoreKey,
                                                     OSCMN_IdType destinationObjectCopyJobId);
// Counts in 64 bits, while one listing call returns at most a 32-bit number of entries, so a large
// count may need several listing calls. The filter type is shared with the listings below.
std::int32_t osCltCmd_ListOriginObjectCopyJobsCount(
    OSCLT_sSessionHandleType* pCommandSessionHandle, const OSCMN_sKeyType* pOriginObjectStoreKey,
    const OSCMN_sObjectCopyJobListFilterType* pOriginObjectCopyJobListFilter, std::uint64_t* pNumOriginObjectCopyJobs);
std::int32_t osCltCmd_ListDestinationObjectCopyJobsCount(
    OSCLT_sSessionHandleType* pCommandSessionHandle, const OSCMN_sKeyType* pDestinationObjectStoreKey,
    const OSCMN_sObjectCopyJobListFilterType* pDestinationObjectCopyJobListFilter,
    std::uint64_t* pNumDestinationObjectCopyJobs);
// Besides the jobs it returns a suggested wait in seconds before the next poll, so a caller
// watching copy jobs can take its delay from there instead of choosing a fixed one.
std::int32_t osCltCmd_ListOriginObjectCopyJobs(
    OSCLT_sSessionHandleType* pCommandSessionHandle, const OSCMN_sKeyType* pOriginObjectStoreKey,
    const OSCMN_sObjectCopyJobListFilterType* pOriginObjectCopyJobListFilter, bool increasingOrder,
    std::uint32_t originObjectCopyJobArraySize, OSCMN_sObjectCopyJobType* pOriginObjectCopyJobArray,
    OSCMN_sListHandleType* pListHandle, bool* pPartialData, std::uint32_t* pNumOriginObjectCopyJobsReturned,
    std::uint32_t* pSuggestedSecondsWaitBeforeNextPoll);
// Differs from the origin listing in having no suggested wait, so a caller polling the destination
// side must bring its own interval.
std::int32_t osCltCmd_ListDestinationObjectCopyJobs(
    OSCLT_sSessionHandleType* pCommandSessionHandle, const OSCMN_sKeyType* pDestinationObjectStoreKey,
    const OSCMN_sObjectCopyJobListFilterType* pDestinationObjectCopyJobListFilter, bool increasingOrder,
    std::uint32_t destinationObjectCopyJobArraySize, OSCMN_sObjectCopyJobType* pDestinationObjectCopyJobArray,
    OSCMN_sListHandleType* pListHandle, bool* pPartialData, std::uint32_t* pNumDestinationObjectCopyJobsReturned);
std::int32_t osCltCmd_ListObjectDataJobsCount(OSCLT_sSessionHandleType* pCommandSessionHandle,
                                              const OSCMN_sKeyType* pObjectStoreKey,
                                              const OSCMN_sObjectDataJobListFilterType* pObjectDataJobListFilter,
                                              std::uint64_t* pNumObjectDataJobs);
// Uses the compound list handle and a status array for teaming, as the object and store listings
// do, while the copy-job listings use a plain list handle. The two handle types are not
// interchangeable.
std::int32_t osCltCmd_ListObjectDataJobs(
    OSCLT_sSessionHandleType* pCommandSessionHandle, const OSCMN_sKeyType* pOriginObjectStoreKey,
    const OSCMN_sObjectDataJobListFilterType* pObjectDataJobListFilter, bool increasingOrder,
    std::uint32_t objectDataJobArraySize, OSCMN_sObjectDataJobType* pObjectDataJobArray,
    OSCLT_sObjectDataJobTeamingListConsistencyStatusType* pDataJobTeamingListConsistencyStatusArray,
    OSCLT_sCompoundListHandleType* pCompoundListHandle, bool* pPartialData, std::uint32_t* pNumObjectDataJobsReturned);

// Client permissions
std::int32_t osCltCmd_CreateClientPermissions(OSCLT_sSessionHandleType* pCommandSessionHandle,
                                              const OSCMN_sClientPermissionsType* pClientPermissions,
                                              const OSCMN_sStringType* pClientPassword);
// Takes no password, unlike the create call, so changing a client's permissions and changing its
// password are two separate steps, and either can fail without the other.
std::int32_t osCltCmd_ModifyClientPermissions(OSCLT_sSessionHandleType* pCommandSessionHandle,
                                              const OSCMN_sClientPermissionsType* pClientPermissions);
std::int32_t osCltCmd_DeleteClientPermissions(OSCLT_sSessionHandleType* pCommandSessionHandle,
                                              const OSCMN_sStringType* pClientIdentifier);
// Names the client by its identifier alone and takes no old password as an argument.
std::int32_t osCltCmd_ModifyClientPassword(OSCLT_sSessionHandleType* pCommandSessionHandle,
                                           const OSCMN_sStringType* pClientIdentifier,
                                           const OSCMN_sStringType* pClientPassword);
// Has no filter, so finding one client means going through the returned entries. The count
// returned, not the array size, tells how many entries were filled.
std::int32_t osCltCmd_ListClientPermissions(OSCLT_sSessionHandleType* pCommandSessionHandle,
                                            std::uint32_t clientPermissionsArraySize,
                                            OSCMN_sClientPermissionsType* pClientPermissionsArray,
                                            OSCMN_sListHandleType* pListHandle, bool* pPartialData,
                                            std::uint32_t* pNumClientPermissionsReturned);
std::int32_t osCltCmd_AddObjectStoreClientPermission(OSCLT_sSessionHandleType* pCommandSessionHandle,
                                                     const OSCMN_sKeyType* pObjectStoreKey,
                                                     const OSCMN_sStringType* pClientIdentifier);
// Undoes the add call above with the same three arguments. It removes the link between a store and
// a client, while osCltCmd_DeleteClientPermissions names the client without a store.
std::int32_t osCltCmd_RemoveObjectStoreClientPermission(OSCLT_sSessionHandleType* pCommandSessionHandle,
                                                        const OSCMN_sKeyType* pObjectStoreKey,
                                                        const OSCMN_sStringType* pClientIdentifier);
// Returns client identifiers and not permission records; the details of each client come from
// osCltCmd_ListClientPermissions.
std::int32_t osCltCmd_ListObjectStoreClientPermissions(OSCLT_sSessionHandleType* pCommandSessionHandle,
                                                       const OSCMN_sKeyType* pObjectStoreKey,
                                                       std::uint32_t clientIdentifierArraySize,
                                                       OSCMN_sStringType* pClientIdentifierArray,
                                                       OSCMN_sListHandleType* pListHandle, bool* pPartialData,
                                                       std::uint32_t* pNumClientIdentifiersReturned);
// Applies through a session but names neither a store nor a client, so it is not a setting for a
// single one of them.
std::int32_t osCltCmd_SetClientPermissionsChecking(OSCLT_sSessionHandleType* pCommandSessionHandle,
                                                   bool isClientPermissionsCheckingEnabled);

// Server properties
std::int32_t osCltCmd_SetServerProperties(OSCLT_sSessionHandleType* pCommandSessionHandle,
                                          const OSCMN_sBlackoutPolicyType* pCopyJobBlackoutPolicy,
                                          const OSCMN_sThrottlePolicyType* pCopyJobThrottlePolicy,
                                          std::uint64_t originCopySessionsLimit, std::uint64_t dataSessionsLimit);
// Returns one structure, while the set call takes two policies and two limits one by one, so a
// change to one value has to pass the others along too. The two limits are adjacent 64-bit
// arguments, and swapping them compiles.
std::int32_t osCltCmd_GetServerProperties(OSCLT_sSessionHandleType* pCommandSessionHandle,
                                          OSCMN_sServerPropertiesType* pServerProperties);

// ---------------------------------------------------------------------------
// Data sessions: open and close
// ---------------------------------------------------------------------------
std::int32_t osCltData_OpenObjectDataSession(const OSCLT_sSessionLogDescriptorType* pSessionLogDescriptor,
                                             const OSCLT_sSessionOptionsType* pSessionOptions,
                                             const OSCMN_sAddressPortType* pServerAddressDataPort,
                                             const OSCMN_sCredentialsType* pClientCredentials,
                                             const OSCMN_sKeyType* pObjectStoreKey, const OSCMN_sKeyType* pObjectKey,
                                             const OSCMN_sStringType* pJobReference,
                                             OSCLT_sSessionHandleType* pDataSessionHandle,
                                             OSCMN_sServerPropertiesType* pServerProperties,
                                             OSCMN_sObjectStoreType* pObjectStore, OSCMN_sObjectType* pObject,
                                             std::uint64_t* pObjectDataJobId);
// Returns a teaming structure for the data job where the plain open returns a single 64-bit job
// id, because a teamed session is not described by one id.
std::int32_t osCltData_OpenTeamedObjectDataSession(
    const OSCLT_sSessionLogDescriptorType* pSessionLogDescriptor, const OSCLT_sSessionOptionsType* pSessionOptions,
    const OSCMN_sAddressPortType* pServerAddressDataPort, const OSCMN_sCredentialsType* pClientCredentials,
    const OSCMN_sKeyType* pObjectStoreKey, const OSCMN_sKeyType* pObjectKey, const OSCMN_sStringType* pJobReference,
    OSCLT_sSessionHandleType* pDataSessionHandle, OSCLT_sTeamMemberConnectionStatusType* pTeamMemberConnectionStatus,
    OSCMN_sServerPropertiesType* pServerProperties, OSCMN_sObjectStoreType* pObjectStore, OSCMN_sObjectType* pObject,
    OSCMN_sObjectDataJobTeamingType* pObjectDataJobTeaming);
// Joins the parameters of both opens, and teamed selects the kind. The plain job id and the
// teaming structure are both present, so a caller has to fill in the one that fits its kind. The
// status comes after teamed here but right after the handle in the teamed open.
std::int32_t osCltDataPrv_OpenObjectDataSessionInternal(
    const OSCLT_sSessionLogDescriptorType* pSessionLogDescriptor, const OSCLT_sSessionOptionsType* pSessionOptions,
    const OSCMN_sAddressPortType* pServerAddressDataPort, const OSCMN_sCredentialsType* pClientCredentials,
    const OSCMN_sKeyType* pObjectStoreKey, const OSCMN_sKeyType* pObjectKey, const OSCMN_sStringType* pJobReference,
    OSCLT_sSessionHandleType* pDataSessionHandle, OSCMN_sServerPropertiesType* pServerProperties,
    OSCMN_sObjectStoreType* pObjectStore, OSCMN_sObjectType* pObject, std::uint64_t* pObjectDataJobId, bool teamed,
    OSCLT_sTeamMemberConnectionStatusType* pTeamMemberConnectionStatus,
    OSCMN_sObjectDataJobTeamingType* pObjectDataJobTeaming);
// Hands back the data job as part of closing, when the handle is about to lose its use. As with
// command sessions, the mutex is inside the context, so no other call on the handle may still be
// running.
std::int32_t osCltData_CloseObjectDataSession(OSCLT_sSessionHandleType* pDataSessionHandle,
                                              OSCMN_sObjectDataJobType* pObjectDataJob);

// ---------------------------------------------------------------------------
// Data sessions: the calls the catalogue maps make, and section sizing
// ---------------------------------------------------------------------------
std::int32_t osCltData_SeekToReadBytes(OSCLT_sSessionHandleType* pDataSessionHandle, std::uint64_t offset,
                                       bool useLowBandwidthMode, std::uint32_t dataBufferSize);
// Carries no offset: the stream position set by osCltData_SeekToReadBytes is kept in the session,
// so successive reads depend on their order, and reads from two threads share one position.
std::int32_t osCltData_ReadBytes(OSCLT_sSessionHandleType* pDataSessionHandle, OSCMN_sBufferType* pDataBuffer);
// Also without an offset, so the place written to follows from the seek and the writes before it.
// The buffer is not const, unlike the one osCltWIPPrv_WriteToWIPFile takes.
std::int32_t osCltData_WriteBytes(OSCLT_sSessionHandleType* pDataSessionHandle, OSCMN_sBufferType* pDataBuffer);

// The rest of the byte-stream calls, and the calls that only forward to the WIP layer.
std::int32_t osCltData_SeekToWriteBytes(OSCLT_sSessionHandleType* pDataSessionHandle, std::uint64_t seekToWriteOffset,
                                        bool truncate, bool useLowBandwidthMode, std::uint32_t dataBufferSize);
// Has no bandwidth choice, unlike the plain seek, but adds a 16-bit chunk size. A wider value is
// cut silently by the conversion: 65536 would arrive as 0.
std::int32_t osCltData_SeekToWriteBytesVarFix(OSCLT_sSessionHandleType* pDataSessionHandle,
                                              std::uint64_t seekToWriteOffset, bool truncate,
                                              std::uint32_t dataBufferSize, std::uint16_t chunkSize);
// The chunker is const and the statistics are not, so the first is input and the second is filled
// in by the library. Keep the statistics storage valid while the session may still refer to it.
std::int32_t osCltDataCA_SeekToWriteBytes(OSCLT_sSessionHandleType* pDataSessionHandle, std::uint64_t seekToWriteOffset,
                                          bool truncate, bool useLowBandwidthMode, std::uint32_t dataBufferSize,
                                          const OSCLTCA_sExternalChunkerType* pExternalChunker,
                                          OSCMN_sCAStatisticsType* pCAStatistics);
// Combines the three write seeks above: the external chunker and its statistics belong to one of
// them, the chunk size to another, and the plain seek has neither.
std::int32_t osCltData_SeekToWriteBytesInternal(OSCLT_sSessionHandleType* pDataSessionHandle,
                                                std::uint64_t seekToWriteOffset, bool truncate,
                                                bool useLowBandwidthMode, std::uint32_t dataBufferSize,
                                                const OSCLTCA_sExternalChunkerType* pExternalChunker,
                                                OSCMN_sCAStatisticsType* pCAStatistics, std::uint16_t varFixChunkSize);
// Gives four separate results, among them the object's data size and the data stored, which are
// two different figures and should not be used for one another.
std::int32_t osCltData_Flush(OSCLT_sSessionHandleType* pDataSessionHandle, std::uint64_t* pObjectDataSize,
                             std::uint64_t* pObjectDataStored, OSCMN_sJobStatisticsType* pJobStatistics,
                             OSCMN_sClientPipelineStatisticsType* pClientPipelineStatistics);
// Returns a status and nothing else, so a copy that needs sizes or statistics has to get them from
// another call.
std::int32_t osCltData_Copy_Flush(OSCLT_sSessionHandleType* pDataSessionHandle);
std::int32_t osCltData_Copy_CheckWIPManifest(OSCLT_sSessionHandleType* pDataSessionHandle, bool isCopyDestination,
                                             std::uint64_t* pObjectSize);
// Takes the object offset explicitly, whereas osCltData_InsertWIPExtent has just the extent and
// leaves the position to the session.
std::int32_t osCltData_Copy_InsertWIPExtent(OSCLT_sSessionHandleType* pDataSessionHandle, std::uint64_t objectOffset,
                                            OSCMN_sExtentType* pWIPExtent);
// The last argument counts buffers, not bytes, as the numBuffers name in the matching WIP call
// shows; sizeof the array would be wrong. Being 8 bits wide it allows up to 255, and 256 would
// arrive as 0.
std::int32_t osCltData_Copy_WriteToWIPFile(OSCLT_sSessionHandleType* pDataSessionHandle,
                                           OSCMNI_sWIPExtentRecordType* pExtentRecord, std::uint64_t fileOffset,
                                           OSCMN_sBufferType* pSuppliedDataPointerArray,
                                           std::uint8_t sizeOfsuppliedDataPointerArray);
// Reads into a single buffer, although the matching write takes an array, so a scattered read
// needs one call per buffer with the file offset moved on each time.
std::int32_t osCltData_Copy_ReadFromWIPFile(OSCLT_sSessionHandleType* pDataSessionHandle,
                                            OSCMNI_sWIPExtentRecordType* pExtentRecord, std::uint64_t fileOffset,
                                            OSCMN_sBufferType* pRequestedData);
// Copies the record out to the caller instead of giving an index as the internal lookup does, so
// the caller does not need to reach into the cache, which is part of the session's own state.
std::int32_t osCltData_Copy_LocateLogicalOffsetInWIPExtentCache(OSCLT_sSessionHandleType* pDataSessionHandle,
                                                                std::uint64_t logicalOffset,
                                                                OSCMNI_sWIPExtentRecordType* pWIPExtent,
                                                                bool* pExtentRecordFound, bool* pLastRecord);
// Names the parent by its key and not by a list index, since callers of the public interface do
// not see the order of the active parent list.
std::int32_t osCltData_CheckParentWIPManifest(OSCLT_sSessionHandleType* pDataSessionHandle,
                                              const OSCMN_sKeyType* pParentObjectKey, std::uint64_t* pObjectSize);
std::int32_t osCltData_CheckWIPManifest(OSCLT_sSessionHandleType* pDataSessionHandle, std::uint64_t* pObjectSize);
std::int32_t osCltData_InsertWIPExtent(OSCLT_sSessionHandleType* pDataSessionHandle, OSCMN_sExtentType* pWIPExtent);

// Smaller of sectionSize / 700 + 1 and (maximum manifest size - 10240) / 22, in u32 arithmetic.
std::uint32_t osCltData_GetMaximumSectionChunks(std::uint32_t agreedSectionSize,
                                                std::uint32_t agreedMaximumManifestDataSize);

// ---------------------------------------------------------------------------
// Locked workers of the data calls: the caller holds the session's LibEntryMutex. The
// work-in-progress layer calls back into them (defined with the data calls).
// ---------------------------------------------------------------------------
std::int32_t osCltDataPrv_ValidateSeekToWriteBytesParams(OSCLT_sClientDataSessionContextType* pClientDataSessionContext,
                                                         std::uint64_t seekToWriteOffset, bool useLowBandwidthMode,
                                                         std::uint32_t dataBufferSize);
// Has the parameters of the internal seek but takes the context, as the lock is already held. The
// validation function above is given just the offset, bandwidth choice and buffer size, so
// truncation, chunker and chunk size are outside what it can check.
std::int32_t osCltDataPrv_SeekToWriteBytesLocked(OSCLT_sClientDataSessionContextType* pClientDataSessionContext,
                                                 std::uint64_t seekToWriteOffset, bool truncate, bool useLowBandwidthMode,
                                                 std::uint32_t dataBufferSize,
                                                 const OSCLTCA_sExternalChunkerType* pExternalChunker,
                                                 OSCMN_sCAStatisticsType* pCAStatistics, std::uint16_t varFixChunkSize);
// Lets the work-in-progress layer write while it is inside a public call. Going through
// osCltData_WriteBytes there would enter the session's serialised section a second time.
std::int32_t osCltDataPrv_WriteBytesLocked(OSCLT_sClientDataSessionContextType* pClientDataSessionContext,
                                           OSCMN_sBufferType* pSuppliedData);
// Changes the shared stream position and state, so a layer that seeks for its own use must expect
// later reads by the client to see the effect.
std::int32_t osCltDataPrv_SeekToReadBytesLocked(OSCLT_sClientDataSessionContextType* pClientDataSessionContext,
                                                std::uint64_t seekToReadOffset, bool useLowBandwidthMode,
                                                std::uint32_t dataBufferSize);
std::int32_t osCltDataPrv_ReadBytesLocked(OSCLT_sClientDataSessionContextType* pClientDataSessionContext,
                                          OSCMN_sBufferType* pRequestedData);
// Unlike the byte reads, this names what to read on each call: the extent carries the parent's
// key, so no earlier seek to an offset is implied by the arguments.
std::int32_t osCltDataPrv_ReadParentExtentLocked(OSCLT_sClientDataSessionContextType* pClientDataSessionContext,
                                                 const OSCMN_sObjectKeyExtentType* pParentObjectKeyExtent,
                                                 OSCMN_sBufferType* pRequestedData);
// Takes no offset or key, as it just chooses bandwidth and buffer size; the position comes with
// each parent extent that is read afterwards.
std::int32_t osCltDataPrv_SeekToReadParentExtentsLocked(OSCLT_sClientDataSessionContextType* pClientDataSessionContext,
                                                        bool useLowBandwidthMode, std::uint32_t dataBufferSize);

// ---------------------------------------------------------------------------
// Work in progress (WIP)
// ---------------------------------------------------------------------------
std::int32_t osCltWIP_InitWIPContext(const OSCLTTBL_sLogContextType* pLogContext, OSCLTWIP_sWIPContextType** ppWIPContext);
// Takes the address of the owner's pointer, so that the pointer itself can be changed along with
// the release. Other copies of the pointer are out of its reach and must not be used afterwards.
std::int32_t osCltWIP_FreeWIPContext(OSCLTWIP_sWIPContextType** ppWIPContext);
// The answer and the outcome are separate: a failing return code is not the same as an object that
// is not work in progress, so test the code before reading the flag.
std::int32_t osCltWIP_CheckIfWIPObject(OSCLT_sClientDataSessionContextType* pClientDataSessionContext, bool* pIsWIPObject);
// Works on an entry of pActiveParentList. The index has 64 bits, but its valid range ends at
// MaximumOpenParentsPerCloneSession minus 1, and the entry should be in use.
std::int32_t osCltWIP_CheckIfWIPParentObject(OSCLT_sClientDataSessionContextType* pClientDataSessionContext,
                                             std::uint64_t parentIndex, bool* pIsWIPObject);
std::int32_t osCltWIP_SetupWIPContext(OSCLT_sClientDataSessionContextType* pClientDataSessionContext, bool writeMode);
// Has no writeMode, unlike the setup of the session's own object: a parent is a source to read
// from while the child is the one being written.
std::int32_t osCltWIP_SetupParentWIPContext(OSCLT_sClientDataSessionContextType* pClientDataSessionContext,
                                            std::uint64_t parentIndex);
// The copy setup asks which end of the copy this is in place of a read or write mode, so the two
// flags should not be passed for one another even though both are bool.
std::int32_t osCltWIP_Copy_SetupWIPContext(OSCLT_sClientDataSessionContextType* pClientDataSessionContext,
                                           bool isCopyDestination);
std::int32_t osCltWIP_SPFlush(OSCLT_sClientDataSessionContextType* pClientDataSessionContext);

// Public calls (each in the common call frame).
std::int32_t osCltWIP_CheckWIPManifest(OSCLT_sSessionHandleType* pDataSessionHandle, std::uint64_t* pObjectSize);
// Starts from a key while the setup and check above start from an index, so the key has to be
// matched to an entry of the active parent list on the way.
std::int32_t osCltWIP_CheckParentWIPManifest(OSCLT_sSessionHandleType* pDataSessionHandle,
                                             const OSCMN_sKeyType* pParentObjectKey, std::uint64_t* pObjectSize);
std::int32_t osCltWIP_InsertWIPExtent(OSCLT_sSessionHandleType* pDataSessionHandle, const OSCMN_sExtentType* pWIPExtent);
std::int32_t osCltWIP_Copy_Flush(OSCLT_sSessionHandleType* pDataSessionHandle);
std::int32_t osCltWIP_Copy_CheckWIPManifest(OSCLT_sSessionHandleType* pDataSessionHandle, bool isCopyDestination,
                                            std::uint64_t* pObjectSize);
// Reports through two flags besides the record. Check found before using the record, and treat the
// last-record flag as a separate answer, not as a sign of a miss.
std::int32_t osCltWIP_Copy_LocateLogicalOffsetInWIPExtentCache(OSCLT_sSessionHandleType* pDataSessionHandle,
                                                               std::uint64_t logicalOffset,
                                                               OSCMNI_sWIPExtentRecordType* pExtentRecord,
                                                               bool* pFound, bool* pLastRecord);
// The record is const and so is input, typically one obtained from the lookup above, and
// fileOffset is passed separately from it.
std::int32_t osCltWIP_Copy_ReadFromWIPFile(OSCLT_sSessionHandleType* pDataSessionHandle,
                                           const OSCMNI_sWIPExtentRecordType* pExtentRecord, std::uint64_t fileOffset,
                                           OSCMN_sBufferType* pRequestedData);
// The buffers belong to a single record and offset, so they are taken as one run of data in array
// order. The count is 8 bits wide, which limits a call to 255 buffers.
std::int32_t osCltWIP_Copy_WriteToWIPFile(OSCLT_sSessionHandleType* pDataSessionHandle,
                                          const OSCMNI_sWIPExtentRecordType* pExtentRecord, std::uint64_t fileOffset,
                                          OSCMN_sBufferType* pBufferArray, std::uint8_t numBuffers);
// Marks the extent const, while the forwarding osCltData_Copy_InsertWIPExtent does not; passing it
// on is fine because adding const is an implicit conversion.
std::int32_t osCltWIP_Copy_InsertWIPExtent(OSCLT_sSessionHandleType* pDataSessionHandle, std::uint64_t objectOffset,
                                           const OSCMN_sExtentType* pWIPExtent);

// Intercepts of the byte-stream and parent-extent calls in WIP mode (LibEntryMutex held).
std::int32_t osCltWIP_InterceptSeekToWriteBytes(OSCLT_sClientDataSessionContextType* pClientDataSessionContext,
                                                std::uint64_t seekToWriteOffset, bool truncate,
                                                bool useLowBandwidthMode, std::uint32_t dataBufferSize,
                                                std::uint16_t varFixChunkSize);
// Matches osCltDataPrv_WriteBytesLocked in its arguments, so a write can be handed over unchanged.
// The seek intercept above takes no external chunker or statistics, so those cannot reach this
// layer through its arguments.
std::int32_t osCltWIP_InterceptWriteBytes(OSCLT_sClientDataSessionContextType* pClientDataSessionContext,
                                          OSCMN_sBufferType* pSuppliedData);
// Takes the same arguments as the locked read seek. As the work-in-progress layer also calls that
// worker, the handover needs a condition that ends it, or the two would call each other without
// end.
std::int32_t osCltWIP_InterceptSeekToReadBytes(OSCLT_sClientDataSessionContextType* pClientDataSessionContext,
                                               std::uint64_t seekToReadOffset, bool useLowBandwidthMode,
                                               std::uint32_t dataBufferSize);
// Fills the caller's buffer at a position kept in the session, so it depends on the seek intercept
// having run before it.
std::int32_t osCltWIP_InterceptReadBytes(OSCLT_sClientDataSessionContextType* pClientDataSessionContext,
                                         OSCMN_sBufferType* pRequestedData);
// The parent's key inside the extent decides which entry of the active parent list serves the
// read, so the parent's own context and scratch pad apply and not the session's.
std::int32_t osCltWIP_InterceptReadParentExtents(OSCLT_sClientDataSessionContextType* pClientDataSessionContext,
                                                 const OSCMN_sObjectKeyExtentType* pParentObjectKeyExtent,
                                                 OSCMN_sBufferType* pRequestedData);
// Selects a mode without naming a parent, so it applies to whichever parent extents are read next,
// not to one entry of the list.
std::int32_t osCltWIP_InterceptSeekToReadParentExtents(OSCLT_sClientDataSessionContextType* pClientDataSessionContext,
                                                       bool useLowBandwidthMode, std::uint32_t dataBufferSize);

// ---------------------------------------------------------------------------
// Catalogue-map context
// ---------------------------------------------------------------------------
std::int32_t osCltCatMap_InitCatMap(const OSCLTTBL_sLogContextType* pLogContext,
                                    OSCLTCTMAP_sCatMapContextType** ppCatMapContext);
// Both session contexts hold a pointer to such a context, so each has to release its own. The
// double pointer lets the owner's copy be cleared, which keeps a later cleanup from seeing a stale
// address.
std::int32_t osCltCatMap_FreeCatMap(OSCLTCTMAP_sCatMapContextType** ppCatMapContext);
