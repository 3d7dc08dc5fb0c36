#include "ktpd/io/restore_listing.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/error_text.hpp"
#include "common/strings.hpp"
#include "common/write_log.hpp"
#include "ktpd/io/backup_writer.hpp"
#include "ktpd/io/restore_reader.hpp"
#include "ktpd/listing/ana_state.hpp"
#include "ktpd/listing/analysers.hpp"
#include "ktpd/listing/lis_file.hpp"
#include "ktpd/io/transfer_context.hpp"
#include "ktpd/mediaserver/media_change.hpp"
#include "ktpd/records/ktpd_settings.hpp"

// A compressed saveset's stream is one gzip member with a restart point (a full flush)
// in front of every item. The rebuild inflates the stored blocks, lets the analyser find
// the items in what comes out, and takes each item's compressed start from the restart
// point at its first byte: the end of a deflate block, on a byte boundary, after which
// inflating starts afresh. The lines are then printed as the backup printed them.
struct CompressedRelist {
    BackupState st;  // the printing state shared with the backup writer
    z_stream z{};
    bool z_ready = false;
    bool ended = false;
    int header_left = 10;
    uint64_t raw = 0;         // bytes inflated so far
    uint64_t stream_end = 0;  // the compressed stream's length, once its end was met
    long blocks_seen = 0;
    // Block boundaries on a byte boundary: (uncompressed, compressed) position, the last
    // one per uncompressed position.
    std::vector<std::pair<uint64_t, uint64_t>> bounds;
    // Segment and medium of the blocks not yet followed: a block's change of segment is
    // followed when the first item in it (or a later one) is printed, as the backup did.
    std::vector<std::pair<unsigned, unsigned>> pending;  // (tape, segment)
    long followed = 0;                                     // blocks followed so far
    std::vector<char> out;
    ~CompressedRelist() {
        if (z_ready) inflateEnd(&z);
    }
};

void CompressedRelistDeleter::operator()(CompressedRelist* p) const { delete p; }

namespace {

constexpr const char* kCompressedRefusal =
    "The saveset is compressed: its listing is not rebuilt from its stored blocks";

// false when the file did not take all that was written to it.
bool close_logged(FILE** f, const char* what) {
    if (*f == nullptr) return true;
    const bool whole = std::ferror(*f) == 0;
    const bool closed = std::fclose(*f) == 0;
    *f = nullptr;
    WriteLog("read_data_from_VMQ: restore listing: %s file closed", what);
    return whole && closed;
}

void close_listing_files(RestoreListingState& ls, AnaState& ana) {
    if (!close_logged(&ana.saveset.F_list_file, "listing")) ls.write_failed = true;
    if (ls.sgm_file != nullptr) {
        FILE* f = ls.sgm_file.release();
        if (!close_logged(&f, "segment")) ls.write_failed = true;
    }
    close_logged(&ana.saveset.F_head_file, "header");
    close_logged(&ana.saveset.F_trl_file, "trailer");
    close_logged(&ana.saveset.F_dump_file, "dump");
}

// The reader's blocks rebuild the listing instead of going to a target.
struct ListingSink final : RestoreBlockSink {
    explicit ListingSink(TransferContext& context) : ctx(context) {}
    TransferContext& ctx;
    void block(unsigned uTapeId, unsigned uSegment, char* cpPayload, int iLength, int* piResult) override {
        restore_listing_block(ctx, uTapeId, uSegment, cpPayload, iLength, piResult);
    }
    void end() override { restore_listing_end(ctx); }
};

}  // namespace

