// The open saveset of the transfer: the steps every store shares, and the switch
// between media server and data store. What differs between stores is in their rows
// of the kind table and their adapters (the disk store's in ds_disk.cpp).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <libdeflate.h>
#include <zlib.h>

#include "ktpd/records/block_constants.hpp"
#include "ktpd/records/ktpd_settings.hpp"
#include "ktpd/datastore/ds_backends.hpp"
#include "ktpd/datastore/ds_disk.hpp"
#include "ktpd/datastore/ds_interface.hpp"
#include "ktpd/datastore/ds_state.hpp"
#include "ktpd/datastore/ds_store_kinds.hpp"
#include "common/file_publish.hpp"
#include "common/seams.hpp"
#include "common/text_util.hpp"
#include "common/os_helpers.hpp"
#include "common/strings.hpp"
#include "common/write_log.hpp"

namespace {

// The media-server client, installed once at start-up: process-wide.
DsVmqCalls g_vmq;
// Set from the signal handler's thread: the transfer is being aborted, and a backup cut
// short that way must not take its saveset's name however it ends. Process-wide.
std::atomic<bool> g_aborting{false};

void reply(DSSavesetStruct* p, const char* text) { strlcpy(p->szReplyMsg, text, sizeof p->szReplyMsg); }

// The channel's adapter; null with the reply when the worker has none for its kind.
DsBackendAdapter* adapter_or_reply(DSSavesetStruct* p, const DSInfoStruct* ch, const char* where) {
    DsBackendAdapter* a = ds_store_kind_of(ch).adapter;
    if (a == nullptr) {
        reply(p, "DataStore backend not available in this worker");
        WriteLog("%l0 %s: %s", where, p->szReplyMsg);
    }
    return a;
}

bool ends_with(const char* s, const char* tail) {
    const size_t n = std::strlen(s), t = std::strlen(tail);
    return n >= t && std::strcmp(s + n - t, tail) == 0;
}

// A saveset name never names another saveset's files: not the data or info file of a
// saveset with an info file, and not the hidden lock and work files of a backup.
bool saveset_name_ok(const char* s) {
    return ds_safe_file_name(s, false) && s[0] != '.' && !ends_with(s, ".data") && !ends_with(s, ".info");
}

// Lock and work files of other names in the work directory whose backups are gone.
void sweep_work_dir(const std::string& dir, const char* own) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return;
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n.rfind(".lock-", 0) != 0 && n.rfind(".part-", 0) != 0) continue;
        n.erase(0, 6);
        for (const char* tail : {".commit-prep", ".commit-new", ".commit"})
            if (const size_t at = n.rfind(tail); at != std::string::npos && at + std::strlen(tail) == n.size()) {
                n.erase(at);
                break;
            }
        if (!n.empty() && n != own && ds_safe_file_name(n.c_str(), false)) names.push_back(n);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    for (const std::string& n : names) ds_sweep_name(n.c_str(), nullptr, nullptr);
}

DsAsk ask_of(DsTransferState& ds);

bool lock_saveset_name(DsTransferState& ds, const char* name, bool media_server, char* why, size_t why_size) {
    DsSavesetState& s = ds.saveset;
    ds_release_name_lock(s);
    s.media_server = media_server;
    s.prepared.clear();
    s.after_commit.clear();
    s.stop_time_fixed = false;
    s.close_dropped = false;
    const std::string dir = ds_name_lock_dir();
    if (dir.empty() || !ds_safe_file_name(name, false)) {
        WriteLog("%l2 No saveset lock for [%s]: no work directory", name);
        return true;
    }
    std::string path = dir + "/.lock-" + name;
    // Another backup's sweep may hold the lock of a name for a moment: a few short tries.
    for (int attempt = 0; attempt < 5; ++attempt) {
        s.name_lock_fd = ds_take_name_lock(path, name, why, why_size);
        if (s.name_lock_fd >= 0 || std::strstr(why, "is being written by another backup") == nullptr) break;
        kx::sleep_ms(20);
    }
    if (s.name_lock_fd < 0) return false;
    s.name_lock_path = std::move(path);
    s.committed = false;
    // The work files of the name are only cleared once its last publication stands.
    if (!ds_complete_under_lock(dir, name, why, why_size, ask_of(ds))) {
        ds_release_name_lock(s);
        return false;
    }
    sweep_work_dir(dir, name);
    return true;
}

bool file_exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Grows the channel's budget from a fresh measure when it ran out.
int64_t measure_space(DsTransferState& ds) {
    DSInfoStruct* ch = ds.channel.entry;
    const DsStoreKind& kind = ds_store_kind_of(ch);
    if (kind.adapter != nullptr) return kind.adapter->available_space(ds);
    return kind.local_media ? ll_IsAvailSpaceOnMedia(ds.channel, ch->szMediaDir) : -1;
}

// ---- DS_Open_Saveset's steps ----

// Where the saveset's files (or object) are: the data and info paths.
struct SavesetPlace {
    std::string data_path;
    std::string info_path;
};

// A missing media label of a store whose savesets are files is searched for below the
// media directory.
bool find_label(DSSavesetStruct* p, const DSInfoStruct* ch, const DsStoreKind& kind) {
    const bool write = p->eSvsAccess == WRITE;
    WriteLog("DS_Open_Saveset: Label [%s]", p->szTapeLabel);
    if (std::strlen(p->szTapeLabel) > 4) {
        if (!write) WriteLog("DS_Open_Saveset: Got media label [%s] from sgm file", p->szTapeLabel);
        return true;
    }
    if (!kind.local_files) {
        WriteLog("Search for media label not necessary on non DISK store");
        return true;
    }
    WriteLog("DS_Open_Saveset: recursive search for media label...");
    if (DSGetTapeLabel(p->iDSID, ch->szMediaDir, p->szTapeLabel, p->szSavesetName, p->sSavesetInfo.iInfoFile) == 0)
        return true;
    WriteLog("%l0 Error while retrieving label.");
    reply(p, "Error while opening saveset data file: Search for media label failed.");
    WriteLog("%l0 Can not get Label for ID [%d]", p->iDSID);
    return false;
}

