// Inside of the teaming layer: its log lines, the member fan-out, each member's credentials
// record and the field rules by which the members' records become one.
#pragma once

#include <cstdint>
#include <cstring>

#include "vederivi/osclt_errors.h"
#include "vederivi/osclt_runtime.h"
#include "vederivi/osclt_services.h"
#include "vederivi/osclt_teaming.h"
#include "vederivi/osclt_transport.h"
#include "vederivi/oscmn_types.h"

// Needs a kSrc visible where the macro is expanded, as team_properties.cpp has in its unnamed
// namespace. __func__ and __LINE__ expand at the place of use, so the line names the calling
// function. Unlike TEAM_LOG_AT it does not ask first whether the level is enabled.
#define TEAM_LOG_ERROR(pLogContext, ...) \
    osCltTbl_Log((pLogContext), OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__, __VA_ARGS__)
// Asks first whether the level will be logged, so the format arguments are not evaluated when it
// is off; they must not carry side effects the caller relies on. The do/while wrapper makes the
// macro one statement, so it can stand in an unbraced if with an else after it.
#define TEAM_LOG_AT(pLogContext, level, ...)                                             \
    do {                                                                                 \
        if (OSCLT_CHECK_WILL_LOG((pLogContext), (level)))                                \
            osCltTbl_Log((pLogContext), (level), kSrc, __func__, __LINE__, __VA_ARGS__); \
    } while (0)
// Passes the including file's kSrc to the runtime's own macro. Where the status is also to be
// returned in the same expression, use TEAM_FAIL, which goes through goto_line and yields the
// status.
#define TEAM_LOG_FAIL(pLogContext, status) OSCLT_LOG_GOTO((pLogContext), kSrc, (status))
// The failure line of a status, naming the calling function; gives the status back.
#define TEAM_FAIL(pLogContext, status) osclt_team::goto_line(kSrc, __func__, __LINE__, (pLogContext), (status))

// Calls of the teaming layer that only the layer itself (and its tests) use.
std::int32_t osCltTeamPrv_MergeErrorNum(const OSCLTTBL_sLogContextType* pLogContext, std::uint64_t bitMaskOfTeamMembers,
                                        const std::int32_t* pMergeFromErrorNum, std::int32_t* pMergeToErrorNum);
// Sets of members travel through these calls as 64-bit masks in which bit i stands for member
// index i, the layout in_set reads. Members 0 and 3 make the mask 9.
std::uint64_t osCltTeamCmdPrv_MakeBitMaskOfTeamMembers(const OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext);

using OSCLTTEAMPRV_NeedToUpdateLeft = bool (*)(std::uint64_t current, std::uint64_t candidate);
// Has the shape of OSCLTTEAMPRV_NeedToUpdateLeft, so it can be handed to osCltTeamPrv_MergeUInt64
// as its rule. The argument order matters: the value held so far comes first, the candidate
// second.
bool osCltTeamPrv_MergeUInt64KeepLowest(std::uint64_t current, std::uint64_t candidate);
bool osCltTeamPrv_MergeUInt64KeepHighest(std::uint64_t current, std::uint64_t candidate);
// The rule is a parameter, so one walk over the members can serve several ways of merging. The
// source is an array of plain values and the result a single one.
std::int32_t osCltTeamPrv_MergeUInt64(const OSCLTTBL_sLogContextType* pLogContext,
                                      OSCLTTEAMPRV_NeedToUpdateLeft needToUpdateLeft, std::uint64_t bitMaskOfTeamMembers,
                                      const std::uint64_t* pMergeFromUInt64, std::uint64_t* pMergeToUInt64);
// pMergeFromServerCapabilities points to an array indexed by member.
// osCltTeamCmdPrv_GetTeamedCachedServerCapabilities zeroes such an array, fills the records of the
// members that answered and passes a set with just their bits, so the set says which records hold
// data.
std::int32_t osCltTeamPrv_MergeServerCapabilities(const OSCLTTBL_sLogContextType* pLogContext,
                                                  std::uint8_t preferredTeamMemberIndex,
                                                  std::uint64_t bitMaskOfTeamMembers,
                                                  const OSCMN_sServerCapabilitiesType* pMergeFromServerCapabilities,
                                                  OSCMN_sServerCapabilitiesType* pMergeToServerCapabilities);
// Stride: bytes from one member's record to the next (the record may sit in a larger one).
std::int32_t osCltTeamPrv_MergeServerCapabilitiesInternal(const OSCLTTBL_sLogContextType* pLogContext,
                                                          std::uint8_t preferredTeamMemberIndex,
                                                          std::uint64_t bitMaskOfTeamMembers,
                                                          const OSCMN_sServerCapabilitiesType* pMergeFromServerCapabilities,
                                                          OSCMN_sServerCapabilitiesType* pMergeToServerCapabilities,
                                                          std::size_t stride);
// The caller chooses the preferred member. osCltTeamCmdPrv_GetTeamedServerProperties passes the
// lowest member of the set and rules out kNoMember beforehand. The source array is indexed by
// member, so it has gaps where the set has none.
std::int32_t osCltTeamPrv_MergeServerProperties(const OSCLTTBL_sLogContextType* pLogContext,
                                                std::uint8_t preferredTeamMemberIndex,
                                                std::uint64_t bitMaskOfTeamMembers,
                                                const OSCMN_sServerPropertiesType* pMergeFromServerProperties,
                                                OSCMN_sServerPropertiesType* pMergeToServerProperties);
// The original list is const and the resolved one is a separate record, so a caller can keep the
// names as configured next to the result.
std::int32_t osCltTeamPrv_ResolveTeamMembers(const OSCLTTBL_sLogContextType* pLogContext,
                                             const OSCMN_sTeamMembersType* pTeamMembersOriginal,
                                             OSCMN_sTeamMembersType* pTeamMembersResolved,
                                             const OSCMN_sAddressType* pSampleAddress);
// Follows the same pattern for a whole teaming policy: const input, separate output and a sample
// address.
std::int32_t osCltTeamPrv_ResolveTeamingPolicyFQDNs(const OSCLTTBL_sLogContextType* pLogContext,
                                                    const OSCMN_sTeamingPolicyType* pTeamingPolicyOriginal,
                                                    OSCMN_sTeamingPolicyType* pTeamingPolicyResolved,
                                                    const OSCMN_sAddressType* pSampleAddress);
// The bool is the answer and the index comes back through the pointer, so test the bool before
// using the index.
bool osCltTeamPrv_FindServerInTeamMemberArray(const OSCLTTBL_sLogContextType* pLogContext,
                                              const OSCMN_sAddressType* pAddress, std::uint16_t PortNumber,
                                              bool UsingCommandPort, const OSCMN_sTeamMemberType* TeamMemberArray,
                                              std::uint8_t* foundTeamMemberIndex);
