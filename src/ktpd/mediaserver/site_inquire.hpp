// SITE INQUIRE: the media server's operation count, working state, amount of data
// and throughput as a multi-line 213 reply.
#pragma once

#include <cstddef>

// The reply buffer receives the whole reply text (cut to iReplySize); the option
// text, when given, is upper-cased in place. Always 0: a failed inquiry shows as an
// ERROR line.
int ktpd_vmq_inquire(char* cpOption, char* cpReply, std::size_t iReplySize = 1024);
// The name of a working state, or null for a value outside the table.
const char* ktpd_get_status(int iWorkingState);
