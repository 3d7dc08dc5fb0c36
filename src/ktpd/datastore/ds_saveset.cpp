// The open saveset of the process: common steps, the disk back end with its
// data and info files, and the switch between media server and data store.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>

#include "ktpd/records/safe_name.hpp"
#include "ktpd/records/block_constants.hpp"
#include "ktpd/records/ktpd_settings.hpp"
#include "ktpd/datastore/ds_backends.hpp"
#include "ktpd/datastore/ds_interface.hpp"
#include "common/text_util.hpp"
#include "common/os_helpers.hpp"
#include "common/seams.hpp"
#include "common/strings.hpp"
#include "common/write_log.hpp"

static char szInfoStartTime[21];
static char szInfoStopTime[21];
static char szOldSavesetName[4096];
static bool gbCtl_EOD_reached = false;

namespace {

DSSavesetStruct g_saveset;
DsVmqCalls g_vmq;
DsAfhCalls g_afh;
DsBackendAdapter* g_adapters[4] = {nullptr, nullptr, nullptr, nullptr};

// ---- the file-handle layer's local-file mode, used unless another is installed ----
void* local_fopen(const char* path, const char* mode) { return std::fopen(path, mode); }
int local_fprintf(void* h, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = std::vfprintf(static_cast<FILE*>(h), fmt, ap);
    va_end(ap);
    return n;
}
int local_fflush(void* h) { return std::fflush(static_cast<FILE*>(h)); }
int local_fclose(void* h) { return std::fclose(static_cast<FILE*>(h)); }

void* afh_open(const char* path, const char* mode) {
    return g_afh.afh_fopen != nullptr ? g_afh.afh_fopen(path, mode) : local_fopen(path, mode);
}
template <typename... Args>
int afh_print(void* h, const char* fmt, Args... args) {
    return g_afh.afh_fprintf != nullptr ? g_afh.afh_fprintf(h, fmt, args...) : local_fprintf(h, fmt, args...);
}
int afh_flush(void* h) { return g_afh.afh_fflush != nullptr ? g_afh.afh_fflush(h) : local_fflush(h); }
int afh_close(void* h) { return g_afh.afh_fclose != nullptr ? g_afh.afh_fclose(h) : local_fclose(h); }

DSInfoStruct* channel() { return pstrGlobalDSInfo; }

bool is_disk(const DSInfoStruct* ch) { return ch == nullptr || ch->eBackend == DISK; }

DsBackendAdapter* adapter_for(const DSInfoStruct* ch) {
    if (ch == nullptr || ch->eBackend < DEDUP || ch->eBackend > VI_VEDERIVI_STORE) return nullptr;
    return g_adapters[ch->eBackend];
}

void reply(DSSavesetStruct* p, const char* text) { strlcpy(p->szReplyMsg, text, sizeof p->szReplyMsg); }

// The system's text, with the saveset and the file it concerns (the saveset's data file
// when no other is named).
void reply_errno(DSSavesetStruct* p, int err, const std::string& file = {}) {
    const std::string& f = file.empty() ? std::string(p->szFullDataFilePath) : file;
    if (f.empty())
        std::snprintf(p->szReplyMsg, sizeof p->szReplyMsg, "%s (saveset [%.256s])", std::strerror(err),
                      p->szSavesetName);
    else
        std::snprintf(p->szReplyMsg, sizeof p->szReplyMsg, "%s (saveset [%.256s], file [%.600s])", std::strerror(err),
                      p->szSavesetName, f.c_str());
}

// The directories of `dir` below the store's media directory, each a directory of its
// own and not a link: a label directory replaced by a link would lead the saveset
// anywhere. Empty when they are, else the first that is not.
std::string linked_store_dir(const std::string& media_dir, const std::string& dir) {
    const std::string root = media_dir + "/";
    if (dir.compare(0, root.size(), root) != 0) return {};
    for (std::size_t slash = dir.find('/', root.size()); slash != std::string::npos;
         slash = dir.find('/', slash + 1)) {
        const std::string part = dir.substr(0, slash);
        struct stat st {};
        if (::lstat(part.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return part;
    }
    return {};
}

void no_adapter(DSSavesetStruct* p, const char* where) {
    reply(p, "DataStore backend not available in this worker");
    WriteLog("%l0 %s: %s", where, p->szReplyMsg);
}

void local_time_text(char* out, size_t size) {
    if (!kx::local_time_text(kx::clock_now(), out, size) && size > 0) out[0] = '\0';
}

// Names that become file names: no separators, no parent references.
bool safe_file_name(const char* s, bool may_be_empty) { return ktpd_unsafe_name(s, may_be_empty) == nullptr; }

bool ends_with(const char* s, const char* tail) {
    const size_t n = std::strlen(s), t = std::strlen(tail);
    return n >= t && std::strcmp(s + n - t, tail) == 0;
}

// A saveset name never names another saveset's files: not the data or info file of a
// saveset with an info file, and not the hidden lock and work files of a backup.
bool saveset_name_ok(const char* s) {
    return safe_file_name(s, false) && s[0] != '.' && !ends_with(s, ".data") && !ends_with(s, ".info");
}

// A disk saveset being written: its files carry hidden work names until the backup
// completes, so a failing backup never replaces a good saveset of the same name, and a
// lock on the name keeps a second backup of it out while this one runs.
struct PendingSaveset {
    std::string data_work, data_path, info_work, info_path;
    int lock_fd = -1;
    bool closed_ok = false;
    bool info_ok = true;
};
PendingSaveset g_pending;
// Set from the signal handler's thread: the transfer is being aborted, and a backup cut
// short that way must not take its saveset's name however it ends.
std::atomic<bool> g_aborting{false};
// The backup of the open saveset failed: a store that can keep its earlier object of the
// name drops the new one at the close instead of ending it.
bool g_backup_failed = false;
// The size the completed backup of the saveset open for reading recorded; -1 unknown.
int64_t g_recorded_size = -1;

void release_pending(bool remove_work_files) {
    if (remove_work_files) {
        if (!g_pending.data_work.empty()) ::unlink(g_pending.data_work.c_str());
        if (!g_pending.info_work.empty()) ::unlink(g_pending.info_work.c_str());
    }
    if (g_pending.lock_fd >= 0) ::close(g_pending.lock_fd);
    g_pending = PendingSaveset{};
}

// A lock that could not be had for a system reason: the reason names the saveset and
// the lock file.
void name_lock_error(char* why, size_t why_size, int err, const char* name, const std::string& path) {
    std::snprintf(why, why_size, "%s (saveset [%.256s], file [%.600s])", std::strerror(err), name, path.c_str());
}

// Takes the lock of a saveset name at path: the file is created if need be and never
// written. A link planted at the name is removed, never followed. Fails with the
// system's reason in why, or with its own when another backup of the name holds it.
int take_name_lock(const std::string& path, const char* name, char* why, size_t why_size) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0660);
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
            const int err = errno;
            ::close(fd);
            if (err == EWOULDBLOCK)
                std::snprintf(why, why_size, "Saveset [%.256s] is being written by another backup", name);
            else
                name_lock_error(why, why_size, err, name, path);
            return -1;
        }
        const int err = fd >= 0 ? EINVAL : errno;
        if (fd >= 0) ::close(fd);
        struct stat lst {};
        // Something other than a lock file stands at the name: a link or special file
        // is removed once, anything else (a directory) fails the lock.
        if (attempt == 0 && ::lstat(path.c_str(), &lst) == 0 && !S_ISDIR(lst.st_mode) && ::unlink(path.c_str()) == 0)
            continue;
        name_lock_error(why, why_size, err, name, path);
        return -1;
    }
    name_lock_error(why, why_size, EINVAL, name, path);
    return -1;
}