// A backup on a store in the media directory starts only with space left there (a
// remote "+" device's server keeps its own).
bool check_space_before_backup(DSSavesetStruct* p, const DsChannelState& st, const DsStoreKind& kind) {
    DSInfoStruct* ch = st.entry;
    if (p->eSvsAccess != WRITE || std::strchr(ch->szDeviceName, '+') != nullptr || !kind.local_media) return true;
    WriteLog("Check available space on media before saveset creation");
    ch->llMediaSize = ll_IsAvailSpaceOnMedia(st, ch->szMediaDir);
    if (ch->llMediaSize <= 0) {
        WriteLog("DS_Open_Saveset: There is free space on media, llMediaSize %lld, minimum available needed %lld",
                 static_cast<long long>(ch->llMediaSize), static_cast<long long>(-st.media_size_var));
        WriteLog("%l0 There is no space available on media for saveset creation, exit.");
        reply(p, "Not enough free space on media");
        return false;
    }
    WriteLog("DS_Open_Saveset: There is free space on media, llMediaSize %lld", static_cast<long long>(ch->llMediaSize));
    return true;
}

// The directory of the saveset: a plain store's date directory below "_data_" (where a
// restore looks first), else the label's directory in its group. Links among these
// directories are followed: installations put label directories on other volumes so.
bool place_saveset(DSSavesetStruct* p, const DSInfoStruct* ch, const DsStoreKind& /*kind*/, SavesetPlace& place) {
    const bool write = p->eSvsAccess == WRITE;
    std::string base = std::string(ch->szMediaDir) + "/";
    WriteLog("DS_Open_Saveset: Got media ID [%d]", p->iDSID);
    long long date = 0;
    std::string date_text;
    if (std::sscanf(p->szSavesetName, "%*2c%8lld%*d@", &date) >= 1) date_text = std::to_string(date);
    const std::string data_suffix = p->sSavesetInfo.iInfoFile ? ".data" : "";
    bool placed = false;
    if (ch->bPlainDs && write) {
        std::string dir = base + "_data_" + "/" + date_text;
        if (::mkdir(dir.c_str(), 0770) != 0)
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
    WriteLog("DS_Open_Saveset: media directory [%s] accessible", base.c_str());
    place.data_path = base + p->szSavesetName;
    place.info_path = place.data_path + ".info";
    place.data_path += data_suffix;
    return true;
}

}  // namespace

DsVmqCalls ds_set_vmq_calls(const DsVmqCalls& calls) { return std::exchange(g_vmq, calls); }

void ds_abort_saveset() { g_aborting.store(true); }

void ds_fail_saveset(DsTransferState& ds) { ds.saveset.backup_failed = true; }

void ds_discard_saveset(DsTransferState& ds) {
    if (DsBackendAdapter* a = ds_store_kind_of(ds.channel.entry).adapter; a != nullptr) a->discard_saveset(ds);
}

void DSResetProcessState(DsTransferState& ds) {
    // The disk store's reset also closes the saveset's files, whichever kind is set.
    ds_disk_adapter()->reset_process_state(ds);
    for (const DsStoreKind& k : ds_store_kinds())
        if (k.adapter != nullptr && k.adapter != ds_disk_adapter()) k.adapter->reset_process_state(ds);
    ds_release_name_lock(ds.saveset);
    ds_release_lock_file(ds.saveset.store_lock_fd, ds.saveset.store_lock_path);
    ds = DsTransferState{};
    g_aborting.store(false);
}

void DSBuildOpenTags(const DsSavesetState& s, char* cpOut, size_t uOutSize) {
    const char* szInfoStartTime = s.start_time;
    const sSvsInf& i = s.svs.sSavesetInfo;
    std::snprintf(cpOut, uOutSize < 4096 ? uOutSize : 4096, "%s %s:%s %s:%s %s:%s %s:%s %s:%s", "ZUVkelva", "START_TIME",
                  szInfoStartTime, "VERSION", i.szVersion, "SAVESET_NAME", i.szSavesetName, "SAVESET_INFO", i.szSvsInfo,
                  "SAVESET_FORMAT", i.szSvsFormat);
}

void DSBuildCloseTags(const DsSavesetState& s, char* cpOut, size_t uOutSize) {
    const char* szInfoStartTime = s.start_time;
    const char* szInfoStopTime = s.stop_time;
    const sSvsInf& i = s.svs.sSavesetInfo;
    std::snprintf(cpOut, uOutSize < 4096 ? uOutSize : 4096, "%s %s:%s %s:%s %s:%s %s:%s %s:%s %s:%d %s:%s %s:%lld",
                  "ZUVkelva", "START_TIME", szInfoStartTime, "VERSION", i.szVersion, "SAVESET_NAME", i.szSavesetName,
                  "SAVESET_INFO", i.szSvsInfo, "SAVESET_FORMAT", i.szSvsFormat, "IS_STRIPPED", 1, "STOP_TIME",
                  szInfoStopTime, "SAVESET_SIZE", static_cast<long long>(i.ullSavesetSize));
}

