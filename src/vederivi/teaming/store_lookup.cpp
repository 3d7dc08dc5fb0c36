// The teamed store looked up on every member and merged, and the public store list.
#include <memory>
#include <new>

#include "teaming_private.hpp"

namespace {
// Gives two routes to object store listings, chosen by the teaming mode of the command context. In
// teamed mode one listing thread per selected member asks for a single store; the answers are
// checked, the member with the latest modification date becomes the base, and the copies are
// merged into one record. Otherwise one member's transport answers directly. Position between
// calls lives in a compound list handle, which must be passed back unchanged and with the same
// member set. Two internal helpers reuse the teamed route to fetch one store by key and apply
// stricter checks to it.
constexpr const char* kSrc = "store_lookup.cpp";
using namespace osclt_team;

// One thread's work order. The credentials and filter are shared and read-only, while the store,
// handle, partial flag and count pointers lead to slots belonging to this member alone, so the
// threads need no locking between them for results. Everything pointed to must outlive the run.
struct ListObjectStoresThreadArg {
    OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext;
    std::uint8_t teamMemberIndex;
    const OSCMN_sCredentialsType* pClientCredentials;
    const OSCMN_sObjectStoreListFilterType* pObjectStoreListFilter;
    OSCMN_sObjectStoreType* pObjectStore;
    OSCMN_sListHandleType* pListHandle;
    bool* pPartialData;
    std::uint32_t* pNumObjectStoresReturned;
    std::int32_t ErrorCode;
};

// Thread entry point. It returns null whatever happens, so results travel through the pointers in
// the argument. The transport and the secure-mode credentials are handed to the lambda by
// member_call, and the literal 1 caps the request at one store, matching the single slot behind
// pObjectStore.
void* list_object_stores_thread(void* p) {
    auto* arg = static_cast<ListObjectStoresThreadArg*>(p);
    if (arg == nullptr) return nullptr;
    member_call(arg, kSrc, __func__, "Failed to List Object Stores for team member %d, error %d.",
                [arg](OSCLTTRN_sClientTransportCmdContextType* transport,
                      const OSCMNI_sCredentialsSecureModeType* c) {
                    return osCltTrnCmd_ListObjectStores(transport, c, arg->pObjectStoreListFilter, 1,
                                                        arg->pObjectStore, arg->pListHandle,
                                                        arg->pPartialData, arg->pNumObjectStoresReturned);
                });
    return nullptr;
}
}  // namespace

