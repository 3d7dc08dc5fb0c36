// Media-server transport: login and logout of a connection (FIFO pair, lock files,
// data window and control block), the request/reply exchange, the block copies
// through the data window and the direct tape writes.
#pragma once

#include <cstddef>

#include "ktpd/mediaserver/media_server_session.hpp"
#include "ktpd/records/vmq_records.hpp"

// Process-wide connection state; one connection per process at most.
extern MULTIPLEXING* pMULTIPLEXING;
extern thread_info* first_thread;
extern unsigned int uiSharedMemSize;  // size of one data-window slot
extern int iVmqAnswerTimeout;         // seconds; 1800 before any login

// Connection and requests: each leaves its outcome in ReplyCode and ReplyMsg.
MULTIPLEXING* login_to_VMQ(BCK_MESSAGE* pMsg);
void logout_from_VMQ(BCK_MESSAGE* pMsg);
void communicate_to_VMQ(BCK_MESSAGE* pMsg, const char* cpLogName, _Command eCommand);

void init_tape(BCK_MESSAGE* pMsg);
void get_label(BCK_MESSAGE* pMsg);
void write_tape_trailer(BCK_MESSAGE* pMsg);
void api_read_tape_trailer(BCK_MESSAGE* pMsg);
void resume(BCK_MESSAGE* pMsg);
void dismount(BCK_MESSAGE* pMsg);
void open_saveset(BCK_MESSAGE* pMsg);
void close_saveset(BCK_MESSAGE* pMsg);
void inquire_op_count(BCK_MESSAGE* pMsg);
void inquire_status(BCK_MESSAGE* pMsg);
void inquire_amount(BCK_MESSAGE* pMsg);
void inquire_throughput(BCK_MESSAGE* pMsg);
void dump_tape(BCK_MESSAGE* pMsg);
void fast_dir(BCK_MESSAGE* pMsg);
void dir(BCK_MESSAGE* pMsg);
void open_tape(BCK_MESSAGE* pMsg);
void close_tape(BCK_MESSAGE* pMsg);
void move_tape(BCK_MESSAGE* pMsg);
void delete_saveset(BCK_MESSAGE* pMsg);
void no_further_tape(BCK_MESSAGE* pMsg);
void force_EOM(BCK_MESSAGE* pMsg);
void change_VMQ_state(BCK_MESSAGE* pMsg);
void re_read_INI(BCK_MESSAGE* pMsg);
void re_start_VMQ(BCK_MESSAGE* pMsg);
void inquire_admin(BCK_MESSAGE* pMsg);
void kill_admin(BCK_MESSAGE* pMsg);
void reuse_old_tape(BCK_MESSAGE* pMsg);
void stream_admin(BCK_MESSAGE* pMsg);

// Data requests: the reply is collected later with get_back_message.
void read_data(BCK_MESSAGE* pMsg);
void api_write_data(BCK_MESSAGE* pMsg);
void write_data_direct(BCK_MESSAGE* pMsg);
void get_back_message(BCK_MESSAGE* pMsg);
void api_wait_for_resume_admin(int iThreadNumber);

// The size of the block buffers the caller passes in ReadWrite.pBuffer. Block copies
// between a buffer and the window slot never go beyond it; 0 (the default) means the
// buffer is as large as a slot.
void vmq_set_block_buffer_size(std::size_t size);

// Error helpers.
int vmq_getpid(void);
int VMQGetLastError(void);
char* GetErrorText(char* cpBuffer, int iSize, int iErrno);
