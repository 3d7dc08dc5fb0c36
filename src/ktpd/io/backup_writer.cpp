#include "ktpd/records/block_constants.hpp"
#include "ktpd/records/open_beneath.hpp"
#include "ktpd/io/backup_writer.hpp"
#include "ktpd/io/transfer_context.hpp"
#include "ktpd/records/safe_name.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>

#include "ktpd/datastore/ds_backends.hpp"
#include "ktpd/datastore/ds_interface.hpp"
#include "common/error_text.hpp"
#include "common/text_util.hpp"
#include "common/decimal_string.hpp"
#include "common/dictionary.hpp"
#include "common/glbv.hpp"
#include "common/ini_functions.hpp"
#include "common/seams.hpp"
#include "ktpd/io/adler_pipe.hpp"
#include "ktpd/listing/ana_state.hpp"
#include "ktpd/listing/analysers.hpp"
#include "ktpd/io/com_transfer.hpp"
#include "ktpd/io/gzbuffer.hpp"
#include "ktpd/listing/lis_file.hpp"
#include "ktpd/mediaserver/media_change.hpp"
#include "ktpd/mediaserver/vmq_interface_lib.hpp"
#include "ktpd/mediaserver/vmq_session.hpp"
#include "ktpd/records/ktpd_settings.hpp"
#include "ktpd/listing/saveset_info.hpp"
#include "common/write_log.hpp"

namespace {

// The media server takes one block of the medium's size per request: a larger block of
// ours would be cut short there without a word, so such a backup fails with the reason.
bool block_larger_than_medium(const VmqSession& session, bool ds, int block_size, char* szError) {
    const _TAPE_CS* pTapeCS = session.pTapeCS;
    if (ds || pTapeCS == nullptr || pTapeCS->llBlockSize <= 0 || block_size <= pTapeCS->llBlockSize) return false;
    kx::ErrorText(szError).set("Block size %d of the transfer is larger than the block size %lld of the medium.",
                               block_size, static_cast<long long>(pTapeCS->llBlockSize));
    WriteLog("%l0 ktpd_vmq_stor_i: %s", szError);
    return true;
}

constexpr const char kMoreSaves[] = "2004: Do not write Tape Trailer. There are more active saves.";
constexpr const char kAborted[] = "520 Operation aborted by Kelva Server.\r\n";
#ifndef KTPD_BUILD_VERSION
#define KTPD_BUILD_VERSION "1.0.0"
#endif

// Page-aligned: the kernel copies to and from whole cache lines much faster. The
// block loop's two buffers, too large for the context's fresh copies.
alignas(4096) char c_buffer[2][kBlockBufferSize];

std::string sub_offset(const char* a, const char* b) {
    char r[kOffsetLen];
    szSTR_SUB(a, b, r);
    return r;
}



// One write job of the block loop: the state it needs across rounds.
struct Loop {
    TransferContext& ctx;
    sTHREADDATA* slot;
    kx::ErrorText szError{nullptr, 0};
    int bs;
    bool padding;
    bool ds;
    int result = 0;
    bool stop = false;  // the reply analysis ended the loop
    uint64_t total = 0;
    uLong chk = 1;
    AdlerPipe* sum = nullptr;  // when set, the caller hands whole runs to the checksum thread
    const AnalyserEntry* analyser = nullptr;  // of the interpreter; null when none
    bool abort_on_error = true;               // its error ends the backup
};

// Reads size bytes, fewer only at the stream's end, and of what has arrived beyond them
// up to room bytes in all.
long read_source(Loop& L, ZUV_SOURCE_TYPE type, char* buf, long size, long room) {
    if (type != ZUV_STREAM && type != ZUV_SOCKET) {
        WriteLog("%l0 Invalid data source flag (source_type)(2)");
        return 0;
    }
    long n = ktpd_stream_read_ahead(L.slot, buf, size, room);
    if (n > 0 && L.sum == nullptr) L.chk = stream_adler32(L.chk, buf, static_cast<size_t>(n));
    return n;
}

void publish_checksum(Loop& L) {
    if (L.sum != nullptr) L.chk = L.sum->done();
    if (L.slot != nullptr) L.slot->lChkSum = static_cast<int64_t>(L.chk);
}

// Segment and medium bookkeeping after a confirmed block (steps 20 and 21).
void follow_segment(TransferContext& ctx, const BCK_MESSAGE& m, bool compressed) {
    AnaState& ana = ctx.ana;
    BackupState& b = ctx.backup;
    MediaChangeState& mc = ctx.media;
    const _ReadWrite& rw = m.un.ReadWrite;
    const unsigned seg = static_cast<unsigned>(rw.SegmentNumber);
    const unsigned tape = static_cast<unsigned>(rw.TapeID);
    if (seg != ana.saveset.gui_curr_segment || (tape != mc.gui_curr_tape && tape != 0)) {
        WriteLog("%l5 Segment Number = %d, gui_curr_segment = %u", rw.SegmentNumber,
                 ana.saveset.gui_curr_segment);
        WriteLog("%l5 Tape ID = %f, gui_curr_tape = %u", rw.TapeID, mc.gui_curr_tape);
        if (tape != mc.gui_curr_tape) {
            std::string var = std::string("gv_vmq_lbl_") + ctx.session->gc_device_name;
            std::string label = kx::glbv_get(var.c_str());
            WriteLog("Read new label again: %s:%s", var.c_str(), label.c_str());
            if (!label.empty() && label[0] == '?') {
                WriteLog("%l0 Tape Label Global Variable Missing!!!");
                label = mc.gc_tape_label;
            }
            std::snprintf(mc.gc_next_tape_label, sizeof mc.gc_next_tape_label, "%s", label.c_str());
            mc.gui_new_tape = tape;
            if (tape != 0) mc.gui_curr_tape = tape;
            std::snprintf(mc.gc_tape_label, sizeof mc.gc_tape_label, "%s", mc.gc_next_tape_label);
            // The open item's line gets its end first: the tape line waits for it.
            if (b.gfp_lis_file != nullptr)
                lis_hold_tape_line(ana.saveset.held_tape_lines, mc.gui_curr_tape, mc.gc_tape_label);
        }
        ana.saveset.gui_last_segment = ana.saveset.gui_curr_segment;
        ana.saveset.gui_curr_segment = seg;
        b.gui_curr_block = static_cast<unsigned>(rw.BlockNumber);
        if (b.gfp_sgm_file != nullptr) {
            sgm_end_segment(b.gfp_sgm_file, b.g_blocks_in_segment);
            sgm_begin_segment(b.gfp_sgm_file, mc.gui_curr_tape,
                              compressed ? b.g_compr_offset : ana.saveset.gci_saveset_offset,
                              ana.saveset.gui_curr_segment, mc.gc_tape_label);
        }
        b.g_blocks_in_segment = 0;
        std::memcpy(ana.saveset.gci_saveset_offset_before_lastseg, ana.saveset.gci_saveset_offset_lastseg,
                    kOffsetLen);
        std::memcpy(ana.saveset.gci_saveset_offset_lastseg, ana.saveset.gci_saveset_offset, kOffsetLen);
        if (compressed) {
            std::memcpy(b.g_compr_offset_before_lastseg, b.g_compr_offset_lastseg, kOffsetLen);
            std::memcpy(b.g_compr_offset_lastseg, b.g_compr_offset, kOffsetLen);
        }
    }
    b.g_blocks_in_segment++;
}

// A block the media server took: its payload counts to the stream's part on the medium it
// went to. A block on a new medium (its reply names another, or it went again after a
// full medium) begins a new part; one the server answered with a full medium ends it.
void follow_medium_part(BackupState& b, const char* block, int block_size, bool new_medium, bool medium_full) {
    if (new_medium || b.medium_part_ends) {
        b.medium_part_bytes = 0;
        b.medium_part_sum = 1;
        b.medium_part_ends = false;
        b.medium_changed = true;
    }
    if (block_size > kBlockHeaderSize) {
        const uInt n = static_cast<uInt>(block_size - kBlockHeaderSize);
        b.medium_part_sum = static_cast<uint32_t>(
            adler32(b.medium_part_sum, reinterpret_cast<const Bytef*>(block + kBlockHeaderSize), n));
        b.medium_part_bytes += n;
    }
    if (medium_full) {
        b.medium_part_ends = true;
        b.medium_changed = true;
    }
}

// The first side file (listing, header, trailer, segment file) that did not take all
// that was written to it, with the system's reason; null when all did.
const char* unwritten_side_file(const LIS_SIDE_FILES& f, int* err) {
    const std::pair<FILE*, const char*> files[] = {
        {f.fLis, "List"}, {f.fHdr, "Head"}, {f.fTrl, "Trail"}, {f.fDat, "Segment"}};
    for (const auto& [file, what] : files) {
        if (file == nullptr) continue;
        errno = 0;
        if (std::fflush(file) != 0 || std::ferror(file) != 0) {
            *err = errno != 0 ? errno : EIO;
            return what;
        }
    }
    return nullptr;
}

// Hands one block to the media server or data store. The read-ahead callback runs
// between the write request and the fetch of its deferred reply. Returns false when
// the loop must end (L.result holds the value).
template <typename ReadAhead>
bool send_block(Loop& L, char* block, int count, bool compressed, ReadAhead&& read_ahead) {
    BCK_MESSAGE m{};
    m.un.ReadWrite.pBuffer = block;
    m.bDSInterface = L.slot != nullptr ? L.slot->BDSInitialized : 0;
    if (L.ds) {
        m.un.ReadWrite.NumberOfBytesRead = count;
        WriteLog("%l4 sending %d data to VMQ......", count);
    }
    write_data_direct_common(L.ctx.store, &m);
    publish_checksum(L);
    read_ahead();
    publish_checksum(L);
    get_back_message_common(L.ctx.store, &m);
    WriteLog("%l5 write_data_to_VMQ: After get_back_message Segment Number = %d, gui_curr_segment = %u",
             m.un.ReadWrite.SegmentNumber, L.ctx.ana.saveset.gui_curr_segment);
    WriteLog("%l5 write_data_to_VMQ: After get_back_message Tape ID = %f, gui_curr_tape = %u", m.un.ReadWrite.TapeID,
             L.ctx.media.gui_curr_tape);
    const bool medium_full = m.ReplyCode == eEOM;
    bool repeated = false;
    if (m.ReplyCode == eEOM) {
        WriteLog("write_data_to_VMQ: EOM responsible process - start EOM process");
        if (L.slot != nullptr) L.slot->bEomResponcibleProcess = 1;
    }
    if (m.ReplyCode != eOK) {
        const int f = analyze_status(&m, 7, 1);
        if (f != 0 || L.ctx.media.gi_eom_error_flag != 0) {
            if (L.ctx.media.gi_eom_error_flag == 0) {
                L.szError.set("%s", m.ReplyMsg);
                WriteLog("%l0 write_data_to_VMQ: ERROR after write_data: (%s-%d)", m.ReplyMsg, f);
                L.result = f;
                return false;
            }
            // Storage problems ended the medium: the block goes once more onto the next one.
            L.ctx.media.gi_eom_error_flag = 0;
            BCK_MESSAGE r{};
            r.un.ReadWrite.pBuffer = block;
            r.bDSInterface = m.bDSInterface;
            if (L.ds) r.un.ReadWrite.NumberOfBytesRead = count;
            write_data_direct_common(L.ctx.store, &r);
            get_back_message_common(L.ctx.store, &r);
            WriteLog(
                "%l2 write_data_to_VMQ: EOM_ERROR - repeat last Block: After get_back_message Segment Number "
                "= "
                "%d, gui_curr_segment = %u",
                r.un.ReadWrite.SegmentNumber, L.ctx.ana.saveset.gui_curr_segment);
            WriteLog("%l2 write_data_to_VMQ: EOM_ERROR - repeat last Block: After get_back_message Tape ID = %f, "
                     "gui_curr_tape = %u",
                     r.un.ReadWrite.TapeID, L.ctx.media.gui_curr_tape);
            if (r.ReplyCode != eOK) {
                L.szError.set("%s", r.ReplyMsg);
                WriteLog("%l0 write_data_to_VMQ: ERROR after write_data: (%s-%d)", r.ReplyMsg, f);
                L.result = f - 1;
                return false;
            }
            m = r;
            repeated = true;
        }
    }
    if (L.slot != nullptr && L.slot->bEomResponcibleProcess != 0) {
        WriteLog("write_data_to_VMQ: EOM responsible process - finish EOM process");
        L.slot->bEomResponcibleProcess = 0;
    }
    WriteLog("%l5 write_data_to_VMQ: OK after write_data: (%s-%d)", m.ReplyMsg, static_cast<int>(m.ReplyCode));
    const unsigned tape_before = L.ctx.media.gui_curr_tape;
    follow_segment(L.ctx, m, compressed);
    if (!L.ds) follow_medium_part(L.ctx.backup, block, L.bs, L.ctx.media.gui_curr_tape != tape_before || repeated,
                                  medium_full && !repeated);
    return true;
}

// Runs the interpreter's analyser over confirmed (plain) or incoming (compressed)
// stream data. Returns false when the analyser's error ends the backup.
bool analyse(Loop& L, char* data, int count, uint64_t position) {
    AnaState& ana = L.ctx.ana;
    if (count <= 0) return true;
    WriteLog("%l6 gi_interp_flag : %d", ana.saveset.gi_interp_flag);
    const AnalyserEntry* a = L.analyser;
    if (a == nullptr) return true;
    char msg[512] = "";
    WriteLog("%l6 before %s: %d", a->log_name, count);
    const int st = a->analyse(ana, data, count, position, nullptr, nullptr, msg);
    WriteLog("%l6 after %s: %d", a->log_name, st);
    if (st == 0) return true;
    char status_text[8192] = "";
    if (a->error_text != nullptr) a->error_text(static_cast<unsigned>(st), status_text, sizeof status_text);
    std::string detail = status_text;
    if (a->error_detail) detail = std::string(msg) + " : " + status_text;
    L.szError.set("%s analyze error [%s]", a->error_prefix, detail.c_str());
    WriteLog("%l0 write_data_to_VMQ (%s error)(%s)", a->log_name, detail.c_str());
    if (!L.abort_on_error) return true;
    WriteLog("Break due to %s stream process mode 'abort after error' - %s set to [%s]", a->error_prefix,
             a->abort_setting, kx::glbv_get(a->abort_setting).c_str());
    L.result = -1;
    return false;
}

void read_error_modes(Loop& L) {
    L.analyser = analyser_entry(L.ctx.ana.saveset.gi_interp_flag);
    L.abort_on_error = false;
    for (const AnalyserEntry* a : interpreter_entries()) {
        if (a->abort_setting == nullptr) continue;
        const std::string v = kx::glbv_get(a->abort_setting);
        const bool aborts = v.empty() || v[0] != '0';
        if (aborts)
            WriteLog("%s stream process mode 'abort after error' due to %s set to [%s]", a->error_prefix,
                     a->abort_setting, v.c_str());
        else
            WriteLog("%s stream process mode 'ignore': (%s set to [%s])", a->error_prefix, a->abort_setting,
                     v.c_str());
        if (a == L.analyser) L.abort_on_error = aborts;
    }
}

}  // namespace