// The lock of a saveset name in its directory, held until the backup ends (or the
// process does).
bool lock_saveset(DSSavesetStruct* p, const std::string& dir) {
    const int fd = take_name_lock(dir + ".lock-" + p->szSavesetName, p->szSavesetName, p->szReplyMsg,
                                  sizeof p->szReplyMsg);
    if (fd < 0) return false;
    g_pending.lock_fd = fd;
    return true;
}

// The lock of a saveset name for every store kind, held from the open of its backup
// until the backup ends (or the process does): a second backup of a name is refused
// while one runs, whichever store it writes to. Listing files are named by the
// saveset name alone, so the lock is too. It lives in the installation's work
// directory, which exists whatever the store.
int g_name_lock_fd = -1;

std::string name_lock_dir() {
    const char* work = get_working_dir(nullptr);
    if (work == nullptr || work[0] == '\0') return "";
    struct stat st {};
    const std::string ktpd = std::string(work) + "/ktpd";
    if (::stat(ktpd.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ktpd;
    if (::stat(work, &st) == 0 && S_ISDIR(st.st_mode)) return work;
    return "";
}

void release_name_lock() {
    if (g_name_lock_fd >= 0) ::close(g_name_lock_fd);
    g_name_lock_fd = -1;
}

bool lock_saveset_name(const char* name, char* why, size_t why_size) {
    release_name_lock();
    const std::string dir = name_lock_dir();
    if (dir.empty() || !safe_file_name(name, false)) {
        WriteLog("%l2 No saveset lock for [%s]: no work directory", name);
        return true;
    }
    g_name_lock_fd = take_name_lock(dir + "/.lock-" + name, name, why, why_size);
    return g_name_lock_fd >= 0;
}

// A stored file for reading, never through a link at its own name.
FILE* open_stored_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return nullptr;
    FILE* f = ::fdopen(fd, "rb");
    if (f == nullptr) {
        const int err = errno;
        ::close(fd);
        errno = err;
    }
    return f;
}

// Creates a work file afresh: whatever was planted at its name (a symbolic or hard
// link included) is removed, never written through.
FILE* create_work_file(const std::string& path) {
    ::unlink(path.c_str());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    FILE* f = ::fdopen(fd, "wb");
    if (f == nullptr) {
        const int err = errno;
        ::close(fd);
        errno = err;
    }
    return f;
}

// The size recorded by the end line of a completed backup's info file; -1 when the
// file or the line is missing (the backup never completed).
int64_t recorded_size(const std::string& info_path) {
    FILE* f = std::fopen(info_path.c_str(), "r");
    if (f == nullptr) return -1;
    char line[1100];
    int64_t size = -1;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        long long v = 0;
        char end = '\0';
        if (std::sscanf(line, "SAVESET_SIZE=%lld%c", &v, &end) == 2 && end == '\n' && v >= 0) size = v;
    }
    std::fclose(f);
    return size;
}

// A value of an info line as text on that one line.
std::string info_value(const char* v) { return ktpd_one_line(v); }

// Moves the completed saveset's files to their names: the data first, so that the
// info file under the real name always describes data that is complete.
bool publish_pending(DSSavesetStruct* p) {
    if (::rename(g_pending.data_work.c_str(), g_pending.data_path.c_str()) != 0 ||
        (!g_pending.info_work.empty() && ::rename(g_pending.info_work.c_str(), g_pending.info_path.c_str()) != 0)) {
        reply_errno(p, errno);
        WriteLog("%l0 Saveset [%s] could not take its name: %s", p->szSavesetName, p->szReplyMsg);
        return false;
    }
    strlcpy(p->szFullDataFilePath, g_pending.data_path.c_str(), sizeof p->szFullDataFilePath);
    strlcpy(p->szFullInfoFilePath, g_pending.info_path.c_str(), sizeof p->szFullInfoFilePath);
    return true;
}

// The stdio buffer of the saveset data file. glibc ignores the size given to setvbuf
// without a buffer, so the layer supplies one. It is never freed while a handle may use
// it: the open handle is always closed before a new buffer replaces it, and at exit
// stdio flushes open streams after static destructors have run, so it has none.
// Above 128 KiB a buffer only slows the file down: each write() of it copies more than
// the CPU caches hold, and the page cache takes large writes more slowly than 128 KiB
// ones. A whole number of pages keeps every write aligned in the file.
constexpr size_t kMaxDataFileBuffer = 131072;
char* g_vbuf = nullptr;
size_t g_vbuf_size = 0;

// Page-aligned: the kernel copies between the buffer and the page cache a good deal
// faster when both sides start on the same boundary.
char* data_file_buffer(size_t size) {
    if (size != g_vbuf_size) {
        std::free(g_vbuf);
        void* p = nullptr;
        g_vbuf = posix_memalign(&p, 4096, size) == 0 ? static_cast<char*>(p) : nullptr;
        g_vbuf_size = g_vbuf != nullptr ? size : 0;
    }
    return g_vbuf;
}

void close_old_read_handle(DSSavesetStruct* p) {
    if (p->fSavesetHandle == nullptr) return;
    WriteLog("%l0 Delayed close of file handle for saveset [%s]", szOldSavesetName);
    std::fclose(p->fSavesetHandle);
    p->fSavesetHandle = nullptr;
    szOldSavesetName[0] = '\0';
}

bool file_exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Grows the channel's budget from a fresh measure when it ran out.
int64_t measure_space(DSInfoStruct* ch) {
    if (ch->eBackend == VI_VEDERIVI_STORE) {
        DsBackendAdapter* a = adapter_for(ch);
        return a != nullptr ? a->available_space(ch) : -1;
    }
    return ll_IsAvailSpaceOnMedia(ch->szMediaDir);
}

}  // namespace