int restore_listing_read(TransferContext& ctx, sTHREADDATA* spThreadData, int iInterp, const char* cpTapeLabel,
                         unsigned uStartSegment, int iBlockSize, FILE** pfLis, FILE** pfDat, char* cpMsg,
                         size_t uMsgSize) {
    RestoreContext& rc = *ctx.restore;
    AnaState& ana = ctx.ana;
    MediaChangeState& mc = ctx.media;
    strlcpy(mc.gc_tape_label, cpTapeLabel != nullptr ? cpTapeLabel : "", sizeof mc.gc_tape_label);
    ana.saveset.gi_interp_flag = iInterp;
    // The listing starts from segment 0 and medium 0, so the first block opens a
    // segment line again. Nothing prints an item table here: lines go out directly.
    ana_reset_process(ana, '0');
    mc.gui_curr_tape = 0;
    restore_listing_begin(ctx, *pfLis, *pfDat);
    rc.listing.payload = iBlockSize - kBlockHeaderSize;
    *pfLis = nullptr;
    *pfDat = nullptr;
    std::vector<char> error(kx::kErrorTextSize, '\0');
    ListingSink sink(ctx);
    int result = read_data_into(ctx, &sink, 0, spThreadData, "0", nullptr, static_cast<int>(uStartSegment), 0, 0,
                                iBlockSize, error.data());
    // The analysers read the stream as it was sent: the stored bytes of a compressed
    // saveset list nothing, and a listing of nothing must not pass for the saveset's.
    if (!rc.listing.refusal.empty()) {
        WriteLog("%l0 read_data_from_VMQ: restore listing: %s", rc.listing.refusal.c_str());
        strlcpy(error.data(), rc.listing.refusal.c_str(), error.size());
        if (result == 0) result = -1;
    }
    // A read that failed half-way leaves the files as far as they got.
    close_listing_files(rc.listing, ana);
    if (cpMsg != nullptr && uMsgSize > 0) strlcpy(cpMsg, error.data(), uMsgSize);
    return result;
}

void restore_listing_begin(TransferContext& ctx, FILE* fLis, FILE* fDat) {
    AnaState& ana = ctx.ana;
    RestoreListingState& ls = ctx.restore->listing;
    ana.saveset.F_list_file = fLis;
    ls.sgm_file.reset(fDat);
    ls.blocks = 0;
    ls.segment_open = false;
    ls.write_failed = false;
    ls.no_position_seen = false;
    ls.first_block = true;
    ls.refusal.clear();
    ls.compressed.reset();
    WriteLog("read_data_from_VMQ: beginning restore listing");
    if (ana.saveset.F_list_file == nullptr)
        WriteLog("%l1 read_data_from_VMQ: restore listing without listing file");
    if (ls.sgm_file == nullptr) WriteLog("%l1 read_data_from_VMQ: restore listing without segment file");
}

