// A teamed object's record merged from its members' records, the members' agreement on
// it, and its lookup by key on every member.
#include <memory>
#include <new>
#include <vector>

#include "teaming_private.hpp"

namespace {
constexpr const char* kSrc = "merge_object.cpp";
using namespace osclt_team;

std::int32_t check_object_merge_arguments(const OSCLTTBL_sLogContextType* pLogContext, std::uint8_t preferred,
                                          std::uint64_t set, const void* from, OSCMN_sObjectType* to,
                                          bool* pPartialData) {
    std::int32_t rc = check_merge_arguments(pLogContext, preferred, set, from, "pMergeFromObject", to, "pMergeToObject");
    // Tested only once the shared checks have passed, so the first failure found is the one
    // reported. Both object merges use this helper and therefore refuse the same arguments.
    if (rc == OSCLT_ERR_SUCCESS && pPartialData == nullptr) {
        TEAM_LOG_ERROR(pLogContext, "pPartialData is NULL.");
        rc = TEAM_FAIL(pLogContext, OSCLT_CLTERR_NULL_PARAMETER);
    }
    return rc;
}
}  // namespace

// Combines state, version, sizes and scratch pad fields over the set, takes the key, dates and
// teaming data from the preferred member, then copies that member's meta data into metaBufferDest.
// A buffer that is too small still returns success and is signalled only by *pPartialData, so
// callers must test both.
std::int32_t osCltTeamPrv_MergeObjectViaPointers(const OSCLTTBL_sLogContextType* pLogContext,
                                                 std::uint8_t preferredTeamMemberIndex, std::uint64_t bitMaskOfTeamMembers,
                                                 const OSCMN_sObjectType* const* pMergeFromObject,
                                                 OSCMN_sObjectType* pMergeToObject, OSCMN_sBufferType* metaBufferDest,
                                                 bool* pPartialData) {
    const std::int32_t rc = check_object_merge_arguments(pLogContext, preferredTeamMemberIndex, bitMaskOfTeamMembers,
                                                         pMergeFromObject, pMergeToObject, pPartialData);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    *pPartialData = false;
    OSCMN_sObjectType& to = *pMergeToObject;
    // Holds the output's meta pointer and size as they were on entry. The exits for an unusable or
    // too small buffer leave these values in the record, so the output's ObjectMeta has to be
    // initialised before the call.
    const OSCMN_sObjectMetaType keptMeta = to.ObjectMeta;
    const OSCMN_sObjectType* preferred = nullptr;
    bool first = true;
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(bitMaskOfTeamMembers, i)) continue;
        // Fields of earlier members may already be merged when this fails, so the output is not
        // usable after an error.
        if (pMergeFromObject[i] == nullptr) {
            TEAM_LOG_ERROR(pLogContext, "pMergeFromObject is NULL for team member %u.", i);
            return TEAM_FAIL(pLogContext, OSCLT_CLTERR_NULL_PARAMETER);
        }
        const OSCMN_sObjectType& from = *pMergeFromObject[i];
        // Ids are given by each member separately, so the merged object carries none;
        // osCltTeamPrv_CalcObjectTeamingListConsistencyStatus collects them per member.
        if (first) to.Id = 0;
        merge_config_state(first, to.ConfigState, from.ConfigState);
        merge_keep_lowest(first, to.Version, from.Version);
        merge_keep_lowest(first, to.DataSize, from.DataSize);
        merge_accumulate(first, to.DataStored, from.DataStored);
        merge_bitmask_or(first, to.VariableBlockScratchPadBitMask, from.VariableBlockScratchPadBitMask);
        merge_bitmask_or(first, to.FixedBlockScratchPadBitMask, from.FixedBlockScratchPadBitMask);
        merge_accumulate(first, to.ScratchPadSizeOnDisk, from.ScratchPadSizeOnDisk);
        // These fields must belong together: dates, tags and teaming data mixed from several
        // members could describe a state that no member holds.
        if (i == preferredTeamMemberIndex) {
            preferred = &from;
            to.Key = from.Key;
            to.CreationDateUTC = from.CreationDateUTC;
            to.MetaLastModifiedDateUTC = from.MetaLastModifiedDateUTC;
            to.DataLastModifiedDateUTC = from.DataLastModifiedDateUTC;
            to.StorageMode = from.StorageMode;
            to.TagList = from.TagList;
            to.ObjectTeaming = from.ObjectTeaming;
        }
        first = false;
    }
    // The first test catches an empty set, the second a preferred index outside the set, for which
    // the fields above and the meta would have no source.
    if (first || preferred == nullptr) return no_member_processed(pLogContext);
    to.ObjectMeta = keptMeta;
    // Without meta data no buffer is needed, so metaBufferDest may be null. The size is still
    // passed on, and a caller must therefore test the pointer before reading MetaSize bytes.
    if (preferred->ObjectMeta.pMetaData == nullptr) {
        to.ObjectMeta.pMetaData = nullptr;
        to.ObjectMeta.MetaSize = preferred->ObjectMeta.MetaSize;
        return OSCLT_ERR_SUCCESS;
    }
    if (metaBufferDest == nullptr) {
        TEAM_LOG_ERROR(pLogContext, "The metaBufferDest is null.");
        return TEAM_FAIL(pLogContext, OSCLT_CLTERR_NULL_PARAMETER);
    }
    if (metaBufferDest->pBufferLocation == nullptr) {
        TEAM_LOG_ERROR(pLogContext, "The metaBufferDest BufferLocation is null.");
        return TEAM_FAIL(pLogContext, OSCLT_CLTERR_NULL_PARAMETER);
    }
    const std::uint32_t needed = preferred->ObjectMeta.MetaSize;
    // Nothing is copied when the whole meta does not fit: 500 bytes needed and 400 left sets the
    // partial flag and leaves both buffer and record meta as they were.
    if (metaBufferDest->BufferSize < needed) {
        TEAM_LOG_ERROR(pLogContext, "Needed %u bytes to fit the meta data, but had only %u.", needed,
                       metaBufferDest->BufferSize);
        *pPartialData = true;
        return OSCLT_ERR_SUCCESS;
    }
    // The merged record ends up pointing into the caller's buffer, not at the member's meta, so it
    // stays valid after the member records are released.
    if (needed != 0) std::memcpy(metaBufferDest->pBufferLocation, preferred->ObjectMeta.pMetaData, needed);
    to.ObjectMeta.pMetaData = metaBufferDest->pBufferLocation;
    to.ObjectMeta.MetaSize = needed;
    // The buffer is used up from the front so that several merges can share it: with 1000 bytes
    // and a meta of 300, the next merge starts 300 bytes further on with 700 left. The caller must
    // keep its own pointer to the start.
    metaBufferDest->pBufferLocation += needed;
    metaBufferDest->BufferSize -= needed;
    return OSCLT_ERR_SUCCESS;
}

