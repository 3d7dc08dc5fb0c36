/*
 * Looks up the transfer daemon's settings and turns them into numbers, flags and paths for the
 * shared records. A lookup finds the ini file, ini_get_string reads one key into a shared buffer,
 * and ini_get_number converts that text. The two ini_read functions store the results in a worker
 * slot and in the server record. Since each lookup reuses the same buffer, a text has to be copied
 * before the next one. The remaining functions turn socket addresses into text and hand out the
 * process settings.
 */
#include "ktpd/records/ktpd_settings.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/ini_functions.hpp"
#include "common/strings.hpp"
#include "common/write_log.hpp"

namespace {

// Backs the pointer that get_full_path_for_ini_file returns. The buffers below serve their
// functions the same way, without a lock, so two threads must not use these functions at once.
char g_ini_path[256];
char g_ini_string[512];
char g_ctl_path[512];
char g_bin_path[512];
char g_working_dir[4096];
char g_info_dir[4096];
bool g_compress_read = false;
char g_compress_level = '0';

const char* kThread = "KTPD_Thread";
const char* kServer = "KTPD_Server";

std::string kelva_root() {
    const char* r = std::getenv("KELVA_ROOT");
    return r != nullptr ? r : "";
}

// Keeps a bounded value inside [lo, hi] and logs what happened to it.
long bounded(const char* key, long value, long lo, long hi) {
    if (value < lo) {
        trace("%l1 ini_read_thread_values: %s=%d is less than minimal value %d so set to minimal value!", key,
              static_cast<int>(value), static_cast<int>(lo));
        return lo;
    }
    if (value > hi) {
        trace("%l1 ini_read_thread_values: %s=%d is greater than maximal value %d so set to maximal value!", key,
              static_cast<int>(value), static_cast<int>(hi));
        return hi;
    }
    trace("ini_read_thread_values: Got %s=%d", key, static_cast<int>(value));
    return value;
}

// Directory from a [KTPD_Server] key, else $KELVA_ROOT followed by the fallback, then
// the name; with no directory at all the name stays relative rather than landing in "/".
char* dir_and_name(char* out, std::size_t size, const char* key, const char* fallback, const char* name) {
    strlcpy(out, ini_get_string(kServer, key, "", get_full_path_for_ini_file()), size);
    if (out[0] == '\0') {
        const std::string root = kelva_root();
        if (!root.empty()) strlcpy(out, (root + fallback).c_str(), size);
    }
    // Has to return before get_path_append, which would turn an empty directory and "a.ctl" into
    // "/a.ctl".
    if (out[0] == '\0') {
        strlcpy(out, name != nullptr ? name : "", size);
        return out;
    }
    return get_path_append(out, name, size);
}

}  // namespace

