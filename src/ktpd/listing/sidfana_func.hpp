// SIDF (System Independent Data Format) stream analyser: lists each directory and
// file index record of a NetWare storage-management stream while it passes.
#pragma once

constexpr int kSidfMaxPath = 10240;

struct AnaState;

// Analyses one chunk with the shared state a; always 0. The flat-file arguments are accepted and ignored
// (no caller uses that mode): *pi_ff_outbytes is set to 0 when given.
int sidf_analyze_buffer(AnaState& a, char* c_buffer, int i_numbytes, char* c_ff_outbuf, int* pi_ff_outbytes);
void sidf_reset_stream();
