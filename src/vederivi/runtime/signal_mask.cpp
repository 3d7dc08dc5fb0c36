// Signals held back for the calling thread around a public call; the synchronous fault
// signals stay deliverable so a crash is still a crash.
#include <pthread.h>
#include <signal.h>

#include <cerrno>

#include "log_lines.hpp"
#include "vederivi/osclt_services.h"

namespace {

// Brackets a stretch of work with two calls on the same thread: the first blocks signals and hands
// the previous mask to the caller, the second puts that mask back. No state is kept here, so the
// caller's set is the only link between them and must survive until the restore.
constexpr const char* kSrc = "objectstoreclient/lib/src/mod_lib/ClientUtils";

// Logs the status and hands the same value back, so each error branch can log and assign in one
// expression.
std::int32_t fail(const OSCLTTBL_sLogContextType* pLogContext, std::int32_t status) {
    OSCLT_LOG_FAIL(pLogContext, status);
    return status;
}

}  // namespace

// SIG_BLOCK adds to the mask the thread already has, so a fault signal the caller had blocked
// earlier stays blocked. A thread created with pthread_create before the restore inherits the
// widened mask.
std::int32_t osCltUtils_MaskSignals(const OSCLTTBL_sLogContextType* pLogContext, sigset_t* pPrev_signal_set) {
    OSCLT_LOG_AT(
        pLogContext, OSCLT_LOG_LEVEL_TRACE,
        "------------------------------ Entering osCltUtils_MaskSignals -----------------------------");
    std::int32_t status = OSCLT_ERR_SUCCESS;
    sigset_t set;
    int rc = 0;
    if (pPrev_signal_set == nullptr) {
        OSCLT_LOG_ERROR(pLogContext, "Invalid parameter : pPrev_signal_set is NULL.");
        status = fail(pLogContext, OSCLT_CLTERR_NULL_PARAMETER);
    } else if (sigfillset(&set) != 0) {
        OSCLT_LOG_ERROR(pLogContext, "sigfillset failed: %d.", errno);
        status = fail(pLogContext, OSCLT_ERR_INTERNAL_ERROR);
    } else if (sigdelset(&set, SIGBUS) != 0 || sigdelset(&set, SIGFPE) != 0 || sigdelset(&set, SIGILL) != 0 ||
               sigdelset(&set, SIGSEGV) != 0) {
        OSCLT_LOG_ERROR(pLogContext, "sigdelset failed: %d.", errno);
        status = fail(pLogContext, OSCLT_ERR_INTERNAL_ERROR);
    } else if ((rc = pthread_sigmask(SIG_BLOCK, &set, pPrev_signal_set)) != 0) {
        // pthread_sigmask returns its error number instead of setting errno, hence rc here and
        // errno in the branches above.
        OSCLT_LOG_ERROR(pLogContext, "pthread_sigmask masking failed: %d.", rc);
        status = fail(pLogContext, OSCLT_ERR_INTERNAL_ERROR);
    }
    OSCLT_LOG_AT(
        pLogContext, OSCLT_LOG_LEVEL_TRACE,
        "------------------------------ Leaving osCltUtils_MaskSignals -----------------------------");
    return status;
}

// SIG_SETMASK replaces the whole mask, so nested pairs must be undone innermost first, each with
// its own set. Call it only after a successful mask call, because a failed one may leave the set
// unfilled.
std::int32_t osCltUtils_UnmaskSignals(const OSCLTTBL_sLogContextType* pLogContext,
                                      sigset_t* pPrev_signal_set) {
    OSCLT_LOG_AT(
        pLogContext, OSCLT_LOG_LEVEL_TRACE,
        "------------------------------ Entering osCltUtils_UnmaskSignals -----------------------------");
    std::int32_t status = OSCLT_ERR_SUCCESS;
    int rc = 0;
    if (pPrev_signal_set == nullptr) {
        OSCLT_LOG_ERROR(pLogContext, "Invalid parameter : pPrev_signal_set is NULL.");
        status = fail(pLogContext, OSCLT_CLTERR_NULL_PARAMETER);
    } else if ((rc = pthread_sigmask(SIG_SETMASK, pPrev_signal_set, nullptr)) != 0) {
        OSCLT_LOG_ERROR(pLogContext, "pthread_sigmask restore failed: %d.", rc);
        status = fail(pLogContext, OSCLT_ERR_INTERNAL_ERROR);
    }
    OSCLT_LOG_AT(
        pLogContext, OSCLT_LOG_LEVEL_TRACE,
        "------------------------------ Leaving osCltUtils_UnmaskSignals -----------------------------");
    return status;
}
