// The frame every public call runs in, and the log and secret helpers of the API layer.
#include <openssl/crypto.h>

#include <cstdio>
#include <cstring>

#include "api_private.hpp"

namespace osclt_api {

// Runs each public call between a matched entry and exit: the handle is checked, signals are
// masked if the session asks for it, the session's entry mutex is taken, and data calls are
// counted and timed. CallFrame::enter records in its members each step that has succeeded, and
// leave reads them to undo exactly those steps in reverse, so leave is needed even after enter
// fails part way. Failures pass through fail_line and goto_line, which log and hand the status
// back. The other helpers wipe credentials, check text and mask signals without a frame.
void log_line(const OSCLTTBL_sLogContextType* pLogContext, OSCLT_eLogLevelType level, const char* pFile,
              const char* pFunc, std::uint32_t line, const char* pFormat, ...) {
    if (level != OSCLT_LOG_LEVEL_ERROR && !OSCLT_CHECK_WILL_LOG(pLogContext, level)) return;
    va_list ap;
    va_start(ap, pFormat);
    osCltTbl_LogVA(pLogContext, level, pFile, pFunc, line, pFormat, ap);
    va_end(ap);
}

std::int32_t goto_line(const OSCLTTBL_sLogContextType* pLogContext, const char* pFile, const char* pFunc,
                       std::uint32_t line, std::int32_t status) {
    osCltTbl_Log(pLogContext, OSCLT_LOG_LEVEL_ERROR, pFile, pFunc, line, "GOTO ReturnStatus = %d (%s).",
                 static_cast<int>(status), osClt_ErrorNumToString(status));
    return status;
}

std::int32_t fail_line(const OSCLTTBL_sLogContextType* pLogContext, const char* pFile, const char* pFunc,
                       std::uint32_t line, std::int32_t status, const char* pFormat, ...) {
    va_list ap;
    va_start(ap, pFormat);
    osCltTbl_LogVA(pLogContext, OSCLT_LOG_LEVEL_ERROR, pFile, pFunc, line, pFormat, ap);
    va_end(ap);
    return goto_line(pLogContext, pFile, pFunc, line, status);
}

std::int32_t null_parameter(const OSCLTTBL_sLogContextType* pLogContext, const char* pFile, const char* pFunc,
                            std::uint32_t line, const char* pWhat) {
    return fail_line(pLogContext, pFile, pFunc, line, OSCLT_CLTERR_NULL_PARAMETER, "Invalid parameter : %s is NULL.",
                     pWhat);
}

void log_entry(const OSCLTTBL_sLogContextType* pLogContext, const char* pFile, const char* pFunc,
               const OSCLT_sSessionOpaqueHandleType* pOpaque) {
    log_line(pLogContext, OSCLT_LOG_LEVEL_INFO, pFile, pFunc, __LINE__,
             "--------------- Entering %s. Session ID : %u. Session Type : %u. Transport Socket FD #0 : %d "
             "---------------",
             pFunc, pOpaque->SessionID, pOpaque->SessionType, pOpaque->TransportSocketFDs[0]);
}

void log_entry_no_session(const OSCLTTBL_sLogContextType* pLogContext, const char* pFile, const char* pFunc,
                          bool teamed) {
    log_line(pLogContext, OSCLT_LOG_LEVEL_INFO, pFile, pFunc, __LINE__,
             "--------------- Entering %s[%s]. Session ID : -1 ---------------", pFunc,
             teamed ? "Teamed" : "Non-Teamed");
}

void log_exit(const OSCLTTBL_sLogContextType* pLogContext, const char* pFile, const char* pFunc,
              std::int32_t status) {
    log_line(pLogContext, OSCLT_LOG_LEVEL_INFO, pFile, pFunc, __LINE__,
             "--------------- Exiting %s, Return Status : %d (%s) ---------------", pFunc, static_cast<int>(status),
             osClt_ErrorNumToString(status));
}

// An empty text is refused here unless allowEmpty is set; with allowEmpty it still goes to the
// validator, whose 0 means valid.
bool text_ok(const OSCLTTBL_sLogContextType* pLogContext, const char* pText, std::uint32_t size,
             std::uint32_t maxSize, bool allowEmpty) {
    if (size == 0 && !allowEmpty) return false;
    return osCltVal_ValidateString(pLogContext, pText, size, maxSize) == 0;
}

void cleanse(void* p, std::size_t n) {
    // OPENSSL_cleanse is used because a plain memset on memory that is about to be released may be
    // dropped by the compiler.
    if (p != nullptr && n != 0) OPENSSL_cleanse(p, n);
}

// Only the bytes of the struct are wiped, not memory that a pointer inside it may lead to. A null
// pointer is accepted, because sizeof does not evaluate its operand and cleanse skips null.
void cleanse_credentials(OSCMN_sCredentialsType* pCredentials) { cleanse(pCredentials, sizeof *pCredentials); }

void cleanse_credentials(OSCLT_sCredentialsInternalType* pCredentials) { cleanse(pCredentials, sizeof *pCredentials); }

// Wipes the clear-text password and its length but keeps the other fields usable. Unlike
// cleanse_credentials, it forms member addresses first, so pCredentials must not be null.
void cleanse_clear_password(OSCLT_sCredentialsInternalType* pCredentials) {
    cleanse(&pCredentials->PasswordClearTextStringSize, sizeof pCredentials->PasswordClearTextStringSize);
    cleanse(pCredentials->PasswordClearTextString, sizeof pCredentials->PasswordClearTextString);
}

// The links are followed one at a time, each tested before the next is read. Both outputs are
// written only on success. Errors are logged with a null log context, since the session's own one
// is not reachable yet.
std::int32_t check_handle(OSCLT_sSessionHandleType* pHandle, std::uint32_t sessionType,
                          const HandleCheckTexts& texts, const char* pFile, const char* pFunc,
                          OSCLT_sSessionOpaqueHandleType** ppOpaque, void** ppContext) {
    constexpr std::int32_t kBad = OSCLT_CLTERR_INVALID_SESSION_HANDLE;
    if (pHandle == nullptr) return fail_line(nullptr, pFile, pFunc, __LINE__, kBad, "%s", texts.pNullHandle);
    OSCLT_sSessionOpaqueHandleType* opaque = pHandle->pSessionHandlePointer;
    if (opaque == nullptr) return fail_line(nullptr, pFile, pFunc, __LINE__, kBad, "%s", texts.pNullOpaque);
    // The context is a void pointer, so this match is what lets enter cast it to the command or
    // data type.
    if (opaque->SessionType != sessionType)
        return fail_line(nullptr, pFile, pFunc, __LINE__, kBad, "%s", texts.pTypeMismatch);
    if (opaque->pSessionContextPointer == nullptr)
        return fail_line(nullptr, pFile, pFunc, __LINE__, kBad, "%s", texts.pNullContext);
    *ppOpaque = opaque;
    *ppContext = opaque->pSessionContextPointer;
    return 0;
}

std::int32_t CallFrame::enter_cmd(OSCLT_sSessionHandleType* pHandle, const HandleCheckTexts& texts) {
    // Passing the bound itself as call index fails the "less than" test in enter, so command calls
    // are neither counted nor timed.
    return enter(pHandle, OSCLTPRV_CMD_SESSION_TYPE, OSCLTDATAPRV_API_CALL_METRICS, texts);
}

std::int32_t CallFrame::enter_data(OSCLT_sSessionHandleType* pHandle, std::uint32_t callIndex,
                                   const HandleCheckTexts& texts) {
    return enter(pHandle, OSCLTPRV_DATA_SESSION_TYPE, callIndex, texts);
}

std::int32_t CallFrame::enter(OSCLT_sSessionHandleType* pHandle, std::uint32_t sessionType, std::uint32_t callIndex,
                              const HandleCheckTexts& texts) {
    void* context = nullptr;
    const std::int32_t checked = check_handle(pHandle, sessionType, texts, file_, func_, &opaque_, &context);
    if (checked != 0) return checked;
    // Set before any step that can fail, so leave will log the exit and undo a partial entry.
    // After a failed handle check it stays false and leave returns the status untouched.
    entered_ = true;
    const OSCLT_sSessionOptionsType* options = nullptr;
    if (sessionType == OSCLTPRV_CMD_SESSION_TYPE) {
        cmd_ = static_cast<OSCLT_sClientCmdSessionContextType*>(context);
        log_ = &cmd_->LogContext;
        options = &cmd_->SessionOptions;
        mutex_ = &cmd_->LibEntryMutex;
    } else {
        data_ = static_cast<OSCLT_sClientDataSessionContextType*>(context);
        log_ = &data_->LogContext;
        options = &data_->SessionOptions;
        mutex_ = &data_->LibEntryMutex;
    }
    pthread_mutex_t* mutex = mutex_;
    mutex_ = nullptr;  // not held yet
    // Signals are masked before the lock and restored after the unlock, so the mask covers the
    // whole time the mutex is held.
    if (options->MaskOutSignals) {
        const std::int32_t status = osCltUtils_MaskSignals(log_, &previousMask_);
        if (status != 0) return API_FAIL(log_, status, "Unable to mask signals.");
        masked_ = true;
    }
    // On failure mutex_ is still null while masked_ may be true, so leave skips the unlock but
    // restores the signals.
    if (osCltThr_LockMutex(log_, mutex) != 0)
        return API_FAIL(log_, OSCLT_ERR_INTERNAL_ERROR, "Unable to lock session id mutex.");
    mutex_ = mutex;
    if (data_ != nullptr && callIndex < OSCLTDATAPRV_API_CALL_METRICS) {
        callIndex_ = callIndex;
        // The counter belongs to the session and is shared by its calls, so it changes only once
        // the mutex is held.
        ++data_->APICallCount[callIndex];
        osCltTim_StartTimer(&timer_);
    }
    log_entry(log_, file_, func_, opaque_);
    if (cmd_ != nullptr) {
        LOG_CMD_SESSION_CONTEXT_TYPE_EXTENDED_DEBUG(log_, cmd_);
    } else {
        LOG_DATA_SESSION_CONTEXT_TYPE_EXTENDED_DEBUG(log_, data_);
    }
    return 0;
}

std::int32_t CallFrame::leave(std::int32_t status) {
    // A second leave, or one on a frame that never entered, changes nothing.
    if (left_ || !entered_) return status;
    left_ = true;
    log_exit(log_, file_, func_, status);
    if (mutex_ != nullptr) {
        if (callIndex_ < OSCLTDATAPRV_API_CALL_METRICS) {
            // The duration is added before the unlock because the totals are shared. data_ is set
            // here, as enter stores an index below the bound only for data sessions.
            osCltTim_StopTimer(&timer_);
            data_->APICallDuration[callIndex_] += osCltTim_GetElapsedTimeInMicroseconds(&timer_);
        }
        const std::int32_t unlocked = osCltThr_UnlockMutex(log_, mutex_);
        mutex_ = nullptr;
        if (unlocked != 0) {
            API_LOG(log_, OSCLT_LOG_LEVEL_ERROR, "Unable to unlock mutex, error : %d", static_cast<int>(unlocked));
            // The first error wins: with status 0 and an unlock error of 7 the call returns 7, but
            // a status of 5 stays 5. The unmask step below follows the same rule.
            if (status == 0) status = unlocked;
        }
    }
    if (masked_) {
        masked_ = false;
        const std::int32_t unmasked = osCltUtils_UnmaskSignals(log_, &previousMask_);
        if (unmasked != 0) {
            API_LOG(log_, OSCLT_LOG_LEVEL_ERROR, "Unable to unmask signals.");
            if (status == 0) status = unmasked;
        }
    }
    return status;
}

std::int32_t exception_status(const OSCLTTBL_sLogContextType* pLogContext, const char* pFunc) noexcept {
    try {
        // Rethrows the exception being handled in order to sort it by type, so this must be called
        // from inside a catch block. With no active exception the bare throw ends the program.
        throw;
    } catch (const std::bad_alloc&) {
        return fail_line(pLogContext, __FILE__, pFunc, __LINE__, OSCLT_CLTERR_MALLOC_FAILURE,
                         "Unable to allocate memory.");
    } catch (...) {
        return fail_line(pLogContext, __FILE__, pFunc, __LINE__, OSCLT_ERR_INTERNAL_ERROR, "Unexpected failure.");
    }
}

std::int32_t SignalMask::apply(const OSCLTTBL_sLogContextType* pLogContext, bool mask) {
    // A repeated apply must not mask again, or previous_ would be overwritten with the already
    // masked set and restore could not bring back the first one.
    if (!mask || masked_) return 0;
    const std::int32_t status = osCltUtils_MaskSignals(pLogContext, &previous_);
    if (status != 0) return API_FAIL(pLogContext, status, "Unable to mask signals.");
    masked_ = true;
    return 0;
}

std::int32_t SignalMask::restore(const OSCLTTBL_sLogContextType* pLogContext, std::int32_t status) {
    if (!masked_) return status;
    // Cleared before the call, so a failed unmask is not tried again by a second restore.
    masked_ = false;
    const std::int32_t unmasked = osCltUtils_UnmaskSignals(pLogContext, &previous_);
    if (unmasked != 0) {
        API_LOG(pLogContext, OSCLT_LOG_LEVEL_ERROR, "Unable to unmask signals.");
        if (status == 0) status = unmasked;
    }
    return status;
}

}  // namespace osclt_api
