#include "ktpd/io/working_state.hpp"

// Process-wide: the signal handler reads and sets it.
volatile sig_atomic_t ektpdWorkingState = KTPD_NOT_IN_BACKUP;
