// The peers' own view of the records they share with the worker: byte offsets and
// sizes written down from the record tables, independent of the worker's structs, so
// that a layout mistake on either side shows up as a failing test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace peer {

// Describes one member of a shared record by name, byte offset from the record's start and width
// in bytes. The put_ and get_ helpers add the offset to a base pointer supplied by the caller, so
// one Field serves any buffer or mapping that holds the record. It carries no type, and nothing
// checks that base and Field belong together: the caller must pass the start of the right record
// and pick the helper that suits the width.
struct Field {
    const char* name;
    std::size_t offset;
    std::size_t size;
};

// Front end server record (segment 0, key 6543).
namespace srv {
// Equals the end of the last field, 34021948 + 4, so the record has no bytes after
// iHttpsKeyLength. A field added, removed or resized moves every later offset and this total, and
// each number has to be changed by hand.
constexpr std::size_t kSize = 34021952;
constexpr Field ulServerPID{"ulServerPID", 0, 8};
constexpr Field szHostname{"szHostname", 8, 256};
constexpr Field iShmemCounter{"iShmemCounter", 264, 4};
constexpr Field szBinDirectory{"szBinDirectory", 268, 4096};
constexpr Field szBinKelvaDirectory{"szBinKelvaDirectory", 4364, 4096};
constexpr Field szCtlDirectory{"szCtlDirectory", 8460, 4096};
constexpr Field szWorkDirectory{"szWorkDirectory", 12556, 4096};
constexpr Field szKtpdWorkDirectory{"szKtpdWorkDirectory", 16652, 4096};
constexpr Field szReadKtpdWorkDirectory{"szReadKtpdWorkDirectory", 20748, 4096};
constexpr Field szWriteKtpdWorkDirectory{"szWriteKtpdWorkDirectory", 24844, 4096};
constexpr Field szInfoDirectory{"szInfoDirectory", 28940, 4096};
constexpr Field szVmqLisDirectory{"szVmqLisDirectory", 33036, 4096};
constexpr Field szKeyFileName{"szKeyFileName", 37132, 4096};
constexpr Field szCertFileName{"szCertFileName", 41228, 4096};
constexpr Field szCACertFileName{"szCACertFileName", 45324, 4096};
constexpr Field szCRLFileName{"szCRLFileName", 49420, 4096};
constexpr Field iMaxConnections{"iMaxConnections", 53516, 4};
constexpr Field iKtpd_Port{"iKtpd_Port", 53520, 4};
constexpr Field bUseHTTP{"bUseHTTP", 53524, 4};
constexpr Field iKtpdHTTP_Port{"iKtpdHTTP_Port", 53528, 4};
constexpr Field bUseSSL{"bUseSSL", 53532, 4};
constexpr Field iKtpdHTTPS_Port{"iKtpdHTTPS_Port", 53536, 4};
constexpr Field bUseClientSSLCert{"bUseClientSSLCert", 53540, 4};
constexpr Field bRequireClientSSLCert{"bRequireClientSSLCert", 53544, 4};
constexpr Field bUseHttpDnsAuthentication{"bUseHttpDnsAuthentication", 53548, 4};
constexpr Field bUseHttpsAuthorization{"bUseHttpsAuthorization", 53552, 4};
constexpr Field bUseAuthorization{"bUseAuthorization", 53556, 4};
constexpr Field bIsRdsAuthorizationServer{"bIsRdsAuthorizationServer", 53560, 4};
constexpr Field szAuthorizationServer{"szAuthorizationServer", 53564, 4096};
constexpr Field bDisableIPv6{"bDisableIPv6", 57660, 4};
constexpr Field iLogin{"iLogin", 57664, 4};
constexpr Field iPassFifoGenerated{"iPassFifoGenerated", 57668, 4};
constexpr Field llAvailBytesOfMedia{"llAvailBytesOfMedia", 57672, 8};
// The whole slot array as one field: 1020 slots of 27856 bytes make 28413120. It begins where
// llAvailBytesOfMedia ends, 57672 + 8 = 57680. Fields inside a slot come from namespace slot and
// are relative to the base that slot_base returns, not to this record.
constexpr Field sThreadData{"sThreadData", 57680, 28413120};
// Holds 1020 entries of dsinfo::kSize, 1020 * 5432 = 5540640, and starts right after the slots at
// 57680 + 28413120 = 28470800. A change to the size of a slot therefore shifts this array and all
// fields behind it.
constexpr Field sDSInfoStructArray{"sDSInfoStructArray", 28470800, 5540640};
constexpr Field szPriorityString{"szPriorityString", 34011440, 8192};
constexpr Field iVmqLoginRetry{"iVmqLoginRetry", 34019632, 4};
constexpr Field iKtpdHttpChildWaitTimeout{"iKtpdHttpChildWaitTimeout", 34019636, 4};
constexpr Field iData_Timeout{"iData_Timeout", 34019640, 4};
constexpr Field szAuthHostname{"szAuthHostname", 34019644, 256};
constexpr Field szFQDNRdsName{"szFQDNRdsName", 34019900, 1024};
constexpr Field szFQDNServerName{"szFQDNServerName", 34020924, 1024};
constexpr Field iHttpsKeyLength{"iHttpsKeyLength", 34021948, 4};
// Lists the fields in offset order, so a loop can compare each offset and width with another
// definition of the record. A new Field constant has to be added here as well, or such a loop
// passes over it without any error.
constexpr Field kAll[] = {
    ulServerPID, szHostname, iShmemCounter, szBinDirectory, szBinKelvaDirectory, szCtlDirectory,
    szWorkDirectory, szKtpdWorkDirectory, szReadKtpdWorkDirectory, szWriteKtpdWorkDirectory,
    szInfoDirectory, szVmqLisDirectory, szKeyFileName, szCertFileName, szCACertFileName,
    szCRLFileName, iMaxConnections, iKtpd_Port, bUseHTTP, iKtpdHTTP_Port, bUseSSL, iKtpdHTTPS_Port,
    bUseClientSSLCert, bRequireClientSSLCert, bUseHttpDnsAuthentication, bUseHttpsAuthorization,
    bUseAuthorization, bIsRdsAuthorizationServer, szAuthorizationServer, bDisableIPv6, iLogin,
    iPassFifoGenerated, llAvailBytesOfMedia, sThreadData, sDSInfoStructArray, szPriorityString,
    iVmqLoginRetry, iKtpdHttpChildWaitTimeout, iData_Timeout, szAuthHostname, szFQDNRdsName,
    szFQDNServerName, iHttpsKeyLength};
}  // namespace srv

