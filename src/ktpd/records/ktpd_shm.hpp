// The front end's shared-memory records: the server record, one worker slot and the
// transfer statistics. The front end creates the segments; the worker only attaches
// them, so every size and offset here is shared with another program.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "ktpd/records/ds_info.hpp"

// Lays down, byte for byte, the memory through which the front end and its workers exchange data.
// One sSERVERDATA fills segment 0: daemon-wide settings, then the worker slots, then the
// data-store channels, then some later settings. Each slot describes one worker and carries its
// own DS_PERFORMANCE_INFO. A worker's counter picks both segment and slot. The assertions at the
// end compare the layouts with fixed numbers, so a field that moves stops the build instead of
// shifting what the other program reads.
struct structMULTIPLEXING;
typedef struct structMULTIPLEXING MULTIPLEXING;

// Segment 0 holds the server record with the slots of counters 0..1019; segment n
// (key 6543 + n) holds the slots of counters n*1020 .. n*1020+1019 at the same offsets.
constexpr int kKtpdShmKey = 6543;
// Divisor and modulus for a counter: 2500 lies in segment 2 (2500 / 1020) at slot 460 (2500 -
// 2040), under key 6545.
constexpr int kKtpdSlotsPerSegment = 1020;
constexpr int kKtpdMaxSegments = 6;
// Highest counter that still has a slot; the connection limit may be one more than this, since
// counters start at 0.
constexpr int kKtpdMaxCounter = kKtpdSlotsPerSegment * kKtpdMaxSegments - 1;  // 6119
// Has to equal sizeof(sSERVERDATA), which is asserted below; segment_attach_size returns it for
// segment 0.
constexpr std::size_t kKtpdServerDataSize = 34021952;
// What the worker asks for when it attaches an extension segment (1020 slots) ...
constexpr std::size_t kKtpdExtSegmentAttachSize = 28413120;
// ... and what such a segment must at least hold so that slot 1019 lies inside it.
constexpr std::size_t kKtpdExtSegmentMinSize = 28470800;

// The fixed int type keeps the field at four bytes. Renumbering a value would change what the
// other program reads.
enum TH_STATUS : int { TH_IDLE = 0, TH_BACKUP = 1, TH_RESTORE = 2 };

typedef struct _DS_PERFORMANCE_INFO {
    int64_t llBytesTransferred;
    int64_t llPreviousTransferred;
    char szDataStoreName[512];
    // Relies on a 64-bit time_t: 528 plus 8 gives iStatus its offset of 536.
    time_t StartTime;
    TH_STATUS iStatus;
    double dThroughPut;
} DS_PERFORMANCE_INFO;

typedef struct _sTHREADDATA {
    pid_t process_id;
    // A pointer stored in shared memory has meaning only in the process that set it, and no other
    // process may follow it. The same holds for spMultiplexing.
    FILE* stream;
    pid_t comProcessPid;
    char szCwd[4096];
    int32_t SControl;
    int32_t SData;
    char szCommand[4096];
    char szReply[1024];
    int32_t iUpdate_Throughput;
    int32_t BLogged;
    int32_t BLoggedVMQ;
    int32_t BDSInitialized;
    int32_t BDedupBackend;
    MULTIPLEXING* spMultiplexing;
    int32_t iVMQBlockSize;
    // From 1 to 512 once ini_read_thread_values has run. The offset is 9280 rather than 9276
    // because a 64-bit value has to be aligned to 8.
    uint64_t ulKtpd_Bufsiz;
    uint64_t ullRestoreSize;
    int32_t iInactive_Timeout;
    // Bounded to 10 to 655350, except that a negative setting is stored unchanged, so readers have
    // to expect one.
    int32_t iData_Timeout;
    char szAuth_Users[4096];
    char szCurrentUser[4096];
    char szClientName[512];
    char szFQDNClientName[1024];
    // Holds the longest IPv6 text, 45 characters and a NUL. One byte of padding follows before
    // iKtpd_Accept at 19084.
    char szClientIP[51];
    int32_t iKtpd_Accept;
    int32_t iKtpd_KeepAlive;
    char szInternal_Key[64];
    char szDeviceNamePrefix[64];
    char szDeviceName[512];
    char szTarget[2048];
    char szSvsName[4096];
    int32_t iLimited;
    // Room for six characters and the NUL, which the default SYSTEM fills exactly; strlcpy cuts
    // longer names.
    char szUserType[7];
    int32_t iServerPID;
    // This field and sThreadNum take the six bytes from 25892 to 25897; six more of padding align
    // sDSPerfInfo at 25904.
    char sDeviceNum[3];
    char sThreadNum[3];
    DS_PERFORMANCE_INFO sDSPerfInfo;
    int32_t bEomResponcibleProcess;
    int32_t iVmqRetry;
    int64_t lChkSum;
    // In bytes, as a multiple of 2^30; ini_read_thread_values stores -1 for a negative setting and
    // 0 for 0.
    int64_t llMaxObjectSize;
    int64_t llMinFree;
    int64_t llAvailableFree;
    int32_t bClientIsServer;
    int32_t bError;
    char szComReply[1024];
    char szComSaveset[64];
    char szComStatus[256];
    // Ends at 27852; the size is rounded up to 27856 so that the next slot in the array starts on
    // a multiple of 8.
    int32_t bZuvKeepAlive;
} sTHREADDATA;

