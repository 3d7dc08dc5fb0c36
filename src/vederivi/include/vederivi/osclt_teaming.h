// The teaming layer as the data path and the client API see it: its contexts and calls.
// Every session, teamed or not, works through a teaming context; a plain store is a team
// of one. Each call returns 0 or a negative library code; a null context or required
// argument gives -1000 unless the call says otherwise.
#pragma once

#include <cstdint>

#include "vederivi/osclt_datapath_types.h"
#include "vederivi/osclt_runtime.h"
#include "vederivi/osclt_services.h"
#include "vederivi/oscmn_types.h"

struct OSCLTCHK_sChunkingContextType;
// Used in this header just as a pointer in the section calls, so the declaration is enough and the
// teaming interface does not depend on the layout of the pipeline statistics.
struct OSCLTPLNPRV_sLowBWPipelineStatisticsType;
struct OSCLTSTATS_sClientStatsContextType;
struct OSCLTTRN_sClientTransportCmdContextType;
struct OSCLTTRN_sClientTransportDataContextType;
namespace osclt_team {
// Known here by name only. Code that deletes the crew must include the full class first: deleting
// through a pointer to an incomplete class is undefined when the class has a destructor that does
// work.
class SkipCrew;
}

// ---------------------------------------------------------------------------
// Contexts
// ---------------------------------------------------------------------------
// Teaming side of a command session; allocated by the open, freed by the close.
struct OSCLTTEAM_sClientTeamingCmdContextType {
    // Points to the log context given at open and does not own it. The separate LogContext below
    // can carry this layer's module and tag while the caller's record stays unchanged.
    const OSCLTTBL_sLogContextType* pOriginalLogContext;
    OSCLTTBL_sLogContextType LogContext;  // module OSCLTTBL_TEAMINGCOMMAND_MODULE, "TMC"
    bool TeamingMode;
    OSCMN_sKeyType TeamedObjectStoreKey;  // StringSize 0: bootstrap mode
    // Names the appliance the session was opened through. Calls that need just one exchange, such
    // as the client permission calls, go to this member and not to the whole team.
    std::uint8_t InitialTeamMemberIndex;
    OSCMN_sAddressPortType InitialTeamMemberAddressPort;
    bool FailedBootstrap;
    bool DegradedMode;
    // Bit n stands for team member n, so member 3 is 0x8. Build such masks with a 64-bit one:
    // shifting a plain int by 32 or more is undefined, and the higher members would be lost.
    std::uint64_t CreationTeamMemberBitMask;
    // The members that can be worked with now, as against those the team was created with. With a
    // creation mask of 0x7 and an online mask of 0x5, the difference 0x2 shows that member 1 is
    // missing. Fan-outs and error merging should walk the mask that fits the call, not assume that
    // the set bits are contiguous.
    std::uint64_t OnlineTeamMemberBitMask;
    // Since the options are borrowed, the record behind this pointer must outlive the session. A
    // caller must not pass options from a stack frame that ends before the close.
    const OSCLT_sSessionOptionsType* pSessionOptions;  // not owned
    // Slots are found by member index and not packed, so a member that is absent leaves a gap.
    // Check a slot before using it instead of stopping at the first empty one.
    OSCLTTRN_sClientTransportCmdContextType* pClientTransportCmdContexts[OSCMN_MAX_TEAM_MEMBERS];  // owned
    // Borrowed from the session handle, so it is valid only while that handle exists. Its type is
    // the one osCltThr_Spawner takes for its TransportErrors argument.
    std::int32_t* pSpawnerJoinerTransportErrors;  // the session handle's 64 TransportErrors
};

// Sizes an array embedded in the data context, so raising it enlarges every data session by that
// many region records, whether the session ever reads regions or not.
constexpr std::uint32_t OSCLTTEAM_MAXNUMREGIONRECORDSTOCACHE = 500;
// The mask 3 works because 4 is a power of two; a new value must be one as well, and the mask must
// change with it. Ids 5 and 9 both land in slot 1, so no more than four consecutive transactions
// may be open at once. An 8-bit id that wraps from 255 to 0 moves from slot 3 to slot 0, so the
// rotation carries on unbroken.
constexpr std::uint32_t OSCLTTEAM_MAX_SECTION_TRANSACTION_SLOTS = 4;  // slot = transaction id & 3
// Sizes both the call counts and the call durations of a data session. The two arrays are read by
// the same index, so a new metric has to extend both, which this one constant does.
constexpr std::uint32_t OSCLTTEAMDATA_API_CALL_METRICS = 28;

// Ties a parent object to the members that matter for its scratchpad. The data context holds an
// array of these next to the single mask for its own object, because a parent may have been spread
// over other members than the child.
struct OSCLTTEAM_sParentScratchPadTeamMemberBitMask {
    OSCMN_sKeyType ParentObjectKey;
    std::uint64_t ScratchPadTeamMemberBitMask;
};

// Bid session of a teamed data session.
struct OSCLTBID_sClientBidContextType {
    const OSCLTTBL_sLogContextType* pOriginalLogContext;
    OSCLTTBL_sLogContextType LogContext;  // module OSCLTTBL_BID_MODULE, "B"
    // Held by value, as are the routing properties below, so the bid session does not depend on
    // the record these settings were copied from.
    OSCMN_sBidPropertiesType BidProperties;
    OSCMN_sRoutingPropertiesType RoutingProperties;
    std::uint64_t BiddingSegmentSizeThreshold;
    // A mask and not an index, so that a bid with more than one winner can be recorded. Test it by
    // bits and do not convert it to a single member number.
    std::uint64_t LastBidWinnerTeamMemberBitMask;
    std::uint64_t LastStickyTeamMemberBitMask;
    // Sixteen bits wide, so it wraps to 0 after 65535. Any limit compared with this count has to
    // lie below that, or the comparison would not come true.
    std::uint16_t NumSegmentsSinceLastBid;
    std::uint64_t StickyLengthCounter;
    // Kept in the bid session and not in a global, so two sessions that run at once do not disturb
    // one another's value.
    std::uint64_t Random;
    std::uint64_t TeamedObjectOffset;
};