// Works on the members' single records, since a merged record has one serial number left.
// osCltTeamCmdPrv_GetMergedServerProperties runs it on request and passes a failure on to its
// caller.
std::int32_t osCltTeamPrv_CheckTeamSerialNumbersAreUnique(const OSCLTTBL_sLogContextType* pLogContext,
                                                          std::uint64_t bitMaskOfTeamMembers,
                                                          const OSCMN_sServerPropertiesType* ServerProperties);
// The verdict on the clocks comes back through pTimeUTCWithinTolerance, apart from the status.
// osCltTeamCmdPrv_GetMergedServerProperties takes the permitted spread from the session option
// TeamMemberUTCSpreadThresholdSeconds.
std::int32_t osCltTeamPrv_ValidateTeamMemberUTCTimeStamps(const OSCLTTBL_sLogContextType* pLogContext,
                                                          std::uint64_t bitMaskOfTeamMembers,
                                                          const OSCMN_sServerPropertiesType* ServerProperties,
                                                          std::uint32_t permittedSpreadSeconds,
                                                          bool* pTimeUTCWithinTolerance);

// Statistics merges: the array form takes 64 records, the ViaPointers form 64 pointers.
std::int32_t osCltTeamPrv_MergeTransportStatisticsViaPointers(
    const OSCLTTBL_sLogContextType* pLogContext, std::uint8_t preferredTeamMemberIndex, bool ifClientMerge,
    std::uint64_t bitMaskOfTeamMembers, const OSCMN_sTransportStatisticsType* const* pMergeFromTransportStatistics,
    OSCMN_sTransportStatisticsType* pMergeToTransportStatistics);
// The array form needs the records side by side, one per member index. Records that lie scattered
// or inside larger structures go through the ViaPointers form, whose pointer array is indexed the
// same way.
std::int32_t osCltTeamPrv_MergeTransportStatistics(const OSCLTTBL_sLogContextType* pLogContext,
                                                   std::uint8_t preferredTeamMemberIndex,
                                                   std::uint64_t bitMaskOfTeamMembers,
                                                   const OSCMN_sTransportStatisticsType* pMergeFromTransportStatistics,
                                                   OSCMN_sTransportStatisticsType* pMergeToTransportStatistics);
// The server's scratch-pad record is a type of its own, different from the client's
// OSCMN_sClientScratchPadStatisticsType that the osCltTeamPrv_MergeScratchPadStatistics pair
// takes; the two pairs are not interchangeable.
std::int32_t osCltTeamPrv_MergeServerScratchPadStatisticsViaPointers(const OSCLTTBL_sLogContextType* pLogContext,
    std::uint8_t preferredTeamMemberIndex, std::uint64_t bitMaskOfTeamMembers, const OSCMN_sServerScratchPadStatisticsType* const* pMergeFrom, OSCMN_sServerScratchPadStatisticsType* pMergeTo);
std::int32_t osCltTeamPrv_MergeServerScratchPadStatistics(const OSCLTTBL_sLogContextType* pLogContext,
    std::uint8_t preferredTeamMemberIndex, std::uint64_t bitMaskOfTeamMembers, const OSCMN_sServerScratchPadStatisticsType* pMergeFrom, OSCMN_sServerScratchPadStatisticsType* pMergeTo);
std::int32_t osCltTeamPrv_MergeScratchPadStatisticsViaPointers(const OSCLTTBL_sLogContextType* pLogContext,
    std::uint8_t preferredTeamMemberIndex, std::uint64_t bitMaskOfTeamMembers, const OSCMN_sClientScratchPadStatisticsType* const* pMergeFrom, OSCMN_sClientScratchPadStatisticsType* pMergeTo);
std::int32_t osCltTeamPrv_MergeScratchPadStatistics(const OSCLTTBL_sLogContextType* pLogContext,
    std::uint8_t preferredTeamMemberIndex, std::uint64_t bitMaskOfTeamMembers, const OSCMN_sClientScratchPadStatisticsType* pMergeFrom, OSCMN_sClientScratchPadStatisticsType* pMergeTo);
std::int32_t osCltTeamPrv_MergeCallbackStatisticsViaPointers(const OSCLTTBL_sLogContextType* pLogContext,
    std::uint8_t preferredTeamMemberIndex, std::uint64_t bitMaskOfTeamMembers, const OSCMN_sCallbackStatisticsType* const* pMergeFrom, OSCMN_sCallbackStatisticsType* pMergeTo);
std::int32_t osCltTeamPrv_MergeCallbackStatistics(const OSCLTTBL_sLogContextType* pLogContext,
    std::uint8_t preferredTeamMemberIndex, std::uint64_t bitMaskOfTeamMembers, const OSCMN_sCallbackStatisticsType* pMergeFrom, OSCMN_sCallbackStatisticsType* pMergeTo);
std::int32_t osCltTeamPrv_MergeCAStatisticsViaPointers(const OSCLTTBL_sLogContextType* pLogContext,
    std::uint8_t preferredTeamMemberIndex, std::uint64_t bitMaskOfTeamMembers, const OSCMN_sCAStatisticsType* const* pMergeFrom, OSCMN_sCAStatisticsType* pMergeTo);
std::int32_t osCltTeamPrv_MergeCAStatistics(const OSCLTTBL_sLogContextType* pLogContext,
    std::uint8_t preferredTeamMemberIndex, std::uint64_t bitMaskOfTeamMembers, const OSCMN_sCAStatisticsType* pMergeFrom, OSCMN_sCAStatisticsType* pMergeTo);
std::int32_t osCltTeamPrv_MergeDedupeStatisticsViaPointers(const OSCLTTBL_sLogContextType* pLogContext,
    std::uint8_t preferredTeamMemberIndex, std::uint64_t bitMaskOfTeamMembers, const OSCMN_sDedupeStatisticsType* const* pMergeFrom, OSCMN_sDedupeStatisticsType* pMergeTo);
std::int32_t osCltTeamPrv_MergeDedupeStatistics(const OSCLTTBL_sLogContextType* pLogContext,
    std::uint8_t preferredTeamMemberIndex, std::uint64_t bitMaskOfTeamMembers, const OSCMN_sDedupeStatisticsType* pMergeFrom, OSCMN_sDedupeStatisticsType* pMergeTo);
std::int32_t osCltTeamPrv_MergeJobStatisticsViaPointers(const OSCLTTBL_sLogContextType* pLogContext,
    std::uint8_t preferredTeamMemberIndex, std::uint64_t bitMaskOfTeamMembers, const OSCMN_sJobStatisticsType* const* pMergeFrom, OSCMN_sJobStatisticsType* pMergeTo);
std::int32_t osCltTeamPrv_MergeJobStatistics(const OSCLTTBL_sLogContextType* pLogContext,
    std::uint8_t preferredTeamMemberIndex, std::uint64_t bitMaskOfTeamMembers, const OSCMN_sJobStatisticsType* pMergeFrom, OSCMN_sJobStatisticsType* pMergeTo);
