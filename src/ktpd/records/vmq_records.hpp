// Records exchanged with the media server: the request/reply record, the tape FIFO
// record, and the media server's control block with its thread table. They are read
// and written whole, so every size and offset is part of the interface.
#pragma once

#include <cstddef>
#include <cstdint>

// Fixes, as plain C types, the bytes that the worker and the media server share. A BCK_MESSAGE
// names its operation in Command and carries the operands in the union un; a TAPE_MESSAGE does the
// same with TapeCommand and tun. Neither union has a tag of its own for the member in use. Enums
// are based on int and most numbers have a fixed width, so the static_asserts at the end can pin
// sizes and offsets, and moving a pinned field stops the build. The enumerators are unscoped:
// short names such as A, R or IDLE are taken in every file that includes this one.
enum _ReplyCode : int {
    eOK = 0,
    eEOM = 1,
    eEOS = 2,
    eEOD = 3,
    eFM_RET = 4,
    eEOT = 5,
    eFAILURE = 6,
    eINIT_FAILED = 7,
    eBROKEN_TRANSFER = 8,
    eHARD_ERROR = 9,
    eALREADY_LOGGED_IN = 10
};

// The numbers travel in BCK_MESSAGE, so a new command goes at the end with the next free number;
// inserting one in the middle would change the meaning of those after it for the other side.
enum _Command : int {
    elogin_to_VMQ = 0,
    elogout_from_VMQ = 1,
    einit_tape = 2,
    eget_label = 3,
    ewrite_tape_trailer = 4,
    eread_tape_trailer = 5,
    eresume = 6,
    edismount = 7,
    eopen_saveset = 8,
    eread_data = 9,
    ewrite_data = 10,
    eclose_saveset = 11,
    einquire_op_count = 12,
    einquire_status = 13,
    einquire_amount = 14,
    einquire_throughput = 15,
    edump_tape = 16,
    efast_dir = 17,
    edir = 18,
    eopen_tape = 19,
    eclose_tape = 20,
    emove_tape = 21,
    edelete_saveset = 22,
    eno_further_tape = 23,
    eforce_eom = 24,
    echange_vmq_state = 25,
    ere_read_ini = 26,
    ere_start_vmq = 27,
    estream_admin = 28,
    einquire_admin = 29,
    ekill_admin = 30,
    ereuse_old_tape = 31
};

enum _LoginType : int { ltSHARE = 0, ltINQUIRE = 1, ltEOM = 2, ltADMIN = 3, ltKILLADMIN = 4 };
enum _VMQStatus : int { stEXCLUSIVE = 0, stSHARE = 1, stIDLE = 2, stLOCK = 3 };
// Used in two places that must agree: the _Admin record of a message and the eWorkingState field
// of the control block.
enum _WorkingState : int {
    IDLE = 0,
    TAPE_INIT = 1,
    GET_LABEL = 2,
    VMQ_READ = 3,
    VMQ_WRT = 4,
    CHANGING_MEDIA = 5,
    EXCLUSIVE_BUSY = 6
};
enum _Disposition : int { Auto = 0, R = 1, E = 2 };
enum _DataEncryptedFlag : int { fdeFALSE = 0, fdeTRUE = 1 };
// Zero is the true value here, the reverse of _DataEncryptedFlag. A record cleared with zeros
// therefore reads as fTRUE, and a test such as "if (EOMFlag)" is taken for fFALSE.
enum _EOMFlag : int { fTRUE = 0, fFALSE = 1 };
// Zero means true here as well, and with a third value the field has to be compared with the
// enumerators, not used as a condition.
enum _EMRGFlag : int { bTRUE = 0, bFALSE = 1, bREPAIR = 2 };
enum _Mode : int { READ = 0, WRITE = 1 };
// The lower-case e is needed: E is already an enumerator of _Disposition, and unscoped enumerators
// of one scope may not share a name.
enum _BlockType : int { A = 0, B = 1, C = 2, D = 3, e = 4, F = 5 };
enum _MoveType : int { mtR = 0, mtE = 1, mtB = 2, mtS = 3, mtP = 4 };
enum _OperationType : int { STOP = 0, RESUME = 1, ABORT = 2 };
enum _NumberOfStreams : int { SINGLE = 0, MORE = 1, ALL = 2 };