// Teaming side of a data session; allocated zeroed by the open, freed by the close.
struct OSCLTTEAM_sClientTeamingDataContextType {
    const OSCLTTBL_sLogContextType* pOriginalLogContext;
    OSCLTTBL_sLogContextType LogContext;  // module OSCLTTBL_TEAMINGDATA_MODULE, "TMD"
    // The flag is needed because the context starts zeroed and 0 is a valid descriptor. Closing
    // HashFileFD without testing it would close standard input in a session that never opened a
    // hash file.
    bool IsHashFileOpen;
    std::int32_t HashFileFD;
    bool TeamingMode;
    std::uint8_t InitialTeamMemberIndex;
    // This policy and the next two are copies held in the session. A change made to the store
    // through a command session does not reach them by itself.
    OSCMN_sTeamingPolicyType TeamingPolicy;
    OSCMN_sWritePolicyType WritePolicy;
    OSCMN_sQuotaPolicyType QuotaPolicy;
    std::uint64_t DataSegmentDuplication;
    std::uint64_t AverageChunkSize;
    bool DegradedMode;
    std::uint64_t CreationTeamMemberBitMask;
    std::uint64_t OnlineTeamMemberBitMask;
    // Guards the five fields below it, which mean nothing while it is false. Set it last when
    // filling the cache and clear it first when dropping the contents, so that a failure half way
    // does not leave old regions looking current.
    bool HaveCachedRegionInfo;
    // Separates two reasons why the cached regions stop: the data ended, or the cache did. In the
    // first case there is nothing more to fetch beyond the cached extent; in the second the next
    // part has to be asked for.
    bool CachedRegionInfoHitEOD;
    // Regions are asked for per parent object, so a lookup has to compare this key as well as the
    // extent. A match on the extent alone could give one parent's regions to another.
    OSCMN_sKeyType RegionInfoCachedForParent;
    // The number of entries in use, at most OSCLTTEAM_MAXNUMREGIONRECORDSTOCACHE. Entries from
    // this index on may be leftovers of an earlier fill.
    std::uint32_t NumCachedRegions;
    // The range the cached regions answer for. An offset outside it is a cache miss and does not
    // mean that the object has no data there.
    OSCMN_sExtentType ExtentOfCachedRegions;
    OSCLT_sTeamedObjectRegionType TeamedObjectCachedRegions[OSCLTTEAM_MAXNUMREGIONRECORDSTOCACHE];
    const OSCLT_sSessionOptionsType* pSessionOptions;
    // The same statistics context that is passed to osCltTeamData_OpenDataSession, so the
    // session's counters are shared with whoever created it.
    OSCLTSTATS_sClientStatsContextType* pClientStatsContext;
    // A bid session belongs to teamed sessions, and the context starts zeroed. Code shared with
    // plain stores must therefore test this pointer before following it.
    OSCLTBID_sClientBidContextType* pClientBidContext;
    // One buffer per member slot, here and in the next field, so that exchanges with several
    // appliances can be in progress at once without writing over one another's manifests or chunk
    // data.
    OSCMN_sBufferType TransportManifestBuffers[OSCMN_MAX_TEAM_MEMBERS];
    OSCMN_sBufferType TransportChunkDataBuffer[OSCMN_MAX_TEAM_MEMBERS];
    // Indexed by member like the buffers above, so one index selects a member's connection, its
    // manifest buffer and its chunk buffer.
    OSCLTTRN_sClientTransportDataContextType* pClientTransportDataContexts[OSCMN_MAX_TEAM_MEMBERS];  // owned
    std::int32_t* pSpawnerJoinerTransportErrors;
    // Indexed by transaction id & 3. Matching and storing a section are separate calls joined only
    // by their transaction id, so what was decided for the section has to be kept here between
    // them. Starting a fifth overlapping transaction would overwrite the first one's entry.
    std::uint64_t BidWinnerBitmasks[OSCLTTEAM_MAX_SECTION_TRANSACTION_SLOTS];
    std::uint64_t ManifestSkipperBitmasks[OSCLTTEAM_MAX_SECTION_TRANSACTION_SLOTS];
    // The session's limit on chunks in one section. Compare a section's chunk count with it before
    // indexing any array kept per chunk.
    std::uint32_t MaximumSectionChunks;
    // Has to stay within OSCLTTEAM_MAX_SECTION_TRANSACTION_SLOTS. With 5 allowed, transactions 0
    // and 4 could be open together and would share slot 0 in the per-transaction arrays.
    std::uint32_t MaximumOverlappingSectionTransactions;
    // One flag array per transaction slot, allocated apart from the context. No length is stored
    // with the pointers, so whoever changes the chunk limit must also see to the size of these
    // arrays, and the close has to release all four.
    bool* pUnmatchedChunkFlagArray[OSCLTTEAM_MAX_SECTION_TRANSACTION_SLOTS];
    OSCMNI_sKeyHashPolicyType KeyHashPolicy;
    OSCMN_sObjectStorageModeType ObjectStorageModeOnOpen;
    // A call that holds this mutex must not enter another call that takes it: an ordinary pthread
    // mutex would leave the thread waiting for itself. Work that needs no server exchange is
    // better kept outside it, as other threads of the session wait meanwhile.
    OSCLTTHREAD_CMUTEX_HANDLE ModuleEntryMutex;  // serialises the server calls of the session
    // Covers the session's own object. Masks for parent objects are found by key in the array
    // further down.
    std::uint64_t ScratchPadTeamMemberBitMask;
    // Entry i here and entry i of APICallDuration describe the same kind of call, so the mean time
    // of that kind is duration divided by count. Check the count for 0 before dividing.
    std::uint64_t APICallCount[OSCLTTEAMDATA_API_CALL_METRICS];
    std::uint64_t APICallDuration[OSCLTTEAMDATA_API_CALL_METRICS];
    // Allocated separately and searched by ParentObjectKey. Bound every scan by the entry count
    // below, as the array carries no end mark.
    OSCLTTEAM_sParentScratchPadTeamMemberBitMask* pParentScratchPadTeamMemberBitMask;
    // Entries of pParentScratchPadTeamMemberBitMask: the capability it was sized by, capped,
    // so that no later scan by a member's figure reads past it.
    std::uint32_t NumParentScratchPadTeamMemberBitMasks;
    // Skip workers kept for the session's reads: made at its first read, stopped by the close.
    osclt_team::SkipCrew* pSkipCrew;
};

