// Listings and copy jobs of the worker's Vederivi adapter: data jobs (the saveset close
// asks for its own job), objects, stores, object deletes and copies between appliances.
// Each call opens its own command session and closes it before returning.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/write_log.hpp"
#include "ktpd/datastore/vi_client_lib.hpp"
#include "ktpd/datastore/vi_client_util.hpp"
#include "vederivi/osclt_errors.h"

using vi_detail::counted;

namespace {

using ull = unsigned long long;

// True when no terminator turns up in the first 256 bytes, so 255 characters are the longest text
// that passes. strnlen reads no further than that, and a null pointer passes as short enough,
// which lets optional arguments through.
bool too_long(const char* text) {
    return text != nullptr && strnlen(text, 256) >= 256;
}

// A page of records as one zeroed heap block; null when it cannot be had.
template <class T>
struct Page {
    T* records = nullptr;
    // A count whose byte size would not fit in size_t leaves records null instead of asking for a
    // wrapped, smaller block. A failed calloc ends the same way, so a caller has to test records
    // (see held) before handing it to a list call.
    explicit Page(std::uint64_t n) {
        if (n <= SIZE_MAX / sizeof(T))
            records = static_cast<T*>(std::calloc(static_cast<std::size_t>(n), sizeof(T)));
    }
    ~Page() { std::free(records); }
    // The block has one owner: a copy would free the same records twice.
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;
};

// Whether both blocks of a listing's page were had; logs when not.
bool held(const void* records, const void* consistency, std::uint32_t size, const char* what) {
    // Both pointers are tested in one place because a list call writes to both arrays. A listing
    // without a consistency array passes its record pointer twice.
    if (records != nullptr && consistency != nullptr) return true;
    trace("%l0 Unable to allocate space for '%llu' %s.", static_cast<ull>(size), what);
    return false;
}

// A page holds at least one record: an appliance reporting 0 would otherwise be asked
// for empty pages for ever.
std::uint32_t page_size(std::uint64_t capability) {
    // Also bounds the value to the 32-bit count the list calls take: 0 gives 1, 500 gives 500, and
    // 5000000000 gives 4294967295 rather than the low 32 bits of it.
    if (capability == 0) return 1;
    return capability > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(capability);
}

// On 0 the caller owns the open session and has to end it with Ctl_CloseCmdSession on every way
// out. On an error the reason is already logged with cpWho, and callers return without closing.
int open_session(CTLSessionStruct* pSession, OSCLT_sSessionHandleType* pHandle, const char* cpWho) {
    trace("Ctl_OpenCmdSession [%s]", pSession->szServerAddress);
    const int rc = Ctl_OpenCmdSession(pSession, pHandle);
    if (rc != 0)
        trace("%l0 %s: Command session error with server [%s]: %s.", cpWho, pSession->szServerAddress,
              Ctl_ErrorNumToString(rc));
    return rc;
}

// One trace line for a job. Written bytes decide which half of the statistics is shown: a job with
// BytesWritten 0 is logged as a read, so a write job that has not stored anything yet appears as
// "Read" with its read counters. The ratios arrive multiplied by ten, so 985 prints as 98.50%, and
// throughput is divided by 1024 for KB/s.
void log_job(const OSCMN_sObjectDataJobType& j) {
    char started[64];
    vi_format_time(started, sizeof started, &j.JobStartedDateUTC);
    const OSCMN_sJobStatisticsType& s = j.JobStatistics;
    const bool wrote = s.BytesWritten != 0;
    trace(
        "\t\tID:%llu, Object: %s, Reference [%s], started %s, data size %llu, %s: Bytes %llu, Deduped %llu, "
        "Meta %llu, %llu KB/s, ratio %.2f%%, Bandwidth ratio %.2f%%, Status: %s.",
        static_cast<ull>(j.DataJobId), j.ObjectKey.String, j.JobReference.String, started,
        static_cast<ull>(j.JobObjectDataSize), wrote ? "Write" : "Read",
        static_cast<ull>(wrote ? s.BytesWritten : s.BytesRead),
        static_cast<ull>(wrote ? s.DedupedBytesWritten : s.DedupedBytesRead),
        static_cast<ull>(s.MetaBytesWritten),
        static_cast<ull>((wrote ? s.WriteThroughput : s.ReadThroughput) / 1024),
        static_cast<double>(wrote ? s.DedupeWriteRatioTimesTen : s.DedupeReadRatioTimesTen) / 10,
        static_cast<double>(wrote ? s.WriteBandwidthSavingRatioTimesTen
                                  : s.ReadBandwidthSavingRatioTimesTen) /
            10,
        Ctl_GetJobStatusString(static_cast<int>(j.JobStatus)));
}

}  // namespace