DsVmqCalls ds_set_vmq_calls(const DsVmqCalls& calls) { return std::exchange(g_vmq, calls); }
DsAfhCalls ds_set_afh_calls(const DsAfhCalls& calls) { return std::exchange(g_afh, calls); }
DsBackendAdapter* ds_set_backend_adapter(int eBackend, DsBackendAdapter* adapter) {
    if (eBackend < DEDUP || eBackend > VI_VEDERIVI_STORE) return nullptr;
    return std::exchange(g_adapters[eBackend], adapter);
}

DSSavesetStruct* DSSavesetStructPtr() { return &g_saveset; }

void ds_abort_saveset() { g_aborting.store(true); }

void ds_fail_saveset() { g_backup_failed = true; }

void ds_discard_saveset(DSSavesetStruct* p) {
    if (DsBackendAdapter* a = adapter_for(channel()); a != nullptr) a->discard_saveset(p);
    if (g_pending.lock_fd < 0) return;
    WriteLog("%l1 Backup of saveset [%s] failed: its work files are removed", p->szSavesetName);
    if (p->fSavesetInfoFile != nullptr) afh_close(p->fSavesetInfoFile);
    p->fSavesetInfoFile = nullptr;
    if (p->fSavesetHandle != nullptr && p->eSvsAccess == WRITE) {
        funlockfile(p->fSavesetHandle);
        std::fclose(p->fSavesetHandle);
        p->fSavesetHandle = nullptr;
    }
    release_pending(true);
    release_name_lock();
}

void DSResetProcessState() {
    if (g_saveset.fSavesetHandle != nullptr) std::fclose(g_saveset.fSavesetHandle);
    if (g_saveset.fSavesetInfoFile != nullptr) afh_close(g_saveset.fSavesetInfoFile);
    std::memset(&g_saveset, 0, sizeof g_saveset);
    release_pending(false);
    release_name_lock();
    g_backup_failed = false;
    g_recorded_size = -1;
    g_aborting.store(false);
    szOldSavesetName[0] = '\0';
    szInfoStartTime[0] = szInfoStopTime[0] = '\0';
    for (DsBackendAdapter* a : g_adapters)
        if (a != nullptr) a->reset_process_state();
    gbCtl_EOD_reached = false;
    pstrGlobalDSInfo = nullptr;
    gbCtl_LowBandwidth = false;
    llMediaSizeVar = 0;
    szAccessKey[0] = szSecretKey[0] = '\0';
    szHostname[0] = '\0';
    uiServerCommandPort = uiServerDataPort = 0;
}

void DSBuildOpenTags(const DSSavesetStruct* p, char* cpOut, size_t uOutSize) {
    const sSvsInf& i = p->sSavesetInfo;
    std::snprintf(cpOut, uOutSize < 4096 ? uOutSize : 4096, "%s %s:%s %s:%s %s:%s %s:%s %s:%s", "ZUVkelva", "START_TIME",
                  szInfoStartTime, "VERSION", i.szVersion, "SAVESET_NAME", i.szSavesetName, "SAVESET_INFO", i.szSvsInfo,
                  "SAVESET_FORMAT", i.szSvsFormat);
}

void DSBuildCloseTags(const DSSavesetStruct* p, char* cpOut, size_t uOutSize) {
    const sSvsInf& i = p->sSavesetInfo;
    std::snprintf(cpOut, uOutSize < 4096 ? uOutSize : 4096, "%s %s:%s %s:%s %s:%s %s:%s %s:%s %s:%d %s:%s %s:%lld",
                  "ZUVkelva", "START_TIME", szInfoStartTime, "VERSION", i.szVersion, "SAVESET_NAME", i.szSavesetName,
                  "SAVESET_INFO", i.szSvsInfo, "SAVESET_FORMAT", i.szSvsFormat, "IS_STRIPPED", 1, "STOP_TIME",
                  szInfoStopTime, "SAVESET_SIZE", static_cast<long long>(i.ullSavesetSize));
}

