// The objects and the object data jobs of a store, a page at a time. In teaming mode every
// member lists its own copies in teaming-UUID order; the pages are stitched into one row
// per teamed record and each row merged into the record the caller sees. Outside teaming
// mode the initial member answers alone.
#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "list_private.hpp"
#include "vederivi/osclt_dump.h"

// Lists a store's objects or object data jobs one page per call, with one template, list, serving
// both through ObjectKind and DataJobKind. In teaming mode list_teamed sends a worker to each
// member that has a transport context, each filling its own MemberPage, then lines the pages up by
// UUID and merges them row by row into the caller's arrays. Otherwise list_plain passes the
// caller's arrays straight to one member. Both work on a private copy of the compound handle,
// whose magics are checked before and refreshed after; the caller hands the returned handle back
// for the next page.
struct OSCLTTEAMCMDPRV_sListObjectDataJobsThreadArg {
    OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext;
    std::uint8_t teamMemberIndex;
    const OSCMN_sCredentialsType* pClientCredentials;
    const OSCMN_sKeyType* pObjectStoreKey;
    const OSCMN_sObjectDataJobListFilterType* pObjectDataJobListFilter;
    bool increasingOrder;
    std::uint32_t objectDataJobArraySize;
    OSCMN_sObjectDataJobType* pObjectDataJobArray;
    OSCMN_sListHandleType* pListHandle;
    bool* pPartialData;
    std::uint32_t* pNumObjectDataJobsReturned;
    std::int32_t ErrorCode;
};

// Matches OSCLTTHREAD_FUNCTION so that DataJobKind::kWorker can name it. The return value is null
// in every case; the records, the count and the partial flag come back through the pointers in
// arg, so what they point at must outlive the thread.
void* osCltTeamCmdPrv_ListObjectDataJobsThread(void* p) {
    auto* arg = static_cast<OSCLTTEAMCMDPRV_sListObjectDataJobsThreadArg*>(p);
    if (arg == nullptr) return nullptr;
    osclt_team::member_call(
        arg, "list_objects.cpp", __func__, "Failed to List Object Data Jobs for team member %d, error %d.",
        [arg](OSCLTTRN_sClientTransportCmdContextType* transport,
              const OSCMNI_sCredentialsSecureModeType* c) {
            return osCltTrnCmd_ListObjectDataJobs(
                transport, c, arg->pObjectStoreKey, arg->pObjectDataJobListFilter, arg->increasingOrder,
                arg->objectDataJobArraySize, arg->pObjectDataJobArray, arg->pListHandle, arg->pPartialData,
                arg->pNumObjectDataJobsReturned);
        });
    return nullptr;
}

namespace {
constexpr const char* kSrc = "list_objects.cpp";
using namespace osclt_team;

const char* yes_no(bool b) { return b ? "Yes" : "No"; }

// What differs between the object list and the data-job list.
struct ObjectKind {
    using Record = OSCMN_sObjectType;
    using Filter = OSCMN_sObjectListFilterType;
    using Entry = OSCLT_sObjectTeamingListConsistencyStatusType;
    using Arg = OSCLTTEAMCMDPRV_sListObjectsThreadArg;
    // Tested with if constexpr in the templates, so code that fits only one kind, such as the
    // reading of ObjectMeta, is not instantiated for the other.
    static constexpr bool kObjects = true;
    static constexpr OSCLTTHREAD_FUNCTION kWorker = osCltTeamCmdPrv_ListObjectsThread;
    static constexpr const char* kAllocFailure = "Unable to allocate memory for Object Array for team member %u.";
    static constexpr const char* kFanOutFailure = "SpawnerJoiner failed for List Objects, error %d.";
    static constexpr const char* kCalcFailure = "osCltTeamPrv_CalcObjectTeamingListConsistencyStatus returned error %d.";
    static constexpr const char* kMergeFailure = "MergeObject failed for stitch row %u, error %d.";
    static constexpr const char* kNotAllUsed =
        "didntUseAllTheServerResults: %s (because totalObjectsReturnedFromTeamMembers=%u and "
        "totalObjectsMergedIntoFinalOutput=%u)";
    static constexpr const char* kReturned = "NumObjectsReturned: %u";
    static constexpr const char* kPlainFailure = "Failed to list objects.";

