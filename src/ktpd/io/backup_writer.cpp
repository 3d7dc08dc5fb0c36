#include "ktpd/records/block_constants.hpp"
#include "ktpd/records/open_beneath.hpp"
#include "ktpd/io/backup_writer.hpp"
#include "ktpd/records/safe_name.hpp"

#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <zlib.h>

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

int gi_dump_flag = 0;
static char gc_interpreter[128] = "";
char gc_ktpd_comline[1024] = "";

void ktpd_reset_transfer_state() {
    ektpdWorkingState = KTPD_NOT_IN_BACKUP;
    gi_eom_error_flag = 0;
    AnaSaveset& sv = ana_state().saveset;
    sv.gi_gen_trl_flag = 0;
    sv.gi_gen_trl_len = 0;
}

void ktpd_take_saveset_name(const char* name, BCK_MESSAGE* req, sTHREADDATA* s) {
    std::snprintf(gc_ktpd_comline, sizeof gc_ktpd_comline, "%s", name);
    std::snprintf(req->un.OpenClose.SavesetName, sizeof req->un.OpenClose.SavesetName, "%s", name);
    std::snprintf(gc_saveset_name, sizeof gc_saveset_name, "%s", name);
    if (s != nullptr) std::snprintf(s->szSvsName, sizeof s->szSvsName, "%s", name);
}

static unsigned int gui_curr_block = 0;
static int bWriteLisSgmhdrTrlDmpFiles = 1;
// The listing and segment files of the running backup (null when not written).
static FILE* gfp_lis_file = nullptr;
static FILE* gfp_sgm_file = nullptr;