int DS_Open_Saveset(DSSavesetStruct* p) {
    WriteLog("DS_Open_Saveset: Start...");
    g_backup_failed = false;
    p->strIOBuffer.bEof = 0;
    p->strIOBuffer.bIsStripped = 0;
    DSInfoStruct* ch = channel();
    if (ch == nullptr) {
        reply(p, "DataStore channel not initialized");
        WriteLog("%l0 DS_Open_Saveset: %s", p->szReplyMsg);
        return -1;
    }
    const bool disk = is_disk(ch);
    const bool write = p->eSvsAccess == WRITE;
    if (disk && !write && p->fSavesetHandle != nullptr) {
        WriteLog("DS_Open_Saveset: DISK with READ access: check old saveset [%s] == new [%s]", szOldSavesetName,
                 p->szSavesetName);
        if (std::strcmp(szOldSavesetName, p->szSavesetName) == 0) {
            WriteLog("DS_Open_Saveset: Reuse file handle for saveset [%s] - file position %llu", p->szSavesetName,
                     static_cast<unsigned long long>(ftello(p->fSavesetHandle)));
            fseeko(p->fSavesetHandle, 0, SEEK_SET);
            return 0;
        }
    }
    if (!saveset_name_ok(p->szSavesetName) || !safe_file_name(p->szTapeLabel, true)) {
        reply(p, "Invalid saveset name or media label");
        WriteLog("%l0 DS_Open_Saveset: %s [%s] [%s]", p->szReplyMsg, p->szSavesetName, p->szTapeLabel);
        return -1;
    }
    std::string base = std::string(ch->szMediaDir) + "/";
    WriteLog("DS_Open_Saveset: Label [%s]", p->szTapeLabel);
    const int iInfoFile = p->sSavesetInfo.iInfoFile;
    if (std::strlen(p->szTapeLabel) > 4) {
        if (!write) WriteLog("DS_Open_Saveset: Got media label [%s] from sgm file", p->szTapeLabel);
    } else if (!disk) {
        WriteLog("Search for media label not necessary on non DISK store");
    } else {
        WriteLog("DS_Open_Saveset: recursive search for media label...");
        if (DSGetTapeLabel(p->iDSID, ch->szMediaDir, p->szTapeLabel, p->szSavesetName, iInfoFile) != 0) {
            WriteLog("%l0 Error while retrieving label.");
            reply(p, "Error while opening saveset data file: Search for media label failed.");
            WriteLog("%l0 Can not get Label for ID [%d]", p->iDSID);
            return -1;
        }
    }

    if (write && std::strchr(ch->szDeviceName, '+') == nullptr && ch->eBackend != VI_VEDERIVI_STORE) {
        WriteLog("Check available space on media before saveset creation");
        ch->llMediaSize = ll_IsAvailSpaceOnMedia(ch->szMediaDir);
        if (ch->llMediaSize <= 0) {
            WriteLog("DS_Open_Saveset: There is free space on media, llMediaSize %lld, minimum available needed %lld",
                     static_cast<long long>(ch->llMediaSize), static_cast<long long>(-llMediaSizeVar));
            WriteLog("%l0 There is no space available on media for saveset creation, exit.");
            reply(p, "Not enough free space on media");
            return -1;
        }
        WriteLog("DS_Open_Saveset: There is free space on media, llMediaSize %lld",
                 static_cast<long long>(ch->llMediaSize));
    }

    WriteLog("DS_Open_Saveset: Got media ID [%d]", p->iDSID);
    long long date = 0;
    std::string date_text;
    if (std::sscanf(p->szSavesetName, "%*2c%8lld%*d@", &date) >= 1) date_text = std::to_string(date);
    const std::string data_suffix = iInfoFile ? ".data" : "";
    bool placed = false;
    if (ch->bPlainDs && write) {
        std::string dir = base + "_data_" + "/" + date_text;
        // Never made through a link; the check of the directories below refuses it.
        if (linked_store_dir(ch->szMediaDir, base + "_data_/").empty() && ::mkdir(dir.c_str(), 0770) != 0)
            WriteLog("DS_Open_Saveset: mkdir [%s] return [%s]", dir.c_str(), std::strerror(errno));
        base = dir + "/";
        placed = true;
    }
    if (!write) {
        std::string first = base + "_data_" + "/" + date_text + "/" + p->szSavesetName + data_suffix;
        std::string second = base + "_data_" + "/" + p->szSavesetName + data_suffix;
        WriteLog("DS_Open_Saveset: Search for saveset [%s]/[%s]", first.c_str(), second.c_str());
        if (file_exists(first)) {
            base = base + "_data_" + "/" + date_text + "/";
            placed = true;
        } else if (file_exists(second)) {
            base = base + "_data_" + "/";
            placed = true;
        }
        if (placed)
            WriteLog("DS_Open_Saveset: Saveset [%s] found in [%s]", p->szSavesetName, base.c_str());
        else
            WriteLog("%l4 DS_Open_Saveset: Saveset [%s] NOT found", p->szSavesetName);
    }
    if (!placed) {
        std::string label = p->szTapeLabel;
        std::string group = label.size() > 5 ? label.substr(0, label.size() - 5) : "";
        base += group + "/" + label + "/";
    }
    if (const std::string linked = disk ? linked_store_dir(ch->szMediaDir, base) : std::string(); !linked.empty()) {
        std::snprintf(p->szReplyMsg, sizeof p->szReplyMsg,
                      "Directory [%.600s] of saveset [%.256s] is not a directory of the store (a link?)",
                      linked.c_str(), p->szSavesetName);
        WriteLog("%l0 DS_Open_Saveset: %s", p->szReplyMsg);
        return -1;
    }
    WriteLog("DS_Open_Saveset: media directory [%s] accessible", base.c_str());
    std::string data_path = base + p->szSavesetName;
    std::string info_path = data_path + ".info";
    data_path += data_suffix;
    p->sSavesetInfo.ullSavesetSize = 0;
    std::string mode = write ? "w" : "r";

    local_time_text(szInfoStartTime, sizeof szInfoStartTime);
    char tags[4096];
    DSBuildOpenTags(p, tags, sizeof tags);

    if (disk) {
        mode += "b";
        WriteLog("DS_Open_Saveset: Opening saveset data file [%s] with mode [%s]", data_path.c_str(), mode.c_str());
        close_old_read_handle(p);
        if (write) {
            release_pending(false);
            if (!lock_saveset(p, base)) {
                WriteLog("%l0 Error while opening saveset data file [%s]", p->szReplyMsg);
                return -1;
            }
            // The lock is ours: work files of the name are left by backups that were
            // killed, whichever kind (with or without info file) they were.
            for (const char* tail : {"", ".data", ".info"})
                ::unlink((base + ".part-" + p->szSavesetName + tail).c_str());
            g_pending.data_path = data_path;
            g_pending.data_work = base + ".part-" + p->szSavesetName + data_suffix;
            if (iInfoFile) {
                g_pending.info_path = info_path;
                g_pending.info_work = base + ".part-" + p->szSavesetName + ".info";
            }
            p->fSavesetHandle = create_work_file(g_pending.data_work);
        } else {
            p->fSavesetHandle = open_stored_file(data_path);
        }
        if (p->fSavesetHandle == nullptr) {
            reply_errno(p, errno, write ? g_pending.data_work : data_path);
            WriteLog("%l0 Error while opening saveset data file [%s]", p->szReplyMsg);
            WriteLog("%l0 Data file [%s] for saveset [%s] is not accessible", data_path.c_str(), p->szSavesetName);
            if (write) release_pending(false);
            errno = 0;
            return -1;
        }
        g_recorded_size = -1;
        if (!write && iInfoFile) {
            // Only a completed backup is restored, and only with the bytes it wrote.
            g_recorded_size = recorded_size(info_path);
            struct stat st {};
            const bool stat_ok = ::fstat(fileno(p->fSavesetHandle), &st) == 0;
            if (g_recorded_size < 0)
                std::snprintf(p->szReplyMsg, sizeof p->szReplyMsg,
                              "Saveset [%.256s] is incomplete: its backup did not complete", p->szSavesetName);
            else if (!stat_ok || st.st_size != g_recorded_size)
                std::snprintf(p->szReplyMsg, sizeof p->szReplyMsg,
                              "Saveset [%.256s] holds %lld bytes, its backup recorded %" PRId64, p->szSavesetName,
                              static_cast<long long>(st.st_size), g_recorded_size);
            if (g_recorded_size < 0 || !stat_ok || st.st_size != g_recorded_size) {
                WriteLog("%l0 DS_Open_Saveset: %s", p->szReplyMsg);
                std::fclose(p->fSavesetHandle);
                p->fSavesetHandle = nullptr;
                g_recorded_size = -1;
                return -1;
            }
        }
        WriteLog("%l3 DS_Open_Saveset: Saveset data file [%s] is accessible.", data_path.c_str());
        if (ch->lVbufsize > 0) {
            WriteLog("%l3 setvbuf( %ld ) for [%s]", static_cast<long>(ch->lVbufsize), data_path.c_str());
            const size_t size = std::min(static_cast<size_t>(ch->lVbufsize) + 8, kMaxDataFileBuffer);
            char* buf = data_file_buffer(size);
            if (buf == nullptr || std::setvbuf(p->fSavesetHandle, buf, _IOFBF, size) != 0)
                WriteLog("%l1 setvbuf( %ld ) failed, default buffering for [%s]", static_cast<long>(ch->lVbufsize),
                         data_path.c_str());
        } else {
            WriteLog("%l3 Got VBUFSIZE=%ld so do not use setvbuf()", static_cast<long>(ch->lVbufsize));
        }
        if (write) {
            WriteLog("DS_Open_Saveset: flockfile( [%s] )", data_path.c_str());
            flockfile(p->fSavesetHandle);
            szOldSavesetName[0] = '\0';
        } else {
            strlcpy(szOldSavesetName, p->szSavesetName, sizeof szOldSavesetName);
            WriteLog("DS_Open_Saveset: remember [%s] )", szOldSavesetName);
        }
    } else {
        DsBackendAdapter* a = adapter_for(ch);
        if (a == nullptr) {
            no_adapter(p, "DS_Open_Saveset");
            return -1;
        }
        // The object is named by the data path's last part.
        strlcpy(p->szFullDataFilePath, data_path.c_str(), sizeof p->szFullDataFilePath);
        if (a->open_saveset(p, tags) != 0) return -1;
    }

    if (write && iInfoFile) {
        if (disk) {
            WriteLog("DS_Open_Saveset: opening saveset info file [%s] with mode [%s]", info_path.c_str(), "w");
            if (p->fSavesetInfoFile != nullptr) afh_close(p->fSavesetInfoFile);
            // A planted link at the work name is removed, never followed.
            ::unlink(g_pending.info_work.c_str());
            p->fSavesetInfoFile = afh_open(g_pending.info_work.c_str(), "w");
            if (p->fSavesetInfoFile == nullptr) {
                reply_errno(p, errno, g_pending.info_work);
                WriteLog("%l0 Error while opening saveset info file [%s]", p->szReplyMsg);
                WriteLog("%l0 Info file [%s] for saveset [%s] is not accessible", info_path.c_str(), p->szSavesetName);
                std::fclose(p->fSavesetHandle);
                p->fSavesetHandle = nullptr;
                release_pending(true);
                errno = 0;
                return -1;
            }
            WriteLog("%l3 DS_Open_Saveset: Saveset info file [%s] is accessible.", info_path.c_str());
            const sSvsInf& i = p->sSavesetInfo;
            bool ok = afh_print(p->fSavesetInfoFile, "%s=%s\n", "START_TIME", szInfoStartTime) >= 0;
            ok = afh_print(p->fSavesetInfoFile, "%s=%s\n", "VERSION", info_value(i.szVersion).c_str()) >= 0 && ok;
            ok = afh_print(p->fSavesetInfoFile, "%s=%s\n", "SAVESET_NAME", info_value(i.szSavesetName).c_str()) >= 0 &&
                 ok;
            ok = afh_print(p->fSavesetInfoFile, "%s=%s\n", "SAVESET_INFO", info_value(i.szSvsInfo).c_str()) >= 0 && ok;
            ok = afh_print(p->fSavesetInfoFile, "%s=%s\n", "SAVESET_FORMAT", info_value(i.szSvsFormat).c_str()) >= 0 &&
                 ok;
            ok = afh_print(p->fSavesetInfoFile, "%s=%d\n", "IS_STRIPPED", 1) >= 0 && ok;
            g_pending.info_ok = afh_flush(p->fSavesetInfoFile) == 0 && ok;
        } else if (ch->eBackend == DEDUP2) {
            local_time_text(szInfoStartTime, sizeof szInfoStartTime);
        }
    }
    // While a disk backup runs, its files are the work files.
    const bool pending = disk && write;
    strlcpy(p->szFullDataFilePath, pending ? g_pending.data_work.c_str() : data_path.c_str(), sizeof p->szFullDataFilePath);
    strlcpy(p->szFullInfoFilePath, pending && iInfoFile ? g_pending.info_work.c_str() : info_path.c_str(),
            sizeof p->szFullInfoFilePath);
    WriteLog("%l3 DS_Open_Saveset: Set block size to [%d]", kDsBlockSize);
    p->strIOBuffer.nSize = kDsDataPerBlock;
    WriteLog("%l6 DS_Open_Saveset: Reset block counter %lld and eof state", static_cast<long long>(p->strIOBuffer.llBlock));
    p->strIOBuffer.llBlock = 0;
    WriteLog("%l3 DS_Open_Saveset: saveset successfully opened.");
    return 0;
}