// Prints the compressed items whose out block is now confirmed and carries the rest
// to the front of the table. An entry counts from the start of the segment of the out
// block that holds its first compressed byte, in both streams: compressed from the
// segment's first byte, uncompressed from the segment's restart point (the last one at
// or before that byte). The end written before an item closes the previous one,
// counted from the previous one's segment.
void lis_print_confirmed_compressed(BackupState& st, AnaState& ana, long confirmed_block, uint64_t payload) {
    if (st.g_walked == 0) return;
    LisItems& gsta_Items = ana.items;
    int stop = 0;
    while (stop < st.g_walked && st.g_item_outblock[stop] <= confirmed_block) stop++;
    int printed = 0;
    const uint64_t S = offset_value(st.g_compr_offset_lastseg);
    const uint64_t S_prev = offset_value(st.g_compr_offset_before_lastseg);
    for (; st.gfp_lis_file != nullptr && printed < stop; ++printed) {
        Item_Info& e = gsta_Items[printed];
        if (e.nBlkOffset == kItemEnd || e.bDelayed) break;
        if (e.nBlkOffset != kItemNoPosition) {
            const uint64_t B = static_cast<uint64_t>(st.g_item_outblock[printed]) * payload;
            const uint64_t at = B + offset_value(e.ciComprOffset);
            const uint64_t raw = st.g_item_raw[printed];
            const bool in_prev = B < S;
            const uint64_t seg_c = in_prev ? S_prev : S;
            const uint64_t seg_r = in_prev ? st.g_raw_seg_base_prev : st.g_raw_seg_base;
            if (st.g_printed_any) {
                char re[kOffsetLen], ce[kOffsetLen];
                offset_set(re, raw - st.g_prev_raw_base);
                offset_set(ce, at - st.g_prev_compr_base);
                lis_write_pair_end(st.gfp_lis_file, re, ce);
            }
            st.g_prev_compr_base = seg_c;
            st.g_prev_raw_base = seg_r;
            st.g_last_compr_start = at - seg_c;
            st.g_last_raw_start = raw - seg_r;
            st.g_last_segment = in_prev ? ana.saveset.gui_last_segment : ana.saveset.gui_curr_segment;
        }
        char rs[kOffsetLen], cs[kOffsetLen];
        offset_set(rs, st.g_last_raw_start);
        offset_set(cs, st.g_last_compr_start);
        // A medium that began while the previous item was open is named after its end.
        lis_put_held_tape_lines(st.gfp_lis_file, ana.saveset.held_tape_lines);
        lis_write_item_pair(st.gfp_lis_file, e.szItemName, e.szCreatTime, e.szModTime, st.g_last_segment, rs, cs);
        st.g_printed_any = true;
        std::free(e.szItemName);
        e.szItemName = nullptr;
        e.nBlkOffset = kItemEnd;
        std::fflush(st.gfp_lis_file);
    }
    if (printed == 0) return;
    int end = printed;
    while (end < kLisItems && gsta_Items[end].nBlkOffset != kItemEnd) end++;
    for (int k = printed; k < end; ++k) {
        gsta_Items[k - printed] = gsta_Items[k];
        st.g_item_outblock[k - printed] = st.g_item_outblock[k];
        st.g_item_raw[k - printed] = st.g_item_raw[k];
        // A tar member's entry waits for its name at its first extension header: that is
        // its own start, and the walk marks it once there, so it keeps it.
        const AnalyserEntry* a = analyser_entry(ana.saveset.gi_interp_flag);
        if (gsta_Items[k - printed].bDelayed && !(a != nullptr && a->delayed_item_keeps_start))
            gsta_Items[k - printed].nBlkOffset = kItemNoPosition;
    }
    for (int k = end - printed; k < end; ++k) {
        gsta_Items[k].szItemName = nullptr;
        gsta_Items[k].nBlkOffset = kItemEnd;
    }
    st.g_walked -= printed;
}

