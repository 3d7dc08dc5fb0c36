#include "ktpd/records/block_constants.hpp"
#include "ktpd/io/restore_reader.hpp"
#include "ktpd/io/transfer_context.hpp"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ktpd/datastore/ds_interface.hpp"
#include "common/text_util.hpp"
#include "common/error_text.hpp"
#include "common/decimal_string.hpp"
#include "common/glbv.hpp"
#include "ktpd/io/adler_pipe.hpp"
#include "ktpd/io/gzbuffer.hpp"
#include "ktpd/listing/lis_file.hpp"
#include "ktpd/mediaserver/media_change.hpp"
#include "ktpd/mediaserver/vmq_interface_lib.hpp"
#include "ktpd/mediaserver/vmq_session.hpp"
#include "ktpd/records/ktpd_settings.hpp"
#include "common/write_log.hpp"

namespace {


struct SlotMeta {
    int segment;
    int block;
    unsigned tape;
    int bytes;
    int eof;
};

void strip_line(char* line) {
    size_t n = std::strlen(line);
    while (n > 0 && (line[n - 1] == ' ' || line[n - 1] == '\r' || line[n - 1] == '\n')) line[--n] = '\0';
}

// A whole restore: no sub-selection file and no range, so every byte passes the filter.
bool full_restore(const RestoreContext& rc) {
    if (rc.reader.g_ssl != nullptr || std::strcmp(rc.gci_file_offset_1, "0") != 0 ||
        std::strcmp(rc.gci_file_offset_2, "0") != 0)
        return false;
    WriteLog("%l6 Full Restore");
    return true;
}

// The output of one call to the client, summed as it goes out; whatever way the call
// ends, its checksum is back in the restore's running checksum and the slot.
struct CallOutput {
    uLong* total = nullptr;
    sTHREADDATA* slot = nullptr;
    std::unique_ptr<SummedOutput> out;  // none without a client stream
    uLong value() {
        if (out) *total = out->sum();
        return *total;
    }
    ~CallOutput() {
        if (!out) return;
        out->flush();
        if (slot != nullptr) slot->lChkSum = static_cast<int64_t>(value());
    }
};

// Per-call state of the reader.
struct Call {
    explicit Call(TransferContext& context)
        : rc(*context.restore),
          ana(context.ana),
          mc(context.media),
          store(context.store),
          session(*context.session),
          rd(rc.reader) {}
    RestoreContext& rc;
    AnaState& ana;
    MediaChangeState& mc;
    DsTransferState& store;
    const VmqSession& session;
    RestoreReaderState& rd;
    sTHREADDATA* slot = nullptr;
    kx::ErrorText szError{nullptr, 0};
    int B = 0;
    int F = 0;
    bool ds = false;
    bool ms_device = false;  // a tape or a media-server disk
    bool ms_disk = false;
    long nblocks = 0;
    int result = 0;
    uint64_t written = 0;
    int last_written = 0;
    int last_payload = 0;  // payload of the block processed last, padding stripped
    bool target_failed = false;
    SlotMeta meta[kMaxBlockSlots] = {};
    // Work buffers, each fully written before it is read: never zero-filled, so the
    // pages a restore does not use (no filter, no analyser, no decompression) are
    // never touched.
    std::unique_ptr<char[]> filter_buf;
    std::unique_ptr<char[]> out_buf;
    std::unique_ptr<char[]> dec_buf;
    BCK_MESSAGE m{};
    bool two_slots = false;
    // The last move of this call and the output count at that time: moving to the same
    // place again without having written anything means the selection does not match the
    // saveset's segments, and repeating the move would never end.
    long last_skip = -1;
    uint64_t written_at_move = 0;
    CallOutput chk;
    RestoreBlockSink* sink = nullptr;  // where blocks go instead of the target
    std::string saveset;               // the saveset being restored ("" when not known)
    char* slot_data(int k) { return rd.slots->bytes + static_cast<size_t>(k) * rd.slot_size; }
    // Ends the call with this result.
    bool fail(int r) {
        result = r;
        return false;
    }
};

// What a reason concerns: the saveset and the device it is read from (keys masked).
std::string concerns(const Call& c) {
    char device[512] = "";
    if (c.slot != nullptr) DSMaskDeviceName(c.slot->szDeviceName, device, sizeof device);
    if (c.saveset.empty() && device[0] == '\0') return "";
    return " (saveset [" + c.saveset + "], device [" + device + "])";
}

bool bounded(const Call& c) { return c.nblocks != 0; }

// A write to the target has failed: false, the call ends with the result set.
bool target_write_failed(Call& c) {
    const uint64_t sent = c.chk.out ? c.chk.out->sent() : 0;
    WriteLog("%l5 Wrote %llu items from %llu", static_cast<unsigned long long>(sent),
             static_cast<unsigned long long>(c.written));
    const int err = c.chk.out && c.chk.out->error() != 0 ? c.chk.out->error() : EPIPE;
    const int j = analyze_status(&c.m, 10, 0);
    // A restore whose data did not reach the client must never count as done.
    c.szError.set("Write to client failed after %llu bytes: %s", static_cast<unsigned long long>(sent),
                  kx::errno_text(err).c_str());
    WriteLog("%l5 i_return_flag=%d", j);
    WriteLog("read_data_from_VMQ: adler32:%lu", static_cast<unsigned long>(c.chk.value()));
    c.result = j != 0 ? j : -1;
    return false;
}

// Before a read changes the filling slot, the bytes held from it go to the target.
bool release_fill_slot(Call& c) {
    if (!c.chk.out || c.chk.out->release(c.slot_data(c.rd.iFill), c.rd.slot_size)) return true;
    return target_write_failed(c);
}

// Writes bytes to the target (descriptor 3); false ends the call with the result set.
// Bytes in a slot of the ring (in_slot) may go out later, with the next blocks, since
// the slot is not read into before the output is done with them (release_fill_slot).
bool write_out(Call& c, const char* data, int n, bool in_slot = false) {
    if (n <= 0) return true;
    c.written += static_cast<uint64_t>(n);
    c.last_written = n;
    WriteLog("%l5 After FlatFiles: i_amount_to_write %d", n);
    const bool hold = in_slot && c.rd.slot_count > 3;
    const bool taken = c.chk.out && (hold ? c.chk.out->hold(data, static_cast<size_t>(n))
                                          : c.chk.out->add(data, static_cast<size_t>(n)));
    if (c.slot != nullptr && c.chk.out) c.slot->lChkSum = static_cast<int64_t>(c.chk.out->done());
    if (!taken) return target_write_failed(c);
    WriteLog("%l6 Wrote %d items", n);
    if (c.slot != nullptr) c.slot->sDSPerfInfo.llBytesTransferred += n;
    return true;
}

// Passes n bytes through FlatFiles (cpio) or as they are, then writes them; in_slot:
// the bytes lie in a block slot.
bool pass_on(Call& c, char* data, int n, bool in_slot = false) {
    AnaSaveset& sv = c.ana.saveset;
    int to_write = n;
    char* out = data;
    if (analyser_passes_restore(sv.gi_interp_flag)) {
        FlatFiles(c.ana, data, n, c.out_buf.get(), &to_write);
        out = c.out_buf.get();
    }
    if (to_write < n && sv.gi_cpio_stop_flag != 0) {
        c.szError.append("Data Synchronization lost - Restore terminating");
        c.result -= 1;
        WriteLog("%l0 read_data_from_VMQ: szError = %s, i_return_flag = %d", c.szError, c.result);
    }
    return write_out(c, out, to_write, in_slot && out == data);
}

// Inflates the compressed bytes waiting in the input buffer and passes on all they
// give. The kept bytes of a block are inflated as soon as they are kept, never held back
// for a later block: a range ends at the point where the writer restarted the
// compression for the next item, so its bytes give the whole item without the bytes that
// follow, and no later block (an empty end-of-saveset read, a block outside the
// selection, the end of the chunk) is needed to release them.
bool inflate_waiting(Call& c) {
    RestoreReaderState& rd = c.rd;
    for (;;) {
        const int r = gzreadbuffer(rd.pstrStream.get(), c.dec_buf.get(), c.F, &rd.nBufferAvailSize);
        if (r < 0) {
            int errnum = 0;
            const char* msg = gzerrorbuffer(rd.pstrStream.get(), &errnum);
            WriteLog("%l0 Error during decompressing data [%s]", msg);
            c.szError.set("Decompressing the stored data failed: %s%s", msg, concerns(c).c_str());
            c.result = -1;
            return false;
        }
        if (r == 0) return true;
        if (!pass_on(c, c.dec_buf.get(), r)) return false;
        // Less than asked for: inflate has taken all it was given.
        if (r < c.F && rd.nBufferAvailSize == 0) return true;
    }
}

bool decompress(Call& c, char* kept_data, int kept) {
    RestoreReaderState& rd = c.rd;
    if (rd.bFirstBlock != 0) {
        rd.nBufferAvailSize = 0;
        rd.bFirstBlock = 0;
    }
    const size_t need = static_cast<size_t>(rd.nBufferAvailSize) + static_cast<size_t>(kept);
    if (need > rd.c_InCompressBuffer.size()) rd.c_InCompressBuffer.resize(need);
    std::memcpy(rd.c_InCompressBuffer.data() + rd.nBufferAvailSize, kept_data, static_cast<size_t>(kept));
    rd.pstrStream->inbuf = rd.c_InCompressBuffer.data();
    rd.nBufferAvailSize += kept;
    rd.pstrStream->nBufferSize = c.F;
    WriteLog("%l4 Starting loop of decompressing out buffer...");
    if (!inflate_waiting(c)) return false;
    rd.bLastBlock = 1;
    return true;
}

// Step 4: one block of the processing slot. false ends the call.
bool process_slot(Call& c) {
    SlotMeta& sm = c.meta[c.rd.iProcess];
    char* slot = c.slot_data(c.rd.iProcess);
    int bytes = sm.bytes;
    const int eofl = sm.eof;
    if (eofl != 0)
        WriteLog(c.ds ? "read_data_from_VMQ: i_eof_flag = %d: End of file (EOF) during read from Datastore or DeDup!"
                      : "read_data_from_VMQ: i_eof_flag = %d: End of file (EOF)!",
                 eofl);
    if (eofl == 1) {
        const unsigned char v = static_cast<unsigned char>(slot[c.B - 1]);
        const int before = bytes;
        while ((v == 0x00 || v == 0xFF) && bytes > kBlockHeaderSize && static_cast<unsigned char>(slot[bytes - 1]) == v) bytes--;
        WriteLog("read_data_from_VMQ: EOF: Stripped %d padding bytes from buffer results in %d bytes", before - bytes,
                 bytes);
        sm.bytes = bytes;
    }
    c.last_payload = bytes - kBlockHeaderSize;
    if (c.sink != nullptr) {
        // The block goes to the caller's sink (the listing of SITE LIST), never to a target.
        c.sink->block(sm.tape, static_cast<unsigned>(sm.segment), slot + kBlockHeaderSize, bytes > kBlockHeaderSize ? bytes - kBlockHeaderSize : 0,
                      &c.result);
        return true;
    }
    int consumed = 0;
    if (c.rd.i_consumed == 0) {
        if (bytes < kBlockHeaderSize) {
            WriteLog("%l0 read_data_from_VMQ: WARNING: i_amount = 0 due to i_numtowrite = %d - should never happen!",
                     bytes);
            c.rd.i_amount = 0;
        } else {
            c.rd.i_amount = bytes - kBlockHeaderSize;
        }
    } else {
        consumed = c.rd.i_consumed;
    }
    int kept = 0;
    char* kept_data = c.filter_buf.get();
    const bool whole = full_restore(c.rc);
    if (whole) {
        // Every byte passes, straight from the slot.
        kept = c.rd.i_amount;
        kept_data = slot + kBlockHeaderSize + consumed;
    } else {
        vRestoreFilter(c.rc, slot + kBlockHeaderSize + consumed, c.rd.i_amount, c.filter_buf.get(), &kept);
    }
    c.rd.i_consumed = 0;
    WriteLog("%l5 After RestoreFilter, Amount=%d, gi_flat_flag=%d", kept, c.ana.saveset.gi_flat_flag);
    if (kept == 0) {
        const long long t = offset_signed(c.rc.gci_file_offset_1);
        const long long p = offset_signed(c.rc.gci_offset_low);
        c.rd.g_move_tape = p + c.F < t;
        WriteLog("%l4 (i_amount_after_rf == 0) && (ullOffset1 %llu > ullCurrSVSPos %llu + %d) -> set bMoveTape %d",
                 static_cast<unsigned long long>(t), static_cast<unsigned long long>(p), c.F, c.rd.g_move_tape ? 1 : 0);
        return true;
    }
    if (c.rd.pstrStream == nullptr) return pass_on(c, kept_data, kept, whole);
    return decompress(c, kept_data, kept);
}

// Step 5: completes the outstanding read into the filling slot.
bool complete_read(Call& c) {
    bool first = true;
    for (;;) {
        if (!first) {
            WriteLog("%l3 Retry read_data_common()");
            if (!release_fill_slot(c)) return false;
            c.m.bDSInterface = c.slot != nullptr ? c.slot->BDSInitialized : 0;
            c.m.un.ReadWrite.pBuffer = c.slot_data(c.rd.iFill);
            read_data_common(c.store, &c.m);
        }
        first = false;
        get_back_message_common(c.store, &c.m);
        c.rd.l_read_counter++;
        WriteLog("%l5 After read_data: read_data operation %ld, buffer %d filled", c.rd.l_read_counter, c.rd.iFill);
        const _ReadWrite& rw = c.m.un.ReadWrite;
        c.rd.uiLastSegment = static_cast<unsigned>(rw.SegmentNumber);
        SlotMeta& f = c.meta[c.rd.iFill];
        f.segment = rw.SegmentNumber;
        f.block = rw.BlockNumber;
        f.tape = static_cast<unsigned>(rw.TapeID);
        f.bytes = rw.NumberOfBytesRead;
        f.eof = 0;
        WriteLog("%l5 read_data_from_VMQ: NumberOfBytes read (%d), Blocksize (%d)", f.bytes, c.B);
        const int next = c.two_slots ? c.rd.iProcess : c.rd.iPrevious;
        bool eom = false;
        if (c.m.ReplyCode == eEOS || c.m.ReplyCode == eEOD) {
            f.eof = c.m.ReplyCode == eEOS ? 1 : 2;
            if (f.bytes == 0 || c.ms_device) c.meta[next].eof = f.eof;
            WriteLog("read_data_from_VMQ: eof_flag = %d: End of file (EOF) reached", f.eof);
        }
        if (c.m.ReplyCode == eEOM) {
            eom = true;
            WriteLog("read_data_from_VMQ: i_eom_flag = %d: End of media (EOM) reached", 1);
            if (c.rc.gi_resto_flag == 0 && c.rc.gi_offset_flag == 0 && bounded(c)) {
                c.nblocks = 0;
                c.rd.l_blocks_fetched = -1;
                c.rd.l_blocks_restored = -1;
                c.rc.gul_numblo_currseg = 0;
                WriteLog("read_data_from_VMQ: EOM during Optimized Full Rest -> non-optimized");
            }
        }
        const SlotMeta& n = c.meta[next];
        if (n.block != 0 && n.block == f.block && f.bytes >= kBlockHeaderSize && n.bytes >= kBlockHeaderSize &&
            std::memcmp(c.slot_data(next) + kBlockHeaderSize, c.slot_data(c.rd.iFill) + kBlockHeaderSize, static_cast<size_t>(c.F)) == 0) {
            c.rc.gi_same_seq_count++;
            WriteLog("%l2 read_data_from_VMQ: Detected same sequences in 2 subsequent buffer contents - %d",
                     c.rc.gi_same_seq_count);
        } else {
            c.rc.gi_same_seq_count = 0;
        }
        const int j = analyze_status(&c.m, 6, 1);
        if (j != 0) {
            c.szError.set("%s", c.m.ReplyMsg);
            c.result = j;
            return false;
        }
        c.m.un.ReadWrite.SegmentNumber = 0;
        if (eom) {
            WriteLog("%l3 read_data_from_VMQ: going to read block again because of EOM - this must be on the next media");
            continue;
        }
        if (c.rc.gi_same_seq_flag != 0 && c.rc.gi_same_seq_count != 0) {
            WriteLog("%l2 read_data_from_VMQ: going to read the next block because the current one is equal to a "
                     "previous block and is to be ignored");
            continue;
        }
        if (c.m.ReplyCode == eFAILURE && std::strcmp(c.m.ReplyMsg, "1011: Tapemark detected.") == 0) {
            WriteLog("%l3 read_data_from_VMQ: going to read block again because a tapemark was detected");
            continue;
        }
        return true;
    }
}

// Step 3.4.1: where the wanted segment lies in the segment file.
void scan_segment_file(const Call& c, unsigned wanted, long long* seg_pos, bool* first_part) {
    FILE* f = std::fopen(c.rc.gc_sgm_name, "r");
    if (f == nullptr) {
        WriteLog("%l4 read_data_from_VMQ: fopen gc_sgm_name [%s] failed (%d): %s", c.rc.gc_sgm_name, errno,
                 std::strerror(errno));
        return;
    }
    std::vector<char> line(32767);
    if (std::fgets(line.data(), static_cast<int>(line.size()), f) == nullptr) {
        std::fclose(f);
        return;
    }
    long long split = -1;
    while (std::fgets(line.data(), static_cast<int>(line.size()), f) != nullptr) {
        strip_line(line.data());
        const SgmLine fl = sgm_parse_line(line.data());
        const unsigned tape = fl.tape;
        if (tape != c.mc.gui_curr_tape) {
            *first_part = false;
        } else if (fl.fields > 1) {
            const long long off = offset_signed(fl.offset.c_str());
            if (*first_part || split >= 0) {
                *seg_pos = split >= 0 ? off - split : off;
            } else {
                split = off;
                *seg_pos = 0;
            }
        } else {
            *seg_pos = 0;
            WriteLog("%l2 read_data_from_VMQ: Offset not found > set it to [%llu]", 0ULL);
        }
        const unsigned found = fl.fields > 2 ? fl.segment : 1;
        if (found == wanted && tape == c.mc.gui_curr_tape) break;
    }
    std::fclose(f);
}

}  // namespace