// Segments, keys and slots.
constexpr int kShmKey = 6543;
// Both the divisor in slot_base and the element count behind the widths of sThreadData and
// sDSInfoStructArray. Those widths are written as plain numbers, so they don't follow a change
// made here.
constexpr int kSlotsPerSegment = 1020;
// Same number as srv::sThreadData.offset, and the two must stay equal. slot_base adds it for
// whichever segment it is given, so the slots start at this distance in each segment reached
// through it.
constexpr std::size_t kSlotArrayOffset = 57680;
// Head plus slot array: 57680 + 1020 * 27856 = 28470800. This is the least a segment can have if
// slot_base is to reach slot 1019, whose last byte lies just below this value.
constexpr std::size_t kExtSegmentMinSize = 28470800;
// The slot array alone, 1020 * 27856 = 28413120, which leaves out the 57680 bytes in front of it.
// Don't use it as the extent of addresses from slot_base, which counts those bytes too.
constexpr std::size_t kExtSegmentAttachSize = 28413120;

// One worker slot.
namespace slot {
// The stride between neighbouring slots, so it includes the tail: bZuvKeepAlive ends at 27848 + 4
// = 27852, and four more bytes bring the size to a multiple of 8. That keeps the 8-byte fields of
// each following slot aligned like those of the first.
constexpr std::size_t kSize = 27856;
constexpr Field process_id{"process_id", 0, 4};
// Starts at 8 although process_id ends at 4, because an 8-byte value is placed on a multiple of 8.
// The same rule leaves the gap between iVMQBlockSize, which ends at 9276, and ulKtpd_Bufsiz at
// 9280.
constexpr Field stream{"stream", 8, 8};
constexpr Field comProcessPid{"comProcessPid", 16, 4};
constexpr Field szCwd{"szCwd", 20, 4096};
constexpr Field SControl{"SControl", 4116, 4};
constexpr Field SData{"SData", 4120, 4};
constexpr Field szCommand{"szCommand", 4124, 4096};
constexpr Field szReply{"szReply", 8220, 1024};
constexpr Field iUpdate_Throughput{"iUpdate_Throughput", 9244, 4};
constexpr Field BLogged{"BLogged", 9248, 4};
constexpr Field BLoggedVMQ{"BLoggedVMQ", 9252, 4};
constexpr Field BDSInitialized{"BDSInitialized", 9256, 4};
constexpr Field BDedupBackend{"BDedupBackend", 9260, 4};
constexpr Field spMultiplexing{"spMultiplexing", 9264, 8};
constexpr Field iVMQBlockSize{"iVMQBlockSize", 9272, 4};
constexpr Field ulKtpd_Bufsiz{"ulKtpd_Bufsiz", 9280, 8};
constexpr Field ullRestoreSize{"ullRestoreSize", 9288, 8};
constexpr Field iInactive_Timeout{"iInactive_Timeout", 9296, 4};
constexpr Field iData_Timeout{"iData_Timeout", 9300, 4};
constexpr Field szAuth_Users{"szAuth_Users", 9304, 4096};
constexpr Field szCurrentUser{"szCurrentUser", 13400, 4096};
constexpr Field szClientName{"szClientName", 17496, 512};
constexpr Field szFQDNClientName{"szFQDNClientName", 18008, 1024};
// An odd width of 51 bytes ends at 19083, so one unused byte follows before the 4-byte
// iKtpd_Accept at 19084. Widening this text by a single byte would use up that gap without moving
// anything; two bytes would move all that follows.
constexpr Field szClientIP{"szClientIP", 19032, 51};
constexpr Field iKtpd_Accept{"iKtpd_Accept", 19084, 4};
constexpr Field iKtpd_KeepAlive{"iKtpd_KeepAlive", 19088, 4};
constexpr Field szInternal_Key{"szInternal_Key", 19092, 64};
constexpr Field szDeviceNamePrefix{"szDeviceNamePrefix", 19156, 64};
constexpr Field szDeviceName{"szDeviceName", 19220, 512};
constexpr Field szTarget{"szTarget", 19732, 2048};
constexpr Field szSvsName{"szSvsName", 21780, 4096};
constexpr Field iLimited{"iLimited", 25876, 4};
constexpr Field szUserType{"szUserType", 25880, 7};
constexpr Field iServerPID{"iServerPID", 25888, 4};
constexpr Field sDeviceNum{"sDeviceNum", 25892, 3};
constexpr Field sThreadNum{"sThreadNum", 25895, 3};
// A nested record described by namespace perf, whose offsets count from here. To reach
// perf::dThroughPut in a slot, pass slot base + 25904 as base, which puts the value at 25904 + 544
// = 26448. The width must equal perf::kSize.
constexpr Field sDSPerfInfo{"sDSPerfInfo", 25904, 552};
constexpr Field bEomResponcibleProcess{"bEomResponcibleProcess", 26456, 4};
constexpr Field iVmqRetry{"iVmqRetry", 26460, 4};
constexpr Field lChkSum{"lChkSum", 26464, 8};
constexpr Field llMaxObjectSize{"llMaxObjectSize", 26472, 8};
constexpr Field llMinFree{"llMinFree", 26480, 8};
constexpr Field llAvailableFree{"llAvailableFree", 26488, 8};
constexpr Field bClientIsServer{"bClientIsServer", 26496, 4};
constexpr Field bError{"bError", 26500, 4};
constexpr Field szComReply{"szComReply", 26504, 1024};
constexpr Field szComSaveset{"szComSaveset", 27528, 64};
constexpr Field szComStatus{"szComStatus", 27592, 256};
constexpr Field bZuvKeepAlive{"bZuvKeepAlive", 27848, 4};
constexpr Field kAll[] = {
    process_id, stream, comProcessPid, szCwd, SControl, SData, szCommand, szReply,
    iUpdate_Throughput, BLogged, BLoggedVMQ, BDSInitialized, BDedupBackend, spMultiplexing,
    iVMQBlockSize, ulKtpd_Bufsiz, ullRestoreSize, iInactive_Timeout, iData_Timeout, szAuth_Users,
    szCurrentUser, szClientName, szFQDNClientName, szClientIP, iKtpd_Accept, iKtpd_KeepAlive,
    szInternal_Key, szDeviceNamePrefix, szDeviceName, szTarget, szSvsName, iLimited, szUserType,
    iServerPID, sDeviceNum, sThreadNum, sDSPerfInfo, bEomResponcibleProcess, iVmqRetry, lChkSum,
    llMaxObjectSize, llMinFree, llAvailableFree, bClientIsServer, bError, szComReply,
    szComSaveset, szComStatus, bZuvKeepAlive};
}  // namespace slot