typedef struct _sSERVERDATA {
    uint64_t ulServerPID;
    char szHostname[256];
    int32_t iShmemCounter;
    // ini_read_server_values stores a found directory with a trailing slash here and in
    // szCtlDirectory, so a file name can follow directly; szWorkDirectory is stored as configured.
    char szBinDirectory[4096];
    char szBinKelvaDirectory[4096];
    char szCtlDirectory[4096];
    char szWorkDirectory[4096];
    // Built from szWorkDirectory by appending "/ktpd", so that field has to be filled first.
    char szKtpdWorkDirectory[4096];
    char szReadKtpdWorkDirectory[4096];
    char szWriteKtpdWorkDirectory[4096];
    char szInfoDirectory[4096];
    char szVmqLisDirectory[4096];
    char szKeyFileName[4096];
    char szCertFileName[4096];
    char szCACertFileName[4096];
    char szCRLFileName[4096];
    int32_t iMaxConnections;
    int32_t iKtpd_Port;
    // Derived from the port: 1 when iKtpdHTTP_Port is above 0. bUseSSL follows iKtpdHTTPS_Port the
    // same way.
    int32_t bUseHTTP;
    int32_t iKtpdHTTP_Port;
    int32_t bUseSSL;
    int32_t iKtpdHTTPS_Port;
    int32_t bUseClientSSLCert;
    // Set only by the setting 2, which sets bUseClientSSLCert as well, so ini_read_server_values
    // never leaves this flag on alone.
    int32_t bRequireClientSSLCert;
    int32_t bUseHttpDnsAuthentication;
    int32_t bUseHttpsAuthorization;
    int32_t bUseAuthorization;
    int32_t bIsRdsAuthorizationServer;
    char szAuthorizationServer[4096];
    int32_t bDisableIPv6;
    int32_t iLogin;
    int32_t iPassFifoGenerated;
    uint64_t llAvailBytesOfMedia;
    // Starts at 57680, and slot_in_segment uses that offset for the extension segments too. A
    // field added or resized above would shift the slots in all of them.
    sTHREADDATA sThreadData[kKtpdSlotsPerSegment];
    // 1020 entries of 5432 bytes make 5540640, which puts szPriorityString at 34011440.
    DSInfoStruct sDSInfoStructArray[kKtpdSlotsPerSegment];
    char szPriorityString[8192];
    int32_t iVmqLoginRetry;
    int32_t iKtpdHttpChildWaitTimeout;
    int32_t iData_Timeout;
    char szAuthHostname[256];
    char szFQDNRdsName[1024];
    char szFQDNServerName[1024];
    int32_t iHttpsKeyLength;
} sSERVERDATA;

// The offsets are checked besides the size because two fields of equal size could trade places
// without changing the total.
static_assert(sizeof(DS_PERFORMANCE_INFO) == 552);
static_assert(offsetof(DS_PERFORMANCE_INFO, llPreviousTransferred) == 8);
static_assert(offsetof(DS_PERFORMANCE_INFO, szDataStoreName) == 16);
static_assert(offsetof(DS_PERFORMANCE_INFO, StartTime) == 528);
static_assert(offsetof(DS_PERFORMANCE_INFO, iStatus) == 536);
static_assert(offsetof(DS_PERFORMANCE_INFO, dThroughPut) == 544);

