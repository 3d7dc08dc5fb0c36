// The data-store layer: binding a worker to its channel in the server record, the
// transfer's open saveset in the channel's kind of store, and the *_common switch that
// lets the backup writer and restore reader drive a media server or a data store
// through one request record.
#pragma once

#include "ktpd/records/block_constants.hpp"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/file_publish.hpp"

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

// ---- what the layer keeps for a transfer ----
// The worker's channel: everything set-up derived from the device (its kind, its
// directories and sizes, its server, the device file itself), the worker's own. Other
// workers of the same device set up their own at any time, so nothing of it is read
// back from the shared table.
struct DsChannelValues {
    DSInfoStruct own{};               // the worker's view of its channel
    DSInfoStruct* shared = nullptr;   // its entry of the channel table; written only under the table lock
    DSInfoStruct refused{};           // handed back with the reason when no entry is had
    char conf_path[4096] = "";        // the device file
    // The device file's text, read once at set-up; every later key comes from it.
    std::string device_file;
    bool device_file_read = false;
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
    // What set-up wrote of the shared entry's fields besides the kind and the flags.
    bool store_name_set = false;
    bool media_set = false;
};

struct DsChannelState : DsChannelValues {
    // The worker's channel (&own once set up, else null): set by DSInitialize, read by
    // the saveset operations and the adapters.
    DSInfoStruct* entry = nullptr;

    DsChannelState() = default;
    DsChannelState(const DsChannelState& o) : DsChannelValues(o), entry(o.entry != nullptr ? &own : nullptr) {}
    DsChannelState& operator=(const DsChannelState& o) {
        DsChannelValues::operator=(o);
        entry = o.entry != nullptr ? &own : nullptr;
        return *this;
    }
};

// The saveset of the transfer.
struct DsSavesetState {
    DSSavesetStruct svs{};
    char start_time[21] = "";  // START_TIME and STOP_TIME of the saveset's tags
    char stop_time[21] = "";
    // The backup of the open saveset failed: a store that can keep its earlier object of
    // the name drops the new one at the close instead of ending it.
    bool backup_failed = false;
    // The lock of a saveset name for every store kind, held from the open of its backup
    // until the backup ends (or the process does): a second backup of a name is refused
    // while one runs, whichever store it writes to.
    int name_lock_fd = -1;
    std::string name_lock_path;
    // The saveset's files waiting under work names to take their names in one step
    // (the store's and the listing side files), and the lock of the store's own
    // directory, held until they have.
    std::vector<kx::FileMove> staged;
    int store_lock_fd = -1;
    std::string store_lock_path;
    // The store's own files are staged (a local store): taking their names is the
    // saveset's commit. Otherwise the store has committed it already.
    bool store_files_staged = false;
    // The step that publishes the saveset was taken: it stands whatever fails after it.
    bool committed = false;
    // What failed after the store took the saveset in (it stands, and the name's next
    // restore or backup finishes the step): the backup's reply says so.
    std::string after_commit;
    // The prepared journal written before the close of a store that commits there ("" none).
    std::string prepared;
    // The stop time was fixed with that journal: the close keeps it.
    bool stop_time_fixed = false;
    // The close dropped the object instead of ending it (a failed or aborted backup).
    bool close_dropped = false;
    // When the name's earlier side files were last written (seconds; -1 none): a store's
    // tags of a new saveset must not read as the earlier one's.
    int64_t earlier_written = -1;
    // The name's lock is held for a backup to the media server (no data-store channel).
    bool media_server = false;
};

// The layer's state of one transfer: its channel and its saveset. The transfer's
// context holds it and hands it to every call of the layer that needs it.
struct DsTransferState {
    DsChannelState channel;
    DsSavesetState saveset;
};

// ---- channels and initialisation ----
// Binds the transfer to the device's channel: its entry of the table (ch.shared, found or
// claimed under the table lock) and the worker's own view of it (ch.entry, handed back
// in *ppstrDSInfo). What set-up wrote is copied into the entry under the lock at its end.
// 0 on success, -1 with the reason in (*ppstrDSInfo)->szReplyMsg.
int DSInitialize(DsChannelState& ch, DSInfoStruct** ppstrDSInfo, DSInfoStruct* pstrDSInfoArray,
                 const char* cpDeviceName);
// The worker's descriptor of its ".SHMEM_LOCK" file (from create_lock); the channel
// search and claim run under a lockf lock of it. -1: no lock file known.
void DSSetChannelLockFd(int iFd);

int64_t str2ll(const char* cpSize);
// Sets the channel's size measure (media_size_var, configured_size) from the size text.
int64_t ll_GetSizeOfMedia(DsChannelState& ch, const char* cpSizeString, const char* cpDirectoryPath);
int64_t ll_IsAvailSpaceOnMedia(const DsChannelState& ch, const char* cpDirectory);
int DSGetTapeLabel(int nTapeId, const char* cpMediaDir, char* cpTapeLabel, const char* cpSaveset, int iInfoFile);
int64_t get_DS_directory_size(const char* cpDirectory);
bool bCheckFreeSpace(const DsChannelState& ch, int64_t llAvailable, int64_t llBlockSize);