void FlatFiles(AnaState& ana, char* c_inbuf, int n, char* c_outbuf, int* i_oamount) {
    const AnalyserEntry* a = analyser_entry(ana.saveset.gi_interp_flag);
    if (a != nullptr && a->passes_restore) {
        char msg[512] = "";
        WriteLog("%l6 FlatFiles: before %s %d", a->log_name, n);
        a->analyse(ana, c_inbuf, n, 0, c_outbuf, i_oamount, msg);
        WriteLog("%l6 FlatFiles: after %s %d", a->log_name, *i_oamount);
        return;
    }
    WriteLog("%l6 FlatFiles: before memcpy %d", n);
    if (n > 0) std::memmove(c_outbuf, c_inbuf, static_cast<size_t>(n));
    WriteLog("%l6 FlatFiles: after memcpy");
    *i_oamount = n;
    WriteLog("%l6 FlatFiles: amount = %d", n);
}

void vRestoreFilter(RestoreContext& rc, char* c_inbuf, int amount, char* c_outbuf, int* i_oamount) {
    int out = 0;
    int p = 0;
    if (full_restore(rc)) {
        if (amount > 0) std::memcpy(c_outbuf, c_inbuf, static_cast<size_t>(amount));
        *i_oamount = amount;
        return;
    }
    if (rc.gci_file_offset_2[0] == '-') {
        rc.gi_eobigsel = 1;
        WriteLog("RestoreFilter: gci_file_offset_2 [%s] < 0 ==> set gi_eobigsel %d", rc.gci_file_offset_2, rc.gi_eobigsel);
        *i_oamount = 0;
        return;
    }
    long long L = offset_signed(rc.gci_offset_low);
    const long long H = L + amount;
    offset_set_signed(rc.gci_offset_high, H);
    WriteLog("%l5 RestoreFilter: gci_offset_low %s, gci_offset_high %s", rc.gci_offset_low, rc.gci_offset_high);
    bool end_of_ranges = false;
    auto append = [&](long long n) {
        if (n <= 0) return;
        std::memcpy(c_outbuf + out, c_inbuf + p, static_cast<size_t>(n));
        out += static_cast<int>(n);
    };
    while (!end_of_ranges && p < amount) {
        const long long S1 = offset_signed(rc.gci_file_offset_1);
        const long long S2 = offset_signed(rc.gci_file_offset_2);
        if (H <= S1) {
            WriteLog("%l5 current_pos..block_end <= file_offset_1..file_offset_2");
            L = H;
            p = amount;
        } else if (L <= S1 && S1 < H && H <= S2) {
            WriteLog("%l5 current_pos <= file_offset_1..block_end <= file_offset_2");
            p += static_cast<int>(S1 - L);
            append(H - S1);
            L = H;
            p = amount;
        } else if (S1 < L && H <= S2) {
            WriteLog("%l5 file_offset_1 < current_pos..block_end <= file_offset_2");
            std::memcpy(c_outbuf, c_inbuf, static_cast<size_t>(amount));
            out = amount;
            L = H;
            p = amount;
        } else if (L <= S1 && S1 < H && S1 < S2 && S2 < H) {
            WriteLog("%l5 current_pos <= file_offset_1..file_offset_2 < block_end");
            p += static_cast<int>(S1 - L);
            append(S2 - S1);
            p += static_cast<int>(S2 - S1);
            L = S2;
        } else if (S1 < L && L < S2 && S2 < H) {
            WriteLog("%l5 file_offset_1 < current_pos..file_offset_2 < block_end");
            append(S2 - L);
            p += static_cast<int>(S2 - L);
            L = S2;
        } else {
            WriteLog("%l5 file_offset_1 < current_pos == file_offset_2 < block_end");
            if (rc.reader.g_ssl == nullptr) {
                rc.gi_eobigsel = 1;
                end_of_ranges = true;
                WriteLog("%l4 RestoreFilter: EOSelection Range Reached - single selection (offset+size) ==> set "
                         "gi_eobigsel %d, i_eossf_flag %d",
                         rc.gi_eobigsel, 1);
            } else {
                std::vector<char> line(32767);
                if (std::fgets(line.data(), static_cast<int>(line.size()), rc.reader.g_ssl.get()) == nullptr) {
                    end_of_ranges = true;
                    WriteLog("%l4 RestoreFilter: End of sel file reached ==> i_eossf_flag %d", 1);
                } else {
                    strip_line(line.data());
                    const char* s2 = vmq_strrtok(line.data(), ' ');
                    const char* s1 = s2 != nullptr ? vmq_strrtok(nullptr, ' ') : nullptr;
                    const char* seg = s1 != nullptr ? vmq_strrtok(nullptr, ' ') : nullptr;
                    std::snprintf(rc.gci_file_offset_2, kOffsetLen, "%s", s2 != nullptr ? s2 : "0");
                    std::snprintf(rc.gci_file_offset_1, kOffsetLen, "%s", s1 != nullptr ? s1 : "0");
                    remove_leading_zeros(rc.gci_file_offset_1);
                    remove_leading_zeros(rc.gci_file_offset_2);
                    WriteLog("%l4 Read from subsel file: %s %s %s %d %s %s", rc.gci_file_offset_2, rc.gci_file_offset_1,
                             "", seg != nullptr ? std::atoi(seg) : 0, "", "");
                }
            }
        }
        offset_set_signed(rc.gci_offset_low, L);
    }
    offset_set_signed(rc.gci_offset_low, L);
    rc.filtered += static_cast<uint64_t>(out);
    *i_oamount = out;
}

