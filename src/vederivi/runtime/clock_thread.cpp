// Wall clock, sleeps, stopwatch and thread start and join.
#include <pthread.h>
#include <sys/time.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <cstdint>

#include "vederivi/osclt_runtime.h"

namespace {

constexpr const char* kSrc = "objectstoreclient/lib/src/mod_lib/ClientThread";

// Replacements for the system clock, the system sleep and a check before thread creation; null
// means none is installed. They are shared by the whole process and atomic, so one thread may swap
// a hook while others use it. Each user loads the pointer once into a local, so the pointer tested
// is also the pointer called.
std::atomic<OSCLTTIM_fClockType> g_clock{nullptr};
std::atomic<OSCLTTIM_fSleepType> g_sleep{nullptr};
std::atomic<OSCLTTHREAD_fCreateHookType> g_createHook{nullptr};

}  // namespace

// Returns the previous clock, so a caller can put it back later; passing null goes back to
// gettimeofday.
OSCLTTIM_fClockType osCltTim_SetClock(OSCLTTIM_fClockType clock) { return g_clock.exchange(clock); }

void osCltTim_GetTime(OSCLTTIM_sTimeType* pTime) {
    if (pTime == nullptr) return;
    if (auto clock = g_clock.load()) {
        clock(pTime);
        return;
    }
    // This is wall-clock time, which can be set back while a timer runs. The elapsed-time function
    // below allows for that.
    gettimeofday(pTime, nullptr);
}

OSCLTTIM_fSleepType osCltTim_SetSleep(OSCLTTIM_fSleepType sleeper) { return g_sleep.exchange(sleeper); }

void osCltTim_Sleep(std::uint64_t microseconds) {
    if (auto sleeper = g_sleep.load()) {
        sleeper(microseconds);
        return;
    }
    // Split so that the nanosecond part stays below one second, as nanosleep demands: 2500000
    // microseconds become 2 s and 500000 x 1000 = 500000000 ns.
    struct timespec left {
        static_cast<time_t>(microseconds / 1000000), static_cast<long>(microseconds % 1000000) * 1000
    };
    // A signal handler interrupting the wait does not shorten it.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// The hook runs before pthread_create. A non-zero result is treated like an error number from
// pthread_create, and no thread is started.
OSCLTTHREAD_fCreateHookType osCltThr_SetCreateThreadHook(OSCLTTHREAD_fCreateHookType hook) {
    return g_createHook.exchange(hook);
}

// Sets the start and leaves the end alone, so an elapsed time means something only after
// osCltTim_StopTimer on the same span.
void osCltTim_StartTimer(OSCLTTIM_sTimeSpanType* pTimeSpan) {
    if (pTimeSpan == nullptr) return;
    osCltTim_GetTime(&pTimeSpan->start);
    pTimeSpan->timeZone = {};
}

void osCltTim_StopTimer(OSCLTTIM_sTimeSpanType* pTimeSpan) {
    if (pTimeSpan == nullptr) return;
    osCltTim_GetTime(&pTimeSpan->end);
}

// Turns both times into microseconds before subtracting, which avoids borrowing between fields: 10
// s 900000 us to 12 s 100000 us is 12100000 - 10900000 = 1200000. An end at or before the start
// gives 0 instead of wrapping to a huge unsigned number.
std::uint64_t osCltTim_GetElapsedTimeInMicroseconds(const OSCLTTIM_sTimeSpanType* pTimeSpan) {
    if (pTimeSpan == nullptr) return 0;
    const std::int64_t start =
        static_cast<std::int64_t>(pTimeSpan->start.tv_sec) * 1000000 + pTimeSpan->start.tv_usec;
    const std::int64_t end = static_cast<std::int64_t>(pTimeSpan->end.tv_sec) * 1000000 + pTimeSpan->end.tv_usec;
    return end > start ? static_cast<std::uint64_t>(end - start) : 0;
}

// Keeps the low 32 bits of the pthread handle, so two handles that differ only above them give the
// same number. Joining needs the full handle from osCltThr_Self or osCltThr_CreateThread.
std::int32_t osCltThr_GetCurrentThreadId() {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(pthread_self())));
}