// Transfer statistics inside a slot (offsets within the record).
namespace perf {
// Must match the width of slot::sDSPerfInfo. The sum of the field widths is only 548, as four
// bytes lie unused between iStatus, ending at 540, and dThroughPut at 544.
constexpr std::size_t kSize = 552;
constexpr Field llBytesTransferred{"llBytesTransferred", 0, 8};
constexpr Field llPreviousTransferred{"llPreviousTransferred", 8, 8};
constexpr Field szDataStoreName{"szDataStoreName", 16, 512};
constexpr Field StartTime{"StartTime", 528, 8};
constexpr Field iStatus{"iStatus", 536, 4};
constexpr Field dThroughPut{"dThroughPut", 544, 8};
constexpr Field kAll[] = {llBytesTransferred, llPreviousTransferred, szDataStoreName,
                          StartTime, iStatus, dThroughPut};
}  // namespace perf

// One data-store channel.
namespace dsinfo {
// Stride of sDSInfoStructArray, so entry n starts n * 5432 bytes into it. bPlainDs ends at 5428,
// and the last four bytes round the entry up to a multiple of 8 for the 8-byte fields of the next
// one.
constexpr std::size_t kSize = 5432;
constexpr Field szDeviceName{"szDeviceName", 0, 512};
constexpr Field szStoreName{"szStoreName", 512, 256};
constexpr Field szMediaDir{"szMediaDir", 768, 4096};
constexpr Field szReplyMsg{"szReplyMsg", 4864, 512};
constexpr Field llMediaSize{"llMediaSize", 5376, 8};
constexpr Field bNegative{"bNegative", 5384, 4};
constexpr Field llReservedSystemSpace{"llReservedSystemSpace", 5392, 8};
constexpr Field eBackend{"eBackend", 5400, 4};
constexpr Field lVbufsize{"lVbufsize", 5408, 8};
constexpr Field iNoPadding{"iNoPadding", 5416, 4};
constexpr Field bSSDD{"bSSDD", 5420, 4};
constexpr Field bPlainDs{"bPlainDs", 5424, 4};
constexpr Field kAll[] = {szDeviceName, szStoreName, szMediaDir, szReplyMsg, llMediaSize,
                          bNegative, llReservedSystemSpace, eBackend, lVbufsize, iNoPadding,
                          bSSDD, bPlainDs};
}  // namespace dsinfo