namespace {

// The media server takes one block of the medium's size per request: a larger block of
// ours would be cut short there without a word, so such a backup fails with the reason.
bool block_larger_than_medium(bool ds, int block_size, char* szError) {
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

// Page-aligned: the kernel copies to and from whole cache lines much faster.
alignas(4096) char c_buffer[2][kBlockBufferSize];
char g_compr_offset[kOffsetLen] = "0";
char g_compr_offset_lastseg[kOffsetLen] = "0";
char g_compr_offset_before_lastseg[kOffsetLen] = "0";
char g_errormsg[1024] = "";  // error text of a failed read-ahead
unsigned int g_blocks_in_segment = 0;
// Out-block sequence number in which each item table entry's compressed data starts.
long g_item_outblock[kLisItems];
int g_walked = 0;
long g_out_sent = 0;
LIS_COMPR_STATE g_compr_state;

std::string sub_offset(const char* a, const char* b) {
    char r[kOffsetLen];
    szSTR_SUB(a, b, r);
    return r;
}



// One write job of the block loop: the state it needs across rounds.
struct Loop {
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

long read_source(Loop& L, ZUV_SOURCE_TYPE type, char* buf, long size) {
    if (type != ZUV_STREAM && type != ZUV_SOCKET) {
        WriteLog("%l0 Invalid data source flag (source_type)(2)");
        return 0;
    }
    long n = ktpd_stream_read(L.slot, buf, size);
    if (n > 0) {
        if (L.sum == nullptr) L.chk = stream_adler32(L.chk, buf, static_cast<size_t>(n));
        L.total += static_cast<uint64_t>(n);
    }
    return n;
}

void publish_checksum(Loop& L) {
    if (L.sum != nullptr) L.chk = L.sum->done();
    if (L.slot != nullptr) L.slot->lChkSum = static_cast<int64_t>(L.chk);
}

// Segment and medium bookkeeping after a confirmed block (steps 20 and 21).
void follow_segment(const BCK_MESSAGE& m, bool compressed) {
    AnaSaveset& sv = ana_state().saveset;
    const _ReadWrite& rw = m.un.ReadWrite;
    const unsigned seg = static_cast<unsigned>(rw.SegmentNumber);
    const unsigned tape = static_cast<unsigned>(rw.TapeID);
    if (seg != sv.gui_curr_segment || (tape != gui_curr_tape && tape != 0)) {
        WriteLog("%l5 Segment Number = %d, gui_curr_segment = %u", rw.SegmentNumber, sv.gui_curr_segment);
        WriteLog("%l5 Tape ID = %f, gui_curr_tape = %u", rw.TapeID, gui_curr_tape);
        if (tape != gui_curr_tape) {
            std::string var = std::string("gv_vmq_lbl_") + gc_device_name;
            std::string label = kx::glbv_get(var.c_str());
            WriteLog("Read new label again: %s:%s", var.c_str(), label.c_str());
            if (!label.empty() && label[0] == '?') {
                WriteLog("%l0 Tape Label Global Variable Missing!!!");
                label = gc_tape_label;
            }
            std::snprintf(gc_next_tape_label, sizeof gc_next_tape_label, "%s", label.c_str());
            gui_new_tape = tape;
            if (tape != 0) gui_curr_tape = tape;
            std::snprintf(gc_tape_label, sizeof gc_tape_label, "%s", gc_next_tape_label);
            if (gfp_lis_file != nullptr) lis_write_tape_line(gfp_lis_file, gui_curr_tape, gc_tape_label);
        }
        sv.gui_last_segment = sv.gui_curr_segment;
        sv.gui_curr_segment = seg;
        gui_curr_block = static_cast<unsigned>(rw.BlockNumber);
        if (gfp_sgm_file != nullptr) {
            sgm_end_segment(gfp_sgm_file, g_blocks_in_segment);
            sgm_begin_segment(gfp_sgm_file, gui_curr_tape, compressed ? g_compr_offset : sv.gci_saveset_offset,
                              sv.gui_curr_segment, gc_tape_label);
        }
        g_blocks_in_segment = 0;
        std::memcpy(sv.gci_saveset_offset_before_lastseg, sv.gci_saveset_offset_lastseg, kOffsetLen);
        std::memcpy(sv.gci_saveset_offset_lastseg, sv.gci_saveset_offset, kOffsetLen);
        if (compressed) {
            std::memcpy(g_compr_offset_before_lastseg, g_compr_offset_lastseg, kOffsetLen);
            std::memcpy(g_compr_offset_lastseg, g_compr_offset, kOffsetLen);
        }
    }
    g_blocks_in_segment++;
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
    write_data_direct_common(&m);
    publish_checksum(L);
    read_ahead();
    publish_checksum(L);
    get_back_message_common(&m);
    WriteLog("%l5 write_data_to_VMQ: After get_back_message Segment Number = %d, gui_curr_segment = %u",
             m.un.ReadWrite.SegmentNumber, ana_state().saveset.gui_curr_segment);
    WriteLog("%l5 write_data_to_VMQ: After get_back_message Tape ID = %f, gui_curr_tape = %u", m.un.ReadWrite.TapeID,
             gui_curr_tape);
    if (m.ReplyCode == eEOM) {
        WriteLog("write_data_to_VMQ: EOM responsible process - start EOM process");
        if (L.slot != nullptr) L.slot->bEomResponcibleProcess = 1;
    }
    if (m.ReplyCode != eOK) {
        const int f = analyze_status(&m, 7, 1);
        if (f != 0 || gi_eom_error_flag != 0) {
            if (gi_eom_error_flag == 0) {
                L.szError.set("%s", m.ReplyMsg);
                WriteLog("%l0 write_data_to_VMQ: ERROR after write_data: (%s-%d)", m.ReplyMsg, f);
                L.result = f;
                return false;
            }
            // Storage problems ended the medium: the block goes once more onto the next one.
            gi_eom_error_flag = 0;
            BCK_MESSAGE r{};
            r.un.ReadWrite.pBuffer = block;
            r.bDSInterface = m.bDSInterface;
            if (L.ds) r.un.ReadWrite.NumberOfBytesRead = count;
            write_data_direct_common(&r);
            get_back_message_common(&r);
            WriteLog("%l2 write_data_to_VMQ: EOM_ERROR - repeat last Block: After get_back_message Segment Number = "
                     "%d, gui_curr_segment = %u",
                     r.un.ReadWrite.SegmentNumber, ana_state().saveset.gui_curr_segment);
            WriteLog("%l2 write_data_to_VMQ: EOM_ERROR - repeat last Block: After get_back_message Tape ID = %f, "
                     "gui_curr_tape = %u",
                     r.un.ReadWrite.TapeID, gui_curr_tape);
            if (r.ReplyCode != eOK) {
                L.szError.set("%s", r.ReplyMsg);
                WriteLog("%l0 write_data_to_VMQ: ERROR after write_data: (%s-%d)", r.ReplyMsg, f);
                L.result = f - 1;
                return false;
            }
            m = r;
        }
    }
    if (L.slot != nullptr && L.slot->bEomResponcibleProcess != 0) {
        WriteLog("write_data_to_VMQ: EOM responsible process - finish EOM process");
        L.slot->bEomResponcibleProcess = 0;
    }
    WriteLog("%l5 write_data_to_VMQ: OK after write_data: (%s-%d)", m.ReplyMsg, static_cast<int>(m.ReplyCode));
    follow_segment(m, compressed);
    return true;
}

// Runs the interpreter's analyser over confirmed (plain) or incoming (compressed)
// stream data. Returns false when the analyser's error ends the backup.
bool analyse(Loop& L, char* data, int count, uint64_t position) {
    if (count <= 0) return true;
    WriteLog("%l6 gi_interp_flag : %d", ana_state().saveset.gi_interp_flag);
    const AnalyserEntry* a = L.analyser;
    if (a == nullptr) return true;
    char msg[512] = "";
    WriteLog("%l6 before %s: %d", a->log_name, count);
    const int st = a->analyse(data, count, position, nullptr, nullptr, msg);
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

// Logs each analyser's error mode and keeps the running interpreter's.
void read_error_modes(Loop& L) {
    L.analyser = analyser_entry(ana_state().saveset.gi_interp_flag);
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

// Prints the compressed items whose out block is now confirmed and carries the rest
// to the front of the table. Each entry counts from the start of its own out block: one
// held back behind a delayed entry may have begun in a block confirmed earlier.
void print_confirmed_items(long confirmed_block, uint64_t payload) {
    if (g_walked == 0) return;
    int stop = 0;
    while (stop < g_walked && g_item_outblock[stop] <= confirmed_block) stop++;
    int printed = 0;
    while (gfp_lis_file != nullptr && printed < stop) {
        char b[kOffsetLen];
        offset_set(b, static_cast<uint64_t>(g_item_outblock[printed]) * payload);
        const bool last = printed + 1 >= kLisItems;
        const int32_t saved = last ? kItemEnd : gsta_Items[printed + 1].nBlkOffset;
        if (!last) gsta_Items[printed + 1].nBlkOffset = kItemEnd;
        const int upto =
            lis_print_compressed_items(gfp_lis_file, &g_compr_state, printed, b, g_compr_offset_lastseg,
                                       g_compr_offset_before_lastseg, ana_state().saveset.gui_curr_segment);
        if (!last) gsta_Items[printed + 1].nBlkOffset = saved;
        if (upto == printed) break;  // a delayed entry
        printed = upto;
    }
    if (printed == 0) return;
    int end = printed;
    while (end < kLisItems && gsta_Items[end].nBlkOffset != kItemEnd) end++;
    for (int k = printed; k < end; ++k) {
        gsta_Items[k - printed] = gsta_Items[k];
        g_item_outblock[k - printed] = g_item_outblock[k];
        // A tar member's entry waits for its name at its first extension header: that is
        // its own start, and the walk marks it once there, so it keeps it.
        const AnalyserEntry* a = analyser_entry(ana_state().saveset.gi_interp_flag);
        if (gsta_Items[k - printed].bDelayed && !(a != nullptr && a->delayed_item_keeps_start))
            gsta_Items[k - printed].nBlkOffset = kItemNoPosition;
    }
    for (int k = end - printed; k < end; ++k) {
        gsta_Items[k].szItemName = nullptr;
        gsta_Items[k].nBlkOffset = kItemEnd;
    }
    g_walked -= printed;
}

}  // namespace

void substitute_last5(char* c_instr, int i_last5_val) {
    const size_t len = std::strlen(c_instr);
    if (len < 5) {
        WriteLog("%l0 substitute_last5: ERROR: strlen(c_instr[%s]) < 5 !", c_instr);
        return;
    }
    std::string label(c_instr, len - 5);
    char id[16];
    std::snprintf(id, sizeof id, "%05d", i_last5_val);
    label += id;
    std::snprintf(c_instr, 128, "%s", label.c_str());
}

int write_data_to_VMQ(ZUV_SOURCE_TYPE source_type, sTHREADDATA* psThreadData, const char* c_fname, int i_blocksize,
                      uint64_t* pbiTotalSize, char* szError) {
    AnaSaveset& sv = ana_state().saveset;
    AnaStreamState& ana = ana_state().stream;
    (void)c_fname;
    Loop L{psThreadData, szError, i_blocksize, false, false};
    L.ds = psThreadData != nullptr && psThreadData->BDSInitialized != 0;
    if (i_blocksize <= kBlockHeaderSize + 16 || i_blocksize > kBlockBufferSize) {
        kx::ErrorText(szError).set("Invalid block size %d", i_blocksize);
        WriteLog("%l0 write_data_to_VMQ: %s", szError);
        return -1;
    }
    // 1. padding
    L.padding = bIsTape != 0 || !L.ds;
    WriteLog("%l5 write_data_to_VMQ: bWithPadding = (bIsTape %d) || !(bIsDS %d)", bIsTape, L.ds ? 1 : 0);
    WriteLog("%l4 write_data_to_VMQ: %s padding", L.padding ? "With" : "Without");
    // 2. checksum
    if (psThreadData != nullptr) psThreadData->lChkSum = 1;
    // 3. analyser error modes
    read_error_modes(L);
    // 4. compression
    const char level = c_GetCompressLevel();
    const bool compressed = level != '0';
    gz_stream* gz = nullptr;
    if (compressed) {
        char mode[3] = {'w', level, '\0'};
        gz = gzinitbuffer(mode, nullptr, i_blocksize);
        if (gz == nullptr) {
            WriteLog("%l0 Initialization of gz_stream failed, backup can't be continued.");
            kx::ErrorText(szError).set("Initialization of gz_stream failed, backup can't be continued.");
            return -1;
        }
    }
    // The transport copies blocks out of our buffers: never more than one buffer holds
    // (a compressed block buffer holds one block).
    vmq_set_block_buffer_size(compressed ? static_cast<std::size_t>(i_blocksize) : kBlockBufferSize);
    const long read_size = compressed ? i_blocksize : i_blocksize - kBlockHeaderSize;
    const int data_off = compressed ? 0 : kBlockHeaderSize;
    // A data store never stores the 64-byte room in front of a block, so without padding
    // the payloads of several blocks can sit back to back in one buffer (a block's room
    // overlaps the end of the one before) and the checksum of such a run goes to a helper
    // thread in one piece while the blocks are written: the sum then costs no time of its
    // own, and handing over whole runs keeps the thread switches rare.
    const bool runs = L.ds && !L.padding && !compressed;
    const long run_size = runs ? (kBlockBufferSize - kBlockHeaderSize) / read_size * read_size : read_size;
    AdlerPipe pipe(L.chk);
    if (runs) L.sum = &pipe;
    // 5. clear state
    std::memset(c_buffer, 0, sizeof c_buffer);
    lis_items_reset();
    g_walked = 0;
    g_out_sent = 0;
    lis_compr_state_init(&g_compr_state);
    ektpdWorkingState = KTPD_NOT_IN_BACKUP;
    ana.gui_number_of_dirs = 0;
    ana.gui_number_of_files = 0;
    g_blocks_in_segment = 0;
    analysers_reset_stream_state();
    // 6. label
    kx::glbv_put(std::string("gv_vmq_lbl_") + gc_device_name, gc_tape_label);
    // 7. source
    WriteLog("Use target type (FILE=0,PIPE=1,SOCKET=2,STREAM=3): %d", static_cast<int>(source_type));
    if (source_type != ZUV_STREAM && source_type != ZUV_SOCKET) {
        WriteLog("%l0 Invalid data source flag (source_type)(1)");
        BCK_MESSAGE m{};
        const int f = analyze_status(&m, 8, 0);
        if (gz != nullptr) gzclosebuffer(gz);
        if (f != 0) return f;
        return -1;
    }
    // 8. offsets
    for (char* o : {ana.gci_bytes_left, ana.gci_curr_begin_file_offset, ana.gci_curr_begin_dir_offset,
                    ana.gci_globoffset, sv.gci_saveset_offset, sv.gci_saveset_offset_lastseg,
                    sv.gci_saveset_offset_before_lastseg, g_compr_offset, g_compr_offset_lastseg,
                    g_compr_offset_before_lastseg})
        std::strcpy(o, "0");
    sv.gui_last_segment = sv.gui_curr_segment;
    ana.gui_curr_begin_dir_segment = sv.gui_curr_segment;
    ana.gui_curr_begin_file_segment = sv.gui_curr_segment;
    g_errormsg[0] = '\0';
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
    // The run being read and not yet handed to the checksum thread.
    const char* sum_at = nullptr;
    long sum_len = 0;
    auto sum_flush = [&] {
        if (L.sum != nullptr && sum_len > 0) L.sum->add(sum_at, static_cast<size_t>(sum_len));
        sum_len = 0;
    };
    int read_errno = 0;  // of the last failed read, before logging can change errno
    auto fetch = [&](int run, long at) {
        char* dst = c_buffer[run] + data_off + at;
        const long n = read_source(L, source_type, dst, read_size);
        if (n < 0) read_errno = errno;
        if (L.sum != nullptr) {
            if (sum_len == 0) sum_at = dst;
            if (n > 0) sum_len += n;
            // A full run, or the end of the stream: the run is complete.
            if (n < read_size || at + read_size >= run_size) sum_flush();
        }
        return n;
    };
    // 9. first block
    cur = fetch(i, 0);
    // 10.
    ektpdWorkingState = KTPD_IN_BACKUP;
    WriteLog("Write loop start...");

    auto read_ahead = [&] {
        next = off + read_size < run_size ? fetch(i, off + read_size) : fetch(j, 0);
        if (next < 0) {
            const int err = read_errno;
            WriteLog("%l2 funcSocket returns with error: [%d]", static_cast<int>(next));
            kx::ErrorText(g_errormsg, sizeof g_errormsg).set("%s", kx::errno_text(err != 0 ? err : EIO).c_str());
            ektpdWorkingState = KTPD_FINISHING_BACKUP;
            // The block in hand becomes the last one: an empty one, padded when padding is on.
            next = 0;
        }
    };

    // Compressed mode: sends the blocks the compressor completed in its last call.
    auto send_compressed = [&](int nbuf, bool last_call, int free_in_last, bool& ra_pending) -> bool {
        for (int k = 0; k < nbuf; ++k) {
            char* block = gzoutblock(gz, k);
            int payload = i_blocksize - kBlockHeaderSize;
            if (last_call && k == nbuf - 1) {
                // The unused tail carries the fill byte, whatever the padding switch says.
                const int used = payload - free_in_last;
                if (used > 0 && static_cast<unsigned char>(block[kBlockHeaderSize + used - 1]) == 0) fill = 0xFF;
                std::memset(block + kBlockHeaderSize + used, fill, static_cast<size_t>(free_in_last));
            }
            WriteLog("%l4 Out buffer is filled, sending data to VMQ...");
            if (k > 0) WriteLog("%l4 Sending other buffers from stack to VMQ...");
            bool ok = send_block(L, block, payload, true, [&] {
                if (ra_pending) {
                    ra_pending = false;
                    read_ahead();
                }
            });
            if (!ok) return false;
            compr_offset += static_cast<uint64_t>(payload);
            offset_set(g_compr_offset, compr_offset);
            if (psThreadData != nullptr) psThreadData->sDSPerfInfo.llBytesTransferred = static_cast<int64_t>(compr_offset);
            print_confirmed_items(g_out_sent, static_cast<uint64_t>(payload));
            g_out_sent++;
        }
        return true;
    };

    while (eof == 0) {
        // 11.
        const long n = cur;
        if (n < 0) {
            const int err = read_errno != 0 ? read_errno : EIO;
            const std::string text = kx::errno_text(err);
            kx::ErrorText(szError).set("%s", text.c_str());
            WriteLog("%l0 write_data_to_VMQ (socket error)(%s-%d)", text.c_str(), err);
            if (gz != nullptr) gzclosebuffer(gz);
            return -1;
        }
        char* const block = c_buffer[i] + off;
        char* data = block + data_off;
        // 12.
        if (L.padding && n > 0) last_byte = static_cast<signed char>(data[n - 1]);
        // 13.
        long to_write = n;
        if (n < read_size || ektpdWorkingState == KTPD_FINISHING_BACKUP) {
            if (!compressed) {
                if (L.padding) {
                    if (last_byte == 0) fill = 0xFF;
                    WriteLog("%l3 write_data_to_VMQ: EOF: fill out buffer %d up to %d with char 0x%x",
                             static_cast<int>(n), static_cast<int>(read_size), fill);
                    std::memset(data + n, fill, static_cast<size_t>(read_size - n));
                    to_write = read_size;
                } else {
                    WriteLog("%l3 write_data_to_VMQ: without block alignment!");
                }
            }
            eof = 1;
        }
        if (!compressed) {
            // 14.-23.
            if (to_write > 0) {
                const bool ok = send_block(L, block, static_cast<int>(to_write), false, [&] {
                    if (eof == 0) read_ahead();
                });
                if (!ok) break;
                if (!analyse(L, data, static_cast<int>(n), raw_offset)) break;
                raw_offset += static_cast<uint64_t>(n);
                offset_set(sv.gci_saveset_offset, raw_offset);
                if (psThreadData != nullptr)
                    psThreadData->sDSPerfInfo.llBytesTransferred = static_cast<int64_t>(raw_offset);
            }
        } else {
            // Analyse before compressing; the item walk flushes at every item start.
            if (!analyse(L, data, static_cast<int>(n), raw_offset)) break;
            raw_offset += static_cast<uint64_t>(n);
            offset_set(sv.gci_saveset_offset, raw_offset);
            bool ra_pending = eof == 0;
            long consumed = 0;
            bool failed = false;
            int free_bytes = 0;
            for (; g_walked < kLisItems && gsta_Items[g_walked].nBlkOffset != kItemEnd && !failed; ++g_walked) {
                Item_Info& e = gsta_Items[g_walked];
                g_item_outblock[g_walked] = g_out_sent;
                if (e.nBlkOffset == kItemNoPosition) continue;
                if (e.szItemName != nullptr)
                    WriteLog("%l4 Processing item [%s], start block offset [%d]", e.szItemName, e.nBlkOffset);
                else
                    WriteLog("%l4 Processing item with delayed printing of name, start block offset [%d]",
                             e.nBlkOffset);
                long upto = e.nBlkOffset < consumed ? consumed : (e.nBlkOffset > n ? n : e.nBlkOffset);
                int rc = gzwritebuffer(gz, data + consumed, static_cast<int>(upto - consumed), &free_bytes);
                // The blocks of one call must go out before the next call reuses them.
                if (rc >= 0 && !send_compressed(gz->nBuf, false, free_bytes, ra_pending)) {
                    failed = true;
                    break;
                }
                if (rc >= 0) rc = gzflushbuffer(gz, Z_FULL_FLUSH, &free_bytes);
                if (rc != 0) {
                    int errnum = 0;
                    const char* msg = gzerrorbuffer(gz, &errnum);
                    WriteLog("%l0 Error durring compression buffer[%s]", msg);
                    kx::ErrorText(szError).set("%s", msg);
                    gzclosebuffer(gz);
                    return rc < 0 ? rc : -1;
                }
                if (!send_compressed(gz->nBuf, false, free_bytes, ra_pending)) {
                    failed = true;
                    break;
                }
                g_item_outblock[g_walked] = g_out_sent;
                std::snprintf(e.ciComprOffset, sizeof e.ciComprOffset, "%d", i_blocksize - kBlockHeaderSize - free_bytes);
                WriteLog("%l4 Start offset in compressed block [%s]", e.ciComprOffset);
                consumed = upto;
            }
            if (failed) break;
            if (n - consumed > 0) {
                const int rc = gzwritebuffer(gz, data + consumed, static_cast<int>(n - consumed), &free_bytes);
                if (rc < 0) {
                    int errnum = 0;
                    const char* msg = gzerrorbuffer(gz, &errnum);
                    WriteLog("%l0 Error durring compression buffer[%s]", msg);
                    kx::ErrorText(szError).set("%s", msg);
                    gzclosebuffer(gz);
                    return rc;
                }
                if (!send_compressed(gz->nBuf, false, free_bytes, ra_pending)) break;
            }
            if (eof != 0) {
                WriteLog("%l4 Final flushing of outbuffer bcs EOF...");
                const int rc = gzflushbuffer(gz, Z_FINISH, &free_bytes);
                if (rc != 0) {
                    int errnum = 0;
                    const char* msg = gzerrorbuffer(gz, &errnum);
                    WriteLog("%l0 Error durring compression buffer[%s]", msg);
                    kx::ErrorText(szError).set("%s", msg);
                    gzclosebuffer(gz);
                    return rc < 0 ? rc : -1;
                }
                if (!send_compressed(gz->nBuf, true, free_bytes, ra_pending)) break;
            } else {
                WriteLog("%l4 Retrieving next block of data from client...");
                if (ra_pending) read_ahead();
            }
        }
        cur = next;
        if (off + read_size < run_size) {
            off += read_size;
            continue;
        }
        off = 0;
        // 24.
        WriteLog("%l5 Switch i_i[%d] <==> i_j[%d]", i, j);
        i = 1 - i;
        j = 1 - j;
    }
    if (L.sum != nullptr) {
        sum_flush();
        L.chk = L.sum->sum();
        L.sum = nullptr;
    }
    // 25.
    WriteLog("Write loop finished. Writing last block");
    WriteLog("%l5 after while (!i_eof_flag)");
    if (gfp_sgm_file != nullptr) sgm_end_segment(gfp_sgm_file, g_blocks_in_segment);
    // 26.
    if (gfp_lis_file != nullptr) {
        // An archive without its end marker leaves its analyser's last item open.
        if (!compressed) ana_end_stream(raw_offset);
        if (compressed) {
            if (g_walked > 0 || std::strcmp(ana.gci_curr_begin_file_offset, "0") != 0 || raw_offset > 0) {
                if (ana.gui_number_of_files + ana.gui_number_of_dirs > 0)
                    lis_write_pair_end(gfp_lis_file,
                                       sub_offset(sv.gci_saveset_offset, ana.gci_curr_begin_file_offset).c_str(),
                                       sub_offset(g_compr_offset, g_compr_offset_lastseg).c_str());
            }
        } else if (gi_LIS_WITH_FILE_OFFSET == 0 && analyser_caller_ends_last_item(sv.gi_interp_flag) &&
                   ana.gui_number_of_files + ana.gui_number_of_dirs > 0) {
            lis_write_item_end(gfp_lis_file,
                               sub_offset(sv.gci_saveset_offset, ana.gci_curr_begin_file_offset).c_str());
        }
    }
    // 27.
    if (pbiTotalSize != nullptr) *pbiTotalSize = L.total;
    if (psThreadData != nullptr) psThreadData->lChkSum = static_cast<int64_t>(L.chk);
    if (gz != nullptr) gzclosebuffer(gz);
    // 28.
    WriteLog("%l5 before writing READY in kgv");
    kx::glbv_put(std::string("gv_") + "vmq_eom_" + gc_device_name, "READY");
    int result = L.result;
    WriteLog("%l5 after writing READY in kgv, will return %d", result);
    // 29.
    if (ektpdWorkingState == KTPD_FINISHING_BACKUP) {
        if (g_errormsg[0] != '\0') {
            kx::ErrorText(szError).set("553 %s Failed. %s\r\n", "STOR", g_errormsg);
        } else {
            kx::ErrorText(szError).append(kAborted);
        }
        result -= 1;
        WriteLog("%s - returning %d", szError, result);
    }
    return result;
}

int ktpd_vmq_stor_i(sTHREADDATA* spThreadData, const char* cpArgIn, char* szError) {
    AnaSaveset& sv = ana_state().saveset;
    AnaStreamState& ana = ana_state().stream;
    szError[0] = '\0';
    WriteLog("%l4 ktpd_vmq_stor_i: (IN) arglen2 = %d, argstr [%s]", static_cast<int>(std::strlen(cpArgIn)),
             ktpd_one_line(cpArgIn).c_str());
    ktpd_reset_transfer_state();
    gc_operation = 0;
    char arg[2000];
    std::snprintf(arg, sizeof arg, "%s", cpArgIn);
    BCK_MESSAGE req{};
    // 2. saveset name; COM transfers
    const char* f = vmq_strtok(arg, ':');
    std::string name = f != nullptr ? f : "";
    if (bVmqLoggedIn == 0 && name.rfind("COM_", 0) == 0) {
        const int st = ktpd_vmq_com_i("STOR", arg, spThreadData);
        WriteLog("%l2 ktpd_vmq_stor_i: COM section - i_comcall_status = %d", st);
        return st;
    }
    ktpd_take_saveset_name(name.c_str(), &req, spThreadData);
    // 3. fields 2 to 7
    const char* info = vmq_strtok(nullptr, ':');
    if (info != nullptr) {
        std::snprintf(req.un.OpenClose.SavesetInfo, sizeof req.un.OpenClose.SavesetInfo, "%s", info);
        if (std::strstr(info, "MS SQL Server") != nullptr) WriteLog("ktpd_vmq_stor_i: backup type %s", info);
    }
    const char* interp = info != nullptr ? vmq_strtok(nullptr, ':') : nullptr;
    if (interp == nullptr) {
        WriteLog("%l0 ERROR: Could not get the interpreter (c_interp)!");
        kx::ErrorText(szError).set("ERROR: Could not get the interpreter (c_interp)!");
        return -1;
    }
    std::snprintf(gc_interpreter, sizeof gc_interpreter, "%s", interp);
    for (char* p = gc_interpreter; *p != '\0'; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    const AnalyserEntry* interpreter = interpreter_entry(gc_interpreter);
    if (interpreter == nullptr) {
        WriteLog("%l2 Unknown interpreter [%s] set to 'none'", gc_interpreter);
        interpreter = interpreter_entry(kInterpNone);
    }
    sv.gi_interp_flag = interpreter->kind;
    bWriteLisSgmhdrTrlDmpFiles = interpreter->side_files ? 1 : 0;
    const char* tape = vmq_strtok(nullptr, ':');
    int tape_id = tape != nullptr ? std::atoi(tape) : 0;
    req.un.OpenClose.Id = tape_id;
    const char* label = tape != nullptr ? vmq_strtok(nullptr, ':') : nullptr;
    std::snprintf(gc_tape_label, sizeof gc_tape_label, "%s", label != nullptr ? label : "KTPDLABEL");
    std::snprintf(req.un.OpenClose.TapeLabel, sizeof req.un.OpenClose.TapeLabel, "%s", gc_tape_label);
    const char* sockbuf = label != nullptr ? vmq_strtok(nullptr, ':') : nullptr;
    const char* dump = sockbuf != nullptr ? vmq_strtok(nullptr, ':') : nullptr;
    if (dump != nullptr) gi_dump_flag = std::strcmp(dump, "DUMP") == 0 ? 1 : 0;
    // Client names become file names: refused before anything is created.
    {
        char lis_dir[128] = "";
        lis_get_directory(lis_dir, sizeof lis_dir);
        std::string why = ktpd_check_name("saveset name", name, lis_dir);
        if (why.empty()) why = ktpd_check_name("label", gc_tape_label, "", true);
        if (!why.empty()) {
            WriteLog("%l0 ktpd_vmq_stor_i: %s", why.c_str());
            kx::ErrorText(szError).set("%s", why.c_str());
            return -1;
        }
    }
    // 4. dump file
    FILE* dump_file = nullptr;
    if (gi_dump_flag != 0) {
        dump_file = ktpd_open_dump_file();
        WriteLog(dump_file != nullptr ? "%l5 Dump file opened" : "%l5 Dump file not opened");
    } else {
        WriteLog("%l5 Dump file not opened");
    }
    // 5. listing directory and names
    req.un.OpenClose.Mode = WRITE;
    char dir[128] = "";
    lis_get_directory(dir, sizeof dir);
    LIS_FILE_NAMES names{};
    lis_file_names(dir, name.c_str(), &names);
    // A backup to a data store writes its side files under work names, renamed with the
    // saveset when it completes: a failed or killed backup leaves the files of an earlier
    // saveset of the name as they were. (A media server keeps the failed saveset, which
    // the listing of the failed backup then describes.)
    LIS_FILE_NAMES work_names{};
    lis_work_file_names(dir, name.c_str(), &work_names);
    // 6. data store values
    const bool ds = spThreadData != nullptr && spThreadData->BDSInitialized != 0;
    req.bDSInterface = spThreadData != nullptr ? spThreadData->BDSInitialized : 0;
    if (ds) {
        DSSavesetStruct* p = DSSavesetStructPtr();
        p->sSavesetInfo.iInfoFile = interpreter->side_files ? 1 : 0;
        std::snprintf(p->sSavesetInfo.szSvsFormat, sizeof p->sSavesetInfo.szSvsFormat, "%.9s", gc_interpreter);
        std::snprintf(p->sSavesetInfo.szVersion, sizeof p->sSavesetInfo.szVersion, "%s", KTPD_BUILD_VERSION);
        spThreadData->sDSPerfInfo.iStatus = TH_BACKUP;
        spThreadData->sDSPerfInfo.llBytesTransferred = 0;
        spThreadData->sDSPerfInfo.StartTime = std::time(nullptr);
        DSInfoStruct* ch = DSInfoStructPtr();
        std::snprintf(spThreadData->sDSPerfInfo.szDataStoreName, sizeof spThreadData->sDSPerfInfo.szDataStoreName,
                      "%s", ch != nullptr ? ch->szDeviceName : "");
        p->iBlockSize = kDsBlockSize;
        spThreadData->iVMQBlockSize = kDsBlockSize;
    }
    if (spThreadData != nullptr && block_larger_than_medium(ds, spThreadData->iVMQBlockSize, szError)) {
        if (dump_file != nullptr) std::fclose(dump_file);
        return -1;
    }
    // 7. open
    req.iVmqRetry = spThreadData != nullptr ? spThreadData->iVmqRetry : 0;
    open_saveset_common(&req);
    if (req.ReplyCode == eFAILURE) {
        kx::ErrorText(szError).set("%s", req.ReplyMsg);
        if (dump_file != nullptr) std::fclose(dump_file);
        return -1;
    }
    // 8. block size; a reply without one leaves the block size of the login in force.
    int block_size = req.un.OpenClose.BlockSize;
    if (block_size <= 0 && spThreadData != nullptr && spThreadData->iVMQBlockSize > 0) {
        WriteLog("%l2 ktpd_vmq_stor_i: open reply without block size, keeping %d", spThreadData->iVMQBlockSize);
        block_size = spThreadData->iVMQBlockSize;
    }
    if (spThreadData != nullptr) spThreadData->iVMQBlockSize = block_size;
    gi_init_blocksize = block_size;
    if (block_larger_than_medium(ds, block_size, szError)) {
        BCK_MESSAGE close{};
        close.un.OpenClose.Mode = WRITE;
        close.bDSInterface = req.bDSInterface;
        if (req.bDSInterface != 0) ds_fail_saveset();
        std::snprintf(close.un.OpenClose.SavesetInfo, sizeof close.un.OpenClose.SavesetInfo, "%s", "aborted=yes");
        close_saveset_common(&close);
        if (dump_file != nullptr) std::fclose(dump_file);
        return -1;
    }
    // 9./10. real medium and segment
    int real_id;
    unsigned segment;
    if (ds) {
        real_id = static_cast<int>(req.un.OpenClose.Id);
        segment = static_cast<unsigned>(real_id);
    } else {
        int32_t two[2];
        std::memcpy(two, &req.un.OpenClose.Id, sizeof two);
        real_id = two[0];
        segment = static_cast<unsigned>(two[1]);
    }
    if (real_id != tape_id) {
        WriteLog("ktpd_vmq_stor_i: TapeID check: Real is %d, Command is %d, Label = %s", real_id, tape_id,
                 gc_tape_label);
        substitute_last5(gc_tape_label, real_id);
        tape_id = real_id;
        WriteLog("ktpd_vmq_stor_i: TapeID check: Real is %d, Corrected is %d, Corr. Label = %s", real_id, tape_id,
                 gc_tape_label);
    }
    // 11.
    kx::glbv_put(std::string("gv_vmq_lbl_") + gc_device_name, gc_tape_label);
    // 13. side files
    LIS_SIDE_FILES files{};
    int result = 0;
    // The name's lock is held from the open: work files of the name are left by
    // backups that were killed.
    if (req.bDSInterface != 0) lis_remove_side_files(&work_names);
    const LIS_FILE_NAMES& side_names = req.bDSInterface != 0 ? work_names : names;
    if (bWriteLisSgmhdrTrlDmpFiles != 0) {
        const int which = lis_open_side_files(&side_names, &files);
        if (which != 0) {
            static const char* const kWhat[] = {"", "List", "Head", "Trail", "Segment"};
            const int st = analyze_status(&req, which == 4 ? 28 : 29, 0);
            // A saveset must not stay open behind a failed backup: abort it, then report.
            kx::ErrorText(szError).set("Fopen Error - Cannot Open the %s file for write", kWhat[which]);
            lis_close_side_files(&files);
            if (req.bDSInterface != 0) lis_remove_side_files(&work_names);
            BCK_MESSAGE close{};
            close.un.OpenClose.Mode = WRITE;
            close.bDSInterface = req.bDSInterface;
            std::snprintf(close.un.OpenClose.SavesetInfo, sizeof close.un.OpenClose.SavesetInfo, "%s",
                          "aborted=yes");
            if (req.bDSInterface != 0) ds_fail_saveset();
            close_saveset_common(&close);
            if (req.bDSInterface != 0) ds_discard_saveset(DSSavesetStructPtr());
            if (dump_file != nullptr) std::fclose(dump_file);
            WriteLog("%l0 ktpd_vmq_stor_i: %s", szError);
            return st != 0 ? st : -1;
        }
    } else {
        WriteLog("ktpd_vmq_stor_i: LIS creation avoided");
        WriteLog("ktpd_vmq_stor_i: HDR creation avoided");
        WriteLog("ktpd_vmq_stor_i: TRL creation avoided");
        WriteLog("ktpd_vmq_stor_i: DAT creation avoided");
    }
    gfp_lis_file = files.fLis;
    gfp_sgm_file = files.fDat;
    // The analysers write their listing lines, MTF header and trailer blocks and the
    // dump copy straight into the same side files.
    sv.F_list_file = files.fLis;
    sv.F_head_file = files.fHdr;
    sv.F_trl_file = files.fTrl;
    sv.F_dump_file = dump_file;
    // 14.
    sv.gui_curr_segment = segment;
    gui_curr_tape = static_cast<unsigned>(tape_id);
    gui_new_tape = static_cast<unsigned>(tape_id);
    if (gfp_sgm_file != nullptr) {
        sgm_write_header(gfp_sgm_file, name.c_str(), gui_curr_tape, sv.gui_curr_segment, block_size);
        sgm_begin_segment(gfp_sgm_file, gui_curr_tape, "0", sv.gui_curr_segment, gc_tape_label);
    }
    if (gfp_lis_file != nullptr)
        lis_write_header(gfp_lis_file, gui_curr_tape, gc_tape_label, gc_interpreter, KTPD_BUILD_VERSION,
                         gi_LIS_WITH_FILE_OFFSET);
    // 15.
    const int64_t start_ms = kx::clock_monotonic_ms();
    uint64_t total = 0;
    result = write_data_to_VMQ(ZUV_STREAM, spThreadData, "", block_size, &total, szError);
    // 16.
    size_t len = std::strlen(szError);
    if (len > 0 && szError[len - 1] == '\n') szError[--len] = '\0';
    if (len > 0 && szError[len - 1] == '\r') szError[--len] = '\0';
    if (spThreadData != nullptr) std::snprintf(spThreadData->szReply, sizeof spThreadData->szReply, "%s", szError);
    // 17.
    const double elapsed = static_cast<double>(kx::clock_monotonic_ms() - start_ms) / 1000.0;
    double throughput = 0;
    if (total > 0 && elapsed > 0) throughput = static_cast<double>(total) / 1073741824.0 / elapsed * 3600.0;
    const std::string last_file = sub_offset(sv.gci_saveset_offset, ana.gci_curr_begin_file_offset);
    const std::string last_dir = sub_offset(sv.gci_saveset_offset, ana.gci_curr_begin_dir_offset);
    // 18. close
    BCK_MESSAGE close{};
    close.un.OpenClose.Mode = WRITE;
    close.bDSInterface = req.bDSInterface;
    if (spThreadData != nullptr)
        fillInfoTrailer(spThreadData, sv.gci_saveset_offset, ana.gui_number_of_dirs, ana.gui_number_of_files,
                        throughput, result, szError);
    char info_text[1024] = "";
    CmInfo_prepareInfoString(info_text, sizeof info_text);
    CmInfo_delete();
    std::snprintf(close.un.OpenClose.SavesetInfo, sizeof close.un.OpenClose.SavesetInfo, "%.1023s", info_text);
    // A saveset whose side files are incomplete cannot be restored as it was backed up.
    auto check_side_files = [&]() {
        int err = 0;
        const char* what = unwritten_side_file(files, &err);
        if (what == nullptr || result != 0) return;
        kx::ErrorText(szError).set("Cannot write the %s file: %s", what, std::strerror(err));
        WriteLog("%l0 ktpd_vmq_stor_i: %s", szError);
        result = -1;
    };
    // Known before the close, so that a store can drop the object instead of ending it.
    check_side_files();
    if (result != 0 && req.bDSInterface != 0) ds_fail_saveset();
    close_saveset_common(&close);
    if (close.ReplyCode != eOK) {
        WriteLog("%l0 ktpd_vmq_stor_i: ERROR after close_saveset_in_VMQ %s", close.ReplyMsg);
        kx::ErrorText(szError).add_reason(close.ReplyMsg);
        result = -1;
    }
    check_side_files();
    // 19. listing trailer
    LIS_TRAILER t{};
    t.cpTotal = sv.gci_saveset_offset;
    t.cpLastFileOffset = last_file.c_str();
    t.cpLastDirOffset = last_dir.c_str();
    t.iDirs = static_cast<int>(ana.gui_number_of_dirs);
    t.iFiles = static_cast<int>(ana.gui_number_of_files);
    t.dThroughput = throughput;
    t.llTotalSize = close.un.OpenClose.llTotalSize;
    t.llStoredSize = close.un.OpenClose.llStoredSize;
    t.ulChecksum = spThreadData != nullptr ? static_cast<unsigned long>(spThreadData->lChkSum) : 1UL;
    // Any failure is recorded, not only -1: a listing must never look complete for a broken saveset.
    t.cpError = result != 0 ? szError : nullptr;
    char trailer[20000];
    lis_format_trailer(&t, trailer, sizeof trailer);
    WriteLog("%s", trailer);
    if (gfp_lis_file != nullptr) lis_write_trailer(gfp_lis_file, trailer);
    check_side_files();
    // 20.
    sv.F_list_file = nullptr;
    sv.F_head_file = nullptr;
    sv.F_trl_file = nullptr;
    sv.F_dump_file = nullptr;
    lis_close_side_files(&files);
    gfp_lis_file = nullptr;
    gfp_sgm_file = nullptr;
    if (dump_file != nullptr) std::fclose(dump_file);
    WriteLog("%l5 after closing the 4 files");
    if (spThreadData != nullptr) spThreadData->sDSPerfInfo.iStatus = TH_IDLE;
    // 21. tape trailer
    BCK_MESSAGE tt{};
    tt.un.TapeTrailer.TapeID = 0;
    std::strcpy(tt.un.TapeTrailer.TapeLabel, "      ");
    tt.un.TapeTrailer.EOMFlag = fFALSE;
    tt.un.TapeTrailer.EMRGFlag = bFALSE;
    tt.bDSInterface = req.bDSInterface;
    // A failed backup to a data store leaves no saveset behind (and an earlier one of
    // the name in place); the media server records the failure in its own trailer.
    if (result != 0 && req.bDSInterface != 0) ds_discard_saveset(DSSavesetStructPtr());
    write_tape_trailer_common(&tt);
    if (result == 0 && tt.ReplyCode != eOK) {
        if (std::strncmp(tt.ReplyMsg, kMoreSaves, 61) == 0) {
            WriteLog("%l5 ktpd_vmq_stor_i: OK after write_tape_trailer_to_VMQ");
        } else {
            kx::ErrorText(szError).add_reason(tt.ReplyMsg);
            result = -1;
            WriteLog("%l0 ktpd_vmq_stor_i: ERR after write_tape_trailer_to_VMQ");
        }
    }
    if (req.bDSInterface != 0) {
        // The side files take their names with the saveset, or go with the failed backup.
        const int err = result == 0 && bWriteLisSgmhdrTrlDmpFiles != 0 ? lis_publish_side_files(&work_names, &names) : 0;
        if (err != 0) {
            kx::ErrorText(szError).set("Cannot name the side files of saveset [%s]: %s", name.c_str(), std::strerror(err));
            WriteLog("%l0 ktpd_vmq_stor_i: %s", szError);
            result = -1;
        }
        if (result != 0) lis_remove_side_files(&work_names);
    }
    WriteLog("ktpd_vmq_stor_i: return [%d]: [%s]", result, szError);
    return result;
}

FILE* ktpd_open_dump_file() {
    // The log directory, as the log writer reads it: a directory of the service, where a
    // client's files never lie (the working directory may be a transfer work directory).
    const std::string ini = szGetFullPathForIniFile("KTPD_INI");
    const std::string dir = szGetStringFromIniFile("KTPD_Logging", "Log_Directory", "", ini.c_str());
    if (dir.empty()) {
        WriteLog("%l0 Dump file: no log directory");
        return nullptr;
    }
    const std::string path = dir + "/ktpd.dmp";
    FILE* f = create_own_file(path, 0600);
    if (f == nullptr) WriteLog("%l0 Dump file %s: %s", path.c_str(), std::strerror(errno));
    return f;
}
