// The disk store's adapter: data and info files, their work names while a backup runs,
// the lock of a saveset name in its directory, and the checks that only a completed
// backup is restored, and only with the bytes it wrote.
#include "ktpd/datastore/ds_disk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/file_publish.hpp"
#include "common/os_helpers.hpp"
#include "common/seams.hpp"
#include "common/strings.hpp"
#include "common/text_util.hpp"
#include "common/write_log.hpp"
#include "ktpd/datastore/ds_interface.hpp"
#include "ktpd/datastore/ds_state.hpp"
#include "ktpd/records/ktpd_settings.hpp"
#include "ktpd/records/safe_name.hpp"

namespace {

// The file-handle layer: installed once at start-up, process-wide.
DsAfhCalls g_afh;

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

void reply(DSSavesetStruct* p, const char* text) { strlcpy(p->szReplyMsg, text, sizeof p->szReplyMsg); }

// The reply is the system's bare text (the client never learns the store's paths); the
// log line names the saveset and the file it concerns (the saveset's data file when no
// other is named).
void reply_errno(DSSavesetStruct* p, int err, const std::string& file = {}) {
    const std::string& f = file.empty() ? std::string(p->szFullDataFilePath) : file;
    strlcpy(p->szReplyMsg, std::strerror(err), sizeof p->szReplyMsg);
    WriteLog("%l0 %s (saveset [%s], file [%s])", p->szReplyMsg, p->szSavesetName, f.c_str());
}

// A lock that could not be had for a system reason: the reason is the system's text, the
// log line names the saveset and the lock file.
void name_lock_error(char* why, size_t why_size, int err, const char* name, const std::string& path) {
    strlcpy(why, std::strerror(err), why_size);
    WriteLog("%l0 %s (saveset [%s], file [%s])", why, name, path.c_str());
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
// Never read through a link at the info file's name (errno ELOOP tells it).
int64_t recorded_size(const std::string& info_path) {
    FILE* f = open_stored_file(info_path);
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

// The stdio buffer of the saveset data file. glibc ignores the size given to setvbuf
// without a buffer, so the layer supplies one. It is never freed while a handle may use
// it: the open handle is always closed before a new buffer replaces it, and at exit
// stdio flushes open streams after static destructors have run, so it has none.
// Above 128 KiB a buffer only slows the file down: each write() of it copies more than
// the CPU caches hold, and the page cache takes large writes more slowly than 128 KiB
// ones. A whole number of pages keeps every write aligned in the file.
constexpr size_t kMaxDataFileBuffer = 131072;
// One buffer for the process's data files, as stdio may use it until exit: process-wide.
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

// A disk saveset being written: its files carry hidden work names until the backup
// completes, so a failing backup never replaces a good saveset of the same name, and a
// lock on the name keeps a second backup of it out while this one runs.
struct PendingSaveset {
    std::string data_work, data_path, info_work, info_path;
    int lock_fd = -1;
    std::string lock_path;
    bool closed_ok = false;
    bool info_ok = true;
};

class DiskStore final : public DsBackendAdapter {
public:
    bool reuse_open(DsTransferState& ds) override {
        DSSavesetStruct* p = &ds.saveset.svs;
        if (p->eSvsAccess == WRITE || p->fSavesetHandle == nullptr) return false;
        WriteLog("DS_Open_Saveset: DISK with READ access: check old saveset [%s] == new [%s]", old_name_.c_str(),
                 p->szSavesetName);
        if (old_name_ != p->szSavesetName) return false;
        WriteLog("DS_Open_Saveset: Reuse file handle for saveset [%s] - file position %llu", p->szSavesetName,
                 static_cast<unsigned long long>(ftello(p->fSavesetHandle)));
        fseeko(p->fSavesetHandle, 0, SEEK_SET);
        return true;
    }

    int open_saveset(DsTransferState& ds, const char* /*cpTags*/) override {
        DSSavesetStruct* p = &ds.saveset.svs;
        const bool write = p->eSvsAccess == WRITE;
        const std::string data_path = p->szFullDataFilePath;
        const std::string info_path = p->szFullInfoFilePath;
        WriteLog("DS_Open_Saveset: Opening saveset data file [%s] with mode [%s]", data_path.c_str(),
                 write ? "wb" : "rb");
        close_old_read_handle(p);
        if (!(write ? open_for_backup(p, data_path, info_path) : open_for_restore(p, data_path, info_path))) return -1;
        WriteLog("%l3 DS_Open_Saveset: Saveset data file [%s] is accessible.", data_path.c_str());
        set_buffer(p, ds.channel.entry, data_path);
        if (write) {
            WriteLog("DS_Open_Saveset: flockfile( [%s] )", data_path.c_str());
            flockfile(p->fSavesetHandle);
            old_name_.clear();
        } else {
            old_name_ = p->szSavesetName;
            WriteLog("DS_Open_Saveset: remember [%s] )", old_name_.c_str());
        }
        if (write && p->sSavesetInfo.iInfoFile && !open_info_file(ds.saveset, info_path)) return -1;
        if (write) {
            // While a backup runs, its files are the work files.
            strlcpy(p->szFullDataFilePath, pending_.data_work.c_str(), sizeof p->szFullDataFilePath);
            if (p->sSavesetInfo.iInfoFile)
                strlcpy(p->szFullInfoFilePath, pending_.info_work.c_str(), sizeof p->szFullInfoFilePath);
        }
        return 0;
    }

    int write_data(DsTransferState& ds, const char* cpBuffer, int nBytes) override {
        DSSavesetStruct* p = &ds.saveset.svs;
        WriteLog("%l5 bytes to write [%d]", nBytes);
        if (p->fSavesetHandle == nullptr || nBytes < 0 || (cpBuffer == nullptr && nBytes > 0)) {
            reply(p, "Saveset data file is not opened");
            WriteLog("%l0 DS_Write_Data_Backend: %s", p->szReplyMsg);
            return -1;
        }
        const size_t n = fwrite_unlocked(cpBuffer, 1, static_cast<size_t>(nBytes), p->fSavesetHandle);
        if (n == static_cast<size_t>(nBytes)) {
            p->sSavesetInfo.ullSavesetSize += n;
            return static_cast<int>(n);
        }
        const int err = errno != 0 ? errno : EIO;
        reply_errno(p, err);
        WriteLog("%l0 DS_Write_Data_Backend: Error writing data to saveset (written %d < to_write %d) [%s]",
                 static_cast<int>(n), nBytes, p->szReplyMsg);
        errno = 0;
        return 0;
    }

    int read_data(DsTransferState& ds, char* cpBuffer, int nBytes) override {
        DSSavesetStruct* p = &ds.saveset.svs;
        if (p->fSavesetHandle == nullptr || cpBuffer == nullptr || nBytes < 0) {
            reply(p, "Saveset data file is not opened");
            WriteLog("%l0 Error reading data from saveset [%s]", p->szReplyMsg);
            return -1;
        }
        errno = 0;
        const int count = static_cast<int>(fread_unlocked(cpBuffer, 1, static_cast<size_t>(nBytes), p->fSavesetHandle));
        if (count == 0 && !std::feof(p->fSavesetHandle)) {
            reply_errno(p, errno != 0 ? errno : EIO);
            WriteLog("%l0 Error reading data from saveset [%s]", p->szReplyMsg);
            errno = 0;
            return -1;
        }
        // The end of the file is the end of the saveset only where its backup recorded it.
        if (std::feof(p->fSavesetHandle) && recorded_size_ >= 0 && ftello(p->fSavesetHandle) != recorded_size_) {
            std::snprintf(p->szReplyMsg, sizeof p->szReplyMsg,
                          "Saveset [%.256s] ends at %lld bytes, its backup recorded %" PRId64, p->szSavesetName,
                          static_cast<long long>(ftello(p->fSavesetHandle)), recorded_size_);
            WriteLog("%l0 Error reading data from saveset [%s]", p->szReplyMsg);
            return -1;
        }
        return count;
    }

    int move_cursor(DsTransferState& ds, int64_t llOffset) override {
        DSSavesetStruct* p = &ds.saveset.svs;
        sIO& io = p->strIOBuffer;
        WriteLog("DS_Move_Cursor: Start.");
        WriteLog("DS_Move_Cursor: setting position to [%lld] from beginning of the file",
                 static_cast<long long>(llOffset));
        if (recorded_size_ >= 0 && llOffset > recorded_size_) {
            std::snprintf(p->szReplyMsg, sizeof p->szReplyMsg,
                          "Position %lld lies beyond the recorded size %" PRId64 " of saveset [%.256s]",
                          static_cast<long long>(llOffset), recorded_size_, p->szSavesetName);
            WriteLog("%l0 Error moving cursor to position in saveset [%s]", p->szReplyMsg);
            return -1;
        }
        if (p->fSavesetHandle == nullptr || fseeko(p->fSavesetHandle, static_cast<off_t>(llOffset), SEEK_SET) != 0) {
            reply_errno(p, p->fSavesetHandle == nullptr ? EBADF : errno);
            WriteLog("%l0 Error moving cursor to position in saveset [%s]", p->szReplyMsg);
            errno = 0;
            return -1;
        }
        if (io.nSize > 0) io.llBlock = llOffset / io.nSize;
        WriteLog("DS_Move_Cursor: Successful.");
        return 0;
    }

    int feof(DsTransferState& ds) override {
        FILE* f = ds.saveset.svs.fSavesetHandle;
        return f == nullptr ? 1 : std::feof(f);
    }

    int is_stripped(DsTransferState& ds) override {
        DSSavesetStruct* p = &ds.saveset.svs;
        int stripped = 1;
        FILE* f = open_stored_file(p->szFullInfoFilePath);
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

    // A restore keeps its handle open for the next restore of the saveset; a backup
    // closes its data file, checks its size and writes the info file's STOP_TIME.
    int close_saveset(DsTransferState& ds, const char* /*cpTags*/) override {
        DSSavesetStruct* p = &ds.saveset.svs;
        const bool write = p->eSvsAccess == WRITE;
        int status = 0;
        if (p->fSavesetHandle != nullptr) status = write ? close_data_file(p) : keep_read_handle(p);
        if (write && p->sSavesetInfo.iInfoFile && p->fSavesetInfoFile != nullptr) {
            char now[21];
            ds_local_time_text(now, sizeof now);
            if (afh_print(p->fSavesetInfoFile, "%s=%s\n", "STOP_TIME", now) < 0) pending_.info_ok = false;
        }
        if (write) pending_.closed_ok = status == 0 && pending_.lock_fd >= 0;
        return status;
    }

    // The info file's last line, then the saveset's files take their names, only when
    // everything was written and the transfer is not being aborted.
    int finish_saveset(DsTransferState& ds, bool aborted) override {
        DSSavesetStruct* p = &ds.saveset.svs;
        if (p->sSavesetInfo.iInfoFile && p->fSavesetInfoFile == nullptr) {
            WriteLog("%l1 DS_Write_Saveset_Trailer: Info file not opened, exit.");
            reply(p, "Saveset info file is not opened");
            release_pending(true);
            return -1;
        }
        if (p->fSavesetInfoFile != nullptr) {
            WriteLog("%l3 DS_Write_Saveset_Trailer: Writing appropriate values to info file.");
            if (afh_print(p->fSavesetInfoFile, "%s=%lld\n", "SAVESET_SIZE",
                          static_cast<long long>(p->sSavesetInfo.ullSavesetSize)) < 0)
                pending_.info_ok = false;
            WriteLog("DS_Write_Saveset_Trailer: Closing info file and exiting.");
            if (afh_close(p->fSavesetInfoFile) != 0) pending_.info_ok = false;
            p->fSavesetInfoFile = nullptr;
        }
        if (pending_.lock_fd < 0) return 0;
        // A failed close has already failed the backup.
        if (!pending_.closed_ok || !pending_.info_ok) {
            const bool closed_ok = pending_.closed_ok;
            WriteLog("%l0 DS_Write_Saveset_Trailer: saveset [%s] is incomplete and is removed", p->szSavesetName);
            release_pending(true);
            if (!closed_ok) return 0;
            reply(p, "Saveset info file could not be written completely");
            return -1;
        }
        if (aborted) {
            reply(p, "Backup aborted");
            WriteLog("%l0 DS_Write_Saveset_Trailer: saveset [%s] of an aborted backup is removed", p->szSavesetName);
            release_pending(true);
            return -1;
        }
        stage_pending(ds);
        return 0;
    }

    void discard_saveset(DsTransferState& ds) override {
        DSSavesetStruct* p = &ds.saveset.svs;
        if (pending_.lock_fd < 0) return;
        WriteLog("%l1 Backup of saveset [%s] failed: its work files are removed", p->szSavesetName);
        if (p->fSavesetInfoFile != nullptr) afh_close(p->fSavesetInfoFile);
        p->fSavesetInfoFile = nullptr;
        if (p->fSavesetHandle != nullptr && p->eSvsAccess == WRITE) {
            funlockfile(p->fSavesetHandle);
            std::fclose(p->fSavesetHandle);
            p->fSavesetHandle = nullptr;
        }
        release_pending(true);
        // The name is free again with the work files gone.
        ds_release_name_lock(ds.saveset);
    }

    // The measure counts what is on disk, so buffered data goes there first.
    int64_t available_space(DsTransferState& ds) override {
        DSSavesetStruct* p = &ds.saveset.svs;
        if (p->fSavesetHandle != nullptr) fflush_unlocked(p->fSavesetHandle);
        return DsBackendAdapter::available_space(ds);
    }

    // Also closes the files of the layer's saveset, whichever store it was in.
    void reset_process_state(DsTransferState& ds) override {
        DSSavesetStruct* p = &ds.saveset.svs;
        if (p->fSavesetHandle != nullptr) std::fclose(p->fSavesetHandle);
        if (p->fSavesetInfoFile != nullptr) afh_close(p->fSavesetInfoFile);
        p->fSavesetHandle = nullptr;
        p->fSavesetInfoFile = nullptr;
        release_pending(false);
        recorded_size_ = -1;
        old_name_.clear();
    }

    DsAfhCalls set_afh(const DsAfhCalls& calls) { return std::exchange(g_afh, calls); }

private:
    // The backup's work files in the saveset's directory, under the lock of its name.
    bool open_for_backup(DSSavesetStruct* p, const std::string& data_path, const std::string& info_path) {
        const std::string base = data_path.substr(0, data_path.rfind('/') + 1);
        const std::string data_suffix = p->sSavesetInfo.iInfoFile ? ".data" : "";
        release_pending(false);
        if (!lock_saveset(p, base)) {
            WriteLog("%l0 Error while opening saveset data file [%s]", p->szReplyMsg);
            return false;
        }
        // The lock is ours: work files of the name are left by backups that were
        // killed, whichever kind (with or without info file) they were.
        for (const char* tail : {"", ".data", ".info"}) ::unlink((base + ".part-" + p->szSavesetName + tail).c_str());
        sweep_directory(base, p->szSavesetName);
        pending_.data_path = data_path;
        pending_.data_work = base + ".part-" + p->szSavesetName + data_suffix;
        if (p->sSavesetInfo.iInfoFile) {
            pending_.info_path = info_path;
            pending_.info_work = base + ".part-" + p->szSavesetName + ".info";
        }
        p->fSavesetHandle = create_work_file(pending_.data_work);
        recorded_size_ = -1;
        if (p->fSavesetHandle != nullptr) return true;
        data_file_failed(p, pending_.data_work, data_path);
        release_pending(false);
        return false;
    }

    // A stored saveset; one with an info file only when its backup completed, and only
    // with the size it recorded.
    bool open_for_restore(DSSavesetStruct* p, const std::string& data_path, const std::string& info_path) {
        p->fSavesetHandle = open_stored_file(data_path);
        if (p->fSavesetHandle == nullptr) {
            data_file_failed(p, data_path, data_path);
            return false;
        }
        recorded_size_ = -1;
        if (!p->sSavesetInfo.iInfoFile) return true;
        errno = 0;
        recorded_size_ = recorded_size(info_path);
        const bool info_linked = recorded_size_ < 0 && errno == ELOOP;
        struct stat st {};
        const bool stat_ok = ::fstat(fileno(p->fSavesetHandle), &st) == 0;
        if (info_linked)
            reply_errno(p, ELOOP, info_path);
        else if (recorded_size_ < 0)
            std::snprintf(p->szReplyMsg, sizeof p->szReplyMsg,
                          "Saveset [%.256s] is incomplete: its backup did not complete", p->szSavesetName);
        else if (!stat_ok || st.st_size != recorded_size_)
            std::snprintf(p->szReplyMsg, sizeof p->szReplyMsg,
                          "Saveset [%.256s] holds %lld bytes, its backup recorded %" PRId64, p->szSavesetName,
                          static_cast<long long>(st.st_size), recorded_size_);
        if (recorded_size_ >= 0 && stat_ok && st.st_size == recorded_size_) return true;
        WriteLog("%l0 DS_Open_Saveset: %s", p->szReplyMsg);
        std::fclose(p->fSavesetHandle);
        p->fSavesetHandle = nullptr;
        recorded_size_ = -1;
        return false;
    }

    void data_file_failed(DSSavesetStruct* p, const std::string& file, const std::string& data_path) {
        reply_errno(p, errno, file);
        WriteLog("%l0 Error while opening saveset data file [%s]", p->szReplyMsg);
        WriteLog("%l0 Data file [%s] for saveset [%s] is not accessible", data_path.c_str(), p->szSavesetName);
        errno = 0;
    }

    void set_buffer(DSSavesetStruct* p, const DSInfoStruct* ch, const std::string& data_path) {
        const long vbufsize = ch != nullptr ? static_cast<long>(ch->lVbufsize) : 0;
        if (vbufsize <= 0) {
            WriteLog("%l3 Got VBUFSIZE=%ld so do not use setvbuf()", vbufsize);
            return;
        }
        WriteLog("%l3 setvbuf( %ld ) for [%s]", vbufsize, data_path.c_str());
        size_t size = std::min(static_cast<size_t>(vbufsize) + 8, kMaxDataFileBuffer);
        // A restore reads one block's data a call: with a buffer no larger than that,
        // stdio reads each block straight into the caller's buffer instead of copying it
        // out of its own (about 7 % of the worker's CPU on a restore).
        if (p->eSvsAccess != WRITE) size = std::min(size, static_cast<size_t>(kDsDataPerBlock));
        char* buf = data_file_buffer(size);
        if (buf == nullptr || std::setvbuf(p->fSavesetHandle, buf, _IOFBF, size) != 0)
            WriteLog("%l1 setvbuf( %ld ) failed, default buffering for [%s]", vbufsize, data_path.c_str());
    }

    // The info file under its work name, with the lines that describe the saveset.
    bool open_info_file(DsSavesetState& s, const std::string& info_path) {
        DSSavesetStruct* p = &s.svs;
        WriteLog("DS_Open_Saveset: opening saveset info file [%s] with mode [%s]", info_path.c_str(), "w");
        if (p->fSavesetInfoFile != nullptr) afh_close(p->fSavesetInfoFile);
        // A planted link at the work name is removed, never followed.
        ::unlink(pending_.info_work.c_str());
        p->fSavesetInfoFile = afh_open(pending_.info_work.c_str(), "w");
        if (p->fSavesetInfoFile == nullptr) {
            reply_errno(p, errno, pending_.info_work);
            WriteLog("%l0 Error while opening saveset info file [%s]", p->szReplyMsg);
            WriteLog("%l0 Info file [%s] for saveset [%s] is not accessible", info_path.c_str(), p->szSavesetName);
            std::fclose(p->fSavesetHandle);
            p->fSavesetHandle = nullptr;
            release_pending(true);
            errno = 0;
            return false;
        }
        WriteLog("%l3 DS_Open_Saveset: Saveset info file [%s] is accessible.", info_path.c_str());
        const sSvsInf& i = p->sSavesetInfo;
        void* f = p->fSavesetInfoFile;
        bool ok = afh_print(f, "%s=%s\n", "START_TIME", s.start_time) >= 0;
        ok = afh_print(f, "%s=%s\n", "VERSION", info_value(i.szVersion).c_str()) >= 0 && ok;
        ok = afh_print(f, "%s=%s\n", "SAVESET_NAME", info_value(i.szSavesetName).c_str()) >= 0 && ok;
        ok = afh_print(f, "%s=%s\n", "SAVESET_INFO", info_value(i.szSvsInfo).c_str()) >= 0 && ok;
        ok = afh_print(f, "%s=%s\n", "SAVESET_FORMAT", info_value(i.szSvsFormat).c_str()) >= 0 && ok;
        ok = afh_print(f, "%s=%d\n", "IS_STRIPPED", 1) >= 0 && ok;
        pending_.info_ok = afh_flush(f) == 0 && ok;
        return true;
    }

    int close_data_file(DSSavesetStruct* p) {
        int status = 0;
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
            return status;
        }
        WriteLog("DS_Close_Saveset: File size %lld bytes (written %llu)", static_cast<long long>(st.st_size),
                 static_cast<unsigned long long>(p->sSavesetInfo.ullSavesetSize));
        if (static_cast<uint64_t>(st.st_size) != p->sSavesetInfo.ullSavesetSize) {
            status = 5;
            std::snprintf(p->szReplyMsg, sizeof p->szReplyMsg, "File size %lld <> %llu for [%.400s]",
                          static_cast<long long>(st.st_size),
                          static_cast<unsigned long long>(p->sSavesetInfo.ullSavesetSize), p->szFullDataFilePath);
            WriteLog("%l0 DS_Close_Saveset: %s", p->szReplyMsg);
        }
        return status;
    }

    int keep_read_handle(DSSavesetStruct* p) {
        char human[64];
        szHumanReadable(human, sizeof human, static_cast<double>(p->sSavesetInfo.ullSavesetSize));
        WriteLog("DS_Close_Saveset: File [%s] - bytes read data %llu (%s)", p->szFullDataFilePath,
                 static_cast<unsigned long long>(p->sSavesetInfo.ullSavesetSize), human);
        WriteLog("%l3 DS_Close_Saveset: Saveset data file not closed - kept open for reuse.");
        return 0;
    }

    void close_old_read_handle(DSSavesetStruct* p) {
        if (p->fSavesetHandle == nullptr) return;
        WriteLog("%l0 Delayed close of file handle for saveset [%s]", old_name_.c_str());
        std::fclose(p->fSavesetHandle);
        p->fSavesetHandle = nullptr;
        old_name_.clear();
    }

    // The lock of a saveset name in its directory, held until the backup ends (or the
    // process does).
    bool lock_saveset(DSSavesetStruct* p, const std::string& dir) {
        const int fd = ds_take_name_lock(dir + ".lock-" + p->szSavesetName, p->szSavesetName, p->szReplyMsg,
                                         sizeof p->szReplyMsg);
        if (fd < 0) return false;
        pending_.lock_fd = fd;
        pending_.lock_path = dir + ".lock-" + p->szSavesetName;
        return true;
    }

    void release_pending(bool remove_work_files) {
        if (remove_work_files) {
            if (!pending_.data_work.empty()) ::unlink(pending_.data_work.c_str());
            if (!pending_.info_work.empty()) ::unlink(pending_.info_work.c_str());
        }
        ds_release_lock_file(pending_.lock_fd, pending_.lock_path);
        pending_ = PendingSaveset{};
    }

    // The completed saveset's files take their names with its side files, in one step:
    // the data first, so that the info file under the real name always describes data
    // that is complete. The directory's lock is held until they have.
    void stage_pending(DsTransferState& ds) {
        DSSavesetStruct* p = &ds.saveset.svs;
        std::vector<kx::FileMove> moves = {{pending_.data_work, pending_.data_path}};
        if (!pending_.info_work.empty()) moves.push_back({pending_.info_work, pending_.info_path});
        // Before the side files, which describe the data.
        std::vector<kx::FileMove>& staged = ds.saveset.staged;
        staged.insert(staged.begin(), moves.begin(), moves.end());
        ds.saveset.store_files_staged = true;
        ds_release_lock_file(ds.saveset.store_lock_fd, ds.saveset.store_lock_path);
        ds.saveset.store_lock_fd = std::exchange(pending_.lock_fd, -1);
        ds.saveset.store_lock_path = std::move(pending_.lock_path);
        strlcpy(p->szFullDataFilePath, pending_.data_path.c_str(), sizeof p->szFullDataFilePath);
        strlcpy(p->szFullInfoFilePath, pending_.info_path.c_str(), sizeof p->szFullInfoFilePath);
        pending_ = PendingSaveset{};
    }

    // Work and lock files in the saveset's directory of other names whose backups are
    // gone (killed): removed once their names' locks are had.
    static void sweep_directory(const std::string& base, const char* own) {
        DIR* d = ::opendir(base.empty() ? "." : base.c_str());
        if (d == nullptr) return;
        std::vector<std::string> names;
        while (const dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n.rfind(".part-", 0) == 0)
                n.erase(0, 6);
            else if (n.rfind(".lock-", 0) == 0)
                n.erase(0, 6);
            else
                continue;
            for (const char* tail : {".data", ".info"})
                if (n.size() > std::strlen(tail) && n.compare(n.size() - std::strlen(tail), std::string::npos, tail) == 0)
                    n.erase(n.size() - std::strlen(tail));
            if (!n.empty() && n != own && ds_safe_file_name(n.c_str(), false)) names.push_back(n);
        }
        ::closedir(d);
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        struct Arg {
            const std::string* base;
        } arg{&base};
        for (const std::string& n : names)
            ds_sweep_name(
                n.c_str(),
                [](const char* name, void* a) {
                    const std::string& dir = *static_cast<Arg*>(a)->base;
                    char why[512];
                    std::string lock = dir + ".lock-" + name;
                    int fd = ds_take_name_lock(lock, name, why, sizeof why);
                    if (fd < 0) return;
                    for (const char* tail : {"", ".data", ".info"})
                        ::unlink((dir + ".part-" + name + tail).c_str());
                    ds_release_lock_file(fd, lock);
                },
                &arg);
    }

    PendingSaveset pending_;
    // The size the completed backup of the saveset open for reading recorded; -1 unknown.
    int64_t recorded_size_ = -1;
    // The saveset whose data file stays open for the next restore of it.
    std::string old_name_;
};

// The disk store's adapter, put into its row of the kind table: process-wide.
DiskStore g_disk;

}  // namespace

DsBackendAdapter* ds_disk_adapter() { return &g_disk; }

DsAfhCalls ds_set_afh_calls(const DsAfhCalls& calls) { return g_disk.set_afh(calls); }

bool ds_safe_file_name(const char* s, bool may_be_empty) { return ktpd_unsafe_name(s, may_be_empty) == nullptr; }

void ds_local_time_text(char* out, size_t size) {
    if (!kx::local_time_text(kx::clock_now(), out, size) && size > 0) out[0] = '\0';
}

int ds_take_name_lock(const std::string& path, const char* name, char* why, size_t why_size) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0660);
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                // Its owner removes a lock file while it holds it: the file locked must
                // still be the one at the name, or the lock is taken again.
                struct stat now {};
                if (::lstat(path.c_str(), &now) == 0 && now.st_ino == st.st_ino && now.st_dev == st.st_dev)
                    return fd;
                ::close(fd);
                continue;
            }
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
        if (err == ENOENT && attempt > 0) continue;  // removed by its owner meanwhile
        name_lock_error(why, why_size, err, name, path);
        return -1;
    }
    name_lock_error(why, why_size, EINVAL, name, path);
    return -1;
}

