#include "vmq/analyser_calls.hpp"

#include <cstdio>
#include <cstring>

char gci_saveset_offset[kOffsetLen] = "0";
char gci_saveset_offset_lastseg[kOffsetLen] = "0";
char gci_saveset_offset_before_lastseg[kOffsetLen] = "0";
char gci_curr_begin_file_offset[kOffsetLen] = "0";
char gci_curr_begin_dir_offset[kOffsetLen] = "0";
char gci_globoffset[kOffsetLen] = "0";
char gci_bytes_left[kOffsetLen] = "0";
char gci_total_junk_len[kOffsetLen] = "0";

unsigned int gui_curr_segment = 0;
unsigned int gui_last_segment = 0;
unsigned int gui_curr_begin_file_segment = 0;
unsigned int gui_curr_begin_dir_segment = 0;
unsigned int gui_number_of_files = 0;
unsigned int gui_number_of_dirs = 0;

int gi_interp_flag = 0;
int gi_flat_flag = 0;
int gi_cpio_stop_flag = 0;
int gi_cpio_skip_flag = 0;
int gi_cpio_last_item = 0;
int gi_ea_acl_count = 0;
char gc_ea_acl_key[32] = "0000000000000000000000000000000";
char gc_cpio_magic[16] = "";
char gc_cpio_restore[7] = "stop";
int gi_pass_encr = 0;
int gi_data_encr = 0;
int gi_gen_trl_flag = 0;
int gi_gen_trl_len = 0;
char gc_gen_trl_sbuffer[8192];

void analysers_reset_stream_state() {
    gi_cpio_last_item = 0;
    gi_cpio_stop_flag = 0;
    gi_cpio_skip_flag = 0;
    gi_ea_acl_count = 0;
    std::strcpy(gc_ea_acl_key, "0000000000000000000000000000000");
}

// Until the analysers are built in, every stream passes unanalysed.
__attribute__((weak)) int mtf_analyze_buffer(char*, int, uint64_t) { return 0; }
__attribute__((weak)) uint32_t FormatMTFErrMsg(uint32_t uiStat, char* lpMsgBuffer, uint32_t uiBufLen) {
    const int n = std::snprintf(lpMsgBuffer, uiBufLen, "MTF status (%u)", uiStat);
    return n > 0 && static_cast<uint32_t>(n) < uiBufLen ? static_cast<uint32_t>(n) : 0;
}
__attribute__((weak)) int cpio_analyze_buffer(char* c_buffer, int i_numbytes, char* c_ff_outbuf, int* pi_ff_outbytes,
                                              char*) {
    if (c_ff_outbuf != nullptr && pi_ff_outbytes != nullptr) {
        if (i_numbytes > 0) std::memmove(c_ff_outbuf, c_buffer, static_cast<size_t>(i_numbytes));
        *pi_ff_outbytes = i_numbytes;
    }
    return 0;
}
__attribute__((weak)) int FormatCPIOErrMsg(unsigned uiStat, char* lpMsgBuffer, unsigned long uiBufLen) {
    const int n = std::snprintf(lpMsgBuffer, uiBufLen, "CPIO status (%u)", uiStat);
    return n > 0 && static_cast<unsigned long>(n) < uiBufLen ? n : 0;
}
__attribute__((weak)) int sidf_analyze_buffer(char*, int, char*, int*) { return 0; }