// ---------------------------------------------------------------------------
// Command sessions
// ---------------------------------------------------------------------------
std::int32_t osCltTeamCmd_OpenCommandSession(const OSCLTTBL_sLogContextType* pLogContext,
                                             const OSCMN_sAddressPortType* pServerAddress,
                                             OSCLT_sCredentialsInternalType* pClientCredentialsInternal,
                                             const OSCMN_sKeyType* pTeamedObjectStoreKey, bool teamingMode,
                                             const OSCLT_sSessionOptionsType* pSessionOptions,
                                             std::int32_t* pTransportErrors,
                                             OSCLT_sTeamMemberConnectionStatusType* pTeamMemberConnectionStatus,
                                             OSCLTTEAM_sClientTeamingCmdContextType** ppTeamingCmdContext);
// Takes the address of the caller's pointer and frees what the open allocated, the member
// transports included. Other copies of the pointer are dangling afterwards, so no other thread may
// still be in a call on the session.
std::int32_t osCltTeamCmd_CloseCommandSession(OSCLTTEAM_sClientTeamingCmdContextType** ppTeamingCmdContext);
// Answers from what the session already holds, so it costs no exchange, but a change on the
// appliance after the open does not show.
std::int32_t osCltTeamCmd_GetCachedServerCapabilities(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                                      OSCMN_sServerCapabilitiesType* pReturnedServerCapabilities);
// The bound on the array parameter is not checked by the language. Provide OSCMN_MAX_TEAM_MEMBERS
// entries even for a plain store. The sockets still belong to the session, so the caller must not
// close them.
std::int32_t osCltTeamCmd_GetTransportFDs(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                          std::int32_t ReturnedTransportSocketFDs[OSCMN_MAX_TEAM_MEMBERS]);
std::int32_t osCltTeamCmd_GetServerProperties(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                              const OSCMN_sCredentialsType* pClientCredentials,
                                              const OSCMN_sStringType* pSoftwareVersion,
                                              OSCMN_sServerPropertiesType* pServerProperties);
std::int32_t osCltTeamCmd_SetServerProperties(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                              const OSCMN_sCredentialsType* pClientCredentials,
                                              const OSCMN_sBlackoutPolicyType* pCopyJobBlackoutPolicy,
                                              const OSCMN_sThrottlePolicyType* pCopyJobThrottlePolicy,
                                              std::uint64_t originCopySessionsLimit, std::uint64_t dataSessionsLimit);

// Object stores
std::int32_t osCltTeamCmd_CreateObjectStore(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                            OSCLT_sCredentialsInternalType* pClientCredentialsInternal,
                                            const OSCMN_sKeyType* pObjectStoreKey,
                                            const OSCMN_sStringType* pDescription,
                                            const OSCMN_sWritePolicyType* pWritePolicy,
                                            const OSCMN_sQuotaPolicyType* pQuotaPolicy,
                                            const OSCMN_sJobRetentionPolicyType* pJobRetentionPolicy,
                                            const OSCMN_sStorageEncryptionPolicyType* pStorageEncryptionPolicy,
                                            const OSCMN_sTeamingPolicyType* pTeamingPolicy,
                                            const OSCMN_sStringType* pDedupeStoreName);
// Differs from the create call in what can be given: just the secure-erase overwrite count and not
// the whole encryption policy, and no dedupe store name. Those other choices therefore cannot be
// changed through this call once the store exists.
std::int32_t osCltTeamCmd_ModifyObjectStore(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                            OSCLT_sCredentialsInternalType* pClientCredentialsInternal,
                                            const OSCMN_sKeyType* pObjectStoreKey,
                                            const OSCMN_sStringType* pDescription,
                                            const OSCMN_sWritePolicyType* pWritePolicy,
                                            const OSCMN_sQuotaPolicyType* pQuotaPolicy,
                                            const OSCMN_sJobRetentionPolicyType* pJobRetentionPolicy,
                                            OSCMN_eSecureEraseOverwriteCountType secureEraseOverwriteCount,
                                            const OSCMN_sTeamingPolicyType* pTeamingPolicy);
std::int32_t osCltTeamCmd_DeleteObjectStore(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                            const OSCMN_sCredentialsType* pClientCredentials,
                                            const OSCMN_sKeyType* pObjectStoreKey);
// To walk a long list, start with a blank compound handle and pass the same handle to each further
// call while pPartialData comes back true. The status array runs parallel to the store array,
// entry i describing store i, so it needs objectStoreArraySize entries too.
// pNumObjectStoresReturned says how many entries are valid.
std::int32_t osCltTeamCmd_ListObjectStores(
    OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext, const OSCMN_sCredentialsType* pClientCredentials,
    const OSCMN_sObjectStoreListFilterType* pObjectStoreListFilter, std::uint32_t objectStoreArraySize,
    OSCMN_sObjectStoreType* pObjectStoreArray,
    OSCLT_sObjectStoreTeamingListConsistencyStatusType* pObjectStoreTeamingListConsistencyStatusArray,
    OSCLT_sCompoundListHandleType* pCompoundListHandle, bool* pPartialData, std::uint32_t* pNumObjectStoresReturned);
// Takes the complete teaming policy the store is to have, not just the added members. The
// credentials are the internal form and not const, unlike the plain credentials most command calls
// take.
std::int32_t osCltTeamCmd_TeamedExpandObjectStore(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                                  OSCLT_sCredentialsInternalType* pClientCredentialsInternal,
                                                  const OSCMN_sKeyType* pObjectStoreKey,
                                                  const OSCMN_sTeamingPolicyType* pTeamingPolicy);