// Array form of osCltTeamPrv_MergeObjectViaPointers: it builds the table of addresses and passes
// everything else through, partial flag and buffer advance included.
std::int32_t osCltTeamPrv_MergeObject(const OSCLTTBL_sLogContextType* pLogContext, std::uint8_t preferredTeamMemberIndex,
                                      std::uint64_t bitMaskOfTeamMembers, const OSCMN_sObjectType* pMergeFromObject,
                                      OSCMN_sObjectType* pMergeToObject, OSCMN_sBufferType* metaBufferDest,
                                      bool* pPartialData) {
    // The checks have to come first, since the loop below takes addresses inside pMergeFromObject.
    std::int32_t rc = check_object_merge_arguments(pLogContext, preferredTeamMemberIndex, bitMaskOfTeamMembers,
                                                   pMergeFromObject, pMergeToObject, pPartialData);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    const OSCMN_sObjectType* pointers[kMembers];
    // Each slot gets an address, in the set or not, so pMergeFromObject must hold kMembers
    // records.
    for (std::uint32_t i = 0; i < kMembers; ++i) pointers[i] = &pMergeFromObject[i];
    rc = osCltTeamPrv_MergeObjectViaPointers(pLogContext, preferredTeamMemberIndex, bitMaskOfTeamMembers, pointers,
                                             pMergeToObject, metaBufferDest, pPartialData);
    if (rc != OSCLT_ERR_SUCCESS) TEAM_LOG_FAIL(pLogContext, rc);
    return rc;
}

