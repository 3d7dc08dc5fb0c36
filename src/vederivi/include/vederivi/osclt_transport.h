// Transport sessions with one appliance: their contexts and the calls the teaming layer
// makes, a command-port or data-port session per team member and one call per request.
// Every request call takes the member's transport context first and the secure-mode
// credentials record second; it returns 0 or a negative library code.
#pragma once

#include <cstdint>

#include "vederivi/osclt_datapath_types.h"
#include "vederivi/osclt_runtime.h"
#include "vederivi/osclt_services.h"
#include "vederivi/oscmn_types.h"

// Login state of a transport context.
enum OSCLTTRNPRV_ClientStateType : std::uint32_t {
    // A zero-filled context is in this state before anything assigns State, so this value has to
    // stay 0. The enum is unscoped, so its three names are visible to every file that includes
    // this header.
    PENDING_LOGIN = 0,
    // The values rise with progress, so State < LOGIN_AND_GET_COMPLETE covers both unfinished
    // states, 0 and 1. A further state has to be numbered with such comparisons in mind.
    PENDING_GET_SERVER_PROP = 1,
    LOGIN_AND_GET_COMPLETE = 2,
};

// The figure is decimal: 500000 is 24288 below 512 KiB (524288), so a frame sized at 512 KiB would
// not fit. Each data session keeps one buffer of this size, so ten open sessions hold about 5 MB.
constexpr std::uint32_t OSCLTTRN_MAX_PROTOCOL_DATA_FRAMEBUFFER_SIZE = 500000;

// Slots of a data transport's call counters.
enum OSCLTTRN_eAPICallType : std::uint32_t {
    // Each value is an index into both APICallCount and APICallDuration, so the values have to
    // stay unique and without gaps. Two names sharing one value would merge the figures of two
    // calls.
    OSCLTTRN_API_OPEN_DATA_SESSION = 0,
    OSCLTTRN_API_CLOSE_DATA_SESSION = 1,
    OSCLTTRN_API_GET_SERVER_PROPERTIES = 2,
    OSCLTTRN_API_START_OBJECT_DATA_JOB = 3,
    OSCLTTRN_API_FINISH_OBJECT_DATA_JOB = 4,
    OSCLTTRN_API_SEEK_TO_WRITE_BYTES = 5,
    OSCLTTRN_API_SEEK_TO_READ_BYTES = 6,
    OSCLTTRN_API_SEEK_TO_WRITE_SECTIONS = 7,
    OSCLTTRN_API_SEEK_TO_READ_SECTIONS = 8,
    OSCLTTRN_API_SEEK_TO_CLONE_EXTENTS = 9,
    OSCLTTRN_API_WRITE_BYTES = 10,
    OSCLTTRN_API_READ_BYTES = 11,
    OSCLTTRN_API_MATCH_SECTION = 12,
    OSCLTTRN_API_STORE_SECTION = 13,
    OSCLTTRN_API_GET_SECTION_MANIFEST = 14,
    OSCLTTRN_API_GET_SECTION_CHUNKS = 15,
    OSCLTTRN_API_CLONE_EXTENT = 16,
    OSCLTTRN_API_OPEN_PARENT = 17,
    OSCLTTRN_API_CLOSE_PARENT = 18,
    OSCLTTRN_API_FLUSH = 19,
    // The teamed calls are not one block: 20 to 25 hold six of them, while the skip of parent
    // extent bytes sits at 33. Code that treats teamed calls as a group has to test both places.
    OSCLTTRN_API_TEAMED_GET_UUID = 20,
    OSCLTTRN_API_TEAMED_MODE_SESSION = 21,
    OSCLTTRN_API_TEAMED_OBJECT_BID_SECTION = 22,
    OSCLTTRN_API_TEAMED_OBJECT_SKIP_SECTION = 23,
    OSCLTTRN_API_TEAMED_OBJECT_SKIP_BYTES = 24,
    OSCLTTRN_API_TEAMED_OBJECT_GET_EXTENT_REGIONS = 25,
    OSCLTTRN_API_SCRATCHPAD_WRITE = 26,
    OSCLTTRN_API_SCRATCHPAD_READ = 27,
    OSCLTTRN_API_SCRATCHPAD_STAT = 28,
    OSCLTTRN_API_SCRATCHPAD_SYNC = 29,
    OSCLTTRN_API_SCRATCHPAD_TRUNCATE = 30,
    // Five seeks have the values 5 to 9, but this sixth one is 31. A range test from
    // OSCLTTRN_API_SEEK_TO_WRITE_BYTES to OSCLTTRN_API_SEEK_TO_CLONE_EXTENTS therefore misses it.
    OSCLTTRN_API_SEEK_TO_READ_PARENT_EXTENTS = 31,
    OSCLTTRN_API_READ_PARENT_EXTENT_BYTES = 32,
    OSCLTTRN_API_TEAMED_SKIP_PARENT_EXTENT_BYTES = 33,
    OSCLTTRN_API_VERIFY_EXTENT = 34,
    // This is the array bound, not a call. Slots run from 0 to 34, one for each data transport
    // function except the four getters that take no credentials. A new call type takes 35 and
    // moves this to 36; without that move its index would lie past the end of both arrays.
    OSCLTTRN_API_MAXIMUM = 35,
};