namespace {

// A block's segment and medium: a change closes the segment line and opens the next one
// at stream offset `at` (stored bytes), and a new medium gets its tape line.
void follow_block(TransferContext& ctx, unsigned uTapeId, unsigned uSegment, const char* at) {
    AnaState& ana = ctx.ana;
    MediaChangeState& mc = ctx.media;
    RestoreListingState& ls = ctx.restore->listing;
    if ((uTapeId != 0 || uSegment != 0) &&
        (uSegment != ana.saveset.gui_curr_segment || (uTapeId != 0 && uTapeId != mc.gui_curr_tape))) {
        if (uTapeId != mc.gui_curr_tape) {
            WriteLog("%l4 Tape Label changed to %s", mc.gc_tape_label);
            mc.gui_new_tape = uTapeId;
            if (uTapeId != 0) mc.gui_curr_tape = uTapeId;
            // As the backup: the open item's line gets its end before the tape line.
            if (ana.saveset.F_list_file != nullptr)
                lis_hold_tape_line(ana.saveset.held_tape_lines, uTapeId, mc.gc_tape_label);
            WriteLog("Restore Listing: Following Tape: Tape ID: %u, Tape Label: %s", uTapeId, mc.gc_tape_label);
        }
        ana.saveset.gui_last_segment = ana.saveset.gui_curr_segment;
        ana.saveset.gui_curr_segment = uSegment;
        if (ls.sgm_file != nullptr) {
            if (ls.segment_open) sgm_end_segment(ls.sgm_file.get(), ls.blocks);
            ls.segment_open = true;
            sgm_begin_segment(ls.sgm_file.get(), mc.gui_curr_tape, at, ana.saveset.gui_curr_segment,
                              mc.gc_tape_label);
        }
        ls.blocks = 0;
        std::memcpy(ana.saveset.gci_saveset_offset_before_lastseg, ana.saveset.gci_saveset_offset_lastseg,
                    kOffsetLen);
        std::memcpy(ana.saveset.gci_saveset_offset_lastseg, ana.saveset.gci_saveset_offset, kOffsetLen);
        if (CompressedRelist* cr = ls.compressed.get()) {
            BackupState& st = cr->st;
            std::memcpy(st.g_compr_offset_before_lastseg, st.g_compr_offset_lastseg, kOffsetLen);
            strlcpy(st.g_compr_offset_lastseg, at, sizeof st.g_compr_offset_lastseg);
            lis_follow_raw_segment_base(st, ana, offset_value(at));
        }
    }
    ls.blocks++;
}

// Follows the waiting blocks up to block `upto` (all of them for -1).
void follow_pending(TransferContext& ctx, long upto) {
    CompressedRelist& cr = *ctx.restore->listing.compressed;
    const uint64_t F = static_cast<uint64_t>(ctx.restore->listing.payload);
    while (cr.followed < cr.blocks_seen && (upto < 0 || cr.followed <= upto)) {
        const auto [tape, seg] = cr.pending[static_cast<size_t>(cr.followed)];
        char at[kOffsetLen];
        offset_set(at, static_cast<uint64_t>(cr.followed) * F);
        follow_block(ctx, tape, seg, at);
        cr.followed++;
    }
}

bool refuse(RestoreListingState& ls, RestoreContext& rc, const std::string& why) {
    if (ls.refusal.empty()) ls.refusal = why;
    rc.gi_eobigsel = 1;  // nothing more to read
    return false;
}

// The items the analyser found in the bytes inflated last (`chunk` bytes from stream
// position `chunk_raw`, the analyser having begun with `carry0` bytes carried): each gets
// the restart point at its first byte, and those complete are printed.
bool list_new_items(TransferContext& ctx, uint64_t chunk_raw, int carry0) {
    AnaState& ana = ctx.ana;
    RestoreListingState& ls = ctx.restore->listing;
    CompressedRelist& cr = *ls.compressed;
    BackupState& st = cr.st;
    LisItems& items = ana.items;
    const AnalyserEntry* a = analyser_entry(ana.saveset.gi_interp_flag);
    const uint64_t F = static_cast<uint64_t>(ls.payload);
    for (; st.g_walked < kLisItems && items[st.g_walked].nBlkOffset != kItemEnd; ++st.g_walked) {
        const int k = st.g_walked;
        Item_Info& e = items[k];
        if (e.nBlkOffset == kItemNoPosition) {
            st.g_item_outblock[k] = k > 0 ? st.g_item_outblock[k - 1] : 0;
            continue;
        }
        const int64_t pos = static_cast<int64_t>(chunk_raw) + e.nBlkOffset -
                            (a != nullptr && a->offsets_include_carry ? carry0 : 0);
        const uint64_t raw = pos < 0 ? 0 : static_cast<uint64_t>(pos);
        auto it = std::lower_bound(cr.bounds.begin(), cr.bounds.end(), std::make_pair(raw, uint64_t{0}));
        if (it == cr.bounds.end() || it->first != raw) {
            char why[512];
            std::snprintf(why, sizeof why,
                          "The compressed saveset has no restart point at item [%s] (stream offset %llu): its "
                          "listing cannot be rebuilt",
                          e.szItemName != nullptr ? e.szItemName : "", static_cast<unsigned long long>(raw));
            return refuse(ls, *ctx.restore, why);
        }
        const uint64_t at = it->second;
        cr.bounds.erase(cr.bounds.begin(), it);
        st.g_item_raw[k] = raw;
        st.g_item_outblock[k] = static_cast<long>(at / F);
        std::snprintf(e.ciComprOffset, sizeof e.ciComprOffset, "%llu", static_cast<unsigned long long>(at % F));
        st.g_restarts.emplace_back(at, raw);
    }
    while (st.g_walked > 0 && items[0].nBlkOffset != kItemEnd && !items[0].bDelayed) {
        const long first = st.g_item_outblock[0];
        follow_pending(ctx, first);
        const int before = st.g_walked;
        lis_print_confirmed_compressed(st, ana, first, F);
        if (st.g_walked == before) break;
    }
    return true;
}

// One stored block of a compressed saveset: inflated, the boundaries noted, what comes
// out analysed and listed.
void relist_compressed_block(TransferContext& ctx, char* p, int n) {
    AnaState& ana = ctx.ana;
    RestoreContext& rc = *ctx.restore;
    RestoreListingState& ls = rc.listing;
    CompressedRelist& cr = *ls.compressed;
    if (!cr.z_ready) {
        if (inflateInit2(&cr.z, -MAX_WBITS) != Z_OK) {
            refuse(ls, rc, "The compressed saveset cannot be inflated: out of memory");
            return;
        }
        cr.z_ready = true;
        cr.out.resize(static_cast<size_t>(ls.payload));
    }
    const int skip = std::min(n, cr.header_left);
    cr.header_left -= skip;
    p += skip;
    n -= skip;
    if (cr.ended || n <= 0) return;
    cr.z.next_in = reinterpret_cast<Bytef*>(p);
    cr.z.avail_in = static_cast<uInt>(n);
    const AnalyserEntry* a = analyser_entry(ana.saveset.gi_interp_flag);
    for (;;) {
        cr.z.next_out = reinterpret_cast<Bytef*>(cr.out.data());
        cr.z.avail_out = static_cast<uInt>(cr.out.size());
        const int zr = inflate(&cr.z, Z_BLOCK);
        if (zr != Z_OK && zr != Z_STREAM_END && zr != Z_BUF_ERROR) {
            refuse(ls, rc, std::string("The compressed saveset cannot be inflated: ") +
                               (cr.z.msg != nullptr ? cr.z.msg : "data error"));
            return;
        }
        const int produced = static_cast<int>(cr.out.size() - cr.z.avail_out);
        if (produced > 0) {
            const uint64_t chunk_raw = cr.raw;
            const int carry0 = ana.stream.gi_internal_offset;
            if (a != nullptr) {
                char msg[512] = "";
                a->analyse(ana, cr.out.data(), produced, chunk_raw, nullptr, nullptr, msg);
            }
            cr.raw += static_cast<uint64_t>(produced);
            offset_set(ana.saveset.gci_saveset_offset, cr.raw);
            if (!list_new_items(ctx, chunk_raw, carry0)) return;
        }
        const uint64_t compr = 10 + static_cast<uint64_t>(cr.z.total_in);
        if ((cr.z.data_type & 128) != 0 && (cr.z.data_type & 7) == 0) {
            if (!cr.bounds.empty() && cr.bounds.back().first == cr.raw)
                cr.bounds.back().second = compr;
            else
                cr.bounds.emplace_back(cr.raw, compr);
        }
        if (zr == Z_STREAM_END) {
            cr.ended = true;
            cr.stream_end = compr + 8;
            return;
        }
        if (cr.z.avail_in == 0 && cr.z.avail_out != 0) return;
        if (zr == Z_BUF_ERROR && produced == 0) return;
    }
}

}  // namespace

