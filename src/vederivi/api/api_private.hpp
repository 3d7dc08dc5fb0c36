// What every public call of the client library shares: the call frame (handle check,
// signal mask and entry lock, per-call counters and timer of data sessions, entry and exit
// lines), the failure and "GOTO" lines, session ids, and the wiping of secrets.
#pragma once

#include <signal.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

#include "vederivi/osclt_api.h"
#include "vederivi/osclt_services.h"

namespace osclt_api {

// ---------------------------------------------------------------------------
// Log lines
// ---------------------------------------------------------------------------
// A line at `level`, written only when the context's level admits it; error lines are
// always handed to the log layer (which sends them to syslog without a valid context).
void log_line(const OSCLTTBL_sLogContextType* pLogContext, OSCLT_eLogLevelType level, const char* pFile,
              const char* pFunc, std::uint32_t line, const char* pFormat, ...) __attribute__((format(printf, 6, 7)));
// "GOTO ReturnStatus = %d (%s)." at ERROR; gives the status back.
std::int32_t goto_line(const OSCLTTBL_sLogContextType* pLogContext, const char* pFile, const char* pFunc,
                       std::uint32_t line, std::int32_t status);
// The failure's own line at ERROR, then the GOTO line; gives the status back.
std::int32_t fail_line(const OSCLTTBL_sLogContextType* pLogContext, const char* pFile, const char* pFunc,
                       std::uint32_t line, std::int32_t status, const char* pFormat, ...)
    __attribute__((format(printf, 6, 7)));
// "Invalid parameter : <what> is NULL." and the GOTO line; -1100.
std::int32_t null_parameter(const OSCLTTBL_sLogContextType* pLogContext, const char* pFile, const char* pFunc,
                            std::uint32_t line, const char* pWhat);

#define API_LOG(ctx, level, ...) ::osclt_api::log_line((ctx), (level), __FILE__, __func__, __LINE__, __VA_ARGS__)
#define API_GOTO(ctx, status) ::osclt_api::goto_line((ctx), __FILE__, __func__, __LINE__, (status))
#define API_FAIL(ctx, status, ...) \
    ::osclt_api::fail_line((ctx), __FILE__, __func__, __LINE__, (status), __VA_ARGS__)
#define API_NULL_PARAM(ctx, what) ::osclt_api::null_parameter((ctx), __FILE__, __func__, __LINE__, (what))

// "--------------- Entering %s. Session ID : %u. Session Type : %u. Transport Socket FD #0 : %d
// ---------------" at INFO.
void log_entry(const OSCLTTBL_sLogContextType* pLogContext, const char* pFile, const char* pFunc,
               const OSCLT_sSessionOpaqueHandleType* pOpaque);
// "--------------- Entering %s[Teamed|Non-Teamed]. Session ID : -1 ---------------" at INFO.
void log_entry_no_session(const OSCLTTBL_sLogContextType* pLogContext, const char* pFile, const char* pFunc,
                          bool teamed);
// "--------------- Exiting %s, Return Status : %d (%s) ---------------" at INFO.
void log_exit(const OSCLTTBL_sLogContextType* pLogContext, const char* pFile, const char* pFunc,
              std::int32_t status);

// ---------------------------------------------------------------------------
// Input checks
// ---------------------------------------------------------------------------
// A counted text accepted by osCltVal_ValidateString (maxSize counts the closing zero);
// an empty one passes only when allowEmpty.
bool text_ok(const OSCLTTBL_sLogContextType* pLogContext, const char* pText, std::uint32_t size,
             std::uint32_t maxSize, bool allowEmpty);

// ---------------------------------------------------------------------------
// Secrets
// ---------------------------------------------------------------------------
// Overwrites memory so that the compiler cannot drop the stores (OPENSSL_cleanse).
void cleanse(void* p, std::size_t n);
// A local credentials record: every field, the clear and hashed password included.
void cleanse_credentials(OSCMN_sCredentialsType* pCredentials);
void cleanse_credentials(OSCLT_sCredentialsInternalType* pCredentials);
// The clear password kept during an open: its size and all of its characters.
void cleanse_clear_password(OSCLT_sCredentialsInternalType* pCredentials);

// ---------------------------------------------------------------------------
// Session ids: one counter per kind, each under its own mutex; the first id is 1.
// ---------------------------------------------------------------------------
// 0 with the new id, or -1000 after "Unable to lock session id mutex." or
// "Unable to unlock session id mutex." (logged with pLogContext, normally none yet).
std::int32_t next_cmd_session_id(const OSCLTTBL_sLogContextType* pLogContext, std::uint32_t* pSessionID);
std::int32_t next_data_session_id(const OSCLTTBL_sLogContextType* pLogContext, std::uint32_t* pSessionID);
// Test seam: sets a kind's counter (the next id is value + 1) and returns the previous one.
std::uint32_t exchange_cmd_session_counter(std::uint32_t value);
std::uint32_t exchange_data_session_counter(std::uint32_t value);

// ---------------------------------------------------------------------------
// Indexes of APICallCount / APICallDuration
// ---------------------------------------------------------------------------
enum ApiCallIndex : std::uint32_t {
    kCallOpen = 0,
    kCallClose = 1,
    kCallSeekWriteBytesLow = 2,
    kCallSeekWriteBytesHigh = 3,
    kCallSeekReadBytesLow = 4,
    kCallSeekReadBytesHigh = 5,
    kCallSeekWriteSections = 6,
    kCallSeekReadSections = 7,
    kCallSeekClone = 8,
    kCallSeekReadParentLow = 9,
    kCallSeekReadParentHigh = 10,
    kCallWrite = 11,
    kCallRead = 12,
    kCallMatch = 13,
    kCallStore = 14,
    kCallGetManifest = 15,
    kCallGetChunks = 16,
    kCallClone = 17,
    kCallReadParent = 18,
    kCallOpenParent = 19,
    kCallCloseParent = 20,
    kCallFlush = 21,
    kCallGetStats = 22,
    kCallGetExtentRegions = 23,
    kCallInsertWIP = 24,
    kCallCheckWIP = 25,
    kDurationIdleOfSeekWriteLow = 26,  // duration only
    kDurationIdleOfSeekWriteHigh = 27,
    kDurationSeekOfSeekWriteLow = 28,
    kDurationSeekOfSeekWriteHigh = 29,
    kCallCheckParentWIP = 30,
    kCallCopyFirst = 31,  // 31 to 36: the copy-destination WIP calls
};

// ---------------------------------------------------------------------------
// Call frame
// ---------------------------------------------------------------------------
// The four lines of a failed handle check, in check order.
struct HandleCheckTexts {
    const char* pNullHandle;
    const char* pNullOpaque;
    const char* pTypeMismatch;
    const char* pNullContext;
};
inline constexpr HandleCheckTexts kCmdCallTexts{
    "Invalid parameter : Command session handle is NULL.", "Invalid parameter : Command session Opaque handle is NULL.",
    "Invalid command session handle. Command session type (magic number) mismatch.", "Invalid command session context."};
inline constexpr HandleCheckTexts kCmdCloseTexts{
    "Invalid session handle.", "Invalid session Opaque handle.",
    "Invalid command session handle. Command session type (magic number) mismatch.", "Invalid command session context."};
inline constexpr HandleCheckTexts kDataCallTexts{
    "Invalid data session handle.", "Invalid data session Opaque handle.",
    "Invalid data session handle. Data session type (magic number) mismatch.", "Invalid data session context."};
// Data calls that say "session" where the others say "data session", and the data close.
inline constexpr HandleCheckTexts kDataShortTexts{
    "Invalid session handle.", "Invalid session Opaque handle.",
    "Invalid data session handle. Data session type (magic number) mismatch.", "Invalid data session context."};

// The handle check alone: 0 with the opaque handle and the context, or -1300 after the
// failing check's line and the GOTO line (both without a session log).
std::int32_t check_handle(OSCLT_sSessionHandleType* pHandle, std::uint32_t sessionType,
                          const HandleCheckTexts& texts, const char* pFile, const char* pFunc,
                          OSCLT_sSessionOpaqueHandleType** ppOpaque, void** ppContext);

// The frame of one public call. Usage:
//   CallFrame frame(__FILE__, __func__);
//   std::int32_t status = frame.enter_data(pHandle, kCallWrite);
//   if (status != 0) return frame.leave(status);
//   ... API_FAIL(frame.log(), ...) on a failure ...
//   return frame.leave(status);
// leave() runs the exit steps once; the destructor runs them when a path forgot to (or
// an exception unwinds), so the entry lock is never left taken.
class CallFrame {
  public:
    CallFrame(const char* pFile, const char* pFunc) : file_(pFile), func_(pFunc) {}
    ~CallFrame() {
        if (entered_ && !left_) leave(OSCLT_ERR_INTERNAL_ERROR);
    }
    CallFrame(const CallFrame&) = delete;
    CallFrame& operator=(const CallFrame&) = delete;