// Lists at most one store from each member in the mask and merges the copies. All validation of
// transports and handles happens before the threads start, so a bad argument costs no network
// traffic. The count is zeroed first and becomes 1 only after status and merge have both
// succeeded, so a failing call leaves it at 0.
std::int32_t osCltTeamCmdPrv_ListTeamedObjectStore(
    OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext, const OSCMN_sCredentialsType* pClientCredentials,
    std::uint64_t bitMaskOfTeamMembers, const OSCMN_sObjectStoreListFilterType* pObjectStoreListFilter,
    bool IsFirstListCall, OSCLT_sCompoundListHandleType* pCompoundListHandle,
    OSCMN_sObjectStoreType* IndividualObjectStores, OSCMN_sObjectStoreType* pMergedObjectStore,
    OSCLT_sObjectStoreTeamingListConsistencyStatusType* pObjectStoreTeamingListConsistencyStatusEntry,
    std::uint32_t* pNumObjectStoresReturned) {
    const OSCLTTBL_sLogContextType* log = &pTeamingCmdContext->LogContext;
    *pNumObjectStoresReturned = 0;
    auto fan = std::make_unique<FanOut<ListObjectStoresThreadArg>>();
    // These arrays sit on this stack frame and the threads write into them, so the code depends on
    // run() having joined every thread before it returns. Starting from zero means a member that
    // reports nothing counts as having no store.
    bool partial[kMembers]{};
    std::uint32_t counts[kMembers]{};
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(bitMaskOfTeamMembers, i)) continue;
        if (pTeamingCmdContext->pClientTransportCmdContexts[i] == nullptr) {
            TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "Null transport. bitMaskOfTeamMembers : %lx, teamMemberIndex : %u.",
                        static_cast<unsigned long>(bitMaskOfTeamMembers), i);
            return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
        }
        OSCMN_sListHandleType& handle = pCompoundListHandle->TeamMemberListHandles[i];
        // The first call marks each member handle as ordered by UUID, and later calls demand that
        // mark. A handle begun by a non-teamed listing lacks it and is refused here rather than
        // continued in a different order.
        if (IsFirstListCall) {
            handle.OrderByUUID = true;
        } else if (!handle.OrderByUUID) {
            TEAM_LOG_ERROR(log, "Expected List Handle %u to contain OrderByUUID true but it actually contains %u.", i,
                           static_cast<unsigned>(handle.OrderByUUID));
            return TEAM_FAIL(log, OSCLT_ERR_INVALID_LIST_HANDLE);
        }
        auto& arg = fan->arm(i);
        arg.pTeamingCmdContext = pTeamingCmdContext;
        arg.teamMemberIndex = static_cast<std::uint8_t>(i);
        arg.pClientCredentials = pClientCredentials;
        arg.pObjectStoreListFilter = pObjectStoreListFilter;
        arg.pObjectStore = &IndividualObjectStores[i];
        arg.pListHandle = &handle;
        arg.pPartialData = &partial[i];
        arg.pNumObjectStoresReturned = &counts[i];
    }
    // The compound handle records which members the listing began with. A continuation must name
    // exactly the same set, because the stored per-member positions only make sense for those
    // members: starting with mask 0x7 and continuing with 0x3 fails with
    // OSCLT_ERR_INVALID_LIST_HANDLE.
    if (IsFirstListCall) {
        pCompoundListHandle->IsTeamed = true;
        pCompoundListHandle->TeamMemberBitMask = bitMaskOfTeamMembers;
    } else if (!pCompoundListHandle->IsTeamed) {
        TEAM_LOG_ERROR(log, "Compound List Handle has IsTeamed=%d in teamed mode.",
                       static_cast<int>(pCompoundListHandle->IsTeamed));
        return TEAM_FAIL(log, OSCLT_ERR_INVALID_LIST_HANDLE);
    } else if (pCompoundListHandle->TeamMemberBitMask != bitMaskOfTeamMembers) {
        TEAM_LOG_ERROR(log, "Expected Compound List Handle to contain TeamMemberBitMask=0x%lx but it actually contains 0x%lx.",
                       static_cast<unsigned long>(bitMaskOfTeamMembers),
                       static_cast<unsigned long>(pCompoundListHandle->TeamMemberBitMask));
        return TEAM_FAIL(log, OSCLT_ERR_INVALID_LIST_HANDLE);
    }
    std::int32_t rc = fan->run(log, list_object_stores_thread, pTeamingCmdContext->pSpawnerJoinerTransportErrors);
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(log, "SpawnerJoiner failed for List Object Stores, error %d.", rc);
        return TEAM_FAIL(log, rc);
    }
    // Bit i is set when member i returned a store, so stores on members 0 and 2 give 0x5. This can
    // be a subset of the requested mask; absence on some members is not an error at this level.
    std::uint64_t returned = 0;
    std::uint8_t preferred = kNoMember;
    OSCMN_sDateType latest{};
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(bitMaskOfTeamMembers, i)) continue;
        // Each member was asked for one store into a one-element slot, so a larger count or a
        // partial flag breaks the request's terms and fails the whole listing.
        if (counts[i] > 1) {
            TEAM_LOG_ERROR(log, "Team member %u returned %u results but we asked for only 1.", i, counts[i]);
            return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
        }
        if (partial[i]) {
            TEAM_LOG_ERROR(log, "Unexpectedly got partial data from team member %u", i);
            return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
        }
        if (counts[i] == 0) continue;
        returned |= std::uint64_t{1} << i;
        const OSCMN_sDateType& date = IndividualObjectStores[i].LastModifiedDateUTC;
        // The first member holding the store is taken unconditionally. A later one replaces it if
        // the best date so far is blank or if the two dates are in order. With a blank date on
        // member 0, 10:00 on member 1 and 09:00 on member 2, member 1 ends up preferred.
        if (preferred == kNoMember || osCltRelOps_IsBlankDate(&latest) || osCltRelOps_IsDateOrder(&latest, &date, false)) {
            preferred = static_cast<std::uint8_t>(i);
            latest = date;
        }
    }
    // No member has the store: this is a success with a count of 0, and the status entry and
    // merged record are not written. Callers must look at the count before using either.
    if (returned == 0) return OSCLT_ERR_SUCCESS;
    if (preferred == kNoMember) {
        TEAM_LOG_ERROR(log, "Unexpectedly did not decide on preferredTeamMemberIndex.");
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    }
    // Both outputs are optional here and null skips that step. They work from the returned mask
    // rather than the requested one, so slots of members without the store are not counted in.
    if (pObjectStoreTeamingListConsistencyStatusEntry != nullptr) {
        rc = osCltTeamPrv_CalcObjectStoreTeamingListConsistencyStatus(log, returned, true, IndividualObjectStores,
                                                                      pObjectStoreTeamingListConsistencyStatusEntry);
        if (rc != OSCLT_ERR_SUCCESS) return rc;
    }
    if (pMergedObjectStore != nullptr) {
        rc = osCltTeamPrv_MergeObjectStore(log, preferred, returned, IndividualObjectStores, pMergedObjectStore);
        if (rc != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(log, "MergeObjectStore failed, error %d.", rc);
            return TEAM_FAIL(log, rc);
        }
    }
    *pNumObjectStoresReturned = 1;
    return OSCLT_ERR_SUCCESS;
}