std::int32_t osCltTeamPrv_MergeClientPipelineStatisticsViaPointers(const OSCLTTBL_sLogContextType* pLogContext,
    std::uint8_t preferredTeamMemberIndex, std::uint64_t bitMaskOfTeamMembers, const OSCMN_sClientPipelineStatisticsType* const* pMergeFrom, OSCMN_sClientPipelineStatisticsType* pMergeTo);
std::int32_t osCltTeamPrv_MergeClientPipelineStatistics(const OSCLTTBL_sLogContextType* pLogContext,
    std::uint8_t preferredTeamMemberIndex, std::uint64_t bitMaskOfTeamMembers, const OSCMN_sClientPipelineStatisticsType* pMergeFrom, OSCMN_sClientPipelineStatisticsType* pMergeTo);
std::int32_t osCltTeamPrv_MergeCBTStatisticsViaPointers(const OSCLTTBL_sLogContextType* pLogContext,
    std::uint8_t preferredTeamMemberIndex, std::uint64_t bitMaskOfTeamMembers, const OSCMN_sCBTStatisticsType* const* pMergeFrom, OSCMN_sCBTStatisticsType* pMergeTo);
std::int32_t osCltTeamPrv_MergeCBTStatistics(const OSCLTTBL_sLogContextType* pLogContext,
    std::uint8_t preferredTeamMemberIndex, std::uint64_t bitMaskOfTeamMembers, const OSCMN_sCBTStatisticsType* pMergeFrom, OSCMN_sCBTStatisticsType* pMergeTo);
// Declared in the array form alone, so its records have to be contiguous. Its record is an OSCMNI_
// type, unlike the OSCMN_ records of the statistics merges above.
std::int32_t osCltTeamPrv_MergeBidSpaceStatistics(const OSCLTTBL_sLogContextType* pLogContext,
                                                  std::uint8_t preferredTeamMemberIndex,
                                                  std::uint64_t bitMaskOfTeamMembers,
                                                  const OSCMNI_sBidSpaceStatisticsType* pMergeFromBidSpaceStatistics,
                                                  OSCMNI_sBidSpaceStatisticsType* pMergeToBidSpaceStatistics);

// List handles and their check value.
struct evp_md_ctx_st;
// The digest context is OpenSSL's EVP_MD_CTX. Forward-declaring its struct is enough for a pointer
// parameter and spares the including files the OpenSSL headers. The caller owns the context, so
// several handles can be fed into one digest.
std::int32_t osCltTeamCmdPrv_ShaUpdateListHandle(const OSCLTTBL_sLogContextType* pLogContext,
                                                 const OSCMN_sListHandleType* pListHandle, bool includeMagic,
                                                 evp_md_ctx_st* pShaContext);
// Takes the handle as const and returns the value through pMagic, so calculating leaves the stored
// value as it was. Storing it is the job of osCltTeamCmdPrv_UpdateListHandleMagic.
std::int32_t osCltTeamCmdPrv_CalcListHandleMagic(const OSCLTTBL_sLogContextType* pLogContext,
                                                 const OSCMN_sListHandleType* pListHandle, std::uint64_t* pMagic);
// The counterpart for a compound handle, which is a type of its own with its own value.
std::int32_t osCltTeamCmdPrv_CalcCompoundListHandleMagic(const OSCLTTBL_sLogContextType* pLogContext,
                                                         const OSCLT_sCompoundListHandleType* pCompoundListHandle,
                                                         std::uint64_t* pMagic);
// The const handle marks this as the checking side: it reports through the status and does not
// repair the handle.
std::int32_t osCltTeamCmdPrv_CheckListHandleMagic(const OSCLTTBL_sLogContextType* pLogContext,
                                                  const OSCMN_sListHandleType* pListHandle);
// Takes a writable handle, as it changes the record. Code that alters a handle has to update it
// before the next check, or the check works on a stale value.
std::int32_t osCltTeamCmdPrv_UpdateListHandleMagic(const OSCLTTBL_sLogContextType* pLogContext,
                                                   OSCMN_sListHandleType* pListHandle);
std::int32_t osCltTeamCmdPrv_CheckCompoundAndAllListHandleMagics(
    const OSCLTTBL_sLogContextType* pLogContext, const OSCLT_sCompoundListHandleType* pCompoundListHandle);
// Writes where osCltTeamCmdPrv_CheckCompoundAndAllListHandleMagics reads: the pair covers the
// compound handle together with the list handles in it.
std::int32_t osCltTeamCmdPrv_UpdateCompoundAndAllListHandleMagics(const OSCLTTBL_sLogContextType* pLogContext,
                                                                  OSCLT_sCompoundListHandleType* pCompoundListHandle);

// Store state and consistency across the members' copies.
bool osCltTeamPrv_TeamedObjectStoreIsOnline(const OSCLTTBL_sLogContextType* pLogContext,
                                            std::uint64_t bitMaskOfTeamMembers, const OSCMN_sObjectStoreType* ObjectStores);
// AcceptableConfigStates is an array whose length is given by numAcceptableConfigStates; the two
// must match. The answer is a plain bool, so a caller that needs an error status has to choose one
// itself.
bool osCltTeamPrv_TeamedObjectStoreConfigStateIsOk(const OSCLTTBL_sLogContextType* pLogContext,
                                                   std::uint64_t bitMaskOfTeamMembers,
                                                   const OSCMN_sObjectStoreType* ObjectStores,
                                                   std::uint32_t numAcceptableConfigStates,
                                                   const OSCMN_eConfigStateType* AcceptableConfigStates);
// Returns a status, in contrast to the two bool questions above, so its result can be passed
// straight up.
std::int32_t osCltTeamPrv_TeamedObjectStoreMainConsistencyChecks(const OSCLTTBL_sLogContextType* pLogContext,
                                                                 std::uint64_t bitMaskOfTeamMembers,
                                                                 const OSCMN_sObjectStoreType* ObjectStore);
// First half of a pair: it records its findings in the entry.
// osCltTeamPrv_CheckObjectStoreTeamingListConsistencyStatusForError then reads the entry as const
// and gives a status. Keeping the halves apart lets a listing return the entry without failing.
std::int32_t osCltTeamPrv_CalcObjectStoreTeamingListConsistencyStatus(
    const OSCLTTBL_sLogContextType* pLogContext, std::uint64_t bitMaskOfTeamMembers, bool includeBitMaskOfTeamMembers,
    const OSCMN_sObjectStoreType* ObjectStores,
    OSCLT_sObjectStoreTeamingListConsistencyStatusType* pObjectStoreTeamingListConsistencyStatusEntry);
// Needs an entry that osCltTeamPrv_CalcObjectStoreTeamingListConsistencyStatus has filled for the
// same store; it gets no store records of its own to look at.
std::int32_t osCltTeamPrv_CheckObjectStoreTeamingListConsistencyStatusForError(
    const OSCLTTBL_sLogContextType* pLogContext,
    const OSCLT_sObjectStoreTeamingListConsistencyStatusType* pObjectStoreTeamingListConsistencyStatusEntry);