// The password daemon's record.
namespace pass {
// Length of both the request and the answer, since passd_sim fills in its verdict in the request
// buffer and writes the same bytes back. ReplyMsg ends at 839 + 512 = 1351, and one closing byte
// makes 1352. Both ends of a FIFO must agree on this length: a stream has no record marks, so a
// different count would shift each following record.
constexpr std::size_t kSize = 1352;
// Room for 15 characters and a terminator when written with put_text. A longer name is cut there
// without an error, so the daemon would look up the shortened name.
constexpr Field username{"username", 0, 16};
constexpr Field password{"password", 16, 256};
constexpr Field PassCode{"PassCode", 272, 4};
constexpr Field clientname{"clientname", 276, 512};
constexpr Field szClientIP{"szClientIP", 788, 51};
constexpr Field ReplyMsg{"ReplyMsg", 839, 512};
constexpr Field kAll[] = {username, password, PassCode, clientname, szClientIP, ReplyMsg};
constexpr int32_t kStop = 0;
// Sent with a "230" text in ReplyMsg when the login is accepted, also when the answer comes late;
// kError goes with the "530" text.
constexpr int32_t kGo = 1;
constexpr int32_t kError = 2;
// Both pipe names are seen from the daemon's side: a caller writes its request to this one and
// reads the answer from kWritePipe. Swapping them would leave both sides waiting on the wrong
// FIFO.
constexpr const char* kReadPipe = ".READ_PIPE_PASS";   // the daemon reads requests here
constexpr const char* kWritePipe = ".WRT_PIPE_PASS";   // and answers here
}  // namespace pass

