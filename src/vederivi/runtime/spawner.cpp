// Fan-out of one operation over up to 64 worker threads, one per non-empty slot, and
// the join that collects each worker's result and merges them by error badness.
#include <cstdlib>

#include "log_lines.hpp"
#include "vederivi/osclt_services.h"

namespace {

// Starts the workers in one call and waits for them in another, with a heap context carrying the
// thread handles and the caller's result arrays between the two. One slot index ties everything
// together: argument, error code, transport error and thread record i belong to the same worker. A
// successful spawn must be followed by one join, which collects the results and frees the context.
// The combined call at the end does both and blocks until the workers are done.
constexpr const char* kSrc = "objectstoreclient/lib/src/mod_lib/ClientThread";
// The joiner keeps one bit per slot in a 64-bit mask, so this limit must not exceed 64: shifting
// by 64 or more is undefined.
constexpr std::uint32_t kMaxThreads = OSCMN_MAX_TEAM_MEMBERS;

// Clears the caller's context pointer on refusal, so a later join reports a NULL context instead
// of using a stale one. The pointer's own address may be null, as that is one of the refused
// cases.
std::int32_t refuse(const OSCLTTBL_sLogContextType* pLogContext, std::int32_t status,
                    OSCLTTHREAD_sSpawnerJoinerContextType** ppContext) {
    OSCLT_LOG_FAIL(pLogContext, status);
    if (ppContext != nullptr) *ppContext = nullptr;
    return status;
}

// The records go first because their address is held in the context. The caller's arrays are only
// borrowed and are not freed here.
void free_context(OSCLTTHREAD_sSpawnerJoinerContextType* pContext) {
    std::free(pContext->pSpawnerJoinerThreadRecords);
    std::free(pContext);
}

}  // namespace

// The error code and transport error arrays are stored by address and must stay valid until the
// join. Each slot with an argument also needs a non-null error code pointer, since the joiner
// dereferences it. Zero threads is accepted and gives a context whose join succeeds at once.
std::int32_t osCltThr_Spawner(const OSCLTTBL_sLogContextType* pLogContext,
                              OSCLTTHREAD_FUNCTION pThreadFunction, std::uint32_t numThreads,
                              OSCLTTHREAD_SIZETYPE stackSize, void** pVoidThreadArguments,
                              std::int32_t** pThreadErrorCodes, std::int32_t* TransportErrors,
                              OSCLTTHREAD_sSpawnerJoinerContextType** ppSpawnerJoinerContext) {
    auto& ppContext = ppSpawnerJoinerContext;
    if (pThreadFunction == nullptr) {
        OSCLT_LOG_ERROR(pLogContext, "pThreadFunction is NULL");
        return refuse(pLogContext, OSCLT_ERR_INTERNAL_ERROR, ppContext);
    }
    if (numThreads > kMaxThreads) {
        OSCLT_LOG_ERROR(pLogContext, "numThreads is %u", numThreads);
        return refuse(pLogContext, OSCLT_ERR_INTERNAL_ERROR, ppContext);
    }
    if (pVoidThreadArguments == nullptr) {
        OSCLT_LOG_ERROR(pLogContext, "pVoidThreadArguments is NULL");
        return refuse(pLogContext, OSCLT_ERR_INTERNAL_ERROR, ppContext);
    }
    if (pThreadErrorCodes == nullptr) {
        OSCLT_LOG_ERROR(pLogContext, "pThreadErrorCodes is NULL");
        return refuse(pLogContext, OSCLT_ERR_INTERNAL_ERROR, ppContext);
    }
    if (TransportErrors == nullptr) {
        OSCLT_LOG_ERROR(pLogContext, "TransportErrors is NULL");
        return refuse(pLogContext, OSCLT_ERR_INTERNAL_ERROR, ppContext);
    }
    if (ppContext == nullptr) {
        OSCLT_LOG_ERROR(pLogContext, "ppSpawnerJoinerContext is NULL");
        return refuse(pLogContext, OSCLT_ERR_INTERNAL_ERROR, ppContext);
    }
    auto* context = static_cast<OSCLTTHREAD_sSpawnerJoinerContextType*>(
        std::calloc(1, sizeof(OSCLTTHREAD_sSpawnerJoinerContextType)));
    if (context == nullptr) {
        OSCLT_LOG_ERROR(pLogContext, "Unable to allocate memory for Spawner/Joiner context.");
        return refuse(pLogContext, OSCLT_CLTERR_MALLOC_FAILURE, ppContext);
    }
    // One record more than asked, so an empty fan-out still owns a block.
    context->pSpawnerJoinerThreadRecords = static_cast<OSCLTTHREAD_sSpawnerJoinerThreadRecordType*>(
        std::calloc(numThreads + 1, sizeof(OSCLTTHREAD_sSpawnerJoinerThreadRecordType)));
    if (context->pSpawnerJoinerThreadRecords == nullptr) {
        std::free(context);
        OSCLT_LOG_ERROR(pLogContext, "Unable to allocate memory for Spawner/Joiner thread records.");
        return refuse(pLogContext, OSCLT_CLTERR_MALLOC_FAILURE, ppContext);
    }
    // Clears the slots before any worker starts. A slot that gets no thread, or whose join fails,
    // therefore still reads 0 afterwards.
    for (std::uint32_t i = 0; i < numThreads; ++i) TransportErrors[i] = 0;

    auto* records = context->pSpawnerJoinerThreadRecords;
    for (std::uint32_t i = 0; i < numThreads; ++i) {
        // A null argument marks an empty slot. Its record keeps the zeroes from calloc, so its
        // flag stays false and it is not joined.
        if (pVoidThreadArguments[i] == nullptr) continue;
        const std::int32_t rc = osCltThr_CreateThread(pLogContext, &records[i].workerThreadHandle, stackSize,
                                                      pThreadFunction, pVoidThreadArguments[i]);
        if (rc != OSCLT_ERR_SUCCESS) {
            OSCLT_LOG_ERROR(pLogContext, "Unable to start thread for index %u, error %d.", i, rc);
            OSCLT_LOG_FAIL(pLogContext, OSCLT_ERR_INTERNAL_ERROR);
            // Never leave a worker running: wait for the ones already started.
            for (std::uint32_t j = 0; j < i; ++j) {
                // With arguments {A, null, C, D} and a failure at index 3, this joins slots 0 and
                // 2 and skips 1. The workers' error codes are not collected on this path.
                if (!records[j].spawnedThreadAtThisSlot) continue;
                const std::int32_t jrc = osCltThr_JoinThread(pLogContext, records[j].workerThreadHandle);
                if (jrc != OSCLT_ERR_SUCCESS)
                    OSCLT_LOG_ERROR(pLogContext,
                                    "Unable to join thread for index %u in spawn cleanup, error %d.", j, jrc);
            }
            free_context(context);
            *ppContext = nullptr;
            return OSCLT_ERR_INTERNAL_ERROR;
        }
        // Set only once the thread exists, because both the cleanup above and the joiner trust
        // this flag before using the handle.
        records[i].spawnedThreadAtThisSlot = true;
    }
    // Filled in only after the last thread has started; from here the caller owns the context and
    // gives it back through the joiner.
    context->numThreads = numThreads;
    context->ppThreadErrorCodes = pThreadErrorCodes;
    context->pTransportErrors = TransportErrors;
    *ppContext = context;
    return OSCLT_ERR_SUCCESS;
}

