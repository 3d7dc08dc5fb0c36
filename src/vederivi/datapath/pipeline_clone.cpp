// Clone extents: parent extents appended to the child, collected in a cache (consecutive
// pieces of one parent merged into one entry) and sent when the cache is full or at End.
#include <cstdlib>
#include <cstring>

#include "pipeline_private.hpp"

namespace {

// Queues extents of parent objects and clones them into one child in batches. Start allocates the
// context and an array with one entry per unit of cache size; each clone call then widens the last
// entry or appends a new one, sending the whole array first when it is full; End sends what is
// left, folds the statistics and frees both allocations. DataBufferObjectOffset is the child
// position of the next batch and advances by the bytes reported as cloned. Bytes are therefore
// usually reported by a later call than the one that queued them.
constexpr const char* kSrc = "objectstoreclient/lib/src/mod_pipeline/ClientPipelineClone";

using Ctx = pln::Ctx;
using Session = OSCLTPLNPRV_sCloneExtentPipelineContextType;

// The union is shared by the pipeline modes, so this reference has a meaning only once
// PipelineMode is known to be OSCLTPLNPRV_CLONE_EXTENT_MODE.
Session& cln(Ctx* p) { return p->SessionUnion.CloneExtentSession; }

// Same parent: equal sizes and equal strings over that size, up to a terminating null.
bool same_parent(const OSCMN_sKeyType& a, const OSCMN_sKeyType& b) {
    if (a.StringSize != b.StringSize) return false;
    // The size comes from the caller's key, so it is limited to the array before it bounds the
    // comparison.
    const std::size_t n = std::min<std::size_t>(a.StringSize, sizeof(a.String));
    return std::strncmp(a.String, b.String, n) == 0;
}

// The key printed in log lines, cut to its size.
struct KeyText {
    // One character more than the key field, so that a key filling the whole field still gets its
    // terminating null.
    char text[sizeof(OSCMN_sKeyType::String) + 1];
    explicit KeyText(const OSCMN_sKeyType& k) {
        const std::size_t n = std::min<std::size_t>(k.StringSize, sizeof(k.String));
        std::memcpy(text, k.String, n);
        text[n] = '\0';
    }
};

// Sends the queued entries as one request and leaves the queue empty whether or not that succeeds.
// pBytesCloned is set on failure too, so a partial clone can be accounted for. pBad must not be
// null, because the error path prints its key; the clone call rejects a null one and End puts a
// local in its place.
std::int32_t osCltPlnPrv_TransmitCachedCloneRequestsInCloneExtentPipeline(Ctx* p, Session& c, std::uint64_t* pBytesCloned,
                                                                         OSCMN_sObjectKeyExtentType* pBad) {
    const auto* log = &p->LogContext;
    chk::Timer timer;
    p->PipelineAPICallMetrics.APICallCount[pln::kTransmitCloneRequests] += 1;
    *pBytesCloned = 0;
    // An empty queue sends nothing but still counts as a call with its time. Both callers here
    // test for queued entries before they call.
    if (c.ObjectKeyExtentArrayIndex == 0) {
        const std::uint64_t t = timer.micros();
        c.CloneStatistics.TotalD2DCommsOperatonTime += t;
        p->PipelineAPICallMetrics.APICallDuration[pln::kTransmitCloneRequests] += t;
        return 0;
    }
    // The child range starts at the current offset and is as long as all queued extents together,
    // which land there back to back in queue order. At offset 1000, entries of 300 and 200 bytes
    // give {1000, 500}; if 300 bytes are reported cloned, the next batch starts at 1300.
    OSCMN_sExtentType child{p->DataBufferObjectOffset, 0};
    for (std::uint32_t k = 0; k < c.ObjectKeyExtentArrayIndex; ++k) child.Size += c.pObjectKeyExtentArray[k].ObjectExtent.Size;
    bool partial = false, past = false, notOpen = false;
    std::int32_t rc = osCltTeamData_ObjectCloneExtent(p->pTeamingDataContext, p->pClientCredentials, c.CloneExtentCacheSize,
                                                      c.ObjectKeyExtentArrayIndex, c.pObjectKeyExtentArray, &child,
                                                      &partial, &past, &notOpen, pBytesCloned, pBad);
    // What was cloned stays cloned; requests not cloned are dropped.
    p->DataBufferObjectOffset += *pBytesCloned;
    c.CloneStatistics.BytesProcessedByPipeline += *pBytesCloned;
    c.ObjectKeyExtentArrayIndex = 0;
    // The three flags take precedence over the returned status, in this order, so a flagged
    // outcome becomes an error even when the call itself returned 0.
    if (partial)
        rc = OSCLT_ERR_PARTIAL_DATA;
    else if (past)
        rc = OSCLT_ERR_PAST_EXTENT;
    else if (notOpen)
        rc = OSCLT_ERR_PARENT_NOT_OPEN;
    if (rc != 0) {
        osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                     "Failed to clone parent extents into child (pBytesCloned : %lu). returnStatus : %d.",
                     static_cast<unsigned long>(*pBytesCloned), rc);
        const KeyText key(pBad->ObjectKey);
        osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                     "BadParentObjectKeyExtent. Key : %s, KeySize: %u, ExtentOffset: %lu, ExtentSize: %lu", key.text,
                     pBad->ObjectKey.StringSize, static_cast<unsigned long>(pBad->ObjectExtent.Offset),
                     static_cast<unsigned long>(pBad->ObjectExtent.Size));
        return chk::fail(log, kSrc, __func__, rc);
    }
    OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "CLONEBYTES: pBytesCloned : %lu.", static_cast<unsigned long>(*pBytesCloned));
    const std::uint64_t t = timer.micros();
    c.CloneStatistics.TotalD2DCommsOperatonTime += t;
    p->PipelineAPICallMetrics.APICallDuration[pln::kTransmitCloneRequests] += t;
    return 0;
}

}  // namespace