// Compares the members' records with that of the first member in the set and notes each kind of
// difference in its own flag. It also fills in the ids per member. Differences do not make the
// call fail; osCltTeamPrv_CheckObjectTeamingListConsistencyStatusForError turns the flags into an
// error. Each member in the set needs a non-null record.
std::int32_t osCltTeamPrv_CalcObjectTeamingListConsistencyStatus(
    const OSCLTTBL_sLogContextType* pLogContext, std::uint64_t bitMaskOfTeamMembers, bool includeBitMaskOfTeamMembers,
    const OSCMN_sObjectType* const* pObject,
    OSCLT_sObjectTeamingListConsistencyStatusType* pObjectTeamingListConsistencyStatusEntry) {
    auto& e = *pObjectTeamingListConsistencyStatusEntry;
    e.ListTeamMemberBitMask = bitMaskOfTeamMembers;
    e.BitMaskInconsistency = false;
    // Slots outside the set get all ones, which keeps them apart from a member that reported id 0.
    for (std::uint32_t i = 0; i < kMembers; ++i)
        e.TeamMemberObjectIds[i] = in_set(bitMaskOfTeamMembers, i) ? pObject[i]->Id : ~std::uint64_t{0};
    const OSCMN_sObjectType* reference = nullptr;
    std::uint32_t referenceIndex = 0;
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(bitMaskOfTeamMembers, i)) continue;
        const OSCMN_sObjectType& o = *pObject[i];
        const OSCMN_sObjectTeamingType& t = o.ObjectTeaming;
        // The reference has nothing to be compared with, so this step clears the flags and moves
        // on. One reference is enough: if each of the others equals it, they also equal one
        // another.
        if (reference == nullptr) {
            reference = &o;
            referenceIndex = i;
            e.ObjectKeyInconsistency = e.ObjectUUIDInconsistency = e.CreationBitMaskInconsistency = false;
            e.MetaLastModifiedUUIDInconsistency = e.MetaLastModifiedBitMaskInconsistency = false;
            e.DataLastModifiedUUIDInconsistency = e.DataLastModifiedBitMaskInconsistency = false;
            // Within one record, the creation, meta and data masks are expected to match. Only the
            // reference needs this test, because the other members' three masks are compared with
            // its masks below.
            if (t.DataLastModifiedTeamMemberBitMask != t.CreationTeamMemberBitMask ||
                t.MetaLastModifiedTeamMemberBitMask != t.DataLastModifiedTeamMemberBitMask)
                e.BitMaskInconsistency = true;
            continue;
        }
        const OSCMN_sObjectTeamingType& r = reference->ObjectTeaming;
        if (t.CreationTeamMemberBitMask != r.CreationTeamMemberBitMask ||
            t.MetaLastModifiedTeamMemberBitMask != r.MetaLastModifiedTeamMemberBitMask ||
            t.DataLastModifiedTeamMemberBitMask != r.DataLastModifiedTeamMemberBitMask)
            e.BitMaskInconsistency = true;
        // The loop goes on after a difference, so the entry can show several kinds at once and the
        // log names each member that differs.
        if (!osCltRelOps_IsEqualKey(&o.Key, &reference->Key)) {
            TEAM_LOG_ERROR(pLogContext, "Object key %s on team member %u and object key %s on team member %u are different.",
                           reference->Key.String, referenceIndex, o.Key.String, i);
            e.ObjectKeyInconsistency = true;
        }
        if (!osCltRelOps_IsEqualTeamingUUID(&t.TeamedObjectUUID, &r.TeamedObjectUUID)) {
            TEAM_LOG_ERROR(pLogContext, "The object at team member %u has a different UUID from the object at team member %u.",
                           referenceIndex, i);
            e.ObjectUUIDInconsistency = true;
        }
        if (!osCltRelOps_IsEqualTeamingUUID(&t.MetaLastModifiedUUID, &r.MetaLastModifiedUUID))
            e.MetaLastModifiedUUIDInconsistency = true;
        // The three masks are tested again one by one because the combined test above does not
        // tell which of them differs.
        if (t.MetaLastModifiedTeamMemberBitMask != r.MetaLastModifiedTeamMemberBitMask)
            e.MetaLastModifiedBitMaskInconsistency = true;
        if (!osCltRelOps_IsEqualTeamingUUID(&t.DataLastModifiedUUID, &r.DataLastModifiedUUID))
            e.DataLastModifiedUUIDInconsistency = true;
        if (t.DataLastModifiedTeamMemberBitMask != r.DataLastModifiedTeamMemberBitMask)
            e.DataLastModifiedBitMaskInconsistency = true;
        if (t.CreationTeamMemberBitMask != r.CreationTeamMemberBitMask) e.CreationBitMaskInconsistency = true;
    }
    // Reached with no reference only for an empty set, where most of the flags above were not
    // written and must not be read.
    if (reference == nullptr) {
        TEAM_LOG_ERROR(pLogContext, "Failed to find first checkee");
        return TEAM_FAIL(pLogContext, OSCLT_ERR_INTERNAL_ERROR);
    }
    const std::uint64_t creation = reference->ObjectTeaming.CreationTeamMemberBitMask;
    if (bitMaskOfTeamMembers != creation)
        e.BitMaskInconsistency = includeBitMaskOfTeamMembers || (bitMaskOfTeamMembers & ~creation) != 0;
    return OSCLT_ERR_SUCCESS;
}

