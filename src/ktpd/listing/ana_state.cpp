#include "ktpd/listing/ana_state.hpp"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "ktpd/listing/lis_file.hpp"

char gci_saveset_offset[kOffsetLen] = "0";
char gc_internal_buffer[kAnaBufferSize];
int gi_internal_offset = 0;
char gci_globoffset[kOffsetLen] = "0";
char gci_bytes_left[kOffsetLen] = "0";
unsigned gui_curr_segment = 0;
unsigned gui_last_segment = 0;
char gci_saveset_offset_lastseg[kOffsetLen] = "0";
char gci_saveset_offset_before_lastseg[kOffsetLen] = "0";
unsigned gui_curr_begin_file_segment = 0;
char gci_curr_begin_file_offset[kOffsetLen] = "0";
unsigned gui_curr_begin_dir_segment = 0;
char gci_curr_begin_dir_offset[kOffsetLen] = "0";
unsigned gui_number_of_files = 0;
unsigned gui_number_of_dirs = 0;
FILE* F_list_file = nullptr;
FILE* F_head_file = nullptr;
FILE* F_trl_file = nullptr;
FILE* F_dump_file = nullptr;
int gi_LIS_WITH_FILE_OFFSET = 0;
char gc_ana_compress_level = '0';
int gi_gen_trl_flag = 0;
char gc_gen_trl_sbuffer[8192];
int gi_gen_trl_len = 0;
int g_ana_slice_bias = 0;

void ana_reset_shared_stream(char cCompressLevel) {
    gi_internal_offset = 0;
    ana_off_set(gci_globoffset, 0);
    ana_off_set(gci_bytes_left, 0);
    gui_curr_begin_file_segment = gui_curr_segment;
    std::memcpy(gci_curr_begin_file_offset, gci_saveset_offset_lastseg, kOffsetLen);
    gui_curr_begin_dir_segment = gui_curr_segment;
    std::memcpy(gci_curr_begin_dir_offset, gci_saveset_offset_lastseg, kOffsetLen);
    gui_number_of_files = 0;
    gui_number_of_dirs = 0;
    gc_ana_compress_level = cCompressLevel == '\0' ? '0' : cCompressLevel;
    g_ana_slice_bias = 0;
    lis_items_reset();
}

void ana_reset_shared_process() {
    gui_curr_segment = 0;
    gui_last_segment = 0;
    ana_off_set(gci_saveset_offset_lastseg, 0);
    ana_off_set(gci_saveset_offset_before_lastseg, 0);
    gi_gen_trl_flag = 0;
    gi_gen_trl_len = 0;
}

void ana_item_base(uint64_t P, unsigned* puSegment, uint64_t* puBase) {
    if (P < ana_off(gci_saveset_offset_lastseg)) {
        *puSegment = gui_last_segment;
        *puBase = ana_off(gci_saveset_offset_before_lastseg);
    } else {
        *puSegment = gui_curr_segment;
        *puBase = ana_off(gci_saveset_offset_lastseg);
    }
}

uint64_t ana_off(const char* s) {
    if (s == nullptr || *s < '0' || *s > '9') return 0;
    return std::strtoull(s, nullptr, 10);
}

void ana_off_set(char* s, uint64_t v) { std::snprintf(s, kOffsetLen, "%llu", static_cast<unsigned long long>(v)); }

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

void ana_local_time(int64_t t, char* out, size_t size) {
    const time_t tt = static_cast<time_t>(t);
    struct tm tmv;
    if (localtime_r(&tt, &tmv) == nullptr || strftime(out, size, "%Y-%m-%d %H:%M:%S", &tmv) == 0) {
        snprintf(out, size, "%s", kLisNoTime);
    }
}
