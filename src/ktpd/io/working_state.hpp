// How far the running backup is: the signal handler asks a backup to finish instead
// of aborting it, and the block loop ends at the next block when asked.
#pragma once

#include <csignal>

enum _ktpdWorkingState : int { KTPD_NOT_IN_BACKUP = 0, KTPD_IN_BACKUP = 1, KTPD_FINISHING_BACKUP = 2 };

// 0 not in a backup, 1 in the block loop, 2 finishing (SIGINT or a failed read-ahead).
extern volatile sig_atomic_t ektpdWorkingState;
