// Result codes, severities and selectors shared by the common runtime's helpers.
#pragma once

extern "C" {

#ifndef KX_BOOL_DEFINED
#define KX_BOOL_DEFINED
typedef int BOOL;
#endif
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

typedef enum { KX_SUCCESS = 0, KX_WARNING = 1, KX_ERROR = 2, KX_FATAL = 3, KX_ROLLBACK = 4 } EXIT_STATE;
typedef enum { KX_FAILURE = 0, KX_OK = 1 } RETURN_STATE;

typedef enum { KX_LOG_DAEMON = 0, KX_LOG_USER = 1 } LOG_FACILITY;

typedef enum {
    KX_MAIN_SERVICE_STARTED = 0,
    KX_MAIN_SERVICE_STOPPED = 1,
    KX_STARTUP_FAILED = 2,
    KX_VMQ_OPENLOG_FAILED = 3,
    KX_KTPD_MSG = 4,
    KX_DISASTER = 5,
    KX_DATABASE_LOCKED = 6,
    UNKNOWN_CM_SYSTEM_MSG = 7
} CM_SYSTEM_MESSAGES;

typedef enum { LANG_EN = 0, LANG_ES = 1, LANG_DE = 2, LANG_BY = 3, LANG_FR = 4, LANG_HR = 5, LANG_PT = 6 } LANGUAGES;

// Name of an EXIT_STATE as the traces print it ("SUCCESS" … "ROLLBACK").
const char* kx_exit_state_name(int state);

}  // extern "C"
