/*
 * The analysis and formatting calls return 0 and leave their buffers untouched.
 */
#include "analysers/mtfana_func.hpp"

uint32_t g_mtf_blksize = 1024;
int mtf_analyze_buffer(char*, int, uint64_t) { return 0; }
uint32_t FormatMTFErrMsg(uint32_t, char*, uint32_t) { return 0; }
void mtf_reset_stream() {}
void mtf_reset_process() {}