// Looks up one store by key, treating absence as an error, and then checks that each listed copy
// really is the teamed store asked for. The merged record is filled before those checks run, so
// callers may rely on it only when the result is success.
std::int32_t osCltTeamCmdPrv_ListOneTeamedObjectStore(
    OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext, const OSCMN_sCredentialsType* pClientCredentials,
    std::uint64_t bitMaskOfTeamMembers, const OSCMN_sKeyType* pTeamedObjectStoreKey,
    OSCMN_sObjectStoreType* pIndividualObjectStores, OSCMN_sObjectStoreType* pMergedObjectStore,
    OSCLT_sObjectStoreTeamingListConsistencyStatusType* pObjectStoreTeamingListConsistencyStatusEntry) {
    const OSCLTTBL_sLogContextType* log = &pTeamingCmdContext->LogContext;
    // Holds the per-member array when the caller does not want it back. It must live to the end of
    // the function, since the checks after the listing still read through pIndividualObjectStores.
    std::unique_ptr<OSCMN_sObjectStoreType[]> own;
    if (pIndividualObjectStores == nullptr) {
        own.reset(new (std::nothrow) OSCMN_sObjectStoreType[kMembers]);
        if (!own) return TEAM_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE);
        std::memset(own.get(), 0, sizeof(OSCMN_sObjectStoreType) * kMembers);
        pIndividualObjectStores = own.get();
    }
    // A fresh zeroed handle together with the first-call flag makes this a self-contained lookup.
    // The handle is dropped on return, as an exact key match leaves nothing to continue.
    auto handle = std::make_unique<OSCLT_sCompoundListHandleType>();
    std::memset(handle.get(), 0, sizeof *handle);
    OSCMN_sObjectStoreListFilterType filter{};
    filter.KeyFilter.ExactMatchOnly = true;
    filter.KeyFilter.KeyFilter = *pTeamedObjectStoreKey;
    std::uint32_t count = 0;
    std::int32_t rc = osCltTeamCmdPrv_ListTeamedObjectStore(pTeamingCmdContext, pClientCredentials, bitMaskOfTeamMembers,
                                                            &filter, true, handle.get(), pIndividualObjectStores,
                                                            pMergedObjectStore,
                                                            pObjectStoreTeamingListConsistencyStatusEntry, &count);
    // The caller supplied a key and never saw the filter built from it, so a complaint about the
    // filter is reported as a complaint about the key.
    if (rc == OSCLT_ERR_INVALID_OBJECTSTORE_KEY_FILTER) {
        TEAM_LOG_ERROR(log, "Translating OSCLT_ERR_INVALID_OBJECTSTORE_KEY_FILTER to OSCLT_ERR_INVALID_OBJECTSTORE_KEY");
        return TEAM_FAIL(log, OSCLT_ERR_INVALID_OBJECTSTORE_KEY);
    }
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    if (count == 0) {
        TEAM_LOG_ERROR(log, "Attempt to contract non-existent store.");
        return TEAM_FAIL(log, OSCLT_ERR_OBJECTSTORE_KEY_NOT_FOUND);
    }
    // The members to check come from the status entry, so this function requires a non-null entry
    // even though the listing itself accepts null.
    const std::uint64_t listed = pObjectStoreTeamingListConsistencyStatusEntry->ListTeamMemberBitMask;
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(listed, i)) continue;
        const OSCMN_sObjectStoreType& s = pIndividualObjectStores[i];
        if (!s.TeamingPolicy.IsTeamed) {
            TEAM_LOG_ERROR(log, "Team member %u has IsTeamed=%u.", i, 0u);
            return TEAM_FAIL(log, OSCLT_ERR_OBJECTSTORE_NOT_TEAMED);
        }
        // The exact-match filter should already ensure this, so a different key is reported as an
        // internal error and not as a caller mistake.
        if (!osCltRelOps_IsEqualKey(&s.Key, pTeamedObjectStoreKey)) {
            TEAM_LOG_ERROR(log, "Team members %u have different key. %s, %s.", i, pTeamedObjectStoreKey->String,
                           s.Key.String);
            return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
        }
        // A copy must carry the index of the member it came from: the record in slot 2 has to say
        // TeamMemberIndex 2. Otherwise the members' connections and the store's teaming policy
        // disagree about who is who.
        if (s.ObjectStoreTeaming.TeamMemberIndex != i) {
            TEAM_LOG_ERROR(log, "Team member %u index mismatch %u.", i,
                           static_cast<unsigned>(s.ObjectStoreTeaming.TeamMemberIndex));
            return TEAM_FAIL(log, OSCLT_CLTERR_TEAMED_OBJECTSTORE_TEAMING_POLICY_INCONSISTENCY);
        }
    }
    return OSCLT_ERR_SUCCESS;
}