void ds_release_lock_file(int& fd, std::string& path) {
    if (fd >= 0) {
        struct stat held {}, at {};
        // Removed while it is held, so that nobody takes it in between.
        if (!path.empty() && ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &at) == 0 &&
            held.st_ino == at.st_ino && held.st_dev == at.st_dev)
            ::unlink(path.c_str());
        ::close(fd);
    }
    fd = -1;
    path.clear();
}

void ds_release_name_lock(DsSavesetState& s) {
    ds_release_lock_file(s.name_lock_fd, s.name_lock_path);
    s.media_server = false;
}

// Listing files are named by the saveset name alone, so the name lock is too. It
// lives in the installation's work directory, which exists whatever the store.
std::string ds_name_lock_dir() {
    const char* work = get_working_dir(nullptr);
    if (work == nullptr || work[0] == '\0') return "";
    struct stat st {};
    const std::string ktpd = std::string(work) + "/ktpd";
    if (::stat(ktpd.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ktpd;
    if (::stat(work, &st) == 0 && S_ISDIR(st.st_mode)) return work;
    return "";
}

// Where a backup of the name keeps the journal of its publication (beside its lock).
std::string ds_journal_of(const std::string& dir, const char* name) { return dir + "/.part-" + name + ".commit"; }

// A publication of the name that did not complete, completed under the name's lock.
bool ds_complete_under_lock(const std::string& dir, const char* name, char* why, size_t why_size, DsAsk ask) {
    bool found = false;
    std::string step;
    const int err = kx::complete_publication(ds_journal_of(dir, name), &found, &step);
    if (found && err == 0) WriteLog("%l1 Saveset [%s]: the publication of its last backup was completed", name);
    if (err == 0) return ds_complete_prepared(dir, name, found, ask, why, why_size);
    std::snprintf(why, why_size, "Saveset [%.256s] cannot be completed after its last backup (%.600s: %s)", name,
                  step.c_str(), std::strerror(err));
    WriteLog("%l0 %s", why);
    return false;
}

void ds_sweep_name(const char* name, void (*remove)(const char* name, void* arg), void* arg) {
    const std::string dir = ds_name_lock_dir();
    if (dir.empty() || !ds_safe_file_name(name, false)) return;
    std::string path = dir + "/.lock-" + name;
    char why[1024];
    int fd = ds_take_name_lock(path, name, why, sizeof why);
    if (fd < 0) return;
    if (ds_complete_under_lock(dir, name, why, sizeof why) && remove != nullptr) remove(name, arg);
    ds_release_lock_file(fd, path);
}

// ---- the prepared journal of a store that takes the saveset in at its close ----
// Written before the close: the store to ask, the object and close tags that tell the new
// saveset in it, how the listing ends, and the side files' moves (ds_saveset.cpp).

namespace {

constexpr const char kPreparedHead[] = "kx-prepared 1\n";
constexpr const char kPreparedEnd[] = "end\n";

void put(std::string& text, const char* key, const std::string& value) {
    text += key;
    text += '\0';
    text += value;
    text += '\0';
}

// 0, or the system error number of a file that cannot be read.
int read_text(const std::string& path, std::string* text) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno != 0 ? errno : EIO;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int err = n == 0 ? 0 : (errno != 0 ? errno : EIO);
            ::close(fd);
            return err;
        }
        text->append(buf, static_cast<size_t>(n));
        if (text->size() > (1u << 20)) {
            ::close(fd);
            return 0;  // longer than any journal written whole
        }
    }
}