namespace {

// The slot layout of the restore, chosen by its first call (RestoreBlockSlots): the
// ring of block-sized slots when a data store reads the blocks of a whole restore, each
// into a slot of its own. False with the result set when a later call's blocks are
// larger than the slots.
bool choose_slots(Call& c) {
    RestoreReaderState& rd = c.rd;
    if (rd.slot_count == 0) {
        rd.slot_count = 3;
        rd.slot_size = kBlockBufferSize;
        const size_t page = 4096;
        const size_t block = (static_cast<size_t>(c.B) + page - 1) / page * page;
        const int64_t store_block =
            static_cast<int64_t>(c.store.saveset.svs.strIOBuffer.nSize) + kBlockHeaderSize;
        const bool selective = c.rc.gi_offset_flag != 0 || (c.rc.gi_resto_flag & 1) != 0;
        if (c.ds && c.sink == nullptr && !selective && c.B > 0 && store_block <= static_cast<int64_t>(block)) {
            rd.slot_size = block;
            rd.slot_count = static_cast<int>(std::min<size_t>(kMaxBlockSlots, sizeof(RestoreBlockSlots) / block));
            WriteLog("%l4 read_data_from_VMQ: %d block slots of %lu bytes", rd.slot_count,
                     static_cast<unsigned long>(rd.slot_size));
        }
    }
    if (static_cast<size_t>(c.B) > rd.slot_size) {
        c.szError.set("Block size %d does not fit the restore's block slots of %lu bytes%s", c.B,
                      static_cast<unsigned long>(rd.slot_size), concerns(c).c_str());
        WriteLog("%l0 read_data_from_VMQ: %s", c.szError.data());
        return c.fail(-1);
    }
    return true;
}

// Step 1: the call's buffers, checksum and decompression, its target and the listing
// counts; false with the result set when it cannot start.
bool begin_call(Call& c, int i_pipe_flag, int i_start_segment, long l_number_of_blocks, int i_blocksize) {
    AnaState& ana = c.ana;
    RestoreContext& rc = c.rc;
    RestoreReaderState& rd = c.rd;
    sTHREADDATA* s = c.slot;
    // One checksum over everything one restore sends, not only over its last chunk.
    if (!rd.g_chk_started) {
        rd.g_chk = adler32(0L, Z_NULL, 0);
        rd.g_chk_started = true;
    }
    if (s != nullptr) s->lChkSum = static_cast<int64_t>(rd.g_chk);
    c.chk.total = &rd.g_chk;
    c.chk.slot = s;
    if (s != nullptr && s->stream != nullptr && c.sink == nullptr)
        c.chk.out = std::make_unique<SummedOutput>(s->stream, rd.g_chk);
    WriteLog("read_data_from_VMQ:: i_start_segment %d, l_number_of_blocks %d, i_blocksize %d", i_start_segment,
             static_cast<int>(l_number_of_blocks), i_blocksize);
    if (c.F < 0 || i_blocksize > kBlockBufferSize) {
        WriteLog("%l0 Send block size is less then zero.");
        c.szError.set("Send block size is less then zero.");
        return c.fail(-1);
    }
    // The transport copies blocks into our slots: never more than one slot holds.
    vmq_set_block_buffer_size(kBlockBufferSize);
    if (!choose_slots(c)) return false;
    c.filter_buf = std::make_unique_for_overwrite<char[]>(kBlockBufferSize);
    c.out_buf = std::make_unique_for_overwrite<char[]>(kBlockBufferSize);
    c.dec_buf = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(c.F > 0 ? c.F : 1));
    const char level = c_GetCompressLevel();
    if (level != '0' && rd.pstrStream == nullptr) {
        rd.c_InCompressBuffer.assign(static_cast<size_t>(2 * c.F), 0);
        char mode[3] = {'r', level, '\0'};
        rd.pstrStream.reset(gzinitbuffer(mode, rd.c_InCompressBuffer.data(), c.F));
        if (rd.pstrStream == nullptr) {
            WriteLog("%l0 Initialization of gz_stream failed, restore can't be continued.");
            c.szError.set("Initialization of gz_stream failed, restore can't be continued.");
            return c.fail(-1);
        }
    }
    lis_items_reset(ana.items);
    c.m.bDSInterface = s != nullptr ? s->BDSInitialized : 0;
    ana.stream.gui_number_of_dirs = 0;
    ana.stream.gui_number_of_files = 0;
    // The target.
    if (c.sink == nullptr && i_pipe_flag != 3) {
        WriteLog("%l0 Invalid data target flag (i_pipe_flag)(1)");
        const int j = analyze_status(&c.m, 9, 0);
        if (j != 0) return c.fail(j);
    }
    if (rc.gi_resto_flag != 0) analysers_reset_stream_state(ana);
    for (char* o : {ana.saveset.gci_saveset_offset, ana.saveset.gci_saveset_offset_lastseg,
                    ana.saveset.gci_saveset_offset_before_lastseg, ana.stream.gci_curr_begin_file_offset,
                    ana.stream.gci_curr_begin_dir_offset})
        std::strcpy(o, "0");
    ana.stream.gui_curr_begin_file_segment = ana.saveset.gui_curr_segment;
    ana.stream.gui_curr_begin_dir_segment = ana.saveset.gui_curr_segment;
    rc.gi_same_seq_count = 0;
    rc.gi_same_seq_flag = 0;
    if (rd.l_blocks_fetched == 0) {
        rd.l_blocks_fetched = bounded(c) ? 0 : -1;
        rd.l_blocks_restored = rd.l_blocks_fetched;
    }
    if (b_is_glbv_set("gv_restore_ignore_equal_blocks")) {
        rc.gi_same_seq_flag = 1;
        WriteLog("gv_restore_ignore_equal_blocks is set - so subsequent blocks with the same content will be ignored "
                 "- only the first one will be restored!!!");
    }
    return true;
}