void restore_listing_block(TransferContext& ctx, unsigned uTapeId, unsigned uSegment, char* cpPayload, int iLength,
                           int* piResult) {
    AnaState& ana = ctx.ana;
    MediaChangeState& mc = ctx.media;
    RestoreListingState& ls = ctx.restore->listing;
    if (uTapeId == 0 && uSegment == 0 && !ls.no_position_seen) {
        ls.no_position_seen = true;
        WriteLog("%l0 !!!After read_data/restore listing Segment Number = %d, gui_curr_segment = %u",
                 static_cast<int>(uSegment), ana.saveset.gui_curr_segment);
        WriteLog("%l0 !!!After read_data/restore listing Tape ID = %f, gui_curr_tape = %u",
                 static_cast<double>(uTapeId), mc.gui_curr_tape);
        if (piResult != nullptr) *piResult -= 1;
    }
    if (ls.first_block && iLength > 0) {
        ls.first_block = false;
        static constexpr unsigned char kMember[10] = {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03};
        if (iLength >= 10 && std::memcmp(cpPayload, kMember, sizeof kMember) == 0) {
            if (ls.payload <= 0 || analyser_entry(ana.saveset.gi_interp_flag) == nullptr) {
                refuse(ls, *ctx.restore, kCompressedRefusal);
                return;
            }
            // The analysers hand their items over through the item table, as to the
            // writer of a compressed backup.
            ana_reset_process(ana, '1');
            ls.compressed.reset(new CompressedRelist);
            ls.compressed->st.g_restarts.assign(1, {0, 0});
            ls.compressed->st.gfp_lis_file = ana.saveset.F_list_file;
        }
    }
    if (!ls.refusal.empty()) return;
    if (CompressedRelist* cr = ls.compressed.get()) {
        cr->pending.emplace_back(uTapeId, uSegment);
        cr->blocks_seen++;
        relist_compressed_block(ctx, cpPayload, iLength);
        return;
    }
    follow_block(ctx, uTapeId, uSegment, ana.saveset.gci_saveset_offset);
    if (iLength > 0) {
        if (const AnalyserEntry* a = analyser_entry(ana.saveset.gi_interp_flag)) {
            char msg[512] = "";
            a->analyse(ana, cpPayload, iLength, offset_value(ana.saveset.gci_saveset_offset), nullptr, nullptr,
                       msg);
        }
        offset_add(ana.saveset.gci_saveset_offset, static_cast<uint64_t>(iLength));
    }
}