// A new segment began at compressed position X: its start in the uncompressed stream is
// the last restart point at or before X. The analysers place items and the listing's last
// offsets by the same starts.
void lis_follow_raw_segment_base(BackupState& st, AnaState& ana, uint64_t X) {
    uint64_t base = 0;
    size_t keep = 0;
    for (size_t k = 0; k < st.g_restarts.size(); ++k) {
        if (st.g_restarts[k].first > X) break;
        base = st.g_restarts[k].second;
        keep = k;
    }
    st.g_restarts.erase(st.g_restarts.begin(), st.g_restarts.begin() + static_cast<long>(keep));
    st.g_raw_seg_base_prev = st.g_raw_seg_base;
    st.g_raw_seg_base = base;
    offset_set(ana.saveset.gci_saveset_offset_before_lastseg, st.g_raw_seg_base_prev);
    offset_set(ana.saveset.gci_saveset_offset_lastseg, st.g_raw_seg_base);
}

namespace {

// The block loop of one backup: the two read buffers, the read-ahead, the compressor and
// the positions in the raw and compressed streams.
struct BlockLoop {
    TransferContext& ctx;
    BackupState& b;
    Loop L;
    sTHREADDATA* slot;
    ZUV_SOURCE_TYPE source_type;
    int block_size;
    char* szError;
    bool compressed = false;
    gz_stream* gz = nullptr;
    long read_size = 0;
    int data_off = 0;
    long run_size = 0;
    AdlerPipe pipe;
    int eof = 0;
    unsigned char fill = 0x00;
    signed char last_byte = 10;
    int i = 0;
    int j = 1;
    long cur = 0;   // bytes of the block in hand, at c_buffer[i] + off
    long next = 0;  // bytes of the block the read-ahead fetched
    long off = 0;
    uint64_t raw_offset = 0;
    uint64_t compr_offset = 0;
    uint64_t compr_end = 0;  // the end of the compressed stream, in front of the last block's fill
    // The run being read and not yet handed to the checksum thread.
    const char* sum_at = nullptr;
    long sum_len = 0;
    // Bytes read into each run's buffer so far (runs only), and whether the stream ended.
    long run_have[2] = {0, 0};
    bool source_end = false;
    int read_errno = 0;  // of the last failed read, before logging can change errno

    BlockLoop(TransferContext& c, ZUV_SOURCE_TYPE type, sTHREADDATA* s, int bs, char* err)
        : ctx(c), b(c.backup), L{c, s, err, bs, false, false}, slot(s), source_type(type), block_size(bs),
          szError(err), pipe(L.chk) {}
    ~BlockLoop() {
        if (gz != nullptr) gzclosebuffer(gz);
    }

    // The compressor fails the backup: its reason becomes the error.
    int compression_error(int rc) {
        int errnum = 0;
        const char* msg = gzerrorbuffer(gz, &errnum);
        WriteLog("%l0 Error durring compression buffer[%s]", msg);
        kx::ErrorText(szError).set("%s", msg);
        gzclosebuffer(gz);
        gz = nullptr;
        return rc;
    }

    void sum_flush() {
        if (L.sum != nullptr && sum_len > 0) L.sum->add(sum_at, static_cast<size_t>(sum_len));
        sum_len = 0;
    }

    // The block at `at` of a run. In runs the blocks lie back to back, so a read takes
    // what the client has sent beyond the block as well, up to the run's end: the next
    // blocks then need no read of their own, and no read waits for the rest of a block
    // while more is on its way.
    long fetch(int run, long at) {
        char* dst = c_buffer[run] + data_off + at;
        long n = 0;
        if (run_size == read_size) {
            n = read_source(L, source_type, dst, read_size, read_size);
        } else {
            long& have = run_have[run];
            if (at == 0) have = 0;
            if (have < at + read_size && !source_end) {
                char* end = c_buffer[run] + data_off + have;
                const long got = read_source(L, source_type, end, at + read_size - have, run_size - have);
                if (got >= 0) {
                    source_end = have + got < at + read_size;
                    have += got;
                }
                n = got < 0 ? got : 0;
            }
            if (n == 0) n = std::clamp(have - at, 0L, read_size);
        }
        if (n < 0) read_errno = errno;
        if (n > 0) L.total += static_cast<uint64_t>(n);
        if (L.sum != nullptr) {
            if (sum_len == 0) sum_at = dst;
            if (n > 0) sum_len += n;
            // A full run, or the end of the stream: the run is complete.
            if (n < read_size || at + read_size >= run_size) sum_flush();
        }
        return n;
    }

    void read_ahead() {
        next = off + read_size < run_size ? fetch(i, off + read_size) : fetch(j, 0);
        if (next < 0) {
            const int err = read_errno;
            WriteLog("%l2 funcSocket returns with error: [%d]", static_cast<int>(next));
            kx::ErrorText(b.g_errormsg, sizeof b.g_errormsg).set("%s", kx::errno_text(err != 0 ? err : EIO).c_str());
            ktpd_set_working_state(KTPD_FINISHING_BACKUP);
            // The block in hand becomes the last one: an empty one, padded when padding is on.
            next = 0;
        }
    }