    // Steps 1 to 4 of a command call: 0, or the failure (logged, GOTO line written).
    std::int32_t enter_cmd(OSCLT_sSessionHandleType* pHandle, const HandleCheckTexts& texts = kCmdCallTexts);
    // The same for a data call that counts and times itself at callIndex.
    std::int32_t enter_data(OSCLT_sSessionHandleType* pHandle, std::uint32_t callIndex,
                            const HandleCheckTexts& texts = kDataCallTexts);
    // Step 7: exit line, time added, unlock, unmask. Returns the status to give back (an
    // unlock or unmask failure only replaces a success).
    std::int32_t leave(std::int32_t status);

    const OSCLTTBL_sLogContextType* log() const { return log_; }
    OSCLT_sSessionOpaqueHandleType* opaque() const { return opaque_; }
    OSCLT_sClientCmdSessionContextType* cmd() const { return cmd_; }
    OSCLT_sClientDataSessionContextType* data() const { return data_; }
    const char* func() const { return func_; }
    const char* file() const { return file_; }

  private:
    std::int32_t enter(OSCLT_sSessionHandleType* pHandle, std::uint32_t sessionType, std::uint32_t callIndex,
                       const HandleCheckTexts& texts);

    const char* file_;
    const char* func_;
    OSCLT_sSessionOpaqueHandleType* opaque_ = nullptr;
    OSCLT_sClientCmdSessionContextType* cmd_ = nullptr;
    OSCLT_sClientDataSessionContextType* data_ = nullptr;
    const OSCLTTBL_sLogContextType* log_ = nullptr;
    pthread_mutex_t* mutex_ = nullptr;  // set while the entry lock is held
    bool masked_ = false;
    sigset_t previousMask_{};
    std::uint32_t callIndex_ = OSCLTDATAPRV_API_CALL_METRICS;  // none
    OSCLTTIM_sTimeSpanType timer_{};
    bool entered_ = false;
    bool left_ = false;
};

// Runs body(frame) -> status inside the frame of a command call (data call at callIndex),
// and keeps any C++ exception inside the library (-1101 for want of memory, else -1000).
std::int32_t exception_status(const OSCLTTBL_sLogContextType* pLogContext, const char* pFunc) noexcept;

template <typename Body>
std::int32_t run_cmd(OSCLT_sSessionHandleType* pHandle, const char* pFile, const char* pFunc, Body body,
                     const HandleCheckTexts& texts = kCmdCallTexts) noexcept {
    CallFrame frame(pFile, pFunc);
    try {
        const std::int32_t status = frame.enter_cmd(pHandle, texts);
        if (status != 0) return frame.leave(status);
        return frame.leave(body(frame));
    } catch (...) {
        return frame.leave(exception_status(frame.log(), pFunc));
    }
}

template <typename Body>
std::int32_t run_data(OSCLT_sSessionHandleType* pHandle, std::uint32_t callIndex, const char* pFile,
                      const char* pFunc, Body body, const HandleCheckTexts& texts = kDataCallTexts) noexcept {
    CallFrame frame(pFile, pFunc);
    try {
        const std::int32_t status = frame.enter_data(pHandle, callIndex, texts);
        if (status != 0) return frame.leave(status);
        return frame.leave(body(frame));
    } catch (...) {
        return frame.leave(exception_status(frame.log(), pFunc));
    }
}

// Signals masked for the current thread while a session option asks for it (open and
// close, which take no entry lock). restore() gives the status to return: an unmask
// failure ("Unable to unmask signals.") replaces only a success.
class SignalMask {
  public:
    SignalMask() = default;
    SignalMask(const SignalMask&) = delete;
    SignalMask& operator=(const SignalMask&) = delete;
    ~SignalMask() { (void)restore(nullptr, 0); }
    // Masks when `mask`; 0 or the failure after "Unable to mask signals.".
    std::int32_t apply(const OSCLTTBL_sLogContextType* pLogContext, bool mask);
    std::int32_t restore(const OSCLTTBL_sLogContextType* pLogContext, std::int32_t status);