// One command-port session with one appliance, allocated zero-filled by the open.
struct OSCLTTRN_sClientTransportCmdContextType {
    // A pointer to a log context held elsewhere, which has to outlive its use through this member.
    // The pointee is const, so session-specific settings go into LogContext below.
    const OSCLTTBL_sLogContextType* pOriginalLogContext;
    // Held by value, so this session can carry its own module without touching the context behind
    // pOriginalLogContext.
    OSCLTTBL_sLogContextType LogContext;  // module OSCLTTBL_TRANSPORTCOMMAND_MODULE
    OSCLTTRNPRV_ClientStateType State;
    std::uint16_t ProtocolType;           // RPC_OS_PROTOCOL
    // The 0 comes from the zero-filled allocation and means "nothing negotiated yet", not an old
    // protocol version.
    std::int32_t ProtocolVersion;         // negotiated; 0 until login
    std::int32_t ExchangeId;
    std::int32_t PayloadId;
    std::int32_t FrameErrorCounter;
    std::int32_t FrameType;
    OSCMN_sBufferType FrameBuffer;
    bool BodyAndPayloadCompressionEnabled;
    // Zero fill would leave 0 here, which is a valid descriptor on POSIX systems. The -1 therefore
    // has to be stored explicitly before a failure path can look at this field, or a cleanup could
    // close descriptor 0 of the process.
    std::int32_t SocketFD;                // -1 without a connection
    OSCMN_sAddressPortType ServerAddress;
    // Held by value beside ServerAddress, so a change to one leaves the other as it was. The open
    // call keeps a similar split: its input address is const and the resolved address goes out
    // through a separate argument.
    OSCMN_sAddressPortType OriginalServerAddress;
    // The options record belongs to whoever opened the session. It has to stay valid until the
    // session is closed, and the close must not free it.
    const OSCLT_sSessionOptionsType* pSessionOptions;  // not owned
    // The field behind osCltTrnCmd_GetCachedServerCapabilities. It is all zero until something
    // fills it, so a capability read too early looks absent.
    OSCMN_sServerCapabilitiesType ServerCapabilities;
    OSCMN_sTransportStatisticsType TransportStatistics;
    OSCLT_sInterfaceHandleType* pInterfaceHandle;
    // Zero fill gives KeyLength 0, so a context that has not been set up further reads as one
    // without secure mode.
    OSCMNI_sSecureSessionAncilliariesType secureSessionAncilliaries;  // KeyLength 0: no secure mode
    // Request calls also take a record of this type as pCredentials. Two records can therefore be
    // in play during one call, the session's own here and the one passed in, and a change to one
    // does not reach the other.
    OSCMNI_sCredentialsSecureModeType clientCredentialsSecureMode;
    // Zero fill makes this false, which agrees with KeyLength 0 above. Code that sets up secure
    // mode has to keep the two fields consistent.
    bool isSecureModeSession;
};

// One data-port session with one appliance.
struct OSCLTTRN_sClientTransportDataContextType {
    // From ResponsePayloadBuffer onwards the layout differs from the command context, so a pointer
    // to one type must not be cast to the other, although many field names are the same.
    const OSCLTTBL_sLogContextType* pOriginalLogContext;
    OSCLTTBL_sLogContextType LogContext;  // module OSCLTTBL_TRANSPORTDATA_MODULE
    OSCLTTRNPRV_ClientStateType State;
    std::uint16_t ProtocolType;           // RPD_OS_DATAJOB_PROTOCOL
    // Separate from the command context's version. The two ports use different protocol types, so
    // a feature test for a data call has to use this field and not the command session's number.
    std::int32_t ProtocolVersion;
    std::int32_t ExchangeId;
    std::int32_t PayloadId;
    std::int32_t FrameErrorCounter;
    std::int32_t FrameType;
    // One buffer serves the whole session, as do ExchangeId and PayloadId, and no lock is declared
    // beside them. Calls on the same context therefore must not overlap; parallel requests need a
    // context each.
    OSCMN_sBufferType FrameBuffer;        // OSCLTTRN_MAX_PROTOCOL_DATA_FRAMEBUFFER_SIZE, kept for the session
    // The memory stays the caller's. It must not be freed with the context, nor touched after the
    // call that lent it has returned, since the caller may reuse or release it at once.
    OSCMN_sBufferType ResponsePayloadBuffer;  // lent by the caller during a payload-receiving call
    bool BodyAndPayloadCompressionEnabled;
    std::int32_t SocketFD;
    OSCMN_sAddressPortType ServerAddress;
    OSCMN_sAddressPortType OriginalServerAddress;
    // As in the command context this is a bare pointer to const, so the options record has to
    // remain valid for as long as the session uses it.
    const OSCLT_sSessionOptionsType* pSessionOptions;
    OSCMN_sServerCapabilitiesType ServerCapabilities;
    OSCMN_sTransportStatisticsType TransportStatistics;
    // Handed in through osCltTrnData_OpenDataSession; the command open has no such argument. The
    // statistics context has to outlive the session, and closing the session must leave it intact.
    OSCLTSTATS_sClientStatsContextType* pClientStatsContext;  // not owned
    OSCLT_sInterfaceHandleType* pInterfaceHandle;
    // Indexed by OSCLTTRN_eAPICallType. The index has to be below OSCLTTRN_API_MAXIMUM, because
    // that enumerator is itself the array length and not a usable slot.
    std::uint64_t APICallCount[OSCLTTRN_API_MAXIMUM];
    // Uses the same index as APICallCount, so one enumerator has to be used for both updates of a
    // call. Overflow is no concern: 64 bits of microseconds last for more than 500000 years.
    std::uint64_t APICallDuration[OSCLTTRN_API_MAXIMUM];  // microseconds
    OSCMNI_sSecureSessionAncilliariesType secureSessionAncilliaries;
    OSCMNI_sCredentialsSecureModeType clientCredentialsSecureMode;
    bool isSecureModeSession;
};

// ---------------------------------------------------------------------------
// Command transport (command port)
// ---------------------------------------------------------------------------
std::int32_t osCltTrnCmd_OpenCommandSession(const OSCLTTBL_sLogContextType* pLogContext,
                                            const OSCMN_sAddressPortType* pServerAddress,
                                            const OSCLT_sCredentialsInternalType* pClientCredentialsInternal,
                                            const OSCLT_sSessionOptionsType* pSessionOptions,
                                            OSCLTTRN_sClientTransportCmdContextType** ppClientTransportCmdContext,
                                            OSCMN_sAddressPortType* pResolvedServerAddress);
// Takes the address of the caller's pointer, like the open, so that the caller's variable itself
// can be changed. Other copies of the pointer are not reached that way and must not be used after
// the close.
std::int32_t osCltTrnCmd_CloseCommandSession(OSCLTTRN_sClientTransportCmdContextType** ppClientTransportCmdContext);

// This getter and the next three take no credentials record, unlike the request calls. The context
// has a field for each of their answers, here ServerCapabilities, so a result is only as recent as
// the last update of that field.
std::int32_t osCltTrnCmd_GetCachedServerCapabilities(OSCLTTRN_sClientTransportCmdContextType* pContext,
                                                     OSCMN_sServerCapabilitiesType* pServerCapabilities);
// The matching field holds -1 without a connection, so check *pFD before passing it to poll or
// select. The descriptor still belongs to the session; closing it from outside would cut the
// session off.
std::int32_t osCltTrnCmd_GetFD(OSCLTTRN_sClientTransportCmdContextType* pContext, std::int32_t* pFD);
// Ask after login. Before that the field is 0, so a test such as "version below 3" would be true
// for a session that has negotiated nothing at all.
std::int32_t osCltTrnCmd_GetProtocolVersion(OSCLTTRN_sClientTransportCmdContextType* pContext, std::int32_t* pProtocolVersion);
// The figures belong to one session with one appliance. A total for a team has to be added up by
// the caller from the contexts of its members, command and data sessions alike.
std::int32_t osCltTrnCmd_GetTransportStatistics(OSCLTTRN_sClientTransportCmdContextType* pContext,
                                                OSCMN_sTransportStatisticsType* pTransportStatistics);