// Picks one filter, pages through the matching jobs and logs each of them. *peJobStatus works both
// ways: on entry it is a status to filter by, on return it is the status of the job asked for by
// id. Without an id it is left as it was.
int Ctl_ListDataJobsFromStore(CTLSessionStruct* pSession, const char* cpStore, OSCMN_IdType uiJobId,
                              const char* cpObject, int* peJobStatus) {
    // Read up front, since a lookup by id overwrites *peJobStatus at the end.
    const int status_in = peJobStatus != nullptr ? *peJobStatus : 0;
    const auto filter = std::make_unique<OSCMN_sObjectDataJobListFilterType>();
    std::memset(filter.get(), 0, sizeof *filter);
    // The filters exclude one another in the order id, object, status. With id 7, an object name
    // and a status all given, only the id is used; with nothing given the filter stays zeroed and
    // all jobs of the store are listed.
    const bool by_object = uiJobId == 0 && cpObject != nullptr;
    const bool by_status = uiJobId == 0 && !by_object && status_in != 0;
    if (uiJobId != 0) {
        // The other entries of the array stay 0 from the memset, so a single id is asked for.
        filter->DataJobIdFilterArray[0] = uiJobId;
    } else if (by_object) {
        if (too_long(cpObject)) return OSCLT_ERR_INTERNAL_ERROR;
        // Not an exact match: jobs of objects whose names merely begin with cpObject are listed as
        // well, and any of them counts as a hit for the return code below.
        filter->ObjectKeyFilter.ExactMatchOnly = false;
        filter->ObjectKeyFilter.KeyFilter = counted(cpObject);
    } else if (by_status) {
        filter->JobStatusFilter.Match = true;
        filter->JobStatusFilter.JobStatusFilter = static_cast<OSCMN_eJobStatusType>(status_in);
        trace("%l4 ListDataJobsFromStore: Filter jobs in '%s' state.", Ctl_GetJobStatusString(status_in));
    }

    // The limit comes from the properties stored in the session, not from the appliance at this
    // point. If they are still zero, page_size turns them into pages of one record: the listing
    // works, but takes one call per job.
    const std::uint64_t capability =
        pSession->sctServerProperties.ServerCapabilities.MaximumJobsPerListIteration;
    const std::uint32_t size = page_size(capability);
    Page<OSCMN_sObjectDataJobType> page(size);
    Page<OSCLT_sObjectDataJobTeamingListConsistencyStatusType> consistency(size);
    if (!held(page.records, consistency.records, size, "data jobs")) return 0;

    const OSCMN_sKeyType store = counted(cpStore);
    OSCLT_sSessionHandleType handle{};
    // Opened after both blocks are in hand, so a failed allocation has no session to close.
    if (const int rc = open_session(pSession, &handle, "ListDataJobsFromStore"); rc != 0) return rc;
    if (uiJobId != 0)
        trace("List data job %lld from store %s", static_cast<long long>(uiJobId), store.String);
    else if (by_object)
        trace("List data job from store %s for object %s", store.String,
              filter->ObjectKeyFilter.KeyFilter.String);
    else if (by_status)
        trace("List all '%s' data jobs from store %s", Ctl_GetJobStatusString(status_in), store.String);
    else
        trace("List all data jobs from store %s", store.String);

    // The list handle carries the position from one page to the next. It has to be zero before the
    // first call and must then stay untouched until the loop ends.
    const auto list = std::make_unique<OSCLT_sCompoundListHandleType>();
    std::memset(list.get(), 0, sizeof *list);
    unsigned total = 0;
    std::uint32_t last = 0;
    // more and last are cleared before each call, so a call that does not set more ends the loop
    // instead of repeating it on a stale value.
    for (bool more = true; more;) {
        more = false;
        last = 0;
        const int rc = osCltCmd_ListObjectDataJobs(&handle, &store, filter.get(), false, size, page.records,
                                                   consistency.records, list.get(), &more, &last);
        if (rc != 0) {
            trace("%l0 Listing jobs from store '%s' failed with error : %s.", store.String,
                  Ctl_ErrorNumToString(rc));
            // Jobs of earlier pages are already logged by now, but *peJobStatus and the byte
            // counts of the session keep their old values on this path.
            Ctl_CloseCmdSession(&handle);
            return rc;
        }
        // The second bound keeps the loop inside the page even if the reported count is larger
        // than what was asked for.
        for (std::uint32_t i = 0; i < last && i < size; ++i) log_job(page.records[i]);
        total += last;
    }
    trace("Got %u Data Jobs", total);
    Ctl_CloseCmdSession(&handle);

    // The page outlives the session, so its first record can still be read here. A lookup by id
    // also stores the job's byte counts in pSession; the other listings leave them alone. An id
    // that is not listed gives status 0 and zero counts with return code 0, so a caller has to
    // look at the status to tell that the job is absent.
    if (uiJobId != 0) {
        const bool found = last > 0;
        if (peJobStatus != nullptr) *peJobStatus = found ? static_cast<int>(page.records[0].JobStatus) : 0;
        pSession->llBytesWritten =
            found ? static_cast<std::int64_t>(page.records[0].JobStatistics.BytesWritten) : 0;
        pSession->llDedupedBytesWritten =
            found ? static_cast<std::int64_t>(page.records[0].JobStatistics.DedupedBytesWritten) : 0;
    } else if (by_object && total == 0) {
        // An error for the object filter alone: a store without jobs, or without jobs in the
        // wanted state, is a normal empty result.
        return OSCLT_ERR_INVALID_OBJECT_KEY;
    }
    return 0;
}

// Status 0 means no status filter, and with no id and no object either, nothing narrows the list.
int Ctl_ListAllDataJobsFromStore(CTLSessionStruct* pSession, const char* cpStore) {
    int status = 0;
    return Ctl_ListDataJobsFromStore(pSession, cpStore, 0, nullptr, &status);
}