    static std::uint64_t page_limit(const OSCMN_sServerCapabilitiesType& c) { return c.MaximumObjectsPerListIteration; }
    // Returns a reference into the record, because list_teamed keeps its address in the stitcher's
    // input; the address of a temporary copy would be of no use there.
    static const OSCMN_sTeamingUUIDType& uuid(const Record& r) { return r.ObjectTeaming.TeamedObjectUUID; }
    static bool exact(const Filter& f) { return f.KeyFilter.ExactMatchOnly; }
    static void arm(Arg& a, const Filter* f, bool includeMeta, bool increasing, std::uint32_t limit, Record* page,
                    std::uint8_t* meta, std::uint32_t metaLimit, OSCMN_sListHandleType* handle, bool* partial,
                    std::uint32_t* count) {
        a.pObjectListFilter = f;
        a.includeMeta = includeMeta;
        a.increasingOrder = increasing;
        a.objectArraySize = limit;
        a.pObjectArray = page;
        // Without meta the worker gets size zero and a null location, since the page's meta vector
        // was never resized.
        a.ObjectMetaBuffer.BufferSize = includeMeta ? metaLimit : 0;
        a.ObjectMetaBuffer.pBufferLocation = includeMeta ? meta : nullptr;
        a.pListHandle = handle;
        a.pPartialData = partial;
        a.pNumObjectsReturned = count;
    }
    // The member whose meta was changed last; equal dates keep the lower index.
    static std::uint8_t preferred(std::uint64_t set, const Record* const* row) {
        std::uint8_t chosen = kNoMember;
        OSCMN_sDateType latest{};
        for (std::uint32_t i = 0; i < kMembers; ++i) {
            if (!in_set(set, i)) continue;
            const OSCMN_sDateType& date = row[i]->MetaLastModifiedDateUTC;
            // The first member of the set is taken without a comparison, and a blank date gives
            // way to the next member. With member 0 blank, member 1 at noon and member 2 at ten
            // o'clock on the same day, 0 is taken first, then 1, and 2 does not displace it.
            if (chosen == kNoMember || osCltRelOps_IsBlankDate(&latest) ||
                osCltRelOps_IsDateOrder(&latest, &date, false)) {
                chosen = static_cast<std::uint8_t>(i);
                latest = date;
            }
        }
        return chosen;
    }
    static std::int32_t calc(const OSCLTTBL_sLogContextType* log, std::uint64_t set, const Record* const* row,
                             Entry* entry) {
        return osCltTeamPrv_CalcObjectTeamingListConsistencyStatus(log, set, true, row, entry);
    }
    static void dump(const OSCLTTBL_sLogContextType* log, const Record* records, const Entry* entries,
                     std::uint32_t n) {
        LOG_OBJECT_LIST_TYPE_DEBUG(log, records, n);
        for (std::uint32_t k = 0; k < n && entries != nullptr; ++k)
            LOG_OBJECT_TEAMING_LIST_CONSISTENCY_STATUS_TYPE_DEBUG(log, &entries[k]);
    }
};

// Offers the same member names as ObjectKind, since the templates below are written against both.
// Where jobs have no use for a parameter, such as the meta buffer in arm, it is accepted unnamed
// and dropped.
struct DataJobKind {
    using Record = OSCMN_sObjectDataJobType;
    using Filter = OSCMN_sObjectDataJobListFilterType;
    using Entry = OSCLT_sObjectDataJobTeamingListConsistencyStatusType;
    using Arg = OSCLTTEAMCMDPRV_sListObjectDataJobsThreadArg;
    static constexpr bool kObjects = false;
    static constexpr OSCLTTHREAD_FUNCTION kWorker = osCltTeamCmdPrv_ListObjectDataJobsThread;
    static constexpr const char* kAllocFailure =
        "Unable to allocate memory for Object Data Job Array for team member %u.";
    static constexpr const char* kFanOutFailure = "SpawnerJoiner failed for List Object Data Jobs, error %d.";
    static constexpr const char* kCalcFailure =
        "osCltTeamPrv_CalcObjectDataJobTeamingListConsistencyStatus returned error %d.";
    static constexpr const char* kMergeFailure = "MergeObjectDataJob failed for stitch row %u, error %d.";
    static constexpr const char* kNotAllUsed =
        "didntUseAllTheServerResults: %s (because totalDataJobsReturnedFromTeamMembers=%u and "
        "totalDataJobsMergedIntoFinalOutput=%u)";
    static constexpr const char* kReturned = "NumObjectDataJobsReturned: %u";
    static constexpr const char* kPlainFailure = "Failed to list object data jobs.";