// Needs the team before and after, because the members to drop are the difference: from members 0,
// 1 and 2 to a policy with 0 and 2, member 1 leaves. allowTeamMembersOffline matters when an
// appliance is gone for good and cannot take part in its own removal.
std::int32_t osCltTeamCmd_TeamedContractObjectStore(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                                    OSCLT_sCredentialsInternalType* pClientCredentialsInternal,
                                                    const OSCMN_sKeyType* pObjectStoreKey,
                                                    const OSCMN_sTeamMembersType* pOriginalTeamMembers,
                                                    const OSCMN_sTeamingPolicyType* pNewTeamingPolicy,
                                                    bool allowTeamMembersOffline);

// Objects
std::int32_t osCltTeamCmd_CreateObject(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                       const OSCMN_sCredentialsType* pClientCredentials,
                                       const OSCMN_sKeyType* pObjectStoreKey, const OSCMN_sKeyType* pObjectKey,
                                       const OSCMN_sObjectStorageModeType* pObjectStorageMode,
                                       const OSCMN_sTagListType* pObjectTagList,
                                       const OSCMN_sObjectMetaType* pObjectMeta);
// Takes tags and metadata but no storage mode, so the mode given to osCltTeamCmd_CreateObject
// cannot be altered here.
std::int32_t osCltTeamCmd_ModifyObjectMeta(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                           const OSCMN_sCredentialsType* pClientCredentials,
                                           const OSCMN_sKeyType* pObjectStoreKey, const OSCMN_sKeyType* pObjectKey,
                                           const OSCMN_sTagListType* pObjectTagList,
                                           const OSCMN_sObjectMetaType* pObjectMeta);
std::int32_t osCltTeamCmd_DeleteObject(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                       const OSCMN_sCredentialsType* pClientCredentials,
                                       const OSCMN_sKeyType* pObjectStoreKey, const OSCMN_sKeyType* pObjectKey);
// Bits name team members, so adding members 2 and 3 takes a mask of 0x4 | 0x8 = 0xC. Expand the
// store first: an object cannot be spread to a member its store does not have.
std::int32_t osCltTeamCmd_TeamedExpandObject(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                             const OSCMN_sCredentialsType* pClientCredentials,
                                             const OSCMN_sKeyType* pObjectStoreKey, const OSCMN_sKeyType* pObjectKey,
                                             std::uint64_t objectExpansionBitmask);
// The mask names the members the object is to leave, not those that remain. For a team of members
// 0 to 2, passing 0x4 takes it off member 2, whereas passing 0x3 would name the other two.
// Contract the objects before the store, in the reverse of the order for expanding.
std::int32_t osCltTeamCmd_TeamedContractObject(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                               const OSCMN_sCredentialsType* pClientCredentials,
                                               const OSCMN_sKeyType* pObjectStoreKey, const OSCMN_sKeyType* pObjectKey,
                                               std::uint64_t objectContractionBitmask);
// Metadata goes to the single pObjectMetaBuffer and not into the object array, so with includeMeta
// set both the array and the buffer limit what one call can return. Continue with the same
// compound handle while pPartialData is true, and keep filter and direction unchanged, since the
// handle marks a place in that one ordering.
std::int32_t osCltTeamCmd_ListObjects(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                      const OSCMN_sCredentialsType* pClientCredentials,
                                      const OSCMN_sKeyType* pObjectStoreKey,
                                      const OSCMN_sObjectListFilterType* pObjectListFilter, bool includeMeta,
                                      bool increasingOrder, std::uint32_t objectArraySize,
                                      OSCMN_sObjectType* pObjectArray,
                                      OSCLT_sObjectTeamingListConsistencyStatusType* pObjectTeamingListConsistencyStatusArray,
                                      OSCMN_sBufferType* pObjectMetaBuffer,
                                      OSCLT_sCompoundListHandleType* pCompoundListHandle, bool* pPartialData,
                                      std::uint32_t* pNumObjectsReturned);
// Gives the count without returning objects. Others may add or delete objects before a listing
// follows, so use it as an estimate and still loop over the listing until it reports no more data.
std::int32_t osCltTeamCmd_ListObjectsCount(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                           const OSCMN_sCredentialsType* pClientCredentials,
                                           const OSCMN_sKeyType* pObjectStoreKey,
                                           const OSCMN_sObjectListFilterType* pObjectListFilter,
                                           std::uint64_t* pNumObjects);

// Jobs
std::int32_t osCltTeamCmd_ListObjectDataJobs(
    OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext, const OSCMN_sCredentialsType* pClientCredentials,
    const OSCMN_sKeyType* pObjectStoreKey, const OSCMN_sObjectDataJobListFilterType* pObjectDataJobListFilter,
    bool increasingOrder, std::uint32_t objectDataJobArraySize, OSCMN_sObjectDataJobType* pObjectDataJobArray,
    OSCLT_sObjectDataJobTeamingListConsistencyStatusType* pDataJobTeamingListConsistencyStatusArray,
    OSCLT_sCompoundListHandleType* pCompoundListHandle, bool* pPartialData, std::uint32_t* pNumObjectDataJobsReturned);
// Pass the same filter as for the listing, otherwise the count describes a different set of jobs.
std::int32_t osCltTeamCmd_ListObjectDataJobsCount(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                                  const OSCMN_sCredentialsType* pClientCredentials,
                                                  const OSCMN_sKeyType* pObjectStoreKey,
                                                  const OSCMN_sObjectDataJobListFilterType* pObjectDataJobListFilter,
                                                  std::uint64_t* pNumObjectDataJobs);
// The destination is described in full because the origin appliance has to open its own connection
// to it, which is why command port, data port and separate credentials are all needed. The
// destination offset is independent of the origin extent: 500 bytes taken from offset 1000 and
// sent to offset 0 fill bytes 0 to 499. Keep the returned id, as it is needed to cancel the job.
std::int32_t osCltTeamCmd_QueueObjectCopyJob(
    OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext, const OSCMN_sCredentialsType* pClientCredentials,
    const OSCMN_sKeyType* pOriginObjectStoreKey, const OSCMN_sKeyType* pOriginObjectKey,
    const OSCMN_sExtentType* pOriginObjectExtent, const OSCMN_sAddressType* pDestinationServerAddress,
    std::uint16_t destinationServerCommandPort, std::uint16_t destinationServerDataPort,
    const OSCLT_sCredentialsInternalType* pDestinationCredentialsInternal,
    const OSCMN_sKeyType* pDestinationObjectStoreKey, const OSCMN_sKeyType* pDestinationObjectKey,
    std::uint64_t destinationObjectOffset, const OSCMN_sStringType* pJobReference, OSCMN_IdType* pObjectCopyJobId);
