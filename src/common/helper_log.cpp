/*
 * Keeps one process-wide writer in an atomic pointer, swapped and read without a lock, and
 * forwards each formatted entry to it.
 */
#include "helper_log.hpp"

#include <atomic>

namespace {
std::atomic<KX_HELPER_LOG_FN> g_writer{nullptr};
}

extern "C" KX_HELPER_LOG_FN kx_set_helper_log(KX_HELPER_LOG_FN fn) { return g_writer.exchange(fn); }

extern "C" int kx_helper_log(const char* fmt, ...) {
    KX_HELPER_LOG_FN fn = g_writer.load();
    if (fn == nullptr) return 0;
    va_list ap;
    va_start(ap, fmt);
    int rc = fn(fmt, ap);
    va_end(ap);
    return rc;
}
