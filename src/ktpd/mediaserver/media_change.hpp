// The media-change handshake with the main server through two global variables per
// device: "gv_vmq_eom_<device>" (the mailbox) and "gv_vmq_lbl_<device>" (the label).
#pragma once

#include "ktpd/records/vmq_records.hpp"

// What the handshake shares with the backup and restore roads. The transfer's context
// owns the one instance and hands it in; the fields keep the names the roads know them by.
struct MediaChangeState {
    int gc_operation = 0;                  // 0 backup, 1 restore
    char gc_tape_label[128] = "";          // current label
    unsigned int gui_curr_tape = 0;        // current tape number
    char gc_next_tape_label[128] = "";     // next label
    unsigned int gui_new_tape = 0;         // next tape number
    int gi_init_blocksize = 0;             // block size for initialising a new medium
    unsigned int gui_first_tape = 0;       // restore start tape
    unsigned int gui_first_segment = 0;    // restore start segment
    char gc_saveset_name[256] = "";        // saveset name of the transfer
    int gi_folt_flag = 0;                  // following-tape flag
    // An end of medium for storage problems (1), or the failed tape trailers of
    // full media (counted): the block goes once more onto the next medium, and the
    // main server is told the medium ended in error.
    int gi_eom_error_flag = 0;
};

// The reply text of an end of medium for storage problems.
inline constexpr char kEomStorageProblem[] = "2013: End of media reached due to storage media problems.";

// 0 when the transfer can go on, -1 or -2 when not.
int ZUV_sync(MediaChangeState& st, BCK_MESSAGE* pCaller, const char* cpRequestedLabel);
// Asks for the medium with the label given when another one is in the drive; 0.
int mountTape(MediaChangeState& st, const char* cpLabel);

// The tape number of a label: its last five characters as a decimal number; 0 when
// the label carries no number.
unsigned int vmq_tape_number(const char* cpLabel);