// Returns one error for the first flag raised in a fixed order: key, object UUID, creation mask,
// then the meta, data and general mask flags. With checkAll false the chain ends after the
// creation mask, so differences left by later changes to meta or data are tolerated. If both key
// and data UUID differ, the key error is returned.
std::int32_t osCltTeamPrv_CheckObjectTeamingListConsistencyStatusForError(
    const OSCLTTBL_sLogContextType* pLogContext,
    const OSCLT_sObjectTeamingListConsistencyStatusType* pObjectTeamingListConsistencyStatusEntry, bool checkAll) {
    const auto& e = *pObjectTeamingListConsistencyStatusEntry;
    std::int32_t rc = OSCLT_ERR_SUCCESS;
    if (e.ObjectKeyInconsistency)
        rc = OSCLT_CLTERR_TEAMED_OBJECT_KEY_INCONSISTENCY;
    else if (e.ObjectUUIDInconsistency)
        rc = OSCLT_CLTERR_TEAMED_OBJECT_UUID_INCONSISTENCY;
    else if (e.CreationBitMaskInconsistency)
        rc = OSCLT_CLTERR_TEAMED_OBJECT_CREATION_BITMASK_INCONSISTENCY;
    else if (!checkAll)
        rc = OSCLT_ERR_SUCCESS;
    else if (e.MetaLastModifiedUUIDInconsistency)
        rc = OSCLT_CLTERR_TEAMED_OBJECT_META_LAST_MODIFIED_UUID_INCONSISTENCY;
    else if (e.MetaLastModifiedBitMaskInconsistency)
        rc = OSCLT_CLTERR_TEAMED_OBJECT_META_LAST_MODIFIED_BITMASK_INCONSISTENCY;
    else if (e.DataLastModifiedUUIDInconsistency)
        rc = OSCLT_CLTERR_TEAMED_OBJECT_DATA_LAST_MODIFIED_UUID_INCONSISTENCY;
    else if (e.DataLastModifiedBitMaskInconsistency)
        rc = OSCLT_CLTERR_TEAMED_OBJECT_DATA_LAST_MODIFIED_BITMASK_INCONSISTENCY;
    else if (e.BitMaskInconsistency)
        rc = OSCLT_CLTERR_TEAMED_OBJECT_BITMASK_INCONSISTENCY;
    if (rc != OSCLT_ERR_SUCCESS) TEAM_LOG_FAIL(pLogContext, rc);
    return rc;
}

// Compares storage mode, tag list and meta data of each member with the first one in the set and
// stops at the first difference. The meta comparison uses the members' own records, so the memory
// behind their pMetaData must still be in place. An empty set passes.
std::int32_t osCltTeamPrv_CheckObjectMetaConsistency(const OSCLTTBL_sLogContextType* pLogContext,
                                                     std::uint64_t bitMaskOfTeamMembers, const OSCMN_sObjectType* Objects) {
    std::int32_t reference = -1;
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(bitMaskOfTeamMembers, i)) continue;
        // Fixed at the first member of the set. That member is then also run through the
        // comparisons against itself, which keeps the loop free of a special case.
        if (reference < 0) reference = static_cast<std::int32_t>(i);
        const OSCMN_sObjectType& r = Objects[reference];
        const OSCMN_sObjectType& o = Objects[i];
        const unsigned a = static_cast<unsigned>(reference);
        if (!osCltRelOps_IsEqualObjectStorageMode(&r.StorageMode, &o.StorageMode)) {
            TEAM_LOG_ERROR(pLogContext, "Team members %u and %u have different storage mode.", a, i);
            return TEAM_FAIL(pLogContext, OSCLT_CLTERR_TEAMED_OBJECT_STORAGEMODE_INCONSISTENCY);
        }
        if (!osCltRelOps_IsEqualTagList(&r.TagList, &o.TagList)) {
            TEAM_LOG_ERROR(pLogContext, "Team members %u and %u have different tag list.", a, i);
            return TEAM_FAIL(pLogContext, OSCLT_CLTERR_TEAMED_OBJECT_TAGLIST_INCONSISTENCY);
        }
        if (!osCltRelOps_IsEqualObjectMeta(&r.ObjectMeta, &o.ObjectMeta)) {
            TEAM_LOG_ERROR(pLogContext, "Team members %u and %u have different object meta.", a, i);
            return TEAM_FAIL(pLogContext, OSCLT_CLTERR_TEAMED_OBJECT_META_INCONSISTENCY);
        }
    }
    return OSCLT_ERR_SUCCESS;
}

// True when each member in the set has the object in one of the listed states. An empty set gives
// true, while an empty list of states gives false as soon as the set has a member. Only the first
// unsuitable member is logged.
bool osCltTeamPrv_TeamedObjectConfigStateIsOk(const OSCLTTBL_sLogContextType* pLogContext,
                                              std::uint64_t bitMaskOfTeamMembers, const OSCMN_sObjectType* Objects,
                                              std::uint32_t numAcceptableConfigStates,
                                              const OSCMN_eConfigStateType* AcceptableConfigStates) {
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(bitMaskOfTeamMembers, i)) continue;
        bool ok = false;
        for (std::uint32_t k = 0; k < numAcceptableConfigStates; ++k) ok = ok || Objects[i].ConfigState == AcceptableConfigStates[k];
        if (ok) continue;
        TEAM_LOG_ERROR(pLogContext,
                       "The team member at index %d has the object in state %d which is not acceptable for the operation.",
                       static_cast<int>(i), static_cast<int>(Objects[i].ConfigState));
        return false;
    }
    return true;
}