// Step 2: where reading starts. Rewinds for segment 0; a call that goes on where the
// previous one stopped keeps its place within the memorized range. The segment to read
// from comes back in *segment.
bool choose_start(Call& c, int i_start_segment, const char* ci_SavesetOffset, unsigned* segment_out) {
    RestoreContext& rc = c.rc;
    RestoreReaderState& rd = c.rd;
    unsigned segment = (c.mc.gi_folt_flag != 0 || i_start_segment != 0) ? static_cast<unsigned>(i_start_segment)
                                                                   : c.ana.saveset.gui_curr_segment;
    WriteLog("%l4 read_data_from_VMQ: ui_segment_number = %u", segment);
    if ((rc.gi_resto_flag & 1) != 0) rd.g_ssl.reset(std::fopen(rc.gc_ssl_name, "r"));
    if (std::strchr(rc.gc_rest_opt, 'f') != nullptr && std::strcmp(ci_SavesetOffset, "0") == 0 &&
        rd.l_blocks_fetched > 0) {
        segment = 0;
        WriteLog("Restore Options full '%s' with offset '%s' -> skip back (ui_segment_number %u)", rc.gc_rest_opt,
                 ci_SavesetOffset, segment);
    }
    bool sequential = false;
    if (segment == 0) {
        BCK_MESSAGE mv{};
        mv.bDSInterface = c.m.bDSInterface;
        mv.un.MoveTape.MoveType = mtR;
        move_tape_common(c.store, &mv);
        if (mv.ReplyCode != eOK) {
            WriteLog("%l0 read_data_from_VMQ: move_tape: Rewind: FAILURE");
            WriteLog("%l0 read_data_from_VMQ: move_tape: Reply Msg: %s", mv.ReplyMsg);
            c.szError.set("%s", mv.ReplyMsg);
            return c.fail(-1);
        }
        WriteLog("%l3 read_data_from_VMQ: move_tape: Rewind: OK");
    } else if (c.ms_device) {
        sequential = true;
    } else {
        // A data store reads on from where the previous call stopped.
        sequential = rd.l_read_counter > 0;
    }
    std::memset(&c.m, 0, sizeof c.m);
    c.m.bDSInterface = c.slot != nullptr ? c.slot->BDSInitialized : 0;
    c.m.un.ReadWrite.SegmentNumber = static_cast<int32_t>(segment);
    if (sequential && c.ms_device && segment != rd.uiLastSegment) {
        sequential = false;
        WriteLog("%l3 read_data_from_VMQ: check memorized segment '%u' <> '%u' -> set bSequentialRead %d to 0",
                 segment, rd.uiLastSegment, 1);
    }
    rd.g_move_tape = false;
    if (sequential && std::strcmp(rc.gci_memorized_offset_1, "0") != 0) {
        offset_set_signed(rc.gci_offset_low,
                          offset_signed(rc.gci_memorized_offset_1) - offset_signed(rc.gci_current_segment_offset));
        offset_set_signed(rc.gci_offset_high,
                          offset_signed(rc.gci_memorized_offset_2) - offset_signed(rc.gci_current_segment_offset));
        const long long start = offset_signed(ci_SavesetOffset);
        if (start < offset_signed(rc.gci_memorized_offset_1)) {
            WriteLog("%l3 ci_SavesetOffset %s < gci_memorized_offset_1 %s -> skip back", ci_SavesetOffset,
                     rc.gci_memorized_offset_1);
            rd.l_blocks_fetched = 0;
            rd.l_blocks_restored = 0;
            std::strcpy(rc.gci_offset_low, "0");
            std::strcpy(rc.gci_offset_high, "0");
            sequential = false;
            rd.g_move_tape = true;
        } else if (start > offset_signed(rc.gci_memorized_offset_2)) {
            WriteLog("%l3 ci_SavesetOffset %s > gci_memorized_offset_2 %s -> skip forward", ci_SavesetOffset,
                     rc.gci_memorized_offset_2);
            c.m.un.ReadWrite.SegmentNumber = 0;
            std::memcpy(rc.gci_offset_low, rc.gci_offset_high, kOffsetLen);
            sequential = false;
            rd.l_blocks_restored = -1;
        } else {
            WriteLog("%l3 ci_SavesetOffset %s within memorized range -> sequential read", ci_SavesetOffset);
            c.m.un.ReadWrite.SegmentNumber = 0;
            rd.l_blocks_restored = 0;
        }
    } else {
        sequential = false;
        rd.l_blocks_fetched = rd.l_blocks_restored = bounded(c) ? 0 : -1;
        std::strcpy(rc.gci_offset_low, "0");
        std::strcpy(rc.gci_offset_high, "0");
    }
    rd.g_sequential = sequential;
    c.two_slots = rc.gi_offset_flag != 0 || (rc.gi_resto_flag & 1) != 0;
    *segment_out = segment;
    return true;
}

