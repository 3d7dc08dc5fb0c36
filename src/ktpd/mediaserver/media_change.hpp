// The media-change handshake with the main server through two global variables per
// device: "gv_vmq_eom_<device>" (the mailbox) and "gv_vmq_lbl_<device>" (the label).
#pragma once

#include "ktpd/records/vmq_records.hpp"

// Process-wide values of the backup and restore roads that the handshake uses.
extern int gc_operation;               // 0 backup, 1 restore
extern char gc_tape_label[128];        // current label
extern unsigned int gui_curr_tape;     // current tape number
extern char gc_next_tape_label[128];   // next label
extern unsigned int gui_new_tape;      // next tape number
extern int gi_init_blocksize;          // block size for initialising a new medium
extern unsigned int gui_first_tape;    // restore start tape
extern unsigned int gui_first_segment; // restore start segment
extern char gc_saveset_name[256];      // saveset name of the transfer
extern int gi_folt_flag;               // following-tape flag

// 0 when the transfer can go on, -1 or -2 when not.
int ZUV_sync(BCK_MESSAGE* pCaller, const char* cpRequestedLabel);
// Asks for the medium with the label given when another one is in the drive; 0.
int mountTape(const char* cpLabel);

// The tape number of a label: its last five characters as a decimal number; 0 when
// the label carries no number.
unsigned int vmq_tape_number(const char* cpLabel);
