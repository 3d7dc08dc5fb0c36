#include "ktpd/io/working_state.hpp"

#include <csignal>

namespace {
// Process-wide: the signal handler reads and sets it.
volatile sig_atomic_t g_working_state = KTPD_NOT_IN_BACKUP;
}  // namespace

int ktpd_working_state() { return g_working_state; }

void ktpd_set_working_state(int iState) { g_working_state = iState; }

bool ktpd_ask_backup_to_finish() {
    if (g_working_state != KTPD_IN_BACKUP) return false;
    g_working_state = KTPD_FINISHING_BACKUP;
    return true;
}