// The status is an input here. It lives in a local because the parameter is a pointer, and nothing
// is read back from it.
int Ctl_ListAllRunningDataJobsFromStore(CTLSessionStruct* pSession, const char* cpStore) {
    int status = OSCMN_JOB_STATUS_RUNNING;
    return Ctl_ListDataJobsFromStore(pSession, cpStore, 0, nullptr, &status);
}

// ---- objects ----

namespace {

// Walks a store's objects page by page in one command session; visit(record, meta
// wanted) sees every object listed and says whether metadata is still wanted.
template <class Visit>
int walk_objects(CTLSessionStruct* pSession, OSCLT_sSessionHandleType* pHandle, const OSCMN_sKeyType& store,
                 const OSCMN_sObjectListFilterType& filter, OSCMN_sBufferType* pMeta, bool bLogPages,
                 unsigned* puTotal, Visit visit) {
    // As with data jobs, the page size depends on properties read into pSession earlier; zeroed
    // ones mean one object per call.
    const std::uint32_t size =
        page_size(pSession->sctServerProperties.ServerCapabilities.MaximumObjectsPerListIteration);
    Page<OSCMN_sObjectType> page(size);
    Page<OSCLT_sObjectTeamingListConsistencyStatusType> consistency(size);
    // The session belongs to the caller, so this return and the one after a failed list call leave
    // it open. Callers close it whatever the result.
    if (!held(page.records, consistency.records, size, "objects")) return OSCLT_ERR_INTERNAL_ERROR;
    const auto list = std::make_unique<OSCLT_sCompoundListHandleType>();
    std::memset(list.get(), 0, sizeof *list);
    // Stands in for the caller's buffer once metadata is no longer wanted, so the list call still
    // gets a valid, empty buffer and cannot overwrite metadata already delivered.
    OSCMN_sBufferType no_meta{0, nullptr};
    bool want_meta = pMeta != nullptr;
    *puTotal = 0;
    // Each round overwrites the same page, so a visitor has to copy whatever it wants to keep. The
    // list handle has to survive from round to round, while more is reset in case the call leaves
    // it unset.
    for (bool more = true; more;) {
        more = false;
        std::uint32_t got = 0;
        OSCMN_sBufferType* meta = want_meta ? pMeta : &no_meta;
        const int rc = osCltCmd_ListObjects(pHandle, &store, &filter, want_meta, false, size, page.records,
                                            consistency.records, meta, list.get(), &more, &got);
        if (rc != 0) {
            trace("%l0 Listing objects from store '%s' failed with error : %s.", store.String,
                  Ctl_ErrorNumToString(rc));
            // *puTotal then holds the objects of the pages before the failure. Those have already
            // been visited, and what the visitor did with them stands.
            return rc;
        }
        if (bLogPages)
            trace("Listing objects from store '%s' returned %d records.", store.String,
                  static_cast<int>(got));
        // The answer of one visit is the input of the next, and the last one of a page decides
        // whether the next page is asked for with metadata. A visitor that wants to stop it
        // therefore has to keep returning false, not just once. An empty page leaves the wish
        // unchanged.
        for (std::uint32_t i = 0; i < got && i < size; ++i) want_meta = visit(page.records[i], want_meta);
        *puTotal += got;
    }
    trace("Got %u Objects", *puTotal);
    return 0;
}

// A null or empty name leaves the filter zeroed, which lists the whole store; bExact then has no
// effect. The name must already have passed too_long, as the callers here see to.
OSCMN_sObjectListFilterType name_filter(const char* cpName, bool bExact) {
    OSCMN_sObjectListFilterType filter;
    std::memset(&filter, 0, sizeof filter);
    if (cpName != nullptr && cpName[0] != '\0') {
        filter.KeyFilter.ExactMatchOnly = bExact;
        filter.KeyFilter.KeyFilter = counted(cpName);
    }
    return filter;
}

}  // namespace

int Ctl_ListNamesObjectsFromStore(CTLSessionStruct* pSession, const char* cpStore, const char* cpFilter,
                                  t_LL pNames) {
    // Both texts are checked before a session is opened, so a name that does not fit costs no
    // contact with the appliance.
    if (too_long(cpStore) || too_long(cpFilter)) return OSCLT_ERR_INTERNAL_ERROR;
    OSCLT_sSessionHandleType handle{};
    if (const int rc = open_session(pSession, &handle, "ListNamesObjectsFromStore"); rc != 0) return rc;
    unsigned total = 0;
    // Names are appended while the pages come in. If a later page fails, those of the earlier
    // pages stay in pNames beside the error code, so a caller must not take the list as complete
    // unless the result is 0.
    const int rc = walk_objects(pSession, &handle, counted(cpStore), name_filter(cpFilter, false), nullptr,
                                false, &total, [&](const OSCMN_sObjectType& o, bool) {
                                    // The length is capped one below the array size, so a key that
                                    // fills its array without a terminator is not read past its
                                    // end. The string then supplies the terminator: "vol1" has n =
                                    // 4 and goes in as 5 bytes.
                                    const std::size_t n = strnlen(o.Key.String, sizeof o.Key.String - 1);
                                    std::string name(o.Key.String, n);
                                    InsLastLLf(pNames, n + 1, name.c_str());
                                    return false;
                                });
    Ctl_CloseCmdSession(&handle);
    return rc;
}