// Bundles the store checks behind four flags. They are four neighbouring bools, so the compiler
// does not notice when two are swapped at a call; keep to the declared order.
std::int32_t osCltTeamPrv_TeamedObjectStoreConsistencyChecks(const OSCLTTBL_sLogContextType* pLogContext,
                                                             std::uint64_t bitMaskOfTeamMembers,
                                                             const OSCMN_sObjectStoreType* ObjectStore,
                                                             bool calcConsistencyErrors, bool includeBitMaskOfTeamMembers,
                                                             bool checkStoreConfig, bool checkStoreOnline);

// Command teaming context: mode checks, the initial member's store, member properties,
// team forming and the closing of member transports.
std::int32_t osCltTeamCmdPrv_TeamedBootstrapModeCheck(const OSCLTTBL_sLogContextType* pLogContext,
                                                      const OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext);
// Unlike the bootstrap check it also takes a store key, because in normal mode a session is tied
// to one teamed store. The accessor for cached capabilities likewise looks at TeamingMode and the
// length of TeamedObjectStoreKey.
std::int32_t osCltTeamCmdPrv_TeamedNormalModeCheck(const OSCLTTBL_sLogContextType* pLogContext,
                                                   const OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                                   const OSCMN_sKeyType* pObjectStoreKey);
std::int32_t osCltTeamCmdPrv_GetInitialObjectStore(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                                   const OSCMN_sCredentialsType* pClientCredentials,
                                                   const OSCMN_sKeyType* pTeamedObjectStoreKey, bool expandStore,
                                                   OSCMN_sObjectStoreType* pTeamedObjectStore);
// Works on the members in the given set. The log context is passed separately from the teaming
// context.
std::int32_t osCltTeamCmdPrv_CloseTransports(const OSCLTTBL_sLogContextType* pLogContext,
                                             OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                             std::uint64_t bitMaskOfTeamMembers);
// Takes no set and no separate log context; the teaming context carries its own LogContext.
std::int32_t osCltTeamCmdPrv_CloseAllTransports(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext);
// IndividualServerProperties must have room for kMembers records, as results are stored by member
// index. The set must not be empty, and its members need open transports; otherwise the call
// returns an internal error.
std::int32_t osCltTeamCmdPrv_GetTeamedServerProperties(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                                       const OSCMN_sCredentialsType* pClientCredentials,
                                                       const OSCMN_sStringType* pSoftwareVersion,
                                                       std::uint64_t bitMaskOfTeamMembers,
                                                       OSCMN_sServerPropertiesType* IndividualServerProperties,
                                                       OSCMN_sServerPropertiesType* pMergedServerProperties);
// pTimeUTCWithinTolerance may be null, which skips the clock check. The members' single records
// are dropped on return; a caller that needs them uses osCltTeamCmdPrv_GetTeamedServerProperties
// with an array of its own.
std::int32_t osCltTeamCmdPrv_GetMergedServerProperties(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                                       const OSCMN_sCredentialsType* pClientCredentials,
                                                       std::uint64_t bitMaskOfTeamMembers, bool checkSerialNumber,
                                                       bool* pTimeUTCWithinTolerance,
                                                       OSCMN_sServerPropertiesType* pMergedServerProperties);
// Takes no set: the members with a transport make up the team. One member's failure fails the
// call, even if the others have answered.
std::int32_t osCltTeamCmdPrv_GetTeamedCachedServerCapabilities(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                                               OSCMN_sServerCapabilitiesType* pReturnedServerCapabilities);
// Opening sessions takes the internal credentials type, not the OSCMN_sCredentialsType that the
// calls on open sessions take.
std::int32_t osCltTeamCmdPrv_OpenCommandSessionToTeamMembers(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                                             const OSCLT_sCredentialsInternalType* pClientCredentialsInternal,
                                                             const OSCMN_sTeamMembersType* pTeamMembers,
                                                             std::uint64_t teamMembersBitMask, bool allowDegradedMode);
// Has no member mask, unlike osCltTeamCmdPrv_OpenCommandSessionToTeamMembers; the member list
// alone describes the team.
std::int32_t osCltTeamCmdPrv_MoveInitialTransportThenOpenOthers(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                                                const OSCLT_sCredentialsInternalType* pClientCredentialsInternal,
                                                                const OSCMN_sTeamMembersType* pTeamMembers,
                                                                bool allowDegradedMode);
// Takes the caller-facing credentials type, so the internal record that the two opening calls
// above need is not part of its interface.
std::int32_t osCltTeamCmdPrv_TeamedModeSession(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                               const OSCMN_sCredentialsType* pClientCredentials,
                                               const OSCMN_sKeyType* pTeamedObjectStoreKey,
                                               const OSCMN_sTeamingUUIDType* pTeamedObjectStoreUUID,
                                               const OSCMN_sTeamMembersType* pTeamMembers,
                                               bool includeBitMaskOfTeamMembers, std::int32_t* pCachedTransportErrors);

// Accessors the public header does not declare yet.
std::int32_t osCltTeamCmd_GetTransportStatistics(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                                 OSCMN_sTransportStatisticsType* pReturnedTransportStatistics);
// The version comes back through the pointer and the return value is the status, so the two must
// not be mixed up although both are std::int32_t.
std::int32_t osCltTeamCmd_GetProtocolVersion(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                             std::int32_t* pReturnedProtocolVersion);

// Store records merged.
std::int32_t osCltTeamPrv_MergeObjectStore(const OSCLTTBL_sLogContextType* pLogContext,
                                           std::uint8_t preferredTeamMemberIndex, std::uint64_t bitMaskOfTeamMembers,
                                           const OSCMN_sObjectStoreType* pMergeFromObjectStore,
                                           OSCMN_sObjectStoreType* pMergeToObjectStore);
// The capabilities, status and teaming parts of a store have merges of their own with the same
// argument order as the merge of the whole store record.
std::int32_t osCltTeamPrv_MergeObjectStoreCapabilities(const OSCLTTBL_sLogContextType* pLogContext,
                                                       std::uint8_t preferredTeamMemberIndex,
                                                       std::uint64_t bitMaskOfTeamMembers,
                                                       const OSCMN_sObjectStoreCapabilitiesType* pMergeFromObjectStoreCapabilities,
                                                       OSCMN_sObjectStoreCapabilitiesType* pMergeToObjectStoreCapabilities);
std::int32_t osCltTeamPrv_MergeObjectStoreStatus(const OSCLTTBL_sLogContextType* pLogContext,
                                                 std::uint8_t preferredTeamMemberIndex, std::uint64_t bitMaskOfTeamMembers,
                                                 const OSCMN_sObjectStoreStatusType* pMergeFromObjectStoreStatus,
                                                 OSCMN_sObjectStoreStatusType* pMergeToObjectStoreStatus);
std::int32_t osCltTeamPrv_MergeObjectStoreTeaming(const OSCLTTBL_sLogContextType* pLogContext,
                                                  std::uint8_t preferredTeamMemberIndex, std::uint64_t bitMaskOfTeamMembers,
                                                  const OSCMN_sObjectStoreTeamingType* pMergeFromObjectStoreTeaming,
                                                  OSCMN_sObjectStoreTeamingType* pMergeToObjectStoreTeaming);