// False for a journal not written whole: its backup was stopped before the close.
bool parse_prepared(const std::string& text, DsPreparedRecord* out) {
    const size_t head = sizeof kPreparedHead - 1, end = sizeof kPreparedEnd - 1;
    if (text.size() < head + end || text.compare(0, head, kPreparedHead) != 0 ||
        text.compare(text.size() - end, end, kPreparedEnd) != 0)
        return false;
    size_t at = head;
    const size_t stop = text.size() - end;
    std::string from;
    while (at < stop) {
        const size_t a = text.find('\0', at);
        if (a == std::string::npos || a >= stop) return false;
        const size_t b = text.find('\0', a + 1);
        if (b == std::string::npos || b >= stop) return false;
        const std::string key = text.substr(at, a - at), value = text.substr(a + 1, b - a - 1);
        at = b + 1;
        if (key == "device") out->device = value;
        else if (key == "object") out->object = value;
        else if (key == "tags") out->tags = value;
        else if (key == "lis") out->lis.path = value;
        else if (key == "lis_size") out->lis.size = std::strtoll(value.c_str(), nullptr, 10);
        else if (key == "lis_head") out->lis.head = value;
        else if (key == "lis_tail") out->lis.tail = value;
        else if (key == "lis_trailer") out->lis.trailer = value;
        else if (key == "medium") {
            // "<id> <payload bytes> <adler32> <label>" of the medium a stream ended on.
            unsigned long long id = 0, bytes = 0, sum = 0;
            int used = 0;
            if (std::sscanf(value.c_str(), "%llu %llu %llu %n", &id, &bytes, &sum, &used) < 3 || used == 0) return false;
            out->lis.spanned = true;
            out->lis.medium_id = static_cast<unsigned>(id);
            out->lis.part_bytes = bytes;
            out->lis.part_sum = static_cast<uint32_t>(sum);
            out->lis.medium_label = value.substr(static_cast<size_t>(used));
        }
        else if (key == "from") from = value;
        else if (key == "to" && !from.empty()) out->moves.push_back({std::exchange(from, std::string()), value});
        else return false;
    }
    return !out->object.empty() && !out->tags.empty();
}