// Fetches the merged store under the strictest terms: it must exist on every requested member and
// pass the cross-member consistency checks. As the output is written during the lookup, before
// these tests, it is meaningful only on success.
std::int32_t osCltTeamCmdPrv_GetMergedObjectStore(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                                  const OSCMN_sCredentialsType* pClientCredentials,
                                                  std::uint64_t bitMaskOfTeamMembers,
                                                  const OSCMN_sKeyType* pTeamedObjectStoreKey,
                                                  bool includeBitMaskOfTeamMembers, bool checkStoreOnline,
                                                  bool checkStoreConfig, OSCMN_sObjectStoreType* pTeamedObjectStore) {
    const OSCLTTBL_sLogContextType* log = &pTeamingCmdContext->LogContext;
    std::unique_ptr<OSCMN_sObjectStoreType[]> members(new (std::nothrow) OSCMN_sObjectStoreType[kMembers]);
    if (!members) return TEAM_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE);
    std::memset(members.get(), 0, sizeof(OSCMN_sObjectStoreType) * kMembers);
    OSCLT_sObjectStoreTeamingListConsistencyStatusType entry{};
    std::int32_t rc = osCltTeamCmdPrv_ListOneTeamedObjectStore(pTeamingCmdContext, pClientCredentials,
                                                               bitMaskOfTeamMembers, pTeamedObjectStoreKey,
                                                               members.get(), pTeamedObjectStore, &entry);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    // Finding the store on only some members is refused here, though the listing allows it. With
    // members 0x7 requested and 0x3 listed, the call fails before the consistency checks, which
    // are given the full mask.
    if (entry.ListTeamMemberBitMask != bitMaskOfTeamMembers) {
        TEAM_LOG_ERROR(log, "Object Store being listed is not found on all team members.");
        return TEAM_FAIL(log, OSCLT_ERR_INVALID_OBJECTSTORE_TEAMING);
    }
    // The config flag is passed before the online flag, the reverse of this function's own
    // parameter order. Both are plain bools, so the compiler will not notice if they are swapped.
    rc = osCltTeamPrv_TeamedObjectStoreConsistencyChecks(log, bitMaskOfTeamMembers, members.get(), true,
                                                         includeBitMaskOfTeamMembers, checkStoreConfig, checkStoreOnline);
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(log, "Found teaming inconsistency across teamed object store");
        return TEAM_FAIL(log, rc);
    }
    return OSCLT_ERR_SUCCESS;
}

