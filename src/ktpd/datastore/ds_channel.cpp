// Channel table, device-name forms, per-device configuration and media sizes.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "ktpd/datastore/ds_backends.hpp"
#include "ktpd/datastore/ds_interface.hpp"
#include "ktpd/datastore/ds_state.hpp"
#include "ktpd/datastore/ds_store_kinds.hpp"
#include "ktpd/datastore/vi_name.hpp"
#include "common/fifo_shm.hpp"
#include "common/ini_functions.hpp"
#include "common/os_helpers.hpp"
#include "common/strings.hpp"
#include "common/text_util.hpp"
#include "common/write_log.hpp"

namespace {

// The worker's lock file, set once at start-up: process-wide.
int g_channel_lock_fd = -1;

int log_mask_from(const char* value) {
    if (std::strcmp(value, "-1") == 0) return -1;
    size_t len = std::strlen(value);
    if (len <= 1) {
        int n = (len == 1 && value[0] >= '0' && value[0] <= '9') ? value[0] - '0' : 0;
        return (1 << (n + 1)) - 1;
    }
    int mask = 1;
    for (const char* c = value; *c != '\0'; ++c)
        if (*c >= '0' && *c <= '9') mask |= 1 << (*c - '0');
    return mask;
}

bool is_directory(const char* path) {
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// The decoded path of a name "<any>+<encoded>+"; empty without a second "+".
std::string decoded_path(const char* name) {
    const char* plus = std::strchr(name, '+');
    if (plus == nullptr) return "";
    const char* second = std::strchr(plus + 1, '+');
    if (second == nullptr) return "";
    std::string encoded(plus + 1, static_cast<size_t>(second - plus - 1));
    char* dec = cm_url_decode(encoded.c_str(), 0);
    std::string out = dec != nullptr ? dec : "";
    std::free(dec);
    return out;
}

std::string mask_vi_path(const std::string& path) { return kx::mask_url_credentials(vi_mask_path(path)); }

// Search for the device's entry, or claim the first free one.
int find_or_claim(DSInfoStruct* table, const char* name) {
    for (int i = 0; i < kDsChannels; ++i) {
        DSInfoStruct& e = table[i];
        WriteLog("%l5 DSInitialize: ->szDeviceName [%s], looking for szDeviceName [%s]", e.szDeviceName, name);
        if (e.szDeviceName[0] == '\0') {
            strlcpy(e.szDeviceName, name, sizeof e.szDeviceName);
            WriteLog("%l5 DSInitialize: set new ->szDeviceName [%s] in index [%d]", e.szDeviceName, i);
            return i;
        }
        if (std::strcmp(e.szDeviceName, name) == 0) {
            WriteLog("%l5 DSInitialize: got ->szDeviceName [%s] in index [%d] ", e.szDeviceName, i);
            return i;
        }
    }
    return -1;
}

// ---- DSInitialize's steps ----

// The device name as asked for: the channel's key (keys masked), the low-bandwidth mark
// of a local name, and whether it names a remote server.
struct DeviceRequest {
    char name[512] = "";
    char key[512] = "";
    bool low_bandwidth = false;
    bool remote = false;
};

int refuse(DsChannelState& st, DSInfoStruct** ppstrDSInfo) {
    WriteLog("%l0 DSInitialize: %s", st.refused.szReplyMsg);
    if (ppstrDSInfo != nullptr) *ppstrDSInfo = &st.refused;
    return -1;
}

// Reads the name; false with the reason in the refused entry when it is refused.
bool read_device_name(DSInfoStruct& strNewDSInfo, const char* requested, DeviceRequest& req) {
    // A malformed Vederivi name is refused here, before it could be cut to size or read
    // as another back end's address.
    if (const ViName vi = vi_read_name(requested); vi.vederivi && !vi.valid) {
        std::snprintf(strNewDSInfo.szReplyMsg, sizeof strNewDSInfo.szReplyMsg,
                      "Invalid Vederivi device name [%.200s]: %s", vi.shown.c_str(), vi.reason.c_str());
        return false;
    }
    strlcpy(req.name, requested, sizeof req.name);
    // A local name with a trailing "+" (its only "+") asks for low-bandwidth writes;
    // the channel is keyed by the name without it, so repeated use finds one entry.
    const size_t len = std::strlen(req.name);
    req.low_bandwidth = len > 1 && req.name[len - 1] == '+' && std::strchr(req.name, '+') == req.name + len - 1;
    if (req.low_bandwidth) req.name[len - 1] = '\0';
    // Stored copies of a name never carry keys.
    DSMaskDeviceName(req.name, req.key, sizeof req.key);
    // A local device name becomes the name of its configuration file.
    const char* plus = std::strchr(req.name, '+');
    req.remote = plus != nullptr && plus[1] != '\0';
    if (!req.remote && (req.name[0] == '\0' || std::strchr(req.name, '/') != nullptr ||
                        std::strchr(req.name, '\\') != nullptr || std::strstr(req.name, "..") != nullptr)) {
        std::snprintf(strNewDSInfo.szReplyMsg, sizeof strNewDSInfo.szReplyMsg, "Invalid device name [%.400s]", req.key);
        return false;
    }
    return true;
}

// The table is the front end's, shared by every worker: what one reads or writes there
// runs under the lock of the worker's lock file.
class TableLock {
public:
    TableLock() : locked_(g_channel_lock_fd >= 0 && get_lock(g_channel_lock_fd) == 0) {
        if (g_channel_lock_fd >= 0 && !locked_)
            WriteLog("%l2 DSInitialize: cannot lock the channel table: %s", std::strerror(errno));
    }
    ~TableLock() {
        if (locked_) release_lock(g_channel_lock_fd);
    }
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;

private:
    bool locked_;
};

// The device's entry of the table, found or claimed; null with the reason in strNewDSInfo.
DSInfoStruct* claim_channel(DSInfoStruct& strNewDSInfo, DSInfoStruct* table, const char* key) {
    if (table == nullptr) {
        strlcpy(strNewDSInfo.szReplyMsg, "No DataStore channel table", sizeof strNewDSInfo.szReplyMsg);
        return nullptr;
    }
    // Two workers must never claim one free entry for different devices.
    int index = -1;
    {
        TableLock lock;
        index = find_or_claim(table, key);
    }
    if (index >= 0) return &table[index];
    WriteLog("DSInitialize: All DataStore channels used (%d)", kDsChannels);
    std::snprintf(strNewDSInfo.szReplyMsg, sizeof strNewDSInfo.szReplyMsg, "All DataStore channels used (%d)",
                  kDsChannels);
    return nullptr;
}

// What set-up wrote goes into the shared entry at once, under the lock: the fields a
// worker writes there, and of those that only some roads set (the store name, the
// media), only what this one set. Nothing there is read back: another worker's set-up
// may have written it since.
void publish_channel(const DsChannelState& st, bool complete) {
    if (st.shared == nullptr) return;
    TableLock lock;
    DSInfoStruct& to = *st.shared;
    const DSInfoStruct& from = st.own;
    to.eBackend = from.eBackend;
    to.bSSDD = from.bSSDD;
    to.bPlainDs = from.bPlainDs;
    strlcpy(to.szReplyMsg, from.szReplyMsg, sizeof to.szReplyMsg);
    if (st.store_name_set) strlcpy(to.szStoreName, from.szStoreName, sizeof to.szStoreName);
    if (st.media_set) {
        strlcpy(to.szMediaDir, from.szMediaDir, sizeof to.szMediaDir);
        to.llMediaSize = from.llMediaSize;
        if (from.bNegative != 0) to.bNegative = 1;
    }
    if (complete) {
        to.iNoPadding = from.iNoPadding;
        to.lVbufsize = from.lVbufsize;
    }
}

// The device file's text, read once: every key of the transfer comes from this one
// version, whatever edits the file sees while the transfer runs. A file that cannot be
// read is left to the reader, which says why at the first key.
void read_device_text(DsChannelState& st) {
    st.device_file.clear();
    st.device_file_read = false;
    FILE* f = std::fopen(st.conf_path, "r");
    if (f == nullptr) return;
    char buf[8192];
    size_t n;
    bool ok = true;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        st.device_file.append(buf, n);
        if (st.device_file.size() > (1u << 20)) ok = false;  // no device file is that long
        if (!ok) break;
    }
    ok = ok && std::ferror(f) == 0;
    std::fclose(f);
    st.device_file_read = ok;
    if (!ok) st.device_file.clear();
}

// The directory of the device files, from ktpd.ini or below the installation's.
bool read_conf_path(DsChannelState& st, DSInfoStruct* ch) {
    char (&gszKtpdConfPath)[4096] = st.conf_path;
    char msg[1024] = "";
    if (i_READ_INI("KTPD_INI", "[KTPD_Server]", "ktpd_conf", gszKtpdConfPath, sizeof gszKtpdConfPath, msg,
                   sizeof msg) == KX_OK)
        return true;
    if (std::strstr(msg, "KEY NOT FOUND") != nullptr)
        WriteLog("%l3 DSInitialize: ktpd_conf path missing in ktpd.ini, using default location");
    else
        WriteLog("%l2 DSInitialize: Retrieving ktpd_conf path from ktpd.ini failed [%s], using default location", msg);
    if (i_READ_INI("KX_INI", "[PATHES]", "gv_rw_ini", gszKtpdConfPath, sizeof gszKtpdConfPath, msg, sizeof msg) !=
        KX_OK) {
        strlcpy(ch->szReplyMsg, msg, sizeof ch->szReplyMsg);
        WriteLog("%l0 Error while retrieving ktpd_conf path from KX.INI [%s]", msg);
        return false;
    }
    strlcat(gszKtpdConfPath, "/", sizeof gszKtpdConfPath);
    strlcat(gszKtpdConfPath, "ktpd_conf", sizeof gszKtpdConfPath);
    strlcat(gszKtpdConfPath, "/", sizeof gszKtpdConfPath);
    return true;
}

// Remote forms: the server is named in the device name; no device file. A row whose
// scheme the path holds takes the name; else the first row without a scheme whose
// remote step (its probe) accepts it.
void choose_remote_kind(DsChannelState& st, const char* name) {
    DSInfoStruct* ch = st.entry;
    ch->bSSDD = 1;
    st.low_bandwidth = false;
    const ViName vi = vi_read_name(name);
    std::string path = vi.valid ? vi.path : decoded_path(name);
    if (!vi.valid && path.find("VI://") != std::string::npos) path.clear();  // never read as Vederivi unchecked
    if (!path.empty()) WriteLog("Path: '%s'", mask_vi_path(path).c_str());
    for (const DsStoreKind& k : ds_store_kinds())
        if (k.remote_step != nullptr && k.remote_scheme != nullptr && k.remote_scheme[0] != '\0' &&
            path.find(k.remote_scheme) != std::string::npos) {
            ch->eBackend = k.eBackend;
            k.remote_step(st, name, path);
            return;
        }
    for (const DsStoreKind& k : ds_store_kinds())
        if (k.remote_step != nullptr && k.remote_scheme != nullptr && k.remote_scheme[0] == '\0' &&
            k.remote_step(st, name, path)) {
            ch->eBackend = k.eBackend;
            return;
        }
}

// The device file's log levels.
void read_device_logging(const DsChannelState& st, const DSInfoStruct* ch) {
    char msg[1024] = "";
    WriteLog("%l3 DSInitialize: Retrieving log level for media...");
    char levels[23] = "";
    if (ds_device_ini(st, "[KTPD_Logging]", "Log_Levels", levels, sizeof levels, msg, sizeof msg)) {
        int mask = log_mask_from(levels);
        EqualizeLogVars(mask, mask, 0);
    } else {
        WriteLog("No log level set for [%s], using default log level", ch->szDeviceName);
    }
}

// The kind a device file names with its host and "backend" word, set up by the kind's
// own keys; a disk store when it names none, or one that cannot be set up. False when
// the channel is refused.
bool choose_local_kind(DsChannelState& st) {
    DSInfoStruct* ch = st.entry;
    char (&szHostname)[164] = st.hostname;
    char msg[1024] = "";
    char host[164] = "", backend[64] = "";
    const bool have_host = ds_device_ini(st, "[DISK_STORE]", "hostname", host, sizeof host, msg, sizeof msg);
    const bool have_backend =
        have_host && ds_device_ini(st, "[DISK_STORE]", "backend", backend, sizeof backend, msg, sizeof msg);
    ch->szStoreName[0] = '\0';
    st.store_name_set = true;
    if (!have_host || !have_backend) return true;
    strlcpy(szHostname, host, sizeof szHostname);
    DsConfigured result = DsConfigured::AsDisk;
    if (const DsStoreKind* kind = ds_store_kind_by_word(backend); kind != nullptr) {
        ch->eBackend = kind->eBackend;
        result = kind->configure != nullptr ? kind->configure(st, msg, sizeof msg) : DsConfigured::Ok;
    } else {
        std::snprintf(msg, sizeof msg, "unknown backend");
    }
    if (result == DsConfigured::Failed) return false;
    if (result == DsConfigured::AsDisk) {
        WriteLog("%l0 DSInitialize: Failed to check backend [%s], hostname [%s]: %s", backend, szHostname, msg);
        WriteLog("DSInitialize: ==> treat backend as 'Path' DataStore");
        ch->eBackend = ds_store_kinds().front().eBackend;
    }
    return true;
}

// The storage location and size of a local device.
bool read_media(DsChannelState& st, const DsStoreKind& kind) {
    DSInfoStruct* ch = st.entry;
    char msg[1024] = "";
    WriteLog("%l3 DSInitialize: Retrieving storage location...");
    st.media_set = true;
    if (!ds_device_ini(st, "[DISK_STORE]", "storage_location", ch->szMediaDir, sizeof ch->szMediaDir, msg, sizeof msg)) {
        strlcpy(ch->szReplyMsg, msg, sizeof ch->szReplyMsg);
        WriteLog("%l0 Error [%s] retrieving storage location for media [%s]", msg, ch->szDeviceName);
        return false;
    }
    if (!is_directory(ch->szMediaDir)) {
        if (kind.local_media) {
            WriteLog("%l0 Error Storage directory [%s] for media [%s] is missing or not accessible", ch->szMediaDir,
                     ch->szDeviceName);
            std::snprintf(ch->szReplyMsg, sizeof ch->szReplyMsg,
                          "Storage directory [%.200s] for media [%.200s] is missing or not accessible", ch->szMediaDir,
                          ch->szDeviceName);
            return false;
        }
    } else {
        WriteLog("DSInitialize: Storage directory [%s] for media [%s] is accessible", ch->szMediaDir,
                 ch->szDeviceName);
    }
    char size[23] = "";
    if (!ds_device_ini(st, "[DISK_STORE]", "size", size, sizeof size, msg, sizeof msg)) {
        strlcpy(ch->szReplyMsg, msg, sizeof ch->szReplyMsg);
        WriteLog("%l0 Error [%s] retrieving size for media [%s]", msg, ch->szDeviceName);
        return false;
    }
    WriteLog("DSInitialize: Size of media is set to [%s]", size);
    ch->llMediaSize = ll_GetSizeOfMedia(st, size, ch->szMediaDir);
    if (ch->llMediaSize == 0 && kind.local_media) {
        strlcpy(ch->szReplyMsg, "Error retrieving size of media.", sizeof ch->szReplyMsg);
        return false;
    }
    WriteLog("DSInitialize: size of media [%lld]", static_cast<long long>(ch->llMediaSize));
    return true;
}

// Local forms: the device file names the kind and the media.
bool read_device_file(DsChannelState& st, const char* name, bool low_bandwidth) {
    DSInfoStruct* ch = st.entry;
    char (&gszKtpdConfPath)[4096] = st.conf_path;
    const char* plus = std::strchr(name, '+');
    st.low_bandwidth = low_bandwidth || (plus != nullptr);
    if (plus != nullptr) ch->szDeviceName[plus - name] = '\0';
    strlcat(gszKtpdConfPath, ch->szDeviceName, sizeof gszKtpdConfPath);
    strlcat(gszKtpdConfPath, ".ini", sizeof gszKtpdConfPath);
    WriteLog("%l3 DSInitialize: Config file for media [%s] is [%s]", ch->szDeviceName, gszKtpdConfPath);
    read_device_text(st);
    read_device_logging(st, ch);
    return choose_local_kind(st) && read_media(st, ds_store_kind_of(ch));
}

// Padding and the plain layout, where the kind has them as settings.
void read_layout(const DsChannelState& st) {
    DSInfoStruct* ch = st.entry;
    const DsStoreKind& kind = ds_store_kind_of(ch);
    if (!kind.padding_setting) {
        ch->iNoPadding = kind.no_padding;
        return;
    }
    char msg[1024] = "";
    char type[33] = "";
    if (ds_device_ini(st, "[DISK_STORE]", "Storage_Type", type, sizeof type, msg, sizeof msg) &&
        std::strcmp(type, "plain") == 0)
        ch->bPlainDs = 1;
    char pad[8] = "";
    if (!ds_device_ini(st, "[DISK_STORE]", "NO_PADDING", pad, sizeof pad, msg, sizeof msg) &&
        i_READ_INI("KTPD_INI", "[KTPD_Thread]", "NO_PADDING", pad, sizeof pad, msg, sizeof msg) != KX_OK)
        strlcpy(pad, "TRUE", sizeof pad);
    ch->iNoPadding = (std::strcmp(pad, "TRUE") == 0 || std::strcmp(pad, "1") == 0) ? 1 : 0;
}

void read_vbufsize(DSInfoStruct* ch) {
    char msg[1024] = "";
    char vbuf[20] = "";
    if (i_READ_INI("KTPD_INI", "[KTPD_Thread]", "vbufsize", vbuf, sizeof vbuf, msg, sizeof msg) != KX_OK) {
        strlcpy(vbuf, "2MB", sizeof vbuf);
        WriteLog("%l3 DSInitialize: Retrieving vbufsize key from ktpd.ini failed, using default value %s", vbuf);
    }
    ch->lVbufsize = str2ll(vbuf);
    WriteLog("%l3 DSInitialize: vbufsize %s (%ld)", vbuf, static_cast<long>(ch->lVbufsize));
}

// The channel's configuration, into the worker's own view of it.
int set_up_channel(DsChannelState& st, const DeviceRequest& req) {
    DSInfoStruct* ch = st.entry;
    ch->eBackend = ds_store_kinds().front().eBackend;
    ch->bSSDD = 0;
    ch->bPlainDs = 0;
    strlcpy(ch->szReplyMsg, "ok", sizeof ch->szReplyMsg);
    if (!read_conf_path(st, ch)) return -1;

    const char* plus = std::strchr(req.name, '+');
    if (plus != nullptr)
        WriteLog("%l5 DSInitialize: pszPlus '%c', pszPlus+1 '%c'", plus[0], plus[1] != '\0' ? plus[1] : ' ');
    if (req.remote) {
        choose_remote_kind(st, req.name);
        st.store_name_set = ch->szStoreName[0] != '\0';
    } else if (!read_device_file(st, req.name, req.low_bandwidth)) {
        return -1;
    }

    read_layout(st);
    read_vbufsize(ch);
    WriteLog("DSInitialize: DISK_STORE initialization successfully done.");
    return 0;
}

}  // namespace