// The listing of a saveset its store holds ends with its trailer: the one its backup
// wrote after the close when it is there whole, else the one the journal recorded.
int finish_listing(const DsPreparedListing& lis, std::string* step) {
    if (lis.path.empty() || lis.size < 0) return 0;
    const int fd = ::open(lis.path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return 0;  // moved already
        *step = "open [" + lis.path + "]";
        return errno != 0 ? errno : EIO;
    }
    struct stat st {};
    int err = ::fstat(fd, &st) == 0 ? 0 : errno;
    std::string tail;
    if (err == 0 && st.st_size < lis.size) err = EINVAL;
    if (err == 0 && st.st_size > lis.size) {
        tail.resize(static_cast<size_t>(st.st_size - lis.size));
        if (::pread(fd, tail.data(), tail.size(), lis.size) != static_cast<ssize_t>(tail.size())) err = EIO;
    }
    const std::string begins = "\n" + lis.head, ends = lis.tail + "\n";
    const bool whole = tail.size() > begins.size() + ends.size() && tail.compare(0, begins.size(), begins) == 0 &&
                       tail.compare(tail.size() - ends.size(), ends.size(), ends) == 0 &&
                       tail.find('\n', 1) == tail.size() - 1;
    if (err == 0 && !whole) {
        const std::string text = "\n" + lis.trailer + "\n";
        if (::ftruncate(fd, lis.size) != 0 ||
            ::pwrite(fd, text.data(), text.size(), lis.size) != static_cast<ssize_t>(text.size()) || ::fsync(fd) != 0)
            err = errno != 0 ? errno : EIO;
        else
            WriteLog("%l1 Listing [%s] takes the trailer its backup recorded before the close", lis.path.c_str());
    }
    ::close(fd);
    if (err != 0) *step = "trailer of [" + lis.path + "]";
    return err;
}

