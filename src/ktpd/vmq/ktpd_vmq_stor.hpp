// The backup road: the saveset argument, the side files, the block loop that moves
// the client's stream from descriptor 3 into the saveset, and the trailers.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "worker/ktpd_shm.hpp"

enum ZUV_SOURCE_TYPE : int { ZUV_FILE = 0, ZUV_PIPE = 1, ZUV_SOCKET = 2, ZUV_STREAM = 3 };

// 0 not in a backup, 1 in the block loop, 2 finishing (SIGINT or a failed read-ahead).
extern volatile sig_atomic_t ektpdWorkingState;
extern int gi_dump_flag;
extern int gi_LIS_WITH_FILE_OFFSET;
extern char gc_interpreter[128];
extern char gc_ktpd_comline[1024];
extern unsigned int gui_curr_block;
extern int bWriteLisSgmhdrTrlDmpFiles;
// The listing and segment files of the running backup (null when not written); the
// analysers print their items into the listing.
extern FILE* gfp_lis_file;
extern FILE* gfp_sgm_file;

// 0 on success, negative on failure; szError (16384 bytes) gets the reply or error
// text and the slot's szReply a copy without the final line end.
int ktpd_vmq_stor_i(sTHREADDATA* spThreadData, const char* cpArgIn, char* szError);
int write_data_to_VMQ(ZUV_SOURCE_TYPE source_type, sTHREADDATA* psThreadData, const char* c_fname, int i_blocksize,
                      uint64_t* pbiTotalSize, char* szError);
// Replaces the last five characters of a label (128 bytes) by the id as "%05d".
void substitute_last5(char* c_instr, int i_last5_val);
// Reads up to size bytes of the slot's stream; stops early only at its end. -1 on a
// read error (also after a part was read: the stream is then not to be trusted).
long ktpd_stream_read(sTHREADDATA* s, char* buf, long size);
// The tail of what went to a client stream that does not fill a page yet. Held back,
// it lets every write start and end on a page boundary of the stream, so the peer that
// stores the stream writes whole pages to its file. Flushed when it goes.
struct StreamCarry {
    FILE* f = nullptr;
    size_t len = 0;
    char buf[4096];
    StreamCarry() = default;
    StreamCarry(const StreamCarry&) = delete;
    StreamCarry& operator=(const StreamCarry&) = delete;
    ~StreamCarry();
};
// Writes n bytes to a client stream; returns how many of them are out (or, with a
// carry, held in it); fewer only after a write error (errno tells). Whole blocks go out
// in one system call while the stream holds nothing buffered.
size_t ktpd_stream_write(FILE* f, const char* data, size_t n, StreamCarry* carry = nullptr);
// Writes all n bytes to a descriptor, over short writes and interruptions; the count
// written, fewer only after an error (errno tells).
size_t ktpd_write_all(int fd, const char* data, size_t n);
// Writes out what the carry holds: 0, or -1 with errno.
int ktpd_stream_flush(StreamCarry* carry);