// The 64-bit mask has room for at most 64 separate flags, bits 0 to 63. The data-port counterpart,
// osCltTrnData_GetServerProperties, has no mask argument.
std::int32_t osCltTrnCmd_GetServerProperties(OSCLTTRN_sClientTransportCmdContextType* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                             const OSCMN_sStringType* pSoftwareVersion,
                                             std::uint64_t connectionBitMask,
                                             OSCMN_sServerPropertiesType* pServerProperties);
// Both limits go by value, so each call states a number for each of them; there is no argument
// that marks a limit as unchanged. They are neighbours of the same type, so swapping them compiles
// without a warning.
std::int32_t osCltTrnCmd_SetServerProperties(OSCLTTRN_sClientTransportCmdContextType* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                             const OSCMN_sBlackoutPolicyType* pCopyJobBlackoutPolicy,
                                             const OSCMN_sThrottlePolicyType* pCopyJobThrottlePolicy,
                                             std::uint64_t originCopySessionsLimit, std::uint64_t dataSessionsLimit);

// Object stores
std::int32_t osCltTrnCmd_CreateObjectStore(OSCLTTRN_sClientTransportCmdContextType* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                           const OSCMN_sKeyType* pObjectStoreKey, const OSCMN_sStringType* pDescription,
                                           const OSCMN_sWritePolicyType* pWritePolicy,
                                           const OSCMN_sQuotaPolicyType* pQuotaPolicy,
                                           const OSCMN_sJobRetentionPolicyType* pJobRetentionPolicy,
                                           const OSCMN_sStorageEncryptionPolicyType* pStorageEncryptionPolicy,
                                           const OSCMN_sTeamingPolicyType* pTeamingPolicy,
                                           const OSCMN_sStringType* pDedupeStoreName,
                                           OSCMN_sObjectStoreTeamingType* pObjectStoreTeaming,
                                           OSCMNI_eTeamMemberChangeType teamMemberChange);
// Unlike the create call, this one has no argument for a storage encryption policy or a dedupe
// store name. In exchange it takes the secure-erase overwrite count, which the create call does
// not list.
std::int32_t osCltTrnCmd_ModifyObjectStore(OSCLTTRN_sClientTransportCmdContextType* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                           const OSCMN_sKeyType* pObjectStoreKey, const OSCMN_sStringType* pDescription,
                                           const OSCMN_sWritePolicyType* pWritePolicy,
                                           const OSCMN_sQuotaPolicyType* pQuotaPolicy,
                                           const OSCMN_sJobRetentionPolicyType* pJobRetentionPolicy,
                                           OSCMN_eSecureEraseOverwriteCountType secureEraseOverwriteCount,
                                           const OSCMN_sTeamingPolicyType* pTeamingPolicy,
                                           OSCMN_sObjectStoreTeamingType* pObjectStoreTeaming,
                                           OSCMNI_eTeamMemberChangeType teamMemberChange);
// A context reaches one appliance, so deleting a store held by three members takes three calls,
// one on each context. If the second fails, the first has already taken effect, and the caller has
// to cope with members that differ. pObjectStoreTeaming is not const, so pass a writable record.
std::int32_t osCltTrnCmd_DeleteObjectStore(OSCLTTRN_sClientTransportCmdContextType* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                           const OSCMN_sKeyType* pObjectStoreKey,
                                           OSCMN_sObjectStoreTeamingType* pObjectStoreTeaming,
                                           OSCMNI_eTeamMemberChangeType teamMemberChange);
// Works in pages. At most objectStoreArraySize entries fit, and *pNumObjectStoresReturned tells
// how many are valid. While *pPartialData is set, call again with the same list handle: 250 stores
// read into an array of 100 take at least three calls. Entries past the returned count must not be
// read.
std::int32_t osCltTrnCmd_ListObjectStores(OSCLTTRN_sClientTransportCmdContextType* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                          const OSCMN_sObjectStoreListFilterType* pObjectStoreListFilter,
                                          std::uint32_t objectStoreArraySize, OSCMN_sObjectStoreType* pObjectStoreArray,
                                          OSCMN_sListHandleType* pListHandle, bool* pPartialData,
                                          std::uint32_t* pNumObjectStoresReturned);
// Fills the same record type that osCltTrnCmd_CreateObjectStore and osCltTrnCmd_ModifyObjectStore
// take as const input, so the result can be passed on to them, adjusted or as it is.
std::int32_t osCltTrnCmd_TeamedGetDefaultTeamingPolicy(OSCLTTRN_sClientTransportCmdContextType* pContext,
                                                       const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                                       OSCMN_sTeamingPolicyType* pTeamingPolicy);
// Produces the type that osCltTrnCmd_TeamedModeSession takes as pTeamedObjectStoreUUID. There the
// identifier is const input, so it has to be known before the session is put into teamed mode.
std::int32_t osCltTrnCmd_TeamedGetUUID(OSCLTTRN_sClientTransportCmdContextType* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                       OSCMN_sTeamingUUIDType* pUUID);
// The index is a uint8_t, so it can name at most 256 members, 0 to 255. A wider value is cut
// without an error: 256 becomes 0, which is the index of another member. Check the range before
// the call.
std::int32_t osCltTrnCmd_TeamedModeSession(OSCLTTRN_sClientTransportCmdContextType* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                           const OSCMN_sKeyType* pTeamedObjectStoreKey, std::uint8_t teamMemberIndex,
                                           const OSCMN_sTeamingUUIDType* pTeamedObjectStoreUUID,
                                           OSCMN_sObjectStoreType* pObjectStore);

// Objects
std::int32_t osCltTrnCmd_CreateObject(OSCLTTRN_sClientTransportCmdContextType* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                      const OSCMN_sKeyType* pObjectStoreKey, const OSCMN_sKeyType* pObjectKey,
                                      const OSCMN_sObjectStorageModeType* pObjectStorageMode,
                                      const OSCMN_sTagListType* pObjectTagList, const OSCMN_sObjectMetaType* pObjectMeta,
                                      OSCMN_sObjectTeamingType* pObjectTeaming,
                                      OSCMNI_eTeamMemberChangeType teamMemberChange,
                                      std::uint64_t teamedObjectExpansionSize);