    static std::uint64_t page_limit(const OSCMN_sServerCapabilitiesType& c) { return c.MaximumJobsPerListIteration; }
    static const OSCMN_sTeamingUUIDType& uuid(const Record& r) { return r.DataJobTeaming.TeamedDataJobUUID; }
    // Never exact, so the limits of one record per member and one stitched row do not apply to
    // jobs.
    static bool exact(const Filter&) { return false; }
    static void arm(Arg& a, const Filter* f, bool, bool increasing, std::uint32_t limit, Record* page, std::uint8_t*,
                    std::uint32_t, OSCMN_sListHandleType* handle, bool* partial, std::uint32_t* count) {
        a.pObjectDataJobListFilter = f;
        a.increasingOrder = increasing;
        a.objectDataJobArraySize = limit;
        a.pObjectDataJobArray = page;
        a.pListHandle = handle;
        a.pPartialData = partial;
        a.pNumObjectDataJobsReturned = count;
    }
    static std::uint8_t preferred(std::uint64_t set, const Record* const*) { return lowest_member(set); }
    static std::int32_t calc(const OSCLTTBL_sLogContextType* log, std::uint64_t set, const Record* const* row,
                             Entry* entry) {
        return osCltTeamPrv_CalcObjectDataJobTeamingListConsistencyStatus(log, set, row, entry);
    }
    static void dump(const OSCLTTBL_sLogContextType* log, const Record* records, const Entry* entries,
                     std::uint32_t n) {
        LOG_OBJECT_DATA_JOB_LIST_TYPE_DEBUG(log, records, n);
        for (std::uint32_t k = 0; k < n && entries != nullptr; ++k)
            LOG_OBJECT_DATA_JOB_TEAMING_LIST_CONSISTENCY_STATUS_TYPE_DEBUG(log, &entries[k]);
    }
};

// One member's share of a teamed page.
template <class Kind>
struct MemberPage {
    // The stitcher input and the merge rows point into this array, so it has to live until the
    // last row is merged.
    std::unique_ptr<typename Kind::Record[]> records;
    std::vector<std::uint8_t> meta;
    // Starts as a copy of the member's entry in the compound handle and is what the worker gets.
    // It is not copied back: the waypoint there is set from the merged records instead, because a
    // member may have sent more than the merged page took.
    OSCMN_sListHandleType handle{};
    bool partial = false;
    std::uint32_t count = 0;
};

// The shape a continuation handle must have in teaming mode (the member set it was started
// on, each member ordered by UUID); a first call gets that shape. A plain session's handle
// is named as such before its member entries are looked at.
std::int32_t shape_teamed_handle(const OSCLTTBL_sLogContextType* log, OSCLT_sCompoundListHandleType* handle,
                                 bool firstCall, std::uint64_t set) {
    if (!firstCall && !handle->IsTeamed) {
        TEAM_LOG_ERROR(log, "Compound List Handle has IsTeamed=%d in teamed mode.", static_cast<int>(handle->IsTeamed));
        return TEAM_FAIL(log, OSCLT_ERR_INVALID_LIST_HANDLE);
    }
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(set, i)) continue;
        OSCMN_sListHandleType& member = handle->TeamMemberListHandles[i];
        if (firstCall) {
            member.OrderByUUID = true;
        } else if (!member.OrderByUUID) {
            TEAM_LOG_ERROR(log, "Expected List Handle %u to contain OrderByUUID true but it actually contains %u.", i,
                           static_cast<unsigned>(member.OrderByUUID));
            return TEAM_FAIL(log, OSCLT_ERR_INVALID_LIST_HANDLE);
        }
    }
    // The set must match exactly. A listing begun on members 0 and 1 has mask 0x3; if only member
    // 0 has a transport context now, set is 0x1 and the handle is refused, as member 1's waypoint
    // could no longer move on with the other.
    if (firstCall) {
        handle->IsTeamed = true;
        handle->TeamMemberBitMask = set;
    } else if (handle->TeamMemberBitMask != set) {
        TEAM_LOG_ERROR(log, "Expected Compound List Handle to contain TeamMemberBitMask=0x%lx but it actually contains 0x%lx.",
                       static_cast<unsigned long>(set), static_cast<unsigned long>(handle->TeamMemberBitMask));
        return TEAM_FAIL(log, OSCLT_ERR_INVALID_LIST_HANDLE);
    }
    return OSCLT_ERR_SUCCESS;
}