// Uses a plain list handle and not a compound one. A caller that polls for progress should wait
// the time given in pSuggestedWaitPeriodBeforeNextPoll before asking again, so as not to load the
// appliance with needless listings.
std::int32_t osCltTeamCmd_ListOriginObjectCopyJobs(
    OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext, const OSCMN_sCredentialsType* pClientCredentials,
    const OSCMN_sKeyType* pOriginObjectStoreKey, const OSCMN_sObjectCopyJobListFilterType* pObjectCopyJobListFilter,
    bool increasingOrder, std::uint32_t objectCopyJobArraySize, OSCMN_sObjectCopyJobType* pObjectCopyJobArray,
    OSCMN_sListHandleType* pListHandle, bool* pPartialData, std::uint32_t* pNumObjectCopyJobsReturned,
    std::uint32_t* pSuggestedWaitPeriodBeforeNextPoll);
// The destination's view of copy jobs, looked up by destination store. It has no suggested wait
// period, so a caller that polls here must choose its own interval.
std::int32_t osCltTeamCmd_ListDestinationObjectCopyJobs(
    OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext, const OSCMN_sCredentialsType* pClientCredentials,
    const OSCMN_sKeyType* pDestinationObjectStoreKey,
    const OSCMN_sObjectCopyJobListFilterType* pObjectCopyJobListFilter, bool increasingOrder,
    std::uint32_t objectCopyJobArraySize, OSCMN_sObjectCopyJobType* pObjectCopyJobArray,
    OSCMN_sListHandleType* pListHandle, bool* pPartialData, std::uint32_t* pNumObjectCopyJobsReturned);
std::int32_t osCltTeamCmd_ListOriginObjectCopyJobsCount(
    OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext, const OSCMN_sCredentialsType* pClientCredentials,
    const OSCMN_sKeyType* pOriginObjectStoreKey, const OSCMN_sObjectCopyJobListFilterType* pObjectCopyJobListFilter,
    std::uint64_t* pNumObjectCopyJobs);
std::int32_t osCltTeamCmd_ListDestinationObjectCopyJobsCount(
    OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext, const OSCMN_sCredentialsType* pClientCredentials,
    const OSCMN_sKeyType* pDestinationObjectStoreKey,
    const OSCMN_sObjectCopyJobListFilterType* pObjectCopyJobListFilter, std::uint64_t* pNumObjectCopyJobs);
// The job is named by an id and a store key that both belong to the origin side. Do not pass an id
// from the destination listing, where the same job may have another number.
std::int32_t osCltTeamCmd_CancelOriginObjectCopyJob(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                                    const OSCMN_sCredentialsType* pClientCredentials,
                                                    const OSCMN_sKeyType* pOriginObjectStoreKey,
                                                    OSCMN_IdType originObjectCopyJobId);
std::int32_t osCltTeamCmd_CancelDestinationObjectCopyJob(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                                         const OSCMN_sCredentialsType* pClientCredentials,
                                                         const OSCMN_sKeyType* pDestinationObjectStoreKey,
                                                         OSCMN_IdType destinationObjectCopyJobId);

// Client permissions (one exchange with the initial appliance; passwords arrive hashed)
std::int32_t osCltTeamCmd_AddObjectStoreClientPermission(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                                         const OSCMN_sCredentialsType* pClientCredentials,
                                                         const OSCMN_sKeyType* pObjectStoreKey,
                                                         const OSCMN_sStringType* pClientIdentifier);
// Withdraws one client's access to one store. The client itself stays defined;
// osCltTeamCmd_DeleteClientPermissions is the call that removes it altogether.
std::int32_t osCltTeamCmd_RemoveObjectStoreClientPermission(
    OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext, const OSCMN_sCredentialsType* pClientCredentials,
    const OSCMN_sKeyType* pObjectStoreKey, const OSCMN_sStringType* pClientIdentifier);
// pClientIdentifierArray must hold clientIdentifierArraySize entries, and just the returned number
// of them is valid after the call. Keep passing the same list handle until pPartialData is false.
std::int32_t osCltTeamCmd_ListObjectStoreClientPermissions(
    OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext, const OSCMN_sCredentialsType* pClientCredentials,
    const OSCMN_sKeyType* pObjectStoreKey, std::uint32_t clientIdentifierArraySize,
    OSCMN_sStringType* pClientIdentifierArray, OSCMN_sListHandleType* pListHandle, bool* pPartialData,
    std::uint32_t* pNumClientIdentifiersReturned);
std::int32_t osCltTeamCmd_CreateClientPermissions(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                                  const OSCMN_sCredentialsType* pClientCredentials,
                                                  const OSCMN_sClientPermissionsType* pClientPermissions,
                                                  const OSCMN_sStringType* pClientPassword);
// Has no password argument, so permissions can be edited without knowing or resetting the
// password. osCltTeamCmd_ModifyClientPassword changes the password and leaves the permissions
// alone.
std::int32_t osCltTeamCmd_ModifyClientPermissions(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                                  const OSCMN_sCredentialsType* pClientCredentials,
                                                  const OSCMN_sClientPermissionsType* pClientPermissions);
std::int32_t osCltTeamCmd_DeleteClientPermissions(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                                  const OSCMN_sCredentialsType* pClientCredentials,
                                                  const OSCMN_sStringType* pClientIdentifier);
// Hashing is up to the caller: text passed here unhashed would be taken as the hash, and the
// client could then not log in with the password it was meant to have.
std::int32_t osCltTeamCmd_ModifyClientPassword(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                               const OSCMN_sCredentialsType* pClientCredentials,
                                               const OSCMN_sStringType* pClientIdentifier,
                                               const OSCMN_sStringType* pClientPassword);