struct _TapeHandling {
    double TapeID;
    char TapeInfo[1024];
    char TapeLabel[128];
    _Disposition Disposition;
    int32_t OnlineTimeout;
    int32_t OnlineRetries;
    int32_t BlockSize;
    char CreationDate[32];
    char CryptHashBase64[512];
    // Room for the usual 36-character text form of a UUID and its terminator. The odd length
    // leaves the two version strings unaligned, ending at byte 2013.
    char UUID[37];
    char KelvaVersion[128];
    char VMQKTPDVersion[128];
    // Starts at 2016 after three bytes of padding; four more follow it, so that
    // InitializationCount lies at 2024.
    _DataEncryptedFlag DataEncrypted;
    uint64_t InitializationCount;
    char FirstInitTimestamp[32];
    char InitTimestamp[32];
};

// The fields end at byte 1340; the double in front asks for 8-byte alignment, which rounds the
// size up to 1344.
struct _TapeTrailer {
    double TapeID;
    char TapeTrailerInfo[1024];
    char TapeLabel[128];
    _EOMFlag EOMFlag;
    _EMRGFlag EMRGFlag;
    char NextTapeLabel[128];
    uint32_t uiNumberOfBytesWritten;
    int32_t NumberOfRetries;
    int32_t BlockSize;
    char CreationDate[32];
};

// pBuffer takes eight bytes of the record, at offset 24, even where its value means nothing to the
// reader. It cannot be dropped without moving SavesetTrailerInfo.
struct _ReadWrite {
    double TapeID;
    int32_t BlockNumber;
    int32_t SegmentNumber;
    int32_t NumberOfBytesRead;
    int32_t NumberOfRetries;
    char* pBuffer;  // the caller's block buffer; meaningful only inside the worker
    char SavesetTrailerInfo[1024];
};

// For an open in READ mode (and in the reply of an open in WRITE mode) the eight bytes
// of Id carry two int32: the tape number and the number of file marks.
struct _OpenClose {
    double Id;
    char TapeLabel[128];
    char SavesetInfo[1024];
    char SavesetName[256];
    // One byte at offset 1416, with three bytes of padding before Mode at 1420.
    bool FollowingTapeFlag;
    _Mode Mode;
    uint32_t uiNumberOfBytesWritten;
    int32_t NumberOfRetries;
    int32_t BlockSize;
    int64_t llTotalSize;
    int64_t llStoredSize;
};

// DeviceName ends at byte 521, so LoginType starts at 524. The two three-byte numbers end at 550
// and RealLogin follows at 552.
struct _Login {
    int32_t BlockSize;
    uint32_t DefaultBlockSize;
    char DeviceName[513];
    _LoginType LoginType;
    _VMQStatus VMQStatus;
    int32_t ServerPID;
    uint64_t ClientPID;
    char DeviceNum[3];
    char ThreadNum[3];
    int32_t RealLogin;
};

// The largest member of the message union: its 2648 bytes set the size of un and with it the place
// of ReplyMsg. Any field added here lengthens the whole message.
struct _Dir {
    // A single byte, followed by seven of padding before the double at offset 8.
    char Version;
    double SavesetID;
    char SavesetInfo[1024];
    char SavesetName[256];
    _BlockType BlockType;
    char CreationDate[32];
    int32_t BlockNumber;
    int32_t SegmentNumber;
    double TapeID;
    char TapeLabel[128];
    char TapeInfo[1024];
    _EOMFlag EOMFlag;
    char NextTapeLabel[128];
    uint32_t uiNumberOfBytesWritten;
    int32_t NumberOfRetries;
    uint32_t BlockSize;
};

struct _Resume {
    double TapeID;
    char TapeLabel[128];
};

// The two four-byte fields fill eight bytes exactly, so the 64-bit count follows without padding.
struct _MoveTape {
    _MoveType MoveType;
    int32_t iNoOfUnitsToSkip;
    uint64_t biBytesToSkip;
};

