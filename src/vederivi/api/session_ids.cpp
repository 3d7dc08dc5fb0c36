// Session ids: command and data sessions count apart, each under its own mutex, from 1.
// There is no wrap-around check: after 0xFFFFFFFF the next id is 0.
#include <pthread.h>

#include "api_private.hpp"

namespace {

// UUIDNumber is the last id given out, not the next one, and is touched only between the lock and
// unlock calls on the mutex beside it.
struct IdCounter {
    pthread_mutex_t mutex;
    std::uint32_t UUIDNumber;
};

IdCounter cmd_ids = {PTHREAD_MUTEX_INITIALIZER, 0};
IdCounter data_ids = {PTHREAD_MUTEX_INITIALIZER, 0};

// Increments and copies the id inside one locked section, so concurrent callers get different
// numbers. If the lock fails, *pSessionID is left untouched; if the unlock fails, the id has
// already been used up and written.
std::int32_t next_id(IdCounter& counter, const OSCLTTBL_sLogContextType* pLogContext, std::uint32_t* pSessionID) {
    if (pthread_mutex_lock(&counter.mutex) != 0)
        return API_FAIL(pLogContext, OSCLT_ERR_INTERNAL_ERROR, "Unable to lock session id mutex.");
    *pSessionID = ++counter.UUIDNumber;
    if (pthread_mutex_unlock(&counter.mutex) != 0)
        return API_FAIL(pLogContext, OSCLT_ERR_INTERNAL_ERROR, "Unable to unlock session id mutex.");
    return 0;
}

// Sets the last id given out and returns the former one. After exchanging in 41, the next session
// gets 42.
std::uint32_t exchange(IdCounter& counter, std::uint32_t value) {
    pthread_mutex_lock(&counter.mutex);
    const std::uint32_t previous = counter.UUIDNumber;
    counter.UUIDNumber = value;
    pthread_mutex_unlock(&counter.mutex);
    return previous;
}

}  // namespace

namespace osclt_api {

std::int32_t next_cmd_session_id(const OSCLTTBL_sLogContextType* pLogContext, std::uint32_t* pSessionID) {
    return next_id(cmd_ids, pLogContext, pSessionID);
}

std::int32_t next_data_session_id(const OSCLTTBL_sLogContextType* pLogContext, std::uint32_t* pSessionID) {
    return next_id(data_ids, pLogContext, pSessionID);
}

std::uint32_t exchange_cmd_session_counter(std::uint32_t value) { return exchange(cmd_ids, value); }

std::uint32_t exchange_data_session_counter(std::uint32_t value) { return exchange(data_ids, value); }

}  // namespace osclt_api