int DS_Write_Data(DSSavesetStruct* p) {
    sIO& io = p->strIOBuffer;
    WriteLog("%l5 DS_Write_Data: Write [%d] bytes", io.nBytesToWritten);
    DSInfoStruct* ch = channel();
    if (ch == nullptr) {
        reply(p, "DataStore channel not initialized");
        return -1;
    }
    int count;
    if (is_disk(ch)) {
        WriteLog("%l5 bytes to write [%d]", io.nBytesToWritten);
        if (p->fSavesetHandle == nullptr || io.nBytesToWritten < 0 || (io.cpBuffer == nullptr && io.nBytesToWritten > 0)) {
            reply(p, "Saveset data file is not opened");
            WriteLog("%l0 DS_Write_Data_Backend: %s", p->szReplyMsg);
            return -1;
        }
        size_t n = fwrite_unlocked(io.cpBuffer, 1, static_cast<size_t>(io.nBytesToWritten), p->fSavesetHandle);
        if (n == static_cast<size_t>(io.nBytesToWritten)) {
            p->sSavesetInfo.ullSavesetSize += n;
            count = static_cast<int>(n);
        } else {
            int err = errno != 0 ? errno : EIO;
            reply_errno(p, err);
            WriteLog("%l0 DS_Write_Data_Backend: Error writing data to saveset (written %d < to_write %d) [%s]",
                     static_cast<int>(n), io.nBytesToWritten, p->szReplyMsg);
            errno = 0;
            count = 0;
        }
    } else {
        DsBackendAdapter* a = adapter_for(ch);
        if (a == nullptr) {
            no_adapter(p, "DS_Write_Data");
            return -1;
        }
        count = a->write_data(p, io.cpBuffer, io.nBytesToWritten);
    }
    io.llBlock++;
    if (count > 0) ch->llMediaSize -= count;
    if (count == -1) return -1;
    if (count < io.nBytesToWritten) {
        WriteLog("%l0 DS_Write_Data: Failed to write %d bytes, bytes written %d: %s", io.nBytesToWritten, count,
                 p->szReplyMsg);
        return -1;
    }
    if (std::strchr(ch->szDeviceName, '+') == nullptr) {
        WriteLog("%l5 DS_Write_Data: llMediaSize %lld", static_cast<long long>(ch->llMediaSize));
        if (ch->llMediaSize <= 0) {
            WriteLog("All available space of media may be used > check available space on media again");
            // The measure counts what is on disk, so buffered data goes there first.
            if (is_disk(ch) && p->fSavesetHandle != nullptr) fflush_unlocked(p->fSavesetHandle);
            ch->llMediaSize = measure_space(ch);
            // An appliance that could not be asked has left its own reason.
            if (ch->eBackend == VI_VEDERIVI_STORE && ch->llMediaSize < 0) return -1;
            if (ch->llMediaSize <= 0) {
                WriteLog("DS_Write_Data: There is free space on media, llMediaSize %lld, minimum available needed %lld",
                         static_cast<long long>(ch->llMediaSize), static_cast<long long>(-llMediaSizeVar));
                WriteLog("%l0 All available space of media is used, stop writing to media.");
                reply(p, "All available space of media is used, stop writing to media.");
                return -1;
            }
            WriteLog("%l3 DS_Write_Data: There is free space on media, llMediaSize %lld",
                     static_cast<long long>(ch->llMediaSize));
        }
    }
    WriteLog("%l5 DS_Write_Data: Successful. Bytes written [%d]", count);
    return 0;
}