// Creates a clone pipeline whose first byte goes to cloneOffset in the child. On success the
// caller owns *pp until it passes it to End.
std::int32_t osCltPln_StartCloneExtentPipeline(
    const OSCLTTBL_sLogContextType* pLogContext, const OSCMN_sCredentialsType* pClientCredentials,
    const OSCLT_sSessionOptionsType* pSessionOptions, OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
    const OSCMN_sObjectStorageModeType* pObjectStorageMode, std::uint32_t cloneExtentCacheSize,
    std::uint64_t cloneOffset, std::uint32_t threadCount, OSCLTPLN_sClientPipelineContextType** pp) {
    const auto* log = pLogContext;
    // Cleared before the checks, so a failed start leaves the caller with a null handle and not a
    // stale one.
    if (pp != nullptr) *pp = nullptr;
    if (pLogContext == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "The log context handle is null.");
    if (pClientCredentials == nullptr)
        CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "The client credentials handle is null.");
    if (pTeamingDataContext == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "The teaming handle is null.");
    if (pObjectStorageMode == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "The object storage mode is null.");
    if (pp == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "The pipeline handle pointer is null.");
    // A cache of 0 entries could never take a request: the queue would count as full while having
    // nothing to send.
    if (cloneExtentCacheSize == 0)
        CHK_FAIL(log, OSCLT_ERR_INVALID_CLONE_CACHE_SIZE, "Invalid cloneExtentCacheSize value : %u.", cloneExtentCacheSize);
    // The 0 is the data buffer size, as this mode queues descriptions of extents and holds no
    // object data. cloneOffset becomes the initial DataBufferObjectOffset.
    const pln::StartArgs args{pLogContext, pClientCredentials, pSessionOptions, pTeamingDataContext,
                              pObjectStorageMode, threadCount, 0, cloneOffset};
    chk::Timer timer;
    Ctx* p = nullptr;
    if (auto rc = pln::start_context(args, OSCLTPLNPRV_CLONE_EXTENT_MODE, "PCE", pln::kStartCloneExtent, &p); rc != 0)
        return rc;
    Session& c = cln(p);
    const std::uint64_t bytes = std::uint64_t{cloneExtentCacheSize} * sizeof(OSCMN_sObjectKeyExtentType);
    // The array belongs to this mode: free_context does not know of it, so End frees it
    // separately.
    c.pObjectKeyExtentArray = reinterpret_cast<OSCMN_sObjectKeyExtentType*>(pln::allocate(bytes));
    if (c.pObjectKeyExtentArray == nullptr) {
        osCltTbl_Log(&p->LogContext, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                     "Failed to allocate %u bytes of memory.", static_cast<unsigned>(bytes));
        // Logged before free_context, since the log context used here lives inside p and goes with
        // it.
        chk::fail(&p->LogContext, kSrc, __func__, OSCLT_CLTERR_MALLOC_FAILURE);
        pln::free_context(&p);
        return OSCLT_CLTERR_MALLOC_FAILURE;
    }
    c.CloneExtentCacheSize = cloneExtentCacheSize;
    c.ObjectKeyExtentArrayIndex = 0;
    pln::add_call_time(p, pln::kStartCloneExtent, timer);
    *pp = p;
    return 0;
}

