// The backup road: the saveset argument, the side files, the block loop that moves
// the client's stream from descriptor 3 into the saveset, and the trailers.
#pragma once

#include <cstdint>

#include "ktpd/io/client_stream.hpp"
#include "ktpd/io/transfer_context.hpp"
#include "ktpd/records/ktpd_shm.hpp"
#include "ktpd/records/vmq_records.hpp"

enum ZUV_SOURCE_TYPE : int { ZUV_FILE = 0, ZUV_PIPE = 1, ZUV_SOCKET = 2, ZUV_STREAM = 3 };

// The BACKUP of the argument parsed into ctx.args. 0 on success, negative on failure;
// szError (kx::kErrorTextSize bytes) gets the reply or error text and the slot's szReply
// a copy without the final line end.
int ktpd_vmq_stor(TransferContext& ctx, sTHREADDATA* spThreadData, char* szError);
// The same with the argument as text, read into ctx.args first.
int ktpd_vmq_stor_i(TransferContext& ctx, sTHREADDATA* spThreadData, const char* cpArgIn, char* szError);
int write_data_to_VMQ(TransferContext& ctx, ZUV_SOURCE_TYPE source_type, sTHREADDATA* psThreadData, int i_blocksize,
                      uint64_t* pbiTotalSize, char* szError);

// Compressed listings, written by the backup and rebuilt by SITE LIST alike. Prints the
// entries of the item table whose first compressed byte lies in an out block up to
// confirmed_block (blocks of `payload` bytes), in the segment of that block, and moves
// the rest to the front of the table.
void lis_print_confirmed_compressed(BackupState& st, AnaState& ana, long confirmed_block, uint64_t payload);
// A segment begins at compressed position X: its uncompressed start (and the analysers')
// becomes the last restart point at or before X.
void lis_follow_raw_segment_base(BackupState& st, AnaState& ana, uint64_t X);
