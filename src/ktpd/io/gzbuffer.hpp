// Block compression: the backup stream becomes one gzip member (10-byte header,
// raw deflate, CRC-32 and length trailer) cut into output blocks of S bytes, each
// with 64 bytes of room in front for the block header the writer fills in.
#pragma once

#include "ktpd/records/block_constants.hpp"

#include <zlib.h>

#include <cstdint>

constexpr int kGzMaxBlocksPerCall = 10;

struct gz_stream {
    z_stream stream;
    int z_err;
    char* inbuf;                          // reading: the caller's input buffer
    char* outbuf[kGzMaxBlocksPerCall];    // writing: completed blocks of the last call
    char** outmore;                       // writing: blocks from the 11th on, as a burst needs them
    int nMoreCap;                         // entries of outmore
    char* outworkbuff;                    // writing: 2 x N bytes deflate writes into
    int nBufferSize;                      // writing: N = S - 64; reading: one input portion
    char* msg;
    char mode;                            // 'w' or 'r'
    uLong crc;
    uLong in;
    uLong out;
    int b_eob;
    int nBuf;
    unsigned char szMagicHeader[10];
    // Beyond the record: block size S and whether the header skip was done.
    int iBlockSize;
    int bHeaderChecked;
    // Reading: the stream began with the member's header, so its trailer is checked.
    int bWholeMember;
    int bTrailerChecked;
};

// mode: 'r' decompress, 'w'/'a' compress, a digit the level, 'f' filtered, 'h' Huffman
// only, 'R' run-length. Compress: size is the block size S. Decompress: buffer is the
// caller's input buffer (it must hold at least two portions), size one portion.
// Returns null when the mode or the set-up is unusable.
gz_stream* gzinitbuffer(const char* mode, char* buffer, int size);

// Takes len bytes; completed blocks are gzoutblock(s, 0 .. nBuf-1). *piFree receives the
// space left in the unfinished block. Returns the bytes taken, -1 on a zlib error, -2
// without a compressor for writing. At small block sizes one call may complete more
// blocks than outbuf holds (deflate hands over its pending output in bursts): the further
// ones are kept beside it. The blocks stay owned by the compressor: callers send them and
// never free them.
int gzwritebuffer(gz_stream* s, const char* data, int len, int* piFree);

// Block k of the last write or flush call (k < nBuf).
char* gzoutblock(gz_stream* s, int k);

// flush: Z_FULL_FLUSH (3) or Z_FINISH (4, adds the trailer). Returns 0, a zlib error
// or -2 as above.
int gzflushbuffer(gz_stream* s, int flush, int* piFree);

// Inflates into out (at most len bytes) from the *piAvail compressed bytes at the start
// of inbuf; *piAvail returns how many are still unused (they are moved to the start of
// inbuf). Returns the bytes produced, 0 after the end of the stream, -1 on a data error,
// -2 without a decompressor for reading.
int gzreadbuffer(gz_stream* s, char* out, int len, int* piAvail);

// Reading: true once a stream read from its header has reached its end and its CRC-32
// and length matched what was inflated.
bool gzcompletebuffer(const gz_stream* s);

// Releases the compressor or decompressor and everything it owns; 0, or the zlib error.
int gzclosebuffer(gz_stream* s);
// New level and strategy for a compressor; -2 for a decompressor.
int gzsetbufferparams(gz_stream* s, int level, int strategy);
// Error text of the last failure; "stream error" without a stream.
const char* gzerrorbuffer(gz_stream* s, int* errnum);