// Queues one parent extent. *pBytesCloned covers the entries sent during this call, not pParent
// itself, and is 0 when nothing had to be sent. With a cache of 2 and three extents that do not
// join, the first two calls report 0; the third sends both, reports their bytes and leaves its own
// extent in slot 0.
std::int32_t osCltPln_CloneParentExtentInToCloneExtentPipeline(OSCLTPLN_sClientPipelineContextType* p,
                                                                const OSCMN_sObjectKeyExtentType* pParent,
                                                                std::uint64_t* pBytesCloned,
                                                                OSCMN_sObjectKeyExtentType* pBad) {
    if (p == nullptr) CHK_FAIL(nullptr, OSCLT_CLTERR_NULL_PARAMETER, "The given pipeline context is null.");
    const auto* log = &p->LogContext;
    if (pParent == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "The given parent object key extent is not valid.");
    if (pBytesCloned == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "Bytes cloned pointer is null.");
    if (pBad == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "Bad parent object key extent pointer is null.");
    chk::Timer timer;
    p->PipelineAPICallMetrics.APICallCount[pln::kCloneParentExtent] += 1;
    *pBytesCloned = 0;
    // Must come before cln(p) is used: in another mode the union holds different state.
    if (p->PipelineMode != OSCLTPLNPRV_CLONE_EXTENT_MODE) return pln::wrong_mode(p, OSCLTPLNPRV_CLONE_EXTENT_MODE, __func__);
    Session& c = cln(p);
    // An index equal to the cache size is legal and means full; the array is sent at the next
    // extent that cannot be merged. Anything above it would put the append below outside the
    // array.
    if (c.ObjectKeyExtentArrayIndex > c.CloneExtentCacheSize)
        CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR,
                 "Unexpected error. ObjectKeyExtentArrayIndex (%u) > MaxObjectExtentsPerCloneRequest (%u).",
                 c.ObjectKeyExtentArrayIndex, c.CloneExtentCacheSize);
    OSCMN_sObjectKeyExtentType r = *pParent;
    if (c.ObjectKeyExtentArrayIndex > 0) {
        OSCMN_sObjectKeyExtentType& last = c.pObjectKeyExtentArray[c.ObjectKeyExtentArrayIndex - 1];
        // Only the last entry is a candidate, because queue order is the byte order in the child
        // and joining an earlier entry would move data. The merge is tried before the test for a
        // full cache, so a continuing run needs neither a slot nor a request. An entry at offset
        // 4096 of 8192 bytes followed by one at 12288 of 4096 bytes becomes 4096 with 12288 bytes.
        if (last.ObjectExtent.Offset + last.ObjectExtent.Size == r.ObjectExtent.Offset &&
            same_parent(last.ObjectKey, r.ObjectKey)) {
            const KeyText a(last.ObjectKey), b(r.ObjectKey);
            OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG,
                         "Coalesce previous (%u) clone request (%s, %lu, %lu) with current (%s, %lu, %lu).",
                         c.ObjectKeyExtentArrayIndex - 1, a.text, static_cast<unsigned long>(last.ObjectExtent.Offset),
                         static_cast<unsigned long>(last.ObjectExtent.Size), b.text,
                         static_cast<unsigned long>(r.ObjectExtent.Offset),
                         static_cast<unsigned long>(r.ObjectExtent.Size));
            r.ObjectExtent.Offset = last.ObjectExtent.Offset;
            r.ObjectExtent.Size = last.ObjectExtent.Size + r.ObjectExtent.Size;
            last = r;
            pln::add_call_time(p, pln::kCloneParentExtent, timer);
            return 0;
        }
    }
    // If sending fails, pParent is not queued, and the earlier entries have left the queue as
    // well.
    if (c.ObjectKeyExtentArrayIndex == c.CloneExtentCacheSize) {
        if (auto rc = osCltPlnPrv_TransmitCachedCloneRequestsInCloneExtentPipeline(p, c, pBytesCloned, pBad); rc != 0)
            return rc;
    }
    // Either there was a free slot or the send above has just set the index back to 0, so the
    // index is within the array here.
    c.pObjectKeyExtentArray[c.ObjectKeyExtentArrayIndex] = r;
    c.ObjectKeyExtentArrayIndex += 1;
    OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "CLONEBYTES: CurrentIndex : %u, pBytesCloned : %lu.",
                 c.ObjectKeyExtentArrayIndex, static_cast<unsigned long>(*pBytesCloned));
    pln::add_call_time(p, pln::kCloneParentExtent, timer);
    return 0;
}

