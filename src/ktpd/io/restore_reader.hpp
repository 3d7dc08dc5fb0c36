// The restore road: the restore argument, the listing-directory files, the start
// segment and block count, and the reader that takes blocks from the saveset,
// keeps the selected byte ranges, decompresses and writes to descriptor 3.
#pragma once

#include <cstdint>
#include <cstdio>

#include "ktpd/io/client_stream.hpp"
#include "ktpd/io/working_state.hpp"
#include "ktpd/listing/ana_state.hpp"
#include "ktpd/listing/analysers.hpp"
#include "ktpd/records/vmq_records.hpp"
#include "ktpd/records/ktpd_shm.hpp"

// The restore's selection: the options of the restore argument, the listing-directory
// files it names, the selected byte ranges and the reading position. A restore starts
// with a fresh one.
struct RestoreSelection {
    int gi_resto_flag = 0;   // bit 0: selective restore
    int gi_offset_flag = 0;  // full restore with offset (letter f)
    int gi_nocpio_flag = 0;
    int gi_eobigsel = 0;  // end of the selected ranges reached
    int gi_same_seq_flag = 0;
    int gi_same_seq_count = 0;
    // Offsets of the filter and the reading position, decimal strings.
    char gci_file_offset_1[kOffsetLen] = "0";
    char gci_file_offset_2[kOffsetLen] = "0";
    char gci_current_segment_offset[kOffsetLen] = "0";
    char gci_memorized_offset_1[kOffsetLen] = "0";
    char gci_memorized_offset_2[kOffsetLen] = "0";
    char gci_offset_low[kOffsetLen] = "0";
    char gci_offset_high[kOffsetLen] = "0";
    char gc_necessary_TapeLabel[32767] = "";
    char gc_ktpd_label[128] = "";
    char gc_rest_opt[1024] = "";
    char gc_sgm_name[4096] = "";
    char gc_ssl_name[4096] = "";
    char gc_listing_dir[128] = "";
    char gc_segm_line[32767] = "";
    unsigned long gul_numblo_currseg = 0;
};
extern RestoreSelection g_restore_selection;

// The names below are references to its fields.
extern int& gi_resto_flag;
extern int& gi_offset_flag;
extern int& gi_nocpio_flag;
extern int& gi_eobigsel;
extern int& gi_same_seq_flag;
extern int& gi_same_seq_count;
extern char (&gci_file_offset_1)[kOffsetLen];
extern char (&gci_file_offset_2)[kOffsetLen];
extern char (&gci_current_segment_offset)[kOffsetLen];
extern char (&gci_memorized_offset_1)[kOffsetLen];
extern char (&gci_memorized_offset_2)[kOffsetLen];
extern char (&gci_offset_low)[kOffsetLen];
extern char (&gci_offset_high)[kOffsetLen];
extern char (&gc_necessary_TapeLabel)[32767];
extern char (&gc_ktpd_label)[128];
extern char (&gc_rest_opt)[1024];
extern char (&gc_sgm_name)[4096];
extern char (&gc_ssl_name)[4096];
extern char (&gc_listing_dir)[128];
extern char (&gc_segm_line)[32767];
extern unsigned long& gul_numblo_currseg;

int ktpd_vmq_retr_i(sTHREADDATA* spThreadData, const char* cpArg, char* szError);
int iCalculateRestore(BCK_MESSAGE* pBCK_Message, const char* pszFileIndentifier, char* c_saveset_name,
                      const char* ci_SavesetOffset, const char* ci_dLength, int iVMQBlockSize, int* i_start_segment,
                      long* pl_number_of_blocks, long* pl_numblo_prev_segment);
int iCalculateFullRestore(int* i_start_segment);
int iReadDataFromVMQ(int i_pipe_flag, sTHREADDATA* psThreadData, const char* ci_SavesetOffset, const char* c_fname,
                     int i_start_segment, long l_number_of_blocks, long l_numblo_prev_segment, int i_blocksize,
                     char* szError);

// Where the reader's blocks go instead of the client's stream: the caller's sink (the
// listing rebuild of SITE LIST) gets every block it takes back, padding stripped.
struct RestoreBlockSink {
    virtual ~RestoreBlockSink() = default;
    // A block without tape id and segment may lower *piResult (the read's result).
    virtual void block(unsigned uTapeId, unsigned uSegment, char* cpPayload, int iLength, int* piResult) = 0;
    // The read has ended.
    virtual void end() = 0;
};
// iReadDataFromVMQ with the blocks going to sink (null: to the client's stream).
int read_data_into(RestoreBlockSink* sink, int i_pipe_flag, sTHREADDATA* psThreadData, const char* ci_SavesetOffset,
                   const char* c_fname, int i_start_segment, long l_number_of_blocks, long l_numblo_prev_segment,
                   int i_blocksize, char* szError);
void vRestoreFilter(char* c_inbuf, int i_amount, char* c_outbuf, int* i_oamount);
void FlatFiles(char* c_inbuf, int i_amount, char* c_outbuf, int* i_oamount);

// Starts a new restore in this process: the reader's slots, positions, decompression
// input and checksum begin afresh (a worker runs one restore; tests run several).
void restore_reader_reset();