// Tags and metadata travel in the same request. The storage mode and the expansion size are
// arguments of the create call alone, so this request has no place for a change to them.
std::int32_t osCltTrnCmd_ModifyObjectMeta(OSCLTTRN_sClientTransportCmdContextType* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                          const OSCMN_sKeyType* pObjectStoreKey, const OSCMN_sKeyType* pObjectKey,
                                          const OSCMN_sTagListType* pObjectTagList,
                                          const OSCMN_sObjectMetaType* pObjectMeta,
                                          OSCMN_sObjectTeamingType* pObjectTeaming,
                                          OSCMNI_eTeamMemberChangeType teamMemberChange);
// The store key and the object key have the same type, so swapped arguments compile. As with
// stores, one call covers one member, and an object spread over a team needs the call on the
// context of each member that holds it.
std::int32_t osCltTrnCmd_DeleteObject(OSCLTTRN_sClientTransportCmdContextType* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                      const OSCMN_sKeyType* pObjectStoreKey, const OSCMN_sKeyType* pObjectKey,
                                      OSCMN_sObjectTeamingType* pObjectTeaming,
                                      OSCMNI_eTeamMemberChangeType teamMemberChange);
// With metadata a page has two capacities, the entries in pObjectArray and the room in
// pObjectMetaBuffer. Fewer entries than objectArraySize therefore does not prove that the listing
// has ended; rely on *pPartialData. Keep filter and order unchanged while one list handle is in
// use, or the pages will not fit together.
std::int32_t osCltTrnCmd_ListObjects(OSCLTTRN_sClientTransportCmdContextType* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                     const OSCMN_sKeyType* pObjectStoreKey,
                                     const OSCMN_sObjectListFilterType* pObjectListFilter, bool includeMeta,
                                     bool increasingOrder, std::uint32_t objectArraySize, OSCMN_sObjectType* pObjectArray,
                                     OSCMN_sBufferType* pObjectMetaBuffer, OSCMN_sListHandleType* pListHandle,
                                     bool* pPartialData, std::uint32_t* pNumObjectsReturned);
// The count is 64 bits wide while the listing's array size is 32 bits, so do not narrow it
// unchecked. Objects can be created or deleted between this call and a listing, so use the number
// as an estimate and let the listing's own outputs end the loop.
std::int32_t osCltTrnCmd_ListObjectsCount(OSCLTTRN_sClientTransportCmdContextType* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                          const OSCMN_sKeyType* pObjectStoreKey,
                                          const OSCMN_sObjectListFilterType* pObjectListFilter,
                                          std::uint64_t* pNumObjects);

// Jobs
std::int32_t osCltTrnCmd_ListObjectDataJobs(OSCLTTRN_sClientTransportCmdContextType* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                            const OSCMN_sKeyType* pObjectStoreKey,
                                            const OSCMN_sObjectDataJobListFilterType* pObjectDataJobListFilter,
                                            bool increasingOrder, std::uint32_t objectDataJobArraySize,
                                            OSCMN_sObjectDataJobType* pObjectDataJobArray,
                                            OSCMN_sListHandleType* pListHandle, bool* pPartialData,
                                            std::uint32_t* pNumObjectDataJobsReturned);
// Takes the same filter type as osCltTrnCmd_ListObjectDataJobs, so one filter record can serve
// both calls. Order and paging have no effect on a count and are therefore not arguments here.
std::int32_t osCltTrnCmd_ListObjectDataJobsCount(OSCLTTRN_sClientTransportCmdContextType* pContext,
                                                 const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                                 const OSCMN_sKeyType* pObjectStoreKey,
                                                 const OSCMN_sObjectDataJobListFilterType* pObjectDataJobListFilter,
                                                 std::uint64_t* pNumObjectDataJobs);
// Runs on the origin's session, while the destination is described by address, two ports and its
// own credentials. Do not confuse those with pCredentials, which has the same type. Success means
// the job is queued, not that data has arrived; follow it through the returned id. An extent of
// 500 bytes sent to destination offset 2000 would fill 2000 to 2499.
std::int32_t osCltTrnCmd_QueueObjectCopyJob(
    OSCLTTRN_sClientTransportCmdContextType* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials, const OSCMN_sKeyType* pOriginObjectStoreKey,
    const OSCMN_sKeyType* pOriginObjectKey, const OSCMN_sExtentType* pOriginObjectExtent,
    const OSCMN_sAddressType* pDestinationServerAddress, std::uint16_t destinationServerCommandPort,
    std::uint16_t destinationServerDataPort, const OSCMNI_sCredentialsSecureModeType* pDestinationCredentialsSecureMode,
    const OSCMN_sKeyType* pDestinationObjectStoreKey, const OSCMN_sKeyType* pDestinationObjectKey,
    std::uint64_t destinationObjectOffset, const OSCMN_sStringType* pJobReference, OSCMN_IdType* pObjectCopyJobId);
// Besides the usual paging outputs this call returns a suggested wait. A loop that watches copy
// jobs should pause for that long between polls instead of asking again at once.
std::int32_t osCltTrnCmd_ListOriginObjectCopyJobs(
    OSCLTTRN_sClientTransportCmdContextType* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials, const OSCMN_sKeyType* pOriginObjectStoreKey,
    const OSCMN_sObjectCopyJobListFilterType* pOriginObjectCopyJobListFilter, bool increasingOrder,
    std::uint32_t originObjectCopyJobArraySize, OSCMN_sObjectCopyJobType* pOriginObjectCopyJobArray,
    OSCMN_sListHandleType* pListHandle, bool* pPartialData, std::uint32_t* pNumOriginObjectCopyJobsReturned,
    std::uint32_t* pSuggestedWaitPeriodBeforeNextPoll);
// The listing from the receiving side. It returns no suggested wait, unlike the origin listing, so
// a polling loop built on it has to choose its own pause.
std::int32_t osCltTrnCmd_ListDestinationObjectCopyJobs(
    OSCLTTRN_sClientTransportCmdContextType* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
    const OSCMN_sKeyType* pDestinationObjectStoreKey,
    const OSCMN_sObjectCopyJobListFilterType* pDestinationObjectCopyJobListFilter, bool increasingOrder,
    std::uint32_t destinationObjectCopyJobArraySize, OSCMN_sObjectCopyJobType* pDestinationObjectCopyJobArray,
    OSCMN_sListHandleType* pListHandle, bool* pPartialData, std::uint32_t* pNumDestinationObjectCopyJobsReturned);
// Shares the filter type with the origin listing. Jobs change state while they run, so a filter on
// state can give a different number a moment later.
std::int32_t osCltTrnCmd_ListOriginObjectCopyJobsCount(
    OSCLTTRN_sClientTransportCmdContextType* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials, const OSCMN_sKeyType* pOriginObjectStoreKey,
    const OSCMN_sObjectCopyJobListFilterType* pOriginObjectCopyJobListFilter, std::uint64_t* pNumOriginObjectCopyJobs);