// These numbers need 8-byte pointers; a 32-bit build fails here rather than reading the slot at
// wrong offsets.
static_assert(sizeof(sTHREADDATA) == 27856);
static_assert(offsetof(sTHREADDATA, stream) == 8);
static_assert(offsetof(sTHREADDATA, comProcessPid) == 16);
static_assert(offsetof(sTHREADDATA, szCwd) == 20);
static_assert(offsetof(sTHREADDATA, SControl) == 4116);
static_assert(offsetof(sTHREADDATA, SData) == 4120);
static_assert(offsetof(sTHREADDATA, szCommand) == 4124);
static_assert(offsetof(sTHREADDATA, szReply) == 8220);
static_assert(offsetof(sTHREADDATA, iUpdate_Throughput) == 9244);
static_assert(offsetof(sTHREADDATA, BLogged) == 9248);
static_assert(offsetof(sTHREADDATA, BLoggedVMQ) == 9252);
static_assert(offsetof(sTHREADDATA, BDSInitialized) == 9256);
static_assert(offsetof(sTHREADDATA, BDedupBackend) == 9260);
static_assert(offsetof(sTHREADDATA, spMultiplexing) == 9264);
static_assert(offsetof(sTHREADDATA, iVMQBlockSize) == 9272);
static_assert(offsetof(sTHREADDATA, ulKtpd_Bufsiz) == 9280);
static_assert(offsetof(sTHREADDATA, ullRestoreSize) == 9288);
static_assert(offsetof(sTHREADDATA, iInactive_Timeout) == 9296);
static_assert(offsetof(sTHREADDATA, iData_Timeout) == 9300);
static_assert(offsetof(sTHREADDATA, szAuth_Users) == 9304);
static_assert(offsetof(sTHREADDATA, szCurrentUser) == 13400);
static_assert(offsetof(sTHREADDATA, szClientName) == 17496);
static_assert(offsetof(sTHREADDATA, szFQDNClientName) == 18008);
static_assert(offsetof(sTHREADDATA, szClientIP) == 19032);
static_assert(offsetof(sTHREADDATA, iKtpd_Accept) == 19084);
static_assert(offsetof(sTHREADDATA, iKtpd_KeepAlive) == 19088);
static_assert(offsetof(sTHREADDATA, szInternal_Key) == 19092);
static_assert(offsetof(sTHREADDATA, szDeviceNamePrefix) == 19156);
static_assert(offsetof(sTHREADDATA, szDeviceName) == 19220);
static_assert(offsetof(sTHREADDATA, szTarget) == 19732);
static_assert(offsetof(sTHREADDATA, szSvsName) == 21780);
static_assert(offsetof(sTHREADDATA, iLimited) == 25876);
static_assert(offsetof(sTHREADDATA, szUserType) == 25880);
static_assert(offsetof(sTHREADDATA, iServerPID) == 25888);
static_assert(offsetof(sTHREADDATA, sDeviceNum) == 25892);
static_assert(offsetof(sTHREADDATA, sThreadNum) == 25895);
static_assert(offsetof(sTHREADDATA, sDSPerfInfo) == 25904);
static_assert(offsetof(sTHREADDATA, bEomResponcibleProcess) == 26456);
static_assert(offsetof(sTHREADDATA, iVmqRetry) == 26460);
static_assert(offsetof(sTHREADDATA, lChkSum) == 26464);
static_assert(offsetof(sTHREADDATA, llMaxObjectSize) == 26472);
static_assert(offsetof(sTHREADDATA, llMinFree) == 26480);
static_assert(offsetof(sTHREADDATA, llAvailableFree) == 26488);
static_assert(offsetof(sTHREADDATA, bClientIsServer) == 26496);
static_assert(offsetof(sTHREADDATA, bError) == 26500);
static_assert(offsetof(sTHREADDATA, szComReply) == 26504);
static_assert(offsetof(sTHREADDATA, szComSaveset) == 27528);
static_assert(offsetof(sTHREADDATA, szComStatus) == 27592);
static_assert(offsetof(sTHREADDATA, bZuvKeepAlive) == 27848);