// Common ground of the object listings and of the source lookup in Ctl_CopyObject. matched records
// that the first object has been seen; from then on *pObject and the metadata buffer are settled,
// and further objects are merely logged and counted.
int Ctl_ListObjectsFromStoreInternal(CTLSessionStruct* pSession, const char* cpStore, const char* cpObject,
                                     bool bExactMatch, bool bLogObjects, OSCMN_sObjectType* pObject,
                                     OSCMN_sBufferType* pMeta) {
    if (too_long(cpStore) || too_long(cpObject)) return OSCLT_ERR_INTERNAL_ERROR;
    OSCLT_sSessionHandleType handle{};
    if (const int rc = open_session(pSession, &handle, "ListObjectsFromStore"); rc != 0) return rc;
    unsigned total = 0;
    bool matched = false;
    const int rc =
        walk_objects(pSession, &handle, counted(cpStore), name_filter(cpObject, bExactMatch), pMeta, true,
                     &total, [&](const OSCMN_sObjectType& o, bool wantMeta) {
                         if (bLogObjects) {
                             char created[64];
                             vi_format_time(created, sizeof created, &o.CreationDateUTC);
                             trace("\t\tObject: %s, created %s, data size %llu, tags [%s]", o.Key.String,
                                   created, static_cast<ull>(o.DataSize), o.TagList.String);
                         }
                         if (!matched) {
                             matched = true;
                             // Copied out at once, because the record lies in a page that the next
                             // list call overwrites and that is freed when the walk returns.
                             if (pObject != nullptr) *pObject = o;
                             // The first match's metadata stays in the caller's buffer: later pages go
                             // without.
                             return false;
                         }
                         // By now this is false: the first match has answered false and
                         // walk_objects passes that on.
                         return wantMeta;
                     });
    Ctl_CloseCmdSession(&handle);
    if (rc != 0) return rc;
    // Applies only when a name was given. An empty store listed without a name is a success with
    // no objects, and *pObject keeps what the caller had in it.
    if (cpObject != nullptr && cpObject[0] != '\0' && !matched) return OSCLT_ERR_OBJECT_KEY_NOT_FOUND;
    return 0;
}

// Matches by prefix: asked for "vol", it may fill *pObject from "vol1" if that is listed first.
// For one particular object use the internal call with bExactMatch set, as Ctl_CopyObject does.
int Ctl_ListObjectsFromStore(CTLSessionStruct* pSession, const char* cpStore, const char* cpObject,
                             OSCMN_sObjectType* pObject, OSCMN_sBufferType* pMeta) {
    return Ctl_ListObjectsFromStoreInternal(pSession, cpStore, cpObject, false, true, pObject, pMeta);
}

// The exact-match flag has no influence here, since a null name sets no key filter.
int Ctl_ListAllObjectsFromStore(CTLSessionStruct* pSession, const char* cpStore) {
    return Ctl_ListObjectsFromStoreInternal(pSession, cpStore, nullptr, true, true, nullptr, nullptr);
}

// ---- stores ----

int Ctl_ListAllStoresFromServer(CTLSessionStruct* pSession) {
    OSCLT_sSessionHandleType handle{};
    if (const int rc = open_session(pSession, &handle, "ListAllStoresFromServer"); rc != 0) return rc;
    const std::uint32_t size =
        page_size(pSession->sctServerProperties.ServerCapabilities.MaximumObjectStoresPerListIteration);
    Page<OSCMN_sObjectStoreType> page(size);
    Page<OSCLT_sObjectStoreTeamingListConsistencyStatusType> consistency(size);
    // Unlike the data job listing, the session is already open when the blocks are allocated, so
    // this exit has to close it.
    if (!held(page.records, consistency.records, size, "object stores")) {
        Ctl_CloseCmdSession(&handle);
        return OSCLT_ERR_INTERNAL_ERROR;
    }
    OSCMN_sObjectStoreListFilterType filter;
    // A zeroed filter names no key, so the listing covers all stores.
    std::memset(&filter, 0, sizeof filter);
    const auto list = std::make_unique<OSCLT_sCompoundListHandleType>();
    std::memset(list.get(), 0, sizeof *list);
    int rc = 0;
    unsigned total = 0;
    // Same paging as for objects. An error leaves through the break, so the flush and the close
    // below are reached on success and on failure alike.
    for (bool more = true; more && rc == 0;) {
        more = false;
        std::uint32_t got = 0;
        rc = osCltCmd_ListObjectStores(&handle, &filter, size, page.records, consistency.records, list.get(),
                                       &more, &got);
        if (rc != 0) {
            trace("%l0 Command error with server [%s]: %s.", pSession->szServerAddress,
                  Ctl_ErrorNumToString(rc));
            break;
        }
        for (std::uint32_t i = 0; i < got && i < size; ++i) {
            const OSCMN_sObjectStoreType& s = page.records[i];
            // Goes to standard output as the result of the call, while the errors and the total go
            // to the trace.
            std::printf("Store '%s': bandwidth mode '%s', health %s (%s)\n", s.Key.String,
                        Ctl_GetBandwidthModeString(static_cast<int>(s.WritePolicy.WriteBandwidthMode)),
                        Ctl_GetHealthStatusString(static_cast<int>(s.Status.HealthStatus)),
                        Ctl_GetHealthStatusLevelString(static_cast<int>(s.Status.HealthStatusLevel)));
        }
        total += got;
    }
    // Pushes out what was printed, including the stores of the pages before a failed one.
    std::fflush(stdout);
    if (rc == 0) trace("Got %u Object Stores", total);
    Ctl_CloseCmdSession(&handle);
    return rc;
}