// Runs in fixed stages: checks, fan-out, validation of the pages, stitching, merging. handle is
// the working copy made by list and is reshaped before the fan-out, so after an error or with
// *pNoRecords set it must not be stored. The arrays are filled from the front, and only the first
// *pNumReturned elements count.
template <class Kind>
std::int32_t list_teamed(OSCLTTEAM_sClientTeamingCmdContextType* ctx, const OSCMN_sCredentialsType* pClientCredentials,
                         const OSCMN_sKeyType* pObjectStoreKey, const typename Kind::Filter* pFilter, bool includeMeta,
                         bool increasingOrder, std::uint32_t arraySize, typename Kind::Record* pArray,
                         typename Kind::Entry* pEntries, OSCMN_sBufferType* pMetaBuffer, bool firstCall,
                         OSCLT_sCompoundListHandleType* handle, bool* pPartialData, std::uint32_t* pNumReturned,
                         bool* pNoRecords) {
    using Record = typename Kind::Record;
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    std::int32_t rc = osCltTeamCmdPrv_TeamedNormalModeCheck(log, ctx, pObjectStoreKey);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    {
        // The merged store is fetched only for its error code; the record itself is dropped at the
        // end of this block, before the page memory is allocated.
        std::unique_ptr<OSCMN_sObjectStoreType> store(new (std::nothrow) OSCMN_sObjectStoreType);
        if (!store) return TEAM_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE);
        std::memset(store.get(), 0, sizeof *store);
        rc = osCltTeamCmdPrv_GetMergedObjectStore(ctx, pClientCredentials, ctx->OnlineTeamMemberBitMask,
                                                  pObjectStoreKey, !ctx->DegradedMode, false, true, store.get());
        if (rc != OSCLT_ERR_SUCCESS) return rc;
    }
    OSCMN_sServerCapabilitiesType caps{};
    rc = osCltTeamCmd_GetCachedServerCapabilities(ctx, &caps);
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(log, "Failed to Get Cached Server Capabilities, error %d.", rc);
        return TEAM_FAIL(log, rc);
    }
    // The smaller of the server's page limit and the caller's array, compared in 64 bits so that
    // the cast loses nothing: a server limit of 1000 and an array of 50 give 50. It bounds each
    // member's page, not the merged one.
    const auto limit = static_cast<std::uint32_t>(std::min<std::uint64_t>(Kind::page_limit(caps), arraySize));
    std::uint32_t metaLimit = 0;
    // BufferSize is read here as the capacity; further down the same field is cleared and then
    // counts the bytes used, so this has to come first.
    if (includeMeta)
        metaLimit = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(caps.MaximumMetadataSizePerListIteration, pMetaBuffer->BufferSize));

    // One bit per member with a transport context; contexts 0 and 2 give 0x5. The 64-bit one lets
    // the shift reach the whole width of the mask.
    std::uint64_t set = 0;
    for (std::uint32_t i = 0; i < kMembers; ++i)
        if (ctx->pClientTransportCmdContexts[i] != nullptr) set |= std::uint64_t{1} << i;
    rc = shape_teamed_handle(log, handle, firstCall, set);
    if (rc != OSCLT_ERR_SUCCESS) return rc;

    // make_unique value-initialises the pages, so a member outside the set keeps count 0 and
    // contributes nothing to the loops below.
    auto pages = std::make_unique<MemberPage<Kind>[]>(kMembers);
    auto fan = std::make_unique<FanOut<typename Kind::Arg>>();
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(set, i)) continue;
        MemberPage<Kind>& page = pages[i];
        // limit is zero when the array size or the server's limit is; one record is allocated even
        // then, so that the worker gets a pointer to a real record.
        page.records.reset(new (std::nothrow) Record[limit == 0 ? 1 : limit]);
        if (!page.records) {
            TEAM_LOG_ERROR(log, Kind::kAllocFailure, i);
            return TEAM_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE);
        }
        std::memset(static_cast<void*>(page.records.get()), 0, sizeof(Record) * (limit == 0 ? 1 : limit));
        if (includeMeta) {
            try {
                page.meta.resize(metaLimit == 0 ? 1 : metaLimit);
            } catch (const std::bad_alloc&) {
                TEAM_LOG_ERROR(log, "Unable to allocate memory for Object Meta Buffer for team member %u.", i);
                return TEAM_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE);
            }
        }
        // Copied after shape_teamed_handle, so a first call already carries OrderByUUID true.
        page.handle = handle->TeamMemberListHandles[i];
        auto& arg = fan->arm(i);
        arg.pTeamingCmdContext = ctx;
        arg.teamMemberIndex = static_cast<std::uint8_t>(i);
        arg.pClientCredentials = pClientCredentials;
        arg.pObjectStoreKey = pObjectStoreKey;
        // The pointers handed over lead into pages[i] and must stay valid until the workers are
        // done; meta.data() in particular is taken after the resize, which may move the buffer.
        Kind::arm(arg, pFilter, includeMeta, increasingOrder, limit, page.records.get(), page.meta.data(), metaLimit,
                  &page.handle, &page.partial, &page.count);
    }
    rc = fan->run_or_log(log, Kind::kWorker, ctx->pSpawnerJoinerTransportErrors, kSrc, __func__,
                         Kind::kFanOutFailure);
    if (rc != OSCLT_ERR_SUCCESS) return rc;

    // total counts copies, not distinct records: two members with the same 10 objects give total
    // 20 and largest 10.
    std::uint32_t total = 0, largest = 0;
    std::uint64_t partialSet = 0;
    const bool exact = Kind::exact(*pFilter);
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(set, i)) continue;
        const MemberPage<Kind>& page = pages[i];
        // A page has room for limit records, so a larger count would send the loops below past its
        // end.
        if (page.count > limit) {
            TEAM_LOG_ERROR(log, "Team member %u returned %u results but we asked for only %u.", i, page.count, limit);
            return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
        }
        if (exact && page.count > 1) {
            TEAM_LOG_ERROR(log, "Team member %u returned %u results but we expected at most 1.", i, page.count);
            return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
        }
        if (page.partial && page.count == 0) {
            // Nothing of it can be stitched, so the page would come back empty and partial
            // with the handle unchanged: a caller going on while partial would never end.
            TEAM_LOG_ERROR(log, "Team member %u returned partial data but no results.", i);
            return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
        }
        total += page.count;
        largest = std::max(largest, page.count);
        if (page.partial) partialSet |= std::uint64_t{1} << i;
    }
    // A partial page without records was refused above, so no member has anything left here and
    // the listing is complete. Returning now also keeps an exact search without a hit away from
    // the later check that demands exactly one row.
    if (total == 0) {
        *pNoRecords = true;
        *pPartialData = false;
        if (pMetaBuffer != nullptr) pMetaBuffer->BufferSize = 0;
        return OSCLT_ERR_SUCCESS;
    }

    std::unique_ptr<OSCLTTEAMPRV_StitcherInputRow[]> input(new (std::nothrow) OSCLTTEAMPRV_StitcherInputRow[largest]);
    if (!input) {
        TEAM_LOG_ERROR(log, "Unable to allocate memory for stitcher input matrix.");
        return TEAM_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE);
    }
    // Row k holds the UUID at index k of each member's page, or null past its end. With 3 records
    // on member 0 and 1 on member 1, largest is 3, and input[1][1] and input[2][1] are null. The
    // matrix is allocated without initial values, so each cell has to be written here.
    for (std::uint32_t k = 0; k < largest; ++k)
        for (std::uint32_t i = 0; i < kMembers; ++i)
            input[k][i] = in_set(set, i) && k < pages[i].count ? &Kind::uuid(pages[i].records[k]) : nullptr;
    // Sized by the caller's array, not by limit: with a limit of 100, an array of 300 and two
    // members that share no record, up to 200 distinct records can arrive.
    std::unique_ptr<OSCLTTEAMPRV_StitcherOutputRow[]> rows(new (std::nothrow) OSCLTTEAMPRV_StitcherOutputRow[arraySize]);
    if (!rows) {
        TEAM_LOG_ERROR(log, "Unable to allocate memory for stitcher output matrix.");
        return TEAM_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE);
    }
    std::uint32_t counts[kMembers]{};
    for (std::uint32_t i = 0; i < kMembers; ++i) counts[i] = pages[i].count;
    std::uint32_t numRows = 0;
    bool stitcherPartial = false;
    rc = osCltTeamPrv_ListMergeAndStitcher(log, set, input.get(), counts, partialSet, increasingOrder, arraySize,
                                           rows.get(), &numRows, &stitcherPartial);
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(log, "osCltTeamPrv_ListMergeAndStitcher returned error %d.", rc);
        return TEAM_FAIL(log, rc);
    }
    // The merge loop writes pArray[r] and pEntries[r] for a row, so more rows than arraySize would
    // overrun both arrays.
    if (numRows > arraySize) {
        TEAM_LOG_ERROR(log, "Stitcher returned %u results but we asked for only %u.", numRows, arraySize);
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    }
    // Each member sent at most one record and total is not zero, so more than one row means that
    // the members hold the matching object under different teaming UUIDs. UUID A on member 0 and B
    // on member 1 end here.
    if (exact && numRows != 1) {
        TEAM_LOG_ERROR(log, "Stitcher returned %u results but we expected exactly 1.", numRows);
        return TEAM_FAIL(log, OSCLT_CLTERR_TEAMED_OBJECT_UUID_INCONSISTENCY);
    }

    // The copy keeps the location and capacity for the merges, while the caller's BufferSize
    // restarts at zero as a count of bytes used.
    OSCMN_sBufferType destination{};
    if (pMetaBuffer != nullptr) {
        destination = *pMetaBuffer;
        pMetaBuffer->BufferSize = 0;
    }
    std::uint32_t returned = 0, merged = 0;
    for (std::uint32_t r = 0; r < numRows; ++r) {
        std::uint64_t rowSet = 0;
        const Record* row[kMembers]{};
        for (std::uint32_t i = 0; i < kMembers; ++i) {
            // The cell is the index of the record in that member's page; kNoStitchEntry marks a
            // member without a copy, whose row pointer stays null and whose bit stays clear.
            if (rows[r][i] == kNoStitchEntry) continue;
            rowSet |= std::uint64_t{1} << i;
            row[i] = &pages[i].records[rows[r][i]];
        }
        const std::uint8_t preferred = Kind::preferred(rowSet, row);
        if (preferred == kNoMember) {
            TEAM_LOG_ERROR(log, "Unexpectedly did not decide on preferredTeamMemberIndex.");
            return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
        }
        // Filled before the merge, so when the meta does not fit, pEntries[r] is already written
        // although the row is not counted. Only the first *pNumReturned entries belong to the
        // page.
        rc = Kind::calc(log, rowSet, row, &pEntries[r]);
        if (rc != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(log, Kind::kCalcFailure, rc);
            return TEAM_FAIL(log, rc);
        }
        if constexpr (Kind::kObjects) {
            bool metaDidNotFit = false;
            rc = osCltTeamPrv_MergeObjectViaPointers(log, preferred, rowSet, row, &pArray[r], &destination,
                                                     &metaDidNotFit);
            // Neither the waypoints nor the counters have moved for this row, so merged stays
            // below total and the page is reported as partial.
            if (rc == OSCLT_ERR_SUCCESS && metaDidNotFit) break;  // the row goes to the next page
        } else {
            rc = osCltTeamPrv_MergeObjectDataJobViaPointers(log, preferred, rowSet, row, &pArray[r]);
        }
        if (rc != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(log, Kind::kMergeFailure, r, rc);
            return TEAM_FAIL(log, rc);
        }
        ++returned;
        if constexpr (Kind::kObjects)
            if (includeMeta) pMetaBuffer->BufferSize += pArray[r].ObjectMeta.MetaSize;
        // Only members with a copy in the row move on. If record A is on members 0 and 1 and the
        // next, B, on member 0 alone, member 0's waypoint ends at B and member 1's at A.
        for (std::uint32_t i = 0; i < kMembers; ++i) {
            if (!in_set(rowSet, i)) continue;
            OSCMN_sTeamingUUIDType& waypoint = handle->TeamMemberListHandles[i].WaypointUUID;
            waypoint = Kind::uuid(*row[i]);
            // Going down, the waypoint is set one below the record just taken, so a UUID ending in
            // 05 is kept as 04; going up it is the record's own UUID. The next page must not begin
            // with this record again.
            if (!increasingOrder) decrement_uuid(&waypoint);
            // Copies are counted, not rows, to be comparable with total: three members with the
            // same 10 records give total 30, and stopping after 9 rows leaves merged at 27, which
            // makes *pPartialData true.
            ++merged;
        }
    }
    *pNumReturned = returned;
    *pPartialData = stitcherPartial || merged < total;
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "stitcherFoundPartialData: %s", yes_no(stitcherPartial));
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "mergerFoundPartialData: %s", yes_no(returned < numRows));
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, Kind::kNotAllUsed, yes_no(merged < total), total, merged);
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "*pPartialData: %s", yes_no(*pPartialData));
    return OSCLT_ERR_SUCCESS;
}