// The teamed store looked up on the members.
std::int32_t osCltTeamCmdPrv_ListTeamedObjectStore(
    OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext, const OSCMN_sCredentialsType* pClientCredentials,
    std::uint64_t bitMaskOfTeamMembers, const OSCMN_sObjectStoreListFilterType* pObjectStoreListFilter,
    bool IsFirstListCall, OSCLT_sCompoundListHandleType* pCompoundListHandle,
    OSCMN_sObjectStoreType* IndividualObjectStores, OSCMN_sObjectStoreType* pMergedObjectStore,
    OSCLT_sObjectStoreTeamingListConsistencyStatusType* pObjectStoreTeamingListConsistencyStatusEntry,
    std::uint32_t* pNumObjectStoresReturned);
// Narrows the listing to one store by key, so it needs neither a filter nor a compound list handle
// from the caller. It hands back the members' single records as well as the merged one.
std::int32_t osCltTeamCmdPrv_ListOneTeamedObjectStore(
    OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext, const OSCMN_sCredentialsType* pClientCredentials,
    std::uint64_t bitMaskOfTeamMembers, const OSCMN_sKeyType* pTeamedObjectStoreKey,
    OSCMN_sObjectStoreType* pIndividualObjectStores, OSCMN_sObjectStoreType* pMergedObjectStore,
    OSCLT_sObjectStoreTeamingListConsistencyStatusType* pObjectStoreTeamingListConsistencyStatusEntry);
// Returns the merged store alone. The three neighbouring bools are easy to swap, and note that
// checkStoreOnline comes before checkStoreConfig here, the reverse of
// osCltTeamPrv_TeamedObjectStoreConsistencyChecks.
std::int32_t osCltTeamCmdPrv_GetMergedObjectStore(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                                  const OSCMN_sCredentialsType* pClientCredentials,
                                                  std::uint64_t bitMaskOfTeamMembers,
                                                  const OSCMN_sKeyType* pTeamedObjectStoreKey,
                                                  bool includeBitMaskOfTeamMembers, bool checkStoreOnline,
                                                  bool checkStoreConfig, OSCMN_sObjectStoreType* pTeamedObjectStore);

// Objects: merge, agreement of the members' copies, lookup by key.
std::int32_t osCltTeamPrv_MergeObjectViaPointers(const OSCLTTBL_sLogContextType* pLogContext,
                                                 std::uint8_t preferredTeamMemberIndex, std::uint64_t bitMaskOfTeamMembers,
                                                 const OSCMN_sObjectType* const* pMergeFromObject,
                                                 OSCMN_sObjectType* pMergeToObject, OSCMN_sBufferType* metaBufferDest,
                                                 bool* pPartialData);
// Besides the record it takes a destination buffer for the metadata, because an OSCMN_sObjectType
// is merged into a record the caller owns and the metadata goes to separate memory.
std::int32_t osCltTeamPrv_MergeObject(const OSCLTTBL_sLogContextType* pLogContext, std::uint8_t preferredTeamMemberIndex,
                                      std::uint64_t bitMaskOfTeamMembers, const OSCMN_sObjectType* pMergeFromObject,
                                      OSCMN_sObjectType* pMergeToObject, OSCMN_sBufferType* metaBufferDest,
                                      bool* pPartialData);
// Takes an array of pointers, one per member index, where the store version takes a plain array of
// records.
std::int32_t osCltTeamPrv_CalcObjectTeamingListConsistencyStatus(
    const OSCLTTBL_sLogContextType* pLogContext, std::uint64_t bitMaskOfTeamMembers, bool includeBitMaskOfTeamMembers,
    const OSCMN_sObjectType* const* pObject,
    OSCLT_sObjectTeamingListConsistencyStatusType* pObjectTeamingListConsistencyStatusEntry);
// The object counterpart of the store check, with the extra flag checkAll. The entry must have
// been filled by osCltTeamPrv_CalcObjectTeamingListConsistencyStatus first.
std::int32_t osCltTeamPrv_CheckObjectTeamingListConsistencyStatusForError(
    const OSCLTTBL_sLogContextType* pLogContext,
    const OSCLT_sObjectTeamingListConsistencyStatusType* pObjectTeamingListConsistencyStatusEntry, bool checkAll);
std::int32_t osCltTeamPrv_CheckObjectMetaConsistency(const OSCLTTBL_sLogContextType* pLogContext,
                                                     std::uint64_t bitMaskOfTeamMembers, const OSCMN_sObjectType* Objects);
// Asks the same question for objects as osCltTeamPrv_TeamedObjectStoreConfigStateIsOk does for
// stores, and again the count must match the array of acceptable states.
bool osCltTeamPrv_TeamedObjectConfigStateIsOk(const OSCLTTBL_sLogContextType* pLogContext,
                                              std::uint64_t bitMaskOfTeamMembers, const OSCMN_sObjectType* Objects,
                                              std::uint32_t numAcceptableConfigStates,
                                              const OSCMN_eConfigStateType* AcceptableConfigStates);
// Gives three results: the status, whether the sizes agreed, and the smallest size found, so a
// caller can go on with the smallest size where differing sizes are acceptable.
std::int32_t osCltTeamPrv_TeamedObjectDataSizeConsistencyCheck(const OSCLTTBL_sLogContextType* pLogContext,
                                                               std::uint64_t bitMaskOfTeamMembers,
                                                               const OSCMN_sObjectType* Object,
                                                               bool* pAllDataSizesWereTheSame,
                                                               std::uint64_t* pMinimumDataSizeFound);
// The object-list worker: one member's page of objects.
struct OSCLTTEAMCMDPRV_sListObjectsThreadArg {
    // member_call expects this name, as well as teamMemberIndex, pClientCredentials and ErrorCode,
    // in a command-side argument record.
    OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext;
    std::uint8_t teamMemberIndex;
    const OSCMN_sCredentialsType* pClientCredentials;
    const OSCMN_sKeyType* pObjectStoreKey;
    const OSCMN_sObjectListFilterType* pObjectListFilter;
    bool includeMeta;
    bool increasingOrder;
    // Counts records, not bytes: the room in pObjectArray. The number in use afterwards goes to
    // pNumObjectsReturned.
    std::uint32_t objectArraySize;
    OSCMN_sObjectType* pObjectArray;
    // Held by value, while the neighbouring results are reached by pointer; the descriptor belongs
    // to the record, so two workers do not share one.
    OSCMN_sBufferType ObjectMetaBuffer;
    // Writable, so a listing can continue from the place it reached; members that list at the same
    // time need a handle each.
    OSCMN_sListHandleType* pListHandle;
    bool* pPartialData;
    std::uint32_t* pNumObjectsReturned;
    // FanOut::arm takes the address of this field, and the joiner gets that address.
    std::int32_t ErrorCode;
};
// Declared here and not kept private to one source file, so more than one listing can use it. Its
// argument is an OSCLTTEAMCMDPRV_sListObjectsThreadArg passed as void*, a type the compiler cannot
// check.
void* osCltTeamCmdPrv_ListObjectsThread(void* p);
// The caller supplies the array for the members' records and the metadata memory, and gets the
// single copies back along with the merged object.
std::int32_t osCltTeamCmdPrv_ListOneTeamedObject(
    OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext, const OSCMN_sCredentialsType* pClientCredentials,
    const OSCMN_sKeyType* pObjectStoreKey, const OSCMN_sKeyType* pObjectKey, bool includeMeta, bool checkForDuplicate,
    OSCMN_sObjectType* IndividualObjects, std::uint8_t* pMetaBuffer, OSCMN_sObjectType* pMergedObject,
    OSCLT_sObjectTeamingListConsistencyStatusType* pObjectTeamingListConsistencyStatusEntry);