struct _Admin {
    _WorkingState WorkingState;
    _OperationType OperationType;
    _NumberOfStreams NumberOfStreams;
    char SelectedStream[64];
    char InquireOutput[512];
};

// Five int fields take 20 bytes; the union holds doubles and pointers and so starts at 24.
// ReplyMsg then lies at 24 + 2648 = 2672 and the record ends at 3184.
typedef struct _BCK_MESSAGE {
    _ReplyCode ReplyCode;
    _Command Command;
    int32_t bIsTape;
    int32_t bDSInterface;
    int32_t iVmqRetry;
    // All members start at the same byte, so filling one overwrites the others. Copy out what is
    // still needed of a request before the answer is put into the same record.
    union {
        double InquireResult;
        _WorkingState WorkingState;
        // An address holds good just in the process that set it; the other side cannot follow it.
        void* pBuffer;
        _TapeHandling TapeHandling;
        _TapeTrailer TapeTrailer;
        _ReadWrite ReadWrite;
        _OpenClose OpenClose;
        _Login Login;
        _Dir Dir;
        _Resume Resume;
        _MoveTape MoveTape;
        _Admin Admin;
    } un;
    char ReplyMsg[512];
} BCK_MESSAGE;

// Failure is -1 here, while _ReplyCode has eFAILURE as 6, so a code cannot be handed from one
// record to the other without translation. The other codes are positive; a test for below zero
// finds tFAILURE alone.
enum _TapeCode : int {
    tFAILURE = -1,
    tOK = 0,
    tTTRAILER = 1,
    tMARK = 2,
    tINVALID_BLOCK = 3,
    tTHEADER = 4,
    tSEGMENT_HEADER = 5,
    tEOM = 6,
    tBOM = 7,
    tEOT = 8,
    tTLOCK = 9
};

enum _TapeCommand : int {
    topen_tape = 0,
    tclose_tape = 1,
    twrite_block = 2,
    tread_block = 3,
    tset_position = 4,
    tget_status = 5,
    tclient_login = 6,
    tclient_logout = 7,
    twrite_block_direct = 8,
    texclusive_lock = 9,
    tno_further_tape = 10,
    tresume = 11
};

// The header takes 24 bytes. Open is the largest union member with 4 + 513 = 517 bytes, rounded up
// to 520, which puts ReplyMsg at 544.
typedef struct _TAPE_MESSAGE {
    int64_t tID;
    _TapeCode TapeCode;
    _TapeCommand TapeCommand;
    int32_t iInt1;
    int32_t iInt2;
    union {
        struct {
            // Just a key and a size: the block's data is not part of this record.
            int32_t ShmKey;
            int32_t Size;
        } WriteBlock;
        struct {
            int32_t MtioCommand;
            int32_t Count;
        } SetPosition;
        struct {
            int32_t BlockNumber;
            char DeviceName[513];
        } Open;
    } tun;
    char ReplyMsg[512];
} TAPE_MESSAGE;

// No enumerator has the value 0, so a control block cleared with zeros names no device type, not
// even DEVICE_UNKNOWN.
enum E_DEVICE_TYPE : int {
    DEVICE_UNKNOWN = -1,
    DEVICE_DISK = 1,
    DEVICE_DLT = 2,
    DEVICE_AIT = 3,
    DEVICE_DAT = 4,
    DEVICE_LTO = 5,
    DEVICE_QIC = 6,
    DEVICE_EXA1 = 7,
    DEVICE_EXA2 = 8,
    DEVICE_EXA3 = 9,
    DEVICE_VXA = 10
};

// The entries lie one after another in the table, so the size of 344 bytes is also the step from
// one to the next; a wrong size would misread each entry after the first.
typedef struct t_thread_info {
    char thread_ID[3];
    double saveset_ID;
    int32_t block_num;
    int32_t all_block_num;
    char state[32];
    int32_t stream_admin;  // an _OperationType: 0 stopped, 1 running, 2 aborted
    double throughput;
    int32_t pid;
    uint64_t ClientPID;
    char SavesetName[256];
} thread_info;