OSCLTTHREAD_HANDLE osCltThr_Self() { return pthread_self(); }

// Starts a joinable thread, as the attributes keep the default detach state; the caller ends it
// with osCltThr_JoinThread. Failures are logged with the pthread error number, and the caller gets
// the one internal error code.
std::int32_t osCltThr_CreateThread(const OSCLTTBL_sLogContextType* pLogContext, OSCLTTHREAD_HANDLE* pThreadHandle,
                                   OSCLTTHREAD_SIZETYPE stackSize, OSCLTTHREAD_FUNCTION pThreadFunction,
                                   OSCLTTHREAD_LPVOID pThreadArgument) {
    if (pThreadHandle == nullptr || pThreadFunction == nullptr) {
        OSCLT_LOG_GOTO(pLogContext, kSrc, OSCLT_ERR_INTERNAL_ERROR);
        return OSCLT_ERR_INTERNAL_ERROR;
    }
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc != 0) {
        osCltTbl_Log(pLogContext, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                     "Unable to initialize thread attributes, error : %d.", rc);
        OSCLT_LOG_GOTO(pLogContext, kSrc, OSCLT_ERR_INTERNAL_ERROR);
        return OSCLT_ERR_INTERNAL_ERROR;
    }
    // From here on the attributes exist and must be destroyed, so failures are noted in status and
    // run on to the common end instead of returning.
    std::int32_t status = OSCLT_ERR_SUCCESS;
    // A size of 0 selects the default. pthreads refuses a size below its minimum, and then no
    // thread is created.
    rc = pthread_attr_setstacksize(&attr, stackSize == 0 ? OSCLTTHREAD_DEFAULT_STACK_SIZE : stackSize);
    if (rc != 0) {
        osCltTbl_Log(pLogContext, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                     "Unable to set thread stack size attribute, error : %d.", rc);
        OSCLT_LOG_GOTO(pLogContext, kSrc, OSCLT_ERR_INTERNAL_ERROR);
        status = OSCLT_ERR_INTERNAL_ERROR;
    } else {
        const auto hook = g_createHook.load();
        // The hook's result takes the place of the pthread result, so both kinds of refusal share
        // the error branch below.
        rc = hook != nullptr ? hook() : 0;
        if (rc == 0) rc = pthread_create(pThreadHandle, &attr, pThreadFunction, pThreadArgument);
        if (rc != 0) {
            osCltTbl_Log(pLogContext, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                         "Unable to create thread, error : %d.", rc);
            OSCLT_LOG_GOTO(pLogContext, kSrc, OSCLT_ERR_INTERNAL_ERROR);
            status = OSCLT_ERR_INTERNAL_ERROR;
        }
    }
    rc = pthread_attr_destroy(&attr);
    if (rc != 0) {
        osCltTbl_Log(pLogContext, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                     "Unable to destroy thread attributes, error : %d.", rc);
        return OSCLT_ERR_INTERNAL_ERROR;
    }
    return status;
}

// Blocks until the thread ends and drops its return value. A handle can be joined once; after that
// it no longer names a thread.
std::int32_t osCltThr_JoinThread(const OSCLTTBL_sLogContextType* pLogContext, OSCLTTHREAD_HANDLE threadHandle) {
    const int rc = pthread_join(threadHandle, nullptr);
    if (rc != 0) {
        osCltTbl_Log(pLogContext, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__, "Unable to join thread, error : %d.",
                     rc);
        OSCLT_LOG_GOTO(pLogContext, kSrc, OSCLT_ERR_INTERNAL_ERROR);
        return OSCLT_ERR_INTERNAL_ERROR;
    }
    return OSCLT_ERR_SUCCESS;
}