// Frees the context and nulls the caller's pointer whether or not the workers succeeded, so a
// second call with the same pointer gets an error rather than a double free.
std::int32_t osCltThr_Joiner(const OSCLTTBL_sLogContextType* pLogContext,
                             OSCLTTHREAD_sSpawnerJoinerContextType** ppSpawnerJoinerContext) {
    if (ppSpawnerJoinerContext == nullptr) {
        OSCLT_LOG_ERROR(pLogContext, "ppSpawnerJoinerContext is NULL");
        OSCLT_LOG_FAIL(pLogContext, OSCLT_ERR_INTERNAL_ERROR);
        return OSCLT_ERR_INTERNAL_ERROR;
    }
    OSCLTTHREAD_sSpawnerJoinerContextType* context = *ppSpawnerJoinerContext;
    if (context == nullptr) {
        OSCLT_LOG_ERROR(pLogContext, "pSpawnerJoinerContext is NULL");
        OSCLT_LOG_FAIL(pLogContext, OSCLT_ERR_INTERNAL_ERROR);
        return OSCLT_ERR_INTERNAL_ERROR;
    }
    std::int32_t joinStatus = OSCLT_ERR_SUCCESS;
    std::uint64_t joined = 0;
    for (std::uint32_t i = 0; i < context->numThreads; ++i) {
        const auto& record = context->pSpawnerJoinerThreadRecords[i];
        if (!record.spawnedThreadAtThisSlot) continue;
        const std::int32_t rc = osCltThr_JoinThread(pLogContext, record.workerThreadHandle);
        if (rc != OSCLT_ERR_SUCCESS) {
            OSCLT_LOG_ERROR(pLogContext, "Unable to join thread for index %u, error %d.", i, rc);
            joinStatus = OSCLT_ERR_INTERNAL_ERROR;
            // Carries on so that the remaining workers are still waited for. This slot's error
            // code is not read, since its worker may not have finished.
            continue;
        }
        // Read only after the join, when the worker can no longer be writing its code.
        context->pTransportErrors[i] = *context->ppThreadErrorCodes[i];
        // Records which slots hold a valid code for the merge: with slots 0 and 2 joined, the mask
        // is 1 | 4 = 5.
        joined |= std::uint64_t{1} << i;
    }
    std::int32_t status = OSCLT_ERR_SUCCESS;
    // A failed join outranks whatever the workers reported: the merge is skipped, though codes
    // already copied to the transport errors remain. If no slot had a thread, the mask is 0 and
    // the status stays success without a merge.
    if (joinStatus != OSCLT_ERR_SUCCESS) {
        OSCLT_LOG_ERROR(pLogContext, "Had error %d joining the threads.", joinStatus);
        OSCLT_LOG_FAIL(pLogContext, joinStatus);
        status = joinStatus;
    } else if (joined != 0) {
        std::int32_t merged = OSCLT_ERR_SUCCESS;
        const std::int32_t rc =
            osCltTeamPrv_MergeErrorNumViaPointers(pLogContext, joined, context->ppThreadErrorCodes, &merged);
        if (rc != OSCLT_ERR_SUCCESS) {
            OSCLT_LOG_ERROR(pLogContext, "osCltTeamPrv_MergeErrorNumViaPointers returned error %d.", rc);
            OSCLT_LOG_FAIL(pLogContext, rc);
            // rc says whether the merge itself worked, while merged is the workers' combined
            // result. Either can become the return value.
            status = rc;
        } else {
            if (merged != OSCLT_ERR_SUCCESS)
                OSCLT_LOG_ERROR(pLogContext, "Got merged error %d from the threads.", merged);
            status = merged;
        }
    }
    free_context(context);
    *ppSpawnerJoinerContext = nullptr;
    return status;
}