// Step 3.4: a selection that lies further on than the reading position moves the medium
// forward to the block where it starts. false with the result set when the move fails
// or would repeat itself.
bool skip_to_selection(Call& c, unsigned segment) {
    RestoreContext& rc = c.rc;
    RestoreReaderState& rd = c.rd;
    long long P = 0;
    long long seg_pos = 0;
    bool first_part = true;
    unsigned wanted = 0;
    if (c.ms_disk && rd.uiLastSegment != 0 && rd.uiLastSegment != segment) {
        rd.g_move_tape = true;
        WriteLog("%l3 DISK_HARD with segment change >> set bMoveTape = TRUE to skip blocks");
    }
    long long T = 0;
    if ((rc.gi_resto_flag & 1) != 0 && rd.g_move_tape && c.session.bIsTape == 0 && rd.g_ssl != nullptr) {
        rd.g_ssl.reset(std::fopen(rc.gc_ssl_name, "r"));
        P = offset_signed(rc.gci_offset_low);
        std::vector<char> line(32767);
        while (rd.g_ssl != nullptr && std::fgets(line.data(), static_cast<int>(line.size()), rd.g_ssl.get()) != nullptr) {
            strip_line(line.data());
            const char* e = vmq_strrtok(line.data(), ' ');
            const char* b = e != nullptr ? vmq_strrtok(nullptr, ' ') : nullptr;
            const char* sg = b != nullptr ? vmq_strrtok(nullptr, ' ') : nullptr;
            const long long start = offset_signed(b);
            if (start >= P) {
                T = start;
                wanted = sg != nullptr ? static_cast<unsigned>(std::atoi(sg)) : 1;
                break;
            }
        }
        rd.g_ssl.reset(std::fopen(rc.gc_ssl_name, "r"));
    } else if (rc.gi_offset_flag != 0) {
        T = offset_signed(rc.gci_file_offset_1);
        P = offset_signed(rc.gci_offset_low);
        // The range is counted from the start of the segment this call reads: the move
        // goes from that segment's place on the medium, not from the last segment's.
        wanted = segment;
    }
    if (!rd.g_move_tape || c.session.bIsTape != 0 || T <= P) return true;
    if (!c.ds) scan_segment_file(c, wanted, &seg_pos, &first_part);
    rd.l_blocks_fetched = static_cast<long>(T / c.F);
    long skip = rd.l_blocks_fetched;
    if (seg_pos != 0) {
        if (c.B == 64 || c.F < 0)
            WriteLog("%l0 read_data_from_VMQ: i_blocksize %d - %d BL_OFF = %d ", c.B, kBlockHeaderSize, c.F);
        else
            skip += static_cast<long>(seg_pos / c.F);
    }
    if (first_part && !c.ds) {
        skip += 1;
        WriteLog("%l4 read_data_from_VMQ: skip first block of saveset (SH)");
    }
    if (skip != 0 && skip == c.last_skip && c.written == c.written_at_move) {
        WriteLog("%l0 read_data_from_VMQ: segment %u is not at block %ld, the selection does not match the "
                 "saveset",
                 segment, skip);
        c.szError.set("Selection does not match the saveset: segment %u not found at block %ld", segment, skip);
        return c.fail(-1);
    }
    c.last_skip = skip;
    c.written_at_move = c.written;
    if (skip != 0) {
        BCK_MESSAGE mv{};
        mv.bDSInterface = c.m.bDSInterface;
        mv.un.MoveTape.MoveType = mtP;
        mv.un.MoveTape.biBytesToSkip = static_cast<uint64_t>(skip) * static_cast<uint64_t>(c.B);
        move_tape_common(c.store, &mv);
        if (mv.ReplyCode != eOK) {
            WriteLog("%l0 read_data_from_VMQ: move_tape: FAILURE");
            WriteLog("%l0 read_data_from_VMQ: move_tape: Reply Msg: %s", mv.ReplyMsg);
            c.szError.set("%s", mv.ReplyMsg);
            return c.fail(-1);
        }
        // A block waiting in the processing slot is placed just before the new
        // position, so the filter discards it; with none waiting (a call that
        // positions before its first read) the next block read is the first.
        rd.l_blocks_restored = c.meta[rd.iProcess].bytes != 0 ? rd.l_blocks_fetched - 1 : rd.l_blocks_fetched;
        P = static_cast<long long>(c.F) * rd.l_blocks_restored;
        c.m.un.ReadWrite.SegmentNumber = 0;
        offset_set_signed(rc.gci_offset_low, P);
        WriteLog("%l4 read_data_from_VMQ: reached position ullCurrSVSPos %llu -> Set gci_offset_low [%s]",
                 static_cast<unsigned long long>(P), rc.gci_offset_low);
    }
    rd.g_move_tape = false;
    return true;
}

