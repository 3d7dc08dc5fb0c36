// The restore road: the restore argument, the listing-directory files, the start
// segment and block count, and the reader that takes blocks from the saveset,
// keeps the selected byte ranges, decompresses and writes to descriptor 3.
#pragma once

#include <cstdint>
#include <cstdio>

#include "ktpd/io/client_stream.hpp"
#include "ktpd/io/restore_context.hpp"
#include "ktpd/io/working_state.hpp"
#include "ktpd/listing/ana_state.hpp"
#include "ktpd/listing/analysers.hpp"
#include "ktpd/records/vmq_records.hpp"
#include "ktpd/records/ktpd_shm.hpp"

struct TransferContext;

// The RESTORE of the argument parsed into ctx.args (read once, not changed here). It
// starts the context's restore state afresh and works in it, the analysers in ctx.ana.
// 0 on success, negative on failure with the reason in szError (kx::kErrorTextSize bytes).
int ktpd_vmq_retr(TransferContext& ctx, sTHREADDATA* spThreadData, char* szError);
// The same with the argument as text, read into ctx.args first.
int ktpd_vmq_retr_i(TransferContext& ctx, sTHREADDATA* spThreadData, const char* cpArg, char* szError);
int iCalculateRestore(TransferContext& ctx, BCK_MESSAGE* pBCK_Message, const char* pszFileIndentifier,
                      char* c_saveset_name, const char* ci_SavesetOffset, const char* ci_dLength, int iVMQBlockSize,
                      int* i_start_segment, long* pl_number_of_blocks, long* pl_numblo_prev_segment);
int iCalculateFullRestore(TransferContext& ctx, int* i_start_segment);
int iReadDataFromVMQ(TransferContext& ctx, int i_pipe_flag, sTHREADDATA* psThreadData, const char* ci_SavesetOffset,
                     const char* c_fname, int i_start_segment, long l_number_of_blocks, long l_numblo_prev_segment,
                     int i_blocksize, char* szError);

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
int read_data_into(TransferContext& ctx, RestoreBlockSink* sink, int i_pipe_flag, sTHREADDATA* psThreadData,
                   const char* ci_SavesetOffset, const char* c_fname, int i_start_segment, long l_number_of_blocks,
                   long l_numblo_prev_segment, int i_blocksize, char* szError);
void vRestoreFilter(RestoreContext& rc, char* c_inbuf, int i_amount, char* c_outbuf, int* i_oamount);
void FlatFiles(AnaState& ana, char* c_inbuf, int i_amount, char* c_outbuf, int* i_oamount);