// The media server's request/reply record (record offsets; union members start at 24).
namespace bck {
// The union "un" covers 24 to 2672 and ReplyMsg adds 512, giving 3184. The union's width of 2648
// is set by its longest member, Dir, whose BlockSize ends at 2668 + 4 = 2672; growing Dir moves
// ReplyMsg, while a shorter member such as Login has room to grow.
constexpr std::size_t kSize = 3184;
// Dotted names are members of the union, with offsets already counted from the start of the
// record, so 24 must not be added again. They overlap: TapeHandling.TapeID, Login.BlockSize and
// Dir.Version all start at 24. Writing a field of one member therefore spoils the others, and the
// widths in this table don't add up to kSize.
constexpr Field kAll[] = {
    {"ReplyCode", 0, 4}, {"Command", 4, 4}, {"bIsTape", 8, 4}, {"bDSInterface", 12, 4},
    {"iVmqRetry", 16, 4}, {"un", 24, 2648}, {"ReplyMsg", 2672, 512},
    {"TapeHandling.TapeID", 24, 8}, {"TapeHandling.TapeInfo", 32, 1024},
    {"TapeHandling.TapeLabel", 1056, 128}, {"TapeHandling.Disposition", 1184, 4},
    {"TapeHandling.OnlineTimeout", 1188, 4}, {"TapeHandling.OnlineRetries", 1192, 4},
    {"TapeHandling.BlockSize", 1196, 4}, {"TapeHandling.CreationDate", 1200, 32},
    {"TapeHandling.CryptHashBase64", 1232, 512}, {"TapeHandling.UUID", 1744, 37},
    {"TapeHandling.KelvaVersion", 1781, 128}, {"TapeHandling.VMQKTPDVersion", 1909, 128},
    {"TapeHandling.DataEncrypted", 2040, 4}, {"TapeHandling.InitializationCount", 2048, 8},
    {"TapeHandling.FirstInitTimestamp", 2056, 32}, {"TapeHandling.InitTimestamp", 2088, 32},
    {"TapeTrailer.TapeID", 24, 8}, {"TapeTrailer.TapeTrailerInfo", 32, 1024},
    {"TapeTrailer.TapeLabel", 1056, 128}, {"TapeTrailer.EOMFlag", 1184, 4},
    {"TapeTrailer.EMRGFlag", 1188, 4}, {"TapeTrailer.NextTapeLabel", 1192, 128},
    {"TapeTrailer.uiNumberOfBytesWritten", 1320, 4}, {"TapeTrailer.NumberOfRetries", 1324, 4},
    {"TapeTrailer.BlockSize", 1328, 4}, {"TapeTrailer.CreationDate", 1332, 32},
    {"ReadWrite.TapeID", 24, 8}, {"ReadWrite.BlockNumber", 32, 4},
    {"ReadWrite.SegmentNumber", 36, 4}, {"ReadWrite.NumberOfBytesRead", 40, 4},
    {"ReadWrite.NumberOfRetries", 44, 4}, {"ReadWrite.pBuffer", 48, 8},
    {"ReadWrite.SavesetTrailerInfo", 56, 1024},
    {"OpenClose.Id", 24, 8}, {"OpenClose.TapeLabel", 32, 128},
    {"OpenClose.SavesetInfo", 160, 1024}, {"OpenClose.SavesetName", 1184, 256},
    {"OpenClose.FollowingTapeFlag", 1440, 1}, {"OpenClose.Mode", 1444, 4},
    {"OpenClose.uiNumberOfBytesWritten", 1448, 4}, {"OpenClose.NumberOfRetries", 1452, 4},
    {"OpenClose.BlockSize", 1456, 4}, {"OpenClose.llTotalSize", 1464, 8},
    {"OpenClose.llStoredSize", 1472, 8},
    {"Login.BlockSize", 24, 4}, {"Login.DefaultBlockSize", 28, 4}, {"Login.DeviceName", 32, 513},
    {"Login.LoginType", 548, 4}, {"Login.VMQStatus", 552, 4}, {"Login.ServerPID", 556, 4},
    {"Login.ClientPID", 560, 8}, {"Login.DeviceNum", 568, 3}, {"Login.ThreadNum", 571, 3},
    {"Login.RealLogin", 576, 4},
    {"Dir.Version", 24, 1}, {"Dir.SavesetID", 32, 8}, {"Dir.SavesetInfo", 40, 1024},
    {"Dir.SavesetName", 1064, 256}, {"Dir.BlockType", 1320, 4}, {"Dir.CreationDate", 1324, 32},
    {"Dir.BlockNumber", 1356, 4}, {"Dir.SegmentNumber", 1360, 4}, {"Dir.TapeID", 1368, 8},
    {"Dir.TapeLabel", 1376, 128}, {"Dir.TapeInfo", 1504, 1024}, {"Dir.EOMFlag", 2528, 4},
    {"Dir.NextTapeLabel", 2532, 128}, {"Dir.uiNumberOfBytesWritten", 2660, 4},
    {"Dir.NumberOfRetries", 2664, 4}, {"Dir.BlockSize", 2668, 4},
    {"Resume.TapeID", 24, 8}, {"Resume.TapeLabel", 32, 128},
    {"MoveTape.MoveType", 24, 4}, {"MoveTape.iNoOfUnitsToSkip", 28, 4},
    {"MoveTape.biBytesToSkip", 32, 8},
    {"Admin.WorkingState", 24, 4}, {"Admin.OperationType", 28, 4},
    {"Admin.NumberOfStreams", 32, 4}, {"Admin.SelectedStream", 36, 64},
    {"Admin.InquireOutput", 100, 512}};
}  // namespace bck