// Step 3.6: whether the processing slot holds a block to process; the first pass of a
// call that goes on where the previous one stopped takes up the bytes it left unread.
void take_up_held_bytes(Call& c) {
    RestoreContext& rc = c.rc;
    RestoreReaderState& rd = c.rd;
    rd.i_buffer_flag = c.meta[rd.iProcess].bytes != 0 ? 1 : 0;
    WriteLog("%l5 read_data_from_VMQ: Bytes in buffer %d, i_buffer_flag %d", c.meta[rd.iProcess].bytes,
             rd.i_buffer_flag);
    if (!rd.g_sequential || rd.i_buffer_flag != 0) return;
    const long long L = offset_signed(rc.gci_offset_low);
    const long long H = offset_signed(rc.gci_offset_high);
    if (L < H) {
        rd.i_buffer_flag = 1;
        rd.i_consumed = rd.i_amount - static_cast<int>(H - L);
        rd.i_amount = static_cast<int>(H - L);
        c.meta[rd.iProcess].bytes = kBlockHeaderSize + rd.i_consumed + rd.i_amount;
        WriteLog("%l3 read_data_from_VMQ: got remaining data in buffer %s, buffer size %d", rc.gci_offset_low,
                 rd.i_amount);
        // The remaining bytes are filtered from where the previous call stopped.
        offset_set_signed(rc.gci_offset_low, L);
    }
    rd.g_sequential = false;
}