// Asks for one exact key with a page of one record. That is enough for a single store, so more is
// received but not followed.
int Ctl_GetStoreProperties(CTLSessionStruct* pSession, const char* cpStore, OSCMN_sObjectStoreType* pStore) {
    if (too_long(cpStore)) return OSCLT_ERR_INTERNAL_ERROR;
    OSCLT_sSessionHandleType handle{};
    if (const int rc = open_session(pSession, &handle, "GetStoreProperties"); rc != 0) return rc;
    OSCMN_sObjectStoreListFilterType filter;
    std::memset(&filter, 0, sizeof filter);
    filter.KeyFilter.ExactMatchOnly = true;
    filter.KeyFilter.KeyFilter = counted(cpStore);
    const auto store = std::make_unique<OSCMN_sObjectStoreType>();
    const auto consistency = std::make_unique<OSCLT_sObjectStoreTeamingListConsistencyStatusType>();
    const auto list = std::make_unique<OSCLT_sCompoundListHandleType>();
    std::memset(list.get(), 0, sizeof *list);
    bool more = false;
    std::uint32_t got = 0;
    int rc = osCltCmd_ListObjectStores(&handle, &filter, 1, store.get(), consistency.get(), list.get(), &more,
                                       &got);
    if (rc != 0) {
        trace("%l0 Command error with server [%s]: %s.", pSession->szServerAddress, Ctl_ErrorNumToString(rc));
    } else if (got == 0) {
        // The list call reports success with no records for an unknown store; this turns it into
        // an error the caller can tell apart. The code is set before the trace so that its text is
        // the one logged.
        rc = OSCLT_ERR_OBJECTSTORE_KEY_NOT_FOUND;
        trace("%l0 Object store '%s' not found: %s.", filter.KeyFilter.KeyFilter.String,
              Ctl_ErrorNumToString(rc));
    } else {
        // *pStore is written on success only. A caller may pass null to learn just whether the
        // store exists.
        if (pStore != nullptr) *pStore = *store;
        trace("Ctl_GetStoreProperties: Object store bandwidth mode '%s'",
              Ctl_GetBandwidthModeString(static_cast<int>(store->WritePolicy.WriteBandwidthMode)));
    }
    Ctl_CloseCmdSession(&handle);
    return rc;
}

// ---- deletes ----

namespace {

// Deletes one object in a session the caller has opened and closes itself, so Ctl_DeleteObjects
// can run many deletes through one session. A missing object gets its own message, but its code is
// returned like any other error; the callers decide what it means.
int delete_in_session(OSCLT_sSessionHandleType* pHandle, const OSCMN_sKeyType& store,
                      const OSCMN_sKeyType& object) {
    const int rc = osCltCmd_DeleteObject(pHandle, &store, &object);
    if (rc == OSCLT_ERR_OBJECT_KEY_NOT_FOUND)
        trace("%l2 Object '%s' does not exist in store '%s'.", object.String, store.String);
    else if (rc != 0)
        trace("%l0 Deleting object '%s' in store '%s' failed with error: %s.", object.String, store.String,
              Ctl_ErrorNumToString(rc));
    else
        trace("Deleted object '%s' in store '%s'.", object.String, store.String);
    return rc;
}

}  // namespace

// An object that does not exist gives OSCLT_ERR_OBJECT_KEY_NOT_FOUND, not 0. Ctl_CopyObject relies
// on a nonzero result here to stop before it creates the object anew.
int Ctl_DeleteObject(CTLSessionStruct* pSession, const char* cpStore, const char* cpObject) {
    if (too_long(cpStore) || too_long(cpObject)) return OSCLT_ERR_INTERNAL_ERROR;
    OSCLT_sSessionHandleType handle{};
    if (const int rc = open_session(pSession, &handle, "DeleteObject"); rc != 0) return rc;
    const int rc = delete_in_session(&handle, counted(cpStore), counted(cpObject));
    Ctl_CloseCmdSession(&handle);
    return rc;
}

