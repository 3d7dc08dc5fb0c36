// The stream analysers as the backup writer and the restore reader call them, and
// the per-stream state they share with those roads (item counts, the offsets where
// the current file and directory began, the cpio restore modes and the generated
// trailer). The defaults here analyse nothing; the real analysers replace them.
#pragma once

#include <cstdint>

constexpr int kOffsetLen = 23;

// Running stream offsets, decimal strings.
extern char gci_saveset_offset[kOffsetLen];
extern char gci_saveset_offset_lastseg[kOffsetLen];
extern char gci_saveset_offset_before_lastseg[kOffsetLen];
extern char gci_curr_begin_file_offset[kOffsetLen];
extern char gci_curr_begin_dir_offset[kOffsetLen];
extern char gci_globoffset[kOffsetLen];
extern char gci_bytes_left[kOffsetLen];
extern char gci_total_junk_len[kOffsetLen];

extern unsigned int gui_curr_segment;
extern unsigned int gui_last_segment;
extern unsigned int gui_curr_begin_file_segment;
extern unsigned int gui_curr_begin_dir_segment;
extern unsigned int gui_number_of_files;
extern unsigned int gui_number_of_dirs;

extern int gi_interp_flag;  // 0 none, 1 mtf, 2 cpio, 3 sidf, 4 plain
extern int gi_flat_flag;
extern int gi_cpio_stop_flag;
extern int gi_cpio_skip_flag;
extern int gi_cpio_last_item;
extern int gi_ea_acl_count;
extern char gc_ea_acl_key[32];
extern char gc_cpio_magic[16];
extern char gc_cpio_restore[7];  // "stop", "skip" or "all"
extern int gi_pass_encr;
extern int gi_data_encr;
extern int gi_gen_trl_flag;  // 0 none wanted, 1 may be generated, 2 generated
extern int gi_gen_trl_len;
extern char gc_gen_trl_sbuffer[8192];

// Resets what the analysers carry from one chunk to the next (start of a stream).
void analysers_reset_stream_state();

int mtf_analyze_buffer(char* c_buffer, int i_numbytes, uint64_t ullPosition);
uint32_t FormatMTFErrMsg(uint32_t uiStat, char* lpMsgBuffer, uint32_t uiBufLen);
int cpio_analyze_buffer(char* c_buffer, int i_numbytes, char* c_ff_outbuf, int* pi_ff_outbytes, char* pszErrorMsg);
int FormatCPIOErrMsg(unsigned uiStat, char* lpMsgBuffer, unsigned long uiBufLen);
int sidf_analyze_buffer(char* c_buffer, int i_numbytes, char* c_ff_outbuf, int* pi_ff_outbytes);