// A view of memory laid out by the media server: order and width of the fields must follow its
// layout, and new fields cannot be slipped in between. Padding arises before the wider fields, for
// example four bytes at 268 before llBlockSize at 272.
typedef struct _TAPE_CS_STRUCT {
    char sDeviceName[64];
    E_DEVICE_TYPE eDeviceType;
    int32_t td;
    int32_t ld;
    int32_t iTapeFifoGenerated;
    int32_t iVmqTimeout;
    int32_t iVmqAnswerTimeout;
    int32_t shmid_pTapeCS;
    int32_t shmid_xBuffer;
    int32_t CurrFile;
    int32_t iEOMState;
    int32_t iSeenTapeTrailer;
    int32_t iSeenEOD;
    char szEOMPipe[128];
    int32_t iThreadNumber;
    char szDevice_ID[3];
    int32_t iWriteOpNo;
    int32_t iTapeOnlineTmo;
    int32_t iTapeOnlineRetries;
    int32_t iMaxNumOfRetries;
    int32_t iCurrentBlockNum;
    int64_t llBlockSize;
    int64_t llIniReadBlockSize;
    uint32_t uiDefaultBlockSize;
    uint32_t uiMaxBlockSize;
    uint32_t uiReadBlockSize;
    uint32_t uiIniMaxBlockSize;
    int32_t bDriveSupportsVariableBlockSize;
    uint32_t uiSegmentSize;
    int64_t iNoOfDataBlocks;
    int32_t iCurrentSegmentNum;
    int32_t iForce_EOM;
    double dSavesetID;
    double dTapeId;
    double dThroughput;
    int32_t no_blocks;
    int32_t iConnectedClients;
    int32_t iTapeDevice;
    int64_t iDirectorySize;
    char szBackupDirectory[512];
    int32_t iMediaCounter;
    int32_t iMediaChanged;
    int32_t iOpenTapeMode;
    int32_t iTapeState;
    char szTapeLabel[128];
    char szTapeInfo[1024];
    char szCreationDate[32];
    int32_t iMask;
    int32_t iDetails;
    char szBinDirectory[512];
    char szCtlDirectory[512];
    _WorkingState eWorkingState;
    // Its eight bytes at offset 3128 must stay, or szCompressLevel behind it would move.
    thread_info* first_thread;  // the media server's own pointer; meaningless here
    char szCompressLevel[5];
} _TAPE_CS;

// The worker's media-server connection; process memory only.
typedef struct structMULTIPLEXING {
    int wfd;
    int rfd;
    char* cpSharedMem;
    char DeviceNum[3];
    char ThreadNum[3];
    char szBinDirectory[512];
    char szCtlDirectory[512];
} MULTIPLEXING;

// Shared-memory keys of a media-server device and the size of its control segment.
constexpr int kVmqDataWindowKeyBase = 7654;  // minus the device number
// For device 3 the control segment has the key 9996 and the data window 7651.
constexpr int kVmqControlKeyBase = 9999;     // minus the device number
// The control block plus max_streams + 3 table entries: for 8 streams 3144 + 11 * 344 = 6928, the
// value checked at the end of the asserts. max_streams must not be negative, as the sum is cast to
// an unsigned type.
constexpr std::size_t vmq_control_segment_size(int max_streams) {
    return sizeof(_TAPE_CS) + static_cast<std::size_t>(max_streams + 3) * sizeof(thread_info);
}