void DSSetChannelLockFd(int iFd) { g_channel_lock_fd = iFd; }

void DSMaskDeviceName(const char* cpName, char* cpOut, size_t uOutSize) {
    if (cpOut == nullptr || uOutSize == 0) return;
    const std::string name = cpName != nullptr ? cpName : "";
    const ViName vi = vi_read_name(name);
    strlcpy(cpOut, kx::mask_url_credentials(vi.vederivi ? vi.shown : name).c_str(), uOutSize);
}

// Read the configuration, choose the kind's row, probe its server: into the worker's
// own view of the channel, which then goes into the shared entry.
int DSInitialize(DsChannelState& st, DSInfoStruct** ppstrDSInfo, DSInfoStruct* pstrDSInfoArray,
                 const char* cpDeviceName) {
    const char* requested = cpDeviceName != nullptr ? cpDeviceName : "unknown";
    char masked[512];
    DSMaskDeviceName(requested, masked, sizeof masked);
    WriteLog("DSInitialize: Start with device name [%s]", masked);
    st.refused = DSInfoStruct{};
    st.own = DSInfoStruct{};
    st.shared = nullptr;
    st.entry = nullptr;
    st.store_name_set = st.media_set = false;
    st.device_file.clear();
    st.device_file_read = false;
    DeviceRequest req;
    if (!read_device_name(st.refused, requested, req)) return refuse(st, ppstrDSInfo);
    st.shared = claim_channel(st.refused, pstrDSInfoArray, req.key);
    if (st.shared == nullptr) {
        if (ppstrDSInfo != nullptr) *ppstrDSInfo = &st.refused;
        return -1;
    }
    strlcpy(st.own.szDeviceName, req.key, sizeof st.own.szDeviceName);
    st.entry = &st.own;
    if (ppstrDSInfo != nullptr) *ppstrDSInfo = st.entry;
    const int rc = set_up_channel(st, req);
    publish_channel(st, rc == 0);
    return rc;
}