// Step 3: the block loop. Each pass starts the read into the filling slot, processes
// the block in the processing slot, completes the read and turns the slots. false with
// the result set when the call ends early; *eof_processed tells whether the saveset's
// last block went through.
bool block_loop(Call& c, unsigned segment, int* eof_processed) {
    RestoreContext& rc = c.rc;
    RestoreReaderState& rd = c.rd;
    while (c.ana.saveset.gi_cpio_stop_flag == 0 && *eof_processed == 0 && rc.gi_eobigsel == 0 &&
           (!bounded(c) || rd.l_blocks_restored < c.nblocks)) {
        if (!skip_to_selection(c, segment)) return false;
        take_up_held_bytes(c);
        const bool do_read = c.meta[rd.iProcess].eof == 0 && (!bounded(c) || rd.l_blocks_fetched < c.nblocks);
        if (!do_read) {
            WriteLog(c.meta[rd.iProcess].eof != 0 ? "%l5 read_data_from_VMQ: EOF already reached"
                                                  : "%l5 read_data_from_VMQ: all required blocks fetched");
        } else {
            if (!release_fill_slot(c)) return false;
            c.m.bDSInterface = c.slot != nullptr ? c.slot->BDSInitialized : 0;
            c.m.un.ReadWrite.pBuffer = c.slot_data(rd.iFill);
            WriteLog(c.m.un.ReadWrite.SegmentNumber >= 1
                         ? "%l5 read_data_from_VMQ: -> read_data_common() - go to segment number %d"
                         : "%l5 read_data_from_VMQ: -> read_data_common() - sequential read",
                     c.m.un.ReadWrite.SegmentNumber);
            read_data_common(c.store, &c.m);
        }
        if (rd.i_buffer_flag != 0) {
            *eof_processed = c.meta[rd.iProcess].eof;
            if (!process_slot(c)) return false;
            if (bounded(c)) rd.l_blocks_restored++;
        } else if (c.meta[rd.iProcess].eof != 0) {
            // The read that ended the saveset brought no bytes: every block before it has
            // been processed, and the slot turned to next holds one already sent.
            *eof_processed = c.meta[rd.iProcess].eof;
        }
        if (c.ana.saveset.gi_cpio_stop_flag != 0) break;
        if (do_read) {
            if (!complete_read(c)) return false;
            if (bounded(c)) rd.l_blocks_fetched++;
        }
        if (c.two_slots) {
            std::swap(rd.iProcess, rd.iFill);
        } else {
            // The slot processed longest ago is filled next: of three, the one just processed.
            rd.iProcess = rd.iPrevious;
            rd.iPrevious = rd.iFill;
            rd.iFill = (rd.iFill + rd.slot_count - 1) % rd.slot_count;
        }
        // Nothing read and nothing left to process: the saveset has no more blocks.
        if (!do_read && rd.i_buffer_flag == 0 && c.meta[rd.iProcess].bytes == 0) break;
    }
    return true;
}

