// State that the stream analysers (cpio/tar, MTF, SIDF) share with each other and
// with the backup writer, the restore reader and the listing rebuild: the running
// stream position, the segment bookkeeping the writer keeps, the counters the listing
// trailer reports and the side files. It lives in the transfer's context; the roads hand
// it to every analyser call, and the analysers reach it through the parameter (some bind
// their long-standing names for its fields at the top of a function).
//
// Stream positions shared with the writer and the reader are decimal strings in
// 23-character fields (the writer's own arithmetic works on them); the analysers read
// and update them through the offset codec (records/offset_text.hpp), so positions beyond 32 bits stay exact.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "ktpd/records/offset_text.hpp"

#include "ktpd/listing/analyser_entry.hpp"
#include "ktpd/listing/lis_file.hpp"

constexpr int kAnaBufferSize = 1048576;

// What the backup writer, the restore reader and the listing rebuild hand the analysers
// and read back for the running saveset: its interpreter, side files, stream offset and
// segment bookkeeping, the generated trailer and the restore's pass-through modes.
// The analysers' resets leave the interpreter, the side files and the offset as the
// road set them.
struct AnaSaveset {
    int gi_interp_flag = kInterpNone;  // an AnalyserKind
    // Side files; null when not open (then nothing is listed).
    FILE* F_list_file = nullptr;
    FILE* F_head_file = nullptr;
    FILE* F_trl_file = nullptr;
    FILE* F_dump_file = nullptr;
    // Running stream offset of the backup (decimal string).
    char gci_saveset_offset[kOffsetLen] = "0";
    // Segment bookkeeping of the backup writer: current and previous segment and the
    // stream positions at which they began. The writer updates them at a change of medium.
    unsigned gui_curr_segment = 0;
    unsigned gui_last_segment = 0;
    char gci_saveset_offset_lastseg[kOffsetLen] = "0";
    char gci_saveset_offset_before_lastseg[kOffsetLen] = "0";
    // Generated trailer of a restore without trailer file: 1 requested, 2 built.
    int gi_gen_trl_flag = 0;
    int gi_gen_trl_len = 0;
    char gc_gen_trl_sbuffer[8192] = "";
    // Restore through the analyser: strip directories from names (flat files); junk
    // mode "stop", "skip" or other; synchronisation lost (the restore stops); junk skipped.
    int gi_flat_flag = 0;
    char gc_cpio_restore[16] = "";
    int gi_cpio_stop_flag = 0;
    int gi_cpio_skip_flag = 0;
    // Tape lines of media that began while an item's line was open (lis_hold_tape_line).
    std::string held_tape_lines;
};

// What the analysers share for one stream; the roads read the counters and the item
// bases for their trailers.
struct AnaStreamState {
    int gi_internal_offset = 0;  // carried-over bytes at the front of the work buffer
    // Stream position of the next thing the active analyser expects.
    char gci_globoffset[kOffsetLen] = "0";
    // Member / record data still to be skipped in the coming chunks.
    char gci_bytes_left[kOffsetLen] = "0";
    // Base of the last listed item (segment and that segment's start), and the same for
    // the last listed directory item (MTF).
    unsigned gui_curr_begin_file_segment = 0;
    char gci_curr_begin_file_offset[kOffsetLen] = "0";
    unsigned gui_curr_begin_dir_segment = 0;
    char gci_curr_begin_dir_offset[kOffsetLen] = "0";
    unsigned gui_number_of_files = 0;
    unsigned gui_number_of_dirs = 0;
    // Block compression level of the backup ('0': lines are written directly; any
    // other: items go to the item table for the writer).
    char gc_ana_compress_level = '0';
    int g_ana_slice_bias = 0;  // see ana_feed_slices
};

// The last time converted for a listing line: archives list runs of members with
// one modification time, and the conversion costs more than the rest of the line.
struct AnaTimeCache {
    bool have_last_time = false;
    int64_t last_time = 0;
    char last_time_text[64] = "";
    size_t last_time_len = 0;
};

// The analysers' shared state for one transfer. Move-only: it owns the item table.
struct AnaState {
    AnaSaveset saveset;
    AnaStreamState stream;
    AnaTimeCache time;
    // The items the analysers hand to the writer of a compressed backup (and that the
    // restore reader clears); reset with the stream, kept across the process reset.
    LisItems items;
};

// The analysers' carry-over work buffer: private to the analyser that runs (one per
// process), never read by the roads; it holds no state across a reset.
extern char gc_internal_buffer[kAnaBufferSize];

// The shared part of the resets of the table of analysers (analysers.hpp):
// carry, position, counters, item base, item table; and for the process, the segment
// bookkeeping (segment 0 from position 0), the generated trailer and the restore modes.
void ana_reset_shared_stream(AnaState& a, char cCompressLevel);
void ana_reset_shared_process(AnaState& a);

// The segment in which an item starting at stream position P lies: the previous one
// when P is before the current segment's start.
void ana_item_base(const AnaState& a, uint64_t P, unsigned* puSegment, uint64_t* puBase);

// Feeds a chunk to fn in slices that fit behind the carried-over bytes. fn(slice, n)
// processes one slice and leaves the carry in gi_internal_offset. The item-table
// block offsets of later slices are shifted by g_ana_slice_bias so that they stay
// relative to the chunk's start (minus the carry it began with).
template <class Fn>
int ana_feed_slices(AnaState& a, const char* c_buffer, int i_numbytes, Fn fn) {
    int& gi_internal_offset = a.stream.gi_internal_offset;
    int& g_ana_slice_bias = a.stream.g_ana_slice_bias;
    const int carry0 = gi_internal_offset;
    int done = 0;
    int rc = 0;
    g_ana_slice_bias = 0;
    do {
        int room = kAnaBufferSize - gi_internal_offset;
        if (room <= 0) {
            // Nothing fits behind a full carry; an analyser never carries this much.
            gi_internal_offset = 0;
            room = kAnaBufferSize;
        }
        const int n = (i_numbytes - done) < room ? (i_numbytes - done) : room;
        g_ana_slice_bias = done + carry0 - gi_internal_offset;
        const int r = fn(c_buffer + done, n);
        if (r != 0) rc = r;
        done += n;
    } while (done < i_numbytes);
    g_ana_slice_bias = 0;
    return rc;
}

// Appends a slice behind the carried-over bytes; returns the bytes now in the work buffer.
int ana_append_slice(const AnaState& a, const char* c_buffer, int i_numbytes);
// Of the iTotal bytes in the work buffer the first iConsumed are done: the rest moves to
// the front and becomes the carry.
void ana_keep_carry(AnaState& a, int iTotal, int iConsumed);

// "%Y-%m-%d %H:%M:%S" of a Unix time in local time.
void ana_local_time(AnaState& a, int64_t t, char* out, size_t size);
// The same, valid until the next call of either.
std::string_view ana_local_time_text(AnaState& a, int64_t t);
