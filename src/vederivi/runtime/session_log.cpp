// Per-session wrap-around log files shared by every module, thread and process that
// writes the session. One line: open, lock (process mutex, then a whole-file record
// lock), read the 24-byte header, write the line, rewrite the header, unlock, close.
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "vederivi/osclt_runtime.h"

namespace {

constexpr const char* kSrc = "objectstoreclient/lib/src/mod_lib/ClientTubeLog";
// Log and hash files are shared by the processes of one account, never writable by others.
constexpr mode_t kFileMode = 0660;

pthread_mutex_t logLock = PTHREAD_MUTEX_INITIALIZER;
std::atomic<OSCLTTBL_fSyslogSinkType> g_syslogSink{nullptr};

constexpr OSCLT_sSessionLogLevelType make_preset(std::uint32_t level) {
    OSCLT_sSessionLogLevelType set{};
    for (std::uint32_t m = 0; m < OSCLTTBL_NUM_MODULES; ++m) {
        std::uint32_t v = level;
        if (m == OSCLTTBL_TRANSPORTCOMMAND_MODULE || m == OSCLTTBL_TRANSPORTDATA_MODULE) v = level + 1 > 5 ? 5 : level + 1;
        set.LogLevels[m] = static_cast<OSCLT_eLogLevelType>(v);
    }
    set.LogLevels[15] = OSCLT_LOG_LEVEL_EXTENDED_DEBUG;
    return set;
}

const char* level_text(OSCLT_eLogLevelType level) {
    switch (level) {
        case OSCLT_LOG_LEVEL_EXTENDED_DEBUG: return "EXTENDED DEBUG";
        case OSCLT_LOG_LEVEL_DEBUG: return "DEBUG";
        case OSCLT_LOG_LEVEL_TRACE: return "TRACE";
        case OSCLT_LOG_LEVEL_INFO: return "INFO";
        case OSCLT_LOG_LEVEL_QUIET: return "QUIET";
        case OSCLT_LOG_LEVEL_ERROR: return "ERROR";
    }
    return "";
}

bool context_valid(const OSCLTTBL_sLogContextType* ctx) { return ctx != nullptr && ctx->Magic == OSCLT_LOG_MAGIC; }

void copy_bounded(char* dst, std::size_t dstSize, const char* src) {
    std::memset(dst, 0, dstSize);
    if (src != nullptr) std::strncpy(dst, src, dstSize - 1);
}

struct TimeParts {
    struct tm utc {};
    struct tm local {};
    long usec = 0;
};

// The process id every line carries, asked of the system once per process (and again in
// a forked child) rather than once per line.
std::atomic<pid_t> cachedPid{0};

void forget_pid() { cachedPid.store(0, std::memory_order_relaxed); }

unsigned process_id() {
    pid_t pid = cachedPid.load(std::memory_order_relaxed);
    if (pid == 0) {
        static const bool watched = pthread_atfork(nullptr, nullptr, forget_pid) == 0;
        pid = getpid();
        if (watched) cachedPid.store(pid, std::memory_order_relaxed);
    }
    return static_cast<unsigned>(pid);
}

TimeParts take_time() {
    OSCLTTIM_sTimeType now{};
    osCltTim_GetTime(&now);
    TimeParts t;
    const time_t secs = now.tv_sec;
    gmtime_r(&secs, &t.utc);
    localtime_r(&secs, &t.local);
    t.usec = static_cast<long>(now.tv_usec);
    return t;
}

// Puts the newline after an (uncut) length of total characters in a 1024-byte line.
std::size_t finish_line(char* buf, std::size_t total) {
    if (total <= OSCLTTBL_MAX_LINE_LEN - 1) {
        buf[total] = '\n';
        return total + 1;
    }
    buf[OSCLTTBL_MAX_LINE_LEN - 1] = '\n';
    return OSCLTTBL_MAX_LINE_LEN;
}

std::size_t format_line(char* buf, OSCLT_eLogLevelType level, std::uint32_t sessionID, const char* sessionInfo,
                        const char* label, const char* func, std::uint32_t line, const char* fmt, va_list ap) {
    const TimeParts t = take_time();
    int n = std::snprintf(buf, OSCLTTBL_MAX_LINE_LEN,
                          "%04d-%02d-%02d %02d:%02d:%02d.%06ld (local %02d:%02d) : %s : %u_%u  : %d : %s : %s : %s : "
                          "Ln %u : ",
                          t.utc.tm_year + 1900, t.utc.tm_mon + 1, t.utc.tm_mday, t.utc.tm_hour, t.utc.tm_min,
                          t.utc.tm_sec, t.usec, t.local.tm_hour, t.local.tm_min, level_text(level),
                          process_id(), static_cast<unsigned>(osCltThr_GetCurrentThreadId()),
                          static_cast<int>(sessionID), sessionInfo ? sessionInfo : "", label ? label : "",
                          func ? func : "", line);
    if (n < 0) n = 0;
    std::size_t total = static_cast<std::size_t>(n);
    if (total < OSCLTTBL_MAX_LINE_LEN) {
        int m = std::vsnprintf(buf + total, OSCLTTBL_MAX_LINE_LEN - total, fmt ? fmt : "", ap);
        if (m > 0) total += static_cast<std::size_t>(m);
    }
    return finish_line(buf, total);
}

// Opens the file for reading and writing without following a final symbolic link and
// without blocking on a FIFO; read_good_header refuses anything but a regular file.
int open_log(const char* path, int extraFlags) {
    return open(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | extraFlags, kFileMode);
}

// Open-file-description locks: a classic record lock would be dropped when any other
// thread of the process closes its own descriptor of the same file, letting a second
// process in mid-line. They still conflict with classic locks of other processes.
bool lock_file(int fd) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    int rc;
    do {
        rc = fcntl(fd, F_OFD_SETLKW, &fl);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

// Takes both locks in order; on failure releases what it took.
bool lock_both(pthread_mutex_t* mutex, int fd) {
    if (pthread_mutex_lock(mutex) != 0) return false;
    if (!lock_file(fd)) {
        pthread_mutex_unlock(mutex);
        return false;
    }
    return true;
}

// The file lock is dropped explicitly rather than by the close: a child forked meanwhile
// would keep the open file, and its lock, until it execs.
void unlock_and_close(pthread_mutex_t* mutex, int fd) {
    struct flock fl {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fcntl(fd, F_OFD_SETLK, &fl);
    pthread_mutex_unlock(mutex);
    close(fd);
}

// Under both locks. Only a seekable file is written (*regular): a FIFO, socket or
// terminal refuses the seek, and a device that takes it is never emptied, as its
// truncation fails. A header is usable only if its magic and length match and its stored
// position lies inside both the wrap-around size and the file, so a damaged or hostile
// header never steers a seek or a truncation. The size comes from a seek, not a status
// call: after a status call the next read and write of the file stamp its times anew,
// two more inode updates a line.
bool read_good_header(int fd, std::uint32_t maxFileSize, OSCLTTBL_sLogHeader* hdr, bool* regular) {
    const off_t size = lseek(fd, 0, SEEK_END);
    *regular = size >= 0;
    if (!*regular) return false;
    if (pread(fd, hdr, sizeof *hdr, 0) != static_cast<ssize_t>(sizeof *hdr)) return false;
    if (hdr->Magic != OSCLT_LOG_MAGIC || hdr->Length != maxFileSize) return false;
    return hdr->Position >= OSCLTTBL_LOG_HEADER_SIZE && static_cast<off_t>(hdr->Position) <= size;
}

void write_line_to_file(const OSCLTTBL_sLogContextType* ctx, const char* line, std::size_t len) {
    pthread_mutex_t* mutex = ctx->LockHandle != nullptr ? ctx->LockHandle : &logLock;
    OSCLTTBL_sLogHeader hdr{};
    int fd = open_log(ctx->FileName, 0);
    bool good = false, regular = true;
    if (fd >= 0) {
        if (!lock_both(mutex, fd)) {
            close(fd);
            return;
        }
        good = read_good_header(fd, ctx->MaxFileSize, &hdr, &regular);
        if (!good) {
            unlock_and_close(mutex, fd);
            if (!regular) return;
            fd = -1;
        }
    }
    if (!good) {
        // Recreate. The file is emptied only once both locks are held, and only if no
        // other writer has repaired it meanwhile, so concurrent writers lose nothing.
        fd = open_log(ctx->FileName, O_CREAT);
        if (fd < 0) return;
        if (!lock_both(mutex, fd)) {
            close(fd);
            return;
        }
        if (!read_good_header(fd, ctx->MaxFileSize, &hdr, &regular)) {
            if (!regular || ftruncate(fd, 0) != 0) {
                unlock_and_close(mutex, fd);
                return;
            }
            hdr = {};
            hdr.Position = OSCLTTBL_LOG_HEADER_SIZE;
            hdr.Length = ctx->MaxFileSize;
            hdr.Magic = OSCLT_LOG_MAGIC;
        }
    }
    const auto lineLen = static_cast<std::uint32_t>(len);
    bool ok = true;
    if (static_cast<std::uint32_t>(hdr.Position + lineLen) >= hdr.Length) {
        ok = ftruncate(fd, hdr.Position) == 0;
        hdr.Position = OSCLTTBL_LOG_HEADER_SIZE;
    }
    if (ok) {
        const ssize_t w = pwrite(fd, line, len, hdr.Position);
        if (w > 0) {
            hdr.Position += static_cast<std::uint32_t>(w);
            (void)!pwrite(fd, &hdr, sizeof hdr, 0);
        }
    }
    unlock_and_close(mutex, fd);
}

int syslog_priority(OSCLT_eLogLevelType level) {
    switch (level) {
        case OSCLT_LOG_LEVEL_INFO: return LOG_DAEMON | LOG_INFO;
        case OSCLT_LOG_LEVEL_ERROR: return LOG_DAEMON | LOG_ERR;
        default: return LOG_DAEMON | LOG_DEBUG;
    }
}

}  // namespace

const OSCLT_sSessionLogLevelType OSCLT_SESSION_LOG_LEVEL_EXTENDED_DEBUG = make_preset(0);
const OSCLT_sSessionLogLevelType OSCLT_SESSION_LOG_LEVEL_DEBUG = make_preset(1);
const OSCLT_sSessionLogLevelType OSCLT_SESSION_LOG_LEVEL_TRACE = make_preset(2);
const OSCLT_sSessionLogLevelType OSCLT_SESSION_LOG_LEVEL_INFO = make_preset(3);
const OSCLT_sSessionLogLevelType OSCLT_SESSION_LOG_LEVEL_QUIET = make_preset(4);
const OSCLT_sSessionLogLevelType OSCLT_SESSION_LOG_LEVEL_ERROR = make_preset(5);

OSCLTTBL_fSyslogSinkType osCltTbl_SetSyslogSink(OSCLTTBL_fSyslogSinkType sink) { return g_syslogSink.exchange(sink); }

OSCLT_sSessionLogLevelType osClt_SessionLogLevel(OSCLT_eLogLevelType LogLevel) {
    switch (static_cast<std::uint32_t>(LogLevel)) {
        case 0: return OSCLT_SESSION_LOG_LEVEL_EXTENDED_DEBUG;
        case 1: return OSCLT_SESSION_LOG_LEVEL_DEBUG;
        case 2: return OSCLT_SESSION_LOG_LEVEL_TRACE;
        case 3: return OSCLT_SESSION_LOG_LEVEL_INFO;
        case 4: return OSCLT_SESSION_LOG_LEVEL_QUIET;
        default: return OSCLT_SESSION_LOG_LEVEL_ERROR;
    }
}

void osCltTbl_SetTubeLogSessionInfo(OSCLTTBL_sLogContextType* pLogContext, OSCLTTBL_eLogModuleType clientModule,
                                    const char* pSessionInfo) {
    if (pLogContext == nullptr) return;
    pLogContext->ClientModule = clientModule;
    copy_bounded(pLogContext->SessionInfo, sizeof pLogContext->SessionInfo, pSessionInfo);
}

std::int32_t osCltTbl_InitTubeLogContext(OSCLTTBL_sLogContextType* pLogContext, OSCLTTBL_eLogModuleType clientModule,
                                         const char* pSessionInfo, std::uint32_t sessionID, const char* pLabel,
                                         const char* pFileName, const OSCLT_sSessionLogLevelType* pLogLevel,
                                         std::uint32_t maxFileSize) {
    if (pLabel == nullptr || pLogContext == nullptr || pFileName == nullptr || pSessionInfo == nullptr ||
        pLogLevel == nullptr || static_cast<std::uint32_t>(clientModule) > OSCLTTBL_CBT_MODULE)
        return -1;
    std::memset(pLogContext, 0, sizeof *pLogContext);
    copy_bounded(pLogContext->Label, sizeof pLogContext->Label, pLabel);
    osCltTbl_SetTubeLogSessionInfo(pLogContext, clientModule, pSessionInfo);
    pLogContext->sessionID = sessionID;
    copy_bounded(pLogContext->FileName, sizeof pLogContext->FileName, pFileName);

    struct stat st {};
    if (lstat(pLogContext->FileName, &st) == 0) {
        // A directory, a symbolic link, a FIFO or a device is never used as a log file.
        if (!S_ISREG(st.st_mode)) return -1;
    } else {
        if (errno != ENOENT) return -1;
        const int fd = open(pLogContext->FileName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
        if (fd < 0) {
            // Another session may have created it just now; that is fine if it is regular.
            if (errno != EEXIST || lstat(pLogContext->FileName, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
        } else {
            close(fd);
        }
    }
    pLogContext->LogLevel = *pLogLevel;
    pLogContext->MaxFileSize = maxFileSize;
    pLogContext->Magic = OSCLT_LOG_MAGIC;
    pLogContext->LockHandle = &logLock;
    return 0;
}

std::int32_t osCltTbl_CopyTubeLogContext(OSCLTTBL_sLogContextType* pToLog, const OSCLTTBL_sLogContextType* pFromLog) {
    if (pToLog == nullptr || pFromLog == nullptr) return -1;
    // Copy the source first: the target may be the source itself.
    const OSCLTTBL_sLogContextType from = *pFromLog;
    char label[OSCLTTBL_LABEL_SIZE + 1] = {};
    char info[OSCLTTBL_SESSION_INFO_SIZE + 1] = {};
    char file[OSCLT_MAX_PATHNAME_SIZE + 1] = {};
    std::memcpy(label, from.Label, sizeof from.Label);
    std::memcpy(info, from.SessionInfo, sizeof from.SessionInfo);
    std::memcpy(file, from.FileName, sizeof from.FileName);
    return osCltTbl_InitTubeLogContext(pToLog, from.ClientModule, info, from.sessionID, label, file, &from.LogLevel,
                                       from.MaxFileSize);
}

void osCltTbl_CleanTubeLogContext(OSCLTTBL_sLogContextType* pLogContext) {
    if (context_valid(pLogContext)) pLogContext->Magic = 0;
}

void osCltTbl_AddTubeLogFileNameExtension(OSCLTTBL_sLogContextType* pLogContext, const char* pFileNameExtension) {
    if (pLogContext == nullptr || pFileNameExtension == nullptr) return;
    const std::size_t base = strnlen(pLogContext->FileName, sizeof pLogContext->FileName);
    const std::size_t ext = std::strlen(pFileNameExtension);
    const std::size_t total = base + ext;
    if (total < 1 || total > OSCLT_MAX_PATHNAME_SIZE - 1) return;
    std::memcpy(pLogContext->FileName + base, pFileNameExtension, ext);
    pLogContext->FileName[total] = '\0';
}

bool osCltTbl_CheckWillLog(const OSCLTTBL_sLogContextType* pLogContext, OSCLT_eLogLevelType level) {
    return OSCLT_CHECK_WILL_LOG(pLogContext, level);
}

void osCltTbl_LogVA(const OSCLTTBL_sLogContextType* pLogContext, OSCLT_eLogLevelType level,
                    const char* /*pSourceFileName*/, const char* pSourceFuncName, std::uint32_t lineNumber,
                    const char* pFormat, va_list ap) {
    char line[OSCLTTBL_MAX_LINE_LEN];
    if (!context_valid(pLogContext)) {
        std::size_t len =
            format_line(line, level, 0, "NULL", "No log context", pSourceFuncName, lineNumber, pFormat, ap);
        line[len - 1] = '\0';
        if (auto sink = g_syslogSink.load())
            sink(syslog_priority(level), line);
        else
            syslog(syslog_priority(level), "%s", line);
        return;
    }
    if (!osCltTbl_CheckWillLog(pLogContext, level)) return;
    const std::size_t len = format_line(line, level, pLogContext->sessionID, pLogContext->SessionInfo,
                                        pLogContext->Label, pSourceFuncName, lineNumber, pFormat, ap);
    write_line_to_file(pLogContext, line, len);
}

void osCltTbl_Log(const OSCLTTBL_sLogContextType* pLogContext, OSCLT_eLogLevelType level, const char* pSourceFileName,
                  const char* pSourceFuncName, std::uint32_t lineNumber, const char* pFormat, ...) {
    va_list ap;
    va_start(ap, pFormat);
    osCltTbl_LogVA(pLogContext, level, pSourceFileName, pSourceFuncName, lineNumber, pFormat, ap);
    va_end(ap);
}

std::int32_t osCltTbl_VaZESetLibraryLoggingLevel(std::int32_t level) {
    switch (level) {
        case 0: return 4;
        case 1: return 3;
        case 2:
        case 3: return 2;
        default: return 1;
    }
}

void osCltTbl_VaZELibraryLog(void* pLogArg, const char* pFormat, int logLevel) {
    const auto* ctx = static_cast<const OSCLTTBL_sLogContextType*>(pLogArg);
    if (pFormat == nullptr || !context_valid(ctx)) return;
    const char* text;
    switch (logLevel) {
        case 2: text = "INFO  "; break;
        case 3: text = "DEBUG "; break;
        case 4:
        case 5: text = "EXTENDED DEBUG"; break;
        default: text = "ERROR "; break;
    }
    const TimeParts t = take_time();
    char line[OSCLTTBL_MAX_LINE_LEN];
    int n = std::snprintf(line, sizeof line,
                          "%04d-%02d-%02d %02d:%02d:%02d.%06ld (local %02d:%02d) : %s : %u_%u : %d : %s : %s : ",
                          t.utc.tm_year + 1900, t.utc.tm_mon + 1, t.utc.tm_mday, t.utc.tm_hour, t.utc.tm_min,
                          t.utc.tm_sec, t.usec, t.local.tm_hour, t.local.tm_min, text,
                          process_id(), static_cast<unsigned>(osCltThr_GetCurrentThreadId()),
                          static_cast<int>(ctx->sessionID), ctx->SessionInfo, ctx->Label);
    if (n < 0) n = 0;
    std::size_t prefix = static_cast<std::size_t>(n) < sizeof line ? static_cast<std::size_t>(n) : sizeof line - 1;
    const std::size_t msg = std::strlen(pFormat);
    // The message is copied as plain text, never used as a format.
    const std::size_t room = sizeof line - prefix;
    std::memcpy(line + prefix, pFormat, msg < room ? msg : room);
    const std::size_t total = static_cast<std::size_t>(n) + msg;
    std::size_t len;
    if (total == 0) {
        line[0] = '\n';
        len = 1;
    } else if (total <= OSCLTTBL_MAX_LINE_LEN) {
        line[total - 1] = '\n';
        len = total;
    } else {
        line[OSCLTTBL_MAX_LINE_LEN - 1] = '\n';
        len = OSCLTTBL_MAX_LINE_LEN;
    }
    write_line_to_file(ctx, line, len);
}

std::int32_t osCltTbl_OpenHashFile(const OSCLTTBL_sLogContextType* pLogContext, const char* hashFileName,
                                   int* hashFileFD) {
    int fd = -1;
    if (hashFileName != nullptr && hashFileFD != nullptr) {
        fd = open(hashFileName, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kFileMode);
        if (fd >= 0) {
            struct stat st {};
            // Only a regular file is emptied; a FIFO, device or directory is refused.
            if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ftruncate(fd, 0) != 0) {
                close(fd);
                fd = -1;
            } else {
                fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            }
        }
    }
    if (fd < 0) {
        OSCLT_LOG_GOTO(pLogContext, kSrc, OSCLT_CLTERR_INVALID_PATHNAME);
        return OSCLT_CLTERR_INVALID_PATHNAME;
    }
    *hashFileFD = fd;
    return 0;
}

char* osCltTbl_EscapeText(const char* pText, std::size_t textLength, char* pOut, std::size_t outSize) {
    if (pOut == nullptr || outSize == 0) return pOut;
    std::size_t o = 0;
    for (std::size_t i = 0; pText != nullptr && i < textLength && pText[i] != '\0'; ++i) {
        const auto c = static_cast<unsigned char>(pText[i]);
        if (c >= 32 && c < 127 && c != '\\') {
            if (o + 1 >= outSize) break;
            pOut[o++] = static_cast<char>(c);
        } else {
            if (o + 4 >= outSize) break;
            std::snprintf(pOut + o, 5, "\\x%02X", c);
            o += 4;
        }
    }
    pOut[o] = '\0';
    return pOut;
}