std::int32_t osCltTeamCmd_ListClientPermissions(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                                const OSCMN_sCredentialsType* pClientCredentials,
                                                std::uint32_t clientPermissionsArraySize,
                                                OSCMN_sClientPermissionsType* pClientPermissionsArray,
                                                OSCMN_sListHandleType* pListHandle, bool* pPartialData,
                                                std::uint32_t* pNumClientPermissionsReturned);
// Names no store or client, so it switches checking for the appliance as a whole and not for one
// store.
std::int32_t osCltTeamCmd_SetClientPermissionsChecking(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                                       const OSCMN_sCredentialsType* pClientCredentials,
                                                       bool isClientPermissionsCheckingEnabled);

// ---------------------------------------------------------------------------
// Data sessions
// ---------------------------------------------------------------------------
std::int32_t osCltTeamData_OpenDataSession(const OSCLTTBL_sLogContextType* pLogContext,
                                           const OSCMN_sAddressPortType* pServerAddress,
                                           OSCLT_sCredentialsInternalType* pClientCredentialsInternal,
                                           const OSCMN_sKeyType* pTeamedObjectStoreKey,
                                           const OSCMN_sKeyType* pTeamedObjectKey, bool teamingMode,
                                           const OSCLT_sSessionOptionsType* pSessionOptions,
                                           OSCLTSTATS_sClientStatsContextType* pClientStatsContext,
                                           std::int32_t* pTransportErrors,
                                           OSCLT_sTeamMemberConnectionStatusType* pTeamMemberConnectionStatus,
                                           OSCLTTEAM_sClientTeamingDataContextType** ppTeamingDataContext);
// Also ends the skip workers, which use the session's contexts, so they have to be stopped before
// the transports are freed. No other thread may be in a call on the session at that point.
std::int32_t osCltTeamData_CloseDataSession(OSCLTTEAM_sClientTeamingDataContextType** ppTeamingDataContext);
// Capabilities cached at open (merged over the connected members in teaming mode).
std::int32_t osCltTeamData_GetCachedServerCapabilities(OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
                                                       OSCMN_sServerCapabilitiesType* pReturnedServerCapabilities);
std::int32_t osCltTeamData_GetTransportFDs(OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
                                           std::int32_t ReturnedTransportSocketFDs[OSCMN_MAX_TEAM_MEMBERS]);
// Returns one record even for a team, so it cannot show how the traffic was divided among the
// members.
std::int32_t osCltTeamData_GetTransportStatistics(OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
                                                  OSCMN_sTransportStatisticsType* pReturnedTransportStatistics);

// Data jobs and flush
std::int32_t osCltTeamData_StartObjectDataJob(OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
                                              const OSCMN_sCredentialsType* pClientCredentials,
                                              const OSCMN_sKeyType* pObjectStoreKey, const OSCMN_sKeyType* pObjectKey,
                                              const OSCMN_sStringType* pJobReference,
                                              OSCMN_sServerPropertiesType* pServerProperties,
                                              OSCMN_sObjectStoreType* pObjectStore, OSCMN_sObjectType* pObject,
                                              std::uint64_t* pDefaultImplicitFlushFrequency,
                                              OSCMN_IdType* pObjectDataJobId,
                                              OSCMN_sObjectDataJobTeamingType* pObjectDataJobTeaming);
// Takes no job id: it ends the job that osCltTeamData_StartObjectDataJob began on this session, so
// the start must have succeeded first. The pipeline statistics go in with the call and the
// finished job record comes back.
std::int32_t osCltTeamData_FinishObjectDataJob(OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
                                               const OSCMN_sCredentialsType* pClientCredentials,
                                               const OSCMN_sClientPipelineStatisticsType* pClientPipelineStatistics,
                                               OSCMN_sObjectDataJobType* pObjectDataJobRecord);
// Data written earlier may still be on its way when this is called, so writeOffset tells the
// appliance how far the caller has got. keepOutstandingTransactions matters for section writes,
// where several transactions can be open when the flush arrives.
std::int32_t osCltTeamData_ObjectFlush(OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
                                       const OSCMN_sCredentialsType* pClientCredentials, std::uint64_t writeOffset,
                                       const OSCMN_sClientPipelineStatisticsType* pClientPipelineStatistics,
                                       bool checkpointOnly, bool keepOutstandingTransactions,
                                       std::uint64_t* pObjectDataSize, std::uint64_t* pObjectDataStored,
                                       OSCMN_sJobStatisticsType* pJobStatistics);

// Seeks
std::int32_t osCltTeamData_ObjectSeekToWriteBytes(OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
                                                  const OSCMN_sCredentialsType* pClientCredentials,
                                                  std::uint64_t seekToWriteOffset, bool truncate,
                                                  std::uint32_t requestedDataBufferSize,
                                                  std::uint32_t* pAgreedDataBufferSize);
// The agreed size can differ from the requested one, and later reads have to keep to it. If
// 1048576 bytes are asked for and 524288 agreed, a read of the full megabyte must be split in two.
std::int32_t osCltTeamData_ObjectSeekToReadBytes(OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
                                                 const OSCMN_sCredentialsType* pClientCredentials,
                                                 std::uint64_t seekToReadOffset, std::uint32_t requestedDataBufferSize,
                                                 std::uint32_t* pAgreedDataBufferSize);
// Each of the four limits is negotiated, so use the agreed values and not the requested ones when
// sizing buffers and numbering transactions. The agreed overlap must not exceed the four
// transaction slots of the session. truncate is destructive, as it concerns data beyond the seek
// offset.
std::int32_t osCltTeamData_ObjectSeekToWriteSections(
    OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext, const OSCMN_sCredentialsType* pClientCredentials,
    std::uint64_t seekToWriteOffset, bool truncate, bool isForRawWrite, std::uint32_t requestedSectionSize,
    std::uint32_t requestedMaximumManifestDataSize, std::uint32_t requestedMaximumChunkDataSize,
    std::uint16_t requestedMaximumOverlappingSectionTransactions, std::uint32_t* pAgreedSectionSize,
    std::uint32_t* pAgreedMaximumManifestDataSize, std::uint32_t* pAgreedMaximumChunkDataSize,
    std::uint16_t* pAgreedMaximumOverlappingSectionTransactions);