// Both sides use the same key type and filter type, so the compiler does not notice an origin
// store key passed here; the key has to be that of the destination store.
std::int32_t osCltTrnCmd_ListDestinationObjectCopyJobsCount(
    OSCLTTRN_sClientTransportCmdContextType* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
    const OSCMN_sKeyType* pDestinationObjectStoreKey,
    const OSCMN_sObjectCopyJobListFilterType* pDestinationObjectCopyJobListFilter,
    std::uint64_t* pNumDestinationObjectCopyJobs);
// The id is the one from osCltTrnCmd_QueueObjectCopyJob or from the origin listing. The job goes
// on while this request travels, so it may already have finished when the request arrives.
std::int32_t osCltTrnCmd_CancelOriginObjectCopyJob(OSCLTTRN_sClientTransportCmdContextType* pContext,
                                                   const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                                   const OSCMN_sKeyType* pOriginObjectStoreKey,
                                                   OSCMN_IdType originObjectCopyJobId);
// Origin and destination job ids share the type OSCMN_IdType, so a mix-up compiles. Take the id
// from osCltTrnCmd_ListDestinationObjectCopyJobs and not from the queue call, whose id belongs to
// the origin side.
std::int32_t osCltTrnCmd_CancelDestinationObjectCopyJob(OSCLTTRN_sClientTransportCmdContextType* pContext,
                                                        const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                                        const OSCMN_sKeyType* pDestinationObjectStoreKey,
                                                        OSCMN_IdType destinationObjectCopyJobId);

// Client permissions
std::int32_t osCltTrnCmd_SetClientPermissionsChecking(OSCLTTRN_sClientTransportCmdContextType* pContext,
                                                      const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                                      bool isClientPermissionsCheckingEnabled);
// The password is an argument beside the permissions record. The modify call takes the same record
// without a password argument, so a later password change goes through
// osCltTrnCmd_ModifyClientPassword.
std::int32_t osCltTrnCmd_CreateClientPermissions(OSCLTTRN_sClientTransportCmdContextType* pContext,
                                                 const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                                 const OSCMN_sClientPermissionsType* pClientPermissions,
                                                 const OSCMN_sStringType* pClientPassword);
// The whole record is the input and no mask tells which members are meant to change. Start from a
// record obtained by osCltTrnCmd_ListClientPermissions and edit that, so unset members are not
// sent as if they were new values.
std::int32_t osCltTrnCmd_ModifyClientPermissions(OSCLTTRN_sClientTransportCmdContextType* pContext,
                                                 const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                                 const OSCMN_sClientPermissionsType* pClientPermissions);
// The identifier alone selects the client, so the full permissions record need not be fetched
// first.
std::int32_t osCltTrnCmd_DeleteClientPermissions(OSCLTTRN_sClientTransportCmdContextType* pContext,
                                                 const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                                 const OSCMN_sStringType* pClientIdentifier);
// Identifier and password are neighbours of the same string type. Swapped arguments compile and
// would put the password where the identifier belongs, from where it could reach logs or error
// texts.
std::int32_t osCltTrnCmd_ModifyClientPassword(OSCLTTRN_sClientTransportCmdContextType* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                              const OSCMN_sStringType* pClientIdentifier,
                                              const OSCMN_sStringType* pClientPassword);
// Pages like the store listing but takes no filter, so finding a single client means going through
// the pages until it turns up or *pPartialData is no longer set.
std::int32_t osCltTrnCmd_ListClientPermissions(OSCLTTRN_sClientTransportCmdContextType* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                               std::uint32_t clientPermissionsArraySize,
                                               OSCMN_sClientPermissionsType* pClientPermissionsArray,
                                               OSCMN_sListHandleType* pListHandle, bool* pPartialData,
                                               std::uint32_t* pNumClientPermissionsReturned);
// One call links one client to one store. Giving four clients access to three stores takes twelve
// calls, and a failure part of the way leaves the earlier links in place.
std::int32_t osCltTrnCmd_AddObjectStoreClientPermission(OSCLTTRN_sClientTransportCmdContextType* pContext,
                                                        const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                                        const OSCMN_sKeyType* pObjectStoreKey,
                                                        const OSCMN_sStringType* pClientIdentifier);
// Takes the same store and client pair as the add call. The client is named by its identifier, so
// no permissions record is needed to withdraw access.
std::int32_t osCltTrnCmd_RemoveObjectStoreClientPermission(OSCLTTRN_sClientTransportCmdContextType* pContext,
                                                           const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                                           const OSCMN_sKeyType* pObjectStoreKey,
                                                           const OSCMN_sStringType* pClientIdentifier);
// Returns client identifiers only, not permissions records. To see what a listed client may do,
// look its identifier up in the results of osCltTrnCmd_ListClientPermissions.
std::int32_t osCltTrnCmd_ListObjectStoreClientPermissions(
    OSCLTTRN_sClientTransportCmdContextType* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials, const OSCMN_sKeyType* pObjectStoreKey,
    std::uint32_t clientIdentifierArraySize, OSCMN_sStringType* pClientIdentifierArray,
    OSCMN_sListHandleType* pListHandle, bool* pPartialData, std::uint32_t* pNumClientIdentifiersReturned);

// ---------------------------------------------------------------------------
// Data transport (data port)
// ---------------------------------------------------------------------------
std::int32_t osCltTrnData_OpenDataSession(const OSCLTTBL_sLogContextType* pLogContext,
                                          const OSCMN_sAddressPortType* pServerAddress,
                                          const OSCLT_sCredentialsInternalType* pClientCredentialsInternal,
                                          const OSCLT_sSessionOptionsType* pSessionOptions,
                                          OSCLTSTATS_sClientStatsContextType* pClientStatsContext,
                                          OSCLTTRN_sClientTransportDataContextType** ppClientTransportDataContext,
                                          OSCMN_sAddressPortType* pResolvedServerAddress);
// Frame buffer, call counters and transport statistics are part of the context, so read whatever
// figures are still wanted before closing. The caller's own pointer is passed by address, as in
// the command close.
std::int32_t osCltTrnData_CloseDataSession(OSCLTTRN_sClientTransportDataContextType** ppClientTransportDataContext);

// Answers from the data session's own copy, which is separate from that of a command session with
// the same appliance.
std::int32_t osCltTrnData_GetCachedServerCapabilities(OSCLTTRN_sClientTransportDataContextType* pContext,
                                                      OSCMN_sServerCapabilitiesType* pServerCapabilities);