void restore_listing_end(TransferContext& ctx) {
    AnaState& ana = ctx.ana;
    RestoreListingState& ls = ctx.restore->listing;
    if (CompressedRelist* cr = ls.compressed.get(); cr != nullptr && ls.refusal.empty()) {
        if (!cr->ended) {
            refuse(ls, *ctx.restore, "The compressed saveset ends before its compressed stream: its listing cannot be rebuilt");
        } else {
            follow_pending(ctx, -1);
            // The last item ends with both streams, as the backup ended it.
            BackupState& st = cr->st;
            if (st.g_printed_any && ana.saveset.F_list_file != nullptr) {
                char re[kOffsetLen], ce[kOffsetLen];
                offset_set(re, cr->raw - st.g_prev_raw_base);
                offset_set(ce, cr->stream_end - st.g_prev_compr_base);
                lis_write_pair_end(ana.saveset.F_list_file, re, ce);
            }
        }
    }
    if (!ls.refusal.empty()) {
        close_listing_files(ls, ana);
        WriteLog("read_data_from_VMQ: restore listing ended: %s", ls.refusal.c_str());
        return;
    }
    if (ls.sgm_file != nullptr && ls.segment_open) sgm_end_segment(ls.sgm_file.get(), ls.blocks);
    ls.segment_open = false;
    char last_file[kOffsetLen];
    char last_dir[kOffsetLen];
    const uint64_t total = offset_value(ana.saveset.gci_saveset_offset);
    const uint64_t file_base = offset_value(ana.stream.gci_curr_begin_file_offset);
    const uint64_t dir_base = offset_value(ana.stream.gci_curr_begin_dir_offset);
    offset_set(last_file, total >= file_base ? total - file_base : 0);
    offset_set(last_dir, total >= dir_base ? total - dir_base : 0);
    if (ana.saveset.F_list_file != nullptr) {
        if (ls.compressed == nullptr) ana_end_stream(ana, total);
        // MTF and SIDF items end where the next begins; the last one ends here, counted
        // like every item offset from the start of its own segment, as the backup wrote it.
        if (ls.compressed == nullptr && analyser_caller_ends_last_item(ana.saveset.gi_interp_flag) && ktpd_settings().gi_LIS_WITH_FILE_OFFSET == 0 &&
            ana.stream.gui_number_of_files + ana.stream.gui_number_of_dirs > 0) {
            const uint64_t base = ana_last_item_base(ana);
            lis_write_item_end(ana.saveset.F_list_file, std::to_string(total >= base ? total - base : 0).c_str());
        }
        lis_put_held_tape_lines(ana.saveset.F_list_file, ana.saveset.held_tape_lines);
        lis_write_recreated_trailer(ana.saveset.F_list_file, ana.saveset.gci_saveset_offset, last_file,
                                    last_dir, static_cast<int>(ana.stream.gui_number_of_dirs),
                                    static_cast<int>(ana.stream.gui_number_of_files));
    }
    close_listing_files(ls, ana);
    WriteLog("read_data_from_VMQ: restore listing ended");
}

bool restore_listing_complete(const TransferContext& ctx) { return !ctx.restore->listing.write_failed; }