    // Compressed mode: sends the blocks the compressor completed in its last call.
    bool send_compressed(int nbuf, bool last_call, int free_in_last, bool& ra_pending) {
        for (int k = 0; k < nbuf; ++k) {
            char* block = gzoutblock(gz, k);
            int payload = block_size - kBlockHeaderSize;
            if (last_call && k == nbuf - 1) {
                // The unused tail carries the fill byte, whatever the padding switch says.
                const int used = payload - free_in_last;
                if (used > 0 && static_cast<unsigned char>(block[kBlockHeaderSize + used - 1]) == 0) fill = 0xFF;
                std::memset(block + kBlockHeaderSize + used, fill, static_cast<size_t>(free_in_last));
            }
            WriteLog("%l4 Out buffer is filled, sending data to VMQ...");
            if (k > 0) WriteLog("%l4 Sending other buffers from stack to VMQ...");
            const unsigned seg_before = ctx.ana.saveset.gui_curr_segment;
            const unsigned tape_before = ctx.media.gui_curr_tape;
            bool ok = send_block(L, block, payload, true, [&] {
                if (ra_pending) {
                    ra_pending = false;
                    read_ahead();
                }
            });
            if (!ok) return false;
            if (ctx.ana.saveset.gui_curr_segment != seg_before || ctx.media.gui_curr_tape != tape_before)
                lis_follow_raw_segment_base(b, ctx.ana, compr_offset);
            compr_offset += static_cast<uint64_t>(payload);
            offset_set(b.g_compr_offset, compr_offset);
            if (slot != nullptr) slot->sDSPerfInfo.llBytesTransferred = static_cast<int64_t>(compr_offset);
            lis_print_confirmed_compressed(b, ctx.ana, b.g_out_sent, static_cast<uint64_t>(payload));
            b.g_out_sent++;
        }
        return true;
    }
};

// Block size, padding, checksum start, the analysers' error modes and the compressor.
// Returns 0, or the value write_data_to_VMQ returns.
int prepare_loop(BlockLoop& W) {
    Loop& L = W.L;
    if (W.block_size <= kBlockHeaderSize + 16 || W.block_size > kBlockBufferSize) {
        kx::ErrorText(W.szError).set("Invalid block size %d", W.block_size);
        WriteLog("%l0 write_data_to_VMQ: %s", W.szError);
        return -1;
    }
    // 1. padding
    L.ds = W.slot != nullptr && W.slot->BDSInitialized != 0;
    const int bIsTape = W.ctx.session->bIsTape;
    L.padding = bIsTape != 0 || !L.ds;
    WriteLog("%l5 write_data_to_VMQ: bWithPadding = (bIsTape %d) || !(bIsDS %d)", bIsTape, L.ds ? 1 : 0);
    WriteLog("%l4 write_data_to_VMQ: %s padding", L.padding ? "With" : "Without");
    // 2. checksum
    if (W.slot != nullptr) W.slot->lChkSum = 1;
    // 3. analyser error modes
    read_error_modes(L);
    // 4. compression
    const char level = c_GetCompressLevel();
    W.compressed = level != '0';
    if (W.compressed) {
        char mode[3] = {'w', level, '\0'};
        W.gz = gzinitbuffer(mode, nullptr, W.block_size);
        if (W.gz == nullptr) {
            WriteLog("%l0 Initialization of gz_stream failed, backup can't be continued.");
            kx::ErrorText(W.szError).set("Initialization of gz_stream failed, backup can't be continued.");
            return -1;
        }
    }
    // The transport copies blocks out of our buffers: never more than one buffer holds
    // (a compressed block buffer holds one block).
    vmq_set_block_buffer_size(W.compressed ? static_cast<std::size_t>(W.block_size) : kBlockBufferSize);
    W.read_size = W.compressed ? W.block_size : W.block_size - kBlockHeaderSize;
    W.data_off = W.compressed ? 0 : kBlockHeaderSize;
    // A data store never stores the 64-byte room in front of a block, so without padding
    // the payloads of several blocks can sit back to back in one buffer (a block's room
    // overlaps the end of the one before) and the checksum of such a run goes to a helper
    // thread in one piece while the blocks are written: the sum then costs no time of its
    // own, and handing over whole runs keeps the thread switches rare.
    const bool runs = L.ds && !L.padding && !W.compressed;
    W.run_size = runs ? (kBlockBufferSize - kBlockHeaderSize) / W.read_size * W.read_size : W.read_size;
    if (runs) L.sum = &W.pipe;
    return 0;
}

// The stream, item and segment state of a backup starts afresh; the label goes out.
// Returns 0, or the value write_data_to_VMQ returns for a source it cannot read.
int clear_loop_state(BlockLoop& W) {
    AnaState& ana = W.ctx.ana;
    BackupState& b = W.b;
    // 5. clear state
    std::memset(c_buffer, 0, sizeof c_buffer);
    lis_items_reset(ana.items);
    b.g_walked = 0;
    b.g_out_sent = 0;
    b.g_held.clear();
    b.g_restarts.assign(1, {0, 0});
    b.g_raw_seg_base = b.g_raw_seg_base_prev = 0;
    b.g_prev_compr_base = b.g_prev_raw_base = 0;
    b.g_last_compr_start = b.g_last_raw_start = 0;
    b.g_last_segment = 0;
    b.g_printed_any = false;
    ktpd_set_working_state(KTPD_NOT_IN_BACKUP);
    ana.stream.gui_number_of_dirs = 0;
    ana.stream.gui_number_of_files = 0;
    b.g_blocks_in_segment = 0;
    analysers_reset_stream_state(ana);
    // 6. label
    kx::glbv_put(std::string("gv_vmq_lbl_") + W.ctx.session->gc_device_name, W.ctx.media.gc_tape_label);
    // 7. source
    WriteLog("Use target type (FILE=0,PIPE=1,SOCKET=2,STREAM=3): %d", static_cast<int>(W.source_type));
    if (W.source_type != ZUV_STREAM && W.source_type != ZUV_SOCKET) {
        WriteLog("%l0 Invalid data source flag (source_type)(1)");
        BCK_MESSAGE m{};
        const int f = analyze_status(&m, 8, 0);
        if (f != 0) return f;
        return -1;
    }
    // 8. offsets
    for (char* o : {ana.stream.gci_bytes_left, ana.stream.gci_curr_begin_file_offset,
                    ana.stream.gci_curr_begin_dir_offset, ana.stream.gci_globoffset,
                    ana.saveset.gci_saveset_offset, ana.saveset.gci_saveset_offset_lastseg,
                    ana.saveset.gci_saveset_offset_before_lastseg, b.g_compr_offset,
                    b.g_compr_offset_lastseg, b.g_compr_offset_before_lastseg})
        std::strcpy(o, "0");
    ana.saveset.gui_last_segment = ana.saveset.gui_curr_segment;
    ana.stream.gui_curr_begin_dir_segment = ana.saveset.gui_curr_segment;
    ana.stream.gui_curr_begin_file_segment = ana.saveset.gui_curr_segment;
    b.g_errormsg[0] = '\0';
    return 0;
}

// A plain block: sent as read (padded at the end when padding is on), then analysed.
// False when the loop must end.
bool write_plain_block(BlockLoop& W, char* block, char* data, long n, long to_write) {
    if (to_write <= 0) return true;
    const bool ok = send_block(W.L, block, static_cast<int>(to_write), false, [&] {
        if (W.eof == 0) W.read_ahead();
    });
    if (!ok) return false;
    if (!analyse(W.L, data, static_cast<int>(n), W.raw_offset)) return false;
    W.raw_offset += static_cast<uint64_t>(n);
    offset_set(W.ctx.ana.saveset.gci_saveset_offset, W.raw_offset);
    if (W.slot != nullptr) W.slot->sDSPerfInfo.llBytesTransferred = static_cast<int64_t>(W.raw_offset);
    return true;
}

// A compressed block: analysed first, then compressed with a full flush at every item
// start, so that each item's data begins at a known place of an out block. The bytes the
// analyser keeps back at the block's end (a header not yet whole) are compressed with
// the next block: the item they begin gets its restart point in front of its first
// byte. Returns 1 to go on, 0 when the loop must end, or (negative) the value of a
// failed compression.
int write_compressed_block(BlockLoop& W, char* data, long n) {
    BackupState& b = W.b;
    AnaState& ana = W.ctx.ana;
    LisItems& gsta_Items = ana.items;
    const uint64_t block_raw = W.raw_offset;
    if (!analyse(W.L, data, static_cast<int>(n), W.raw_offset)) return 0;
    W.raw_offset += static_cast<uint64_t>(n);
    offset_set(ana.saveset.gci_saveset_offset, W.raw_offset);
    // The work: the bytes held from the last block, then this block's.
    const long held = static_cast<long>(b.g_held.size());
    const char* work = data;
    if (held > 0) {
        b.g_work.assign(b.g_held.begin(), b.g_held.end());
        b.g_work.insert(b.g_work.end(), data, data + n);
        work = b.g_work.data();
    }
    const long total = held + n;
    const uint64_t work_raw = block_raw - static_cast<uint64_t>(held);
    long carry = W.eof != 0 ? 0 : static_cast<long>(ana.stream.gi_internal_offset);
    if (carry < 0) carry = 0;
    const long compress_end = carry < total ? total - carry : 0;
    const int payload = W.block_size - kBlockHeaderSize;
    bool ra_pending = W.eof == 0;
    long consumed = 0;
    int free_bytes = 0;
    for (; b.g_walked < kLisItems && gsta_Items[b.g_walked].nBlkOffset != kItemEnd; ++b.g_walked) {
        const int k = b.g_walked;
        b.g_item_outblock[k] = b.g_out_sent;
        const int32_t blk = gsta_Items[k].nBlkOffset;
        if (blk == kItemNoPosition) continue;
        if (gsta_Items[k].szItemName != nullptr)
            WriteLog("%l4 Processing item [%s], start block offset [%d]", gsta_Items[k].szItemName, blk);
        else
            WriteLog("%l4 Processing item with delayed printing of name, start block offset [%d]", blk);
        // Block offsets count from this block's start, or from the bytes held before it.
        const long pos = static_cast<long>(blk) + (W.L.analyser != nullptr && W.L.analyser->offsets_include_carry ? 0 : held);
        // An item the analyser placed among the bytes it carries is compressed up to.
        const long upto = std::clamp(pos, consumed, total);
        int rc = gzwritebuffer(W.gz, work + consumed, static_cast<int>(upto - consumed), &free_bytes);
        // The blocks of one call must go out before the next call reuses them. Sending
        // prints confirmed entries and moves the table: the entry is found by index.
        if (rc >= 0 && !W.send_compressed(W.gz->nBuf, false, free_bytes, ra_pending)) return 0;
        if (rc >= 0) rc = gzflushbuffer(W.gz, Z_FULL_FLUSH, &free_bytes);
        if (rc != 0) return W.compression_error(rc < 0 ? rc : -1);
        if (!W.send_compressed(W.gz->nBuf, false, free_bytes, ra_pending)) return 0;
        // After the flush the item's data begins where the unfinished block's free room
        // begins; with more than a block pending that lies in a later block.
        const long at = payload - free_bytes;
        const int j = b.g_walked;
        b.g_item_outblock[j] = b.g_out_sent + at / payload;
        std::snprintf(gsta_Items[j].ciComprOffset, sizeof gsta_Items[j].ciComprOffset, "%ld", at % payload);
        b.g_item_raw[j] = work_raw + static_cast<uint64_t>(upto);
        b.g_restarts.emplace_back(static_cast<uint64_t>(b.g_out_sent) * static_cast<uint64_t>(payload) +
                                      static_cast<uint64_t>(at),
                                  b.g_item_raw[j]);
        WriteLog("%l4 Start offset in compressed block [%s]", gsta_Items[j].ciComprOffset);
        consumed = upto;
    }
    if (compress_end - consumed > 0) {
        const int rc = gzwritebuffer(W.gz, work + consumed, static_cast<int>(compress_end - consumed), &free_bytes);
        if (rc < 0) return W.compression_error(rc);
        if (!W.send_compressed(W.gz->nBuf, false, free_bytes, ra_pending)) return 0;
        consumed = compress_end;
    }
    const long rest = total - (consumed > compress_end ? consumed : compress_end);
    if (rest > 0) {
        std::vector<char> keep(work + total - rest, work + total);
        b.g_held.swap(keep);
    } else {
        b.g_held.clear();
    }
    if (W.eof != 0) {
        WriteLog("%l4 Final flushing of outbuffer bcs EOF...");
        const int rc = gzflushbuffer(W.gz, Z_FINISH, &free_bytes);
        if (rc != 0) return W.compression_error(rc < 0 ? rc : -1);
        if (!W.send_compressed(W.gz->nBuf, true, free_bytes, ra_pending)) return 0;
        W.compr_end = W.compr_offset - static_cast<uint64_t>(free_bytes);
    } else {
        WriteLog("%l4 Retrieving next block of data from client...");
        if (ra_pending) W.read_ahead();
    }
    return 1;
}

// Reads, sends and analyses block after block until the stream ends, the loop is asked
// to finish or a reply ends it. Returns 0, or the value write_data_to_VMQ returns.
int run_block_loop(BlockLoop& W) {
    // 9. first block
    W.cur = W.fetch(W.i, 0);
    // 10.
    ktpd_set_working_state(KTPD_IN_BACKUP);
    WriteLog("Write loop start...");
    while (W.eof == 0) {
        // 11.
        const long n = W.cur;
        if (n < 0) {
            const int err = W.read_errno != 0 ? W.read_errno : EIO;
            const std::string text = kx::errno_text(err);
            kx::ErrorText(W.szError).set("%s", text.c_str());
            WriteLog("%l0 write_data_to_VMQ (socket error)(%s-%d)", text.c_str(), err);
            return -1;
        }
        char* const block = c_buffer[W.i] + W.off;
        char* data = block + W.data_off;
        // 12.
        if (W.L.padding && n > 0) W.last_byte = static_cast<signed char>(data[n - 1]);
        // 13.
        long to_write = n;
        if (n < W.read_size || ktpd_working_state() == KTPD_FINISHING_BACKUP) {
            if (!W.compressed) {
                if (W.L.padding) {
                    if (W.last_byte == 0) W.fill = 0xFF;
                    WriteLog("%l3 write_data_to_VMQ: EOF: fill out buffer %d up to %d with char 0x%x",
                             static_cast<int>(n), static_cast<int>(W.read_size), W.fill);
                    std::memset(data + n, W.fill, static_cast<size_t>(W.read_size - n));
                    to_write = W.read_size;
                } else {
                    WriteLog("%l3 write_data_to_VMQ: without block alignment!");
                }
            }
            W.eof = 1;
        }
        if (!W.compressed) {
            // 14.-23.
            if (!write_plain_block(W, block, data, n, to_write)) break;
        } else {
            const int go_on = write_compressed_block(W, data, n);
            if (go_on < 0) return go_on;
            if (go_on == 0) break;
        }
        W.cur = W.next;
        if (W.off + W.read_size < W.run_size) {
            W.off += W.read_size;
            continue;
        }
        W.off = 0;
        // 24.
        WriteLog("%l5 Switch i_i[%d] <==> i_j[%d]", W.i, W.j);
        W.i = 1 - W.i;
        W.j = 1 - W.j;
    }
    return 0;
}

// After the loop: the checksum, the last segment, the listing's last item end, the end
// note to the main server and the finishing reply. Returns the loop's result.
int finish_loop(BlockLoop& W, uint64_t* pbiTotalSize) {
    AnaState& ana = W.ctx.ana;
    Loop& L = W.L;
    BackupState& b = W.b;
    if (L.sum != nullptr) {
        W.sum_flush();
        L.chk = L.sum->sum();
        L.sum = nullptr;
    }
    // 25.
    WriteLog("Write loop finished. Writing last block");
    WriteLog("%l5 after while (!i_eof_flag)");
    if (b.gfp_sgm_file != nullptr) sgm_end_segment(b.gfp_sgm_file, b.g_blocks_in_segment);
    // 26.
    if (b.gfp_lis_file != nullptr) {
        // An archive without its end marker leaves its analyser's last item open.
        if (!W.compressed) ana_end_stream(ana, W.raw_offset);
        if (W.compressed) {
            // The last item ends with the streams, counted from its own segment's starts.
            if (b.g_printed_any) {
                char re[kOffsetLen], ce[kOffsetLen];
                offset_set(re, W.raw_offset - b.g_prev_raw_base);
                offset_set(ce, (W.compr_end != 0 ? W.compr_end : W.compr_offset) - b.g_prev_compr_base);
                lis_write_pair_end(b.gfp_lis_file, re, ce);
            }
        } else if (ktpd_settings().gi_LIS_WITH_FILE_OFFSET == 0 &&
                   analyser_caller_ends_last_item(ana.saveset.gi_interp_flag) &&
                   ana.stream.gui_number_of_files + ana.stream.gui_number_of_dirs > 0) {
            // Counted from the start of the last item's own segment, a directory's too.
            const uint64_t base = ana_last_item_base(ana);
            const uint64_t total = offset_value(ana.saveset.gci_saveset_offset);
            lis_write_item_end(b.gfp_lis_file, std::to_string(total >= base ? total - base : 0).c_str());
        }
    }
    // 27.
    if (pbiTotalSize != nullptr) *pbiTotalSize = L.total;
    if (W.slot != nullptr) W.slot->lChkSum = static_cast<int64_t>(L.chk);
    if (W.gz != nullptr) gzclosebuffer(W.gz);
    W.gz = nullptr;
    // 28.
    WriteLog("%l5 before writing READY in kgv");
    kx::glbv_put(std::string("gv_") + "vmq_eom_" + W.ctx.session->gc_device_name, "READY");
    int result = L.result;
    WriteLog("%l5 after writing READY in kgv, will return %d", result);
    // 29.
    if (ktpd_working_state() == KTPD_FINISHING_BACKUP) {
        if (b.g_errormsg[0] != '\0') {
            kx::ErrorText(W.szError).set("553 %s Failed. %s\r\n", "STOR", b.g_errormsg);
        } else {
            kx::ErrorText(W.szError).append(kAborted);
        }
        result -= 1;
        WriteLog("%s - returning %d", W.szError, result);
    }
    return result;
}

}  // namespace