// Check the name, find the label, check the space, place the saveset, then the store's
// adapter opens it.
int DS_Open_Saveset(DsTransferState& ds) {
    DSSavesetStruct* p = &ds.saveset.svs;
    char (&szInfoStartTime)[21] = ds.saveset.start_time;
    WriteLog("DS_Open_Saveset: Start...");
    ds.saveset.backup_failed = false;
    p->strIOBuffer.bEof = 0;
    p->strIOBuffer.bIsStripped = 0;
    DSInfoStruct* ch = ds.channel.entry;
    if (ch == nullptr) {
        reply(p, "DataStore channel not initialized");
        WriteLog("%l0 DS_Open_Saveset: %s", p->szReplyMsg);
        return -1;
    }
    const DsStoreKind& kind = ds_store_kind_of(ch);
    if (kind.adapter != nullptr && kind.adapter->reuse_open(ds)) return 0;
    if (!saveset_name_ok(p->szSavesetName) || !ds_safe_file_name(p->szTapeLabel, true)) {
        reply(p, "Invalid saveset name or media label");
        WriteLog("%l0 DS_Open_Saveset: %s [%s] [%s]", p->szReplyMsg, p->szSavesetName, p->szTapeLabel);
        return -1;
    }
    // A store of files without its directory would put them below "/".
    if (kind.local_files && ch->szMediaDir[0] == '\0') {
        std::snprintf(p->szReplyMsg, sizeof p->szReplyMsg, "No storage location for media [%.400s]",
                      ch->szDeviceName);
        WriteLog("%l0 DS_Open_Saveset: %s", p->szReplyMsg);
        return -1;
    }
    SavesetPlace place;
    if (!find_label(p, ch, kind) || !check_space_before_backup(p, ds.channel, kind) ||
        !place_saveset(p, ch, kind, place))
        return -1;
    p->sSavesetInfo.ullSavesetSize = 0;
    // A store that takes the saveset in at its close tells the saveset by its tags: they
    // start with the start time, which must be later than the earlier saveset's end.
    if (p->eSvsAccess == WRITE && !kind.local_files && ds.saveset.earlier_written >= 0)
        for (int waited = 0; kx::clock_now() <= ds.saveset.earlier_written && waited < 30; ++waited) kx::sleep_ms(50);
    ds_local_time_text(szInfoStartTime, sizeof szInfoStartTime);
    char tags[4096];
    DSBuildOpenTags(ds.saveset, tags, sizeof tags);

    DsBackendAdapter* a = adapter_or_reply(p, ch, "DS_Open_Saveset");
    if (a == nullptr) return -1;
    strlcpy(p->szFullDataFilePath, place.data_path.c_str(), sizeof p->szFullDataFilePath);
    strlcpy(p->szFullInfoFilePath, place.info_path.c_str(), sizeof p->szFullInfoFilePath);
    if (a->open_saveset(ds, tags) != 0) return -1;
    if (p->eSvsAccess == WRITE && p->sSavesetInfo.iInfoFile && kind.start_time_after_open)
        ds_local_time_text(szInfoStartTime, sizeof szInfoStartTime);

    WriteLog("%l3 DS_Open_Saveset: Set block size to [%d]", kDsBlockSize);
    p->strIOBuffer.nSize = kDsDataPerBlock;
    WriteLog("%l6 DS_Open_Saveset: Reset block counter %lld and eof state", static_cast<long long>(p->strIOBuffer.llBlock));
    p->strIOBuffer.llBlock = 0;
    WriteLog("%l3 DS_Open_Saveset: saveset successfully opened.");
    return 0;
}