// The tape FIFO record.
namespace tape_msg {
constexpr std::size_t kSize = 1056;
// WriteBlock, SetPosition and Open share the bytes from 24 on, so only one of them is meaningful
// in a record. Open is the longest, ending at 28 + 513 = 541; three unused bytes then bring
// ReplyMsg to 544, and 544 + 512 gives the full 1056.
constexpr Field kAll[] = {
    {"tID", 0, 8}, {"TapeCode", 8, 4}, {"TapeCommand", 12, 4}, {"iInt1", 16, 4},
    {"iInt2", 20, 4}, {"WriteBlock.ShmKey", 24, 4}, {"WriteBlock.Size", 28, 4},
    {"SetPosition.MtioCommand", 24, 4}, {"SetPosition.Count", 28, 4},
    {"Open.BlockNumber", 24, 4}, {"Open.DeviceName", 28, 513}, {"ReplyMsg", 544, 512}};
}  // namespace tape_msg

// The media server's control block and one thread-table entry.
namespace tape_cs {
// Covers the control block only. szCompressLevel ends at 3136 + 5 = 3141, and three bytes round
// the size up to 3144.
constexpr std::size_t kSize = 3144;
constexpr std::size_t kThreadInfoSize = 344;
constexpr Field kAll[] = {
    {"sDeviceName", 0, 64}, {"eDeviceType", 64, 4}, {"td", 68, 4}, {"ld", 72, 4},
    {"iTapeFifoGenerated", 76, 4}, {"iVmqTimeout", 80, 4}, {"iVmqAnswerTimeout", 84, 4},
    {"shmid_pTapeCS", 88, 4}, {"shmid_xBuffer", 92, 4}, {"CurrFile", 96, 4},
    {"iEOMState", 100, 4}, {"iSeenTapeTrailer", 104, 4}, {"iSeenEOD", 108, 4},
    {"szEOMPipe", 112, 128}, {"iThreadNumber", 240, 4}, {"szDevice_ID", 244, 3},
    {"iWriteOpNo", 248, 4}, {"iTapeOnlineTmo", 252, 4}, {"iTapeOnlineRetries", 256, 4},
    {"iMaxNumOfRetries", 260, 4}, {"iCurrentBlockNum", 264, 4}, {"llBlockSize", 272, 8},
    {"llIniReadBlockSize", 280, 8}, {"uiDefaultBlockSize", 288, 4}, {"uiMaxBlockSize", 292, 4},
    {"uiReadBlockSize", 296, 4}, {"uiIniMaxBlockSize", 300, 4},
    {"bDriveSupportsVariableBlockSize", 304, 4}, {"uiSegmentSize", 308, 4},
    {"iNoOfDataBlocks", 312, 8}, {"iCurrentSegmentNum", 320, 4}, {"iForce_EOM", 324, 4},
    {"dSavesetID", 328, 8}, {"dTapeId", 336, 8}, {"dThroughput", 344, 8}, {"no_blocks", 352, 4},
    {"iConnectedClients", 356, 4}, {"iTapeDevice", 360, 4}, {"iDirectorySize", 368, 8},
    {"szBackupDirectory", 376, 512}, {"iMediaCounter", 888, 4}, {"iMediaChanged", 892, 4},
    {"iOpenTapeMode", 896, 4}, {"iTapeState", 900, 4}, {"szTapeLabel", 904, 128},
    {"szTapeInfo", 1032, 1024}, {"szCreationDate", 2056, 32}, {"iMask", 2088, 4},
    {"iDetails", 2092, 4}, {"szBinDirectory", 2096, 512}, {"szCtlDirectory", 2608, 512},
    {"eWorkingState", 3120, 4}, {"first_thread", 3128, 8}, {"szCompressLevel", 3136, 5}};
// Offsets count from the start of one thread entry, not from the control block. SavesetName ends
// at 88 + 256 = 344, which is kThreadInfoSize.
constexpr Field kThreadInfo[] = {
    {"thread_ID", 0, 3}, {"saveset_ID", 8, 8}, {"block_num", 16, 4}, {"all_block_num", 20, 4},
    {"state", 24, 32}, {"stream_admin", 56, 4}, {"throughput", 64, 8}, {"pid", 72, 4},
    {"ClientPID", 80, 8}, {"SavesetName", 88, 256}};
}  // namespace tape_cs