int write_data_to_VMQ(TransferContext& ctx, ZUV_SOURCE_TYPE source_type, sTHREADDATA* psThreadData, int i_blocksize,
                      uint64_t* pbiTotalSize, char* szError) {
    BlockLoop W(ctx, source_type, psThreadData, i_blocksize, szError);
    if (const int r = prepare_loop(W); r != 0) return r;
    if (const int r = clear_loop_state(W); r != 0) return r;
    if (const int r = run_block_loop(W); r != 0) return r;
    return finish_loop(W, pbiTotalSize);
}

namespace {

// One STOR: what its steps hand on to each other besides the context.
struct StorJob {
    TransferContext& ctx;
    sTHREADDATA* slot;
    char* szError;
    BCK_MESSAGE req{};
    int tape_id = 0;
    int block_size = 0;
    unsigned segment = 0;
    int result = 0;
    uint64_t total = 0;
    double throughput = 0;
    BCK_MESSAGE close{};
    // The segment file's first line records the header and trailer files already.
    bool side_files_recorded = false;
};

void close_dump_file(BackupState& b) {
    if (b.dump_file != nullptr) std::fclose(b.dump_file);
    b.dump_file = nullptr;
}

// Interpreter, tape, label and dump option of the argument; the client's names are
// checked before anything is created. 0, or -1 with the error.
int read_backup_args(StorJob& J) {
    TransferContext& ctx = J.ctx;
    BackupState& b = ctx.backup;
    const TransferArgs& a = ctx.args;
    ktpd_take_saveset_name(ctx.media, a.name(), &J.req, J.slot);
    // 3. fields 2 to 7
    const char* info = a.info();
    if (info != nullptr) {
        std::snprintf(J.req.un.OpenClose.SavesetInfo, sizeof J.req.un.OpenClose.SavesetInfo, "%s", info);
        if (std::strstr(info, "MS SQL Server") != nullptr) WriteLog("ktpd_vmq_stor_i: backup type %s", info);
    }
    const char* interp = a.interpreter();
    if (interp == nullptr) {
        WriteLog("%l0 ERROR: Could not get the interpreter (c_interp)!");
        kx::ErrorText(J.szError).set("ERROR: Could not get the interpreter (c_interp)!");
        return -1;
    }
    std::snprintf(b.gc_interpreter, sizeof b.gc_interpreter, "%s", interp);
    for (char* p = b.gc_interpreter; *p != '\0'; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    const AnalyserEntry* interpreter = interpreter_entry(b.gc_interpreter);
    if (interpreter == nullptr) {
        WriteLog("%l2 Unknown interpreter [%s] set to 'none'", b.gc_interpreter);
        interpreter = interpreter_entry(kInterpNone);
    }
    J.ctx.ana.saveset.gi_interp_flag = interpreter->kind;
    b.bWriteLisSgmhdrTrlDmpFiles = interpreter->side_files ? 1 : 0;
    const char* tape = a.tape();
    J.tape_id = tape != nullptr ? std::atoi(tape) : 0;
    J.req.un.OpenClose.Id = J.tape_id;
    const char* label = a.label();
    char (&tape_label)[128] = ctx.media.gc_tape_label;
    std::snprintf(tape_label, sizeof tape_label, "%s", label != nullptr ? label : "KTPDLABEL");
    std::snprintf(J.req.un.OpenClose.TapeLabel, sizeof J.req.un.OpenClose.TapeLabel, "%s", tape_label);
    if (a.dump() != nullptr) ctx.gi_dump_flag = std::strcmp(a.dump(), "DUMP") == 0 ? 1 : 0;
    // Client names become file names: refused before anything is created.
    char lis_dir[128] = "";
    lis_get_directory(lis_dir, sizeof lis_dir);
    std::string why = ktpd_check_name("saveset name", a.name(), lis_dir);
    if (why.empty()) why = ktpd_check_name("label", tape_label, "", true);
    if (!why.empty()) {
        WriteLog("%l0 ktpd_vmq_stor_i: %s", why.c_str());
        kx::ErrorText(J.szError).set("%s", why.c_str());
        return -1;
    }
    return 0;
}

// The dump file, the side files' names and, for a data store, the saveset's values.
void prepare_saveset(StorJob& J) {
    BackupState& b = J.ctx.backup;
    // 4. dump file
    if (J.ctx.gi_dump_flag != 0) {
        b.dump_file = ktpd_open_dump_file();
        WriteLog(b.dump_file != nullptr ? "%l5 Dump file opened" : "%l5 Dump file not opened");
    } else {
        WriteLog("%l5 Dump file not opened");
    }
    // 5. listing directory and names
    J.req.un.OpenClose.Mode = WRITE;
    char dir[128] = "";
    lis_get_directory(dir, sizeof dir);
    lis_file_names(dir, J.ctx.args.name(), &b.names);
    // A backup writes its side files under work names, which take their names with the
    // saveset when it completes: a failed or killed backup leaves the files of an earlier
    // saveset of the name as they were. (A failed re-backup to a media server leaves its
    // listing, with the failure in its trailer, under the work name; a first backup there
    // writes its files under their names, so that a restore meets its failure.)
    lis_work_file_names(dir, J.ctx.args.name(), &b.work_names);
    // 6. data store values
    sTHREADDATA* s = J.slot;
    const bool ds = s != nullptr && s->BDSInitialized != 0;
    J.req.bDSInterface = s != nullptr ? s->BDSInitialized : 0;
    if (!ds) return;
    DSSavesetStruct* p = &J.ctx.store.saveset.svs;
    p->sSavesetInfo.iInfoFile = interpreter_entry(J.ctx.ana.saveset.gi_interp_flag)->side_files ? 1 : 0;
    struct stat st {};
    J.ctx.store.saveset.earlier_written = ::stat(b.names.szLis, &st) == 0 ? static_cast<int64_t>(st.st_mtime) : -1;
    std::snprintf(p->sSavesetInfo.szSvsFormat, sizeof p->sSavesetInfo.szSvsFormat, "%.9s", b.gc_interpreter);
    std::snprintf(p->sSavesetInfo.szVersion, sizeof p->sSavesetInfo.szVersion, "%s", KTPD_BUILD_VERSION);
    s->sDSPerfInfo.iStatus = TH_BACKUP;
    s->sDSPerfInfo.llBytesTransferred = 0;
    s->sDSPerfInfo.StartTime = std::time(nullptr);
    const DSInfoStruct* channel = J.ctx.store.channel.entry;
    std::snprintf(s->sDSPerfInfo.szDataStoreName, sizeof s->sDSPerfInfo.szDataStoreName, "%s",
                  channel != nullptr ? channel->szDeviceName : "");
    p->iBlockSize = kDsBlockSize;
    s->iVMQBlockSize = kDsBlockSize;
}

// Opens the saveset and takes the block size, medium and segment of the reply.
// 0, or -1 with the error (a saveset opened is aborted again).
int open_saveset(StorJob& J) {
    sTHREADDATA* s = J.slot;
    BackupState& b = J.ctx.backup;
    MediaChangeState& mc = J.ctx.media;
    const bool ds = s != nullptr && s->BDSInitialized != 0;
    if (s != nullptr && block_larger_than_medium(*J.ctx.session, ds, s->iVMQBlockSize, J.szError)) {
        close_dump_file(b);
        return -1;
    }
    // 7. open
    BCK_MESSAGE& req = J.req;
    req.iVmqRetry = s != nullptr ? s->iVmqRetry : 0;
    open_saveset_common(J.ctx.store, &req);
    if (req.ReplyCode == eFAILURE) {
        kx::ErrorText(J.szError).set("%s", req.ReplyMsg);
        close_dump_file(b);
        return -1;
    }
    // 8. block size; a reply without one leaves the block size of the login in force.
    int block_size = req.un.OpenClose.BlockSize;
    if (block_size <= 0 && s != nullptr && s->iVMQBlockSize > 0) {
        WriteLog("%l2 ktpd_vmq_stor_i: open reply without block size, keeping %d", s->iVMQBlockSize);
        block_size = s->iVMQBlockSize;
    }
    if (s != nullptr) s->iVMQBlockSize = block_size;
    mc.gi_init_blocksize = block_size;
    J.block_size = block_size;
    if (block_larger_than_medium(*J.ctx.session, ds, block_size, J.szError)) {
        BCK_MESSAGE close{};
        close.un.OpenClose.Mode = WRITE;
        close.bDSInterface = req.bDSInterface;
        if (req.bDSInterface != 0) ds_fail_saveset(J.ctx.store);
        std::snprintf(close.un.OpenClose.SavesetInfo, sizeof close.un.OpenClose.SavesetInfo, "%s", "aborted=yes");
        close_saveset_common(J.ctx.store, &close);
        close_dump_file(b);
        return -1;
    }
    // 9./10. real medium and segment
    int real_id;
    if (ds) {
        real_id = static_cast<int>(req.un.OpenClose.Id);
        J.segment = static_cast<unsigned>(real_id);
    } else {
        int32_t two[2];
        std::memcpy(two, &req.un.OpenClose.Id, sizeof two);
        real_id = two[0];
        J.segment = static_cast<unsigned>(two[1]);
    }
    if (real_id != J.tape_id) {
        WriteLog("ktpd_vmq_stor_i: TapeID check: Real is %d, Command is %d, Label = %s", real_id, J.tape_id,
                 mc.gc_tape_label);
        substitute_last5(mc.gc_tape_label, real_id);
        J.tape_id = real_id;
        WriteLog("ktpd_vmq_stor_i: TapeID check: Real is %d, Corrected is %d, Corr. Label = %s", real_id, J.tape_id,
                 mc.gc_tape_label);
    }
    // 11.
    kx::glbv_put(std::string("gv_vmq_lbl_") + J.ctx.session->gc_device_name, mc.gc_tape_label);
    return 0;
}

// Side files left under work names by backups of other names that are gone (killed, or
// failed to a media server): removed once their names' locks are had.
void sweep_listing_dir(const char* own) {
    char dir[128] = "";
    lis_get_directory(dir, sizeof dir);
    if (dir[0] == '\0') return;
    DIR* d = ::opendir(dir);
    if (d == nullptr) return;
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n.size() < 10 || n.rfind(".part-", 0) != 0) continue;
        const std::string tail = n.substr(n.size() - 4);
        if (tail != ".lis" && tail != ".dat" && tail != ".hdr" && tail != ".trl") continue;
        n = n.substr(6, n.size() - 10);
        if (n != own) names.push_back(n);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    for (const std::string& n : names)
        ds_sweep_name(
            n.c_str(),
            [](const char* name, void* arg) {
                LIS_FILE_NAMES work;
                lis_work_file_names(static_cast<const char*>(arg), name, &work);
                lis_remove_side_files(&work);
            },
            dir);
}

// Opens the listing, header, trailer and segment files (under their work names) and
// writes their heads. 0, or the failure's value with the saveset aborted.
int open_side_files(StorJob& J) {
    AnaState& ana = J.ctx.ana;
    BackupState& b = J.ctx.backup;
    MediaChangeState& mc = J.ctx.media;
    BCK_MESSAGE& req = J.req;
    // 13. side files
    // The name's lock is held from the open: work files of the name are left by
    // backups that were killed or failed; those of other names too.
    lis_remove_side_files(&b.work_names);
    sweep_listing_dir(J.ctx.args.name());
    struct stat st {};
    b.side_work_names = req.bDSInterface != 0 || ::stat(b.names.szLis, &st) == 0;
    const LIS_FILE_NAMES& side_names = b.side_work_names ? b.work_names : b.names;
    if (b.bWriteLisSgmhdrTrlDmpFiles != 0) {
        const int which = lis_open_side_files(&side_names, &b.files);
        if (which != 0) {
            static const char* const kWhat[] = {"", "List", "Head", "Trail", "Segment"};
            const int st = analyze_status(&req, which == 4 ? 28 : 29, 0);
            // A saveset must not stay open behind a failed backup: abort it, then report.
            kx::ErrorText(J.szError).set("Fopen Error - Cannot Open the %s file for write", kWhat[which]);
            lis_close_side_files(&b.files);
            lis_remove_side_files(&b.work_names);
            BCK_MESSAGE close{};
            close.un.OpenClose.Mode = WRITE;
            close.bDSInterface = req.bDSInterface;
            std::snprintf(close.un.OpenClose.SavesetInfo, sizeof close.un.OpenClose.SavesetInfo, "%s",
                          "aborted=yes");
            if (req.bDSInterface != 0) ds_fail_saveset(J.ctx.store);
            close_saveset_common(J.ctx.store, &close);
            if (req.bDSInterface != 0) ds_discard_saveset(J.ctx.store);
            ds_end_saveset(J.ctx.store);
            close_dump_file(b);
            WriteLog("%l0 ktpd_vmq_stor_i: %s", J.szError);
            return st != 0 ? st : -1;
        }
    } else {
        WriteLog("ktpd_vmq_stor_i: LIS creation avoided");
        WriteLog("ktpd_vmq_stor_i: HDR creation avoided");
        WriteLog("ktpd_vmq_stor_i: TRL creation avoided");
        WriteLog("ktpd_vmq_stor_i: DAT creation avoided");
    }
    b.gfp_lis_file = b.files.fLis;
    b.gfp_sgm_file = b.files.fDat;
    // The analysers write their listing lines, MTF header and trailer blocks and the
    // dump copy straight into the same side files.
    ana.saveset.F_list_file = b.files.fLis;
    ana.saveset.F_head_file = b.files.fHdr;
    ana.saveset.F_trl_file = b.files.fTrl;
    ana.saveset.F_dump_file = b.dump_file;
    // 14.
    ana.saveset.gui_curr_segment = J.segment;
    mc.gui_curr_tape = static_cast<unsigned>(J.tape_id);
    mc.gui_new_tape = static_cast<unsigned>(J.tape_id);
    b.medium_part_bytes = 0;
    b.medium_part_sum = 1;
    b.medium_changed = b.medium_part_ends = false;
    if (b.gfp_sgm_file != nullptr) {
        sgm_write_header(b.gfp_sgm_file, J.ctx.args.name(), mc.gui_curr_tape, ana.saveset.gui_curr_segment,
                         J.block_size);
        sgm_begin_segment(b.gfp_sgm_file, mc.gui_curr_tape, "0", ana.saveset.gui_curr_segment,
                          mc.gc_tape_label);
    }
    if (b.gfp_lis_file != nullptr)
        lis_write_header(b.gfp_lis_file, mc.gui_curr_tape, mc.gc_tape_label, b.gc_interpreter, KTPD_BUILD_VERSION,
                         ktpd_settings().gi_LIS_WITH_FILE_OFFSET);
    return 0;
}

// A saveset whose side files are incomplete cannot be restored as it was backed up.
void check_side_files(StorJob& J) {
    int err = 0;
    const char* what = unwritten_side_file(J.ctx.backup.files, &err);
    if (what == nullptr || J.result != 0) return;
    kx::ErrorText(J.szError).set("Cannot write the %s file: %s", what, std::strerror(err));
    WriteLog("%l0 ktpd_vmq_stor_i: %s", J.szError);
    J.result = -1;
}

// The header and trailer files as the backup leaves them (the MTF analyser writes
// blocks into them) go onto the segment file's first line, so that a restore sends
// no other bytes in their place.
void record_side_files(StorJob& J) {
    BackupState& b = J.ctx.backup;
    if (b.bWriteLisSgmhdrTrlDmpFiles == 0 || std::exchange(J.side_files_recorded, true)) return;
    const LIS_FILE_NAMES& names = b.side_work_names ? b.work_names : b.names;
    SgmSideFiles side;
    const std::pair<const char*, SgmSideFile*> files[] = {{names.szHdr, &side.hdr}, {names.szTrl, &side.trl}};
    for (const auto& [path, into] : files) {
        FILE* f = std::fopen(path, "rb");
        if (f == nullptr) continue;
        into->recorded = file_size_and_adler32(f, &into->size, &into->adler32);
        std::fclose(f);
    }
    const int err = sgm_record_side_files(names.szDat, side);
    if (err == 0 || J.result != 0) return;
    kx::ErrorText(J.szError).set("Cannot write the %s file: %s", "Segment", std::strerror(err));
    WriteLog("%l0 ktpd_vmq_stor_i: %s", J.szError);
    J.result = -1;
}

// The listing trailer of the backup: the close's deduplication figures in it, and the
// failure when there was one.
std::string listing_trailer(const StorJob& J, const std::string& last_file, const std::string& last_dir) {
    const AnaState& ana = J.ctx.ana;
    LIS_TRAILER t{};
    t.cpTotal = ana.saveset.gci_saveset_offset;
    t.cpLastFileOffset = last_file.c_str();
    t.cpLastDirOffset = last_dir.c_str();
    t.iDirs = static_cast<int>(ana.stream.gui_number_of_dirs);
    t.iFiles = static_cast<int>(ana.stream.gui_number_of_files);
    t.dThroughput = J.throughput;
    t.llTotalSize = J.close.un.OpenClose.llTotalSize;
    t.llStoredSize = J.close.un.OpenClose.llStoredSize;
    t.ulChecksum = J.slot != nullptr ? static_cast<unsigned long>(J.slot->lChkSum) : 1UL;
    // Any failure is recorded, not only -1: a listing must never look complete for a broken saveset.
    t.cpError = J.result != 0 ? J.szError : nullptr;
    char trailer[20000];
    lis_format_trailer(&t, trailer, sizeof trailer);
    return trailer;
}

// A store that takes the saveset in at its close: everything of the side files but the
// listing's trailer is written and closed before it, and the journal of what they need
// stands, so that whoever next takes the name finds the side files of the saveset the
// store holds. The trailer is known but for the close's figures. 0, or -1 with the error.
int prepare_side_files(StorJob& J, const std::string& last_file, const std::string& last_dir) {
    BackupState& b = J.ctx.backup;
    AnaState& ana = J.ctx.ana;
    if (J.result != 0 || b.bWriteLisSgmhdrTrlDmpFiles == 0 || !b.side_work_names ||
        b.gfp_lis_file == nullptr || !ds_prepares_saveset(J.ctx.store))
        return 0;
    lis_put_held_tape_lines(b.gfp_lis_file, ana.saveset.held_tape_lines);
    check_side_files(J);
    if (J.result != 0) return -1;
    for (FILE** f : {&b.files.fHdr, &b.files.fTrl, &b.files.fDat}) {
        if (*f != nullptr && std::fclose(*f) != 0 && J.result == 0) {
            kx::ErrorText(J.szError).set("Cannot write the side files: %s", std::strerror(errno));
            J.result = -1;
        }
        *f = nullptr;
    }
    ana.saveset.F_head_file = nullptr;
    ana.saveset.F_trl_file = nullptr;
    b.gfp_sgm_file = nullptr;
    if (J.result != 0) return -1;
    record_side_files(J);
    if (J.result != 0) return -1;
    DsPreparedListing lis;
    lis.path = b.work_names.szLis;
    lis.size = static_cast<int64_t>(std::ftell(b.gfp_lis_file));
    // Without the close's figures the trailer says it has none; one written after the
    // close differs from it there only.
    lis.trailer = listing_trailer(J, last_file, last_dir);
    const std::string dedup = ", Dedup: ";
    const size_t at = lis.trailer.find(dedup);
    const size_t after = at != std::string::npos ? lis.trailer.find(", ", at + dedup.size()) : std::string::npos;
    if (after == std::string::npos) return 0;
    lis.head = lis.trailer.substr(0, at + dedup.size());
    lis.tail = lis.trailer.substr(after);
    // The media server is asked by reading the saveset back: one that went over more than
    // one medium is told by its part on the medium it ended on, the one left loaded.
    if (J.req.bDSInterface == 0 &&
        (b.medium_changed || J.ctx.media.gui_curr_tape != static_cast<unsigned>(J.tape_id))) {
        lis.spanned = true;
        lis.medium_id = J.ctx.media.gui_curr_tape;
        lis.medium_label = J.ctx.media.gc_tape_label;
        // When the last block filled its medium, the one loaded after it holds nothing of
        // the saveset: no part is recorded, and the saveset is told by its whole stream.
        lis.part_bytes = b.medium_part_ends ? 0 : b.medium_part_bytes;
        lis.part_sum = b.medium_part_sum;
    }
    char why[1024] = "";
    if (ds_prepare_saveset(J.ctx.store,
                           {{b.work_names.szDat, b.names.szDat},
                            {b.work_names.szHdr, b.names.szHdr},
                            {b.work_names.szTrl, b.names.szTrl},
                            {b.work_names.szLis, b.names.szLis}},
                           lis, why, sizeof why) == 0)
        return 0;
    kx::ErrorText(J.szError).set("%s", why);
    J.result = -1;
    return -1;
}

// Moves the stream into the saveset and closes it with the info trailer, then writes
// the listing's trailer and closes the side files.
void write_and_close(StorJob& J) {
    AnaState& ana = J.ctx.ana;
    sTHREADDATA* s = J.slot;
    BackupState& b = J.ctx.backup;
    char* szError = J.szError;
    // 15.
    const int64_t start_ms = kx::clock_monotonic_ms();
    J.result = write_data_to_VMQ(J.ctx, ZUV_STREAM, s, J.block_size, &J.total, szError);
    // 16.
    size_t len = std::strlen(szError);
    if (len > 0 && szError[len - 1] == '\n') szError[--len] = '\0';
    if (len > 0 && szError[len - 1] == '\r') szError[--len] = '\0';
    if (s != nullptr) std::snprintf(s->szReply, sizeof s->szReply, "%s", szError);
    // 17.
    const double elapsed = static_cast<double>(kx::clock_monotonic_ms() - start_ms) / 1000.0;
    if (J.total > 0 && elapsed > 0) J.throughput = static_cast<double>(J.total) / 1073741824.0 / elapsed * 3600.0;
    const std::string last_file =
        sub_offset(ana.saveset.gci_saveset_offset, ana.stream.gci_curr_begin_file_offset);
    const std::string last_dir =
        sub_offset(ana.saveset.gci_saveset_offset, ana.stream.gci_curr_begin_dir_offset);
    // 18. close
    BCK_MESSAGE& close = J.close;
    close.un.OpenClose.Mode = WRITE;
    close.bDSInterface = J.req.bDSInterface;
    // Known before the close, so that a store can drop the object instead of ending it
    // (the media server by the status in the close's info text).
    check_side_files(J);
    prepare_side_files(J, last_file, last_dir);
    if (s != nullptr)
        fillInfoTrailer(s, ana.saveset.gci_saveset_offset, ana.stream.gui_number_of_dirs,
                        ana.stream.gui_number_of_files, J.throughput, J.result, szError);
    char info_text[1024] = "";
    CmInfo_prepareInfoString(info_text, sizeof info_text);
    CmInfo_delete();
    std::snprintf(close.un.OpenClose.SavesetInfo, sizeof close.un.OpenClose.SavesetInfo, "%.1023s", info_text);
    if (J.result != 0 && J.req.bDSInterface != 0) ds_fail_saveset(J.ctx.store);
    close_saveset_common(J.ctx.store, &close);
    if (close.ReplyCode != eOK) {
        WriteLog("%l0 ktpd_vmq_stor_i: ERROR after close_saveset_in_VMQ %s", close.ReplyMsg);
        kx::ErrorText(szError).add_reason(close.ReplyMsg);
        J.result = -1;
    }
    check_side_files(J);
    // 19. listing trailer
    const std::string trailer = listing_trailer(J, last_file, last_dir);
    WriteLog("%s", trailer.c_str());
    if (b.gfp_lis_file != nullptr) {
        lis_put_held_tape_lines(b.gfp_lis_file, ana.saveset.held_tape_lines);
        lis_write_trailer(b.gfp_lis_file, trailer.c_str());
    }
    check_side_files(J);
    // 20.
    ana.saveset.F_list_file = nullptr;
    ana.saveset.F_head_file = nullptr;
    ana.saveset.F_trl_file = nullptr;
    ana.saveset.F_dump_file = nullptr;
    lis_close_side_files(&b.files);
    b.gfp_lis_file = nullptr;
    b.gfp_sgm_file = nullptr;
    close_dump_file(b);
    WriteLog("%l5 after closing the 4 files");
    record_side_files(J);
    if (s != nullptr) s->sDSPerfInfo.iStatus = TH_IDLE;
}

// The tape trailer, then the side files take the saveset's name (or go with a failed
// data-store backup).
void write_trailer_and_publish(StorJob& J) {
    BackupState& b = J.ctx.backup;
    const int ds_interface = J.req.bDSInterface;
    // 21. tape trailer
    BCK_MESSAGE tt{};
    tt.un.TapeTrailer.TapeID = 0;
    std::strcpy(tt.un.TapeTrailer.TapeLabel, "      ");
    tt.un.TapeTrailer.EOMFlag = fFALSE;
    tt.un.TapeTrailer.EMRGFlag = bFALSE;
    tt.bDSInterface = ds_interface;
    // A failed backup to a data store leaves no saveset behind (and an earlier one of
    // the name in place); the media server records the failure in its own trailer.
    if (J.result != 0 && ds_interface != 0) ds_discard_saveset(J.ctx.store);
    // The side files take their names with the saveset, in the same step.
    if (J.result == 0 && b.bWriteLisSgmhdrTrlDmpFiles != 0 && b.side_work_names)
        ds_stage_files(J.ctx.store, {{b.work_names.szDat, b.names.szDat},
                                     {b.work_names.szHdr, b.names.szHdr},
                                     {b.work_names.szTrl, b.names.szTrl},
                                     {b.work_names.szLis, b.names.szLis}});
    write_tape_trailer_common(J.ctx.store, &tt);
    if (J.result == 0 && tt.ReplyCode != eOK) {
        if (std::strncmp(tt.ReplyMsg, kMoreSaves, 61) == 0) {
            WriteLog("%l5 ktpd_vmq_stor_i: OK after write_tape_trailer_to_VMQ");
        } else {
            kx::ErrorText(J.szError).add_reason(tt.ReplyMsg);
            J.result = -1;
            WriteLog("%l0 ktpd_vmq_stor_i: ERR after write_tape_trailer_to_VMQ");
        }
    }
    // A media server's saveset is complete with its trailer: its side files take their
    // names now (a data store's did with its trailer).
    if (ds_interface == 0 && J.result == 0) {
        char why[1024] = "";
        if (ds_publish_saveset(J.ctx.store, why, sizeof why) != 0) {
            kx::ErrorText(J.szError).set("%s", why);
            WriteLog("%l0 ktpd_vmq_stor_i: %s", J.szError);
            J.result = -1;
        }
    }
    // A failed backup whose store was asked after its close: what it answered.
    if (J.result != 0 && ds_interface != 0)
        if (const std::string settled = std::exchange(J.ctx.store.saveset.after_commit, std::string());
            !settled.empty())
            kx::ErrorText(J.szError).add_reason(settled.c_str());
    const bool committed = J.ctx.store.saveset.committed;
    // Side files whose store could not say whether it took the saveset in wait for it.
    const bool waiting = ds_prepared_pending(J.ctx.store);
    ds_end_saveset(J.ctx.store);
    // A failed backup's side files go with it, unless its saveset stands all the same;
    // a media server's stay under their work names, where its listing tells the failure.
    if (J.result != 0 && ds_interface != 0 && !committed && !waiting) lis_remove_side_files(&b.work_names);
}

}  // namespace

