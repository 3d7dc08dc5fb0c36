// Microsoft Tape Format stream parser and its listing handlers: finds the descriptor
// blocks of a passing stream, checks their headers and those of their streams, and
// lists tapes, sets, volumes, directories, files and SQL Server databases.
#pragma once

#include <cstdint>

struct AnaState;

enum E_MTF_CHECK_STATUS : uint32_t {
    MTF_OK = 0,
    MTF_WARNING = 1,
    MTF_WARNING_UNKNOWN_BLOCK = 2,
    MTF_WARNING_BLOCK_EMPTY_ID = 3,
    MTF_WARNING_BLOCK_ID_LENGTH = 4,
    MTF_WARNING_BLOCK_CHECKSUM_ERROR = 5,
    MTF_WARNING_BLOCK_STRING_TYPE_ERROR = 6,
    MTF_WARNING_BLOCK_CONTROL_BLOCK_ID_ERROR = 7,
    MTF_WARNING_STREAM_EMPTY_ID = 8,
    MTF_WARNING_STREAM_CHECKSUM_ERROR = 9,
    MTF_ERROR = 51,
    MTF_ERROR_UNKNOWN_BLOCK = 52,
    MTF_ERROR_BLOCK_CHECKSUM_ERROR = 53,
    MTF_ERROR_BLOCK_STRING_TYPE_ERROR = 54,
    MTF_ERROR_BLOCK_CONTROL_BLOCK_ID_ERROR = 55,
    MTF_ERROR_INVALID_FILE_NAME = 56,
    MTF_ERROR_STREAM_EMPTY_ID = 57,
    MTF_ERROR_STREAM_CHECKSUM_ERROR = 58
};

typedef struct {
    E_MTF_CHECK_STATUS uiErrCode;
    const char* lpMsg;
} MTF_ERR_MSG;

constexpr int MTF_STREAM_SIZE = 22;
constexpr int kMtfDbHdrSize = 52;
// Largest name stream data held for a PNAM or FNAM (the buffer holds the header too).
constexpr uint32_t kMtfMaxNameStream = 65534;

extern uint32_t& g_mtf_blksize;

// Analyses one chunk of the stream at saveset position ullPosition (logged only), with
// the shared state a.
// Returns 0 or the last error status above 50 met in this call.
int mtf_analyze_buffer(AnaState& a, char* c_buffer, int i_numbytes, uint64_t ullPosition);
// "<text> (<code>)"; 0 when it does not fit or the code is not in the table.
uint32_t FormatMTFErrMsg(uint32_t uiStat, char* lpMsgBuffer, uint32_t uiBufLen);
// Start of a stream: walk state, set state, names, handler state (closes a .meta file).
void mtf_reset_stream();
// Also forgets the first-chunk detection and the block size.
void mtf_reset_process();