// A data session has a socket of its own, so an event loop that watches a member with both kinds
// of session has two descriptors to register.
std::int32_t osCltTrnData_GetFD(OSCLTTRN_sClientTransportDataContextType* pContext, std::int32_t* pFD);
std::int32_t osCltTrnData_GetProtocolVersion(OSCLTTRN_sClientTransportDataContextType* pContext, std::int32_t* pProtocolVersion);
std::int32_t osCltTrnData_GetTransportStatistics(OSCLTTRN_sClientTransportDataContextType* pContext,
                                                 OSCMN_sTransportStatisticsType* pTransportStatistics);
// The software version is input here and the properties are output. Compared with the command-port
// call there is no connection mask, so the two argument lists are not interchangeable.
std::int32_t osCltTrnData_GetServerProperties(OSCLTTRN_sClientTransportDataContextType* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                              const OSCMN_sStringType* pSoftwareVersion,
                                              OSCMN_sServerPropertiesType* pServerProperties);
std::int32_t osCltTrnData_TeamedGetUUID(OSCLTTRN_sClientTransportDataContextType* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                        OSCMN_sTeamingUUIDType* pUUID);
// Goes one level further than the command-port call: it also takes an object key and fills an
// object record, so the data session is tied to one object and not just to a store. The member
// index has the same limit of 0 to 255.
std::int32_t osCltTrnData_TeamedModeSession(OSCLTTRN_sClientTransportDataContextType* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                            const OSCMN_sKeyType* pTeamedObjectStoreKey, std::uint8_t teamMemberIndex,
                                            const OSCMN_sTeamingUUIDType* pTeamedObjectStoreUUID,
                                            const OSCMN_sKeyType* pTeamedObjectKey,
                                            OSCMN_sObjectStoreType* pObjectStore, OSCMN_sObjectType* pObject);

// Data jobs and flush
std::int32_t osCltTrnData_StartObjectDataJob(OSCLTTRN_sClientTransportDataContextType* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                             const OSCMN_sKeyType* pObjectStoreKey, const OSCMN_sKeyType* pObjectKey,
                                             const OSCMN_sStringType* pJobReference,
                                             OSCMN_sObjectDataJobTeamingType* pObjectDataJobTeaming,
                                             OSCMN_sServerPropertiesType* pServerProperties,
                                             OSCMN_sObjectStoreType* pObjectStore, OSCMN_sObjectType* pObject,
                                             std::uint64_t* pDefaultImplicitFlushFrequency,
                                             OSCMNI_sKeyHashPolicyType* pKeyHashPolicy,
                                             OSCMN_IdType* pObjectDataJobId);
// Takes no job id although the start call returned one, so the job is known by the context alone.
// Finish it on the same context that started it, and before that session is closed.
std::int32_t osCltTrnData_FinishObjectDataJob(OSCLTTRN_sClientTransportDataContextType* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                              const OSCMN_sClientPipelineStatisticsType* pClientPipelineStatistics,
                                              OSCMN_sObjectDataJobType* pObjectDataJob);
// The write offset is given by the caller, who therefore has to track how far writing has got. The
// two flags are neighbouring bools, so a swap compiles but asks for a different kind of flush.
// Size and stored amount are separate outputs because the two can differ, for instance with
// deduplicated data.
std::int32_t osCltTrnData_ObjectFlush(OSCLTTRN_sClientTransportDataContextType* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                      std::uint64_t writeOffset,
                                      const OSCMN_sClientPipelineStatisticsType* pClientPipelineStatistics,
                                      bool checkpointOnly, bool keepOutstandingTransactions,
                                      std::uint64_t* pObjectDataSize, std::uint64_t* pObjectDataStored,
                                      OSCMN_sJobStatisticsType* pJobStatistics);

// Seeks
std::int32_t osCltTrnData_ObjectSeekToWriteBytes(OSCLTTRN_sClientTransportDataContextType* pContext,
                                                 const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                                 std::uint64_t seekToWriteOffset, bool truncate,
                                                 std::uint32_t requestedDataBufferSize,
                                                 std::uint32_t* pAgreedDataBufferSize);
// Use the agreed size, not the requested one, to plan the reads that follow. If 4 MiB is requested
// and 1 MiB agreed, reading 16 MiB takes 16 calls instead of 4. There is no truncate flag, since a
// read leaves the object's length alone.
std::int32_t osCltTrnData_ObjectSeekToReadBytes(OSCLTTRN_sClientTransportDataContextType* pContext,
                                                const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                                std::uint64_t seekToReadOffset, std::uint32_t requestedDataBufferSize,
                                                std::uint32_t* pAgreedDataBufferSize);
// Four limits are requested and four agreed values come back in the same order; size buffers by
// the agreed ones. Section transaction ids are uint8_t while the overlap limit is uint16_t, so at
// most 256 transactions in flight can have distinct ids, even if a larger number were agreed.
std::int32_t osCltTrnData_ObjectSeekToWriteSections(
    OSCLTTRN_sClientTransportDataContextType* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials, std::uint64_t seekToWriteOffset,
    bool truncate, bool isForRawWrite, std::uint32_t requestedSectionSize,
    std::uint32_t requestedMaximumManifestDataSize, std::uint32_t requestedMaximumChunkDataSize,
    std::uint16_t requestedMaximumOverlappingSectionTransactions, std::uint32_t* pAgreedSectionSize,
    std::uint32_t* pAgreedMaximumManifestDataSize, std::uint32_t* pAgreedMaximumChunkDataSize,
    std::uint16_t* pAgreedMaximumOverlappingSectionTransactions);
// The agreed manifest size bounds what osCltTrnData_ObjectGetSectionManifest delivers, and the
// agreed chunk size does the same for osCltTrnData_ObjectGetSectionChunks. Finish this seek before
// allocating the receive buffers for either.
std::int32_t osCltTrnData_ObjectSeekToReadSections(
    OSCLTTRN_sClientTransportDataContextType* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials, std::uint64_t seekToReadOffset,
    bool isForRawRead, std::uint32_t requestedSectionSize, std::uint32_t requestedMaximumManifestDataSize,
    std::uint32_t requestedMaximumChunkDataSize, std::uint16_t requestedMaximumOverlappingSectionTransactions,
    std::uint32_t* pAgreedSectionSize, std::uint32_t* pAgreedMaximumManifestDataSize,
    std::uint32_t* pAgreedMaximumChunkDataSize, std::uint16_t* pAgreedMaximumOverlappingSectionTransactions);