// The read counterpart has no truncate argument, since it changes nothing in the object. The
// agreed limits hold for the manifest and chunk calls that follow, and a new seek can bring
// different ones.
std::int32_t osCltTeamData_ObjectSeekToReadSections(
    OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext, const OSCMN_sCredentialsType* pClientCredentials,
    std::uint64_t seekToReadOffset, bool isForRawRead, std::uint32_t requestedSectionSize,
    std::uint32_t requestedMaximumManifestDataSize, std::uint32_t requestedMaximumChunkDataSize,
    std::uint16_t requestedMaximumOverlappingSectionTransactions, std::uint32_t* pAgreedSectionSize,
    std::uint32_t* pAgreedMaximumManifestDataSize, std::uint32_t* pAgreedMaximumChunkDataSize,
    std::uint16_t* pAgreedMaximumOverlappingSectionTransactions);
// Negotiates nothing, so there are no agreed values to read back. maximumCachedParentObjectExtents
// is the caller's limit on extents for the clone calls that follow, so keep their
// cloneExtentCacheSize in line with it.
std::int32_t osCltTeamData_ObjectSeekToCloneExtents(OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
                                                    const OSCMN_sCredentialsType* pClientCredentials,
                                                    std::uint64_t seekToCloneOffset, bool truncate,
                                                    std::uint32_t maximumCachedParentObjectExtents);
// Takes no offset, unlike the other seeks, because each parent read names its own key and extent.
// Only the agreed buffer size has to be carried over to those reads.
std::int32_t osCltTeamData_ObjectSeekToReadParentExtents(OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
                                                         const OSCMN_sCredentialsType* pClientCredentials,
                                                         bool useLowBandwidthMode,
                                                         std::uint32_t requestedDataBufferSize,
                                                         std::uint32_t* pAgreedDataBufferSize);

// Bytes
std::int32_t osCltTeamData_ObjectWriteBytes(OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
                                            const OSCMN_sCredentialsType* pClientCredentials,
                                            std::uint64_t objectOffset, const OSCMN_sBufferType* pDataPayload,
                                            std::uint32_t containingBufferSize);
// containingBufferSize is the room the buffer has, which is kept apart from the payload's own
// length so that a reply cannot be taken as fitting just because the payload says so. The time
// spent finding regions is reported separately, letting the caller tell lookup time from data
// transfer. Check pPartialData before assuming the whole request was filled.
std::int32_t osCltTeamData_ObjectReadBytes(OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
                                           const OSCMN_sCredentialsType* pClientCredentials,
                                           std::uint64_t offsetBytes, bool* pPartialData,
                                           OSCMN_sBufferType* pDataPayload, std::uint32_t containingBufferSize,
                                           std::uint64_t* pTotalTimeInGetExtentRegionsCall);
// The parent must have been opened on this session with osCltTeamData_ObjectOpenParent. The extent
// is counted in the parent's own offsets and not in those of the child being read or written.
std::int32_t osCltTeamData_ObjectReadParentExtentBytes(OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
                                                       const OSCMN_sCredentialsType* pClientCredentials,
                                                       const OSCMN_sObjectKeyExtentType* pParentObjectKeyExtent,
                                                       bool* pPartialData, OSCMN_sBufferType* pDataPayload,
                                                       std::uint32_t containingBufferSize,
                                                       std::uint64_t* pTotalTimeInGetExtentRegionsCall);

// Sections
std::int32_t osCltTeamData_ObjectMatchSection(OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
                                              const OSCMN_sCredentialsType* pClientCredentials,
                                              OSCLTCHK_sChunkingContextType* pChunkingTransactionContext,
                                              std::uint8_t sectionTransactionId, std::uint64_t sectionOffsetBytes,
                                              std::uint32_t sectionSizeBytes, OSCMN_sBufferType* pTransportManifestBuffer,
                                              OSCLTBIDPRV_sPreviousOperationDetails* pPreviousOperationDetails,
                                              std::uint32_t* pNumSectionChunks, std::uint32_t* pNumUnmatchedChunks,
                                              OSCLTPLNPRV_sLowBWPipelineStatisticsType* pLowBandwidthStatistics);
// The chunk counts are those returned by the match call, so pass the same transaction id, offset
// and size as there. With overlapping transactions a reply can complete sections sent earlier,
// which is why the number stored and the last completed id come back: free buffers by these and
// not by the id just sent.
std::int32_t osCltTeamData_ObjectStoreSection(OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
                                              const OSCMN_sCredentialsType* pClientCredentials,
                                              OSCLTCHK_sChunkingContextType* pChunkingTransactionContext,
                                              std::uint8_t sectionTransactionId, std::uint64_t sectionOffsetBytes,
                                              std::uint32_t sectionSizeBytes, std::uint32_t numSectionChunks,
                                              std::uint32_t numUnmatchedChunksInSection,
                                              OSCMN_sBufferType* pChunkBuffer, std::uint8_t* pNumberOfSectionsStored,
                                              std::uint8_t* pLastCompletedSectionTransactionId,
                                              OSCLTPLNPRV_sLowBWPipelineStatisticsType* pLowBandwidthStatistics);
// The section returned can be shorter than requested, for instance when its end is moved back to a
// chunk boundary. Advance by pActualSectionSize: after asking for 8388608 bytes at offset 0 and
// getting 8380000, the next section starts at 8380000. Adding the requested size would skip the
// bytes between.
std::int32_t osCltTeamData_ObjectGetSectionManifest(
    OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext, const OSCMN_sCredentialsType* pClientCredentials,
    OSCLTCHK_sChunkingContextType* pChunkingTransactionContext, std::uint8_t sectionTransactionId,
    std::uint64_t sectionOffsetBytes, std::uint32_t sectionSizeBytes, bool alignSectionEndToChunkBoundary,
    std::uint32_t* pActualSectionSize, std::uint32_t* pNumSectionChunks, bool* pPartialData,
    OSCMN_sBufferType* pTransportManifestBuffer, OSCLTPLNPRV_sLowBWPipelineStatisticsType* pLowBandwidthStatistics);
