// Numbered system messages to syslog (ident "ZUVkelva").
#pragma once

#include "kx_states.hpp"

extern "C" {

extern const char* const gszListOfSystemMsgs[8];
extern LANGUAGES eLang;

void cm_syslog(int iState, int iFacility, int iMsgNo, const char* cpText);

}  // extern "C"