int DS_Write_Data(DsTransferState& ds) {
    DSSavesetStruct* p = &ds.saveset.svs;
    sIO& io = p->strIOBuffer;
    WriteLog("%l5 DS_Write_Data: Write [%d] bytes", io.nBytesToWritten);
    DSInfoStruct* ch = ds.channel.entry;
    if (ch == nullptr) {
        reply(p, "DataStore channel not initialized");
        return -1;
    }
    DsBackendAdapter* a = adapter_or_reply(p, ch, "DS_Write_Data");
    if (a == nullptr) return -1;
    const int count = a->write_data(ds, io.cpBuffer, io.nBytesToWritten);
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
            ch->llMediaSize = measure_space(ds);
            // A store that could not be asked has left its own reason.
            if (!ds_store_kind_of(ch).local_media && ch->llMediaSize < 0) return -1;
            if (ch->llMediaSize <= 0) {
                WriteLog("DS_Write_Data: There is free space on media, llMediaSize %lld, minimum available needed %lld",
                         static_cast<long long>(ch->llMediaSize),
                         static_cast<long long>(-ds.channel.media_size_var));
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

int DS_feof(DsTransferState& ds) {
    DsBackendAdapter* a = ds_store_kind_of(ds.channel.entry).adapter;
    return a != nullptr ? a->feof(ds) : 1;
}

int DS_IsStripped(DsTransferState& ds) {
    DsBackendAdapter* a = ds_store_kind_of(ds.channel.entry).adapter;
    return a != nullptr ? a->is_stripped(ds) : 1;
}

int DS_Read_Data(DsTransferState& ds) {
    DSSavesetStruct* p = &ds.saveset.svs;
    sIO& io = p->strIOBuffer;
    WriteLog("%l4 DS_Read_Data: Start.");
    WriteLog("%l5 DS_Read_Data: Buffer size [%d]", io.nSize);
    DsBackendAdapter* a = adapter_or_reply(p, ds.channel.entry, "DS_Read_Data");
    if (a == nullptr) return -1;
    const int count = a->read_data(ds, io.cpBuffer, io.nSize);
    io.nBytesRead = count;
    if (count > 0 || (count == 0 && DS_feof(ds))) {
        io.llBlock++;
        if (DS_feof(ds)) {
            io.bEof = 1;
            WriteLog("DS_Read_Data: EOF reached!");
            io.bIsStripped = DS_IsStripped(ds);
            WriteLog(io.bIsStripped == 1 ? "DS_Read_Data: EOF: data already stripped!"
                                         : "DS_Read_Data: EOF: data must be stripped!");
        }
        p->sSavesetInfo.ullSavesetSize += static_cast<uint64_t>(count);
        WriteLog("%l4 DS_Read_Data: Successful. Bytes read [%d]", count);
        return 0;
    }
    errno = 0;
    return -1;
}

int DS_Move_Cursor(DsTransferState& ds) {
    DSSavesetStruct* p = &ds.saveset.svs;
    DsBackendAdapter* a = adapter_or_reply(p, ds.channel.entry, "DS_Move_Cursor");
    return a != nullptr ? a->move_cursor(ds, p->strIOBuffer.llBytesToSeek) : -1;
}

int DS_Close_Saveset(DsTransferState& ds) {
    DSSavesetStruct* p = &ds.saveset.svs;
    char (&szInfoStopTime)[21] = ds.saveset.stop_time;
    WriteLog("DS_Close_Saveset: Start.");
    char human[64];
    szHumanReadable(human, sizeof human, static_cast<double>(p->sSavesetInfo.ullSavesetSize));
    WriteLog("%l3 DS_Close_Saveset: Closing saveset data file [%s] - processed data %llu (%s)", p->szFullDataFilePath,
             static_cast<unsigned long long>(p->sSavesetInfo.ullSavesetSize), human);
    DSInfoStruct* ch = ds.channel.entry;
    const DsStoreKind& kind = ds_store_kind_of(ch);
    const bool write = p->eSvsAccess == WRITE;
    // A store without an info file has the stop time in its close tags.
    if (write && p->sSavesetInfo.iInfoFile && !kind.local_files && !ds.saveset.stop_time_fixed)
        ds_local_time_text(szInfoStopTime, sizeof szInfoStopTime);
    char tags[4096];
    DSBuildCloseTags(ds.saveset, tags, sizeof tags);
    int status = -1;
    if (DsBackendAdapter* a = adapter_or_reply(p, ch, "DS_Close_Saveset"); a != nullptr) {
        // A failed backup never ends its object: a store that can keeps what it had.
        const bool drop = write && (ds.saveset.backup_failed || g_aborting.load());
        ds.saveset.close_dropped = drop;
        status = drop ? a->abort_saveset(ds, tags) : a->close_saveset(ds, tags);
    }
    WriteLog(status == 0 ? "DS_Close_Saveset: Successful." : "DS_Close_Saveset: Error while closing");
    return status;
}

int DS_Write_Saveset_Trailer(DsTransferState& ds) {
    WriteLog("DS_Write_Saveset_Trailer: Start.");
    if (DsBackendAdapter* a = ds_store_kind_of(ds.channel.entry).adapter;
        a != nullptr && a->finish_saveset(ds, g_aborting.load()) != 0)
        return -1;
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

int open_saveset_common(DsTransferState& ds, BCK_MESSAGE* m) {
    if (m->un.OpenClose.Mode == WRITE) {
        char why[512] = "";
        if (!lock_saveset_name(ds, m->un.OpenClose.SavesetName, m->bDSInterface == 0, why, sizeof why)) {
            WriteLog("%l0 open_saveset_common: %s", why);
            m->ReplyCode = eFAILURE;
            strlcpy(m->ReplyMsg, why, sizeof m->ReplyMsg);
            return -1;
        }
    }
    if (m->bDSInterface == 0) return g_vmq.open_saveset_in_VMQ ? g_vmq.open_saveset_in_VMQ(m) : vmq_missing(m);
    DSSavesetStruct* p = &ds.saveset.svs;
    _OpenClose& oc = m->un.OpenClose;
    strlcpy(p->szSavesetName, oc.SavesetName, sizeof p->szSavesetName);
    strlcpy(p->sSavesetInfo.szSavesetName, oc.SavesetName, sizeof p->sSavesetInfo.szSavesetName);
    p->eSvsAccess = oc.Mode;
    p->iDSID = static_cast<int32_t>(oc.Id);
    strlcpy(p->szTapeLabel, oc.TapeLabel, sizeof p->szTapeLabel);
    strlcpy(p->sSavesetInfo.szSvsInfo, oc.SavesetInfo, sizeof p->sSavesetInfo.szSvsInfo);
    WriteLog("before DS_Open_Saveset");
    if (DS_Open_Saveset(ds) != 0) {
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

int write_data_direct_common(DsTransferState& ds, BCK_MESSAGE* m) {
    if (m->bDSInterface == 0) {
        if (g_vmq.write_data_direct == nullptr) return vmq_missing(m);
        g_vmq.write_data_direct(m);
        return 0;
    }
    DSSavesetStruct* p = &ds.saveset.svs;
    _ReadWrite& rw = m->un.ReadWrite;
    p->strIOBuffer.cpBuffer = rw.pBuffer != nullptr ? rw.pBuffer + kBlockHeaderSize : nullptr;
    p->strIOBuffer.nBytesToWritten = rw.NumberOfBytesRead != 0 ? rw.NumberOfBytesRead : p->strIOBuffer.nSize;
    if (DS_Write_Data(ds) != 0) {
        fail_with(m, p);
        return -1;
    }
    rw.TapeID = p->iDSID;
    rw.SegmentNumber = p->iDSID;
    m->ReplyCode = eOK;
    return 0;
}

int read_data_common(DsTransferState& ds, BCK_MESSAGE* m) {
    if (m->bDSInterface == 0) {
        if (g_vmq.read_data == nullptr) return vmq_missing(m);
        g_vmq.read_data(m);
        return 0;
    }
    DSSavesetStruct* p = &ds.saveset.svs;
    _ReadWrite& rw = m->un.ReadWrite;
    p->strIOBuffer.cpBuffer = rw.pBuffer != nullptr ? rw.pBuffer + kBlockHeaderSize : nullptr;
    if (DS_Read_Data(ds) != 0) {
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

int move_tape_common(DsTransferState& ds, BCK_MESSAGE* m) {
    if (m->bDSInterface == 0) {
        if (g_vmq.move_tape == nullptr) return vmq_missing(m);
        g_vmq.move_tape(m);
        return m->ReplyCode == eOK ? 0 : -1;
    }
    DSSavesetStruct* p = &ds.saveset.svs;
    const uint64_t block = static_cast<uint64_t>(p->strIOBuffer.nSize) + kBlockHeaderSize;
    p->strIOBuffer.llBytesToSeek =
        static_cast<int64_t>((m->un.MoveTape.biBytesToSkip / block) * static_cast<uint64_t>(p->strIOBuffer.nSize));
    if (DS_Move_Cursor(ds) != 0) {
        fail_with(m, p);
        return -1;
    }
    m->ReplyCode = eOK;
    return 0;
}

int close_saveset_common(DsTransferState& ds, BCK_MESSAGE* m) {
    m->un.OpenClose.llTotalSize = 0;
    m->un.OpenClose.llStoredSize = 0;
    if (m->bDSInterface == 0) return g_vmq.close_saveset_in_VMQ ? g_vmq.close_saveset_in_VMQ(m) : vmq_missing(m);
    DSSavesetStruct* p = &ds.saveset.svs;
    if (DS_Close_Saveset(ds) != 0) {
        fail_with(m, p);
        return -1;
    }
    m->un.OpenClose.llTotalSize = p->llTotalSize;
    m->un.OpenClose.llStoredSize = p->llStoredSize;
    m->ReplyCode = eOK;
    return 0;
}

// ---- the prepared journal of a store that takes the saveset in at its close ----

namespace {

std::string named_by_lock(const DsSavesetState& s) {
    const size_t at = s.name_lock_path.rfind("/.lock-");
    return at != std::string::npos ? s.name_lock_path.substr(at + 7) : std::string();
}

// The store of the transfer, when it takes savesets in at its close.
DsAsk ask_of(DsTransferState& ds) {
    if (ds.saveset.media_server) return {&ds, nullptr, ds_vmq_holds_saveset};
    const DsStoreKind& kind = ds_store_kind_of(ds.channel.entry);
    return {&ds, ds.channel.entry != nullptr && !kind.local_files ? kind.adapter : nullptr};
}

// The prepared journal of the open backup goes (its saveset was decided otherwise).
void drop_prepared(DsSavesetState& s) {
    if (!s.prepared.empty()) {
        ::unlink(s.prepared.c_str());
        kx::sync_parent_dir(s.prepared);
    }
    s.prepared.clear();
}

// A backup that failed once its prepared journal stood: a close that dropped the object
// left the earlier saveset; otherwise the store is asked now. The journal stays, with
// the work files, only when it cannot say (the name's next restore or backup asks again).
void settle_prepared(DsTransferState& ds) {
    DsSavesetState& s = ds.saveset;
    if (s.prepared.empty()) return;
    if (s.close_dropped) {
        drop_prepared(s);
        return;
    }
    const std::string dir = ds_name_lock_dir(), name = named_by_lock(s);
    if (name.empty() || dir.empty()) return;
    char why[1024] = "";
    DsHeld held = DsHeld::Unknown;
    if (ds_complete_prepared(dir, name.c_str(), false, ask_of(ds), why, sizeof why, &held)) {
        s.prepared.clear();
        if (held == DsHeld::New) {
            s.committed = true;
            s.after_commit = "Saveset [" + name + "] is stored all the same: its store holds it";
        }
    } else {
        s.after_commit = why;
    }
}

}  // namespace

bool ds_prepares_saveset(const DsTransferState& ds) {
    const DsSavesetState& s = ds.saveset;
    const DsStoreKind& kind = ds_store_kind_of(ds.channel.entry);
    if (s.name_lock_fd < 0 || named_by_lock(s).empty()) return false;
    // The media server takes the saveset in at its close too.
    if (s.media_server) return true;
    return ds.channel.entry != nullptr && !kind.local_files && kind.adapter != nullptr && s.svs.eSvsAccess == WRITE;
}

int ds_prepare_saveset(DsTransferState& ds, const std::vector<kx::FileMove>& moves, const DsPreparedListing& lis,
                       char* why, size_t why_size) {
    DsSavesetState& s = ds.saveset;
    if (!ds_prepares_saveset(ds)) return 0;
    const std::string dir = ds_name_lock_dir(), name = named_by_lock(s);
    if (dir.empty()) return 0;
    // The stop time is fixed once, so that the store's tags and the journal agree.
    if (s.svs.sSavesetInfo.iInfoFile) ds_local_time_text(s.stop_time, sizeof s.stop_time);
    s.stop_time_fixed = true;
    char tags[4096];
    DSBuildCloseTags(s, tags, sizeof tags);
    // The media server tells its savesets by name and stream alone (the listing's trailer).
    const DsPreparedRecord rec = s.media_server
                                     ? DsPreparedRecord{kDsMediaServerDevice, name, name, lis, moves}
                                     : DsPreparedRecord{ds.channel.entry->szDeviceName, s.svs.szFullDataFilePath, tags,
                                                        lis, moves};
    int err = 0;
    std::string step, synced_dir;
    for (const kx::FileMove& m : moves) {
        err = kx::sync_file(m.from);
        // The side files share their directory: it is synced once.
        const std::string dir_of = m.from.substr(0, m.from.rfind('/') + 1);
        if (err == 0 && dir_of != synced_dir) {
            err = kx::sync_parent_dir(m.from);
            synced_dir = dir_of;
        }
        if (err != 0) {
            step = "fsync [" + m.from + "]";
            break;
        }
    }
    const std::string path = ds_prepared_of(dir, name.c_str());
    if (err == 0 && (err = ds_write_prepared(path, rec)) != 0) step = "journal [" + path + "]";
    if (err != 0) {
        std::snprintf(why, why_size, "Saveset [%.256s] is not stored: its side files cannot be prepared (%.600s: %s)",
                      name.c_str(), step.c_str(), std::strerror(err));
        WriteLog("%l0 ds_prepare_saveset: %s", why);
        return -1;
    }
    s.prepared = path;
    return 0;
}

bool ds_prepared_pending(const DsTransferState& ds) { return !ds.saveset.prepared.empty(); }

int write_tape_trailer_common(DsTransferState& ds, BCK_MESSAGE* m) {
    if (m->bDSInterface == 0) return g_vmq.write_tape_trailer_to_VMQ ? g_vmq.write_tape_trailer_to_VMQ(m) : vmq_missing(m);
    if (DS_Write_Saveset_Trailer(ds) != 0) {
        fail_with(m, &ds.saveset.svs);
        settle_prepared(ds);
        ds_end_saveset(ds);
        return 0;
    }
    // The saveset with its staged side files takes its name, and the name is let go.
    if (ds_publish_saveset(ds, m->ReplyMsg, sizeof m->ReplyMsg) != 0)
        m->ReplyCode = eFAILURE;
    else
        m->ReplyCode = eOK;
    return 0;
}

void ds_stage_files(DsTransferState& ds, const std::vector<kx::FileMove>& moves) {
    ds.saveset.staged.insert(ds.saveset.staged.end(), moves.begin(), moves.end());
}

int ds_publish_saveset(DsTransferState& ds, char* why, size_t why_size) {
    DsSavesetState& s = ds.saveset;
    s.committed = false;
    const std::string after_commit = std::exchange(s.after_commit, std::string());
    if (!after_commit.empty()) s.committed = true;
    if (s.staged.empty()) {
        settle_prepared(ds);
        ds_end_saveset(ds);
        if (after_commit.empty()) return 0;
        strlcpy(why, after_commit.c_str(), why_size);
        return -1;
    }
    // The name is the lock's: the media server's road does not fill the saveset record.
    const std::string dir = s.name_lock_fd >= 0 ? ds_name_lock_dir() : std::string();
    const size_t at = s.name_lock_path.rfind("/.lock-");
    const std::string named = at != std::string::npos ? s.name_lock_path.substr(at + 7) : s.svs.szSavesetName;
    kx::PublishResult r = kx::publish_files(dir.empty() || at == std::string::npos ? std::string()
                                                                                    : ds_journal_of(dir, named.c_str()),
                                            s.staged, !s.store_files_staged);
    const bool journaled = r.committed;
    if (!r.committed && !s.store_files_staged) {
        // The store holds the new saveset already: its side files follow it even without
        // the journal, each move on its own.
        WriteLog("%l0 ds_publish_saveset: saveset [%s]: %s: %s; its side files are moved without a journal",
                 named.c_str(), r.step.c_str(), std::strerror(r.err));
        const kx::PublishResult first = r;
        r = kx::publish_files(std::string(), s.staged);
        r.committed = true;
        if (r.err == 0) {
            drop_prepared(s);
            std::snprintf(why, why_size,
                          "Saveset [%.256s] is stored, but the journal of its publication could not be written "
                          "(%.500s: %s)",
                          named.c_str(), first.step.c_str(), std::strerror(first.err));
            s.committed = true;
            s.staged.clear();
            ds_end_saveset(ds);
            return -1;
        }
    }
    s.committed = r.committed;
    // Once the journal stands (or every move is done), the prepared one has served.
    if (journaled || r.err == 0) drop_prepared(s);
    int rc = 0;
    if (r.err != 0) {
        if (r.committed)
            std::snprintf(why, why_size,
                          "Saveset [%.256s] is stored, but not all its files took their names (%.500s: %s); the next "
                          "restore or backup of the name completes it",
                          named.c_str(), r.step.c_str(), std::strerror(r.err));
        else
            std::snprintf(why, why_size,
                          "Saveset [%.256s] could not take its name (%.500s: %s); the earlier saveset of the name "
                          "stays",
                          named.c_str(), r.step.c_str(), std::strerror(r.err));
        WriteLog("%l0 ds_publish_saveset: %s", why);
        if (!r.committed)
            for (const kx::FileMove& m : s.staged) ::unlink(m.from.c_str());
        rc = -1;
    }
    if (rc == 0 && !after_commit.empty()) {
        strlcpy(why, after_commit.c_str(), why_size);
        rc = -1;
    }
    s.staged.clear();
    s.store_files_staged = false;
    ds_release_lock_file(s.store_lock_fd, s.store_lock_path);
    ds_release_name_lock(s);
    return rc;
}

void ds_end_saveset(DsTransferState& ds) {
    ds.saveset.stop_time_fixed = false;
    ds.saveset.staged.clear();
    ds.saveset.store_files_staged = false;
    ds_release_lock_file(ds.saveset.store_lock_fd, ds.saveset.store_lock_path);
    ds_release_name_lock(ds.saveset);
}

bool ds_complete_saveset(const char* name, DsTransferState* ds, char* why, size_t why_size, bool media_server) {
    const DsAsk ask = ds == nullptr ? DsAsk{} : media_server ? DsAsk{ds, nullptr, ds_vmq_holds_saveset} : ask_of(*ds);
    const std::string dir = ds_name_lock_dir();
    if (dir.empty() || !ds_safe_file_name(name, false)) return true;
    const std::string journal = ds_journal_of(dir, name);
    struct stat st {};
    auto pending = [&]() {
        return ::lstat(journal.c_str(), &st) == 0 || ::lstat((journal + "-new").c_str(), &st) == 0 ||
               ::lstat((journal + "-prep").c_str(), &st) == 0;
    };
    if (!pending()) return true;
    // Its backup may still be completing it: a few tries for the lock.
    for (int attempt = 0; attempt < 50; ++attempt) {
        std::string path = dir + "/.lock-" + name;
        int fd = ds_take_name_lock(path, name, why, why_size);
        if (fd >= 0) {
            const bool ok = ds_complete_under_lock(dir, name, why, why_size, ask);
            ds_release_lock_file(fd, path);
            return ok;
        }
        if (!pending()) return true;
        kx::sleep_ms(100);
    }
    std::snprintf(why, why_size, "Saveset [%.256s] is being published by its backup", name);
    return false;
}

int get_back_message_common(DsTransferState& /*ds*/, BCK_MESSAGE* m) {
    if (m->bDSInterface == 0) {
        if (g_vmq.get_back_message == nullptr) return vmq_missing(m);
        g_vmq.get_back_message(m);
    }
    return m->bDSInterface;
}

// ---- which saveset the media server holds ----

namespace {

// The stream length and adler32 a listing trailer records.
struct StreamFigures {
    bool known = false;
    uint64_t total = 0;
    unsigned long sum = 0;
};

StreamFigures figures_of(const std::string& trailer) {
    StreamFigures f;
    if (trailer.rfind("Total: ", 0) != 0) return f;
    const char* digits = trailer.c_str() + 7;
    char* stop = nullptr;
    errno = 0;
    f.total = std::strtoull(digits, &stop, 10);
    if (stop == digits || *stop != ',' || errno != 0) return f;
    const size_t at = trailer.find(", Checksum: adler32:");
    if (at == std::string::npos) return f;
    digits = trailer.c_str() + at + 20;
    f.sum = std::strtoul(digits, &stop, 10);
    f.known = stop != digits && (*stop == '\0' || *stop == ',' || *stop == '\n');
    return f;
}

// The trailer of a listing file: its last line that begins with "Total: ".
std::string listing_trailer_of(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return "";
    constexpr long kTail = 24000;
    if (fseeko(f, 0, SEEK_END) == 0 && ftello(f) > kTail)
        fseeko(f, -kTail, SEEK_END);
    else
        std::rewind(f);
    std::vector<char> line(kTail + 2);
    std::string trailer;
    while (std::fgets(line.data(), static_cast<int>(line.size()), f) != nullptr)
        if (std::strncmp(line.data(), "Total: ", 7) == 0) trailer = line.data();
    std::fclose(f);
    return trailer;
}

// The adler32 of a stream's first bytes at up to two lengths, summed as it is read.
struct StreamSum {
    uint64_t marks[2] = {0, 0};
    uint32_t at_mark[2] = {1, 1};
    uint32_t sum = 1;
    uint64_t got = 0;
    void add(const char* p, size_t n) {
        // The nearer mark first: both may fall in one block.
        const int first = marks[0] <= marks[1] ? 0 : 1;
        for (int i : {first, 1 - first})
            if (got <= marks[i] && marks[i] <= got + n) {
                const size_t k = static_cast<size_t>(marks[i] - got);
                sum = libdeflate_adler32(sum, p, k);
                got += k;
                p += k;
                n -= k;
                at_mark[i] = sum;
            }
        sum = libdeflate_adler32(sum, p, n);
        got += n;
    }
};

// The stream of a saveset whose blocks were compressed: their payloads hold one gzip
// member and then the last block's fill. The member is inflated and its bytes summed
// as the listing trailer sums them; it must end in the last block read, with only one
// fill value (0x00 or 0xFF) behind it. A stream that begins otherwise is not one.
class InflatedSum {
public:
    InflatedSum() = default;
    InflatedSum(const InflatedSum&) = delete;
    InflatedSum& operator=(const InflatedSum&) = delete;
    ~InflatedSum() {
        if (inited_) inflateEnd(&z_);
    }
    // Still taking bytes: a caller must not stop reading on the payloads' length alone.
    bool inflating() const { return state_ == State::On; }
    void add(const char* p, size_t n, uint64_t limit) {
        ++blocks_;
        if (blocks_ == 1) start(p, n);
        if (state_ == State::On) {
            z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(p));
            z_.avail_in = static_cast<uInt>(n);
            // Until the block is taken and inflate has handed out all it can of it.
            bool full = false;
            while (state_ == State::On && (z_.avail_in > 0 || full)) {
                z_.next_out = out_.data();
                z_.avail_out = static_cast<uInt>(out_.size());
                const int rc = inflate(&z_, Z_NO_FLUSH);
                const size_t made = out_.size() - z_.avail_out;
                full = z_.avail_out == 0;
                sum_ = libdeflate_adler32(sum_, out_.data(), made);
                got_ += made;
                if (rc == Z_STREAM_END) {
                    state_ = State::Ended;
                    ended_in_ = blocks_;
                } else if (rc == Z_BUF_ERROR && made == 0) {
                    if (z_.avail_in == 0) break;  // it needs the next block
                    state_ = State::Bad;
                } else if ((rc != Z_OK && rc != Z_BUF_ERROR) || got_ > limit) {
                    state_ = State::Bad;
                }
            }
            p += n - z_.avail_in;
            n = z_.avail_in;
        }
        if (state_ != State::Ended) return;
        for (size_t i = 0; i < n; ++i) {
            const unsigned char c = static_cast<unsigned char>(p[i]);
            if (fill_ < 0) fill_ = c;
            if (c != fill_ || (c != 0x00 && c != 0xFF)) {
                state_ = State::Bad;
                return;
            }
        }
    }
    // The member ended in the last block read, inflated to `total` bytes summing to `sum`.
    bool is(uint64_t total, unsigned long sum) const {
        return state_ == State::Ended && ended_in_ == blocks_ && got_ == total && sum_ == static_cast<uint32_t>(sum);
    }

private:
    enum class State { Off, On, Ended, Bad };
    void start(const char* p, size_t n) {
        static constexpr unsigned char kMagic[3] = {0x1F, 0x8B, 0x08};
        if (n < sizeof kMagic || std::memcmp(p, kMagic, sizeof kMagic) != 0) return;
        if (inflateInit2(&z_, 16 + MAX_WBITS) != Z_OK) return;
        inited_ = true;
        out_.resize(1u << 16);
        state_ = State::On;
    }
    z_stream z_{};
    bool inited_ = false;
    State state_ = State::Off;
    std::vector<unsigned char> out_;
    uint32_t sum_ = 1;
    uint64_t got_ = 0;
    uint64_t blocks_ = 0, ended_in_ = 0;
    int fill_ = -1;
};

}  // namespace

DsHeld ds_vmq_holds_saveset(const char* name, const DsPreparedRecord& prep, std::string* reason) {
    const StreamFigures ours = figures_of(prep.lis.trailer);
    std::string earlier_listing;
    for (const kx::FileMove& m : prep.moves)
        if (m.from == prep.lis.path) earlier_listing = m.to;
    const StreamFigures earlier = figures_of(listing_trailer_of(earlier_listing));
    if (!ours.known) {
        *reason = "its last backup's listing recorded no checksum";
        return DsHeld::Unknown;
    }
    if (g_vmq.open_saveset_in_VMQ == nullptr || g_vmq.read_data == nullptr || g_vmq.get_back_message == nullptr ||
        g_vmq.close_saveset_in_VMQ == nullptr) {
        *reason = "no media-server client";
        return DsHeld::Unknown;
    }
    // Blocks come back into a buffer of the restore's block size, as the restore reads them.
    if (g_vmq.set_block_buffer_size != nullptr) g_vmq.set_block_buffer_size(kBlockBufferSize);
    BCK_MESSAGE open{};
    open.un.OpenClose.Mode = READ;
    strlcpy(open.un.OpenClose.SavesetName, name, sizeof open.un.OpenClose.SavesetName);
    g_vmq.open_saveset_in_VMQ(&open);
    if (open.ReplyCode != eOK) {
        *reason = std::string("open for read: ") + open.ReplyMsg;
        return DsHeld::Unknown;
    }
    StreamSum s;
    s.marks[0] = ours.total;
    s.marks[1] = earlier.known ? earlier.total : ours.total;
    // A new stream over more than one medium is told by its part on the medium it ended on.
    const DsPreparedListing& part = prep.lis;
    const uint64_t longest = std::max({s.marks[0], s.marks[1], part.spanned ? part.part_bytes : 0});
    std::vector<char> block(kBlockBufferSize);
    // The payloads of the last two blocks read, and where they begin in the stream.
    std::string tail[2];
    uint64_t tail_at = 0;
    // The same payloads as a compressed saveset's, whatever the setting is now: the
    // backup that prepared, and the earlier one, may have been written either way.
    InflatedSum inflated;
    std::string failed;
    bool goes_on = false;
    unsigned loaded = 0;  // the medium the blocks came from, as their replies name it
    // Each block's payload follows its 64-byte room; the last one is filled up beyond the
    // stream's end, which the recorded length marks.
    for (;;) {
        BCK_MESSAGE r{};
        r.un.ReadWrite.pBuffer = block.data();
        g_vmq.read_data(&r);
        g_vmq.get_back_message(&r);
        const bool end = r.ReplyCode == eEOS || r.ReplyCode == eEOD;
        // The saveset goes on over another medium: a backup that prepared never does.
        if (r.ReplyCode == eEOM) {
            goes_on = true;
            break;
        }
        if (r.ReplyCode != eOK && !end) {
            failed = r.ReplyMsg[0] != '\0' ? r.ReplyMsg : "no block";
            break;
        }
        const int n = r.un.ReadWrite.NumberOfBytesRead;
        if (loaded == 0 && r.un.ReadWrite.TapeID > 0) loaded = static_cast<unsigned>(r.un.ReadWrite.TapeID);
        if (n > kBlockHeaderSize && n <= kBlockBufferSize) {
            const size_t payload = static_cast<size_t>(n - kBlockHeaderSize);
            tail_at += tail[0].size();
            tail[0] = std::move(tail[1]);
            tail[1].assign(block.data() + kBlockHeaderSize, payload);
            s.add(block.data() + kBlockHeaderSize, payload);
            inflated.add(block.data() + kBlockHeaderSize, payload, longest + kBlockBufferSize);
        }
        if (end) break;
        // Longer than either saveset by more than a block: neither.
        if (s.got > longest + kBlockBufferSize && !inflated.inflating()) break;
    }
    BCK_MESSAGE close{};
    close.un.OpenClose.Mode = READ;
    g_vmq.close_saveset_in_VMQ(&close);
    const std::string medium = "medium [" + part.medium_label + "] (id " + std::to_string(part.medium_id) + ")";
    if (!failed.empty()) {
        *reason = "read: " + failed;
        if (part.spanned) *reason += "; its last backup ended on " + medium;
        return DsHeld::Unknown;
    }
    if (goes_on && part.spanned) {
        *reason = "the medium loaded holds a part of the saveset that goes on over another medium; its last backup "
                  "ended on " + medium;
        return DsHeld::Unknown;
    }
    if (goes_on) return DsHeld::Other;
    // A saveset matches when its stream sums as recorded and only the fill of the last
    // blocks (one byte value, 0x00 or 0xFF) follows it.
    const std::string last = tail[0] + tail[1];
    auto matches = [&](const StreamFigures& f, int i) {
        if (f.known && inflated.is(f.total, f.sum)) return true;
        if (!f.known || s.got < f.total || f.total < tail_at || s.at_mark[i] != static_cast<uint32_t>(f.sum))
            return false;
        const size_t from = static_cast<size_t>(f.total - tail_at);
        if (from == last.size()) return true;
        const char fill = last[from];
        return (fill == '\0' || fill == '\xFF') && last.find_first_not_of(fill, from) == std::string::npos;
    };
    // The spanning stream's part: what the loaded medium holds of the saveset is all of it,
    // and the medium is the one it ended on when the blocks say. Without a part there (the
    // last block filled its medium) only the whole stream can tell it.
    const bool on_its_medium = loaded == 0 || part.medium_id == 0 || loaded == part.medium_id;
    const bool by_part = part.spanned && part.part_bytes > 0;
    const bool new_one =
        by_part ? on_its_medium && s.got == part.part_bytes && s.sum == part.part_sum : matches(ours, 0);
    const bool earlier_one = matches(earlier, 1);
    // Streams that agree but for a length within the fill cannot be told apart.
    if (new_one && (!earlier_one || (!by_part && earlier.total == ours.total && earlier.sum == ours.sum)))
        return DsHeld::New;
    if (earlier_one && !new_one) return DsHeld::Other;
    if (by_part && !on_its_medium) {
        *reason = "the medium loaded (id " + std::to_string(loaded) + ") is not the one its last backup ended on, " +
                  medium;
        return DsHeld::Unknown;
    }
    *reason = std::string("what it holds under the name is ") +
              (new_one ? "either the last backup's stream or the earlier saveset's"
                       : "neither the last backup's stream nor the earlier saveset's") +
              " (" + std::to_string(s.got) + " bytes read)";
    return DsHeld::Unknown;
}