// The caller sees the merged object alone. Three checking flags follow includeMeta directly, so
// keep to the declared order at a call.
std::int32_t osCltTeamCmdPrv_GetMergedObject(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                             const OSCMN_sCredentialsType* pClientCredentials,
                                             const OSCMN_sKeyType* pTeamedObjectStoreKey,
                                             const OSCMN_sKeyType* pTeamedObjectKey, bool includeMeta,
                                             bool checkMetaConsistency, bool checkAllTeamingConsistency,
                                             bool excludeDataLastModifiedBitMaskFromBitMaskInconsistency,
                                             OSCMN_sObjectType* pTeamedObject);

// Judges the policies against one capabilities record, which for a team is the merged one if the
// policy has to suit the team as a whole.
bool osCltTeamPrv_CheckPoliciesAgainstCapabilities(const OSCLTTBL_sLogContextType* pLogContext,
                                                   const OSCMN_sWritePolicyType* pWritePolicy,
                                                   const OSCMN_sQuotaPolicyType* pQuotaPolicy,
                                                   const OSCMN_sJobRetentionPolicyType* pJobRetentionPolicy,
                                                   const OSCMN_sTeamingPolicyType* pTeamingPolicy,
                                                   const OSCMN_sStorageEncryptionPolicyType* pStorageEncryptionPolicy,
                                                   const OSCMN_sServerCapabilitiesType* pServerCapabilities);

namespace osclt_team {

// Length of the per-member arrays and the bound of the walks over a set. It must not exceed 64,
// since in_set shifts a 64-bit mask by the index.
constexpr std::uint32_t kMembers = OSCMN_MAX_TEAM_MEMBERS;
// Lies outside the member indexes and must never be used to index an array. lowest_member returns
// it for an empty set, and check_merge_arguments takes it as a request to skip the
// preferred-member check.
constexpr std::uint8_t kNoMember = 255;

// The shift binds tighter than the &, so this is (set >> i) & 1. For the set 10 (members 1 and 3)
// index 3 gives true and index 2 gives false. An index of 64 or more would make the shift
// undefined, so callers stay below kMembers.
inline bool in_set(std::uint64_t set, std::uint32_t i) { return (set >> i & 1U) != 0; }

// The first (lowest) member of a set, kNoMember for an empty one.
inline std::uint8_t lowest_member(std::uint64_t set) {
    // Walks upwards, so the first hit is the lowest: the set 12 has bits 2 and 3 and gives 2.
    for (std::uint32_t i = 0; i < kMembers; ++i)
        if (in_set(set, i)) return static_cast<std::uint8_t>(i);
    // Callers must test for this value before they use the result as an index, as
    // osCltTeamCmdPrv_GetTeamedServerProperties does.
    return kNoMember;
}

// Returns a reference to the pointer itself, so the same call can read a member's transport or
// replace it in the context. A null entry means the member has no transport. The index is not
// checked, so it must be below kMembers.
inline OSCLTTRN_sClientTransportCmdContextType*& slot(OSCLTTEAM_sClientTeamingCmdContextType* ctx, std::uint32_t i) {
    return ctx->pClientTransportCmdContexts[i];
}

// The place is passed in, not taken here, so that the log line can name the caller; helpers such
// as member_call pass on the names they were given themselves. Getting the status back lets a
// failure be logged and returned in one statement.
inline std::int32_t goto_line(const char* src, const char* func, int line, const OSCLTTBL_sLogContextType* pLogContext,
                              std::int32_t status) {
    osCltTbl_Log(pLogContext, OSCLT_LOG_LEVEL_ERROR, src, func, line, "GOTO ReturnStatus = %d (%s).",
                 static_cast<int>(status), osClt_ErrorNumToString(status));
    return status;
}

// The credentials record a worker sends to one member: the caller's credentials with the
// hashed password that this member's transport worked out at its login.
inline void member_credentials(const OSCMN_sCredentialsType* pClientCredentials,
                               const OSCLTTRN_sClientTransportCmdContextType* pTransport,
                               OSCMNI_sCredentialsSecureModeType* pOut) {
    // Clears the whole record first, so a part that is not filled below goes out as zeros and not
    // as stack leftovers.
    std::memset(pOut, 0, sizeof *pOut);
    // Copies the record, so the worker's version is separate from the caller's, which other
    // workers read at the same time.
    if (pClientCredentials != nullptr) pOut->ClientCredentials = *pClientCredentials;
    // The hash belongs to one member's login, so a record built for one transport does not fit
    // another; hence each worker builds its own. Without a transport the hash stays zero.
    if (pTransport != nullptr)
        pOut->PasswordSecureModeHashed = pTransport->clientCredentialsSecureMode.PasswordSecureModeHashed;
}

// The body of a command-side member worker: the member's credentials, one transport call,
// its failure logged with `failureLine` (which takes the member index and the status) and
// the GOTO line, both naming the worker (`src`, `func`).
template <class Arg, class Call>
void member_call(Arg* arg, const char* src, const char* func, const char* failureLine, Call call) {
    // Arg is a template parameter, so its fields are found by name: pTeamingCmdContext,
    // teamMemberIndex, pClientCredentials and ErrorCode. A record lacking one of them does not
    // compile.
    OSCLTTEAM_sClientTeamingCmdContextType* ctx = arg->pTeamingCmdContext;
    OSCLTTRN_sClientTransportCmdContextType* transport = slot(ctx, arg->teamMemberIndex);
    // Lives on the worker's stack. The transport call gets its address, so the pointer must not be
    // kept beyond the call.
    OSCMNI_sCredentialsSecureModeType credentials;
    member_credentials(arg->pClientCredentials, transport, &credentials);
    const std::int32_t rc = call(transport, &credentials);
    if (rc != OSCLT_ERR_SUCCESS) {
        // The casts match the two %d in failureLine. Both values are always passed, index first,
        // so the format must take them in this order.
        osCltTbl_Log(&ctx->LogContext, OSCLT_LOG_LEVEL_ERROR, src, func, __LINE__, failureLine,
                     static_cast<int>(arg->teamMemberIndex), static_cast<int>(rc));
        goto_line(src, func, __LINE__, &ctx->LogContext, rc);
    }
    // Written on success as well as on failure. FanOut hands the address of this field to the
    // joiner, which is how the status leaves the thread.
    arg->ErrorCode = rc;
}

// One fan-out: a worker per member whose record is armed, all joined before it returns.
// Arg is the operation's thread-argument record, which ends with ErrorCode.
template <class Arg>
struct FanOut {
    // Indexed by member. The two arrays below point into this one, so a FanOut must not be copied
    // or moved once a member is armed: the copy's pointers would still lead to the old object.
    Arg args[kMembers]{};
    // Null for members that are not armed, which tells them apart from the armed ones.
    void* voidArgs[kMembers]{};
    // Runs parallel to voidArgs: an armed member has both entries set, an unarmed one has neither.
    std::int32_t* errorCodes[kMembers]{};