  private:
    bool masked_ = false;
    sigset_t previous_{};
};

}  // namespace osclt_api

// ---------------------------------------------------------------------------
// Steps shared by the command and data opens
// ---------------------------------------------------------------------------
namespace osclt_api {

// The checks made before anything is allocated (descriptor, options present, session log
// id, log file, levels, file size; the team-member list only for a command session).
// Failures are logged without a session log; 0 or the code.
std::int32_t check_log_descriptor(const OSCLT_sSessionLogDescriptorType* pSessionLogDescriptor,
                                  const OSCLT_sSessionOptionsType* pSessionOptions, bool checkTeamMembers,
                                  const char* pFile, const char* pFunc);
// The session log of a new session from the descriptor; -1304 after "Unable to initialize
// log context." on failure.
std::int32_t init_session_log(OSCLTTBL_sLogContextType* pLogContext, OSCLTTBL_eLogModuleType module,
                              const char* pSessionInfo, std::uint32_t sessionID,
                              const OSCLT_sSessionLogDescriptorType* pSessionLogDescriptor, const char* pFile,
                              const char* pFunc);
// Keeps the clear password apart and replaces the copy's password by its legacy hash. A null
// record leaves pInternal zero. 0 or the hash's failure.
std::int32_t take_credentials(const OSCLTTBL_sLogContextType* pLogContext, const OSCMN_sCredentialsType* pCredentials,
                              OSCLT_sCredentialsInternalType* pInternal, const char* pFile, const char* pFunc);
// An address text that osCltVal_ValidateString accepts (256) and that is not empty; 0,
// -1100 or -1403 with their lines.
std::int32_t check_server_address(const OSCLTTBL_sLogContextType* pLogContext, const OSCMN_sAddressPortType* pAddress,
                                  const char* pFile, const char* pFunc);
// Present and accepted by osCltVal_ValidateCredentials; 0, -1100 or -1420 with their lines.
std::int32_t check_credentials(const OSCLTTBL_sLogContextType* pLogContext, const OSCMN_sCredentialsType* pCredentials,
                               const char* pFile, const char* pFunc);
// The address text with its closing zero, for log lines.
std::string address_text(const OSCMN_sAddressPortType* pAddress);

}  // namespace osclt_api