// The limit on cached parent extents goes one way: there is no agreed value to read back, unlike
// the sizes in the byte and section seeks.
std::int32_t osCltTrnData_ObjectSeekToCloneExtents(OSCLTTRN_sClientTransportDataContextType* pContext,
                                                   const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                                   std::uint64_t seekToCloneOffset, bool truncate,
                                                   std::uint32_t maximumCachedParentObjectExtents);
// The only seek without an offset. The position comes later, because each
// osCltTrnData_ObjectReadParentExtentBytes call names its own parent key and extent.
std::int32_t osCltTrnData_ObjectSeekToReadParentExtents(OSCLTTRN_sClientTransportDataContextType* pContext,
                                                        const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                                        bool useLowBandwidthMode,
                                                        std::uint32_t requestedDataBufferSize,
                                                        std::uint32_t* pAgreedDataBufferSize);

// Bytes
std::int32_t osCltTrnData_ObjectWriteBytes(OSCLTTRN_sClientTransportDataContextType* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                           std::uint64_t offset, const OSCMN_sBufferType* pDataPayload,
                                           std::uint32_t containingBufferSize);
// A partial read is not an error. Continue behind the bytes received: a read at 1000 that delivers
// 300 goes on at 1300. containingBufferSize describes the memory around the payload, so it must
// not be smaller than the payload and must not exceed what is really allocated.
std::int32_t osCltTrnData_ObjectReadBytes(OSCLTTRN_sClientTransportDataContextType* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                          std::uint64_t offset, bool* pPartialData, OSCMN_sBufferType* pDataPayload,
                                          std::uint32_t containingBufferSize);
// Key and extent arrive together in one record, so successive calls can read from different
// parents without another seek. A partial result has to be continued with a shortened extent.
std::int32_t osCltTrnData_ObjectReadParentExtentBytes(OSCLTTRN_sClientTransportDataContextType* pContext,
                                                      const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                                      const OSCMN_sObjectKeyExtentType* pParentObjectKeyExtent,
                                                      bool* pPartialData, OSCMN_sBufferType* pDataPayload,
                                                      std::uint32_t containingBufferSize);
// Carries a range and no payload. The size is 32 bits wide, so one call covers less than 4 GiB and
// a skip of 10 GiB has to be split into at least three, each with its own offset.
std::int32_t osCltTrnData_TeamedObjectSkipBytes(OSCLTTRN_sClientTransportDataContextType* pContext,
                                                const OSCMNI_sCredentialsSecureModeType* pCredentials, std::uint64_t skipOffset,
                                                std::uint32_t skipSize, bool* pPartialData);
// The counterpart of osCltTrnData_ObjectReadParentExtentBytes without a payload. It takes the same
// record type, so a caller can describe the range once and then choose between reading and
// skipping.
std::int32_t osCltTrnData_TeamedObjectSkipParentExtentBytes(OSCLTTRN_sClientTransportDataContextType* pContext,
                                                            const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                                            const OSCMN_sObjectKeyExtentType* pParentObjectKeyExtent,
                                                            bool* pPartialData);

// Sections
std::int32_t osCltTrnData_ObjectMatchSection(
    OSCLTTRN_sClientTransportDataContextType* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials, std::uint8_t sectionTransactionId,
    std::uint64_t sectionOffset, std::uint32_t sectionSize, std::uint32_t numSectionChunks,
    std::uint8_t manifestDataVersion, const OSCMN_sBufferType* pSectionManifest,
    std::uint32_t sectionManifestContainingBufferSize, std::uint8_t* pEchoedSectionTransactionId,
    std::uint32_t* pNumUnmatchedChunks, std::uint8_t* pUnmatchedManifestDataVersion,
    OSCMN_sBufferType* pUnmatchedManifest);
// Follows the match call, whose reply tells which chunks are missing. The section's missing chunks
// and those in this payload are counted separately, so one section can span several calls: 120
// missing chunks at 50 per payload go as 50, 50 and 20. Compare the echoed id with the one sent;
// the last completed id may belong to an earlier section.
std::int32_t osCltTrnData_ObjectStoreSection(
    OSCLTTRN_sClientTransportDataContextType* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials, std::uint8_t sectionTransactionId,
    std::uint64_t sectionOffset, std::uint32_t sectionSize, std::uint32_t numSectionChunks,
    std::uint32_t numUnmatchedChunksInSection, std::uint32_t numUnmatchedChunksInPayload,
    std::uint8_t chunkDataVersion, bool allChunksProvided, const OSCMN_sBufferType* pChunkData,
    std::uint32_t chunkDataContainingBufferSize, std::uint8_t* pEchoedSectionTransactionId,
    std::uint8_t* pNumberOfSectionsStored, std::uint8_t* pLastCompletedSectionTransactionId);
// With alignment to a chunk boundary the section can end elsewhere than requested. Step by
// *pActualSectionSize: if 1000000 bytes are asked for at offset 0 and 990000 are returned, the
// next section starts at 990000. Stepping by the requested size would leave a gap of 10000 bytes.
std::int32_t osCltTrnData_ObjectGetSectionManifest(
    OSCLTTRN_sClientTransportDataContextType* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials, std::uint8_t sectionTransactionId,
    std::uint64_t sectionOffset, std::uint32_t sectionSize, bool alignSectionEndToChunkBoundary,
    std::uint8_t* pEchoedSectionTransactionId, std::uint32_t* pActualSectionSize, std::uint32_t* pNumSectionChunks,
    std::uint8_t* pManifestDataVersion, bool* pPartialData, OSCMN_sBufferType* pManifestPayload);
// Second step of a section read: the manifest call shows what the section consists of, and this
// call sends back the part whose chunks the client lacks. Compare *pNumChunksReturned with
// numUnmatchedChunks, as one payload may not hold them all, and pass on the manifest version
// received earlier so both sides read the manifest alike.
std::int32_t osCltTrnData_ObjectGetSectionChunks(
    OSCLTTRN_sClientTransportDataContextType* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials, std::uint8_t sectionTransactionId,
    std::uint64_t sectionOffset, std::uint32_t sectionSize, std::uint32_t numUnmatchedChunks,
    std::uint8_t manifestDataVersion, bool allChunksRequested, const OSCMN_sBufferType* pUnmatchedManifest,
    std::uint32_t unmatchedManifestContainingBufferSize, std::uint8_t* pEchoedSectionTransactionId,
    std::uint32_t* pNumChunksReturned, std::uint8_t* pChunkDataVersion, OSCMN_sBufferType* pChunkDataPayload);