extern "C" {

// Looks the path up again on each call, so callers that read many keys copy it once and use that
// copy.
char* get_full_path_for_ini_file(void) {
    char value[256] = {};
    const std::string root = kx::root_ini_reader_a_path();
    GetPrivateProfileString(nullptr, "KTPD_INI", "", value, sizeof value, root.c_str());
    if (value[0] != '\0') {
        strlcpy(g_ini_path, value, sizeof g_ini_path);
    } else if (!kelva_root().empty()) {
        strlcpy(g_ini_path, (kelva_root() + "/ktpd.ini").c_str(), sizeof g_ini_path);
    }
    return g_ini_path;
}

char* ini_get_string(const char* cpSection, const char* cpKey, const char* cpDefault, const char* cpIniPath) {
    GetPrivateProfileString(cpSection, cpKey, cpDefault != nullptr ? cpDefault : "", g_ini_string,
                            sizeof g_ini_string, cpIniPath != nullptr ? cpIniPath : "");
    return g_ini_string;
}

long ini_get_number(const char* cpSection, const char* cpKey, long lDefault, const char* cpIniPath) {
    // The empty default makes a missing key and an empty value look the same, and both give
    // lDefault. Text such as "abc" is present, so atol makes it 0 and the default is not used.
    const char* text = ini_get_string(cpSection, cpKey, "", cpIniPath);
    if (text[0] == '\0') return lDefault;
    return std::atol(text);
}

long ktpd_wait_bound_seconds(const char* cpKey, long lDefault) {
    const long s = ini_get_number("KTPD_Thread", cpKey, lDefault, get_full_path_for_ini_file());
    // Zero, negative and non-numeric values all end as 1, so no setting can ask for an endless
    // wait.
    return s < 1 ? 1 : s > 86400 ? 86400 : s;
}

void ini_read_thread_values(sTHREADDATA* spThreadData) {
    if (spThreadData == nullptr) return;
    sTHREADDATA* s = spThreadData;
    char ini[256];
    strlcpy(ini, get_full_path_for_ini_file(), sizeof ini);

    // A size out of range falls back to 64, not to the nearest bound: 600 gives 64, not 512.
    long bufsiz = ini_get_number(kThread, "KTPD_BUFSIZE", 64, ini);
    // Compared as unsigned, so a negative size is out of range too.
    if (bufsiz == 0 || static_cast<unsigned long>(bufsiz) > 512) bufsiz = 64;
    s->ulKtpd_Bufsiz = static_cast<uint64_t>(bufsiz);

    s->iUpdate_Throughput = static_cast<int32_t>(
        bounded("UPDATE_THROUGHPUT", ini_get_number(kThread, "UPDATE_THROUGHPUT", 30, ini), 2, 900));
    s->iInactive_Timeout = static_cast<int32_t>(
        bounded("INACTIVE_TIMEOUT", ini_get_number(kThread, "INACTIVE_TIMEOUT", 300, ini), 10, 7200));
    strlcpy(s->szAuth_Users, ini_get_string(kThread, "AUTH_USERS", "ktpd", ini), sizeof s->szAuth_Users);

    long data_timeout = ini_get_number(kThread, "DATA_TIMEOUT", 900, ini);
    // A negative timeout skips the bounds and is stored as given, while 0 to 9 are raised to 10.
    if (data_timeout >= 0) {
        data_timeout = bounded("DATA_TIMEOUT", data_timeout, 10, 655350);
    } else {
        trace("ini_read_thread_values: Got %s=%d", "DATA_TIMEOUT", static_cast<int>(data_timeout));
    }
    s->iData_Timeout = static_cast<int32_t>(data_timeout);

    // Only the exact text TRUE switches the flag on; "true" or "1" leave it 0.
    s->iKtpd_KeepAlive = std::strcmp(ini_get_string(kThread, "KEEP_ALIVE", "FALSE", ini), "TRUE") == 0 ? 1 : 0;
    s->iKtpd_Accept = std::strcmp(ini_get_string(kThread, "KTPD_ACCEPT", "FALSE", ini), "TRUE") == 0 ? 1 : 0;
    strlcpy(s->szInternal_Key, ini_get_string(kThread, "KTPD_ID", "", ini), sizeof s->szInternal_Key);
    // strlcpy stops at the NUL, so clearing first leaves no bytes of an earlier, longer value in
    // the slot.
    std::memset(s->szUserType, 0, sizeof s->szUserType);
    strlcpy(s->szUserType, ini_get_string(kThread, "KTPD_USER", "SYSTEM", ini), sizeof s->szUserType);

    const int32_t max_object = static_cast<int32_t>(ini_get_number(kThread, "MAX_OBJECT_SIZE", -1, ini));
    // The shift turns GiB into bytes: 5 gives 5368709120. The cast to 64 bits comes first because
    // that result does not fit an int. Negative settings collapse to -1, and 0 stays 0.
    s->llMaxObjectSize = max_object > 0 ? static_cast<int64_t>(max_object) << 30 : (max_object < 0 ? -1 : 0);
    const int32_t min_free = static_cast<int32_t>(ini_get_number(kThread, "MIN_FREE", 1, ini));
    // Zero and negative settings count as 1, so the stored minimum is never below 1073741824
    // bytes.
    s->llMinFree = static_cast<int64_t>(min_free > 0 ? min_free : 1) << 30;
}

char* get_path_append(char* cpDir, const char* cpName, size_t uSize) {
    if (cpDir == nullptr || uSize == 0) return cpDir;
    const char* name = cpName != nullptr ? cpName : "";
    // Looks no further than uSize - 1 and writes the NUL there, so a buffer without a terminator
    // is cut rather than overrun.
    std::size_t len = strnlen(cpDir, uSize - 1);
    cpDir[len] = '\0';
    // One trailing slash is dropped, then one is added unless the name brings its own: "/a/ctl/"
    // with "x" or with "/x" gives "/a/ctl/x". The root directory "/" becomes empty here and gets
    // its slash back.
    if (len > 0 && cpDir[len - 1] == '/') cpDir[--len] = '\0';
    if (name[0] != '/') strlcat(cpDir, "/", uSize);
    strlcat(cpDir, name, uSize);
    return cpDir;
}

char* get_full_ctl_path(const char* cpName) {
    return dir_and_name(g_ctl_path, sizeof g_ctl_path, "CTL_DIRECTORY", "/ctl", cpName);
}

char* get_full_bin_path(const char* cpName) {
    return dir_and_name(g_bin_path, sizeof g_bin_path, "BIN_DIRECTORY", "/bin", cpName);
}

char* get_working_dir(const char* cpProductIni) {
    char value[4096] = {};
    char msg[512];
    int found = 0;
    // A product ini given by the caller is the only one asked; without one, the kx_ini entry of
    // the root file names it.
    if (cpProductIni != nullptr && cpProductIni[0] != '\0') {
        found = i_GetPrivateProfileString(cpProductIni, "pathes", "gv_rw_work", value, sizeof value, msg, sizeof msg);
    } else {
        char product[256] = {};
        GetPrivateProfileString(nullptr, "kx_ini", "", product, sizeof product, kx::root_ini_reader_a_path().c_str());
        if (product[0] != '\0')
            found = i_GetPrivateProfileString(product, "pathes", "gv_rw_work", value, sizeof value, msg, sizeof msg);
    }
    // A product directory counts only if file_exist accepts it. The WORK_DIRECTORY fallback is
    // taken without that check and is empty when the key is missing.
    if (found == KX_OK && file_exist(value)) {
        strlcpy(g_working_dir, value, sizeof g_working_dir);
    } else {
        strlcpy(g_working_dir, ini_get_string(kServer, "WORK_DIRECTORY", "", get_full_path_for_ini_file()),
                sizeof g_working_dir);
    }
    return g_working_dir;
}

char* get_info_dir(void) {
    char value[4096] = {};
    char msg[512];
    char product[256] = {};
    // Cleared first because there is no fallback as in get_working_dir: a failed lookup has to
    // return an empty text, not the directory of the last call.
    g_info_dir[0] = '\0';
    GetPrivateProfileString(nullptr, "kx_ini", "", product, sizeof product, kx::root_ini_reader_a_path().c_str());
    if (product[0] != '\0' &&
        i_GetPrivateProfileString(product, "pathes", "gv_rw_info", value, sizeof value, msg, sizeof msg) == KX_OK &&
        file_exist(value)) {
        strlcpy(g_info_dir, value, sizeof g_info_dir);
    }
    return g_info_dir;
}

char c_GetCompressLevel(void) {
    // A separate flag marks the read, because '0' is itself a possible setting and cannot stand
    // for "not read yet".
    if (!g_compress_read) {
        const char* level = ini_get_string(kServer, "Compresslevel", "0", get_full_path_for_ini_file());
        g_compress_level = level[0] != '\0' ? level[0] : '0';
        g_compress_read = true;
    }
    return g_compress_level;
}

int ktpd_is_handoff_user(const char* cpUser) {
    if (cpUser == nullptr) return 0;
    char handoff[512];
    strlcpy(handoff, ini_get_string(kServer, "KTPD_HANDOFF_USER", "", get_full_path_for_ini_file()), sizeof handoff);
    // The test for an empty setting is needed because an empty user name would otherwise equal a
    // missing key.
    const int match = handoff[0] != '\0' && std::strcmp(handoff, cpUser) == 0;
    // The shared buffer held the secret; leave nothing of it behind.
    explicit_bzero(handoff, sizeof handoff);
    std::memset(g_ini_string, 0, sizeof g_ini_string);
    return match;
}

void ini_read_server_values(sSERVERDATA* spServerData) {
    if (spServerData == nullptr) return;
    sSERVERDATA* s = spServerData;
    char ini[256];
    strlcpy(ini, get_full_path_for_ini_file(), sizeof ini);
    char value[4096];
    char msg[512];

    // The empty name still gets its slash, so a directory /k/bin is stored as /k/bin/.
    strlcpy(s->szBinDirectory, get_full_bin_path(""), sizeof s->szBinDirectory);
    strlcpy(s->szCtlDirectory, get_full_ctl_path(""), sizeof s->szCtlDirectory);
    strlcpy(s->szWorkDirectory, get_working_dir(nullptr), sizeof s->szWorkDirectory);
    strlcpy(s->szKtpdWorkDirectory, s->szWorkDirectory, sizeof s->szKtpdWorkDirectory);
    strlcat(s->szKtpdWorkDirectory, "/ktpd", sizeof s->szKtpdWorkDirectory);
    strlcpy(s->szInfoDirectory, get_info_dir(), sizeof s->szInfoDirectory);
    // When this lookup or the next one fails, the field keeps what the record held before.
    if (i_READ_INI("KX_INI", "[Pathes]", "gv_ro_bin", value, sizeof value, msg, sizeof msg) == KX_OK)
        strlcpy(s->szBinKelvaDirectory, value, sizeof s->szBinKelvaDirectory);
    if (i_READ_INI("KX_INI", "[Pathes]", "gv_rw_vmqlis", value, sizeof value, msg, sizeof msg) == KX_OK)
        strlcpy(s->szVmqLisDirectory, value, sizeof s->szVmqLisDirectory);

    auto number = [&](const char* key, long def) { return static_cast<int32_t>(ini_get_number(kServer, key, def, ini)); };
    s->iKtpd_Port = number("KTPD_PORT", 0);
    s->iKtpdHTTP_Port = number("KTPD_HTTP_PORT", 0);
    // A port of 0, the default, leaves HTTP off; HTTPS follows the same rule below.
    s->bUseHTTP = s->iKtpdHTTP_Port > 0;
    s->iKtpdHTTPS_Port = number("KTPD_HTTPS_PORT", 0);
    s->bUseSSL = s->iKtpdHTTPS_Port > 0;
    int32_t max_conn = number("KTPD_MAX_CONNECTIONS", 8);
    // Counters run from 0 to 6119, so 6120 is the largest count that has a slot for each
    // connection; 10000 is cut to 6120.
    s->iMaxConnections = max_conn > kKtpdMaxCounter + 1 ? kKtpdMaxCounter + 1 : max_conn;
    s->bDisableIPv6 = number("KTPD_DISABLE_IPV6", 0);
    s->iHttpsKeyLength = number("KTPD_HTTPS_KEY_LENGTH", 4096);
    const int32_t client_cert = number("KTPD_HTTPS_USE_CLIENT_CERT", 0);
    s->bUseClientSSLCert = client_cert != 0;
    // The setting 1 uses client certificates without requiring them; 2 does both.
    s->bRequireClientSSLCert = client_cert == 2;
    s->bUseHttpDnsAuthentication = number("KTPD_HTTP_DNS_AUTHENTICATION", 0);
    s->bUseHttpsAuthorization = number("KTPD_HTTPS_AUTHORIZATION", 0);
    s->bUseAuthorization = number("KTPD_AUTHORIZATION", 0);
    strlcpy(s->szAuthorizationServer, ini_get_string(kServer, "KTPD_AUTHORIZATION_SERVER", "localhost", ini),
            sizeof s->szAuthorizationServer);
    strlcpy(s->szPriorityString, ini_get_string(kServer, "KTPD_HTTPS_PRIORITY_STRING", "NOT_SET", ini),
            sizeof s->szPriorityString);
    s->iVmqLoginRetry = number("KTPD_VMQ_LOGIN_RETRY", 120);
    s->iKtpdHttpChildWaitTimeout = number("KTPD_HTTP_CHILDWAIT_TIMEOUT", 1800);
    // Comes from the worker's section and is stored as it stands; the bounds in
    // ini_read_thread_values apply only to the slot's own copy.
    s->iData_Timeout = static_cast<int32_t>(ini_get_number(kThread, "DATA_TIMEOUT", 900, ini));
}

int GetSocketFamily(int iSocket) {
    // sockaddr_storage has room for an address of either IP version, so one call serves both.
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (getsockname(iSocket, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return -1;
    return ss.ss_family;
}

char* GetIpFromSockaddr(const struct sockaddr* spAddr, char* cpBuf, size_t uSize) {
    if (cpBuf == nullptr || uSize == 0) return cpBuf;
    cpBuf[0] = '\0';
    const void* addr = nullptr;
    if (spAddr != nullptr && spAddr->sa_family == AF_INET) {
        addr = &reinterpret_cast<const sockaddr_in*>(spAddr)->sin_addr;
    } else if (spAddr != nullptr && spAddr->sa_family == AF_INET6) {
        addr = &reinterpret_cast<const sockaddr_in6*>(spAddr)->sin6_addr;
    } else {
        // A null address lands here too, which lets GetIpFromAddrinfo pass null on when it has no
        // record.
        strlcpy(cpBuf, "Unknown AF", uSize);
        return cpBuf;
    }
    // inet_ntop fails when the text does not fit, and the caller then gets an empty text; 46 bytes
    // hold any IPv6 address with its NUL.
    if (inet_ntop(spAddr->sa_family, addr, cpBuf, static_cast<socklen_t>(uSize)) == nullptr) cpBuf[0] = '\0';
    return cpBuf;
}

char* GetIpFromAddrinfo(const struct addrinfo* spInfo, char* cpBuf, size_t uSize) {
    return GetIpFromSockaddr(spInfo != nullptr ? spInfo->ai_addr : nullptr, cpBuf, uSize);
}

int CheckIfAddressIPv4(const char* cpAddress) {
    return cpAddress != nullptr && std::strchr(cpAddress, ':') == nullptr ? 1 : 0;
}

int i_GetKtpdConfPath(void) { return 0; }

const char* ini_func_rcsid(void) { return ""; }

}  // extern "C"

namespace {
// Process-wide: the settings of this worker process.
KtpdSettings g_settings;
}  // namespace

// Returns the one object by reference, so a field set at start-up is seen by each later caller in
// this process.
KtpdSettings& ktpd_settings() { return g_settings; }