// Two steps in one session: walk the whole store and collect the keys that appear in pNames, then
// delete those. The counters are written at the end only, so a name that is too long or a session
// that does not open leaves them untouched.
int Ctl_DeleteObjects(CTLSessionStruct* pSession, const char* cpStore, t_LL pNames, unsigned* puDeleted,
                      unsigned* puNotDeleted) {
    unsigned deleted = 0;
    // Counts list elements, not distinct names: a name given twice adds two here but is deleted
    // once, so the second shows up as not deleted.
    const unsigned wanted = static_cast<unsigned>(SizeLL(pNames));
    if (too_long(cpStore)) return OSCLT_ERR_INTERNAL_ERROR;
    OSCLT_sSessionHandleType handle{};
    if (const int rc = open_session(pSession, &handle, "DeleteObjects"); rc != 0) return rc;
    const OSCMN_sKeyType store = counted(cpStore);
    // The names are gathered first: deleting while the list is walked would move its pages.
    std::vector<OSCMN_sKeyType> doomed;
    unsigned total = 0;
    int rc = walk_objects(
        pSession, &handle, store, name_filter(nullptr, false), nullptr, false, &total,
        [&](const OSCMN_sObjectType& o, bool) {
            // Compares each object of the store with the names until one fits, so the work grows
            // with objects times names. The comparison covers the whole key and is bounded by the
            // size of its array: "vol" does not select "vol1".
            for (void* el = FirstElmLL(pNames); IsElmLL(el) != 0; el = NextElmLL(el))
                if (std::strncmp(static_cast<const char*>(el), o.Key.String, sizeof o.Key.String) == 0) {
                    // The key is copied, since its page is reused before the deletes begin. The
                    // break keeps an object from being collected twice when its name is repeated
                    // in pNames.
                    doomed.push_back(o.Key);
                    break;
                }
            return false;
        });
    // Nothing is deleted unless the walk got through the whole store. A delete that fails does not
    // stop the others and does not change rc; it is visible only in the counts.
    if (rc == 0)
        for (const OSCMN_sKeyType& key : doomed)
            if (delete_in_session(&handle, store, key) == 0) ++deleted;
    Ctl_CloseCmdSession(&handle);
    // Names that were not in the store and names whose delete failed fall together here: of 5
    // names with 1 missing and 1 refused, 3 are deleted and 2 are not, and the call still returns
    // 0. After a failed walk all of them count as not deleted.
    trace("Deleted %u objects from store '%s', %u not deleted.", deleted, store.String, wanted - deleted);
    if (puDeleted != nullptr) *puDeleted = deleted;
    if (puNotDeleted != nullptr) *puNotDeleted = wanted - deleted;
    return rc;
}

// ---- copy jobs ----

int Ctl_QueueCopy(CTLSessionStruct* pSession, const char* cpStore, const char* cpObject,
                  std::uint64_t ullOffset, std::uint64_t ullSize, const char* cpDestServer,
                  const OSCMN_sCredentialsType* pDestCred, const char* cpDestStore, const char* cpDestObject,
                  std::uint64_t ullDestOffset, const char* cpJobReference, OSCMN_IdType* pCopyJobId) {
    // Keys and reference are checked before the session is opened. A null reference passes this
    // check.
    if (too_long(cpJobReference)) return OSCLT_ERR_INTERNAL_ERROR;
    if (too_long(cpStore) || too_long(cpObject) || too_long(cpDestStore) || too_long(cpDestObject))
        return OSCLT_ERR_INTERNAL_ERROR;
    OSCLT_sSessionHandleType handle{};
    if (const int rc = open_session(pSession, &handle, "QueueCopy"); rc != 0) return rc;
    const OSCMN_sKeyType store = counted(cpStore), object = counted(cpObject);
    const OSCMN_sKeyType dest_store = counted(cpDestStore), dest_object = counted(cpDestObject);
    const OSCMN_sAddressType dest = counted(cpDestServer);
    const OSCMN_sStringType reference = counted(cpJobReference);
    const OSCMN_sExtentType extent{ullOffset, ullSize};
    // A result of 0 means the job is queued, not that data has arrived; its progress is read with
    // Ctl_GetCopyJobByID. The ports are the defaults even if a session for the destination uses
    // others. pCopyJobId must not be null, as the success message reads the id from it.
    const int rc = osCltCmd_QueueObjectCopyJob(
        &handle, &store, &object, &extent, &dest, kViDefaultCommandPort, kViDefaultDataPort, pDestCred,
        &dest_store, &dest_object, ullDestOffset, &reference, pCopyJobId);
    if (rc != 0)
        trace("%l0 Queueing copy of object '%s' in store '%s' to server [%s] failed with error: %s.",
              object.String, store.String, dest.String, Ctl_ErrorNumToString(rc));
    else
        trace(
            "Queued copy job %llu: object '%s' in store '%s' (%llu bytes at %llu) to object '%s' in store "
            "'%s' on "
            "server [%s].",
            static_cast<ull>(*pCopyJobId), object.String, store.String, static_cast<ull>(ullSize),
            static_cast<ull>(ullOffset), dest_object.String, dest_store.String, dest.String);
    Ctl_CloseCmdSession(&handle);
    return rc;
}