int DS_feof(DSSavesetStruct* p) {
    DSInfoStruct* ch = channel();
    if (is_disk(ch)) return p->fSavesetHandle == nullptr ? 1 : std::feof(p->fSavesetHandle);
    DsBackendAdapter* a = adapter_for(ch);
    return a != nullptr ? a->feof(p) : 1;
}

int DS_IsStripped(DSSavesetStruct* p) {
    DSInfoStruct* ch = channel();
    int stripped = 1;
    if (is_disk(ch)) {
        FILE* f = std::fopen(p->szFullInfoFilePath, "r");
        if (f == nullptr) {
            int err = errno;
            WriteLog("%l4 Unable to open saveset info file [%s]: (%d) %s", p->szFullInfoFilePath, err,
                     std::strerror(err));
            errno = 0;
            return stripped;
        }
        char line[256];
        bool found = false;
        while (std::fgets(line, sizeof line, f) != nullptr) {
            short v = 0;
            if (std::sscanf(line, "IS_STRIPPED=%hd\n", &v) == 1) {
                WriteLog("%l4 IS_STRIPPED=[%hd]", v);
                stripped = v;
                found = true;
                break;
            }
        }
        std::fclose(f);
        if (!found) WriteLog("%l0 Unable to locate IS_STRIPPED in file [%s]", p->szFullInfoFilePath);
        return stripped;
    }
    DsBackendAdapter* a = adapter_for(ch);
    return a != nullptr ? a->is_stripped(p) : stripped;
}

int DS_Read_Data(DSSavesetStruct* p) {
    sIO& io = p->strIOBuffer;
    WriteLog("%l4 DS_Read_Data: Start.");
    WriteLog("%l5 DS_Read_Data: Buffer size [%d]", io.nSize);
    DSInfoStruct* ch = channel();
    int count;
    if (is_disk(ch)) {
        if (p->fSavesetHandle == nullptr || io.cpBuffer == nullptr || io.nSize < 0) {
            reply(p, "Saveset data file is not opened");
            WriteLog("%l0 Error reading data from saveset [%s]", p->szReplyMsg);
            return -1;
        }
        errno = 0;
        count = static_cast<int>(fread_unlocked(io.cpBuffer, 1, static_cast<size_t>(io.nSize), p->fSavesetHandle));
    } else {
        DsBackendAdapter* a = adapter_for(ch);
        if (a == nullptr) {
            no_adapter(p, "DS_Read_Data");
            return -1;
        }
        count = a->read_data(p, io.cpBuffer, io.nSize);
    }
    io.nBytesRead = count;
    if (count > 0 || (count == 0 && DS_feof(p))) {
        io.llBlock++;
        if (DS_feof(p)) {
            if (is_disk(ch) && g_recorded_size >= 0 && ftello(p->fSavesetHandle) != g_recorded_size) {
                std::snprintf(p->szReplyMsg, sizeof p->szReplyMsg,
                              "Saveset [%.256s] ends at %lld bytes, its backup recorded %" PRId64, p->szSavesetName,
                              static_cast<long long>(ftello(p->fSavesetHandle)), g_recorded_size);
                WriteLog("%l0 Error reading data from saveset [%s]", p->szReplyMsg);
                return -1;
            }
            io.bEof = 1;
            WriteLog("DS_Read_Data: EOF reached!");
            io.bIsStripped = DS_IsStripped(p);
            WriteLog(io.bIsStripped == 1 ? "DS_Read_Data: EOF: data already stripped!"
                                         : "DS_Read_Data: EOF: data must be stripped!");
        }
        p->sSavesetInfo.ullSavesetSize += static_cast<uint64_t>(count);
        WriteLog("%l4 DS_Read_Data: Successful. Bytes read [%d]", count);
        return 0;
    }
    if (is_disk(ch)) {
        reply_errno(p, errno != 0 ? errno : EIO);
        WriteLog("%l0 Error reading data from saveset [%s]", p->szReplyMsg);
    }
    errno = 0;
    return -1;
}

int DS_Move_Cursor(DSSavesetStruct* p) {
    sIO& io = p->strIOBuffer;
    DSInfoStruct* ch = channel();
    if (!is_disk(ch)) {
        DsBackendAdapter* a = adapter_for(ch);
        if (a == nullptr) {
            no_adapter(p, "DS_Move_Cursor");
            return -1;
        }
        return a->move_cursor(p, io.llBytesToSeek);
    }
    WriteLog("DS_Move_Cursor: Start.");
    WriteLog("DS_Move_Cursor: setting position to [%lld] from beginning of the file",
             static_cast<long long>(io.llBytesToSeek));
    if (g_recorded_size >= 0 && io.llBytesToSeek > g_recorded_size) {
        std::snprintf(p->szReplyMsg, sizeof p->szReplyMsg, "Position %lld lies beyond the recorded size %" PRId64
                      " of saveset [%.256s]", static_cast<long long>(io.llBytesToSeek), g_recorded_size, p->szSavesetName);
        WriteLog("%l0 Error moving cursor to position in saveset [%s]", p->szReplyMsg);
        return -1;
    }
    if (p->fSavesetHandle == nullptr || fseeko(p->fSavesetHandle, static_cast<off_t>(io.llBytesToSeek), SEEK_SET) != 0) {
        reply_errno(p, p->fSavesetHandle == nullptr ? EBADF : errno);
        WriteLog("%l0 Error moving cursor to position in saveset [%s]", p->szReplyMsg);
        errno = 0;
        return -1;
    }
    if (io.nSize > 0) io.llBlock = io.llBytesToSeek / io.nSize;
    WriteLog("DS_Move_Cursor: Successful.");
    return 0;
}