int ktpd_vmq_stor(TransferContext& ctx, sTHREADDATA* spThreadData, char* szError) {
    szError[0] = '\0';
    WriteLog("%l4 ktpd_vmq_stor_i: (IN) arglen2 = %d, argstr [%s]", static_cast<int>(ctx.args.text.size()),
             ktpd_one_line(ctx.args.text).c_str());
    ktpd_reset_transfer_state(ctx);
    ctx.backup = BackupState{};
    ctx.media.gc_operation = 0;
    // Fields past the cut would be lost, and a cut field read as another value.
    if (ctx.args.text.size() > kTransferArgMax) {
        kx::ErrorText(szError).set("Backup argument of %zu characters is longer than the %zu a backup takes",
                                   ctx.args.text.size(), kTransferArgMax);
        WriteLog("%l0 ktpd_vmq_stor_i: %s", szError);
        return -1;
    }
    // 2. saveset name; COM transfers
    if (ctx.session->bVmqLoggedIn == 0 && std::string_view(ctx.args.name()).starts_with("COM_")) {
        char arg[kTransferArgMax + 1];
        std::snprintf(arg, sizeof arg, "%s", ctx.args.text.c_str());
        const int st = ktpd_vmq_com_i(*ctx.session, "STOR", arg, spThreadData);
        WriteLog("%l2 ktpd_vmq_stor_i: COM section - i_comcall_status = %d", st);
        return st;
    }
    StorJob J{ctx, spThreadData, szError};
    if (read_backup_args(J) != 0) return -1;
    prepare_saveset(J);
    if (open_saveset(J) != 0) {
        ds_end_saveset(ctx.store);
        return -1;
    }
    if (const int st = open_side_files(J); st != 0) return st;
    write_and_close(J);
    write_trailer_and_publish(J);
    WriteLog("ktpd_vmq_stor_i: return [%d]: [%s]", J.result, szError);
    return J.result;
}

int ktpd_vmq_stor_i(TransferContext& ctx, sTHREADDATA* spThreadData, const char* cpArgIn, char* szError) {
    ctx.args = parse_transfer_args(cpArgIn);
    return ktpd_vmq_stor(ctx, spThreadData, szError);
}