// These numbers hold for a 64-bit build, with pointers of eight bytes and doubles aligned to
// eight. A build for another layout stops here instead of misreading the records.
static_assert(sizeof(BCK_MESSAGE) == 3184);
static_assert(offsetof(BCK_MESSAGE, Command) == 4);
static_assert(offsetof(BCK_MESSAGE, bIsTape) == 8);
static_assert(offsetof(BCK_MESSAGE, bDSInterface) == 12);
static_assert(offsetof(BCK_MESSAGE, iVmqRetry) == 16);
static_assert(offsetof(BCK_MESSAGE, un) == 24);
static_assert(sizeof(BCK_MESSAGE::un) == 2648);
static_assert(offsetof(BCK_MESSAGE, ReplyMsg) == 2672);
static_assert(sizeof(_TapeHandling) == 2096);
static_assert(sizeof(_TapeTrailer) == 1344);
static_assert(sizeof(_ReadWrite) == 1056);
static_assert(sizeof(_OpenClose) == 1456);
static_assert(sizeof(_Login) == 560);
static_assert(sizeof(_Dir) == 2648);
static_assert(sizeof(_Resume) == 136);
static_assert(sizeof(_MoveTape) == 16);
static_assert(sizeof(_Admin) == 588);
static_assert(sizeof(TAPE_MESSAGE) == 1056);
static_assert(offsetof(TAPE_MESSAGE, TapeCode) == 8);
static_assert(offsetof(TAPE_MESSAGE, TapeCommand) == 12);
static_assert(offsetof(TAPE_MESSAGE, iInt1) == 16);
static_assert(offsetof(TAPE_MESSAGE, iInt2) == 20);
static_assert(offsetof(TAPE_MESSAGE, tun) == 24);
static_assert(offsetof(TAPE_MESSAGE, ReplyMsg) == 544);
static_assert(sizeof(thread_info) == 344);
static_assert(offsetof(thread_info, saveset_ID) == 8);
static_assert(offsetof(thread_info, block_num) == 16);
static_assert(offsetof(thread_info, all_block_num) == 20);
static_assert(offsetof(thread_info, state) == 24);
static_assert(offsetof(thread_info, stream_admin) == 56);
static_assert(offsetof(thread_info, throughput) == 64);
static_assert(offsetof(thread_info, pid) == 72);
static_assert(offsetof(thread_info, ClientPID) == 80);
static_assert(offsetof(thread_info, SavesetName) == 88);
static_assert(sizeof(_TAPE_CS) == 3144);
static_assert(offsetof(_TAPE_CS, eDeviceType) == 64);
static_assert(offsetof(_TAPE_CS, CurrFile) == 96);
static_assert(offsetof(_TAPE_CS, szEOMPipe) == 112);
static_assert(offsetof(_TAPE_CS, iThreadNumber) == 240);
static_assert(offsetof(_TAPE_CS, szDevice_ID) == 244);
static_assert(offsetof(_TAPE_CS, iWriteOpNo) == 248);
static_assert(offsetof(_TAPE_CS, iCurrentBlockNum) == 264);
static_assert(offsetof(_TAPE_CS, llBlockSize) == 272);
static_assert(offsetof(_TAPE_CS, llIniReadBlockSize) == 280);
static_assert(offsetof(_TAPE_CS, uiDefaultBlockSize) == 288);
static_assert(offsetof(_TAPE_CS, uiSegmentSize) == 308);
static_assert(offsetof(_TAPE_CS, iNoOfDataBlocks) == 312);
static_assert(offsetof(_TAPE_CS, iCurrentSegmentNum) == 320);
static_assert(offsetof(_TAPE_CS, dSavesetID) == 328);
static_assert(offsetof(_TAPE_CS, dTapeId) == 336);
static_assert(offsetof(_TAPE_CS, dThroughput) == 344);
static_assert(offsetof(_TAPE_CS, iTapeDevice) == 360);
static_assert(offsetof(_TAPE_CS, iDirectorySize) == 368);
static_assert(offsetof(_TAPE_CS, szBackupDirectory) == 376);
static_assert(offsetof(_TAPE_CS, iMediaCounter) == 888);
static_assert(offsetof(_TAPE_CS, szTapeLabel) == 904);
static_assert(offsetof(_TAPE_CS, szTapeInfo) == 1032);
static_assert(offsetof(_TAPE_CS, szCreationDate) == 2056);
static_assert(offsetof(_TAPE_CS, iMask) == 2088);
static_assert(offsetof(_TAPE_CS, iDetails) == 2092);
static_assert(offsetof(_TAPE_CS, szBinDirectory) == 2096);
static_assert(offsetof(_TAPE_CS, szCtlDirectory) == 2608);
static_assert(offsetof(_TAPE_CS, eWorkingState) == 3120);
static_assert(offsetof(_TAPE_CS, first_thread) == 3128);
static_assert(offsetof(_TAPE_CS, szCompressLevel) == 3136);
// Ties the size formula to both struct sizes, so a change to either shows here too.
static_assert(vmq_control_segment_size(8) == 6928);