// The thread count is not checked here but left to the spawner, which refuses one above the limit.
std::int32_t osCltThr_SpawnerJoiner(const OSCLTTBL_sLogContextType* pLogContext,
                                    OSCLTTHREAD_FUNCTION pThreadFunction, std::uint32_t numThreads,
                                    OSCLTTHREAD_SIZETYPE stackSize, void** pVoidThreadArguments,
                                    std::int32_t** pThreadErrorCodes, std::int32_t* TransportErrors) {
    // Picks the first null parameter in this order, so only one is reported even when several are
    // missing.
    const char* missing = pThreadFunction == nullptr        ? "pThreadFunction is NULL"
                          : pVoidThreadArguments == nullptr ? "pVoidThreadArguments is NULL"
                          : pThreadErrorCodes == nullptr    ? "pThreadErrorCodes is NULL"
                          : TransportErrors == nullptr      ? "TransportErrors is NULL"
                                                            : nullptr;
    if (missing != nullptr) {
        OSCLT_LOG_ERROR(pLogContext, "%s", missing);
        OSCLT_LOG_FAIL(pLogContext, OSCLT_ERR_INTERNAL_ERROR);
        return OSCLT_ERR_INTERNAL_ERROR;
    }
    OSCLTTHREAD_sSpawnerJoinerContextType* context = nullptr;
    std::int32_t rc = osCltThr_Spawner(pLogContext, pThreadFunction, numThreads, stackSize,
                                       pVoidThreadArguments, pThreadErrorCodes, TransportErrors, &context);
    if (rc != OSCLT_ERR_SUCCESS) {
        OSCLT_LOG_ERROR(pLogContext, "Failed to spawn.");
        OSCLT_LOG_FAIL(pLogContext, rc);
        // Nothing to release: a failed spawn has already joined its started workers, freed the
        // context and nulled the pointer.
        return rc;
    }
    rc = osCltThr_Joiner(pLogContext, &context);
    // rc also carries the merged worker status, so this branch is taken when a worker reports an
    // error even if each join succeeded.
    if (rc != OSCLT_ERR_SUCCESS) {
        OSCLT_LOG_ERROR(pLogContext, "Failed to join.");
        OSCLT_LOG_FAIL(pLogContext, rc);
        return rc;
    }
    // The joiner nulls the pointer after freeing, so this checks that the context really was
    // handed back.
    if (context != nullptr) {
        OSCLT_LOG_ERROR(pLogContext, "Joiner did not clean up SpawnerJoiner Context.");
        OSCLT_LOG_FAIL(pLogContext, OSCLT_ERR_INTERNAL_ERROR);
        return OSCLT_ERR_INTERNAL_ERROR;
    }
    return OSCLT_ERR_SUCCESS;
}
