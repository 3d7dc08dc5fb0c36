// The saveset transfer this worker runs: its parsed argument, the label, tape and
// segment numbers it shares with the media-change handshake, its side files, the state
// its stream analysers share with the roads and the data-store channel. The worker's
// main owns the one context of its transfer and hands it down; the roads take it as a
// parameter, and a new transfer starts from a fresh one by assignment.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "ktpd/datastore/ds_interface.hpp"
#include "ktpd/io/restore_context.hpp"
#include "ktpd/io/transfer_args.hpp"
#include "ktpd/io/working_state.hpp"
#include "ktpd/listing/ana_state.hpp"
#include "ktpd/listing/lis_file.hpp"
#include "ktpd/mediaserver/media_change.hpp"
#include "ktpd/mediaserver/media_server_session.hpp"
#include "ktpd/records/ktpd_shm.hpp"
#include "ktpd/records/offset_text.hpp"
#include "ktpd/records/vmq_records.hpp"

// What the backup writer keeps while it runs: the side files, the interpreter, and the
// segment and compressed-item bookkeeping of the block loop.
struct BackupState {
    char gc_interpreter[128] = "";
    int bWriteLisSgmhdrTrlDmpFiles = 1;  // 0 for "plain": no listing, header, trailer or segment file
    LIS_FILE_NAMES names{};              // the side files' final names
    LIS_FILE_NAMES work_names{};         // the names a backup that may fail writes them under
    bool side_work_names = false;        // the side files are written under the work names
    LIS_SIDE_FILES files{};
    FILE* dump_file = nullptr;
    // The listing and segment files of the running backup (null when not written).
    FILE* gfp_lis_file = nullptr;
    FILE* gfp_sgm_file = nullptr;
    unsigned int gui_curr_block = 0;
    unsigned int g_blocks_in_segment = 0;
    char g_compr_offset[kOffsetLen] = "0";
    char g_compr_offset_lastseg[kOffsetLen] = "0";
    char g_compr_offset_before_lastseg[kOffsetLen] = "0";
    char g_errormsg[1024] = "";  // error text of a failed read-ahead
    // Out-block sequence number in which each item table entry's compressed data starts.
    std::vector<long> g_item_outblock = std::vector<long>(kLisItems);
    int g_walked = 0;
    long g_out_sent = 0;
    // Compressed backups. The stream position (uncompressed) of each entry's item.
    std::vector<uint64_t> g_item_raw = std::vector<uint64_t>(kLisItems);
    // Stream bytes the analyser kept back at the end of the last block (a header it has
    // not seen whole): compressed with the next block, so that an item that begins among
    // them still gets its restart point in front of it.
    std::vector<char> g_held;
    std::vector<char> g_work;
    // Restart points (compressed, uncompressed stream position) since the current
    // segment began, the first one at or before its start included.
    std::vector<std::pair<uint64_t, uint64_t>> g_restarts;
    // Where the current and the previous segment begin in the uncompressed stream: the
    // last restart point at or before the segment's first compressed byte.
    uint64_t g_raw_seg_base = 0;
    uint64_t g_raw_seg_base_prev = 0;
    // The segment starts the last printed item counted from (compressed, uncompressed),
    // its start for entries without a position of their own, and whether one was printed.
    uint64_t g_prev_compr_base = 0;
    uint64_t g_prev_raw_base = 0;
    uint64_t g_last_compr_start = 0;
    uint64_t g_last_raw_start = 0;
    unsigned g_last_segment = 0;
    bool g_printed_any = false;
    // A media-server backup: the payloads sent since the medium last changed (their length
    // and adler32), by which one that went over more than one medium is told when its last
    // medium is read back; whether the medium changed, and whether the next block begins a
    // new part (the medium was full).
    uint64_t medium_part_bytes = 0;
    uint32_t medium_part_sum = 1;
    bool medium_changed = false;
    bool medium_part_ends = false;
};

struct TransferContext {
    TransferArgs args;
    // Shared with the media-change handshake; gc_saveset_name is the saveset name's one home.
    MediaChangeState media;
    int gi_dump_flag = 0;
    // The data-store channel and saveset; no channel entry for a media server.
    DsTransferState store;
    BackupState backup;
    // What the stream analysers share with the writer, the reader and the listing rebuild.
    AnaState ana;
    // The restore road's state; on the heap for its block slots and file names.
    std::unique_ptr<RestoreContext> restore = std::make_unique<RestoreContext>();
    // The worker's session with its media server (device, login, kind of medium),
    // handed in by the context's owner: the session is process-wide.
    VmqSession* session = nullptr;
};

// The dump file "ktpd.dmp" of the DUMP option, created in the worker's log directory
// (never through a link, never over a file with further hard links); nullptr when it
// cannot be, with the reason logged.
FILE* ktpd_open_dump_file();
// A saveset transfer starts outside a backup, with no encryption, end-of-medium error or
// generated trailer (in the analysers' state) left from an earlier one.
void ktpd_reset_transfer_state(TransferContext& ctx);
// The saveset a transfer names goes into the media-change state, the open request and
// the slot (when there is one).
void ktpd_take_saveset_name(MediaChangeState& mc, const char* name, BCK_MESSAGE* req, sTHREADDATA* s);
// Replaces the last five characters of a label (128 bytes) by the id as "%05d".
void substitute_last5(char* c_instr, int i_last5_val);