// Sends the remaining entries and destroys the pipeline. The context is freed on failure as well,
// and *pp is then null, so End cannot be repeated to retry.
std::int32_t osCltPln_EndCloneExtentPipeline(OSCLTPLN_sClientPipelineContextType** pp, std::uint64_t* pBytesCloned,
                                             OSCMN_sObjectKeyExtentType* pBad, std::uint64_t* pObjectOffset,
                                             OSCMN_sClientPipelineStatisticsType* pStats,
                                             OSCLTPLN_sPipelineAPICallMetricsType* pMetrics) {
    std::uint64_t localBytes = 0;
    OSCMN_sObjectKeyExtentType localBad{};
    // These two outputs are optional for the caller, but the transmit step writes through both, so
    // locals stand in for missing ones.
    if (pBytesCloned == nullptr) pBytesCloned = &localBytes;
    if (pBad == nullptr) pBad = &localBad;
    *pBytesCloned = 0;
    *pBad = OSCMN_sObjectKeyExtentType{};
    bool foldAllowed = false;
    std::int32_t status = 0;
    chk::Timer timer;
    Ctx* p = pln::end_begin(pp, true, pObjectOffset, pStats, pMetrics, pln::kEndCloneExtent,
                            OSCLTPLNPRV_CLONE_EXTENT_MODE, &foldAllowed, &status);
    // Null means there was no context or end_begin has already freed it. A context returned with a
    // non-zero status lacks an output pointer: its queue is then dropped unsent and the fold
    // skipped, but it is still freed below.
    if (p == nullptr) return status;
    const auto* log = &p->LogContext;
    Session& c = cln(p);
    if (status == 0 && c.ObjectKeyExtentArrayIndex > 0) {
        status = osCltPlnPrv_TransmitCachedCloneRequestsInCloneExtentPipeline(p, c, pBytesCloned, pBad);
        if (status != 0)
            osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                         "Got error while transmitting cached clone requests. Error : %d.", status);
    }
    // Folded even after a failed send, so the caller still receives the statistics and the child
    // offset reached. The first error is the one returned.
    if (foldAllowed) {
        const std::int32_t rc = pln::end_fold(p, pln::kEndCloneExtent, timer, pObjectOffset, pStats, pMetrics);
        if (status == 0) status = rc;
    }
    if (status == 0)
        OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "pBytesCloned: %lu", static_cast<unsigned long>(*pBytesCloned));
    else
        chk::fail(log, kSrc, __func__, status);
    // Has to precede free_context: c is a part of *pp, and the array's address would be lost with
    // it.
    std::free(c.pObjectKeyExtentArray);
    c.pObjectKeyExtentArray = nullptr;
    pln::free_context(pp);
    return status;
}
