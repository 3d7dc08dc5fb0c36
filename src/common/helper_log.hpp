// The helpers of the common runtime write their few diagnostics through one
// replaceable line writer, so they do not depend on the log writer's object file.
// The process installs its log writer here once the log is open; until then the
// lines are dropped, as they would be without an open log.
#pragma once

#include <cstdarg>

extern "C" {

// A printf-style writer taking a va_list; the format may begin with a "%lN " level prefix.
typedef int (*KX_HELPER_LOG_FN)(const char* fmt, va_list ap);

// Installs the writer (NULL drops the lines); returns the previous one.
KX_HELPER_LOG_FN kx_set_helper_log(KX_HELPER_LOG_FN fn);

// Writes one entry through the installed writer; 0 when none is installed.
// No format attribute: the "%lN " level prefix is not a printf conversion.
int kx_helper_log(const char* fmt, ...);

}  // extern "C"
