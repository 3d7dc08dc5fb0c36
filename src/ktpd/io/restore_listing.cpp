#include "ktpd/io/restore_listing.hpp"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/error_text.hpp"
#include "common/strings.hpp"
#include "common/write_log.hpp"
#include "ktpd/io/restore_reader.hpp"
#include "ktpd/listing/ana_state.hpp"
#include "ktpd/listing/analysers.hpp"
#include "ktpd/listing/lis_file.hpp"
#include "ktpd/io/transfer_context.hpp"
#include "ktpd/mediaserver/media_change.hpp"
#include "ktpd/records/ktpd_settings.hpp"

namespace {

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
    *pfLis = nullptr;
    *pfDat = nullptr;
    std::vector<char> error(kx::kErrorTextSize, '\0');
    ListingSink sink(ctx);
    const int result = read_data_into(ctx, &sink, 0, spThreadData, "0", nullptr, static_cast<int>(uStartSegment),
                                      0, 0, iBlockSize, error.data());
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
    WriteLog("read_data_from_VMQ: beginning restore listing");
    if (ana.saveset.F_list_file == nullptr)
        WriteLog("%l1 read_data_from_VMQ: restore listing without listing file");
    if (ls.sgm_file == nullptr) WriteLog("%l1 read_data_from_VMQ: restore listing without segment file");
}

void restore_listing_block(TransferContext& ctx, unsigned uTapeId, unsigned uSegment, char* cpPayload, int iLength,
                           int* piResult) {
    AnaState& ana = ctx.ana;
    MediaChangeState& mc = ctx.media;
    RestoreListingState& ls = ctx.restore->listing;
    if (uTapeId != 0 || uSegment != 0) {
        if (uSegment != ana.saveset.gui_curr_segment || (uTapeId != 0 && uTapeId != mc.gui_curr_tape)) {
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
                sgm_begin_segment(ls.sgm_file.get(), mc.gui_curr_tape, ana.saveset.gci_saveset_offset,
                                  ana.saveset.gui_curr_segment, mc.gc_tape_label);
            }
            ls.blocks = 0;
            std::memcpy(ana.saveset.gci_saveset_offset_before_lastseg,
                        ana.saveset.gci_saveset_offset_lastseg, kOffsetLen);
            std::memcpy(ana.saveset.gci_saveset_offset_lastseg, ana.saveset.gci_saveset_offset,
                        kOffsetLen);
        }
    } else if (!ls.no_position_seen) {
        ls.no_position_seen = true;
        WriteLog("%l0 !!!After read_data/restore listing Segment Number = %d, gui_curr_segment = %u",
                 static_cast<int>(uSegment), ana.saveset.gui_curr_segment);
        WriteLog("%l0 !!!After read_data/restore listing Tape ID = %f, gui_curr_tape = %u",
                 static_cast<double>(uTapeId), mc.gui_curr_tape);
        if (piResult != nullptr) *piResult -= 1;
    }
    ls.blocks++;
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
        ana_end_stream(ana, total);
        // MTF and SIDF items end where the next begins; the last one ends here, counted
        // like every item offset from the start of its own segment, as the backup wrote it.
        if (analyser_caller_ends_last_item(ana.saveset.gi_interp_flag) && ktpd_settings().gi_LIS_WITH_FILE_OFFSET == 0 &&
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
