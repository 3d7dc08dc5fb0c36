/*
 * Answers SITE LIST with a fixed failure text in the slot's reply and accepts whatever saveset
 * argument it is given.
 */
#include "worker/pending_calls.hpp"

#include <cstdio>

#include "write_log.hpp"

int ktpd_check_saveset_format(const char* /*cpSaveset*/) { return 1; }

int ktpd_list_saveset(sTHREADDATA* spSlot, const char* /*cpSaveset*/) {
    std::snprintf(spSlot->szReply, sizeof spSlot->szReply, "SITE LIST not available in this build.");
    WriteLog("%l0 ktpd_list_saveset: %s", spSlot->szReply);
    return -1;
}