// Finds the smallest data size over the set and whether all sizes are equal. Sizes of 100, 80 and
// 120 give false and 80. Both outputs are written only on success, so an empty set leaves them as
// they were.
std::int32_t osCltTeamPrv_TeamedObjectDataSizeConsistencyCheck(const OSCLTTBL_sLogContextType* pLogContext,
                                                               std::uint64_t bitMaskOfTeamMembers,
                                                               const OSCMN_sObjectType* Object,
                                                               bool* pAllDataSizesWereTheSame,
                                                               std::uint64_t* pMinimumDataSizeFound) {
    std::int32_t first = -1;
    bool same = true;
    std::uint64_t minimum = 0;
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(bitMaskOfTeamMembers, i)) continue;
        // The minimum starts from a real size; the initial 0 would otherwise win over each size
        // found.
        if (first < 0) {
            first = static_cast<std::int32_t>(i);
            minimum = Object[i].DataSize;
            continue;
        }
        if (Object[i].DataSize != Object[first].DataSize) same = false;
        if (Object[i].DataSize < minimum) minimum = Object[i].DataSize;
    }
    if (first < 0) {
        TEAM_LOG_ERROR(pLogContext, "Failed to find first team member");
        return TEAM_FAIL(pLogContext, OSCLT_ERR_INTERNAL_ERROR);
    }
    *pAllDataSizesWereTheSame = same;
    *pMinimumDataSizeFound = minimum;
    return OSCLT_ERR_SUCCESS;
}

// Thread body for one member's list call. It returns nullptr on both paths, so the outcome does
// not travel through the thread's return value; the objects, count and partial flag are written
// through the pointers in the argument, which must outlive the thread.
void* osCltTeamCmdPrv_ListObjectsThread(void* p) {
    auto* arg = static_cast<OSCLTTEAMCMDPRV_sListObjectsThreadArg*>(p);
    if (arg == nullptr) return nullptr;
    member_call(arg, kSrc, __func__, "Failed to List Objects for team member %d, error %d.",
                [arg](OSCLTTRN_sClientTransportCmdContextType* transport,
                      const OSCMNI_sCredentialsSecureModeType* c) {
                    // The credentials are the ones handed to the callback, in the form the
                    // transport call takes, not arg->pClientCredentials directly.
                    return osCltTrnCmd_ListObjects(
                        transport, c, arg->pObjectStoreKey, arg->pObjectListFilter, arg->includeMeta,
                        arg->increasingOrder, arg->objectArraySize, arg->pObjectArray, &arg->ObjectMetaBuffer,
                        arg->pListHandle, arg->pPartialData, arg->pNumObjectsReturned);
                });
    return nullptr;
}

