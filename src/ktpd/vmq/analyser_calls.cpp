/*
 * Defines the offset and flag shared by writer and reader, and resets the analysers with the
 * worker's current compression level.
 */
#include "vmq/analyser_calls.hpp"

#include "worker/ktpd_settings.hpp"

char gci_saveset_offset[kOffsetLen] = "0";
int gi_interp_flag = 0;

void analysers_reset_stream_state() { ana_reset_stream(c_GetCompressLevel()); }