// Works on two appliances: the source is looked up through pSession, the target object is made
// ready through pDest, and the copy is then queued at the source's appliance. An error ends it at
// that step without undoing earlier ones, so a failed queueing leaves an empty object at the
// destination.
int Ctl_CopyObject(CTLSessionStruct* pSession, CTLSessionStruct* pDest, const char* cpStore,
                   const char* cpObject, const char* cpDestStore, const char* cpDestObject, bool bForce,
                   const char* cpJobReference, OSCMN_IdType* pCopyJobId) {
    *pCopyJobId = 0;
    const auto source = std::make_unique<OSCMN_sObjectType>();
    std::memset(source.get(), 0, sizeof *source);
    // An exact match, so that the size used below cannot come from another object whose name
    // begins the same way. Doing this first means a missing source leaves the destination
    // untouched.
    int rc =
        Ctl_ListObjectsFromStoreInternal(pSession, cpStore, cpObject, true, false, source.get(), nullptr);
    if (rc != 0) return rc;
    // Refreshes the properties kept in pDest, so the caller's session structure is changed by this
    // call.
    if (rc = Ctl_GetServerProp(pDest, &pDest->sctServerProperties, false); rc != 0) return rc;
    rc = Ctl_CreateObject(pDest, cpDestStore, cpDestObject, nullptr, nullptr, 0);
    // The create doubles as the test for an existing object. With bForce the old one is deleted
    // and the create repeated; if the delete fails, its code is returned and no second create is
    // tried. Without bForce the duplicate error goes back to the caller.
    if (rc == OSCLT_ERR_DUPLICATE_OBJECT_KEY && bForce) {
        rc = Ctl_DeleteObject(pDest, cpDestStore, cpDestObject);
        if (rc == 0) rc = Ctl_CreateObject(pDest, cpDestStore, cpDestObject, nullptr, nullptr, 0);
    }
    if (rc != 0) return rc;
    // Tested after the create, so an empty source still ends up as an empty object at the
    // destination.
    if (source->DataSize == 0) {
        trace("Object '%s' in store '%s' is empty: nothing to copy.", cpObject, cpStore);
        return 0;
    }
    // The extent runs from offset 0 over the size found by the lookup above, to offset 0 of the
    // target.
    return Ctl_QueueCopy(pSession, cpStore, cpObject, 0, source->DataSize, pDest->szServerAddress,
                         &pDest->sctCred, cpDestStore, cpDestObject, 0, cpJobReference, pCopyJobId);
}

int Ctl_GetCopyJobByID(CTLSessionStruct* pSession, const char* cpStore, bool bOrigin,
                       OSCMN_IdType uiCopyJobId, int iJobStatus, OSCMN_sObjectCopyJobType* pJob,
                       unsigned* puFound) {
    // Cleared before the first possible return, so a caller that ignores the error code does not
    // read an old count.
    if (puFound != nullptr) *puFound = 0;
    if (too_long(cpStore)) return OSCLT_ERR_INTERNAL_ERROR;
    const auto filter = std::make_unique<OSCMN_sObjectCopyJobListFilterType>();
    std::memset(filter.get(), 0, sizeof *filter);
    // The two sides number a job separately, so the id goes into the array of the side being
    // asked. An id given together with a status makes the status irrelevant.
    if (uiCopyJobId != 0) {
        (bOrigin ? filter->OriginObjectCopyJobIdFilterArray
                 : filter->DestinationObjectCopyJobIdFilterArray)[0] = uiCopyJobId;
    } else if (iJobStatus != 0) {
        filter->JobStatusFilter.Match = true;
        filter->JobStatusFilter.JobStatusFilter = static_cast<OSCMN_eJobStatusType>(iJobStatus);
    }
    const std::uint32_t size =
        page_size(pSession->sctServerProperties.ServerCapabilities.MaximumJobsPerListIteration);
    Page<OSCMN_sObjectCopyJobType> page(size);
    // Copy job listings have no consistency array, hence the same pointer twice. No session is
    // open yet, so there is nothing to close.
    if (!held(page.records, page.records, size, "copy jobs")) return OSCLT_ERR_INTERNAL_ERROR;
    OSCLT_sSessionHandleType handle{};
    if (const int rc = open_session(pSession, &handle, "GetCopyJobByID"); rc != 0) return rc;
    const OSCMN_sKeyType store = counted(cpStore);
    const char* side = bOrigin ? "origin" : "destination";
    OSCMN_sListHandleType list;
    std::memset(&list, 0, sizeof list);
    unsigned total = 0;
    int rc = 0;
    for (bool more = true; more;) {
        more = false;
        std::uint32_t got = 0, wait = 0;
        // The two sides have separate list calls. The origin's fills one more value, wait, which
        // is not used.
        rc = bOrigin ? osCltCmd_ListOriginObjectCopyJobs(&handle, &store, filter.get(), false, size,
                                                         page.records, &list, &more, &got, &wait)
                     : osCltCmd_ListDestinationObjectCopyJobs(&handle, &store, filter.get(), false, size,
                                                              page.records, &list, &more, &got);
        if (rc != 0) {
            trace("%l0 Listing copy jobs at %s store '%s' failed with error : %s.", side, store.String,
                  Ctl_ErrorNumToString(rc));
            break;
        }
        // got is bounded by the page size before records are read, as in the other listings.
        for (std::uint32_t i = 0; i < got && i < size; ++i) {
            const OSCMN_sObjectCopyJobType& j = page.records[i];
            trace(
                "\t\tCopy job %llu/%llu: '%s' in store '%s' -> '%s' in store '%s', copied %llu of %llu "
                "bytes, "
                "Status: %s.",
                static_cast<ull>(j.OriginObjectCopyJobId), static_cast<ull>(j.DestinationObjectCopyJobId),
                j.OriginObjectKey.String, j.OriginObjectStoreKey.String, j.DestinationObjectKey.String,
                j.DestinationObjectStoreKey.String, static_cast<ull>(j.JobBytesCopied),
                static_cast<ull>(j.JobObjectDataSize), Ctl_GetJobStatusString(static_cast<int>(j.JobStatus)));
            // total counts the pages before this one, so the sum is 0 for the very first record
            // only. On a second page after 100 jobs it starts at 100, and *pJob keeps the first
            // job.
            if (total + i == 0 && pJob != nullptr) *pJob = j;
        }
        total += got;
    }
    Ctl_CloseCmdSession(&handle);
    if (rc == 0) trace("Got %u Copy Jobs", total);
    // Written after a failure as well, with the jobs of the pages that did arrive. *pJob may then
    // be filled too, so the return code has to be checked first.
    if (puFound != nullptr) *puFound = total;
    return rc;
}

