// What one restore keeps while it runs: the options of its argument, the files of the
// listing directory it names, the selected byte ranges and the reading position, the
// reader's block slots and decompression input across its calls, and the segment file
// of a listing rebuild. A restore starts with a fresh one (`rc = RestoreContext{}`);
// whoever runs the restore owns it and hands it down.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <zlib.h>

#include "ktpd/io/gzbuffer.hpp"
#include "ktpd/listing/lis_file.hpp"
#include "ktpd/records/block_constants.hpp"
#include "ktpd/records/offset_text.hpp"

struct RestoreFileCloser {
    void operator()(FILE* f) const {
        if (f != nullptr) std::fclose(f);
    }
};
// A file the restore opened: closed when the context is reset or dropped.
using RestoreFile = std::unique_ptr<FILE, RestoreFileCloser>;

struct RestoreGzCloser {
    void operator()(gz_stream* z) const {
        if (z != nullptr) gzclosebuffer(z);
    }
};

// The memory of the reader's block slots: filling, processing, the one before, and the
// ones processed earlier. A media-server transport may copy a whole kBlockBufferSize
// into a slot, so it reads into three of that size. A data store reads one block into a
// slot, so its slots are a ring of as many blocks (in whole pages, at most
// kMaxBlockSlots) as the memory holds: a block written out stays in place while the
// next ones are read, and several go to the client in one write. Aligned for the
// kernel's copies.
struct alignas(4096) RestoreBlockSlots {
    char bytes[3 * kBlockBufferSize];
};
constexpr int kMaxBlockSlots = 24;

// The reader's state across the calls of one restore (one call per segment or chunk).
struct RestoreReaderState {
    // Not zero-filled: a slot is read only as far as a read filled it.
    std::unique_ptr<RestoreBlockSlots> slots = std::make_unique_for_overwrite<RestoreBlockSlots>();
    // The slot layout, chosen by the restore's first call: slot_count slots of slot_size
    // bytes (0: not chosen yet).
    int slot_count = 0;
    size_t slot_size = kBlockBufferSize;
    int iProcess = 2;
    int iPrevious = 1;
    int iFill = 0;
    int i_amount = 0;
    int i_consumed = 0;  // remembered consumed part of the processing slot
    int i_buffer_flag = 0;
    long l_blocks_fetched = 0;
    long l_blocks_restored = 0;
    long l_read_counter = 0;
    unsigned uiLastSegment = 0;
    int bFirstBlock = 1;
    int bLastBlock = 0;
    int nBufferAvailSize = 0;
    std::unique_ptr<gz_stream, RestoreGzCloser> pstrStream;
    std::vector<char> c_InCompressBuffer;
    bool g_sequential = false;
    bool g_move_tape = false;
    uLong g_chk = 1;
    bool g_chk_started = false;
    RestoreFile g_ssl;  // the sub-selection file the filter reads
};

// The rebuild of a compressed saveset's listing (restore_listing.cpp).
struct CompressedRelist;
struct CompressedRelistDeleter {
    void operator()(CompressedRelist* p) const;
};

// The listing rebuild of SITE LIST: the segment file it writes and its counts.
struct RestoreListingState {
    RestoreFile sgm_file;  // segment file being rebuilt
    unsigned blocks = 0;   // blocks counted in the current segment
    bool segment_open = false;  // a segment line waits for its block count
    bool write_failed = false;  // the listing or segment file did not take all
    bool no_position_seen = false;
    bool first_block = true;
    // Why the listing cannot be rebuilt ("" while it can).
    std::string refusal;
    int payload = 0;  // stream bytes of a block
    // A compressed saveset: its stream is inflated and listed as the backup listed it.
    std::unique_ptr<CompressedRelist, CompressedRelistDeleter> compressed;
};

struct RestoreContext {
    int gi_resto_flag = 0;   // bit 0: selective restore
    int gi_offset_flag = 0;  // full restore with offset (letter f)
    int gi_nocpio_flag = 0;
    int gi_eobigsel = 0;  // end of the selected ranges reached
    int gi_same_seq_flag = 0;
    int gi_same_seq_count = 0;
    // Offsets of the filter and the reading position, decimal strings.
    char gci_file_offset_1[kOffsetLen] = "0";
    char gci_file_offset_2[kOffsetLen] = "0";
    char gci_current_segment_offset[kOffsetLen] = "0";
    char gci_memorized_offset_1[kOffsetLen] = "0";
    char gci_memorized_offset_2[kOffsetLen] = "0";
    char gci_offset_low[kOffsetLen] = "0";
    char gci_offset_high[kOffsetLen] = "0";
    char gc_necessary_TapeLabel[32767] = "";
    char gc_ktpd_label[128] = "";
    char gc_rest_opt[1024] = "";
    char gc_sgm_name[4096] = "";
    char gc_ssl_name[4096] = "";
    char gc_listing_dir[128] = "";
    char gc_segm_line[32767] = "";
    unsigned long gul_numblo_currseg = 0;
    // Bytes the filter kept of the ranges asked, over all calls of the restore.
    std::uint64_t filtered = 0;
    // The segment file, open from the start calculation to the last segment read.
    RestoreFile sgm;
    // The header and trailer files as the backup recorded them on its first line.
    SgmSideFiles side_files;
    RestoreReaderState reader;
    RestoreListingState listing;
};