// The reply counts matches, the opposite of osCltTrnData_ObjectMatchSection. If 8 key chunks are
// sent, a 3 here means three were found, while a 3 from the match call means three are missing.
// The bid space statistics give the caller a second measure for comparing the members' replies.
std::int32_t osCltTrnData_TeamedObjectBidSection(
    OSCLTTRN_sClientTransportDataContextType* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials, std::uint8_t sectionTransactionId,
    std::uint64_t sectionOffset, std::uint32_t sectionSize, std::uint32_t numKeyChunks, std::uint32_t numKeyHashBytes,
    std::uint8_t manifestDataVersion, const OSCMN_sBufferType* pKeyManifest,
    std::uint32_t keyManifestContainingBufferSize, OSCMNI_sBidSpaceStatisticsType* pBidSpaceStatistics,
    std::uint8_t* pEchoedSectionTransactionId, std::uint32_t* pNumMatchedKeyChunks,
    std::uint8_t* pMatchedManifestDataVersion, OSCMN_sBufferType* pMatchedManifest);
// Sends no manifest and no chunks but returns the same three completion outputs as
// osCltTrnData_ObjectStoreSection. The caller can therefore track transaction ids in the same way
// whether a member stores a section or skips it.
std::int32_t osCltTrnData_TeamedObjectSkipSection(OSCLTTRN_sClientTransportDataContextType* pContext,
                                                  const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                                  std::uint8_t sectionTransactionId, std::uint64_t sectionOffset,
                                                  std::uint32_t sectionSize, bool isLastTransactionPhase,
                                                  std::uint8_t* pEchoedSectionTransactionId,
                                                  std::uint8_t* pNumberOfSectionsStored,
                                                  std::uint8_t* pLastCompletedSectionTransactionId);
// Two separate flags report incompleteness, so test both and not just one. The extent really
// covered comes back in *pActualExtent; a following call has to start at its end and not at the
// end of the requested one. The array needs room for regionArraySize entries, of which
// *pNumRegions are valid.
std::int32_t osCltTrnData_TeamedObjectGetExtentRegions(
    OSCLTTRN_sClientTransportDataContextType* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials, const OSCMN_sExtentType* pExtent,
    std::uint32_t regionArraySize, const OSCMN_sKeyType* pParentObjectKey, bool* pBlankParent, bool* pPartialData,
    bool* pPartialResults, OSCMN_sExtentType* pActualExtent, std::uint32_t* pNumRegions,
    OSCMNI_sTeamMemberObjectRegionType* pRegionArray);

// Parents and clones
std::int32_t osCltTrnData_ObjectOpenParent(OSCLTTRN_sClientTransportDataContextType* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                           const OSCMN_sKeyType* pParentObjectKey, OSCMN_sObjectType* pParentObject);
// Open and close are matched by the parent's key, as the open returns an object record and no
// handle. Close a parent after the last clone that uses it; a clone reports a parent that is not
// open through *pParentNotOpen.
std::int32_t osCltTrnData_ObjectCloseParent(OSCLTTRN_sClientTransportDataContextType* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                            const OSCMN_sKeyType* pParentObjectKey);
// Maps several parent extents onto one child extent. The parents have to be opened first. Problems
// with them have outputs of their own, three flags and the record at fault, so look at those and
// at *pBytesCloned besides the return code before advancing in the child object.
std::int32_t osCltTrnData_ObjectCloneExtent(OSCLTTRN_sClientTransportDataContextType* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                            std::uint32_t numParentObjectKeyExtentRecords,
                                            const OSCMN_sObjectKeyExtentType* pParentObjectKeyExtentArray,
                                            const OSCMN_sExtentType* pChildObjectExtent, bool* pParentPartialData,
                                            bool* pParentPastExtent, bool* pParentNotOpen,
                                            std::uint64_t* pBytesCloned,
                                            OSCMN_sObjectKeyExtentType* pBadParentObjectKeyExtent);
// The checksum is an output, so comparing it is up to the caller. The comparison means something
// only against a value computed with the same algorithm over exactly the same extent.
std::int32_t osCltTrnData_VerifyExtent(OSCLTTRN_sClientTransportDataContextType* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                       const OSCMN_sExtentType* pVerifyExtent, OSCMN_eChecksumAlgorithmType algorithm,
                                       OSCMN_sVerifyChecksumType* pExtentChecksum);

// Scratchpad
std::int32_t osCltTrnData_ScratchPadWrite(OSCLTTRN_sClientTransportDataContextType* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                          std::uint32_t recordCount, const OSCMN_sBufferType* pRecordsPayload,
                                          std::uint32_t containingBufferSize);
// Names its object by key, which the write, sync and truncate calls do not; those depend on the
// state of the session. Each array entry gives one partition and its start, and the records of all
// requested partitions share a single payload, so a full buffer shows up as partial data.
std::int32_t osCltTrnData_ScratchPadRead(OSCLTTRN_sClientTransportDataContextType* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                         const OSCMN_sKeyType* pObjectKey, std::uint32_t partitionOffsetArraySize,
                                         const OSCMNI_sScratchPadPartitionOffsetType* pPartitionOffsetArray,
                                         OSCMN_sBufferType* pRecordsPayload, std::uint32_t* pNumRecordsReturned,
                                         bool* pPartialData);
// The response array has no size argument of its own, so it needs room for partitionCount entries.
// Read just the first *pNumPartitionStatRecordsReturned of them, as fewer may come back than were
// asked for.
std::int32_t osCltTrnData_ScratchPadStat(OSCLTTRN_sClientTransportDataContextType* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                         const OSCMN_sKeyType* pObjectKey, std::uint16_t partitionCount,
                                         const std::uint16_t* pPartitionIdArray,
                                         OSCMNI_sScratchPadPartitionStatType* pStatResponseArray,
                                         std::uint16_t* pNumPartitionStatRecordsReturned);
// Takes partition ids without offsets, so a sync applies to whole partitions. pPartitionIdArray
// has to hold at least partitionCount ids, at most 65535.
std::int32_t osCltTrnData_ScratchPadSync(OSCLTTRN_sClientTransportDataContextType* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                         std::uint16_t partitionCount, const std::uint16_t* pPartitionIdArray);
// Each entry pairs a partition with its own offset, so one call can cut several partitions at
// different points. The array size counts such pairs and is 32 bits wide, unlike the 16-bit
// partition count of the sync and stat calls.
std::int32_t osCltTrnData_ScratchPadTruncate(OSCLTTRN_sClientTransportDataContextType* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                             std::uint32_t partitionOffsetArraySize,
                                             const OSCMNI_sScratchPadPartitionOffsetType* pPartitionOffsetArray);