int64_t str2ll(const char* cpSize) {
    if (cpSize == nullptr) return 0;
    long long v = std::strtoll(cpSize, nullptr, 10);
    size_t len = std::strlen(cpSize);
    if (len >= 2 && cpSize[len - 1] == 'B') {
        const char* unit = cpSize + len - 2;
        if (std::strcmp(unit, "KB") == 0)
            v <<= 10;
        else if (std::strcmp(unit, "MB") == 0)
            v <<= 20;
        else if (std::strcmp(unit, "GB") == 0)
            v <<= 30;
        else if (std::strcmp(unit, "TB") == 0)
            v <<= 40;
        else
            WriteLog("%l0 Error: Unknown Units [%s] can't calculate size", unit);
    }
    WriteLog("%l4 str2ll: %s return %lld", cpSize, v);
    return v;
}

int64_t ll_GetSizeOfMedia(DsChannelState& st, const char* cpSizeString, const char* cpDirectoryPath) {
    DSInfoStruct* pstrGlobalDSInfo = st.entry;
    int64_t& llMediaSizeVar = st.media_size_var;
    const char* text = cpSizeString != nullptr ? cpSizeString : "";
    const char* dir = cpDirectoryPath != nullptr ? cpDirectoryPath : "";
    WriteLog("%l3 GetSizeOfMedia: cpSizeString [%s], cpDirectoryPath [%s]", text, dir);
    bool negative = text[0] == '-';
    const char* num = negative ? text + 1 : text;
    std::string number = num, unit;
    size_t len = std::strlen(num);
    if (len >= 1 && num[len - 1] == 'B') {
        // The unit is the last two characters ("KB" .. "TB"); the number stands before it.
        unit = len >= 2 ? std::string(num + len - 2, 2) : std::string(num, len);
        number = len >= 2 ? std::string(num, len - 2) : "";
    }
    long long size = std::strtoll(number.c_str(), nullptr, 10);
    WriteLog("%l4 GetSizeOfMedia: llSize %lld %s", size, unit.c_str());
    if (!unit.empty()) {
        if (unit == "KB")
            size <<= 10;
        else if (unit == "MB")
            size <<= 20;
        else if (unit == "GB")
            size <<= 30;
        else if (unit == "TB")
            size <<= 40;
        else
            WriteLog("%l0 Error: unknown Units [%s] can't calculate size of media", unit.c_str());
    }
    int64_t result;
    // A store that keeps its data elsewhere has no file system to measure.
    const bool elsewhere = !ds_store_kind_of(pstrGlobalDSInfo).local_media;
    if (negative) {
        long long disk = 0;
        if (!elsewhere) {
            WriteLog("%l5 GetSizeOfMedia: bNegative >> statvfs(%s)", dir);
            struct statvfs vfs;
            if (::statvfs(dir, &vfs) != 0) {
                WriteLog("GetSizeOfMedia: return 0");
                return 0;
            }
            disk = static_cast<long long>(vfs.f_blocks) * static_cast<long long>(vfs.f_frsize);
            WriteLog("%l5 GetSizeOfMedia: llDiskSpace %lld", disk);
        }
        if (pstrGlobalDSInfo != nullptr) pstrGlobalDSInfo->bNegative = 1;
        WriteLog("GetSizeOfMedia: Complete disk space: %lld GB", disk >> 30);
        llMediaSizeVar = -size;
        st.configured_size = 0;
        result = disk - size;
    } else {
        llMediaSizeVar = 0;
        st.configured_size = size;
        result = size;
    }
    WriteLog("%l3 GetSizeOfMedia: llMediaSizeVar set to %lld", static_cast<long long>(llMediaSizeVar));
    WriteLog("%l4 GetSizeOfMedia: return size %lld", static_cast<long long>(result));
    return result;
}

