#include "ktpd/io/restore_listing.hpp"

#include <cstring>
#include <memory>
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

namespace {

constexpr const char* kCompressedRefusal =
    "The saveset is compressed: its listing is not rebuilt from its stored blocks";

void close_logged(FILE** f, const char* what) {
    if (*f == nullptr) return;
    std::fclose(*f);
    *f = nullptr;
    WriteLog("read_data_from_VMQ: restore listing: %s file closed", what);
}

void close_listing_files(RestoreListingState& ls, AnaState& ana) {
    close_logged(&ana.saveset.F_list_file, "listing");
    if (ls.sgm_file != nullptr) {
        ls.sgm_file.reset();
        WriteLog("read_data_from_VMQ: restore listing: %s file closed", "segment");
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
    ls.no_position_seen = false;
    ls.first_block = true;
    ls.refusal.clear();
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
                if (ana.saveset.F_list_file != nullptr)
                    lis_write_tape_line(ana.saveset.F_list_file, uTapeId, mc.gc_tape_label);
                WriteLog("Restore Listing: Following Tape: Tape ID: %u, Tape Label: %s", uTapeId, mc.gc_tape_label);
            }
            ana.saveset.gui_last_segment = ana.saveset.gui_curr_segment;
            ana.saveset.gui_curr_segment = uSegment;
            if (ls.sgm_file != nullptr) {
                sgm_end_segment(ls.sgm_file.get(), ls.blocks);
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
    if (ls.first_block && iLength > 0) {
        ls.first_block = false;
        static constexpr unsigned char kMember[10] = {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03};
        if (iLength >= 10 && std::memcmp(cpPayload, kMember, sizeof kMember) == 0) {
            ls.refusal = kCompressedRefusal;
            ctx.restore->gi_eobigsel = 1;  // nothing more to read
            return;
        }
    }
    if (!ls.refusal.empty()) return;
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
    if (ls.sgm_file != nullptr) sgm_end_segment(ls.sgm_file.get(), ls.blocks);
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
        // like every item offset from the start of its segment, as the backup wrote it.
        if (analyser_caller_ends_last_item(ana.saveset.gi_interp_flag) && gi_LIS_WITH_FILE_OFFSET == 0)
            lis_write_item_end(ana.saveset.F_list_file, last_file);
        lis_write_recreated_trailer(ana.saveset.F_list_file, ana.saveset.gci_saveset_offset, last_file,
                                    last_dir, static_cast<int>(ana.stream.gui_number_of_dirs),
                                    static_cast<int>(ana.stream.gui_number_of_files));
    }
    close_listing_files(ls, ana);
    WriteLog("read_data_from_VMQ: restore listing ended");
}