// Masks the keys of a "VI://" device name (or decoded path) for logs and stored copies.
void DSMaskDeviceName(const char* cpName, char* cpOut, size_t uOutSize);

// ---- saveset operations ----
// Each acts on ds.saveset.svs in the store of ds.channel.
int DS_Open_Saveset(DsTransferState& ds);
int DS_Write_Data(DsTransferState& ds);
int DS_Read_Data(DsTransferState& ds);
int DS_Move_Cursor(DsTransferState& ds);
int DS_feof(DsTransferState& ds);
int DS_IsStripped(DsTransferState& ds);
int DS_Close_Saveset(DsTransferState& ds);
int DS_Write_Saveset_Trailer(DsTransferState& ds);
// A backup that failed: the store drops what it wrote, and the saveset's earlier
// complete version (if any) stays as it was.
void ds_discard_saveset(DsTransferState& ds);
// The transfer is being aborted (any thread, at any time): the saveset being written
// never takes its name.
void ds_abort_saveset();
// The backup of the open saveset failed (called before its close): an object store
// drops the object being written instead of ending it, so an earlier object of the
// name stays as it was.
void ds_fail_saveset(DsTransferState& ds);

// The open and close tag texts that describe a saveset to the object stores.
void DSBuildOpenTags(const DsSavesetState& s, char* cpOut, size_t uOutSize);
void DSBuildCloseTags(const DsSavesetState& s, char* cpOut, size_t uOutSize);

// ---- switch between media server (bDSInterface 0) and data store ----
// An open for writing, on either road, first takes the saveset name's lock for the
// installation; a second backup of a name is refused while one runs. The lock is let
// go with the tape trailer (or a discarded saveset, or the process's end).
int open_saveset_common(DsTransferState& ds, BCK_MESSAGE* m);
int write_data_direct_common(DsTransferState& ds, BCK_MESSAGE* m);
int read_data_common(DsTransferState& ds, BCK_MESSAGE* m);
int move_tape_common(DsTransferState& ds, BCK_MESSAGE* m);
int close_saveset_common(DsTransferState& ds, BCK_MESSAGE* m);
int write_tape_trailer_common(DsTransferState& ds, BCK_MESSAGE* m);

// ---- publication: a completed saveset takes its name in one step ----
// Adds files (work name, name) that take their names with the saveset.
void ds_stage_files(DsTransferState& ds, const std::vector<kx::FileMove>& moves);
// After the tape trailer of a backup that completed: every staged file takes its name
// in one durable step, then the saveset name's locks go. 0; -1 with the reason in why
// (ds.saveset.committed tells whether the new saveset stands all the same).
int ds_publish_saveset(DsTransferState& ds, char* why, size_t why_size);
// The backup ends without publishing: its staged files stay where they are, its locks go.
void ds_end_saveset(DsTransferState& ds);
// Before a restore of a name: a publication that a killed or failed backup left half
// done is completed first, asking the transfer's store (ds, may be null) where a backup
// was stopped at its close (media_server: the media server of the transfer's session).
// false with the reason (naming the saveset) when it cannot be.
bool ds_complete_saveset(const char* name, DsTransferState* ds, char* why, size_t why_size, bool media_server = false);

// ---- the prepared journal of a store that takes the saveset in at its close ----
// How the listing ends: its size before the trailer, the trailer's text as known before
// the close, and what a trailer written after the close starts and ends with.
// A media-server stream over more than one medium also records the medium it ended on
// and its part there: the length and adler32 of the payloads it sent to that medium.
struct DsPreparedListing {
    std::string path;
    int64_t size = -1;
    std::string trailer, head, tail;
    bool spanned = false;
    unsigned medium_id = 0;
    std::string medium_label = {};
    uint64_t part_bytes = 0;
    uint32_t part_sum = 1;
};
// The open backup's store takes the saveset in at its close (not a local store), and
// the side files wait for it under the name's lock.
bool ds_prepares_saveset(const DsTransferState& ds);
// Right before the close: the stop time is fixed, the files synced, and the journal of
// the moves, the close tags and the listing's end made durable. 0 (also when the store
// needs none); -1 with the reason in why.
int ds_prepare_saveset(DsTransferState& ds, const std::vector<kx::FileMove>& moves, const DsPreparedListing& lis,
                       char* why, size_t why_size);
// A prepared journal stands for the open backup: its work files wait for the store's answer.
bool ds_prepared_pending(const DsTransferState& ds);
// Tags a store gave back name the saveset a backup closed with `ours`.
bool ds_same_close_tags(const char* stored, const char* ours);
// Work files of other names whose backups are gone: when the name's lock can be taken,
// its unfinished publication is completed and then remove() clears its work files.
void ds_sweep_name(const char* name, void (*remove)(const char* name, void* arg), void* arg);
int get_back_message_common(DsTransferState& ds, BCK_MESSAGE* m);

// Tests only: forget the open saveset and the adapters' sessions, and start the state
// afresh as a new worker process would.
void DSResetProcessState(DsTransferState& ds);