// Public listing entry point. It validates arguments, clears the outputs, works on a private copy
// of the handle, and branches on the teaming mode. Teamed mode yields at most one merged store in
// element 0; non-teamed mode can fill up to objectStoreArraySize elements.
std::int32_t osCltTeamCmd_ListObjectStores(
    OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext, const OSCMN_sCredentialsType* pClientCredentials,
    const OSCMN_sObjectStoreListFilterType* pObjectStoreListFilter, std::uint32_t objectStoreArraySize,
    OSCMN_sObjectStoreType* pObjectStoreArray,
    OSCLT_sObjectStoreTeamingListConsistencyStatusType* pObjectStoreTeamingListConsistencyStatusArray,
    OSCLT_sCompoundListHandleType* pCompoundListHandle, bool* pPartialData, std::uint32_t* pNumObjectStoresReturned) {
    // Returns the bare code because the log context lives inside the command context, so there is
    // nothing to log with yet.
    if (pTeamingCmdContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    const OSCLTTBL_sLogContextType* log = &pTeamingCmdContext->LogContext;
    if (pClientCredentials == nullptr || pObjectStoreListFilter == nullptr || pObjectStoreArray == nullptr ||
        pCompoundListHandle == nullptr || pPartialData == nullptr || pNumObjectStoresReturned == nullptr)
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    // The status array is mandatory only in teamed mode, where element 0 is filled. In non-teamed
    // mode it may be null, and if supplied it is just zeroed.
    if (pTeamingCmdContext->TeamingMode && pObjectStoreTeamingListConsistencyStatusArray == nullptr)
        return TEAM_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER);
    // Resets the per-member transport errors so that those left by an earlier command on the same
    // context cannot be taken for results of this one.
    std::memset(pTeamingCmdContext->pSpawnerJoinerTransportErrors, 0, sizeof(std::int32_t) * kMembers);
    std::unique_ptr<OSCMN_sObjectStoreType[]> members(new (std::nothrow) OSCMN_sObjectStoreType[kMembers]);
    if (!members) return TEAM_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE);
    std::memset(members.get(), 0, sizeof(OSCMN_sObjectStoreType) * kMembers);
    if (pObjectStoreTeamingListConsistencyStatusArray != nullptr)
        std::memset(pObjectStoreTeamingListConsistencyStatusArray, 0,
                    sizeof(OSCLT_sObjectStoreTeamingListConsistencyStatusType) * objectStoreArraySize);
    std::memset(pObjectStoreArray, 0, sizeof(OSCMN_sObjectStoreType) * objectStoreArraySize);
    *pNumObjectStoresReturned = 0;

    // All changes go to this copy, and the caller's handle is overwritten only at the very end. A
    // failed call therefore leaves the caller's position as it was.
    auto handle = std::make_unique<OSCLT_sCompoundListHandleType>(*pCompoundListHandle);
    const bool firstCall = osCltRelOps_IsBlankCompoundListHandle(handle.get(), true);
    std::int32_t rc = OSCLT_ERR_SUCCESS;
    // A blank handle means a new listing and has no magics to verify yet. Any other handle must
    // pass the check before its contents are used to continue.
    if (!firstCall) {
        rc = osCltTeamCmdPrv_CheckCompoundAndAllListHandleMagics(log, handle.get());
        if (rc != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(log, "osCltTeamCmdPrv_CheckCompoundAndAllListHandleMagics returned error %d.", rc);
            return TEAM_FAIL(log, rc);
        }
    }
    if (pTeamingCmdContext->TeamingMode) {
        // With no teamed key in the context there is no store that a teamed listing could be tied
        // to, so bootstrap mode refuses the operation.
        if (pTeamingCmdContext->TeamedObjectStoreKey.StringSize == 0) {
            TEAM_LOG_ERROR(log, "%s invoked whilst in teaming bootstrap mode.", __func__);
            return TEAM_FAIL(log, OSCLT_CLTERR_OPERATION_NOT_SUPPORTED_IN_TEAMING_BOOTSTRAP_MODE);
        }
        // In teamed mode the context is bound to the store it was opened with. The filter must
        // name that key and ask for an exact match, which is what makes one result per member a
        // valid expectation.
        if (!osCltRelOps_IsEqualKey(&pObjectStoreListFilter->KeyFilter.KeyFilter, &pTeamingCmdContext->TeamedObjectStoreKey)) {
            TEAM_LOG_ERROR(log, "Attempt to use object store key %s when %s was originally opened.",
                           pObjectStoreListFilter->KeyFilter.KeyFilter.String,
                           pTeamingCmdContext->TeamedObjectStoreKey.String);
            return TEAM_FAIL(log, OSCLT_ERR_INVALID_OBJECTSTORE_KEY_FILTER);
        }
        if (!pObjectStoreListFilter->KeyFilter.ExactMatchOnly) {
            TEAM_LOG_ERROR(log, "The Object Store Key Filter does not have the Exact Match Only flag set.");
            return TEAM_FAIL(log, OSCLT_ERR_INVALID_OBJECTSTORE_KEY_FILTER);
        }
        // The merged store goes straight into element 0, so at least one element is needed.
        if (objectStoreArraySize == 0) return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
        std::uint32_t count = 0;
        // The online mask is read afresh on each call. If a member goes on- or offline between two
        // calls of one listing, the mask no longer equals the one stored in the handle and the
        // continuation is refused.
        rc = osCltTeamCmdPrv_ListTeamedObjectStore(pTeamingCmdContext, pClientCredentials,
                                                   pTeamingCmdContext->OnlineTeamMemberBitMask, pObjectStoreListFilter,
                                                   firstCall, handle.get(), members.get(), &pObjectStoreArray[0],
                                                   &pObjectStoreTeamingListConsistencyStatusArray[0], &count);
        if (rc != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(log, "osCltTeamCmdPrv_ListTeamedObjectStore returned error %d.", rc);
            return TEAM_FAIL(log, rc);
        }
        *pPartialData = false;
        *pNumObjectStoresReturned = count;
    } else {
        // These three tests mirror the marks that teamed listing leaves: IsTeamed, a non-zero
        // member mask and OrderByUUID. Any one of them shows that the handle came from the other
        // mode. A blank handle passes all three.
        if (handle->IsTeamed) {
            TEAM_LOG_ERROR(log, "Compound List Handle has IsTeamed=%d in non-teamed mode.", static_cast<int>(handle->IsTeamed));
            return TEAM_FAIL(log, OSCLT_ERR_INVALID_LIST_HANDLE);
        }
        if (handle->TeamMemberBitMask != 0) {
            TEAM_LOG_ERROR(log, "Expected Compound List Handle to contain TeamMemberBitMask of zero but it actually contains 0x%lx.",
                           static_cast<unsigned long>(handle->TeamMemberBitMask));
            return TEAM_FAIL(log, OSCLT_ERR_INVALID_LIST_HANDLE);
        }
        if (handle->TeamMemberListHandles[0].OrderByUUID) {
            TEAM_LOG_ERROR(log, "Expected List Handle zero to contain OrderByUUID false but it actually contains %u.",
                           static_cast<unsigned>(handle->TeamMemberListHandles[0].OrderByUUID));
            return TEAM_FAIL(log, OSCLT_ERR_INVALID_LIST_HANDLE);
        }
        // The transport is chosen by InitialTeamMemberIndex, but the list position is always kept
        // in handle slot 0. With initial index 2, member 2 is asked and slot 0 is advanced.
        OSCLTTRN_sClientTransportCmdContextType* transport =
            pTeamingCmdContext->pClientTransportCmdContexts[pTeamingCmdContext->InitialTeamMemberIndex];
        OSCMNI_sCredentialsSecureModeType credentials;
        member_credentials(pClientCredentials, transport, &credentials);
        rc = osCltTrnCmd_ListObjectStores(transport, &credentials, pObjectStoreListFilter, objectStoreArraySize,
                                          pObjectStoreArray, &handle->TeamMemberListHandles[0], pPartialData,
                                          pNumObjectStoresReturned);
        if (rc != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(log, "Failed to list object stores.");
            return TEAM_FAIL(log, rc);
        }
    }
    // Listing has changed the handle, so the magics must be renewed before it is copied out;
    // otherwise the next call's check would be made against outdated values.
    rc = osCltTeamCmdPrv_UpdateCompoundAndAllListHandleMagics(log, handle.get());
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(log, "osCltTeamCmdPrv_UpdateCompoundAndAllListHandleMagics returned error %d.", rc);
        return TEAM_FAIL(log, rc);
    }
    *pCompoundListHandle = *handle;
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "NumObjectStoresReturned: %u", *pNumObjectStoresReturned);
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "partial data: %s", *pPartialData ? "Yes" : "No");
    return OSCLT_ERR_SUCCESS;
}