int DS_Close_Saveset(DSSavesetStruct* p) {
    WriteLog("DS_Close_Saveset: Start.");
    char human[64];
    szHumanReadable(human, sizeof human, static_cast<double>(p->sSavesetInfo.ullSavesetSize));
    WriteLog("%l3 DS_Close_Saveset: Closing saveset data file [%s] - processed data %llu (%s)", p->szFullDataFilePath,
             static_cast<unsigned long long>(p->sSavesetInfo.ullSavesetSize), human);
    int status = 0;
    DSInfoStruct* ch = channel();
    const bool write = p->eSvsAccess == WRITE;
    if (is_disk(ch) && p->fSavesetHandle != nullptr) {
        if (write) {
            if (std::fflush(p->fSavesetHandle) != 0) {
                status = errno;
                reply_errno(p, errno);
                WriteLog("%l0 DS_Close_Saveset: fflush returned error: %s", p->szReplyMsg);
            }
            WriteLog("DS_Close_Saveset: funlockfile(.)");
            funlockfile(p->fSavesetHandle);
            if (std::fclose(p->fSavesetHandle) != 0 && status == 0) {
                status = errno;
                reply_errno(p, errno);
            }
            p->fSavesetHandle = nullptr;
            WriteLog("%l3 DS_Close_Saveset: Saveset data file closed.");
            struct stat st;
            if (::stat(p->szFullDataFilePath, &st) != 0) {
                status = errno;
                reply_errno(p, errno);
                WriteLog("%l0 DS_Close_Saveset: stat %s returned error: %s", p->szFullDataFilePath, p->szReplyMsg);
            } else {
                WriteLog("DS_Close_Saveset: File size %lld bytes (written %llu)", static_cast<long long>(st.st_size),
                         static_cast<unsigned long long>(p->sSavesetInfo.ullSavesetSize));
                if (static_cast<uint64_t>(st.st_size) != p->sSavesetInfo.ullSavesetSize) {
                    status = 5;
                    std::snprintf(p->szReplyMsg, sizeof p->szReplyMsg, "File size %lld <> %llu for [%.400s]",
                                  static_cast<long long>(st.st_size),
                                  static_cast<unsigned long long>(p->sSavesetInfo.ullSavesetSize), p->szFullDataFilePath);
                    WriteLog("%l0 DS_Close_Saveset: %s", p->szReplyMsg);
                }
            }
        } else {
            WriteLog("DS_Close_Saveset: File [%s] - bytes read data %llu (%s)", p->szFullDataFilePath,
                     static_cast<unsigned long long>(p->sSavesetInfo.ullSavesetSize), human);
            WriteLog("%l3 DS_Close_Saveset: Saveset data file not closed - kept open for reuse.");
        }
    }
    if (write && p->sSavesetInfo.iInfoFile) {
        char now[21];
        local_time_text(now, sizeof now);
        if (is_disk(ch)) {
            if (p->fSavesetInfoFile != nullptr && afh_print(p->fSavesetInfoFile, "%s=%s\n", "STOP_TIME", now) < 0)
                g_pending.info_ok = false;
        } else {
            strlcpy(szInfoStopTime, now, sizeof szInfoStopTime);
        }
    }
    char tags[4096];
    DSBuildCloseTags(p, tags, sizeof tags);
    if (!is_disk(ch)) {
        DsBackendAdapter* a = adapter_for(ch);
        if (a == nullptr) {
            no_adapter(p, "DS_Close_Saveset");
            status = -1;
        } else {
            // A failed backup never ends its object: the store keeps what it had.
            const bool drop = write && (g_backup_failed || g_aborting.load());
            int rc = drop ? a->abort_saveset(p, tags) : a->close_saveset(p, tags);
            if (rc != 0 && status == 0) status = rc;
        }
    }
    if (write && is_disk(ch)) g_pending.closed_ok = status == 0 && g_pending.lock_fd >= 0;
    WriteLog(status == 0 ? "DS_Close_Saveset: Successful." : "DS_Close_Saveset: Error while closing");
    return status;
}

int DS_Write_Saveset_Trailer(DSSavesetStruct* p) {
    WriteLog("DS_Write_Saveset_Trailer: Start.");
    DSInfoStruct* ch = channel();
    if (is_disk(ch) && p->sSavesetInfo.iInfoFile && p->fSavesetInfoFile == nullptr) {
        WriteLog("%l1 DS_Write_Saveset_Trailer: Info file not opened, exit.");
        reply(p, "Saveset info file is not opened");
        release_pending(true);
        return -1;
    }
    if (is_disk(ch) && p->fSavesetInfoFile != nullptr) {
        WriteLog("%l3 DS_Write_Saveset_Trailer: Writing appropriate values to info file.");
        if (afh_print(p->fSavesetInfoFile, "%s=%lld\n", "SAVESET_SIZE",
                      static_cast<long long>(p->sSavesetInfo.ullSavesetSize)) < 0)
            g_pending.info_ok = false;
        WriteLog("DS_Write_Saveset_Trailer: Closing info file and exiting.");
        if (afh_close(p->fSavesetInfoFile) != 0) g_pending.info_ok = false;
        p->fSavesetInfoFile = nullptr;
    }
    if (DsBackendAdapter* a = adapter_for(ch); a != nullptr && a->finish_saveset(p, g_aborting.load()) != 0) {
        WriteLog("%l0 DS_Write_Saveset_Trailer: %s", p->szReplyMsg);
        return -1;
    }
    if (is_disk(ch) && g_pending.lock_fd >= 0) {
        // A failed close has already failed the backup.
        if (!g_pending.closed_ok || !g_pending.info_ok) {
            const bool closed_ok = g_pending.closed_ok;
            WriteLog("%l0 DS_Write_Saveset_Trailer: saveset [%s] is incomplete and is removed", p->szSavesetName);
            release_pending(true);
            if (!closed_ok) return 0;
            reply(p, "Saveset info file could not be written completely");
            return -1;
        }
        if (g_aborting.load()) {
            reply(p, "Backup aborted");
            WriteLog("%l0 DS_Write_Saveset_Trailer: saveset [%s] of an aborted backup is removed", p->szSavesetName);
            release_pending(true);
            return -1;
        }
        const bool published = publish_pending(p);
        release_pending(!published);
        if (!published) return -1;
    }
    WriteLog("DS_Write_Saveset_Trailer: Finish.");
    return 0;
}

// ---- the switch ----

