// Line helpers of the runtime's own modules: every file names its source once (kSrc)
// and writes error, guarded trace and failure ("GOTO") lines the same way.
#pragma once

#include "vederivi/osclt_runtime.h"

// An ERROR line through pLogContext, naming the calling function.
#define OSCLT_LOG_ERROR(pLogContext, ...) \
    osCltTbl_Log((pLogContext), OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__, __VA_ARGS__)

// A line below ERROR: its arguments are prepared only when the threshold lets it through.
#define OSCLT_LOG_AT(pLogContext, level, ...)                                            \
    do {                                                                                 \
        if (OSCLT_CHECK_WILL_LOG((pLogContext), (level)))                                \
            osCltTbl_Log((pLogContext), (level), kSrc, __func__, __LINE__, __VA_ARGS__); \
    } while (0)

// The failure line of a returned status.
#define OSCLT_LOG_FAIL(pLogContext, status) OSCLT_LOG_GOTO((pLogContext), kSrc, (status))