// Byte access by the peers' view.
inline void put_text(void* base, const Field& f, const std::string& text) {
    // The whole field is cleared first, so a short text leaves no remains of a longer one;
    // passd_sim relies on this when it puts "" over the password, which zeroes all 256 bytes.
    auto* p = static_cast<char*>(base) + f.offset;
    std::memset(p, 0, f.size);
    // Copies at most size - 1 bytes, so a zero from the memset always ends the text. For the
    // 16-byte username, 15 characters fit whole, while 16 or more are cut to 15. The field must be
    // at least one byte wide, because size - 1 would wrap around for zero.
    std::memcpy(p, text.data(), text.size() < f.size ? text.size() : f.size - 1);
}
inline std::string get_text(const void* base, const Field& f) {
    const auto* p = static_cast<const char*>(base) + f.offset;
    // The search for the terminator stops at the field's width, so a text that fills its field
    // without one comes back whole and the next field isn't read. An empty field gives an empty
    // string.
    return std::string(p, strnlen(p, f.size));
}
inline void put_i32(void* base, const Field& f, int32_t v) {
    // Writes four bytes whatever f.size says, in the machine's own byte order. On an 8-byte field
    // it would change only half of the value. Copying bytes avoids any demand on the alignment of
    // base, which may be a plain char buffer.
    std::memcpy(static_cast<char*>(base) + f.offset, &v, sizeof v);
}
inline int32_t get_i32(const void* base, const Field& f) {
    int32_t v;
    // Reads four bytes regardless of f.size, so the Field has to be a 4-byte one; on a narrower
    // field, neighbouring bytes would end up in the result.
    std::memcpy(&v, static_cast<const char*>(base) + f.offset, sizeof v);
    return v;
}
inline void put_u64(void* base, const Field& f, uint64_t v) {
    // Writes eight bytes regardless of f.size. Used by mistake on the 4-byte srv::iMaxConnections
    // at 53516, it would also overwrite iKtpd_Port at 53520.
    std::memcpy(static_cast<char*>(base) + f.offset, &v, sizeof v);
}
inline uint64_t get_u64(const void* base, const Field& f) {
    uint64_t v;
    // Takes eight bytes as an unsigned number without looking at f.size. A signed value that is
    // negative comes back as a very large one unless the caller converts it.
    std::memcpy(&v, static_cast<const char*>(base) + f.offset, sizeof v);
    return v;
}

// Slot of a counter inside the segment that holds it.
inline void* slot_base(void* segment_base, int counter) {
    // The remainder picks the slot, so the caller must already have chosen the segment the counter
    // belongs to. Counter 1019 gives the last slot at 57680 + 1019 * 27856 = 28442944, and 1020
    // starts again at slot 0, 57680. The counter must not be negative: the remainder would be
    // negative too and turn into a huge number in the cast.
    return static_cast<char*>(segment_base) + kSlotArrayOffset +
           static_cast<std::size_t>(counter % kSlotsPerSegment) * slot::kSize;
}

}  // namespace peer