// Uses entry 0 of the handle, whichever member InitialTeamMemberIndex names. The consistency
// entries are not passed in, so an array the caller gave for them stays zeroed.
template <class Kind>
std::int32_t list_plain(OSCLTTEAM_sClientTeamingCmdContextType* ctx, const OSCMN_sCredentialsType* pClientCredentials,
                        const OSCMN_sKeyType* pObjectStoreKey, const typename Kind::Filter* pFilter, bool includeMeta,
                        bool increasingOrder, std::uint32_t arraySize, typename Kind::Record* pArray,
                        OSCMN_sBufferType* pMetaBuffer, bool firstCall, OSCLT_sCompoundListHandleType* handle,
                        bool* pPartialData, std::uint32_t* pNumReturned) {
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    OSCMN_sListHandleType& entry = handle->TeamMemberListHandles[0];
    // The counterpart of shape_teamed_handle: a first call gets the plain shape, a later one must
    // have it in all three fields, so a handle from a teamed listing is refused before the member
    // is called.
    if (firstCall) {
        handle->IsTeamed = false;
        handle->TeamMemberBitMask = 0;
        entry.OrderByUUID = false;
    } else if (handle->IsTeamed) {
        TEAM_LOG_ERROR(log, "Compound List Handle has IsTeamed=%d in non-teamed mode.", static_cast<int>(handle->IsTeamed));
        return TEAM_FAIL(log, OSCLT_ERR_INVALID_LIST_HANDLE);
    } else if (handle->TeamMemberBitMask != 0) {
        TEAM_LOG_ERROR(log, "Expected Compound List Handle to contain TeamMemberBitMask of zero but it actually contains 0x%lx.",
                       static_cast<unsigned long>(handle->TeamMemberBitMask));
        return TEAM_FAIL(log, OSCLT_ERR_INVALID_LIST_HANDLE);
    } else if (entry.OrderByUUID) {
        TEAM_LOG_ERROR(log, "Expected List Handle zero to contain OrderByUUID false but it actually contains %u.",
                       static_cast<unsigned>(entry.OrderByUUID));
        return TEAM_FAIL(log, OSCLT_ERR_INVALID_LIST_HANDLE);
    }
    OSCLTTRN_sClientTransportCmdContextType* transport = ctx->pClientTransportCmdContexts[ctx->InitialTeamMemberIndex];
    OSCMNI_sCredentialsSecureModeType credentials;
    member_credentials(pClientCredentials, transport, &credentials);
    std::int32_t rc;
    if constexpr (Kind::kObjects)
        rc = osCltTrnCmd_ListObjects(transport, &credentials, pObjectStoreKey, pFilter, includeMeta, increasingOrder,
                                     arraySize, pArray, pMetaBuffer, &entry, pPartialData, pNumReturned);
    else
        rc = osCltTrnCmd_ListObjectDataJobs(transport, &credentials, pObjectStoreKey, pFilter, increasingOrder,
                                            arraySize, pArray, &entry, pPartialData, pNumReturned);
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(log, "%s", Kind::kPlainFailure);
        return TEAM_FAIL(log, rc);
    }
    return OSCLT_ERR_SUCCESS;
}