// A device's store: its name without the "+" that picks the low-bandwidth road.
std::string store_of(const char* device) {
    std::string d = device;
    if (!d.empty() && d.back() == '+') d.pop_back();
    return d;
}

}  // namespace

std::string ds_prepared_of(const std::string& dir, const char* name) { return ds_journal_of(dir, name) + "-prep"; }

int ds_write_prepared(const std::string& path, const DsPreparedRecord& rec) {
    std::string text = kPreparedHead;
    put(text, "device", store_of(rec.device.c_str()));
    put(text, "object", rec.object);
    put(text, "tags", rec.tags);
    if (!rec.lis.path.empty()) {
        put(text, "lis", rec.lis.path);
        put(text, "lis_size", std::to_string(rec.lis.size));
        put(text, "lis_head", rec.lis.head);
        put(text, "lis_tail", rec.lis.tail);
        put(text, "lis_trailer", rec.lis.trailer);
        if (rec.lis.spanned)
            put(text, "medium",
                std::to_string(rec.lis.medium_id) + " " + std::to_string(rec.lis.part_bytes) + " " +
                    std::to_string(rec.lis.part_sum) + " " + rec.lis.medium_label);
    }
    for (const kx::FileMove& m : rec.moves) {
        put(text, "from", m.from);
        put(text, "to", m.to);
    }
    text += kPreparedEnd;
    int err = kx::write_synced_file(path, text);
    if (err == 0) err = kx::sync_parent_dir(path);
    if (err != 0) ::unlink(path.c_str());
    return err;
}

