// The transfer worker's process-wide state: the front end's segments and this
// worker's slot, the semaphore, the reply, the abort flag and the descriptor-3 stream
// helpers. Everything in the worker reads it; it calls nothing of the worker.
#pragma once

#include <semaphore.h>

#include <cstddef>
#include <cstdio>

#include "ktpd/records/vmq_records.hpp"
#include "ktpd/records/ktpd_shm.hpp"

enum eKTPDMode : int {
    E_KTPD_MODE_BACKUP = 0,
    E_KTPD_MODE_RESTORE = 1,
    E_KTPD_MODE_SITE = 2,
    E_KTPD_MODE_SYST = 3,
    E_KTPD_MODE_EXEC = 4
};

enum eKTPDTRANSFEREVENT : int { eKTPD_FAILED = 0, eKTPD_TRANSFER_STARTED = 1, eKTPD_TRANSFER_DONE = 2 };

enum OPERATION_TYPE : int {
    VMQ_BACKUP = 0,
    FS_BACKUP = 1,
    NULL_BACKUP = 2,
    COM_BACKUP = 3,
    VMQ_RESTORE = 4,
    FS_RESTORE = 5,
    COM_RESTORE = 6,
    PIPE_BACKUP = 7,
    PIPE_RESTORE = 8
};

extern sSERVERDATA* spServerData;
extern sTHREADDATA* spThreadData;
extern void* Shmem_handle[kKtpdMaxSegments];
extern sem_t* sem;
extern char szKtpdSemName[4096];
extern int Shmem_lockd;
// The process's media-server request record (login parameters and replies).
extern BCK_MESSAGE sBackup;

// Command word and log task type of a mode ("UNKN" / "unkn" outside the table).
const char* ktpd_mode_command(int iMode);
const char* ktpd_mode_task(int iMode);

void ktpd_transfer_cb(eKTPDTRANSFEREVENT eEventCode, void* ctx, const char* szError);
void ktpd_cleanup(sTHREADDATA* spSlot);
size_t fWritePipe(const void* ptr, size_t size, size_t count, FILE* stream);
size_t fReadPipe(void* ptr, size_t size, size_t count, FILE* stream);
int fClosePipe(FILE** pStream, const char* cpFile, int iLine);
int ktp_send(int SControl, char* szMessage, int iMsgLen, int iSendOpt);
unsigned char ktp_atouc(const char* cpText);

// Server-record text fields of the segment that holds this worker's slot, read only
// inside that segment's real size; outside it, segment 0's copy stands in.
const char* ktpd_own_segment_text(std::size_t uOffset, std::size_t uSize);
int ktpd_own_segment_int(std::size_t uOffset);
// The segment that holds the slot (segment 0 or the attached extension segment).
sSERVERDATA* ktpd_own_segment();
// Bytes of an attached segment as the kernel reports it (0 when unknown).
std::size_t ktpd_segment_size(int iSegment);
// Notes an extension segment attached later (SYST and KILL walk all segments).
void ktpd_set_segment_size(int iSegment, std::size_t uSize);

// Writes the slot's reply unless a terminating signal is ending the process, whose
// reply then stands.
void ktpd_set_reply(const char* cpText);

// The segment number that holds the slot.
void ktpd_set_own_segment(int iSegment);
int ktpd_own_segment_number();

// Abort by a terminating signal: the signal thread marks itself, and once it has begun
// ending the process every other thread leaves the reply and the exit to it.
void ktpd_mark_signal_thread();
bool ktpd_on_signal_thread();
void ktpd_begin_abort();
// Parks the calling thread for good while the signal thread ends the process.
void ktpd_park_if_aborting();