// The steps both lists and both modes share: arguments, zeroing, the handle's check before
// and its refresh after, so that a failed call leaves the caller's handle as it was.
template <class Kind>
std::int32_t list(OSCLTTEAM_sClientTeamingCmdContextType* ctx, const OSCMN_sCredentialsType* pClientCredentials,
                  const OSCMN_sKeyType* pObjectStoreKey, const typename Kind::Filter* pFilter, bool includeMeta,
                  bool increasingOrder, std::uint32_t arraySize, typename Kind::Record* pArray,
                  typename Kind::Entry* pEntries, OSCMN_sBufferType* pMetaBuffer,
                  OSCLT_sCompoundListHandleType* pCompoundListHandle, bool* pPartialData,
                  std::uint32_t* pNumReturned) {
    // Without a context there is no log context either, so the code is returned bare.
    if (ctx == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    // pMetaBuffer is required for objects even when includeMeta is false, because its size is read
    // for the log at the end.
    if (pClientCredentials == nullptr || pObjectStoreKey == nullptr || pFilter == nullptr || pArray == nullptr ||
        (Kind::kObjects && pMetaBuffer == nullptr) || pCompoundListHandle == nullptr || pPartialData == nullptr ||
        pNumReturned == nullptr)
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    // Only list_teamed writes consistency entries, so outside teaming mode the array may be null.
    if (ctx->TeamingMode && pEntries == nullptr) return TEAM_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER);
    std::memset(ctx->pSpawnerJoinerTransportErrors, 0, sizeof(std::int32_t) * kMembers);
    // arraySize has to be the true length of both arrays: all of it is cleared, not just the part
    // filled later.
    if (pEntries != nullptr) std::memset(static_cast<void*>(pEntries), 0, sizeof(*pEntries) * arraySize);
    std::memset(static_cast<void*>(pArray), 0, sizeof(*pArray) * arraySize);
    *pNumReturned = 0;
    *pPartialData = false;

    std::unique_ptr<OSCLT_sCompoundListHandleType> handle(new (std::nothrow) OSCLT_sCompoundListHandleType);
    if (!handle) return TEAM_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE);
    *handle = *pCompoundListHandle;
    // Decided once, on the untouched copy: shaping sets fields later, after which a first call
    // could no longer be told from a continuation. A blank handle skips the magic check.
    const bool firstCall = osCltRelOps_IsBlankCompoundListHandle(handle.get(), true);
    std::int32_t rc = OSCLT_ERR_SUCCESS;
    if (!firstCall) {
        rc = osCltTeamCmdPrv_CheckCompoundAndAllListHandleMagics(log, handle.get());
        if (rc != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(log, "osCltTeamCmdPrv_CheckCompoundAndAllListHandleMagics returned error %d.", rc);
            return TEAM_FAIL(log, rc);
        }
    }
    if (ctx->TeamingMode) {
        bool noRecords = false;
        rc = list_teamed<Kind>(ctx, pClientCredentials, pObjectStoreKey, pFilter, includeMeta, increasingOrder,
                               arraySize, pArray, pEntries, pMetaBuffer, firstCall, handle.get(), pPartialData,
                               pNumReturned, &noRecords);
        // No member had a record: the handle stays as it was, a first call stays a first call.
        if (rc != OSCLT_ERR_SUCCESS || noRecords) return rc;
    } else {
        rc = list_plain<Kind>(ctx, pClientCredentials, pObjectStoreKey, pFilter, includeMeta, increasingOrder,
                              arraySize, pArray, pMetaBuffer, firstCall, handle.get(), pPartialData, pNumReturned);
        if (rc != OSCLT_ERR_SUCCESS) return rc;
    }
    // Must follow the last change to the waypoints and flags; a handle stored with its old magics
    // would be refused on the next call.
    rc = osCltTeamCmdPrv_UpdateCompoundAndAllListHandleMagics(log, handle.get());
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(log, "osCltTeamCmdPrv_UpdateCompoundAndAllListHandleMagics returned error %d.", rc);
        return TEAM_FAIL(log, rc);
    }
    *pCompoundListHandle = *handle;
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, Kind::kReturned, *pNumReturned);
    Kind::dump(log, pArray, pEntries, *pNumReturned);
    if constexpr (Kind::kObjects)
        TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "Meta buffer size : %u.", pMetaBuffer->BufferSize);
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "partial data: %s", yes_no(*pPartialData));
    LOG_COMPOUND_LIST_HANDLE_TYPE_DEBUG(log, pCompoundListHandle);
    return OSCLT_ERR_SUCCESS;
}
}  // namespace