int64_t get_DS_directory_size(const char* cpDirectory) {
    DIR* d = ::opendir(cpDirectory != nullptr ? cpDirectory : "");
    if (d == nullptr) {
        WriteLog("%l0 get_DS_directory_size:: Cannot open directory [%s]. Reason: %s", cpDirectory ? cpDirectory : "",
                 std::strerror(errno));
        return -1;
    }
    int64_t sum = 0;
    while (dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        std::string path = std::string(cpDirectory) + "/" + e->d_name;
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0) sum += st.st_size;
    }
    ::closedir(d);
    return sum;
}

bool bCheckFreeSpace(const DsChannelState& st, int64_t llAvailable, int64_t llBlockSize) {
    int64_t used = st.entry != nullptr ? get_DS_directory_size(st.entry->szMediaDir) : 0;
    if (used < 0) used = 0;
    return llAvailable - used >= llBlockSize;
}

int DSGetTapeLabel(int /*nTapeId*/, const char* cpMediaDir, char* cpTapeLabel, const char* cpSaveset, int iInfoFile) {
    std::string search = cpSaveset != nullptr ? cpSaveset : "";
    if (iInfoFile) search += ".data";
    WriteLog("DSGetTapeLabel:: Looking for [%s]", search.c_str());
    std::string base = cpMediaDir != nullptr ? cpMediaDir : "";
    DIR* top = ::opendir(base.c_str());
    if (top == nullptr) {
        WriteLog("%l0 DSGetTapeLabel:: Cannot open directory (1) [%s]. Reason: %s", base.c_str(), std::strerror(errno));
        return -1;
    }
    int result = -1;
    bool stop = false;
    while (!stop) {
        dirent* g = ::readdir(top);
        if (g == nullptr) break;
        if (g->d_name[0] == '.') continue;
        std::string group = base + "/" + g->d_name;
        struct stat st;
        if (::lstat(group.c_str(), &st) != 0) {
            WriteLog("%l0 DSGetTapeLabel:: Cannot open directory (2) [%s]. Reason: %s", group.c_str(),
                     std::strerror(errno));
            stop = true;
            break;
        }
        if (!S_ISDIR(st.st_mode)) continue;
        WriteLog("GetTapeLabel:: open directory (2) [%s]", group.c_str());
        DIR* gd = ::opendir(group.c_str());
        if (gd == nullptr) {
            WriteLog("%l0 DSGetTapeLabel:: Cannot open directory (2) [%s]. Reason: %s", group.c_str(),
                     std::strerror(errno));
            break;
        }
        while (!stop) {
            dirent* l = ::readdir(gd);
            if (l == nullptr) break;
            if (l->d_name[0] == '.') continue;
            std::string label_dir = group + "/" + l->d_name;
            if (::lstat(label_dir.c_str(), &st) != 0) {
                WriteLog("%l0 DSGetTapeLabel:: Cannot open directory (3) [%s]. Reason: %s", label_dir.c_str(),
                         std::strerror(errno));
                stop = true;
                break;
            }
            if (!S_ISDIR(st.st_mode) || std::strlen(l->d_name) <= 5) continue;
            WriteLog("GetTapeLabel:: open directory (3) [%s]", label_dir.c_str());
            DIR* ld = ::opendir(label_dir.c_str());
            if (ld == nullptr) {
                WriteLog("%l0 DSGetTapeLabel:: Cannot open directory (4) [%s]. Reason: %s", label_dir.c_str(),
                         std::strerror(errno));
                stop = true;
                break;
            }
            while (dirent* f = ::readdir(ld)) {
                if (f->d_name[0] == '.') continue;
                WriteLog("GetTapeLabel:: search: [%s] found [%s]", search.c_str(), f->d_name);
                if (std::strstr(f->d_name, search.c_str()) != nullptr) {
                    if (cpTapeLabel != nullptr) std::strcpy(cpTapeLabel, l->d_name);
                    WriteLog("GetTapeLabel:: label: [%s]", l->d_name);
                    result = 0;
                    stop = true;
                    break;
                }
            }
            ::closedir(ld);
        }
        ::closedir(gd);
    }
    ::closedir(top);
    return result;
}