namespace {
int vmq_missing(BCK_MESSAGE* m) {
    m->ReplyCode = eFAILURE;
    strlcpy(m->ReplyMsg, "Media server client not available in this worker", sizeof m->ReplyMsg);
    return -1;
}
void fail_with(BCK_MESSAGE* m, const DSSavesetStruct* p) {
    strlcpy(m->ReplyMsg, p->szReplyMsg, sizeof m->ReplyMsg);
    m->ReplyCode = eFAILURE;
}
}  // namespace

int open_saveset_common(BCK_MESSAGE* m) {
    if (m->un.OpenClose.Mode == WRITE) {
        char why[512] = "";
        if (!lock_saveset_name(m->un.OpenClose.SavesetName, why, sizeof why)) {
            WriteLog("%l0 open_saveset_common: %s", why);
            m->ReplyCode = eFAILURE;
            strlcpy(m->ReplyMsg, why, sizeof m->ReplyMsg);
            return -1;
        }
    }
    if (m->bDSInterface == 0) return g_vmq.open_saveset_in_VMQ ? g_vmq.open_saveset_in_VMQ(m) : vmq_missing(m);
    DSSavesetStruct* p = &g_saveset;
    _OpenClose& oc = m->un.OpenClose;
    strlcpy(p->szSavesetName, oc.SavesetName, sizeof p->szSavesetName);
    strlcpy(p->sSavesetInfo.szSavesetName, oc.SavesetName, sizeof p->sSavesetInfo.szSavesetName);
    p->eSvsAccess = oc.Mode;
    p->iDSID = static_cast<int32_t>(oc.Id);
    strlcpy(p->szTapeLabel, oc.TapeLabel, sizeof p->szTapeLabel);
    strlcpy(p->sSavesetInfo.szSvsInfo, oc.SavesetInfo, sizeof p->sSavesetInfo.szSvsInfo);
    WriteLog("before DS_Open_Saveset");
    if (DS_Open_Saveset(p) != 0) {
        WriteLog("%l2 after DS_Open_Saveset: call failed");
        fail_with(m, p);
        return -1;
    }
    WriteLog("after DS_Open_Saveset: succeeded, szTapeLabel=%s, strIOBuffer.nSize=%ld", p->szTapeLabel,
             static_cast<long>(p->strIOBuffer.nSize));
    strlcpy(oc.TapeLabel, p->szTapeLabel, sizeof oc.TapeLabel);
    oc.BlockSize = p->strIOBuffer.nSize + kBlockHeaderSize;
    m->ReplyCode = eOK;
    return 0;
}

int write_data_direct_common(BCK_MESSAGE* m) {
    if (m->bDSInterface == 0) {
        if (g_vmq.write_data_direct == nullptr) return vmq_missing(m);
        g_vmq.write_data_direct(m);
        return 0;
    }
    DSSavesetStruct* p = &g_saveset;
    _ReadWrite& rw = m->un.ReadWrite;
    p->strIOBuffer.cpBuffer = rw.pBuffer != nullptr ? rw.pBuffer + kBlockHeaderSize : nullptr;
    p->strIOBuffer.nBytesToWritten = rw.NumberOfBytesRead != 0 ? rw.NumberOfBytesRead : p->strIOBuffer.nSize;
    if (DS_Write_Data(p) != 0) {
        fail_with(m, p);
        return -1;
    }
    rw.TapeID = p->iDSID;
    rw.SegmentNumber = p->iDSID;
    m->ReplyCode = eOK;
    return 0;
}

int read_data_common(BCK_MESSAGE* m) {
    if (m->bDSInterface == 0) {
        if (g_vmq.read_data == nullptr) return vmq_missing(m);
        g_vmq.read_data(m);
        return 0;
    }
    DSSavesetStruct* p = &g_saveset;
    _ReadWrite& rw = m->un.ReadWrite;
    p->strIOBuffer.cpBuffer = rw.pBuffer != nullptr ? rw.pBuffer + kBlockHeaderSize : nullptr;
    if (DS_Read_Data(p) != 0) {
        fail_with(m, p);
        return -1;
    }
    rw.BlockNumber = static_cast<int32_t>(p->strIOBuffer.llBlock);
    rw.NumberOfBytesRead = p->strIOBuffer.nBytesRead > 0 ? p->strIOBuffer.nBytesRead + kBlockHeaderSize : 0;
    rw.TapeID = p->iDSID;
    rw.SegmentNumber = p->iDSID;
    m->ReplyCode = p->strIOBuffer.bEof == 1 ? (p->strIOBuffer.bIsStripped == 1 ? eEOD : eEOS) : eOK;
    return 0;
}

int move_tape_common(BCK_MESSAGE* m) {
    if (m->bDSInterface == 0) {
        if (g_vmq.move_tape == nullptr) return vmq_missing(m);
        g_vmq.move_tape(m);
        return m->ReplyCode == eOK ? 0 : -1;
    }
    DSSavesetStruct* p = &g_saveset;
    const uint64_t block = static_cast<uint64_t>(p->strIOBuffer.nSize) + kBlockHeaderSize;
    p->strIOBuffer.llBytesToSeek =
        static_cast<int64_t>((m->un.MoveTape.biBytesToSkip / block) * static_cast<uint64_t>(p->strIOBuffer.nSize));
    if (DS_Move_Cursor(p) != 0) {
        fail_with(m, p);
        return -1;
    }
    m->ReplyCode = eOK;
    return 0;
}

int close_saveset_common(BCK_MESSAGE* m) {
    m->un.OpenClose.llTotalSize = 0;
    m->un.OpenClose.llStoredSize = 0;
    if (m->bDSInterface == 0) return g_vmq.close_saveset_in_VMQ ? g_vmq.close_saveset_in_VMQ(m) : vmq_missing(m);
    DSSavesetStruct* p = &g_saveset;
    if (DS_Close_Saveset(p) != 0) {
        fail_with(m, p);
        return -1;
    }
    m->un.OpenClose.llTotalSize = p->llTotalSize;
    m->un.OpenClose.llStoredSize = p->llStoredSize;
    m->ReplyCode = eOK;
    return 0;
}

int write_tape_trailer_common(BCK_MESSAGE* m) {
    if (m->bDSInterface == 0) {
        const int rc = g_vmq.write_tape_trailer_to_VMQ ? g_vmq.write_tape_trailer_to_VMQ(m) : vmq_missing(m);
        release_name_lock();
        return rc;
    }
    DSSavesetStruct* p = &g_saveset;
    if (DS_Write_Saveset_Trailer(p) != 0)
        fail_with(m, p);
    else
        m->ReplyCode = eOK;
    release_name_lock();
    return 0;
}

int get_back_message_common(BCK_MESSAGE* m) {
    if (m->bDSInterface == 0) {
        if (g_vmq.get_back_message == nullptr) return vmq_missing(m);
        g_vmq.get_back_message(m);
    }
    return m->bDSInterface;
}
