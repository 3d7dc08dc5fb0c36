#include "ktpd/io/working_state.hpp"

volatile sig_atomic_t ektpdWorkingState = KTPD_NOT_IN_BACKUP;
