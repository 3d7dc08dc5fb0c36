// What the data-store layer calls outside itself: the media-server client (for
// requests whose bDSInterface is 0), the deduplication client libraries and the
// Vederivi adapter, and the file-handle layer that writes info files. Each is a
// table of functions installed once at start-up; an entry left empty fails the call
// that needs it with a reply text, so a worker built without a back end says so.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ktpd/records/vmq_records.hpp"

struct DsTransferState;

// What a store answers about a saveset a backup was stopped at the close of: it holds
// that backup's saveset, it holds another one (or none) under the name, or it cannot
// be asked.
enum class DsHeld { New, Other, Unknown };

// Media-server client, by the names of its request functions (the worker's start-up
// installs them through ktpd_bind_media_server).
struct DsVmqCalls {
    int (*open_saveset_in_VMQ)(BCK_MESSAGE*) = nullptr;
    void (*write_data_direct)(BCK_MESSAGE*) = nullptr;
    void (*read_data)(BCK_MESSAGE*) = nullptr;
    void (*move_tape)(BCK_MESSAGE*) = nullptr;
    int (*close_saveset_in_VMQ)(BCK_MESSAGE*) = nullptr;
    int (*write_tape_trailer_to_VMQ)(BCK_MESSAGE*) = nullptr;
    void (*get_back_message)(BCK_MESSAGE*) = nullptr;
    // The size of the buffers read_data copies blocks into (vmq_set_block_buffer_size).
    void (*set_block_buffer_size)(std::size_t) = nullptr;
};
// Each setter returns what was installed before.
DsVmqCalls ds_set_vmq_calls(const DsVmqCalls& calls);

constexpr int AFH_MODE_FS = 0;
constexpr int AFH_MODE_Q4 = 1;
using DsLogCallback = int (*)(const char*);

// Calls of the deduplication clients that channel initialisation makes.
struct DsDedupInitCalls {
    // Probe of the Thrift service; nonzero when the server does not answer.
    int (*ktpd_valdrift_init)(const char* hostname, int port) = nullptr;
    void (*afh_set_default)(int mode, const char* host, int port) = nullptr;
    void (*dedup_init_v4)(const char* host, int port, const char* transport, DsLogCallback log) = nullptr;
};
DsDedupInitCalls ds_set_dedup_init_calls(const DsDedupInitCalls& calls);

// The file-handle layer for info files. Empty entries use local files (the layer's
// default mode); a deduplication build installs its afh_* calls here.
struct DsAfhCalls {
    void* (*afh_fopen)(const char* path, const char* mode) = nullptr;
    int (*afh_fprintf)(void* handle, const char* format, ...) = nullptr;
    int (*afh_fflush)(void* handle) = nullptr;
    int (*afh_fclose)(void* handle) = nullptr;
};
DsAfhCalls ds_set_afh_calls(const DsAfhCalls& calls);

// The saveset operations of one store kind (the disk store, the deduplication
// servers, the Vederivi appliance): the layer's DS_* steps do what every store shares
// and call the kind's adapter for the rest. Each is given the transfer's state: the
// saveset (ds.saveset.svs) it acts on and the channel (ds.channel) it is in. Each
// returns as the operation it stands in for and leaves its reason in the saveset's
// szReplyMsg.
class DsBackendAdapter {
public:
    virtual ~DsBackendAdapter() = default;
    // A restore of the saveset this process read last: a store that still has it open
    // goes on from its start and says so (true); the open then does nothing more.
    virtual bool reuse_open(DsTransferState& /*ds*/) { return false; }
    // Opens the saveset. Its data and info paths stand in szFullDataFilePath and
    // szFullInfoFilePath; an object store names its object by the data path's last part.
    virtual int open_saveset(DsTransferState& ds, const char* cpTags) = 0;
    // Bytes taken; -1 when the back end failed (a failed write).
    virtual int write_data(DsTransferState& ds, const char* cpBuffer, int nBytes) = 0;
    // Bytes read; 0 at the end; negative on a failure.
    virtual int read_data(DsTransferState& ds, char* cpBuffer, int nBytes) = 0;
    virtual int move_cursor(DsTransferState& ds, int64_t llOffset) = 0;
    virtual int feof(DsTransferState& ds) = 0;
    virtual int is_stripped(DsTransferState& ds) = 0;
    // Ends the object with the close tag text; sets llTotalSize and llStoredSize.
    virtual int close_saveset(DsTransferState& ds, const char* cpTags) = 0;
    // Ends the transfer of a backup that failed without making what it wrote the
    // saveset: a store that can do so keeps its earlier object of the name. One that
    // cannot closes as usual; its restore must then refuse the unfinished object.
    virtual int abort_saveset(DsTransferState& ds, const char* cpTags) { return close_saveset(ds, cpTags); }
    // The end of a backup whose close succeeded (the saveset trailer): the saveset takes
    // its name and its complete mark only now, and never when the transfer is being
    // aborted. 0, or -1 with the reason.
    virtual int finish_saveset(DsTransferState& /*ds*/, bool /*aborted*/) { return 0; }
    // A backup that failed after its open: nothing it wrote replaces a saveset.
    virtual void discard_saveset(DsTransferState& /*ds*/) {}
    // Whether the store holds, under the object of szFullDataFilePath, the saveset whose
    // close tags are `tags` (see ds_same_close_tags). Unknown leaves the reason in the
    // saveset's szReplyMsg. What it opens to ask, it closes again.
    virtual DsHeld holds_saveset(DsTransferState& /*ds*/, const char* /*tags*/) { return DsHeld::Unknown; }
    // A fresh measure of the space left: by default what the channel's media directory
    // may still take; a store that keeps its data elsewhere asks it, and is negative
    // when it could not, with the reason in the saveset's szReplyMsg.
    virtual int64_t available_space(DsTransferState& ds);
    // Tests only: forget the process's session and read offset.
    virtual void reset_process_state(DsTransferState& /*ds*/) {}
};
// Installs the adapter of a store kind in its row of the kind table (not owned); null
// removes it. Returns the one before (null for a value no row has).
DsBackendAdapter* ds_set_backend_adapter(int eBackend, DsBackendAdapter* adapter);
