// Media-server session layer: one request and the judgement of its reply per
// operation, the process-wide login flag, the busy retry of an open, and the field
// splitting helpers of the backup and restore roads.
#pragma once

#include <cstdio>

#include "ktpd/mediaserver/media_server_session.hpp"
#include "ktpd/records/vmq_records.hpp"

// The transfer's local file (backup source or restore target) when there is one;
// the judgement of phases 10 and 27 to 29 closes it.
extern FILE* gfp_vmq_local_file;

int analyze_status(BCK_MESSAGE* pMsg, int iPhase, int iContinue);

// The media-change handshake (ZUV_sync) that the judgement of an end of medium runs.
// The handshake itself asks the media server through this layer, so it is installed
// from above at start-up (ktpd_bind_media_server); until then an end of medium fails
// the transfer. Returns the handshake installed before.
using MediaChangeHandshake = int (*)(BCK_MESSAGE* pCaller, const char* cpRequestedLabel);
MediaChangeHandshake set_media_change_handshake(MediaChangeHandshake fn);

int login_to_VMQ_i(BCK_MESSAGE* pMsg, BCK_MESSAGE* pEarlier);
int logout_from_VMQ_i(BCK_MESSAGE* pMsg);
int open_saveset_in_VMQ(BCK_MESSAGE* pMsg);
int close_saveset_in_VMQ(BCK_MESSAGE* pMsg);
int write_tape_trailer_to_VMQ(BCK_MESSAGE* pMsg);
int init_tape_for_VMQ(BCK_MESSAGE* pMsg);
int get_label_from_VMQ(BCK_MESSAGE* pMsg);
int read_tape_trailer_from_VMQ(BCK_MESSAGE* pMsg);
int resume_VMQ(BCK_MESSAGE* pMsg);
int inquire_op_count_from_VMQ(BCK_MESSAGE* pMsg);
int inquire_status_from_VMQ(BCK_MESSAGE* pMsg);
int inquire_amount_from_VMQ(BCK_MESSAGE* pMsg);
int inquire_throughput_from_VMQ(BCK_MESSAGE* pMsg);
int dump_tape_from_VMQ(BCK_MESSAGE* pMsg);
int fast_dir_from_VMQ(BCK_MESSAGE* pMsg);
int dir_from_VMQ(BCK_MESSAGE* pMsg);
int open_tape_in_VMQ(BCK_MESSAGE* pMsg);
int move_tape_in_VMQ(BCK_MESSAGE* pMsg);
int dismount_VMQ(BCK_MESSAGE* pMsg);

// Decimal digits of a value from 0 to 10^17 - 1, without leading zeros.
void LLtoStr(long long llValue, char* cpOut);
// Field splitting at one delimiter, keeping empty fields; a null text continues the last one.
char* vmq_strtok(const char* cpText, char cDelim);
char* vmq_strrtok(const char* cpText, char cDelim);
