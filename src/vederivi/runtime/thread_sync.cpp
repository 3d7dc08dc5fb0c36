// Mutex and condition-variable wrappers: every failing POSIX call becomes -1000 with
// its error number in the log.
#include <pthread.h>

#include <cerrno>
#include <cstring>

#include "log_lines.hpp"
#include "vederivi/osclt_services.h"

namespace {

constexpr const char* kSrc = "objectstoreclient/lib/src/mod_lib/ClientThread";

// A missing handle is reported like the thread library reports a bad one.
template <typename Handle, typename Call>
int call_with(Handle* handle, Call call) {
    // The pthread call is not made for a null handle; EINVAL takes its place and flows through the
    // same failure path.
    return handle == nullptr ? EINVAL : call(handle);
}

// The mutex wrappers' result: -1000 with the call's line and the failure line.
std::int32_t mutex_result(const OSCLTTBL_sLogContextType* pLogContext, int rc, const char* line) {
    // The pthread functions return their error number instead of setting errno, so rc itself is
    // what gets logged. Callers see one fixed code whatever the number was.
    if (rc == 0) return OSCLT_ERR_SUCCESS;
    OSCLT_LOG_ERROR(pLogContext, line, rc);
    OSCLT_LOG_FAIL(pLogContext, OSCLT_ERR_INTERNAL_ERROR);
    return OSCLT_ERR_INTERNAL_ERROR;
}

const char* error_text(int rc, char* buf, std::size_t size) {
    // GNU strerror_r returns the text, which need not be in buf.
    return strerror_r(rc, buf, size);
}

}  // namespace

std::int32_t osCltThr_InitMutex(const OSCLTTBL_sLogContextType* pLogContext,
                                OSCLTTHREAD_CMUTEX_HANDLE* pMutex) {
    // The lambda is needed because call_with passes the handle alone, while init also takes
    // attributes. Null attributes make a default mutex, which the thread that holds it must not
    // lock again.
    return mutex_result(pLogContext,
                        call_with(pMutex, [](pthread_mutex_t* m) { return pthread_mutex_init(m, nullptr); }),
                        "Unable to init mutex, error : %d.");
}

std::int32_t osCltThr_LockMutex(const OSCLTTBL_sLogContextType* pLogContext,
                                OSCLTTHREAD_CMUTEX_HANDLE* pMutex) {
    return mutex_result(pLogContext, call_with(pMutex, pthread_mutex_lock),
                        "Unable to lock mutex, error : %d.");
}

std::int32_t osCltThr_UnlockMutex(const OSCLTTBL_sLogContextType* pLogContext,
                                  OSCLTTHREAD_CMUTEX_HANDLE* pMutex) {
    // Only the thread that holds the mutex may unlock it; a default mutex need not detect a
    // breach, so rc can be 0 all the same.
    return mutex_result(pLogContext, call_with(pMutex, pthread_mutex_unlock),
                        "Unable to unlock mutex, error : %d.");
}

std::int32_t osCltThr_DestroyMutex(const OSCLTTBL_sLogContextType* pLogContext,
                                   OSCLTTHREAD_CMUTEX_HANDLE* pMutex) {
    // The mutex must be unlocked and out of use by then. It can be used again only after another
    // osCltThr_InitMutex.
    return mutex_result(pLogContext, call_with(pMutex, pthread_mutex_destroy),
                        "Unable to destroy mutex, error : %d.");
}

// The text from error_text may lie in buf, so it has to be used within this block, where buf still
// exists. The do/while makes the macro one statement that takes a semicolon.
#define OSCLT_COND_FAILURE(pLogContext, text, rc)                                      \
    do {                                                                               \
        char buf[128];                                                                 \
        OSCLT_LOG_ERROR((pLogContext), text, (rc), error_text((rc), buf, sizeof buf)); \
    } while (0)

std::int32_t osCltThr_InitConditionVariable(const OSCLTTBL_sLogContextType* pLogContext,
                                            OSCLTTHREAD_CONDITION_VARIABLE_HANDLE* pCondition) {
    const int rc = call_with(pCondition, [](pthread_cond_t* c) { return pthread_cond_init(c, nullptr); });
    if (rc == 0) return OSCLT_ERR_SUCCESS;
    OSCLT_COND_FAILURE(pLogContext, "Failed to initialise condition variable. errno = %d (%s)", rc);
    return OSCLT_ERR_INTERNAL_ERROR;
}

// The caller must hold pMutex. The wait releases it while asleep and holds it again on return.
// Since POSIX allows wakeups without a signal, success does not prove the awaited state: test it
// in a loop around this call.
std::int32_t osCltThr_WaitConditionVariable(const OSCLTTBL_sLogContextType* pLogContext,
                                            OSCLTTHREAD_CONDITION_VARIABLE_HANDLE* pCondition,
                                            OSCLTTHREAD_CMUTEX_HANDLE* pMutex) {
    // call_with checks a single handle, so the mutex is checked here first and reaches the wait
    // through the capture.
    const int rc = pMutex == nullptr ? EINVAL : call_with(pCondition, [pMutex](pthread_cond_t* c) {
        return pthread_cond_wait(c, pMutex);
    });
    if (rc == 0) return OSCLT_ERR_SUCCESS;
    OSCLT_COND_FAILURE(pLogContext, "Failed to wait on condition variable. errno = %d (%s)", rc);
    return OSCLT_ERR_INTERNAL_ERROR;
}

// A signal is not stored: with no thread waiting it has no effect. Change the awaited state under
// the mutex, or a waiter can miss it between its test and its wait.
std::int32_t osCltThr_SignalConditionVariable(const OSCLTTBL_sLogContextType* pLogContext,
                                              OSCLTTHREAD_CONDITION_VARIABLE_HANDLE* pCondition) {
    const int rc = call_with(pCondition, pthread_cond_signal);
    if (rc == 0) return OSCLT_ERR_SUCCESS;
    OSCLT_COND_FAILURE(pLogContext, "Failed to signal condition variable. errno = %d (%s)", rc);
    return OSCLT_ERR_INTERNAL_ERROR;
}

std::int32_t osCltThr_BroadcastConditionVariable(const OSCLTTBL_sLogContextType* pLogContext,
                                                 OSCLTTHREAD_CONDITION_VARIABLE_HANDLE* pCondition) {
    // Wakes all current waiters, yet they return one at a time, since each must take the mutex
    // again first.
    const int rc = call_with(pCondition, pthread_cond_broadcast);
    if (rc == 0) return OSCLT_ERR_SUCCESS;
    OSCLT_COND_FAILURE(pLogContext, "Failed to broadcast signal condition variable. errno = %d (%s)", rc);
    return OSCLT_ERR_INTERNAL_ERROR;
}

std::int32_t osCltThr_DestroyConditionVariable(const OSCLTTBL_sLogContextType* pLogContext,
                                               OSCLTTHREAD_CONDITION_VARIABLE_HANDLE* pCondition) {
    // No thread may still be waiting on the condition when it is destroyed.
    const int rc = call_with(pCondition, pthread_cond_destroy);
    if (rc == 0) return OSCLT_ERR_SUCCESS;
    OSCLT_COND_FAILURE(pLogContext, "Failed to destroy condition variable. errno = %d (%s)", rc);
    return OSCLT_ERR_INTERNAL_ERROR;
}

const char* osCltThr_GetThreadingModeString() {
    return "MultiThread";
}