// Looks the key up on all connected members at once, picks a preferred holder, fills the
// consistency entry and merges the holders' records. On entry pMergedObject->ObjectMeta gives the
// meta buffer and its capacity; on success it describes the meta actually stored. Success does not
// mean that the members agree: the caller has to evaluate the entry. IndividualObjects must hold
// kMembers records.
std::int32_t osCltTeamCmdPrv_ListOneTeamedObject(
    OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext, const OSCMN_sCredentialsType* pClientCredentials,
    const OSCMN_sKeyType* pObjectStoreKey, const OSCMN_sKeyType* pObjectKey, bool includeMeta, bool checkForDuplicate,
    OSCMN_sObjectType* IndividualObjects, std::uint8_t* pMetaBuffer, OSCMN_sObjectType* pMergedObject,
    OSCLT_sObjectTeamingListConsistencyStatusType* pObjectTeamingListConsistencyStatusEntry) {
    const OSCLTTBL_sLogContextType* log = &pTeamingCmdContext->LogContext;
    auto handle = std::make_unique<OSCLT_sCompoundListHandleType>();
    // Each member starts from a cleared list handle, so the lookup begins at the front of the list
    // and does not resume an earlier one.
    std::memset(handle.get(), 0, sizeof *handle);
    auto filter = std::make_unique<OSCMN_sObjectListFilterType>();
    std::memset(filter.get(), 0, sizeof *filter);
    // The list call serves as a lookup by key: with exact matching, a longer key that merely
    // begins with this one is not wanted as a result.
    filter->KeyFilter.ExactMatchOnly = true;
    filter->KeyFilter.KeyFilter = *pObjectKey;

    // Read now because the merge later replaces MetaSize with the size of the meta found.
    const std::uint32_t capacity = includeMeta ? pMergedObject->ObjectMeta.MetaSize : 0;
    std::vector<std::uint8_t> own;
    if (includeMeta && pMetaBuffer == nullptr) {
        try {
            // One slice per member slot, connected or not, so that a slice's position follows from
            // the member index alone.
            own.resize(static_cast<std::size_t>(capacity) * kMembers);
        } catch (const std::bad_alloc&) {
            return TEAM_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE);
        }
        pMetaBuffer = own.data();
    }
    // Bits of the members that were given a slice. The guard below holds a reference to it, so
    // bits set after the guard is built are seen when it runs.
    std::uint64_t given = 0;
    // Members' records must not point into a buffer this lookup frees.
    struct ClearSlices {
        OSCMN_sObjectType* objects;
        const std::uint64_t& given;
        bool active;
        // Runs on each return, early errors included. As clear is declared after own, it is
        // destroyed first, and the pointers are reset before the buffer goes away. With a buffer
        // supplied by the caller it does nothing, and the members' metas stay readable.
        ~ClearSlices() {
            if (!active) return;
            for (std::uint32_t i = 0; i < kMembers; ++i)
                if (in_set(given, i)) objects[i].ObjectMeta = {0, nullptr};
        }
    } clear{IndividualObjects, given, !own.empty()};

    auto fan = std::make_unique<FanOut<OSCLTTEAMCMDPRV_sListObjectsThreadArg>>();
    bool partial[kMembers]{};
    std::uint32_t counts[kMembers]{};
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        // Members without a transport context are not armed; their count stays 0, and the loop
        // over the results skips them too.
        if (pTeamingCmdContext->pClientTransportCmdContexts[i] == nullptr) continue;
        auto& arg = fan->arm(i);
        arg.pTeamingCmdContext = pTeamingCmdContext;
        arg.teamMemberIndex = static_cast<std::uint8_t>(i);
        arg.pClientCredentials = pClientCredentials;
        arg.pObjectStoreKey = pObjectStoreKey;
        arg.pObjectListFilter = filter.get();
        arg.includeMeta = includeMeta;
        arg.increasingOrder = true;
        // One record per member is all the room there is at pObjectArray; raising this number
        // would write into the next member's slot.
        arg.objectArraySize = 1;
        arg.pObjectArray = &IndividualObjects[i];
        if (includeMeta) {
            arg.ObjectMetaBuffer.BufferSize = capacity;
            // The cast makes the product a std::size_t before it can overflow 32 bits. With a
            // capacity of 1000, member 3 writes from offset 3000 up to 4000 and cannot touch its
            // neighbours.
            arg.ObjectMetaBuffer.pBufferLocation = pMetaBuffer + static_cast<std::size_t>(capacity) * i;
            given |= std::uint64_t{1} << i;
        }
        arg.pListHandle = &handle->TeamMemberListHandles[i];
        arg.pPartialData = &partial[i];
        arg.pNumObjectsReturned = &counts[i];
    }
    // The threads write into the arrays set up above, so counts, partial flags and objects are
    // read only after this returns.
    std::int32_t rc = fan->run(log, osCltTeamCmdPrv_ListObjectsThread, pTeamingCmdContext->pSpawnerJoinerTransportErrors);
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(log, "SpawnerJoiner failed for List Objects, error %d.", rc);
        // The caller passed a key and knows nothing of the filter built from it, so the error is
        // reported in terms of the key.
        if (rc == OSCLT_ERR_INVALID_OBJECT_KEY_FILTER) {
            TEAM_LOG_ERROR(log, "Translating OSCLT_ERR_INVALID_OBJECT_KEY_FILTER to OSCLT_ERR_INVALID_OBJECT_KEY");
            rc = OSCLT_ERR_INVALID_OBJECT_KEY;
        }
        return TEAM_FAIL(log, rc);
    }
    std::uint64_t found = 0;
    std::uint8_t preferred = kNoMember;
    OSCMN_sDateType latest{};
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (pTeamingCmdContext->pClientTransportCmdContexts[i] == nullptr) continue;
        // Exact matching with room for one record cannot properly yield two, so a larger count is
        // treated as an internal error and not as a choice to make.
        if (counts[i] > 1) {
            TEAM_LOG_ERROR(log, "Team member %u returned %u results but we asked for only 1.", i, counts[i]);
            return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
        }
        if (partial[i]) {
            TEAM_LOG_ERROR(log, "Team member %u unexpectedly returned partial data.", i);
            return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
        }
        // Not holding the object is no error for a single member; it only stays out of the found
        // set, and the consistency entry shows the gap.
        if (counts[i] == 0) continue;
        found |= std::uint64_t{1} << i;
        const OSCMN_sDateType& date = IndividualObjects[i].MetaLastModifiedDateUTC;
        // Chooses the member whose key, tags, dates and meta the merge will take, going by the
        // meta modification date. A blank date so far gives way to the next holder, so a member
        // without a date does not win merely by having the lower index.
        if (preferred == kNoMember || osCltRelOps_IsBlankDate(&latest) || osCltRelOps_IsDateOrder(&latest, &date, false)) {
            preferred = static_cast<std::uint8_t>(i);
            latest = date;
        }
    }
    if (found == 0) {
        // With checkForDuplicate the caller hopes that the key is free, so a miss is logged as
        // information. The return code is the same in both cases.
        if (checkForDuplicate)
            TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "Object : %s not found in store : %s.", pObjectKey->String,
                        pObjectStoreKey->String);
        else
            TEAM_LOG_ERROR(log, "Object : %s not found in store : %s.", pObjectKey->String, pObjectStoreKey->String);
        return TEAM_FAIL(log, OSCLT_ERR_OBJECT_KEY_NOT_FOUND);
    }
    if (preferred == kNoMember) {
        TEAM_LOG_ERROR(log, "Unexpectedly did not decide on preferredTeamMemberIndex.");
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    }
    const OSCMN_sObjectType* pointers[kMembers];
    for (std::uint32_t i = 0; i < kMembers; ++i) pointers[i] = &IndividualObjects[i];
    // The set passed is the members that returned the object, not those connected. With true as
    // the next argument, a difference between that set and the creation mask is flagged, a missing
    // holder included.
    rc = osCltTeamPrv_CalcObjectTeamingListConsistencyStatus(log, found, true, pointers,
                                                             pObjectTeamingListConsistencyStatusEntry);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    OSCMN_sBufferType destination{};
    // A local description of the caller's buffer: the merge moves its pointer and size forward,
    // and doing that here keeps the change out of the caller's view.
    if (includeMeta) {
        destination.BufferSize = pMergedObject->ObjectMeta.MetaSize;
        destination.pBufferLocation = pMergedObject->ObjectMeta.pMetaData;
    }
    bool metaPartial = false;
    // Without includeMeta no destination is passed, so the merge succeeds only if the preferred
    // member's pMetaData is null.
    rc = osCltTeamPrv_MergeObject(log, preferred, found, IndividualObjects, pMergedObject,
                                  includeMeta ? &destination : nullptr, &metaPartial);
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(log, "MergeObject failed, error %d.", rc);
        return TEAM_FAIL(log, rc);
    }
    if (metaPartial) {
        // A record whose meta is missing would be taken for the object's whole meta (and
        // written to every holder by the object operations): refuse it instead.
        TEAM_LOG_ERROR(log, "MergeObject failed, error %d.", OSCLT_ERR_INTERNAL_ERROR);
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    }
    return OSCLT_ERR_SUCCESS;
}

