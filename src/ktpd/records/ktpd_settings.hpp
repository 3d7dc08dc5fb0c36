// The worker's settings from the transfer daemon's ini file ("ktpd.ini") and the path
// helpers that build names in the control and bin directories. Text results live in
// process-wide buffers that the next call of the same function overwrites.
#pragma once

#include <netdb.h>
#include <sys/socket.h>

#include <cstddef>

#include "ktpd/records/ktpd_shm.hpp"

extern "C" {

// Path of the transfer daemon's ini file: KTPD_INI of the root file, else
// $KELVA_ROOT/ktpd.ini, else whatever the buffer held (empty in a fresh process).
char* get_full_path_for_ini_file(void);
// Reader A lookups in the given ini file; at most 511 characters of text.
char* ini_get_string(const char* cpSection, const char* cpKey, const char* cpDefault, const char* cpIniPath);
long ini_get_number(const char* cpSection, const char* cpKey, long lDefault, const char* cpIniPath);
// A [KTPD_Thread] bound of a wait on a peer in seconds: the key's value, else the
// default, kept within 1 to 86400.
long ktpd_wait_bound_seconds(const char* cpKey, long lDefault);
// [KTPD_Thread] into the slot, each value bounded as the settings table says.
void ini_read_thread_values(sTHREADDATA* spThreadData);
// Appends cpName to the directory in cpDir with exactly one '/' between them, within
// uSize bytes; returns cpDir.
char* get_path_append(char* cpDir, const char* cpName, size_t uSize);
// Control directory (CTL_DIRECTORY, else $KELVA_ROOT/ctl) followed by the name.
char* get_full_ctl_path(const char* cpName);
// Bin directory (BIN_DIRECTORY, else $KELVA_ROOT/bin) followed by the name.
char* get_full_bin_path(const char* cpName);
// Work and info directories of the product ini ([Pathes] gv_rw_work / gv_rw_info).
char* get_working_dir(const char* cpProductIni);
char* get_info_dir(void);
// Block compression level: the first character of Compresslevel, '0' when empty; read
// once per process.
char c_GetCompressLevel(void);
// 1 when cpUser is the configured hand-off user (KTPD_HANDOFF_USER of [KTPD_Server]);
// an empty or missing setting matches no user. The value itself is never handed out.
int ktpd_is_handoff_user(const char* cpUser);
// Fills the server record from the same file (the front end's own start-up; the worker
// never calls it).
void ini_read_server_values(sSERVERDATA* spServerData);
int i_GetKtpdConfPath(void);
const char* ini_func_rcsid(void);

// Address helpers of the FTP data-port code.
int GetSocketFamily(int iSocket);
// Textual IPv4 or IPv6 address; "Unknown AF" for other families.
char* GetIpFromSockaddr(const struct sockaddr* spAddr, char* cpBuf, size_t uSize);
char* GetIpFromAddrinfo(const struct addrinfo* spInfo, char* cpBuf, size_t uSize);
// 1 for a text without ':' (IPv4), else 0.
int CheckIfAddressIPv4(const char* cpAddress);

}  // extern "C"

// What the worker's global variables set for the whole process, read once at start-up.
struct KtpdSettings {
    int gi_LIS_WITH_FILE_OFFSET = 0;  // LIS 2.0 listing lines (gv_use_lis_v2)
};

// Process-wide: the settings of this worker process.
KtpdSettings& ktpd_settings();
