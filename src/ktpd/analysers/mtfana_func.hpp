// Microsoft Tape Format stream parser and its listing handlers.
#pragma once

#include <cstdint>

// Warnings lie in 1 to 9 and errors start at 51, so the number alone separates them. No fixed
// offset links the pairs: an unknown block is 2 or 52, a block checksum error 5 or 53.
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

constexpr int MTF_STREAM_SIZE = 22;

// One mutable value for the whole process, 1024 until something assigns it.
extern uint32_t g_mtf_blksize;

int mtf_analyze_buffer(char* c_buffer, int i_numbytes, uint64_t ullPosition);
uint32_t FormatMTFErrMsg(uint32_t uiStat, char* lpMsgBuffer, uint32_t uiBufLen);
void mtf_reset_stream();
void mtf_reset_process();