// Fetches the merged record and refuses it unless the holders agree, have the object configured,
// are all online and are the very members it was created on. The checks run in that order, and the
// first failure decides the error. pTeamedObject is already filled when they start, so its content
// counts only after a success.
std::int32_t osCltTeamCmdPrv_GetMergedObject(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                             const OSCMN_sCredentialsType* pClientCredentials,
                                             const OSCMN_sKeyType* pTeamedObjectStoreKey,
                                             const OSCMN_sKeyType* pTeamedObjectKey, bool includeMeta,
                                             bool checkMetaConsistency, bool checkAllTeamingConsistency,
                                             bool excludeDataLastModifiedBitMaskFromBitMaskInconsistency,
                                             OSCMN_sObjectType* pTeamedObject) {
    const OSCLTTBL_sLogContextType* log = &pTeamingCmdContext->LogContext;
    // Reading meta needs a buffer size in pTeamedObject, and comparing metas needs them to be
    // read. Past this point checkMetaConsistency implies a MetaSize above 0, hence a non-empty
    // metas buffer.
    if ((includeMeta && pTeamedObject->ObjectMeta.MetaSize == 0) || (checkMetaConsistency && !includeMeta))
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    const OSCMN_eConfigStateType accepted[] = {OSCMN_CONFIG_STATE_CONFIGURED};
    std::unique_ptr<OSCMN_sObjectType[]> members(new (std::nothrow) OSCMN_sObjectType[kMembers]);
    if (!members) return TEAM_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE);
    // Clears the records of members that are offline or do not hold the object, and gives each
    // record a null meta pointer to start from.
    std::memset(members.get(), 0, sizeof(OSCMN_sObjectType) * kMembers);
    std::vector<std::uint8_t> metas;
    // The comparison further down reads the members' metas after the lookup has returned. A buffer
    // allocated inside the lookup would be gone by then, so this call provides one that lasts.
    if (checkMetaConsistency) {
        try {
            metas.resize(static_cast<std::size_t>(pTeamedObject->ObjectMeta.MetaSize) * kMembers);
        } catch (const std::bad_alloc&) {
            return TEAM_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE);
        }
    }
    OSCLT_sObjectTeamingListConsistencyStatusType entry{};
    std::int32_t rc = osCltTeamCmdPrv_ListOneTeamedObject(
        pTeamingCmdContext, pClientCredentials, pTeamedObjectStoreKey, pTeamedObjectKey, includeMeta, false,
        members.get(), metas.empty() ? nullptr : metas.data(), pTeamedObject, &entry);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    const OSCMN_sObjectTeamingType& t = pTeamedObject->ObjectTeaming;
    // Accepts one pattern: the holders agree with each other, and only the data mask differs from
    // the other two. With list, creation and meta masks at 0x7 and a data mask of 0x3, the flag is
    // cleared. If one holder had 0x7 as its data mask, the data flag would be set and nothing
    // would be ignored.
    if (excludeDataLastModifiedBitMaskFromBitMaskInconsistency && entry.BitMaskInconsistency &&
        !entry.CreationBitMaskInconsistency && !entry.MetaLastModifiedBitMaskInconsistency &&
        !entry.DataLastModifiedBitMaskInconsistency && t.CreationTeamMemberBitMask == entry.ListTeamMemberBitMask &&
        t.CreationTeamMemberBitMask == t.MetaLastModifiedTeamMemberBitMask &&
        t.CreationTeamMemberBitMask != t.DataLastModifiedTeamMemberBitMask) {
        entry.BitMaskInconsistency = false;
        TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "Ignoring BitMaskInconsistency for object : %s (store : %s) expansion.",
                    pTeamedObjectKey->String, pTeamedObjectStoreKey->String);
        TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "DataLastModifiedTeamMemberBitMask : %lx, ListTeamMemberBitMask : %lx",
                    static_cast<unsigned long>(t.DataLastModifiedTeamMemberBitMask),
                    static_cast<unsigned long>(entry.ListTeamMemberBitMask));
    }
    // Comes after the adjustment above, since it reads the same flag. That flag counts only with
    // checkAllTeamingConsistency set.
    rc = osCltTeamPrv_CheckObjectTeamingListConsistencyStatusForError(log, &entry, checkAllTeamingConsistency);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    // Looks at the members that returned the object. The others have zeroed records, whose state
    // says nothing about the object.
    if (!osCltTeamPrv_TeamedObjectConfigStateIsOk(log, entry.ListTeamMemberBitMask, members.get(), 1, accepted))
        return TEAM_FAIL(log, OSCLT_ERR_OBJECT_NOT_OPERATIONAL);
    if (checkMetaConsistency) {
        rc = osCltTeamPrv_CheckObjectMetaConsistency(log, entry.ListTeamMemberBitMask, members.get());
        if (rc != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(log, "Teamed object meta consistency check failed with error : %d.", rc);
            return TEAM_FAIL(log, rc);
        }
    }
    const std::uint64_t online = pTeamingCmdContext->OnlineTeamMemberBitMask;
    // Bits left after masking are holders that are not online: creation 0x7 with online 0x5 leaves
    // 0x2. It precedes the comparison below so that an absent appliance is reported as degraded
    // mode and not as a damaged object.
    if ((t.CreationTeamMemberBitMask & ~online) != 0) {
        TEAM_LOG_ERROR(log,
                       "All members holding this object should be online. OnlineTeamMemberBitMask : %lx, "
                       "CreationTeamMemberBitMask : %lx",
                       static_cast<unsigned long>(online), static_cast<unsigned long>(t.CreationTeamMemberBitMask));
        return TEAM_FAIL(log, OSCLT_CLTERR_OPERATION_NOT_SUPPORTED_IN_TEAMING_DEGRADED_MODE);
    }
    // All creators are online here, so a difference means that one of them did not return the
    // object or that another member did. It matters when checkAllTeamingConsistency is false;
    // otherwise the flag check above has already required the two masks to be equal.
    if (entry.ListTeamMemberBitMask != t.CreationTeamMemberBitMask) {
        TEAM_LOG_ERROR(log,
                       "Object is not found in all members where it was originally created. ListTeamMemberBitMask : "
                       "%lx, CreationTeamMemberBitMask : %lx",
                       static_cast<unsigned long>(entry.ListTeamMemberBitMask),
                       static_cast<unsigned long>(t.CreationTeamMemberBitMask));
        return TEAM_FAIL(log, OSCLT_CLTERR_TEAMED_OBJECT_BITMASK_INCONSISTENCY);
    }
    // The members' metas live in this call's buffer: the caller keeps only the merged record.
    return OSCLT_ERR_SUCCESS;
}
