// What the layer's files share around a transfer's state: the saveset name's lock, the
// device file's keys and the free-space measure.
#include "ktpd/datastore/ds_state.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "common/ini_functions.hpp"
#include "common/os_helpers.hpp"
#include "common/write_log.hpp"
#include "ktpd/datastore/ds_backends.hpp"
#include "ktpd/datastore/ds_interface.hpp"

namespace {

// Bytes in regular files below a directory (symbolic links are not followed).
int64_t tree_size(const std::string& dir, int depth) {
    if (depth > 16) return 0;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return 0;
    int64_t sum = 0;
    while (dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        std::string path = dir + "/" + e->d_name;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode))
            sum += tree_size(path, depth + 1);
        else if (S_ISREG(st.st_mode))
            sum += st.st_size;
    }
    ::closedir(d);
    return sum;
}

}  // namespace

bool ds_device_ini(const DsChannelState& ch, const char* section, const char* key, char* value, int size, char* msg,
                   int msg_size) {
    if (ch.device_file_read)
        return i_GetPrivateProfileStringText(ch.device_file, ch.conf_path, section, key, value, size, msg, msg_size) ==
               KX_OK;
    return i_GetPrivateProfileString(ch.conf_path, section, key, value, size, msg, msg_size) == KX_OK;
}

int64_t DsBackendAdapter::available_space(DsTransferState& ds) {
    return ll_IsAvailSpaceOnMedia(ds.channel, ds.channel.entry != nullptr ? ds.channel.entry->szMediaDir : "");
}

int64_t ll_IsAvailSpaceOnMedia(const DsChannelState& ch, const char* cpDirectory) {
    long long free_bytes = -1, used = 0;
    const char* dir = cpDirectory != nullptr ? cpDirectory : "";
    i_GetDiskUsage(dir, &free_bytes, &used);
    if (free_bytes < 0) {
        WriteLog("%l0 Error getting disk stat information");
        return -1;
    }
    if (ch.media_size_var < 0) {
        WriteLog("%l4 IsAvailSpaceOnMedia: Check %lld < %lld", free_bytes, static_cast<long long>(ch.media_size_var));
        int64_t r = free_bytes + ch.media_size_var;
        WriteLog("%l4 IsAvailSpaceOnMedia: return %lld", static_cast<long long>(r));
        return r;
    }
    // A configured size: what the store may still take, never more than the file
    // system has free.
    int64_t left = ch.configured_size - tree_size(dir, 0);
    if (left > free_bytes) left = free_bytes;
    WriteLog("%l4 IsAvailSpaceOnMedia: return %lld (MediaSize)", static_cast<long long>(left));
    return left;
}

// Copies text up to the separator into out (bounded); advances p past the separator.
// Returns false (and leaves out alone) when there is nothing left to read.
bool take_field(const char*& p, char sep, char* out, size_t size) {
    if (p == nullptr || *p == '\0') return false;
    const char* end = sep != '\0' ? std::strchr(p, sep) : nullptr;
    size_t len = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
    if (out != nullptr && size > 0) {
        size_t n = len < size - 1 ? len : size - 1;
        std::memcpy(out, p, n);
        out[n] = '\0';
    }
    p = end != nullptr ? end + 1 : p + len;
    return true;
}

bool ds_same_close_tags(const char* stored, const char* ours) {
    std::string a = stored != nullptr ? stored : "", b = ours != nullptr ? ours : "";
    for (std::string* t : {&a, &b})
        while (!t->empty() && (t->back() == ' ' || t->back() == '\n' || t->back() == '\0')) t->pop_back();
    if (a == b) return true;
    // A store that cuts long tags keeps their start, which holds the start time.
    const size_t version = b.find(" VERSION:");
    return version != std::string::npos && a.size() > version && a.size() < b.size() && b.compare(0, a.size(), a) == 0;
}