// Second step of a section read: the caller takes the manifest from the call above, drops the
// chunks it already has and passes the rest here with the same transaction id and offset. When
// nothing is unmatched there is nothing to fetch, and the section can be built from local chunks.
std::int32_t osCltTeamData_ObjectGetSectionChunks(
    OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext, const OSCMN_sCredentialsType* pClientCredentials,
    OSCLTCHK_sChunkingContextType* pChunkingTransactionContext, std::uint8_t sectionTransactionId,
    std::uint64_t sectionOffsetBytes, std::uint32_t sectionSizeBytes, std::uint32_t unmatchedManifestArraySize,
    const OSCLT_sChunkManifestType* pUnmatchedManifestArray, OSCMN_sBufferType* pTransportManifestBuffer,
    OSCMN_sBufferType* pTransportChunkDataBuffer, OSCLTPLNPRV_sLowBWPipelineStatisticsType* pLowBandwidthStatistics);
// Regions may cover less than the requested extent, because the array is full or the data ends.
// Continue from the end of pActualTeamedObjectExtent: if 0 to 999 was asked for and the actual
// extent is 0 to 599, ask next from 600. The two partial flags are separate answers, so test both
// before treating the list as complete.
std::int32_t osCltTeamData_TeamedObjectGetExtentRegions(
    OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext, const OSCMN_sCredentialsType* pClientCredentials,
    const OSCMN_sExtentType* pTeamedObjectExtent, std::uint32_t teamedObjectRegionsArraySize,
    const OSCMN_sKeyType* pParentObjectKey, bool* pPartialData, bool* pPartialResults,
    OSCMN_sExtentType* pActualTeamedObjectExtent, std::uint32_t* pNumTeamedObjectRegions,
    OSCLT_sTeamedObjectRegionType* pTeamedObjectRegionsArray, std::uint64_t* pTotalTimeInGetExtentRegionsCall);

// Parents, clones and verification
std::int32_t osCltTeamData_ObjectOpenParent(OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
                                            const OSCMN_sCredentialsType* pClientCredentials,
                                            const OSCMN_sKeyType* pParentObjectKey, OSCMN_sObjectType* pParentObject);
// Release each parent that was opened once no more clones or parent reads need it, as an open
// parent takes a place in the session's active parent list.
std::int32_t osCltTeamData_ObjectCloseParent(OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
                                             const OSCMN_sCredentialsType* pClientCredentials,
                                             const OSCMN_sKeyType* pParentObjectKey);
// One child extent can be built from several parent extents, given in order. The three parent
// flags tell apart why a clone stopped, and pBadParentObjectKeyExtent names the extent at fault,
// so a caller can open or correct that parent and try again. Use pBytesCloned, not the requested
// length, to see how far the clone got.
std::int32_t osCltTeamData_ObjectCloneExtent(OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
                                             const OSCMN_sCredentialsType* pClientCredentials,
                                             std::uint32_t cloneExtentCacheSize,
                                             std::uint32_t numParentObjectKeyExtentRecords,
                                             const OSCMN_sObjectKeyExtentType* pParentObjectKeyExtentArray,
                                             const OSCMN_sExtentType* pChildObjectExtent, bool* pParentPartialData,
                                             bool* pParentPastExtent, bool* pParentNotOpen,
                                             std::uint64_t* pBytesCloned,
                                             OSCMN_sObjectKeyExtentType* pBadParentObjectKeyExtent);
// Returns the appliance's checksum for the extent. The caller must compute its own over exactly
// the same bytes with the same algorithm, or the two will differ although the data agrees.
std::int32_t osCltTeamData_VerifyExtent(OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
                                        const OSCMN_sCredentialsType* pClientCredentials,
                                        const OSCMN_sExtentType* pVerifyExtent, OSCMN_eChecksumAlgorithmType Algorithm,
                                        OSCMN_sVerifyChecksumType* pExtentChecksum);

// Scratchpad
std::int32_t osCltTeamData_ScratchPadWrite(OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
                                           const OSCMN_sCredentialsType* pClientCredentials, std::uint32_t recordsCount,
                                           const OSCMN_sBufferType* pRecordsPayload,
                                           std::uint32_t containingBufferSize);
// Takes an object key, which the write, sync and truncate calls do not, so it can also read the
// scratchpad of a parent. Each partition has its own starting offset in the array; to go on after
// a partial reply, move each partition's offset past the records already received.
std::int32_t osCltTeamData_ScratchPadRead(OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
                                          const OSCMN_sCredentialsType* pClientCredentials,
                                          const OSCMN_sKeyType* pObjectKey, std::uint32_t partitionOffsetArraySize,
                                          const OSCMNI_sScratchPadPartitionOffsetType* pPartitionOffsetArray,
                                          OSCMN_sBufferType* pRecordsPayload, std::uint32_t* pNumRecordsReturned,
                                          bool* pPartialData);
// pStatResponseArray comes with no capacity of its own, so give it room for at least
// partitionCount entries. Then read just pNumPartitionStatRecordsReturned of them, matching by
// partition and not by position, as fewer may come back than were asked for.
std::int32_t osCltTeamData_ScratchPadStat(OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
                                          const OSCMN_sCredentialsType* pClientCredentials,
                                          const OSCMN_sKeyType* pObjectKey, std::uint16_t partitionCount,
                                          const std::uint16_t* pPartitionIdArray,
                                          OSCMNI_sScratchPadPartitionStatType* pStatResponseArray,
                                          std::uint16_t* pNumPartitionStatRecordsReturned);
// Sync the partitions written before relying on their records after a restart; a successful write
// alone does not promise that.
std::int32_t osCltTeamData_ScratchPadSync(OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
                                          const OSCMN_sCredentialsType* pClientCredentials,
                                          std::uint16_t partitionCount, const std::uint16_t* pPartitionIdArray);
// Gives each partition an offset of its own, so several can be cut back to different points in one
// call. Records beyond those offsets are lost, so check the array with care, above all for entries
// left at 0.
std::int32_t osCltTeamData_ScratchPadTruncate(OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
                                              const OSCMN_sCredentialsType* pClientCredentials,
                                              std::uint32_t partitionOffsetArraySize,
                                              const OSCMNI_sScratchPadPartitionOffsetType* pPartitionOffsetArray);
