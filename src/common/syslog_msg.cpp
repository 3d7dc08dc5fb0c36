/*
 * Turns a state, a facility and a message number into one syslog line: the state picks the
 * priority, the number picks a fixed text, and the caller's text follows after a blank.
 */
#include "syslog_msg.hpp"

#include <syslog.h>

#include <cstdio>
#include <string>

#include "seams.hpp"

extern "C" {

// cm_syslog indexes this table by message number, so the order is part of the interface. The last
// entry doubles as the prefix for numbers outside 0 to 7.
const char* const gszListOfSystemMsgs[8] = {
    "The ZUV kelva KX_MAIN Service has been started successfully.",
    "The ZUV kelva KX_MAIN Service was stopped.",
    "ZUV kelva kx_startup failed.",
    "Opening VMQ log file failed.",
    "KX_KTPD Message: ",
    "Kelva disaster information: ",
    "SQL statement failed with - SQLite database is locked: ",
    "Unknown ZUV kelva system message code: ",
};

LANGUAGES eLang = LANG_EN;

void cm_syslog(int iState, int iFacility, int iMsgNo, const char* cpText) {
    int facility = iFacility == KX_LOG_USER ? LOG_USER : LOG_DAEMON;
    int priority;
    switch (iState) {
        case KX_SUCCESS: priority = LOG_INFO; break;
        case KX_WARNING: priority = LOG_WARNING; break;
        case KX_ERROR: priority = LOG_ERR; break;
        case KX_FATAL: priority = LOG_CRIT; break;
        default:
            std::fprintf(stderr, "FATAL: unexpected state: %d\n", iState);
            // An unknown state is still logged, at the highest syslog priority.
            priority = LOG_EMERG;
            break;
    }
    std::string text;
    if (iMsgNo >= 0 && iMsgNo <= 7) {
        text = gszListOfSystemMsgs[iMsgNo];
    } else {
        text = gszListOfSystemMsgs[7];
        // Number 12, for example, ends the text with "code: 12".
        text += std::to_string(iMsgNo);
    }
    if (cpText != nullptr && *cpText != '\0') {
        text += ' ';
        text += cpText;
    }
    if (text.size() > 2047) text.resize(2047);
    kx::syslog_send(facility | priority, "ZUVkelva", text);
}

}  // extern "C"