    // Registers member i and hands back its record to be filled. The caller must fill the
    // remaining fields before run(), because arm() sets nothing but ErrorCode in the record. The
    // index must be below kMembers.
    Arg& arm(std::uint32_t i) {
        // Resets the status, so a record that is armed again does not show an earlier result.
        args[i].ErrorCode = 0;
        voidArgs[i] = &args[i];
        errorCodes[i] = &args[i].ErrorCode;
        return args[i];
    }
    // transportErrors is memory of the caller, passed straight on. The command side uses
    // pSpawnerJoinerTransportErrors of the teaming context, which has kMembers entries.
    std::int32_t run(const OSCLTTBL_sLogContextType* pLogContext, OSCLTTHREAD_FUNCTION worker,
                     std::int32_t* transportErrors) {
        // Passes the full kMembers and not the number of armed members, since the arrays have
        // gaps. With members 0 and 5 armed, entries 1 to 4 are null.
        return osCltThr_SpawnerJoiner(pLogContext, worker, kMembers, 0, voidArgs, errorCodes, transportErrors);
    }
    // run(), a failure logged with `failure` (which takes the status) and the GOTO line, both
    // naming the caller (`src`, `func`).
    std::int32_t run_or_log(const OSCLTTBL_sLogContextType* pLogContext, OSCLTTHREAD_FUNCTION worker,
                            std::int32_t* transportErrors, const char* src, const char* func,
                            const char* failure) {
        const std::int32_t rc = run(pLogContext, worker, transportErrors);
        // Success stays silent; the two log lines below belong to failures.
        if (rc == OSCLT_ERR_SUCCESS) return rc;
        // The format gets one argument, the status as an int, so it must hold exactly one %d.
        osCltTbl_Log(pLogContext, OSCLT_LOG_LEVEL_ERROR, src, func, __LINE__, failure, static_cast<int>(rc));
        return goto_line(src, func, __LINE__, pLogContext, rc);
    }
};

// ---------------------------------------------------------------------------
// Field rules. `first` is true while the lowest member of the set is merged.
// ---------------------------------------------------------------------------
template <class T>
inline void merge_keep_lowest(bool first, T& to, const T& from) {
    // The first member's value is taken unseen, so `to` needs no starting value; a zeroed target
    // would otherwise beat every unsigned value. Members with 7, 3 and 5 give 3. An equal value
    // changes nothing.
    if (first || from < to) to = from;
}
template <class T>
inline void merge_keep_highest(bool first, T& to, const T& from) {
    // The mirror image of merge_keep_lowest: 7, 3 and 9 give 9. Taking the first value outright
    // also makes it right for negative numbers in a zeroed target.
    if (first || from > to) to = from;
}
// Sums over the members: 4, 0 and 6 give 10.
template <class T>
inline void merge_accumulate(bool first, T& to, const T& from) {
    // Assigning for the first member keeps an old value in `to` out of the sum. The cast is needed
    // for types narrower than int, whose sum is promoted to int; a result too large for T is cut,
    // so 200 + 100 in a std::uint8_t gives 44.
    to = first ? from : static_cast<T>(to + from);
}
template <class T>
inline void merge_keep_nonzero(bool first, T& to, const T& from) {
    // Keeps the first nonzero value in member order: 0, 8 and 5 give 8. The result is zero when
    // all members hold zero. Later differing values are dropped without a sign, so the rule suits
    // fields that agree wherever they are set.
    if (first || to == 0) to = from;
}
// 0 means no limit.
template <class T>
inline void merge_keep_lowest_zero_is_infinity(bool first, T& to, const T& from) {
    // A plain minimum would let 0 win and lift the limit for the team. Here 0, 500 and 200 give
    // 200: 500 replaces the unlimited 0, then 200 is lower. A later 0 never replaces a limit, and
    // the result is 0 when no member has one.
    if (first || (from != 0 && (to == 0 || from < to))) to = from;
}
template <class T>
inline void merge_bitmask_or(bool first, T& to, const T& from) {
    // Collects the bits set on at least one member: 1 and 4 give 5. The cast brings the promoted
    // result back to T for narrow types.
    to = first ? from : static_cast<T>(to | from);
}
// The value that has precedence wins once any member holds it.
inline void merge_bool(bool first, bool& to, bool from, bool precedence) {
    // With precedence true this works like a logical OR, with false like an AND. For false, true,
    // false the result is true under precedence true, and false under precedence false.
    if (first || from == precedence) to = from;
}
inline std::uint64_t safe_average(std::uint64_t multiplier, std::uint64_t numerator, std::uint64_t denominator) {
    // Multiplies before dividing, so the fraction is not lost too early: 100, 1, 3 gives 33, while
    // dividing first would give 0. The result is rounded down. The product has to fit in 64 bits,
    // and a zero denominator gives 0 instead of a division fault.
    return denominator == 0 ? 0 : multiplier * numerator / denominator;
}

// Rank tables: a lower rank is worse and wins; values outside a table rank 0.
std::uint32_t rank_config_state(std::uint32_t state);
// The rank functions share one signature on the raw number, so merge_ranked can take them as a
// plain function pointer. As an unlisted value ranks 0, it wins over the listed values with a
// higher rank.
std::uint32_t rank_job_status(std::uint32_t status);
std::uint32_t rank_job_reason(std::uint32_t reason);
std::uint32_t rank_health_status(std::uint32_t status);

// Merges an enum by its rank, not by its numeric value, so the order of the enumerators does not
// matter.
template <class E>
inline void merge_ranked(bool first, E& to, const E& from, std::uint32_t (*rank)(std::uint32_t)) {
    // The comparison is strict, so on a tie the value of the earlier, lower member stays. Members
    // ranked 3, 1 and 1 end with the second member's value. The casts are there because the tables
    // take the raw number.
    if (first || rank(static_cast<std::uint32_t>(from)) < rank(static_cast<std::uint32_t>(to))) to = from;
}
// Ties the enum type to its rank table. Calling merge_ranked directly would also compile with the
// table of another enum, because the tables have the same signature.
inline void merge_config_state(bool first, OSCMN_eConfigStateType& to, OSCMN_eConfigStateType from) {
    merge_ranked(first, to, from, rank_config_state);
}
// Pairs the health status with its own table in the same way, so the worst status among the
// members is what the team shows.
inline void merge_health_status(bool first, OSCMN_eHealthStatusType& to, OSCMN_eHealthStatusType from) {
    merge_ranked(first, to, from, rank_health_status);
}
// Follows the calling pattern of the field rules, with `first` true for the lowest member, but is
// defined out of line.
void merge_health_status_level(bool first, OSCMN_eHealthStatusLevelType& to, OSCMN_eHealthStatusLevelType from);
// Merges a whole policy record as one step. `first` has the same meaning as for single fields, so
// the walk over the members can treat it alike.
void merge_blackout_policy(bool first, OSCMN_sBlackoutPolicyType& to, const OSCMN_sBlackoutPolicyType& from);
void merge_throttle_policy(bool first, OSCMN_sThrottlePolicyType& to, const OSCMN_sThrottlePolicyType& from);

// The argument checks every record merge makes, in their order, each logged with the
// GOTO line. preferred kNoMember skips the preferred-member check.
std::int32_t check_merge_arguments(const OSCLTTBL_sLogContextType* pLogContext, std::uint8_t preferred,
                                   std::uint64_t set, const void* from, const char* fromName, const void* to,
                                   const char* toName);
// The failure of a walk that met no member.
std::int32_t no_member_processed(const OSCLTTBL_sLogContextType* pLogContext);

}  // namespace osclt_team