int Ctl_CancelCopy(CTLSessionStruct* pSession, const char* cpStore, bool bOrigin, OSCMN_IdType uiCopyJobId) {
    const char* side = bOrigin ? "origin" : "destination";
    const auto job = std::make_unique<OSCMN_sObjectCopyJobType>();
    std::memset(job.get(), 0, sizeof *job);
    unsigned found = 0;
    // The lookup closes its own session, and the cancel below opens a second one. It also checks
    // the length of cpStore, so a store name that is too long does not get as far as the cancel.
    if (const int rc = Ctl_GetCopyJobByID(pSession, cpStore, bOrigin, uiCopyJobId, 0, job.get(), &found);
        rc != 0)
        return rc;
    // Cancelling a job that has ended counts as success. An id that is not found is not treated as
    // ended: the cancel is sent anyway, and the appliance's answer becomes the result. A job that
    // ends between the lookup and the cancel takes that path too.
    if (found > 0 &&
        (job->JobStatus == OSCMN_JOB_STATUS_COMPLETED || job->JobStatus == OSCMN_JOB_STATUS_CANCELLED)) {
        trace("Copy job %llu at %s store '%s' has ended (%s): nothing to cancel.",
              static_cast<ull>(uiCopyJobId), side, cpStore,
              Ctl_GetJobStatusString(static_cast<int>(job->JobStatus)));
        return 0;
    }
    OSCLT_sSessionHandleType handle{};
    if (const int rc = open_session(pSession, &handle, "CancelCopy"); rc != 0) return rc;
    const OSCMN_sKeyType store = counted(cpStore);
    // The id is valid for one side only, so bOrigin has to be the same here as in the lookup
    // above.
    const int rc = bOrigin ? osCltCmd_CancelOriginObjectCopyJob(&handle, &store, uiCopyJobId)
                           : osCltCmd_CancelDestinationObjectCopyJob(&handle, &store, uiCopyJobId);
    if (rc != 0)
        trace("%l0 Failed to cancel copy job at %s store '%s',  error: %s.", side, store.String,
              Ctl_ErrorNumToString(rc));
    else
        trace("Cancelled copy job %llu at %s store '%s'.", static_cast<ull>(uiCopyJobId), side, store.String);
    Ctl_CloseCmdSession(&handle);
    return rc;
}

// ---- texts and dates ----

const char* Ctl_GetHealthStatusLevelString(int eLevel) {
    static const char* const kTexts[] = {"Unknown", "OK", "Information", "Warning", "Critical"};
    // The level is the index into the table, so the order of the texts must follow the numeric
    // values: 3 gives "Warning". Values outside the table, such as -1 or 5, give "Unknown" instead
    // of reading past it.
    return eLevel >= 0 && eLevel < static_cast<int>(std::size(kTexts)) ? kTexts[eLevel] : "Unknown";
}

const char* Ctl_GetHealthStatusString(int eStatus) {
    // Indexed by the numeric status, so an entry must not be removed or moved. The second
    // "Unknown", at index 21, keeps "Secure erase enabled" at 22.
    static const char* const kTexts[] = {"Unknown",
                                         "Offline",
                                         "Online",
                                         "Creating",
                                         "Deleting",
                                         "Starting",
                                         "Stopping",
                                         "Failed to create",
                                         "Failed to delete",
                                         "Failed to start",
                                         "Failed to stop",
                                         "Error",
                                         "Read only",
                                         "Logical quota reached",
                                         "Physical quota reached",
                                         "Integrity",
                                         "Cloud storage offline",
                                         "Reattaching",
                                         "Failed to reattach",
                                         "Ownership lost",
                                         "Archiving",
                                         "Unknown",
                                         "Secure erase enabled"};
    // The bound follows the table's size, so a status beyond the last text, from 23 on, reads as
    // "Unknown" until a text is appended.
    return eStatus >= 0 && eStatus < static_cast<int>(std::size(kTexts)) ? kTexts[eStatus] : "Unknown";
}

std::int64_t vi_time_diff(const OSCMN_sDateType* pA, const OSCMN_sDateType* pB) {
    const auto seconds = [](const OSCMN_sDateType& d) {
        // Month and day are not made zero-based; the constant offset this adds cancels out in the
        // subtraction. Starting from a 64-bit value keeps the whole product in 64 bits.
        const std::int64_t days = std::int64_t{d.Year} * 360 + std::int64_t{d.Month} * 30 + d.DayOfMonth;
        return ((days * 24 + d.Hour) * 60 + d.Minute) * 60 + d.Second;
    };
    // Positive when pB is the later date: 10:00:00 to 10:01:30 on one day gives 90. Across months
    // the 30-day rule shows: 28 February to 1 March is day 88 to day 91 of the year, so 259200
    // seconds, and 31 January to 1 February at the same time gives 0. Good for rough ages, not for
    // exact durations.
    return seconds(*pB) - seconds(*pA);
}