bool ds_complete_prepared(const std::string& dir, const char* name, bool published, DsAsk ask, char* why,
                          size_t why_size, DsHeld* answer) {
    const std::string path = ds_prepared_of(dir, name);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return true;
    DsPreparedRecord prep;
    // A publication journal decided it; a journal not written whole preceded the close.
    std::string text;
    if (const int err = published ? 0 : read_text(path, &text); err != 0) {
        std::snprintf(why, why_size, "Saveset [%.256s] cannot be completed after its last backup (read [%.600s]: %s)",
                      name, path.c_str(), std::strerror(err));
        WriteLog("%l0 %s", why);
        return false;
    }
    if (published || !parse_prepared(text, &prep)) {
        ::unlink(path.c_str());
        return true;
    }
    DsTransferState* ds = ask.ds;
    DsHeld held = DsHeld::Unknown;
    std::string reason = "its store is not at hand";
    // Only the store the backup wrote to can tell.
    if (ask.media_server != nullptr && ds != nullptr && prep.device == kDsMediaServerDevice) {
        held = ask.media_server(name, prep, &reason);
    } else if (ask.adapter != nullptr && ds != nullptr && ds->channel.entry != nullptr &&
        prep.device == store_of(ds->channel.entry->szDeviceName)) {
        DSSavesetStruct& p = ds->saveset.svs;
        const DSSavesetStruct kept = p;
        strlcpy(p.szSavesetName, name, sizeof p.szSavesetName);
        strlcpy(p.szFullDataFilePath, prep.object.c_str(), sizeof p.szFullDataFilePath);
        p.eSvsAccess = READ;
        p.szReplyMsg[0] = '\0';
        held = ask.adapter->holds_saveset(*ds, prep.tags.c_str());
        reason = p.szReplyMsg[0] != '\0' ? p.szReplyMsg : "no answer";
        p = kept;
    }
    if (answer != nullptr) *answer = held;
    if (held == DsHeld::Unknown) {
        std::snprintf(why, why_size,
                      "Saveset [%.256s] is not settled yet: its last backup was stopped at the store's close, and the "
                      "store cannot say whether it holds it (%.500s)",
                      name, reason.c_str());
        // A sweep of other names has no store to ask: it leaves the name alone.
        WriteLog(ds != nullptr ? "%l0 %s" : "%l3 %s", why);
        return false;
    }
    if (held == DsHeld::Other) {
        for (const kx::FileMove& m : prep.moves) ::unlink(m.from.c_str());
        ::unlink(path.c_str());
        kx::sync_parent_dir(path);
        WriteLog("%l1 Saveset [%s]: its last backup did not reach the store; the earlier saveset stays", name);
        return true;
    }
    std::string step;
    int err = finish_listing(prep.lis, &step);
    if (err == 0) {
        // Moves taken already (the backup moved without a journal, then failed) are done.
        std::vector<kx::FileMove> moves;
        for (const kx::FileMove& m : prep.moves)
            if (::lstat(m.from.c_str(), &st) == 0) moves.push_back(m);
        const kx::PublishResult r = kx::publish_files(ds_journal_of(dir, name), moves, true);
        err = r.err;
        step = r.step;
        // Once its journal stands the moves are that journal's.
        if (r.committed) ::unlink(path.c_str());
    }
    if (err != 0) {
        std::snprintf(why, why_size, "Saveset [%.256s] cannot be completed after its last backup (%.600s: %s)", name,
                      step.c_str(), std::strerror(err));
        WriteLog("%l0 %s", why);
        return false;
    }
    WriteLog("%l1 Saveset [%s]: its store holds its last backup, whose side files take their names", name);
    return true;
}
