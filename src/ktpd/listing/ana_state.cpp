#include "ktpd/listing/ana_state.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/text_util.hpp"
#include "ktpd/listing/lis_file.hpp"

namespace {
AnaState g_ana;
}  // namespace

AnaState& ana_state() { return g_ana; }

int gi_LIS_WITH_FILE_OFFSET = 0;
char gc_internal_buffer[kAnaBufferSize];
int& gi_interp_flag = g_ana.saveset.gi_interp_flag;
char (&gci_saveset_offset)[kOffsetLen] = g_ana.saveset.gci_saveset_offset;
int& gi_internal_offset = g_ana.stream.gi_internal_offset;
char (&gci_globoffset)[kOffsetLen] = g_ana.stream.gci_globoffset;
char (&gci_bytes_left)[kOffsetLen] = g_ana.stream.gci_bytes_left;
unsigned& gui_curr_segment = g_ana.saveset.gui_curr_segment;
unsigned& gui_last_segment = g_ana.saveset.gui_last_segment;
char (&gci_saveset_offset_lastseg)[kOffsetLen] = g_ana.saveset.gci_saveset_offset_lastseg;
char (&gci_saveset_offset_before_lastseg)[kOffsetLen] = g_ana.saveset.gci_saveset_offset_before_lastseg;
unsigned& gui_curr_begin_file_segment = g_ana.stream.gui_curr_begin_file_segment;
char (&gci_curr_begin_file_offset)[kOffsetLen] = g_ana.stream.gci_curr_begin_file_offset;
unsigned& gui_curr_begin_dir_segment = g_ana.stream.gui_curr_begin_dir_segment;
char (&gci_curr_begin_dir_offset)[kOffsetLen] = g_ana.stream.gci_curr_begin_dir_offset;
unsigned& gui_number_of_files = g_ana.stream.gui_number_of_files;
unsigned& gui_number_of_dirs = g_ana.stream.gui_number_of_dirs;
FILE*& F_list_file = g_ana.saveset.F_list_file;
FILE*& F_head_file = g_ana.saveset.F_head_file;
FILE*& F_trl_file = g_ana.saveset.F_trl_file;
FILE*& F_dump_file = g_ana.saveset.F_dump_file;
char& gc_ana_compress_level = g_ana.stream.gc_ana_compress_level;
int& gi_gen_trl_flag = g_ana.saveset.gi_gen_trl_flag;
char (&gc_gen_trl_sbuffer)[8192] = g_ana.saveset.gc_gen_trl_sbuffer;
int& gi_gen_trl_len = g_ana.saveset.gi_gen_trl_len;
int& gi_flat_flag = g_ana.saveset.gi_flat_flag;
char (&gc_cpio_restore)[16] = g_ana.saveset.gc_cpio_restore;
int& gi_cpio_stop_flag = g_ana.saveset.gi_cpio_stop_flag;
int& gi_cpio_skip_flag = g_ana.saveset.gi_cpio_skip_flag;
int& g_ana_slice_bias = g_ana.stream.g_ana_slice_bias;

void ana_reset_shared_stream(char cCompressLevel) {
    g_ana.stream = AnaStreamState{};
    // A stream's first item is based at the start of the segment it begins in.
    g_ana.stream.gui_curr_begin_file_segment = g_ana.saveset.gui_curr_segment;
    std::memcpy(g_ana.stream.gci_curr_begin_file_offset, g_ana.saveset.gci_saveset_offset_lastseg, kOffsetLen);
    g_ana.stream.gui_curr_begin_dir_segment = g_ana.saveset.gui_curr_segment;
    std::memcpy(g_ana.stream.gci_curr_begin_dir_offset, g_ana.saveset.gci_saveset_offset_lastseg, kOffsetLen);
    g_ana.stream.gc_ana_compress_level = cCompressLevel == '\0' ? '0' : cCompressLevel;
    lis_items_reset();
}

void ana_reset_shared_process() {
    // The interpreter, the side files and the stream offset are the road's.
    AnaSaveset& s = g_ana.saveset;
    const int interp = s.gi_interp_flag;
    FILE* const files[] = {s.F_list_file, s.F_head_file, s.F_trl_file, s.F_dump_file};
    char offset[kOffsetLen];
    std::memcpy(offset, s.gci_saveset_offset, kOffsetLen);
    g_ana = AnaState{};
    s.gi_interp_flag = interp;
    s.F_list_file = files[0];
    s.F_head_file = files[1];
    s.F_trl_file = files[2];
    s.F_dump_file = files[3];
    std::memcpy(s.gci_saveset_offset, offset, kOffsetLen);
}

void ana_item_base(uint64_t P, unsigned* puSegment, uint64_t* puBase) {
    if (P < offset_value(gci_saveset_offset_lastseg)) {
        *puSegment = gui_last_segment;
        *puBase = offset_value(gci_saveset_offset_before_lastseg);
    } else {
        *puSegment = gui_curr_segment;
        *puBase = offset_value(gci_saveset_offset_lastseg);
    }
}


int ana_append_slice(const char* c_buffer, int i_numbytes) {
    if (i_numbytes > 0) std::memcpy(gc_internal_buffer + gi_internal_offset, c_buffer, static_cast<size_t>(i_numbytes));
    return gi_internal_offset + i_numbytes;
}

void ana_keep_carry(int iTotal, int iConsumed) {
    const int carry = iTotal - iConsumed;
    if (carry > 0 && iConsumed > 0)
        std::memmove(gc_internal_buffer, gc_internal_buffer + iConsumed, static_cast<size_t>(carry));
    gi_internal_offset = carry;
}

std::string_view ana_local_time_text(int64_t t) {
    if (!g_ana.have_last_time || g_ana.last_time != t) {
        char* text = g_ana.last_time_text;
        if (!kx::local_time_text(t, text, sizeof g_ana.last_time_text))
            snprintf(text, sizeof g_ana.last_time_text, "%s", kLisNoTime);
        g_ana.have_last_time = true;
        g_ana.last_time = t;
        g_ana.last_time_len = std::strlen(text);
    }
    return {g_ana.last_time_text, g_ana.last_time_len};
}

void ana_local_time(int64_t t, char* out, size_t size) {
    const std::string_view text = ana_local_time_text(t);
    if (size == 0) return;
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}