// Data-job records merged and checked across the members.
std::int32_t osCltTeamPrv_MergeObjectDataJobTeamingViaPointers(
    const OSCLTTBL_sLogContextType* pLogContext, std::uint8_t preferredTeamMemberIndex,
    std::uint64_t bitMaskOfTeamMembers, const OSCMN_sObjectDataJobTeamingType* const* pMergeFromObjectDataJobTeaming,
    OSCMN_sObjectDataJobTeamingType* pMergeToObjectDataJobTeaming);
// As with the statistics, the array form needs records lying side by side; the teaming part of a
// job sits inside OSCMN_sObjectDataJobType, which is a case for the pointer form.
std::int32_t osCltTeamPrv_MergeObjectDataJobTeaming(const OSCLTTBL_sLogContextType* pLogContext,
                                                    std::uint8_t preferredTeamMemberIndex,
                                                    std::uint64_t bitMaskOfTeamMembers,
                                                    const OSCMN_sObjectDataJobTeamingType* pMergeFromObjectDataJobTeaming,
                                                    OSCMN_sObjectDataJobTeamingType* pMergeToObjectDataJobTeaming);
// Takes one pointer per member index, so the members' job records can stay where each listing
// stored them and need not be copied together first.
std::int32_t osCltTeamPrv_MergeObjectDataJobViaPointers(const OSCLTTBL_sLogContextType* pLogContext,
                                                        std::uint8_t preferredTeamMemberIndex,
                                                        std::uint64_t bitMaskOfTeamMembers,
                                                        const OSCMN_sObjectDataJobType* const* pMergeFromObjectDataJob,
                                                        OSCMN_sObjectDataJobType* pMergeToObjectDataJob);
// The array form for whole jobs, with the same argument order: log, preferred member, set, source,
// target.
std::int32_t osCltTeamPrv_MergeObjectDataJob(const OSCLTTBL_sLogContextType* pLogContext,
                                             std::uint8_t preferredTeamMemberIndex, std::uint64_t bitMaskOfTeamMembers,
                                             const OSCMN_sObjectDataJobType* pMergeFromObjectDataJob,
                                             OSCMN_sObjectDataJobType* pMergeToObjectDataJob);
// Records its findings in the entry, as the store and object versions do, but has no
// includeBitMaskOfTeamMembers flag.
std::int32_t osCltTeamPrv_CalcObjectDataJobTeamingListConsistencyStatus(
    const OSCLTTBL_sLogContextType* pLogContext, std::uint64_t bitMaskOfTeamMembers,
    const OSCMN_sObjectDataJobType* const* pObjectDataJob,
    OSCLT_sObjectDataJobTeamingListConsistencyStatusType* pObjectDataJobTeamingListConsistencyStatusEntry);
// Second half of the pair: turns a filled entry into a status. It has no checkAll flag, unlike the
// object version.
std::int32_t osCltTeamPrv_CheckObjectDataJobTeamingListConsistencyStatusForError(
    const OSCLTTBL_sLogContextType* pLogContext,
    const OSCLT_sObjectDataJobTeamingListConsistencyStatusType* pObjectDataJobTeamingListConsistencyStatusEntry);

// ---------------------------------------------------------------------------
// Data side, shared by write and read routing.
// ---------------------------------------------------------------------------

// The team region holding an offset of the session's object (blank key) or of a parent,
// from the region cache, refilled when it misses. Caller holds ModuleEntryMutex.
std::int32_t osCltTeamPrv_FindCachedRegionInfo(OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
                                               const OSCMN_sCredentialsType* pClientCredentials,
                                               const OSCMN_sKeyType* pParentObjectKey,
                                               std::uint64_t teamedObjectOffset,
                                               OSCLT_sTeamedObjectRegionType* pReturnedRegionInfo, bool* pPartialData,
                                               std::uint64_t* pTotalTimeInGetExtentRegionsCall);
// The lowest-index member holding a region's data.
std::int32_t osCltTeamPrv_ChooseServerWithTheData(const OSCLTTBL_sLogContextType* pLogContext,
                                                  const OSCLT_sTeamedObjectRegionType* pRegionInfo,
                                                  std::uint8_t* pChosenTeamMemberIndex);

// The skip-section worker: keeps a member that sits out a section transaction in step.
struct OSCLTTEAMDATAPRV_sTeamedObjectSkipSectionThreadArg {
    // Holds the data context, not the command context, and so names it pTeamingDataContext.
    // member_call looks for pTeamingCmdContext and therefore cannot run this record.
    OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext;
    std::uint8_t teamMemberIndex;
    const OSCMN_sCredentialsType* pClientCredentials;
    std::uint8_t sectionTransactionId;
    // The section's place and length are both given in bytes, the offset in 64 bits and the length
    // in 32.
    std::uint64_t sectionOffsetBytes;
    std::uint32_t sectionSizeBytes;
    bool isLastTransactionPhase;
    // The three results are written through pointers, so the caller's variables must outlive the
    // worker, and workers that run at the same time need separate ones.
    std::uint8_t* pResponseSectionTransactionId;
    std::uint8_t* pNumberOfSectionsStored;
    std::uint8_t* pLastCompletedSectionTransactionId;
    // Same name and role as in the command-side records, so FanOut can arm this record too.
    std::int32_t ErrorCode;
};
// Takes an OSCLTTEAMDATAPRV_sTeamedObjectSkipSectionThreadArg as void*. The declaration is shared,
// so the fan-out that starts it can sit in another source file than the worker.
void* osCltTeamDataPrv_TeamedObjectSkipSectionThread(void* pArg);