// Start with a blank handle and pass it back unchanged while *pPartialData is true. In teaming
// mode pObjectMetaBuffer->BufferSize is the capacity on entry and the bytes used on return, so the
// caller has to set it again before the next call.
std::int32_t osCltTeamCmd_ListObjects(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                      const OSCMN_sCredentialsType* pClientCredentials,
                                      const OSCMN_sKeyType* pObjectStoreKey,
                                      const OSCMN_sObjectListFilterType* pObjectListFilter, bool includeMeta,
                                      bool increasingOrder, std::uint32_t objectArraySize,
                                      OSCMN_sObjectType* pObjectArray,
                                      OSCLT_sObjectTeamingListConsistencyStatusType* pObjectTeamingListConsistencyStatusArray,
                                      OSCMN_sBufferType* pObjectMetaBuffer,
                                      OSCLT_sCompoundListHandleType* pCompoundListHandle, bool* pPartialData,
                                      std::uint32_t* pNumObjectsReturned) {
    return list<ObjectKind>(pTeamingCmdContext, pClientCredentials, pObjectStoreKey, pObjectListFilter, includeMeta,
                            increasingOrder, objectArraySize, pObjectArray, pObjectTeamingListConsistencyStatusArray,
                            pObjectMetaBuffer, pCompoundListHandle, pPartialData, pNumObjectsReturned);
}

// The null meta buffer is accepted because list requires one only for ObjectKind, and list_teamed
// tests the pointer before it clears the size. In teaming mode entry k of the consistency array
// describes job k.
std::int32_t osCltTeamCmd_ListObjectDataJobs(
    OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext, const OSCMN_sCredentialsType* pClientCredentials,
    const OSCMN_sKeyType* pObjectStoreKey, const OSCMN_sObjectDataJobListFilterType* pObjectDataJobListFilter,
    bool increasingOrder, std::uint32_t objectDataJobArraySize, OSCMN_sObjectDataJobType* pObjectDataJobArray,
    OSCLT_sObjectDataJobTeamingListConsistencyStatusType* pDataJobTeamingListConsistencyStatusArray,
    OSCLT_sCompoundListHandleType* pCompoundListHandle, bool* pPartialData, std::uint32_t* pNumObjectDataJobsReturned) {
    return list<DataJobKind>(pTeamingCmdContext, pClientCredentials, pObjectStoreKey, pObjectDataJobListFilter, false,
                             increasingOrder, objectDataJobArraySize, pObjectDataJobArray,
                             pDataJobTeamingListConsistencyStatusArray, nullptr, pCompoundListHandle, pPartialData,
                             pNumObjectDataJobsReturned);
}
