// The data-store layer: binding a worker to its channel in the server record, the
// process's one open saveset in the channel's kind of store, and the *_common switch that
// lets the backup writer and restore reader drive a media server or a data store
// through one request record.
#pragma once

#include "ktpd/records/block_constants.hpp"

#include <cstdint>
#include <cstdio>

#include "ktpd/records/ds_info.hpp"
#include "ktpd/records/vmq_records.hpp"

constexpr int kDsChannels = 1020;
constexpr int kDsBlockSize = 65536;
constexpr int kDsDataPerBlock = kDsBlockSize - kBlockHeaderSize;  // 65472

// I/O state of the open saveset.
typedef struct __INPUT_OUTPUT {
    char* cpBuffer;
    int32_t nSize;
    int32_t nBytesToWritten;
    int32_t nBytesRead;
    int64_t llBytesToSeek;
    int64_t llBlock;
    int32_t nSegment;
    int32_t bEof;
    int32_t bIsStripped;
} sIO;

// Descriptive values of the saveset, filled by the backup writer before the open.
typedef struct __SAVESET_INFO {
    char szVersion[1024];
    char szSavesetName[1024];
    char szSvsInfo[1024];
    char szSvsFormat[10];
    uint64_t ullSavesetSize;
    int32_t iInfoFile;
} sSvsInf;

// The Vederivi session record belongs to the Vederivi adapter.
typedef struct __CTL_SESSION_STRUCT CTLSessionStruct;

typedef struct __DS_SAVESET_STRUCT {
    char szSavesetName[256];
    char szReplyMsg[512];
    int32_t iDSID;
    char szTapeLabel[256];
    char szFullDataFilePath[4096];
    char szFullInfoFilePath[4096];
    FILE* fSavesetHandle;
    void* fSavesetInfoFile;  // a handle of the file-handle layer (see ds_backends.hpp)
    _Mode eSvsAccess;
    sIO strIOBuffer;
    sSvsInf sSavesetInfo;
    int32_t iBlockSize;
    int64_t llTotalSize;
    int64_t llStoredSize;
    CTLSessionStruct* psctCtlSession;  // owned by the Vederivi adapter
} DSSavesetStruct;

// ---- what the layer keeps for the worker's channel ----
// Set by DSInitialize, read by the saveset operations and the adapters; reset with the
// layer's process state.
struct DsChannelState {
    DSInfoStruct* channel = nullptr;  // the worker's entry of the channel table
    DSInfoStruct refused{};           // handed back with the reason when no entry is had
    char conf_path[4096] = "";        // the device file
    char hostname[164] = "";          // the server of a deduplication or Vederivi store
    int32_t dedup_port = 0;
    char access_key[1024] = "";       // the keys of a "VI://" name
    char secret_key[1024] = "";
    uint16_t command_port = 0;        // the appliance's ports of a "VI://" name
    uint16_t data_port = 0;
    bool low_bandwidth = false;       // a local name ending in "+"
    // Minus the reserve of a store whose size is what it leaves free; 0 for a set size.
    int64_t media_size_var = 0;
    // A set size: the budget ll_IsAvailSpaceOnMedia measures against.
    int64_t configured_size = 0;
};
DsChannelState& ds_channel_state();

// ---- channels and initialisation ----
// 0 on success, -1 with the reason in (*ppstrDSInfo)->szReplyMsg.
int DSInitialize(DSInfoStruct** ppstrDSInfo, DSInfoStruct* pstrDSInfoArray, const char* cpDeviceName);
DSInfoStruct* DSInfoStructPtr();
DSSavesetStruct* DSSavesetStructPtr();
// The worker's descriptor of its ".SHMEM_LOCK" file (from create_lock); the channel
// search and claim run under a lockf lock of it. -1: no lock file known.
void DSSetChannelLockFd(int iFd);

int64_t str2ll(const char* cpSize);
int64_t ll_GetSizeOfMedia(const char* cpSizeString, const char* cpDirectoryPath);
int64_t ll_IsAvailSpaceOnMedia(const char* cpDirectory);
int DSGetTapeLabel(int nTapeId, const char* cpMediaDir, char* cpTapeLabel, const char* cpSaveset, int iInfoFile);
int64_t get_DS_directory_size(const char* cpDirectory);
bool bCheckFreeSpace(int64_t llAvailable, int64_t llBlockSize);

// Masks the keys of a "VI://" device name (or decoded path) for logs and stored copies.
void DSMaskDeviceName(const char* cpName, char* cpOut, size_t uOutSize);

// ---- saveset operations ----
int DS_Open_Saveset(DSSavesetStruct* p);
int DS_Write_Data(DSSavesetStruct* p);
int DS_Read_Data(DSSavesetStruct* p);
int DS_Move_Cursor(DSSavesetStruct* p);
int DS_feof(DSSavesetStruct* p);
int DS_IsStripped(DSSavesetStruct* p);
int DS_Close_Saveset(DSSavesetStruct* p);
int DS_Write_Saveset_Trailer(DSSavesetStruct* p);
// A backup that failed: the store drops what it wrote, and the saveset's earlier
// complete version (if any) stays as it was.
void ds_discard_saveset(DSSavesetStruct* p);
// The transfer is being aborted (any thread, at any time): the saveset being written
// never takes its name.
void ds_abort_saveset();
// The backup of the open saveset failed (called before its close): an object store
// drops the object being written instead of ending it, so an earlier object of the
// name stays as it was.
void ds_fail_saveset();

// The open and close tag texts that describe a saveset to the object stores.
void DSBuildOpenTags(const DSSavesetStruct* p, char* cpOut, size_t uOutSize);
void DSBuildCloseTags(const DSSavesetStruct* p, char* cpOut, size_t uOutSize);

// ---- switch between media server (bDSInterface 0) and data store ----
// An open for writing, on either road, first takes the saveset name's lock for the
// installation; a second backup of a name is refused while one runs. The lock is let
// go with the tape trailer (or a discarded saveset, or the process's end).
int open_saveset_common(BCK_MESSAGE* m);
int write_data_direct_common(BCK_MESSAGE* m);
int read_data_common(BCK_MESSAGE* m);
int move_tape_common(BCK_MESSAGE* m);
int close_saveset_common(BCK_MESSAGE* m);
int write_tape_trailer_common(BCK_MESSAGE* m);
int get_back_message_common(BCK_MESSAGE* m);

// Tests only: forget the open saveset and the process state of the layer.
void DSResetProcessState();