// Step 7: the end of the call: the counts for the next call, a selection that ended
// with the saveset, the compressed stream's trailer and what is still buffered for the
// client.
int end_call(Call& c, long l_numblo_prev_segment, int eof_processed) {
    RestoreContext& rc = c.rc;
    RestoreReaderState& rd = c.rd;
    sTHREADDATA* s = c.slot;
    if (c.chk.out) c.chk.out->flush();  // a failure is reported below
    WriteLog("read_data_from_VMQ: adler32:%lu", static_cast<unsigned long>(c.chk.value()));
    WriteLog("read_data_from_VMQ: data written %llu", static_cast<unsigned long long>(c.written));
    if (l_numblo_prev_segment > 0 && rd.l_blocks_fetched > l_numblo_prev_segment)
        rd.l_blocks_fetched -= l_numblo_prev_segment;
    if ((rc.gi_resto_flag & 1) != 0 && eof_processed != 0 && c.last_written > 0) {
        // The block that ended the saveset, not the slot the last exchange left in
        // place: of a saveset of one block that slot was never filled.
        if (c.last_payload < 0) {
            WriteLog("read_data_from_VMQ: EOF (i_eof_flag): data size is not sufficient: i_numtowrite-BL_OFF %d < %d",
                     c.last_payload, c.last_written);
            c.szError.set("EOF reached during read");
            return -1;
        }
        WriteLog("read_data_from_VMQ: i_eof_flag: data size is sufficient: i_numtowrite %d >= %d i_amount_to_write -> "
                 "ignore EOF ",
                 c.last_payload + kBlockHeaderSize, c.last_written);
    }
    if (rc.gi_resto_flag != 0) {
        rd.bFirstBlock = 1;
        rd.bLastBlock = 0;
    }
    if (c.sink != nullptr) c.sink->end();
    rd.g_ssl.reset();
    if (c.ana.saveset.gi_cpio_stop_flag != 0 && c.result == 0) c.result = -1;
    // A whole compressed saveset ends with its member's trailer, checked against what
    // was inflated: data that stops short of it, or does not match it, fails the restore.
    if (rd.pstrStream != nullptr && c.sink == nullptr && c.result == 0 && full_restore(rc) &&
        !gzcompletebuffer(rd.pstrStream.get())) {
        c.szError.set("Compressed data is incomplete: %s%s", gzerrorbuffer(rd.pstrStream.get(), nullptr),
                      concerns(c).c_str());
        WriteLog("%l0 read_data_from_VMQ: %s", c.szError.data());
        c.result = -1;
    }
    // What is still buffered must reach the client too, or the restore has failed.
    if (c.chk.out && !c.chk.out->flush() && c.result == 0) {
        c.szError.set("Write to client failed after %llu bytes: %s",
                      static_cast<unsigned long long>(c.chk.out->sent()),
                      kx::errno_text(c.chk.out->error() != 0 ? c.chk.out->error() : EPIPE).c_str());
        c.result = -1;
    }
    c.chk.value();
    if (s != nullptr && s->stream != nullptr && std::fflush(s->stream) != 0 && c.result == 0) {
        c.szError.set("Write to client failed: %s", kx::errno_text(errno != 0 ? errno : EPIPE).c_str());
        c.result = -1;
    }
    if (s != nullptr) s->lChkSum = static_cast<int64_t>(rd.g_chk);
    return c.result;
}

}  // namespace

int iReadDataFromVMQ(TransferContext& ctx, int i_pipe_flag, sTHREADDATA* s, const char* ci_SavesetOffset,
                     const char* c_fname, int i_start_segment, long l_number_of_blocks, long l_numblo_prev_segment,
                     int i_blocksize, char* szError) {
    return read_data_into(ctx, nullptr, i_pipe_flag, s, ci_SavesetOffset, c_fname, i_start_segment,
                          l_number_of_blocks, l_numblo_prev_segment, i_blocksize, szError);
}

int read_data_into(TransferContext& ctx, RestoreBlockSink* sink, int i_pipe_flag, sTHREADDATA* s,
                   const char* ci_SavesetOffset, const char* c_fname, int i_start_segment, long l_number_of_blocks,
                   long l_numblo_prev_segment, int i_blocksize, char* szError) {
    Call c(ctx);
    c.saveset = c_fname != nullptr ? c_fname : "";
    c.sink = sink;
    c.slot = s;
    c.szError = szError;
    c.B = i_blocksize;
    c.F = i_blocksize - kBlockHeaderSize;
    c.nblocks = l_number_of_blocks;
    c.ds = s != nullptr && s->BDSInitialized != 0;
    c.ms_device = !c.ds;
    c.ms_disk = !c.ds && c.session.bIsTape == 0;
    unsigned segment = 0;
    int eof_processed = 0;
    if (!begin_call(c, i_pipe_flag, i_start_segment, l_number_of_blocks, i_blocksize) ||
        !choose_start(c, i_start_segment, ci_SavesetOffset, &segment) || !block_loop(c, segment, &eof_processed))
        return c.result;
    return end_call(c, l_numblo_prev_segment, eof_processed);
}