static_assert(sizeof(sSERVERDATA) == kKtpdServerDataSize);
static_assert(offsetof(sSERVERDATA, szHostname) == 8);
static_assert(offsetof(sSERVERDATA, iShmemCounter) == 264);
static_assert(offsetof(sSERVERDATA, szBinDirectory) == 268);
static_assert(offsetof(sSERVERDATA, szBinKelvaDirectory) == 4364);
static_assert(offsetof(sSERVERDATA, szCtlDirectory) == 8460);
static_assert(offsetof(sSERVERDATA, szWorkDirectory) == 12556);
static_assert(offsetof(sSERVERDATA, szKtpdWorkDirectory) == 16652);
static_assert(offsetof(sSERVERDATA, szReadKtpdWorkDirectory) == 20748);
static_assert(offsetof(sSERVERDATA, szWriteKtpdWorkDirectory) == 24844);
static_assert(offsetof(sSERVERDATA, szInfoDirectory) == 28940);
static_assert(offsetof(sSERVERDATA, szVmqLisDirectory) == 33036);
static_assert(offsetof(sSERVERDATA, szKeyFileName) == 37132);
static_assert(offsetof(sSERVERDATA, szCertFileName) == 41228);
static_assert(offsetof(sSERVERDATA, szCACertFileName) == 45324);
static_assert(offsetof(sSERVERDATA, szCRLFileName) == 49420);
static_assert(offsetof(sSERVERDATA, iMaxConnections) == 53516);
static_assert(offsetof(sSERVERDATA, iKtpd_Port) == 53520);
static_assert(offsetof(sSERVERDATA, bUseHTTP) == 53524);
static_assert(offsetof(sSERVERDATA, iKtpdHTTP_Port) == 53528);
static_assert(offsetof(sSERVERDATA, bUseSSL) == 53532);
static_assert(offsetof(sSERVERDATA, iKtpdHTTPS_Port) == 53536);
static_assert(offsetof(sSERVERDATA, bUseClientSSLCert) == 53540);
static_assert(offsetof(sSERVERDATA, bRequireClientSSLCert) == 53544);
static_assert(offsetof(sSERVERDATA, bUseHttpDnsAuthentication) == 53548);
static_assert(offsetof(sSERVERDATA, bUseHttpsAuthorization) == 53552);
static_assert(offsetof(sSERVERDATA, bUseAuthorization) == 53556);
static_assert(offsetof(sSERVERDATA, bIsRdsAuthorizationServer) == 53560);
static_assert(offsetof(sSERVERDATA, szAuthorizationServer) == 53564);
static_assert(offsetof(sSERVERDATA, bDisableIPv6) == 57660);
static_assert(offsetof(sSERVERDATA, iLogin) == 57664);
static_assert(offsetof(sSERVERDATA, iPassFifoGenerated) == 57668);
static_assert(offsetof(sSERVERDATA, llAvailBytesOfMedia) == 57672);
static_assert(offsetof(sSERVERDATA, sThreadData) == 57680);
static_assert(offsetof(sSERVERDATA, sDSInfoStructArray) == 28470800);
static_assert(offsetof(sSERVERDATA, szPriorityString) == 34011440);
static_assert(offsetof(sSERVERDATA, iVmqLoginRetry) == 34019632);
static_assert(offsetof(sSERVERDATA, iKtpdHttpChildWaitTimeout) == 34019636);
static_assert(offsetof(sSERVERDATA, iData_Timeout) == 34019640);
static_assert(offsetof(sSERVERDATA, szAuthHostname) == 34019644);
static_assert(offsetof(sSERVERDATA, szFQDNRdsName) == 34019900);
static_assert(offsetof(sSERVERDATA, szFQDNServerName) == 34020924);
static_assert(offsetof(sSERVERDATA, iHttpsKeyLength) == 34021948);
// 57680 + 1020 * 27856 = 28470800, the end of slot 1019 and also the place where
// sDSInfoStructArray begins.
static_assert(offsetof(sSERVERDATA, sThreadData) + kKtpdSlotsPerSegment * sizeof(sTHREADDATA) ==
              kKtpdExtSegmentMinSize);
// 1020 * 27856 = 28413120, the slots alone without the 57680 bytes in front of them.
static_assert(kKtpdSlotsPerSegment * sizeof(sTHREADDATA) == kKtpdExtSegmentAttachSize);
